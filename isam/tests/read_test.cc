// Reading and positioning through the public calls: sequences of starts,
// reads and deletes over an index and in record order, with the results,
// errors and status characters they give.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "isam/file_map.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

enum class Op {
  start,     // isstart on the file's index (length, key, mode)
  startRec,  // isstart with a description without parts: record order
  read,      // isread (key, mode)
  delCurr,   // isdelcurr
  recnum,    // sets the global isrecnum to length
};

struct Step {
  Op op;
  int mode = 0;
  std::string key = "";
  int length = 0;
  std::string expect = "";  // record text, "error N", or "" for success without a record
  std::string status = "";  // the status characters afterwards, when given
  std::string px7 = "";     // the second build's result, when it differs
};

struct Sequence {
  const char* name;
  int keyLength;
  bool dups;
  std::vector<std::string> records;
  std::vector<Step> steps;
};

const std::vector<std::string> kFive = {"bb20", "aa10", "cc10", "bb10", "aa20"};

const Sequence kSequences[] = {
    {"OpenReadsFromTheStart", 4, false, kFive,
     {{Op::read, ISR_NEXT, "", 0, "aa10", "0000"}, {Op::read, ISR_NEXT, "", 0, "aa20"}}},
    {"GteqThenNext", 4, false, kFive,
     {{Op::start, ISR_GTEQ, "ab", 0, ""},
      {Op::read, ISR_NEXT, "", 0, "bb10"},
      {Op::read, ISR_NEXT, "", 0, "bb20"},
      {Op::read, ISR_PREV, "", 0, "bb10"}}},
    {"NextPastTheEndThenPrev", 4, false, kFive,
     {{Op::read, ISR_LAST, "", 0, "cc10"},
      {Op::read, ISR_NEXT, "", 0, "error 110", "1046"},
      {Op::read, ISR_NEXT, "", 0, "error 110"},
      {Op::read, ISR_PREV, "", 0, "cc10"},
      {Op::read, ISR_PREV, "", 0, "bb20"}}},
    {"PrevBeforeTheStartThenNext", 4, false, kFive,
     {{Op::read, ISR_FIRST, "", 0, "aa10"},
      {Op::read, ISR_PREV, "", 0, "error 110", "1046"},
      {Op::read, ISR_NEXT, "", 0, "aa10"},
      {Op::read, ISR_NEXT, "", 0, "aa20"}}},
    {"KeyedModes", 4, false, kFive,
     {{Op::read, ISR_EQUAL, "bb10", 0, "bb10"},
      {Op::read, ISR_EQUAL, "bb15", 0, "error 111", "2323"},
      {Op::read, ISR_GREAT, "bb10", 0, "bb20"},
      {Op::read, ISR_GTEQ, "bb11", 0, "bb20"},
      {Op::read, ISR_GREAT, "cc10", 0, "error 111"},
      {Op::read, ISR_CURR, "", 0, "bb20"},
      {Op::read, 8, "", 0, "error 102"}}},
    {"PartialKeyEqual", 4, false, kFive,
     {{Op::start, ISR_EQUAL, "bb", 2, ""},
      {Op::read, ISR_NEXT, "", 0, "bb10"},
      {Op::read, ISR_EQUAL, "aa99", 0, "aa10", "", "error 111"},
      {Op::start, ISR_EQUAL, "ba", 2, "error 111", "2323"},
      {Op::start, ISR_EQUAL, "bb", 5, "error 102"}}},
    {"StartFirstLeavesNoCurrentUntilRead", 4, false, kFive,
     {{Op::start, ISR_FIRST, "", 0, ""},
      {Op::delCurr, 0, "", 0, "error 112", "2143"},
      {Op::read, ISR_NEXT, "", 0, "aa10"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::read, ISR_CURR, "", 0, "aa20"}}},
    {"StartLastReadsTheLastEitherWay", 4, false, kFive,
     {{Op::start, ISR_LAST, "", 0, ""}, {Op::read, ISR_PREV, "", 0, "cc10"},
      {Op::read, ISR_PREV, "", 0, "bb20"}}},
    {"NextAfterDeletingTheCurrent", 4, false, kFive,
     {{Op::read, ISR_EQUAL, "bb10", 0, "bb10"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::read, ISR_NEXT, "", 0, "bb20"},
      {Op::read, ISR_EQUAL, "bb10", 0, "error 111"},
      {Op::read, ISR_EQUAL, "bb20", 0, "bb20"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::read, ISR_PREV, "", 0, "aa20"}}},
    {"PrevAfterDeletingTheLast", 4, false, kFive,
     {{Op::read, ISR_LAST, "", 0, "cc10"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::read, ISR_PREV, "", 0, "bb20"},
      {Op::read, ISR_NEXT, "", 0, "error 110"}}},
    {"Duplicates", 2, true, {"aa1", "bb1", "aa2", "aa3"},
     {{Op::read, ISR_FIRST, "", 0, "aa1", "0202"},
      {Op::read, ISR_NEXT, "", 0, "aa2", "0202"},
      {Op::read, ISR_NEXT, "", 0, "aa3", "0000"},
      {Op::read, ISR_NEXT, "", 0, "bb1", "0000"},
      {Op::read, ISR_EQUAL, "aa", 0, "aa1", "0202"},
      {Op::read, ISR_PREV, "", 0, "error 110"},
      {Op::read, ISR_GREAT, "aa", 0, "bb1"}}},
    {"DuplicatesAfterDeletingTheCurrent", 2, true, {"aa1", "aa2", "aa3"},
     {{Op::read, ISR_FIRST, "", 0, "aa1"},
      {Op::read, ISR_NEXT, "", 0, "aa2"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::read, ISR_NEXT, "", 0, "aa3"},
      {Op::read, ISR_PREV, "", 0, "aa1"}}},
    {"RecordOrderSkipsDeletedRecords", 4, false, {"r1", "r2", "r3", "r4", "r5"},
     {{Op::read, ISR_EQUAL, "r3", 0, "r3"},
      {Op::delCurr, 0, "", 0, ""},
      {Op::startRec, ISR_FIRST, "", 0, ""},
      {Op::read, ISR_NEXT, "", 0, "r1"},
      {Op::read, ISR_NEXT, "", 0, "r2"},
      {Op::read, ISR_NEXT, "", 0, "r4"},
      {Op::read, ISR_PREV, "", 0, "r2"},
      {Op::recnum, 0, "", 3, ""},
      {Op::read, ISR_EQUAL, "", 0, "error 111", "2323"},
      {Op::recnum, 0, "", 3, ""},
      {Op::read, ISR_GTEQ, "", 0, "r4"},
      {Op::recnum, 0, "", 3, ""},
      {Op::read, ISR_GREAT, "", 0, "r4"},
      {Op::read, ISR_LAST, "", 0, "r5"},
      {Op::read, ISR_NEXT, "", 0, "error 110", "1046"},
      {Op::read, ISR_PREV, "", 0, "r5"},
      {Op::read, ISR_CURR, "", 0, "r5"}}},
};

