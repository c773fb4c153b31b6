// The SQL printer on hand-built statements: INSERT, UPDATE, DELETE, the call
// escape, CREATE and ALTER TABLE with their constraints, indexes, views, DROP,
// GRANT and REVOKE, data types and interval qualifiers.
#include "support/tw_sql_print.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sql_tree_maker.h"

namespace {

using tw::testing::print;
using tw::testing::TreeMaker;

// Expression fields in the tree are plain Node pointers, while the makers return typed records.
// The cast relies on each record starting with its kind.
template <typename T>
Node* as_node(T* node) {
  return reinterpret_cast<Node*>(node);
}

// Small builders shared by the cases below. They are static and take the TreeMaker as an argument,
// so lambdas that capture nothing can call them. They set only what a case needs: the expected
// texts count on untouched fields being null or zero, as when a DELETE whose condition was never
// set prints no WHERE.
class SqlPrintStatements : public tw::testing::PrintTest {
 protected:
  // The code is stored as given, so a case can also pass a number the printer doesn't know; 3 is
  // expected to print as empty text.
  static sql_insert_value_marker* marker(TreeMaker& t, int32_t code) {
    auto* m = t.make<sql_insert_value_marker>(TW_KIND_INSERT_VALUE_MARKER);
    m->marker = code;
    return m;
  }
  // Null columns leave out the bracketed name list. For a query or DEFAULT VALUES, callers pass
  // null values and then fill in the source record through n->source.
  static sql_insert* insert(TreeMaker& t, sql_list* columns, sql_list* values) {
    auto* source = t.make<sql_insert_source>(TW_KIND_INSERT_SOURCE);
    source->columns = columns;
    source->values = values;
    auto* n = t.make<sql_insert>(TW_KIND_INSERT);
    n->table = t.table("T");
    n->source = source;
    return n;
  }
  // Sets only the target column. The caller then fills one of value, set_null, set_default or
  // subquery, which decides what follows the equals sign.
  static sql_set_clause* set(TreeMaker& t, const char* column) {
    auto* s = t.make<sql_set_clause>(TW_KIND_SET_CLAUSE);
    s->column = t.id(column);
    return s;
  }
  // Enough by itself for the types that are bare keywords, such as UNIQUE. CHECK, REFERENCES and
  // DEFAULT need their own fields filled in by the caller.
  static sql_column_constraint* column_constraint(TreeMaker& t, int32_t type) {
    auto* c = t.make<sql_column_constraint>(TW_KIND_COLUMN_CONSTRAINT);
    c->type = type;
    return c;
  }
  static sql_column_definition* column(TreeMaker& t, const char* name, sql_data_type* type,
                                       sql_list* constraints = nullptr) {
    auto* c = t.make<sql_column_definition>(TW_KIND_COLUMN_DEFINITION);
    c->column = t.id(name);
    c->data_type = type;
    c->constraints = constraints;
    return c;
  }
  // An element carries either a column or a table constraint. Pass a null column to make the
  // second sort.
  static sql_table_element* element(TreeMaker& t, sql_column_definition* column,
                                    sql_table_constraint* constraint = nullptr) {
    auto* e = t.make<sql_table_element>(TW_KIND_TABLE_ELEMENT);
    e->column = column;
    e->constraint = constraint;
    return e;
  }
  // CHECK passes null columns and sets the check field afterwards; UNIQUE and PRIMARY KEY need
  // nothing more than the column list.
  static sql_table_constraint* table_constraint(TreeMaker& t, int32_t type, sql_list* columns) {
    auto* c = t.make<sql_table_constraint>(TW_KIND_TABLE_CONSTRAINT);
    c->type = type;
    c->columns = columns;
    return c;
  }
  // Column A refers to U ( K ) in each case, so the texts differ only in the delete rule. NO
  // ACTION is spelled out in the output like the other rules, not dropped as a default.
  static sql_table_constraint* foreign_key(TreeMaker& t, int32_t rule) {
    auto* c = table_constraint(t, TW_CONSTRAINT_FOREIGN_KEY, t.list({t.id("A")}));
    c->ref_table = t.table("U");
    c->ref_columns = t.list({t.id("K")});
    c->delete_rule = rule;
    return c;
  }
  // Columns may be given with an action that doesn't take them: SELECT with column A is expected
  // to print just SELECT.
  static sql_privilege* privilege(TreeMaker& t, int32_t action, sql_list* columns = nullptr) {
    auto* p = t.make<sql_privilege>(TW_KIND_PRIVILEGE);
    p->action = action;
    p->columns = columns;
    return p;
  }
  // The plain precision gives text like DAY( 2 ). The precision-and-scale node is for the single
  // SECOND field, which can show two numbers, as in SECOND  ( 2, 3 ).
  static sql_interval_field* field(TreeMaker& t, int32_t code, int32_t precision = 0,
                                   sql_precision_scale* precision_scale = nullptr) {
    auto* f = t.make<sql_interval_field>(TW_KIND_INTERVAL_FIELD);
    f->field = code;
    f->precision = precision;
    f->precision_scale = precision_scale;
    return f;
  }

};

// Each row has a name, a builder and the exact text expected, so spaces count. Doubled spaces come
// from pieces that bring their own: an integer ends in a space, a marker has one on both sides,
// and the list puts a comma and a space between them. So 1 and the NULL marker give "1 ,  NULL ".
TEST_F(SqlPrintStatements, DataManipulation) {
  check({
      {"INSERT with columns, values and markers",
       [](TreeMaker& t) {
         return insert(t, t.list({t.id("A"), t.id("B"), t.id("C")}),
                       t.list({t.integer(1), marker(t, TW_INSERT_VALUE_NULL),
                               marker(t, TW_INSERT_VALUE_DEFAULT)}));
       },
       "INSERT INTO T ( A, B, C )  VALUES ( 1 ,  NULL ,  DEFAULT  ) "},
      {"INSERT without columns", [](TreeMaker& t) { return insert(t, nullptr, t.list({t.text("x")})); },
       "INSERT INTO T VALUES ( 'x'  ) "},
      {"INSERT DEFAULT VALUES",
       [](TreeMaker& t) {
         // With no columns, values or query, the flag alone has to produce the DEFAULT VALUES
         // text.
         auto* n = insert(t, nullptr, nullptr);
         n->source->default_values = 1;
         return n;
       },
       "INSERT INTO T DEFAULT VALUES "},
      {"INSERT from a query",
       [](TreeMaker& t) {
         // The query takes the place of VALUES. The text ends right after U, since a name, unlike
         // a literal, adds no space behind itself.
         auto* n = insert(t, t.list({t.id("A")}), nullptr);
         n->source->query = t.select("B", "U");
         return n;
       },
       "INSERT INTO T ( A )  SELECT B FROM U"},
      {"other insert-value marker", [](TreeMaker& t) { return marker(t, 3); }, ""},
      {"searched UPDATE with every kind of set clause",
       [](TreeMaker& t) {
         // The four clauses cover the four ways to give a column its new value: an expression,
         // NULL, DEFAULT and a subquery. The subquery gets brackets from the clause, and the
         // expression A + 1 gets them from the operator.
         auto* a = set(t, "A");
         a->value = as_node(t.op(t.col("A"), TW_OP_PLUS, t.integer(1)));
         auto* b = set(t, "B");
         b->set_null = 1;
         auto* c = set(t, "C");
         c->set_default = 1;
         auto* d = set(t, "D");
         d->subquery = t.select("E", "U");
         auto* n = t.make<sql_update_searched>(TW_KIND_UPDATE_SEARCHED);
         // A list of two parts makes a qualified name, printed with a dot as S.T.
         n->table = t.table({"S", "T"});
         n->set_clauses = t.list({a, b, c, d});
         n->condition = as_node(t.op(t.col("A"), TW_OP_GT, t.integer(0)));
         return n;
       },
       "UPDATE S.T SET A = ( A + 1  ), B = NULL , C = DEFAULT VALUE , D = (  SELECT E FROM U ) WHERE "
       "( A > 0  )"},
      {"UPDATE without WHERE",
       [](TreeMaker& t) {
         // The condition is left null, so the text stops after the literal and its trailing space.
         auto* a = set(t, "A");
         a->value = as_node(t.text("x"));
         auto* n = t.make<sql_update_searched>(TW_KIND_UPDATE_SEARCHED);
         n->table = t.table("T");
         n->set_clauses = t.list({a});
         return n;
       },
       "UPDATE T SET A = 'x' "},
      {"positioned UPDATE",
       [](TreeMaker& t) {
         // The positioned form has a cursor instead of a condition, and prints WHERE CURRENT OF
         // before the cursor name.
         auto* a = set(t, "A");
         a->value = as_node(t.integer(1));
         auto* n = t.make<sql_update_positioned>(TW_KIND_UPDATE_POSITIONED);
         n->table = t.table("T");
         n->set_clauses = t.list({a});
         n->cursor = t.id("C1");
         return n;
       },
       "UPDATE T SET A = 1  WHERE CURRENT OF C1"},
      {"searched DELETE",
       [](TreeMaker& t) {
         // Only the column is set, which is the plain IS NULL form of the test.
         auto* test = t.make<sql_null_test>(TW_KIND_NULL_TEST);
         test->column = as_node(t.col("A"));
         auto* n = t.make<sql_delete_searched>(TW_KIND_DELETE_SEARCHED);
         n->table = t.table("T");
         n->condition = as_node(test);
         return n;
       },
       "DELETE FROM T WHERE A IS NULL"},
      {"DELETE without WHERE",
       [](TreeMaker& t) {
         auto* n = t.make<sql_delete_searched>(TW_KIND_DELETE_SEARCHED);
         n->table = t.table("T");
         return n;
       },
       "DELETE FROM T"},
      {"positioned DELETE",
       [](TreeMaker& t) {
         auto* n = t.make<sql_delete_positioned>(TW_KIND_DELETE_POSITIONED);
         n->table = t.table("T");
         // The second argument makes this a quoted identifier, so the lower-case name comes out in
         // double quotes.
         n->cursor = t.id("cur", true);
         return n;
       },
       "DELETE FROM T WHERE CURRENT OF \"cur\""},
  });
}

// Null arguments print no brackets at all, as in S.P}. A null entry within a list prints as
// nothing but keeps its comma, so a null followed by 1 gives (, 1 ).
TEST_F(SqlPrintStatements, ProcedureCalls) {
  auto call = [](TreeMaker& t, int32_t no_result, sql_list* arguments) {
    auto* n = t.make<sql_procedure_call>(TW_KIND_PROCEDURE_CALL);
    n->name = t.table({"S", "P"});
    n->arguments = arguments;
    n->no_result = no_result;
    // The flag is negative: 0 means the call does return a result, so it needs the marker that
    // stands before the equals sign in ?= call.
    if (no_result == 0) n->return_marker = MakeDynamic(0, t.handle());
    return n;
  };
  check({
      {"{call p(...)}",
       [&](TreeMaker& t) { return call(t, 1, t.list({t.integer(1), MakeDynamic(0, t.handle())})); },
       "{ call S.P(1 ,  ? )}"},
      {"{?=call p}", [&](TreeMaker& t) { return call(t, 0, nullptr); }, "{ ?= call S.P}"},
      {"an empty argument", [&](TreeMaker& t) { return call(t, 1, t.list({nullptr, t.integer(1)})); },
       "{ call S.P(, 1 )}"},
  });
}

// A type prints with a space on each side and a constraint keyword with one behind it. That is why
// the first case has a single space before NOT NULL and two before the closing bracket.
TEST_F(SqlPrintStatements, CreateTableAndColumnConstraints) {
  auto table = [](TreeMaker& t, sql_list* elements) {
    auto* n = t.make<sql_create_table>(TW_KIND_CREATE_TABLE);
    n->table = t.table("T");
    n->elements = elements;
    return n;
  };
  check({
      {"CREATE TABLE t ( a CHAR(10) NOT NULL )",
       [&](TreeMaker& t) {
         return table(t, t.list({element(t, column(t, "A", t.type(SQL_CHAR, 10),
                                                   t.list({column_constraint(t, TW_CONSTRAINT_NOT_NULL)})))}));
       },
       "CREATE TABLE T ( A CHARACTER( 10 ) NOT NULL  ) "},
      {"storage after ON",
       [&](TreeMaker& t) {
         // The storage name is printed between the table name and the elements, although it is set
         // last here.
         auto* n = table(t, t.list({element(t, column(t, "A", t.type(SQL_INTEGER)))}));
         n->storage_on = t.id("FILE1");
         return n;
       },
       "CREATE TABLE T ON FILE1 ( A INTEGER  ) "},
      {"storage after AS",
       [&](TreeMaker& t) {
         auto* n = table(t, t.list({element(t, column(t, "A", t.type(SQL_INTEGER)))}));
         n->storage_as = t.id("F");
         return n;
       },
       "CREATE TABLE T AS F ( A INTEGER  ) "},
      {"every column constraint, each kept apart from the text before it",
       [&](TreeMaker& t) {
         // Ten constraints go in but eight come out: AUTO_INCREMENT and NULL are expected to print
         // nothing. The order is mixed on purpose of spacing, so that keywords follow a bracket, a
         // keyword, a name and a number.
         auto* check = column_constraint(t, TW_CONSTRAINT_CHECK);
         auto* is_null = t.make<sql_null_test>(TW_KIND_NULL_TEST);
         is_null->column = as_node(t.col("A"));
         check->check = as_node(is_null);
         auto* references = column_constraint(t, TW_CONSTRAINT_REFERENCES);
         // Without ref_column the text ends at the table name; the next constraint has one and
         // adds ( K ).
         references->ref_table = t.table("U");
         auto* references_column = column_constraint(t, TW_CONSTRAINT_REFERENCES);
         references_column->ref_table = t.table("U");
         references_column->ref_column = t.id("K");
         auto* default_double = column_constraint(t, TW_CONSTRAINT_DEFAULT);
         default_double->default_value = t.dbl(1.5);
         auto* default_null = column_constraint(t, TW_CONSTRAINT_DEFAULT);
         // A null value brings its own leading space, so DEFAULT is followed by two spaces here
         // and by one before 1.5.
         default_null->default_value = MakeNull(t.handle());
         return column(t, "A", t.type(SQL_INTEGER),
                       t.list({check, column_constraint(t, TW_CONSTRAINT_UNIQUE), references,
                               column_constraint(t, TW_CONSTRAINT_PRIMARY_KEY), references_column,
                               default_double, column_constraint(t, TW_CONSTRAINT_NOT_NULL),
                               column_constraint(t, TW_CONSTRAINT_AUTO_INCREMENT),
                               column_constraint(t, TW_CONSTRAINT_NULL), default_null}));
       },
       "A INTEGER CHECK ( A IS NULL ) UNIQUE REFERENCES U PRIMARY KEY REFERENCES U ( K ) DEFAULT 1.5 "
       "NOT NULL DEFAULT  NULL "},
      {"keywords apart from a closing brace or quote",
       [&](TreeMaker& t) {
         // Each constraint that ends in a bracket, brace or quote is followed by a keyword, to
         // show that the printer puts a space there. The check gets double brackets, one pair from
         // CHECK and one from the operator.
         auto* check = column_constraint(t, TW_CONSTRAINT_CHECK);
         check->check = as_node(t.op(t.col("A"), TW_OP_GT, t.col("B")));
         auto* default_date = column_constraint(t, TW_CONSTRAINT_DEFAULT);
         default_date->default_value = t.values().date(2024, 1, 2);
         // The one byte 0x0A prints as two upper-case hex digits, X'0A', with the leading zero
         // kept.
         auto* default_binary = column_constraint(t, TW_CONSTRAINT_DEFAULT);
         default_binary->default_value = t.values().binary({0x0A});
         return column(t, "A", t.type(SQL_INTEGER),
                       t.list({check, column_constraint(t, TW_CONSTRAINT_NOT_NULL), default_date,
                               column_constraint(t, TW_CONSTRAINT_UNIQUE), default_binary,
                               column_constraint(t, TW_CONSTRAINT_PRIMARY_KEY)}));
       },
       "A INTEGER CHECK ( ( A > B ) ) NOT NULL DEFAULT {d'2024-01-02'} UNIQUE DEFAULT X'0A' PRIMARY KEY "},
  });
}

// Constraints are printed here without a table around them, so the space at each end of the
// expected text belongs to the constraint. A type number the printer doesn't know, such as 9,
// gives empty text even though it has columns.
TEST_F(SqlPrintStatements, TableConstraints) {
  check({
      {"UNIQUE", [](TreeMaker& t) {
         return table_constraint(t, TW_CONSTRAINT_UNIQUE, t.list({t.id("A"), t.id("B")}));
       }, " UNIQUE ( A, B ) "},
      {"PRIMARY KEY", [](TreeMaker& t) {
         return table_constraint(t, TW_CONSTRAINT_PRIMARY_KEY, t.list({t.id("A")}));
       }, " PRIMARY KEY ( A ) "},
      {"CHECK", [](TreeMaker& t) {
         // A table CHECK has no column list; the condition is its whole content.
         auto* c = table_constraint(t, TW_CONSTRAINT_CHECK, nullptr);
         c->check = as_node(t.op(t.col("A"), TW_OP_GT, t.integer(0)));
         return c;
       }, " CHECK ( ( A > 0  ) ) "},
      {"FOREIGN KEY without a rule", [](TreeMaker& t) { return foreign_key(t, TW_DELETE_NO_ACTION); },
       " FOREIGN KEY ( A ) REFERENCES U ( K ) ON DELETE NO ACTION "},
      {"ON DELETE CASCADE", [](TreeMaker& t) { return foreign_key(t, TW_DELETE_CASCADE); },
       " FOREIGN KEY ( A ) REFERENCES U ( K ) ON DELETE CASCADE "},
      {"ON DELETE SET NULL", [](TreeMaker& t) { return foreign_key(t, TW_DELETE_SET_NULL); },
       " FOREIGN KEY ( A ) REFERENCES U ( K ) ON DELETE SET NULL "},
      {"ON DELETE SET DEFAULT", [](TreeMaker& t) { return foreign_key(t, TW_DELETE_SET_DEFAULT); },
       " FOREIGN KEY ( A ) REFERENCES U ( K ) ON DELETE SET DEFAULT "},
      {"other type", [](TreeMaker& t) { return table_constraint(t, 9, t.list({t.id("A")})); }, ""},
      {"as a table element after a column",
       [](TreeMaker& t) {
         auto* n = t.make<sql_create_table>(TW_KIND_CREATE_TABLE);
         n->table = t.table("T");
         // The second element has no column. Its constraint starts with a space of its own, hence
         // two spaces between the comma and PRIMARY KEY.
         n->elements = t.list({element(t, column(t, "A", t.type(SQL_INTEGER))),
                               element(t, nullptr, table_constraint(t, TW_CONSTRAINT_PRIMARY_KEY,
                                                                    t.list({t.id("A")})))});
         return n;
       },
       "CREATE TABLE T ( A INTEGER ,  PRIMARY KEY ( A )  ) "},
  });
}

// The drop behaviour is checked across column, table and view: CASCADE and RESTRICT add a word
// with a trailing space, while no behaviour leaves the text ending at the name.
TEST_F(SqlPrintStatements, AlterIndexViewDrop) {
  // The number of elements decides the brackets: one column prints bare after ADD COLUMN, two are
  // put in brackets. The builder passes the list through, so entries can be table elements or bare
  // column definitions.
  auto alter_add = [](TreeMaker& t, sql_list* elements) {
    auto* n = t.make<sql_alter_add>(TW_KIND_ALTER_ADD);
    n->table = t.table("T");
    n->elements = elements;
    return n;
  };
  auto alter_drop = [](TreeMaker& t, int32_t behaviour) {
    auto* n = t.make<sql_alter_drop>(TW_KIND_ALTER_DROP);
    n->table = t.table("T");
    n->column = t.id("C");
    n->behaviour = behaviour;
    return n;
  };
  // The ordering is printed in both directions: ASC appears in the text as well as DESC.
  auto index_column = [](TreeMaker& t, const char* name, int32_t ordering) {
    auto* c = t.make<sql_index_column>(TW_KIND_INDEX_COLUMN);
    c->column = t.id(name);
    c->ordering = ordering;
    return c;
  };
  // The view query is wrapped with t.leaf first, while the INSERT source and the SET subquery take
  // the result of t.select directly. The condition compares two columns so that the query ends in
  // a bracket with no space behind it, which the CHECK OPTION text has to supply.
  auto view = [](TreeMaker& t, sql_list* columns, int32_t check_option) {
    auto* n = t.make<sql_create_view>(TW_KIND_CREATE_VIEW);
    n->view = t.table("V");
    n->columns = columns;
    n->query = t.leaf(t.query(t.list({t.item(t.col("A"))}), t.list({t.ref("T")}),
                              t.op(t.col("A"), TW_OP_GT, t.col("B"))));
    n->check_option = check_option;
    return n;
  };
  check({
      {"ALTER TABLE t ADD c INTEGER",
       [&](TreeMaker& t) { return alter_add(t, t.list({element(t, column(t, "C", t.type(SQL_INTEGER)))})); },
       "ALTER TABLE T ADD COLUMN C INTEGER "},
      {"ALTER TABLE t ADD ( two columns )",
       [&](TreeMaker& t) {
         // These entries are column definitions without a table element around them, and they
         // print the same way as wrapped ones.
         return alter_add(t, t.list({column(t, "C", t.type(SQL_INTEGER)), column(t, "D", t.type(SQL_DATE))}));
       },
       "ALTER TABLE T ADD COLUMN  ( C INTEGER , D DATE  ) "},
      {"DROP COLUMN", [&](TreeMaker& t) { return alter_drop(t, TW_DROP_NONE); },
       "ALTER TABLE T DROP COLUMN C"},
      {"DROP COLUMN CASCADE", [&](TreeMaker& t) { return alter_drop(t, TW_DROP_CASCADE); },
       "ALTER TABLE T DROP COLUMN C CASCADE "},
      {"DROP COLUMN RESTRICT", [&](TreeMaker& t) { return alter_drop(t, TW_DROP_RESTRICT); },
       "ALTER TABLE T DROP COLUMN C RESTRICT "},
      {"CREATE UNIQUE INDEX",
       [&](TreeMaker& t) {
         auto* n = t.make<sql_create_index>(TW_KIND_CREATE_INDEX);
         n->unique = 1;
         // Index and view names are built with t.table, as table names are, so they can be
         // qualified too; see S.I in the DROP INDEX case.
         n->index = t.table("I");
         n->table = t.table("T");
         n->columns = t.list({index_column(t, "A", TW_ORDER_DESC), index_column(t, "B", TW_ORDER_ASC)});
         // The key number leaves no trace in the expected text, so setting it must not change what
         // is printed.
         n->key_number = 3;
         return n;
       },
       "CREATE UNIQUE INDEX I ON T ( A DESC, B ASC  ) "},
      {"CREATE INDEX",
       [&](TreeMaker& t) {
         auto* n = t.make<sql_create_index>(TW_KIND_CREATE_INDEX);
         n->index = t.table("I");
         n->table = t.table("T");
         n->columns = t.list({index_column(t, "A", TW_ORDER_ASC)});
         return n;
       },
       "CREATE INDEX I ON T ( A ASC  ) "},
      {"CREATE VIEW with columns and CHECK OPTION",
       [&](TreeMaker& t) { return view(t, t.list({t.id("X")}), 1); },
       "CREATE VIEW V ( X )  AS  SELECT A FROM T WHERE ( A > B ) WITH CHECK OPTION "},
      {"CREATE VIEW", [&](TreeMaker& t) { return view(t, nullptr, 0); },
       "CREATE VIEW V AS  SELECT A FROM T WHERE ( A > B )"},
      {"CHECK OPTION kept apart from a name",
       [&](TreeMaker& t) {
         // Swaps in a query that ends in a bare table name. Without a space before WITH, the
         // keyword would run into T.
         auto* n = view(t, nullptr, 1);
         n->query = t.leaf(t.select("A", "T"));
         return n;
       },
       "CREATE VIEW V AS  SELECT A FROM T WITH CHECK OPTION "},
      {"DROP INDEX",
       [](TreeMaker& t) {
         auto* n = t.make<sql_drop_index>(TW_KIND_DROP_INDEX);
         n->index = t.table({"S", "I"});
         return n;
       },
       "DROP INDEX S.I"},
      {"DROP TABLE CASCADE",
       [](TreeMaker& t) {
         auto* n = t.make<sql_drop_table>(TW_KIND_DROP_TABLE);
         n->table = t.table("T");
         n->behaviour = TW_DROP_CASCADE;
         return n;
       },
       "DROP TABLE T CASCADE "},
      {"DROP TABLE",
       [](TreeMaker& t) {
         // The behaviour is left as made, and no word may follow the name.
         auto* n = t.make<sql_drop_table>(TW_KIND_DROP_TABLE);
         n->table = t.table("T");
         return n;
       },
       "DROP TABLE T"},
      {"DROP VIEW RESTRICT",
       [](TreeMaker& t) {
         auto* n = t.make<sql_drop_view>(TW_KIND_DROP_VIEW);
         n->view = t.table("V");
         n->behaviour = TW_DROP_RESTRICT;
         return n;
       },
       "DROP VIEW V RESTRICT "},
  });
}

// GRANT and REVOKE are worded differently: the first prints ON TABLE T, the second ON T, and the
// spaces around ALL PRIVILEGES and PUBLIC differ too.
TEST_F(SqlPrintStatements, Privileges) {
  // Null has a meaning in both lists: no privileges prints ALL PRIVILEGES, and no grantees prints
  // PUBLIC.
  auto grant = [](TreeMaker& t, sql_list* privileges, sql_list* grantees, int32_t option) {
    auto* n = t.make<sql_grant>(TW_KIND_GRANT);
    n->privileges = privileges;
    n->table = t.table("T");
    n->grantees = grantees;
    n->grant_option = option;
    return n;
  };
  // Null lists read as they do for GRANT. The last argument is a drop behaviour here, not a grant
  // option.
  auto revoke = [](TreeMaker& t, sql_list* privileges, sql_list* grantees, int32_t behaviour) {
    auto* n = t.make<sql_revoke>(TW_KIND_REVOKE);
    n->table = t.table("T");
    n->grantees = grantees;
    n->behaviour = behaviour;
    n->privileges = privileges;
    return n;
  };
  check({
      {"GRANT ALL to PUBLIC", [&](TreeMaker& t) { return grant(t, nullptr, nullptr, 0); },
       "GRANT ALL PRIVILEGES ON TABLE T TO PUBLIC "},
      {"GRANT privileges WITH GRANT OPTION",
       [&](TreeMaker& t) {
         // Only the UPDATE privilege has columns. Its list ends in a space, so two spaces stand
         // before ON, against one when there are no columns.
         return grant(t,
                      t.list({privilege(t, TW_PRIVILEGE_SELECT), privilege(t, TW_PRIVILEGE_INSERT),
                              privilege(t, TW_PRIVILEGE_UPDATE, t.list({t.id("A"), t.id("B")}))}),
                      t.list({t.id("U1"), t.id("U2")}), 1);
       },
       "GRANT SELECT, INSERT, UPDATE ( A, B )  ON TABLE T TO U1, U2 WITH GRANT OPTION"},
      {"REVOKE ALL from PUBLIC", [&](TreeMaker& t) { return revoke(t, nullptr, nullptr, TW_DROP_NONE); },
       "REVOKE ALL PRIVILEGES  ON T FROM  PUBLIC "},
      {"REVOKE privileges CASCADE",
       [&](TreeMaker& t) {
         return revoke(t,
                       t.list({privilege(t, TW_PRIVILEGE_DELETE),
                               privilege(t, TW_PRIVILEGE_REFERENCES, t.list({t.id("A"), t.id("B")}))}),
                       t.list({t.id("U1")}), TW_DROP_CASCADE);
       },
       "REVOKE DELETE, REFERENCES ( A, B )  ON T FROM U1 CASCADE "},
      {"REVOKE RESTRICT", [&](TreeMaker& t) {
         // UPDATE may come without columns, and then prints no brackets.
         return revoke(t, t.list({privilege(t, TW_PRIVILEGE_UPDATE)}), t.list({t.id("U1")}), TW_DROP_RESTRICT);
       }, "REVOKE UPDATE ON T FROM U1 RESTRICT "},
      {"columns only for UPDATE and REFERENCES",
       [](TreeMaker& t) { return privilege(t, TW_PRIVILEGE_SELECT, t.list({t.id("A")})); }, "SELECT"},
      {"other action", [](TreeMaker& t) { return privilege(t, 6); }, ""},
  });
}

TEST_F(SqlPrintStatements, DataTypes) {
  // Input for one data type and its text. Zero in length or fraction means that the number was not
  // given and no brackets are printed for it.
  struct TypeCase {
    int32_t code;
    // Its meaning depends on the type: the size of CHAR or BINARY, the precision of FLOAT, the
    // digits after the seconds for TIME and TIMESTAMP, or the leading precision of an interval.
    int32_t length;
    // Used by intervals that end in SECOND: length 2 with fraction 4 gives DAY( 2 ) TO SECOND ( 4
    // ).
    int32_t fraction;
    int32_t precision;  // of a precision-and-scale node, -1 for none
    // A scale of 0 is left out, so precision 5 with scale 0 prints ( 5 ), while 10 with 2 prints (
    // 10, 2 ).
    int32_t scale;
    const char* expected;
  };
  // Spacing is not uniform and is pinned as it stands: INTERVAL YEAR without a precision ends in
  // two spaces, and a bracketed SECOND at the end of a range has none behind it. The older and
  // newer date and time codes share one text. The last row shows that an unknown code prints
  // nothing even with a length.
  const TypeCase cases[] = {
      {SQL_CHAR, 10, 0, -1, 0, " CHARACTER( 10 ) "},
      {SQL_CHAR, 0, 0, -1, 0, " CHARACTER "},
      {SQL_VARCHAR, 20, 0, -1, 0, " CHARACTER VARYING( 20 ) "},
      {SQL_LONGVARCHAR, 0, 0, -1, 0, " LONG VARCHAR "},
      {SQL_NUMERIC, 0, 0, 10, 2, " NUMERIC  ( 10, 2 ) "},
      {SQL_NUMERIC, 0, 0, -1, 0, " NUMERIC "},
      {SQL_DECIMAL, 0, 0, 5, 0, " DECIMAL  ( 5 ) "},
      {SQL_INTEGER, 0, 0, -1, 0, " INTEGER "},
      {SQL_SMALLINT, 0, 0, -1, 0, " SMALLINT "},
      {SQL_TINYINT, 0, 0, -1, 0, " TINYINT "},
      {SQL_BIGINT, 0, 0, -1, 0, " BIGINT "},
      {SQL_BIT, 0, 0, -1, 0, " BIT "},
      {SQL_FLOAT, 0, 0, -1, 0, " FLOAT "},
      {SQL_FLOAT, 5, 0, -1, 0, " FLOAT ( 5 ) "},
      {SQL_REAL, 0, 0, -1, 0, " REAL "},
      {SQL_DOUBLE, 0, 0, -1, 0, " DOUBLE PRECISION "},
      {SQL_DATE, 0, 0, -1, 0, " DATE "},
      {SQL_TYPE_DATE, 0, 0, -1, 0, " DATE "},
      {SQL_TIME, 0, 0, -1, 0, " TIME "},
      {SQL_TYPE_TIME, 3, 0, -1, 0, " TIME ( 3 ) "},
      {SQL_TIMESTAMP, 0, 0, -1, 0, " TIMESTAMP "},
      {SQL_TYPE_TIMESTAMP, 6, 0, -1, 0, " TIMESTAMP ( 6 ) "},
      {SQL_BINARY, 4, 0, -1, 0, " BINARY( 4 ) "},
      {SQL_VARBINARY, 8, 0, -1, 0, " VARBINARY( 8 ) "},
      {SQL_LONGVARBINARY, 0, 0, -1, 0, " LONG VARBINARY "},
      {SQL_INTERVAL_YEAR, 0, 0, -1, 0, " INTERVAL YEAR  "},
      {SQL_INTERVAL_YEAR, 4, 0, -1, 0, " INTERVAL YEAR ( 4 ) "},
      {SQL_INTERVAL_MONTH, 0, 0, -1, 0, " INTERVAL MONTH "},
      {SQL_INTERVAL_DAY, 3, 0, -1, 0, " INTERVAL DAY( 3 ) "},
      {SQL_INTERVAL_HOUR, 0, 0, -1, 0, " INTERVAL HOUR "},
      {SQL_INTERVAL_MINUTE, 2, 0, -1, 0, " INTERVAL MINUTE( 2 ) "},
      {SQL_INTERVAL_SECOND, 0, 0, -1, 0, " INTERVAL SECOND "},
      {SQL_INTERVAL_SECOND, 0, 0, 3, 2, " INTERVAL SECOND ( 3, 2 ) "},
      {SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, -1, 0, " INTERVAL YEAR TO MONTH "},
      {SQL_INTERVAL_YEAR_TO_MONTH, 3, 0, -1, 0, " INTERVAL YEAR( 3 ) TO MONTH "},
      {SQL_INTERVAL_DAY_TO_HOUR, 0, 0, -1, 0, " INTERVAL DAY TO HOUR "},
      {SQL_INTERVAL_DAY_TO_MINUTE, 2, 0, -1, 0, " INTERVAL DAY( 2 ) TO MINUTE "},
      {SQL_INTERVAL_DAY_TO_SECOND, 2, 4, -1, 0, " INTERVAL DAY( 2 ) TO SECOND ( 4 )"},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 0, -1, 0, " INTERVAL DAY TO SECOND "},
      {SQL_INTERVAL_HOUR_TO_MINUTE, 0, 0, -1, 0, " INTERVAL HOUR TO MINUTE "},
      {SQL_INTERVAL_HOUR_TO_SECOND, 0, 3, -1, 0, " INTERVAL HOUR TO SECOND ( 3 )"},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 5, 0, -1, 0, " INTERVAL MINUTE( 5 ) TO SECOND "},
      {999, 4, 0, -1, 0, ""},
  };
  for (const TypeCase& c : cases) {
    // A negative precision means no node at all, which is how NUMERIC without brackets is reached.
    sql_precision_scale* ps = c.precision < 0 ? nullptr : t_.precision(c.precision, c.scale);
    // The code alone doesn't identify a row, since several types appear with and without a length,
    // so a failure shows both.
    EXPECT_EQ(print(t_.type(c.code, c.length, c.fraction, ps)), c.expected) << c.code << " " << c.length;
  }
}

