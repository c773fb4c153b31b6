// CASE, NULLIF, COALESCE, IS NULL and IN over a value list run as SELECTs
// over the storage driver for tests: a table of expressions over a row with
// NULLs and mixed numeric types, the CASE column's values in its described
// type, and the same expressions in WHERE beside pushed restrictions compared
// with a plain model of the rows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/executor/tests/query_fixture.h"
#include "tw/plan_select_item.h"

namespace tw::testing {
namespace {

class ConditionalTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // The conversion layer's own CAST, which CASE reaches through
    // promote_value.
    engine_function_table real{};
    tw::executor::fill_engine_functions(&real);
    functions_.eval_cast = real.eval_cast;
  }

  // The single cell of a one-row query, or the SQLSTATE of its failure.
  std::string value_of(const std::string& expression, const std::string& table = "R") {
    const std::vector<std::string> rows = query("SELECT " + expression + " FROM " + table);
    if (rows.size() != 1) return "<" + std::to_string(rows.size()) + " rows>";
    if (rows[0] == "<eval error>" || rows[0].rfind("<error", 0) == 0) {
      return first_diagnostic().substr(0, 5);
    }
    return rows[0];
  }
};

// One row: I 4, N NULL, D 2.5, E 6.0, S 'ab', Z NULL.
const char* kRow =
    "table R\ncolumn I INTEGER\ncolumn N INTEGER\ncolumn D DOUBLE\ncolumn E DOUBLE\n"
    "column S VARCHAR(10)\ncolumn Z VARCHAR(10)\nrow 4|\\N|2.5|6|ab|\\N\n";

// A predicate's truth value as T, F or U through a CASE in the select list.
std::string truth(const std::string& predicate) {
  return "CASE WHEN " + predicate + " THEN 'T' WHEN NOT (" + predicate +
         ") THEN 'F' ELSE 'U' END";
}

struct ValueCase {
  std::string expression;
  const char* expected;  // the rendered value, "NULL", or a SQLSTATE
};