char* seekey(int isfd) {
#if TW_ISAM_PX7
  return px7_seekey(isfd);
#else
  return isseekey(isfd);
#endif
}

template <class B>
class ReadTest : public RecordFileTest<B> {
 protected:
  // Runs the sequence; a description of the first step that went wrong.
  std::string run(const Sequence& s) {
    const keydesc kd = makeKey({part(0, s.keyLength, CHARTYPE)}, s.dups ? ISK_DUPS : 0);
    keydesc given = kd;
    const int fd = TW_ISAM_C(isbuild)(this->base().c_str(), kRecordLength, &given,
                                      ISM_INOUT | ISM_MANULOCK);
    if (fd < 0) return "build failed";
    for (const std::string& r : s.records) {
      if (this->write(fd, r) != 0) return "write " + r;
    }
    TW_ISAM_C(isclose)(fd);
    const int h = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
    if (h < 0) return "open failed";
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      std::string got;
      std::string r = rec(step.key);
      int result = 0;
      keydesc k = kd;
      keydesc order{};
      switch (step.op) {
        case Op::start:
          result = TW_ISAM_C(isstart)(h, &k, step.length, r.data(), step.mode);
          break;
        case Op::startRec:
          result = TW_ISAM_C(isstart)(h, &order, 0, r.data(), step.mode);
          break;
        case Op::read:
          got = this->read(h, step.mode, step.key);
          break;
        case Op::delCurr:
          result = TW_ISAM_C(isdelcurr)(h);
          break;
        case Op::recnum:
          TW_ISAM_C(isrecnum) = step.length;
          break;
      }
      if (step.op != Op::read) got = result == 0 ? "" : "error " + std::to_string(TW_ISAM_C(iserrno));
      std::string where = "step " + std::to_string(i) + ": ";
      const std::string& expect = kTraits.read_partial_for_walks && !step.px7.empty() ? step.px7 : step.expect;
      if (got != expect) return where + "got '" + got + "', expected '" + expect + "'";
      if (!step.status.empty() && status() != step.status) {
        return where + "status " + status() + ", expected " + step.status;
      }
    }
    return "";
  }
};
TYPED_TEST_SUITE(ReadTest, Builds, BuildName);

