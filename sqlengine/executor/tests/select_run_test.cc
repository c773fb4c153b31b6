// SELECT blocks run over the storage driver for tests: WHERE with
// pushed restrictions and OR branches, nested loops over several tables and
// set functions without GROUP BY, each compared with a plain model of the
// same rows; the restrictions the driver receives; row ids and row keys.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/executor/tests/query_fixture.h"
#include "sqlengine/executor/table_scan.h"

namespace tw::testing {
namespace {

using Int = std::optional<int>;
using Text = std::optional<std::string>;

struct TRow {
  Int a, b;
  Text s;
};
struct URow {
  Int a;
  Text c;
};
struct VRow {
  Int a, d;
};

const std::vector<TRow> kT = {
    {1, 2, "apple"}, {2, 2, "banana"}, {3, {}, "avocado"}, {4, 1, {}},      {1, 5, "berry"},
    {5, 5, "apricot"}, {{}, 3, "cherry"}, {6, 2, "blue"}, {3, 3, "alpha"},
};
const std::vector<URow> kU = {{1, "x"}, {3, "y"}, {3, "z"}, {5, "x"}, {9, "w"}};
const std::vector<VRow> kV = {{7, 70}, {3, 30}, {5, 50}, {1, 10}};  // 7 meets no U row

std::string cell(const Int& v) { return v ? std::to_string(*v) : "NULL"; }
std::string cell(const Text& v) { return v ? *v : "NULL"; }
std::string join(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "|" : "") + cells[i];
  return out;
}

std::string declarations(bool with_rows = true) {
  std::string text = "table T\ncolumn A INTEGER\ncolumn B INTEGER\ncolumn S VARCHAR(10)\n";
  auto raw = [](const auto& v) -> std::string {
    if (!v) return "\\N";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, int>) return std::to_string(*v);
    else return *v;
  };
  if (with_rows) {
    for (const TRow& r : kT) text += "row " + raw(r.a) + "|" + raw(r.b) + "|" + raw(r.s) + "\n";
  }
  text += "table U\ncolumn A INTEGER\ncolumn C VARCHAR(10)\n";
  for (const URow& r : kU) text += "row " + raw(r.a) + "|" + raw(r.c) + "\n";
  text += "table V\ncolumn A INTEGER\ncolumn D INTEGER\n";
  for (const VRow& r : kV) text += "row " + raw(r.a) + "|" + raw(r.d) + "\n";
  text += "table E\ncolumn X INTEGER\n";
  return text;
}

bool eq(const Int& x, int v) { return x && *x == v; }
bool starts(const Text& s, const std::string& prefix) { return s && s->rfind(prefix, 0) == 0; }

std::string t_row(const TRow& r) { return join({cell(r.a), cell(r.b), cell(r.s)}); }

class SelectRunTest : public QueryFixture {};

int32_t list_count_of(List* list) { return list != nullptr ? ListCount(list) : 0; }

struct WhereCase {
  const char* where;
  std::function<bool(const TRow&)> model;  // TRUE only; UNKNOWN is false
};

