// The sql program run as a process against the engine's driver, through the
// unixODBC driver manager, over the storage driver for tests: statements from
// a script file and from standard input, titles and comments, the output
// bits, errors that let the next statement run, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "tw/testing/temp_dir.h"

namespace tw::testing {
namespace {

class SqlProgramTest : public TempDirTest {
 protected:
  void SetUp() override {
    std::string rows;
    for (int i = 1; i <= 2500; ++i) rows += "row " + std::to_string(i) + "|n" + std::to_string(i) + "\n";
    std::ofstream(dir_.file("tables.txt")) << "table T\ncolumn ID INTEGER NOT NULL\ncolumn NAME VARCHAR(20)\n"
                                           << "column PRICE DOUBLE\nkey ID\nrow 1|apple|1.5\nrow 2|pear|\\N\n"
                                           << "table BIG\ncolumn ID INTEGER\ncolumn NAME VARCHAR(8)\n"
                                           << rows;
    std::ofstream(dir_.file("odbcinst.ini")) << "[Tarnwick]\nDriver=" << TW_DRIVER_LIBRARY << "\n";
    std::ofstream(dir_.file("odbc.ini")) << "[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;"
                                         << "TABLEFILE=" << dir_.file("tables.txt") << "\ntarget_driver1="
                                         << TW_TESTRDI_PATH << "\nschema_path=" << dir_.path().string() << "\n";
  }

  struct Result {
    int status;
    std::string out;
  };

  // Runs sql with the arguments (shell words), standard input from the text,
  // in the test's folder; its standard output, or its standard error too.
  Result run(const std::string& arguments, const std::string& input = "", bool with_errors = false) {
    std::ofstream(dir_.file("stdin.txt")) << input;
    const std::string command = "cd '" + dir_.path().string() + "' && ODBCSYSINI='" + dir_.path().string() +
                                "' ODBCINI='" + dir_.file("odbc.ini") + "' '" + TW_SQL_PROGRAM + "' " + arguments +
                                " < stdin.txt" + (with_errors ? " 2>&1" : " 2>/dev/null");
    Result r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::string script(const std::string& text) {
    std::ofstream(dir_.file("script.sql")) << text;
    return "-f script.sql";
  }

  static constexpr const char* kHeader = "Tarnwick Interactive SQL.\nconn = :";
};

// The part of the output after the connection line.
std::string after_connect(const std::string& out) {
  const size_t line = out.find(":\n");
  return line == std::string::npos ? out : out.substr(line + 2);
}

TEST_F(SqlProgramTest, ScriptStatementsPrintTheirRowsAsTheOutputBitsAsk) {
  struct Case {
    const char* script;
    const char* bits;
    const char* expected;
  };
  const Case cases[] = {
      // A statement ended by ';' and one at the end of the file without it
      // (and without a last newline).
      {"SELECT ID, NAME FROM T;\nSELECT PRICE\nFROM T WHERE ID = 1", "1",
       ">ID:NAME:\n1:apple:\n2:pear:\n>PRICE:\n1.500000:\n"},
      {"SELECT NAME, PRICE FROM T WHERE ID = 2;", "3", ">NAME:PRICE:\npear:{NULL}:\n\nRows returned 1\n"},
      {"SELECT ID FROM T;", "2", ">\n\nRows returned 2\n"},
      // Comments are skipped; a title is printed before the next statement.
      {"-- the fruit\n#Fruit\nSELECT NAME FROM T WHERE ID = 1;\n", "1", "\nFruit : >NAME:\napple:\n"},
      // Without the data bit, a dot for every thousand rows.
      {"SELECT ID FROM BIG;", "0", ">.."},
      // A failing statement prints its text and diagnostics; the next runs.
      {"SELECT X FROM NOSUCH;\nSELECT COUNT(*) FROM BIG;", "1",
       ">\nSQL SELECT X FROM NOSUCH\nerror 42S02:1:0:[Tarnwick ODBC]Base table or view NOSUCH not found\n"
       ">:\n2500:\n"},
      // Statements without rows print no rows and no error.
      {"CREATE VIEW V AS SELECT NAME FROM T WHERE ID = 2;\nSELECT * FROM V;\nDROP VIEW V;", "3",
       ">\n\nRows returned 0\n>NAME:\npear:\n\nRows returned 1\n>\n\nRows returned 0\n"},
  };
  // A line longer than 1023 characters is read whole.
  const std::string long_line = "SELECT ID FROM T WHERE NAME <> '" + std::string(1500, 'x') + "';";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = run("-d DSN=twtables -o " + std::string(c.bits) + " " + script(c.script));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kHeader, 0), 0u) << r.out;
    EXPECT_EQ(after_connect(r.out), c.expected);
  }
  const Result r = run("-d DSN=twtables -o 1 " + script(long_line));
  EXPECT_EQ(after_connect(r.out), ">ID:\n1:\n2:\n");
}

TEST_F(SqlProgramTest, ElapsedTimeOnlyWithItsBit) {
  const std::string query = script("SELECT ID FROM T;");
  const Result with = run("-d DSN=twtables -o 6 " + query);
  EXPECT_TRUE(std::regex_search(with.out, std::regex("\nRows returned 2\nElapsed time [0-9]+\\.[0-9]{3} seconds\n$")))
      << with.out;
  const Result without = run("-d DSN=twtables -o 3 " + query);
  EXPECT_EQ(without.out.find("Elapsed"), std::string::npos) << without.out;
}

TEST_F(SqlProgramTest, StatementsFromStandardInput) {
  // Only a connection string: standard input and the data bit. An empty line
  // ends a statement without ';'; an empty line at the prompt ends the input.
  const Result r = run("-d DSN=twtables", "SELECT NAME\nFROM T WHERE ID = 1\n\nSELECT ID FROM T WHERE ID = 2;\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_connect(r.out), "\n> NAME:\napple:\n\n> ID:\n2:\n\n> ");
}

TEST_F(SqlProgramTest, RefusalsAndFailures) {
  const Result usage = run("-d", "", true);
  EXPECT_EQ(usage.status, 255);
  EXPECT_NE(usage.out.find("\nusage : sql [-d \"dsn={datasource}\"] -o [0-7] [-f filename]\n\n"), std::string::npos)
      << usage.out;
  EXPECT_EQ(run("-x y -d DSN=twtables").status, 255);

  const Result missing = run("-d DSN=twtables -f nosuch.sql");
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(after_connect(missing.out), "Error opening input file nosuch.sql\n");

  const Result unknown = run("-d DSN=nosuch -f script.sql");
  EXPECT_EQ(unknown.status, 255);
  EXPECT_NE(unknown.out.find("error IM002:0:"), std::string::npos) << unknown.out;
}

TEST_F(SqlProgramTest, TheConnectionLineHidesPasswords) {
  const Result r = run("-d 'DSN=twtables;UID=ann;PWD=secret' " + script("SELECT ID FROM T WHERE ID = 1;"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PWD=****"), std::string::npos) << r.out;

  // The bridge client's password keys, and a braced password holding ";",
  // "=" and a doubled "}" that must not leak as a key of its own.
  const Result bridge = run("-d 'DSN=twtables;UID=ann;LOGONAUTH=hidden1;TARGETAUTH={x;y=hidden2}};hidden3}' " +
                            script("SELECT ID FROM T WHERE ID = 1;"));
  EXPECT_EQ(bridge.status, 0);
  for (const char* text : {"hidden1", "hidden2", "hidden3"}) EXPECT_EQ(bridge.out.find(text), std::string::npos) << bridge.out;
}

}  // namespace
}  // namespace tw::testing
