// The expression evaluator: evaluate_expr turns a plan's expression tree into
// a Value with three-valued logic, the operator stage eval_expression, the
// literal extraction and the search-condition test that storage drivers reach
// through the service callback. Errors are posted on the context's statement
// and leave by tw::eval_jump to the caller's catch point (support/tw_eval.h).
#ifndef TW_SQLENGINE_EXECUTOR_EVALUATOR_H
#define TW_SQLENGINE_EXECUTOR_EVALUATOR_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "support/tw_node.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

// Flags of evaluate_expr, combinable.
enum {
  TW_EVAL_WHERE = 1,     // only TRUE matters: an AND chain stops at a left side not TRUE
  TW_EVAL_NO_CACHE = 2,  // fill no cache in the tree; operands evaluated afresh
  TW_EVAL_SKIP_PREDICATES = 4  // LIKE and IS NULL give NULL unevaluated
};

// Truth values.
enum { TW_FALSE = 0, TW_TRUE = 1, TW_UNKNOWN = 2 };

#ifdef __cplusplus
extern "C" {
#endif

// A new Value on the context's pool, which the caller releases; in walk mode
// (a callback given) column references without an attached value are
// reported to the callback and NULL is returned. No node gives a NULL Value.
// Folded results and literal values are kept in the expression nodes unless
// TW_EVAL_NO_CACHE is given. C++ only: errors leave by tw::eval_jump.
Value* evaluate_expr(Node* node, eval_context* context, eval_walk_callback callback,
                     void* callback_arg, int32_t flags);

// The operator stage of an expression node over given operand Values (which
// stay the caller's): a new Value, or NULL when it cannot be made.
// C++ only: errors leave by tw::eval_jump.
Value* eval_expression(sql_expression* node, Value* left, Value* right, eval_context* context);

// A literal, special register or by-reference value as an ordinary Value on
// the pool (shared when it already is one); NULL when out of memory.
Value* extract_value(Value* literal, tw_mem_handle* pool, engine_statement* stmt);

// Evaluates a search condition with no statement and no caching: 0 with
// *result 1 when it is TRUE, 0 when FALSE or UNKNOWN; -1 (and *result 0)
// when no value came back or an error was raised inside. Never throws.
int32_t check_expression(int32_t* result, Node* condition, tw_mem_handle* pool);

#ifdef __cplusplus
}

namespace tw::executor {

// What evaluation reads besides the tree: the current query's plan, whose
// column_values hold, per FROM table, the array of its columns' current
// Values (Value*** indexed by table, then column); and the grouping flags of
// set functions. One is current per thread while an evaluation_scope lives.
struct evaluation_state {
  select_plan* plan = nullptr;
  int32_t accumulating = 0;  // set functions add the current row
  int32_t empty_group = 0;   // the single row of a set-function query over no rows
  // A node of the evaluation's pool that the first copy of a table column's
  // fixed-size value in the current row may take instead of a new one (then
  // NULL); whoever set it releases it when it is left.
  Value* spare = nullptr;
};

namespace detail {
// The thread's current evaluation_state. Static TLS: the driver is loaded
// and unloaded with dlopen, and a dynamically allocated TLS block left
// behind by an unloaded driver trips the leak checker's walk over the
// thread's TLS at exit.
extern thread_local evaluation_state* current_state __attribute__((tls_model("initial-exec")));
}  // namespace detail

// Makes state current for the evaluations of this thread while it lives.
// In line: every SQLGetData of a column makes one.
class evaluation_scope {
 public:
  explicit evaluation_scope(evaluation_state* state) : previous_(detail::current_state) {
    detail::current_state = state;
  }
  ~evaluation_scope() { detail::current_state = previous_; }
  evaluation_scope(const evaluation_scope&) = delete;
  evaluation_scope& operator=(const evaluation_scope&) = delete;

