// Numeric structures, float layouts and packed forms: (format, value, bytes)
// cases both ways, the order of stored doubles and the refusals.
#include <algorithm>
#include <cmath>
#include <random>

#include "datatypes/dt_numeric.h"
#include "datatypes/tests/dt_test_support.h"

namespace tw::dt::testing {
namespace {

using Bytes = std::vector<unsigned char>;

// Gives the stored integer with its sign but without its scale, so 123.45 held at scale 2 comes
// back as "12345". The reported length must leave out the closing NUL.
std::string numeric_text(const SQL_NUMERIC_STRUCT& n) {
  char b[64];
  int32_t len = 0;
  numeric_to_nts(&n, b, sizeof(b), &len);
  EXPECT_EQ(len, static_cast<int32_t>(strlen(b)));
  return b;
}

// Digits that do not fit are dropped at both ends and the call still returns 0. At scale 2,
// "123.456" keeps 12345; at precision 4, "98765" loses its leading 9, not its last digit. Reading
// stops at a blank, so "12 34" gives 12, and a short fraction is filled up: "7.5" at scale 3
// becomes 7500.
TEST(NumericText, CutNotRounded) {
  struct Case { const char* text; int32_t precision, scale; const char* unscaled; int sign; };
  const Case cases[] = {
      {"123.456", 5, 2, "12345", 1}, {"98765", 4, 0, "8765", 1},   {"-1234", 10, 0, "-1234", 0},
      {"+7.5", 5, 3, "7500", 1},     {"-0.019", 5, 2, "-1", 0},    {"12 34", 6, 0, "12", 1},
      {"340282366920938463463374607431768211455", 39, 0, "340282366920938463463374607431768211455", 1},
  };
  for (const Case& c : cases) {
    SQL_NUMERIC_STRUCT n;
    ASSERT_EQ(nts_to_numeric(c.text, &n, c.precision, c.scale), 0) << c.text;
    EXPECT_EQ(numeric_text(n), c.unscaled) << c.text;
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(n.scale, c.scale);
  }
  SQL_NUMERIC_STRUCT n;
  // One more than the largest value in the table above needs a 129th bit. Unlike digits beyond the
  // precision this is an error, and numeric_zero must hold for the structure afterwards.
  EXPECT_EQ(nts_to_numeric("340282366920938463463374607431768211456", &n, 39, 0), 3);  // 2^128
  EXPECT_TRUE(numeric_zero(&n));
  EXPECT_EQ(numeric_dividec(&n, 0), -1);
  memset(n.val, 0xff, sizeof(n.val));
  // With all bits set, adding 1 must be refused. The low byte still being 0xff shows that the
  // value did not wrap to zero, so the doubling below also starts from a full value.
  EXPECT_EQ(numeric_addc(&n, 1), 3);
  EXPECT_EQ(n.val[0], 0xff);
  EXPECT_EQ(numeric_multiplyc(&n, 2), 3);
}

// Takes the double's own memory as the little-endian layout, so it relies on a little-endian host.
// The bytes are unsigned, so < on two results compares them as memcmp would.
Bytes stored_bytes(double v) {
  Bytes out(8, 0);
  float_to_float(&littleendian_double, &stored_double, reinterpret_cast<const unsigned char*>(&v), out.data());
  return out;
}

TEST(FloatLayouts, StoredDoublesRoundTripAndSortAsNumbers) {
  std::vector<double> values = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 0.5, 1.0, 2.5, 3.25e10, 1e300};
  Bytes prev;
  for (double v : values) {
    Bytes s = stored_bytes(v);
    if (!prev.empty()) {
      EXPECT_LT(prev, s) << v;
    }
    prev = s;
    double back = 0;
    Bytes out(8, 0);
    float_to_float(&stored_double, &littleendian_double, s.data(), out.data());
    memcpy(&back, out.data(), 8);
    EXPECT_EQ(back, v);
  }
  // Seeded normal doubles of every magnitude keep their order too.
  std::mt19937_64 rng(1023);
  std::vector<double> random;
  while (random.size() < 2000) {
    uint64_t bits = rng();
    double v;
    memcpy(&v, &bits, 8);
    // Leaves out zeros, subnormals, infinities and NaNs. A NaN would also break the sort below,
    // which needs a strict weak order.
    if (std::isnormal(v)) random.push_back(v);
  }
  std::sort(random.begin(), random.end());
  for (size_t i = 1; i < random.size(); ++i) {
    // Not strict, because two equal draws would rightly give equal bytes.
    EXPECT_LE(stored_bytes(random[i - 1]), stored_bytes(random[i])) << random[i - 1] << " " << random[i];
  }
  // Negatives: sign bit cleared, exponent 2^11 - e, mantissa bits inverted.
  EXPECT_EQ(stored_bytes(-2.5), (Bytes{0x40, 0x0b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // A positive number only has its sign bit set, 3f e0 becoming bf e0, which puts it above the
  // negatives.
  EXPECT_EQ(stored_bytes(0.5), (Bytes{0xbf, 0xe0, 0, 0, 0, 0, 0, 0}));
}

TEST(FloatLayouts, BetweenByteOrdersAndWidths) {
  double d = -1234.5625;
  Bytes be(8, 0);
  float_to_float(&littleendian_double, &bigendian_double, reinterpret_cast<const unsigned char*>(&d), be.data());
  Bytes expected(8);
  for (int i = 0; i < 8; ++i) expected[static_cast<size_t>(i)] = reinterpret_cast<const unsigned char*>(&d)[7 - i];
  EXPECT_EQ(be, expected);
  // Double to float drops the low mantissa bits without rounding.
  double third = 1.0 / 3.0;
  float f = 0;
  Bytes fb(4, 0);
  float_to_float(&littleendian_double, &littleendian_float, reinterpret_cast<const unsigned char*>(&third), fb.data());
  memcpy(&f, fb.data(), 4);
  // The float nearest to 1/3 lies above it, so a conversion that rounded would fail here. Floats
  // in this range are 2^-25 apart, about 3e-8, so a cut stays within the 1e-7 allowed below.
  EXPECT_LE(static_cast<double>(f), third);
  EXPECT_GT(static_cast<double>(f), third - 1e-7);
  float g = -2.5f;
  Bytes gb(8, 0);
  float_to_float(&littleendian_float, &littleendian_double, reinterpret_cast<const unsigned char*>(&g), gb.data());
  double gd = 0;
  memcpy(&gd, gb.data(), 8);
  EXPECT_EQ(gd, -2.5);
  char text[16];
  dbl_to_nts(-2.5, text, sizeof(text), 0, 3);
  EXPECT_STREQ(text, "-2.500");
  // Room for 5 holds four digits and the NUL: the text is cut and still terminated.
  dbl_to_nts(123456.0, text, 5, 0, 0);
  EXPECT_STREQ(text, "1234");
}

class PackedTest : public DtTest {
 protected:
  // Sets the length before loading, because the definitions used here say DATA_LENGTH=-1 instead
  // of giving one. The reference returned points into column_'s descriptor, so it belongs to the
  // latest load only.
  const DTPackedFormat& load(const char* text, int32_t length) {
    column_.buffer_length = length;
    EXPECT_EQ(__dtload(ctx_, 0, text, &column_, nullptr), 0) << text;
    return column_.descriptor->storage.packed;
  }
};

// One digit per half byte, with the sign code after the last digit: 13 is the d in 5d. An odd
// count of half bytes gets a leading zero, so 42 plus its sign is 04 2c, then zero bytes fill the
// field. DECIMAL_DIGITS=2 stores 1.5 as 150, and SIGN_ONLY gives the sign a byte of its own.
TEST_F(PackedTest, PackedDigitsBothWays) {
  struct Case {
    const char* text;
    int32_t length;
    const char* value;
    Bytes bytes;
    const char* read_back;
  };
  // The parenthesis stays open so that each variant can add attributes. The strings built from it
  // must outlive the cases, which keep only their c_str() pointers.
  const char* sd = "BASE(DATA_LENGTH=-1) PACKED(SIGNED POSITIVE_SIGNS(12) NEGATIVE_SIGNS(13)";
  const std::string plain = std::string(sd) + ")";
  const std::string two = std::string(sd) + " DECIMAL_DIGITS=2)";
  const std::string right = std::string(sd) + " RIGHT_JUSTIFIED)";
  const std::string sign_only = std::string(sd) + " SIGN_ONLY)";
  const Case cases[] = {
      {plain.c_str(), 3, "-12345", {0x12, 0x34, 0x5d}, "-12345"},
      {plain.c_str(), 3, "12345", {0x12, 0x34, 0x5c}, "12345"},
      {plain.c_str(), 3, "42", {0x04, 0x2c, 0x00}, "42"},
      {two.c_str(), 2, "-.05", {0x00, 0x5d}, "-.05"},
      {two.c_str(), 3, "1.5", {0x15, 0x0c, 0x00}, "1.50"},
      {right.c_str(), 3, "42", {0x00, 0x04, 0x2c}, "42"},
      {sign_only.c_str(), 3, "-1234", {0x12, 0x34, 0x0d}, "-1234"},
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED)", 2, "1234", {0x12, 0x34}, "1234"},
      // Left-justified digits read back with the zeros behind them.
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED)", 2, "7", {0x07, 0x00}, "700"},
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED RIGHT_JUSTIFIED)", 2, "7", {0x00, 0x07}, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.value);
    column_ = RDIColumn{};
    column_.info = &info_;
    const DTPackedFormat& p = load(c.text, c.length);
    // The 0xee filler shows up in the comparison if a byte of the field is left unwritten.
    Bytes field(static_cast<size_t>(c.length), 0xee);
    ASSERT_EQ(nts_to_packednumeric(&column_, &p, c.value, field.data(), c.length), 0);
    EXPECT_EQ(field, c.bytes);
    char text[35];
    // Reads the expected bytes, not the field just written, so an error shared by both directions
    // cannot hide.
    packednumeric_to_nts(ctx_, &p, c.length, c.bytes.data(), text);
    EXPECT_STREQ(text, c.read_back);
  }
}

// The sizes follow from the layout. Two bytes are four half bytes, less one for the sign: 3
// digits. With SIGN_ONLY a whole byte goes to the sign, and with DECIMAL the first byte holds the
// exponent, so both leave 2. SIGNED without a negative sign code refuses negatives just as
// UNSIGNED does.
TEST_F(PackedTest, PackedDigitsRefusals) {
  struct Case { const char* text; int32_t length; const char* value; int32_t code; const char* message; };
  const Case cases[] = {
      {"BASE(DATA_LENGTH=-1) PACKED(UNSIGNED)", 2, "-1", 2010, "Column amount cannot accept negative values (not signed)."},
      {"BASE(DATA_LENGTH=-1) PACKED(SIGNED POSITIVE_SIGNS(12))", 2, "-1", 2010,
       "Column amount cannot accept negative values (not signed)."},
      {"BASE(DATA_LENGTH=-1) PACKED(SIGNED POSITIVE_SIGNS(12) NEGATIVE_SIGNS(13))", 2, "1234", 2009,
       "Value 1234 is greater than column amount maximum size of 3."},
      {"BASE(DATA_LENGTH=-1) PACKED(SIGNED SIGN_ONLY NEGATIVE_SIGNS(13))", 2, "-123", 2009,
       "Value -123 is greater than column amount maximum size of 2."},
      {"BASE(DATA_LENGTH=-1) PACKED(DECIMAL ONESCOMP)", 2, "123", 2009,
       "Value 123 is greater than column amount maximum size of 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    posted().clear();
    column_ = RDIColumn{};
    column_.info = &info_;
    const DTPackedFormat& p = load(c.text, c.length);
    Bytes field(static_cast<size_t>(c.length), 0xee);
    EXPECT_EQ(nts_to_packednumeric(&column_, &p, c.value, field.data(), c.length), 3);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].native, c.code);
    EXPECT_EQ(posted()[0].message, c.message);
  }
}

