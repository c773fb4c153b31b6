// The converters of fetched values to the date, time, timestamp and interval
// C types: text read by fixed field patterns, intervals regrouped through
// their count of months or seconds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/client/fetch_conversion.h"
#include "bridge/client/fetch_conversion_internal.h"
#include "support/tw_date.h"
#include "support/tw_interval.h"

using namespace vabc::conversion;

namespace {

// Posts 22008 when text does not match the pattern of a date, time or timestamp, or when a field
// is out of range. The converters return its result before reaching deliver, so the target and
// length stay untouched.
SQLRETURN refuse_datetime(vab_stmt* stmt) {
  return refuse(stmt, "22008", "Data value is not a valid datetime");
}
// 22015 stands both for a field too large for 32 bits and, in extract_interval, for text or a
// number that cannot form the requested interval type.
SQLRETURN refuse_field(vab_stmt* stmt) { return refuse(stmt, "22015", "Interval field overflow"); }
// refuse turns this 01004 into an error. regroup posts it when whole units would be lost, as when
// 14 months are asked for in years.
SQLRETURN refuse_dropped(vab_stmt* stmt) {
  return refuse(stmt, "01004", "String data, right truncated");
}

// Reads a text field by field. Every number is decimal digits (at least one,
// no sign, at most 32 bits); a field pattern names the separator after it.
class field_reader {
 public:
  // The view is not copied, so the characters behind it must outlive the reader.
  explicit field_reader(std::string_view text) : text_(text) {}

  // Counts with a local index and moves at_ only on success, so a failed read leaves both the
  // position and out as they were.
  bool number(uint32_t& out) {
    std::size_t i = at_;
    uint64_t v = 0;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text_[i] - '0');
      // Tested after every digit, so the 64-bit sum cannot wrap however long the run of digits is:
      // 4294967295 passes and 4294967296 fails.
      if (v > UINT32_MAX) return false;
      ++i;
    }
    // Nothing was consumed: the end of the text, a sign or a letter at this position fails here.
    if (i == at_) return false;
    at_ = i;
    out = static_cast<uint32_t>(v);
    return true;
  }
  bool separator(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // The end of the text, or "." and fraction digits in billionths (digits
  // past the ninth are read and dropped).
  bool fraction(uint32_t& out) {
    out = 0;
    if (at_ == text_.size()) return true;
    if (!separator('.')) return false;
    // The first digit counts 100000000 billionths and each later one a tenth of that, so ".25"
    // gives 200000000 + 50000000. After the ninth digit the division brings scale to 0, and
    // further digits add nothing.
    uint32_t scale = 100000000;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      out += static_cast<uint32_t>(text_[at_] - '0') * scale;
      scale /= 10;
      ++at_;
    }
    return true;
  }
  void skip_blanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Consumes a '-' when one is next. A '+' is left in place, so the number() that follows fails on
  // it.
  bool sign() {
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
      return true;
    }
    return false;
  }
  // number() stops at the first character that is no digit; read_integer_text asks this afterwards
  // so that "12x" is refused.
  bool at_end() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  // Index of the next unread character; it moves forward only and stays at or below text_.size().
  std::size_t at_ = 0;
};

// Leaves the reader just after the day's digits, which lets read_timestamp go on with the blank
// and the time. d is written only once all three fields have passed.
bool read_date(field_reader& r, SQL_DATE_STRUCT& d) {
  uint32_t y = 0, m = 0, day = 0;
  if (!r.number(y) || !r.separator('-') || !r.number(m) || !r.separator('-') || !r.number(day)) {
    return false;
  }
  // The year is 16 bits wide in the structure.
  if (y > 9999 || m < 1 || m > 12 || day < 1 || day > 31) return false;
  // The range check above makes these narrowing casts lossless.
  d = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                      static_cast<SQLUSMALLINT>(day)};
  return true;
}

