// Text forms of values: SQL literal goldens of every type, caller-chosen
// datetime brackets, the INTERVAL literal and bare text of every interval
// shape, and texts cut to the caller's buffer.
#include "support/tw_value_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "value_makers.h"

namespace {

using tw::testing::ValueMaker;

// Builds typed values on a private memory handle, renders them as SQL text, and compares each
// result with a golden string. ValueMaker fills the values, and the helpers hand them to
// value_as_text or interval_as_text and copy the answer into a std::string before the local buffer
// goes away. Tests that check truncation, returned pointers or caller brackets call the renderers
// directly with buffers of their own. The values belong to the handle, so TearDown releases that
// instead of each value.
class ValueText : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }

  // The buffer starts full of 'Z' so that a terminator the renderer forgot to write is not hidden
  // by zeroed memory. The returned pointer need not be the buffer: a NULL value yields a constant.
  std::string as_text(const Value* v) {
    std::vector<char> buffer(2048, 'Z');
    const char* text = value_as_text(v, buffer.data(), static_cast<int32_t>(buffer.size()));
    return text;
  }
  std::string interval(const Value* v, bool with_keyword) {
    char buffer[TW_INTERVAL_TEXT_SIZE];
    return interval_as_text(v, buffer, sizeof buffer, with_keyword ? 1 : 0);
  }

  // Must stay declared before make_: members are initialised in declaration order, and make_ is
  // built from this handle.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker make_{h_};
};

