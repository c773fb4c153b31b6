// Connecting and disconnecting through the driver manager: by data source,
// by connection string, the failures, and the outside clients isql and pyodbc.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/testing/exports.h"

namespace tw::testing {
namespace {

TEST_F(OdbcTest, ConnectsByDataSourceAndDisconnects) {
  connect();
  // The log has to be read while still connected: once the disconnect has unloaded the storage
  // driver it reads as empty.
  EXPECT_NE(storage_log().find("t1 RDIConnect"), std::string::npos) << storage_log();
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // The storage driver is unloaded with the disconnect; a second one fails.
  EXPECT_EQ(storage_log(), "");
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  // 08003 is the ODBC state for a connection that is not open.
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"08003"});
  // Reconnecting the same handle works.
  connect();
}

TEST_F(OdbcTest, DriverConnectReportsTheCompletedString) {
  SQLCHAR out[4096] = {};
  SQLSMALLINT length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, text("DSN=twtest;UID=anna"), SQL_NTS, out,
                                             sizeof out, &length, SQL_DRIVER_NOPROMPT)))
      << first_message(SQL_HANDLE_DBC, dbc_);
  const std::string s = reinterpret_cast<char*>(out);
  // The reported length leaves out the terminator, so equality with the text received also shows
  // that nothing was cut.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(s.size()));
  EXPECT_NE(s.find("DSN=twtest"), std::string::npos) << s;
  EXPECT_NE(s.find("UID=anna"), std::string::npos) << s;
  // The input named only DSN and UID, so the count and the target must have been filled in from
  // the data source. The braces let a value hold semicolons without ending its key.
  EXPECT_NE(s.find("RDICOUNT=1"), std::string::npos) << s;
  EXPECT_NE(s.find("RDITARGET1={"), std::string::npos) << s;
  EXPECT_EQ(s.find("DESCRIPTION"), std::string::npos) << s;
}

TEST_F(OdbcTest, DriverConnectCutsTheOutputString) {
  SQLCHAR out[8] = {};
  SQLSMALLINT length = 0;
  // Eight bytes hold seven characters and the terminator, so "DSN=twtest" arrives as "DSN=twt".
  // The cut is only a warning, 01004, and length still tells the full size, hence more than 7.
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, text("DSN=twtest"), SQL_NTS, out, sizeof out, &length,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=twt");
  EXPECT_GT(length, 7);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"01004"});
}

TEST_F(OdbcTest, DisconnectFreesTheStatements) {
  connect();
  SQLHSTMT a = statement();
  SQLHSTMT b = statement();
  SQLHSTMT c = statement();
  ASSERT_EQ(SQLSetCursorName(a, text("first"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLSetCursorName(c, text("third"), SQL_NTS), SQL_SUCCESS);
  // Freeing one from the middle of the list keeps the others reachable.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
  // Cursor names are compared without regard to case, so "FIRST" clashes with the name a holds.
  // Finding that clash needs a to be still reachable after b is gone.
  EXPECT_EQ(SQLSetCursorName(c, text("FIRST"), SQL_NTS), SQL_ERROR);
  // Statements a and c are still allocated here; the disconnect frees them, so neither handle may
  // be used afterwards.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // After a reconnect the names are free again.
  connect();
  SQLHSTMT d = statement();
  EXPECT_EQ(SQLSetCursorName(d, text("first"), SQL_NTS), SQL_SUCCESS);
}

TEST_F(OdbcTest, DriverConnectWithoutDataSource) {
  // The target is t9, unlike the t1 of the data source tests, so the log line can only come from
  // the target given in this string.
  const std::string in = std::string("DRIVER=Tarnwick;RDITarget1=TARGETDSN=t9;RDIDriver1=") +
                         kTestStorageDriver + ";";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, text(in.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT)))
      << first_message(SQL_HANDLE_DBC, dbc_);
  EXPECT_NE(storage_log().find("t9 RDIConnect"), std::string::npos) << storage_log();
}

