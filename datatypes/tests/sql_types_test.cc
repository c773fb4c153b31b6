// The built-in SQL type set: every code loads, the stored forms of integers,
// dates, doubles and texts, NULL indicators, and the sql_ mapping of new
// columns to a family and identifier.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "datatypes/dt_sql_side.h"
#include "datatypes/dt_sql_types.h"
#include "datatypes/tests/dt_test_support.h"
#include "support/tw_bigint.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"

namespace tw::dt::testing {
namespace {

// Loads built-in types by code, with lookup_sql supplying the definition, then works through the
// get and put functions that the load installs on the column. Unlike an asserting helper, load
// returns the result code, so tests can also check codes that must be refused.
class SqlTypesTest : public DtTest {
 protected:
  int32_t load(int32_t code, int32_t length = 0) {
    column_ = RDIColumn{};
    column_.info = &info_;
    // 999 is an identifier and not an SQL type: it selects its own definition, while the column
    // itself is an integer, type 4.
    column_.sql_type = code == 999 ? 4 : code;
    column_.buffer_length = length;
    memset(record_, 0, sizeof record_);
    int32_t rc = __dtload(ctx_, code, "", &column_, lookup_sql);
    column_.data = record_;
    return rc;
  }
  unsigned char record_[4200];
};

Value int_value(int32_t v) {
  Value x{};
  x.type = TW_VALUE_INTEGER;
  x.payload.integer = v;
  return x;
}
Value text_value(const char* t) {
  Value x{};
  x.type = TW_VALUE_CHAR;
  x.payload.text = const_cast<char*>(t);
  x.length = static_cast<int32_t>(strlen(t));
  return x;
}

TEST_F(SqlTypesTest, EveryCodeLoadsAndOthersAreRefused) {
  const int32_t codes[] = {-5, -2, -7, 1, 9, 3, 8, 6, 4, 999, 103, 108, 109, 110, 104, 111, 112, 105,
                           113, 102, 106, 101, 107, -4, -1, 2, 7, 5, 10, 11, -6, 91, 92, 93, -3, 12};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    // The length 10 is there for the types that need one, such as the character types.
    ASSERT_EQ(load(code, 10), 0);
    EXPECT_NE(column_.get, nullptr);
    EXPECT_NE(column_.put, nullptr);
  }
  EXPECT_TRUE(posted().empty());
  ASSERT_EQ(load(4), 0);
  // Four bytes of value and one of null indicator.
  EXPECT_EQ(column_.data_length, 5);
  EXPECT_EQ(column_.descriptor->sql.number.minimum.payload.integer, INT32_MIN);
  ASSERT_EQ(load(-5), 0);
  EXPECT_EQ(column_.index_length, 8);
  // 98 is not among the codes, so the load fails with 913.
  EXPECT_EQ(load(98), 3);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].native, 913);
  EXPECT_EQ(load(1, 300), 3);  // longer than the set's 255
  // Takes the last entry, since the error for 98 is still in the list.
  EXPECT_EQ(posted().back().native, 908);
  DTDescriptor d{};
  // A lookup by name is refused, while the setup by code alone works on an empty descriptor.
  EXPECT_EQ(lookup_sql(ctx_, 4, "name", &column_, nullptr), 3);
  EXPECT_EQ(dtsql_setup(ctx_, 4, &d), 0);
}

