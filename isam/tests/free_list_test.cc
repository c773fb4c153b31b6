// The index-node and data free lists and the header node, on real files:
// last in, first out; full nodes; changes staged until the end of the call;
// the header's change counter.
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "isam/call_interface.h"
#include "isam/file_map.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

template <class B>
class FreeListTest : public ::testing::Test {
 protected:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  // Opens a new file (nodes 1 header, 2 key description, 3 root).
  IsamFile& open(const FileSpec& spec = keyedFile()) {
    base_ = dir_.file("f" + std::to_string(files_++));
    EXPECT_TRUE(writeFile(base_, spec));
    fd_ = TW_ISAM_C(isopen)(base_.c_str(), ISM_INOUT);
    EXPECT_GE(fd_, 0);
    return handleOf(fd_);
  }

  // Runs body in a write call that fails at its end, so that nothing it
  // changed is kept.
  template <class Body>
  void discarded(IsamFile& h, Body&& body) {
    EXPECT_EQ(inCall(h, CallKind::write, [&] {
                body();
                isFail(&h, 100);
              }),
              0);
  }

  tw::testing::TempDir dir_;
  std::string base_;
  int fd_ = -1;
  int files_ = 0;
};
TYPED_TEST_SUITE(FreeListTest, Builds, BuildName);

TYPED_TEST(FreeListTest, IndexListHandsOutLastInFirstOut) {
  IsamFile& h = this->open();
  const FreeList& l = h.freeLists[kIndexList - 1];
  this->discarded(h, [&] {
    // Node 7 freed into the empty list becomes its head, holding no numbers,
    // and is itself the next number handed out.
    isPutFree(h, kIndexList, 7);
    EXPECT_EQ(l.head, 7);
    EXPECT_EQ(l.used, free_node::kNumbers);
    EXPECT_EQ(isGetFree(h, kIndexList), 7);
    EXPECT_EQ(l.head, 0);
    EXPECT_EQ(isGetFree(h, kIndexList), 4);
    for (int32_t n : {7, 9, 11}) isPutFree(h, kIndexList, n);
    for (int32_t n : {11, 9, 7, 5}) EXPECT_EQ(isGetFree(h, kIndexList), n);
  });
}

TYPED_TEST(FreeListTest, DataListKeepsItsNumbersInAnIndexNode) {
  IsamFile& h = this->open();
  ASSERT_EQ(inCall(h, CallKind::write,
                   [&] {
                     isPutFree(h, kDataList, 5);
                     isFreeWrite(h);
                     isHeadWrite(h);
                   }),
            1);
  // A new node (the index-node list being empty) holds record 5.
  EXPECT_EQ(rawHeaderLong(this->base_, header::kDataFree), 4);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexCount), 4);
  const Bytes node = rawNode(this->base_, 4);
  ASSERT_EQ(node.size(), 1024u);
  EXPECT_EQ(ldMint(node.data(), 2), 10);
  EXPECT_EQ(ld_long(node.data() + free_node::kNext), 0);
  EXPECT_EQ(ld_long(node.data() + free_node::kNumbers), 5);
  EXPECT_EQ(node[1024 - 3], 0xFF);
  EXPECT_EQ(node[1024 - 2], 0x7F);

  // Taking record 5 again gives the list's node back to the index-node list.
  this->discarded(h, [&] {
    EXPECT_EQ(isGetFree(h, kDataList), 5);
    EXPECT_EQ(h.freeLists[kDataList - 1].head, 0);
    EXPECT_EQ(h.freeLists[kIndexList - 1].head, 4);
    EXPECT_EQ(isGetFree(h, kIndexList), 4);
    EXPECT_EQ(isGetFree(h, kDataList), 1);
  });
}

