// Statement texts parsed and validated against the small catalogue of the
// validator's fixture: the plans they give, field by field, and the
// diagnostic of every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/sql_text_fixture.h"

namespace tw::testing {
namespace {

// Runs statement texts through validate_sql, which parses each into a fresh handle and prepares
// it, so no text sees the tree of the one before. Accepted texts are checked on the plan that
// select() returns; refused ones go to expect_refusals, which compares SQLSTATE and message and
// requires an empty plan list. The expected types and positions follow the fixture's tables, so a
// changed column there has to be changed here too.
class SqlText : public SqlTextTest {};

// A star counts as the columns it stands for: U.*, b gives the three columns of U and then b, four
// items in all. The flags vary with the FROM clause: keyset is expected as 1 over T alone, as 0
// over T and U, and as 1 over T and W, where pass_through is 0.
TEST_F(SqlText, QueriesValidateIntoPlans) {
  struct Case {
    const char* text;
    int32_t tables;
    // One type per item of the expanded select list, so the size of the vector is also the
    // expected degree.
    std::vector<int32_t> item_types;
    int32_t keyset;
    int32_t pass_through;
    int32_t parameters;
  };
  const Case cases[] = {
      {"SELECT * FROM T", 1, {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER}, 1, 1, 0},
      {"SELECT T.* FROM T, U", 2, {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER}, 0, 1, 0},
      {"SELECT U.*, b FROM T, U WHERE T.a = U.a AND c > ?", 2,
       {SQL_INTEGER, SQL_TYPE_DATE, SQL_NUMERIC, SQL_VARCHAR}, 0, 1, 1},
      {"SELECT a + 1, c * 2, b || 'x' FROM T WHERE b LIKE ? AND a IN (1, 2, ?)", 1,
       {SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR}, 1, 1, 2},
      {"SELECT COUNT(*), SUM(x), AVG(x), MAX(d) FROM T, U", 2,
       {SQL_INTEGER, SQL_INTEGER, SQL_DOUBLE, SQL_TYPE_DATE}, 0, 1, 0},
      {"SELECT CASE WHEN a = 1 THEN 1 ELSE 2.5 END FROM T", 1, {SQL_DOUBLE}, 1, 1, 0},
      {"SELECT a FROM T WHERE COALESCE(?, a, ?) = 1", 1, {SQL_INTEGER}, 1, 1, 2},
      {"SELECT d.a, d.bb FROM (SELECT a, b AS bb FROM T) AS d", 1, {SQL_INTEGER, SQL_VARCHAR},
       0, 0, 0},
      {"SELECT d.x FROM (SELECT T.x FROM T) AS d", 1, {SQL_INTEGER}, 0, 0, 0},
      {"SELECT k FROM T, W WHERE T.a = W.k", 2, {SQL_INTEGER}, 1, 0, 0},
      {"SELECT a FROM T WHERE EXISTS (SELECT c FROM U)", 1, {SQL_INTEGER}, 1, 1, 0},
      {"SELECT a FROM T WHERE EXISTS (SELECT * FROM U WHERE U.a = T.a AND n > ?)", 1,
       {SQL_INTEGER}, 1, 1, 1},
      {"SELECT * FROM T INNER JOIN U ON T.a = U.a WHERE c > 0", 2,
       {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER, SQL_INTEGER, SQL_TYPE_DATE,
        SQL_NUMERIC},
       0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT ends the whole test at the first refused text, because the plan read below depends on
    // success; a failed EXPECT lets the other cases run.
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    select_plan* p = select();
    ASSERT_EQ(p->kind, TW_PLAN_SELECT);
    EXPECT_EQ(p->table_count, c.tables);
    // Must hold before the loop, which indexes p->items by the expected count.
    ASSERT_EQ(p->degree, static_cast<int32_t>(c.item_types.size()));
    for (size_t k = 0; k < c.item_types.size(); ++k) {
      EXPECT_EQ(p->items[k]->type, c.item_types[k]) << "item " << k;
      EXPECT_EQ(p->items[k]->typed, 1);
    }
    EXPECT_EQ(p->keyset, c.keyset);
    EXPECT_EQ(p->pass_through, c.pass_through);
    // Markers inside a subquery count too: the EXISTS text with n > ? expects 1 on the outer plan.
    EXPECT_EQ(ListCount(p->parameters), c.parameters);
  }
}

TEST_F(SqlText, OrderByAliasAndStatementLists) {
  // The key z matches only the alias of the select item, which the resolved reference shows as
  // table_index -1.
  ASSERT_EQ(validate_sql("SELECT a AS z FROM T ORDER BY z"), 0) << diagnostic().second;
  auto* item = static_cast<sql_order_item*>(ListData(ListFirst(select()->order_by)));
  ASSERT_EQ(item->key->kind, TW_KIND_COLUMN_REFERENCE);
  EXPECT_EQ(reinterpret_cast<sql_column_reference*>(item->key)->table_index, -1);

  ASSERT_EQ(validate_sql("SELECT a FROM T; SELECT b FROM T; SELECT * FROM U"), 0)
      << diagnostic().second;
  ASSERT_EQ(stmt_->exec_list->count, 3);
  auto* last = static_cast<select_plan*>(ListData(ListLast(stmt_->exec_list->plans)));
  EXPECT_STREQ(last->tables[0]->info.name, "U");

  // The second query hangs off the first plan through next, and union_all is read on the first of
  // the two.
  ASSERT_EQ(validate_sql("SELECT a FROM T UNION ALL SELECT a FROM U"), 0) << diagnostic().second;
  ASSERT_NE(select()->next, nullptr);
  EXPECT_EQ(select()->union_all, 1);

  ASSERT_EQ(validate_sql("SELECT * FROM T FOR UPDATE OF b"), 0) << diagnostic().second;
  EXPECT_EQ(select()->for_update, 1);
  // Index 1 is b, the second column of T; a, at index 0, was not listed and stays 0.
  EXPECT_EQ(select()->tables[0]->updatable[1], 1);
  EXPECT_EQ(select()->tables[0]->updatable[0], 0);
  EXPECT_EQ(catalogue_calls().transitions, 1);
}

TEST_F(SqlText, Refusals) {
  // Unquoted names come back in upper case, so nope is expected as NOPE. Three cases pin down the
  // scope of names: an alias x beside a column x makes x ambiguous in WHERE, the T inside a
  // derived table is not seen outside it, and an outer alias q is not seen in a subquery.
  expect_refusals({
      {"SELECT * FROM nope", "42S02", "Base table or view NOPE not found"},
      {"SELECT v2.* FROM T", "42S02", "Base table or view V2 not found"},
      {"SELECT q FROM T", "S1000", "General error column 'Q' not found in specified tables"},
      {"SELECT a FROM T, U", "S1000", "General error column 'A' not unique in specified tables"},
      {"SELECT x AS x FROM T WHERE x = 1", "S1000",
       "General error column 'X' not unique in specified tables"},
      {"SELECT T.x FROM (SELECT T.x FROM T) AS d", "S1000",
       "General error column 'X' not found in specified tables"},
      {"SELECT a AS q FROM T WHERE EXISTS (SELECT q FROM U)", "S1000",
       "General error column 'Q' not found in specified tables"},
      {"SELECT ? FROM T", "S1000", "General error parameter not allowed in select list"},
      {"SELECT * FROM T WHERE ? = ?", "S1000",
       "General error can't have dynamic parameters on both sides"},
      {"SELECT * FROM T WHERE NULLIF(?, ?) = 1", "S1000",
       "General error can't have dynamic parameters on both sides of a NULLIF"},
      {"SELECT * FROM T WHERE COALESCE(?, ?) = 1", "S1000",
       "General error can't have dynamic parameters in all parts of a COALESCE"},
      {"SELECT COALESCE(a, 'x') FROM T", "S1000", "General error Unmatched types in COALESCE"},
      {"SELECT CASE a WHEN a > 1 THEN 1 END FROM T", "S1000",
       "General error can't have search_condition in CASE with operand"},
      {"SELECT SUM(b) FROM T", "S1000", "General error SUM() requires numeric argument"},
      {"SELECT * FROM T WHERE a IN (SELECT a, n FROM U)", "S1000",
       "General error IN ( sub_query ) degree not one"},
      {"SELECT * FROM T WHERE a LIKE 'x%'", "S1000",
       "General error LIKE only applies to 'string' expressions"},
      {"SELECT d * n FROM U", "S1000", "General error expression type conflict"},
      {"{call proc(?)}", "HY000", "Stored procedures not supported in the release"},
  });
}

}  // namespace
}  // namespace tw::testing
