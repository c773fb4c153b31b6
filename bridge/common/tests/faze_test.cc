/*
 * Checks that scrambling a text in place and restoring it gives the text back, and that bytes and
 * hex digits convert both ways within the buffer sizes given. Scrambling doubles the text: each
 * character becomes a masked byte followed by a filler, and a NUL ends the result. The tests chain
 * scrambled() into restored() with matching modes, since the two variants mask differently. The
 * remaining tests pass small, unended or altered buffers and look at the return code and the bytes
 * left behind.
 */
#include "bridge/common/vab_faze.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Scrambles into a buffer of the size the callers give (twice plus one).
std::vector<char> scrambled(const std::string& plain, int32_t mode) {
  // The fill of 'X' proves that the ending NUL is written by faze: for "abc" the copy sets bytes 0
  // to 3, so byte 6 holds 'X' until then.
  std::vector<char> buffer(2 * plain.size() + 1, 'X');
  std::memcpy(buffer.data(), plain.c_str(), plain.size() + 1);
  EXPECT_EQ(faze(buffer.data(), buffer.size(), mode), 0);
  return buffer;
}

// Takes the buffer by value, so the caller's scrambled bytes stay as they were for further checks.
std::string restored(std::vector<char> buffer, int32_t mode) {
  EXPECT_EQ(faze(buffer.data(), buffer.size(), mode), 0);
  return std::string(buffer.data());
}

TEST(Faze, AbcScramblesIntoSixBytesAndANulAndBack) {
  std::vector<char> s = scrambled("abc", VAB_FAZE_SCRAMBLE);
  EXPECT_EQ(std::strlen(s.data()), 6u);
  EXPECT_EQ(s[6], '\0');
  // The masked bytes of the first three positions, with a filler after each.
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 'a' ^ 0xA5);
  EXPECT_EQ(static_cast<unsigned char>(s[2]), 'b' ^ 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(s[4]), 'c' ^ 0x96);
  EXPECT_EQ(restored(s, VAB_FAZE_RESTORE), "abc");
}

