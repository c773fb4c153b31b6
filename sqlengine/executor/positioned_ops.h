// Positioned operations on result sets: changing or deleting the base-table
// row behind a result set's current row, and updating or inserting rows
// built from the application's bound column buffers (SQLSetPos, whose
// engine set_pos is declared in runners.h). A row is named to its storage
// driver by the key values the result set keeps for it (its row id, row key
// or key columns), so the result set must keep keys.
#ifndef TW_SQLENGINE_EXECUTOR_POSITIONED_OPS_H
#define TW_SQLENGINE_EXECUTOR_POSITIONED_OPS_H

#include <stdint.h>

#include "sqlengine/executor/result_set.h"
#include "tw/rdi_interface.h"
#include "tw/sql_nodes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the value_count entries of values (each with its column, 1-based
// column id, Value and changed flag) into the row of FROM table `table`
// behind the current row; *result_area receives the storage driver's count
// of changed rows. With concurrency values the row is read again with a lock
// first: a row changed or deleted since it was fetched is "40001"
// "Serialization failure" and nothing is written; a row the driver refuses
// to lock is "42000". 0, 100 (no current row) or -1 (diagnostic posted).
int32_t RSUpdateRecord(rs_handle* rs, int32_t table, int32_t value_count, RDIQualifier* values,
                       SQLLEN* result_area);

// Reads the row of FROM table `table` behind the current row again by its
// keys into the query's Values of every column but the long ones, so that an
// expression over the row sees each column as the table holds it now, not
// only the columns the query itself reads. 0; 100 when there is no current
// row or (without concurrency values) the row is gone; -1 posted, "40001"
// for a row gone with concurrency values.
int32_t rs_read_current_row(rs_handle* rs, int32_t table);

// Deletes the row of FROM table `table` behind the current row, with the
// same check of concurrency values. 0, 100 or -1.
int32_t RSDeleteRecord(rs_handle* rs, int32_t table, SQLLEN* result_area);

// RSUpdateRecord and RSDeleteRecord through the caller's iterator, reset
// after the change, so that a searched UPDATE or DELETE opens its table in
// the storage driver once rather than once per row. iterator NULL opens one
// for the call, as the RS calls do.
int32_t rs_update_record_through(rs_handle* rs, SmxIterator* iterator, int32_t table,
                                 int32_t value_count, RDIQualifier* values, SQLLEN* result_area);
int32_t rs_delete_record_through(rs_handle* rs, SmxIterator* iterator, int32_t table,
                                 SQLLEN* result_area);

// Keeps the key values of a forward-only result set's current row in its
// key area (rs_keep_current_keys), and puts them back into the query
// (rs_restore_current_keys): asking the source for a further row may leave
// the query's key Values on a row the scan read and refused, while the
// current row is still the one to change. 0, or -1 posted (also for a result
// set that keeps no keys).
int32_t rs_keep_current_keys(rs_handle* rs);
int32_t rs_restore_current_keys(rs_handle* rs);

// Makes row n of a keyset result its current row with only its keys (and
// concurrency values) taken from the key spool: the row is not read again
// from its tables, for a change that needs no column of it (a searched
// DELETE). 0; 100 when n is outside the rows read; 2 when there is no result
// set keeping a key spool (the caller fetches instead); -1 posted.
int32_t rs_place_keys(rs_handle* rs, int64_t n);

// Builds, for every FROM table of the query, the values of its bound
// select-list columns at the statement's row index (setpos_row) and updates
// the current row (insert 0) or inserts a new row (insert 1) through each
// table. Every select-list item must be a plain column and every table must
// have a bound column, else "21S02". 0, 1, or -1; the result of the last
// table.
int32_t update_record_from_col(rs_handle* rs, SQLLEN* result_area, int32_t insert);

// The Value of a bound select-list column at the statement's row index, in
// the column's SQL type; NULL when the ARD record has no data pointer, or
// after a conversion error (posted).
Value* extract_value_from_bound_column(rs_handle* rs, engine_descriptor_record* ard_record,
                                       engine_descriptor* ard, engine_descriptor* ird,
                                       sql_column_reference* column);

#ifdef __cplusplus
}
#endif

#endif
