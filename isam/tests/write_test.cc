// Inserting, rewriting and deleting records through the public calls: what
// each leaves in the indexes and the data file, the refusals, the counters,
// keys-only files and variable-length records.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "isam/file_map.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/process.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

Bytes wholeFile(const std::string& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? Bytes{} : readRaw(file, 0, size);
}

// The index file without its header node, whose change counter moves with
// every write.
Bytes indexNodes(const std::string& base) {
  Bytes b = wholeFile(base + ".idx");
  b.erase(b.begin(), b.begin() + std::min<std::size_t>(b.size(), kNodeSize));
  return b;
}

template <class B>
class WriteTest : public RecordFileTest<B> {
 protected:
  // Two indexes: duplicates on bytes 0-1, unique on bytes 4-7.
  int twoIndexes(std::initializer_list<std::string> records) {
    const int fd = this->make(makeKey({part(0, 2, CHARTYPE)}, ISK_DUPS), {});
    keydesc second = makeKey({part(4, 4, CHARTYPE)});
    EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0) << TW_ISAM_C(iserrno);
    for (const std::string& r : records) EXPECT_EQ(this->write(fd, r), 0) << r;
    return fd;
  }

  // Selects the index of the description, positioned on its first record.
  void order(int fd, keydesc kd) {
    std::string r = rec("");
    ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 0, r.data(), ISR_FIRST), 0);
  }

  // Runs the steps on files named "plain", with write calls only, then on
  // "mapped" ones, and expects each of the files to hold the same bytes.
  template <class Run>
  void expectMappedAsPlain(Run&& run, std::initializer_list<const char*> files) {
    isSetFastReads(false);
    run("plain");
    isSetFastReads(true);
    run("mapped");
    for (const char* file : files) {
      SCOPED_TRACE(file);
      const Bytes plain = wholeFile(this->base("plain") + file);
      EXPECT_FALSE(plain.empty());
      EXPECT_EQ(wholeFile(this->base("mapped") + file), plain);
    }
  }

  // Every record in the order of the index selected.
  std::vector<std::string> all(int fd) {
    std::vector<std::string> out;
    for (std::string r = this->read(fd, ISR_FIRST); r.rfind("error", 0) != 0;
         r = this->read(fd, ISR_NEXT)) {
      out.push_back(r);
    }
    return out;
  }
};
TYPED_TEST_SUITE(WriteTest, Builds, BuildName);

TYPED_TEST(WriteTest, DuplicateInsertChangesNoIndex) {
  const int fd = this->twoIndexes({"aa  k001", "bb  k002"});
  const Bytes index = indexNodes(this->base());
  const Bytes data = wholeFile(this->base() + ".dat");
  // The first index takes duplicates; the second refuses.
  EXPECT_EQ(this->write(fd, "cc  k002"), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  EXPECT_EQ(status(), "2222");
  EXPECT_EQ(indexNodes(this->base()), index);
  EXPECT_EQ(wholeFile(this->base() + ".dat"), data);
  // The number it would have taken goes to the next insert.
  EXPECT_EQ(this->write(fd, "aa  k003"), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 3);
  EXPECT_EQ(status(), "0202");
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"aa  k001", "aa  k003", "bb  k002"}));
}

// A key part of length 0 is allowed: its key is empty, and every record has
// it, so a unique index of it holds one record.
TYPED_TEST(WriteTest, KeyOfLengthZero) {
  const int fd = this->make(makeKey({part(2, 0, CHARTYPE)}), {"one"});
  EXPECT_EQ(this->write(fd, "two"), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "one");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "error 110");
  std::string r = rec("ONE");
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "ONE");
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "error 110");
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
}

// Each index keeps the order inserts compare by: whole keys after starts
// that compared a part of them (before the first insert and between
// inserts), each index by its own parts, and an index added later by its own.
TYPED_TEST(WriteTest, InsertsCompareWholeKeysOfTheirOwnIndex) {
  const keydesc unique = makeKey({part(0, 4, CHARTYPE)});
  const keydesc falling = makeKey({part(4, 2, CHARTYPE | kKeyDescending)}, ISK_DUPS);
  ASSERT_EQ(TW_ISAM_C(isclose)(this->make(unique, {"ab01x1", "ab03x3"})), 0);
  // The first insert of the handle opened again follows a start on two bytes.
  const int fd = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  keydesc kd = unique;
  for (int i = 0; i < 2; ++i) {
    std::string r = rec("ab");
    ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 2, r.data(), ISR_EQUAL), 0);
    EXPECT_EQ(this->write(fd, i == 0 ? "ab02x2" : "ab00x0"), 0);
    EXPECT_EQ(this->write(fd, "ab01y1"), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  }
  keydesc second = falling;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0) << TW_ISAM_C(iserrno);
  for (const char* text : {"ab04z4", "ab05a5"}) EXPECT_EQ(this->write(fd, text), 0);
  this->order(fd, unique);
  std::vector<std::string> texts;
  for (const std::string& one : this->all(fd)) texts.push_back(trimmed(one));
  EXPECT_EQ(texts, (std::vector<std::string>{"ab00x0", "ab01x1", "ab02x2", "ab03x3", "ab04z4",
                                             "ab05a5"}));
  this->order(fd, falling);
  texts.clear();
  for (const std::string& one : this->all(fd)) texts.push_back(trimmed(one));
  EXPECT_EQ(texts, (std::vector<std::string>{"ab04z4", "ab03x3", "ab02x2", "ab01x1", "ab00x0",
                                             "ab05a5"}));
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);
}

TYPED_TEST(WriteTest, RewriteMovesOnlyChangedKeys) {
  const int fd = this->twoIndexes({"aa  k001 one", "bb  k002"});
  const Bytes index = indexNodes(this->base());
  std::string r = rec("aa  k001 changed");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 1, r.data()), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 1);
  EXPECT_EQ(indexNodes(this->base()), index);

  // By primary key is refused while the first index takes duplicates.
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 127);
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 127);

  r = rec("aa  k009 moved");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 1, r.data()), 0);
  this->order(fd, makeKey({part(4, 4, CHARTYPE)}));
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"bb  k002", "aa  k009 moved"}));
  this->order(fd, makeKey({part(0, 2, CHARTYPE)}, ISK_DUPS));
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"aa  k009 moved", "bb  k002"}));
  // A clash in the second index refuses the whole rewrite.
  r = rec("cc  k002");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 1, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"aa  k009 moved", "bb  k002"}));
}

