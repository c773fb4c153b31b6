// The storage column reader: one SMXGetData call per column, in the C type
// that matches the Value's type.
#include "sqlengine/executor/column_read.h"

namespace tw::executor {

// The caller sets v->type beforehand and, for character and binary columns, supplies a payload
// buffer of matching size; the type alone picks the C type asked for and the payload field
// written. `numeric` and `context` are used only for TW_VALUE_NUMERIC.
int32_t read_storage_column(SmxIterator* it, int32_t column, Value* v, int32_t length,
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
      // With a length of 10 the call may write 11 bytes, so the text buffer needs room for the
      // terminator as well.
      rc = SMXGetData(it, column, SQL_C_CHAR, v->payload.text, length + 1, &indicator);
      v->data_length = 0;
      break;
    case TW_VALUE_BINARY:
      rc = SMXGetData(it, column, SQL_C_BINARY, v->payload.bytes, length, &indicator);
      // The indicator can exceed what was asked for: with length 10, an indicator of 25 gives
      // data_length 10 and one of 4 gives 4. SQL_NULL_DATA is negative and fails the test.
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
  // Leaves before the null indicator is set, so after a failure it still describes the earlier
  // value.
  if (rc == 3) return 3;
  v->null_indicator = indicator == SQL_NULL_DATA ? -1 : 0;
  return rc;
}

}  // namespace tw::executor
