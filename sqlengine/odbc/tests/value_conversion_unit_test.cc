// Delivery of engine Values in the application's C types: one table of
// (value, C type, buffer size) cases with the bytes written, the length,
// the answer and the SQLSTATEs, and the piecewise deliveries of character,
// binary and long data.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlengine/odbc/tests/conversion_fixture.h"
#include "sqlengine/odbc/value_conversion.h"

namespace {

using namespace std::string_literals;
using tw::testing::ConversionTest;

using Maker = std::function<Value*(ConversionTest&)>;

// Bytes past the buffer that the call must leave alone.
constexpr std::size_t kGuard = 32;
constexpr unsigned char kFill = 0xEE;

struct Delivery {
  std::string bytes;   // what the target holds afterwards (NUL included)
  SQLLEN length;       // the length output
  int result;
  std::string states;  // SQLSTATEs posted, "," between them
};

class ValueConversionTest : public ConversionTest {
 protected:
  // Delivers the value as the C type into a buffer of the size.
  Delivery deliver(Value* v, SQLSMALLINT c_type, SQLLEN size) {
    clear();
    buffer_.assign(static_cast<std::size_t>(size) + kGuard, kFill);
    SQLLEN length = -12345;
    int r = -99;
    switch (c_type) {
      case SQL_C_CHAR:
        r = extract_string(stmt_, buffer_.data(), size, &length, v);
        break;
      default:
        ADD_FAILURE() << "C type " << c_type << " not served";
    }
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer_.size(); ++i) {
      EXPECT_EQ(buffer_[i], kFill) << "written past the buffer at " << i;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) {
      if (buffer_[i] != kFill) written = i + 1;
    }
    return {std::string(reinterpret_cast<const char*>(buffer_.data()), written), length, r,
            states()};
  }

  std::vector<unsigned char> buffer_;
};

struct Case {
  const char* name;
  Maker make;
  SQLSMALLINT c_type;
  SQLLEN size;
  Delivery want;
};

void expect_delivery(const Delivery& got, const Delivery& want, const std::string& what) {
  EXPECT_EQ(got.bytes, want.bytes) << what;
  EXPECT_EQ(got.length, want.length) << what;
  EXPECT_EQ(got.result, want.result) << what;
  EXPECT_EQ(got.states, want.states) << what;
}

