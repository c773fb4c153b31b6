// Checking the data file and the indexes of real files damaged on purpose
// (bytes written straight into them), and rebuilding the data free list and
// an index from the records.
#include <unistd.h>

#include <functional>

#include "isam/tests/tree_file.h"
#include "isam/tests/whole_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

constexpr int kSlot = kWholeRecord + 1;

template <class B>
class CheckTest : public WholeFileTest<B> {
 public:
  // Closes every handle, lets damage change the files, and opens the file
  // again, so that nothing the engine cached hides the damage.
  int damaged(const std::function<void()>& damage, const std::string& name = "file") {
    TW_ISAM_C(iscleanup)();
    damage();
    const int fd = TW_ISAM_C(isopen)(this->base(name).c_str(), ISM_INOUT | ISM_MANULOCK);
    EXPECT_GE(fd, 0) << TW_ISAM_C(iserrno);
    return fd;
  }

  Bytes idx() { return fileBytes(this->base() + ".idx"); }
  Bytes dat() { return fileBytes(this->base() + ".dat"); }

  // Both checks, with the promise that they change nothing.
  std::pair<int, int> checks(int fd, int index = 1) {
    const Bytes i = idx();
    const Bytes d = dat();
    const int data = TW_ISAM_C(ischeckdata)(fd);
    const int keys = TW_ISAM_C(ischeckindex)(fd, index);
    EXPECT_EQ(idx(), i);
    EXPECT_EQ(dat(), d);
    return {data, keys};
  }
};
TYPED_TEST_SUITE(CheckTest, Builds, BuildName);

TYPED_TEST(CheckTest, MessagesNameEveryBit) {
  const char* const expected[16] = {
      "data file read error",       "data record corrupt",
      "data free list is corrupt",  "index file read error",
      "key out of order",           "index count mismatch",
      "bad index node magic number", "index/data mismatch",
      "",                           "",
      "",                           "hash table zero loaded",
      "node misfiled in hash table", "mangled link in hash list",
      "nodes missing or unaccounted for", "data record length mismatch",
  };
  for (int bit = 0; bit < 16; ++bit) {
    EXPECT_STREQ(isCheckMsg[bit], expected[bit]) << "bit 0x" << std::hex << (1 << bit);
  }
}

TYPED_TEST(CheckTest, SoundFilesCheckZero) {
  const int fd = this->build();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));  // no records yet
  keydesc byName = kWholeByName;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
  this->fill(fd, 300);
  for (int i = 7; i <= 300; i += 7) ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, i), 0);
  EXPECT_EQ(this->checks(fd, 1), std::make_pair(0, 0));
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);
  EXPECT_EQ(status(), "0000");

  // A number outside the indexes fails inside the check; a descriptor that
  // names no file answers -1.
  for (int k : {0, 3}) {
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, k), kCheckIndexRead) << k;
    EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  }
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(4711), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(4711, 1), -1);

  // An index-only file has no data to check.
  keydesc whole = makeKey({part(0, 8, CHARTYPE)});
  const int keys = TW_ISAM_C(isbuild)(this->base("keys").c_str(), 0, &whole, ISM_INOUT);
  ASSERT_GE(keys, 0);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(keys), kCheckDataRead);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(keys, 1), 0);
}

TYPED_TEST(CheckTest, BadStateByteIsACorruptRecord) {
  struct Case {
    int32_t slot;      // given state 0x41
    int32_t deleted;   // deleted before, 0 = none
    int expected;
  };
  // Five records; the scan runs from record 5 down and stops at the damage,
  // so the live records below it are not counted.
  const Case cases[] = {
      {3, 0, kCheckRecordCorrupt | kCheckFreeList},
      {5, 0, kCheckRecordCorrupt | kCheckFreeList},
      {1, 1, kCheckRecordCorrupt},  // every other number adds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    std::filesystem::remove(this->base() + ".idx");
    std::filesystem::remove(this->base() + ".dat");
    int fd = this->build();
    this->fill(fd, 5);
    if (c.deleted != 0) {
      ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, c.deleted), 0);
    }
    fd = this->damaged([&] {
      writeRaw(this->base() + ".dat", this->stateOffset(kSlot, c.slot), Bytes{0x41});
    });
    EXPECT_EQ(this->checks(fd).first, c.expected);
    EXPECT_EQ(status(), "0000");
  }
}

TYPED_TEST(CheckTest, FreeListMissingASlotIsRebuilt) {
  int fd = this->build();
  this->fill(fd, 10);
  for (int i : {2, 5, 8}) ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, i), 0);
  // The head node of the data list loses its last number (8, the next to
  // be handed out).
  fd = this->damaged([&] {
    const int32_t head = rawHeaderLong(this->base(), header::kDataFree);
    Bytes node = rawNode(this->base(), head);
    ASSERT_EQ(ldMint(node.data() + free_node::kUsed, 2), free_node::kNumbers + 12);
    st_int(free_node::kNumbers + 8, node.data() + free_node::kUsed);
    writeRawNode(this->base(), head, node);
  });
  EXPECT_EQ(this->checks(fd), std::make_pair(kCheckFreeList, kCheckCount));

  IsamFile& h = handleOf(fd);
  EXPECT_EQ(isRebuildFree(&h, kIndexList), 0);
  EXPECT_EQ(h.iserrno, 102);
  ASSERT_EQ(isRebuildFree(&h, kDataList), 1) << h.iserrno;
  EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));
  EXPECT_EQ(nodeAccounting(this->base(), h), "");
  // The lowest deleted number goes out first, then the others.
  for (int expected : {2, 5, 8, 11}) {
    ASSERT_EQ(this->write(fd, wholeRecord(100 + expected, "again")), 0);
    EXPECT_EQ(TW_ISAM_C(isrecnum), expected);
  }
  EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));
}

