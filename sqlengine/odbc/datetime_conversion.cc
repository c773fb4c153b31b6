// The converters of engine Values to the ODBC date, time, timestamp and
// interval structures, and the filling of a single-field interval from an
// integer. Intervals convert between kinds of one family by whole units.
#include <cstring>

#include <string>

#include "sqlengine/executor/param_values.h"
#include "sqlengine/odbc/value_conversion.h"
#include "sqlengine/odbc/value_conversion_internal.h"
#include "support/tw_date.h"
#include "support/tw_interval.h"

namespace {

using namespace tw::odbc::conversion;

// A null target is not an error: the length is still reported and the result passed through
// unchanged. Copying with memcpy puts no alignment demand on the application's buffer. The size is
// fixed by the structure, which is why the extract functions ignore their buffer length argument.
template <class Structure>
int write_structure(void* target, SQLLEN* length, const Structure& s, int result) {
  if (target != nullptr) std::memcpy(target, &s, sizeof s);
  if (length != nullptr) *length = sizeof s;
  return result;
}

// This is for conversions that lose a part but still deliver a value. The callers go on to write
// the structure and return this result with it.
int warned(engine_statement* stmt) {
  warn_fraction(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// An interval conversion that would drop whole units: "01004" as a refusal.
int refuse_dropped_units(engine_statement* stmt) {
  tw::odbc::post(errors_of(stmt), "01004", "String data, right truncated");
  SetReturnCode(errors_of(stmt), SQL_ERROR);
  return SQL_ERROR;
}

// The field overflow refusal is used when a value does not fit one unsigned 32-bit field, and also
// when an integer is asked to become an interval of several fields.
int refuse_interval_field(engine_statement* stmt) {
  return refuse(stmt, "22015", "Interval field overflow");
}

// The text of a character value as a NUL-terminated string, for the
// executor's date, time, timestamp and interval readers, which check it.
std::string text_string(const Value& v) { return std::string(text_of(v)); }

bool is_year_month_kind(int kind) {
  return kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
}

// Fills only the sign and the year and month fields of out. The caller must hand in a zeroed
// structure, since the sign is written only for negative values, and must set interval_type
// itself. A day-time kind is refused because months have no fixed number of days.
int year_month_interval(engine_statement* stmt, int kind, const SQL_INTERVAL_STRUCT& source,
                        SQL_INTERVAL_STRUCT& out) {
  if (!is_year_month_kind(kind)) return refuse_type(stmt);
  int64_t months = get_base_value(&source, nullptr);
  // The sign is kept apart, so the fields hold magnitudes: -30 months becomes a set sign with 2
  // years and 6 months.
  if (months < 0) {
    out.interval_sign = SQL_TRUE;
    months = -months;
  }
  int64_t year = 0, month = 0;
  switch (kind) {
    case SQL_IS_YEAR:
      // Thirty months do not fit a YEAR interval, as 30 % 12 leaves 6, and are refused; 24 months
      // give 2 years.
      if (months % 12 != 0) return refuse_dropped_units(stmt);
      year = months / 12;
      break;
    case SQL_IS_MONTH:
      month = months;
      break;
    default:
      year = months / 12;
      month = months % 12;
      break;
  }
  if (year > UINT32_MAX || month > UINT32_MAX) return refuse_interval_field(stmt);
  out.intval.year_month.year = static_cast<SQLUINTEGER>(year);
  out.intval.year_month.month = static_cast<SQLUINTEGER>(month);
  return SQL_SUCCESS;
}

// Works like year_month_interval, with the same demands on out, but from whole seconds plus a
// separate fraction. Each kind divides the total into its own fields; the leading field takes
// everything above it, so 90000 seconds is 25 hours as HOUR but 1 day and 1 hour as DAY TO HOUR.
int day_time_interval(engine_statement* stmt, int kind, const SQL_INTERVAL_STRUCT& source,
                      SQL_INTERVAL_STRUCT& out) {
  if (is_year_month_kind(kind)) return refuse_type(stmt);
  int64_t fraction = 0;
  int64_t s = get_base_value(&source, &fraction);
  // The second test catches values between -1 and 0 seconds, whose whole part is 0 and whose sign
  // shows only in the fraction.
  if (s < 0 || (s == 0 && fraction < 0)) {
    out.interval_sign = SQL_TRUE;
    s = -s;
    fraction = -fraction;
  }
  constexpr int64_t d = 86400, h = 3600;
  int64_t day = 0, hour = 0, minute = 0, second = 0;
  // Two kinds of loss are treated differently. Whole seconds left over set rest and refuse the
  // conversion; a fraction that has no seconds field to go with it only causes a warning.
  bool rest = false;  // seconds the fields do not hold
  bool has_seconds = true;
  switch (kind) {
    case SQL_IS_DAY: day = s / d; rest = s % d != 0; has_seconds = false; break;
    case SQL_IS_HOUR: hour = s / h; rest = s % h != 0; has_seconds = false; break;
    case SQL_IS_MINUTE: minute = s / 60; rest = s % 60 != 0; has_seconds = false; break;
    case SQL_IS_SECOND: second = s; break;
    case SQL_IS_DAY_TO_HOUR:
      day = s / d;
      hour = s % d / h;
      rest = s % h != 0;
      has_seconds = false;
      break;
    case SQL_IS_DAY_TO_MINUTE:
      day = s / d;
      hour = s % d / h;
      minute = s % d % h / 60;
      rest = s % 60 != 0;
      has_seconds = false;
      break;
    case SQL_IS_DAY_TO_SECOND:
      // For 90061 seconds this gives 1 day, 1 hour, 1 minute and 1 second. The minutes can be
      // taken from s % h directly because a day is a whole number of hours.
      day = s / d;
      hour = s % d / h;
      minute = s % h / 60;
      second = s % 60;
      break;
    case SQL_IS_HOUR_TO_MINUTE:
      hour = s / h;
      minute = s % h / 60;
      // With 90061 seconds the fields are 25 hours and 1 minute; the second left over makes rest
      // true, so the conversion is refused.
      rest = s % 60 != 0;
      has_seconds = false;
      break;
    case SQL_IS_HOUR_TO_SECOND:
      hour = s / h;
      minute = s % h / 60;
      second = s % 60;
      break;
    // This branch is right only for kinds that extract_interval has already checked against the
    // SQL_IS_ range. A new kind needs a case of its own, or it would be split as minutes and
    // seconds.
    default:  // MINUTE TO SECOND
      minute = s / 60;
      second = s % 60;
      break;
  }
  if (rest) return refuse_dropped_units(stmt);
  // Only the leading field can grow this large; the others are remainders below 24 or 60. The test
  // must come before the casts, which would silently drop the high bits.
  if (day > UINT32_MAX || hour > UINT32_MAX || minute > UINT32_MAX || second > UINT32_MAX) {
    return refuse_interval_field(stmt);
  }
  out.intval.day_second.day = static_cast<SQLUINTEGER>(day);
  out.intval.day_second.hour = static_cast<SQLUINTEGER>(hour);
  out.intval.day_second.minute = static_cast<SQLUINTEGER>(minute);
  out.intval.day_second.second = static_cast<SQLUINTEGER>(second);
  if (has_seconds) {
    out.intval.day_second.fraction = static_cast<SQLUINTEGER>(fraction);
    return SQL_SUCCESS;
  }
  return fraction != 0 ? warned(stmt) : SQL_SUCCESS;
}

}  // namespace

int integer_to_interval(int32_t n, SQL_INTERVAL_STRUCT* out, int32_t c_type) {
  std::memset(out, 0, sizeof *out);
  out->interval_sign = n < 0 ? SQL_TRUE : SQL_FALSE;
  // The negation is done on the unsigned value, because -INT32_MIN overflows a signed int. For
  // -2147483648 the magnitude comes out as 2147483648, which fits the field.
  const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  switch (c_type) {
    case SQL_C_INTERVAL_YEAR: out->intval.year_month.year = magnitude; break;
    case SQL_C_INTERVAL_MONTH: out->intval.year_month.month = magnitude; break;
    case SQL_C_INTERVAL_DAY: out->intval.day_second.day = magnitude; break;
    case SQL_C_INTERVAL_HOUR: out->intval.day_second.hour = magnitude; break;
    case SQL_C_INTERVAL_MINUTE: out->intval.day_second.minute = magnitude; break;
    case SQL_C_INTERVAL_SECOND: out->intval.day_second.second = magnitude; break;
    // Intervals of several fields cannot be filled from one number. By now out is zeroed and
    // carries a sign but no interval_type, so callers must not use it after -1.
    default: return -1;
  }
  // The ODBC interval C types lie 100 above the matching SQL_IS_ codes: SQL_C_INTERVAL_YEAR is 101
  // and SQL_IS_YEAR is 1.
  out->interval_type = static_cast<SQLINTERVAL>(c_type - 100);
  return 0;
}

int extract_date(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  switch (value->type) {
    case TW_VALUE_DATE:
      return write_structure(target, length, value->payload.date, SQL_SUCCESS);
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = value->payload.timestamp;
      const SQL_DATE_STRUCT date{t.year, t.month, t.day};
      // The date is delivered even when time fields are cut off; the loss shows only as
      // SQL_SUCCESS_WITH_INFO.
      const bool time_part = t.hour != 0 || t.minute != 0 || t.second != 0;
      return write_structure(target, length, date, time_part ? warned(stmt) : SQL_SUCCESS);
    }
    case TW_VALUE_CHAR: {
      SQL_DATE_STRUCT date{};
      // A parse failure returns before write_structure, so neither the target nor the length is
      // touched.
      if (parse_date_value(stmt, text_string(*value).c_str(), &date) != 0) return SQL_ERROR;
      return write_structure(target, length, date, SQL_SUCCESS);
    }
    default:
      return refuse_type(stmt);
  }
}

int extract_time(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  switch (value->type) {
    case TW_VALUE_TIME:
      return write_structure(target, length, value->payload.time, SQL_SUCCESS);
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = value->payload.timestamp;
      const SQL_TIME_STRUCT time{t.hour, t.minute, t.second};
      // Leaving out the date is part of the conversion and gives no warning; a lost fraction does.
      return write_structure(target, length, time, t.fraction != 0 ? warned(stmt) : SQL_SUCCESS);
    }
    case TW_VALUE_CHAR: {
      SQL_TIME_STRUCT time{};
      if (parse_time_value(stmt, text_string(*value).c_str(), &time) != 0) return SQL_ERROR;
      return write_structure(target, length, time, SQL_SUCCESS);
    }
    default:
      return refuse_type(stmt);
  }
}

