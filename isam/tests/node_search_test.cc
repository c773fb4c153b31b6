// Positioning inside one node: walks, and searches that agree with
// std::lower_bound / std::upper_bound over the same keys, for flat and
// compressed nodes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/tests/node_builder.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

template <class B>
class NodeSearchTest : public ::testing::Test {
 protected:
  // A path whose current node holds the entries.
  std::unique_ptr<Path> pathWith(int keylen, int flags, const std::vector<Entry>& entries) {
    auto p = isPathMake(file, makeKey({part(0, keylen, CHARTYPE)}, flags));
    p->current = isMakeNode(file, *p);
    stored = buildNode(*p, *p->current, entries);
    EXPECT_EQ(stored, static_cast<int>(entries.size()));
    isInitInfo(file, *p->current);
    return p;
  }
  IsamFile file;
  int stored = 0;
};
TYPED_TEST_SUITE(NodeSearchTest, Builds, BuildName);

const int kFlagSets[] = {0,
                         ISK_DUPS,
                         ISK_DCOMPRESS | ISK_DUPS,
                         ISK_LCOMPRESS,
                         ISK_TCOMPRESS | ISK_NULLTRAIL,
                         ISK_DCOMPRESS | ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DUPS};

Bytes key4(const char* s) { return Bytes(s, s + 4); }

std::vector<Entry> fiveEntries() {
  return {{key4("b   "), 0, 10},
          {key4("d   "), 0, 11},
          {key4("f   "), 0, 12},
          {key4("h   "), 0, 13},
          {key4("j   "), 0, 14}};
}

// Index of the current entry among the node's entries.
int currentIndex(const Path& p) {
  const Node& n = *p.current;
  return n.pointer - 10;
}

TYPED_TEST(NodeSearchTest, MatchAndGreatInAFiveEntryNode) {
  for (int flags : kFlagSets) {
    auto p = this->pathWith(4, flags, fiveEntries());
    struct Case {
      const char* key;
      bool match;
      int match_at;
      bool great;
      int great_at;
    };
    const Case cases[] = {
        {"a   ", true, 0, true, 0}, {"b   ", true, 0, true, 1},  {"f   ", true, 2, true, 3},
        {"g   ", true, 3, true, 3}, {"j   ", true, 4, false, 4}, {"k   ", false, 4, false, 4},
    };
    for (const Case& c : cases) {
      const Bytes k = key4(c.key);
      p->current->cur = 0;
      EXPECT_EQ(isNodeMatch(*p, k.data()), c.match) << flags << " " << c.key;
      EXPECT_EQ(currentIndex(*p), c.match_at) << flags << " " << c.key;
      p->current->cur = 0;
      EXPECT_EQ(isNodeGreat(*p, k.data()), c.great) << flags << " " << c.key;
      EXPECT_EQ(currentIndex(*p), c.great_at) << flags << " " << c.key;
    }
  }
}

TYPED_TEST(NodeSearchTest, WalksVisitEveryEntryInOrder) {
  for (int flags : kFlagSets) {
    auto p = this->pathWith(4, flags, fiveEntries());
    Node& n = *p->current;
    ASSERT_TRUE(isNodeWalk(*p, NodeWalk::first));
    EXPECT_EQ(currentIndex(*p), 0);
    EXPECT_FALSE(isNodeWalk(*p, NodeWalk::previous));
    for (int i = 1; i < 5; ++i) {
      ASSERT_TRUE(isNodeWalk(*p, NodeWalk::next)) << flags;
      EXPECT_EQ(currentIndex(*p), i);
      EXPECT_EQ(Bytes(n.currentKey(), n.currentKey() + 4), fiveEntries()[i].key);
    }
    EXPECT_FALSE(isNodeWalk(*p, NodeWalk::next));
    EXPECT_EQ(currentIndex(*p), 4);
    for (int i = 3; i >= 0; --i) {
      ASSERT_TRUE(isNodeWalk(*p, NodeWalk::previous)) << flags;
      EXPECT_EQ(currentIndex(*p), i);
      EXPECT_EQ(Bytes(n.currentKey(), n.currentKey() + 4), fiveEntries()[i].key);
    }
    ASSERT_TRUE(isNodeWalk(*p, NodeWalk::last));
    EXPECT_EQ(currentIndex(*p), 4);
    EXPECT_EQ(n.next, n.used);
    // Walking on from no current entry starts at the first.
    n.cur = 0;
    ASSERT_TRUE(isNodeWalk(*p, NodeWalk::next));
    EXPECT_EQ(currentIndex(*p), 0);
  }
}

