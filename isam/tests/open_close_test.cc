// Opening, closing, erasing and renaming file pairs through the public calls,
// on files laid out the way a build lays them out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "isam/call_interface.h"
#include "isam/locking.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Joins the four global status characters in order, so a test can compare them with one literal:
// "9037" means isstat1 is '9', isstat2 '0', isstat3 '3' and isstat4 '7'.
std::string globalStatus() {
  return {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
}

// Gives each test its own temporary directory and builds file pairs in it. The handle table and
// the global error variables belong to the process, not to the fixture, so tests must not leave
// handles behind for the next one.
template <class B>
class OpenCloseTest : public ::testing::Test {
 protected:
  // Closes what a test left open, such as when an ASSERT returned before its isclose. Without it
  // the next test would start with occupied slots, and checks on the handle table or on the first
  // descriptor number would depend on test order.
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  // The path carries no extension: the calls take it as it is, and the tests append ".idx", ".dat"
  // or ".lnk" to reach a single file.
  std::string base(const std::string& name = "sales") const { return dir_.file(name); }

  // A failed build is reported by EXPECT and does not stop the test, so the calls that follow it
  // may fail as well; look at the first failure.
  std::string made(const FileSpec& spec, const std::string& name = "sales") {
    const std::string b = base(name);
    EXPECT_TRUE(writeFile(b, spec));
    return b;
  }

  tw::testing::TempDir dir_;
};
TYPED_TEST_SUITE(OpenCloseTest, Builds, BuildName);

// Key number 0 asks isindexinfo for the summary of the whole file. Numbers from 1 up ask for a key
// description, and then the buffer must be a keydesc instead.
dictinfo infoOf(int isfd) {
  dictinfo di{};
  EXPECT_EQ(TW_ISAM_C(isindexinfo)(isfd, &di, 0), 0);
  return di;
}

TYPED_TEST(OpenCloseTest, OpensAFileAndShowsItsSummary) {
  // Records are numbered from 1 in the order given: delta 1, alfa 2, echo 3, bravo 4. They are
  // unsorted on purpose, so that the first entry in key order (alfa, record 2) differs from the
  // first record.
  FileSpec spec = keyedFile({recordOf("delta"), recordOf("alfa"), recordOf("echo"), recordOf("bravo")});
  spec.keys.push_back(makeKey({part(4, 6, CHARTYPE), part(10, 2, INTTYPE)}, ISK_DUPS));
  // Deleting record 3 leaves four slots but three live records, which is the count that
  // di_nrecords must show below.
  spec.deleted = {3};
  const std::string b = this->made(spec);

  // A stale error is planted so that the 0 expected after the open proves that a successful call
  // resets it.
  TW_ISAM_C(iserrno) = 77;
  const int fd = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  EXPECT_EQ(globalStatus(), "0000");
  EXPECT_STREQ(TW_ISAM_C(isdi_name)(fd), b.c_str());
  EXPECT_EQ(TW_ISAM_C(isdi_datlen)(fd), 20);
  // Inodes are compared because a descriptor number alone does not tell which file it refers to.
  EXPECT_EQ(inodeOf(TW_ISAM_C(isdi_idxfd)(fd)), inodeOf(b + ".idx"));
  int mode = 0;
  TW_ISAM_C(isgetmode)(fd, &mode);
  // The open named no locking mode, and the handle reports manual locking.
  EXPECT_EQ(mode, ISM_INOUT | ISM_MANULOCK);

  const dictinfo di = infoOf(fd);
  EXPECT_EQ(di.di_nkeys, 2);
  EXPECT_EQ(di.di_recsize, 20);
  EXPECT_EQ(di.di_idxsize, 1024);
  EXPECT_EQ(di.di_nrecords, 3);
  dictinfo same{};
  EXPECT_EQ(TW_ISAM_C(isisaminfo)(fd, &same), 0);
  EXPECT_EQ(same.di_nrecords, 3);

  keydesc kd{};
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, 2), 0);
  EXPECT_EQ(kd.k_flags, ISK_DUPS);
  ASSERT_EQ(kd.k_nparts, 2);
  EXPECT_EQ(kd.k_part[1].kp_start, 10);
  EXPECT_EQ(kd.k_part[1].kp_type, INTTYPE);
  // The length is the sum of the parts, 6 text bytes and 2 integer bytes, not the span they cover
  // in the record.
  EXPECT_EQ(kd.k_len, 8);
  EXPECT_EQ(kd.k_rootnode, 4);
  // Keys are numbered 1 to di_nkeys, so with two keys 3 is just past the end; a negative number is
  // refused too.
  EXPECT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, 3), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, -1), -1);

  // The handle stands on the first entry of its first index, and the next
  // ISR_NEXT read returns it.
  const IsamFile& h = handleOf(fd);
  EXPECT_EQ(h.curidx, 0);
  EXPECT_EQ(h.paths[0]->recnum, 2);
  EXPECT_EQ(std::string(h.paths[0]->key.begin(), h.paths[0]->key.begin() + 4), "alfa");
  EXPECT_TRUE(h.flags & kFlagNextCurrent);

  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  // The first close gave up the descriptor, so using it again is error 101 and not a second
  // successful close.
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
}

