// The procedures of a statement: preparing and executing, describing the
// result set into the IRD, fetching, positioning, column data, data at
// execution, cursor names, freeing and closing, and the statement attributes
// that carry a handle, a text or bytes.
//
// Every cell the driver manager writes has the ODBC width and is narrowed to
// the wire's 32 bits with a range check; every length the client sends is
// capped at the bytes received or the room the server allocated.
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_buffers.h"
#include "bridge/server/procedures/vabs_statement.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

using vabs::driver_count;
using vabs::room;

// Only casts: the result may fail vabs_chk_handle, so callers that depend on the connection check
// it first.
connection_t* dbc_of(vab_stmt* stmt) { return static_cast<connection_t*>(stmt->connection); }

// The IRD is the server's own description of the result set, filled by vabs_new_result_set and
// used later by s_sql_get_data.
vabs_desc* ird_of(vab_stmt* stmt) { return static_cast<vabs_desc*>(stmt->ird); }

// The text goes through a "%s" format, so a percent sign in it is printed and not taken as a
// conversion.
SQLRETURN post(vab_stmt* stmt, const char* sqlstate, int32_t native, const char* text) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", sqlstate, native, "%s", text);
}

// A statement text as the driver gets it: no text, or a count below 0 other
// than SQL_NTS, is refused.
bool check_text(vab_stmt* stmt, const char* text, int32_t length, SQLRETURN* rc) {
  // The caller's rc is written only on refusal, along with the posted error; on success it keeps
  // its value.
  if (text == nullptr) {
    *rc = post(stmt, "HY009", 0, "Invalid use of null pointer");
    return false;
  }
  // A length of 0 passes here, and so does SQL_NTS, which is -3; -1 or -2 is refused.
  if (length < 0 && length != SQL_NTS) {
    *rc = post(stmt, "HY090", 0, "Invalid string or buffer length");
    return false;
  }
  return true;
}

// Only differences between two readings have a meaning. The monotonic clock keeps a change of the
// system time out of them. For 12 s and 345678901 ns the result is 12345.
long clock_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Passes the driver's code through unless a successful call returned a cell that does not fit in
// 32 bits. After a failed call the cell is not looked at and the output is left alone.
SQLRETURN narrowed(vab_stmt* stmt, SQLLEN cell, int32_t* out, SQLRETURN rc) {
  if (SQL_SUCCEEDED(rc) && !vabs_narrow(cell, out)) {
    return post(stmt, "22003", 0, "Numeric value out of range");
  }
  return rc;
}

}  // namespace

// Rebuilds the server's description of the result set: asks the driver for the number of columns,
// makes room in the IRD and fills one record per column. Returns 0 when all columns are described
// and a nonzero code at the first failure, which can leave the earlier records already
// overwritten.
int vabs_new_result_set(vab_stmt* stmt, SQLRETURN result) {
  VABS_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^vabs_new_result_set(%p,%d)\n",
             static_cast<void*>(stmt), result);
  // The warnings are fetched first, because the next ODBC call on the same driver statement would
  // clear them.
  if (result == SQL_SUCCESS_WITH_INFO) {
    load_sql_diags(VABS_TYPE_STMT, stmt, SQL_HANDLE_STMT, stmt->driver_stmt);
  }
  SQLSMALLINT count = 0;
  SQLRETURN rc;
  // A driver that runs asynchronously is asked again until it gives a final answer.
  while ((rc = SQLNumResultCols(stmt->driver_stmt, &count)) == SQL_STILL_EXECUTING) {
  }
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (count < 0) return SQL_ERROR;
  // The count is 0 for a statement without a result set, such as an UPDATE; the loop below then
  // does nothing and the call succeeds.
  stmt->column_count = count;
  vabs_desc* ird = ird_of(stmt);
  // Columns count from 1 and index the records directly, so 5 columns need record 5 and thus at
  // least 6 allocated records. That is why an equal count already calls for more.
  if (count >= ird->records_allocated && vabs_expand_desc_recs(ird, count) == nullptr) {
    post(stmt, "HY001", 0, "Memory allocation error");
    return SQL_ERROR;
  }
  for (SQLSMALLINT c = 1; c <= count; ++c) {
    vabs_desc_rec& r = ird->records[c];
    SQLSMALLINT type = 0, digits = 0, nullable = 0, name_length = 0;
    SQLULEN size = 0;
    rc = SQLDescribeCol(stmt->driver_stmt, static_cast<SQLUSMALLINT>(c),
                        reinterpret_cast<SQLCHAR*>(r.column_name), sizeof r.column_name,
                        &name_length, &type, &size, &digits, &nullable);
    if (!SQL_SUCCEEDED(rc)) return rc;
    // Ends the name inside its array whatever the driver wrote, since the trace below prints it as
    // a C string.
    r.column_name[sizeof r.column_name - 1] = '\0';
    // This is the length the driver reports. For a name that was cut to fit the array it is larger
    // than the text stored.
    r.name_length = name_length;
    r.concise_type = type;
    r.octet_length = static_cast<SQLLEN>(size);
    r.scale = digits;
    r.nullable = nullable;
    SQLUSMALLINT c_type = 0;
    // An SQL type without a matching C type fails the whole description. The C type found is kept
    // as the column's default, which s_sql_get_data uses when the client asks for SQL_C_DEFAULT.
    if (sqltype2ctype(type, &c_type) != 0) return SQL_ERROR;
    r.default_c_type = static_cast<SQLSMALLINT>(c_type);
    VABS_TRACE(VABLOG_DETAIL, "\t(server) column=%d name(len=%d)=%s type=%d size=%lu\n", c,
               name_length, r.column_name[0] != '\0' ? r.column_name : "<zero length>", type,
               static_cast<unsigned long>(size));
  }
  return 0;
}