TYPED_TEST(NodeSearchTest, CompressedWalkBackDecodesFromTheStart) {
  auto p = this->pathWith(4, ISK_LCOMPRESS, fiveEntries());
  Node& n = *p->current;
  ASSERT_TRUE(isNodeWalk(*p, NodeWalk::first));
  ASSERT_TRUE(isNodeWalk(*p, NodeWalk::next));
  ASSERT_TRUE(isNodeWalk(*p, NodeWalk::next));
  std::fill(n.expanded.begin(), n.expanded.end(), '?');
  ASSERT_TRUE(isNodeWalk(*p, NodeWalk::previous));
  EXPECT_EQ(currentIndex(*p), 1);
  EXPECT_EQ(n.expanded, key4("d   "));
}

TYPED_TEST(NodeSearchTest, CurrentEntryCarriesPointerAndSerial) {
  const std::vector<Entry> entries = {
      {key4("aaaa"), 0, 0x00010203}, {key4("aaaa"), 1, 0x00040506}, {key4("bbbb"), 0, 7}};
  for (int flags : {ISK_DUPS, ISK_DUPS | ISK_DCOMPRESS}) {
    auto p = this->pathWith(4, flags, entries);
    Node& n = *p->current;
    ASSERT_TRUE(isNodeWalk(*p, NodeWalk::first));
    // Under duplicate compression the first pointer carries the repeat mark.
    EXPECT_EQ(n.buffer[n.next - 4] & kRepeatMark, (flags & ISK_DCOMPRESS) ? kRepeatMark : 0);
    EXPECT_EQ(n.pointer, 0x00010203);
    EXPECT_EQ(n.serial, 0);
    ASSERT_TRUE(isNodeWalk(*p, NodeWalk::next));
    EXPECT_EQ(n.pointer, 0x00040506);
    EXPECT_EQ(n.serial, 1);
    EXPECT_EQ(Bytes(n.currentKey(), n.currentKey() + 4), key4("aaaa"));
  }
}

TYPED_TEST(NodeSearchTest, EmptyNodes) {
  auto flat = this->pathWith(4, 0, {});
  EXPECT_FALSE(isNodeWalk(*flat, NodeWalk::first));
  EXPECT_FALSE(isNodeWalk(*flat, NodeWalk::last));
  EXPECT_FALSE(isNodeWalk(*flat, NodeWalk::next));
  auto comp = this->pathWith(4, ISK_TCOMPRESS, {});
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(isNodeWalk(*comp, NodeWalk::first), IsamFailure);
  ::testing::internal::GetCapturedStderr();
}

TYPED_TEST(NodeSearchTest, UsedLengthOutsideTheNodeIsCorrupt) {
  RegisteredFile r;
  auto p = isPathMake(r.file, makeKey({part(0, 4, CHARTYPE)}));
  auto node = isMakeNode(r.file, *p);
  for (int used : {0, 1, 1022, 5000}) {
    st_int(used, node->buffer.data());
    const int result = isCall(&r.file, CallKind::read, [&] {
      isInitInfo(r.file, *node);
      return 1;
    });
    EXPECT_EQ(result, 0) << used;
    EXPECT_EQ(r.file.iserrno, 105) << used;
  }
  st_int(1021, node->buffer.data());
  node->buffer[1022] = 0xFF;
  isInitInfo(r.file, *node);
  EXPECT_EQ(node->used, 1021);
  EXPECT_EQ(node->level, -1);
}