// The first byte is 193 plus the power of 100, then come base-100 digits: 123.45 is 194, 1, 23, 45
// and 0.05 is 192, 5. Negatives under ONESCOMP take each byte from 255, so 194 becomes 61 and 23
// becomes 232. COMP100 also turns the exponent into 61 but complements the digits in base 100.
// Digits past the field are cut, as in 7.123.
TEST_F(PackedTest, PackedDecimalBothWays) {
  struct Case {
    const char* flags;
    int32_t length;
    const char* value;
    Bytes bytes;
    const char* read_back;
  };
  const Case cases[] = {
      {"ONESCOMP", 4, "123.45", {194, 1, 23, 45}, "123.45"},
      {"ONESCOMP", 4, "0.05", {192, 5, 0, 0}, ".05"},
      {"ONESCOMP", 4, "0.0005", {191, 5, 0, 0}, ".0005"},
      {"ONESCOMP", 4, "1200", {194, 12, 0, 0}, "1200"},
      {"ONESCOMP", 4, "-123.45", {61, 254, 232, 210}, "-123.45"},
      {"COMP100", 4, "-123.45", {61, 98, 76, 55}, "-123.45"},
      {"COMP100", 4, "-100", {61, 99, 0, 0}, "-100"},
      {"ONESCOMP", 4, "0", {128, 0, 0, 0}, "0"},
      {"ONESCOMP", 3, "7.123", {193, 7, 12}, "7.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.value);
    column_ = RDIColumn{};
    column_.info = &info_;
    std::string def = std::string("BASE(DATA_LENGTH=-1) PACKED(DECIMAL ") + c.flags + ")";
    const DTPackedFormat& p = load(def.c_str(), c.length);
    Bytes field(static_cast<size_t>(c.length), 0xee);
    ASSERT_EQ(nts_to_packednumeric(&column_, &p, c.value, field.data(), c.length), 0);
    EXPECT_EQ(field, c.bytes);
    char text[64];
    packeddecimal_to_nts(&p, c.bytes.data(), text, c.length);
    EXPECT_STREQ(text, c.read_back);
  }
  Bytes zero = {0, 1, 2, 3};
  char text[16];
  // A first byte of 0 reads as zero whatever digits follow it.
  packeddecimal_to_nts(&column_.descriptor->storage.packed, zero.data(), text, 4);
  EXPECT_STREQ(text, "0");
}

// The last non-zero digit is taken from 100, those before it from 99, and trailing zeros stay: 1,
// 23, 45 becomes 98, 76, 55. Applying it twice restores the input, so one routine serves both
// directions.
TEST(Cmp100, BaseHundredComplement) {
  Bytes b = {1, 23, 45, 0};
  cmp100(b.data(), 4);
  EXPECT_EQ(b, (Bytes{98, 76, 55, 0}));
  cmp100(b.data(), 4);
  EXPECT_EQ(b, (Bytes{1, 23, 45, 0}));
}

}  // namespace
}  // namespace tw::dt::testing
