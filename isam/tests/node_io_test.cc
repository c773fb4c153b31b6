// Node I/O and search paths on a real two-level index: descending through
// the cache, staged writes, what a failed call drops, and changes made
// through another handle.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "isam/call_interface.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Drives the node path routines directly over a small hand-written tree. open() writes leaves and
// a root straight into the index file, opens it and brings the path back to the root. The tests
// then move with isPathAdd, which steps onto a child, and isPathDown, which steps back to the
// parent and hands the node it leaves to the cache. They do so inside inCall, which gives 1 when
// the body finishes and 0 when it fails. Comparing node objects, cache slots and raw file bytes
// shows whether a change is only in memory, written or dropped.
constexpr int kRoot = 3;
// Holds for a file with one index. The root of each further index takes a number from here on and
// pushes the leaves up: with two indexes the second root is node 4 and the leaves start at 5.
constexpr int kFirstLeaf = 4;

// Zero padding makes byte order equal number order: 7 gives "k007", which sorts before "k010". Up
// to 999 the key is four bytes, so in a node whose entries start at offset 2 the 'k' is buffer[2]
// and the last digit buffer[5].
std::string keyOf(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "k%03d", i);
  return text;
}

template <class B>
class NodeIoTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so handles a test left open are closed while
  // dir_ still exists.
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  // A file whose first index is a root (node 3) over `leaves` leaves (node
  // 4 + i holds key i for record i + 1); further indexes are empty.
  int open(int leaves = 2, int indexes = 1) {
    base_ = dir_.file("tree");
    FileSpec spec = keyedFile();
    for (int i = 1; i < indexes; ++i) spec.keys.push_back(makeKey({part(4, 4, CHARTYPE)}));
    EXPECT_TRUE(writeFile(base_, spec));
    // This handle is never opened on the file; it only serves to make a path and nodes with the
    // layout of the first key description.
    IsamFile scratch;
    auto p = isPathMake(scratch, spec.keys[0]);
    std::vector<Entry> separators;
    for (int i = 0; i < leaves; ++i) {
      auto leaf = isMakeNode(scratch, *p);
      const std::string key = keyOf(i);
      buildNode(*p, *leaf, {{Bytes(key.begin(), key.end()), 0, i + 1}});
      // Skips the roots of the further indexes: with 2 indexes, leaf 0 is 4 + 2 - 1 + 0 = 5.
      const int32_t number = kFirstLeaf + indexes - 1 + i;
      writeRawNode(base_, number, leaf->buffer);
      // The root holds one entry per leaf: the leaf's key, with the leaf's node number where a
      // leaf entry has the record number.
      separators.push_back({Bytes(key.begin(), key.end()), 0, number});
    }
    auto root = isMakeNode(scratch, *p);
    buildNode(*p, *root, separators, 1);
    writeRawNode(base_, kRoot, root->buffer);
    Bytes count(4);
    // The last node number in use, for example 3 + 1 - 1 + 2 = 5 for two leaves and one index. It
    // has to be in the header before isopen reads the file, as the leaves were written behind the
    // library's back.
    st_long(kRoot + indexes - 1 + leaves, count.data());
    writeRaw(base_ + ".idx", header::kIndexCount, count);
    // Opened without an exclusive lock, so that a test can open the same file through a second
    // handle.
    fd_ = TW_ISAM_C(isopen)(base_.c_str(), ISM_INOUT);
    EXPECT_GE(fd_, 0) << TW_ISAM_C(iserrno);
    if (fd_ < 0) return fd_;
    // The open stands on the first entry, in the first leaf; the tests start
    // at the root.
    EXPECT_EQ(path().current->number, kFirstLeaf + indexes - 1);
    EXPECT_EQ(path().recnum, 1);
    // Climbs until isPathDown returns false at the root. The first leaf therefore already lies in
    // the cache when a test begins.
    inCall(h(), CallKind::read, [&] {
      while (isPathDown(h(), path())) {
      }
    });
    return fd_;
  }

  IsamFile& h() { return handleOf(fd_); }
  Path& path(int i = 0) { return *h().paths[i]; }

  tw::testing::TempDir dir_;
  std::string base_;
  int fd_ = -1;
};
TYPED_TEST_SUITE(NodeIoTest, Builds, BuildName);