TYPED_TEST(NodeSearchTest, FreeingAChangedOrSplitNodeIsAConsistencyFailure) {
  auto p = isPathMake(this->file, makeKey({part(0, 4, CHARTYPE)}));
  isFreeNode(isMakeNode(this->file, *p));
  auto changed = isMakeNode(this->file, *p);
  changed->state = NodeState::changed;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(isFreeNode(std::move(changed)), IsamFailure);
  auto split = isMakeNode(this->file, *p);
  split->split = isMakeNode(this->file, *p);
  EXPECT_THROW(isFreeNode(std::move(split)), IsamFailure);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "fatal isam error isnode(1)\nfatal isam error isnode(1)\n");
}

// Entries of sorted keys, pointers their positions, equal keys numbered by
// serials from 0.
std::vector<Entry> numberedEntries(const std::vector<Bytes>& keys) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int32_t serial = (i > 0 && keys[i] == keys[i - 1]) ? entries.back().serial + 1 : 0;
    entries.push_back({keys[i], serial, static_cast<int32_t>(i)});
  }
  return entries;
}

// The searches for k over the node's entries, whose keys (sorted by less,
// pointers their positions) are given, agree with lower_bound (match) and
// upper_bound (great); the upper bound, for further checks.
template <class Less>
int expectBounds(Path& p, const std::vector<Bytes>& keys, const Bytes& k, Less less,
                 const std::string& where) {
  const int count = static_cast<int>(keys.size());
  const int lower =
      static_cast<int>(std::lower_bound(keys.begin(), keys.end(), k, less) - keys.begin());
  const int upper =
      static_cast<int>(std::upper_bound(keys.begin(), keys.end(), k, less) - keys.begin());
  EXPECT_EQ(isNodeMatch(p, k.data()), lower < count) << where;
  EXPECT_EQ(p.current->pointer, std::min(lower, count - 1)) << where;
  EXPECT_EQ(isNodeGreat(p, k.data()), upper < count) << where;
  EXPECT_EQ(p.current->pointer, std::min(upper, count - 1)) << where;
  // The same searches as a descent makes them: the key cut into words once.
  KeyOrder order(p);
  const KeyWords words(order, k.data());
  order.attach(words);
  EXPECT_EQ(isNodeMatch(p, order, k.data()), lower < count) << where << " by words";
  EXPECT_EQ(p.current->pointer, std::min(lower, count - 1)) << where << " by words";
  EXPECT_EQ(isNodeGreat(p, order, k.data()), upper < count) << where << " by words";
  EXPECT_EQ(p.current->pointer, std::min(upper, count - 1)) << where << " by words";
  return upper;
}

TYPED_TEST(NodeSearchTest, SeededSearchesAgreeWithLowerAndUpperBound) {
  std::mt19937 rng(7);
  const char letters[] = "ab c";
  for (int flags : kFlagSets) {
    for (int keylen : {3, 12}) {
      // Sorted keys with duplicates when the index allows them.
      std::uniform_int_distribution<int> pick(0, 3);
      auto randomKey = [&] {
        Bytes k(keylen);
        for (uint8_t& c : k) c = letters[pick(rng)];
        return k;
      };
      std::vector<Bytes> keys;
      for (int i = 0; i < 40; ++i) keys.push_back(randomKey());
      std::sort(keys.begin(), keys.end(), keyLess);
      if ((flags & ISK_DUPS) == 0) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      const std::vector<Entry> entries = numberedEntries(keys);
      auto p = this->pathWith(keylen, flags, entries);
      const int count = this->stored;
      ASSERT_GT(count, 0);
      keys.resize(count);

      // Probes one after another, so compressed searches resume from
      // wherever the last one left the node.
      for (int probe = 0; probe < 200; ++probe) {
        const Bytes k = probe % 3 == 0 ? keys[probe % count] : randomKey();
        const int upper = expectBounds(*p, keys, k, keyLess,
                                       std::to_string(flags) + " probe " + std::to_string(probe));
        EXPECT_EQ(Bytes(p->current->currentKey(), p->current->currentKey() + keylen),
                  keys[std::min(upper, count - 1)]);
        if (probe % 7 == 0) isNodeWalk(*p, static_cast<NodeWalk>(probe % 4));
      }
    }
  }
}

