// compare_values across every pair of types it orders, its NULL and padding
// rules, and the literal texts through which character values meet the other
// types.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/tw_value.h"
#include "value_makers.h"

namespace {

using tw::testing::ValueMaker;

// Reduces an answer to -1, 0 or 1, so that the checks ask for its direction and not its size.
int sign(int32_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// Fixture for the comparison and literal tests. Values are made on one handle and stay valid until
// TearDown, so a case can hold plain pointers and the test frees nothing itself.
class CompareValues : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }

  struct Case {
    const char* name;
    Value* left;
    Value* right;
    // Given for left against right only; check derives the other order from it.
    int expected;  // sign of compare_values (left, right)
  };
  // Each case in both orders: swapping the operands negates the answer.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(sign(compare_values(c.left, c.right)), c.expected) << c.name;
      // For an expected 0 the negation is 0 as well, so equality has to hold both ways. The added
      // "(swapped)" tells which order failed.
      EXPECT_EQ(sign(compare_values(c.right, c.left)), -c.expected) << c.name << " (swapped)";
    }
  }

  // Must stay declared before m_, which is initialized from it.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker m_{h_};
};

// A null value ranks below the smallest integer, INT32_MIN, and below an empty text, so it cannot
// be stood in for by a least value of the type. Two nulls are equal even when their types differ.
// The null test also has to come before the types are looked at: against a marker the null is
// still lower, although a marker and a number have no order between them.
TEST_F(CompareValues, NullIsLowestAndEqualsNull) {
  check({
      {"null int vs 0", m_.null(TW_VALUE_INTEGER), m_.integer(INT32_MIN), -1},
      {"null char vs text", m_.null(TW_VALUE_CHAR), m_.text(""), -1},
      {"null vs date", m_.null(TW_VALUE_DATE), m_.date(1, 1, 1), -1},
      {"null vs marker", m_.null(TW_VALUE_INTEGER), m_.of_type(TW_VALUE_USER), -1},
      {"null vs null of other type", m_.null(TW_VALUE_CHAR), m_.null(TW_VALUE_NUMERIC), 0},
      {"null-extended counts as null", m_.null(TW_VALUE_INTEGER, 0x200), m_.integer(0), -1},
      {"null-extended vs null", m_.null(TW_VALUE_INTEGER, 0x200), m_.null(TW_VALUE_INTEGER), 0},
  });
  // A null pointer is taken as a null value, on either side.
  EXPECT_EQ(compare_values(nullptr, m_.integer(1)), -1);
  EXPECT_EQ(compare_values(nullptr, nullptr), 0);
}