 private:
  evaluation_state* previous_;
};

evaluation_state* current_evaluation_state();

// Whether an expression is a column of a base table read from the current
// row, which evaluating it merely copies (what column_reference hands to its
// row read): no attached value, no select item (derived tables, join sides,
// aliases) and no expression behind it.
inline bool is_row_column(const Node* expression) {
  if (expression == nullptr || expression->kind != TW_KIND_COLUMN_REFERENCE) return false;
  const auto* ref = reinterpret_cast<const sql_column_reference*>(expression);
  return ref->attached_value == nullptr && ref->select_item == nullptr && ref->referenced_expression == nullptr;
}
// The current row's own Value of such a column in plan as it stands (not read
// on demand yet, not a copy), or null when the plan holds none for it. In
// line: every read of a row's column finds it so.
inline Value* row_column_in(const select_plan* plan, const sql_column_reference* ref) {
  if (plan == nullptr || plan->column_values == nullptr || ref->table_index < 0 ||
      ref->table_index >= plan->table_count) {
    return nullptr;
  }
  auto* const* const* tables = static_cast<Value* const* const*>(plan->column_values);
  Value* const* columns = tables[ref->table_index];
  return columns != nullptr ? columns[ref->column_index] : nullptr;
}
// The current row's own Value of such a column, not a copy: read first when
// the driver reads on demand; it stays valid until the row moves. Raises
// "HY000" "Data Read Error" by tw::eval_jump as the evaluation of the column
// does. Needs an evaluation_scope whose plan is the query being read.
Value* read_row_column(const Node* expression, eval_context* context);
// The copy of such a Value that evaluating the column gives, on the
// context's pool (the node spared in the current evaluation_state for a
// fixed-size value, when there is one). Raises "HY001" when out of memory.
Value* copy_of_row_column(Value* column, eval_context* context);

// A value an evaluation frame made and owns (an operand, an argument),
// released when the frame is left, by an evaluation error too: a long value
// holds a reference to its row's long buffer, which would else outlive the
// run that made it. take() hands the value on to the caller.
class held_value {
 public:
  held_value(tw_mem_handle* pool, Value* value) : pool_(pool), value_(value) {}
  ~held_value() {
    if (value_ != nullptr) release_value(pool_, value_);
  }
  held_value(const held_value&) = delete;
  held_value& operator=(const held_value&) = delete;
  Value* get() const { return value_; }
  Value* take() {
    Value* v = value_;
    value_ = nullptr;
    return v;
  }

 private:
  tw_mem_handle* pool_;
  Value* value_;
};

// The truth (TW_TRUE, TW_FALSE, TW_UNKNOWN) of a comparison op (TW_OP_LT
// to TW_OP_NE) of two columns of the current row, read in place; -1 when
// an operand is not such a column (is_row_column), and the evaluation is
// needed. Raises what evaluating the comparison raises.
int32_t row_columns_truth(int32_t op, const Node* left, const Node* right, eval_context* context);

// The truth a condition's evaluation with these flags gives, decided
// without copies or result Values where the condition is a comparison
// (TW_OP_LT to TW_OP_NE) of a column of the current row or a bound
// parameter with another such operand, a literal or a folded constant, or
// AND, OR and NOT over such conditions; -1 (nothing raised) when it is
// another condition and the evaluation is needed. Raises what evaluating the
// condition raises.
int32_t row_truth(Node* condition, eval_context* context, int32_t flags);

// The truth of a comparison op (TW_OP_LT to TW_OP_NE) of two values.
int32_t compare_truth(int32_t op, const Value* left, const Value* right, eval_context* context);
// The operators (they fill result, made by eval_expression).
void compare_values_into(int32_t op, const Value* left, const Value* right, Value* result,
                         eval_context* context);
void eval_plus(const Value* left, const Value* right, Value* result, eval_context* context);
void eval_minus(const Value* left, const Value* right, Value* result, eval_context* context);
void eval_product(const Value* left, const Value* right, Value* result, eval_context* context);
void eval_div(const Value* left, const Value* right, Value* result, eval_context* context);
void eval_uminus(const Value* operand, Value* result, eval_context* context);
// left || right; false when the result text cannot be allocated.
bool eval_concat(const Value* left, const Value* right, Value* result, eval_context* context);

// Scalar and set functions.
Value* exec_function(sql_function_call* node, eval_context* context, eval_walk_callback callback,
                     void* callback_arg);
Value* eval_set_function(sql_set_function* node, eval_context* context,
                         eval_walk_callback callback, void* callback_arg);
// Empties a set function's accumulator for a new group: 0, or -1 when out of
// memory.
int32_t init_set_value(sql_set_function* node, tw_mem_handle* pool);
// Accumulators kept apart from a set function's own, one per group of a
// grouping that folds each row into its group as it comes. Each runs the
// same accumulation: swapped into the set function's plan record, it is the
// one the evaluator adds to and reads the result of, until swapped out again.
struct set_value;
// A fresh accumulator of node, as init_set_value leaves the node's own; NULL
// when out of memory. node's own accumulator must exist (init_set_value).
set_value* new_group_accumulator(sql_set_function* node, tw_mem_handle* pool);
// Exchanges acc's state with the node's own accumulator.
void swap_group_accumulator(sql_set_function* node, set_value* acc);
// Releases an accumulator of new_group_accumulator (NULL: nothing).
void release_group_accumulator(set_value* acc, tw_mem_handle* pool);
// Makes a freshly emptied COUNT(*) accumulator hold the rows of its group
// counted elsewhere: 0, or -1 for another set function.
int32_t set_row_count(sql_set_function* node, int32_t rows);

// Value-tree key comparisons of DISTINCT and IN.
int32_t mem_compare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b);
int32_t str_compare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b);

}  // namespace tw::executor
#endif

#endif
