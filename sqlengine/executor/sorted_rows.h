// Rows of a query read back from a sort (ORDER BY, UNION without ALL,
// SELECT DISTINCT): the record layout shared by those sorts, in which every
// IRD column is one dm_item, the calls that write the current row into such
// a record and restore it, and the row functions that read the sorts.
#ifndef TW_SQLENGINE_EXECUTOR_SORTED_ROWS_H
#define TW_SQLENGINE_EXECUTOR_SORTED_ROWS_H

#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/exec_runtime.h"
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
bool is_long_column(const engine_descriptor_record& r);

// Writes the IRD column's current value (evaluated when pending) as the
// item at p; a column without value is written as a NULL of its type. 0, or
// -1 after an evaluation error (posted).
int32_t write_ird_item(unsigned char* p, engine_descriptor_record& r);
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