// Guards against shortcuts that lose digits. Subtracting would overflow for INT32_MIN against 1.
// Cutting a bigint to 32 bits would make 2^32 + 5 equal to 5. Going through double would turn 2^53
// + 1 into 2^53 and report equality where 1 is expected. Truncating a double would make 5 equal to
// 5.5. And 1e19 is above INT64_MAX, about 9.22e18, so it cannot be brought into a bigint for the
// comparison.
TEST_F(CompareValues, NumbersCompareExactlyWhateverTheirTypes) {
  // Infinity equals itself and lies above any finite number, even a numeric of twenty digits.
  const double inf = std::numeric_limits<double>::infinity();
  // The C++ operators find NaN neither equal to, below nor above a number. Here it needs a fixed
  // place: equal to itself and lower than minus infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check({
      {"int equal", m_.integer(42), m_.integer(42), 0},
      {"int over the whole range", m_.integer(INT32_MIN), m_.integer(1), -1},
      {"int extremes", m_.integer(INT32_MAX), m_.integer(INT32_MIN), 1},
      {"bit and int", m_.bit(1), m_.integer(1), 0},
      {"bit order", m_.bit(0), m_.bit(1), -1},
      {"bigints 2^32 apart", m_.big(1), m_.big((1LL << 32) + 1), -1},
      {"bigint extremes", m_.big(INT64_MIN), m_.big(INT64_MAX), -1},
      // The low 32 bits of the bigint equal the int: not the same number.
      {"bigint vs int", m_.big((1LL << 32) + 5), m_.integer(5), 1},
      {"negative bigint vs int", m_.big(-(1LL << 32)), m_.integer(0), -1},
      {"double order", m_.dbl(1.5), m_.dbl(1.25), 1},
      {"doubles equal", m_.dbl(-0.0), m_.dbl(0.0), 0},
      {"infinities", m_.dbl(inf), m_.dbl(inf), 0},
      {"infinity vs max", m_.dbl(-inf), m_.dbl(-1e308), -1},
      {"NaN equals NaN", m_.dbl(nan), m_.dbl(nan), 0},
      {"NaN is lowest", m_.dbl(nan), m_.dbl(-inf), -1},
      {"int vs double not truncated", m_.integer(5), m_.dbl(5.5), -1},
      {"int vs double equal", m_.integer(-5), m_.dbl(-5.0), 0},
      {"int vs NaN", m_.integer(INT32_MIN), m_.dbl(nan), 1},
      {"numeric scales", m_.numeric("1.50"), m_.numeric("1.5"), 0},
      {"numeric sign", m_.numeric("-1"), m_.numeric("0.001"), -1},
      {"numeric vs int", m_.numeric("5.5"), m_.integer(5), 1},
      {"numeric vs int equal", m_.numeric("-7.000"), m_.integer(-7), 0},
      {"numeric vs bit", m_.numeric("0.5"), m_.bit(1), -1},
      {"numeric vs bigint", m_.numeric("1099511627776.5"), m_.big(1LL << 40), 1},
      {"numeric vs double not truncated", m_.numeric("5"), m_.dbl(5.5), -1},
      // 0.1 as a double is a little above one tenth.
      {"numeric vs double exactly", m_.numeric("0.1"), m_.dbl(0.1), -1},
      {"numeric vs double equal", m_.numeric("0.125"), m_.dbl(0.125), 0},
      {"numeric vs NaN", m_.numeric("-1e3"), m_.dbl(nan), 1},
      {"numeric vs infinity", m_.numeric("99999999999999999999"), m_.dbl(inf), -1},
      // 2^53 + 1 has no double of its own.
      {"bigint vs double exactly", m_.big((1LL << 53) + 1), m_.dbl(std::ldexp(1.0, 53)), 1},
      {"bigint vs double fraction", m_.big(3), m_.dbl(3.25), -1},
      {"bigint vs double beyond 64 bits", m_.big(INT64_MAX), m_.dbl(1e19), -1},
  });
}

// The shorter text is compared as if filled up with blanks. "ab" against "abc" sets a blank (0x20)
// against "c" and is lower, while "a" with a tab (0x09) is lower than "a" alone, although it is
// longer. Bytes count as unsigned: 0xC3 is 195 and so above "z" at 122, where a signed char would
// make it -61.
TEST_F(CompareValues, CharacterValuesArePaddedWithBlanks) {
  check({
      {"trailing blanks do not count", m_.text("ab"), m_.text("ab  "), 0},
      {"a longer text", m_.text("ab"), m_.text("abc"), -1},
      {"same length", m_.text("abc"), m_.text("abd"), -1},
      {"empty and blanks", m_.text(""), m_.text("   "), 0},
      {"empty and a letter", m_.text(""), m_.text("a"), -1},
      {"below a blank", m_.text("a\t"), m_.text("a"), -1},
      {"bytes are unsigned", m_.text("\xC3\xA9"), m_.text("z"), 1},
      {"a difference before the padding", m_.text("b"), m_.text("abc"), 1},
  });
  // A length that overstates the text stops at its NUL.
  Value* overstated = m_.text("ab");
  // Set by hand after the maker filled it in, so that length and text disagree.
  overstated->length = 100;
  EXPECT_EQ(compare_values(overstated, m_.text("ab")), 0);
}

