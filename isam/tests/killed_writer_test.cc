// Writers killed part way: a real child process that kills itself right
// after its n-th write, for every n of a delete, an insert and a rewrite.
// Afterwards readers never trip over what it left, the checks report
// whatever is not whole, and the rebuilds make the file whole. With the
// transaction log (standard build), a replay of the log from the build on
// reproduces every change that was completed, the killed one's included
// when it reached the log. A writer killed from outside at random moments
// is cut anywhere, also inside a copy into the mapping: it loses no change
// it had acknowledged.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "isam/file_ops.h"
#include "isam/system.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/process.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

enum class Op { remove, insert, rewrite, checkedRewrite };

const char* nameOf(Op op) {
  switch (op) {
    case Op::remove: return "delete";
    case Op::insert: return "insert";
    case Op::rewrite: return "rewrite";
    case Op::checkedRewrite: return "checked rewrite";
  }
  return "";
}

// What readers see: each index, then record order, read from the first
// record on (record number and text), how each read ended, and the data
// free list.
struct Seen {
  std::vector<std::vector<std::pair<int, std::string>>> byIndex;
  std::vector<int> endedWith;
  std::set<int32_t> freeList;
  bool operator==(const Seen&) const = default;
};

void writeWhole(const std::string& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

template <class B>
class KilledWriterTest : public RecordFileTest<B> {
 protected:
  // Two indexes: unique on bytes 0-3, duplicates on bytes 10-11; the
  // records k001 up, the fifth deleted (its number then waits on the free
  // list) unless told otherwise.
  void makeFile(int records = 12, bool deleteOne = true) {
    const std::string b = this->base();
    keydesc kd = makeKey({part(0, 4, CHARTYPE)});
    const int fd = TW_ISAM_C(isbuild)(b.c_str(), kRecordLength, &kd, ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    keydesc second = makeKey({part(10, 2, CHARTYPE)}, ISK_DUPS);
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0);
    for (int i = 1; i <= records; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "k%03d      %s", i, i % 2 ? "aa" : "bb");
      ASSERT_EQ(this->write(fd, text), 0);
    }
    std::string r = rec("k005");
    if (deleteOne) {
      ASSERT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0);
    }
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  void keepPristine() {
    idx_ = fileBytes(this->base() + ".idx");
    dat_ = fileBytes(this->base() + ".dat");
  }
  void restorePristine() {
    TW_ISAM_C(iscleanup)();
    writeWhole(this->base() + ".idx", idx_);
    writeWhole(this->base() + ".dat", dat_);
  }

  int openFile() {
    const int mode = ISM_INOUT | ISM_MANULOCK | (trans_ ? ISM_TRANS : 0);
    return TW_ISAM_C(isopen)(this->base().c_str(), mode);
  }

  // The change: delete k003, insert k100 (into the free number 5), or
  // rewrite k004 with another key in the second index.
  static int change(int fd, Op op, const std::string& text = "") {
    std::string r;
    switch (op) {
      case Op::remove: r = rec("k003"); return TW_ISAM_C(isdelete)(fd, r.data());
      case Op::insert:
        r = rec(text.empty() ? "j100      cc" : text);
        return TW_ISAM_C(iswrite)(fd, r.data());
      case Op::rewrite:
        r = rec(text.empty() ? "k004      zz" : text);
        return TW_ISAM_C(isrewrite)(fd, r.data());
      case Op::checkedRewrite: {
        std::string before = rec("");
        if (TW_ISAM_C(isdata)(fd, before.data(), 4) != 0) return -1;
        r = rec(text.empty() ? "k004      zz" : text);
        return TW_ISAM_C(isrewrecif)(fd, 4, before.data(), r.data());
      }
    }
    return -1;
  }

  // Runs the change in a child that kills itself after its n-th write (or,
  // inside, half way through it when it is a copy into the mapping): 1 when
  // it was killed there, 0 when the change ended first, -1 otherwise.
  int killedAt(Op op, int n, const std::function<void()>& before = {}, bool inside = false) {
    const int code = inChild([&] {
      if (before) before();
      const int fd = openFile();
      if (fd < 0) return 10;
      isKillInsideCopy = inside;
      isKillAfterWrites = n;
      if (trans_ && !begin()) return 12;
      const int result = change(fd, op);
      if (trans_ && !commit()) return 13;
      isKillAfterWrites = 0;
      return result == 0 ? 0 : 11;
    });
    return code == 128 + SIGKILL ? 1 : code == 0 ? 0 : -1;
  }

  // Runs op with record r (isreclen its size) on a handle of the given mode
  // in a child that kills itself after its n-th write (inside: half way
  // through it): the child's exit code (0 when the change ended first).
  int killedChangeAt(int mode, Op op, int n, bool inside, std::string r) {
    return inChild([&] {
      const int h = TW_ISAM_C(isopen)(this->base().c_str(), mode);
      if (h < 0) return 10;
      TW_ISAM_C(isreclen) = static_cast<int>(r.size());
      isKillInsideCopy = inside;
      isKillAfterWrites = n;
      const int result = op == Op::remove   ? TW_ISAM_C(isdelete)(h, r.data())
                         : op == Op::insert ? TW_ISAM_C(iswrite)(h, r.data())
                                            : TW_ISAM_C(isrewrite)(h, r.data());
      isKillAfterWrites = 0;
      return result == 0 ? 0 : 11;
    });
  }

  // The insert of r into the pristine files, killed as killedChangeAt does,
  // with write calls only when plain: the child's exit code.
  int killedInsertAt(int mode, int n, bool inside, bool plain, const std::string& r) {
    restorePristine();
    isSetFastReads(!plain);
    const int code = killedChangeAt(mode, Op::insert, n, inside, r);
    isSetFastReads(true);
    return code;
  }

  Seen seen(int fd) {
    Seen s;
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(TW_ISAM_C(isindex)(fd, i, 0), 0);
      std::vector<std::pair<int, std::string>> rows;
      std::string r = rec("");
      int mode = ISR_FIRST;
      while (TW_ISAM_C(isread)(fd, r.data(), mode) == 0) {
        rows.emplace_back(TW_ISAM_C(isrecnum), trimmed(r));
        mode = ISR_NEXT;
      }
      s.byIndex.push_back(rows);
      s.endedWith.push_back(TW_ISAM_C(iserrno));
    }
    keydesc order{};
    std::string r = rec("");
    EXPECT_EQ(TW_ISAM_C(isstart)(fd, &order, 0, r.data(), ISR_FIRST), 0);
    std::vector<std::pair<int, std::string>> rows;
    while (TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT) == 0) {
      rows.emplace_back(TW_ISAM_C(isrecnum), trimmed(r));
    }
    s.byIndex.push_back(rows);
    s.endedWith.push_back(TW_ISAM_C(iserrno));
    s.freeList = dataFreeList(this->base());
    return s;
  }

  // After a writer was killed: readers end every index with 110 and see
  // only live records; clean checks mean a rebuild changes nothing; after
  // the rebuild the checks are clean. The file is left whole.
  void expectRepairable(const std::string& where) {
    SCOPED_TRACE(where);
    const int fd = openFile();
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    const Seen before = seen(fd);
    EXPECT_EQ(before.endedWith, (std::vector<int>{110, 110, 110}));
    const int checks = TW_ISAM_C(ischeckdata)(fd) | TW_ISAM_C(ischeckindex)(fd, 1) |
                       TW_ISAM_C(ischeckindex)(fd, 2);
    IsamFile& h = handleOf(fd);
    ASSERT_EQ(isRebuildFree(&h, 2), 1);
    ASSERT_EQ(isRebuildIdx(&h, 1), 1);
    ASSERT_EQ(isRebuildIdx(&h, 2), 1);
    const Seen after = seen(fd);
    if (checks == 0) {
      EXPECT_EQ(before, after) << "the checks missed damage";
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);
    // Both indexes hold the same records.
    std::map<int, std::string> first(after.byIndex[0].begin(), after.byIndex[0].end());
    std::map<int, std::string> second(after.byIndex[1].begin(), after.byIndex[1].end());
    EXPECT_EQ(first, second);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // Transactions exist in the standard build only.
#if TW_ISAM_PX7
  static bool begin() { return false; }
  static bool commit() { return false; }
#else
  static bool begin() { return isbegin() == 0; }
  static bool commit() { return iscommit() == 0; }
#endif

  Bytes idx_, dat_;
  bool trans_ = false;  // changes in a transaction, on ISM_TRANS handles
};
TYPED_TEST_SUITE(KilledWriterTest, Builds, BuildName);