// A first isPathDown returns to the parent; a second one at the root returns false and leaves the
// root in place, still loaded.
TYPED_TEST(NodeIoTest, DescendingUsesTheCacheAndPoppingStopsAtTheRoot) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  ASSERT_EQ(p.current->number, kRoot);
  EXPECT_EQ(p.current->level, 1);
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] {
                     Node* root = p.current.get();
                     Node* leaf = isPathAdd(h, p, kFirstLeaf);
                     EXPECT_EQ(leaf->level, 0);
                     EXPECT_EQ(leaf->up.get(), root);
                     EXPECT_TRUE(isPathDown(h, p));
                     EXPECT_EQ(p.current.get(), root);
                     EXPECT_FALSE(isPathDown(h, p));
                     EXPECT_EQ(root->state, NodeState::loaded);

                     // The cached object comes back; the file is not read.
                     Bytes other = rawNode(this->base_, kFirstLeaf + 1);
                     // Puts the second leaf's image, key "k001", in the first leaf's place on
                     // disk. If isPathAdd read the file again, buffer[5] would be '1' and not '0'.
                     writeRawNode(this->base_, kFirstLeaf, other);
                     EXPECT_EQ(isPathAdd(h, p, kFirstLeaf), leaf);
                     EXPECT_EQ(leaf->buffer[2], 'k');
                     EXPECT_EQ(leaf->buffer[5], '0');
                   }),
            1);
}

TYPED_TEST(NodeIoTest, ChangedNodesLandTogetherWhenThePathIsWritten) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  ASSERT_EQ(inCall(h, CallKind::write,
                   [&] {
                     Node* leaf = isPathAdd(h, p, kFirstLeaf);
                     leaf->buffer[2] = 'X';
                     leaf->state = NodeState::changed;
                     isPathDown(h, p);
                     p.current->buffer[2] = 'Y';
                     p.current->state = NodeState::changed;
                     // Leaving a changed node moves it to the cache without writing it, so the
                     // file still has the old bytes of both nodes.
                     EXPECT_EQ(rawNode(this->base_, kFirstLeaf)[2], 'k');
                     EXPECT_EQ(rawNode(this->base_, kRoot)[2], 'k');
                     // Stands on the leaf again, so the write has to cover a path below its root.
                     // Afterwards the path is back at the root and the nodes count as loaded.
                     isPathAdd(h, p, kFirstLeaf);
                     isPathWrite(h, 1);
                     EXPECT_EQ(p.current->number, kRoot);
                     EXPECT_EQ(p.current->state, NodeState::loaded);
                   }),
            1);
  EXPECT_EQ(rawNode(this->base_, kFirstLeaf)[2], 'X');
  EXPECT_EQ(rawNode(this->base_, kRoot)[2], 'Y');
}

TYPED_TEST(NodeIoTest, FailedCallDropsWhatItChangedAndKeepsTheRest) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  // Kept outside the call so that the next call can check that the very same object comes back
  // from the cache.
  Node* unchanged = nullptr;
  EXPECT_EQ(inCall(h, CallKind::write,
                   [&] {
                     Node* changed = isPathAdd(h, p, kFirstLeaf);
                     changed->buffer[2] = 'X';
                     changed->state = NodeState::changed;
                     isPathDown(h, p);
                     unchanged = isPathAdd(h, p, kFirstLeaf + 1);
                     // The state stays loaded on purpose: the failure drops nodes marked changed,
                     // and this one has to survive it.
                     unchanged->buffer[3] = 'Z';  // visible only while its buffer is kept
                     isPathDown(h, p);
                     p.current->buffer[2] = 'Y';
                     p.current->state = NodeState::changed;
                     isFail(&h, 100);
                   }),
            0);
  EXPECT_EQ(h.iserrno, 100);
  // The changed root is replaced by its file content at once, so the path is usable for the next
  // call without reopening.
  EXPECT_EQ(p.current->state, NodeState::loaded);
  EXPECT_EQ(p.current->buffer[2], 'k');
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] {
                     EXPECT_EQ(isPathAdd(h, p, kFirstLeaf)->buffer[2], 'k');
                     isPathDown(h, p);
                     EXPECT_EQ(isPathAdd(h, p, kFirstLeaf + 1), unchanged);
                     EXPECT_EQ(unchanged->buffer[3], 'Z');
                   }),
            1);
  EXPECT_EQ(rawNode(this->base_, kFirstLeaf)[2], 'k');
  EXPECT_EQ(rawNode(this->base_, kRoot)[2], 'k');
}

