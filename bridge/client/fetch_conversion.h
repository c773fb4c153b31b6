// Conversion of fetched values to the application's C types: the value
// record that one element of a block-fetch buffer fills, and the converters
// that SQLGetData runs over it in block-fetch mode.
//
// A converter takes (statement, target, buffer length, length address,
// value record) and answers SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA
// or SQL_ERROR. Its diagnostics go to the statement's list as the client's
// (class origin "ISO 9075", the connection's DSN as server name); before
// SQL_ERROR the list's return code becomes SQL_ERROR, and a truncated text or
// binary value sets it to SQL_SUCCESS_WITH_INFO. A refusal writes neither the
// target nor the length; a warning has written the result. A NULL target or
// length address is not written. Only the text and binary converters read
// the buffer length; the others write their C type's width.
#ifndef TW_BRIDGE_CLIENT_FETCH_CONVERSION_H
#define TW_BRIDGE_CLIENT_FETCH_CONVERSION_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "bridge/common/vab_stmt.h"
#include "support/tw_value.h"

// The value class of a buffer C type; TW_VALUE_NO_TYPE for a C type that no
// block-fetch buffer holds (SQL_C_GUID among them).
int32_t map_ctype2valuetype(int32_t c_type);

// Fills the record from one element of a block-fetch buffer and returns it:
// the class of the C type, the column size as length, the row's
// length/indicator as data length, both precision and scale pairs, the null
// indicator (negative: NULL) and the payload (character and binary data by
// address into the buffer, never copied; the others copied, narrow integers
// widened by their C type's sign). The read offset starts at 0. The record
// belongs to the caller (the statement whose value it holds), so that two
// statements never share one. A C type without a class gives a record of
// class TW_VALUE_NO_TYPE, which every converter but the text one refuses
// with "07006" (text gives "UNSUPPORTED STRING CONVERSION").
Value* set_value(Value* record, int32_t c_type, SQLLEN length, SQLLEN data_length,
                 int32_t precision, int32_t scale, int32_t precision2, int32_t scale2,
                 SQLLEN null_indicator, const void* data);

// Delivers the record as the target C type. A column above the count of the
// statement's application row descriptor is "07009"; the column's record
// there gives SQL_C_DEFAULT its type (NUMERIC, DECIMAL and BIGINT delivered
// as SQL_C_CHAR) and SQL_C_NUMERIC its precision and scale. A restart starts
// piecewise delivery again. A NULL value stores its indicator and answers
// SQL_SUCCESS ("22002" without an indicator address), writing no target.
// A target code without a converter is "07006".
SQLRETURN extract_data(vab_stmt* stmt, int32_t column, int32_t c_type, int32_t subcode,
                       void* target, SQLLEN buffer_length, SQLLEN* indicator, SQLLEN* length,
                       int32_t restart, Value* record);

// Text: integers "%d", doubles in the shortest text that reads back to the
// same double, dates, times, timestamps (the fraction to the record's scale,
// at most nine digits), numerics and bigints in decimal, intervals as their
// bare field text, binary data as upper-case hex. Character and binary data
// are delivered in pieces from the record's read offset (a cut hex piece
// holds whole bytes only); a value already delivered whole answers
// SQL_NO_DATA. A text that does not fit is cut to buffer length - 1
// characters and a NUL with "01004"; the length gets the length of the text
// still to come.
SQLRETURN extract_string(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value);
// The value's bytes, always from its start: integer and bit 4, double and
// bigint 8, the structures whole, a text's characters (never past its NUL
// nor its column size), binary data's data length. More than the buffer
// length is cut with "01004".
SQLRETURN extract_binary(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value);

// The numeric targets. A value outside the target's range is "22003"; a text
// that is not one decimal number (blanks around it, an exponent allowed) is
// "22018"; a dropped fraction of a double, of a text or of an interval's
// seconds is "01S07" with the value delivered (a numeric's fraction is cut
// silently); binary, date and time sources (and intervals for the floating
// and bit targets) are "07006".
SQLRETURN extract_slong(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                        Value* value);
SQLRETURN extract_ulong(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                        Value* value);
SQLRETURN extract_sshort(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value);
SQLRETURN extract_ushort(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value);
SQLRETURN extract_stiny(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                        Value* value);
SQLRETURN extract_utiny(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                        Value* value);
// Signed 64 bits for SQL_C_SBIGINT and SQL_C_UBIGINT alike; a value beyond
// 64 bits is "22003", never wrapped.
SQLRETURN extract_sbig(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                       Value* value);
SQLRETURN extract_double(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value);
// A double beyond the float range is "22003"; one that rounds to another
// value "01S07".
SQLRETURN extract_float(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                        Value* value);
// 0 or 1; a double in between (or between 1 and 2) is cut with "01S07".
SQLRETURN extract_ubit(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                       Value* value);
// SQL_NUMERIC_STRUCT at the given precision and scale (a numeric source
// keeps its own); decimal text is read exactly at that scale.
SQLRETURN extract_numeric(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                          Value* value, int32_t precision, int32_t scale);

// The date, time and timestamp structures. Text is read as year-month-day,
// hour:minute:second and both with one blank between and an optional
// fraction ("22008" when it does not fit or a field is out of range); a date
// from a timestamp with a time, a time from one with a fraction, is "01S07";
// a timestamp from a time takes today's date of this machine.
SQLRETURN extract_date(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                       Value* value);
SQLRETURN extract_time(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                       Value* value);
SQLRETURN extract_timestamp(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                            Value* value);
// The interval structure of the C type (101 to 113). An integer, bigint or
// integer text gives a single-field interval ("22015" for a multi-field type
// or a number beyond 32 bits); text is read by the C type's field pattern
// ("22015" when it does not fit); an interval is regrouped within its family
// ("07006" across families, "01004" as a refusal when a part other than 0
// would be dropped, "01S07" for a dropped fraction of a second).
SQLRETURN extract_interval(vab_stmt* stmt, int32_t c_type, void* target, SQLLEN buffer_length,
                           SQLLEN* length, Value* value);
// Clears the structure and fills the one field of the single-field interval
// C type (101 to 106) with the value's magnitude and sign; 0, or -1 for any
// other C type.
int integer_to_interval(int32_t value, SQL_INTERVAL_STRUCT* interval, int32_t c_type);

#endif
