// The SQL-side get and put routines of every SQL kind: binary and string
// (with side files for long binary data), datetime, interval and number.
// Gets answer 0 (1 when more pieces of long data follow) or an error code;
// puts answer 0 or an error code. Errors are posted through dterror.
#ifndef TW_DATATYPES_DT_SQL_SIDE_H
#define TW_DATATYPES_DT_SQL_SIDE_H

#include <stdint.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumn;

int32_t dtbinary_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t dtbinary_put(struct RDIColumn* column, Value* value);
int32_t dtstring_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t dtstring_put(struct RDIColumn* column, Value* value);
int32_t dtdatetime_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t dtdatetime_put(struct RDIColumn* column, Value* value);
int32_t dtinterval_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t dtinterval_put(struct RDIColumn* column, Value* value);
int32_t dtnumber_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t dtnumber_put(struct RDIColumn* column, Value* value);
// A read of its own for a loaded number column whose field needs none of
// dtnumber_get's general conversions, or NULL: the load puts it on the column.
DTGetRoutine dtnumber_chosen_get(const struct RDIColumn* column);
DTGetRoutine dtdatetime_chosen_get(const struct RDIColumn* column);
DTGetRoutine dtstring_chosen_get(const struct RDIColumn* column);

#ifdef __cplusplus
}
#endif

#endif
