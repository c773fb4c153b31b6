// Adding and deleting indexes of files with records: the fill from the live
// records, the refusals, an add that fails part way leaving the file as it
// was, index masks, the key-description chain and the current index.
#include <cstdio>

#include "isam/call_interface.h"
#include "isam/slots.h"
#include "isam/tests/process.h"
#include "isam/tests/tree_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Bytes 15 to 39 of a record stay blank. The tests use that room for the null-key parts at 20 to
// 24 and for parts that only need to lie inside the record.
constexpr int kRecord = 40;

// Record i: id "r%04d" at 0, a name at 5 (8 bytes), a number at 13.
Bytes record(int i, const std::string& name) {
  char id[8];
  std::snprintf(id, sizeof id, "r%04d", i);
  Bytes r(kRecord, ' ');
  std::copy(id, id + 5, r.begin());
  std::copy(name.begin(), name.end(), r.begin() + 5);
  st_int(i % 50, r.data() + 13);
  return r;
}

const keydesc kById = makeKey({part(0, 5, CHARTYPE)});
const keydesc kByName = makeKey({part(5, 8, CHARTYPE)}, ISK_DUPS);
const keydesc kByNameUnique = makeKey({part(5, 8, CHARTYPE)});

// 7919 shares no factor with 100000, so the first 100000 names differ, and their order is unlike
// the record order: 1 gives n07919, 13 gives n02947. A unique index on them therefore fails only
// where a test plants a duplicate.
std::string nameOf(int i) {
  char text[12];
  std::snprintf(text, sizeof text, "n%05d", (i * 7919) % 100000);
  return text;
}

template <class B>
class IndexTest : public tw::testing::TempDirTest {
 protected:
  // Tests end with handles still open, some with several; iscleanup closes them all.
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  // Each call takes a new base name, so one test can build several files; the earlier handle stays
  // open but fd_ no longer refers to it. The check is an EXPECT because an ASSERT cannot return
  // from a function with a result.
  int build(int mode = ISM_INOUT, keydesc kd = kById) {
    base_ = dir_.file("f" + std::to_string(files_++));
    fd_ = TW_ISAM_C(isbuild)(base_.c_str(), kRecord, &kd, mode);
    EXPECT_GE(fd_, 0) << TW_ISAM_C(iserrno);
    return fd_;
  }
  // Looked up from fd_ on each call. A reference kept from before a close must not be used after
  // the reopen, so fetch it again.
  IsamFile& h() { return handleOf(fd_); }

  // Records 1..count, every seventh deleted again.
  void fill(int count, const std::function<std::string(int)>& name = nameOf) {
    // The expected numbers hold only for a new file, whose data free list is empty. The deletions
    // wait for the second loop, since a number freed earlier would be given to a later record.
    for (int i = 1; i <= count; ++i) ASSERT_EQ(addRecord(h(), record(i, name(i))), i);
    for (int i = 7; i <= count; i += 7) removeRecord(i);
  }

  // Deletes at the level below the public calls. The record is read first because its keys are
  // made from its bytes; the entry leaves every index before the slot is marked deleted and its
  // number goes to the free list. The number passed with the key tells equal keys apart.
  void removeRecord(int32_t n) {
    IsamFile& f = h();
    ASSERT_EQ(writeCall(f,
                        [&] {
                          Bytes r(kRecord);
                          isGetData(f, r.data(), n);
                          for (auto& p : f.paths) {
                            Bytes key(p->kd.k_len);
                            isKeyMake(*p, key.data(), r.data());
                            isTreeDelete(f, *p, key.data(), n);
                          }
                          isDelData(f, n);
                          isPutFree(f, kDataList, n);
                        }),
              1);
  }

  int add(keydesc kd) { return TW_ISAM_C(isaddindex)(fd_, &kd); }
  int del(keydesc kd) { return TW_ISAM_C(isdelindex)(fd_, &kd); }
  // The result is cut to the bytes actually read, so comparing two of these also notices a change
  // in file length, up to 4 MiB.
  Bytes index() { return readRaw(base_ + ".idx", 0, 1 << 22); }

