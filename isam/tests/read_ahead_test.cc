// Scans served by read-ahead against the plain read path, over indexes of
// every key shape the product's tables use (compressed keys with duplicates,
// leading and trailing compression, descending parts): every record exactly
// once and in key order, forwards, backwards, and with starts and reads of
// the current record between the reads, and starts on one group of equal
// keys after another as a join makes them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isam/codec.h"
#include "isam/file_map.h"
#include "isam/tests/build_test.h"
#include "isam/tests/process.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Record: category (4, blank-padded), day (4, big-endian), code (10, unique,
// "B" and the record's number), note (20, blank-padded).
constexpr int kCategory = 0;
constexpr int kDay = 4;
constexpr int kCode = 8;
constexpr int kNote = 18;
constexpr int kLength = 38;
constexpr int kDescending = 0x80;

const char* const kCategories[] = {"HW", "SW", "SVC", "PART", "TOOL", "MISC", "FOOD", "BOOK"};
const char* const kNotes[] = {"", "checked", "urgent", "back order", "returned",
                              "partial delivery", "paid", "on hold"};

struct Row {
  int id;
  std::string category;
  int32_t day;
  std::string note;
};

std::vector<uint8_t> makeRecord(const Row& r) {
  std::vector<uint8_t> b(kLength, ' ');
  std::memcpy(b.data() + kCategory, r.category.data(), r.category.size());
  st_long(r.day, b.data() + kDay);
  char code[12];
  std::snprintf(code, sizeof code, "B%07d", r.id);
  std::memcpy(b.data() + kCode, code, 8);
  std::memcpy(b.data() + kNote, r.note.data(), r.note.size());
  return b;
}

int idOf(const std::vector<uint8_t>& b) {
  return std::stoi(std::string(reinterpret_cast<const char*>(b.data()) + kCode + 1, 7));
}

