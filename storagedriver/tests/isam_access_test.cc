// The ISAM access wrapper on real files: lock retries against a record held
// by another process, building a table's file pair with its indexes and
// permissions, the second try in data_path, key-part types and row ids.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "isam/px7_isam.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/tests/engine_double.h"
#include "storagedriver/tests/lock_holder.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::EngineDouble;
using tw::testing::LockHolder;
using tw::testing::make_handle;

// Each record is a 4-byte key followed by 16 filler bytes, and the tests tell records apart by the
// key alone.
constexpr int kRecordLength = 20;

// A file of three records keyed on their first 4 bytes.
void make_file(const std::string& path) {
  // Zeroing the whole descriptor leaves k_flags at 0, so the key takes no duplicates. The function
  // returns void because a gtest ASSERT leaves it with a plain return.
  struct keydesc key;
  std::memset(&key, 0, sizeof key);
  key.k_nparts = 1;
  key.k_part[0] = {0, 4, LONGTYPE};
  int fd = px7_isbuild(path.c_str(), kRecordLength, &key, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0) << px7_iserrno;
  char record[kRecordLength];
  for (int i = 1; i <= 3; ++i) {
    std::memset(record, ' ', sizeof record);
    // LONGTYPE is stored high byte first, so the number goes into the last of the four bytes: i =
    // 2 gives 00 00 00 02. Keys 1, 2, 3 are written in that order to a new file, so key and record
    // number agree, and the tests below use them interchangeably.
    record[0] = record[1] = record[2] = 0;
    record[3] = static_cast<char>(i);
    ASSERT_EQ(px7_iswrite(fd, record), 0) << px7_iserrno;
  }
  // The build handle is exclusive, so it has to be closed before a test or another process can
  // open the file.
  px7_isclose(fd);
}

// Gives each test a fresh three-record file. The handle stays -1 until open_stock() runs, which
// lets a test start its lock holder first, and TearDown closes only a handle that was really
// opened.
class IsamAccessTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    path_ = dir_.file("stock");
    make_file(path_);
  }
  // Opened after any other process has started, so that no open file is shared.
  void open_stock() {
    // With manual locking a record is locked only by a call that asks for it, so the ISR_LOCK in a
    // test's read mode decides whether the other process's lock matters.
    fd_ = px7_isopen(path_.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd_, 0) << px7_iserrno;
  }
  void TearDown() override {
    if (fd_ >= 0) px7_isclose(fd_);
  }
  // Milliseconds one locking read of the first record took, and its result.
  int timed_read(int mode, int* result) {
    char record[kRecordLength];
    // A steady clock is used because a change of the system time during the wait must not alter
    // the measured duration.
    auto start = std::chrono::steady_clock::now();
    *result = isam_read(&h_, fd_, record, mode);
    auto took = std::chrono::steady_clock::now() - start;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }

  std::string path_;
  int fd_ = -1;
  RDIHandle h_ = make_handle();
};

