// The data-definition runners' helpers: the schema-store key that the engine
// keeps per table (tables / link / catalog / schema / table, each empty part
// as "$$NONAME$$"), and the two sinks through which the SQL printer measures
// and writes a CHECK condition. The runners themselves are in runners.h.
#ifndef TW_SQLENGINE_EXECUTOR_DDL_RUNNERS_H
#define TW_SQLENGINE_EXECUTOR_DDL_RUNNERS_H

#include <stddef.h>
#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// The key name that stands for an empty link name, catalog or schema.
#define TW_TABLE_KEY_NONAME "$$NONAME$$"

// The five open keys of one table, outermost first ("tables", link, catalog,
// schema, table), and the four names as they were used.
typedef struct table_key {
  reg_key* keys[5];
  char link[RDI_NAME_SIZE];
  char catalog[RDI_NAME_SIZE];
  char schema[RDI_NAME_SIZE];
  char table[RDI_NAME_SIZE];
} table_key;

// Opens "tables" under the connection's schema root and creates or opens the
// four keys below it, then sets the table key's value "constraint" (a 32-bit
// integer) to 0. 1 when all five keys are open; 0 on any failure, with every
// key opened so far closed again.
int32_t open_table_key(engine_connection* connection, const char* link, const char* catalog,
                       const char* schema, const char* table, table_key* key);
// Closes the five keys, innermost first.
void close_table_key(table_key* key);
// Removes the table's key: its value "constraint" is read and deleted, the
// key closed and deleted from its schema key, and the other four closed.
void drop_table_key(table_key* key);
// Engine-side constraints are not kept: records nothing, answers 1.
int32_t add_constraint(table_key* key, const RDITableDef* definition);

// The SQL printer's sinks. length_func adds the piece's length to the
// size_t its context points at; append_func appends the piece to the
// print_buffer its context points at, never past its room (NUL included).
typedef struct print_buffer {
  char* text;
  size_t used;
  size_t room;
} print_buffer;
void length_func(const char* piece, void* length);
void append_func(const char* piece, void* buffer);

#ifdef __cplusplus
}
#endif

#endif