TYPED_TEST(FreeListTest, FullNodeStartsANewHeadAndIsWrittenWithIt) {
  IsamFile& h = this->open();
  constexpr int kHeld = 253;  // numbers of a 1024-byte free-list node
  ASSERT_EQ(free_node::capacity(1024), kHeld);
  ASSERT_EQ(inCall(h, CallKind::write,
                   [&] {
                     for (int32_t n = 1; n <= kHeld + 1; ++n) isPutFree(h, kDataList, n);
                     // Node 4 holds records 1-253; record 254 starts node 5.
                     EXPECT_EQ(h.freeLists[kDataList - 1].head, 5);
                     EXPECT_EQ(rawNode(this->base_, 4).size(), 0u);
                     isFreeWrite(h);
                     isHeadWrite(h);
                   }),
            1);
  const Bytes full = rawNode(this->base_, 4);
  const Bytes head = rawNode(this->base_, 5);
  ASSERT_EQ(full.size(), 1024u);
  ASSERT_EQ(head.size(), 1024u);
  EXPECT_EQ(ldMint(full.data(), 2), 6 + 4 * kHeld);
  EXPECT_EQ(ld_long(full.data() + 6 + 4 * (kHeld - 1)), kHeld);
  EXPECT_EQ(ldMint(head.data(), 2), 10);
  EXPECT_EQ(ld_long(head.data() + free_node::kNext), 4);
  EXPECT_EQ(ld_long(head.data() + free_node::kNumbers), kHeld + 1);

  this->discarded(h, [&] {
    for (int32_t n = kHeld + 1; n >= kHeld - 1; --n) EXPECT_EQ(isGetFree(h, kDataList), n);
    EXPECT_EQ(h.freeLists[kDataList - 1].head, 4);
    EXPECT_EQ(isGetFree(h, kIndexList), 5);
  });

  // The index-node list: its head is free itself, so the 255th node freed
  // becomes the new head in front of the full one.
  this->discarded(h, [&] {
    for (int32_t n = 100; n <= 100 + kHeld + 1; ++n) isPutFree(h, kIndexList, n);
    EXPECT_EQ(h.freeLists[kIndexList - 1].head, 100 + kHeld + 1);
    EXPECT_EQ(isGetFree(h, kIndexList), 100 + kHeld + 1);
    EXPECT_EQ(isGetFree(h, kIndexList), 100 + kHeld);
    EXPECT_EQ(h.freeLists[kIndexList - 1].head, 100);
  });
}

// A changed head node goes to the file as the handle holds it, whatever its
// node held before and however the call changed it: numbers given and taken
// (one from inside the node), heads started on nodes whose old bytes are
// still in the file, and a full node of such a head taken back as the head
// in the same call, before it was ever written.
TYPED_TEST(FreeListTest, HeadNodeInTheFileIsTheHandlesAfterEveryWrite) {
  constexpr int kSmall = 256;
  constexpr int kHeld = free_node::capacity(kSmall);
  FileSpec spec = keyedFile();
  spec.nodeSize = kSmall;
  IsamFile& h = this->open(spec);
  const FreeList& data = h.freeLists[kDataList - 1];
  auto call = [&](auto&& body) {
    ASSERT_EQ(writeCall(h, body), 1);
    for (const FreeList& l : h.freeLists) {
      if (l.head == 0 || l.state == NodeState::unloaded) continue;
      EXPECT_EQ(rawNode(this->base_, l.head, kSmall), l.buffer) << "node " << l.head;
    }
  };
  // Nodes 4-6, holding bytes of no free-list node, go to the index list.
  call([&] {
    for (int32_t n : {4, 5, 6}) EXPECT_EQ(isGetFree(h, kIndexList), n);
  });
  for (int32_t n : {4, 5, 6}) writeRawNode(this->base_, n, Bytes(kSmall, 0xAB));
  call([&] {
    for (int32_t n : {4, 5, 6}) isPutFree(h, kIndexList, n);
  });
  // Node 6 fills with data numbers and node 5 starts in front of it; taken
  // back at once, node 5 returns to the index list and node 6 is the head
  // again, from the call's own copy.
  call([&] {
    for (int32_t n = 1; n <= kHeld + 1; ++n) isPutFree(h, kDataList, n);
    EXPECT_EQ(data.head, 5);
    EXPECT_EQ(isGetFree(h, kDataList), kHeld + 1);
    EXPECT_EQ(data.head, 6);
    EXPECT_EQ(isGetFree(h, kDataList), kHeld);
  });
  // One number a call: node 6 full again, node 5 (its old bytes never
  // replaced) the next head; then one taken from inside it, and the rest.
  for (int32_t n = 200; n <= 205; ++n) call([&] { isPutFree(h, kDataList, n); });
  EXPECT_EQ(data.head, 5);
  call([&] { EXPECT_TRUE(isTakeFree(h, kDataList, 202)); });
  for (int32_t n : {204, 203, 205, 201, 200}) call([&] { EXPECT_EQ(isGetFree(h, kDataList), n); });
  EXPECT_EQ(data.head, 6);
}

