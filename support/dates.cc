// Current date, date comparisons and Julian day numbers.
#include <climits>
#include <cstdint>
#include <ctime>

#include "support/tw_date.h"

namespace {

// Supplies the parts of the local date, orders ODBC date, time and timestamp structures, and
// converts between calendar dates and Julian day numbers. ymd_to_jdnl and jdnl_to_ymd mirror each
// other: a negative calendar argument lets the date itself choose the calendar, and years run from
// -1 straight to 1. Results computed in 64 bits are clamped on the way out.
std::tm local_now() {
  std::tm t{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &t);
  return t;
}

int32_t clamp(std::int64_t d) {
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Integer arithmetic is done in 64 bits so that no intermediate overflows;
// C++ division truncates toward zero, as the formulas want while their
// operands are positive. Earlier dates are moved forward by whole 400-year
// cycles (146097 Gregorian days, 146100 Julian ones) first and back after.
std::int64_t gregorian_day(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Truncation makes this -1 for January and February and 0 otherwise, so those months count with
  // the previous year. For 2000-01-01, y2 is 1999 and the sum is 1 + 2483334 + 336 - 51 - 32075 =
  // 2451545.
  const std::int64_t a = (m - 14) / 12;
  const std::int64_t y2 = y + a;
  return d + 1461 * (y2 + 4800) / 4 + 367 * (m - 2 - 12 * a) / 12 - 3 * ((y2 + 4900) / 100) / 4 -
         32075;
}

std::int64_t julian_day(std::int64_t y, std::int64_t m, std::int64_t d) {
  return 367 * y - 7 * (y + 5001 + (m - 9) / 7) / 4 + 275 * m / 9 + d + 1729777;
}

}  // namespace

extern "C" {

int32_t current_year(void) { return local_now().tm_year + 1900; }
int32_t current_month(void) { return local_now().tm_mon + 1; }
int32_t current_day(void) { return local_now().tm_mday; }

// The sign comes from the first field that differs, and 0 means equal. Both pointers are read
// unchecked.
int32_t date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b) {
  if (a->year != b->year) return a->year - b->year;
  if (a->month != b->month) return static_cast<int32_t>(a->month) - b->month;
  return static_cast<int32_t>(a->day) - b->day;
}

int32_t time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b) {
  if (a->hour != b->hour) return static_cast<int32_t>(a->hour) - b->hour;
  if (a->minute != b->minute) return static_cast<int32_t>(a->minute) - b->minute;
  return static_cast<int32_t>(a->second) - b->second;
}

int32_t timestamp_compare(const SQL_TIMESTAMP_STRUCT* a, const SQL_TIMESTAMP_STRUCT* b) {
  if (a->year != b->year) return a->year - b->year;
  if (a->month != b->month) return static_cast<int32_t>(a->month) - b->month;
  if (a->day != b->day) return static_cast<int32_t>(a->day) - b->day;
  if (a->hour != b->hour) return static_cast<int32_t>(a->hour) - b->hour;
  if (a->minute != b->minute) return static_cast<int32_t>(a->minute) - b->minute;
  if (a->second != b->second) return static_cast<int32_t>(a->second) - b->second;
  // Fractions are unsigned 32-bit values, so their difference may not fit the result: 4000000000
  // against 0 gives INT32_MAX instead of wrapping to a negative number.
  return clamp(static_cast<std::int64_t>(a->fraction) - b->fraction);
}

int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar) {
  bool julian = calendar == TW_CALENDAR_JULIAN;
  if (calendar < 0) {
    // Packs the date into one comparable number, so 1582-10-04 becomes 15821004.
    julian = static_cast<std::int64_t>(year) * 10000 + month * 100 + day < TW_GREGORIAN_FIRST_YMD;
  }
  // Closes the gap at the missing year 0: -1 becomes 0 and -4 becomes -3.
  const std::int64_t y = year < 0 ? std::int64_t{year} + 1 : year;
  // Enough cycles to make the year positive: -1 takes one and becomes 399, -400 takes two and
  // becomes 400.
  const std::int64_t cycles = y < 0 ? -y / 400 + 1 : 0;
  const std::int64_t shifted = y + 400 * cycles;
  const std::int64_t days = julian ? julian_day(shifted, month, day) - 146100 * cycles
                                   : gregorian_day(shifted, month, day) - 146097 * cycles;
  return clamp(days);
}

void jdnl_to_ymd(int32_t day_number, int32_t* year, int32_t* month, int32_t* day,
                 int32_t calendar) {
  bool julian = calendar == TW_CALENDAR_JULIAN;
  if (calendar < 0) julian = day_number < TW_GREGORIAN_FIRST_DAY;
  const std::int64_t c = julian ? 146100 : 146097;
  const std::int64_t cycles = day_number < 0 ? -std::int64_t{day_number} / c + 1 : 0;
  std::int64_t x = std::int64_t{day_number} + c * cycles + (julian ? 68607 : 68569);
  // Day 2451545 in the Gregorian calendar gives x = 2520114 and n = 68, then i = 99, k = 11 and d
  // = 1.
  const std::int64_t n = 4 * x / c;
  x = x - (c * n + 3) / 4;
  const std::int64_t i = 4000 * (x + 1) / 1461001;
  x = x - 1461 * i / 4 + 31;
  const std::int64_t k = 80 * x / 2447;
  const std::int64_t d = x - 2447 * k / 80;
  // k counts months from March as 1, so 11 and 12 are January and February of the next year. With
  // k = 11, t is 1, m is 1 and the year is 1900 + 99 + 1 = 2000.
  const std::int64_t t = k / 11;
  const std::int64_t m = k + 2 - 12 * t;
  std::int64_t y = 100 * (n - 49) + i + t - 400 * cycles;
  // Year 0 of the continuous count is written as -1, undoing the step in ymd_to_jdnl.
  if (y < 1) --y;
  if (year != nullptr) *year = clamp(y);
  if (month != nullptr) *month = clamp(m);
  if (day != nullptr) *day = clamp(d);
}

int32_t jdnl_to_dow(int32_t day_number) {
  // Sunday is 0: day 2451545 leaves 6, a Saturday. C++ remainders can be negative, so day -2 gives
  // -1, which is lifted to 6.
  const std::int64_t r = (std::int64_t{day_number} + 1) % 7;
  return static_cast<int32_t>(r < 0 ? r + 7 : r);
}

}  // extern "C"
