// GROUP BY and HAVING through the driver manager on the storage driver for
// tests: a table of grouped queries whose expected rows a plain model of the
// tables computes (groups in ascending key order, NULL keys one group, set
// functions per group, HAVING over the groups).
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

// One set function of the model: 'c' COUNT (column -1: COUNT(*)), 's' SUM,
// 'a' AVG, 'n' MIN, 'x' MAX.
struct Agg {
  char fn;
  int column;
};

Cell aggregate(const std::vector<Row>& rows, const Agg& f) {
  std::vector<Cell> values;
  for (const Row& r : rows) {
    if (f.column < 0) {
      values.push_back(I(1));
    } else if (!r[static_cast<size_t>(f.column)].null) {
      values.push_back(r[static_cast<size_t>(f.column)]);
    }
  }
  if (f.fn == 'c') return I(static_cast<long long>(values.size()));
  if (values.empty()) return N(rows.empty() || f.column < 0 ? 'i' : rows[0][static_cast<size_t>(f.column)].kind);
  Cell out = values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    const Cell& v = values[i];
    if (f.fn == 's' || f.fn == 'a') {
      out.i += v.i;
      out.d += v.d;
    } else if ((f.fn == 'n' && compare(v, out) < 0) || (f.fn == 'x' && compare(v, out) > 0)) {
      out = v;
    }
  }
  if (f.fn == 'a') {
    out.d = (out.kind == 'd' ? out.d : static_cast<double>(out.i)) / static_cast<double>(values.size());
    out.kind = 'd';
  }
  return out;
}

// One output row per group of the key columns (ascending, NULLs lowest and
// together) among the rows that pass where: the keys, then the set
// functions; having sees that output row.
std::vector<Row> group(const std::vector<Row>& rows, const std::vector<int>& keys, const std::vector<Agg>& aggs,
                       const std::function<bool(const Row&)>& where = nullptr,
                       const std::function<bool(const Row&)>& having = nullptr) {
  std::vector<Row> kept;
  for (const Row& r : rows) {
    if (!where || where(r)) kept.push_back(r);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const Row& a, const Row& b) {
    for (int k : keys) {
      const int c = compare(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)]);
      if (c != 0) return c < 0;
    }
    return false;
  });
  std::vector<Row> out;
  for (size_t i = 0; i < kept.size();) {
    size_t j = i + 1;
    auto same = [&](const Row& a, const Row& b) {
      for (int k : keys) {
        if (compare(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)]) != 0) return false;
      }
      return true;
    };
    while (j < kept.size() && same(kept[i], kept[j])) ++j;
    const std::vector<Row> members(kept.begin() + static_cast<long>(i), kept.begin() + static_cast<long>(j));
    Row o;
    for (int k : keys) o.push_back(kept[i][static_cast<size_t>(k)]);
    for (const Agg& f : aggs) o.push_back(aggregate(members, f));
    if (!having || having(o)) out.push_back(o);
    i = j;
  }
  return out;
}

// Stable sort of model rows by (column, descending) keys.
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

std::vector<std::string> rendered(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(render(r));
  return out;
}

class GroupingTest : public TableFileTest {
};

constexpr int ID = 0, A = 1, Dc = 2, Sc = 3;

