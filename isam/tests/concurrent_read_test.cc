// Reads beside a writer in another process: entries read ahead by one call
// are never handed out once another process has changed the file, and scans
// of both indexes and of record order stay whole and ordered while a writer
// rewrites, inserts and deletes records (changing their keys) as fast as it
// can, with reads from the file itself or through the mapping on either side.
// Point reads by key, which take no lock while no writer is at work, never
// return a record a writer is in the middle of changing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "isam/codec.h"
#include "isam/file_map.h"
#include "isam/layout.h"
#include "isam/system.h"
#include "isam/tests/process.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Record: id (8 digits, the unique key), group (4, big-endian, the key with
// duplicates), version (4), filler made from id and version (44), and a
// checksum of the 60 bytes before it (4).
constexpr int kLength = 64;
constexpr int kInitial = 400;
constexpr int kMarkers = 8;  // records 50, 100, ..., 400: one is rewritten at each commit point
constexpr int kMarkerStep = 50;
constexpr int kFirstNewGroup = 1000;  // groups given by the writer rise above the initial ones

uint32_t checksum(const uint8_t* r) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < kLength - 4; ++i) h = (h ^ r[i]) * 16777619u;
  return h;
}

std::vector<uint8_t> makeRecord(int id, int32_t group, int32_t version) {
  std::vector<uint8_t> r(kLength);
  char text[9];
  std::snprintf(text, sizeof text, "%08d", id);
  std::memcpy(r.data(), text, 8);
  st_long(group, r.data() + 8);
  st_long(version, r.data() + 12);
  for (int i = 16; i < kLength - 4; ++i) r[i] = static_cast<uint8_t>(id * 31 + version * 7 + i);
  st_long(static_cast<int32_t>(checksum(r.data())), r.data() + kLength - 4);
  return r;
}

bool whole(const uint8_t* r) {
  return static_cast<uint32_t>(ld_long(r + kLength - 4)) == checksum(r);
}

keydesc primaryKey() { return makeKey({part(0, 8, CHARTYPE)}); }
keydesc groupKey() { return makeKey({part(8, 4, LONGTYPE)}, ISK_DUPS); }

// Selects an order: 0 the unique key, 1 the groups, 2 record order.
bool startOrder(int fd, int order) {
  keydesc kd = order == 0 ? primaryKey() : order == 1 ? groupKey() : keydesc{};
  std::vector<uint8_t> r(kLength);
  return TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST) == 0;
}

template <class B>
class ConcurrentReadTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override {
    isSetFastReads(true);
    TW_ISAM_C(iscleanup)();
  }

  std::string base() { return dir_.file(name_); }
  int openFile() { return TW_ISAM_C(isopen)(base().c_str(), ISM_INOUT | ISM_MANULOCK); }

  std::string name_ = "shared";

  // The data and index files opened read and write beside the engine, for a
  // writer that changes their bytes itself; -1 where one cannot be opened.
  std::pair<int, int> openDirectly() {
    return {::open((base() + ".dat").c_str(), O_RDWR | O_CLOEXEC),
            ::open((base() + ".idx").c_str(), O_RDWR | O_CLOEXEC)};
  }

  // The file with records 1..count (id i, group i % 16) and both indexes.
  void build(int count) {
    keydesc kd = primaryKey();
    const int fd = TW_ISAM_C(isbuild)(base().c_str(), kLength, &kd, ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    keydesc g = groupKey();
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &g), 0);
    for (int i = 1; i <= count; ++i) {
      auto r = makeRecord(i, i % 16, 0);
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0);
    }
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // What a child runs to lock the record with the id (0 when it holds it).
  std::function<int()> lockRecord(int id) {
    return [this, id] {
      const int h = openFile();
      auto mine = makeRecord(id, 0, 0);
      return h >= 0 && TW_ISAM_C(isread)(h, reinterpret_cast<char*>(mine.data()), ISR_EQUAL | ISR_LOCK) == 0
                 ? 0
                 : 1;
    };
  }

  static int idOf(const std::vector<uint8_t>& r) {
    return std::stoi(std::string(reinterpret_cast<const char*>(r.data()), 8));
  }

  // The record with the id read by key, or an empty vector when the read fails.
  static std::vector<uint8_t> readById(int fd, int id, int mode) {
    std::vector<uint8_t> r = makeRecord(id, 0, 0);
    if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), mode) != 0) r.clear();
    return r;
  }

  // The next record of the order, or an empty vector at the end (asserting
  // that the end is all that stopped the read).
  static std::vector<uint8_t> next(int fd) {
    std::vector<uint8_t> r(kLength);
    if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0) {
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
      r.clear();
    }
    return r;
  }
};
TYPED_TEST_SUITE(ConcurrentReadTest, Builds, BuildName);

