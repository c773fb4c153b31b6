// COUNT(*) of a whole table answered by its storage target's exact count,
// so that no row is fetched.
#ifndef TW_SQLENGINE_EXECUTOR_TABLE_COUNT_H
#define TW_SQLENGINE_EXECUTOR_TABLE_COUNT_H

#include <cstdint>

#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

namespace tw::executor {

// For a started run whose select list is COUNT(*) only, over one base
// table with no WHERE, GROUP BY, HAVING, DISTINCT, sub-query or parameter
// array: asks the table's target for its statistics with SQL_ENSURE and,
// when exactly one table row (TYPE 0) of that table comes back with a
// CARDINALITY, makes the COUNT(*) accumulators hold it and ends the table's
// scan. 1 when the count was taken; 0 when the rows are to be counted as
// usual (also when the target answers no exact count or fails: what it
// posted is taken back, so the statement's diagnostics stay those of a scan).
int32_t count_without_rows(engine_statement* stmt, single_exec* run);

}  // namespace tw::executor

#endif
