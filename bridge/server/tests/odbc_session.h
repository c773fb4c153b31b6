// A real twvabserver serving a client through the client's call stubs, over
// the real unixODBC driver manager with SQLite's ODBC driver: the server's
// odbcinst.ini and odbc.ini lie in the test's folder, the client logs in as
// an account made for the test (the superuser is needed; without it the
// tests skip with the reason), and the test can reach the same database
// through a direct connection of its own.
#pragma once

#include <pwd.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_faze.h"
#include "bridge/server/tests/accounts.h"
#include "bridge/server/tests/server_fixture.h"
#include "tw/testing/odbc_rows.h"
#include "tw/testing/scoped_env.h"

namespace tw::bridge::server::testing {

inline const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
inline const char* const kPassword = "Bridge-Pass-61";

// authenticate as the client does it: the password scrambled (first variant).
inline int32_t log_in(RPCHandle* link, const std::string& user, const std::string& password) {
  std::vector<char> scrambled(2 * password.size() + 1, '\0');
  std::memcpy(scrambled.data(), password.data(), password.size());
  faze(scrambled.data(), scrambled.size(), VAB_FAZE_SCRAMBLE);
  return authenticate(link, user.c_str(), scrambled.data());
}

// One diagnostic record as sql_get_diag_rec gives it.
struct Diag {
  int16_t result = 7;
  std::string state;
  int32_t native = 0;
  std::string message;
  int32_t count = 0;
  int16_t text_length = 0;
};

inline Diag diag_rec(RPCHandle* link, int16_t type, uint32_t handle, int16_t number,
                     int16_t buffer_length = 512) {
  Diag d;
  char state[6] = {};
  char message[512] = {};
  d.count = buffer_length;
  d.result = sql_get_diag_rec(link, type, handle, number, state, &d.native, &d.count, message,
                              buffer_length, &d.text_length);
  d.state.assign(state, strnlen(state, sizeof state));
  d.message.assign(message, static_cast<size_t>(d.count > 0 ? d.count - 1 : 0));
  return d;
}

// The newest record of a handle: the transfer procedures keep the
// statement's diagnostics, so each refusal is added behind the earlier ones.
inline Diag last_diag_rec(RPCHandle* link, int16_t type, uint32_t handle) {
  Diag last;
  for (int16_t n = 1;; ++n) {
    Diag d = diag_rec(link, type, handle, n);
    if (d.result != SQL_SUCCESS) return last;
    last = d;
  }
}

// True when the sanitizer build's leak report names a frame of the bridge's
// own code: a session releases everything it made. The driver manager and
// SQLite's driver keep a little for their process, which the report shows
// without frames of ours (their libraries are unloaded by then).
// The report is written unsymbolized (symbolizing it costs seconds a
// process), so a frame of ours shows as one of the server or its libraries.
inline bool leaked_by_bridge(const std::string& err) {
  const size_t report = err.find("LeakSanitizer");
  if (report == std::string::npos) return false;
  for (const char* ours : {"twvabserver+", "libtwrpc.so+", "libtwsupp.so+", "bridge/"}) {
    if (err.find(ours, report) != std::string::npos) return true;
  }
  return false;
}

// What a forked child wrote into the pipe's read end until it closed it; the
// child is reaped.
inline std::string child_output(int fd, pid_t child) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  close(fd);
  waitpid(child, nullptr, 0);
  return got;
}

