// Expression typing of queries: the SQL type of every expression of a query
// after name resolution, the type source of each parameter marker, and the
// refusal of operand types that do not go together.
#include <cstring>

#include "sqlengine/compiler/type_classes.h"
#include "sqlengine/compiler/validator.h"
#include "support/tw_function_info.h"
#include "support/tw_functions.h"
#include "support/tw_value.h"
#include "tw/engine_functions.h"

namespace {

// Types an expression tree by recursion: extract_type_from_node picks a check by node kind, and
// the checks call it again for their operands, so types travel upwards and a mismatch ends in a
// validation error. A result of 0 stands for an operand without a type of its own, such as a
// parameter marker, kTruth for a search condition and kNoType for a type that cannot be
// determined. Where one side is 0, a check links the marker to its typed partner through
// type_source and goes on with the partner's type. CASE and set functions also store their result
// on the node, and a LIKE with a marker as pattern is recorded in the current plan.
constexpr int32_t kTruth = TW_PROMOTE_TRUTH;
constexpr int32_t kNoType = TW_PROMOTE_CONFLICT;

// Answers false for a null node, so optional operands such as a missing ELSE can be passed without
// a test.
bool is_marker(const Node* node) {
  return node != nullptr && node->kind == TW_KIND_PARAMETER_MARKER;
}

// A marker takes its type from source; any other node keeps its own.
void set_type_source(Node* node, Node* source) {
  if (is_marker(node)) reinterpret_cast<sql_parameter_marker*>(node)->type_source = source;
}

// A marker compared with source: it takes source's type for its
// description, but its value is only compared, so the execution keeps the
// application's value where that type could not hold it exactly.
void set_compared_source(Node* node, Node* source) {
  if (!is_marker(node)) return;
  auto* marker = reinterpret_cast<sql_parameter_marker*>(node);
  marker->type_source = source;
  marker->compared = 1;
}

// A range test, which holds as long as the operator codes from TW_OP_LT to TW_OP_NE are all
// comparisons. Another operator numbered between them would get its markers flagged as compared.
bool is_comparison(const sql_expression* e) {
  return e->expr_class == TW_EXPR_OPERATOR && e->op >= TW_OP_LT && e->op <= TW_OP_NE;
}

// The cast tests no kind: the caller must know that context->plan holds a select plan at this
// point.
select_plan* current_plan(const validate_context* context) {
  return reinterpret_cast<select_plan*>(context->plan);
}

// Compares classes, so two different types of one class go together. A 0 gets no special
// treatment, which is why the checks fill in a marker's type from its partner before they call
// this.
bool same_class(int32_t a, int32_t b) { return type_base(a) == type_base(b); }

int32_t value_type(const Value* value) {
  switch (value->type) {
    case TW_VALUE_INTEGER: return SQL_INTEGER;
    case TW_VALUE_DOUBLE: return SQL_DOUBLE;
    case TW_VALUE_CHAR:
    case TW_VALUE_USER: return SQL_VARCHAR;
    case TW_VALUE_BIT: return SQL_BIT;
    case TW_VALUE_BINARY: return SQL_BINARY;
    case TW_VALUE_DATE:
    case TW_VALUE_CURRENT_DATE: return SQL_TYPE_DATE;
    case TW_VALUE_TIME:
    case TW_VALUE_CURRENT_TIME: return SQL_TYPE_TIME;
    case TW_VALUE_TIMESTAMP:
    case TW_VALUE_CURRENT_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    case TW_VALUE_NUMERIC: return SQL_NUMERIC;
    // A NULL literal has a code of its own instead of 0, so it is not mistaken for a marker and
    // counts as a typed operand.
    case TW_VALUE_NULL_LITERAL: return 99;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      const int32_t interval = static_cast<int32_t>(value->payload.interval.interval_type);
      // An interval type of 3 gives 103. Outside 1 to 13 the result is 0, which the checks treat
      // as untyped.
      return interval >= 1 && interval <= 13 ? 100 + interval : 0;
    }
    default: return kNoType;
  }
}

