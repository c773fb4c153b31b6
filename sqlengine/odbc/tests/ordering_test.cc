// ORDER BY, SELECT DISTINCT and UNION through the driver manager on the
// storage driver for tests: a table of queries whose expected rows a plain
// model of the tables computes (stable sorts over the scan order, NULLs
// lowest, duplicates once), and a static cursor scrolling sorted rows.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/table_file_fixture.h"

namespace tw::testing {
namespace {

using namespace model_tables;

// Model operations.
std::vector<Row> project(const std::vector<Row>& rows, const std::vector<int>& columns,
                         const std::function<bool(const Row&)>& where = nullptr) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    if (where && !where(r)) continue;
    Row p;
    for (int c : columns) p.push_back(r[static_cast<size_t>(c)]);
    out.push_back(p);
  }
  return out;
}

// Stable sort by (column, descending) keys; descending puts NULLs last.
std::vector<Row> order(std::vector<Row> rows, const std::vector<std::pair<int, bool>>& keys) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    for (const auto& [c, desc] : keys) {
      const int k = compare(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)]);
      if (k != 0) return desc ? k > 0 : k < 0;
    }
    return false;
  });
  return rows;
}

std::vector<Row> distinct(std::vector<Row> rows) {
  std::vector<std::pair<int, bool>> keys;
  for (size_t c = 0; c < (rows.empty() ? 0 : rows[0].size()); ++c) keys.emplace_back(static_cast<int>(c), false);
  rows = order(rows, keys);
  std::vector<Row> out;
  for (const Row& r : rows) {
    bool same = !out.empty();
    for (size_t c = 0; same && c < r.size(); ++c) same = compare(out.back()[c], r[c]) == 0;
    if (!same) out.push_back(r);
  }
  return out;
}

std::vector<Row> concat(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> rendered(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(render(r));
  return out;
}

class OrderingTest : public TableFileTest {
};

constexpr int ID = 0, A = 1, Dc = 2, Sc = 3;

TEST_F(OrderingTest, QueriesGiveTheRowsOfTheModel) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto a_above_1 = [](const Row& r) { return !r[A].null && r[A].i > 1; };
  struct Case {
    const char* sql;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      // ORDER BY: one key, both directions, every column type, NULLs.
      {"SELECT ID, A FROM T ORDER BY A", order(project(t, {ID, A}), {{1, false}})},
      {"SELECT ID, A FROM T ORDER BY A DESC", order(project(t, {ID, A}), {{1, true}})},
      {"SELECT ID, D FROM T ORDER BY D", order(project(t, {ID, Dc}), {{1, false}})},
      {"SELECT ID, D FROM T ORDER BY D DESC", order(project(t, {ID, Dc}), {{1, true}})},
      {"SELECT ID, S FROM T ORDER BY S", order(project(t, {ID, Sc}), {{1, false}})},
      {"SELECT ID, S FROM T ORDER BY S DESC", order(project(t, {ID, Sc}), {{1, true}})},
      // Several keys, by name and by number, mixed directions.
      {"SELECT ID, A, S FROM T ORDER BY A DESC, S", order(project(t, {ID, A, Sc}), {{1, true}, {2, false}})},
      {"SELECT S, D, ID FROM T ORDER BY 2 DESC, 1", order(project(t, {Sc, Dc, ID}), {{1, true}, {0, false}})},
      {"SELECT ID, A, D FROM T ORDER BY 2, 3 DESC, 1 DESC",
       order(project(t, {ID, A, Dc}), {{1, false}, {2, true}, {0, true}})},
      // A key that is not selected, and an expression.
      {"SELECT ID FROM T ORDER BY A, ID DESC", project(order(t, {{A, false}, {ID, true}}), {ID})},
      {"SELECT ID, S FROM T WHERE A > 1 ORDER BY S DESC, ID", order(project(t, {ID, Sc}, a_above_1), {{1, true}, {0, false}})},
      {"SELECT ID FROM T WHERE A > 100 ORDER BY ID", {}},
      // DISTINCT: ascending in all columns, NULLs one row.
      {"SELECT DISTINCT A FROM T", distinct(project(t, {A}))},
      {"SELECT DISTINCT A, S FROM T", distinct(project(t, {A, Sc}))},
      {"SELECT DISTINCT D FROM T", distinct(project(t, {Dc}))},
      {"SELECT DISTINCT S FROM T WHERE A > 1", distinct(project(t, {Sc}, a_above_1))},
      {"SELECT DISTINCT D FROM T ORDER BY 1 DESC", order(distinct(project(t, {Dc})), {{0, true}})},
      {"SELECT DISTINCT A, S FROM T ORDER BY S DESC", order(distinct(project(t, {A, Sc})), {{1, true}})},
      {"SELECT DISTINCT A FROM T WHERE A > 100", {}},
      // UNION without ALL: each row once, ascending; with ALL the scans.
      {"SELECT A FROM T UNION SELECT A FROM U", distinct(concat(project(t, {A}), project(u, {0})))},
      {"SELECT A, S FROM T UNION SELECT A, S FROM U", distinct(concat(project(t, {A, Sc}), u))},
      {"SELECT A FROM T UNION ALL SELECT A FROM U", concat(project(t, {A}), project(u, {0}))},
      {"SELECT S FROM T UNION SELECT S FROM U ORDER BY 1 DESC",
       order(distinct(concat(project(t, {Sc}), project(u, {1}))), {{0, true}})},
      {"SELECT DISTINCT A FROM T UNION ALL SELECT DISTINCT A FROM U",
       concat(distinct(project(t, {A})), distinct(project(u, {0})))},
      {"SELECT A, S FROM T UNION ALL SELECT A, S FROM U ORDER BY 2, 1",
       order(concat(project(t, {A, Sc}), u), {{1, false}, {0, false}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }
}

// After DISTINCT the rows come from the DISTINCT sort: an ORDER BY item that
// is no column of the select list has no value in them and is refused.
TEST_F(OrderingTest, DistinctOrderedByAnExpressionIsRefused) {
  const std::vector<std::string> rows = query("SELECT DISTINCT A FROM T ORDER BY A + 1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("ORDER BY item must be a column of the select list with DISTINCT"), std::string::npos)
      << rows[0];
}

TEST_F(OrderingTest, StaticCursorScrollsTheSortedRows) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text("SELECT ID, S FROM T ORDER BY S DESC, ID DESC"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  const std::vector<std::string> rows = rendered(order(project(model_t(), {ID, Sc}), {{1, true}, {0, true}}));
  const int n = static_cast<int>(rows.size());
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int row;  // 1-based, 0: no data
  };
  const Step steps[] = {
      {SQL_FETCH_LAST, 0, n},     {SQL_FETCH_PRIOR, 0, n - 1}, {SQL_FETCH_ABSOLUTE, 3, 3},
      {SQL_FETCH_NEXT, 0, 4},     {SQL_FETCH_FIRST, 0, 1},     {SQL_FETCH_RELATIVE, 5, 6},
      {SQL_FETCH_ABSOLUTE, n + 1, 0},
  };
  for (const Step& s : steps) {
    const SQLRETURN rc = SQLFetchScroll(stmt_, s.orientation, s.offset);
    if (s.row == 0) {
      EXPECT_EQ(rc, SQL_NO_DATA) << s.orientation;
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.orientation << ": " << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(current_row(), rows[static_cast<size_t>(s.row - 1)]) << s.orientation << " " << s.offset;
  }
}

}  // namespace
}  // namespace tw::testing
