// Dates and timestamps: each encoding converts its table of cases both ways
// through the SQL-side datetime routines; range checks, splits, invalid stored
// dates and the encodings' own errors.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "datatypes/dt_date_internal.h"
#include "datatypes/dt_dates.h"
#include "datatypes/dt_sql_side.h"
#include "support/tw_date.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

// The tests share one column and one record. load binds a definition to them, put stores through
// the general datetime routine, and the tests then inspect the record's bytes or read them back.
// Each load replaces what the one before it set up.
class DatesTest : public DtTest {
 protected:
  // Loads the definition on a column of the SQL type over a zeroed record.
  void load(const char* text, int32_t sql_type) {
    // Starting from an empty column keeps the descriptor and routines of an earlier load from
    // leaking into the next case.
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.sql_type = sql_type;
    memset(record_, 0, sizeof record_);
    // A failed assertion here leaves only load, not the calling test. The column then has no data
    // pointer, which is set after this line.
    ASSERT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
    column_.data = record_;
  }
  int32_t put(const Value& v) {
    // The routine takes a Value it may change, so it gets a copy and the table's value stays good
    // for the later comparison.
    Value copy = v;
    return dtdatetime_put(&column_, &copy);
  }
  unsigned char record_[64];
};

// The value starts zeroed, so its null indicator is 0 and the unused payload bytes are known. The
// tests compare payload bytes with memcmp.
Value date_value(int y, int m, int d) {
  Value v{};
  v.type = TW_VALUE_DATE;
  v.payload.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  return v;
}
Value time_value(int h, int m, int s) {
  Value v{};
  v.type = TW_VALUE_TIME;
  v.payload.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)};
  return v;
}
// The last argument is the fraction in billionths of a second: 500000000 is half a second.
Value ts_value(int y, int mo, int d, int h, int mi, int s, uint32_t ns) {
  Value v{};
  v.type = TW_VALUE_TIMESTAMP;
  v.payload.timestamp = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                         static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), ns};
  return v;
}

// Fills from the last byte back, taking the low eight bits each time. A negative number carries
// its sign through the shift: -100506 in four bytes is FF FE 77 66.
std::vector<unsigned char> big_endian(int64_t v, int width) {
  std::vector<unsigned char> out(static_cast<size_t>(width));
  for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<unsigned char>(v & 0xff);
  return out;
}
// The terminating zero is left out, since the stored fields hold none.
std::vector<unsigned char> text_bytes(const char* t) { return {t, t + strlen(t)}; }

