// The public layer (descriptor helpers, handle details) and the per-call
// failure frame of the core layer.
#include "isam/call_interface.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Drives the exported calls, the isWrap helpers and the isCall and isGuard frames, and checks the
// two places where an outcome lands: the fields of an IsamFile and the library's globals. Tests
// that need a descriptor hold a RegisteredFile, while the others pass an unknown descriptor, a
// stray handle or null to reach the refusals. The global status starts each test as a marker, so
// the tests can also show that a call left it alone. Where builds differ, the expected value is
// picked from the build's traits.
std::string globalStatus() {
  return {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
}
std::string status(const IsamFile& f) { return std::string(f.isstat.begin(), f.isstat.end()); }

template <class B>
class CallInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No call tested here produces "abcd", so finding it afterwards proves that the global status
    // was not written.
    isSetGlobalStatus({'a', 'b', 'c', 'd'});
    TW_ISAM_C(iserrno) = 0;
  }
  // The receiver is global state that outlives a test, so it is cleared before the next one can
  // fail into it.
  void TearDown() override { isSetFatalReceiver(nullptr); }
};
TYPED_TEST_SUITE(CallInterfaceTest, Builds, BuildName);

constexpr int kUnknownFd = 4711;

TYPED_TEST(CallInterfaceTest, FlushAndThreadedAnswerWithoutAHandle) {
  // Only the negative descriptor is refused: 3 gets 0 although this test registers no handle.
  EXPECT_EQ(TW_ISAM_C(isflush)(-5), -1);
  EXPECT_EQ(TW_ISAM_C(isflush)(3), 0);
  EXPECT_EQ(TW_ISAM_C(isthreaded)(), 1);
}

TYPED_TEST(CallInterfaceTest, InvalidDescriptorGives101AndLeavesRecnum) {
  // 77 is a marker: a failed lookup has no handle to copy a record number from, so the global must
  // keep it.
  TW_ISAM_C(isrecnum) = 77;
  int mode = -1;
  EXPECT_EQ(TW_ISAM_C(isgetmode)(kUnknownFd, &mode), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(globalStatus(), "9040");
  EXPECT_EQ(TW_ISAM_C(isrecnum), 77);
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(TW_ISAM_C(issetmask)(-1, 3), -1);
  // The failure value is 0 here, not -1, and 0 could also be a mask, so only iserrno tells the two
  // apart.
  EXPECT_EQ(TW_ISAM_C(isgetmask)(kUnknownFd), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);

  EXPECT_EQ(TW_ISAM_C(isdi_name)(kUnknownFd), nullptr);
  EXPECT_EQ(TW_ISAM_C(isdi_datlen)(kUnknownFd), -1);
  EXPECT_EQ(TW_ISAM_C(isdi_curidx)(kUnknownFd), -1);
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(kUnknownFd), -1);
#if TW_ISAM_PX7
  EXPECT_EQ(px7_isfi_datfd(kUnknownFd), -1);
  EXPECT_EQ(px7_seekey(kUnknownFd), nullptr);
#else
  EXPECT_EQ(isdi_datfd(kUnknownFd), -1);
  EXPECT_EQ(isseekey(kUnknownFd), nullptr);
#endif
  EXPECT_EQ(TW_ISAM_C(isdi_kdsc)(kUnknownFd), nullptr);
  // Without a handle these accessors fall back to the address of the matching global, so the
  // result can still be dereferenced.
  EXPECT_EQ(TW_ISAM_C(is_recnum)(kUnknownFd), &TW_ISAM_C(isrecnum));
  EXPECT_EQ(TW_ISAM_C(is_reclen)(kUnknownFd), &TW_ISAM_C(isreclen));
  EXPECT_EQ(TW_ISAM_C(is_errno)(kUnknownFd), &TW_ISAM_C(iserrno));
  EXPECT_EQ(TW_ISAM_C(is_errio)(kUnknownFd), &TW_ISAM_C(iserrio));
}

