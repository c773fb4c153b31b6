// Fetching and positioning: SQLBindCol, SQLFetch, SQLFetchScroll,
// SQLExtendedFetch, SQLGetData, SQLSetPos, SQLBulkOperations,
// SQLCloseCursor and SQLCancel. Each checks the statement and its state,
// then hands the work to the statement's row source through
// fetch_positioned, to the value conversion (extract_data) or to the
// positioned operations of the result set (set_pos).
#include "sqlengine/executor/runners.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "sqlengine/odbc/value_delivery.h"
#include "support/tw_trace.h"

#include <chrono>
#include <cstdint>
#include <thread>

using namespace tw::odbc;

namespace {

// A fetcher's answer as an ODBC return code: 0, 1, 100, or -1 for anything
// else.
SQLRETURN fetch_result(int32_t r) {
  return r == 0 || r == 1 || r == 100 ? static_cast<SQLRETURN>(r) : SQL_ERROR;
}

// Row offsets reach the row source as 32-bit numbers: a wider one would
// name another row.
bool offset_out_of_range(engine_statement* s, SQLLEN offset) {
  if (offset >= INT32_MIN && offset <= INT32_MAX) return false;
  post(s->errors, "HY107", "Row value out of range");
  return true;
}

SQLRETURN bind_col(engine_statement* s, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* indicator) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLBINDCOL) != 0) return SQL_ERROR;
  engine_descriptor* ard = s->ard;
  // COUNT is 16 bits wide: a column beyond it could never be described.
  if (column > INT16_MAX) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  if (ard->records == nullptr || column > ard->count) {
    if (expand_desc(ard, column, 0) != 0) {
      post(s->errors, "HY001", "Memory allocation error");
      return SQL_ERROR;
    }
  }
  engine_descriptor_record& r = ard->records[column];
  set_record_type(r, c_type);
  r.parameter_type = SQL_PARAM_OUTPUT;
  // The record keeps 32 bits of the buffer length: more is never needed.
  r.octet_length = static_cast<int32_t>(buffer_length > INT32_MAX ? INT32_MAX : buffer_length);
  r.data_ptr = target;
  r.indicator_ptr = indicator;
  r.octet_length_ptr = indicator;
  // Unbinding the highest columns lowers COUNT; the bookmark record stays.
  while (ard->count > 0) {
    const engine_descriptor_record& top = ard->records[ard->count];
    if (top.data_ptr != nullptr || top.indicator_ptr != nullptr || top.octet_length_ptr != nullptr) break;
    --ard->count;
  }
  return SQL_SUCCESS;
}

SQLRETURN fetch(engine_statement* s, int32_t api, int32_t orientation, SQLLEN offset) {
  clear_diagnostics(s->errors);
  if (!fetching_state(s) && stmt_state_transition(kCheck, s, api) != 0) return SQL_ERROR;
  if (offset_out_of_range(s, offset)) return SQL_ERROR;
  const SQLRETURN rc = fetch_result(fetch_positioned(s, orientation, static_cast<int32_t>(offset)));
  if (rc != SQL_ERROR && !fetching_state(s) && stmt_state_transition(kMove, s, api, 1) != 0) return SQL_ERROR;
  return rc;
}

SQLRETURN extended_fetch(engine_statement* s, int32_t orientation, SQLLEN offset, SQLULEN* rows_fetched,
                         SQLUSMALLINT* statuses) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLEXTENDEDFETCH) != 0) return SQL_ERROR;
  if (offset_out_of_range(s, offset)) return SQL_ERROR;
  engine_descriptor* ird = s->ird_current;
  engine_descriptor* ard = s->ard;
  SQLULEN* saved_processed = ird->rows_processed_ptr;
  SQLUSMALLINT* saved_statuses = ird->array_status_ptr;
  const SQLULEN saved_size = ard->array_size;
  ard->array_size = ard->rowset_size;
  ird->rows_processed_ptr = rows_fetched;
  ird->array_status_ptr = statuses;
  s->in_extended_fetch = 1;
  // The fields come back whatever the fetcher does, an exception included.
  struct Restore {
    engine_statement* s;
    engine_descriptor* ird;
    engine_descriptor* ard;
    SQLULEN* processed;
    SQLUSMALLINT* statuses;
    SQLULEN size;
    ~Restore() {
      ird->rows_processed_ptr = processed;
      ird->array_status_ptr = statuses;
      ard->array_size = size;
      s->in_extended_fetch = 0;
    }
  };
  SQLRETURN rc;
  {
    Restore restore{s, ird, ard, saved_processed, saved_statuses, saved_size};
    rc = fetch_result(fetch_positioned(s, orientation, static_cast<int32_t>(offset)));
  }
  if (rc != SQL_ERROR && stmt_state_transition(kMove, s, SQL_API_SQLEXTENDEDFETCH, 1) != 0) return SQL_ERROR;
  return rc;
}

// _SQLGetData's work, inlined into SQLGetData's.
inline SQLRETURN get_column(engine_statement* s, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                            SQLLEN buffer_length, SQLLEN* indicator) {
  if (buffer_length < 0) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  if (column == 0 && s->use_bookmarks == SQL_UB_OFF) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  int32_t type = c_type;
  if (c_type == SQL_ARD_TYPE) {
    const engine_descriptor* ard = s->ard;
    if (ard->records == nullptr || column > ard->count) {
      post(s->errors, "07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    // The bound type's interval code is in the type code itself.
    type = ard->records[column].concise_type;
  }
  // Calls on one column go on from the last piece; the first read of a
  // column in its row, and a read after another column, start afresh.
  const int32_t place = column + 1;
  const int32_t reset = s->getdata_column == place ? 0 : tw::odbc::conversion::kFirstRead;
  s->getdata_column = place;
  return fetch_result(tw::odbc::conversion::deliver_column(s, column, type, target, buffer_length, indicator,
                                                           indicator, reset));
}

SQLRETURN get_data(engine_statement* s, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* indicator) {
  clear_diagnostics(s->errors);
  if (!fetched_state(s) && stmt_state_transition(kCheck, s, SQL_API_SQLGETDATA) != 0) return SQL_ERROR;
  return get_column(s, column, c_type, target, buffer_length, indicator);
}

SQLRETURN set_position(engine_statement* s, SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLSETPOS) != 0) return SQL_ERROR;
  s->getdata_column = 0;
  return fetch_result(set_pos(s, row, operation, lock));
}

