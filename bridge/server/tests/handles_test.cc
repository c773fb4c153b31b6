// The session's handles over the real driver manager: every kind allocated
// and freed through the client's stubs, the identifiers that name nothing,
// the diagnostics procedures, and what a session leaves
// when its client vanishes.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <set>

#include "bridge/server/tests/odbc_session.h"

namespace tw::bridge::server::testing {
namespace {

using Handles = SqliteSession;

TEST_F(Handles, EveryKindIsAllocatedAndFreed) {
  start();
  const uint32_t env = environment(link_);
  const uint32_t dbc = connected(link_, env);
  const uint32_t stmt = statement(link_, dbc);
  // Four distinct implicit descriptors, each a handle of its own.
  uint32_t implicit[4] = {};
  const int32_t attributes[] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC,
                                SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sql_get_stmt_attr_handle(link_, stmt, attributes[i], &implicit[i]), SQL_SUCCESS);
    EXPECT_NE(implicit[i], 0u);
  }
  const std::set<uint32_t> all = {env, dbc, stmt, implicit[0], implicit[1], implicit[2], implicit[3]};
  EXPECT_EQ(all.size(), 7u);
  // An implicit descriptor is not the client's to free, and stays usable.
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DESC, implicit[1]), SQL_ERROR);
  const Diag refused = diag_rec(link_, SQL_HANDLE_DESC, implicit[1], 1);
  EXPECT_EQ(refused.state, "HY017");
  EXPECT_EQ(refused.message,
            "[Tarnwick ODBC (Server)]Invalid use of an automatically allocated descriptor handle");
  // SQLite's driver makes no explicit descriptors: the refusal is the
  // driver's, and no record is made for it.
  uint32_t desc = 0;
  EXPECT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DESC, dbc, &desc), SQL_ERROR);
  EXPECT_EQ(desc, 0u);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc, 1).result, SQL_SUCCESS);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  // The statement's descriptors went with it.
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DESC, implicit[1]), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_disconnect(link_, dbc), SQL_SUCCESS);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(Handles, FreedForgedAndWrongKindIdentifiersAnswerInvalidHandle) {
  start();
  const uint32_t env = environment(link_);
  const uint32_t dbc = connected(link_, env);
  const uint32_t stmt = statement(link_, dbc);
  uint32_t freed = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_STMT, dbc, &freed), SQL_SUCCESS);
  ASSERT_EQ(sql_free_handle(link_, SQL_HANDLE_STMT, freed), SQL_SUCCESS);
  // The freed statement's slot goes to a new record under another identifier.
  uint32_t reused = 0;
  uint32_t spare = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_STMT, dbc, &reused), SQL_SUCCESS);
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_STMT, dbc, &spare), SQL_SUCCESS);
  EXPECT_NE(reused, freed);
  struct Case {
    const char* what;
    uint32_t id;
  } cases[] = {
      {"freed", freed},
      {"another generation", stmt ^ 1u},
      {"another slot", stmt + (1u << 14)},
      {"zero", 0},
      {"all ones", 0xFFFFFFFFu},
      {"a connection", dbc},
      {"an environment", env},
      {"an address-like value", 0x7fff0000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sql_fetch(link_, c.id), SQL_INVALID_HANDLE) << c.what;
    EXPECT_EQ(sql_exec_direct(link_, c.id, RPC_NTS, "CREATE TABLE never(x)"), SQL_INVALID_HANDLE)
        << c.what;
    EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_STMT, c.id), SQL_INVALID_HANDLE) << c.what;
    EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, c.id, 1).result, SQL_INVALID_HANDLE) << c.what;
  }
  // Kinds mixed up the other way.
  EXPECT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_STMT, env, &spare), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DBC, dbc, &spare), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DBC, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_ENV, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DESC, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_disconnect(link_, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(sql_free_handle(link_, 9, stmt), SQL_ERROR);
  // Nothing was touched: the real handles still work, and nothing was made.
  EXPECT_EQ(sql_exec_direct(link_, stmt, RPC_NTS, "CREATE TABLE made(x)"), SQL_SUCCESS);
  EXPECT_EQ(sql_exec_direct(link_, reused, RPC_NTS, "INSERT INTO made VALUES (1)"), SQL_SUCCESS);
  EXPECT_EQ(direct_rows("test", "SELECT name FROM sqlite_master ORDER BY name"),
            std::vector<std::string>{"made"});
}