// The other value is turned into its literal text and the two are compared byte by byte, without
// padding. So "10" is below 9, since "1" comes before "9", and "5 " is above 5 because its blank
// counts. A bare date is below the same date because "2" (0x32) comes before the "{" (0x7B) that
// opens the literal. Types without a literal text count as empty. Numbers among themselves go by
// value: 9 is below 10, 10 equals "10", yet "10" is below 9, so an order over mixed types is not
// transitive.
TEST_F(CompareValues, CharacterMeetsOtherTypesThroughTheirLiteralText) {
  check({
      {"'5' = 5", m_.text("5"), m_.integer(5), 0},
      {"'10' vs 9 as text", m_.text("10"), m_.integer(9), -1},
      {"'-3' = -3", m_.text("-3"), m_.integer(-3), 0},
      {"no padding against a literal", m_.text("5 "), m_.integer(5), 1},
      {"a prefix of the literal", m_.text("12"), m_.integer(123), -1},
      {"bit", m_.text("1"), m_.bit(1), 0},
      {"double", m_.text("5.5"), m_.dbl(5.5), 0},
      {"whole double", m_.text("2"), m_.dbl(2.0), 0},
      {"numeric", m_.text("12.5"), m_.numeric("12.50"), 0},
      {"bigint", m_.text("-4294967296"), m_.big(-(1LL << 32)), 0},
      {"date literal", m_.text("{d'2024-01-02'}"), m_.date(2024, 1, 2), 0},
      {"bare date text", m_.text("2024-01-02"), m_.date(2024, 1, 2), -1},
      {"time literal", m_.text("{t'03:04:05'}"), m_.time(3, 4, 5), 0},
      {"timestamp without its fraction", m_.text("{ts'2024-01-02 03:04:05'}"),
       m_.timestamp(2024, 1, 2, 3, 4, 5, 500), 0},
      {"binary", m_.text("X'0AFF'"), m_.binary({0x0A, 0xFF}), 0},
      {"interval", m_.text("{INTERVAL '1 02:03:04.5' DAY TO SECOND}"),
       m_.interval(SQL_IS_DAY_TO_SECOND, false,
                   {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 500000000}),
       0},
      {"NULL literal", m_.text(" NULL "), m_.of_type(TW_VALUE_NULL_LITERAL), 0},
      {"marker has no text", m_.text("a"), m_.of_type(TW_VALUE_CURRENT_DATE), 1},
      {"empty vs marker", m_.text(""), m_.of_type(TW_VALUE_USER), 0},
      {"long data has no text", m_.text(""), m_.of_type(TW_VALUE_LONG_CHAR), 0},
  });
}

// The shorter data are filled up with zero bytes. {0x0A} against {0x0A, 0, 1} is equal for two
// bytes and then sets 0 against 1, so it is lower. Bytes are unsigned, which puts 0x80 (128) above
// 0x7F (127). Empty data equal a single zero byte.
TEST_F(CompareValues, BinaryDataArePaddedWithZeros) {
  // The second argument is the size of the buffer. Here the buffer is the smaller bound, in the
  // case with size 8 the data length is; the smaller of the two limits what is read.
  Value* overstated = m_.binary({0x0A}, 1);
  overstated->data_length = 50;  // more data than buffer: only the buffer is read
  check({
      {"equal", m_.binary({1, 2, 3}), m_.binary({1, 2, 3}), 0},
      {"same length", m_.binary({1, 2, 3}), m_.binary({1, 2, 4}), -1},
      {"bytes are unsigned", m_.binary({0x80}), m_.binary({0x7F}), 1},
      {"trailing zeros do not count", m_.binary({0x0A}), m_.binary({0x0A, 0, 0}), 0},
      {"a longer nonzero tail", m_.binary({0x0A}), m_.binary({0x0A, 0, 1}), -1},
      {"first bytes decide", m_.binary({0x0B}), m_.binary({0x0A, 0xFF}), 1},
      {"buffer beyond the data", m_.binary({5}, 8), m_.binary({5}), 0},
      {"data length within buffer", overstated, m_.binary({0x0A}), 0},
      {"no data", m_.binary({}), m_.binary({0}), 0},
  });
}

