// The storage driver's string and integer helpers that the data types use.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storagedriver/string_helpers.h"

namespace {

TEST(IntegerHelpers, BigEndianOfAnyWidth) {
  struct Case { int32_t width, value; std::vector<unsigned char> bytes; int32_t loaded; };
  // A load narrower than four bytes does not extend the sign, so -2 in two bytes returns 65534.
  // Six bytes are filled with the sign on store and give -2 again, and 300 (0x12C) in one byte
  // keeps only 0x2C.
  const Case cases[] = {
      {2, -2, {0xff, 0xfe}, 65534},
      {6, -2, {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, -2},
      {4, 258, {0, 0, 1, 2}, 258},
      {1, 300, {0x2c}, 0x2c},
      {0, 5, {}, 0},
  };
  for (const Case& c : cases) {
    // One byte more than the width, to show that the store stops in time; it also keeps b.data()
    // usable for width 0.
    std::vector<unsigned char> b(c.bytes.size() + 1, 0xaa);
    integer_store(b.data(), c.width, c.value);
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + c.width), c.bytes) << c.value;
    EXPECT_EQ(b[c.width], 0xaa);
    EXPECT_EQ(integer_load(b.data(), c.width), c.loaded) << c.value;
  }
}

TEST(StringHelpers, CaseAndTrimming) {
  char t[16];
  strcpy(t, "abc1");
  // Length -3 means up to the terminator, whereas -1 below changes nothing.
  ucase(t, -3);
  EXPECT_STREQ(t, "ABC1");
  strcpy(t, "abcd");
  ucase(t, 2);
  EXPECT_STREQ(t, "ABcd");
  ucase(t, -1);
  EXPECT_STREQ(t, "ABcd");
  strcpy(t, "AB\xc3Z");
  // The count exceeds the text, so the conversion must stop at the terminator; the non-ASCII byte
  // stays as it is.
  lcase(t, 10);
  EXPECT_STREQ(t, "ab\xc3z");
  EXPECT_EQ(only_lowercase("Abc", 1), 0);
  EXPECT_EQ(only_lowercase("aBC", 1), 1);
  EXPECT_EQ(only_uppercase("ABc", 2), 1);
  EXPECT_EQ(only_uppercase("ABc", 3), 0);
  EXPECT_EQ(only_uppercase("", 0), 1);
  strcpy(t, "   ");
  EXPECT_STREQ(rtrim(t), "");
  strcpy(t, "x \t\r\n");
  EXPECT_STREQ(rtrim(t), "x");
  strcpy(t, " \t\nx y ");
  EXPECT_STREQ(ltrim(t), "x y ");
  strcpy(t, " \r ");
  EXPECT_STREQ(ltrim(t), "");
}

}  // namespace
