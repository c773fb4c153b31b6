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

// The executor's LIKE compiler: compiles the node's pattern and escape into
// its program on the memory handle; 0 on success, non-zero when the pattern
// cannot be compiled.
typedef int32_t (*compile_like_function)(sql_like* like, tw_mem_handle* memory, int32_t reserved);
// The connection state machine of the ODBC layer; with function 19
// (SQLPrepare) a connection in state C5 moves to C6 and a storage
// transaction starts.
typedef int32_t (*dbc_state_transition_function)(int32_t mode, engine_connection* connection,
                                                 int32_t function_id, int32_t argument);

struct engine_function_table {
  eval_cast_function eval_cast;
  compile_like_function compile_like;
  dbc_state_transition_function dbc_state_transition;
};

#ifdef __cplusplus
}
#endif

#endif