// The larger units decide before the smaller ones: the last day of 2023 is below the first of 2024
// in spite of its higher month and day. A date meets a timestamp as midnight of its day, so it
// equals 00:00:00, is below 00:00:01 and is above the last nanosecond of the day before. Negative
// years are accepted.
TEST_F(CompareValues, DatesTimesAndTimestamps) {
  check({
      {"dates by year", m_.date(2023, 12, 31), m_.date(2024, 1, 1), -1},
      {"dates by day", m_.date(2024, 3, 9), m_.date(2024, 3, 8), 1},
      {"dates equal", m_.date(-44, 3, 15), m_.date(-44, 3, 15), 0},
      {"times", m_.time(23, 59, 59), m_.time(0, 0, 0), 1},
      {"times by second", m_.time(1, 2, 3), m_.time(1, 2, 4), -1},
      {"timestamps by fraction", m_.timestamp(2024, 1, 2, 3, 4, 5, 1),
       m_.timestamp(2024, 1, 2, 3, 4, 5, 2), -1},
      {"timestamps equal", m_.timestamp(2024, 1, 2, 3, 4, 5, 9), m_.timestamp(2024, 1, 2, 3, 4, 5, 9),
       0},
      {"date is its midnight", m_.date(2024, 1, 2), m_.timestamp(2024, 1, 2, 0, 0, 0), 0},
      {"date before the day's first second", m_.date(2024, 1, 2),
       m_.timestamp(2024, 1, 2, 0, 0, 1), -1},
      {"date after the day before", m_.date(2024, 1, 2), m_.timestamp(2024, 1, 1, 23, 59, 59, 999999999),
       1},
  });
}

// Fields are added up before comparing: 1 year and 1 month make 12 + 1 = 13 months, and 1 day
// equals 24 hours. The sign applies to the total, so minus 5 days is below minus 1 day, and a
// negative zero equals zero. The fraction decides when the seconds are equal. 4000000000 days do
// not fit a signed 32-bit number, and as seconds they make 345600000000000, so the totals need a
// wider type. An unknown kind counts as zero whatever its fields hold.
TEST_F(CompareValues, IntervalsByTheirTotalsInTheBaseUnit) {
  check({
      {"day vs hours", m_.interval(SQL_IS_DAY, false, {.day = 1}),
       m_.interval(SQL_IS_HOUR, false, {.hour = 24}), 0},
      {"year vs months", m_.interval(SQL_IS_YEAR, false, {.year = 1}),
       m_.interval(SQL_IS_MONTH, false, {.month = 13}), -1},
      {"year to month", m_.interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 1}),
       m_.interval(SQL_IS_MONTH, false, {.month = 13}), 0},
      {"signs", m_.interval(SQL_IS_DAY, true, {.day = 5}), m_.interval(SQL_IS_DAY, false, {.day = 1}),
       -1},
      {"negatives", m_.interval(SQL_IS_DAY, true, {.day = 5}), m_.interval(SQL_IS_DAY, true, {.day = 1}),
       -1},
      {"negative zero", m_.interval(SQL_IS_SECOND, true, {}), m_.interval(SQL_IS_SECOND, false, {}), 0},
      {"fractions", m_.interval(SQL_IS_SECOND, false, {.second = 1, .fraction = 2}),
       m_.interval(SQL_IS_MINUTE_TO_SECOND, false, {.second = 1, .fraction = 1}), 1},
      {"day to second", m_.interval(SQL_IS_DAY_TO_SECOND, false, {.day = 1, .second = 1}),
       m_.interval(SQL_IS_HOUR_TO_SECOND, false, {.hour = 24, .second = 1}), 0},
      {"large days", m_.interval(SQL_IS_DAY, false, {.day = 4000000000u}),
       m_.interval(SQL_IS_DAY, false, {.day = 3999999999u}), 1},
      {"unknown kind has no total", m_.interval(0, false, {.day = 3}),
       m_.interval(SQL_IS_DAY, false, {}), 0},
  });
}