class SqliteSession : public ::tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    if (skip_unless_root()) GTEST_SKIP() << "the logins need an account made by the superuser";
    if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite's ODBC driver is not installed";
    account_.emplace(kPassword);
    ASSERT_TRUE(account_->made());
    const passwd* pw = getpwnam(account_->name().c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    // The session runs as the account: it reads the settings and writes the
    // database and its trace log in this folder.
    ASSERT_EQ(chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    write_file(dir_.file("odbcinst.ini"),
               std::string("[SQLite3]\nDriver=") + kSqliteDriver + "\n");
    write_file(dir_.file("odbc.ini"), "[test]\nDriver=SQLite3\nDatabase=" + dir_.file("test.db") +
                                          "\n[other]\nDriver=SQLite3\nDatabase=" +
                                          dir_.file("other.db") + "\n");
    settings("");
    sysini_.emplace("ODBCSYSINI", dir_.path().string());
    // The report is read by the test; it does not change the server's status.
    leaks_.emplace("LSAN_OPTIONS", "exitcode=0");
    const char* asan = std::getenv("ASAN_OPTIONS");
    asan_.emplace("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":symbolize=0");
    ini_.emplace("ODBCINI", dir_.file("odbc.ini"));
  }
  void TearDown() override {
    close_client(link_);
    link_ = nullptr;
    if (server_) {
      if (daemon_) {
        server_->stop();
      } else {
        server_->wait(20000);
      }
      EXPECT_FALSE(leaked_by_bridge(server_->err())) << server_->err();
      EXPECT_EQ(server_->err().find("still live"), std::string::npos) << server_->err();
    }
    server_.reset();
  }

  void settings(const std::string& lines) {
    settings_lines_ = lines;
    write_file(dir_.file("twvabserver.ini"),
               "{Settings}\nLogDir=" + dir_.path().string() + "\n" + lines);
  }

  // The listening daemon on a free port, its start-up log on; a session is
  // a process it forks for each client.
  void start_daemon() {
    // Flags without 0x2: no administration process (it would listen on its fixed port).
    write_file(dir_.file("twvabserver.ini"), "{Settings}\nFlags=4\nLogDir=" + dir_.path().string() +
                                                 "\nLogging=0x800\n" + settings_lines_);
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)});
    daemon_ = true;
    ASSERT_TRUE(wait_until([&] {
      return server_->startup_log().find("Waiting 5s for connection") != std::string::npos;
    })) << server_->err();
  }

  // A standalone daemon of `program` on a free port with the plain settings
  // (no administration process), waited for until it accepts connections.
  void start_standalone(const std::string& program) {
    write_file(dir_.file("twvabserver.ini"), "{Settings}\nFlags=4\nLogDir=" + dir_.path().string() + "\n");
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)}, -1, program);
    daemon_ = true;
    ASSERT_TRUE(wait_until([&] { return reachable_at("127.0.0.1", port_); })) << server_->err();
  }

  // A "tcpip_listen" server on a free port; connects and logs in unless told not to.
  void start(bool connect = true) {
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"tcpip_listen", std::to_string(port_)});
    if (connect) {
      link_ = open_link();
      ASSERT_NE(link_, nullptr);
    }
  }

  // A link to the listening server, logged in; NULL when that failed.
  RPCHandle* open_link() {
    RPCHandle* link = nullptr;
    std::string error;
    EXPECT_TRUE(wait_until([&] { return (link = rpc_client(port_, &error)) != nullptr; }, 20000))
        << error;
    if (link == nullptr) return nullptr;
    EXPECT_EQ(server_set_attribute(link, 1, RPC_NTS, "1"), 0);
    if (log_in(link, account_->name(), kPassword) != 0) {
      close_client(link);
      return nullptr;
    }
    return link;
  }

  // A connected statement through the daemon (env_, dbc_, stmt_).
  void open_statement(const std::string& connection = "DSN=test") {
    start_daemon();
    link_ = open_link();
    ASSERT_NE(link_, nullptr);
    env_ = environment(link_);
    dbc_ = connected(link_, env_, connection);
    stmt_ = statement(link_, dbc_);
  }

  int16_t exec(const std::string& sql) { return sql_exec_direct(link_, stmt_, RPC_NTS, sql.c_str()); }

#ifdef TW_PELAGO_FIXTURE_PROGRAM
  // The data source "pelago" of the engine's own driver over a sample
  // installation of 20 rows a table, owned by the session's account; its
  // connection string.
  std::string engine_source() {
    const std::string root = dir_.file("pelago");
    EXPECT_EQ(std::system((std::string(TW_PELAGO_FIXTURE_PROGRAM) + " write " + root + " --rows 20 >/dev/null").c_str()), 0);
    std::filesystem::create_directories(dir_.file("schema"));
    std::filesystem::create_directories(dir_.file("engine"));
    EXPECT_EQ(std::system(("chown -R " + std::to_string(uid_) + ":" + std::to_string(gid_) + " " + root + " " +
                           dir_.file("schema") + " " + dir_.file("engine")).c_str()), 0);
    write_file(dir_.file("odbc.ini"),
               std::string("[pelago]\nDriver = ") + TW_ENGINE_DRIVER_LIBRARY +
                   "\nRDI Count = 1\ntarget_driver1 = " + TW_PELAGO_RDI_LIBRARY +
                   "\ntarget_string1 = pelago_path=" + root + ";schema_path=" + dir_.file("schema") +
                   ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY + "\nschema_path = " +
                   dir_.file("engine") +
                   "\nowner_password = Secret1\npassword_key = k3yk3y12\nmanager_password = opensez\n");
    return "DSN=pelago;UID=manager;PWD=opensez";
  }
