// Handles of one file in one process share its system descriptors and open
// lock; the last close closes them. Files are told apart by device and inode.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "isam/call_interface.h"
#include "isam/locking.h"
#include "isam/tests/isam_file.h"
#include "tw/testing/temp_dir.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// Checks which opens of one file borrow descriptors that are already open, which get their own,
// and what closes and refused opens leave behind. The typed tests run for the builds in Builds, on
// a keyed file that SetUp writes afresh. Sharing shows as equal index descriptor numbers, release
// as a number that is no longer open. The handle table belongs to the whole process, so TearDown
// cleans up handles a test left open before the next test looks at it.
int openDescriptors() {
  int n = 0;
  // The listing's own descriptor is counted too, so a single count is one too high, but two counts
  // still compare correctly.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

template <class B>
class SharedOpenTest : public ::testing::Test {
 protected:
  // A failed write is fatal here, so the test body does not run. The base name has no extension;
  // tests append ".dat" where they need the file itself.
  void SetUp() override { base_ = dir_.file("sales"); ASSERT_TRUE(writeFile(base_, keyedFile())); }
  void TearDown() override { TW_ISAM_C(iscleanup)(); }

  tw::testing::TempDir dir_;
  std::string base_;
};
TYPED_TEST_SUITE(SharedOpenTest, Builds, BuildName);

TYPED_TEST(SharedOpenTest, SecondOpenBorrowsTheFilesUntilTheLastClose) {
  const int first = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  const int second = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  // Both numbers are kept in locals because the first handle is closed before they are checked
  // again.
  const int idx = TW_ISAM_C(isdi_idxfd)(first);
  const int dat = handleOf(first).fd[1];
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(second), idx);
  EXPECT_EQ(handleOf(second).fd[1], dat);
  EXPECT_EQ(adminfo[first].shared, adminfo[second].shared);

  EXPECT_EQ(TW_ISAM_C(isclose)(first), 0);
  EXPECT_TRUE(descriptorOpen(idx));
  EXPECT_TRUE(descriptorOpen(dat));
  dictinfo di{};
  // Open descriptors alone would not show that the second handle still works, so a call has to
  // succeed through it.
  EXPECT_EQ(TW_ISAM_C(isindexinfo)(second, &di, 0), 0);
  EXPECT_EQ(TW_ISAM_C(isclose)(second), 0);
  EXPECT_FALSE(descriptorOpen(idx));
  EXPECT_FALSE(descriptorOpen(dat));
}

TYPED_TEST(SharedOpenTest, ExclusiveUseRefusesEveryOtherOpenInTheProcess) {
  const int shared = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(shared, 0);
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT | ISM_EXCLLOCK), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  // The third of the status characters "9090" that code 113 gives.
  EXPECT_EQ(TW_ISAM_C(isstat3), '9');
  EXPECT_EQ(TW_ISAM_C(isclose)(shared), 0);

  // Granted only because the ordinary handle was closed just before; from here the order is
  // reversed and the ordinary open is the one refused.
  const int exclusive = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(exclusive, 0);
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
  EXPECT_EQ(TW_ISAM_C(isclose)(exclusive), 0);
}

TYPED_TEST(SharedOpenTest, OtherNamesOfTheSameFileShareIt) {
  const std::filesystem::path dir = this->dir_.path();
  std::filesystem::create_directory_symlink(dir, dir / "via");
  // The fourth name has no index or data file of its own: "alias" leads to the file through the
  // path written in alias.lnk.
  std::ofstream(this->dir_.file("alias.lnk")) << this->base_ << "\n";
  const std::string names[] = {this->base_, (dir / "via" / "sales").string(),
                               (dir / "." / "sales").string(), this->dir_.file("alias")};
  std::vector<int> fds;
  for (const std::string& name : names) {
    fds.push_back(TW_ISAM_C(isopen)(name.c_str(), ISM_INOUT));
    ASSERT_GE(fds.back(), 0) << name;
    EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(fds.back()), TW_ISAM_C(isdi_idxfd)(fds.front())) << name;
  }
  // The four handles are still open, so an exclusive open must fail under another name as well.
  EXPECT_EQ(TW_ISAM_C(isopen)(names[1].c_str(), ISM_INOUT | ISM_EXCLLOCK), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 113);
}

