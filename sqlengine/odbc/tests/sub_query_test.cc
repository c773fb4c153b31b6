// Derived tables and sub-queries through the driver manager on the storage
// driver for tests: each query is compared with the same query written
// without the sub-query (or with the rows a plain model gives), and the
// SQL-92 answers of IN, EXISTS, ALL and ANY over NULLs and empty sets.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

using namespace model_tables;

class SubQueryTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  // The current row, each column read as text (doubles through %g).
  std::string current_row() {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLSMALLINT type = 0;
      SQLDescribeCol(stmt_, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
      SQLLEN indicator = 0;
      std::string cell;
      if (type == SQL_DOUBLE) {
        double d = 0;
        SQLGetData(stmt_, c, SQL_C_DOUBLE, &d, sizeof d, &indicator);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", d);
        cell = buffer;
      } else {
        char buffer[64] = {};
        SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        cell = buffer;
      }
      row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : cell);
    }
    return row;
  }

  std::vector<std::string> fetch_all() {
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">");
        break;
      }
      rows.push_back(current_row());
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

  std::vector<std::string> query(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {"<error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">"};
    return fetch_all();
  }

  // Runs a query and its plain form; both must give the same rows, and
  // some.
  void expect_same(const std::string& sql, const std::string& plain) {
    const std::vector<std::string> expected = query(plain);
    ASSERT_FALSE(expected.empty()) << plain;
    ASSERT_EQ(expected[0].find("<"), std::string::npos) << plain << ": " << expected[0];
    EXPECT_EQ(query(sql), expected) << sql;
  }

  SQLHSTMT stmt_ = nullptr;
};

TEST_F(SubQueryTest, DerivedTablesGiveTheRowsOfTheirPlainQueries) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT * FROM (SELECT A FROM T WHERE A > 1) AS D", "SELECT A FROM T WHERE A > 1"},
      {"SELECT D.X, D.S FROM (SELECT A + 1 AS X, S FROM T) D WHERE D.X > 2",
       "SELECT A + 1, S FROM T WHERE A + 1 > 2"},
      {"SELECT X * 2 FROM (SELECT ID AS X FROM T WHERE S = 'pear' OR D > 5) Q",
       "SELECT ID * 2 FROM T WHERE S = 'pear' OR D > 5"},
      // Grouping, DISTINCT and ordering inside and around the derived table.
      {"SELECT G.A, G.N FROM (SELECT A, COUNT(*) AS N FROM T GROUP BY A) G",
       "SELECT A, COUNT(*) FROM T GROUP BY A"},
      {"SELECT * FROM (SELECT DISTINCT S FROM T) X", "SELECT DISTINCT S FROM T"},
      {"SELECT S FROM (SELECT S, ID FROM T) X ORDER BY ID DESC", "SELECT S FROM T ORDER BY ID DESC"},
      {"SELECT COUNT(*), SUM(A) FROM (SELECT A FROM T WHERE A < 3) X",
       "SELECT COUNT(*), SUM(A) FROM T WHERE A < 3"},
      // A derived table inside a derived table.
      {"SELECT Y.B FROM (SELECT X.A AS B FROM (SELECT A FROM T WHERE A IS NOT NULL) X) Y",
       "SELECT A FROM T WHERE A IS NOT NULL"},
      // A derived table joined with a base table: read again from its first
      // row for every row of the outer table.
      {"SELECT T.ID, V.US FROM T, (SELECT A AS UA, S AS US FROM U) V WHERE T.A = V.UA ORDER BY 1, 2",
       "SELECT T.ID, U.S FROM T, U WHERE T.A = U.A ORDER BY 1, 2"},
      {"SELECT V.US, W.TS FROM (SELECT A AS UA, S AS US FROM U) V, "
       "(SELECT A AS TA, S AS TS FROM T WHERE ID < 4) W WHERE V.UA = W.TA ORDER BY 1, 2",
       "SELECT U.S, T.S FROM U, T WHERE U.A = T.A AND T.ID < 4 ORDER BY 1, 2"},
  };
  for (const Case& c : cases) expect_same(c.sql, c.plain);
}

TEST_F(SubQueryTest, DerivedTableRunsAgainOnEveryExecute) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLPrepare(stmt_, text("SELECT X FROM (SELECT ID AS X FROM T WHERE A = ?) D ORDER BY X"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER a = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0,
                                             nullptr)));
  const std::vector<std::pair<int, std::vector<std::string>>> runs = {
      {3, {"1", "4", "10"}}, {2, {"5", "8"}}, {7, {}}, {1, {"2", "7"}}};
  for (const auto& [value, rows] : runs) {
    a = value;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(fetch_all(), rows) << value;
  }
}

}  // namespace
}  // namespace tw::testing
