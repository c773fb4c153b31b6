// A compact text of a parse tree for the parser's tests: every node kind as a
// name with its fields in order, so that a test states the whole tree it
// expects in one line. Recursive: meant for the small trees of the tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "support/tw_list.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace tw::testing {

// Turns a parse tree into one line of text by dispatching on the kind at the head of each node and
// recursing into its fields. Composite nodes go through tree_call, dotted names through tree_name
// and literals through tree_value, while a null pointer becomes "-" so that later fields keep
// their position. The declaration stands ahead of the definition because tree_name and tree_text
// call each other. Nothing in the tree is changed and no state is kept between calls, but the tree
// must be free of cycles. Field order and spelling are what tests compare with, so changing either
// changes the expected texts.
std::string tree_text(const void* node);

// Enumerations and flags pass through here as well and appear as plain numbers, so renumbering a
// constant changes the expected texts.
inline std::string tree_int(int32_t value) { return std::to_string(value); }

// Fields are told apart by position alone, without names: "as" with the fields A and Z gives as(A
// Z), and an empty field list gives the name with "()".
inline std::string tree_call(const char* name, std::initializer_list<std::string> fields) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (const std::string& field : fields) {
    // The flag, and not the length of the text, decides on the separator, so a field that is an
    // empty string still takes its place.
    if (!first) text += " ";
    text += field;
    first = false;
  }
  return text + ")";
}

// With only schema S and table T given, the result is S.T; with link L, no catalog, S and T it is
// L..S.T, the two dots marking the gap. If every part is null the result is empty, which the
// column reference case relies on to leave out its prefix.
inline std::string tree_name(std::initializer_list<const sql_identifier*> parts) {
  // Parts from the outermost given on; a missing inner part stays an empty place.
  std::string text;
  bool started = false;
  for (const sql_identifier* part : parts) {
    // Only leading gaps are dropped. Once a part has been written, a null part still adds its dot
    // below, otherwise L..S.T and L.S.T would read the same.
    if (part == nullptr && !started) continue;
    if (started) text += ".";
    started = true;
    if (part != nullptr) text += tree_text(part);
  }
  return text;
}

