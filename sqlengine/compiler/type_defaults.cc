// The default description of every SQL type code the engine knows and the
// lookup that hands them out by type code.
#include <sql.h>
#include <sqlext.h>

#include "tw/extended_type.h"

// One default row: fixed-precision-scale 0, nullable 1, auto-unique 0 and
// updatable 2 hold for every type.
#define TW_DEFAULT_TYPE(type, sub, lead, display, prefix, suffix, constant, name, radix, length, \
                        prec, scale, verbose, search, case_sensitive, unsigned_attribute,       \
                        column_size, sql_prec, params, min_scale, max_scale)                   \
  {type,   sub,   lead,     display,        0,                  prefix,      suffix,   constant, \
   name,   1,     radix,    length,         prec,               scale,       0,        verbose,  \
   search, case_sensitive, unsigned_attribute, 2, column_size, sql_prec, params, min_scale, max_scale}

extern "C" {

// The arguments fill extended_type_info by position, so two adjacent numbers that change places
// still compile and give a wrong description. Here 11 is the display size and 4 the length in
// bytes: the longest value, -2147483648, prints as ten digits and a sign, while column_size counts
// just the ten digits. In C++ a const object is local to its file, even within extern "C", unless
// an earlier declaration makes it extern.
const extended_type_info data_default_type_integer = TW_DEFAULT_TYPE(
    SQL_INTEGER, 0, 0, 11, "", "", "SQL_INTEGER", "INTEGER", 10, 4, 10, 0, SQL_INTEGER, 3, 0, 0,
    10, 10, "", 0, 0);
const extended_type_info data_default_type_smallint = TW_DEFAULT_TYPE(
    SQL_SMALLINT, 0, 0, 6, "", "", "SQL_SMALLINT", "SMALLINT", 10, 2, 6, 0, SQL_SMALLINT, 3, 0, 0,
    5, 5, "", 0, 0);
const extended_type_info data_default_type_tinyint = TW_DEFAULT_TYPE(
    SQL_TINYINT, 0, 0, 4, "", "", "SQL_TINYINT", "TINYINT", 10, 1, 4, 0, SQL_TINYINT, 3, 0, 0, 3,
    3, "", 0, 0);
// The length of 20 is the size of the character form, not of an 8-byte integer:
// -9223372036854775808 takes 19 digits and a sign. Code that sizes a binary buffer from this field
// gets more than the 8 bytes of the integer itself.
const extended_type_info data_default_type_bigint = TW_DEFAULT_TYPE(
    SQL_BIGINT, 0, 0, 20, "", "", "SQL_BIGINT", "BIGINT", 10, 20, 20, 0, SQL_BIGINT, 3, 0, 0, 19,
    19, "", 0, 0);
// The radix is 2, so sql_prec counts bits (53 in the mantissa), while prec and column_size stay in
// decimal digits (15). The two kinds of precision must not be mixed when one is compared with the
// other.
const extended_type_info data_default_type_double = TW_DEFAULT_TYPE(
    SQL_DOUBLE, 0, 0, 22, "", "", "SQL_DOUBLE", "DOUBLE PRECISION", 2, 8, 15, 0, SQL_DOUBLE, 3, 0,
    0, 15, 53, "", 0, 0);
// FLOAT has the same sizes as DOUBLE PRECISION, 8 bytes and 53 bits; the shorter 4-byte form is
// REAL.
const extended_type_info data_default_type_float = TW_DEFAULT_TYPE(
    SQL_FLOAT, 0, 0, 22, "", "", "SQL_FLOAT", "FLOAT", 2, 8, 15, 0, SQL_FLOAT, 3, 0, 0, 15, 53, "",
    0, 0);
// Single precision: 24 mantissa bits, which hold about 7 decimal digits, in 4 bytes.
const extended_type_info data_default_type_real = TW_DEFAULT_TYPE(
    SQL_REAL, 0, 0, 13, "", "", "SQL_REAL", "REAL", 2, 4, 7, 0, SQL_REAL, 3, 0, 0, 7, 24, "", 0, 0);
// 254 is the default for a column whose real length is not known here; "length" names the one
// parameter a declaration takes, as in CHARACTER(20). The radix is 0 because the type is not
// numeric.
const extended_type_info data_default_type_char = TW_DEFAULT_TYPE(
    SQL_CHAR, 0, 0, 254, "'", "'", "SQL_CHAR", "CHARACTER", 0, 254, 0, 0, SQL_CHAR, 3, 1, -1, 254,
    254, "length", 0, 0);
const extended_type_info data_default_type_varchar = TW_DEFAULT_TYPE(
    SQL_VARCHAR, 0, 0, 254, "'", "'", "SQL_VARCHAR", "CHARACTER VARYING", 0, 254, 0, 0,
    SQL_VARCHAR, 3, 1, -1, 254, 254, "length", 0, 0);
// The sizes are -4, a marker and not a count, so code that allocates or adds from length, display
// or column_size has to test for a negative value first. The parameter list is empty, since no
// length is declared for this type.
const extended_type_info data_default_type_longvarchar = TW_DEFAULT_TYPE(
    SQL_LONGVARCHAR, 0, 0, -4, "'", "'", "SQL_LONGVARCHAR", "LONG VARCHAR", 0, -4, 0, 0,
    SQL_LONGVARCHAR, 1, 1, -1, -4, -4, "", 0, 0);
const extended_type_info data_default_type_longvarbinary = TW_DEFAULT_TYPE(
    SQL_LONGVARBINARY, 0, 0, -4, "'", "'", "SQL_LONGVARBINARY", "LONG VARBINARY", 0, -4, 0, 0,
    SQL_LONGVARBINARY, 0, 0, -1, -4, -4, "", 0, 0);
// The scale may be negative here (-127 to 127), unlike DECIMAL below with 0 to 6, so a check that
// takes 0 as the lowest scale for both would refuse scales this row allows.
const extended_type_info data_default_type_numeric = TW_DEFAULT_TYPE(
    SQL_NUMERIC, 0, 0, 22, "", "", "SQL_NUMERIC", "NUMERIC", 10, 19, 16, 0, SQL_NUMERIC, 3, 0, 0,
    22, 22, "precision,scale", -127, 127);
const extended_type_info data_default_type_decimal = TW_DEFAULT_TYPE(
    SQL_DECIMAL, 0, 0, 22, "", "", "SQL_DECIMAL", "DECIMAL", 10, 8, 15, 0, SQL_DECIMAL, 3, 0, 0,
    22, 22, "precision,scale", 0, 6);
// The one row whose unsigned_attribute is 1; the signed numeric types have 0.
const extended_type_info data_default_type_bit = TW_DEFAULT_TYPE(
    SQL_BIT, 0, 0, 1, "B'", "'", "SQL_BIT", "BIT", 10, 1, 1, 0, SQL_BIT, 3, 0, 1, 1, 1, "", 0, 0);
const extended_type_info data_default_type_binary = TW_DEFAULT_TYPE(
    SQL_BINARY, 0, 0, 254, "0x", "", "SQL_BINARY", "BINARY", 0, 254, 0, 0, SQL_BINARY, 0, 0, 254,
    254, 254, "length", 0, 0);
// A literal starts with 0x and has no suffix, so it ends with its last hexadecimal digit.
const extended_type_info data_default_type_varbinary = TW_DEFAULT_TYPE(
    SQL_VARBINARY, 0, 0, 254, "0x", "", "SQL_VARBINARY", "VARBINARY", 0, 254, 0, 0, SQL_VARBINARY,
    0, 0, -1, 254, 254, "length", 0, 0);
// Date and time types carry two codes: type is the concise one (SQL_TYPE_DATE) and verbose the
// family (SQL_DATETIME), with sub telling the members apart. The display size of 10 fits
// 2024-01-31.
const extended_type_info data_default_type_date = TW_DEFAULT_TYPE(
    SQL_TYPE_DATE, 1, 0, 10, "{d'", "}", "SQL_DATE", "DATE", 0, 6, 0, 0, SQL_DATETIME, 3, 0, -1,
    10, 10, "", 0, 0);
const extended_type_info data_default_type_time = TW_DEFAULT_TYPE(
    SQL_TYPE_TIME, 2, 0, 8, "{t'", "}", "SQL_TIME", "TIME", 0, 6, 0, 0, SQL_DATETIME, 3, 0, -1, 8,
    8, "", 0, 0);
// The display size of 19 fits 2024-01-31 12:30:45, with no room for fractional seconds, in line
// with the scale of 0.
const extended_type_info data_default_type_timestamp = TW_DEFAULT_TYPE(
    SQL_TYPE_TIMESTAMP, 3, 0, 19, "{ts'", "}", "SQL_TYPE_TIMESTAMP", "TIMESTAMP", 0, 16, 0, 0,
    SQL_DATETIME, 3, 0, -1, 19, 19, "", 0, 0);
// The ODBC 2 codes SQL_DATE, SQL_TIME and SQL_TIMESTAMP differ in value from the SQL_TYPE_ codes,
// so they have rows of their own and a caller gets back the code it asked for. Sizes and sub are
// the same as in the matching row above, and a change to one normally belongs in both.
const extended_type_info data_default_type_2_date = TW_DEFAULT_TYPE(
    SQL_DATE, 1, 0, 10, "{d'", "}", "SQL_DATE", "DATE", 0, 6, 0, 0, SQL_DATETIME, 3, 0, -1, 10, 10,
    "", 0, 0);
const extended_type_info data_default_type_2_time = TW_DEFAULT_TYPE(
    SQL_TIME, 2, 0, 8, "{t'", "}", "SQL_TYPE_TIME", "TIME", 0, 6, 0, 0, SQL_DATETIME, 3, 0, -1, 8,
    8, "", 0, 0);
const extended_type_info data_default_type_2_timestamp = TW_DEFAULT_TYPE(
    SQL_TIMESTAMP, 3, 0, 19, "{ts'", "}", "SQL_TIMESTAMP", "TIMESTAMP", 0, 16, 0, 0, SQL_DATETIME,
    3, 0, -1, 19, 19, "", 0, 0);

// The intervals differ in code, display size and names, and in whether they
// end in seconds (scale 6, "precision,scale", scale range 0 to 9).
#define TW_DEFAULT_INTERVAL(code, sub, display, suffix, constant, name)                \
  TW_DEFAULT_TYPE(code, sub, 2, display, "{INTERVAL", suffix, constant, name, 0, 28, 0, 0, \
                  SQL_INTERVAL, 3, 0, 0, display, display, "precision", 0, 0)
// The display argument must already include the fraction, as nothing is added to it here; it also
// becomes column_size and sql_prec. For a plain SECOND that is 9: two leading digits, a point and
// six fraction digits, matching the scale of 6.
#define TW_DEFAULT_INTERVAL_SECONDS(code, sub, display, suffix, constant, name)        \
  TW_DEFAULT_TYPE(code, sub, 2, display, "{INTERVAL", suffix, constant, name, 0, 28, 0, 6, \
                  SQL_INTERVAL, 3, 0, 0, display, display, "precision,scale", 0, 9)

// sub numbers the intervals from 1 to 13 and has meaning only together with verbose: 2 is MONTH
// under SQL_INTERVAL but TIME under SQL_DATETIME.
const extended_type_info data_default_type_interval_year = TW_DEFAULT_INTERVAL(
    SQL_INTERVAL_YEAR, 1, 2, "YEAR}", "SQL_INTERVAL_YEAR", "INTERVAL YEAR");
const extended_type_info data_default_type_interval_month = TW_DEFAULT_INTERVAL(
    SQL_INTERVAL_MONTH, 2, 2, "MONTH}", "SQL_INTERVAL_MONTH", "INTERVAL MONTH");
const extended_type_info data_default_type_interval_day = TW_DEFAULT_INTERVAL(
    SQL_INTERVAL_DAY, 3, 2, "DAY}", "SQL_INTERVAL_DAY", "INTERVAL DAY");
const extended_type_info data_default_type_interval_hour = TW_DEFAULT_INTERVAL(
    SQL_INTERVAL_HOUR, 4, 2, "HOUR}", "SQL_INTERVAL_HOUR", "INTERVAL HOUR");
const extended_type_info data_default_type_interval_minute = TW_DEFAULT_INTERVAL(
    SQL_INTERVAL_MINUTE, 5, 2, "MINUTE}", "SQL_INTERVAL_MINUTE", "INTERVAL MINUTE");
const extended_type_info data_default_type_interval_second = TW_DEFAULT_INTERVAL_SECONDS(
    SQL_INTERVAL_SECOND, 6, 9, "SECOND}", "SQL_INTERVAL_SECOND", "INTERVAL SECOND");
// Two digits, a separator and two digits make the display size of 5, as in 12-11.
const extended_type_info data_default_type_interval_year_to_month =
    TW_DEFAULT_INTERVAL(SQL_INTERVAL_YEAR_TO_MONTH, 7, 5, "YEAR TO MONTH}",
                        "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL YEAR TO MONTH");
const extended_type_info data_default_type_interval_day_to_hour =
    TW_DEFAULT_INTERVAL(SQL_INTERVAL_DAY_TO_HOUR, 8, 5, "DAY TO HOUR}", "SQL_INTERVAL_DAY_TO_HOUR",
                        "INTERVAL DAY TO HOUR");
const extended_type_info data_default_type_interval_day_to_minute =
    TW_DEFAULT_INTERVAL(SQL_INTERVAL_DAY_TO_MINUTE, 9, 8, "DAY TO MINUTE}",
                        "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL DAY TO MINUTE");
// The display size of 18 is 11 characters for 10 23:59:59 with its separators, then a point and
// six fraction digits.
const extended_type_info data_default_type_interval_day_to_second =
    TW_DEFAULT_INTERVAL_SECONDS(SQL_INTERVAL_DAY_TO_SECOND, 10, 18, "DAY TO SECOND}",
                        "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL DAY TO SECOND");
const extended_type_info data_default_type_interval_hour_to_minute =
    TW_DEFAULT_INTERVAL(SQL_INTERVAL_HOUR_TO_MINUTE, 11, 5, "HOUR TO MINUTE}",
                        "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL HOUR TO MINUTE");
const extended_type_info data_default_type_interval_hour_to_second =
    TW_DEFAULT_INTERVAL_SECONDS(SQL_INTERVAL_HOUR_TO_SECOND, 12, 16, "HOUR TO SECOND}",
                        "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL HOUR TO SECOND");
const extended_type_info data_default_type_interval_minute_to_second =
    TW_DEFAULT_INTERVAL_SECONDS(SQL_INTERVAL_MINUTE_TO_SECOND, 13, 12, "MINUTE TO SECOND}",
                        "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL MINUTE TO SECOND");

}  // extern "C"