TYPED_TEST(CallInterfaceTest, HandleDetailsComeFromTheRegisteredHandle) {
  RegisteredFile r(ISM_INOUT | ISM_MANULOCK);
  IsamFile& f = r.file;
  f.name = "/data/sales";
  f.reclength = 40;
  f.fd = {};
  // Slot 0 is what isdi_idxfd reports and slot 1 what the data descriptor call reports; 7 and 8
  // differ so that a swap would show.
  f.fd[0] = 7;
  f.fd[1] = 8;
  f.paths.push_back(isPathMake(f, makeKey({part(0, 4, CHARTYPE)})));
  f.paths[0]->key[0] = 'k';
  f.curidx = 0;
  // A leftover error: the successful isgetmode below must clear it on the handle as well as leave
  // the global at 0.
  f.iserrno = 55;
  f.isrecnum = 12;

  int mode = 0;
  EXPECT_EQ(TW_ISAM_C(isgetmode)(r.isfd, &mode), 0);
  EXPECT_EQ(mode, ISM_INOUT | ISM_MANULOCK);
  EXPECT_EQ(f.iserrno, 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);

  EXPECT_STREQ(TW_ISAM_C(isdi_name)(r.isfd), "/data/sales");
  EXPECT_EQ(TW_ISAM_C(isdi_datlen)(r.isfd), 40);
  EXPECT_EQ(TW_ISAM_C(isdi_curidx)(r.isfd), 0);
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(r.isfd), 7);
#if TW_ISAM_PX7
  EXPECT_EQ(px7_isfi_datfd(r.isfd), 8);
  // The pointer leads into the path's own key buffer, not to a copy, so it is valid only as long
  // as that path is.
  EXPECT_EQ(px7_seekey(r.isfd), reinterpret_cast<char*>(f.paths[0]->key.data()));
#else
  EXPECT_EQ(isdi_datfd(r.isfd), 8);
  EXPECT_EQ(isseekey(r.isfd), reinterpret_cast<char*>(f.paths[0]->key.data()));
#endif
  ASSERT_NE(TW_ISAM_C(isdi_kdsc)(r.isfd), nullptr);
  // makeKey leaves k_len at zero, so the 4 has to be worked out from the length of the single
  // part.
  EXPECT_EQ(TW_ISAM_C(isdi_kdsc)(r.isfd)->k_len, 4);
  EXPECT_EQ(TW_ISAM_C(is_recnum)(r.isfd), &f.isrecnum);
  EXPECT_EQ(TW_ISAM_C(is_errno)(r.isfd), &f.iserrno);

  EXPECT_EQ(TW_ISAM_C(issetmask)(r.isfd, 0x6), 0);
  EXPECT_EQ(TW_ISAM_C(isgetmask)(r.isfd), 0x6);

  // Record order: no current index, no current key.
  f.curidx = 1;
#if TW_ISAM_PX7
  EXPECT_EQ(px7_seekey(r.isfd), nullptr);
#else
  EXPECT_EQ(isseekey(r.isfd), nullptr);
#endif
  // paths has one entry, so curidx 1 is one past its end and must be caught before it is used as a
  // subscript.
  EXPECT_EQ(TW_ISAM_C(isdi_kdsc)(r.isfd), nullptr);
}

