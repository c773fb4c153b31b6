// The thirteen system tables of the dictionary: their built-in column
// definitions, the RDITable each becomes, the lookup of a system table by
// name, and the small routines through which the schema manager reads and
// writes the fields of a definition's record buffer.
#ifndef TW_STORAGEDRIVER_SCHEMA_SYSTEM_TABLES_H
#define TW_STORAGEDRIVER_SCHEMA_SYSTEM_TABLES_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The built-in definition of one column: SQL type code, length (of a
// VARCHAR), name (NULL for the unnamed columns of special).
typedef struct SMIColumnDef {
  int32_t sql_type;
  int32_t length;
  const char* name;
} SMIColumnDef;

// Builds the definition of system table n unless it exists: 0, 500 for n
// outside 0-12, 204 (memory), 504 (no type information) or the data type's code.
int32_t smi_info(RDIHandle* handle, int32_t n);
// Builds system_tables[n] from the column definitions, the file name under
// schema_path and the table name; 0 or the code of the failure.
int32_t smigenerateinfo(RDIHandle* handle, const SMIColumnDef* definitions, const char* file_name,
                        int32_t n, int32_t column_count, const char* table_name);
// The system-table number of a name (any case) with the context's flags of
// that table in flags; -1 and flags 0 when no system table has the name.
int32_t smi_lookuptable(RDIHandle* handle, const char* name, uint32_t* flags);

// The file name of system table n under the schema directory.
const char* smi_tablefile(int32_t n);
// The column of a system table by its 0-based position.
RDIColumn* smi_column(RDIHandle* handle, int32_t n, int32_t column);

// Field access through the columns' own routines.
void smi_putint(int32_t value, RDIColumn* column);
int32_t smi_putstr(const char* text, RDIColumn* column);
void smi_null(RDIColumn* column);
// 0 for a NULL field.
int32_t smi_getint(RDIColumn* column);
// An empty text for a NULL field. Returns 0.
int32_t smi_getstr(RDIColumn* column, char* buffer, int32_t size);
// Raw copies of buffer_length bytes of the field (indicator untouched); a
// NULL bytes pointer stores NULL.
int32_t smi_putbin(const void* bytes, RDIColumn* column);
int32_t smi_getbin(RDIColumn* column, void* buffer);

// VARCHAR fields: NUL-padded text and an indicator byte (1 NULL, 2 a value).
// A text longer than the field fails with 905; trailing blanks are kept when
// stored and dropped when read.
int32_t smi_varchar_get(RDIColumn* column, void* buffer, int32_t size, int32_t* out_length);
int32_t smi_varchar_put(RDIColumn* column, Value* value);
// The password column: stored scrambled with password_key. It never reads
// back: every read gives NULL.
int32_t smi_secure_get(RDIColumn* column, void* buffer, int32_t size, int32_t* out_length);
int32_t smi_secure_put(RDIColumn* column, Value* value);

#ifdef __cplusplus
}
#endif

#endif