// Common end of every call that can open a result set: s_sql_execute, s_sql_exec_direct and
// s_sql_param_data. SQL_NEED_DATA, SQL_NO_DATA and errors pass through undescribed; on success the
// IRD is filled and the driver's code is returned, so SQL_SUCCESS_WITH_INFO is not lost.
SQLRETURN vabs_result_set_opened(vab_stmt* stmt, SQLRETURN rc) {
  if (!SQL_SUCCEEDED(rc)) return rc;
  const int described = vabs_new_result_set(stmt, rc);
  // The statement has run in the driver by now, so this error reports a missing description and
  // does not undo the execution.
  if (described != 0 && described != 1) {
    return post(stmt, "HY000", 6, "General error: vabs_new_result_set() failed");
  }
  return rc;
}

// Only prepares: the IRD is not filled here but after s_sql_execute, when the result set is open.
int16_t s_sql_prepare(uint32_t handle, int32_t received, char* text, int32_t length) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQL_SUCCESS;
  if (!check_text(stmt, text, length, &rc)) return rc;
  const std::string sql = vabs::in_text(text, received, length);
  if ((vablog & VABLOG_SQL) != 0) log_msg_nosubs(static_cast<int32_t>(sql.size()), sql.c_str());
  // The driver gets the copy with its exact length, so it does not have to look for a NUL. The
  // copy lives until the call returns.
  return SQLPrepare(stmt->driver_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
}

int16_t s_sql_execute(uint32_t handle) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The time is taken around the driver's call alone, so describing the columns is not counted in
  // it.
  const long before = clock_ms();
  const SQLRETURN rc = SQLExecute(stmt->driver_stmt);
  VABS_TRACE(VABLOG_TIME, "\ttime:%lu\n", static_cast<unsigned long>(clock_ms() - before));
  return vabs_result_set_opened(stmt, rc);
}

// No separate length comes with this call, so the count of received bytes is what check_text
// tests.
int16_t s_sql_exec_direct(uint32_t handle, int32_t received, char* text) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQL_SUCCESS;
  if (!check_text(stmt, text, received, &rc)) return rc;
  const std::string sql = vabs::in_text(text, received, -1);
  if ((vablog & VABLOG_SQL) != 0) log_msg_nosubs(static_cast<int32_t>(sql.size()), sql.c_str());
  const long before = clock_ms();
  rc = SQLExecDirect(stmt->driver_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                     static_cast<SQLINTEGER>(sql.size()));
  VABS_TRACE(VABLOG_TIME, "\ttime:%lu\n", static_cast<unsigned long>(clock_ms() - before));
  return vabs_result_set_opened(stmt, rc);
}