// Rows 1..count with days drawn from `days` values, in a shuffled order of
// writing (so that nodes split in their middle as well as at their end).
std::vector<Row> makeRows(int count, int days, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) {
    rows.push_back({i, kCategories[random() % 8], 20000 + static_cast<int32_t>(random() % days),
                    kNotes[random() % 8]});
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

// Key shapes: which fields, ascending or descending, and the flags.
enum class Shape { categoryDay, note, codeDescending, dayDescending, categoryDayCode };

keydesc keyFor(Shape s, int flags) {
  switch (s) {
    case Shape::categoryDay:
      return makeKey({part(kCategory, 4, CHARTYPE), part(kDay, 4, LONGTYPE)}, flags);
    case Shape::note: return makeKey({part(kNote, 20, CHARTYPE)}, flags);
    case Shape::codeDescending: return makeKey({part(kCode, 10, CHARTYPE | kDescending)}, flags);
    case Shape::dayDescending: return makeKey({part(kDay, 4, LONGTYPE | kDescending)}, flags);
    case Shape::categoryDayCode:
      return makeKey({part(kCategory, 4, CHARTYPE), part(kDay, 4, LONGTYPE | kDescending),
                      part(kCode, 10, CHARTYPE)},
                     flags);
  }
  return {};
}

// The order of the key, computed from the rows: equal keys keep the order
// they were written in.
std::vector<int> expectedOrder(Shape s, const std::vector<Row>& written) {
  std::vector<Row> rows = written;
  auto less = [s](const Row& a, const Row& b) {
    switch (s) {
      case Shape::categoryDay:
        return a.category != b.category ? a.category < b.category : a.day < b.day;
      case Shape::note: return a.note < b.note;
      case Shape::codeDescending: return a.id > b.id;
      case Shape::dayDescending: return a.day > b.day;
      case Shape::categoryDayCode:
        if (a.category != b.category) return a.category < b.category;
        return a.day != b.day ? a.day > b.day : a.id < b.id;
    }
    return false;
  };
  std::stable_sort(rows.begin(), rows.end(), less);
  std::vector<int> ids;
  for (const Row& r : rows) ids.push_back(r.id);
  return ids;
}

struct Case {
  const char* name;
  Shape shape;
  int flags;
  int days;    // distinct days: few give many equal keys
  bool added;  // the index filled by isaddindex after the records, else kept by each write
  int startLength = 0;  // key bytes the starts give (0: the whole key)
};

constexpr int kAll = ISK_DCOMPRESS | ISK_LCOMPRESS | ISK_TCOMPRESS;

const Case kCases[] = {
    {"category and day, all compression, few equal keys", Shape::categoryDay, ISK_DUPS | kAll,
     3650, false},
    {"category and day, all compression, many equal keys", Shape::categoryDay, ISK_DUPS | kAll, 20,
     false},
    {"category and day, all compression, added after", Shape::categoryDay, ISK_DUPS | kAll, 3650,
     true},
    {"category and day, all compression, started on the category", Shape::categoryDay,
     ISK_DUPS | kAll, 3650, false, 4},
    {"category and day, duplicates, started on the category", Shape::categoryDay, ISK_DUPS, 20,
     false, 4},
    {"note, all compression", Shape::note, ISK_DUPS | kAll, 1, false},
    {"note, all compression, added after", Shape::note, ISK_DUPS | kAll, 1, true},
    {"note, leading compression", Shape::note, ISK_DUPS | ISK_LCOMPRESS, 1, false},
    {"note, trailing compression", Shape::note, ISK_DUPS | ISK_TCOMPRESS, 1, false},
    {"note, repeat compression", Shape::note, ISK_DUPS | ISK_DCOMPRESS, 1, false},
    {"note, duplicates without compression", Shape::note, ISK_DUPS, 1, false},
    {"descending unique code", Shape::codeDescending, 0, 1, false},
    {"descending unique code, started on its first digits", Shape::codeDescending, 0, 1, false,
     5},
    {"descending unique code, leading compression", Shape::codeDescending, ISK_LCOMPRESS, 1,
     false},
    {"descending day with duplicates", Shape::dayDescending, ISK_DUPS, 40, false},
    {"descending day, all compression", Shape::dayDescending, ISK_DUPS | kAll, 40, false},
    {"unique category, descending day and code, compressed", Shape::categoryDayCode,
     ISK_LCOMPRESS | ISK_TCOMPRESS, 40, false},
};

constexpr int kRows = 700;

// The bytes of a record's key that a start with the case's length compares.
std::vector<uint8_t> keyBytes(const Case& c, const std::vector<uint8_t>& record) {
  const keydesc kd = keyFor(c.shape, c.flags);
  std::vector<uint8_t> key;
  for (int k = 0; k < kd.k_nparts; ++k) {
    const keypart& p = kd.k_part[k];
    key.insert(key.end(), record.begin() + p.kp_start, record.begin() + p.kp_start + p.kp_leng);
  }
  if (c.startLength != 0) key.resize(static_cast<std::size_t>(c.startLength));
  return key;
}

// A case's rows, their ids in the key's order and each one's record.
struct Ordered {
  Ordered(const Case& c, unsigned seed)
      : rows(makeRows(kRows, c.days, seed)), want(expectedOrder(c.shape, rows)) {
    for (const Row& r : rows) byId[r.id] = &r;
  }
  Ordered(const Ordered&) = delete;
  Ordered& operator=(const Ordered&) = delete;

  // The record at place i of the key's order.
  std::vector<uint8_t> recordAt(std::size_t i) const { return makeRecord(*byId.at(want[i])); }

  const std::vector<Row> rows;
  const std::vector<int> want;
  std::map<int, const Row*> byId;
};

template <class B>
class ReadAheadTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override {
    isSetFastReads(true);
    TW_ISAM_C(iscleanup)();
  }

  // The file of the rows with the unique key on code first and the case's
  // index second; left open, the case's index current.
  int build(const Case& c, const std::vector<Row>& rows) {
    keydesc primary = makeKey({part(kCode, 10, CHARTYPE)});
    keydesc kd = keyFor(c.shape, c.flags);
    const std::string base = dir_.file(std::string("f") + std::to_string(built_++));
    const int fd = TW_ISAM_C(isbuild)(base.c_str(), kLength, &primary, ISM_INOUT | ISM_MANULOCK);
    EXPECT_GE(fd, 0);
    if (!c.added) {
      EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &kd), 0);
    }
    for (const Row& r : rows) {
      auto b = makeRecord(r);
      EXPECT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(b.data())), 0) << r.id;
    }
    if (c.added) {
      EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &kd), 0);
    }
    EXPECT_EQ(start(fd, c, ISR_FIRST), 0);
    return fd;
  }

  static int start(int fd, const Case& c, int mode, const std::vector<uint8_t>* key = nullptr) {
    keydesc kd = keyFor(c.shape, c.flags);
    std::vector<uint8_t> r = key != nullptr ? *key : std::vector<uint8_t>(kLength, ' ');
    return TW_ISAM_C(isstart)(fd, &kd, c.startLength, reinterpret_cast<char*>(r.data()), mode);
  }

  // The record read with the mode, or an empty vector when the read failed
  // (iserrno then says why).
  static std::vector<uint8_t> read(int fd, int mode) {
    std::vector<uint8_t> r(kLength);
    if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), mode) != 0) r.clear();
    return r;
  }

  // The ids of a scan in the mode to the end, checking that the end is what
  // stopped it; a scan that reads more records than the file holds goes
  // round in a circle and is stopped.
  static std::vector<int> scan(int fd, int mode) {
    std::vector<int> ids;
    for (auto r = read(fd, mode); !r.empty(); r = read(fd, mode)) {
      ids.push_back(idOf(r));
      if (ids.size() > kRows) {
        ADD_FAILURE() << "the scan does not end";
        return ids;
      }
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    return ids;
  }

  // A forward scan, a backward scan, and a scan that turns back after
  // several read-ahead refills, with the fast reads on or off.
  void checkScans(const Case& c, bool fast) {
    const std::vector<Row> rows = makeRows(kRows, c.days, 11);
    const std::vector<int> want = expectedOrder(c.shape, rows);
    const int fd = build(c, rows);
    ASSERT_GE(fd, 0);
    isSetFastReads(fast);
    EXPECT_EQ(scan(fd, ISR_NEXT), want);
    ASSERT_EQ(start(fd, c, ISR_LAST), 0);
    std::vector<int> back = scan(fd, ISR_PREV);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    ASSERT_EQ(start(fd, c, ISR_FIRST), 0);
    constexpr std::size_t kForward = 300;
    for (std::size_t i = 0; i < kForward; ++i) {
      auto r = read(fd, ISR_NEXT);
      ASSERT_FALSE(r.empty()) << i;
      ASSERT_EQ(idOf(r), want[i]) << i;
    }
    back = scan(fd, ISR_PREV);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, std::vector<int>(want.begin(), want.begin() + kForward - 1));
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // A forward scan with, now and then, a read of the current record, a
  // record written and deleted again, the current record deleted, or a
  // start by the key of a record further on.
  void checkStarts(const Case& c, bool fast) {
    const Ordered m(c, 23);
    const std::vector<int>& want = m.want;
    auto recordAt = [&](std::size_t i) { return m.recordAt(i); };
    const int fd = build(c, m.rows);
    ASSERT_GE(fd, 0);
    isSetFastReads(fast);
    std::size_t at = 0;  // where in want the next read is
    std::set<int> deleted;
    for (int step = 0; at < want.size(); ++step) {
      auto r = read(fd, ISR_NEXT);
      ASSERT_FALSE(r.empty()) << step;
      ASSERT_EQ(idOf(r), want[at]) << step;
      ++at;
      if (step % 97 == 96) {
        auto again = read(fd, ISR_CURR);
        ASSERT_FALSE(again.empty()) << step;
        EXPECT_EQ(idOf(again), want[at - 1]) << step;
      }
      if (step % 89 == 88) {
        // A record with the key of the one just read written and deleted
        // again: the index ends as it was, its nodes perhaps not.
        Row extra = *m.byId.at(want[at - 1]);
        extra.id = kRows + 1 + step;
        auto b = makeRecord(extra);
        ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(b.data())), 0) << step;
        ASSERT_EQ(TW_ISAM_C(isdelete)(fd, reinterpret_cast<char*>(b.data())), 0) << step;
      }
      if (step % 127 == 126) {
        // The record just read deleted: the scan goes on after its place.
        ASSERT_EQ(TW_ISAM_C(isdelcurr)(fd), 0) << step;
        deleted.insert(want[at - 1]);
      }
      if (step % 151 == 150 && at + 90 < want.size()) {
        // The next read gives the first record whose key agrees with the
        // one given over the start's length; the scan goes on from there
        // when that lies ahead.
        const std::size_t target = at + 90;
        const std::vector<uint8_t> key = keyBytes(c, recordAt(target));
        std::size_t first = target;
        while (first > 0 && keyBytes(c, recordAt(first - 1)) == key) --first;
        while (deleted.count(want[first]) != 0) ++first;
        if (first >= at) {
          auto record = recordAt(target);
          ASSERT_EQ(start(fd, c, ISR_GTEQ, &record), 0) << step;
          at = first;
        }
      }
    }
    EXPECT_TRUE(read(fd, ISR_NEXT).empty());
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // A join's inner table: a start on each group of equal keys in turn
  // (EQUAL or GTEQ on its key, GREAT on the key of the group before), now
  // and then jumping ahead or back, each followed by ISR_NEXT reads up to
  // the first record after the group, or the end.
  void checkGroupStarts(const Case& c, bool fast) {
    const Ordered m(c, 31);
    const std::vector<int>& want = m.want;
    auto recordAt = [&](std::size_t i) { return m.recordAt(i); };
    std::vector<std::size_t> firsts;  // where each group begins in want
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (i == 0 || keyBytes(c, recordAt(i)) != keyBytes(c, recordAt(i - 1))) firsts.push_back(i);
    }
    const int fd = build(c, m.rows);
    ASSERT_GE(fd, 0);
    isSetFastReads(fast);
    constexpr int kModes[] = {ISR_EQUAL, ISR_GTEQ, ISR_GREAT};
    std::size_t g = 0;
    for (int step = 0; g < firsts.size(); ++step) {
      const int mode = g == 0 ? ISR_EQUAL : kModes[step % 3];
      auto key = recordAt(firsts[mode == ISR_GREAT ? g - 1 : g]);
      ASSERT_EQ(start(fd, c, mode, &key), 0) << step;
      const std::size_t end = g + 1 < firsts.size() ? firsts[g + 1] : want.size();
      for (std::size_t i = firsts[g]; i <= end; ++i) {
        auto r = read(fd, ISR_NEXT);
        if (i == want.size()) {
          EXPECT_TRUE(r.empty()) << step;
          EXPECT_EQ(TW_ISAM_C(iserrno), 110) << step;
          break;
        }
        ASSERT_FALSE(r.empty()) << step << " at " << i;
        ASSERT_EQ(idOf(r), want[i]) << step << " at " << i;
      }
      g = step % 7 == 6 ? g + 5 : step % 11 == 10 && g >= 3 ? g - 3 : g + 1;
    }
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // Keyed reads as a join and as random lookups make them: rising keys one
  // after the other, rising with gaps that pass from leaf to leaf, and keys
  // in no order (some of them missing, some reads followed by ISR_NEXT or
  // ISR_PREV), in every keyed mode. What each call answers: its result or
  // error, the record, isrecnum and the status.
  std::vector<std::string> keyedReads(const Case& c, bool fast) {
    const Ordered m(c, 41);
    const int fd = build(c, m.rows);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    isSetFastReads(fast);
    std::vector<std::string> log;
    auto note = [&](const char* what, std::size_t place, int rc, const std::vector<uint8_t>& r) {
      // Status "0202" (equal keys after the record) never comes from a
      // unique index.
      if (rc == 0 && (c.flags & ISK_DUPS) == 0) {
        EXPECT_NE(TW_ISAM_C(isstat2), '2') << what << " " << place;
      }
      std::string line = std::string(what) + " " + std::to_string(place) + ": ";
      line += rc == 0 ? "record " + std::to_string(idOf(r)) : "error " + std::to_string(TW_ISAM_C(iserrno));
      line += " recnum " + std::to_string(TW_ISAM_C(isrecnum)) + " status ";
      line += {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
      log.push_back(line);
    };
    auto keyed = [&](std::size_t place, int mode, bool missing = false) {
      Row row = *m.byId.at(m.want[place]);
      // A key that no record holds lies among the others when a later part
      // differs: another day (or note) with the same leading bytes.
      if (missing) {
        row.day = -1;
        row.note = "~";
        row.id = kRows + 1;
      }
      std::vector<uint8_t> r = makeRecord(row);
      const int rc = TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), mode);
      note(mode == ISR_EQUAL ? "equal" : mode == ISR_GTEQ ? "gteq" : "great", place, rc, r);
    };
    auto step = [&](int mode) {
      std::vector<uint8_t> r(kLength);
      const int rc = TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), mode);
      note(mode == ISR_NEXT ? "next" : "prev", 0, rc, r);
    };
    const std::size_t n = m.want.size();
    for (std::size_t i = 0; i < 120; ++i) keyed(i, ISR_EQUAL);
    for (std::size_t i = 150; i < n; i += 3) keyed(i, ISR_GTEQ);
    for (std::size_t i = 1; i < n; i += 37) keyed(i, ISR_EQUAL);
    for (std::size_t i = 0; i < n; i += 61) keyed(i, ISR_GREAT);
    std::mt19937 random(5);
    constexpr int kModes[] = {ISR_EQUAL, ISR_GTEQ, ISR_GREAT};
    for (int k = 0; k < 300; ++k) {
      const std::size_t place = random() % n;
      keyed(place, kModes[k % 3], k % 11 == 10);
      if (k % 5 == 4) step(ISR_NEXT);
      if (k % 7 == 6) step(ISR_PREV);
    }
    // The ends of the index: the last entry has no entry after it.
    keyed(n - 1, ISR_EQUAL);
    step(ISR_NEXT);
    keyed(n - 1, ISR_GREAT);
    keyed(0, ISR_EQUAL);
    step(ISR_PREV);
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    return log;
  }

  // Keyed reads each followed by a change through the path they left: the
  // record read rewritten with another key, deleted, or a record with a key
  // next to it written (which splits its leaf now and then). What the reads
  // answer, then the whole index read in order and both indexes checked.
  std::vector<std::string> changesAfterKeyedReads(const Case& c, bool fast) {
    const Ordered m(c, 53);
    const int fd = build(c, m.rows);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    isSetFastReads(fast);
    std::vector<std::string> log;
    std::map<int, Row> now;
    for (const Row& row : m.rows) now[row.id] = row;
    std::mt19937 random(9);
    int written = kRows;
    for (int k = 0; k < 400; ++k) {
      Row row = *m.byId.at(m.want[random() % m.want.size()]);
      std::vector<uint8_t> r = makeRecord(row);
      const int rc = TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_GTEQ);
      log.push_back(std::to_string(k) + ": " +
                    (rc == 0 ? "record " + std::to_string(idOf(r))
                             : "error " + std::to_string(TW_ISAM_C(iserrno))));
      if (rc != 0) continue;
      Row found = now.at(idOf(r));
      if (k % 3 == 0) {
        found.day += 1;
        found.note = kNotes[k % 8];
        auto b = makeRecord(found);
        const int done = TW_ISAM_C(isrewcurr)(fd, reinterpret_cast<char*>(b.data()));
        if (done == 0) now[found.id] = found;
        log.back() += " rewritten " + std::to_string(done);
      } else if (k % 3 == 1) {
        const int done = TW_ISAM_C(isdelcurr)(fd);
        if (done == 0) now.erase(found.id);
        log.back() += " deleted " + std::to_string(done);
      } else {
        found.id = ++written;
        auto b = makeRecord(found);
        const int done = TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(b.data()));
        if (done == 0) now[found.id] = found;
        log.back() += " written " + std::to_string(done);
      }
    }
    EXPECT_EQ(start(fd, c, ISR_FIRST), 0);
    std::string order;
    for (auto r = read(fd, ISR_NEXT); !r.empty(); r = read(fd, ISR_NEXT)) {
      order += std::to_string(idOf(r)) + " ";
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    log.push_back(order);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    for (int index : {1, 2}) EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, index), 0) << index;
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    return log;
  }

  int built_ = 0;
};
TYPED_TEST_SUITE(ReadAheadTest, Builds, BuildName);