// Fields need at least one digit, so "7:05:00" and "07:05:00" read alike. A fraction is left
// unread; read_timestamp takes it with its own call.
bool read_time(field_reader& r, SQL_TIME_STRUCT& t) {
  uint32_t h = 0, m = 0, s = 0;
  if (!r.number(h) || !r.separator(':') || !r.number(m) || !r.separator(':') || !r.number(s)) {
    return false;
  }
  // A second of 60 is refused, so the text of a leap second does not convert.
  if (h > 23 || m > 59 || s > 59) return false;
  t = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                      static_cast<SQLUSMALLINT>(s)};
  return true;
}

// The parts share one reader, each starting where the last stopped, so the order of the tests is
// the order of the text. Date and time are both required: "2024-05-01" alone fails, while
// "2024-05-01 10:20:30.5" gives a fraction of 500000000.
bool read_timestamp(std::string_view text, SQL_TIMESTAMP_STRUCT& ts) {
  field_reader r(text);
  SQL_DATE_STRUCT d{};
  SQL_TIME_STRUCT t{};
  uint32_t fraction = 0;
  if (!read_date(r, d) || !r.separator(' ') || !read_time(r, t) || !r.fraction(fraction)) {
    return false;
  }
  ts = SQL_TIMESTAMP_STRUCT{d.year, d.month, d.day, t.hour, t.minute, t.second, fraction};
  return true;
}

bool is_interval(const Value& v) {
  return v.type == TW_VALUE_YEAR_MONTH_INTERVAL || v.type == TW_VALUE_DAY_TIME_INTERVAL;
}

// The interval text of a multi-field C type: [-]fields by its pattern.
bool read_interval_text(std::string_view text, int32_t c_type, SQL_INTERVAL_STRUCT& out) {
  // Cleared first so that fields the pattern does not name are zero. A false return may leave out
  // partly filled; extract_interval then refuses without delivering it.
  out = SQL_INTERVAL_STRUCT{};
  // ODBC numbers the interval C types 100 above the matching SQL_IS_ codes:
  // SQL_C_INTERVAL_YEAR_TO_MONTH is 107 and SQL_IS_YEAR_TO_MONTH is 7.
  out.interval_type = static_cast<SQLINTERVAL>(c_type - 100);
  field_reader r(text);
  r.skip_blanks();
  out.interval_sign = r.sign() ? SQL_TRUE : SQL_FALSE;
  auto& ds = out.intval.day_second;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  switch (c_type) {
    case SQL_C_INTERVAL_YEAR_TO_MONTH:
      // The leading field is limited only by its 32 bits, the lower one by its natural range:
      // "100-11" is 100 years and 11 months, "1-12" is refused.
      if (!r.number(a) || !r.separator('-') || !r.number(b) || b > 11) return false;
      out.intval.year_month.year = a;
      out.intval.year_month.month = b;
      return true;
    case SQL_C_INTERVAL_DAY_TO_HOUR:
      if (!r.number(a) || !r.separator(' ') || !r.number(b) || b > 23) return false;
      ds.day = a;
      ds.hour = b;
      return true;
    case SQL_C_INTERVAL_DAY_TO_MINUTE:
      if (!r.number(a) || !r.separator(' ') || !r.number(b) || !r.separator(':') || !r.number(c) ||
          b > 23 || c > 59) {
        return false;
      }
      ds.day = a;
      ds.hour = b;
      ds.minute = c;
      return true;
    case SQL_C_INTERVAL_DAY_TO_SECOND:
      // The fraction is read last and goes straight into the structure: "1 02:03:04.5" gives day
      // 1, hour 2, minute 3, second 4 and fraction 500000000.
      if (!r.number(a) || !r.separator(' ') || !r.number(b) || !r.separator(':') || !r.number(c) ||
          !r.separator(':') || !r.number(d) || !r.fraction(ds.fraction) || b > 23 || c > 59 || d > 59) {
        return false;
      }
      ds.day = a;
      ds.hour = b;
      ds.minute = c;
      ds.second = d;
      return true;
    case SQL_C_INTERVAL_HOUR_TO_MINUTE:
      if (!r.number(a) || !r.separator(':') || !r.number(b) || b > 59) return false;
      ds.hour = a;
      ds.minute = b;
      return true;
    case SQL_C_INTERVAL_HOUR_TO_SECOND:
      // Hours lead here, so 23 is no limit: "26:03:04" stays 26 hours and is not split into a day
      // and 2 hours.
      if (!r.number(a) || !r.separator(':') || !r.number(b) || !r.separator(':') || !r.number(c) ||
          !r.fraction(ds.fraction) || b > 59 || c > 59) {
        return false;
      }
      ds.hour = a;
      ds.minute = b;
      ds.second = c;
      return true;
    case SQL_C_INTERVAL_MINUTE_TO_SECOND:
      if (!r.number(a) || !r.separator(':') || !r.number(b) || !r.fraction(ds.fraction) || b > 59) {
        return false;
      }
      ds.minute = a;
      ds.second = b;
      return true;
    default:
      return false;
  }
}