#endif

  // An environment of ODBC version 3.
  static uint32_t environment(RPCHandle* link) {
    uint32_t env = 0;
    EXPECT_EQ(sql_alloc_handle(link, 3, SQL_HANDLE_ENV, 0, &env), SQL_SUCCESS);
    EXPECT_EQ(sql_set_env_attr(link, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
    return env;
  }

  // A connection of the environment, connected with the connection string.
  static uint32_t connected(RPCHandle* link, uint32_t env, const std::string& text = "DSN=test") {
    uint32_t dbc = 0;
    EXPECT_EQ(sql_alloc_handle(link, 3, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(link, dbc, text)));
    return dbc;
  }

  static int16_t driver_connect(RPCHandle* link, uint32_t dbc, const std::string& text,
                                int32_t* out_length = nullptr) {
    char out[1024];
    int32_t capacity = sizeof out;
    const int16_t rc = sql_driver_connect(link, dbc, RPC_NTS, text.c_str(), &capacity, out,
                                          sizeof out, SQL_DRIVER_NOPROMPT);
    if (out_length != nullptr) *out_length = capacity;
    return rc;
  }

  static uint32_t statement(RPCHandle* link, uint32_t dbc) {
    uint32_t stmt = 0;
    EXPECT_EQ(sql_alloc_handle(link, 3, SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }

  // The rows a direct connection of the test reads with the query. It runs
  // in a child process of its own, so that what the driver keeps for the
  // process stays out of the test's.
  std::vector<std::string> direct_rows(const std::string& dsn, const std::string& query) {
    return direct(dsn, [&](SQLHSTMT s) {
      return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS);
    });
  }

  // The rows of the result set the call opens on a direct connection ("call
  // failed" when it fails).
  // `reader` gives the rows of the statement (fetch_rows unless told).
  using RowReader = std::function<std::vector<std::string>(SQLHSTMT)>;
  std::vector<std::string> direct(const std::string& connection,
                                  const std::function<SQLRETURN(SQLHSTMT)>& call,
                                  const RowReader& reader = ::tw::testing::fetch_rows) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      std::string out;
      for (const std::string& row : direct_here(connection, call, reader)) out += row + "\n";
      const ssize_t n = write(fds[1], out.data(), out.size());
      _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    const std::string got = child_output(fds[0], child);
    std::vector<std::string> rows;
    for (size_t at = 0; at < got.size();) {
      const size_t end = got.find('\n', at);
      rows.push_back(got.substr(at, end - at));
      at = end == std::string::npos ? got.size() : end + 1;
    }
    return rows;
  }

  static std::vector<std::string> direct_here(const std::string& connection,
                                              const std::function<SQLRETURN(SQLHSTMT)>& call,
                                              const RowReader& reader = ::tw::testing::fetch_rows) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::vector<std::string> rows;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text = connection.find('=') == std::string::npos ? "DSN=" + connection : connection;
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
      if (SQL_SUCCEEDED(call(stmt))) {
        rows = reader(stmt);
      } else {
        rows.push_back("call failed");
      }
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      SQLDisconnect(dbc);
    } else {
      rows.push_back("connect failed");
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return rows;
  }

  // The rows of a statement's result set through the bridge, in the form of
  // fetch_rows: "v|v|v", NULL as "NULL", values of up to 63 bytes.
  static std::vector<std::string> bridge_rows(RPCHandle* link, uint32_t stmt) {
    int16_t columns = 0;
    EXPECT_EQ(sql_num_result_cols(link, stmt, &columns), SQL_SUCCESS);
    std::vector<std::string> out;
    while (SQL_SUCCEEDED(sql_fetch(link, stmt))) {
      std::string row;
      for (uint16_t c = 1; c <= static_cast<uint16_t>(columns); ++c) {
        char buffer[64] = {};
        int32_t capacity = sizeof buffer;
        int32_t indicator = 0;
        sql_get_data(link, stmt, c, SQL_C_CHAR, &capacity, buffer, sizeof buffer, &indicator);
        row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
      }
      out.push_back(row);
    }
    return out;
  }

  // The session's trace log (LogDir/twvabserver.log_<pid>).
  std::string trace_log() const {
    return read_file(dir_.file("twvabserver.log_" + std::to_string(server_->first_pid())));
  }

  std::optional<Account> account_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string settings_lines_;
  std::optional<::tw::testing::ScopedEnv> sysini_;
  std::optional<::tw::testing::ScopedEnv> ini_;
  std::optional<::tw::testing::ScopedEnv> leaks_;
  std::optional<::tw::testing::ScopedEnv> asan_;
  uint16_t port_ = 0;
  RPCHandle* link_ = nullptr;
  uint32_t env_ = 0;
  uint32_t dbc_ = 0;
  uint32_t stmt_ = 0;
  std::optional<Server> server_;
  bool daemon_ = false;
};

}  // namespace tw::bridge::server::testing
