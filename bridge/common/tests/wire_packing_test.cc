/*
 * Checks the conversion between arrays of ODBC structures and the packed byte arrays that travel
 * between the bridge ends. Packing is compared with literal little-endian bytes, and unpacking
 * starts from those same literals in several tests, so a matching mistake in both directions
 * cannot hide. Failures are read from the error list of the statement that the fixture creates,
 * and each check of a message empties that list for the next. Arrays allocated by a packing call
 * are handed to the fixture, which frees them after the test.
 */
#include "bridge/common/vab_pack.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/common/tests/bridge_fixture.h"

namespace {

using tw::bridge::testing::BridgeTest;
using tw::bridge::testing::read_file;
using Bytes = std::vector<unsigned char>;

// The caller vouches that length bytes are readable, so check the reported length first when a
// failure would be unclear.
Bytes bytes_of(const void* data, int32_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  return Bytes(p, p + length);
}

// A heap copy of exactly the bytes, so that ASan sees any read past them.
struct Heap {
  // An empty input still gets a one-byte block, because malloc(0) may return null; length stays 0.
  explicit Heap(const Bytes& b) : data(std::malloc(b.empty() ? 1 : b.size())), length(int32_t(b.size())) {
    std::memcpy(data, b.data(), b.size());
  }
  ~Heap() { std::free(data); }
  void* data;
  int32_t length;
};

// Holds the statement that collects diagnostics and the list of blocks to free. Both outlive the
// test body, so a fatal assertion that leaves the body early does not leak what was already handed
// over.
class Packing : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // The skip returns from SetUp at once, so stmt_ is still null when TearDown runs. The expected
    // tables hold fixed byte orders and would not match elsewhere.
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "byte tables are little-endian";
    stmt_ = allocate_statement(nullptr);
    ASSERT_NE(stmt_, nullptr);
  }
  void TearDown() override {
    // Null after a skip or a failed allocation. The error records are separate blocks reached
    // through the statement, so they must go before it.
    if (stmt_ != nullptr) {
      clear_error_list(&stmt_->errors);
      std::free(stmt_);
    }
    for (void* p : owned_) std::free(p);
    BridgeTest::TearDown();
  }
  // Takes over a block that a packing call allocated, to be released with std::free. Pass only
  // pointers that were null before the call, never a test's own stack array.
  void own(void* p) { owned_.push_back(p); }

  // The one diagnostic the last call posted, then cleared.
  std::string diagnostic() {
    // Any other count becomes text such as "records: 2", so the caller's comparison fails and
    // shows the number, and an empty list is never dereferenced.
    if (stmt_->errors.record_count != 1) return "records: " + std::to_string(stmt_->errors.record_count);
    const error_record* r = stmt_->errors.first;
    // Joins state, native code, message and subclass origin with blanks, as in "HY000 7
    // [component]text ISO 9075". The text is copied before the clear frees the record.
    std::string text = std::string(r->sqlstate) + " " + std::to_string(r->native_error) + " " +
                       r->message + " " + r->subclass_origin;
    EXPECT_EQ(stmt_->errors.return_code, SQL_ERROR);
    clear_error_list(&stmt_->errors);
    return text;
  }

  vab_stmt* stmt_ = nullptr;
  std::vector<void*> owned_;
};

const SQL_DATE_STRUCT kDates[] = {{2001, 8, 21}, {1999, 12, 31}};
// Years travel in an array of their own as 16-bit words: 2001 is 0x07D1, stored as D1 07, and 1999
// is 0x07CF.
const Bytes kYears = {0xD1, 0x07, 0xCF, 0x07};
// Month and day alternate, date by date: 8, 21 (0x15), then 12, 31 (0x1F).
const Bytes kMonthDay = {0x08, 0x00, 0x15, 0x00, 0x0C, 0x00, 0x1F, 0x00};