// A scan that has read ahead sees every change another process makes before
// its next read: a rewrite in place, a delete and a changed key among the
// entries it already holds, and in key order an insert among them.
TYPED_TEST(ConcurrentReadTest, ReadAheadYieldsToChangesOfAnotherProcess) {
  for (int order : {0, 2}) {
    SCOPED_TRACE(order);
    this->name_ = "order" + std::to_string(order);
    this->build(100);
    const int fd = this->openFile();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(startOrder(fd, order));
    // Two reads: the second reads ahead.
    ASSERT_EQ(this->idOf(this->next(fd)), 1);
    ASSERT_EQ(this->idOf(this->next(fd)), 2);
    // Record 3 rewritten, 4 deleted; in key order record 5 takes the id 4
    // and a new record the id 5.
    ASSERT_EQ(inChild([&] {
                const int h = this->openFile();
                auto r3 = makeRecord(3, 3, 1);
                auto r5 = makeRecord(order == 0 ? 4 : 5, 5, 1);
                auto added = makeRecord(5, 5, 2);
                if (h < 0 || TW_ISAM_C(isrewrec)(h, 3, reinterpret_cast<char*>(r3.data())) != 0) return 1;
                if (TW_ISAM_C(isdelrec)(h, 4) != 0) return 2;
                if (TW_ISAM_C(isrewrec)(h, 5, reinterpret_cast<char*>(r5.data())) != 0) return 3;
                if (order == 0 && TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(added.data())) != 0) return 4;
                return TW_ISAM_C(isclose)(h) == 0 ? 0 : 5;
              }),
              0);
    auto r = this->next(fd);
    EXPECT_EQ(this->idOf(r), 3);
    EXPECT_EQ(ld_long(r.data() + 12), 1);
    r = this->next(fd);
    EXPECT_EQ(this->idOf(r), order == 0 ? 4 : 5);
    EXPECT_EQ(TW_ISAM_C(isrecnum), 5);
    EXPECT_EQ(ld_long(r.data() + 12), 1);
    if (order == 0) {
      r = this->next(fd);
      EXPECT_EQ(this->idOf(r), 5);
      EXPECT_EQ(ld_long(r.data() + 12), 2);
    }
    EXPECT_EQ(this->idOf(this->next(fd)), 6);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Scans that went on past their first copy (whose further copies are made
// without the lock, and grow) see what another process changed between two
// reads: a rewrite and a delete inside the copy held, and a rewrite past it.
TYPED_TEST(ConcurrentReadTest, LongScansSeeChangesOfAnotherProcess) {
  constexpr int kCount = 600;
  for (int order : {0, 2}) {
    SCOPED_TRACE(order);
    this->name_ = "long" + std::to_string(order);
    this->build(kCount);
    const int fd = this->openFile();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(startOrder(fd, order));
    for (int id = 1; id <= 70; ++id) ASSERT_EQ(this->idOf(this->next(fd)), id);
    ASSERT_EQ(inChild([&] {
                const int h = this->openFile();
                auto r80 = makeRecord(80, 80 % 16, 1);
                auto r550 = makeRecord(550, 550 % 16, 1);
                if (h < 0 || TW_ISAM_C(isrewrec)(h, 80, reinterpret_cast<char*>(r80.data())) != 0) return 1;
                if (TW_ISAM_C(isdelrec)(h, 90) != 0) return 2;
                if (TW_ISAM_C(isrewrec)(h, 550, reinterpret_cast<char*>(r550.data())) != 0) return 3;
                return TW_ISAM_C(isclose)(h) == 0 ? 0 : 4;
              }),
              0);
    for (int id = 71; id <= kCount; ++id) {
      if (id == 90) continue;
      const auto r = this->next(fd);
      ASSERT_EQ(this->idOf(r), id);
      EXPECT_EQ(TW_ISAM_C(isrecnum), id);
      EXPECT_EQ(ld_long(r.data() + 12), id == 80 || id == 550 ? 1 : 0) << id;
    }
    EXPECT_TRUE(this->next(fd).empty());
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// A record-order scan whose next record lies among the slots it holds ahead
// while that slot is half rewritten in place and the header's change
// counter not yet raised (a writer in the middle of its change): the read
// hands out the record as it stood when it was read ahead, whole, not the
// bytes the file holds now, though the slot is still in the mapping and the
// counter reads the same before and after. Once the change is finished and
// the counter raised, the record is read again as the writer left it.
TYPED_TEST(ConcurrentReadTest, ReadsServedAheadNeverHandOutASlotBeingRewritten) {
  constexpr int kNext = 21;
  this->build(100);
  const auto old = makeRecord(kNext, kNext % 16, 0);
  const auto fresh = makeRecord(kNext, kNext % 16, 9);
  const auto [dat, idx] = this->openDirectly();
  ASSERT_GE(dat, 0);
  ASSERT_GE(idx, 0);
  const off_t offset = static_cast<off_t>(kNext - 1) * (kLength + 1);
  std::vector<uint8_t> slot(kLength);
  ASSERT_EQ(::pread(dat, slot.data(), kLength, offset), kLength);
  ASSERT_EQ(slot, old);
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(startOrder(fd, 2));
  for (int id = 1; id < kNext; ++id) ASSERT_EQ(this->idOf(this->next(fd)), id);
  const ReadAhead& a = adminfo[fd].handle->ahead;
  ASSERT_GE(a.order, 0);
  ASSERT_LT(a.next, a.entries.size());
  ASSERT_EQ(a.entries[a.next].recnum, kNext);
  ASSERT_EQ(::pwrite(dat, fresh.data(), kLength / 2, offset), kLength / 2);
  EXPECT_EQ(this->next(fd), old);
  EXPECT_EQ(this->idOf(this->next(fd)), kNext + 1);
  ASSERT_EQ(::pwrite(dat, fresh.data() + kLength / 2, kLength / 2, offset + kLength / 2),
            kLength / 2);
  uint8_t counter[4];
  ASSERT_EQ(::pread(idx, counter, 4, header::kChanges), 4);
  st_long(ld_long(counter) + 1, counter);
  ASSERT_EQ(::pwrite(idx, counter, 4, header::kChanges), 4);
  std::vector<uint8_t> again(kLength);
  ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(again.data()), ISR_PREV), 0);
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  for (int f : {dat, idx}) ::close(f);
}

// The current record of a scan, handed out from what the scan held ahead
// (which leaves the handle's slot buffer unfilled), rewritten or deleted by
// isrewcurr and isdelcurr: the change works from the slot as the file holds
// it, also when another process moved that record to another group after
// the read. Only the record's own entries move, the group index names each
// record once and by its own group, and the scan goes on after it.
TYPED_TEST(ConcurrentReadTest, ChangesOfTheCurrentRecordWorkFromItsSlotAsTheFileHoldsIt) {
  constexpr int kCount = 100;
  constexpr int kCurrent = 10;
  struct Case {
    const char* name;
    int order;              // of the scan (startOrder)
    bool changedElsewhere;  // another process moves the record to group 7 after the read
    bool remove;            // isdelcurr, else isrewcurr into group 9
  };
  const Case cases[] = {
      {"keyrewrite", 0, false, false},   {"keydelete", 0, false, true},
      {"keymoved", 0, true, false},      {"keymoveddelete", 0, true, true},
      {"recordrewrite", 2, false, false}, {"recorddelete", 2, false, true},
      {"recordmoved", 2, true, false},   {"recordmoveddelete", 2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->name_ = c.name;
    this->build(kCount);
    const int fd = this->openFile();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(startOrder(fd, c.order));
    for (int id = 1; id <= kCurrent; ++id) ASSERT_EQ(this->idOf(this->next(fd)), id);
    // The record came from the entries held ahead.
    const ReadAhead& a = adminfo[fd].handle->ahead;
    ASSERT_GE(a.order, 0);
    ASSERT_GT(a.next, 0u);
    ASSERT_EQ(a.entries[a.next - 1].recnum, kCurrent);
    if (c.changedElsewhere) {
      ASSERT_EQ(inChild([&] {
                  const int h = this->openFile();
                  auto moved = makeRecord(kCurrent, 7, 1);
                  if (h < 0 ||
                      TW_ISAM_C(isrewrec)(h, kCurrent, reinterpret_cast<char*>(moved.data())) != 0) {
                    return 1;
                  }
                  return TW_ISAM_C(isclose)(h) == 0 ? 0 : 2;
                }),
                0);
    }
    auto changed = makeRecord(kCurrent, 9, 2);
    ASSERT_EQ(c.remove ? TW_ISAM_C(isdelcurr)(fd)
                       : TW_ISAM_C(isrewcurr)(fd, reinterpret_cast<char*>(changed.data())),
              0)
        << TW_ISAM_C(iserrno);
    EXPECT_EQ(this->idOf(this->next(fd)), kCurrent + 1);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    for (int index : {1, 2}) EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, index), 0) << index;
    std::map<int, int32_t> want;  // id -> group
    for (int id = 1; id <= kCount; ++id) want[id] = id % 16;
    if (c.remove) {
      want.erase(kCurrent);
    } else {
      want[kCurrent] = 9;
    }
    std::map<int, int32_t> got;
    int32_t group = -1;
    ASSERT_TRUE(startOrder(fd, 1));
    for (auto r = this->next(fd); !r.empty(); r = this->next(fd)) {
      const int32_t g = ld_long(r.data() + 8);
      EXPECT_GE(g, group) << this->idOf(r);
      group = g;
      EXPECT_TRUE(got.emplace(this->idOf(r), g).second) << this->idOf(r);
      if (got.size() > want.size()) break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Point reads by key see what another process changed since the handle's
// last call: a rewrite, a changed key, an insert (whose higher record count
// the handle takes with the header) and a delete.
TYPED_TEST(ConcurrentReadTest, PointReadsSeeChangesOfAnotherProcess) {
  this->build(100);
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  keydesc kd = primaryKey();
  auto byId = [fd](int id, int mode = ISR_EQUAL) { return TestFixture::readById(fd, id, mode); };
  std::vector<uint8_t> r(kLength);
  ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
  for (int id : {3, 5, 7, 60}) ASSERT_EQ(byId(id), makeRecord(id, id % 16, 0)) << id;
  ASSERT_EQ(inChild([&] {
              const int h = this->openFile();
              auto r3 = makeRecord(3, 3, 1);
              auto r5 = makeRecord(500, 5, 1);
              auto added = makeRecord(200, 8, 2);
              if (h < 0 || TW_ISAM_C(isrewrec)(h, 3, reinterpret_cast<char*>(r3.data())) != 0) return 1;
              if (TW_ISAM_C(isrewrec)(h, 5, reinterpret_cast<char*>(r5.data())) != 0) return 2;
              if (TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(added.data())) != 0) return 3;
              if (TW_ISAM_C(isdelrec)(h, 7) != 0) return 4;
              return TW_ISAM_C(isclose)(h) == 0 ? 0 : 5;
            }),
            0);
  EXPECT_EQ(byId(3), makeRecord(3, 3, 1));
  EXPECT_TRUE(byId(5).empty());
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_EQ(byId(500), makeRecord(500, 5, 1));
  EXPECT_EQ(TW_ISAM_C(isrecnum), 5);
  EXPECT_EQ(byId(200), makeRecord(200, 8, 2));
  EXPECT_EQ(TW_ISAM_C(isrecnum), 101);
  EXPECT_TRUE(byId(7).empty());
  EXPECT_EQ(byId(7, ISR_GTEQ), makeRecord(8, 8, 0));
  // Record order ends at the record inserted.
  keydesc none{};
  ASSERT_EQ(TW_ISAM_C(isstart)(fd, &none, 0, reinterpret_cast<char*>(r.data()), ISR_LAST), 0);
  ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_PREV), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 101);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Keyed reads by rising keys (a join's inner table) are served from the
// entries read ahead, and still see what another process changed between
// two of them: a rewrite, a delete and a changed key among those entries.
// A locking read of a record another process holds locked is still refused,
// and a plain one still returns it, as without the entries read ahead.
TYPED_TEST(ConcurrentReadTest, RisingKeyedReadsSeeChangesAndLocksOfAnotherProcess) {
  this->build(100);
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  keydesc kd = primaryKey();
  auto byId = [fd](int id, int mode = ISR_EQUAL) { return TestFixture::readById(fd, id, mode); };
  auto rising = [&](int from, int to) {
    for (int id = from; id <= to; ++id) ASSERT_EQ(byId(id), makeRecord(id, id % 16, 0)) << id;
    // The entries after the last one read are held ahead.
    ASSERT_GE(adminfo[fd].handle->ahead.order, 0);
  };
  std::vector<uint8_t> r(kLength);
  ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
  rising(10, 12);
  ASSERT_EQ(inChild([&] {
              const int h = this->openFile();
              auto r13 = makeRecord(13, 13, 1);
              auto r15 = makeRecord(500, 15, 1);
              if (h < 0 || TW_ISAM_C(isrewrec)(h, 13, reinterpret_cast<char*>(r13.data())) != 0) return 1;
              if (TW_ISAM_C(isdelrec)(h, 14) != 0) return 2;
              if (TW_ISAM_C(isrewrec)(h, 15, reinterpret_cast<char*>(r15.data())) != 0) return 3;
              return TW_ISAM_C(isclose)(h) == 0 ? 0 : 4;
            }),
            0);
  EXPECT_EQ(byId(13), makeRecord(13, 13, 1));
  EXPECT_TRUE(byId(14).empty());
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_TRUE(byId(15).empty());
  EXPECT_EQ(byId(15, ISR_GTEQ), makeRecord(16, 0, 0));
  EXPECT_EQ(byId(500), makeRecord(500, 15, 1));
  EXPECT_EQ(TW_ISAM_C(isrecnum), 15);

  rising(30, 32);
  {
    HeldByChild holder(this->lockRecord(33));
    ASSERT_EQ(holder.result(), 0);
    // A plain read does not test record locks, from the entries ahead or not.
    const std::size_t next = adminfo[fd].handle->ahead.next;
    EXPECT_EQ(byId(33), makeRecord(33, 33 % 16, 0));
    EXPECT_EQ(adminfo[fd].handle->ahead.next, next + 1);
    EXPECT_TRUE(byId(34, ISR_EQUAL | ISR_LOCK).empty() == false);
    EXPECT_TRUE(byId(33, ISR_EQUAL | ISR_LOCK).empty());
    EXPECT_EQ(TW_ISAM_C(iserrno), 107);
    EXPECT_EQ(holder.end(), 0);
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// A start by a partial key of an index with duplicates (the inner table of a
// join read by the outer row's key) and the ISR_NEXT reads after it, served
// without the lock from the entries the start read ahead, see what another
// process changed before or between them: a rewrite, a delete of the entry
// the start found or of one held ahead, keys moved out of the group and into
// it, an insert. So does a start whose place lies among the entries read
// ahead by the reads of the group before (positioned from them while the
// file is unchanged), and the reads after it. Each case is run again with
// every read locked and searching the file, whose answers must be the same.
TYPED_TEST(ConcurrentReadTest, StartsAndTheReadsAfterThemSeeChangesOfAnotherProcess) {
  using Read = std::pair<int, int32_t>;  // id, version
  struct Case {
    const char* name;
    bool groupBefore;  // group 5 read whole before the start
    int mode;          // the start's, on the group's key
    int32_t key;
    int before;      // reads made before the other process changes the file; -1: before the start
    int number;      // its record
    int id;          // the record's id after the change, 0: deleted
    int32_t group;   // and its group
    std::vector<Read> reads;  // the group started on, read by ISR_NEXT
  };
  // Group g holds ids g, g + 16, ... up to 100 (record numbers equal the ids);
  // a new id (101) goes after them.
  const std::vector<Read> five = {{5, 0}, {21, 0}, {37, 0}, {53, 0}, {69, 0}, {85, 0}};
  const std::vector<Read> six = {{6, 0}, {22, 0}, {38, 0}, {54, 0}, {70, 0}, {86, 0}};
  const std::vector<Case> cases = {
      {"rewrite held ahead", false, ISR_EQUAL, 5, 0, 21, 21, 5,
       {{5, 0}, {21, 1}, {37, 0}, {53, 0}, {69, 0}, {85, 0}}},
      {"delete the entry found", false, ISR_EQUAL, 5, 0, 5, 0, 0,
       {{21, 0}, {37, 0}, {53, 0}, {69, 0}, {85, 0}}},
      {"delete held ahead", false, ISR_EQUAL, 5, 0, 37, 0, 0,
       {{5, 0}, {21, 0}, {53, 0}, {69, 0}, {85, 0}}},
      {"key moved out", false, ISR_EQUAL, 5, 0, 53, 53, 6,
       {{5, 0}, {21, 0}, {37, 0}, {69, 0}, {85, 0}}},
      {"key moved in", false, ISR_EQUAL, 5, 0, 6, 6, 5,
       {{5, 0}, {6, 1}, {21, 0}, {37, 0}, {53, 0}, {69, 0}, {85, 0}}},
      {"insert", false, ISR_EQUAL, 5, 0, 101, 101, 5,
       {{5, 0}, {21, 0}, {37, 0}, {53, 0}, {69, 0}, {85, 0}, {101, 1}}},
      {"delete between reads", false, ISR_EQUAL, 5, 2, 37, 0, 0,
       {{5, 0}, {21, 0}, {53, 0}, {69, 0}, {85, 0}}},
      {"key moved in behind", false, ISR_EQUAL, 5, 2, 6, 6, 5, five},
      {"rewrite between reads", false, ISR_EQUAL, 5, 2, 53, 53, 5,
       {{5, 0}, {21, 0}, {37, 0}, {53, 1}, {69, 0}, {85, 0}}},
      {"nothing", false, ISR_EQUAL, 5, 0, 0, 0, 0, five},
      {"among entries ahead", true, ISR_EQUAL, 6, 0, 0, 0, 0, six},
      {"among entries ahead, GTEQ", true, ISR_GTEQ, 6, 0, 0, 0, 0, six},
      {"among entries ahead, GREAT", true, ISR_GREAT, 5, 0, 0, 0, 0, six},
      {"delete before the start", true, ISR_EQUAL, 6, -1, 6, 0, 0,
       {{22, 0}, {38, 0}, {54, 0}, {70, 0}, {86, 0}}},
      {"key moved out before the start", true, ISR_GTEQ, 6, -1, 54, 54, 7,
       {{6, 0}, {22, 0}, {38, 0}, {70, 0}, {86, 0}}},
      {"delete after a start among entries ahead", true, ISR_EQUAL, 6, 0, 6, 0, 0,
       {{22, 0}, {38, 0}, {54, 0}, {70, 0}, {86, 0}}},
      {"key moved in after a start among entries ahead", true, ISR_GTEQ, 6, 1, 7, 7, 6,
       {{6, 0}, {7, 1}, {22, 0}, {38, 0}, {54, 0}, {70, 0}, {86, 0}}},
      {"rewrite after a start among entries ahead", true, ISR_GREAT, 5, 2, 70, 70, 6,
       {{6, 0}, {22, 0}, {38, 0}, {54, 0}, {70, 1}, {86, 0}}},
      {"a start before the entries held", true, ISR_GTEQ, 3, 0, 0, 0, 0,
       {{3, 0}, {19, 0}, {35, 0}, {51, 0}, {67, 0}, {83, 0}, {99, 0}}},
  };
  const keydesc byGroup = makeKey({part(8, 4, LONGTYPE), part(0, 8, CHARTYPE)}, ISK_DUPS);
  int built = 0;
  for (const Case& c : cases) {
    std::vector<Read> answers[2];
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? "" : ", locked reads"));
      isSetFastReads(fast);
      this->name_ = "start" + std::to_string(built++);
      this->build(100);
      {
        const int fd = this->openFile();
        ASSERT_GE(fd, 0);
        keydesc kd = byGroup;
        ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &kd), 0);
        ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      }
      const int fd = this->openFile();
      ASSERT_GE(fd, 0);
      keydesc kd = byGroup;
      const int32_t target = c.mode == ISR_GREAT ? c.key + 1 : c.key;
      std::vector<Read> got;
      // ISR_NEXT reads while the group is the one wanted.
      auto readOn = [&](int limit, int32_t group, std::vector<Read>* into) {
        for (int i = 0; i < limit; ++i) {
          auto next = this->next(fd);
          if (next.empty() || ld_long(next.data() + 8) != group) return;
          ASSERT_TRUE(whole(next.data()));
          into->emplace_back(this->idOf(next), ld_long(next.data() + 12));
          EXPECT_EQ(TW_ISAM_C(isrecnum), into->back().first);
        }
      };
      auto change = [&] {
        ASSERT_EQ(inChild([&] {
                    const int h = this->openFile();
                    if (h < 0) return 1;
                    auto changed = makeRecord(c.id, c.group, 1);
                    char* bytes = reinterpret_cast<char*>(changed.data());
                    const int done = c.number > 100 ? TW_ISAM_C(iswrite)(h, bytes)
                                     : c.id == 0    ? TW_ISAM_C(isdelrec)(h, c.number)
                                                    : TW_ISAM_C(isrewrec)(h, c.number, bytes);
                    return done == 0 && TW_ISAM_C(isclose)(h) == 0 ? 0 : 2;
                  }),
                  0);
      };
      std::vector<uint8_t> r = makeRecord(0, 5, 0);
      if (c.groupBefore) {
        ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 4, reinterpret_cast<char*>(r.data()), ISR_EQUAL), 0);
        std::vector<Read> first;
        readOn(100, 5, &first);
        ASSERT_EQ(first, five);
      }
      if (c.before < 0) change();
      r = makeRecord(0, c.key, 0);
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 4, reinterpret_cast<char*>(r.data()), c.mode), 0);
      if (fast) {
        // Served without the lock: the found entry and those after it are
        // held, the found one next; while the file is as they were read,
        // among those the reads of the group before left (which follow the
        // entry those reads started from), else read by the start itself.
        const ReadAhead& a = adminfo[fd].handle->ahead;
        EXPECT_TRUE(a.atCurrent);
        EXPECT_EQ(!a.lead.empty(), c.groupBefore && c.before >= 0 && target > 5);
      }
      readOn(std::max(c.before, 0), target, &got);
      if (c.number != 0 && c.before >= 0) change();
      readOn(100, target, &got);
      EXPECT_EQ(got, c.reads);
      EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
      answers[fast ? 0 : 1] = got;
    }
    EXPECT_EQ(answers[0], answers[1]) << c.name;
  }
}

