// B-tree insertion, deletion and walking on real index files: split shapes,
// root growth in the root's own node, duplicates and their serials, nodes
// leaving the tree, and finding a remembered entry after another handle
// changed the tree.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "isam/call_interface.h"
#include "isam/tests/tree_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

constexpr int kRoot = 3;
constexpr int kWide = 72;  // flat entries of 76 bytes: 13 fill a 1024-byte leaf

Bytes wideKey(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%04d", i);
  return textKey(text, kWide);
}

template <class B>
class BTreeTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  IsamFile& build(keydesc kd, int mode = ISM_INOUT | ISM_EXCLLOCK, int reclen = 120) {
    base_ = dir_.file("t" + std::to_string(files_++));
    fd_ = TW_ISAM_C(isbuild)(base_.c_str(), reclen, &kd, mode);
    EXPECT_GE(fd_, 0) << TW_ISAM_C(iserrno);
    return handleOf(fd_);
  }
  IsamFile& buildWide(int flags = 0) { return build(makeKey({part(0, kWide, CHARTYPE)}, flags)); }

  Bytes node(int32_t n) { return rawNode(base_, n); }
  std::vector<EntryInfo> entries(int32_t n, int index = 0) {
    return nodeEntries(*handleOf(fd_).paths[index], node(n));
  }
  Bytes index() { return readRaw(base_ + ".idx", 0, 1 << 20); }

  std::string base_;
  int fd_ = -1;
  int files_ = 0;
};
TYPED_TEST_SUITE(BTreeTest, Builds, BuildName);

TYPED_TEST(BTreeTest, FirstEntryGoesToTheEmptyRoot) {
  IsamFile& h = this->buildWide();
  ASSERT_TRUE(treeInsert(h, 0, wideKey(1), 7));
  const Bytes root = this->node(kRoot);
  EXPECT_EQ(nodeUsed(root), 2 + 76);
  EXPECT_EQ(nodeLevel(root), 0);
  EXPECT_EQ(Bytes(root.begin() + 2, root.begin() + 2 + kWide), wideKey(1));
  EXPECT_EQ(ld_long(root.data() + 2 + kWide), 7);
}

TYPED_TEST(BTreeTest, FullLeafSplitsAfterTheFirstHalfOfItsEntries) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(2 * i), i + 1));
  ASSERT_EQ(nodeUsed(this->node(kRoot)), 990);
  ASSERT_EQ(nodeLevel(this->node(kRoot)), 0);

  // After the seventh entry: the first six go to the new node 4, the other
  // seven and the new one stay in the old node, which moves to node 5.
  ASSERT_TRUE(treeInsert(h, 0, wideKey(13), 100));
  const auto root = this->entries(kRoot);
  EXPECT_EQ(nodeLevel(this->node(kRoot)), 1);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].key, wideKey(10));
  EXPECT_EQ(root[0].pointer, 4);
  EXPECT_EQ(root[1].key, wideKey(10));
  EXPECT_EQ(root[1].pointer, 5);
  const auto left = this->entries(4);
  const auto right = this->entries(5);
  ASSERT_EQ(left.size(), 6u);
  ASSERT_EQ(right.size(), 8u);
  EXPECT_EQ(left.back().key, wideKey(10));
  EXPECT_EQ(right[0].key, wideKey(12));
  EXPECT_EQ(right[1].key, wideKey(13));
  EXPECT_EQ(right[1].pointer, 100);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexCount), 5);
  EXPECT_EQ(walk(h, 0).size(), 14u);
}

