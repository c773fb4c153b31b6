// Moving a date, time or timestamp by signed months, seconds and
// nanoseconds, for datetime-plus-interval arithmetic and TIMESTAMPADD.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "support/tw_date.h"
#include "support/tw_interval.h"

namespace {

// Quotient rounded toward minus infinity, so that a negative amount borrows.
struct floor_division {
  // For -1 divided by 60 the quotient is -1 and the remainder 59: one second before the minute is
  // second 59 of the minute before.
  int64_t quotient;
  int64_t remainder;  // 0 to divisor - 1
};

// C++ division cuts toward zero, leaving a negative remainder for negative n; that case is shifted
// by one divisor. The divisor must be positive.
floor_division divide(int64_t n, int64_t divisor) {
  int64_t q = n / divisor, r = n % divisor;
  if (r < 0) {
    r += divisor;
    --q;
  }
  return {q, r};
}

// Years have no 0: astronomical year 0 is year -1.
int64_t to_astronomical(int64_t year) { return year > 0 ? year : year + 1; }
// Inverse of to_astronomical: 0 gives -1 and -43 gives -44, so the result is never 0.
int64_t from_astronomical(int64_t year) { return year > 0 ? year : year - 1; }

bool is_datetime(const Value* v) {
  return v->type == TW_VALUE_DATE || v->type == TW_VALUE_TIME || v->type == TW_VALUE_TIMESTAMP;
}

struct fields {
  // Wide integers let sums leave a field's range before they are carried. Fields a type lacks stay
  // 0, and the year 0 of a time is what move tests for.
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
};

fields fields_of(const Value& v) {
  fields f;
  switch (v.type) {
    case TW_VALUE_DATE:
      f.year = v.payload.date.year;
      f.month = v.payload.date.month;
      f.day = v.payload.date.day;
      break;
    case TW_VALUE_TIME:
      f.hour = v.payload.time.hour;
      f.minute = v.payload.time.minute;
      f.second = v.payload.time.second;
      break;
    // Timestamps land here; timestamp_add has already turned away types that are not datetimes.
    default: {
      const SQL_TIMESTAMP_STRUCT& ts = v.payload.timestamp;
      f = {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction};
      break;
    }
  }
  return f;
}

// Takes the day before the first of the next month, so leap years are left to the calendar: for
// February 2024 it steps back from March 1 to 29.
int64_t last_day_of_month(int64_t year, int64_t month) {
  int64_t next_year = year, next_month = month + 1;
  if (next_month > 12) {
    next_month = 1;
    // Going through the astronomical year steps from year -1 straight to year 1.
    next_year = from_astronomical(to_astronomical(year) + 1);
  }
  const int32_t first_of_next =
      ymd_to_jdnl(static_cast<int32_t>(next_year), static_cast<int32_t>(next_month), 1,
                  TW_CALENDAR_BY_DATE);
  int32_t y = 0, m = 0, d = 0;
  jdnl_to_ymd(first_of_next - 1, &y, &m, &d, TW_CALENDAR_BY_DATE);
  return d;
}

// Moves the fields; false when a carry or the year leaves the range, or the
// date moves before the first day the day-number conversions handle.
bool move(fields& f, int64_t months, int64_t seconds, int64_t fraction) {
  int64_t nanos = 0;
  if (__builtin_add_overflow(f.fraction, fraction, &nanos)) return false;
  const floor_division frac = divide(nanos, 1000000000);
  f.fraction = frac.remainder;

  int64_t total = 0;
  if (__builtin_add_overflow(f.second, seconds, &total) ||
      __builtin_add_overflow(total, frac.quotient, &total)) {
    return false;
  }
  // Carries ripple upward: 23:59:59 plus one second makes 60 seconds, then 60 minutes, then 24
  // hours, leaving 00:00:00 and one day.
  const floor_division sec = divide(total, 60);
  f.second = sec.remainder;
  const floor_division min = divide(f.minute + sec.quotient, 60);
  f.minute = min.remainder;
  const floor_division hour = divide(f.hour + min.quotient, 24);
  f.hour = hour.remainder;
  const int64_t days = hour.quotient;

  // A time has no date to carry into; its year is 0.
  if (f.year <= 0) return true;

  // Summed in 64 bits so that the range test below sees the true number before it is narrowed.
  const int64_t day_number =
      int64_t{ymd_to_jdnl(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month),
                          static_cast<int32_t>(f.day), TW_CALENDAR_BY_DATE)} +
      days;
  if (day_number < TW_FIRST_DAY_NUMBER || day_number > INT32_MAX) return false;
  int32_t y = 0, m = 0, d = 0;
  jdnl_to_ymd(static_cast<int32_t>(day_number), &y, &m, &d, TW_CALENDAR_BY_DATE);
  f.year = y;
  f.month = m;
  f.day = d;

  // Months are added after the days, and the order matters: January 30, 2023 plus one month and
  // one day passes January 31 and ends on February 28, not March 1.
  if (months != 0) {
    int64_t month_index = 0;
    if (__builtin_add_overflow(f.month - 1, months, &month_index)) return false;
    // The month counts from 0 here. January less one month is index -1, which gives quotient -1
    // and remainder 11: December of the year before.
    const floor_division shift = divide(month_index, 12);
    const int64_t year = to_astronomical(f.year) + shift.quotient;
    if (year < SHRT_MIN || year > SHRT_MAX) return false;
    f.year = from_astronomical(year);
    f.month = shift.remainder + 1;
    if (ymd_to_jdnl(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month), 1,
                    TW_CALENDAR_BY_DATE) < TW_FIRST_DAY_NUMBER) {
      return false;
    }
    // January 31 plus one month is the last day of February.
    f.day = std::min(f.day, last_day_of_month(f.year, f.month));
  }
  // Needed besides the earlier test, since from_astronomical lowers years of 0 and below by one
  // and can step past SHRT_MIN.
  return f.year >= SHRT_MIN && f.year <= SHRT_MAX;
}

}  // namespace

// Returns 0 on success and -1 for a null pointer, a type that is not a datetime, or a move out of
// range. The result is written after the move has succeeded, so a failure leaves it untouched.
extern "C" int32_t timestamp_add(Value* result, const Value* source, int64_t months,
                                 int64_t seconds, int64_t fraction) {
  if (result == nullptr || source == nullptr || !is_datetime(source)) return -1;
  if (source->null_indicator != 0) {
    // Despite its name this copies the whole value, so the result becomes the same NULL.
    set_value_to_interval(result, source);
    return 0;
  }
  fields f = fields_of(*source);
  if (!move(f, months, seconds, fraction)) return -1;

  // Brings over type and the other fields of the record; the switch then replaces the datetime
  // itself.
  set_value_to_interval(result, source);
  const auto u16 = [](int64_t n) { return static_cast<SQLUSMALLINT>(n); };
  const auto year = static_cast<SQLSMALLINT>(f.year);
  switch (source->type) {
    case TW_VALUE_DATE:
      result->payload.date = {year, u16(f.month), u16(f.day)};
      break;
    case TW_VALUE_TIME:
      // Days carried out of a time are dropped, so 23:30 plus one hour is 00:30. The fraction has
      // no field here either.
      result->payload.time = {u16(f.hour), u16(f.minute), u16(f.second)};
      break;
    default:
      result->payload.timestamp = {year,          u16(f.month),  u16(f.day),
                                   u16(f.hour),   u16(f.minute), u16(f.second),
                                   static_cast<SQLUINTEGER>(f.fraction)};
      break;
  }
  return 0;
}