int extract_timestamp(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length,
                      Value* value) {
  switch (value->type) {
    case TW_VALUE_TIMESTAMP:
      return write_structure(target, length, value->payload.timestamp, SQL_SUCCESS);
    case TW_VALUE_DATE: {
      const SQL_DATE_STRUCT& d = value->payload.date;
      // A date becomes midnight of that day, with a fraction of zero.
      const SQL_TIMESTAMP_STRUCT t{d.year, d.month, d.day, 0, 0, 0, 0};
      return write_structure(target, length, t, SQL_SUCCESS);
    }
    case TW_VALUE_TIME: {
      const SQL_TIME_STRUCT& tm = value->payload.time;
      // A time has no date of its own, so the current date is filled in. The same stored value
      // therefore gives different timestamps on different days.
      const SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(current_year()),
                                   static_cast<SQLUSMALLINT>(current_month()),
                                   static_cast<SQLUSMALLINT>(current_day()),
                                   tm.hour, tm.minute, tm.second, 0};
      return write_structure(target, length, t, SQL_SUCCESS);
    }
    case TW_VALUE_CHAR: {
      SQL_TIMESTAMP_STRUCT t{};
      if (parse_timestamp_value(stmt, text_string(*value).c_str(), &t) != 0) return SQL_ERROR;
      return write_structure(target, length, t, SQL_SUCCESS);
    }
    default:
      return refuse_type(stmt);
  }
}