// Every encoding: the engine value stores as the bytes, and the bytes read
// back as the engine value.
TEST_F(DatesTest, EncodingsConvertBothWays) {
  struct Case {
    const char* text;
    int32_t sql_type;
    Value value;
    std::vector<unsigned char> stored;
  };
  // Counts 100-nanosecond steps: 730485 days from 0000-01-01 to 2000-01-01, twelve hours, and
  // 5000000 steps for the half second.
  const int64_t nanos = 730485LL * 864000000000LL + 12LL * 36000000000LL + 5000000LL;
  // START moves the origin of the year. With 1900, 1999-12-31 is 99 * 10000 + 1231 = 991231, and
  // day 34 of 2001 is 101 * 1000 + 34 = 101034. Years before it make the whole number negative, so
  // 1890-05-06 is -100506. In the bit patterns 2001-02-03 is 21 * 512 + 2 * 32 + 3 = 0x2A43; the
  // byte order changes where the bytes lie, not the pattern's byte numbers.
  const Case cases[] = {
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) JULIAN(DATE INTERVAL=DAY START=0000-01-01)", 9,
       date_value(1999, 1, 1), big_endian(730120, 4)},
      {"BASE(LENGTH=8) INTEGER(BIG_ENDIAN SIGNED) JULIAN(TIMESTAMP INTERVAL=NANOSECOND START=0000-01-01)", 11,
       ts_value(2000, 1, 1, 12, 0, 0, 500000000), big_endian(nanos, 8)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) JULIAN(TIME INTERVAL=SECOND START=1990-01-01)", 10,
       time_value(1, 2, 5), big_endian(3725, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN UNSIGNED) JULIAN(DATE INTERVAL=DAY START=1899-12-31)", 9,
       date_value(2000, 1, 1), big_endian(36525, 4)},
      {"BASE(LENGTH=6) ASCII() JULIAN(DATE INTERVAL=DAY START=1899-12-31)", 9, date_value(2000, 1, 1),
       text_bytes("036525")},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) FORMATTED(DATE FORMAT=YYYY,MM,DD)", 9,
       date_value(1999, 12, 31), big_endian(19991231, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) FORMATTED(DATE FORMAT=YYYY,MM,DD START=1900-01-01)", 9,
       date_value(1999, 12, 31), big_endian(991231, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) FORMATTED(DATE FORMAT=YYYY,DDD START=1900-01-01)", 9,
       date_value(2001, 2, 3), big_endian(101034, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) FORMATTED(DATE FORMAT=YYYY,MM,DD START=1900-01-01)", 9,
       date_value(1890, 5, 6), big_endian(-100506, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) CALCULATED(DATE FORMAT=YYYY[10000],MM[100],DD[1])", 9,
       date_value(2001, 2, 3), big_endian(20010203, 4)},
      {"BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) CALCULATED(TIME FORMAT=HH[3600],MN[60],SS[1])", 10,
       time_value(1, 2, 5), big_endian(3725, 4)},
      {"BASE(LENGTH=8) ASCII() CALCULATED(DATE FORMAT=YYYY[10000],MM[100],DD[1])", 9,
       date_value(2001, 2, 3), text_bytes("20010203")},
      {"BASE(LENGTH=9) ASCII(PADDING=48) FORMATTED(DATE FORMAT=DD,/,MMM,/,YY START=1900-01-01)", 9,
       date_value(1999, 3, 5), text_bytes("05/Mar/99")},
      {"BASE(LENGTH=8) ASCII(PADDING=48 UPPERCASE) FORMATTED(DATE FORMAT=DD,/,MM,/,YY START=1900-01-01)", 9,
       date_value(1941, 3, 5), text_bytes("05/03/41")},
      {"BASE(LENGTH=6) ASCII(PADDING=48) FORMATTED(TIME FORMAT=HH,MN,SS)", 10, time_value(13, 5, 9),
       text_bytes("130509")},
      {"BASE(LENGTH=8) ASCII(PADDING=32) FORMATTED(DATE FORMAT=YYYY,MM,DD)", 9, date_value(990, 7, 4),
       text_bytes(" 990 7 4")},
      // The DOS date: day in bits 0-4, month 5-8, years since 1980 in 9-15.
      {"BASE(LENGTH=2) BINARY() BITPATTERN(DATE BIG_ENDIAN START=1980-01-01 "
       "PATTERN(DD[0:0:5],MM[0:5:3],MM[1:0:1],YYYY[1:1:7]))", 9, date_value(2001, 2, 3), {0x2A, 0x43}},
      {"BASE(LENGTH=2) BINARY() BITPATTERN(DATE LITTLE_ENDIAN START=1980-01-01 "
       "PATTERN(DD[0:0:5],MM[0:5:3],MM[1:0:1],YYYY[1:1:7]))", 9, date_value(2001, 2, 3), {0x43, 0x2A}},
      {"BASE(LENGTH=4) BINARY() BITPATTERN(DATE BIG_ENDIAN JD_INTERVAL=DAY START=1899-12-31 "
       "PATTERN(JD[0:0:8],JD[1:0:8],JD[2:0:8]))", 9, date_value(2000, 1, 1), big_endian(36525, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text, c.sql_type);
    ASSERT_EQ(put(c.value), 0);
    // Only the field's own bytes are compared, as many as the case lists.
    EXPECT_EQ(std::vector<unsigned char>(record_, record_ + c.stored.size()), c.stored);
    // The record is rebuilt from the expected bytes before the read, so reading is tested apart
    // from what put left behind.
    memset(record_, 0, sizeof record_);
    memcpy(record_, c.stored.data(), c.stored.size());
    unsigned char out[sizeof(SQL_TIMESTAMP_STRUCT)] = {};
    int32_t length = 0;
    ASSERT_EQ(dtdatetime_get(&column_, out, sizeof out, &length), 0);
    // With room for a timestamp the reported length is that of a timestamp, for dates and times as
    // well.
    ASSERT_EQ(length, static_cast<int32_t>(sizeof out));
    // For a date or a time only the first six bytes carry the value; the rest of the buffer is not
    // checked.
    const size_t size = c.sql_type == 11 ? sizeof(SQL_TIMESTAMP_STRUCT) : 6;
    EXPECT_EQ(memcmp(out, &c.value.payload, size), 0);
  }
  // Checked once after the loop, so an error posted by any case shows up here.
  EXPECT_TRUE(posted().empty());
}