TYPED_TEST(CallInterfaceTest, WrapHelpersCopyBetweenHandleAndGlobals) {
  RegisteredFile r;
  IsamFile& f = r.file;
  TW_ISAM_C(isrecnum) = 5;
  TW_ISAM_C(isreclen) = 60;
  TW_ISAM_C(iserrno) = 9;
  // Starting a wrapped call moves the caller's record number and length into the handle, blanks
  // both statuses and clears the old error 9.
  ASSERT_EQ(isWrapInit(r.isfd), &f);
  EXPECT_EQ(f.isrecnum, 5);
  EXPECT_EQ(f.isreclen, 60);
  EXPECT_EQ(status(f), "    ");
  EXPECT_EQ(globalStatus(), "    ");
  EXPECT_EQ(TW_ISAM_C(iserrno), 0);

  f.isrecnum = 6;
  f.iserrno = 111;
  f.iserrio = 66;
  f.isstat = {'2', '3', '2', '3'};
  // isWrapDone turns the core convention into the public one: 0 becomes -1, and a nonzero result
  // such as 3 becomes 0. The handle's results are copied out on the way.
  EXPECT_EQ(isWrapDone(&f, 0), -1);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 6);
  EXPECT_EQ(TW_ISAM_C(iserrno), 111);
  EXPECT_EQ(TW_ISAM_C(iserrio), 66);
  EXPECT_EQ(globalStatus(), "2323");
  EXPECT_EQ(isWrapDone(&f, 3), 0);

  // isWrapDone has just written "2323" to the globals, so the marker is needed again to see
  // whether isWrapFind copies the handle's status.
  isSetGlobalStatus({'a', 'b', 'c', 'd'});
  f.isstat = kStatusOk;
  EXPECT_EQ(isWrapFind(&f), r.isfd);
  EXPECT_EQ(globalStatus(), TypeParam::traits.wrap_find_copies_status ? "0000" : "abcd");

  errno = 101;
  EXPECT_EQ(isWrapRet(0), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  // The marker is not set again after isWrapFind, so "abcd" is right only for a build whose
  // isWrapFind copied nothing either.
  EXPECT_EQ(globalStatus(), TypeParam::traits.wrap_ret_101_status ? "9040" : "abcd");
  // errno is copied to iserrno even when the result means success: the call returns 0, yet iserrno
  // becomes 2.
  errno = 2;
  EXPECT_EQ(isWrapRet(1), 0);
  EXPECT_EQ(TW_ISAM_C(iserrno), 2);
  EXPECT_EQ(isWrapTxn(1), 0);

  EXPECT_EQ(isWrapInit(kUnknownFd), nullptr);
  EXPECT_EQ(TW_ISAM_C(iserrno), 101);
  EXPECT_EQ(globalStatus(), "9040");
}

TYPED_TEST(CallInterfaceTest, CoreAccessorsAnswerForANullHandle) {
  IsamFile f;
  f.iserrno = 3;
  f.iserrio = 66;
  f.isrecnum = 4;
  f.isreclen = 5;
  EXPECT_EQ(isErrno(&f), 3);
  EXPECT_EQ(isErrio(&f), 66);
  EXPECT_EQ(isRecnum(&f), 4);
  EXPECT_EQ(isReclen(&f), 5);
  EXPECT_EQ(isSetrec(&f, 9), 1);
  EXPECT_EQ(f.isrecnum, 9);
  EXPECT_EQ(isSetlen(&f, 10), 1);
  EXPECT_EQ(f.isreclen, 10);

  errno = 0;
  EXPECT_EQ(isSetrec(nullptr, 9), 0);
  EXPECT_EQ(errno, 101);
  errno = 0;
  EXPECT_EQ(isSetlen(nullptr, 9), 0);
  EXPECT_EQ(errno, 101);
  // With no handle to read, isErrno answers with errno itself, while the other getters return
  // fixed values.
  errno = 42;
  EXPECT_EQ(isErrno(nullptr), 42);
  EXPECT_EQ(isErrio(nullptr), 0);
  EXPECT_EQ(isRecnum(nullptr), -1);
  EXPECT_EQ(isReclen(nullptr), -1);
}

