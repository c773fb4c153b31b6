// Integer formats and multi-precision integers: (format, value, bytes) cases
// both ways, byte order of sign-inverted integers, operators and their
// faults, and seeded 2048-bit arithmetic checked against GMP.
#include <gmp.h>

#include <algorithm>
#include <random>

#include "datatypes/dt_integer.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

using Bytes = std::vector<unsigned char>;

// A format code packs the length in bytes from bit 16 up, the byte order in the next byte (1 puts
// the high byte first, 2 the low byte) and flags in the lowest byte. DT_FORMAT(4, 2, 1) is
// therefore 0x40201, a signed little-endian int32.
constexpr uint32_t BE4S = DT_FORMAT(4, 1, 1), BE4U = DT_FORMAT(4, 1, 0), BE2S = DT_FORMAT(2, 1, 1);
constexpr uint32_t LE2S = DT_FORMAT(2, 2, 1), LE4S = DT_FORMAT(4, 2, 1);
// Low byte 0x11 is the signed flag plus 0x10, which stores the sign bit inverted: zero becomes 80
// 00 00 00 and -1 becomes 7f ff ff ff.
constexpr uint32_t INV4 = 0x40111, INV8 = 0x80111, INV2 = 0x20111;

// The size of `expected` also sizes the output buffer, so it has to equal the length packed in
// `to`.
struct ConvertCase {
  uint32_t from;
  Bytes source;
  uint32_t to;
  Bytes expected;
};

TEST(ConvertInteger, BetweenFormats) {
  // Widening extends the sign, so INV2 00 00, which is -32768, becomes ff ff 80 00. Narrowing
  // keeps the low bytes, so 01 02 03 04 becomes 03 04. A negative number going to an unsigned
  // format becomes 0 instead of wrapping.
  const ConvertCase cases[] = {
      {INV4, {0x7f, 0xff, 0xff, 0xff}, BE4S, {0xff, 0xff, 0xff, 0xff}},
      {INV4, {0x80, 0x00, 0x00, 0x00}, BE4S, {0, 0, 0, 0}},
      {INV4, {0x80, 0x00, 0x00, 0x01}, LE4S, {1, 0, 0, 0}},
      {BE2S, {0xff, 0xfe}, BE4S, {0xff, 0xff, 0xff, 0xfe}},
      {BE2S, {0xff, 0xfe}, BE4U, {0, 0, 0, 0}},
      {BE4S, {1, 2, 3, 4}, BE2S, {3, 4}},
      {LE2S, {0xfe, 0xff}, INV4, {0x7f, 0xff, 0xff, 0xfe}},
      {BE4U, {0xff, 0xff, 0xff, 0xff}, INV8, {0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {INV2, {0x00, 0x00}, BE4S, {0xff, 0xff, 0x80, 0x00}},
  };
  for (const ConvertCase& c : cases) {
    // The 0xaa fill makes a byte that convert_integer leaves unwritten show up as a mismatch.
    Bytes out(c.expected.size(), 0xaa);
    convert_integer(c.from, c.source.data(), c.to, out.data());
    EXPECT_EQ(out, c.expected) << std::hex << c.from << " -> " << c.to;
  }
}

// Inverting the sign bit lets a plain unsigned byte comparison order signed numbers: without it -1
// (ff...) would sort after 1 (00...01).
TEST(ConvertInteger, SignInvertedBytesSortAsTheirNumbers) {
  std::mt19937_64 rng(37);
  // The fixed values sit on the edges where ordering could break: both ends of the range, the step
  // across zero and the byte boundaries at -256 and 255.
  std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -256, -1, 0, 1, 255, INT64_MAX};
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<int64_t>(rng()));
  std::sort(values.begin(), values.end());
  const uint32_t host8 = DT_FORMAT(8, 2, 1);  // this host is little-endian
  Bytes prev;
  for (int64_t v : values) {
    Bytes stored(8);
    convert_integer(host8, reinterpret_cast<const unsigned char*>(&v), INV8, stored.data());
    if (!prev.empty()) {
      // Vectors compare byte by byte from the front, which is the order being claimed. Equal
      // neighbours are allowed because the random values may repeat.
      EXPECT_LE(prev, stored) << v;
    }
    int64_t back = 0;
    convert_integer(INV8, stored.data(), host8, reinterpret_cast<unsigned char*>(&back));
    EXPECT_EQ(back, v);
    prev = stored;
  }
}

