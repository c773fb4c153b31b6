/*
 * Checks a 64-bit integer held as two 32-bit words against the compiler's own int64_t. The random
 * tests draw operands from a seeded source, convert them with to_bigint, run one operation and
 * compare the result with the native one. The table tests pin down what random draws seldom or
 * never reach: wraparound, zero divisors, odd texts and doubles out of range. Where native signed
 * arithmetic would overflow, the expected value is computed in uint64_t or written out by hand.
 */
#include "support/tw_bigint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

using tw::to_bigint;
using tw::to_int64;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int kRandomPairs = 1'000'000;

// Signed overflow is undefined, so the product is formed in unsigned arithmetic, which keeps the
// low 64 bits. For kMax and 2 that gives -2.
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

std::string text_of(bigint a) {
  char buffer[TW_BIGINT_TEXT_SIZE];
  return bigint_to_string(a, buffer);
}

// Operands spread over every magnitude, both signs and the range ends, so
// that carries between the words and wraparound are exercised often.
class OperandSource {
 public:
  // With a fixed seed every run draws the same sequence, so a failure can be repeated.
  explicit OperandSource(uint64_t seed) : rng_(seed) {}

  int64_t next() {
    static constexpr int64_t kSpecial[] = {0, 1, -1, kMin, kMax, kMin + 1, kMax - 1,
                                           INT64_C(4294967296), INT64_C(-4294967296), INT64_C(4294967295),
                                           INT64_C(2147483648), INT64_C(-2147483648)};
    const uint64_t pick = rng_();
    // About one draw in sixteen is a special value. The index is taken from bit 8 upwards because
    // the low four bits are always zero in this branch.
    if (pick % 16 == 0) return kSpecial[(pick >> 8) % std::size(kSpecial)];
    const unsigned width = static_cast<unsigned>((pick >> 8) % 65);
    // Keeps the top width bits of a fresh draw, so width 3 gives 0 to 7 and small numbers turn up
    // as often as large ones. Width 0 is handled apart because a shift by 64 is undefined.
    const uint64_t bits = width == 0 ? 0 : rng_() >> (64 - width);
    // Negating in unsigned arithmetic is defined for every value, including 2^63, which becomes
    // kMin.
    return static_cast<int64_t>((pick >> 20) & 1 ? 0 - bits : bits);
  }

  int32_t next_int32() { return static_cast<int32_t>(static_cast<uint32_t>(next())); }

 private:
  std::mt19937_64 rng_;
};

