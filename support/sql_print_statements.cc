// The SQL printer's statements and definitions: data manipulation, data
// definition with its column and table constraints, privileges, data types
// and interval qualifiers.
#include "support/sql_print_internal.h"

namespace tw::sql_print {
namespace {

// Takes a missing list, or one without its inner list, as empty, so the caller can compare the
// count without testing for null.
int32_t list_count(const sql_list* list) {
  return list != nullptr && list->list != nullptr ? list->list->count : 0;
}

// A behaviour that is neither of the two prints nothing, which leaves a DROP or REVOKE without a
// trailing keyword.
void print_behaviour(Printer& out, int32_t behaviour) {
  if (behaviour == TW_DROP_CASCADE) out.text(" CASCADE ");
  if (behaviour == TW_DROP_RESTRICT) out.text(" RESTRICT ");
}

// "( %d ) " after a type word when the number is above 0.
void print_parenthesised(Printer& out, const char* format, int32_t number) {
  // The format must hold exactly one %d, and the cast to int matches it. Zero and negative numbers
  // count as not given: a FLOAT of length 24 prints as FLOAT ( 24 ), one of length 0 as plain
  // FLOAT.
  if (number > 0) out.format(format, static_cast<int>(number));
}

// The column list is independent of the source, so it is printed first. Exactly one source
// follows: the default_values flag wins over a query, and a query wins over the value list, which
// is also what remains when neither of the others is set.
void print_insert_source(Printer& out, const sql_insert_source& s) {
  if (s.columns != nullptr) {
    out.text(" ( ");
    out.node(s.columns);
    out.text(" ) ");
  }
  if (s.default_values != 0) {
    out.text(" DEFAULT VALUES ");
  } else if (s.query != nullptr) {
    out.node(s.query);
  } else {
    out.text(" VALUES ( ");
    out.node(s.values);
    out.text(" ) ");
  }
}

void print_set_clause(Printer& out, const sql_set_clause& s) {
  out.node(s.column);
  out.text(" = ");
  // The flags are tested before the pointers, so a clause marked as NULL or default never prints
  // its subquery or value. Only the subquery needs brackets added, because a query prints none of
  // its own.
  if (s.set_null != 0) {
    out.text("NULL ");
  } else if (s.set_default != 0) {
    out.text("DEFAULT VALUE ");
  } else if (s.subquery != nullptr) {
    out.text("( ");
    out.node(s.subquery);
    out.text(" )");
  } else {
    out.node(s.value);
  }
}

// Writes the ODBC call escape. A call that returns a result has no_result at 0 and gets the marker
// in front, as in { ?= call p(1)}. Without an argument list the brackets are left out as well,
// giving { ?= call p}.
void print_procedure_call(Printer& out, const sql_procedure_call& c) {
  out.text("{ ");
  if (c.no_result == 0) out.text("?= ");
  out.text("call ");
  out.node(c.name);
  if (c.arguments != nullptr) {
    out.text("(");
    out.node(c.arguments);
    out.text(")");
  }
  out.text("}");
}

void print_create_table(Printer& out, const sql_create_table& t) {
  out.text("CREATE TABLE ");
  out.node(t.table);
  // At most one storage clause is printed, and ON goes before AS if both are set. Either one has
  // to stand between the table name and the bracketed elements.
  if (t.storage_on != nullptr) {
    out.text(" ON ");
    out.node(t.storage_on);
  } else if (t.storage_as != nullptr) {
    out.text(" AS ");
    out.node(t.storage_as);
  }
  out.text(" ( ");
  out.node(t.elements);
  out.text(" ) ");
}

// Handles the constraints attached to one column, DEFAULT among them, so there is no column list
// in the output. A type without a case prints nothing.
void print_column_constraint(Printer& out, const sql_column_constraint& c) {
  switch (c.type) {
    case TW_CONSTRAINT_UNIQUE: out.text("UNIQUE "); break;
    case TW_CONSTRAINT_PRIMARY_KEY: out.text("PRIMARY KEY "); break;
    case TW_CONSTRAINT_CHECK:
      // The grammar takes the condition of a column's CHECK only in brackets;
      // a predicate such as A IS NULL prints without brackets of its own.
      out.text("CHECK ( ");
      out.node(c.check);
      out.text(" ) ");
      break;
    case TW_CONSTRAINT_NOT_NULL: out.text("NOT NULL "); break;
    case TW_CONSTRAINT_REFERENCES:
      out.text("REFERENCES ");
      out.node(c.ref_table);
      // The referenced column is optional; without it only the table is named.
      if (c.ref_column != nullptr) {
        out.text(" ( ");
        out.node(c.ref_column);
        out.text(" ) ");
      }
      break;
    case TW_CONSTRAINT_DEFAULT:
      out.text("DEFAULT ");
      out.node(c.default_value);
      break;
    default: break;
  }
}

// Unlike the column form, these constraints name their columns, so UNIQUE, PRIMARY KEY and FOREIGN
// KEY each print a bracketed list.
void print_table_constraint(Printer& out, const sql_table_constraint& c) {
  static const char* const kDeleteRules[] = {"ON DELETE NO ACTION ", "ON DELETE CASCADE ",
                                             "ON DELETE SET NULL ", "ON DELETE SET DEFAULT "};
  switch (c.type) {
    case TW_CONSTRAINT_UNIQUE:
    case TW_CONSTRAINT_PRIMARY_KEY:
      out.text(c.type == TW_CONSTRAINT_UNIQUE ? " UNIQUE ( " : " PRIMARY KEY ( ");
      out.node(c.columns);
      out.text(" ) ");
      break;
    case TW_CONSTRAINT_CHECK:
      out.text(" CHECK ( ");
      out.node(c.check);
      out.text(" ) ");
      break;
    case TW_CONSTRAINT_FOREIGN_KEY:
      out.text(" FOREIGN KEY ( ");
      out.node(c.columns);
      out.text(" ) REFERENCES ");
      out.node(c.ref_table);
      out.text(" ( ");
      out.node(c.ref_columns);
      out.text(" ) ");
      // A rule outside the range leaves the ON DELETE clause out. Inside it, the rule is the index
      // with no offset, so kDeleteRules has to keep the order of the TW_DELETE constants.
      if (c.delete_rule >= TW_DELETE_NO_ACTION && c.delete_rule <= TW_DELETE_SET_DEFAULT) {
        out.text(kDeleteRules[c.delete_rule]);
      }
      break;
    default: break;
  }
}

void print_privilege(Printer& out, const sql_privilege& p) {
  static const char* const kActions[] = {"DELETE", "INSERT", "SELECT", "UPDATE", "REFERENCES"};
  // Actions are numbered from 1, hence the - 1 in the lookup: action 4 reads entry 3, UPDATE. A
  // number outside the range prints nothing, which also keeps the index inside the table.
  if (p.action < TW_PRIVILEGE_DELETE || p.action > TW_PRIVILEGE_REFERENCES) return;
  out.text(kActions[p.action - 1]);
  // Only UPDATE and REFERENCES can be limited to columns; a column list on another action is not
  // printed.
  if ((p.action == TW_PRIVILEGE_UPDATE || p.action == TW_PRIVILEGE_REFERENCES) &&
      p.columns != nullptr) {
    out.text(" ( ");
    out.node(p.columns);
    out.text(" ) ");
  }
}

// The leading field of an interval type with its precision, the TO part, and
// the fractional-seconds precision of a range that ends in SECOND.
void print_interval_range(Printer& out, const sql_data_type& t, const char* start, const char* end,
                          bool seconds) {
  // The order follows the syntax: the leading precision comes before TO, the fractional one after
  // SECOND. DAY TO SECOND with length 3 and fraction_precision 6 gives INTERVAL DAY( 3 ) TO SECOND
  // ( 6 ). Precisions that are 0 drop out together with their brackets.
  out.text(start);
  print_parenthesised(out, "( %d )", t.length);
  out.text(end);
  if (seconds) print_parenthesised(out, "( %d )", t.fraction_precision);
}

// Turns an ODBC type code back into SQL words. What length means depends on the type: a size for
// characters and binaries, a precision for FLOAT, times and intervals. The texts start with a
// space, which separates them from the column name printed just before in a column definition. An
// unknown code prints nothing.
void print_data_type(Printer& out, const sql_data_type& t) {
  switch (t.type) {
    case SQL_CHAR:
      // CHARACTER may stand without a length, so one that is not above 0 is left out rather than
      // printed.
      if (t.length > 0) {
        out.format(" CHARACTER( %d ) ", static_cast<int>(t.length));
      } else {
        out.text(" CHARACTER ");
      }
      break;
    case SQL_VARCHAR: out.format(" CHARACTER VARYING( %d ) ", static_cast<int>(t.length)); break;
    case SQL_LONGVARCHAR: out.text(" LONG VARCHAR "); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      out.text(t.type == SQL_NUMERIC ? " NUMERIC " : " DECIMAL ");
      // Precision and scale sit in a node of their own, which prints its own brackets.
      out.node(t.precision_scale);
      break;
    case SQL_INTEGER: out.text(" INTEGER "); break;
    case SQL_SMALLINT: out.text(" SMALLINT "); break;
    case SQL_TINYINT: out.text(" TINYINT "); break;
    case SQL_BIGINT: out.text(" BIGINT "); break;
    case SQL_BIT: out.text(" BIT "); break;
    case SQL_FLOAT:
      out.text(" FLOAT ");
      print_parenthesised(out, "( %d ) ", t.length);
      break;
    case SQL_REAL: out.text(" REAL "); break;
    case SQL_DOUBLE: out.text(" DOUBLE PRECISION "); break;
    // ODBC has an older and a newer code for dates, times and timestamps. Both are accepted and
    // give the same words, so the text does not show which of them the tree held.
    case SQL_DATE:
    case SQL_TYPE_DATE: out.text(" DATE "); break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      out.text(t.type == SQL_TIME || t.type == SQL_TYPE_TIME ? " TIME " : " TIMESTAMP ");
      print_parenthesised(out, "( %d ) ", t.length);
      break;
    case SQL_BINARY: out.format(" BINARY( %d ) ", static_cast<int>(t.length)); break;
    case SQL_VARBINARY: out.format(" VARBINARY( %d ) ", static_cast<int>(t.length)); break;
    case SQL_LONGVARBINARY: out.text(" LONG VARBINARY "); break;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: {
      static const char* const kFields[] = {" INTERVAL YEAR ", " INTERVAL MONTH", " INTERVAL DAY",
                                            " INTERVAL HOUR", " INTERVAL MINUTE"};
      // ODBC numbers these five codes one after another from SQL_INTERVAL_YEAR, so the difference
      // is the index: SQL_INTERVAL_DAY is two above it and reads entry 2. The table must keep that
      // order.
      out.text(kFields[t.type - SQL_INTERVAL_YEAR]);
      if (t.length > 0) {
        out.format("( %d ) ", static_cast<int>(t.length));
      } else {
        out.text(" ");
      }
      break;
    }
    case SQL_INTERVAL_SECOND:
      out.text(" INTERVAL SECOND");
      // A single SECOND can have both a leading and a fractional precision, so it uses the
      // precision_scale node instead of length.
      if (t.precision_scale != nullptr) {
        out.node(t.precision_scale);
      } else {
        out.text(" ");
      }
      break;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      print_interval_range(out, t, " INTERVAL YEAR", " TO MONTH ", false);
      break;
    case SQL_INTERVAL_DAY_TO_HOUR:
      print_interval_range(out, t, " INTERVAL DAY", " TO HOUR ", false);
      break;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      print_interval_range(out, t, " INTERVAL DAY", " TO MINUTE ", false);
      break;
    case SQL_INTERVAL_DAY_TO_SECOND:
      // The last argument is true just for ranges that end in SECOND; for the others
      // fraction_precision is not looked at.
      print_interval_range(out, t, " INTERVAL DAY", " TO SECOND ", true);
      break;
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      print_interval_range(out, t, " INTERVAL HOUR", " TO MINUTE ", false);
      break;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      print_interval_range(out, t, " INTERVAL HOUR", " TO SECOND ", true);
      break;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      print_interval_range(out, t, " INTERVAL MINUTE", " TO SECOND ", true);
      break;
    default: break;
  }
}

void print_interval_field(Printer& out, const sql_interval_field& f) {
  static const char* const kPlain[] = {" YEAR ", " MONTH ", " DAY ", " HOUR ", " MINUTE ", " SECOND "};
  static const char* const kWithPrecision[] = {" YEAR( %d ) ", " MONTH( %d ) ", " DAY( %d ) ",
                                               " HOUR( %d ) ", " MINUTE( %d ) ", " SECOND( %d ) "};
  // SECOND standing alone is handled before the range check because its precisions come from a
  // node, not from the precision field, and it has no entry in the two tables.
  if (f.field == TW_FIELD_SINGLE_SECOND) {
    out.text(" SECOND ");
    out.node(f.precision_scale);
    return;
  }
  // The check guards both tables, which are numbered from 1 in the same order. Field 3 with
  // precision 2 reads entry 2 of kWithPrecision and gives DAY( 2 ); with precision 0 it reads the
  // same entry of kPlain and gives DAY.
  if (f.field < TW_FIELD_YEAR || f.field > TW_FIELD_END_SECOND) return;
  if (f.precision > 0) {
    out.format(kWithPrecision[f.field - 1], static_cast<int>(f.precision));
  } else {
    out.text(kPlain[f.field - 1]);
  }
}

}  // namespace

// The counterpart of print_query_kinds, with the same contract: a node that is not null, a kind
// that matches the structure behind it, and false with nothing printed for a kind without a case.
// Expressions and queries inside a statement go back through out.node.
bool print_statement_kinds(Printer& out, const Node* node) {
  switch (node->kind) {
    case TW_KIND_INSERT: {
      const auto& s = *reinterpret_cast<const sql_insert*>(node);
      out.text("INSERT INTO ");
      out.node(s.table);
      // The source node prints everything after the table name, the optional column list included.
      out.node(s.source);
      return true;
    }
    case TW_KIND_INSERT_SOURCE:
      print_insert_source(out, *reinterpret_cast<const sql_insert_source*>(node));
      return true;
    case TW_KIND_INSERT_VALUE_MARKER: {
      // The marker stands in a value list for a NULL or DEFAULT that is not an expression. Another
      // marker value prints nothing but still counts as handled.
      const int32_t marker = reinterpret_cast<const sql_insert_value_marker*>(node)->marker;
      if (marker == TW_INSERT_VALUE_NULL) out.text(" NULL ");
      if (marker == TW_INSERT_VALUE_DEFAULT) out.text(" DEFAULT ");
      return true;
    }
    case TW_KIND_UPDATE_SEARCHED: {
      const auto& s = *reinterpret_cast<const sql_update_searched*>(node);
      out.text("UPDATE ");
      out.node(s.table);
      out.text(" SET ");
      out.node(s.set_clauses);
      // Without a condition there is no WHERE, and the statement applies to all rows. The
      // positioned form below always names a cursor instead.
      if (s.condition != nullptr) {
        out.text(" WHERE ");
        out.node(s.condition);
      }
      return true;
    }
    case TW_KIND_UPDATE_POSITIONED: {
      const auto& s = *reinterpret_cast<const sql_update_positioned*>(node);
      out.text("UPDATE ");
      out.node(s.table);
      out.text(" SET ");
      out.node(s.set_clauses);
      out.text(" WHERE CURRENT OF ");
      out.node(s.cursor);
      return true;
    }
    case TW_KIND_SET_CLAUSE:
      print_set_clause(out, *reinterpret_cast<const sql_set_clause*>(node));
      return true;
    case TW_KIND_DELETE_SEARCHED: {
      const auto& s = *reinterpret_cast<const sql_delete_searched*>(node);
      out.text("DELETE FROM ");
      out.node(s.table);
      if (s.condition != nullptr) {
        out.text(" WHERE ");
        out.node(s.condition);
      }
      return true;
    }
    case TW_KIND_DELETE_POSITIONED: {
      const auto& s = *reinterpret_cast<const sql_delete_positioned*>(node);
      out.text("DELETE FROM ");
      out.node(s.table);
      out.text(" WHERE CURRENT OF ");
      out.node(s.cursor);
      return true;
    }
    case TW_KIND_PROCEDURE_CALL:
      print_procedure_call(out, *reinterpret_cast<const sql_procedure_call*>(node));
      return true;
    case TW_KIND_CREATE_TABLE:
      print_create_table(out, *reinterpret_cast<const sql_create_table*>(node));
      return true;
    case TW_KIND_TABLE_ELEMENT: {
      const auto& e = *reinterpret_cast<const sql_table_element*>(node);
      // An element is either a column or a table constraint; the column is tested first.
      if (e.column != nullptr) {
        out.node(e.column);
      } else {
        out.node(e.constraint);
      }
      return true;
    }
    case TW_KIND_COLUMN_DEFINITION: {
      const auto& c = *reinterpret_cast<const sql_column_definition*>(node);
      out.node(c.column);
      // Name, type and constraints follow each other with no text added between them, so the
      // spacing depends on the spaces inside the printed pieces.
      out.node(c.data_type);
      out.list(c.constraints, "");
      return true;
    }
    case TW_KIND_COLUMN_CONSTRAINT:
      print_column_constraint(out, *reinterpret_cast<const sql_column_constraint*>(node));
      return true;
    case TW_KIND_TABLE_CONSTRAINT:
      print_table_constraint(out, *reinterpret_cast<const sql_table_constraint*>(node));
      return true;
    case TW_KIND_ALTER_ADD: {
      const auto& a = *reinterpret_cast<const sql_alter_add*>(node);
      out.text("ALTER TABLE ");
      out.node(a.table);
      out.text(" ADD COLUMN ");
      // One element is written bare, two or more in brackets: ADD COLUMN a INTEGER, but ADD COLUMN
      // ( a INTEGER, b INTEGER ). An empty or missing list takes the bare branch too.
      if (list_count(a.elements) < 2) {
        out.node(a.elements);
      } else {
        out.text(" ( ");
        out.node(a.elements);
        out.text(" ) ");
      }
      return true;
    }
    case TW_KIND_ALTER_DROP: {
      const auto& a = *reinterpret_cast<const sql_alter_drop*>(node);
      out.text("ALTER TABLE ");
      out.node(a.table);
      out.text(" DROP COLUMN ");
      out.node(a.column);
      print_behaviour(out, a.behaviour);
      return true;
    }
    case TW_KIND_CREATE_INDEX: {
      const auto& c = *reinterpret_cast<const sql_create_index*>(node);
      out.text("CREATE ");
      if (c.unique != 0) out.text("UNIQUE ");
      out.text("INDEX ");
      out.node(c.index);
      out.text(" ON ");
      out.node(c.table);
      out.text(" ( ");
      out.node(c.columns);
      out.text(" ) ");
      return true;
    }
    case TW_KIND_INDEX_COLUMN: {
      const auto& c = *reinterpret_cast<const sql_index_column*>(node);
      out.node(c.column);
      // An ordering other than DESC is written out as ASC, as for ORDER BY items.
      out.text(c.ordering == TW_ORDER_DESC ? " DESC" : " ASC ");
      return true;
    }
    case TW_KIND_CREATE_VIEW: {
      const auto& v = *reinterpret_cast<const sql_create_view*>(node);
      out.text("CREATE VIEW ");
      out.node(v.view);
      // The column names are optional; without them the view takes the names of its query.
      if (v.columns != nullptr) {
        out.text(" ( ");
        out.node(v.columns);
        out.text(" ) ");
      }
      out.text(" AS ");
      out.node(v.query);
      if (v.check_option != 0) out.text("WITH CHECK OPTION ");
      return true;
    }
    case TW_KIND_DROP_INDEX:
      out.text("DROP INDEX ");
      out.node(reinterpret_cast<const sql_drop_index*>(node)->index);
      return true;
    case TW_KIND_DROP_TABLE: {
      const auto& d = *reinterpret_cast<const sql_drop_table*>(node);
      out.text("DROP TABLE ");
      out.node(d.table);
      print_behaviour(out, d.behaviour);
      return true;
    }
    case TW_KIND_DROP_VIEW: {
      const auto& d = *reinterpret_cast<const sql_drop_view*>(node);
      out.text("DROP VIEW ");
      out.node(d.view);
      print_behaviour(out, d.behaviour);
      return true;
    }
    case TW_KIND_GRANT: {
      const auto& g = *reinterpret_cast<const sql_grant*>(node);
      out.text("GRANT ");
      // A null privilege list means all privileges, and a null grantee list further down means
      // PUBLIC. Null is thus a meaning of its own here, not a missing part, and REVOKE reads both
      // fields the same way.
      if (g.privileges != nullptr) {
        out.node(g.privileges);
      } else {
        out.text("ALL PRIVILEGES");
      }
      out.text(" ON TABLE ");
      out.node(g.table);
      out.text(" TO ");
      if (g.grantees != nullptr) {
        out.node(g.grantees);
      } else {
        out.text("PUBLIC ");
      }
      if (g.grant_option != 0) out.text(" WITH GRANT OPTION");
      return true;
    }
    case TW_KIND_REVOKE: {
      const auto& r = *reinterpret_cast<const sql_revoke*>(node);
      out.text("REVOKE ");
      if (r.privileges != nullptr) {
        out.node(r.privileges);
      } else {
        out.text("ALL PRIVILEGES ");
      }
      out.text(" ON ");
      out.node(r.table);
      out.text(" FROM ");
      if (r.grantees != nullptr) {
        out.node(r.grantees);
      } else {
        out.text(" PUBLIC ");
      }
      print_behaviour(out, r.behaviour);
      return true;
    }
    case TW_KIND_PRIVILEGE:
      print_privilege(out, *reinterpret_cast<const sql_privilege*>(node));
      return true;
    case TW_KIND_DATA_TYPE:
      print_data_type(out, *reinterpret_cast<const sql_data_type*>(node));
      return true;
    case TW_KIND_PRECISION_SCALE: {
      const auto& p = *reinterpret_cast<const sql_precision_scale*>(node);
      out.format(" ( %d", static_cast<int>(p.precision));
      // The opening bracket is already out, so both branches have to close it. Precision 8 with
      // scale 2 gives ( 8, 2 ), and with scale 0 just ( 8 ).
      if (p.scale != 0) {
        out.format(", %d ) ", static_cast<int>(p.scale));
      } else {
        out.text(" ) ");
      }
      return true;
    }
    case TW_KIND_INTERVAL_QUALIFIER: {
      const auto& q = *reinterpret_cast<const sql_interval_qualifier*>(node);
      // A qualifier is either one field or a range. The start and end fields are read only when
      // single is null.
      if (q.single != nullptr) {
        out.node(q.single);
      } else {
        out.node(q.start);
        out.text(" TO ");
        out.node(q.end);
      }
      return true;
    }
    case TW_KIND_INTERVAL_FIELD:
      print_interval_field(out, *reinterpret_cast<const sql_interval_field*>(node));
      return true;
    default:
      return false;
  }
}

}  // namespace tw::sql_print
