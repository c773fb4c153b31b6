// The executor's CAST as the compiler reaches it. The executor evaluates a
// cast node (kind 142) of a value to its data-type node's SQL type, length,
// precision and scale; the compiler's promote_value hands it a cast node that
// it builds on its own stack. The entry sits in the engine function table of
// the connection, which the ODBC layer owns.
#ifndef TW_SQLENGINE_COMPILER_EXECUTOR_CAST_H
#define TW_SQLENGINE_COMPILER_EXECUTOR_CAST_H

#include "support/tw_eval.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

// The executor's eval_cast: converts value to the type of cast's data-type
// node (the seconds precision is not read when it is 0, the cast's kind word
// not at all) and returns the new Value on the context's pool. Conversion
// errors are posted on the context's statement and thrown as tw::eval_jump.
typedef Value* (*eval_cast_function)(Node* cast, eval_context* context, Value* value);

// The eval_cast entry of the connection's engine function table; NULL when
// the connection or its table has none. Defined by the ODBC layer.
eval_cast_function engine_eval_cast(const engine_connection* connection);

#ifdef __cplusplus
}
#endif

#endif
