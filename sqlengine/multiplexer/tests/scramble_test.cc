// The scrambling helpers against vectors made outside this code, their round
// trips and the sizes of the block-chaining form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/scramble.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A 16-byte key: OpenSSL's command line pads shorter keys with zero bytes,
// so only a full 16-byte key gives it the same key as these helpers.
constexpr const char* kKey = "0123456789abcdef";

// The vectors were made with OpenSSL's command line (3.0), key hex
// 30313233343536373839616263646566 (kKey), for example:
//   printf 'Pelago password' | openssl enc -bf-cfb -provider legacy
//     -provider default -K 3031...6566 -iv 3c91e70a5db248f6 -nopad | od -An -tx1
// (one command line)
// and for the block-chaining form -bf-cbc -iv 0000000000000000 over the text,
// its NUL and zero fill to whole blocks.
const Bytes kPelagoPassword = {0x8b, 0xd4, 0x31, 0x59, 0x5e, 0xa6, 0x77, 0x16,
                               0x26, 0x10, 0xf5, 0xcc, 0x93, 0x34, 0x95};
const Bytes kBytes0To32 = {0xdb, 0xb0, 0x5f, 0x3b, 0x3d, 0xcc, 0x51, 0x61, 0xc6, 0x54, 0x5d,
                           0x42, 0xf1, 0xdc, 0x64, 0xcf, 0x4f, 0x64, 0x19, 0x0c, 0x2e, 0x5b,
                           0xa1, 0x05, 0xe0, 0xb1, 0x8f, 0x1d, 0xdd, 0xee, 0x2c, 0x1b, 0x13};
const Bytes kTarnwick = {0x2d, 0x85, 0x05, 0x43, 0xf7, 0x03, 0xd8, 0xf8,
                         0xf7, 0x35, 0xb2, 0x32, 0xac, 0xb6, 0x6a, 0xd0};
const Bytes kSeven77 = {0x29, 0xdf, 0x1a, 0x3d, 0x40, 0xdc, 0xa0, 0x20};

Bytes bytes_0_to_32() {
  Bytes b(33);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

TEST(Scramble, FeedbackModeMatchesIndependentVectors) {
  const std::string text = "Pelago password";
  // One spare byte shows that nothing is written past the text's length.
  Bytes out(text.size() + 1, 0xEE);
  EXPECT_EQ(fake_string(text.c_str(), out.data(), 0, kKey), 0);
  EXPECT_EQ(Bytes(out.begin(), out.end() - 1), kPelagoPassword);
  EXPECT_EQ(out.back(), 0xEE);

  const Bytes clear = bytes_0_to_32();
  Bytes scrambled(clear.size());
  EXPECT_EQ(fake_binary(clear.data(), scrambled.data(), 33, kKey), 0);
  EXPECT_EQ(scrambled, kBytes0To32);
  // Every call starts from the vector afresh: a second call gives the same.
  Bytes again(clear.size());
  fake_binary(clear.data(), again.data(), 33, kKey);
  EXPECT_EQ(again, scrambled);
}

TEST(Scramble, FeedbackModeRoundTripsAndDependsOnTheKey) {
  const Bytes clear = bytes_0_to_32();
  for (int32_t length : {1, 7, 8, 9, 32, 33}) {
    Bytes scrambled(length), back(length), other(length);
    fake_binary(clear.data(), scrambled.data(), length, kKey);
    EXPECT_EQ(unfake_binary(scrambled.data(), back.data(), length, kKey), 0);
    EXPECT_EQ(back, Bytes(clear.begin(), clear.begin() + length)) << length;
    fake_binary(clear.data(), other.data(), length, "fedcba9876543210");
    EXPECT_NE(other, scrambled) << length;
  }
  const std::string text = "hide me";
  Bytes scrambled(text.size()), back(text.size() + 1, 0xEE);
  fake_string(text.c_str(), scrambled.data(), 0, kKey);
  EXPECT_EQ(unfake_string(scrambled.data(), back.data(), static_cast<int32_t>(text.size()), kKey), 0);
  EXPECT_EQ(std::string(back.begin(), back.end() - 1), text);
  EXPECT_EQ(back.back(), 0xEE);  // no NUL appended
}

TEST(Scramble, EmptyInputsWriteNothing) {
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(fake_string("", out, 4, kKey), 0);
  EXPECT_EQ(fake_binary("abc", out, 0, kKey), 0);
  EXPECT_EQ(unfake_binary("abc", out, 0, kKey), 0);
  EXPECT_EQ(unfake_string("abc", out, -1, kKey), 0);
  for (unsigned char c : out) EXPECT_EQ(c, 0xEE);
}

TEST(Scramble, BlockChainingMatchesIndependentVectorsAndSizes) {
  struct Case {
    const char* text;
    int32_t needed;
    const Bytes* expected;
  };
  for (const Case& c : {Case{"seven77", 8, &kSeven77}, Case{"Tarnwick", 16, &kTarnwick}}) {
    Bytes out(32, 0xEE);
    EXPECT_EQ(xxfake_string(c.text, out.data(), c.needed - 1, kKey), -1) << c.text;
    EXPECT_EQ(out, Bytes(32, 0xEE)) << "a refused call writes nothing";
    EXPECT_EQ(xxfake_string(c.text, out.data(), c.needed, kKey), 0) << c.text;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.needed), *c.expected) << c.text;
    EXPECT_EQ(out[c.needed], 0xEE);
  }
  Bytes out(8);
  EXPECT_EQ(xxfake_string("", out.data(), 8, kKey), 0);  // the NUL alone still takes a block
}

TEST(Scramble, BlockChainingRoundTripGivesTheTextItsNulAndTheFill) {
  for (const std::string text : {"", "a", "seven77", "Tarnwick", "a longer text of 29 characters"}) {
    const int32_t n = static_cast<int32_t>((text.size() / 8 + 1) * 8);
    Bytes scrambled(n), back(n, 0xEE);
    ASSERT_EQ(xxfake_string(text.c_str(), scrambled.data(), n, kKey), 0);
    ASSERT_EQ(xxunfake_string(scrambled.data(), back.data(), n, kKey), 0);
    Bytes expected(n, 0);
    std::memcpy(expected.data(), text.c_str(), text.size());
    EXPECT_EQ(back, expected) << text;
  }
  unsigned char out[1] = {0xEE};
  EXPECT_EQ(xxunfake_string("", out, -1, kKey), -1);
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