// Three files: a small one whose insert takes a free number; the same once
// that number is taken again, so that the emptied data-list node is the
// index-node list's only node (free itself) and the delete's number needs a
// new data-list node: that very node, which must not get its new contents
// while the header still names it as the index-node list's head; and one
// whose first index is a full root leaf, so that the insert takes a new
// record number and splits the root (new nodes, the header's node count).
TYPED_TEST(KilledWriterTest, EveryWriteOfAChangeLeavesARepairableFile) {
  struct Shape {
    int records;
    bool deleteOne;
    bool takeFreed;    // the deleted record's number taken again
    int insertWrites;  // fewer writes than these would mean no split
  };
  for (const Shape shape : {Shape{12, true, false, 5}, Shape{12, true, true, 2},
                            Shape{127, false, false, 7}}) {
    SCOPED_TRACE(std::to_string(shape.records) + (shape.takeFreed ? " taken again" : ""));
    this->restorePristine();
    std::filesystem::remove(this->base() + ".idx");
    std::filesystem::remove(this->base() + ".dat");
    this->makeFile(shape.records, shape.deleteOne);
    if (shape.takeFreed) {
      const int fd = this->openFile();
      ASSERT_GE(fd, 0);
      const int32_t head = rawHeaderLong(this->base(), header::kDataFree);
      ASSERT_EQ(this->change(fd, Op::insert, "j050      dd"), 0);
      ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      ASSERT_EQ(rawHeaderLong(this->base(), header::kDataFree), 0);
      ASSERT_EQ(rawHeaderLong(this->base(), header::kIndexFree), head);
    }
    this->keepPristine();
    for (const Op op : {Op::remove, Op::insert, Op::rewrite}) {
      for (const bool inside : {false, true}) {
        int n = 1;
        for (;; ++n) {
          this->restorePristine();
          const int killed = this->killedAt(op, n, {}, inside);
          ASSERT_GE(killed, 0) << nameOf(op) << " " << n;
          if (killed == 0) break;
          this->expectRepairable(std::string(nameOf(op)) +
                                 (inside ? " killed inside write " : " killed after write ") +
                                 std::to_string(n));
        }
        // Every write of the change was a place to be killed.
        EXPECT_GT(n, op == Op::insert ? shape.insertWrites : 2) << nameOf(op);
      }
    }
  }
}

// The rewrite checked against an unlocked read writes as a rewrite does:
// killed after any of its writes, or inside one, it leaves a file readers
// and the checks take, with record 4 old or new, and the rebuilds mend.
TYPED_TEST(KilledWriterTest, EveryWriteOfACheckedRewriteLeavesARepairableFile) {
  this->makeFile();
  this->keepPristine();
  for (const bool inside : {false, true}) {
    int n = 1;
    for (;; ++n) {
      this->restorePristine();
      const int killed = this->killedAt(Op::checkedRewrite, n, {}, inside);
      ASSERT_GE(killed, 0) << n;
      if (killed == 0) break;
      const int fd = this->openFile();
      ASSERT_GE(fd, 0);
      std::string r = rec("");
      ASSERT_EQ(TW_ISAM_C(isdata)(fd, r.data(), 4), 0);
      EXPECT_TRUE(trimmed(r) == "k004      bb" || trimmed(r) == "k004      zz") << trimmed(r);
      ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      this->expectRepairable((inside ? "killed inside write " : "killed after write ") +
                             std::to_string(n));
    }
    EXPECT_GT(n, 2);
  }
}

// A variable-length file (parts from one to several nodes long): after a
// writer killed at any write of a delete, an insert or a rewrite, every
// record an index leads to reads whole, and the rebuilds leave sound data
// and indexes. (Remainder space a killed writer took or was giving back
// may stay unaccounted: there is no rebuild of it.)
TYPED_TEST(KilledWriterTest, VariableLengthRecordsStayReadable) {
  const std::string b = this->base();
  constexpr int kMax = 3000;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  int fd = TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kMax, &kd, mode);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  auto record = [](const std::string& key, int length, char fill) {
    return rec(key) + std::string(static_cast<std::size_t>(length), fill);
  };
  for (int i = 1; i <= 12; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    std::string r = record(key, 100 + 150 * i, static_cast<char>('a' + i));
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0);
  }
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  this->keepPristine();

  // Reads the index in order: every record whole (its fill after the key);
  // how the walk ended.
  auto walk = [&](int h, int& records) {
    std::string r(kMax, ' ');
    records = 0;
    for (int m = ISR_FIRST; TW_ISAM_C(isread)(h, r.data(), m) == 0; m = ISR_NEXT) {
      const std::string got = r.substr(0, static_cast<std::size_t>(TW_ISAM_C(isreclen)));
      const std::size_t fill = got.find_first_not_of(got[kRecordLength], kRecordLength);
      EXPECT_EQ(fill, std::string::npos) << got.substr(0, 4);
      ++records;
    }
    return TW_ISAM_C(iserrno);
  };
  for (const auto& [op, inside] : {std::pair{Op::remove, false}, std::pair{Op::insert, false},
                                   std::pair{Op::rewrite, false}, std::pair{Op::remove, true},
                                   std::pair{Op::insert, true}, std::pair{Op::rewrite, true}}) {
    for (int n = 1;; ++n) {
      const std::string where = std::string(nameOf(op)) +
                                (inside ? " killed inside write " : " killed after write ") +
                                std::to_string(n);
      SCOPED_TRACE(where);
      this->restorePristine();
      const int code = this->killedChangeAt(mode, op, n, inside,
                                            op == Op::remove   ? rec("k003")
                                            : op == Op::insert ? record("j100", 700, 'z')
                                                               : record("k004", 1500, 'y'));
      if (code == 0) break;
      ASSERT_EQ(code, 128 + SIGKILL);
      const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
      ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
      int records = 0;
      EXPECT_EQ(walk(h, records), 110);
      ASSERT_EQ(isRebuildFree(&handleOf(h), 2), 1);
      ASSERT_EQ(isRebuildIdx(&handleOf(h), 1), 1);
      EXPECT_EQ(TW_ISAM_C(ischeckdata)(h), 0);
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(h, 1), 0);
      EXPECT_EQ(walk(h, records), 110);
      EXPECT_GE(records, 11);
      ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
    }
  }
}

