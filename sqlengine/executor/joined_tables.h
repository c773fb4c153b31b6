// Joined tables (a LEFT, RIGHT, FULL or INNER JOIN ... ON in FROM): each
// side runs as a SELECT block of its own on an internal statement, and the
// join is made by nested loops over the two statements' row fetchers, the ON
// condition tested on every pair. The outer side is the left one, the right
// one for a RIGHT join; the inner side is run again for every outer row.
// Rows of the preserved side without a partner come with the other side's
// columns NULL (the result set's null-extension mark). A FULL join keeps the
// numbers of the inner rows it matched in a balanced tree and, once the outer
// side is exhausted, delivers every inner row it never matched.
//
// The columns of both sides are the Values of their statements' IRD
// records, which the query reading the joined table evaluates.
#ifndef TW_SQLENGINE_EXECUTOR_JOINED_TABLES_H
#define TW_SQLENGINE_EXECUTOR_JOINED_TABLES_H

#include <stdint.h>

#include "support/tw_memory.h"
#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes the internal statements of both sides of FROM table `table` of the
// node when its run starts: the outer side runs at once (read once, forward,
// for LEFT, RIGHT and INNER joins; spooled for a FULL join, whose matched-row
// tree is made empty here), the inner side waits for the first outer row.
// 0, or -1 with the diagnostic posted ("HY000" "General error: Internal
// Error", native 10003, when the FROM table is no joined table).
int32_t setup_join(engine_statement* stmt, select_plan* node, int32_t table);

// The next joined row: 0, 1 (information posted), 2 (no more rows; at_end
// set) or 3 (error posted, on the statement or on a side's). Every pass (the
// first fetch after start_joined_table) reads the outer side from its first
// row: after the first pass the outer side is run again and a FULL join's
// matched rows are forgotten.
int32_t fetch_joined_table(table_scan* scan, engine_statement* stmt);

// 1 when the join's ON condition is TRUE for the current pair; 0 when it is
// FALSE, UNKNOWN or fails (the evaluator's diagnostic stays posted on stmt).
int32_t second_table_match(plan_join* join, tw_mem_handle* pool, engine_statement* stmt);

// Marks (flag -1) or unmarks (0) the current row of a side's statement as
// null-extended (RSNull on its result set). Nothing without a result set.
void null_table(engine_statement* side, int32_t flag);

// The next row of the second phase of a FULL join: an inner row never
// matched, with each outer row that now satisfies the ON condition, or once
// with the outer columns NULL. 0 a row, 100 the join is finished, -1 error.
int32_t remaining_full_join(plan_join* join, engine_statement* outer, engine_statement* inner,
                            engine_statement* stmt, tw_mem_handle* pool);

#ifdef __cplusplus
}
#endif

#endif
