// Statement preparation and execution through the driver manager: SQLPrepare,
// SQLExecDirect and SQLExecute over the compiler, the descriptions of result
// columns and parameters, SQLNumResultCols, SQLRowCount, SQLNativeSql and
// SQLMoreResults, and the refusals of the state machine. Statements whose
// runner is not built yet must fail with a diagnostic, never crash.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

// T has a key and two rows; U has neither. The describing tests take their expected values from
// these declarations: VARCHAR(20) gives size 20, and NOT NULL on ID and CODE gives SQL_NO_NULLS.
// Changing a column here means changing the cases that name it.
constexpr const char* kTables =
    "table T\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "column PRICE DOUBLE\n"
    "key ID\n"
    "row 1|apple|1.5\n"
    "row 2|pear|2.25\n"
    "table U\n"
    "column CODE VARCHAR(8) NOT NULL\n"
    "column QTY INTEGER\n";

// Gives each test a connected data source over its own copy of the tables and one statement,
// stmt_, which the helpers work on. A test that needs another attribute setting or an unprepared
// handle allocates a statement of its own and frees it.
class StatementTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    // The temporary stream closes at the end of this statement, so the table text is complete on
    // disk before SQLConnect names the file to the storage driver.
    std::ofstream(dir_.file("tables.txt")) << kTables;
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    // A statement handle can be allocated only on an open connection, hence after the connect. The
    // ASSERT above leaves SetUp first when the connect failed.
    stmt_ = statement();
  }

  SQLRETURN prepare(const char* sql) { return SQLPrepare(stmt_, text(sql), SQL_NTS); }

  // Tests compare the whole list, so an extra diagnostic record fails them as well as a wrong
  // state. The next ODBC call on stmt_ replaces the records, so this has to be read straight after
  // the call being checked.
  std::vector<std::string> diag() { return states(SQL_HANDLE_STMT, stmt_); }

  // Starts from -1, which is no valid count, so a success that leaves the output unwritten is
  // seen. A plain 0 would look like a statement without a result set.
  SQLSMALLINT result_columns() {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    return n;
  }

  // The engine's own record of the statement, reached through the driver
  // manager's SQL_DRIVER_HSTMT.
  engine_statement* engine_stmt() {
    // SQL_DRIVER_HSTMT uses its buffer both ways: the driver manager's handle goes in and the
    // driver's own comes out. Therefore h must hold stmt_ before the call.
    SQLHANDLE h = stmt_;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
    auto* s = static_cast<engine_statement*>(h);
    // The tag shows that the pointer really is an engine statement. The checks here are EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(s->tag, ENGINE_TAG_STATEMENT);
    return s;
  }

  // Requires exactly one record with HYC00, and the text directly after a closing bracket, that
  // is, after the bracketed prefix of the message. Both reads see the same records, since fetching
  // diagnostics does not clear them.
  void expect_pending(SQLRETURN rc) {
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"HYC00"});
    const std::string message = first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(message.find("]Optional feature not implemented"), std::string::npos) << message;
  }

  SQLHSTMT stmt_ = nullptr;
};

// One expectation for SQLDescribeCol. Columns count from 1, and an empty name stands for a
// computed column without an alias.
struct ColumnCase {
  const char* sql;
  SQLUSMALLINT column;
  const char* name;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLSMALLINT nullable;
};

