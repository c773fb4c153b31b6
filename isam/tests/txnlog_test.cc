// The transaction log: the records written (checked byte by byte), begin,
// commit and rollback in the running process (files restored, record locks
// held until the transaction ends and then released for other processes),
// and replay of a whole log onto erased files, with rolled-back
// transactions undone, damaged logs refused and records that no longer hold
// what the log says left alone. Standard build only: the other build has no
// log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <type_traits>
#include <utility>

#include "isam/file_ops.h"
#include "isam/id16.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/process.h"
#include "isam/tests/record_file.h"
#include "isam/txnlog.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

#if !TW_ISAM_PX7

// One record of the log as read back.
struct LogRec {
  std::size_t offset = 0;
  int length = 0;
  std::string type;
  int pid = 0;
  int user = 0;
  uint32_t time = 0;
  int32_t prevOffset = 0;
  int prevLength = 0;
  Bytes payload;
};

// Every record of the log; each one's length and trailing copy must agree.
std::vector<LogRec> records(const std::string& log) {
  const Bytes b = fileBytes(log);
  std::vector<LogRec> out;
  for (std::size_t at = 0; at + 20 <= b.size();) {
    LogRec r;
    r.offset = at;
    r.length = ldMint(b.data() + at, 2);
    EXPECT_GE(r.length, 20);
    if (r.length < 20 || at + r.length > b.size()) break;
    EXPECT_EQ(ldMint(b.data() + at + r.length - 2, 2), r.length) << at;
    r.type = std::string{static_cast<char>(b[at + 2]), static_cast<char>(b[at + 3])};
    r.pid = ldMint(b.data() + at + 4, 2);
    r.user = ldMint(b.data() + at + 6, 2);
    r.time = static_cast<uint32_t>(ld_long(b.data() + at + 8));
    r.prevOffset = ld_long(b.data() + at + 12);
    r.prevLength = ldMint(b.data() + at + 16, 2);
    r.payload.assign(b.begin() + at + 18, b.begin() + at + r.length - 2);
    out.push_back(r);
    at += r.length;
  }
  return out;
}

std::string types(const std::vector<LogRec>& rs) {
  std::string t;
  for (const LogRec& r : rs) t += (t.empty() ? "" : " ") + r.type;
  return t;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes be2(int v) {
  Bytes b(2);
  stMint(b.data(), 2, v);
  return b;
}

Bytes be4(int32_t v) {
  Bytes b(4);
  stMint(b.data(), 4, v);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes withNul(const std::string& s) {
  Bytes b = bytesOf(s);
  b.push_back(0);
  return b;
}

// A record read back: its number and its isreclen bytes.
using Row = std::pair<int, std::string>;

// What a file holds, seen through the calls: every live record by number,
// the records in the order of each index, the file summary, the data free
// list (numbers and highest record number) and the bytes of the live slots.
struct Contents {
  std::vector<Row> byNumber;
  std::vector<std::vector<Row>> byIndex;
  int nkeys = 0;
  int nrecords = 0;
  int32_t dataCount = 0;
  std::set<int32_t> freeList;
  std::map<int, Bytes> slots;  // live slots' first slotBytes bytes

  bool operator==(const Contents&) const = default;
};

Contents contents(int fd, const std::string& base, int maxlength, int slotLength, int slotBytes) {
  Contents c;
  int last = 0;
  EXPECT_EQ(isgetlastrec(fd, &last), 0);
  std::string buf(static_cast<std::size_t>(maxlength), '\0');
  for (int n = 1; n <= last; ++n) {
    if (isdata(fd, buf.data(), n) != 0) continue;
    c.byNumber.emplace_back(n, buf.substr(0, static_cast<std::size_t>(isreclen)));
    const Bytes slot = readRaw(base + ".dat", static_cast<off_t>(n - 1) * slotLength, slotBytes);
    c.slots[n] = slot;
  }
  dictinfo di{};
  EXPECT_EQ(isindexinfo(fd, &di, 0), 0);
  c.nkeys = di.di_nkeys & 0x7FFF;
  c.nrecords = di.di_nrecords;
  for (int i = 1; i <= c.nkeys; ++i) {
    EXPECT_EQ(isindex(fd, i, 0), 0);
    std::vector<Row> rows;
    for (int mode = ISR_FIRST; isread(fd, buf.data(), mode) == 0; mode = ISR_NEXT) {
      rows.emplace_back(isrecnum, buf.substr(0, static_cast<std::size_t>(isreclen)));
    }
    EXPECT_EQ(iserrno, 110);
    c.byIndex.push_back(rows);
  }
  EXPECT_EQ(isindex(fd, 1, 0), 0);
  c.dataCount = rawHeaderLong(base, 33);
  c.freeList = dataFreeList(base);
  return c;
}

// Rows of the index on bytes 10-11, equal keys by record number.
std::vector<Row> sortedByKey(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::make_pair(a.second.substr(10, 2), a.first) <
           std::make_pair(b.second.substr(10, 2), b.first);
  });
  return rows;
}

int userSeven() { return 7; }

template <class B>
class TxnLogTest : public RecordFileTest<B> {
 protected:
  void SetUp() override { log_ = this->base("txn.log"); }

  void TearDown() override {
    istxninit(nullptr);
    // Whatever a failed test left: no transaction, no log, no file open.
    for (int i = 0; i < 100; ++i) {
      if (iscommit() != 0 && iserrno == 122) break;
    }
    islogclose();
    RecordFileTest<B>::TearDown();
  }

  int openLog() {
    const int r = islogopen(log_.c_str());
    EXPECT_EQ(r, 0) << iserrno;
    return r;
  }

  // The log file replaced by these bytes.
  void writeLog(const Bytes& log) {
    std::filesystem::remove(log_);
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    ::close(out);
  }