TEST_F(ConditionalTest, ExpressionsGiveTheirValues) {
  connect(kRow);
  const ValueCase cases[] = {
      // Searched CASE: the first TRUE condition; UNKNOWN is not TRUE.
      {"CASE WHEN I = 4 THEN 'yes' ELSE 'no' END", "yes"},
      {"CASE WHEN I = 5 THEN 'yes' ELSE 'no' END", "no"},
      {"CASE WHEN I = 5 THEN 'a' END", "NULL"},
      {"CASE WHEN N = 1 THEN 1 ELSE 2 END", "2"},
      {"CASE WHEN N IS NULL THEN 1 ELSE 2 END", "1"},
      {"CASE WHEN I > 1 THEN 1 WHEN I > 2 THEN 2 END", "1"},
      {"CASE WHEN I = 5 THEN 1 WHEN I = 4 THEN 2 END", "2"},
      // Simple CASE: a NULL operand or WHEN value matches nothing.
      {"CASE I WHEN 3 THEN 'x' WHEN 4 THEN 'y' ELSE 'z' END", "y"},
      {"CASE N WHEN 1 THEN 'x' ELSE 'z' END", "z"},
      {"CASE I WHEN N THEN 'x' ELSE 'z' END", "z"},
      {"CASE N WHEN N THEN 1 ELSE 2 END", "2"},
      {"CASE I WHEN 5 THEN 1 END", "NULL"},
      {"CASE S WHEN 'ab' THEN 1 ELSE 0 END", "1"},
      {"CASE E WHEN 6 THEN 'six' END", "six"},
      // Nested, and inside arithmetic.
      {"CASE WHEN I > 3 THEN CASE WHEN D > 2 THEN 'big' ELSE 'small' END ELSE 'none' END", "big"},
      {"CASE WHEN I > 3 THEN CASE S WHEN 'zz' THEN 1 END ELSE 0 END", "NULL"},
      {"CASE WHEN I < 3 THEN 0 ELSE CASE I WHEN 4 THEN 40 END END", "40"},
      {"CASE WHEN I = 4 THEN 10 END + I", "14"},
      // Mixed numeric branches come in the widest branch's type.
      {"CASE WHEN I = 4 THEN D ELSE I END", "2.5"},
      {"CASE WHEN I = 5 THEN I ELSE D END", "2.5"},
      {"CASE WHEN I = 5 THEN D ELSE I END", "4"},
      {"CASE WHEN I = 5 THEN I ELSE E END", "6"},
      {"CASE WHEN I = 5 THEN D END", "NULL"},
      // Only the chosen branch is evaluated.
      {"CASE WHEN I = 5 THEN I / 0 ELSE 1 END", "1"},
      {"CASE WHEN I = 4 THEN I / 0 ELSE 1 END", "22012"},
      // NULLIF: NULL when equal, else the first operand.
      {"NULLIF(I, 4)", "NULL"},
      {"NULLIF(I, 3)", "4"},
      {"NULLIF(N, 3)", "NULL"},
      {"NULLIF(I, N)", "4"},
      {"NULLIF(E, 6)", "NULL"},
      {"NULLIF(D, I)", "2.5"},
      {"NULLIF(S, 'ab')", "NULL"},
      {"NULLIF(S, 'x')", "ab"},
      {"NULLIF(I, 4) + 1", "NULL"},
      {"NULLIF(I, 4), I, NULLIF(S, 'ab'), S", "NULL|4|NULL|ab"},  // the column keeps its value
      {"NULLIF(3, 3), NULLIF(3, 3) + 1", "NULL|NULL"},
      // COALESCE: the first non-NULL argument; the later ones are not evaluated.
      {"COALESCE(N, I)", "4"},
      {"COALESCE(I, N)", "4"},
      {"COALESCE(N, N)", "NULL"},
      {"COALESCE(N, N, 7)", "7"},
      {"COALESCE(Z, S)", "ab"},
      {"COALESCE(Z, 'none')", "none"},
      {"COALESCE(Z, Z)", "NULL"},
      {"COALESCE(I, I / 0)", "4"},
      {"COALESCE(N, I / 0)", "22012"},
      {"COALESCE(NULLIF(I, 4), E)", "6"},
      // IS NULL is never UNKNOWN; a comparison with a NULL result is.
      {truth("N IS NULL"), "T"},
      {truth("I IS NULL"), "F"},
      {truth("N IS NOT NULL"), "F"},
      {truth("NULLIF(I, 4) = 4"), "U"},
      {truth("COALESCE(N, I) = 4"), "T"},
      {truth("CASE WHEN I = 5 THEN 1 END = 1"), "U"},
      // IN and NOT IN: UNKNOWN where no element is equal and x or an element
      // is NULL.
      {truth("I IN (1, 4, 5)"), "T"},
      {truth("I IN (1, 2)"), "F"},
      {truth("I IN (1, N)"), "U"},
      {truth("I IN (N, 4)"), "T"},
      {truth("N IN (1, 2)"), "U"},
      {truth("N IN (N, 1)"), "U"},
      {truth("I NOT IN (1, 2)"), "T"},
      {truth("I NOT IN (1, N)"), "U"},
      {truth("I NOT IN (4, N)"), "F"},
      {truth("N NOT IN (1)"), "U"},
      {truth("I IN (D, E, 4)"), "T"},
      {truth("E IN (6)"), "T"},
      {truth("D IN (2, 3)"), "F"},
      {truth("I IN (I + 0)"), "T"},
      {truth("S IN ('x', 'ab')"), "T"},
      {truth("S NOT IN ('x', Z)"), "U"},
      {truth("Z IN ('ab')"), "U"},
      {truth("COALESCE(N, 3) IN (3)"), "T"},
      {"CASE WHEN I IN (1, 2) THEN 'a' WHEN I IN (3, 4) THEN 'b' END", "b"},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(value_of(c.expression), c.expected) << c.expression;
  }
}