TEST_F(Packing, DatesBothWays) {
  void* years = nullptr;
  void* month_day = nullptr;
  int32_t years_length = 0, month_day_length = 0;
  // Null array pointers ask the call to allocate, and the final 0 says that the structures lie
  // next to each other.
  ASSERT_EQ(pack_dates(stmt_, kDates, 2, &years, &years_length, &month_day, &month_day_length, 0), 0);
  own(years);
  own(month_day);
  EXPECT_EQ(years_length, 4);
  EXPECT_EQ(month_day_length, 8);
  EXPECT_EQ(bytes_of(years, years_length), kYears);
  EXPECT_EQ(bytes_of(month_day, month_day_length), kMonthDay);

  // Unpacking reads the literals, not the output of the packing above, so each direction is tested
  // on its own.
  Heap y(kYears), md(kMonthDay);
  SQL_DATE_STRUCT out[2] = {};
  ASSERT_EQ(unpack_dates(stmt_, out, 2, y.data, y.length, md.data, md.length), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out[i].year, kDates[i].year);
    EXPECT_EQ(out[i].month, kDates[i].month);
    EXPECT_EQ(out[i].day, kDates[i].day);
  }
}

TEST_F(Packing, AStrideReadsTheInputsApartAndUnpackingWritesThemClose) {
  // The two dates start 32 bytes apart, as a column does inside a row-wise buffer. Packing must
  // give the same bytes as for adjacent dates.
  unsigned char rows[64] = {};
  std::memcpy(rows, &kDates[0], sizeof(SQL_DATE_STRUCT));
  std::memcpy(rows + 32, &kDates[1], sizeof(SQL_DATE_STRUCT));
  void* years = nullptr;
  void* month_day = nullptr;
  int32_t years_length = 0, month_day_length = 0;
  ASSERT_EQ(pack_dates(stmt_, reinterpret_cast<const SQL_DATE_STRUCT*>(rows), 2, &years,
                       &years_length, &month_day, &month_day_length, 32),
            0);
  own(years);
  own(month_day);
  EXPECT_EQ(bytes_of(years, years_length), kYears);
  EXPECT_EQ(bytes_of(month_day, month_day_length), kMonthDay);
  // Two dates take 2 * 6 = 12 bytes; the thirteenth is a guard that must keep its 0xEE. Unpacking
  // takes no stride, so the second date has to land at offset 6.
  unsigned char out[13];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(unpack_dates(stmt_, reinterpret_cast<SQL_DATE_STRUCT*>(out), 2, years, years_length,
                         month_day, month_day_length),
            0);
  EXPECT_EQ(std::memcmp(out, &kDates[0], 6), 0);
  EXPECT_EQ(std::memcmp(out + 6, &kDates[1], 6), 0);
  EXPECT_EQ(out[12], 0xEE);
}