// Every WHERE gives the rows of the model; the same rows come from a plain
// scan of the table filtered by the model, so the restrictions the driver
// was handed lose and add no row.
TEST_F(SelectRunTest, WhereClausesReturnTheModelsRows) {
  connect(declarations());
  std::vector<std::string> model_all;
  for (const TRow& r : kT) model_all.push_back(t_row(r));
  const std::vector<std::string> plain = query("SELECT A, B, S FROM T");
  ASSERT_EQ(plain, model_all);  // in the driver's order

  const WhereCase cases[] = {
      {"A = 3", [](const TRow& r) { return eq(r.a, 3); }},
      {"A > 2 AND B < 5", [](const TRow& r) { return r.a && r.b && *r.a > 2 && *r.b < 5; }},
      {"A = 1 OR B = 2", [](const TRow& r) { return eq(r.a, 1) || eq(r.b, 2); }},
      {"S LIKE 'a%'", [](const TRow& r) { return starts(r.s, "a"); }},
      {"S IS NULL", [](const TRow& r) { return !r.s; }},
      {"B IS NOT NULL AND A = B", [](const TRow& r) { return r.a && r.b && *r.a == *r.b; }},
      {"A < B", [](const TRow& r) { return r.a && r.b && *r.a < *r.b; }},
      {"A <> 3 OR S LIKE 'b%' OR B IS NULL",
       [](const TRow& r) { return (r.a && *r.a != 3) || starts(r.s, "b") || !r.b; }},
      {"A + 1 = 4", [](const TRow& r) { return eq(r.a, 3); }},
      {"1 = 0", [](const TRow&) { return false; }},
      {"A IN (1, 3, 5)", [](const TRow& r) { return eq(r.a, 1) || eq(r.a, 3) || eq(r.a, 5); }},
      {"NOT (A = 1) AND B >= 2", [](const TRow& r) { return r.a && *r.a != 1 && r.b && *r.b >= 2; }},
      {"(A = 1 OR A = 3) AND (B = 2 OR B IS NULL)",
       [](const TRow& r) { return (eq(r.a, 1) || eq(r.a, 3)) && (eq(r.b, 2) || !r.b); }},
      // Comparisons inside a function's arguments are never handed to the
      // driver; the extracted ones beside them lose no row.
      {"ABS(A - 4) = 1 AND A > 2", [](const TRow& r) { return eq(r.a, 3) || eq(r.a, 5); }},
      {"UCASE(S) = 'ALPHA' AND A >= 0", [](const TRow& r) { return r.a && *r.a >= 0 && r.s == Text("alpha"); }},
      {"A >= 5 OR A <= 1 OR S = 'alpha'",
       [](const TRow& r) { return (r.a && (*r.a >= 5 || *r.a <= 1)) || r.s == Text("alpha"); }},
      // Comparisons with literals and columns decided in place: ranges,
      // either side, mixed number types, texts, AND chains whose left part
      // is not TRUE, NOT over UNKNOWN, and beside terms that need evaluating.
      {"A BETWEEN 2 AND 4", [](const TRow& r) { return r.a && *r.a >= 2 && *r.a <= 4; }},
      {"A NOT BETWEEN 2 AND 4", [](const TRow& r) { return r.a && (*r.a < 2 || *r.a > 4); }},
      {"3 < A", [](const TRow& r) { return r.a && *r.a > 3; }},
      {"A >= 2.5 AND B <= 2.0", [](const TRow& r) { return r.a && *r.a >= 3 && r.b && *r.b <= 2; }},
      {"S < 'b'", [](const TRow& r) { return r.s && *r.s < "b"; }},
      {"S BETWEEN 'apple' AND 'berry'", [](const TRow& r) { return r.s && *r.s >= "apple" && *r.s <= "berry"; }},
      {"A BETWEEN 1 AND 3 AND B > 1 AND S <> 'alpha'",
       [](const TRow& r) { return r.a && *r.a <= 3 && r.b && *r.b > 1 && r.s && *r.s != "alpha"; }},
      {"B < 2 AND A > 0 AND A < 9", [](const TRow& r) { return r.b && *r.b < 2 && r.a && *r.a > 0; }},
      {"NOT (B > 2)", [](const TRow& r) { return r.b && *r.b <= 2; }},
      {"NOT (A BETWEEN 2 AND 5 OR B = 5)",
       [](const TRow& r) { return r.a && (*r.a < 2 || *r.a > 5) && r.b && *r.b != 5; }},
      {"A < 2 OR B BETWEEN 3 AND 3", [](const TRow& r) { return (r.a && *r.a < 2) || eq(r.b, 3); }},
      {"A BETWEEN 1 AND 3 AND S LIKE 'a%'", [](const TRow& r) { return r.a && *r.a <= 3 && starts(r.s, "a"); }},
      {"A > B OR B IS NULL", [](const TRow& r) { return (r.a && r.b && *r.a > *r.b) || !r.b; }},
  };
  for (const WhereCase& c : cases) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kT.size(); ++i) {
      if (c.model(kT[i])) expected.push_back(plain[i]);
    }
    EXPECT_EQ(sorted(query(std::string("SELECT A, B, S FROM T WHERE ") + c.where)), sorted(expected))
        << c.where;
  }
}

// The first branch delivers its rows first; a later branch skips the rows an
// earlier one accepted (a NULL in the earlier condition does not count).
TEST_F(SelectRunTest, OrBranchesRunInTurnAndDeliverEachRowOnce) {
  connect(declarations());
  EXPECT_EQ(query("SELECT A, B FROM T WHERE A = 1 OR B = 2"),
            (std::vector<std::string>{"1|2", "1|5", "2|2", "6|2"}));
  EXPECT_EQ(query("SELECT A, B FROM T WHERE A = 3 OR B = 3"),
            (std::vector<std::string>{"3|NULL", "3|3", "NULL|3"}));
}

// The driver receives the restrictions of the table (their values computed)
// and the WHERE still decides; an inner table of a join gets its restriction
// with the outer row's value at every restart.
TEST_F(SelectRunTest, DriverReceivesThePushedRestrictions) {
  connect(declarations());
  clear_call_log();
  EXPECT_EQ(query("SELECT S FROM T WHERE A = 3 AND S LIKE 'a%' AND B IS NULL"),
            (std::vector<std::string>{"avocado"}));
  const std::vector<std::string> starts_t = log_lines("RDIStartQuery table=T");
  ASSERT_EQ(starts_t.size(), 1u);
  EXPECT_TRUE(contains(starts_t[0], "1 op11 '3' applied")) << starts_t[0];
  EXPECT_TRUE(contains(starts_t[0], "3 op14")) << starts_t[0];
  EXPECT_TRUE(contains(starts_t[0], "2 op15")) << starts_t[0];
  EXPECT_TRUE(contains(starts_t[0], "rows=1")) << starts_t[0];

  clear_call_log();
  EXPECT_EQ(sorted(query("SELECT V.D, U.C FROM V, U WHERE U.A = V.A")),
            sorted({"30|y", "30|z", "50|x", "10|x"}));
  std::vector<std::string> inner = log_lines("RDIStartQuery table=U");
  std::vector<std::string> outer = log_lines("RDIStartQuery table=V");
  if (inner.size() < outer.size()) std::swap(inner, outer);
  ASSERT_EQ(outer.size(), 1u);
  // One start for every row of the outer table (V's 3 or U's 5).
  EXPECT_TRUE(inner.size() == kV.size() || inner.size() == kU.size()) << inner.size();
  for (const std::string& line : inner) EXPECT_TRUE(contains(line, "op11 ")) << line;
}

