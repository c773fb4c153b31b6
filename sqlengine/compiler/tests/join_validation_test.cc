// Joined tables, parsed and validated: the join record of every join form
// (INNER, LEFT, RIGHT, FULL with ON, USING and NATURAL), the two sources, the
// condition bound to them, the driven source's search condition, * and t.*
// over a joined table, names resolved through its sources, the equalities
// handed down to the driving source, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/compiler/tests/sql_text_fixture.h"

namespace tw::testing {
namespace {

class Join : public SqlTextTest {
 protected:
  plan_join* join_of(int32_t t) {
    Node* source = select()->tables[t]->nested_source;
    EXPECT_NE(source, nullptr);
    if (source == nullptr || source->kind != TW_KIND_JOINED_TABLE) return nullptr;
    return reinterpret_cast<sql_joined_table*>(source)->join_plan;
  }
  static sql_expression* expr(Node* node) {
    EXPECT_NE(node, nullptr);
    EXPECT_EQ(node->kind, TW_KIND_EXPRESSION);
    return reinterpret_cast<sql_expression*>(node);
  }
  static std::string name(const plan_select_item* item) {
    const sql_column_reference* ref = column_of(item->sublist->expression);
    return ref->column != nullptr ? ref->column->text : "";
  }
};

TEST_F(Join, EveryFormGivesItsJoinRecordAndSources) {
  struct Case {
    const char* text;
    int32_t join_class;
    int32_t side;
    int32_t degree;
    int32_t natural_count;
    // Which source's search condition holds the join condition: 0 none,
    // 1 left, 2 right.
    int32_t driven;
  };
  const Case cases[] = {
      {"SELECT * FROM T JOIN U USING (a)", TW_JOIN_INNER, TW_JOIN_LEFT, 7, 0, 2},
      {"SELECT * FROM T INNER JOIN U USING (a)", TW_JOIN_INNER, TW_JOIN_LEFT, 7, 0, 2},
      {"SELECT * FROM T NATURAL JOIN U", TW_JOIN_INNER, TW_JOIN_LEFT, 6, 1, 2},
      {"SELECT * FROM T LEFT JOIN U ON T.a = U.a", TW_JOIN_OUTER, TW_JOIN_LEFT, 7, 0, 2},
      {"SELECT * FROM T LEFT OUTER JOIN U USING (a)", TW_JOIN_OUTER, TW_JOIN_LEFT, 7, 0, 2},
      {"SELECT * FROM T NATURAL LEFT JOIN U", TW_JOIN_OUTER, TW_JOIN_LEFT, 6, 1, 2},
      {"SELECT * FROM T RIGHT JOIN U ON T.a = U.a", TW_JOIN_OUTER, TW_JOIN_RIGHT, 7, 0, 1},
      {"SELECT * FROM T RIGHT OUTER JOIN U USING (a)", TW_JOIN_OUTER, TW_JOIN_RIGHT, 7, 0, 1},
      {"SELECT * FROM T NATURAL RIGHT JOIN U", TW_JOIN_OUTER, TW_JOIN_RIGHT, 6, 1, 1},
      {"SELECT * FROM T FULL JOIN U ON T.a = U.a", TW_JOIN_OUTER, TW_JOIN_FULL, 7, 0, 0},
      {"SELECT * FROM T FULL OUTER JOIN U USING (a)", TW_JOIN_OUTER, TW_JOIN_FULL, 7, 0, 0},
      {"SELECT * FROM T NATURAL FULL JOIN U", TW_JOIN_OUTER, TW_JOIN_FULL, 6, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    select_plan* p = select();
    ASSERT_EQ(p->table_count, 1);
    EXPECT_EQ(p->joined_from, 1);
    EXPECT_EQ(p->degree, c.degree);
    EXPECT_EQ(p->tables[0]->info.column_count, c.degree);
    EXPECT_EQ(p->tables[0]->columns, nullptr);
    EXPECT_EQ(p->keyset, 0);
    EXPECT_EQ(p->pass_through, 0);
    plan_join* j = join_of(0);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->kind, TW_PLAN_JOIN);
    EXPECT_EQ(j->join_class, c.join_class);
    EXPECT_EQ(j->side, c.side);
    EXPECT_EQ(j->natural_count, c.natural_count);
    ASSERT_NE(j->condition, nullptr);
    // Both sources are FROM sub-plans that read one table each.
    select_plan* left = j->left->plan;
    select_plan* right = j->right->plan;
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(ListCount(p->from_plans), 2);
    EXPECT_EQ(nth<select_plan>(p->from_plans, 0), left);
    EXPECT_EQ(left->outer, p);
    EXPECT_STREQ(left->tables[0]->info.name, "T");
    EXPECT_STREQ(right->tables[0]->info.name, "U");
    EXPECT_EQ(left->degree, 4);
    EXPECT_EQ(right->degree, 3);
    EXPECT_EQ(left->prolog->condition, c.driven == 1 ? j->condition : nullptr);
    EXPECT_EQ(right->prolog->condition, c.driven == 2 ? j->condition : nullptr);

    // The condition is the equality of A on both sides, bound to the
    // sources' select items; the driving source is the left one except for
    // RIGHT joins.
    sql_expression* equality = expr(j->condition);
    EXPECT_EQ(equality->expr_class, TW_EXPR_OPERATOR);
    EXPECT_EQ(equality->op, TW_OP_EQ);
    const sql_column_reference* l = column_of(equality->left);
    const sql_column_reference* r = column_of(equality->right);
    EXPECT_EQ(l->holder_plan, left);
    EXPECT_EQ(l->select_item, left->items[0]);
    EXPECT_EQ(l->column_index, 0);
    EXPECT_EQ(r->holder_plan, right);
    EXPECT_EQ(r->select_item, right->items[0]);
    const int32_t left_drives = c.side == TW_JOIN_RIGHT ? 0 : 1;
    EXPECT_EQ(l->driving_side, left_drives);
    EXPECT_EQ(r->driving_side, 1 - left_drives);
    EXPECT_EQ(l->other_source, j->right);
    EXPECT_EQ(r->other_source, j->left);
  }
}

TEST_F(Join, StarOverAJoinedTable) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<int32_t> types;
  };
  const Case cases[] = {
      {"SELECT * FROM T NATURAL JOIN U",
       {"A", "B", "C", "X", "D", "N"},
       {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER, SQL_TYPE_DATE, SQL_NUMERIC}},
      {"SELECT * FROM T LEFT JOIN U USING (a)",
       {"A", "B", "C", "X", "A", "D", "N"},
       {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER, SQL_INTEGER, SQL_TYPE_DATE,
        SQL_NUMERIC}},
      {"SELECT T.* FROM T NATURAL JOIN U",
       {"A", "B", "C", "X"},
       {SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_INTEGER}},
      {"SELECT U.* FROM T NATURAL JOIN U", {"D", "N"}, {SQL_TYPE_DATE, SQL_NUMERIC}},
      {"SELECT y.*, k FROM T LEFT JOIN U y ON T.a = y.a, W",
       {"A", "D", "N", "K"},
       {SQL_INTEGER, SQL_TYPE_DATE, SQL_NUMERIC, SQL_INTEGER}},
      {"SELECT * FROM (SELECT a, b AS bb FROM T) AS e NATURAL JOIN U",
       {"A", "BB", "D", "N"},
       {SQL_INTEGER, SQL_VARCHAR, SQL_TYPE_DATE, SQL_NUMERIC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    select_plan* p = select();
    ASSERT_EQ(p->degree, static_cast<int32_t>(c.names.size()));
    for (int32_t k = 0; k < p->degree; ++k) {
      EXPECT_EQ(name(p->items[k]), c.names[k]) << k;
      EXPECT_EQ(p->items[k]->type, c.types[k]) << k;
    }
  }

  // The references * makes name the source's item and the FROM item.
  ASSERT_EQ(validate_sql("SELECT * FROM T y NATURAL JOIN U"), 0) << diagnostic().second;
  select_plan* p = select();
  plan_join* j = join_of(0);
  ASSERT_EQ(p->degree, 6);
  const sql_column_reference* a = column_of(p->items[0]->sublist->expression);
  EXPECT_EQ(a->holder_plan, j->left->plan);
  EXPECT_EQ(a->select_item, j->left->plan->items[0]);
  EXPECT_EQ(a->table_index, 0);
  EXPECT_STREQ(a->table->text, "Y");
  const sql_column_reference* d = column_of(p->items[4]->sublist->expression);
  EXPECT_EQ(d->holder_plan, j->right->plan);
  EXPECT_EQ(d->column_index, 1);
  EXPECT_STREQ(d->table->text, "U");
  EXPECT_EQ(j->natural_duplicates[0], 1);
  EXPECT_EQ(j->natural_duplicates[1], 0);
  EXPECT_EQ(j->natural_duplicates[2], 0);
}

TEST_F(Join, NamesResolveThroughTheSourcesLeftFirst) {
  ASSERT_EQ(validate_sql("SELECT a, d, T.x FROM T LEFT JOIN U ON T.a = U.a WHERE n > 1"), 0)
      << diagnostic().second;
  select_plan* p = select();
  plan_join* j = join_of(0);
  struct Expect {
    const sql_column_reference* ref;
    int32_t table_index;
    select_plan* holder;
    int32_t column_index;
  };
  const sql_expression* where = expr(p->prolog->condition);
  const Expect expected[] = {
      {column_of(p->items[0]->sublist->expression), -2, j->left->plan, 0},
      {column_of(p->items[1]->sublist->expression), -3, j->right->plan, 1},
      {column_of(p->items[2]->sublist->expression), -2, j->left->plan, 3},
      {column_of(where->left), -3, j->right->plan, 2},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.ref->column->text);
    EXPECT_EQ(e.ref->table_index, e.table_index);
    EXPECT_EQ(e.ref->holder_plan, e.holder);
    EXPECT_EQ(e.ref->column_index, e.column_index);
    EXPECT_EQ(e.ref->select_item, e.holder->items[e.column_index]);
  }
  EXPECT_EQ(p->items[1]->type, SQL_TYPE_DATE);

  // A nested join: only the outer inner join turns into FROM items.
  ASSERT_EQ(validate_sql("SELECT * FROM T JOIN U ON T.a = U.a JOIN W ON W.k = T.x"), 0)
      << diagnostic().second;
  p = select();
  ASSERT_EQ(p->table_count, 2);
  j = join_of(0);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->join_class, TW_JOIN_INNER);
  EXPECT_EQ(j->side, TW_JOIN_LEFT);
  EXPECT_STREQ(p->tables[1]->info.name, "W");
  EXPECT_EQ(p->degree, 8);
  const sql_column_reference* x = column_of(expr(p->prolog->condition)->right);
  EXPECT_EQ(x->table_index, -2);
  EXPECT_EQ(x->column_index, 3);