TYPED_TEST(NodeIoTest, NodesChangedThroughAnotherHandleAreReadAgain) {
  ASSERT_GE(this->open(), 0);
  IsamFile& a = this->h();
  Path& pa = this->path();
  const int other = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(other, 0);
  IsamFile& b = handleOf(other);
  Path& pb = *b.paths[0];
  ASSERT_EQ(inCall(a, CallKind::read,
                   [&] {
                     isUpToDate(a);
                     isPathAdd(a, pa, kFirstLeaf);
                     isPathDown(a, pa);
                   }),
            1);
  ASSERT_EQ(inCall(b, CallKind::write,
                   [&] {
                     isUpToDate(b);
                     // The second handle comes straight from isopen and stands on the first leaf,
                     // unlike the one open() prepared, so it climbs to the root first.
                     while (isPathDown(b, pb)) {
                     }
                     Node* n = isPathAdd(b, pb, kFirstLeaf);
                     n->buffer[2] = 'Q';
                     n->state = NodeState::changed;
                     isPathDown(b, pb);
                     pb.current->buffer[3] = 'R';
                     pb.current->state = NodeState::changed;
                     // Nodes go out first, then the header. The first handle has both nodes in
                     // memory by now, the root as its current node and the leaf in its cache, so
                     // old bytes would show up below.
                     isPathWrite(b, 1);
                     isHeadWrite(b);
                   }),
            1);
  ASSERT_EQ(inCall(a, CallKind::read,
                   [&] {
                     isUpToDate(a);
                     // The current node is fetched from the path again, since bringing the handle
                     // up to date may replace the object.
                     EXPECT_EQ(pa.current->buffer[3], 'R');
                     EXPECT_EQ(isPathAdd(a, pa, kFirstLeaf)->buffer[2], 'Q');
                   }),
            1);
}

TYPED_TEST(NodeIoTest, NodeEmptiedByTheCallGoesToTheFreeList) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  EXPECT_EQ(inCall(h, CallKind::write,
                   [&] {
                     Node* n = isPathAdd(h, p, kFirstLeaf + 1);
                     // A used length of 2 covers just the length field itself, so the node has no
                     // entries. The buffer and the used member must agree.
                     st_int(2, n->buffer.data());
                     n->used = 2;
                     n->state = NodeState::changed;
                     EXPECT_TRUE(isPathDown(h, p));
                     for (const auto& slot : p.cache) {
                       EXPECT_TRUE(slot == nullptr || slot->number != kFirstLeaf + 1);
                     }
                     // The emptied leaf is the next node handed out from the index free list,
                     // which shows that leaving it released it.
                     EXPECT_EQ(isGetFree(h, kIndexList), kFirstLeaf + 1);
                     // The root still has an entry for the released leaf, so the call is made to
                     // fail and its changes are dropped.
                     isFail(&h, 100);
                   }),
            0);
}

TYPED_TEST(NodeIoTest, PathWriteWritesOneIndexOrEveryIndex) {
  ASSERT_GE(this->open(2, 2), 0);
  IsamFile& h = this->h();
  const int32_t second_root = this->path(1).kd.k_rootnode;
  ASSERT_EQ(second_root, kRoot + 1);
  ASSERT_EQ(inCall(h, CallKind::write,
                   [&] {
                     for (int i = 0; i < 2; ++i) {
                       this->path(i).current->buffer[20] = static_cast<uint8_t>('A' + i);
                       this->path(i).current->state = NodeState::changed;
                     }
                     // Position 0 writes the first index alone. The 2 further down is one past the
                     // last position and reaches the second index too; the 1 used in the one-index
                     // tests is the same case.
                     isPathWrite(h, 0);
                     EXPECT_EQ(rawNode(this->base_, kRoot)[20], 'A');
                     EXPECT_EQ(rawNode(this->base_, second_root)[20], 0);
                     isPathWrite(h, 2);
                     EXPECT_EQ(rawNode(this->base_, second_root)[20], 'B');
                   }),
            1);
}

