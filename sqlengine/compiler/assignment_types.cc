// The legality matrix of casts between SQL types and the assignment check of
// INSERT values and UPDATE assignments built on it.
#include "sqlengine/compiler/assignment_types.h"

#include <sql.h>
#include <sqlext.h>

#include "sqlengine/compiler/type_classes.h"

namespace tw::compiler {
namespace {

// Sorts SQL type codes into families with small predicates, then decides casts by the source's
// family. can_cast_types tests the source families in turn and returns at the first match, so the
// target is examined only within that branch. value_fits_column first compares the coarser classes
// from type_base and falls back on the cast rules when they differ. Nothing here keeps state.
bool is_character_code(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }

bool is_binary_code(int32_t t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

bool is_number_code(int32_t t) {
  switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

// BIT counts as numeric for a target but is kept out of is_number_code, since as a source it may
// not become an interval.
bool is_numeric_code(int32_t t) { return is_number_code(t) || t == SQL_BIT; }

// INTERVAL YEAR (101) to INTERVAL SECOND (106).
bool is_single_field_interval(int32_t t) { return t >= 101 && t <= 106; }

// Each of these three families has two codes, the older ODBC one and the SQL_TYPE_ one, and both
// must be accepted.
bool is_date(int32_t t) { return t == SQL_DATE || t == SQL_TYPE_DATE; }
bool is_time(int32_t t) { return t == SQL_TIME || t == SQL_TYPE_TIME; }
bool is_timestamp(int32_t t) { return t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP; }

}  // namespace

int32_t can_cast_types(int32_t from, int32_t to) {
  if (is_character_code(from) || is_binary_code(from)) return 1;
  const bool text_or_bytes = is_character_code(to) || is_binary_code(to);
  // For example, INTEGER to 103 gives 1, while BIT to 103 falls to the next test and gives 0.
  if (is_number_code(from)) {
    return text_or_bytes || is_numeric_code(to) || is_single_field_interval(to) ? 1 : 0;
  }
  if (from == SQL_BIT) return text_or_bytes || is_numeric_code(to) ? 1 : 0;
  if (is_date(from)) return text_or_bytes || is_date(to) || is_timestamp(to) ? 1 : 0;
  if (is_time(from)) return text_or_bytes || is_time(to) || is_timestamp(to) ? 1 : 0;
  // Narrowing is refused: a timestamp does not go to a date or a time, although both go to a
  // timestamp.
  if (is_timestamp(from)) return text_or_bytes || is_timestamp(to) ? 1 : 0;
  return 0;
}

bool value_fits_column(int32_t value_type, int32_t column_type, bool character_passes) {
  const int32_t value_class = type_base(value_type);
  // Tested before the comparison, or a value without a class would match a column without one.
  if (value_class == TW_CLASS_NONE) return false;
  if (value_class == type_base(column_type)) return true;
  if (character_passes && value_class == TW_CLASS_CHARACTER) return true;
  return can_cast_types(value_type, column_type) != 0;
}

}  // namespace tw::compiler
