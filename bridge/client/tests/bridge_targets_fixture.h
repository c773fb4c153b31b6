// The whole road: an application connects through the unixODBC driver
// manager and the client driver to a real twvabserver daemon on 127.0.0.1,
// which logs the client in as an account made for the test and connects, with
// its own driver manager, to the target's driver: SQLite's, psqlODBC in front
// of a PostgreSQL server of the test's own, or the engine's own driver over a
// sample Pelago installation. What the target answers is compared with a
// direct connection of the test's own. The fixture of every test of that
// road, parameterized by the target.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/client/tests/client_fixture.h"
#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {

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

inline const Target kTargets[] = {
    {"SQLite", Kind::sqlite, "SQLite", "", "", true, "CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (%d)",
     "SELECT a FROM t ORDER BY a", "%d", false},
    {"PostgreSQL", Kind::postgres, "PostgreSQL", "", "", true, "CREATE TABLE t (a INTEGER)",
     "INSERT INTO t VALUES (%d)", "SELECT a FROM t ORDER BY a", "%d", true},
    {"Pelago", Kind::pelago, "Tarnwick", "manager", "opensez", false, "",
     "INSERT INTO demo.st_stock (product) VALUES ('A0000%d')",
     "SELECT product FROM demo.st_stock WHERE product LIKE 'A%' ORDER BY product", "A0000%d", true},
};

// The target's text with the number put in.
inline std::string with_number(const char* format, int n) {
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
      if (access(postgres_driver(), R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
      postgres_.emplace(dir_.path().string(), uid_, gid_);
      if (!postgres_->running()) GTEST_SKIP() << postgres_->why();
      drivers = std::string("[PostgreSQL]\nDriver=") + postgres_driver() + "\n";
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
                "\nowner_password = Secret1\npassword_key = k3yk3y12\nmanager_password = opensez\n"
                "allow_insert = 1\nallow_update = 1\nallow_delete = 1\n";
    }
    ASSERT_NO_FATAL_FAILURE(start_standalone(TW_TWVABSERVER_PROGRAM));
    // The client's driver and data sources beside the server's.
    write_file(dir_.file("odbcinst.ini"),
               drivers + "[Tarnwick Vablink]\nDriver=" + client::testing::kClientLibrary + "\n");
    write_file(dir_.file("odbc.ini"), "[test]\n" + section + client_source("vabtest", "") +
                                          "[badlogon]\nDriver=Tarnwick Vablink\n" + bridge_keys("wrong") +
                                          "TARGETDSN=test\n" + more_client_sources());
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

  // The psqlODBC driver in front of the PostgreSQL server.
  virtual const char* postgres_driver() const { return kPsqlDriver; }
  // Further sections of odbc.ini, after the client's "vabtest" and "badlogon".
  virtual std::string more_client_sources() const { return ""; }
  // A data source of the client to the target, with the keys given (each
  // line ended by "\n").
  std::string client_source(const std::string& name, const std::string& keys) const {
    return "[" + name + "]\nDriver=Tarnwick Vablink\n" + bridge_keys() + target_keys("\n") + keys;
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
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, client::testing::as_value(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      std::string values = "connect failed";
      if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, client::testing::as_text(connection.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        values = joined(dbc, types);
        SQLDisconnect(dbc);
      }
      const ssize_t n = write(fds[1], values.data(), values.size());
      _exit(n == static_cast<ssize_t>(values.size()) ? 0 : 1);
    }
    close(fds[1]);
    return child_output(fds[0], child);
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

// Every target, as a test's parameters, and a target's name for the test's.
inline std::vector<const Target*> all_targets() {
  std::vector<const Target*> all;
  for (const Target& t : kTargets) all.push_back(&t);
  return all;
}
inline std::string target_name(const ::testing::TestParamInfo<const Target*>& p) { return p.param->name; }

}  // namespace tw::bridge::server::testing