TYPED_TEST(WriteTest, RewritesAndDeletesByKeyNumberAndPosition) {
  const int fd = this->make(makeKey({part(0, 2, CHARTYPE)}), {"aa", "bb", "cc", "dd"});
  std::string r = rec("bb new");
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, r.data()), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 2);
  r = rec("zz");
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_EQ(status(), "2323");
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);

  EXPECT_EQ(this->read(fd, ISR_EQUAL, "cc"), "cc");
  r = rec("cc cur");
  EXPECT_EQ(TW_ISAM_C(isrewcurr)(fd, r.data()), 0);
  r = rec("aa");
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 1), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 112);
  EXPECT_EQ(status(), "2143");
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 9), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 112);
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 1, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 112);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"bb new", "cc cur", "dd"}));

  // The deleted number comes back with the next insert.
  EXPECT_EQ(this->write(fd, "ee"), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 1);

  // isrewnxt rewrites the current record and moves on; on the last one it
  // still rewrites, and reports the end.
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "cc"), "cc cur");
  r = rec("cc nxt");
  EXPECT_EQ(TW_ISAM_C(isrewnxt)(fd, r.data()), 0);
  EXPECT_EQ(this->read(fd, ISR_CURR), "dd");
  EXPECT_EQ(this->read(fd, ISR_LAST), "ee");
  r = rec("ee nxt");
  EXPECT_EQ(TW_ISAM_C(isrewnxt)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 110);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"bb new", "cc nxt", "dd", "ee nxt"}));
}

// Record 2 of a file unique on bytes 4-7 with duplicates on bytes 0-1,
// locked by another handle of this process and then by another process:
// every delete and rewrite of it is refused with 107 and leaves the files as
// they were, whether it goes by key, number, position or condition, and
// whether it would move a key or not. Released, the same changes go through.
TYPED_TEST(WriteTest, RecordsLockedElsewhereRefuseDeletesAndRewrites) {
  const int fd = this->make(makeKey({part(4, 4, CHARTYPE)}), {"aa  k001", "aa  k002", "bb  k003"});
  keydesc dups = makeKey({part(0, 2, CHARTYPE)}, ISK_DUPS);
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &dups), 0) << TW_ISAM_C(iserrno);
  const std::string file = this->base();
  const auto lockSecond = [&](int h) {
    return h >= 0 && this->read(h, ISR_EQUAL | ISR_LOCK, "    k002") == "aa  k002";
  };
  const auto refused = [&](const char* holder) {
    SCOPED_TRACE(holder);
    const Bytes index = indexNodes(file);
    const Bytes data = wholeFile(file + ".dat");
    std::string byKey = rec("    k002");
    std::string same = rec("aa  k002 same");
    std::string moved = rec("cc  k002");
    std::string before = rec("aa  k002");
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"isdelete", [&] { return TW_ISAM_C(isdelete)(fd, byKey.data()); }},
        {"isdelrec", [&] { return TW_ISAM_C(isdelrec)(fd, 2); }},
        {"isdelcurr", [&] {
           this->order(fd, dups);
           if (this->read(fd, ISR_NEXT) != "aa  k001" || this->read(fd, ISR_NEXT) != "aa  k002") {
             return -2;
           }
           return TW_ISAM_C(isdelcurr)(fd);
         }},
        {"isrewrite", [&] { return TW_ISAM_C(isrewrite)(fd, same.data()); }},
        {"isrewrec", [&] { return TW_ISAM_C(isrewrec)(fd, 2, moved.data()); }},
        {"isrewrecif", [&] { return TW_ISAM_C(isrewrecif)(fd, 2, before.data(), moved.data()); }},
    };
    for (const auto& [name, call] : calls) {
      EXPECT_EQ(call(), -1) << name;
      EXPECT_EQ(TW_ISAM_C(iserrno), 107) << name;
      EXPECT_EQ(indexNodes(file), index) << name;
      EXPECT_EQ(wholeFile(file + ".dat"), data) << name;
    }
  };

  const int other = TW_ISAM_C(isopen)(file.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_TRUE(lockSecond(other));
  refused("another handle");
  ASSERT_EQ(TW_ISAM_C(isclose)(other), 0);
  {
    HeldByChild child([&] {
      return lockSecond(TW_ISAM_C(isopen)(file.c_str(), ISM_INOUT | ISM_MANULOCK)) ? 0 : 1;
    });
    ASSERT_EQ(child.result(), 0);
    refused("another process");
    EXPECT_EQ(child.end(), 0);
  }

  std::string moved = rec("cc  k002");
  std::string before = rec("aa  k002");
  EXPECT_EQ(TW_ISAM_C(isrewrecif)(fd, 2, before.data(), moved.data()), 0);
  std::string same = rec("cc  k002 same");
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, same.data()), 0);
  this->order(fd, dups);
  EXPECT_EQ(this->read(fd, ISR_FIRST), "aa  k001");
  EXPECT_EQ(TW_ISAM_C(isdelcurr)(fd), 0);
  std::string byKey = rec("    k003");
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, byKey.data()), 0);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"cc  k002 same"}));
  this->order(fd, makeKey({part(4, 4, CHARTYPE)}));
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"cc  k002 same"}));
}

