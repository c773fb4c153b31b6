// evaluate_expr: the recursive dispatch of the evaluator over the plan's
// nodes, the operator stage with its truth tables, column references,
// parameters, literals and the folding caches, and check_expression.
#include <ctime>
#include <cstring>

#include "sqlengine/executor/cast.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/like_pattern.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_constr.h"
#include "support/tw_eval.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"
#include "tw/plan_select_item.h"

namespace tw::executor {

// The conditional expressions and IN over a value list (conditional.cc).
Value* eval_case(sql_case* node, eval_context* context, eval_walk_callback callback, void* arg,
                 int32_t flags);
Value* eval_nullif(sql_nullif* node, eval_context* context, eval_walk_callback callback, void* arg,
                   int32_t flags);
Value* eval_coalesce(sql_coalesce* node, eval_context* context, eval_walk_callback callback,
                     void* arg, int32_t flags);
Value* eval_in_list(sql_in* node, eval_context* context, eval_walk_callback callback, void* arg,
                    int32_t flags);
// The predicates over sub-queries (sub_query_predicates.cc).
Value* eval_exists(sql_exists* node, eval_context* context, eval_walk_callback callback);
Value* eval_in_query(sql_in* node, eval_context* context, eval_walk_callback callback, void* arg);
Value* eval_quantified(sql_quantified* node, eval_context* context, eval_walk_callback callback,
                       void* arg);
Value* eval_ex_query(Value* left, sql_expression* node, eval_context* context);

thread_local evaluation_state* detail::current_state __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr int32_t not_table[3] = {TW_TRUE, TW_FALSE, TW_UNKNOWN};
constexpr int32_t and_table[3][3] = {{TW_FALSE, TW_FALSE, TW_FALSE},
                                     {TW_FALSE, TW_TRUE, TW_UNKNOWN},
                                     {TW_FALSE, TW_UNKNOWN, TW_UNKNOWN}};
constexpr int32_t or_table[3][3] = {{TW_FALSE, TW_TRUE, TW_UNKNOWN},
                                    {TW_TRUE, TW_TRUE, TW_TRUE},
                                    {TW_UNKNOWN, TW_TRUE, TW_UNKNOWN}};

[[noreturn]] void fail(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

Value* null_value(eval_context* context) {
  Value* v = NewValue(context->pool, 0);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  v->type = TW_VALUE_INTEGER;
  v->length = 0;
  v->null_indicator = 1;
  v->payload.integer = 0;
  return v;
}

Value* shared(eval_context* context, Value* v) {
  Value* copy = duplicate_value_ex(context->pool, v);
  if (copy == nullptr) fail(context, "HY001", "Memory allocation error");
  return copy;
}

// An operator's result node, still without a type.
Value* new_result(tw_mem_handle* pool) {
  Value* result = NewValue(pool, 0);
  if (result == nullptr) return nullptr;
  result->type = 0;
  result->length = 0;
  result->null_indicator = 0;
  result->payload.integer = 0;
  return result;
}

int32_t truth_of(const Value* v) { return v == nullptr ? TW_UNKNOWN : get_trivalue_from_value(v); }

// The current row's own Value of a table's column in a plan (not a copy).
Value* row_column(eval_context* context, select_plan* plan, const sql_column_reference* ref) {
  Value* v = row_column_in(plan, ref);
  if (v == nullptr) fail(context, "HY000", "Data Read Error");
  // A column the driver reads on demand is read at its first use in the row.
  if (v->deferred != 0 && deferred_read(v) == -1) fail(context, "HY000", "Data Read Error");
  return v;
}

Value* row_value(eval_context* context, select_plan* plan, const sql_column_reference* ref) {
  return copy_of_row_column(row_column(context, plan, ref), context);
}

}  // namespace

Value* copy_of_row_column(Value* v, eval_context* context) {
  // A fixed-size value that shared would copy goes into the node spared for
  // it, as duplicate_value copies it: a scan reads every column of every row.
  evaluation_state* state = detail::current_state;
  Value* spare = state != nullptr ? state->spare : nullptr;
  if (spare != nullptr && spare->owner == context->pool && (v->owner != context->pool || v->copy_flag != 0) &&
      v->type != TW_VALUE_CHAR && v->type != TW_VALUE_BINARY && v->long_data == nullptr) {
    state->spare = nullptr;
    *spare = *v;
    spare->owner = context->pool;
    spare->extra_references = 0;
    spare->long_data = nullptr;
    return spare;
  }
  return shared(context, v);
}

namespace {

// A column of a derived table or of a join side read by another query: the
// value of the side's current row in its statement's IRD record (evaluated
// there first when still pending), null-extension mark included.
Value* source_row_value(eval_context* context, const sql_column_reference* ref) {
  engine_statement* s = ref->holder_plan->statement;
  engine_descriptor* ird = s->ird_current != nullptr ? s->ird_current : s->ird;
  const int32_t n = ref->column_index + 1;
  if (ird == nullptr || ird->records == nullptr || n < 1 || n > ird->count) {
    fail(context, "HY000", "Data Read Error");
  }
  engine_descriptor_record* record = &ird->records[n];
  const bool pending = record->deferred_pending != 0;
  Value* v = __extract_deferred(record);
  if (v == nullptr) {
    if (pending) fail(context, "HY000", "Data Read Error");
    return null_value(context);  // the side has given no row yet
  }
  // A copy of its own: a reader (SQLGetData in pieces) marks its Value, and
  // the side's row is read again for every pair it is joined in. A value
  // null-extended there is a plain NULL here, so that clearing the mark of
  // this query's own row (a join around it) leaves it NULL.
  Value* copy = duplicate_value(context->pool, v);
  if (copy == nullptr) fail(context, "HY001", "Memory allocation error");
  copy->piece_offset = 0;
  if ((copy->null_indicator & TW_NULL_EXTENSION_MARK) != 0) copy->null_indicator = -1;
  return copy;
}

// Whether a column of another query's select list is read from that query's
// current row: a column of a derived table or a join side, outside the
// query that computes it, once that query has a statement of its own.
bool reads_source_row(const sql_column_reference* ref) {
  const select_plan* holder = ref->holder_plan;
  if (holder == nullptr || ref->select_item == nullptr || ref->table_index == -1) return false;
  const evaluation_state* state = detail::current_state;
  if (state != nullptr && state->plan == holder) return false;
  const engine_statement* s = holder->statement;
  return s != nullptr && s->rs != nullptr;
}

// Whether the plan is a derived table (a query in the FROM of its outer one).
bool is_derived_table(const select_plan* plan) {
  const select_plan* outer = plan->outer;
  if (outer == nullptr || outer->tables == nullptr) return false;
  for (int32_t i = 0; i < outer->table_count; ++i) {
    const Node* source = outer->tables[i] != nullptr ? outer->tables[i]->nested_source : nullptr;
    if (source != nullptr && source->kind == TW_KIND_QUERY &&
        reinterpret_cast<const sql_query*>(source)->plan == plan) {
      return true;
    }
  }
  return false;
}

// A column of a derived table: the current row's value of the derived
// query's result column, which its internal statement holds in its IRD (the
// row may come again from its result set, long after the query made it).
Value* derived_column(eval_context* context, const sql_column_reference* ref) {
  const engine_statement* owner = ref->holder_plan->statement;
  const engine_descriptor* ird = owner != nullptr ? owner->ird_current : nullptr;
  const int32_t number = ref->column_index + 1;
  if (ird == nullptr || ird->records == nullptr || number < 1 || number > ird->count) {
    fail(context, "HY000", "Data Read Error");
  }
  engine_descriptor_record* record = &ird->records[number];
  Value* v = record->deferred_pending != 0 ? __extract_deferred(record) : record->value;
  if (v == nullptr) fail(context, "HY000", "Data Read Error");
  return shared(context, v);
}

// The plan whose current row holds a column of a base table: the one named
// in the reference, else the query being evaluated.
select_plan* plan_of_row_column(const sql_column_reference* ref) {
  if (ref->holder_plan != nullptr) return ref->holder_plan;
  const evaluation_state* state = detail::current_state;
  return state != nullptr ? state->plan : nullptr;
}

Value* column_reference(sql_column_reference* ref, eval_context* context,
                        eval_walk_callback callback, void* arg, int32_t flags) {
  if (ref->attached_value != nullptr) return shared(context, ref->attached_value);
  if (callback != nullptr) {
    callback(reinterpret_cast<Node*>(ref), arg);
    return nullptr;
  }
  if (ref->select_item != nullptr && ref->holder_plan != nullptr &&
      is_derived_table(ref->holder_plan)) {
    return derived_column(context, ref);
  }
  if (ref->referenced_expression != nullptr) {
    return evaluate_expr(ref->referenced_expression, context, callback, arg, flags);
  }
  if (reads_source_row(ref)) return source_row_value(context, ref);
  if (ref->select_item != nullptr && ref->select_item->sublist != nullptr) {
    return evaluate_expr(ref->select_item->sublist->expression, context, callback, arg, flags);
  }
  return row_value(context, plan_of_row_column(ref), ref);
}

Value* parameter(sql_parameter_marker* marker, eval_context* context) {
  if (marker->number < 0 || marker->bound_value == nullptr) {
    fail(context, "HY000", "Parameter not bound");
  }
  return shared(context, marker->bound_value);
}

// A literal's Value, made once into its node's cache.
Value* cached_literal(Node* node, Value** cache, eval_context* context) {
  if (*cache == nullptr) {
    Value* v = extract_value(reinterpret_cast<Value*>(node), context->pool, context->stmt);
    if (v == nullptr) fail(context, "HY001", "Memory allocation error");
    *cache = v;
  }
  return *cache;
}

// One operand of an expression node by the caching rules; constant tells
// whether it may take part in folding.
Value* operand(Node* node, Value** cache, eval_context* context, eval_walk_callback callback,
               void* arg, int32_t flags, bool& constant) {
  if (node == nullptr) {
    constant = true;
    return nullptr;
  }
  constant = false;
  if ((flags & TW_EVAL_NO_CACHE) != 0) {
    return evaluate_expr(node, context, callback, arg, flags);
  }
  if (node->kind == TW_KIND_EXPRESSION) {
    auto* e = reinterpret_cast<sql_expression*>(node);
    if (e->folded != nullptr) {
      constant = true;
      return callback != nullptr ? nullptr : shared(context, e->folded);
    }
  }
  if (callback == nullptr && node->kind == TW_KIND_VALUE) {
    constant = true;
    return shared(context, cached_literal(node, cache, context));
  }
  return evaluate_expr(node, context, callback, arg, flags);
}

// What a comparison's operand is when it needs no evaluation of its own.
enum class at_hand { no, constant, varies };

// A column of the current row and a bound parameter vary; a folded
// expression and (where caches are filled) a literal are constants.
at_hand operand_at_hand(const Node* node, int32_t flags) {
  if (node == nullptr) return at_hand::no;
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE:
      return is_row_column(node) ? at_hand::varies : at_hand::no;
    case TW_KIND_PARAMETER_MARKER: {
      const auto* marker = reinterpret_cast<const sql_parameter_marker*>(node);
      return marker->number >= 0 && marker->bound_value != nullptr ? at_hand::varies : at_hand::no;
    }
    case TW_KIND_VALUE:
      return (flags & TW_EVAL_NO_CACHE) == 0 ? at_hand::constant : at_hand::no;
    case TW_KIND_EXPRESSION:
      return reinterpret_cast<const sql_expression*>(node)->folded != nullptr ? at_hand::constant : at_hand::no;
    default:
      return at_hand::no;
  }
}

// Whether row_truth decides a condition from values at hand: comparisons
// of which an operand varies, and AND, OR and NOT over such conditions, a
// few levels deep (each level of a long chain the evaluation goes through
// asks again). The shape alone is looked at; nothing is read.
bool decidable(const Node* node, int32_t flags, int32_t depth = 0) {
  if (node == nullptr || node->kind != TW_KIND_EXPRESSION || depth > 8) return false;
  const auto* e = reinterpret_cast<const sql_expression*>(node);
  if (e->folded != nullptr) return false;
  switch (e->expr_class) {
    case TW_EXPR_OPERATOR: {
      if (e->op < TW_OP_LT || e->op > TW_OP_NE) return false;
      const at_hand l = operand_at_hand(e->left, flags);
      const at_hand r = operand_at_hand(e->right, flags);
      // Two constants are the folding's business.
      return l != at_hand::no && r != at_hand::no && (l == at_hand::varies || r == at_hand::varies);
    }
    case TW_EXPR_AND:
    case TW_EXPR_OR:
      return decidable(e->right, flags, depth + 1) && decidable(e->left, flags, depth + 1);
    case TW_EXPR_NOT:
      return e->left == nullptr && decidable(e->right, flags, depth + 1);
    default:
      return false;
  }
}

// An operand's value where the comparison may read it in place: the value
// the evaluation's copy would equal. Null when only a copy would do (a
// parameter's or literal's long or buffered data held elsewhere): the
// caller then evaluates, which reads nothing twice that could change.
const Value* value_at_hand(Node* node, Value** cache, eval_context* context) {
  switch (node->kind) {
    case TW_KIND_COLUMN_REFERENCE:
      return read_row_column(node, context);
    case TW_KIND_EXPRESSION:
      return reinterpret_cast<sql_expression*>(node)->folded;
    default: {
      const Value* v = node->kind == TW_KIND_VALUE ? cached_literal(node, cache, context)
                                                   : reinterpret_cast<sql_parameter_marker*>(node)->bound_value;
      const bool buffered = v->type == TW_VALUE_CHAR || v->type == TW_VALUE_BINARY ||
                            v->type == TW_VALUE_LONG_CHAR || v->type == TW_VALUE_LONG_BINARY;
      // shared() hands out this very node when the pool owns it.
      const bool same_node = v->owner == context->pool && v->copy_flag == 0;
      return v->long_data == nullptr && (!buffered || same_node) ? v : nullptr;
    }
  }
}

// The truth of a decidable condition as its evaluation gives it (the same
// operands read in the same order, the same AND chain rule), -1 when an
// operand is only to be had as a copy.
int32_t decide(Node* node, eval_context* context, int32_t flags) {
  auto* e = reinterpret_cast<sql_expression*>(node);
  switch (e->expr_class) {
    case TW_EXPR_OPERATOR: {
      const Value* l = value_at_hand(e->left, &e->left_value, context);
      if (l == nullptr) return -1;
      const Value* r = value_at_hand(e->right, &e->right_value, context);
      if (r == nullptr) return -1;
      return compare_truth(e->op, l, r, context);
    }
    case TW_EXPR_NOT: {
      const int32_t r = decide(e->right, context, flags);
      return r == -1 ? -1 : not_table[r];
    }
    default: {
      const int32_t l = decide(e->left, context, flags);
      if (l == -1) return -1;
      // The chain rule of expression(): a left AND not TRUE ends the chain.
      if (e->expr_class == TW_EXPR_AND && (flags & TW_EVAL_WHERE) != 0 && l != TW_TRUE &&
          reinterpret_cast<const sql_expression*>(e->left)->expr_class == TW_EXPR_AND) {
        return l;
      }
      const int32_t r = decide(e->right, context, flags);
      if (r == -1) return -1;
      return e->expr_class == TW_EXPR_AND ? and_table[l][r] : or_table[l][r];
    }
  }
}

Value* expression(sql_expression* node, eval_context* context, eval_walk_callback callback,
                  void* arg, int32_t flags) {
  if (callback == nullptr && node->folded != nullptr) return shared(context, node->folded);
  if (callback == nullptr) {
    // A test of the row against constants or its own columns needs no
    // operand copies and no results on the way.
    const int32_t truth = row_truth(reinterpret_cast<Node*>(node), context, flags);
    if (truth != -1) {
      Value* result = new_result(context->pool);
      if (result == nullptr) fail(context, "HY001", "Memory allocation error");
      set_trivalue_in_value(result, truth);
      return result;
    }
  }
  bool left_constant = false;
  held_value left(context->pool,
                  operand(node->left, &node->left_value, context, callback, arg, flags, left_constant));
  if (callback == nullptr && node->expr_class == TW_EXPR_AND && (flags & TW_EVAL_WHERE) != 0 &&
      node->left != nullptr) {
    const int32_t k = node->left->kind;
    const bool chain = (k == TW_KIND_EXPRESSION &&
                        reinterpret_cast<sql_expression*>(node->left)->expr_class == TW_EXPR_AND) ||
                       (k >= TW_KIND_EXISTS && k <= TW_KIND_IN);
    if (chain && truth_of(left.get()) != TW_TRUE && left.get() != nullptr) return left.take();
  }
  if (node->right != nullptr && node->right->kind == TW_KIND_QUERY) {
    // A scalar sub-query: its one row's first column is the right operand.
    if (callback != nullptr) return nullptr;
    return eval_ex_query(left.get(), node, context);
  }
  bool right_constant = false;
  const held_value right(context->pool, operand(node->right, &node->right_value, context, callback, arg,
                                                flags, right_constant));
  if (callback != nullptr) return nullptr;
  Value* result = eval_expression(node, left.get(), right.get(), context);
  if (result == nullptr) fail(context, "HY001", "Memory allocation error");
  if ((flags & TW_EVAL_NO_CACHE) == 0 && left_constant && right_constant) {
    node->folded = shared(context, result);
  }
  return result;
}

Value* like_predicate(sql_like* node, eval_context* context, eval_walk_callback callback,
                      void* arg) {
  if (callback != nullptr) return evaluate_expr(node->operand, context, callback, arg, 0);
  int32_t truth = TW_UNKNOWN;
  {
    const held_value subject(context->pool, evaluate_expr(node->operand, context, nullptr, nullptr, 0));
    if (subject.get() != nullptr && subject.get()->null_indicator == 0 &&
        !(node->program != nullptr && node->program->null_indicator != 0)) {
      truth = check_like(node, subject.get()) != 0 ? TW_TRUE : TW_FALSE;
      if (node->negated != 0) truth = not_table[truth];
    }
  }
  Value* result = null_value(context);
  set_trivalue_in_value(result, truth);
  return result;
}

Value* null_predicate(sql_null_test* node, eval_context* context, eval_walk_callback callback,
                      void* arg) {
  if (callback != nullptr) return evaluate_expr(node->column, context, callback, arg, 0);
  Value* tested = evaluate_expr(node->column, context, nullptr, nullptr, 0);
  const bool is_null = tested == nullptr || tested->null_indicator != 0;
  if (tested != nullptr) release_value(context->pool, tested);
  Value* result = null_value(context);
  set_trivalue_in_value(result, (is_null != (node->negated != 0)) ? TW_TRUE : TW_FALSE);
  return result;
}

// CAST is the conversion layer's: it is reached through the connection's
// function table, and the operand is released after it.
Value* cast(sql_cast* node, eval_context* context, eval_walk_callback callback, void* arg,
            int32_t flags) {
  const held_value operand(context->pool, evaluate_expr(node->operand, context, callback, arg, flags));
  if (callback != nullptr) return nullptr;
  engine_statement* stmt = context->stmt;
  const engine_function_table* functions =
      stmt != nullptr && stmt->dbc != nullptr ? stmt->dbc->functions : nullptr;
  if (functions == nullptr || functions->eval_cast == nullptr) {
    fail(context, "HY000", "Unexpected type in eval expr");
  }
  Value* result = functions->eval_cast(reinterpret_cast<Node*>(node), context, operand.get());
  // The declared size is the expression's, not an assignment's.
  result = fit_cast_result(reinterpret_cast<Node*>(node), context, operand.get(), result);
  if (result == nullptr) fail(context, "HY001", "Memory allocation error");
  return result;
}

void local_now(eval_context* context, std::tm& out) {
  std::time_t t = context->stmt != nullptr && context->stmt->exec_start != 0
                      ? static_cast<std::time_t>(context->stmt->exec_start)
                      : std::time(nullptr);
  localtime_r(&t, &out);
}

}  // namespace

