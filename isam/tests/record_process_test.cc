// Two real processes on one file: record locks refused at once or awaited,
// and changes made by one seen by the other's next read.
#include <unistd.h>

#include "isam/tests/process.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

template <class B>
class RecordProcessTest : public RecordFileTest<B> {
 protected:
  int openFile() { return TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK); }
};
TYPED_TEST_SUITE(RecordProcessTest, Builds, BuildName);

// The helper that waits for a child answers at once for a process that is
// not one: this process itself, or a child already waited for.
TYPED_TEST(RecordProcessTest, WaitingForANonChildEnds) {
  EXPECT_EQ(waitChild(::getpid()), -1);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(3);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitChild(pid), 3);
  EXPECT_EQ(waitChild(pid), -1);
}

TYPED_TEST(RecordProcessTest, LockedRecordIsRefusedAtOnceOrAwaited) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "bb"});
  ASSERT_EQ(this->read(fd, ISR_EQUAL | ISR_LOCK, "bb"), "bb");

  // Refused at once, nothing delivered; the other record is free.
  EXPECT_EQ(inChild([&] {
              const int h = this->openFile();
              if (h < 0) return 10;
              std::string r = rec("bb");
              r[10] = 'x';
              if (TW_ISAM_C(isread)(h, r.data(), ISR_EQUAL | ISR_LOCK) != -1) return 11;
              if (TW_ISAM_C(iserrno) != 107) return 12;
              if (r[10] != 'x' || r[5] != ' ') return 13;
              if (this->read(h, ISR_EQUAL, "bb") != "bb") return 14;
              r = rec("bb changed");
              if (TW_ISAM_C(isrewrec)(h, 2, r.data()) != -1 || TW_ISAM_C(iserrno) != 107) return 15;
              if (this->read(h, ISR_EQUAL | ISR_LOCK, "aa") != "aa") return 16;
              return 0;
            }),
            0);

  // With the wait the child goes on once the lock is released.
  SignallingChild waiter([&](const std::function<void()>& ready) {
    const int h = this->openFile();
    if (h < 0) return 10;
    ready();
    const std::string got = this->read(h, ISR_EQUAL | ISR_LOCK | ISR_WAIT, "bb");
    return got == "bb" ? 0 : 12;
  });
  EXPECT_TRUE(waiter.ready());
  EXPECT_EQ(TW_ISAM_C(isrelease)(fd), 0);
  EXPECT_EQ(waiter.end(), 0);
}

TYPED_TEST(RecordProcessTest, WritesAreSeenByTheOthersNextRead) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "cc"});
  ASSERT_EQ(this->read(fd, ISR_FIRST), "aa");
  EXPECT_EQ(inChild([&] {
              const int h = this->openFile();
              if (h < 0) return 10;
              if (this->write(h, "bb") != 0) return 11;
              std::string r = rec("cc new");
              if (TW_ISAM_C(isrewrec)(h, 2, r.data()) != 0) return 12;
              return TW_ISAM_C(isclose)(h) == 0 ? 0 : 13;
            }),
            0);
  EXPECT_EQ(this->read(fd, ISR_NEXT), "bb");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "cc new");

  // A record held by another process blocks rewrites and deletes here.
  HeldByChild holder([&] {
    const int h = this->openFile();
    return h >= 0 && this->read(h, ISR_EQUAL | ISR_LOCK, "bb") == "bb" ? 0 : 1;
  });
  ASSERT_EQ(holder.result(), 0);
  std::string r = rec("bb x");
  EXPECT_EQ(TW_ISAM_C(isrewrec)(fd, 3, r.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 3), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 107);
  EXPECT_EQ(this->read(fd, ISR_EQUAL | ISR_LOCK, "bb"), "error 107");
  EXPECT_EQ(holder.end(), 0);
  EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, 3), 0);
}

