// conditional: the evaluator's handlers of CASE (searched and simple), NULLIF,
// COALESCE and IN over a value list, with SQL-92's NULL rules.
#include "sqlengine/compiler/promote_value.h"
#include "sqlengine/compiler/result_types.h"
#include "sqlengine/executor/evaluator.h"
#include "support/tw_list.h"
#include "tw/engine_functions.h"
#include "tw/engine_handles.h"

namespace tw::executor {
namespace {

[[noreturn]] void fail(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

Value* new_value(eval_context* context) {
  Value* v = NewValue(context->pool, 0);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  v->kind = TW_KIND_VALUE;
  v->type = TW_VALUE_INTEGER;
  v->length = 0;
  v->null_indicator = 0;
  v->payload.integer = 0;
  return v;
}

Value* truth_value(eval_context* context, int32_t truth) {
  Value* v = new_value(context);
  set_trivalue_in_value(v, truth);
  return v;
}

bool is_null(const Value* v) { return v == nullptr || v->null_indicator != 0; }

void drop(eval_context* context, Value* v) {
  if (v != nullptr) release_value(context->pool, v);
}

// Operands take only the caching choice of the caller: predicates and
// conditions inside them are evaluated in full.
int32_t operand_flags(int32_t flags) { return flags & TW_EVAL_NO_CACHE; }

// Walk mode: the callback sees the node's column references; whatever value
// comes back is dropped.
void walk(Node* node, eval_context* context, eval_walk_callback callback, void* arg,
          int32_t flags) {
  if (node == nullptr) return;
  drop(context, evaluate_expr(node, context, callback, arg, operand_flags(flags)));
}

Value* evaluate(Node* node, eval_context* context, int32_t flags) {
  Value* v = evaluate_expr(node, context, nullptr, nullptr, operand_flags(flags));
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  return v;
}

int32_t truth_of(const Value* v) { return v == nullptr ? TW_UNKNOWN : get_trivalue_from_value(v); }

// x = w by the comparison operator: UNKNOWN when either is NULL.
int32_t equal(const Value* x, const Value* w, eval_context* context) {
  Value* scratch = new_value(context);
  compare_values_into(TW_OP_EQ, x, w, scratch, context);
  const int32_t truth = truth_of(scratch);
  drop(context, scratch);
  return truth;
}

bool is_character_type(int32_t type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR ||
         type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

bool is_binary_type(int32_t type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// A CASE's value brought to the type the CASE is described with, so that
// every row of its column holds that type. Texts and binary data keep their
// own length: the described length is the longest branch's.
Value* to_case_type(sql_case* node, Value* value, eval_context* context) {
  int32_t odbc_version = SQL_OV_ODBC3;
  engine_statement* stmt = context->stmt;
  if (stmt != nullptr && stmt->dbc != nullptr && stmt->dbc->env != nullptr &&
      stmt->dbc->env->odbc_version != 0) {
    odbc_version = stmt->dbc->env->odbc_version;
  }
  extended_type_info described{};
  if (extract_extended_type(reinterpret_cast<Node*>(node), odbc_version, &described) != 0 ||
      described.type == 0) {
    return value;  // nothing typed to convert to
  }
  // Conditions a storage driver tests have no statement to convert through;
  // their truth does not depend on the branch's type.
  if (stmt == nullptr || stmt->dbc == nullptr || stmt->dbc->functions == nullptr ||
      stmt->dbc->functions->eval_cast == nullptr) {
    return value;
  }
  const bool text = value->type == TW_VALUE_CHAR;
  const bool binary = value->type == TW_VALUE_BINARY;
  if (value->null_indicator == 0 && ((text && is_character_type(described.type)) ||
                                     (binary && is_binary_type(described.type)))) {
    return value;
  }
  Value* converted = promote_value(value, &described, context);
  if (converted == nullptr) fail(context, "HY001", "Memory allocation error");
  drop(context, value);
  return converted;
}

List* list_of(const sql_list* list) { return list != nullptr ? list->list : nullptr; }

}  // namespace

Value* eval_case(sql_case* node, eval_context* context, eval_walk_callback callback, void* arg,
                 int32_t flags) {
  List* whens = list_of(node->whens);
  if (callback != nullptr) {
    walk(node->operand, context, callback, arg, flags);
    for (ListEntry* e = ListFirst(whens); e != nullptr; e = ListNext(e)) {
      auto* when = static_cast<sql_when*>(ListData(e));
      walk(when->condition, context, callback, arg, flags);
      walk(when->result, context, callback, arg, flags);
    }
    walk(node->else_value, context, callback, arg, flags);
    return nullptr;
  }
  // The simple form compares its operand, evaluated once, with each WHEN
  // value; a NULL on either side matches nothing.
  Value* subject = node->operand != nullptr ? evaluate(node->operand, context, flags) : nullptr;
  Node* chosen = node->else_value;
  for (ListEntry* e = ListFirst(whens); e != nullptr; e = ListNext(e)) {
    auto* when = static_cast<sql_when*>(ListData(e));
    Value* tested = evaluate(when->condition, context, flags);
    const int32_t truth = subject != nullptr ? equal(subject, tested, context) : truth_of(tested);
    drop(context, tested);
    if (truth == TW_TRUE) {
      chosen = when->result;
      break;
    }
  }
  drop(context, subject);
  Value* result = nullptr;
  if (chosen != nullptr) {
    result = evaluate(chosen, context, flags);
  } else {
    result = new_value(context);
    result->null_indicator = -1;
  }
  return to_case_type(node, result, context);
}

Value* eval_nullif(sql_nullif* node, eval_context* context, eval_walk_callback callback, void* arg,
                   int32_t flags) {
  if (callback != nullptr) {
    walk(node->first, context, callback, arg, flags);
    walk(node->second, context, callback, arg, flags);
    return nullptr;
  }
  Value* first = evaluate(node->first, context, flags);
  Value* second = evaluate(node->second, context, flags);
  const int32_t truth = equal(first, second, context);
  drop(context, second);
  if (truth != TW_TRUE) return first;
  // A NULL of the first operand's type, on a copy of its own: the value may
  // be shared with the row's column or a literal.
  Value* result = duplicate_value(context->pool, first);
  drop(context, first);
  if (result == nullptr) fail(context, "HY001", "Memory allocation error");
  result->null_indicator = -1;
  return result;
}

Value* eval_coalesce(sql_coalesce* node, eval_context* context, eval_walk_callback callback,
                     void* arg, int32_t flags) {
  List* values = list_of(node->values);
  if (callback != nullptr) {
    for (ListEntry* e = ListFirst(values); e != nullptr; e = ListNext(e)) {
      walk(static_cast<Node*>(ListData(e)), context, callback, arg, flags);
    }
    return nullptr;
  }
  Value* last = nullptr;
  for (ListEntry* e = ListFirst(values); e != nullptr; e = ListNext(e)) {
    drop(context, last);
    last = evaluate(static_cast<Node*>(ListData(e)), context, flags);
    if (!is_null(last)) return last;
  }
  if (last == nullptr) {  // no argument at all: NULL
    last = new_value(context);
    last->null_indicator = -1;
  }
  return last;
}

// x IN (v1, ...): TRUE at the first element equal to x; otherwise UNKNOWN
// when x or an element is NULL, else FALSE. NOT IN is its negation, so a
// NULL among elements that all differ from x leaves it UNKNOWN too.
Value* eval_in_list(sql_in* node, eval_context* context, eval_walk_callback callback, void* arg,
                    int32_t flags) {
  List* values = list_of(node->values);
  if (callback != nullptr) {
    walk(node->operand, context, callback, arg, flags);
    for (ListEntry* e = ListFirst(values); e != nullptr; e = ListNext(e)) {
      walk(static_cast<Node*>(ListData(e)), context, callback, arg, flags);
    }
    return nullptr;
  }
  Value* subject = evaluate(node->operand, context, flags);
  int32_t truth = TW_FALSE;
  for (ListEntry* e = ListFirst(values); e != nullptr && truth != TW_TRUE; e = ListNext(e)) {
    Value* element = evaluate(static_cast<Node*>(ListData(e)), context, flags);
    const int32_t match = equal(subject, element, context);
    drop(context, element);
    if (match == TW_TRUE || match == TW_UNKNOWN) truth = match;
  }
  drop(context, subject);
  if (node->negated != 0 && truth != TW_UNKNOWN) truth = truth == TW_TRUE ? TW_FALSE : TW_TRUE;
  return truth_value(context, truth);
}

}  // namespace tw::executor