// A qualifier is either one field in single or a pair in start and end. Fields carry a space on
// both sides and so does TO, which makes the doubled spaces in the range text.
TEST_F(SqlPrintStatements, IntervalQualifiers) {
  check({
      {"single field", [](TreeMaker& t) {
         auto* q = t.make<sql_interval_qualifier>(TW_KIND_INTERVAL_QUALIFIER);
         q->single = field(t, TW_FIELD_YEAR);
         return q;
       }, " YEAR "},
      {"range with precisions", [](TreeMaker& t) {
         auto* q = t.make<sql_interval_qualifier>(TW_KIND_INTERVAL_QUALIFIER);
         q->start = field(t, TW_FIELD_DAY, 2);
         // SECOND has two codes. As the end of a range it takes the plain precision; standing
         // alone it takes the precision-and-scale node.
         q->end = field(t, TW_FIELD_END_SECOND, 3);
         return q;
       }, " DAY( 2 )  TO  SECOND( 3 ) "},
      {"every field",
       [](TreeMaker& t) {
         // A list is used just to print nine fields in one case: six without a precision, then
         // MONTH, HOUR and MINUTE again with one.
         return t.list({field(t, TW_FIELD_YEAR), field(t, TW_FIELD_MONTH), field(t, TW_FIELD_DAY),
                        field(t, TW_FIELD_HOUR), field(t, TW_FIELD_MINUTE), field(t, TW_FIELD_END_SECOND),
                        field(t, TW_FIELD_MONTH, 4), field(t, TW_FIELD_HOUR, 1), field(t, TW_FIELD_MINUTE, 3)});
       },
       " YEAR ,  MONTH ,  DAY ,  HOUR ,  MINUTE ,  SECOND ,  MONTH( 4 ) ,  HOUR( 1 ) ,  MINUTE( 3 ) "},
      {"single SECOND with its precisions",
       [](TreeMaker& t) { return field(t, TW_FIELD_SINGLE_SECOND, 0, t.precision(2, 3)); },
       " SECOND  ( 2, 3 ) "},
      {"single SECOND", [](TreeMaker& t) { return field(t, TW_FIELD_SINGLE_SECOND); }, " SECOND "},
      {"other field", [](TreeMaker& t) { return field(t, 8, 2); }, ""},
  });
}