// A signed integer text ([blanks][-]digits[blanks]) within 32 bits.
bool read_integer_text(std::string_view text, int32_t& out) {
  field_reader r(text);
  r.skip_blanks();
  const bool negative = r.sign();
  uint32_t magnitude = 0;
  if (!r.number(magnitude)) return false;
  r.skip_blanks();
  if (!r.at_end()) return false;
  // Negated in 64 bits, so that "-2147483648" reaches INT32_MIN; the same digits without the sign
  // fail the next check.
  const int64_t v = negative ? -static_cast<int64_t>(magnitude) : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Separates the two interval families. Months have no fixed length in seconds, so nothing is
// converted across them, and regroup picks the union member by this answer.
bool year_month_type(int32_t c_type) {
  return c_type == SQL_C_INTERVAL_YEAR || c_type == SQL_C_INTERVAL_MONTH ||
         c_type == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

// Regroups an interval into the C type of its own family.
SQLRETURN regroup(vab_stmt* stmt, int32_t c_type, const SQL_INTERVAL_STRUCT& source,
                  SQL_INTERVAL_STRUCT& out) {
  out = SQL_INTERVAL_STRUCT{};
  out.interval_type = static_cast<SQLINTERVAL>(c_type - 100);
  int64_t fraction = 0;
  int64_t base = get_base_value(&source, &fraction);
  // The fraction is tested as well because minus half a second has a base of 0, and its sign would
  // otherwise be lost. From here on both are magnitudes, with the sign held in out.
  if (base < 0 || fraction < 0) {
    base = -base;
    fraction = -fraction;
    out.interval_sign = SQL_TRUE;
  }
  // Applied to the 64-bit quotient before each cast of a leading field, as the cast alone would
  // keep just the low 32 bits.
  const auto fits = [](int64_t v) { return v >= 0 && v <= UINT32_MAX; };
  if (year_month_type(c_type)) {
    auto& ym = out.intval.year_month;
    switch (c_type) {
      case SQL_C_INTERVAL_YEAR:
        // 24 months become 2 years, but 30 months are refused, not cut to 2 years.
        if (base % 12 != 0) return refuse_dropped(stmt);
        if (!fits(base / 12)) return refuse_field(stmt);
        ym.year = static_cast<SQLUINTEGER>(base / 12);
        break;
      case SQL_C_INTERVAL_MONTH:
        if (!fits(base)) return refuse_field(stmt);
        ym.month = static_cast<SQLUINTEGER>(base);
        break;
      default:
        // Nothing can be lost here, as the remainder has its own field: 30 months give 2 years and
        // 6 months.
        if (!fits(base / 12)) return refuse_field(stmt);
        ym.year = static_cast<SQLUINTEGER>(base / 12);
        ym.month = static_cast<SQLUINTEGER>(base % 12);
        break;
    }
    return SQL_SUCCESS;
  }
  // The unit of the lowest field the C type holds, and its leading field's.
  int64_t lowest = 1;
  int64_t leading = 1;
  switch (c_type) {
    case SQL_C_INTERVAL_DAY: lowest = leading = 86400; break;
    case SQL_C_INTERVAL_HOUR: lowest = leading = 3600; break;
    case SQL_C_INTERVAL_MINUTE: lowest = leading = 60; break;
    case SQL_C_INTERVAL_SECOND: break;
    case SQL_C_INTERVAL_DAY_TO_HOUR: lowest = 3600; leading = 86400; break;
    case SQL_C_INTERVAL_DAY_TO_MINUTE: lowest = 60; leading = 86400; break;
    case SQL_C_INTERVAL_DAY_TO_SECOND: leading = 86400; break;
    case SQL_C_INTERVAL_HOUR_TO_MINUTE: lowest = 60; leading = 3600; break;
    case SQL_C_INTERVAL_HOUR_TO_SECOND: leading = 3600; break;
    default: leading = 60; break;  // minute to second
  }
  // Whole seconds below the lowest field are never dropped: 120 seconds convert to 2 minutes, 90
  // seconds are refused.
  if (base % lowest != 0) return refuse_dropped(stmt);
  if (!fits(base / leading)) return refuse_field(stmt);
  auto& ds = out.intval.day_second;
  int64_t rest = base;
  // Units outside the C type's fields are passed over, and a larger unit is absorbed by the
  // leading field. 93784 seconds (1 day 02:03:04) as hour to second give 93784 / 3600 = 26 hours,
  // then 3 minutes and 4 seconds from the rest of 184.
  const auto take = [&](int64_t unit, SQLUINTEGER& field) {
    if (unit > leading || unit < lowest) return;
    field = static_cast<SQLUINTEGER>(rest / unit);
    rest %= unit;
  };
  // The calls must run from the largest unit to the smallest, since each leaves its remainder in
  // rest for the next.
  take(86400, ds.day);
  take(3600, ds.hour);
  take(60, ds.minute);
  take(1, ds.second);
  if (lowest == 1) {
    ds.fraction = static_cast<SQLUINTEGER>(fraction);
    return SQL_SUCCESS;
  }
  if (fraction != 0) {
    // warn_fraction leaves the list's return code alone, so it is set here first. The list lives
    // inside the statement, hence the null check.
    if (stmt != nullptr) set_return_code(&stmt->errors, SQL_SUCCESS_WITH_INFO);
    return warn_fraction(stmt);
  }
  return SQL_SUCCESS;
}

}  // namespace

int integer_to_interval(int32_t value, SQL_INTERVAL_STRUCT* interval, int32_t c_type) {
  *interval = SQL_INTERVAL_STRUCT{};
  // The six single-field codes are consecutive from year to second. For other codes the caller
  // gets -1 and a zeroed structure.
  if (c_type < SQL_C_INTERVAL_YEAR || c_type > SQL_C_INTERVAL_SECOND) return -1;
  interval->interval_type = static_cast<SQLINTERVAL>(c_type - 100);
  interval->interval_sign = value < 0 ? SQL_TRUE : SQL_FALSE;
  // INT32_MIN has no positive counterpart in 32 bits, so it is negated in 64; the result,
  // 2147483648, fits the unsigned field.
  const auto magnitude =
      static_cast<SQLUINTEGER>(value < 0 ? -static_cast<int64_t>(value) : value);
  auto& ds = interval->intval.day_second;
  switch (c_type) {
    case SQL_C_INTERVAL_YEAR: interval->intval.year_month.year = magnitude; break;
    case SQL_C_INTERVAL_MONTH: interval->intval.year_month.month = magnitude; break;
    case SQL_C_INTERVAL_DAY: ds.day = magnitude; break;
    case SQL_C_INTERVAL_HOUR: ds.hour = magnitude; break;
    case SQL_C_INTERVAL_MINUTE: ds.minute = magnitude; break;
    default: ds.second = magnitude; break;
  }
  return 0;
}

SQLRETURN extract_date(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  SQL_DATE_STRUCT d{};
  switch (value->type) {
    case TW_VALUE_CHAR: {
      field_reader r(text_of(*value));
      if (!read_date(r, d)) return refuse_datetime(stmt);
      return deliver(target, length, d);
    }
    case TW_VALUE_DATE:
      return deliver(target, length, value->payload.date);
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = value->payload.timestamp;
      d = SQL_DATE_STRUCT{t.year, t.month, t.day};
      // The date is stored before the warning, because a dropped time of day is reported but does
      // not stop the conversion.
      deliver(target, length, d);
      return t.hour != 0 || t.minute != 0 || t.second != 0 ? warn_fraction(stmt) : SQL_SUCCESS;
    }
    default:
      return refuse_type(stmt);
  }
}

