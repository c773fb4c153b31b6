// Preparing and running SQL through the bridge: SQLPrepare, SQLExecDirect,
// SQLExecute, SQLMoreResults, SQLRowCount, SQLCancel, SQLNativeSql and
// SQLBulkOperations. Around each remote execution the client does what the
// server cannot: it sends the bound input parameters first and afterwards
// copies into the application's memory the parameter sets processed, the
// parameter statuses and the output parameters.
#include <climits>
#include <cstring>
#include <string>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_execution.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"

namespace {

// A statement text is taken when it is there and its length is SQL_NTS or
// not negative; false with the diagnostic posted.
bool text_accepted(vab_stmt* stmt, vabc_dbc* dbc, const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY009", "Invalid use of null pointer");
    return false;
  }
  // Zero is accepted and sends an empty text on to the server; -1, for example, is refused with
  // HY090. The callers rely on this check before they turn the length into a byte count.
  if (length < 0 && length != SQL_NTS) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    return false;
  }
  return true;
}

// The statement text in the trace, every "%" doubled, cut once the copy has
// reached the text's length and eight characters.
void trace_sql(const char* function, const SQLCHAR* text, SQLINTEGER length) {
  // The callers trace before they validate, so the tests of text_accepted are repeated here.
  // Without them strlen could be given a null pointer, or a length of -1 could become an enormous
  // size_t.
  if ((vablog & VABLOG_SQL) == 0 || text == nullptr || (length < 0 && length != SQL_NTS)) return;
  const char* t = reinterpret_cast<const char*>(text);
  // With an explicit length no terminator is needed, as exactly that many characters are read.
  const size_t n = length == SQL_NTS ? std::strlen(t) : static_cast<size_t>(length);
  std::string copy;
  // Each "%" adds one extra character, and there is room for eight extras. A text of ten "%" has
  // the limit 18, which the copy reaches after the ninth, so the tenth is dropped.
  for (size_t i = 0; i < n && copy.size() < n + 8; ++i) {
    copy += t[i];
    if (t[i] == '%') copy += '%';
  }
  log_msg("%s:\n%.*s\n\n", function, static_cast<int>(copy.size()), copy.c_str());
}

// Sends the application's parameter operation array before an execution;
// SQL_SUCCESS without one, SQL_ERROR when the APD is not a live descriptor.
int send_operations(vab_stmt* stmt, vabc_dbc* dbc, const char* function) {
  vabc_desc* apd = vabc_stmt_desc(stmt, &vab_stmt::apd);
  if (apd == nullptr) return SQL_ERROR;
  // ODBC takes a missing operation array to mean that every parameter set is used, so there is
  // nothing to send.
  if (apd->array_status_ptr == nullptr) return SQL_SUCCESS;
  VABC_TRACE(VABLOG_FETCH, "\tsynching param operations array\n");
  // The stub takes a length in bytes, two for each 16-bit entry: 100 sets give 200. Capping the
  // count at INT32_MAX / 2, which is 1073741823, keeps the doubled value at 2147483646, inside the
  // int32_t.
  const SQLULEN sets = apd->array_size > INT32_MAX / 2 ? INT32_MAX / 2 : apd->array_size;
  const int rc = synch_parameter_operations_array(dbc->rpc_link, stmt->remote_stmt,
                                                  static_cast<int32_t>(sets * 2),
                                                  reinterpret_cast<const int16_t*>(apd->array_status_ptr));
  // Anything but plain SQL_SUCCESS counts as a failure, and the callers then return without
  // executing.
  if (rc != SQL_SUCCESS) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-%s()=%d (synch_parameter_operations_array failed)\n", function, rc);
  }
  return rc;
}

