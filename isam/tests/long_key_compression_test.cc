// Leading compression of keys longer than 127 bytes: the entry's count byte
// cannot describe every such key, so builds and added indexes refuse the
// description; the other compression flags hold keys of any length, and a
// file made with such an index before still opens, stores and clusters.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "isam/call_interface.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

constexpr int kRecord = 300;
constexpr int kIdAt = 290;  // a plain unique key the files are built with

// A description and a record content that no leading count could describe
// in an entry of that index (the key bytes start at offset 0).
struct Shape {
  const char* what;
  keydesc kd;
  Bytes key;
};

Bytes text(const char* s, int length, uint8_t pad) {
  Bytes b(length, pad);
  std::memcpy(b.data(), s, std::strlen(s));
  return b;
}

Bytes withNulFirst(int length) {
  Bytes b(length, 'k');
  b[0] = 0;
  return b;
}

Bytes smallLong() {
  Bytes b = text("", 200, 'n');
  b[0] = b[1] = b[2] = 0;
  b[3] = 1;
  return b;
}

std::vector<Shape> shapes(int l_flags) {
  return {
      {"bytes beginning with a NUL", makeKey({part(0, 200, CHARTYPE)}, l_flags),
       withNulFirst(200)},
      {"a small number before text",
       makeKey({part(0, 4, LONGTYPE), part(4, 196, CHARTYPE)}, l_flags), smallLong()},
      {"a short text zero-filled", makeKey({part(0, 150, ZSTRTYPE)}, l_flags | ISK_DCOMPRESS),
       text("abc", 150, 0)},
      {"one byte over the count", makeKey({part(0, 128, CHARTYPE)}, l_flags), withNulFirst(128)},
  };
}

std::vector<Shape> failingShapes() {
  std::vector<Shape> v = shapes(ISK_LCOMPRESS);
  const std::vector<Shape> lt = shapes(ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DUPS);
  v.insert(v.end(), lt.begin(), lt.end());
  v.push_back({"text without trailing blanks, both counts",
               makeKey({part(0, 200, CHARTYPE)}, ISK_LCOMPRESS | ISK_TCOMPRESS), Bytes(200, 'x')});
  v.push_back({"short text NUL-padded, both counts",
               makeKey({part(0, 200, CHARTYPE)}, ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_NULLTRAIL),
               text("abc", 200, 0)});
  return v;
}

// A record holding key at 0 and a unique id at kIdAt.
Bytes record(const Bytes& key, int id) {
  Bytes r(kRecord, ' ');
  std::copy(key.begin(), key.end(), r.begin());
  const std::string n = std::to_string(1000 + id);
  std::copy(n.begin(), n.end(), r.begin() + kIdAt);
  return r;
}

keydesc byId() { return makeKey({part(kIdAt, 4, CHARTYPE)}); }

int writeRecord(int fd, Bytes r) {
  return TW_ISAM_C(iswrite)(fd, reinterpret_cast<char*>(r.data()));
}

template <class B>
class LongKeyCompressionTest : public tw::testing::TempDirTest {
 protected:
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  std::string base(const std::string& name) { return dir_.file(name); }
};
TYPED_TEST_SUITE(LongKeyCompressionTest, Builds, BuildName);

// Reads the record holding key through the index kd describes.
bool readsBack(int fd, const keydesc& kd, const Bytes& key, int id) {
  keydesc k = kd;
  Bytes r = record(key, id);
  Bytes got(kRecord, '?');
  if (TW_ISAM_C(isstart)(fd, &k, 0, reinterpret_cast<char*>(r.data()), ISR_EQUAL) != 0) {
    return false;
  }
  if (TW_ISAM_C(isread)(fd, reinterpret_cast<char*>(got.data()), ISR_CURR) != 0) return false;
  return got == r;
}

TYPED_TEST(LongKeyCompressionTest, LeadingCountsOfLongKeysAreRefusedWhenTheIndexIsMade) {
  int n = 0;
  for (const Shape& s : failingShapes()) {
    SCOPED_TRACE(std::string(s.what) + ", flags " + std::to_string(s.kd.k_flags));
    const std::string b = this->base("b" + std::to_string(n));
    keydesc kd = s.kd;
    EXPECT_EQ(TW_ISAM_C(isbuild)(b.c_str(), kRecord, &kd, ISM_INOUT | ISM_EXCLLOCK), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 103);
    EXPECT_FALSE(exists(b + ".idx"));
    EXPECT_FALSE(exists(b + ".dat"));

    // A file that already holds a record with such a key keeps its one index.
    const std::string a = this->base("a" + std::to_string(n++));
    keydesc id = byId();
    const int fd = TW_ISAM_C(isbuild)(a.c_str(), kRecord, &id, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(writeRecord(fd, record(s.key, 1)), 0) << TW_ISAM_C(iserrno);
    kd = s.kd;
    EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &kd), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 103);
    dictinfo di{};
    ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 1);
    EXPECT_TRUE(readsBack(fd, id, s.key, 1));
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