// All cases prepare on the same statement, so each one also shows that a new preparation replaces
// the previous description. Computed columns are expected to be nullable even over the NOT NULL
// column ID, as in ID + 1.
TEST_F(StatementTest, DescribesTheColumnsOfPreparedQueries) {
  // Display sizes worked out: BIGINT has 19 digits and a sign, 20; TIMESTAMP(3) has 19 characters
  // up to the seconds, a point and 3 digits, 23; VARBINARY(6) shows two hexadecimal digits for
  // each byte, 12.
  const ColumnCase cases[] = {
      {"SELECT ID, NAME, PRICE FROM T", 1, "ID", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"SELECT ID, NAME, PRICE FROM T", 2, "NAME", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
      {"SELECT ID, NAME, PRICE FROM T", 3, "PRICE", SQL_DOUBLE, 15, 0, SQL_NULLABLE},
      {"SELECT * FROM U", 1, "CODE", SQL_VARCHAR, 8, 0, SQL_NO_NULLS},
      {"SELECT * FROM U", 2, "QTY", SQL_INTEGER, 10, 0, SQL_NULLABLE},
      {"SELECT NAME AS LABEL FROM T", 1, "LABEL", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
      {"SELECT ID + 1 FROM T", 1, "", SQL_INTEGER, 10, 0, SQL_NULLABLE},
      {"SELECT X.NAME FROM (SELECT NAME FROM T) X", 1, "NAME", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
      {"SELECT X.N FROM (SELECT NAME AS N FROM T) X", 1, "N", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
      // Exact numbers give their precision and scale, dates and times their
      // display size and seconds precision, intervals their leading
      // precision, the other types their display size.
      {"SELECT CAST(ID AS NUMERIC(10,2)) FROM T", 1, "", SQL_NUMERIC, 10, 2, SQL_NULLABLE},
      {"SELECT CAST(ID AS DECIMAL(7,3)) FROM T", 1, "", SQL_DECIMAL, 7, 3, SQL_NULLABLE},
      {"SELECT CAST(ID AS BIGINT) FROM T", 1, "", SQL_BIGINT, 20, 0, SQL_NULLABLE},
      {"SELECT {d '2020-01-02'} FROM T", 1, "", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
      {"SELECT CAST(NAME AS TIMESTAMP(3)) FROM T", 1, "", SQL_TYPE_TIMESTAMP, 23, 3, SQL_NULLABLE},
      {"SELECT CAST(ID AS INTERVAL DAY(4) TO SECOND(2)) FROM T", 1, "", SQL_INTERVAL_DAY_TO_SECOND, 4, 2,
       SQL_NULLABLE},
      {"SELECT CAST(ID AS REAL) FROM T", 1, "", SQL_REAL, 13, 0, SQL_NULLABLE},
      {"SELECT CAST(NAME AS CHAR(5)) FROM T", 1, "", SQL_CHAR, 5, 0, SQL_NULLABLE},
      {"SELECT CAST(NAME AS VARBINARY(6)) FROM T", 1, "", SQL_VARBINARY, 12, 0, SQL_NULLABLE},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " column " + std::to_string(c.column));
    ASSERT_EQ(prepare(c.sql), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    // The outputs start with values that no case expects, so one the driver leaves unwritten fails
    // its comparison. For the unnamed columns the text "untouched" proves that an empty name was
    // really written.
    SQLCHAR name[64] = "untouched";
    SQLSMALLINT name_length = -1, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, c.column, name, sizeof name, &name_length, &type, &size, &digits, &nullable),
              SQL_SUCCESS)
        << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    // The reported length counts the characters of the name without its terminator.
    EXPECT_EQ(name_length, static_cast<SQLSMALLINT>(std::strlen(c.name)));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, c.nullable);
  }
}

// The three columns cover a plain column, an expression and an alias. The expression has no base
// column, counts as unnamed and is not updatable; the alias changes the label to P while the base
// name stays PRICE. A column declared DOUBLE reports the type name DOUBLE PRECISION.
TEST_F(StatementTest, ResultColumnsNameTheirBaseColumns) {
  ASSERT_EQ(prepare("SELECT NAME, ID * 2, PRICE AS P FROM T"), SQL_SUCCESS);
  EXPECT_EQ(result_columns(), 3);
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    const char* text;  // nullptr: a number field
    SQLLEN number;
  } cases[] = {
      {1, SQL_DESC_BASE_COLUMN_NAME, "NAME", 0}, {1, SQL_DESC_BASE_TABLE_NAME, "T", 0},
      {1, SQL_DESC_TABLE_NAME, "T", 0},          {1, SQL_DESC_UNNAMED, nullptr, SQL_NAMED},
      {2, SQL_DESC_BASE_COLUMN_NAME, "", 0},     {2, SQL_DESC_UNNAMED, nullptr, SQL_UNNAMED},
      {2, SQL_DESC_UPDATABLE, nullptr, 0},       {3, SQL_DESC_LABEL, "P", 0},
      {3, SQL_DESC_BASE_COLUMN_NAME, "PRICE", 0}, {3, SQL_DESC_TYPE_NAME, "DOUBLE PRECISION", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
    char buffer[64] = {};
    SQLSMALLINT length = 0;
    // Two of the expected numbers are 0 (SQL_NAMED and the read-only value of SQL_DESC_UPDATABLE),
    // so starting from 0 would hide a field that was never written.
    SQLLEN number = -99;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt_, c.column, c.field, buffer, sizeof buffer, &length, &number)))
        << first_message(SQL_HANDLE_STMT, stmt_);
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text);
    } else {
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST_F(StatementTest, DescribeColRefusalsAndTheBookmarkColumn) {
  ASSERT_EQ(prepare("SELECT NAME FROM T"), SQL_SUCCESS);
  // Room for two characters and the terminator: the four-letter NAME is cut to "NA" below, while
  // the length still says 4.
  SQLCHAR name[3] = {};
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // Column 0 is the bookmark column, and bookmarks are off by default, so it is refused in the
  // same way as column 2 of this one-column query.
  EXPECT_EQ(SQLDescribeCol(stmt_, 0, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"07009"});
  EXPECT_EQ(SQLDescribeCol(stmt_, 2, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"07009"});
  // A name cut to the buffer reports its whole length.
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, name, sizeof name, &length, &type, &size, &digits, &nullable),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diag(), std::vector<std::string>{"01004"});
  EXPECT_STREQ(reinterpret_cast<char*>(name), "NA");
  EXPECT_EQ(length, 4);

  // Bookmarks are switched on for a second statement before it is prepared, so column 0 can be
  // described there. The query is the one refused above; the attribute alone makes the difference.
  SQLHSTMT marked = statement();
  ASSERT_EQ(SQLSetStmtAttr(marked, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(marked, text("SELECT NAME FROM T"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR bookmark[16] = "untouched";
  ASSERT_EQ(SQLDescribeCol(marked, 0, bookmark, sizeof bookmark, &length, &type, &size, &digits, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(bookmark), "");
  EXPECT_EQ(length, 0);
  EXPECT_EQ(type, SQL_BINARY);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  SQLFreeHandle(SQL_HANDLE_STMT, marked);
}

// The expected result for one marker. There is no field for the decimal digits because every case
// expects 0.
struct ParameterCase {
  const char* sql;
  SQLUSMALLINT parameter;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT nullable;
};

// A marker takes its description from what it is compared with: beside ID it is a NOT NULL
// integer, beside NAME a nullable VARCHAR of 20. Against the expression ID + 1 it keeps the
// integer type but becomes nullable. The case with the inner query shows that markers there are
// described too.
TEST_F(StatementTest, DescribesTheParameterMarkers) {
  const ParameterCase cases[] = {
      {"SELECT NAME FROM T WHERE ID = ?", 1, SQL_INTEGER, 10, SQL_NO_NULLS},
      {"SELECT ID FROM T WHERE NAME = ? AND PRICE > ?", 1, SQL_VARCHAR, 20, SQL_NULLABLE},
      {"SELECT ID FROM T WHERE NAME = ? AND PRICE > ?", 2, SQL_DOUBLE, 15, SQL_NULLABLE},
      {"SELECT ID FROM T WHERE ? = ID + 1", 1, SQL_INTEGER, 10, SQL_NULLABLE},
      {"SELECT ID FROM T WHERE ID IN (SELECT QTY FROM U WHERE CODE = ?)", 1, SQL_VARCHAR, 8, SQL_NO_NULLS},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " parameter " + std::to_string(c.parameter));
    ASSERT_EQ(prepare(c.sql), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt_, c.parameter, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, c.nullable);
  }
  // Parameter numbers outside the markers.
  ASSERT_EQ(prepare("SELECT NAME FROM T WHERE ID = ?"), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  // With one marker in the text, 0 and 2 are the numbers just outside the valid range. The null
  // outputs are allowed, as the later successful call with them shows.
  for (SQLUSMALLINT n : {0, 2}) {
    EXPECT_EQ(SQLDescribeParam(stmt_, n, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"07009"});
  }
  // Parameters bound since the last execution keep the records they have,
  // but a statement whose IPD has none yet still gets them.
  SQLHSTMT fresh = statement();
  SQLHANDLE h = fresh;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
  // Set by hand on the engine's record, in place of a real binding, and before the preparation
  // that has to fill the empty IPD in spite of it. Marker 2 stands beside NAME, so VARCHAR shows
  // that the records were made.
  static_cast<engine_statement*>(h)->ipd_stale = 1;
  ASSERT_EQ(SQLPrepare(fresh, text("SELECT NAME FROM T WHERE ID = ? OR NAME = ?"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeParam(fresh, 2, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  SQLFreeHandle(SQL_HANDLE_STMT, fresh);
}

// The attribute has to be off before the preparation, since that is when the IPD would be filled.
// With no record in it, even marker 1, which is in the text, is outside the range and gives 07009.
TEST_F(StatementTest, WithoutAutomaticPopulationTheIpdKeepsWhatTheApplicationSet) {
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ENABLE_AUTO_IPD, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0),
            SQL_SUCCESS);
  ASSERT_EQ(prepare("SELECT NAME FROM T WHERE ID = ?"), SQL_SUCCESS);
  SQLHDESC ipd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
  // Starts from -1 because 0 is the expected answer.
  SQLSMALLINT count = -1;
  ASSERT_EQ(SQLGetDescField(ipd, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SQLDescribeParam(stmt_, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"07009"});
}

// Follows one statement through repeated runs, a direct execution that fails and a missing
// binding, and reads the engine's memory pools to see what is kept at each stage.
TEST_F(StatementTest, APreparedQueryRunsAgainAndAPendingRunnerGivesItsDiagnostic) {
  ASSERT_EQ(prepare("SELECT ID, NAME FROM T"), SQL_SUCCESS);
  // Executed, executed again once its cursor is closed, prepared again: every
  // execution starts from plans that are still alive.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(result_columns(), 2);
    // An open cursor refuses another execution and stays as it was.
    EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"24000"});
    EXPECT_EQ(result_columns(), 2);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    // Prepares again after rounds 9, 19, 29, 39 and 49, with PRICE at 9, 29 and 49 and NAME at 19
    // and 39. Both texts have two columns, so the counts above hold for either. The last
    // preparation is never run, which leaves a plan without run-time memory for the checks that
    // follow.
    if (i % 10 == 9) {
      ASSERT_EQ(prepare(i % 20 == 9 ? "SELECT ID, PRICE FROM T" : "SELECT ID, NAME FROM T"), SQL_SUCCESS);
    }
  }
  const engine_statement* s = engine_stmt();
  EXPECT_EQ(s->exec_pool, nullptr) << "a closed cursor keeps no run-time memory";
  // The plan must outlive the closed cursor, or the next SQLExecute would have nothing to run.
  EXPECT_NE(s->prepare_pool, nullptr);
  // A statement whose runner is not built yet fails with its diagnostic, and
  // a failed direct execution leaves no plan behind.
  expect_pending(SQLExecDirect(stmt_, text("DROP TABLE T"), SQL_NTS));
  // The failed direct execution has also discarded the query prepared in the loop, so nothing is
  // left to execute.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  EXPECT_EQ(s->prepare_pool, nullptr);
  EXPECT_EQ(s->parse, nullptr);
  // A query with a parameter marker and no binding fails before it runs.
  ASSERT_EQ(prepare("SELECT NAME FROM T WHERE ID = ?"), SQL_SUCCESS);
  // The preparation accepts the marker; the missing binding is noticed only at execution.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY000"});
  EXPECT_NE(first_message(SQL_HANDLE_STMT, stmt_).find("Parameter not bound"), std::string::npos);
}

// Each text goes through both ways of execution on a fresh statement. Success and a diagnosed
// failure are both accepted, so a text need not find the tables as the file declares them: U may
// already have been dropped by an earlier one.
TEST_F(StatementTest, EveryStatementKindPreparesOrFailsWithADiagnostic) {
  // Whatever the compiler and the runners can do yet, no statement crashes
  // the driver: a refused preparation leaves no plan, and an execution that
  // fails says why.
  const char* texts[] = {
      "SELECT ID FROM T",
      "SELECT ID FROM T FOR UPDATE OF NAME",
      "CREATE TABLE V (A INTEGER, B VARCHAR(10))",
      "DROP TABLE U",
      "CREATE INDEX I1 ON T (NAME)",
      "DROP INDEX I1",
      "INSERT INTO U (CODE, QTY) VALUES ('a', 1)",
      "INSERT INTO U (CODE, QTY) VALUES (?, ?)",
      "INSERT INTO U SELECT NAME, ID FROM T",
      "DELETE FROM U WHERE QTY = 1",
      "UPDATE U SET QTY = QTY + 1 WHERE CODE = 'a'",
      "DELETE FROM U WHERE CURRENT OF C1",
      "UPDATE U SET QTY = 2 WHERE CURRENT OF C1",
      "GRANT SELECT ON T TO PUBLIC",
      "REVOKE SELECT ON T FROM PUBLIC",
      "ALTER TABLE U ADD EXTRA INTEGER",
      "ALTER TABLE U DROP QTY",
      "CREATE VIEW W AS SELECT ID FROM T",
      "DROP VIEW W",
      "COMMIT",
      "ROLLBACK",
      "CREATE USER FRED",
      "DROP USER FRED",
      "{call PROC1(1)}",
  };
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    for (bool direct : {false, true}) {
      SCOPED_TRACE(direct ? "SQLExecDirect" : "SQLPrepare and SQLExecute");
      SQLHSTMT s = statement();
      SQLRETURN rc = direct ? SQLExecDirect(s, text(sql), SQL_NTS) : SQLPrepare(s, text(sql), SQL_NTS);
      // Runs only what was prepared; after a refusal rc keeps the preparation's own result, and
      // its diagnostic is checked below.
      if (!direct && rc == SQL_SUCCESS) rc = SQLExecute(s);
      if (rc == SQL_ERROR) {
        EXPECT_FALSE(states(SQL_HANDLE_STMT, s).empty()) << "a failure posts its reason";
      } else {
        // Stricter than "no error": SQL_NO_DATA, for instance from a DELETE that matches no row,
        // would fail here too.
        EXPECT_TRUE(SQL_SUCCEEDED(rc));
      }
      // The statement stays usable.
      SQLFreeStmt(s, SQL_CLOSE);
      // The probe reads T, which no text in the list drops and whose columns none alters, so a
      // failure here points to the statement rather than to its tables.
      EXPECT_EQ(SQLPrepare(s, text("SELECT NAME FROM T"), SQL_NTS), SQL_SUCCESS);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
      // Ends a transaction the text may have left open before the next round starts. The result is
      // not checked.
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    }
  }
}

TEST_F(StatementTest, ARefusedPreparationLeavesNoPlan) {
  // A good plan comes first so that the refused preparation has something to lose: the HY010 below
  // shows that the old plan is not run in its place.
  ASSERT_EQ(prepare("SELECT ID FROM T"), SQL_SUCCESS);
  EXPECT_EQ(prepare("SELECT FROM WHERE"), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"42000"});
  EXPECT_NE(first_message(SQL_HANDLE_STMT, stmt_).find("Syntax error or access violation \""), std::string::npos);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  EXPECT_EQ(prepare("SELECT NOPE FROM T"), SQL_ERROR);
  EXPECT_FALSE(diag().empty());
  EXPECT_EQ(SQLNumResultCols(stmt_, nullptr), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  // An explicit length takes exactly that many characters of the text.
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID, NAME FROM T WHERE junk"), 22), SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  // The 22 characters end exactly after T, so WHERE and junk stay out of the statement and the two
  // selected columns remain.
  EXPECT_EQ(result_columns(), 2);
  // SQL_NTS is the one negative length with a meaning; -7 is refused as a bad length before the
  // text matters.
  EXPECT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T"), -7), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY090"});
}

// Calls that need a prepared statement answer HY010 on a new handle. SQLRowCount needs more than
// that: it is still refused after a preparation.
TEST_F(StatementTest, StateErrorsBeforeAnyText) {
  SQLSMALLINT n = 0;
  SQLLEN rows = 0;
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  EXPECT_EQ(SQLNumResultCols(stmt_, &n), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  EXPECT_EQ(SQLDescribeParam(stmt_, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  ASSERT_EQ(prepare("SELECT ID FROM T"), SQL_SUCCESS);
  // Nothing has run yet: there is no count to give.
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
}

TEST_F(StatementTest, ARefusedExecuteLeavesTheOpenCursorAsItWas) {
  ASSERT_EQ(prepare("SELECT ID FROM T"), SQL_SUCCESS);
  // What a successful execution leaves: a cursor open on the query's plan.
  engine_statement* s = engine_stmt();
  // The open cursor is forged in the engine's record instead of being made by a run. The driver
  // manager therefore lets SQLExecute through, and the refusal with 24000 is the driver's own. Row
  // number 7 is merely a value that a reset would change.
  s->state = ENGINE_S5;
  s->run = s->exec;
  s->row_number = 7;
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"24000"});
  EXPECT_EQ(s->state, ENGINE_S5);
  EXPECT_EQ(s->run, s->exec);
  EXPECT_EQ(s->row_number, 7u);
  // A query has no row count. The driver manager does not know of the open
  // cursor, so the driver's own entry point is asked.
  void* driver = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD finds a library only if it is already loaded, so this is the very driver the
  // connection uses, with the same state. Null would mean that the library under this name is not
  // the loaded one.
  ASSERT_NE(driver, nullptr);
  auto row_count = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLLEN*)>(dlsym(driver, "SQLRowCount"));
  ASSERT_NE(row_count, nullptr);
  // A stored count of 3 makes the check meaningful: the -1 below must come from the statement
  // being a query, not from the field.
  s->row_count = 3;
  SQLLEN rows = 0;
  // The driver's entry point takes the engine's record s; stmt_ is the driver manager's handle and
  // means nothing to it.
  EXPECT_EQ(row_count(s, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, -1);
  dlclose(driver);
  // Closing the cursor releases the results; the plan stays for the next run.
  s->state = ENGINE_S3;
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  // The close clears what belongs to the run (run and row_number) but leaves exec, the prepared
  // plan, so the result columns can still be counted.
  EXPECT_EQ(s->run, nullptr);
  EXPECT_EQ(s->row_number, 0u);
  EXPECT_NE(s->exec, nullptr);
  EXPECT_EQ(result_columns(), 1);
}

TEST_F(StatementTest, MoreResultsWalksTheStatementsOfOneText) {
  ASSERT_EQ(prepare("SELECT ID FROM T"), SQL_SUCCESS);
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
  // Both statements are compiled by one preparation, and the first is current: one column now,
  // three after moving on.
  ASSERT_EQ(prepare("SELECT ID FROM T; SELECT ID, NAME, PRICE FROM T"), SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(result_columns(), 1);
  // The driver manager answers SQLMoreResults itself until a statement has
  // run, so the driver's own entry point is called on the engine's handle.
  void* driver = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(driver, nullptr);
  auto more_results = reinterpret_cast<SQLRETURN (*)(SQLHSTMT)>(dlsym(driver, "SQLMoreResults"));
  ASSERT_NE(more_results, nullptr);
  // Diagnostics are read through the driver as well, because the driver manager takes no part in
  // the direct call to SQLMoreResults.
  auto diag_rec = reinterpret_cast<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                                                 SQLCHAR*, SQLSMALLINT, SQLSMALLINT*)>(
      dlsym(driver, "SQLGetDiagRec"));
  ASSERT_NE(diag_rec, nullptr);
  engine_statement* s = engine_stmt();
  // The second statement becomes current and is run.
  EXPECT_EQ(more_results(s), SQL_SUCCESS);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // No first record means that the move to the second statement and its run left no diagnostic,
  // not even a warning.
  EXPECT_EQ(diag_rec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, &length), SQL_NO_DATA);
  EXPECT_EQ(result_columns(), 3);
  // With its cursor closed, SQLExecute runs the second statement again.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  // Three columns after this run show that SQLExecute stays on the current statement and does not
  // return to the first of the text.
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(result_columns(), 3);
  // The second statement is the last one. Reaching the end gives SQL_NO_DATA and leaves it
  // current, so its three columns can still be described.
  EXPECT_EQ(more_results(s), SQL_NO_DATA);
  EXPECT_EQ(result_columns(), 3);
  dlclose(driver);
}

TEST_F(StatementTest, NativeSqlPrintsTheParsedTextCutByWholePieces) {
  // Written in lower case so that the upper-case ID found below shows that the result is printed
  // from the parsed statement and not copied from the input.
  const char* sql = "select id, name from t where id = 1";
  SQLCHAR full[256] = {};
  SQLINTEGER length = -1;
  ASSERT_EQ(SQLNativeSql(dbc_, text(sql), SQL_NTS, full, sizeof full, &length), SQL_SUCCESS)
      << first_message(SQL_HANDLE_DBC, dbc_);
  const std::string printed = reinterpret_cast<char*>(full);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(length, static_cast<SQLINTEGER>(printed.size()));
  EXPECT_NE(printed.find("ID"), std::string::npos) << printed;
  // Only the length asked for.
  SQLINTEGER only = -1;
  EXPECT_EQ(SQLNativeSql(dbc_, text(sql), SQL_NTS, nullptr, 0, &only), SQL_SUCCESS);
  EXPECT_EQ(only, length);
  // Every buffer shorter than the text: the pieces that fitted, the full length, 01004.
  for (SQLINTEGER size = 1; size <= length; ++size) {
    SCOPED_TRACE(size);
    // Eight bytes beyond the stated size act as a guard; the first of them must still be 'x' after
    // the call. The sizes run up to the length itself, because a text of that length still lacks
    // room for its terminator.
    std::vector<SQLCHAR> cut(static_cast<size_t>(size) + 8, 'x');
    SQLINTEGER reported = -1;
    ASSERT_EQ(SQLNativeSql(dbc_, text(sql), SQL_NTS, cut.data(), size, &reported), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"01004"});
    EXPECT_EQ(reported, length);
    const std::string kept = reinterpret_cast<char*>(cut.data());
    // Strictly shorter than the buffer, so the terminator lies inside it. As whole pieces are
    // dropped, the kept text may be shorter than size - 1, and at size 1 it is empty; it must
    // still be a prefix of the full text.
    EXPECT_LT(kept.size(), static_cast<size_t>(size));
    EXPECT_EQ(printed.compare(0, kept.size(), kept), 0) << kept;
    EXPECT_EQ(cut[static_cast<size_t>(size)], 'x') << "nothing written past the buffer";
  }
  // An explicit length, and the refusals.
  SQLCHAR part[64] = {};
  // The 16 characters end after the t. The search is for JUNK in capitals because names are
  // printed in upper case.
  ASSERT_EQ(SQLNativeSql(dbc_, text("select id from t where junk"), 16, part, sizeof part, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(part)).find("JUNK"), std::string::npos);
  EXPECT_EQ(SQLNativeSql(dbc_, text("select from"), SQL_NTS, part, sizeof part, &length), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"42000"});
  EXPECT_EQ(SQLNativeSql(dbc_, text(sql), -9, part, sizeof part, &length), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"HY090"});
  // A real buffer of size 0 is refused, whereas the null buffer with size 0 above was a valid
  // request for the length alone.
  EXPECT_EQ(SQLNativeSql(dbc_, text(sql), SQL_NTS, part, 0, &length), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"HY090"});
}

