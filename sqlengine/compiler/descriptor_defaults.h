// Type defaults of descriptor records: when the type of an application or
// implementation descriptor record is set (SQLSetDescField, SQLBindCol,
// SQLBindParameter, ...), the record's verbose type, datetime-interval code
// and default length, precision and scale follow it, as ODBC requires. The
// same codes serve C types (application descriptors) and SQL types
// (implementation descriptors).
#ifndef TW_SQLENGINE_COMPILER_DESCRIPTOR_DEFAULTS_H
#define TW_SQLENGINE_COMPILER_DESCRIPTOR_DEFAULTS_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#ifdef __cplusplus
extern "C" {
#endif

// The type fields of an engine descriptor record, which the ODBC layer's
// record holds. The length crosses the ODBC interface as SQL_DESC_LENGTH and
// has its ODBC type.
typedef struct descriptor_type_fields {
  int16_t concise_type;
  int32_t verbose_type;
  int16_t datetime_interval_code;
  SQLULEN length;
  int16_t precision;
  int16_t scale;
} descriptor_type_fields;

// Sets the record's concise type to code and the fields that follow from it:
//   9, 91 / 10, 92 / 11, 93     verbose 9, interval code 1 / 2 / 3
//   101 to 113 (intervals)      verbose 10, interval code: code - 100
//   99 (SQL_DEFAULT)            verbose 99, interval code unchanged
//   2, 3 (NUMERIC, DECIMAL)     verbose code, code 0, precision 15, scale 0
//   6, 7 (FLOAT, REAL)          verbose code, code 0, precision 9
//   1, 4, 5, 8, 12, -1 to -7,
//   -15 to -18, -25 to -28      verbose code, code 0, length 1, precision 0
//   any other code              verbose code, code 0
// Nothing changes when the concise type already is code (or record is NULL).
void setup_types(int32_t code, descriptor_type_fields* record);

#ifdef __cplusplus
}
#endif

#endif
