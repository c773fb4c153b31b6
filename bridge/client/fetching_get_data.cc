// SQLGetData through the bridge: one column of the current row is asked of
// the server with the procedure of its C type, and written into the
// application's structure of the standard layout (in block-fetch mode the
// value comes from the block instead). Character and binary
// values come in pieces, each call continuing where the last ended, with
// 01004 and the remaining length from the server's driver.
#include <climits>
#include <cstring>
#include <vector>

#include "bridge/client/block_fetch.h"
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"
#include "bridge/common/vab_types.h"

namespace {

bool character_or_binary(SQLSMALLINT c_type) {
  return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
}

// Copies a value the server sent into the application's buffer, when it
// gave one.
template <class T> void put(SQLPOINTER target, const T& value) {
  if (target != nullptr) std::memcpy(target, &value, sizeof value);
}

// Asks the server for the value by its C type; the 32-bit indicator comes
// back through *indicator.
int ask_server(vab_stmt* stmt, vabc_dbc* dbc, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
               int32_t capacity, int32_t buffer_length, int32_t* indicator) {
  RPCHandle* link = dbc->rpc_link;
  const uint32_t h = stmt->remote_stmt;
  int rc = SQL_ERROR;
  switch (c_type) {
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT n = {};
      int32_t bytes = static_cast<int32_t>(sizeof n);
      rc = get_data_numeric(link, h, column, c_type, &bytes, reinterpret_cast<char*>(&n), indicator);
      if (SQL_SUCCEEDED(rc)) put(target, n);
      return rc;
    }
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: {
      int32_t v = 0;
      rc = get_data_long(link, h, column, c_type, &v, indicator);
      if (SQL_SUCCEEDED(rc)) put(target, v);
      return rc;
    }
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: {
      int16_t v = 0;
      rc = get_data_short(link, h, column, c_type, &v, indicator);
      if (SQL_SUCCEEDED(rc)) put(target, v);
      return rc;
    }
    case SQL_C_FLOAT: {
      float v = 0;
      rc = get_data_float(link, h, column, c_type, &v, indicator);
      if (SQL_SUCCEEDED(rc)) put(target, v);
      return rc;
    }
    case SQL_C_DOUBLE: {
      double v = 0;
      rc = get_data_double(link, h, column, c_type, &v, indicator);
      if (SQL_SUCCEEDED(rc)) put(target, v);
      return rc;
    }
    case SQL_C_DATE: case SQL_C_TYPE_DATE: {
      int16_t year = 0, md[2] = {};
      rc = get_data_date(link, h, column, c_type, &year, md, indicator);
      SQL_DATE_STRUCT d = {year, static_cast<SQLUSMALLINT>(md[0]), static_cast<SQLUSMALLINT>(md[1])};
      if (SQL_SUCCEEDED(rc)) put(target, d);
      return rc;
    }
    case SQL_C_TIME: case SQL_C_TYPE_TIME: {
      int16_t hms[3] = {};
      rc = get_data_time(link, h, column, c_type, hms, indicator);
      SQL_TIME_STRUCT t = {static_cast<SQLUSMALLINT>(hms[0]), static_cast<SQLUSMALLINT>(hms[1]),
                           static_cast<SQLUSMALLINT>(hms[2])};
      if (SQL_SUCCEEDED(rc)) put(target, t);
      return rc;
    }
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      int16_t year = 0, parts[5] = {};
      int32_t fraction = 0;
      rc = get_data_timestamp(link, h, column, c_type, &year, parts, &fraction, indicator);
      SQL_TIMESTAMP_STRUCT t = {year,
                                static_cast<SQLUSMALLINT>(parts[0]),
                                static_cast<SQLUSMALLINT>(parts[1]),
                                static_cast<SQLUSMALLINT>(parts[2]),
                                static_cast<SQLUSMALLINT>(parts[3]),
                                static_cast<SQLUSMALLINT>(parts[4]),
                                static_cast<SQLUINTEGER>(fraction)};
      if (SQL_SUCCEEDED(rc)) put(target, t);
      return rc;
    }
    default:
      break;
  }
  if (is_c_interval_type(c_type)) {
    int16_t code = 0, sign = 0;
    int32_t fields[5] = {};
    rc = get_data_interval(link, h, column, c_type, &code, &sign, fields, indicator);
    SQL_INTERVAL_STRUCT v = {};
    v.interval_type = static_cast<SQLINTERVAL>(code);
    v.interval_sign = sign;
    // Year and month share the first two fields with day and hour.
    static_assert(sizeof v.intval == sizeof fields);
    std::memcpy(&v.intval, fields, sizeof fields);
    if (SQL_SUCCEEDED(rc)) put(target, v);
    return rc;
  }
  int32_t received = target != nullptr ? capacity : 0;
  if (c_type == SQL_C_BINARY && received > 0) {
    // The server's reply may carry a NUL after the bytes, as for a text:
    // the application's buffer gets the value's bytes alone.
    std::vector<char> bytes(static_cast<size_t>(received));
    rc = sql_get_data(link, h, column, c_type, &received, bytes.data(), buffer_length, indicator);
    if (SQL_SUCCEEDED(rc)) {
      if (*indicator >= 0 && *indicator < received) received = *indicator;
      std::memcpy(target, bytes.data(), static_cast<size_t>(received));
    }
    return rc;
  }
  rc = sql_get_data(link, h, column, c_type, &received, target, buffer_length, indicator);
  if (SQL_SUCCEEDED(rc) && c_type == SQL_C_CHAR && (vablog & VABLOG_PACKED) != 0 && target != nullptr) {
    char shown[101] = {};
    const auto* t = static_cast<const unsigned char*>(target);
    size_t o = 0;
    for (int32_t i = 0; i < received && i < 50 && t[i] != 0; ++i) {
      if (t[i] >= 0x20 && t[i] < 0x7f) shown[o++] = static_cast<char>(t[i]);
      else o += static_cast<size_t>(std::snprintf(shown + o, sizeof shown - o, "%02x", t[i]));
    }
    log_msg("\t%s\n", shown);
  }
  return rc;
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                      SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetData(%p,%u,%d,%p,%ld,%p)\n", StatementHandle, ColumnNumber, TargetType,
             TargetValuePtr, static_cast<long>(BufferLength), static_cast<void*>(StrLen_or_IndPtr));
  SQLRETURN frame_rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "GetData", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // The buffer length travels in 32 bits.
  if (BufferLength < 0 || BufferLength > INT32_MAX) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard, " (SQLGetData)");
  vabc_desc* ird = ard == nullptr ? nullptr : vabc_stmt_desc(stmt, &vab_stmt::ird, " (SQLGetData)");
  if (ird == nullptr) return SQL_ERROR;
  if (TargetType == SQL_ARD_TYPE && ColumnNumber > ard->count) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  // In block-fetch mode the value is the block's, read without an exchange.
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
    stmt->flags |= VAB_STMT_ANSWERED_LOCALLY;
    return block_get_data(stmt, dbc, ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr);
  }
  SQLSMALLINT c_type = TargetType;
  if (c_type == SQL_C_DEFAULT) {
    int16_t highest = 0;
    const SQLRETURN described = fetch_column_descriptions(dbc, stmt, &highest);
    if (described != SQL_SUCCESS) return described;
    // A column the result set does not have names no record to read.
    if (ColumnNumber > highest || ColumnNumber >= ird->allocated_records) {
      vabc_post(&stmt->errors, dbc, 0, nullptr, "07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    const SQLSMALLINT actual = ird->records[ColumnNumber].default_c_type;
    c_type = actual == SQL_C_NUMERIC ? SQL_C_CHAR : actual;
    VABC_TRACE(VABLOG_DETAIL, "\tMapping SQL_C_DEFAULT to C-Type %d (actual type %d)\n", c_type, actual);
  }
  if (valid_c_type(c_type) != 0 && c_type != SQL_ARD_TYPE) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY003", "Invalid application buffer type");
    VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=SQL_ERROR (Invalid C type)\n");
    return SQL_ERROR;
  }
  if (ColumnNumber == 0 && c_type != SQL_C_BOOKMARK && c_type != SQL_C_VARBOOKMARK) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY003", "Invalid application buffer type");
    VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=SQL_ERROR (Column 0 and TargetType not a bookmark)\n");
    return SQL_ERROR;
  }
  // A text or bytes take the buffer's length; the rest have their own.
  const bool pieces = character_or_binary(c_type);
  const int32_t length = pieces ? static_cast<int32_t>(BufferLength) : get_type_len(c_type, 0, 0);
  if (length < 0) {
    vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
              "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLGetData)", c_type,
              static_cast<long>(BufferLength));
    VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=SQL_ERROR (cannot determine size of datatype %d)\n", c_type);
    return SQL_ERROR;
  }
  // The server writes no more than the application's buffer holds: a text
  // gets BufferLength bytes, its NUL within them; a fixed-size value its
  // own size, whatever length the application passed.
  int32_t indicator = 0;
  const int rc = ask_server(stmt, dbc, ColumnNumber, c_type, TargetValuePtr, length, length, &indicator);
  if (SQL_SUCCEEDED(rc)) {
    stmt->getdata_count += 1;
    // The wire's indicator widened: SQL_NULL_DATA and SQL_NO_TOTAL stay negative.
    if (StrLen_or_IndPtr != nullptr) *StrLen_or_IndPtr = static_cast<SQLLEN>(indicator);
    if (StrLen_or_IndPtr != nullptr) VABC_TRACE(VABLOG_FETCH, "\tstrlen/ind = %ld\n", static_cast<long>(indicator));
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetData()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
