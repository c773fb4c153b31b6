// Cloning a file's layout, copying records between files, and clustering a
// file in the order of an index through its temporary pair, with the
// refusals and failures that must leave the original as it was.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "isam/tests/tree_file.h"
#include "isam/tests/whole_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Distance between neighbouring records in the .dat file: the record itself and one more byte.
// Record n therefore starts at (n - 1) * kSlot, which FailedCopyLeavesTheOriginal uses to reach
// record 8 at 7 * kSlot.
constexpr int kSlot = kWholeRecord + 1;
// Covers the same eight name bytes that start at offset 5 of a record, but refuses a second record
// with an equal name. The failing copy needs that refusal.
const keydesc kByNameUnique = makeKey({part(5, 8, CHARTYPE)});
// A key without parts stands for record number order. It serves both to build a file that has no
// primary index and to walk any file by record number.
const keydesc kRecordOrder = makeKey({});

// Must format the process id just as isTempName does, because the tests plant files at the names
// the library will choose. The number is padded to five digits but never cut, so 4711 gives 04711
// and 1234567 stays whole.
std::string pidName(const char* prefix) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05ld", prefix, static_cast<long>(::getpid()));
  return text;
}

// The assertion on the number of parts guards the loop, which indexes both arrays by the count of
// the first. It leaves only this helper; the calling test goes on.
void expectSameKey(const keydesc& a, const keydesc& b) {
  EXPECT_EQ(a.k_flags, b.k_flags);
  ASSERT_EQ(a.k_nparts, b.k_nparts);
  EXPECT_EQ(a.k_len, b.k_len);
  for (int i = 0; i < a.k_nparts; ++i) {
    EXPECT_EQ(a.k_part[i].kp_start, b.k_part[i].kp_start) << i;
    EXPECT_EQ(a.k_part[i].kp_leng, b.k_part[i].kp_leng) << i;
    EXPECT_EQ(a.k_part[i].kp_type, b.k_part[i].kp_type) << i;
  }
}

// Fixture for cloning, copying and clustering. Its helpers build files whose record numbers
// disagree with their key order, so that a copy made in the wrong order cannot pass by chance, and
// take snapshots of files and indexes to compare before and after a call.
template <class B>
class ClusterTest : public WholeFileTest<B> {
 public:
  // Records 1..count written in a scrambled order of their ids, every
  // seventh deleted again: record numbers do not follow the ids.
  void scrambled(int fd, int count) {
    // Stepping by 37 visits each id once as long as count is not a multiple of 37, which is prime.
    // With count 60 the ids run 1, 38, 15 and so on. A count of 37 or 74 would repeat ids and the
    // writes would fail on the unique key.
    for (int k = 0; k < count; ++k) {
      const int i = (k * 37) % count + 1;
      ASSERT_EQ(this->write(fd, wholeRecord(i, this->nameOf(i))), 0) << i;
    }
    // Deleting by record number leaves gaps that a clustered file must not have. With 60 records,
    // numbers 7 to 56 go in steps of seven, eight in all, and 52 remain.
    for (int n = 7; n <= count; n += 7) ASSERT_EQ(TW_ISAM_C(isdelrec)(fd, n), 0);
  }

  // The file under the name opened again for exclusive use.
  int exclusive(const std::string& name = "file") {
    // iscluster insists on an exclusive open and answers 106 without it, so the clustering tests
    // come through here after closing the file they built.
    const int fd = TW_ISAM_C(isopen)(this->base(name).c_str(), ISM_INOUT | ISM_EXCLLOCK);
    EXPECT_GE(fd, 0) << TW_ISAM_C(iserrno);
    return fd;
  }

