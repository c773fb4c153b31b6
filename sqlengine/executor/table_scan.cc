// Table scans: starting a FROM table's storage query with the restrictions
// its driver admits, fetching its rows with the pushed restrictions re-tested
// on a thinning schedule, reading the referenced columns, the row id and the
// row key of the current row, and making a table's column Values at start.
#include "sqlengine/executor/table_scan.h"

#include <cstring>
#include <vector>

#include "sqlengine/compiler/promote_value.h"
#include "sqlengine/executor/column_read.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/joined_tables.h"
#include "sqlengine/executor/param_values.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_date.h"
#include "support/tw_diag.h"
#include "support/tw_long_buffer.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"

namespace {

using tw::executor::evaluation_scope;
using tw::executor::evaluation_state;

constexpr int32_t kRowKeyLength = 32;
static_assert(kRowKeyLength + 1 == TW_ROW_KEY_ROOM);

// plan_table.executor_words[kUsedColumnsWord] of a base table: 1 + one past
// the last column the query uses, set when the run makes the table's Values
// (0 before), so that marking or reading a row's columns stops there.
constexpr int kUsedColumnsWord = 1;

// The columns of a base table a row's read or marks walk: up to the last
// used one when known, else all.
int32_t used_column_bound(const plan_table* t) {
  const int32_t known = t->executor_words[kUsedColumnsWord];
  return known > 0 && known - 1 <= t->info.column_count ? known - 1 : t->info.column_count;
}

// table_scan::row_read: nothing to read, a row fetched whose columns are to
// be read, its columns read and its row key still to read.
constexpr int32_t kRowDone = 0;
constexpr int32_t kRowFetched = 1;
constexpr int32_t kRowKeyPending = 2;

void post_general(engine_statement* stmt, const char* sqlstate, const char* text) {
  if (stmt == nullptr || stmt->errors == nullptr) return;
  SetReturnCode(stmt->errors, -1);
  PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ODBC 3.0", sqlstate, "%s", text);
}

bool is_base_table(const plan_table* t) { return t->nested_source == nullptr; }
bool is_derived_table(const plan_table* t) {
  return t->nested_source != nullptr && t->nested_source->kind == TW_KIND_QUERY;
}

int32_t ask_info(SmxIterator* it, const plan_table* t, int32_t item, int32_t* answer) {
  int32_t value = 0;
  const int32_t rc = SMXGetInfo(it, &t->info, item, &value);
  if (rc != 0 && rc != 1) return rc;
  *answer = value;
  return 0;
}

// Evaluations of the scan run with the plan's column Values current.
struct plan_scope {
  evaluation_state state;
  evaluation_scope scope;
  plan_scope(select_plan* plan, engine_statement* stmt) : state{}, scope(&state) {
    state.plan = plan;
    if (stmt != nullptr) {
      state.accumulating = stmt->accumulating;
      state.empty_group = stmt->empty_group_row;
    }
  }
};

bool admitted(const RDIQualifier* q, int32_t caps) {
  if (q->operation == RDI_OP_LIKE && (caps & RDI_RESTRICT_LIKE) == 0) return false;
  if (q->operation == RDI_OP_IS_NULL && (caps & RDI_RESTRICT_IS_NULL) == 0) return false;
  if (q->expr == nullptr && (caps & RDI_RESTRICT_NO_EXPRESSION) == 0) return false;
  return true;
}

// Whether a restriction with counter c is re-tested on this row.
bool retest_due(int32_t c) {
  if (c <= TW_RETEST_EVERY_ROW) return true;
  if (c <= 100) return c % 10 == 0;
  if (c <= 1000) return c % 100 == 0;
  return c % 1000 == 0;
}

bool retestable(const Node* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case TW_KIND_COLUMN_REFERENCE:
    case TW_KIND_LIKE:
    case TW_KIND_EXPRESSION:
    case TW_KIND_VALUE:
      return true;
    default:
      return false;
  }
}