TEST_F(OdbcTest, ConnectFailures) {
  write_ini(std::string("[noschema]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1\ntarget_driver1=") +
            kTestStorageDriver + "\nschema_path=" + dir_.file("missing/folder") + "\n");
  // An empty state means that only SQL_ERROR and the presence of some diagnostic are checked;
  // message is a substring to look for, not the whole text.
  struct Case {
    const char* in;
    const char* state;
    const char* message;
  };
  const Case cases[] = {
      {"DSN=notargets", "HY000", "Unable to connect due to incomplete information"},
      {"DSN=twtest;SAVEFILE=x", "01S09", "Invalid keyword"},
      {"DSN=twtest;RDITarget1=TARGETDSN=t1;RDIDriver1=/nonexistent/lib.so", "", ""},
      {"DSN=noschema", "HY000", "Unable to open or create a schema fileset in ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // All cases share one connection handle, so each also shows that the failure before it left
    // the handle usable.
    EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, text(c.in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    // Diagnostics must be read before the SQLDisconnect below, because the next call on a handle
    // replaces them.
    const auto got = states(SQL_HANDLE_DBC, dbc_);
    ASSERT_FALSE(got.empty());
    if (*c.state != '\0') {
      EXPECT_EQ(got.front(), c.state);
      EXPECT_NE(first_message(SQL_HANDLE_DBC, dbc_).find(c.message), std::string::npos);
    }
    // A failed connect leaves the connection unconnected, no driver loaded.
    EXPECT_EQ(storage_log(), "");
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  }
  connect();
}

// Processes that connect at once to a data source whose schema folder is new
// all connect: one builds the schema files and none finds them half made.
TEST_F(OdbcTest, FirstConnectionsAtOnceToANewSchemaFolderAllSucceed) {
  constexpr int kRounds = 8;
  constexpr int kProcesses = 6;
  std::string sources;
  for (int round = 0; round < kRounds; ++round) {
    // Every round gets its own folder, since after one round the schema files exist and there is
    // nothing left to race for.
    const std::string folder = dir_.file("fresh" + std::to_string(round));
    std::filesystem::create_directories(folder);
    sources += "[fresh" + std::to_string(round) + "]\nDriver=Tarnwick\nRDICount=1\n" +
               "target_string1=TARGETDSN=t1\ntarget_driver1=" + kTestStorageDriver +
               "\nschema_path=" + folder + "\n\n";
  }
  write_ini(sources);
  for (int round = 0; round < kRounds; ++round) {
    const std::string in = "DSN=fresh" + std::to_string(round);
    // The pipe is a starting gate and never carries data: a read blocks while any write end is
    // open, then returns 0 at end of file.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        // A child that hangs is killed by the alarm after 60 seconds, so the parent's waitpid
        // returns and WIFEXITED is false.
        alarm(60);
        // Each child inherits a copy of the write end. Were one kept open, end of file would never
        // come and all the children would wait for ever.
        close(gate[1]);
        char byte;
        // Only a failed read, such as an interrupted one, is repeated; end of file gives 0 and
        // leaves the loop.
        while (read(gate[0], &byte, 1) < 0) {
        }
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, text(in.c_str()), SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT))) {
          std::fprintf(stderr, "%s\n", first_message(SQL_HANDLE_DBC, dbc_).c_str());
          // _exit skips the destructors and exit handlers inherited from the parent, which must
          // run only there. Status 1 means the connect failed, 2 that the disconnect did.
          _exit(1);
        }
        _exit(SQLDisconnect(dbc_) == SQL_SUCCESS ? 0 : 2);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // releases every child at once
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << in << ": status " << status;
    }
  }
}

