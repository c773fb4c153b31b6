// Every field type's get and put on short, long and damaged fields: each
// record is a heap block of exactly the column's data length, so that a
// routine that reads or writes past its field fails under the address
// sanitizer; values a field cannot hold or show are refused with their
// SQLSTATE, never wrapped, cut or shown as another value.
#include <string.h>

#include <string>
#include <vector>

#include "datatypes/dt_pelago.h"
#include "datatypes/dt_sql_side.h"
#include "datatypes/dt_sql_types.h"
#include "datatypes/tests/dt_test_support.h"
#include "support/tw_date.h"

namespace tw::dt::testing {
namespace {

class FieldBoundsTest : public DtTest {
 protected:
  int32_t load(DTLookupRoutine lookup, int32_t identifier, int32_t sql_type, const char* attributes,
               int32_t length = 10) {
    column_ = RDIColumn{};
    column_.info = &info_;
    column_.sql_type = sql_type;
    column_.buffer_length = length;
    strncpy(column_.attributes, attributes, sizeof column_.attributes - 1);
    posted().clear();
    return __dtload(ctx_, identifier, "", &column_, lookup);
  }
  // A record of exactly the column's data length, every byte the given one.
  void record(unsigned char fill) {
    record_.assign(static_cast<size_t>(column_.data_length > 0 ? column_.data_length : 0), fill);
    column_.data = record_.data();
  }
  std::string last_state() const { return posted().empty() ? "" : posted().back().sqlstate; }
  std::vector<unsigned char> record_;
};

Value integer(int32_t v) {
  Value x{};
  x.type = TW_VALUE_INTEGER;
  x.payload.integer = v;
  return x;
}
Value bigint_of(int64_t v) {
  Value x{};
  x.type = TW_VALUE_BIGINT;
  x.payload.big = tw::to_bigint(v);
  return x;
}
Value dbl(double v) {
  Value x{};
  x.type = TW_VALUE_DOUBLE;
  x.payload.dbl = v;
  return x;
}
Value date(int16_t y, uint16_t m, uint16_t d) {
  Value x{};
  x.type = TW_VALUE_DATE;
  x.payload.date = SQL_DATE_STRUCT{y, m, d};
  return x;
}
Value null_value() {
  Value x{};
  x.type = TW_VALUE_INTEGER;
  x.null_indicator = -1;
  return x;
}

struct TypeCase {
  DTLookupRoutine lookup;
  int32_t identifier;
  int32_t sql_type;
};

// Every Pelago type and every built-in SQL type, with column texts that
// leave the lengths as they are, shorten or lengthen the field, or make the
// data length disagree with it; whatever loads is read from and written to
// records of damaged bytes, and stays inside them.
TEST_F(FieldBoundsTest, EveryTypesGetAndPutStayInsideShortLongAndDamagedFields) {
  const TypeCase types[] = {
      {lookup_pelago, 1, 1},  {lookup_pelago, 2, 4},  {lookup_pelago, 4, 4},   {lookup_pelago, 5, 8},
      {lookup_pelago, 6, 8},  {lookup_pelago, 12, 8}, {lookup_pelago, 60, 8},  {lookup_pelago, 51, 5},
      {lookup_pelago, 3, 4},  {lookup_pelago, 52, 4}, {lookup_pelago, 7, 9},   {lookup_pelago, 54, 9},
      {lookup_pelago, 56, 9}, {lookup_pelago, 8, 9},  {lookup_pelago, 53, 9},  {lookup_pelago, 55, 9},
      {lookup_pelago, 57, 9}, {lookup_pelago, 10, 10}, {lookup_pelago, 9, 10}, {lookup_pelago, 59, 10},
      {lookup_pelago, 12001, -3},
      {lookup_sql, -5, -5},   {lookup_sql, -2, -2},   {lookup_sql, -7, -7},    {lookup_sql, 1, 1},
      {lookup_sql, 9, 9},     {lookup_sql, 3, 3},     {lookup_sql, 8, 8},      {lookup_sql, 6, 6},
      {lookup_sql, 4, 4},     {lookup_sql, 103, 103}, {lookup_sql, 110, 110},  {lookup_sql, 2, 2},
      {lookup_sql, 7, 7},     {lookup_sql, 5, 5},     {lookup_sql, 10, 10},    {lookup_sql, 11, 11},
      {lookup_sql, -6, -6},   {lookup_sql, 91, 91},   {lookup_sql, 12, 12},    {lookup_sql, 113, 113},
  };
  const char* texts[] = {"", "BASE(LENGTH=1)", "BASE(LENGTH=2)", "BASE(LENGTH=3)", "BASE(LENGTH=40)",
                         "BASE(DATA_LENGTH=3 FIELD_LENGTH=8)", "BASE(DATA_LENGTH=8 FIELD_LENGTH=8)"};
  const unsigned char fills[] = {0x00, 0xff, 0x7f, 0x80, '9', ' '};
  Value values[] = {integer(100000), integer(-1), bigint_of(INT64_MAX), dbl(1e300), dbl(-2.5),
                    date(1800, 1, 1), date(9999, 12, 31), null_value()};
  for (const TypeCase& t : types) {
    for (const char* text : texts) {
      SCOPED_TRACE(std::to_string(t.identifier) + " " + text);
      const int32_t rc = load(t.lookup, t.identifier, t.sql_type, text);
      ASSERT_TRUE(rc == 0 || rc == 3);
      if (rc != 0) {
        EXPECT_FALSE(posted().empty());
        continue;
      }
      EXPECT_GE(column_.data_length, column_.field_length);
      for (unsigned char fill : fills) {
        record(fill);
        unsigned char out[64];
        int32_t length = 0;
        const int32_t got = column_.get(&column_, out, sizeof out, &length);
        EXPECT_TRUE(got == 0 || got == 3);
      }
      for (Value& v : values) {
        record(0);
        Value copy = v;
        const int32_t put = column_.put(&column_, &copy);
        EXPECT_TRUE(put == 0 || put == 3);
      }
    }
  }
}

// Lengths that disagree with the storage format are refused at the load.
TEST_F(FieldBoundsTest, DefinitionsWhoseLengthsDoNotFitTheirFormatAreRefused) {
  struct Case {
    DTLookupRoutine lookup;
    int32_t identifier;
    int32_t sql_type;
    const char* text;
    int32_t rc;
  };
  const Case cases[] = {
      {lookup_sql, 8, 8, "BASE(LENGTH=2)", 3},                      // a double in 2 bytes
      {lookup_sql, 8, 8, "", 0},
      {lookup_pelago, 5, 8, "BASE(LENGTH=4)", 3},                   // Pelago's double
      {lookup_pelago, 60, 8, "BASE(LENGTH=2)", 3},                  // Pelago's float
      {lookup_sql, 4, 4, "BASE(DATA_LENGTH=4 FIELD_LENGTH=4)", 3},  // no room for the indicator
      {lookup_sql, 110, 110, "BASE(DATA_LENGTH=7 FIELD_LENGTH=6)", 3},
      {lookup_pelago, 3, 4, "BASE(LENGTH=2)", 0},                   // a 2-byte integer is a format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.identifier) + " " + c.text);
    EXPECT_EQ(load(c.lookup, c.identifier, c.sql_type, c.text), c.rc);
    if (c.rc != 0) {
      ASSERT_FALSE(posted().empty());
      EXPECT_EQ(posted().back().native, 909);
    }
  }
}

// Numbers a field cannot hold answer 22003 on writing and on reading.
TEST_F(FieldBoundsTest, NumbersOutsideTheFieldAreRefused) {
  struct Case {
    DTLookupRoutine lookup;
    int32_t identifier;
    int32_t sql_type;
    const char* text;
    Value value;
    int32_t rc;
  };
  const Case cases[] = {
      {lookup_pelago, 51, 5, "", integer(32767), 0},
      {lookup_pelago, 51, 5, "", integer(100000), 3},       // Pelago's 2-byte short
      {lookup_pelago, 51, 4, "", integer(-32769), 3},
      {lookup_pelago, 3, 4, "", dbl(3e9), 3},
      {lookup_pelago, 3, 4, "", dbl(1e300), 3},
      {lookup_pelago, 3, -5, "", bigint_of(3000000000), 3},
      {lookup_pelago, 3, -5, "", bigint_of(-2147483648LL), 0},
      {lookup_sql, 4, 4, "", dbl(-3e9), 3},
      {lookup_sql, -5, -5, "", dbl(1e19), 3},
      {lookup_sql, -5, -5, "", dbl(-9.2e18), 0},
      {lookup_pelago, 60, 8, "", dbl(1e300), 3},              // beyond a float
      {lookup_pelago, 4, 4, "BASE(LENGTH=3)", integer(1234), 3},  // ASCII digits: 2008
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.identifier) + " " + c.text + " " + std::to_string(c.value.type));
    ASSERT_EQ(load(c.lookup, c.identifier, c.sql_type, c.text), 0);
    record(0);
    Value v = c.value;
    EXPECT_EQ(column_.put(&column_, &v), c.rc);
    if (c.rc != 0 && posted().back().native != 2008) {
      EXPECT_EQ(last_state(), "22003");
    }
  }
  // An 8-byte field read as a 32-bit INTEGER holds more than it can show.
  ASSERT_EQ(load(lookup_sql, -5, 4, ""), 0);
  record(0);
  Value big = bigint_of(int64_t{1} << 40);
  ASSERT_EQ(column_.put(&column_, &big), 0);
  column_.get = dtnumber_get;
  unsigned char out[32];
  int32_t length = 0;
  EXPECT_EQ(column_.get(&column_, out, sizeof out, &length), 3);
  EXPECT_EQ(last_state(), "22003");
}