SQLRETURN extract_time(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  SQL_TIME_STRUCT t{};
  switch (value->type) {
    case TW_VALUE_CHAR: {
      field_reader r(text_of(*value));
      if (!read_time(r, t)) return refuse_datetime(stmt);
      return deliver(target, length, t);
    }
    case TW_VALUE_TIME:
      return deliver(target, length, value->payload.time);
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& ts = value->payload.timestamp;
      t = SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
      deliver(target, length, t);
      // Leaving out the date part draws no diagnostic; a nonzero fraction of a second does.
      return ts.fraction != 0 ? warn_fraction(stmt) : SQL_SUCCESS;
    }
    default:
      return refuse_type(stmt);
  }
}

SQLRETURN extract_timestamp(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  SQL_TIMESTAMP_STRUCT ts{};
  switch (value->type) {
    case TW_VALUE_CHAR:
      if (!read_timestamp(text_of(*value), ts)) return refuse_datetime(stmt);
      break;
    case TW_VALUE_DATE: {
      const SQL_DATE_STRUCT& d = value->payload.date;
      // A date alone becomes midnight of that day.
      ts = SQL_TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
      break;
    }
    case TW_VALUE_TIME: {
      const SQL_TIME_STRUCT& t = value->payload.time;
      // A time carries no date, so the current one is filled in, and the same fetched value gives
      // different timestamps on different days.
      ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(current_year()),
                                static_cast<SQLUSMALLINT>(current_month()),
                                static_cast<SQLUSMALLINT>(current_day()), t.hour, t.minute, t.second, 0};
      break;
    }
    case TW_VALUE_TIMESTAMP:
      ts = value->payload.timestamp;
      break;
    default:
      return refuse_type(stmt);
  }
  return deliver(target, length, ts);
}