TYPED_TEST(BTreeTest, AppendingFillsLeavesAndRaisesTheLastSeparator) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  // Appending sends every old entry to the new node; the old keeps the new.
  auto root = this->entries(kRoot);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].key, wideKey(12));
  EXPECT_EQ(root[0].pointer, 4);
  EXPECT_EQ(root[1].key, wideKey(12));
  EXPECT_EQ(root[1].pointer, 5);
  EXPECT_EQ(this->entries(4).size(), 13u);
  ASSERT_EQ(this->entries(5).size(), 1u);

  // Keys above the root's last key still reach the rightmost leaf; when it
  // splits, the separator put before the last entry raises its key.
  for (int i = 14; i < 26; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  ASSERT_EQ(this->entries(5).size(), 13u);
  EXPECT_EQ(this->entries(kRoot).size(), 2u);
  ASSERT_TRUE(treeInsert(h, 0, wideKey(26), 27));
  root = this->entries(kRoot);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[1].key, wideKey(25));
  EXPECT_EQ(root[1].pointer, 6);
  EXPECT_EQ(root[2].key, wideKey(25));
  EXPECT_EQ(root[2].pointer, 5);
  EXPECT_EQ(this->entries(6).size(), 13u);
  EXPECT_EQ(this->entries(5).size(), 1u);
}

TYPED_TEST(BTreeTest, FullLeafSplitsAtHalfItsEntriesWhereverTheNewOneGoes) {
  // Leaves holding an odd and an even number of entries, with and without
  // serials; the new entry first, inside, before the last and appended.
  struct Shape {
    int length;
    int flags;
  };
  for (const Shape shape : {Shape{kWide, 0}, Shape{60, 0}, Shape{60, ISK_DUPS}, Shape{4, 0}}) {
    for (const char* where : {"first", "inside", "before last", "appended"}) {
      SCOPED_TRACE(std::to_string(shape.length) + " " + std::to_string(shape.flags) + " " + where);
      IsamFile& h = this->build(makeKey({part(0, shape.length, CHARTYPE)}, shape.flags));
      auto key = [&](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d", i);
        return textKey(text, shape.length);
      };
      // Even keys until the next one would split the root leaf.
      int count = 0;
      while (nodeLevel(this->node(kRoot)) == 0) {
        const int before = nodeUsed(this->node(kRoot));
        ASSERT_TRUE(treeInsert(h, 0, key(2 * count), count + 1));
        if (nodeLevel(this->node(kRoot)) != 0) {
          // That one split it: start again one entry short.
          ASSERT_GT(before, 2);
          break;
        }
        ++count;
      }
      IsamFile& g = this->build(makeKey({part(0, shape.length, CHARTYPE)}, shape.flags));
      for (int i = 0; i < count; ++i) ASSERT_TRUE(treeInsert(g, 0, key(2 * i), i + 1));
      ASSERT_EQ(nodeLevel(this->node(kRoot)), 0);
      const std::string at = where;
      // Odd keys fall between the even ones.
      const int k = at == "first"         ? -1
                    : at == "inside"      ? 2 * (count / 2) - 1
                    : at == "before last" ? 2 * count - 3
                                          : 2 * count;
      ASSERT_TRUE(treeInsert(g, 0, key(k), 1000));
      const auto root = this->entries(kRoot);
      ASSERT_EQ(root.size(), 2u);
      const auto left = this->entries(root[0].pointer);
      const auto right = this->entries(root[1].pointer);
      if (at == "appended") {
        EXPECT_EQ(static_cast<int>(left.size()), count);
        EXPECT_EQ(right.size(), 1u);
      } else {
        // The first half of the old entries, rounded down, goes to the new node.
        const bool intoLeft = k < 2 * (count / 2);
        EXPECT_EQ(static_cast<int>(left.size()), count / 2 + (intoLeft ? 1 : 0));
        EXPECT_EQ(static_cast<int>(right.size()), count - count / 2 + (intoLeft ? 0 : 1));
      }
      EXPECT_EQ(root[0].key, left.back().key);
      const auto all = walk(g, 0);
      ASSERT_EQ(static_cast<int>(all.size()), count + 1);
      for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].key, all[i].key);
    }
  }
}

