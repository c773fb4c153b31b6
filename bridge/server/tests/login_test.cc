// The session's own procedures and the login, against a real twvabserver
// ("tcpip_listen": the session runs in the server's own process) called
// through the RPC library. The logins of a real account need the superuser
// to make one; without it they are skipped with the reason.
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "bridge/common/vab_faze.h"
#include "bridge/server/tests/accounts.h"
#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::server::testing {
namespace {

// Checks the login and the procedures that answer before it, by talking to one server process over
// one client link. The helpers wrap a single RPC each and turn a failed call into 99, while
// results start at 7, so neither a broken link nor an answer left unwritten can pass for an
// expected value. A Login test starts connected but not logged in; it calls through link_ and then
// reads the exit status of the session. A refused login therefore shows twice, as -1 in the answer
// and as 201 when the process ends.
RPCArg text_arg(char* text, int32_t size) {
  RPCArg a{};
  a.size = size;
  // Only the address travels in the argument, so the buffer behind it must stay alive and unmoved
  // until the RPC has returned.
  a.value = reinterpret_cast<intptr_t>(text);
  return a;
}

// authenticate with the password scrambled as the client does (first variant).
int32_t authenticate(RPCHandle* h, const std::string& user, const std::string& password) {
  std::string name = user;
  // Scrambling writes two bytes for each character and a NUL after them: "secret" has 6 characters
  // and needs 13 bytes.
  std::vector<char> scrambled(2 * password.size() + 1, '\0');
  std::memcpy(scrambled.data(), password.data(), password.size());
  // An empty password is left as the single NUL already in the buffer and is sent as an empty
  // text.
  if (!password.empty()) faze(scrambled.data(), scrambled.size(), VAB_FAZE_SCRAMBLE);
  RPCArg u = text_arg(name.data(), RPC_NTS);
  RPCArg p = text_arg(scrambled.data(), RPC_NTS);
  int32_t result = 7;
  if (RPCExec(h, "authenticate", &u, &p, &result) != 0) return 99;
  return result;
}

struct Info {
  int32_t result = 7;
  int32_t length = 0;
  std::string text;
};

// Returns the answer with the length the server reports, not the length up to a NUL, so that NULs
// inside the text can be compared too.
Info server_get_info(RPCHandle* h, int32_t id, int32_t capacity) {
  // The 'q' filling makes bytes the server did not write stand out from the NULs that some answers
  // consist of.
  std::vector<char> buffer(static_cast<size_t>(capacity) + 1, 'q');
  RPCArg out = text_arg(buffer.data(), capacity);
  Info info;
  if (RPCExec(h, "server_get_info", id, &out, &info.result) != 0) info.result = 99;
  info.length = out.size;
  if (out.size > 0) info.text.assign(buffer.data(), static_cast<size_t>(out.size));
  return info;
}

int32_t server_set_attribute(RPCHandle* h, int32_t attribute) {
  char one[] = "1";
  RPCArg value = text_arg(one, RPC_NTS);
  int32_t result = 7;
  if (RPCExec(h, "server_set_attribute", attribute, &value, &result) != 0) return 99;
  return result;
}

// Handle type 1 is ODBC's environment, the one kind that needs no parent, so a refusal cannot be
// blamed on the parent handle 0.
int16_t sql_alloc_handle(RPCHandle* h, uint32_t* made) {
  int16_t result = 7;
  if (RPCExec(h, "sql_alloc_handle", 3, 1, 0u, made, &result) != 0) return 99;
  return result;
}

// Handle 1 was never allocated in these tests: before a login the answer is -1, after it -2, which
// is how a test sees that the call got past the login check.
int16_t sql_fetch(RPCHandle* h) {
  int16_t result = 7;
  if (RPCExec(h, "sql_fetch", 1u, &result) != 0) return 99;
  return result;
}

// The status line of /proc/PID/status with that key, without the key.
std::string status_line(pid_t pid, const std::string& key) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    // The key must stand at the start of the line and be followed by its colon. With "Uid" the
    // line "Uid:\t5\t5\t5\t5" gives "5\t5\t5\t5"; the tabs between the values stay.
    if (line.rfind(key + ":", 0) == 0) {
      std::string rest = line.substr(key.size() + 1);
      while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.erase(0, 1);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      return rest;
    }
  }
  return "";
}

class Login : public OneSession {
 protected:
  void SetUp() override {
    OneSession::SetUp();
    start();
  }
};

// Sessions of servers started by the test itself.
using UserServer = OneSession;