// Tries three sources in turn: the catalog's column description, the select item the name was
// resolved to, and last the item at column_index in the plan that holds the column. A reference
// with none of them gives kNoType.
int32_t column_type(const sql_column_reference* ref) {
  if (ref->column_info != nullptr) return ref->column_info->type_info.type;
  if (ref->select_item != nullptr) return ref->select_item->type;
  const select_plan* holder = ref->holder_plan;
  // The index is checked against the holder's degree before use, and an empty item slot is passed
  // over as well.
  if (holder != nullptr && ref->column_index >= 0 && ref->column_index < holder->degree &&
      holder->items[ref->column_index] != nullptr) {
    return holder->items[ref->column_index]->type;
  }
  return kNoType;
}

// The plan of a sub-query operand and the type of its one column.
int32_t subquery_type(sql_query* query, validate_context* context, const char* degree_message,
                      plan_select_item** item) {
  const select_plan* plan = extract_select(query);
  // The two lines below read items[0] without a further test, so they rely on this error not
  // returning. The item is handed back because a marker needs a node, not just a type code, as its
  // source.
  if (plan == nullptr || plan->degree != 1) validate_general_error(context, degree_message);
  *item = plan->items[0];
  return plan->items[0]->type;
}

int32_t merge_expression(sql_expression* e, validate_context* context) {
  // A missing left operand counts as kNoType and not as 0, so an expression with one operand is
  // not refused below as having markers on both sides.
  int32_t lt = e->left != nullptr ? extract_type_from_node(e->left, context) : kNoType;
  int32_t rt;
  // A sub-query has to be caught here, because extract_type_from_node has no case for
  // TW_KIND_QUERY and would answer 0, as for a marker.
  if (e->right != nullptr && e->right->kind == TW_KIND_QUERY) {
    plan_select_item* item = nullptr;
    rt = subquery_type(reinterpret_cast<sql_query*>(e->right), context,
                       "op ( sub_query ) degree not one", &item);
  } else {
    rt = extract_type_from_node(e->right, context);
  }
  if (lt == 0 && rt == 0) validate_general_error(context, "can't have dynamic parameters on both sides");
  // Beside a comparison operator a marker is also flagged as compared; under arithmetic, AND and
  // OR it just gets its source.
  const auto take = is_comparison(e) ? set_compared_source : set_type_source;
  // In "c = ?" with an SQL_INTEGER column, lt is SQL_INTEGER and rt is 0. The marker's source
  // becomes the column, rt becomes SQL_INTEGER, and the promotion below sees the same type on both
  // sides.
  if (rt == 0) {
    take(e->right, e->left);
    rt = lt;
  } else if (lt == 0) {
    take(e->left, e->right);
    lt = rt;
  }
  // Both operands have been typed by now, so their inner errors and markers are dealt with. AND
  // and OR need no promotion and give a truth value.
  if (e->expr_class == TW_EXPR_AND || e->expr_class == TW_EXPR_OR) return kTruth;
  const int32_t result = promote_operation_type(lt, rt, e->op);
  if (result == kNoType) validate_general_error(context, "expression type conflict");
  return result;
}

int32_t check_cast(sql_cast* cast, validate_context* context) {
  // The operand's type is dropped, since the result is the type named in the CAST. The walk is
  // still needed for the checks and marker sources inside the operand.
  if (cast->operand != nullptr) extract_type_from_node(cast->operand, context);
  return cast->data_type != nullptr ? cast->data_type->type : kNoType;
}

// The result has the type of the first operand; the second decides it just when the first is a
// marker.
int32_t check_nullif(sql_nullif* node, validate_context* context) {
  int32_t ta = extract_type_from_node(node->first, context);
  int32_t tb = extract_type_from_node(node->second, context);
  if (ta == 0 && tb == 0) {
    validate_general_error(context, "can't have dynamic parameters on both sides of a NULLIF");
  }
  if (tb == 0) {
    set_type_source(node->second, node->first);
    tb = ta;
  } else if (ta == 0) {
    set_type_source(node->first, node->second);
    ta = tb;
  }
  if (!same_class(ta, tb)) validate_general_error(context, "Unmatched types in NULLIF");
  return ta;
}

