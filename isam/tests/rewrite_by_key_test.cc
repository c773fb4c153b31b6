// Rewrites by the unique first index's key find their record by a descent
// through the index file's mapping that builds no path: every rewrite gives
// the answer, and leaves the files, that the search through the path gives
// (plain reads, no mapping), over keys of every kind of order, missing keys
// before, between and after the entries and in the gaps deletes leave,
// compressed keys and damaged nodes (which the search decides), and after
// another process split the nodes and grew the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "isam/codec.h"
#include "isam/keys.h"
#include "isam/file_map.h"
#include "isam/layout.h"
#include "isam/tests/build_test.h"
#include "isam/tests/process.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Record: id (LONGTYPE, 4), a name that ids share most of (60), the group
// (LONGTYPE, 4), id / 2 as a double (8), id as a machine integer (4), a
// 140-byte text ending in the id, the id's low two bytes (2), the id in six
// digits (6), and a filler that every rewrite changes (32).
constexpr int kLength = 260;
constexpr int kGroup = 64;
constexpr int kFiller = 228;

Bytes makeRecord(int id, int version = 0) {
  Bytes r(kLength, ' ');
  st_long(id, r.data());
  char text[160];
  std::snprintf(text, sizeof text, "name-%c-%06d", 'a' + id % 3, id);
  std::memcpy(r.data() + 4, text, std::strlen(text));
  st_long(id / 16 + version % 3, r.data() + kGroup);
  const double half = id / 2.0;
  std::memcpy(r.data() + 68, &half, sizeof half);
  const int32_t machine = id - 3000;  // negative ones as well
  std::memcpy(r.data() + 76, &machine, sizeof machine);
  std::memset(r.data() + 80, 'x', 140);
  std::snprintf(text, sizeof text, "%09d", id);
  std::memcpy(r.data() + 211, text, 9);
  r[220] = static_cast<uint8_t>(id >> 8);
  r[221] = static_cast<uint8_t>(id);
  std::snprintf(text, sizeof text, "%06d", id);
  std::memcpy(r.data() + 222, text, 6);
  for (int i = 0; i < 32; ++i) r[kFiller + i] = static_cast<uint8_t>('a' + (id + version * 7 + i) % 26);
  return r;
}

struct Layout {
  const char* name;
  keydesc primary;
  bool inPlace;  // a rewrite by this key goes without the path
};

// Keys compared by words of 8 bytes, of 4, bytewise without words (under 4
// bytes, over 128), by a machine integer and a descending part, by the
// general comparison (a double), and a compressed key.
std::vector<Layout> layouts() {
  return {
      {"integer and text", makeKey({part(0, 4, LONGTYPE), part(4, 60, CHARTYPE)}), true},
      {"six bytes", makeKey({part(222, 6, CHARTYPE)}), true},
      {"two bytes", makeKey({part(220, 2, CHARTYPE)}), true},
      {"long text", makeKey({part(80, 140, CHARTYPE)}), true},
      {"machine integer, descending text",
       makeKey({part(76, 4, MLONGTYPE), part(4, 20, CHARTYPE | kKeyDescending)}), true},
      {"double", makeKey({part(68, 8, DOUBLETYPE)}), true},
      {"compressed", makeKey({part(4, 60, CHARTYPE)}, ISK_LCOMPRESS | ISK_TCOMPRESS), false},
  };
}

Bytes fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int> shuffled(std::vector<int> ids, unsigned seed) {
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

std::vector<int> evens(int from, int to) {
  std::vector<int> ids;
  for (int id = from; id < to; id += 2) ids.push_back(id);
  return ids;
}

template <class B>
class RewriteByKeyTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override {
    isSetFastReads(true);
    TW_ISAM_C(iscleanup)();
  }

  std::string base(const std::string& name) { return dir_.file(name); }

  int openFile(const std::string& name) {
    return TW_ISAM_C(isopen)(base(name).c_str(), ISM_INOUT | ISM_MANULOCK);
  }

  void build(const std::string& name, keydesc primary, const std::vector<int>& ids) {
    keydesc group = makeKey({part(kGroup, 4, LONGTYPE)}, ISK_DUPS);
    const int fd = TW_ISAM_C(isbuild)(base(name).c_str(), kLength, &primary, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &group), 0);
    for (int id : ids) {
      Bytes r = makeRecord(id);
      ASSERT_EQ(TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
    }
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }

  // Result, error and record number of a rewrite of id.
  static std::vector<int> rewrite(int fd, int id, int version) {
    Bytes r = makeRecord(id, version);
    const int rc = TW_ISAM_C(isrewrite)(fd, reinterpret_cast<char*>(r.data()));
    return {id, rc, rc == 0 ? TW_ISAM_C(isrecnum) : TW_ISAM_C(iserrno)};
  }

  static int cachedNodes(int fd) { return adminfo[fd].handle->paths[0]->cacheFilled; }
};
TYPED_TEST_SUITE(RewriteByKeyTest, Builds, BuildName);

