// The run of one SELECT block (SELECT ... FROM ... WHERE): its
// single_exec with one exec_branch per OR branch of the WHERE, nested loops
// over the FROM tables in the optimiser's join order, the WHERE test, set
// functions without GROUP BY and the refreshing of correlated sub-queries.
// Results follow the row-fetcher rule: 0 a row (or started), 1 the same with
// information posted, 100 no more rows, -1 error (diagnostics posted on the
// statement). None of these calls throws.
#ifndef TW_SQLENGINE_EXECUTOR_SELECT_RUN_H
#define TW_SQLENGINE_EXECUTOR_SELECT_RUN_H

#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds and starts the run of the SELECT block: the OR branches,
// the tables' column Values, the set functions, branch 0 positioned. Points
// the statement's run field and the plan's single_exec at it. 0, 1, or -1
// (the run freed again).
int32_t initialise_single_exec(engine_statement* stmt, select_plan* node);

// Runs a built SELECT block again from its first row (set functions
// reset, branch 0 restarted) and makes it the statement's run. 0, 1, -1 (the
// run's memory released).
int32_t restart_single_exec(engine_statement* stmt, select_plan* node, single_exec* run);

// Closes the iterators of the current branch (a UNION moving on). 0.
int32_t term_single_exec(single_exec* run, select_plan* node);

// Frees the run of a SELECT node and clears the node's pointers to it.
void release_exec_select(select_plan* node, engine_statement* stmt);

// Builds branch b on first use (its scans, the optimiser's join order and
// restrictions) and positions its outer tables; restart_execlet positions an
// already built branch again. 0, 1, -1.
int32_t init_execlet(single_exec* run, int32_t b, engine_statement* stmt);
int32_t restart_execlet(single_exec* run, int32_t b, engine_statement* stmt);
// Closes the iterators of branch b.
void term_execlet(single_exec* run, int32_t b, engine_statement* stmt);
// Closes everything the run holds open.
void release_execlet(single_exec* run, engine_statement* stmt);

// Makes the internal statement of a sub-query, derived table or join side
// (sub_node->statement): a copy of stmt with its own execution memory under
// stmt's, its own IRD (describing sub_node) and ARD (nothing bound, one row
// per fetch), scrollable, so that its execution makes a static result set
// that can be read again from its first row. With run_now it is executed at
// once; otherwise its first use runs it. Made while a run of stmt is being
// built (stmt->run a single_exec), it is released with that run; otherwise
// the caller releases it with release_query. 0, or -1 with the diagnostic
// posted on stmt (the two share their diagnostics).
int32_t setup_query(engine_statement* stmt, select_plan* sub_node, int32_t run_now);
// The same for a query that a prepared statement runs at each of its
// executions, kept in *kept between them: made on memory of stmt's plan the
// first time, and from then on taken again with its record and its IRD as
// first described (the parent's state copied afresh, new execution memory,
// the query run anew). release_query then ends the execution only: between
// executions the statement holds memory and nothing else (no iterator, lock
// or value), and goes with the plan or with drop_kept_query. A failure to
// start it drops it. 0, or -1 posted on stmt.
int32_t setup_kept_query(engine_statement* stmt, select_plan* sub_node, int32_t run_now, engine_statement** kept);
// Frees the kept statement *kept (ending its execution when it runs) and
// clears *kept; nothing when there is none.
void drop_kept_query(select_plan* sub_node, engine_statement** kept);
// The number of the run of an internal statement's query whose rows its
// result set holds: a new one, never used before in the process, at every
// start and restart, so that what is kept of a sub-query's rows knows
// whether it is still current. renew_run_serial gives the statement a new
// one.
uint64_t run_serial(const engine_statement* internal);
void renew_run_serial(engine_statement* internal);
// Frees the internal statement of sub_node with its execution (iterators,
// sorts, result set, memory) and clears sub_node->statement (a kept one:
// ends its execution and keeps it). Nothing when there is none.
void release_query(select_plan* sub_node);
// Frees the internal statements made for the run, the last made first.
void release_sub_queries(single_exec* run);

// The next row that passes the WHERE, set functions accumulated. 0, 1, 100, -1.
int32_t get_next_prolog(engine_statement* stmt, single_exec* run);
// Every row as one group (set functions without GROUP BY). 0, 1, 100, -1.
int32_t get_next_group(engine_statement* stmt, single_exec* run);
// The row function of a SELECT block without sorting. 0, 1, 100, -1.
int32_t forward_only_fetch(engine_statement* stmt, single_exec* run);

// *pass = 1 when the branch's condition is TRUE for the current row; 0 or -1.
int32_t check_where(int32_t* pass, exec_branch* branch, engine_statement* stmt, single_exec* run);
// Evaluates one select-list item in accumulation mode. 0 or -1.
int32_t run_set(Node* item, engine_statement* stmt, single_exec* run);

// Re-runs the correlated sub-queries of the node's WHERE. 0 or -1.
int32_t refresh_correlated_queries(select_plan* node);
// Re-runs the sub-query when one of its outer references changed (*changed 1).
// 0 or -1.
int32_t refresh_correlated_querie(select_plan* sub_node, int32_t* changed);

// The nested-loop step over positions 0 (innermost) to k of the branch's
// join order. 0, 1, 100 (the branch is finished), -1.
int32_t fetch_next_rowset(table_scan** order, int32_t k, restriction_set** restrictions,
                          engine_statement* stmt, exec_branch* branch, single_exec* run);

#ifdef __cplusplus
}
#endif

#endif
