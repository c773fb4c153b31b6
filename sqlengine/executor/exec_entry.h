// The executor's entry: initialise_exec runs a statement's current plan by
// handing it to the runner of its kind, and builds the result set through
// which a query's rows are fetched.
//
// Every row source of the engine is fetched by the row_fetcher contract
// (tw/plan_records.h): fetcher(statement, orientation, offset), orientation
// 1 NEXT, 2 FIRST, 3 LAST, 4 PRIOR, 5 ABSOLUTE, 6 RELATIVE, 8 BOOKMARK;
// 0 a row is in place (the IRD records hold its values, and they have been
// copied into the application's bound buffers), 1 the same with class "01"
// diagnostics posted, 100 no more rows, -1 an error posted on the statement.
// A statement's run node is the plan its rows come from: a query (400)
// through its select fetcher, a catalog result (404) or a procedure call
// (432) through theirs.
#ifndef TW_SQLENGINE_EXECUTOR_EXEC_ENTRY_H
#define TW_SQLENGINE_EXECUTOR_EXEC_ENTRY_H

#include <stdint.h>

#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the statement's current plan (statement->exec): records the start
// time and the deadline of the query time-out, describes the parameters
// again when they were bound since the last execution, converts the current
// parameter set, dispatches on the plan's kind and, after a query, builds
// its result set in the mode the cursor attributes ask for (a keyset or
// dynamic cursor that locks nothing becomes static). A statement without a
// row source is committed when it is DDL, or under autocommit, and its IRD
// emptied. The execution's memory (statement->exec_pool) is made when the
// statement has none. 0 on success; -1 with the diagnostics of the part that
// failed (a plan of a kind that is not a statement fails silently). A
// runner's information is not passed on, but its diagnostics stay. Never
// throws.
int32_t initialise_exec(engine_statement* statement);

// Starts the query of the statement's current plan (kind 400): handed whole
// to its storage target when it may be and the cursor reads forward, else
// run by the engine, with ORDER BY or the duplicate removal of a UNION
// sorted up front; the plan becomes the statement's run node. 0 or 1 (1:
// information posted); anything else is an error.
int32_t initialise_select_exec(engine_statement* statement);

#ifdef __cplusplus
}
#endif

#endif