TYPED_TEST(RewriteByKeyTest, RewritesFindWhatTheSearchThroughThePathFinds) {
  // Ids 2 .. 5998 by twos: id 0 lies before every key, odd ids between two,
  // 6000 on after the last.
  const std::vector<int> ids = shuffled(evens(2, 6000), 5);
  std::vector<int> missing = {0, 1, 3, 2999, 5997, 5999, 6000, 6001, 9000};
  // Ids whose records the deletes below take out: leaves emptied, others
  // left with their last entries gone.
  const std::vector<int> deleted = evens(2000, 2600);
  int built = 0;
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    ++built;
    std::vector<std::vector<int>> answers[2];
    Bytes files[2][2];
    for (bool mapped : {true, false}) {
      isSetFastReads(mapped);
      const std::string name = (mapped ? "mapped" : "plain") + std::to_string(built);
      ASSERT_NO_FATAL_FAILURE(this->build(name, layout.primary, ids));
      const int fd = this->openFile(name);
      ASSERT_GE(fd, 0);
      std::vector<std::vector<int>>& seen = answers[mapped ? 0 : 1];
      // The descent in place leaves the path's nodes alone, where a search
      // through the path leaves the leaf it copied in the path's cache. (The
      // first rewrite's end takes the path back from the first leaf, where
      // the open left it, to the root.)
      seen.push_back(this->rewrite(fd, ids[0], 1));
      const int cached = this->cachedNodes(fd);
      seen.push_back(this->rewrite(fd, ids[1], 1));
      EXPECT_EQ(this->cachedNodes(fd) == cached, mapped && layout.inPlace);
      // A start by the key's first two bytes leaves a shorter compare length
      // on the path, which rewrites by the whole key do not go by.
      keydesc primary = layout.primary;
      Bytes first = makeRecord(ids[2]);
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &primary, 2, reinterpret_cast<char*>(first.data()), ISR_GTEQ), 0);
      int version = 1;
      for (int id : shuffled(ids, 6)) seen.push_back(this->rewrite(fd, id, ++version));
      for (int id : missing) seen.push_back(this->rewrite(fd, id, ++version));
      for (int id : deleted) {
        Bytes r = makeRecord(id);
        ASSERT_EQ(TW_ISAM_C(isdelete)(fd, reinterpret_cast<char*>(r.data())), 0) << id;
      }
      for (int id : evens(1990, 2610)) seen.push_back(this->rewrite(fd, id, ++version));
      for (int id : deleted) seen.push_back(this->rewrite(fd, id + 1, ++version));
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);
      ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      files[mapped ? 0 : 1][0] = fileBytes(this->base(name) + ".dat");
      files[mapped ? 0 : 1][1] = fileBytes(this->base(name) + ".idx");
    }
    ASSERT_EQ(answers[0].size(), answers[1].size());
    for (std::size_t i = 0; i < answers[0].size(); ++i) {
      ASSERT_EQ(answers[0][i], answers[1][i]) << "rewrite " << i << " of id " << answers[1][i][0];
    }
    // Every existing key was found, every missing one refused.
    int found = 0;
    for (const auto& a : answers[0]) found += a[1] == 0 ? 1 : 0;
    EXPECT_EQ(found, 2 + 2999 + 10);
    EXPECT_TRUE(files[0][0] == files[1][0]);
    EXPECT_TRUE(files[0][1] == files[1][1]);
  }
}

