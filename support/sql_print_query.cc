// The SQL printer's names, expressions, predicates, function calls and
// queries with their joins.
#include <cstring>
#include <string>

#include "support/sql_print_internal.h"
#include "support/tw_function_info.h"
#include "support/tw_functions.h"

namespace tw::sql_print {
namespace {

// A null text is treated as the empty string, so the std::string built for the quoted form never
// starts from a null pointer. The quotes depend on the quoted flag alone, not on which characters
// the name holds.
void print_identifier(Printer& out, const sql_identifier& id) {
  const char* text = id.text != nullptr ? id.text : "";
  if (id.quoted != 0) {
    // One piece, so that nothing is put between the quotes and the name.
    out.owned(std::string("\"") + text + "\"");
  } else {
    out.text(text);
  }
}

// From the outermost part that is set, every later part followed by "." (a
// missing one as the dot alone), then the last part.
void print_qualified(Printer& out, const sql_identifier* const* parts, int count) {
  // The search stops at count - 1, so the last part is printed whatever the others hold. With link
  // and catalog null, schema S and table T, first becomes 2 and the result is S.T. With catalog C
  // set and the schema null, first is 1 and the result is C..T, which keeps the empty place
  // visible.
  int first = 0;
  while (first < count - 1 && parts[first] == nullptr) ++first;
  for (int i = first; i < count - 1; ++i) {
    out.node(parts[i]);
    out.text(".");
  }
  out.node(parts[count - 1]);
}

// The array must run from the outermost part to the innermost, since print_qualified drops leading
// nulls and puts the dots by position. The count passed with it must match the array's length.
void print_table_name(Printer& out, const sql_table_name& t) {
  const sql_identifier* parts[] = {t.link, t.catalog, t.schema, t.table};
  print_qualified(out, parts, 4);
}

void print_column_reference(Printer& out, const sql_column_reference& c) {
  const sql_identifier* parts[] = {c.link, c.catalog, c.schema, c.table, c.column};
  print_qualified(out, parts, 5);
}

// Each operator, AND, OR and NOT puts brackets round itself, so the text keeps the grouping of the
// tree without any table of precedences: a sum whose right side is a product prints as ( a + ( b *
// c ) ). An expr_class with no case here prints nothing.
void print_expression(Printer& out, const sql_expression& e) {
  switch (e.expr_class) {
    case TW_EXPR_OPERATOR: {
      out.text("( ");
      // Negation has one operand and keeps it on the right, so the left side is left out for it.
      if (e.op != TW_OP_NEGATE) out.node(e.left);
      const char* op = get_oper_text(e.op);
      // A null operator text is replaced here because %s must not be given a null pointer; the
      // operands are still printed.
      out.format(" %s ", op != nullptr ? op : "");
      // A TW_KIND_QUERY node prints no brackets of its own, so a subquery on the right of a
      // comparison gets them here. The null test has to come first, because the kind is read
      // through the same pointer.
      const bool subquery = e.right != nullptr && e.right->kind == TW_KIND_QUERY;
      if (subquery) out.text("( ");
      out.node(e.right);
      if (subquery) out.text(" )");
      out.text(" )");
      break;
    }
    case TW_EXPR_AND:
    case TW_EXPR_OR:
      out.text("( ");
      out.node(e.left);
      out.text(e.expr_class == TW_EXPR_AND ? " AND " : " OR ");
      out.node(e.right);
      out.text(")");
      break;
    case TW_EXPR_NOT:
      out.text("( ");
      out.text(" NOT ");
      // NOT keeps its operand on the right, as negation does; the left side is not read.
      out.node(e.right);
      out.text(")");
      break;
    default:
      break;
  }
}

void print_set_function(Printer& out, const sql_set_function& f) {
  static const char* const kDistinct[] = {" COUNT( DISTINCT ", " MAX( DISTINCT ", " MIN( DISTINCT ",
                                          " SUM( DISTINCT ", " AVG( DISTINCT "};
  // COUNT of an expression keeps its argument: COUNT(*) has a function of its own.
  static const char* const kAll[] = {" COUNT( ALL ", " MAX( ALL ", " MIN( ALL ", " SUM( ALL ",
                                     " AVG( ALL "};
  // COUNT(*) has neither an argument nor a DISTINCT form, so it is finished before the tables are
  // used.
  if (f.function == TW_SET_COUNT_ALL) {
    out.text(" COUNT(*) ");
    return;
  }
  // The functions are numbered from 1 in the order of both tables, so function - 1 is the index: 3
  // reads entry 2, which is MIN. A new function needs an entry in both tables and a wider range
  // here. A number outside the range prints nothing at all.
  if (f.function < TW_SET_COUNT || f.function > TW_SET_AVG) return;
  // The two forms read different fields: DISTINCT takes distinct_column, ALL takes argument. Both
  // open a bracket in their table text, and the shared line at the end closes it.
  if (f.distinct != 0) {
    out.text(kDistinct[f.function - 1]);
    out.node(f.distinct_column);
  } else {
    out.text(kAll[f.function - 1]);
    out.node(f.argument);
  }
  out.text(" ) ");
}

// Names of the scalar-function table that the scanner takes for reserved
// words and the grammar does not take as a function name: a call of one of
// them is written as an ODBC escape, or it would not parse back.
bool needs_escape(const char* name) {
  static const char* const kReserved[] = {"BIT_LENGTH",   "CHARACTER_LENGTH", "CHAR_LENGTH",
                                          "CURRENT_DATE", "CURRENT_TIME",     "CURRENT_TIMESTAMP",
                                          "OCTET_LENGTH", "POSITION",         "USER"};
  // The comparison covers the whole name and respects case, so USER matches while user and USERS
  // do not. The name must not be null, which function_name makes sure of.
  for (const char* word : kReserved) {
    if (std::strcmp(word, name) == 0) return true;
  }
  return false;
}

// The name in the call's own table entry goes first, then the one looked up by id. The result is
// never null, and needs_escape relies on that; if neither source has a name, only the brackets and
// arguments get printed.
const char* function_name(const sql_function_call& f) {
  if (f.function != nullptr && f.function->name != nullptr) return f.function->name;
  const char* name = sql92_get_function_name(f.function_id);
  return name != nullptr ? name : "";
}

// Counts from 0 by walking the links from the first entry. A missing list and an index past the
// end both give null: with two entries, index 2 steps off the end. Callers therefore need no
// length check of their own.
const Node* list_element(const sql_list* list, int index) {
  if (list == nullptr || list->list == nullptr) return nullptr;
  const ListEntry* e = list->list->first;
  for (int i = 0; e != nullptr && i < index; ++i) e = e->next;
  return e != nullptr ? static_cast<const Node*>(e->data) : nullptr;
}

// The two arguments are the field and the source. The field can be held as an integer code, which
// is turned back into its keyword here so that the call reads as EXTRACT( YEAR FROM x ).
void print_extract(Printer& out, const sql_function_call& f) {
  static const char* const kFields[] = {" YEAR ", " MONTH ", " DAY ", " HOUR ", " MINUTE ", " SECOND "};
  out.text(" EXTRACT( ");
  const Node* field = list_element(f.arguments, 0);
  // The cast happens before the kind is known, but value is read only after the null test and the
  // kind test have passed. Those two tests must stay at the front of the condition.
  const auto* value = reinterpret_cast<const Value*>(field);
  if (field != nullptr && field->kind == TW_KIND_VALUE && value->type == TW_VALUE_INTEGER &&
      value->null_indicator == 0 && value->payload.integer >= TW_EXTRACT_YEAR &&
      value->payload.integer <= TW_EXTRACT_SECOND) {
    // The code is the index itself, with no offset, so the order of kFields has to follow the
    // numbering of the TW_EXTRACT constants.
    out.text(kFields[value->payload.integer]);
  } else {
    // Any other first argument is printed as it stands, so that it is kept.
    out.node(field);
  }
  out.text(" FROM ");
  out.node(list_element(f.arguments, 1));
  out.text(" )");
}

// Calls with a syntax of their own are completed inside the switch and return. Some of them take
// operand1 to operand3, while ids 25 and 44 take the arguments list. Every other id leaves the
// switch and prints as a name with a bracketed argument list.
void print_function_call(Printer& out, const sql_function_call& f) {
  switch (f.function_id) {
    case TW_FUNCTION_ID_CHARACTER_LENGTH:
    case TW_FUNCTION_ID_OCTET_LENGTH:
    case TW_FUNCTION_ID_TRIM:
    case TW_FUNCTION_ID_BIT_LENGTH:
      // The four ids share one shape, a word and a single operand. The last arm needs no test,
      // since only BIT_LENGTH is left by then.
      out.text(f.function_id == TW_FUNCTION_ID_CHARACTER_LENGTH ? " CHARACTER_LENGTH( "
               : f.function_id == TW_FUNCTION_ID_OCTET_LENGTH   ? " OCTET_LENGTH( "
               : f.function_id == TW_FUNCTION_ID_TRIM           ? " TRIM( "
                                                                 : " BIT_LENGTH( ");
      out.node(f.operand1);
      out.text(" ) ");
      return;
    case TW_FUNCTION_ID_POSITION:
      out.text(" POSITION( ");
      out.node(f.operand1);
      out.text(" IN ");
      out.node(f.operand2);
      out.text(" ) ");
      return;
    case TW_FUNCTION_ID_SUBSTRING:
      out.text(" SUBSTRING( ");
      out.node(f.operand1);
      out.text(" FROM ");
      out.node(f.operand2);
      // The length is optional: without operand3 the call ends after the FROM part.
      if (f.operand3 != nullptr) {
        out.text(" FOR ");
        out.node(f.operand3);
      }
      out.text(" ) ");
      return;
    case 25:  // EXTRACT
      print_extract(out, f);
      return;
    case 44:  // POSITION by name: only an ODBC escape gives this id back
      out.text("{fn POSITION( ");
      // IN is passed as the separator between the arguments, so two of them give {fn POSITION( a
      // IN b ) }.
      out.list(f.arguments, " IN ");
      out.text(" ) }");
      return;
    default:
      break;
  }
  const char* name = function_name(f);
  // The flag is taken once and used for both ends, so the braces stay paired. CHAR_LENGTH on x
  // gives {fn CHAR_LENGTH( x ) }, while a name outside the reserved list prints without braces.
  const bool escape = needs_escape(name);
  if (escape) out.text("{fn ");
  out.text(name);
  out.text("( ");
  out.list(f.arguments);
  out.text(" ) ");
  if (escape) out.text("}");
}

// Gives only what stands between the brackets of a TRIM; the word and its brackets come from
// print_function_call. A mode other than the three prints no keyword, and the character and FROM
// follow directly.
void print_trim(Printer& out, const sql_trim& t) {
  switch (t.mode) {
    case TW_TRIM_LEADING: out.text("LEADING "); break;
    case TW_TRIM_TRAILING: out.text("TRAILING "); break;
    case TW_TRIM_BOTH: out.text("BOTH "); break;
    default: break;
  }
  out.node(t.trim_character);
  out.text(" FROM ");
  out.node(t.source);
}

void print_in(Printer& out, const sql_in& in) {
  out.node(in.operand);
  if (in.negated != 0) out.text(" NOT ");
  out.text(" IN ");
  out.text(" ( ");
  // A subquery takes precedence over the value list. Both use the brackets printed around this
  // choice, so neither branch adds its own.
  if (in.subquery != nullptr) {
    out.node(in.subquery);
  } else {
    out.list(in.values);
  }
  out.text(")");
}

void print_quantified(Printer& out, const sql_quantified& q) {
  // The grammar has no NOT between the operand and the operator: a negated
  // comparison is written as NOT in front of it, which the parser folds back
  // into the negation flag.
  if (q.negated != 0) out.text(" NOT ");
  out.node(q.operand);
  const char* op = get_oper_text(q.op);
  out.format(" %s ", op != nullptr ? op : "");
  // Any quantifier other than ALL and ANY is written as SOME.
  out.text(q.quantifier == TW_COMPARE_ALL   ? " ALL "
           : q.quantifier == TW_COMPARE_ANY ? " ANY "
                                            : " SOME ");
  out.text(" ( ");
  out.node(q.subquery);
  out.text(" ) ");
}

void print_case(Printer& out, const sql_case& c) {
  out.text(" CASE ");
  // With an operand this is the form that compares it with each WHEN; without one, each WHEN holds
  // a condition of its own. The WHEN parts start with a space, so they need nothing between them.
  if (c.operand != nullptr) {
    out.node(c.operand);
    out.text(" ");
  }
  out.list(c.whens, "");
  if (c.else_value != nullptr) {
    out.text(" ELSE ");
    out.node(c.else_value);
  }
  out.text("END");
}

void print_select_prolog(Printer& out, const sql_select_prolog& p) {
  out.text(" SELECT ");
  // A quantifier that is neither ALL nor DISTINCT prints no word, so a query written without one
  // stays that way.
  if (p.quantifier == TW_QUANTIFIER_ALL) out.text("ALL ");
  if (p.quantifier == TW_QUANTIFIER_DISTINCT) out.text("DISTINCT ");
  // A null select list stands for the star, not for an empty list.
  if (p.select_list != nullptr) {
    out.node(p.select_list);
  } else {
    out.text("* ");
  }
  out.text(" FROM ");
  out.node(p.from);
  if (p.condition != nullptr) {
    out.text(" WHERE ");
    out.node(p.condition);
  }
}

void print_table_reference(Printer& out, const sql_table_reference& t) {
  // The first source that is set wins. A joined table brings its brackets from print_joined_table,
  // while a derived table gets them here, since a query prints none. The correlation name applies
  // to all three forms.
  if (t.joined != nullptr) {
    out.node(t.joined);
  } else if (t.derived != nullptr) {
    out.text("( ");
    out.node(t.derived);
    out.text(" )");
  } else {
    out.node(t.table);
  }
  if (t.correlation != nullptr) {
    out.text(" AS ");
    out.node(t.correlation);
  }
}

// The outer brackets keep the nesting of joins: a join that is the left side of another prints as
// ( ( a INNER JOIN b ON ... ) LEFT OUTER JOIN c ON ... ).
void print_joined_table(Printer& out, const sql_joined_table& j) {
  out.text("( ");
  out.node(j.left);
  if (j.natural == 1) out.text(" NATURAL");
  if (j.join_class == TW_JOIN_INNER) {
    out.text(" INNER");
  } else {
    // The side is read only for joins that are not inner.
    if (j.side == TW_JOIN_LEFT) out.text(" LEFT");
    if (j.side == TW_JOIN_RIGHT) out.text(" RIGHT");
    if (j.side == TW_JOIN_FULL) out.text(" FULL");
    out.text(" OUTER");
  }
  out.text(" JOIN ");
  out.node(j.right);
  // USING goes before ON when both are set. A natural join without USING prints neither, as its
  // columns are implied by their names.
  if (j.using_columns != nullptr) {
    out.text(" USING ( ");
    out.node(j.using_columns);
    out.text(" )");
  } else if (j.natural != 1) {
    out.text(" ON ");
    out.node(j.on);
  }
  out.text(" )");
}

}  // namespace

// The node must not be null. Its kind is read through the Node pointer and then picks the cast, so
// each structure has to begin with its Node part and the kind has to match the real type. True
// means that the kind was handled here; false means that nothing was printed.
bool print_query_kinds(Printer& out, const Node* node) {
  switch (node->kind) {
    case TW_KIND_IDENTIFIER:
      print_identifier(out, *reinterpret_cast<const sql_identifier*>(node));
      return true;
    case TW_KIND_TABLE_NAME:
      print_table_name(out, *reinterpret_cast<const sql_table_name*>(node));
      return true;
    case TW_KIND_COLUMN_REFERENCE:
      print_column_reference(out, *reinterpret_cast<const sql_column_reference*>(node));
      return true;
    case TW_KIND_EXPRESSION:
      print_expression(out, *reinterpret_cast<const sql_expression*>(node));
      return true;
    case TW_KIND_VALUE:
    case TW_KIND_SHORT_VALUE:
      print_value(out, *reinterpret_cast<const Value*>(node));
      return true;
    case TW_KIND_LIKE: {
      const auto& l = *reinterpret_cast<const sql_like*>(node);
      out.node(l.operand);
      if (l.negated != 0) out.text(" NOT ");
      out.text(" LIKE ");
      out.node(l.pattern);
      if (l.escape != nullptr) {
        out.text(" ESCAPE ");
        out.node(l.escape);
      }
      return true;
    }
    case TW_KIND_NULL_TEST: {
      const auto& n = *reinterpret_cast<const sql_null_test*>(node);
      out.node(n.column);
      out.text(n.negated != 0 ? " IS NOT NULL" : " IS NULL");
      return true;
    }
    case TW_KIND_EXISTS: {
      const auto& e = *reinterpret_cast<const sql_exists*>(node);
      out.text(e.negated != 0 ? " NOT EXISTS ( " : " EXISTS ( ");
      out.node(e.subquery);
      out.text(" ) ");
      return true;
    }
    case TW_KIND_IN:
      print_in(out, *reinterpret_cast<const sql_in*>(node));
      return true;
    case TW_KIND_QUANTIFIED:
      print_quantified(out, *reinterpret_cast<const sql_quantified*>(node));
      return true;
    case TW_KIND_PARAMETER_MARKER:
      out.text(" ? ");
      return true;
    case TW_KIND_CAST: {
      const auto& c = *reinterpret_cast<const sql_cast*>(node);
      out.text(" CAST ( ");
      // A null operand stands for the literal NULL, giving CAST ( NULL AS type ).
      if (c.operand != nullptr) {
        out.node(c.operand);
      } else {
        out.text("NULL");
      }
      out.text(" AS ");
      out.node(c.data_type);
      out.text(") ");
      return true;
    }
    case TW_KIND_CASE:
      print_case(out, *reinterpret_cast<const sql_case*>(node));
      return true;
    case TW_KIND_WHEN: {
      const auto& w = *reinterpret_cast<const sql_when*>(node);
      out.text(" WHEN ");
      out.node(w.condition);
      out.text(" THEN ");
      out.node(w.result);
      return true;
    }
    case TW_KIND_NULLIF: {
      const auto& n = *reinterpret_cast<const sql_nullif*>(node);
      out.text("NULLIF( ");
      out.node(n.first);
      out.text(", ");
      out.node(n.second);
      out.text(")");
      return true;
    }
    case TW_KIND_COALESCE:
      out.text("COALESCE( ");
      out.node(reinterpret_cast<const sql_coalesce*>(node)->values);
      out.text(")");
      return true;
    case TW_KIND_SET_FUNCTION:
      print_set_function(out, *reinterpret_cast<const sql_set_function*>(node));
      return true;
    case TW_KIND_FUNCTION_CALL:
      print_function_call(out, *reinterpret_cast<const sql_function_call*>(node));
      return true;
    case TW_KIND_TRIM:
      print_trim(out, *reinterpret_cast<const sql_trim*>(node));
      return true;
    case TW_KIND_QUERY_EXPRESSION: {
      const auto& q = *reinterpret_cast<const sql_query_expression*>(node);
      // A node with query set is a single query; otherwise it is a UNION of left and right. The
      // same test on the left child tells whether that child is a UNION itself.
      if (q.query != nullptr) {
        out.node(q.query);
      } else {
        // UNION nests to the right when read, so a UNION on the left keeps
        // its brackets: (a UNION b) UNION ALL c is not a UNION (b UNION ALL c).
        const bool nested = q.left != nullptr && q.left->query == nullptr;
        if (nested) out.text("( ");
        out.node(q.left);
        if (nested) out.text(" )");
        out.text(" UNION ");
        if (q.union_all != 0) out.text("ALL ");
        out.node(q.right);
      }
      return true;
    }
    case TW_KIND_QUERY: {
      const auto& q = *reinterpret_cast<const sql_query*>(node);
      out.node(q.prolog);
      if (q.group_by != nullptr) {
        out.text(" GROUP BY ");
        out.node(q.group_by);
      }
      if (q.having != nullptr) {
        out.text(" HAVING ");
        out.node(q.having);
      }
      return true;
    }
    case TW_KIND_SELECT_PROLOG:
      print_select_prolog(out, *reinterpret_cast<const sql_select_prolog*>(node));
      return true;
    case TW_KIND_SELECT_SUBLIST: {
      const auto& s = *reinterpret_cast<const sql_select_sublist*>(node);
      // A table here means the form T.*, which takes no alias, so it returns before the alias is
      // looked at.
      if (s.table != nullptr) {
        out.node(s.table);
        out.text(".*");
        return true;
      }
      out.node(s.expression);
      if (s.alias != nullptr) {
        out.text(" AS ");
        out.node(s.alias);
      }
      return true;
    }
    case TW_KIND_TABLE_REFERENCE:
      print_table_reference(out, *reinterpret_cast<const sql_table_reference*>(node));
      return true;
    case TW_KIND_JOINED_TABLE:
      print_joined_table(out, *reinterpret_cast<const sql_joined_table*>(node));
      return true;
    case TW_KIND_ORDER_ITEM: {
      const auto& o = *reinterpret_cast<const sql_order_item*>(node);
      out.node(o.key);
      // The direction is always written out: an ordering other than DESC prints ASC.
      out.text(o.ordering == TW_ORDER_DESC ? " DESC " : " ASC ");
      return true;
    }
    case TW_KIND_SELECT_STATEMENT: {
      const auto& s = *reinterpret_cast<const sql_select_statement*>(node);
      out.node(s.query);
      if (s.order_by != nullptr) {
        out.text(" ORDER BY ");
        out.node(s.order_by);
      }
      return true;
    }
    case TW_KIND_SELECT_FOR_UPDATE: {
      const auto& s = *reinterpret_cast<const sql_select_for_update*>(node);
      // This statement holds the prolog directly instead of a whole query, so GROUP BY and HAVING
      // have no place in it.
      out.node(s.prolog);
      out.text(" FOR UPDATE OF ");
      out.node(s.columns);
      return true;
    }
    case TW_KIND_COMMIT:
      out.text("COMMIT WORK ");
      return true;
    case TW_KIND_ROLLBACK:
      out.text("ROLLBACK WORK ");
      return true;
    default:
      return false;
  }
}

}  // namespace tw::sql_print