// Records whose parts end in shared pieces: an insert moves the node it
// puts its last piece in to a chain of fewer free bytes, a delete moves it
// back or frees it, a rewrite does both. A writer killed after each write of
// each of them (also half way through a copy into the mapping) leaves every
// free-space chain naming only remainder nodes of its own bucket, and
// further inserts and deletes, whose last pieces go through those chains,
// succeed with every record read back whole.
TYPED_TEST(KilledWriterTest, EveryWriteOfAMoveBetweenChainsLeavesThemUsable) {
  const std::string b = this->base();
  constexpr int kMax = 3000;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  auto record = [](const std::string& key, int length, char fill) {
    std::string r = rec(key) + std::string(static_cast<std::size_t>(length), fill);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    r.resize(kMax);
    return r;
  };
  int fd = TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kMax, &kd, mode);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  for (int i = 1; i <= 12; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    std::string r = record(key, 60 + 170 * i, static_cast<char>('a' + i));
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0);
  }
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  this->keepPristine();
  constexpr int kChainDamage = kCheckBadMagic | kCheckMisfiled;

  auto wholeRecords = [&](int h) {
    std::string r(kMax, ' ');
    int records = 0;
    for (int m = ISR_FIRST; TW_ISAM_C(isread)(h, r.data(), m) == 0; m = ISR_NEXT) {
      const std::string got = r.substr(0, static_cast<std::size_t>(TW_ISAM_C(isreclen)));
      EXPECT_EQ(got.find_first_not_of(got[kRecordLength], kRecordLength), std::string::npos)
          << got.substr(0, 4);
      ++records;
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    return records;
  };
  for (const auto& [op, inside] : {std::pair{Op::insert, false}, std::pair{Op::remove, false},
                                   std::pair{Op::rewrite, false}, std::pair{Op::insert, true},
                                   std::pair{Op::remove, true}, std::pair{Op::rewrite, true}}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(nameOf(op)) + (inside ? " killed inside write " : " killed after write ") +
                   std::to_string(n));
      this->restorePristine();
      const int code = this->killedChangeAt(
          mode, op, n, inside,
          op == Op::remove   ? rec("k006")
          : op == Op::insert ? rec("j100") + std::string(130, 'z')
                             : rec("k004") + std::string(1400, 'y'));
      if (code == 0) break;
      ASSERT_EQ(code, 128 + SIGKILL);
      const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
      ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
      EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(h, nullptr) & kChainDamage, 0);
      const int before = wholeRecords(h);
      // Last pieces of every size class, then gone again.
      for (int i = 0; i < 6; ++i) {
        std::string r = record("m" + std::to_string(100 + i), 40 + 190 * i, static_cast<char>('p' + i));
        ASSERT_EQ(TW_ISAM_C(iswrite)(h, r.data()), 0) << i << ": " << TW_ISAM_C(iserrno);
      }
      EXPECT_EQ(wholeRecords(h), before + 6);
      for (int i = 0; i < 6; ++i) {
        std::string r = record("m" + std::to_string(100 + i), 0, ' ');
        ASSERT_EQ(TW_ISAM_C(isdelete)(h, r.data()), 0) << i << ": " << TW_ISAM_C(iserrno);
      }
      std::string r = record("k002", 0, ' ');
      ASSERT_EQ(TW_ISAM_C(isdelete)(h, r.data()), 0) << TW_ISAM_C(iserrno);
      EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(h, nullptr) & kChainDamage, 0);
      EXPECT_EQ(wholeRecords(h), before - 1);
      ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
    }
  }
}

// Three nodes in one chain, P -> F -> N, each holding one record's last
// piece, with P numbered below N (it rejoined the chain last). Deleting F's
// record links P to N and then N back to P. A writer killed between the two
// leaves F in no chain, on no list, naming P and N, and N naming F back: a
// delete of N's record must still take N out of the chain P names it in,
// and later inserts and deletes go through whole chains.
TYPED_TEST(KilledWriterTest, NodeLeftBetweenChainNeighboursIsNotTakenForOne) {
  const std::string b = this->base();
  constexpr int kMax = kRecordLength + 800;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  auto record = [](const std::string& key, int length) {
    std::string r = rec(key) + std::string(static_cast<std::size_t>(length), key[3]);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    r.resize(kMax);
    return r;
  };
  // 600 bytes leave a node 394 free; a 195-byte piece then goes to the head
  // of that chain and leaves too little room for a second one, so the small
  // pieces move the nodes out one by one and their deletes bring them back
  // in the other order.
  int fd = TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kMax, &kd, mode);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  for (const char* key : {"n001", "n002", "n003"}) {
    std::string r = record(key, 600);
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << key;
  }
  for (const char* key : {"s003", "s002", "s001"}) {
    std::string r = record(key, 195);
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << key;
  }
  for (const char* key : {"s003", "s002", "s001"}) {
    std::string r = record(key, 0);
    ASSERT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0) << key;
  }
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  this->keepPristine();
  constexpr int kChainDamage = kCheckBadMagic | kCheckMisfiled;

  for (int n = 1;; ++n) {
    SCOPED_TRACE("delete killed after write " + std::to_string(n));
    this->restorePristine();
    const int code = this->killedChangeAt(mode, Op::remove, n, false, rec("n002"));
    if (code == 0) break;
    ASSERT_EQ(code, 128 + SIGKILL);
    const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
    ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
    std::string r = record("n003", 0);
    ASSERT_EQ(TW_ISAM_C(isdelete)(h, r.data()), 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(h, nullptr) & kChainDamage, 0);
    for (const char* key : {"m001", "m002", "m003", "m004"}) {
      r = record(key, 600);
      ASSERT_EQ(TW_ISAM_C(iswrite)(h, r.data()), 0) << key << ": " << TW_ISAM_C(iserrno);
    }
    for (const char* key : {"n001", "m001", "m002", "m003", "m004"}) {
      r = record(key, 0);
      ASSERT_EQ(TW_ISAM_C(isread)(h, r.data(), ISR_EQUAL), 0) << key << ": " << TW_ISAM_C(iserrno);
      const std::string got = r.substr(0, static_cast<std::size_t>(TW_ISAM_C(isreclen)));
      EXPECT_EQ(got, record(key, 600).substr(0, kRecordLength + 600)) << key;
      ASSERT_EQ(TW_ISAM_C(isdelete)(h, r.data()), 0) << key << ": " << TW_ISAM_C(iserrno);
    }
    EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(h, nullptr) & kChainDamage, 0);
    ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
  }
}