// Asks the driver which data-at-execution parameter it wants next and turns its answer, a server
// address, into a parameter number that the client can use.
int16_t s_sql_param_data(uint32_t handle, int16_t* parameter) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLPOINTER value = nullptr;
  SQLRETURN rc = SQLParamData(stmt->driver_stmt, &value);
  // Any code other than SQL_NEED_DATA means that no more data is wanted. If the execution then
  // succeeded, it may have opened a result set, which is described just as after s_sql_execute.
  if (rc != SQL_NEED_DATA) {
    rc = vabs_result_set_opened(stmt, rc);
    VABS_TRACE(VABLOG_EXIT, "-sql_param_data()=%d\n", rc);
    return rc;
  }
  const auto* apd = static_cast<vabs_desc*>(stmt->apd);
  // The loop is bounded both by the bound parameters and by the records that exist, because the
  // two counts are kept separately.
  for (int i = 1; apd != nullptr && i <= apd->count && i < apd->records_allocated; ++i) {
    // The driver hands back the address it was given when the parameter was bound, so the record
    // with the same data pointer is the one wanted. Unbound records have a null pointer and must
    // not match a null answer.
    if (apd->records[i].data != nullptr && apd->records[i].data == value) {
      *parameter = static_cast<int16_t>(i);
      VABS_TRACE(VABLOG_EXIT, "-sql_param_data()=%d (returned parameter: %u)\n", rc,
                 static_cast<unsigned>(i));
      return rc;
    }
  }
  return post(stmt, "HY000", 18, "General error: Parameter not bound (ParamData)");
}

int16_t s_sql_put_data(uint32_t handle, int32_t received, char* data, int32_t indicator) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // A length is never more than the bytes that came; indicators pass as
  // they are, SQL_NTS too when its NUL came with the bytes (else the
  // length of what came).
  SQLLEN length = indicator;
  // The count of usable bytes is 0 when there is no data or the count is not positive, so the
  // limits below need no further null check.
  const int32_t n = data != nullptr && received > 0 ? received : 0;
  if (length == SQL_NTS) {
    // With the 5 bytes "abc", NUL, "x" the scan stops at 3, below 5, and SQL_NTS stays. With the 3
    // bytes "abc" it reaches the end, and the length becomes 3 so that the driver does not search
    // past them.
    const size_t text = strnlen(data != nullptr ? data : "", static_cast<size_t>(n));
    if (text >= static_cast<size_t>(n)) length = static_cast<SQLLEN>(text);
  } else if (length > n) {
    length = n;
  }
  return SQLPutData(stmt->driver_stmt, n > 0 ? data : nullptr, length);
}

int16_t s_sql_more_results(uint32_t handle) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return SQLMoreResults(stmt->driver_stmt);
}

// The count is written even when the driver fails; it is then normally the 0 that n starts with.
int16_t s_sql_num_result_cols(uint32_t handle, int16_t* count) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT n = 0;
  const SQLRETURN rc = SQLNumResultCols(stmt->driver_stmt, &n);
  *count = n;
  return rc;
}

int16_t s_sql_describe_col(uint32_t handle, int16_t column, int32_t* count, char* name,
                           int16_t buffer_length, int16_t* name_length, int16_t* type,
                           int32_t* size, int16_t* digits, int16_t* nullable) {
  // On entry the count takes part in working out the room for the name. It is then cleared, so
  // that every early return sends back no name bytes.
  const int32_t capacity = room(buffer_length, *count, name);
  *count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLULEN column_size = 0;
  SQLSMALLINT length = 0, sql_type = 0, decimal = 0, null = 0;
  // Without room the driver gets a null name, and the other details of the column are still
  // returned.
  SQLRETURN rc = SQLDescribeCol(stmt->driver_stmt, static_cast<SQLUSMALLINT>(column),
                                reinterpret_cast<SQLCHAR*>(capacity > 0 ? name : nullptr),
                                static_cast<SQLSMALLINT>(capacity), &length, &sql_type,
                                &column_size, &decimal, &null);
  if (!SQL_SUCCEEDED(rc)) return rc;
  *name_length = length;
  *type = sql_type;
  *digits = decimal;
  *nullable = null;
  *count = driver_count(length, name, capacity);
  *size = vabs::capped_size(column_size);
  return rc;
}

// The outputs are written only on success. The size goes through the same cap as in
// s_sql_describe_col, since the driver's SQLULEN can be wider than the wire's field.
int16_t s_sql_describe_param(uint32_t handle, uint16_t parameter, int16_t* type, int32_t* size,
                             int16_t* digits, int16_t* nullable) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLULEN parameter_size = 0;
  SQLSMALLINT sql_type = 0, decimal = 0, null = 0;
  const SQLRETURN rc = SQLDescribeParam(stmt->driver_stmt, parameter, &sql_type, &parameter_size,
                                        &decimal, &null);
  if (!SQL_SUCCEEDED(rc)) return rc;
  *type = sql_type;
  *digits = decimal;
  *nullable = null;
  *size = vabs::capped_size(parameter_size);
  return rc;
}