TYPED_TEST(ReadTest, Sequences) {
  for (const Sequence& s : kSequences) {
    EXPECT_EQ(this->run(s), "") << s.name;
    TW_ISAM_C(iscleanup)();
    TW_ISAM_C(iserase)(this->base().c_str());
  }
}

TYPED_TEST(ReadTest, RecordOrderFileAndRecordNumbers) {
  keydesc none{};
  const int fd = TW_ISAM_C(isbuild)(this->base().c_str(), kRecordLength, &none,
                                    ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  for (const char* r : {"r1", "r2", "r3"}) ASSERT_EQ(this->write(fd, r), 0);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 2), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "r1");
  EXPECT_EQ(TW_ISAM_C(isrecnum), 1);
  EXPECT_EQ(this->read(fd, ISR_NEXT), "r3");
  EXPECT_EQ(TW_ISAM_C(isrecnum), 3);

  std::string r = rec("");
  EXPECT_EQ(TW_ISAM_C(isdata)(fd, r.data(), 1), 0);
  EXPECT_EQ(trimmed(r), "r1");
  EXPECT_EQ(TW_ISAM_C(isdata)(fd, r.data(), 2), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_EQ(TW_ISAM_C(isdata)(fd, r.data(), 4), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(isgoto)(fd, 2), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_EQ(TW_ISAM_C(isgoto)(fd, 1), 0);
  EXPECT_EQ(this->read(fd, ISR_CURR), "r1");
}

// Numbers given out without a slot (islastrec, or an insert whose writer
// died before its slot reached the file) are no records: record order
// passes over them at the end of the data file.
TYPED_TEST(ReadTest, RecordOrderPassesOverNumbersWithoutASlot) {
  keydesc none{};
  const int fd = TW_ISAM_C(isbuild)(this->base().c_str(), kRecordLength, &none,
                                    ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  for (const char* r : {"r1", "r2"}) ASSERT_EQ(this->write(fd, r), 0);
  int reserved = 0;
  ASSERT_EQ(TW_ISAM_C(islastrec)(fd, &reserved), 0);
  ASSERT_EQ(TW_ISAM_C(islastrec)(fd, &reserved), 0);
  EXPECT_EQ(reserved, 4);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "r1");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "r2");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "error 110");
  EXPECT_EQ(this->read(fd, ISR_LAST), "r2");
  EXPECT_EQ(this->read(fd, ISR_PREV), "r1");
  std::string r = rec("");
  EXPECT_EQ(TW_ISAM_C(isdata)(fd, r.data(), 4), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
}

TYPED_TEST(ReadTest, IndexGotoPushAndPop) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"cc", "aa", "bb"});
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "bb"), "bb");
  EXPECT_EQ(TW_ISAM_C(isrecnum), 3);
  int idx = -1;
  int recnum = -1;
  EXPECT_EQ(TW_ISAM_C(ispush)(fd, &idx, &recnum), 0);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(recnum, 3);

  // Record order from record 3 on, then back to the index on the saved record.
  EXPECT_EQ(TW_ISAM_C(isindex)(fd, 0, 1), 0);
  EXPECT_EQ(this->read(fd, ISR_CURR), "bb");
  EXPECT_EQ(this->read(fd, ISR_PREV), "aa");
  EXPECT_EQ(TW_ISAM_C(isindex)(fd, 2, 0), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 103);
  EXPECT_EQ(TW_ISAM_C(ispop)(fd, idx, recnum), 0);
  EXPECT_EQ(this->read(fd, ISR_CURR), "bb");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "cc");
  EXPECT_EQ(TW_ISAM_C(isgoto)(fd, 2), 0);
  EXPECT_EQ(this->read(fd, ISR_CURR), "aa");

  // The current key of the current index, none in record order.
  ASSERT_NE(seekey(fd), nullptr);
  EXPECT_EQ(std::string(seekey(fd), 2), "aa");
  EXPECT_EQ(TW_ISAM_C(isindex)(fd, 0, 0), 0);
  EXPECT_EQ(seekey(fd), nullptr);
}