// Flat leaves decide duplicates and serials from the entry before the new
// one where it lies; compressed leaves decode it. Both refuse and order the
// same inserts alike, and in a flat leaf an entry after an equal key has
// the serial one above that key's.
TYPED_TEST(BTreeTest, FlatLeavesNumberEqualKeysFromTheEntryBefore) {
  for (const int unique : {0, 1}) {
    SCOPED_TRACE(unique);
    const int dups = unique ? 0 : ISK_DUPS;
    std::vector<std::vector<Walked>> walks;
    std::vector<std::vector<bool>> accepted;
    for (const int compress : {0, ISK_DCOMPRESS | ISK_TCOMPRESS, ISK_LCOMPRESS}) {
      IsamFile& h = this->build(makeKey({part(0, 24, CHARTYPE)}, dups | compress));
      std::vector<bool> results;
      uint32_t state = 12345;
      for (int i = 0; i < 1500; ++i) {
        state = state * 1103515245u + 12345u;
        char text[16];
        std::snprintf(text, sizeof text, "k%03u", (state >> 16) % 300);
        results.push_back(treeInsert(h, 0, textKey(text, 24), i + 1));
      }
      walks.push_back(walk(h, 0));
      accepted.push_back(results);
      if (compress != 0) continue;
      std::vector<int32_t> leaves;
      std::function<void(int32_t)> visit = [&](int32_t n) {
        if (nodeLevel(this->node(n)) == 0) {
          leaves.push_back(n);
          return;
        }
        for (const EntryInfo& e : this->entries(n)) visit(e.pointer);
      };
      visit(kRoot);
      EXPECT_GT(leaves.size(), 10u);
      for (const int32_t leaf : leaves) {
        const auto entries = this->entries(leaf);
        for (std::size_t i = 1; i < entries.size(); ++i) {
          const bool same = entries[i].key == entries[i - 1].key;
          EXPECT_FALSE(unique && same);
          if (same) {
            EXPECT_EQ(entries[i].serial, entries[i - 1].serial + 1) << leaf << " " << i;
          }
        }
      }
    }
    for (std::size_t k = 1; k < walks.size(); ++k) {
      EXPECT_EQ(accepted[k], accepted[0]);
      EXPECT_EQ(walks[k], walks[0]);
    }
    const auto taken = std::count(accepted[0].begin(), accepted[0].end(), true);
    EXPECT_EQ(static_cast<std::size_t>(taken), walks[0].size());
    EXPECT_EQ(taken, unique ? 298 : 1500);
  }
}

TYPED_TEST(BTreeTest, RootSplitKeepsTheRootNumber) {
  IsamFile& h = this->buildWide();
  int i = 0;
  while (nodeLevel(this->node(kRoot)) < 2) {
    ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
    ASSERT_LT(++i, 400);
  }
  EXPECT_EQ(h.paths[0]->kd.k_rootnode, kRoot);
  const auto root = this->entries(kRoot);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].key, root[1].key);
  // The new node was taken first, the old root's new number after it.
  const int32_t count = rawHeaderLong(this->base_, header::kIndexCount);
  EXPECT_EQ(root[1].pointer, count);
  EXPECT_EQ(root[0].pointer, count - 1);
  EXPECT_EQ(nodeLevel(this->node(root[0].pointer)), 1);
  EXPECT_EQ(nodeLevel(this->node(root[1].pointer)), 1);
  const auto all = walk(h, 0);
  ASSERT_EQ(static_cast<int>(all.size()), i);
  for (int k = 0; k < i; ++k) EXPECT_EQ(all[k].key, wideKey(k));
  EXPECT_EQ(walk(h, 0, true), all);
}

TYPED_TEST(BTreeTest, UniqueIndexRefusesASecondEqualKey) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  const Bytes before = this->index();
  EXPECT_FALSE(treeInsert(h, 0, wideKey(5), 99));
  EXPECT_EQ(h.iserrno, 100);
  EXPECT_EQ(h.isstat, (Status{'2', '2', '2', '2'}));
  EXPECT_EQ(this->index(), before);
  EXPECT_EQ(walk(h, 0).size(), 20u);
}