  // A keyed file with an index by name, scrambled records, open exclusively.
  int prepared(const std::string& name, int count, keydesc second = kWholeByName) {
    // A failed build is handed back as the negative descriptor, so callers have to check the
    // result before they use it.
    const int fd = this->build(name);
    if (fd < 0) return fd;
    // Added while the file is still empty, so each record written afterwards enters both indexes.
    // The parameter is taken by value because isaddindex wants a pointer to a description that is
    // not const.
    EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0);
    scrambled(fd, count);
    // The descriptor from build is not exclusive, and an exclusive open needs the file free of
    // other opens, this one included.
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
    return exclusive(name);
  }

  // Raw contents of index and data file. Comparing two of these shows that a call changed no byte
  // of either, which is stricter than reading the records back.
  std::pair<Bytes, Bytes> pair(const std::string& name = "file") {
    return {fileBytes(this->base(name) + ".idx"), fileBytes(this->base(name) + ".dat")};
  }

  // Descriptions are numbered from 1; number 0 asks for the dictinfo that holds their count. The
  // high bit of di_nkeys is not part of that count and is masked off, or the loop would run far
  // past the last index.
  std::vector<keydesc> keysOf(int fd) {
    dictinfo info{};
    EXPECT_EQ(TW_ISAM_C(isindexinfo)(fd, &info, 0), 0);
    std::vector<keydesc> keys;
    for (int n = 1; n <= (info.di_nkeys & 0x7FFF); ++n) {
      keydesc kd{};
      EXPECT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, n), 0);
      keys.push_back(kd);
    }
    return keys;
  }

  // Drops the record numbers and keeps the contents in order. Copying and clustering hand out new
  // numbers, so only the contents can be compared across them.
  static std::vector<std::string> records(const std::vector<std::pair<int, std::string>>& v) {
    std::vector<std::string> out;
    for (const auto& [n, r] : v) out.push_back(r);
    return out;
  }
};
TYPED_TEST_SUITE(ClusterTest, Builds, BuildName);

// The temporary pair has to lie in the directory of the original, so everything up to the last
// slash, backslash or colon is kept. A name that ends in a separator gets the temporary part
// appended, and a pid of more than five digits makes the name longer.
TYPED_TEST(ClusterTest, TemporaryNameReplacesTheLastPartOfTheName) {
  struct Case {
    const char* name;
    long pid;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/sales", 4711, "/data/ist04711"},
      {"sales", 4711, "ist04711"},
      {"dir/sub/sales", 4711, "dir/sub/ist04711"},
      {"c:sales", 4711, "c:ist04711"},
      {"dir\\sales", 4711, "dir\\ist04711"},
      {"/sales", 4711, "ist04711"},  // the first character is never a separator
      {"data/", 4711, "data/ist04711"},
      {"/data/sales", 1234567, "/data/ist1234567"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTempName(c.name, "ist", c.pid), c.expected) << c.name;
  }
}

// Everything to be compared is collected before iscluster, since the call replaces the file and
// answers with a new descriptor. The order by id must then equal record number order, while the
// order by name, the index descriptions and the mode stay as they were.
TYPED_TEST(ClusterTest, RecordsFollowTheIndexAfterwards) {
  const int fd = this->prepared("file", 60);
  int mode = 0;
  ASSERT_EQ(TW_ISAM_C(isgetmode)(fd, &mode), 0);
  const auto byName = this->records(this->inOrder(fd, kWholeByName));
  const auto byId = this->records(this->inOrder(fd, kWholeById));
  // 60 / 7 is 8 in integer division, so 52 records are expected. This also makes sure the
  // comparison below does not run over an empty list.
  ASSERT_EQ(byId.size(), 60u - 60 / 7);
  const auto keys = this->keysOf(fd);

  keydesc kd = kWholeById;
  const int nfd = TW_ISAM_C(iscluster)(fd, &kd);
  ASSERT_GE(nfd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  // Neither the temporary pair nor the original that stepped aside may remain in the folder.
  EXPECT_EQ(this->folder(), (std::set<std::string>{"file.dat", "file.idx"}));
  EXPECT_STREQ(TW_ISAM_C(isdi_name)(nfd), this->base().c_str());
  int newMode = 0;
  ASSERT_EQ(TW_ISAM_C(isgetmode)(nfd, &newMode), 0);
  EXPECT_EQ(newMode, mode);

  // Record numbers now run in the order of the ids, without gaps.
  const auto inRecordOrder = this->inOrder(nfd, kRecordOrder);
  ASSERT_EQ(inRecordOrder.size(), byId.size());
  for (std::size_t i = 0; i < inRecordOrder.size(); ++i) {
    EXPECT_EQ(inRecordOrder[i].first, static_cast<int>(i) + 1);
    EXPECT_EQ(inRecordOrder[i].second, byId[i]);
  }
  EXPECT_EQ(this->records(this->inOrder(nfd, kWholeByName)), byName);
  const auto after = this->keysOf(nfd);
  ASSERT_EQ(after.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) expectSameKey(after[i], keys[i]);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(nfd), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(nfd, 1), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(nfd, 2), 0);
  // Reopened with the noted mode: exclusive, so no second open.
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
}