// Checks both the outcome and the elapsed time: the error code alone would look the same whether
// the read was retried or gave up at once.
TEST_F(IsamAccessTest, ALockHeldElsewhereIsRetriedThenFailsWith107) {
  LockHolder holder(path_, 0);
  ASSERT_TRUE(holder.locked());
  open_stock();
  h_.lock_retries = 3;
  h_.lock_interval = 40;
  // Starts at the success value, so the -1 expected below can only come from the read. The tests
  // that expect success start from -1 for the same reason.
  int result = 0;
  int took = timed_read(ISR_FIRST | ISR_LOCK, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(*isam_errno(fd_), 107);
  EXPECT_GE(took, 3 * 40);  // three waits between the four reads

  h_.lock_retries = 0;  // without retries the first refusal stands
  took = timed_read(ISR_FIRST | ISR_LOCK, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(*isam_errno(fd_), 107);
  // One wait would already take the 40 ms interval, so a shorter time shows that none happened.
  EXPECT_LT(took, 40);
}

TEST_F(IsamAccessTest, ARetryGetsTheRecordOnceTheOtherProcessLetsGo) {
  LockHolder holder(path_, 150);
  ASSERT_TRUE(holder.locked());
  open_stock();
  // Allows up to 100 * 20 = 2000 ms of waiting, far more than the 150 given to the holder, so a
  // slow machine does not exhaust the retries.
  h_.lock_retries = 100;
  h_.lock_interval = 20;
  int result = -1;
  timed_read(ISR_FIRST | ISR_LOCK, &result);
  EXPECT_EQ(result, 0) << *isam_errno(fd_);
}

TEST_F(IsamAccessTest, LockWaitWaitsInsideTheEngineOnTheFirstAttempt) {
  LockHolder holder(path_, 150);
  ASSERT_TRUE(holder.locked());
  open_stock();
  h_.lock_wait = 1;
  // With no retries there is a single attempt, so success can only mean that this one call waited
  // for the lock.
  h_.lock_retries = 0;
  int result = -1;
  timed_read(ISR_FIRST | ISR_LOCK, &result);
  EXPECT_EQ(result, 0) << *isam_errno(fd_);
}

// A delete by record number honours another process's lock of the record
// as a locked read does: refused with 107 after the retries, done once the
// holder lets go within them; numbers of no live record answer 112.
TEST_F(IsamAccessTest, ADeleteByNumberIsRefusedWhileAnotherProcessHoldsTheRecord) {
  {
    LockHolder holder(path_, 0, 2);
    ASSERT_TRUE(holder.locked());
    open_stock();
    h_.lock_retries = 2;
    h_.lock_interval = 10;
    EXPECT_EQ(isam_delrec(&h_, fd_, 2), -1);
    EXPECT_EQ(*isam_errno(fd_), 107);
    // Another record of the file is not held.
    EXPECT_EQ(isam_delrec(&h_, fd_, 3), 0) << *isam_errno(fd_);
  }
  {
    LockHolder holder(path_, 150, 2);
    ASSERT_TRUE(holder.locked());
    h_.lock_retries = 100;
    h_.lock_interval = 20;
    EXPECT_EQ(isam_delrec(&h_, fd_, 2), 0) << *isam_errno(fd_);
  }
  // Covers the numbers just deleted (2 and 3), those past the last record (4 and 1000), and those
  // below the first valid number (0 and -1).
  for (int number : {2, 3, 4, 1000, 0, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(isam_delrec(&h_, fd_, number), -1);
    EXPECT_EQ(*isam_errno(fd_), 112);
  }
  EXPECT_EQ(isam_delrec(&h_, 999, 1), -1);
  char record[kRecordLength];
  // Reads the file through the engine itself, so the check of what was deleted does not depend on
  // the wrapper under test.
  ASSERT_EQ(px7_isread(fd_, record, ISR_FIRST), 0);
  EXPECT_EQ(record[3], 1);  // the one record left
  EXPECT_EQ(px7_isread(fd_, record, ISR_NEXT), -1);
}

TEST_F(IsamAccessTest, UnknownHandlesAndOtherFailuresAreNotRetried) {
  open_stock();
  char record[kRecordLength];
  // If one of these failures were treated as a lock conflict, 50 waits of 1000 ms would stall the
  // test for 50 seconds.
  h_.lock_retries = 50;
  h_.lock_interval = 1000;
  EXPECT_EQ(isam_read(&h_, 999, record, ISR_FIRST), -1);
  EXPECT_EQ(isam_start(&h_, 999, nullptr, 0, record, ISR_FIRST), -1);
  std::memset(record, 0, sizeof record);
  // Key 9 is in none of the records, which hold 1 to 3, so an exact start finds nothing and gives
  // 111.
  record[3] = 9;
  struct keydesc key;
  ASSERT_EQ(px7_isindexinfo(fd_, &key, 1), 0);
  ASSERT_EQ(isam_start(&h_, fd_, &key, 0, record, ISR_EQUAL), -1);
  EXPECT_EQ(*isam_errno(fd_), 111);
  // A start only positions: the first ISR_NEXT after it returns the first record, not the second.
  // Three reads therefore succeed, and the fourth meets the end of the file, 110.
  ASSERT_EQ(isam_start(&h_, fd_, &key, 0, record, ISR_FIRST), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(isam_read(&h_, fd_, record, ISR_NEXT), 0);
  EXPECT_EQ(isam_read(&h_, fd_, record, ISR_NEXT), -1);
  EXPECT_EQ(*isam_errno(fd_), 110);
}

TEST_F(IsamAccessTest, RowIdsAreTheFourByteRecordNumber) {
  open_stock();
  EXPECT_EQ(isam_rowidsize(), 4);
  char record[kRecordLength];
  // Reading the last record makes it the current one, which is where the row id fetched next comes
  // from.
  ASSERT_EQ(isam_read(&h_, fd_, record, ISR_LAST), 0);
  int32_t rowid = 0;
  isam_getrowid(fd_, &rowid);
  EXPECT_EQ(rowid, 3);
  const int32_t second = 2;
  isam_setrowid(fd_, &second);
  // Setting a row id has to reach both the handle's own record number and the global one,
  // px7_isrecnum.
  EXPECT_EQ(*px7_is_recnum(fd_), 2);
  EXPECT_EQ(px7_isrecnum, 2);
}

TEST(IsamTypes, SqlTypesMapToKeyPartTypes) {
  // SQL_FLOAT is double precision like SQL_DOUBLE, while SQL_REAL is the single-precision type.
  // SQL_BIGINT, SQL_NUMERIC and dates are keyed as characters.
  const std::pair<int32_t, int32_t> cases[] = {
      {SQL_INTEGER, LONGTYPE}, {SQL_SMALLINT, INTTYPE}, {SQL_FLOAT, DOUBLETYPE},
      {SQL_DOUBLE, DOUBLETYPE}, {SQL_REAL, FLOATTYPE}, {SQL_NUMERIC, CHARTYPE},
      {SQL_CHAR, CHARTYPE},     {SQL_BIGINT, CHARTYPE}, {SQL_TYPE_DATE, CHARTYPE}};
  for (auto [sql, isam] : cases) EXPECT_EQ(rdi_isamtype(sql), isam) << sql;
}

// A table of three columns whose index parts are numbered 1 (primary), 2, 2, 3.
class BuildTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    std::memset(&table_, 0, sizeof table_);
    std::memset(columns_, 0, sizeof columns_);
    // The columns lie end to end, at 0 to 3, 4 to 13 and 14 to 19, and so fill the record length
    // of 20 set below.
    const int offsets[] = {0, 4, 14};
    const int lengths[] = {4, 10, 6};
    for (int i = 0; i < 3; ++i) {
      columns_[i].column_id = i + 1;
      columns_[i].index_offset = offsets[i];
      columns_[i].index_length = lengths[i];
    }
    // In each row the second value allows duplicates, the third is the index number and the fifth
    // the column id. Index 2 is thus made of columns 2 and 3, and index 3 of column 3 alone.
    parts_[0] = {1, 0, 1, 0, 1, LONGTYPE};
    parts_[1] = {0, 1, 2, 1, 2, CHARTYPE};
    parts_[2] = {0, 1, 2, 1, 3, CHARTYPE};
    parts_[3] = {0, 0, 3, 2, 3, CHARTYPE};
    table_.columns = columns_;
    table_.column_count = 3;
    table_.index_parts = parts_;
    table_.index_part_count = 4;
    table_.index_count = 3;
    table_.record_length = 20;
    table_.id = -1;
    std::snprintf(table_.filename, sizeof table_.filename, "%s", dir_.file("orders").c_str());
  }

  // The table points into the two arrays beside it, so a test can change parts_ or the part count
  // in place before building.
  RDITable table_;
  RDIColumn columns_[3];
  RDIIndexPart parts_[4];
  RDIHandle h_ = make_handle();
};

TEST_F(BuildTest, EveryIndexIsBuiltFromItsParts) {
  ASSERT_EQ(rdi_build(&h_, &table_), 0);
  int fd = px7_isopen(table_.filename, ISM_INPUT);
  ASSERT_GE(fd, 0);
  struct dictinfo info;
  ASSERT_EQ(px7_isindexinfo(fd, &info, 0), 0);
  // The mask drops the top bit, which is a flag and not part of the key count.
  EXPECT_EQ(info.di_nkeys & 0x7fff, 3);
  EXPECT_EQ(info.di_recsize, 20);
  struct keydesc key;
  ASSERT_EQ(px7_isindexinfo(fd, &key, 1), 0);
  ASSERT_EQ(key.k_nparts, 1);
  EXPECT_EQ(key.k_flags & ISK_DUPS, 0);
  // The mask keeps the base type and drops the flag bits stored above it.
  EXPECT_EQ(key.k_part[0].kp_type & 0x3f, LONGTYPE);
  ASSERT_EQ(px7_isindexinfo(fd, &key, 2), 0);
  ASSERT_EQ(key.k_nparts, 2);
  EXPECT_EQ(key.k_flags & ISK_DUPS, ISK_DUPS);
  // Offsets 4 and 14 are those of columns 2 and 3, which shows that parts are resolved through
  // their column and keep their order within the key.
  EXPECT_EQ(key.k_part[0].kp_start, 4);
  EXPECT_EQ(key.k_part[0].kp_leng, 10);
  EXPECT_EQ(key.k_part[1].kp_start, 14);
  ASSERT_EQ(px7_isindexinfo(fd, &key, 3), 0);
  ASSERT_EQ(key.k_nparts, 1);
  EXPECT_EQ(key.k_flags & ISK_DUPS, 0);
  px7_isclose(fd);
}

TEST_F(BuildTest, AUmaskSettingGivesBothFilesTheirMode) {
  h_.flags |= RDI_FLAG_UMASK;
  // Applied to 0666, a umask of 027 leaves 0640: the group loses write access and others lose
  // everything.
  h_.umask = 027;
  table_.index_part_count = 1;
  ASSERT_EQ(rdi_build(&h_, &table_), 0);
  for (const char* extension : {".dat", ".idx"}) {
    struct stat st;
    ASSERT_EQ(stat((std::string(table_.filename) + extension).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << extension;
  }
}

TEST_F(BuildTest, ANewIndexIsAddedToTheOpenFile) {
  table_.index_part_count = 3;  // indexes 1 and 2 only
  ASSERT_EQ(rdi_build(&h_, &table_), 0);
  // Adding an index needs the file open exclusively, and rdi_addindex works on the handle kept in
  // table_.id.
  table_.id = px7_isopen(table_.filename, ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(table_.id, 0);
  table_.index_part_count = 4;
  ASSERT_EQ(rdi_addindex(&h_, &table_), 0);
  struct dictinfo info;
  ASSERT_EQ(px7_isindexinfo(table_.id, &info, 0), 0);
  // A total of three means index 3 was added while 1 and 2 stayed single, although the table still
  // describes all of them.
  EXPECT_EQ(info.di_nkeys & 0x7fff, 3);
  px7_isclose(table_.id);
}

TEST_F(BuildTest, FailuresArePostedWithTheFileName) {
  // Has to exist before the build, since it collects the errors that are posted.
  EngineDouble engine;
  std::snprintf(table_.filename, sizeof table_.filename, "%s",
                dir_.file("missing/orders").c_str());
  EXPECT_EQ(rdi_build(&h_, &table_), RDI_ERROR);
  ASSERT_EQ(engine.errors.size(), 1u);
  EXPECT_NE(engine.errors[0].message.find(table_.filename), std::string::npos);

  // Two indexes over the same parts: the second add is refused.
  engine.errors.clear();
  std::snprintf(table_.filename, sizeof table_.filename, "%s", dir_.file("twice").c_str());
  // Index 3 becomes a copy of index 2 on column 2, and the last part moves to number 4 so that it
  // stays an index of its own.
  parts_[2] = parts_[1];
  parts_[2].index_number = 3;
  parts_[3].index_number = 4;
  EXPECT_EQ(rdi_build(&h_, &table_), RDI_ERROR);
  ASSERT_EQ(engine.errors.size(), 1u);
  EXPECT_EQ(engine.errors[0].native, 108);
}

class OpenFileTest : public tw::testing::TempDirTest {};

TEST_F(OpenFileTest, AMissingTableIsLookedForOnceMoreInDataPath) {
  const std::string data = dir_.file("data");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  // The file exists only under data, and the directory elsewhere is never created, so the first
  // try is bound to fail.
  make_file(data + "/stock");
  RDIHandle h = make_handle();
  std::snprintf(h.data_path, sizeof h.data_path, "%s", data.c_str());
  char name[260];
  std::snprintf(name, sizeof name, "%s", dir_.file("elsewhere/stock").c_str());

  EXPECT_EQ(open_file(&h, name, sizeof name, 0), -1);  // flag 2 not set
  h.flags |= RDI_FLAG_RETRY_DATA_PATH;
  int fd = open_file(&h, name, sizeof name, 0);
  ASSERT_GE(fd, 0);
  // The caller's buffer is rewritten with the path that was really opened.
  EXPECT_EQ(std::string(name), data + "/stock");
  px7_isclose(fd);

  // A name that is not found there either keeps the first failure.
  std::snprintf(name, sizeof name, "%s", dir_.file("elsewhere/none").c_str());
  EXPECT_EQ(open_file(&h, name, sizeof name, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::string(name), dir_.file("elsewhere/none"));

  // A second name longer than the caller's buffer is not tried.
  char small[20] = "stock";
  EXPECT_EQ(open_file(&h, small, sizeof small, 0), -1);
  // The name must come back whole, neither replaced nor cut short.
  EXPECT_STREQ(small, "stock");
}

}  // namespace