TEST_F(StatementTest, PyodbcDescribesAQueryAndSeesTheDiagnosticOfAPendingRunner) {
  // Asks the same interpreter that runs the script later, so the test is skipped, not failed,
  // where the module cannot be imported.
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyodbc is not installed";
  }
  // A failure must come back as a Python error, and the connection stay usable.
  std::ofstream(dir_.file("query.py"))
      << "import pyodbc\nc = pyodbc.connect('DSN=twtables')\ncur = c.cursor()\n"
      << "cur.execute('SELECT ID, NAME FROM T')\n"
      << "print('columns=' + ','.join(d[0] for d in cur.description))\ncur.close()\n"
      << "cur = c.cursor()\n"
      << "try:\n    cur.execute('DROP TABLE T')\n    print('executed')\n"
      << "except pyodbc.Error as e:\n    print('error=' + e.args[0])\n"
      << "print('driver=' + c.getinfo(pyodbc.SQL_DRIVER_NAME))\nc.close()\n";
  // The script and its output are named relative to the test's folder, so the command has to run
  // there. Error output goes to the same file, which puts a Python traceback into the failure
  // message.
  const int rc = run_outside("sh -c '/usr/bin/python3 query.py > py.out 2>&1'");
  std::ifstream in(dir_.file("py.out"));
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("columns=ID,NAME\n"), std::string::npos) << output;
  // pyodbc gives the SQLSTATE as the first argument of its exception. If DROP TABLE succeeded, the
  // script would print "executed" instead and this check would fail.
  EXPECT_NE(output.find("error=HYC00\n"), std::string::npos) << output;
  // The script asks for the driver name after the caught error, so this line in the output shows
  // that the connection survived it.
  EXPECT_NE(output.find("driver=libtwdb32v20.so\n"), std::string::npos) << output;
}


}  // namespace
}  // namespace tw::testing
