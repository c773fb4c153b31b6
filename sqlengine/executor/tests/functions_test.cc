// Scalar functions through the function table (SQL-92 forms, TRIM, IFNULL's
// lazy second argument) and the set functions over rows: COUNT, SUM, AVG,
// MIN, MAX with DISTINCT, NULLs and empty groups, exact sums.
#include <climits>
#include <vector>

#include "sqlengine/executor/tests/evaluator_fixture.h"
#include "support/tw_node.h"
#include "tw/plan_records.h"

namespace tw::testing {
namespace {

using Row = Value*;

// Evaluates SQL text over hand-made rows and compares the rendered result, its type and its
// diagnostics. A scalar case takes one evaluation against the preloaded row. A set function goes
// through group(), which ties the parsed node to a cleared working record, initialises it,
// evaluates it once per row and then once more for the result. A failure shows as a missing Value
// with a SQLSTATE, while an SQL NULL is a real Value that renders as NULL.
class FunctionsTest : public EvaluatorFixture {
 protected:
  void SetUp() override {
    EvaluatorFixture::SetUp();
    load_row(cases::kFunctionsRow);
  }

  // Runs one group: init, one accumulating evaluation per row (the argument
  // column X), then the group's result.
  Outcome group(const char* sql, int32_t result_type, const std::vector<Row>& rows) {
    // The node is used as parsed, without validation, so its working record and result type are
    // filled in by hand below.
    auto* node = reinterpret_cast<sql_set_function*>(expression(sql));
    EXPECT_EQ(node->kind, TW_KIND_SET_FUNCTION) << sql;
    auto* record = static_cast<plan_set_function*>(tw_mem_alloc(pool_, sizeof(plan_set_function)));
    std::memset(record, 0, sizeof *record);
    // The record and the node point at each other before init_set_value runs, because that call is
    // given just the node and the pool.
    record->function = node;
    node->set_function = record;
    node->result_type = result_type;
    EXPECT_EQ(tw::executor::init_set_value(node, pool_), 0);
    // evaluate() takes no state argument, so the scope is what ties this state to the calls below.
    // Declared after the state, it is also destroyed before it.
    tw::executor::evaluation_state state;
    tw::executor::evaluation_scope scope(&state);
    state.accumulating = 1;
    for (Value* v : rows) {
      row_["X"] = v;
      Outcome step = evaluate(reinterpret_cast<Node*>(node));
      // A step without a Value has failed; the group stops there and hands back that step's
      // diagnostics instead of a result.
      if (step.value == nullptr) return step;
    }
    state.accumulating = 0;
    return evaluate(reinterpret_cast<Node*>(node));
  }
};

TEST_F(FunctionsTest, ScalarFunctions) {
  for (const auto& c : cases::kScalarCases) {
    // parsed_only picks both the builder here and the evaluator below, and the two choices have to
    // agree.
    Node* node = c.parsed_only ? expression(c.expression) : validated_expression(c.expression);
    ASSERT_NE(node, nullptr) << c.expression;
    Outcome out = c.parsed_only ? evaluate(node) : evaluate_validated(node);
    EXPECT_EQ(out.sqlstate, c.sqlstate) << c.expression << " " << out.message;
    if (c.sqlstate[0] == '\0') {
      EXPECT_EQ(render(out.value), c.value) << c.expression;
    } else {
      EXPECT_EQ(out.value, nullptr) << c.expression;
    }
  }
}

TEST_F(FunctionsTest, SetFunctionsOverGroups) {
  const std::vector<Row> one_null_three = {integer(1), null_of(integer(0)), integer(3)};
  struct {
    const char* expression;
    int32_t result_type;
    std::vector<Row> rows;
    const char* value;
    // Checked for NULL results too: SUM over no rows is NULL but still an INTEGER Value.
    int32_t type;
  } cases[] = {
      {"COUNT(X)", SQL_INTEGER, one_null_three, "2", TW_VALUE_INTEGER},
      {"COUNT(*)", SQL_INTEGER, one_null_three, "3", TW_VALUE_INTEGER},
      {"SUM(X)", SQL_INTEGER, one_null_three, "4", TW_VALUE_INTEGER},
      {"AVG(X)", SQL_DOUBLE, one_null_three, "2", TW_VALUE_DOUBLE},
      {"MIN(X)", SQL_INTEGER, one_null_three, "1", TW_VALUE_INTEGER},
      {"MAX(X)", SQL_INTEGER, one_null_three, "3", TW_VALUE_INTEGER},
      {"COUNT(DISTINCT X)", SQL_INTEGER, {text("ab"), text("abc"), text("ab")}, "2",
       TW_VALUE_INTEGER},
      {"SUM(DISTINCT X)", SQL_INTEGER, {integer(2), integer(2), integer(3)}, "5",
       TW_VALUE_INTEGER},
      {"SUM(X)", SQL_INTEGER, {}, "NULL", TW_VALUE_INTEGER},
      {"AVG(X)", SQL_DOUBLE, {null_of(integer(0))}, "NULL", TW_VALUE_DOUBLE},
      {"COUNT(X)", SQL_INTEGER, {}, "0", TW_VALUE_INTEGER},
      {"AVG(X)", SQL_DOUBLE, {integer(1), integer(2)}, "1.5", TW_VALUE_DOUBLE},
      {"SUM(X)", SQL_NUMERIC, {numeric("1.25", 10, 2), numeric("2.5", 10, 1)}, "3.75",
       TW_VALUE_NUMERIC},
      {"MAX(X)", SQL_VARCHAR, {text("b"), text("ab")}, "'b'", TW_VALUE_CHAR},
      {"MIN(X)", SQL_VARCHAR, {text("b"), text("ab")}, "'ab'", TW_VALUE_CHAR},
      {"SUM(X)", SQL_BIGINT, {big(9007199254740993LL), big(1), big(1)}, "9007199254740995",
       TW_VALUE_BIGINT},
      {"SUM(X)", SQL_DOUBLE, {dbl(0.5), dbl(0.25)}, "0.75", TW_VALUE_DOUBLE},
      {"AVG(X)", SQL_DOUBLE, {big(9007199254740993LL), big(9007199254740995LL)},
       "9007199254740994", TW_VALUE_DOUBLE},
      // An exact sum beyond 64 bits, and integers and numerics in one sum.
      {"AVG(X)", SQL_DOUBLE, {big(int64_t{1} << 62), big(int64_t{1} << 62), big(int64_t{1} << 62)},
       "4611686018427387904", TW_VALUE_DOUBLE},
      {"SUM(X)", SQL_NUMERIC, {integer(2), numeric("1.25", 10, 2), integer(-1)}, "2.25", TW_VALUE_NUMERIC},
      {"SUM(X)", SQL_NUMERIC, {numeric("1.25", 10, 2), integer(2)}, "3.25", TW_VALUE_NUMERIC},
  };
  // For the rows 1, NULL, 3 the NULL is skipped except by COUNT(*), so AVG is 4 / 2 = 2. The
  // BIGINT sum starts at 2^53 + 1, which a double cannot hold, so adding in doubles would miss
  // 9007199254740995. Three times 2^62 passes the signed 64-bit range before AVG divides it back
  // to 2^62.
  for (const auto& c : cases) {
    Outcome out = group(c.expression, c.result_type, c.rows);
    ASSERT_NE(out.value, nullptr) << c.expression << " " << out.sqlstate << " " << out.message;
    EXPECT_EQ(render(out.value), c.value) << c.expression;
    EXPECT_EQ(out.value->type, c.type) << c.expression;
  }
}

TEST_F(FunctionsTest, ExactSumsRaiseWhenTheyLeaveTheirType) {
  // INT32_MAX + 1 is 2147483648, one past the type. Just the SQLSTATE is compared, so the error
  // may come from a row's step or from the final result.
  Outcome integer_sum = group("SUM(X)", SQL_INTEGER, {integer(INT32_MAX), integer(1)});
  EXPECT_EQ(integer_sum.sqlstate, "22003");
  Outcome bigint_sum = group("SUM(X)", SQL_BIGINT, {big(INT64_MAX), big(1)});
  EXPECT_EQ(bigint_sum.sqlstate, "22003");
  // Back inside the type after a large step is still exact and valid.
  Outcome back = group("SUM(X)", SQL_INTEGER, {integer(INT32_MAX), integer(-5)});
  EXPECT_EQ(render(back.value), "2147483642");
}

}  // namespace
}  // namespace tw::testing