TEST_F(Packing, TimesBothWays) {
  const SQL_TIME_STRUCT times[] = {{13, 45, 59}, {0, 0, 1}};
  // Three 16-bit words a time, hour first: 13, 45, 59 are 0x0D, 0x2D, 0x3B, so two times fill 12
  // bytes.
  const Bytes packed_bytes = {0x0D, 0x00, 0x2D, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  void* packed = nullptr;
  int32_t length = 0;
  ASSERT_EQ(pack_times(stmt_, times, 2, &packed, &length, 0), 0);
  own(packed);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(bytes_of(packed, length), packed_bytes);
  Heap in(packed_bytes);
  SQL_TIME_STRUCT out[2] = {};
  ASSERT_EQ(unpack_times(stmt_, out, 2, in.data, in.length), 0);
  EXPECT_EQ(out[0].hour, 13);
  EXPECT_EQ(out[0].minute, 45);
  EXPECT_EQ(out[0].second, 59);
  EXPECT_EQ(out[1].second, 1);
}

TEST_F(Packing, NumericsBothWays) {
  SQL_NUMERIC_STRUCT v{};
  v.precision = 10;
  // A negative scale shows that the sign survives the single byte: -2 travels as 0xFE.
  v.scale = -2;
  v.sign = 1;
  v.val[0] = 0x39;
  v.val[1] = 0x30;
  // The last value byte is set so that a copy cut short would show. After the three bytes for
  // precision, scale and sign it lands at index 3 + 15 = 18.
  v.val[15] = 0x80;
  Bytes expected = {0x0A, 0xFE, 0x01, 0x39, 0x30};
  expected.resize(19, 0x00);
  expected[18] = 0x80;
  void* packed = nullptr;
  int32_t length = 0;
  ASSERT_EQ(pack_numerics(stmt_, &v, 1, &packed, &length, 0), 0);
  own(packed);
  EXPECT_EQ(length, 19);
  EXPECT_EQ(bytes_of(packed, length), expected);
  Heap in(expected);
  SQL_NUMERIC_STRUCT out{};
  ASSERT_EQ(unpack_numerics(stmt_, &out, 1, in.data, in.length), 0);
  // The structure consists of single bytes only, so it has no padding and can be compared whole.
  EXPECT_EQ(std::memcmp(&out, &v, sizeof v), 0);
}

TEST_F(Packing, TimestampsBothWays) {
  // One value is split over three arrays: month to second as five words, the year as one word, and
  // the fraction as 32 bits. The fraction counts nanoseconds, so half a second is 500000000, or
  // 0x1DCD6500, stored as 00 65 CD 1D.
  SQL_TIMESTAMP_STRUCT t{2024, 2, 29, 23, 59, 58, 500000000};
  const Bytes parts_bytes = {0x02, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x3B, 0x00, 0x3A, 0x00};
  const Bytes years_bytes = {0xE8, 0x07};
  const Bytes fraction_bytes = {0x00, 0x65, 0xCD, 0x1D};
  void* parts = nullptr;
  void* years = nullptr;
  void* fractions = nullptr;
  int32_t parts_length = 0, years_length = 0, fractions_length = 0;
  ASSERT_EQ(pack_timestamps(stmt_, &t, 1, &parts, &parts_length, &years, &years_length,
                            &fractions, &fractions_length, 0),
            0);
  own(parts);
  own(years);
  own(fractions);
  EXPECT_EQ(bytes_of(parts, parts_length), parts_bytes);
  EXPECT_EQ(bytes_of(years, years_length), years_bytes);
  EXPECT_EQ(bytes_of(fractions, fractions_length), fraction_bytes);
  Heap p(parts_bytes), y(years_bytes), f(fraction_bytes);
  SQL_TIMESTAMP_STRUCT out{};
  ASSERT_EQ(unpack_timestamps(stmt_, &out, 1, p.data, p.length, y.data, y.length, f.data, f.length),
            0);
  EXPECT_EQ(std::memcmp(&out, &t, sizeof t), 0);
  EXPECT_EQ(out.fraction, 500000000u);
}

// The number of fields picks the union member: two fill year and month, and any other count is
// read as day to fraction, so it must be five. The type argument is not checked against that
// choice, which lets the tests build odd codes.
SQL_INTERVAL_STRUCT interval(SQLINTERVAL type, SQLSMALLINT sign, std::vector<SQLUINTEGER> f) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = type;
  v.interval_sign = sign;
  if (f.size() == 2) {
    v.intval.year_month.year = f[0];
    v.intval.year_month.month = f[1];
  } else {
    v.intval.day_second = {f[0], f[1], f[2], f[3], f[4]};
  }
  return v;
}

// Seven 32-bit words without gaps: 3 and 4 for the year-month value, then 1 to 5 for the
// day-second one.
const Bytes kFields = {3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
                       5, 0, 0, 0};
// Each value adds a 16-bit code and a 16-bit sign: 7 with sign 0, then 10 with sign 1.
const Bytes kTypeSign = {0x07, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00};