Value* read_row_column(const Node* expression, eval_context* context) {
  const auto* ref = reinterpret_cast<const sql_column_reference*>(expression);
  return row_column(context, plan_of_row_column(ref), ref);
}

int32_t row_columns_truth(int32_t op, const Node* left, const Node* right, eval_context* context) {
  if (op < TW_OP_LT || op > TW_OP_NE || !is_row_column(left) || !is_row_column(right)) return -1;
  // A join's condition is tested on every pair: the copies that evaluating
  // the operands makes would only be dropped.
  const Value* l = read_row_column(left, context);
  const Value* r = read_row_column(right, context);
  return compare_truth(op, l, r, context);
}

int32_t row_truth(Node* condition, eval_context* context, int32_t flags) {
  return decidable(condition, flags) ? decide(condition, context, flags) : -1;
}

evaluation_state* current_evaluation_state() { return detail::current_state; }

}  // namespace tw::executor

using namespace tw::executor;

extern "C" {

Value* evaluate_expr(Node* node, eval_context* context, eval_walk_callback callback, void* arg,
                     int32_t flags) {
  for (;;) {
    if (node == nullptr) return null_value(context);
    switch (node->kind) {
      case TW_KIND_SELECT_SUBLIST:
        node = reinterpret_cast<sql_select_sublist*>(node)->expression;
        continue;
      case TW_KIND_COLUMN_REFERENCE:
        return column_reference(reinterpret_cast<sql_column_reference*>(node), context, callback,
                                arg, flags);
      case TW_KIND_CAST:
        return cast(reinterpret_cast<sql_cast*>(node), context, callback, arg, flags);
      case TW_KIND_FUNCTION_CALL: {
        Value* v = exec_function(reinterpret_cast<sql_function_call*>(node), context, callback, arg);
        if (v == nullptr && callback == nullptr) fail(context, "HY001", "Memory allocation error");
        return v;
      }
      case TW_KIND_SET_FUNCTION:
        return eval_set_function(reinterpret_cast<sql_set_function*>(node), context, callback,
                                 arg);
      case TW_KIND_LIKE:
        if ((flags & TW_EVAL_SKIP_PREDICATES) != 0) return null_value(context);
        return like_predicate(reinterpret_cast<sql_like*>(node), context, callback, arg);
      case TW_KIND_NULL_TEST:
        if ((flags & TW_EVAL_SKIP_PREDICATES) != 0) return null_value(context);
        return null_predicate(reinterpret_cast<sql_null_test*>(node), context, callback, arg);
      case TW_KIND_CASE:
        return eval_case(reinterpret_cast<sql_case*>(node), context, callback, arg, flags);
      case TW_KIND_NULLIF:
        return eval_nullif(reinterpret_cast<sql_nullif*>(node), context, callback, arg, flags);
      case TW_KIND_COALESCE:
        return eval_coalesce(reinterpret_cast<sql_coalesce*>(node), context, callback, arg,
                             flags);
      case TW_KIND_IN: {
        auto* in = reinterpret_cast<sql_in*>(node);
        if ((flags & TW_EVAL_SKIP_PREDICATES) != 0) return null_value(context);
        if (in->values == nullptr) return eval_in_query(in, context, callback, arg);
        return eval_in_list(in, context, callback, arg, flags);
      }
      case TW_KIND_EXISTS:
        return eval_exists(reinterpret_cast<sql_exists*>(node), context, callback);
      case TW_KIND_QUANTIFIED:
        return eval_quantified(reinterpret_cast<sql_quantified*>(node), context, callback, arg);
      case TW_KIND_EXPRESSION:
        return expression(reinterpret_cast<sql_expression*>(node), context, callback, arg, flags);
      case TW_KIND_VALUE: {
        Value* v = extract_value(reinterpret_cast<Value*>(node), context->pool, context->stmt);
        if (v == nullptr) fail(context, "HY001", "Memory allocation error");
        return v;
      }
      case TW_KIND_PARAMETER_MARKER:
        return parameter(reinterpret_cast<sql_parameter_marker*>(node), context);
      case TW_PLAN_SELECT_ITEM: {  // a derived column: its select item's expression
        auto* item = reinterpret_cast<plan_select_item*>(node);
        node = item->sublist != nullptr ? item->sublist->expression : nullptr;
        continue;
      }
      default:
        fail(context, "HY000", "Unexpected type in eval expr");
    }
  }
}

Value* eval_expression(sql_expression* node, Value* left, Value* right, eval_context* context) {
  Value* result = new_result(context->pool);
  if (result == nullptr) return nullptr;
  switch (node->expr_class) {
    case TW_EXPR_OR:
      set_trivalue_in_value(result, or_table[truth_of(left)][truth_of(right)]);
      break;
    case TW_EXPR_AND:
      set_trivalue_in_value(result, and_table[truth_of(left)][truth_of(right)]);
      break;
    case TW_EXPR_NOT:
      set_trivalue_in_value(result, not_table[truth_of(right)]);
      break;
    case TW_EXPR_OPERATOR: {
      Value none{};
      none.kind = TW_KIND_VALUE;
      none.type = TW_VALUE_INTEGER;
      none.null_indicator = 1;
      const Value* l = left != nullptr ? left : &none;
      const Value* r = right != nullptr ? right : &none;
      switch (node->op) {
        case TW_OP_PLUS: eval_plus(l, r, result, context); break;
        case TW_OP_MINUS: eval_minus(l, r, result, context); break;
        case TW_OP_CONCAT:
          if (!eval_concat(l, r, result, context)) {
            release_value(context->pool, result);
            return nullptr;
          }
          break;
        case TW_OP_MULTIPLY: eval_product(l, r, result, context); break;
        case TW_OP_DIVIDE: eval_div(l, r, result, context); break;
        case TW_OP_NEGATE: eval_uminus(r, result, context); break;
        case TW_OP_LT: case TW_OP_GT: case TW_OP_GE: case TW_OP_LE: case TW_OP_EQ: case TW_OP_NE:
          compare_values_into(node->op, l, r, result, context);
          break;
        default:
          break;
      }
      break;
    }
    default:
      tw::raise_eval_error(context, "ODBC3.0", "HY000", "Unexpected bool expression");
  }
  return result;
}

Value* extract_value(Value* literal, tw_mem_handle* pool, engine_statement* stmt) {
  if (literal->type <= TW_VALUE_DAY_TIME_INTERVAL) return duplicate_value_ex(pool, literal);
  Value* v = NewValue(pool, 0);
  if (v == nullptr) return nullptr;
  const int32_t inline_data = v->inline_data;
  std::memcpy(reinterpret_cast<char*>(v) + sizeof(int32_t),
              reinterpret_cast<const char*>(literal) + sizeof(int32_t), sizeof(Value) - sizeof(int32_t));
  v->extra_references = 0;
  v->owner = pool;
  v->long_data = nullptr;
  v->inline_data = inline_data;
  v->copy_flag = 0;
  const void* raw = literal->payload.data;
  std::tm now{};
  eval_context clock{};
  clock.stmt = stmt;
  switch (literal->type) {
    case TW_VALUE_CURRENT_DATE:
      local_now(&clock, now);
      v->type = TW_VALUE_DATE;
      v->payload.date = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(now.tm_year + 1900),
                                        static_cast<SQLUSMALLINT>(now.tm_mon + 1),
                                        static_cast<SQLUSMALLINT>(now.tm_mday)};
      break;
    case TW_VALUE_CURRENT_TIME:
      local_now(&clock, now);
      v->type = TW_VALUE_TIME;
      v->payload.time = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(now.tm_hour),
                                        static_cast<SQLUSMALLINT>(now.tm_min),
                                        static_cast<SQLUSMALLINT>(now.tm_sec)};
      break;
    case TW_VALUE_CURRENT_TIMESTAMP:
      local_now(&clock, now);
      v->type = TW_VALUE_TIMESTAMP;
      v->payload.timestamp = SQL_TIMESTAMP_STRUCT{
          static_cast<SQLSMALLINT>(now.tm_year + 1900), static_cast<SQLUSMALLINT>(now.tm_mon + 1),
          static_cast<SQLUSMALLINT>(now.tm_mday),       static_cast<SQLUSMALLINT>(now.tm_hour),
          static_cast<SQLUSMALLINT>(now.tm_min),        static_cast<SQLUSMALLINT>(now.tm_sec),
          0};
      break;
    case TW_VALUE_USER: {
      const char* uid = nullptr;
      if (stmt != nullptr && stmt->dbc != nullptr && stmt->dbc->attributes != nullptr) {
        uid = get_attribute_value(stmt->dbc->attributes, "UID");
      }
      release_value(pool, v);
      const size_t n = uid != nullptr ? std::strlen(uid) : 0;
      v = NewValue(pool, static_cast<int32_t>(n) + 1);
      if (v == nullptr) return nullptr;
      v->type = TW_VALUE_CHAR;
      v->length = static_cast<int32_t>(n);
      v->null_indicator = uid != nullptr ? 0 : -1;
      std::memcpy(v->payload.text, uid != nullptr ? uid : "", n + 1);
      break;
    }
    case 19: v->type = TW_VALUE_INTEGER; std::memcpy(&v->payload.integer, raw, 4); break;
    case 20: {
      int16_t s;
      std::memcpy(&s, raw, 2);
      v->type = TW_VALUE_INTEGER;
      v->payload.integer = s;
      break;
    }
    case 21: v->type = TW_VALUE_INTEGER; v->payload.integer = *static_cast<const int8_t*>(raw); break;
    case 22: v->type = TW_VALUE_DOUBLE; std::memcpy(&v->payload.dbl, raw, 8); break;
    case 23: v->type = TW_VALUE_DATE; std::memcpy(&v->payload.date, raw, 6); break;
    case 24: v->type = TW_VALUE_TIME; std::memcpy(&v->payload.time, raw, 6); break;
    case 25: v->type = TW_VALUE_TIMESTAMP; std::memcpy(&v->payload.timestamp, raw, 16); break;
    case 26:
      v->type = TW_VALUE_YEAR_MONTH_INTERVAL;
      std::memcpy(&v->payload.interval, raw, sizeof(SQL_INTERVAL_STRUCT));
      break;
    case 27: v->type = TW_VALUE_NUMERIC; std::memcpy(&v->payload.numeric, raw, 19); break;
    case 28: v->type = TW_VALUE_BIGINT; std::memcpy(&v->payload.big, raw, 8); break;
    default:
      break;
  }
  return v;
}

int32_t check_expression(int32_t* result, Node* condition, tw_mem_handle* pool) {
  int32_t dummy = 0;
  if (result == nullptr) result = &dummy;
  *result = 0;
  eval_context context{};
  try {
    context.stmt = nullptr;
    context.pool = pool;
    context.evaluate = evaluate_expr;
    Value* v = evaluate_expr(condition, &context, nullptr, nullptr, TW_EVAL_NO_CACHE);
    if (v == nullptr) return -1;
    *result = get_trivalue_from_value(v) == TW_TRUE ? 1 : 0;
    release_value(pool, v);
    return 0;
  } catch (const tw::eval_jump&) {
    *result = 0;
    return context.error_code != 0 ? context.error_code : -1;
  } catch (...) {
    *result = 0;
    return -1;
  }
}

}  // extern "C"