// An attribute is either text or a number, and the driver fills only the one that applies. Both
// locals start at 0, so the other one normally goes back as 0.
int16_t s_sql_col_attribute(uint32_t handle, uint16_t column, uint16_t field, int32_t* count,
                            char* buffer, int16_t buffer_length, int16_t* string_length,
                            int32_t* numeric) {
  const int32_t capacity = room(buffer_length, *count, buffer);
  *count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  const SQLRETURN rc = vabs::call_with_room(buffer, capacity, count, false, &length, [&](char* room) {
    return SQLColAttribute(stmt->driver_stmt, column, field, room,
                           static_cast<SQLSMALLINT>(capacity), &length, &number);
  });
  if (!SQL_SUCCEEDED(rc)) return rc;
  *string_length = length;
  // A length or size beyond the wire's 32 bits (a driver's "no limit") is sent as the largest.
  if (!vabs_narrow(number, numeric)) *numeric = number > 0 ? INT32_MAX : INT32_MIN;
  return rc;
}

// A driver that does not know the count reports -1, which fits and passes. A count above INT32_MAX
// is an error here and is not clamped as in s_sql_col_attribute, since a wrong row count would
// look like a real one.
int16_t s_sql_row_count(uint32_t handle, int32_t* count) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLLEN cell = 0;
  const SQLRETURN rc = SQLRowCount(stmt->driver_stmt, &cell);
  return narrowed(stmt, cell, count, rc);
}

int16_t s_sql_num_params(uint32_t handle, int16_t* count) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT n = 0;
  const SQLRETURN rc = SQLNumParams(stmt->driver_stmt, &n);
  *count = n;
  VABS_TRACE(VABLOG_EXIT, "-sql_num_params(params=%d)=%d\n", n, rc);
  return rc;
}

int16_t s_sql_fetch(uint32_t handle) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // Records which call fetched last: 1 for SQLFetch, 2 for SQLExtendedFetch, 3 for SQLFetchScroll.
  // It is set before the driver is called, so it also holds after a failed fetch.
  stmt->fetch_kind = 1;
  return SQLFetch(stmt->driver_stmt);
}

int16_t s_sql_fetch_scroll(uint32_t handle, int16_t orientation, int32_t offset) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  stmt->fetch_kind = 3;
  return SQLFetchScroll(stmt->driver_stmt, orientation, offset);
}

int16_t s_sql_extended_fetch(uint32_t handle, uint16_t orientation, int32_t row,
                             int32_t* row_count, int32_t* status_count, int16_t* statuses) {
  // The room for statuses is counted in bytes, two per row, although the array has 16-bit
  // elements. No array or no count means that the client gets no statuses.
  const int32_t status_room = statuses != nullptr && *status_count > 0 ? *status_count : 0;
  *status_count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // An unknown orientation is refused before the old status array is released or the driver is
  // called.
  switch (orientation) {
    case SQL_FETCH_NEXT: case SQL_FETCH_FIRST: case SQL_FETCH_LAST: case SQL_FETCH_PRIOR:
    case SQL_FETCH_ABSOLUTE: case SQL_FETCH_RELATIVE: case SQL_FETCH_BOOKMARK:
      break;
    default:
      return vabs_post(VABS_TYPE_STMT, stmt, "ODBC 3.0", "HY106", 0, "Fetch type out of range");
  }
  // The driver fills one status per row of its rowset: the array is sized
  // by what the driver holds, whatever the mirror says.
  auto* ard = static_cast<vabs_desc*>(stmt->ard);
  // The larger of the two sizes wins. With 10 in the descriptor and 25 in the driver, 25 statuses
  // are allocated, since the driver would write that many.
  SQLULEN rowset = ard->rowset_size;
  SQLULEN driver_rowset = 0;
  if (SQL_SUCCEEDED(SQLGetStmtAttr(stmt->driver_stmt, SQL_ROWSET_SIZE, &driver_rowset, 0, nullptr)) &&
      driver_rowset > rowset) {
    rowset = driver_rowset;
  }
  // Either no statuses are wanted or the room must match the rowset exactly: for 25 rows, 50
  // bytes. This is also what keeps the copy at the end inside the allocated array.
  if (status_room != 0 && static_cast<SQLULEN>(status_room) != 2 * rowset) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                     "General error: Internal server error (sql_extended_fetch - ArraySize "
                     "mismatch %ld and %ld)\n",
                     static_cast<long>(status_room / 2), static_cast<long>(rowset));
  }
  vabs_desc* ird = ird_of(stmt);
  // The array belongs to the IRD and outlives this call, so the one from the previous fetch is
  // released first. The new one starts zeroed.
  std::free(ird->extended_status);
  ird->extended_status = static_cast<SQLUSMALLINT*>(std::calloc(rowset, sizeof(SQLUSMALLINT)));
  if (ird->extended_status == nullptr) return post(stmt, "HY001", 0, "Memory allocation error");
  SQLULEN fetched = 0;
  stmt->fetch_kind = 2;
  const SQLRETURN rc = SQLExtendedFetch(stmt->driver_stmt, orientation, row, &fetched,
                                        ird->extended_status);
  // SQL_NO_DATA ends here as well: the status count stays 0 and the row count is not written.
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (fetched > static_cast<SQLULEN>(INT32_MAX)) return post(stmt, "22003", 0, "Numeric value out of range");
  *row_count = static_cast<int32_t>(fetched);
  if (status_room > 0) {
    std::memcpy(statuses, ird->extended_status, static_cast<size_t>(status_room));
    *status_count = status_room;
  }
  return rc;
}

