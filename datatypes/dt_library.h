// The four entry points every data-type library exports, bound by name by
// the storage driver. A library names its type set once, in `dt_type_set`
// (its family number and lookup routine); these entry points pass it to the
// core. No exception leaves them: every failure answers 3.
#ifndef TW_DATATYPES_DT_LIBRARY_H
#define TW_DATATYPES_DT_LIBRARY_H

#include "datatypes/dt_types.h"

// The entry points are what a library built around them exports.
#define TW_DT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DTTypeSet {
  int32_t family;          // 1 the built-in SQL types, 3 Pelago's types
  DTLookupRoutine lookup;
} DTTypeSet;

// Defined by the library that is built around these entry points.
extern const DTTypeSet dt_type_set;

// Opens a context and reports the type set's family: 0, or 3 with a NULL context.
TW_DT_API int32_t DTOpen(RDICallback callback, tw_mem_handle* memory, void** statement_slot,
               const char* driver_name, int32_t* family, DTContext** context);
// Builds the column's descriptor from its identifier, the definition text and
// the column's attribute text: 0, or 3 with the error posted.
TW_DT_API int32_t DTLoad(DTContext* context, int32_t identifier, const char* text, struct RDIColumn* column);
// Lookup by name: the type sets of this system answer 3 for any name.
TW_DT_API int32_t DTFind(DTContext* context, const char* name, struct RDIColumn* column);
TW_DT_API int32_t DTClose(DTContext* context);

#ifdef __cplusplus
}
#endif

#endif