TYPED_TEST(CallInterfaceTest, EntryRefusesUnregisteredAndNullHandles) {
  IsamFile stray;
  stray.mode = ISM_INOUT;
  bool ran = false;
  auto body = [&] {
    ran = true;
    return 1;
  };
  // The body would return 1, so 0 together with ran still false shows that the refusal came before
  // the body.
  EXPECT_EQ(isCall(&stray, CallKind::read, body), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(stray.iserrno, 105);
  EXPECT_EQ(errno, 105);
  EXPECT_EQ(status(stray), "9090");
  EXPECT_EQ(globalStatus(), TypeParam::traits.entry_sets_global_status ? "9090" : "abcd");

  // In some builds the first refusal has already replaced the marker, so it is restored before the
  // null handle is tried.
  isSetGlobalStatus({'a', 'b', 'c', 'd'});
  EXPECT_EQ(isCall(nullptr, CallKind::write, body), 0);
  EXPECT_FALSE(ran);
  // A null handle has no field to hold the error, so errno is the only place checked for its 101.
  EXPECT_EQ(errno, 101);
  EXPECT_EQ(globalStatus(), TypeParam::traits.unregistered_null_status ? "9042" : "abcd");

  // Open and close take a null handle, and an unregistered one.
  EXPECT_EQ(isCall(nullptr, CallKind::openClose, body), 1);
  EXPECT_TRUE(ran);
  EXPECT_EQ(isCall(&stray, CallKind::openClose, body), 1);
  EXPECT_EQ(stray.kind, CallKind::openClose);
}

TYPED_TEST(CallInterfaceTest, EntryRefusesKindsTheOpenModeForbids) {
  struct Case {
    int mode;
    CallKind kind;
    const char* status;
  };
  const Case refused[] = {{ISM_OUTPUT, CallKind::read, "9047"},
                          {ISM_INPUT, CallKind::write, "9048"}};
  for (const Case& c : refused) {
    RegisteredFile r(c.mode);
    isSetGlobalStatus({'a', 'b', 'c', 'd'});
    errno = 1234;
    EXPECT_EQ(isCall(&r.file, c.kind, [] { return 1; }), 0);
    EXPECT_EQ(r.file.iserrno, 102);
    // Unlike the refusal of an unregistered handle, a refusal by open mode sets only the handle's
    // iserrno and leaves errno at 1234.
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(status(r.file), c.status);
    EXPECT_EQ(globalStatus(), TypeParam::traits.entry_sets_global_status ? c.status : "abcd");
  }
  // The status member is unused in these cases. Control calls pass under both one-way modes, which
  // shows that they need neither read nor write permission.
  const Case allowed[] = {{ISM_INPUT, CallKind::read, ""},    {ISM_OUTPUT, CallKind::write, ""},
                          {ISM_INOUT, CallKind::read, ""},    {ISM_INOUT, CallKind::write, ""},
                          {ISM_INPUT, CallKind::control, ""}, {ISM_OUTPUT, CallKind::control, ""}};
  for (const Case& c : allowed) {
    RegisteredFile r(c.mode);
    // Stale values from an earlier call: entry has to reset all three, since a body that succeeds
    // does not touch them.
    r.file.iserrno = 7;
    r.file.iserrio = 8;
    r.file.isstat = {'x', 'x', 'x', 'x'};
    isSetGlobalStatus({'a', 'b', 'c', 'd'});
    EXPECT_EQ(isCall(&r.file, c.kind, [] { return 5; }), 5);
    EXPECT_EQ(r.file.iserrno, 0);
    EXPECT_EQ(r.file.iserrio, 0);
    EXPECT_EQ(status(r.file), "0000");
    EXPECT_EQ(globalStatus(), TypeParam::traits.entry_sets_global_status ? "0000" : "abcd");
    // After success the handle keeps the kind of its last call; a failure resets it to none.
    EXPECT_EQ(r.file.kind, c.kind);
  }
}

TYPED_TEST(CallInterfaceTest, FailureEndsTheCallWithItsErrorAndStatus) {
  RegisteredFile r;
  // isFail does not return, so the lambda needs an explicit int result type. Its last argument
  // becomes the fourth status character, here the final '3' of "2323".
  EXPECT_EQ(isCall(&r.file, CallKind::read, [&]() -> int { isFail(&r.file, 111, 64 + 2, '3'); }),
            0);
  EXPECT_EQ(r.file.iserrno, 111);
  EXPECT_EQ(r.file.iserrio, 66);
  EXPECT_EQ(errno, 111);
  EXPECT_EQ(r.file.kind, CallKind::none);
  EXPECT_EQ(status(r.file), "2323");
  // No trait is consulted: a failure's status reaches the globals even in a build whose entry
  // leaves them alone.
  EXPECT_EQ(globalStatus(), "2323");

  // A failure raised without a handle is recorded on the frame's handle.
  EXPECT_EQ(isCall(&r.file, CallKind::write, []() -> int { isFail(nullptr, 100); }), 0);
  EXPECT_EQ(r.file.iserrno, 100);
  EXPECT_EQ(status(r.file), "2222");
  EXPECT_EQ(TW_ISAM_C(isstat1), '2');
}

TYPED_TEST(CallInterfaceTest, ConsistencyFailuresFailWith105AndAreReported) {
  RegisteredFile r;
  // Static because the receiver is a lambda without captures and can reach only static storage; it
  // is cleared since the string persists between runs.
  static std::string received;
  received.clear();
  TW_ISAM_C(isfatal)([](const char* text) { received = text; });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(isCall(&r.file, CallKind::read, []() -> int { isFatal(nullptr, "iscomp", 2); }), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "fatal isam error iscomp(2)\n");
  // The receiver gets the text without the newline that ends the line on stderr.
  EXPECT_EQ(received, "fatal isam error iscomp(2)");
  EXPECT_EQ(r.file.iserrno, 105);
  EXPECT_EQ(status(r.file), "9090");

  ::testing::internal::CaptureStderr();
  // Running out of memory has its own error, 116, whereas another standard exception, as below,
  // has its what() text printed and becomes 105.
  EXPECT_EQ(isCall(&r.file, CallKind::read, []() -> int { throw std::bad_alloc(); }), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.file.iserrno, 116);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(isCall(&r.file, CallKind::read, []() -> int { throw std::runtime_error("odd"); }), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "odd\n");
  EXPECT_EQ(r.file.iserrno, 105);
}

TYPED_TEST(CallInterfaceTest, FailureWithoutACallInProgressIsACrashReportedAs105) {
  IsamFile f;
  f.iserrno = 111;
  f.iserrio = 0x42;
  ::testing::internal::CaptureStderr();
  // With no isCall frame to leave, the function returns instead of throwing, and 105 replaces the
  // requested 107. The message shows the handle's earlier values, with iserrio in hexadecimal:
  // 0x42 prints as 42.
  EXPECT_EQ(isFailRecord(&f, 107, 0, ' '), 105);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "isam crash [111/42]\n");
  EXPECT_EQ(f.iserrno, 105);
  EXPECT_EQ(status(f), "9090");
}

