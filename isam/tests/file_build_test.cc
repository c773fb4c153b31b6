// Building a file pair: the bytes of a fresh file, the lengths, modes and
// descriptions a build refuses, and what a failed build leaves behind.
#include <sys/stat.h>

#include "isam/call_interface.h"
#include "isam/tests/tree_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Joins the four status characters in order, so one comparison against a string such as "9039"
// checks them all.
std::string globalStatus() {
  return {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
}

// A missing file gives -1 and an empty one 0, so expecting 0 for a .dat file also proves that it
// exists.
off_t sizeOf(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes at the offsets given, zero elsewhere.
Bytes nodeWith(std::initializer_list<std::pair<int, std::vector<int>>> runs) {
  // Each run overwrites part of a zeroed node, and its ints are narrowed to bytes. A run has to
  // end within kNodeSize, as nothing here checks the index.
  Bytes node(kNodeSize, 0);
  for (const auto& [at, bytes] : runs) {
    for (std::size_t i = 0; i < bytes.size(); ++i) node[at + i] = static_cast<uint8_t>(bytes[i]);
  }
  return node;
}

template <class B>
class FileBuildTest : public tw::testing::TempDirTest {
 protected:
  // Also runs after a failed ASSERT or a test that ends with descriptors open, as
  // BuiltFileIsOpenWithItsLockMode does, so open files don't carry over into the next test.
  void TearDown() override { TW_ISAM_C(iscleanup)(); }
  // The typed tests have to call this as this->base, because their fixture is a dependent base
  // class and the bare name would not be looked up there.
  std::string base(const std::string& name) { return dir_.file(name); }
};
TYPED_TEST_SUITE(FileBuildTest, Builds, BuildName);

TYPED_TEST(FileBuildTest, FreshFileHasItsHeaderKeyDescriptionAndEmptyRoot) {
  // od -A d -t x1 of the index file of a 20-byte record with a 4-byte
  // character key:
  //   0000000 fe 53 02 02 04 04 03 ff 00 01 07 04 00 00 14 00
  //   0000016 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00
  //   0000032 00 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00
  //   0000048 01 00 00 00 00 00 08 00 00 00 00 00 00 00 00 00
  //   0000064 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  //   *
  //   0001008 00 00 00 00 00 00 00 00 00 00 00 00 6b 6a 73 6b
  //   0001024 00 12 00 00 00 00 00 0c 00 00 00 03 00 00 00 00
  //   0001040 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  //   *
  //   0002032 00 00 00 00 00 00 00 00 00 00 00 00 00 ff 7e 00
  //   0002048 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  //   *
  //   0003072
  const std::string b = this->base("fresh");
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = TW_ISAM_C(isbuild)(b.c_str(), 20, &kd, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(TW_ISAM_C(isreclen), 20);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  // Closed before the raw reads, so the bytes compared are those left by the build and the close
  // together.
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);

  // Numbers are stored high byte first: 0x03 0xFF is 1023, the node size less one, and 0x00 0x14
  // is the record length 20. Since whole nodes are compared, a stray nonzero byte between the
  // listed runs fails the test too.
  const Bytes header = nodeWith({
      {0, {0xFE, 0x53, 0x02, 0x02, 0x04, 0x04}},
      {header::kNodeSizeMinus1, {0x03, 0xFF}},
      {header::kKdscCount, {0x00, 0x01}},
      {header::kByte10, {0x07}},
      {header::kSerialWidth, {0x04}},
      {header::kRecordLength, {0x00, 0x14}},
      {header::kFirstKdsc, {0, 0, 0, 2}},
      {header::kIndexCount, {0, 0, 0, 3}},
      {header::kChanges, {0, 0, 0, 1}},
      {header::kUniqueId, {0, 0, 0, 1}},
      {header::kByte54, {0x08}},
      {kNodeSize - 4, {'k', 'j', 's', 'k'}},
  });
  const Bytes kdsc = nodeWith({
      {0, {0x00, 0x12}},             // used: 6 + one entry of 12
      {2, {0, 0, 0, 0}},             // no next node
      {6, {0x00, 0x0C}},             // entry length
      {8, {0, 0, 0, 3}},             // root
      {12, {0x00}},                  // flags / 2
      {13, {0x00, 0x00, 0x00, 0x04, 0x00}},  // start, length, type
      {kNodeSize - 3, {0xFF, 0x7E}},
  });
  // The used length of 2 covers only the length field itself, which is how a root without entries
  // looks.
  const Bytes root = nodeWith({{0, {0x00, 0x02}}});
  // Nodes are numbered from 1, so node 1 is at offset 0, node 2 at 1024 and node 3 at 2048,
  // matching the dump.
  EXPECT_EQ(rawNode(b, 1), header);
  EXPECT_EQ(rawNode(b, 2), kdsc);
  EXPECT_EQ(rawNode(b, 3), root);
  EXPECT_EQ(sizeOf(b + ".idx"), 3 * kNodeSize);
  EXPECT_EQ(sizeOf(b + ".dat"), 0);
}

TYPED_TEST(FileBuildTest, DescriptionsAreStoredWithTheirFlags) {
  // Duplicates mark the first part's start; null keys store 2-byte types
  // with the fill byte high; no parts is record order, without a root.
  struct Case {
    const char* what;
    keydesc kd;
    // The entry as stored from byte 6 of the description node, starting with its own two-byte
    // length.
    std::vector<int> entry;
    int32_t indexCount;
  };
  // The first entry is 0x13 = 19 bytes: 2 for the length, 4 for the root, 1 for the flags and 6
  // for each of two parts. The first part's start 2 appears as 0x80 0x02 because of the duplicates
  // mark, and its type as 0x20 0x00. Without parts only the 7 leading bytes remain, and with no
  // root node the index file has 2 nodes instead of 3.
  const Case cases[] = {
      {"duplicates, compressed, null key",
       makeKey({part(2, 4, CHARTYPE | 0x2000), part(6, 2, INTTYPE | kKeyDescending)},
               ISK_DUPS | ISK_DCOMPRESS | ISK_NULLKEY),
       {0x00, 0x13, 0, 0, 0, 3, 0x11, 0x80, 0x02, 0x00, 0x04, 0x20, 0x00, 0x00, 0x06, 0x00, 0x02,
        0x00, 0x81},
       3},
      {"record order", makeKey({}), {0x00, 0x07, 0, 0, 0, 0, 0x00}, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a name of its own, because a build refuses a name that is already taken.
    const std::string b = this->base("f" + std::to_string(n++));
    // The build gets a copy, so c.kd stays as the reference for the comparison after reopening.
    keydesc kd = c.kd;
    const int fd = TW_ISAM_C(isbuild)(b.c_str(), 20, &kd, ISM_INOUT);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    const Bytes kdsc = rawNode(b, 2);
    // The used length counts the 6 bytes before the entry as well: 6 + 19 = 25 for the first case,
    // 6 + 7 = 13 for the second.
    EXPECT_EQ(nodeUsed(kdsc), 6 + static_cast<int>(c.entry.size()));
    EXPECT_EQ(Bytes(kdsc.begin() + 6, kdsc.begin() + 6 + c.entry.size()),
              Bytes(c.entry.begin(), c.entry.end()));
    EXPECT_EQ(rawHeaderLong(b, header::kIndexCount), c.indexCount);
    EXPECT_EQ(sizeOf(b + ".idx"), c.indexCount * kNodeSize);
    // The file opens with the description it was built with.
    const int again = TW_ISAM_C(isopen)(b.c_str(), ISM_INPUT);
    ASSERT_GE(again, 0) << TW_ISAM_C(iserrno);
    keydesc stored{};
    ASSERT_EQ(TW_ISAM_C(isindexinfo)(again, &stored, 1), 0);
    EXPECT_EQ(stored.k_nparts, c.kd.k_nparts);
    EXPECT_EQ(stored.k_flags, c.kd.k_flags);
    // Comparing the whole type shows that the fill byte and the descending bit survive storage. In
    // record order there are no parts and the loop does not run.
    for (int i = 0; i < c.kd.k_nparts; ++i) EXPECT_EQ(stored.k_part[i].kp_type, c.kd.k_part[i].kp_type);
    ASSERT_EQ(TW_ISAM_C(isclose)(again), 0);
  }
}

TYPED_TEST(FileBuildTest, RefusesLengthsModesAndDescriptionsBeforeCreatingAnything) {
  struct Case {
    const char* what;
    int minlen;
    int maxlen;
    int mode;
    keydesc kd;
    int error;  // 0: built
    // Compared only when error is nonzero, so the cases that build leave it empty.
    const char* status;
  };
  const keydesc key = makeKey({part(0, 4, CHARTYPE)});
  // Limits come as neighbours: a maximum of 32511 builds and 32512 does not, a record of 32767
  // builds and 32768 does not. The part at 18 with length 4 ends at 22, past a 20-byte record,
  // while the 506-byte key fits its 600-byte record and is refused for its own length. With record
  // length 0 the same 4-byte key is accepted.
  const Case cases[] = {
      {"maximum not above the record", 20, 20, ISM_INOUT | ISM_VARLEN, key, 102, "9039"},
      {"maximum too long", 20, 32512, ISM_INOUT | ISM_VARLEN, key, 102, "9039"},
      {"longest maximum", 20, 32511, ISM_INOUT | ISM_VARLEN, key, 0, ""},
      {"record too long for the file summary", 32768, 0, ISM_INOUT, key, 102, "9090"},
      {"record far too long", 40000, 0, ISM_INOUT, key, 102, "9090"},
      {"longest record", 32767, 0, ISM_INOUT, key, 0, ""},
      {"keys only with masks", 0, 0, ISM_INOUT | ISM_MASKED, key, 102, "9090"},
      {"keys only, automatic locking", 0, 0, ISM_INOUT | ISM_AUTOLOCK, key, 102, "9037"},
      {"part beyond the record", 20, 0, ISM_INOUT, makeKey({part(18, 4, CHARTYPE)}), 103, "9090"},
      {"keys too long to split", 600, 0, ISM_INOUT,
       makeKey({part(0, 250, CHARTYPE), part(250, 256, CHARTYPE)}), 103, "9090"},
      {"keys only", 0, 0, ISM_INOUT, key, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = this->base("f" + std::to_string(n++));
    keydesc kd = c.kd;
    const int fd = TW_ISAM_C(isvbuild)(b.c_str(), c.minlen, c.maxlen, &kd, c.mode);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(TW_ISAM_C(iserrno), c.error);
      EXPECT_EQ(globalStatus(), c.status);
      // The name is new for this case, so a file found here could only come from the refused
      // build.
      EXPECT_FALSE(exists(b + ".idx"));
      EXPECT_FALSE(exists(b + ".dat"));
      continue;
    }
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(isreclen), c.minlen);
    // A record length of 0 builds an index file alone, with no data file beside it.
    EXPECT_EQ(exists(b + ".dat"), c.minlen > 0);
    dictinfo di{};
    // Index number 0 asks for the file's dictinfo; numbers from 1 ask for a keydesc, as the
    // description test does.
    ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &di, 0), 0);
    // For a variable-length file the reported size is the maximum, 32511 here, although isreclen
    // gave the minimum of 20 just above.
    EXPECT_EQ(di.di_recsize, (c.mode & ISM_VARLEN) ? c.maxlen : c.minlen);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    const int again = TW_ISAM_C(isopen)(b.c_str(), c.mode);
    ASSERT_GE(again, 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(isclose)(again), 0);
  }
}