SQLRETURN close_cursor(engine_statement* s) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLCLOSECURSOR) != 0) return SQL_ERROR;
  release_exec(s);
  return stmt_state_transition(kMove, s, SQL_API_SQLCLOSECURSOR) != 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN cancel(engine_statement* s) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLCANCEL) != 0) return SQL_ERROR;
  // Only a statement that is waiting for data at execution has work to
  // drop; the function that started the wait is remembered after it ended,
  // so the state tells whether it still runs.
  const bool awaiting_data = s->state >= ENGINE_S8 && s->state <= ENGINE_S10 &&
                             (s->need_data_function == SQL_API_SQLEXECDIRECT ||
                              s->need_data_function == SQL_API_SQLEXECUTE);
  if (stmt_state_transition(kMove, s, SQL_API_SQLCANCEL) != 0) return SQL_ERROR;
  if (awaiting_data) release_exec(s);
  return SQL_SUCCESS;
}

}  // namespace

extern "C" SQLRETURN _SQLGetData(engine_statement* s, SQLUSMALLINT column, SQLSMALLINT c_type,
                                 SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return get_column(s, column, c_type, target, buffer_length, indicator);
}

TW_ODBC_API SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                                         SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  log_message("bindcol", __LINE__, TW_TRACE_CALL, "SQLBindCol( %h, %u, %i, %p, %I, %p )", handle,
              static_cast<int>(column), static_cast<int>(c_type), target, static_cast<int32_t>(buffer_length),
              static_cast<void*>(indicator));
  engine_statement* s = as_stmt(handle);
  SQLRETURN rc = SQL_INVALID_HANDLE;
  if (s != nullptr) {
    rc = guarded(s->errors, [&] { return bind_col(s, column, c_type, target, buffer_length, indicator); });
  }
  log_message("bindcol", __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL, "SQLBindCol() returns %e",
              static_cast<int>(rc));
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return fetch(s, SQL_API_SQLFETCH, SQL_FETCH_NEXT, 0); });
}

TW_ODBC_API SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return fetch(s, SQL_API_SQLFETCHSCROLL, orientation, offset); });
}

TW_ODBC_API SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT orientation, SQLLEN offset,
                                               SQLULEN* rows_fetched, SQLUSMALLINT* statuses) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return extended_fetch(s, orientation, offset, rows_fetched, statuses); });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                                         SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return get_data(s, column, c_type, target, buffer_length, indicator); });
}

TW_ODBC_API SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                        SQLUSMALLINT lock) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&]() -> SQLRETURN {
    // The row number is 16 bits wide inside: a larger one would name
    // another row.
    if (row > UINT16_MAX) {
      SetupErrorHeader(s->errors, 0);
      post(s->errors, "HY107", "Row value out of range");
      return SQL_ERROR;
    }
    return set_position(s, static_cast<SQLUSMALLINT>(row), operation, lock);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT operation) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  log_message("bulkoperations", __LINE__, TW_TRACE_CALL, "SQLBulkOperations( %h, %i )", handle,
              static_cast<int>(operation));
  engine_statement* s = as_stmt(handle);
  SQLRETURN rc = SQL_INVALID_HANDLE;
  if (s != nullptr) {
    SetupErrorHeader(s->errors, 0);
    post_general(s->errors, "SQLBulkOperations not implemented");
    rc = SQL_ERROR;
  }
  log_message("bulkoperations", __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL,
              "SQLBulkOperations() returns %e", static_cast<int>(rc));
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  log_message("closecursor", __LINE__, TW_TRACE_CALL, "SQLCloseCursor( %h )", handle);
  engine_statement* s = as_stmt(handle);
  SQLRETURN rc = SQL_INVALID_HANDLE;
  if (s != nullptr) rc = guarded(s->errors, [&] { return close_cursor(s); });
  log_message("closecursor", __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL,
              "SQLCloseCursor() returns %e", static_cast<int>(rc));
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  log_message("cancel", __LINE__, TW_TRACE_CALL, "SQLCancel( %h )", handle);
  engine_statement* s = as_stmt(handle);
  SQLRETURN rc = SQL_INVALID_HANDLE;
  // While a call runs on the statement in another thread, the cancel only
  // raises its flag: the running statement stops at its next row with
  // "HY008", and SQLCancel frees nothing it uses. Otherwise the cancel's own
  // work (ending a wait for data at execution) runs under the connection's
  // lock, taken only when free, so that a long call on another statement of
  // the connection is waited for without missing this one's start.
  while (s != nullptr) {
    if (cancel_running(s)) {
      rc = SQL_SUCCESS;
      break;
    }
    const entry_lock entry(SQL_HANDLE_STMT, handle, true);
    if (entry.owns()) {
      rc = guarded(s->errors, [&] { return cancel(s); });
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  log_message("cancel", __LINE__, rc == SQL_ERROR ? TW_TRACE_ERROR : TW_TRACE_CALL, "SQLCancel() returns %e",
              static_cast<int>(rc));
  return rc;
}