// A WHERE of more AND terms, and an operand nested deeper, than a walk of
// the condition keeps on the C++ stack: every term is still found, pushed to
// the driver with its value, and tested.
TEST_F(SelectRunTest, LongAndDeepConditionsArePushedWhole) {
  connect(declarations());
  std::string where = "A >= 0";
  for (int i = 0; i < 40; ++i) where += " AND B >= " + std::to_string(i % 3);
  std::string deep = "3";
  for (int i = 0; i < 40; ++i) deep = "0 + (" + deep + ")";
  where += " AND A = " + deep;
  clear_call_log();
  EXPECT_EQ(query("SELECT A, B FROM T WHERE " + where), (std::vector<std::string>{"3|3"}));
  const std::vector<std::string> starts_t = log_lines("RDIStartQuery table=T");
  ASSERT_EQ(starts_t.size(), 1u);
  EXPECT_TRUE(contains(starts_t[0], "1 op11 '3'")) << starts_t[0];
  // The 41 comparisons with a constant, each pushed once.
  size_t pushed = 0;
  for (size_t at = starts_t[0].find(" op9 '"); at != std::string::npos; at = starts_t[0].find(" op9 '", at + 1)) {
    ++pushed;
  }
  EXPECT_EQ(pushed, 41u) << starts_t[0];
}

// More FROM tables than the restriction extraction keeps positions for on the
// C++ stack: each inner table still gets its key from the table before it.
TEST_F(SelectRunTest, ManyTableJoinGetsEveryRestriction) {
  connect(declarations());
  const int tables = 18;
  std::string from, where = "v0.A = 3";
  for (int i = 0; i < tables; ++i) {
    from += std::string(i ? ", " : "") + "V v" + std::to_string(i);
    if (i > 0) where += " AND v" + std::to_string(i) + ".A = v" + std::to_string(i - 1) + ".A";
  }
  EXPECT_EQ(query("SELECT v0.D, v17.D FROM " + from + " WHERE " + where),
            (std::vector<std::string>{"30|30"}));
}

// Nested loops over two and three tables, with OR branches over a join and
// tables without a matching row for some outer rows.
TEST_F(SelectRunTest, JoinsReturnTheNestedLoopModelsRows) {
  connect(declarations());
  struct JoinCase {
    const char* sql;
    std::vector<std::string> expected;
  };
  std::vector<JoinCase> cases;
  {
    JoinCase c{"SELECT T.A, T.S, U.C FROM T, U WHERE T.A = U.A", {}};
    for (const TRow& t : kT)
      for (const URow& u : kU)
        if (t.a && u.a && *t.a == *u.a) c.expected.push_back(join({cell(t.a), cell(t.s), cell(u.c)}));
    cases.push_back(c);
  }
  {
    JoinCase c{"SELECT T.S, U.C, V.D FROM T, U, V WHERE T.A = U.A AND U.A = V.A", {}};
    for (const TRow& t : kT)
      for (const URow& u : kU)
        for (const VRow& v : kV)
          if (t.a && u.a && v.a && *t.a == *u.a && *u.a == *v.a)
            c.expected.push_back(join({cell(t.s), cell(u.c), cell(v.d)}));
    cases.push_back(c);
  }
  {
    JoinCase c{"SELECT T.A, T.B, U.C FROM T, U WHERE T.A = U.A AND (U.C = 'x' OR T.B = 2)", {}};
    for (const TRow& t : kT)
      for (const URow& u : kU)
        if (t.a && u.a && *t.a == *u.a && (u.c == Text("x") || eq(t.b, 2)))
          c.expected.push_back(join({cell(t.a), cell(t.b), cell(u.c)}));
    cases.push_back(c);
  }
  {
    JoinCase c{"SELECT U.C, V.D FROM U, V", {}};
    for (const URow& u : kU)
      for (const VRow& v : kV) c.expected.push_back(join({cell(u.c), cell(v.d)}));
    cases.push_back(c);
  }
  {
    // V's first row (7) meets no U row, its 3 U rows, its 5 a U row without
    // a T row of A = 5 and B < 5, its 1 a T row again.
    JoinCase c{"SELECT V.A, U.C, T.S FROM V, U, T WHERE V.A = U.A AND U.A = T.A AND T.B < 5", {}};
    for (const VRow& v : kV)
      for (const URow& u : kU)
        for (const TRow& t : kT)
          if (v.a && u.a && t.a && *v.a == *u.a && *u.a == *t.a && t.b && *t.b < 5)
            c.expected.push_back(join({cell(v.a), cell(u.c), cell(t.s)}));
    cases.push_back(c);
  }
  {
    JoinCase c{"SELECT T.A, U.A FROM T, U WHERE T.A > 4 OR U.A > 8", {}};
    for (const TRow& t : kT)
      for (const URow& u : kU)
        if ((t.a && *t.a > 4) || (u.a && *u.a > 8)) c.expected.push_back(join({cell(t.a), cell(u.a)}));
    cases.push_back(c);
  }
  {
    JoinCase c{"SELECT T.A, E.X FROM T, E", {}};
    cases.push_back(c);
  }
  for (const JoinCase& c : cases) {
    EXPECT_EQ(sorted(query(c.sql)), sorted(c.expected)) << c.sql;
  }
}