TYPED_TEST(FileBuildTest, VariableLengthBuildTakesItsMinimumFromIsreclen) {
  const std::string b = this->base("var");
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  // isbuild has a single length argument, which is the maximum under ISM_VARLEN, so the minimum
  // has to be in isreclen before the call.
  TW_ISAM_C(isreclen) = 30;
  const int fd = TW_ISAM_C(isbuild)(b.c_str(), 500, &kd, ISM_INOUT | ISM_VARLEN);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(TW_ISAM_C(isreclen), 30);
  // The node is read by file name while fd is still open, so both lengths must have reached the
  // file before isclose.
  EXPECT_EQ(ldMint(rawNode(b, 1).data() + header::kRecordLength, 2), 30);
  EXPECT_EQ(ldMint(rawNode(b, 1).data() + header::kMaxLength, 2), 500);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
}

TYPED_TEST(FileBuildTest, ExistingFilesAreLeftAloneAndNothingHalfBuiltStays) {
  const std::string b = this->base("taken");
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  // A data file of another pair.
  ASSERT_EQ(::close(::open((b + ".dat").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  // Only the .dat name is taken. The build must still fail as a whole and leave no .idx behind,
  // even though that name was free.
  EXPECT_EQ(TW_ISAM_C(isbuild)(b.c_str(), 20, &kd, ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
  EXPECT_EQ(globalStatus(), "3000");
  EXPECT_FALSE(exists(b + ".idx"));
  EXPECT_TRUE(exists(b + ".dat"));

  const std::string built = this->base("built");
  const int fd = TW_ISAM_C(isbuild)(built.c_str(), 20, &kd, ISM_INOUT);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
  // Asks for four nodes where a fresh index has three, so the range also covers a node appended by
  // the refused build.
  const Bytes before = readRaw(built + ".idx", 0, 4 * kNodeSize);
  EXPECT_EQ(TW_ISAM_C(isbuild)(built.c_str(), 20, &kd, ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
  EXPECT_EQ(readRaw(built + ".idx", 0, 4 * kNodeSize), before);
  EXPECT_TRUE(exists(built + ".dat"));
}

TYPED_TEST(FileBuildTest, BuiltFileIsOpenWithItsLockMode) {
  const std::string b = this->base("open");
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = TW_ISAM_C(isbuild)(b.c_str(), 20, &kd, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  // Even a read-only open within the same process is refused while the exclusive handle is open.
  EXPECT_EQ(TW_ISAM_C(isopen)(b.c_str(), ISM_INPUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  int mode = 0;
  ASSERT_EQ(TW_ISAM_C(isgetmode)(fd, &mode), 0);
  EXPECT_EQ(mode, ISM_INOUT | ISM_EXCLLOCK);
  // A record goes into the new file and its index.
  IsamFile& h = handleOf(fd);
  // The first record added gets number 1, and walking the index must then find exactly that one
  // entry.
  EXPECT_EQ(addRecord(h, recordOf("abcd")), 1);
  EXPECT_EQ(walk(h, 0).size(), 1u);

  const std::string plain = this->base("plain");
  const int other = TW_ISAM_C(isbuild)(plain.c_str(), 20, &kd, ISM_INOUT);
  ASSERT_GE(other, 0);
  ASSERT_EQ(TW_ISAM_C(isgetmode)(other, &mode), 0);
  // Built without a lock flag, the file reports ISM_MANULOCK, so the mode read back is not simply
  // the argument passed in.
  EXPECT_EQ(mode, ISM_INOUT | ISM_MANULOCK);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
