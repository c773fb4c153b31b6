// Typed values: the Value node (kind 154), one operand or result of
// expression evaluation, with its type codes, the mappings from ODBC types,
// its making, sharing, copying and releasing, its conversions to and from
// numbers and its three-way comparison.
#ifndef TW_SUPPORT_TW_VALUE_H
#define TW_SUPPORT_TW_VALUE_H

#include <stdint.h>

#ifdef __cplusplus
#include <string_view>
#endif

#include <sql.h>
#include <sqlext.h>

#include "support/tw_bigint.h"
#include "support/tw_export.h"
#include "support/tw_memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct long_buffer long_buffer;
typedef struct SmxIterator SmxIterator;
typedef struct plan_table plan_table;

// Value type codes.
enum {
  TW_VALUE_INTEGER = 1,
  TW_VALUE_DOUBLE = 2,
  TW_VALUE_CHAR = 3,
  TW_VALUE_BIT = 4,
  TW_VALUE_BINARY = 5,
  TW_VALUE_DATE = 7,
  TW_VALUE_TIME = 8,
  TW_VALUE_TIMESTAMP = 9,
  TW_VALUE_NUMERIC = 10,
  TW_VALUE_NULL_LITERAL = 11,
  TW_VALUE_BIGINT = 12,
  TW_VALUE_YEAR_MONTH_INTERVAL = 13,
  TW_VALUE_DAY_TIME_INTERVAL = 14,
  TW_VALUE_CURRENT_DATE = 15,
  TW_VALUE_USER = 16,
  TW_VALUE_CURRENT_TIME = 17,
  TW_VALUE_CURRENT_TIMESTAMP = 18,
  TW_VALUE_REFERENCE_FIRST = 19,  // 19 to 28: a storage driver's data, held by reference
  TW_VALUE_REFERENCE_LAST = 28,
  TW_VALUE_LONG_CHAR = 29,
  TW_VALUE_LONG_BINARY = 30
};
// What sql_to_value_type answers for an SQL type without a value type.
#define TW_VALUE_NO_TYPE (-9999)

// Character and binary data shorter than this lives inline in a cached
// short-value node (kind 166): the record followed by this many bytes.
#define TW_VALUE_SHORT_BUFFER 128

typedef union ValuePayload {
  int32_t integer;               // integer, bit
  double dbl;                    // double
  char* text;                    // character: NUL-terminated
  unsigned char* bytes;          // binary
  void* data;                    // character or binary, either way; types 19 to 28
  bigint big;                    // bigint
  SQL_DATE_STRUCT date;
  SQL_TIME_STRUCT time;
  SQL_TIMESTAMP_STRUCT timestamp;
  SQL_NUMERIC_STRUCT numeric;
  SQL_INTERVAL_STRUCT interval;  // year-month and day-time intervals
} ValuePayload;

typedef struct Value {
  int32_t kind;                // 154
  int32_t type;                // value type code
  int32_t length;              // character: bytes without the NUL; binary: buffer size
  int32_t data_length;         // binary: bytes that hold data
  int32_t copy_flag;           // non-zero: duplicate_value_ex copies, never shares
  int32_t precision;           // numeric; CURRENT TIME and CURRENT TIMESTAMP markers
  int32_t scale;               // numeric
  int32_t leading_precision;   // intervals
  int32_t fraction_precision;  // intervals
  int32_t null_indicator;      // -1 NULL (any non-zero reads as NULL), 0 a value
  long_buffer* long_data;      // long character or binary data, else NULL
  int32_t extra_references;    // holders beyond the first
  tw_mem_handle* owner;        // the memory handle the node was made on
  // The executor's words; whole-record copies carry them unchanged.
  int32_t piece_offset;        // bytes already delivered piecewise; 0 in a new Value
  int32_t deferred;            // the column value's read is still to come
  SmxIterator* iterator;       // deferred read: where the row comes from
  int32_t column_number;       // deferred read: 1-based column
  plan_table* table;           // deferred read: the column's table of the plan
  int32_t inline_data;         // 1: the data buffer lies in the node's own block
  ValuePayload payload;
} Value;

// A value node for length bytes of character or binary data:
// 0 gives no buffer, 1 to 127 an inline buffer in a cached node of kind 166,
// 128 or more a buffer behind the record in an untyped block. NULL when out
// of memory.
TW_SUPPORT_API Value* NewValue(tw_mem_handle* handle, int32_t length);
// The bytes of character or binary data the node's own buffer holds, as
// NewValue made it (a short node's whole inline buffer): 0 when the data lie
// anywhere else (a buffer of their own, one borrowed from another value) or
// there are none. A node refilled in place may take that many bytes.
TW_SUPPORT_API int32_t value_buffer_room(const Value* value);

