// Searches through upper index nodes read where they lie in the mapping:
// starts in every mode and the reads after them find what searches through
// copied nodes find, on flat, compressed, duplicate and descending keys;
// changes copy the nodes they touch; and a handle whose path stands in
// nodes another process then split finds the new entries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "isam/codec.h"
#include "isam/file_map.h"
#include "isam/keys.h"
#include "isam/tests/process.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Record: id (4, big-endian), a name shared by ids 2k and 2k + 1, blank
// padded (20), the group id / 8 (4), a tag of 8 letters (8), the group's
// filler (12). Keys are long enough for three levels of nodes.
constexpr int kLength = 48;

std::vector<uint8_t> makeRecord(int id) {
  std::vector<uint8_t> r(kLength, ' ');
  st_long(id, r.data());
  char text[48];
  std::snprintf(text, sizeof text, "n%05d-%d", (id / 2 * 7919) % 10007, id / 2);
  std::memcpy(r.data() + 4, text, std::strlen(text));
  const int32_t group = id / 8 - 40;  // negative groups as well
  st_long(group, r.data() + 24);
  for (int i = 0; i < 8; ++i) r[28 + i] = static_cast<uint8_t>('a' + (id >> (i * 2)) % 26);
  std::snprintf(text, sizeof text, "g%011d", group + 100);
  std::memcpy(r.data() + 36, text, 12);
  return r;
}

// The indexes: unique integer + text (compared by bytes), duplicates of a
// signed integer and its filler, a descending text part before the name and
// the id, and compressed duplicates of the name.
std::vector<keydesc> indexes() {
  return {makeKey({part(0, 4, LONGTYPE), part(4, 20, CHARTYPE)}),
          makeKey({part(24, 4, LONGTYPE), part(36, 12, CHARTYPE)}, ISK_DUPS),
          makeKey({part(28, 8, CHARTYPE | kKeyDescending), part(4, 12, CHARTYPE),
                   part(0, 4, LONGTYPE)}),
          makeKey({part(4, 20, CHARTYPE)}, ISK_DUPS | ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DCOMPRESS)};
}

template <class B>
class InPlaceSearchTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override {
    isSetFastReads(true);
    TW_ISAM_C(iscleanup)();
  }

  std::string base() { return dir_.file("tree"); }
  int openFile() { return TW_ISAM_C(isopen)(base().c_str(), ISM_INOUT | ISM_MANULOCK); }

  // The ids in a fixed random order, so that nodes split all over.
  void build(const std::vector<int>& ids) {
    std::vector<keydesc> kds = indexes();
    const int fd = TW_ISAM_C(isbuild)(base().c_str(), kLength, &kds[0], ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 1; i < kds.size(); ++i) ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &kds[i]), 0);
    insert(fd, ids);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  static void insert(int fd, const std::vector<int>& ids) {
    for (int id : ids) {
      auto r = makeRecord(id);
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
    }
  }

  // What a start and the reads after it answer: result, error and record
  // number of each call.
  static std::vector<int> startAndRead(int fd, keydesc kd, int length, const std::vector<uint8_t>& key,
                                       int mode, int direction) {
    std::vector<int> seen;
    std::vector<uint8_t> r = key;
    const int started = TW_ISAM_C(isstart)(fd, &kd, length, reinterpret_cast<char*>(r.data()), mode);
    seen.insert(seen.end(), {started, started == 0 ? 0 : TW_ISAM_C(iserrno)});
    if (started != 0) return seen;
    for (int i = 0; i < 4; ++i) {
      const int read = TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(r.data()),
                                         i == 0 ? ISR_CURR : direction);
      seen.insert(seen.end(), {read, read == 0 ? TW_ISAM_C(isrecnum) : TW_ISAM_C(iserrno)});
    }
    return seen;
  }

  // Whether the handle's path on the index stands below an upper node read
  // in place (not the root, which is always copied).
  static bool belowInPlaceNode(int fd, int index) {
    const Node* leaf = adminfo[fd].handle->paths[index]->current.get();
    return leaf != nullptr && leaf->level == 0 && leaf->up != nullptr && leaf->up->up != nullptr &&
           leaf->up->view != nullptr;
  }
};
TYPED_TEST_SUITE(InPlaceSearchTest, Builds, BuildName);

