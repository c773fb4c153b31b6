// The DML runners: INSERT (a VALUES row, DEFAULT VALUES or a query),
// searched and positioned UPDATE and DELETE, COMMIT and ROLLBACK, CREATE and
// DROP USER and procedure calls, with the pass-through road that offers a
// whole statement to its storage target first, and the scalar sub-query of a
// SET item. Rows of a searched UPDATE or DELETE are found by an internal
// query whose keys are all read before the first row is changed, so a change
// that moves a row along the order of the scan never brings it back; an
// UPDATE whose condition can name one row at most reads that row once,
// straight from the scan, and changes it.
#include <algorithm>
#include <cstring>
#include <new>

#include "sqlengine/compiler/optimiser.h"
#include "sqlengine/compiler/promote_value.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/positioned_ops.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_eval.h"
#include "support/tw_value.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"

namespace {

using tw::executor::evaluation_scope;
using tw::executor::evaluation_state;

void post_no_memory(engine_statement* s) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
}

void post_general(engine_statement* s, const char* detail) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
}

bool succeeded(int32_t r) { return r == 0 || r == 1; }

// A storage result as a runner's: 0, 1, or -1.
int32_t mapped(int32_t r) { return succeeded(r) ? r : -1; }

const engine_function_table* functions_of(const engine_statement* s) {
  return s->dbc != nullptr ? s->dbc->functions : nullptr;
}

int32_t fetch(engine_statement* internal, int32_t orientation) {
  const engine_function_table* f = functions_of(internal);
  if (f == nullptr || f->fetch_positioned == nullptr) return -1;
  return f->fetch_positioned(internal, orientation, 0);
}

// Reads the whole result of an internal query before the first change (to
// its last row, then back to the first), so that a statement never meets
// the rows it changes itself. The first row's result: 0 or 1 a row, 100 no
// rows, -1 or another failure.
int32_t first_of_whole_result(engine_statement* internal) {
  const int32_t r = fetch(internal, SQL_FETCH_LAST);
  if (r == 100 || r == -1) return r;
  return fetch(internal, SQL_FETCH_FIRST);
}

// Owns an iterator for the length of one runner call.
struct iterator_guard {
  SmxIterator* it = nullptr;
  // s NULL: no iterator.
  explicit iterator_guard(engine_statement* s)
      : it(s != nullptr && s->dbc != nullptr ? SMXOpenIterator(s, s->dbc->smx) : nullptr) {}
  ~iterator_guard() {
    if (it != nullptr) SMXCloseIterator(it);
  }
  iterator_guard(const iterator_guard&) = delete;
  iterator_guard& operator=(const iterator_guard&) = delete;
};

// Runs a query of the statement in an internal statement of its own and
// answers that statement, or NULL after posting. by_key asks for rows named
// by their keys, so that they can be changed through the result set (a
// searched UPDATE or DELETE): the query then runs as a keyset cursor, which
// keeps every row's key and reads the row again when its turn comes. With
// forward_only the keys are those of the row the scan has just read, which
// is not read again: for a query that finds one row at most. With kept the
// internal statement is the one the statement's earlier executions used
// (made at the first), kept there between executions.
engine_statement* start_query(engine_statement* s, select_plan* query, bool by_key, bool forward_only = false,
                              engine_statement** kept = nullptr) {
  if (query == nullptr) {
    post_general(s, "Internal Error");
    return nullptr;
  }
  if (by_key) query->for_update = 1;
  const int32_t run_now = forward_only ? 0 : 1;
  if ((kept != nullptr ? setup_kept_query(s, query, run_now, kept) : setup_query(s, query, run_now)) != 0) {
    release_query(query);
    return nullptr;
  }
  if (forward_only) {
    // Still scrollable, so that the query is not offered to its storage
    // target on its own: rows the target would produce carry no keys.
    engine_statement* internal = query->statement;
    internal->cursor_type = SQL_CURSOR_FORWARD_ONLY;
    if (initialise_exec(internal) == -1) {
      release_query(query);
      return nullptr;
    }
  }
  return query->statement;
}

// Releases a query's internal statement whatever way its runner leaves.
struct query_guard {
  select_plan* query;
  ~query_guard() { release_query(query); }
};

Value* evaluate_sub_set_expr(plan_value* entry, eval_context* context, engine_statement* running);