// There is no dialog: asking for a prompt answers as a cancelled one.
TEST_F(OdbcTest, PromptingConnectsNothing) {
  // COMPLETE prompts only when information is lacking, so the source is notargets, which
  // ConnectFailures shows to be incomplete. The window handle is a dummy that merely has to be
  // non-null.
  EXPECT_EQ(SQLDriverConnect(dbc_, reinterpret_cast<SQLHWND>(1), text("DSN=notargets"), SQL_NTS, nullptr, 0,
                             nullptr, SQL_DRIVER_COMPLETE),
            SQL_NO_DATA);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  connect();
}

// A user name or password holding connection-string syntax stays one value:
// were it spliced into the string, "RDICount=5" would ask for five targets.
TEST_F(OdbcTest, ConnectArgumentsCannotAddKeys) {
  // The password also holds a closing brace, which would end a braced value early if it were not
  // escaped: the rest, ";RDICount=5", would then be read as a key.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, dsn(), SQL_NTS, text("x;RDICount=5"), SQL_NTS,
                                       text("p}w;RDICount=5"), SQL_NTS)))
      << first_message(SQL_HANDLE_DBC, dbc_);
}

TEST_F(OdbcTest, BrowseConnectAsksThenConnects) {
  SQLCHAR out[512] = {};
  SQLSMALLINT length = 0;
  // Browsing takes two calls on the same handle: the first returns the attributes still wanted,
  // each marked "=?", and the second supplies them and connects.
  EXPECT_EQ(SQLBrowseConnect(dbc_, text("DSN=twtest"), SQL_NTS, out, sizeof out, &length), SQL_NEED_DATA);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "PWD:Password=?;UID:UserID=?;RDI:RDITarget=?;");
  EXPECT_TRUE(SQL_SUCCEEDED(SQLBrowseConnect(dbc_, text("UID=u;PWD=p;RDI=x"), SQL_NTS, out, sizeof out, &length)))
      << first_message(SQL_HANDLE_DBC, dbc_);
  EXPECT_NE(storage_log().find("t1 RDIConnect"), std::string::npos);
}

TEST_F(OdbcTest, LibraryExportsOnlyTheEntryPoints) {
  std::set<std::string> listed = listed_names(TW_ODBC_EXPORTS_DIR);
  for (const std::string& n : listed_names(TW_MULTIPLEXER_EXPORTS_DIR)) listed.insert(n);
  // Comparing whole sets fails on a listed name that is not exported as well as on an exported
  // name that is not listed.
  EXPECT_EQ(exported_names(kDriverLibrary), listed);
  // rfind with position 0 can match only at the start, so this is a prefix test. Names from the
  // multiplexer's list are exempt.
  for (const std::string& n : listed_names(TW_ODBC_EXPORTS_DIR)) EXPECT_EQ(n.rfind("SQL", 0), 0u) << n;
}

TEST_F(OdbcTest, IsqlConnectsAndQuits) {
  // The shell is needed for the pipe and the redirection; its exit status is that of isql, the
  // last command in the pipe.
  const int rc = run_outside("sh -c 'echo quit | isql -v twtest > isql.out 2>&1'");
  std::ifstream in(dir_.file("isql.out"));
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("Connected!"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

TEST_F(OdbcTest, PyodbcConnectsAndCloses) {
  // The probe uses the same interpreter path as the run below, so a different python3 on the PATH
  // cannot make the two disagree.
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyodbc is not installed";
  }
  // The temporary stream is destroyed at the end of this statement, so the script is on disk
  // before it is run. It prints "closed" only once both connect and close have returned without an
  // exception.
  std::ofstream(dir_.file("connect.py"))
      << "import pyodbc\nc = pyodbc.connect('DSN=twtest')\nc.close()\nprint('closed')\n";
  const int rc = run_outside("sh -c '/usr/bin/python3 connect.py > py.out 2>&1'");
  std::ifstream in(dir_.file("py.out"));
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("closed"), std::string::npos) << output;
}

}  // namespace
}  // namespace tw::testing
