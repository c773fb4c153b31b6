// The compressed-entry codec: encoding, the reading rule of the leading
// count, consistency failures, and a seeded round trip over every
// combination of compression flags.
#include <algorithm>
#include <cerrno>
#include <random>

#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/tests/node_builder.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

template <class B>
class KeyCompressTest : public ::testing::Test {
 protected:
  std::unique_ptr<Path> path(int keylen, int flags) {
    return isPathMake(file, makeKey({part(0, keylen, CHARTYPE)}, flags));
  }
  IsamFile file;
};
TYPED_TEST_SUITE(KeyCompressTest, Builds, BuildName);

Bytes str(const char* s, int n) { return Bytes(s, s + n); }

Bytes encode(const Bytes& prev, const Bytes& key, int flags, const Bytes& tail = {}) {
  Bytes out(key.size() + 2, 0xEE);
  const int n = isCompKey(out.data(), prev.empty() ? nullptr : prev.data(), key.data(), flags,
                          static_cast<int>(key.size()), tail);
  out.resize(n);
  return out;
}

int failureCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const IsamFailure& e) {
    return e.code;
  }
  return 0;
}

TYPED_TEST(KeyCompressTest, EncodesCountsAndMiddle) {
  const int lt = ISK_LCOMPRESS | ISK_TCOMPRESS;
  EXPECT_EQ(encode(str("ABCD  ", 6), str("ABXY  ", 6), lt), (Bytes{2, 2, 'X', 'Y'}));
  EXPECT_EQ(encode(str("ABXY  ", 6), str("ABXY  ", 6), lt | ISK_DCOMPRESS), Bytes{});
  // Without duplicate compression an equal key keeps its counts.
  EXPECT_EQ(encode(str("ABXY  ", 6), str("ABXY  ", 6), lt), (Bytes{6, 0}));
  EXPECT_EQ(encode({}, str("AB    ", 6), ISK_TCOMPRESS), (Bytes{4, 'A', 'B'}));
  EXPECT_EQ(encode({}, str("ABC   ", 6), ISK_LCOMPRESS), (Bytes{0, 'A', 'B', 'C', ' ', ' ', ' '}));
  // The trailing count does not reach into the leading bytes.
  EXPECT_EQ(encode(str("A     ", 6), str("A     ", 6), lt), (Bytes{6, 0}));
  EXPECT_EQ(encode(str("A    Z", 6), str("A     ", 6), lt), (Bytes{5, 1}));
}

TYPED_TEST(KeyCompressTest, PadBytesAreBlanksOrNuls) {
  const Bytes nul_padded{'A', 'B', 0, 0, 0, 0};
  EXPECT_EQ(encode({}, nul_padded, ISK_TCOMPRESS | ISK_NULLTRAIL), (Bytes{4, 'A', 'B'}));
  EXPECT_EQ(encode({}, nul_padded, ISK_TCOMPRESS), (Bytes{0, 'A', 'B', 0, 0, 0, 0}));
  EXPECT_EQ(encode({}, str("      ", 6), ISK_TCOMPRESS), (Bytes{6}));
  EXPECT_EQ(encode({}, Bytes(6, 0), ISK_TCOMPRESS | ISK_NULLTRAIL), (Bytes{6}));

  // Decoding puts the pad bytes back.
  auto p = this->path(6, ISK_TCOMPRESS | ISK_NULLTRAIL);
  auto node = isMakeNode(this->file, *p);
  ASSERT_EQ(buildNode(*p, *node, {{nul_padded, 0, 9}}), 1);
  std::fill(node->expanded.begin(), node->expanded.end(), 'x');
  EXPECT_EQ(isCompNext(*node, p->kd.k_flags, 6, 0, 2), 2 + 3 + 4);
  EXPECT_EQ(node->expanded, nul_padded);
}