// Deletes and rewrites over many equal keys of a duplicates index, by key,
// number and position in either index (so that a path stands on the entry
// removed, on another entry of its key, or elsewhere), with and without a
// move of the duplicate key: both indexes read back as the model has them,
// equal keys in the order they were put there.
TYPED_TEST(WriteTest, ChangesAmongEqualKeysKeepBothIndexesInOrder) {
  const keydesc unique = makeKey({part(4, 4, CHARTYPE)});
  const keydesc dups = makeKey({part(0, 2, CHARTYPE)}, ISK_DUPS);
  const int fd = this->make(unique, {});
  keydesc second = dups;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0) << TW_ISAM_C(iserrno);
  const std::vector<std::string> groups = {"aa", "bb", "cc"};
  // The records by record number, and each group's records in index order.
  std::map<int, std::string> live;
  std::map<std::string, std::vector<int>> equal;
  const auto text = [&](const std::string& group, int k, int version) {
    char b[24];
    std::snprintf(b, sizeof b, "%s  k%03d v%d", group.c_str(), k, version);
    return std::string(b);
  };
  for (int k = 1; k <= 400; ++k) {
    const std::string& g = groups[static_cast<std::size_t>(k % 7 == 0 ? 2 : k % 2)];
    ASSERT_EQ(this->write(fd, text(g, k, 0)), 0);
    live[k] = text(g, k, 0);
    equal[g].push_back(k);
  }
  std::mt19937 random(56);
  for (int step = 0; step < 300; ++step) {
    auto at = live.begin();
    std::advance(at, static_cast<long>(random() % live.size()));
    const int n = at->first;
    const std::string group = at->second.substr(0, 2);
    auto& same = equal[group];
    const auto place = std::find(same.begin(), same.end(), n);
    const int how = static_cast<int>(random() % 6);
    SCOPED_TRACE("step " + std::to_string(step) + " how " + std::to_string(how));
    if (how < 3) {
      std::string key = rec("    " + at->second.substr(4, 4));
      if (how == 0) {
        ASSERT_EQ(TW_ISAM_C(isdelete)(fd, key.data()), 0);
      } else if (how == 1) {
        ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, n), 0);
      } else {
        // Onto the entry through the duplicates index: its group's first
        // entry, then on along the equal keys.
        this->order(fd, dups);
        std::string g = rec(group);
        ASSERT_EQ(TW_ISAM_C(isstart)(fd, &second, 0, g.data(), ISR_EQUAL), 0);
        for (auto i = same.begin(); i <= place; ++i) this->read(fd, ISR_NEXT);
        ASSERT_EQ(TW_ISAM_C(isrecnum), n);
        ASSERT_EQ(TW_ISAM_C(isdelcurr)(fd), 0);
      }
      same.erase(place);
      live.erase(at);
      continue;
    }
    const bool move = how != 3;
    const auto other = (random() % 2 + 1 + static_cast<std::size_t>(group[0] - 'a')) % 3;
    const std::string to = move ? groups[other] : group;
    std::string r = rec(text(to, n, step + 1));
    if (how == 5) {
      std::string before = rec(at->second);
      ASSERT_EQ(TW_ISAM_C(isrewrecif)(fd, n, before.data(), r.data()), 0);
    } else {
      ASSERT_EQ(TW_ISAM_C(isrewrite)(fd, r.data()), 0);
    }
    at->second = trimmed(r);
    if (move) {
      same.erase(place);
      equal[to].push_back(n);
    }
  }
  std::vector<std::string> byUnique;
  for (const auto& [n, r] : live) byUnique.push_back(r);
  std::sort(byUnique.begin(), byUnique.end(),
            [](const std::string& a, const std::string& b) { return a.substr(4) < b.substr(4); });
  std::vector<std::string> byGroup;
  for (const std::string& g : groups) {
    for (int n : equal[g]) byGroup.push_back(live[n]);
  }
  this->order(fd, unique);
  EXPECT_EQ(this->all(fd), byUnique);
  this->order(fd, dups);
  EXPECT_EQ(this->all(fd), byGroup);
}

TYPED_TEST(WriteTest, WriteCurrentAndWriteLocked) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "cc"});
  EXPECT_EQ(this->read(fd, ISR_FIRST), "aa");
  std::string r = rec("bb");
  EXPECT_EQ(TW_ISAM_C(iswrcurr)(fd, r.data()), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 3);
  EXPECT_EQ(this->read(fd, ISR_NEXT), "cc");

  r = rec("dd");
  EXPECT_EQ(TW_ISAM_C(iswrlock)(fd, r.data()), 0);
  const int other = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(this->read(other, ISR_EQUAL | ISR_LOCK, "dd"), "error 107");
  r = rec("dd x");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(other, 4, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(other, 4), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  // With the lock check on, only records held locked may change.
  EXPECT_EQ(TW_ISAM_C(islockcheck)(fd, 1), 0);
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 4, r.data()), 0);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 1), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 112);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 4), 0);
  EXPECT_EQ(this->read(other, ISR_FIRST | ISR_LOCK), "aa");
}

TYPED_TEST(WriteTest, CountersWrapAndReserve) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "bb"});
  int value = 0;
  EXPECT_EQ(TW_ISAM_C(isuniqueid)(fd, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(TW_ISAM_C(issetunique)(fd, 0x7FFFFFFF), 0);
  EXPECT_EQ(TW_ISAM_C(isuniqueid)(fd, &value), 0);
  EXPECT_EQ(value, 0x7FFFFFFF);
  EXPECT_EQ(TW_ISAM_C(isuniqueid)(fd, &value), 0);
  EXPECT_EQ(value, 1);

  int last = 0;
  EXPECT_EQ(TW_ISAM_C(isgetlastrec)(fd, &last), 0);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(TW_ISAM_C(islastrec)(fd, &last), 0);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(this->write(fd, "cc"), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 4);
  EXPECT_EQ(TW_ISAM_C(issetlastrec)(fd, 10), 0);
  EXPECT_EQ(TW_ISAM_C(isgetlastrec)(fd, &last), 0);
  EXPECT_EQ(last, 10);
  // Another handle sees the counters the header carries.
  const int other = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  EXPECT_EQ(TW_ISAM_C(isuniqueid)(other, &value), 0);
  EXPECT_EQ(value, 2);
}

TYPED_TEST(WriteTest, KeysOnlyFile) {
  keydesc kd = makeKey({part(0, 6, CHARTYPE)});
  const int fd = TW_ISAM_C(isbuild)(this->base().c_str(), 0, &kd, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  for (const char* k : {"bbbbbb", "aaaaaa", "cccccc"}) {
    std::string r(k);
    EXPECT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0);
  }
  std::string r = "aaaaaa";
  EXPECT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  for (int rejected : {TW_ISAM_C(iswrlock)(fd, r.data()), TW_ISAM_C(isrewrec)(fd, 1, r.data()),
                       TW_ISAM_C(isdelrec)(fd, 1)}) {
    EXPECT_EQ(rejected, -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  }

  r = "bbbbbb";
  EXPECT_EQ(TW_ISAM_C(isread)(fd, r.data(), ISR_EQUAL), 0);
  r = "bbbzzz";
  EXPECT_EQ(TW_ISAM_C(isrewcurr)(fd, r.data()), 0);
  r = "aaaaaa";
  EXPECT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0);
  std::vector<std::string> keys;
  r = "      ";
  for (int mode = ISR_FIRST; TW_ISAM_C(isread)(fd, r.data(), mode) == 0; mode = ISR_NEXT) {
    keys.push_back(r);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"bbbzzz", "cccccc"}));
  EXPECT_EQ(TW_ISAM_C(isdelcurr)(fd), 0);
  r = "      ";
  EXPECT_EQ(TW_ISAM_C(isread)(fd, r.data(), ISR_FIRST), 0);
  EXPECT_EQ(r, "bbbzzz");
  EXPECT_EQ(TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT), -1);
}

