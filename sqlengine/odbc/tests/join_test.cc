// Joined tables (INNER, LEFT, RIGHT and FULL JOIN) through the driver
// manager on the storage driver for tests: tables of queries whose expected
// rows a plain model of the joins computes from the test tables, in the
// order the joins give them (the outer side's order, then a FULL join's
// unmatched inner rows in their order), or as a multiset where the query
// reads a joined table beside another table.
#include <algorithm>
#include <cstdio>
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

// V (K, N) and the empty E (A, S), beside T and U of the model.
const std::vector<Row>& model_v() {
  static const std::vector<Row> rows = {
      {I(1), S("one")}, {I(4), S("four")}, {I(9), S("nine")}, {N('i'), S("none")}, {I(4), S("vier")},
  };
  return rows;
}
const std::vector<Row> kEmpty;

std::string tables_file() {
  std::string out = table_file();
  out += "table V\ncolumn K INTEGER\ncolumn N VARCHAR(10)\n";
  for (const Row& r : model_v()) {
    out += "row " + (r[0].null ? std::string("\\N") : render(r[0])) + "|" + render(r[1]) + "\n";
  }
  out += "table E\ncolumn A INTEGER\ncolumn S VARCHAR(10)\n";
  return out;
}

enum class Kind { kInner, kLeft, kRight, kFull };
using Match = std::function<bool(const Row& left, const Row& right)>;

Row nulls(size_t width) { return Row(width, N('i')); }

Row joined(const Row& l, const Row& r) {
  Row out = l;
  out.insert(out.end(), r.begin(), r.end());
  return out;
}

// The model of a join: left columns, then right columns. The outer side (the
// right one for RIGHT) is read in its order, each of its rows with its
// matching inner rows in their order, or once with the inner side NULL; a
// FULL join then gives the inner rows that never matched, left side NULL.
std::vector<Row> join(Kind kind, const std::vector<Row>& left, size_t left_width,
                      const std::vector<Row>& right, size_t right_width, const Match& on) {
  std::vector<Row> out;
  if (kind == Kind::kRight) {
    for (const Row& r : right) {
      bool matched = false;
      for (const Row& l : left) {
        if (!on(l, r)) continue;
        matched = true;
        out.push_back(joined(l, r));
      }
      if (!matched) out.push_back(joined(nulls(left_width), r));
    }
    return out;
  }
  std::vector<bool> inner_matched(right.size(), false);
  for (const Row& l : left) {
    bool matched = false;
    for (size_t k = 0; k < right.size(); ++k) {
      if (!on(l, right[k])) continue;
      matched = true;
      inner_matched[k] = true;
      out.push_back(joined(l, right[k]));
    }
    if (!matched && kind != Kind::kInner) out.push_back(joined(l, nulls(right_width)));
  }
  if (kind == Kind::kFull) {
    for (size_t k = 0; k < right.size(); ++k) {
      if (!inner_matched[k]) out.push_back(joined(nulls(left_width), right[k]));
    }
  }
  return out;
}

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