// Record locks another process holds are met after an unlocked start as
// after a locked one: plain reads return the record, a locking read is
// refused with 107 and the read after it goes on from there.
TYPED_TEST(ConcurrentReadTest, ReadsAfterAStartMeetLocksOfAnotherProcess) {
  this->build(100);
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  keydesc kd = groupKey();
  HeldByChild holder(this->lockRecord(21));
  ASSERT_EQ(holder.result(), 0);
  auto start = [&] {
    std::vector<uint8_t> r = makeRecord(0, 5, 0);
    ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_EQUAL), 0);
    EXPECT_TRUE(adminfo[fd].handle->ahead.atCurrent);
  };
  start();
  EXPECT_EQ(this->idOf(this->next(fd)), 5);
  EXPECT_EQ(this->idOf(this->next(fd)), 21);
  EXPECT_EQ(this->idOf(this->next(fd)), 37);
  start();
  EXPECT_EQ(this->idOf(this->next(fd)), 5);
  std::vector<uint8_t> r(kLength);
  EXPECT_NE(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT | ISR_LOCK), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  EXPECT_EQ(this->idOf(this->next(fd)), 37);
  EXPECT_EQ(holder.end(), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Starts again and again by one key, as a join's inner table makes them for
// outer rows that repeat a key, land on the key's record from what the first
// start copied; once another process has changed the file they see the
// change: a rewritten record, then a deleted one.
TYPED_TEST(ConcurrentReadTest, StartsAgainByOneKeySeeChangesOfAnotherProcess) {
  struct Case {
    int mode;
    int key;  // started on; GREAT starts on the id before 40
  };
  for (const Case& c : {Case{ISR_EQUAL, 40}, Case{ISR_GTEQ, 40}, Case{ISR_GREAT, 39}}) {
    SCOPED_TRACE(c.mode);
    this->name_ = "again" + std::to_string(c.mode);
    this->build(100);
    const int fd = this->openFile();
    ASSERT_GE(fd, 0);
    keydesc kd = primaryKey();
    using Read = std::pair<int, int32_t>;  // id, version
    // A start, the record it stands on and the id after it (as the join
    // reads on to see its key end); an empty answer when the start fails.
    auto rows = [&] {
      std::vector<uint8_t> r = makeRecord(c.key, 0, 0);
      std::vector<Read> got;
      if (TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), c.mode) != 0) {
        EXPECT_EQ(TW_ISAM_C(iserrno), 111);
        return got;
      }
      EXPECT_EQ(adminfo[fd].handle->ahead.startMode, c.mode);
      for (int k = 0; k < 2; ++k) {
        auto n = this->next(fd);
        if (n.empty()) break;
        got.emplace_back(this->idOf(n), ld_long(n.data() + 12));
      }
      return got;
    };
    auto change = [&](bool erase) {
      ASSERT_EQ(inChild([&] {
                  const int h = this->openFile();
                  auto rewritten = makeRecord(40, 40 % 16, 1);
                  if (h < 0) return 1;
                  const int done = erase ? TW_ISAM_C(isdelrec)(h, 40)
                                         : TW_ISAM_C(isrewrec)(h, 40,
                                                               reinterpret_cast<char*>(rewritten.data()));
                  return done == 0 && TW_ISAM_C(isclose)(h) == 0 ? 0 : 2;
                }),
                0);
    };
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rows(), (std::vector<Read>{{40, 0}, {41, 0}})) << k;
    change(false);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(rows(), (std::vector<Read>{{40, 1}, {41, 0}})) << k;
    change(true);
    const std::vector<Read> after =
        c.mode == ISR_EQUAL ? std::vector<Read>{} : std::vector<Read>{{41, 0}, {42, 0}};
    for (int k = 0; k < 2; ++k) EXPECT_EQ(rows(), after) << k;
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Variable-length records come ahead whole, and a rewrite elsewhere that
// changes a record's length is seen by the next read.
TYPED_TEST(ConcurrentReadTest, VariableLengthRecordsReadAheadWhole) {
  constexpr int kMax = 3000;
  auto varRecord = [](int id, int version) {
    std::vector<uint8_t> r = makeRecord(id, id % 16, version);
    r.resize(static_cast<std::size_t>(kLength + (id * 397 + version * 1009) % (kMax - kLength)));
    for (std::size_t i = kLength; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id + version + i);
    return r;
  };
  keydesc kd = primaryKey();
  constexpr int kMode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN;
  const int fd = TW_ISAM_C(isvbuild)(this->base().c_str(), kLength, kMax, &kd, kMode);
  ASSERT_GE(fd, 0);
  for (int id = 1; id <= 150; ++id) {
    auto r = varRecord(id, 0);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0);
  }
  for (int order : {0, 2}) {
    SCOPED_TRACE(order);
    ASSERT_TRUE(startOrder(fd, order));
    std::vector<uint8_t> got(kMax);
    for (int id = 1; id <= 150; ++id) {
      if (id == 3) {
        // Read ahead by now: another process gives record 5 a new length.
        ASSERT_EQ(inChild([&] {
                    const int h = TW_ISAM_C(isopen)(this->base().c_str(), kMode);
                    auto r = varRecord(5, order + 1);
                    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
                    if (h < 0 || TW_ISAM_C(isrewrite)(h, reinterpret_cast<char*>(r.data())) != 0) return 1;
                    return TW_ISAM_C(isclose)(h) == 0 ? 0 : 2;
                  }),
                  0);
      }
      ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0) << id;
      const auto want = varRecord(id, id == 5 ? order + 1 : 0);
      ASSERT_EQ(TW_ISAM_C(isreclen), static_cast<int>(want.size())) << id;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << id;
    }
    EXPECT_NE(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0);
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Reads that hand out what was read ahead keep every result of a read: the
// record number, the duplicate status and the position that a read back
// starts from.
TYPED_TEST(ConcurrentReadTest, ReadAheadKeepsResultsOfEachRead) {
  this->build(40);
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(startOrder(fd, 1));
  int32_t group = -1;
  std::vector<std::pair<int32_t, int>> seen;
  for (auto r = this->next(fd); !r.empty(); r = this->next(fd)) {
    const int32_t g = ld_long(r.data() + 8);
    // The status says whether the next entry has the same group.
    if (!seen.empty()) {
      EXPECT_EQ(seen.back().second == 2, g == group) << g;
    }
    seen.emplace_back(g, TW_ISAM_C(isstat2) == '2' ? 2 : 0);
    EXPECT_EQ(TW_ISAM_C(isrecnum), this->idOf(r));
    group = g;
    if (seen.size() == 20) {
      // A read back returns the record before the one just read.
      std::vector<uint8_t> back(kLength);
      ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(back.data()), ISR_PREV), 0);
      EXPECT_EQ(ld_long(back.data() + 8), seen[18].first);
      ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(back.data()), ISR_NEXT), 0);
      EXPECT_EQ(ld_long(back.data() + 8), g);
    }
  }
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen.back().second, 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// A writer of the format's own locking stops in the middle of a change: it
// holds the operation lock, has written half of a record's slot and
// scribbled over the index node that names it, with the header (and its
// change counter) not yet written. A point read in another process must not
// return that half-written record nor report the scribbled node: it waits
// for the lock and reads the record as it is once the writer is done. So
// must a start by the record's key and the ISR_NEXT read after it, and
// ISR_NEXT reads that run past the entries a start before the change held,
// and a record-order scan whose next record lies past what it read ahead.
// A point read also when the writer raises the change counter while it still
// holds the lock (as an insert's first write does): a reader watching the
// counter for the writer's end tries again and must still wait.
TYPED_TEST(ConcurrentReadTest, PointReadWaitsForAWriterInTheMiddleOfAChange) {
  enum Way { point, viaStart, pastStart, recordOrder, raisedMidway };
  for (Way way : {point, viaStart, pastStart, recordOrder, raisedMidway}) {
    const char* names[] = {"point", "start", "past", "records", "raised"};
    SCOPED_TRACE(names[way]);
    this->name_ = names[way];
    // Record order: the first read after the start copies records 2 to 65.
    const int id = way == recordOrder ? 66 : 20;
    this->build(way == recordOrder ? 200 : 50);
    const auto old = makeRecord(id, id % 16, 0);
    const auto fresh = makeRecord(id, id % 16, 9);
    const std::string data = this->base() + ".dat";
    const std::string index = this->base() + ".idx";
    const std::pair<int, int> files = this->openDirectly();
    const int dat = files.first;
    const int idx = files.second;
    ASSERT_GE(dat, 0);
    ASSERT_GE(idx, 0);
    // Where record 20 lies in the data file.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(::lseek(dat, 0, SEEK_END)));
    ASSERT_EQ(::pread(dat, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
    ASSERT_NE(at, bytes.end());
    const off_t offset = at - bytes.begin();
    // The index node holding its key, and that node's bytes.
    std::vector<uint8_t> nodes(static_cast<std::size_t>(::lseek(idx, 0, SEEK_END)));
    ASSERT_EQ(::pread(idx, nodes.data(), nodes.size(), 0), static_cast<ssize_t>(nodes.size()));
    const std::size_t nodeSize = static_cast<std::size_t>(ld_int(nodes.data() + 6)) + 1;
    const auto key = std::search(nodes.begin() + static_cast<std::ptrdiff_t>(nodeSize), nodes.end(),
                                 old.begin(), old.begin() + 8);
    ASSERT_NE(key, nodes.end());
    const off_t node = static_cast<off_t>((key - nodes.begin()) / nodeSize * nodeSize);
    const std::string errors = this->dir_.file("errors");
    // The reader opens the file and positions before the writer starts.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      startChild();
      // What the reader writes to standard error goes to a file.
      const int e = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (e < 0 || ::dup2(e, 2) < 0) ::_exit(5);
      const int h = this->openFile();
      std::vector<uint8_t> r(old);
      keydesc kd = primaryKey();
      if (h < 0 || TW_ISAM_C(isstart)(h, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST) != 0) {
        ::_exit(1);
      }
      if (way == pastStart) {
        // Records 14 to 18 are read from what the start held; 19 and 20 lie
        // past it.
        auto from = makeRecord(14, 14 % 16, 0);
        if (TW_ISAM_C(isstart)(h, &kd, 0, reinterpret_cast<char*>(from.data()), ISR_EQUAL) != 0) {
          ::_exit(6);
        }
        for (int id = 14; id <= 18; ++id) {
          if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0 ||
              this->idOf(r) != id) {
            ::_exit(7);
          }
        }
      } else if (way == recordOrder) {
        keydesc none{};
        if (TW_ISAM_C(isstart)(h, &none, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST) != 0) {
          ::_exit(6);
        }
        for (int before = 1; before < id; ++before) {
          if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0 ||
              this->idOf(r) != before) {
            ::_exit(7);
          }
        }
      }
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
      if (way == recordOrder) {
        if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0) ::_exit(3);
      } else if (way == viaStart) {
        if (TW_ISAM_C(isstart)(h, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_EQUAL) != 0) ::_exit(6);
        if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0) ::_exit(3);
      } else if (way == pastStart) {
        if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0 ||
            this->idOf(r) != 19 || !whole(r.data())) {
          ::_exit(8);
        }
        if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0) ::_exit(3);
      } else if (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_EQUAL) != 0) {
        ::_exit(3);
      }
      ::_exit(r == fresh ? 0 : 4);
    }
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kTraits.operation_lock.start;
    fl.l_len = kTraits.operation_lock.length;
    const int locked = kTraits.operation_lock.kind == kKindIndex ? idx : dat;
    ASSERT_EQ(::fcntl(locked, F_OFD_SETLKW, &fl), 0);
    ASSERT_EQ(::pwrite(dat, fresh.data(), kLength / 2, offset), kLength / 2);
    const std::vector<uint8_t> scribble(nodeSize, 0xA5);
    ASSERT_EQ(::pwrite(idx, scribble.data(), nodeSize, node), static_cast<ssize_t>(nodeSize));
    // The counter as the header holds it, raised by one.
    auto raiseCounter = [&] {
      uint8_t counter[4];
      ASSERT_EQ(::pread(idx, counter, 4, header::kChanges), 4);
      st_long(ld_long(counter) + 1, counter);
      ASSERT_EQ(::pwrite(idx, counter, 4, header::kChanges), 4);
    };
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    if (way == raisedMidway) {
      // The reader is at its attempts by now.
      ::usleep(20000);
      raiseCounter();
    }
    // The reader must wait for the lock; the writer then finishes its slot
    // and lets go. Only a wait on this file counts: other tests running at
    // the same time wait on locks of their own.
    EXPECT_TRUE(someoneWaits(locked == idx ? index : data));
    ASSERT_EQ(::pwrite(dat, fresh.data() + kLength / 2, kLength / 2, offset + kLength / 2),
              kLength / 2);
    ASSERT_EQ(::pwrite(idx, nodes.data() + node, nodeSize, node), static_cast<ssize_t>(nodeSize));
    if (way == raisedMidway) raiseCounter();
    fl.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(locked, F_OFD_SETLK, &fl), 0);
    EXPECT_EQ(waitChild(pid), 0);
    std::ifstream text(errors);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "");
    for (int f : {dat, idx, ready[0], ready[1], go[0], go[1]}) ::close(f);
  }
}

