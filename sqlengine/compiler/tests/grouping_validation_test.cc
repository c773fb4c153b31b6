// Grouped, ordered and united queries and sub-queries, parsed and validated:
// the UNION chain with its checks, ORDER BY column numbers and keys, GROUP BY
// keys, where set functions may stand, the order of parameter markers of
// sub-queries, and the sub-queries that must re-run with an outer row.
#include <gtest/gtest.h>

#include "sqlengine/compiler/tests/sql_text_fixture.h"

namespace tw::testing {
namespace {

using Grouping = SqlTextTest;

// Plans are linked both ways in text order. union_all belongs to the plan before the operator: the
// first has 1 for the UNION ALL that follows it, the second 0 for the plain UNION, and the last,
// with nothing after it, 0.
TEST_F(Grouping, UnionChainsPlansInTextOrderWithTheFlagOfTheirUnion) {
  ASSERT_EQ(validate_sql("SELECT a FROM T UNION ALL SELECT a FROM U UNION SELECT x FROM T"), 0)
      << diagnostic().second;
  select_plan* first = select();
  ASSERT_NE(first->next, nullptr);
  select_plan* second = first->next;
  ASSERT_NE(second->next, nullptr);
  select_plan* third = second->next;
  EXPECT_EQ(third->next, nullptr);
  EXPECT_EQ(first->previous, nullptr);
  EXPECT_EQ(second->previous, first);
  EXPECT_EQ(third->previous, second);
  EXPECT_EQ(first->union_all, 1);
  EXPECT_EQ(second->union_all, 0);
  EXPECT_EQ(third->union_all, 0);
  EXPECT_STREQ(first->tables[0]->info.name, "T");
  EXPECT_STREQ(second->tables[0]->info.name, "U");

  // Types compare by class: INTEGER beside DOUBLE and NUMERIC is accepted.
  for (const char* text : {"SELECT a FROM T UNION SELECT c FROM T",
                           "SELECT c, b FROM T UNION ALL SELECT n, b FROM T, U",
                           "SELECT d FROM U UNION SELECT d FROM U UNION SELECT d FROM U"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validate_sql(text), 0) << diagnostic().second;
  }
}

TEST_F(Grouping, OrderByColumnNumbersAndKeys) {
  // The three keys take three routes: 2 is a position in the select list, z is an alias from it,
  // and c is a column of T that is not selected at all.
  ASSERT_EQ(validate_sql("SELECT a, b AS z FROM T UNION SELECT a, b FROM T ORDER BY 2, z, c DESC"),
            0)
      << diagnostic().second;
  select_plan* p = select();
  ASSERT_EQ(ListCount(p->order_by), 3);
  // The ORDER BY of the whole union hangs on the first plan only.
  EXPECT_EQ(p->next->order_by, nullptr);
  auto* by_number = nth<sql_order_item>(p->order_by, 0);
  auto* by_alias = nth<sql_order_item>(p->order_by, 1);
  auto* by_column = nth<sql_order_item>(p->order_by, 2);
  EXPECT_EQ(by_number->column_number, 2);
  EXPECT_EQ(by_alias->column_number, -1);
  // An alias is not turned into a column number. Its key stays a column reference, with
  // table_index -1 to mark the select list and column_index as the position there counted from
  // one: z is the second item, so 2.
  EXPECT_EQ(column_of(by_alias->key)->table_index, -1);
  EXPECT_EQ(column_of(by_alias->key)->column_index, 2);
  EXPECT_EQ(by_column->column_number, -1);
  EXPECT_EQ(by_column->ordering, TW_ORDER_DESC);
  // Compares addresses: the reference points into the table's own column array, where c, the third
  // column, is at index 2. Unlike the alias position above, this index counts from zero.
  EXPECT_EQ(column_of(by_column->key)->column_info, &p->tables[0]->columns[2]);
}

TEST_F(Grouping, GroupByHavingAndSetFunctionRecords) {
  ASSERT_EQ(validate_sql("SELECT a, COUNT(*) FROM T GROUP BY b, x HAVING SUM(x) > 1 AND "
                         "MAX(c) > 0"),
            0)
      << diagnostic().second;
  select_plan* p = select();
  ASSERT_EQ(p->group_count, 2);
  // Group keys keep their text order, and their column_index counts from zero within T's columns
  // a, b, c, x, so b gives 1 and x gives 3.
  const sql_column_reference* b = column_of(p->group_keys[0].expression);
  EXPECT_EQ(b->table_index, 0);
  EXPECT_EQ(b->column_index, 1);
  EXPECT_EQ(column_of(p->group_keys[1].expression)->column_index, 3);
  EXPECT_EQ(p->group_keys[0].length, 0);
  ASSERT_NE(p->having, nullptr);
  // Set functions are collected in separate lists by where they stand: COUNT(*) in the select
  // list's, SUM and MAX in HAVING's, in text order.
  ASSERT_EQ(ListCount(p->select_set_functions), 1);
  ASSERT_EQ(ListCount(p->having_set_functions), 2);
  auto* count = nth<plan_set_function>(p->select_set_functions, 0);
  EXPECT_EQ(count->kind, TW_PLAN_SET_FUNCTION);
  // The record and the set function node point at each other, so either can be reached from the
  // other.
  EXPECT_EQ(count->function->set_function, count);
  EXPECT_EQ(count->function->result_type, SQL_INTEGER);
  auto* sum = nth<plan_set_function>(p->having_set_functions, 0);
  auto* max = nth<plan_set_function>(p->having_set_functions, 1);
  EXPECT_EQ(sum->function->function, TW_SET_SUM);
  EXPECT_EQ(max->function->function, TW_SET_MAX);
  EXPECT_EQ(max->function->set_function, max);

  // Neither the select list's consistency with GROUP BY nor nested set
  // functions are checked here.
  for (const char* text : {"SELECT a, COUNT(*) FROM T GROUP BY b",
                           "SELECT MAX(COUNT(a)) FROM T GROUP BY b",
                           "SELECT a FROM T GROUP BY a HAVING a > 1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validate_sql(text), 0) << diagnostic().second;
  }
}

TEST_F(Grouping, SubqueryMarkersComeBeforeTheOuterQuerysEarlierOnes) {
  ASSERT_EQ(validate_sql("SELECT a FROM T WHERE x = ? AND a IN (SELECT a FROM U WHERE n = ?) "
                         "AND c > ?"),
            0)
      << diagnostic().second;
  select_plan* p = select();
  ASSERT_EQ(ListCount(p->parameters), 3);
  // Numbers follow the text from zero: x = ? is 0, n = ? is 1, c > ? is 2. The list puts the
  // sub-query's marker first and so reads 1, 0, 2, which means that a position in the list must
  // not be taken for the marker's number.
  EXPECT_EQ(nth<sql_parameter_marker>(p->parameters, 0)->number, 1);
  EXPECT_EQ(nth<sql_parameter_marker>(p->parameters, 1)->number, 0);
  EXPECT_EQ(nth<sql_parameter_marker>(p->parameters, 2)->number, 2);
  auto* sub = nth<select_plan>(p->expression_plans, 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->outer, p);
  ASSERT_EQ(ListCount(sub->parameters), 1);
  // The sub-query's own list holds its marker as well, still under the statement-wide number 1 and
  // not renumbered from 0.
  EXPECT_EQ(nth<sql_parameter_marker>(sub->parameters, 0)->number, 1);

  // A derived table is a FROM sub-plan and hands its markers up the same way.
  ASSERT_EQ(validate_sql("SELECT e.a FROM (SELECT a FROM U WHERE n = ?) AS e"), 0)
      << diagnostic().second;
  EXPECT_EQ(ListCount(select()->from_plans), 1);
  EXPECT_EQ(ListCount(select()->expression_plans), 0);
  EXPECT_EQ(ListCount(select()->parameters), 1);
}

TEST_F(Grouping, SubqueryHoldingACorrelatedSubqueryIsReRunWithTheOuterRow) {
  // W's query reads T's row and U's: U's query must re-run when T's row
  // changes, though it names no column of T itself.
  ASSERT_EQ(validate_sql("SELECT a FROM T WHERE EXISTS (SELECT * FROM U WHERE EXISTS "
                         "(SELECT * FROM W WHERE W.k = T.a AND W.k = U.a))"),
            0)
      << diagnostic().second;
  select_plan* outer = select();
  auto* middle = nth<select_plan>(outer->expression_plans, 0);
  ASSERT_NE(middle, nullptr);
  auto* inner = nth<select_plan>(middle->expression_plans, 0);
  ASSERT_NE(inner, nullptr);
  // The inner query names columns of two enclosing queries, T.a and U.a, hence two outer
  // references. The middle one names none itself and stays at 0, so this flag alone does not tell
  // that it must run again.
  EXPECT_EQ(inner->correlated, 1);
  EXPECT_EQ(ListCount(inner->outer_references), 2);
  EXPECT_EQ(middle->correlated, 0);
  ASSERT_EQ(ListCount(middle->correlated_plans), 1);
  EXPECT_EQ(nth<select_plan>(middle->correlated_plans, 0), inner);
  // The outer plan lists both sub-queries, the inner one ahead of the middle one that contains it.
  // The middle plan lists only the inner one.
  ASSERT_EQ(ListCount(outer->correlated_plans), 2);
  EXPECT_EQ(nth<select_plan>(outer->correlated_plans, 0), inner);
  EXPECT_EQ(nth<select_plan>(outer->correlated_plans, 1), middle);

  // A sub-query of the select list is not searched.
  ASSERT_EQ(validate_sql("SELECT a FROM T WHERE EXISTS (SELECT * FROM U WHERE U.a = T.a)"), 0)
      << diagnostic().second;
  EXPECT_EQ(ListCount(select()->correlated_plans), 1);
}

TEST_F(Grouping, Refusals) {
  // Each entry gives the statement, the SQLSTATE and the message expected. The ORDER BY entries
  // test both ends of the range: with two selected columns 0 and 3 are refused, and with * over
  // the four columns of T, 5 is. In the IN sub-query it is MAX(n) in WHERE that is refused, since
  // COUNT(*) stands in a select list. The unknown column q is reported in upper case.
  expect_refusals({
      {"SELECT a, b FROM T UNION SELECT a FROM U", "S1000",
       "General error select list count differs across UNION"},
      {"SELECT a FROM T UNION SELECT a FROM U UNION SELECT a, d FROM U", "S1000",
       "General error select list count differs across UNION"},
      {"SELECT a FROM T UNION SELECT d FROM U", "S1000",
       "General error incompatible types via UNION"},
      {"SELECT b FROM T UNION ALL SELECT a FROM U", "S1000",
       "General error incompatible types via UNION"},
      {"SELECT a, b FROM T ORDER BY 0", "S1000",
       "General error ORDER BY column number out of range"},
      {"SELECT a, b FROM T ORDER BY 3", "S1000",
       "General error ORDER BY column number out of range"},
      {"SELECT * FROM T ORDER BY 5", "S1000", "General error ORDER BY column number out of range"},
      {"SELECT a FROM T WHERE SUM(x) > 1", "S1000",
       "General error set functions only allowed in select list or having clause"},
      {"SELECT a FROM T GROUP BY SUM(x)", "S1000",
       "General error set functions only allowed in select list or having clause"},
      {"SELECT a FROM T ORDER BY MAX(x)", "S1000",
       "General error set functions only allowed in select list or having clause"},
      {"SELECT a FROM T WHERE a IN (SELECT COUNT(*) FROM U WHERE MAX(n) > 1)", "S1000",
       "General error set functions only allowed in select list or having clause"},
      {"SELECT a FROM T GROUP BY q", "S1000",
       "General error column 'Q' not found in specified tables"},
  });
}

}  // namespace
}  // namespace tw::testing