std::vector<int> shuffled(int from, int to, unsigned seed) {
  std::vector<int> ids;
  for (int i = from; i < to; ++i) ids.push_back(i);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

TYPED_TEST(InPlaceSearchTest, StartsInEveryModeFindWhatCopiedNodesFind) {
  // Even ids only, so that odd ones fall between entries.
  std::vector<int> ids;
  for (int id : shuffled(0, 3000, 7)) ids.push_back(id * 2);
  ASSERT_NO_FATAL_FAILURE(this->build(ids));
  const std::vector<keydesc> kds = indexes();
  // Keys: before the first, existing, between two, after the last; with a
  // whole key and partial ones.
  const std::vector<int> probes = {-5, 0, 2, 3, 777, 1500, 2401, 3333, 5998, 5999, 9000};
  const std::vector<int> lengths[] = {{0, 4, 10}, {0, 2, 6}, {0, 8, 3}, {0, 3, 7}};
  const int modes[] = {ISR_EQUAL, ISR_GTEQ, ISR_GREAT, ISR_FIRST, ISR_LAST};
  std::vector<int> inPlace(kds.size());
  for (std::size_t index = 0; index < kds.size(); ++index) {
    for (int length : lengths[index]) {
      for (int mode : modes) {
        for (int probe : probes) {
          for (int direction : {ISR_NEXT, ISR_PREV}) {
            SCOPED_TRACE("index " + std::to_string(index) + " length " + std::to_string(length) +
                         " mode " + std::to_string(mode) + " key " + std::to_string(probe) +
                         (direction == ISR_NEXT ? " next" : " previous"));
            std::vector<int> answers[2];
            for (bool mapped : {true, false}) {
              isSetFastReads(mapped);
              const int fd = this->openFile();
              ASSERT_GE(fd, 0);
              answers[mapped ? 0 : 1] =
                  this->startAndRead(fd, kds[index], length, makeRecord(probe), mode, direction);
              if (mapped && this->belowInPlaceNode(fd, static_cast<int>(index))) ++inPlace[index];
              if (!mapped) {
                EXPECT_FALSE(this->belowInPlaceNode(fd, static_cast<int>(index)));
              }
              ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
            }
            EXPECT_EQ(answers[0], answers[1]);
          }
        }
      }
    }
  }
  // The trees are three levels deep: the mapped searches went through upper
  // nodes in place.
  for (int n : inPlace) EXPECT_GT(n, 0);
}

// A change to an upper node (a split sends a separator up, a delete that
// empties a leaf takes one out) works on a copy; the file reads the same
// through either path afterwards, and the indexes check sound.
TYPED_TEST(InPlaceSearchTest, ChangesCopyTheUpperNodesTheyTouch) {
  ASSERT_NO_FATAL_FAILURE(this->build(shuffled(0, 2500, 11)));
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  std::vector<keydesc> kds = indexes();
  std::vector<uint8_t> r = makeRecord(700);
  ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kds[0], 0, reinterpret_cast<char*>(r.data()), ISR_EQUAL), 0);
  ASSERT_TRUE(this->belowInPlaceNode(fd, 0));
  ASSERT_NO_FATAL_FAILURE(this->insert(fd, shuffled(2500, 4000, 12)));
  for (int id : shuffled(0, 4000, 13)) {
    if (id % 3 == 0) continue;
    r = makeRecord(id);
    ASSERT_EQ(TW_ISAM_C(isdelete)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
  }
  for (std::size_t i = 0; i < kds.size(); ++i) EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, static_cast<int>(i) + 1), 0);
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  std::vector<int> scans[2];
  for (bool mapped : {true, false}) {
    isSetFastReads(mapped);
    const int h = this->openFile();
    ASSERT_GE(h, 0);
    for (std::size_t i = 0; i < kds.size(); ++i) {
      r = makeRecord(0);
      ASSERT_EQ(TW_ISAM_C(isstart)(h, &kds[i], 0, reinterpret_cast<char*>(r.data()), ISR_FIRST), 0);
      while (TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) == 0) {
        scans[mapped ? 0 : 1].push_back(TW_ISAM_C(isrecnum));
      }
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
    }
    ASSERT_EQ(TW_ISAM_C(isclose)(h), 0);
  }
  EXPECT_EQ(scans[0].size(), 4U * 1334);
  EXPECT_EQ(scans[0], scans[1]);
}

// The handle's path stands in upper nodes read in place when another process
// inserts enough to split them (and to grow the index file past what the
// handle has mapped): the next starts and reads find every new entry, in
// order, as a handle opened afterwards does.
TYPED_TEST(InPlaceSearchTest, AStartAfterAnotherProcessSplitTheUpperNodesFindsTheNewEntries) {
  ASSERT_NO_FATAL_FAILURE(this->build(shuffled(0, 3000, 21)));
  const std::vector<keydesc> kds = indexes();
  const int fd = this->openFile();
  ASSERT_GE(fd, 0);
  auto scanFrom = [&](int h, int index, int id, int count) {
    std::vector<int> seen;
    std::vector<uint8_t> r = makeRecord(id);
    keydesc kd = kds[index];
    if (TW_ISAM_C(isstart)(h, &kd, 0, reinterpret_cast<char*>(r.data()), ISR_GTEQ) != 0) return seen;
    for (int i = 0; i < count && TW_ISAM_C(isread)(h, reinterpret_cast<char*>(r.data()), ISR_NEXT) == 0;
         ++i) {
      seen.push_back(TW_ISAM_C(isrecnum));
    }
    return seen;
  };
  for (int index = static_cast<int>(kds.size()) - 1; index >= 0; --index) {
    EXPECT_FALSE(scanFrom(fd, index, 600, 3).empty());
  }
  ASSERT_TRUE(this->belowInPlaceNode(fd, 0));
  ASSERT_EQ(inChild([&] {
              const int h = this->openFile();
              if (h < 0) return 1;
              for (int id : shuffled(3000, 9000, 22)) {
                auto r = makeRecord(id);
                if (TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(r.data())) != 0) return 2;
              }
              return TW_ISAM_C(isclose)(h) == 0 ? 0 : 3;
            }),
            0);
  const int fresh = this->openFile();
  ASSERT_GE(fresh, 0);
  for (std::size_t index = 0; index < kds.size(); ++index) {
    for (int id : {600, 0, 5000, 8990}) {
      SCOPED_TRACE("index " + std::to_string(index) + " from " + std::to_string(id));
      const std::vector<int> seen = scanFrom(fd, static_cast<int>(index), id, 400);
      EXPECT_FALSE(seen.empty());
      EXPECT_EQ(seen, scanFrom(fresh, static_cast<int>(index), id, 400));
    }
  }
  // The whole first index: every record, by rising id.
  std::vector<int> all = scanFrom(fd, 0, 0, 10000);
  ASSERT_EQ(all.size(), 9000U);
  std::vector<uint8_t> r(kLength);
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(TW_ISAM_C(isdata)(fd, reinterpret_cast<char*>(r.data()), all[i]), 0);
    ASSERT_EQ(ld_long(r.data()), static_cast<int32_t>(i));
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fresh), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