  // A join within a join source.
  ASSERT_EQ(validate_sql("SELECT * FROM W LEFT JOIN (T LEFT JOIN U ON T.a = U.a) ON W.k = T.x"),
            0)
      << diagnostic().second;
  p = select();
  EXPECT_EQ(p->degree, 8);
  j = join_of(0);
  EXPECT_EQ(j->right->plan->degree, 7);
  EXPECT_EQ(j->right->plan->joined_from, 1);
  // An inner join inside a source reads as two tables there; each column
  // keeps the name of its own table.
  ASSERT_EQ(validate_sql("SELECT * FROM W LEFT JOIN (T JOIN U ON T.a = U.a) ON W.k = T.x"), 0)
      << diagnostic().second;
  p = select();
  ASSERT_EQ(p->degree, 8);
  EXPECT_EQ(join_of(0)->right->plan->table_count, 2);
  EXPECT_STREQ(column_of(p->items[1]->sublist->expression)->table->text, "T");
  EXPECT_STREQ(column_of(p->items[6]->sublist->expression)->table->text, "U");

  // Markers of the join condition belong to the query that holds the join.
  ASSERT_EQ(validate_sql("SELECT * FROM T LEFT JOIN U ON T.a = U.a AND U.n > ?"), 0)
      << diagnostic().second;
  EXPECT_EQ(ListCount(select()->parameters), 1);
}

