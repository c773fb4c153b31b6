// Data definition through the driver manager: CREATE, ALTER and DROP of
// tables and indexes, GRANT and REVOKE reach the test storage driver as its
// call log records them, and queries on this and on a new connection see
// each change at once. The data source shares one database between its
// connections (SHARE), so that a second connection finds what the first made.
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

class DdlTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    share_ = dir_.path().filename().string();
    write_ini("[twddl]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;SHARE=" + share_ +
              "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" + dir_.path().string() +
              "\n");
    connect_to(dbc_);
  }

  void TearDown() override {
    for (SQLHDBC other : others_) {
      SQLDisconnect(other);
      SQLFreeHandle(SQL_HANDLE_DBC, other);
    }
    OdbcTest::TearDown();
  }

  void connect_to(SQLHDBC dbc) {
    const SQLRETURN rc = SQLConnect(dbc, text("twddl"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc);
  }

  SQLHDBC new_connection() {
    SQLHDBC other = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
    others_.push_back(other);
    connect_to(other);
    return other;
  }

  // Runs the statement on the connection; "" on success, else the first
  // diagnostic as "STATE message".
  static std::string run(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return "<no statement>";
    const SQLRETURN rc = SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
    std::string out;
    if (!SQL_SUCCEEDED(rc)) {
      const std::vector<std::string> all = states(SQL_HANDLE_STMT, s);
      out = (all.empty() ? std::string("?") : all.front()) + " " + first_message(SQL_HANDLE_STMT, s);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }
  std::string run(const std::string& sql) { return run(dbc_, sql); }

  // The result columns of SELECT * FROM the table, by name; the first
  // diagnostic state when the query fails.
  static std::string columns_of(SQLHDBC dbc, const std::string& table) {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return "<no statement>";
    std::string out;
    const std::string sql = "SELECT * FROM " + table;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, text(sql.c_str()), SQL_NTS))) {
      const std::vector<std::string> all = states(SQL_HANDLE_STMT, s);
      out = all.empty() ? "?" : all.front();
    } else {
      SQLSMALLINT n = 0;
      SQLNumResultCols(s, &n);
      for (SQLUSMALLINT c = 1; c <= n; ++c) {
        SQLCHAR name[130] = {};
        SQLSMALLINT length = 0;
        SQLColAttribute(s, c, SQL_DESC_NAME, name, sizeof name, &length, nullptr);
        out += (c > 1 ? "," : "") + std::string(reinterpret_cast<char*>(name));
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // The call-log lines that hold the text, without their target label.
  static std::vector<std::string> calls(const std::string& part) {
    std::vector<std::string> lines;
    const std::string log = storage_log();
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end == std::string::npos ? end : end - start);
      if (line.find(part) != std::string::npos) lines.push_back(line.substr(line.find(' ') + 1));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  std::string share_;
  std::vector<SQLHDBC> others_;
};

TEST_F(DdlTest, EveryChangeIsSeenAtOnceHereAndOnANewConnection) {
  struct Step {
    const char* statement;
    const char* columns;  // SELECT * FROM T's columns afterwards, or its error state
  };
  const Step steps[] = {
      {"CREATE TABLE T (A INTEGER NOT NULL, B VARCHAR(10), PRIMARY KEY (A))", "A,B"},
      {"ALTER TABLE T ADD C INTEGER", "A,B,C"},
      {"ALTER TABLE T ADD (D DOUBLE PRECISION, E VARCHAR(4))", "A,B,C,D,E"},
      {"ALTER TABLE T DROP COLUMN B", "A,C,D,E"},
      {"CREATE INDEX TI ON T (C)", "A,C,D,E"},
      {"DROP INDEX TI", "A,C,D,E"},
      {"DROP TABLE T", "42S02"},
      {"CREATE TABLE T (Z VARCHAR(3))", "Z"},
  };
  // The table's description is read before each change, so that a change
  // must drop what the connection holds of it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.statement);
    columns_of(dbc_, "T");
    EXPECT_EQ(run(step.statement), "");
    EXPECT_EQ(columns_of(dbc_, "T"), step.columns);
    EXPECT_EQ(columns_of(new_connection(), "T"), step.columns);
  }
  EXPECT_EQ(calls("RDICreateIndex"), std::vector<std::string>{"RDICreateIndex table=T index=TI unique=0 columns=[C#2]"});
  EXPECT_EQ(calls("RDIDropIndex"), std::vector<std::string>{"RDIDropIndex index=TI"});
  EXPECT_EQ(calls("RDIDropColumn"), std::vector<std::string>{"RDIDropColumn table=T column='B' index=2"});
  EXPECT_EQ(calls("RDIAddConstraint"), std::vector<std::string>{});
}

