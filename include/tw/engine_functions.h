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
#include "tw/rdi_table_info.h"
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

// The storage multiplexer's catalogue descriptions (SMXGetTableInfo,
// SMXGetColumnInfo, SMXTablePKInfo), through which the validator looks up
// every table it names. Names are plain NUL-terminated texts, NULL for a part
// not given. Results are the storage-interface codes: 0 or 1 success, 4 no
// storage target has the table, anything else the target's failure (its
// diagnostic already posted on the statement).
typedef int32_t (*smx_get_table_info_function)(engine_statement* statement, SmxHandle* smx,
                                               const char* link, const char* catalog,
                                               const char* schema, const char* table,
                                               RDITableInfo* info);
typedef int32_t (*smx_get_column_info_function)(engine_statement* statement, SmxHandle* smx,
                                                const char* catalog, const char* schema,
                                                const char* table, int32_t column_count,
                                                RDIColumnInfo* columns, RDITableInfo* info);
typedef int32_t (*smx_table_pk_info_function)(engine_statement* statement, SmxHandle* smx,
                                              const char* catalog, const char* schema,
                                              const char* table, int32_t key_count,
                                              RDIKeyColumn* keys, RDITableInfo* info,
                                              int32_t reserved);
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
// transaction starts.
typedef int32_t (*dbc_state_transition_function)(int32_t mode, engine_connection* connection,
                                                 int32_t function_id, int32_t argument);

struct engine_function_table {
  eval_cast_function eval_cast;
  smx_get_table_info_function smx_get_table_info;
  smx_get_column_info_function smx_get_column_info;
  smx_table_pk_info_function smx_table_pk_info;
  compile_like_function compile_like;
  dbc_state_transition_function dbc_state_transition;
  check_like_function check_like;
  check_expression_function check_expression;
};

#ifdef __cplusplus
}
#endif

#endif