// Scans read every record once, in the key's order, with or without
// read-ahead, forwards, backwards, and turning back in the middle of what
// was read ahead.
TYPED_TEST(ReadAheadTest, ScansReadEveryRecordOnceInKeyOrder) {
  for (const Case& c : kCases) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? ", read-ahead" : ", plain reads"));
      this->checkScans(c, fast);
    }
  }
}

// Starts, reads of the current record and changes between the reads of a
// scan: the current record is the one just read, the scan goes on after it,
// and a start by key places the next read on the key's first record.
TYPED_TEST(ReadAheadTest, StartsAndCurrentReadsBetweenTheReads) {
  for (const Case& c : kCases) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? ", read-ahead" : ", plain reads"));
      this->checkStarts(c, fast);
    }
  }
}

// Keyed reads by rising keys (which copy the entries after them ahead and
// serve the next keys from there), by rising keys with gaps, and by keys in
// no order answer exactly as plain reads do, the status of equal keys after
// the record included, at the ends of the index too.
TYPED_TEST(ReadAheadTest, KeyedReadsAnswerAsPlainReads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> plain = this->keyedReads(c, false);
    const std::vector<std::string> fast = this->keyedReads(c, true);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(fast[i], plain[i]) << i;
  }
}

// A change right after a keyed read works from the path the read left (its
// leaf searched where the file's mapping holds it, without the lock): the
// reads, the changes and the index they leave are those of plain reads.
TYPED_TEST(ReadAheadTest, ChangesAfterKeyedReadsLeaveWhatPlainReadsLeave) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> plain = this->changesAfterKeyedReads(c, false);
    const std::vector<std::string> fast = this->changesAfterKeyedReads(c, true);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(fast[i], plain[i]) << i;
  }
}

// Starts on one group of equal keys after another, as a join's inner table
// makes them, land on the group's first record whether the place lies among
// the entries read ahead, after them or before them.
TYPED_TEST(ReadAheadTest, StartsOnEachGroupInTurnReadTheGroupWhole) {
  for (const Case& c : kCases) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? ", read-ahead" : ", plain reads"));
      this->checkGroupStarts(c, fast);
    }
  }
}

