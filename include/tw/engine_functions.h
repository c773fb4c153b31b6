// The engine function table that every engine connection carries: the entry
// points through which the support library, the compiler and the multiplexer
// reach the executor and the ODBC layer without linking against them. The
// ODBC layer fills the table when it makes a connection; later layers append
// their slots here.
#ifndef TW_ENGINE_FUNCTIONS_H
#define TW_ENGINE_FUNCTIONS_H

#include "support/tw_eval.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"
#include "tw/sql_nodes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The executor's CAST: converts value to the SQL type, length, precision and
// scale of the cast node's data-type node (the seconds precision is not read
// when it is 0, the node's kind word not at all) and returns the new Value on
// the context's pool. Conversion errors are posted on the context's statement
// and thrown as tw::eval_jump.
typedef Value* (*eval_cast_function)(Node* cast, eval_context* context, Value* value);

// The executor's LIKE compiler: compiles the node's pattern and escape into
// its program on the memory handle; 0 on success, non-zero when the pattern
// cannot be compiled.
typedef int32_t (*compile_like_function)(sql_like* like, tw_mem_handle* memory, int32_t reserved);
// The executor's LIKE matcher: 1 when the subject Value matches the node's
// compiled program, 0 when it does not or there is no program.
typedef int32_t (*check_like_function)(const sql_like* like, const Value* subject);
// The executor's search-condition test over the current values: 0 with
// *result 1 (TRUE) or 0 (FALSE or UNKNOWN); -1 when the condition could not
// be evaluated. Nothing is folded into the tree, and nothing is thrown.
typedef int32_t (*check_expression_function)(int32_t* result, Node* condition,
                                             tw_mem_handle* pool);
// The connection state machine of the ODBC layer; with function 19
// (SQLPrepare) a connection in state C5 moves to C6 and a storage
// transaction starts. With function 12 (SQLExecute) in move mode, a
// connection under autocommit that is in C6 commits the work of the statement
// that just completed and leaves C6; the executor calls it when a statement's
// work is done (for SELECT ... FOR UPDATE, when its cursor closes).
typedef int32_t (*dbc_state_transition_function)(int32_t mode, engine_connection* connection,
                                                 int32_t function_id, int32_t argument);

// The ODBC layer's handle routines, for statements and descriptors that the
// engine makes for itself (sub-queries, views, the information schema).
// create_pd gives a descriptor a fresh, empty record array (0, or -1 with
// "HY001" posted); setup_descriptor_defaults sets the header defaults of a
// descriptor type (10010 to 10013); LocalSQLAllocDesc makes a descriptor of
// the connection (0, or -1 with "HY001" on the connection); init_stmt fills a
// statement's attributes from the connection's defaults (1); term_stmt frees
// a statement's cursor name, parse and diagnostics (1); LocalFreeDesc frees a
// descriptor (0, -2 for a wrong handle); release_pd drops a descriptor's
// records; release_exec drops a statement's run-time results.
typedef int32_t (*create_pd_function)(engine_descriptor* descriptor);
typedef void (*setup_descriptor_defaults_function)(engine_descriptor* descriptor, int32_t type);
typedef int32_t (*local_alloc_desc_function)(engine_connection* connection,
                                             engine_statement* statement,
                                             engine_descriptor** out, int32_t implicit);
typedef int32_t (*init_stmt_function)(engine_statement* statement, engine_connection* source);
typedef int32_t (*term_stmt_function)(engine_statement* statement);
typedef int32_t (*local_free_desc_function)(engine_descriptor* descriptor);
typedef void (*release_pd_function)(engine_descriptor* descriptor);
typedef void (*release_exec_function)(engine_statement* statement);

// Statement execution. load_first_exec makes the first plan of the
// statement's list current and describes its result columns and parameters
// (0, or -1 with the diagnostic posted); fetch_positioned fetches the next
// row through the statement's run node by the row_fetcher contract (0 or 1 a
// row is in place, 100 no more rows, -1 error); initialise_exec runs the
// statement's current plan (0, or -1 with the diagnostics of the part that
// failed).
typedef int32_t (*load_first_exec_function)(engine_statement* statement);
typedef int32_t (*fetch_positioned_function)(engine_statement* statement, int32_t orientation,
                                             int32_t offset);
