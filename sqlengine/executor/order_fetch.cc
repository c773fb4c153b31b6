// The select fetcher of every query the engine runs itself: the rows of the
// SELECT block, one UNION branch after the other. A query whose rows
// come from the statement's sort (ORDER BY, UNION without ALL) is read from
// that sort, which init_order_by and init_remove_dup build.
#include <cstdint>

#include "sqlengine/executor/group_by.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/sorted_rows.h"
#include "support/tw_diag.h"
#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

namespace {

int32_t no_run(engine_statement* stmt) {
  if (stmt->errors != nullptr) {
    SetReturnCode(stmt->errors, SQL_ERROR);
    PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s",
              "Internal Error");
  }
  return -1;
}

// One row of the run; without delivery the row stays in the IRD.
int32_t run_fetch(engine_statement* stmt, single_exec* run, bool deliver) {
  if (deliver) return run->fetch(stmt, run);
  const single_exec_delivery copy = run->copy_row;
  run->copy_row = nullptr;
  const int32_t rc = run->fetch(stmt, run);
  run->copy_row = copy;
  return rc;
}

}  // namespace

namespace tw::executor {

// The next row of the current UNION branch; at its end the next branch is
// started and read.
int32_t union_fetch(engine_statement* stmt, bool deliver) {
  for (;;) {
    auto* node = static_cast<select_plan*>(stmt->run);
    if (node == nullptr || node->kind != TW_PLAN_SELECT || node->single_exec == nullptr) {
      return no_run(stmt);
    }
    auto* run = static_cast<single_exec*>(node->single_exec);
    if (run->fetch == nullptr) return no_run(stmt);
    const int32_t rc = run_fetch(stmt, run, deliver);
    if (rc != 100 || node->next == nullptr) return rc;
    term_single_exec(run, node);
    end_group_sort(run);  // the branch's groups are read: its sort goes now
    select_plan* next = node->next;
    stmt->exec = next;
    const int32_t started = initialise_single_exec(stmt, next);
    if (started != 0 && started != 1) return started;
    next->fetcher = forward_only_order_fetch;
    next->single_exec = stmt->run;
    stmt->run = next;
  }
}

int32_t distinct_union_blocks(const select_plan* head) {
  int32_t blocks = 0;
  int32_t i = 0;
  for (const select_plan* p = head; p != nullptr && p->next != nullptr; p = p->next, ++i) {
    if (p->union_all == 0) blocks = i + 2;
  }
  return blocks;
}

}  // namespace tw::executor

extern "C" int32_t forward_only_order_fetch(engine_statement* stmt, int32_t, int32_t) {
  if (stmt->sort != nullptr) return fetch_from_statement_sort(stmt);
  return tw::executor::union_fetch(stmt, true);
}