// An insert's number: the one nearest the top of the data list's head node
// that the caller accepts; those passed over stay on the list, and a head
// with none acceptable gives a new number past the count.
TYPED_TEST(FreeListTest, DataNumbersPassOverTheOnesRefused) {
  IsamFile& h = this->open();
  const FreeList& l = h.freeLists[kDataList - 1];
  auto refusing = [](std::initializer_list<int32_t> refused) {
    const std::vector<int32_t> r(refused);
    return [r](int32_t n) { return std::find(r.begin(), r.end(), n) == r.end(); };
  };
  this->discarded(h, [&] {
    h.freeLists[kDataList - 1].count = 9;
    for (int32_t n : {3, 5, 7, 9}) isPutFree(h, kDataList, n);
    EXPECT_EQ(isGetFreeData(h, refusing({9, 7})), 5);
    EXPECT_EQ(l.count, 9);
    std::set<int32_t> left;
    for (int i = 0; i < 3; ++i) left.insert(isGetFree(h, kDataList));
    EXPECT_EQ(left, (std::set<int32_t>{3, 7, 9}));
    EXPECT_EQ(l.head, 0);

    isPutFree(h, kDataList, 3);
    EXPECT_EQ(isGetFreeData(h, refusing({3})), 10);
    EXPECT_EQ(isGetFreeData(h, refusing({})), 3);
    EXPECT_EQ(isGetFreeData(h, refusing({})), 11);  // the list is empty
  });

  // Only the head node is searched: a full node behind it is not.
  this->discarded(h, [&] {
    constexpr int32_t kHeld = 253;
    h.freeLists[kDataList - 1].count = kHeld + 1;
    for (int32_t n = 1; n <= kHeld + 1; ++n) isPutFree(h, kDataList, n);
    EXPECT_EQ(isGetFreeData(h, refusing({kHeld + 1})), kHeld + 2);
    EXPECT_EQ(isGetFree(h, kDataList), kHeld + 1);
    EXPECT_EQ(isGetFreeData(h, refusing({kHeld})), kHeld - 1);
  });

  // The head's last number accepted: taking it empties a head of one number,
  // whose node goes to the index-node list, and the full node behind it
  // gives its last number next, as taking numbers one by one does.
  this->discarded(h, [&] {
    constexpr int32_t kHeld = 253;
    h.freeLists[kDataList - 1].count = kHeld + 1;
    for (int32_t n = 1; n <= kHeld + 1; ++n) isPutFree(h, kDataList, n);
    const int32_t full = ld_long(h.freeLists[kDataList - 1].buffer.data() + free_node::kNext);
    const int32_t emptied = l.head;
    EXPECT_EQ(isGetFreeData(h, refusing({})), kHeld + 1);
    EXPECT_EQ(l.head, full);
    EXPECT_EQ(isGetFreeData(h, refusing({})), kHeld);
    EXPECT_EQ(isGetFreeData(h, refusing({kHeld - 1})), kHeld - 2);
    EXPECT_EQ(isGetFreeData(h, refusing({})), kHeld - 1);
    EXPECT_EQ(isGetFree(h, kIndexList), emptied);
    std::set<int32_t> left;
    for (int32_t n = 1; n <= kHeld - 3; ++n) left.insert(isGetFree(h, kDataList));
    EXPECT_EQ(static_cast<int32_t>(left.size()), kHeld - 3);
    EXPECT_EQ(*left.rbegin(), kHeld - 3);
    EXPECT_EQ(l.head, 0);
    EXPECT_EQ(l.count, kHeld + 1);
  });
}

