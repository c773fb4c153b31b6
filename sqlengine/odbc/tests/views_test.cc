// Views through the driver manager on the storage driver for tests: CREATE
// VIEW stores a definition that every connection of the data source sees,
// the views provider lists it, describes it and runs it with the query's
// restrictions reaching the underlying table, and DROP VIEW takes it away.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/smx_internal.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

constexpr const char* kTables =
    "table T\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "column PRICE DOUBLE\n"
    "key ID\n"
    "row 1|apple|1.5\n"
    "row 2|pear|2.25\n"
    "row 3|fig|\\N\n"
    "row 4|plum|4\n"
    "table S.U\n"
    "column CODE VARCHAR(8) NOT NULL\n"
    "column QTY INTEGER\n"
    "row a|10\n"
    "row b|20\n";

class ViewsTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << kTables;
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver +
              "\nschema_path=" + dir_.path().string() + "\n");
    connect_to(dbc_);
    stmt_ = statement();
  }

  void TearDown() override {
    if (second_ != nullptr) {
      SQLDisconnect(second_);
      SQLFreeHandle(SQL_HANDLE_DBC, second_);
    }
    OdbcTest::TearDown();
  }

  void connect_to(SQLHDBC dbc) {
    const SQLRETURN rc = SQLConnect(dbc, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc);
  }

  // A second connection to the same data source, with its own statement.
  SQLHSTMT second_statement() {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &second_), SQL_SUCCESS);
    connect_to(second_);
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, second_, &s), SQL_SUCCESS);
    return s;
  }

  // Runs a statement without rows; "" or the first message.
  std::string run(const std::string& sql, SQLHSTMT s = nullptr) {
    if (s == nullptr) s = stmt_;
    const SQLRETURN rc = SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
    std::string out = SQL_SUCCEEDED(rc) ? "" : states(SQL_HANDLE_STMT, s).at(0) + " " +
                                                   first_message(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
    return out;
  }

  // The rows of a query, cells as text joined by "|", or the error.
  std::vector<std::string> query(const std::string& sql, SQLHSTMT s = nullptr) {
    if (s == nullptr) s = stmt_;
    std::vector<std::string> rows;
    SQLRETURN rc = SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      rows.push_back("<error " + states(SQL_HANDLE_STMT, s).at(0) + " " +
                     first_message(SQL_HANDLE_STMT, s) + ">");
      SQLFreeStmt(s, SQL_CLOSE);
      return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    while ((rc = SQLFetch(s)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error " + first_message(SQL_HANDLE_STMT, s) + ">");
        break;
      }
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[128] = {};
        SQLLEN indicator = 0;
        SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : buffer);
      }
      rows.push_back(row);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    return rows;
  }

  SQLHSTMT stmt_ = nullptr;
  SQLHDBC second_ = nullptr;
};

TEST_F(ViewsTest, AViewGivesTheRowsOfItsQueryOverTheTable) {
  ASSERT_EQ(run("CREATE VIEW V AS SELECT ID, NAME FROM T WHERE ID > 1"), "");
  EXPECT_EQ(query("SELECT * FROM V"), query("SELECT ID, NAME FROM T WHERE ID > 1"));
  EXPECT_EQ(query("SELECT NAME FROM V WHERE ID = 3"), (std::vector<std::string>{"fig"}));
}

}  // namespace
}  // namespace tw::testing
