// SELECT validation against a small catalogue: the plans of queries field by
// field (tables, columns, select items, types, keys, pass-through), name
// resolution, the typing of expressions with parameter markers, every
// refusal with its SQLSTATE and message, and plans that outlive the memory of
// an earlier preparation or execution.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sqlengine/compiler/tests/validator_fixture.h"

namespace tw::testing {
namespace {

using Select = ValidatorTest;

// Reinterprets the item's expression as a column reference without looking at its kind, so it fits
// items that come from a star or a plain column. An item such as A + 1 holds another node type,
// and its fields would be misread here.
sql_column_reference* ref_of(const plan_select_item* item) {
  return reinterpret_cast<sql_column_reference*>(item->sublist->expression);
}

// Every query of a text counts among its result-producing statements, and a
// second validation of another text starts the count again.
TEST_F(Select, EveryQueryOfATextCountsAsAResult) {
  ASSERT_EQ(validate({q().select({}, {q().ref("T")}), q().select({}, {q().ref("U")})}), 0)
      << diagnostic().second;
  ASSERT_EQ(stmt_->exec_list->count, 2);
  EXPECT_EQ(stmt_->result_count, 2);
  // The first text held two queries and this one holds one, so a count carried over from the
  // earlier validation would show 3 instead of 1.
  ASSERT_EQ(validate({q().select({}, {q().ref("U")})}), 0) << diagnostic().second;
  EXPECT_EQ(stmt_->result_count, 1);
}

// An empty item list stands for SELECT *. The expected arrays below also give the layout the other
// tests rely on: T has A, B, C and X at positions 0 to 3, and U has A, D and N at positions 0 to
// 2. A occurs in both, which a star accepts, while an unqualified A over both tables is refused as
// not unique.
TEST_F(Select, StarExpandsEveryColumnOfEveryTableInFromOrder) {
  ASSERT_EQ(validate({q().select({}, {q().ref("T"), q().ref("U")})}), 0) << diagnostic().second;
  ASSERT_EQ(stmt_->exec_list->count, 1);
  EXPECT_EQ(stmt_->result_count, 1);
  select_plan* p = select();
  ASSERT_EQ(p->kind, TW_PLAN_SELECT);
  EXPECT_EQ(p->table_count, 2);
  ASSERT_EQ(p->degree, 7);
  EXPECT_STREQ(p->tables[0]->info.name, "T");
  EXPECT_STREQ(p->tables[1]->info.name, "U");
  const char* names[] = {"A", "B", "C", "X", "A", "D", "N"};
  const int32_t types[] = {SQL_INTEGER, SQL_VARCHAR,  SQL_DOUBLE, SQL_INTEGER,
                           SQL_INTEGER, SQL_TYPE_DATE, SQL_NUMERIC};
  for (int32_t k = 0; k < 7; ++k) {
    const plan_select_item* item = p->items[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(item->typed, 1);
    EXPECT_EQ(item->type, types[k]);
    EXPECT_EQ(item->extended_type.type, types[k]);
    const sql_column_reference* ref = ref_of(item);
    ASSERT_EQ(ref->kind, TW_KIND_COLUMN_REFERENCE);
    // Maps the flat item number to a table and a column in it. Item 5 gives t = 1 and c = 5 - 4 =
    // 1, which is D of U.
    const int32_t t = k < 4 ? 0 : 1;
    const int32_t c = k < 4 ? k : k - 4;
    EXPECT_EQ(ref->table_index, t);
    EXPECT_EQ(ref->column_index, c);
    // The reference points into the plan's own column array and holds no copy, so it is good only
    // as long as that plan's memory is.
    EXPECT_EQ(ref->column_info, &p->tables[t]->columns[c]);
    EXPECT_STREQ(ref->column->text, names[k]);
    EXPECT_STREQ(ref->table->text, t == 0 ? "T" : "U");
    // The query wrote bare table names. Validation fills in the schema and the link from what the
    // lookup found, so an expanded reference is fully qualified.
    EXPECT_STREQ(ref->schema->text, "S");
    EXPECT_STREQ(ref->link->text, "LINK2");
  }
  // T's key column is marked as such; U has no key, so no keyset.
  EXPECT_EQ(p->tables[0]->column_use[0], TW_COLUMN_KEY);
  EXPECT_EQ(p->tables[0]->column_use[1], TW_COLUMN_NEEDED);
  ASSERT_NE(p->tables[0]->key_columns, nullptr);
  // Entries of key_columns are zero-based column positions, so 0 means A. They can also be
  // negative, as the check on W in KeysetAndPassThroughFollowTheTables shows.
  EXPECT_EQ(p->tables[0]->key_columns[0], 0);
  EXPECT_EQ(p->tables[1]->key_columns, nullptr);
  EXPECT_EQ(p->keyset, 0);
  // Pass-through does not depend on keys: U has none, which rules out the keyset, yet the query
  // can still be handed on whole because both tables lie on the same storage target.
  EXPECT_EQ(p->pass_through, 1);
  EXPECT_EQ(p->link_index, 2);
  // The statement was given no cursor name, so validation has to make one up and set the flag with
  // it.
  EXPECT_STRNE(stmt_->cursor_name, "");
  EXPECT_EQ(stmt_->has_cursor_name, 1);
}

TEST_F(Select, QualifiedStarExpandsOneTable) {
  ASSERT_EQ(validate({q().select({q().star("T")}, {q().ref("T"), q().ref("U")})}), 0)
      << diagnostic().second;
  select_plan* p = select();
  ASSERT_EQ(p->degree, 4);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(ref_of(p->items[k])->table_index, 0);
  // A table that no item or condition names stays in the plan with its columns unused. U has no
  // key column, so nothing here is kept for a keyset either.
  EXPECT_EQ(p->tables[1]->column_use[0], TW_COLUMN_UNUSED);
  // By correlation name as well.
  ASSERT_EQ(validate({q().select({q().star("Y")}, {q().ref("U"), q().ref(q().table("T"), "Y")})}),
            0)
      << diagnostic().second;
  ASSERT_EQ(select()->degree, 4);
  // With a correlation name the expanded references carry Y, not T, as their table name. The index
  // is 1 because T now stands second in FROM.
  EXPECT_STREQ(ref_of(select()->items[0])->table->text, "Y");
  EXPECT_EQ(ref_of(select()->items[0])->table_index, 1);
}

TEST_F(Select, ItemsWhereAndMarkersAreResolvedAndTyped) {
  // The marker and the column are kept in variables because validation writes its results into the
  // tree nodes themselves, and the checks below read them back from there.
  auto* marker = q().marker();
  auto* c = q().col("C");
  auto* where = q().and_(q().op(c, TW_OP_GT, marker), q().eq(q().col({"T", "A"}), q().integer(1)));
  ASSERT_EQ(validate({q().select({q().item(q().col("B"), "NAME"),
                                  q().item(q().op(q().col("A"), TW_OP_PLUS, q().integer(1)))},
                                 {q().ref("T")}, where)}),
            0)
      << diagnostic().second;
  select_plan* p = select();
  ASSERT_EQ(p->degree, 2);
  EXPECT_EQ(p->items[0]->type, SQL_VARCHAR);
  EXPECT_EQ(p->items[1]->type, SQL_INTEGER);
  EXPECT_EQ(c->column_info, &p->tables[0]->columns[2]);
  EXPECT_EQ(c->table_index, 0);
  EXPECT_EQ(c->column_index, 2);
  // A reference to a table of its own query has no holder plan. The field is filled for outer
  // references and for columns of derived tables, as later tests check.
  EXPECT_EQ(c->holder_plan, nullptr);
  // In C > ? the marker's type source is the column node itself, compared by address. The type is
  // thus reached through the tree and not stored as a separate value.
  EXPECT_EQ(marker->type_source, reinterpret_cast<Node*>(c));
  ASSERT_EQ(ListCount(p->parameters), 1);
  EXPECT_EQ(ListData(ListFirst(p->parameters)), marker);
  // Columns the query does not name stay unneeded; the key is always read.
  EXPECT_EQ(p->tables[0]->column_use[3], TW_COLUMN_UNUSED);
  EXPECT_EQ(p->tables[0]->column_use[0], TW_COLUMN_KEY);
  EXPECT_EQ(p->keyset, 1);
}

TEST_F(Select, OrderByNamesAnAliasOfTheSelectList) {
  auto* key = q().col("Z");
  auto* statement = q().statement(
      q().leaf(q().query(q().list({q().item(q().col("A"), "Z")}), q().list({q().ref("T")}))),
      q().list({q().order(key)}));
  ASSERT_EQ(validate({statement}), 0) << diagnostic().second;
  // An ORDER BY name that matches an alias belongs to no table, hence -1. Its column_index then
  // counts select items from one: Z is items[0] and gets 1, whereas the column_index of a table
  // column counts from zero.
  EXPECT_EQ(key->table_index, -1);
  EXPECT_EQ(key->column_index, 1);
  EXPECT_EQ(key->select_item, select()->items[0]);
  EXPECT_EQ(ListCount(select()->order_by), 1);
}

TEST_F(Select, CorrelatedSubqueryIsListedOnceWithOneOuterReferencePerColumn) {
  auto* outer_a = q().col({"T", "A"});
  auto* outer_c = q().col({"T", "C"});
  // Builds SELECT D FROM U WHERE U.A = T.A AND N > T.C. The two T columns do not exist in the
  // inner FROM list, so they resolve one level up and become the two outer references counted
  // below.
  sql_query* sub = q().query(
      q().list({q().item(q().col("D"))}), q().list({q().ref("U")}),
      q().and_(q().eq(q().col({"U", "A"}), outer_a), q().op(q().col("N"), TW_OP_GT, outer_c)));
  ASSERT_EQ(validate({q().select({q().item(q().col("B"))}, {q().ref("T")}, q().exists(sub))}), 0)
      << diagnostic().second;
  select_plan* outer = select();
  select_plan* inner = sub->plan;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->outer, outer);
  EXPECT_EQ(inner->correlated, 1);
  EXPECT_EQ(ListCount(inner->outer_references), 2);
  // The inner plan points up through outer, and the outer plan lists it in correlated_plans. Two
  // outer references must still give one entry, so the list gets the plan and not one item for
  // each reference.
  ASSERT_EQ(ListCount(outer->correlated_plans), 1);
  EXPECT_EQ(ListData(ListFirst(outer->correlated_plans)), inner);
  ASSERT_EQ(ListCount(outer->expression_plans), 1);
  // Resolving an outer reference flags the node and records the plan that owns the table, so that
  // the value can be taken from the outer query's row. Its column_info points into the outer
  // plan's table.
  EXPECT_EQ(outer_a->outer, 1);
  EXPECT_EQ(outer_a->holder_plan, outer);
  EXPECT_EQ(outer_a->column_info, &outer->tables[0]->columns[0]);
  // Column 2 is C, which only the sub-query names. Resolving the outer reference therefore has to
  // mark it on the outer plan's table as well, or the outer query would count it as unused.
  EXPECT_EQ(outer->tables[0]->column_use[2], TW_COLUMN_NEEDED);
  // A sub-query reads every column of its tables.
  EXPECT_EQ(inner->tables[0]->column_use[1], TW_COLUMN_NEEDED);
}

TEST_F(Select, DerivedTableItemsAndNames) {
  sql_query* inner = q().query(q().list({q().item(q().col("A")), q().item(q().col("B"), "BB")}),
                               q().list({q().ref("T")}));
  auto* bb = q().col({"D", "BB"});
  ASSERT_EQ(validate({q().select({}, {q().derived(inner, "D")}, q().eq(bb, q().text("x")))}), 0)
      << diagnostic().second;
  select_plan* p = select();
  plan_table* table = p->tables[0];
  // A derived table has no catalogue columns: columns is null, the column count comes from the
  // inner select list, and nested_source leads to the query. Code that walks the columns of a plan
  // table has to allow for the null.
  EXPECT_EQ(table->columns, nullptr);
  EXPECT_EQ(table->info.column_count, 2);
  EXPECT_EQ(table->nested_source, reinterpret_cast<Node*>(inner));
  ASSERT_EQ(p->degree, 2);
  const sql_column_reference* first = ref_of(p->items[0]);
  EXPECT_EQ(first->holder_plan, inner->plan);
  // A column of a derived table leads to the inner plan's select item instead of a column_info,
  // which is how its type is found: BB is VARCHAR because the inner item B is.
  EXPECT_EQ(first->select_item, inner->plan->items[0]);
  EXPECT_EQ(first->table_index, 0);
  EXPECT_STREQ(first->table->text, "D");
  EXPECT_STREQ(ref_of(p->items[1])->column->text, "BB");
  EXPECT_EQ(p->items[1]->type, SQL_VARCHAR);
  // The reference written in WHERE gets the table index -6, while the one made by the star keeps
  // the table's position 0. Both name the inner plan as holder, so table_index alone must not be
  // used to index tables without a check for negative values.
  EXPECT_EQ(bb->table_index, -6);
  EXPECT_EQ(bb->holder_plan, inner->plan);
  EXPECT_EQ(ListCount(p->from_plans), 1);
  EXPECT_EQ(p->pass_through, 0);  // a derived first item never passes through
  EXPECT_EQ(p->keyset, 0);
}

// A keyset needs a key on every table of the query, and pass-through needs the tables to share one
// storage target that accepts it. The cases vary the two apart: T with W keeps the keyset but
// loses pass-through, and T with U does the opposite.
TEST_F(Select, KeysetAndPassThroughFollowTheTables) {
  struct Case {
    std::vector<const char*> tables;
    int32_t keyset;
    int32_t pass_through;
  };
  const Case cases[] = {
      {{"T"}, 1, 1},       {{"T", "W"}, 1, 0},  // W lies on another storage target
      {{"K"}, 0, 1},       {{"V"}, 1, 0},       // V's target refuses pass-through
      {{"T", "U"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables[0] + std::string(c.tables.size() > 1 ? c.tables[1] : ""));
    auto* from = q().list({});
    for (const char* t : c.tables) ListAppend(q().ref(t), from->list, q().handle());
    auto* statement = q().statement(q().leaf(q().query(nullptr, from)));
    ASSERT_EQ(validate({statement}), 0) << diagnostic().second;
    EXPECT_EQ(select()->keyset, c.keyset);
    EXPECT_EQ(select()->pass_through, c.pass_through);
  }
  ASSERT_EQ(validate({q().select({}, {q().ref("W")})}), 0);
  // W has a key, as its keyset above shows, but its entry is -2 and not a column position.
  // Anything that indexes the columns array with key_columns must deal with negative entries
  // first.
  EXPECT_EQ(select()->tables[0]->key_columns[0], -2);
  ASSERT_EQ(validate({q().select({}, {q().ref("K")})}), 0);
  // Without a key the array is null and the count is zero, which is the state that turns the
  // keyset off.
  EXPECT_EQ(select()->tables[0]->key_columns, nullptr);
  EXPECT_EQ(select()->tables[0]->info.pk_column_count, 0);
}

TEST_F(Select, UnionChainsOnePlanPerSelectBlock) {
  // The last argument is the ALL flag, so 0 makes a plain UNION that leaves union_all at 0 on the
  // first plan.
  auto* expression = q().union_(q().leaf(q().select("A", "T")), q().leaf(q().select("A", "U")), 0);
  ASSERT_EQ(validate({q().statement(expression)}), 0) << diagnostic().second;
  select_plan* first = select();
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->tables[0]->info.name, "T");
  EXPECT_STREQ(first->next->tables[0]->info.name, "U");
  EXPECT_EQ(first->next->previous, first);
  EXPECT_EQ(first->union_all, 0);
  // The two blocks are linked through next and previous, and the chain takes one entry in the
  // execution list. Walking that list alone would miss the second block.
  EXPECT_EQ(stmt_->exec_list->count, 1);
}

TEST_F(Select, SingleInnerJoinReadsAsTwoTablesAndACondition) {
  auto* on = q().eq(q().col({"T", "A"}), q().col({"U", "A"}));
  auto* statement = q().select({}, {q().inner_join(q().ref("T"), q().ref("U"), on)},
                               q().op(q().col("C"), TW_OP_GT, q().integer(0)));
  ASSERT_EQ(validate({statement}), 0) << diagnostic().second;
  select_plan* p = select();
  EXPECT_EQ(p->table_count, 2);
  EXPECT_EQ(p->degree, 7);
  const auto* condition = reinterpret_cast<sql_expression*>(p->prolog->condition);
  // The join's ON condition is joined to the WHERE condition with AND, WHERE on the left and ON on
  // the right. The ON node itself is reused, not copied, and its columns are resolved against the
  // flat list of two tables, so U.A has table index 1.
  ASSERT_EQ(condition->expr_class, TW_EXPR_AND);
  EXPECT_EQ(condition->right, reinterpret_cast<Node*>(on));
  EXPECT_NE(on->left, nullptr);
  EXPECT_EQ(reinterpret_cast<sql_column_reference*>(on->right)->table_index, 1);
}

TEST_F(Select, StatementListKeepsTextOrderAndForUpdateStartsATransaction) {
  auto* q1 = q().select({}, {q().ref("T")});
  // A null column list is FOR UPDATE without OF, which makes all four columns of T updatable, as
  // the loop below checks.
  auto* q2 = q().for_update(q().query(nullptr, q().list({q().ref("T")})), nullptr);
  auto* q3 = q().select({}, {q().ref("U")});
  ASSERT_EQ(validate({q1, q2, q3}), 0) << diagnostic().second;
  ASSERT_EQ(stmt_->exec_list->count, 3);
  const char* tables[] = {"T", "T", "U"};
  int32_t i = 0;
  for (ListEntry* e = ListFirst(stmt_->exec_list->plans); e != nullptr; e = ListNext(e), ++i) {
    EXPECT_STREQ(static_cast<select_plan*>(ListData(e))->tables[0]->info.name, tables[i]);
  }
  auto* update = static_cast<select_plan*>(ListData(ListNext(ListFirst(stmt_->exec_list->plans))));
  EXPECT_EQ(update->for_update, 1);
  EXPECT_EQ(update->keyset, 1);
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(update->tables[0]->updatable[c], 1);
  // Three queries were validated and one transition was counted, so the plain SELECTs around the
  // FOR UPDATE query must not start one of their own.
  EXPECT_EQ(catalogue_calls().transitions, 1);
  EXPECT_EQ(stmt_->exec_list->cursor, nullptr);
}

TEST_F(Select, ForUpdateOfColumnsMarksOnlyThem) {
  auto* statement =
      q().for_update(q().query(nullptr, q().list({q().ref("T")})), q().list({q().col("B")}));
  ASSERT_EQ(validate({statement}), 0) << diagnostic().second;
  const plan_table* table = select()->tables[0];
  // The entries follow the column order of T: A at 0 and C at 2 stay read-only, and B at 1, the
  // one named by OF, is updatable.
  EXPECT_EQ(table->updatable[0], 0);
  EXPECT_EQ(table->updatable[1], 1);
  EXPECT_EQ(table->updatable[2], 0);
}

// Typing: each expression as the only select item (or the WHERE condition)
// of a query over T and U, with the type it gets.
TEST_F(Select, ExpressionTypes) {
  struct Case {
    const char* what;
    // Builds the expression when its case runs, so each validation gets fresh nodes that carry no
    // results of an earlier one.
    std::function<Node*(QueryMaker&)> make;
    int32_t type;
  };
  // Gives the differing node types one return type. It goes through void, so it relies on the
  // common node header lying at the start of every node structure.
  auto node = [](const void* p) { return static_cast<Node*>(const_cast<void*>(p)); };
  const Case cases[] = {
      {"CASE WHEN a = 1 THEN 1 ELSE 2.5 END",
       [&](QueryMaker& m) {
         // The branches have the types INTEGER and DOUBLE, and the result takes the wider one.
         // Branches of a number and a string are refused instead, as the CASE entry in Refusals
         // shows.
         return node(m.case_(nullptr, {m.when(m.eq(m.col({"T", "A"}), m.integer(1)), m.integer(1))},
                             m.dbl(2.5)));
       },
       SQL_DOUBLE},
      {"SUM(a)", [&](QueryMaker& m) { return node(m.set(TW_SET_SUM, m.col({"T", "A"}))); },
       SQL_INTEGER},
      {"AVG(a)", [&](QueryMaker& m) { return node(m.set(TW_SET_AVG, m.col({"T", "A"}))); },
       SQL_DOUBLE},
      {"COUNT(b)", [&](QueryMaker& m) { return node(m.set(TW_SET_COUNT, m.col("B"))); },
       SQL_INTEGER},
      {"MAX(d)", [&](QueryMaker& m) { return node(m.set(TW_SET_MAX, m.col("D"))); },
       SQL_TYPE_DATE},
      {"UCASE(b)",
       [&](QueryMaker& m) {
         return node(m.call(sql92_get_function_id("UCASE"), m.list({m.col("B")})));
       },
       SQL_VARCHAR},
      {"CHAR_LENGTH(b)",
       [&](QueryMaker& m) { return node(m.call(TW_FUNCTION_ID_CHARACTER_LENGTH, nullptr, m.col("B"))); },
       SQL_INTEGER},
      {"SUBSTRING(b FROM 1 FOR 2)",
       [&](QueryMaker& m) {
         // SUBSTRING has operands of its own syntax, so the argument list is null and the three
         // operands go in separately. UCASE and IFNULL pass theirs in the list.
         return node(m.call(TW_FUNCTION_ID_SUBSTRING, nullptr, m.col("B"), m.integer(1), m.integer(2)));
       },
       SQL_VARCHAR},
      {"IFNULL(c, 1.5)",
       [&](QueryMaker& m) {
         return node(m.call(sql92_get_function_id("IFNULL"), m.list({m.col("C"), m.dbl(1.5)})));
       },
       SQL_DOUBLE},
      {"NULLIF(n, 1)", [&](QueryMaker& m) { return node(m.nullif(m.col("N"), m.integer(1))); },
       SQL_NUMERIC},
      {"c * 2", [&](QueryMaker& m) { return node(m.op(m.col("C"), TW_OP_MULTIPLY, m.integer(2))); },
       SQL_DOUBLE},
      {"'x'", [&](QueryMaker& m) { return node(m.text("x")); }, SQL_VARCHAR},
      {"c + (SELECT n FROM u)",
       [&](QueryMaker& m) {
         return node(m.op(m.col("C"), TW_OP_PLUS,
                          m.query(m.list({m.item(m.col("N"))}), m.list({m.ref("U")}))));
       },
       SQL_DOUBLE},
      {"CAST(a AS VARCHAR(5))",
       [&](QueryMaker& m) {
         // The cast node is put together by hand and needs both its operand and its target type
         // before validation. The result type comes from the target, so the INTEGER operand yields
         // VARCHAR.
         auto* cast = m.make<sql_cast>(TW_KIND_CAST);
         cast->operand = node(m.col({"T", "A"}));
         cast->data_type = m.type(SQL_VARCHAR, 5);
         return node(cast);
       },
       SQL_VARCHAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables have a column A, so the cases write T.A, while B, C, D and N occur in one table
    // and need no qualifier.
    auto* statement = q().select({q().item(c.make(q()))}, {q().ref("T"), q().ref(q().table("U"), "UU")});
    ASSERT_EQ(validate({statement}), 0) << diagnostic().second;
    EXPECT_EQ(select()->items[0]->type, c.type);
    EXPECT_EQ(select()->items[0]->typed, 1);
  }
}

TEST_F(Select, MarkersTakeTheTypeOfTheirPartner) {
  auto* a = q().col({"T", "A"});
  auto* m1 = q().marker();
  auto* m2 = q().marker();
  auto* m3 = q().marker();
  auto* m4 = q().marker();
  auto* m5 = q().marker();
  auto* b = q().col("B");
  auto* c = q().col("C");
  // Builds COALESCE(?, A, ?) = 1 AND NULLIF(C, ?) = 1.0 AND B LIKE ? AND ? IN (1, 2), with m1 to
  // m5 in the order of the question marks.
  Node* condition = reinterpret_cast<Node*>(q().and_(
      q().and_(q().eq(q().coalesce({m1, a, m2}), q().integer(1)),
               q().eq(q().nullif(c, m3), q().dbl(1.0))),
      q().and_(q().like(b, m4), q().in(m5, q().list({q().integer(1), q().integer(2)})))));
  ASSERT_EQ(validate({q().select({}, {q().ref("T")}, condition)}), 0) << diagnostic().second;
  // The first marker stands before the part that types it, so COALESCE has to find a typed part
  // before it can settle its markers. Both take their type from A, not from the 1 on the other
  // side of the comparison.
  EXPECT_EQ(m1->type_source, reinterpret_cast<Node*>(a));
  EXPECT_EQ(m2->type_source, reinterpret_cast<Node*>(a));
  EXPECT_EQ(m3->type_source, reinterpret_cast<Node*>(c));
  EXPECT_EQ(m4->type_source, reinterpret_cast<Node*>(b));
  EXPECT_NE(m5->type_source, nullptr);
  EXPECT_EQ(ListCount(select()->parameters), 5);
  // The LIKE marker is in the general parameter list and in this one too. Its pattern is unknown
  // until a value is bound, so nothing is compiled during validation; a literal pattern is checked
  // at once, which is why b LIKE '[' is refused below.
  ASSERT_EQ(ListCount(select()->like_parameters), 1);
  EXPECT_EQ(catalogue_calls().like_compiles, 0);
}

TEST_F(Select, SubqueryMarkersAreListedOnTheOuterPlanToo) {
  auto* m = q().marker();
  sql_query* sub = q().query(q().list({q().item(q().col("A"))}), q().list({q().ref("U")}),
                             q().eq(q().col("N"), m));
  ASSERT_EQ(validate({q().select({}, {q().ref("T")}, q().in(q().col({"T", "A"}), sub))}), 0)
      << diagnostic().second;
  // One marker is counted on both plans, so code that walks the parameters of a plan and of its
  // sub-queries meets it twice.
  EXPECT_EQ(ListCount(select()->parameters), 1);
  EXPECT_EQ(ListCount(sub->plan->parameters), 1);
}

// Every refusal: the statement, then its SQLSTATE and message.
TEST_F(Select, Refusals) {
  struct Case {
    const char* what;
    std::function<const void*(QueryMaker&)> make;
    const char* sqlstate;
    const char* message;
  };
  const char* general = "S1000";
  const Case cases[] = {
      {"unknown table", [](QueryMaker& m) { return m.select({}, {m.ref("NOPE")}); }, "42S02",
       "Base table or view NOPE not found"},
      {"unknown qualified table",
       [](QueryMaker& m) { return m.select({}, {m.ref(m.table({"L", "CAT", "Q", "T"}))}); },
       "42S02", "Base table or view L.CAT.Q.T not found"},
      {"unknown column", [](QueryMaker& m) { return m.select({m.item(m.col("Q"))}, {m.ref("T")}); },
       general, "General error column 'Q' not found in specified tables"},
      {"ambiguous column",
       [](QueryMaker& m) { return m.select({m.item(m.col("A"))}, {m.ref("T"), m.ref("U")}); },
       general, "General error column 'A' not unique in specified tables"},
      {"column and alias of one name",
       [](QueryMaker& m) {
         // Builds SELECT X AS X FROM T WHERE X = 1. The name matches a column and an alias, and
         // neither wins over the other, even though both lead to the same value.
         return m.select({m.item(m.col("X"), "X")}, {m.ref("T")}, m.eq(m.col("X"), m.integer(1)));
       },
       general, "General error column 'X' not unique in specified tables"},
      {"qualifier of t.* names no table",
       [](QueryMaker& m) { return m.select({m.star("V2")}, {m.ref("T")}); }, "42S02",
       "Base table or view V2 not found"},
      {"derived column named by the qualifier inside the derived table",
       [](QueryMaker& m) {
         // T is visible inside the derived table only. The outer query knows the table as D, so
         // T.X finds nothing there although the inner query exposes a column X.
         sql_query* inner = m.query(m.list({m.item(m.col({"T", "X"}))}), m.list({m.ref("T")}));
         return m.select({m.item(m.col({"T", "X"}))}, {m.derived(inner, "D")});
       },
       general, "General error column 'X' not found in specified tables"},
      {"sub-query select list naming an alias of the outer select list",
       [](QueryMaker& m) {
         sql_query* inner = m.query(m.list({m.item(m.col("Q"))}), m.list({m.ref("U")}));
         return m.select({m.item(m.col("A"), "Q")}, {m.ref("T")}, m.exists(inner));
       },
       general, "General error column 'Q' not found in specified tables"},
      {"marker in the select list",
       [](QueryMaker& m) { return m.select({m.item(m.marker())}, {m.ref("T")}); }, general,
       "General error parameter not allowed in select list"},
      {"? = ?", [](QueryMaker& m) { return m.select({}, {m.ref("T")}, m.eq(m.marker(), m.marker())); },
       general, "General error can't have dynamic parameters on both sides"},
      {"NULLIF(?, ?)",
       [](QueryMaker& m) {
         // The 1 on the other side of the comparison does not help: a marker inside NULLIF takes
         // its type from its partner there, and here both are markers. COALESCE follows the same
         // rule in the next case.
         return m.select({}, {m.ref("T")}, m.eq(m.nullif(m.marker(), m.marker()), m.integer(1)));
       },
       general, "General error can't have dynamic parameters on both sides of a NULLIF"},
      {"COALESCE(?, ?)",
       [](QueryMaker& m) {
         return m.select({}, {m.ref("T")}, m.eq(m.coalesce({m.marker(), m.marker()}), m.integer(1)));
       },
       general, "General error can't have dynamic parameters in all parts of a COALESCE"},
      {"COALESCE(a, 'x')",
       [](QueryMaker& m) { return m.select({m.item(m.coalesce({m.col("A"), m.text("x")}))}, {m.ref("T")}); },
       general, "General error Unmatched types in COALESCE"},
      {"NULLIF(a, 'x')",
       [](QueryMaker& m) { return m.select({m.item(m.nullif(m.col("A"), m.text("x")))}, {m.ref("T")}); },
       general, "General error Unmatched types in NULLIF"},
      {"CASE a WHEN a > 1 THEN 1 END",
       [](QueryMaker& m) {
         // With an operand, each WHEN must be a value to compare with it, so a comparison is
         // refused. The next case is the reverse: without an operand, WHEN must be a condition,
         // and 1 is a value.
         auto* c = m.case_(m.col("A"), {m.when(m.op(m.col("A"), TW_OP_GT, m.integer(1)), m.integer(1))},
                           nullptr);
         return m.select({m.item(c)}, {m.ref("T")});
       },
       general, "General error can't have search_condition in CASE with operand"},
      {"CASE WHEN 1 THEN 1 END",
       [](QueryMaker& m) {
         auto* c = m.case_(nullptr, {m.when(m.integer(1), m.integer(1))}, nullptr);
         return m.select({m.item(c)}, {m.ref("T")});
       },
       general, "General error can't have non search_condition in CASE without operand"},
      {"CASE WHEN c > 1 THEN 1 ELSE 'x' END",
       [](QueryMaker& m) {
         auto* c = m.case_(nullptr, {m.when(m.op(m.col("C"), TW_OP_GT, m.integer(1)), m.integer(1))},
                           m.text("x"));
         return m.select({m.item(c)}, {m.ref("T")});
       },
       general, "General error type mismatch between then and else clauses in CASE"},
      {"SUM(b)", [](QueryMaker& m) { return m.select({m.item(m.set(TW_SET_SUM, m.col("B")))}, {m.ref("T")}); },
       general, "General error SUM() requires numeric argument"},
      {"AVG(d)", [](QueryMaker& m) { return m.select({m.item(m.set(TW_SET_AVG, m.col("D")))}, {m.ref("U")}); },
       general, "General error AVG() requires numeric argument"},
      {"a IN (SELECT a, n FROM u)",
       [](QueryMaker& m) {
         sql_query* inner =
             m.query(m.list({m.item(m.col("A")), m.item(m.col("N"))}), m.list({m.ref("U")}));
         return m.select({}, {m.ref("T")}, m.in(m.col({"T", "A"}), inner));
       },
       general, "General error IN ( sub_query ) degree not one"},
      {"b IN (1, 2)",
       [](QueryMaker& m) {
         return m.select({}, {m.ref("T")}, m.in(m.col("B"), m.list({m.integer(1), m.integer(2)})));
       },
       general, "General error type mismatch across IN predicate"},
      {"a LIKE 'x%'",
       [](QueryMaker& m) { return m.select({}, {m.ref("T")}, m.like(m.col("A"), m.text("x%"))); },
       general, "General error LIKE only applies to 'string' expressions"},
      {"b LIKE '['",
       [](QueryMaker& m) { return m.select({}, {m.ref("T")}, m.like(m.col("B"), m.text("["))); },
       general, "General error error in LIKE expressions"},
      {"d * n", [](QueryMaker& m) { return m.select({m.item(m.op(m.col("D"), TW_OP_MULTIPLY, m.col("N")))}, {m.ref("U")}); },
       general, "General error expression type conflict"},
      {"a = (SELECT a, n FROM u)",
       [](QueryMaker& m) {
         sql_query* inner =
             m.query(m.list({m.item(m.col("A")), m.item(m.col("N"))}), m.list({m.ref("U")}));
         return m.select({}, {m.ref("T")}, m.eq(m.col({"T", "A"}), inner));
       },
       general, "General error op ( sub_query ) degree not one"},
      {"UCASE(a)",
       [](QueryMaker& m) {
         return m.select({m.item(m.call(sql92_get_function_id("UCASE"), m.list({m.col("A")})))},
                         {m.ref("T")});
       },
       general, "General error argument 1 to UCASE() invalid type"},
      {"CHAR_LENGTH(a)",
       [](QueryMaker& m) {
         return m.select({m.item(m.call(TW_FUNCTION_ID_CHARACTER_LENGTH, nullptr, m.col("A")))},
                         {m.ref("T")});
       },
       general, "General error argument to CHARACTER_LENGTH must be of type 'string'"},
      {"key naming no column", [](QueryMaker& m) { return m.select({}, {m.ref("Z")}); }, "HY000",
       "General error: error matching column name in extract_keyset_values"},
      {"key lookup failing", [](QueryMaker& m) { return m.select({}, {m.ref("P")}); }, "HY000",
       "General error: error in SMXGetPKInfo"},
      {"procedure call", [](QueryMaker& m) { return m.bare(TW_KIND_PROCEDURE_CALL); }, "HY000",
       "Stored procedures not supported in the release"},
      {"statement kind without a validator", [](QueryMaker& m) { return m.bare(TW_KIND_INDEX_COLUMN); },
       general, "General error UNKNOWN STMT statement not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validate({c.make(q())}), -1);
    const auto [state, message] = diagnostic();
    EXPECT_EQ(state, c.sqlstate);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(stmt_->errors->return_code, SQL_ERROR);
    // The failing statement is the only one of its text, so no plan may remain in the list. Plans
    // of earlier statements do stay, as PlansBeforeAFailingStatementStay checks.
    EXPECT_EQ(stmt_->exec_list->count, 0);
  }
}

// A name part longer than the 128-byte name fields of the storage records
// names no table: it is not found, and the storage targets are not asked.
TEST_F(Select, NamePartsLongerThanTheNameFieldsAreNotFound) {
  // A 128-byte field holds 127 characters and the closing zero, so 128 characters are one too many
  // and 127 just fit.
  const std::string schema(128, 'S');
  ASSERT_EQ(validate({q().select({}, {q().ref(q().table({schema.c_str(), "T"}))})}), -1);
  EXPECT_EQ(diagnostic(), std::make_pair(std::string("42S02"),
                                         "Base table or view " + schema + ".T not found"));
  EXPECT_EQ(catalogue_calls().table_lookups, 0);
  const std::string fits(127, 'S');
  EXPECT_EQ(validate({q().select({}, {q().ref(q().table({fits.c_str(), "T"}))})}), -1);
  // This schema does not exist either, so both validations fail alike. The count of lookups tells
  // them apart: it is still 0 after the long name and becomes 1 when the shorter one reaches the
  // storage target.
  EXPECT_EQ(catalogue_calls().table_lookups, 1);
}

// A connection without a multiplexer has no tables: the lookup finds
// nothing instead of reaching through a missing handle.
TEST_F(Select, ConnectionWithoutAMultiplexerFindsNoTable) {
  dbc_->smx = nullptr;
  // The checks here are EXPECT and not ASSERT, so a failure does not leave the test early and the
  // handle is still put back at the end.
  EXPECT_EQ(validate({q().select({}, {q().ref("T")})}), -1);
  EXPECT_EQ(diagnostic(),
            std::make_pair(std::string("42S02"), std::string("Base table or view T not found")));
  EXPECT_EQ(catalogue_calls().table_lookups, 0);
  dbc_->smx = smx_;
}

TEST_F(Select, PlansBeforeAFailingStatementStay) {
  EXPECT_EQ(validate({q().select({}, {q().ref("T")}), q().select({}, {q().ref("NOPE")})}), -1);
  EXPECT_EQ(stmt_->exec_list->count, 1);
  EXPECT_EQ(diagnostic().first, "42S02");
}

// Preparing the same tree again, after the memory of the first preparation
// and of an execution is gone: nothing reads released memory (the sanitizer
// build checks), and the second plans are as good as the first.
TEST_F(Select, SameTreePreparedAgainAfterEarlierMemoryIsReleased) {
  auto* m = q().marker();
  auto* pattern = q().marker();
  sql_query* sub = q().query(q().list({q().item(q().col("A"))}), q().list({q().ref("U")}),
                             q().eq(q().col({"U", "A"}), q().col({"T", "A"})));
  auto* on = q().eq(q().col({"T", "A"}), q().col({"U", "A"}));
  auto* where = q().and_(q().and_(q().op(q().col("C"), TW_OP_GT, m), q().like(q().col("B"), pattern)),
                         q().in(q().col({"T", "X"}), sub));
  auto* statement = q().select({q().item(q().col("B"), "NAME"), q().star("U")},
                               {q().inner_join(q().ref("T"), q().ref("U"), on)}, where);
  // The root is set once and prepared repeatedly. From the second round on, the nodes already
  // carry plans, column pointers and type sources of the round before, and validation must replace
  // them all without relying on them.
  parse_->root = q().list({statement});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(prepare(), 0) << diagnostic().second;
    // An execution's memory comes and goes under the statement.
    tw_mem_handle* execution = tw_mem_alloc_handle(stmt_->pool);
    ASSERT_NE(tw_mem_alloc(execution, 4096), nullptr);
    tw_mem_release_handle(execution);
    select_plan* p = select();
    // NAME and the three columns of U make four items. The count must be the same in each round,
    // so expanding the star and flattening the join may not add up in the tree.
    ASSERT_EQ(p->degree, 4);
    EXPECT_EQ(p->table_count, 2);
    EXPECT_EQ(ListCount(p->parameters), 2);
    EXPECT_EQ(m->type_source->kind, TW_KIND_COLUMN_REFERENCE);
    // The marker's column must point into the table of the current plan. A pointer left over from
    // an earlier round would lead to columns whose memory has been released.
    EXPECT_EQ(reinterpret_cast<sql_column_reference*>(m->type_source)->column_info,
              &p->tables[0]->columns[2]);
    EXPECT_EQ(sub->plan->outer, p);
    EXPECT_EQ(ListCount(p->correlated_plans), 1);
    for (int32_t k = 0; k < p->degree; ++k) EXPECT_EQ(p->items[k]->typed, 1);
    EXPECT_STREQ(p->items[3]->extended_type.type_name, select()->items[3]->extended_type.type_name);
  }
  // The cursor name of the first preparation stays.
  const std::string name = stmt_->cursor_name;
  // The name was copied into a string first, so the comparison also notices a preparation that
  // overwrites the statement's name in place.
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(name, stmt_->cursor_name);
}

}  // namespace
}  // namespace tw::testing
