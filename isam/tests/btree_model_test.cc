// A seeded model test of the B-tree: inserts and deletes (100,000 over all
// configurations) under every combination of the compression flags, with
// and without duplicates, on keys with a descending part and null-key
// descriptions, in 256- and 1024-byte nodes. After each batch the index is
// walked forwards and backwards and compared with a std::multimap of the
// same entries, and every node of the file is accounted for.
#include <map>
#include <random>

#include "isam/call_interface.h"
#include "isam/keys.h"
#include "isam/tests/tree_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

constexpr int kOperations = 100000;
constexpr int kBatch = 500;
constexpr int kKeyLength = 16;

struct Config {
  int flags;
  int nodeSize;
};

std::vector<Config> configs() {
  std::vector<Config> all;
  for (int compress = 0; compress < 16; ++compress) {
    for (int dups : {0, 1}) {
      // DCOMPRESS, LCOMPRESS, TCOMPRESS and NULLTRAIL in every combination;
      // null-key descriptions and small nodes on alternate ones.
      int flags = (compress & 1 ? ISK_DCOMPRESS : 0) | (compress & 2 ? ISK_LCOMPRESS : 0) |
                  (compress & 4 ? ISK_TCOMPRESS : 0) | (compress & 8 ? ISK_NULLTRAIL : 0);
      if (dups) flags |= ISK_DUPS;
      if ((compress + dups) % 2 == 1) flags |= ISK_NULLKEY;
      all.push_back({flags, (compress / 2 + dups) % 2 == 0 ? 256 : kNodeSize});
    }
  }
  return all;
}

// Parts: 8 characters, a descending 2-byte integer, 6 characters. Under
// ISK_NULLKEY the character parts are null when blank (or NUL under
// ISK_NULLTRAIL), the integer when 0.
keydesc keyOf(int flags) {
  const int fill = (flags & ISK_NULLKEY) ? ((flags & ISK_NULLTRAIL) ? 0x00 : 0x20) << 8 : 0;
  return makeKey({part(0, 8, CHARTYPE | fill), part(8, 2, INTTYPE | kKeyDescending),
                  part(10, 6, CHARTYPE | fill)},
                 flags);
}

// Keys with long shared prefixes, trailing pads, negative integers and,
// now and then, every part at its fill.
Bytes makeKeyBytes(int v, int flags) {
  const uint8_t pad = (flags & ISK_NULLTRAIL) ? 0x00 : 0x20;
  Bytes key(kKeyLength, pad);
  if (v % 101 == 0) {
    key[8] = key[9] = 0;
    return key;
  }
  const int group = v / 9;
  key[0] = 'k';
  int at = 1;
  for (int g = group; at < 8 && (at == 1 || g > 0); g /= 26) key[at++] = static_cast<uint8_t>('a' + g % 26);
  st_int((v % 9) * 1000 - 4000, key.data() + 8);
  if (v % 3 != 0) {
    key[10] = static_cast<uint8_t>('A' + v % 5);
    if (v % 4 == 0) key[11] = 'x';
  }
  return key;
}

template <class B>
class BTreeModelTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }
};
TYPED_TEST_SUITE(BTreeModelTest, Builds, BuildName);

TYPED_TEST(BTreeModelTest, AgreesWithAMultimapUnderEveryFlagCombination) {
  const std::vector<Config> all = configs();
  const int perConfig = kOperations / static_cast<int>(all.size());
  std::mt19937 random(20240611);
  for (std::size_t c = 0; c < all.size(); ++c) {
    const Config& config = all[c];
    SCOPED_TRACE("flags " + std::to_string(config.flags) + ", node size " +
                 std::to_string(config.nodeSize));
    const std::string base = this->dir_.file("model" + std::to_string(c));
    FileSpec spec;
    spec.reclength = 20;
    spec.nodeSize = config.nodeSize;
    spec.keys = {keyOf(config.flags)};
    ASSERT_TRUE(writeFile(base, spec));
    int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0);
    IsamFile* h = &handleOf(fd);
    const Path& path = *h->paths[0];
    const bool dups = (config.flags & ISK_DUPS) != 0;

    auto less = [&path](const Bytes& a, const Bytes& b) {
      return isKeyCmp(path, a.data(), b.data()) < 0;
    };
    std::multimap<Bytes, int32_t, decltype(less)> model(less);
    std::vector<std::pair<Bytes, int32_t>> live;  // for picking entries to delete
    const int domain = dups ? 700 : 20000;
    int32_t nextRecord = 1;

    auto check = [&] {
      std::vector<Walked> expected;
      for (const auto& [key, rec] : model) expected.push_back({key, rec, 0});
      const std::vector<Walked> forward = walk(*h, 0);
      ASSERT_EQ(forward.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(forward[i], expected[i]) << "entry " << i;
      }
      ASSERT_EQ(walk(*h, 0, true), forward);
      ASSERT_EQ(nodeAccounting(base, *h), "");
    };

    for (int op = 0; op < perConfig; ++op) {
      const bool growing = op < perConfig * 2 / 3;
      const int dice = static_cast<int>(random() % 100);
      if (live.empty() || dice < (growing ? 70 : 35)) {
        const Bytes key = makeKeyBytes(static_cast<int>(random() % domain), config.flags);
        if (isKeyNull(path, key.data())) continue;  // the record writer leaves them out
        const bool present = model.count(key) > 0;
        const int32_t rec = nextRecord++;
        const bool ok = treeInsert(*h, 0, key, rec);
        if (present && !dups) {
          ASSERT_FALSE(ok);
          ASSERT_EQ(h->iserrno, 100);
        } else {
          ASSERT_TRUE(ok) << h->iserrno;
          model.emplace(key, rec);
          live.emplace_back(key, rec);
        }
      } else if (dice < 95) {
        const std::size_t pick = random() % live.size();
        const auto [key, rec] = live[pick];
        ASSERT_TRUE(treeDelete(*h, 0, key, rec)) << h->iserrno;
        live[pick] = live.back();
        live.pop_back();
        auto [from, to] = model.equal_range(key);
        while (from->second != rec) ++from;
        model.erase(from);
      } else {
        // An entry of the key pointing elsewhere is not there.
        const Bytes key = live[random() % live.size()].first;
        ASSERT_FALSE(treeDelete(*h, 0, key, nextRecord + 1));
        ASSERT_EQ(h->iserrno, 111);
      }
      if ((op + 1) % kBatch == 0) check();
      if (::testing::Test::HasFatalFailure()) return;
    }
    check();
    // What is on disk is the same tree.
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0);
    h = &handleOf(fd);
    const std::vector<Walked> reopened = walk(*h, 0);
    ASSERT_EQ(reopened.size(), model.size());
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
