// Variable-length records at the level of their primitives, on real files:
// the remainder-node and table formats, the size boundaries of whole and
// shared nodes, what failed calls and damaged files leave, changes made
// through another handle, the structure check, and a seeded model of
// inserts, rewrites and deletes.
#include "isam/varlen.h"

#include <filesystem>
#include <map>
#include <random>

#include "isam/call_interface.h"
#include "isam/file_map.h"
#include "isam/locking.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

constexpr int kRecLen = 20;
constexpr int kSlotLen = kRecLen + 1 + slot::kVarlenSize;
constexpr int kFirstFree = 4;  // nodes 1-3: header, key description, root
constexpr bool kHeadsInHeader = kTraits.header_varlen_heads;

struct RawPointer {
  int stored = 0;
  int slot = 0;
  int32_t node = 0;
};

Bytes wholeFile(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? Bytes{} : readRaw(file, 0, size);
}

// A record of the given whole length: a fixed part, then a variable part
// that is, at random, plain letters or letters with runs that compression
// can use.
Bytes recordOf(std::mt19937& random, int length) {
  Bytes r(length);
  static const uint8_t kFill[] = {' ', 0x00, '0'};
  const bool runs = random() % 3 != 0;
  for (int i = 0; i < length;) {
    if (runs && i >= kRecLen && random() % 3 == 0) {
      const int run = std::min(static_cast<int>(random() % 90) + 1, length - i);
      std::fill_n(r.begin() + i, run, kFill[random() % 3]);
      i += run;
    } else {
      r[i++] = static_cast<uint8_t>('a' + random() % 26);
    }
  }
  return r;
}