// Conditions comparing a column of one table with a column of another are
// decided from the rows' own values: every operator, NULL keys (UNKNOWN, also
// under NOT), duplicate keys, outer rows without a match, text keys, a
// double against an integer, and the sides either way round. The inner
// table's start is handed the outer row's integer or text as its key.
TEST_F(SelectRunTest, ColumnAgainstColumnJoinsKeepEveryComparisonRule) {
  struct PRow {
    Int k;
    Text n;
    std::optional<double> f;
  };
  struct QRow {
    Int k;
    Text n;
  };
  const std::vector<PRow> p = {{1, "ab", 1.0}, {2, "cd", 2.5}, {2, "ab", {}}, {{}, "ef", 4.0},
                               {7, {}, 7.0},   {3, "zz", 3.0}, {4, "abcdefghij", 4.5}};
  // Texts as long as their column too, one equal and one a prefix.
  const std::vector<QRow> q = {{2, "ab"}, {1, "cd"}, {{}, "ab"}, {2, {}}, {3, "zz"}, {9, "ef"},
                               {4, "abcdefghij"}, {8, "abcdefghi"}};
  std::string text = "table P\ncolumn K INTEGER\ncolumn N VARCHAR(10)\ncolumn F DOUBLE\n";
  const auto raw_int = [](const Int& v) { return v ? std::to_string(*v) : std::string("\\N"); };
  const auto raw_text = [](const Text& v) { return v ? *v : std::string("\\N"); };
  for (const PRow& r : p) {
    text += "row " + raw_int(r.k) + "|" + raw_text(r.n) + "|" + (r.f ? std::to_string(*r.f) : "\\N") + "\n";
  }
  text += "table Q\ncolumn K INTEGER\ncolumn N VARCHAR(10)\n";
  for (const QRow& r : q) text += "row " + raw_int(r.k) + "|" + raw_text(r.n) + "\n";
  connect(text);
  // Three-valued: nullopt is UNKNOWN.
  using Truth = std::optional<bool>;
  const auto cmp = [](const auto& a, const auto& b, auto op) -> Truth {
    if (!a || !b) return std::nullopt;
    return op(*a, *b);
  };
  // AND (dominant FALSE) and OR (dominant TRUE) of two truths.
  const auto kleene = [](Truth x, Truth y, bool dominant) -> Truth {
    if (x == Truth(dominant) || y == Truth(dominant)) return dominant;
    if (!x || !y) return std::nullopt;
    return !dominant;
  };
  struct Shape {
    const char* sql;
    std::function<Truth(const PRow&, const QRow&)> on;
  };
  const std::vector<Shape> shapes = {
      {"P.K = Q.K", [&](const PRow& a, const QRow& b) { return cmp(a.k, b.k, std::equal_to<>()); }},
      {"Q.K = P.K", [&](const PRow& a, const QRow& b) { return cmp(b.k, a.k, std::equal_to<>()); }},
      {"P.K < Q.K", [&](const PRow& a, const QRow& b) { return cmp(a.k, b.k, std::less<>()); }},
      {"P.K >= Q.K", [&](const PRow& a, const QRow& b) { return cmp(a.k, b.k, std::greater_equal<>()); }},
      {"P.K <> Q.K", [&](const PRow& a, const QRow& b) { return cmp(a.k, b.k, std::not_equal_to<>()); }},
      {"P.N = Q.N", [&](const PRow& a, const QRow& b) { return cmp(a.n, b.n, std::equal_to<>()); }},
      {"P.N > Q.N", [&](const PRow& a, const QRow& b) { return cmp(a.n, b.n, std::greater<>()); }},
      {"P.F = Q.K", [&](const PRow& a, const QRow& b) {
         return a.f && b.k ? Truth(*a.f == static_cast<double>(*b.k)) : std::nullopt;
       }},
      {"NOT (P.K = Q.K)",
       [&](const PRow& a, const QRow& b) {
         const Truth t = cmp(a.k, b.k, std::equal_to<>());
         return t ? Truth(!*t) : std::nullopt;
       }},
      {"P.K = Q.K AND P.N = Q.N",
       [&](const PRow& a, const QRow& b) {
         return kleene(cmp(a.k, b.k, std::equal_to<>()), cmp(a.n, b.n, std::equal_to<>()), false);
       }},
      {"P.K = Q.K OR P.N = Q.N",
       [&](const PRow& a, const QRow& b) {
         return kleene(cmp(a.k, b.k, std::equal_to<>()), cmp(a.n, b.n, std::equal_to<>()), true);
       }},
  };
  for (const Shape& shape : shapes) {
    std::vector<std::string> expected;
    for (const PRow& a : p)
      for (const QRow& b : q)
        if (shape.on(a, b) == Truth(true)) expected.push_back(join({cell(a.k), cell(a.n), cell(b.k), cell(b.n)}));
    const std::string sql = std::string("SELECT P.K, P.N, Q.K, Q.N FROM P, Q WHERE ") + shape.sql;
    EXPECT_EQ(sorted(query(sql)), sorted(expected)) << sql;
  }
}