// The first insert into an empty file, killed after each of its writes:
// between its slot and its index entries it leaves a record that only the
// record order holds, while every index is still empty. The checks must
// report that (the count: the second build counts an empty index too), so
// that the rebuild puts the record into the indexes and both orders agree.
// Fixed-length records with two indexes, then variable-length ones.
TYPED_TEST(KilledWriterTest, FirstInsertIntoAnEmptyFileKilledBetweenSlotAndIndexIsReported) {
  this->makeFile(0, false);
  this->keepPristine();
  int n = 1;
  for (;; ++n) {
    this->restorePristine();
    const int killed = this->killedAt(Op::insert, n);
    ASSERT_GE(killed, 0) << n;
    if (killed == 0) break;
    this->expectRepairable("insert killed after write " + std::to_string(n));
  }
  EXPECT_GT(n, 2);

  const std::string b = this->base();
  constexpr int kMax = kRecordLength + 1500;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  TW_ISAM_C(iscleanup)();
  std::filesystem::remove(b + ".idx");
  std::filesystem::remove(b + ".dat");
  ASSERT_EQ(TW_ISAM_C(isclose)(TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kMax, &kd, mode)), 0);
  this->keepPristine();
  const std::string inserted = rec("j100") + std::string(1200, 'z');
  // The records of index order (0) or record order (1), whole or not.
  auto keys = [&](int h, int order) {
    keydesc by = order == 0 ? kd : keydesc{};
    std::string r(kMax, ' ');
    std::vector<std::string> got;
    EXPECT_EQ(TW_ISAM_C(isstart)(h, &by, 0, r.data(), ISR_FIRST), 0);
    while (TW_ISAM_C(isread)(h, r.data(), ISR_NEXT) == 0) {
      got.push_back(r.substr(0, static_cast<std::size_t>(TW_ISAM_C(isreclen))));
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    return got;
  };
  bool leftInRecordOrderOnly = false;
  for (n = 1;; ++n) {
    SCOPED_TRACE("variable-length insert killed after write " + std::to_string(n));
    this->restorePristine();
    const int code = this->killedChangeAt(mode, Op::insert, n, false, inserted);
    if (code == 0) break;
    ASSERT_EQ(code, 128 + SIGKILL);
    const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
    ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
    const std::vector<std::string> byIndex = keys(h, 0);
    const std::vector<std::string> byNumber = keys(h, 1);
    for (const std::string& r : byNumber) EXPECT_EQ(r, inserted);
    if (byIndex != byNumber) {
      leftInRecordOrderOnly = true;
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(h, 1), kCheckCount);
    }
    if (TW_ISAM_C(ischeckdata)(h) != 0 || TW_ISAM_C(ischeckindex)(h, 1) != 0) {
      ASSERT_EQ(isRebuildFree(&handleOf(h), 2), 1);
      ASSERT_EQ(isRebuildIdx(&handleOf(h), 1), 1);
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(h), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(h, 1), 0);
    EXPECT_EQ(keys(h, 0), keys(h, 1));
    ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
  }
  // One of the kills fell between the slot and the index entry.
  EXPECT_TRUE(leftInRecordOrderOnly);
}

// What a writer killed from outside at random moments acknowledged: a
// record (key, version, group, and a filler made of key and version, so that
// a record cut short shows) per key, or none.
struct Acknowledged {
  std::map<int, std::string> records;
  int inFlight = -1;                   // the key of the change not acknowledged
  std::optional<std::string> wanted;  // and what it would leave (none: deleted)
};

std::string versioned(int key, int version, int group) {
  char text[64];
  std::snprintf(text, sizeof text, "k%03d%06d%02d%08x", key % 1000, version % 1000000, group % 100,
                static_cast<unsigned>(key) * 2654435761u ^ static_cast<unsigned>(version));
  return std::string(text, kRecordLength);
}

// The record is one versioned() made.
bool whole(const std::string& r) {
  int key = 0;
  int version = 0;
  int group = 0;
  return r.size() == kRecordLength &&
         std::sscanf(r.c_str(), "k%3d%6d%2d", &key, &version, &group) == 3 &&
         versioned(key, version, group) == r;
}

// Variable-length records: the fixed part versioned() makes, then a variable
// part whose length (none to four whole remainder nodes) and bytes follow
// from it, so that a part cut short or mixed shows. Whole pieces only: a
// part's nodes are then taken and given back whole, in no free-space chain.
// With shared, the part is up to three whole pieces and a last piece of 1 to
// 993 bytes, which shares a node with other records' last pieces and moves
// that node between the free-space chains.
constexpr int kPiece = 994;
constexpr int kVarMax = kRecordLength + 4 * kPiece;

std::string withPart(const std::string& fixed, bool shared = false) {
  uint32_t hash = 2166136261u;
  for (char c : fixed) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string r = fixed;
  const std::size_t length =
      shared ? kPiece * (hash % 4) + 1 + (hash >> 8) % (kPiece - 1) : kPiece * (hash % 5);
  for (std::size_t i = 0; i < length; ++i) r.push_back(static_cast<char>('a' + (hash + i * 7) % 26));
  return r;
}

// One message of the writer: 'i' before a change (the key, and the record it
// writes, or blanks for a delete), 'a' once the call returned 0, 'r' once
// the file is open. One write of at most PIPE_BUF bytes: never cut.
struct Message {
  char kind;
  char key[4];
  char record[kRecordLength];
};

// The writer: reads a random key, then inserts it, rewrites it (a new group
// one time in two, which moves its entry in the second index) or deletes it,
// telling the parent before and after every change, until it is killed.
// With varlen, the records carry their withPart() variable parts (shared:
// ending in shared pieces).
[[noreturn]] void writeUntilKilled(const std::string& base, int out, unsigned seed,
                                   bool varlen = false, bool shared = false) {
  std::mt19937 random(seed);
  const int fd =
      TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK | (varlen ? ISM_VARLEN : 0));
  if (fd < 0) ::_exit(10);
  auto send = [&](char kind, int key, const std::string& record) {
    Message m{};
    m.kind = kind;
    std::memcpy(m.key, &key, sizeof m.key);
    std::memcpy(m.record, record.data(), std::min(record.size(), sizeof m.record));
    if (::write(out, &m, sizeof m) != sizeof m) ::_exit(11);
  };
  send('r', 0, std::string(kRecordLength, ' '));
  for (int version = 1;; ++version) {
    const int key = static_cast<int>(random() % 200);
    std::string r = versioned(key, 0, 0);
    if (varlen) r.resize(kVarMax);
    const bool present = TW_ISAM_C(isread)(fd, r.data(), ISR_EQUAL) == 0;
    if (!present && TW_ISAM_C(iserrno) != 111) ::_exit(12);
    const int held = (r[10] - '0') * 10 + (r[11] - '0');
    const int group = random() % 2 == 0 ? static_cast<int>(random() % 20) : held;
    if (!present || random() % 3 != 0) {
      std::string next = versioned(key, static_cast<int>(seed % 1000) * 1000 + version % 1000,
                                   present ? group : static_cast<int>(random() % 20));
      send('i', key, next);
      if (varlen) {
        next = withPart(next, shared);
        TW_ISAM_C(isreclen) = static_cast<int>(next.size());
        next.resize(kVarMax);
      }
      const int result = present ? TW_ISAM_C(isrewrite)(fd, next.data())
                                 : TW_ISAM_C(iswrite)(fd, next.data());
      if (result != 0) ::_exit(13);
    } else {
      send('i', key, std::string(kRecordLength, ' '));
      if (TW_ISAM_C(isdelete)(fd, r.data()) != 0) ::_exit(14);
    }
    send('a', key, "");
  }
}

// One message of a writer, applied to what it had acknowledged before;
// false at the end of the pipe.
bool takeMessage(int in, Acknowledged& ack, bool& ready) {
  Message m{};
  if (::read(in, &m, sizeof m) != sizeof m) return false;
  int key = 0;
  std::memcpy(&key, m.key, sizeof key);
  const std::string record(m.record, sizeof m.record);
  if (m.kind == 'r') {
    ready = true;
  } else if (m.kind == 'i') {
    ack.inFlight = key;
    ack.wanted = record == std::string(kRecordLength, ' ') ? std::nullopt
                                                           : std::optional<std::string>(record);
  } else if (m.kind == 'a') {
    if (ack.wanted) {
      ack.records[key] = *ack.wanted;
    } else {
      ack.records.erase(key);
    }
    ack.inFlight = -1;
  }
  return true;
}