TYPED_TEST(BTreeTest, DuplicatesFollowTheirEqualKeysWithRisingSerials) {
  IsamFile& h = this->buildWide(ISK_DUPS);
  ASSERT_TRUE(treeInsert(h, 0, wideKey(1), 10));
  ASSERT_TRUE(treeInsert(h, 0, wideKey(3), 30));
  TW_ISAM_C(isstat2) = TW_ISAM_C(isstat4) = '0';
  ASSERT_TRUE(treeInsert(h, 0, wideKey(1), 11));
  EXPECT_EQ(h.isstat[1], '2');
  EXPECT_EQ(h.isstat[3], '2');
  EXPECT_EQ(TW_ISAM_C(isstat2), '2');
  EXPECT_EQ(TW_ISAM_C(isstat4), '2');
  const auto all = walk(h, 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].pointer, 10);
  EXPECT_EQ(all[0].serial, 0);
  EXPECT_EQ(all[1].pointer, 11);
  EXPECT_EQ(all[1].serial, 1);
  EXPECT_EQ(all[2].pointer, 30);
  EXPECT_EQ(all[2].serial, 0);
}

TYPED_TEST(BTreeTest, FirstDuplicateOfALeafContinuesTheSerials) {
  // Duplicates: 80-byte entries, 12 to a leaf. A split in the middle leaves
  // the key K (serials 0 and 1) at the end of the new node; a third K goes
  // to the start of the old one and numbers on from them.
  IsamFile& h = this->buildWide(ISK_DUPS);
  int32_t rec = 1;
  for (int i : {0, 1, 2, 3}) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), rec++));
  ASSERT_TRUE(treeInsert(h, 0, wideKey(10), rec++));
  ASSERT_TRUE(treeInsert(h, 0, wideKey(10), rec++));
  for (int i : {20, 22, 23, 24, 25, 26}) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), rec++));
  ASSERT_EQ(nodeLevel(this->node(kRoot)), 0);
  ASSERT_TRUE(treeInsert(h, 0, wideKey(21), rec++));
  ASSERT_EQ(nodeLevel(this->node(kRoot)), 1);
  ASSERT_EQ(this->entries(4).back().key, wideKey(10));
  ASSERT_EQ(this->entries(4).back().serial, 1);

  ASSERT_TRUE(treeInsert(h, 0, wideKey(10), 99));
  const auto right = this->entries(5);
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(right[0].key, wideKey(10));
  EXPECT_EQ(right[0].pointer, 99);
  EXPECT_EQ(right[0].serial, 2);
}

TYPED_TEST(BTreeTest, EmptiedNodesLeaveTheTree) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  // Node 5 holds only the last key: removing it frees the node and its
  // entry in the root, and the node is the next one handed out.
  ASSERT_TRUE(treeDelete(h, 0, wideKey(13), 14));
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexFree), 5);
  auto root = this->entries(kRoot);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].pointer, 4);
  ASSERT_TRUE(treeInsert(h, 0, wideKey(13), 14));
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexFree), 0);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexCount), 5);
  root = this->entries(kRoot);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].pointer, 5);
  EXPECT_EQ(root[1].pointer, 4);

  // Emptying the whole tree leaves an empty leaf root.
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(treeDelete(h, 0, wideKey(i), i + 1));
  const Bytes empty = this->node(kRoot);
  EXPECT_EQ(nodeUsed(empty), 2);
  EXPECT_EQ(nodeLevel(empty), 0);
  EXPECT_TRUE(walk(h, 0).empty());
  bool more = true;
  EXPECT_EQ(writeCall(h, [&] { more = isTreeDelete(h, *h.paths[0], wideKey(1).data(), 2); }), 1);
  EXPECT_FALSE(more);
}

