/*
 * Tests the decimal arithmetic on SQL_NUMERIC_STRUCT, where a value is its 128-bit magnitude
 * divided by ten to the power of its scale. The golden tests replay lines of a data file, and the
 * remaining ones pin down edge cases by hand. The helpers build and read structures with their own
 * 128-bit integers, so a mistake in the library cannot cancel itself out in the expected value.
 * Output structures are often filled with a byte pattern first, to show that a refused call wrote
 * nothing. Division by zero under an evaluation context leaves by an exception, which the tests
 * catch directly or through EvalDouble.
 */
#include "support/tw_numeric.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/tests/eval_double.h"

namespace {

using u128 = unsigned __int128;

// ---- Building and reading structures, independently of the library ----

SQL_NUMERIC_STRUCT make(bool negative, u128 magnitude, int scale, int precision = 38) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = static_cast<SQLCHAR>(precision);
  n.scale = static_cast<SQLSCHAR>(scale);
  // ODBC stores 1 for a positive and 0 for a negative number.
  n.sign = negative ? 0 : 1;
  // The lowest byte goes first: 300 is 0x012c, so val[0] becomes 0x2c and val[1] becomes 0x01.
  for (auto& byte : n.val) {
    byte = static_cast<SQLCHAR>(magnitude & 0xff);
    magnitude >>= 8;
  }
  return n;
}

u128 magnitude_of(const SQL_NUMERIC_STRUCT& n) {
  u128 m = 0;
  // Runs from the highest byte down, the reverse of make, so each shift makes room for the next
  // lower byte.
  for (int i = 15; i >= 0; --i) m = (m << 8) | n.val[i];
  return m;
}