// The messages a killed writer left in the pipe.
void takeMessages(int in, Acknowledged& ack, bool& ready) {
  while (takeMessage(in, ack, ready)) {
  }
}

// One order's records by key against what the writer acknowledged: every
// acknowledged record as it left it, a deleted one absent, the change in
// flight as before, as wanted, or missing.
void expectAcknowledged(const std::map<int, std::string>& byKey, const Acknowledged& ack,
                        std::size_t order) {
  for (int key = 0; key < 200; ++key) {
    const auto got = byKey.find(key);
    if (key == ack.inFlight) {
      const auto before = ack.records.find(key);
      // In flight: as before, as wanted, or missing from an index.
      if (got == byKey.end()) continue;
      const bool wasThere = before != ack.records.end() && before->second == got->second;
      EXPECT_TRUE(wasThere || (ack.wanted && *ack.wanted == got->second))
          << "order " << order << " key " << key << ": " << got->second;
      continue;
    }
    const auto want = ack.records.find(key);
    if (want == ack.records.end()) {
      EXPECT_EQ(got, byKey.end()) << "order " << order << ": deleted key " << key;
    } else {
      ASSERT_NE(got, byKey.end()) << "order " << order << ": acknowledged key " << key;
      EXPECT_EQ(got->second, want->second) << "order " << order;
    }
  }
}

// The change in flight after a kill is what the file now holds: the record
// with its key read by the first index (a buffer long enough for either
// form of record), or none.
void settleInFlight(int fd, Acknowledged& ack) {
  if (ack.inFlight < 0) return;
  std::string r = versioned(ack.inFlight, 0, 0);
  r.resize(kVarMax);
  ASSERT_EQ(TW_ISAM_C(isindex)(fd, 1, 0), 0);
  if (TW_ISAM_C(isread)(fd, r.data(), ISR_EQUAL) == 0) {
    ack.records[ack.inFlight] = r.substr(0, kRecordLength);
  } else {
    ack.records.erase(ack.inFlight);
  }
  ack.inFlight = -1;
}

// Starts the writer in a child and kills it at a random moment once it has
// begun its first change; what it acknowledged goes into ack. True when the
// kill left a change in flight.
bool killWriterAtRandom(const std::string& b, std::mt19937& random, int round, bool varlen,
                        Acknowledged& ack, bool shared = false) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    startChild();
    ::close(pipeEnds[0]);
    writeUntilKilled(b, pipeEnds[1], static_cast<unsigned>(round + 1), varlen, shared);
  }
  ::close(pipeEnds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    ::close(pipeEnds[0]);
    return false;
  }
  // The kill comes once the writer has the file open and has said that it
  // begins a change: on a loaded machine a writer may take longer than the
  // whole random delay just to start, and a kill before its first change
  // would test nothing.
  pollfd ready{pipeEnds[0], POLLIN, 0};
  bool started = false;
  bool said = false;
  while (!said && ::poll(&ready, 1, 10000) == 1 && takeMessage(pipeEnds[0], ack, started)) {
    said = ack.inFlight >= 0;
  }
  ::usleep(static_cast<useconds_t>(random() % 3000));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(waitChild(pid), 128 + SIGKILL) << "the writer ended by itself";
  EXPECT_TRUE(said);
  takeMessages(pipeEnds[0], ack, started);
  ::close(pipeEnds[0]);
  EXPECT_TRUE(started);
  return ack.inFlight >= 0;
}

// A writer killed at random moments, most of them inside a call, many times
// over on one file with two indexes: after each kill every index and the
// record order read to their ends (110) and give only whole records, every
// record the writer had acknowledged is there as it left it in all three
// orders, a deleted one in none, and the change in flight either happened
// or not; the checks then pass, or pass once the rebuilds have run.
TYPED_TEST(KilledWriterTest, KilledAtRandomMomentsLosesNoAcknowledgedChange) {
  const std::string b = this->base();
  ASSERT_NO_FATAL_FAILURE(this->makeFile(0, false));
  Acknowledged ack;
  std::mt19937 random(20261227);
  int cutInside = 0;  // kills that left a change in flight
  for (int round = 0; round < 200; ++round) {
    const std::string where = "round " + std::to_string(round);
    SCOPED_TRACE(where);
    if (killWriterAtRandom(b, random, round, false, ack)) ++cutInside;
    if (::testing::Test::HasFailure()) break;

    const int fd = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    const Seen seen = this->seen(fd);
    EXPECT_EQ(seen.endedWith, (std::vector<int>{110, 110, 110}));
    for (std::size_t order = 0; order < seen.byIndex.size(); ++order) {
      std::map<int, std::string> byKey;
      for (const auto& [number, text] : seen.byIndex[order]) {
        const std::string r = rec(text);
        ASSERT_TRUE(whole(r)) << "order " << order << ": " << text;
        byKey[std::stoi(r.substr(1, 3))] = r;
      }
      ASSERT_NO_FATAL_FAILURE(expectAcknowledged(byKey, ack, order));
    }
    if (TW_ISAM_C(ischeckdata)(fd) != 0 || TW_ISAM_C(ischeckindex)(fd, 1) != 0 ||
        TW_ISAM_C(ischeckindex)(fd, 2) != 0) {
      IsamFile& h = handleOf(fd);
      ASSERT_EQ(isRebuildFree(&h, 2), 1);
      ASSERT_EQ(isRebuildIdx(&h, 1), 1);
      ASSERT_EQ(isRebuildIdx(&h, 2), 1);
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);
    // The change in flight is settled by what the file now holds.
    ASSERT_NO_FATAL_FAILURE(settleInFlight(fd, ack));
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    if (::testing::Test::HasFailure()) break;
  }
  // Kills land inside changes, not only between them.
  EXPECT_GT(cutInside, 40);
}

// A writer of variable-length records killed at random moments, rounds
// times over on one file (more while too few kills landed inside changes):
// after each kill the index and the record order give only whole records
// (the variable part as its fixed part makes it), every acknowledged record
// is there as the writer left it and a deleted one is not, and the data and
// index checks pass, or pass once the rebuilds have run. With shared, the
// parts end in shared pieces; after each kill every free-space chain holds
// only remainder nodes of its bucket, and an insert and a delete of such a
// record must also succeed (the next round's writer then goes on writing).
// (Nodes a killed writer took or was giving back may stay unaccounted:
// there is no rebuild of them.)
void killVariableLengthWriter(const std::string& b, uint32_t seed, int rounds, bool shared,
                              int wantCutInside) {
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  ASSERT_EQ(TW_ISAM_C(isclose)(TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kVarMax, &kd, mode)), 0);
  Acknowledged ack;
  std::mt19937 random(seed);
  int cutInside = 0;
  // Kills that happen to fall between changes are made up for by more
  // rounds, up to twice as many.
  for (int round = 0; round < rounds || (cutInside <= wantCutInside && round < 2 * rounds);
       ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (killWriterAtRandom(b, random, round, true, ack, shared)) ++cutInside;
    if (::testing::Test::HasFailure()) return;

    const int fd = TW_ISAM_C(isopen)(b.c_str(), mode);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    if (shared) {
      EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd, nullptr) & (kCheckBadMagic | kCheckMisfiled), 0);
    }
    for (std::size_t order = 0; order < 2; ++order) {
      keydesc by = order == 0 ? kd : keydesc{};
      std::string r(kVarMax, ' ');
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &by, 0, r.data(), ISR_FIRST), 0);
      std::map<int, std::string> byKey;
      while (TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT) == 0) {
        const std::string got = r.substr(0, static_cast<std::size_t>(TW_ISAM_C(isreclen)));
        const std::string fixed = got.substr(0, kRecordLength);
        ASSERT_TRUE(whole(fixed)) << "order " << order << ": " << fixed;
        ASSERT_EQ(got, withPart(fixed, shared)) << "order " << order << ": " << fixed;
        byKey[std::stoi(fixed.substr(1, 3))] = fixed;
      }
      EXPECT_EQ(TW_ISAM_C(iserrno), 110) << "order " << order;
      ASSERT_NO_FATAL_FAILURE(expectAcknowledged(byKey, ack, order));
    }
    if (TW_ISAM_C(ischeckdata)(fd) != 0 || TW_ISAM_C(ischeckindex)(fd, 1) != 0) {
      ASSERT_EQ(isRebuildFree(&handleOf(fd), 2), 1);
      ASSERT_EQ(isRebuildIdx(&handleOf(fd), 1), 1);
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    ASSERT_NO_FATAL_FAILURE(settleInFlight(fd, ack));
    if (shared) {
      // A key the writer never uses: its last piece goes through the chains
      // the kill left, and its delete takes it out of them again.
      std::string r = withPart(versioned(900, round, 0), true);
      TW_ISAM_C(isreclen) = static_cast<int>(r.size());
      r.resize(kVarMax);
      EXPECT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
      EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
    }
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    if (::testing::Test::HasFailure()) return;
  }
  // Reached only without a failure: rounds cut short say nothing of where
  // the kills land.
  EXPECT_GT(cutInside, wantCutInside);
}