// Shared between the writer and the readers: per marker record, the last
// commit point that rewrote it.
struct Shared {
  std::atomic<int32_t> committed[kMarkers] = {};
  std::atomic<int> done{0};
};

// The writer: rewrites (new group, new id, filler only), deletes and inserts
// as fast as it can for the time given; every 16 changes a commit point
// rewrites the next marker record with the next sequence number as its
// version (and a new group) and publishes that number once the call has
// returned.
int writer(const std::string& base, Shared* shared, std::chrono::milliseconds length) {
  const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
  if (fd < 0) return 20;
  struct Live {
    int32_t n;
    int id;
    int32_t group;
  };
  std::mt19937 random(7);
  std::vector<Live> live;
  for (int i = 1; i <= kInitial; ++i) {
    if (i % kMarkerStep != 0) live.push_back({i, i, i % 16});
  }
  int nextId = kInitial + 1;
  int32_t group = kFirstNewGroup;
  int32_t version = 0;
  int32_t sequence = 0;
  auto put = [&](int (*call)(int, char*), const Live& l) {
    auto r = makeRecord(l.id, l.group, ++version);
    return call(fd, reinterpret_cast<char*>(r.data())) == 0;
  };
  const auto end = std::chrono::steady_clock::now() + length;
  for (int op = 1; std::chrono::steady_clock::now() < end; ++op) {
    if (op % 16 == 0) {
      const int k = sequence % kMarkers;
      auto m = makeRecord((k + 1) * kMarkerStep, ++group, ++sequence);
      if (TW_ISAM_C(isrewrite)(fd, reinterpret_cast<char*>(m.data())) != 0) return 21;
      shared->committed[k].store(sequence);
      continue;
    }
    const std::size_t at = random() % live.size();
    Live& l = live[at];
    auto byNumber = [&] {
      auto r = makeRecord(l.id, l.group, ++version);
      return TW_ISAM_C(isrewrec)(fd, l.n, reinterpret_cast<char*>(r.data())) == 0;
    };
    switch (random() % 6) {
      case 0:  // a new group
      case 1:
        l.group = ++group;
        if (!byNumber()) return 22;
        break;
      case 2:  // a new unique key
        l.id = nextId++;
        if (!byNumber()) return 23;
        break;
      case 3:  // the filler only, found by its key
        if (!put(TW_ISAM_C(isrewrite), l)) return 24;
        break;
      case 4:
        if (live.size() < kInitial / 2) break;
        if (TW_ISAM_C(isdelrec)(fd, l.n) != 0) return 25;
        l = live.back();
        live.pop_back();
        break;
      default: {
        Live fresh{0, nextId++, ++group};
        if (!put(TW_ISAM_C(iswrite), fresh)) return 26;
        fresh.n = TW_ISAM_C(isrecnum);
        live.push_back(fresh);
        break;
      }
    }
  }
  shared->done.store(1);
  return TW_ISAM_C(isclose)(fd) == 0 ? 0 : 27;
}

