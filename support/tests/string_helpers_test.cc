/*
 * Pins the contracts of the string helpers at their edges: cut texts, missing buffers, null
 * arguments and lengths too big for 16 bits. The copy and append helpers return 1 when the text
 * does not fit and 0 when it does, while the length they report is that of the whole text. For
 * appending, the running length is also the position to write at, so it has to be carried
 * unchanged from call to call.
 */
#include "support/tw_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CopyStrBuffer, CutsToTheBufferSizeMinusOne) {
  char buffer[8];
  SQLSMALLINT length = 0;
  std::memset(buffer, '#', sizeof buffer);
  // Size 5 leaves room for four characters and the NUL, so "abcd" is stored, yet the length is the
  // uncut 5. Size 6 below is the smallest that fits.
  EXPECT_EQ(copy_str_buffer(buffer, 5, &length, "abcde"), 1);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(buffer[5], '#');  // nothing beyond the size is written

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(copy_str_buffer(buffer, 6, &length, "abcde"), 0);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(length, 5);
}

TEST(CopyStrBuffer, NullTextNoBufferAndNoRoom) {
  char buffer[4] = "zz";
  SQLSMALLINT length = 9;
  EXPECT_EQ(copy_str_buffer(buffer, 4, &length, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(copy_str_buffer(nullptr, 0, &length, "abc"), 1);  // length asked only
  EXPECT_EQ(length, 3);
  // Without a buffer the result still follows from the size: three characters and a NUL fit in 10,
  // but not in 0.
  EXPECT_EQ(copy_str_buffer(nullptr, 10, &length, "abc"), 0);
  std::strcpy(buffer, "zz");
  EXPECT_EQ(copy_str_buffer(buffer, 0, nullptr, "abc"), 1);
  EXPECT_STREQ(buffer, "zz");  // a size of 0 copies nothing
  // A negative size acts like 0: the buffer is left alone and the text counts as cut.
  EXPECT_EQ(copy_str_buffer(buffer, -3, nullptr, "abc"), 1);
  EXPECT_STREQ(buffer, "zz");
  // Size 1 has room for the NUL only, so the old text is replaced by an empty one.
  EXPECT_EQ(copy_str_buffer(buffer, 1, nullptr, "abc"), 1);
  EXPECT_STREQ(buffer, "");
}

// 40000 does not fit a SQLSMALLINT and would wrap to -25536. The 16-bit length stops at 32767
// instead, while the 32-bit variant reports the true figure.
TEST(CopyStrBuffer, LengthsBeyond16BitsSaturate) {
  const std::string big(40000, 'q');
  SQLSMALLINT length = 0;
  EXPECT_EQ(copy_str_buffer(nullptr, 0, &length, big.c_str()), 1);
  EXPECT_EQ(length, 32767);
  SQLINTEGER length32 = 0;
  EXPECT_EQ(copy_str_bufferl(nullptr, 0, &length32, big.c_str()), 1);
  EXPECT_EQ(length32, 40000);
}

TEST(CopyStrBufferl, SameRuleWith32BitLength) {
  char buffer[8];
  SQLINTEGER length = 0;
  EXPECT_EQ(copy_str_bufferl(buffer, 5, &length, "abcde"), 1);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(copy_str_bufferl(buffer, 6, &length, "abcde"), 0);
  EXPECT_STREQ(buffer, "abcde");
}

TEST(CatStrBuffer, AppendsWhatFitsAndCountsEverything) {
  char buffer[8] = "abc";
  SQLSMALLINT running = 3;
  // Writing starts at 3, and the eight bytes hold seven characters, so "defg" is appended. The
  // count still takes in all six: 3 + 6 = 9.
  EXPECT_EQ(cat_str_buffer(buffer, 8, &running, "defghi"), 1);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(running, 9);

  char fits[16] = "abc";
  running = 3;
  EXPECT_EQ(cat_str_buffer(fits, 16, &running, "def"), 0);
  EXPECT_STREQ(fits, "abcdef");
  EXPECT_EQ(running, 6);
  EXPECT_EQ(cat_str_buffer(fits, 16, &running, nullptr), 0);
  EXPECT_EQ(running, 6);

  // Once cut, later texts only add to the running length.
  running = 9;
  // 9 already lies past the buffer, so nothing is written and the count goes to 9 + 3 = 12.
  EXPECT_EQ(cat_str_buffer(buffer, 8, &running, "xyz"), 1);
  EXPECT_EQ(running, 12);
  EXPECT_STREQ(buffer, "abcdefg");
}

TEST(CatStrBuffer, TextStopsWhereTheRunningLengthStopsCounting) {
  std::vector<char> buffer(40000, '\0');
  const std::string a(30000, 'a'), b(5000, 'b');
  SQLSMALLINT running = 0;
  EXPECT_EQ(cat_str_buffer(buffer.data(), 40000, &running, a.c_str()), 0);
  EXPECT_EQ(running, 30000);
  // Past 32767 the running length no longer says where the text ends.
  EXPECT_EQ(cat_str_buffer(buffer.data(), 40000, &running, b.c_str()), 1);
  // 30000 + 5000 is held at 32767, so only 2767 of the b's are written although the buffer has
  // room for more.
  EXPECT_EQ(running, 32767);
  EXPECT_EQ(cat_str_buffer(buffer.data(), 40000, &running, "ccc"), 1);
  EXPECT_EQ(running, 32767);
  EXPECT_EQ(std::string(buffer.data()), a + std::string(2767, 'b'));
}

// The result is 0 or 1 and gives no order: both "abc" against "abcd" and the reverse yield 1. Null
// compares as an empty text.
TEST(StringCompare, IgnoresCaseButNotLength) {
  EXPECT_EQ(string_compare("abc", "ABC"), 0);
  EXPECT_EQ(string_compare("abc", "abcd"), 1);
  EXPECT_EQ(string_compare("abcd", "abc"), 1);
  EXPECT_EQ(string_compare("abc", "abd"), 1);
  EXPECT_EQ(string_compare("", ""), 0);
  EXPECT_EQ(string_compare(nullptr, ""), 0);
}

TEST(StringDuplicate, CopiesOntoTheHandle) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  const char original[] = "copy me";
  char* copy = string_duplicate(original, h);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  EXPECT_STREQ(copy, original);
  // A null text yields an empty copy, whereas a null handle, below, yields null.
  char* empty = string_duplicate(nullptr, h);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(string_duplicate("x", nullptr), nullptr);
  tw_mem_release_handle(h);
}

TEST(SafeStrtok, TokenisesReentrantly) {
  char text[] = ";;key=value;;other=x;";
  char* cursor = nullptr;
  // Leading and doubled delimiters give no empty tokens.
  EXPECT_STREQ(safe_strtok(text, ";", &cursor), "key=value");
  // A second tokeniser on another text in between does not disturb the first.
  char inner[] = "a b";
  char* inner_cursor = nullptr;
  EXPECT_STREQ(safe_strtok(inner, " ", &inner_cursor), "a");
  EXPECT_STREQ(safe_strtok(nullptr, ";", &cursor), "other=x");
  EXPECT_STREQ(safe_strtok(nullptr, " ", &inner_cursor), "b");
  EXPECT_EQ(safe_strtok(nullptr, " ", &inner_cursor), nullptr);
  EXPECT_EQ(safe_strtok(nullptr, ";", &cursor), nullptr);
  EXPECT_EQ(safe_strtok(nullptr, ";", &cursor), nullptr);

  char last[] = "one";
  EXPECT_STREQ(safe_strtok(last, ",", &cursor), "one");
  // The cursor rests on the final NUL and is not null, which lets the next call find the end and
  // return null.
  EXPECT_EQ(*cursor, '\0');  // the end of the text was saved
  EXPECT_EQ(safe_strtok(nullptr, ",", &cursor), nullptr);

  char only_delimiters[] = ",,,";
  EXPECT_EQ(safe_strtok(only_delimiters, ",", &cursor), nullptr);
}

}  // namespace
