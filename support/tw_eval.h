// The evaluation context of the SQL executor, as the support library sees it.
//
// The executor keeps an eval_context on its own stack for every evaluation and
// hands it to the support library's arithmetic, scalar functions and value
// conversions. An evaluation error does not return level by level: the raiser
// posts its diagnostic on the context's statement, sets the context's error
// code to -1 and throws tw::eval_jump. The executor catches it where it sets
// up the context (its jump point) and answers with the context's error code:
//
//   eval_context context{};
//   try {
//     context.stmt = statement;
//     context.pool = pool;
//     context.evaluate = evaluate_expr;
//     ... evaluate ...
//   } catch (const tw::eval_jump&) {
//     return context.error_code;
//   }
//
// Nothing built on a memory handle needs undoing on the way: values made
// before the throw stay on their pool until the pool is released.
//
// The calls that raise this jump are declared extern "C" but are C++ only:
// a C++ exception cannot pass through C code, so only C++ callers inside a
// catch point such as the one above may call them. Their declarations say so
// (interval_operation, numeric_operation, bigint_operation, div_numeric,
// execute_function and the scalar-function implementations,
// exec_distinct_error).
#ifndef TW_SUPPORT_TW_EVAL_H
#define TW_SUPPORT_TW_EVAL_H

#include <stdint.h>

#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct eval_context eval_context;

// Walk mode of the evaluator: called once for each column reference met.
typedef void (*eval_walk_callback)(Node* column_reference, void* callback_arg);

// The executor's evaluate_expr: evaluates node to a new Value on the context's
// pool. With a callback (walk mode, the mode in which nothing may be evaluated
// yet) it reports column references instead and returns NULL. The flags are
// the evaluator's own; the support library always passes 0.
typedef Value* (*evaluate_expr_function)(Node* node, eval_context* context,
                                         eval_walk_callback callback, void* callback_arg,
                                         int32_t flags);

struct eval_context {
  int32_t error_code;               // -1 once an error has been raised
  engine_statement* stmt;           // receives the diagnostics; NULL when there is none
  tw_mem_handle* pool;              // result values are made here
  evaluate_expr_function evaluate;  // always the executor's evaluate_expr
};

#ifdef __cplusplus
}

namespace tw {

// The jump of an eval_context. The diagnostic is already posted when it is
// thrown; value is the context's error code (-1).
struct eval_jump {
  int32_t value;
};

// Raises an evaluation error: sets the return code of the statement's
// diagnostics header to -1, posts one record (class origin "ODBC 3.0", the
// given subclass origin, SQLSTATE and message, the message taken as text),
// sets the context's error code to -1 and throws eval_jump. A context without
// a statement posts nothing but still throws.
[[noreturn]] inline void raise_eval_error(eval_context* context, const char* subclass_origin,
                                          const char* sqlstate, const char* message) {
  engine_statement* stmt = context != nullptr ? context->stmt : nullptr;
  if (stmt != nullptr && stmt->errors != nullptr) {
    SetReturnCode(stmt->errors, SQL_ERROR);
    PostError(stmt->errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, subclass_origin, sqlstate, "%s",
              message != nullptr ? message : "");
  }
  if (context != nullptr) context->error_code = -1;
  throw eval_jump{-1};
}

}  // namespace tw
#endif

#endif