TYPED_TEST(CheckTest, RebuildingFreeListOfPreciousOrKeysOnlyFile) {
  const int fd = this->build();
  this->fill(fd, 4);
  ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, 2), 0);
  ASSERT_EQ(TW_ISAM_C(isprecious)(fd, 1), 0);
  const Bytes i = this->idx();
  // A precious file keeps no free list: nothing to rebuild.
  EXPECT_EQ(isRebuildFree(&handleOf(fd), kDataList), 1);
  EXPECT_EQ(this->idx(), i);
  EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));

  keydesc whole = makeKey({part(0, 8, CHARTYPE)});
  const int keys = TW_ISAM_C(isbuild)(this->base("keys").c_str(), 0, &whole, ISM_INOUT);
  ASSERT_GE(keys, 0);
  EXPECT_EQ(isRebuildFree(&handleOf(keys), kDataList), 0);
  EXPECT_EQ(handleOf(keys).iserrno, 102);
}

TYPED_TEST(CheckTest, MangledDataListIsNotHandedToTheIndexList) {
  int fd = this->build();
  this->fill(fd, 400);
  ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, 3), 0);
  // The header's data list names the index's root instead of its list node.
  fd = this->damaged([&] {
    Bytes head = rawNode(this->base(), 1);
    st_long(3, head.data() + header::kDataFree);
    writeRawNode(this->base(), 1, head);
  });
  const Bytes i = this->idx();
  IsamFile& h = handleOf(fd);
  EXPECT_EQ(isRebuildFree(&h, kDataList), 0);
  EXPECT_EQ(h.iserrno, 105);
  EXPECT_EQ(this->idx(), i);
  EXPECT_EQ(this->byId(fd, 250), wholeRecord(250, this->nameOf(250)));
}

TYPED_TEST(CheckTest, DamagedIndexEntriesAndTheirRebuild) {
  struct Case {
    const char* what;
    std::function<void(Bytes& root, int width)> damage;
    int expected;
  };
  auto entry = [](int i, int width) { return index_node::kEntries + i * width; };
  const int id = kWholeById.k_part[0].kp_leng;
  const Case cases[] = {
      {"two entries swapped",
       [&](Bytes& root, int width) {
         std::swap_ranges(root.begin() + entry(0, width), root.begin() + entry(1, width),
                          root.begin() + entry(1, width));
       },
       kCheckOrder},
      {"entry naming another record",
       [&](Bytes& root, int width) { st_long(3, root.data() + entry(1, width) + id); },
       kCheckMismatch},
      {"entry naming no record",
       [&](Bytes& root, int width) { st_long(99, root.data() + entry(1, width) + id); },
       kCheckMismatch},
      // Both builds count an empty index: a writer killed in its first
      // insert leaves a record that only the count shows.
      {"empty index of a file with records",
       [&](Bytes& root, int) {
         std::fill(root.begin(), root.end() - kMarkOffset, 0);
         st_int(index_node::kEntries, root.data() + index_node::kUsed);
       },
       kCheckCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(this->base() + ".idx");
    std::filesystem::remove(this->base() + ".dat");
    int fd = this->build();
    this->fill(fd, 3);
    const int32_t root = handleOf(fd).paths[0]->kd.k_rootnode;
    const int width = handleOf(fd).paths[0]->width;
    fd = this->damaged([&] {
      Bytes node = rawNode(this->base(), root);
      ASSERT_EQ(ldMint(node.data(), 2), entry(3, width));
      c.damage(node, width);
      writeRawNode(this->base(), root, node);
    });
    EXPECT_EQ(this->checks(fd), std::make_pair(0, c.expected));

    IsamFile& h = handleOf(fd);
    ASSERT_EQ(isRebuildIdx(&h, 1), 1) << h.iserrno;
    EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));
    EXPECT_EQ(h.paths[0]->kd.k_rootnode, root);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(this->byId(fd, i), wholeRecord(i, this->nameOf(i)));
    EXPECT_EQ(nodeAccounting(this->base(), h), "");
  }
}