// 0 is also the answer where no order is defined, so it does not prove that two values are equal:
// the integer 5 and a date give 0 as well. A caller that needs real equality has to look at the
// types first. A time has no order against a timestamp, unlike a date, which can be taken as
// midnight.
TEST_F(CompareValues, PairsWithoutAnOrderCompareEqual) {
  check({
      {"markers", m_.of_type(TW_VALUE_CURRENT_DATE), m_.of_type(TW_VALUE_CURRENT_TIMESTAMP), 0},
      {"NULL literals", m_.of_type(TW_VALUE_NULL_LITERAL), m_.of_type(TW_VALUE_NULL_LITERAL), 0},
      {"long data", m_.of_type(TW_VALUE_LONG_CHAR), m_.of_type(TW_VALUE_LONG_CHAR), 0},
      {"held by reference", m_.of_type(TW_VALUE_REFERENCE_FIRST), m_.integer(1), 0},
      {"int vs date", m_.integer(5), m_.date(2024, 1, 1), 0},
      {"time vs date", m_.time(1, 0, 0), m_.date(2024, 1, 1), 0},
      {"time vs timestamp", m_.time(1, 0, 0), m_.timestamp(2024, 1, 1, 0, 0, 0), 0},
      {"binary vs int", m_.binary({9}), m_.integer(9), 0},
      {"interval vs number", m_.interval(SQL_IS_DAY, false, {.day = 1}), m_.integer(1), 0},
  });
}

// Whatever two values meet, the answer is antisymmetric and every value
// equals itself.
TEST_F(CompareValues, EveryPairIsAntisymmetric) {
  // 24 values, mixing the types on purpose. Several are near or equal across types, such as 5 as
  // integer, double, numeric, bigint and text, so the conversions are reached and not just the
  // check of the type. A new value type belongs in this list.
  const std::vector<Value*> values = {
      m_.integer(5),     m_.integer(-1),    m_.bit(1),
      m_.dbl(5.0),       m_.dbl(-0.5),      m_.dbl(std::numeric_limits<double>::quiet_NaN()),
      m_.numeric("5"),   m_.numeric("4.9"), m_.big(5),
      m_.big(1LL << 33), m_.text("5"),      m_.text("5.0"),
      m_.text(""),       m_.text("{d'2024-01-02'}"), m_.binary({5}),
      m_.date(2024, 1, 2), m_.time(5, 0, 0), m_.timestamp(2024, 1, 2, 0, 0, 0),
      m_.interval(SQL_IS_DAY, false, {.day = 5}), m_.interval(SQL_IS_MONTH, true, {.month = 5}),
      m_.of_type(TW_VALUE_NULL_LITERAL), m_.of_type(TW_VALUE_USER), m_.of_type(TW_VALUE_LONG_BINARY),
      m_.null(TW_VALUE_INTEGER),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    // Holds for NaN and for the markers too, although the one is unequal to itself in C++ and the
    // others have no order.
    EXPECT_EQ(compare_values(values[i], values[i]), 0) << i;
    // Starts at 0 and not at i, so both orders of a pair run, 576 in all. A failure shows up
    // twice, once for each order.
    for (size_t j = 0; j < values.size(); ++j) {
      EXPECT_EQ(sign(compare_values(values[i], values[j])), -sign(compare_values(values[j], values[i])))
          << i << " vs " << j;
    }
  }
}

// --- Literal texts ---

std::string literal(const Value* v) {
  // Gathers the pieces of a literal into one string, for tests that care about the whole text and
  // not about how it is split.
  std::string out;
  // The text comes through a callback. The lambda captures nothing, so the string travels as the
  // void* argument and is cast back inside.
  tw::value_literal_text(
      *v,
      [](std::string_view piece, void* argument) {
        static_cast<std::string*>(argument)->append(piece);
        // True asks for the next piece; the last test below returns false instead.
        return true;
      },
      &out);
  return out;
}