  int openTrans(const std::string& base, int extra = 0) {
    return isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK | ISM_TRANS | extra);
  }

  // A fixed-length file of 20-byte records: a unique key on bytes 0-3 and a
  // key with duplicates on bytes 10-11.
  int buildKeyed(const std::string& base, int mode = ISM_TRANS) {
    keydesc kd = makeKey({part(0, 4, CHARTYPE)});
    const int fd = isbuild(base.c_str(), kRecordLength, &kd, ISM_INOUT | ISM_MANULOCK | mode);
    EXPECT_GE(fd, 0) << iserrno;
    keydesc second = makeKey({part(10, 2, CHARTYPE)}, ISK_DUPS);
    EXPECT_EQ(isaddindex(fd, &second), 0) << iserrno;
    return fd;
  }

  // The log open and a keyed file of three records, a001 to a003.
  int threeRecords(const std::string& base) {
    EXPECT_EQ(openLog(), 0);
    const int fd = buildKeyed(base);
    for (const char* r : {"a001 xx", "a002 yy", "a003 zz"}) EXPECT_EQ(put(fd, r), 0);
    return fd;
  }

  int put(int fd, const std::string& text) {
    std::string r = rec(text);
    return iswrite(fd, r.data());
  }

  int rewriteKeyed(int fd, const std::string& text) {
    std::string r = rec(text);
    return isrewrite(fd, r.data());
  }

  int removeKeyed(int fd, const std::string& key) {
    std::string r = rec(key);
    return isdelete(fd, r.data());
  }

  // The other process of the two-process tests opens the log and then the
  // file, as a handle whose isfd lies above the test's own: the log names a
  // file by process number and isfd, and processes whose id does not fit 16
  // bits all log process number 0.
  int openAsPeer(const std::string& base, int& handle, bool log = true) {
    islogclose();  // the descriptor of the parent's log is not the child's
    for (int i = 0; i < 4; ++i) {
      if (isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK) < 0) return 201;
    }
    if (log && islogopen(log_.c_str()) != 0) return 202;
    handle = openTrans(base);
    return handle >= 0 ? 0 : 203;
  }

  // A replay of the whole log onto the erased pair of base rebuilds what the
  // file held (its records by number and in each index order, the file
  // summary), and the checks find nothing.
  void expectReplayed(const std::string& base, const Contents& want) {
    ASSERT_EQ(iscleanup(), 0);
    ASSERT_EQ(islogclose(), 0);  // the erase is not logged
    ASSERT_EQ(iserase(base.c_str()), 0);
    ASSERT_EQ(openLog(), 0);
    ASSERT_EQ(isrecover(), 0) << iserrno;
    const int fd = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    const Contents got = contents(fd, base, kRecordLength, 21, 21);
    EXPECT_EQ(got.byNumber, want.byNumber);
    EXPECT_EQ(got.byIndex, want.byIndex);
    EXPECT_EQ(got.nrecords, want.nrecords);
    expectChecked(fd, got.nkeys);
  }

  // The checks find nothing wrong with the data and the first indexes.
  static void expectChecked(int fd, int indexes) {
    EXPECT_EQ(ischeckdata(fd), 0);
    for (int i = 1; i <= indexes; ++i) EXPECT_EQ(ischeckindex(fd, i), 0) << i;
  }

  std::string log_;
};
TYPED_TEST_SUITE(TxnLogTest, Builds, BuildName);

TYPED_TEST(TxnLogTest, RecordsAreLaidOutBigEndianAndChained) {
  const std::time_t start = std::time(nullptr);
  ASSERT_EQ(this->openLog(), 0);
  struct stat st;
  ASSERT_EQ(::stat(this->log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second open of the log changes nothing.
  EXPECT_EQ(islogopen(this->base("other.log").c_str()), 0);
  EXPECT_FALSE(exists(this->base("other.log")));

  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(isbegin(), 0);  // the same transaction: one 'BW'
  const std::string base = this->base();
  const int fd = this->buildKeyed(base);
  ASSERT_EQ(this->put(fd, "k001 ab first"), 0);
  ASSERT_EQ(this->rewriteKeyed(fd, "k001 cd second"), 0);
  ASSERT_EQ(this->removeKeyed(fd, "k001"), 0);
  ASSERT_EQ(issetunique(fd, 77), 0);
  int id = 0;
  ASSERT_EQ(isuniqueid(fd, &id), 0);
  ASSERT_EQ(iscommit(), 0) << iserrno;
  ASSERT_EQ(isclose(fd), 0);

  const std::vector<LogRec> rs = records(this->log_);
  ASSERT_EQ(types(rs), "BW BU FO CI IN UP DE SU UN CW FC");
  const Bytes log = fileBytes(this->log_);
  EXPECT_EQ(rs.back().offset + rs.back().length, log.size());

  // 'BW', whole: length 20, type, process, user, time, no link, length.
  const LogRec& bw = rs[0];
  ASSERT_EQ(bw.length, 20);
  const Bytes head(log.begin(), log.begin() + 20);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8),
            cat({be2(20), bytesOf("BW"), be2(isAudPid(::getpid())), be2(isAudUid(::getuid()))}));
  EXPECT_GE(bw.time, static_cast<uint32_t>(start));
  EXPECT_LE(bw.time, static_cast<uint32_t>(std::time(nullptr)));
  EXPECT_EQ(Bytes(head.begin() + 12, head.end()), cat({be4(0), be2(0), be2(20)}));

  // Chained: each link names the previous record of the transaction.
  struct Link {
    std::size_t record;
    int previous;  // index of the record linked to, -1: not chained
  };
  for (const Link l : {Link{1, -1}, Link{2, 0}, Link{3, -1}, Link{4, 2}, Link{5, 4}, Link{6, 5},
                       Link{7, -1}, Link{8, -1}, Link{9, 6}, Link{10, -1}}) {
    SCOPED_TRACE(rs[l.record].type);
    const int32_t off = l.previous < 0 ? 0 : static_cast<int32_t>(rs[l.previous].offset);
    const int len = l.previous < 0 ? 0 : rs[l.previous].length;
    EXPECT_EQ(rs[l.record].prevOffset, off);
    EXPECT_EQ(rs[l.record].prevLength, len);
    EXPECT_EQ(rs[l.record].pid, isAudPid(::getpid()));
  }

  const Bytes key1 = cat({be2(0), be2(1), be2(4), be2(0), be2(4), be2(CHARTYPE)});
  const Bytes key2 = cat({be2(ISK_DUPS), be2(1), be2(2), be2(10), be2(2), be2(CHARTYPE)});
  const int mode = ISM_INOUT | ISM_MANULOCK | ISM_TRANS;
  EXPECT_EQ(rs[1].payload, cat({be2(mode), be2(20), be2(20), key1, withNul(base)}));
  EXPECT_EQ(rs[2].payload, cat({be2(fd), be2(0), withNul(base)}));
  EXPECT_EQ(rs[3].payload, cat({be2(fd), key2}));
  EXPECT_EQ(rs[4].payload, cat({be2(fd), be4(1), be2(20), bytesOf(rec("k001 ab first"))}));
  EXPECT_EQ(rs[5].payload, cat({be2(fd), be4(1), be2(20), be2(20), bytesOf(rec("k001 ab first")),
                                bytesOf(rec("k001 cd second"))}));
  EXPECT_EQ(rs[6].payload, cat({be2(fd), be4(1), be2(20), bytesOf(rec("k001 cd second"))}));
  EXPECT_EQ(rs[7].payload, cat({be2(fd), be4(77)}));
  EXPECT_EQ(rs[8].payload, cat({be2(fd), be4(77)}));
  EXPECT_EQ(rs[9].length, 20);
  EXPECT_EQ(rs[10].payload, rs[2].payload);
}