// Day counts: dates before an unsigned count's epoch, and the epoch's own
// day (its count is the NULL form), are refused on writing; counts outside
// 0000-01-01 .. 9999-12-31 read as an error, never as another date.
TEST_F(FieldBoundsTest, DatesOutsideWhatTheFieldHoldsOrShowsAreRefused) {
  struct Put {
    int32_t identifier;
    Value value;
    int32_t rc;
  };
  const Put puts[] = {
      {7, date(1900, 1, 1), 0},  {7, date(1899, 12, 31), 3}, {7, date(1800, 1, 1), 3},
      {56, date(1800, 1, 1), 0}, {56, date(1799, 1, 1), 3},  {54, date(9999, 12, 31), 0},
  };
  for (const Put& p : puts) {
    SCOPED_TRACE(std::to_string(p.identifier) + " " + std::to_string(p.value.payload.date.year));
    ASSERT_EQ(load(lookup_pelago, p.identifier, 9, ""), 0);
    record(0);
    Value v = p.value;
    EXPECT_EQ(column_.put(&column_, &v), p.rc);
    if (p.rc != 0) {
      EXPECT_EQ(last_state(), "22008");
    }
  }
  struct Read {
    DTLookupRoutine lookup;
    int32_t identifier;
    int32_t sql_type;
    std::vector<unsigned char> bytes;  // the field (and indicator) as stored
    int32_t rc;
    const char* shown;  // yyyy-mm-dd, "NULL"
  };
  const Read reads[] = {
      {lookup_pelago, 7, 9, {0xad, 0x8e, 0x00, 0x00}, 0, "2000-01-01"},   // 36525
      {lookup_pelago, 7, 9, {0x00, 0x00, 0x00, 0x00}, 0, "NULL"},
      {lookup_pelago, 7, 9, {0xff, 0xff, 0xff, 0x7f}, 3, ""},             // 2^31 - 1 days
      {lookup_pelago, 7, 9, {0xff, 0xff, 0xff, 0xff}, 3, ""},             // unsigned 2^32 - 1
      {lookup_pelago, 9, 10, {0x80, 0x51, 0x01, 0x00}, 3, ""},            // 86400 s: no time of day
      {lookup_pelago, 9, 10, {0x8d, 0x0e, 0x00, 0x00}, 0, "01:02:05"},
      {lookup_sql, 9, 9, {0x7f, 0xff, 0xff, 0xff, 2}, 3, ""},             // built-in DATE, -1 + sign
      {lookup_sql, 9, 9, {0x00, 0x0b, 0x24, 0x08, 2}, 0, "1999-01-01"},   // 730120
      {lookup_sql, 9, 9, {0xff, 0xff, 0xff, 0xff, 2}, 3, ""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.identifier) + " " + r.shown);
    ASSERT_EQ(load(r.lookup, r.identifier, r.sql_type, ""), 0);
    ASSERT_EQ(static_cast<size_t>(column_.data_length), r.bytes.size());
    record_ = r.bytes;
    column_.data = record_.data();
    unsigned char out[32] = {};
    int32_t length = 0;
    ASSERT_EQ(column_.get(&column_, out, sizeof out, &length), r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(last_state(), "22008");
      continue;
    }
    char text[32];
    if (length == -1) {
      snprintf(text, sizeof text, "NULL");
    } else if (r.sql_type == 10) {
      SQL_TIME_STRUCT t;
      memcpy(&t, out, sizeof t);
      snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    } else {
      SQL_DATE_STRUCT d;
      memcpy(&d, out, sizeof d);
      snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    }
    EXPECT_STREQ(text, r.shown);
  }
}