TEST_F(Packing, IntervalsBothWays) {
  const SQL_INTERVAL_STRUCT in[] = {interval(SQL_IS_YEAR_TO_MONTH, 0, {3, 4}),
                                    interval(SQL_IS_DAY_TO_SECOND, 1, {1, 2, 3, 4, 5})};
  void* fields = nullptr;
  void* type_sign = nullptr;
  int32_t fields_length = 0, type_sign_length = 0;
  ASSERT_EQ(pack_intervals(stmt_, in, 2, &fields, &fields_length, &type_sign, &type_sign_length, 0),
            0);
  own(fields);
  own(type_sign);
  // Room for 20 bytes a value; the 2 + 5 field words come first, densely.
  EXPECT_EQ(fields_length, 40);
  // The seven words use 28 of the 40 bytes, and the remaining 12 are expected to be zero.
  Bytes dense = kFields;
  dense.resize(40, 0);
  EXPECT_EQ(bytes_of(fields, fields_length), dense);
  EXPECT_EQ(bytes_of(type_sign, type_sign_length), kTypeSign);

  // Only the 28 dense bytes are given here, so unpacking must take two or five words by each
  // value's code and not step 20 bytes a value.
  Heap f(kFields), ts(kTypeSign);
  SQL_INTERVAL_STRUCT out[2];
  // The filler makes sure that the fields checked below were written by the call and were not zero
  // beforehand.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(unpack_intervals(stmt_, out, 2, f.data, f.length, ts.data, ts.length), 0);
  EXPECT_EQ(out[0].interval_type, SQL_IS_YEAR_TO_MONTH);
  EXPECT_EQ(out[0].interval_sign, 0);
  EXPECT_EQ(out[0].intval.year_month.year, 3u);
  EXPECT_EQ(out[0].intval.year_month.month, 4u);
  EXPECT_EQ(out[1].interval_type, SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(out[1].interval_sign, 1);
  EXPECT_EQ(out[1].intval.day_second.fraction, 5u);
}

TEST_F(Packing, AnIntervalCodeOutsideTheRange) {
  // The first value is valid and the second, 14, lies just past the highest code, 13. One bad
  // value refuses the whole call with -2, no array is handed back and no diagnostic is posted,
  // unlike the -1 failures.
  const SQL_INTERVAL_STRUCT in[] = {interval(SQL_IS_DAY, 0, {1, 0, 0, 0, 0}),
                                    interval(static_cast<SQLINTERVAL>(14), 0, {1, 0, 0, 0, 0})};
  void* fields = nullptr;
  void* type_sign = nullptr;
  int32_t fields_length = 0, type_sign_length = 0;
  EXPECT_EQ(pack_intervals(stmt_, in, 2, &fields, &fields_length, &type_sign, &type_sign_length, 0),
            -2);
  EXPECT_EQ(fields, nullptr);
  EXPECT_EQ(type_sign, nullptr);
  EXPECT_EQ(stmt_->errors.record_count, 0);
  // The whole 32-bit code counts, not only the low 16 bits that travel.
  SQL_INTERVAL_STRUCT wide = interval(SQL_IS_YEAR, 0, {1, 0});
  // The low 16 bits are 1, the code of SQL_IS_YEAR, so a check made after narrowing would accept
  // it. The bytes are copied in because the enumeration has no such value.
  const int32_t code = 0x10001;
  std::memcpy(&wide.interval_type, &code, sizeof code);
  EXPECT_EQ(pack_intervals(stmt_, &wide, 1, &fields, &fields_length, &type_sign, &type_sign_length, 0),
            -2);
  EXPECT_EQ(fields, nullptr);
  // Unpacking refuses codes from the peer that would choose no field count.
  for (int16_t code : {int16_t{0}, int16_t{14}, int16_t{-1}}) {
    // The code goes in low byte first, so -1 becomes FF FF, and the sign word is 0.
    Bytes ts = {static_cast<unsigned char>(code & 0xFF), static_cast<unsigned char>((code >> 8) & 0xFF),
                0, 0};
    // Twenty bytes hold the longest value, so the refusal can only come from the code and not from
    // a short array.
    Heap t(ts), f(Bytes(20, 0));
    SQL_INTERVAL_STRUCT out{};
    EXPECT_EQ(unpack_intervals(stmt_, &out, 1, f.data, f.length, t.data, t.length), -1);
    EXPECT_EQ(diagnostic(),
              "HY000 7 [Tarnwick ODBC (Common)]general error: unpack_intervals, interval code "
              "outside 1 to 13 ISO 9075");
  }
}

TEST_F(Packing, ShortPackedArraysAreRefused) {
  SQL_DATE_STRUCT dates[2];
  SQL_TIME_STRUCT times[2];
  SQL_NUMERIC_STRUCT numerics[2];
  SQL_TIMESTAMP_STRUCT timestamps[2];
  SQL_INTERVAL_STRUCT intervals[2];
  // Each case leaves one array too short and the others long enough. Two times need 12 bytes and
  // get 11, two numerics need 38 and get 37, and one timestamp's fraction needs 4 and gets 3.
  Heap b2(Bytes(2)), b3(Bytes(3)), b4(Bytes(4)), b8(Bytes(8)), b11(Bytes(11)), b37(Bytes(37)),
      b19(Bytes(19)), b20(Bytes(20)), b27(Bytes(27));
  struct Case {
    const char* routine;
    int32_t result;
  } cases[] = {
      {"unpack_dates", unpack_dates(stmt_, dates, 2, b2.data, b2.length, b8.data, b8.length)},
      {"unpack_dates", unpack_dates(stmt_, dates, 2, b4.data, b4.length, b4.data, b4.length)},
      {"unpack_times", unpack_times(stmt_, times, 2, b11.data, b11.length)},
      {"unpack_numerics", unpack_numerics(stmt_, numerics, 2, b37.data, b37.length)},
      {"unpack_timestamps", unpack_timestamps(stmt_, timestamps, 2, b19.data, b19.length, b4.data,
                                              b4.length, b8.data, b8.length)},
      {"unpack_timestamps", unpack_timestamps(stmt_, timestamps, 1, b11.data, b11.length, b2.data,
                                              b2.length, b3.data, b3.length)},
      {"unpack_intervals", unpack_intervals(stmt_, intervals, 2, b20.data, b20.length, b4.data,
                                            b4.length)},
  };
  // All the calls ran while the table was being built, so their diagnostics are already together
  // in the list. That is why only the results are checked here, and the list is emptied before
  // diagnostic() is used again.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, -1) << c.routine;
    clear_error_list(&stmt_->errors);
  }
  // Fields shorter than the codes ask for: day-second (5 words) needs 20 bytes.
  const Bytes ts = {0x04, 0x00, 0x00, 0x00};
  Heap t(ts);
  EXPECT_EQ(unpack_intervals(stmt_, intervals, 1, b19.data, b19.length, t.data, t.length), -1);
  EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: unpack_intervals, packed "
                          "array too short ISO 9075");
  // The same call with one more byte succeeds, which fixes the limit at exactly 20.
  EXPECT_EQ(unpack_intervals(stmt_, intervals, 1, b20.data, b20.length, t.data, t.length), 0);
}