// A key description of the parts under the flags.
keydesc keyOf(const std::vector<keypart>& parts, int flags) {
  keydesc kd{};
  kd.k_flags = static_cast<int16_t>(flags);
  kd.k_nparts = static_cast<int16_t>(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) kd.k_part[i] = parts[i];
  return kd;
}

// Keys of texts and integers (signed first bytes, parts at odd offsets,
// descending parts, a partial compare length) and of other types: searches
// agree with lower_bound / upper_bound under the key comparison itself.
TYPED_TEST(NodeSearchTest, SearchesFollowTheKeyComparisonOfEveryPartShape) {
  struct Shape {
    const char* what;
    std::vector<keypart> parts;
    int compareLength;  // 0: the whole key
  };
  const Shape shapes[] = {
      {"text", {part(0, 6, CHARTYPE)}, 0},
      {"long, text", {part(0, 4, LONGTYPE), part(4, 5, CHARTYPE)}, 0},
      {"text, int, long at odd offsets",
       {part(0, 3, CHARTYPE), part(3, 2, INTTYPE), part(5, 4, LONGTYPE)},
       0},
      {"zero-ended text, long", {part(0, 3, ZSTRTYPE), part(3, 4, LONGTYPE)}, 0},
      {"long, descending text",
       {part(0, 4, LONGTYPE), part(4, 3, CHARTYPE | kKeyDescending)},
       0},
      {"descending long", {part(0, 4, LONGTYPE | kKeyDescending)}, 0},
      {"machine long, text", {part(0, 4, MLONGTYPE), part(4, 2, CHARTYPE)}, 0},
      {"text, machine long", {part(0, 4, CHARTYPE), part(4, 4, MLONGTYPE)}, 0},
      {"machine int, text, descending machine long",
       {part(0, 2, MINTTYPE), part(2, 2, CHARTYPE), part(4, 4, MLONGTYPE | kKeyDescending)},
       0},
      {"text, machine long past the first word", {part(0, 9, CHARTYPE), part(9, 4, MLONGTYPE)}, 0},
      {"long, text under a compare length of 5", {part(0, 4, LONGTYPE), part(4, 4, CHARTYPE)}, 5},
      {"long, int under a compare length of 4", {part(0, 4, LONGTYPE), part(4, 2, INTTYPE)}, 4},
      {"long, long, text: signs in the first word",
       {part(0, 4, LONGTYPE), part(4, 4, LONGTYPE), part(8, 4, CHARTYPE)},
       0},
      {"text, long across the first word's end under a compare length of 9",
       {part(0, 6, CHARTYPE), part(6, 4, LONGTYPE), part(10, 2, CHARTYPE)},
       9},
      {"long", {part(0, 4, LONGTYPE)}, 0},
      {"int, text: two overlapping 4-byte words", {part(0, 2, INTTYPE), part(2, 3, CHARTYPE)}, 0},
      {"text, int: a sign in the second 4-byte word", {part(0, 3, CHARTYPE), part(3, 2, INTTYPE)}, 0},
      {"long, text: one word", {part(0, 4, LONGTYPE), part(4, 4, CHARTYPE)}, 0},
      {"text, int, text: a sign in the overlapping last word",
       {part(0, 9, CHARTYPE), part(9, 2, INTTYPE), part(11, 1, CHARTYPE)},
       0},
      {"long, text of 20", {part(0, 4, LONGTYPE), part(4, 20, CHARTYPE)}, 0},
      {"long, text of 20 under a compare length of 13",
       {part(0, 4, LONGTYPE), part(4, 20, CHARTYPE)},
       13},
      {"long, text past the words' reach", {part(0, 4, LONGTYPE), part(4, 126, CHARTYPE)}, 0},
  };
  const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 'a', ' '};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, sizeof bytes - 1);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    for (int flags : {0, ISK_DUPS, ISK_LCOMPRESS | ISK_DUPS}) {
      auto p = isPathMake(this->file, keyOf(shape.parts, flags));
      const int keylen = p->kd.k_len;
      // Keys longer than the words reach are for flat nodes: compressed
      // nodes take no words, and their random bytes need not compress.
      if (keylen > 128 && p->compressed()) continue;
      auto randomKey = [&] {
        Bytes k(keylen);
        for (uint8_t& c : k) c = bytes[pick(rng)];
        return k;
      };
      // The node is built in the order of the whole key; searches may
      // compare less of it.
      auto less = [&](const Bytes& a, const Bytes& b) {
        return isKeyCmp(*p, a.data(), b.data()) < 0;
      };
      std::vector<Bytes> keys;
      for (int i = 0; i < 40; ++i) keys.push_back(randomKey());
      std::sort(keys.begin(), keys.end(), less);
      std::vector<Entry> entries;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        entries.push_back({keys[i], 0, static_cast<int32_t>(i)});
      }
      p->current = isMakeNode(this->file, *p);
      const int count = buildNode(*p, *p->current, entries);
      ASSERT_GT(count, 0);
      isInitInfo(this->file, *p->current);
      keys.resize(count);
      if (shape.compareLength > 0) p->compareLength = shape.compareLength;
      for (int probe = 0; probe < 150; ++probe) {
        const Bytes k = probe % 3 == 0 ? keys[probe % count] : randomKey();
        expectBounds(*p, keys, k, less, std::to_string(flags) + " probe " + std::to_string(probe));
      }
    }
  }
}


