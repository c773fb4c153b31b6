// The run-length codec of compressed variable parts: stored forms byte for
// byte, round trips, and damaged forms that must be refused without reading
// or writing past a buffer.
#include "isam/record_compress.h"

#include <random>

#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Input goes through rle and back through rld, first in buffers the tests own and then in the work
// buffer behind isDbuffer, isDsquash and isDexpand. A packed form is a list of control bytes, a 00
// that ends it, and then the literals of all codes together. A control's top two bits choose
// literals (00), NULs (01), blanks (10) or '0' characters (11), and its low six bits count 1 to 63
// bytes. The raw form is a 00, a two-byte length with the high byte first, and the bytes
// unchanged.
template <class B>
class RecordCompressTest : public ::testing::Test {};
TYPED_TEST_SUITE(RecordCompressTest, Builds, BuildName);

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes repeat(uint8_t b, int n) { return Bytes(n, b); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A refusal by rle comes back as an empty result, which no stored form can be: even empty input
// takes three bytes.
Bytes squash(const Bytes& in) {
  Bytes out(rleBound(static_cast<int>(in.size())));
  const int n = rle(in, out);
  out.resize(n < 0 ? 0 : n);
  return out;
}

TYPED_TEST(RecordCompressTest, StoredForms) {
  Bytes letters;
  for (int i = 0; i < 70; ++i) letters.push_back(static_cast<uint8_t>('A' + i % 26));
  struct Case {
    const char* what;
    Bytes in;
    Bytes stored;
  };
  // A run of 100 blanks splits into 63 and 37, so BF (80 + 3F) and A5 (80 + 25). Seventy letters
  // split the same way into 3F and 07, with their bytes following the 00 unbroken.
  const Case cases[] = {
      {"letters then a run of spaces",
       join({text("ab"), repeat(' ', 10)}),
       {0x02, 0x8A, 0x00, 'a', 'b'}},
      {"a run longer than 63 bytes", repeat(' ', 100), {0xBF, 0xA5, 0x00}},
      {"nothing to save", text("abc"), {0x00, 0x00, 0x03, 'a', 'b', 'c'}},
      {"empty", {}, {0x00, 0x00, 0x00}},
      {"63 NUL bytes", repeat(0, 63), {0x7F, 0x00}},
      {"a single byte after a full run ends the buffer", repeat(0, 64), {0x7F, 0x01, 0x00, 0x00}},
      {"a run at the start", join({repeat(' ', 6), text("ab")}), {0x86, 0x02, 0x00, 'a', 'b'}},
      {"a run at the end", join({text("x"), repeat('0', 5)}), {0x01, 0xC5, 0x00, 'x'}},
      {"each fill byte",
       join({repeat(0, 3), repeat(' ', 3), repeat('0', 3)}),
       {0x43, 0x83, 0xC3, 0x00}},
      {"head as long as the saving",
       join({repeat('0', 4), text("x")}),
       {0x00, 0x00, 0x05, '0', '0', '0', '0', 'x'}},
      {"runs of two save too little", text("a  b"), {0x00, 0x00, 0x04, 'a', ' ', ' ', 'b'}},
      {"other bytes form no runs", repeat('a', 5), {0x00, 0x00, 0x05, 'a', 'a', 'a', 'a', 'a'}},
      {"63 literals at most per code", join({letters, repeat(' ', 10)}),
       join({{0x3F, 0x07, 0x8A, 0x00}, letters})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(squash(c.in), c.stored);
    // The spare byte makes the room differ from the length, so rld must take its result from the
    // stored form.
    Bytes out(c.in.size() + 1);
    // Decodes the expected bytes, not what squash returned, so rld is checked independently of
    // rle.
    const int n = rld(c.stored, out);
    ASSERT_EQ(n, static_cast<int>(c.in.size()));
    out.resize(n);
    EXPECT_EQ(out, c.in);
  }
}

TYPED_TEST(RecordCompressTest, RoundTripsWithinTheRawBound) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20240611);
  const uint8_t alphabet[] = {0x00, 0x20, 0x30, 'a', 'b', 0xFF};
  for (int round = 0; round < 300; ++round) {
    Bytes in;
    const int length = static_cast<int>(random() % 2000);
    while (static_cast<int>(in.size()) < length) {
      const uint8_t b = alphabet[random() % sizeof alphabet];
      // One draw in four gives a run of 1 to 140 bytes, enough to need three codes (63 + 63 + 14).
      const int run = random() % 4 == 0 ? static_cast<int>(random() % 140) + 1 : 1;
      in.insert(in.end(), std::min(run, length - static_cast<int>(in.size())), b);
    }
    const Bytes stored = squash(in);
    ASSERT_FALSE(stored.empty());
    ASSERT_LE(stored.size(), in.size() + 3);
    Bytes out(in.size());
    ASSERT_EQ(rld(stored, out), static_cast<int>(in.size())) << round;
    EXPECT_EQ(out, in) << round;
  }
  // Without runs the raw form is the worst case: three bytes more.
  Bytes plain(500);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 2 ? ' ' : 'q');
  EXPECT_EQ(squash(plain).size(), plain.size() + 3);
  Bytes small(rleBound(500) - 1);
  EXPECT_EQ(rle(plain, small), -1);
}

TYPED_TEST(RecordCompressTest, DamagedFormsAreRefused) {
  struct Case {
    const char* what;
    Bytes stored;
    std::size_t room;
  };
  // Each entry breaks one rule. 8A 8A would fill 20 of 40 bytes, so just the missing 00 condemns
  // it.
  const Case cases[] = {
      {"empty", {}, 10},
      {"raw head cut short", {0x00, 0x00}, 10},
      {"raw length beyond the stored bytes", {0x00, 0x00, 0x05, 'a'}, 10},
      {"raw length short of the stored bytes", {0x00, 0x00, 0x01, 'a', 'b'}, 10},
      {"raw bytes beyond the room", {0x00, 0x00, 0x03, 'a', 'b', 'c'}, 2},
      {"no terminator", {0x8A, 0x8A}, 40},
      {"missing literals", {0x02, 0x00, 'a'}, 10},
      {"literals left over", {0x01, 0x00, 'a', 'b'}, 10},
      {"control without a count", {0x40, 0x00}, 10},
      {"fill beyond the room", {0xBF, 0x00}, 10},
      {"literals beyond the room", {0x03, 0x00, 'a', 'b', 'c'}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly sized buffers, so that the sanitizer sees any access past them.
    std::vector<uint8_t> in(c.stored);
    std::vector<uint8_t> out(c.room);
    EXPECT_EQ(rld(in, out), -1);
  }
}

TYPED_TEST(RecordCompressTest, WorkBufferOnlyGrows) {
  const std::size_t first = isDbuffer(100).size();
  EXPECT_GE(first, 110u);
  EXPECT_GE(isDbuffer(5000).size(), 5010u);
  // A smaller request must not shrink the buffer.
  EXPECT_GE(isDbuffer(1).size(), 5010u);

  const Bytes in = join({text("name"), repeat(' ', 40), repeat('0', 9), text("end")});
  // The stored form stays in the work buffer; isDexpand is given just its length, so nothing may
  // refill the buffer between the two calls.
  const int stored = isDsquash(in.data(), static_cast<int>(in.size()));
  EXPECT_EQ(stored, 5 + 7);  // head 04 A8 C9 03 00, then the seven letters
  Bytes out(in.size());
  EXPECT_EQ(isDexpand(out, stored), static_cast<int>(in.size()));
  EXPECT_EQ(out, in);
  Bytes small(in.size() - 1);
  EXPECT_EQ(isDexpand(small, stored), -1);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