// A join key is re-tested on the inner rows, is a filter of the inner table
// and is the WHERE: its truth is taken once for all three. Conditions that
// mix such keys with other filters, terms no filter holds and OR branches
// over three tables (a row an earlier branch would take is that branch's)
// give the model's rows, NULL keys and an integer against a double included.
TEST_F(SelectRunTest, JoinKeysTestedOnceGiveTheModelsRows) {
  struct ARow {
    Int k;
    Text n;
  };
  struct BRow {
    Int k, m;
  };
  struct CRow {
    Int m;
    Text n;
    std::optional<double> f;
  };
  const std::vector<ARow> a = {{1, "x"}, {2, "y"}, {{}, "x"}, {2, {}}, {3, "z"}};
  const std::vector<BRow> b = {{1, 10}, {2, 20}, {2, {}}, {{}, 10}, {3, 30}, {4, 20}};
  const std::vector<CRow> c = {{10, "x", 1.0}, {20, "y", 2.0}, {20, "z", {}}, {{}, "y", 3.0}, {30, {}, 3.5}};
  const auto raw_int = [](const Int& v) { return v ? std::to_string(*v) : std::string("\\N"); };
  const auto raw_text = [](const Text& v) { return v ? *v : std::string("\\N"); };
  std::string text = "table A\ncolumn K INTEGER\ncolumn N VARCHAR(5)\n";
  for (const ARow& r : a) text += "row " + raw_int(r.k) + "|" + raw_text(r.n) + "\n";
  text += "table B\ncolumn K INTEGER\ncolumn M INTEGER\n";
  for (const BRow& r : b) text += "row " + raw_int(r.k) + "|" + raw_int(r.m) + "\n";
  text += "table C\ncolumn M INTEGER\ncolumn N VARCHAR(5)\ncolumn F DOUBLE\n";
  for (const CRow& r : c) {
    text += "row " + raw_int(r.m) + "|" + raw_text(r.n) + "|" + (r.f ? std::to_string(*r.f) : "\\N") + "\n";
  }
  connect(text);
  using Truth = std::optional<bool>;
  const auto cmp = [](const auto& x, const auto& y, auto op) -> Truth {
    if (!x || !y) return std::nullopt;
    return op(*x, *y);
  };
  const auto both = [](Truth x, Truth y) -> Truth {
    if (x == Truth(false) || y == Truth(false)) return false;
    if (!x || !y) return std::nullopt;
    return true;
  };
  const auto either = [](Truth x, Truth y) -> Truth {
    if (x == Truth(true) || y == Truth(true)) return true;
    if (!x || !y) return std::nullopt;
    return false;
  };
  struct Shape {
    const char* where;
    std::function<Truth(const ARow&, const BRow&, const CRow&)> model;
  };
  const std::vector<Shape> shapes = {
      {"A.K = B.K AND B.M = C.M",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         return both(cmp(x.k, y.k, std::equal_to<>()), cmp(y.m, z.m, std::equal_to<>()));
       }},
      {"B.K = A.K AND C.M = B.M AND A.N = C.N",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         return both(both(cmp(y.k, x.k, std::equal_to<>()), cmp(z.m, y.m, std::equal_to<>())),
                     cmp(x.n, z.n, std::equal_to<>()));
       }},
      {"A.K = B.K AND B.M = C.M AND (C.F > 1.5 OR C.F IS NULL)",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         const Truth f = z.f ? Truth(*z.f > 1.5) : Truth(true);
         return both(both(cmp(x.k, y.k, std::equal_to<>()), cmp(y.m, z.m, std::equal_to<>())), f);
       }},
      {"A.K < B.K AND B.M = C.M AND C.F >= A.K",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         const Truth f = z.f && x.k ? Truth(*z.f >= static_cast<double>(*x.k)) : std::nullopt;
         return both(both(cmp(x.k, y.k, std::less<>()), cmp(y.m, z.m, std::equal_to<>())), f);
       }},
      {"(A.K = B.K AND B.M = C.M) OR (A.N = C.N AND B.K = 2)",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         return either(both(cmp(x.k, y.k, std::equal_to<>()), cmp(y.m, z.m, std::equal_to<>())),
                       both(cmp(x.n, z.n, std::equal_to<>()), y.k ? Truth(*y.k == 2) : std::nullopt));
       }},
      {"A.K = B.K AND B.M = C.M OR A.N = C.N",
       [&](const ARow& x, const BRow& y, const CRow& z) {
         return either(both(cmp(x.k, y.k, std::equal_to<>()), cmp(y.m, z.m, std::equal_to<>())),
                       cmp(x.n, z.n, std::equal_to<>()));
       }},
  };
  for (const Shape& shape : shapes) {
    std::vector<std::string> expected;
    for (const ARow& x : a)
      for (const BRow& y : b)
        for (const CRow& z : c)
          if (shape.model(x, y, z) == Truth(true)) {
            expected.push_back(join({cell(x.k), cell(x.n), cell(y.k), cell(y.m), cell(z.m), cell(z.n)}));
          }
    const std::string sql = std::string("SELECT A.K, A.N, B.K, B.M, C.M, C.N FROM A, B, C WHERE ") + shape.where;
    EXPECT_EQ(sorted(query(sql)), sorted(expected)) << sql;
  }
}

// Set functions without GROUP BY: exactly one row, over some rows, no rows,
// a dead-end branch (which starts no table) and an empty table; then no data.
TEST_F(SelectRunTest, SetFunctionsGiveOneRow) {
  connect(declarations());
  struct SetCase {
    const char* sql;
    const char* row;
  };
  const SetCase cases[] = {
      {"SELECT COUNT(*), COUNT(B), SUM(A), MIN(S), MAX(A), AVG(A) FROM T", "9|8|25|alpha|6|3.125"},
      {"SELECT COUNT(*), COUNT(B), SUM(A), MIN(S), MAX(A), AVG(A) FROM T WHERE A > 100",
       "0|0|NULL|NULL|NULL|NULL"},
      {"SELECT COUNT(*), SUM(A) FROM T WHERE 1 = 0", "0|NULL"},
      {"SELECT COUNT(*), SUM(X), MAX(X) FROM E", "0|NULL|NULL"},
      {"SELECT COUNT(*), MIN(B) FROM T WHERE A = 1 OR B = 2", "4|2"},
      {"SELECT COUNT(*), SUM(U.A) FROM T, U WHERE T.A = U.A", "7|19"},
      {"SELECT SUM(A) + 1, COUNT(*) * 2 FROM T WHERE S LIKE 'b%'", "10|6"},
  };
  for (const SetCase& c : cases) {
    clear_call_log();
    select_plan* plan = validate(c.sql);
    ASSERT_NE(plan, nullptr) << c.sql;
    ASSERT_EQ(start(plan), 0) << c.sql << ": " << first_diagnostic();
    EXPECT_EQ(fetch_row(), c.row) << c.sql;
    EXPECT_EQ(fetch_row(), "") << c.sql;
    EXPECT_EQ(last_fetch_, 100) << c.sql;
    EXPECT_EQ(fetch_row(), "") << c.sql;
    EXPECT_EQ(last_fetch_, 100) << c.sql;
    if (std::string(c.sql).find("1 = 0") != std::string::npos) {
      EXPECT_TRUE(log_lines("RDIStartQuery").empty()) << c.sql;
    }
  }
}