// Works in two passes, because a marker may stand before the first typed item. In COALESCE(?, 5,
// ?) the first pass finds 5 as the reference, and the second gives it to both markers. The result
// is the reference's own type: later items must share its class but do not widen it.
int32_t check_coalesce(sql_coalesce* node, validate_context* context) {
  const List* items = node->values != nullptr ? node->values->list : nullptr;
  Node* reference = nullptr;
  int32_t tf = 0;
  for (ListEntry* e = ListFirst(items); e != nullptr; e = ListNext(e)) {
    auto* item = static_cast<Node*>(ListData(e));
    const int32_t t = extract_type_from_node(item, context);
    if (t == 0) continue;
    if (reference == nullptr) {
      reference = item;
      tf = t;
    } else if (!same_class(t, tf)) {
      validate_general_error(context, "Unmatched types in COALESCE");
    }
  }
  if (reference == nullptr) {
    validate_general_error(context, "can't have dynamic parameters in all parts of a COALESCE");
  }
  for (ListEntry* e = ListFirst(items); e != nullptr; e = ListNext(e)) {
    auto* item = static_cast<Node*>(ListData(e));
    if (is_marker(item)) set_type_source(item, reference);
  }
  return tf;
}

// Types both forms of CASE. With an operand, each WHEN holds a value to compare with it; without
// one, each WHEN must be a search condition. The THEN and ELSE results are then merged into one
// type, and last the markers among them get their source.
int32_t check_case(sql_case* node, validate_context* context) {
  const List* whens = node->whens != nullptr ? node->whens->list : nullptr;
  int32_t operand_type = 0;
  if (node->operand != nullptr) {
    operand_type = extract_type_from_node(node->operand, context);
    // The operand is what the WHEN values are checked against and what their markers take their
    // type from, so it must have a type itself.
    if (operand_type == 0) {
      validate_general_error(context, "can't have dynamic parameters in CASE operand");
    }
  }
  for (ListEntry* e = ListFirst(whens); e != nullptr; e = ListNext(e)) {
    auto* when = static_cast<sql_when*>(ListData(e));
    int32_t t = extract_type_from_node(when->condition, context);
    if (node->operand == nullptr) {
      if (t != kTruth) {
        validate_general_error(context, "can't have non search_condition in CASE without operand");
      }
      continue;
    }
    if (t == kTruth) {
      validate_general_error(context, "can't have search_condition in CASE with operand");
    }
    if (t == 0) {
      // A marker compared with the operand takes the operand's type.
      set_compared_source(when->condition, node->operand);
      t = operand_type;
    }
    if (!same_class(t, operand_type)) {
      validate_general_error(context, "type mismatch between operand and when clause in CASE");
    }
  }
  // Results that are markers take the type of the first typed result.
  Node* reference = nullptr;
  // Kept apart from result, so that "no typed result seen yet" does not depend on what the
  // promotion returns.
  bool have_result = false;
  int32_t result = 0;
  for (ListEntry* e = ListFirst(whens); e != nullptr; e = ListNext(e)) {
    auto* when = static_cast<sql_when*>(ListData(e));
    const int32_t t = extract_type_from_node(when->result, context);
    if (t == 0) continue;
    if (have_result && !same_class(t, result)) {
      validate_general_error(context, "type mismatch between then clauses in CASE");
    }
    // The type is widened step by step as if the results were added up. With an SQL_INTEGER and
    // then an SQL_DOUBLE result, the first round promotes SQL_INTEGER with itself, and the second
    // promotes that outcome with SQL_DOUBLE.
    result = promote_operation_type(have_result ? result : t, t, TW_OP_PLUS);
    if (!have_result) reference = when->result;
    have_result = true;
  }
  if (node->else_value != nullptr) {
    const int32_t t = extract_type_from_node(node->else_value, context);
    if (t != 0) {
      if (have_result && !same_class(t, result)) {
        validate_general_error(context, "type mismatch between then and else clauses in CASE");
      }
      result = promote_operation_type(have_result ? result : t, t, TW_OP_PLUS);
      // ELSE becomes the reference when no THEN result had a type, as in THEN ? ELSE 5.
      if (!have_result) reference = node->else_value;
      have_result = true;
    }
  }
  // A separate pass, since the reference may come from a later WHEN or from ELSE. The error is
  // raised for markers alone, when nothing typed was found to describe them.
  for (ListEntry* e = ListFirst(whens); e != nullptr; e = ListNext(e)) {
    auto* when = static_cast<sql_when*>(ListData(e));
    if (!is_marker(when->result)) continue;
    if (reference == nullptr) {
      validate_general_error(context, "can't have dynamic parameters in all parts of a CASE");
    }
    set_type_source(when->result, reference);
  }
  if (is_marker(node->else_value)) {
    if (reference == nullptr) {
      validate_general_error(context, "can't have dynamic parameters in all parts of a CASE");
    }
    set_type_source(node->else_value, reference);
  }
  // The merged type is also left on the node, where it can be read later without typing the CASE
  // again.
  node->result_type = result;
  return result;
}