TYPED_TEST(LongKeyCompressionTest, OtherFlagsAndShortKeysHoldTheSameContents) {
  struct Case {
    const char* what;
    int flags;
    int length;
  };
  const Case cases[] = {
      {"trailing and duplicate compression", ISK_TCOMPRESS | ISK_DCOMPRESS | ISK_DUPS, 200},
      {"NUL trailing compression", ISK_TCOMPRESS | ISK_NULLTRAIL, 200},
      {"duplicate compression", ISK_DCOMPRESS | ISK_DUPS, 200},
      {"leading compression of 127 bytes", ISK_LCOMPRESS, 127},
      {"every compression of 127 bytes", ISK_LCOMPRESS | ISK_TCOMPRESS | ISK_DCOMPRESS | ISK_DUPS,
       127},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const keydesc kd = makeKey({part(0, c.length, CHARTYPE)}, c.flags);
    const std::vector<Bytes> keys = {withNulFirst(c.length), text("abc", c.length, 0),
                                     Bytes(c.length, 'x'), text("abc", c.length, ' ')};
    const std::string b = this->base("b" + std::to_string(n));
    keydesc k = kd;
    int fd = TW_ISAM_C(isbuild)(b.c_str(), kRecord, &k, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(writeRecord(fd, record(keys[i], static_cast<int>(i))), 0) << i;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_TRUE(readsBack(fd, kd, keys[i], static_cast<int>(i))) << i;
    }
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);

    const std::string a = this->base("a" + std::to_string(n++));
    keydesc id = byId();
    fd = TW_ISAM_C(isbuild)(a.c_str(), kRecord, &id, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(writeRecord(fd, record(keys[i], static_cast<int>(i))), 0) << i;
    }
    k = kd;
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &k), 0) << TW_ISAM_C(iserrno);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_TRUE(readsBack(fd, kd, keys[i], static_cast<int>(i))) << i;
    }
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

TYPED_TEST(LongKeyCompressionTest, FilesHoldingSuchAnIndexStillOpenStoreWhatTheyCanAndCluster) {
  // A file made before the refusal: built with trailing compression, its
  // stored flags then given leading compression as well (flags byte of the
  // first key-description entry holds k_flags / 2).
  const std::string b = this->base("old");
  keydesc kd = makeKey({part(0, 200, CHARTYPE)}, ISK_TCOMPRESS);
  int fd = TW_ISAM_C(isbuild)(b.c_str(), kRecord, &kd, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  constexpr off_t kFlagsByte = kNodeSize + 2 + 4 + 2 + 4;
  ASSERT_EQ(readRaw(b + ".idx", kFlagsByte, 1), Bytes{ISK_TCOMPRESS / 2});
  writeRaw(b + ".idx", kFlagsByte, Bytes{(ISK_TCOMPRESS | ISK_LCOMPRESS) / 2});

  fd = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  keydesc stored{};
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &stored, 1), 0);
  EXPECT_EQ(stored.k_flags, ISK_TCOMPRESS | ISK_LCOMPRESS);
  // Blank-padded text has an entry; a key the count byte cannot describe is
  // refused with 103 and leaves the file as it was.
  const Bytes padded = text("text", 200, ' ');
  ASSERT_EQ(writeRecord(fd, record(padded, 1)), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(writeRecord(fd, record(Bytes(200, 'x'), 2)), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 103);
  EXPECT_TRUE(readsBack(fd, stored, padded, 1));
  dictinfo di{};
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &di, 0), 0);
  EXPECT_EQ(di.di_nrecords, 1);

  // A cluster copies the file with the index it holds.
  const int nfd = TW_ISAM_C(iscluster)(fd, &stored);
  ASSERT_GE(nfd, 0) << TW_ISAM_C(iserrno);
  keydesc copied{};
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(nfd, &copied, 1), 0);
  EXPECT_EQ(copied.k_flags, ISK_TCOMPRESS | ISK_LCOMPRESS);
  EXPECT_TRUE(readsBack(nfd, stored, padded, 1));
  EXPECT_EQ(TW_ISAM_C(isclose)(nfd), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