// The column-value array of a row: one zeroed entry per column, on pool.
RDIQualifier* value_array(engine_statement* s, tw_mem_handle* pool, int32_t n) {
  const std::size_t bytes = sizeof(RDIQualifier) * static_cast<std::size_t>(n > 0 ? n : 1);
  auto* a = static_cast<RDIQualifier*>(tw_mem_alloc(pool, bytes));
  if (a == nullptr) {
    post_no_memory(s);
    return nullptr;
  }
  std::memset(a, 0, bytes);
  return a;
}

Value* null_of(tw_mem_handle* pool, const RDIColumnInfo* column) {
  Value* v = NewValue(pool, 0);
  if (v == nullptr) throw std::bad_alloc();
  const int32_t type = column != nullptr ? sql_to_value_type(column->type_info.type) : TW_VALUE_NO_TYPE;
  v->type = type == TW_VALUE_NO_TYPE ? TW_VALUE_CHAR : type;
  v->null_indicator = -1;
  return v;
}

void release(tw_mem_handle* pool, void* value) {
  if (value != nullptr) release_value(pool, static_cast<Value*>(value));
}

// The value of an expression converted to the column's type (the keyword
// NULL, no expression, is the column's NULL). Errors leave by eval_jump.
Value* column_value(eval_context* context, Node* expression, const RDIColumnInfo* column) {
  if (expression == nullptr) return null_of(context->pool, column);
  Value* v = evaluate_expr(expression, context, nullptr, nullptr, 0);
  Value* promoted = promote_value(v, &column->type_info, context);
  if (promoted != v) release(context->pool, v);
  return promoted;
}

// The value a SET entry other than DEFAULT assigns, in its column's type, so
// that a searched and a positioned UPDATE store the same thing. NULL when the
// entry's sub-query failed (posted); other errors leave by eval_jump.
Value* assigned_value(eval_context* context, plan_value* entry, engine_statement* running) {
  if (entry->subquery == nullptr) return column_value(context, entry->expression, entry->column);
  Value* v = evaluate_sub_set_expr(entry, context, running);
  if (v == nullptr) return nullptr;
  Value* promoted = promote_value(v, &entry->column->type_info, context);
  if (promoted != v) release(context->pool, v);
  return promoted;
}

// Offers the whole statement to its storage target: true when the target
// took it, with its result (its count added to the statement's); otherwise
// the engine does the work itself (the attempt's diagnostics stay).
// Through the caller's iterator when one is given (reset after a refusal,
// for the engine's own work), else through one of its own.
bool passed_through(engine_statement* s, RDITableInfo* info, int32_t& result, SmxIterator* given = nullptr) {
  iterator_guard own(given != nullptr ? nullptr : s);
  SmxIterator* it = given != nullptr ? given : own.it;
  if (it == nullptr) return false;
  SQLLEN count = 0;
  const int32_t r = SMXPrepare(it, info, s->parse, info->link_index, &count);
  if (!succeeded(r)) {
    if (given != nullptr) SMXResetIterator(given);
    return false;
  }
  s->row_count += count;
  result = r;
  return true;
}

// The current value of result column n (1-based) of an internal statement.
Value* result_column(engine_statement* internal, int32_t n) {
  engine_descriptor* ird = internal->ird_current;
  if (ird == nullptr || ird->records == nullptr || n > ird->count) return nullptr;
  return __extract_deferred(&ird->records[n]);
}

bool is_long(const void* value) {
  const auto* v = static_cast<const Value*>(value);
  return v != nullptr && (v->type == TW_VALUE_LONG_CHAR || v->type == TW_VALUE_LONG_BINARY);
}

int32_t insert_values(engine_statement* s, plan_insert* plan, SmxIterator* it) {
  SQLLEN count = 0;
  if (plan->values == nullptr) {
    const int32_t r = mapped(SMXInsert(it, &plan->info, 0, nullptr, &count));
    if (r != -1) s->row_count += count;
    return r;
  }
  const int32_t n = plan->info.column_count;
  // The evaluation leaves the values of literal operands and folded
  // constants in the plan's nodes: they are made on the plan's memory, which
  // lasts as long as the nodes, not on an execution's, which the next run
  // of a prepared statement would find gone.
  tw_mem_handle* pool = tw::executor::plan_memory(s);
  RDIQualifier* row = value_array(s, pool, n);
  if (row == nullptr) return -1;
  for (int32_t c = 0; c < n; ++c) {
    row[c].column_info = &plan->columns[c];
    row[c].column_id = c + 1;
  }
  eval_context context{};
  context.stmt = s;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  int32_t r = 0;
  try {
    for (ListEntry* e = ListFirst(plan->values); e != nullptr; e = ListNext(e)) {
      auto* entry = static_cast<plan_value*>(ListData(e));
      if (entry->is_default != 0 || entry->column_index < 0 || entry->column_index >= n) continue;
      RDIQualifier& q = row[entry->column_index];
      release(pool, q.value);
      q.value = nullptr;
      q.value = column_value(&context, entry->expression, entry->column);
    }
    r = mapped(SMXInsert(it, &plan->info, n, row, &count));
    if (r != -1) s->row_count += count;
  } catch (const tw::eval_jump&) {
    r = context.error_code != 0 ? context.error_code : -1;
  }
  for (int32_t c = 0; c < n; ++c) release(pool, row[c].value);
  tw_mem_free(pool, row);
  return r;
}

