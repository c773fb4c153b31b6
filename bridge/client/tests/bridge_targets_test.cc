// The whole road: an application connects through the unixODBC driver
// manager and the client driver to a real twvabserver daemon on 127.0.0.1,
// which logs the client in as an account made for the test and connects, with
// its own driver manager, to the target's driver: SQLite's, psqlODBC in front
// of a PostgreSQL server of the test's own, or the engine's own driver over a
// sample Pelago installation. What the target answers is compared with a
// direct connection of the test's own.
#include <algorithm>
#include <filesystem>

#include "bridge/client/tests/client_fixture.h"
#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

using client::testing::as_text;
using client::testing::as_value;

inline const char* const kPsqlDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

enum class Kind { sqlite, postgres, pelago };

// A target behind the server, served as the server's data source "test".
struct Target {
  const char* name;
  Kind kind;
  const char* dbms;             // part of its SQL_DBMS_NAME
  const char* user;             // TARGETUSER and TARGETAUTH, none when empty
  const char* password;
  bool rollback_undoes;         // else a rollback after a change is refused with 25S01
  // A table to write to: made by `create` (none: one of the target's own),
  // a row added by `insert` with a number, read back by `query` as `row`.
  const char* create;
  const char* insert;
  const char* query;
  const char* row;
  bool warns_short_out;         // the target's own 01004 for a completed string cut short
};

const Target kTargets[] = {
    {"SQLite", Kind::sqlite, "SQLite", "", "", true, "CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (%d)",
     "SELECT a FROM t ORDER BY a", "%d", false},
    {"PostgreSQL", Kind::postgres, "PostgreSQL", "", "", true, "CREATE TABLE t (a INTEGER)",
     "INSERT INTO t VALUES (%d)", "SELECT a FROM t ORDER BY a", "%d", true},
    {"Pelago", Kind::pelago, "Tarnwick", "manager", "opensez", false, "",
     "INSERT INTO demo.st_stock (product) VALUES ('A0000%d')",
     "SELECT product FROM demo.st_stock WHERE product LIKE 'A%' ORDER BY product", "A0000%d", true},
};