TEST(BigintLayoutTest, LowWordFirstLikeNativeInt64) {
  const int64_t native = INT64_C(-2);
  bigint b;
  std::memcpy(&b, &native, sizeof b);
  EXPECT_EQ(b.low, 0xFFFFFFFEu);
  EXPECT_EQ(b.high, -1);

  // Widening a negative int must fill the high word with sign bits; a high word of 0 would turn -1
  // into 4294967295.
  const bigint minus_one = inttobigint(-1);
  EXPECT_EQ(minus_one.low, 0xFFFFFFFFu);
  EXPECT_EQ(minus_one.high, -1);
  const bigint int32_min = inttobigint(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(int32_min.low, 0x80000000u);
  EXPECT_EQ(int32_min.high, -1);
}

TEST(BigintRandomTest, ArithmeticAndCompareMatchNativeInt64) {
  OperandSource source(20240601);
  for (int i = 0; i < kRandomPairs; ++i) {
    const int64_t a = source.next();
    const int64_t b = source.next();
    const int32_t n = source.next_int32();
    const bigint x = to_bigint(a);
    const bigint y = to_bigint(b);
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    // ASSERT stops the test at the first mismatch, and the streamed operands show which pair
    // caused it.
    ASSERT_EQ(to_int64(bigintadd(x, y)), static_cast<int64_t>(ua + ub)) << a << " + " << b;
    ASSERT_EQ(to_int64(bigintsub(x, y)), static_cast<int64_t>(ua - ub)) << a << " - " << b;
    ASSERT_EQ(to_int64(bigintmul(x, y)), wrap_mul(a, b)) << a << " * " << b;
    // The expected value is exactly 1, 0 or -1, so a comparison that returned some other positive
    // or negative number would fail.
    ASSERT_EQ(bigintcmp(x, y), (a > b) - (a < b)) << a << " <=> " << b;
    ASSERT_EQ(to_int64(bigintaddint(x, n)), static_cast<int64_t>(ua + static_cast<uint64_t>(int64_t{n})))
        << a << " + " << n;
    ASSERT_EQ(to_int64(bigintmultint(x, n)), wrap_mul(a, n)) << a << " * " << n;
    ASSERT_EQ(biginttoint(x), static_cast<int32_t>(a)) << a;
    // Above 2^53 not every integer has a double of its own, so this also checks that the
    // conversion rounds as the native cast does.
    ASSERT_EQ(biginttodbl(x), static_cast<double>(a)) << a;
  }
}

TEST(BigintRandomTest, DivisionAndRemainderMatchNativeInt64) {
  OperandSource source(77031);
  for (int i = 0; i < kRandomPairs; ++i) {
    const int64_t a = source.next();
    int64_t b = source.next();
    int32_t n = source.next_int32();
    // Zero divisors and the one overflowing quotient have their own test.
    if (b == 0 || (a == kMin && b == -1)) b = 3;
    // The native division and remainder that supply the expected values are undefined for these
    // operands, so they must be replaced first. kMin / -1 would be 2^63, one more than kMax.
    if (n == 0 || (a == kMin && n == -1)) n = 7;
    const bigint x = to_bigint(a);
    ASSERT_EQ(to_int64(bigintdiv(x, to_bigint(b))), a / b) << a << " / " << b;
    ASSERT_EQ(to_int64(bigintdivint(x, n)), a / n) << a << " / " << n;
    ASSERT_EQ(to_int64(bigintmodint(x, n)), a % n) << a << " % " << n;
  }
}

TEST(BigintRandomTest, TextMatchesNativeInt64) {
  OperandSource source(5150);
  for (int i = 0; i < kRandomPairs; ++i) {
    const int64_t a = source.next();
    const std::string text = text_of(to_bigint(a));
    ASSERT_EQ(text, std::to_string(a));
    ASSERT_EQ(to_int64(string_to_bigint(text.c_str())), a) << text;
  }
}

TEST(BigintRandomTest, DoubleConversionTruncatesLikeNativeCast) {
  std::mt19937_64 rng(999);
  OperandSource source(31337);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  for (int i = 0; i < kRandomPairs; ++i) {
    // Integers of every magnitude, scaled down by a random power of two to
    // give fractions as well.
    const double d = std::ldexp(static_cast<double>(source.next()), -static_cast<int>(rng() % 40));
    // The native cast is undefined from 2^63 upwards, and an operand close to kMax rounds up to
    // exactly that when it is not scaled down. The lower end needs no test, since kMin is exactly
    // -2^63 and scaling only moves it towards zero.
    if (d >= kTwoTo63) continue;
    ASSERT_EQ(to_int64(dbltobigint(d)), static_cast<int64_t>(d)) << d;
  }
}

TEST(BigintTextTest, WritesDecimalText) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {kMin, "-9223372036854775808"},
      {kMax, "9223372036854775807"},
      {INT64_C(4294967296), "4294967296"},
      {INT64_C(-4294967296), "-4294967296"},
      {INT64_C(4294967295), "4294967295"},
  };
  for (const auto& c : cases) {
    // A heap buffer of exactly the documented size lets the sanitizer catch
    // any write beyond it.
    auto buffer = std::make_unique<char[]>(TW_BIGINT_TEXT_SIZE);
    // The function must return the start of the caller's buffer, since text_of builds its string
    // from the returned pointer.
    EXPECT_EQ(bigint_to_string(to_bigint(c.value), buffer.get()), buffer.get());
    EXPECT_STREQ(buffer.get(), c.text);
  }
}