TYPED_TEST(KeyCompressTest, TrailingCountStopsAt127) {
  const Bytes blanks(200, ' ');
  const Bytes out = encode({}, blanks, ISK_TCOMPRESS);
  ASSERT_EQ(out.size(), 1u + 73);
  EXPECT_EQ(out[0], 127);
}

TYPED_TEST(KeyCompressTest, LongLeadingCountIsStoredInItsLowBitsAndReadBack) {
  // 210-byte keys sharing 200 bytes: the count is stored as 200 - 256 and the
  // reading rule recovers it from the 10 middle bytes ended by the serial.
  Bytes prev(210, 'a');
  Bytes key = prev;
  for (int i = 200; i < 210; ++i) key[i] = 'b';
  const int flags = ISK_LCOMPRESS | ISK_DUPS;
  const Bytes tail{0, 0, 0, 1, 0, 0, 0, 5};
  const Bytes out = encode(prev, key, flags, tail);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(static_cast<int8_t>(out[0]), -56);

  auto p = this->path(210, flags);
  auto node = isMakeNode(this->file, *p);
  ASSERT_EQ(buildNode(*p, *node, {{prev, 0, 4}, {key, 1, 5}}), 2);
  const int second = isCompNext(*node, flags, 210, 4, 2);
  EXPECT_EQ(isCompNext(*node, flags, 210, 4, second), node->used);
  EXPECT_EQ(node->expanded, key);
}

TYPED_TEST(KeyCompressTest, LeadingCountThatCouldBeMisreadIsLowered) {
  // Under duplicate compression the pointer's first byte may gain the repeat
  // mark later, which would move the end of the string the rule measures:
  // the count is lowered until both readings give it back.
  Bytes prev(210, 'a');
  Bytes key = prev;
  for (int i = 200; i < 210; ++i) key[i] = 'b';
  const int flags = ISK_LCOMPRESS | ISK_DCOMPRESS;
  const Bytes out = encode(prev, key, flags, Bytes{0, 0, 0, 5});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out.size(), 1u + 210 - 127);

  // A pointer without a NUL after its first byte leaves the end of the string
  // to the bytes after the entry: only a count the rule cannot misread stays.
  const Bytes open = encode(prev, key, flags, Bytes{0, 0xAB, 0xCD, 0xEF});
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open[0], 127);

  // Short keys keep their count whatever follows.
  const Bytes short_prev = str("abcdefghijklmnopqrst", 20);
  const Bytes short_key = str("abcdefghijklmnopqrzz", 20);
  EXPECT_EQ(encode(short_prev, short_key, flags, Bytes{0x01, 0x02, 0x03, 0x04}),
            (Bytes{18, 'z', 'z'}));
}

TYPED_TEST(KeyCompressTest, KeyNoCountCanDescribeFailsWith103) {
  // A 200-byte key beginning with a NUL: whatever the count, the rule reads
  // the key length minus 0.
  Bytes key(200, 'k');
  key[0] = 0;
  EXPECT_EQ(failureCode([&] { encode({}, key, ISK_LCOMPRESS, Bytes{0, 0, 0, 1}); }), 103);
  EXPECT_EQ(errno, 103);
  // A full-length trailing count of 0 is a NUL as well, but it works for keys
  // of at most 127 bytes.
  EXPECT_EQ(encode({}, Bytes(100, 'k'), ISK_LCOMPRESS | ISK_TCOMPRESS).size(), 102u);
}

TYPED_TEST(KeyCompressTest, ExistingEntriesAreReadByTheRule) {
  // A stored count of 5 followed by a 10-byte string: for a 150-byte key the
  // rule takes 150 - 10 = 140.
  auto p = this->path(150, ISK_LCOMPRESS);
  auto node = isMakeNode(this->file, *p);
  Bytes& b = node->buffer;
  b[2] = 5;
  std::fill(b.begin() + 3, b.begin() + 13, 'x');
  stMint(b.data() + 13, 4, 7);
  node->used = 17;
  st_int(17, b.data());
  std::fill(node->expanded.begin(), node->expanded.end(), 'p');
  EXPECT_EQ(isCompNext(*node, ISK_LCOMPRESS, 150, 0, 2), 17);
  Bytes expected(150, 'p');
  std::fill(expected.begin() + 140, expected.end(), 'x');
  EXPECT_EQ(node->expanded, expected);
}

