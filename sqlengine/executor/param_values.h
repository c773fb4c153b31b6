// Parameter value extraction: an application's parameter buffer of some C
// type made into an engine Value of the parameter's SQL type, whole or piece
// by piece; and the readers of date, time, timestamp and interval text that
// the conversions and CAST share.
//
// Every failure sets the statement's diagnostics return code to -1, posts
// one record and answers NULL (the extractors) or -1 (the text readers).
#ifndef TW_SQLENGINE_EXECUTOR_PARAM_VALUES_H
#define TW_SQLENGINE_EXECUTOR_PARAM_VALUES_H

#include <cstring>
#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

// The previous value of the first piece of a parameter sent in pieces.
#define TW_PARAM_PENDING ((Value*)(intptr_t)-1)

// An application's length or indicator word. Row-wise bound arrays need
// not place it on an 8-byte boundary (pyodbc packs its rows), so it is
// copied out rather than dereferenced.
inline SQLLEN load_word(const SQLLEN* word) {
  SQLLEN v = 0;
  std::memcpy(&v, word, sizeof v);
  return v;
}

// Makes the Value of one parameter on the pool.
//   data: the application's buffer (NULL with a NULL indicator for NULL);
//   octet_length, indicator: the length and indicator words, either NULL
//     when the application gave none; SQL_NULL_DATA in either makes the
//     value NULL;
//   c_type: the buffer's C type (SQL_C_DEFAULT: the SQL type's default);
//   c_interval_code, sql_interval_code: not read (the interval codes follow
//     from the types themselves);
//   sql_type: the parameter's SQL type; column_size: its size from the IPD
//     (character and binary text longer than it is "22001"; 0: no limit);
//   previous: NULL for a whole buffer, TW_PARAM_PENDING for the first piece
//     sent with SQLPutData, the Value built so far for each later piece
//     (consumed: it is released or becomes part of the answer);
//   precision, scale: of a NUMERIC or DECIMAL parameter (precision 0: no
//     check of the digits);
//   buffer_length: the buffer's size when the application gave one (> 0):
//     character and binary data are never read past it, a length word beyond
//     it is "HY090"; 0 or below when none was given.
// Text is read up to its NUL for SQL_NTS or without a length word, else as
// many bytes as the length word says. Text made a number must be one as a
// whole (blanks around it allowed), else "22018"; numbers that do not fit
// the target are "22003". NULL without a diagnostic when data is NULL and
// the value is not NULL.
Value* extract_value_from_param(engine_statement* statement, SQLPOINTER data, SQLLEN* octet_length,
                                int32_t c_type, int32_t c_interval_code, SQLLEN* indicator,
                                int32_t sql_type, int32_t sql_interval_code, SQLLEN column_size,
                                tw_mem_handle* pool, Value* previous, int32_t precision,
                                int32_t scale, SQLLEN buffer_length);

// The Value of a parameter that is only compared (an operand of =, <>, <,
// <=, >, >=, BETWEEN or IN), whose SQL type is the type of what it is
// compared with. Arguments and failures as extract_value_from_param, which
// makes the value, except that a number an integer type (BIT, TINYINT,
// SMALLINT, INTEGER, BIGINT) cannot hold exactly, having a fraction or lying
// beyond the type's range, is not narrowed into it: it keeps the
// application's value, a DOUBLE from a floating buffer, a NUMERIC from
// numeric and character ones (a text of more than 38 digits: its whole part
// and enough of its fraction to lie between the same two integers) and a
// BIGINT or NUMERIC from wide integers, so that the comparison answers by
// that value. A NaN is "22003" as the narrowing has it.
Value* extract_compared_value_from_param(engine_statement* statement, SQLPOINTER data,
                                         SQLLEN* octet_length, int32_t c_type,
                                         int32_t c_interval_code, SQLLEN* indicator,
                                         int32_t sql_type, int32_t sql_interval_code,
                                         SQLLEN column_size, tw_mem_handle* pool, Value* previous,
                                         int32_t precision, int32_t scale, SQLLEN buffer_length);

// Whether a number keeps its value in an integer SQL type (BIT, TINYINT,
// SMALLINT, INTEGER, BIGINT): false for a fraction, a value beyond the
// type's range and a NaN; true for NULL, for values that are no number and
// for every other SQL type.
bool value_fits_integer_type(const Value* value, int32_t sql_type);

// The 32-bit integer held by an integer C buffer (signed or unsigned as the
// type says, a 64-bit one through its low word); 0 for other C types.
int32_t extract_single_value(const void* data, int32_t c_type);

// Date, time and timestamp text ("2001-08-23", "10:20:30", "2001-08-23
// 10:20:30.25", or an escape literal in braces) into the structure, checked:
// month 1..12, day within its month, hour 0..24, minute 0..59, second 0..62.
// A timestamp text may also be a date (midnight) or a time (today's date).
// 0, or -1 with "22007" "Invalid datetime format" (text longer than 255
// characters: "22018"), or "HY001".
int32_t parse_date_value(engine_statement* statement, const char* text, SQL_DATE_STRUCT* out);
int32_t parse_time_value(engine_statement* statement, const char* text, SQL_TIME_STRUCT* out);
int32_t parse_timestamp_value(engine_statement* statement, const char* text,
                              SQL_TIMESTAMP_STRUCT* out);
// Interval text of the interval code (1 YEAR .. 13 MINUTE TO SECOND; an SQL
// type 101 .. 113 is taken as its code), bare ("-3", "1 02:03") or an escape
// literal in braces, into out (its node and holders kept). 0, or -1 with
// "22015" "Interval field overflow" when the grammar refuses the text,
// "HY000" "General error: Invalid interval literal" when the fields do not
// fit the qualifier or the literal in braces is no interval, "22018" for a
// text longer than 255 characters, or "HY001".
int32_t parse_interval_value(engine_statement* statement, const char* text, Value* out,
                             int32_t interval_code);

#ifdef __cplusplus
}
#endif

#endif