// Accepts records whose key does not start with 'b'.
int skipB(int, char* record, int) { return record[0] != 'b'; }
// Rejects everything.
int rejectAll(int, char*, int) { return 0; }
// Rejects after a call of its own that failed.
int failingCall(int, char*, int) {
  int mode = 0;
  TW_ISAM_C(isgetmode)(-5, &mode);
  return 0;
}

TYPED_TEST(ReadTest, Filters) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "ba", "bb", "cc"});
  EXPECT_EQ(TW_ISAM_C(isfilter)(fd, skipB), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "aa");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "cc");
  EXPECT_EQ(this->read(fd, ISR_GTEQ, "b"), "cc");
  EXPECT_EQ(this->read(fd, ISR_LAST), "cc");
  EXPECT_EQ(this->read(fd, ISR_PREV), "aa");
  // Equal and current have no follow-on read.
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "ba"), "error 111");
  EXPECT_EQ(TW_ISAM_C(isfilter)(fd, rejectAll), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "error 110");
  EXPECT_EQ(TW_ISAM_C(isfilter)(fd, failingCall), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "error 101");
  EXPECT_EQ(TW_ISAM_C(isfilter)(fd, nullptr), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "aa");
}

TYPED_TEST(ReadTest, AutomaticLockingHoldsOnlyTheLastRecord) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "bb"});
  const int other = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(TW_ISAM_C(issetmode)(fd, ISM_AUTOLOCK), 0);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "aa");
  EXPECT_EQ(this->read(other, ISR_FIRST | ISR_LOCK), "error 107");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "bb");
  EXPECT_EQ(this->read(other, ISR_FIRST | ISR_LOCK), "aa");
  EXPECT_EQ(this->read(other, ISR_NEXT | ISR_LOCK), "error 107");
  // Waiting for a record another handle of this process holds cannot end.
  EXPECT_EQ(this->read(other, ISR_CURR | ISR_LOCK | ISR_WAIT), "error 107");
}