  std::string base_;
  int fd_ = -1;
  int files_ = 0;
};
TYPED_TEST_SUITE(IndexTest, Builds, BuildName);

TYPED_TEST(IndexTest, AddedIndexHoldsEveryLiveRecord) {
  this->build();
  this->fill(400);
  // Read from the file rather than the handle: an add, however many nodes it writes, must count as
  // exactly one change there.
  const int32_t changes = rawHeaderLong(this->base_, header::kChanges);
  ASSERT_EQ(this->add(kByName), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kChanges), changes + 1);
  IsamFile& h = this->h();
  ASSERT_EQ(h.paths.size(), 2u);
  EXPECT_EQ(h.curidx, 0);
  std::vector<std::pair<std::string, int32_t>> expected;
  for (int i = 1; i <= 400; ++i) {
    if (i % 7 != 0) expected.emplace_back(nameOf(i), i);
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Takes the handle as a parameter because it runs twice, on the handle that made the index and
  // on the one opened afterwards. 400 records less 57 deleted leave 343 entries.
  auto check = [&](IsamFile& f) {
    const auto entries = walk(f, 1);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i].key, textKey(expected[i].first, 8));
      EXPECT_EQ(entries[i].pointer, expected[i].second);
    }
    EXPECT_EQ(nodeAccounting(this->base_, f), "");
  };
  check(h);
  // The file holds it: opened again, the index is there.
  ASSERT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  this->fd_ = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(this->fd_, 0);
  keydesc stored{};
  // isindexinfo counts indexes from 1, so 2 here is paths[1].
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(this->fd_, &stored, 2), 0);
  EXPECT_EQ(stored.k_nparts, 1);
  EXPECT_EQ(stored.k_flags, ISK_DUPS);
  EXPECT_EQ(stored.k_part[0].kp_start, 5);
  check(this->h());
}