TYPED_TEST(WriteTest, MaskedRecordsStayOutOfMaskedIndexes) {
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = TW_ISAM_C(isbuild)(this->base().c_str(), kRecordLength, &kd,
                                    ISM_INOUT | ISM_MANULOCK | ISM_MASKED);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  int mode = 0;
  TW_ISAM_C(isgetmode)(fd, &mode);
  if (!(mode & ISM_MASKED)) GTEST_SKIP() << "the build makes no masked files";
  keydesc second = makeKey({part(4, 4, CHARTYPE)});
  ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0);
  EXPECT_EQ(TW_ISAM_C(issetmask)(fd, 2), 0);
  EXPECT_EQ(this->write(fd, "aa  k001"), 0);
  EXPECT_EQ(TW_ISAM_C(issetmask)(fd, 0), 0);
  EXPECT_EQ(this->write(fd, "bb  k002"), 0);
  this->order(fd, second);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"bb  k002"}));
  // Reading loads the record's mask; a rewrite with the bit cleared adds the entry.
  EXPECT_EQ(TW_ISAM_C(isdata)(fd, rec("").data(), 1), 0);
  EXPECT_EQ(TW_ISAM_C(isgetmask)(fd), 2);
  EXPECT_EQ(TW_ISAM_C(issetmask)(fd, 0), 0);
  std::string r = rec("aa  k001");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 1, r.data()), 0);
  EXPECT_EQ(this->all(fd), (std::vector<std::string>{"aa  k001", "bb  k002"}));
}

// The permissions of this process's mappings of the file ("rw-s", "r--s"),
// from /proc/self/maps.
std::set<std::string> mappingsOf(const std::string& file) {
  std::set<std::string> modes;
  std::ifstream maps("/proc/self/maps");
  const std::string path = std::filesystem::canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
      const auto at = line.find(' ');
      modes.insert(line.substr(at + 1, 4));
    }
  }
  return modes;
}

// Writes under ISM_SYNCWRITE must wait for the disk, which only write calls
// on its O_SYNC descriptors do: those descriptors are mapped read-only, also
// for a handle without the mode that shares them, while a plain open maps
// its files for writing.
TYPED_TEST(WriteTest, SynchronousDescriptorsAreNeverWrittenThroughAMapping) {
  ASSERT_EQ(TW_ISAM_C(isclose)(this->make(makeKey({part(0, 4, CHARTYPE)}), {"k001"})), 0);
  const std::string b = this->base();
  const int sync = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_MANULOCK | ISM_SYNCWRITE);
  ASSERT_GE(sync, 0) << TW_ISAM_C(iserrno);
  const int shared = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(shared, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->write(sync, "k002"), 0);
  EXPECT_EQ(this->write(shared, "k003"), 0);
  std::string r = rec("k001");
  EXPECT_EQ(TW_ISAM_C(isdelete)(shared, r.data()), 0);
  EXPECT_EQ(this->read(sync, ISR_FIRST), "k002");
  EXPECT_EQ(this->read(shared, ISR_LAST), "k003");
  for (const char* ext : {".idx", ".dat"}) {
    EXPECT_EQ(mappingsOf(b + ext), std::set<std::string>{"r--s"}) << ext;
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(shared), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(sync), 0);
  const int plain = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(this->write(plain, "k004"), 0);
  EXPECT_EQ(this->read(plain, ISR_FIRST), "k002");
  for (const char* ext : {".idx", ".dat"}) {
    EXPECT_EQ(mappingsOf(b + ext), std::set<std::string>{"rw-s"}) << ext;
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(plain), 0);
}