int16_t s_sql_setpos(uint32_t handle, uint16_t row, uint16_t operation, uint16_t lock) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The operations run from SQL_POSITION, 0, to SQL_ADD, 4, and the value is unsigned, so one
  // upper bound is enough. The lock types are tested the same way.
  if (operation > SQL_ADD) return post(stmt, "HY092", 0, "Option type out of range");
  if (lock > SQL_LOCK_UNLOCK) {
    post_error(&stmt->errors, VAB_COMPONENT_CLIENT, 1, 0, nullptr,
               vabs_server_name_of(VABS_TYPE_STMT, stmt), 0, 0, "ISO 9075", "HY092",
               "Option type out of range");
    return static_cast<SQLRETURN>(set_return_code(&stmt->errors, SQL_ERROR));
  }
  // Row 0 stands for the whole rowset. That makes sense for a refresh, update or delete, but the
  // cursor can be placed only on a single row.
  if (row == 0 && operation == SQL_POSITION) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ODBC 3.0", "HY109", 0, "Invalid cursor position");
  }
  return SQLSetPos(stmt->driver_stmt, row, operation, lock);
}

int16_t s_sql_get_data(uint32_t handle, uint16_t column, int16_t c_type, int32_t* count,
                       char* buffer, int32_t buffer_length, int32_t* indicator) {
  // The count is the room offered on entry and the number of bytes to send back on return.
  // Clearing it at once makes every failure below send none.
  const int32_t received = *count;
  *count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  connection_t* dbc = dbc_of(stmt);
  if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
    return post(stmt, "HY000", 2, "General error: Internal server error (sql_get_data)");
  }
  if (buffer_length < 0) {
    post_error(&stmt->errors, VAB_COMPONENT_CLIENT, 1, 0, nullptr,
               vabs_server_name_of(VABS_TYPE_STMT, stmt), 0, 0, "ISO 9075", "HY090",
               "Invalid string or buffer length");
    return static_cast<SQLRETURN>(set_return_code(&stmt->errors, SQL_ERROR));
  }
  // The mapped type, not the client's number, is what the driver gets and what the length rules
  // below look at.
  const SQLSMALLINT type = map_c_types(dbc, c_type);
  const int32_t capacity = room(buffer_length, received, buffer);
  // A fixed-size type is written whole whatever the length: the driver
  // writes into a buffer with room to spare, and the client gets its room.
  std::vector<char> scratch(static_cast<size_t>(capacity) + 64, '\0');
  SQLLEN cell = 0;
  // The driver is told the client's capacity and not the size of the scratch buffer, so character
  // and binary data are cut at the client's limit and the rest can be fetched by a further call.
  const SQLRETURN rc = SQLGetData(stmt->driver_stmt, column, type, scratch.data(), capacity, &cell);
  // SQL_NO_DATA, the normal end of a column read in pieces, also returns here without touching the
  // indicator.
  if (!SQL_SUCCEEDED(rc)) return rc;
  int32_t value = 0;
  if (!vabs_narrow(cell, &value)) return post(stmt, "22003", 0, "Numeric value out of range");
  *indicator = value;
  if (capacity > 0) {
    std::memcpy(buffer, scratch.data(), static_cast<size_t>(capacity));
    // SQL_NO_TOTAL means the driver does not know how much is left, so the whole capacity is sent.
    // A NULL value sends no bytes and is told by the indicator alone.
    if (cell == SQL_NO_TOTAL) {
      *count = capacity;
    } else if (cell == SQL_NULL_DATA) {
      *count = 0;
    } else if (type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY) {
      *count = driver_count(cell, buffer, capacity);
    } else {
      // For a fixed-size type the count comes from the type: a 4-byte integer with 100 bytes of
      // room gives 4, and with 2 bytes of room gives 2.
      SQLSMALLINT fixed = type;
      const auto* ard = static_cast<vabs_desc*>(stmt->ard);
      const vabs_desc* ird = ird_of(stmt);
      // SQL_ARD_TYPE and SQL_C_DEFAULT name no size themselves. The first is looked up in the
      // application's row descriptor, the second in the default that vabs_new_result_set stored; a
      // column beyond the allocated records keeps the unresolved type.
      if (type == SQL_ARD_TYPE && column < ard->records_allocated) fixed = ard->records[column].concise_type;
      if (type == SQL_C_DEFAULT && column < ird->records_allocated) fixed = ird->records[column].default_c_type;
      const int32_t n = get_type_len(fixed, 0, 0);
      // The value has already been read from the driver, but without a known length its bytes
      // cannot be counted, so an error is returned.
      if (n < 0) {
        return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                         "General error: Cannot determine length of datatype %d, OctetLength=%ld "
                         "(sql_get_data)",
                         fixed, 0L);
      }
      *count = n < capacity ? n : capacity;
    }
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_get_data([%ld])=%d\n", static_cast<long>(*count), rc);
  return rc;
}

