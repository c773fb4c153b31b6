// Joined tables: setting up the two sides' internal statements, the nested
// loops over their row fetchers with the ON test on each pair, the
// null-extended rows of the preserved side, and the second phase of a FULL
// join, which delivers the inner rows that no outer row matched.
#include "sqlengine/executor/joined_tables.h"

#include "sqlengine/compiler/balanced_tree.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_diag.h"
#include "support/tw_value.h"

namespace {

// plan_table.executor_words[kPassesWord] of a joined FROM table: the passes
// begun since its sides were set up. The first pass reads the outer side as
// set up; every later one runs it again.
constexpr int kPassesWord = 0;

void post_error(engine_statement* stmt, const char* sqlstate, const char* text,
                int32_t native = 0) {
  if (stmt == nullptr || stmt->errors == nullptr) return;
  SetReturnCode(stmt->errors, -1);
  PostError(stmt->errors, 0, 0, nullptr, native, 0, "ISO 9075", sqlstate, "General error: %s",
            text);
}

void post_memory(engine_statement* stmt) {
  if (stmt == nullptr || stmt->errors == nullptr) return;
  SetReturnCode(stmt->errors, -1);
  PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s",
            "Memory allocation error");
}

const sql_joined_table* joined_of(const plan_table* t) {
  if (t == nullptr || t->nested_source == nullptr || t->nested_source->kind != TW_KIND_JOINED_TABLE) {
    return nullptr;
  }
  const auto* join = reinterpret_cast<const sql_joined_table*>(t->nested_source);
  return join->join_plan != nullptr && join->join_plan->left != nullptr &&
                 join->join_plan->right != nullptr
             ? join
             : nullptr;
}

bool is_full(const plan_join* j) { return j->side == TW_JOIN_FULL; }

// The outer side is the left one except in a RIGHT join.
select_plan* outer_plan(const plan_join* j) {
  return j->side == TW_JOIN_RIGHT ? j->right->plan : j->left->plan;
}
select_plan* inner_plan(const plan_join* j) {
  return j->side == TW_JOIN_RIGHT ? j->left->plan : j->right->plan;
}

tw_mem_handle* exec_memory(engine_statement* stmt) {
  return stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
}

// A side's row through its statement's fetcher: 0, 1, 100, -1.
int32_t fetch_side(select_plan* side, int32_t orientation) {
  engine_statement* s = side->statement;
  if (s == nullptr || side->fetcher == nullptr) return -1;
  return side->fetcher(s, orientation, 0);
}

// Runs a side's query again from its first row: its result set emptied
// (still spooling rows, or only counting them), its SELECT block restarted
// and made the statement's run again. 0, 1, -1.
int32_t rerun_side(select_plan* side, bool spool) {
  engine_statement* s = side->statement;
  auto* run = static_cast<single_exec*>(side->single_exec);
  if (s == nullptr || s->rs == nullptr || run == nullptr) return -1;
  if (spool) {
    RSReset(s->rs);
  } else {
    RSReset_no_append(s->rs);
  }
  const int32_t rc = restart_single_exec(s, side, run);
  s->run = side;
  return rc;
}

// The inner side ready for the current outer row: run for the first time,
// or run again.
int32_t prepare_inner(plan_join* j) {
  select_plan* inner = inner_plan(j);
  engine_statement* s = inner->statement;
  if (s == nullptr) return -1;
  if (s->rs == nullptr) return initialise_exec(s) == -1 ? -1 : 0;
  return rerun_side(inner, is_full(j)) == -1 ? -1 : 0;
}

// An empty tree of matched inner row numbers for a FULL join. 0, or -1
// with "HY001" posted.
int32_t new_matched_rows(plan_join* j, engine_statement* stmt) {
  balanced_tree* tree = nullptr;
  if (TREEnew(&tree, 0, tw::executor::mem_compare, nullptr, nullptr, exec_memory(stmt)) != TREE_OK) {
    j->matched_rows = nullptr;
    post_memory(stmt);
    return -1;
  }
  j->matched_rows = tree;
  return 0;
}

void reset_full_join(plan_join* j) {
  j->inner_row = 0;
  j->second_phase = 0;
  j->next_inner = 0;
  j->match_count = 0;
}