typedef int32_t (*initialise_exec_function)(engine_statement* statement);
// The ODBC layer's descriptor population, for the executor's entry:
// populate_ipd describes the parameters of a plan in the statement's IPD (0,
// or -1 with the diagnostic posted); release_ird empties the IRD.
typedef int32_t (*populate_ipd_function)(engine_statement* statement, Node* plan);
typedef void (*release_ird_function)(engine_statement* statement);
// The ODBC layer's start of an internal statement (a sub-query, a derived
// table, a side of a join): describes the given SELECT plan's result columns
// in the statement's IRD; 0, or -1 with the diagnostic posted.
typedef int32_t (*load_first_sub_exec_function)(engine_statement* statement, Node* select);

// One SQLGetInfo answer of a connection (the ODBC layer's), for the
// information schema's server information: SQLGetInfo's arguments and result.
typedef SQLRETURN (*get_info_function)(engine_connection* connection, SQLUSMALLINT type,
                                       SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length);

// The compiler's entries, for the statements the engine prepares for itself
// (the texts of views): a parse handle on a memory handle (NULL when memory
// runs out), a parse of a NUL-terminated text that it changes in place, with
// the restrictions of a query on a view added to the view's own SELECT blocks
// (0, or non-zero with the message in the error text; parses of one process
// are serialised by the slot), the error text of the last failed parse, the
// release of a handle with its tree, and the validation of a parsed
// statement into its plan list (0, or -1 with the diagnostic posted).
typedef sql92_handle* (*sql92_alloc_handle_function)(tw_mem_handle* parent);
typedef int32_t (*sql92_parse_function)(sql92_handle* handle, char* text, int32_t qualifier_count,
                                        struct RDIQualifier** qualifiers);
typedef const char* (*sql92_geterror_function)(const sql92_handle* handle);
typedef void (*sql92_free_handle_function)(sql92_handle* handle);
typedef int32_t (*sql92_validate_function)(engine_statement* statement);
// One column of the statement's current row in the C type, as SQLGetData
// delivers it (reset 1 restarts a piecewise read): 0, 1 truncated, 100 no
// data, -1 with the diagnostic on the statement.
typedef int (*extract_data_function)(engine_statement* statement, int32_t column, int32_t c_type,
                                     int32_t type_detail, void* target, SQLLEN buffer_length,
                                     SQLLEN* indicator, SQLLEN* length, int32_t reset);
// The catalog functions on an internal statement of the information schema
// (one with its own exec_pool, prepared, bookmarks off): each describes the
// function's result columns in the statement's IRD and starts its rows, as
// SQLTables with every name null (table_setup), with the table type "VIEW"
// (views_setup), SQLColumns (columns_setup), SQLColumnPrivileges
// (cpriv_setup) and SQLTablePrivileges (tpriv_setup) with every name null,
// and SQLStatistics of the named table, every index (indexes_setup). The
// rows are then read with fetch_positioned. 0 or 1; -1 with the diagnostic
// posted on the statement.
typedef int32_t (*catalog_setup_function)(engine_statement* statement);
typedef int32_t (*indexes_setup_function)(engine_statement* statement, const char* catalog,
                                          const char* schema, const char* table);

struct engine_function_table {
  eval_cast_function eval_cast;
  compile_like_function compile_like;
  dbc_state_transition_function dbc_state_transition;
  create_pd_function create_pd;
  setup_descriptor_defaults_function setup_descriptor_defaults;
  local_alloc_desc_function LocalSQLAllocDesc;
  init_stmt_function init_stmt;
  term_stmt_function term_stmt;
  local_free_desc_function LocalFreeDesc;
  release_pd_function release_pd;
  release_exec_function release_exec;
  check_like_function check_like;
  check_expression_function check_expression;
  load_first_exec_function load_first_exec;
  fetch_positioned_function fetch_positioned;
  initialise_exec_function initialise_exec;
  populate_ipd_function populate_ipd;
  release_ird_function release_ird;
  get_info_function _callback_get_info;
  sql92_alloc_handle_function sql92_alloc_handle;
  sql92_parse_function sql92_parse;
  sql92_geterror_function sql92_geterror;
  sql92_free_handle_function sql92_free_handle;
  sql92_validate_function sql92_validate;
  extract_data_function extract_data;
  load_first_sub_exec_function load_first_sub_exec;
  catalog_setup_function _callback_table_setup;
  catalog_setup_function _callback_views_setup;
  catalog_setup_function _callback_columns_setup;
  catalog_setup_function _callback_cpriv_setup;
  catalog_setup_function _callback_tpriv_setup;
  indexes_setup_function _callback_indexes_setup;
};

#ifdef __cplusplus
}
#endif

#endif
