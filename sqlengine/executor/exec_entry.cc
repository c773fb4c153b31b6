// The executor's entry: initialise_exec with the table of the statement kinds
// it runs, and initialise_select_exec, which starts a query. The runners
// themselves live in their own files (runners.h).
#include "sqlengine/executor/exec_entry.h"

#include <ctime>
#include <new>

#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "tw/engine_functions.h"
#include "tw/plan_records.h"

namespace {

// The dynamic function code of a query's diagnostics (SQL_DIAG_SELECT_CURSOR).
constexpr int32_t kSelectCursor = 85;
// The connection state of an open transaction.
constexpr int32_t kTransactionOpen = ENGINE_C6;

enum class Commit { kNever, kAlways, kUnderAutocommit };

using statement_runner = int32_t (*)(engine_statement*);

struct statement_kind {
  int32_t kind;
  statement_runner run;  // NULL for the query and the procedure call, run apart
  Commit commit;
};

// Every plan kind that is a statement, with its runner and when its work is
// committed. DDL is committed at once whatever the commit mode.
constexpr statement_kind kStatementKinds[] = {
    {TW_PLAN_SELECT, nullptr, Commit::kNever},
    {TW_PLAN_CREATE_TABLE, run_create_table, Commit::kAlways},
    {TW_PLAN_DROP_TABLE, run_drop_table, Commit::kAlways},
    {TW_PLAN_DROP_INDEX, run_drop_index, Commit::kAlways},
    {TW_PLAN_CREATE_INDEX, run_create_index, Commit::kAlways},
    {TW_PLAN_INSERT, run_insert, Commit::kUnderAutocommit},
    {TW_PLAN_DELETE, run_delete, Commit::kUnderAutocommit},
    {TW_PLAN_UPDATE, run_update, Commit::kUnderAutocommit},
    {TW_PLAN_DELETE_POSITIONED, run_delete_pos, Commit::kUnderAutocommit},
    {TW_PLAN_UPDATE_POSITIONED, run_update_pos, Commit::kUnderAutocommit},
    {TW_PLAN_GRANT, run_grant, Commit::kAlways},
    {TW_PLAN_REVOKE, run_revoke, Commit::kAlways},
    {TW_PLAN_ALTER_DROP, run_alter_drop, Commit::kAlways},
    {TW_PLAN_ALTER_ADD, run_alter_add, Commit::kAlways},
    {TW_PLAN_CREATE_VIEW, run_create_view, Commit::kUnderAutocommit},
    {TW_PLAN_DROP_VIEW, run_drop_view, Commit::kUnderAutocommit},
    {TW_PLAN_COMMIT, run_commit, Commit::kUnderAutocommit},
    {TW_PLAN_ROLLBACK, run_rollback, Commit::kUnderAutocommit},
    {TW_PLAN_PROCEDURE, nullptr, Commit::kUnderAutocommit},
    {TW_PLAN_CREATE_USER, run_createuser, Commit::kUnderAutocommit},
    {TW_PLAN_DROP_USER, run_dropuser, Commit::kUnderAutocommit},
};

const statement_kind* find_kind(int32_t kind) {
  for (const statement_kind& k : kStatementKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

const engine_function_table* functions_of(const engine_statement* s) {
  return s->dbc != nullptr ? s->dbc->functions : nullptr;
}

void post_no_memory(engine_statement* s) {
  if (s->errors == nullptr) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
}

bool succeeded(int32_t rc) { return rc == 0 || rc == 1; }

// Commits the work of a statement without rows on every storage target. An
// open transaction is ended through the connection's state machine, so that
// the connection leaves its transaction state with it. The result is not
// looked at: a failed commit does not fail the statement.
void commit_statement(engine_statement* s) {
  engine_connection* c = s->dbc;
  if (c == nullptr) return;
  const engine_function_table* f = c->functions;
  if (c->state == kTransactionOpen && f != nullptr && f->dbc_state_transition != nullptr) {
    f->dbc_state_transition(1, c, SQL_API_SQLENDTRAN, SQL_COMMIT);
  } else {
    SMXEndTransaction(c, c->smx, SQL_COMMIT);
  }
}

// After a statement that produced no rows: no result set, its work
// committed as its kind asks, and the IRD emptied.
void finish_without_rows(engine_statement* s, Commit commit) {
  s->rs = nullptr;
  const bool autocommit = s->dbc != nullptr && s->dbc->autocommit == SQL_AUTOCOMMIT_ON;
  if (commit == Commit::kAlways || (commit == Commit::kUnderAutocommit && autocommit)) {
    commit_statement(s);
  }
  const engine_function_table* f = functions_of(s);
  if (f != nullptr && f->release_ird != nullptr) f->release_ird(s);
}

// Builds the result set of an executed query in the mode its cursor asks for.
int32_t make_result_set(engine_statement* s) {
  auto* run = static_cast<select_plan*>(s->run);
  // A DISTINCT row may stand for several rows of its table and keeps the
  // key of none of them: its cursor keeps no keys and is never keyset-driven,
  // so a positioned change over it is refused rather than sent to the row
  // the scan read last.
  const int32_t for_update = run != nullptr && run->distinct == 0 ? run->for_update : 0;
  const bool keyset_or_dynamic =
      s->cursor_type == SQL_CURSOR_KEYSET_DRIVEN || s->cursor_type == SQL_CURSOR_DYNAMIC;
  if (for_update != 0 && s->cursor_scrollable != SQL_NONSCROLLABLE && keyset_or_dynamic) {
    s->rs = RSCreate(s, s->exec_pool, 2, s->ird_current, 1);
    if (s->rs == nullptr) return -1;
    return RSLockAll(s->rs) == -1 ? -1 : 0;
  }
  int32_t mode = 0;
  if (s->cursor_scrollable == SQL_SCROLLABLE &&
      (keyset_or_dynamic || s->cursor_type == SQL_CURSOR_STATIC)) {
    s->cursor_type = SQL_CURSOR_STATIC;
    mode = 1;
  }
  s->rs = RSCreate(s, s->exec_pool, mode, s->ird_current, for_update);
  return s->rs == nullptr ? -1 : 0;
}

int32_t run_statement(engine_statement* s) {
  s->exec_start = static_cast<int64_t>(std::time(nullptr));
  s->deadline = s->query_timeout > 0 ? s->exec_start + static_cast<int64_t>(s->query_timeout) : 0;
  if (s->exec_pool == nullptr) {
    s->exec_pool = tw_mem_alloc_handle(s->pool);
    if (s->exec_pool == nullptr) {
      post_no_memory(s);
      return -1;
    }
  }
  auto* plan = static_cast<Node*>(s->exec);
  const engine_function_table* f = functions_of(s);
  if (s->ipd_stale != 0) {
    if (f != nullptr && f->populate_ipd != nullptr && !succeeded(f->populate_ipd(s, plan))) return -1;
    s->ipd_stale = 0;
  }
  const int32_t kind = plan->kind;
  if (s->apd != nullptr && s->apd->array_size > 1 && s->param_set_index == 0) {
    if (kind == TW_PLAN_SELECT || kind == TW_PLAN_PROCEDURE) {
      // The later sets are taken by the query's row production.
      if (initialise_array(s, 0) != 0) return -1;
    } else if (kind == TW_PLAN_INSERT || kind == TW_PLAN_DELETE || kind == TW_PLAN_UPDATE) {
      // The array run is the whole execution; its work is committed under
      // autocommit like that of one run, so that it is not left open.
      const int32_t rc = initialise_array(s, 1);
      if (rc != -1) finish_without_rows(s, Commit::kUnderAutocommit);
      return rc;
    }
  }
  if (!succeeded(copy_apd_to_ipd(s))) return -1;
  const statement_kind* k = find_kind(kind);
  if (k == nullptr) return -1;
  bool row_source = false;
  if (kind == TW_PLAN_SELECT) {
    if (!succeeded(initialise_select_exec(s))) return -1;
    row_source = true;
  } else if (kind == TW_PLAN_PROCEDURE) {
    int32_t made = 0;
    if (run_procedure(s, &made) == -1) return -1;
    row_source = made != 0;
  } else if (k->run(s) == -1) {
    return -1;
  }
  if (!row_source) {
    finish_without_rows(s, k->commit);
  } else if (kind == TW_PLAN_SELECT) {
    if (make_result_set(s) != 0) return -1;
  }
  engine_descriptor* ipd = s->ipd_current;
  if (ipd != nullptr && ipd->rows_processed_ptr != nullptr) {
    *ipd->rows_processed_ptr = static_cast<SQLULEN>(s->param_set_index) + 1;
  }
  if (s->errors != nullptr) SetErrorCount(s->errors, s->row_count);
  return 0;
}

}  // namespace

extern "C" {

int32_t initialise_exec(engine_statement* s) {
  if (s == nullptr || s->exec == nullptr) return -1;
  try {
    return run_statement(s);
  } catch (const std::bad_alloc&) {
    post_no_memory(s);
  } catch (...) {
    if (s->errors != nullptr) {
      SetReturnCode(s->errors, SQL_ERROR);
      PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", "Internal Error");
    }
  }
  return -1;
}

int32_t initialise_select_exec(engine_statement* s) {
  auto* node = static_cast<select_plan*>(s->exec);
  node->statement = s;
  SetupErrorHeader(s->errors, kSelectCursor);
  if (node->pass_through != 0 && s->cursor_scrollable != SQL_SCROLLABLE &&
      (s->cursor_type == SQL_CURSOR_FORWARD_ONLY || s->cursor_type == SQL_CURSOR_STATIC)) {
    const int32_t rc = initialise_relational_exec(s, node);
    if (succeeded(rc)) {
      node->for_update = 0;
      node->fetcher = fetch_relational;
      s->run = node;
      return rc;
    }
    // Not prepared by the storage target: the engine runs the query itself.
  }
  int32_t rc = initialise_single_exec(s, node);
  if (!succeeded(rc)) return rc;
  node->single_exec = s->run;
  if (node->next != nullptr) node->for_update = 0;
  s->run = node;
  if (node->order_by != nullptr) {
    rc = init_order_by(node, s);
  } else if (tw::executor::distinct_union_blocks(node) > 0) {
    rc = init_remove_dup(node, s);
  }
  if (succeeded(rc)) {
    node->fetcher = forward_only_order_fetch;
  } else {
    // The run was started: close its iterators and free it with it.
    node->fetcher = nullptr;
    release_exec_select(node, s);
    node->single_exec = nullptr;
  }
  return rc;
}

}  // extern "C"
