// Statement texts validated against the storage driver for tests, loaded and
// connected by the real multiplexer: the plans they give field by field, the
// diagnostic of every refusal, and plans prepared again from the same tree
// after the memory of an earlier preparation and execution is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/compiler/tests/storage_text_fixture.h"

namespace tw::testing {
namespace {

// EMP keyed by ID and DEPT without a key on target MAIN; LOG on target SIDE,
// whose row keys are whole keys and which is configured not to pass
// statements through.
constexpr const char* kMainTables =
    "table EMP\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "column SALARY DOUBLE\n"
    "column DEPT INTEGER\n"
    "key ID\n"
    "row 1|Ann|100.5|10\n"
    "table DEPT\n"
    "column DEPT INTEGER\n"
    "column TITLE VARCHAR(30)\n";

constexpr int32_t kMainSlot = 2;
constexpr int32_t kSideSlot = 3;

class StorageValidation : public StorageTextTest {
 protected:
  void SetUp() override {
    StorageTextTest::SetUp();
    connect_main_and_side(kMainTables, kLogTables);
  }
};

sql_column_reference* ref_of(const plan_select_item* item) {
  return reinterpret_cast<sql_column_reference*>(item->sublist->expression);
}

// One FROM item of a plan: the table, its target and its column count.
struct TableWant {
  const char* name;
  int32_t slot;
  int32_t columns;
};
// One select item: its type and, for a bare column, the column it reads
// (table and column position); table -1 for an expression. described is the
// type of its result description where that differs (0: the same).
struct ItemWant {
  int32_t type;
  int32_t table = -1;
  int32_t column = -1;
  const char* column_name = nullptr;
  int32_t described = 0;
};

TEST_F(StorageValidation, QueriesValidateIntoPlans) {
  struct Case {
    const char* text;
    std::vector<TableWant> tables;
    std::vector<ItemWant> items;
    int32_t keyset;
    int32_t parameters;
  };
  const Case cases[] = {
      {"SELECT * FROM emp",
       {{"EMP", kMainSlot, 4}},
       {{SQL_INTEGER, 0, 0, "ID"},
        {SQL_VARCHAR, 0, 1, "NAME"},
        {SQL_DOUBLE, 0, 2, "SALARY"},
        {SQL_INTEGER, 0, 3, "DEPT"}},
       1, 0},
      {"SELECT d.*, name FROM emp e, dept d WHERE e.dept = d.dept AND salary > ?",
       {{"EMP", kMainSlot, 4}, {"DEPT", kMainSlot, 2}},
       {{SQL_INTEGER, 1, 0, "DEPT"}, {SQL_VARCHAR, 1, 1, "TITLE"}, {SQL_VARCHAR, 0, 1, "NAME"}},
       1, 1},
      {"SELECT id + 1, salary * 2, name || 'x', COUNT(*) FROM emp "
       "WHERE name LIKE ? AND id IN (1, 2, ?) GROUP BY id, salary, name",
       {{"EMP", kMainSlot, 4}},
       {{SQL_INTEGER}, {SQL_DOUBLE}, {SQL_VARCHAR}, {SQL_INTEGER}},
       1, 2},
      {"SELECT entry, note FROM log WHERE note IS NOT NULL",
       {{"LOG", kSideSlot, 2}},
       {{SQL_INTEGER, 0, 0, "ENTRY"}, {SQL_VARCHAR, 0, 1, "NOTE"}},
       1, 0},
      {"SELECT title FROM dept WHERE EXISTS (SELECT * FROM log WHERE entry = dept.dept)",
       {{"DEPT", kMainSlot, 2}},
       {{SQL_VARCHAR, 0, 1, "TITLE"}},
       1, 0},
      {"SELECT CASE WHEN id = 1 THEN 1 ELSE 2.5 END, AVG(salary) FROM emp GROUP BY id",
       {{"EMP", kMainSlot, 4}},
       // A CASE over numbers is described by its widest result, as it is typed.
       {{SQL_DOUBLE, -1, -1, nullptr, SQL_DOUBLE}, {SQL_DOUBLE}},
       1, 0},
      {"SELECT COALESCE(id, salary) FROM emp",
       {{"EMP", kMainSlot, 4}},
       // A COALESCE over numbers is described by its widest argument too (its
       // value is that of whichever argument is not NULL).
       {{SQL_INTEGER, -1, -1, nullptr, SQL_DOUBLE}},
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    select_plan* p = select();
    ASSERT_EQ(p->kind, TW_PLAN_SELECT);
    ASSERT_EQ(p->table_count, static_cast<int32_t>(c.tables.size()));
    for (size_t t = 0; t < c.tables.size(); ++t) {
      const RDITableInfo& info = p->tables[t]->info;
      EXPECT_STREQ(info.name, c.tables[t].name);
      EXPECT_EQ(info.link_index, c.tables[t].slot);
      EXPECT_STREQ(info.link_name, c.tables[t].slot == kMainSlot ? "MAIN" : "SIDE");
      EXPECT_EQ(info.column_count, c.tables[t].columns);
      EXPECT_EQ(info.pass_through, 0);  // the test driver passes no statement through
      ASSERT_NE(p->tables[t]->columns, nullptr);
      EXPECT_EQ(p->tables[t]->columns[0].link_index, c.tables[t].slot);
    }
    ASSERT_EQ(p->degree, static_cast<int32_t>(c.items.size()));
    for (size_t k = 0; k < c.items.size(); ++k) {
      SCOPED_TRACE(k);
      const plan_select_item* item = p->items[k];
      const ItemWant& want = c.items[k];
      EXPECT_EQ(item->typed, 1);
      EXPECT_EQ(item->type, want.type);
      EXPECT_EQ(item->extended_type.type, want.described != 0 ? want.described : want.type);
      if (want.table < 0) continue;
      const sql_column_reference* ref = ref_of(item);
      ASSERT_EQ(ref->kind, TW_KIND_COLUMN_REFERENCE);
      EXPECT_EQ(ref->table_index, want.table);
      EXPECT_EQ(ref->column_index, want.column);
      EXPECT_EQ(ref->column_info, &p->tables[want.table]->columns[want.column]);
      EXPECT_STREQ(ref->column_info->column, want.column_name);
      EXPECT_EQ(ref->column_info->type_info.type, want.type);
    }
    EXPECT_EQ(p->keyset, c.keyset);
    EXPECT_EQ(p->pass_through, 0);
    EXPECT_EQ(ListCount(p->parameters), c.parameters);
  }
}

TEST_F(StorageValidation, KeysComeFromTheTargets) {
  ASSERT_EQ(validate_sql("SELECT * FROM emp"), 0) << diagnostic().second;
  ASSERT_NE(select()->tables[0]->key_columns, nullptr);
  EXPECT_EQ(select()->tables[0]->key_columns[0], 0);
  EXPECT_EQ(select()->tables[0]->column_use[0], TW_COLUMN_KEY);
  // Tables without a key are read by row id on MAIN and by row key on SIDE.
  ASSERT_EQ(validate_sql("SELECT * FROM dept"), 0) << diagnostic().second;
  EXPECT_EQ(select()->tables[0]->key_columns[0], RDI_COLUMN_ROW_ID);
  ASSERT_EQ(validate_sql("SELECT * FROM log"), 0) << diagnostic().second;
  EXPECT_EQ(select()->tables[0]->key_columns[0], RDI_COLUMN_ROW_KEY);
  EXPECT_EQ(log_lines("RDITablePKInfo").size(), 3u);

  ASSERT_EQ(validate_sql("SELECT * FROM emp FOR UPDATE OF name"), 0) << diagnostic().second;
  EXPECT_EQ(select()->for_update, 1);
  EXPECT_EQ(select()->tables[0]->updatable[1], 1);
  EXPECT_EQ(select()->tables[0]->updatable[0], 0);
  EXPECT_EQ(catalogue_calls().transitions, 1);
}

TEST_F(StorageValidation, Refusals) {
  const char* general = "S1000";
  expect_refusals({
      {"SELECT * FROM nope", "42S02", "Base table or view NOPE not found"},
      {"SELECT * FROM side.main.x.emp", "42S02", "Base table or view SIDE.MAIN.X.EMP not found"},
      {"SELECT bonus FROM emp", general,
       "General error column 'BONUS' not found in specified tables"},
      {"SELECT dept FROM emp, dept", general,
       "General error column 'DEPT' not unique in specified tables"},
      {"SELECT x.* FROM emp", "42S02", "Base table or view X not found"},
      // A table of the catalogue, but not of the FROM clause.
      {"SELECT dept.* FROM emp", "42S02", "Base table or view DEPT not found"},
      {"SELECT ? FROM emp", general, "General error parameter not allowed in select list"},
      {"SELECT * FROM emp WHERE ? = ?", general,
       "General error can't have dynamic parameters on both sides"},
      {"SELECT * FROM emp WHERE CASE WHEN id = 1 THEN ? ELSE ? END = 1", general,
       "General error can't have dynamic parameters in all parts of a CASE"},
      {"SELECT SUM(name) FROM emp", general, "General error SUM() requires numeric argument"},
      {"SELECT COALESCE(id, 'x') FROM emp", general, "General error Unmatched types in COALESCE"},
      {"SELECT * FROM emp WHERE salary LIKE 'x%'", general,
       "General error LIKE only applies to 'string' expressions"},
      {"SELECT * FROM emp WHERE name IN (1, 2)", general,
       "General error type mismatch across IN predicate"},
      {"SELECT * FROM emp WHERE id IN (SELECT entry, note FROM log)", general,
       "General error IN ( sub_query ) degree not one"},
  });
}

// Column names that share their first letter, or differ from a written name
// only by case, each in the first letter or later: a search passes over a
// column by its first character only where the full comparison would too.
class ColumnNames : public StorageTextTest {
 protected:
  void SetUp() override {
    StorageTextTest::SetUp();
    connect_main_and_side(
        "table NAMES\n"
        "column CODE INTEGER\n"
        "column CATEGORY VARCHAR(10)\n"
        "column Cost DOUBLE\n"
        "column cost_2 INTEGER\n"
        "table CODES\n"
        "column CODE INTEGER\n"
        "column NOTE VARCHAR(10)\n",
        kLogTables);
  }
};

TEST_F(ColumnNames, EachNameFindsTheColumnItsComparisonFinds) {
  struct Want {
    int32_t table;
    int32_t column;
  };
  struct Case {
    const char* text;
    std::vector<Want> items;
  };
  const Case cases[] = {
      {"SELECT category, Code, COST, cost_2, cOsT FROM names", {{0, 1}, {0, 0}, {0, 2}, {0, 3}, {0, 2}}},
      {"SELECT \"Cost\", \"cost_2\", \"CODE\" FROM names", {{0, 2}, {0, 3}, {0, 0}}},
      {"SELECT n.cOdE, n.\"Cost\" FROM names n", {{0, 0}, {0, 2}}},
      {"SELECT note, names.code, codes.Code FROM names, codes", {{1, 1}, {0, 0}, {1, 0}}},
      {"SELECT c.code FROM names n, codes c WHERE n.cost > 1 AND category = 'x'", {{1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    select_plan* p = select();
    ASSERT_EQ(p->degree, static_cast<int32_t>(c.items.size()));
    for (size_t k = 0; k < c.items.size(); ++k) {
      SCOPED_TRACE(k);
      const sql_column_reference* ref = ref_of(p->items[k]);
      ASSERT_EQ(ref->kind, TW_KIND_COLUMN_REFERENCE);
      EXPECT_EQ(ref->table_index, c.items[k].table);
      EXPECT_EQ(ref->column_index, c.items[k].column);
      EXPECT_EQ(ref->column_info, &p->tables[c.items[k].table]->columns[c.items[k].column]);
    }
  }
}

TEST_F(ColumnNames, NamesThatDifferFindNothing) {
  const char* general = "S1000";
  expect_refusals({
      // Quoted names keep their case, in the first letter too.
      {"SELECT \"COST\" FROM names", general, "General error column 'COST' not found in specified tables"},
      {"SELECT \"cost\" FROM names", general, "General error column 'cost' not found in specified tables"},
      {"SELECT \"code\" FROM names", general, "General error column 'code' not found in specified tables"},
      {"SELECT n.\"Code\" FROM names n", general, "General error column 'Code' not found in specified tables"},
      // A prefix or an extension of a column's name is another name.
      {"SELECT cat FROM names", general, "General error column 'CAT' not found in specified tables"},
      {"SELECT codes FROM names", general, "General error column 'CODES' not found in specified tables"},
      {"SELECT code FROM names, codes", general, "General error column 'CODE' not unique in specified tables"},
      {"SELECT Code FROM names n, codes c WHERE n.code = c.code", general,
       "General error column 'CODE' not unique in specified tables"},
  });
}

// The same parsed statement prepared again and again, each time after the
// memory of the earlier preparation and of an execution is released: the
// sanitizer build checks that nothing reads released memory, and every
// preparation gives the same plan.
TEST_F(StorageValidation, SameTreePreparedAgainAfterEarlierMemoryIsReleased) {
  ASSERT_TRUE(parse("SELECT name AS n, d.* FROM emp INNER JOIN dept d ON emp.dept = d.dept "
                    "WHERE salary > ? AND name LIKE ? AND emp.id IN "
                    "(SELECT entry FROM log WHERE entry = emp.id) ORDER BY n"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(prepare(), 0) << diagnostic().second;
    tw_mem_handle* execution = tw_mem_alloc_handle(stmt_.pool);
    ASSERT_NE(tw_mem_alloc(execution, 4096), nullptr);
    tw_mem_release_handle(execution);
    select_plan* p = select();
    ASSERT_EQ(p->degree, 3);
    ASSERT_EQ(p->table_count, 2);
    EXPECT_STREQ(p->tables[1]->info.name, "DEPT");
    EXPECT_EQ(ListCount(p->parameters), 2);
    EXPECT_EQ(ListCount(p->correlated_plans), 1);
    for (int32_t k = 0; k < p->degree; ++k) EXPECT_EQ(p->items[k]->typed, 1);
    EXPECT_EQ(ref_of(p->items[0])->column_info, &p->tables[0]->columns[1]);
    EXPECT_EQ(ref_of(p->items[2])->column_info, &p->tables[1]->columns[1]);
  }
}

}  // namespace
}  // namespace tw::testing