// INSERT ... SELECT: the whole result of the query is read before the
// first row is inserted, so the statement never reads its own rows.
int32_t insert_from_query(engine_statement* s, plan_insert* plan) {
  engine_statement* internal = start_query(s, plan->source, false);
  if (internal == nullptr) return -1;
  query_guard owner{plan->source};
  iterator_guard guard(s);
  if (guard.it == nullptr) return -1;
  const int32_t n = plan->info.column_count;
  tw_mem_handle* pool = internal->exec_pool;
  RDIQualifier* row = value_array(s, pool, n);
  if (row == nullptr) return -1;
  for (int32_t c = 0; c < n; ++c) {
    row[c].column_info = &plan->columns[c];
    row[c].column_id = c + 1;
  }
  int32_t r = first_of_whole_result(internal);
  if (!succeeded(r)) return r == 100 ? 100 : -1;
  eval_context context{};
  context.stmt = internal;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  bool information = false;
  try {
    while (succeeded(r)) {
      int32_t k = 1;
      for (ListEntry* e = ListFirst(plan->values); e != nullptr; e = ListNext(e), ++k) {
        auto* entry = static_cast<plan_value*>(ListData(e));
        if (entry->column_index < 0 || entry->column_index >= n) continue;
        Value* v = result_column(internal, k);
        RDIQualifier& q = row[entry->column_index];
        release(pool, q.value);
        q.value = v != nullptr ? promote_value(v, &entry->column->type_info, &context) : null_of(pool, entry->column);
      }
      SQLLEN count = 0;
      const int32_t inserted = SMXInsert(guard.it, &plan->info, n, row, &count);
      for (int32_t c = 0; c < n; ++c) {
        release(pool, row[c].value);
        row[c].value = nullptr;
      }
      if (!succeeded(inserted)) return -1;
      if (inserted == 1) information = true;
      s->row_count += count;
      r = fetch(internal, SQL_FETCH_NEXT);
      if (r == -1) return -1;
      SMXResetIterator(guard.it);
    }
  } catch (const tw::eval_jump&) {
    return context.error_code != 0 ? context.error_code : -1;
  }
  return information ? 1 : 0;
}

// The storage interface has no call that asks for a right, and a driver
// checks the right to change a table when it is asked to change a row of
// it; a statement that changes no row would then never be refused. So the
// table is asked to change the row of row id 0, which no row has, before
// the statement runs: 0, or -1 with the driver's refusal posted. Through
// the caller's iterator when one is given (reset after the call, for the
// changes that follow), else through one of its own.
int32_t check_change_right(engine_statement* s, RDITableInfo* table, bool update, SmxIterator* given = nullptr) {
  iterator_guard own(given != nullptr ? nullptr : s);
  SmxIterator* it = given != nullptr ? given : own.it;
  if (it == nullptr) return -1;
  Value* none = NewValue(s->exec_pool, 0);
  if (none == nullptr) {
    post_no_memory(s);
    return -1;
  }
  none->type = TW_VALUE_INTEGER;
  none->null_indicator = 0;
  none->payload.integer = 0;
  RDIQualifier key{};
  key.column_id = RDI_COLUMN_ROW_ID;
  key.operation = RDI_OP_EQUAL;
  key.value = none;
  SQLLEN changed = 0;
  const int32_t r = update ? SMXUpdateRow(it, table, 1, &key, 0, nullptr, &changed)
                           : SMXDeleteRow(it, table, 1, &key, &changed);
  release(s->exec_pool, none);
  if (given != nullptr) SMXResetIterator(given);
  return r == 3 ? -1 : 0;
}

