// IS NULL and IS NOT NULL over any value expression (arithmetic, CASE,
// COALESCE, concatenation, a column of a join side), through the driver
// manager on the storage driver for tests, against the rows a plain model of
// the test table gives; a lone parameter marker stays refused.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/table_file_fixture.h"

namespace tw::testing {
namespace {

using namespace model_tables;

constexpr int ID = 0, A = 1, Dc = 2, Sc = 3;

class NullPredicateTest : public TableFileTest {
 protected:
  // Every row's columns as text, "|" between them.
  std::vector<std::string> query(const std::string& sql) {
    std::vector<std::string> rows;
    SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {"<error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">"};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">");
        break;
      }
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[64] = {};
        SQLLEN indicator = 0;
        SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
      }
      rows.push_back(row);
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

};

// The IDs of the rows of T for which the test holds, in scan order.
std::vector<std::string> ids(const std::function<bool(const Row&)>& test) {
  std::vector<std::string> out;
  for (const Row& r : model_t()) {
    if (test(r)) out.push_back(render(r[ID]));
  }
  return out;
}

TEST_F(NullPredicateTest, AnyValueExpressionIsTested) {
  struct Case {
    const char* sql;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SELECT ID FROM T WHERE (A + 1) IS NULL", ids([](const Row& r) { return r[A].null; })},
      {"SELECT ID FROM T WHERE A * D IS NOT NULL", ids([](const Row& r) { return !r[A].null && !r[Dc].null; })},
      // Each OR branch gives its rows in turn, a row once.
      {"SELECT ID FROM T WHERE -A IS NULL OR S || 'x' IS NULL", [] {
         std::vector<std::string> rows = ids([](const Row& r) { return r[A].null; });
         for (const std::string& id : ids([](const Row& r) { return !r[A].null && r[Sc].null; })) rows.push_back(id);
         return rows;
       }()},
      {"SELECT ID FROM T WHERE CASE WHEN A > 2 THEN S END IS NULL",
       ids([](const Row& r) { return r[A].null || r[A].i <= 2 || r[Sc].null; })},
      {"SELECT ID FROM T WHERE COALESCE(A, D) IS NULL", ids([](const Row& r) { return r[A].null && r[Dc].null; })},
      {"SELECT ID FROM T WHERE NOT (A - 1) IS NULL AND ID > 5",
       ids([](const Row& r) { return !r[A].null && r[ID].i > 5; })},
      // In a CASE condition of the select list.
      {"SELECT CASE WHEN (A + D) IS NOT NULL THEN 'both' ELSE 'not' END FROM T WHERE ID < 4",
       {"both", "not", "not"}},
      // Over a NULL-extended column of a join.
      {"SELECT T.ID FROM T LEFT JOIN U ON T.A = U.A WHERE (U.A + 0) IS NULL AND T.ID < 6", {"3", "5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), c.expected) << c.sql;
  }
  // A parameter marker alone gives the test nothing to take a type from.
  const std::vector<std::string> refused = query("SELECT ID FROM T WHERE ? IS NULL");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("parse error near 'IS'"), std::string::npos) << refused[0];
}

}  // namespace
}  // namespace tw::testing