TEST_F(GroupingTest, GroupedQueriesGiveTheRowsOfTheModel) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto a_above_1 = [](const Row& r) { return !r[A].null && r[A].i > 1; };
  auto more_than_one = [](size_t at) {
    return [at](const Row& o) { return o[at].i > 1; };
  };
  struct Case {
    const char* sql;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      // One key, NULL keys one group, every set function.
      {"SELECT A, COUNT(*) FROM T GROUP BY A", group(t, {A}, {{'c', -1}})},
      {"SELECT S, COUNT(*), COUNT(D) FROM T GROUP BY S", group(t, {Sc}, {{'c', -1}, {'c', Dc}})},
      {"SELECT A, SUM(ID), MIN(S), MAX(S) FROM T GROUP BY A", group(t, {A}, {{'s', ID}, {'n', Sc}, {'x', Sc}})},
      {"SELECT S, SUM(D), AVG(D), MIN(D), MAX(D) FROM T GROUP BY S",
       group(t, {Sc}, {{'s', Dc}, {'a', Dc}, {'n', Dc}, {'x', Dc}})},
      {"SELECT D, MIN(ID), MAX(A) FROM T GROUP BY D", group(t, {Dc}, {{'n', ID}, {'x', A}})},
      // Two keys.
      {"SELECT A, S, COUNT(*), MAX(ID) FROM T GROUP BY A, S", group(t, {A, Sc}, {{'c', -1}, {'x', ID}})},
      {"SELECT S, A, SUM(D) FROM T GROUP BY S, A", group(t, {Sc, A}, {{'s', Dc}})},
      // A key that is not selected gives one row per group all the same.
      {"SELECT COUNT(*) FROM T GROUP BY A", [&] {
         std::vector<Row> rows = group(t, {A}, {{'c', -1}});
         for (Row& r : rows) r.erase(r.begin());
         return rows;
       }()},
      // HAVING on a set function (a last group of one row left out too) and on a key.
      {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1", group(t, {A}, {{'c', -1}}, nullptr, more_than_one(1))},
      {"SELECT D, COUNT(*) FROM T GROUP BY D HAVING COUNT(*) > 1", group(t, {Dc}, {{'c', -1}}, nullptr, more_than_one(1))},
      {"SELECT A, SUM(ID) FROM T GROUP BY A HAVING A > 1",
       group(t, {A}, {{'s', ID}}, nullptr, [](const Row& o) { return !o[0].null && o[0].i > 1; })},
      {"SELECT A, MAX(ID) FROM T GROUP BY A HAVING SUM(ID) > 10",
       [&] {
         std::vector<Row> rows = group(t, {A}, {{'x', ID}, {'s', ID}}, nullptr,
                                       [](const Row& o) { return !o[2].null && o[2].i > 10; });
         for (Row& r : rows) r.pop_back();
         return rows;
       }()},
      {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 100", {}},
      // With WHERE, with ORDER BY.
      {"SELECT A, COUNT(*), SUM(D) FROM T WHERE A > 1 GROUP BY A", group(t, {A}, {{'c', -1}, {'s', Dc}}, a_above_1)},
      {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY 2 DESC, 1",
       order(group(t, {A}, {{'c', -1}}), {{1, true}, {0, false}})},
      {"SELECT S, MAX(ID) FROM T GROUP BY S ORDER BY S DESC", order(group(t, {Sc}, {{'x', ID}}), {{0, true}})},
      // An expression as the key.
      {"SELECT A + 1, COUNT(*) FROM T GROUP BY A + 1", [&] {
         std::vector<Row> rows = group(t, {A}, {{'c', -1}});
         for (Row& r : rows) {
           if (!r[0].null) ++r[0].i;
         }
         return rows;
       }()},
      // A table without key; no rows at all give no group.
      {"SELECT A, COUNT(*), MIN(S) FROM U GROUP BY A", group(u, {0}, {{'c', -1}, {'n', 1}})},
      {"SELECT A, COUNT(*) FROM T WHERE A > 100 GROUP BY A", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }
}

// DISTINCT reads the groups: each distinct group count once, ascending.
TEST_F(GroupingTest, DistinctOverGroups) {
  std::vector<Row> counts;
  for (const Row& g : group(model_t(), {A}, {{'c', -1}})) counts.push_back(Row{g[1]});
  std::vector<std::string> expected = rendered(order(counts, {{0, false}}));
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(query("SELECT DISTINCT COUNT(*) FROM T GROUP BY A"), expected);
}

TEST_F(GroupingTest, GroupedQueryRunsAgainOnANewExecute) {
  SQLHSTMT prepared = statement();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(prepared, text("SELECT A, COUNT(*) FROM T GROUP BY A"), SQL_NTS)));
  const std::vector<std::string> expected = rendered(group(model_t(), {A}, {{'c', -1}}));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(prepared))) << first_message(SQL_HANDLE_STMT, prepared);
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(prepared)) != SQL_NO_DATA) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, prepared);
      std::swap(stmt_, prepared);
      rows.push_back(current_row());
      std::swap(stmt_, prepared);
    }
    SQLCloseCursor(prepared);
    EXPECT_EQ(rows, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace tw::testing
