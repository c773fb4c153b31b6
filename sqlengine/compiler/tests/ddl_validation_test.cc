// Data-definition, privilege, user and transaction statements validated
// against the storage driver for tests: the plan each gives, written by
// tests/plan_text.h, and the diagnostic of every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/compiler/tests/plan_text.h"
#include "sqlengine/compiler/tests/storage_text_fixture.h"

namespace tw::testing {
namespace {

class DefinitionValidation : public MainSideTest {};

// One statement text and the exact plan text expected for it, so a change in how plans are printed
// shows up here too.
struct PlanCase {
  const char* text;
  const char* plan;
};

TEST_F(DefinitionValidation, StatementsValidateIntoPlans) {
  // In the plan texts an unquoted name appears in upper case (t2 as T2) and a quoted one as
  // written (Ann). A column is its name, a type number and, for some types, four numbers in
  // brackets; VARCHAR(10) gives 12(10,0,0,0). AUTO_INCREMENT(5, 10) becomes auto(5,10), and
  // without arguments auto(0,1). A # precedes the 0-based column index, and a dash marks a part
  // that was not given. Privileges print as numbers: SELECT is 3, INSERT 2, UPDATE 4, DELETE 1,
  // REFERENCES 5 and ALL 0.
  const PlanCase cases[] = {
      {"CREATE TABLE t2 (a INTEGER NOT NULL PRIMARY KEY, b VARCHAR(10) UNIQUE DEFAULT 'x', "
       "c INTEGER AUTO_INCREMENT(5, 10), d DOUBLE CHECK (d > 0), e INTEGER AUTO_INCREMENT)",
       "create_table(T2 [A:4 nn B:12(10,0,0,0) default C:4 auto(5,10) D:8 E:4 auto(0,1)] pk[A] "
       "[unique[B] check] - 0)"},
      // Table constraints after the definitions; a quoted name compares exactly.
      {"CREATE TABLE c.s.t3 ON 'file.dat' (a INTEGER, b INTEGER, "
       "CONSTRAINT k PRIMARY KEY (b, \"A\") ON KEY (2), UNIQUE (a, b), "
       "FOREIGN KEY (a) REFERENCES dept (dept))",
       "create_table(C.S.T3 [A:4 B:4] pk[B A] [unique[A B]] file.dat 2)"},
      // A column-level key first, then the table-level one.
      {"CREATE TABLE t6 (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b), CHECK (a < b))",
       "create_table(T6 [A:4 B:4] pk[A B] [check] - 0)"},
      // References compare the identifier exactly with the referenced columns.
      {"CREATE TABLE t4 (a INTEGER REFERENCES dept (DEPT), b INTEGER REFERENCES item (\"qty\"), "
       "c INTEGER REFERENCES emp, d CHAR(8) AS 'F1', e INTEGER PRIMARY KEY ON KEY (3))",
       "create_table(T4 [A:4 ref(DEPT#0) B:4 ref(ITEM#1) C:4 ref(EMP#0) D:1(8,0,0,0) as'F1' "
       "E:4 key3] pk[E] [] - 0)"},
      {"CREATE TABLE t5 (a NUMERIC(10, 2), b INTERVAL DAY TO SECOND(3), c TIME(3))",
       "create_table(T5 [A:2(0,0,10,2) B:110(0,3,0,0) C:92(3,0,0,0)] pk[] [] - 0)"},
      // Only a storage literal is kept.
      {"CREATE TABLE t7 ON store (a INTEGER)", "create_table(T7 [A:4] pk[] [] - 0)"},
      {"DROP TABLE emp CASCADE", "drop_table(EMP@2)"},
      {"DROP TABLE log", "drop_table(LOG@3)"},
      // Index columns are found whatever the quoting.
      {"CREATE UNIQUE INDEX s.ix ON emp (name DESC, \"dept\") ON KEY (2)",
       "create_index(S.IX on EMP [NAME#1 desc DEPT#3] 1 2)"},
      {"CREATE INDEX ix2 ON item (QTY)", "create_index(IX2 on ITEM [qty#1] 0 0)"},
      {"DROP INDEX c.s.ix ON emp", "drop_index(C.S.IX)"},
      // Of the column constraints only NOT NULL, AUTO_INCREMENT and DEFAULT count.
      {"ALTER TABLE emp ADD bonus DOUBLE NOT NULL DEFAULT 0 PRIMARY KEY UNIQUE",
       "alter_add(EMP [BONUS:8 nn default] [] pk[])"},
      {"ALTER TABLE emp ADD (c1 INTEGER AUTO_INCREMENT, c2 VARCHAR(5) CHECK (c2 > 'a'))",
       "alter_add(EMP [C1:4 auto(0,1) C2:12(5,0,0,0)] [] pk[])"},
      {"ALTER TABLE emp ADD PRIMARY KEY (dept, id)", "alter_add(EMP [] [] pk[DEPT ID])"},
      {"ALTER TABLE emp ADD CONSTRAINT u UNIQUE (name, id)",
       "alter_add(EMP [] [unique[NAME ID]] pk[])"},
      {"ALTER TABLE emp ADD CHECK (id > 0)", "alter_add(EMP [] [check] pk[])"},
      {"ALTER TABLE emp DROP COLUMN salary RESTRICT", "alter_drop(EMP SALARY 3 2)"},
      {"ALTER TABLE item DROP \"qty\" CASCADE", "alter_drop(ITEM qty 2 1)"},
      {"CREATE VIEW v1 (x, y) AS SELECT id, name FROM emp", "create_view(V1 2 [X Y])"},
      {"CREATE VIEW s.v2 AS SELECT dept FROM dept UNION SELECT entry FROM log",
       "create_view(S.V2 1 -)"},
      {"COMMIT WORK", "commit"},
      {"ROLLBACK", "rollback"},
      // Privilege by privilege, grantee by grantee, column by column.
      {"GRANT SELECT, INSERT ON emp TO u1, u2", "grant(EMP [3:U1 3:U2 2:U1 2:U2])"},
      {"GRANT UPDATE (name, \"salary\"), DELETE ON emp TO PUBLIC WITH GRANT OPTION",
       "grant(EMP [4:-:NAME#1:go 4:-:SALARY#2:go 1:-:go])"},
      {"GRANT ALL PRIVILEGES ON TABLE item TO \"Ann\"", "grant(ITEM [0:Ann])"},
      {"REVOKE DELETE ON emp FROM u CASCADE", "revoke(EMP [1:U:b1])"},
      {"REVOKE REFERENCES (qty), SELECT ON item FROM PUBLIC RESTRICT",
       "revoke(ITEM [5:-:qty#1:b2 3:-:b2])"},
      {"CREATE USER u", "create_user(U - -)"},
      {"CREATE USER \"Ann\" AUTHORIZATION \"Secret\" IN main", "create_user(Ann Secret MAIN)"},
      {"DROP USER u IN side", "drop_user(U SIDE)"},
      {"DROP USER u", "drop_user(U -)"},
  };
  for (const PlanCase& c : cases) {
    // The failing statement is named by the trace, since the checks below have the same line for
    // all cases.
    SCOPED_TRACE(c.text);
    ASSERT_EQ(validate_sql(c.text), 0) << diagnostic().second;
    // A count of 1 after each case also shows that plans of earlier statements do not pile up in
    // the list; first_plan would otherwise return a stale one.
    ASSERT_EQ(stmt_.exec_list->count, 1);
    EXPECT_EQ(plan_text(first_plan()), c.plan);
  }
  // None of these starts a transaction at validation.
  EXPECT_EQ(catalogue_calls().transitions, 0);
}

TEST_F(DefinitionValidation, PlansKeepWhatTheExecutorReads) {
  ASSERT_EQ(validate_sql("CREATE VIEW v AS SELECT dept FROM dept UNION SELECT entry FROM log"), 0)
      << diagnostic().second;
  // The plan comes back as a general Node, so the cast must match the statement just validated;
  // nothing checks it at run time.
  auto* view = reinterpret_cast<plan_create_view*>(first_plan());
  // The last SELECT block of the chain, with the parse nodes.
  ASSERT_NE(view->query, nullptr);
  // For a UNION the plan holds the second block, the one on LOG. It has no next, and the block on
  // DEPT is reached only through previous, so code that starts here must walk backwards.
  EXPECT_EQ(view->query->next, nullptr);
  ASSERT_NE(view->query->previous, nullptr);
  EXPECT_STREQ(view->query->tables[0]->info.name, "LOG");
  EXPECT_EQ(view->statement->kind, TW_KIND_CREATE_VIEW);
  // This compares addresses: the plan refers to the statement's own query node, not to a copy, and
  // so depends on the parse tree staying alive.
  EXPECT_EQ(view->query_expression, view->statement->query);

  ASSERT_EQ(validate_sql("CREATE TABLE t (a INTEGER DEFAULT 7, b INTEGER REFERENCES item (ID))"), 0)
      << diagnostic().second;
  auto* table = reinterpret_cast<plan_create_table*>(first_plan());
  auto* a = static_cast<plan_column_definition*>(ListData(ListFirst(table->columns)));
  ASSERT_NE(a->default_value, nullptr);
  // The default is kept as a parse node of the value, not as a converted number.
  EXPECT_EQ(a->default_value->kind, TW_KIND_VALUE);
  auto* b = static_cast<plan_column_definition*>(ListData(ListLast(table->columns)));
  EXPECT_EQ(b->referenced_table.link_index, 2);
  ASSERT_NE(b->referenced_columns, nullptr);
  // The statement references ID alone, yet LABEL can be read at index 2: the array describes the
  // whole referenced table, not just the named columns.
  EXPECT_STREQ(b->referenced_columns[2].column, "LABEL");

  // ALTER TABLE ... ADD PRIMARY KEY names point into the column-info array.
  ASSERT_EQ(validate_sql("ALTER TABLE emp ADD PRIMARY KEY (name)"), 0) << diagnostic().second;
  auto* add = reinterpret_cast<plan_alter_add*>(first_plan());
  auto* key = static_cast<plan_column_definition*>(ListData(ListFirst(add->primary_key)));
  // EXPECT_EQ on character pointers compares addresses, so a copied name with the same text would
  // fail. NAME has index 1 in EMP. The key entry is therefore usable only as long as the column
  // array is.
  EXPECT_EQ(key->name, add->columns[1].column);

  // GRANT entries point at the names in the column-info array.
  ASSERT_EQ(validate_sql("GRANT UPDATE (dept) ON emp TO u"), 0) << diagnostic().second;
  auto* grant = reinterpret_cast<plan_privileges*>(first_plan());
  auto* entry = static_cast<plan_privilege*>(ListData(ListFirst(grant->privileges)));
  // DEPT is the column with index 3, as the index case above prints it (DEPT#3). Again the address
  // is compared and not the text.
  EXPECT_EQ(entry->column_name, grant->columns[3].column);

  // A text of several statements gives one plan each, in order.
  ASSERT_EQ(validate_sql("CREATE INDEX i ON emp (id); DROP INDEX i; COMMIT"), 0)
      << diagnostic().second;
  ASSERT_EQ(stmt_.exec_list->count, 3);
  // Only the last plan is printed; COMMIT at the end of three statements shows that the list
  // follows the order of the text.
  EXPECT_EQ(plan_text(static_cast<Node*>(ListData(ListLast(stmt_.exec_list->plans)))), "commit");
}

TEST_F(DefinitionValidation, Refusals) {
  // The name fields hold 128 bytes with the terminating zero, so 127 characters are the longest
  // that fit and 128 is the first length to be refused.
  const std::string long_name(128, 'X');
  const std::string longest(127, 'X');
  // The built texts are named variables because the table below takes plain character pointers;
  // the strings must live until expect_refusals has run.
  const std::string schema_too_long = "CREATE TABLE " + long_name + ".t (a INTEGER)";
  const std::string column_too_long = "CREATE TABLE t (" + long_name + " INTEGER)";
  const std::string added_too_long = "ALTER TABLE emp ADD " + long_name + " INTEGER";
  const std::string index_too_long = "CREATE INDEX " + long_name + ".i ON emp (id)";
  // This name has no schema part, so the refusal speaks of the table name; the CREATE INDEX text
  // above puts the long name before the dot and gets the schema message.
  const std::string drop_index_too_long = "DROP INDEX " + long_name;
  const std::string view_too_long = "CREATE VIEW " + long_name + " AS SELECT id FROM emp";
  const char* exists = "Base table or view already exists";
  // Each row gives the text, the SQLSTATE and the message. An unknown column has a different state
  // by statement: HY000 in a key or UNIQUE list, 42S01 in a reference, 42S22 in DROP COLUMN,
  // CREATE INDEX and the privileges, S1000 in a view's query. Some rows turn on quoting: column a
  // is stored as A, so PRIMARY KEY ("a") misses it, and REFERENCES item (qty) arrives as QTY and
  // misses the stored qty. Rows such as UNIQUE (a, zz) have a valid name first, so the search must
  // not stop at the first column found.
  expect_refusals({
      {"CREATE TABLE emp (a INTEGER)", "42S01", exists},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY)", "HY000",
       "Column constraint primary key on more than one column"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (x))", "HY000", "Primary key column not in table"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (\"a\"))", "HY000",
       "Primary key column not in table"},
      {"CREATE TABLE t (a INTEGER, UNIQUE (a, zz))", "HY000", "UNIQUE column not in table"},
      {"CREATE TABLE t (a INTEGER REFERENCES nope)", "42S01",
       "Base table or view in reference does not exist"},
      {"CREATE TABLE t (a INTEGER REFERENCES item (qty))", "42S01",
       "Column in reference does not exist"},
      {column_too_long.c_str(), "HY000", "Column name exceeds limits"},
      {schema_too_long.c_str(), "HY000", "Schema name exceeds limit"},
      {added_too_long.c_str(), "HY000", "Column name exceeds limits"},
      {"ALTER TABLE nope ADD c INTEGER", "42S02", "Base table or view NOPE not found"},
      {"ALTER TABLE emp ADD PRIMARY KEY (zz)", "HY000", "Primary key column not in table"},
      {"ALTER TABLE emp ADD UNIQUE (id, zz)", "HY000", "UNIQUE column not in table"},
      {"ALTER TABLE emp DROP COLUMN zz", "42S22", "Column ZZ not found in table EMP"},
      {"ALTER TABLE item DROP \"QTY\"", "42S22", "Column QTY not found in table ITEM"},
      {"CREATE INDEX ix ON emp (zz)", "42S22", "Column not found"},
      {"CREATE INDEX ix ON nope (a)", "42S02", "Base table or view NOPE not found"},
      {index_too_long.c_str(), "HY000", "Schema name exceeds limit"},
      {drop_index_too_long.c_str(), "HY000", "Table name exceeds limit"},
      {"DROP TABLE nope", "42S02", "Base table or view NOPE not found"},
      {"CREATE VIEW emp AS SELECT id FROM emp", "42S01", exists},
      {"CREATE VIEW v (a, b) AS SELECT id FROM emp", "21S02",
       "Degree of derived table does not match column list"},
      {"CREATE VIEW v AS SELECT zz FROM emp", "S1000",
       "General error column 'ZZ' not found in specified tables"},
      {view_too_long.c_str(), "HY000", "Table name exceeds limit"},
      {"DROP VIEW emp", "42S02", "Base table or view not found"},
      {"DROP VIEW nope", "42S02", "Base table or view not found"},
      {"GRANT SELECT ON nope TO u", "42S02", "Base table or view NOPE not found"},
      {"GRANT UPDATE (zz) ON emp TO u", "42S22", "Column ZZ not found in table EMP"},
      {"REVOKE SELECT, REFERENCES (id, zz) ON item FROM u", "42S22",
       "Column ZZ not found in table ITEM"},
  });
  // The longest names that fit pass the checks.
  EXPECT_EQ(validate_sql("CREATE TABLE t (" + longest + " INTEGER)"), 0) << diagnostic().second;
  // Schema and table name have 127 characters each, 255 with the dot, which shows that the limit
  // applies to each part and not to the joined name.
  EXPECT_EQ(validate_sql("CREATE TABLE " + longest + "." + longest + " (a INTEGER)"), 0)
      << diagnostic().second;
}

}  // namespace
}  // namespace tw::testing