TEST_F(ValueConversionTest, TableOfConversions) {
  const Case cases[] = {
      {"integer", [](auto& t) { return t.integer(42); }, SQL_C_CHAR, 16, {"42\0"s, 2, 0, ""}},
      {"negative bit-width integer", [](auto& t) { return t.integer(-2147483647 - 1); },
       SQL_C_CHAR, 16, {"-2147483648\0"s, 11, 0, ""}},
      {"integer cut", [](auto& t) { return t.integer(12345); }, SQL_C_CHAR, 4,
       {"123\0"s, 5, 1, "01004"}},
      {"double shortest", [](auto& t) { return t.dbl(1.5); }, SQL_C_CHAR, 16, {"1.5\0"s, 3, 0, ""}},
      {"double 0.1", [](auto& t) { return t.dbl(0.1); }, SQL_C_CHAR, 16, {"0.1\0"s, 3, 0, ""}},
      {"double large", [](auto& t) { return t.dbl(1e300); }, SQL_C_CHAR, 16,
       {"1e+300\0"s, 6, 0, ""}},
      {"double round trip", [](auto& t) { return t.dbl(0.30000000000000004); }, SQL_C_CHAR, 32,
       {"0.30000000000000004\0"s, 19, 0, ""}},
      {"date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_CHAR, 16,
       {"2001-02-03\0"s, 10, 0, ""}},
      {"time", [](auto& t) { return t.time(4, 5, 6); }, SQL_C_CHAR, 16, {"04:05:06\0"s, 8, 0, ""}},
      {"timestamp without fraction",
       [](auto& t) { return t.timestamp(2001, 2, 3, 4, 5, 6, 500000000); }, SQL_C_CHAR, 32,
       {"2001-02-03 04:05:06\0"s, 19, 0, ""}},
      {"numeric", [](auto& t) { return t.numeric(1250, 2, true); }, SQL_C_CHAR, 16,
       {"-12.5\0"s, 5, 0, ""}},
      {"numeric fraction only", [](auto& t) { return t.numeric(5, 3); }, SQL_C_CHAR, 16,
       {"0.005\0"s, 5, 0, ""}},
      {"numeric cut", [](auto& t) { return t.numeric(123456, 0); }, SQL_C_CHAR, 4,
       {"123\0"s, 6, 1, "01004"}},
      {"bigint", [](auto& t) { return t.big(INT64_MIN); }, SQL_C_CHAR, 32,
       {"-9223372036854775808\0"s, 20, 0, ""}},
      {"interval day to second",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, true, 1, 2, 3, 4, 250000000); },
       SQL_C_CHAR, 32, {"-1 02:03:04.25\0"s, 14, 0, ""}},
      {"interval year to month", [](auto& t) { return t.interval(SQL_IS_YEAR_TO_MONTH, false, 5, 3); },
       SQL_C_CHAR, 32, {"5-03\0"s, 4, 0, ""}},
      {"binary as hex", [](auto& t) { return t.binary("\x01\xab\xff"); }, SQL_C_CHAR, 16,
       {"01ABFF\0"s, 6, 0, ""}},
      {"text", [](auto& t) { return t.text("abc"); }, SQL_C_CHAR, 16, {"abc\0"s, 3, 0, ""}},
      {"text of the buffer's length", [](auto& t) { return t.text("abcd"); }, SQL_C_CHAR, 4,
       {"abc\0"s, 4, 1, "01004"}},
      {"text, buffer length 0", [](auto& t) { return t.text("abcd"); }, SQL_C_CHAR, 0,
       {"", 4, 1, "01004"}},
      {"register type", [](auto& t) { return t.make(TW_VALUE_USER); }, SQL_C_CHAR, 64,
       {"UNSUPPORTED STRING CONVERSION\0"s, 29, 0, ""}},
  };
  for (const Case& c : cases) {
    expect_delivery(deliver(c.make(*this), c.c_type, c.size), c.want, c.name);
  }
}

struct PieceCase {
  const char* name;
  Maker make;
  SQLSMALLINT c_type;
  SQLLEN size;
  SQLULEN max_length;
  std::vector<Delivery> pieces;  // in order; the last is the call that finds the end
};