bool is_character(int32_t type) { return type_base(type) == TW_CLASS_CHARACTER; }
bool is_numeric(int32_t type) { return type_base(type) == TW_CLASS_NUMERIC; }

// Counts from 0 and gives NULL past the end of the list; extract_type_from_node turns that NULL
// into 0.
Node* argument_at(const sql_function_call* call, int32_t index) {
  const List* arguments = call->arguments != nullptr ? call->arguments->list : nullptr;
  int32_t i = 0;
  for (ListEntry* e = ListFirst(arguments); e != nullptr; e = ListNext(e), ++i) {
    if (i == index) return static_cast<Node*>(ListData(e));
  }
  return nullptr;
}

void require_character(Node* operand, validate_context* context, const char* message) {
  if (!is_character(extract_type_from_node(operand, context))) {
    validate_general_error(context, message);
  }
}

// Functions with operands in fields of their own are checked case by case. The others keep their
// arguments in a list, which is tested against the kinds in the function's table row; IFNULL is
// handled in between because its two arguments must agree with each other.
int32_t check_function(sql_function_call* call, validate_context* context) {
  switch (call->function_id) {
    case TW_FUNCTION_ID_CHARACTER_LENGTH:
      require_character(call->operand1, context,
                        "argument to CHARACTER_LENGTH must be of type 'string'");
      return SQL_INTEGER;
    case TW_FUNCTION_ID_OCTET_LENGTH:
      require_character(call->operand1, context,
                        "argument to OCTET_LENGTH must be of type 'string'");
      return SQL_INTEGER;
    case TW_FUNCTION_ID_POSITION:
      require_character(call->operand1, context,
                        "first argument to POSITION must be of type 'string'");
      require_character(call->operand2, context,
                        "second argument to POSITION must be of type 'string'");
      return SQL_INTEGER;
    case TW_FUNCTION_ID_SUBSTRING:
      require_character(call->operand1, context,
                        "first argument to SUBSTR must be of type 'string'");
      if (!is_numeric(extract_type_from_node(call->operand2, context))) {
        validate_general_error(context, "second argument to SUBSTR must be of type 'number'");
      }
      if (call->operand3 != nullptr && !is_numeric(extract_type_from_node(call->operand3, context))) {
        validate_general_error(context, "third argument to SUBSTR must be of type 'number'");
      }
      return SQL_VARCHAR;
    case TW_FUNCTION_ID_TRIM: {
      Node* source = call->operand1;
      // The operand may be wrapped in a trim node; the string to test is then the source inside
      // it.
      if (source != nullptr && source->kind == TW_KIND_TRIM) {
        source = reinterpret_cast<sql_trim*>(source)->source;
      }
      require_character(source, context, "argument to TRIM must be of type 'string'");
      return SQL_VARCHAR;
    }
    case TW_FUNCTION_ID_BIT_LENGTH:
      if (call->operand1 != nullptr) {
        require_character(call->operand1, context,
                          "argument to BIT_LENGTH must be of type 'string'");
        return SQL_INTEGER;
      }
      // Without operand1, BIT_LENGTH goes on to the table check below, which reads the argument
      // list instead.
      break;
    default:
      break;
  }
  // The id is looked up by name at run time, so IFNULL cannot be a case label in the switch above.
  if (call->function_id == sql92_get_function_id("IFNULL")) {
    Node* a = argument_at(call, 0);
    Node* b = argument_at(call, 1);
    int32_t ta = extract_type_from_node(a, context);
    int32_t tb = extract_type_from_node(b, context);
    if (ta == 0 && tb != 0) {
      set_type_source(a, b);
      ta = tb;
    } else if (tb == 0 && ta != 0) {
      set_type_source(b, a);
      tb = ta;
    }
    if (!same_class(ta, tb)) validate_general_error(context, "incompatible types across ISNULL()");
    return ta;
  }
  const function_info* row =
      call->function != nullptr ? call->function : sql92_get_function_info(call->function_id);
  // Without a table row nothing is known about the function, and its result counts as untyped.
  if (row == nullptr) return 0;
  const List* arguments = call->arguments != nullptr ? call->arguments->list : nullptr;
  int32_t position = 0;
  for (ListEntry* e = ListFirst(arguments); e != nullptr; e = ListNext(e)) {
    ++position;
    // Positions start at 1, as in the error message, and the table at 0. An argument beyond
    // TW_FUNCTION_ARGUMENTS gets an empty mask, so the test below refuses it whatever its type.
    const int32_t mask =
        position <= TW_FUNCTION_ARGUMENTS ? row->argument_kinds[position - 1] : 0;
    // Keyword and any-type arguments are not typed at all, so expressions inside them are not
    // walked here either.
    if ((mask & (TW_FUNCTION_KIND_KEYWORD | TW_FUNCTION_KIND_ANY)) != 0) continue;
    const int32_t t = extract_type_from_node(static_cast<Node*>(ListData(e)), context);
    // One common bit is enough. A numeric argument offers both the integer and the double bit, so
    // an SQL_DOUBLE passes where the row asks for an integer.
    if (t == kNoType || (base_type_to_func(type_base(t)) & mask) == 0) {
      validate_general_errorf(context, "argument %d to %s() invalid type", position, row->name);
    }
  }
  return func_type_to_sql(row->result_kind);
}