TEST_F(Handles, DiagnosticsAreTheServersOwnFollowedByTheDriverManagers) {
  start();
  const uint32_t env = environment(link_);
  uint32_t dbc = 0;
  ASSERT_EQ(sql_alloc_handle(link_, 3, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // The driver manager keeps its record of the failed connect; the server
  // posts one of its own after it without clearing the driver's.
  ASSERT_EQ(driver_connect(link_, dbc, "DSN=nosuch"), SQL_ERROR);
  ASSERT_EQ(set_config_param(link_, dbc, 3, 0, RPC_NTS, ""), SQL_ERROR);
  int32_t number = 0;
  ASSERT_EQ(sql_get_diag_field_integer(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &number),
            SQL_SUCCESS);
  ASSERT_EQ(number, 2);
  const std::string own = "[Tarnwick ODBC (Server)]General error: Unknown Parameter 3";
  const Diag first = diag_rec(link_, SQL_HANDLE_DBC, dbc, 1);
  EXPECT_EQ(first.result, SQL_SUCCESS);
  EXPECT_EQ(first.state, "HY000");
  EXPECT_EQ(first.native, 32);
  EXPECT_EQ(first.message, own);
  EXPECT_EQ(first.count, static_cast<int32_t>(own.size()) + 1);
  EXPECT_EQ(first.text_length, static_cast<int16_t>(own.size()));
  const Diag second = diag_rec(link_, SQL_HANDLE_DBC, dbc, 2);
  EXPECT_EQ(second.result, SQL_SUCCESS);
  EXPECT_EQ(second.state, "IM002");
  EXPECT_NE(second.message.find("Data source name not found"), std::string::npos) << second.message;
  EXPECT_EQ(second.count, second.text_length + 1);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_DBC, dbc, 3).result, SQL_NO_DATA);
  // A message cut to the buffer: the byte count is the buffer, the length the whole text.
  const Diag cut = diag_rec(link_, SQL_HANDLE_DBC, dbc, 1, 20);
  EXPECT_EQ(cut.result, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.message, own.substr(0, 19));
  EXPECT_EQ(cut.count, 20);
  EXPECT_EQ(cut.text_length, static_cast<int16_t>(own.size()));
  // The fields of each record, the own one and the driver manager's.
  struct Field {
    int16_t number, identifier;
    std::string value;
  } fields[] = {
      {1, SQL_DIAG_SQLSTATE, "HY000"},
      {1, SQL_DIAG_MESSAGE_TEXT, own},
      {1, SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
      {1, SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"},
      {1, SQL_DIAG_CONNECTION_NAME, "Tarnwick ODBC (Server)"},
      {1, SQL_DIAG_SERVER_NAME, ""},
      {2, SQL_DIAG_SQLSTATE, "IM002"},
      {2, SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"},
  };
  for (const Field& f : fields) {
    char value[300] = {};
    int32_t capacity = sizeof value;
    int16_t length = -1;
    EXPECT_EQ(sql_get_diag_field_string(link_, SQL_HANDLE_DBC, dbc, f.number, f.identifier,
                                        &capacity, value, sizeof value, &length),
              SQL_SUCCESS)
        << f.number << "/" << f.identifier;
    EXPECT_EQ(std::string(value), f.value) << f.number << "/" << f.identifier;
    EXPECT_EQ(length, static_cast<int16_t>(f.value.size())) << f.number << "/" << f.identifier;
    EXPECT_EQ(capacity, static_cast<int32_t>(f.value.size()) + 1) << f.number << "/" << f.identifier;
  }
  char value[20] = {};
  int32_t capacity = sizeof value;
  int16_t length = 0;
  EXPECT_EQ(sql_get_diag_field_string(link_, SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_MESSAGE_TEXT,
                                      &capacity, value, sizeof value, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(value), own.substr(0, 19));
  EXPECT_EQ(capacity, 20);
  EXPECT_EQ(length, static_cast<int16_t>(own.size()));
  int32_t native = 0;
  EXPECT_EQ(sql_get_diag_field_integer(link_, SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_NATIVE, &native),
            SQL_SUCCESS);
  EXPECT_EQ(native, 32);
  int16_t code = 0;
  EXPECT_EQ(sql_get_diag_field_smallint(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_RETURNCODE, &code),
            SQL_SUCCESS);
  EXPECT_EQ(code, SQL_ERROR);
  // Questions that do not fit the handle fail and change nothing.
  int32_t rows = 0;
  EXPECT_EQ(sql_get_diag_field_integer(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &rows),
            SQL_ERROR);
  EXPECT_EQ(sql_get_diag_field_integer(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NATIVE, &rows),
            SQL_ERROR);
  EXPECT_EQ(sql_get_diag_field_smallint(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &code),
            SQL_ERROR);
  EXPECT_EQ(sql_get_diag_field_integer(link_, SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &number),
            SQL_SUCCESS);
  EXPECT_EQ(number, 2);
  // A handle of another type than the one named answers invalid handle.
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, dbc, 1).result, SQL_INVALID_HANDLE);
  EXPECT_EQ(diag_rec(link_, 5, dbc, 1).result, SQL_INVALID_HANDLE);
}

TEST_F(Handles, TheDriversRecordsOfAStatementFollowAndTheDumpGoesToTheLogFolder) {
  settings("Logging=0x80\n");
  start();
  const uint32_t dbc = connected(link_, environment(link_));
  const uint32_t stmt = statement(link_, dbc);
  EXPECT_EQ(sql_exec_direct(link_, stmt, RPC_NTS, "SELECT * FROM no_such_table"), SQL_ERROR);
  // With no own record, record 1 is the driver's.
  const Diag d = diag_rec(link_, SQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(d.result, SQL_SUCCESS);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_NE(d.message.find("no such table"), std::string::npos) << d.message;
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt, 2).result, SQL_NO_DATA);
  EXPECT_NE(read_file(dir_.file("vablinks_diags.txt")).find("sqlstate=HY000"), std::string::npos);
  EXPECT_EQ(access("/tmp/vablinks_diags.txt", F_OK) == 0 &&
                read_file("/tmp/vablinks_diags.txt").find("no_such_table") != std::string::npos,
            false);
}

TEST_F(Handles, AColumnInputOnAStatementWithoutBindingsSaysSoOnItsHandle) {
  start();
  const uint32_t dbc = connected(link_, environment(link_));
  const uint32_t stmt = statement(link_, dbc);
  const char value[4] = {};
  EXPECT_EQ(synch_bound_colin(link_, stmt, 1, 4, value, 0, nullptr, 0, nullptr), SQL_ERROR);
  const Diag d = diag_rec(link_, SQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 11);
  EXPECT_EQ(d.message, "[Tarnwick ODBC (Server)]General error: Column 1 not bound");
  EXPECT_EQ(synch_bound_colin(link_, stmt + 1, 1, 4, value, 0, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  // The spares and the parameter transfers nobody calls answer -1 and post nothing.
  EXPECT_EQ(spare4(link_, stmt, RPC_NTS, "x", nullptr, nullptr), SQL_ERROR);
  int32_t lengths[1] = {};
  EXPECT_EQ(synch_bound_param_in_integer(link_, stmt, 1, 4, lengths, 4, lengths, 4, lengths),
            SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt, 2).result, SQL_NO_DATA);
}

// A client process that does the work, says whether it went well, and is
// killed in the middle of its session (its session's handles all held).
bool killed_client(const std::function<bool()>& work) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  const pid_t client = fork();
  if (client == 0) {
    close(ready[0]);
    const char mark = work() ? 'y' : 'n';
    if (write(ready[1], &mark, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char mark = 0;
  const bool read_mark = read(ready[0], &mark, 1) == 1;
  close(ready[0]);
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  return read_mark && mark == 'y';
}

TEST_F(Handles, AClientKilledInATransactionLeavesNoRowBehind) {
  settings("Logging=0x8\n");
  start(false);
  ASSERT_TRUE(killed_client([&] {
    RPCHandle* link = open_link();
    if (link == nullptr) return false;
    const uint32_t dbc = connected(link, environment(link));
    const uint32_t stmt = statement(link, dbc);
    return sql_exec_direct(link, stmt, RPC_NTS, "CREATE TABLE t(x)") == SQL_SUCCESS &&
           sql_set_connect_attr_long(link, dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0) == SQL_SUCCESS &&
           sql_exec_direct(link, stmt, RPC_NTS, "INSERT INTO t VALUES (42)") == SQL_SUCCESS;
  }));
  const Exit e = server_->wait(20000);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(direct_rows("test", "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
  EXPECT_NE(trace_log().find("transaction rolled back"), std::string::npos) << trace_log();
}

TEST_F(Handles, EveryEnvironmentTheClientLeftIsReleased) {
  start(false);
  ASSERT_TRUE(killed_client([&] {
    RPCHandle* link = open_link();
    if (link == nullptr) return false;
    bool ok = true;
    // Two environments, each with a connection in a transaction of its own database.
    for (const char* dsn : {"DSN=test", "DSN=other"}) {
      const uint32_t dbc = connected(link, environment(link), dsn);
      const uint32_t stmt = statement(link, dbc);
      ok = ok && sql_exec_direct(link, stmt, RPC_NTS, "CREATE TABLE t(x)") == SQL_SUCCESS &&
           sql_set_connect_attr_long(link, dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0) == SQL_SUCCESS &&
           sql_exec_direct(link, stmt, RPC_NTS, "INSERT INTO t VALUES (1)") == SQL_SUCCESS;
    }
    return ok;
  }));
  EXPECT_EQ(server_->wait(20000).status, 0);
  EXPECT_EQ(direct_rows("test", "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
  EXPECT_EQ(direct_rows("other", "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

// The resident memory of a process in kB (VmRSS).
long resident_kb(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(Handles, AThousandSessionsThatVanishLeaveTheDaemonAsItWas) {
  // Freed memory is given back at once, so that what stays resident is what the daemon holds.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::tw::testing::ScopedEnv quarantine("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                          ":quarantine_size_mb=0");
  start_daemon();
  const pid_t daemon = server_->first_pid();
  const auto sessions = [&](int n) {
    for (int i = 0; i < n; ++i) {
      RPCHandle* link = open_link();
      ASSERT_NE(link, nullptr) << i;
      const uint32_t dbc = connected(link, environment(link));
      statement(link, dbc);
      statement(link, dbc);
      close_client(link);  // the session's client is gone; nothing was freed
    }
    int zombies = 0;
    ASSERT_TRUE(wait_until([&] { return children_of(daemon, &zombies).empty(); }, 30000));
  };
  sessions(100);
  const int descriptors = open_descriptors(daemon);
  const long resident = resident_kb(daemon);
  sessions(900);
  EXPECT_EQ(open_descriptors(daemon), descriptors);
  EXPECT_LE(resident_kb(daemon), resident + 256) << resident;
}

}  // namespace
}  // namespace tw::bridge::server::testing
