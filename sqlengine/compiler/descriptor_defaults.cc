// setup_types: a descriptor record's type fields made to follow its type.
#include "sqlengine/compiler/descriptor_defaults.h"

namespace {

// Types for which setup_types resets length to 1 and precision to 0; a code outside this set keeps
// both.
bool takes_length_one(int32_t code) {
  switch (code) {
    case SQL_CHAR:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_DOUBLE:
    case SQL_VARCHAR:
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_UTINYINT:
      return true;
    default:
      return code >= SQL_BIT && code <= SQL_LONGVARCHAR;  // -7 to -1
  }
}

}  // namespace

extern "C" void setup_types(int32_t code, descriptor_type_fields* record) {
  // Setting the type a record already has changes nothing, so a precision, scale or length
  // adjusted since then survives.
  if (record == nullptr || record->concise_type == code) return;
  record->concise_type = static_cast<int16_t>(code);
  // The verbose type first equals the code; the datetime and interval branches replace it with
  // their group and put the detail in the subcode.
  record->verbose_type = code;
  switch (code) {
    case SQL_DATE:
    case SQL_TYPE_DATE:
      record->verbose_type = SQL_DATETIME;
      record->datetime_interval_code = SQL_CODE_DATE;
      return;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      record->verbose_type = SQL_DATETIME;
      record->datetime_interval_code = SQL_CODE_TIME;
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      record->verbose_type = SQL_DATETIME;
      record->datetime_interval_code = SQL_CODE_TIMESTAMP;
      return;
    case SQL_DEFAULT:
      return;
    default:
      break;
  }
  if (code >= SQL_INTERVAL_YEAR && code <= SQL_INTERVAL_MINUTE_TO_SECOND) {
    record->verbose_type = SQL_INTERVAL;
    // ODBC numbers interval types as 100 plus their subcode: SQL_INTERVAL_YEAR, 101, becomes 1.
    record->datetime_interval_code = static_cast<int16_t>(code - 100);
    return;
  }
  // Clears a subcode left from an earlier datetime or interval type.
  record->datetime_interval_code = 0;
  if (code == SQL_NUMERIC || code == SQL_DECIMAL) {
    record->precision = 15;
    record->scale = 0;
  } else if (code == SQL_FLOAT || code == SQL_REAL) {
    record->precision = 9;
  } else if (takes_length_one(code)) {
    record->length = 1;
    record->precision = 0;
  }
}