// The prefix or the quotes keep literals of different types apart: integer 1 is 1, bit 1 is b1,
// double 1 is d1 and the character string is '1'.
inline std::string tree_value(const Value* v) {
  char buffer[160];
  switch (v->type) {
    case TW_VALUE_INTEGER: return std::to_string(v->payload.integer);
    case TW_VALUE_DOUBLE:
      // Seventeen significant digits distinguish any two IEEE doubles, at the price of texts such
      // as d0.10000000000000001 for 0.1; 2.5 stays d2.5.
      std::snprintf(buffer, sizeof(buffer), "d%.17g", v->payload.dbl);
      return buffer;
    // The length comes from the value, so the text needs no terminating zero. Quotes inside it are
    // copied as they are, not doubled.
    case TW_VALUE_CHAR: return "'" + std::string(v->payload.text, v->length) + "'";
    case TW_VALUE_BIT: return "b" + std::to_string(v->payload.integer);
    // Binary data is measured by data_length, where character data uses length. Each byte gives
    // two hex digits, so the bytes 0A and 1F give x0A1F, and empty data gives a bare x.
    case TW_VALUE_BINARY: {
      std::string text = "x";
      for (int32_t i = 0; i < v->data_length; ++i) {
        std::snprintf(buffer, sizeof(buffer), "%02X", v->payload.bytes[i]);
        text += buffer;
      }
      return text;
    }
    case TW_VALUE_DATE:
      // Parts are not padded with zeros: 5 January 1999 reads date(1999-1-5). Times and timestamps
      // follow the same rule.
      std::snprintf(buffer, sizeof(buffer), "date(%d-%d-%d)", v->payload.date.year,
                    v->payload.date.month, v->payload.date.day);
      return buffer;
    case TW_VALUE_TIME:
      std::snprintf(buffer, sizeof(buffer), "time(%d:%d:%d)", v->payload.time.hour,
                    v->payload.time.minute, v->payload.time.second);
      return buffer;
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = v->payload.timestamp;
      // The fraction is not part of the text, so timestamps that differ only there read alike.
      std::snprintf(buffer, sizeof(buffer), "ts(%d-%d-%d %d:%d:%d)", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      return buffer;
    }
    case TW_VALUE_NUMERIC:
      // Only precision and scale are shown. A test that depends on the digits has to check them on
      // the value itself.
      std::snprintf(buffer, sizeof(buffer), "numeric(%d,%d)", v->precision, v->scale);
      return buffer;
    case TW_VALUE_NULL_LITERAL: return "NULL";
    case TW_VALUE_USER: return "USER";
    case TW_VALUE_CURRENT_DATE: return "CURRENT_DATE";
    case TW_VALUE_CURRENT_TIME: return "CURRENT_TIME(" + std::to_string(v->precision) + ")";
    case TW_VALUE_CURRENT_TIMESTAMP:
      return "CURRENT_TIMESTAMP(" + std::to_string(v->precision) + ")";
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      const SQL_INTERVAL_STRUCT& i = v->payload.interval;
      // The two interval types share one struct whose intval is a union, so the value's type has
      // to pick the arm before any field is read.
      if (v->type == TW_VALUE_YEAR_MONTH_INTERVAL) {
        // The number after "interval" is the interval_type code. The sign is kept apart from the
        // unsigned fields and goes in front: minus 1 year 2 months ends in (-1-2).
        std::snprintf(buffer, sizeof(buffer), "interval%d(%s%u-%u)",
                      static_cast<int>(i.interval_type), i.interval_sign ? "-" : "",
                      static_cast<unsigned>(i.intval.year_month.year),
                      static_cast<unsigned>(i.intval.year_month.month));
      } else {
        const SQL_DAY_SECOND_STRUCT& d = i.intval.day_second;
        // The last number is the raw fraction field, not decimal places: a stored fraction of 7
        // prints as .7 whatever unit it counts.
        std::snprintf(buffer, sizeof(buffer), "interval%d(%s%u %u:%u:%u.%u)",
                      static_cast<int>(i.interval_type), i.interval_sign ? "-" : "",
                      static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                      static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second),
                      static_cast<unsigned>(d.fraction));
      }
      return buffer;
    }
    // An unlisted type still gives a text with its number, so a comparison fails with a hint.
    default: return "value" + std::to_string(v->type);
  }
}

