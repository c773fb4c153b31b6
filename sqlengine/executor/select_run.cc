// SELECT block execution: the single_exec of a SELECT node with its
// OR branches, the positioning and nested-loop stepping of a branch's table
// scans, the WHERE test (a row is delivered by the first branch whose
// condition it satisfies), set functions without GROUP BY, and the row
// function forward_only_fetch.
#include "sqlengine/executor/select_run.h"

#include <cstddef>
#include <cstring>

#include "sqlengine/compiler/optimiser.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/group_by.h"
#include "sqlengine/executor/joined_tables.h"
#include "sqlengine/executor/like_pattern.h"
#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/executor/table_count.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_value.h"

namespace {

// The run's row delivery: the new row marked pending in the IRD, then copied
// into the application's bound columns.
int32_t populate_row_into_ird(engine_statement* stmt, select_plan* plan, single_exec*) {
  return populate_ird_from_row(stmt, plan);
}

int32_t copy_row_to_bound_columns(engine_statement* stmt, select_plan*, single_exec*) {
  return copy_ird_to_ard(stmt);
}

// Whether every AND term of condition is a filter that was TRUE on the
// current row of the table it is placed on (execlet::filters_true).
bool filters_held(const exec_branch* branch, int32_t tables, const Node* condition) {
  if (condition == nullptr || branch->restrictions == nullptr || branch->execlets == nullptr) return false;
  if (condition->kind == TW_KIND_EXPRESSION) {
    const auto* e = reinterpret_cast<const sql_expression*>(condition);
    if (e->expr_class == TW_EXPR_AND) {
      return filters_held(branch, tables, e->left) && filters_held(branch, tables, e->right);
    }
  }
  for (int32_t t = 0; t < tables; ++t) {
    const uint32_t held = branch->execlets[t].filters_true;
    const restriction_set& set = branch->restrictions[t];
    for (int32_t i = 0; held != 0 && i < set.filter_count && i < 32; ++i) {
      if ((held & (1u << i)) != 0 && set.filters[i] == condition) return true;
    }
  }
  return false;
}

using tw::executor::evaluation_scope;
using tw::executor::evaluation_state;

void post_error(engine_statement* stmt, const char* sqlstate, const char* text,
                int32_t native = 0) {
  if (stmt == nullptr || stmt->errors == nullptr) return;
  SetReturnCode(stmt->errors, -1);
  PostError(stmt->errors, 0, 0, nullptr, native, 0, "ODBC 3.0", sqlstate, "%s", text);
}

void post_memory(engine_statement* stmt) { post_error(stmt, "HY001", "Memory allocation error"); }

tw_mem_handle* exec_memory(engine_statement* stmt) {
  return stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
}

using tw::executor::plan_memory;

template <typename T>
T* alloc_zeroed(tw_mem_handle* pool, int32_t count) {
  const size_t bytes = sizeof(T) * static_cast<size_t>(count > 0 ? count : 1);
  void* block = tw_mem_alloc(pool, bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return static_cast<T*>(block);
}

// Several zeroed arrays laid out in one block of a pool, each on the
// allocator's alignment: a run makes and gives back one block instead of one
// per array. Count the arrays with room(), then take() them in the same order
// from the block that allocate() made.
class array_block {
 public:
  template <typename T>
  void room(int32_t count) {
    bytes_ += span<T>(count);
  }
  bool allocate(tw_mem_handle* pool) {
    next_ = static_cast<char*>(tw_mem_alloc(pool, bytes_ > 0 ? bytes_ : 1));
    if (next_ != nullptr) std::memset(next_, 0, bytes_);
    return next_ != nullptr;
  }
  template <typename T>
  T* take(int32_t count) {
    T* p = reinterpret_cast<T*>(next_);
    next_ += span<T>(count);
    return p;
  }

 private:
  template <typename T>
  static size_t span(int32_t count) {
    constexpr size_t align = alignof(std::max_align_t);
    static_assert(alignof(T) <= align);
    const size_t bytes = sizeof(T) * static_cast<size_t>(count > 0 ? count : 1);
    return (bytes + align - 1) / align * align;
  }
  size_t bytes_ = 0;
  char* next_ = nullptr;
};

int32_t list_count(List* list) { return list != nullptr ? ListCount(list) : 0; }

bool listed(List* list, const void* data) {
  for (ListEntry* e = list != nullptr ? ListFirst(list) : nullptr; e != nullptr; e = ListNext(e)) {
    if (ListData(e) == data) return true;
  }
  return false;
}

bool has_set_functions(const select_plan* node) {
  return list_count(node->select_set_functions) > 0;
}

// Evaluations of the query read its plan's column Values and the statement's
// set-function flags.
struct query_scope {
  evaluation_state state;
  evaluation_scope scope;
  query_scope(select_plan* plan, engine_statement* stmt) : state{}, scope(&state) {
    state.plan = plan;
    state.accumulating = stmt->accumulating;
    state.empty_group = stmt->empty_group_row;
  }
};

int32_t reset_set_functions(List* functions, tw_mem_handle* pool) {
  if (functions == nullptr) return 0;
  for (ListEntry* e = ListFirst(functions); e != nullptr; e = ListNext(e)) {
    auto* f = static_cast<plan_set_function*>(ListData(e));
    if (f == nullptr || f->function == nullptr) continue;
    if (tw::executor::init_set_value(f->function, pool) != 0) return -1;
  }
  return 0;
}

// Resets the set functions of the select list and of HAVING. 0, or -1 with
// "HY001" posted.
int32_t start_set_functions(engine_statement* stmt, select_plan* node) {
  if (has_set_functions(node)) {
    node->for_update = 0;
    stmt->group_pending = 1;
  }
  tw_mem_handle* pool = plan_memory(stmt);
  if (reset_set_functions(node->select_set_functions, pool) != 0 ||
      reset_set_functions(node->having_set_functions, pool) != 0) {
    post_memory(stmt);
    return -1;
  }
  return 0;
}

void close_branch(exec_branch* branch, int32_t tables) {
  if (branch->execlets == nullptr) return;
  for (int32_t i = 0; i < tables; ++i) {
    table_scan* x = &branch->execlets[i];
    if (x->iterator != nullptr) SMXCloseIterator(x->iterator);
    x->iterator = nullptr;
  }
}

void forget_run(select_plan* node, engine_statement* stmt, single_exec* run) {
  if (node->single_exec == run) node->single_exec = nullptr;
  if (stmt->run == run) stmt->run = nullptr;
  node->column_values = nullptr;
  node->row_ids = nullptr;
  node->row_keys = nullptr;
}

// Frees a run that failed while it was set up or restarted.
int32_t fail_run(engine_statement* stmt, select_plan* node, single_exec* run) {
  release_execlet(run, stmt);
  tw_mem_release_handle(run->memory);
  run->memory = nullptr;
  forget_run(node, stmt, run);
  tw_mem_free(exec_memory(stmt), run);
  return -1;
}

// Positions the branch's tables from the outermost inwards: every position
// but 0 gets its first row for the rows outside it; position 0 is only
// started. An outer table without a row for the rows outside it moves the
// next outer table on. 0 (also for a branch without rows), 1, -1.
int32_t position_tables(single_exec* run, exec_branch* branch, engine_statement* stmt) {
  const int32_t n = run->position_count;
  if (n <= 0 || branch->dead_end != 0) return 0;
  table_scan** order = branch->join_order;
  restriction_set** rs = branch->restriction_order;
  int32_t info = 0;
  int32_t p = n - 1;
  for (;;) {
    const int32_t started = start_table(order[p], rs[p], stmt, run);
    if (started == 3) return -1;
    if (started == 1) info = 1;
    if (p == 0) break;
    order[p]->at_end = 0;
    const int32_t fetched = fetch_table_row(order[p], rs[p], stmt, branch, run);
    if (fetched == 3) return -1;
    if (fetched == 1) info = 1;
    if (fetched != 2) {
      --p;
      continue;
    }
    // No row here for the current outer rows: the next outer row.
    int32_t q = p + 1;
    for (;;) {
      if (q > n - 1) return info;  // the outermost table is exhausted: no rows
      const int32_t next = fetch_table_row(order[q], rs[q], stmt, branch, run);
      if (next == 3) return -1;
      if (next == 1) info = 1;
      if (next != 2) break;
      ++q;
    }
    p = q - 1;
  }
  return info;
}

int32_t restart_sub_queries(single_exec* run);
int32_t rerun(select_plan* sub, single_exec* run);

// Parameter arrays of a query: the rows of every processed parameter set
// form one result, set after set.
bool set_ignored(const engine_statement* stmt, SQLULEN set) {
  const engine_descriptor* apd = stmt->apd;
  return apd->array_status_ptr != nullptr && apd->array_status_ptr[set] != SQL_PARAM_PROCEED;
}

void set_param_status(engine_statement* stmt, SQLULEN set, SQLUSMALLINT status) {
  engine_descriptor* ipd = stmt->ipd_current;
  if (ipd != nullptr && ipd->array_status_ptr != nullptr) ipd->array_status_ptr[set] = status;
}

// Moves the query on to the next parameter set to process once the current
// one has no rows left: its values are converted and every branch is set up
// again for them (the optimiser's restrictions follow the new values).
// 0 restarted (information kept in *info), 100 no set left, -1 when the last
// set tried failed.
int32_t next_parameter_set(engine_statement* stmt, single_exec* run, int32_t* info) {
  const engine_descriptor* apd = stmt->apd;
  if (apd == nullptr || apd->array_size < 2) return 100;
  int32_t last = 100;
  while (static_cast<SQLULEN>(stmt->param_set_index) + 1 < apd->array_size) {
    ++stmt->param_set_index;
    const auto set = static_cast<SQLULEN>(stmt->param_set_index);
    engine_descriptor* ipd = stmt->ipd_current;
    if (ipd != nullptr && ipd->rows_processed_ptr != nullptr) *ipd->rows_processed_ptr = set + 1;
    if (set_ignored(stmt, set)) continue;
    term_execlet(run, run->current_branch, stmt);
    for (int32_t b = 0; b < run->branch_count; ++b) run->branches[b].join_order = nullptr;
    run->current_branch = 0;
    const int32_t converted = copy_apd_to_ipd(stmt);
    const bool ready = converted != -1 && restart_sub_queries(run) == 0;
    const int32_t restarted = ready ? restart_execlet(run, 0, stmt) : -1;
    if (restarted == -1) {
      set_param_status(stmt, set, SQL_PARAM_ERROR);
      last = -1;
      continue;
    }
    const bool with_info = converted == 1 || restarted == 1;
    if (with_info) *info = 1;
    set_param_status(stmt, set, with_info ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
    return 0;
  }
  return last;
}

// A result of the evaluator as truth: 1 only for TRUE.
int32_t is_true(const Value* v) {
  return v != nullptr && v->null_indicator == 0 && get_int_from_value(v) != 0 ? 1 : 0;
}

// GROUP BY and DISTINCT: the rows are sorted now and read back from the
// sorts (group by group, then distinct rows). rc is the start's result so far.
int32_t start_sorted_reads(engine_statement* stmt, select_plan* node, single_exec* run, int32_t rc) {
  if (node->group_count > 0) {
    const int32_t g = start_group_run(stmt, run);
    if (g == -1) return fail_run(stmt, node, run);
    if (g == 1) rc = 1;
  }
  if (node->distinct != 0) {
    const int32_t d = start_distinct_run(stmt, node, run);
    if (d == -1) return fail_run(stmt, node, run);
    if (d == 1) rc = 1;
  }
  return rc;
}


// Evaluates every outer reference of the sub-query and keeps its value;
// *changed 1 when one differs from the value kept before (or none was).
// Every reference is brought up to date, so that the kept values are always
// those the sub-query last ran with. 0, or -1 with "Internal Error" posted.
int32_t note_outer_values(select_plan* sub, int32_t* changed) {
  *changed = 0;
  engine_statement* stmt = sub->statement;
  tw_mem_handle* pool = plan_memory(stmt);
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  try {
    for (ListEntry* e = sub->outer_references != nullptr ? ListFirst(sub->outer_references) : nullptr;
         e != nullptr; e = ListNext(e)) {
      auto* ref = static_cast<plan_outer_ref*>(ListData(e));
      select_plan* holder = ref->column->holder_plan != nullptr ? ref->column->holder_plan : sub->outer;
      query_scope scope(holder, stmt);
      Value* now = evaluate_expr(reinterpret_cast<Node*>(ref->column), &context, nullptr, nullptr, 0);
      if (ref->last_value != nullptr && compare_values(ref->last_value, now) == 0 &&
          (ref->last_value->null_indicator != 0) == (now->null_indicator != 0)) {
        release_value(pool, now);
        continue;
      }
      if (ref->last_value != nullptr) release_value(pool, ref->last_value);
      ref->last_value = now;
      *changed = 1;
    }
  } catch (const tw::eval_jump&) {
    post_error(stmt, "HY000", "General error: Internal Error", 10002);
    return -1;
  }
  return 0;
}

// The sub-queries and derived tables of a run, run again for new parameter
// values (theirs first): the rows they hold were made with the old ones, and
// their kept outer values are forgotten so that correlated ones run again
// too. 0 or -1.
int32_t restart_sub_queries(single_exec* run) {
  if (run == nullptr || run->sub_queries == nullptr) return 0;
  for (ListEntry* e = ListFirst(run->sub_queries); e != nullptr; e = ListNext(e)) {
    auto* sub = static_cast<select_plan*>(ListData(e));
    engine_statement* internal = sub->statement;
    if (internal == nullptr) continue;
    tw_mem_handle* pool = plan_memory(internal);
    for (ListEntry* r = sub->outer_references != nullptr ? ListFirst(sub->outer_references) : nullptr;
         r != nullptr; r = ListNext(r)) {
      auto* ref = static_cast<plan_outer_ref*>(ListData(r));
      if (ref->last_value != nullptr) release_value(pool, ref->last_value);
      ref->last_value = nullptr;
    }
    auto* own = static_cast<single_exec*>(sub->single_exec);
    if (internal->rs == nullptr || own == nullptr) continue;
    if (restart_sub_queries(own) != 0 || rerun(sub, own) != 0) return -1;
  }
  return 0;
}

// Runs a sub-query again from its first row: its result set emptied, its
// run restarted, and its plan its statement's run again. 0 or -1.
int32_t rerun(select_plan* sub, single_exec* run) {
  engine_statement* internal = sub->statement;
  renew_run_serial(internal);
  RSReset(internal->rs);
  const int32_t rc = restart_single_exec(internal, sub, run);
  if (rc != 0 && rc != 1) {
    // The run is gone: the next use starts the query anew.
    RSRelease(internal->rs);
    internal->rs = nullptr;
    internal->run = nullptr;
    return -1;
  }
  internal->run = sub;
  return 0;
}
}  // namespace

extern "C" {

int32_t initialise_single_exec(engine_statement* stmt, select_plan* node) {
  try {
    // Parameter arrays: the first set runs now; its status is settled here
    // (the later sets' as the rows move on to them).
    if (stmt->apd != nullptr && stmt->apd->array_size > 1 && stmt->param_set_index == 0 &&
        !set_ignored(stmt, 0)) {
      set_param_status(stmt, 0, SQL_PARAM_SUCCESS);
    }
    tw_mem_handle* pool = exec_memory(stmt);
    auto* run = alloc_zeroed<single_exec>(pool, 1);
    if (run == nullptr) {
      post_memory(stmt);
      return -1;
    }
    run->kind = TW_PLAN_SINGLE_EXEC;
    run->plan = node;
    run->memory = tw_mem_alloc_handle(pool);
    if (run->memory == nullptr) {
      tw_mem_free(pool, run);
      post_memory(stmt);
      return -1;
    }
    stmt->run = run;
    node->single_exec = run;
    node->statement = node->statement != nullptr ? node->statement : stmt;
    const int32_t n = node->table_count;
    run->position_count = n;

    Node* where = node->prolog != nullptr ? node->prolog->condition : nullptr;
    if (where != nullptr && node->where_expanded == 0) {
      if (expand_where_query(stmt, node) != 0) return fail_run(stmt, node, run);
      node->where_expanded = 1;
      where = node->prolog->condition;
    }
    const int32_t branches = list_count(node->or_branches);
    run->branch_count = branches > 0 ? branches : 1;
    // The branches, and the row ids, row keys (with the key buffers of the
    // base tables) and column Values of the tables, in one block.
    array_block arrays;
    arrays.room<exec_branch>(run->branch_count);
    arrays.room<Value*>(n);
    arrays.room<char*>(n);
    arrays.room<Value**>(n);
    for (int32_t i = 0; i < n; ++i) arrays.room<Value*>(node->tables[i]->info.column_count);
    auto base_table = [node](int32_t i) {
      return node->tables[i]->columns != nullptr && node->tables[i]->nested_source == nullptr;
    };
    for (int32_t i = 0; i < n; ++i) {
      if (base_table(i)) arrays.room<char>(TW_ROW_KEY_ROOM);
    }
    if (!arrays.allocate(run->memory)) {
      post_memory(stmt);
      return fail_run(stmt, node, run);
    }
    run->branches = arrays.take<exec_branch>(run->branch_count);
    auto** row_ids = arrays.take<Value*>(n);
    auto** row_keys = arrays.take<char*>(n);
    auto** tables = arrays.take<Value**>(n);
    for (int32_t i = 0; i < n; ++i) tables[i] = arrays.take<Value*>(node->tables[i]->info.column_count);
    for (int32_t i = 0; i < n; ++i) {
      if (base_table(i)) row_keys[i] = arrays.take<char>(TW_ROW_KEY_ROOM);
    }

    if (node->like_parameters != nullptr) {
      eval_context context{};
      context.stmt = stmt;
      context.pool = plan_memory(stmt);
      context.evaluate = evaluate_expr;
      query_scope scope(node, stmt);
      for (ListEntry* e = ListFirst(node->like_parameters); e != nullptr; e = ListNext(e)) {
        int32_t rc = -1;
        try {
          rc = compile_like(static_cast<sql_like*>(ListData(e)), plan_memory(stmt), &context);
        } catch (const tw::eval_jump&) {
          rc = -1;
        }
        if (rc != 0) {
          post_error(stmt, "HY000", "General error: Error in parameterised like");
          return fail_run(stmt, node, run);
        }
      }
    }

    ListEntry* branch_entry = branches > 0 ? ListFirst(node->or_branches) : nullptr;
    for (int32_t b = 0; b < run->branch_count; ++b) {
      exec_branch* branch = &run->branches[b];
      branch->condition = branch_entry != nullptr ? static_cast<Node*>(ListData(branch_entry)) : where;
      if (branch_entry != nullptr) branch_entry = ListNext(branch_entry);
      if (branch->condition != nullptr) check_for_dead_ends(stmt, branch);
    }

    node->row_ids = row_ids;
    node->row_keys = row_keys;
    node->column_values = tables;
    if (node->statistics == nullptr && n > 0) {
      node->statistics = alloc_zeroed<plan_table_stats>(plan_memory(stmt), n);
    }
    if (n > 0 && node->statistics == nullptr) {
      post_memory(stmt);
      return fail_run(stmt, node, run);
    }
    for (int32_t i = 0; i < n; ++i) {
      plan_table* t = node->tables[i];
      t->numeric_asked = 0;
      t->restrictions_asked = 0;
      int32_t rc = 0;
      if (t->columns != nullptr && t->nested_source == nullptr) {
        rc = populate_rows(run, node, i, stmt);
      } else if (t->nested_source != nullptr && t->nested_source->kind == TW_KIND_QUERY) {
        auto* derived = reinterpret_cast<sql_query*>(t->nested_source);
        rc = setup_query(stmt, derived->plan, 1);
      } else {
        rc = setup_join(stmt, node, i);
      }
      if (rc == -1) return fail_run(stmt, node, run);
    }

    // Sub-queries of the select list, WHERE and HAVING, the last first. One
    // that reads this query's row runs first when a row is there.
    if (node->expression_plans != nullptr) {
      for (ListEntry* e = ListLast(node->expression_plans); e != nullptr; e = ListPrior(e)) {
        auto* sub = static_cast<select_plan*>(ListData(e));
        const int32_t run_now = sub->correlated == 0 && !listed(node->correlated_plans, sub) ? 1 : 0;
        if (setup_query(stmt, sub, run_now) != 0) return fail_run(stmt, node, run);
      }
    }

    if (start_set_functions(stmt, node) != 0) return fail_run(stmt, node, run);
    run->current_branch = 0;
    int32_t rc = restart_execlet(run, 0, stmt);
    if (rc != 0 && rc != 1) return fail_run(stmt, node, run);
    run->fetch = forward_only_fetch;
    run->populate_row = populate_row_into_ird;
    run->copy_row = copy_row_to_bound_columns;
    return start_sorted_reads(stmt, node, run, rc);
  } catch (...) {
    post_memory(stmt);
    return -1;
  }
}

int32_t restart_single_exec(engine_statement* stmt, select_plan* node, single_exec* run) {
  try {
    stmt->run = run;
    if (start_set_functions(stmt, node) != 0) return fail_run(stmt, node, run);
    run->current_branch = 0;
    int32_t rc = restart_execlet(run, 0, stmt);
    if (rc != 0 && rc != 1) return fail_run(stmt, node, run);
    run->fetch = forward_only_fetch;
    return start_sorted_reads(stmt, node, run, rc);
  } catch (...) {
    post_memory(stmt);
    return -1;
  }
}

int32_t term_single_exec(single_exec* run, select_plan* node) {
  term_execlet(run, run->current_branch, node != nullptr ? node->statement : nullptr);
  release_sub_queries(run);
  return 0;
}

void release_exec_select(select_plan* node, engine_statement* stmt) {
  term_relational_exec(stmt, node);  // a query its storage target ran whole
  end_distinct_sort(node);  // DISTINCT: its sort goes with the run
  auto* run = static_cast<single_exec*>(node->single_exec);
  if (run == nullptr) return;
  end_group_sort(run);  // GROUP BY: its sort goes with the run
  release_execlet(run, stmt);
  if (run->memory != nullptr) tw_mem_release_handle(run->memory);
  run->memory = nullptr;
  forget_run(node, stmt, run);
  tw_mem_free(exec_memory(stmt), run);
}

int32_t init_execlet(single_exec* run, int32_t b, engine_statement* stmt) {
  select_plan* node = run->plan;
  exec_branch* branch = &run->branches[b];
  const int32_t n = node->table_count;
  run->position_count = n;
  array_block arrays;
  arrays.room<table_scan>(n);
  arrays.room<table_scan*>(n);
  arrays.room<restriction_set>(n);
  arrays.room<restriction_set*>(n);
  if (!arrays.allocate(run->memory)) {
    branch->execlets = nullptr;
    branch->join_order = nullptr;
    branch->restrictions = nullptr;
    branch->restriction_order = nullptr;
    post_memory(stmt);
    return -1;
  }
  branch->execlets = arrays.take<table_scan>(n);
  branch->join_order = arrays.take<table_scan*>(n);
  branch->restrictions = arrays.take<restriction_set>(n);
  branch->restriction_order = arrays.take<restriction_set*>(n);
  for (int32_t i = 0; i < n; ++i) {
    table_scan* x = &branch->execlets[i];
    plan_table* t = node->tables[i];
    x->table = t;
    if (t->nested_source != nullptr) continue;
    x->iterator = SMXOpenIterator(stmt, stmt->dbc->smx);
    if (x->iterator == nullptr) {
      close_branch(branch, i);
      branch->join_order = nullptr;
      return -1;
    }
    int32_t deferred = 0;
    t->driver_info_4 =
        SMXGetInfo(x->iterator, &t->info, RDI_INFO_TABLE_FLAG, &deferred) == 0 ? deferred : 0;
  }
  if (optimise_query_select(stmt, node, branch, run) != 0) {
    close_branch(branch, n);
    branch->join_order = nullptr;
    return -1;
  }
  return position_tables(run, branch, stmt);
}

int32_t restart_execlet(single_exec* run, int32_t b, engine_statement* stmt) {
  exec_branch* branch = &run->branches[b];
  if (branch->join_order == nullptr) return init_execlet(run, b, stmt);
  return position_tables(run, branch, stmt);
}

void term_execlet(single_exec* run, int32_t b, engine_statement* stmt) {
  (void)stmt;
  if (run == nullptr || b < 0 || b >= run->branch_count) return;
  close_branch(&run->branches[b], run->position_count);
}

void release_execlet(single_exec* run, engine_statement* stmt) {
  (void)stmt;
  if (run == nullptr) return;
  if (run->branches != nullptr) {
    for (int32_t b = 0; b < run->branch_count; ++b) close_branch(&run->branches[b], run->position_count);
  }
  // The internal statements of the derived tables, joined tables and
  // sub-queries, with their own runs.
  release_sub_queries(run);
}

int32_t fetch_next_rowset(table_scan** order, int32_t k, restriction_set** rs,
                          engine_statement* stmt, exec_branch* branch, single_exec* run) {
  for (int32_t i = 0; i <= k; ++i) {
    if (order[i]->at_end != 0) return 100;
  }
  int32_t info = 0;
  for (;;) {
    const int32_t r = fetch_table_row(order[0], rs[0], stmt, branch, run);
    if (r == 1) return 1;
    if (r == 0) return info;
    if (r == 3) return -1;
    if (k < 1) return 100;
    const int32_t outer = fetch_next_rowset(order + 1, k - 1, rs + 1, stmt, branch, run);
    if (outer == 100 || outer == -1) return outer;
    if (outer == 1) info = 1;
    const int32_t started = start_table(order[0], rs[0], stmt, run);
    if (started == 3) return -1;
    if (started == 1) info = 1;
  }
}

int32_t check_where(int32_t* pass, exec_branch* branch, engine_statement* stmt, single_exec* run) {
  *pass = 0;
  if (branch->condition == nullptr) {
    *pass = 1;
    return 0;
  }
  // The branch producing the row has tested its terms as filters already:
  // when each was TRUE there, so is the condition.
  if (run->branches != nullptr && branch == &run->branches[run->current_branch] &&
      filters_held(branch, run->plan->table_count, branch->condition)) {
    *pass = 1;
    return 0;
  }
  tw_mem_handle* pool = plan_memory(stmt);
  int32_t rc = 0;
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  {
    query_scope scope(run->plan, stmt);
    try {
      // Comparisons of the row's columns (a join's key, a range) are
      // decided without a result Value.
      const int32_t truth = tw::executor::row_truth(branch->condition, &context, TW_EVAL_WHERE);
      if (truth != -1) {
        *pass = truth == TW_TRUE ? 1 : 0;
        return 0;
      }
      Value* v = evaluate_expr(branch->condition, &context, nullptr, nullptr, TW_EVAL_WHERE);
      if (v == nullptr) {
        rc = -1;
      } else {
        *pass = is_true(v);
        release_value(pool, v);
      }
    } catch (const tw::eval_jump&) {
      rc = -1;
    }
  }
  return rc;
}

int32_t run_set(Node* item, engine_statement* stmt, single_exec* run) {
  // The accumulators keep their values on the plan's memory.
  tw_mem_handle* pool = plan_memory(stmt);
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  stmt->accumulating = 1;
  int32_t rc = 0;
  {
    query_scope scope(run->plan, stmt);
    try {
      Value* v = evaluate_expr(item, &context, nullptr, nullptr, 0);
      if (v == nullptr) {
        rc = -1;
      } else {
        release_value(pool, v);
      }
    } catch (const tw::eval_jump&) {
      rc = -1;
    }
  }
  stmt->accumulating = 0;
  return rc;
}

int32_t refresh_correlated_queries(select_plan* node) {
  if (node->correlated_plans == nullptr) return 0;
  for (ListEntry* e = ListLast(node->correlated_plans); e != nullptr; e = ListPrior(e)) {
    auto* sub = static_cast<select_plan*>(ListData(e));
    // A sub-query inside another sub-query that has not run yet has no
    // statement: it is set up, with the current values, when that one runs.
    if (sub == nullptr || sub->statement == nullptr) continue;
    int32_t changed = 0;
    if (note_outer_values(sub, &changed) != 0) return -1;
    engine_statement* internal = sub->statement;
    auto* run = static_cast<single_exec*>(sub->single_exec);
    if (internal->rs == nullptr || run == nullptr) {
      renew_run_serial(internal);
      if (initialise_exec(internal) == -1) return -1;
      continue;
    }
    // A sub-query holding sub-queries of its own may read this row through
    // them (the validator lists it here for them): it runs again whatever
    // its own outer values did.
    if (changed == 0 && sub->expression_plans == nullptr) continue;
    if (rerun(sub, run) != 0) return -1;
  }
  return 0;
}

int32_t refresh_correlated_querie(select_plan* sub_node, int32_t* changed) {
  *changed = 0;
  engine_statement* stmt = sub_node->statement;
  if (stmt == nullptr) {
    post_error(stmt, "HY000", "General error: Internal Error", 10002);
    return -1;
  }
  if (note_outer_values(sub_node, changed) != 0) return -1;
  auto* run = static_cast<single_exec*>(sub_node->single_exec);
  if (stmt->rs == nullptr || run == nullptr) {
    // Its first run, with the values now current.
    *changed = 1;
    renew_run_serial(stmt);
    return initialise_exec(stmt) == -1 ? -1 : 0;
  }
  if (*changed == 0) return 0;
  return rerun(sub_node, run);
}

int32_t get_next_prolog(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  int32_t info = 0;
  // Past the last branch (a branch whose start failed ends the run there).
  if (run->position_count <= 0 || run->current_branch >= run->branch_count) return 100;
  for (;;) {
    exec_branch* branch = &run->branches[run->current_branch];
    // A first parameter set marked to be ignored gives no rows.
    const bool skip = stmt->apd != nullptr && stmt->apd->array_size > 1 && stmt->param_set_index == 0 &&
                      set_ignored(stmt, 0);
    const int32_t r = skip ? 100
                           : fetch_next_rowset(branch->join_order, run->position_count - 1,
                                               branch->restriction_order, stmt, branch, run);
    if (r == -1) return -1;
    if (r == 100) {
      if (run->current_branch < run->branch_count - 1) {
        term_execlet(run, run->current_branch, stmt);
        ++run->current_branch;
        const int32_t restarted = restart_execlet(run, run->current_branch, stmt);
        if (restarted == -1) {
          // The statement fails here with the start's diagnostic, as a first
          // branch fails its execution: no later fetch reads the failed
          // branch's scans or moves on to the branches behind it.
          term_execlet(run, run->current_branch, stmt);
          run->current_branch = run->branch_count;
          return -1;
        }
        if (restarted == 1) info = 1;
        continue;
      }
      const int32_t moved = next_parameter_set(stmt, run, &info);
      if (moved == 0) continue;
      return moved;
    }
    if (r == 1) info = 1;
    if (branch->condition != nullptr) {
      if (refresh_correlated_queries(node) != 0) return -1;
      int32_t pass = 0;
      if (check_where(&pass, branch, stmt, run) != 0) return -1;
      if (pass == 0) continue;
      // A row that an earlier branch accepts was delivered by that branch.
      bool earlier = false;
      for (int32_t b = 0; b < run->current_branch && !earlier; ++b) {
        if (check_where(&pass, &run->branches[b], stmt, run) != 0) return -1;
        earlier = pass != 0;
      }
      if (earlier) continue;
    }
    if (run->group_sort == nullptr && has_set_functions(node)) {
      for (int32_t i = 0; i < node->degree; ++i) {
        plan_select_item* item = node->items[i];
        if (item == nullptr || item->sublist == nullptr) continue;
        // An accumulation that raises (a sum leaving its type) ends the
        // fetch with its diagnostic; the row is not left out silently.
        if (run_set(item->sublist->expression, stmt, run) != 0) return -1;
      }
    }
    return info;
  }
}

int32_t get_next_group(engine_statement* stmt, single_exec* run) {
  int32_t info = 0;
  int32_t rows = 0;
  if (stmt->group_pending != 0 && tw::executor::count_without_rows(stmt, run) == 1) {
    // COUNT(*) of the whole table, counted by its target: the one row.
    return run->populate_row != nullptr && run->populate_row(stmt, run->plan, run) == -1 ? -1 : 0;
  }
  for (;;) {
    const int32_t r = get_next_prolog(stmt, run);
    if (r == -1) return -1;
    if (r == 100) return rows == 0 ? 100 : info;
    ++rows;
    if (r == 1) info = 1;
    if (run->populate_row != nullptr) {
      const int32_t p = run->populate_row(stmt, run->plan, run);
      if (p == -1) return -1;
      if (p == 1) info = 1;
    }
  }
}

int32_t forward_only_fetch(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  int32_t info = 0;
  int32_t r = 0;
  if (!has_set_functions(node)) {
    r = get_next_prolog(stmt, run);
    if ((r == 0 || r == 1) && run->populate_row != nullptr) {
      const int32_t p = run->populate_row(stmt, node, run);
      if (p == -1) return -1;
      if (p == 1) info = 1;
    }
  } else {
    r = get_next_group(stmt, run);
    if (r == 100 && stmt->group_pending != 0) {
      // Set functions over no rows still make their one row.
      stmt->empty_group_row = 1;
      int32_t p = 0;
      if (run->populate_row != nullptr) p = run->populate_row(stmt, node, run);
      stmt->empty_group_row = 0;
      r = p == -1 ? -1 : 0;
      if (p == 1) info = 1;
    }
    stmt->group_pending = 0;
  }
  if (r == 100 || r == -1) return r;
  if (r == 1) info = 1;
  if (run->copy_row != nullptr) {
    const int32_t c = run->copy_row(stmt, node, run);
    return c == 0 && info != 0 ? 1 : c;
  }
  return info;
}

}  // extern "C"