TEST_F(Packing, GivenArraysMustHoldThePackedForm) {
  unsigned char years[4], month_day[8];
  std::memset(years, 0xEE, sizeof years);
  std::memset(month_day, 0xEE, sizeof month_day);
  // A pointer that is not null names the caller's array, and its length goes in as the room
  // available and comes out as the bytes used.
  void* y = years;
  void* md = month_day;
  // The years fit exactly, but month and day need 8 bytes and have 7.
  int32_t y_length = 4, md_length = 7;
  EXPECT_EQ(pack_dates(stmt_, kDates, 2, &y, &y_length, &md, &md_length, 0), -1);
  EXPECT_EQ(diagnostic(),
            "HY000 7 [Tarnwick ODBC (Common)]general error: pack_dates, packed array too small ISO 9075");
  // The year array had room, so its untouched filler shows that both sizes are checked before
  // either array is written.
  EXPECT_EQ(years[0], 0xEE) << "nothing written";
  md_length = 8;
  ASSERT_EQ(pack_dates(stmt_, kDates, 2, &y, &y_length, &md, &md_length, 0), 0);
  EXPECT_EQ(y_length, 4);
  EXPECT_EQ(md_length, 8);
  EXPECT_EQ(Bytes(years, years + 4), kYears);
  EXPECT_EQ(Bytes(month_day, month_day + 8), kMonthDay);
  // A given interval field array needs the dense words only.
  const SQL_INTERVAL_STRUCT in[] = {interval(SQL_IS_MONTH, 0, {0, 9})};
  // A month interval uses two words, so 8 bytes are enough, although an array allocated by the
  // call would have 20 for the value.
  unsigned char f8[8], ts4[4];
  void* f = f8;
  void* ts = ts4;
  int32_t f_length = 8, ts_length = 4;
  EXPECT_EQ(pack_intervals(stmt_, in, 1, &f, &f_length, &ts, &ts_length, 0), 0);
  f_length = 7;
  EXPECT_EQ(pack_intervals(stmt_, in, 1, &f, &f_length, &ts, &ts_length, 0), -1);
  EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: pack_intervals, packed "
                          "array too small ISO 9075");
}