TEST_F(Join, UsingAndTheMergedConditionOfTheDrivenSource) {
  ASSERT_EQ(validate_sql("SELECT * FROM T y JOIN U USING (a) LEFT JOIN W ON W.k = y.x"), 0)
      << diagnostic().second;
  plan_join* outer = join_of(0);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->join_class, TW_JOIN_OUTER);
  // The left source of the LEFT join is the inner USING join.
  select_plan* left = outer->left->plan;
  ASSERT_EQ(left->table_count, 1);
  Node* inner_node = left->tables[0]->nested_source;
  ASSERT_EQ(inner_node->kind, TW_KIND_JOINED_TABLE);
  plan_join* inner = reinterpret_cast<sql_joined_table*>(inner_node)->join_plan;
  sql_expression* equality = expr(inner->condition);
  EXPECT_STREQ(column_of(equality->left)->table->text, "Y");
  EXPECT_STREQ(column_of(equality->right)->table->text, "U");
  EXPECT_STREQ(column_of(equality->right)->column->text, "A");
  EXPECT_EQ(inner->right->plan->prolog->condition, inner->condition);

  // The tree keeps the join as written: prepared again, the same statement
  // gives the same conditions, not the USING equality twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(validate_sql("SELECT * FROM T LEFT JOIN (SELECT * FROM U WHERE n = 1) AS e "
                           "USING (a) WHERE T.x = 5"),
              0)
        << diagnostic().second;
    ASSERT_EQ(prepare(), 0) << diagnostic().second;
    plan_join* j = join_of(0);
    EXPECT_EQ(expr(j->condition)->op, TW_OP_EQ);
    EXPECT_EQ(j->condition, expr(j->right->plan->prolog->condition)->right);
    EXPECT_EQ(expr(j->right->prolog->condition)->op, TW_OP_EQ);
    EXPECT_EQ(expr(j->left->plan->prolog->condition)->op, TW_OP_EQ);
    EXPECT_EQ(column_of(expr(j->condition)->left)->holder_plan, j->left->plan);
  }

  // Merging into a source condition with an OR takes the join condition into
  // every OR operand, and the driven source's OR branches are rebuilt; the
  // derived table keeps its own condition.
  ASSERT_EQ(validate_sql("SELECT * FROM T LEFT JOIN (SELECT * FROM U WHERE n = 1 OR d IS NULL) "
                         "AS e ON T.a = e.a"),
            0)
      << diagnostic().second;
  plan_join* j = join_of(0);
  select_plan* right = j->right->plan;
  ASSERT_EQ(ListCount(right->or_branches), 2);
  for (int32_t k = 0; k < 2; ++k) {
    sql_expression* branch = expr(nth<Node>(right->or_branches, k));
    EXPECT_EQ(branch->expr_class, TW_EXPR_AND);
    EXPECT_EQ(branch->right, j->condition);
  }
  EXPECT_EQ(expr(nth<Node>(right->or_branches, 0))->left->kind, TW_KIND_EXPRESSION);
  EXPECT_EQ(expr(nth<Node>(right->or_branches, 1))->left->kind, TW_KIND_NULL_TEST);
  sql_expression* own = expr(j->right->prolog->condition);
  EXPECT_EQ(own->expr_class, TW_EXPR_OR);
  EXPECT_NE(right->prolog, j->right->prolog);

  // ORs on both sides multiply out.
  ASSERT_EQ(validate_sql("SELECT * FROM T LEFT JOIN (SELECT * FROM U WHERE n = 1 OR n = 2) AS e "
                         "ON T.a = e.a OR T.x = e.a"),
            0)
      << diagnostic().second;
  EXPECT_EQ(ListCount(join_of(0)->right->plan->or_branches), 4);
}