// A new pass over a joined table whose outer side was read before: the
// outer side runs again and a FULL join starts over in its first phase with
// no matched rows. 0, 1, -1.
int32_t begin_new_pass(plan_join* j, table_scan* x, engine_statement* stmt) {
  x->advance_outer = 0;
  x->outer_matched = 0;
  const int32_t rc = rerun_side(outer_plan(j), is_full(j));
  if (rc == -1) return -1;
  if (is_full(j)) {
    if (j->matched_rows != nullptr) TREEdelete(static_cast<balanced_tree*>(j->matched_rows));
    j->matched_rows = nullptr;
    reset_full_join(j);
    if (new_matched_rows(j, stmt) != 0) return -1;
  }
  return rc;
}

// Remembers the current inner row as matched. 0, or -1 with "HY001" posted.
int32_t remember_match(plan_join* j, engine_statement* stmt) {
  auto* tree = static_cast<balanced_tree*>(j->matched_rows);
  if (tree == nullptr) {
    post_memory(stmt);
    return -1;
  }
  const int32_t row = j->inner_row;
  if (TREElookup(tree, &row, sizeof row, nullptr) == TREE_OK) return 0;
  if (TREEinsert(tree, &row, sizeof row, nullptr) != TREE_OK) {
    post_memory(stmt);
    return -1;
  }
  return 0;
}

bool was_matched(const plan_join* j) {
  auto* tree = static_cast<balanced_tree*>(j->matched_rows);
  const int32_t row = j->inner_row;
  return tree != nullptr && TREElookup(tree, &row, sizeof row, nullptr) == TREE_OK;
}

// The first phase: the next pair of an outer row with an inner row that
// satisfies the ON condition, or an outer row without a partner with the
// inner side marked NULL. 0, 1, 100 (the outer side is exhausted), -1.
int32_t first_phase(plan_join* j, table_scan* x, engine_statement* stmt) {
  select_plan* outer = outer_plan(j);
  select_plan* inner = inner_plan(j);
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  int32_t outer_info = 0;
  for (;;) {
    int32_t got = 0;
    if (x->advance_outer != 0 || x->start != 0) {
      x->outer_matched = 0;
      const int32_t orientation = x->start != 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
      x->start = 0;
      x->advance_outer = 0;
      const int32_t o = fetch_side(outer, orientation);
      if (o != 0 && o != 1) return o == 100 ? 100 : -1;
      if (o == 1) outer_info = 1;
      if (prepare_inner(j) != 0) return -1;
      null_table(inner->statement, 0);
      got = fetch_side(inner, SQL_FETCH_FIRST);
      j->inner_row = 0;
    } else {
      got = fetch_side(inner, SQL_FETCH_NEXT);
      j->inner_row += 1;
    }
    if (got == 100) {
      x->advance_outer = 1;
      if (j->join_class != TW_JOIN_INNER && x->outer_matched == 0) {
        null_table(inner->statement, -1);
        return outer_info;
      }
      continue;
    }
    if (got != 0 && got != 1) return -1;
    if (second_table_match(j, pool, stmt) == 1) break;
  }
  x->outer_matched = 1;
  null_table(inner->statement, 0);
  if (is_full(j) && remember_match(j, stmt) != 0) return -1;
  return outer_info;
}

}  // namespace