// Changed bytes at the edges of the words and 32-byte blocks the writes
// compare a range in, one or two of them (in one word or two), each put
// into the index file's node 3 through the writable mapping; and a deleted
// slot becoming live with other bytes changed before and after its state
// byte. Whatever way each takes (one store, a copy, a write call), the file
// ends up holding the bytes given, and unchanged ranges write nothing.
TYPED_TEST(WriteTest, ChangedBytesReachTheFileWhereverTheyLie) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"k001", "k002", "k003"});
  IsamFile& h = handleOf(fd);
  const std::string b = this->base();
  const off_t node = 2 * kNodeSize;
  const std::vector<std::vector<std::size_t>> cases = {
      {},       {0},        {1023},    {0, 1023}, {7, 8},   {8, 15},   {31, 32},
      {32, 63}, {500, 507}, {504, 511}, {24, 1000}, {992, 1023}, {1000, 1001, 1016}};
  for (const auto& changed : cases) {
    Bytes now = readRaw(b + ".idx", node, kNodeSize);
    for (std::size_t at : changed) now[at] = static_cast<uint8_t>(now[at] ^ 0x5A);
    ASSERT_NE(is_mapped_for_write(&h, kKindIndex, kNodeSize, node), nullptr);
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] { is_write_changed(&h, kKindIndex, now.data(), now.size(), node); }),
              1);
    EXPECT_EQ(readRaw(b + ".idx", node, kNodeSize), now) << ::testing::PrintToString(changed);
  }
  std::string r = rec("k002");
  ASSERT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0);
  const off_t second = h.slotLength;
  const std::size_t state = slot::state(h.reclength);
  const std::vector<std::vector<std::size_t>> slotCases = {{}, {0}, {7, 8}, {19}};
  for (const auto& changed : slotCases) {
    Bytes now = readRaw(b + ".dat", second, static_cast<std::size_t>(h.slotLength));
    ASSERT_EQ(now[state], slot::kDeleted);
    for (std::size_t at : changed) now[at] = static_cast<uint8_t>(now[at] ^ 0x5A);
    now[state] = slot::kLive;
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] {
                       is_write_changed(&h, kKindData, now.data(), now.size(), second,
                                        Publish::slotState, state);
                     }),
              1);
    EXPECT_EQ(readRaw(b + ".dat", second, static_cast<std::size_t>(h.slotLength)), now)
        << ::testing::PrintToString(changed);
    now[state] = slot::kDeleted;
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] { is_write_changed(&h, kKindData, &now[state], 1, second + state); }),
              1);
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// One byte changed at the data file's edges: the last byte of a file whose
// size is no multiple of 8 (the state byte of its last slot, whose 8-byte
// word runs past the end), the first byte, one inside, and one just past the
// end, which only a write call can add (the file grows by it). Each ends up
// in the file as given, and nothing else moves.
TYPED_TEST(WriteTest, OneByteReachesTheDataFileAtItsEndsAndPastIt) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"k001", "k002", "k003"});
  IsamFile& h = handleOf(fd);
  const std::string dat = this->base() + ".dat";
  Bytes file = wholeFile(dat);
  ASSERT_EQ(file.size(), static_cast<std::size_t>(3 * h.slotLength));
  ASSERT_NE(file.size() % 8, 0U);
  const std::size_t last = file.size() - 1;
  const std::vector<std::pair<std::size_t, uint8_t>> cases = {
      {last, slot::kDeleted}, {last, slot::kLive}, {0, 'x'}, {last - 7, 'y'},
      {last - 8, 'z'},        {file.size(), 'w'},  {file.size(), 'v'}};
  for (const auto& [at, value] : cases) {
    if (at == file.size()) file.push_back(0);
    file[at] = value;
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] {
                       is_write_changed(&h, kKindData, &file[at], 1, static_cast<off_t>(at));
                     }),
              1);
    EXPECT_EQ(wholeFile(dat), file) << at << " " << int{value};
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Slots spanning a page boundary and the data file's last slot, appended,
// deleted and taken again: the mapped path leaves the bytes that write
// calls alone leave.
TYPED_TEST(WriteTest, SlotsAtPageBoundariesAndTheFilesEndMappedAndPlain) {
  auto run = [&](const std::string& name) {
    keydesc kd = makeKey({part(0, 6, CHARTYPE)});
    const int fd = TW_ISAM_C(isbuild)(this->base(name).c_str(), kRecordLength, &kd,
                                      ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    char key[8];
    // 21-byte slots: slot 196 spans the first page boundary, 391 the second.
    for (int i = 1; i <= 400; ++i) {
      std::snprintf(key, sizeof key, "k%05d", i);
      ASSERT_EQ(this->write(fd, key), 0) << i;
      if (i == 196 || i == 300 || i == 400) {
        std::string r = rec(key);
        ASSERT_EQ(TW_ISAM_C(isdelete)(fd, r.data()), 0) << i;
        ASSERT_EQ(this->write(fd, std::string(key) + "again"), 0) << i;
      }
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  };
  this->expectMappedAsPlain(run, {".idx", ".dat"});
}

// Nodes whose used length changes, put as index nodes are: bytes appended
// past the file's used length, entries moved, a node that shrinks (its last
// byte in the file changed, or already zero as the new one has it), and
// lengths inside the first words. Each ends up in the file as given.
TYPED_TEST(WriteTest, NodesWhoseUsedLengthChangesReachTheFileEveryWay) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"k001"});
  IsamFile& h = handleOf(fd);
  const std::string b = this->base();
  const off_t node = 2 * kNodeSize;
  struct Case {
    std::size_t was, used;
    bool moved;      // bytes before the old end change too
    bool zeroLast;   // the file's last used byte is already 0
  };
  const std::vector<Case> cases = {
      {40, 60, false, false}, {40, 60, true, false},  {300, 120, false, false},
      {300, 120, false, true}, {12, 30, true, false}, {30, 12, false, false},
      {17, 16, false, false}, {2, 40, false, false},  {600, 601, true, false}};
  for (const Case& c : cases) {
    Bytes file(kNodeSize, 0);
    for (std::size_t i = 2; i < c.was; ++i) file[i] = static_cast<uint8_t>(i % 251 + 1);
    if (c.zeroLast) file[c.was - 1] = 0;
    st_int(static_cast<int>(c.was), file.data());
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] { is_write(&h, kKindIndex, file.data(), file.size(), node); }),
              1);
    Bytes now(kNodeSize, 0);
    for (std::size_t i = 2; i < c.used; ++i) {
      now[i] = i < c.was ? file[i] : static_cast<uint8_t>(i % 13 + 7);
    }
    if (c.moved) now[2] = static_cast<uint8_t>(now[2] ^ 0x5A);
    st_int(static_cast<int>(c.used), now.data());
    ASSERT_NE(is_mapped_for_write(&h, kKindIndex, kNodeSize, node), nullptr);
    ASSERT_EQ(inCall(h, CallKind::write,
                     [&] {
                       is_write_changed(&h, kKindIndex, now.data(), now.size(), node,
                                        Publish::usedLength);
                     }),
              1);
    EXPECT_EQ(readRaw(b + ".idx", node, kNodeSize), now)
        << c.was << " -> " << c.used << (c.moved ? " moved" : "") << (c.zeroLast ? " zero" : "");
  }
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Four bytes stored as one, at every place in and across the file's words
// of a node and where they end a page: the file holds the bytes given; the
// bytes equal to the file's store nothing. Four bytes that cross a page, or
// with the mapping not used, are refused and leave the file as it was.
TYPED_TEST(WriteTest, FourBytesGoInOneStoreInsideAPage) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {});
  for (int i = 0; i < 600; ++i) ASSERT_EQ(this->write(fd, "k" + std::to_string(100 + i)), 0);
  IsamFile& h = handleOf(fd);
  const std::string idx = this->base() + ".idx";
  ASSERT_GE(std::filesystem::file_size(idx), static_cast<std::uintmax_t>(kPageBytes + 8));
  const off_t node = 2 * kNodeSize;
  const auto storeFour = [&](const Bytes& four, off_t at) {
    bool stored = false;
    EXPECT_EQ(inCall(h, CallKind::write,
                     [&] { stored = is_store_four(&h, kKindIndex, four.data(), at); }),
              1);
    return stored;
  };
  for (const off_t in : {0, 2, 4, 5, 6, 7, 9, 1020}) {
    const off_t at = node + in;
    Bytes four = readRaw(idx, at, 4);
    ASSERT_TRUE(storeFour(four, at)) << in;
    EXPECT_EQ(readRaw(idx, at, 4), four) << in;
    for (uint8_t& b : four) b = static_cast<uint8_t>(b ^ 0xA5);
    const Bytes before = readRaw(idx, node, kNodeSize);
    ASSERT_TRUE(storeFour(four, at)) << in;
    Bytes want = before;
    std::copy(four.begin(), four.end(), want.begin() + in);
    EXPECT_EQ(readRaw(idx, node, kNodeSize), want) << in;
  }
  const Bytes edge = readRaw(idx, kPageBytes - 4, 8);
  EXPECT_TRUE(storeFour({1, 2, 3, 4}, kPageBytes - 4));
  EXPECT_EQ(readRaw(idx, kPageBytes - 4, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(storeFour({5, 6, 7, 8}, kPageBytes - 2));
  EXPECT_EQ(readRaw(idx, kPageBytes, 4), Bytes(edge.begin() + 4, edge.end()));
  isSetFastReads(false);
  const Bytes kept = readRaw(idx, node + 6, 4);
  EXPECT_FALSE(storeFour({9, 9, 9, 9}, node + 6));
  isSetFastReads(true);
  EXPECT_EQ(readRaw(idx, node + 6, 4), kept);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

// Random loads through three index shapes: a signed integer with text (the
// word compare), duplicates, and a descending integer part (the general
// compare). Enough records split leaves and roots more than once; every
// index must walk in its key order (duplicates in the order written), pass
// its check, and a load through the mapping must leave the bytes of one
// written with write calls only.
TYPED_TEST(WriteTest, RandomLoadsSplitIntoTheKeyOrderMappedAndPlain) {
  constexpr int kRecords = 4000;
  const keydesc unique = makeKey({part(0, 4, LONGTYPE), part(4, 8, CHARTYPE)});
  const keydesc dups = makeKey({part(12, 2, CHARTYPE)}, ISK_DUPS);
  const keydesc falling =
      makeKey({part(14, 4, LONGTYPE | kKeyDescending), part(0, 4, LONGTYPE), part(4, 8, CHARTYPE)});
  std::mt19937 random(20261228);
  std::vector<std::string> records;
  for (int i = 0; i < kRecords; ++i) {
    std::string r(kRecordLength, ' ');
    st_long(static_cast<int32_t>(random() % 3000) - 1500, reinterpret_cast<uint8_t*>(r.data()));
    std::snprintf(r.data() + 4, 9, "%08d", i);
    r[12] = static_cast<char>('a' + random() % 3);
    r[13] = static_cast<char>('a' + random() % 26);
    st_long(static_cast<int32_t>(random() % 200) - 100, reinterpret_cast<uint8_t*>(r.data() + 14));
    records.push_back(r);
  }
  auto number = [](const std::string& r, int at) {
    return ld_long(reinterpret_cast<const uint8_t*>(r.data() + at));
  };
  // Expected orders: stable sorts of the records as written.
  std::vector<std::vector<std::string>> expected(3, records);
  auto byId = [&](const std::string& a, const std::string& b) {
    return number(a, 0) != number(b, 0) ? number(a, 0) < number(b, 0)
                                        : a.compare(4, 8, b, 4, 8) < 0;
  };
  std::stable_sort(expected[0].begin(), expected[0].end(), byId);
  std::stable_sort(expected[1].begin(), expected[1].end(),
                   [](const auto& a, const auto& b) { return a.compare(12, 2, b, 12, 2) < 0; });
  std::stable_sort(expected[2].begin(), expected[2].end(), [&](const auto& a, const auto& b) {
    return number(a, 14) != number(b, 14) ? number(a, 14) > number(b, 14) : byId(a, b);
  });
  auto run = [&](const std::string& name) {
    keydesc first = unique;
    const int fd = TW_ISAM_C(isbuild)(this->base(name).c_str(), kRecordLength, &first,
                                      ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (keydesc kd : {dups, falling}) ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &kd), 0);
    for (std::string r : records) ASSERT_EQ(TW_ISAM_C(iswrite)(fd, r.data()), 0) << TW_ISAM_C(iserrno);
    int k = 0;
    for (keydesc kd : {unique, dups, falling}) {
      SCOPED_TRACE(k);
      std::string r(kRecordLength, ' ');
      ASSERT_EQ(TW_ISAM_C(isstart)(fd, &kd, 0, r.data(), ISR_FIRST), 0);
      std::vector<std::string> walked;
      while (TW_ISAM_C(isread)(fd, r.data(), ISR_NEXT) == 0) walked.push_back(r);
      EXPECT_EQ(TW_ISAM_C(iserrno), 110);
      EXPECT_TRUE(walked == expected[k]);
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, ++k), 0);
    }
    // The root of the unique index split twice: it is two levels above
    // the leaves.
    const Bytes root = rawNode(this->base(name), handleOf(fd).paths[0]->kd.k_rootnode);
    EXPECT_EQ(root[index_node::level(kNodeSize)], 2);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  };
  this->expectMappedAsPlain(run, {".idx", ".dat"});
}