// The bound input parameters before an execution (mode 2 unprepared, 1
// prepared); a failure is traced.
int send_parameters(vab_stmt* stmt, vabc_dbc* dbc, int32_t mode, const char* function) {
  // The callers go on to execute only when this gives SQL_SUCCESS, so the server does not run the
  // statement with part of its parameters.
  const int rc = put_bound_parameters(stmt, dbc, mode);
  if (rc != SQL_SUCCESS) VABC_TRACE(VABLOG_EXIT, "-%s()=%d (put_bound_parameters failed)\n", function, rc);
  return rc;
}

int32_t odbc_version(const vabc_dbc* dbc) {
  // A connection without an environment is treated as ODBC 3, so it takes the one-step path in
  // SQLExecDirect and caches no parameter descriptions.
  return dbc->environment != nullptr ? dbc->environment->odbc_version : SQL_OV_ODBC3;
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLPrepare(%p,%p,%ld)\n", StatementHandle, static_cast<void*>(StatementText),
             static_cast<long>(TextLength));
  // Traced before the handle is checked, so the text shows up in the log even when the call is
  // refused.
  trace_sql("SQLPrepare", StatementText, TextLength);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "Prepare", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // Placed after vabc_stmt_frame because a refusal is posted in the statement's own error list,
  // which needs a valid statement.
  if (!text_accepted(stmt, dbc, StatementText, TextLength)) return SQL_ERROR;
  rc = static_cast<SQLRETURN>(sql_prepare(dbc->rpc_link, stmt->remote_stmt,
                                          vabc_text_bytes(StatementText, TextLength), StatementText,
                                          TextLength));
  if (SQL_SUCCEEDED(rc)) {
    // A newly prepared text replaces the previous one, so what the client held about the old
    // result set must not be applied to the new columns.
    vabc_new_result_set(stmt, 0, rc);
    // The descriptions belong to the text just prepared, so they are read only after the server
    // has accepted it. The two-step path of SQLExecDirect does the same.
    if (odbc_version(dbc) != SQL_OV_ODBC3) cache_param_descriptions(stmt);
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLPrepare(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLExecDirect(%p,%p,%ld)\n", StatementHandle, static_cast<void*>(StatementText),
             static_cast<long>(TextLength));
  trace_sql("SQLExecDirect", StatementText, TextLength);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "ExecDirect", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (!text_accepted(stmt, dbc, StatementText, TextLength)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLExecDirect()=SQL_ERROR (statement text)\n");
    return SQL_ERROR;
  }
  // The operation array has to reach the server first, because it decides which parameter sets the
  // execution uses.
  int result = send_operations(stmt, dbc, "SQLExecDirect");
  if (result != SQL_SUCCESS) return static_cast<SQLRETURN>(result);
  RPCHandle* link = dbc->rpc_link;
  const int32_t bytes = vabc_text_bytes(StatementText, TextLength);
  if (odbc_version(dbc) == SQL_OV_ODBC3) {
    // Sent ahead of the text because sql_exec_direct carries only the statement and no values.
    // Mode 2 says that the server has nothing prepared for them yet.
    result = send_parameters(stmt, dbc, 2, "SQLExecDirect");
    if (result != SQL_SUCCESS) return static_cast<SQLRETURN>(result);
    result = sql_exec_direct(link, stmt->remote_stmt, bytes, StatementText);
  } else {
    // An ODBC 2 application: prepared and executed in two steps, unless the
    // last execution is still running.
    const bool again = stmt->last_exec_result == SQL_STILL_EXECUTING;
    int prepared = SQL_SUCCESS;
    // While the last execution is still running, a repeated call only asks whether it has
    // finished. Closing, preparing and sending parameters again would interfere with the running
    // statement, so all three are skipped.
    if (!again) {
      // A cursor left open by an earlier execution would make the prepare fail. The result is not
      // tested, since closing has no effect when no cursor is open.
      sql_free_stmt(link, stmt->remote_stmt, SQL_CLOSE);
      prepared = sql_prepare(link, stmt->remote_stmt, bytes, StatementText, TextLength);
      if (SQL_SUCCEEDED(prepared)) {
        // The order matters: descriptions are cached once the text is prepared, and the parameters
        // follow in mode 1, the mode for a prepared statement.
        cache_param_descriptions(stmt);
        result = send_parameters(stmt, dbc, 1, "SQLExecDirect");
        if (result != SQL_SUCCESS) return static_cast<SQLRETURN>(result);
      }
    }
    if (again || SQL_SUCCEEDED(prepared)) {
      result = sql_execute(link, stmt->remote_stmt);
      // Remembered for the next call: SQL_STILL_EXECUTING makes this function, and SQLExecute too,
      // skip the preparation and only ask again.
      stmt->last_exec_result = static_cast<int16_t>(result);
    } else {
      // A failed prepare takes the place of the execution result, so both kinds of failure are
      // handled by the one branch below.
      result = prepared;
    }
  }
  if (SQL_SUCCEEDED(result)) {
    vabc_new_result_set(stmt, 0, result);
    // The copying into the application's memory can itself fail, so its return value replaces the
    // server's and becomes the result of the call.
    result = vabc_after_execution(stmt, dbc, result, true);
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, result);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLExecDirect(...)=%d\n", result);
  return static_cast<SQLRETURN>(result);
}