// A rewrite checked against the record as an unlocked read gave it: a
// change another process made since is never overwritten (126, nothing
// written), a record it holds locked is refused as isrewrec refuses it, a
// record gone since is 126; otherwise the record and its keys change.
TYPED_TEST(RecordProcessTest, ACheckedRewriteKeepsWhatAnotherProcessChangedOrHolds) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa", "bb", "cc"});
  auto readData = [&](int n) {
    std::string r = rec("");
    if (TW_ISAM_C(isdata)(fd, r.data(), n) != 0) return "error " + std::to_string(TW_ISAM_C(iserrno));
    return r;
  };
  auto checked = [&](int n, std::string before, const std::string& text) {
    std::string r = rec(text);
    return TW_ISAM_C(isrewrecif)(fd, n, before.data(), r.data()) == 0 ? 0 : TW_ISAM_C(iserrno);
  };
  auto inOther = [&](const std::function<int(int)>& change) {
    return inChild([&] {
      const int h = this->openFile();
      return h >= 0 && change(h) == 0 && TW_ISAM_C(isclose)(h) == 0 ? 0 : 1;
    });
  };

  // Changed by another process after the read: refused, its change stays.
  const std::string before = readData(2);
  ASSERT_EQ(before, rec("bb"));
  ASSERT_EQ(inOther([&](int h) {
              std::string r = rec("bb  other");
              return TW_ISAM_C(isrewrec)(h, 2, r.data());
            }),
            0);
  EXPECT_EQ(checked(2, before, "bd  mine"), 126);
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "bb"), "bb  other");
  // Read again, the rewrite stands, its new key with it.
  EXPECT_EQ(checked(2, readData(2), "bd  mine"), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 2);
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "bd"), "bd  mine");
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "bb"), "error 111");
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);

  // Held locked by another process: refused while it holds the record.
  {
    HeldByChild holder([&] {
      const int h = this->openFile();
      return h >= 0 && this->read(h, ISR_EQUAL | ISR_LOCK, "bd") == "bd  mine" ? 0 : 1;
    });
    ASSERT_EQ(holder.result(), 0);
    EXPECT_EQ(checked(2, readData(2), "bd  locked"), 107);
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "bd"), "bd  mine");
    EXPECT_EQ(holder.end(), 0);
  }
  EXPECT_EQ(checked(2, readData(2), "bd  free"), 0);
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "bd"), "bd  free");

  // Deleted since the read, or never there: 126, nothing comes back.
  const std::string third = readData(3);
  ASSERT_EQ(inOther([&](int h) { return TW_ISAM_C(isdelrec)(h, 3); }), 0);
  EXPECT_EQ(checked(3, third, "cc  back"), 126);
  EXPECT_EQ(checked(4, third, "dd  new"), 126);
  EXPECT_EQ(checked(0, third, "dd  new"), 126);
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "cc"), "error 111");
  EXPECT_EQ(TW_ISAM_C(ischeckdata)(fd), 0);
  EXPECT_EQ(TW_ISAM_C(ischeckindex)(fd, 1), 0);

  // Variable-length records are not for this call.
  const std::string var = this->base() + "v";
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int v = TW_ISAM_C(isvbuild)(var.c_str(), kRecordLength, 2 * kRecordLength, &kd,
                                    ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
  ASSERT_GE(v, 0);
  std::string r = rec("vv");
  TW_ISAM_C(isreclen) = kRecordLength;
  ASSERT_EQ(TW_ISAM_C(iswrite)(v, r.data()), 0);
  std::string after = rec("vv  new");
  EXPECT_EQ(TW_ISAM_C(isrewrecif)(v, 1, r.data(), after.data()), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(TW_ISAM_C(isclose)(v), 0);
}

TYPED_TEST(RecordProcessTest, InsertWhileAnotherProcessLocksTheFile) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"aa"});
  HeldByChild holder([&] {
    const int h = this->openFile();
    return h >= 0 && TW_ISAM_C(islock)(h) == 0 ? 0 : 1;
  });
  ASSERT_EQ(holder.result(), 0);
  // The second build tests the new record's lock before writing the slot.
  if (kTraits.insert_tests_lock) {
    EXPECT_EQ(this->write(fd, "bb"), -1);
    EXPECT_EQ(TW_ISAM_C(iserrno), 107);
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "bb"), "error 111");
  } else {
    EXPECT_EQ(this->write(fd, "bb"), 0);
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "bb"), "bb");
  }
  EXPECT_EQ(holder.end(), 0);
  EXPECT_EQ(this->write(fd, "cc"), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