// Expects decimal digits alone, without sign or point. An empty string gives 0.
u128 from_decimal(const std::string& digits) {
  u128 v = 0;
  for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

std::string to_decimal(u128 v) {
  std::string s;
  // The body runs before the test, so that 0 comes out as "0" and not as an empty string.
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// A golden token: <sign><magnitude>/<scale>.
SQL_NUMERIC_STRUCT from_token(const std::string& token, int precision = 38) {
  // In "-125/2" the slash is at index 4, so three characters are taken from index 1: magnitude
  // 125, scale 2, which is -1.25.
  const auto slash = token.find('/');
  return make(token[0] == '-', from_decimal(token.substr(1, slash - 1)),
              std::stoi(token.substr(slash + 1)), precision);
}

// Gives texts such as "-125/2 p38", so that a failed comparison shows which part differs.
std::string describe(const SQL_NUMERIC_STRUCT& n) {
  return std::string(n.sign == 0 ? "-" : "+") + to_decimal(magnitude_of(n)) + "/" +
         std::to_string(n.scale) + " p" + std::to_string(n.precision);
}

// Sign, scale, magnitude and precision all as expected.
void expect_numeric(const SQL_NUMERIC_STRUCT& actual, const SQL_NUMERIC_STRUCT& expected,
                    const std::string& context) {
  EXPECT_EQ(describe(actual), describe(expected)) << context;
  EXPECT_EQ(std::memcmp(actual.val, expected.val, sizeof actual.val), 0) << context;
}

std::string text_of(const SQL_NUMERIC_STRUCT& n) {
  // The longest text is 39 digits and 128 zeros with a sign, 168 characters, so nothing is cut
  // here.
  char buffer[256];
  // Starts at -1, which no text can have as its length, so a call that leaves it unset is noticed.
  SQLINTEGER length = -1;
  EXPECT_EQ(numeric_to_string(&n, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(buffer)));
  return buffer;
}

// A structure that every refusal must leave as it was.
SQL_NUMERIC_STRUCT untouched() {
  SQL_NUMERIC_STRUCT n;
  // Also gives the sign field a value that is neither 0 nor 1, so the pattern cannot pass for a
  // proper result.
  std::memset(&n, 0xab, sizeof n);
  return n;
}

bool is_untouched(const SQL_NUMERIC_STRUCT& n) {
  const SQL_NUMERIC_STRUCT pattern = untouched();
  return std::memcmp(&n, &pattern, sizeof n) == 0;
}

// The data file gives doubles as hexadecimal bit patterns, which keeps them exact where a decimal
// text might round.
double double_from_bits(const std::string& hex) {
  const uint64_t bits = std::stoull(hex, nullptr, 16);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---- The golden file ----

std::filesystem::path golden_path() {
  return std::filesystem::path(TW_SUPPORT_SOURCE_DIR) / "tests" / "data" / "numeric_golden.txt";
}

// The golden lines of one kind, split into fields.
std::vector<std::vector<std::string>> golden(char kind) {
  // Filled by the first call and kept for the rest of the process, so the file is read once
  // however many kinds are asked for.
  static const std::vector<std::vector<std::string>> all = [] {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(golden_path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; fields >> field;) f.push_back(field);
      lines.push_back(std::move(f));
    }
    return lines;
  }();
  std::vector<std::vector<std::string>> selected;
  for (const auto& f : all) {
    // The first field of a line is a single letter that says which test the line is for.
    if (f[0].size() == 1 && f[0][0] == kind) selected.push_back(f);
  }
  return selected;
}

TEST(NumericGolden, EveryScalePrintsAndParsesBack) {
  const auto cases = golden('P');
  // A scale is a signed byte with 256 possible values, so this asks for more than three lines per
  // scale on average. It also fails when the file could not be opened, as the list is then empty.
  ASSERT_GT(cases.size(), 256u * 3) << golden_path();
  for (const auto& f : cases) {
    const SQL_NUMERIC_STRUCT n = from_token(f[1]);
    ASSERT_EQ(text_of(n), f[2]) << f[1];

    std::string text = f[2];
    SQL_NUMERIC_STRUCT parsed = untouched();
    const int rc = string_to_numeric(text.data(), &parsed, 0, 0);
    EXPECT_EQ(text, f[2]) << "the text must not be edited";
    // A printed text can need more digits than the original magnitude, because a negative scale is
    // written out as zeros. Such a text no longer fits in 128 bits and must be refused.
    if (f[3] == "-2") {
      EXPECT_EQ(rc, TW_NUMERIC_OVERFLOW) << f[2];
      EXPECT_TRUE(is_untouched(parsed)) << f[2];
    } else {
      ASSERT_EQ(rc, 0) << f[2];
      // The parsed form may differ from the original: 120 at scale 2 prints as "1.2" and comes
      // back as 12 at scale 1. The comparison after this one checks that the value is the same.
      expect_numeric(parsed, from_token(f[3], 0), f[2]);
      EXPECT_EQ(numeric_compare(&parsed, &n), 0) << f[2];
    }
  }
}

TEST(NumericGolden, ArithmeticMatchesTheReference) {
  struct Operation {
    char kind;
    int (*apply)(SQL_NUMERIC_STRUCT*, const SQL_NUMERIC_STRUCT*);
    int result_precision;  // -1: the first operand's
  };
  const Operation operations[] = {
      {'A', add_numeric, -1},
      {'S', subtract_numeric, -1},
      {'M', mult_numeric, 0},
      {'D',
       [](SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
         return div_numeric(a, b, nullptr);
       },
       -1},
  };
  for (const Operation& op : operations) {
    const auto cases = golden(op.kind);
    ASSERT_GT(cases.size(), 300u) << op.kind;
    for (const auto& f : cases) {
      const std::string what = f[0] + " " + f[1] + " " + f[2];
      // The precisions 17 and 5 are unlike each other and unlike 0, so the result shows where its
      // precision came from.
      SQL_NUMERIC_STRUCT a = from_token(f[1], 17);
      const SQL_NUMERIC_STRUCT b = from_token(f[2], 5);
      const int rc = op.apply(&a, &b);
      EXPECT_EQ(rc, std::stoi(f[3])) << what;
      // Checked whatever the return code was, because an operation that overflows may still leave
      // a defined result in its first operand.
      expect_numeric(a, from_token(f[4], op.result_precision < 0 ? 17 : op.result_precision), what);
    }
  }
}

TEST(NumericGolden, ComparisonMatchesTheReference) {
  for (const auto& f : golden('C')) {
    const SQL_NUMERIC_STRUCT a = from_token(f[1]);
    const SQL_NUMERIC_STRUCT b = from_token(f[2]);
    const int expected = std::stoi(f[3]);
    EXPECT_EQ(numeric_compare(&a, &b), expected) << f[1] << " " << f[2];
    // Swapping the operands must turn the sign round, and must leave 0 as it is.
    EXPECT_EQ(numeric_compare(&b, &a), -expected) << f[2] << " " << f[1];
  }
}

TEST(NumericGolden, DoubleConversionsMatchTheReference) {
  for (const auto& f : golden('T')) {
    const double d = double_from_bits(f[1]);
    const int scale = std::stoi(f[2]);
    SQL_NUMERIC_STRUCT n = untouched();
    // The precision 9 has no bearing on the digits; it is expected back in the structure as given.
    const int rc = double_to_numeric(d, &n, 9, scale);
    ASSERT_EQ(rc, std::stoi(f[3])) << f[1] << " at scale " << scale;
    if (rc == 0) {
      expect_numeric(n, from_token(f[4], 9), f[1]);
    } else {
      EXPECT_TRUE(is_untouched(n)) << f[1];
    }
  }
  for (const auto& f : golden('F')) {
    const SQL_NUMERIC_STRUCT n = from_token(f[1]);
    const double expected = double_from_bits(f[2]);
    double d = 0;
    EXPECT_EQ(numeric_to_double(&n, &d), 0);
    EXPECT_EQ(d, expected) << f[1];
    // Compares the decimal with the double made from it. The answer is often not 0, since most
    // decimal fractions have no exact double.
    EXPECT_EQ(tw::numeric_compare_double(&n, expected), std::stoi(f[3])) << f[1];
  }
}

TEST(NumericGolden, WholePartsWrapLikeTheirIntegerTypes) {
  for (const auto& f : golden('I')) {
    const SQL_NUMERIC_STRUCT n = from_token(f[1]);
    int32_t i = 0;
    bigint b{};
    EXPECT_EQ(numeric_to_int(&n, &i), 0);
    numeric_to_bigint(&n, &b);
    // The file holds the wrapped result, for instance 5 for a whole part of 2^32 + 5.
    EXPECT_EQ(i, std::stol(f[2])) << f[1];
    EXPECT_EQ(tw::to_int64(b), std::stoll(f[3])) << f[1];
  }
}

// ---- Edge cases ----

TEST(Numeric, PrintsByItsScaleWithoutTrailingZeros) {
  // A positive scale places the point, a negative one appends zeros: 12 at scale -2 is 1200.
  // Trailing zeros go only after the point, so 100 at scale 2 prints "1" but 10 at scale 0 stays
  // "10". A zero prints without sign or fraction whatever its scale.
  const struct {
    bool negative;
    u128 magnitude;
    int scale;
    const char* text;
  } cases[] = {
      {false, 125, 2, "1.25"}, {false, 120, 2, "1.2"}, {false, 100, 2, "1"},
      {false, 5, 3, "0.005"},  {false, 0, 3, "0"},     {false, 12, -2, "1200"},
      {true, 125, 2, "-1.25"}, {true, 0, 2, "0"},      {true, 0, -3, "0"},
      {false, 10, 0, "10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(make(c.negative, c.magnitude, c.scale)), c.text)
        << to_decimal(c.magnitude) << "/" << c.scale;
  }
  // 127 digits after the point: 126 zeros and the 1.
  EXPECT_EQ(text_of(make(true, 1, 127)), "-0." + std::string(126, '0') + "1");
  EXPECT_EQ(text_of(make(false, ~u128{0}, -128)),
            "340282366920938463463374607431768211455" + std::string(128, '0'));
}

TEST(Numeric, TextIsCopiedAsAnOutputString) {
  const SQL_NUMERIC_STRUCT n = make(true, 12345, 2);  // -123.45
  char buffer[5];
  SQLINTEGER length = 0;
  // Five bytes hold four characters and the NUL. The return value 1 reports the cut, and length
  // still gives the full 7 characters, so a caller can tell that 8 bytes are needed.
  EXPECT_EQ(numeric_to_string(&n, buffer, sizeof buffer, &length), 1);
  EXPECT_EQ(length, 7);
  EXPECT_STREQ(buffer, "-123");
  char fits[8];
  EXPECT_EQ(numeric_to_string(&n, fits, sizeof fits, &length), 0);
  EXPECT_STREQ(fits, "-123.45");
}

TEST(Numeric, LargestMagnitudeParsesAndOneMoreOverflows) {
  // This is 2^128 - 1, all 16 bytes set.
  const char* max = "340282366920938463463374607431768211455";
  EXPECT_EQ(text_of(make(false, ~u128{0}, 0)), max);
  SQL_NUMERIC_STRUCT n = untouched();
  ASSERT_EQ(string_to_numeric(max, &n, 39, 0), 0);
  EXPECT_EQ(magnitude_of(n), ~u128{0});
  for (const char* too_big :
       {"340282366920938463463374607431768211456", "3402823669209384634633746074317682114.56",
        "1000000000000000000000000000000000000000"}) {
    n = untouched();
    EXPECT_EQ(string_to_numeric(too_big, &n, 39, 0), TW_NUMERIC_OVERFLOW) << too_big;
    EXPECT_TRUE(is_untouched(n)) << too_big;
    // At scale 2 the text with a point keeps both of its fraction digits, so its magnitude is the
    // same 2^128 as that of the first text. The whole numbers get two more zeros and are further
    // out of range.
    EXPECT_EQ(create_numeric(too_big, &n, 39, 2), TW_NUMERIC_OVERFLOW) << too_big;
    EXPECT_TRUE(is_untouched(n)) << too_big;
  }
}

TEST(Numeric, ParsingAddsTheFractionDigitsToTheScale) {
  // The digits on both sides of the point form the magnitude, and each fraction digit adds one to
  // the scale passed in: "1.25" with scale 1 gives 125 at scale 3, which is 0.125. Reading stops
  // at the first character that does not fit, so "1.2.3" gives 12 at scale 1. A text without
  // digits is a positive zero and no error.
  const struct {
    const char* text;
    int scale;
    bool negative;
    u128 magnitude;
    int stored_scale;
  } cases[] = {
      {"1.25", 0, false, 125, 2},  {"1.25", 1, false, 125, 3},  {"  -0.50", 0, true, 50, 2},
      {"+7", 0, false, 7, 0},      {".5", 0, false, 5, 1},      {"-.5", 0, true, 5, 1},
      {"12.", 0, false, 12, 0},    {"1.5abc", 0, false, 15, 1}, {"1.2.3", 0, false, 12, 1},
      {"3.14 ", 0, false, 314, 2}, {"", 0, false, 0, 0},        {"-", 4, false, 0, 4},
      {"-0", 0, false, 0, 0},      {"abc", 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SQL_NUMERIC_STRUCT n = untouched();
    ASSERT_EQ(string_to_numeric(c.text, &n, 10, c.scale), 0) << c.text;
    expect_numeric(n, make(c.negative, c.magnitude, c.stored_scale, 10), c.text);
  }
  // Leading zeros need no room of their own; a scale past 127 cannot be stored.
  SQL_NUMERIC_STRUCT n = untouched();
  // The 302 characters would overflow a limit based on text length; what counts is the magnitude
  // of 42.
  ASSERT_EQ(string_to_numeric((std::string(300, '0') + "42").c_str(), &n, 0, 0), 0);
  EXPECT_EQ(magnitude_of(n), 42u);
  n = untouched();
  // 128 digits after the point would need a scale of 128.
  EXPECT_EQ(string_to_numeric(("0." + std::string(127, '0') + "1").c_str(), &n, 0, 0),
            TW_NUMERIC_OVERFLOW);
  EXPECT_TRUE(is_untouched(n));
  // Here the text alone is harmless, but its one fraction digit raises the given scale from 127 to
  // 128.
  EXPECT_EQ(string_to_numeric("1.5", &n, 0, 127), TW_NUMERIC_OVERFLOW);
  EXPECT_TRUE(is_untouched(n));
}

TEST(Numeric, CreateCutsOrPadsTheFractionToTheScale) {
  // The result has exactly the scale asked for. Missing digits are filled with zeros, so ".5" at
  // scale 3 gives 500, and surplus ones are dropped without rounding, so "-2.999" at scale 0 gives
  // -2. A negative scale drops whole digits: "12345.6" at -2 gives 123. When nothing is left the
  // sign goes too.
  const struct {
    const char* text;
    int scale;
    bool negative;
    u128 magnitude;
  } cases[] = {
      {"3.14159", 2, false, 314}, {".5", 3, false, 500},     {"-2.999", 0, true, 2},
      {"7", 2, false, 700},       {"1.5x9", 3, false, 1500}, {"12345.6", -2, false, 123},
      {"99", -2, false, 0},       {"-0.001", 2, false, 0},
  };
  for (const auto& c : cases) {
    SQL_NUMERIC_STRUCT n = untouched();
    ASSERT_EQ(create_numeric(c.text, &n, 6, c.scale), 0) << c.text;
    expect_numeric(n, make(c.negative, c.magnitude, c.scale, 6), c.text);
  }
}

TEST(Numeric, ComparesValuesNotRepresentations) {
  // The extreme scales cannot be compared by bringing both sides to one scale in 128 bits: 1 at
  // scale -128 is 10^128, far above the largest magnitude, and the largest magnitude at scale 127
  // is still below 4.
  const struct {
    SQL_NUMERIC_STRUCT a, b;
    int expected;
  } cases[] = {
      {make(false, 15, 1), make(false, 150, 2), 0},
      {make(true, 2, 0), make(true, 1, 0), -1},
      {make(false, 0, 0), make(true, 0, 5), 0},  // no negative zero
      {make(true, 1, 127), make(false, 0, 0), -1},
      {make(false, 1, -128), make(false, ~u128{0}, 0), 1},
      {make(false, ~u128{0}, 127), make(false, 4, 0), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numeric_compare(&c.a, &c.b), c.expected) << describe(c.a) << " " << describe(c.b);
    EXPECT_EQ(numeric_compare(&c.b, &c.a), -c.expected) << describe(c.b) << " " << describe(c.a);
  }
}

TEST(Numeric, ComparesWithTheExactValueOfADouble) {
  // Cutting the double to the scale of the decimal would make 0.126 equal to 0.12, so the whole
  // binary value has to take part.
  const SQL_NUMERIC_STRUCT twelve_cents = make(false, 12, 2);
  EXPECT_EQ(tw::numeric_compare_double(&twelve_cents, 0.126), -1);  // not cut to 0.12
  EXPECT_EQ(tw::numeric_compare_double(&twelve_cents, 0.12), 1);    // 0.12 lies below 12/100
  const SQL_NUMERIC_STRUCT half = make(true, 5, 1);
  EXPECT_EQ(tw::numeric_compare_double(&half, -0.5), 0);
  EXPECT_EQ(tw::numeric_compare_double(&half, 0.0), -1);
  const SQL_NUMERIC_STRUCT zero = make(true, 0, 3);
  EXPECT_EQ(tw::numeric_compare_double(&zero, -0.0), 0);
  // The smallest positive double still counts as greater than zero.
  EXPECT_EQ(tw::numeric_compare_double(&zero, 5e-324), -1);
  // About 3.4 * 10^166, which lies between 1e166 and the largest double. NaN has no order of its
  // own, yet the function must answer; it ranks below the number, as negative infinity does.
  const SQL_NUMERIC_STRUCT huge = make(false, ~u128{0}, -128);
  EXPECT_EQ(tw::numeric_compare_double(&huge, std::numeric_limits<double>::max()), -1);
  EXPECT_EQ(tw::numeric_compare_double(&huge, 1e166), 1);
  EXPECT_EQ(tw::numeric_compare_double(&huge, INFINITY), -1);
  EXPECT_EQ(tw::numeric_compare_double(&huge, -INFINITY), 1);
  EXPECT_EQ(tw::numeric_compare_double(&huge, NAN), 1);
  // 2^53 + 1 has no double; the neighbours compare as exact integers.
  const SQL_NUMERIC_STRUCT odd = make(false, (u128{1} << 53) + 1, 0);
  EXPECT_EQ(tw::numeric_compare_double(&odd, 9007199254740992.0), 1);
  EXPECT_EQ(tw::numeric_compare_double(&odd, 9007199254740994.0), -1);
}

TEST(Numeric, AddsAndSubtractsAtTheLargerScale) {
  SQL_NUMERIC_STRUCT a = make(false, 15, 1, 4);  // 1.5
  SQL_NUMERIC_STRUCT b = make(false, 225, 2);    // 2.25
  // 1.5 becomes 150 at scale 2, and 150 + 225 = 375. The precision of 4 stays that of the first
  // operand.
  EXPECT_EQ(add_numeric(&a, &b), 0);
  expect_numeric(a, make(false, 375, 2, 4), "1.5 + 2.25");

  a = make(true, 5, 0);
  b = make(false, 5, 0);
  EXPECT_EQ(add_numeric(&a, &b), 0);
  expect_numeric(a, make(false, 0, 0), "-5 + 5 is a positive zero");

  a = make(false, 1, 0);
  b = make(false, 125, 2);
  EXPECT_EQ(subtract_numeric(&a, &b), 0);
  expect_numeric(a, make(true, 25, 2), "1 - 1.25");

  a = make(false, 21, 1);  // an operand added to itself
  // The result is written over both operands at once, so the function must have finished reading
  // them by then.
  EXPECT_EQ(add_numeric(&a, &a), 0);
  expect_numeric(a, make(false, 42, 1), "2.1 + 2.1");
  EXPECT_EQ(subtract_numeric(&a, &a), 0);
  expect_numeric(a, make(false, 0, 1), "4.2 - 4.2");

  // The carry out of the top gives the overflow answer and the low 128 bits.
  a = make(false, ~u128{0}, 0);
  b = make(false, 2, 0);
  EXPECT_EQ(add_numeric(&a, &b), TW_NUMERIC_OVERFLOW);
  // The true sum is 2^128 + 1, of which the low 128 bits are 1. Unlike a refused parse, this
  // overflow does write its result.
  expect_numeric(a, make(false, 1, 0), "max + 2");
  // Rescaling past 128 bits that the other operand brings back is no overflow.
  a = make(false, from_decimal("34028236692093846346337460743176821146"), 0);
  b = make(true, 10, 1);
  EXPECT_EQ(add_numeric(&a, &b), 0);
  expect_numeric(a, make(false, from_decimal("340282366920938463463374607431768211450"), 1),
                 "rescaled sum");
}

TEST(Numeric, MultipliesExactlyAtTheSumOfTheScales) {
  SQL_NUMERIC_STRUCT a = make(false, 15, 1, 9);
  SQL_NUMERIC_STRUCT b = make(false, 15, 1);
  // 15 * 15 = 225 and the scales add up to 2. The precision is set to 0, not kept at 9.
  EXPECT_EQ(mult_numeric(&a, &b), 0);
  expect_numeric(a, make(false, 225, 2, 0), "1.5 * 1.5");

  a = make(true, 0, 1);
  b = make(false, 3, 2);
  EXPECT_EQ(mult_numeric(&a, &b), 0);
  expect_numeric(a, make(false, 0, 3, 0), "a zero product is positive");

  a = make(true, u128{1} << 64, 0);
  b = make(false, (u128{1} << 64) + 3, 0);
  // The product is 2^128 + 3 * 2^64; the first term falls off the top and the sign is kept.
  EXPECT_EQ(mult_numeric(&a, &b), TW_NUMERIC_OVERFLOW);
  expect_numeric(a, make(true, u128{3} << 64, 0, 0), "2^64 * (2^64 + 3) keeps its low bits");

  a = make(false, 2, 100);
  b = make(false, 3, 100);
  const SQL_NUMERIC_STRUCT before = a;
  EXPECT_EQ(mult_numeric(&a, &b), TW_NUMERIC_OVERFLOW);
  // This overflow comes from the scale, 100 + 100, and leaves the operand as it was, while an
  // overflow of the magnitude stores the low bits.
  EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0) << "a scale of 200 cannot be stored";
}

TEST(Numeric, DividesAtTheDividendsScaleTruncatingTowardZero) {
  // The quotient keeps the scale of the dividend, whatever that of the divisor: 0.30 / 0.10 is 3,
  // stored as 300 at scale 2. The rest is cut toward zero, so -7 / 2 gives -3, and a quotient cut
  // to nothing loses its sign.
  const struct {
    SQL_NUMERIC_STRUCT a, b, expected;
    const char* what;
  } cases[] = {
      {make(false, 10, 0, 3), make(false, 4, 0), make(false, 2, 0, 3), "10 / 4"},
      {make(false, 1000, 2, 3), make(false, 4, 0), make(false, 250, 2, 3), "10.00 / 4"},
      {make(false, 30, 2, 3), make(false, 10, 2), make(false, 300, 2, 3), "0.30 / 0.10"},
      {make(true, 7, 0, 3), make(false, 2, 0), make(true, 3, 0, 3), "-7 / 2"},
      {make(true, 1, 0, 3), make(false, 2, 0), make(false, 0, 0, 3), "-1 / 2 is a positive zero"},
      {make(false, 12, 0, 3), make(true, 3, -1), make(false, 0, 0, 3), "12 / -30"},
      {make(false, 5, 0, 3), make(false, 1, -128), make(false, 0, 0, 3), "5 / 1E128"},
  };
  for (const auto& c : cases) {
    SQL_NUMERIC_STRUCT a = c.a;
    EXPECT_EQ(div_numeric(&a, &c.b, nullptr), 0) << c.what;
    expect_numeric(a, c.expected, c.what);
  }
  // Without a context a zero divisor gives a zero quotient.
  SQL_NUMERIC_STRUCT a = make(true, 1234, 2, 8);
  const SQL_NUMERIC_STRUCT zero = make(true, 0, 4);
  // The return value is 0 as well, so a caller without a context cannot tell this from a true
  // zero.
  EXPECT_EQ(div_numeric(&a, &zero, nullptr), 0);
  expect_numeric(a, make(false, 0, 2, 8), "x / 0 without a context");
}

TEST(Numeric, ZeroDivisorJumpsToTheCatchPointWithTheErrorPosted) {
  tw::testing::EvalDouble executor;
  SQL_NUMERIC_STRUCT a = make(false, 10, 0);
  const SQL_NUMERIC_STRUCT zero = make(false, 0, 2);
  bool returned = false;
  const int32_t result = executor.run([&](eval_context* context) {
    div_numeric(&a, &zero, context);
    // Not reached when the division jumps, which the check of returned below confirms.
    returned = true;
  });
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(returned);
  EXPECT_EQ(executor.jumps(), 1);
  EXPECT_EQ(executor.context()->error_code, -1);
  EXPECT_EQ(executor.diagnostics().return_code, SQL_ERROR);
  ASSERT_EQ(executor.diagnostics().record_count, 1);
  const ErrorRecord* r = executor.record(1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->sqlstate, "22012");
  EXPECT_STREQ(r->message, "[Tarnwick ODBC]Division by zero");
  EXPECT_STREQ(r->subclass_origin, "ISO 9075");
  EXPECT_EQ(r->class_origin_flag, TW_DIAG_ORIGIN_ODBC3);

  // A non-zero divisor under the same context returns normally.
  SQL_NUMERIC_STRUCT b = make(false, 10, 0);
  const SQL_NUMERIC_STRUCT two = make(false, 2, 0);
  EXPECT_EQ(executor.run([&](eval_context* context) { div_numeric(&b, &two, context); }), 0);
  EXPECT_EQ(magnitude_of(b), 5u);
  // Still the one record of the first run: this division posted nothing.
  EXPECT_EQ(executor.diagnostics().record_count, 1);
}

TEST(NumericEvalContext, RaisingPostsTheMessageAsTextAndAlwaysJumps) {
  tw::testing::EvalDouble executor;
  EXPECT_EQ(executor.run([](eval_context* context) {
    // The percent signs must come out unchanged, which shows that the message is handled as text
    // and not as a format string.
    tw::raise_eval_error(context, "ODBC3.0", "HY000", "100% %s %n done");
  }),
            -1);
  const ErrorRecord* r = executor.record(1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->message, "[Tarnwick ODBC]100% %s %n done");
  EXPECT_STREQ(r->subclass_origin, "ODBC3.0");

  // Without a statement (the expression checker's context) nothing is posted,
  // and the jump still lands.
  eval_context bare{};
  int32_t caught = 0;
  // Called without EvalDouble, so the test has to catch the exception itself.
  try {
    tw::raise_eval_error(&bare, "ISO 9075", "22012", "Division by zero");
  } catch (const tw::eval_jump& jump) {
    caught = jump.value;
  }
  EXPECT_EQ(caught, -1);
  EXPECT_EQ(bare.error_code, -1);
}

// The executor catches in its own library what libtwsupp.so throws.
TEST(NumericEvalContext, JumpCrossesTheSharedLibrary) {
  const char* build = std::getenv("TW_BUILD_DIR");
  // The shared library exists only in a build tree, so without its location the test is skipped
  // and does not fail.
  if (build == nullptr || *build == '\0') GTEST_SKIP() << "TW_BUILD_DIR is not set";
  const std::string path = std::string(build) + "/support/libtwsupp.so";
  // RTLD_NOW resolves the symbols at load, so a missing one shows up here and not in the middle of
  // a call. RTLD_LOCAL keeps the library's symbols out of the global scope, so the catch below
  // depends on both sides recognising eval_jump as one type.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Divide = int (*)(SQL_NUMERIC_STRUCT*, const SQL_NUMERIC_STRUCT*, eval_context*);
  // The name is looked up without C++ mangling. dlsym knows nothing of parameters, so Divide must
  // be kept in step with the function's declaration by hand.
  const auto divide = reinterpret_cast<Divide>(dlsym(library, "div_numeric"));
  ASSERT_NE(divide, nullptr);
  SQL_NUMERIC_STRUCT a = make(false, 1, 0);
  const SQL_NUMERIC_STRUCT zero = make(false, 0, 0);
  eval_context context{};  // no statement: nothing is posted across the boundary
  int32_t caught = 0;
  try {
    divide(&a, &zero, &context);
  } catch (const tw::eval_jump& jump) {
    caught = jump.value;
  }
  EXPECT_EQ(caught, -1);
  EXPECT_EQ(context.error_code, -1);
  // Comes after the handler has ended and the value was copied out, so nothing thrown by the
  // library is still in use when it is unloaded.
  dlclose(library);
}

TEST(Numeric, DoublesConvertByTheirExactValue) {
  // The exact binary value is scaled and then cut toward zero: 1.999 at scale 2 gives 199. Asking
  // for 20 places of 0.1 therefore brings up digits that a decimal text of the double would hide,
  // and 3.4e38 gives the integer that is really stored.
  const struct {
    double d;
    int scale;
    bool negative;
    u128 magnitude;
  } cases[] = {
      {1.999, 2, false, 199},
      {1500.0, -2, false, 15},
      {-2.5, 0, true, 2},
      {-0.0, 1, false, 0},
      {0.126, 2, false, 12},
      {1e20, 0, false, from_decimal("100000000000000000000")},
      {0.1, 20, false, from_decimal("10000000000000000555")},  // 0.1000000000000000055511...
      {5e-324, 3, false, 0},
      {3.4e38, 0, false, from_decimal("339999999999999996123846586046231871488")},
  };
  for (const auto& c : cases) {
    SQL_NUMERIC_STRUCT n = untouched();
    ASSERT_EQ(double_to_numeric(c.d, &n, 7, c.scale), 0) << c.d;
    expect_numeric(n, make(c.negative, c.magnitude, c.scale, 7), std::to_string(c.d));
  }
  // At a negative scale a value that does not divide evenly is refused with 1: 150 at scale -2
  // would be 1.5, while 1500 above gives 15. Overflow covers a magnitude past 128 bits, such as
  // 1e30 at scale 9, which needs 10^39, as well as NaN, infinity and a scale that cannot be
  // stored.
  for (const auto& [d, scale, rc] :
       {std::tuple{150.0, -2, 1}, std::tuple{0.5, -1, 1}, std::tuple{1e39, 0, TW_NUMERIC_OVERFLOW},
        std::tuple{1e30, 9, TW_NUMERIC_OVERFLOW},
        std::tuple{static_cast<double>(NAN), 0, TW_NUMERIC_OVERFLOW},
        std::tuple{static_cast<double>(-INFINITY), 0, TW_NUMERIC_OVERFLOW},
        std::tuple{1.0, 128, TW_NUMERIC_OVERFLOW}}) {
    SQL_NUMERIC_STRUCT n = untouched();
    EXPECT_EQ(double_to_numeric(d, &n, 7, scale), rc) << d << " at scale " << scale;
    EXPECT_TRUE(is_untouched(n)) << d;
  }
  SQL_NUMERIC_STRUCT n;
  ASSERT_EQ(int_to_numeric(-7, &n, 15, 2), 0);
  expect_numeric(n, make(true, 700, 2, 15), "-7 at scale 2");
  // 15 at scale -1 would be 1.5, so integers are refused by the same rule as doubles.
  EXPECT_EQ(int_to_numeric(15, &n, 15, -1), 1);
}

TEST(Numeric, BigintsConvertExactly) {
  // The magnitude of INT64_MIN is 2^63, which no int64_t can hold, so its sign has to be removed
  // in unsigned arithmetic. Unlike the int and double conversions, a negative scale cuts here and
  // still returns 0: -1999 at scale -3 gives -1.
  const struct {
    int64_t v;
    int scale;
    bool negative;
    u128 magnitude;
  } cases[] = {
      {INT64_MIN, 0, true, u128{1} << 63},
      {INT64_MAX, 2, false, u128{INT64_MAX} * 100},
      {-1999, -3, true, 1},
      {-5, -1, false, 0},
      {1000000000000000000, 20, false, from_decimal("100000000000000000000000000000000000000")},
  };
  for (const auto& c : cases) {
    SQL_NUMERIC_STRUCT n = untouched();
    ASSERT_EQ(bigint_to_numeric(tw::to_bigint(c.v), &n, 20, c.scale), 0) << c.v;
    expect_numeric(n, make(c.negative, c.magnitude, c.scale, 20), std::to_string(c.v));
  }
  SQL_NUMERIC_STRUCT n = untouched();
  // 10^18 at scale 20 is 10^38 and fits, as shown above; one more place makes it 10^39, beyond the
  // limit of about 3.4 * 10^38.
  EXPECT_EQ(bigint_to_numeric(tw::to_bigint(1000000000000000000), &n, 20, 21), TW_NUMERIC_OVERFLOW);
  EXPECT_TRUE(is_untouched(n));
}

TEST(Numeric, ConvertsToIntegersAndDoubles) {
  // The fraction is cut toward zero first, and then the low bits are taken: 2^32 + 5 gives 5 as an
  // int32_t, and -2^63 gives 0 there because its low 32 bits are all zero.
  const struct {
    SQL_NUMERIC_STRUCT n;
    int32_t i;
    int64_t b;
    double d;
  } cases[] = {
      {make(false, 199, 2), 1, 1, 1.99},
      {make(true, 199, 2), -1, -1, -1.99},
      {make(false, 12, -2), 1200, 1200, 1200.0},
      {make(false, (u128{1} << 32) + 5, 0), 5, (int64_t{1} << 32) + 5, 4294967301.0},
      {make(true, u128{1} << 63, 0), 0, INT64_MIN, -9223372036854775808.0},
      {make(false, 1, 127), 0, 0, 1e-127},
      {make(true, 0, 0), 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    // 99 is not the result of any case, so a call that writes nothing cannot pass.
    int32_t i = 99;
    bigint b{};
    double d = 99;
    EXPECT_EQ(numeric_to_int(&c.n, &i), 0);
    numeric_to_bigint(&c.n, &b);
    EXPECT_EQ(numeric_to_double(&c.n, &d), 0);
    EXPECT_EQ(i, c.i) << describe(c.n);
    EXPECT_EQ(tw::to_int64(b), c.b) << describe(c.n);
    EXPECT_EQ(d, c.d) << describe(c.n);
    // Needs a check of its own, because -0.0 == 0.0 holds and the comparison above would accept a
    // negative zero.
    EXPECT_FALSE(std::signbit(d) && d == 0) << "no negative zero";
  }
}

}  // namespace
