// GROUP BY with HAVING through the run's grouping sort: its start, its
// feeding and the row function that delivers one group per call.
#ifndef TW_SQLENGINE_EXECUTOR_GROUP_BY_H
#define TW_SQLENGINE_EXECUTOR_GROUP_BY_H

#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Begins the grouping sort of a run whose query has GROUP BY (nothing to do
// without): the GROUP BY values are the keys, every column the query reads
// is stored behind them. Ends a previous one first. 0 or -1 (posted).
int32_t init_sort(single_exec* run, engine_statement* stmt);
// Feeds every row of the run into the grouping sort and ends its input:
// 0, 1 information, -1.
int32_t fetch_into_sort(engine_statement* stmt, single_exec* run);
// The row function of a grouped run: the next group that passes HAVING, in
// ascending order of the GROUP BY values, its set functions accumulated
// over its rows. 0, 1, 100, -1.
int32_t forward_only_fetch_from_sort(engine_statement* stmt, single_exec* run);
// Begins and fills the grouping sort of a started run and makes its reader
// the run's row function. 0, 1, -1.
int32_t start_group_run(engine_statement* stmt, single_exec* run);
// Ends the run's grouping sort, if any.
void end_group_sort(single_exec* run);

#ifdef __cplusplus
}
#endif

#endif