std::vector<std::string> rendered(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(render(r));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// SQL's = over two cells: TRUE only when neither is NULL.
bool eq(const Cell& a, const Cell& b) { return !a.null && !b.null && compare(a, b) == 0; }

// Columns of T (ID, A, D, S), U (A, S), V (K, N) and E (A, S).
constexpr int ID = 0, TA = 1, TD = 2, TS = 3;
constexpr size_t kT = 4, kU = 2, kV = 2, kE = 2;

class JoinTest : public TableFileTest {
 protected:
  std::string tables() const override { return tables_file(); }
};

struct Case {
  const char* sql;
  std::vector<Row> expected;
};

// Two tables joined on T.A = U.A, every kind: matched pairs, outer rows
// with two partners twice, unmatched rows once with the other side NULL
// (NULL keys never match), a FULL join's unmatched U rows after the others.
TEST_F(JoinTest, EveryKindGivesTheRowsOfTheModel) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto on_a = [](const Row& l, const Row& r) { return eq(l[TA], r[0]); };
  const std::vector<int> cols = {ID, TA, 4, 5};  // T.ID, T.A, U.A, U.S
  const Case cases[] = {
      {"SELECT T.ID, T.A, U.A, U.S FROM T LEFT JOIN U ON T.A = U.A",
       project(join(Kind::kLeft, t, kT, u, kU, on_a), cols)},
      {"SELECT T.ID, T.A, U.A, U.S FROM T LEFT OUTER JOIN U ON U.A = T.A",
       project(join(Kind::kLeft, t, kT, u, kU, on_a), cols)},
      {"SELECT T.ID, T.A, U.A, U.S FROM T RIGHT JOIN U ON T.A = U.A",
       project(join(Kind::kRight, t, kT, u, kU, on_a), cols)},
      {"SELECT T.ID, T.A, U.A, U.S FROM T FULL OUTER JOIN U ON T.A = U.A",
       project(join(Kind::kFull, t, kT, u, kU, on_a), cols)},
      // USING keeps the join out of the FROM list as a joined table.
      {"SELECT T.ID, T.A, U.A, U.S FROM T INNER JOIN U USING (A)",
       project(join(Kind::kInner, t, kT, u, kU, on_a), cols)},
      {"SELECT T.ID, T.A, U.A, U.S FROM T JOIN U ON T.A = U.A",
       project(join(Kind::kInner, t, kT, u, kU, on_a), cols)},
      // Every column of both sides, left then right.
      {"SELECT * FROM T LEFT JOIN U ON T.A = U.A", join(Kind::kLeft, t, kT, u, kU, on_a)},
      {"SELECT * FROM U FULL JOIN T ON T.A = U.A",
       join(Kind::kFull, u, kU, t, kT, [](const Row& l, const Row& r) { return eq(r[TA], l[0]); })},
      // A derived table as a side, named through its correlation name.
      {"SELECT T.ID, G.A, G.C FROM T LEFT JOIN (SELECT A, COUNT(*) AS C FROM U GROUP BY A) G ON T.A = G.A",
       [&] {
         std::vector<Row> groups;  // (A, COUNT(*)) of U
         for (const Row& r : u) {
           bool seen = false;
           for (Row& g : groups) {
             if (compare(g[0], r[0]) == 0) {
               g[1].i += 1;
               seen = true;
             }
           }
           if (!seen) groups.push_back({r[0], I(1)});
         }
         return project(join(Kind::kLeft, t, kT, groups, 2, on_a), {ID, 4, 5});
       }()},
      // Expressions over NULL-extended columns are NULL.
      {"SELECT T.ID, U.A + 1, U.S FROM T LEFT JOIN U ON T.A = U.A",
       [&] {
         std::vector<Row> rows = project(join(Kind::kLeft, t, kT, u, kU, on_a), {ID, 4, 5});
         for (Row& r : rows) {
           if (!r[1].null) r[1].i += 1;
         }
         return rows;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }
}

// ON conditions that read both sides beyond one equality, and joins whose
// query has a WHERE of its own, which is applied to the joined rows (NULL
// extension included).
TEST_F(JoinTest, ConditionsOnBothSidesAndWhere) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto on_a = [](const Row& l, const Row& r) { return eq(l[TA], r[0]); };
  auto on_a_id = [](const Row& l, const Row& r) { return eq(l[TA], r[0]) && l[ID].i > 3; };
  auto on_less = [](const Row& l, const Row& r) { return !l[TA].null && !r[0].null && l[TA].i < r[0].i; };
  auto on_or = [](const Row& l, const Row& r) { return eq(l[TS], r[1]) || l[ID].i == 9; };
  const std::vector<int> cols = {ID, 4, 5};  // T.ID, U.A, U.S
  const Case cases[] = {
      {"SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.A = U.A AND T.ID > 3",
       project(join(Kind::kLeft, t, kT, u, kU, on_a_id), cols)},
      {"SELECT T.ID, U.A, U.S FROM T RIGHT JOIN U ON T.A = U.A AND T.ID > 3",
       project(join(Kind::kRight, t, kT, u, kU, on_a_id), cols)},
      {"SELECT T.ID, U.A, U.S FROM T FULL JOIN U ON T.A = U.A AND T.ID > 3",
       project(join(Kind::kFull, t, kT, u, kU, on_a_id), cols)},
      {"SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.A < U.A",
       project(join(Kind::kLeft, t, kT, u, kU, on_less), cols)},
      {"SELECT T.ID, U.A, U.S FROM T FULL JOIN U ON T.A < U.A",
       project(join(Kind::kFull, t, kT, u, kU, on_less), cols)},
      {"SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.S = U.S OR T.ID = 9",
       project(join(Kind::kLeft, t, kT, u, kU, on_or), cols)},
      {"SELECT T.ID, U.A, U.S FROM T FULL JOIN U ON T.S = U.S OR T.ID = 9",
       project(join(Kind::kFull, t, kT, u, kU, on_or), cols)},
      // WHERE over the joined rows: an anti-join through the NULL extension,
      // a restriction of each side, a literal equality on the driving side.
      {"SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.A = U.A WHERE U.S IS NULL",
       project(join(Kind::kLeft, t, kT, u, kU, on_a), cols, [](const Row& r) { return r[5].null; })},
      {"SELECT T.ID, U.A, U.S FROM T FULL JOIN U ON T.A = U.A WHERE T.ID IS NULL OR U.A > 3",
       project(join(Kind::kFull, t, kT, u, kU, on_a), cols,
               [](const Row& r) { return r[ID].null || (!r[4].null && r[4].i > 3); })},
      {"SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.A = U.A WHERE T.ID = 4",
       project(join(Kind::kLeft, t, kT, u, kU, on_a), cols, [](const Row& r) { return r[ID].i == 4; })},
      {"SELECT T.ID, U.A, U.S FROM T RIGHT JOIN U ON T.A = U.A WHERE T.D > 2",
       project(join(Kind::kRight, t, kT, u, kU, on_a), cols,
               [](const Row& r) { return !r[TD].null && r[TD].d > 2; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }
}

// Empty sides: an empty preserved side gives no rows, an empty
// null-supplying side NULL-extends every row, and a FULL join with one empty
// side gives every row of the other once, whatever the ON condition.
TEST_F(JoinTest, EmptySides) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto on_a = [](const Row& l, const Row& r) { return eq(l[TA], r[0]); };
  auto on_ea = [](const Row& l, const Row& r) { return eq(l[0], r[0]); };
  auto always = [](const Row&, const Row&) { return true; };
  const Case cases[] = {
      {"SELECT T.ID, E.A, E.S FROM T LEFT JOIN E ON T.A = E.A",
       project(join(Kind::kLeft, t, kT, kEmpty, kE, on_a), {ID, 4, 5})},
      {"SELECT E.A, T.ID FROM E LEFT JOIN T ON T.A = E.A", {}},
      {"SELECT E.A, T.ID FROM T RIGHT JOIN E ON T.A = E.A", {}},
      {"SELECT T.ID, E.S FROM E RIGHT JOIN T ON T.A = E.A",
       project(join(Kind::kRight, kEmpty, kE, t, kT, [](const Row& l, const Row& r) { return eq(l[0], r[TA]); }),
               {2, 1})},
      {"SELECT E.A, E.S, U.A, U.S FROM E FULL JOIN U ON E.A = U.A", join(Kind::kFull, kEmpty, kE, u, kU, on_ea)},
      {"SELECT E.A, E.S, U.A, U.S FROM E FULL JOIN U ON 1 = 1", join(Kind::kFull, kEmpty, kE, u, kU, always)},
      {"SELECT U.A, U.S, E.A, E.S FROM U FULL JOIN E ON 1 = 1", join(Kind::kFull, u, kU, kEmpty, kE, always)},
      {"SELECT E.A, U.S FROM E INNER JOIN U USING (A)", {}},
      {"SELECT T.ID, U.S FROM T LEFT JOIN U ON T.A = U.A AND 1 = 0",
       project(join(Kind::kLeft, t, kT, u, kU, [](const Row&, const Row&) { return false; }), {ID, 5})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }
}

// Three tables: a join whose side is itself joined, and a joined table
// beside a plain table in the FROM list, which runs the join again for every
// row of the other table when the joined table is the inner loop.
TEST_F(JoinTest, JoinsInsideThreeTableQueries) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  const std::vector<Row>& v = model_v();
  auto on_a = [](const Row& l, const Row& r) { return eq(l[TA], r[0]); };
  const std::vector<Row> tu_left = join(Kind::kLeft, t, kT, u, kU, on_a);
  const std::vector<Row> tu_full = join(Kind::kFull, t, kT, u, kU, on_a);
  const std::vector<Row> tu_right = join(Kind::kRight, t, kT, u, kU, on_a);
  // (T ? U) rows: T.ID 0, T.A 1, T.D 2, T.S 3, U.A 4, U.S 5; V after them.
  auto on_id_k = [](const Row& l, const Row& r) { return eq(l[ID], r[0]); };
  auto on_ua_k = [](const Row& l, const Row& r) { return eq(l[4], r[0]); };
  const Case ordered[] = {
      {"SELECT T.ID, U.S, V.N FROM T LEFT JOIN U ON T.A = U.A LEFT JOIN V ON T.ID = V.K",
       project(join(Kind::kLeft, tu_left, kT + kU, v, kV, on_id_k), {ID, 5, 7})},
      {"SELECT T.ID, U.A, V.K, V.N FROM T FULL JOIN U ON T.A = U.A FULL JOIN V ON U.A = V.K",
       project(join(Kind::kFull, tu_full, kT + kU, v, kV, on_ua_k), {ID, 4, 6, 7})},
      {"SELECT T.ID, U.A, V.N FROM (T RIGHT JOIN U ON T.A = U.A) INNER JOIN V ON U.A = V.K",
       project(join(Kind::kInner, tu_right, kT + kU, v, kV, on_ua_k), {ID, 4, 7})},
      {"SELECT V.N, T.ID, U.S FROM V LEFT JOIN (T LEFT JOIN U ON T.A = U.A) ON V.K = T.ID",
       project(join(Kind::kLeft, v, kV, tu_left, kT + kU, [](const Row& l, const Row& r) { return eq(l[0], r[ID]); }),
               {1, 2, 7})},
      // The inner side's rows spooled and read again, with the NULLs of the
      // join inside it kept when the outer join marks its own.
      {"SELECT V.N, T.ID, U.S FROM V FULL JOIN (T LEFT JOIN U ON T.A = U.A) ON V.K = T.ID",
       project(join(Kind::kFull, v, kV, tu_left, kT + kU, [](const Row& l, const Row& r) { return eq(l[0], r[ID]); }),
               {1, 2, 7})},
  };
  for (const Case& c : ordered) {
    EXPECT_EQ(query(c.sql), rendered(c.expected)) << c.sql;
  }

  // Beside V: every V row with every joined row the WHERE accepts.
  auto beside = [&](const std::vector<Row>& joined_rows, const std::function<bool(const Row&, const Row&)>& where,
                    const std::vector<int>& v_cols, const std::vector<int>& j_cols) {
    std::vector<Row> out;
    for (const Row& a : v) {
      for (const Row& b : joined_rows) {
        if (!where(a, b)) continue;
        Row r;
        for (int c : v_cols) r.push_back(a[static_cast<size_t>(c)]);
        for (int c : j_cols) r.push_back(b[static_cast<size_t>(c)]);
        out.push_back(r);
      }
    }
    return rendered(out);
  };
  struct Unordered {
    const char* sql;
    std::vector<std::string> expected;
  };
  const Unordered unordered[] = {
      {"SELECT V.N, T.ID, U.S FROM V, T LEFT JOIN U ON T.A = U.A WHERE V.K = T.ID",
       beside(tu_left, [](const Row& a, const Row& b) { return eq(a[0], b[ID]); }, {1}, {ID, 5})},
      {"SELECT V.N, T.ID, U.A FROM V, T FULL JOIN U ON T.A = U.A WHERE V.K = U.A",
       beside(tu_full, [](const Row& a, const Row& b) { return eq(a[0], b[4]); }, {1}, {ID, 4})},
      {"SELECT V.N, T.ID, U.A FROM T FULL JOIN U ON T.A = U.A, V WHERE V.N = 'four' OR V.N = 'none'",
       beside(tu_full, [](const Row& a, const Row&) { return a[1].s == "four" || a[1].s == "none"; }, {1}, {ID, 4})},
      {"SELECT V.N, T.ID, U.A FROM V, T RIGHT JOIN U ON T.A = U.A",
       beside(tu_right, [](const Row&, const Row&) { return true; }, {1}, {ID, 4})},
  };
  for (const Unordered& c : unordered) {
    EXPECT_EQ(sorted(query(c.sql)), sorted(c.expected)) << c.sql;
  }
}

// A FULL join whose ON condition fails for some pairs (a division by zero)
// counts those pairs as unmatched: their rows come NULL-extended.
TEST_F(JoinTest, OnConditionErrorIsNoMatch) {
  const std::vector<Row>& t = model_t();
  const std::vector<Row>& u = model_u();
  auto on = [](const Row& l, const Row& r) {
    return !l[TA].null && l[TA].i != 3 && !r[0].null && 6 / (l[TA].i - 3) == r[0].i;
  };
  EXPECT_EQ(query("SELECT T.ID, U.A FROM T FULL JOIN U ON 6 / (T.A - 3) = U.A"),
            rendered(project(join(Kind::kFull, t, kT, u, kU, on), {ID, 4})));
}

// A prepared join executed again with another parameter value in its ON
// condition: each execution sets up the sides afresh and reads the value
// bound then.
TEST_F(JoinTest, PreparedJoinRunsAgainWithEachParameterValue) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLPrepare(stmt_, text("SELECT T.ID, U.A, U.S FROM T LEFT JOIN U ON T.A = U.A AND U.A > ?"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER bound = 0;
  SQLSMALLINT type = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeParam(stmt_, 1, &type, nullptr, nullptr, nullptr)));
  EXPECT_EQ(type, SQL_INTEGER);  // U.A's
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &bound, 0, nullptr)));
  for (SQLINTEGER limit : {0, 2, 5}) {
    bound = limit;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << first_message(SQL_HANDLE_STMT, stmt_);
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
      rows.push_back(current_row());
    }
    SQLCloseCursor(stmt_);
    auto on = [limit](const Row& l, const Row& r) { return eq(l[TA], r[0]) && r[0].i > limit; };
    EXPECT_EQ(rows, rendered(project(join(Kind::kLeft, model_t(), kT, model_u(), kU, on), {ID, 4, 5})))
        << "limit " << limit;
  }
}

