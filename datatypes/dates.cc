// Dates and timestamps: the timestamp checks and comparisons, and every
// stored date encoding (julian, formatted, calculated, bit pattern, ASCII)
// converted to and from the intermediate timestamp.
#include "datatypes/dt_dates.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <bit>
#include <cmath>

#include "datatypes/dt_date_internal.h"
#include "datatypes/dt_integer.h"
#include "storagedriver/driver_records.h"
#include "support/tw_date.h"

namespace tw::dt {

namespace {

// Byte order code that goes into a format word: 2 on a little-endian host, 1 otherwise.
constexpr int32_t kHostOrder = std::endian::native == std::endian::little ? 2 : 1;
// Format of an int32_t as this machine holds it. convert_integer uses it as the near side of each
// conversion, so a stored field of another width or byte order can be handled as a plain int32_t.
constexpr uint32_t kNative32 = DT_FORMAT(4, kHostOrder, DT_INT_SIGNED);

// Ticks per day, hour, minute and second of each julian unit (1 = 10^-7 s,
// 2 s, 3 min, 4 h, 5 day); 0 where the unit is coarser than the part.
constexpr int64_t kPerDay[6] = {0, 864000000000LL, 86400, 1440, 24, 1};
// A zero here and in the tables below makes julian_split leave that part alone and julian_count
// add nothing for it. Index 0 is filler: both functions turn a unit outside 1 to 5 into 5 before
// they look anything up.
constexpr int64_t kPerHour[6] = {0, 36000000000LL, 3600, 60, 1, 0};
constexpr int64_t kPerMinute[6] = {0, 600000000LL, 60, 1, 0, 0};
constexpr int64_t kPerSecond[6] = {0, 10000000LL, 1, 0, 0, 0};

// Three characters a month with no separator, so the name of month m starts at 3 * (m - 1). The
// mixed case matters: asciidate_timestamp folds the field's text to it before comparing.
const char kDefaultMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

DTContext* context_of(RDIColumn* column) {
  return column && column->descriptor ? column->descriptor->context : nullptr;
}

// The integer storage may only be read when storage_kind says integer. A null result tells the
// callers that no GET or PUT operators apply.
const DTIntegerFormat* integer_part(RDIColumn* column) {
  if (!column || !column->descriptor || column->descriptor->storage_kind != DT_STORAGE_INTEGER)
    return nullptr;
  return &column->descriptor->storage.integer;
}

// Stores sign and magnitude in 16-bit digits, lowest first: 70000 (0x11170) becomes the digits
// 0x1170 and 1 with length 2. Zero has length 0 and sign 1. The magnitude is formed in unsigned
// arithmetic because negating INT64_MIN as a signed value would overflow.
void int64_to_mpi(int64_t v, MpiValue* m) {
  mpi_zero(m);
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  m->sign = v < 0 ? -1 : 1;
  int32_t n = 0;
  while (mag) {
    m->digits[n++] = static_cast<uint16_t>(mag & 0xffff);
    mag >>= 16;
  }
  m->length = n;
}

// Takes the magnitude back from the highest digit down. Zero digits at the top are dropped first,
// so a long but small number still passes. A negative magnitude may reach 2^63, a positive one
// only 2^63 - 1; on failure *v is left untouched.
bool mpi_to_int64(const MpiValue* m, int64_t* v) {
  int32_t n = m->length;
  while (n > 0 && m->digits[n - 1] == 0) --n;
  if (n > 4) return false;
  uint64_t mag = 0;
  for (int32_t i = n - 1; i >= 0; --i) mag = (mag << 16) | m->digits[i];
  if (m->sign < 0) {
    if (mag > (uint64_t{1} << 63)) return false;
    *v = static_cast<int64_t>(0 - mag);
  } else {
    if (mag >= (uint64_t{1} << 63)) return false;
    *v = static_cast<int64_t>(mag);
  }
  return true;
}

// True when an integer field of the format holds v (fields of 4 bytes or
// more hold every 32-bit value of their signedness).
bool format_holds(uint32_t format, int64_t v) {
  const int32_t width = DT_FORMAT_LENGTH(format);
  const bool is_signed = (format & DT_INT_SIGNED) != 0;
  if (width >= 8) return is_signed || v >= 0;
  if (width < 1) return v == 0;
  // The sign costs one bit: a signed 2-byte field has 15 bits and takes -32768 to 32767, an
  // unsigned 1-byte field has 8 and takes 0 to 255. The width is at most 7 here, so the shift
  // below stays inside 64 bits.
  const int32_t bits = 8 * width - (is_signed ? 1 : 0);
  const int64_t top = int64_t{1} << bits;
  return is_signed ? v >= -top && v < top : v >= 0 && v < top;
}

// The day numbers a date is read from: 0000-01-01 (the first day the epochs
// name; that year shows as no date, so it reads as NULL) to 9999-12-31.
constexpr int64_t kFirstDay = 1721060;
constexpr int64_t kLastDay = 5373484;

// Bytes needed to work on the value as a signed number: an unsigned field needs one more than its
// length, and extra leaves room for operators. A result up to 4 selects 32-bit arithmetic, so a
// signed 4-byte field qualifies and an unsigned one (5) does not.
int32_t width_of(uint32_t format, int32_t extra) {
  return DT_FORMAT_LENGTH(format) + ((format & DT_INT_SIGNED) ? 0 : 1) + extra;
}

}  // namespace

// Without a start day the answer is 0, which makes the years in the field absolute, since this
// value is added on reading and taken off on writing.
int32_t date_start_year(const DTSqlDatetime* part) {
  if (!part->start_day) return 0;
  int32_t y, m, d;
  jdnl_to_ymd(part->start_day, &y, &m, &d, TW_CALENDAR_GREGORIAN);
  return y;
}

// An explicit SQL type wins over the flags, and the time flag is tested before the timestamp flag.
// The results are 9 for a date, 10 for a time and 11 for a timestamp; with neither flag the part
// is a date.
int32_t date_part_type(const DTSqlDatetime* part) {
  if (part->sql_type) return part->sql_type;
  if (part->flags & DT_DATETIME_TIME) return 10;
  if (part->flags & DT_DATETIME_TIMESTAMP) return 11;
  return 9;
}

// Counts from 1: 1 January is 1, and 1 March is 60 in a common year and 61 in a leap year.
int32_t day_of_year(const DTTimestamp* ts) {
  return ymd_to_jdnl(ts->year, ts->month, ts->day, TW_CALENDAR_GREGORIAN) -
         ymd_to_jdnl(ts->year, 1, 1, TW_CALENDAR_GREGORIAN) + 1;
}

// Needs ts->year to be final already, and replaces month and day. A number past the end of the
// year rolls on, so day 366 of 2023 becomes 2024-01-01; that is why the year is written back too.
void apply_day_of_year(DTTimestamp* ts, int32_t doy) {
  int32_t y, m, d;
  jdnl_to_ymd(ymd_to_jdnl(ts->year, 1, 1, TW_CALENDAR_GREGORIAN) + doy - 1, &y, &m, &d,
              TW_CALENDAR_GREGORIAN);
  ts->year = static_cast<SQLSMALLINT>(y);
  ts->month = static_cast<SQLUSMALLINT>(m);
  ts->day = static_cast<SQLUSMALLINT>(d);
}

// Always false without a start day, so values are stored negated only for parts that have one.
bool before_start(const DTSqlDatetime* part, const DTTimestamp* ts) {
  return part->start_day &&
         ymd_to_jdnl(ts->year, ts->month, ts->day, TW_CALENDAR_GREGORIAN) < part->start_day;
}

// Takes one of three routes: a direct read when there are no GET operators, int32_t arithmetic
// when the working width fits 4 bytes, and MpiValue otherwise. Returns 0 with *out set, or the
// result of dterror.
int32_t read_integer_field(RDIColumn* column, uint32_t format, const unsigned char* field,
                           int32_t extra_width, int64_t* out) {
  const DTIntegerFormat* ip = integer_part(column);
  const int32_t count = ip ? ip->get_count : 0;
  // Without operators the count is the field's own number, which the general
  // conversions below only reach through a multi-precision value for an
  // unsigned 4-byte field (every day count of Pelago's dates).
  if (count == 0 && DT_FORMAT_LENGTH(format) >= 1 && DT_FORMAT_LENGTH(format) <= 8) {
    if (!plain_integer_value(format, field, out)) return dterror(context_of(column), 909, dt_column_name(column));
    return 0;
  }
  // julian_extra passes an extra width of 1 when there are operators, so a signed 4-byte count
  // then needs 5 bytes and goes to the multi-precision route, while a signed 3-byte one stays
  // here.
  if (width_of(format, extra_width) <= 4) {
    unsigned char host[4];
    convert_integer(format, field, kNative32, host);
    int32_t v;
    memcpy(&v, host, 4);
    // The operators run in list order, each on the result of the one before.
    for (int32_t i = 0; i < count; ++i) int_operator(v, &ip->get_operations[i], &v);
    *out = v;
    return 0;
  }
  MpiValue m;
  if (format_to_mpi(format, field, &m) != 0) return dterror(context_of(column), 909, dt_column_name(column));
  for (int32_t i = 0; i < count; ++i) mpi_operator(context_of(column), &m, &ip->get_operations[i]);
  // Only the value left after the last operator has to fit 64 bits.
  if (!mpi_to_int64(&m, out)) return dterror(context_of(column), 909, dt_column_name(column));
  return 0;
}

// The counterpart of read_integer_field: the PUT operators run first, then the result is checked
// against the field and converted. On a range error the field has not been written.
int32_t write_integer_field(RDIColumn* column, uint32_t format, unsigned char* field,
                            int32_t extra_width, int64_t value) {
  const DTIntegerFormat* ip = integer_part(column);
  const int32_t count = ip ? ip->put_count : 0;
  if (width_of(format, extra_width) <= 4) {
    // Checked before the cast, which would otherwise wrap a large count into some other date.
    if (value < INT32_MIN || value > INT32_MAX) return date_range_error(column);
    int32_t v = static_cast<int32_t>(value);
    for (int32_t i = 0; i < count; ++i) int_operator(v, &ip->put_operations[i], &v);
    // Checked again after the operators, and against the real field: 40000 fits the int32_t but
    // not a signed 2-byte field, so it is refused here.
    if (!format_holds(format, v)) return date_range_error(column);
    unsigned char host[4];
    memcpy(host, &v, 4);
    convert_integer(kNative32, host, format, field);
    return 0;
  }
  MpiValue m;
  int64_to_mpi(value, &m);
  for (int32_t i = 0; i < count; ++i) mpi_operator(context_of(column), &m, &ip->put_operations[i]);
  // A value the field cannot hold would be cut, or stored as zero when it
  // is negative in an unsigned field, and read back as another date.
  const int32_t bits = 8 * DT_FORMAT_LENGTH(format) - ((format & DT_INT_SIGNED) ? 1 : 0);
  // The zero test is there because a zero that carries a minus sign still fits an unsigned field.
  if ((m.sign < 0 && !mpi_iszero(&m) && !(format & DT_INT_SIGNED)) || mpi_bits(&m) > bits)
    return date_range_error(column);
  mpi_to_format(&m, format, field);
  return 0;
}

// Leading blanks or padding, an optional sign, then digits; anything else
// ends the number. 909 when it leaves 64 bits.
int32_t read_ascii_count(RDIColumn* column, const unsigned char* field, int32_t length,
                         int64_t* out) {
  // A field of nothing but blanks or zero bytes yields 0 and no error.
  int32_t i = 0;
  while (i < length && (field[i] == ' ' || field[i] == '\0')) ++i;
  bool negative = false;
  if (i < length && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  uint64_t v = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '9'; ++i) {
    // The first test keeps v * 10 plus a digit from wrapping, so the second can compare the true
    // value. The magnitude may be at most 2^62, which leaves the negation below free of overflow.
    if (v > (UINT64_MAX - 9) / 10 || v * 10 + static_cast<uint64_t>(field[i] - '0') > (uint64_t{1} << 62))
      return dterror(context_of(column), 909, dt_column_name(column));
    v = v * 10 + static_cast<uint64_t>(field[i] - '0');
  }
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return 0;
}

// Right-aligns the number and fills the front with padding: 451 in a 6-byte field becomes 000451.
// A number longer than the field is refused with 2008 before anything is written, rather than
// losing digits.
int32_t write_ascii_count(RDIColumn* column, int64_t value, unsigned char* field, int32_t length) {
  // The longest 64-bit number takes 20 characters with its sign, so snprintf never cuts the text
  // and n is its true length.
  char text[34];
  int n = snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  if (n > length)
    return dterror(context_of(column), 2008, text, dt_column_name(column), length);
  char pad = '0';
  if (column && column->descriptor && column->descriptor->storage_kind == DT_STORAGE_ASCII &&
      column->descriptor->storage.ascii.padding)
    pad = column->descriptor->storage.ascii.padding;
  memset(field, pad, static_cast<size_t>(length - n));
  memcpy(field + (length - n), text, static_cast<size_t>(n));
  return 0;
}

// A year read from digits: one outside 0 to 9999 becomes -1, which no date
// shows, rather than its low 16 bits.
void set_year(DTTimestamp* ts, int64_t year) {
  // For example 70000 would otherwise be stored as 4464 and pass for a real year, while -1 is
  // turned down by valid_timestamp.
  ts->year = static_cast<SQLSMALLINT>(year >= 0 && year <= 9999 ? year : -1);
}

namespace {

// The civil date of a count of days from 0000-03-01 (0 to 3652364) by
// multiplications and shifts (Euclidean affine functions): centuries of
// 36524.25 days, then years of 365.25 days within the century, then months
// from March of 30.6 days, with no loop and no division the compiler does
// not turn into a multiplication. The year is the proleptic one (0 for the
// first ten months).
inline void civil_from_march_days(uint32_t n, int32_t* year, int32_t* month, int32_t* day) {
  // 146097 is the number of days in 400 years, so 4n + 3 divided by it gives the century. For
  // 2000-01-01, n is 730425: the century comes out as 19 and the day within it as 36465.
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t of_century = n1 % 146097 / 4;  // [0, 36524]
  // 2939745 is 2^32 / 1461 rounded up, and 1461 days make four years, so the high half of the
  // product is the year of the century and the low half the scaled remainder. Continuing the
  // example, 36465 gives year 99 and day of year 306.
  const uint64_t p2 = uint64_t{2939745} * (4 * of_century + 3);
  const auto year_of_century = static_cast<uint32_t>(p2 >> 32);            // [0, 99]
  const uint32_t of_year = static_cast<uint32_t>(p2) / 2939745 / 4;        // [0, 365], from March
  // 2141 / 65536 is about 1 / 30.6, one month per day count, and 197913 makes the count start at 3
  // for March. The high half is the month and the low half the day: day 306 gives 853059, which is
  // month 13, day 1.
  const uint32_t n3 = 2141 * of_year + 197913;
  const uint32_t m = n3 >> 16;                                             // 3 to 14
  // March to December hold 306 days, so from there on the date is in January or February of the
  // next calendar year. In the example month 13 becomes 1 and 1999 becomes 2000.
  const uint32_t after_february = of_year >= 306 ? 1 : 0;
  *year = static_cast<int32_t>(100 * century + year_of_century + after_february);
  *month = static_cast<int32_t>(after_february ? m - 12 : m);
  *day = static_cast<int32_t>((n3 & 0xFFFF) / 2141 + 1);
}

// Day number of 0000-03-01, which is kFirstDay plus the 60 days of January and February in leap
// year 0. Days counted from here are never negative, as the unsigned calculation requires.
constexpr int64_t kMarchOfYearZero = 1721120;

}  // namespace

void gregorian_date(int64_t day_number, int32_t* year, int32_t* month, int32_t* day) {
  // From 0000-03-01 on, a short exact calculation: a scan reads a date per
  // row, and the support library's general conversion (any calendar, any
  // day number) was the larger part of that read.
  if (day_number < kMarchOfYearZero || day_number > kLastDay) {
    // This branch also serves January and February of year 0, which lie inside the permitted days
    // but before the short calculation.
    jdnl_to_ymd(static_cast<int32_t>(day_number), year, month, day, TW_CALENDAR_GREGORIAN);
    return;
  }
  int32_t y = 0;
  civil_from_march_days(static_cast<uint32_t>(day_number - kMarchOfYearZero), &y, month, day);
  // The general conversion counts no year 0: it shows as -1, as no date.
  *year = y < 1 ? y - 1 : y;
}

// Returns 1 with *out filled, 0 when the day falls outside kFirstDay to kLastDay or the sum
// overflows, and 2 for a day in year 0. *out is not written for 0 or 2.
int32_t day_count_date(int64_t count, int32_t start_day, SQL_DATE_STRUCT* out) {
  int64_t day = 0;
  if (__builtin_add_overflow(count, int64_t{start_day}, &day) || day < kFirstDay || day > kLastDay) return 0;
  // The year 0 (its January and February lie before the short calculation)
  // shows as no date.
  if (day < kMarchOfYearZero + 306) return 2;
  // Days before 0001-01-01 have already returned, so the year is at least 1 and needs none of the
  // shift that gregorian_date makes.
  int32_t y = 0, m = 0, d = 0;
  civil_from_march_days(static_cast<uint32_t>(day - kMarchOfYearZero), &y, &m, &d);
  *out = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  return 1;
}

// Splits a count of units since start_day into the parts that type calls for: 9 fills the date, 10
// the time, others both. Parts it does not produce keep their value, so ts must be cleared
// beforehand; bitpattern_to_ts relies on this to combine several counts. Each false return comes
// before the first write to ts.
bool julian_split(int32_t type, int32_t start_day, int32_t unit, int64_t v, DTTimestamp* ts) {
  if (unit < 1 || unit > 5) unit = 5;
  int64_t day = 0;
  if (type != 10) {
    // Floored, so that a count before the start keeps a time of day from 0.
    // A count of days is its own day count (no division per read).
    int64_t days = v;
    if (unit == 5) {
      v = 0;
    } else {
      days = v / kPerDay[unit];
      // The remainder of a negative count is negative or zero in C++, so it is moved up by one
      // day. With minutes, -30 gives day 0 and remainder -30, which becomes 1410 on the day before
      // the start: 23:30.
      v %= kPerDay[unit];
      if (v < 0) {
        v += kPerDay[unit];
        --days;
      }
    }
    // The count comes from stored data and can be near the ends of 64 bits, so the sum is checked
    // for overflow before the range test can be relied on.
    if (__builtin_add_overflow(days, int64_t{start_day}, &day)) return false;
    if (day < kFirstDay || day > kLastDay) return false;
  } else if (v < 0 || v >= kPerDay[unit]) {
    return false;  // a time of day holds less than one day
  }
  if (type != 9) {
    // Each part is taken off and the rest passed down; the zero entries of the tables are skipped
    // because they would divide by zero. With seconds, 3725 gives hour 1, leaving 125, then minute
    // 2 and second 5.
    if (kPerHour[unit]) {
      ts->hour = static_cast<SQLUSMALLINT>(v / kPerHour[unit]);
      v %= kPerHour[unit];
    }
    if (kPerMinute[unit]) {
      ts->minute = static_cast<SQLUSMALLINT>(v / kPerMinute[unit]);
      v %= kPerMinute[unit];
    }
    if (kPerSecond[unit]) {
      ts->second = static_cast<SQLUSMALLINT>(v / kPerSecond[unit]);
      v %= kPerSecond[unit];
    }
    // Only the finest unit leaves anything after the seconds, and what is left is already in 10^-7
    // s, the scale of the fraction in these timestamps.
    if (unit == 1) ts->fraction = static_cast<SQLUINTEGER>(v);
  }
  if (type != 10) {
    int32_t y, m, d;
    gregorian_date(day, &y, &m, &d);
    ts->year = static_cast<SQLSMALLINT>(y);
    ts->month = static_cast<SQLUSMALLINT>(m);
    ts->day = static_cast<SQLUSMALLINT>(d);
  }
  return true;
}

int32_t date_range_error(RDIColumn* column) {
  return dterror(context_of(column), 2012, dt_column_name(column));
}

// The inverse of julian_split. Parts finer than the unit are dropped: with hours, two days after
// the start at 05:59 gives 2 * 24 + 5 = 53.
int64_t julian_count(int32_t type, int32_t column_type, int32_t start_day, int32_t unit,
                     const DTTimestamp* ts) {
  if (unit < 1 || unit > 5) unit = 5;
  int64_t v = 0;
  // A time column (10 or 92) has no date to count from, so its date is left out even when the
  // part's own type would include one. Passing 0 as column_type, as ts_to_bitpattern does,
  // switches this test off.
  if (type != 10 && column_type != 10 && column_type != 92) {
    int64_t d = int64_t{ymd_to_jdnl(ts->year, ts->month, ts->day, TW_CALENDAR_GREGORIAN)} - start_day;
    if (d != 0) v = d * kPerDay[unit];
  }
  if (type != 9) {
    v += int64_t{ts->hour} * kPerHour[unit] + int64_t{ts->minute} * kPerMinute[unit] +
         int64_t{ts->second} * kPerSecond[unit];
    if (unit == 1) v += ts->fraction;
  }
  return v;
}

namespace {

// The 0 for a missing column matches no SQL type that julian_count tests for.
int32_t column_sql_type(const RDIColumn* column) { return column ? column->sql_type : 0; }

// The GET list (on reading) or PUT list (on writing) widens the julian count by one byte.
int32_t julian_extra(RDIColumn* column, bool reading) {
  const DTIntegerFormat* ip = integer_part(column);
  if (!ip) return 0;
  return (reading ? ip->get_count : ip->put_count) > 0 ? 1 : 0;
}

// The formatted numeric elements: 2 digits, FF 2 (hundredths), DDD 3, YYYY 4.
int64_t radix_of(int32_t element) {
  // The power of ten must agree with digit_count. The 1 for other elements, such as separators,
  // tells the formatted integer functions to skip them.
  switch (element) {
    case DT_EL_DDD: return 1000;
    case DT_EL_YYYY: return 10000;
    case DT_EL_DD: case DT_EL_MM: case DT_EL_HH: case DT_EL_MN: case DT_EL_SS: case DT_EL_FF:
    case DT_EL_YY: case DT_EL_CC: return 100;
    default: return 1;
  }
}

// The value of an element for writing, with the relative year.
int64_t element_value(int32_t element, const DTTimestamp* ts, int64_t relative_year) {
  switch (element) {
    case DT_EL_DD: return ts->day;
    case DT_EL_MM: return ts->month;
    case DT_EL_HH: return ts->hour;
    case DT_EL_MN: return ts->minute;
    case DT_EL_SS: return ts->second;
    // From 10^-7 s to hundredths: 2500000 gives 25, and take_element multiplies by 100000 to get
    // back. Anything finer is lost.
    case DT_EL_FF: return ts->fraction / 100000;
    case DT_EL_DDD: return day_of_year(ts);
    case DT_EL_YYYY: return relative_year;
    case DT_EL_YY: return relative_year % 100;
    case DT_EL_CC: return relative_year / 100;
    default: return 0;
  }
}

// Sets an element read from a formatted or calculated value; years are
// finished by the caller. Returns the day of the year for DDD, else 0.
void take_element(int32_t element, int64_t value, DTTimestamp* ts, int64_t* year, int32_t* doy,
                  bool* year_seen) {
  // Century and two-digit year are added up, so they may come in either order: 87 and then century
  // 19 make 1987. A four-digit year replaces whatever was gathered. The timestamp's year is not
  // touched here, because the start year still has to be applied.
  switch (element) {
    case DT_EL_DD: ts->day = static_cast<SQLUSMALLINT>(value); break;
    case DT_EL_MM: ts->month = static_cast<SQLUSMALLINT>(value); break;
    case DT_EL_HH: ts->hour = static_cast<SQLUSMALLINT>(value); break;
    case DT_EL_MN: ts->minute = static_cast<SQLUSMALLINT>(value); break;
    case DT_EL_SS: ts->second = static_cast<SQLUSMALLINT>(value); break;
    case DT_EL_FF: ts->fraction = static_cast<SQLUINTEGER>(value * 100000); break;
    case DT_EL_DDD: *doy = static_cast<int32_t>(value); break;
    case DT_EL_CC: *year += value * 100; *year_seen = true; break;
    case DT_EL_YY: *year += value; *year_seen = true; break;
    case DT_EL_YYYY: *year = value; *year_seen = true; break;
    default: break;
  }
}

// The whole year of a read value: relative digits plus the start year, or,
// for a value stored negated (a date before a signed start), the start year
// less them, so that the value written reads back.
void finish_year(const DTSqlDatetime* part, DTTimestamp* ts, int64_t year, bool year_seen,
                 bool negative, int32_t doy) {
  // With a start year of 1900, a value of 15 years reads as 1915, or as 1885 when it was stored
  // negated.
  const int32_t y0 = date_start_year(part);
  // A part with neither year elements nor a start leaves the year at 0, as for a plain time of
  // day.
  if (year_seen || y0) set_year(ts, negative ? y0 - year : year + y0);
  // Has to come after the year is set, since the same day number falls on another date in a leap
  // year. 0 means that no day of the year was read.
  if (doy) apply_day_of_year(ts, doy);
}

// Reversed, the difference is turned round so that it stays positive before the start: 1885
// against 1900 gives 15. finish_year undoes this from the sign of the value.
int64_t relative_year_of(const DTSqlDatetime* part, const DTTimestamp* ts, bool reversed) {
  const int32_t y0 = date_start_year(part);
  return reversed ? y0 - ts->year : ts->year - y0;
}

// Digits in an ASCII field can carry a minus sign, so only binary fields depend on their format
// here.
bool format_signed(RDIColumn* column, uint32_t format) {
  if (column && column->descriptor && column->descriptor->storage_kind == DT_STORAGE_ASCII)
    return true;
  return (format & DT_INT_SIGNED) != 0;
}

// With multipliers 10000, 100 and 1 for year, month and day, 2024-03-15 becomes 20240315 when
// there is no start. For a date before the start the whole sum is negated, not just the year,
// which is how calculated_split recognises it.
int64_t calculated_sum(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                       bool is_signed) {
  const bool reversed = is_signed && before_start(part, ts);
  const int64_t ry = relative_year_of(part, ts, reversed);
  int64_t total = 0;
  for (int32_t i = 0; i < part->calculated_count; ++i)
    total += element_value(part->calculated[i].element, ts, ry) * part->calculated[i].multiplier;
  (void)column;
  return reversed ? -total : total;
}

// Divides by the multipliers in list order, so they have to run from largest to smallest. 20240315
// by 10000 gives 2024 and leaves 315, by 100 gives 3 and leaves 15, and by 1 gives 15.
void calculated_split(const DTSqlDatetime* part, int64_t v, DTTimestamp* ts) {
  const bool negative = v < 0;
  if (negative) v = -v;
  int64_t year = 0;
  int32_t doy = 0;
  bool year_seen = false;
  for (int32_t i = 0; i < part->calculated_count; ++i) {
    const int64_t m = part->calculated[i].multiplier;
    int64_t value;
    // A multiplier of -1 (or 0) takes the whole rest.
    if (m <= 0) {
      value = v;
      v = 0;
    } else {
      value = v / m;
      v %= m;
    }
    take_element(part->calculated[i].element, value, ts, &year, &doy, &year_seen);
  }
  finish_year(part, ts, year, year_seen, negative, doy);
}

void case_convert(uint32_t flags, char* text, int32_t length, bool mixed_default) {
  // When several flags are set, upper wins over lower and lower over mixed. mixed_default applies
  // only when neither upper nor lower is set.
  bool upper = flags & DT_ASCII_UPPER, lower = flags & DT_ASCII_LOWER;
  bool mixed = (flags & DT_ASCII_MIXED) || (mixed_default && !upper && !lower);
  bool word_start = true;
  for (int32_t i = 0; i < length; ++i) {
    // The ctype functions are defined only for unsigned char values and EOF, so a byte above 127
    // must not reach them as a negative char.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (upper) text[i] = static_cast<char>(toupper(c));
    else if (lower) text[i] = static_cast<char>(tolower(c));
    else if (mixed && isalpha(c)) text[i] = static_cast<char>(word_start ? toupper(c) : tolower(c));
    // Whatever is not a letter starts a new word, so mixed case turns 15-JAN into 15-Jan.
    word_start = !isalpha(c);
  }
}

// Digits of an ASCII date element: blanks and the padding count as 0;
// anything else makes the whole date invalid.
int32_t ascii_digits(const unsigned char* p, int32_t count, char pad, bool* bad) {
  // A blank holds its decimal place: a blank and 7 read as 7, but 1 and a blank as 10. *bad is
  // only ever set, never cleared, so one flag can collect the result of a whole date.
  int32_t v = 0;
  for (int32_t i = 0; i < count; ++i) {
    unsigned char c = p[i];
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    else if (c == ' ' || c == static_cast<unsigned char>(pad)) v *= 10;
    else *bad = true;
  }
  return v;
}

// 0 marks the elements that are not plain digits; the ASCII functions give separators, month names
// and the XY element their own handling.
int32_t digit_count(int32_t element) {
  switch (element) {
    case DT_EL_DDD: return 3;
    case DT_EL_YYYY: return 4;
    case DT_EL_DD: case DT_EL_MM: case DT_EL_YY: case DT_EL_CC: case DT_EL_HH: case DT_EL_MN:
    case DT_EL_SS: case DT_EL_FF: return 2;
    default: return 0;
  }
}

const DTAsciiFormat* ascii_part(RDIColumn* column) {
  if (!column || !column->descriptor || column->descriptor->storage_kind != DT_STORAGE_ASCII)
    return nullptr;
  return &column->descriptor->storage.ascii;
}

int32_t field_length_of(RDIColumn* column) { return column ? column->field_length : 0; }

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

extern "C" {

// Everything is cleared first, so a date has midnight as its time and a time has zeros as its
// date. An unlisted type leaves it all zero. The values are copied with memcpy, so value need not
// be aligned.
void load_timestamp(int32_t sql_type, const void* value, DTTimestamp* ts) {
  *ts = DTTimestamp{};
  switch (sql_type) {
    case 9: case 91: {
      SQL_DATE_STRUCT d;
      memcpy(&d, value, sizeof d);
      ts->year = d.year;
      ts->month = d.month;
      ts->day = d.day;
      break;
    }
    case 10: case 92: {
      SQL_TIME_STRUCT t;
      memcpy(&t, value, sizeof t);
      ts->hour = t.hour;
      ts->minute = t.minute;
      ts->second = t.second;
      break;
    }
    case 11: case 93:
      memcpy(ts, value, sizeof *ts);
      ts->fraction /= 100;  // the engine counts nanoseconds
      break;
    default: break;
  }
}

// Checks just the parts that the type has; a type that is not a date, time or timestamp passes.
// The time parts are unsigned, so only their upper ends need a test. A month of 0 or a year of -1,
// which the readers use for an unreadable date, fails here.
int32_t valid_timestamp(int32_t sql_type, const DTTimestamp* ts) {
  const bool date = ts->year >= 0 && ts->year <= 9999 && ts->month >= 1 && ts->month <= 12 &&
                    ts->day >= 1 && ts->day <= 31;
  const bool time = ts->hour < 24 && ts->minute < 60 && ts->second <= 59;
  switch (sql_type) {
    case 9: case 91: return date;
    case 10: case 92: return time;
    case 11: case 93: return date && time;
    default: return 1;
  }
}

void save_timestamp(int32_t sql_type, const DTTimestamp* ts, void* destination) {
  switch (sql_type) {
    case 9: case 91: {
      SQL_DATE_STRUCT d{ts->year, ts->month, ts->day};
      memcpy(destination, &d, sizeof d);
      break;
    }
    case 10: case 92: {
      SQL_TIME_STRUCT t{ts->hour, ts->minute, ts->second};
      memcpy(destination, &t, sizeof t);
      break;
    }
    // Every other type is written as a timestamp. The fraction goes back from 10^-7 s to
    // nanoseconds in a copy, so the caller's timestamp keeps its own scale.
    default: {
      DTTimestamp out = *ts;
      out.fraction *= 100;
      memcpy(destination, &out, sizeof out);
      break;
    }
  }
}

// Like the comparisons below, gives -1, 0 or 1, decided by the first part that differs.
int32_t compare_date_ts(const DTTimestamp* a, const DTTimestamp* b) {
  if (a->year != b->year) return a->year < b->year ? -1 : 1;
  if (a->month != b->month) return a->month < b->month ? -1 : 1;
  if (a->day != b->day) return a->day < b->day ? -1 : 1;
  return 0;
}

// The fraction does not count here; compare_ts_ts compares it itself as the last step.
int32_t compare_time_ts(const DTTimestamp* a, const DTTimestamp* b) {
  if (a->hour != b->hour) return a->hour < b->hour ? -1 : 1;
  if (a->minute != b->minute) return a->minute < b->minute ? -1 : 1;
  if (a->second != b->second) return a->second < b->second ? -1 : 1;
  return 0;
}

int32_t compare_ts_ts(const DTTimestamp* a, const DTTimestamp* b) {
  if (int32_t c = compare_date_ts(a, b)) return c;
  if (int32_t c = compare_time_ts(a, b)) return c;
  if (a->fraction != b->fraction) return a->fraction < b->fraction ? -1 : 1;
  return 0;
}

// Clears the timestamp, reads the count through the GET operators and splits it. A read error is
// passed on as it is; a count with no date in range gives date_range_error.
int32_t julianinteger_to_ts(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field, uint32_t format) {
  *ts = DTTimestamp{};
  int64_t v;
  if (int32_t rc = read_integer_field(column, format, field, julian_extra(column, true), &v)) return rc;
  if (!julian_split(date_part_type(part), part->start_day, part->interval, v, ts)) return date_range_error(column);
  return 0;
}

int32_t ts_to_julianinteger(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                            unsigned char* field, uint32_t format) {
  // The column's own type is passed along with the part's, so that a time column stores just the
  // time of day.
  int64_t v = julian_count(date_part_type(part), column_sql_type(column), part->start_day,
                           part->interval, ts);
  return write_integer_field(column, format, field, julian_extra(column, false), v);
}

// Works like julianinteger_to_ts, but the count is text that takes up the whole field, and no
// operators are applied.
int32_t juliannumeric_to_ts(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field) {
  *ts = DTTimestamp{};
  int64_t v;
  if (int32_t rc = read_ascii_count(column, field, field_length_of(column), &v)) return rc;
  if (!julian_split(date_part_type(part), part->start_day, part->interval, v, ts)) return date_range_error(column);
  return 0;
}

int32_t ts_to_juliannumeric(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                            unsigned char* field) {
  int64_t v = julian_count(date_part_type(part), column_sql_type(column), part->start_day,
                           part->interval, ts);
  return write_ascii_count(column, v, field, field_length_of(column));
}

// The range has to be tested before the cast, because converting a NaN or a number outside int64_t
// is undefined. The cast drops any fraction of a unit.
int32_t juliandouble_to_ts(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                           double value) {
  *ts = DTTimestamp{};
  // 2^62 ticks lie far beyond every calendar: a count past them has no date.
  if (!std::isfinite(value) || std::fabs(value) >= 4611686018427387904.0 ||
      !julian_split(date_part_type(part), part->start_day, part->interval, static_cast<int64_t>(value), ts))
    return date_range_error(column);
  return 0;
}

// Stores a whole number of units; the conversion to double is exact for counts up to 2^53.
int32_t ts_to_juliandouble(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                           double* value) {
  *value = static_cast<double>(julian_count(date_part_type(part), column_sql_type(column),
                                            part->start_day, part->interval, ts));
  return 0;
}

// Gathers each element's bits from the pattern items, then builds the timestamp in a fixed order:
// day and time counts, single parts over them, the year, and last the day of the year.
int32_t bitpattern_to_ts(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                         const unsigned char* field) {
  *ts = DTTimestamp{};
  const int32_t n = field_length_of(column);
  uint64_t gathered[DT_EL_XY + 1] = {};
  int32_t shift[DT_EL_XY + 1] = {};
  for (int32_t i = 0; i < part->pattern_count && i < 17; ++i) {
    const DTPatternItem& it = part->pattern[i];
    // Items with an unknown element, or a byte beyond the field, are passed over; n is 0 without a
    // column, so nothing is read then.
    if (it.element < 1 || it.element > DT_EL_XY || it.byte_index >= n) continue;
    // Byte order 1 numbers the bytes from the end of the field.
    const int32_t at = part->byte_order == 1 ? n - 1 - it.byte_index : it.byte_index;
    // From a byte of 0xA9, low_bit 3 and 5 bits give 0x15, which is 21.
    const uint32_t bits = (static_cast<uint32_t>(field[at]) >> it.low_bit) & ((1u << it.bits) - 1u);
    // An element may be spread over several items, lowest bits first; each goes above those
    // already gathered. The limit keeps the shift within 64 bits.
    if (shift[it.element] < 63) gathered[it.element] |= static_cast<uint64_t>(bits) << shift[it.element];
    shift[it.element] += it.bits;
  }
  // Presence is judged by the bits read and not by the value, so a stored zero still counts as
  // given.
  auto has = [&](int32_t e) { return shift[e] > 0; };
  int64_t year = date_start_year(part);
  bool shown = true;
  if (has(DT_EL_JD)) shown &= julian_split(9, part->start_day, part->jd_interval, static_cast<int64_t>(gathered[DT_EL_JD]), ts);
  if (has(DT_EL_JTS)) shown &= julian_split(11, part->start_day, part->jts_interval, static_cast<int64_t>(gathered[DT_EL_JTS]), ts);
  if (has(DT_EL_JT)) shown &= julian_split(10, 0, part->jt_interval, static_cast<int64_t>(gathered[DT_EL_JT]), ts);
  if (!shown) return date_range_error(column);
  // A day count already includes the start day, so its year replaces the start year instead of
  // being added to it.
  if (has(DT_EL_JD) || has(DT_EL_JTS)) year = ts->year;
  if (has(DT_EL_DD)) ts->day = static_cast<SQLUSMALLINT>(gathered[DT_EL_DD]);
  if (has(DT_EL_MM)) ts->month = static_cast<SQLUSMALLINT>(gathered[DT_EL_MM]);
  if (has(DT_EL_HH)) ts->hour = static_cast<SQLUSMALLINT>(gathered[DT_EL_HH]);
  if (has(DT_EL_MN)) ts->minute = static_cast<SQLUSMALLINT>(gathered[DT_EL_MN]);
  if (has(DT_EL_SS)) ts->second = static_cast<SQLUSMALLINT>(gathered[DT_EL_SS]);
  // The fraction is held here in full 10^-7 s, not in hundredths as in the formatted encodings.
  if (has(DT_EL_FF)) ts->fraction = static_cast<SQLUINTEGER>(gathered[DT_EL_FF]);
  // Elements that are not in the pattern were never gathered and add 0.
  year += static_cast<int64_t>(gathered[DT_EL_YY] + gathered[DT_EL_YYYY] + gathered[DT_EL_CC] * 100);
  set_year(ts, year);
  if (has(DT_EL_DDD)) apply_day_of_year(ts, static_cast<int32_t>(gathered[DT_EL_DDD]));
  return 0;
}

int32_t ts_to_bitpattern(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                         unsigned char* field) {
  const int32_t n = field_length_of(column);
  // The items are merged with OR below, so the field must start at zero; bits that no item covers
  // stay zero.
  memset(field, 0, static_cast<size_t>(n));
  bool has_cc = false;
  for (int32_t i = 0; i < part->pattern_count && i < 17; ++i)
    has_cc = has_cc || part->pattern[i].element == DT_EL_CC;
  int64_t year = ts->year - date_start_year(part);
  int64_t century = 0;
  // The year is divided only when the pattern has a century to take the other half. Otherwise the
  // year elements get the whole relative year.
  if (has_cc) {
    century = year / 100;
    year %= 100;
  }
  uint64_t values[DT_EL_XY + 1] = {};
  values[DT_EL_DD] = ts->day;
  values[DT_EL_MM] = ts->month;
  values[DT_EL_HH] = ts->hour;
  values[DT_EL_MN] = ts->minute;
  values[DT_EL_SS] = ts->second;
  values[DT_EL_FF] = ts->fraction;
  values[DT_EL_YY] = static_cast<uint64_t>(year);
  values[DT_EL_YYYY] = static_cast<uint64_t>(year);
  values[DT_EL_CC] = static_cast<uint64_t>(century);
  values[DT_EL_DDD] = static_cast<uint64_t>(day_of_year(ts));
  // The counts are worked out whether or not the pattern uses them. The column type of 0 keeps the
  // date in them even for a time column.
  values[DT_EL_JD] = static_cast<uint64_t>(julian_count(9, 0, part->start_day, part->jd_interval, ts));
  values[DT_EL_JT] = static_cast<uint64_t>(julian_count(10, 0, 0, part->jt_interval, ts));
  values[DT_EL_JTS] = static_cast<uint64_t>(julian_count(11, 0, part->start_day, part->jts_interval, ts));
  for (int32_t i = 0; i < part->pattern_count && i < 17; ++i) {
    const DTPatternItem& it = part->pattern[i];
    if (it.element < 1 || it.element > DT_EL_XY || it.byte_index >= n || it.bits == 0) continue;
    const int32_t at = part->byte_order == 1 ? n - 1 - it.byte_index : it.byte_index;
    const uint32_t mask = (1u << it.bits) - 1u;
    field[at] = static_cast<unsigned char>(field[at] | ((values[it.element] & mask) << it.low_bit));
    // Drops the bits just stored, so the next item of the same element takes the next higher ones,
    // as bitpattern_to_ts expects. A year of 2024 (0x7E8) over items of 8 and 4 bits is stored as
    // 0xE8 and then 7.
    values[it.element] >>= it.bits;
  }
  return 0;
}

// The list runs from the lowest digits up. With day, month and four-digit year, 20240315 gives 15
// and leaves 202403, then 3 and leaves 2024, which is the year.
int32_t formatint_to_ts(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                        const unsigned char* field, uint32_t format) {
  *ts = DTTimestamp{};
  int64_t v;
  if (int32_t rc = read_integer_field(column, format, field, 0, &v)) return rc;
  const bool negative = v < 0;
  if (negative) v = -v;
  int64_t year = 0;
  int32_t doy = 0;
  bool year_seen = false;
  for (int32_t i = 0; i < part->formatted_count; ++i) {
    const int32_t e = part->formatted[i].element;
    const int64_t r = radix_of(e);
    // Elements without digits take no place in the number, so nothing may be divided off for them.
    if (r == 1) continue;
    take_element(e, v % r, ts, &year, &doy, &year_seen);
    v /= r;
  }
  finish_year(part, ts, year, year_seen, negative, doy);
  return 0;
}

// Builds the number from its lowest digits: 15 * 1 + 3 * 100 + 2024 * 10000 = 20240315. place
// grows by each element's radix, in the same order in which formatint_to_ts divides.
int32_t ts_to_formatint(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                        unsigned char* field, uint32_t format) {
  // Only a signed field can mark a date before the start by a negative value.
  const bool reversed = (format & DT_INT_SIGNED) && before_start(part, ts);
  const int64_t ry = relative_year_of(part, ts, reversed);
  int64_t total = 0, place = 1;
  for (int32_t i = 0; i < part->formatted_count; ++i) {
    const int32_t e = part->formatted[i].element;
    const int64_t r = radix_of(e);
    if (r == 1) continue;
    total += element_value(e, ts, ry) * place;
    place *= r;
  }
  return write_integer_field(column, format, field, 0, reversed ? -total : total);
}

// Walks the elements from left to right, p being the offset of the next one. The elements have
// fixed widths, so one that does not fit in the rest of the field makes the date invalid.
int32_t asciidate_timestamp(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field) {
  *ts = DTTimestamp{};
  const int32_t n = field_length_of(column);
  const DTAsciiFormat* ap = ascii_part(column);
  const char pad = ap ? ap->padding : '0';
  const char* months = part->months[0] ? part->months : kDefaultMonths;
  const bool extend = part->flags & DT_DATETIME_EXTEND_YY;
  bool bad = false;
  int64_t year = 0;
  int32_t doy = 0, p = 0;
  for (int32_t i = 0; i < part->formatted_count; ++i) {
    const int32_t e = part->formatted[i].element;
    int32_t width = digit_count(e);
    if (e == DT_EL_SEPARATOR) width = 1;
    if (e == DT_EL_MMM) width = 3;
    if (e == DT_EL_XY) width = 2;
    if (p + width > n) {
      bad = true;
      break;
    }
    const unsigned char* at = field + p;
    p += width;
    if (e == DT_EL_SEPARATOR) continue;
    if (e == DT_EL_MMM) {
      char name[4] = {static_cast<char>(at[0]), static_cast<char>(at[1]), static_cast<char>(at[2]), 0};
      // With the default names the text is folded to mixed case, so MAR matches Mar. A column with
      // its own names has the text folded by its own case flags instead.
      case_convert(part->months[0] && ap ? ap->flags : 0, name, 3, !part->months[0]);
      // Stays 0 when no name matches, which valid_timestamp turns down.
      ts->month = 0;
      for (int32_t m = 0; m < 12; ++m)
        if (strncmp(months + 3 * m, name, 3) == 0) {
          ts->month = static_cast<SQLUSMALLINT>(m + 1);
          break;
        }
      continue;
    }
    if (e == DT_EL_XY) {
      // The first character holds the tens: digits for 0 to 99, capitals from 100 and small
      // letters from 360. B5 is 110 + 5 = 115, which is 2015 with a start year of 1900.
      int32_t tens = 0;
      if (at[0] >= '1' && at[0] <= '9') tens = (at[0] - '0') * 10;
      else if (at[0] >= 'A' && at[0] <= 'Z') tens = 100 + (at[0] - 'A') * 10;
      else if (at[0] >= 'a' && at[0] <= 'z') tens = 360 + (at[0] - 'a') * 10;
      year += tens + (at[1] >= '1' && at[1] <= '9' ? at[1] - '0' : 0);
      continue;
    }
    // A first character at or above extend_yy[0] means a year of 100 or more after the start. If
    // the two characters are A and 0, B5 gives 100 + 10 + 5 = 115.
    if (e == DT_EL_YY && extend && at[0] >= part->extend_yy[0]) {
      year += 100 + 10 * (at[0] - part->extend_yy[0]) +
              (at[1] >= part->extend_yy[1] ? at[1] - part->extend_yy[1] : 0);
      continue;
    }
    const int32_t v = ascii_digits(at, width, pad, &bad);
    bool seen = false;
    take_element(e, v, ts, &year, &doy, &seen);
  }
  // Unreadable text is not an error: the result is 0, and the caller learns of it from the
  // timestamp failing valid_timestamp.
  if (bad) {
    ts->month = 0;  // reads as an invalid date
    return 0;
  }
  ts->year = static_cast<SQLSMALLINT>(year + date_start_year(part));
  if (doy) apply_day_of_year(ts, doy);
  return 0;
}

int32_t timestamp_asciidate(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                            unsigned char* field) {
  const int32_t n = field_length_of(column);
  const DTAsciiFormat* ap = ascii_part(column);
  const char pad = ap && ap->padding ? ap->padding : '0';
  const char* months = part->months[0] ? part->months : kDefaultMonths;
  const bool extend = part->flags & DT_DATETIME_EXTEND_YY;
  const int64_t ry = ts->year - date_start_year(part);
  // The part of the field after the last element keeps these blanks.
  memset(field, ' ', static_cast<size_t>(n));
  int32_t p = 0;
  // p moves on even past the end, so text that is too long is cut at the field's length and never
  // written beyond it.
  auto put = [&](char c) {
    if (p < n) field[p] = static_cast<unsigned char>(c);
    ++p;
  };
  for (int32_t i = 0; i < part->formatted_count; ++i) {
    const int32_t e = part->formatted[i].element;
    if (e == DT_EL_SEPARATOR) {
      put(part->formatted[i].separator);
    } else if (e == DT_EL_MMM) {
      // A month out of range falls back to the first name, which keeps the index inside the table.
      const int32_t m = ts->month >= 1 && ts->month <= 12 ? ts->month - 1 : 0;
      for (int32_t k = 0; k < 3; ++k) put(months[3 * m + k]);
    } else if (e == DT_EL_XY) {
      // The reverse of the reading: 115 gives tens 'A' + 1 = 'B' and then '5'.
      const int64_t tens = ry / 10;
      char c = ry < 100 ? static_cast<char>('0' + tens)
               : ry < 360 ? static_cast<char>('A' + (ry - 100) / 10)
                          : static_cast<char>('a' + (ry - 360) / 10);
      put(c);
      put(static_cast<char>('0' + ry % 10));
    } else if (e == DT_EL_YY && extend && ry >= 100) {
      // Mirrors the extended two-digit year of asciidate_timestamp; years below 100 are written as
      // ordinary digits further down.
      put(static_cast<char>(part->extend_yy[0] + (ry - 100) / 10));
      put(static_cast<char>(part->extend_yy[1] + (ry - 100) % 10));
    } else if (int32_t width = digit_count(e)) {
      int64_t v = element_value(e, ts, ry);
      if (v < 0) v = -v;
      char digits[8];
      // Filled from the right, so the digits above the element's width are left out; the widest
      // element has 4, within the buffer's 8.
      for (int32_t k = width - 1; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      // Leading zeros become the padding character, but the last digit always stays: with blank
      // padding, 7 is written as a blank and 7, and 0 as a blank and 0.
      for (int32_t k = 0; k < width - 1 && digits[k] == '0'; ++k) digits[k] = pad;
      for (int32_t k = 0; k < width; ++k) put(digits[k]);
    }
  }
  // Runs last and over the whole field, since month names are copied in the case of their table.
  // Without a case flag the text stays as it is.
  if (ap) case_convert(ap->flags, reinterpret_cast<char*>(field), n, false);
  return 0;
}

// The column's storage decides how the number is read; calculated_split then takes it apart. A
// result of 0 means that the number was read, not that its parts form a valid date.
int32_t get_calculated_date(RDIColumn* column, const DTSqlDatetime* part, DTTimestamp* ts,
                            const unsigned char* field) {
  *ts = DTTimestamp{};
  const int32_t kind = column && column->descriptor ? column->descriptor->storage_kind : 0;
  int64_t v;
  if (kind == DT_STORAGE_INTEGER) {
    if (int32_t rc = read_integer_field(column, column->descriptor->storage.integer.format, field, 0, &v)) return rc;
  } else if (kind == DT_STORAGE_ASCII) {
    if (int32_t rc = read_ascii_count(column, field, field_length_of(column), &v)) return rc;
  } else {
    return dterror(context_of(column), 910, dt_column_name(column),
                   "Invalid storage type for calculated dates.");
  }
  calculated_split(part, v, ts);
  return 0;
}

// The same choice of storage for writing. A negated sum for a date before the start is allowed in
// ASCII and in signed integers; with an unsigned integer format_signed turns the reversal off.
int32_t put_calculated_date(RDIColumn* column, const DTSqlDatetime* part, const DTTimestamp* ts,
                            unsigned char* field) {
  const int32_t kind = column && column->descriptor ? column->descriptor->storage_kind : 0;
  if (kind == DT_STORAGE_INTEGER) {
    const uint32_t format = column->descriptor->storage.integer.format;
    return write_integer_field(column, format, field, 0,
                               calculated_sum(column, part, ts, format_signed(column, format)));
  }
  if (kind == DT_STORAGE_ASCII)
    return write_ascii_count(column, calculated_sum(column, part, ts, true), field,
                             field_length_of(column));
  return dterror(context_of(column), 910, dt_column_name(column),
                 "Invalid storage type for calculated dates.");
}

}  // extern "C"