TEST_F(ValueConversionTest, PiecewiseDelivery) {
  const std::string long_text = "The quick brown fox jumps";  // 25 characters
  const PieceCase cases[] = {
      {"ten characters into 4 bytes", [](auto& t) { return t.text("abcdefghij"); }, SQL_C_CHAR, 4, 0,
       {{"abc\0"s, 10, 1, "01004"},
        {"def\0"s, 7, 1, "01004"},
        {"ghi\0"s, 4, 1, "01004"},
        {"j\0"s, 1, 0, ""},
        {"", -12345, SQL_NO_DATA, ""}}},
      {"long text 7 bytes at a time", [&](auto& t) { return t.text(long_text); }, SQL_C_CHAR, 7, 0,
       {{"The qu\0"s, 25, 1, "01004"},
        {"ick br\0"s, 19, 1, "01004"},
        {"own fo\0"s, 13, 1, "01004"},
        {"x jump\0"s, 7, 1, "01004"},
        {"s\0"s, 1, 0, ""},
        {"", -12345, SQL_NO_DATA, ""}}},
      {"long character data 7 bytes at a time",
       [&](auto& t) { return t.long_data(long_text, false); }, SQL_C_CHAR, 7, 0,
       {{"The qu\0"s, 25, 1, "01004"},
        {"ick br\0"s, 19, 1, "01004"},
        {"own fo\0"s, 13, 1, "01004"},
        {"x jump\0"s, 7, 1, "01004"},
        {"s\0"s, 1, 0, ""},
        {"", -12345, SQL_NO_DATA, ""}}},
      {"binary as hex into 5 bytes", [](auto& t) { return t.binary("\x01\xab\xff"); }, SQL_C_CHAR,
       5, 0,
       {{"01AB\0"s, 6, 1, "01004"}, {"FF\0"s, 2, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"long binary as hex into 5 bytes",
       [](auto& t) { return t.long_data("\x01\xab\xff", true); }, SQL_C_CHAR, 5, 0,
       {{"01AB\0"s, 6, 1, "01004"}, {"FF\0"s, 2, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"empty text once", [](auto& t) { return t.text(""); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"empty binary once", [](auto& t) { return t.binary(""); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"empty long text once", [](auto& t) { return t.long_data("", false); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"maximum length ends the text", [](auto& t) { return t.text("abcdefghij"); }, SQL_C_CHAR, 4, 5,
       {{"abc\0"s, 5, 1, "01004"}, {"de\0"s, 2, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
      {"maximum length in whole bytes of hex", [](auto& t) { return t.binary("\x01\x02\x03"); },
       SQL_C_CHAR, 16, 5, {{"0102\0"s, 4, 0, ""}, {"", -12345, SQL_NO_DATA, ""}}},
  };
  for (const PieceCase& c : cases) {
    stmt_->max_length = c.max_length;
    Value* v = c.make(*this);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      expect_delivery(deliver(v, c.c_type, c.size), c.pieces[i],
                      std::string(c.name) + ", piece " + std::to_string(i + 1));
    }
  }
}

// A call that copies nothing only learns the length: the next call with a
// real buffer starts at the beginning.
TEST_F(ValueConversionTest, LengthOnlyCallConsumesNothing) {
  const Maker makers[] = {
      [](auto& t) { return t.text("abcd"); },
      [](auto& t) { return t.binary("\x01\x02"); },
      [](auto& t) { return t.long_data("abcd", false); },
  };
  const std::string first[] = {"abcd\0"s, "0102\0"s, "abcd\0"s};
  for (std::size_t i = 0; i < 3; ++i) {
    Value* v = makers[i](*this);
    SQLLEN length = 0;
    clear();
    EXPECT_EQ(extract_string(stmt_, nullptr, 16, &length, v), i == 2 ? 1 : 0) << i;
    EXPECT_EQ(length, 4) << i;
    expect_delivery(deliver(v, SQL_C_CHAR, 0), {"", 4, 1, "01004"}, "buffer length 0");
    expect_delivery(deliver(v, SQL_C_CHAR, 16), {first[i], 4, 0, ""}, "then a real buffer");
  }
}

TEST(InternalLength, BySqlType) {
  const struct {
    int32_t sql_type, declared, length;
  } cases[] = {
      {SQL_VARCHAR, 10, 11}, {SQL_CHAR, 1, 2},        {SQL_BINARY, 4, 5},
      {SQL_DECIMAL, 10, 19}, {SQL_NUMERIC, 5, 19},    {SQL_BIT, 1, 4},
      {SQL_TINYINT, 0, 4},   {SQL_BIGINT, 0, 8},      {SQL_REAL, 0, 8},
      {SQL_TYPE_DATE, 0, 6}, {SQL_TIME, 0, 6},        {SQL_TYPE_TIMESTAMP, 0, 16},
      {SQL_INTERVAL_YEAR, 0, 28}, {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 28},
      {SQL_LONGVARBINARY, 100, 0}, {SQL_WVARCHAR, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_length(c.sql_type, c.declared), c.length) << c.sql_type;
    engine_descriptor_record record{};
    record.concise_type = static_cast<int16_t>(c.sql_type);
    record.octet_length = c.declared;
    EXPECT_EQ(get_length_from_field(&record), c.length) << c.sql_type;
  }
}

}  // namespace
