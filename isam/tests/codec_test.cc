// Field codecs, both through the engine's helpers and the build's public
// field calls, and the memory wrappers.
#include <cmath>
#include <cstring>

#include "isam/codec.h"
#include "isam/memory.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Checks that integers, text, floats and memory blocks come out byte for byte as expected. The
// integer tests compare against literal big-endian byte lists, so a matching pair of store and
// load errors cannot cancel out, while the float tests mostly store a value and load it back. The
// fixture holds no state, so each test sets up its own buffers and none depends on another having
// run.
template <class B>
class CodecTest : public ::testing::Test {};
TYPED_TEST_SUITE(CodecTest, Builds, BuildName);

struct IntCase {
  Bytes bytes;
  int n;
  // Short fields are not sign-extended: FF FE loads as 65534, not -2. Fields longer than four
  // bytes keep only their last four, so the leading 01 of the 5-byte case drops out.
  int32_t loaded;  // ldMint of bytes
};

TYPED_TEST(CodecTest, BigEndianLoadsTakeTheLow32Bits) {
  const IntCase cases[] = {
      {{0xFF, 0xFE}, 2, 65534},
      {{0x12, 0x34, 0x56, 0x78}, 4, 0x12345678},
      {{0x80, 0x00, 0x00, 0x00}, 4, INT32_MIN},
      {{0x01, 0x12, 0x34, 0x56, 0x78}, 5, 0x12345678},
      {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 8, 2},
      {{0xAB}, 1, 0xAB},
  };
  for (const IntCase& c : cases) EXPECT_EQ(ldMint(c.bytes.data(), c.n), c.loaded) << c.n;
}

