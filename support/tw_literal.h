// Literal nodes: the makers through which the SQL parser turns the literals of
// a statement into value nodes (kind 154) and its parameter markers into
// marker nodes (kind 155), all on the parser's memory handle. Every maker
// answers NULL when the handle, or any other allocation, fails; no exception
// leaves one.
#ifndef TW_SUPPORT_TW_LITERAL_H
#define TW_SUPPORT_TW_LITERAL_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

// Token kinds of MakeLiteral and MakeLiteralWithPrec.
#define TW_LITERAL_USER 2
#define TW_LITERAL_CHAR 3
#define TW_LITERAL_BIT 4
#define TW_LITERAL_BINARY 5
#define TW_LITERAL_DATE 6
#define TW_LITERAL_TIME 7
#define TW_LITERAL_TIMESTAMP 8
#define TW_LITERAL_CURRENT_TIMESTAMP 10
#define TW_LITERAL_CURRENT_TIME 11
#define TW_LITERAL_CURRENT_DATE 12

#ifdef __cplusplus
extern "C" {
#endif

// A value node from a token's text:
//   USER, CURRENT DATE, CURRENT TIME, CURRENT TIMESTAMP: the marker type, no text read;
//   character 'text': the text between the first and the last character, inline in the node;
//   bit B'd': 0 or 1 from the third character, NULL for any other digit;
//   binary X'hex' or 0xhex: the bytes of the hex digits, a leading 0 assumed for an
//     odd count, reading stopped at the first pair that starts with no hex digit;
//   date, time, timestamp: the numbers after the first quote, separated by "-",
//     ":" and, between date and time, blanks (fraction 0).
// NULL for any other token kind.
TW_SUPPORT_API Value* MakeLiteral(int32_t token_kind, const char* text, tw_mem_handle* handle);

// CURRENT TIMESTAMP (token kind 10) or CURRENT TIME (11) with the precision
// written after it (0 when none); text is not read. Any other kind gives a
// cleared value of type 0.
TW_SUPPORT_API Value* MakeLiteralWithPrec(int32_t token_kind, const char* text, int32_t precision,
                                          tw_mem_handle* handle);

// An unsigned integer literal: up to 6 digits an integer value, more a numeric.
TW_SUPPORT_API Value* MakeInteger(const char* digits, tw_mem_handle* handle);

// An exact number from its integer and fraction digits, either NULL when
// absent. Up to 6 digits in each part a double (both parts) or integer (only
// the integer part); longer parts a numeric with precision = integer digits +
// fraction digits + 2 (integer digits alone: their count; fraction digits
// alone: their count + 3) and scale = fraction digits. NULL when the digits
// do not fit a numeric (a magnitude of 2^128 or more, a scale above 127).
// Neither part: a cleared value of type 0.
TW_SUPPORT_API Value* MakeNumeric(const char* integer_digits, const char* fraction_digits,
                                  tw_mem_handle* handle);

// A double from decimal text: blanks, a sign, digits, a point, digits and an
// exponent, read up to the first character that does not fit. The reading
// does not depend on the process's locale.
TW_SUPPORT_API Value* MakeFloat(const char* text, tw_mem_handle* handle);

// The NULL literal (value type 11).
TW_SUPPORT_API Value* MakeNull(tw_mem_handle* handle);

// The decimal value of the text as int32: blanks and a sign, then digits up to
// the first non-digit, taken modulo 2^32. 0 without digits.
TW_SUPPORT_API int32_t ConvertToInteger(const char* text);

// A parameter marker carrying its number.
TW_SUPPORT_API sql_parameter_marker* MakeDynamic(int32_t number, tw_mem_handle* handle);

// An interval value from the parts of its text and its qualifier, negative
// when sign is '-'. NULL when the qualifier names no interval type, the text
// has no shape the type accepts, a field is out of range (the leading field
// is unbounded) or the leading field or the fraction has more digits than
// its precision (default leading 2, fraction 6; a precision of 0 means the
// default).
TW_SUPPORT_API Value* MakeInterval(int32_t sign, const sql_interval_digits* digits,
                                   const sql_interval_qualifier* qualifier, tw_mem_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
