// extract_data: one result column of the statement's current row delivered
// in the application's C type (value_delivery.h), and the converters of the
// C types it falls back to.
#include "sqlengine/odbc/value_delivery.h"

namespace tw::odbc::conversion {

// Runs for what deliver_direct answered with kNotDirect; deliver_column has already replaced
// SQL_C_DEFAULT. SQL type codes such as SQL_VARCHAR stand among the C types because default_c_type
// hands most column types through unchanged.
int dispatch_converter(engine_statement* stmt, int32_t c_type, void* target, SQLLEN buffer_length,
                       SQLLEN* length, Value* value, const engine_descriptor_record& column) {
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
      return extract_string(stmt, target, buffer_length, length, value);
    case SQL_C_WCHAR:
      return extract_wstring(stmt, target, buffer_length, length, value);
    // Only this converter needs the column's record: precision and scale come from the descriptor,
    // not from the value.
    case SQL_C_NUMERIC:
      return extract_numeric(stmt, target, buffer_length, length, value, column.precision,
                             column.scale);
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return extract_slong(stmt, target, buffer_length, length, value);
    case SQL_C_ULONG:
      return extract_ulong(stmt, target, buffer_length, length, value);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return extract_sshort(stmt, target, buffer_length, length, value);
    case SQL_C_USHORT:
      return extract_ushort(stmt, target, buffer_length, length, value);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return extract_stiny(stmt, target, buffer_length, length, value);
    case SQL_C_UTINYINT:
      return extract_utiny(stmt, target, buffer_length, length, value);
    case SQL_BIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return extract_sbig(stmt, target, buffer_length, length, value);
    case SQL_C_BIT:
      return extract_ubit(stmt, target, buffer_length, length, value);
    case SQL_FLOAT:
    case SQL_C_FLOAT:
      return extract_float(stmt, target, buffer_length, length, value);
    case SQL_C_DOUBLE:
      return extract_double(stmt, target, buffer_length, length, value);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return extract_date(stmt, target, buffer_length, length, value);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return extract_time(stmt, target, buffer_length, length, value);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return extract_timestamp(stmt, target, buffer_length, length, value);
    // These four codes are also listed in in_pieces and gave_value (value_delivery.h). A code
    // moved to or from this group must change there too, or the piece offset is kept wrongly
    // between calls.
    case SQL_C_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return extract_binary(stmt, target, buffer_length, length, value);
    default:
      // The ODBC interval codes are consecutive, so one range test covers them; the converter gets
      // c_type to know which interval is wanted.
      if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return extract_interval(stmt, c_type, target, buffer_length, length, value);
      }
      return refuse_type(stmt);
  }
}

}  // namespace tw::odbc::conversion

// Exact numerics and BIGINT default to text. Passed through, SQL_DECIMAL would find no case in
// dispatch_converter and be refused, and SQL_BIGINT would arrive as a binary integer.
int32_t default_c_type(int32_t sql_type) {
  switch (sql_type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
      return SQL_C_CHAR;
    default:
      return sql_type;
  }
}

// The unnamed argument is ignored. Column 0 is the bookmark. A NULL value writes only the
// indicator and leaves the length alone, while other values write the length and not the
// indicator, so a caller with separate words must prepare both.
int extract_data(engine_statement* stmt, int32_t column, int32_t c_type, int32_t,
                 void* target, SQLLEN buffer_length, SQLLEN* indicator, SQLLEN* length,
                 int32_t reset) {
  return tw::odbc::conversion::deliver_column(stmt, column, c_type, target, buffer_length, indicator, length,
                                              reset);
}