// Builds one file for each row and opens it with the row's mode. A row with an error checks the
// return value, iserrno and the status characters; a row without one checks isreclen and the file
// summary.
TYPED_TEST(OpenCloseTest, LayoutsAndModesDecideWhetherAndHowAFileOpens) {
  struct Case {
    const char* what;
    FileSpec spec;
    int mode;
    int error;          // 0: opens
    const char* status; // of a refusal
    int nkeys;          // of an open file
    int recsize;
    int reclen;         // isreclen after the open
  };
  FileSpec record_order;
  // A key without parts stands for record order.
  record_order.keys = {makeKey({}), makeKey({part(0, 4, CHARTYPE)})};
  FileSpec varlen = keyedFile();
  // A maximum of 100 above the fixed 20 bytes makes the file variable length. An open must then
  // ask for it with ISM_VARLEN or ISM_ANYLEN, except for the compressed layout derived from it
  // below, which opens without either.
  varlen.maxlength = 100;
  FileSpec compressed = varlen;
  compressed.mode = ISM_VARLEN | ISM_COMPRESS;
  FileSpec too_long = varlen;
  too_long.maxlength = 32512;
  FileSpec keys_only = keyedFile();
  // A record length of 0 makes a file of keys only, with no data file beside the index.
  keys_only.reclength = 0;
  FileSpec big_nodes = keyedFile({recordOf("abcd")});
  big_nodes.nodeSize = 2048;
  const Case cases[] = {
      {"record order", record_order, ISM_INPUT, 0, "", 2, 20, 20},
      {"variable length, fixed open", varlen, ISM_INOUT, 102, "9037", 0, 0, 0},
      {"variable length, any length", varlen, ISM_INOUT | ISM_ANYLEN, 0, "", 0x8001 - 0x10000, 100, 100},
      {"variable length, varlen open", varlen, ISM_INOUT | ISM_VARLEN, 0, "", 0x8001 - 0x10000, 100, 100},
      {"compressed variable part", compressed, ISM_INOUT, 0, "", 0x8001 - 0x10000, 100, 100},
      {"fixed length, varlen open", keyedFile(), ISM_INOUT | ISM_VARLEN, 102, "9039", 0, 0, 0},
      {"maximum length too long", too_long, ISM_INOUT | ISM_VARLEN, 105, "9090", 0, 0, 0},
      {"keys only", keys_only, ISM_INOUT, 0, "", 1, 0, 0},
      {"keys only, automatic locking", keys_only, ISM_INOUT | ISM_AUTOLOCK, 102, "9037", 0, 0, 0},
      {"2048-byte nodes", big_nodes, ISM_INOUT, 0, "", 1, 20, 20},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = this->made(c.spec, "f" + std::to_string(n++));
    const int fd = TW_ISAM_C(isopen)(b.c_str(), c.mode);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(TW_ISAM_C(iserrno), c.error);
      EXPECT_EQ(globalStatus(), c.status);
      continue;
    }
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    // isreclen is a global that the open sets. For a variable length file it is the maximum, 100,
    // and not the fixed 20 bytes.
    EXPECT_EQ(TW_ISAM_C(isreclen), c.reclen);
    const dictinfo di = infoOf(fd);
    // For variable length files the table expects 0x8001 - 0x10000 = -32767, the 16-bit pattern
    // 0x8001 read as signed: the top bit marks variable length and the low bits hold the count,
    // here one key.
    EXPECT_EQ(di.di_nkeys, c.nkeys);
    EXPECT_EQ(di.di_recsize, c.recsize);
    EXPECT_EQ(di.di_idxsize, c.spec.nodeSize);
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
  // f7 is the "keys only" row, the eighth, counting from f0. Inserting a row above it shifts the
  // number, and this check would then look at another file.
  EXPECT_FALSE(exists(this->base("f7") + ".dat"));
}

