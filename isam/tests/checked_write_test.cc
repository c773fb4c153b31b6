// Changes of a given record number that check what it holds first (used by
// rollback and log replay): inserting at a record number taken from
// anywhere in the data free list or past the highest number, and deletes
// and rewrites refused with 126 when the record holds something else.
#include <set>

#include "isam/checked_write.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

Bytes image(const std::string& text) {
  const std::string r = rec(text);
  return Bytes(r.begin(), r.end());
}

template <class B>
class CheckedWriteTest : public RecordFileTest<B> {
 protected:
  // Records k000 .. k309, then every one but the last ten deleted, so that
  // the data free list spans two nodes (253 numbers fit one).
  int spread() {
    const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {});
    for (int i = 0; i < 310; ++i) EXPECT_EQ(this->write(fd, key(i)), 0);
    for (int n = 1; n <= 300; ++n) EXPECT_EQ(TW_ISAM_C(isdelrec)(fd, n), 0);
    return fd;
  }

  static std::string key(int i) {
    char k[8];
    std::snprintf(k, sizeof k, "k%03d", i);
    return k;
  }

  int nrecords(int fd) {
    dictinfo di{};
    EXPECT_EQ(TW_ISAM_C(isindexinfo)(fd, &di, 0), 0);
    return di.di_nrecords;
  }
};
TYPED_TEST_SUITE(CheckedWriteTest, Builds, BuildName);

TYPED_TEST(CheckedWriteTest, InsertAtTakesTheNumberFromAnywhereInTheFreeList) {
  const int fd = this->spread();
  IsamFile& h = handleOf(fd);
  std::set<int32_t> free = dataFreeList(this->base());
  ASSERT_EQ(free.size(), 300u);
  // 5 lies in the older, full node, 150 in the head, 300 on top; each
  // number taken is replaced by the one on top (300 then sits where 5 was).
  for (const int32_t n : {5, 150, 300}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(isWriteAt(&h, n, image("n" + std::to_string(n))), n) << h.iserrno;
    free.erase(n);
    EXPECT_EQ(dataFreeList(this->base()), free);
    EXPECT_EQ(this->read(fd, ISR_EQUAL, "n" + std::to_string(n)), "n" + std::to_string(n));
    EXPECT_EQ(TW_ISAM_C(isrecnum), n);
  }
  EXPECT_EQ(this->nrecords(fd), 13);
  // A live number is refused and nothing changes.
  EXPECT_EQ(isWriteAt(&h, 150, image("x001")), 0);
  EXPECT_EQ(h.iserrno, 126);
  EXPECT_EQ(isWriteAt(&h, 305, image("x001")), 0);
  EXPECT_EQ(h.iserrno, 126);
  EXPECT_EQ(dataFreeList(this->base()), free);
  EXPECT_EQ(this->read(fd, ISR_EQUAL, "x001"), "error 111");
  // The free list hands out what it still holds from its top: 300, 299 and
  // 298 moved into the places of the numbers taken.
  ASSERT_EQ(this->write(fd, "y001"), 0);
  EXPECT_EQ(TW_ISAM_C(isrecnum), 297);
}

TYPED_TEST(CheckedWriteTest, InsertPastTheHighestNumberFreesTheNumbersBetween) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"a001", "a002"});
  IsamFile& h = handleOf(fd);
  ASSERT_EQ(isWriteAt(&h, 6, image("a006")), 6) << h.iserrno;
  EXPECT_EQ(rawHeaderLong(this->base(), 33), 6);
  EXPECT_EQ(dataFreeList(this->base()), (std::set<int32_t>{3, 4, 5}));
  EXPECT_EQ(this->nrecords(fd), 3);
  EXPECT_EQ(this->read(fd, ISR_LAST), "a006");
  EXPECT_EQ(TW_ISAM_C(isrecnum), 6);
  // A fixed-length image of another length is no record of this file.
  EXPECT_EQ(isWriteAt(&h, 3, Bytes(kRecordLength - 1, 'a')), 0);
  EXPECT_EQ(h.iserrno, 126);
}

TYPED_TEST(CheckedWriteTest, DeleteAndRewriteRequireTheExpectedImage) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {"a001 one", "a002 two"});
  IsamFile& h = handleOf(fd);
  struct Case {
    int32_t n;
    std::string held;  // the image expected
  };
  for (const Case& c : {Case{1, "a001 two"}, Case{2, "a001 one"}, Case{3, "a001 one"},
                       Case{0, "a001 one"}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(isDelRecIf(&h, c.n, image(c.held)), 0);
    EXPECT_EQ(h.iserrno, 126);
    EXPECT_EQ(isRewRecIf(&h, c.n, image(c.held), image("a001 new")), 0);
    EXPECT_EQ(h.iserrno, 126);
  }
  EXPECT_EQ(this->read(fd, ISR_FIRST), "a001 one");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "a002 two");

  ASSERT_EQ(isRewRecIf(&h, 1, image("a001 one"), image("a001 new")), 1) << h.iserrno;
  ASSERT_EQ(isDelRecIf(&h, 2, image("a002 two")), 1) << h.iserrno;
  EXPECT_EQ(this->read(fd, ISR_FIRST), "a001 new");
  EXPECT_EQ(this->read(fd, ISR_NEXT), "error 110");
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