// Type mappings.
// The value type of an ODBC SQL type, TW_VALUE_NO_TYPE when there is none.
TW_SUPPORT_API int32_t sql_to_value_type(int32_t sql_type);
// Bytes that one element of a bound buffer of the C type holds: the given
// length for character and binary C types, the structure size for the others,
// 0 for an unknown C type.
TW_SUPPORT_API SQLLEN get_buffer_length(SQLLEN length, int32_t c_type);
// An interval's magnitude in its lowest field (sign not applied); the fraction
// of a type that ends in SECOND goes to fraction (0 for the others) when it is
// given. 0 for an interval type outside 1 to 13.
TW_SUPPORT_API int64_t get_long_from_interval(const Value* value, uint32_t* fraction);

// Life of a value. A value may be shared within its own handle: each holder
// releases it once, and the last release frees it with its separate buffer and
// its long buffer's reference.
TW_SUPPORT_API void release_value(tw_mem_handle* handle, Value* value);
// The same node with one more holder when it lives on the handle and its copy
// flag is 0, else duplicate_value. NULL when out of memory.
TW_SUPPORT_API Value* duplicate_value_ex(tw_mem_handle* handle, Value* value);
// A copy on the handle, with a buffer of its own for character and binary data
// and a reference of its own on a long buffer; no source gives a NULL value.
// The copy belongs to the handle and has no extra holders. NULL when out of
// memory.
TW_SUPPORT_API Value* duplicate_value(tw_mem_handle* handle, const Value* source);
// Copies the whole value of source over destination, which stays the node it
// was: its handle and holders are kept, a long buffer is shared with a
// reference of its own, and character or binary data are borrowed from the
// source (never freed through the destination).
TW_SUPPORT_API void set_value_to_interval(Value* destination, const Value* source);

// Conversions; a NULL value (any non-zero indicator) and the types without a
// number read as 0. Doubles are truncated toward zero and, like numerics,
// taken modulo 2^32 (2^64 for bigints) when they do not fit.
TW_SUPPORT_API double get_double_from_value(const Value* value);
TW_SUPPORT_API int32_t get_int_from_value(const Value* value);
TW_SUPPORT_API bigint get_bigint_from_value(const Value* value);
// The text of a character value; "" for NULL and for other types.
TW_SUPPORT_API const char* get_string_from_value(const Value* value);
// Stores d in the value's own type (integer and bit truncated, numeric at the
// payload's precision and scale); other types are left unchanged.
TW_SUPPORT_API void set_value_to_double(Value* value, double d);
// Truth values: 0 false, 1 true, 2 neither (NULL).
TW_SUPPORT_API int32_t get_trivalue_from_value(const Value* value);
TW_SUPPORT_API void set_trivalue_in_value(Value* value, int32_t truth);

// Three-way comparison: negative, 0 or positive, antisymmetric in the
// operands. NULL is below everything and equals NULL. A character value
// compares with another blank-padded to the longer length, and with a
// value of any other type through that value's SQL literal text. Integers,
// bits, doubles, numerics and bigints compare exactly by value; binary data
// zero-padded; a date with a timestamp as that date's midnight; intervals by
// their totals in the base unit. Other pairs compare equal.
TW_SUPPORT_API int32_t compare_values(const Value* left, const Value* right);

#ifdef __cplusplus
}

static_assert(sizeof(ValuePayload) >= sizeof(SQL_INTERVAL_STRUCT));

namespace tw {

// Receives the pieces of a text in order; returning false stops the writer.
using text_sink = bool (*)(std::string_view piece, void* sink_argument);

// Writes the SQL literal text of a value to the sink: "NULL" for a NULL value;
// "%d" for integer and bit; "%f" without trailing zeros and point for a
// double; the decimal text of a numeric or bigint; 'text' with quotes doubled;
// X'hex digits' of binary data; {d'...'}, {t'...'}, {ts'...'} without the
// fraction; {INTERVAL ...} for intervals; " NULL " for the NULL literal; and
// nothing for the other types.
void value_literal_text(const Value& value, text_sink sink, void* sink_argument);

}  // namespace tw
#endif

#endif