// read_back differs from `text` where the field cannot hold the number, such as -2 in an unsigned
// field, which reads back as 0.
struct TextCase {
  uint32_t format;
  const char* text;
  Bytes bytes;
  const char* read_back;
};

class IntegerTextTest : public DtTest {};

TEST_F(IntegerTextTest, DecimalTextBothWays) {
  // The 12-byte rows go past 64 bits: their limits are -2^95 and 2^95 - 1. The dropped-bytes row
  // writes -(2^96 - 1), whose low 96 bits in two's complement are just 1.
  const TextCase cases[] = {
      {INV4, "-1", {0x7f, 0xff, 0xff, 0xff}, "-1"},
      {INV4, "1", {0x80, 0, 0, 1}, "1"},
      {BE2S, "-2", {0xff, 0xfe}, "-2"},
      {DT_FORMAT(2, 1, 0), "-2", {0, 0}, "0"},
      {DT_FORMAT(3, 2, 1), "-8388608", {0, 0, 0x80}, "-8388608"},
      {DT_FORMAT(12, 1, 1), "-39614081257132168796771975168",
       {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "-39614081257132168796771975168"},
      // High bytes that do not fit the field are dropped.
      {DT_FORMAT(12, 1, 1), "-79228162514264337593543950335", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "1"},
      {DT_FORMAT(12, 1, 0x11), "39614081257132168796771975167",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "39614081257132168796771975167"},
      {ctx_->native_int32, "-123456", {0xc0, 0x1d, 0xfe, 0xff}, "-123456"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The field length comes from the expected bytes, so that list must be as long as the format
    // says.
    Bytes field(c.bytes.size());
    ASSERT_EQ(nts_to_integer(ctx_, c.format, field.data(), c.text), 0);
    EXPECT_EQ(field, c.bytes);
    char text[64];
    ASSERT_EQ(integer_to_nts(ctx_, c.format, field.data(), sizeof(text), text, 0), 0);
    EXPECT_STREQ(text, c.read_back);
  }
}

TEST(IntegerText, HostIntegersAndPositionalDigits) {
  char b[16];
  // A last argument of 1 drops the minus sign; 0 keeps it.
  int_to_nts(-45, b, sizeof(b), 1);
  EXPECT_STREQ(b, "45");
  int_to_nts(0, b, sizeof(b), 0);
  EXPECT_STREQ(b, "0");
  // INT32_MIN has no positive counterpart in 32 bits, so the digits cannot be made by simply
  // negating the value.
  int_to_nts(INT32_MIN, b, sizeof(b), 0);
  EXPECT_STREQ(b, "-2147483648");
  int32_t v = 0;
  // Success is 1 here, unlike nts_to_integer and nts_mpi, which return 0.
  EXPECT_EQ(nts_to_int("-2147483648", &v), 1);
  EXPECT_EQ(v, INT32_MIN);
  // A blank counts as a zero digit in its position: "12 4" is 1, 2, 0, 4, hence 1204.
  EXPECT_EQ(string_to_int("12 4", 4), 1204);
  EXPECT_EQ(string_to_int("0000000009", 10), 9);
}

TEST(Operators, ResultsAndFaults) {
  // `v` is the operator's own operand and `x` the number it is applied to, so '-' gives x - v and
  // ':' gives v - x.
  struct IntCase { char op; int32_t v, x; int32_t rc, result; };
  // Division truncates toward zero (-7 / 2 is -3), '>' keeps the sign (-8 becomes -4) and '^'
  // keeps the last `v` decimal digits, so 12345 with 2 gives 45. The faults cover zero divisors,
  // results beyond 32 bits such as 65536 * 65536, and a shift by the full width of 32.
  const IntCase ints[] = {
      {'+', 5, 7, 0, 12},   {'-', 5, 7, 0, 2},      {':', 5, 7, 0, -2},   {'*', -3, 7, 0, -21},
      {'/', 2, -7, 0, -3},  {'%', 4, 14, 0, 2},     {'%', -1, 14, 0, 0},  {'<', 4, 3, 0, 48},
      {'>', 1, -8, 0, -4},  {'&', 6, 12, 0, 4},     {'|', 3, 12, 0, 15},  {'^', 2, 12345, 0, 45},
      {'?', 2, 9, 0, 9},
      {'/', 0, 7, DT_ARITHMETIC_FAULT, 0}, {'%', 0, 7, DT_ARITHMETIC_FAULT, 0},
      {'/', -1, INT32_MIN, DT_ARITHMETIC_FAULT, 0}, {'+', 1, INT32_MAX, DT_ARITHMETIC_FAULT, 0},
      {'*', 65536, 65536, DT_ARITHMETIC_FAULT, 0}, {'<', 32, 1, DT_ARITHMETIC_FAULT, 0},
  };
  for (const IntCase& c : ints) {
    DTOperator op{c.op, c.v};
    // No case yields -999, so finding it afterwards proves that a fault leaves the result
    // untouched.
    int32_t r = -999;
    EXPECT_EQ(int_operator(c.x, &op, &r), c.rc) << c.op << c.v;
    EXPECT_EQ(r, c.rc == 0 ? c.result : -999) << c.op << c.v;
  }
  uint8_t b = 0;
  // For bytes '^' is exclusive or, 6 ^ 1 = 7, not the digit selection it is for integers.
  DTOperator x1{'^', 1};
  EXPECT_EQ(byte_operator(6, &x1, &b), 0);
  EXPECT_EQ(b, 7);
  // Byte addition wraps without a fault: 10 + 250 = 260, which leaves 4.
  DTOperator add{'+', 250};
  EXPECT_EQ(byte_operator(10, &add, &b), 0);
  EXPECT_EQ(b, 4);
  DTOperator div0{'/', 0};
  EXPECT_EQ(byte_operator(10, &div0, &b), DT_ARITHMETIC_FAULT);
}

// ---- multi-precision integers against GMP ----

std::string text_of(const MpiValue& m) {
  // A 2048-bit magnitude has at most 617 decimal digits, so 700 leaves room for the sign and the
  // terminator.
  char b[700];
  EXPECT_GT(mpi_nts(&m, b, sizeof(b)), 0);
  return b;
}

// Values cross between the two libraries as decimal text, which keeps these tests independent of
// how MpiValue stores its digits. GMP allocates the string with malloc by default, so free
// releases it.
MpiValue from_mpz(const mpz_t z) {
  char* s = mpz_get_str(nullptr, 10, z);
  MpiValue m;
  EXPECT_EQ(nts_mpi(s, &m), 0);
  free(s);
  return m;
}

std::string str(const mpz_t z) {
  char* s = mpz_get_str(nullptr, 10, z);
  std::string r = s;
  free(s);
  return r;
}

// The generator is seeded again for each test, so a test sees the same numbers whichever tests ran
// before it.
class MpiTest : public DtTest {
 protected:
  void SetUp() override {
    DtTest::SetUp();
    gmp_randinit_default(rng_);
    gmp_randseed_ui(rng_, 2048);
    mpz_inits(a_, b_, r_, nullptr);
  }
  void TearDown() override {
    mpz_clears(a_, b_, r_, nullptr);
    gmp_randclear(rng_);
    DtTest::TearDown();
  }
  // A random signed value of up to `bits` bits.
  void random(mpz_t z, unsigned bits) {
    // Choosing the length first, from 1 to `bits`, brings up short numbers too; drawing all the
    // bits at once would nearly always give values close to full length.
    mpz_urandomb(z, rng_, 1 + gmp_urandomm_ui(rng_, bits));
    if (gmp_urandomb_ui(rng_, 1)) mpz_neg(z, z);
  }
  gmp_randstate_t rng_;
  mpz_t a_, b_, r_;
};

TEST_F(MpiTest, SeededArithmeticAgreesWithGmp) {
  for (int i = 0; i < 300; ++i) {
    // Two 2046-bit operands add up to less than 2^2047, so add and subtract must succeed here.
    random(a_, 2046);
    random(b_, 2046);
    MpiValue a = from_mpz(a_), b = from_mpz(b_), r;
    EXPECT_EQ(text_of(a), str(a_));

    // The operations write their result over the left operand, so each one starts from a fresh
    // copy and `a` stays usable.
    r = a;
    ASSERT_EQ(mpi_add(&r, &b), 0);
    mpz_add(r_, a_, b_);
    EXPECT_EQ(text_of(r), str(r_)) << "add " << i;

    r = a;
    ASSERT_EQ(mpi_subtract(&r, &b), 0);
    mpz_sub(r_, a_, b_);
    EXPECT_EQ(text_of(r), str(r_)) << "subtract " << i;

    // GMP promises only the sign of its result, so it is reduced to -1, 0 or 1, the exact values
    // mpi_compare must return.
    EXPECT_EQ(mpi_compare(&a, &b), (mpz_cmp(a_, b_) > 0) - (mpz_cmp(a_, b_) < 0));

    if (mpz_sgn(b_) != 0) {
      r = a;
      ASSERT_EQ(mpi_divide(&r, &b), 0);
      mpz_tdiv_q(r_, a_, b_);
      EXPECT_EQ(text_of(r), str(r_)) << "divide " << i;
    }

    // New sizes keep the product in range: `b_` has up to 1000 bits and `a_`, after losing 1020,
    // up to 1026, together at most 2026.
    random(b_, 1000);
    mpz_tdiv_q_2exp(a_, a_, 1020);
    a = from_mpz(a_);
    b = from_mpz(b_);
    r = a;
    ASSERT_EQ(mpi_multiply(&r, &b), 0);
    mpz_mul(r_, a_, b_);
    EXPECT_EQ(text_of(r), str(r_)) << "multiply " << i;

    long n = static_cast<long>(gmp_urandomm_ui(rng_, 65535)) + 1;
    r = a;
    int32_t rest = 0;
    // The divisor is passed negated, so the quotient's sign is the opposite of `a_`; GMP divides
    // by the positive `n` and negates afterwards.
    ASSERT_EQ(mpi_divide_int(&r, static_cast<int32_t>(-n), &rest), 0);
    mpz_tdiv_q_ui(r_, a_, static_cast<unsigned long>(n));
    mpz_neg(r_, r_);
    EXPECT_EQ(text_of(r), str(r_)) << "divide_int " << i;
    // The remainder follows the dividend's sign, not the divisor's: -7 by -2 gives 3, rest -1.
    // mpz_tdiv_ui returns only the magnitude, so the sign is put back.
    EXPECT_EQ(rest, static_cast<int32_t>(mpz_sgn(a_) * static_cast<long>(mpz_tdiv_ui(a_, static_cast<unsigned long>(n)))));

    // With `a` at no more than 1026 bits, a shift of up to 899 stays below 2048.
    unsigned shift = static_cast<unsigned>(gmp_urandomm_ui(rng_, 900));
    r = a;
    ASSERT_EQ(mpi_shiftleft(&r, static_cast<int32_t>(shift)), 0);
    mpz_mul_2exp(r_, a_, shift);
    EXPECT_EQ(text_of(r), str(r_)) << "shiftleft " << i;
    // Shifting back seven places too far drops real bits and shows the rounding: it goes toward
    // zero, so -200 shifted right by 7 is -1, not -2.
    mpi_shiftright(&r, static_cast<int32_t>(shift + 7));
    mpz_tdiv_q_2exp(r_, r_, shift + 7);
    EXPECT_EQ(text_of(r), str(r_)) << "shiftright " << i;
  }
}

TEST_F(MpiTest, FieldsOf256BytesRoundTripAsTwosComplement) {
  const uint32_t wide = DT_FORMAT(256, 1, 1);
  for (int i = 0; i < 50; ++i) {
    // One bit fewer than the field has, because the top bit of a signed field carries the sign.
    random(a_, 2047);
    MpiValue a = from_mpz(a_), back;
    Bytes field(256);
    mpi_to_format(&a, wide, field.data());
    // GMP's view of the same bytes: the unsigned value minus 2^2048 when the top bit is set.
    mpz_import(r_, 256, 1, 1, 1, 0, field.data());
    if (field[0] & 0x80) {
      mpz_t m;
      mpz_init(m);
      mpz_ui_pow_ui(m, 2, 2048);
      mpz_sub(r_, r_, m);
      mpz_clear(m);
    }
    EXPECT_EQ(str(r_), str(a_));
    ASSERT_EQ(format_to_mpi(wide, field.data(), &back), 0);
    EXPECT_EQ(text_of(back), str(a_));
  }
}

TEST_F(MpiTest, ResultsThatDoNotFitAndZeroDivisorsAreRefused) {
  MpiValue top, two, one, zero, v;
  ASSERT_EQ(nts_mpi("1", &one), 0);
  int_mpi(2, &two);
  int_mpi(0, &zero);
  top = one;
  ASSERT_EQ(mpi_shiftleft(&top, 2047), 0);  // 2^2047 fits
  v = top;
  EXPECT_EQ(mpi_multiply(&v, &two), DT_MPI_FAULT);
  EXPECT_EQ(text_of(v), text_of(top));  // unchanged
  v = top;
  EXPECT_EQ(mpi_shiftleft(&v, 1), DT_MPI_FAULT);
  EXPECT_EQ(mpi_multiply_short(&v, 2), DT_MPI_FAULT);
  // 2^2047 plus 2^2047 - 1 sets all 2048 bits, the largest magnitude that fits, so adding one more
  // must fail.
  MpiValue all = top, t = top;
  ASSERT_EQ(mpi_subtract(&t, &one), 0);
  ASSERT_EQ(mpi_add(&all, &t), 0);  // 2^2048 - 1
  v = all;
  EXPECT_EQ(mpi_add(&v, &one), DT_MPI_FAULT);
  EXPECT_EQ(mpi_divide(&v, &zero), DT_MPI_FAULT);
  EXPECT_EQ(mpi_divide_int(&v, 0, nullptr), DT_MPI_FAULT);
  EXPECT_EQ(nts_mpi(std::string(700, '9').c_str(), &v), DT_MPI_FAULT);
  Bytes wide(300, 0);
  // A 1 in the first of 300 bytes is 2^2392. The field's length alone is no reason to refuse: the
  // last 300-byte case below is accepted.
  wide[0] = 1;
  EXPECT_EQ(format_to_mpi(DT_FORMAT(300, 1, 0), wide.data(), &v), DT_MPI_FAULT);
  Bytes minus_2048(300, 0);  // -2^2048 in 300 bytes: one bit more than fits
  std::fill(minus_2048.begin(), minus_2048.begin() + 44, 0xff);
  EXPECT_EQ(format_to_mpi(DT_FORMAT(300, 1, 1), minus_2048.data(), &v), DT_MPI_FAULT);
  minus_2048[299] = 1;  // -(2^2048 - 1) fits
  ASSERT_EQ(format_to_mpi(DT_FORMAT(300, 1, 1), minus_2048.data(), &v), 0);
  // The sign is held apart from the magnitude, so a negative number can use all 2048 bits as well.
  EXPECT_EQ(mpi_bits(&v), 2048);
  EXPECT_EQ(v.sign, -1);
  char small[4];
  EXPECT_EQ(mpi_nts(&all, small, sizeof(small)), -1);
}

TEST_F(MpiTest, DivisionSignsAndTextForms) {
  MpiValue a, b;
  ASSERT_EQ(nts_mpi("+123456789", &a), 0);
  EXPECT_EQ(mpi_int(&a), 123456789);
  int_mpi(-10, &a);
  int_mpi(3, &b);
  ASSERT_EQ(mpi_divide(&a, &b), 0);
  EXPECT_EQ(mpi_int(&a), -3);
  // A negative divisor divides too: the quotient is positive when the signs agree.
  int_mpi(-10, &a);
  int_mpi(-3, &b);
  ASSERT_EQ(mpi_divide(&a, &b), 0);
  EXPECT_EQ(mpi_int(&a), 3);
  // The divisor is still -3, so the quotient truncates to zero and must carry sign 0, not the sign
  // of either operand.
  int_mpi(-2, &a);
  ASSERT_EQ(mpi_divide(&a, &b), 0);
  EXPECT_EQ(a.sign, 0);  // a zero made by division
  int_mpi(-5, &a);
  int_mpi(5, &b);
  ASSERT_EQ(mpi_add(&a, &b), 0);
  EXPECT_TRUE(mpi_iszero(&a));
  EXPECT_EQ(text_of(a), "0");
  char buf[8];
  int_mpi(-45, &a);
  mpi_to_nts(&a, buf, sizeof(buf), 1);
  EXPECT_STREQ(buf, "45");
  // '^' keeps the number's sign, so -12345 becomes -45. The divisor 100000 does not fit in 16
  // bits, and ':' subtracts the value from the operand: 10 - 12345.
  DTOperator last2{'^', 2}, div{'/', 100000}, rev{':', 10};
  int_mpi(-12345, &a);
  ASSERT_EQ(mpi_operator(ctx_, &a, &last2), 0);
  EXPECT_EQ(mpi_int(&a), -45);
  int_mpi(1234567890, &a);
  ASSERT_EQ(mpi_operator(ctx_, &a, &div), 0);
  EXPECT_EQ(mpi_int(&a), 12345);
  ASSERT_EQ(mpi_operator(ctx_, &a, &rev), 0);
  EXPECT_EQ(mpi_int(&a), 10 - 12345);
  DTOperator div0{'/', 0};
  EXPECT_EQ(mpi_operator(ctx_, &a, &div0), DT_MPI_FAULT);
}

TEST(NumericInteger, SixteenBytesBothWays) {
  SQL_NUMERIC_STRUCT n{};
  // In an ODBC numeric, sign 0 means negative and `val` holds the magnitude with the low byte
  // first, so this is -12345.
  n.sign = 0;
  n.val[0] = 0x39;
  n.val[1] = 0x30;  // 12345
  unsigned char f[4];
  numeric_to_integer(&n, INV4, f);
  EXPECT_EQ(Bytes(f, f + 4), (Bytes{0x7f, 0xff, 0xcf, 0xc7}));
  SQL_NUMERIC_STRUCT back{};
  integer_to_numeric(INV4, f, nullptr, &back);
  EXPECT_EQ(back.sign, 0);
  EXPECT_EQ(back.val[0], 0x39);
  EXPECT_EQ(back.val[1], 0x30);
  EXPECT_EQ(back.val[2], 0);
  EXPECT_EQ(back.val[15], 0);
  // The negative number becomes 0 in an unsigned field, as in convert_integer, and overwrites the
  // bytes from the first conversion.
  numeric_to_integer(&n, BE4U, f);
  EXPECT_EQ(Bytes(f, f + 4), (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tw::dt::testing