// Variable-length files whose records have no variable part, or only some
// of them: scans in key and in record order read ahead every record whole,
// at its own length, with an empty store of variable parts or one that
// holds a few.
TYPED_TEST(ReadAheadTest, VariableLengthRecordsWithoutVariablePartsReadAhead) {
  constexpr int kMax = 200;
  constexpr int kCount = 150;
  struct Scan {
    const char* what;
    int everyNth;  // every n-th record has a variable part, 0: none has
    bool keyOrder;
  };
  for (const Scan& c : {Scan{"no variable parts, key order", 0, true},
                        Scan{"no variable parts, record order", 0, false},
                        Scan{"a few variable parts, key order", 7, true},
                        Scan{"a few variable parts, record order", 7, false}}) {
    SCOPED_TRACE(c.what);
    auto recordOf = [&](int id) {
      std::vector<uint8_t> r = makeRecord({id, "HW", 20000 + id % 5, "varlen"});
      if (c.everyNth != 0 && id % c.everyNth == 0) {
        for (int i = 0; i < 1 + id % 50; ++i) r.push_back(static_cast<uint8_t>('a' + (id + i) % 26));
      }
      return r;
    };
    keydesc primary = makeKey({part(kCode, 10, CHARTYPE)});
    const std::string base = this->dir_.file(std::string("v") + std::to_string(this->built_++));
    const int fd = TW_ISAM_C(isvbuild)(base.c_str(), kLength, kMax, &primary,
                                      ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
    ASSERT_GE(fd, 0);
    for (int id = 1; id <= kCount; ++id) {
      auto r = recordOf(id);
      TW_ISAM_C(isreclen) = static_cast<int>(r.size());
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
    }
    keydesc order = c.keyOrder ? primary : keydesc{};
    std::vector<uint8_t> got(kMax, ' ');
    ASSERT_EQ(TW_ISAM_C(isstart)(fd, &order, 0, reinterpret_cast<char*>(got.data()), ISR_FIRST),
              0);
    for (int id = 1; id <= kCount; ++id) {
      ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0) << id;
      const auto want = recordOf(id);
      ASSERT_EQ(TW_ISAM_C(isreclen), static_cast<int>(want.size())) << id;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << id;
      EXPECT_EQ(TW_ISAM_C(isrecnum), id);
    }
    EXPECT_NE(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0);
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Record-order scans over deleted slots in every place a read-ahead block
// can meet them (single ones, a run longer than a block, at a block's start
// and at the file's end) and over numbers given out without a slot: every
// live record once, in number order, with its number, read ahead or not.
// The long file lets a scan's blocks grow to their largest, its runs of
// deleted slots longer than such a block; in the third, live slots follow
// one another further than one copy into the store takes them, with deleted
// ones just after such a copy. An exclusive open copies every block under
// the lock.
TYPED_TEST(ReadAheadTest, RecordOrderScansPassDeletedSlotsAndNumbersWithoutSlots) {
  struct Layout {
    int count;
    bool (*deleted)(int n, int count);
  };
  const Layout layouts[] = {
      {400,
       [](int n, int count) {
         return n % 3 == 0 || (n >= 100 && n < 230) || n == 1 || n == 66 || n > count - 5;
       }},
      {6000, [](int n, int count) {
         return n % 3 == 0 || n % 127 == 0 || (n >= 2600 && n < 4000) || n > count - 700;
       }},
      {3000, [](int n, int count) {
         return n == 54 || n == 55 || n % 467 == 0 || (n >= 1000 && n < 1003) || n > count - 2;
       }}};
  struct Reads {
    const char* what;
    bool fast;
    int mode;
  };
  const Reads reads[] = {{"read-ahead", true, ISM_INOUT | ISM_MANULOCK},
                         {"read-ahead under the lock", true, ISM_INOUT | ISM_EXCLLOCK},
                         {"plain reads", false, ISM_INOUT | ISM_MANULOCK}};
  for (const Layout& layout : layouts) {
    for (const Reads& way : reads) {
      const bool fast = way.fast;
      SCOPED_TRACE(std::string(way.what) + ", " + std::to_string(layout.count) + " records");
      const int kCount = layout.count;
      auto deleted = [&](int n) { return layout.deleted(n, kCount); };
      keydesc none{};
      const std::string base = this->dir_.file(std::string("r") + std::to_string(this->built_++));
      const int fd = TW_ISAM_C(isbuild)(base.c_str(), kLength, &none, way.mode);
      ASSERT_GE(fd, 0);
      for (int n = 1; n <= kCount; ++n) {
        auto b = makeRecord({n, "HW", 20000, "record order"});
        ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(b.data())), 0) << n;
      }
      for (int n = 1; n <= kCount; ++n) {
        if (deleted(n)) {
          ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, n), 0) << n;
        }
      }
      int reserved = 0;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(TW_ISAM_C(islastrec)(fd, &reserved), 0);
      isSetFastReads(fast);
      std::vector<int> want;
      for (int n = 1; n <= kCount; ++n) {
        if (!deleted(n)) want.push_back(n);
      }
      std::vector<uint8_t> r(kLength);
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &none, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
      std::vector<int> got;
      while (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT) == 0) {
        got.push_back(idOf(r));
        EXPECT_EQ(TW_ISAM_C(isrecnum), got.back());
        if (got.size() > want.size()) break;
      }
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
      EXPECT_EQ(got, want);
      isSetFastReads(true);
      EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    }
  }
}