VABC_API SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLExecute(%p)\n", StatementHandle);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "Execute", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  int result = send_operations(stmt, dbc, "SQLExecute");
  if (result != SQL_SUCCESS) return static_cast<SQLRETURN>(result);
  // A call repeated during asynchronous execution must not send the parameters a second time,
  // because the server is already working with the first set.
  if (stmt->last_exec_result != SQL_STILL_EXECUTING) {
    result = send_parameters(stmt, dbc, 1, "SQLExecute");
    if (result != SQL_SUCCESS) return static_cast<SQLRETURN>(result);
  } else {
    VABC_TRACE(VABLOG_DETAIL, "\tOmitting parameters - last status was SQL_STILL_EXECUTING\n");
  }
  result = sql_execute(dbc->rpc_link, stmt->remote_stmt);
  // Stored whatever the outcome, so a finished or failed execution clears an earlier
  // SQL_STILL_EXECUTING and the next call sends its parameters again.
  stmt->last_exec_result = static_cast<int16_t>(result);
  if (SQL_SUCCEEDED(result)) {
    result = vabc_after_execution(stmt, dbc, result, true);
  } else if (result != SQL_NEED_DATA) {
    // SQL_NEED_DATA does not come here. It is no failure but asks the application for
    // data-at-execution parameters through SQLParamData and SQLPutData, so it is returned with
    // nothing posted.
    vabc_exchange_failed(&stmt->errors, dbc, result);
    VABC_TRACE(VABLOG_EXIT, "-SQLExecute()=%d (remote SQLExecute failed)\n", result);
    return static_cast<SQLRETURN>(result);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLExecute(...)=%d\n", result);
  return static_cast<SQLRETURN>(result);
}

VABC_API SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLMoreResults(%p)\n", StatementHandle);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "MoreResults", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  int result = sql_more_results(dbc->rpc_link, stmt->remote_stmt);
  vabc_exchange_failed(&stmt->errors, dbc, result);
  // The next result set has columns and a block state of its own.
  if (SQL_SUCCEEDED(result)) vabc_new_result_set(stmt, 0, result);
  // Output parameters are certain to be available only after the last result has been consumed, so
  // they are read at this point and not between result sets.
  if (result == SQL_NO_DATA) {
    const int outputs = vabc_read_output_parameters(stmt, dbc);
    // A successful read keeps SQL_NO_DATA, which the application needs to end its loop over the
    // results. Only a failure replaces it.
    if (!SQL_SUCCEEDED(outputs)) result = outputs;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLMoreResults()=%d\n", result);
  return static_cast<SQLRETURN>(result);
}