// A prepared query run again after its run was released, and restarted in
// place, gives its rows (and its set functions) anew.
TEST_F(SelectRunTest, RunAgainAndRestartGiveTheSameRows) {
  connect(declarations());
  select_plan* plan = validate("SELECT COUNT(*), MAX(U.C) FROM T, U WHERE T.A = U.A AND U.A < 5");
  ASSERT_NE(plan, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    EXPECT_EQ(fetch_row(), "6|z");
    EXPECT_EQ(fetch_row(), "");
    if (pass == 1) {
      ASSERT_EQ(restart_single_exec(&stmt_, plan, run()), 0);
      EXPECT_EQ(fetch_row(), "6|z");
      EXPECT_EQ(fetch_row(), "");
    }
    release_exec_select(plan, &stmt_);
    EXPECT_EQ(plan->single_exec, nullptr);
    EXPECT_EQ(plan->column_values, nullptr);
  }
}

// One prepared query run with other parameter values: the restriction's
// value and a LIKE pattern given as parameters are taken anew at every run.
TEST_F(SelectRunTest, ParametersAreReadAtEveryRun) {
  connect(declarations());
  select_plan* plan = validate("SELECT S FROM T WHERE A >= ? AND S LIKE ?");
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(list_count_of(plan->parameters), 2);
  auto* low = static_cast<sql_parameter_marker*>(ListData(ListFirst(plan->parameters)));
  auto* pattern = static_cast<sql_parameter_marker*>(ListData(ListNext(ListFirst(plan->parameters))));
  struct RunCase {
    int low;
    const char* pattern;
    std::vector<std::string> rows;
  };
  const RunCase runs[] = {
      {3, "a%", {"avocado", "apricot", "alpha"}},
      {1, "b%", {"banana", "berry", "blue"}},
      {5, "%", {"apricot", "blue"}},
      {7, "a%", {}},
  };
  for (const RunCase& r : runs) {
    low->bound_value = integer(r.low);
    pattern->bound_value = text(r.pattern);
    clear_call_log();
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    std::vector<std::string> rows;
    for (std::string row = fetch_row(); last_fetch_ != 100 && row != "<error>"; row = fetch_row()) {
      rows.push_back(row);
    }
    EXPECT_EQ(rows, r.rows) << r.low << " " << r.pattern;
    const std::vector<std::string> lines = log_lines("RDIStartQuery table=T");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "1 op9 '" + std::to_string(r.low) + "' applied")) << lines[0];
    release_exec_select(plan, &stmt_);
  }
}

// Texts as long as their column, past the inline buffers of short Values,
// are read whole; a longer declared column holds a short text and NULL.
TEST_F(SelectRunTest, TextsAsLongAsTheirColumnAreReadWhole) {
  const std::string full(300, 'x');
  connect("table W\ncolumn S VARCHAR(300)\ncolumn B INTEGER\nrow " + full + "|1\nrow ab|2\nrow \\N|3\n");
  EXPECT_EQ(query("SELECT S, B FROM W"),
            (std::vector<std::string>{full + "|1", "ab|2", "NULL|3"}));
  EXPECT_EQ(query("SELECT B FROM W WHERE S = '" + full + "'"), (std::vector<std::string>{"1"}));
}

// A cancel or a passed deadline stops a scan at its next row with the
// multiplexer's diagnostic, and the run can still be released.
TEST_F(SelectRunTest, CancelAndTimeOutStopAScan) {
  connect(declarations());
  struct StopCase {
    bool cancel;
    const char* sqlstate;
  };
  for (const StopCase& c : {StopCase{true, "HY008"}, StopCase{false, "HYT00"}}) {
    select_plan* plan = validate("SELECT T.A, U.C FROM T, U");
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    EXPECT_NE(fetch_row(), "");
    EXPECT_NE(fetch_row(), "");
    if (c.cancel) {
      stmt_.async_cancel = 1;
    } else {
      stmt_.state = 2;  // executing
      stmt_.deadline = 1;
    }
    EXPECT_EQ(fetch_row(), "<error>");
    EXPECT_EQ(last_fetch_, -1);
    EXPECT_TRUE(contains(first_diagnostic(), c.sqlstate)) << first_diagnostic();
    stmt_.state = 0;
    stmt_.deadline = 0;
    stmt_.async_cancel = 0;
    finish();
  }
}

// A three-table join whose middle table has no row for some outer rows,
// restarted in place as a correlated sub-query would be, gives all its rows
// at every pass.
TEST_F(SelectRunTest, RestartedThreeTableJoinGivesAllRowsAgain) {
  connect(declarations());
  const char* text = "SELECT V.A, U.C, T.S FROM V, U, T WHERE V.A = U.A AND U.A = T.A AND V.D > 0";
  std::vector<std::string> expected;
  for (const VRow& v : kV)
    for (const URow& u : kU)
      for (const TRow& t : kT)
        if (v.a && u.a && t.a && *v.a == *u.a && *u.a == *t.a)
          expected.push_back(join({cell(v.a), cell(u.c), cell(t.s)}));
  select_plan* plan = validate(text);
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(start(plan), 0) << first_diagnostic();
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::string> rows;
    for (std::string row = fetch_row(); last_fetch_ != 100 && row != "<error>"; row = fetch_row()) {
      rows.push_back(row);
    }
    EXPECT_EQ(sorted(rows), sorted(expected)) << "pass " << pass;
    ASSERT_EQ(restart_single_exec(&stmt_, plan, run()), 0) << first_diagnostic();
  }
}

