// Rows of a query read back from a sort (ORDER BY, UNION without ALL,
// SELECT DISTINCT): the record layout shared by those sorts, in which every
// IRD column is one dm_item and a long column the area by which its value is
// compared and read again, the calls that write the current row into such a
// record and restore it, and the row functions that read the sorts.
#ifndef TW_SQLENGINE_EXECUTOR_SORTED_ROWS_H
#define TW_SQLENGINE_EXECUTOR_SORTED_ROWS_H

#include <stdint.h>

#include "sqlengine/executor/column_delivery.h"
#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
#include "sqlengine/executor/external_sort.h"
#include "support/tw_value_flat.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
namespace tw::executor {

// Posts "HY000" "General error: <what>" on the statement, -1.
int32_t post_sort_error(engine_statement* stmt, const char* what, int32_t native = 0);
// Posts "HY001" "Memory allocation error", -1.
int32_t post_sort_memory(engine_statement* stmt);

// Bytes one IRD column takes in a record: the dm_item header and its room.
int32_t ird_item_length(const engine_descriptor_record& r);
// 1 for LONGVARCHAR and LONGVARBINARY, which never enter a sort record.
inline bool is_long_column(const engine_descriptor_record& r) {
  return r.concise_type == SQL_LONGVARCHAR || r.concise_type == SQL_LONGVARBINARY;
}

// A long value in a sort record is no copy of the value but its comparison
// item: binary, its first kLongPrefix bytes (zero-padded), then the SHA-256
// digest of the whole value. Equal values give equal items; values that
// differ in their first bytes sort by them; a NULL is a NULL item.
inline constexpr int32_t kLongPrefix = 64;
inline constexpr int32_t kLongCompareLength = TW_DM_HEADER_SIZE + kLongPrefix + 32;
// Writes the comparison item of the long IRD column's current value at p
// (kLongCompareLength bytes). 0, or -1 after posting.
int32_t write_long_compare_item(engine_statement* stmt, unsigned char* p, engine_descriptor_record& r);
// The same for a value (long, or text computed from one); NULL for none.
int32_t write_long_compare_value(engine_statement* stmt, unsigned char* p, Value* v);
// A sort key on such an item at offset.
sort_key long_compare_key(int32_t offset);

// A long IRD column's area in a sort record: its comparison item, the
// number of the UNION branch that gave the row and the key items of the
// table that owns the column in that branch, by which the row's value is
// read again when the record is fetched (order_by.cc).
// The area's length for column (1-based) over block head and, with
// every_branch, the UNION branches after it; -1 after posting message
// when an owning table has no key, or HYC00 when the column is computed.
int32_t long_area_length(engine_statement* stmt, select_plan* head, bool every_branch, int32_t column,
                         const char* message);
// Writes the area of column for the current row of block p, branch number
// branch. 0 or -1 (posted).
int32_t write_long_area(engine_statement* stmt, select_plan* p, int32_t branch, int32_t column,
                        unsigned char* area, bool with_compare = true);
// Refills the IRD column's long value from the row its area names (blocks
// from head on). 0, 1 with information, -1 (posted).
int32_t reread_long_area(engine_statement* stmt, select_plan* head, int32_t column, const unsigned char* area);

// The key items of a table's current row, by which the row is read again:
// their length, their writing for table t of block p (0 or -1 posted), and
// the re-read of the row they name, which puts the key back into the
// block's current row and refills the long value target of the table's
// column (0-based) from it: a row gone reads as NULL. 0, 1 with
// information, -1 (posted).
int32_t table_key_length(const plan_table* table);
int32_t write_table_key(engine_statement* stmt, select_plan* p, int32_t t, unsigned char* item);
int32_t reread_table_long(engine_statement* stmt, select_plan* p, int32_t t, const unsigned char* item,
                          int32_t column, Value* target);

// Writes the IRD column's current value (evaluated when pending) as the
// item at p; a column without value is written as a NULL of its type. 0, or
// -1 after an evaluation error (posted).
int32_t write_ird_item(unsigned char* p, engine_descriptor_record& r);
// The same for a row that is read back from the sort it goes into: a
// pending column of the row is written from the row's own Value without the
// copy its evaluation makes, and stays pending (settle_peeked_columns once
// the rows are in). value_type and room are the record's (a NULL's type, the
// item's payload room), worked out once for the sort.
// peek reads the row's columns (one for all columns of the row).
int32_t write_sorted_item(unsigned char* p, engine_descriptor_record& r, int32_t value_type, int32_t room,
                          row_peek& peek);
// Writes an evaluated value as an item of room payload bytes.
void write_value_item(unsigned char* p, const Value* v, int32_t value_type, int32_t room);
// Replaces the IRD column's value by the one of the item at p. 0 or -1
// (posted).
int32_t restore_ird_item(engine_statement* stmt, const unsigned char* p, engine_descriptor_record& r);

// A new Value on pool holding the item at p, with room for the column's
// data; NULL when it cannot be made (*no_memory, when given, tells why).
Value* value_from_item(tw_mem_handle* pool, const unsigned char* p, const engine_descriptor_record& r,
                       bool* no_memory);

// The next row of the query expression, one UNION branch after the other.
// deliver false leaves the row in the IRD without copying it into the bound
// columns (the row goes into a sort). 0, 1, 100, -1.
int32_t union_fetch(engine_statement* stmt, bool deliver);

// The SELECT blocks of a query expression (from its first, head) whose rows
// are de-duplicated: UNION chains from left to right, so a UNION without ALL
// removes the duplicates of everything before it and of its right operand,
// and the blocks after the last one are appended as they come. 0 when every
// UNION of the chain keeps duplicates (or there is none).
int32_t distinct_union_blocks(const select_plan* head);

}  // namespace tw::executor
#endif

#ifdef __cplusplus
extern "C" {
#endif

// SELECT DISTINCT: init_distinct_sort begins the node's sort of whole IRD
// rows in distinct mode; fetch_into_distinct_sort feeds it every row of the
// run and ends its input (0, 1 information, -1);
// forward_only_fetch_from_distinct_sort is then the run's row function: the
// distinct rows in ascending order of all columns (0, 1, 100, -1).
int32_t init_distinct_sort(select_plan* node, engine_statement* stmt);
int32_t fetch_into_distinct_sort(engine_statement* stmt, single_exec* run);
int32_t forward_only_fetch_from_distinct_sort(engine_statement* stmt, single_exec* run);
// Begins and fills the DISTINCT sort of a started run and makes its reader
// the run's row function; ends a previous one first. 0, 1, -1.
int32_t start_distinct_run(engine_statement* stmt, select_plan* node, single_exec* run);
// Ends the node's DISTINCT sort, if any.
void end_distinct_sort(select_plan* node);

// The next row of the statement's sort (ORDER BY, UNION without ALL) into
// the IRD and the bound columns: 0, 1, 100, -1.
int32_t fetch_from_statement_sort(engine_statement* stmt);

#ifdef __cplusplus
}
#endif

#endif