TYPED_TEST(SharedOpenTest, ReadOnlyOpensShareOnlyDescriptorsThatServeThem) {
  // Read-write descriptors serve a read-only handle too (the second build
  // keeps the two apart); read-only descriptors never serve a handle that
  // writes.
  const int rw = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  const int ro = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT | ISM_READONLY);
  ASSERT_GE(rw, 0);
  ASSERT_GE(ro, 0);
  const bool separate = TypeParam::traits.share_needs_same_readonly;
  // Compares two truths: the descriptors must differ where the build's trait is set and be equal
  // where it is not.
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(rw) != TW_ISAM_C(isdi_idxfd)(ro), separate);
  const int ro2 = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT | ISM_READONLY);
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(ro2), TW_ISAM_C(isdi_idxfd)(ro));
  // Drops all three handles, so that the read-only open below comes first and finds no read-write
  // descriptors to borrow.
  TW_ISAM_C(iscleanup)();

  const int first_ro = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INPUT | ISM_READONLY);
  const int then_rw = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(first_ro, 0);
  ASSERT_GE(then_rw, 0);
  EXPECT_NE(TW_ISAM_C(isdi_idxfd)(first_ro), TW_ISAM_C(isdi_idxfd)(then_rw));
  // O_RDONLY is zero on Linux and cannot be tested as a bit, so the access mode is masked out and
  // compared.
  EXPECT_NE(fcntl(TW_ISAM_C(isdi_idxfd)(then_rw), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TYPED_TEST(SharedOpenTest, FailedOpenLeavesNothingBehind) {
  const int before = openDescriptors();
  // The index file stays, so the open can fail with one half of the pair present.
  ASSERT_EQ(::unlink((this->base_ + ".dat").c_str()), 0);
  EXPECT_EQ(TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), ENOENT);
  // A second file is needed because the first has lost its data file.
  ASSERT_TRUE(writeFile(this->dir_.file("excl"), keyedFile()));
  const int exclusive = TW_ISAM_C(isopen)(this->dir_.file("excl").c_str(), ISM_INOUT | ISM_EXCLLOCK);
  ASSERT_GE(exclusive, 0);
  EXPECT_EQ(TW_ISAM_C(isopen)(this->dir_.file("excl").c_str(), ISM_INOUT), -1);
  EXPECT_EQ(TW_ISAM_C(isclose)(exclusive), 0);
  EXPECT_EQ(openDescriptors(), before);
  for (const AdmSlot& s : adminfo) {
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_EQ(s.shared, nullptr);
  }
}

TYPED_TEST(SharedOpenTest, DescriptorZeroIsAnOrdinaryDescriptor) {
  // A daemon may run with standard input closed: the index file then gets
  // system descriptor 0, and closing a handle releases its record locks on
  // it like on any other descriptor.
  struct StandardInput {
    int saved = ::dup(0);
    ~StandardInput() {
      ::dup2(saved, 0);
      ::close(saved);
    }
  } standard_input;
  // Without a saved copy, standard input could not be put back, so the test stops before closing
  // it.
  ASSERT_GE(standard_input.saved, 0);
  ::close(0);
  const int a = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  // The second handle keeps the shared descriptors open, so the lock seen released below was given
  // up by closing the first handle, not by closing the descriptor.
  const int b = TW_ISAM_C(isopen)(this->base_.c_str(), ISM_INOUT);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The system hands out the lowest free number, which is 0 after the close above.
  EXPECT_EQ(TW_ISAM_C(isdi_idxfd)(a), 0);
  IsamFile& h = handleOf(a);
  ASSERT_EQ(inCall(h, CallKind::read, [&] { EXPECT_EQ(isLockData(h, 1, false), 1); }), 1);
  EXPECT_TRUE(recordLocked(this->base_, 1));
  EXPECT_EQ(TW_ISAM_C(isclose)(a), 0);
  EXPECT_FALSE(recordLocked(this->base_, 1));
  EXPECT_EQ(TW_ISAM_C(isclose)(b), 0);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
