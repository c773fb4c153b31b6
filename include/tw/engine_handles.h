// The handle records of the SQL engine's ODBC layer:
// environment, connection, statement and descriptor, each a Node whose first
// word is its type tag. The support library reads and writes the fields that
// the support library needs (diagnostics, ODBC version, states, cancel and deadline,
// cursor names); the ODBC layer owns the records and completes them here.
#ifndef TW_ENGINE_HANDLES_H
#define TW_ENGINE_HANDLES_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"

// Type tags, the first word of each record.
#define ENGINE_TAG_ENVIRONMENT 200
#define ENGINE_TAG_CONNECTION 201
#define ENGINE_TAG_STATEMENT 202
#define ENGINE_TAG_DESCRIPTOR 203

// Room of a statement's cursor name: at most 18 characters and the NUL.
#define ENGINE_CURSOR_NAME_MAX 18

#ifdef __cplusplus
extern "C" {
#endif

typedef struct con_str con_str;
typedef struct registry registry;
typedef struct SmxHandle SmxHandle;
typedef struct engine_function_table engine_function_table;
typedef struct sql92_handle sql92_handle;
typedef struct statement_list statement_list;

typedef struct engine_environment engine_environment;
typedef struct engine_connection engine_connection;
typedef struct engine_statement engine_statement;
typedef struct engine_descriptor engine_descriptor;

struct engine_environment {
  int32_t tag;
  tw_mem_handle* pool;
  int32_t odbc_version;
  int32_t output_nts;
  ErrorHeader* errors;
  int32_t state;
  int32_t connection_count;
  struct registry* registry;
};

struct engine_connection {
  int32_t tag;
  tw_mem_handle* pool;
  engine_environment* env;
  ErrorHeader* errors;
  int32_t state;
  int32_t statement_count;
  engine_statement* statements;
  SmxHandle* smx;
  con_str* attributes;
  engine_function_table* functions;
  List* cursor_statements;
  int32_t cursor_counter;
  char* database_name;
};

struct engine_statement {
  int32_t tag;
  tw_mem_handle* pool;
  engine_environment* env;
  engine_connection* dbc;
  ErrorHeader* errors;
  int32_t state;
  int32_t metadata_id;
  int32_t has_cursor_name;
  int64_t exec_start;
  engine_statement* next;
  int32_t async_cancel;
  int64_t deadline;
  char cursor_name[ENGINE_CURSOR_NAME_MAX + 1];
  sql92_handle* parse;          // the parse tree of the statement text
  statement_list* exec_list;    // the plans of the last preparation (plan kind 403)
  int32_t result_count;         // result-producing statements of the last one validated
  // Memory of the plans: it lives from one preparation of the statement to
  // the next, never only for one execution, so that a statement prepared once
  // and executed many times keeps its plans. NULL: the statement's own pool.
  tw_mem_handle* prepare_pool;
};

struct engine_descriptor {
  int32_t tag;
  tw_mem_handle* pool;
  tw_mem_handle* record_pool;
  engine_environment* env;
  engine_connection* dbc;
  engine_statement* stmt;
  ErrorHeader* errors;
  int32_t state;
};

#ifdef __cplusplus
}
#endif

#endif