int sign(int v) { return (v > 0) - (v < 0); }

// The key order a search makes once agrees with the key comparison over
// keys of machine-order integers (aligned in the first word or not, past it,
// cut by the compare length), descending parts, texts and big-endian
// integers: every pair compares the same, from the first byte and from any
// byte the pair agrees up to, and a key that agrees with the second one
// past the difference the order reports compares as that one did.
TYPED_TEST(NodeSearchTest, TheKeyOrderAgreesWithTheKeyComparison) {
  struct Shape {
    const char* what;
    std::vector<keypart> parts;
    int compareLength;  // 0: the whole key
    bool byDifference;  // the order compares by the first differing byte
  };
  constexpr int kDown = kKeyDescending;
  const Shape shapes[] = {
      {"text, machine long", {part(0, 4, CHARTYPE), part(4, 4, MLONGTYPE)}, 0, true},
      {"machine long", {part(0, 4, MLONGTYPE)}, 0, true},
      {"machine int", {part(0, 2, MINTTYPE)}, 0, true},
      {"machine long, text", {part(0, 4, MLONGTYPE), part(4, 3, CHARTYPE)}, 0, true},
      {"machine ints and a text",
       {part(0, 2, MINTTYPE), part(2, 2, MINTTYPE), part(4, 4, CHARTYPE)},
       0,
       true},
      {"two machine longs in one part", {part(0, 8, MLONGTYPE), part(8, 2, CHARTYPE)}, 0, true},
      {"text, machine long not aligned", {part(0, 3, CHARTYPE), part(3, 4, MLONGTYPE)}, 0, true},
      {"machine long across the first word's end",
       {part(0, 6, CHARTYPE), part(6, 4, MLONGTYPE), part(10, 2, CHARTYPE)},
       0,
       true},
      {"machine integers past the first word",
       {part(0, 8, CHARTYPE), part(8, 4, MLONGTYPE), part(12, 2, MINTTYPE), part(14, 3, CHARTYPE)},
       0,
       true},
      {"descending machine long, text",
       {part(0, 4, MLONGTYPE | kDown), part(4, 4, CHARTYPE)},
       0,
       true},
      {"text, descending long, descending machine int",
       {part(0, 2, CHARTYPE), part(2, 4, LONGTYPE | kDown), part(6, 2, MINTTYPE | kDown)},
       0,
       true},
      {"descending text past the first word",
       {part(0, 8, LONGTYPE), part(8, 6, CHARTYPE | kDown), part(14, 4, MLONGTYPE)},
       0,
       true},
      {"long, machine long, text of 20",
       {part(0, 4, LONGTYPE), part(4, 4, MLONGTYPE), part(8, 20, CHARTYPE)},
       0,
       true},
      {"text, machine long under a compare length of 6",
       {part(0, 4, CHARTYPE), part(4, 4, MLONGTYPE)},
       6,
       false},
      {"text, machine long under a compare length of 4",
       {part(0, 4, CHARTYPE), part(4, 4, MLONGTYPE)},
       4,
       true},
      {"text, machine longs under a compare length of 8",
       {part(0, 4, CHARTYPE), part(4, 8, MLONGTYPE)},
       8,
       true},
      {"machine long past 64 bytes", {part(0, 62, CHARTYPE), part(62, 4, MLONGTYPE)}, 0, false},
      {"descending text past 64 bytes", {part(0, 60, CHARTYPE), part(60, 8, CHARTYPE | kDown)}, 0, false},
      {"machine long, double", {part(0, 4, MLONGTYPE), part(4, 8, DOUBLETYPE)}, 0, false},
  };
  const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 'a', ' '};
  // Machine values planted into integer parts: the extremes and around 0.
  const int32_t longs[] = {INT32_MIN, INT32_MIN + 1, -256, -1, 0, 1, 255, 256, INT32_MAX - 1, INT32_MAX};
  const int16_t ints[] = {INT16_MIN, -256, -1, 0, 1, 256, INT16_MAX};
  std::mt19937 rng(31);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    auto p = isPathMake(this->file, keyOf(shape.parts, 0));
    if (shape.compareLength > 0) p->compareLength = shape.compareLength;
    const KeyOrder order(*p);
    EXPECT_EQ(order.byDifference(), shape.byDifference);
    const int keylen = p->kd.k_len;
    const auto length = static_cast<std::size_t>(p->compareLength);
    // Random bytes, with the machine integers' values often planted.
    auto plant = [&](Bytes& k, std::size_t from) {
      int at = 0;
      for (const keypart& kp : shape.parts) {
        const int type = kp.kp_type & kKeyTypeMask;
        const int unit = type == MLONGTYPE ? 4 : type == MINTTYPE ? 2 : 0;
        for (int u = 0; unit != 0 && u + unit <= kp.kp_leng; u += unit) {
          if (static_cast<std::size_t>(at + u) < from || rng() % 3 == 0) continue;
          if (unit == 4) {
            const int32_t v = longs[pick(std::size(longs))];
            std::memcpy(k.data() + at + u, &v, sizeof v);
          } else {
            const int16_t v = ints[pick(std::size(ints))];
            std::memcpy(k.data() + at + u, &v, sizeof v);
          }
        }
        at += kp.kp_leng;
      }
    };
    auto changedFrom = [&](Bytes k, std::size_t from) {
      for (std::size_t i = from; i < k.size(); ++i) k[i] = bytes[pick(sizeof bytes)];
      plant(k, from);
      return k;
    };
    for (int pair = 0; pair < 400; ++pair) {
      const Bytes a = changedFrom(Bytes(keylen), 0);
      // b shares a's first `shared` bytes, then anything.
      const auto shared = pick(static_cast<std::size_t>(keylen) + 1);
      const Bytes b = pair % 5 == 0 ? a : changedFrom(a, shared);
      const std::string where = "pair " + std::to_string(pair);
      const int want = sign(isKeyCmp(*p, a.data(), b.data()));
      ASSERT_EQ(sign(order(a.data(), b.data())), want) << where;
      ASSERT_EQ(sign(order(b.data(), a.data())), -want) << where;
      if (!order.byDifference()) continue;
      std::size_t difference = 0;
      ASSERT_EQ(sign(order.compare(a.data(), b.data(), 0, difference)), want) << where;
      const std::size_t first =
          std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length), b.begin()).first -
          a.begin();
      ASSERT_GE(difference, first) << where;
      // Any byte the keys agree up to may start the compare.
      for (std::size_t from = 0; from <= first && from < length; ++from) {
        std::size_t d = 0;
        ASSERT_EQ(sign(order.compare(a.data(), b.data(), from, d)), want) << where << " from " << from;
        ASSERT_EQ(d, difference) << where << " from " << from;
      }
      // Past the difference reported, b's bytes do not matter.
      if (want != 0) {
        ASSERT_LT(difference, length) << where;
        const Bytes other = changedFrom(b, difference + 1);
        ASSERT_EQ(sign(isKeyCmp(*p, a.data(), other.data())), want) << where << " past the difference";
      }
    }
  }
}