TEST_F(Join, EqualitiesOfTheEnclosingQueryGoDownIntoTheDrivingSource) {
  ASSERT_EQ(validate_sql("SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE T.x = 5 AND 7 = c AND "
                         "U.n = 1"),
            0)
      << diagnostic().second;
  plan_join* j = join_of(0);
  select_plan* left = j->left->plan;
  // Newest first: C = 7 AND X = 5, both on T's own columns.
  sql_expression* both = expr(left->prolog->condition);
  ASSERT_EQ(both->expr_class, TW_EXPR_AND);
  const sql_column_reference* c = column_of(expr(both->left)->left);
  const sql_column_reference* x = column_of(expr(both->right)->left);
  EXPECT_STREQ(c->column->text, "C");
  EXPECT_EQ(c->column_info, &left->tables[0]->columns[2]);
  EXPECT_EQ(c->table_index, 0);
  EXPECT_EQ(c->holder_plan, nullptr);
  EXPECT_EQ(c->select_item, nullptr);
  EXPECT_EQ(x->column_index, 3);
  EXPECT_EQ(expr(both->right)->right->kind, TW_KIND_VALUE);
  // The enclosing query keeps its condition; the right source only its join
  // condition.
  Node* leftmost = select()->prolog->condition;
  while (leftmost != nullptr && leftmost->kind == TW_KIND_EXPRESSION) leftmost = expr(leftmost)->left;
  EXPECT_EQ(column_of(leftmost)->table_index, -2);
  EXPECT_EQ(j->right->plan->prolog->condition, j->condition);

  // Nothing goes down with an OR anywhere, into a RIGHT or FULL join's
  // sources, or from a comparison that does not stand as an AND term of its
  // own (it does not restrict the rows).
  for (const char* text :
       {"SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE T.x = 5 OR T.c = 1",
        "SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE T.x = 5 AND (U.n = 1 OR U.n = 2)",
        "SELECT * FROM T FULL JOIN U ON T.a = U.a WHERE T.x = 5",
        "SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE CASE WHEN T.x = 5 THEN 0 ELSE 1 END = 0",
        "SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE T.x <> 5",
        "SELECT * FROM T LEFT JOIN U ON T.a = U.a WHERE T.x = T.a"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
    EXPECT_EQ(join_of(0)->left->plan->prolog->condition, nullptr);
  }
  ASSERT_EQ(validate_sql("SELECT * FROM T RIGHT JOIN U ON T.a = U.a WHERE U.n = 5"), 0)
      << diagnostic().second;
  EXPECT_EQ(join_of(0)->right->plan->prolog->condition, nullptr);

  // A derived source keeps its rows when its item is no plain column.
  ASSERT_EQ(validate_sql("SELECT * FROM (SELECT x + 1 AS aa, b FROM T) AS e LEFT JOIN U "
                         "ON e.aa = U.a WHERE e.aa = 5"),
            0)
      << diagnostic().second;
  EXPECT_EQ(join_of(0)->left->plan->prolog->condition, nullptr);
}

TEST_F(Join, LongJoinChainsAndWideConditionsValidate) {
  // Twelve tables, each LEFT JOIN nesting the chain so far into a left source.
  std::string text = "SELECT * FROM T t0";
  for (int k = 1; k < 12; ++k) {
    text += " LEFT JOIN T t" + std::to_string(k);
    text += " ON t" + std::to_string(k) + ".a = t" + std::to_string(k - 1) + ".x";
  }
  ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
  EXPECT_EQ(select()->degree, 48);
  int depth = 0;
  for (select_plan* p = select(); p->table_count == 1 && p->tables[0]->nested_source != nullptr;
       p = reinterpret_cast<sql_joined_table*>(p->tables[0]->nested_source)->join_plan->left->plan) {
    ++depth;
  }
  EXPECT_EQ(depth, 11);
  // Names of any table of the chain resolve through the nested sources.
  ASSERT_EQ(validate_sql("SELECT t0.b, t5.c, t11.x" + text.substr(8)), 0) << diagnostic().second;
  EXPECT_EQ(select()->items[0]->type, SQL_VARCHAR);
  EXPECT_EQ(select()->items[1]->type, SQL_DOUBLE);
  EXPECT_EQ(column_of(select()->items[2]->sublist->expression)->table_index, -3);

  // Twenty ORed pairs in the join condition: one OR branch each in the driven
  // source.
  std::string wide = "SELECT * FROM T LEFT JOIN U ON ";
  for (int k = 0; k < 20; ++k) {
    if (k > 0) wide += " OR ";
    wide += "(T.a = U.a AND U.n = " + std::to_string(k) + ")";
  }
  ASSERT_EQ(validate_sql(wide), 0) << diagnostic().second;
  EXPECT_EQ(ListCount(join_of(0)->right->plan->or_branches), 20);
}

TEST_F(Join, Refusals) {
  expect_refusals({
      {"SELECT * FROM (SELECT * FROM T) JOIN U USING (a)", "HY000",
       "Unnamed SubQuery not allowed with USING join"},
      {"SELECT * FROM (T JOIN U USING (a)) JOIN W USING (k)", "HY000",
       "Unnamed SubJoin not allowed with USING join"},
      {"SELECT * FROM T NATURAL JOIN W", "HY000", "No joinable columns"},
      {"SELECT * FROM (SELECT b AS a FROM T) AS e NATURAL JOIN U", "HY000",
       "No joinable columns"},
      {"SELECT * FROM T LEFT JOIN U ON T.a IN (1, 2)", "HY000",
       "IN predicate not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON T.a IN (SELECT k FROM W)", "HY000",
       "IN predicate not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON EXISTS (SELECT k FROM W)", "HY000",
       "EXISTS predicate not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON T.a = ANY (SELECT k FROM W)", "HY000",
       "QUANTIFIED predicate not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON T.a = (SELECT k FROM W)", "HY000",
       "SubQuery not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON T.a = COUNT(*)", "HY000",
       "SET predicate not allowed in joining expr"},
      {"SELECT * FROM T LEFT JOIN U ON a = 1", "S1000",
       "General error column 'A' not unique in either join sources"},
      {"SELECT * FROM T y LEFT JOIN T z ON A = 1", "S1000",
       "General error column 'A' not unique in either join sources"},
      {"SELECT * FROM T LEFT JOIN U ON q = 1", "S1000",
       "General error column 'Q' not found in either join sources"},
      {"SELECT * FROM T LEFT JOIN U ON U.x = 1", "S1000",
       "General error column 'U.X' not found in either join sources"},
      {"SELECT * FROM T JOIN U USING (d)", "S1000",
       "General error column 'T.D' not found in either join sources"},
      {"SELECT q FROM T LEFT JOIN U ON T.a = U.a", "S1000",
       "General error column 'Q' not found in specified tables"},
      {"SELECT W.* FROM T LEFT JOIN U ON T.a = U.a", "42S02", "Base table or view W not found"},
  });
}

}  // namespace
}  // namespace tw::testing