// A head node whose numbers were only taken off its top goes out as its used
// length alone; one that also gained or moved a number, or is new, goes out
// whole. Each call's steps run on two files, the second made to write its
// head whole every time: both end byte for byte the same, with the file
// mapped and read plainly, whatever the call did before taking numbers.
TYPED_TEST(FreeListTest, HeadsWithNumbersTakenGoOutAsWrittenWhole) {
  using Step = std::function<void(IsamFile&)>;
  auto take = [](int count) {
    return Step([count](IsamFile& h) {
      for (int i = 0; i < count; ++i) isGetFree(h, kDataList);
    });
  };
  auto put = [](int32_t from, int32_t to) {
    return Step([from, to](IsamFile& h) {
      for (int32_t n = from; n <= to; ++n) isPutFree(h, kDataList, n);
    });
  };
  // Each sequence ends with heads written as their used length only, so
  // that a head that had to go out whole and did not stays different.
  const std::vector<std::vector<std::vector<Step>>> sequences = {
      {{put(1, 300)},
       {take(1)},
       {take(3)},
       {[](IsamFile& h) { isTakeFree(h, kDataList, 5); }, take(1)},  // behind the head
       {[](IsamFile& h) { isTakeFree(h, kDataList, 270); }, take(1)},  // moved in the head
       {take(2)}},
      {{put(1, 300)},
       {take(4)},
       {put(400, 402), take(2)},  // numbers put, then some of them taken
       {take(1), put(403, 403)},
       {take(2)}},
  };
  for (const bool fast : {true, false}) {
    for (std::size_t k = 0; k < sequences.size(); ++k) {
      SCOPED_TRACE(std::to_string(fast) + " " + std::to_string(k));
      isSetFastReads(fast);
      std::vector<std::string> bases;
      for (const bool whole : {false, true}) {
        IsamFile& h = this->open();
        bases.push_back(this->base_);
        h.freeLists[kDataList - 1].count = 500;
        for (const auto& steps : sequences[k]) {
          ASSERT_EQ(inCall(h, CallKind::write, [&] {
                      isLockWrite(h);
                      isUpToDate(h);
                      for (const Step& step : steps) step(h);
                      if (whole) h.freeLists[kDataList - 1].usedOnly = false;
                      isFreeWrite(h);
                      isHeadWrite(h);
                      isDropLock(h);
                    }),
                    1);
        }
        EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
      }
      const Bytes plain = readRaw(bases[1] + ".idx", 0, 1 << 20);
      EXPECT_GT(plain.size(), 3u * kNodeSize);
      EXPECT_EQ(readRaw(bases[0] + ".idx", 0, 1 << 20), plain);
    }
  }
  isSetFastReads(true);
}

TYPED_TEST(FreeListTest, FailedCallLeavesListsAndHeaderAsTheyWere) {
  IsamFile& h = this->open();
  const Bytes header = rawNode(this->base_, 1);
  const off_t size = is_size(&h, kKindIndex);
  this->discarded(h, [&] {
    isPutFree(h, kDataList, 5);
    for (int32_t n = 10; n < 300; ++n) isPutFree(h, kIndexList, n);
    isGetFree(h, kIndexList);
  });
  EXPECT_EQ(rawNode(this->base_, 1), header);
  EXPECT_EQ(is_size(&h, kKindIndex), size);
  EXPECT_EQ(h.freeLists[kIndexList - 1].head, 0);
  EXPECT_EQ(h.freeLists[kIndexList - 1].count, 3);
  EXPECT_EQ(h.freeLists[kDataList - 1].head, 0);
  EXPECT_TRUE(h.freeLists[kIndexList - 1].pending.empty());
  this->discarded(h, [&] { EXPECT_EQ(isGetFree(h, kIndexList), 4); });
}

