// The whole road: an application connects through the unixODBC driver
// manager and the client driver to a real twvabserver daemon on 127.0.0.1,
// which logs the client in as an account made for the test and connects, with
// its own driver manager, to SQLite's ODBC driver. What the target answers is
// compared with a direct connection of the test's own.
#include <algorithm>

#include "bridge/client/tests/client_fixture.h"
#include "bridge/server/tests/odbc_session.h"

namespace tw::bridge::server::testing {
namespace {

using client::testing::as_text;
using client::testing::as_value;

class SqliteBridgeTest : public SqliteSession {
 protected:
  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_file(dir_.file("twvabserver.ini"), "{Settings}\nFlags=4\nLogDir=" + dir_.path().string() + "\n");
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)}, -1,
                    TW_TWVABSERVER_PROGRAM);
    daemon_ = true;
    ASSERT_TRUE(wait_until([&] { return reachable_at("127.0.0.1", port_); })) << server_->err();
    // The client's driver and data source beside the server's.
    write_file(dir_.file("odbcinst.ini"), std::string("[SQLite3]\nDriver=") + kSqliteDriver +
                                              "\n[Tarnwick Vablink]\nDriver=" + client::testing::kClientLibrary +
                                              "\n");
    write_file(dir_.file("odbc.ini"), "[test]\nDriver=SQLite3\nDatabase=" + dir_.file("test.db") +
                                          "\n[vabsqlite]\nDriver=Tarnwick Vablink\n" + bridge_keys() +
                                          "TARGETDSN=test\n[badlogon]\nDriver=Tarnwick Vablink\n" +
                                          bridge_keys("wrong") + "TARGETDSN=test\n");
    handles_.emplace();
    handles_->make();
    env_ = handles_->env;
    dbc_ = handles_->dbc;
  }
  void TearDown() override {
    handles_.reset();
    SqliteSession::TearDown();
  }

  std::string bridge_keys(const std::string& password = kPassword) const {
    return "SERVER=127.0.0.1\nPORT=" + std::to_string(port_) + "\nLOGONUSER=" + account_->name() +
           "\nLOGONAUTH=" + password + "\n";
  }

  std::vector<std::string> dm_states(SQLHDBC dbc) { return client::testing::dm_diags(SQL_HANDLE_DBC, dbc); }

  static std::string info(SQLHDBC dbc, SQLUSMALLINT type) {
    char text[2048] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, type, text, sizeof text, &length))) return "failed";
    return text;
  }

  // The target's answers on a direct connection, joined by "|", read in a
  // child process so that what SQLite's driver keeps stays out of the test's.
  static std::string direct_info(const std::vector<SQLUSMALLINT>& types) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      SQLHENV env = SQL_NULL_HENV;
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      std::string values = "connect failed";
      if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, as_text("DSN=test"), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        values = joined(dbc, types);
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

  std::optional<client::testing::DmHandles> handles_;
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
};

TEST_F(SqliteBridgeTest, ConnectsThreeWaysAndTheTargetAnswersAsDirectly) {
  const std::vector<SQLUSMALLINT> remote = {SQL_DBMS_NAME, SQL_DBMS_VER, SQL_IDENTIFIER_QUOTE_CHAR, SQL_KEYWORDS};
  const std::string expected = direct_info(remote);
  ASSERT_NE(expected.find("SQLite"), std::string::npos) << expected;
  const std::string full = "DRIVER={Tarnwick Vablink};SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
                           ";TRANSPORT=TCPIP;TARGETDSN=test;LOGONUSER=" + account_->name() +
                           ";LOGONAUTH=" + kPassword;
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    SQLRETURN rc = SQL_ERROR;
    if (way == 0) {
      rc = SQLConnect(dbc_, as_text("vabsqlite"), SQL_NTS, nullptr, 0, nullptr, 0);
    } else {
      const std::string in = way == 1 ? "DSN=vabsqlite" : full;
      rc = SQLDriverConnect(dbc_, nullptr, as_text(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << ::testing::PrintToString(dm_states(dbc_)) << server_->err();
    EXPECT_EQ(joined(dbc_, remote), expected);
    EXPECT_EQ(info(dbc_, SQL_DRIVER_VER), "01.00.0032");
    EXPECT_EQ(info(dbc_, SQL_DRIVER_ODBC_VER), "03.00");
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(SqliteBridgeTest, AttributesSetBeforeConnectingAreReadBackOnTheServer) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, as_text("vabsqlite"), SQL_NTS, nullptr, 0, nullptr, 0)))
      << ::testing::PrintToString(dm_states(dbc_));
  SQLUINTEGER autocommit = 7;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // Connected, a second connect is refused.
  EXPECT_EQ(SQLConnect(dbc_, as_text("vabsqlite"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const std::vector<std::string> again = dm_states(dbc_);
  EXPECT_NE(std::find(again.begin(), again.end(), "08002/0"), again.end()) << ::testing::PrintToString(again);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(SqliteBridgeTest, AWrongLogonPasswordIsRefusedByTheServersLogin) {
  EXPECT_EQ(SQLConnect(dbc_, as_text("badlogon"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  std::vector<std::string> got = dm_states(dbc_);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"28000/-1", "HY000/401"}));
}

// The client loaded alone, so that the test reaches its records: a table is
// written through the server's statement procedures and the transaction is
// ended by SQLEndTran.
TEST_F(SqliteBridgeTest, EndTranCommitsAndRollsBackOnTheTarget) {
  client::testing::ClientLibrary lib;
  lib.load();
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(lib.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(lib.DriverConnect(dbc, nullptr, as_text("DSN=vabsqlite"), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)));
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(lib.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  RPCHandle* link = static_cast<vabc_dbc*>(dbc)->rpc_link;
  const uint32_t remote = static_cast<vab_stmt*>(stmt)->remote_stmt;
  auto run = [&](const char* sql) { return sql_exec_direct(link, remote, RPC_NTS, sql); };
  ASSERT_EQ(run("CREATE TABLE t (a INTEGER)"), SQL_SUCCESS);
  EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(run("INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  EXPECT_EQ(lib.EndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(run("INSERT INTO t VALUES (2)"), SQL_SUCCESS);
  EXPECT_EQ(lib.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(lib.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(direct_rows("test", "SELECT a FROM t"), std::vector<std::string>{"2"});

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
  EXPECT_TRUE(SQL_SUCCEEDED(browse("TARGETDSN=test"))) << out;
  EXPECT_EQ(lib.Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
}  // namespace tw::bridge::server::testing