TYPED_TEST(NodeIoTest, CacheKeepsTheTwentyNodesLeftLast) {
  // One leaf more than the cache holds, so visiting them all pushes exactly one out.
  constexpr int kLeaves = kNodeCacheSlots + 1;
  ASSERT_GE(this->open(kLeaves), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  auto visit = [&](int32_t n) {
    isPathAdd(h, p, n);
    isPathDown(h, p);
  };
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] {
                     for (int i = 0; i < kLeaves; ++i) visit(kFirstLeaf + i);
                   }),
            1);
  for (int slot = 0; slot < kNodeCacheSlots; ++slot) {
    ASSERT_NE(isCacheSlot(p, slot), nullptr);
    // Slot 0 is the oldest. After visiting nodes 4 to 24, node 4 is gone and the slots hold 5 to
    // 24 in the order they were left.
    EXPECT_EQ(isCacheSlot(p, slot)->number, kFirstLeaf + 1 + slot);
  }

  // The oldest node is released when a 21st comes in; a changed one cannot
  // be, and the call fails.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(inCall(h, CallKind::write,
                   [&] {
                     Node* n = isPathAdd(h, p, kFirstLeaf + 1);
                     n->state = NodeState::changed;
                     isPathDown(h, p);
                     // Each node visited again becomes the newest, so these 19 visits age the
                     // changed node 5 to the oldest slot. Node 4 then needs room, and making it
                     // would lose the unwritten change.
                     for (int i = 2; i < kLeaves; ++i) visit(kFirstLeaf + i);
                     visit(kFirstLeaf);
                   }),
            0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fatal isam error isnode(1)\n");
  EXPECT_EQ(h.iserrno, 105);
}

// Once the full cache has turned, its newest slots lie before the ring's base
// in the array: nodes are found in either part, and a node let go is read
// again.
TYPED_TEST(NodeIoTest, NodesComeBackFromEitherPartOfTheTurnedRing) {
  constexpr int kLeaves = kNodeCacheSlots + 1;
  ASSERT_GE(this->open(kLeaves), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] {
                     for (int i = 0; i < kLeaves; ++i) {
                       isPathAdd(h, p, kFirstLeaf + i);
                       isPathDown(h, p);
                     }
                   }),
            1);
  // Confirms that the ring has really turned; with base 0 the lookups below would not cover both
  // parts of the array.
  ASSERT_NE(p.cacheBase, 0);
  for (const int slot : {kNodeCacheSlots - 1, 0, kNodeCacheSlots / 2}) {
    SCOPED_TRACE(slot);
    // Looked up anew each round, because leaving a node makes it the newest and shifts the others'
    // slots.
    Node* cached = isCacheSlot(p, slot).get();
    ASSERT_NE(cached, nullptr);
    const int32_t number = cached->number;
    ASSERT_EQ(inCall(h, CallKind::read,
                     [&] {
                       EXPECT_EQ(isPathAdd(h, p, number), cached);
                       isPathDown(h, p);
                     }),
              1);
  }
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] {
                     // Node 4 was the one pushed out, so this is a fresh read: its pointer starts
                     // at 0 and its key is "k000".
                     Node* first = isPathAdd(h, p, kFirstLeaf);
                     EXPECT_EQ(first->number, kFirstLeaf);
                     EXPECT_EQ(first->pointer, 0);
                     EXPECT_EQ(first->buffer[5], '0');
                   }),
            1);
}