int extract_interval(engine_statement* stmt, int32_t c_type, void* target, SQLLEN,
                     SQLLEN* length, Value* value) {
  const int kind = c_type - 100;
  // The range check comes first because the later code relies on it: is_year_month_kind splits the
  // kinds into two families, and day_time_interval takes whatever it does not list as MINUTE TO
  // SECOND.
  if (kind < SQL_IS_YEAR || kind > SQL_IS_MINUTE_TO_SECOND) return refuse_type(stmt);
  SQL_INTERVAL_STRUCT out;
  std::memset(&out, 0, sizeof out);  // no stray padding bytes reach the application
  int result = SQL_SUCCESS;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      if (integer_to_interval(value->payload.integer, &out, c_type) != 0) {
        return refuse_interval_field(stmt);
      }
      break;
    case TW_VALUE_BIGINT: {
      const int64_t n = tw::to_int64(value->payload.big);
      // The range is tested before narrowing, or 4294967297 would arrive as an interval of 1.
      if (n < INT32_MIN || n > INT32_MAX ||
          integer_to_interval(static_cast<int32_t>(n), &out, c_type) != 0) {
        return refuse_interval_field(stmt);
      }
      break;
    }
    case TW_VALUE_CHAR: {
      // Read as an interval of the C type's own kind (a literal in braces may
      // name another kind of the family, converted below).
      Value parsed{};
      if (parse_interval_value(stmt, text_string(*value).c_str(), &parsed, kind) != 0) {
        return SQL_ERROR;
      }
      out.interval_type = static_cast<SQLINTERVAL>(kind);
      // The family comes from what was parsed, not from the kind asked for. When the two differ,
      // the chosen function refuses the type.
      result = parsed.type == TW_VALUE_YEAR_MONTH_INTERVAL
                   ? year_month_interval(stmt, kind, parsed.payload.interval, out)
                   : day_time_interval(stmt, kind, parsed.payload.interval, out);
      if (result == SQL_ERROR) return SQL_ERROR;
      break;
    }
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      out.interval_type = static_cast<SQLINTERVAL>(kind);
      result = value->type == TW_VALUE_YEAR_MONTH_INTERVAL
                   ? year_month_interval(stmt, kind, value->payload.interval, out)
                   : day_time_interval(stmt, kind, value->payload.interval, out);
      if (result == SQL_ERROR) return SQL_ERROR;
      break;
    default:
      return refuse_type(stmt);
  }
  // The target is written only here, after every refusal has returned, so a failed conversion
  // leaves the application's buffer alone. A lost fraction still arrives here, with
  // SQL_SUCCESS_WITH_INFO as its result.
  return write_structure(target, length, out, result);
}