TYPED_TEST(TxnLogTest, UserNumbersComeFromTheRegisteredFunction) {
  ASSERT_EQ(this->openLog(), 0);
  ASSERT_EQ(istxninit(userSeven), 0);
  const int fd = this->buildKeyed(this->base(), 0);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fd, "k001"), 0);  // not ISM_TRANS: not chained
  ASSERT_EQ(iscommit(), 0);
  const std::vector<LogRec> rs = records(this->log_);
  ASSERT_EQ(types(rs), "BU FO CI BW IN CW");
  // Outside a transaction the user number is 0, inside it the function's.
  EXPECT_EQ(rs[0].user, 0);
  EXPECT_EQ(rs[3].user, 7);
  EXPECT_EQ(rs[4].user, 7);
  EXPECT_EQ(rs[4].prevLength, 0);
  EXPECT_EQ(rs[5].prevOffset, static_cast<int32_t>(rs[3].offset));
}

TYPED_TEST(TxnLogTest, CallsWithoutLogOrTransactionFail) {
  struct Case {
    const char* call;
    int (*fn)();
    int error;
  };
  for (const Case c : {Case{"isbegin", isbegin, 128}, Case{"isrecover", isrecover, 128},
                       Case{"iscommit", iscommit, 122}, Case{"isrollback", isrollback, 122}}) {
    EXPECT_EQ(c.fn(), -1) << c.call;
    EXPECT_EQ(iserrno, c.error) << c.call;
  }
  ASSERT_EQ(this->openLog(), 0);
  EXPECT_EQ(iscommit(), -1);
  EXPECT_EQ(iserrno, 122);
  EXPECT_EQ(isrollback(), -1);
  EXPECT_EQ(iserrno, 122);
  EXPECT_EQ(islogclose(), 0);
  EXPECT_EQ(islogclose(), 0);
  EXPECT_EQ(islogopen(this->base("missing/txn.log").c_str()), -1);
  EXPECT_EQ(iserrno, 120);
}

TYPED_TEST(TxnLogTest, RollbackRestoresAFixedLengthFile) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  const int fd = this->buildKeyed(base);
  for (const char* r : {"a001      xx", "a002      yy", "a003      xx", "a004      zz",
                        "a005      yy", "a006      xx"}) {
    ASSERT_EQ(this->put(fd, r), 0);
  }
  ASSERT_EQ(this->removeKeyed(fd, "a002"), 0);
  const Contents before = contents(fd, base, kRecordLength, 21, 21);
  ASSERT_EQ(before.byNumber.size(), 5u);

  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fd, "b001      qq"), 0);  // takes 2 from the free list
  ASSERT_EQ(isrecnum, 2);
  ASSERT_EQ(this->put(fd, "b002      xx"), 0);  // a new number: 7
  ASSERT_EQ(isrecnum, 7);
  ASSERT_EQ(this->rewriteKeyed(fd, "a003 new  qq"), 0);
  ASSERT_EQ(this->rewriteKeyed(fd, "b001 new  rr"), 0);
  ASSERT_EQ(this->removeKeyed(fd, "a004"), 0);
  ASSERT_EQ(this->removeKeyed(fd, "a006"), 0);
  for (int n : {2, 3, 7}) EXPECT_TRUE(recordLocked(base, n)) << n;

  ASSERT_EQ(isrollback(), 0) << iserrno;
  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(after.byNumber, before.byNumber);
  ASSERT_EQ(after.byIndex.size(), 2u);
  EXPECT_EQ(after.byIndex[0], before.byIndex[0]);
  // Equal keys of the index with duplicates follow in the order they were
  // inserted: the records put back come after the others with their key.
  EXPECT_EQ(sortedByKey(after.byIndex[1]), sortedByKey(before.byIndex[1]));
  EXPECT_EQ(after.nrecords, before.nrecords);
  EXPECT_EQ(after.slots, before.slots);
  // The number the transaction added past the old highest one stays given
  // out, and free.
  EXPECT_EQ(after.dataCount, 7);
  std::set<int32_t> freed = before.freeList;
  freed.insert(7);
  EXPECT_EQ(after.freeList, freed);
  for (int n : {2, 3, 7}) EXPECT_FALSE(recordLocked(base, n)) << n;
  EXPECT_EQ(ischeckdata(fd), 0);
  EXPECT_EQ(ischeckindex(fd, 1), 0);
  EXPECT_EQ(ischeckindex(fd, 2), 0);
  EXPECT_EQ(types(records(this->log_)),
            "BU FO CI IN IN IN IN IN IN DE BW IN IN UP UP DE DE RW");

  // The restored file goes on as before; the undo itself logged nothing.
  ASSERT_EQ(this->put(fd, "c001"), 0);
  EXPECT_EQ(isrecnum, 2);
}

TYPED_TEST(TxnLogTest, RollbackRestoresAVariableLengthFile) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  constexpr int kFixed = 8;
  constexpr int kMax = 3000;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = isvbuild(base.c_str(), kFixed, kMax, &kd,
                          ISM_INOUT | ISM_MANULOCK | ISM_VARLEN | ISM_TRANS);
  ASSERT_GE(fd, 0) << iserrno;
  auto record = [](const std::string& key, std::size_t length) {
    std::string r = key + "fix_";
    for (int i = 0; r.size() < length; ++i) r += static_cast<char>('a' + i % 26);
    return r.substr(0, length);
  };
  auto putV = [&](const std::string& r) {
    std::string b = r;
    isreclen = static_cast<int>(b.size());
    return iswrite(fd, b.data());
  };
  auto rewriteV = [&](const std::string& r) {
    std::string b = r;
    isreclen = static_cast<int>(b.size());
    return isrewrite(fd, b.data());
  };
  for (const std::string& r : {record("v001", 2100), record("v002", 8), record("v003", 300),
                               record("v004", 1500)}) {
    ASSERT_EQ(putV(r), 0) << iserrno;
  }
  const int slotLength = kFixed + 1 + 6;
  const Contents before = contents(fd, base, kMax, slotLength, kFixed + 1);

  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(putV(record("w001", 1200)), 0);
  ASSERT_EQ(rewriteV(record("v001", 40)), 0);
  ASSERT_EQ(rewriteV(record("v002", 2500)), 0);
  std::string gone = record("v003", 8);
  ASSERT_EQ(isdelete(fd, gone.data()), 0);
  ASSERT_EQ(isrollback(), 0) << iserrno;

  const Contents after = contents(fd, base, kMax, slotLength, kFixed + 1);
  EXPECT_EQ(after.byNumber, before.byNumber);
  EXPECT_EQ(after.byIndex, before.byIndex);
  EXPECT_EQ(after.nrecords, before.nrecords);
  EXPECT_EQ(after.slots, before.slots);  // fixed part and state byte
  int32_t stats[6] = {};
  EXPECT_EQ(ischeckvarlen(fd, stats), 0);
  EXPECT_EQ(ischeckdata(fd), 0);
  EXPECT_EQ(ischeckindex(fd, 1), 0);
}