// With DISTINCT the argument stands in distinct_column, otherwise in argument. The result is
// stored on the node as well as returned.
int32_t check_set_function(sql_set_function* set, validate_context* context) {
  Node* argument = set->distinct != 0 ? reinterpret_cast<Node*>(set->distinct_column)
                                      : set->argument;
  int32_t result = 0;
  switch (set->function) {
    case TW_SET_COUNT:
    case TW_SET_COUNT_ALL:
      // The result is an integer whatever is counted, so COUNT does not type its argument.
      result = SQL_INTEGER;
      break;
    case TW_SET_MAX:
    case TW_SET_MIN:
      result = extract_type_from_node(argument, context);
      break;
    case TW_SET_SUM: {
      const int32_t t = extract_type_from_node(argument, context);
      const int32_t c = type_base(t);
      if (c == TW_CLASS_NUMERIC) {
        // The sum has the type that adding the argument to an SQL_INTEGER would have. Intervals
        // keep their own type instead.
        result = promote_operation_type(SQL_INTEGER, t, TW_OP_PLUS);
      } else if (c == TW_CLASS_YEAR_MONTH || c == TW_CLASS_DAY_TIME) {
        result = t;
      } else {
        validate_general_error(context, "SUM() requires numeric argument");
      }
      break;
    }
    case TW_SET_AVG:
      // Stricter than SUM: intervals are refused here, and the average is a double even for
      // integers.
      if (!is_numeric(extract_type_from_node(argument, context))) {
        validate_general_error(context, "AVG() requires numeric argument");
      }
      result = SQL_DOUBLE;
      break;
    default:
      break;
  }
  set->result_type = result;
  return result;
}

