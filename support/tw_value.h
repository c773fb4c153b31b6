// The Value node (kind 154): one operand or result of expression evaluation,
// with the fields the executor reads. The value node itself is made by
// NewValue or newNode; conversions, sharing and comparison of values live
// with the typed-value code.
#ifndef TW_SUPPORT_TW_VALUE_H
#define TW_SUPPORT_TW_VALUE_H

#include <stdint.h>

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
  TW_VALUE_LONG_CHAR = 29,
  TW_VALUE_LONG_BINARY = 30
};

// Character and binary data shorter than this lives inline in a cached
// short-value node (kind 166): the record followed by this many bytes.
#define TW_VALUE_SHORT_BUFFER 128

typedef union ValuePayload {
  int32_t integer;               // integer, bit
  double dbl;                    // double
  char* text;                    // character: NUL-terminated
  unsigned char* bytes;          // binary
  void* data;                    // character or binary, either way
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
  int32_t piece_offset;        // bytes already delivered piecewise; 0 in a new Value
  int32_t copy_flag;           // non-zero: duplicate_value_ex copies, never shares
  int32_t precision;
  int32_t scale;
  int32_t leading_precision;   // intervals
  int32_t fraction_precision;  // intervals
  int32_t null_indicator;      // -1 NULL (any non-zero reads as NULL), 0 a value
  long_buffer* long_data;      // long character or binary data, else NULL
  int32_t extra_references;    // holders beyond the first
  tw_mem_handle* owner;        // the memory handle the node was made on
  int32_t inline_data;         // 1: the data buffer lies in the node's own block
  int32_t deferred;            // the column value's read is still to come
  SmxIterator* iterator;       // deferred read: where the row comes from
  int32_t column_number;       // deferred read: 1-based column
  plan_table* table;           // deferred read: the column's table of the plan
  ValuePayload payload;
} Value;

// A value node for length bytes of character or binary data:
// 0 gives no buffer, 1 to 127 an inline buffer in a cached node of kind 166,
// 128 or more a buffer behind the record in an untyped block. NULL when out
// of memory.
TW_SUPPORT_API Value* NewValue(tw_mem_handle* handle, int32_t length);

#ifdef __cplusplus
}

static_assert(sizeof(ValuePayload) >= sizeof(SQL_INTERVAL_STRUCT));
#endif

#endif