TYPED_TEST(KeyCompressTest, ImpossibleEntriesAreConsistencyFailures) {
  auto p = this->path(6, ISK_LCOMPRESS | ISK_TCOMPRESS);
  auto node = isMakeNode(this->file, *p);
  const int flags = p->kd.k_flags;
  Bytes& b = node->buffer;
  auto entry = [&](std::initializer_list<uint8_t> bytes) {
    std::fill(b.begin(), b.end(), 0);
    std::copy(bytes.begin(), bytes.end(), b.begin() + 2);
    node->used = 2 + static_cast<int>(bytes.size());
    st_int(node->used, b.data());
  };
  ::testing::internal::CaptureStderr();
  entry({0, 0xF0, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 1});  // trailing count below 0
  EXPECT_EQ(failureCode([&] { isCompNext(*node, flags, 6, 0, 2); }), 105);
  entry({4, 3, 0, 0, 0, 1});  // 4 + 3 above the key length
  EXPECT_EQ(failureCode([&] { isCompNext(*node, flags, 6, 0, 2); }), 105);
  entry({0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0});  // pointer beyond the used length
  EXPECT_EQ(failureCode([&] { isCompNext(*node, flags, 6, 0, 2); }), 105);
  entry({6, 0, 0, 0, 0, 1});
  EXPECT_EQ(failureCode([&] { isCompNext(*node, flags, 6, 0, 1); }), 105);
  EXPECT_EQ(failureCode([&] { isCompNext(*node, flags, 6, 0, node->used); }), 105);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fatal isam error iscomp("), std::string::npos) << err;
}

TYPED_TEST(KeyCompressTest, ScanWalksToTheFirstBoundaryAtOrPastTheTarget) {
  const int flags = ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DCOMPRESS | ISK_DUPS;
  auto p = this->path(6, flags);
  auto node = isMakeNode(this->file, *p);
  const std::vector<Entry> entries = {{str("ABC   ", 6), 0, 1},
                                      {str("ABC   ", 6), 1, 2},
                                      {str("ABD   ", 6), 0, 3},
                                      {str("XYZZY ", 6), 0, 4}};
  ASSERT_EQ(buildNode(*p, *node, entries), 4);
  // Entry sizes: 2+3+8, 8 (repeat), 2+1+8, 2+5+8.
  const int second = 2 + 13;
  const int third = second + 8;
  const int fourth = third + 11;
  EXPECT_EQ(node->used, fourth + 15);
  EXPECT_EQ(node->buffer[second - 4] & kRepeatMark, kRepeatMark);

  Bytes key(6, '?');
  EXPECT_EQ(isCompScan(node->buffer, key.data(), 0, 1, flags, 6, 4), second);
  EXPECT_EQ(key, entries[0].key);
  EXPECT_EQ(isCompScan(node->buffer, key.data(), second, second + 1, flags, 6, 4), 8);
  EXPECT_EQ(isCompScan(node->buffer, key.data(), third, fourth - 1, flags, 6, 4), fourth - third);
  EXPECT_EQ(key, entries[2].key);
  EXPECT_EQ(isCompScan(node->buffer, key.data(), 0, node->used, flags, 6, 4), node->used);
  EXPECT_EQ(key, entries[3].key);
  EXPECT_EQ(isCompScan(node->buffer, nullptr, 2, third, flags, 6, 4), third - 2);
}

// Sorted random keys with runs of equal keys, drawn from few byte values so
// that keys share prefixes and end in pads; half of them are text without
// NULs before their padding, the others hold NULs anywhere.
std::vector<Entry> randomEntries(std::mt19937& rng, int keylen, int count, bool dups) {
  const uint8_t alphabet[] = {'a', 'b', ' ', 'z', 0x00};
  std::uniform_int_distribution<int> shape(0, 9);
  std::vector<Bytes> keys;
  for (int i = 0; i < count; ++i) {
    Bytes k(keylen);
    const int body = shape(rng) < 3 ? keylen : std::uniform_int_distribution<int>(0, keylen)(rng);
    const uint8_t pad = shape(rng) < 5 ? ' ' : 0x00;
    std::uniform_int_distribution<int> pick(0, shape(rng) < 5 ? 3 : 4);
    for (int j = 0; j < keylen; ++j) k[j] = j < body ? alphabet[pick(rng)] : pad;
    keys.push_back(k);
    if (dups && shape(rng) < 3) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(), keyLess);
  if (!dups) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Entry> entries;
  std::uniform_int_distribution<int32_t> pointer(1, (1 << 24) - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int32_t serial =
        (dups && i > 0 && keys[i] == keys[i - 1]) ? entries.back().serial + 1 : 0;
    entries.push_back({keys[i], serial, pointer(rng)});
  }
  return entries;
}

TYPED_TEST(KeyCompressTest, SeededRoundTripOverEveryFlagCombination) {
  std::mt19937 rng(20240611);
  int nodes = 0;
  for (int flags = 0; flags < 0x20; ++flags) {
    if ((flags & (ISK_DCOMPRESS | ISK_LCOMPRESS | ISK_TCOMPRESS)) == 0) continue;
    for (int keylen : {1, 6, 40, 130, 250}) {
      const bool dups = (flags & ISK_DUPS) != 0;
      auto p = this->path(keylen, flags);
      const int sw = p->serialWidth;
      std::vector<Entry> wanted = randomEntries(rng, keylen, 60, dups);

      // Encode each entry against the last one stored; keys of more than 127
      // bytes may have no representation (103) and are left out.
      auto node = isMakeNode(this->file, *p);
      std::vector<Entry> stored;
      Bytes& b = node->buffer;
      int used = 2;
      Bytes part(keylen + 2);
      for (const Entry& e : wanted) {
        Bytes tail(sw + 4);
        if (sw > 0) stMint(tail.data(), sw, e.serial);
        st_long(e.pointer, tail.data() + sw);
        int n = 0;
        const int code = failureCode([&] {
          n = isCompKey(part.data(), stored.empty() ? nullptr : stored.back().key.data(),
                        e.key.data(), flags, keylen, tail);
        });
        if (code != 0) {
          EXPECT_EQ(code, 103);
          EXPECT_GT(keylen, 127) << "flags " << flags;
          continue;
        }
        if (used + n + sw + 4 >= 1020) break;
        if (n == 0) b[used - 4] |= kRepeatMark;
        std::copy(part.begin(), part.begin() + n, b.begin() + used);
        std::copy(tail.begin(), tail.end(), b.begin() + used + n);
        used += n + sw + 4;
        stored.push_back(e);
      }
      st_int(used, b.data());
      node->used = used;
      ASSERT_FALSE(stored.empty()) << "flags " << flags << " keylen " << keylen;
      ++nodes;

      int offset = 2;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        const int end = isCompNext(*node, flags, keylen, sw, offset);
        ASSERT_EQ(node->expanded, stored[i].key)
            << "flags " << flags << " keylen " << keylen << " #" << i;
        EXPECT_EQ(entryPointer(b.data() + end - 4), stored[i].pointer);
        if (sw > 0) {
          EXPECT_EQ(ldMint(b.data() + end - 8, 4), stored[i].serial);
        }
        offset = end;
      }
      EXPECT_EQ(offset, used);
    }
  }
  EXPECT_EQ(nodes, 28 * 5);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