// The tested value of IN or of a quantified comparison against the one
// column of its sub-query.
void check_against_subquery(Node* operand, int32_t t, sql_query* query,
                            validate_context* context, const char* degree_message,
                            const char* mismatch_message) {
  plan_select_item* item = nullptr;
  const int32_t ti = subquery_type(query, context, degree_message, &item);
  if (t == 0) {
    // The select item itself serves as the source; extract_type_from_node can read its type, as it
    // has a case for TW_PLAN_SELECT_ITEM.
    set_compared_source(operand, reinterpret_cast<Node*>(item));
    return;
  }
  if (!same_class(ti, t)) validate_general_error(context, mismatch_message);
}

// The sub-query form is settled by its one column. For a list, the tested value must have a type
// before the values are compared with it, so a tested marker is resolved first and the whole list
// is checked afterwards.
int32_t check_in(sql_in* in, validate_context* context) {
  int32_t t = extract_type_from_node(in->operand, context);
  if (in->subquery != nullptr) {
    check_against_subquery(in->operand, t, in->subquery, context, "IN ( sub_query ) degree not one",
                           "type mismatch across IN predicate");
    return kTruth;
  }
  const List* values = in->values != nullptr ? in->values->list : nullptr;
  if (t == 0) {
    // A tested marker takes the type of the first typed value.
    for (ListEntry* e = ListFirst(values); e != nullptr && t == 0; e = ListNext(e)) {
      auto* value = static_cast<Node*>(ListData(e));
      const int32_t tv = extract_type_from_node(value, context);
      if (tv != 0) {
        set_compared_source(in->operand, value);
        t = tv;
      }
    }
    // Reached with t still 0 when no value in the list has a type, as in ? IN (?, ?).
    if (t == 0) validate_general_error(context, "can't have dynamic parameters on both sides");
  }
  for (ListEntry* e = ListFirst(values); e != nullptr; e = ListNext(e)) {
    auto* value = static_cast<Node*>(ListData(e));
    const int32_t tv = extract_type_from_node(value, context);
    if (tv == 0) {
      // The source may itself be a marker. In ? IN (?, 5) the tested marker points to 5 and the
      // marker in the list points to the tested one, so its type is found by following two links.
      set_compared_source(value, in->operand);
      continue;
    }
    if (!same_class(tv, t)) validate_general_error(context, "type mismatch across IN predicate");
  }
  return kTruth;
}

int32_t check_quantified(sql_quantified* node, validate_context* context) {
  const int32_t t = extract_type_from_node(node->operand, context);
  check_against_subquery(node->operand, t, node->subquery, context,
                         "Quantified predicate, degree not one",
                         "type mismatch across Quantified predicate");
  return kTruth;
}

int32_t check_like_expr(sql_like* like, validate_context* context) {
  int32_t t = extract_type_from_node(like->operand, context);
  // When the pattern is a marker too, neither side can supply a type, so t is left as it is for
  // the test below.
  if (t == 0 && like->pattern != nullptr && !is_marker(like->pattern)) {
    // A tested marker takes the type of the pattern.
    set_type_source(like->operand, like->pattern);
    t = extract_type_from_node(like->pattern, context);
  }
  if (!is_character(t)) {
    validate_general_error(context, "LIKE only applies to 'string' expressions");
  }
  // The text of a marker pattern is unknown until execution, so nothing is compiled here. The LIKE
  // is put on the plan's like_parameters list instead, and the marker is registered with the
  // tested operand as its source.
  if (is_marker(like->pattern)) {
    select_plan* plan = current_plan(context);
    plan_append(context, &plan->like_parameters, like);
    set_type_source(like->pattern, like->operand);
    register_parameter(context, like->pattern);
    return kTruth;
  }
  const engine_function_table* functions = context_functions(context);
  // A pattern known now is compiled at once into the plan's memory, and a nonzero answer refuses
  // the statement. Without a compile_like function in the table this step is skipped.
  if (functions != nullptr && functions->compile_like != nullptr &&
      functions->compile_like(like, plan_memory(context->statement), 0) != 0) {
    validate_general_error(context, "error in LIKE expressions");
  }
  return kTruth;
}

}  // namespace