// A node whose level is not one less than its parent's, or whose used length
// lies beyond the node, is left to the search, which fails the rewrite with
// 105 as before and writes nothing.
TYPED_TEST(RewriteByKeyTest, DamagedNodesAreLeftToTheSearch) {
  const keydesc primary = layouts()[0].primary;
  const std::vector<int> ids = shuffled(evens(2, 6000), 9);
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage == 0 ? "level" : "used length");
    std::vector<int> answers[2];
    for (bool mapped : {true, false}) {
      isSetFastReads(mapped);
      const std::string name = (mapped ? "mapped" : "plain") + std::to_string(damage);
      ASSERT_NO_FATAL_FAILURE(this->build(name, primary, ids));
      const int fd = this->openFile(name);
      ASSERT_GE(fd, 0);
      const IsamFile& h = *adminfo[fd].handle;
      const int ns = h.nodeSize;
      const off_t root = static_cast<off_t>(h.paths[0]->kd.k_rootnode - 1) * ns;
      ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
      {
        std::fstream io(this->base(name) + ".idx", std::ios::in | std::ios::out | std::ios::binary);
        Bytes node(ns);
        io.seekg(root);
        io.read(reinterpret_cast<char*>(node.data()), ns);
        const int level = static_cast<int8_t>(node[index_node::level(ns)]);
        ASSERT_GE(level, 2);
        // The root's last child, which the greatest key (id 5998) goes
        // through (the open stands on the first entry, through the first).
        const int used = ldMint(node.data() + index_node::kUsed, 2);
        const off_t child = static_cast<off_t>(entryPointer(node.data() + used - kPointerSize) - 1) * ns;
        if (damage == 0) {
          io.seekp(child + index_node::level(ns));
          io.put(static_cast<char>(level));
        } else {
          io.seekp(child + index_node::kUsed);
          io.put(static_cast<char>((ns - 1) >> 8));
          io.put(static_cast<char>((ns - 1) & 0xFF));
        }
      }
      const Bytes before = fileBytes(this->base(name) + ".dat");
      const int again = this->openFile(name);
      ASSERT_GE(again, 0);
      const std::vector<int> a = this->rewrite(again, 5998, 1);
      answers[mapped ? 0 : 1] = {a[1], a[2]};
      TW_ISAM_C(isclose)(again);
      EXPECT_TRUE(fileBytes(this->base(name) + ".dat") == before);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[0], (std::vector<int>{-1, 105}));
  }
}

// Another process splits the nodes and grows the index file past what the
// handle had mapped: the handle's next rewrites find the records it added,
// and the ones that were there, in their new places.
TYPED_TEST(RewriteByKeyTest, RewritesAfterAnotherProcessSplitTheNodesFindTheirRecords) {
  const keydesc primary = layouts()[0].primary;
  ASSERT_NO_FATAL_FAILURE(this->build("tree", primary, shuffled(evens(0, 2000), 3)));
  const int fd = this->openFile("tree");
  ASSERT_GE(fd, 0);
  for (int id : {0, 500, 1998}) ASSERT_EQ(this->rewrite(fd, id, 1)[1], 0);
  const int cached = this->cachedNodes(fd);
  ASSERT_EQ(inChild([&] {
              const int h = this->openFile("tree");
              if (h < 0) return 1;
              for (int id : shuffled(evens(2000, 12000), 4)) {
                Bytes r = makeRecord(id);
                if (TW_ISAM_C(iswrite)(h, reinterpret_cast<char*>(r.data())) != 0) return 2;
              }
              return TW_ISAM_C(isclose)(h) == 0 ? 0 : 3;
            }),
            0);
  for (int id : shuffled(evens(0, 12000), 8)) {
    const std::vector<int> a = this->rewrite(fd, id, 2);
    ASSERT_EQ(a[1], 0) << id << " " << a[2];
    Bytes r(kLength);
    ASSERT_EQ(TW_ISAM_C(isdata)(fd, reinterpret_cast<char*>(r.data()), a[2]), 0);
    ASSERT_TRUE(r == makeRecord(id, 2)) << id;
  }
  EXPECT_EQ(this->cachedNodes(fd), cached);
  EXPECT_EQ(this->rewrite(fd, 12001, 2)[2], 111);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