TYPED_TEST(BTreeTest, DeletingALeafsLargestKeyLeavesTheSeparator) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(2 * i), i + 1));
  ASSERT_TRUE(treeInsert(h, 0, wideKey(13), 100));
  ASSERT_TRUE(treeDelete(h, 0, wideKey(10), 6));
  const auto root = this->entries(kRoot);
  EXPECT_EQ(root[0].key, wideKey(10));
  // A search for it enters the left leaf and falls through to the right one.
  Path& p = *h.paths[0];
  inCall(h, CallKind::read, [&] {
    EXPECT_TRUE(isTreeMatch(h, p, wideKey(10).data()));
    EXPECT_EQ(currentOf(p).key, wideKey(12));
    EXPECT_EQ(p.current->number, 5);
  });
}

TYPED_TEST(BTreeTest, DeletesTheDuplicatePointingToTheRecord) {
  for (int standOn : {7, 9, 12}) {
    IsamFile& h = this->buildWide(ISK_DUPS);
    ASSERT_TRUE(treeInsert(h, 0, wideKey(0), 1));
    for (int32_t rec : {7, 9, 12}) ASSERT_TRUE(treeInsert(h, 0, wideKey(5), rec));
    ASSERT_TRUE(treeInsert(h, 0, wideKey(9), 2));
    Path& p = *h.paths[0];
    inCall(h, CallKind::read, [&] {
      isTreeMatch(h, p, wideKey(5).data());
      while (p.current->pointer != standOn) isTreeNext(h, p);
    });
    ASSERT_TRUE(treeDelete(h, 0, wideKey(5), 9)) << standOn;
    std::vector<int32_t> left;
    for (const Walked& w : walk(h, 0)) left.push_back(w.pointer);
    EXPECT_EQ(left, (std::vector<int32_t>{1, 7, 12, 2})) << standOn;
  }
}

