// Users of the dictionary: adding them, the login check with right and wrong
// passwords, the user "public", and that no password reaches the log.
#include "storagedriver/schema/tests/schema_fixture.h"

#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/users.h"

namespace tw::schema::testing {
namespace {

// Exercises smi_adduser and smi_checkuser on the tables that create_all makes before each test. A
// login goes through the handle: the helper copies name and password into its fields, empties the
// engine's error list and runs the check, so the list then holds only what that check posted. The
// tests compare answer codes, posted errors, the user file and the log text. One rewrites a row
// through ISAM calls to reach a state that smi_adduser does not store.
class UsersTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    create_all();
  }
  int32_t login(const std::string& user, const std::string& password) {
    // strncpy fills the rest of the field with NULs, so a short name leaves nothing of a longer
    // one before it. The last byte is not written and must already be zero.
    std::strncpy(handle_.user, user.c_str(), sizeof handle_.user - 1);
    std::strncpy(handle_.password, password.c_str(), sizeof handle_.password - 1);
    engine_.errors.clear();
    return smi_checkuser(&handle_);
  }
  std::string log_text() {
    std::ifstream in(dir_.file("rdi.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UsersTest, LoginAnswersRightAndWrongPasswords) {
  // 32 characters is the longest name accepted; the next test has 33 refused.
  const std::string name32(32, 'u');
  ASSERT_EQ(smi_adduser(&handle_, "alice", "s3same", "Accounts clerk"), 0);
  ASSERT_EQ(smi_adduser(&handle_, "guest", "", nullptr), 0);
  ASSERT_EQ(smi_adduser(&handle_, name32.c_str(), "pw", ""), 0);
  struct Case {
    std::string user, password;
    int32_t result;
  };
  const Case cases[] = {
      {"dbo", "Secret1", 0},
      {"alice", "s3same", 0},
      {"guest", "", 0},
      {name32, "pw", 0},
      {"dbo", "secret1", 702},
      {"dbo", "", 702},
      {"alice", "s3same ", 702},
      {"Dbo", "Secret1", 702},     // names match exactly
      {"nobody", "Secret1", 702},  // the same answer as a wrong password
      {"public", "Secret1", 702},  // exists for grants only
      {"public", "", 702},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    EXPECT_EQ(login(c.user, c.password), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(engine_.errors.empty());
    } else {
      ASSERT_EQ(engine_.errors.size(), 1u);
      EXPECT_EQ(engine_.errors[0].native, 702);
      EXPECT_EQ(engine_.errors[0].sqlstate, "28000");
      EXPECT_EQ(engine_.errors[0].message, "Invalid user and or password specified.");
    }
    EXPECT_EQ(smi_->isam_handles[SMI_USER], -1);
  }
  // The loop's last successful login was name32, whose description is empty, so alice logs in
  // again before the handle's copy is checked.
  ASSERT_EQ(login("alice", "s3same"), 0);
  EXPECT_STREQ(handle_.description, "Accounts clerk");
}

TEST_F(UsersTest, AddingRefusesDuplicatesAndLongNames) {
  ASSERT_EQ(smi_adduser(&handle_, "alice", "first", ""), 0);
  engine_.errors.clear();
  EXPECT_EQ(smi_adduser(&handle_, "alice", "second", ""), 506);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "User already exists in schema.");
  EXPECT_EQ(login("alice", "first"), 0);
  EXPECT_EQ(login("alice", "second"), 702);

  struct Case {
    std::string user, password;
    std::string message;
  };
  const Case cases[] = {
      {std::string(33, 'u'), "pw",
       "User value (" + std::string(33, 'u') + ") is larger than maximum permitted size of 32."},
      {"bob", std::string(33, 'p'), "Password value (****) is larger than maximum permitted size of 32."},
  };
  for (const Case& c : cases) {
    engine_.errors.clear();
    EXPECT_EQ(smi_adduser(&handle_, c.user.c_str(), c.password.c_str(), ""), 801);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].message, c.message);
    EXPECT_EQ(login(c.user, c.password), 801);
    EXPECT_EQ(engine_.errors.at(0).message, c.message);
  }
  // Three adds were refused above: the second alice, the long name and the long password. None may
  // leave a row, so alice's is the only one beyond the two already there.
  EXPECT_EQ(read_all(file("user")).size(), 3u);
}

TEST_F(UsersTest, NoPasswordReachesTheLog) {
  std::string log = dir_.file("rdi.log");
  handle_.log_file = log.data();
  handle_.log_mask = 0xffffffffu;
  handle_.log_reopen = 1;
  const std::string wrong = "Wr0ngHorseBattery";
  const std::string too_long = "TooLongPassword-" + std::string(20, 'z');
  EXPECT_EQ(login("dbo", wrong), 702);
  EXPECT_EQ(login("dbo", too_long), 801);
  EXPECT_EQ(smi_adduser(&handle_, "carol", too_long.c_str(), ""), 801);
  EXPECT_EQ(login("dbo", "Secret1"), 0);
  // The handle points into a local string, so it must let go of it before the test returns.
  handle_.log_file = nullptr;
  std::string text = log_text();
  // These two finds show that the failures were logged at all; without them an empty log would
  // pass the checks below.
  EXPECT_NE(text.find("[smierror] Invalid user and or password specified."), std::string::npos);
  EXPECT_NE(text.find("Password value (****)"), std::string::npos);
  for (const std::string& secret : {wrong, too_long, std::string("Secret1")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(UsersTest, LoginWithoutTheKeySettingFails) {
  reopen("owner_password = Secret1\n");
  EXPECT_EQ(login("dbo", "Secret1"), 517);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Setting password_key is not set.");
  // Another key scrambles differently: the stored rows no longer match.
  reopen("owner_password = Secret1\npassword_key = other123\n");
  EXPECT_EQ(login("dbo", "Secret1"), 702);
}

TEST_F(UsersTest, StoredNullPasswordMatchesNothing) {
  ASSERT_EQ(smi_adduser(&handle_, "dave", "", ""), 0);
  // Mark dave's password NULL as a direct writer may: indicator 1, zeros.
  int fd = px7_isopen(file("user").c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  unsigned char record[196] = {};
  std::memcpy(record, "dave", 4);
  record[32] = 2;
  // The equal read loads the whole row and makes it the current one, which the rewrite then
  // replaces, so the description goes back unchanged. The password is bytes 33 to 64 and its
  // indicator byte 65.
  ASSERT_EQ(px7_isread(fd, reinterpret_cast<char*>(record), ISR_EQUAL), 0);
  std::memset(record + 33, 0, 32);
  record[65] = 1;
  ASSERT_EQ(px7_isrewcurr(fd, reinterpret_cast<char*>(record)), 0);
  px7_isclose(fd);
  // The empty password is scrambled before it is compared, so it must not match the zeroed column,
  // while guest's empty password, stored through smi_adduser, does match.
  EXPECT_EQ(login("dave", ""), 702);
}

}  // namespace
}  // namespace tw::schema::testing