TEST_F(Login, ServerInfoAndAttributesAnswerBeforeALogin) {
  struct Case {
    int32_t id, capacity, result, length;
    std::string text;
  } cases[] = {
      {1, 100, 0, 9, std::string("1.0.0.32", 9)},
      {1, 9, 0, 9, std::string("1.0.0.32", 9)},
      {1, 5, 1, 5, std::string("1.0.\0", 5)},
      {2, 4, 0, 4, std::string("VAB", 4)},
      {3, 100, 0, 2, std::string("1", 2)},
      {4, 100, -1, 100, std::string(100, '\0')},
      {0, 100, -1, 100, std::string(100, '\0')},
  };
  // With room for 5 bytes the version is cut to "1.0." and a NUL, and the result is 1 instead of
  // 0. Unknown ids give -1 and still return the whole room, filled with zeros.
  for (const Case& c : cases) {
    const Info info = server_get_info(link_, c.id, c.capacity);
    EXPECT_EQ(info.result, c.result) << c.id << "/" << c.capacity;
    EXPECT_EQ(info.length, c.length) << c.id << "/" << c.capacity;
    EXPECT_EQ(info.text, c.text) << c.id << "/" << c.capacity;
  }
  EXPECT_EQ(server_set_attribute(link_, 1), 0);
  EXPECT_EQ(server_set_attribute(link_, 2), 0);
  EXPECT_EQ(server_set_attribute(link_, 3), -1);
  // Nothing else runs before a login; the session goes on.
  uint32_t made = 12345;
  EXPECT_EQ(sql_alloc_handle(link_, &made), -1);
  // The value set beforehand must be overwritten with 0, so that a refused call leaves no stale
  // number that looks like a handle.
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(sql_fetch(link_), -1);
  EXPECT_EQ(server_get_info(link_, 2, 100).result, 0);
  EXPECT_EQ(end(), 0);
}

TEST_F(Login, ARefusedLoginEndsTheSessionWith201) {
  // Nobody can be this user; an empty password never reaches the check.
  EXPECT_EQ(authenticate(link_, "twv-no-such-user", "secret"), -1);
  // The clock starts once the refusal has arrived, so the time measured is the pause between the
  // answer and the end of the process.
  const auto started = std::chrono::steady_clock::now();
  const Exit e = server_->wait(20000);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 201);
  // The refusal is answered at once and the session ends after its pause.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST_F(Login, TheSuperuserIsNeverALogin) {
  EXPECT_EQ(authenticate(link_, "root", "whatever"), -1);
  EXPECT_EQ(end(), 201);
}

TEST_F(Login, AnEmptyPasswordIsRefused) {
  // The name is that of the account running the test, so the refusal is not that of an unknown
  // user.
  EXPECT_EQ(authenticate(link_, getpwuid(geteuid())->pw_name, ""), -1);
  EXPECT_EQ(end(), 201);
}