// Point reads by the unique key: every marker record (never deleted) is
// found whole and no older than its last commit point published before the
// read; any other id, when found, is whole and has that id, and a GTEQ read
// returns a whole record at or after the id. 0, else what failed.
int pointReads(int fd, Shared* shared, std::mt19937& random) {
  keydesc kd = primaryKey();
  std::vector<uint8_t> r(kLength);
  if (TW_ISAM_C(isstart)(fd, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST) != 0) return 60;
  for (int i = 0; i < 48; ++i) {
    const int k = i % kMarkers;
    const int32_t committed = shared->committed[k].load();
    const bool marker = i < kMarkers;
    const int id = marker ? (k + 1) * kMarkerStep : 1 + static_cast<int>(random() % (4 * kInitial));
    char text[9];
    std::snprintf(text, sizeof text, "%08d", id);
    std::memcpy(r.data(), text, 8);
    const int mode = i % 3 == 2 ? ISR_GTEQ : ISR_EQUAL;
    if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), mode) != 0) {
      if (marker || (TW_ISAM_C(iserrno) != 111 && TW_ISAM_C(iserrno) != 110)) return 61;
      continue;
    }
    if (!whole(r.data())) return 62;
    const int got = std::stoi(std::string(reinterpret_cast<const char*>(r.data()), 8));
    if (mode == ISR_EQUAL ? got != id : got < id) return 63;
    if (got == id && marker && ld_long(r.data() + 12) < committed) return 64;
  }
  return 0;
}