TYPED_TEST(ReadTest, RefusedLockDeliversNothing) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "bb"});
  const int other = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  EXPECT_EQ(this->read(fd, ISR_EQUAL | ISR_LOCK, "bb"), "bb");
  std::string r = rec("bb");
  r[10] = 'x';
  EXPECT_EQ(TW_ISAM_C(isread)(other, r.data(), ISR_EQUAL | ISR_LOCK), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  EXPECT_EQ(r, [] { std::string e = rec("bb"); e[10] = 'x'; return e; }());
  // A checking read (wait alone) of a free record leaves no lock behind.
  EXPECT_EQ(this->read(other, ISR_EQUAL | ISR_WAIT, "aa"), "aa");
  EXPECT_EQ(this->read(fd, ISR_EQUAL | ISR_LOCK, "aa"), "aa");
  // Lock bits on a keys-only file.
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int keys = TW_ISAM_C(isbuild)(this->base("keys").c_str(), 0, &kd, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(keys, 0);
  EXPECT_EQ(this->read(keys, ISR_FIRST | ISR_LOCK), "error 102");
}


// Keyed reads by the whole key and starts by a part of it, in turn, over a
// signed integer and text key deep enough for searches through several
// levels of nodes: each finds the record that the key order, computed here,
// says, with or without the reads that search the nodes in place, and the
// reads after them step to its neighbours. Searches by the whole key take the
// order kept on the path, searches by a part one made for that length; in
// the standard build a keyed read after a partial start compares that part.
TYPED_TEST(ReadTest, KeyedReadsAndPartialStartsFindWhatTheKeyOrderSays) {
  constexpr int kKey = 16;  // a signed 4-byte integer, then 12 bytes of text
  auto keyOf = [](int32_t id, const std::string& text) {
    std::string k(kKey, ' ');
    const auto u = static_cast<uint32_t>(id);
    for (int i = 0; i < 4; ++i) k[i] = static_cast<char>(u >> (24 - 8 * i));
    k.replace(4, std::min<std::size_t>(text.size(), 12), text.substr(0, 12));
    return k;
  };
  // The first n bytes in the key's order: the integer's sign bit flipped,
  // then unsigned bytes.
  auto ordered = [](const std::string& k, int n) {
    std::string o = k.substr(0, static_cast<std::size_t>(n));
    o[0] = static_cast<char>(o[0] ^ 0x80);
    return o;
  };
  std::mt19937 random(23);
  const char letters[] = "abAB z";
  auto text = [&] {
    std::string t;
    for (int i = 0; i < 12; ++i) t += letters[random() % 6];
    return t;
  };
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(keyOf(static_cast<int32_t>(random() % 600) - 300, text()));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> written = keys;
  std::shuffle(written.begin(), written.end(), random);
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return ordered(a, kKey) < ordered(b, kKey);
  });
  const keydesc kd = makeKey({part(0, 4, LONGTYPE), part(4, 12, CHARTYPE)});
  const int fd = this->make(kd, {});
  for (const std::string& k : written) ASSERT_EQ(this->write(fd, k + "tail"), 0);
  // The first key at or after (after) the probe in its first n bytes.
  auto bound = [&](const std::string& probe, int n, bool after) {
    const std::string p = ordered(probe, n);
    const auto at = std::find_if(keys.begin(), keys.end(), [&](const std::string& k) {
      return after ? ordered(k, n) > p : ordered(k, n) >= p;
    });
    return at - keys.begin();
  };
  const auto count = static_cast<std::ptrdiff_t>(keys.size());
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "searched in place" : "plain reads");
    isSetFastReads(fast);
    int startLength = 0;  // of the last start
    std::ptrdiff_t at = -1;  // the current record's place, -1: none known
    for (int k = 0; k < 600; ++k) {
      // Half the probes are keys present; the others the integer of one
      // with another text, or an integer no key has.
      std::string probe = keys[random() % keys.size()];
      if (k % 2 == 1) probe.replace(4, 12, text());
      if (k % 17 == 16) probe = keyOf(k % 3 == 0 ? 400 : -400, text());
      const int kind = k % 6;
      std::string r = rec(probe + "tail");
      std::ptrdiff_t expected = count;
      std::string what;
      if (kind < 3) {
        constexpr int kModes[] = {ISR_EQUAL, ISR_GTEQ, ISR_GREAT};
        const int mode = kModes[kind];
        const int n = !kTraits.read_partial_for_walks && startLength != 0 ? startLength : kKey;
        expected = bound(probe, n, mode == ISR_GREAT);
        if (mode == ISR_EQUAL && expected < count && ordered(keys[expected], n) != ordered(probe, n)) {
          expected = count;
        }
        what = "read " + std::to_string(mode) + " by " + std::to_string(n);
        const int rc = TW_ISAM_C(isread)(fd, r.data(), mode);
        ASSERT_EQ(rc == 0, expected < count) << what << " " << k;
        if (rc == 0) {
          EXPECT_EQ(r, rec(keys[expected] + "tail")) << what << " " << k;
        }
      } else {
        const int n = kind == 3 ? 0 : kind == 4 ? 4 : 6;
        const int mode = k % 4 == 0 ? ISR_EQUAL : ISR_GTEQ;
        const int compared = n == 0 ? kKey : n;
        expected = bound(probe, compared, false);
        if (mode == ISR_EQUAL && expected < count &&
            ordered(keys[expected], compared) != ordered(probe, compared)) {
          expected = count;
        }
        what = "start " + std::to_string(mode) + " by " + std::to_string(n);
        keydesc given = kd;
        const int rc = TW_ISAM_C(isstart)(fd, &given, n, r.data(), mode);
        ASSERT_EQ(rc == 0, expected < count) << what << " " << k;
        startLength = n;
        if (rc == 0) {
          EXPECT_EQ(this->read(fd, ISR_NEXT), trimmed(rec(keys[expected] + "tail"))) << what << " " << k;
        }
      }
      if (expected == count) continue;
      at = expected;
      // The neighbours of the record found.
      if (k % 3 == 0) {
        const std::string next = at + 1 < count ? keys[at + 1] + "tail" : "";
        EXPECT_EQ(this->read(fd, ISR_NEXT), next.empty() ? "error 110" : trimmed(rec(next))) << what << " " << k;
        if (!next.empty()) ++at;
      }
      if (k % 5 == 0 && at > 0) {
        EXPECT_EQ(this->read(fd, ISR_PREV), trimmed(rec(keys[at - 1] + "tail"))) << what << " " << k;
      }
    }
  }
  isSetFastReads(true);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