// The driver gets a copy of the name with its explicit length, as with the statement texts.
int16_t s_sql_set_cursor_name(uint32_t handle, int32_t received, char* name) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const std::string text = vabs::in_text(name, received, -1);
  return SQLSetCursorName(stmt->driver_stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                          static_cast<SQLSMALLINT>(text.size()));
}

// Works like s_sql_describe_col: without room the driver gets a null buffer but still reports the
// length, which tells the client how much to offer.
int16_t s_sql_get_cursor_name(uint32_t handle, int32_t* count, char* buffer, int16_t buffer_length,
                              int16_t* name_length) {
  const int32_t capacity = room(buffer_length, *count, buffer);
  *count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetCursorName(stmt->driver_stmt,
                                        reinterpret_cast<SQLCHAR*>(capacity > 0 ? buffer : nullptr),
                                        static_cast<SQLSMALLINT>(capacity), &length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  *name_length = length;
  *count = driver_count(length, buffer, capacity);
  return rc;
}

int16_t s_sql_close_cursor(uint32_t handle) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return SQLCloseCursor(stmt->driver_stmt);
}

int16_t s_sql_cancel(uint32_t handle) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return SQLCancel(stmt->driver_stmt);
}

namespace {

// SQL_UNBIND and SQL_RESET_PARAMS: the descriptor's buffers go, its records stay.
void unbind(vabs_desc* desc) {
  // Record 0 is left alone, since columns and parameters count from 1. Clearing the count
  // afterwards makes s_sql_param_data find no bound parameter.
  for (int i = 1; i < desc->records_allocated; ++i) {
    vabs_desc_rec& r = desc->records[i];
    vabs_free_record_buffers(&r);
    r.octet_length = 0;
  }
  desc->count = 0;
}

}  // namespace

