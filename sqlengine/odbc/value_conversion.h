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
// keeps the position between calls. The calls have C++ linkage (the names
// stay apart from the C names of other layers, such as the compiler's
// extract_interval).
#ifndef TW_SQLENGINE_ODBC_VALUE_CONVERSION_H
#define TW_SQLENGINE_ODBC_VALUE_CONVERSION_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "support/tw_value.h"
#include "tw/engine_handles.h"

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

// The same text as UTF-16 (SQL_C_WCHAR), each byte one character: the
// buffer and the length output count bytes, two per character.
int extract_wstring(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                    Value* value);

// The converters to binary data and to the numeric C types. The numeric
// ones write exactly their C type's width (the buffer length is not read)
// and give that width as the length:
//   extract_slong, extract_ulong (4 bytes), extract_sshort, extract_ushort
//   (2), extract_stiny, extract_utiny (1), extract_sbig (8), extract_ubit (1,
//   0 or 1), extract_float (4), extract_double (8), extract_numeric
//   (SQL_NUMERIC_STRUCT at the given precision and scale; a numeric value
//   keeps its own).
// A number outside the C type's range is "22003", a character value that is
// not one decimal number (blanks around it allowed) "22018", a value type
// without a conversion "07006" (all answer -1 and write nothing); a dropped
// fraction is "01S07" (answer 1, the value delivered). An integer reaches
// the 4-byte targets as its 32-bit word, unchecked.
int extract_slong(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  Value* value);
int extract_ulong(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  Value* value);
int extract_sshort(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value);
int extract_ushort(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value);
int extract_stiny(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  Value* value);
int extract_utiny(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  Value* value);
int extract_sbig(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 Value* value);
int extract_ubit(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 Value* value);
int extract_float(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  Value* value);
int extract_double(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value);
int extract_numeric(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                    Value* value, int32_t precision, int32_t scale);

// The value's stored bytes (SQL_C_BINARY): an integer's 4 bytes, a double's
// or bigint's 8, the date, time, timestamp, numeric or interval structure,
// the characters of a text (no NUL) or the bytes of binary data from the
// piece offset on, long data piece by piece. The length output gets the bytes
// still to come; what exceeds the buffer length is cut with "01004" (answer
// 1) and delivered by the next call, which answers 100 once all is
// delivered. Other value types are "07006".
int extract_binary(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value);

// The converters to the date, time and timestamp structures (6 and 16
// bytes, the buffer length not read): a date, time or timestamp value is
// narrowed or widened (a time takes today's local date; a timestamp's time
// part dropped for a date, or its fraction for a time, is "01S07"); text is
// read by the executor's date, time and timestamp readers ("22007" when it
// is none, "22018" beyond 255 characters; a timestamp text may be a date).
// Other value types are "07006".
int extract_date(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 Value* value);
int extract_time(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 Value* value);
int extract_timestamp(engine_statement* stmt, void* target, SQLLEN buffer_length,
                      SQLLEN* length, Value* value);
// The converter to the interval structure of the C type (101 to 113; 28
// bytes, the buffer length not read): an integer or bigint gives a
// single-field interval ("22015" for a multi-field kind or a number beyond
// 32 bits); text is read by the executor's interval reader as an interval of
// the C type's kind ("22015" when it is none, "HY000" when its fields do not
// fit the kind); an interval converts within its family by whole units
// ("07006" across families, "01004" as a refusal when whole units would be
// dropped, "01S07" for a dropped fraction of a second). Other value types
// "07006".
int extract_interval(engine_statement* stmt, int32_t c_type, void* target,
                     SQLLEN buffer_length, SQLLEN* length, Value* value);
// Clears the structure and fills the single-field interval of the C type
// (101 to 106) with the integer's sign and magnitude; -1 for another C type
// (the structure then holds only the sign).
int integer_to_interval(int32_t n, SQL_INTERVAL_STRUCT* out, int32_t c_type);

// Delivers result column `column` (0 the bookmark) of the statement's
// current row in the C type (SQL_C_DEFAULT: the column's own type) into the
// target. A column beyond the IRD is "07009". A pending column value is
// evaluated first (no value: -1, nothing posted). reset != 0 restarts
// piecewise delivery at the value's start. A NULL value stores SQL_NULL_DATA
// in *indicator and answers 0, whatever the C type, or is "22002" without an
// indicator. Otherwise the converter of the C type runs and its answer is
// returned ("07006" for a C type that is not served); only the length output
// is written, never the indicator. indicator and length may be the same.
int extract_data(engine_statement* stmt, int32_t column, int32_t c_type, int32_t type_detail,
                 void* target, SQLLEN buffer_length, SQLLEN* indicator, SQLLEN* length,
                 int32_t reset);

// The C type that SQL_C_DEFAULT stands for with a column of the SQL type:
// SQL_C_CHAR for NUMERIC, DECIMAL and BIGINT, else the SQL type code itself.
int32_t default_c_type(int32_t sql_type);

// Bytes of the internal (result-set and sort record) form of a value of the
// SQL type with the declared length: character and binary length + 1,
// numeric 19, integer kinds and bit 4, bigint and floating kinds 8, dates and
// times 6, timestamps 16, intervals 28; long types and unknown types 0.
int32_t get_length(int32_t sql_type, int32_t declared_length);
// get_length of the record's concise type with its octet length.
int32_t get_length_from_field(const engine_descriptor_record* record);

#endif