TEST_F(ValueText, LiteralsOfEveryType) {
  SQL_NUMERIC_STRUCT widest{};
  widest.precision = 38;
  // In SQL_NUMERIC_STRUCT a sign of 0 means negative, hence the minus in the expected text.
  widest.sign = 0;
  // Sixteen 0xFF bytes are 2^128 - 1, a number of 39 digits and so one more than the stated
  // precision. Scale 10 sets the point ten digits from the right.
  std::memset(widest.val, 0xFF, sizeof widest.val);
  widest.scale = 10;
  Value* numeric = make_.of_type(TW_VALUE_NUMERIC);
  numeric->payload.numeric = widest;

  // Rules the rows pin down: doubles keep at most six decimals and lose trailing zeros (1e-9
  // becomes 0), quotes inside text are doubled, a timestamp drops its fraction, and a negative
  // year counts its sign in the four-character width (-044). Types with no literal form give an
  // empty text.
  const struct {
    Value* value;
    std::string expected;
  } cases[] = {
      {make_.integer(-2147483647 - 1), "-2147483648"},
      {make_.bit(1), "1"},
      {make_.dbl(0.0), "0"},
      {make_.dbl(1234.5), "1234.5"},
      {make_.dbl(-0.25), "-0.25"},
      {make_.dbl(1.0 / 3), "0.333333"},
      {make_.dbl(1e-9), "0"},
      {make_.numeric("12.500"), "12.5"},
      {numeric, "-34028236692093846346337460743.1768211455"},
      {make_.big(-9000000000LL), "-9000000000"},
      {make_.text("It's"), "'It''s'"},
      {make_.text("'"), "''''"},
      {make_.text("a''b"), "'a''''b'"},
      {make_.text(""), "''"},
      {make_.binary({0x0A, 0xFF}), "X'0AFF'"},
      {make_.binary({0x00, 0x01, 0xAB}, 8), "X'0001AB'"},
      {make_.binary({}), "X''"},
      {make_.date(2001, 2, 3), "{d'2001-02-03'}"},
      {make_.date(-44, 3, 15), "{d'-044-03-15'}"},
      {make_.time(0, 5, 9), "{t'00:05:09'}"},
      {make_.timestamp(1999, 12, 31, 23, 59, 59, 999999999), "{ts'1999-12-31 23:59:59'}"},
      {make_.interval(SQL_IS_DAY_TO_SECOND, false,
                      {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 500000000}),
       "{INTERVAL '1 02:03:04.5' DAY TO SECOND}"},
      {make_.interval(SQL_IS_YEAR, true, {.year = 3}, 4), "{INTERVAL -'3' YEAR(4)}"},
      {make_.of_type(TW_VALUE_NULL_LITERAL), " NULL "},
      {make_.of_type(TW_VALUE_CURRENT_DATE), ""},
      {make_.of_type(TW_VALUE_LONG_BINARY), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(as_text(c.value), c.expected) << c.expected;
}

TEST_F(ValueText, NullIsAConstantTextAndTheBufferIsLeftAlone) {
  char buffer[8] = "keep";
  const char* text = value_as_text(make_.null(TW_VALUE_CHAR), buffer, sizeof buffer);
  EXPECT_STREQ(text, "NULL");
  // The answer for NULL is not the caller's buffer, so callers must use the returned pointer and
  // not read their buffer.
  EXPECT_NE(text, buffer);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_STREQ(value_as_text(make_.null(TW_VALUE_INTEGER, 0x200), buffer, sizeof buffer), "NULL");
  EXPECT_STREQ(value_as_text(nullptr, buffer, sizeof buffer), "NULL");
}

TEST_F(ValueText, TextsAreCutToTheBuffer) {
  // Room for five characters and the terminating NUL.
  char buffer[6];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(value_as_text(make_.text("It's long"), buffer, sizeof buffer), buffer);
  // The full literal is 'It''s long' in quotes; its first five characters end after the doubled
  // quote. A cut text has no closing quote, so it is no longer a valid literal.
  EXPECT_STREQ(buffer, "'It''");
  EXPECT_STREQ(value_as_text(make_.binary({1, 2, 3}), buffer, 3), "X'");
  // A size of 1 leaves room for the NUL alone.
  EXPECT_STREQ(value_as_text(make_.integer(5), buffer, 1), "");
  // No room at all writes nothing.
  buffer[0] = 'Q';
  EXPECT_EQ(value_as_text(make_.integer(5), buffer, 0), buffer);
  EXPECT_EQ(buffer[0], 'Q');

  char small[10];
  // Ten bytes hold the nine characters of the keyword and its blank, plus the NUL.
  EXPECT_STREQ(interval_as_text(make_.interval(SQL_IS_DAY_TO_HOUR, false, {.day = 1, .hour = 2}),
                                small, sizeof small, 1),
               "INTERVAL ");
  // The caller's prefix counts against the size too: two bracket characters, two digits of the
  // year and the NUL fill the five bytes.
  EXPECT_STREQ(value_as_text_ex(make_.date(2001, 2, 3), small, 5, "<<", ">>", "", "", "", ""),
               "<<20");
}

TEST_F(ValueText, CallerBracketsAroundDatesTimesAndTimestamps) {
  // The six strings are prefix and suffix pairs for date, time and timestamp, in that order. The
  // value's type picks the pair.
  const auto ex = [&](const Value* v, const char* dp, const char* ds, const char* tp,
                      const char* ts, const char* tsp, const char* tss) {
    char buffer[128];
    std::memset(buffer, 'Z', sizeof buffer);
    return std::string(value_as_text_ex(v, buffer, sizeof buffer, dp, ds, tp, ts, tsp, tss));
  };
  Value* date = make_.date(2001, 2, 3);
  Value* time = make_.time(4, 5, 6);
  Value* stamp = make_.timestamp(2001, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(ex(date, "#", "#", "T", "T", "S", "S"), "#2001-02-03#");
  EXPECT_EQ(ex(time, "#", "#", "TIME '", "'", "S", "S"), "TIME '04:05:06'");
  EXPECT_EQ(ex(stamp, "#", "#", "T", "T", "TIMESTAMP '", "'"), "TIMESTAMP '2001-02-03 04:05:06'");
  // Null brackets are written as nothing, the same as empty ones.
  EXPECT_EQ(ex(date, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), "2001-02-03");
  // The brackets are text, never a format.
  EXPECT_EQ(ex(date, "%s%n%d", "%%", "", "", "", ""), "%s%n%d2001-02-03%%");
  // A NULL is written into the buffer; the other types read as value_as_text.
  EXPECT_EQ(ex(make_.null(TW_VALUE_DATE), "#", "#", "", "", "", ""), "NULL");
  EXPECT_EQ(ex(nullptr, "#", "#", "", "", "", ""), "NULL");
  EXPECT_EQ(ex(make_.text("a'b"), "#", "#", "", "", "", ""), "'a''b'");
  EXPECT_EQ(ex(make_.interval(SQL_IS_HOUR, false, {.hour = 7}), "#", "#", "", "", "", ""),
            "{INTERVAL '7' HOUR}");
}

TEST_F(ValueText, EveryIntervalShapeWithAndWithoutItsKeyword) {
  // A leading precision of 2 or 0 is not printed, nor is a fraction precision of 6; a fraction
  // precision of 0 shows for a lone SECOND but not for a range. Fields after the first are padded
  // to two digits. The fraction is never cut to its precision: 120000 nanoseconds with precision 2
  // still give .00012. Kinds 0 and 14 stop after the opening quote.
  const struct {
    int kind;
    bool negative;
    tw::testing::IntervalFields fields;
    int32_t leading, fraction;
    const char* with_keyword;
    const char* bare;
  } cases[] = {
      {SQL_IS_YEAR, false, {.year = 5}, 2, 6, "INTERVAL '5' YEAR", "5"},
      {SQL_IS_YEAR, true, {.year = 3}, 4, 6, "INTERVAL -'3' YEAR(4)", "-3"},
      {SQL_IS_MONTH, false, {.month = 14}, 0, 0, "INTERVAL '14' MONTH", "14"},
      {SQL_IS_DAY, true, {.day = 4294967295u}, 10, 6, "INTERVAL -'4294967295' DAY(10)",
       "-4294967295"},
      {SQL_IS_HOUR, false, {.hour = 7}, 3, 6, "INTERVAL '7' HOUR(3)", "7"},
      {SQL_IS_MINUTE, false, {.minute = 0}, 2, 6, "INTERVAL '0' MINUTE", "0"},
      {SQL_IS_SECOND, false, {.second = 7}, 2, 6, "INTERVAL '7' SECOND", "7"},
      {SQL_IS_SECOND, true, {.second = 7, .fraction = 120000}, 3, 2,
       "INTERVAL -'7.00012' SECOND(3,2)", "-7.00012"},
      {SQL_IS_SECOND, false, {.fraction = 500000000}, 2, 0, "INTERVAL '0.5' SECOND(2,0)", "0.5"},
      {SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 2}, 0, 6,
       "INTERVAL '1-02' YEAR TO MONTH", "1-02"},
      {SQL_IS_YEAR_TO_MONTH, true, {.year = 10, .month = 11}, 5, 6,
       "INTERVAL -'10-11' YEAR(5) TO MONTH", "-10-11"},
      {SQL_IS_DAY_TO_HOUR, false, {.day = 3, .hour = 4}, 2, 6, "INTERVAL '3 04' DAY TO HOUR",
       "3 04"},
      {SQL_IS_DAY_TO_MINUTE, true, {.day = 3, .hour = 4, .minute = 5}, 3, 6,
       "INTERVAL -'3 04:05' DAY(3) TO MINUTE", "-3 04:05"},
      {SQL_IS_DAY_TO_SECOND, false,
       {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 500000000}, 2, 6,
       "INTERVAL '1 02:03:04.5' DAY TO SECOND", "1 02:03:04.5"},
      {SQL_IS_DAY_TO_SECOND, false, {.day = 1, .hour = 2, .minute = 3, .second = 4}, 4, 9,
       "INTERVAL '1 02:03:04' DAY(4) TO SECOND(9)", "1 02:03:04"},
      {SQL_IS_HOUR_TO_MINUTE, false, {.hour = 25, .minute = 1}, 2, 6,
       "INTERVAL '25:01' HOUR TO MINUTE", "25:01"},
      {SQL_IS_HOUR_TO_SECOND, false, {.hour = 1, .second = 2, .fraction = 120000}, 3, 6,
       "INTERVAL '1:00:02.00012' HOUR(3) TO SECOND", "1:00:02.00012"},
      {SQL_IS_MINUTE_TO_SECOND, false, {.minute = 1, .second = 2}, 2, 0,
       "INTERVAL '1:02' MINUTE TO SECOND", "1:02"},
      {SQL_IS_MINUTE_TO_SECOND, false, {.minute = 1, .second = 2}, 2, 3,
       "INTERVAL '1:02' MINUTE TO SECOND(3)", "1:02"},
      {SQL_IS_MINUTE_TO_SECOND, true, {.minute = 1, .second = 2, .fraction = 1}, 0, 3,
       "INTERVAL -'1:02.000000001' MINUTE TO SECOND(3)", "-1:02.000000001"},
      {0, true, {}, 2, 6, "INTERVAL -'", "-"},
      {14, false, {}, 2, 6, "INTERVAL '", ""},
  };
  for (const auto& c : cases) {
    Value* v = make_.interval(c.kind, c.negative, c.fields, c.leading, c.fraction);
    // Both checks print the keyword form on failure, because bare texts such as 1:02 occur in more
    // than one row.
    EXPECT_EQ(interval(v, true), c.with_keyword) << c.with_keyword;
    EXPECT_EQ(interval(v, false), c.bare) << c.with_keyword;
  }
}

TEST_F(ValueText, TheLongestIntervalFitsItsTextSize) {
  // Each number is at its widest in print: ten digits per field, nine for the fraction, and eleven
  // characters for each precision because of the minus sign.
  Value* v = make_.interval(SQL_IS_DAY_TO_SECOND, true,
                            {.day = UINT32_MAX, .hour = UINT32_MAX, .minute = UINT32_MAX,
                             .second = UINT32_MAX, .fraction = 999999999},
                            INT32_MIN, INT32_MIN);
  std::string text = interval(v, true);
  EXPECT_EQ(text,
            "INTERVAL -'4294967295 4294967295:4294967295:4294967295.999999999' "
            "DAY(-2147483648) TO SECOND(-2147483648)");
  // The text above has 105 characters; the braces of value_as_text make it 107, and the NUL 108.
  // The size constant must stay above that.
  EXPECT_LT(as_text(v).size() + 1, size_t{TW_INTERVAL_TEXT_SIZE});
}

}  // namespace