// A static cursor over a FULL join: every row is spooled as it is read, so
// the joined rows, NULL-extended ones included, come back in any order.
TEST_F(JoinTest, StaticCursorScrollsTheJoinedRows) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLExecDirect(stmt_, text("SELECT T.ID, U.A, U.S FROM T FULL JOIN U ON T.A = U.A"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  const std::vector<std::string> rows = rendered(project(
      join(Kind::kFull, model_t(), kT, model_u(), kU, [](const Row& l, const Row& r) { return eq(l[TA], r[0]); }),
      {ID, 4, 5}));
  const int n = static_cast<int>(rows.size());
  const struct {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int row;  // 1-based
  } steps[] = {{SQL_FETCH_LAST, 0, n}, {SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_ABSOLUTE, n - 1, n - 1},
               {SQL_FETCH_PRIOR, 0, n - 2}, {SQL_FETCH_ABSOLUTE, 3, 3}, {SQL_FETCH_NEXT, 0, 4}};
  for (const auto& step : steps) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt_, step.orientation, step.offset)))
        << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(current_row(), rows[static_cast<size_t>(step.row - 1)]) << step.orientation << " " << step.offset;
  }
}

// GROUP BY over joined rows: the groups of a side's column, NULL-extended
// rows one group, with set functions over both sides and HAVING.
TEST_F(JoinTest, GroupingOverJoinedRows) {
  auto on_a = [](const Row& l, const Row& r) { return eq(l[TA], r[0]); };
  // Groups of column key in ascending order (NULL first): key, COUNT(*),
  // MAX(column max_of), SUM(column sum_of).
  auto grouped = [](const std::vector<Row>& rows, size_t key, size_t max_of, size_t sum_of, long long min_count) {
    std::vector<Row> keys;
    for (const Row& r : rows) {
      bool seen = false;
      for (const Row& k : keys) seen = seen || compare(k[0], r[key]) == 0;
      if (!seen) keys.push_back({r[key]});
    }
    std::sort(keys.begin(), keys.end(), [](const Row& a, const Row& b) { return compare(a[0], b[0]) < 0; });
    std::vector<Row> out;
    for (const Row& k : keys) {
      long long count = 0;
      Cell max = N('i'), sum = N('i');
      for (const Row& r : rows) {
        if (compare(r[key], k[0]) != 0) continue;
        ++count;
        const Cell& m = r[max_of];
        if (!m.null && (max.null || m.i > max.i)) max = m;
        const Cell& a = r[sum_of];
        if (!a.null) sum = I((sum.null ? 0 : sum.i) + a.i);
      }
      if (count >= min_count) out.push_back({k[0], I(count), max, sum});
    }
    return rendered(out);
  };
  EXPECT_EQ(query("SELECT U.S, COUNT(*), MAX(T.ID), SUM(U.A) FROM T LEFT JOIN U ON T.A = U.A GROUP BY U.S"),
            grouped(join(Kind::kLeft, model_t(), kT, model_u(), kU, on_a), 5, ID, 4, 1));
  EXPECT_EQ(query("SELECT U.S, COUNT(*), MAX(T.ID), SUM(U.A) FROM T FULL JOIN U ON T.A = U.A GROUP BY U.S "
                  "HAVING COUNT(*) > 1"),
            grouped(join(Kind::kFull, model_t(), kT, model_u(), kU, on_a), 5, ID, 4, 2));
}