// The target's text with the number put in.
std::string with_number(const char* format, int n) {
  char text[256];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

class BridgeTest : public SqliteSession, public ::testing::WithParamInterface<const Target*> {
 protected:
  virtual const Target& target() const { return *GetParam(); }

  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Target& t = target();
    std::string drivers;  // the target's lines of odbcinst.ini
    std::string section;  // its data source
    if (t.kind == Kind::sqlite) {
      drivers = std::string("[SQLite3]\nDriver=") + kSqliteDriver + "\n";
      section = "Driver=SQLite3\nDatabase=" + dir_.file("test.db") + "\n";
    } else if (t.kind == Kind::postgres) {
      if (access(kPsqlDriver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
      postgres_.emplace(dir_.path().string(), uid_, gid_);
      if (!postgres_->running()) GTEST_SKIP() << postgres_->why();
      drivers = std::string("[PostgreSQL]\nDriver=") + kPsqlDriver + "\n";
      section = "Driver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(postgres_->port()) +
                "\nDatabase=postgres\nUsername=postgres\nSSLmode=disable\n";
    } else {
      const std::string root = dir_.file("pelago");
      ASSERT_EQ(std::system((std::string(TW_PELAGO_FIXTURE_PROGRAM) + " write " + root + " --rows 20 >/dev/null")
                                .c_str()),
                0);
      std::filesystem::create_directories(dir_.file("schema"));
      std::filesystem::create_directories(dir_.file("engine"));
      ASSERT_EQ(std::system(("chown -R " + std::to_string(uid_) + ":" + std::to_string(gid_) + " " + root + " " +
                             dir_.file("schema") + " " + dir_.file("engine"))
                                .c_str()),
                0);
      section = std::string("Driver = ") + TW_ENGINE_DRIVER_LIBRARY + "\nRDI Count = 1\ntarget_driver1 = " +
                TW_PELAGO_RDI_LIBRARY + "\ntarget_string1 = pelago_path=" + root +
                ";schema_path=" + dir_.file("schema") + ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY +
                "\nschema_path = " + dir_.file("engine") +
                "\nowner_password = Secret1\npassword_key = k3yk3y12\nmanager_password = opensez\nallow_insert = 1\n";
    }
    write_file(dir_.file("twvabserver.ini"), "{Settings}\nFlags=4\nLogDir=" + dir_.path().string() + "\n");
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)}, -1,
                    TW_TWVABSERVER_PROGRAM);
    daemon_ = true;
    ASSERT_TRUE(wait_until([&] { return reachable_at("127.0.0.1", port_); })) << server_->err();
    // The client's driver and data sources beside the server's.
    write_file(dir_.file("odbcinst.ini"),
               drivers + "[Tarnwick Vablink]\nDriver=" + client::testing::kClientLibrary + "\n");
    write_file(dir_.file("odbc.ini"), "[test]\n" + section + "[vabtest]\nDriver=Tarnwick Vablink\n" +
                                          bridge_keys() + target_keys("\n") + "[badlogon]\nDriver=Tarnwick Vablink\n" +
                                          bridge_keys("wrong") + "TARGETDSN=test\n");
    handles_.emplace();
    handles_->make();
    env_ = handles_->env;
    dbc_ = handles_->dbc;
  }
  void TearDown() override {
    handles_.reset();
    SqliteSession::TearDown();
    postgres_.reset();
  }

  std::string bridge_keys(const std::string& password = kPassword) const {
    return "SERVER=127.0.0.1\nPORT=" + std::to_string(port_) + "\nLOGONUSER=" + account_->name() +
           "\nLOGONAUTH=" + password + "\n";
  }
  // TARGETDSN and the target's credentials, each pair ended by `end`.
  std::string target_keys(const std::string& end) const {
    const Target& t = target();
    std::string keys = "TARGETDSN=test" + end;
    if (t.user[0] != '\0') keys += "TARGETUSER=" + std::string(t.user) + end + "TARGETAUTH=" + t.password + end;
    return keys;
  }
  // The connection string of a direct connection to the target.
  std::string direct_string() const {
    const Target& t = target();
    return t.user[0] != '\0' ? "DSN=test;UID=" + std::string(t.user) + ";PWD=" + t.password : "DSN=test";
  }

  std::vector<std::string> dm_states(SQLHDBC dbc) { return client::testing::dm_diags(SQL_HANDLE_DBC, dbc); }

  static std::string info(SQLHDBC dbc, SQLUSMALLINT type) {
    char text[2048] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, type, text, sizeof text, &length))) return "failed";
    return text;
  }

  // The target's answers on a direct connection, joined by "|", read in a
  // child process as the account, so that what the target's driver keeps
  // stays out of the test's and every file it makes is the account's.
  std::string direct_info(const std::vector<SQLUSMALLINT>& types) const {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const std::string connection = direct_string();
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      if (setgid(gid_) != 0 || setuid(uid_) != 0) _exit(1);
      SQLHENV env = SQL_NULL_HENV;
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      std::string values = "connect failed";
      if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, as_text(connection.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        values = joined(dbc, types);
        SQLDisconnect(dbc);
      }
      const ssize_t n = write(fds[1], values.data(), values.size());
      _exit(n == static_cast<ssize_t>(values.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return got;
  }
  static std::string joined(SQLHDBC dbc, const std::vector<SQLUSMALLINT>& types) {
    std::string values;
    for (SQLUSMALLINT t : types) values += (values.empty() ? "" : "|") + info(dbc, t);
    return values;
  }

  // The client loaded alone, so that the test reaches its records, with an
  // environment and a connection.
  static void load_client(client::testing::ClientLibrary& lib, SQLHANDLE& env, SQLHANDLE& dbc) {
    lib.load();
    ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }

  std::optional<PostgresServer> postgres_;
  std::optional<client::testing::DmHandles> handles_;
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
};

TEST_P(BridgeTest, ConnectsThreeWaysAndTheTargetAnswersAsDirectly) {
  const std::vector<SQLUSMALLINT> remote = {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_IDENTIFIER_QUOTE_CHAR, SQL_KEYWORDS};
  const std::string expected = direct_info(remote);
  ASSERT_EQ(expected.find("failed"), std::string::npos) << expected;
  ASSERT_NE(expected.find(target().dbms), std::string::npos) << expected;
  const std::string full = "DRIVER={Tarnwick Vablink};SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
                           ";TRANSPORT=TCPIP;LOGONUSER=" + account_->name() + ";LOGONAUTH=" + kPassword + ";" +
                           target_keys(";");
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    SQLRETURN rc = SQL_ERROR;
    if (way == 0) {
      rc = SQLConnect(dbc_, as_text("vabtest"), SQL_NTS, nullptr, 0, nullptr, 0);
    } else {
      const std::string in = way == 1 ? "DSN=vabtest" : full;
      rc = SQLDriverConnect(dbc_, nullptr, as_text(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // Without a buffer for a completed string, no target has a warning to give.
    ASSERT_EQ(rc, SQL_SUCCESS) << ::testing::PrintToString(dm_states(dbc_)) << server_->err();
    EXPECT_EQ(joined(dbc_, remote), expected);
    EXPECT_EQ(info(dbc_, SQL_DRIVER_NAME), "twvabclient");
    EXPECT_EQ(info(dbc_, SQL_DRIVER_VER), "01.00.0032");
    EXPECT_EQ(info(dbc_, SQL_DRIVER_ODBC_VER), "03.00");
    // The driver manager names the data source the application named.
    EXPECT_EQ(info(dbc_, SQL_DATA_SOURCE_NAME), way == 2 ? "" : "vabtest");
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_P(BridgeTest, AttributesSetBeforeConnectingAreReadBackOnTheServer) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, as_text("vabtest"), SQL_NTS, nullptr, 0, nullptr, 0)))
      << ::testing::PrintToString(dm_states(dbc_));
  SQLUINTEGER autocommit = 7;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // Connected, a second connect is refused.
  EXPECT_EQ(SQLConnect(dbc_, as_text("vabtest"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const std::vector<std::string> again = dm_states(dbc_);
  EXPECT_NE(std::find(again.begin(), again.end(), "08002/0"), again.end()) << ::testing::PrintToString(again);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

// The client loaded alone, so that the test reaches its records: a table is
// written through the server's statement procedures and the transaction is
// ended by SQLEndTran.
TEST_P(BridgeTest, EndTranCommitsAndRollsBackOnTheTarget) {
  client::testing::ClientLibrary lib;
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_NO_FATAL_FAILURE(load_client(lib, env, dbc));
  ASSERT_EQ(lib.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(lib.DriverConnect(dbc, nullptr, as_text("DSN=vabtest"), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)));
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  RPCHandle* link = static_cast<vabc_dbc*>(dbc)->rpc_link;
  const uint32_t remote = static_cast<vab_stmt*>(stmt)->remote_stmt;
  auto run = [&](const std::string& sql) { return sql_exec_direct(link, remote, RPC_NTS, sql.c_str()); };
  auto first_state = [&] {
    SQLCHAR state[6] = "";
    lib.GetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr);
    return std::string(reinterpret_cast<char*>(state));
  };
  const Target& t = target();
  if (t.create[0] != '\0') {
    ASSERT_EQ(run(t.create), SQL_SUCCESS) << last_diag_rec(link, SQL_HANDLE_STMT, remote).message;
    EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  }
  ASSERT_EQ(run(with_number(t.insert, 1)), SQL_SUCCESS) << last_diag_rec(link, SQL_HANDLE_STMT, remote).message;
  if (t.rollback_undoes) {
    EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  } else {
    // The target keeps every change at once: it says the rollback undid nothing.
    EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_ERROR);
    EXPECT_EQ(first_state(), "25S01");
  }
  ASSERT_EQ(run(with_number(t.insert, 2)), SQL_SUCCESS) << last_diag_rec(link, SQL_HANDLE_STMT, remote).message;
  EXPECT_EQ(lib.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
  // Nothing changed since: a rollback has nothing to undo.
  EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(lib.Disconnect(dbc), SQL_SUCCESS);

  // Browsing to the same target: the server offers its data sources.
  char out[1024] = "";
  SQLSMALLINT length = 0;
  auto browse = [&](const std::string& in) {
    return lib.BrowseConnect(dbc, as_text(in.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out), sizeof out, &length);
  };
  ASSERT_EQ(browse("SERVER=127.0.0.1;TRANSPORT=TCPIP"), SQL_NEED_DATA);
  ASSERT_EQ(browse("PORT=" + std::to_string(port_) + ";LOGONUSER=" + account_->name() + ";LOGONAUTH=" + kPassword),
            SQL_NEED_DATA)
      << ::testing::PrintToString(client::testing::states(static_cast<vabc_dbc*>(dbc)->errors))
      << (static_cast<vabc_dbc*>(dbc)->errors.first != nullptr ? static_cast<vabc_dbc*>(dbc)->errors.first->message : "");
  const std::string offered = out;
  EXPECT_EQ(offered.rfind("TARGETDSN:Target DSN={", 0), 0u) << offered;
  EXPECT_NE(offered.find("test"), std::string::npos) << offered;
  EXPECT_TRUE(SQL_SUCCEEDED(browse(target_keys(";")))) << out;
  EXPECT_EQ(lib.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // Read last: the direct connection runs as the superuser.
  std::vector<std::string> rows;
  if (!t.rollback_undoes) rows.push_back(with_number(t.row, 1));
  rows.push_back(with_number(t.row, 2));
  EXPECT_EQ(direct_rows(direct_string(), t.query), rows);
}

// A completed string cut short: the client's 01004 first, then the one the
// target's driver posted on the server's connection, numbered on.
TEST_P(BridgeTest, TheClientsDiagnosticsComeBeforeTheServers) {
  client::testing::ClientLibrary lib;
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_NO_FATAL_FAILURE(load_client(lib, env, dbc));
  SQLCHAR out[5] = "";
  SQLSMALLINT length = 0;
  ASSERT_EQ(lib.DriverConnect(dbc, nullptr, as_text("DSN=vabtest"), SQL_NTS, out, sizeof out, &length,
                              SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=");
  std::vector<std::string> got;
  for (const client::testing::Diag& d : client::testing::diag_records(lib.GetDiagRec, SQL_HANDLE_DBC, dbc)) {
    got.push_back(d.state + (d.message.rfind("[Tarnwick ODBC (Client)]", 0) == 0 ? " client" : " server"));
  }
  std::vector<std::string> expected = {"01004 client"};
  if (target().warns_short_out) expected.push_back("01004 server");
  EXPECT_EQ(got, expected);
  SQLINTEGER count = 0;
  EXPECT_EQ(lib.GetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, static_cast<SQLINTEGER>(expected.size()));
  EXPECT_EQ(lib.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Targets, BridgeTest, ::testing::ValuesIn([] {
                           std::vector<const Target*> all;
                           for (const Target& t : kTargets) all.push_back(&t);
                           return all;
                         }()),
                         [](const ::testing::TestParamInfo<const Target*>& p) { return std::string(p.param->name); });

// The login is the server's, whatever the target.
class LoginTest : public BridgeTest {
 protected:
  const Target& target() const override { return kTargets[0]; }
};

TEST_F(LoginTest, AWrongLogonPasswordIsRefusedByTheServersLogin) {
  EXPECT_EQ(SQLConnect(dbc_, as_text("badlogon"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  std::vector<std::string> got = dm_states(dbc_);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"28000/-1", "HY000/401"}));
}

}  // namespace
}  // namespace tw::bridge::server::testing