// The 1-based column of the query's one table that a comparison sets equal
// to a value fixed for the execution (a literal or a parameter marker),
// when the column holds integers that a double holds exactly; else 0.
int32_t column_equal_to_constant(const plan_table* table, Node* column, Node* constant) {
  if (column == nullptr || constant == nullptr || column->kind != TW_KIND_COLUMN_REFERENCE) return 0;
  const auto* c = reinterpret_cast<const sql_column_reference*>(column);
  if (c->table_index != 0 || c->outer != 0 || c->select_item != nullptr || c->holder_plan != nullptr ||
      c->column_index < 0 || c->column_index >= table->info.column_count) {
    return 0;
  }
  const bool fixed = constant->kind == TW_KIND_PARAMETER_MARKER ||
                     ((constant->kind == TW_KIND_VALUE || constant->kind == TW_KIND_SHORT_VALUE) &&
                      reinterpret_cast<const Value*>(constant)->type <= TW_VALUE_DAY_TIME_INTERVAL);
  if (!fixed) return 0;
  switch (table->columns[c->column_index].type_info.type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return c->column_index + 1;
    default:
      return 0;
  }
}

// Whether the query of a searched UPDATE finds one row at most: it reads one
// base table, and the top-level AND terms of its condition set every part of
// one of the table's unique indexes equal to a value fixed for the
// execution. Only integer columns count: distinct integers never equal one
// value, whatever its type, where two texts may (trailing spaces) and two
// floating values may (0 and -0), and a BIGINT may round in the compare.
// The indexes come from the table's statistics, read once per plan at its
// second run.
bool finds_one_row(engine_statement* s, select_plan* q) {
  if (q == nullptr || q->table_count != 1 || q->next != nullptr || q->prolog == nullptr) return false;
  plan_table* table = q->tables[0];
  if (table == nullptr || table->columns == nullptr || table->nested_source != nullptr) return false;
  constexpr int kMost = 32;  // beyond this many terms the condition is left to the general road
  Node* pending[kMost];
  int32_t equal[kMost];
  int top = 0;
  int found = 0;
  pending[top++] = q->prolog->condition;
  while (top > 0) {
    Node* node = pending[--top];
    if (node == nullptr || node->kind != TW_KIND_EXPRESSION) continue;
    auto* e = reinterpret_cast<sql_expression*>(node);
    if (e->expr_class == TW_EXPR_AND) {
      if (top + 2 > kMost) return false;
      pending[top++] = e->right;
      pending[top++] = e->left;
    } else if (e->expr_class == TW_EXPR_OPERATOR && e->op == TW_OP_EQ && found < kMost) {
      int32_t c = column_equal_to_constant(table, e->left, e->right);
      if (c == 0) c = column_equal_to_constant(table, e->right, e->left);
      if (c != 0) equal[found++] = c;
    }
  }
  // The statistics cost more than the whole change of one row; the first
  // run of the plan (which leaves the statistics record it needs) goes
  // without them, so that a statement run once never pays for them.
  if (found == 0 || q->statistics == nullptr) return false;
  plan_table_stats& stats = q->statistics[0];
  if (stats.fetched == 0) {
    double factor = 1.0;
    tw::optimiser::extract_table_index_info(s, q, 0, &factor);
    stats.fetched = 1;
    stats.access_cost = factor;
  }
  for (ListEntry* i = ListFirst(stats.indexes); i != nullptr; i = ListNext(i)) {
    const auto* index = static_cast<const plan_index*>(ListData(i));
    bool covered = ListFirst(index->key_parts) != nullptr;
    for (ListEntry* k = ListFirst(index->key_parts); k != nullptr && covered; k = ListNext(k)) {
      const auto* part = static_cast<const plan_key_part*>(ListData(k));
      covered = part->unique != 0 && std::find(equal, equal + found, part->column_number) != equal + found;
    }
    if (covered) return true;
  }
  return false;
}

// Whether the forward-only query of a one-row UPDATE has a row after its
// current one: 0 none (the current row's keys are current again), 1 one
// (the query then stands on it), -1 failed (posted). The source is asked
// before the row changes, so that an index dropped or made not unique since
// the statistics were read never leaves a second row unchanged; a storage
// driver that reads a whole unique key knows the answer without a read.
int32_t has_further_row(engine_statement* internal) {
  if (rs_keep_current_keys(internal->rs) != 0) return -1;
  const int32_t r = fetch(internal, SQL_FETCH_NEXT);
  if (r == 100) return rs_restore_current_keys(internal->rs);
  return succeeded(r) ? 1 : -1;
}