// "column op constant" over an integer column against an integer constant,
// or a date column against a date constant, of this block's row (the usual
// restrictions a driver leaves to the engine), decided from the row's own
// Value: the comparison the evaluator makes (1 true, 0 false, -2 unknown),
// without building the expression and copying both operands per row. -1
// when the general evaluation is needed: another kind or type of operand, a
// column of another block or bound to an expression. A column still to read
// is read, and a failed read raises what the evaluator raises.
int32_t in_place_comparison(const RDIQualifier* q, const Node* expr, const select_plan* plan,
                           eval_context* context) {
  const auto* ref = static_cast<const sql_column_reference*>(q->column_node);
  if (ref->kind != TW_KIND_COLUMN_REFERENCE || ref->attached_value != nullptr ||
      ref->select_item != nullptr || ref->referenced_expression != nullptr ||
      ref->holder_plan != nullptr) {
    return -1;
  }
  if (expr->kind != TW_KIND_VALUE) return -1;
  const auto* constant = reinterpret_cast<const Value*>(expr);
  if ((constant->type != TW_VALUE_INTEGER && constant->type != TW_VALUE_DATE) || plan == nullptr ||
      plan->column_values == nullptr || ref->table_index < 0 || ref->table_index >= plan->table_count) {
    return -1;
  }
  auto* const* const* tables = static_cast<Value* const* const*>(plan->column_values);
  Value* v = tables[ref->table_index] != nullptr ? tables[ref->table_index][ref->column_index] : nullptr;
  if (v == nullptr || v->type != constant->type) return -1;
  if (v->deferred != 0 && deferred_read(v) == -1) {
    tw::raise_eval_error(context, "ODBC3.0", "HY000", "Data Read Error");
  }
  if (v->null_indicator != 0 || constant->null_indicator != 0) return -2;
  // The sign of a - b: dates by their fields, most significant first.
  int32_t c = 0;
  if (v->type == TW_VALUE_INTEGER) {
    c = v->payload.integer < constant->payload.integer ? -1 : v->payload.integer > constant->payload.integer ? 1 : 0;
  } else {
    c = date_compare(&v->payload.date, &constant->payload.date);
  }
  switch (q->operation) {
    case TW_OP_LT: return c < 0 ? 1 : 0;
    case TW_OP_LE: return c <= 0 ? 1 : 0;
    case TW_OP_GT: return c > 0 ? 1 : 0;
    case TW_OP_GE: return c >= 0 ? 1 : 0;
    case TW_OP_EQ: return c == 0 ? 1 : 0;
    default: return c != 0 ? 1 : 0;
  }
}

// Filters of a set that a re-test already decided on the current row
// (bit i for filter i): the comparison was TRUE, or UNKNOWN.
struct decided_filters {
  uint32_t held = 0;
  uint32_t unknown = 0;
};

constexpr int32_t kMarkedFilters = 32;

int32_t mirrored(int32_t op) {
  switch (op) {
    case TW_OP_LT: return TW_OP_GT;
    case TW_OP_LE: return TW_OP_GE;
    case TW_OP_GT: return TW_OP_LT;
    case TW_OP_GE: return TW_OP_LE;
    default: return op;
  }
}

// A filter that is a plain comparison of two operands, or nullptr.
const sql_expression* filter_comparison(const Node* f) {
  if (f == nullptr || f->kind != TW_KIND_EXPRESSION) return nullptr;
  const auto* e = reinterpret_cast<const sql_expression*>(f);
  if (e->expr_class != TW_EXPR_OPERATOR || e->folded != nullptr || e->op < TW_OP_LT || e->op > TW_OP_NE) {
    return nullptr;
  }
  return e;
}