inline std::string tree_text(const void* pointer) {
  // Keeps the place of an absent field, and makes it differ from an empty list, which prints as
  // [].
  if (pointer == nullptr) return "-";
  // The cast is valid only for structures that begin with the node header; the kind read from it
  // selects the type used in each case below.
  const Node* node = static_cast<const Node*>(pointer);
  auto t = [](const void* p) { return tree_text(p); };
  auto i = tree_int;
  switch (node->kind) {
    case TW_KIND_LIST: {
      std::string text = "[";
      const sql_list* list = reinterpret_cast<const sql_list*>(node);
      for (ListEntry* e = ListFirst(list->list); e != nullptr; e = ListNext(e)) {
        // The text starts as the one character "[", so a size above 1 means that an element has
        // already been written.
        if (text.size() > 1) text += " ";
        text += tree_text(ListData(e));
      }
      return text + "]";
    }
    case TW_KIND_IDENTIFIER: {
      auto* n = reinterpret_cast<const sql_identifier*>(node);
      // The quotes show whether the name was written quoted, so A and "A" are different trees to a
      // test. Quotes inside the name are not doubled.
      return n->quoted ? "\"" + std::string(n->text) + "\"" : std::string(n->text);
    }
    case TW_KIND_TABLE_NAME: {
      auto* n = reinterpret_cast<const sql_table_name*>(node);
      return tree_name({n->link, n->catalog, n->schema, n->table});
    }
    case TW_KIND_COLUMN_REFERENCE: {
      auto* n = reinterpret_cast<const sql_column_reference*>(node);
      // A missing column stands for the star and has to be handled here: passed to tree_name it
      // would become an empty place. T.* therefore prints as T.* and a lone star as *.
      std::string column = n->column == nullptr ? std::string("*") : tree_text(n->column);
      std::string prefix = tree_name({n->link, n->catalog, n->schema, n->table});
      return prefix.empty() ? column : prefix + "." + column;
    }
    case TW_KIND_VALUE:
    case TW_KIND_SHORT_VALUE: return tree_value(reinterpret_cast<const Value*>(node));
    case TW_KIND_PARAMETER_MARKER:
      // Printing the number lets a test check the order in which markers were counted.
      return "?" + i(reinterpret_cast<const sql_parameter_marker*>(node)->number);
    case TW_KIND_EXPRESSION: {
      auto* n = reinterpret_cast<const sql_expression*>(node);
      // Indexed by the operator code, so the order has to follow the TW_OP_ values; the 13 entries
      // cover the codes 0 to 12 that are tested for below.
      static const char* const ops[] = {"?",  "+", "-", "||", "*", "/", "neg",
                                        "<",  ">", ">=", "<=", "=", "<>"};
      // AND and OR are told by the class of the expression, so they are settled before op is
      // looked at.
      if (n->expr_class == TW_EXPR_AND) return tree_call("AND", {t(n->left), t(n->right)});
      if (n->expr_class == TW_EXPR_OR) return tree_call("OR", {t(n->left), t(n->right)});
      const char* op = n->op >= 0 && n->op <= 12 ? ops[n->op] : "op?";
      // Negation keeps its one operand on the right; printing the left as well would add a "-" to
      // each negated term.
      if (n->op == TW_OP_NEGATE) return tree_call(op, {t(n->right)});
      return tree_call(op, {t(n->left), t(n->right)});
    }
    case TW_KIND_CAST: {
      auto* n = reinterpret_cast<const sql_cast*>(node);
      return tree_call("cast", {t(n->operand), t(n->data_type)});
    }
    case TW_KIND_DATA_TYPE: {
      auto* n = reinterpret_cast<const sql_data_type*>(node);
      // Length, fraction precision and sign are printed for every type, including those that make
      // no use of them, so each type text has five fields.
      return tree_call("type", {i(n->type), i(n->length), i(n->fraction_precision),
                                i(n->is_signed), t(n->precision_scale)});
    }
    case TW_KIND_PRECISION_SCALE: {
      auto* n = reinterpret_cast<const sql_precision_scale*>(node);
      return tree_call("ps", {i(n->precision), i(n->scale)});
    }
    case TW_KIND_FUNCTION_CALL: {
      auto* n = reinterpret_cast<const sql_function_call*>(node);
      std::string name = "fn" + i(n->function_id);
      // The "!" marks a call whose id is not negative but which has no function entry attached. A
      // negative id prints without the mark, as in fn-1.
      if (n->function == nullptr && n->function_id >= 0) name += "!";
      return tree_call(name.c_str(), {t(n->arguments), t(n->operand1), t(n->operand2),
                                      t(n->operand3)});
    }
    case TW_KIND_SET_FUNCTION: {
      auto* n = reinterpret_cast<const sql_set_function*>(node);
      return tree_call("set", {i(n->function), i(n->distinct), t(n->distinct_column),
                               t(n->argument)});
    }
    case TW_KIND_TRIM: {
      auto* n = reinterpret_cast<const sql_trim*>(node);
      return tree_call("trim", {i(n->mode), t(n->trim_character), t(n->source)});
    }
    case TW_KIND_EXISTS: {
      auto* n = reinterpret_cast<const sql_exists*>(node);
      return tree_call("exists", {t(n->subquery), i(n->negated)});
    }
    case TW_KIND_LIKE: {
      auto* n = reinterpret_cast<const sql_like*>(node);
      return tree_call("like", {t(n->operand), i(n->negated), t(n->pattern), t(n->escape)});
    }
    case TW_KIND_NULL_TEST: {
      auto* n = reinterpret_cast<const sql_null_test*>(node);
      return tree_call("isnull", {t(n->column), i(n->negated)});
    }
    case TW_KIND_IN: {
      auto* n = reinterpret_cast<const sql_in*>(node);
      return tree_call("in", {t(n->operand), i(n->negated), t(n->subquery), t(n->values)});
    }
    case TW_KIND_QUANTIFIED: {
      auto* n = reinterpret_cast<const sql_quantified*>(node);
      return tree_call("quantified", {t(n->operand), i(n->op), i(n->quantifier), i(n->negated),
                                      t(n->subquery)});
    }
    case TW_KIND_CASE: {
      auto* n = reinterpret_cast<const sql_case*>(node);
      return tree_call("case", {t(n->operand), t(n->whens), t(n->else_value)});
    }
    case TW_KIND_NULLIF: {
      auto* n = reinterpret_cast<const sql_nullif*>(node);
      return tree_call("nullif", {t(n->first), t(n->second)});
    }
    case TW_KIND_COALESCE:
      return tree_call("coalesce", {t(reinterpret_cast<const sql_coalesce*>(node)->values)});
    case TW_KIND_WHEN: {
      auto* n = reinterpret_cast<const sql_when*>(node);
      return tree_call("when", {t(n->condition), t(n->result)});
    }
    case TW_KIND_QUERY: {
      auto* n = reinterpret_cast<const sql_query*>(node);
      return tree_call("query", {t(n->prolog), t(n->group_by), t(n->having)});
    }
    case TW_KIND_SELECT_PROLOG: {
      auto* n = reinterpret_cast<const sql_select_prolog*>(node);
      return tree_call("select", {i(n->quantifier), t(n->select_list), t(n->from),
                                  t(n->condition)});
    }
    case TW_KIND_QUERY_EXPRESSION: {
      auto* n = reinterpret_cast<const sql_query_expression*>(node);
      // A wrapper around a single query leaves no trace in the text. Only a real union shows, and
      // unions nest: one whose left side is itself a union reads union(union(...) ... 1), the last
      // number being union_all of the outer one.
      if (n->query != nullptr) return t(n->query);
      return tree_call("union", {t(n->left), t(n->right), i(n->union_all)});
    }
    case TW_KIND_TABLE_REFERENCE: {
      auto* n = reinterpret_cast<const sql_table_reference*>(node);
      // A joined table replaces the whole reference, so neither "ref" nor a correlation name
      // appears around a join. Otherwise a base table takes precedence over a derived one in the
      // first field.
      if (n->joined != nullptr) return t(n->joined);
      return tree_call("ref", {n->table != nullptr ? t(n->table) : t(n->derived),
                               t(n->correlation)});
    }
    case TW_KIND_SELECT_SUBLIST: {
      auto* n = reinterpret_cast<const sql_select_sublist*>(node);
      // Three forms share this node: a qualified star such as all(T), a plain expression without
      // any wrapper, and an expression with its alias, such as as(A Z).
      if (n->table != nullptr) return tree_call("all", {t(n->table)});
      return n->alias == nullptr ? t(n->expression)
                                 : tree_call("as", {t(n->expression), t(n->alias)});
    }
    case TW_KIND_ORDER_ITEM: {
      auto* n = reinterpret_cast<const sql_order_item*>(node);
      return tree_call("sort", {t(n->key), i(n->ordering)});
    }
    case TW_KIND_JOINED_TABLE: {
      auto* n = reinterpret_cast<const sql_joined_table*>(node);
      // The natural flag, side and join class are numbers between the two operands. ON and USING
      // have a field each, so a join with neither ends in "- -".
      return tree_call("join", {t(n->left), i(n->natural), i(n->side), i(n->join_class),
                                t(n->right), t(n->on), t(n->using_columns)});
    }
    case TW_KIND_INTERVAL_QUALIFIER:
    case TW_KIND_INTERVAL_FIELD:
    // These nodes show just their kind number; their contents do not appear, so a test of interval
    // qualifiers has to read the fields directly.
    case TW_KIND_INTERVAL_DIGITS: return "kind" + i(node->kind);
    case TW_KIND_ALTER_ADD: {
      auto* n = reinterpret_cast<const sql_alter_add*>(node);
      return tree_call("alter_add", {t(n->table), t(n->elements)});
    }
    case TW_KIND_ALTER_DROP: {
      auto* n = reinterpret_cast<const sql_alter_drop*>(node);
      return tree_call("alter_drop", {t(n->table), t(n->column), i(n->behaviour)});
    }
    case TW_KIND_CREATE_INDEX: {
      auto* n = reinterpret_cast<const sql_create_index*>(node);
      return tree_call("create_index", {i(n->unique), t(n->index), t(n->table), t(n->columns),
                                        i(n->key_number)});
    }
    case TW_KIND_INDEX_COLUMN: {
      auto* n = reinterpret_cast<const sql_index_column*>(node);
      return tree_call("icol", {t(n->column), i(n->ordering)});
    }
    case TW_KIND_CREATE_TABLE: {
      auto* n = reinterpret_cast<const sql_create_table*>(node);
      return tree_call("create_table", {t(n->table), t(n->elements), t(n->storage_as),
                                        t(n->storage_on), t(n->storage_literal)});
    }
    case TW_KIND_TABLE_ELEMENT: {
      auto* n = reinterpret_cast<const sql_table_element*>(node);
      // The element is a mere holder and leaves no trace; the text is that of the column or,
      // failing that, of the constraint.
      return n->column != nullptr ? t(n->column) : t(n->constraint);
    }
    case TW_KIND_COLUMN_DEFINITION: {
      auto* n = reinterpret_cast<const sql_column_definition*>(node);
      return tree_call("column", {t(n->column), t(n->data_type), t(n->constraints)});
    }
    case TW_KIND_COLUMN_CONSTRAINT: {
      auto* n = reinterpret_cast<const sql_column_constraint*>(node);
      // One node type serves every kind of column constraint, so all eleven fields are printed
      // each time. The leading type number tells which of them matter, and pointers that are not
      // set show as "-".
      return tree_call("cc", {i(n->type), t(n->ref_table), t(n->ref_column), t(n->check),
                              t(n->default_value), t(n->storage_field),
                              t(n->definition_arguments), i(n->auto_start), i(n->auto_step),
                              t(n->storage_literal), i(n->key_number)});
    }
    case TW_KIND_TABLE_CONSTRAINT: {
      auto* n = reinterpret_cast<const sql_table_constraint*>(node);
      return tree_call("tc", {i(n->type), t(n->columns), t(n->check), t(n->ref_table),
                              t(n->ref_columns), i(n->delete_rule), i(n->key_number)});
    }
    case TW_KIND_DEFINITION_ARGUMENT: {
      auto* n = reinterpret_cast<const sql_definition_argument*>(node);
      return tree_call("arg", {t(n->name), t(n->value)});
    }
    case TW_KIND_CREATE_VIEW: {
      auto* n = reinterpret_cast<const sql_create_view*>(node);
      return tree_call("create_view", {t(n->view), t(n->columns), t(n->query),
                                       i(n->check_option)});
    }
    case TW_KIND_DELETE_POSITIONED: {
      auto* n = reinterpret_cast<const sql_delete_positioned*>(node);
      // The name differs from the searched form below, so a test sees which of the two statements
      // the parser chose, even where the table is the same.
      return tree_call("delete_current", {t(n->table), t(n->cursor)});
    }
    case TW_KIND_DELETE_SEARCHED: {
      auto* n = reinterpret_cast<const sql_delete_searched*>(node);
      return tree_call("delete", {t(n->table), t(n->condition)});
    }
    case TW_KIND_DROP_INDEX:
      return tree_call("drop_index", {t(reinterpret_cast<const sql_drop_index*>(node)->index)});
    case TW_KIND_DROP_TABLE: {
      auto* n = reinterpret_cast<const sql_drop_table*>(node);
      return tree_call("drop_table", {t(n->table), i(n->behaviour)});
    }
    case TW_KIND_DROP_VIEW: {
      auto* n = reinterpret_cast<const sql_drop_view*>(node);
      return tree_call("drop_view", {t(n->view), i(n->behaviour)});
    }
    case TW_KIND_GRANT: {
      auto* n = reinterpret_cast<const sql_grant*>(node);
      return tree_call("grant", {t(n->privileges), t(n->table), t(n->grantees),
                                 i(n->grant_option)});
    }
    case TW_KIND_REVOKE: {
      // The order differs from grant: here the table comes first and the privileges last, whereas
      // grant starts with the privileges.
      auto* n = reinterpret_cast<const sql_revoke*>(node);
      return tree_call("revoke", {t(n->table), t(n->grantees), i(n->behaviour),
                                  t(n->privileges)});
    }
    case TW_KIND_PRIVILEGE: {
      auto* n = reinterpret_cast<const sql_privilege*>(node);
      return tree_call("priv", {i(n->action), t(n->columns)});
    }
    case TW_KIND_INSERT: {
      auto* n = reinterpret_cast<const sql_insert*>(node);
      return tree_call("insert", {t(n->table), t(n->source)});
    }
    case TW_KIND_INSERT_SOURCE: {
      auto* n = reinterpret_cast<const sql_insert_source*>(node);
      // The flag comes first, then the column list and the two possible sources, a query or a list
      // of values; a source that is not set shows as "-".
      return tree_call("source", {i(n->default_values), t(n->columns), t(n->query),
                                  t(n->values)});
    }
    case TW_KIND_INSERT_VALUE_MARKER:
      // Marker 1 is NULL; any other number prints as DEFAULTMARK.
      return reinterpret_cast<const sql_insert_value_marker*>(node)->marker == 1 ? "NULLMARK"
                                                                                 : "DEFAULTMARK";
    case TW_KIND_SELECT_STATEMENT: {
      auto* n = reinterpret_cast<const sql_select_statement*>(node);
      return tree_call("stmt", {t(n->query), t(n->order_by)});
    }
    case TW_KIND_SELECT_FOR_UPDATE: {
      auto* n = reinterpret_cast<const sql_select_for_update*>(node);
      return tree_call("for_update", {t(n->prolog), t(n->columns)});
    }
    case TW_KIND_UPDATE_POSITIONED: {
      auto* n = reinterpret_cast<const sql_update_positioned*>(node);
      return tree_call("update_current", {t(n->table), t(n->set_clauses), t(n->cursor)});
    }
    case TW_KIND_UPDATE_SEARCHED: {
      auto* n = reinterpret_cast<const sql_update_searched*>(node);
      return tree_call("update", {t(n->table), t(n->set_clauses), t(n->condition)});
    }
    case TW_KIND_SET_CLAUSE: {
      auto* n = reinterpret_cast<const sql_set_clause*>(node);
      // The two flags stand before the value and the subquery, so setting a column to NULL or to
      // its default can be told from assigning an expression.
      return tree_call("set_clause", {t(n->column), i(n->set_null), i(n->set_default),
                                      t(n->value), t(n->subquery)});
    }
    case TW_KIND_PROCEDURE_CALL: {
      auto* n = reinterpret_cast<const sql_procedure_call*>(node);
      return tree_call("call", {t(n->name), t(n->arguments), i(n->no_result),
                                t(n->return_marker)});
    }
    // Commit and rollback print no fields, hence no parentheses.
    case TW_KIND_COMMIT: return "commit";
    case TW_KIND_ROLLBACK: return "rollback";
    case TW_KIND_CREATE_USER: {
      auto* n = reinterpret_cast<const sql_create_user*>(node);
      return tree_call("create_user", {t(n->user), t(n->authorization), t(n->link)});
    }
    case TW_KIND_DROP_USER: {
      auto* n = reinterpret_cast<const sql_drop_user*>(node);
      return tree_call("drop_user", {t(n->user), t(n->link)});
    }
    // A kind without a case of its own still gives a text, so a new node type shows up in a
    // failing comparison as its number until a case is added.
    default: return "kind" + i(node->kind);
  }
}

}  // namespace tw::testing
