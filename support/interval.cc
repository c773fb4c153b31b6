// Intervals as base values: reducing an interval to its signed count of
// months or seconds, filling one back from such a count, the interval type of
// a sum, and the comparison of two intervals.
#include <algorithm>
#include <cstring>

#include "support/tw_interval.h"

namespace {

// Converts intervals to and from one signed number, so that adding and comparing them becomes
// plain arithmetic. get_base_value reduces year-month intervals to months and day-time intervals
// to seconds plus nanoseconds, and normalise_interval spreads such a count over the fields of a
// type the caller has already set. promote_type picks the type that can hold a sum, using the
// field spans of both operands. Months and seconds are never converted into each other, so callers
// must keep the two classes apart.
int32_t kind_of(const SQL_INTERVAL_STRUCT& iv) {
  // Read as a plain int: the word may hold a number outside the enumeration.
  int32_t kind = 0;
  static_assert(sizeof kind == sizeof iv.interval_type);
  std::memcpy(&kind, &iv.interval_type, sizeof kind);
  return kind;
}

bool year_month(int32_t kind) {
  return kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
}

// The fields of a day-time type, numbered DAY 0, HOUR 1, MINUTE 2, SECOND 3.
struct field_span {
  // For a single-field type this equals trailing; otherwise it is the smaller number, since the
  // numbering runs from the largest unit to the smallest.
  int leading;
  int trailing;
};

// A negative leading field marks a type that is not a day-time one; callers test for it before
// using the span.
constexpr field_span kNoSpan{-1, -1};

field_span span_of(int32_t kind) {
  switch (kind) {
    case SQL_IS_DAY: return {0, 0};
    case SQL_IS_HOUR: return {1, 1};
    case SQL_IS_MINUTE: return {2, 2};
    case SQL_IS_SECOND: return {3, 3};
    case SQL_IS_DAY_TO_HOUR: return {0, 1};
    case SQL_IS_DAY_TO_MINUTE: return {0, 2};
    case SQL_IS_DAY_TO_SECOND: return {0, 3};
    case SQL_IS_HOUR_TO_MINUTE: return {1, 2};
    case SQL_IS_HOUR_TO_SECOND: return {1, 3};
    case SQL_IS_MINUTE_TO_SECOND: return {2, 3};
    default: return kNoSpan;
  }
}

// Indexed by [leading][trailing]; 0 where the leading field comes after the
// trailing one.
constexpr int32_t kDayTimeKind[4][4] = {
    {SQL_IS_DAY, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_SECOND},
    {0, SQL_IS_HOUR, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
    {0, 0, SQL_IS_MINUTE, SQL_IS_MINUTE_TO_SECOND},
    {0, 0, 0, SQL_IS_SECOND},
};

// Nanoseconds in a second, the unit of the fraction field.
constexpr int64_t kNanos = 1000000000;

// Interval fields are 32 bits wide, so 4294967295 is the largest count that one can hold.
bool fits_field(unsigned __int128 n) { return n <= UINT32_MAX; }

}  // namespace

namespace tw {

// Returns the narrowest type that covers the fields of both operands, or 0 when they do not belong
// to one class. YEAR with MONTH gives YEAR TO MONTH.
int32_t promote_type(int32_t t1, int32_t t2) {
  if (year_month(t1) && year_month(t2)) {
    if (t1 == t2 && t1 != SQL_IS_YEAR_TO_MONTH) return t1;
    return SQL_IS_YEAR_TO_MONTH;
  }
  const field_span a = span_of(t1), b = span_of(t2);
  if (a.leading < 0 || b.leading < 0) return 0;
  // DAY is {0, 0} and MINUTE TO SECOND is {2, 3}, so the lookup is [0][3], DAY TO SECOND. Each
  // span has leading <= trailing, so the minimum never passes the maximum and the zero cells are
  // not reached.
  return kDayTimeKind[std::min(a.leading, b.leading)][std::max(a.trailing, b.trailing)];
}

// The interval type must be set in result beforehand, because it selects the fields to fill. For
// year-month types, seconds carries months. Returns false when the leading field would overflow;
// by then the sign and the lower fields may already be written, so the result must not be used.
bool normalise_interval(int64_t seconds, int64_t fraction, SQL_INTERVAL_STRUCT* result) {
  // The fraction may have the opposite sign or exceed a second: 2 seconds and -500000000
  // nanoseconds combine to 1.5 seconds. The product can pass 64 bits, hence the 128-bit type.
  const __int128 amount = static_cast<__int128>(seconds) * kNanos + fraction;
  // Zero is stored as not negative.
  result->interval_sign = amount < 0 ? SQL_TRUE : SQL_FALSE;
  const auto magnitude = static_cast<unsigned __int128>(amount < 0 ? -amount : amount);
  const unsigned __int128 whole = magnitude / kNanos;
  const auto nanos = static_cast<SQLUINTEGER>(magnitude % kNanos);

  SQL_YEAR_MONTH_STRUCT& ym = result->intval.year_month;
  SQL_DAY_SECOND_STRUCT& ds = result->intval.day_second;
  // Only the leading field can grow beyond its bounds; the others are
  // remainders.
  const auto leading = [](SQLUINTEGER& field, unsigned __int128 n) {
    // Refused rather than cut to 32 bits, which would store a wrong count.
    if (!fits_field(n)) return false;
    field = static_cast<SQLUINTEGER>(n);
    return true;
  };
  const auto u = [](unsigned __int128 n) { return static_cast<SQLUINTEGER>(n); };
  switch (kind_of(*result)) {
    case SQL_IS_YEAR: return leading(ym.year, whole / 12);
    case SQL_IS_MONTH: return leading(ym.month, whole);
    case SQL_IS_YEAR_TO_MONTH:
      // 30 months become 2 years and 6 months.
      ym.month = u(whole % 12);
      return leading(ym.year, whole / 12);
    // Units below the last field of the type are dropped: 90000 seconds stored as DAY give 1 day,
    // and the remaining 3600 seconds are lost.
    case SQL_IS_DAY: return leading(ds.day, whole / 86400);
    case SQL_IS_HOUR: return leading(ds.hour, whole / 3600);
    case SQL_IS_MINUTE: return leading(ds.minute, whole / 60);
    case SQL_IS_SECOND:
      ds.fraction = nanos;
      return leading(ds.second, whole);
    case SQL_IS_DAY_TO_HOUR:
      ds.hour = u(whole % 86400 / 3600);
      return leading(ds.day, whole / 86400);
    case SQL_IS_DAY_TO_MINUTE:
      ds.hour = u(whole % 86400 / 3600);
      ds.minute = u(whole % 3600 / 60);
      return leading(ds.day, whole / 86400);
    // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds: 93784 % 86400 is 7384,
    // which holds 2 hours; 93784 % 3600 is 184, which holds 3 minutes; 93784 % 60 is 4.
    case SQL_IS_DAY_TO_SECOND:
      ds.hour = u(whole % 86400 / 3600);
      ds.minute = u(whole % 3600 / 60);
      ds.second = u(whole % 60);
      ds.fraction = nanos;
      return leading(ds.day, whole / 86400);
    case SQL_IS_HOUR_TO_MINUTE:
      ds.minute = u(whole % 3600 / 60);
      return leading(ds.hour, whole / 3600);
    case SQL_IS_HOUR_TO_SECOND:
      ds.minute = u(whole % 3600 / 60);
      ds.second = u(whole % 60);
      ds.fraction = nanos;
      return leading(ds.hour, whole / 3600);
    case SQL_IS_MINUTE_TO_SECOND:
      ds.second = u(whole % 60);
      ds.fraction = nanos;
      return leading(ds.minute, whole / 60);
    // An unknown type counts as success, with just the sign written.
    default:
      return true;
  }
}

}  // namespace tw

extern "C" {

// The sign of the interval applies to both the return value and the fraction. A null interval or
// an unknown type gives 0 for both.
int64_t get_base_value(const SQL_INTERVAL_STRUCT* interval, int64_t* fraction) {
  if (fraction != nullptr) *fraction = 0;
  if (interval == nullptr) return 0;
  const int32_t kind = kind_of(*interval);
  const bool negative = interval->interval_sign == SQL_TRUE;
  if (year_month(kind)) {
    const SQL_YEAR_MONTH_STRUCT& ym = interval->intval.year_month;
    // A field that the type does not have is ignored, whatever number it holds.
    const int64_t years = kind == SQL_IS_MONTH ? 0 : ym.year;
    const int64_t months = kind == SQL_IS_YEAR ? 0 : ym.month;
    const int64_t total = years * 12 + months;
    return negative ? -total : total;
  }
  const field_span span = span_of(kind);
  if (span.leading < 0) return 0;
  const SQL_DAY_SECOND_STRUCT& ds = interval->intval.day_second;
  const auto has = [&](int field) { return span.leading <= field && field <= span.trailing; };
  // Widened to 64 bits before multiplying, since a large day count times 86400 passes 32 bits. A
  // negative DAY TO MINUTE interval of 1 day 12:30 gives 86400 + 43200 + 1800 = 131400, returned
  // as -131400.
  const int64_t total = (has(0) ? int64_t{ds.day} * 86400 : 0) +
                        (has(1) ? int64_t{ds.hour} * 3600 : 0) +
                        (has(2) ? int64_t{ds.minute} * 60 : 0) + (has(3) ? int64_t{ds.second} : 0);
  if (fraction != nullptr && has(3)) {
    const int64_t nanos = ds.fraction;
    *fraction = negative ? -nanos : nanos;
  }
  return negative ? -total : total;
}

// Gives the size of one unit of a single-field type in the months or seconds that get_base_value
// returns. Types with several fields have no one unit and give 0.
int32_t get_multiplier(const SQL_INTERVAL_STRUCT* interval) {
  if (interval == nullptr) return 0;
  switch (kind_of(*interval)) {
    case SQL_IS_YEAR: return 12;
    case SQL_IS_MONTH: return 1;
    case SQL_IS_DAY: return 86400;
    case SQL_IS_HOUR: return 3600;
    case SQL_IS_MINUTE: return 60;
    case SQL_IS_SECOND: return 1;
    default: return 0;
  }
}

// Compares the base counts, so 1 DAY equals 24 HOUR. The class is not checked: 1 month and 1
// second both count as 1, so the order means something just within one class.
int32_t interval_compare(const SQL_INTERVAL_STRUCT* x, const SQL_INTERVAL_STRUCT* y) {
  // Seconds and fractions taken together, so that a fraction field beyond
  // 999999999 still orders by what it adds.
  int64_t fx = 0, fy = 0;
  const __int128 vx = static_cast<__int128>(get_base_value(x, &fx)) * kNanos + fx;
  const __int128 vy = static_cast<__int128>(get_base_value(y, &fy)) * kNanos + fy;
  return vx < vy ? -1 : (vx > vy ? 1 : 0);
}

int32_t compare_interval(const Value* a, const Value* b) {
  const bool a_null = a == nullptr || a->null_indicator != 0;
  const bool b_null = b == nullptr || b->null_indicator != 0;
  // NULLs are equal to each other and sort before any value.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  return interval_compare(&a->payload.interval, &b->payload.interval);
}

}  // extern "C"