// The bit of the filter that is the AND term restriction q was taken from
// (the same operand nodes, the column on either side), or 0. A join's key
// is both: re-tested against the driver's rows and a filter of the same
// table, and its truth need not be worked out twice.
uint32_t filter_bit_of(const restriction_set* r, const RDIQualifier* q) {
  for (int32_t i = 0; i < r->filter_count && i < kMarkedFilters; ++i) {
    const sql_expression* e = filter_comparison(r->filters[i]);
    if (e == nullptr) continue;
    if ((e->left == q->column_node && e->right == q->expr && e->op == q->operation) ||
        (e->right == q->column_node && e->left == q->expr && mirrored(e->op) == q->operation)) {
      return 1u << i;
    }
  }
  return 0;
}

// 1 the row passes the pushed restrictions, 0 it fails, 3 an evaluation error.
// A comparison decided in place that is also one of the table's filters is
// noted in *decided (TRUE or UNKNOWN; a FALSE one drops the row).
int32_t retest_row(const plan_table* t, restriction_set* r, engine_statement* stmt,
                   single_exec* run, decided_filters* decided) {
  if (r == nullptr || r->count == 0) return 1;
  plan_scope scope(run->plan, stmt);
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  int32_t outcome = 1;
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  try {
    for (int32_t i = 0; i < r->count && outcome == 1; ++i) {
      RDIQualifier* q = r->array[i];
      auto* expr = static_cast<Node*>(q->expr);
      if (!admitted(q, t->restriction_caps) || !retestable(expr)) continue;
      Value* v = nullptr;
      if (q->operation == RDI_OP_LIKE) {
        if (expr->kind != TW_KIND_LIKE) continue;
        v = evaluate_expr(expr, &context, nullptr, nullptr, 0);
      } else {
        if (q->column_node == nullptr || q->operation < TW_OP_LT || q->operation > TW_OP_NE) {
          continue;
        }
        if (!retest_due(q->retest_count)) {
          ++q->retest_count;
          continue;
        }
        // 1 true, 0 false, -2 unknown.
        int32_t truth = in_place_comparison(q, expr, run->plan, &context);
        if (truth == -1) {
          // Column against column of the row (a join's key): compared in place.
          truth = tw::executor::row_columns_truth(q->operation, static_cast<const Node*>(q->column_node),
                                                  expr, &context);
          if (truth != -1) truth = truth == TW_FALSE ? 0 : truth == TW_TRUE ? 1 : -2;
        }
        if (truth != -1) {
          if (truth == 0) {
            q->retest_count = 0;
            outcome = 0;
          } else {
            ++q->retest_count;
            if (r->filter_count > 0) {
              const uint32_t bit = filter_bit_of(r, q);
              if (truth == 1) decided->held |= bit;
              else decided->unknown |= bit;
            }
          }
          continue;
        }
        sql_expression test{};
        test.kind = TW_KIND_EXPRESSION;
        test.expr_class = TW_EXPR_OPERATOR;
        test.op = q->operation;
        test.left = static_cast<Node*>(q->column_node);
        test.right = expr;
        v = evaluate_expr(reinterpret_cast<Node*>(&test), &context, nullptr, nullptr,
                          TW_EVAL_NO_CACHE);
      }
      const bool dropped = v != nullptr && v->null_indicator == 0 && v->payload.integer == 0;
      if (v != nullptr) release_value(pool, v);
      if (dropped) {
        q->retest_count = 0;
        outcome = 0;
      } else {
        ++q->retest_count;
      }
    }
  } catch (const tw::eval_jump&) {
    outcome = 3;
  }
  return outcome;
}

