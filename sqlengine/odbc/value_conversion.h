// Conversion of engine Values to the application's C types: the converter to
// character data (also CAST's way to a character type) and the internal
// record lengths of each SQL type.
//
// A converter takes (statement, target, buffer length, length pointer, Value)
// and answers 0 success, 1 success with information, 100 no more data or -1
// refused. Diagnostics go to the statement's diagnostic area, which may be
// absent (a null statement posts nothing and applies no SQL_ATTR_MAX_LENGTH).
// The length pointer, when given, receives the length of the data available;
// nothing is written to a null target, and never more than the buffer length.
// Character and binary data are delivered in pieces: the Value's piece offset
// keeps the position between calls.
#ifndef TW_SQLENGINE_ODBC_VALUE_CONVERSION_H
#define TW_SQLENGINE_ODBC_VALUE_CONVERSION_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "support/tw_value.h"
#include "tw/engine_handles.h"

extern "C" {

// The value as NUL-terminated text: integers "%d", doubles in the shortest
// form that reads back to the same double, binary data as upper-case hex,
// dates "YYYY-MM-DD", times "HH:MM:SS", timestamps "YYYY-MM-DD HH:MM:SS"
// (no fraction), numerics and bigints in decimal, intervals as their bare
// field text, long data piece by piece from its long buffer (long binary in
// hex), and "UNSUPPORTED STRING CONVERSION" for any other type. The length
// output gets the length of the text still to come; a text that does not fit
// is cut to buffer length - 1 characters and a NUL with "01004" (answer 1).
// A character or binary value already delivered whole answers 100. A piece
// that copies nothing (null target, buffer length 0) consumes nothing.
// Answers -1 only when long data cannot be read (no record posted).
int extract_string(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value);

// Bytes of the internal (result-set and sort record) form of a value of the
// SQL type with the declared length: character and binary length + 1,
// numeric 19, integer kinds and bit 4, bigint and floating kinds 8, dates and
// times 6, timestamps 16, intervals 28; long types and unknown types 0.
int32_t get_length(int32_t sql_type, int32_t declared_length);
// get_length of the record's concise type with its octet length.
int32_t get_length_from_field(const engine_descriptor_record* record);

}  // extern "C"

#endif
