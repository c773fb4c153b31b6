// The descriptor table: slot numbers are descriptors, the lowest free slot is
// reused, the table grows by ten slots.
#include "isam/descriptor_table.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

template <class B>
class DescriptorTableTest : public ::testing::Test {};
TYPED_TEST_SUITE(DescriptorTableTest, Builds, BuildName);

TYPED_TEST(DescriptorTableTest, SlotsAreTakenLowestFirstAndGrowByTen) {
  std::vector<std::unique_ptr<RegisteredFile>> open;
  for (int i = 0; i < 11; ++i) open.push_back(std::make_unique<RegisteredFile>());
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(open[i]->isfd, i);
    EXPECT_EQ(open[i]->file.slot, i + 1);
    EXPECT_EQ(isAdmItoD(i), &open[i]->file);
    EXPECT_EQ(isAdmDtoI(&open[i]->file), i);
    EXPECT_TRUE(isAdmCheck(&open[i]->file));
  }
  EXPECT_EQ(adminfo.size() % kAdmGrowth, 0u);
  EXPECT_GE(adminfo.size(), 20u);

  open[3].reset();
  EXPECT_EQ(isAdmItoD(3), nullptr);
  RegisteredFile again;
  EXPECT_EQ(again.isfd, 3);

  EXPECT_EQ(isAdmItoD(-1), nullptr);
  EXPECT_EQ(isAdmItoD(static_cast<int>(adminfo.size())), nullptr);
  IsamFile stray;
  EXPECT_EQ(isAdmDtoI(&stray), -1);
  EXPECT_EQ(isAdmDtoI(nullptr), -1);
  EXPECT_FALSE(isAdmCheck(&stray));
  stray.slot = 1;  // claims slot 0, which holds another handle
  EXPECT_FALSE(isAdmCheck(&stray));
}

TYPED_TEST(DescriptorTableTest, ClosingHandleFindsItsSlotFromTheTop) {
  RegisteredFile a;
  RegisteredFile b;
  EXPECT_EQ(whichitem(&a.file), a.isfd);
  EXPECT_EQ(whichitem(&b.file), b.isfd);
  IsamFile stray;
  EXPECT_EQ(whichitem(&stray), -1);

  // A slot left with a shared mark but no handle (an open that failed after
  // its mark was made) is found as well.
  IsamFile failed_open;
  const int orphan = isAdmTakeSlot(&failed_open);
  adminfo[orphan].shared = std::make_shared<SharedMark>();
  adminfo[orphan].handle = nullptr;
  failed_open.slot = 0;
  EXPECT_EQ(whichitem(&stray), orphan);
  isAdmFreeSlot(orphan);
  EXPECT_EQ(whichitem(&stray), -1);
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