TYPED_TEST(TxnLogTest, RollbackReopensAFileClosedInTheTransaction) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  int fd = this->buildKeyed(base);
  ASSERT_EQ(this->put(fd, "a001 xx"), 0);
  ASSERT_EQ(isclose(fd), 0);

  ASSERT_EQ(isbegin(), 0);
  fd = this->openTrans(base);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(this->put(fd, "b001"), 0);
  ASSERT_EQ(this->rewriteKeyed(fd, "a001 changed"), 0);
  ASSERT_EQ(isclose(fd), 0);
  // Another file now holds the descriptor the transaction used.
  const std::string other = this->base("other");
  const int ofd = this->buildKeyed(other, 0);
  ASSERT_EQ(ofd, fd);
  ASSERT_EQ(this->put(ofd, "b001 other"), 0);

  ASSERT_EQ(isrollback(), 0) << iserrno;
  fd = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "a001 xx");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "error 110");
  EXPECT_EQ(this->read(ofd, ISR_FIRST), "b001 other");
}

TYPED_TEST(TxnLogTest, CommitReleasesTheRecordLocksForOtherProcesses) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  const int fd = this->buildKeyed(base);
  ASSERT_EQ(this->put(fd, "aa01"), 0);
  ASSERT_EQ(this->put(fd, "bb01"), 0);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fd, "cc01"), 0);
  ASSERT_EQ(this->rewriteKeyed(fd, "aa01 changed"), 0);

  // 107 for the records the transaction inserted and updated, what it did
  // not touch is free; after the commit all are free.
  auto lockedRead = [&](const std::string& key) {
    const int h = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    if (h < 0) return -1;
    std::string r = rec(key);
    const int result = isread(h, r.data(), ISR_EQUAL | ISR_LOCK) == 0 ? 0 : iserrno;
    isclose(h);
    return result;
  };
  auto check = [&](int expected) {
    return inChild([&] {
      islogclose();  // the parent's log is not the child's
      if (lockedRead("cc01") != expected) return 1;
      if (lockedRead("aa01") != expected) return 2;
      if (lockedRead("bb01") != 0) return 3;
      return 0;
    });
  };
  EXPECT_EQ(check(107), 0);
  ASSERT_EQ(iscommit(), 0) << iserrno;
  EXPECT_EQ(check(0), 0);
}

// Process A deletes a record in a transaction; process B then inserts in a
// transaction of its own and commits. The slot A freed stays A's: B's record
// gets another number, A's rollback puts its record back where it was, and
// a replay of the log both processes wrote rebuilds the same file.
TYPED_TEST(TxnLogTest, RollbackGetsBackTheSlotItFreedBesideAnotherProcess) {
  const std::string base = this->base();
  const int fd = this->threeRecords(base);
  int h = -1;
  Peer other({
      [&] { return this->openAsPeer(base, h); },
      [&] {
        if (isbegin() != 0 || this->put(h, "b001 bb") != 0) return 210;
        const int n = isrecnum;
        return iscommit() == 0 ? n : 211;
      },
      [&] { return isclose(h) == 0 && islogclose() == 0 ? 0 : 212; },
  });
  ASSERT_EQ(other.run(0), 0);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->removeKeyed(fd, "a002"), 0);
  EXPECT_EQ(other.run(1), 4);
  ASSERT_EQ(isrollback(), 0) << iserrno;
  ASSERT_EQ(other.run(2), 0);
  EXPECT_EQ(other.end(), 0);

  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(after.byNumber, (std::vector<Row>{{1, rec("a001 xx")}, {2, rec("a002 yy")},
                                              {3, rec("a003 zz")}, {4, rec("b001 bb")}}));
  EXPECT_FALSE(recordLocked(base, 2));
  this->expectChecked(fd, 2);
  // Both processes' records in one log: the other's open, transaction and
  // close among this one's.
  EXPECT_EQ(types(records(this->log_)), "BU FO CI IN IN IN FO BW DE BW IN CW RW FC");
  this->expectReplayed(base, after);
}

// A slot freed in a transaction is no other inserter's until the
// transaction ends, whether the inserter is another process or another
// handle of this one; a commit gives it up, a rollback puts the record back
// in it.
TYPED_TEST(TxnLogTest, ASlotFreedInATransactionStaysReservedUntilItEnds) {
  struct Case {
    const char* what;
    bool otherProcess;
    bool commit;
    int32_t after;  // the number the inserter gets once the transaction ended
  };
  for (const Case c : {Case{"another process, commit", true, true, 2},
                       Case{"another process, rollback", true, false, 5},
                       Case{"another handle, commit", false, true, 2},
                       Case{"another handle, rollback", false, false, 5}}) {
    SCOPED_TRACE(c.what);
    TW_ISAM_C(iscleanup)();
    islogclose();
    std::filesystem::remove(this->log_);
    const std::string base = this->base(std::string("r") + (c.otherProcess ? "p" : "h") +
                                        (c.commit ? "c" : "r"));
    ASSERT_EQ(this->openLog(), 0);
    const int fd = this->buildKeyed(base);
    for (const char* r : {"a001", "a002", "a003"}) ASSERT_EQ(this->put(fd, r), 0);
    int h = -1;
    auto insert = [&](const char* key) {
      const int r = this->put(h, key);
      return r == 0 ? isrecnum : 100 + iserrno;
    };
    std::optional<Peer> other;
    if (c.otherProcess) {
      other.emplace(std::vector<std::function<int()>>{
          [&] { return this->openAsPeer(base, h, false); },
          [&] { return insert("x001"); },
          [&] { return insert("x002"); },
      });
      ASSERT_EQ(other->run(0), 0);
    } else {
      h = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
      ASSERT_GE(h, 0);
    }
    auto inserted = [&](int step, const char* key) {
      return other ? other->run(static_cast<std::size_t>(step)) : insert(key);
    };
    ASSERT_EQ(isbegin(), 0);
    ASSERT_EQ(this->removeKeyed(fd, "a002"), 0);
    EXPECT_TRUE(recordLocked(base, 2) || !c.otherProcess);
    EXPECT_EQ(inserted(1, "x001"), 4);
    ASSERT_EQ(c.commit ? iscommit() : isrollback(), 0) << iserrno;
    EXPECT_EQ(inserted(2, "x002"), c.after);
    if (other) {
      EXPECT_EQ(other->end(), 0);
    }
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "a002"), c.commit ? "error 111" : "a002");
    this->expectChecked(fd, 2);
  }
}

// The transaction itself may take a number it freed; its rollback puts the
// deleted record back in that slot, and the number stays locked from the
// delete to the end of the rollback.
TYPED_TEST(TxnLogTest, ATransactionMayReuseTheSlotItFreed) {
  const std::string base = this->base();
  const int fd = this->threeRecords(base);
  const Contents before = contents(fd, base, kRecordLength, 21, 21);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->removeKeyed(fd, "a002"), 0);
  EXPECT_TRUE(recordLocked(base, 2));
  ASSERT_EQ(this->put(fd, "t001 tt"), 0);
  EXPECT_EQ(isrecnum, 2);
  ASSERT_EQ(isrollback(), 0) << iserrno;
  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(after.byNumber, before.byNumber);
  EXPECT_EQ(after.freeList, before.freeList);
  EXPECT_EQ(after.dataCount, 3);
  EXPECT_FALSE(recordLocked(base, 2));
  this->expectChecked(fd, 2);
  this->expectReplayed(base, after);
}