// Another process changes the header between two inserts of this handle:
// the highest record number, the user information at the node's end, the
// data free list (the inserts after its deletes take the freed numbers
// again, so the lists change and the header goes out whole), the unique id;
// and an outside write puts bytes between the header's fields. Each insert
// gets the number a reader of the whole header would give it and the
// handle sees the other's user information; the files end as the same
// steps leave them with write calls only, the outside bytes still there.
TYPED_TEST(WriteTest, InsertsBesideAnotherProcessChangingTheHeaderWriteWhatThePlainPathWrites) {
  const Bytes outside = {'m', 'i', 'd', '!'};
  constexpr off_t kOutsideAt = 200;
  const std::string info = "userinfo10";
  auto run = [&](const std::string& name) {
    const std::string base = this->base(name);
    keydesc kd = makeKey({part(0, 4, CHARTYPE)});
    const int built = TW_ISAM_C(isbuild)(base.c_str(), kRecordLength, &kd, ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(built, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(TW_ISAM_C(isclose)(built), 0);
    const int fd = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (const char* r : {"a001", "a002", "a003"}) ASSERT_EQ(this->write(fd, r), 0) << r;
    int other = -1;
    auto removed = [&](const char* key) {
      std::string r = rec(key);
      return TW_ISAM_C(isdelete)(other, r.data()) == 0 ? 0 : 200;
    };
    Peer peer({
        [&] {
          other = TW_ISAM_C(isopen)(base.c_str(), ISM_INOUT | ISM_MANULOCK);
          return other >= 0 ? 0 : 200;
        },
        [&] { return this->write(other, "p001") == 0 ? 0 : 200; },
        [&] {
          std::string bytes = info;
          return TW_ISAM_C(isuserinfo)(other, 1, bytes.data()) == 0 ? 0 : 200;
        },
        [&] { return removed("a001"); },
        [&] { return TW_ISAM_C(issetunique)(other, 77) == 0 ? 0 : 200; },
        [&] { return 0; },  // the outside write, made by the test
        [&] { return removed("a002"); },
        [&] { return TW_ISAM_C(isclose)(other) == 0 ? 0 : 200; },
    });
    ASSERT_EQ(peer.run(0), 0);
    // The number each insert after the other's step gets.
    const int32_t numbers[] = {5, 6, 1, 7, 8, 2};
    for (std::size_t step = 1; step <= std::size(numbers); ++step) {
      SCOPED_TRACE(step);
      ASSERT_EQ(peer.run(step), 0);
      if (step == 5) writeRaw(base + ".idx", kOutsideAt, outside);
      ASSERT_EQ(this->write(fd, "b00" + std::to_string(step)), 0) << TW_ISAM_C(iserrno);
      EXPECT_EQ(TW_ISAM_C(isrecnum), numbers[step - 1]);
      if (step >= 2) {
        std::string seen(info.size(), ' ');
        ASSERT_EQ(TW_ISAM_C(isuserinfo)(fd, 0, seen.data()), 0);
        EXPECT_EQ(seen, info);
      }
    }
    ASSERT_EQ(peer.run(std::size(numbers) + 1), 0);
    EXPECT_EQ(peer.end(), 0);
    int32_t unique = 0;
    ASSERT_EQ(TW_ISAM_C(isuniqueid)(fd, &unique), 0);
    EXPECT_EQ(unique, 77);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);
    this->order(fd, kd);
    std::vector<std::string> keys;
    for (const std::string& r : this->all(fd)) keys.push_back(trimmed(r));
    EXPECT_EQ(keys, (std::vector<std::string>{"a003", "b001", "b002", "b003", "b004", "b005",
                                              "b006", "p001"}));
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    EXPECT_EQ(readRaw(base + ".idx", kOutsideAt, outside.size()), outside);
  };
  this->expectMappedAsPlain(run, {".idx", ".dat"});
}

// Variable parts around the sizes where a piece fills a node of its own.
constexpr int kFixed = kRecordLength;
constexpr int kMax = kFixed + 2600;
constexpr int kSizes[] = {0, 1, 2, 500, 993, 994, 995, 997, 998, 999, 1500, 1987, 1988, 1989, 2600};

std::string varRecord(std::mt19937& random, int key, int length) {
  std::string r(length, ' ');
  const std::string k = std::to_string(1000 + key);
  r.replace(0, k.size(), k);
  for (int i = kFixed; i < length; ++i) {
    r[i] = random() % 4 == 0 ? ' ' : static_cast<char>('a' + random() % 26);
  }
  return r;
}

template <class B>
class VarlenRecordTest : public WriteTest<B> {
 protected:
  int writeVar(int fd, const std::string& r) {
    std::string b = r;
    b.resize(kMax);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    return TW_ISAM_C(iswrite)(fd, b.data());
  }
  int rewriteVar(int fd, const std::string& r) {
    std::string b = r;
    b.resize(kMax);
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    return TW_ISAM_C(isrewrite)(fd, b.data());
  }
  // One seeded step on the record with the key: inserted when the model has
  // none, else rewritten (two times in three) or deleted; the model follows.
  // The length is drawn only for a record written.
  template <class Length>
  void varStep(int fd, std::mt19937& random, std::map<int, std::string>& model, int key,
               Length&& length, int step) {
    const auto it = model.find(key);
    if (it == model.end()) {
      const std::string r = varRecord(random, key, length());
      ASSERT_EQ(writeVar(fd, r), 0) << step << " " << TW_ISAM_C(iserrno);
      model[key] = r;
    } else if (random() % 3 != 0) {
      const std::string r = varRecord(random, key, length());
      ASSERT_EQ(rewriteVar(fd, r), 0) << step << " " << TW_ISAM_C(iserrno);
      it->second = r;
    } else {
      std::string b = it->second;
      ASSERT_EQ(TW_ISAM_C(isdelete)(fd, b.data()), 0) << step;
      model.erase(it);
    }
  }
  // The record with the key, "" when none.
  std::string readVar(int fd, int key, int mode = ISR_EQUAL) {
    std::string b(kMax, '#');
    const std::string k = std::to_string(1000 + key);
    b.replace(0, k.size(), k);
    if (TW_ISAM_C(isread)(fd, b.data(), mode) != 0) return "";
    return b.substr(0, TW_ISAM_C(isreclen));
  }
};
TYPED_TEST_SUITE(VarlenRecordTest, Builds, BuildName);

TYPED_TEST(VarlenRecordTest, SeededSequenceStaysSound) {
  for (const int mode : {ISM_VARLEN, ISM_VARLEN | ISM_COMPRESS}) {
    SCOPED_TRACE(mode);
    keydesc kd = makeKey({part(0, 4, CHARTYPE)});
    const std::string name = this->base(mode & ISM_COMPRESS ? "packed" : "plain");
    const int fd = TW_ISAM_C(isvbuild)(name.c_str(), kFixed, kMax, &kd,
                                       ISM_INOUT | ISM_MANULOCK | mode);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    std::mt19937 random(20261221);
    std::map<int, std::string> model;
    auto length = [&] { return kFixed + kSizes[random() % std::size(kSizes)]; };
    for (int step = 0; step < 300; ++step) {
      const int key = static_cast<int>(random() % 40);
      ASSERT_NO_FATAL_FAILURE(this->varStep(fd, random, model, key, length, step));
      const auto now = model.find(key);
      ASSERT_EQ(this->readVar(fd, key), now == model.end() ? "" : now->second) << step;
    }
    // Every record read back in key order, with its whole length.
    auto m = model.begin();
    for (std::string r = this->readVar(fd, 0, ISR_FIRST); !r.empty();
         r = this->readVar(fd, 0, ISR_NEXT), ++m) {
      ASSERT_NE(m, model.end());
      EXPECT_EQ(r, m->second);
      EXPECT_EQ(TW_ISAM_C(isreclen), static_cast<int>(m->second.size()));
    }
    EXPECT_EQ(m, model.end());
    int32_t stats[6] = {};
    EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd, stats), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

TYPED_TEST(VarlenRecordTest, TooLongIsRefusedAndChangesNothing) {
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = TW_ISAM_C(isvbuild)(this->base().c_str(), kFixed, kMax, &kd,
                                     ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  std::mt19937 random(5);
  const std::string r = varRecord(random, 1, kFixed + 1500);
  ASSERT_EQ(this->writeVar(fd, r), 0);
  const Bytes index = indexNodes(this->base());
  std::string big = varRecord(random, 1, kMax);
  std::string b = big + "x";
  TW_ISAM_C(isreclen) = kMax + 1;
  EXPECT_EQ(TW_ISAM_C(isrewrite)(fd, b.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 132);
  TW_ISAM_C(isreclen) = kMax + 1;
  b = varRecord(random, 2, kMax + 1);
  EXPECT_EQ(TW_ISAM_C(iswrite)(fd, b.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 132);
  EXPECT_EQ(indexNodes(this->base()), index);
  EXPECT_EQ(this->readVar(fd, 1), r);
  EXPECT_EQ(this->readVar(fd, 2), "");
  // The whole maximum fits; a short record has no variable part at all.
  EXPECT_EQ(this->rewriteVar(fd, big), 0);
  EXPECT_EQ(this->readVar(fd, 1), big);
  const std::string small = varRecord(random, 1, kFixed);
  EXPECT_EQ(this->rewriteVar(fd, small), 0);
  EXPECT_EQ(this->readVar(fd, 1), small);
  EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(fd, nullptr), 0);
}

// Writes inside the files go through the mapping unless reads are plain;
// either way every call leaves the same bytes: a seeded run of inserts,
// deletes, reinserts into freed slots, rewrites in place and with moved
// keys, over a fixed-length file with two indexes and a variable-length
// one, once each way, must leave identical files.
TYPED_TEST(VarlenRecordTest, MappedAndPlainWritesLeaveTheSameBytes) {
  auto run = [&](const std::string& name) {
    keydesc unique = makeKey({part(0, 4, CHARTYPE)});
    keydesc dups = makeKey({part(4, 2, CHARTYPE)}, ISK_DUPS);
    const std::string fixed = this->base(name + "_fixed");
    const std::string var = this->base(name + "_var");
    const int f = TW_ISAM_C(isbuild)(fixed.c_str(), kRecordLength, &unique,
                                     ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(f, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(TW_ISAM_C(isaddindex)(f, &dups), 0) << TW_ISAM_C(iserrno);
    const int v = TW_ISAM_C(isvbuild)(var.c_str(), kFixed, kMax, &unique,
                                      ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
    ASSERT_GE(v, 0) << TW_ISAM_C(iserrno);
    std::mt19937 random(20261227);
    std::map<int, std::string> fixedModel;
    std::map<int, std::string> varModel;
    for (int step = 0; step < 1500; ++step) {
      const int key = static_cast<int>(random() % 400);
      char text[32];
      std::snprintf(text, sizeof text, "%04d%02d", key, static_cast<int>(random() % 30));
      std::string r = rec(text);
      const auto it = fixedModel.find(key);
      if (it == fixedModel.end()) {
        ASSERT_EQ(TW_ISAM_C(iswrite)(f, r.data()), 0) << step << " " << TW_ISAM_C(iserrno);
        fixedModel[key] = r;
      } else if (random() % 3 != 0) {
        // Half of the rewrites keep the duplicate key, so no node moves.
        if (random() % 2 == 0) r.replace(4, 2, it->second.substr(4, 2));
        r[10] = static_cast<char>('a' + step % 26);
        ASSERT_EQ(TW_ISAM_C(isrewrite)(f, r.data()), 0) << step << " " << TW_ISAM_C(iserrno);
        it->second = r;
      } else {
        ASSERT_EQ(TW_ISAM_C(isdelete)(f, it->second.data()), 0) << step;
        fixedModel.erase(it);
      }
      if (step % 5 != 0) continue;
      auto length = [&] { return kFixed + kSizes[random() % std::size(kSizes)]; };
      ASSERT_NO_FATAL_FAILURE(this->varStep(v, random, varModel, key % 40, length, step));
    }
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(f), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(f, 1), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(f, 2), 0);
    EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(v, nullptr), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(f), 0);
    EXPECT_EQ(TW_ISAM_C(isclose)(v), 0);
  };
  this->expectMappedAsPlain(run, {"_fixed.idx", "_fixed.dat", "_var.idx", "_var.dat"});
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