// Where a searched UPDATE keeps its internal statement between executions
// (plan->kept_query), or NULL when it makes one for each. A statement that is
// replicated runs its query over other tables in between, described by
// other columns: it makes its own each time.
engine_statement** kept_statement(engine_statement* s, plan_update* plan) {
  if (s->dbc != nullptr && s->dbc->replication != nullptr) {
    drop_kept_query(plan->query, &plan->kept_query);
    return nullptr;
  }
  return &plan->kept_query;
}

// A searched UPDATE over the rows its internal query finds, changed through
// the caller's iterator. A query that finds one row at most reads it once,
// forward only: there is no second row the change could meet again. When
// it finds a second row after all, nothing has changed yet: the statistics
// are read again at the next run, and this one goes the general way.
int32_t update_rows(engine_statement* s, plan_update* plan, SmxIterator* changer, bool may_take_one_row = true) {
  const bool one_row = may_take_one_row && finds_one_row(s, plan->query);
  engine_statement* internal = start_query(s, plan->query, true, one_row, kept_statement(s, plan));
  if (internal == nullptr) return -1;
  query_guard owner{plan->query};
  tw_mem_handle* pool = internal->exec_pool;
  // The values are made where the evaluation leaves its caches in the
  // plan's nodes (as for an INSERT's values).
  tw_mem_handle* values = tw::executor::plan_memory(internal);
  const int32_t n = plan->info.column_count;
  Value* placeholder = NewValue(pool, 0);
  if (placeholder == nullptr) {
    post_no_memory(s);
    return -1;
  }
  placeholder->null_indicator = -1;
  RDIQualifier* row = value_array(s, pool, n);
  if (row == nullptr) return -1;
  for (int32_t c = 0; c < n; ++c) {
    row[c].column_info = &plan->columns[c];
    row[c].column_id = c + 1;
    row[c].value = placeholder;
  }
  auto clear_row = [&] {
    for (int32_t c = 0; c < n; ++c) {
      if (row[c].value != placeholder) release(values, row[c].value);
      row[c].value = placeholder;
      row[c].changed = 0;
    }
  };
  // Every row's key is read before the first change (the one row's is the
  // whole result).
  int32_t r = one_row ? fetch(internal, SQL_FETCH_NEXT) : first_of_whole_result(internal);
  if (!succeeded(r)) return r == 100 ? 100 : -1;
  eval_context context{};
  context.stmt = internal;
  context.pool = values;
  context.evaluate = evaluate_expr;
  // SET expressions see the row now being updated.
  evaluation_state state;
  state.plan = plan->query;
  evaluation_scope scope(&state);
  bool information = false;
  try {
    while (succeeded(r)) {
      for (int32_t c = 0; c < n; ++c) {
        Value* v = result_column(internal, c + 1);
        row[c].value = v != nullptr ? promote_value(v, &plan->columns[c].type_info, &context) : null_of(values, &plan->columns[c]);
        row[c].changed = 0;
      }
      for (ListEntry* e = ListFirst(plan->values); e != nullptr; e = ListNext(e)) {
        auto* entry = static_cast<plan_value*>(ListData(e));
        if (entry->column_index < 0 || entry->column_index >= n) continue;
        RDIQualifier& q = row[entry->column_index];
        if (entry->is_default != 0) {
          if (q.value != placeholder) release(values, q.value);
          q.value = nullptr;
          q.changed = 1;
          continue;
        }
        Value* fresh = assigned_value(&context, entry, s);
        if (fresh == nullptr) {
          clear_row();
          return -1;
        }
        // A long value is always written; another only when it changes.
        if (is_long(fresh) || is_long(q.value) || q.value == nullptr ||
            compare_values(fresh, static_cast<Value*>(q.value)) != 0) {
          if (q.value != placeholder) release(values, q.value);
          q.value = fresh;
          q.changed = 1;
        } else {
          release(values, fresh);
        }
      }
      if (one_row) {
        const int32_t further = has_further_row(internal);
        if (further != 0) {
          clear_row();
          if (further == -1) return -1;
          plan->query->statistics[0].fetched = 0;
          release_query(plan->query);
          return update_rows(s, plan, changer, false);
        }
      }
      bool changed = false;
      for (int32_t c = 0; c < n && !changed; ++c) changed = row[c].changed != 0;
      if (changed) {
        SQLLEN count = 0;
        const int32_t u = rs_update_record_through(internal->rs, changer, 0, n, row, &count);
        if (u == -1) {
          clear_row();
          return -1;
        }
        if (u == 1) information = true;
        s->row_count += count;
      } else {
        s->row_count += 1;  // a row whose SET changes nothing still counts
      }
      clear_row();
      if (one_row) break;
      r = fetch(internal, SQL_FETCH_NEXT);
      if (r == -1) return -1;
    }
  } catch (const tw::eval_jump&) {
    clear_row();
    return context.error_code != 0 ? context.error_code : -1;
  }
  return information ? 1 : 0;
}