// The entry point and the recursion step of all the checks. It does more than report a type: it
// sets marker sources, stores result types and can raise an error, so a call whose result is
// dropped still matters. Null nodes, markers and kinds not listed give 0.
int32_t extract_type_from_node(Node* node, validate_context* context) {
  if (node == nullptr) return 0;
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE:
      return column_type(reinterpret_cast<sql_column_reference*>(node));
    case TW_PLAN_SELECT_ITEM:
      return reinterpret_cast<plan_select_item*>(node)->type;
    case TW_KIND_VALUE:
    case TW_KIND_SHORT_VALUE:
      return value_type(reinterpret_cast<Value*>(node));
    case TW_KIND_CAST:
      return check_cast(reinterpret_cast<sql_cast*>(node), context);
    case TW_KIND_EXISTS:
    case TW_KIND_NULL_TEST:
      // Both are truth values whatever they contain; the sub-query or the tested operand is not
      // walked here.
      return kTruth;
    case TW_KIND_EXPRESSION:
      return merge_expression(reinterpret_cast<sql_expression*>(node), context);
    case TW_KIND_LIKE:
      return check_like_expr(reinterpret_cast<sql_like*>(node), context);
    case TW_KIND_IN:
      return check_in(reinterpret_cast<sql_in*>(node), context);
    case TW_KIND_QUANTIFIED:
      return check_quantified(reinterpret_cast<sql_quantified*>(node), context);
    case TW_KIND_FUNCTION_CALL:
      return check_function(reinterpret_cast<sql_function_call*>(node), context);
    case TW_KIND_SET_FUNCTION:
      return check_set_function(reinterpret_cast<sql_set_function*>(node), context);
    case TW_KIND_CASE:
      return check_case(reinterpret_cast<sql_case*>(node), context);
    case TW_KIND_NULLIF:
      return check_nullif(reinterpret_cast<sql_nullif*>(node), context);
    case TW_KIND_COALESCE:
      return check_coalesce(reinterpret_cast<sql_coalesce*>(node), context);
    default:
      return 0;
  }
}

// Gives the argument kinds that a type class can stand for, as bits to be tested against a
// function's mask. Binary passes as character data. Interval classes have no bit, so an interval
// fits just the arguments that check_function skips.
int32_t base_type_to_func(int32_t type_class) {
  switch (type_class) {
    case TW_CLASS_CHARACTER:
    case TW_CLASS_BINARY: return TW_FUNCTION_KIND_VARCHAR | TW_FUNCTION_KIND_CHAR;
    case TW_CLASS_NUMERIC: return TW_FUNCTION_KIND_INTEGER | TW_FUNCTION_KIND_DOUBLE;
    case TW_CLASS_DATE: return TW_FUNCTION_KIND_DATE;
    case TW_CLASS_TIME: return TW_FUNCTION_KIND_TIME;
    case TW_CLASS_TIMESTAMP: return TW_FUNCTION_KIND_TIMESTAMP;
    default: return 0;
  }
}

// Expects exactly one kind: the switch compares the whole value, so a mask with two bits set would
// give 0, an untyped result.
int32_t func_type_to_sql(int32_t result_mask) {
  switch (result_mask) {
    case TW_FUNCTION_KIND_VARCHAR:
    case TW_FUNCTION_KIND_CHAR: return SQL_VARCHAR;
    case TW_FUNCTION_KIND_INTEGER: return SQL_INTEGER;
    case TW_FUNCTION_KIND_DOUBLE: return SQL_DOUBLE;
    case TW_FUNCTION_KIND_DATE: return SQL_TYPE_DATE;
    case TW_FUNCTION_KIND_TIME: return SQL_TYPE_TIME;
    case TW_FUNCTION_KIND_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return 0;
  }
}