// The row id under -1 (4 bytes) or the 32-byte row key under -2 is read with
// every row, whichever the driver offers.
TEST_F(SelectRunTest, RowIdsAndRowKeysAreReadWithTheRow) {
  struct KeyCase {
    const char* extra;
    int32_t code;
  };
  const KeyCase cases[] = {{"", RDI_COLUMN_ROW_ID}, {";ROWKEY=32", RDI_COLUMN_ROW_KEY}};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.extra);
    connect("table K\ncolumn A INTEGER\nrow 10\nrow 20\nrow 30\n", c.extra);
    select_plan* plan = validate("SELECT A FROM K WHERE A > 10");
    ASSERT_NE(plan, nullptr);
    plan_table* table = plan->tables[0];
    ASSERT_EQ(table->info.pk_column_count, 1);
    ASSERT_NE(table->key_columns, nullptr);
    EXPECT_EQ(table->key_columns[0], c.code);
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    for (int32_t expected_id : {2, 3}) {
      EXPECT_EQ(fetch_row(), std::to_string(expected_id * 10));
      const Value* id = static_cast<Value**>(plan->row_ids)[0];
      if (c.code == RDI_COLUMN_ROW_ID) {
        EXPECT_EQ(id->type, TW_VALUE_INTEGER);
        EXPECT_EQ(id->payload.integer, expected_id);
      } else {
        EXPECT_EQ(id->type, TW_VALUE_CHAR);
        EXPECT_EQ(id->length, 32);
        int32_t head = 0;
        std::memcpy(&head, id->payload.text, 4);
        EXPECT_EQ(head, expected_id);
      }
    }
    EXPECT_EQ(fetch_row(), "");
    finish();
    SMXDisconnect(smx_);
    SMXClose(smx_);
    ASSERT_EQ(SMXOpen(&dbc_, &smx_, nullptr, nullptr), 0);
    dbc_.smx = smx_;
    attributes_ = static_cast<con_str*>(tw_mem_alloc(pool_, sizeof(con_str)));
    init_con_str(attributes_);
    dbc_.attributes = attributes_;
  }
}

}  // namespace
}  // namespace tw::testing

namespace tw::testing {
namespace {

// Re-tests of pushed restrictions on the rows a driver returns. The driver
// for tests applies every comparison it is given; a restriction whose column
// number it does not know (0) it leaves to the engine, as a driver that
// ignores its restrictions would, while the engine still tests it through
// the restriction's column reference.
class RetestTest : public QueryFixture {
 protected:
  // The B values of the rows the scan of table 0 returns, the WHERE left
  // aside, with the first restriction left to the engine.
  std::vector<int> scan_with_left_restriction(const std::string& text) {
    select_plan* plan = validate(text);
    if (plan == nullptr || start(plan) != 0) return {-1};
    exec_branch* branch = &run()->branches[0];
    restriction_set* set = &branch->restrictions[0];
    if (set->count < 1) return {-2};
    set->array[0]->column_id = 0;
    table_scan* scan = &branch->execlets[0];
    if (start_table(scan, set, &stmt_, run()) != 0) return {-3};
    std::vector<int> rows;
    auto* const* const* values = static_cast<Value* const* const*>(plan->column_values);
    for (int32_t rc = fetch_table_row(scan, set, &stmt_, branch, run()); rc == 0 || rc == 1;
         rc = fetch_table_row(scan, set, &stmt_, branch, run())) {
      rows.push_back(values[0][1]->payload.integer);
    }
    return rows;
  }
};

// Eleven matching rows make the tests thin out: the non-matching rows 12
// and 20 pass untested (counter 11 and 19), row 21 is tested at counter 20
// and dropped, which starts the schedule again, so row 22 is dropped too.
TEST_F(RetestTest, AnIgnoredComparisonIsRetestedOnAThinningSchedule) {
  std::string text = "table R\ncolumn A INTEGER\ncolumn B INTEGER\ncolumn S VARCHAR(10)\n";
  for (int b = 1; b <= 23; ++b) {
    const bool other = b == 12 || b == 20 || b == 21 || b == 22;
    text += "row " + std::string(other ? "2" : "1") + "|" + std::to_string(b) + "|x\n";
  }
  connect(text);
  clear_call_log();
  std::vector<int> expected;
  for (int b = 1; b <= 20; ++b) expected.push_back(b);
  expected.push_back(23);
  EXPECT_EQ(scan_with_left_restriction("SELECT B FROM R WHERE A = 1"), expected);
  const std::vector<std::string> lines = log_lines("RDIStartQuery table=R");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(contains(lines.back(), "0 op11 '1' left")) << lines.back();
  // The WHERE removes what the re-tests let through.
  EXPECT_EQ(query("SELECT COUNT(*) FROM R WHERE A = 1"), (std::vector<std::string>{"19"}));
}

// A driver that admits neither LIKE, IS NULL nor column-to-column
// restrictions is handed only the comparisons with a value; the WHERE still
// gives the rows.
TEST_F(RetestTest, OnlyAdmittedRestrictionsArePushed) {
  connect(declarations());
  select_plan* plan = validate("SELECT S FROM T WHERE S LIKE 'a%' AND B IS NULL AND A = B AND A > 0");
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(start(plan), 0) << first_diagnostic();
  exec_branch* branch = &run()->branches[0];
  ASSERT_EQ(branch->restrictions[0].count, 4);
  plan->tables[0]->restrictions_asked = 1;
  plan->tables[0]->restriction_caps = 0;
  clear_call_log();
  ASSERT_EQ(start_table(&branch->execlets[0], &branch->restrictions[0], &stmt_, run()), 0);
  const std::vector<std::string> lines = log_lines("RDIStartQuery table=T");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0], "quals=[1 op8 '0' applied]")) << lines[0];
  finish();
  EXPECT_EQ(query("SELECT S FROM T WHERE S LIKE 'a%' AND B IS NULL AND A = B AND A > 0"),
            std::vector<std::string>{});
  EXPECT_EQ(query("SELECT S FROM T WHERE S LIKE 'a%' AND A = B AND A > 0"),
            (std::vector<std::string>{"apricot", "alpha"}));
}

