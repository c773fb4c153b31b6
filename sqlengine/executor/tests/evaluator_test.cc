// The evaluator over expressions parsed from SQL text: values, result types
// and errors of arithmetic and comparisons, NULL propagation, three-valued
// AND/OR/NOT, the WHERE short cut, folding, predicates, parameters, column
// values of a plan, literals and the search-condition test.
#include <climits>
#include <cstring>

#include "sqlengine/executor/like_pattern.h"
#include "sqlengine/executor/tests/evaluator_fixture.h"
#include "support/tw_node.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"

namespace tw::testing {
namespace {

// Turns SQL fragments into expression trees, evaluates them over one row of named Values and
// checks the rendered value, the truth value or the first diagnostic. Each evaluate() attaches the
// row's Values again, so a test may replace an entry of row_ and evaluate the same tree once more.
// The fixture keeps a single parsed tree: the next expression() or condition() call frees the
// earlier one, and node pointers from it must not be used after that. Trees from the validated
// variants read their columns through the plan instead and have to go through
// evaluate_validated().
class EvaluatorTest : public EvaluatorFixture {
 protected:
  void SetUp() override {
    EvaluatorFixture::SetUp();
    // The base SetUp has to run first, because the row's Values are allocated from the pool it
    // creates.
    load_row(cases::kEvaluatorRow);
  }

