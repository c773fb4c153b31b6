// CAST: one engine Value converted to a target SQL type, the engine
// function table's eval_cast (also the compiler's promote_value), and the
// legality matrix of SQL type pairs that the validator asks for INSERT and
// UPDATE values.
#ifndef TW_SQLENGINE_EXECUTOR_CAST_H
#define TW_SQLENGINE_EXECUTOR_CAST_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_node.h"
#include "support/tw_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// Converts value to the SQL type of the cast node's data-type node (its
// length for BINARY, its precision and scale for NUMERIC and DECIMAL, 15
// and 0 without them) and returns the new Value on the context's pool, which
// the caller releases. A NULL source gives a NULL of the target's value type
// (an interval NULL carries the target's interval code). A source the
// target lists no conversion for gives the target's zero value; character
// results are not cut below their declared size (at most 1023 characters
// when it is smaller, cut with "01004"; a long value is read from its start
// whoever read it before). LONGVARCHAR and LONGVARBINARY
// targets give a copy of the source in its own type; an unknown target a
// Value of type 0. NULL when the result or its buffer cannot be had.
// Raised through the context (C++ only: tw::eval_jump):
//   "HY000" "Underflow in CAST": a binary source shorter than the target's
//     structure (4 bytes for an integer, 28 for an interval, ...);
//   "HY000" "Overflow in CAST": a BINARY(n) target shorter than the source;
//   "22003" "Numeric value out of range": a number the integer target type
//     cannot hold, a double without a whole part, more whole digits than a
//     NUMERIC or DECIMAL precision leaves room for;
//   "22018" "Invalid character value for cast specification": text that is
//     no number, for a number target;
//   "22007", "22015", "22018", "HY000" of the text readers (param_values.h):
//     text that is no date, time, timestamp or interval of the target;
//   "22015" "Interval field overflow": an interval whose leading field does
//     not fit 32 bits in the target's units.
Value* eval_cast(Node* cast, eval_context* context, Value* value);

// What a CAST expression of the SQL text adds to eval_cast's result: a
// CHAR(n) or VARCHAR(n) holds at most n characters. Character text (also a
// long value) is cut to n with "01004"; the rendering of another source
// (number, date, binary, ...) that is longer raises "22001" "String data,
// right truncated". Returns the Value to use (result itself when it fits;
// else a new one, result released), NULL without memory.
Value* fit_cast_result(Node* cast, eval_context* context, Value* source, Value* result);

// 1 when a value of the first SQL type may be stored in a column of the
// second, 0 when not: a character or binary source into anything; a number
// into character, numeric, binary and single-field interval types; a bit
// into character, numeric and binary types; a date or time into character,
// binary, its own type and TIMESTAMP; a timestamp into character, binary
// and TIMESTAMP; nothing else (intervals and unknown types included).
int32_t can_cast_types(int32_t from_sql_type, int32_t to_sql_type);

#ifdef __cplusplus
}
#endif

#endif