// A searched DELETE over the rows its internal query finds. A delete needs
// only a row's keys: where the result set keeps them spooled, each row is
// named by its spooled keys and is not read again before it goes (a row
// deleted meanwhile is one the storage driver no longer finds, and counts
// nothing, as it does after a re-read).
int32_t delete_rows(engine_statement* s, plan_delete* plan) {
  engine_statement* internal = start_query(s, plan->query, true);
  if (internal == nullptr) return -1;
  query_guard owner{plan->query};
  int32_t r = fetch(internal, SQL_FETCH_LAST);
  if (r == 100) return 100;
  if (r == -1) return -1;
  iterator_guard changer(s);
  if (changer.it == nullptr) return -1;
  rs_handle* rs = internal->rs;
  auto remove = [&]() -> bool {
    SQLLEN count = 0;
    if (rs_delete_record_through(rs, changer.it, 0, &count) == -1) return false;
    s->row_count += count;
    return true;
  };
  r = rs_place_keys(rs, 1);
  if (r != 2) {
    for (int64_t n = 1; r == 0; r = rs_place_keys(rs, ++n)) {
      if (!remove()) return -1;
    }
    return r == 100 ? 0 : -1;
  }
  r = fetch(internal, SQL_FETCH_FIRST);
  while (succeeded(r)) {
    if (!remove()) return -1;
    r = fetch(internal, SQL_FETCH_NEXT);
  }
  return r == 100 ? 0 : -1;
}

// The cursor of a positioned statement as it stands now: still a statement
// of the connection with its name, open and on a row. The plan found it when
// the statement was prepared; the cursor may have moved or closed since.
engine_statement* open_cursor(engine_statement* s, engine_statement* cursor) {
  bool listed = false;
  if (s->dbc != nullptr) {
    for (ListEntry* e = ListFirst(s->dbc->cursor_statements); e != nullptr && !listed; e = ListNext(e)) {
      listed = ListData(e) == cursor;
    }
  }
  if (!listed || cursor->cursor_name[0] == '\0' || (cursor->state != ENGINE_S6 && cursor->state != ENGINE_S7)) {
    SetReturnCode(s->errors, SQL_ERROR);
    PostError(s->errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, "ODBC 3.0", "34000", "%s", "Invalid cursor name");
    return nullptr;
  }
  const rs_handle* rs = cursor->rs;
  const auto* run = static_cast<const Node*>(cursor->run);
  // Before the first row or after the last a cursor stands on no row.
  const bool on_row = rs != nullptr && run != nullptr && run->kind == TW_PLAN_SELECT &&
                      (rs->mode == TW_RS_FORWARD_ONLY ? rs->current_row >= 1
                                                      : rs->rowset_start >= 1 && rs->rowset_start <= rs->row_count);
  if (!on_row) {
    SetReturnCode(s->errors, SQL_ERROR);
    PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "24000", "%s", "Invalid cursor state");
    return nullptr;
  }
  return cursor;
}

// While a positioned change runs through the cursor's result set, what the
// storage target posts on the cursor's statement (a missing right, say)
// belongs to the positioned statement: the cursor's diagnostics go to it.
struct cursor_diagnostics_to {
  engine_statement* cursor;
  ErrorHeader* kept;
  cursor_diagnostics_to(engine_statement* c, engine_statement* s) : cursor(c), kept(c->errors) {
    cursor->errors = s->errors;
  }
  ~cursor_diagnostics_to() { cursor->errors = kept; }
  cursor_diagnostics_to(const cursor_diagnostics_to&) = delete;
  cursor_diagnostics_to& operator=(const cursor_diagnostics_to&) = delete;
};