TEST_F(SqlTypesTest, StoredForms) {
  struct Case {
    int32_t code;
    Value value;
    std::vector<unsigned char> stored;
  };
  Value date{};
  date.type = TW_VALUE_DATE;
  date.payload.date = {2001, 8, 21};
  Value old_date = date;
  old_date.payload.date = {1200, 3, 1};
  // Integers are stored with the high byte first and the sign bit flipped, then indicator 2 for
  // not NULL: 258 is 0x0102 and becomes 81 02, and -128 becomes 00. The old date is day 438351:
  // 1200 years of 365 days, 291 leap days before 1200, and 60 days for January and a 29-day
  // February.
  const Case cases[] = {
      {4, int_value(0), {0x80, 0, 0, 0, 2}},
      {4, int_value(-1), {0x7F, 0xFF, 0xFF, 0xFF, 2}},
      {5, int_value(258), {0x81, 0x02, 2}},
      {-6, int_value(-128), {0x00, 2}},
      {9, date, {0x00, 0x0B, 0x27, 0xCB, 2}},  // 731083 days from 0000-01-01
      {9, old_date, {0x00, 0x06, 0xB0, 0x4F, 2}},  // Gregorian before 1582 too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(load(c.code), 0);
    Value v = c.value;
    ASSERT_EQ(column_.put(&column_, &v), 0);
    EXPECT_EQ(std::vector<unsigned char>(record_, record_ + c.stored.size()), c.stored);
    unsigned char out[32] = {};
    int32_t length = 0;
    ASSERT_EQ(column_.get(&column_, out, sizeof out, &length), 0);
    // A date structure is three 2-byte parts, 6 bytes; the integer types all read back as 32 bits,
    // whatever their stored width.
    EXPECT_EQ(memcmp(out, &c.value.payload, c.code == 9 ? 6 : 4), 0);
  }
  // A NULL integer reads back with length -1 and leaves the buffer alone.
  ASSERT_EQ(load(4), 0);
  Value null_value{};
  null_value.null_indicator = -1;
  ASSERT_EQ(column_.put(&column_, &null_value), 0);
  // Indicator 1 marks NULL, where the values above had 2.
  EXPECT_EQ(record_[4], 1);
  int32_t out = 77, length = 0;
  ASSERT_EQ(column_.get(&column_, &out, sizeof out, &length), 0);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(out, 77);
  // Doubles keep their order in the stored bytes and read back.
  ASSERT_EQ(load(8), 0);
  Value d{};
  d.type = TW_VALUE_DOUBLE;
  d.payload.dbl = -2.5;
  ASSERT_EQ(column_.put(&column_, &d), 0);
  // Saved before the next put overwrites the record.
  std::vector<unsigned char> negative(record_, record_ + 8);
  double back = 0;
  ASSERT_EQ(column_.get(&column_, &back, sizeof back, &length), 0);
  EXPECT_EQ(back, -2.5);
  d.payload.dbl = 1.0;
  ASSERT_EQ(column_.put(&column_, &d), 0);
  // Vectors of unsigned bytes compare from the first byte on. Plain IEEE bytes, high byte first,
  // would fail here, because the sign bit would put -2.5 after 1.0.
  EXPECT_LT(negative, std::vector<unsigned char>(record_, record_ + 8));
}

// A 32-bit value stores as a 64-bit one of the same number does, up to each
// column's limits, and past them fails with the limit's error.
TEST_F(SqlTypesTest, IntegersStoreUpToTheirColumnsLimits) {
  struct Case {
    int32_t code;
    int32_t value;
    long native;  // 0: stored
  };
  // Type 4 takes the full 32-bit range, type 5 runs from -32768 to 32767 and type -6 from -128 to
  // 127. One step below gives 1001 and one above 2001, and the 32-bit extremes must fail in the
  // same way instead of being cut to fit.
  const Case cases[] = {
      {4, INT32_MIN, 0},  {4, INT32_MAX, 0}, {4, 7, 0},           {5, -32768, 0},  {5, 32767, 0},
      {5, -32769, 1001},  {5, 32768, 2001},  {-6, -128, 0},       {-6, 127, 0},    {-6, -129, 1001},
      {-6, 128, 2001},    {-6, 0, 0},        {5, INT32_MIN, 1001}, {5, INT32_MAX, 2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.value));
    ASSERT_EQ(load(c.code), 0);
    Value v = int_value(c.value);
    posted().clear();
    const int32_t rc = column_.put(&column_, &v);
    if (c.native != 0) {
      EXPECT_NE(rc, 0);
      ASSERT_EQ(posted().size(), 1u);
      EXPECT_EQ(posted()[0].native, c.native);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // data_length includes the null indicator, so that byte is compared as well.
    const std::vector<unsigned char> stored(record_, record_ + column_.data_length);
    int32_t back = 0, length = 0;
    ASSERT_EQ(column_.get(&column_, &back, sizeof back, &length), 0);
    EXPECT_EQ(back, c.value);
    // Without this, a second put that stored nothing would still match the bytes of the first.
    memset(record_, 0, sizeof record_);
    Value wide{};
    wide.type = TW_VALUE_BIGINT;
    wide.payload.big = inttobigint(c.value);
    ASSERT_EQ(column_.put(&column_, &wide), 0);
    EXPECT_EQ(std::vector<unsigned char>(record_, record_ + column_.data_length), stored);
  }
}