// The entry a plain search finds: every entry decoded in turn from the node's
// start and compared whole; its position (the pointers), or the last entry's
// with found false.
struct PlainFind {
  bool found;
  int at;
};
PlainFind plainSearch(const Path& p, const Node& n, const Bytes& k, bool greater) {
  const std::span<const uint8_t> bytes(n.data(), n.buffer.size());
  Bytes entry(p.kd.k_len);
  int offset = index_node::kEntries;
  int at = 0;
  for (;; ++at) {
    offset += isCompScan(bytes, entry.data(), offset, offset + 1, p.kd.k_flags, p.kd.k_len,
                         p.serialWidth);
    const int c = isKeyCmp(p, k.data(), entry.data());
    if (greater ? c < 0 : c <= 0) return {true, at};
    if (offset >= n.used) return {false, at};
  }
}

// True when a compare length of `length` bytes ends inside a machine integer.
bool cutsMachineInteger(const std::vector<keypart>& parts, int length) {
  int at = 0;
  for (const keypart& kp : parts) {
    const int type = kp.kp_type & kKeyTypeMask;
    const int unit = type == MLONGTYPE ? 4 : type == MINTTYPE ? 2 : 0;
    if (unit != 0 && length > at && length < at + kp.kp_leng && (length - at) % unit != 0) return true;
    at += kp.kp_leng;
  }
  return false;
}