TEST(Faze, EveryModeRoundTrips) {
  const std::string texts[] = {"", "p", "Secr3tPw", "DSN=remote;UID=u;PWD=a long password 123",
                               std::string(300, 'q'), "\x7f\x01 ~"};
  for (const std::string& text : texts) {
    EXPECT_EQ(restored(scrambled(text, VAB_FAZE_SCRAMBLE), VAB_FAZE_RESTORE), text);
    EXPECT_EQ(restored(scrambled(text, VAB_FAZE2_SCRAMBLE), VAB_FAZE2_RESTORE), text);
    std::vector<char> buffer(2 * text.size() + 1);
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    // faze2 takes a flag in place of a mode; 1 followed by 0 must give the text back.
    EXPECT_EQ(faze2(buffer.data(), buffer.size(), 1), 0);
    EXPECT_EQ(faze2(buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ(std::string(buffer.data()), text);
  }
}

TEST(Faze, FillersAreNeverNulAndTheFirstVariantMasksEightPositions) {
  const std::string text(40, 'k');
  for (int round = 0; round < 50; ++round) {
    std::vector<char> s = scrambled(text, VAB_FAZE_SCRAMBLE);
    // 40 characters give 80 bytes. A NUL among the fillers would make strlen stop short of that.
    ASSERT_EQ(std::strlen(s.data()), 80u);
    for (std::size_t i = 8; i < 40; ++i) EXPECT_EQ(s[2 * i], 'k') << i;
    std::vector<char> s2 = scrambled(text, VAB_FAZE2_SCRAMBLE);
    ASSERT_EQ(std::strlen(s2.data()), 80u);
    // The second variant masks every position with the repeating sequence.
    EXPECT_EQ(s2[16], s2[0]);
    // Byte 16 belongs to position 8, which the first variant leaves plain.
    EXPECT_NE(s2[16], 'k');
  }
}

TEST(Faze, ABytesEqualToItsMaskEndsTheFirstVariantOnlyLeavesTheSecond) {
  // XOR of 0xC3 with its own mask gives 0. The first variant writes that as a NUL at byte 2, so
  // only "x" comes back; the second keeps 0xC3 there and loses nothing.
  const std::string text = "x\xC3y";  // position 1 holds its own mask
  std::vector<char> first = scrambled(text, VAB_FAZE_SCRAMBLE);
  EXPECT_EQ(restored(first, VAB_FAZE_RESTORE), "x");
  std::vector<char> second = scrambled(text, VAB_FAZE2_SCRAMBLE);
  EXPECT_EQ(std::strlen(second.data()), 6u);
  EXPECT_EQ(static_cast<unsigned char>(second[2]), 0xC3);
  EXPECT_EQ(restored(second, VAB_FAZE2_RESTORE), text);
}

TEST(Faze, RefusesTooSmallBuffersAndBadModes) {
  char buffer[6] = "abc";
  // "abc" needs 2 * 3 + 1 = 7 bytes. With 6 the call must fail before it changes the text.
  EXPECT_EQ(faze(buffer, sizeof buffer, VAB_FAZE_SCRAMBLE), -1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(faze(buffer, sizeof buffer, 7), -1);
  EXPECT_EQ(faze(nullptr, 10, VAB_FAZE_RESTORE), -1);
  char no_nul[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(faze(no_nul, sizeof no_nul, VAB_FAZE2_SCRAMBLE), -1);
  EXPECT_EQ(std::memcmp(no_nul, "abcd", 4), 0);
}

TEST(Faze, RestoringHostileTextStaysInsideTheBuffer) {
  // No NUL anywhere: restoring must stop at the end of the buffer and still
  // leave a NUL-ended text (ASan reports any read or write past it).
  for (std::size_t size : {1u, 2u, 7u, 8u}) {
    // A block of exactly the tested size puts its end right behind the last usable byte.
    char* heap = static_cast<char*>(std::malloc(size));
    std::memset(heap, 'Z', size);
    EXPECT_EQ(faze(heap, size, VAB_FAZE_RESTORE), 0);
    EXPECT_LT(std::strlen(heap), size);
    std::memset(heap, 'Z', size);
    EXPECT_EQ(faze(heap, size, VAB_FAZE2_RESTORE), 0);
    EXPECT_LT(std::strlen(heap), size);
    std::free(heap);
  }
  // A scrambled text whose last filler is missing keeps its last byte.
  std::vector<char> s = scrambled("ab", VAB_FAZE_SCRAMBLE);
  s[3] = '\0';
  EXPECT_EQ(restored(s, VAB_FAZE_RESTORE), "ab");
  EXPECT_EQ(faze(s.data(), 0, VAB_FAZE_RESTORE), -1);
}

TEST(Hex, BothWaysAndBounds) {
  const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
  char text[9];
  // Four bytes take eight digits and a NUL, so 9 is the smallest size that works and 8 fails.
  EXPECT_EQ(string_asc_to_hex(bytes, 4, text, sizeof text), 0);
  EXPECT_STREQ(text, "001FA0FF");
  EXPECT_EQ(string_asc_to_hex(bytes, 4, text, 8), -1);
  unsigned char back[8];
  EXPECT_EQ(string_hex_to_asc("001FA0FF", back, sizeof back), 4);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  EXPECT_EQ(back[4], 0);
  EXPECT_EQ(string_hex_to_asc("41a1", back, sizeof back), 1) << "lower case ends the digits";
  EXPECT_EQ(string_hex_to_asc("414", back, sizeof back), 1) << "an odd digit is no pair";
  // Three bytes hold two decoded bytes and the NUL, so the last two pairs are dropped without an
  // error.
  EXPECT_EQ(string_hex_to_asc("41424344", back, 3), 2) << "room for the NUL";
  EXPECT_EQ(string_hex_to_asc("41", back, 0), -1);
}

}  // namespace