// The value of a SET item whose value is a scalar sub-query: the query runs
// in an internal statement of its own and its one value is copied onto the
// context's pool; no row gives the NULL value. NULL when the query fails, or
// after posting "Update sub query generated vector result" on the running
// statement when it gives a second row.
Value* evaluate_sub_set_expr(plan_value* entry, eval_context* context, engine_statement* running) {
  engine_statement* internal = start_query(running, entry->subquery, false);
  if (internal == nullptr) return nullptr;
  query_guard owner{entry->subquery};
  const int32_t first = fetch(internal, SQL_FETCH_FIRST);
  if (first == -1) return nullptr;
  // No row: the column has no value, and the copy is the NULL value.
  Value* v = succeeded(first) ? result_column(internal, 1) : nullptr;
  Value* copy = duplicate_value(context->pool, v);
  if (copy == nullptr) {
    post_no_memory(running);
    return nullptr;
  }
  if (first == 100) return copy;
  if (fetch(internal, SQL_FETCH_NEXT) != 100) {
    release_value(context->pool, copy);
    post_general(running, "Update sub query generated vector result");
    return nullptr;
  }
  return copy;
}

}  // namespace

extern "C" {

int32_t run_insert(engine_statement* s) {
  auto* plan = static_cast<plan_insert*>(s->exec);
  int32_t r = 0;
  if (plan->source != nullptr) {
    if (plan->pass_through != 0 && passed_through(s, &plan->info, r)) return run_replicate_insert(s, r);
    r = insert_from_query(s, plan);
    // A query without rows inserts nothing and is not repeated elsewhere.
    if (r == 100) return 100;
    return run_replicate_insert(s, r);
  }
  // One row: the offer to the storage target and the insert share one
  // iterator, so an execution opens one; it is closed before the row is
  // repeated elsewhere.
  {
    iterator_guard guard(s);
    if (guard.it == nullptr) return -1;
    if (plan->pass_through == 0 || !passed_through(s, &plan->info, r, guard.it)) r = insert_values(s, plan, guard.it);
  }
  return run_replicate_insert(s, r);
}

int32_t run_update(engine_statement* s) {
  auto* plan = static_cast<plan_update*>(s->exec);
  int32_t r = 0;
  // The offer to the storage target, the check of the right and every
  // change share one iterator, so an execution opens the table once for
  // them; it is closed before the change is repeated elsewhere.
  {
    iterator_guard guard(s);
    if (guard.it == nullptr) return -1;
    if (plan->pass_through == 0 || !passed_through(s, &plan->info, r, guard.it)) {
      if (check_change_right(s, &plan->info, true, guard.it) != 0) return -1;
      r = update_rows(s, plan, guard.it);
      // After a failure the next execution makes its internal statement
      // anew, as the first did.
      if (r == -1) drop_kept_query(plan->query, &plan->kept_query);
      if (r == 100 || r == -1) return r;
    }
  }
  return run_replicate_update(s, r);
}

int32_t run_delete(engine_statement* s) {
  auto* plan = static_cast<plan_delete*>(s->exec);
  int32_t r = 0;
  if (plan->pass_through != 0 && passed_through(s, &plan->info, r)) return run_replicate_delete(s, r);
  if (check_change_right(s, &plan->info, false) != 0) return -1;
  r = delete_rows(s, plan);
  return r == 100 || r == -1 ? r : run_replicate_delete(s, 0);
}

int32_t run_update_pos(engine_statement* s) {
  auto* plan = static_cast<plan_update_positioned*>(s->exec);
  engine_statement* cursor = open_cursor(s, plan->cursor);
  if (cursor == nullptr) return -1;
  // The SET values read the table's row as it stands, every column of it,
  // as a searched UPDATE's do: the cursor itself read only the columns its
  // query names. A row gone since its fetch is changed nowhere.
  int32_t fresh = 0;
  {
    cursor_diagnostics_to diagnostics(cursor, s);
    fresh = rs_read_current_row(cursor->rs, plan->table_index);
  }
  if (fresh == -1) return -1;
  if (fresh == 100) return run_replicate_update_pos(s, 0);
  // On the plan's memory, with the caches the evaluation leaves in its nodes.
  tw_mem_handle* pool = tw::executor::plan_memory(s);
  const int32_t n = ListCount(plan->values);
  RDIQualifier* row = value_array(s, pool, n);
  if (row == nullptr) return -1;
  eval_context context{};
  context.stmt = s;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  // Column references of the SET values read the cursor's current row,
  // its table's columns as just read again.
  evaluation_state state;
  state.plan = static_cast<select_plan*>(cursor->run);
  evaluation_scope scope(&state);
  int32_t r = 0;
  try {
    int32_t i = 0;
    for (ListEntry* e = ListFirst(plan->values); e != nullptr; e = ListNext(e), ++i) {
      auto* entry = static_cast<plan_value*>(ListData(e));
      RDIQualifier& q = row[i];
      q.column_info = entry->column;
      // The storage driver numbers columns from 1.
      q.column_id = entry->column_index + 1;
      q.changed = 1;
      if (entry->is_default != 0) continue;
      q.value = assigned_value(&context, entry, s);
      if (q.value == nullptr) {
        r = -1;
        break;
      }
    }
    if (r == 0) {
      SQLLEN count = 0;
      cursor_diagnostics_to diagnostics(cursor, s);
      if (RSUpdateRecord(cursor->rs, plan->table_index, n, row, &count) == -1) {
        r = -1;
      } else {
        s->row_count += count;
      }
    }
  } catch (const tw::eval_jump&) {
    r = context.error_code != 0 ? context.error_code : -1;
  }
  for (int32_t i = 0; i < n; ++i) release(pool, row[i].value);
  tw_mem_free(pool, row);
  return r == -1 ? -1 : run_replicate_update_pos(s, 0);
}

int32_t run_delete_pos(engine_statement* s) {
  auto* plan = static_cast<plan_delete_positioned*>(s->exec);
  engine_statement* cursor = open_cursor(s, plan->cursor);
  if (cursor == nullptr) return -1;
  SQLLEN count = 0;
  {
    cursor_diagnostics_to diagnostics(cursor, s);
    if (RSDeleteRecord(cursor->rs, plan->table_index, &count) == -1) return -1;
  }
  s->row_count += count;
  return run_replicate_delete_pos(s, 0);
}

// COMMIT and ROLLBACK end the connection's transaction through its state
// machine, which ends it on every storage target when one is open. What the
// targets said lands on the connection; the statement answers with the same
// records, so that ROLLBACK as a statement and SQLEndTran tell alike.
static int32_t end_transaction_statement(engine_statement* s, int32_t completion, const char* failure) {
  const engine_function_table* f = functions_of(s);
  if (f == nullptr || f->dbc_state_transition == nullptr) return -1;
  ErrorHeader* connection = s->dbc != nullptr ? s->dbc->errors : nullptr;
  ErrorRecord* before = connection != nullptr ? connection->last : nullptr;
  const int32_t r = f->dbc_state_transition(1, s->dbc, SQL_API_SQLENDTRAN, completion);
  bool told = false;
  for (ErrorRecord* e = connection == nullptr ? nullptr : before != nullptr ? before->next : connection->first;
       e != nullptr; e = e->next) {
    const char* text = e->message != nullptr ? e->message : "";
    if (text[0] == '[') {
      const char* end = std::strchr(text, ']');
      if (end != nullptr) text = end + 1;
    }
    PostError(s->errors, e->class_origin_flag, e->column_number, e->component, e->native_error, 0,
              e->subclass_origin, e->sqlstate, "%s", text);
    told = true;
  }
  if (succeeded(r)) return r;
  if (!told) post_general(s, failure);
  return -1;
}

int32_t run_commit(engine_statement* s) {
  return end_transaction_statement(s, SQL_COMMIT, "Unable to commit the transaction");
}

int32_t run_rollback(engine_statement* s) {
  return end_transaction_statement(s, SQL_ROLLBACK, "Unable to roll back the transaction");
}

int32_t run_createuser(engine_statement* s) {
  auto* plan = static_cast<plan_create_user*>(s->exec);
  iterator_guard guard(s);
  if (guard.it == nullptr) return -1;
  return mapped(SMXCreateUser(guard.it, plan->user, plan->authorization, plan->link));
}

int32_t run_dropuser(engine_statement* s) {
  auto* plan = static_cast<plan_drop_user*>(s->exec);
  iterator_guard guard(s);
  if (guard.it == nullptr) return -1;
  return mapped(SMXDropUser(guard.it, plan->user, plan->link));
}

// The validator refuses procedure calls, so no procedure plan reaches this
// runner; the multiplexer carries no call to a storage driver (its call
// answers 3 and posts nothing) and makes no row source.
int32_t run_procedure(engine_statement*, int32_t* row_source_made) {
  if (row_source_made != nullptr) *row_source_made = 0;
  return mapped(SMXCallProcedure());
}

}  // extern "C"