// The driver goes first and the server's own records follow only when it succeeded, so that a
// refused request leaves both sides as they were.
int16_t s_sql_free_stmt(uint32_t handle, uint16_t option) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQLFreeStmt(stmt->driver_stmt, option);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-sql_free_stmt()=%d (driver)\n", rc);
    return rc;
  }
  switch (option) {
    // Closing the cursor changes nothing in the bindings, so the server's descriptors stay as they
    // are.
    case SQL_CLOSE:
      break;
    case SQL_DROP: {
      connection_t* dbc = dbc_of(stmt);
      if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
        return post(stmt, "HY000", 2, "General error: Internal server error (sql_free_stmt)");
      }
      // SQL_DROP has already freed the driver's statement, so the field is cleared before the list
      // is touched; otherwise it would still name a freed handle.
      stmt->driver_stmt = SQL_NULL_HSTMT;
      // A null result means that the entry was removed; anything else is reported as a failure.
      if (find_statement_in_list(dbc, stmt, SQL_NULL_HSTMT, VABS_LIST_REMOVE) != nullptr) {
        return post(stmt, "HY000", 6, "General error: Failed to remove statement");
      }
      break;
    }
    case SQL_UNBIND: unbind(static_cast<vabs_desc*>(stmt->ard)); break;
    case SQL_RESET_PARAMS: unbind(static_cast<vabs_desc*>(stmt->apd)); break;
    default: rc = post(stmt, "HY092", 0, "Option type out of range"); break;
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_free_stmt(...)=%d\n", rc);
  return rc;
}

namespace {

// These four are answered from the server's own slots, unlike the other pointer attributes, which
// s_sql_get_stmt_attr_handle asks the driver about.
bool descriptor_attribute(int32_t attribute) {
  return attribute == SQL_ATTR_APP_PARAM_DESC || attribute == SQL_ATTR_APP_ROW_DESC ||
         attribute == SQL_ATTR_IMP_PARAM_DESC || attribute == SQL_ATTR_IMP_ROW_DESC;
}

// The statement attributes whose value is an address: the driver's pointer
// never reaches the client, and the client's number never becomes one.
bool pointer_stmt_attribute(int32_t attribute) {
  // The integer, string and binary procedures refuse everything listed here. An attribute of
  // pointer type that is added to the service must be listed too, or its address would pass as a
  // plain number.
  switch (attribute) {
    case SQL_ATTR_APP_PARAM_DESC: case SQL_ATTR_APP_ROW_DESC: case SQL_ATTR_IMP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC: case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR: case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR: case SQL_ATTR_ROWS_FETCHED_PTR:
      return true;
    default:
      return false;
  }
}

SQLRETURN refuse_stmt_attribute(vab_stmt* stmt, int32_t attribute) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY092", 0,
                   "Invalid attribute/option identifier: attribute %ld is not served",
                   static_cast<long>(attribute));
}

// Common body of the string and binary getters, which differ only in the flag handed to
// call_with_room.
SQLRETURN get_stmt_attr_bytes(uint32_t handle, int32_t attribute, int32_t* count, char* buffer,
                              int32_t buffer_length, int32_t* string_length, bool binary) {
  const int32_t capacity = room(buffer_length, *count, buffer);
  *count = 0;
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The refusal comes after the count was cleared, so no bytes go back with it.
  if (pointer_stmt_attribute(attribute)) return refuse_stmt_attribute(stmt, attribute);
  SQLINTEGER length = 0;
  const SQLRETURN rc = vabs::call_with_room(buffer, capacity, count, binary, &length, [&](char* room) {
    return SQLGetStmtAttr(stmt->driver_stmt, attribute, room, capacity, &length);
  });
  *string_length = length;
  return rc;
}

}  // namespace

int16_t s_sql_get_stmt_attr_integer(uint32_t handle, int32_t attribute, int32_t* value) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (pointer_stmt_attribute(attribute)) return refuse_stmt_attribute(stmt, attribute);
  // Starts at 0 so that a driver which writes only 32 bits of the cell leaves no stray upper half
  // for the range check.
  SQLULEN cell = 0;
  const SQLRETURN rc = SQLGetStmtAttr(stmt->driver_stmt, attribute, &cell, 0, nullptr);
  if (SQL_SUCCEEDED(rc)) {
    // The limit is the unsigned one, because the bits are what crosses: 4294967295 is accepted and
    // arrives as -1, while 4294967296 is refused.
    if (cell > UINT32_MAX) return post(stmt, "22003", 0, "Numeric value out of range");
    *value = static_cast<int32_t>(static_cast<uint32_t>(cell));
  }
  return rc;
}

int16_t s_sql_get_stmt_attr_string(uint32_t handle, int32_t attribute, int32_t* count,
                                   char* buffer, int32_t buffer_length, int32_t* string_length) {
  return get_stmt_attr_bytes(handle, attribute, count, buffer, buffer_length, string_length, false);
}