// Records handed out from what a scan held ahead carry their own mask, and
// isrewcurr and isdelcurr of such a record, in a masked file and in a
// variable-length one, in key and in record order, move its own entries and
// variable part only: the checks pass, and every order reads back what was
// written, each masked record left out of the index its mask names.
TYPED_TEST(ReadAheadTest, ChangesOfCurrentRecordsServedAheadMoveTheirOwnEntries) {
  constexpr int kCount = 300;
  constexpr int kMax = kLength + 150;
  struct Kind {
    const char* what;
    int mode;
    bool keyOrder;
  };
  const Kind kinds[] = {{"masked, key order", ISM_MASKED, true},
                        {"masked, record order", ISM_MASKED, false},
                        {"variable length, key order", ISM_VARLEN, true},
                        {"variable length, record order", ISM_VARLEN, false}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const bool varlen = (k.mode & ISM_VARLEN) != 0;
    // Record id at version v: its category and variable part follow both.
    auto recordOf = [&](int id, int v) {
      std::vector<uint8_t> r = makeRecord({id, kCategories[(id + v) % 8], 20000 + id, "current"});
      for (int i = 0; varlen && i < (id * 7 + v * 31) % 150; ++i) {
        r.push_back(static_cast<uint8_t>('a' + (id + v + i) % 26));
      }
      return r;
    };
    // Every third record of the masked file stays out of the category index.
    auto maskOf = [&](int id) { return (k.mode & ISM_MASKED) != 0 && id % 3 == 0 ? 0x2 : 0; };
    keydesc primary = makeKey({part(kCode, 10, CHARTYPE)});
    keydesc byCategory = makeKey({part(kCategory, 4, CHARTYPE)}, ISK_DUPS);
    const std::string base = this->dir_.file(std::string("c") + std::to_string(this->built_++));
    const int mode = ISM_INOUT | ISM_MANULOCK | k.mode;
    const int fd = varlen ? TW_ISAM_C(isvbuild)(base.c_str(), kLength, kMax, &primary, mode)
                          : TW_ISAM_C(isbuild)(base.c_str(), kLength, &primary, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &byCategory), 0);
    std::map<int, std::vector<uint8_t>> model;
    for (int id = 1; id <= kCount; ++id) {
      model[id] = recordOf(id, 0);
      TW_ISAM_C(isreclen) = static_cast<int>(model[id].size());
      ASSERT_EQ(TW_ISAM_C(issetmask)(fd, maskOf(id)), 0);
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(model[id].data())), 0) << id;
    }
    // The scan: every eleventh record read, served from the entries held
    // ahead, is rewritten into another category (the even ones, with another
    // variable part) or deleted.
    const IsamFile& h = *adminfo[fd].handle;
    keydesc order = k.keyOrder ? primary : keydesc{};
    std::vector<uint8_t> r(kMax);
    ASSERT_EQ(TW_ISAM_C(isstart)(fd, &order, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
    int changed = 0;
    for (int read = 1; TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT) == 0;
         ++read) {
      const int id = idOf(r);
      ASSERT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + TW_ISAM_C(isreclen)), model.at(id));
      EXPECT_EQ(h.mask, maskOf(id)) << id;
      if (read % 11 != 5) continue;
      ASSERT_GE(h.ahead.order, 0) << id;
      ASSERT_EQ(h.ahead.entries.at(h.ahead.next - 1).recnum, TW_ISAM_C(isrecnum)) << id;
      if (id % 2 == 0) {
        model[id] = recordOf(id, 1);
        TW_ISAM_C(isreclen) = static_cast<int>(model[id].size());
        ASSERT_EQ(TW_ISAM_C(isrewcurr)(fd, reinterpret_cast<char*>(model[id].data())), 0) << id;
      } else {
        model.erase(id);
        ASSERT_EQ(TW_ISAM_C(isdelcurr)(fd), 0) << id;
      }
      ++changed;
      if (read > kCount) break;
    }
    EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    EXPECT_GT(changed, 20);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    for (int index : {1, 2}) EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, index), 0) << index;
    if (varlen) {
      EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd, nullptr), 0);
    }
    // Each order again, read under the lock: record order holds the model,
    // the category index the records their masks leave in it.
    isSetFastReads(false);
    std::map<int, std::vector<uint8_t>> stored;
    std::set<int> inCategories;
    std::set<int> want;
    for (const auto& [id, record] : model) {
      if (maskOf(id) == 0) want.insert(id);
    }
    for (keydesc o : {keydesc{}, byCategory}) {
      const bool categories = o.k_nparts != 0;
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &o, 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
      std::string last;
      while (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()), ISR_NEXT) == 0) {
        const std::vector<uint8_t> got(r.begin(), r.begin() + TW_ISAM_C(isreclen));
        if (!categories) {
          EXPECT_TRUE(stored.emplace(idOf(got), got).second) << idOf(got);
          continue;
        }
        const std::string category(got.begin() + kCategory, got.begin() + kCategory + 4);
        EXPECT_GE(category, last) << idOf(got);
        last = category;
        EXPECT_TRUE(inCategories.insert(idOf(got)).second) << idOf(got);
        EXPECT_EQ(got, model[idOf(got)]) << idOf(got);
        if (inCategories.size() > model.size()) break;
      }
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    }
    EXPECT_EQ(stored, model);
    EXPECT_EQ(inCategories, want);
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Compressed variable parts, short and spanning several nodes, read ahead
// in key and in record order: each record whole at its own length, as the
// plain reads give it.
TYPED_TEST(ReadAheadTest, CompressedVariablePartsReadAheadWhole) {
  constexpr int kMax = 5000;
  constexpr int kCount = 120;
  auto recordOf = [](int id) {
    std::vector<uint8_t> r = makeRecord({id, "SW", 20000 + id % 5, "compressed"});
    const int extra = (id * 733) % (kMax - kLength);
    for (int i = 0; i < extra; ++i) {
      // Runs of spaces and zeros (which compress) between literal bytes.
      const int k = (i / 37 + id) % 4;
      r.push_back(k == 0 ? ' ' : k == 1 ? '0' : static_cast<uint8_t>('a' + (id + i) % 26));
    }
    return r;
  };
  keydesc primary = makeKey({part(kCode, 10, CHARTYPE)});
  const std::string base = this->dir_.file("compressed");
  constexpr int kMode = ISM_INOUT | ISM_MANULOCK | ISM_VARLEN | ISM_COMPRESS;
  const int fd = TW_ISAM_C(isvbuild)(base.c_str(), kLength, kMax, &primary, kMode);
  ASSERT_GE(fd, 0);
  for (int id = 1; id <= kCount; ++id) {
    auto r = recordOf(id);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
  }
  for (bool fast : {true, false}) {
    for (bool keyOrder : {true, false}) {
      SCOPED_TRACE(std::string(fast ? "read-ahead" : "plain reads") +
                   (keyOrder ? ", key order" : ", record order"));
      isSetFastReads(fast);
      keydesc order = keyOrder ? primary : keydesc{};
      std::vector<uint8_t> got(kMax, 'x');
      ASSERT_EQ(
          TW_ISAM_C(isstart)(fd, &order, 0, reinterpret_cast<char*>(got.data()), ISR_FIRST), 0);
      for (int id = 1; id <= kCount; ++id) {
        ASSERT_EQ(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0) << id;
        const auto want = recordOf(id);
        ASSERT_EQ(TW_ISAM_C(isreclen), static_cast<int>(want.size())) << id;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << id;
      }
      EXPECT_NE(TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_NEXT), 0);
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    }
  }
  isSetFastReads(true);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// A start copies ahead as many entries as the reads after the start before
// it used while they stopped inside that copy (a join's row and the one that
// ends its key): after starts on one-record groups it holds the group's
// record and the next; a start on a larger group still reads it whole, the
// reads going on past the copy, and the start after that copies the usual
// few again.
TYPED_TEST(ReadAheadTest, StartsCopyAsManyEntriesAsTheReadsBeforeUsed) {
  const Case c{"day with duplicates", Shape::dayDescending, ISK_DUPS, 1, false};
  // Days 1..40 hold one record each but day 20, which holds ten.
  std::vector<Row> rows;
  for (int i = 1; i <= 49; ++i) rows.push_back({i, "HW", i <= 40 ? i : 20, "group"});
  const int fd = this->build(c, rows);
  ASSERT_GE(fd, 0);
  const ReadAhead& a = adminfo[fd].handle->ahead;
  // The ids of one day, started on by EQUAL and read up to the next day.
  auto readDay = [&](int32_t day) {
    auto key = makeRecord({0, "HW", day, ""});
    EXPECT_EQ(this->start(fd, c, ISR_EQUAL, &key), 0) << day;
    std::vector<int> ids;
    for (auto r = this->read(fd, ISR_NEXT); !r.empty(); r = this->read(fd, ISR_NEXT)) {
      if (ld_long(r.data() + kDay) != day) break;
      ids.push_back(idOf(r));
    }
    return ids;
  };
  // Descending days: the day after 39 in the index is 38. Days far apart,
  // so that no start lands among the entries held.
  for (int32_t day : {39, 31, 25, 14, 8}) {
    EXPECT_EQ(readDay(day), std::vector<int>{day}) << day;
  }
  EXPECT_EQ(a.entries.size(), 2u);
  std::vector<int> twenty = {20};
  for (int i = 41; i <= 49; ++i) twenty.push_back(i);
  EXPECT_EQ(readDay(20), twenty);
  EXPECT_EQ(readDay(10), std::vector<int>{10});
  EXPECT_EQ(a.entries.size(), 5u);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}