// 0 when a filter of the table is not TRUE for its current row (and the
// rows outside it), else 1. A filter is evaluated without the statement and
// fills no cache in the tree, so that an error in it posts nothing and
// leaves nothing behind: the row goes on, and the WHERE test of the whole
// row decides, and reports, as it would have without filters. A filter the
// re-test decided is not tested again. *held gets the bits of the filters
// found TRUE by a comparison in place (no error possible past it), which
// the WHERE test of the row need not repeat.
int32_t filter_row(restriction_set* r, engine_statement* stmt, single_exec* run, const decided_filters& decided,
                   uint32_t* held) {
  *held = 0;
  if (r == nullptr || r->filter_count == 0) return 1;
  const uint32_t all = r->filter_count >= kMarkedFilters ? ~0u : (1u << r->filter_count) - 1u;
  if ((decided.unknown & all) != 0) return 0;
  if (r->filter_count <= kMarkedFilters && (decided.held & all) == all) {
    *held = all;
    return 1;
  }
  plan_scope scope(run->plan, stmt);
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  eval_context context{};
  context.pool = pool;
  context.evaluate = evaluate_expr;
  for (int32_t i = 0; i < r->filter_count; ++i) {
    const uint32_t bit = i < kMarkedFilters ? 1u << i : 0;
    if ((decided.held & bit) != 0) {
      *held |= bit;
      continue;
    }
    try {
      // Two columns of the rows compared in place, as their evaluation would.
      if (const sql_expression* e = filter_comparison(r->filters[i]); e != nullptr) {
        const int32_t truth = tw::executor::row_columns_truth(e->op, e->left, e->right, &context);
        if (truth != -1) {
          if (truth != TW_TRUE) return 0;
          *held |= bit;
          continue;
        }
      }
      Value* v = evaluate_expr(r->filters[i], &context, nullptr, nullptr,
                               TW_EVAL_WHERE | TW_EVAL_NO_CACHE);
      const bool passed = v != nullptr && v->null_indicator == 0 && get_int_from_value(v) != 0;
      if (v != nullptr) release_value(pool, v);
      if (!passed) return 0;
    } catch (const tw::eval_jump&) {
      context.error_code = 0;
    }
  }
  return 1;
}

// A NUMERIC column in the form the table's driver answers for: the numeric
// structure, or text read at the column's precision and scale. The driver
// is asked once per table.
int32_t read_numeric(SmxIterator* it, int32_t column, Value* v, SQLLEN* indicator, void* context) {
  auto* table = static_cast<plan_table*>(context);
  if (table->numeric_asked == 0) {
    int32_t answer = table->numeric_as_struct;
    if (ask_info(it, table, RDI_INFO_NUMERIC_STRUCT, &answer) == 0) table->numeric_as_struct = answer;
    table->numeric_asked = 1;
  }
  if (table->numeric_as_struct != 0) {
    return SMXGetData(it, column, SQL_C_NUMERIC, &v->payload.numeric, 19, indicator);
  }
  char text[128] = {};
  const int32_t rc = SMXGetData(it, column, SQL_C_CHAR, text, sizeof text, indicator);
  if ((rc == 0 || rc == 1) && *indicator != SQL_NULL_DATA) {
    // At exactly the column's scale: string_to_numeric would add the
    // text's fraction digits to the scale given and so shift the value.
    std::memset(&v->payload.numeric, 0, sizeof v->payload.numeric);
    create_numeric(text, &v->payload.numeric, v->precision, v->scale);
    *indicator = 19;
  }
  return rc;
}

// One column read with SMXGetData by the Value's type into its own buffer
// (the column's length); the storage result.
int32_t read_column(SmxIterator* it, plan_table* table, Value* v, int32_t column) {
  if (v->type == TW_VALUE_LONG_CHAR || v->type == TW_VALUE_LONG_BINARY) {
    if (v->long_data == nullptr || restart_long_buffer(v->long_data, it) != 0) return 3;
    v->null_indicator = 0;
    return 0;
  }
  const int32_t rc = tw::executor::read_storage_column(it, column, v, v->length, read_numeric, table);
  return rc == -1 ? 0 : rc;  // -1: a type no column is made of
}

Value* new_row_value(tw_mem_handle* pool, int32_t type, int32_t length) {
  Value* v = NewValue(pool, length);
  if (v == nullptr) return nullptr;
  v->kind = TW_KIND_VALUE;
  v->type = type;
  v->null_indicator = -1;
  return v;
}