TEST(BigintTextTest, ReadsDecimalText) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"-123", -123},
      {"42abc", 42},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"-0", 0},
      {"007", 7},
      {"12 34", 12},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // The accumulation wraps modulo 2^64.
      {"9223372036854775808", kMin},
      {"18446744073709551615", -1},
      {"18446744073709551616", 0},
      {"18446744073709551617", 1},
      {"-18446744073709551617", -1},
      // Only a leading "-" (after white space) gives a negative value; other
      // characters before the first digit are skipped.
      {"  -17", -17},
      {"\t\n 8", 8},
      {"+17", 17},
      {"x-5", 5},
      {"--5", -5},
      {"-abc5", -5},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int64(string_to_bigint(c.text)), c.value) << '"' << c.text << '"';
  // A null text reads as 0, just as an empty one does.
  EXPECT_EQ(to_int64(string_to_bigint(nullptr)), 0);
}

TEST(BigintCompareTest, OrdersBySigned64BitValue) {
  // -1 and -4294967297 have the same low word, 0xFFFFFFFF, and differ only in the high word, -1
  // against -2. A comparison that looked at the low words alone would call them equal.
  const struct {
    int64_t a, b;
    int result;
  } cases[] = {
      {-1, INT64_C(-4294967297), 1},
      {INT64_C(-4294967297), -1, -1},
      {5, 5, 0},
      // The low word is unsigned: 2^31 lies above 1, not below.
      {INT64_C(2147483648), 1, 1},
      {kMin, kMax, -1},
      {kMax, kMin, 1},
      {-1, 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(bigintcmp(to_bigint(c.a), to_bigint(c.b)), c.result) << c.a << " " << c.b;
}

TEST(BigintDoubleTest, ConvertsToAndFromDouble) {
  const bigint m = dbltobigint(-4294967296.0);
  EXPECT_EQ(m.high, -1);
  EXPECT_EQ(m.low, 0u);
  // 3000000000 lies above 2^31 but below 2^32, so it must fit in the unsigned low word and leave
  // the high word 0.
  const bigint big = dbltobigint(3000000000.0);
  EXPECT_EQ(big.high, 0);
  EXPECT_EQ(big.low, 3000000000u);

  // 18446744073709555712 is 2^64 + 4096 and so wraps to 4096. -9223372036854777856 is 2048 below
  // kMin, the next double down, and wraps to 2^63 - 2048, which is kMax - 2047. NaN and the
  // infinities give 0.
  const struct {
    double d;
    int64_t value;
  } cases[] = {
      {-1.5, -1},
      {1.9999, 1},
      {-0.0, 0},
      {0.5, 0},
      {-9223372036854775808.0, kMin},
      // Beyond the range the conversion wraps modulo 2^64.
      {9223372036854775808.0, kMin},
      {18446744073709551616.0, 0},
      {18446744073709555712.0, 4096},
      {-9223372036854777856.0, kMax - 2047},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int64(dbltobigint(c.d)), c.value) << c.d;

  // The low word counts as unsigned.
  EXPECT_EQ(biginttodbl(bigint{0xFFFFFFFFu, 0}), 4294967295.0);
  EXPECT_EQ(biginttodbl(bigint{0, -1}), -4294967296.0);
  EXPECT_EQ(biginttodbl(to_bigint(kMin)), -9223372036854775808.0);
  // Narrowing keeps just the low word: 4294967295 has all its bits set and reads as -1, while
  // 4294967301 is 2^32 + 5 and leaves 5.
  EXPECT_EQ(biginttoint(to_bigint(INT64_C(4294967295))), -1);
  EXPECT_EQ(biginttoint(to_bigint(INT64_C(4294967301))), 5);
}

TEST(BigintArithmeticTest, MultipliesAndWraps) {
  // The last row squares 2^32 - 1, which is 2^64 - 2^33 + 1; without the 2^64 that leaves
  // -8589934591. It depends on the carries out of the low word product.
  const struct {
    int64_t a, b, product;
  } cases[] = {
      {3, 3, 9},
      {-4, 6, -24},
      {-4, -6, 24},
      {kMax, 2, -2},
      {kMin, -1, kMin},
      {INT64_C(4294967296), INT64_C(4294967296), 0},
      {INT64_C(4294967295), INT64_C(4294967295), INT64_C(-8589934591)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int64(bigintmul(to_bigint(c.a), to_bigint(c.b))), c.product);

  EXPECT_EQ(to_int64(bigintadd(to_bigint(kMax), to_bigint(1))), kMin);
  EXPECT_EQ(to_int64(bigintsub(to_bigint(kMin), to_bigint(1))), kMax);
  EXPECT_EQ(to_int64(bigintaddint(to_bigint(kMax), 1)), kMin);
  // Taking 1 from 2^32 must borrow from the high word: high 1, low 0 becomes high 0, low
  // 0xFFFFFFFF.
  EXPECT_EQ(to_int64(bigintaddint(to_bigint(INT64_C(4294967296)), -1)), INT64_C(4294967295));
  // Unary minus is a multiplication by -1.
  EXPECT_EQ(to_int64(bigintmultint(to_bigint(5), -1)), -5);
  EXPECT_EQ(to_int64(bigintmultint(to_bigint(kMin), -1)), kMin);
  // The double is truncated before it multiplies or divides.
  EXPECT_EQ(to_int64(bigintmultdbl(to_bigint(5), 2.9)), 10);
  EXPECT_EQ(to_int64(bigintdivdbl(to_bigint(10), 2.9)), 5);
  EXPECT_EQ(to_int64(bigintdivdbl(to_bigint(10), 0.5)), 0);
}

TEST(BigintArithmeticTest, DividesExactly) {
  // Quotients are cut towards zero, so -7 / 2 is -3 and not -4.
  const struct {
    int64_t a, b, quotient;
  } cases[] = {
      {7, 2, 3},
      {-7, 2, -3},
      {7, -2, -3},
      {-7, -2, 3},
      // Beyond 2^53 a double quotient would round; these stay exact.
      {(INT64_C(1) << 62) + 1, 1, (INT64_C(1) << 62) + 1},
      {kMax, 1, kMax},
      {kMax, kMax - 1, 1},
      {kMin, kMax, -1},
      {INT64_C(9007199254740993), 3, INT64_C(3002399751580331)},
      // A zero divisor gives 0; the one overflowing quotient wraps.
      {12345, 0, 0},
      {kMin, 0, 0},
      {kMin, -1, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int64(bigintdiv(to_bigint(c.a), to_bigint(c.b))), c.quotient) << c.a << " / " << c.b;
}

TEST(BigintArithmeticTest, DividesByInt32WithRemainderOfDividendSign) {
  // Quotient times divisor plus remainder gives back the dividend: -3 * 2 - 1 is -7, and -3 * -2 +
  // 1 is 7. The last row shows that a zero divisor gives 0 for the remainder too, not the
  // dividend.
  const struct {
    int64_t a;
    int32_t n;
    int64_t quotient, remainder;
  } cases[] = {
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      // Splitting into bytes, as the numeric conversion does.
      {INT64_C(0x0102030405060708), 256, INT64_C(0x01020304050607), 8},
      {kMax, 256, kMax >> 8, 255},
      {kMin, 256, kMin / 256, 0},
      {kMin, std::numeric_limits<int32_t>::min(), INT64_C(4294967296), 0},
      {kMin, -1, kMin, 0},
      {99, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_int64(bigintdivint(to_bigint(c.a), c.n)), c.quotient) << c.a << " / " << c.n;
    EXPECT_EQ(to_int64(bigintmodint(to_bigint(c.a), c.n)), c.remainder) << c.a << " % " << c.n;
  }
}

}  // namespace