// A join's restriction of the inner table by a column of the outer row, left
// to the engine, is tested on the inner rows: with the table's filter only
// the rows where it is TRUE come back, none for a NULL on either side.
TEST_F(RetestTest, AnIgnoredJoinKeyGivesOnlyTheMatchingInnerRows) {
  struct Row {
    Int a;
    int b;
  };
  const std::vector<Row> r = {{1, 1}, {2, 2}, {{}, 3}};
  const std::vector<Row> k = {{1, 10}, {2, 20}, {{}, 30}, {1, 40}, {5, 50}};
  std::string text = "table R\ncolumn A INTEGER\ncolumn B INTEGER\n";
  const auto raw = [](const Int& v) { return v ? std::to_string(*v) : std::string("\\N"); };
  for (const Row& x : r) text += "row " + raw(x.a) + "|" + std::to_string(x.b) + "\n";
  text += "table K\ncolumn A INTEGER\ncolumn B INTEGER\n";
  for (const Row& x : k) text += "row " + raw(x.a) + "|" + std::to_string(x.b) + "\n";
  connect(text);
  for (const char* op : {"=", ">"}) {
    const std::string sql = std::string("SELECT R.B, K.B FROM R, K WHERE R.A ") + op + " K.A";
    select_plan* plan = validate(sql);
    ASSERT_NE(plan, nullptr) << sql;
    ASSERT_EQ(start(plan), 0) << first_diagnostic();
    exec_branch* branch = &run()->branches[0];
    table_scan* inner = branch->join_order[0];
    table_scan* outer = branch->join_order[1];
    restriction_set* inner_set = branch->restriction_order[0];
    ASSERT_GE(inner_set->count, 1) << sql;
    for (int32_t i = 0; i < inner_set->count; ++i) inner_set->array[i]->column_id = 0;
    const auto index = [&](const table_scan* x) { return static_cast<int32_t>(x - branch->execlets); };
    const bool r_outer = plan->tables[index(outer)]->info.name == std::string("R");
    auto* const* const* values = static_cast<Value* const* const*>(plan->column_values);
    std::vector<std::string> pairs;
    ASSERT_EQ(start_table(outer, branch->restriction_order[1], &stmt_, run()), 0);
    for (int32_t o = fetch_table_row(outer, branch->restriction_order[1], &stmt_, branch, run()); o == 0 || o == 1;
         o = fetch_table_row(outer, branch->restriction_order[1], &stmt_, branch, run())) {
      const int32_t outer_b = values[index(outer)][1]->payload.integer;
      ASSERT_EQ(start_table(inner, inner_set, &stmt_, run()), 0);
      for (int32_t i = fetch_table_row(inner, inner_set, &stmt_, branch, run()); i == 0 || i == 1;
           i = fetch_table_row(inner, inner_set, &stmt_, branch, run())) {
        pairs.push_back(std::to_string(outer_b) + "-" + std::to_string(values[index(inner)][1]->payload.integer));
      }
    }
    std::vector<std::string> expected;
    const bool greater = std::string(op) == ">";
    for (const Row& x : r_outer ? r : k)
      for (const Row& y : r_outer ? k : r) {
        const Row& rr = r_outer ? x : y;
        const Row& kk = r_outer ? y : x;
        if (rr.a && kk.a && (greater ? *rr.a > *kk.a : *rr.a == *kk.a)) expected.push_back(std::to_string(x.b) + "-" + std::to_string(y.b));
      }
    EXPECT_EQ(sorted(pairs), sorted(expected)) << sql;
    finish();
  }
  EXPECT_EQ(sorted(query("SELECT R.B, K.B FROM R, K WHERE R.A = K.A")),
            (std::vector<std::string>{"1|10", "1|40", "2|20"}));
}

// A LIKE restriction is tested on every row the driver returns.
TEST_F(RetestTest, AnIgnoredLikeIsTestedOnEveryRow) {
  std::string text = "table R\ncolumn A INTEGER\ncolumn B INTEGER\ncolumn S VARCHAR(10)\n";
  for (int b = 1; b <= 30; ++b) {
    text += "row 1|" + std::to_string(b) + "|" + (b % 7 == 0 ? "bx" : "ax") + "\n";
  }
  connect(text);
  std::vector<int> expected;
  for (int b = 1; b <= 30; ++b) {
    if (b % 7 != 0) expected.push_back(b);
  }
  EXPECT_EQ(scan_with_left_restriction("SELECT B FROM R WHERE S LIKE 'a%'"), expected);
}

}  // namespace
}  // namespace tw::testing