TYPED_TEST(CheckTest, RebuiltTreeReusesItsNodes) {
  int fd = this->build();
  keydesc byName = kWholeByName;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
  this->fill(fd, 500);
  for (int i = 5; i <= 500; i += 5) ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, i), 0);
  const auto entries = walk(handleOf(fd), 0);
  const auto named = walk(handleOf(fd), 1);
  const int32_t nodes = rawHeaderLong(this->base(), header::kIndexCount);
  // Two entries of a leaf of the first index change places.
  const Path& p = *handleOf(fd).paths[0];
  const Bytes rootNode = rawNode(this->base(), p.kd.k_rootnode);
  ASSERT_EQ(nodeLevel(rootNode), 1);
  const int32_t leaf = nodeEntries(p, rootNode).back().pointer;
  const int width = p.width;
  fd = this->damaged([&] {
    Bytes node = rawNode(this->base(), leaf);
    const auto at = node.begin() + index_node::kEntries;
    std::swap_ranges(at, at + width, at + width);
    writeRawNode(this->base(), leaf, node);
  });
  EXPECT_EQ(this->checks(fd, 1), std::make_pair(0, kCheckOrder));
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);

  IsamFile& h = handleOf(fd);
  ASSERT_EQ(isRebuildIdx(&h, 1), 1) << h.iserrno;
  EXPECT_EQ(this->checks(fd, 1), std::make_pair(0, 0));
  EXPECT_EQ(walk(h, 0), entries);
  EXPECT_EQ(walk(h, 1), named);
  EXPECT_EQ(rawHeaderLong(this->base(), header::kIndexCount), nodes);
  EXPECT_EQ(nodeAccounting(this->base(), h), "");
  // The handle goes on with the new tree: reads and writes by key.
  EXPECT_EQ(this->byId(fd, 499), wholeRecord(499, this->nameOf(499)));
  ASSERT_EQ(this->write(fd, wholeRecord(900, "late")), 0);
  EXPECT_EQ(this->byId(fd, 900), wholeRecord(900, "late"));
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
  EXPECT_EQ(nodeAccounting(this->base(), h), "");
}

TYPED_TEST(CheckTest, FailedRebuildLeavesTheFileAsItWas) {
  int fd = this->build();
  this->fill(fd, 300);
  // Record 10 takes record 11's id behind the engine's back.
  fd = this->damaged([&] {
    writeRaw(this->base() + ".dat", 9 * kSlot, Bytes{'r', '0', '0', '1', '1'});
  });
  EXPECT_EQ(this->checks(fd), std::make_pair(0, kCheckMismatch));
  const Bytes i = this->idx();
  IsamFile& h = handleOf(fd);
  EXPECT_EQ(isRebuildIdx(&h, 1), 0);
  EXPECT_EQ(h.iserrno, 100);
  EXPECT_EQ(this->idx(), i);
  // The handle still reads the old tree.
  EXPECT_EQ(this->checks(fd), std::make_pair(0, kCheckMismatch));
  EXPECT_EQ(this->byId(fd, 200), wholeRecord(200, this->nameOf(200)));

  for (int k : {0, 2}) {
    EXPECT_EQ(isRebuildIdx(&h, k), 0);
    EXPECT_EQ(h.iserrno, 102);
  }
  keydesc whole = makeKey({part(0, 8, CHARTYPE)});
  const int keys = TW_ISAM_C(isbuild)(this->base("keys").c_str(), 0, &whole, ISM_INOUT);
  ASSERT_GE(keys, 0);
  EXPECT_EQ(isRebuildIdx(&handleOf(keys), 1), 0);
  EXPECT_EQ(handleOf(keys).iserrno, 102);
}

TYPED_TEST(CheckTest, FailuresInsideTheCheckSetTheReadErrorBit) {
  int fd = this->build();
  this->fill(fd, 400);
  const Path& p = *handleOf(fd).paths[0];
  const Bytes rootNode = rawNode(this->base(), p.kd.k_rootnode);
  ASSERT_EQ(nodeLevel(rootNode), 1);
  const int32_t leaf = nodeEntries(p, rootNode).back().pointer;
  // The last leaf claims more bytes than a node has; the data file loses
  // the end of its last slot.
  fd = this->damaged([&] {
    writeRaw(this->base() + ".idx", static_cast<off_t>(leaf - 1) * kNodeSize, Bytes{0x7F, 0xFF});
    ASSERT_EQ(::truncate((this->base() + ".dat").c_str(), 400 * kSlot - 3), 0);
  });
  const auto [data, keys] = this->checks(fd);
  EXPECT_EQ(keys, kCheckIndexRead);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  EXPECT_EQ(data, kCheckDataRead);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), kCheckDataRead);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  // The engine goes on: the first records are still read.
  EXPECT_EQ(this->byId(fd, 1), wholeRecord(1, this->nameOf(1)));
}

TYPED_TEST(CheckTest, EmptyFileShortcutsOfTheSecondBuild) {
  int fd = this->build();
  this->fill(fd, 2);
  for (int i : {1, 2}) ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, i), 0);
  // The header forgets its records but its data list still holds two.
  fd = this->damaged([&] {
    Bytes head = rawNode(this->base(), 1);
    st_long(0, head.data() + header::kDataCount);
    writeRawNode(this->base(), 1, head);
  });
  if (kTraits.check_empty_shortcuts) {
    EXPECT_EQ(this->checks(fd), std::make_pair(0, 0));
  } else {
    EXPECT_EQ(this->checks(fd), std::make_pair(kCheckFreeList, kCheckCount));
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