TEST_F(Login, TheRightPasswordSwitchesTheSessionToTheUser) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account account("Right-Pass-1");
  ASSERT_TRUE(account.made());
  const passwd* pw = getpwnam(account.name().c_str());
  ASSERT_NE(pw, nullptr);
  // getpwnam returns storage that a later lookup may overwrite, so the ids are copied into strings
  // at once.
  const std::string uid = std::to_string(pw->pw_uid);
  const std::string gid = std::to_string(pw->pw_gid);
  EXPECT_EQ(server_set_attribute(link_, 1), 0);
  EXPECT_EQ(authenticate(link_, account.name(), "Right-Pass-1"), 0);
  const pid_t session = server_->pid();
  // The four values are the real, effective, saved and file system ids. All must change, because a
  // saved id of 0 would let the session become the superuser again.
  EXPECT_EQ(status_line(session, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(status_line(session, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
  // The supplementary groups the server started with must be gone as well, leaving the account's
  // own group.
  EXPECT_EQ(status_line(session, "Groups"), gid);
  // Logged in, the other procedures are reached (a handle that names nothing
  // answers invalid handle), and there is one authenticate per session.
  EXPECT_EQ(sql_fetch(link_), -2);
  // Even the right password is refused a second time, but this refusal does not end the session:
  // the ids stay and the exit status is 0.
  EXPECT_EQ(authenticate(link_, account.name(), "Right-Pass-1"), -1);
  EXPECT_EQ(status_line(session, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(end(), 0);
}

TEST_F(Login, TheSecondScramblingIsUnscrambledWhenAskedFor) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account account("Second-Variant-2");
  ASSERT_TRUE(account.made());
  // The variant has to be chosen before authenticate is called. The password is scrambled by hand
  // below because the helper uses the first variant.
  EXPECT_EQ(server_set_attribute(link_, 2), 0);
  std::string name = account.name();
  std::string password = "Second-Variant-2";
  std::vector<char> scrambled(2 * password.size() + 1, '\0');
  std::memcpy(scrambled.data(), password.data(), password.size());
  faze(scrambled.data(), scrambled.size(), VAB_FAZE2_SCRAMBLE);
  RPCArg u = text_arg(name.data(), RPC_NTS);
  RPCArg p = text_arg(scrambled.data(), RPC_NTS);
  int32_t result = 7;
  ASSERT_EQ(RPCExec(link_, "authenticate", &u, &p, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(end(), 0);
}

TEST_F(Login, ARightPasswordWithoutItsNulIsRefused) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account account("No-Nul-Pass-7");
  ASSERT_TRUE(account.made());
  std::string name = account.name();
  const std::string password = "No-Nul-Pass-7";
  // The password has 13 characters, so the buffer holds 27 bytes and 26 of them are sent. Only the
  // missing NUL sets this apart from a login that succeeds.
  std::vector<char> scrambled(2 * password.size() + 1, '\0');
  std::memcpy(scrambled.data(), password.data(), password.size());
  faze(scrambled.data(), scrambled.size(), VAB_FAZE_SCRAMBLE);
  RPCArg u = text_arg(name.data(), RPC_NTS);
  // The scrambled text's bytes without the NUL that ends them.
  RPCArg p = text_arg(scrambled.data(), static_cast<int32_t>(2 * password.size()));
  int32_t result = 7;
  ASSERT_EQ(RPCExec(link_, "authenticate", &u, &p, &result), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(end(), 201);
}

TEST_F(Login, AWrongPasswordIsRefusedWith201) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account account("Right-Pass-3");
  ASSERT_TRUE(account.made());
  EXPECT_EQ(authenticate(link_, account.name(), "Right-Pass-4"), -1);
  EXPECT_EQ(end(), 201);
  // The right and the wrong password share this beginning, so one search shows that neither was
  // written to the server's error output.
  EXPECT_EQ(std::string(server_->err()).find("Right-Pass"), std::string::npos);
}

TEST_F(Login, AUserWithoutAShadowEntryIsRefused) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account account("Right-Pass-5");
  ASSERT_TRUE(account.made());
  // The password sent afterwards is the right one, which leaves the missing entry as the reason
  // for the refusal.
  ASSERT_TRUE(account.drop_shadow());
  EXPECT_EQ(authenticate(link_, account.name(), "Right-Pass-5"), -1);
  EXPECT_EQ(end(), 201);
}

// A server that is not the superuser admits the user it runs as (whose hash
// it can read) and nobody else, and switches no ids.
TEST_F(UserServer, AServerRunningAsAUserAdmitsThatUserOnly) {
  if (skip_unless_root()) GTEST_SKIP() << "not the superuser";
  Account own("Own-Pass-6");
  Account other("Other-Pass-7");
  ASSERT_TRUE(own.made() && other.made());
  // Both accounts are prepared alike, so the other user's refusal cannot come from a difference in
  // how its hash is kept.
  ASSERT_TRUE(own.hash_in_passwd() && other.hash_in_passwd());
  const passwd* pw = getpwnam(own.name().c_str());
  ASSERT_NE(pw, nullptr);
  const std::string uid = std::to_string(pw->pw_uid);
  const std::string gid = std::to_string(pw->pw_gid);
  // Each attempt gets a server of its own, because a refused login ends the session. setpriv
  // changes the ids and then executes the server in the same process, so server_->pid() is the
  // server's.
  const auto as_user = [&](const std::string& user, const std::string& password) {
    write_file(dir_.file("twvabserver.ini"), "{Settings}\n");
    port_ = free_port();
    server_.emplace(dir_.path(),
                    std::vector<std::string>{"--reuid", uid, "--regid", gid, "--init-groups",
                                             TW_VABSERVER_PROGRAM, "tcpip_listen",
                                             std::to_string(port_)},
                    -1, "/usr/bin/setpriv");
    std::string error;
    // The server may not be listening yet, so the connection is tried again until it succeeds or
    // 20 seconds have passed.
    EXPECT_TRUE(wait_until([&] { return (link_ = rpc_client(port_, &error)) != nullptr; }, 20000))
        << error;
    if (link_ == nullptr) return 99;
    EXPECT_EQ(status_line(server_->pid(), "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    return authenticate(link_, user, password);
  };
  EXPECT_EQ(as_user(other.name(), "Other-Pass-7"), -1);
  EXPECT_EQ(end(), 201);
  EXPECT_EQ(as_user(own.name(), "Own-Pass-6x"), -1);
  EXPECT_EQ(end(), 201);
  EXPECT_EQ(as_user(own.name(), "Own-Pass-6"), 0);
  EXPECT_EQ(status_line(server_->pid(), "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(end(), 0);
}

}  // namespace
}  // namespace tw::bridge::server::testing