TEST_F(Packing, NoInputNoDestinationAndNoMemory) {
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  int32_t la = 0, lb = 0, lc = 0;
  SQL_TIME_STRUCT time{};
  // The calls are stored as functions and run one at a time in the loop, so each diagnostic is
  // read before the next call can post another.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  } packs[] = {
      {"pack_dates", [&] { return pack_dates(stmt_, nullptr, 2, &a, &la, &b, &lb, 0); }},
      {"pack_times", [&] { return pack_times(stmt_, &time, 0, &a, &la, 0); }},
      {"pack_numerics", [&] { return pack_numerics(stmt_, nullptr, 1, &a, &la, 0); }},
      {"pack_timestamps",
       [&] { return pack_timestamps(stmt_, nullptr, 1, &a, &la, &b, &lb, &c, &lc, 0); }},
      {"pack_intervals", [&] { return pack_intervals(stmt_, nullptr, 1, &a, &la, &b, &lb, 0); }},
  };
  for (const Case& p : packs) {
    EXPECT_EQ(p.call(), -1) << p.name;
    EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: " + std::string(p.name) +
                                ", no data to pack ISO 9075");
  }
  // Every case above shares this pointer, so one check covers them all: a refused call must not
  // leave an allocated array in it.
  EXPECT_EQ(a, nullptr);
  // Six bytes are one complete time, so the row count of 0 is the only reason for the first
  // refusal.
  Heap six(Bytes(6));
  SQL_TIME_STRUCT out{};
  EXPECT_EQ(unpack_times(stmt_, &out, 0, six.data, six.length), -1);
  EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: unpack_times, no data to "
                          "unpack ISO 9075");
  EXPECT_EQ(unpack_times(stmt_, &out, 1, nullptr, 6), -1);
  EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: unpack_times, no data to "
                          "unpack ISO 9075");
  // The lengths 2 and 4 match one date, which leaves the null destination as the only cause.
  EXPECT_EQ(unpack_dates(stmt_, nullptr, 1, six.data, 2, six.data, 4), -1);
  EXPECT_EQ(diagnostic(), "HY000 7 [Tarnwick ODBC (Common)]general error: unpack_dates, nowhere to "
                          "unpack ISO 9075");
  // More rows than an allocation can hold fails before any input is read.
  EXPECT_EQ(pack_dates(stmt_, kDates, INT32_MAX, &a, &la, &b, &lb, 0), -1);
  // kDates has only two rows, so the call must fail before walking them. At 2 bytes a year,
  // INT32_MAX rows would need 4294967294 bytes, more than an int32_t length can express. Lack of
  // memory has its own state, HY001, with native code 0.
  EXPECT_EQ(diagnostic(), "HY001 0 [Tarnwick ODBC (Common)]Memory allocation error ISO 9075");
  // Without a statement the failure is only returned.
  EXPECT_EQ(pack_times(nullptr, nullptr, 1, &a, &la, 0), -1);
}

TEST_F(Packing, PackedValuesAreTracedUnderTheirBit) {
  // With this bit alone, entry and exit lines stay out of the file, and the expected text is just
  // the values.
  vablog = VABLOG_PACKED;
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  int32_t la = 0, lb = 0, lc = 0;
  ASSERT_EQ(pack_dates(stmt_, kDates, 1, &a, &la, &b, &lb, 0), 0);
  own(a);
  own(b);
  const SQL_TIME_STRUCT time{1, 2, 3};
  ASSERT_EQ(pack_times(stmt_, &time, 1, &c, &lc, 0), 0);
  own(c);
  const SQL_TIMESTAMP_STRUCT ts{2001, 8, 21, 1, 2, 3, 7};
  void* p = nullptr;
  void* y = nullptr;
  void* f = nullptr;
  int32_t lp = 0, ly = 0, lf = 0;
  ASSERT_EQ(pack_timestamps(stmt_, &ts, 1, &p, &lp, &y, &ly, &f, &lf, 0), 0);
  own(p);
  own(y);
  own(f);
  log_close();
  // Each value ends with a blank and no newline, in the order of the calls. The timestamp joins
  // date and time with a hyphen and prints its fraction as a plain integer, so 7 nanoseconds
  // appear as ".7".
  EXPECT_EQ(read_file(fallback_log()), "2001:8:21 1:2:3 2001:8:21-1:2:3.7 ");
}

}  // namespace