// Parts of none to four whole remainder nodes, so that kills also land while
// a part's new nodes are being written (in one write call).
TYPED_TEST(KilledWriterTest, KilledAtRandomMomentsKeepsEveryAcknowledgedVariableLengthRecord) {
  killVariableLengthWriter(this->base(), 20261228, 120, false, 25);
}

// Parts that end in shared pieces: their nodes move between free-space
// chains, and a kill between the writes of one move must leave every chain
// naming only nodes of its own bucket, so that later writes still find space.
TYPED_TEST(KilledWriterTest, KilledAtRandomMomentsKeepsFreeSpaceChainsWhole) {
  killVariableLengthWriter(this->base(), 20261229, 150, true, 30);
}

// Files whose next slot spans a 4096-byte page boundary of the data file,
// where a write call of it can be cut between the pages: fixed-length
// records (slot 196: the boundary inside the record), variable-length ones
// (slot 152: the state byte on the second page; slot 607: the state byte on
// the first page, the variable part's pointer on the second), a new number
// past the file's end or a deleted slot taken again, with the mapping and
// with plain write calls. An insert killed after each of its writes, or at
// the page boundary inside it, leaves a file of whole slots that every order
// reads to its end, whose inserted record is whole where it is seen at all,
// which the checks and rebuilds take, and which takes further inserts.
TYPED_TEST(KilledWriterTest, AnInsertIntoASlotAcrossAPageNeverLeavesItCut) {
  struct Case {
    bool varlen;
    int records;
    bool reuseLast;  // the last record deleted, its number taken again
    bool plain;      // write calls only, no mapping
  };
  const std::string b = this->base();
  constexpr int kMax = kRecordLength + 1500;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  for (const Case c : {Case{false, 195, false, false}, Case{false, 195, false, true},
                       Case{true, 151, false, false}, Case{true, 151, false, true},
                       Case{true, 606, false, false}, Case{true, 606, false, true},
                       Case{true, 607, true, false}, Case{true, 607, true, true}}) {
    const std::string shape = std::string(c.varlen ? "variable-length " : "fixed ") +
                              std::to_string(c.records) + (c.reuseLast ? " reused" : "") +
                              (c.plain ? " plain" : " mapped");
    SCOPED_TRACE(shape);
    TW_ISAM_C(iscleanup)();
    std::filesystem::remove(b + ".idx");
    std::filesystem::remove(b + ".dat");
    const int mode = ISM_INOUT | ISM_MANULOCK | (c.varlen ? ISM_VARLEN : 0);
    const int slotLength = kRecordLength + 1 + (c.varlen ? 6 : 0);
    const int indexes = c.varlen ? 1 : 2;
    std::string inserted = rec("j100      cc");
    if (c.varlen) {
      const int fd = TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kMax, &kd, mode);
      ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
      for (int i = 1; i <= c.records; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", i);
        std::string r = rec(key) + std::string(i == c.records && c.reuseLast ? 1200 : 0, 'q');
        TW_ISAM_C(isreclen) = static_cast<int>(r.size());
        ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0);
      }
      if (c.reuseLast) {
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", c.records);
        std::string r = rec(key);
        ASSERT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0);
      }
      ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      inserted += std::string(700, 'z');
    } else {
      ASSERT_NO_FATAL_FAILURE(this->makeFile(c.records, false));
    }
    const int32_t target = c.reuseLast ? c.records : c.records + 1;
    const off_t at = static_cast<off_t>(target - 1) * slotLength;
    ASSERT_NE(at / 4096, (at + slotLength - 1) / 4096) << "the slot spans no page boundary";
    this->keepPristine();

    // Every order, read to its end: the records it holds by key.
    auto orders = [&](int h) {
      std::vector<std::map<std::string, std::string>> got;
      for (int order = 0; order <= indexes; ++order) {
        keydesc by{};
        if (order < indexes) by = order == 0 ? kd : makeKey({part(10, 2, CHARTYPE)}, ISK_DUPS);
        std::string r(kMax, ' ');
        EXPECT_EQ(TW_ISAM_C(isstart)(h, &by, 0, r.data(), ISR_FIRST), 0);
        std::map<std::string, std::string> byKey;
        while (TW_ISAM_C(isread)(h, r.data(), ISR_NEXT) == 0) {
          const auto length = c.varlen ? static_cast<std::size_t>(TW_ISAM_C(isreclen)) : kRecordLength;
          byKey[r.substr(0, 4)] = r.substr(0, length);
        }
        EXPECT_EQ(TW_ISAM_C(iserrno), 110) << "order " << order;
        got.push_back(byKey);
      }
      return got;
    };
    for (const bool inside : {false, true}) {
      int n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(inside ? "killed inside write " : "killed after write ") +
                     std::to_string(n));
        const int code = this->killedInsertAt(mode, n, inside, c.plain, inserted);
        if (code == 0) break;
        ASSERT_EQ(code, 128 + SIGKILL);
        EXPECT_EQ(std::filesystem::file_size(b + ".dat") % static_cast<std::uintmax_t>(slotLength), 0u);
        const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
        ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
        const auto seen = orders(h);
        // Every order holds every record there was; an index may lack the
        // one inserted (until its rebuild).
        for (const auto& byKey : seen) {
          EXPECT_EQ(byKey.size() + (c.reuseLast ? 1 : 0),
                    static_cast<std::size_t>(c.records) + byKey.count("j100"));
        }
        for (const auto& byKey : seen) {
          if (byKey.count("j100") != 0) {
            EXPECT_EQ(byKey.at("j100"), inserted);
          }
        }
        // What a kill leaves is a number not on the free list or a record
        // not yet in an index (a number given out before its slot also
        // fails the data check's read): never damage to a slot or an entry.
        int checks = TW_ISAM_C(ischeckdata)(h);
        for (int i = 1; i <= indexes; ++i) checks |= TW_ISAM_C(ischeckindex)(h, i);
        EXPECT_EQ(checks & (kCheckIndexRead | kCheckRecordCorrupt | kCheckMismatch), 0);
        if (checks != 0) {
          ASSERT_EQ(isRebuildFree(&handleOf(h), 2), 1);
          for (int i = 1; i <= indexes; ++i) ASSERT_EQ(isRebuildIdx(&handleOf(h), i), 1);
        }
        EXPECT_EQ(TW_ISAM_C(ischeckdata)(h), 0);
        for (int i = 1; i <= indexes; ++i) EXPECT_EQ(TW_ISAM_C(ischeckindex)(h, i), 0);
        const auto after = orders(h);
        for (const auto& byKey : after) EXPECT_EQ(byKey, after.front());
        std::string next = rec("j200      dd");
        TW_ISAM_C(isreclen) = kRecordLength;
        next.resize(kMax);
        EXPECT_EQ(TW_ISAM_C(iswrite)(h, next.data()), 0) << TW_ISAM_C(iserrno);
        EXPECT_EQ(TW_ISAM_C(ischeckdata)(h), 0);
        ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
      }
      EXPECT_GT(n, 2);
    }
  }
}

