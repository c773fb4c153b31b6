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
#include "tw/rdi_interface.h"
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

// The storage multiplexer's catalogue descriptions, through which the
// validator looks up every table it names: the ODBC layer puts
// SMXGetTableInfo, SMXGetColumnInfo and SMXTablePKInfo (sqlengine/multiplexer/
// smx.h) here. Names are plain NUL-terminated texts, NULL for a part not
// given. Results are the storage-interface codes: 0 or 1 success, 4 no
// storage target has the table, anything else the target's failure (its
// diagnostic already posted on the statement). The key lookup fills at most
// RDI_MAX_KEY_COLUMNS records and gives their number through key_count.
typedef int32_t (*smx_get_table_info_function)(engine_statement* statement, SmxHandle* smx,
                                               const char* link, const char* catalog,
                                               const char* schema, const char* table,
                                               RDITableInfo* info);
typedef int32_t (*smx_get_column_info_function)(engine_statement* statement, SmxHandle* smx,
                                                const char* catalog, const char* schema,
                                                const char* table, int32_t column_count,
                                                RDIColumnInfo* columns, const RDITableInfo* info);
typedef int32_t (*smx_table_pk_info_function)(engine_statement* statement, SmxHandle* smx,
                                              const char* catalog, const char* schema,
                                              const char* table, int32_t* key_count,
                                              RDIKeyColumn* keys, const RDITableInfo* info,
                                              void* extra);
// The executor's LIKE compiler: compiles the node's pattern and escape into
// its program on the memory handle; 0 on success, non-zero when the pattern
// cannot be compiled.
typedef int32_t (*compile_like_function)(sql_like* like, tw_mem_handle* memory, int32_t reserved);
// The connection state machine of the ODBC layer; with function 19
// (SQLPrepare) a connection in state C5 moves to C6 and a storage
// transaction starts.
typedef int32_t (*dbc_state_transition_function)(int32_t mode, engine_connection* connection,
                                                 int32_t function_id, int32_t argument);

typedef struct SmxIterator SmxIterator;

// The executor's one evaluation of a condition (check_expression): truth
// becomes 1 when the expression is TRUE, else 0; returns 0, -1 when the
// expression gives no value, or the evaluator's error code.
typedef int32_t (*check_expression_function)(int32_t* truth, Node* expression,
                                             tw_mem_handle* memory);
// The multiplexer's calls through which the optimiser reads a table's cost
// factor and index statistics (SMXOpenIterator, SMXCloseIterator,
// SMXGetInfo, SMXStatistics, SMXFetch and SMXGetData of
// sqlengine/multiplexer/smx.h, with their results).
typedef SmxIterator* (*smx_open_iterator_function)(engine_statement* statement, SmxHandle* smx);
typedef int32_t (*smx_close_iterator_function)(SmxIterator* iterator);
typedef int32_t (*smx_get_info_function)(SmxIterator* iterator, const RDITableInfo* table,
                                         int32_t info_type, void* value);
typedef int32_t (*smx_statistics_function)(SmxIterator* iterator, const char* catalog,
                                           int32_t catalog_length, const char* schema,
                                           int32_t schema_length, const char* table,
                                           int32_t table_length, int32_t unique,
                                           int32_t reserved);
typedef int32_t (*smx_fetch_function)(SmxIterator* iterator);
typedef int32_t (*smx_get_data_function)(SmxIterator* iterator, int32_t column, int32_t c_type,
                                         void* buffer, SQLLEN buffer_length, SQLLEN* length);

struct engine_function_table {
  eval_cast_function eval_cast;
  smx_get_table_info_function smx_get_table_info;
  smx_get_column_info_function smx_get_column_info;
  smx_table_pk_info_function smx_table_pk_info;
  compile_like_function compile_like;
  dbc_state_transition_function dbc_state_transition;
  check_expression_function check_expression;
  smx_open_iterator_function smx_open_iterator;
  smx_close_iterator_function smx_close_iterator;
  smx_get_info_function smx_get_info;
  smx_statistics_function smx_statistics;
  smx_fetch_function smx_fetch;
  smx_get_data_function smx_get_data;
};

#ifdef __cplusplus
}
#endif

#endif
