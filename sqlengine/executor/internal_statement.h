// The internal statements of INSERT ... SELECT, searched UPDATE and DELETE
// and of a SET item's sub-query: a copy of the running statement that the
// validator made with the plan, set up afresh for every run of its query and
// released afterwards, whose rows are kept in a result set.
#ifndef TW_SQLENGINE_EXECUTOR_INTERNAL_STATEMENT_H
#define TW_SQLENGINE_EXECUTOR_INTERNAL_STATEMENT_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_memory.h"
#include "tw/engine_handles.h"
#include "tw/plan_records.h"

namespace tw::executor {

// Sets up and runs the internal statement over query: its execution memory
// a new child of pool, a scrollable keyset cursor without row limit, the
// running statement's parameter set, its own ARD and IRD (copies of the
// running statement's headers, one row, no bound columns and no status
// array), then describes and starts the query. by_key asks that the query's
// rows are named by their keys, so that they can be changed through the
// result set (a searched UPDATE or DELETE): every key is then read before
// the first row is placed. 0, or -1 with the diagnostic posted (what was set
// up is released again).
int32_t setup_internal_statement(engine_statement* running, engine_statement* internal,
                                 select_plan* query, tw_mem_handle* pool, bool by_key);

// Frees what setup_internal_statement made: the query's run, the result
// set, the descriptor copies and the execution memory. Never fails; a
// statement that was never set up is left as it is.
void release_internal_statement(engine_statement* internal, select_plan* query);

// The value of a SET item whose value is a scalar sub-query: the query runs
// in the item's internal statement (its memory under the context's pool)
// and its one value is copied onto the context's pool; no row gives the NULL
// value. NULL when the query fails, or after posting "HY000" "General
// error: Update sub query generated vector result" on the running statement
// when it gives a second row.
Value* evaluate_sub_set_expr(plan_value* entry, eval_context* context, engine_statement* running);

}  // namespace tw::executor

#endif