// A skip scan over (category, day), as a search by the day alone makes it:
// per category a start to the day (GTEQ) and reads while they hold it, then
// a start past every day of the category (GREAT) and one read, which brings
// the next category. Each kind of start sizes its copy by what the reads
// after its own kind used: a start past a category holds just the entry it
// found, a start to the day the entries of the day and the one after them.
// The rows are the plain reads' rows, also across a change of the file
// between two categories, a category without the day and the last
// category's start past the end.
TYPED_TEST(ReadAheadTest, SkipScanStartsOfTwoKindsAnswerAsPlainStarts) {
  const Case c{"category and day, all compression", Shape::categoryDay, ISK_DUPS | kAll, 20, false};
  constexpr int32_t kDayWanted = 20007;
  // Four records of each category and day, but none of FOOD on the day.
  std::vector<Row> rows;
  for (int i = 1; i <= 640; ++i) {
    const std::string category = kCategories[i % 8];
    const int32_t day = 20000 + (i / 8) % 20;
    if (category == "FOOD" && day == kDayWanted) continue;
    rows.push_back({i, category, day, "x"});
  }
  const int fd = this->build(c, rows);
  ASSERT_GE(fd, 0);
  const ReadAhead& a = adminfo[fd].handle->ahead;
  auto categoryOf = [](const std::vector<uint8_t>& r) {
    return std::string(reinterpret_cast<const char*>(r.data()) + kCategory, 4);
  };
  // The ids the scan finds, and the failures it ends with.
  auto run = [&](bool fast) {
    isSetFastReads(fast);
    std::vector<std::string> seen;
    EXPECT_EQ(this->start(fd, c, ISR_FIRST), 0);
    auto r = this->read(fd, ISR_NEXT);
    for (int round = 0; !r.empty(); ++round) {
      const std::string category = categoryOf(r);
      auto to = makeRecord({0, category, kDayWanted, ""});
      if (this->start(fd, c, ISR_GTEQ, &to) != 0) {
        seen.push_back("to the day: error " + std::to_string(TW_ISAM_C(iserrno)));
        break;
      }
      if (fast && round >= 2) {
        EXPECT_GT(a.entries.size(), 1u) << category;
      }
      for (r = this->read(fd, ISR_NEXT);
           !r.empty() && categoryOf(r) == category && ld_long(r.data() + kDay) == kDayWanted;
           r = this->read(fd, ISR_NEXT)) {
        seen.push_back(std::to_string(idOf(r)));
      }
      if (r.empty()) {
        seen.push_back("read: error " + std::to_string(TW_ISAM_C(iserrno)));
        break;
      }
      if (categoryOf(r) != category) continue;  // no later day in the category
      if (round == 3) {
        // A record written and deleted again: the counter moves.
        auto extra = makeRecord({1000, category, kDayWanted, "y"});
        EXPECT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(extra.data())), 0);
        EXPECT_EQ(TW_ISAM_C(isdelete)(fd, reinterpret_cast<char*>(extra.data())), 0);
      }
      auto past = makeRecord({0, category, INT32_MAX, ""});
      if (this->start(fd, c, ISR_GREAT, &past) != 0) {
        seen.push_back("past the category: error " + std::to_string(TW_ISAM_C(iserrno)));
        break;
      }
      if (fast && round >= 2) {
        EXPECT_EQ(a.entries.size(), 1u) << category;
      }
      r = this->read(fd, ISR_NEXT);
      if (r.empty()) seen.push_back("read: error " + std::to_string(TW_ISAM_C(iserrno)));
    }
    return seen;
  };
  const std::vector<std::string> plain = run(false);
  // Seven categories of four rows, and the start past the last one.
  ASSERT_EQ(plain.size(), 29u);
  EXPECT_EQ(plain.back(), "past the category: error 111");
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// A start on an index's first entry, made without the lock, answers as the
// plain start: on an empty file (no failure, and the reads after it find
// nothing), and on a file with records, with reads of every kind after it
// and the file changed between two such starts.
TYPED_TEST(ReadAheadTest, StartsOnTheFirstEntryAnswerAsPlainStarts) {
  const Case c{"category and day, all compression", Shape::categoryDay, ISK_DUPS | kAll, 20, false};
  const int empty = this->build(c, {});
  ASSERT_GE(empty, 0);
  std::vector<Row> rows;
  for (int i = 1; i <= 300; ++i) rows.push_back({i, kCategories[i % 8], 20000 + i % 20, "x"});
  const int fd = this->build(c, rows);
  ASSERT_GE(fd, 0);
  auto run = [&](bool fast) {
    isSetFastReads(fast);
    std::vector<std::string> seen;
    auto note = [&](const std::vector<uint8_t>& r) {
      seen.push_back((r.empty() ? "error " + std::to_string(TW_ISAM_C(iserrno)) : std::to_string(idOf(r))) +
                     " " + TW_ISAM_C(isstat1) + TW_ISAM_C(isstat2));
    };
    for (const int f : {empty, fd}) {
      for (const std::vector<int>& reads : std::vector<std::vector<int>>{
               {ISR_NEXT, ISR_NEXT, ISR_NEXT}, {ISR_CURR, ISR_NEXT}, {ISR_PREV, ISR_NEXT}, {ISR_NEXT, ISR_PREV}}) {
        seen.push_back(std::to_string(this->start(f, c, ISR_FIRST)) + " " + std::to_string(TW_ISAM_C(iserrno)));
        for (const int mode : reads) note(this->read(f, mode));
      }
      auto extra = makeRecord({400, " ", 1, "y"});  // ahead of every key
      EXPECT_EQ(TW_ISAM_C(iswrite)(f, reinterpret_cast<char*>(extra.data())), 0);
      EXPECT_EQ(this->start(f, c, ISR_FIRST), 0);
      note(this->read(f, ISR_NEXT));
      note(this->read(f, ISR_NEXT));
      EXPECT_EQ(TW_ISAM_C(isdelete)(f, reinterpret_cast<char*>(extra.data())), 0);
      EXPECT_EQ(this->start(f, c, ISR_FIRST), 0);
      note(this->read(f, ISR_NEXT));
    }
    return seen;
  };
  const std::vector<std::string> plain = run(false);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(TW_ISAM_C(isclose)(empty), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// A start that finds no entry (an EQUAL between keys, a GREAT or GTEQ past
// the last one) fails with 111 whether it was searched without the lock or
// under it, and leaves the handle where the plain start leaves it: the
// index it names selected, its remembered entry kept, so the reads after it
// answer alike.
TYPED_TEST(ReadAheadTest, StartsThatFindNoEntryAnswerAsPlainStarts) {
  const Case c{"category and day, all compression", Shape::categoryDay, ISK_DUPS | kAll, 3650, false};
  std::vector<Row> rows;
  for (int i = 1; i <= 600; ++i) rows.push_back({i, kCategories[i % 3], 20000 + 2 * (i % 300), "x"});
  const int fd = this->build(c, rows);
  ASSERT_GE(fd, 0);
  keydesc primary = makeKey({part(kCode, 10, CHARTYPE)});
  // One run of starts and reads, as the failures and records it met.
  auto run = [&](bool fast) {
    isSetFastReads(fast);
    std::vector<std::string> seen;
    auto note = [&](const std::vector<uint8_t>& r) {
      seen.push_back(r.empty() ? "error " + std::to_string(TW_ISAM_C(iserrno)) : std::to_string(idOf(r)));
    };
    auto key = makeRecord({0, "SW", 20011, ""});  // no record has an odd day
    auto held = makeRecord({0, "SW", 20008, ""});   // records 4 and 304
    for (const int mode : {ISR_EQUAL, ISR_GREAT, ISR_GTEQ}) {
      // The case's index remembers an entry; the primary one is current.
      EXPECT_EQ(this->start(fd, c, ISR_EQUAL, &held), 0) << mode;
      note(this->read(fd, ISR_NEXT));
      std::vector<uint8_t> first(kLength, ' ');
      EXPECT_EQ(TW_ISAM_C(isstart)(fd, &primary, 0, reinterpret_cast<char*>(first.data()), ISR_FIRST), 0);
      note(this->read(fd, ISR_NEXT));
      auto past = makeRecord({0, "~~~~", 0, ""});
      auto& probe = mode == ISR_EQUAL ? key : past;
      EXPECT_NE(this->start(fd, c, mode, &probe), 0) << mode;
      EXPECT_EQ(TW_ISAM_C(iserrno), 111) << mode;
      seen.push_back(std::string(1, TW_ISAM_C(isstat1)) + TW_ISAM_C(isstat2));
      for (const int next : {ISR_CURR, ISR_NEXT, ISR_NEXT, ISR_PREV}) note(this->read(fd, next));
    }
    return seen;
  };
  const std::vector<std::string> plain = run(false);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(run(true), plain);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Starts by many keys over trees of three levels, whose upper nodes the
// starts search through what earlier starts decoded, between changes the
// handle itself makes and changes of another process (new records splitting
// nodes, records deleted): each lands on the first record the key's order
// puts at or after the key (after it for GREAT, on it for EQUAL), or fails
// with 111 where none is; with the reads without the lock and without.
TYPED_TEST(ReadAheadTest, StartsBetweenChangesLandWhereTheKeyOrderSays) {
  const Case cases[] = {
      {"category and day", Shape::categoryDay, ISK_DUPS | kAll, 3650, false},
      {"category and day, started on the category", Shape::categoryDay, ISK_DUPS | kAll, 3650,
       false, 4},
      {"descending day", Shape::dayDescending, ISK_DUPS | kAll, 3650, false},
      {"category, descending day and code", Shape::categoryDayCode, ISK_LCOMPRESS | ISK_TCOMPRESS,
       3650, false},
  };
  constexpr int kFirstRows = 6000;
  constexpr int kProbes = 240;
  constexpr int kProbesBetweenChanges = 30;
  // The key order over a start's length: part by part, bytewise (every
  // field holds text or a positive big-endian number), descending parts
  // the other way.
  auto compare = [](const Case& c, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const keydesc kd = keyFor(c.shape, c.flags);
    std::size_t at = 0;
    for (int k = 0; k < kd.k_nparts && at < a.size(); ++k) {
      const std::size_t n = std::min<std::size_t>(kd.k_part[k].kp_leng, a.size() - at);
      const int d = std::memcmp(a.data() + at, b.data() + at, n);
      if (d != 0) return (kd.k_part[k].kp_type & kDescending) != 0 ? -d : d;
      at += n;
    }
    return 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row written, in the order written (which orders equal keys),
    // and the ids not deleted since.
    std::vector<Row> written = makeRows(kFirstRows, c.days, 41);
    std::vector<int> live;
    for (const Row& r : written) live.push_back(r.id);
    const std::string base = this->dir_.file(std::string("f") + std::to_string(this->built_));
    const int fd = this->build(c, written);
    ASSERT_GE(fd, 0);
    std::vector<std::size_t> placeOf(written.size() + 1);  // by id: its place in written
    for (std::size_t i = 0; i < written.size(); ++i) placeOf[static_cast<std::size_t>(written[i].id)] = i;
    std::mt19937 random(43);
    int nextId = kFirstRows + 1;
    auto newRow = [&] {
      return Row{nextId++, kCategories[random() % 8], 20000 + static_cast<int32_t>(random() % c.days),
                 "new"};
    };
    // New rows and deletes of random live rows, through the handle h (the
    // parent's, or one a child opened), or in the model alone (h < 0).
    auto change = [&](int h, int adds, int deletes) {
      for (int i = 0; i < adds; ++i) {
        written.push_back(newRow());
        placeOf.push_back(written.size() - 1);  // ids are given in turn
        live.push_back(written.back().id);
        auto b = makeRecord(written.back());
        if (h >= 0 && TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(b.data())) != 0) return false;
      }
      for (int i = 0; i < deletes; ++i) {
        const std::size_t k = random() % live.size();
        auto b = makeRecord(written[placeOf.at(static_cast<std::size_t>(live[k]))]);
        if (h >= 0 && TW_ISAM_C(isdelete)(h, reinterpret_cast<char*>(b.data())) != 0) return false;
        live[k] = live.back();
        live.pop_back();
      }
      return true;
    };
    std::vector<std::vector<uint8_t>> ordered;  // the live records in the key's order
    auto order = [&] {
      std::vector<Row> rows;
      std::vector<bool> in(written.size(), false);
      for (int id : live) in[placeOf.at(static_cast<std::size_t>(id))] = true;
      for (std::size_t i = 0; i < written.size(); ++i) {
        if (in[i]) rows.push_back(written[i]);
      }
      ordered.clear();
      for (int id : expectedOrder(c.shape, rows)) {
        ordered.push_back(makeRecord(written[placeOf.at(static_cast<std::size_t>(id))]));
      }
    };
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast reads" : "locked reads");
      isSetFastReads(fast);
      order();
      for (int probe = 0; probe < kProbes; ++probe) {
        if (probe % kProbesBetweenChanges == kProbesBetweenChanges - 1) {
          if (probe % (2 * kProbesBetweenChanges) == kProbesBetweenChanges - 1) {
            ASSERT_TRUE(change(fd, 400, 150)) << probe;
          } else {
            // The child makes the changes from its copy of the model; the
            // parent then makes the same draws into its own.
            const std::mt19937 before = random;
            ASSERT_EQ(inChild([&] {
                        const int h = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
                        return h >= 0 && change(h, 400, 150) && TW_ISAM_C(isclose)(h) == 0 ? 0 : 1;
                      }),
                      0)
                << probe;
            random = before;
            change(-1, 400, 150);
          }
          order();
        }
        // A key among the records', one between or beyond them, or one
        // before every record.
        Row r = newRow();
        --nextId;
        if (probe % 7 == 0) r.category = probe % 14 == 0 ? "AAAA" : "~~~~";
        if (probe % 5 == 0) r.day = 19000 + static_cast<int32_t>(random() % (c.days + 2000));
        r.id = static_cast<int>(random() % nextId);
        const auto record = makeRecord(r);
        const std::vector<uint8_t> key = keyBytes(c, record);
        const int mode = probe % 3 == 0 ? ISR_EQUAL : probe % 3 == 1 ? ISR_GTEQ : ISR_GREAT;
        auto before = [&](const std::vector<uint8_t>& e) {
          const int d = compare(c, keyBytes(c, e), key);
          return mode == ISR_GREAT ? d <= 0 : d < 0;
        };
        const auto at = std::partition_point(ordered.begin(), ordered.end(), before);
        const bool none =
            at == ordered.end() || (mode == ISR_EQUAL && compare(c, keyBytes(c, *at), key) != 0);
        std::vector<uint8_t> given = record;
        const int rc = this->start(fd, c, mode, &given);
        if (none) {
          EXPECT_NE(rc, 0) << probe;
          EXPECT_EQ(TW_ISAM_C(iserrno), 111) << probe;
          continue;
        }
        ASSERT_EQ(rc, 0) << probe << " error " << TW_ISAM_C(iserrno);
        const auto got = this->read(fd, ISR_NEXT);
        ASSERT_FALSE(got.empty()) << probe;
        EXPECT_EQ(idOf(got), idOf(*at)) << probe << " mode " << mode;
      }
      // The starts did go through kept upper nodes, of a tree of three levels.
      const Path& path = *adminfo[fd].handle->paths[1];
      int levels = 1;
      for (const Node* n = path.current.get(); n->up; n = n->up.get()) ++levels;
      EXPECT_GE(levels, 3);
      EXPECT_FALSE(path.decoded.empty());
    }
    isSetFastReads(true);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// Starts over an index of long text keys, whose upper nodes hold more key
// bytes than a start keeps of a node: past what is kept the node is searched
// as it always was, and each start lands where the key order says, between
// the handle's own inserts.
TYPED_TEST(ReadAheadTest, StartsOverLongKeysLandWhereTheKeyOrderSays) {
  constexpr int kWidth = 127;  // the longest key leading compression takes
  keydesc kd = makeKey({part(0, kWidth, CHARTYPE)}, ISK_DUPS | kAll);
  const std::string base = this->dir_.file("long");
  const int fd = TW_ISAM_C(isbuild)(base.c_str(), kWidth, &kd, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  auto text = [&](int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08d", n);
    std::string r(digits);
    r.resize(kWidth, ' ');
    return r;
  };
  std::mt19937 random(47);
  std::vector<std::string> held;  // the records, in the key's order after each add
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      held.push_back(text(static_cast<int>(random() % 5000)));
      std::string record = held.back();
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, record.data()), 0);
    }
    std::sort(held.begin(), held.end());
  };
  add(4000);
  for (int probe = 0; probe < 300; ++probe) {
    if (probe % 50 == 49) add(200);
    const auto key = text(static_cast<int>(random() % 5200));
    const int mode = probe % 3 == 0 ? ISR_EQUAL : probe % 3 == 1 ? ISR_GTEQ : ISR_GREAT;
    const auto at = mode == ISR_GREAT ? std::upper_bound(held.begin(), held.end(), key)
                                      : std::lower_bound(held.begin(), held.end(), key);
    const bool none = at == held.end() || (mode == ISR_EQUAL && *at != key);
    std::string given = key;
    const int rc = TW_ISAM_C(isstart)(fd, &kd, 0, given.data(), mode);
    if (none) {
      EXPECT_NE(rc, 0) << probe;
      EXPECT_EQ(TW_ISAM_C(iserrno), 111) << probe;
      continue;
    }
    ASSERT_EQ(rc, 0) << probe << " error " << TW_ISAM_C(iserrno);
    std::string got(kWidth, '\0');
    ASSERT_EQ(TW_ISAM_C(isread)(fd, got.data(), ISR_NEXT), 0) << probe;
    EXPECT_EQ(got, *at) << probe << " mode " << mode;
  }
  // A node was kept only in part.
  const Path& path = *adminfo[fd].handle->paths[0];
  ASSERT_FALSE(path.decoded.empty());
  EXPECT_LE(path.decoded.front().keys.size(), 8192u);
  EXPECT_LT(path.decoded.front().ends.back(), path.current->up ? path.current->up->used : 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Starts keep the entries they decode of a compressed index's nodes, leaves
// included, while the file's change counter stays where it was: a start
// after another process (or the handle itself) changed the leaf it kept
// lands where the changed file says, with the reads without the lock and
// without.
TYPED_TEST(ReadAheadTest, StartsAfterAChangeToAKeptLeafLandWhereTheFileSays) {
  const Case c{"category and day", Shape::categoryDay, ISK_DUPS | kAll, 3650, false};
  enum class Kind { deleteFound, insertBefore, moveFoundAway };
  struct Change {
    const char* what;
    Kind kind;
    bool child;  // made by another process, else through the handle itself
  };
  const Change changes[] = {
      {"another process deletes the record found", Kind::deleteFound, true},
      {"another process writes a record just before it", Kind::insertBefore, true},
      {"another process moves the record found away", Kind::moveFoundAway, true},
      {"the handle deletes the record found", Kind::deleteFound, false},
      {"the handle writes a record just before it", Kind::insertBefore, false},
  };
  constexpr int kCount = 300;
  for (const Change& change : changes) {
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(std::string(change.what) + (fast ? "" : ", locked reads"));
      isSetFastReads(fast);
      std::vector<Row> rows = makeRows(kCount, c.days, 47);
      const std::string base = this->dir_.file(std::string("f") + std::to_string(this->built_));
      const int fd = this->build(c, rows);
      ASSERT_GE(fd, 0);
      // The first row in the key's order at or after a category and day.
      auto firstFrom = [&](const std::string& category, int32_t day) {
        std::map<int, const Row*> byId;
        for (const Row& r : rows) byId[r.id] = &r;
        for (int id : expectedOrder(c.shape, rows)) {
          const Row& r = *byId.at(id);
          if (r.category > category || (r.category == category && r.day >= day)) return id;
        }
        return 0;
      };
      // A row in the middle of the order whose predecessor lies at least
      // two days before it, so that a row fits between them.
      const std::vector<int> order = expectedOrder(c.shape, rows);
      std::map<int, Row> byId;
      for (const Row& r : rows) byId[r.id] = r;
      std::size_t at = order.size() / 2;
      while (at + 1 < order.size()) {
        const Row& before = byId.at(order[at - 1]);
        const Row& here = byId.at(order[at]);
        if (before.category != here.category || before.day + 2 < here.day) break;
        ++at;
      }
      const Row target = byId.at(order[at]);
      const int32_t from = change.kind == Kind::insertBefore ? target.day - 1 : target.day;
      Row probe{0, target.category, from, ""};
      const auto key = makeRecord(probe);
      auto landsOn = [&]() {
        if (this->start(fd, c, ISR_GTEQ, &key) != 0) return 0;
        const auto r = this->read(fd, ISR_CURR);
        return r.empty() ? -1 : idOf(r);
      };
      // Started on twice, so that the second start searched what the first
      // kept.
      ASSERT_EQ(landsOn(), target.id);
      ASSERT_EQ(landsOn(), target.id);
      const Row added{kCount + 1, target.category, target.day - 1, "new"};
      // The change through handle h (none when h < 0), and in the model.
      auto apply = [&](int h, bool model) {
        int done = 0;
        auto found = makeRecord(target);
        switch (change.kind) {
          case Kind::deleteFound:
            if (h >= 0) done = TW_ISAM_C(isdelete)(h, reinterpret_cast<char*>(found.data()));
            if (model) std::erase_if(rows, [&](const Row& r) { return r.id == target.id; });
            break;
          case Kind::insertBefore: {
            auto b = makeRecord(added);
            if (h >= 0) done = TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(b.data()));
            if (model) rows.push_back(added);
            break;
          }
          case Kind::moveFoundAway: {
            Row moved = target;
            moved.day += 5000;
            auto b = makeRecord(moved);
            if (h >= 0) done = TW_ISAM_C(isrewrite)(h, reinterpret_cast<char*>(b.data()));
            if (model) {
              for (Row& r : rows) {
                if (r.id == target.id) r = moved;
              }
            }
            break;
          }
        }
        return done;
      };
      if (change.child) {
        ASSERT_EQ(inChild([&] {
                    const int h = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
                    return h >= 0 && apply(h, false) == 0 && TW_ISAM_C(isclose)(h) == 0 ? 0 : 1;
                  }),
                  0);
        apply(-1, true);
      } else {
        ASSERT_EQ(apply(fd, true), 0);
      }
      const int want = firstFrom(target.category, from);
      ASSERT_NE(want, target.id);
      EXPECT_EQ(landsOn(), want);
      EXPECT_EQ(landsOn(), want);
      EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    }
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
