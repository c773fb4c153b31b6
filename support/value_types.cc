// The mappings from ODBC SQL and C types to value types and buffer sizes, and
// the magnitude of an interval in its lowest field.
#include <cstring>

#include "support/tw_value.h"

extern "C" {

// Several SQL types fold into one value type: the small integers and SQL_BIT become integers, and
// SQL_REAL becomes a double. Dates, times and timestamps are accepted under both their ODBC 2 and
// ODBC 3 codes. An unlisted type gives TW_VALUE_NO_TYPE.
int32_t sql_to_value_type(int32_t sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      return TW_VALUE_CHAR;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return TW_VALUE_NUMERIC;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
      return TW_VALUE_INTEGER;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return TW_VALUE_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return TW_VALUE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return TW_VALUE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return TW_VALUE_TIMESTAMP;
    case SQL_BIGINT:
      return TW_VALUE_BIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
      return TW_VALUE_BINARY;
    case SQL_LONGVARCHAR:
      return TW_VALUE_LONG_CHAR;
    case SQL_LONGVARBINARY:
      return TW_VALUE_LONG_BINARY;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return TW_VALUE_YEAR_MONTH_INTERVAL;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return TW_VALUE_DAY_TIME_INTERVAL;
    default:
      return TW_VALUE_NO_TYPE;
  }
}

// Returns the bytes a buffer of c_type needs. Only character, binary and default types use the
// caller's length; the others have a fixed size and ignore it. SQL codes are accepted beside the C
// codes, and the constants that share a number, such as SQL_C_CHAR and SQL_CHAR, need one label
// only.
SQLLEN get_buffer_length(SQLLEN length, int32_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_VARCHAR:
    case SQL_C_DEFAULT:
    case SQL_C_BINARY:
    case SQL_VARBINARY:
      return length;
    case SQL_C_NUMERIC:
    case SQL_DECIMAL:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_BIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      // The date and time structures are each three 16-bit fields.
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    default:
      // The C interval codes form one unbroken range from YEAR to MINUTE_TO_SECOND, so two
      // comparisons cover them all.
      if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return sizeof(SQL_INTERVAL_STRUCT);
      }
      // 0 tells the caller that the type is unknown.
      return 0;
  }
}

// The sign is not read, so minus three days gives 3 and the caller must apply interval_sign
// itself. A null value or an unknown kind gives 0.
int64_t get_long_from_interval(const Value* value, uint32_t* fraction) {
  // Cleared first, so that every return without a seconds field leaves 0 in it.
  if (fraction != nullptr) *fraction = 0;
  if (value == nullptr) return 0;
  const SQL_INTERVAL_STRUCT& iv = value->payload.interval;
  // Read as a plain int: the word may hold a number outside the enumeration.
  int32_t kind = 0;
  static_assert(sizeof kind == sizeof iv.interval_type);
  std::memcpy(&kind, &iv.interval_type, sizeof kind);
  // The fields are widened to 64 bits before any multiplication: 50000 days are 4320000000
  // seconds, more than 32 bits hold. As the two structures share storage, only the fields that
  // match kind are meaningful.
  const int64_t years = iv.intval.year_month.year;
  const int64_t months = iv.intval.year_month.month;
  const int64_t days = iv.intval.day_second.day;
  const int64_t hours = iv.intval.day_second.hour;
  const int64_t minutes = iv.intval.day_second.minute;
  const int64_t seconds = iv.intval.day_second.second;
  // Used by the kinds that end in seconds. The fraction is handed over as stored, apart from the
  // total.
  const auto with_fraction = [&](int64_t total) {
    if (fraction != nullptr) *fraction = iv.intval.day_second.fraction;
    return total;
  };
  switch (kind) {
    case SQL_IS_YEAR: return years;
    case SQL_IS_MONTH: return months;
    case SQL_IS_DAY: return days;
    case SQL_IS_HOUR: return hours;
    case SQL_IS_MINUTE: return minutes;
    case SQL_IS_SECOND: return with_fraction(seconds);
    case SQL_IS_YEAR_TO_MONTH: return years * 12 + months;
    case SQL_IS_DAY_TO_HOUR: return days * 24 + hours;
    case SQL_IS_DAY_TO_MINUTE: return days * 1440 + hours * 60 + minutes;
    case SQL_IS_DAY_TO_SECOND:
      // One day 2:03:04 gives 86400 + 7200 + 180 + 4 = 93784.
      return with_fraction(days * 86400 + hours * 3600 + minutes * 60 + seconds);
    case SQL_IS_HOUR_TO_MINUTE: return hours * 60 + minutes;
    case SQL_IS_HOUR_TO_SECOND: return with_fraction(hours * 3600 + minutes * 60 + seconds);
    case SQL_IS_MINUTE_TO_SECOND: return with_fraction(minutes * 60 + seconds);
    default: return 0;
  }
}

}  // extern "C"
