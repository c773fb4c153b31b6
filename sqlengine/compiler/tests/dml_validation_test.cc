// INSERT, UPDATE and DELETE, searched and positioned, validated against the
// storage driver for tests and, for the types and pass-through targets that
// driver cannot give, against the validator fixture's small catalogue: the
// plan each gives (tests/plan_text.h), the parameter markers, the cursors
// found by name, and the diagnostic of every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/compiler/assignment_types.h"
#include "sqlengine/compiler/tests/plan_text.h"
#include "sqlengine/compiler/tests/sql_text_fixture.h"
#include "sqlengine/compiler/tests/storage_text_fixture.h"

namespace tw::testing {
namespace {

class RowChangeValidation : public MainSideTest {
 protected:
  void expect_plans(const std::vector<std::pair<const char*, const char*>>& cases) {
    for (const auto& [text, plan] : cases) {
      SCOPED_TRACE(text);
      ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
      EXPECT_EQ(plan_text(first_plan()), plan);
    }
  }
};

std::vector<int32_t> marker_numbers(const List* markers) {
  std::vector<int32_t> numbers;
  for (ListEntry* e = ListFirst(markers); e != nullptr; e = ListNext(e)) {
    numbers.push_back(static_cast<sql_parameter_marker*>(ListData(e))->number);
  }
  return numbers;
}

// The markers of a plan, each by its number, as 1 when it is marked as only
// compared and 0 otherwise.
std::vector<int32_t> compared_flags(Node* plan) {
  const List* markers = nullptr;
  switch (plan->kind) {
    case TW_PLAN_SELECT: markers = reinterpret_cast<select_plan*>(plan)->parameters; break;
    case TW_PLAN_INSERT: markers = reinterpret_cast<plan_insert*>(plan)->parameters; break;
    case TW_PLAN_UPDATE: markers = reinterpret_cast<plan_update*>(plan)->parameters; break;
    case TW_PLAN_DELETE: markers = reinterpret_cast<plan_delete*>(plan)->parameters; break;
    default: break;
  }
  std::vector<int32_t> flags(static_cast<size_t>(ListCount(markers)), -1);
  for (ListEntry* e = ListFirst(markers); e != nullptr; e = ListNext(e)) {
    const auto* marker = static_cast<sql_parameter_marker*>(ListData(e));
    if (marker->number >= 0 && static_cast<size_t>(marker->number) < flags.size()) {
      flags[static_cast<size_t>(marker->number)] = marker->compared;
    }
  }
  return flags;
}

// Markers compared with their partner (the six comparisons, BETWEEN, IN, a
// quantified or sub-query IN, a simple CASE's WHEN) are marked as only
// compared; markers that are stored, computed with or given as results are
// not.
TEST_F(RowChangeValidation, MarkersOfComparisonsAreMarkedAsOnlyCompared) {
  const std::pair<const char*, std::vector<int32_t>> cases[] = {
      {"SELECT id FROM emp WHERE id < ? AND ? >= dept AND salary <> ?", {1, 1, 1}},
      {"SELECT id FROM emp WHERE id BETWEEN ? AND ? OR dept NOT BETWEEN ? AND 3", {1, 1, 1}},
      {"SELECT id FROM emp WHERE id IN (?, 2) OR ? IN (1, 2) OR dept NOT IN (?)", {1, 1, 1}},
      {"SELECT id FROM emp WHERE ? IN (SELECT dept FROM dept) AND ? < ALL (SELECT dept FROM dept)", {1, 1}},
      {"SELECT id FROM emp WHERE id + ? > 3 AND name LIKE ? AND COALESCE(dept, ?) = 1", {0, 0, 0}},
      {"SELECT id FROM emp WHERE CASE dept WHEN ? THEN 1 ELSE ? END = 1", {1, 0}},
      {"UPDATE emp SET dept = ?, salary = ? + 1 WHERE id = ?", {0, 0, 1}},
      {"INSERT INTO emp (dept, id) VALUES (? + 1, ?)", {0, 0}},
      {"DELETE FROM emp WHERE id NOT BETWEEN ? AND 5", {1}},
  };
  for (const auto& [text, flags] : cases) {
    SCOPED_TRACE(text);
    ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
    EXPECT_EQ(compared_flags(first_plan()), flags);
  }
}

TEST_F(RowChangeValidation, SearchedStatementsValidateIntoPlans) {
  expect_plans({
      {"INSERT INTO emp VALUES (1, 'Ann', 100.5, ?)",
       "insert(EMP [ID#0=value NAME#1=value SALARY#2=value DEPT#3=?0col] 1 - pt0)"},
      // Listed columns are found whatever the quoting.
      {"INSERT INTO emp (dept, \"name\") VALUES (? + 1, NULL)",
       "insert(EMP [DEPT#3=expr NAME#1=null] 1 - pt0)"},
      // A character value goes into any column; DEFAULT and NULL carry no value.
      {"INSERT INTO emp VALUES (?, NULL, DEFAULT, 'x')",
       "insert(EMP [ID#0=?0col NAME#1=null SALARY#2=default DEPT#3=value] 1 - pt0)"},
      {"INSERT INTO emp DEFAULT VALUES", "insert(EMP [] 0 - pt0)"},
      {"INSERT INTO emp SELECT entry, note, 1.5, entry FROM log WHERE entry > ?",
       "insert(EMP [ID#0=col(ENTRY) NAME#1=col(NOTE) SALARY#2=value DEPT#3=col(ENTRY)] 1 sub4 "
       "pt0)"},
      {"INSERT INTO log (note) SELECT name FROM emp", "insert(LOG [NOTE#1=col(NAME)] 0 sub1 pt0)"},
      // The marker of a LIKE pattern inside a value is the statement's too.
      {"INSERT INTO dept (title) VALUES (CASE WHEN 'abc' LIKE ? THEN 'a' ELSE 'b' END)",
       "insert(DEPT [TITLE#1=expr] 1 - pt0)"},
      {"UPDATE emp SET salary = salary * 1.1, name = ?, dept = DEFAULT VALUE WHERE id = ?",
       "update(EMP [SALARY#2=expr NAME#1=?0col DEPT#3=default] 2 query pt0 collect1)"},
      {"UPDATE emp SET dept = (SELECT dept FROM dept WHERE title = ?), name = NULL",
       "update(EMP [DEPT#3=sub NAME#1=null] 1 query pt0 collect1)"},
      {"UPDATE item SET \"qty\" = qty + 1", "update(ITEM [qty#1=expr] 0 query pt0 collect1)"},
      {"UPDATE log SET note = 'x' WHERE entry = 1",
       "update(LOG [NOTE#1=value] 0 query pt0 collect1)"},
      {"DELETE FROM emp WHERE name LIKE ? AND id > ?", "delete(EMP 2 query pt0)"},
      {"DELETE FROM log", "delete(LOG 0 query pt0)"},
  });
}

TEST_F(RowChangeValidation, MarkersColumnsAndInternalQueries) {
  // The WHERE query's markers come first, then those of the assignments.
  ASSERT_EQ(validate_sql("UPDATE emp SET name = ?, dept = (SELECT dept FROM dept WHERE title = ?) "
                         "WHERE id = ?"),
            0)
      << diagnostic().second;
  auto* update = reinterpret_cast<plan_update*>(first_plan());
  EXPECT_EQ(marker_numbers(update->parameters), (std::vector<int32_t>{2, 0, 1}));
  // The internal query reads every column of the target, on its own copy of
  // the statement; the sub-query has a copy of its own.
  ASSERT_NE(update->internal, nullptr);
  EXPECT_NE(update->internal, &stmt_);
  EXPECT_EQ(update->internal->tag, ENGINE_TAG_STATEMENT);
  EXPECT_EQ(update->internal->errors, stmt_.errors);
  EXPECT_EQ(update->query->table_count, 1);
  EXPECT_EQ(update->query->degree, 4);
  EXPECT_EQ(update->query->keyset, 1);
  EXPECT_EQ(marker_numbers(update->query->parameters), (std::vector<int32_t>{2}));
  auto* sub = static_cast<plan_value*>(ListData(ListLast(update->values)));
  EXPECT_NE(sub->subquery_statement, nullptr);
  EXPECT_NE(sub->subquery_statement, update->internal);

  // A column of an assignment is bound to the target's column.
  ASSERT_EQ(validate_sql("UPDATE item SET label = label || 'x'"), 0) << diagnostic().second;
  update = reinterpret_cast<plan_update*>(first_plan());
  auto* value = static_cast<plan_value*>(ListData(ListFirst(update->values)));
  auto* concat = reinterpret_cast<sql_expression*>(value->expression);
  EXPECT_EQ(column_of(concat->left)->column_info, &update->columns[2]);

  // A marker in an expression takes its type from the other operand, a lone
  // one from the column.
  ASSERT_EQ(validate_sql("INSERT INTO emp (dept, id) VALUES (? + 1, ?)"), 0) << diagnostic().second;
  auto* insert = reinterpret_cast<plan_insert*>(first_plan());
  auto* first = static_cast<plan_value*>(ListData(ListFirst(insert->values)));
  auto* sum = reinterpret_cast<sql_expression*>(first->expression);
  auto* marker = reinterpret_cast<sql_parameter_marker*>(sum->left);
  EXPECT_EQ(marker->type_source, sum->right);
  EXPECT_EQ(marker->column_info, nullptr);
  auto* lone = reinterpret_cast<sql_parameter_marker*>(
      static_cast<plan_value*>(ListData(ListLast(insert->values)))->expression);
  EXPECT_EQ(lone->column_info, &insert->columns[0]);
  EXPECT_EQ(lone->type_source, nullptr);

  // INSERT ... SELECT keeps the source plan and its statement copy.
  ASSERT_EQ(validate_sql("INSERT INTO log SELECT id, name FROM emp WHERE dept = ?"), 0)
      << diagnostic().second;
  insert = reinterpret_cast<plan_insert*>(first_plan());
  ASSERT_NE(insert->source, nullptr);
  EXPECT_STREQ(insert->source->tables[0]->info.name, "EMP");
  EXPECT_NE(insert->source_statement, nullptr);
  EXPECT_EQ(marker_numbers(insert->parameters), (std::vector<int32_t>{0}));

  // A SELECT and a DELETE: two plans, and the DELETE starts a transaction.
  catalogue_calls() = CatalogueCalls{};
  ASSERT_EQ(validate_sql("SELECT * FROM emp; DELETE FROM emp WHERE id = 1"), 0)
      << diagnostic().second;
  ASSERT_EQ(stmt_.exec_list->count, 2);
  EXPECT_EQ(static_cast<Node*>(ListData(ListLast(stmt_.exec_list->plans)))->kind, TW_PLAN_DELETE);
  EXPECT_EQ(catalogue_calls().transitions, 1);
}

TEST_F(RowChangeValidation, PreparedAgainTheSameTreeGivesTheSamePlan) {
  ASSERT_TRUE(parse("UPDATE emp SET salary = salary + ?, dept = (SELECT dept FROM dept WHERE "
                    "title = ?) WHERE name LIKE ? AND id IN (SELECT entry FROM log)"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(prepare(), 0) << diagnostic().second;
    EXPECT_EQ(plan_text(first_plan()),
              "update(EMP [SALARY#2=expr DEPT#3=sub] 3 query pt0 collect1)");
  }
}

TEST_F(RowChangeValidation, SearchedRefusals) {
  const char* count = "Insert value list does not match column list";
  const char* general = "S1000";
  expect_refusals({
      {"INSERT INTO emp VALUES (1, 'a')", "21S01", count},
      {"INSERT INTO emp (id, name) VALUES (1)", "21S01", count},
      {"INSERT INTO dept (dept, title, dept) VALUES (1, 'a', 2)", "21S01", count},
      {"INSERT INTO emp SELECT entry FROM log", "21S01", count},
      {"INSERT INTO emp (id) SELECT entry, note FROM log", "21S01", count},
      {"INSERT INTO emp (zz) VALUES (1)", general,
       "General error column 'ZZ' not found in specified tables"},
      {"INSERT INTO emp (id) SELECT entry FROM log WHERE zz = 1", general,
       "General error column 'ZZ' not found in specified tables"},
      {"INSERT INTO emp (id) VALUES (id + 1)", "HY000",
       "Unexpected column name found in Value list"},
      {"INSERT INTO nope VALUES (1)", "42S02", "Base table or view NOPE not found"},
      {"UPDATE emp SET zz = 1", "42S22", "Column not found"},
      {"UPDATE emp SET \"name\" = 'x'", "42S22", "Column not found"},
      {"UPDATE emp SET name = zz", general, "General error column 'ZZ' not found in table"},
      {"UPDATE emp SET dept = (SELECT dept, title FROM dept)", "21S01",
       "Degree of sub query does not match column list"},
      {"UPDATE nope SET a = 1", "42S02", "Base table or view NOPE not found"},
      {"DELETE FROM nope", "42S02", "Base table or view NOPE not found"},
      {"DELETE FROM emp WHERE zz = 1", general,
       "General error column 'ZZ' not found in specified tables"},
  });
}

TEST_F(RowChangeValidation, PositionedStatementsActOnTheNamedCursor) {
  engine_statement* names = open_cursor("SELECT id, name FROM emp FOR UPDATE OF name", "upd_c");
  engine_statement* multi = open_cursor("SELECT * FROM dept, emp FOR UPDATE OF", "Multi");
  open_cursor("SELECT id FROM emp", "ro");
  expect_plans({
      // Cursor names are found regardless of case.
      {"UPDATE emp SET name = ? WHERE CURRENT OF UPD_C", "update_pos(upd_c 0 [NAME#1=?0col] 1)"},
      {"DELETE FROM emp WHERE CURRENT OF upd_c", "delete_pos(upd_c 0)"},
      {"DELETE FROM emp WHERE CURRENT OF multi", "delete_pos(Multi 1)"},
      {"UPDATE emp SET salary = salary + 1, dept = (SELECT dept FROM dept WHERE title = ?) "
       "WHERE CURRENT OF \"MULTI\"",
       "update_pos(Multi 1 [SALARY#2=expr DEPT#3=sub] 1)"},
      // A cursor that is not FOR UPDATE may still delete its row.
      {"DELETE FROM emp WHERE CURRENT OF ro", "delete_pos(ro 0)"},
  });
  ASSERT_EQ(validate_sql("UPDATE emp SET salary = salary + 1 WHERE CURRENT OF multi"), 0)
      << diagnostic().second;
  auto* plan = reinterpret_cast<plan_update_positioned*>(first_plan());
  EXPECT_EQ(plan->cursor, multi);
  // A column of a value is bound to the cursor's FROM table.
  const select_plan* query = static_cast<select_plan*>(multi->run);
  auto* sum = reinterpret_cast<sql_expression*>(
      static_cast<plan_value*>(ListData(ListFirst(plan->values)))->expression);
  EXPECT_EQ(column_of(sum->left)->column_info, &query->tables[1]->columns[2]);
  EXPECT_EQ(column_of(sum->left)->table_index, 1);
  ASSERT_EQ(validate_sql("DELETE FROM emp WHERE CURRENT OF upd_c"), 0);
  EXPECT_EQ(reinterpret_cast<plan_delete_positioned*>(first_plan())->cursor, names);
}

TEST_F(RowChangeValidation, CursorNamesDifferingOnlyInCaseNameOneCursor) {
  open_cursor("SELECT id, name FROM emp FOR UPDATE OF", "abc");
  // A generated name holds the hexadecimal letters in lower case.
  dbc_.cursor_counter = 0xab;
  engine_statement* generated = open_cursor("SELECT * FROM item FOR UPDATE OF");
  ASSERT_STREQ(generated->cursor_name, "SQL_CUR000000ab");
  const std::pair<const char*, const char*> cases[] = {
      {"DELETE FROM emp WHERE CURRENT OF abc", "delete_pos(abc 0)"},
      {"DELETE FROM emp WHERE CURRENT OF \"abc\"", "delete_pos(abc 0)"},
      {"DELETE FROM emp WHERE CURRENT OF \"ABC\"", "delete_pos(abc 0)"},
      {"DELETE FROM emp WHERE CURRENT OF aBc", "delete_pos(abc 0)"},
      {"DELETE FROM item WHERE CURRENT OF sql_cur000000ab", "delete_pos(SQL_CUR000000ab 0)"},
      {"DELETE FROM item WHERE CURRENT OF \"SQL_CUR000000AB\"", "delete_pos(SQL_CUR000000ab 0)"},
  };
  for (const auto& [text, plan] : cases) {
    SCOPED_TRACE(text);
    ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
    EXPECT_EQ(plan_text(first_plan()), plan);
  }
}

// A generated name never matches, regardless of case, a name the
// application gave (the reserved prefixes are refused only in upper case).
TEST_F(RowChangeValidation, GeneratedNamesPassByNamesThatDifferOnlyInCase) {
  engine_statement* named = new_statement("sql_cur000000ab");
  dbc_.cursor_counter = 0xab;
  engine_statement* generated = open_cursor("SELECT * FROM item FOR UPDATE OF");
  EXPECT_STREQ(generated->cursor_name, "SQL_CUR000000ac");
  EXPECT_STREQ(named->cursor_name, "sql_cur000000ab");
}

TEST_F(RowChangeValidation, PositionedRefusals) {
  open_cursor("SELECT id, name FROM emp FOR UPDATE OF name", "upd_c");
  open_cursor("SELECT id FROM emp", "ro");
  open_cursor("SELECT * FROM (SELECT id FROM emp) d FOR UPDATE OF", "drv");
  open_cursor("INSERT INTO log DEFAULT VALUES", "ins");
  open_cursor("SELECT * FROM emp FOR UPDATE OF", "unfetched")->state = ENGINE_S5;
  const char* invalid = "Invalid cursor name";
  const char* not_updatable = "Cursor not updatable";
  expect_refusals({
      {"DELETE FROM emp WHERE CURRENT OF nope", "34000", invalid},
      {"UPDATE emp SET name = 'x' WHERE CURRENT OF nope", "34000", invalid},
      {"DELETE FROM emp WHERE CURRENT OF unfetched", "34000", invalid},
      {"DELETE FROM log WHERE CURRENT OF ins", "34000", invalid},
      {"UPDATE emp SET name = 'x' WHERE CURRENT OF ro", "HY000", not_updatable},
      {"DELETE FROM emp WHERE CURRENT OF drv", "HY000", not_updatable},
      {"DELETE FROM dept WHERE CURRENT OF upd_c", "HY000", "Table name not in cursor"},
      {"UPDATE dept SET title = 'x' WHERE CURRENT OF upd_c", "HY000", "Table name not in cursor"},
      {"UPDATE emp SET id = 1 WHERE CURRENT OF upd_c", "HY000", "Column not updatable"},
      {"UPDATE emp SET zz = 1 WHERE CURRENT OF upd_c", "42S22", "Column not found"},
      {"UPDATE emp SET name = zz WHERE CURRENT OF upd_c", "S1000",
       "General error column 'ZZ' not found in table"},
      {"UPDATE emp SET name = (SELECT dept, title FROM dept) WHERE CURRENT OF upd_c", "21S01",
       "Degree of sub query does not match column list"},
  });
}

// The fixture's catalogue: T on a target that passes statements through, U
// with DATE and NUMERIC columns and no key, W on another target, V and the
// keyless H on a target that refuses pass-through, K whose key the driver
// cannot give.
class CatalogueRowChanges : public SqlTextTest {};

TEST_F(CatalogueRowChanges, TypesAndPassThrough) {
  const std::pair<const char*, const char*> cases[] = {
      // A character value passes into a DATE column; a double into NUMERIC.
      {"INSERT INTO u VALUES (1, '1999-12-31', 2.5)",
       "insert(S.U [A#0=value D#1=value N#2=value] 0 - pt1)"},
      {"INSERT INTO u (d, n) VALUES ({d '2020-01-02'}, 1)",
       "insert(S.U [D#1=value N#2=value] 0 - pt1)"},
      {"INSERT INTO t DEFAULT VALUES", "insert(S.T [] 0 - pt1)"},
      {"INSERT INTO t SELECT a, b, c, x FROM t",
       "insert(S.T [A#0=col(A) B#1=col(B) C#2=col(C) X#3=col(X)] 0 sub4 pt1)"},
      {"INSERT INTO t (a) SELECT k FROM w", "insert(S.T [A#0=col(K)] 0 sub1 pt0)"},
      {"INSERT INTO v VALUES (?)", "insert(S.V [ID#0=?0col] 1 - pt0)"},
      // A character value converts to a date.
      {"UPDATE u SET d = 'x'", "update(S.U [D#1=value] 0 query pt1 collect1)"},
      {"UPDATE t SET a = (SELECT k FROM w), x = (SELECT a FROM u)",
       "update(S.T [A#0=sub X#3=sub] 0 query pt0 collect1)"},
      {"UPDATE t SET a = (SELECT a FROM u) WHERE b = ?",
       "update(S.T [A#0=sub] 1 query pt1 collect1)"},
      {"DELETE FROM u", "delete(S.U 0 query pt1)"},
      {"DELETE FROM t WHERE a = ?", "delete(S.T 1 query pt1)"},
      {"DELETE FROM v WHERE id = 1", "delete(S.V 0 query pt0)"},
  };
  for (const auto& [text, plan] : cases) {
    SCOPED_TRACE(text);
    ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
    EXPECT_EQ(plan_text(first_plan()), plan);
  }
}

TEST_F(CatalogueRowChanges, Refusals) {
  const char* mismatch = "General error Insert value list type does not match column list";
  const char* no_key = "Base table has no distinct key information, so is not updatable";
  expect_refusals({
      {"INSERT INTO u (d) VALUES (1)", "S1000", mismatch},
      {"INSERT INTO u (d) VALUES ({ts '2020-01-02 10:11:12'})", "S1000", mismatch},
      {"INSERT INTO u (d) SELECT a FROM t", "S1000", mismatch},
      {"UPDATE u SET d = 1", "S1000", mismatch},
      {"UPDATE u SET d = (SELECT a FROM t)", "S1000", mismatch},
      {"DELETE FROM h", "HY000", no_key},
      {"UPDATE h SET id = 1", "HY000", no_key},
      {"DELETE FROM k WHERE id IN (SELECT k FROM w)", "HY000", "Unable to form keyset query"},
  });
}

// A value whose type the engine cannot describe (a BIGINT literal, which the
// grammar never makes) is refused, in a value list and in an assignment.
TEST_F(CatalogueRowChanges, ValuesWithoutATypeClass) {
  for (const char* text : {"INSERT INTO t (a) VALUES (1)", "UPDATE t SET a = 1"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(validate_sql(text), 0) << diagnostic().second;
    Node* statement = static_cast<Node*>(ListData(ListFirst(stmt_->parse->root->list)));
    Node* value = statement->kind == TW_KIND_INSERT
                      ? static_cast<Node*>(ListData(ListFirst(
                            reinterpret_cast<sql_insert*>(statement)->source->values->list)))
                      : static_cast<sql_set_clause*>(ListData(ListFirst(
                            reinterpret_cast<sql_update_searched*>(statement)->set_clauses->list)))
                            ->value;
    ASSERT_EQ(value->kind, TW_KIND_VALUE);
    reinterpret_cast<Value*>(value)->type = TW_VALUE_BIGINT;
    EXPECT_EQ(prepare(), -1);
    EXPECT_EQ(diagnostic(), std::make_pair(std::string("S1000"),
                                           std::string("General error Invalid or unknown type in "
                                                       "insert value list")));
  }
}

TEST(CastLegality, Matrix) {
  struct Case {
    int32_t from;
    int32_t to;
    int32_t legal;
  };
  const Case cases[] = {
      {SQL_INTEGER, SQL_TYPE_DATE, 0},    {SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP, 1},
      {SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE, 0}, {104, SQL_CHAR, 0},
      {SQL_VARCHAR, 999, 1},              {SQL_VARBINARY, SQL_TYPE_TIME, 1},
      {SQL_DOUBLE, 106, 1},               {SQL_INTEGER, 107, 0},
      {SQL_BIT, 101, 0},                  {SQL_BIT, SQL_NUMERIC, 1},
      {SQL_TYPE_TIME, SQL_TIMESTAMP, 1},  {SQL_TIME, SQL_TYPE_DATE, 0},
      {SQL_DATE, SQL_LONGVARBINARY, 1},   {SQL_TIMESTAMP, SQL_VARCHAR, 1},
      {SQL_NUMERIC, SQL_TYPE_DATE, 0},    {999, SQL_CHAR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    EXPECT_EQ(tw::compiler::can_cast_types(c.from, c.to), c.legal);
  }
  // Same class always fits; a character value only where INSERT converts it.
  EXPECT_TRUE(tw::compiler::value_fits_column(107, 107, false));
  EXPECT_TRUE(tw::compiler::value_fits_column(SQL_VARCHAR, 107, true));
  EXPECT_TRUE(tw::compiler::value_fits_column(SQL_VARCHAR, 107, false));  // through the matrix
  EXPECT_FALSE(tw::compiler::value_fits_column(SQL_INTEGER, 107, true));
  EXPECT_FALSE(tw::compiler::value_fits_column(0, SQL_INTEGER, true));
}

}  // namespace
}  // namespace tw::testing