TYPED_TEST(CodecTest, StoresWriteTheLowBytesSignExtended) {
  struct StoreCase {
    int n;
    int32_t value;
    Bytes bytes;
  };
  // A value wider than its field loses its high bytes: 65537 is 0x00010001, so two bytes keep 00
  // 01. A wider field is filled with the sign, so -1 in eight bytes is all FF.
  const StoreCase cases[] = {
      {2, 65537, {0x00, 0x01}},
      {2, -2, {0xFF, 0xFE}},
      {3, 0x123456, {0x12, 0x34, 0x56}},
      {4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {8, -1, Bytes(8, 0xFF)},
      {8, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const StoreCase& c : cases) {
    // The 0x55 fill makes a byte that stMint leaves unwritten show up in the comparison.
    Bytes out(c.n, 0x55);
    stMint(out.data(), c.n, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
}

TYPED_TEST(CodecTest, PublicIntegerCallsMatchTheCodecs) {
  char field[4] = {};
  TW_ISAM_C(stint)(65537, field);
  EXPECT_EQ(Bytes(field, field + 2), (Bytes{0x00, 0x01}));
  // The same two bytes that ldMint loads as 65534 are signed here and give -2.
  const char minus_two[2] = {'\xFF', '\xFE'};
  EXPECT_EQ(TW_ISAM_C(ldint)(minus_two), -2);
  EXPECT_EQ(ld_int(reinterpret_cast<const uint8_t*>(minus_two)), -2);
  EXPECT_EQ(ldInt(reinterpret_cast<const uint8_t*>(minus_two)), -2);

  TW_ISAM_C(stlong)(-300, field);
  // -300 is 0xFFFFFED4 in two's complement, stored high byte first.
  EXPECT_EQ(Bytes(field, field + 4), (Bytes{0xFF, 0xFF, 0xFE, 0xD4}));
  EXPECT_EQ(TW_ISAM_C(ldlong)(field), -300);
  TW_ISAM_C(stlong)(0x7FFFFFFF, field);
  EXPECT_EQ(TW_ISAM_C(ldlong)(field), 0x7FFFFFFF);
}

#if TW_ISAM_PX7
TYPED_TEST(CodecTest, Int64HelpersCarryA32BitValue) {
  char field[8];
  px7_st_int64(-1, field);
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0xFF));
  px7_st_int64(5, field);
  EXPECT_EQ(Bytes(field, field + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
  // The upper four bytes hold 1 and are ignored, so the result is 2 rather than 2^32 + 2.
  const char stored[8] = {0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(px7_ld_int64(stored), 2);
}
#endif

TYPED_TEST(CodecTest, TextFieldsAreBlankPadded) {
  char field[6];
  // The x fill shows that stchar writes exactly three bytes, with no terminator after them.
  std::memset(field, 'x', sizeof field);
  TW_ISAM_C(stchar)("abcdef", field, 3);
  EXPECT_EQ(std::string(field, 6), "abcxxx");
  TW_ISAM_C(stchar)("a", field, 3);
  EXPECT_EQ(std::string(field, 3), "a  ");

  // Four characters plus the terminator that ldchar adds.
  char text[5];
  TW_ISAM_C(ldchar)("ab  ", 4, text);
  EXPECT_STREQ(text, "ab");
  TW_ISAM_C(ldchar)("    ", 4, text);
  EXPECT_STREQ(text, "");
  // Only trailing blanks are stripped; leading and inner ones stay.
  TW_ISAM_C(ldchar)(" a b", 4, text);
  EXPECT_STREQ(text, " a b");
}

TYPED_TEST(CodecTest, FloatsKeepNativeFormatAndZeroStandsForNull) {
  char field[8];
  TW_ISAM_C(stfloat)(1.5, field);
  float f;
  std::memcpy(&f, field, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(TW_ISAM_C(ldfloat)(field), 1.5);
  TW_ISAM_C(stdbl)(-2.25, field);
  EXPECT_EQ(TW_ISAM_C(lddbl)(field), -2.25);

  short null_flag = 0;
  // A nonzero flag discards the value: 7.0 is stored as null and loads as 0.0 with the flag set.
  TW_ISAM_C(stfltnull)(7.0, field, 1);
  EXPECT_EQ(TW_ISAM_C(ldfltnull)(field, &null_flag), 0.0);
  EXPECT_EQ(null_flag, 1);
  // A real 0.0 stored as not null still loads as null, since zero is the null mark.
  TW_ISAM_C(stfltnull)(0.0, field, 0);
  TW_ISAM_C(ldfltnull)(field, &null_flag);
  EXPECT_EQ(null_flag, 1);
  TW_ISAM_C(stfltnull)(3.0, field, 0);
  EXPECT_EQ(TW_ISAM_C(ldfltnull)(field, &null_flag), 3.0);
  EXPECT_EQ(null_flag, 0);

  TW_ISAM_C(stdblnull)(9.5, field, 2);
  EXPECT_EQ(TW_ISAM_C(lddblnull)(field, &null_flag), 0.0);
  EXPECT_EQ(null_flag, 1);
  TW_ISAM_C(stdblnull)(9.5, field, 0);
  EXPECT_EQ(TW_ISAM_C(lddblnull)(field, &null_flag), 9.5);
  EXPECT_EQ(null_flag, 0);
}

TYPED_TEST(CodecTest, MemoryComesZeroFilled) {
  auto* block = static_cast<uint8_t*>(is_malloc(8));
  EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0));
  // Nonzero contents let the checks after is_realloc tell the kept bytes from the newly zeroed
  // ones.
  std::memset(block, 0xAA, 8);
  block = static_cast<uint8_t*>(is_realloc(block, 8, 16));
  EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0xAA));
  EXPECT_EQ(Bytes(block + 8, block + 16), Bytes(8, 0));
  is_memset(block, 0x11, 4);
  EXPECT_EQ(block[3], 0x11);
  EXPECT_EQ(block[4], 0xAA);
  EXPECT_EQ(is_free(block), nullptr);

  auto* fresh = static_cast<uint8_t*>(is_realloc(nullptr, 0, 4));
  EXPECT_EQ(Bytes(fresh, fresh + 4), Bytes(4, 0));
  // Resizing to zero returns null, and fresh is not used afterwards.
  EXPECT_EQ(is_realloc(fresh, 4, 0), nullptr);
  EXPECT_EQ(is_free(nullptr), nullptr);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