// A transaction rewrites, inserts and deletes beside a writer of the same
// file in another process, which inserts (also into numbers freed in the
// meantime), rewrites and deletes, and is refused the records the
// transaction holds. The rollback takes back the transaction's changes only;
// a replay of the log rebuilds the same file.
TYPED_TEST(TxnLogTest, RollbackBesideAWriterOfTheSameFile) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  const int fd = this->buildKeyed(base);
  for (const char* r : {"a001 xx", "a002 yy", "a003 zz", "a004 ww"}) {
    ASSERT_EQ(this->put(fd, r), 0);
  }
  ASSERT_EQ(this->removeKeyed(fd, "a004"), 0);  // record 4 on the free list
  int h = -1;
  // Each step: 0, or the first call that did not do what was expected.
  auto expect = [](std::initializer_list<std::pair<int, int>> calls) {
    int i = 1;
    for (const auto& [got, want] : calls) {
      if (got != want) return 220 + i;
      ++i;
    }
    return 0;
  };
  auto refused = [](int r) { return r == 0 ? 0 : iserrno; };
  Peer writer({
      [&] { return this->openAsPeer(base, h, true); },
      [&] {
        return expect({{this->put(h, "b001 bb"), 0},
                       {isrecnum, 4},
                       {this->rewriteKeyed(h, "a003 by b"), 0},
                       {refused(this->rewriteKeyed(h, "a001 by b")), 107}});
      },
      [&] {
        return expect({{refused(this->removeKeyed(h, "t001")), 107},
                       {this->removeKeyed(h, "a002"), 0},
                       {this->put(h, "b002 bb"), 0},
                       {isrecnum, 2}});
      },
      [&] {
        return expect({{this->put(h, "b003 bb"), 0},
                       {isrecnum, 6},
                       {refused(this->rewriteKeyed(h, "t001 by b")), 107}});
      },
      [&] { return isclose(h) == 0 && islogclose() == 0 ? 0 : 230; },
  });
  ASSERT_EQ(writer.run(0), 0);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->rewriteKeyed(fd, "a001 by a"), 0);
  EXPECT_EQ(writer.run(1), 0);
  ASSERT_EQ(this->put(fd, "t001 tt"), 0);
  EXPECT_EQ(isrecnum, 5);
  EXPECT_EQ(writer.run(2), 0);
  ASSERT_EQ(this->removeKeyed(fd, "a003"), 0);  // as the writer left it
  EXPECT_EQ(writer.run(3), 0);
  ASSERT_EQ(isrollback(), 0) << iserrno;
  ASSERT_EQ(writer.run(4), 0);
  EXPECT_EQ(writer.end(), 0);

  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(after.byNumber,
            (std::vector<Row>{{1, rec("a001 xx")}, {2, rec("b002 bb")}, {3, rec("a003 by b")},
                              {4, rec("b001 bb")}, {6, rec("b003 bb")}}));
  EXPECT_EQ(after.freeList, std::set<int32_t>{5});
  for (int n = 1; n <= 6; ++n) EXPECT_FALSE(recordLocked(base, n)) << n;
  this->expectChecked(fd, 2);
  this->expectReplayed(base, after);
}

// Rolled-back transactions while another process inserts and deletes in the
// same file without a pause: every rollback puts back what its transaction
// deleted, rewrote and inserted, at the same record numbers, whatever the
// writer took meanwhile; a replay of the log rebuilds the same file.
TYPED_TEST(TxnLogTest, RollbacksHoldWhileAnotherProcessKeepsWriting) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  const int fd = this->buildKeyed(base);
  constexpr int kOwn = 8;
  for (int i = 1; i <= kOwn; ++i) ASSERT_EQ(this->put(fd, "a00" + std::to_string(i) + " own"), 0);
  // The parent closes stop to end the writer; the writer sends a byte on
  // progress after each change (or drops it while the pipe is full).
  int stop[2];
  int progress[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    startChild();
    ::close(stop[1]);
    ::close(progress[0]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    ::fcntl(progress[1], F_SETFL, O_NONBLOCK);
    int h = -1;
    if (this->openAsPeer(base, h) != 0) ::_exit(1);
    // Inserts, and from the 40th on the delete of the record inserted 40
    // before, so that numbers keep coming free and being taken.
    auto key = [](int i) {
      char k[8];
      std::snprintf(k, sizeof k, "b%03d", i % 1000);
      return std::string(k);
    };
    for (int i = 0; i < 100000; ++i) {
      char byte = 0;
      if (::read(stop[0], &byte, 1) == 0) break;
      if (this->put(h, key(i)) != 0) ::_exit(2);
      if (i >= 40 && this->removeKeyed(h, key(i - 40)) != 0) ::_exit(3);
      if (::write(progress[1], &byte, 1) < 0 && errno != EAGAIN) ::_exit(4);
    }
    ::_exit(isclose(h) == 0 && islogclose() == 0 ? 0 : 5);
  }
  ::close(stop[0]);
  ::close(progress[1]);
  // Ends the writer, also when the test stops early; its exit code.
  // (progress stays open until it has gone, so that no write of the writer
  // meets a closed pipe).
  struct Writer {
    int stop;
    int progress;
    pid_t pid;
    int end() {
      const int code = endChild(pid, {&stop});
      endChild(pid, {&progress});
      return code;
    }
    ~Writer() { end(); }
  } writer{stop[1], progress[0], pid};
  ASSERT_GT(pid, 0);
  // Waits until the writer has made a few changes from now on.
  auto writerMoved = [&] {
    ::fcntl(progress[0], F_SETFL, O_NONBLOCK);
    char bytes[4096];
    while (::read(progress[0], bytes, sizeof bytes) > 0) {
    }
    ::fcntl(progress[0], F_SETFL, 0);
    int seen = 0;
    while (seen < 3) {
      const ssize_t got = ::read(progress[0], bytes, 3 - seen);
      if (got <= 0) return false;
      seen += static_cast<int>(got);
    }
    return true;
  };
  const Contents before = contents(fd, base, kRecordLength, 21, 21);
  auto own = [&](const Contents& c) {
    std::vector<Row> rows;
    for (const Row& r : c.byNumber) {
      if (r.second[0] == 'a') rows.push_back(r);
    }
    return rows;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string gone = "a00" + std::to_string(1 + round % kOwn);
    const std::string changed = "a00" + std::to_string(1 + (round + 3) % kOwn);
    ASSERT_EQ(isbegin(), 0);
    ASSERT_EQ(this->removeKeyed(fd, gone), 0);
    ASSERT_TRUE(writerMoved());
    ASSERT_EQ(this->rewriteKeyed(fd, changed + " changed"), 0);
    ASSERT_EQ(this->put(fd, "t001 transaction"), 0);
    ASSERT_TRUE(writerMoved());
    ASSERT_EQ(isrollback(), 0) << iserrno;
    EXPECT_EQ(own(contents(fd, base, kRecordLength, 21, 21)), own(before));
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "t001"), "error 111");
  }
  EXPECT_EQ(writer.end(), 0);
  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(own(after), own(before));
  this->expectChecked(fd, 2);
  this->expectReplayed(base, after);
}


