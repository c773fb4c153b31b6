// The audit trail: the audit node set and read through isaudit, the entries
// appended for inserts, rewrites and deletes (checked byte by byte), the
// audit file's mode, and how wide process and user ids are stored.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "isam/audit.h"
#include "isam/tests/isam_file.h"
#include "isam/tests/record_file.h"

namespace tw::isam::TW_ISAM_NS::test {
namespace {

// isaudit exists in the standard build only.
int audit(int fd, char* text, int mode) {
#if TW_ISAM_PX7
  (void)fd;
  (void)text;
  (void)mode;
  return -1;
#else
  return isaudit(fd, text, mode);
#endif
}

int audit(int fd, const std::string& text, int mode) {
  std::string t = text;
  return audit(fd, t.data(), mode);
}

int audit(int fd, const char* text, int mode) { return audit(fd, std::string(text), mode); }

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <class B>
class AuditTest : public RecordFileTest<B> {
 protected:
  void SetUp() override {
    if (!kTraits.has_audit) GTEST_SKIP() << "no audit trail in this build";
    trail_ = this->base("trail");
    if (trail_.size() > 64) GTEST_SKIP() << "temporary folder name too long for an audit name";
  }

  // A keyed file whose audit trail is on.
  int audited() {
    const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {});
    EXPECT_EQ(audit(fd, trail_, kAuditSetName), 0) << TW_ISAM_C(iserrno);
    EXPECT_EQ(audit(fd, "", kAuditStart), 0) << TW_ISAM_C(iserrno);
    return fd;
  }

  // Checks the entry head at offset at and returns the offset after it.
  std::size_t expectHead(const Bytes& t, std::size_t at, const char* type, int32_t recnum) {
    EXPECT_GE(t.size(), at + audit_entry::kHeadSize);
    if (t.size() < at + audit_entry::kHeadSize) return t.size();
    const uint8_t* e = t.data() + at;
    EXPECT_EQ(e[0], type[0]);
    EXPECT_EQ(e[1], type[1]);
    const auto time = static_cast<uint32_t>(ldMint(e + 2, 4));
    EXPECT_GE(time, static_cast<uint32_t>(start_));
    EXPECT_LE(time, static_cast<uint32_t>(std::time(nullptr)));
    EXPECT_EQ(static_cast<uint16_t>(ldMint(e + 6, 2)), isAudPid(::getpid()));
    EXPECT_EQ(static_cast<uint16_t>(ldMint(e + 8, 2)), isAudUid(::getuid()));
    EXPECT_EQ(ld_long(e + 10), recnum);
    return at + audit_entry::kHeadSize;
  }

  // Checks the bytes at offset at and returns the offset after them.
  std::size_t expectBytes(const Bytes& t, std::size_t at, const Bytes& want) {
    EXPECT_GE(t.size(), at + want.size());
    if (t.size() < at + want.size()) return t.size();
    EXPECT_EQ(Bytes(t.begin() + at, t.begin() + at + want.size()), want);
    return at + want.size();
  }