namespace {

// Returns a pointer to a constant row that lives as long as the program, so it is not freed or
// written through. A new type needs both a row above and a case here; without the case its code is
// reported as unknown. The codes must be concise ones: SQL_DATETIME has the same value as
// SQL_DATE, and SQL_INTERVAL the same as SQL_TIME, so a family code finds the ODBC 2 date or time
// row instead of failing.
const extended_type_info* default_for(int32_t sql_type) {
  switch (sql_type) {
    case SQL_INTEGER: return &data_default_type_integer;
    case SQL_SMALLINT: return &data_default_type_smallint;
    case SQL_TINYINT: return &data_default_type_tinyint;
    case SQL_BIGINT: return &data_default_type_bigint;
    case SQL_DOUBLE: return &data_default_type_double;
    case SQL_FLOAT: return &data_default_type_float;
    case SQL_REAL: return &data_default_type_real;
    case SQL_CHAR: return &data_default_type_char;
    case SQL_VARCHAR: return &data_default_type_varchar;
    case SQL_LONGVARCHAR: return &data_default_type_longvarchar;
    case SQL_LONGVARBINARY: return &data_default_type_longvarbinary;
    case SQL_NUMERIC: return &data_default_type_numeric;
    case SQL_DECIMAL: return &data_default_type_decimal;
    case SQL_BIT: return &data_default_type_bit;
    case SQL_BINARY: return &data_default_type_binary;
    case SQL_VARBINARY: return &data_default_type_varbinary;
    case SQL_TYPE_DATE: return &data_default_type_date;
    case SQL_TYPE_TIME: return &data_default_type_time;
    case SQL_TYPE_TIMESTAMP: return &data_default_type_timestamp;
    case SQL_DATE: return &data_default_type_2_date;
    case SQL_TIME: return &data_default_type_2_time;
    case SQL_TIMESTAMP: return &data_default_type_2_timestamp;
    case SQL_INTERVAL_YEAR: return &data_default_type_interval_year;
    case SQL_INTERVAL_MONTH: return &data_default_type_interval_month;
    case SQL_INTERVAL_DAY: return &data_default_type_interval_day;
    case SQL_INTERVAL_HOUR: return &data_default_type_interval_hour;
    case SQL_INTERVAL_MINUTE: return &data_default_type_interval_minute;
    case SQL_INTERVAL_SECOND: return &data_default_type_interval_second;
    case SQL_INTERVAL_YEAR_TO_MONTH: return &data_default_type_interval_year_to_month;
    case SQL_INTERVAL_DAY_TO_HOUR: return &data_default_type_interval_day_to_hour;
    case SQL_INTERVAL_DAY_TO_MINUTE: return &data_default_type_interval_day_to_minute;
    case SQL_INTERVAL_DAY_TO_SECOND: return &data_default_type_interval_day_to_second;
    case SQL_INTERVAL_HOUR_TO_MINUTE: return &data_default_type_interval_hour_to_minute;
    case SQL_INTERVAL_HOUR_TO_SECOND: return &data_default_type_interval_hour_to_second;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return &data_default_type_interval_minute_to_second;
    default: return nullptr;
  }
}

}  // namespace

// Copies the default row into the caller's record, which the caller may then adjust to a real
// column's length or scale without changing the shared default.
extern "C" int32_t get_extended_type_info(extended_type_info* info, int32_t sql_type) {
  const extended_type_info* source = default_for(sql_type);
  // An unknown type code and a null record give the same -1, and the record is left as it was, so
  // its contents may be read only after a result of 0.
  if (source == nullptr || info == nullptr) return -1;
  *info = *source;
  return 0;
}