TYPED_TEST(FreeListTest, ChangeCounterRisesWithEveryHeaderWrite) {
  IsamFile& h = this->open();
  const int other = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(other, 0);
  IsamFile& o = handleOf(other);
  const int32_t before = rawHeaderLong(this->base_, header::kChanges);
  EXPECT_EQ(o.changes, before);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(inCall(h, CallKind::write, [&] { isHeadWrite(h); }), 1);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kChanges), before + 3);
  EXPECT_EQ(h.changes, before + 3);
  ASSERT_EQ(inCall(o, CallKind::read, [&] { isUpToDate(o); }), 1);
  EXPECT_EQ(o.changes, before + 3);

  // The counter wraps around.
  writeRaw(this->base_ + ".idx", header::kChanges, {0x7F, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(inCall(h, CallKind::write, [&] {
              isUpToDate(h);
              isHeadWrite(h);
            }),
            1);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kChanges), INT32_MIN);
}

// A header whose record count, node count and counter changed goes out as
// stores where only those bytes and the node count's lowest byte differ;
// the file holds the header a whole write leaves in every case: also where
// the node count's higher bytes change (a carry past 255 or 65535) or a
// list's head changes as well, both of which take the whole write, and for
// a header patched in the course of the call.
TYPED_TEST(FreeListTest, CountChangesLeaveTheHeaderAWholeWriteLeaves) {
  struct Case {
    const char* what;
    int32_t nodes;    // the node count before the call
    int takeNodes;    // index node numbers taken
    int takeRecords;  // record numbers taken
    bool giveBack;    // the last node taken goes back on its list
    bool patched;     // the counts go out through a patch first
  };
  const Case cases[] = {
      {"counter alone", 3, 0, 0, false, false},
      {"a record number", 3, 0, 1, false, false},
      {"nodes and a record number", 3, 2, 1, false, false},
      {"nodes alone", 3, 1, 0, false, false},
      {"nodes past 255", 254, 3, 1, false, false},
      {"nodes to 256", 255, 1, 0, false, false},
      {"nodes past 65535", 65534, 3, 1, false, false},
      {"a node given back", 3, 2, 1, true, false},
      {"patched nodes and a record number", 3, 2, 1, false, true},
      {"patched nodes past 255", 250, 9, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes files[2];
    for (const bool fast : {false, true}) {
      isSetFastReads(fast);
      IsamFile& h = this->open();
      Bytes count(4);
      st_long(c.nodes, count.data());
      writeRaw(this->base_ + ".idx", header::kIndexCount, count);
      ASSERT_EQ(inCall(h, CallKind::write,
                       [&] {
                         isUpToDate(h);
                         int32_t last = 0;
                         for (int i = 0; i < c.takeNodes; ++i) last = isGetFree(h, kIndexList);
                         for (int i = 0; i < c.takeRecords; ++i) isGetFree(h, kDataList);
                         if (c.giveBack) isPutFree(h, kIndexList, last);
                         if (c.patched) {
                           isPatchHead(h, [&](HeaderView& v) {
                             v.setIndexCount(h.freeLists[kIndexList - 1].count);
                             v.setDataCount(h.freeLists[kDataList - 1].count);
                           });
                         }
                         isFreeWrite(h);
                         isHeadWrite(h);
                       }),
                1)
          << h.iserrno;
      EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexCount), c.nodes + c.takeNodes);
      EXPECT_EQ(rawHeaderLong(this->base_, header::kDataCount), c.takeRecords);
      EXPECT_EQ(rawNode(this->base_, 1), h.head);
      files[fast ? 1 : 0] = fileBytes(this->base_ + ".idx");
      EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
    }
    EXPECT_EQ(files[1], files[0]);
  }
  isSetFastReads(true);
}