// A rollback's 'RW' reaches the log before the transaction gives up the
// file it put back and the numbers it holds: another process that changes
// the file, or takes one of the numbers, afterwards logs that after the
// 'RW', so a replay redoes its change after the undo, as it happened. The
// other process holds the log's append lock, at which the rollback waits
// for its 'RW' with everything undone: the file's operation lock and the
// numbers its delete and its insert took are still held then.
TYPED_TEST(TxnLogTest, RollbackLogsItsEndBeforeItGivesUpFileAndNumbers) {
  const std::string base = this->base();
  const int fd = this->threeRecords(base);
  const Contents before = contents(fd, base, kRecordLength, 21, 21);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fd, "t001 tt"), 0);
  ASSERT_EQ(isrecnum, 4);
  ASSERT_EQ(this->removeKeyed(fd, "a002"), 0);
  SignallingChild holder([&](const std::function<void()>& ready) {
    const int log = ::open(this->log_.c_str(), O_RDWR | O_CLOEXEC);
    struct flock first {};
    first.l_type = F_WRLCK;
    first.l_whence = SEEK_SET;
    first.l_len = 1;
    if (log < 0 || ::fcntl(log, F_OFD_SETLK, &first) != 0) return 1;
    ready();
    if (!someoneWaits(this->log_)) return 2;
    const LockRegion& op = kTraits.operation_lock;
    if (probe(fileOf(base, op.kind), op.start, op.length).l_type != F_WRLCK) return 3;
    // The exit lets the 'RW' in.
    return recordLocked(base, 2) && recordLocked(base, 4) ? 0 : 4;
  });
  if (holder.ready()) {
    EXPECT_EQ(isrollback(), 0) << iserrno;
  }
  EXPECT_EQ(holder.end(), 0);
  ASSERT_TRUE(holder.ready());
  const Contents after = contents(fd, base, kRecordLength, 21, 21);
  EXPECT_EQ(after.byNumber, before.byNumber);
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(recordLocked(base, n)) << n;
  EXPECT_EQ(types(records(this->log_)), "BU FO CI IN IN IN BW IN DE RW");
  this->expectReplayed(base, after);
}


TYPED_TEST(TxnLogTest, RecordsTooLargeForTheLogAreRefusedFirst) {
  const std::string base = this->base();
  constexpr int kWide = 32767;  // the longest record: two images do not fit a log record
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = isbuild(base.c_str(), kWide, &kd, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0) << iserrno;
  ASSERT_EQ(this->openLog(), 0);
  std::string r(kWide, 'a');
  ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;  // one image fits
  std::string changed(kWide, 'a');
  changed[100] = 'b';
  EXPECT_EQ(isrewrite(fd, changed.data()), -1);  // two do not
  EXPECT_EQ(iserrno, 132);
  std::string back(kWide, '\0');
  ASSERT_EQ(isdata(fd, back.data(), 1), 0);
  EXPECT_EQ(back, r);
  EXPECT_EQ(types(records(this->log_)), "IN");
  // Without the log the rewrite goes through.
  ASSERT_EQ(islogclose(), 0);
  EXPECT_EQ(isrewrite(fd, changed.data()), 0);
}

// A log of real calls replayed onto erased files rebuilds them record for
// record, at the same record numbers, without the rolled-back transaction.
TYPED_TEST(TxnLogTest, ReplayRebuildsErasedFiles) {
  const std::string a = this->base("a");
  const std::string v = this->base("v");
  ASSERT_EQ(this->openLog(), 0);
  int fa = this->buildKeyed(a);
  for (const char* r : {"a001 xx", "a002 yy", "a003 xx", "a004 zz"}) ASSERT_EQ(this->put(fa, r), 0);
  ASSERT_EQ(this->removeKeyed(fa, "a002"), 0);
  ASSERT_EQ(this->rewriteKeyed(fa, "a003 qq"), 0);
  ASSERT_EQ(issetunique(fa, 500), 0);
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fv = isvbuild(v.c_str(), 8, 3000, &kd, ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
  ASSERT_GE(fv, 0);
  std::string big = "v001fix_" + std::string(2000, 'q');
  isreclen = static_cast<int>(big.size());
  ASSERT_EQ(iswrite(fv, big.data()), 0);

  // Rolled back: replay redoes it and undoes it again.
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fa, "t001 tt"), 0);
  ASSERT_EQ(this->rewriteKeyed(fa, "a001 rolled back"), 0);
  ASSERT_EQ(this->removeKeyed(fa, "a004"), 0);
  ASSERT_EQ(isrollback(), 0) << iserrno;
  // Committed.
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fa, "c001 cc"), 0);
  ASSERT_EQ(this->put(fa, "c002 cc"), 0);
  ASSERT_EQ(iscommit(), 0);
  ASSERT_EQ(isclose(fa), 0);
  fa = this->openTrans(a);
  ASSERT_EQ(this->removeKeyed(fa, "c001"), 0);
  ASSERT_EQ(this->put(fa, "d001"), 0);

  const Contents wantA = contents(fa, a, kRecordLength, 21, 21);
  const Contents wantV = contents(fv, v, 3000, 15, 9);
  int32_t unique = 0;
  ASSERT_EQ(isuniqueid(fa, &unique), 0);
  ASSERT_EQ(iscleanup(), 0);
  // The erase is not logged, or replay would erase the files again.
  ASSERT_EQ(islogclose(), 0);
  ASSERT_EQ(iserase(a.c_str()), 0);
  ASSERT_EQ(iserase(v.c_str()), 0);

  ASSERT_EQ(this->openLog(), 0);
  const std::size_t logged = fileBytes(this->log_).size();
  ASSERT_EQ(isrecover(), 0) << iserrno;
  EXPECT_EQ(fileBytes(this->log_).size(), logged);  // replay logs nothing
  for (int isfd = 0; isfd < 10; ++isfd) EXPECT_EQ(isdi_name(isfd), nullptr) << isfd;

  fa = isopen(a.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fa, 0);
  const int gv = isopen(v.c_str(), ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
  ASSERT_GE(gv, 0);
  const Contents gotA = contents(fa, a, kRecordLength, 21, 21);
  EXPECT_EQ(gotA.byNumber, wantA.byNumber);
  EXPECT_EQ(gotA.byIndex, wantA.byIndex);
  EXPECT_EQ(gotA.slots, wantA.slots);
  EXPECT_EQ(gotA.nrecords, wantA.nrecords);
  const Contents gotV = contents(gv, v, 3000, 15, 9);
  EXPECT_EQ(gotV.byNumber, wantV.byNumber);
  int32_t next = 0;
  ASSERT_EQ(isuniqueid(fa, &next), 0);
  EXPECT_EQ(next, unique + 1);  // 'SU' and 'UN' replayed
}