int16_t s_sql_get_stmt_attr_binary(uint32_t handle, int32_t attribute, int32_t* count,
                                   char* buffer, int32_t buffer_length, int32_t* string_length) {
  return get_stmt_attr_bytes(handle, attribute, count, buffer, buffer_length, string_length, true);
}

// The descriptors are answered with their identifiers; another pointer
// attribute with a token that says whether the driver has one.
int16_t s_sql_get_stmt_attr_handle(uint32_t handle, int32_t attribute, uint32_t* value) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The slots are read rather than the driver, so a descriptor set by s_sql_set_stmt_attr_handle
  // is the one returned here.
  if (descriptor_attribute(attribute)) {
    const void* slot = attribute == SQL_ATTR_APP_PARAM_DESC  ? stmt->apd
                       : attribute == SQL_ATTR_APP_ROW_DESC  ? stmt->ard
                       : attribute == SQL_ATTR_IMP_PARAM_DESC ? stmt->ipd
                                                               : stmt->ird;
    *value = vabs_handle_of(slot);
    VABS_TRACE(VABLOG_EXIT, "-sql_get_stmt_attr_handle()=%d\n\t*ValuePtr=%p\n", SQL_SUCCESS,
               reinterpret_cast<void*>(static_cast<uintptr_t>(*value)));
    return SQL_SUCCESS;
  }
  // An attribute with a plain value is refused here, the reverse of the check in the other
  // getters.
  if (!pointer_stmt_attribute(attribute)) return refuse_stmt_attribute(stmt, attribute);
  SQLPOINTER cell = nullptr;
  const SQLRETURN rc = SQLGetStmtAttr(stmt->driver_stmt, attribute, &cell, 0, nullptr);
  if (SQL_SUCCEEDED(rc)) *value = cell != nullptr ? 1u : 0u;
  VABS_TRACE(VABLOG_EXIT, "-sql_get_stmt_attr_handle()=%d\n\t*ValuePtr=%p\n", rc,
             reinterpret_cast<void*>(static_cast<uintptr_t>(*value)));
  return rc;
}

int16_t s_sql_set_stmt_attr_handle(uint32_t handle, int32_t attribute, uint32_t descriptor,
                                   int32_t length) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // An identifier that names no descriptor ends the call with a bare SQL_ERROR; no message is
  // posted for it.
  vabs_desc* desc = vabs_desc_of(descriptor);
  if (desc == nullptr) return SQL_ERROR;
  // Only the two application descriptors can be replaced. The implementation descriptors belong to
  // the statement and can only be read.
  if (attribute != SQL_ATTR_APP_ROW_DESC && attribute != SQL_ATTR_APP_PARAM_DESC) {
    return refuse_stmt_attribute(stmt, attribute);
  }
  connection_t* dbc = dbc_of(stmt);
  // The check comes first, so that the driver never takes a descriptor the
  // server's slots could not hold.
  if (check_descriptor_set_valid(dbc, stmt, attribute, desc) != 0) return SQL_ERROR;
  // The driver gets its own descriptor handle, taken from the server's structure; the client's
  // identifier means nothing to it.
  const SQLRETURN rc = SQLSetStmtAttr(stmt->driver_stmt, attribute, desc->driver_desc, length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  // The slot changes only after the driver accepted the descriptor, so that later fetches and
  // parameter lookups use the same one as the driver.
  if (attribute == SQL_ATTR_APP_ROW_DESC) {
    stmt->ard = desc;
  } else {
    stmt->apd = desc;
  }
  return rc;
}

int16_t s_sql_set_stmt_attr_strbin(uint32_t handle, int32_t attribute, int32_t received,
                                   char* bytes, int32_t string_length) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The bytes of a client must not be taken for an address, so pointer attributes are turned away
  // before the value is built.
  if (pointer_stmt_attribute(attribute)) return refuse_stmt_attribute(stmt, attribute);
  std::vector<char> value;
  SQLINTEGER length = 0;
  // Builds a separate copy of the value and the length to pass with it; a length that cannot be
  // matched with the received bytes ends here as HY090.
  if (!vabs::attribute_value(bytes, received, string_length, &value, &length)) {
    return post(stmt, "HY090", 0, "Invalid string or buffer length");
  }
  return SQLSetStmtAttr(stmt->driver_stmt, attribute, value.data(), length);
}