// Bound columns: each joined row lands in the application's buffers, the
// NULL-extended columns with SQL_NULL_DATA, in rowsets of three rows.
TEST_F(JoinTest, BoundColumnsTakeTheJoinedRows) {
  constexpr SQLULEN kRows = 3;
  SQLINTEGER id[kRows] = {};
  char s[kRows][16] = {};
  SQLLEN id_ind[kRows] = {}, s_ind[kRows] = {};
  SQLULEN fetched = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt_, 1, SQL_C_SLONG, id, 0, id_ind)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt_, 2, SQL_C_CHAR, s, sizeof s[0], s_ind)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text("SELECT T.ID, U.S FROM T RIGHT JOIN U ON T.A = U.A"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  std::vector<std::string> rows;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
    for (SQLULEN r = 0; r < fetched; ++r) {
      rows.push_back((id_ind[r] == SQL_NULL_DATA ? std::string("NULL") : std::to_string(id[r])) + "|" +
                     (s_ind[r] == SQL_NULL_DATA ? std::string("NULL") : std::string(s[r])));
    }
  }
  EXPECT_EQ(rows, rendered(project(join(Kind::kRight, model_t(), kT, model_u(), kU,
                                        [](const Row& l, const Row& r) { return eq(l[TA], r[0]); }),
                                   {ID, 5})));
}

}  // namespace
}  // namespace tw::testing