TEST_F(SqlTypesTest, CharAndVarcharTexts) {
  char out[16];
  int32_t length = 0;
  ASSERT_EQ(load(12, 4), 0);
  Value v = text_value("ab  ");
  ASSERT_EQ(column_.put(&column_, &v), 0);
  // The trailing blanks of "ab  " are dropped on the way in, leaving zero bytes and then the
  // indicator.
  const unsigned char want[5] = {'a', 'b', 0, 0, 2};
  EXPECT_EQ(memcmp(record_, want, 5), 0);
  ASSERT_EQ(column_.get(&column_, out, sizeof out, &length), 0);
  EXPECT_EQ(std::string(out), "ab");
  EXPECT_EQ(length, 2);

  ASSERT_EQ(load(12, 3), 0);
  v = text_value("abcd");
  EXPECT_EQ(column_.put(&column_, &v), 3);
  EXPECT_EQ(posted().back().native, 905);
  // The refused text leaves the record as load cleared it: all three characters and the indicator
  // are still 0.
  EXPECT_EQ(std::vector<unsigned char>(record_, record_ + 4), std::vector<unsigned char>(4, 0));

  ASSERT_EQ(load(1, 4), 0);
  v = text_value("ab");
  ASSERT_EQ(column_.put(&column_, &v), 0);
  ASSERT_EQ(column_.get(&column_, out, sizeof out, &length), 0);
  // Type 1 has a fixed length, so two characters come back padded with blanks to four.
  EXPECT_EQ(std::string(out), "ab  ");

  ASSERT_EQ(load(1, 10), 0);
  // Stored by hand, with the not-NULL indicator after the ten characters.
  memcpy(record_, "abcdefghij", 10);
  record_[10] = 2;
  // Five bytes of room hold four characters and the terminator. The text is cut and the call still
  // succeeds, with length 4 for what was delivered.
  ASSERT_EQ(column_.get(&column_, out, 5, &length), 0);
  EXPECT_EQ(std::string(out), "abcd");
  EXPECT_EQ(length, 4);
}

TEST_F(SqlTypesTest, NewColumnsMapThroughTheDataSourceSettings) {
  tw::testing::TempDir dir;
  const std::string ini = (dir.path() / "odbc.ini").string();
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the registry reads it.
  std::ofstream(ini) << "[mapped]\nsql_integer = 3,52\nsql_char =\n";
  registry* reg = open_registry();
  ASSERT_NE(reg, nullptr);
  set_config(reg, ini.c_str());
  RDIHandle handle{};
  handle.registry = reg;
  // The file has no section of this name, so the built-in mapping applies: family 1 and the SQL
  // type as identifier.
  strcpy(handle.dsn, "plain");
  int32_t family = 0, identifier = 0;
  EXPECT_EQ(rdi_sqltype(&handle, 4, 0, 0, 0, &family, &identifier), 1);
  EXPECT_EQ(family, 1);
  EXPECT_EQ(identifier, 4);
  // With the fifth argument 1 the integer maps to identifier 999 instead of 4.
  EXPECT_EQ(rdi_sqltype(&handle, 4, 0, 0, 1, &family, &identifier), 1);
  EXPECT_EQ(identifier, 999);
  // An SQL type without a mapping returns 0.
  EXPECT_EQ(rdi_sqltype(&handle, 99, 0, 0, 0, &family, &identifier), 0);
  // Only the data source name changes, and "3,52" from its section now supplies family and
  // identifier.
  strcpy(handle.dsn, "mapped");
  EXPECT_EQ(rdi_sqltype(&handle, 4, 0, 0, 0, &family, &identifier), 1);
  EXPECT_EQ(family, 3);
  EXPECT_EQ(identifier, 52);
  close_registry(reg);
}

}  // namespace
}  // namespace tw::dt::testing