  Value* fresh(Value* v) { return v; }
};

// The tables run as statements validated against T, whose columns hold the
// row; parsed_only cases stay unvalidated (see expression_cases.h).
TEST_F(EvaluatorTest, ArithmeticValuesTypesAndErrors) {
  for (const auto& c : cases::kArithmeticCases) {
    Node* node = c.parsed_only ? expression(c.expression) : validated_expression(c.expression);
    ASSERT_NE(node, nullptr) << c.expression;
    Outcome out = c.parsed_only ? evaluate(node) : evaluate_validated(node);
    EXPECT_EQ(out.sqlstate, c.sqlstate) << c.expression << " " << out.message;
    // An empty expected sqlstate marks a case that must succeed. run() fills sqlstate only from a
    // diagnostic after an eval_jump, so a jump without a diagnostic would also look empty; the
    // null check on the value catches that.
    if (c.sqlstate[0] == '\0') {
      ASSERT_NE(out.value, nullptr) << c.expression;
      EXPECT_EQ(render(out.value), c.value) << c.expression;
      EXPECT_EQ(out.value->type, c.type) << c.expression;
    } else {
      EXPECT_EQ(out.value, nullptr) << c.expression;
    }
  }
}

TEST_F(EvaluatorTest, ComparisonsAndThreeValuedLogic) {
  for (const auto& c : cases::kComparisonCases) {
    Node* node = c.parsed_only ? condition(c.condition) : validated_condition(c.condition);
    ASSERT_NE(node, nullptr) << c.condition;
    Outcome out = c.parsed_only ? evaluate(node) : evaluate_validated(node);
    // A null pointer means that an error was raised. UNKNOWN is a regular answer and arrives as a
    // Value, so it passes this check and is compared below.
    ASSERT_NE(out.value, nullptr) << c.condition << " " << out.sqlstate << " " << out.message;
    EXPECT_EQ(get_trivalue_from_value(out.value), c.truth) << c.condition;
  }
}

TEST_F(EvaluatorTest, TextThatIsNoDatetimeRaises) {
  for (const auto& c : cases::kDatetimeErrorCases) {
    Outcome out = evaluate(condition(c.condition));
    EXPECT_EQ(out.sqlstate, "22007") << c.condition << ": the format record comes first";
    // run() leaves its error header in statement_.errors, so the records behind the first one can
    // still be read after the exception was caught.
    ASSERT_NE(statement_.errors->first->next, nullptr) << c.condition;
    EXPECT_STREQ(statement_.errors->first->next->sqlstate, "22012") << c.condition;
    EXPECT_NE(std::string(statement_.errors->first->next->message).find(c.message),
              std::string::npos)
        << c.condition;
  }
}

// A stand-in for the conversion layer's CAST: the operand's integer doubled.
Value* doubling_cast(Node*, eval_context* context, Value* value) {
  // The doubling works on a copy, so the Value handed in keeps its number.
  Value* v = duplicate_value(context->pool, value);
  v->payload.integer *= 2;
  return v;
}

TEST_F(EvaluatorTest, CastGoesThroughTheConnectionsFunctionTable) {
  Node* node = expression("CAST(A + 1 AS INTEGER)");
  ASSERT_EQ(node->kind, TW_KIND_CAST);
  // The statement has no connection yet, hence no function table to take the cast from, and the
  // evaluation ends in an error.
  Outcome without = evaluate(node);
  EXPECT_EQ(without.sqlstate, "HY000");
  engine_function_table functions{};
  functions.eval_cast = doubling_cast;
  engine_connection connection{};
  connection.functions = &functions;
  statement_.dbc = &connection;
  // A is 2 in the row, so the operand A + 1 gives 3 and the doubling makes it 6.
  EXPECT_EQ(render(evaluate(node).value), "6");
  // The connection and its table are locals of this test, so the statement must not keep pointing
  // at them.
  statement_.dbc = nullptr;
}

TEST_F(EvaluatorTest, NotTableAndBadClass) {
  // The second member is the truth of the whole NOT: N is NULL, so N = 1 is UNKNOWN and stays
  // UNKNOWN, while A = 2 holds and turns into FALSE.
  for (const auto& [inner, expected] :
       {std::pair{"N = 1", TW_UNKNOWN}, std::pair{"A = 2", TW_FALSE}, std::pair{"A = 1", TW_TRUE}}) {
    Node* operand = condition(inner);
    auto* not_node = static_cast<sql_expression*>(
        newNode(sizeof(sql_expression), TW_KIND_EXPRESSION, pool_));
    not_node->expr_class = TW_EXPR_NOT;
    // NOT has one operand, and the evaluator takes it from the right side.
    not_node->right = operand;
    Outcome out = evaluate(reinterpret_cast<Node*>(not_node));
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(get_trivalue_from_value(out.value), expected) << "NOT " << inner;
  }
  auto* bad = static_cast<sql_expression*>(newNode(sizeof(sql_expression), TW_KIND_EXPRESSION, pool_));
  bad->expr_class = 9;
  Outcome out = evaluate(reinterpret_cast<Node*>(bad));
  EXPECT_EQ(out.sqlstate, "HY000");
  EXPECT_NE(out.message.find("Unexpected bool expression"), std::string::npos);

  Node* unknown = static_cast<Node*>(newNode(sizeof(sql_trim), TW_KIND_TRIM, pool_));
  // attach() meets this node first and swallows the exception it causes. run() then starts a new
  // error header, so the record checked here comes from the evaluation itself.
  out = evaluate(unknown);
  EXPECT_EQ(out.sqlstate, "HY000");
  EXPECT_NE(out.message.find("Unexpected type in eval expr"), std::string::npos);
}

TEST_F(EvaluatorTest, WhereShortCutStopsAtAnAndChainNotTrue) {
  // With C = 4 the last comparison is FALSE, which separates the two modes: the left AND is
  // UNKNOWN because N is NULL, and the short cut returns that, while the full evaluation goes on
  // to UNKNOWN AND FALSE, which is FALSE.
  row_["C"] = integer(4);
  Node* node = condition("(N = 1 AND B = 1) AND C = 3");
  Outcome where = evaluate(node, TW_EVAL_WHERE);
  ASSERT_NE(where.value, nullptr);
  EXPECT_EQ(get_trivalue_from_value(where.value), TW_UNKNOWN);
  Outcome full = evaluate(node, 0);
  ASSERT_NE(full.value, nullptr);
  EXPECT_EQ(get_trivalue_from_value(full.value), TW_FALSE);
  // The right side is not looked at: an error there does not surface.
  Outcome skipped = evaluate(condition("(N = 1 AND B = 1) AND A / Z = 1"), TW_EVAL_WHERE);
  EXPECT_EQ(skipped.sqlstate, "");
}

TEST_F(EvaluatorTest, ConstantsFoldOnceUnlessCachingIsOff) {
  auto* sum = reinterpret_cast<sql_expression*>(expression("1 + 2"));
  // This evaluation must come before the caching one, since it checks that the flag leaves both
  // the folded result and the operand's cached value unset.
  Outcome once = evaluate(reinterpret_cast<Node*>(sum), TW_EVAL_NO_CACHE);
  EXPECT_EQ(render(once.value), "3");
  EXPECT_EQ(sum->folded, nullptr);
  EXPECT_EQ(sum->left_value, nullptr);
  Outcome first = evaluate(reinterpret_cast<Node*>(sum));
  ASSERT_NE(sum->folded, nullptr);
  EXPECT_EQ(render(first.value), "3");
  // A changed literal no longer matters: the folded result answers.
  reinterpret_cast<Value*>(sum->left)->payload.integer = 10;
  EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(sum)).value), "3");

  auto* with_column = reinterpret_cast<sql_expression*>(expression("A + 1"));
  evaluate(reinterpret_cast<Node*>(with_column));
  EXPECT_EQ(with_column->folded, nullptr);
  // The column keeps the sum from being folded, but the constant 1 on its right is still cached by
  // itself. Caching the left side too would make the next evaluation answer with the old A.
  EXPECT_NE(with_column->right_value, nullptr);
  row_["A"] = integer(40);
  EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(with_column)).value), "41");
}

