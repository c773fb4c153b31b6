// The scan of one FROM table of a SELECT block: a base table read
// through the storage multiplexer with the restrictions its driver admits
// (their values computed for the current outer rows, re-tested on the rows
// that come back), a derived table read from its internal statement, and the
// column Values of the current row. Results are the multiplexer's codes:
// 0 a row or started, 1 the same with information, 2 no more rows, 3 error
// (diagnostics posted on the statement). None of these calls throws.
#ifndef TW_SQLENGINE_EXECUTOR_TABLE_SCAN_H
#define TW_SQLENGINE_EXECUTOR_TABLE_SCAN_H

#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "tw/plan_records.h"

// Most rows in a row of a pushed restriction that are each re-tested; past
// them the tests thin out to one in 10, 100 and 1000 rows.
#define TW_RETEST_EVERY_ROW 10

#ifdef __cplusplus
extern "C" {
#endif

// A column Value whose read was put off until first use: the deferred flag
// is cleared and the column read from its iterator now. The multiplexer's
// result (0 or 1, 2 no data), or -1 when the read failed.
int32_t deferred_read(Value* value);

// (Re)starts the scan for the current rows of the outer tables: clears
// at_end; a base table's iterator is opened (first use) or reset, and the
// query started with the restrictions the driver admits (LIKE only with
// capability bit 2, IS NULL with bit 4, column-to-column with bit 1), each
// value evaluated and brought to its column's type. 0, 1, or 3 (also when a
// value cannot be computed).
int32_t start_table(table_scan* scan, restriction_set* restrictions, engine_statement* stmt,
                    single_exec* run);

// The next row: its referenced columns read into the plan's column Values and
// the pushed restrictions re-tested on it (rows that fail are skipped).
// 2 at the end (at_end set) or in a dead-end branch; 3 on a storage or
// evaluation error.
int32_t fetch_table_row(table_scan* scan, restriction_set* restrictions, engine_statement* stmt,
                        exec_branch* branch, single_exec* run);

// Reads the column values (and the row id or row key) of every table of the
// branch whose row_read flag says a row was fetched, and clears the flag. A
// table whose driver reads columns on demand only has its columns marked,
// and its row key is left for read_pending_row_keys. 0, 1 with information,
// -1 when a value could not be read.
int32_t populate_table_row(engine_statement* stmt, select_plan* node, exec_branch* branch);

// Reads the row ids or row keys left unread by populate_table_row while
// their rows are still the iterators' current ones.
void read_pending_row_keys(select_plan* node, exec_branch* branch);

// The same for the branch of node's run now producing rows: what reads the
// plan's row ids (a keyset's keys, a sort's table key, a positioned change
// of a forward-only cursor) calls it first. A key left unread is dropped
// when its table's iterator moves or restarts, so this never reads a row
// other than the one populate_table_row marked. Without a run, no-op.
void read_row_ids(select_plan* node);

// Room of a table's row-key buffer: the key and its terminating zero.
#define TW_ROW_KEY_ROOM 33

// Makes the column Values, the row-id Value and (unless the caller laid one
// there, zeroed) the row-key buffer of base table i on the run's memory, by
// the columns' SQL types. 0, or -1 with "HY001" or a long-buffer diagnostic
// posted.
int32_t populate_rows(single_exec* run, select_plan* node, int32_t table, engine_statement* stmt);

// Mark the next fetch of a derived or joined table as a pass's first. 0.
int32_t start_sub_query(table_scan* scan);
int32_t start_joined_table(table_scan* scan);

// The next row of a derived table from its internal statement's row fetcher
// (FIRST at a pass's start, else NEXT): 0, 1, 2 (at_end set), 3.
int32_t fetch_sub_query(table_scan* scan);

#ifdef __cplusplus
}

namespace tw::executor {

// The memory of the statement's plans: evaluations that may fill the caches
// of plan nodes make their values here, since the caches last as long as the
// plan; so do the set functions' accumulators.
inline tw_mem_handle* plan_memory(engine_statement* stmt) {
  return stmt->prepare_pool != nullptr ? stmt->prepare_pool : stmt->pool;
}

}  // namespace tw::executor
#endif

#endif