  std::string trail_;
  std::time_t start_ = std::time(nullptr);
};
TYPED_TEST_SUITE(AuditTest, Builds, BuildName);

TYPED_TEST(AuditTest, NodeIsSetReadAndSwitched) {
  const int fd = this->make(makeKey({part(0, 4, CHARTYPE)}), {});
  // Opened before the node exists.
  const int other = TW_ISAM_C(isopen)(this->base().c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(other, 0);
  // Without an audit node only a name may be set; unknown modes fail alike.
  for (const int mode : {kAuditGetName, kAuditStart, kAuditStop, kAuditInfo, 5, -1}) {
    EXPECT_EQ(audit(fd, "x", mode), -1) << mode;
    EXPECT_EQ(TW_ISAM_C(iserrno), 102) << mode;
  }
  EXPECT_EQ(audit(fd, std::string(65, 'n'), kAuditSetName), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), 114);
  EXPECT_EQ(rawHeaderLong(this->base(), 49), 0);

  const std::string name(64, 'n');
  ASSERT_EQ(audit(fd, name, kAuditSetName), 0) << TW_ISAM_C(iserrno);
  char back[80] = {};
  ASSERT_EQ(audit(fd, back, kAuditGetName), 0);
  EXPECT_EQ(std::string(back), name);
  const int32_t n = rawHeaderLong(this->base(), 49);
  ASSERT_GT(n, 1);
  Bytes node = rawNode(this->base(), n);
  EXPECT_EQ(ldMint(node.data(), 2), 68);
  EXPECT_EQ(ldMint(node.data() + 2, 2), 0);
  EXPECT_EQ(Bytes(node.begin() + 4, node.begin() + 68), bytesOf(name));
  EXPECT_EQ(node[68], 0);
  EXPECT_EQ(node[kNodeSize - 2], 0x7D);

  struct Case {
    int mode;
    int state;
  };
  for (const Case c : {Case{kAuditStart, 1}, Case{kAuditStop, 0}, Case{kAuditStart, 1}}) {
    ASSERT_EQ(audit(fd, "", c.mode), 0);
    char info = 9;
    ASSERT_EQ(audit(fd, &info, kAuditInfo), 0);
    EXPECT_EQ(info, c.state) << c.mode;
    EXPECT_EQ(ldMint(rawNode(this->base(), n).data() + 2, 2), c.state) << c.mode;
  }
  // A shorter name replaces the old one in the same node, state kept.
  ASSERT_EQ(audit(fd, "short", kAuditSetName), 0);
  EXPECT_EQ(rawHeaderLong(this->base(), 49), n);
  node = rawNode(this->base(), n);
  EXPECT_EQ(ldMint(node.data(), 2), 9);
  EXPECT_EQ(ldMint(node.data() + 2, 2), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.data() + 4)), "short");
  // The handle opened before sees the node, and its own changes keep it.
  ASSERT_EQ(audit(other, back, kAuditGetName), 0);
  EXPECT_EQ(std::string(back), "short");
  ASSERT_EQ(audit(other, "", kAuditStop), 0);
  ASSERT_EQ(this->write(other, "k001"), 0);
  EXPECT_EQ(rawHeaderLong(this->base(), 49), n);
}