// The value type of a column's SQL type, and the bytes its buffer holds
// (0 for the types whose buffer is the Value itself).
int32_t row_value_type(const extended_type_info& t, int32_t* buffer) {
  *buffer = 0;
  switch (t.type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      *buffer = t.length + 2;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      *buffer = t.length + 1;
      break;
    default:
      break;
  }
  return sql_to_value_type(t.type);
}

// The row id or row key of table i's current row into the plan's Value.
void read_row_key(table_scan* x, select_plan* node, int32_t i) {
  plan_table* t = x->table;
  auto** row_ids = static_cast<Value**>(node->row_ids);
  Value* id = row_ids != nullptr ? row_ids[i] : nullptr;
  for (int32_t k = 0; id != nullptr && t->key_columns != nullptr && k < t->info.pk_column_count;
       ++k) {
    SQLLEN indicator = 0;
    if (t->key_columns[k] == RDI_COLUMN_ROW_ID) {
      id->type = TW_VALUE_INTEGER;
      id->null_indicator = 0;
      SMXGetData(x->iterator, RDI_COLUMN_ROW_ID, SQL_C_LONG, &id->payload.integer, 4, &indicator);
    } else if (t->key_columns[k] == RDI_COLUMN_ROW_KEY) {
      auto** keys = static_cast<char**>(node->row_keys);
      char* key = keys[i];
      std::memset(key, 0, kRowKeyLength + 1);
      id->type = TW_VALUE_CHAR;
      id->null_indicator = 0;
      id->length = kRowKeyLength;
      id->payload.text = key;
      SMXGetData(x->iterator, RDI_COLUMN_ROW_KEY, SQL_C_CHAR, key, kRowKeyLength, &indicator);
    }
  }
}

}  // namespace

extern "C" {

int32_t start_sub_query(table_scan* scan) {
  scan->start = 1;
  return 0;
}

int32_t start_joined_table(table_scan* scan) {
  scan->start = 1;
  return 0;
}

int32_t fetch_sub_query(table_scan* scan) {
  auto* query = reinterpret_cast<sql_query*>(scan->table->nested_source);
  select_plan* sub = query != nullptr ? query->plan : nullptr;
  if (sub == nullptr || sub->fetcher == nullptr || sub->statement == nullptr) return 3;
  const int32_t orientation = scan->start != 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
  scan->start = 0;
  const int32_t rc = sub->fetcher(sub->statement, orientation, 0);
  if (rc == 100) {
    scan->at_end = 1;
    return 2;
  }
  return rc == 0 || rc == 1 ? rc : 3;
}

namespace {

int32_t start_base_table(table_scan* x, restriction_set* r, engine_statement* stmt,
                         single_exec* run);

}  // namespace

int32_t start_table(table_scan* x, restriction_set* r, engine_statement* stmt, single_exec* run) {
  x->at_end = 0;
  // A restart leaves the row whose key was still to read.
  if (x->row_read == kRowKeyPending) x->row_read = kRowDone;
  plan_table* t = x->table;
  if (is_derived_table(t)) return start_sub_query(x);
  if (!is_base_table(t)) return start_joined_table(x);
  try {
    return start_base_table(x, r, stmt, run);
  } catch (...) {
    post_general(stmt, "HY001", "Memory allocation error");
    return 3;
  }
}

}  // extern "C"