// An insert whose entry splits nodes, killed after each of its writes or
// inside each, with the mapping and with write calls only: the split of a
// leaf below the root, of the root leaf itself, and of a leaf whose parent
// splits in turn. Long keys make the trees deep with few records. Every
// index then still reads every record there was before, in its order,
// without a rebuild: the entries a split moves may be met a second time
// (the checks report that and the rebuild mends it), never missed.
TYPED_TEST(KilledWriterTest, AnInsertKilledInsideASplitLosesNoEntry) {
  struct Shape {
    const char* name;
    int records;
    int after;       // then as many records in front of them, each at the very front
    int nodesAdded;  // by the insert, counted when it is not killed
  };
  constexpr int kLength = 200;
  const std::string b = this->base();
  const keydesc byName = makeKey({part(0, 100, CHARTYPE)});
  const keydesc byGroup = makeKey({part(100, 80, CHARTYPE)}, ISK_DUPS);
  auto record = [&](const std::string& name, const std::string& group) {
    std::string r(kLength, ' ');
    r.replace(0, name.size(), name);
    r.replace(100, group.size(), group);
    return r;
  };
  auto loaded = [&](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%04d", i);
    return record(name, i % 2 != 0 ? "aa" : "bb");
  };
  const std::string inserted = record("j000", "aa");
  // Each index in its order: the records read (name, group, number).
  struct Entry {
    std::string name;
    std::string group;
    int number;
  };
  auto read = [&](int h, const keydesc& by) {
    std::vector<Entry> got;
    keydesc k = by;
    std::string r(kLength, ' ');
    EXPECT_EQ(TW_ISAM_C(isstart)(h, &k, 0, r.data(), ISR_FIRST), 0);
    while (TW_ISAM_C(isread)(h, r.data(), ISR_NEXT) == 0) {
      got.push_back({trimmed(r.substr(0, 100)), trimmed(r.substr(100, 80)), TW_ISAM_C(isrecnum)});
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    return got;
  };
  // Nine entries fill a node; a load in key order leaves its leaves full.
  // The upper node that splits is the root (a new level) at 81 records,
  // one below the root once records put in front of a three-level tree
  // have filled its first nodes.
  for (const Shape shape : {Shape{"leaf", 20, 0, 1}, Shape{"root leaf", 9, 0, 2},
                            Shape{"root above a leaf", 81, 0, 4},
                            Shape{"upper below the root", 90, 25, 2}}) {
    for (const bool plain : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (plain ? " plain" : " mapped"));
      TW_ISAM_C(iscleanup)();
      std::filesystem::remove(b + ".idx");
      std::filesystem::remove(b + ".dat");
      const int mode = ISM_INOUT | ISM_MANULOCK;
      {
        keydesc k = byName;
        const int fd = TW_ISAM_C(isbuild)(b.c_str(), kLength, &k, mode);
        ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
        keydesc g = byGroup;
        ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &g), 0);
        TW_ISAM_C(isreclen) = kLength;
        for (int i = 1; i <= shape.records; ++i) {
          std::string r = loaded(i);
          ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << i;
        }
        for (int i = 1; i <= shape.after; ++i) {
          char name[16];
          std::snprintf(name, sizeof name, "j%04d", 1000 - i);
          std::string r = record(name, "cc");
          ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << name;
        }
        ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      }
      this->keepPristine();
      const int32_t nodes = rawHeaderLong(b, header::kIndexCount);
      for (const bool inside : {false, true}) {
        int n = 1;
        for (;; ++n) {
          SCOPED_TRACE(std::string(inside ? "killed inside write " : "killed after write ") +
                       std::to_string(n));
          const int code = this->killedInsertAt(mode, n, inside, plain, inserted);
          if (code == 0) break;
          ASSERT_EQ(code, 128 + SIGKILL);
          const int h = TW_ISAM_C(isopen)(b.c_str(), mode);
          ASSERT_GE(h, 0) << TW_ISAM_C(iserrno);
          bool twice = false;
          for (const bool named : {true, false}) {
            const std::vector<Entry> got = read(h, named ? byName : byGroup);
            // Passing over entries met before, the index goes in its order
            // and holds every record loaded (the one inserted may be there).
            std::set<int> met;
            std::vector<Entry> once;
            for (const Entry& e : got) {
              if (met.insert(e.number).second) {
                once.push_back(e);
              } else {
                twice = true;
              }
            }
            for (std::size_t i = 1; i < once.size(); ++i) {
              const Entry& x = once[i - 1];
              const Entry& y = once[i];
              const bool ordered = named ? x.name < y.name
                                                  : x.group < y.group ||
                                                        (x.group == y.group && x.number < y.number);
              EXPECT_TRUE(ordered) << x.name << " before " << y.name;
            }
            std::set<std::string> names;
            for (const Entry& e : once) names.insert(e.name);
            names.erase("j000");
            EXPECT_EQ(names.size(), static_cast<std::size_t>(shape.records + shape.after));
          }
          int checks = TW_ISAM_C(ischeckdata)(h);
          for (int i = 1; i <= 2; ++i) checks |= TW_ISAM_C(ischeckindex)(h, i);
          EXPECT_EQ(checks & (kCheckIndexRead | kCheckRecordCorrupt | kCheckMismatch), 0);
          // Entries met twice are reported.
          if (twice) {
            EXPECT_NE(checks & (kCheckOrder | kCheckCount), 0);
          }
          if (checks != 0) {
            ASSERT_EQ(isRebuildFree(&handleOf(h), 2), 1);
            for (int i = 1; i <= 2; ++i) ASSERT_EQ(isRebuildIdx(&handleOf(h), i), 1);
          }
          EXPECT_EQ(TW_ISAM_C(ischeckdata)(h), 0);
          for (int i = 1; i <= 2; ++i) EXPECT_EQ(TW_ISAM_C(ischeckindex)(h, i), 0);
          // Once mended both indexes hold the same records, each once.
          std::vector<std::multiset<int>> numbers;
          for (const keydesc& by : {byName, byGroup}) {
            numbers.emplace_back();
            for (const Entry& e : read(h, by)) numbers.back().insert(e.number);
          }
          EXPECT_EQ(numbers[0], numbers[1]);
          EXPECT_EQ(std::set<int>(numbers[0].begin(), numbers[0].end()).size(), numbers[0].size());
          EXPECT_GE(numbers[0].size(), static_cast<std::size_t>(shape.records + shape.after));
          std::string next = record("j001", "bb");
          EXPECT_EQ(TW_ISAM_C(iswrite)(h, next.data()), 0) << TW_ISAM_C(iserrno);
          ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
        }
        EXPECT_GT(n, 3);
      }
      // The insert did split as the shape says.
      EXPECT_EQ(rawHeaderLong(b, header::kIndexCount) - nodes, shape.nodesAdded);
    }
  }
}