VABC_API SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  VABC_TRACE(VABLOG_ENTRY, "SQLRowCount(%p,%p)\n", StatementHandle, static_cast<void*>(RowCount));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "RowCount", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // The count crosses in 32 bits and is widened into the application's cell.
  int32_t count = 0;
  rc = static_cast<SQLRETURN>(sql_row_count(dbc->rpc_link, stmt->remote_stmt, &count));
  if (SQL_SUCCEEDED(rc)) {
    // The 32-bit count is signed, so the -1 that ODBC uses for an unknown row count stays -1 in
    // the wider SQLLEN.
    if (RowCount != nullptr) *RowCount = count;
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLRowCount(RowCount=%ld)=%d\n", static_cast<long>(count), rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLCancel(%p)\n", StatementHandle);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "Cancel", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // last_exec_result is left alone. After a cancel, ODBC has the application repeat the execution
  // call until it stops returning SQL_STILL_EXECUTING, and that call must still count as a
  // continuation.
  rc = static_cast<SQLRETURN>(sql_cancel(dbc->rpc_link, stmt->remote_stmt));
  vabc_exchange_failed(&stmt->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLCancel(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                        SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                        SQLINTEGER* TextLength2Ptr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLNativeSql(%p,%.200s,%ld,%p,%ld,%p)\n", ConnectionHandle,
             InStatementText != nullptr ? reinterpret_cast<const char*>(InStatementText) : "(null)",
             static_cast<long>(TextLength1), static_cast<void*>(OutStatementText), static_cast<long>(BufferLength),
             static_cast<void*>(TextLength2Ptr));
  // This function works on a connection, so vabc_stmt_frame does not apply and its steps are done
  // by hand. The handle check comes first because everything after it reads the connection's
  // fields.
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLNativeSql()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  // Cleared before the first diagnostic can be posted, so the application finds only the errors of
  // this call.
  clear_error_list(&dbc->errors);
  // Without a link there is no server to translate the text, which is the case for a connection
  // that is allocated but not open.
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY010", "Function sequence error");
    VABC_TRACE(VABLOG_EXIT, "-SQLNativeSql()=SQL_ERROR (No RPC handle)\n");
    return SQL_ERROR;
  }
  if (InStatementText == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY009", "Invalid use of null pointer");
    VABC_TRACE(VABLOG_EXIT, "-SQLNativeSql()=SQL_ERROR (NULL InStatementText)\n");
    return SQL_ERROR;
  }
  // A negative length other than SQL_NTS names no text.
  if ((TextLength1 < 0 && TextLength1 != SQL_NTS) || BufferLength < 0) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    VABC_TRACE(VABLOG_EXIT, "-SQLNativeSql()=SQL_ERROR (length)\n");
    return SQL_ERROR;
  }
  // A null output buffer gives a capacity of 0 whatever BufferLength says, so a caller can ask for
  // the length alone.
  int32_t capacity = OutStatementText != nullptr ? BufferLength : 0;
  int32_t length = 0;
  const int rc = sql_native_sql(dbc->rpc_link, dbc->remote_dbc, vabc_text_bytes(InStatementText, TextLength1),
                                InStatementText, &capacity, OutStatementText, BufferLength, &length);
  if (SQL_SUCCEEDED(rc)) {
    // The length is collected in a local variable first, so the application's variable stays
    // untouched when the call fails.
    if (TextLength2Ptr != nullptr) *TextLength2Ptr = length;
  } else {
    vabc_exchange_failed(&dbc->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLNativeSql()=%d\n", rc);
  // The buffer is read back for the trace only after a successful call that reported some text; in
  // the other cases it may hold nothing the server wrote.
  if (OutStatementText != nullptr && TextLength2Ptr != nullptr && length > 0 && SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "\tOutStatmentText=%.200s\n", reinterpret_cast<const char*>(OutStatementText));
  }
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  // Not carried out: bookmarks and rowsets do not cross the bridge.
  VABC_TRACE(VABLOG_ENTRY, "SQLBulkOperations(%p,%d)\n", StatementHandle, Operation);
  VABC_TRACE(VABLOG_EXIT, "-SQLBulkOperations()=SQL_ERROR");
  return SQL_ERROR;
}
