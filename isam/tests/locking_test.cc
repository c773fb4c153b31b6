// Open, operation and record locks between real processes and between the
// handles of one process. Every lock taken from a second process is a
// non-waiting one, and every child is bounded by an alarm.
#include <fcntl.h>

#include "isam/call_interface.h"
#include "isam/failure.h"
#include "isam/locking.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/process.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Each test gets its own directory and a new file, so locks and deletions cannot carry over to the
// next one.
template <class B>
class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.file("sales");
    // Three records are enough although tests lock numbers up to 9: a record lock is a byte
    // position and does not need a record behind it.
    ASSERT_TRUE(writeFile(base_, keyedFile({recordOf("a"), recordOf("b"), recordOf("c")})));
  }
  // Closes the handles a test left open, also after a failed ASSERT ended it early. It runs before
  // dir_ is destroyed, so the files are still there.
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  int open(int mode = ISM_INOUT) { return TW_ISAM_C(isopen)(base_.c_str(), mode); }

  // Record n through the handle, without waiting.
  static int lockRecord(int isfd, int32_t n) {
    // The lock result comes out through granted because inCall's own return value tells whether
    // the call succeeded. If the body never reaches the assignment, the caller sees -1, which is
    // neither granted nor refused.
    IsamFile& h = handleOf(isfd);
    int granted = -1;
    inCall(h, CallKind::read, [&] { granted = isLockData(h, n, false); });
    return granted;
  }

  // In another process: 0 when record n is refused there, 1 when granted.
  int recordFromChild(int32_t n) {
    // The child opens the file itself, so its request competes with the parent's locks. The value
    // 10 keeps a failed open apart from a refused (0) or granted (1) lock.
    return inChild([&] {
      const int fd = open();
      return fd < 0 ? 10 : lockRecord(fd, n);
    });
  }

  // The lock a probe of type from outside meets on the index file's region
  // between take and drop, inside one write call of the handle.
  template <class Take, class Drop>
  short seenInCall(IsamFile& h, const LockRegion& r, short type, Take take, Drop drop) {
    // No lock type is -2, so a result of -2 means that the probe was never reached. The probe type
    // decides what can be seen: F_RDLCK meets only a write lock, while F_WRLCK meets shared locks
    // too.
    short during = -2;
    EXPECT_EQ(inCall(h, CallKind::write,
                     [&] {
                       take();
                       during = probe(base_ + ".idx", r.start, r.length, type).l_type;
                       drop();
                     }),
              1);
    return during;
  }

  tw::testing::TempDir dir_;
  std::string base_;
};
TYPED_TEST_SUITE(LockingTest, Builds, BuildName);