namespace {

// The text a conversion to a character column renders at most.
constexpr size_t kKeyTextRoom = 1023;

// The key of a restriction whose value is a column of an outer table's row
// (a join's key), made as the conversion to the restricted column's type
// would make it but without evaluating and converting copies: an integer
// for an INTEGER column, for a character column the row's text itself
// (read, not copied, by the driver during the start). False when the
// general way is needed: another expression or type, a NULL, a text the
// conversion would cut (longer than it renders).
bool direct_key(const RDIQualifier* q, eval_context* context, Value* key) {
  const auto* expr = static_cast<const Node*>(q->expr);
  if (q->column_info == nullptr || !tw::executor::is_row_column(expr)) return false;
  const int32_t target = q->column_info->type_info.type;
  if (target != SQL_INTEGER && target != SQL_CHAR && target != SQL_VARCHAR) return false;
  Value* v = tw::executor::read_row_column(expr, context);
  if (v->null_indicator != 0) return false;
  *key = Value{};
  key->kind = TW_KIND_VALUE;
  if (target == SQL_INTEGER) {
    if (v->type != TW_VALUE_INTEGER) return false;
    key->type = TW_VALUE_INTEGER;
    key->length = 4;
    key->payload.integer = v->payload.integer;
    return true;
  }
  if (v->type != TW_VALUE_CHAR || v->payload.text == nullptr || v->long_data != nullptr) return false;
  const size_t n = strnlen(v->payload.text, static_cast<size_t>(v->length > 0 ? v->length : 0));
  const int32_t room = value_buffer_room(v);
  if (n > kKeyTextRoom || room < 0 || n >= static_cast<size_t>(room) || v->payload.text[n] != '\0') return false;
  key->type = TW_VALUE_CHAR;
  key->length = static_cast<int32_t>(n);
  key->payload.text = v->payload.text;
  return true;
}

int32_t start_base_table(table_scan* x, restriction_set* r, engine_statement* stmt,
                         single_exec* run) {
  plan_table* t = x->table;
  if (x->iterator == nullptr) {
    x->iterator = SMXOpenIterator(stmt, stmt->dbc->smx);
    if (x->iterator == nullptr) return 3;
    int32_t deferred = 0;
    t->driver_info_4 = ask_info(x->iterator, t, RDI_INFO_TABLE_FLAG, &deferred) == 0 ? deferred : 0;
  } else {
    SMXResetIterator(x->iterator);
  }
  if (r == nullptr || r->count == 0) {
    return SMXStartQuery(x->iterator, &t->info, t->columns, t->key_columns, 0, nullptr);
  }
  if (t->restrictions_asked == 0) {
    int32_t caps = t->restriction_caps;
    if (ask_info(x->iterator, t, RDI_INFO_RESTRICTIONS, &caps) == 0) t->restriction_caps = caps;
    t->restrictions_asked = 1;
  }
  // A join's inner table starts once per outer row: its few restrictions
  // and their key values stay on the stack.
  constexpr int32_t kHeld = 8;
  RDIQualifier* held[kHeld];
  Value keys[kHeld];
  std::vector<RDIQualifier*> more;
  RDIQualifier** pushed = held;
  if (r->count > kHeld) {
    more.resize(static_cast<size_t>(r->count));
    pushed = more.data();
  }
  int32_t pushed_count = 0;
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  int32_t rc = 0;
  {
    plan_scope scope(run->plan, stmt);
    try {
      for (int32_t i = 0; i < r->count; ++i) {
        RDIQualifier* q = r->array[i];
        if (!admitted(q, t->restriction_caps)) continue;
        q->value = nullptr;
        q->retest_count = 0;
        pushed[pushed_count] = q;
        if (q->expr == nullptr) {
          ++pushed_count;
          continue;
        }
        if (pushed_count < kHeld && direct_key(q, &context, &keys[pushed_count])) {
          q->value = &keys[pushed_count++];
          continue;
        }
        Value* v = evaluate_expr(static_cast<Node*>(q->expr), &context, nullptr, nullptr,
                                 TW_EVAL_SKIP_PREDICATES);
        // A value outside an integer column's range (SMALLINT qty < 100000)
        // or with a fraction (qty < 2.5) would fail its conversion or move
        // the bound: such a restriction is not handed to the driver and the
        // WHERE alone decides.
        if (q->column_info != nullptr && v != nullptr &&
            !value_fits_integer_type(v, q->column_info->type_info.type)) {
          release_value(pool, v);
          continue;
        }
        ++pushed_count;
        if (q->column_info != nullptr && v != nullptr) {
          Value* promoted = nullptr;
          try {
            promoted = promote_value(v, &q->column_info->type_info, &context);
          } catch (const tw::eval_jump&) {
            release_value(pool, v);
            throw;
          }
          release_value(pool, v);
          v = promoted;
        }
        q->value = v;
      }
    } catch (const tw::eval_jump&) {
      rc = 3;
    }
  }
  if (rc == 0) {
    rc = SMXStartQuery(x->iterator, &t->info, t->columns, t->key_columns, pushed_count, pushed);
  }
  for (int32_t i = 0; i < pushed_count; ++i) {
    RDIQualifier* q = pushed[i];
    const bool own = i < kHeld && q->value == &keys[i];
    if (q->value != nullptr && !own) release_value(pool, static_cast<Value*>(q->value));
    q->value = nullptr;
  }
  return rc;
}

}  // namespace