Bytes patternOf(int length, uint8_t seed = 1) {
  Bytes r(length);
  for (int i = 0; i < length; ++i) r[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return r;
}

template <class B>
class VarlenTest : public tw::testing::TempDirTest {
 public:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  // A new variable-length file: record length 20, one index on bytes 0-3.
  IsamFile& open(int maxlength, bool compress = false, int node_size = kNodeSize) {
    FileSpec spec = keyedFile();
    spec.maxlength = maxlength;
    spec.mode = compress ? ISM_VARLEN | ISM_COMPRESS : 0;
    spec.nodeSize = node_size;
    base_ = dir_.file("v" + std::to_string(files_++));
    EXPECT_TRUE(writeFile(base_, spec));
    return openAgain();
  }

  // Another handle of the current file.
  IsamFile& openAgain() {
    fd_ = TW_ISAM_C(isopen)(base_.c_str(), ISM_INOUT | ISM_VARLEN);
    EXPECT_GE(fd_, 0) << TW_ISAM_C(iserrno);
    return handleOf(fd_);
  }

  // The same call, failing after body: nothing it did may be kept.
  template <class Body>
  void failedCall(IsamFile& h, Body&& body) {
    EXPECT_EQ(inCall(h, CallKind::write,
                     [&] {
                       isLockWrite(h);
                       isUpToDate(h);
                       body();
                       isFail(&h, 100);
                     }),
              0);
  }

  // The steps of the record calls; without slot, the call stops short of
  // writing the slot.
  void doInsert(IsamFile& h, const Bytes& r, int32_t& n, int reclen = -1, bool slot = true) {
    n = isGetFree(h, kDataList);
    h.isreclen = reclen < 0 ? static_cast<int>(r.size()) : reclen;
    isVLwrite(h, r.data());
    if (slot) isPutData(h, r.data(), n);
  }
  void doRewrite(IsamFile& h, int32_t n, const Bytes& r, bool slot = true) {
    isGetData(h, nullptr, n);
    h.isreclen = static_cast<int>(r.size());
    const VarlenPointer old = isVLreplace(h, r.data(), 0);
    isVLremove(h, old);
    if (slot) isPutData(h, r.data(), n);
  }
  void doDelete(IsamFile& h, int32_t n, bool slot = true) {
    isGetData(h, nullptr, n);
    isVLdel(h);
    if (!slot) return;
    isDelData(h, n);
    isPutFree(h, kDataList, n);
  }

  int32_t insert(IsamFile& h, const Bytes& r, int reclen = -1) {
    int32_t n = 0;
    return writeCall(h, [&] { doInsert(h, r, n, reclen); }) ? n : 0;
  }
  int rewrite(IsamFile& h, int32_t n, const Bytes& r) {
    return writeCall(h, [&] { doRewrite(h, n, r); });
  }
  int remove(IsamFile& h, int32_t n) {
    return writeCall(h, [&] { doDelete(h, n); });
  }

  // One change to the records of the model live through h: kind 0 inserts
  // a new record of length(), 1 rewrites one of them at random with one,
  // 2 deletes one of them at random.
  template <class Length>
  void changeOne(IsamFile& h, std::map<int32_t, Bytes>& live, int kind, std::mt19937& random,
                 Length length) {
    auto some = [&] {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      return it->first;
    };
    if (kind == 0) {
      const Bytes r = recordOf(random, length());
      const int32_t n = insert(h, r);
      ASSERT_GT(n, 0) << h.iserrno;
      live[n] = r;
    } else if (kind == 1) {
      const int32_t n = some();
      const Bytes r = recordOf(random, length());
      ASSERT_EQ(rewrite(h, n, r), 1) << h.iserrno;
      live[n] = r;
    } else {
      const int32_t n = some();
      ASSERT_EQ(remove(h, n), 1) << h.iserrno;
      live.erase(n);
    }
  }

  // Record n as a read delivers it into a buffer of the maximum length; empty
  // when the read failed.
  Bytes read(IsamFile& h, int32_t n) {
    Bytes r(h.maxlength, 0xEE);
    const int ok = inCall(h, CallKind::read, [&] {
      isLockRead(h);
      isUpToDate(h);
      isGetData(h, r.data(), n);
      isVLread(h, r.data());
      isDropLock(h);
    });
    if (!ok) return {};
    r.resize(h.isreclen);
    return r;
  }

  std::string idx() const { return base_ + ".idx"; }
  std::string dat() const { return base_ + ".dat"; }
  std::pair<Bytes, Bytes> snapshot() const { return {wholeFile(idx()), wholeFile(dat())}; }

  RawPointer pointer(int32_t n) const {
    const Bytes s = readRaw(dat(), static_cast<off_t>(n - 1) * kSlotLen, kSlotLen);
    if (s.size() != static_cast<std::size_t>(kSlotLen)) return {-1, -1, -1};
    return {ldMint(s.data() + slot::varlenLength(kRecLen), 2), s[slot::varlenSlot(kRecLen)],
            ldMint(s.data() + slot::varlenNode(kRecLen), 3)};
  }
  void setPointer(int32_t n, RawPointer p) {
    Bytes s(6);
    st_int(p.stored, s.data());
    s[2] = static_cast<uint8_t>(p.slot);
    stMint(s.data() + 3, 3, p.node);
    writeRaw(dat(), static_cast<off_t>(n - 1) * kSlotLen + slot::varlenLength(kRecLen), s);
  }

  int32_t nodeCount() const { return rawHeaderLong(base_, header::kIndexCount); }
  int32_t hashNode() const { return kHeadsInHeader ? 0 : rawHeaderLong(base_, header::kVarlen); }

  // The free-space table as stored.
  std::vector<int32_t> heads() const {
    std::vector<int32_t> heads(kTraits.varlen_buckets, 0);
    if (kHeadsInHeader) {
      for (int k = 0; k < kTraits.varlen_buckets; ++k) {
        heads[k] = rawHeaderLong(base_, header::kVarlen + 4 * k);
      }
    } else if (hashNode() != 0) {
      const Bytes node = rawNode(base_, hashNode());
      EXPECT_EQ(ldMint(node.data(), 2), 0x7E27);
      for (int k = 0; k < kTraits.varlen_buckets; ++k) heads[k] = ld_long(node.data() + 2 + 4 * k);
    }
    return heads;
  }

  int check(int32_t* stats = nullptr) { return TW_ISAM_C(ischeckvarlen)(fd_, stats); }

  // Index nodes on neither free list: header, key description, root, hash
  // node and the nodes of the data list are all there may be.
  int32_t nodesInUse(IsamFile& h) {
    int32_t in_use = 0;
    inCall(h, CallKind::read, [&] {
      isLockRead(h);
      isUpToDate(h);
      int32_t list_nodes = 0;
      const int32_t numbers =
          isFreeCount(h, kIndexList, [&](std::span<const uint8_t>) { ++list_nodes; });
      int32_t data_nodes = 0;
      isFreeCount(h, kDataList, [&](std::span<const uint8_t>) { ++data_nodes; });
      in_use = h.freeLists[kIndexList - 1].count - numbers - list_nodes - data_nodes;
      isDropLock(h);
    });
    return in_use;
  }

  std::string base_;
  int fd_ = -1;
  int files_ = 0;
};
TYPED_TEST_SUITE(VarlenTest, Builds, BuildName);

// Staged nodes stay in rising order with one entry per node, whether a
// node comes after every other (put last at once), before or among them,
// again (its entry as it was, also when it is the last), or after a drop.
TYPED_TEST(VarlenTest, StagedNodesKeepOneEntryEachInRisingOrder) {
  VarlenStagedNodes staged;
  std::vector<int32_t> numbers;
  const auto expectOrder = [&](const std::vector<int32_t>& want) {
    numbers.clear();
    for (const auto& [n, s] : staged) numbers.push_back(n);
    EXPECT_EQ(numbers, want);
  };
  for (const int32_t n : {5, 9, 12}) staged[n].fresh = n == 12;
  expectOrder({5, 9, 12});
  EXPECT_TRUE(staged[12].fresh);
  staged[7].links.add(4, 9);
  staged[2].fresh = true;
  expectOrder({2, 5, 7, 9, 12});
  EXPECT_TRUE(staged[2].fresh);
  ASSERT_EQ(staged[7].links.end() - staged[7].links.begin(), 1);
  EXPECT_FALSE(staged[9].fresh);
  staged[20];
  expectOrder({2, 5, 7, 9, 12, 20});
  staged.erase(20);
  staged.erase(5);
  staged[13];
  staged[5];
  expectOrder({2, 5, 7, 9, 12, 13});
  EXPECT_EQ(staged.find(20), staged.end());
  staged.clear();
  staged[3];
  expectOrder({3});
}

TYPED_TEST(VarlenTest, OneNodeOrANodeAndASharedPiece) {
  struct Case {
    int length;    // of the variable part
    int full;      // nodes filled by one 994-byte piece
    int tail;      // bytes of the piece stored first, 0 = none
    int tailFree;  // free bytes left in its node
  };
  const Case cases[] = {
      {1, 0, 1, 993}, {989, 0, 989, 5}, {990, 0, 990, 4}, {993, 0, 993, 1},
      {994, 1, 0, 0}, {995, 1, 1, 993}, {1988, 2, 0, 0},  {1989, 2, 1, 993},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    IsamFile& h = this->open(4000);
    const Bytes r = patternOf(kRecLen + c.length);
    const int32_t n = this->insert(h, r);
    ASSERT_EQ(n, 1);
    const bool chained = c.tail > 0 && c.tailFree > kTraits.varlen_bucket_bytes;
    // The tail's node first, the hash node with the first chained node, then
    // the whole chunks from the last to the first.
    const int hash = !kHeadsInHeader && chained ? 1 : 0;
    EXPECT_EQ(this->nodeCount(), kFirstFree - 1 + c.full + (c.tail > 0 ? 1 : 0) + hash);
    EXPECT_EQ(this->hashNode(), hash ? kFirstFree + 1 : 0);

    RawPointer p = this->pointer(n);
    EXPECT_EQ(p.stored, c.length);
    EXPECT_EQ(p.slot, 0);
    int full = 0;
    for (int32_t node = p.node, slot = p.slot;;) {
      Bytes b = rawNode(this->base_, node);
      const RemNode rn(b);
      ASSERT_TRUE(rn.sound(kTraits.varlen_buckets));
      EXPECT_EQ(b[1024 - 3], 0x7C);
      EXPECT_EQ(rn.entries(), 1);
      EXPECT_EQ(rn.pieceOffset(slot), 23);
      if (!rn.continues() && c.tail > 0) {
        EXPECT_EQ(rn.pieceLength(slot), c.tail);
        EXPECT_EQ(rn.freeBytes(), c.tailFree);
        EXPECT_EQ(rn.bucket() != 0, chained);
        if (chained) {
          EXPECT_EQ(this->heads()[rn.bucket()], node);
          EXPECT_EQ(rn.prev(), 0);
          EXPECT_EQ(rn.next(), 0);
        }
        break;
      }
      EXPECT_EQ(rn.pieceLength(slot), 994);
      EXPECT_EQ(rn.freeBytes(), 0);
      EXPECT_EQ(rn.bucket(), 0);
      ++full;
      if (!rn.continues()) break;
      node = rn.continuation().node;
      slot = rn.continuation().slot;
    }
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(this->read(h, n), r);
    EXPECT_EQ(this->check(), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(VarlenTest, SmallPiecesShareANode) {
  IsamFile& h = this->open(2000);
  const Bytes r1 = patternOf(kRecLen + 10, 1);
  const Bytes r2 = patternOf(kRecLen + 20, 2);
  const Bytes r3 = patternOf(kRecLen + 5, 3);
  const int32_t n1 = this->insert(h, r1);
  const int32_t n2 = this->insert(h, r2);
  EXPECT_EQ(this->pointer(n1).node, kFirstFree);
  EXPECT_EQ(this->pointer(n2).node, kFirstFree);
  EXPECT_EQ(this->pointer(n2).slot, 1);
  // The hash node follows the first remainder node; the second build keeps
  // its heads in the header and has none.
  EXPECT_EQ(this->nodeCount(), kHeadsInHeader ? kFirstFree : kFirstFree + 1);
  {
    Bytes b = rawNode(this->base_, kFirstFree);
    const RemNode rn(b);
    EXPECT_EQ(rn.freeBytes(), 998 - 8 - 30);
    EXPECT_EQ(rn.dataEnd(), 23 + 30);
    EXPECT_EQ(rn.pieceOffset(1), 33);
    EXPECT_EQ(this->heads()[rn.bucket()], kFirstFree);
    EXPECT_EQ(rn.bucket(), kHeadsInHeader ? 4 : 239);
  }

  // Removing the first piece moves the second down; its entry stays, free.
  ASSERT_EQ(this->remove(h, n1), 1);
  {
    Bytes b = rawNode(this->base_, kFirstFree);
    const RemNode rn(b);
    EXPECT_EQ(rn.entries(), 2);
    EXPECT_EQ(rn.pieceOffset(0), 0);
    EXPECT_EQ(rn.pieceLength(0), 0);
    EXPECT_EQ(rn.pieceOffset(1), 23);
    EXPECT_EQ(rn.freeBytes(), 998 - 8 - 20);
  }
  EXPECT_EQ(this->read(h, n2), r2);

  // The free entry is taken again first.
  const int32_t n3 = this->insert(h, r3);
  EXPECT_EQ(this->pointer(n3).node, kFirstFree);
  EXPECT_EQ(this->pointer(n3).slot, 0);
  EXPECT_EQ(this->read(h, n2), r2);
  EXPECT_EQ(this->read(h, n3), r3);
  EXPECT_EQ(this->check(), 0);

  // The node's last piece gone, it leaves its chain for the index free list.
  ASSERT_EQ(this->remove(h, n2), 1);
  ASSERT_EQ(this->remove(h, n3), 1);
  EXPECT_EQ(rawHeaderLong(this->base_, header::kIndexFree), kFirstFree);
  for (int32_t head : this->heads()) EXPECT_EQ(head, 0);
  EXPECT_EQ(this->check(), 0);
}

TYPED_TEST(VarlenTest, NodesOfOneBucketAreChainedBothWays) {
  IsamFile& h = this->open(2000);
  const int bucket = kHeadsInHeader ? 2 : 123;  // 494 free bytes
  const int32_t a = this->insert(h, patternOf(kRecLen + 500, 1));
  const int32_t b = this->insert(h, patternOf(kRecLen + 500, 2));
  const int32_t na = this->pointer(a).node;
  const int32_t nb = this->pointer(b).node;
  ASSERT_NE(na, nb);
  EXPECT_EQ(this->heads()[bucket], nb);
  Bytes node_a = rawNode(this->base_, na);
  Bytes node_b = rawNode(this->base_, nb);
  EXPECT_EQ(RemNode(node_b).next(), na);
  EXPECT_EQ(RemNode(node_b).prev(), 0);
  EXPECT_EQ(RemNode(node_a).prev(), nb);
  int32_t stats[6];
  EXPECT_EQ(this->check(stats), 0);
  EXPECT_EQ(stats[0], 2);
  EXPECT_EQ(stats[1], 2 * 494);

  // Unlinking the head makes its next the head.
  ASSERT_EQ(this->remove(h, b), 1);
  EXPECT_EQ(this->heads()[bucket], na);
  node_a = rawNode(this->base_, na);
  EXPECT_EQ(RemNode(node_a).prev(), 0);
  ASSERT_EQ(this->remove(h, a), 1);
  EXPECT_EQ(this->heads()[bucket], 0);
  EXPECT_EQ(this->check(), 0);
}

// The table a call leaves in the file is the one its handle holds, after
// every call, also where one call changes heads far apart (a node moving
// from one bucket to another), changes a head and back, or follows changes
// made through another handle. The hash node's bytes beyond its heads stay
// as they were.
TYPED_TEST(VarlenTest, TheStoredTableFollowsEveryCall) {
  std::mt19937 random(56);
  IsamFile& first = this->open(3000);
  const int first_fd = this->fd_;
  IsamFile& second = this->openAgain();
  std::map<int32_t, Bytes> live;
  Bytes hashRest;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    IsamFile& h = step % 7 < 5 ? first : second;
    const int kind = live.size() < 8 ? 0 : static_cast<int>(random() % 3);
    const int length = kRecLen + static_cast<int>(random() % 2981);
    ASSERT_NO_FATAL_FAILURE(this->changeOne(h, live, kind, random, [&] { return length; }));
    ASSERT_EQ(this->heads(), h.varlen->heads);
    // The handle's marks of the chains that are not empty, which its
    // searches for space go by, follow the heads.
    for (int k = 0; k < kTraits.varlen_buckets; ++k) {
      ASSERT_EQ((h.varlen->chained[k / 64] >> (k % 64)) & 1U, h.varlen->heads[k] != 0 ? 1U : 0U) << k;
    }
    if (!kHeadsInHeader && this->hashNode() != 0) {
      const Bytes node = rawNode(this->base_, this->hashNode());
      const Bytes rest(node.begin() + 2 + 4 * kTraits.varlen_buckets, node.end());
      if (hashRest.empty()) hashRest = rest;
      ASSERT_EQ(rest, hashRest);
    }
  }
  for (const auto& [n, r] : live) ASSERT_EQ(this->read(first, n), r) << n;
  EXPECT_EQ(this->check(), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(first_fd), 0);
}

TYPED_TEST(VarlenTest, RecordsWithoutAVariablePart) {
  IsamFile& h = this->open(300);
  const Bytes r = patternOf(kRecLen);
  for (int reclen : {kRecLen, 5, 0}) {
    SCOPED_TRACE(reclen);
    const int32_t n = this->insert(h, r, reclen);
    ASSERT_GT(n, 0);
    const RawPointer p = this->pointer(n);
    EXPECT_EQ(p.stored, 0);
    EXPECT_EQ(p.slot, 0);
    EXPECT_EQ(p.node, 0);
    EXPECT_EQ(this->read(h, n), r);
    EXPECT_EQ(h.isreclen, kRecLen);
  }
  EXPECT_EQ(this->nodeCount(), kFirstFree - 1);
  // A rewrite to the minimum frees the old part.
  const int32_t n = this->insert(h, patternOf(300));
  ASSERT_EQ(this->rewrite(h, n, r), 1);
  EXPECT_EQ(this->pointer(n).stored, 0);
  EXPECT_EQ(this->nodesInUse(h), kFirstFree - 1 + (kHeadsInHeader ? 0 : 1));
}

TYPED_TEST(VarlenTest, TooLongIsRefusedBeforeAnythingChanges) {
  IsamFile& h = this->open(600);
  const int32_t n = this->insert(h, patternOf(400));
  const Bytes longest = patternOf(600, 9);
  Bytes too_long = patternOf(601, 9);
  const auto before = this->snapshot();

  EXPECT_EQ(this->insert(h, too_long), 0);
  EXPECT_EQ(h.iserrno, 132);
  EXPECT_EQ(this->rewrite(h, n, too_long), 0);
  EXPECT_EQ(h.iserrno, 132);
  EXPECT_EQ(std::string(h.isstat.begin(), h.isstat.end()), "9000");
  EXPECT_EQ(this->snapshot(), before);
  EXPECT_EQ(this->read(h, n), patternOf(400));

  ASSERT_EQ(this->rewrite(h, n, longest), 1);
  EXPECT_EQ(this->read(h, n), longest);
  EXPECT_EQ(this->check(), 0);
}

TYPED_TEST(VarlenTest, AFailedCallLeavesTheFilesAsTheyWere) {
  std::mt19937 random(7);
  const Bytes big = recordOf(random, 3000);
  const Bytes small = recordOf(random, 60);
  int32_t n1 = 0;
  int32_t n2 = 0;
  struct Case {
    const char* what;
    std::function<void(IsamFile&, bool)> body;  // with or without the slot
  };
  // The big record leaves a nearly full unchained node, the small one a
  // chained node with 954 free bytes.
  const Case cases[] = {
      {"insert into a new node",
       [&](IsamFile& f, bool slot) {
         int32_t n;
         this->doInsert(f, recordOf(random, kRecLen + 960), n, -1, slot);
       }},
      {"insert into a shared node",
       [&](IsamFile& f, bool slot) {
         int32_t n;
         this->doInsert(f, recordOf(random, 40), n, -1, slot);
       }},
      {"rewrite freeing whole nodes",
       [&](IsamFile& f, bool slot) { this->doRewrite(f, n1, small, slot); }},
      {"rewrite taking whole nodes",
       [&](IsamFile& f, bool slot) { this->doRewrite(f, n2, big, slot); }},
      {"delete", [&](IsamFile& f, bool slot) { this->doDelete(f, n1, slot); }},
      {"delete the shared node's last piece",
       [&](IsamFile& f, bool slot) { this->doDelete(f, n2, slot); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsamFile& h = this->open(5000);
    n1 = this->insert(h, big);
    n2 = this->insert(h, small);
    const auto before = this->snapshot();
    // The call fails once its variable part has been dealt with (the slot
    // is the caller's to write, after everything that can refuse).
    this->failedCall(h, [&] { c.body(h, false); });
    EXPECT_EQ(this->snapshot(), before);
    int32_t stats[6];
    EXPECT_EQ(this->check(stats), 0);
    EXPECT_EQ(this->read(h, n1), big);
    EXPECT_EQ(this->read(h, n2), small);
    // The handle reads its table again: the same change made for good
    // leaves a sound file.
    ASSERT_EQ(writeCall(h, [&] { c.body(h, true); }), 1) << h.iserrno;
    EXPECT_EQ(this->check(stats), 0);
    EXPECT_EQ(stats[0] + stats[2], stats[4]);
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(VarlenTest, ChangesThroughAnotherHandleAreSeen) {
  IsamFile& first = this->open(2000);
  const int first_fd = this->fd_;
  IsamFile& second = this->openAgain();
  // The first handle's piece makes the chain and the hash node, which the
  // second handle has not seen at its open.
  const int32_t a = this->insert(first, patternOf(kRecLen + 10, 1));
  const int32_t count = this->nodeCount();
  const int32_t b = this->insert(second, patternOf(kRecLen + 200, 2));
  EXPECT_EQ(this->pointer(b).node, this->pointer(a).node);
  EXPECT_EQ(this->nodeCount(), count);
  EXPECT_EQ(this->read(first, b), patternOf(kRecLen + 200, 2));
  // The second piece moved the node to another bucket; the first handle's
  // table must follow.
  const int32_t c = this->insert(first, patternOf(kRecLen + 10, 3));
  ASSERT_GT(c, 0) << first.iserrno;
  EXPECT_EQ(this->pointer(c).node, this->pointer(a).node);
  ASSERT_EQ(this->remove(second, a), 1);
  ASSERT_EQ(this->remove(first, b), 1);
  ASSERT_EQ(this->remove(second, c), 1);
  for (int32_t head : this->heads()) EXPECT_EQ(head, 0);
  EXPECT_EQ(this->check(), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(first_fd), 0);
}

TYPED_TEST(VarlenTest, DamagedPartsFailWith105) {
  using Self = VarlenTest<TypeParam>;
  struct Case {
    const char* what;
    std::function<void(Self*, RawPointer)> damage;  // the record's pointer
    bool readFails;
  };
  auto patchNode = [](Self* t, int32_t n, int offset, Bytes bytes) {
    writeRaw(t->idx(), static_cast<off_t>(n - 1) * 1024 + offset, bytes);
  };
  const Case cases[] = {
      {"stored length beyond the room",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {2000 - kRecLen + 1, p.slot, p.node});
       },
       true},
      {"stored length short of the pieces",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {1000, p.slot, p.node});
       },
       true},
      {"stored length past the pieces",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {1600, p.slot, p.node});
       },
       true},
      {"pointer to the header",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {p.stored, p.slot, 1});
       },
       true},
      {"pointer past the file",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {p.stored, p.slot, 999});
       },
       true},
      {"slot past the directory",
       [](Self* t, RawPointer p) {
         t->setPointer(1, {p.stored, 3, p.node});
       },
       true},
      {"remainder magic",
       [&](Self* t, RawPointer p) {
         patchNode(t, p.node, 2, {0, 0});
       },
       true},
      {"piece past the data end",
       [&](Self* t, RawPointer p) {
         patchNode(t, p.node, 1024 - 7, {0x07, 0xD0});
       },
       true},
      {"continuation back to itself",
       [&](Self* t, RawPointer p) {
         Bytes cont(4);
         stMint(cont.data() + 1, 3, p.node);
         patchNode(t, p.node, 16, cont);
       },
       true},
      {"free bytes disagree with the directory",
       [&](Self* t, RawPointer) {
         patchNode(t, kFirstFree, 12, {0x01, 0x00});
       },
       true},
      {"table",
       [&](Self* t, RawPointer) {
         // The hash node's magic; in the header, the head of node 4's bucket.
         if (!kHeadsInHeader) patchNode(t, t->hashNode(), 0, {0, 0});
         if (kHeadsInHeader) writeRaw(t->idx(), header::kVarlen + 4 * 2, {0, 0, 0, 3});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsamFile& h = this->open(2000);
    // One whole node and a tail of 506 bytes in node 4.
    const Bytes r = patternOf(kRecLen + 1500);
    ASSERT_EQ(this->insert(h, r), 1);
    c.damage(this, this->pointer(1));
    const auto before = this->snapshot();
    // A new handle reads the table from the file.
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
    IsamFile& again = this->openAgain();
    if (c.readFails) {
      EXPECT_TRUE(this->read(again, 1).empty());
      EXPECT_EQ(again.iserrno, 105);
    } else {
      EXPECT_EQ(this->read(again, 1), r);
    }
    EXPECT_EQ(this->remove(again, 1), 0);
    EXPECT_EQ(again.iserrno, 105);
    EXPECT_EQ(this->snapshot(), before);
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(VarlenTest, DamagedCompressedPartFailsWith105) {
  IsamFile& h = this->open(60, true);
  Bytes r = patternOf(kRecLen);
  r.insert(r.end(), 40, ' ');
  ASSERT_EQ(this->insert(h, r), 1);
  const RawPointer p = this->pointer(1);
  EXPECT_EQ(p.stored, 2);  // A8 00: forty spaces
  EXPECT_EQ(this->read(h, 1), r);
  // Sixty-three spaces do not fit in the forty bytes of room.
  writeRaw(this->idx(), static_cast<off_t>(p.node - 1) * 1024 + 23, {0xBF});
  EXPECT_TRUE(this->read(h, 1).empty());
  EXPECT_EQ(h.iserrno, 105);
}

TYPED_TEST(VarlenTest, OpeningRefusesLayoutsItCannotHold) {
  FileSpec spec = keyedFile();
  spec.maxlength = 100;
  spec.nodeSize = 2048;
  const std::string base = this->dir_.file("big");
  ASSERT_TRUE(writeFile(base, spec));
  EXPECT_EQ(TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_VARLEN), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
}

TYPED_TEST(VarlenTest, CheckFindsEachKindOfDamage) {
  using Self = VarlenTest<TypeParam>;
  struct Case {
    const char* what;
    std::function<void(Self*)> damage;
    int withStats;
    int withoutStats;
  };
  // Record 1: 10 bytes in the shared node 4; record 2: one whole node.
  auto patch = [](Self* t, int32_t n, int offset, Bytes bytes) {
    writeRaw(t->idx(), static_cast<off_t>(n - 1) * 1024 + offset, bytes);
  };
  const int chain_and_record = kTraits.varlen_check_stops ? 0x2000 : 0xA000;
  const Case cases[] = {
      {"sound", [](Self*) {}, 0, 0},
      {"bucket 0 in use",
       [&](Self* t) {
         if (kHeadsInHeader) writeRaw(t->idx(), header::kVarlen, {0, 0, 0, 4});
         if (!kHeadsInHeader) patch(t, t->hashNode(), 2, {0, 0, 0, 4});
       },
       0x800, 0x800},
      {"node outside its bucket",
       [&](Self* t) {
         patch(t, kFirstFree, 12, {0, 100});
       },
       0x1000, 0x1000},
      {"mangled previous link",
       [&](Self* t) {
         patch(t, kFirstFree, 8, {0, 0, 0, 9});
       },
       0x2000, 0x2000},
      {"chained node no record reaches",
       [](Self* t) { writeRaw(t->dat(), slot::state(kRecLen), {0}); }, 0x4000, 0},
      {"pieces short of the stored length",
       [](Self* t) {
         RawPointer p = t->pointer(2);
         t->setPointer(2, {p.stored + 1, p.slot, p.node});
       },
       0x8000, 0x8000},
      {"node without the magic",
       [&](Self* t) {
         patch(t, t->pointer(2).node, 2, {0, 0});
       },
       0x40, 0x40},
      {"chain and record",
       [&](Self* t) {
         patch(t, kFirstFree, 8, {0, 0, 0, 9});
         RawPointer p = t->pointer(2);
         t->setPointer(2, {p.stored + 1, p.slot, p.node});
       },
       chain_and_record, chain_and_record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsamFile& h = this->open(2000);
    ASSERT_EQ(this->insert(h, patternOf(kRecLen + 10, 1)), 1);
    ASSERT_EQ(this->insert(h, patternOf(kRecLen + 994, 2)), 2);
    c.damage(this);
    int32_t stats[6];
    std::fill_n(stats, 6, -1);
    EXPECT_EQ(this->check(stats), c.withStats);
    EXPECT_EQ(this->check(), c.withoutStats);
    if (c.withStats == 0) {
      const int32_t expected[6] = {1, 998 - 14, 1, 0, 2, 998 - 14};
      EXPECT_EQ(std::vector<int32_t>(stats, stats + 6),
                std::vector<int32_t>(expected, expected + 6));
    }
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

TYPED_TEST(VarlenTest, CheckNeedsAVariableLengthFile) {
  const std::string base = this->dir_.file("fixed");
  ASSERT_TRUE(writeFile(base, keyedFile()));
  const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd, nullptr), 8);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd + 40, nullptr), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
}

TYPED_TEST(VarlenTest, SeededModelOfInsertsRewritesAndDeletes) {
  struct Case {
    int maxlength;
    bool compress;
    int batches;
  };
  for (const Case& c : {Case{4000, false, 10}, Case{4000, true, 10}, Case{32511, false, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.maxlength << (c.compress ? " compressed" : ""));
    std::mt19937 random(c.maxlength + c.compress);
    IsamFile& h = this->open(c.maxlength, c.compress);
    auto length = [&] {
      static const int kBoundaries[] = {993, 994, 995, 1988, 1989};
      switch (random() % 6) {
        case 0:
          return kRecLen;
        case 1:
          return kRecLen + static_cast<int>(random() % 60);
        case 2:
          return std::min(c.maxlength, kRecLen + kBoundaries[random() % 5]);
        case 3:
          return c.maxlength;
        default:
          return kRecLen + static_cast<int>(random() % (c.maxlength - kRecLen + 1));
      }
    };
    std::map<int32_t, Bytes> live;
    for (int batch = 0; batch < c.batches; ++batch) {
      for (int op = 0; op < 30; ++op) {
        const int kind = live.empty() ? 0 : static_cast<int>(random() % 10);
        ASSERT_NO_FATAL_FAILURE(this->changeOne(h, live, kind < 4 ? 0 : kind < 7 ? 1 : 2, random, length));
      }
      SCOPED_TRACE(batch);
      for (const auto& [n, r] : live) ASSERT_EQ(this->read(h, n), r) << n;
      int32_t stats[6];
      ASSERT_EQ(this->check(stats), 0);
      EXPECT_EQ(stats[0] + stats[2], stats[4]);
    }
    // With every record gone every remainder node is free again.
    while (!live.empty()) {
      ASSERT_EQ(this->remove(h, live.begin()->first), 1);
      live.erase(live.begin());
    }
    for (int32_t head : this->heads()) EXPECT_EQ(head, 0);
    EXPECT_EQ(this->nodesInUse(h), kFirstFree - 1 + (this->hashNode() != 0 ? 1 : 0));
    EXPECT_EQ(this->check(), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
}

// A file that grows to many times its size when first mapped (its mapping
// replaced as it outgrows the address space reserved), loaded once through
// the mappings and once with write calls only: the same files, and every
// record reads back as written.
TYPED_TEST(VarlenTest, AFileGrownFarPastItsFirstMappingHoldsWhatWasWritten) {
  constexpr int kRecords = 360;
  std::map<std::string, std::pair<Bytes, Bytes>> files;
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "plain");
    isSetFastReads(mapped);
    std::mt19937 random(20261228);
    IsamFile& h = this->open(32511);
    std::map<int32_t, Bytes> live;
    for (int i = 0; i < kRecords; ++i) {
      const Bytes r = recordOf(random, kRecLen + 20000 + static_cast<int>(random() % 12000));
      const int32_t n = this->insert(h, r);
      ASSERT_GT(n, 0) << h.iserrno;
      live[n] = r;
    }
    for (const auto& [n, r] : live) ASSERT_EQ(this->read(h, n), r) << n;
    EXPECT_EQ(this->check(), 0);
    files[mapped ? "mapped" : "plain"] = this->snapshot();
    EXPECT_EQ(TW_ISAM_C(isclose)(this->fd_), 0);
  }
  isSetFastReads(true);
  EXPECT_GT(files["mapped"].first.size(), std::size_t{9} << 20);
  EXPECT_TRUE(files["mapped"] == files["plain"]);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
