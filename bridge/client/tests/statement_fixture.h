// Statements through the whole road, against each target: an application
// reaches a real twvabserver daemon on 127.0.0.1 through the unixODBC driver
// manager and the client driver, and the daemon's session reaches SQLite's
// ODBC driver or psqlODBC in front of a PostgreSQL server of the test's own.
// What the bridge wrote is read back on a direct connection.
#pragma once

#include <optional>
#include <string>

#include "bridge/client/tests/client_fixture.h"
#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::client::testing {

using server::testing::kPassword;
using server::testing::write_file;

enum class Target { sqlite, postgres };

inline std::string target_name(const ::testing::TestParamInfo<Target>& info) {
  return info.param == Target::sqlite ? "SQLite" : "PostgreSQL";
}

inline const char* const kPsqlDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

class StatementTest : public server::testing::SqliteSession, public ::testing::WithParamInterface<Target> {
 protected:
  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string target = "[test]\nDriver=SQLite3\nDatabase=" + dir_.file("test.db") + "\n";
    direct_ = "DSN=test";
    std::string target_keys = "TARGETDSN=test\n";
    if (GetParam() == Target::postgres) {
      if (access(kPsqlDriver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
      pg_.emplace(dir_.path().string(), uid_, gid_);
      if (!pg_->running()) GTEST_SKIP() << pg_->why();
      target = "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg_->port()) +
               "\nDatabase=postgres\nSSLmode=disable\n";
      direct_ = "DSN=pg;UID=postgres";
      target_keys = "TARGETDSN=pg\nTARGETUSER=postgres\n";
    }
    ASSERT_NO_FATAL_FAILURE(start_standalone(TW_TWVABSERVER_PROGRAM));
    write_file(dir_.file("odbcinst.ini"), std::string("[SQLite3]\nDriver=") + server::testing::kSqliteDriver +
                                              "\n[PostgreSQL]\nDriver=" + kPsqlDriver +
                                              "\n[Tarnwick Vablink]\nDriver=" + kClientLibrary + "\n");
    write_file(dir_.file("odbc.ini"), target + "[bridge]\nDriver=Tarnwick Vablink\nSERVER=127.0.0.1\nPORT=" +
                                          std::to_string(port_) + "\nLOGONUSER=" + account_->name() +
                                          "\nLOGONAUTH=" + kPassword + "\n" + target_keys +
                                          "{Settings}\nLogDir=" + dir_.path().string() + "\nLogging=0x103\n");
  }
  void TearDown() override {
    SqliteSession::TearDown();
    pg_.reset();
  }

  bool postgres() const { return GetParam() == Target::postgres; }

  // The rows the query gives on a direct connection to the target.
  std::vector<std::string> read_back(const std::string& query) {
    return direct(
        direct_, [&](SQLHSTMT s) { return SQLExecDirect(s, as_text(query.c_str()), SQL_NTS); },
        [](SQLHSTMT s) { return ::tw::testing::fetch_rows(s); });
  }

  std::string direct_;
  std::optional<server::testing::PostgresServer> pg_;
};

// An application's statement on the bridge through the driver manager.
class DmStatementTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    handles_.emplace();
    handles_->make();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(handles_->dbc, nullptr, as_text("DSN=bridge"), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)))
        << ::testing::PrintToString(dm_diags(SQL_HANDLE_DBC, handles_->dbc)) << server_->err();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc, &app_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (app_ != SQL_NULL_HSTMT) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, app_), SQL_SUCCESS);
    }
    if (handles_) {
      EXPECT_EQ(SQLDisconnect(handles_->dbc), SQL_SUCCESS);
    }
    handles_.reset();
    StatementTest::TearDown();
  }

  // Runs the text on the bridge; the driver manager's diagnostics on failure.
  ::testing::AssertionResult run(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(app_, as_text(sql.c_str()), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << ": " << rc << " "
                                         << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  }

  std::optional<DmHandles> handles_;
  SQLHSTMT app_ = SQL_NULL_HSTMT;
};

// The client loaded alone (dlopen), so that a test reaches its records:
// connected to the bridge's data source with one statement. A subclass loads
// the library, binds the entry points it calls, then connects.
class LoadedClientTest : public StatementTest {
 protected:
  void connect_client() {
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_h_), SQL_SUCCESS);
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env_h_, &dbc_h_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(lib_.DriverConnect(dbc_h_, nullptr, as_text("DSN=bridge"), SQL_NTS, nullptr, 0,
                                                 nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &stmt_h_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc_h_ != SQL_NULL_HANDLE) {
      // SQLite's driver refuses to disconnect with a cursor open.
      if (stmt_h_ != SQL_NULL_HANDLE) {
        EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, stmt_h_), SQL_SUCCESS);
      }
      EXPECT_EQ(lib_.Disconnect(dbc_h_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc_h_), SQL_SUCCESS);
      EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env_h_), SQL_SUCCESS);
    }
    StatementTest::TearDown();
  }
  template <class F> void bind(F& f, const char* name) { lib_.bind(f, name); }
  vab_stmt* stmt() const { return static_cast<vab_stmt*>(stmt_h_); }

  ClientLibrary lib_;
  SQLHANDLE env_h_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_h_ = SQL_NULL_HANDLE;
  SQLHANDLE stmt_h_ = SQL_NULL_HANDLE;
};

}  // namespace tw::bridge::client::testing
