// Result column delivery: the current row of a statement's result lives in
// the Values of its IRD records. A new row marks every deferrable column
// pending; a pending column's select-list expression is evaluated on its
// first use; the current row is copied into the application's bound columns.
#ifndef TW_SQLENGINE_EXECUTOR_COLUMN_DELIVERY_H
#define TW_SQLENGINE_EXECUTOR_COLUMN_DELIVERY_H

#include <stdint.h>

#include "tw/engine_handles.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
#include <optional>

#include "sqlengine/executor/evaluator.h"
#endif

// Bit of a Value's null indicator that marks a column of the null-supplying
// side of an outer join: the Value reads as NULL while the bit is set.
#define TW_NULL_EXTENSION_MARK 0x200

#ifdef __cplusplus
extern "C" {
#endif

// Copies the current row into the bound columns of the statement's ARD, at
// the row index setpos_row of the rowset: columns 0 .. min(ARD COUNT, IRD
// COUNT) that have a data, indicator or octet-length pointer, each converted
// by extract_data into the C type of its ARD record (reset flag 1). Rows lie
// BIND_TYPE bytes apart when it is above 0, else one element apart (data:
// the C type's element size; indicator and length words: sizeof(SQLLEN));
// the value at BIND_OFFSET_PTR, when set, is added. Answers 0, 1 when some
// conversion posted information, or the first error answer of a conversion
// (the copy stops there). Copies nothing and answers 0 while the
// statement's no-extraction flag (in_setpos_fetch) is set.
int32_t copy_ird_to_ard(engine_statement* stmt);

// Marks each deferrable IRD record 1 .. COUNT pending for a new row: its
// expression the query's select-list expression of that column, its
// statement stmt, its pool the IRD's pool, no pending null-extension mark.
// Nothing while the no-extraction flag is set. Answers 0.
int32_t populate_ird_from_row(engine_statement* stmt, select_plan* exec);

// The record's current Value. A pending record is evaluated first, once: the
// old value released, the expression evaluated under the record's statement
// and pool, a character or binary result shorter than the record's octet
// length moved into a Value with octet length + 1 bytes of buffer, and a
// pending null-extension mark applied. NULL after an evaluation error (its
// diagnostic posted on the record's statement).
Value* __extract_deferred(engine_descriptor_record* record);

// The value a record shows for one read that copies it elsewhere (into a
// sort record), without making it the record's: a pending record whose
// expression is a column of the row (and no null-extension mark pending)
// gives the row's own column Value, read first when the driver reads on
// demand, and stays pending; any other record is __extract_deferred's. NULL
// after an error (posted), the record then left as a failed evaluation
// leaves it: no value, nothing pending.
const Value* peek_deferred_value(engine_descriptor_record* record);

// Ends what peek_deferred_value left pending in the IRD once the rows it read
// are in a sort: such records keep their value as it was, so that nothing
// evaluates a column of a run that has moved on.
void settle_peeked_columns(engine_descriptor* ird);

// Sets (on != 0) or clears the null-extension mark of the record's value;
// a pending record keeps the mark until its evaluation.
void null_deferred(engine_descriptor_record* record, int32_t on);

#ifdef __cplusplus
}

namespace tw::executor {

// peek_deferred_value for the records of one row that go into a sort
// record: the evaluation context that reading a column of the row needs is
// made once and kept while the records share their statement and memory.
// An error leaves the record as peek_deferred_value leaves it.
class row_peek {
 public:
  row_peek() = default;
  row_peek(const row_peek&) = delete;
  row_peek& operator=(const row_peek&) = delete;
  const Value* value(engine_descriptor_record* record);

 private:
  engine_statement* stmt_ = nullptr;
  tw_mem_handle* pool_ = nullptr;
  evaluation_state state_;
  eval_context context_{};
  std::optional<evaluation_scope> scope_;
};

}  // namespace tw::executor
#endif

#endif
