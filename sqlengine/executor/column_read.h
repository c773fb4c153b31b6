// Reading one column of a storage iterator's current row into a Value with
// SMXGetData, by the Value's type: the one reader of the table scans and of
// pass-through statements.
#ifndef TW_SQLENGINE_EXECUTOR_COLUMN_READ_H
#define TW_SQLENGINE_EXECUTOR_COLUMN_READ_H

#include <stdint.h>

#include "sqlengine/multiplexer/smx.h"
#include "support/tw_value.h"

namespace tw::executor {

// Reads a NUMERIC column into v->payload.numeric, setting *indicator the way
// SMXGetData does; answers the storage result. `context` is the caller's.
using numeric_reader = int32_t (*)(SmxIterator* it, int32_t column, Value* v, SQLLEN* indicator,
                                   void* context);

// Reads column `column` (1-based) of the iterator's current row into v. A
// character column takes at most length + 1 bytes with its terminator and
// leaves v->length alone; a binary column at most length bytes, its
// data_length set to the bytes read whenever the indicator is not negative
// (left as it was otherwise). NUMERIC is read by `numeric` with `context`.
// On a storage result other than 3 the null indicator follows the column.
// Answers the storage result (0, 1 information, 2, 3 failure), or -1 for a
// type this reader does not read (v is then left untouched).
int32_t read_storage_column(SmxIterator* it, int32_t column, Value* v, int32_t length,
                            numeric_reader numeric, void* context);

}  // namespace tw::executor

#endif