extern "C" {

int32_t fetch_table_row(table_scan* x, restriction_set* r, engine_statement* stmt,
                        exec_branch* branch, single_exec* run) {
  plan_table* t = x->table;
  if (is_derived_table(t)) return fetch_sub_query(x);
  if (!is_base_table(t)) {
    if (x->at_end != 0 || branch->dead_end != 0) return 2;
    return fetch_joined_table(x, stmt);
  }
  if (x->at_end != 0 || branch->dead_end != 0) return 2;
  for (;;) {
    // The iterator moves on: a row key still to read is gone with its row
    // (what needs it read it while the row was current).
    if (x->row_read == kRowKeyPending) x->row_read = kRowDone;
    const int32_t fetched = SMXFetch(x->iterator);
    if (fetched == 3) return 3;
    if (fetched == 2) {
      x->at_end = 1;
      return 2;
    }
    x->row_read = kRowFetched;
    const int32_t read = populate_table_row(stmt, run->plan, branch);
    if (read == -1) return 3;
    decided_filters decided;
    x->filters_true = 0;
    const int32_t verdict = retest_row(t, r, stmt, run, &decided);
    if (verdict == 3) return 3;
    if (verdict == 0 || filter_row(r, stmt, run, decided, &x->filters_true) == 0) continue;
    return fetched == 1 || read == 1 ? 1 : 0;
  }
}

int32_t deferred_read(Value* v) {
  if (v == nullptr) return -1;
  v->deferred = 0;
  if (v->iterator == nullptr || v->table == nullptr) return -1;
  const int32_t rc = read_column(v->iterator, v->table, v, v->column_number);
  return rc == 3 ? -1 : rc;
}

int32_t populate_table_row(engine_statement* stmt, select_plan* node, exec_branch* branch) {
  (void)stmt;
  int32_t info = 0;
  auto* const* const* tables = static_cast<Value* const* const*>(node->column_values);
  for (int32_t i = 0; i < node->table_count; ++i) {
    table_scan* x = &branch->execlets[i];
    if (x->row_read != kRowFetched) continue;
    x->row_read = kRowDone;
    plan_table* t = x->table;
    if (t->columns == nullptr || tables == nullptr || tables[i] == nullptr) continue;
    const int32_t* use = t->column_use;
    Value* const* values = tables[i];
    const int32_t columns = use != nullptr ? used_column_bound(t) : 0;
    const bool on_demand = t->driver_info_4 != 0;
    if (on_demand) {
      // Marked only: each is read at its first use, so a row dropped by a
      // re-test, a filter or the WHERE reads only what those tested.
      SmxIterator* it = x->iterator;
      for (int32_t c = 0; c < columns; ++c) {
        Value* v = values[c];
        if (v == nullptr || use[c] == TW_COLUMN_UNUSED) continue;
        v->deferred = 1;
        v->iterator = it;
        v->column_number = c + 1;
        v->table = t;
      }
    }
    for (int32_t c = 0; !on_demand && c < columns; ++c) {
      Value* v = values[c];
      if (v == nullptr || use[c] == TW_COLUMN_UNUSED) continue;
      v->deferred = 0;
      const int32_t rc = read_column(x->iterator, t, v, c + 1);
      if (rc == 3) return -1;
      if (rc == 1) info = 1;
    }
    // A driver whose row stays current until the next fetch (the one that
    // reads columns on demand) has its row key read only when something
    // asks for it (read_row_ids): a keyset, a sort's table key, a
    // positioned change. Most rows, even those delivered, never need it.
    if (on_demand) {
      x->row_read = kRowKeyPending;
      continue;
    }
    read_row_key(x, node, i);
  }
  return info;
}

void read_pending_row_keys(select_plan* node, exec_branch* branch) {
  for (int32_t i = 0; i < node->table_count; ++i) {
    table_scan* x = &branch->execlets[i];
    if (x->row_read != kRowKeyPending) continue;
    x->row_read = kRowDone;
    if (x->iterator != nullptr) read_row_key(x, node, i);
  }
}

void read_row_ids(select_plan* node) {
  auto* run = node != nullptr ? static_cast<single_exec*>(node->single_exec) : nullptr;
  if (run == nullptr || run->branches == nullptr || run->current_branch < 0 ||
      run->current_branch >= run->branch_count || node->row_ids == nullptr) {
    return;
  }
  exec_branch* branch = &run->branches[run->current_branch];
  if (branch->execlets != nullptr) read_pending_row_keys(node, branch);
}

int32_t populate_rows(single_exec* run, select_plan* node, int32_t i, engine_statement* stmt) {
  plan_table* t = node->tables[i];
  tw_mem_handle* pool = run->memory;
  auto*** tables = static_cast<Value***>(node->column_values);
  auto** row_ids = static_cast<Value**>(node->row_ids);
  auto** row_keys = static_cast<char**>(node->row_keys);
  row_ids[i] = new_row_value(pool, TW_VALUE_INTEGER, 0);
  if (row_keys[i] == nullptr) {
    row_keys[i] = static_cast<char*>(tw_mem_alloc(pool, kRowKeyLength + 1));
    if (row_keys[i] != nullptr) std::memset(row_keys[i], 0, kRowKeyLength + 1);
  }
  if (row_ids[i] == nullptr || row_keys[i] == nullptr) {
    post_general(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  int32_t used = 0;
  for (int32_t c = 0; t->column_use != nullptr && c < t->info.column_count; ++c) {
    if (t->column_use[c] != TW_COLUMN_UNUSED) used = c + 1;
  }
  t->executor_words[kUsedColumnsWord] = used + 1;
  for (int32_t c = 0; c < t->info.column_count; ++c) {
    const extended_type_info& type = t->columns[c].type_info;
    int32_t buffer = 0;
    const int32_t value_type = row_value_type(type, &buffer);
    Value* v = new_row_value(pool, value_type, buffer);
    if (v == nullptr) {
      post_general(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    v->length = type.length;
    v->precision = type.precision;
    v->scale = type.scale;
    if (value_type == TW_VALUE_CHAR && v->payload.text != nullptr) v->payload.text[0] = '\0';
    if (value_type == TW_VALUE_YEAR_MONTH_INTERVAL || value_type == TW_VALUE_DAY_TIME_INTERVAL) {
      v->leading_precision = type.interval_precision;
      v->fraction_precision = type.scale;
    }
    if (value_type == TW_VALUE_LONG_CHAR || value_type == TW_VALUE_LONG_BINARY) {
      const bool text = value_type == TW_VALUE_LONG_CHAR;
      registry* reg = stmt->env != nullptr ? stmt->env->registry : nullptr;
      v->long_data = allocate_long_buffer(pool, i, c, reg, text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY);
      if (v->long_data == nullptr) {
        post_general(stmt, "HY000",
                     text ? "General error: Unable to open working file for LONGVARCHAR field"
                          : "General error: Unable to open working file for LONGVARBINARY field");
        return -1;
      }
    }
    tables[i][c] = v;
  }
  return 0;
}

}  // extern "C"
