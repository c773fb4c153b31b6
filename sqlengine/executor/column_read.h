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
// type this reader does not read (v is then left untouched). In line: a scan
// that reads its columns on demand comes here once per column and row.
inline int32_t read_storage_column(SmxIterator* it, int32_t column, Value* v, int32_t length,
                                   numeric_reader numeric, void* context) {
  SQLLEN indicator = 0;
  int32_t rc = 0;
  switch (v->type) {
    case TW_VALUE_INTEGER:
      rc = SMXGetData(it, column, SQL_C_LONG, &v->payload.integer, 4, &indicator);
      break;
    case TW_VALUE_DOUBLE:
      rc = SMXGetData(it, column, SQL_C_DOUBLE, &v->payload.dbl, 8, &indicator);
      break;
    case TW_VALUE_CHAR:
      rc = SMXGetData(it, column, SQL_C_CHAR, v->payload.text, length + 1, &indicator);
      v->data_length = 0;
      break;
    case TW_VALUE_BINARY:
      rc = SMXGetData(it, column, SQL_C_BINARY, v->payload.bytes, length, &indicator);
      if (indicator >= 0) v->data_length = static_cast<int32_t>(indicator > length ? length : indicator);
      break;
    case TW_VALUE_DATE:
      rc = SMXGetData(it, column, SQL_C_TYPE_DATE, &v->payload.date, 6, &indicator);
      break;
    case TW_VALUE_TIME:
      rc = SMXGetData(it, column, SQL_C_TYPE_TIME, &v->payload.time, 6, &indicator);
      break;
    case TW_VALUE_TIMESTAMP:
      rc = SMXGetData(it, column, SQL_C_TYPE_TIMESTAMP, &v->payload.timestamp, 16, &indicator);
      break;
    case TW_VALUE_NUMERIC:
      rc = numeric(it, column, v, &indicator, context);
      break;
    case TW_VALUE_BIGINT:
      static_assert(sizeof(v->payload.big) == sizeof(int64_t));
      rc = SMXGetData(it, column, SQL_C_SBIGINT, &v->payload.big, 8, &indicator);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
      rc = SMXGetData(it, column, SQL_C_INTERVAL_YEAR, &v->payload.interval, 28, &indicator);
      break;
    case TW_VALUE_DAY_TIME_INTERVAL:
      rc = SMXGetData(it, column, SQL_C_INTERVAL_DAY, &v->payload.interval, 28, &indicator);
      break;
    default:
      return -1;
  }
  if (rc == 3) return 3;
  v->null_indicator = indicator == SQL_NULL_DATA ? -1 : 0;
  return rc;
}

}  // namespace tw::executor

#endif