// A data file cut by hand inside its last slot, as a writer killed while it
// appended the slot in one write call left it: the header counts the slot,
// no index leads to it. Record order fails with 105 as it reaches it,
// the data check reports the failed read, and the free-list rebuild makes
// the slot whole and deleted (also when the cut part holds a live state
// byte), after which every order reads to its end, the checks pass, the
// file is whole slots and the next insert takes that number.
TYPED_TEST(KilledWriterTest, AFileEndingInsideItsLastSlotIsMadeWholeByTheFreeListRebuild) {
  const std::string b = this->base();
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  for (const bool varlen : {false, true}) {
    SCOPED_TRACE(varlen ? "variable-length" : "fixed");
    TW_ISAM_C(iscleanup)();
    std::filesystem::remove(b + ".idx");
    std::filesystem::remove(b + ".dat");
    const int mode = ISM_INOUT | ISM_MANULOCK | (varlen ? ISM_VARLEN : 0);
    const int slotLength = kRecordLength + 1 + (varlen ? 6 : 0);
    // Slot 196 (fixed) begins one byte before the page boundary; slot 607
    // (variable length) has its state byte before it, its pointer after it.
    const int records = varlen ? 606 : 195;
    int fd = varlen ? TW_ISAM_C(isvbuild)(b.c_str(), kRecordLength, kRecordLength + 100, &kd, mode)
                    : TW_ISAM_C(isbuild)(b.c_str(), kRecordLength, &kd, mode);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (int i = 1; i <= records; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%03d", i);
      std::string r = rec(key);
      TW_ISAM_C(isreclen) = kRecordLength;
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0);
    }
    int reserved = 0;
    ASSERT_EQ(TW_ISAM_C(islastrec)(fd, &reserved), 0);
    ASSERT_EQ(reserved, records + 1);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    {
      std::string cut = rec("j100") + std::string(1, '\x0A') + std::string(2, '\x01');
      cut.resize(static_cast<std::size_t>(4096 - records * slotLength % 4096));
      std::ofstream out(b + ".dat", std::ios::binary | std::ios::app);
      out.write(cut.data(), static_cast<std::streamsize>(cut.size()));
    }
    ASSERT_NE(std::filesystem::file_size(b + ".dat") % static_cast<std::uintmax_t>(slotLength), 0u);

    fd = TW_ISAM_C(isopen)(b.c_str(), mode);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    auto readAll = [&](bool byIndex, int& count) {
      keydesc by = byIndex ? kd : keydesc{};
      std::string r(kRecordLength + 100, ' ');
      EXPECT_EQ(TW_ISAM_C(isstart)(fd, &by, 0, r.data(), ISR_FIRST), 0);
      count = 0;
      while (TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT) == 0) ++count;
      return TW_ISAM_C(iserrno);
    };
    int count = 0;
    EXPECT_EQ(readAll(true, count), 110);
    EXPECT_EQ(count, records);
    // (Reading ahead meets the cut slot some records before it.)
    EXPECT_EQ(readAll(false, count), 105);
    EXPECT_LE(count, records);
    EXPECT_NE(TW_ISAM_C(ischeckdata)(fd) & kCheckDataRead, 0);

    ASSERT_EQ(isRebuildFree(&handleOf(fd), 2), 1);
    EXPECT_EQ(std::filesystem::file_size(b + ".dat"), static_cast<std::uintmax_t>((records + 1) * slotLength));
    EXPECT_EQ(readAll(false, count), 110);
    EXPECT_EQ(count, records);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    EXPECT_EQ(dataFreeList(b), (std::set<int32_t>{records + 1}));
    std::string r = rec("j200");
    TW_ISAM_C(isreclen) = kRecordLength;
    r.resize(kRecordLength + 100);
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(isrecnum), records + 1);
    EXPECT_EQ(readAll(false, count), 110);
    EXPECT_EQ(count, records + 1);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

#if !TW_ISAM_PX7

// With the log: the killed change, in a transaction, is followed by a
// committed one that touches the same record (or takes the same free
// number); a replay of the whole log onto erased files (the state the log
// started from) succeeds and holds every committed change.
TYPED_TEST(KilledWriterTest, ReplayAfterAKilledLoggedWriterHoldsEveryCommittedChange) {
  const std::string log = this->base("txn.log");
  ASSERT_EQ(islogopen(log.c_str()), 0);
  this->makeFile();
  ASSERT_EQ(islogclose(), 0);
  this->keepPristine();
  const Bytes pristineLog = fileBytes(log);
  this->trans_ = true;
  struct Case {
    Op op;
    Op next;
    const char* nextText;
  };
  for (const Case c : {Case{Op::remove, Op::insert, "j200      ff"},
                       Case{Op::insert, Op::insert, "j200      ff"},
                       Case{Op::rewrite, Op::rewrite, "k004      yy"}}) {
    for (int n = 1;; ++n) {
      const std::string where =
          std::string(nameOf(c.op)) + " killed after write " + std::to_string(n);
      SCOPED_TRACE(where);
      this->restorePristine();
      writeWhole(log, pristineLog);
      const int killed = this->killedAt(c.op, n, [&] { islogopen(log.c_str()); });
      ASSERT_GE(killed, 0);
      if (killed == 0) break;
      // The live file is repaired, and a completed change follows.
      this->expectRepairable(where);
      ASSERT_EQ(islogopen(log.c_str()), 0);
      int fd = this->openFile();
      ASSERT_GE(fd, 0);
      ASSERT_EQ(isbegin(), 0);
      ASSERT_EQ(this->change(fd, c.next, c.nextText), 0) << TW_ISAM_C(iserrno);
      ASSERT_EQ(iscommit(), 0);
      const Seen live = this->seen(fd);
      ASSERT_EQ(iscleanup(), 0);
      ASSERT_EQ(islogclose(), 0);

      ASSERT_EQ(iserase(this->base().c_str()), 0);
      ASSERT_EQ(islogopen(log.c_str()), 0);
      ASSERT_EQ(isrecover(), 0) << iserrno;
      ASSERT_EQ(islogclose(), 0);
      fd = this->openFile();
      ASSERT_GE(fd, 0);
      const Seen replayed = this->seen(fd);
      EXPECT_EQ(ischeckdata(fd), 0);
      EXPECT_EQ(ischeckindex(fd, 1), 0);
      EXPECT_EQ(ischeckindex(fd, 2), 0);
      // Every record of the live file is there with its text, but the one
      // the killed change touched, which the replay may have changed.
      std::map<std::string, std::string> got, want;
      for (const auto& [number, text] : replayed.byIndex[0]) got[text.substr(0, 4)] = text;
      for (const auto& [number, text] : live.byIndex[0]) want[text.substr(0, 4)] = text;
      const std::string touched = c.op == Op::remove ? "k003" : c.op == Op::insert ? "j100" : "";
      got.erase(touched);
      want.erase(touched);
      EXPECT_EQ(got, want);
      ASSERT_EQ(iscleanup(), 0);
    }
  }
}

#endif  // !TW_ISAM_PX7

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