TYPED_TEST(LockingTest, OpenLockKeepsExclusiveUseFromOtherProcesses) {
  const LockRegion& open_lock = TypeParam::traits.open_lock;
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  // The default probe has to ask for a write lock, since a read probe would pass straight through
  // the shared lock expected here.
  const struct flock seen = probe(this->base_ + ".idx", open_lock.start, open_lock.length);
  EXPECT_EQ(seen.l_type, F_RDLCK);
  EXPECT_EQ(seen.l_start, open_lock.start);
  EXPECT_EQ(seen.l_len, open_lock.length);
  // The child's exit value names the step that failed: 1 for an exclusive open that was granted, 2
  // for the wrong error, 3 for a refused shared open. Shared opens must keep working beside each
  // other.
  EXPECT_EQ(inChild([&] {
              if (this->open(ISM_INOUT | ISM_EXCLLOCK) != -1) return 1;
              if (TW_ISAM_C(iserrno) != 113) return 2;
              return this->open() >= 0 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  EXPECT_EQ(inChild([&] { return this->open(ISM_INOUT | ISM_EXCLLOCK) >= 0 ? 0 : 1; }), 0);

  // And the other way round: a file another process holds cannot be used
  // exclusively, renamed or erased here.
  HeldByChild held([&] { return this->open(); });
  ASSERT_GE(held.result(), 0);
  EXPECT_EQ(this->open(ISM_INOUT | ISM_EXCLLOCK), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  EXPECT_EQ(TW_ISAM_C(isrename)(this->base_.c_str(), this->dir_.file("moved").c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  EXPECT_EQ(TW_ISAM_C(iserase)(this->base_.c_str()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  // A refused rename or erase must leave both files under their old names, with nothing half
  // moved.
  EXPECT_TRUE(exists(this->base_ + ".idx"));
  EXPECT_TRUE(exists(this->base_ + ".dat"));
  EXPECT_FALSE(exists(this->dir_.file("moved.idx")));
  // The child has to be finished before the exclusive open below, or its shared lock would refuse
  // that as well.
  EXPECT_EQ(held.end(), 0);
  const int exclusive = this->open(ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(exclusive, 0);
  // A read probe is stopped only by a write lock, which shows that the exclusive open holds more
  // than the shared one.
  EXPECT_EQ(probe(this->base_ + ".idx", open_lock.start, open_lock.length, F_RDLCK).l_type, F_WRLCK);
}

TYPED_TEST(LockingTest, RecordLockSitsOnItsByteAndRefusesOtherProcesses) {
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(this->lockRecord(fd, 7), 1);
  const int kind = TypeParam::traits.record_lock_kind;
  const std::string file = fileOf(this->base_, kind);
  // Record n is represented by the single byte at record_lock_base + n, so record 7 is base + 7.
  const off_t byte = TypeParam::traits.record_lock_base + 7;
  // Probing three bytes around the expected one exposes a lock that is too wide or shifted:
  // l_start and l_len must still name just the middle byte.
  const struct flock seen = probe(file, byte - 1, 3);
  EXPECT_EQ(seen.l_type, F_WRLCK);
  EXPECT_EQ(seen.l_start, byte);
  EXPECT_EQ(seen.l_len, 1);
  EXPECT_EQ(probe(file, byte - 1, 1).l_type, F_UNLCK);
  EXPECT_EQ(probe(file, byte + 1, 1).l_type, F_UNLCK);
  // 3 - kind swaps kinds 1 and 2, so this looks at the same byte in the file that should carry no
  // record lock.
  EXPECT_EQ(probe(fileOf(this->base_, 3 - kind), byte, 1, F_RDLCK).l_type, F_UNLCK);

  EXPECT_EQ(this->recordFromChild(7), 0);
  EXPECT_EQ(this->recordFromChild(8), 1);
  // A single record locked elsewhere is enough to refuse the whole-data lock with 107.
  EXPECT_EQ(inChild([&] {
              const int other = this->open();
              if (TW_ISAM_C(islock)(other) != -1) return 1;
              return TW_ISAM_C(iserrno) == 107 ? 0 : 2;
            }),
            0);

  EXPECT_EQ(TW_ISAM_C(isrelrec)(fd, 7), 0);
  EXPECT_FALSE(recordLocked(this->base_, 7));
  EXPECT_EQ(this->recordFromChild(7), 1);
  // Record number 0 is rejected with 102 rather than taken as a lock on the base byte.
  EXPECT_EQ(TW_ISAM_C(isrelrec)(fd, 0), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
}

TYPED_TEST(LockingTest, ClosingOrUnlockingOneHandleLeavesTheOthersLocks) {
  const int first = this->open();
  const int second = this->open();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(this->lockRecord(first, 7), 1);
  ASSERT_EQ(this->lockRecord(second, 8), 1);
  ASSERT_EQ(this->lockRecord(second, 9), 1);

  // isrelease drops the records of the handle it is given. Record 7 belongs to the other handle on
  // the same file and must stay locked.
  EXPECT_EQ(TW_ISAM_C(isrelease)(second), 0);
  EXPECT_TRUE(recordLocked(this->base_, 7));
  EXPECT_FALSE(recordLocked(this->base_, 8));
  EXPECT_FALSE(recordLocked(this->base_, 9));

  // Locked again so that the close below has a lock of its own to give up.
  ASSERT_EQ(this->lockRecord(second, 8), 1);
  // Traditional fcntl locks of a process all vanish when it closes any descriptor of the file.
  // Record 7 surviving this close shows that locks belong to the handle, not the process.
  EXPECT_EQ(TW_ISAM_C(isclose)(second), 0);
  EXPECT_TRUE(recordLocked(this->base_, 7));
  EXPECT_FALSE(recordLocked(this->base_, 8));
  EXPECT_EQ(this->recordFromChild(7), 0);
  EXPECT_EQ(this->recordFromChild(8), 1);
  // The first handle's own bookkeeping must still agree with the lock in the file.
  EXPECT_TRUE(isLocked(handleOf(first), 7));
}

TYPED_TEST(LockingTest, ChildClosingInheritedHandlesLeavesTheParentsLocks) {
  // A child forked with the file open shares its open file descriptions,
  // and with them the locks: closing there must not release them.
  const LockRegion& open_lock = TypeParam::traits.open_lock;
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(this->lockRecord(fd, 7), 1);
  // Forked directly, so that the child closes the very handles it inherited. An explicit unlock on
  // a shared description would end the parent's lock too, whereas closing the child's copy does
  // not. The child leaves through _exit, so no exit handlers or destructors of the test program
  // run in it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(kChildSeconds);
    ::_exit(TW_ISAM_C(iscleanup)() == 0 ? 0 : 1);
  }
  // The child must have ended before the probes, otherwise they could run ahead of its cleanup.
  ASSERT_EQ(waitChild(pid), 0);
  EXPECT_TRUE(recordLocked(this->base_, 7));
  EXPECT_EQ(probe(this->base_ + ".idx", open_lock.start, open_lock.length).l_type, F_RDLCK);
  EXPECT_EQ(this->recordFromChild(7), 0);
}

TYPED_TEST(LockingTest, HandlesOfOneProcessRespectEachOthersLocks) {
  const int first = this->open();
  const int second = this->open();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  IsamFile& a = handleOf(first);
  IsamFile& b = handleOf(second);
  ASSERT_EQ(this->lockRecord(first, 7), 1);

  // Waiting cannot help when the holder is this very process.
  int granted = -1;
  // Even with waiting requested the answer must be an immediate 0. Blocking here would hang the
  // test, because the only holder is the thread that would be waiting.
  inCall(b, CallKind::read, [&] { granted = isLockData(b, 7, true); });
  EXPECT_EQ(granted, 0);
  inCall(b, CallKind::read, [&] { granted = isLockTest(b, 7); });
  EXPECT_EQ(granted, 0);
  // A handle's own lock does not count against it: the same test on record 7 gives 0 for b and 1
  // for a.
  inCall(a, CallKind::read, [&] { granted = isLockTest(a, 7); });
  EXPECT_EQ(granted, 1);
  inCall(b, CallKind::read, [&] { granted = isLockTest(b, 8); });
  EXPECT_EQ(granted, 1);
  // isLockTest only asks; a granted answer for record 8 must leave no lock behind.
  EXPECT_FALSE(recordLocked(this->base_, 8));
  EXPECT_EQ(TW_ISAM_C(islock)(second), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);

  // The whole-data lock of one handle: the other gets no record, and its
  // release cannot end the first handle's lock.
  EXPECT_EQ(TW_ISAM_C(islock)(first), 0);
  EXPECT_EQ(this->lockRecord(second, 9), 0);
  // Unlocking a handle that holds no whole-data lock succeeds and changes nothing, as record 9
  // shows by staying covered.
  EXPECT_EQ(TW_ISAM_C(isunlock)(second), 0);
  EXPECT_TRUE(recordLocked(this->base_, 9));
  EXPECT_EQ(this->recordFromChild(2), 0);
  EXPECT_EQ(TW_ISAM_C(isunlock)(first), 0);
  // isunlock also ends the lock on record 7, which the handle took separately before islock.
  EXPECT_FALSE(recordLocked(this->base_, 7));
  EXPECT_FALSE(recordLocked(this->base_, 9));
  EXPECT_EQ(this->recordFromChild(2), 1);
}

TYPED_TEST(LockingTest, WholeDataLockCoversTheDataRegion) {
  const LockRegion& whole = TypeParam::traits.whole_data_lock;
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  // Locked before the whole region, so the test covers both an existing record lock being absorbed
  // and its later release.
  ASSERT_EQ(this->lockRecord(fd, 3), 1);
  EXPECT_EQ(TW_ISAM_C(islock)(fd), 0);
  // The probe must report one unbroken write lock with exactly the bounds given in the traits.
  const struct flock seen = probe(fileOf(this->base_, whole.kind), whole.start, whole.length);
  EXPECT_EQ(seen.l_type, F_WRLCK);
  EXPECT_EQ(seen.l_start, whole.start);
  EXPECT_EQ(seen.l_len, whole.length);
  // A record released under the whole-data lock stays covered by it.
  EXPECT_EQ(TW_ISAM_C(isrelrec)(fd, 3), 0);
  EXPECT_TRUE(recordLocked(this->base_, 3));
  EXPECT_EQ(inChild([&] {
              const int other = this->open();
              return TW_ISAM_C(islock)(other) == -1 && TW_ISAM_C(iserrno) == 107 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(TW_ISAM_C(isunlock)(fd), 0);
  // Nothing may remain anywhere in the region, including at the byte of record 3.
  EXPECT_EQ(probe(fileOf(this->base_, whole.kind), whole.start, whole.length).l_type, F_UNLCK);
}

TYPED_TEST(LockingTest, CurrentRecordReleaseAndLockCheckFlag) {
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  IsamFile& h = handleOf(fd);
  // The handle has a current record straight after opening, without any read, and the release
  // below depends on it.
  const int32_t current = isCurrent(h);
  ASSERT_GT(current, 0);
  ASSERT_EQ(this->lockRecord(fd, current), 1);
  // The neighbouring record is the control: isrelcurr must release the current one and leave this
  // one locked.
  ASSERT_EQ(this->lockRecord(fd, current + 1), 1);
  EXPECT_EQ(TW_ISAM_C(isrelcurr)(fd), 0);
  EXPECT_FALSE(recordLocked(this->base_, current));
  EXPECT_TRUE(recordLocked(this->base_, current + 1));

  EXPECT_EQ(TW_ISAM_C(islockcheck)(fd, 1), 0);
  EXPECT_TRUE(h.lockCheck);
  EXPECT_EQ(TW_ISAM_C(islockcheck)(fd, 0), 0);
  EXPECT_FALSE(h.lockCheck);
}

TYPED_TEST(LockingTest, ReadOnlyHandlesPlaceNoLocks) {
  const int fd = this->open(ISM_INPUT | ISM_READONLY);
  ASSERT_GE(fd, 0);
  // The request is reported as granted although no lock is placed, so callers need no special case
  // for read-only handles. islock below behaves the same way.
  EXPECT_EQ(this->lockRecord(fd, 4), 1);
  EXPECT_FALSE(recordLocked(this->base_, 4));
  EXPECT_EQ(TW_ISAM_C(islock)(fd), 0);
  // Not even the shared open lock is placed, so another process can open the file exclusively
  // while this handle is in use.
  EXPECT_EQ(inChild([&] { return this->open(ISM_INOUT | ISM_EXCLLOCK) >= 0 ? 0 : 1; }), 0);
}

TYPED_TEST(LockingTest, OperationLockLastsOneCallAndGoesWithAFailure) {
  const LockRegion& op = TypeParam::traits.operation_lock;
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  IsamFile& h = handleOf(fd);
  const std::string idx = this->base_ + ".idx";
  short during = -2;
  // The body takes the operation lock and fails without dropping it. inCall returns 0 for the
  // failure, and the lock has to be gone by then, so error paths need no isDropLock of their own.
  EXPECT_EQ(inCall(h, CallKind::write,
                   [&] {
                     isLockWrite(h);
                     // With a read probe only a write lock can answer, so F_WRLCK here proves that
                     // writers shut out readers.
                     during = probe(idx, op.start, op.length, F_RDLCK).l_type;
                     isFail(&h, 100);
                   }),
            0);
  EXPECT_EQ(during, F_WRLCK);
  EXPECT_EQ(probe(idx, op.start, op.length).l_type, F_UNLCK);
  EXPECT_EQ(inCall(h, CallKind::read,
                   [&] {
                     isLockRead(h);
                     // A write probe is needed this time, because the shared lock of a reading
                     // call would not stop a read probe.
                     during = probe(idx, op.start, op.length, F_WRLCK).l_type;
                     isDropLock(h);
                   }),
            1);
  EXPECT_EQ(during, F_RDLCK);
  EXPECT_EQ(probe(idx, op.start, op.length).l_type, F_UNLCK);
}

TYPED_TEST(LockingTest, EndingAnExclusiveSectionReturnsToTheSharedOpenLock) {
  const LockRegion& open_lock = TypeParam::traits.open_lock;
  const std::string idx = this->base_ + ".idx";
  const int fd = this->open();
  ASSERT_GE(fd, 0);
  IsamFile& h = handleOf(fd);
  // The read probe would pass the shared open lock, so F_WRLCK shows that isLockExcl has turned it
  // into an exclusive one for the duration of the section.
  EXPECT_EQ(this->seenInCall(h, open_lock, F_RDLCK, [&] { isLockExcl(h); }, [&] { isDropExcl(h); }),
            F_WRLCK);
  // The two probes together identify a shared lock: a read request passes and a write request
  // meets F_RDLCK. Dropping the region entirely would satisfy only the first.
  EXPECT_EQ(probe(idx, open_lock.start, open_lock.length, F_RDLCK).l_type, F_UNLCK);
  EXPECT_EQ(probe(idx, open_lock.start, open_lock.length, F_WRLCK).l_type, F_RDLCK);
  EXPECT_EQ(inChild([&] { return this->open(ISM_INOUT | ISM_EXCLLOCK) == -1 ? 0 : 1; }), 0);

  // Another process's shared open lock refuses the exclusive section.
  HeldByChild held([&] { return this->open(); });
  // The refusal fails the whole call, so inCall gives 0 and the handle keeps error 113.
  EXPECT_EQ(inCall(h, CallKind::write, [&] { isLockExcl(h); }), 0);
  EXPECT_EQ(h.iserrno, 113);
}

TYPED_TEST(LockingTest, AnExclusiveHandleNeitherPlacesTheOperationLockNorTestsRecordLocks) {
  const int fd = this->open(ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(fd, 0);
  IsamFile& h = handleOf(fd);
  // No operation lock shows up even inside a write call, since the exclusive open lock already
  // keeps other processes out.
  EXPECT_EQ(this->seenInCall(h, TypeParam::traits.operation_lock, F_RDLCK, [&] { isLockWrite(h); },
                             [&] { isDropLock(h); }),
            F_UNLCK);

  // While the exclusive open lasts no opener of the file can hold a record
  // lock, so a lock on the record's byte from a descriptor outside the
  // engine is not asked for; the handle's own locks still count.
  const std::string file = fileOf(this->base_, TypeParam::traits.record_lock_kind);
  const int outside = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(outside, 0);
  // The braces zero the structure, which matters because the OFD lock commands require l_pid to be
  // 0.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = TypeParam::traits.record_lock_base + 2;
  fl.l_len = 1;
  // An OFD lock belongs to this descriptor's open file description, so it would conflict with the
  // engine's locks although both are in one process.
  ASSERT_EQ(::fcntl(outside, F_OFD_SETLK, &fl), 0);
  // Record 2's byte is write-locked from outside, so a delete that tested it would be refused.
  // Success shows that the test is skipped.
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 2), 0);
  ::close(outside);
  // Record locks are still placed under an exclusive open; only the test against other holders is
  // left out.
  EXPECT_EQ(this->lockRecord(fd, 3), 1);
  EXPECT_TRUE(recordLocked(this->base_, 3));
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 3), 0);
  // Deleting a record also releases the lock the handle held on it.
  EXPECT_FALSE(recordLocked(this->base_, 3));

  // Other processes stay out, during and after the calls.
  EXPECT_EQ(inChild([&] { return this->open() == -1 && TW_ISAM_C(iserrno) == 113 ? 0 : 1; }), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(fd), 0);
  const int again = this->open();
  ASSERT_GE(again, 0);
  char record[20] = {};
  // Records 2 and 3 of the three were deleted, so a new handle finds one record and then the end.
  // This shows that the deletions reached the file.
  EXPECT_EQ(TW_ISAM_C(isread)(again, record, ISR_FIRST), 0);
  EXPECT_EQ(TW_ISAM_C(isread)(again, record, ISR_NEXT), -1);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