TEST_F(EvaluatorTest, LikePredicateAndPredicatesSkippedForDrivers) {
  for (const auto& [text_condition, expected] :
       {std::pair{"S LIKE 'a%'", TW_TRUE}, std::pair{"S NOT LIKE 'a%'", TW_FALSE},
        std::pair{"S LIKE 'b%'", TW_FALSE}, std::pair{"NS LIKE 'a%'", TW_UNKNOWN}}) {
    auto* like = reinterpret_cast<sql_like*>(condition(text_condition));
    ASSERT_EQ(like->kind, TW_KIND_LIKE);
    // The pattern has to be compiled before the predicate is evaluated. A literal pattern needs no
    // evaluation context, so null is passed.
    ASSERT_EQ(compile_like(like, pool_, nullptr), 0);
    Outcome out = evaluate(reinterpret_cast<Node*>(like));
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(get_trivalue_from_value(out.value), expected) << text_condition;
    Outcome skipped = evaluate(reinterpret_cast<Node*>(like), TW_EVAL_SKIP_PREDICATES);
    // Skipped predicates answer UNKNOWN whatever the match would give, even for S LIKE 'a%', which
    // was TRUE just above.
    EXPECT_EQ(get_trivalue_from_value(skipped.value), TW_UNKNOWN);
  }
  // A pattern given as a parameter is compiled from the parameter's value.
  auto* like = reinterpret_cast<sql_like*>(condition("S LIKE ?"));
  auto* marker = reinterpret_cast<sql_parameter_marker*>(like->pattern);
  // The value must be bound before compile_like runs, because the compilation reads the marker
  // through the context's evaluate function.
  marker->bound_value = text("%c");
  eval_context context{};
  context.pool = pool_;
  context.evaluate = evaluate_expr;
  ASSERT_EQ(compile_like(like, pool_, &context), 0);
  EXPECT_EQ(get_trivalue_from_value(evaluate(reinterpret_cast<Node*>(like)).value), TW_TRUE);
}