// A node taken back from the cache and left again becomes its newest, and
// the others keep their order, wherever the slot it leaves lies (among the
// oldest, in the middle, among the newest) and whether the cache is partly
// empty or full.
TYPED_TEST(NodeIoTest, NodesTakenBackAndLeftAgainKeepTheOthersInOrder) {
  constexpr int kLeaves = kNodeCacheSlots + 1;
  ASSERT_GE(this->open(kLeaves), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  // The cache's node numbers from the oldest slot to the newest.
  auto cached = [&] {
    std::vector<int32_t> numbers;
    for (int slot = 0; slot < kNodeCacheSlots; ++slot) {
      if (isCacheSlot(p, slot) != nullptr) numbers.push_back(isCacheSlot(p, slot)->number);
    }
    return numbers;
  };
  // Starts from the cache as open() left it, already holding the first leaf, and is then kept in
  // step by leave.
  std::vector<int32_t> model = cached();
  // Takes the number by value: callers pass an element of model, which the erase below shifts. A
  // node that was cached must come back as the same object.
  auto leave = [&](int32_t n) {
    Node* before = nullptr;
    for (int slot = 0; slot < kNodeCacheSlots; ++slot) {
      if (isCacheSlot(p, slot) != nullptr && isCacheSlot(p, slot)->number == n) {
        before = isCacheSlot(p, slot).get();
      }
    }
    ASSERT_EQ(inCall(h, CallKind::read,
                     [&] {
                       Node* taken = isPathAdd(h, p, n);
                       if (before != nullptr) {
                         EXPECT_EQ(taken, before) << n;
                       }
                       isPathDown(h, p);
                     }),
              1);
    model.erase(std::remove(model.begin(), model.end(), n), model.end());
    model.push_back(n);
    // Mirrors the cache letting its oldest node go once a 21st is left.
    if (model.size() > static_cast<std::size_t>(kNodeCacheSlots)) model.erase(model.begin());
    EXPECT_EQ(cached(), model) << "after node " << n;
  };
  auto takeBack = [&] {
    // The ages are computed once, which holds because taking back a cached node does not change
    // the size. With 10 nodes they are 0, 1, 9, 5, 7, 0; with 20 they are 0, 1, 19, 10, 17, 0.
    for (const std::size_t age : {std::size_t{0}, std::size_t{1}, model.size() - 1, model.size() / 2,
                                  model.size() - 3, std::size_t{0}}) {
      SCOPED_TRACE(age);
      leave(model.at(age));
    }
  };
  for (int i = 0; i < kNodeCacheSlots / 2; ++i) leave(kFirstLeaf + i);
  takeBack();
  // Eleven more nodes on top of ten make 21, so one is let go: node 7, the oldest after the
  // reordering above.
  for (int i = kNodeCacheSlots / 2; i < kLeaves; ++i) leave(kFirstLeaf + i);
  ASSERT_EQ(model.size(), static_cast<std::size_t>(kNodeCacheSlots));
  takeBack();
}

TYPED_TEST(NodeIoTest, MisusedPathsAndDamagedTreesFailWith105) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  Path& p = this->path();
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"descending to node 0", [&] { isPathAdd(h, p, 0); }},
      {"seating a root below the root",
       [&] {
         isPathAdd(h, p, kFirstLeaf);
         isPathIns(h, p, kRoot);
       }},
      {"a second split sibling",
       [&] {
         isPathSplit(h, p);
         isPathSplit(h, p);
       }},
      {"writing a node with a split sibling",
       [&] {
         isPathSplit(h, p);
         isUpdNode(h, p.current.get());
       }},
  };
  // The cases share one handle, so each failure must also put the path back on the root and drop
  // the split sibling, or the next case would start from a different state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(inCall(h, CallKind::write, c.run), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fatal isam error isnode"),
              std::string::npos);
    EXPECT_EQ(h.iserrno, 105);
    EXPECT_EQ(p.current->number, kRoot);
    EXPECT_EQ(p.current->split, nullptr);
  }

  // A child whose level does not fall by one below its parent.
  Bytes leaf = rawNode(this->base_, kFirstLeaf + 1);
  // The level is the second byte from the end of the 1024-byte node. Below a root of level 1 a
  // child must have level 0. None of the cases above loaded this leaf, so the damaged copy is read
  // and not a cached one.
  leaf[1024 - 2] = 1;
  writeRawNode(this->base_, kFirstLeaf + 1, leaf);
  EXPECT_EQ(inCall(h, CallKind::read, [&] { isPathAdd(h, p, kFirstLeaf + 1); }), 0);
  EXPECT_EQ(h.iserrno, 105);
}

TYPED_TEST(NodeIoTest, CloseReleasesEverythingEvenWithUnwrittenChanges) {
  ASSERT_GE(this->open(), 0);
  IsamFile& h = this->h();
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] { isPathAdd(h, this->path(), kFirstLeaf)->state = NodeState::changed; }),
            1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), -1);
  ::testing::internal::GetCapturedStderr();
  // Read from the global error number, not from h: the handle is already released although isclose
  // returned -1.
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  EXPECT_EQ(isAdmItoD(this->fd_), nullptr);
  EXPECT_EQ(rawNode(this->base_, kFirstLeaf)[2], 'k');
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
