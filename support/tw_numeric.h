// Decimal numerics: SQL_NUMERIC_STRUCT, the one form of NUMERIC and DECIMAL
// values in the whole system, with its conversions to and from int32,
// bigint, double and decimal text, its comparison and its arithmetic.
//
// A value is its 128-bit magnitude (16 bytes, least significant first)
// divided by ten to the scale, negative when the sign byte is 0. Every
// operation here is exact: sums, differences, products and quotients are
// computed on the full magnitudes, and conversions from doubles take the
// double's exact binary value. The precision byte is carried along and never
// limits a value. Results of zero are always stored with sign 1, and a zero
// magnitude reads as zero whatever its sign byte.
//
// A magnitude of 2^128 or more is the overflow answer -2: conversions and
// parsing then leave the structure untouched, arithmetic leaves the low 128
// bits of the exact magnitude in the first operand. Scales outside -128..127
// cannot be stored and are answered the same way, the structure untouched.
#ifndef TW_SUPPORT_TW_NUMERIC_H
#define TW_SUPPORT_TW_NUMERIC_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_bigint.h"
#include "support/tw_eval.h"
#include "support/tw_export.h"

// The overflow answer.
#define TW_NUMERIC_OVERFLOW (-2)

#ifdef __cplusplus
extern "C" {
#endif

// Exactly double_to_numeric of n.
TW_SUPPORT_API int int_to_numeric(int32_t n, SQL_NUMERIC_STRUCT* num, int precision, int scale);
// The exact value of d, times ten to the scale, truncated toward zero. A
// negative scale needs d to be a whole multiple of ten to the minus scale,
// else the answer is 1 and num is untouched. NaN and infinities overflow.
TW_SUPPORT_API int double_to_numeric(double d, SQL_NUMERIC_STRUCT* num, int precision, int scale);
// A positive scale multiplies x by ten to the scale, a negative one divides
// it, truncating toward zero. 0, or the overflow answer.
TW_SUPPORT_API int bigint_to_numeric(bigint x, SQL_NUMERIC_STRUCT* num, int precision, int scale);

// The whole part (fraction truncated), taken modulo 2^32; answers 0.
TW_SUPPORT_API int numeric_to_int(const SQL_NUMERIC_STRUCT* num, int32_t* out);
// The whole part (fraction truncated), taken modulo 2^64.
TW_SUPPORT_API void numeric_to_bigint(const SQL_NUMERIC_STRUCT* num, bigint* out);
// The nearest double; answers 0.
TW_SUPPORT_API int numeric_to_double(const SQL_NUMERIC_STRUCT* num, double* out);

// Decimal text: "-" for a negative value, the digits, a point before the last
// scale digits ("0." and zeros when there are fewer digits) with the trailing
// zeros of the fraction (and a bare point) removed, or as many zeros
// appended as the minus scale. Copied as ODBC output strings are: the full
// length goes to length_out, the answer is 1 when the copy was cut, else 0.
TW_SUPPORT_API int numeric_to_string(const SQL_NUMERIC_STRUCT* num, char* buffer,
                                     SQLINTEGER buffer_length, SQLINTEGER* length_out);

// Reads blanks, an optional "+" or "-", then digits with at most one point,
// up to the first other character; the text is not changed. The stored scale
// is the given scale plus the number of digits after the point (so "1.25"
// with scale 0 is 125 at scale 2). No digit at all reads as zero. 0, or the
// overflow answer with num untouched.
TW_SUPPORT_API int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* num, int precision,
                                     int scale);
// Reads the text as string_to_numeric does, but stores it at exactly the
// given scale: fraction digits beyond it are cut (not rounded), missing ones
// are zeros, and a negative scale cuts the last digits of the whole part.
// 0, or the overflow answer with num untouched.
TW_SUPPORT_API int create_numeric(const char* text, SQL_NUMERIC_STRUCT* num, int precision,
                                  int scale);

// -1, 0 or 1 as a is less than, equal to or greater than b.
TW_SUPPORT_API int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);

// a becomes a + b (a - b) at the larger scale, keeping a's precision.
TW_SUPPORT_API int add_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
TW_SUPPORT_API int subtract_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
// a becomes a * b at the sum of the scales, with precision 0.
TW_SUPPORT_API int mult_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
// a becomes a / b at a's precision and scale, truncated toward zero. A zero
// divisor raises "22012" "Division by zero" through the context (this throws
// tw::eval_jump, see tw_eval.h); without a context the quotient is 0.
// C++ only: with a context, an error leaves this call by throwing
// tw::eval_jump (tw_eval.h); call it from C++ inside the executor's catch
// point, never from C.
TW_SUPPORT_API int div_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b,
                               eval_context* context);

#ifdef __cplusplus
}

static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);

namespace tw {

// -1, 0 or 1 as a is less than, equal to or greater than the exact value of
// d, with no rounding of either side. A NaN counts as less than every
// numeric.
int numeric_compare_double(const SQL_NUMERIC_STRUCT* a, double d);

}  // namespace tw
#endif

#endif
