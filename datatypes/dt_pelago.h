// Pelago's own type set: the table of Pelago's type identifiers, the
// descriptor each starts from, and the get and put routines for host-format
// doubles, floats, yes/no flags and date strings.
#ifndef TW_DATATYPES_DT_PELAGO_H
#define TW_DATATYPES_DT_PELAGO_H

#include <stdint.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumn;

// The lookup handed to the core: 3 for a name; 913 for an identifier not in
// the table; else the descriptor in the slot is set up for the identifier.
int32_t lookup_pelago(DTContext* context, int32_t identifier, const char* name,
                      struct RDIColumn* column, DTDescriptor** slot);

// Starting descriptors of each SQL kind: 0 or the error code.
int32_t dtbinary_setup(DTContext* context, struct RDIColumn* column, int32_t identifier, DTDescriptor* d);
int32_t dtdatetime_setup(DTContext* context, struct RDIColumn* column, int32_t identifier, DTDescriptor* d);
int32_t dtnumber_setup(DTContext* context, struct RDIColumn* column, int32_t identifier, DTDescriptor* d);
int32_t dtstring_setup(DTContext* context, struct RDIColumn* column, int32_t identifier, DTDescriptor* d);

int32_t double_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t double_put(struct RDIColumn* column, Value* value);
int32_t float_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t float_put(struct RDIColumn* column, Value* value);
int32_t yesno_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t yesno_put(struct RDIColumn* column, Value* value);
// dtdatetime_get, with a year past 3000 read as NULL.
int32_t datetime_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);

#ifdef __cplusplus
}
#endif

#endif
