// One row of the scalar-function table: the name, id, argument count,
// implementation and kind masks of a scalar function. A function-call node
// (kind 143) points at its row; the expression walker reads the argument kinds
// to skip keyword arguments, which are handed to the implementation
// unevaluated and are no expressions.
#ifndef TW_SUPPORT_TW_FUNCTION_INFO_H
#define TW_SUPPORT_TW_FUNCTION_INFO_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

// Argument positions that a row describes.
#define TW_FUNCTION_ARGUMENTS 10

// Kind mask bits of results and arguments.
enum {
  TW_FUNCTION_KIND_VARCHAR = 1,
  TW_FUNCTION_KIND_INTEGER = 2,
  TW_FUNCTION_KIND_CHAR = 4,
  TW_FUNCTION_KIND_DOUBLE = 8,
  TW_FUNCTION_KIND_DATE = 16,
  TW_FUNCTION_KIND_TIME = 32,
  TW_FUNCTION_KIND_TIMESTAMP = 64,
  TW_FUNCTION_KIND_KEYWORD = 256,  // handed over unevaluated: an interval keyword, an EXTRACT field
  TW_FUNCTION_KIND_ANY = 512,      // handed over unevaluated: IFNULL, CONVERT
  TW_FUNCTION_KIND_OPTIONAL = 2048
};

#ifdef __cplusplus
extern "C" {
#endif

// The arguments are evaluated Values, except keyword and any arguments, which
// arrive as their expression nodes. callback and callback_arg are the
// evaluator's walk mode (a callback given: nothing may be evaluated yet), handed
// on to the context's evaluate entry for the arguments a function evaluates
// itself. The result is a new Value on the context's pool, or NULL for no
// value.
// C++ only: an implementation raises its errors by throwing tw::eval_jump.
typedef Value* (*function_implementation)(eval_context* context, int32_t argument_count,
                                          void** arguments, eval_walk_callback callback,
                                          void* callback_arg);

struct function_info {
  const char* name;  // upper case
  int32_t id;        // negative for the SQL-92 keyword forms
  int32_t argument_count;
  function_implementation implementation;
  int32_t result_kind;
  int32_t argument_kinds[TW_FUNCTION_ARGUMENTS];  // 0 beyond the argument count
};

#ifdef __cplusplus
}
#endif

#endif