TEST_F(DdlTest, DefinitionsReachTheDriverAsWritten) {
  ASSERT_EQ(run("CREATE TABLE BASE (A INTEGER, B VARCHAR(8))"), "");
  struct Case {
    const char* statement;
    const char* call;  // the first call the statement makes, as the driver logs it
  };
  const Case cases[] = {
      {"CREATE TABLE C1 (A INTEGER, CHECK (A > 0))",
       "RDICreateTable table=.C1 link='' columns=[A 4(0)] key=[] options=1 3:'( A > 0  )'"},
      {"CREATE TABLE C2 (A INTEGER NOT NULL, B VARCHAR(10), UNIQUE (A, B))",
       "RDICreateTable table=.C2 link='' columns=[A 4(0) NOT NULL,B 12(10)] key=[] options=1 1:(A,B)"},
      {"CREATE TABLE C3 ON 'pelago/c3' (A INTEGER UNIQUE, B INTEGER CHECK (B BETWEEN 1 AND A), "
       "PRIMARY KEY (A) ON KEY (2))",
       "RDICreateTable table=.C3 link='' columns=[A 4(0),B 4(0)] key=[A] options=4 1:(A) "
       "3:'( ( B >= 1  ) AND ( B <= A ))' 11:'pelago/c3' 12:2"},
      {"CREATE TABLE C5 (A INTEGER PRIMARY KEY ON KEY (3))",
       "RDICreateTable table=.C5 link='' columns=[A 4(0)] key=[A#3] options=0"},
      {"CREATE TABLE C4 (A INTEGER AS 'FIELD 1')",
       "RDICreateTable table=.C4 link='' columns=[A 4(0) AS 'FIELD 1'] key=[] options=0"},
      {"CREATE UNIQUE INDEX I1 ON BASE (A DESC, B)",
       "RDICreateIndex table=BASE index=I1 unique=1 columns=[A#1 DESC,B#2]"},
      {"CREATE INDEX I2 ON BASE (B ASC) ON KEY (4)",
       "RDICreateIndex table=BASE index=I2 unique=0 columns=[B#2 key 4]"},
      {"ALTER TABLE BASE ADD PRIMARY KEY (A)", "RDIAddConstraint table=BASE columns=[A]"},
      {"REVOKE UPDATE (B) ON BASE FROM U1 CASCADE", "RDIRevoke table=BASE priv=4 user=U1 column=B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    run("SELECT 1 FROM BASE");  // leaves the call log's earlier lines behind
    const std::string before = storage_log();
    run(c.statement);
    const std::string after = storage_log().substr(before.size());
    const std::string call(c.call, std::strchr(c.call, ' '));
    std::string made;
    for (std::size_t at = after.find(" " + call + " "); at != std::string::npos && made.empty();) {
      made = after.substr(at + 1, after.find('\n', at) - at - 1);
    }
    EXPECT_EQ(made, c.call);
  }
}

TEST_F(DdlTest, APrivilegeRefusedStopsTheGrantAndKeepsTheOnesBefore) {
  ASSERT_EQ(run("CREATE TABLE G (A INTEGER)"), "");
  EXPECT_EQ(run("GRANT SELECT ON G TO U1, U2, REFUSED, U4"), "28000 [Test RDI]Grantee refused");
  EXPECT_EQ(calls("RDIGrant"), (std::vector<std::string>{"RDIGrant table=G priv=3 user=U1 column=-",
                                                         "RDIGrant table=G priv=3 user=U2 column=-",
                                                         "RDIGrant table=G priv=3 user=REFUSED column=-"}));
  // DDL commits whatever the commit mode: the first two stay granted.
  EXPECT_FALSE(calls("RDIEndTransaction dbc=own commit").empty());
  EXPECT_EQ(run("REVOKE SELECT ON G FROM U1"), "");
  EXPECT_EQ(calls("RDIRevoke"), std::vector<std::string>{"RDIRevoke table=G priv=3 user=U1 column=-"});
}

TEST_F(DdlTest, DefinitionsAreCommittedAtOnceWithoutAutocommit) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(run("CREATE TABLE BASE (A INTEGER)"), "");
  // Preparing a change opens a transaction, which the definition then ends.
  SQLHSTMT change = statement();
  ASSERT_EQ(SQLPrepare(change, text("INSERT INTO BASE VALUES (1)"), SQL_NTS), SQL_SUCCESS);
  SQLHSTMT s = statement();
  ASSERT_EQ(SQLExecDirect(s, text("CREATE TABLE M (A INTEGER)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER code = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(code, SQL_DIAG_CREATE_TABLE);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // The transaction that the statement opened was ended by a commit; a
  // rollback finds nothing left to undo.
  EXPECT_EQ(calls("Transaction"), (std::vector<std::string>{"RDIEndTransaction dbc=own commit",
                                                             "RDIStartTransaction dbc=own",
                                                             "RDIEndTransaction dbc=own commit"}));
  SQLFreeHandle(SQL_HANDLE_STMT, change);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(columns_of(dbc_, "M"), "A");
  EXPECT_EQ(columns_of(new_connection(), "M"), "A");
}

TEST_F(DdlTest, RefusalsFailTheStatementWithTheDriversDiagnostic) {
  ASSERT_EQ(run("CREATE TABLE R (A INTEGER)"), "");
  // The driver takes no CHAR columns, and no second index of one name.
  EXPECT_EQ(run("CREATE TABLE R2 (A CHAR(4))"), "HY000 [Test RDI]Table definition refused");
  EXPECT_EQ(run("CREATE INDEX RI ON R (A)"), "");
  EXPECT_EQ(run("CREATE INDEX RI ON R (A)"), "42S11 [Test RDI]Index already exists");
  EXPECT_EQ(run("DROP INDEX NOSUCH"), "42S12 [Test RDI]Index not found");
  EXPECT_EQ(columns_of(dbc_, "R2"), "42S02");
}

}  // namespace
}  // namespace tw::testing