SQLRETURN extract_interval(vab_stmt* stmt, int32_t c_type, void* target, SQLLEN, SQLLEN* length,
                           Value* value) {
  if (c_type < SQL_C_INTERVAL_YEAR || c_type > SQL_C_INTERVAL_MINUTE_TO_SECOND) {
    return refuse_type(stmt);
  }
  // The codes up to SQL_C_INTERVAL_SECOND hold one field and the later ones several. A plain
  // number can fill only the former.
  const bool single = c_type <= SQL_C_INTERVAL_SECOND;
  SQL_INTERVAL_STRUCT out{};
  switch (value->type) {
    case TW_VALUE_INTEGER:
      if (!single) return refuse_field(stmt);
      // The result needs no check: single has already ensured a code that integer_to_interval
      // accepts.
      integer_to_interval(value->payload.integer, &out, c_type);
      break;
    case TW_VALUE_BIGINT: {
      const int64_t v = tw::to_int64(value->payload.big);
      // A number beyond 32 bits does not fit the field; never its low word.
      if (!single || v < INT32_MIN || v > INT32_MAX) return refuse_field(stmt);
      integer_to_interval(static_cast<int32_t>(v), &out, c_type);
      break;
    }
    case TW_VALUE_CHAR:
      if (single) {
        int32_t v = 0;
        if (!read_integer_text(text_of(*value), v)) return refuse_field(stmt);
        integer_to_interval(v, &out, c_type);
      } else if (!read_interval_text(text_of(*value), c_type, out)) {
        return refuse_field(stmt);
      }
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      // True when source and target are both year-month or both day-time.
      const bool same_family = (value->type == TW_VALUE_YEAR_MONTH_INTERVAL) == year_month_type(c_type);
      if (!same_family || !is_interval(*value)) return refuse_type(stmt);
      const SQLRETURN answer = regroup(stmt, c_type, value->payload.interval, out);
      // Only an error stops here. A dropped fraction still delivers the regrouped interval, and
      // its answer is passed on.
      if (answer == SQL_ERROR) return answer;
      deliver(target, length, out);
      return answer;
    }
    default:
      return refuse_type(stmt);
  }
  return deliver(target, length, out);
}
