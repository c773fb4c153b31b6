// The built-in SQL type set (family 1): how a column of an ODBC SQL type is
// held in a record of the driver's own files, and the choice of family and
// identifier for a new column from its SQL type.
#ifndef TW_DATATYPES_DT_SQL_TYPES_H
#define TW_DATATYPES_DT_SQL_TYPES_H

#include <stdint.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumn;
struct RDIHandle;

// The lookup handed to the core: 3 for a name, 913 for a code not in the set.
int32_t lookup_sql(DTContext* context, int32_t identifier, const char* name, struct RDIColumn* column,
                   DTDescriptor** slot);
// Parses the type's definition text into the descriptor (916 when it does
// not parse) and sets the integer kinds' ranges.
int32_t dtsql_setup(DTContext* context, int32_t identifier, DTDescriptor* descriptor);

int32_t get_integer(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t put_integer(struct RDIColumn* column, Value* value);
int32_t get_bigint(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t put_bigint(struct RDIColumn* column, Value* value);
int32_t get_double(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t put_double(struct RDIColumn* column, Value* value);
int32_t get_date(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t put_date(struct RDIColumn* column, Value* value);
int32_t get_numeric(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t get_string(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t varchar_get(struct RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);
int32_t varchar_put(struct RDIColumn* column, Value* value);

// The family and identifier of a new column of the SQL type, through the
// data source's "sql_..." settings: 1 when a mapping was made, 0 when the
// type has none.
int32_t rdi_sqltype(struct RDIHandle* handle, int32_t sql_type, int32_t unused1, int32_t unused2,
                    int32_t auto_increment, int32_t* family, int32_t* identifier);

#ifdef __cplusplus
}
#endif

#endif
