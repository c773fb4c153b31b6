// The whole road: an application connects through the unixODBC driver
// manager and the client driver to a real twvabserver daemon, which logs the
// client in as an account made for the test and connects to the target's
// driver (bridge_targets_fixture.h); what the target answers is compared with
// a direct connection of the test's own.
#include "bridge/client/tests/bridge_targets_fixture.h"

namespace tw::bridge::server::testing {
namespace {

using client::testing::as_text;
using client::testing::as_value;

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

INSTANTIATE_TEST_SUITE_P(Targets, BridgeTest, ::testing::ValuesIn(all_targets()), target_name);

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