// A reader: scans the unique key, the groups and record order in turn until
// the writer is done, with point reads between the scans. Each record is
// whole; the unique key rises strictly; groups never fall and no (group,
// record) entry comes twice; record numbers rise; a marker record is never older than the commit point published for
// it before the read began. Exit code 0, else what failed; scans counted in
// scans.
int reader(const std::string& base, Shared* shared, int* scans) {
  const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INPUT | ISM_MANULOCK);
  if (fd < 0) return 40;
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  for (int round = 0; shared->done.load() == 0 || round < 3; ++round) {
    if (const int failed = pointReads(fd, shared, random); failed != 0) return failed;
    const int order = round % 3;
    if (!startOrder(fd, order)) return 41;
    std::string lastId;
    int32_t lastGroup = -1;
    int32_t lastRecord = 0;
    std::set<std::pair<int32_t, int32_t>> entries;
    for (;;) {
      int32_t committed[kMarkers];
      for (int k = 0; k < kMarkers; ++k) committed[k] = shared->committed[k].load();
      std::vector<uint8_t> r(kLength);
      if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT) != 0) {
        if (TW_ISAM_C(iserrno) != 110) return 42;
        break;
      }
      if (!whole(r.data())) return 43;
      const std::string id(reinterpret_cast<const char*>(r.data()), 8);
      const int32_t group = ld_long(r.data() + 8);
      const int32_t n = TW_ISAM_C(isrecnum);
      if (order == 0 && id <= lastId) return 44;
      if (order == 1 && (group < lastGroup || !entries.emplace(group, n).second)) return 45;
      if (order == 2 && n <= lastRecord) return 46;
      const int number = std::stoi(id);
      if (number % kMarkerStep == 0 && number <= kInitial &&
          ld_long(r.data() + 12) < committed[number / kMarkerStep - 1]) {
        return 47;
      }
      lastId = id;
      lastGroup = group;
      lastRecord = n;
    }
    ++scans[order];
  }
  return TW_ISAM_C(isclose)(fd) == 0 ? 0 : 48;
}