// Every CASE value, THEN, ELSE or the NULL of a missing ELSE, has the type its
// column is described with.
TEST_F(ConditionalTest, CaseValuesHaveTheDescribedType) {
  connect(kRow);
  struct TypeCase {
    const char* expression;
    int32_t sql_type;  // the described type
    int32_t value_type;
  };
  const TypeCase cases[] = {
      {"CASE WHEN I = 4 THEN D ELSE I END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      {"CASE WHEN I = 5 THEN D ELSE I END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      {"CASE WHEN I = 5 THEN D WHEN I = 4 THEN I END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      {"CASE WHEN I = 5 THEN D END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      {"CASE WHEN I = 5 THEN I ELSE E END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      // The widest branch describes the column: the ELSE's double is not cut.
      {"CASE I WHEN 3 THEN 1 ELSE D END", SQL_DOUBLE, TW_VALUE_DOUBLE},
      {"CASE WHEN I = 4 THEN 'x' ELSE S END", SQL_VARCHAR, TW_VALUE_CHAR},
  };
  for (const TypeCase& c : cases) {
    select_plan* plan = validate(std::string("SELECT ") + c.expression + " FROM R");
    ASSERT_NE(plan, nullptr) << c.expression;
    const int32_t rc = start(plan);
    ASSERT_TRUE(rc == 0 || rc == 1) << first_diagnostic();
    const int32_t fetched = run()->fetch(&stmt_, run());
    ASSERT_TRUE(fetched == 0 || fetched == 1) << c.expression;
    const int32_t described = plan->items[0]->extended_type.type;
    if (c.sql_type == SQL_VARCHAR) {
      EXPECT_TRUE(described == SQL_VARCHAR || described == SQL_CHAR) << c.expression;
    } else {
      EXPECT_EQ(described, c.sql_type) << c.expression;
    }
    tw::executor::evaluation_state state;
    state.plan = plan;
    tw::executor::evaluation_scope scope(&state);
    eval_context context{};
    context.stmt = &stmt_;
    context.pool = stmt_.exec_pool;
    context.evaluate = evaluate_expr;
    Value* v = evaluate_expr(plan->items[0]->sublist->expression, &context, nullptr, nullptr, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.value_type) << c.expression;
    release_value(stmt_.exec_pool, v);
  }
}

using Int = std::optional<int>;
using Real = std::optional<double>;
using Text = std::optional<std::string>;

struct TRow {
  Int a, b;
  Real d;
  Text s;
};

const std::vector<TRow> kT = {
    {1, 2, 1.5, "apple"}, {2, 2, {}, "banana"}, {3, {}, 3.0, "avocado"}, {4, 1, 0.5, {}},
    {{}, 3, 2.0, "cherry"}, {5, 5, {}, "apricot"}, {3, 3, 4.0, "alpha"}, {{}, {}, {}, {}},
};

std::string table_t() {
  std::string text =
      "table T\ncolumn A INTEGER\ncolumn B INTEGER\ncolumn D DOUBLE\ncolumn S VARCHAR(10)\n";
  auto raw_int = [](const Int& v) { return v ? std::to_string(*v) : std::string("\\N"); };
  for (const TRow& r : kT) {
    char d[32] = "\\N";
    if (r.d) std::snprintf(d, sizeof d, "%g", *r.d);
    text += "row " + raw_int(r.a) + "|" + raw_int(r.b) + "|" + d + "|" + (r.s ? *r.s : "\\N") +
            "\n";
  }
  return text;
}

// SQL's three truth values in the model: nullopt is UNKNOWN.
using Truth = std::optional<bool>;
Truth cmp_eq(const Int& x, int v) { return x ? Truth(*x == v) : std::nullopt; }
Truth cmp_gt(const Int& x, int v) { return x ? Truth(*x > v) : std::nullopt; }
bool is_true(const Truth& t) { return t.value_or(false); }

struct WhereCase {
  const char* where;
  std::function<bool(const TRow&)> model;  // TRUE only
};

// Conditional expressions beside restrictions the driver is handed: the rows
// are those of the model, no row lost and none added.
TEST_F(ConditionalTest, WhereWithConditionalsReturnsTheModelsRows) {
  connect(table_t());
  const std::vector<std::string> plain = query("SELECT A, B, D, S FROM T");
  ASSERT_EQ(plain.size(), kT.size());
  const WhereCase cases[] = {
      {"A > 1 AND COALESCE(B, 0) = 2", [](const TRow& r) { return is_true(cmp_gt(r.a, 1)) && r.b.value_or(0) == 2; }},
      {"COALESCE(B, A) = 3", [](const TRow& r) { return r.b ? *r.b == 3 : is_true(cmp_eq(r.a, 3)); }},
      {"A >= 1 AND CASE WHEN B IS NULL THEN 1 ELSE 0 END = 1",
       [](const TRow& r) { return is_true(cmp_gt(r.a, 0)) && !r.b; }},
      {"B = 2 AND CASE A WHEN 1 THEN 'x' WHEN 2 THEN 'y' END = 'y'",
       [](const TRow& r) { return is_true(cmp_eq(r.b, 2)) && is_true(cmp_eq(r.a, 2)); }},
      {"A = 3 AND CASE WHEN B > 2 THEN 'big' ELSE 'small' END = 'small'",
       [](const TRow& r) { return is_true(cmp_eq(r.a, 3)) && !is_true(cmp_gt(r.b, 2)); }},
      {"COALESCE(NULLIF(A, B), 0) = 0 AND A > 0",
       [](const TRow& r) { return is_true(cmp_gt(r.a, 0)) && r.b && *r.a == *r.b; }},
      {"A < 4 AND COALESCE(D, A) > 2",
       [](const TRow& r) { return is_true(cmp_gt(r.a, -1)) && *r.a < 4 && (r.d ? *r.d > 2 : *r.a > 2); }},
      {"A IN (1, 3) OR COALESCE(S, 'zz') = 'zz'",
       [](const TRow& r) { return is_true(cmp_eq(r.a, 1)) || is_true(cmp_eq(r.a, 3)) || !r.s; }},
      {"A NOT IN (1, 3) AND B >= 1",
       [](const TRow& r) { return r.a && *r.a != 1 && *r.a != 3 && is_true(cmp_gt(r.b, 0)); }},
      {"A NOT IN (1, B) AND B > 0",  // UNKNOWN for a NULL B or A
       [](const TRow& r) { return r.a && r.b && *r.a != 1 && *r.a != *r.b && *r.b > 0; }},
      {"B > 1 AND CASE WHEN A IN (2, 5) THEN 1 ELSE 0 END = 1",
       [](const TRow& r) { return is_true(cmp_gt(r.b, 1)) && (is_true(cmp_eq(r.a, 2)) || is_true(cmp_eq(r.a, 5))); }},
      {"CASE WHEN A IS NULL THEN B ELSE A END = 3",
       [](const TRow& r) { return r.a ? *r.a == 3 : is_true(cmp_eq(r.b, 3)); }},
      {"A = 3 OR COALESCE(NULLIF(S, 'cherry'), 'none') = 'none'",
       [](const TRow& r) { return is_true(cmp_eq(r.a, 3)) || !r.s || *r.s == "cherry"; }},
  };
  for (const WhereCase& c : cases) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kT.size(); ++i) {
      if (c.model(kT[i])) expected.push_back(plain[i]);
    }
    EXPECT_EQ(sorted(query(std::string("SELECT A, B, D, S FROM T WHERE ") + c.where)),
              sorted(expected))
        << c.where;
  }
}

// Per row of a table: the select list's conditionals over every NULL
// position, against the model.
TEST_F(ConditionalTest, SelectListConditionalsFollowTheModelOnEveryRow) {
  connect(table_t());
  const std::vector<std::string> rows =
      query("SELECT COALESCE(A, B, 0), NULLIF(A, B), CASE WHEN A > B THEN 'gt' WHEN A <= B "
            "THEN 'le' END, CASE WHEN A IN (1, B) THEN 'T' WHEN A NOT IN (1, B) THEN 'F' "
            "ELSE 'U' END FROM T");
  ASSERT_EQ(rows.size(), kT.size());
  for (std::size_t i = 0; i < kT.size(); ++i) {
    const TRow& r = kT[i];
    const std::string coalesce = std::to_string(r.a ? *r.a : r.b ? *r.b : 0);
    const std::string nullif = !r.a || (r.b && *r.a == *r.b) ? "NULL" : std::to_string(*r.a);
    const std::string order = !r.a || !r.b ? "NULL" : *r.a > *r.b ? "gt" : "le";
    std::string in = "U";
    if (r.a && (*r.a == 1 || (r.b && *r.a == *r.b))) in = "T";
    else if (r.a && r.b) in = "F";
    EXPECT_EQ(rows[i], coalesce + "|" + nullif + "|" + order + "|" + in) << "row " << i;
  }
}

}  // namespace
}  // namespace tw::testing