// A Yes/No field is its one byte: loaded with that length, read and written
// there; a definition that leaves it no byte is refused by its routines.
TEST_F(FieldBoundsTest, AYesNoFieldIsOneByteAndAnEmptyOneIsNeverTouched) {
  ASSERT_EQ(load(lookup_pelago, 2, -7, ""), 0);
  EXPECT_EQ(column_.data_length, 1);
  EXPECT_EQ(column_.field_length, 1);
  EXPECT_EQ(column_.index_length, 1);
  record('n');
  Value yes = integer(1);
  ASSERT_EQ(column_.put(&column_, &yes), 0);
  EXPECT_EQ(record_, std::vector<unsigned char>{'y'});
  int32_t out = -1, length = 0;
  ASSERT_EQ(column_.get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(out, 1);

  ASSERT_EQ(load(lookup_pelago, 2, -7, "BASE(LENGTH=0)"), 0);
  record(0);
  column_.data = nullptr;  // any touch of the field would crash
  EXPECT_EQ(column_.get(&column_, &out, sizeof out, &length), 3);
  EXPECT_EQ(posted().back().native, 909);
  EXPECT_EQ(column_.put(&column_, &yes), 3);
  EXPECT_EQ(posted().back().native, 909);
}

// Day numbers and dates convert into each other across the whole range of
// years, before the year -4800 too, in both calendars.
TEST(DayNumbers, ConvertBothWaysFarBeforeTheCommonEra) {
  struct Case {
    int32_t year, month, day, calendar;
  };
  const Case cases[] = {{-5000, 3, 1, TW_CALENDAR_GREGORIAN}, {-4801, 1, 1, TW_CALENDAR_GREGORIAN},
                        {-4713, 11, 24, TW_CALENDAR_GREGORIAN}, {-100000, 12, 31, TW_CALENDAR_GREGORIAN},
                        {-5000, 3, 1, TW_CALENDAR_JULIAN},      {-4713, 1, 1, TW_CALENDAR_JULIAN},
                        {1, 1, 1, TW_CALENDAR_GREGORIAN},       {9999, 12, 31, TW_CALENDAR_GREGORIAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    int32_t y = 0, m = 0, d = 0;
    jdnl_to_ymd(ymd_to_jdnl(c.year, c.month, c.day, c.calendar), &y, &m, &d, c.calendar);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
  // Neighbouring days stay neighbours below the old limit.
  EXPECT_EQ(ymd_to_jdnl(-5000, 3, 1, TW_CALENDAR_GREGORIAN) - ymd_to_jdnl(-5000, 2, 28, TW_CALENDAR_GREGORIAN), 1);
}

}  // namespace
}  // namespace tw::dt::testing