TYPED_TEST(CallInterfaceTest, FailureBelongsToTheFrameOfItsHandle) {
  RegisteredFile a;
  RegisteredFile b;
  const int outer = isCall(&a.file, CallKind::read, [&] {
    // The failure names the outer handle while the inner frame is running, so the inner isCall
    // must let it pass and the outer one ends with 0.
    isCall(&b.file, CallKind::write, [&]() -> int { isFail(&a.file, 107); });
    ADD_FAILURE() << "the failure on the outer handle did not leave the inner frame";
    return 1;
  });
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(a.file.iserrno, 107);
  // The inner handle looks as it did just after entry, with no error and its kind still set,
  // because its frame did not take the failure as its own.
  EXPECT_EQ(b.file.iserrno, 0);
  EXPECT_EQ(b.file.kind, CallKind::write);
}

TYPED_TEST(CallInterfaceTest, GuardKeepsEveryExceptionInside) {
  ::testing::internal::CaptureStderr();
  // The first argument is the value returned when the body throws; a body that finishes has its
  // own result passed through, as with the 3 below.
  EXPECT_EQ(isGuard(-1, []() -> int { throw std::logic_error("bad"); }), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 105);
  // There is neither a handle nor an isCall frame here, so the error and status are checked in the
  // globals.
  EXPECT_EQ(isGuard(-1, []() -> int { isFail(nullptr, 102, 0, '7'); }), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 102);
  EXPECT_EQ(globalStatus(), "9037");
  EXPECT_EQ(isGuard(-1, [] { return 3; }), 3);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