TYPED_TEST(OpenCloseTest, RecordOrderFileStartsAtRecordOne) {
  FileSpec spec;
  spec.keys = {makeKey({}), makeKey({part(0, 4, CHARTYPE)})};
  // The second record sorts first under the text key, so a start at record 1 shows that record
  // order decides the position, not that key.
  spec.records = {recordOf("b"), recordOf("a")};
  const int fd = TW_ISAM_C(isopen)(this->made(spec).c_str(), ISM_INOUT);
  ASSERT_GE(fd, 0);
  const IsamFile& h = handleOf(fd);
  EXPECT_EQ(h.curidx, 1);
  EXPECT_EQ(h.recordPosition, 1);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 1);
  keydesc kd{};
  // A nonzero count is planted so that the 0 read back must have been written by the call.
  kd.k_nparts = 3;
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, 1), 0);
  EXPECT_EQ(kd.k_nparts, 0);
  ASSERT_EQ(TW_ISAM_C(isindexinfo)(fd, &kd, 2), 0);
  EXPECT_EQ(kd.k_nparts, 1);
}

TYPED_TEST(OpenCloseTest, MissingFilesGiveTheSystemErrorOfTheirOpen) {
  // The planted value must survive: a failed public open leaves the global iserrio alone, although
  // the handle used for the open records its own, as the second half of this test shows.
  TW_ISAM_C(iserrio) = 4711;
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base("missing").c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), ENOENT);
  EXPECT_EQ(TW_ISAM_C(iserrio), 4711);
  EXPECT_EQ(globalStatus(), "0000");

  // The handle records which open failed: the index file (17), or the data
  // file (18) of a pair that lost it.
  const std::string b = this->made(keyedFile());
  // Only the index file is left, so the open gets past its first step and fails at the second.
  ASSERT_EQ(::unlink((b + ".dat").c_str()), 0);
  struct Case {
    std::string name;
    int errio;
  } cases[] = {{this->base("missing"), 17}, {b, 18}};
  for (const Case& c : cases) {
    IsamFile h;
    h.name = c.name;
    h.mode = ISM_INOUT;
    // isAdmOpen is called on a local handle because a failed isopen returns no descriptor through
    // which the handle could be examined.
    EXPECT_EQ(inCall(h, CallKind::openClose, [&] { isAdmOpen(&h); }), 0);
    EXPECT_EQ(h.iserrno, ENOENT);
    EXPECT_EQ(h.iserrio, c.errio);
    EXPECT_EQ(h.slot, 0);
    // In the second case the index file had been opened before the data file failed, so -1 here
    // means that its descriptor was given up again.
    EXPECT_EQ(h.fd[0], -1);
  }
  for (const AdmSlot& s : adminfo) EXPECT_EQ(s.handle, nullptr);
}

TYPED_TEST(OpenCloseTest, LinkFileMovesAFileSetElsewhere) {
  const std::string target = this->made(keyedFile({recordOf("link")}), "target");
  // The name ends at a newline, at a carriage return and newline, or at the end of the file.
  const char* lines[] = {"\n", "\r\n", ""};
  for (const char* end : lines) {
    SCOPED_TRACE(::testing::PrintToString(std::string(end)));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // open reads it. The second line is written only after a line end; with an empty end it would
    // run into the name.
    std::ofstream(this->base("alias") + ".lnk")
        << target << end << (*end != '\0' ? "ignored second line\n" : "");
    const int fd = TW_ISAM_C(isopen)(this->base("alias").c_str(), ISM_INOUT);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(TW_ISAM_C(iserrno), 0);
    EXPECT_EQ(inodeOf(TW_ISAM_C(isdi_idxfd)(fd)), inodeOf(target + ".idx"));
    EXPECT_EQ(inodeOf(handleOf(fd).fd[1]), inodeOf(target + ".dat"));
    EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  }
  // Trailing blanks are part of the name.
  std::ofstream(this->base("alias") + ".lnk") << target << " \n";
  // The name now ends in a blank, and no file of that name exists. Had the blank been trimmed, the
  // target would have opened.
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base("alias").c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), ENOENT);
}