// Packed digits and floating storage: what is stored reads back.
TEST_F(DatesTest, PackedAndFloatingStorageRoundTrip) {
  // Unlike the table above, this one names no stored bytes: a case passes if its value survives
  // the trip through the record.
  struct Case {
    const char* text;
    int32_t sql_type;
    Value value;
  };
  const Case cases[] = {
      {"BASE(LENGTH=5) PACKED(RIGHT_JUSTIFIED) JULIAN(DATE INTERVAL=DAY START=0000-01-01)", 9, date_value(1999, 1, 1)},
      {"BASE(LENGTH=5) PACKED(RIGHT_JUSTIFIED) FORMATTED(DATE FORMAT=YYYY,MM,DD)", 9, date_value(2001, 2, 3)},
      {"BASE(LENGTH=8) FLOATING(NATIVE_DOUBLE) JULIAN(TIMESTAMP INTERVAL=SECOND START=1970-01-01)", 11,
       ts_value(2024, 6, 14, 10, 20, 30, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text, c.sql_type);
    ASSERT_EQ(put(c.value), 0);
    // Makes sure that put wrote something. The record is zero after load, and eight bytes reach
    // past the five-byte packed fields into bytes that stay zero.
    EXPECT_NE(std::vector<unsigned char>(record_, record_ + 8), std::vector<unsigned char>(8, 0));
    SQL_TIMESTAMP_STRUCT out{};
    int32_t length = 0;
    ASSERT_EQ(dtdatetime_get(&column_, &out, sizeof out, &length), 0);
    EXPECT_EQ(memcmp(&out, &c.value.payload, c.sql_type == 11 ? sizeof out : 6), 0);
  }
  EXPECT_TRUE(posted().empty());
}

// Two-character years beyond 1999 turn the tens into a letter, starting at code 65. Counted from
// 1900, 2005 is 105, so ten tens and a 5 give "A5"; 2019 is 119 and gives "B9". 1999 keeps its
// plain digits.
TEST_F(DatesTest, ExtendedTwoDigitYears) {
  load("BASE(LENGTH=2) ASCII(PADDING=48) FORMATTED(DATE FORMAT=YY EXTEND_YY=65,48 START=1900-01-01)", 9);
  const DTSqlDatetime* part = &column_.descriptor->sql.datetime;
  struct Case { int year; const char* text; };
  for (const Case& c : {Case{2005, "A5"}, Case{2019, "B9"}, Case{1999, "99"}}) {
    DTTimestamp ts{};
    ts.year = static_cast<SQLSMALLINT>(c.year);
    unsigned char field[2];
    // The encoding's own routines are called here directly, without dtdatetime_put, because a
    // format of a year alone leaves month and day at zero.
    ASSERT_EQ(timestamp_asciidate(&column_, part, &ts, field), 0);
    EXPECT_EQ(std::string(field, field + 2), c.text);
    DTTimestamp back{};
    ASSERT_EQ(asciidate_timestamp(&column_, part, &back, field), 0);
    EXPECT_EQ(back.year, c.year);
  }
}

TEST_F(DatesTest, ChecksAndComparisons) {
  // The checks look at each part's range only. February 31 passes because 31 is a possible day,
  // while month 13 and second 60 fail. For a code that is not a date or time, such as 4, even the
  // value with month 13 passes.
  DTTimestamp a{2001, 2, 31, 0, 0, 0, 0}, b{2001, 13, 1, 0, 0, 0, 0}, t{0, 0, 0, 23, 59, 60, 0};
  EXPECT_EQ(valid_timestamp(9, &a), 1);
  EXPECT_EQ(valid_timestamp(9, &b), 0);
  EXPECT_EQ(valid_timestamp(10, &t), 0);
  EXPECT_EQ(valid_timestamp(11, &a), 1);
  EXPECT_EQ(valid_timestamp(4, &b), 1);
  // The two values differ only in the fraction. The date and time comparisons ignore it, and only
  // the full comparison puts x before y.
  DTTimestamp x{2001, 2, 3, 4, 5, 6, 7}, y{2001, 2, 3, 4, 5, 6, 8};
  EXPECT_EQ(compare_date_ts(&x, &y), 0);
  EXPECT_EQ(compare_time_ts(&x, &y), 0);
  EXPECT_LT(compare_ts_ts(&x, &y), 0);
  EXPECT_GT(compare_ts_ts(&y, &x), 0);
}

TEST_F(DatesTest, InvalidStoredDatesReadAsNullAndSplitMapsCenturies) {
  load("BASE(LENGTH=4) INTEGER(BIG_ENDIAN SIGNED) FORMATTED(DATE FORMAT=YYYY,MM,DD)", 9);
  // Month 13 cannot be a date. The read still succeeds and reports NULL through the length, with
  // no error returned.
  auto stored = big_endian(20011301, 4);
  memcpy(record_, stored.data(), 4);
  SQL_DATE_STRUCT out{};
  int32_t length = 0;
  ASSERT_EQ(dtdatetime_get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(length, -1);

  // The split is at 50: years 00 to 49 take 2000 and the rest take 1900. The cases sit on both
  // sides of it, 49 giving 2049 and 50 giving 1950.
  load("BASE(LENGTH=6) ASCII(PADDING=48) FORMATTED(DATE FORMAT=YY,MM,DD SPLIT=50,2000,1900,1900)", 9);
  struct Case { const char* text; int year; };
  for (const Case& c : {Case{"490101", 2049}, Case{"990101", 1999}, Case{"500101", 1950}}) {
    memcpy(record_, c.text, 6);
    ASSERT_EQ(dtdatetime_get(&column_, &out, sizeof out, &length), 0);
    EXPECT_EQ(out.year, c.year) << c.text;
  }
}

// Julian counts in integer fields of every width, byte order and sign form
// read the same through the plain reading of fields without operators as
// through the general conversions, which a GET list adding 0 takes without
// changing the count: the same date, time or timestamp bytes and length, NULL
// for the null form, and the same errors (909 a count beyond 64 bits, 2012 one
// that names no day or time of day).
TEST_F(DatesTest, JulianCountsReadTheSameWhicheverWayTheyAreRead) {
  struct Case {
    const char* integer;  // the INTEGER clause's attributes
    const char* julian;   // the JULIAN clause's attributes
    int32_t sql_type;
    std::vector<unsigned char> stored;
    long error;  // 0, or the error posted
  };
  const char* kLongDate = "DATE INTERVAL=DAY START=1899-12-31";
  // Many cases are pairs around a limit. Day 2958464 (80 24 2D 00) is 9999-12-31 and the next is
  // refused; 86399 seconds is a time and 86400 is not. The bytes with only the top bit set are a
  // huge negative count when signed, error 2012, and too large for 64 bits when unsigned, error
  // 909. With ONESCOMP, 80 00 9C 40 and 7F FF FF FF both name days, which they would not as
  // ordinary signed integers.
  const Case cases[] = {
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 9, {0x01, 0, 0, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED NULL_VALUE=\"0x00\"", kLongDate, 9, {0, 0, 0, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED NULL_VALUE=\"0x00\"", kLongDate, 9, {0x01, 0, 0, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 91, {0x5C, 0xB5, 0, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 11, {0xF1, 0xB5, 0, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 9, {0x80, 0x24, 0x2D, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 9, {0x81, 0x24, 0x2D, 0}, 2012},
      {"LITTLE_ENDIAN UNSIGNED", kLongDate, 9, {0xFF, 0xFF, 0xFF, 0xFF}, 2012},
      {"LITTLE_ENDIAN UNSIGNED", "DATE INTERVAL=DAY START=1799-12-31", 9, {0x10, 0x27, 0, 0}, 0},
      {"BIG_ENDIAN SIGNED", kLongDate, 9, {0xFF, 0xFF, 0xFF, 0xFE}, 0},
      {"BIG_ENDIAN SIGNED", kLongDate, 9, {0x80, 0, 0, 0}, 2012},
      {"BIG_ENDIAN SIGNED ONESCOMP", kLongDate, 9, {0x80, 0, 0x9C, 0x40}, 0},
      {"BIG_ENDIAN SIGNED ONESCOMP", kLongDate, 9, {0x7F, 0xFF, 0xFF, 0xFF}, 0},
      {"LITTLE_ENDIAN SIGNED", "DATE INTERVAL=DAY START=2000-01-01", 9, {0x9C, 0xFF}, 0},
      {"LITTLE_ENDIAN UNSIGNED", "DATE INTERVAL=DAY START=1970-01-01", 9, {0xFF, 0xFF, 0x01}, 0},
      {"UNSIGNED", "DATE INTERVAL=DAY START=2020-01-01", 9, {0xC8}, 0},
      {"LITTLE_ENDIAN UNSIGNED", "TIME INTERVAL=SECOND", 10, {0x7F, 0x51, 0x01, 0}, 0},
      {"LITTLE_ENDIAN UNSIGNED", "TIME INTERVAL=SECOND", 10, {0x80, 0x51, 0x01, 0}, 2012},
      {"LITTLE_ENDIAN UNSIGNED", "TIME INTERVAL=MINUTE", 92, {0x9F, 0x05, 0, 0}, 0},
      {"BIG_ENDIAN SIGNED", "TIMESTAMP INTERVAL=SECOND START=1970-01-01", 11,
       {0, 0, 0, 0, 0x65, 0x92, 0x00, 0x7B}, 0},
      {"BIG_ENDIAN SIGNED", "TIMESTAMP INTERVAL=SECOND START=1970-01-01", 93,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3}, 0},
      {"LITTLE_ENDIAN SIGNED", "TIMESTAMP INTERVAL=NANOSECOND START=2000-01-01", 11, {0x15, 0xCD, 0x5B, 0x07, 0x12, 0, 0, 0}, 0},
      {"LITTLE_ENDIAN SIGNED", "TIMESTAMP INTERVAL=NANOSECOND START=2000-01-01", 11, {0, 0, 0, 0, 0, 0, 0, 0x80}, 2012},
      {"LITTLE_ENDIAN UNSIGNED", "TIMESTAMP INTERVAL=NANOSECOND START=2000-01-01", 11, {0, 0, 0, 0, 0, 0, 0, 0x80}, 909},
      {"BIG_ENDIAN UNSIGNED", "DATE INTERVAL=DAY START=1899-12-31", 9, {0, 0, 0, 0, 0, 0, 0x9C, 0x40}, 0},
      {"BIG_ENDIAN SIGNED", "DATE INTERVAL=HOUR START=1899-12-31", 9, {0, 0, 0, 0, 0, 0x0E, 0xA6, 0x00}, 0},
  };
  for (const Case& c : cases) {
    // Rooms for a timestamp, for a date or time only, and too small for either.
    for (const size_t room : {sizeof(SQL_TIMESTAMP_STRUCT), size_t{6}, size_t{5}}) {
      // All that a caller can observe from one read, kept so that the two ways can be compared
      // after both have run.
      struct Read {
        int32_t rc;
        std::vector<unsigned char> out;
        int32_t length;
        std::vector<long> natives;
      } reads[2];
      const size_t width = c.stored.size();
      // A timestamp needs its full structure and a date or time needs six bytes, so the room of
      // six is enough for some cases and too small for others.
      const bool fits = room >= (c.sql_type == 11 || c.sql_type == 93 ? sizeof(SQL_TIMESTAMP_STRUCT) : size_t{6});
      for (int general = 0; general < 2; ++general) {
        // The two definitions differ only in the added GET list, so a difference in the results
        // can come only from the way of reading.
        const std::string text = "BASE(LENGTH=" + std::to_string(width) + ") INTEGER(" + c.integer +
                                 (general ? " GET([+,0])" : "") + ") JULIAN(" + c.julian + ")";
        SCOPED_TRACE(text);
        // Cleared before load, so an error posted while loading would also be counted against the
        // case.
        posted().clear();
        load(text.c_str(), c.sql_type);
        memcpy(record_, c.stored.data(), width);
        Read& r = reads[general];
        // The filler 0xEE shows which bytes a read wrote. As the whole buffer is compared later, a
        // stray write by only one of the ways is found.
        r.out.assign(room, 0xEE);
        r.length = 0;
        r.rc = dtdatetime_get(&column_, r.out.data(), static_cast<int32_t>(r.out.size()), &r.length);
        for (const Posted& p : posted()) r.natives.push_back(p.native);
        if (!fits) {
          // NULL needs no room; any other value is refused for the room or its count.
          if (r.rc == 0) {
            EXPECT_EQ(r.length, -1);
          }
          continue;
        }
        if (c.error != 0) {
          EXPECT_NE(r.rc, 0);
          // Exactly one error must be posted, not merely this one among others.
          EXPECT_EQ(r.natives, std::vector<long>{c.error});
        } else {
          EXPECT_EQ(r.rc, 0);
          EXPECT_TRUE(r.natives.empty());
        }
      }
      SCOPED_TRACE(std::string(c.integer) + " / " + c.julian);
      // This comparison also covers the rooms that are too small, where the loop above checks
      // little: whatever error comes first, both ways must give the same one.
      EXPECT_EQ(reads[0].rc, reads[1].rc);
      EXPECT_EQ(reads[0].out, reads[1].out);
      EXPECT_EQ(reads[0].length, reads[1].length);
      EXPECT_EQ(reads[0].natives, reads[1].natives);
    }
  }
  // The plain reading gives the dates themselves: Pelago's day 1 is
  // 1900-01-01, day 46428 2027-02-11; its null form (0) reads as NULL.
  load("BASE(LENGTH=4) INTEGER(LITTLE_ENDIAN UNSIGNED NULL_VALUE=\"0x00\") "
       "JULIAN(DATE INTERVAL=DAY START=1899-12-31)", 9);
  struct Day {
    uint32_t count;
    SQL_DATE_STRUCT date;
  };
  for (const Day& d : {Day{1, {1900, 1, 1}}, Day{46428, {2027, 2, 11}}, Day{2958464, {9999, 12, 31}}}) {
    // Copies the host's own bytes into a LITTLE_ENDIAN field, so these three cases rely on a
    // little-endian host.
    memcpy(record_, &d.count, 4);
    SQL_DATE_STRUCT out{};
    int32_t length = 0;
    ASSERT_EQ(dtdatetime_get(&column_, &out, sizeof out, &length), 0) << d.count;
    // The buffer is a date structure here, so the length is six bytes, not the timestamp size
    // reported for larger rooms.
    EXPECT_EQ(length, static_cast<int32_t>(sizeof out));
    EXPECT_EQ(std::vector<int>({out.year, out.month, out.day}),
              std::vector<int>({d.date.year, d.date.month, d.date.day})) << d.count;
  }
  memset(record_, 0, 4);
  SQL_DATE_STRUCT out{};
  int32_t length = 0;
  ASSERT_EQ(dtdatetime_get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(length, -1);
}

// A day count read as a date, over the whole range the field holds: every
// day near the edges (the year 0, which shows as NULL, its first and last
// day, 0001-01-01, 9999-12-31 and past it, the epoch and the null form) and
// a stride over the rest read the same through the plain reading as through
// the general conversions (a GET list adding 0), for a signed and an
// unsigned field and several start days.
TEST_F(DatesTest, DayCountsReadAsDatesTheSameEitherWayOverTheWholeRange) {
  struct Field {
    const char* integer;
    const char* start;
  };
  const Field fields[] = {{"LITTLE_ENDIAN UNSIGNED NULL_VALUE=\"0x00000000\"", "1899-12-31"},
                          {"LITTLE_ENDIAN SIGNED NULL_VALUE=\"0x00\"", "1899-12-31"},
                          {"LITTLE_ENDIAN SIGNED", "0000-01-01"},
                          {"LITTLE_ENDIAN UNSIGNED NULL_VALUE=\"0x00\"", "1799-12-31"},
                          {"BIG_ENDIAN SIGNED", "2000-03-01"}};
  const int64_t first = ymd_to_jdnl(0, 1, 1, TW_CALENDAR_GREGORIAN);
  const int64_t last = ymd_to_jdnl(9999, 12, 31, TW_CALENDAR_GREGORIAN);
  // These are absolute day numbers. Each field turns them into stored counts by subtracting its
  // own start day.
  std::vector<int64_t> days;
  for (int64_t edge : {first, int64_t{ymd_to_jdnl(0, 3, 1, TW_CALENDAR_GREGORIAN)}, int64_t{ymd_to_jdnl(1, 1, 1, TW_CALENDAR_GREGORIAN)},
                       int64_t{ymd_to_jdnl(1600, 3, 1, TW_CALENDAR_GREGORIAN)},
                       int64_t{ymd_to_jdnl(1900, 3, 1, TW_CALENDAR_GREGORIAN)},
                       int64_t{ymd_to_jdnl(2000, 2, 29, TW_CALENDAR_GREGORIAN)}, last}) {
    // 400 days on each side take in a whole year around every edge, and reach past both ends of
    // the calendar at the first and the last one.
    for (int64_t d = edge - 400; d <= edge + 400; ++d) days.push_back(d);
  }
  // A step of 397 days is a year and about a month, so the samples drift through all the months
  // instead of hitting the same date each time.
  for (int64_t d = first; d <= last; d += 397) days.push_back(d);
  for (const Field& f : fields) {
    // The start is read from the same text that goes into the definition, so the expected dates
    // cannot drift from the field's real origin.
    const int64_t start = [&] {
      int y = 0, m = 0, d = 0;
      sscanf(f.start, "%d-%d-%d", &y, &m, &d);
      return int64_t{ymd_to_jdnl(y, m, d, TW_CALENDAR_GREGORIAN)};
    }();
    // The search is for UNSIGNED because SIGNED is part of both words and would be found either
    // way.
    const bool is_signed = strstr(f.integer, "UNSIGNED") == nullptr;
    const bool little = strstr(f.integer, "LITTLE") != nullptr;
    // The plain field and the same field through the general conversions,
    // both over record_.
    RDIColumn columns[2];
    for (int general = 0; general < 2; ++general) {
      const std::string text = std::string("BASE(LENGTH=4) INTEGER(") + f.integer + (general ? " GET([+,0])" : "") +
                               ") JULIAN(DATE INTERVAL=DAY START=" + f.start + ")";
      load(text.c_str(), 9);
      // The copy keeps its own descriptor and get routine when the next load resets column_. Both
      // copies still point to record_, so one stored count serves the two reads.
      columns[general] = column_;
    }
    // Pelago's long dates (unsigned, zero their null form) get a read of
    // their own at load; the others keep the general routine.
    const bool chosen = !is_signed && strstr(f.integer, "NULL_VALUE") != nullptr;
    // Pins down which routine load picked. Without this the test could compare the general routine
    // with itself and still pass.
    EXPECT_EQ(columns[0].get != dtdatetime_get, chosen) << f.integer;
    EXPECT_EQ(columns[1].get, dtdatetime_get);
    // Zero is the null form of some fields and the start day of the others; 1 and -1 are its
    // neighbours.
    std::vector<int64_t> counts = {0, 1, -1};
    for (int64_t d : days) counts.push_back(d - start);
    for (const int64_t count : counts) {
      // An unsigned field cannot hold a negative count: -1 would be stored as 4294967295 and mean
      // another day.
      if (!is_signed && count < 0) continue;
      struct Read {
        int32_t rc;
        unsigned char out[24];
        int32_t length;
        std::vector<long> natives;
      } reads[2];
      // Rooms for a date, more, too little, and none; the first one last,
      // as the value compared below.
      for (const int32_t room : {16, 5, 0, 6}) {
        for (int general = 0; general < 2; ++general) {
          posted().clear();
          const auto u = static_cast<uint32_t>(count);
          // Writes the count byte by byte in the field's order, whatever the host's own is: 1
          // becomes 01 00 00 00 or 00 00 00 01. Negative counts go in as two's complement.
          for (int b = 0; b < 4; ++b) record_[little ? b : 3 - b] = static_cast<unsigned char>(u >> (8 * b));
          Read& r = reads[general];
          memset(r.out, 0xEE, sizeof r.out);
          r.length = 0;
          // The call goes through the column's own pointer, so the routine chosen at load is the
          // one tested. With no room the buffer is null, which the routine must bear.
          r.rc = columns[general].get(&columns[general], room == 0 ? nullptr : r.out, room, &r.length);
          for (const Posted& p : posted()) r.natives.push_back(p.native);
        }
        SCOPED_TRACE(std::string(f.integer) + " from " + f.start + ", count " + std::to_string(count) + ", room " +
                     std::to_string(room));
        EXPECT_EQ(reads[0].rc, reads[1].rc);
        // All 24 bytes are compared, more than the largest room of 16, so a write past the given
        // room by one routine alone also fails.
        EXPECT_EQ(memcmp(reads[0].out, reads[1].out, sizeof reads[0].out), 0);
        EXPECT_EQ(reads[0].length, reads[1].length);
        EXPECT_EQ(reads[0].natives, reads[1].natives);
      }
      SCOPED_TRACE(std::string(f.integer) + " from " + f.start + ", count " + std::to_string(count));
      SQL_DATE_STRUCT out;
      memcpy(&out, reads[0].out, sizeof out);
      // And the date itself, as the general day-number conversion gives it.
      const int64_t day = start + count;
      const bool null_form = count == 0 && strstr(f.integer, "NULL_VALUE") != nullptr;
      // Counts outside the calendar and null forms name no date to compare with. For them the
      // agreement of the two reads above is the whole test.
      if (null_form || day < first || day > last) continue;
      int32_t y = 0, m = 0, d = 0;
      jdnl_to_ymd(static_cast<int32_t>(day), &y, &m, &d, TW_CALENDAR_GREGORIAN);
      // The conversion gives a year below 1 for days of the year 0, and such a count has to read
      // as NULL.
      if (y < 1) {
        EXPECT_EQ(reads[0].length, -1);
      } else if (reads[0].length != -1) {
        EXPECT_EQ(reads[0].rc, 0);
        EXPECT_EQ(std::vector<int>({out.year, out.month, out.day}), std::vector<int>({y, m, d}));
      } else {
        // A count inside the calendar that reads as NULL is a failure of its own, reported with
        // the date that was lost.
        ADD_FAILURE() << "NULL for " << y << "-" << m << "-" << d;
      }
    }
  }
}

TEST_F(DatesTest, RangesAndEncodingErrorsArePosted) {
  struct Case {
    const char* text;
    int32_t sql_type;
    Value value;
    long code;
  };
  // The first six cases miss a limit by one step, below the minimum (1005 to 1007) and above the
  // maximum (2005 to 2007), for a date, a time and a timestamp in turn. The last two do not fit
  // their fields: day 730120 needs six characters and has four, and 20010203 has eight digits
  // where four packed bytes hold seven and a sign.
  const Case cases[] = {
      {"BASE(LENGTH=4) INTEGER(SIGNED) JULIAN(DATE MINIMUM=2000-01-01)", 9, date_value(1999, 12, 31), 1005},
      {"BASE(LENGTH=4) INTEGER(SIGNED) JULIAN(TIME INTERVAL=SECOND MINIMUM=08:00:00)", 10, time_value(7, 59, 59), 1006},
      {"BASE(LENGTH=8) INTEGER(SIGNED) JULIAN(TIMESTAMP INTERVAL=SECOND MINIMUM=2000-01-01 00:00:00.0)", 11,
       ts_value(1999, 12, 31, 23, 59, 59, 0), 1007},
      {"BASE(LENGTH=4) INTEGER(SIGNED) JULIAN(DATE MAXIMUM=2000-01-01)", 9, date_value(2000, 1, 2), 2005},
      {"BASE(LENGTH=4) INTEGER(SIGNED) JULIAN(TIME INTERVAL=SECOND MAXIMUM=18:00:00)", 10, time_value(18, 0, 1), 2006},
      {"BASE(LENGTH=8) INTEGER(SIGNED) JULIAN(TIMESTAMP INTERVAL=SECOND MAXIMUM=2000-01-01 00:00:00.0)", 11,
       ts_value(2000, 1, 1, 0, 0, 1, 0), 2007},
      {"BASE(LENGTH=4) ASCII() JULIAN(DATE INTERVAL=DAY START=0000-01-01)", 9, date_value(1999, 1, 1), 2008},
      {"BASE(LENGTH=4) PACKED() CALCULATED(DATE FORMAT=YYYY[10000],MM[100],DD[1])", 9, date_value(2001, 2, 3), 910},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Errors of the case before must go first, because the count below expects exactly one.
    posted().clear();
    load(c.text, c.sql_type);
    EXPECT_EQ(put(c.value), 3);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].native, c.code);
    EXPECT_EQ(posted()[0].sqlstate, "HY000");
  }
  // A date between both limits is stored without an error, which shows that the checks do not
  // refuse everything.
  load("BASE(LENGTH=4) INTEGER(SIGNED) JULIAN(DATE MINIMUM=2000-01-01 MAXIMUM=2000-12-31)", 9);
  EXPECT_EQ(put(date_value(2000, 6, 1)), 0);
}

// The short calendar calculation gives the support library's date for every
// day a stored date can name and some way around them (the year 0000, which
// shows as -1, before 0000-03-01 too); the month, year and leap edges among
// them also as their known dates.
TEST(GregorianDateTest, EveryDayReadsAsTheGeneralConversionGivesIt) {
  const int64_t first = ymd_to_jdnl(0, 1, 1, TW_CALENDAR_GREGORIAN);
  const int64_t last = ymd_to_jdnl(9999, 12, 31, TW_CALENDAR_GREGORIAN);
  ASSERT_EQ(first, 1721060);
  // Runs over more than three and a half million days, so the values are compared with a plain if
  // and not with an EXPECT for each.
  for (int64_t day = first - 800; day <= last + 800; ++day) {
    int32_t y = 0, m = 0, d = 0, gy = 0, gm = 0, gd = 0;
    gregorian_date(day, &y, &m, &d);
    jdnl_to_ymd(static_cast<int32_t>(day), &gy, &gm, &gd, TW_CALENDAR_GREGORIAN);
    if (y != gy || m != gm || d != gd) {
      // FAIL leaves the test at the first difference. A wrong formula would otherwise report
      // almost every day.
      FAIL() << "day " << day << ": " << y << "-" << m << "-" << d << " against " << gy << "-" << gm << "-" << gd;
    }
  }
  struct Known {
    int32_t y, m, d;
  };
  // These expectations do not depend on jdnl_to_ymd, so an error that both conversions shared
  // would still be found. The pairs sit at the turn of a year or of February: 1900 has no leap day
  // and 2000 has one.
  const Known known[] = {{1, 1, 1},   {1899, 12, 31}, {1900, 2, 28}, {1900, 3, 1},  {2000, 2, 29},
                         {2000, 3, 1}, {2023, 12, 31}, {2024, 1, 1},  {2024, 2, 29}, {9999, 12, 31}};
  for (const Known& k : known) {
    int32_t y = 0, m = 0, d = 0;
    gregorian_date(ymd_to_jdnl(k.y, k.m, k.d, TW_CALENDAR_GREGORIAN), &y, &m, &d);
    // The three parts are joined into one number, so 2000-02-29 is compared as 20000229 and a
    // failure shows the whole date.
    EXPECT_EQ(y * 10000 + m * 100 + d, k.y * 10000 + k.m * 100 + k.d);
  }
  int32_t y = 0, m = 0, d = 0;
  // March 1 of the year 0 lies after that year's leap day and must still show the year as -1.
  gregorian_date(ymd_to_jdnl(0, 3, 1, TW_CALENDAR_GREGORIAN), &y, &m, &d);
  EXPECT_EQ(y, -1);
}

}  // namespace
}  // namespace tw::dt::testing