// Compressed nodes whose neighbouring keys share prefixes of every length
// (duplicates among them, bytes that lower a stored leading count or fall to
// trailing compression), searched under the whole key and every shorter
// compare length: a search finds what the plain search finds, from a fresh
// node and from wherever the last search or a walk left it.
TYPED_TEST(NodeSearchTest, CompressedSearchesAgreeWithAPlainEntryByEntrySearch) {
  struct Shape {
    const char* what;
    std::vector<keypart> parts;
  };
  const Shape shapes[] = {
      {"text", {part(0, 8, CHARTYPE)}},
      {"text, long", {part(0, 4, CHARTYPE), part(4, 4, LONGTYPE)}},
      {"text, int, long at odd offsets",
       {part(0, 3, CHARTYPE), part(3, 2, INTTYPE), part(5, 4, LONGTYPE)}},
      {"long, descending text", {part(0, 4, LONGTYPE), part(4, 5, CHARTYPE | kKeyDescending)}},
      {"text across the first word, long", {part(0, 10, CHARTYPE), part(10, 4, LONGTYPE)}},
      {"text, machine long", {part(0, 4, CHARTYPE), part(4, 4, MLONGTYPE)}},
      {"machine long, machine int, text", {part(0, 4, MLONGTYPE), part(4, 2, MINTTYPE), part(6, 3, CHARTYPE)}},
      {"text, descending machine long across the first word's end, machine int",
       {part(0, 7, CHARTYPE), part(7, 4, MLONGTYPE | kKeyDescending), part(11, 2, MINTTYPE)}},
  };
  const int flagSets[] = {ISK_LCOMPRESS,
                          ISK_LCOMPRESS | ISK_TCOMPRESS,
                          ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_NULLTRAIL | ISK_DUPS,
                          ISK_DCOMPRESS | ISK_DUPS,
                          ISK_DCOMPRESS | ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DUPS};
  const uint8_t bytes[] = {0x00, 0x01, 0x20, 0x7F, 0x80, 0xFF, 'a', 'b'};
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> pick(0, sizeof bytes - 1);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    for (int flags : flagSets) {
      SCOPED_TRACE(flags);
      auto p = isPathMake(this->file, keyOf(shape.parts, flags));
      const int keylen = p->kd.k_len;
      auto less = [&](const Bytes& a, const Bytes& b) {
        return isKeyCmp(*p, a.data(), b.data()) < 0;
      };
      // Each key shares its first `shared` bytes with one made before it,
      // for every length; some repeat, for the keyless entries.
      std::vector<Bytes> keys;
      Bytes base(keylen);
      for (uint8_t& c : base) c = bytes[pick(rng)];
      keys.push_back(base);
      for (int round = 0; round < 3; ++round) {
        for (int shared = 0; shared <= keylen; ++shared) {
          Bytes k = keys[rng() % keys.size()];
          for (int i = shared; i < keylen; ++i) k[i] = bytes[pick(rng)];
          keys.push_back(k);
          if (rng() % 4 == 0) keys.push_back(k);
        }
      }
      std::sort(keys.begin(), keys.end(), less);
      if ((flags & ISK_DUPS) == 0) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      const std::vector<Entry> entries = numberedEntries(keys);
      p->current = isMakeNode(this->file, *p);
      const int count = buildNode(*p, *p->current, entries);
      ASSERT_GT(count, 1);
      isInitInfo(this->file, *p->current);
      keys.resize(count);
      // Probes: the keys, each with one byte moved up and down, and others.
      std::vector<Bytes> probes;
      for (const Bytes& k : keys) {
        probes.push_back(k);
        Bytes up = k;
        Bytes down = k;
        const int at = static_cast<int>(rng() % keylen);
        ++up[at];
        --down[at];
        probes.push_back(up);
        probes.push_back(down);
      }
      for (int i = 0; i < 30; ++i) {
        Bytes k(keylen);
        for (uint8_t& c : k) c = bytes[pick(rng)];
        probes.push_back(k);
      }
      Node& n = *p->current;
      for (int length = keylen; length >= 1; --length) {
        // A compare length inside a machine integer compares its whole
        // value only where the bytes before that length differ: entries in
        // key order need not compare in order then, and no search can agree
        // with an entry-by-entry one.
        if (cutsMachineInteger(shape.parts, length)) continue;
        p->compareLength = length;
        for (std::size_t i = 0; i < probes.size(); ++i) {
          const Bytes& k = probes[i];
          const std::string where = "length " + std::to_string(length) + " probe " + std::to_string(i);
          if (i % 5 == 0) n.cur = 0;
          if (i % 7 == 0) isNodeWalk(*p, static_cast<NodeWalk>(i % 4));
          for (bool greater : {false, true}) {
            const PlainFind want = plainSearch(*p, n, k, greater);
            const bool got = greater ? isNodeGreat(*p, k.data()) : isNodeMatch(*p, k.data());
            ASSERT_EQ(got, want.found) << where << (greater ? " great" : " match");
            ASSERT_EQ(n.pointer, want.at) << where << (greater ? " great" : " match");
            ASSERT_EQ(Bytes(n.currentKey(), n.currentKey() + keylen), keys[want.at]) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