// Replaying a log whose records are damaged: 119, and the replay stops; a
// head cut short at the end is where the log ends.
TYPED_TEST(TxnLogTest, DamagedLogsFailWithoutLooping) {
  const std::string base = this->base();
  ASSERT_EQ(this->openLog(), 0);
  const int fd = this->buildKeyed(base);
  ASSERT_EQ(isbegin(), 0);
  ASSERT_EQ(this->put(fd, "a001"), 0);
  ASSERT_EQ(isrollback(), 0);
  ASSERT_EQ(iscleanup(), 0);
  ASSERT_EQ(islogclose(), 0);
  const Bytes good = fileBytes(this->log_);
  const std::vector<LogRec> rs = records(this->log_);
  ASSERT_EQ(types(rs), "BU FO CI BW IN RW FC");
  const LogRec& in = rs[4];
  const LogRec& rw = rs[5];

  struct Case {
    const char* what;
    std::size_t at;
    Bytes bytes;
    int result;
  };
  const Case cases[] = {
      {"length 0", in.offset, be2(0), 119},
      {"length past the end", in.offset, be2(60000), 119},
      {"trailing copy differs", in.offset + in.length - 2, be2(in.length + 1), 119},
      {"rollback linked to itself", rw.offset + 12, be4(static_cast<int32_t>(rw.offset)), 119},
      {"chain length differs", rw.offset + 16, be2(in.length - 1), 119},
      {"unknown type in the chain", in.offset + 2, bytesOf("ZZ"), 119},
      {"negative image length", in.offset + 24, be2(0xFFFF), 119},
      {"record number far past the slots", in.offset + 20, be4(0x00FF0001), 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TW_ISAM_C(iscleanup)();
    std::filesystem::remove(base + ".idx");
    std::filesystem::remove(base + ".dat");
    Bytes log = good;
    std::copy(c.bytes.begin(), c.bytes.end(), log.begin() + static_cast<std::ptrdiff_t>(c.at));
    this->writeLog(log);
    ASSERT_EQ(this->openLog(), 0);
    EXPECT_EQ(isrecover(), -1);
    EXPECT_EQ(iserrno, c.result);
    for (int isfd = 0; isfd < 10; ++isfd) EXPECT_EQ(isdi_name(isfd), nullptr) << isfd;
    ASSERT_EQ(islogclose(), 0);
  }

  // The sound log with a few bytes of a head after it replays.
  TW_ISAM_C(iscleanup)();
  std::filesystem::remove(base + ".idx");
  std::filesystem::remove(base + ".dat");
  Bytes log = good;
  log.insert(log.end(), {0, 40, 'I', 'N'});
  this->writeLog(log);
  ASSERT_EQ(this->openLog(), 0);
  ASSERT_EQ(isrecover(), 0) << iserrno;
  const int again = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(again, 0);
  EXPECT_EQ(this->read(again, ISR_FIRST), "error 110");
}

// Logs damaged at random bytes (a seeded loop; half of them in the record
// number of an insert, delete or update): every replay ends, quickly, with
// success or an error. It runs in a child under the child's alarm, working
// in the test's folder with relative names, so that a damaged name lands
// there too.
TYPED_TEST(TxnLogTest, RandomlyDamagedLogsReplayToAnEnd) {
  const std::string folder = this->base("");
  const int code = inChild([&] {
    if (::chdir(folder.c_str()) != 0) return 10;
    std::filesystem::create_directory("dd");
    if (islogopen("txn.log") != 0) return 11;
    int fa = this->buildKeyed("dd/fa");
    keydesc kd = makeKey({part(0, 4, CHARTYPE)});
    const int fv = isvbuild("dd/fv", 8, 600, &kd, ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
    if (fa < 0 || fv < 0) return 12;
    for (const char* r : {"a001 xx", "a002 yy", "a003 xx", "a004 zz"}) {
      if (this->put(fa, r) != 0) return 13;
    }
    std::string big = "v001fix_" + std::string(300, 'q');
    isreclen = static_cast<int>(big.size());
    if (iswrite(fv, big.data()) != 0) return 14;
    if (this->removeKeyed(fa, "a002") != 0 || this->rewriteKeyed(fa, "a003 qq") != 0) return 15;
    int32_t id = 0;
    if (issetunique(fa, 500) != 0 || isuniqueid(fa, &id) != 0) return 16;
    if (isbegin() != 0 || this->put(fa, "t001") != 0 || this->removeKeyed(fa, "a004") != 0 ||
        isrollback() != 0) {
      return 17;
    }
    if (isbegin() != 0 || this->put(fa, "c001") != 0 || this->rewriteKeyed(fa, "a001 cc") != 0 ||
        iscommit() != 0) {
      return 18;
    }
    if (iscleanup() != 0 || islogclose() != 0) return 19;
    const Bytes good = fileBytes("txn.log");
    std::vector<std::size_t> numbers;  // offsets of the logged record numbers
    for (const LogRec& r : records("txn.log")) {
      if (r.type == "IN" || r.type == "DE" || r.type == "UP") numbers.push_back(r.offset + 20);
    }
    if (numbers.empty()) return 20;

    std::mt19937 random(16);
    for (int round = 0; round < 300; ++round) {
      Bytes log = good;
      if (round % 2 == 0) {
        const std::size_t at = numbers[random() % numbers.size()];
        for (int i = 0; i < 4; ++i) {
          if (random() % 2) log[at + i] = static_cast<uint8_t>(random());
        }
      } else {
        for (int i = 1 + static_cast<int>(random() % 4); i > 0; --i) {
          log[random() % log.size()] = static_cast<uint8_t>(random());
        }
      }
      iscleanup();
      std::filesystem::remove_all("dd");
      std::filesystem::create_directory("dd");
      this->writeLog(log);
      if (islogopen("txn.log") != 0) return 21;
      const int result = isrecover();
      if (result != 0 && (result != -1 || iserrno == 0)) {
        std::fprintf(stderr, "round %d: %d, iserrno %d\n", round, result, iserrno);
        return 22;
      }
      islogclose();
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A record number that no longer holds what the log says is left alone: the
// replay fails with 126 there.
TYPED_TEST(TxnLogTest, ReplayNeverActsOnTheWrongRecord) {
  const std::string base = this->base();
  struct Case {
    const char* what;
    bool insert;         // the log inserts a001 as record 1 (else rewrites it)
    std::string holder;  // what record 1 holds when the replay runs
  };
  for (const Case& c : {Case{"insert over a live record", true, "x001"},
                        Case{"rewrite of another record", false, "x001"}}) {
    SCOPED_TRACE(c.what);
    TW_ISAM_C(iscleanup)();
    std::filesystem::remove(this->log_);
    ASSERT_EQ(iserase(base.c_str()) == 0 || iserrno == ENOENT, true);
    int fd = this->buildKeyed(base, 0);
    if (!c.insert) {
      ASSERT_EQ(this->put(fd, "a001"), 0);
    }
    ASSERT_EQ(isclose(fd), 0);
    // The log: open, the change, close.
    ASSERT_EQ(this->openLog(), 0);
    fd = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(c.insert ? this->put(fd, "a001 logged") : this->rewriteKeyed(fd, "a001 logged"), 0);
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(islogclose(), 0);
    // Record 1 now holds something else.
    fd = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_EQ(this->removeKeyed(fd, "a001"), 0);
    ASSERT_EQ(this->put(fd, c.holder), 0);
    ASSERT_EQ(isrecnum, 1);
    ASSERT_EQ(isclose(fd), 0);

    ASSERT_EQ(this->openLog(), 0);
    EXPECT_EQ(isrecover(), -1);
    EXPECT_EQ(iserrno, 126);
    ASSERT_EQ(islogclose(), 0);
    fd = isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    EXPECT_EQ(this->read(fd, ISR_FIRST), c.holder);
    EXPECT_EQ(this->read(fd, ISR_NEXT), "error 110");
  }
}

// A cluster under the log: the copy's records and the swap of the pairs are
// logged, so a replay onto erased files ends with the reorganised file.
TYPED_TEST(TxnLogTest, ReplayRepeatsACluster) {
  const std::string a = this->base("a");
  ASSERT_EQ(this->openLog(), 0);
  int fd = this->buildKeyed(a, 0);
  for (const char* r : {"a005 zz", "a003 yy", "a004 xx", "a001 ww", "a002 vv"}) {
    ASSERT_EQ(this->put(fd, r), 0);
  }
  ASSERT_EQ(this->removeKeyed(fd, "a004"), 0);
  ASSERT_EQ(isclose(fd), 0);
  fd = isopen(a.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int clustered = iscluster(fd, &kd);
  ASSERT_GE(clustered, 0) << iserrno;
  ASSERT_EQ(isclose(clustered), 0);
  fd = isopen(a.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  // Record 2 of the clustered file is a002; the log names it by that number.
  ASSERT_EQ(this->rewriteKeyed(fd, "a002 after"), 0);
  ASSERT_EQ(isrecnum, 2);
  const Contents want = contents(fd, a, kRecordLength, 21, 21);
  ASSERT_EQ(iscleanup(), 0);
  ASSERT_EQ(islogclose(), 0);
  ASSERT_EQ(iserase(a.c_str()), 0);

  ASSERT_EQ(this->openLog(), 0);
  ASSERT_EQ(isrecover(), 0) << iserrno;
  EXPECT_FALSE(std::filesystem::exists(isTempName(a, "ist", getpid()) + ".idx"));
  fd = isopen(a.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  const Contents got = contents(fd, a, kRecordLength, 21, 21);
  EXPECT_EQ(got.byNumber, want.byNumber);
  EXPECT_EQ(got.byIndex, want.byIndex);
  EXPECT_EQ(got.nrecords, 4);
  EXPECT_EQ(ischeckdata(fd), 0);
  EXPECT_EQ(ischeckindex(fd, 1), 0);
  EXPECT_EQ(ischeckindex(fd, 2), 0);
}

// A symbolic link at the log's name is not followed: the open fails and the
// file it names stays as it was.
TYPED_TEST(TxnLogTest, LogOpenDoesNotFollowASymbolicLink) {
  const std::string target = this->base("target");
  {
    std::ofstream out(target);
    out << "keep";
  }
  std::filesystem::create_symlink(target, this->log_);
  EXPECT_EQ(islogopen(this->log_.c_str()), -1);
  EXPECT_EQ(iserrno, 120);
  EXPECT_EQ(fileBytes(target), bytesOf("keep"));
  EXPECT_EQ(isbegin(), -1);
  EXPECT_EQ(iserrno, 128);
}

// A cluster whose swap the log cannot take (the log reaches its size limit
// once the copy is logged) still ends with the file in its new order, open
// under the new handle, which reports 121; the caller's handle is gone.
TYPED_TEST(TxnLogTest, ClusterWhoseSwapCannotBeLoggedStillFinishes) {
  const std::string a = this->base("a");
  const std::string b = this->base("b");  // a name of the same length
  for (const std::string& base : {a, b}) {
    const int fd = this->buildKeyed(base, 0);
    for (const char* r : {"k005 zz", "k003 yy", "k004 xx", "k001 ww", "k002 vv"}) {
      ASSERT_EQ(this->put(fd, r), 0);
    }
    ASSERT_EQ(isclose(fd), 0);
  }
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  // What a cluster logs before its 'ER', measured on the first file.
  ASSERT_EQ(this->openLog(), 0);
  int fd = isopen(a.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  const std::size_t start = fileBytes(this->log_).size();
  const int first = iscluster(fd, &kd);
  ASSERT_GE(first, 0) << iserrno;
  std::size_t before = 0;
  for (const LogRec& r : records(this->log_)) {
    if (r.type == "ER") before = r.offset - start;
  }
  ASSERT_GT(before, 0U);
  ASSERT_EQ(iscleanup(), 0);
  ASSERT_EQ(islogclose(), 0);
  std::filesystem::remove(this->log_);

  ASSERT_EQ(this->openLog(), 0);
  fd = isopen(b.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(truncate(this->log_.c_str(), log_record::kMaxOffset - static_cast<off_t>(before) - 10),
            0);
  const int clustered = iscluster(fd, &kd);
  ASSERT_GE(clustered, 0) << iserrno;
  EXPECT_EQ(iserrno, 121);
  int open = 0;
  for (int isfd = 0; isfd < 10; ++isfd) open += isdi_name(isfd) != nullptr ? 1 : 0;
  EXPECT_EQ(open, 1);
  std::string r = rec("");
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(isdata(clustered, r.data(), n), 0) << n;
    EXPECT_EQ(r.substr(0, 4), "k00" + std::to_string(n));
  }
  EXPECT_EQ(ischeckdata(clustered), 0);
  EXPECT_EQ(ischeckindex(clustered, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(isTempName(b, "ist", getpid()) + ".idx"));
}

// A build whose records cannot be logged (the log is at its size limit)
// fails with 121 and leaves no pair behind.
TYPED_TEST(TxnLogTest, BuildThatCannotBeLoggedLeavesNoFiles) {
  ASSERT_EQ(truncate(this->log_.c_str(), 0), -1);  // no log yet
  {
    std::ofstream touch(this->log_);
  }
  ASSERT_EQ(truncate(this->log_.c_str(), 0x7FFFFFF0), 0);
  ASSERT_EQ(this->openLog(), 0);
  const std::string base = this->base("b");
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  EXPECT_EQ(isbuild(base.c_str(), kRecordLength, &kd, ISM_INOUT | ISM_MANULOCK), -1);
  EXPECT_EQ(iserrno, 121);
  EXPECT_FALSE(std::filesystem::exists(base + ".idx"));
  EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
  for (int isfd = 0; isfd < 4; ++isfd) EXPECT_EQ(isdi_name(isfd), nullptr) << isfd;
}

#endif  // !TW_ISAM_PX7

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