// A run of equal keys over several leaves (13 wide entries fill one), in a
// flat and a compressed index: deletes of entries first in the run, inside
// a leaf, last and first in a leaf, and last in the run each remove just
// that entry; a delete of a record the run does not hold (the one under the
// key after it, one under the key before it, one deleted, one nowhere) fails
// with 111 and changes nothing. (A path standing on the record's own entry
// removes that one, so the path is moved off the key after the run first.)
TYPED_TEST(BTreeTest, DeletesAmongEqualKeysOverSeveralLeaves) {
  for (int flags : {ISK_DUPS, ISK_DUPS | ISK_TCOMPRESS}) {
    SCOPED_TRACE(flags);
    IsamFile& h = this->buildWide(flags);
    ASSERT_TRUE(treeInsert(h, 0, wideKey(0), 100));
    std::vector<int32_t> left = {100};
    for (int32_t rec = 1; rec <= 40; ++rec) {
      ASSERT_TRUE(treeInsert(h, 0, wideKey(5), rec));
      left.push_back(rec);
    }
    ASSERT_TRUE(treeInsert(h, 0, wideKey(9), 200));
    left.push_back(200);
    for (int32_t rec : {1, 6, 13, 14, 26, 27, 40, 39, 20}) {
      SCOPED_TRACE(rec);
      ASSERT_TRUE(treeDelete(h, 0, wideKey(5), rec));
      left.erase(std::find(left.begin(), left.end(), rec));
      std::vector<int32_t> walked;
      for (const Walked& w : walk(h, 0)) walked.push_back(w.pointer);
      EXPECT_EQ(walked, left);
    }
    const Bytes before = this->index();
    inCall(h, CallKind::read, [&] { isTreeMatch(h, *h.paths[0], wideKey(0).data()); });
    for (int32_t rec : {200, 100, 13, 999}) {
      SCOPED_TRACE(rec);
      EXPECT_FALSE(treeDelete(h, 0, wideKey(5), rec));
      EXPECT_EQ(h.iserrno, 111);
    }
    EXPECT_EQ(this->index(), before);
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(BTreeTest, DeletingAnEntryThatIsNotThereChangesNothing) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  const Bytes before = this->index();
  for (auto [key, rec] : {std::pair{4, 9}, std::pair{50, 1}}) {
    EXPECT_FALSE(treeDelete(h, 0, wideKey(key), rec));
    EXPECT_EQ(h.iserrno, 111);
    EXPECT_EQ(h.isstat, (Status{'2', '3', '2', '3'}));
  }
  EXPECT_EQ(this->index(), before);
}

TYPED_TEST(BTreeTest, WalkingStopsOnTheEntriesAtTheEnds) {
  IsamFile& h = this->buildWide();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(treeInsert(h, 0, wideKey(i), i + 1));
  Path& p = *h.paths[0];
  inCall(h, CallKind::read, [&] {
    isTreeLast(h, p);
    EXPECT_FALSE(isTreeNext(h, p));
    EXPECT_EQ(currentOf(p).key, wideKey(29));
    EXPECT_TRUE(isTreePrev(h, p));
    EXPECT_EQ(currentOf(p).key, wideKey(28));
    isTreeFirst(h, p);
    EXPECT_FALSE(isTreePrev(h, p));
    EXPECT_EQ(currentOf(p).key, wideKey(0));
    // Greater than and not smaller than; above every key: the last entry.
    EXPECT_TRUE(isTreeGreat(h, p, wideKey(13).data()));
    EXPECT_EQ(currentOf(p).key, wideKey(14));
    EXPECT_TRUE(isTreeMatch(h, p, wideKey(13).data()));
    EXPECT_EQ(currentOf(p).key, wideKey(13));
    EXPECT_FALSE(isTreeMatch(h, p, wideKey(99).data()));
    EXPECT_EQ(currentOf(p).key, wideKey(29));
  });
}

TYPED_TEST(BTreeTest, RemembersItsEntryAcrossChangesByAnotherHandle) {
  // a and b share the files, each with paths of its own: b's changes reach
  // a through the header's change counter.
  IsamFile& a = this->build(makeKey({part(0, kWide, CHARTYPE)}, ISK_DUPS), ISM_INOUT);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(treeInsert(a, 0, wideKey(10 + i), i + 1));
  for (int32_t rec : {31, 32, 33}) ASSERT_TRUE(treeInsert(a, 0, wideKey(15), rec));
  const int other = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(other, 0);
  IsamFile& b = handleOf(other);
  Path& p = *a.paths[0];
  auto remember = [&](const Bytes& key, int32_t rec) {
    inCall(a, CallKind::read, [&] {
      isUpToDate(a);
      isTreeMatch(a, p, key.data());
      while (p.current->pointer != rec) ASSERT_TRUE(isTreeNext(a, p));
      const Walked w = currentOf(p);
      std::copy(w.key.begin(), w.key.end(), p.key.begin());
      p.recnum = w.pointer;
      p.serial = w.serial;
    });
  };
  auto curr = [&] {
    int32_t at = -1;
    inCall(a, CallKind::read, [&] {
      isUpToDate(a);
      if (isTreeCurr(a, p)) at = currentOf(p).pointer;
    });
    return at;
  };
  remember(wideKey(15), 31);
  // Smaller keys put before it move it to another leaf.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(treeInsert(b, 0, wideKey(i % 10), 100 + i));
  EXPECT_EQ(curr(), 31);
  // Gone: the entry after its place, among its equal keys or beyond them.
  ASSERT_TRUE(treeDelete(b, 0, wideKey(15), 31));
  EXPECT_EQ(curr(), 32);
  remember(wideKey(15), 33);
  ASSERT_TRUE(treeDelete(b, 0, wideKey(15), 33));
  EXPECT_EQ(curr(), 7);
  remember(wideKey(19), 10);
  ASSERT_TRUE(treeDelete(b, 0, wideKey(19), 10));
  EXPECT_EQ(curr(), -1);
}

TYPED_TEST(BTreeTest, RepeatedKeyKeepsItsBytesForTheNextEntry) {
  IsamFile& h = this->build(makeKey({part(0, 8, CHARTYPE)}, ISK_DUPS | ISK_DCOMPRESS));
  const Bytes key = textKey("same", 8);
  ASSERT_TRUE(treeInsert(h, 0, key, 1));
  ASSERT_TRUE(treeInsert(h, 0, key, 2));
  Bytes root = this->node(kRoot);
  ASSERT_EQ(nodeUsed(root), 2 + 8 + 8 + 8);
  EXPECT_EQ(root[2 + 8 + 4] & kRepeatMark, kRepeatMark);
  ASSERT_TRUE(treeDelete(h, 0, key, 1));
  root = this->node(kRoot);
  ASSERT_EQ(nodeUsed(root), 2 + 8 + 8);
  EXPECT_EQ(Bytes(root.begin() + 2, root.begin() + 10), key);
  EXPECT_EQ(ld_long(root.data() + 10), 1);   // serial
  EXPECT_EQ(ld_long(root.data() + 14), 2);   // pointer, without the mark
  EXPECT_EQ(root[18], 0);
}

TYPED_TEST(BTreeTest, RemovalThatWouldOverfillANodeSplitsIt) {
  // Leading and trailing compression of 100-byte keys. Y ("AB" and blanks)
  // is stored in 7 bytes against X ("AA" and blanks), Z (Y with a last "C")
  // in 7 bytes against Y; without Y, Z shares one byte with X and needs 98
  // more, so the node would grow by 91 bytes.
  IsamFile& h = this->build(makeKey({part(0, 100, CHARTYPE)}, ISK_LCOMPRESS | ISK_TCOMPRESS), ISM_INOUT);
  const Bytes x = textKey("AA", 100);
  const Bytes y = textKey("AB", 100);
  Bytes z = y;
  z[99] = 'C';
  std::vector<Bytes> keys = {x, y, z};
  ASSERT_TRUE(treeInsert(h, 0, x, 1));
  ASSERT_TRUE(treeInsert(h, 0, y, 2));
  ASSERT_TRUE(treeInsert(h, 0, z, 3));
  for (int i = 0; nodeUsed(this->node(kRoot)) < 1000; ++i) {
    Bytes k = y;
    k[98] = static_cast<uint8_t>('D' + i / 90);
    k[99] = static_cast<uint8_t>('!' + i % 90);
    keys.push_back(k);
    ASSERT_TRUE(treeInsert(h, 0, k, 4 + i));
  }
  ASSERT_EQ(nodeLevel(this->node(kRoot)), 0);
  ASSERT_GT(nodeUsed(this->node(kRoot)), 1020 - 91);

  ASSERT_TRUE(treeDelete(h, 0, y, 2)) << h.iserrno;
  EXPECT_EQ(nodeLevel(this->node(kRoot)), 1);
  for (const EntryInfo& e : this->entries(kRoot)) EXPECT_LT(nodeUsed(this->node(e.pointer)), 1020);
  keys.erase(keys.begin() + 1);
  const auto all = walk(h, 0);
  ASSERT_EQ(all.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(all[i].key, keys[i]) << i;
  EXPECT_EQ(walk(h, 0, true), all);
}

// A flat leaf written elsewhere (bytes past its used length not zero, marks
// of another kind): removing its first, a middle or its last entry leaves
// the node byte for byte as the general removal of an entry from an image
// leaves it. A leaf holding what a node may hold (in 256-byte nodes, ten
// 25-byte entries) is split first by the second build, as every node is.
TYPED_TEST(BTreeTest, FlatRemovalLeavesTheNodeAsTheGeneralRemoval) {
  constexpr int kSmall = 256;
  constexpr int kWidth = 25;
  struct Case {
    int entries;
    int removed;
  };
  for (const Case c : {Case{5, 0}, Case{5, 2}, Case{5, 4}, Case{1, 0}, Case{10, 3}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, removing " + std::to_string(c.removed));
    FileSpec spec;
    spec.reclength = 30;
    spec.nodeSize = kSmall;
    spec.keys = {makeKey({part(0, kWidth - 4, CHARTYPE)})};
    this->base_ = this->dir_.file("flat" + std::to_string(this->files_++));
    ASSERT_TRUE(writeFile(this->base_, spec));
    std::vector<Bytes> keys;
    Bytes leaf(kSmall, 0xEE);
    int used = index_node::kEntries;
    for (int i = 0; i < c.entries; ++i) {
      keys.push_back(textKey("key" + std::to_string(10 + i), kWidth - 4));
      std::copy(keys.back().begin(), keys.back().end(), leaf.begin() + used);
      st_long(i + 1, leaf.data() + used + kWidth - 4);
      used += kWidth;
    }
    st_int(used, leaf.data());
    leaf[kSmall - kMarkOffset] = 0x12;
    leaf[kSmall - kMarkOffset + 1] = 0;
    writeRawNode(this->base_, kRoot, leaf);
    this->fd_ = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(this->fd_, 0);
    IsamFile& h = handleOf(this->fd_);
    const Path& p = *h.paths[0];

    const bool split = kTraits.split_before_delete && used >= kSmall - 4;
    Node general;
    general.buffer = leaf;
    NodeImage image{general.buffer, used, 0};
    isEntryRemove(p, image, isPlanRemove(p, image, index_node::kEntries + c.removed * kWidth));
    isImageStore(h, general, image);

    ASSERT_TRUE(treeDelete(h, 0, keys[c.removed], c.removed + 1)) << h.iserrno;
    keys.erase(keys.begin() + c.removed);
    if (split) {
      EXPECT_EQ(nodeLevel(rawNode(this->base_, kRoot, kSmall)), 1);
    } else {
      EXPECT_EQ(rawNode(this->base_, kRoot, kSmall), general.buffer);
    }
    const auto all = walk(h, 0);
    ASSERT_EQ(all.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(all[i].key, keys[i]) << i;
    EXPECT_EQ(nodeAccounting(this->base_, h), "");
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(BTreeTest, NodeFilledElsewhereToItsLimit) {
  // A leading-compressed leaf written elsewhere with 1020 bytes in use: an
  // 8-byte key in full, one sharing 4 bytes, 166 sharing 7 (6 bytes each).
  this->build(makeKey({part(0, 8, CHARTYPE)}, ISK_LCOMPRESS));
  std::vector<Bytes> keys = {textKey("AAAAAAAA", 8), textKey("AAAABAA!", 8)};
  for (int i = 0; i < 166; ++i) {
    Bytes k = keys[1];
    k[7] = static_cast<uint8_t>(0x22 + i);
    keys.push_back(k);
  }
  Bytes leaf(kNodeSize, 0);
  int used = 2;
  auto put = [&](int lead, const Bytes& key, int32_t pointer) {
    leaf[used++] = static_cast<uint8_t>(lead);
    for (int i = lead; i < 8; ++i) leaf[used++] = key[i];
    st_long(pointer, leaf.data() + used);
    used += 4;
  };
  put(0, keys[0], 1);
  put(4, keys[1], 2);
  for (std::size_t i = 2; i < keys.size(); ++i) put(7, keys[i], static_cast<int32_t>(i) + 1);
  ASSERT_EQ(used, 1020);
  st_int(used, leaf.data());
  writeRawNode(this->base_, kRoot, leaf);
  ASSERT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  this->fd_ = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(this->fd_, 0);
  IsamFile& again = handleOf(this->fd_);
  ASSERT_EQ(walk(again, 0).size(), keys.size());

  // The removal alone would leave 1014 bytes; the second build splits such
  // a node all the same.
  ASSERT_TRUE(treeDelete(again, 0, keys[50], 51)) << again.iserrno;
  keys.erase(keys.begin() + 50);
  EXPECT_EQ(nodeLevel(this->node(kRoot)), kTraits.split_before_delete ? 1 : 0);
  const auto all = walk(again, 0);
  ASSERT_EQ(all.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(all[i].key, keys[i]) << i;
  EXPECT_EQ(nodeAccounting(this->base_, again), "");
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