// Two readers and a writer, each its own process; the writer reads either
// through the mapping or from the file (the plain read path), the readers
// through the mapping with read-ahead.
TYPED_TEST(ConcurrentReadTest, ScansStayWholeAndOrderedBesideAWriter) {
  for (bool plainWriter : {false, true}) {
    SCOPED_TRACE(plainWriter ? "writer reading the file" : "writer reading the mapping");
    this->name_ = plainWriter ? "plain" : "mapped";
    this->build(kInitial);
    void* memory = ::mmap(nullptr, sizeof(Shared) + 2 * 3 * sizeof(int), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared;
    int* scans = reinterpret_cast<int*>(static_cast<char*>(memory) + sizeof(Shared));
    std::fill(scans, scans + 6, 0);
    const std::string base = this->base();
    std::vector<pid_t> readers;
    for (int i = 0; i < 2; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        startChild();
        ::_exit(reader(base, shared, scans + 3 * i));
      }
      ASSERT_GT(pid, 0);
      readers.push_back(pid);
    }
    const int written = inChild([&] {
      isSetFastReads(!plainWriter);
      return writer(base, shared, std::chrono::milliseconds(600));
    });
    if (written != 0) shared->done.store(1);
    EXPECT_EQ(written, 0);
    for (pid_t pid : readers) EXPECT_EQ(waitChild(pid), 0);
    EXPECT_GT(shared->committed[kMarkers - 1].load(), 0);
    for (int i = 0; i < 6; ++i) EXPECT_GT(scans[i], 0) << i;
    shared->~Shared();
    ::munmap(memory, sizeof(Shared) + 2 * 3 * sizeof(int));
  }
}

