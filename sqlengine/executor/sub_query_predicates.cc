// The evaluator's sub-query paths: EXISTS, IN over a sub-query, the
// quantified comparisons (ALL, ANY, SOME) and the scalar sub-query of an
// operator, each reading the sub-query's rows through its internal
// statement's result set, with SQL-92's answers over NULLs and empty sets.
#include <cstring>
#include <new>
#include <string>

#include "sqlengine/compiler/balanced_tree.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/table_scan.h"
#include "tw/plan_records.h"

namespace tw::executor {
namespace {

[[noreturn]] void fail(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

constexpr int32_t kNot[3] = {TW_TRUE, TW_FALSE, TW_UNKNOWN};

Value* truth_value(eval_context* context, int32_t truth) {
  Value* v = NewValue(context->pool, 0);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  v->kind = TW_KIND_VALUE;
  v->type = TW_VALUE_INTEGER;
  v->length = 0;
  v->null_indicator = 0;
  v->payload.integer = 0;
  set_trivalue_in_value(v, truth);
  return v;
}

// The sub-query's plan, made current for its outer values: re-run when it is
// correlated and an outer value changed (or it never ran). Its internal
// statement, ready to be fetched.
engine_statement* refreshed(sql_query* query, eval_context* context, int32_t* changed) {
  select_plan* plan = query != nullptr ? query->plan : nullptr;
  int32_t moved = 0;
  if (plan == nullptr || plan->statement == nullptr || refresh_correlated_querie(plan, &moved) != 0) {
    fail(context, "HY001", "Memory allocation error");
  }
  if (changed != nullptr) *changed = moved;
  engine_statement* s = plan->statement;
  if (plan->fetcher == nullptr) fail(context, "HY000", "Rowset error in sub query");
  return s;
}

// One fetch of the sub-query: true when a row is in place, false at its end.
bool fetch(sql_query* query, engine_statement* s, int32_t orientation, eval_context* context) {
  const int32_t rc = query->plan->fetcher(s, orientation, 0);
  if (rc == 100) return false;
  if (rc != 0 && rc != 1) fail(context, "HY000", "Rowset error in sub query");
  return true;
}

// The current row's first column (the record's own Value: not the caller's
// to release).
Value* first_column(engine_statement* s, eval_context* context) {
  engine_descriptor* ird = s->ird_current;
  if (ird == nullptr || ird->records == nullptr || ird->count < 1) {
    fail(context, "HY000", "Rowset error in sub query");
  }
  engine_descriptor_record* record = &ird->records[1];
  Value* v = record->deferred_pending != 0 ? __extract_deferred(record) : record->value;
  if (v == nullptr) fail(context, "HY000", "Rowset error in sub query");
  return v;
}

// x op v under the comparison operators' rules: UNKNOWN when either is NULL.
int32_t compare(int32_t op, const Value* x, const Value* v, eval_context* context) {
  Value* scratch = truth_value(context, TW_FALSE);
  compare_values_into(op, x, v, scratch, context);
  const int32_t truth = get_trivalue_from_value(scratch);
  release_value(context->pool, scratch);
  return truth;
}

// x op ALL (rows) or x op ANY (rows): ALL is TRUE over no rows, FALSE at the
// first row for which the comparison is FALSE, else UNKNOWN when one was
// UNKNOWN; ANY is FALSE over no rows, TRUE at the first TRUE comparison,
// else UNKNOWN when one was UNKNOWN.
int32_t quantify(sql_query* query, int32_t op, bool all, const Value* x, eval_context* context) {
  engine_statement* s = refreshed(query, context, nullptr);
  int32_t truth = all ? TW_TRUE : TW_FALSE;
  const int32_t decisive = all ? TW_FALSE : TW_TRUE;
  for (bool row = fetch(query, s, SQL_FETCH_FIRST, context); row;
       row = fetch(query, s, SQL_FETCH_NEXT, context)) {
    const int32_t r = compare(op, x, first_column(s, context), context);
    if (r == decisive) return decisive;
    if (r == TW_UNKNOWN) truth = TW_UNKNOWN;
  }
  return truth;
}

// What IN keeps of its sub-query's rows (in the node, on the plan's
// memory): the keys of the values of one type, whether a NULL or a row was
// seen, and the run of the sub-query they come from. Complete (the node's
// flag) when every row was read and every value had the type.
struct in_values {
  uint64_t serial = 0;
  balanced_tree* tree = nullptr;
  int32_t value_type = 0;
  bool null_seen = false;
  bool rows_seen = false;
};

// Only types whose equality is equality of their bytes are kept; texts
// compare padded with blanks, so their key leaves trailing blanks out.
bool keyable(int32_t type) {
  switch (type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: case TW_VALUE_BIGINT: case TW_VALUE_CHAR:
    case TW_VALUE_DATE: case TW_VALUE_TIME: case TW_VALUE_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

std::string key_of(const Value* v) {
  const auto* p = reinterpret_cast<const char*>(&v->payload);
  switch (v->type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: return std::string(p, 4);
    case TW_VALUE_BIGINT: return std::string(p, 8);
    case TW_VALUE_DATE: case TW_VALUE_TIME: return std::string(p, 6);
    case TW_VALUE_TIMESTAMP: return std::string(p, 16);
    default: {
      std::string text = v->payload.text != nullptr ? std::string(v->payload.text) : std::string();
      const size_t end = text.find_last_not_of(' ');
      text.erase(end == std::string::npos ? 0 : end + 1);
      return text;
    }
  }
}

// A fresh, empty record of the sub-query's current run for values of the
// type; NULL when none can be made (the rows are then read every time).
in_values* fresh_values(sql_in* node, engine_statement* s, int32_t type) {
  auto* kept = static_cast<in_values*>(node->value_tree);
  tw_mem_handle* pool = plan_memory(s);
  if (kept == nullptr) {
    void* block = tw_mem_alloc(pool, sizeof(in_values));
    if (block == nullptr) return nullptr;
    kept = new (block) in_values;
    node->value_tree = kept;
  }
  if (kept->tree != nullptr) TREEdelete(kept->tree);
  kept->tree = nullptr;
  node->tree_complete = 0;
  kept->serial = run_serial(s);
  kept->value_type = type;
  kept->null_seen = false;
  kept->rows_seen = false;
  if (!keyable(type) || TREEnew(&kept->tree, 0, mem_compare, nullptr, nullptr, pool) != TREE_OK) {
    kept->tree = nullptr;
  }
  return kept;
}

// x IN (rows), from the kept values when they are complete for the
// sub-query's current run and x's type, else by reading the rows (and
// keeping them on the way).
int32_t in_rows(sql_in* node, const Value* x, eval_context* context) {
  engine_statement* s = refreshed(node->subquery, context, nullptr);
  auto* kept = static_cast<in_values*>(node->value_tree);
  if (kept != nullptr && node->tree_complete != 0 && kept->tree != nullptr &&
      kept->serial == run_serial(s) && kept->value_type == x->type) {
    if (!kept->rows_seen) return TW_FALSE;
    if (x->null_indicator != 0) return TW_UNKNOWN;
    const std::string key = key_of(x);
    if (TREElookup(kept->tree, key.data(), static_cast<int32_t>(key.size()), nullptr) == TREE_OK) {
      return TW_TRUE;
    }
    return kept->null_seen ? TW_UNKNOWN : TW_FALSE;
  }
  kept = fresh_values(node, s, x->type);
  bool complete = kept != nullptr && kept->tree != nullptr;
  int32_t truth = TW_FALSE;
  for (bool row = fetch(node->subquery, s, SQL_FETCH_FIRST, context); row;
       row = fetch(node->subquery, s, SQL_FETCH_NEXT, context)) {
    const Value* v = first_column(s, context);
    if (complete) {
      kept->rows_seen = true;
      if (v->null_indicator != 0) {
        kept->null_seen = true;
      } else if (v->type != kept->value_type) {
        complete = false;
      } else {
        const std::string key = key_of(v);
        if (TREElookup(kept->tree, key.data(), static_cast<int32_t>(key.size()), nullptr) != TREE_OK &&
            TREEinsert(kept->tree, key.data(), static_cast<int32_t>(key.size()), nullptr) != TREE_OK) {
          complete = false;
        }
      }
    }
    const int32_t r = compare(TW_OP_EQ, x, v, context);
    if (r == TW_TRUE) return TW_TRUE;  // the rows after it are not read: not complete
    if (r == TW_UNKNOWN) truth = TW_UNKNOWN;
  }
  if (complete) node->tree_complete = 1;
  return truth;
}

Value* operand(Node* node, eval_context* context) {
  Value* v = evaluate_expr(node, context, nullptr, nullptr, 0);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  return v;
}

// A NULL of the sub-query's result type: what a scalar sub-query without
// rows gives.
Value* null_of(engine_statement* s, eval_context* context) {
  int32_t type = TW_VALUE_INTEGER;
  const engine_descriptor* ird = s->ird_current;
  if (ird != nullptr && ird->records != nullptr && ird->count >= 1) {
    const int32_t described = sql_to_value_type(ird->records[1].concise_type);
    if (described != TW_VALUE_NO_TYPE && described < TW_VALUE_LONG_CHAR) type = described;
  }
  const bool buffer = type == TW_VALUE_CHAR || type == TW_VALUE_BINARY;
  Value* v = NewValue(context->pool, buffer ? 1 : 0);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  v->kind = TW_KIND_VALUE;
  v->type = type;
  v->length = 0;
  v->data_length = 0;
  v->null_indicator = -1;
  if (buffer) {
    static_cast<char*>(v->payload.data)[0] = '\0';
  } else {
    v->payload.big = bigint{};
  }
  return v;
}

}  // namespace

Value* eval_exists(sql_exists* node, eval_context* context, eval_walk_callback callback) {
  if (callback != nullptr) return nullptr;
  engine_statement* s = refreshed(node->subquery, context, nullptr);
  int32_t truth = fetch(node->subquery, s, SQL_FETCH_FIRST, context) ? TW_TRUE : TW_FALSE;
  if (node->negated != 0) truth = kNot[truth];
  return truth_value(context, truth);
}

namespace {

// A predicate of an operand over a sub-query's rows (IN, the quantified
// comparisons): with a walk callback only the operand is walked (NULL);
// else test(x) gives the truth for the operand's value x, which is released
// however the test ends, negated when the node is.
template <typename Predicate, typename Test>
Value* operand_over_rows(const Predicate* node, eval_context* context, eval_walk_callback callback,
                         void* arg, Test test) {
  if (callback != nullptr) {
    Value* walked = evaluate_expr(node->operand, context, callback, arg, 0);
    if (walked != nullptr) release_value(context->pool, walked);
    return nullptr;
  }
  Value* x = operand(node->operand, context);
  int32_t truth = TW_FALSE;
  try {
    truth = test(x);
  } catch (...) {
    release_value(context->pool, x);
    throw;
  }
  release_value(context->pool, x);
  if (node->negated != 0) truth = kNot[truth];
  return truth_value(context, truth);
}

}  // namespace

Value* eval_in_query(sql_in* node, eval_context* context, eval_walk_callback callback, void* arg) {
  // x IN (rows) is x = ANY (rows); NOT IN its negation.
  return operand_over_rows(node, context, callback, arg,
                           [&](Value* x) { return in_rows(node, x, context); });
}

Value* eval_quantified(sql_quantified* node, eval_context* context, eval_walk_callback callback,
                       void* arg) {
  return operand_over_rows(node, context, callback, arg, [&](Value* x) {
    return quantify(node->subquery, node->op, node->quantifier == TW_COMPARE_ALL, x, context);
  });
}

Value* eval_ex_query(Value* left, sql_expression* node, eval_context* context) {
  auto* query = reinterpret_cast<sql_query*>(node->right);
  engine_statement* s = refreshed(query, context, nullptr);
  Value* result = nullptr;
  if (!fetch(query, s, SQL_FETCH_FIRST, context)) {
    // No row: a NULL of the sub-query's type.
    Value* none = null_of(s, context);
    result = eval_expression(node, left, none, context);
    release_value(context->pool, none);
  } else {
    if (fetch(query, s, SQL_FETCH_NEXT, context)) {
      fail(context, "HY000", "Sub query has more than one row");
    }
    // Back to the one row, read again from the result set.
    fetch(query, s, SQL_FETCH_FIRST, context);
    result = eval_expression(node, left, first_column(s, context), context);
  }
  if (result == nullptr) fail(context, "HY001", "Memory allocation error");
  return result;
}

}  // namespace tw::executor