extern "C" {

int32_t setup_join(engine_statement* stmt, select_plan* node, int32_t table) {
  plan_table* t = table >= 0 && table < node->table_count ? node->tables[table] : nullptr;
  const sql_joined_table* join = joined_of(t);
  if (join == nullptr) {
    post_error(stmt, "HY000", "Internal Error", 10003);
    return -1;
  }
  plan_join* j = join->join_plan;
  t->executor_words[kPassesWord] = 0;
  reset_full_join(j);
  j->matched_rows = nullptr;
  select_plan* outer = outer_plan(j);
  select_plan* inner = inner_plan(j);
  if (setup_query(stmt, outer, 1) != 0) return -1;
  if (outer->statement == nullptr || outer->statement->rs == nullptr) {
    post_error(stmt, "HY000", "Internal Error", 10003);
    return -1;
  }
  // A FULL join reads its outer side again in its second phase, so its rows
  // are spooled; the other joins read it once, forward.
  if (!is_full(j)) RSReset_no_append(outer->statement->rs);
  if (setup_query(stmt, inner, 0) != 0) return -1;
  if (is_full(j) && new_matched_rows(j, stmt) != 0) return -1;
  return 0;
}

int32_t fetch_joined_table(table_scan* x, engine_statement* stmt) {
  const sql_joined_table* join = joined_of(x->table);
  if (join == nullptr) {
    post_error(stmt, "HY000", "Internal Error", 10003);
    return 3;
  }
  plan_join* j = join->join_plan;
  int32_t info = 0;
  if (x->start != 0) {
    int32_t& passes = x->table->executor_words[kPassesWord];
    if (passes > 0) {
      const int32_t rc = begin_new_pass(j, x, stmt);
      if (rc == -1) return 3;
      if (rc == 1) info = 1;
    }
    passes += 1;
  }
  int32_t rc = 0;
  if (j->second_phase == 0) {
    rc = first_phase(j, x, stmt);
    if (rc == 100 && is_full(j)) {
      j->inner_row = -1;
      j->second_phase = 1;
      j->next_inner = 1;
    }
  }
  if (j->second_phase != 0) {
    rc = remaining_full_join(j, outer_plan(j)->statement, inner_plan(j)->statement, stmt,
                             tw::executor::plan_memory(stmt));
  }
  switch (rc) {
    case 100:
      x->at_end = 1;
      return 2;
    case 0:
      return info;
    case 1:
      return 1;
    default:
      return 3;
  }
}

int32_t second_table_match(plan_join* join, tw_mem_handle* pool, engine_statement* stmt) {
  eval_context context{};
  context.stmt = stmt;
  context.pool = pool;
  context.evaluate = evaluate_expr;
  // The condition reads the sides' current rows through their statements.
  tw::executor::evaluation_state state;
  auto* run = stmt != nullptr ? static_cast<Node*>(stmt->run) : nullptr;
  if (run != nullptr && run->kind == TW_PLAN_SELECT) state.plan = reinterpret_cast<select_plan*>(run);
  tw::executor::evaluation_scope scope(&state);
  int32_t match = 0;
  try {
    Value* v = evaluate_expr(join->condition, &context, nullptr, nullptr, 0);
    if (v != nullptr) {
      match = v->null_indicator == 0 && get_int_from_value(v) != 0 ? 1 : 0;
      release_value(pool, v);
    }
  } catch (const tw::eval_jump&) {
    match = 0;
  } catch (const std::bad_alloc&) {
    post_memory(stmt);
    match = 0;
  }
  return match;
}

void null_table(engine_statement* side, int32_t flag) {
  if (side != nullptr && side->rs != nullptr) RSNull(side->rs, flag);
}

int32_t remaining_full_join(plan_join* j, engine_statement* outer, engine_statement* inner,
                            engine_statement* stmt, tw_mem_handle* pool) {
  select_plan* outer_side = outer_plan(j);
  select_plan* inner_side = inner_plan(j);
  if (outer == nullptr || inner == nullptr) return -1;
  for (;;) {
    int32_t o = 0;
    if (j->next_inner != 0) {
      j->next_inner = 0;
      j->match_count = 0;
      // An outer side without rows never ran the inner side.
      if (inner->rs == nullptr && initialise_exec(inner) == -1) return -1;
      null_table(inner, 0);
      for (;;) {
        const int32_t got = fetch_side(inner_side, j->inner_row < 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT);
        j->inner_row += 1;
        if (got == 100) return 100;
        if (got != 0 && got != 1) return -1;
        if (!was_matched(j)) break;
      }
      o = fetch_side(outer_side, SQL_FETCH_FIRST);
    } else {
      o = fetch_side(outer_side, SQL_FETCH_NEXT);
    }
    while (o == 0 || o == 1) {
      // The outer columns are tested as they are, not as NULL.
      null_table(outer, 0);
      if (second_table_match(j, pool, stmt) == 1) {
        j->match_count += 1;
        return 0;
      }
      o = fetch_side(outer_side, SQL_FETCH_NEXT);
    }
    if (o != 100) return -1;
    j->next_inner = 1;
    if (j->match_count == 0) {
      null_table(outer, -1);
      return 0;
    }
  }
}

}  // extern "C"