// Statements in a list are parted by a semicolon and a space, not by the comma used for values,
// and nothing follows the last one. The space before the second and third semicolons is the
// trailing space of GRANT and INSERT; DROP TABLE has none.
TEST_F(SqlPrintStatements, AStatementListOfEveryGroup) {
  auto* drop = t_.make<sql_drop_table>(TW_KIND_DROP_TABLE);
  drop->table = t_.table("T");
  // Neither privileges nor grantees are set, so this is the ALL PRIVILEGES and PUBLIC form.
  auto* grant = t_.make<sql_grant>(TW_KIND_GRANT);
  grant->table = t_.table("T");
  // COMMIT has no fields beyond its kind, so it is made as a plain Node.
  auto* statements = t_.list({drop, grant, insert(t_, nullptr, t_.list({t_.integer(1)})),
                              t_.make<Node>(TW_KIND_COMMIT)});
  // Calls the printer directly with a callback and its context, here the Printed record that
  // gathers the pieces into text.
  tw::testing::Printed printed;
  sql92_print_parse_tree(statements, tw::testing::collect_piece, &printed);
  EXPECT_EQ(printed.text,
            "DROP TABLE T; GRANT ALL PRIVILEGES ON TABLE T TO PUBLIC ; INSERT INTO T VALUES ( 1  ) ; "
            "COMMIT WORK ");
}

}  // namespace
