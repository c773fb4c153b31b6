// Arithmetic and comparison operators of the SQL executor on numeric and
// 64-bit operands: numeric_operation when either operand is a numeric
// (value type 10), bigint_operation when the operands are bigints (value
// type 12) and neither is numeric. The executor rules out NULL operands
// before it calls either.
#ifndef TW_SUPPORT_TW_OPERATOR_H
#define TW_SUPPORT_TW_OPERATOR_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_export.h"
#include "support/tw_value.h"

// Operator codes of the expression node.
#define TW_OP_ADD 1
#define TW_OP_SUBTRACT 2
#define TW_OP_MULTIPLY 4
#define TW_OP_DIVIDE 5
#define TW_OP_LESS 7
#define TW_OP_GREATER 8
#define TW_OP_GREATER_EQUAL 9
#define TW_OP_LESS_EQUAL 10
#define TW_OP_EQUAL 11
#define TW_OP_NOT_EQUAL 12

#ifdef __cplusplus
extern "C" {
#endif

// result = left op right where at least one operand is numeric; the other is
// converted to a numeric first (integer at precision 15, bigint at 20, a
// double at the numeric operand's precision and scale, truncated). The result
// record is a copy of the right operand for + and *, of the left for - and /,
// with its payload replaced: scales follow the numeric operations (sums the
// larger scale, products the sum, quotients the dividend's), and a non-numeric
// dividend gives its own converted precision and scale. Comparisons make
// result the integer truth value 1 or 0; a character operand is read as
// decimal text, a double compared exactly. A zero divisor raises "22012"
// "Division by zero" through the context. Other operator codes, or no
// numeric operand, leave result unchanged. result may be an operand.
// Answers 0.
// C++ only: with a context, an error leaves this call by throwing
// tw::eval_jump (tw_eval.h); call it from C++ inside the executor's catch
// point, never from C.
TW_SUPPORT_API int32_t numeric_operation(const Value* left, const Value* right, Value* result,
                                         eval_context* context, int32_t op);

// result = left op right on the operands read as bigints
// (get_bigint_from_value): + - * / give a bigint, wrapping modulo 2^64;
// comparisons make result the integer truth value 1 or 0. A zero divisor
// raises "22012" "Division by zero" through the context before anything is
// written (without a context result is left unchanged and the answer is -1).
// Other operator codes leave result unchanged. result may be an operand.
// Answers 0.
// C++ only: with a context, an error leaves this call by throwing
// tw::eval_jump (tw_eval.h); call it from C++ inside the executor's catch
// point, never from C.
TW_SUPPORT_API int32_t bigint_operation(const Value* left, const Value* right, Value* result,
                                        eval_context* context, int32_t op);

#ifdef __cplusplus
}
#endif

#endif