// Beside a writer that rewrites records one call after another with no pause
// between them, point reads whose attempts without the lock lose still get
// through: the reader takes the lock in the moment between two of the
// writer's calls rather than wait behind them all. It makes its reads, and
// goes on reading until the writer has made a few rewrites meanwhile (a
// loaded machine may leave the writer unscheduled for all of the reads),
// while the writer is within a fixed number of rewrites, many times the
// reads; every read is whole and the record asked for.
struct Race {
  std::atomic<long> writes{0};
  std::atomic<long> readsFrom{-1};  // the writes made when the reads began
  std::atomic<long> readsTo{-1};    // and when they ended
  std::atomic<int> done{0};
  std::atomic<int> writerEnded{0};
};

TYPED_TEST(ConcurrentReadTest, PointReadsGetThroughBesideAWriterThatNeverPauses) {
  constexpr int kRecords = 2000;
  constexpr long kReads = 400;
  constexpr long kWriteBound = 25 * kReads;
  constexpr long kWritesBeside = 100;  // at least, made during the reads
  this->build(kRecords);
  void* memory = ::mmap(nullptr, sizeof(Race), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* race = new (memory) Race;
  const std::string base = this->base();
  const pid_t writer = ::fork();
  if (writer == 0) {
    startChild();
    const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    if (fd < 0) ::_exit(1);
    std::mt19937 random(11);
    for (int32_t version = 1; race->done.load() == 0; ++version) {
      const long from = race->readsFrom.load();
      if (from >= 0 && race->writes.load() - from >= kWriteBound) break;
      const int id = static_cast<int>(random() % kRecords) + 1;
      auto r = makeRecord(id, id % 16, version);
      if (TW_ISAM_C(isrewrite)(fd, reinterpret_cast<char*>(r.data())) != 0) ::_exit(2);
      race->writes.fetch_add(1);
    }
    race->writerEnded.store(1);
    ::_exit(TW_ISAM_C(isclose)(fd) == 0 ? 0 : 3);
  }
  ASSERT_GT(writer, 0);
  const int read = inChild([&] {
    const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    if (fd < 0) return 1;
    // The writer is at full speed before the first read.
    while (race->writes.load() < 1000) ::usleep(100);
    const long from = race->writes.load();
    race->readsFrom.store(from);
    std::mt19937 random(5);
    // A writer that ends early (at the bound, or failing) ends the reads.
    for (long i = 0; (i < kReads || race->writes.load() - from < kWritesBeside) &&
                     race->writerEnded.load() == 0;
         ++i) {
      const int id = static_cast<int>(random() % kRecords) + 1;
      const auto r = ConcurrentReadTest<TypeParam>::readById(fd, id, ISR_EQUAL);
      if (r.empty() || !whole(r.data()) || ConcurrentReadTest<TypeParam>::idOf(r) != id) return 2;
    }
    race->readsTo.store(race->writes.load());
    race->done.store(1);
    return TW_ISAM_C(isclose)(fd) == 0 ? 0 : 3;
  });
  race->done.store(1);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(waitChild(writer), 0);
  ASSERT_GE(race->readsFrom.load(), 0);
  const long writes = race->readsTo.load() - race->readsFrom.load();
  // The writer still at work when the reads ended, and had written meanwhile.
  EXPECT_GE(writes, kWritesBeside);
  EXPECT_LT(writes, kWriteBound) << kReads << " reads took " << (race->readsTo.load() < 0 ? -1 : writes)
                                 << " rewrites";
  race->~Race();
  ::munmap(memory, sizeof(Race));
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
