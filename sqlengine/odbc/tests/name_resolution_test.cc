// Column names of queries with derived tables and sub-queries, through the
// driver manager on the storage driver for tests: a qualified name names
// only its own FROM item, and a sub-query's select list sees the columns of
// the enclosing query. Each query is compared with a plain form of it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/table_file_fixture.h"

namespace tw::testing {
namespace {

using namespace model_tables;

class NameResolutionTest : public TableFileTest {
 protected:
  // Every row, each column read as text.
  std::vector<std::string> query(const std::string& sql) {
    SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {std::string("<error: ") + first_message(SQL_HANDLE_STMT, stmt_) + ">"};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    std::vector<std::string> rows;
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back(std::string("<fetch error: ") + first_message(SQL_HANDLE_STMT, stmt_) + ">");
        break;
      }
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[64] = {};
        SQLLEN indicator = 0;
        SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (c > 1) row += "|";
        row += indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer);
      }
      rows.push_back(row);
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

};

TEST_F(NameResolutionTest, NamesResolveAsTheirPlainQueriesDo) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      // T.A is T's column only, though the derived table V has an item A.
      {"SELECT T.ID, T.A, V.S FROM T, (SELECT A, S FROM U) V WHERE T.A = V.A ORDER BY 1, 3",
       "SELECT T.ID, T.A, U.S FROM T, U WHERE T.A = U.A ORDER BY 1, 3"},
      {"SELECT T.A, V.A FROM T, (SELECT A FROM U WHERE A > 1) V WHERE T.ID < 4 ORDER BY 1, 2",
       "SELECT T.A, U.A FROM T, U WHERE U.A > 1 AND T.ID < 4 ORDER BY 1, 2"},
      // The inner qualifier U is not visible outside the derived table.
      {"SELECT V.S FROM T, (SELECT A, S FROM U) V WHERE T.ID = 1 AND V.A = T.A",
       "SELECT U.S FROM T, U WHERE T.ID = 1 AND U.A = T.A"},
      // An outer reference in a sub-query's select list, alone and in an
      // expression with the sub-query's own columns.
      {"SELECT ID FROM T WHERE A + 1 IN (SELECT T.A + U.A FROM U WHERE U.A = 1) ORDER BY 1",
       "SELECT ID FROM T WHERE A IS NOT NULL ORDER BY 1"},
      {"SELECT ID, CASE WHEN S IN (SELECT T.S FROM U WHERE U.A = 4) THEN 1 ELSE 0 END FROM T ORDER BY 1",
       "SELECT ID, CASE WHEN S IS NOT NULL THEN 1 ELSE 0 END FROM T ORDER BY 1"},
      {"SELECT ID FROM T WHERE EXISTS (SELECT T.D FROM U WHERE U.A = T.A) ORDER BY 1",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY 1"},
      {"SELECT ID FROM T WHERE A = (SELECT T.A FROM U WHERE U.S = 'pear' AND U.A = T.A) ORDER BY 1",
       "SELECT ID FROM T WHERE A = 3 ORDER BY 1"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected = query(c.plain);
    ASSERT_FALSE(expected.empty()) << c.plain;
    ASSERT_EQ(expected[0].find('<'), std::string::npos) << c.plain << ": " << expected[0];
    EXPECT_EQ(query(c.sql), expected) << c.sql;
  }
}

TEST_F(NameResolutionTest, WrongNamesStillFail) {
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      // The derived table is named V; U names nothing outside it.
      {"SELECT U.S FROM T, (SELECT A, S FROM U) V", "column 'S' not found in specified tables"},
      // Unqualified, A is both T's column and V's item.
      {"SELECT A FROM T, (SELECT A FROM U) V", "column 'A' not unique in specified tables"},
      // A select-list alias of the enclosing query is no column of it.
      {"SELECT A AS Q FROM T WHERE A IN (SELECT Q FROM U)", "column 'Q' not found in specified tables"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> rows = query(c.sql);
    ASSERT_EQ(rows.size(), 1u) << c.sql;
    EXPECT_NE(rows[0].find(c.message), std::string::npos) << c.sql << ": " << rows[0];
  }
}

}  // namespace
}  // namespace tw::testing