TYPED_TEST(IndexTest, AddRefusesDescriptionsItCannotOrMustNotMake) {
  struct Case {
    const char* what;
    keydesc kd;
    int error;
  };
  // The second case differs from the first index only in its flags, which do not make a
  // description new. The third ends at 38 + 4 = 42, past the 40-byte record.
  const Case cases[] = {
      {"no parts", makeKey({}), 109},
      {"same description", makeKey({part(0, 5, CHARTYPE)}, ISK_DUPS | ISK_LCOMPRESS), 108},
      {"part beyond the record", makeKey({part(38, 4, CHARTYPE)}), 103},
      {"odd integer length", makeKey({part(0, 3, INTTYPE)}), 103},
      {"too many parts", [] {
         // Only the count is raised; no part is written past the end of the array.
         keydesc kd = kById;
         kd.k_nparts = NPARTS + 1;
         return kd;
       }(), 103},
  };
  this->build();
  this->fill(30);
  const Bytes before = this->index();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(this->add(c.kd), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), c.error);
    EXPECT_EQ(this->h().paths.size(), 1u);
  }
  EXPECT_EQ(TW_ISAM_C(isaddindex)(this->fd_, nullptr), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  // Both arguments are bad here, and 101 rather than 102 shows that the descriptor is judged
  // before the description.
  EXPECT_EQ(TW_ISAM_C(isaddindex)(4711, nullptr), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(this->index(), before);

  // At most 24 indexes through isaddindex.
  for (int i = 1; i < 24; ++i) {
    // The 23 adds and the index from the build make 24. Each starts at another offset, so none is
    // refused as a repeated description.
    ASSERT_EQ(this->add(makeKey({part(i, 2, CHARTYPE)}, ISK_DUPS)), 0) << i << " " << TW_ISAM_C(iserrno);
  }
  // This description is valid and new, since 30 + 2 is within the record; only the number of
  // indexes stands against it.
  EXPECT_EQ(this->add(makeKey({part(30, 2, CHARTYPE)})), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 103);
  EXPECT_EQ(nodeAccounting(this->base_, this->h()), "");
}

TYPED_TEST(IndexTest, FailedUniqueAddLeavesTheFileAsItWas) {
  // Records 3 and 600 will share a name, and neither is a multiple of 7, so both are live when the
  // unique index is filled.
  this->build();
  // The duplicate names come last, after the fill has built a whole tree.
  this->fill(600, [](int i) { return i == 600 ? nameOf(3) : nameOf(i); });
  IsamFile& h = this->h();
  const Bytes before = this->index();
  EXPECT_EQ(this->add(kByNameUnique), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  EXPECT_EQ(this->index(), before);
  EXPECT_EQ(h.paths.size(), 1u);
  // The byte comparison cannot see the handle's own node count; if that stayed raised, the next
  // header write would put it in the file.
  EXPECT_EQ(h.freeLists[kIndexList - 1].count, rawHeaderLong(this->base_, header::kIndexCount));

  // Nothing the failed add took is handed out twice afterwards.
  ASSERT_EQ(this->add(kByName), 0) << TW_ISAM_C(iserrno);
  // The fill freed 85 numbers, so the new record may take one of those instead of 601.
  EXPECT_GT(addRecord(h, record(601, "late")), 0);
  EXPECT_EQ(walk(h, 1).size(), 600u - 600 / 7 + 1);
  EXPECT_EQ(nodeAccounting(this->base_, h), "");
}

TYPED_TEST(IndexTest, MaskedFilesAdmitTheSameDescriptionAndLeaveMaskedRecordsOut) {
  // The masks are given before index 1 exists: 0x2 is the bit for index 1, and the later fill has
  // to honour it. A file without ISM_MASKED would refuse the second kById with 108.
  this->build(ISM_INOUT | ISM_MASKED);
  IsamFile& h = this->h();
  // Records 1..40; the odd ones are kept out of index 1.
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(addRecord(h, record(i, nameOf(i)), i % 2 ? 0x2 : 0), i);
  ASSERT_EQ(this->add(kById), 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(h.paths.size(), 2u);
  const auto entries = walk(h, 1);
  ASSERT_EQ(entries.size(), 20u);
  for (const Walked& e : entries) EXPECT_EQ(e.pointer % 2, 0);
  EXPECT_EQ(walk(h, 0).size(), 40u);
}

TYPED_TEST(IndexTest, DeletedIndexGivesItsNodesBack) {
  this->build();
  this->fill(300);
  IsamFile& h = this->h();
  // The refusal concerns the file's first index, not the description: a file built in record order
  // lets kById go.
  EXPECT_EQ(this->del(kById), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 109);
  ASSERT_EQ(this->add(kByName), 0);
  const int32_t root = h.paths[1]->kd.k_rootnode;
  const int32_t count = rawHeaderLong(this->base_, header::kIndexCount);
  // A description that covers just the start of an index's part does not match it.
  EXPECT_EQ(this->del(makeKey({part(5, 4, CHARTYPE)})), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 103);
  EXPECT_EQ(this->del(makeKey({})), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 103);

  // The flags do not take part in finding the index.
  ASSERT_EQ(this->del(kByNameUnique), 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(h.paths.size(), 1u);
  EXPECT_NE(rawHeaderLong(this->base_, header::kIndexFree), 0);
  EXPECT_EQ(nodeAccounting(this->base_, h), "");
  // The root was freed last: the next index's root gets its number, and the
  // tree fits in the nodes given back.
  ASSERT_EQ(this->add(kByName), 0);
  EXPECT_EQ(h.paths[1]->kd.k_rootnode, root);
  // An unchanged node count shows that the rebuilt tree came wholly from the free list and the
  // file did not grow.
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexCount), count);
  EXPECT_EQ(nodeAccounting(this->base_, h), "");
}

TYPED_TEST(IndexTest, DeletingAnEntryOfTheSecondDescriptionNode) {
  this->build();
  this->fill(20);
  // 25 one-byte parts: 132-byte entries, seven after the first index's.
  auto wide = [](int from) {
    // Every window used, from wide(0) to wide(8), covers the number at 13, which differs in all 20
    // records, so these indexes can be added without ISK_DUPS.
    keydesc kd{};
    for (int i = 0; i < NPARTS; ++i) kd.k_part[kd.k_nparts++] = part(from + i, 1, CHARTYPE);
    return kd;
  };
  // The first node holds 6 + 12 + 7 * 132 = 942 bytes after wide(6); another entry would need
  // 1074, so wide(7) and wide(8) go to a second node.
  for (int k = 0; k < 9; ++k) ASSERT_EQ(this->add(wide(k)), 0) << k << " " << TW_ISAM_C(iserrno);
  IsamFile& h = this->h();
  const int32_t second = ld_long(rawNode(this->base_, h.firstKdsc).data() + kdsc_node::kNext);
  ASSERT_NE(second, 0);
  ASSERT_EQ(nodeUsed(rawNode(this->base_, second)), 6 + 2 * 132);

  // Index 8 (wide(7)) is the first entry of the second node.
  ASSERT_EQ(this->del(wide(7)), 0) << TW_ISAM_C(iserrno);
  const Bytes node = rawNode(this->base_, second);
  ASSERT_EQ(nodeUsed(node), 6 + 132);
  keydesc left{};
  kdscDecode({node.data() + 6, 132}, left);
  // The entry of wide(8) has moved up into the place of the deleted one, and the bytes it left
  // must be zero.
  EXPECT_EQ(left.k_part[0].kp_start, 8);
  EXPECT_EQ(std::count(node.begin() + 6 + 132, node.end() - 3, 0), kNodeSize - 6 - 132 - 3);
  // kById, wide(0) to wide(6) and wide(8).
  EXPECT_EQ(ldMint(rawNode(this->base_, 1).data() + header::kKdscCount, 2), 9);

  ASSERT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  this->fd_ = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(this->fd_, 0);
  ASSERT_EQ(this->h().paths.size(), 9u);
  for (int k = 0; k < 8; ++k) {
    // paths[0] is kById, so wide(k) sits at k + 1 until the gap: position 8 now holds wide(8).
    EXPECT_EQ(this->h().paths[k + 1]->kd.k_part[0].kp_start, k < 7 ? k : 8) << k;
  }
  EXPECT_EQ(walk(this->h(), 8).size(), 20u - 2);
}

TYPED_TEST(IndexTest, CurrentIndexFollowsIndexChanges) {
  struct Case {
    int current;
    int deleted;
    int after;
  };
  // Indexes 0, 1, 2; 3 is record order.
  const Case cases[] = {{2, 1, 1}, {3, 1, 2}, {0, 1, 0}, {1, 1, 1}, {2, 2, 1}};
  const keydesc second = makeKey({part(13, 2, INTTYPE)}, ISK_DUPS);
  for (const Case& c : cases) {
    this->build();
    this->fill(10);
    ASSERT_EQ(this->add(kByName), 0);
    // Record order (the number past the last index) stays selected.
    this->h().curidx = 2;
    ASSERT_EQ(this->add(second), 0);
    // With two indexes 2 meant record order; after the add it would name the new index, so the
    // selection has to move up.
    EXPECT_EQ(this->h().curidx, 3);
    this->h().curidx = c.current;
    ASSERT_EQ(this->del(c.deleted == 1 ? kByName : second), 0);
    // A selection above the deleted index moves down by one, record order included, and one below
    // stays. When the selected index itself goes, its number passes to the next index, or drops to
    // the one before if it was the last: deleting 2 gives 1, not record order.
    EXPECT_EQ(TW_ISAM_C(isdi_curidx)(this->fd_), c.after) << c.current << " " << c.deleted;
  }
}

TYPED_TEST(IndexTest, RecordOrderFileGainsAndLosesAnIndex) {
  this->build(ISM_INOUT, makeKey({}));
  this->fill(50);
  IsamFile& h = this->h();
  // Without indexes, 0 is already the number past the last one and so means record order.
  ASSERT_EQ(h.curidx, 0);
  ASSERT_EQ(this->add(kById), 0) << TW_ISAM_C(iserrno);
  // Record order stays selected; the index holds the live records.
  EXPECT_EQ(TW_ISAM_C(isdi_curidx)(this->fd_), 1);
  EXPECT_EQ(walk(h, 0).size(), 50u - 7);
  // The description without parts counts too, although it has no entry in paths.
  EXPECT_EQ(ldMint(rawNode(this->base_, 1).data() + header::kKdscCount, 2), 2);
  ASSERT_EQ(this->del(kById), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(TW_ISAM_C(isdi_curidx)(this->fd_), 0);
  // With no index left the error is 109, where a file that has other indexes answers 103 for an
  // unknown description.
  EXPECT_EQ(this->del(kById), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 109);
  EXPECT_EQ(nodeAccounting(this->base_, h), "");
}

TYPED_TEST(IndexTest, NullKeyIndexOfFiveParts) {
  this->build();
  this->fill(30);
  keydesc kd{};
  kd.k_flags = ISK_NULLKEY | ISK_DUPS;
  // The high byte of the type carries the null character, here a blank, and must survive being
  // stored and read back.
  for (int i = 0; i < 5; ++i) kd.k_part[kd.k_nparts++] = part(20 + i, 1, CHARTYPE | (' ' << 8));
  ASSERT_EQ(this->add(kd), 0) << TW_ISAM_C(iserrno);
  // Every record is blank there: all keys are null and none goes in.
  EXPECT_TRUE(walk(this->h(), 1).empty());
  ASSERT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  this->fd_ = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(this->fd_, 0);
  const Bytes kdsc = rawNode(this->base_, 2);
  // Node 2 holds the descriptions. The first takes 12 bytes after the 6-byte node header, so the
  // second starts at 18 with its length. At 5 bytes a part it would be 7 + 25 = 32; the null-key
  // form takes five more.
  EXPECT_EQ(ldMint(kdsc.data() + 6 + 12, 2), 37);
  keydesc stored{};
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(this->fd_, &stored, 2), 0);
  EXPECT_EQ(stored.k_nparts, 5);
  EXPECT_EQ(stored.k_flags, kd.k_flags);
  EXPECT_EQ(stored.k_part[4].kp_type, CHARTYPE | (' ' << 8));
}

TYPED_TEST(IndexTest, OtherOpensOfTheFileRefuseIndexChanges) {
  this->build();
  this->fill(10);
  const Bytes before = this->index();
  // Another handle of this process keeps its own paths of the indexes.
  const int other = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT);
  ASSERT_GE(other, 0);
  EXPECT_EQ(this->add(kByName), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  ASSERT_EQ(TW_ISAM_C(isclose)(other), 0);
  {
    // The block bounds the life of the child, so that its hold on the file is over before the last
    // add.
    const std::string b = this->base_;
    HeldByChild child([&] { return TW_ISAM_C(isopen)(b.c_str(), ISM_INPUT) >= 0 ? 0 : 1; });
    ASSERT_EQ(child.result(), 0);
    EXPECT_EQ(this->add(kByName), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  }
  EXPECT_EQ(this->index(), before);
  // Back on the shared open lock: the change goes through now.
  ASSERT_EQ(this->add(kByName), 0) << TW_ISAM_C(iserrno);
  // A successful add must not keep the file to itself: another open has to work while the first
  // handle is still there.
  const int again = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT);
  EXPECT_GE(again, 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