// Quotes inside a text are doubled, so two quotes become four plus the enclosing pair. Trailing
// zeros of a numeric are dropped: -0.050 gives -0.05. A year takes four places including its sign,
// as in -005. The fraction of a timestamp is left out, but that of an interval is kept without
// trailing zeros: 120000 nanoseconds give .00012. The first interval field is not padded and the
// later ones have two digits.
TEST_F(CompareValues, LiteralTexts) {
  // 200 bytes of 0xAA make 400 hexadecimal digits, a text long enough to show that long data are
  // not cut.
  const std::string long_bytes_text = "X'" + std::string(400, 'A') + "'";
  // The last two arguments of an interval are the precisions of the leading field and of the
  // seconds. They are written only when they differ from 2 and 6 and are not 0: a lone SECOND with
  // 3 and 2 ends in SECOND(3,2), with 2 and 6 in plain SECOND. A null value is written without the
  // blanks that surround the NULL literal.
  const struct {
    Value* value;
    std::string expected;
  } cases[] = {
      {m_.integer(-12), "-12"},
      {m_.bit(1), "1"},
      {m_.dbl(0.0), "0"},
      {m_.dbl(1234.5), "1234.5"},
      {m_.dbl(-2.0), "-2"},
      {m_.dbl(1e20), "100000000000000000000"},
      {m_.numeric("-0.050"), "-0.05"},
      {m_.big(INT64_MIN), "-9223372036854775808"},
      {m_.text("It's"), "'It''s'"},
      {m_.text("''"), "''''''"},
      {m_.binary({0x0A, 0xFF}), "X'0AFF'"},
      {m_.binary(std::vector<unsigned char>(200, 0xAA)), long_bytes_text},
      {m_.date(-5, 1, 2), "{d'-005-01-02'}"},
      {m_.time(3, 4, 5), "{t'03:04:05'}"},
      {m_.timestamp(2024, 1, 2, 3, 4, 5, 6), "{ts'2024-01-02 03:04:05'}"},
      {m_.interval(SQL_IS_DAY_TO_SECOND, false,
                   {.day = 1, .hour = 2, .minute = 3, .second = 4, .fraction = 500000000}),
       "{INTERVAL '1 02:03:04.5' DAY TO SECOND}"},
      {m_.interval(SQL_IS_YEAR, true, {.year = 3}, 4), "{INTERVAL -'3' YEAR(4)}"},
      {m_.interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 2}, 0),
       "{INTERVAL '1-02' YEAR TO MONTH}"},
      {m_.interval(SQL_IS_MINUTE_TO_SECOND, false, {.minute = 1, .second = 2}, 0, 0),
       "{INTERVAL '1:02' MINUTE TO SECOND}"},
      {m_.interval(SQL_IS_MINUTE_TO_SECOND, false, {.minute = 1, .second = 2}, 0, 3),
       "{INTERVAL '1:02' MINUTE TO SECOND(3)}"},
      {m_.interval(SQL_IS_HOUR_TO_SECOND, false, {.hour = 1, .second = 2, .fraction = 120000}, 3, 6),
       "{INTERVAL '1:00:02.00012' HOUR(3) TO SECOND}"},
      {m_.interval(SQL_IS_SECOND, false, {.second = 7}, 2, 6), "{INTERVAL '7' SECOND}"},
      {m_.interval(SQL_IS_SECOND, false, {.second = 7}, 3, 2), "{INTERVAL '7' SECOND(3,2)}"},
      {m_.interval(SQL_IS_DAY_TO_HOUR, false, {.day = 3, .hour = 4}), "{INTERVAL '3 04' DAY TO HOUR}"},
      {m_.interval(0, true, {}), "{INTERVAL -'}"},
      {m_.of_type(TW_VALUE_NULL_LITERAL), " NULL "},
      {m_.null(TW_VALUE_INTEGER), "NULL"},
      {m_.of_type(TW_VALUE_CURRENT_TIME), ""},
      {m_.of_type(TW_VALUE_LONG_CHAR), ""},
  };
  // The expected text also serves as the label, since these cases have no names.
  for (const auto& c : cases) EXPECT_EQ(literal(c.value), c.expected) << c.expected;
}

// A sink that returns false must not be called again. The 500 bytes would give 1000 digits, so a
// writer that ignored the answer would add more pieces than the opening one.
TEST_F(CompareValues, LiteralTextStopsWhenTheSinkDoes) {
  std::vector<std::string> pieces;
  tw::value_literal_text(
      *m_.binary(std::vector<unsigned char>(500, 1)),
      [](std::string_view piece, void* argument) {
        // Stored as an owned string, because the view need not stay valid after the call.
        static_cast<std::vector<std::string>*>(argument)->emplace_back(piece);
        return false;
      },
      &pieces);
  // One element: the opening X and quote arrive as a piece of their own, before any digit.
  EXPECT_EQ(pieces, std::vector<std::string>{"X'"});
}

}  // namespace