TYPED_TEST(OpenCloseTest, OverlongNamesFailWith114) {
  // The length limit holds for a name read from a link file as well as for one passed by the
  // caller, which is tried next.
  std::ofstream(this->base("alias") + ".lnk") << std::string(255, 'x') << "\n";
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base("alias").c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 114);
  const std::string name = this->base(std::string(300, 'y'));
  EXPECT_EQ(TW_ISAM_C(isopen)(name.c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 114);
  EXPECT_EQ(globalStatus(), "9090");
}

TYPED_TEST(OpenCloseTest, CorruptedHeaderFailsWith105) {
  const std::string b = this->made(keyedFile());
  // The field holds the node size less one, high byte first, so these bytes claim nodes of 11
  // bytes.
  writeRaw(b + ".idx", header::kNodeSizeMinus1, {0, 10});
  EXPECT_EQ(TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  // A key-description node whose used length runs past the node.
  const std::string c = this->made(keyedFile(), "other");
  // The key description node follows the header node, hence the offset of one node. The bytes 0x04
  // 0x00 give a used length of 1024.
  writeRaw(c + ".idx", kNodeSize + kdsc_node::kUsed, {0x04, 0x00});
  EXPECT_EQ(TW_ISAM_C(isopen)(c.c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
}

// Lengths in the header beyond what the format holds, or that disagree with
// each other or with the data file's slots, are a damaged file: reading it
// would deliver records of a length no caller expects.
TYPED_TEST(OpenCloseTest, HeaderLengthsOutsideTheFormatFailWith105) {
  struct Case {
    const char* what;
    bool varlen;
    int offset;  // in the header
    int value;   // two bytes
  };
  const Case cases[] = {
      {"record length beyond the file summary", false, header::kRecordLength, 65520},
      {"record length against the data file's slots", false, header::kRecordLength, 1000},
      {"maximum beyond the format", true, header::kMaxLength, 32600},
      {"maximum below the fixed part", true, header::kMaxLength, 10},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three records give the data file real 20-byte slots, which a header length of 1000 then
    // contradicts. The variable length rows need no records, since their maximum is checked
    // against the format and the fixed part.
    FileSpec spec = keyedFile({recordOf("aaaa"), recordOf("bbbb"), recordOf("cccc")});
    if (c.varlen) {
      spec = keyedFile();
      spec.maxlength = 100;
    }
    const std::string b = this->made(spec, "f" + std::to_string(n++));
    const int mode = ISM_INOUT | (c.varlen ? ISM_VARLEN : 0);
    // Opening the undamaged file first proves that the later refusal comes from the two bytes
    // changed and not from the layout or the mode.
    const int fd = TW_ISAM_C(isopen)(b.c_str(), mode);
    ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
    ASSERT_EQ(TW_ISAM_C(isclose)(fd), 0);
    // The value is stored high byte first: 1000 is 0x03E8, written as 3 and 232.
    writeRaw(b + ".idx", c.offset,
             {static_cast<uint8_t>(c.value >> 8), static_cast<uint8_t>(c.value)});
    EXPECT_EQ(TW_ISAM_C(isopen)(b.c_str(), mode), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 105);
    // ISM_ANYLEN accepts fixed and variable length files alike, but it does not relax the checks
    // on the lengths themselves.
    EXPECT_EQ(TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_ANYLEN), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  }
}

TYPED_TEST(OpenCloseTest, EraseRemovesThePairUnlessItIsInUse) {
  const std::string b = this->made(keyedFile());
  const int fd = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT);
  ASSERT_GE(fd, 0);
  // An open handle in the same process is enough to refuse the erase, and the refusal must come
  // before either file is removed.
  EXPECT_EQ(TW_ISAM_C(iserase)(b.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  EXPECT_TRUE(exists(b + ".idx"));
  EXPECT_TRUE(exists(b + ".dat"));
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);

  EXPECT_EQ(TW_ISAM_C(iserase)(b.c_str()), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  EXPECT_FALSE(exists(b + ".idx"));
  EXPECT_FALSE(exists(b + ".dat"));
  EXPECT_EQ(TW_ISAM_C(iserase)(b.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), ENOENT);
  EXPECT_EQ(TW_ISAM_C(iserase)(""), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);

  // A keys-only file has no data file: a ".dat" of the same name is not its.
  FileSpec keys_only = keyedFile();
  keys_only.reclength = 0;
  const std::string k = this->made(keys_only, "keys");
  std::ofstream(k + ".dat") << "unrelated";
  EXPECT_EQ(TW_ISAM_C(iserase)(k.c_str()), 0);
  EXPECT_FALSE(exists(k + ".idx"));
  EXPECT_TRUE(exists(k + ".dat"));
  // Failed and successful erases alike must leave no handle registered in the table.
  for (const AdmSlot& s : adminfo) EXPECT_EQ(s.handle, nullptr);
}

TYPED_TEST(OpenCloseTest, RenameMovesThePairAndNeverReplacesAnother) {
  const std::string b = this->made(keyedFile({recordOf("abcd")}));
  // A rename keeps the inode, so comparing inodes later shows that the files themselves moved and
  // were not copied or rebuilt.
  const ino_t idx = inodeOf(b + ".idx");
  const ino_t dat = inodeOf(b + ".dat");
  const std::string moved = this->base("moved");
  EXPECT_EQ(TW_ISAM_C(isrename)(b.c_str(), moved.c_str()), 0);
  EXPECT_FALSE(exists(b + ".idx"));
  EXPECT_FALSE(exists(b + ".dat"));
  EXPECT_EQ(inodeOf(moved + ".idx"), idx);
  EXPECT_EQ(inodeOf(moved + ".dat"), dat);
  const int fd = TW_ISAM_C(isopen)(moved.c_str(), ISM_INOUT);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(infoOf(fd).di_nrecords, 1);
  EXPECT_EQ(TW_ISAM_C(isrename)(moved.c_str(), b.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);

  // Onto an existing pair: refused, both pairs as they were.
  const std::string other = this->made(keyedFile(), "other");
  // An existing target is refused with EEXIST, and the moved pair must still be under its old name
  // afterwards.
  EXPECT_EQ(TW_ISAM_C(isrename)(moved.c_str(), other.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
  EXPECT_EQ(globalStatus(), "3000");
  EXPECT_EQ(inodeOf(moved + ".idx"), idx);
  EXPECT_NE(inodeOf(other + ".idx"), idx);

  // Half way: the index file moves, the data file cannot; the index file
  // comes back.
  const std::string blocked = this->base("blocked");
  // Only the data file's name is taken, so the index file can move and the failure comes at the
  // second step.
  std::ofstream(blocked + ".dat") << "in the way";
  EXPECT_EQ(TW_ISAM_C(isrename)(moved.c_str(), blocked.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), EEXIST);
  EXPECT_EQ(inodeOf(moved + ".idx"), idx);
  EXPECT_EQ(inodeOf(moved + ".dat"), dat);
  EXPECT_FALSE(exists(blocked + ".idx"));

  EXPECT_EQ(TW_ISAM_C(isrename)("", moved.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(isrename)(moved.c_str(), ""), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
}

TYPED_TEST(OpenCloseTest, SetModeReplacesLockBitsOnly) {
  const std::string b = this->made(keyedFile());
  FileSpec keys_only = keyedFile();
  keys_only.reclength = 0;
  const std::string k = this->made(keys_only, "keys");
  const int fd = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT | ISM_AUTOLOCK);
  const int kfd = TW_ISAM_C(isopen)(k.c_str(), ISM_INOUT);
  const int xfd = TW_ISAM_C(isopen)(this->made(keyedFile(), "excl").c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(kfd, 0);
  ASSERT_GE(xfd, 0);
  struct Refusal {
    int isfd;
    // A handle cannot change to exclusive locking after the open, a file of keys only cannot take
    // automatic locking, and an exclusive handle cannot leave that mode.
    int mode;
  } refusals[] = {{fd, ISM_EXCLLOCK}, {kfd, ISM_AUTOLOCK}, {xfd, ISM_MANULOCK}};
  for (const Refusal& r : refusals) {
    EXPECT_EQ(TW_ISAM_C(issetmode)(r.isfd, r.mode), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 102);
    EXPECT_EQ(globalStatus(), "9037");
  }

  // Leaving automatic locking releases the handle's record locks.
  IsamFile& h = handleOf(fd);
  // The lock is taken inside a call because isLockData works on a handle within one. The outer 1
  // says that the call completed, the inner 1 that record 3 was locked.
  ASSERT_EQ(inCall(h, CallKind::read, [&] { EXPECT_EQ(isLockData(h, 3, false), 1); }), 1);
  // ISM_READONLY is passed to show that access bits are ignored: the mode read back still has
  // ISM_INOUT.
  EXPECT_EQ(TW_ISAM_C(issetmode)(fd, ISM_MANULOCK | ISM_READONLY), 0);
  EXPECT_FALSE(isLocked(h, 3));
  int mode = 0;
  TW_ISAM_C(isgetmode)(fd, &mode);
  EXPECT_EQ(mode, ISM_INOUT | ISM_MANULOCK);
}

TYPED_TEST(OpenCloseTest, CleanupClosesEveryHandle) {
  const std::string b = this->made(keyedFile());
  const int first = TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT);
  const int second = TW_ISAM_C(isopen)(this->made(keyedFile(), "other").c_str(), ISM_INOUT);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The descriptor number has to be fetched now, since after the cleanup the handle can no longer
  // be asked for it.
  const int idx = TW_ISAM_C(isdi_idxfd)(first);
  EXPECT_EQ(TW_ISAM_C(iscleanup)(), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);
  EXPECT_TRUE(adminfo.empty());
  EXPECT_EQ(TW_ISAM_C(isdi_name)(first), nullptr);
  EXPECT_EQ(TW_ISAM_C(isdi_name)(second), nullptr);
  EXPECT_FALSE(descriptorOpen(idx));
  // The table was emptied, not just cleared slot by slot, so numbering starts again at 0.
  EXPECT_EQ(TW_ISAM_C(isopen)(b.c_str(), ISM_INOUT), 0);
}

TYPED_TEST(OpenCloseTest, ExtensionHelpersUseTheDefaultExtensions) {
  char name[64] = "sales";
  TW_ISAM_C(is_addext)(name, 1);
  EXPECT_STREQ(name, "sales.idx");
  // Kind 1 is ".idx" and kind 2 is ".dat". An extension is removed only when it matches the kind,
  // so asking for ".dat" leaves "sales.idx" alone.
  TW_ISAM_C(is_remext)(name, 2);
  EXPECT_STREQ(name, "sales.idx");
  TW_ISAM_C(is_remext)(name, 1);
  EXPECT_STREQ(name, "sales");
  TW_ISAM_C(is_addext)(name, 2);
  EXPECT_STREQ(name, "sales.dat");
  // Kind 3 names no extension, and the buffer stays as it is.
  TW_ISAM_C(is_addext)(name, 3);
  EXPECT_STREQ(name, "sales.dat");
}

// Callers' name buffers hold 256 bytes: an extension that would not fit
// with the NUL is not appended, and a name without a NUL in them is left.
TYPED_TEST(OpenCloseTest, ExtensionHelpersStayInsideTheNameBuffer) {
  struct Case {
    std::size_t length;
    bool appended;
  };
  // The edge is 251: 251 + 4 for ".idx" + 1 for the NUL = 256, while 252 would need 257. At 256
  // the buffer holds no NUL at all.
  for (const Case c : {Case{251, true}, Case{252, false}, Case{255, false}, Case{256, false}}) {
    SCOPED_TRACE(c.length);
    char name[256];
    std::memset(name, 'a', sizeof name);
    if (c.length < sizeof name) name[c.length] = '\0';
    const std::string before(name, std::min(c.length, sizeof name));
    TW_ISAM_C(is_addext)(name, 1);
    // strnlen stops at the buffer's end, which matters for the length 256, where strlen would read
    // past it.
    const std::string after(name, strnlen(name, sizeof name));
    EXPECT_EQ(after, c.appended ? before + ".idx" : before);
  }
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
