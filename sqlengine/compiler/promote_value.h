// Bringing a value to the type of a column or of a CASE result: the executor
// calls promote_value before it stores INSERT and UPDATE values, for CASE
// results and for the literal restrictions it hands to a table scan.
#ifndef TW_SQLENGINE_COMPILER_PROMOTE_VALUE_H
#define TW_SQLENGINE_COMPILER_PROMOTE_VALUE_H

#include "support/tw_eval.h"
#include "support/tw_value.h"
#include "tw/extended_type.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value converted to the target description's SQL type, length,
// precision and scale (no seconds precision) by the executor's CAST, reached
// through the engine function table of the context's statement's connection;
// a new Value on the context's pool. NULL for a NULL value pointer, without a
// call. Errors of the cast, and a context that leads to no CAST, are posted on
// the context's statement and thrown as tw::eval_jump.
Value* promote_value(Value* value, const extended_type_info* target, eval_context* context);

#ifdef __cplusplus
}
#endif

#endif