TYPED_TEST(AuditTest, InsertRewriteDeleteAppendEntries) {
  const int fd = this->audited();
  ASSERT_EQ(this->write(fd, "k001 first"), 0);
  std::string changed = rec("k001 second");
  ASSERT_EQ(TW_ISAM_C(isrewrite)(fd, changed.data()), 0);
  ASSERT_EQ(TW_ISAM_C(isdelete)(fd, changed.data()), 0);

  const Bytes t = fileBytes(this->trail_);
  ASSERT_EQ(t.size(), 4u * (audit_entry::kHeadSize + kRecordLength));
  std::size_t at = 0;
  at = this->expectBytes(t, this->expectHead(t, at, "aa", 1), bytesOf(rec("k001 first")));
  at = this->expectBytes(t, this->expectHead(t, at, "rr", 1), bytesOf(rec("k001 first")));
  at = this->expectBytes(t, this->expectHead(t, at, "ww", 1), bytesOf(changed));
  at = this->expectBytes(t, this->expectHead(t, at, "dd", 1), bytesOf(changed));
  EXPECT_EQ(at, t.size());

  struct stat st;
  ASSERT_EQ(::stat(this->trail_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TYPED_TEST(AuditTest, StoppedTrailTouchesNoFile) {
  const int fd = this->audited();
  ASSERT_EQ(audit(fd, "", kAuditStop), 0);
  ASSERT_EQ(this->write(fd, "k001"), 0);
  EXPECT_FALSE(exists(this->trail_));
  EXPECT_NE(rawHeaderLong(this->base(), 49), 0);
  // Started again, the next change is audited.
  ASSERT_EQ(audit(fd, "", kAuditStart), 0);
  ASSERT_EQ(this->write(fd, "k002"), 0);
  const Bytes t = fileBytes(this->trail_);
  EXPECT_EQ(t.size(), static_cast<std::size_t>(audit_entry::kHeadSize + kRecordLength));
  this->expectHead(t, 0, "aa", 2);
}

TYPED_TEST(AuditTest, SymbolicLinkIsNotFollowed) {
  const int fd = this->audited();
  const std::string target = this->base("elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), this->trail_.c_str()), 0);
  EXPECT_EQ(this->write(fd, "k001"), -1);
  EXPECT_EQ(TW_ISAM_C(iserrno), ELOOP);
  EXPECT_EQ(TW_ISAM_C(iserrio), 35);
  EXPECT_FALSE(exists(target));
  // The refused insert changed nothing.
  EXPECT_EQ(this->read(fd, ISR_FIRST), "error 110");
}

TYPED_TEST(AuditTest, VariableLengthEntriesCarryLengthFixedPartAndStoredBytes) {
  constexpr int kFixed = 8;
  keydesc kd = makeKey({part(0, 4, CHARTYPE)});
  const int fd = TW_ISAM_C(isvbuild)(this->base().c_str(), kFixed, 3000, &kd,
                                     ISM_INOUT | ISM_MANULOCK | ISM_VARLEN);
  ASSERT_GE(fd, 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(audit(fd, this->trail_, kAuditSetName), 0);
  ASSERT_EQ(audit(fd, "", kAuditStart), 0);
  // Two whole pieces and a tail, then a record without variable part.
  std::string longer = "k001fix_";
  for (int i = 0; longer.size() < 2100; ++i) longer += static_cast<char>('a' + i % 26);
  const std::string shorter = "k001only";
  TW_ISAM_C(isreclen) = static_cast<int>(longer.size());
  ASSERT_EQ(TW_ISAM_C(iswrite)(fd, longer.data()), 0) << TW_ISAM_C(iserrno);
  std::string b = shorter;
  TW_ISAM_C(isreclen) = static_cast<int>(shorter.size());
  ASSERT_EQ(TW_ISAM_C(isrewrite)(fd, b.data()), 0) << TW_ISAM_C(iserrno);
  ASSERT_EQ(TW_ISAM_C(isdelete)(fd, b.data()), 0) << TW_ISAM_C(iserrno);

  auto length = [](const std::string& r) {
    Bytes l(2);
    stMint(l.data(), 2, static_cast<int32_t>(r.size()));
    return l;
  };
  const Bytes t = fileBytes(this->trail_);
  std::size_t at = 0;
  struct Entry {
    const char* type;
    std::string image;
  };
  for (const Entry& e : {Entry{"aa", longer}, Entry{"rr", longer}, Entry{"ww", shorter},
                         Entry{"dd", shorter}}) {
    SCOPED_TRACE(e.type);
    at = this->expectHead(t, at, e.type, 1);
    at = this->expectBytes(t, at, length(e.image));
    at = this->expectBytes(t, at, bytesOf(e.image));
  }
  EXPECT_EQ(at, t.size());
}

// Ids that fit are stored as they are; wider ones become a value that no
// process (0) or user (0xFFFF) has, never their low 16 bits.
template <class B>
class AuditIdsTest : public ::testing::Test {};
TYPED_TEST_SUITE(AuditIdsTest, Builds, BuildName);

TYPED_TEST(AuditIdsTest, WideIdsAreNeverCutToAnotherId) {
  struct Case {
    int64_t id;
    uint16_t pid;
    uint16_t uid;
  };
  for (const Case c : {Case{1, 1, 1}, Case{1000, 1000, 1000}, Case{0xFFFE, 0xFFFE, 0xFFFE},
                       Case{0xFFFF, 0xFFFF, 0xFFFF}, Case{0x10000, 0, 0xFFFF},
                       Case{0x10001, 0, 0xFFFF}, Case{4194304, 0, 0xFFFF},
                       Case{0x7FFFFFFF, 0, 0xFFFF}}) {
    EXPECT_EQ(isAudPid(c.id), c.pid) << c.id;
    EXPECT_EQ(isAudUid(c.id), c.uid) << c.id;
  }
  EXPECT_EQ(isAudUid(0), 0);  // root stays root
}

}  // namespace
}  // namespace tw::isam::TW_ISAM_NS::test