// The two files get different permissions on purpose: only the data file is readable by the group.
// A mode taken from one file and applied to both would show up in one of the two checks.
TYPED_TEST(ClusterTest, NewPairKeepsThePermissionsOfTheOriginal) {
  int fd = this->prepared("file", 20);
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  namespace fs = std::filesystem;
  fs::permissions(this->base() + ".idx", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(this->base() + ".dat", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read);
  // Reopened only after the permissions have been changed, so that iscluster finds the new ones on
  // the files.
  fd = this->exclusive();
  keydesc kd = kWholeById;
  const int nfd = TW_ISAM_C(iscluster)(fd, &kd);
  ASSERT_GE(nfd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(fs::status(this->base() + ".idx").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(this->base() + ".dat").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Covers a file that is not open exclusively (106), a descriptor that was never handed out (101),
// a file that has no data part (102) and a null handle. The file must keep its bytes and stay
// readable through its descriptor.
TYPED_TEST(ClusterTest, RefusalsChangeNothing) {
  int fd = this->build();
  this->fill(fd, 10);
  const auto before = this->pair();
  keydesc kd = kWholeById;
  EXPECT_EQ(TW_ISAM_C(iscluster)(fd, &kd), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 106);
  EXPECT_EQ(TW_ISAM_C(iscluster)(4711, &kd), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(this->pair(), before);
  EXPECT_EQ(this->byId(fd, 3), wholeRecord(3, this->nameOf(3)));

  // With a record length of 0 the file consists of an index alone, as the folder check below
  // confirms with keys.idx and no keys.dat. There are no data records to put in order.
  keydesc whole = makeKey({part(0, 8, CHARTYPE)});
  fd = TW_ISAM_C(isbuild)(this->base("keys").c_str(), 0, &whole, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TW_ISAM_C(iscluster)(fd, &whole), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(this->folder(), (std::set<std::string>{"file.dat", "file.idx", "keys.idx"}));

  // The inner function is called directly here, past the descriptor check, and reports through
  // errno because there is no handle to carry an error.
  EXPECT_EQ(isCluster(nullptr, &kd), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Clustering may neither overwrite nor follow whatever already stands at a name it needs. Each
// round plants one obstacle, expects EEXIST with everything untouched, then removes the obstacle
// and clusters through the same descriptor.
TYPED_TEST(ClusterTest, AnythingAtTheTemporaryNamesMakesItFail) {
  struct Case {
    const char* what;
    std::string planted;  // name in the folder
    std::function<void(const std::string& path)> plant;
  };
  // Never created, so the planted symbolic links dangle. If the library created its file through
  // such a link, this name would come into being, which the check after the call would catch.
  const std::string target = this->base("target");
  auto file = [](const std::string& path) { std::ofstream(path) << "planted\n"; };
  auto symlink = [&](const std::string& path) { std::filesystem::create_symlink(target, path); };
  // The planted link file names this path. Had the library followed it while creating the
  // temporary pair, the index would have appeared here as elsewhere.idx.
  const std::string elsewhere = this->base("elsewhere");
  const Case cases[] = {
      {"file at the index name", pidName("ist") + ".idx", file},
      {"file at the data name", pidName("ist") + ".dat", file},
      {"link at the index name", pidName("ist") + ".idx", symlink},
      {"link at the data name", pidName("ist") + ".dat", symlink},
      {"link file", pidName("ist") + ".lnk",
       [&](const std::string& path) { std::ofstream(path) << elsewhere << "\n"; }},
      {"file where the original steps aside", pidName("iso") + ".idx", file},
      {"file where the original's data steps aside", pidName("iso") + ".dat", file},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh name per round, f0, f1 and so on, because the files of earlier rounds stay in the
    // folder.
    const std::string name = "f" + std::to_string(round++);
    const int fd = this->prepared(name, 20);
    ASSERT_GE(fd, 0);
    const std::string planted = this->dir_.file(c.planted);
    c.plant(planted);
    const Bytes plantedBytes = fileBytes(planted);
    const auto before = this->pair(name);
    // Taken after planting, so it includes the obstacle. Equality after the failed call thus means
    // both that the obstacle survived and that no temporary file was left behind.
    const auto folder = this->folder();

    keydesc kd = kWholeById;
    EXPECT_EQ(TW_ISAM_C(iscluster)(fd, &kd), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
    EXPECT_EQ(status(), "3000");
    EXPECT_EQ(this->pair(name), before);
    EXPECT_EQ(this->folder(), folder);
    EXPECT_EQ(fileBytes(planted), plantedBytes);
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(elsewhere + ".idx"));
    // The handle is still the file's, and the file is whole.
    EXPECT_EQ(this->byId(fd, 5), wholeRecord(5, this->nameOf(5)));
    EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 2), 0);

    // With the obstacle gone the same call succeeds on the same descriptor. This shows that the
    // earlier failure came from that name alone and left the handle usable.
    std::filesystem::remove(planted);
    const int nfd = TW_ISAM_C(iscluster)(fd, &kd);
    ASSERT_GE(nfd, 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(isclose)(nfd), 0);
    std::set<std::string> expected = folder;
    expected.erase(c.planted);
    EXPECT_EQ(this->folder(), expected);
  }
}

// Both cases break off the copy after it has begun, unlike the refusals, which stop before it. The
// partly filled temporary pair has to vanish and the original has to stay open with its bytes
// unchanged.
TYPED_TEST(ClusterTest, FailedCopyLeavesTheOriginal) {
  struct Case {
    const char* what;
    keydesc second;
    std::function<void(ClusterTest<TypeParam>&)> damage;
    int error;
  };
  const Case cases[] = {
      // Record 8 takes record 9's name, which the clone's unique index refuses.
      {"duplicate under a unique index", kByNameUnique,
       [](ClusterTest<TypeParam>& t) {
         const std::string r = wholeRecord(9, t.nameOf(9));
         // Offset 7 * kSlot + 5 is the name field of record 8, and bytes 5 to 12 of r are the
         // eight name bytes. Only the data file is changed, so the original's own index still
         // holds distinct names. Copying by id, the clone accepts record 8 and refuses record 9.
         writeRaw(t.base("file") + ".dat", 7 * kSlot + 5, Bytes(r.begin() + 5, r.begin() + 13));
       },
       100},
      // An entry of the clustering index names a record beyond the data.
      {"entry beyond the data", kWholeByName,
       [](ClusterTest<TypeParam>& t) {
         Bytes root = rawNode(t.base("file"), 3);
         // Node 3 is the root of the index by id. An entry there is a five-byte key followed by a
         // pointer, so skipping five entries and one key lands on the pointer of the sixth. It now
         // names record 99 in a file of 20.
         st_long(99, root.data() + index_node::kEntries + 5 * (5 + kPointerSize) + 5);
         writeRawNode(t.base("file"), 3, root);
       },
       112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round builds under the same name. Removing a file that does not exist is no error, so
    // the first round passes here too.
    std::filesystem::remove(this->base() + ".idx");
    std::filesystem::remove(this->base() + ".dat");
    int fd = this->build();
    ASSERT_GE(fd, 0);
    keydesc second = c.second;
    ASSERT_EQ(TW_ISAM_C(isaddindex)(fd, &second), 0);
    this->fill(fd, 20);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    // The damage is done while the file is closed, so that the exclusive open below reads the
    // altered bytes.
    c.damage(*this);
    fd = this->exclusive();
    const auto before = this->pair();

    keydesc kd = kWholeById;
    EXPECT_EQ(TW_ISAM_C(iscluster)(fd, &kd), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), c.error);
    EXPECT_EQ(this->pair(), before);
    EXPECT_EQ(this->folder(), (std::set<std::string>{"file.dat", "file.idx"}));
    EXPECT_EQ(this->byId(fd, 2), wholeRecord(2, this->nameOf(2)));
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
}

// The file is opened under a name that has only a .lnk file, which points into another directory.
// The replacement must happen beside the real files, and the link must remain in place and still
// lead to them.
TYPED_TEST(ClusterTest, ReachedThroughALinkFile) {
  std::filesystem::create_directory(this->base("real"));
  const std::string real = this->base("real") + "/data";
  keydesc kd = kWholeById;
  int fd = TW_ISAM_C(isbuild)(real.c_str(), kWholeRecord, &kd, ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  this->scrambled(fd, 30);
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  std::ofstream(this->base() + ".lnk") << real << "\n";
  fd = this->exclusive();
  const auto byId = this->records(this->inOrder(fd, kWholeById));

  const int nfd = TW_ISAM_C(iscluster)(fd, &kd);
  ASSERT_GE(nfd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->folder(), (std::set<std::string>{"file.lnk", "real"}));
  // The listing of the real directory shows that no temporary name was left there. The folder
  // check above sees that directory only as the single entry "real".
  std::set<std::string> inReal;
  for (const auto& e : std::filesystem::directory_iterator(this->base("real"))) {
    inReal.insert(e.path().filename().string());
  }
  EXPECT_EQ(inReal, (std::set<std::string>{"data.dat", "data.idx"}));
  const auto after = this->inOrder(nfd, kRecordOrder);
  ASSERT_EQ(after.size(), byId.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].second, byId[i]);
}

// Each case builds a source of another kind and leaves it open. The clone must match it in key
// descriptions, sizes and mode, yet hold 0 records where the source holds 5.
TYPED_TEST(ClusterTest, CloneHasTheLayoutModeAndIndexesButNoRecords) {
  struct Case {
    const char* what;
    std::function<int(ClusterTest<TypeParam>&)> make;
  };
  const Case cases[] = {
      {"keyed",
       [](ClusterTest<TypeParam>& t) {
         const int fd = t.build("src", kWholeById, ISM_INOUT | ISM_AUTOLOCK);
         keydesc byName = kWholeByName;
         // Two parts of different types along with duplicate and compression flags give
         // expectSameKey something to find if the clone dropped a property.
         keydesc tail = makeKey({part(13, 6, CHARTYPE), part(20, 4, INTTYPE)},
                                ISK_DUPS | ISK_LCOMPRESS | ISK_TCOMPRESS);
         EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
         EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &tail), 0);
         return fd;
       }},
      {"record order",
       [](ClusterTest<TypeParam>& t) {
         const int fd = t.build("src", kRecordOrder);
         keydesc byName = kWholeByName;
         EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
         return fd;
       }},
      {"variable length",
       [](ClusterTest<TypeParam>& t) {
         keydesc kd = kWholeById;
         return TW_ISAM_C(isvbuild)(t.base("src").c_str(), kWholeRecord, 600, &kd,
                                    ISM_INOUT | ISM_VARLEN | ISM_COMPRESS | ISM_MANULOCK);
       }},
      {"masked",
       [](ClusterTest<TypeParam>& t) {
         const int fd = t.build("src", kWholeById, ISM_INOUT | ISM_MASKED);
         keydesc byName = kWholeByName;
         EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
         // The same description is added twice on purpose. A masked file accepts this, and the
         // clone has to reproduce both indexes instead of folding them into one.
         EXPECT_EQ(TW_ISAM_C(isaddindex)(fd, &byName), 0);
         return fd;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"src.idx", "src.dat", "copy.idx", "copy.dat"}) {
      std::filesystem::remove(this->dir_.file(f));
    }
    const int fd = c.make(*this);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    // For the variable length case iswrite takes the length of the record from this global, so it
    // is set anew in each round before writing.
    TW_ISAM_C(isreclen) = kWholeRecord;
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(this->write(fd, wholeRecord(i, this->nameOf(i))), 0);
    const auto before = this->pair("src");

    const int cfd = TW_ISAM_C(isclone)(fd, this->base("copy").c_str());
    ASSERT_GE(cfd, 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(this->pair("src"), before);
    dictinfo a{};
    dictinfo b{};
    ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &a, 0), 0);
    ASSERT_EQ(TW_ISAM_C(isindexinfo)(cfd, &b, 0), 0);
    EXPECT_EQ(b.di_nkeys, a.di_nkeys);
    EXPECT_EQ(b.di_recsize, a.di_recsize);
    EXPECT_EQ(b.di_idxsize, a.di_idxsize);
    EXPECT_EQ(a.di_nrecords, 5);
    EXPECT_EQ(b.di_nrecords, 0);
    const auto keys = this->keysOf(fd);
    const auto cloned = this->keysOf(cfd);
    ASSERT_EQ(cloned.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) expectSameKey(cloned[i], keys[i]);
    int mode = 0;
    int cloneMode = 0;
    ASSERT_EQ(TW_ISAM_C(isgetmode)(fd, &mode), 0);
    ASSERT_EQ(TW_ISAM_C(isgetmode)(cfd, &cloneMode), 0);
    EXPECT_EQ(cloneMode, mode);
    EXPECT_EQ(TW_ISAM_C(ischeckdata)(cfd), 0);
    // The cases differ in their number of indexes, so the bound comes from the clone's own handle.
    // Index numbers start at 1 in ischeckindex.
    for (std::size_t k = 1; k <= handleOf(cfd).paths.size(); ++k) {
      EXPECT_EQ(TW_ISAM_C(ischeckindex)(cfd, static_cast<int>(k)), 0) << k;
    }
    // Closes all files of this round, so that the next one can remove and rebuild the same names.
    TW_ISAM_C(iscleanup)();
  }
}

// The target name belongs to a file with records, which must keep its bytes. The call with an
// invalid descriptor must fail before it creates anything, so no x.idx or x.dat shows up in the
// folder.
TYPED_TEST(ClusterTest, CloneNeverReplacesAFile) {
  const int fd = this->build();
  const int other = this->build("other");
  this->fill(other, 3);
  const auto before = this->pair("other");
  EXPECT_EQ(TW_ISAM_C(isclone)(fd, this->base("other").c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
  EXPECT_EQ(this->pair("other"), before);
  EXPECT_EQ(TW_ISAM_C(isclone)(4711, this->base("x").c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(this->folder(),
            (std::set<std::string>{"file.dat", "file.idx", "other.dat", "other.idx"}));
}

// The argument order is destination, source, index. The destination is walked by record number to
// see the order in which records arrived, as it was empty and numbers are handed out in sequence.
TYPED_TEST(ClusterTest, CopyGoesFromTheSecondIntoTheFirstInIndexOrder) {
  const int src = this->build("src");
  keydesc byName = kWholeByName;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(src, &byName), 0);
  this->scrambled(src, 40);
  const int dst = this->build("dst");
  const auto before = this->pair("src");
  const auto byIdOrder = this->records(this->inOrder(src, kWholeById));
  const auto byNameOrder = this->records(this->inOrder(src, kWholeByName));

  ASSERT_EQ(TW_ISAM_C(iscopy)(dst, src, &byName), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->pair("src"), before);
  // Indexes are counted from zero here, so 1 is the index by name that was added second. The copy
  // leaves the source in that order, which the call without a description below relies on.
  EXPECT_EQ(TW_ISAM_C(isdi_curidx)(src), 1);
  // The destination took the records in the order of the names.
  EXPECT_EQ(this->records(this->inOrder(dst, kRecordOrder)), byNameOrder);
  EXPECT_EQ(this->records(this->inOrder(dst, kWholeById)), byIdOrder);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(dst), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(dst, 1), 0);

  // Without a description the source's current order holds: by name again.
  const int second = this->build("second", kRecordOrder);
  ASSERT_EQ(TW_ISAM_C(iscopy)(second, src, nullptr), 0);
  EXPECT_EQ(this->records(this->inOrder(second, kRecordOrder)), byNameOrder);
}

TYPED_TEST(ClusterTest, CopyCarriesMasksAndVariableParts) {
  // Masked: odd records stay out of the second index.
  const int src = this->build("src", kWholeById, ISM_INOUT | ISM_MASKED);
  keydesc byName = kWholeByName;
  ASSERT_EQ(TW_ISAM_C(isaddindex)(src, &byName), 0);
  for (int i = 1; i <= 10; ++i) {
    // Bit 0x2 keeps a record out of the second index. Odd ids get it and even ids do not, so of
    // ten records five appear by name and all ten by id.
    ASSERT_EQ(TW_ISAM_C(issetmask)(src, i % 2 ? 0x2 : 0), 0);
    ASSERT_EQ(this->write(src, wholeRecord(i, this->nameOf(i))), 0);
  }
  const int dst = TW_ISAM_C(isclone)(src, this->base("dst").c_str());
  ASSERT_GE(dst, 0) << TW_ISAM_C(iserrno);
  // The copy has to follow the index by id. Walking by name would meet only the five records that
  // are not masked out and would lose the others.
  keydesc byId = kWholeById;
  ASSERT_EQ(TW_ISAM_C(iscopy)(dst, src, &byId), 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(this->records(this->inOrder(dst, kWholeByName)),
            this->records(this->inOrder(src, kWholeByName)));
  EXPECT_EQ(this->inOrder(dst, kWholeByName).size(), 5u);
  for (int i = 1; i <= 10; ++i) {
    // Reading the record makes it the current one, and isgetmask then reports the mask of that
    // record.
    ASSERT_EQ(this->byId(dst, i), wholeRecord(i, this->nameOf(i)));
    EXPECT_EQ(TW_ISAM_C(isgetmask)(dst), i % 2 ? 0x2 : 0) << i;
  }

  // Variable length: every record keeps its length and its bytes.
  keydesc kd = kWholeById;
  const int vsrc = TW_ISAM_C(isvbuild)(this->base("vsrc").c_str(), kWholeRecord, 3000, &kd,
                                       ISM_INOUT | ISM_VARLEN | ISM_COMPRESS | ISM_MANULOCK);
  ASSERT_GE(vsrc, 0);
  std::map<int, std::string> written;
  // Includes both limits of the file, kWholeRecord as the shortest and 3000 as the longest record,
  // in mixed order so that neighbours differ in length.
  const int lengths[] = {kWholeRecord, 41, 500, 2999, 1200, 3000};
  for (int i = 1; i <= 6; ++i) {
    std::string r = wholeRecord(i, this->nameOf(i));
    for (int k = kWholeRecord; k < lengths[i - 1]; ++k) {
      // The filler depends on both position and id, so bytes that are shifted or come from another
      // record are noticed. For i = 3 and k = 100 it is 300 % 26 = 14, the letter o.
      r.push_back(static_cast<char>('a' + (k * i) % 26));
    }
    TW_ISAM_C(isreclen) = static_cast<int>(r.size());
    ASSERT_EQ(TW_ISAM_C(iswrite)(vsrc, r.data()), 0) << i;
    written[i] = r;
  }
  const int vdst = TW_ISAM_C(isclone)(vsrc, this->base("vdst").c_str());
  ASSERT_GE(vdst, 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(TW_ISAM_C(iscopy)(vdst, vsrc, nullptr), 0) << TW_ISAM_C(iserrno);
  for (const auto& [i, r] : written) {
    // Sized for the longest record, since isread may fill all 3000 bytes. Only the key bytes
    // matter for isstart, so the name is left empty; length 0 means the whole key.
    std::string got(3000, ' ');
    got.replace(0, kWholeRecord, wholeRecord(i, ""));
    keydesc key = kWholeById;
    ASSERT_EQ(TW_ISAM_C(isstart)(vdst, &key, 0, got.data(), ISR_EQUAL), 0);
    ASSERT_EQ(TW_ISAM_C(isread)(vdst, got.data(), ISR_CURR), 0);
    // isread sets this global to the length of the record it returned. Only that many bytes are
    // compared, as the rest of the buffer is not part of the record.
    ASSERT_EQ(TW_ISAM_C(isreclen), static_cast<int>(r.size())) << i;
    EXPECT_EQ(got.substr(0, r.size()), r) << i;
  }
  EXPECT_EQ(TW_ISAM_C(ischeckvarlen)(vdst, nullptr), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(vdst), 0);
}

// Unlike iscluster, iscopy does not undo what it has copied. Records that arrived before the
// failure stay, and the destination must remain consistent and writable.
TYPED_TEST(ClusterTest, FailedCopyReportsThroughTheFirstAndKeepsItWhole) {
  const int src = this->build("src");
  for (int i = 2; i <= 12; ++i) ASSERT_EQ(this->write(src, wholeRecord(i, this->nameOf(i))), 0);
  const int dst = this->build("dst");
  // Id 9 is already taken in the destination. The copy brings ids 2 to 8, seven records, and stops
  // at 9; with the one written here that makes the eight counted below.
  ASSERT_EQ(this->write(dst, wholeRecord(9, "taken")), 0);

  keydesc byId = kWholeById;
  EXPECT_EQ(TW_ISAM_C(iscopy)(dst, src, &byId), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 100);
  EXPECT_EQ(status(), "2222");
  // The records before the duplicate arrived; the file is sound.
  EXPECT_EQ(this->inOrder(dst, kWholeById).size(), 8u);
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(dst), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(dst, 1), 0);
  ASSERT_EQ(this->write(dst, wholeRecord(50, "late")), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(dst, 1), 0);
  EXPECT_EQ(nodeAccounting(this->base("dst"), handleOf(dst)), "");
  // The source was only read, and its operation lock is gone with the call.
  const LockRegion& op = kTraits.operation_lock;
  // F_UNLCK as the answer to a probe means that no conflicting lock is held on the region.
  EXPECT_EQ(probe(this->base("src") + ".idx", op.start, op.length).l_type, F_UNLCK);
  EXPECT_EQ(probe(this->base("dst") + ".idx", op.start, op.length).l_type, F_UNLCK);

  struct Refusal {
    const char* what;
    int first;
    int second;
    keydesc* kd;
    int error;
  };
  keydesc unknown = makeKey({part(20, 4, CHARTYPE)});
  // The error is read from the global iserrno, since with an invalid descriptor there is no handle
  // to hold it. The last case describes a key for which the source has no index.
  const Refusal refusals[] = {
      {"second descriptor invalid", dst, 4711, &byId, 101},
      {"first descriptor invalid", 4711, src, &byId, 101},
      {"into itself", src, src, &byId, 102},
      {"no such index", dst, src, &unknown, 103},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(TW_ISAM_C(iscopy)(r.first, r.second, r.kd), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), r.error);
  }
  // The refused calls must not have disturbed either file, so both primary indexes are checked
  // once more.
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(dst, 1), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(src, 1), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