TYPED_TEST(FreeListTest, PreciousFileNeverReusesRecordNumbers) {
  FileSpec spec = keyedFile({recordOf("a"), recordOf("b"), recordOf("c"), recordOf("d"), recordOf("e")});
  spec.deleted = {2, 4};
  IsamFile& h = this->open(spec);
  EXPECT_EQ(h.freeLists[kDataList - 1].head, 4);
  EXPECT_EQ(TW_ISAM_C(isprecious)(this->fd_, 1), 0);
  EXPECT_TRUE(h.flags & kFlagPrecious);
  // The data list is dropped: its node goes to the index-node list.
  EXPECT_EQ(rawHeaderLong(this->base_, header::kDataFree), 0);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexFree), 4);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kDataCount), 5);
  const Bytes head = rawNode(this->base_, 1);
  EXPECT_EQ(ld_int(head.data() + header::fileFlags(1024)) & header::kFlagPrecious,
            header::kFlagPrecious);
  this->discarded(h, [&] {
    EXPECT_EQ(isGetFree(h, kDataList), 6);
    isPutFree(h, kDataList, 3);
    EXPECT_EQ(isGetFree(h, kDataList), 7);
  });

  // Switched off, every deleted slot goes back on the list, lowest first out.
  EXPECT_EQ(TW_ISAM_C(isprecious)(this->fd_, 0), 0);
  EXPECT_FALSE(h.flags & kFlagPrecious);
  dictinfo di{};
  EXPECT_EQ(TW_ISAM_C(isindexinfo)(this->fd_, &di, 0), 0);
  EXPECT_EQ(di.di_nrecords, 3);
  this->discarded(h, [&] {
    for (int32_t n : {2, 4, 6}) EXPECT_EQ(isGetFree(h, kDataList), n);
  });
}

TYPED_TEST(FreeListTest, CountingWalksTheListAndStopsAtACycle) {
  FileSpec spec = keyedFile({recordOf("a"), recordOf("b"), recordOf("c")});
  spec.deleted = {1, 3};
  IsamFile& h = this->open(spec);
  int visited = 0;
  int32_t counted = -1;
  ASSERT_EQ(inCall(h, CallKind::read,
                   [&] { counted = isFreeCount(h, kDataList, [&](auto) { ++visited; }); }),
            1);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(inCall(h, CallKind::write, [&] { isFreeDrop(h, kIndexList); }), 0);
  EXPECT_EQ(h.iserrno, 102);

  // A list node whose next link names itself.
  writeRaw(this->base_ + ".idx", 3 * 1024 + free_node::kNext, {0, 0, 0, 4});
  EXPECT_EQ(inCall(h, CallKind::read, [&] { isFreeCount(h, kDataList); }), 0);
  EXPECT_EQ(h.iserrno, 105);
}

TYPED_TEST(FreeListTest, UserInformationIsKeptInTheHeader) {
  IsamFile& h = this->open();
  const int other = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT);
  char info[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(TW_ISAM_C(isuserinfo)(this->fd_, 1, info), 0);
  char back[10] = {};
  EXPECT_EQ(TW_ISAM_C(isuserinfo)(other, 0, back), 0);
  EXPECT_EQ(std::string(back, 10), "0123456789");
  const Bytes head = rawNode(this->base_, 1);
  EXPECT_EQ(std::string(head.begin() + 1024 - 16, head.begin() + 1024 - 6), "0123456789");
  EXPECT_EQ(TW_ISAM_C(isuserinfo)(this->fd_, 2, info), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(h.kind, CallKind::none);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