TEST_F(EvaluatorTest, ParametersAndColumnValuesOfThePlan) {
  auto* sum = reinterpret_cast<sql_expression*>(expression("? + 1"));
  Outcome unbound = evaluate(reinterpret_cast<Node*>(sum));
  EXPECT_EQ(unbound.sqlstate, "HY000");
  EXPECT_NE(unbound.message.find("Parameter not bound"), std::string::npos);
  reinterpret_cast<sql_parameter_marker*>(sum->left)->bound_value = integer(41);
  EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(sum)).value), "42");

  // Column references that the validator resolved read the current row of
  // the plan: per table, the array of its columns' Values.
  auto* ref = static_cast<sql_column_reference*>(
      newNode(sizeof(sql_column_reference), TW_KIND_COLUMN_REFERENCE, pool_));
  // Both indices count from zero: table 1, column 2 selects tables[1][2], the text 'row'.
  ref->table_index = 1;
  ref->column_index = 2;
  Value* second_table[3] = {integer(0), integer(0), text("row")};
  Value** tables[2] = {nullptr, second_table};
  select_plan plan{};
  plan.table_count = 2;
  plan.column_values = tables;
  tw::executor::evaluation_state state;
  state.plan = &plan;
  {
    tw::executor::evaluation_scope scope(&state);
    EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(ref)).value), "'row'");
    // Only the array entry changes, so the 7 shows that the reference looks into the plan's row at
    // each evaluation and keeps no earlier Value.
    second_table[2] = integer(7);
    EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(ref)).value), "7");
  }
  // An outer reference reads its own query's row.
  select_plan outer{};
  Value* outer_table[3] = {integer(0), integer(0), integer(99)};
  Value** outer_tables[2] = {nullptr, outer_table};
  outer.table_count = 2;
  outer.column_values = outer_tables;
  // The scope above has ended, so this read depends on holder_plan alone: outer_tables[1][2] is
  // 99.
  ref->holder_plan = &outer;
  EXPECT_EQ(render(evaluate(reinterpret_cast<Node*>(ref)).value), "99");
}

TEST_F(EvaluatorTest, LiteralsByReferenceAndSpecialRegisters) {
  int16_t small = -1;
  int8_t tiny = -2;
  int64_t wide = -3;
  // Each case points payload.data at a C integer. The 16-bit and 8-bit ones widen to INTEGER and
  // must keep their sign: -1 in 16 bits read as unsigned would give 65535.
  struct {
    int32_t type;
    void* data;
    const char* value;
    int32_t result_type;
  } cases[] = {{20, &small, "-1", TW_VALUE_INTEGER},
               {21, &tiny, "-2", TW_VALUE_INTEGER},
               {28, &wide, "-3", TW_VALUE_BIGINT}};
  for (const auto& c : cases) {
    Value* literal = integer(0);
    literal->type = c.type;
    literal->payload.data = c.data;
    Value* v = extract_value(literal, pool_, &statement_);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.result_type);
    EXPECT_EQ(render(v), c.value);
  }
  // CURRENT_DATE is derived from the statement's start time, not from the clock at the moment of
  // the call.
  statement_.exec_start = 981072000;  // 2001-02-02 00:00:00 UTC
  Value* reg = integer(0);
  reg->type = TW_VALUE_CURRENT_DATE;
  Value* today = extract_value(reg, pool_, &statement_);
  ASSERT_EQ(today->type, TW_VALUE_DATE);
  std::time_t t = 981072000;
  std::tm local{};
  // The expected date is computed in the local time zone: five hours west of UTC this instant is
  // still 1 February.
  localtime_r(&t, &local);
  EXPECT_EQ(today->payload.date.year, local.tm_year + 1900);
  EXPECT_EQ(today->payload.date.day, local.tm_mday);
  reg->type = TW_VALUE_USER;
  Value* user = extract_value(reg, pool_, &statement_);
  EXPECT_EQ(user->type, TW_VALUE_CHAR);
  EXPECT_NE(user->null_indicator, 0);
}

TEST_F(EvaluatorTest, SearchConditionTestForStorageDrivers) {
  struct {
    const char* condition;
    int32_t answer;
    int32_t result;
  } cases[] = {{"5 > 3", 0, 1}, {"N = N", 0, 0}, {"3 > 5", 0, 0}, {"1 / 0 = 1", -1, 0}};
  for (const auto& c : cases) {
    Node* node = condition(c.condition);
    attach(node);
    // The 7 is no possible result, so the comparison below shows that the call sets it even when
    // it fails.
    int32_t result = 7;
    EXPECT_EQ(check_expression(&result, node, pool_), c.answer) << c.condition;
    EXPECT_EQ(result, c.result) << c.condition;
    auto* e = reinterpret_cast<sql_expression*>(node);
    EXPECT_EQ(e->folded, nullptr) << "nothing is folded for a driver";
  }
}

}  // namespace
}  // namespace tw::testing
