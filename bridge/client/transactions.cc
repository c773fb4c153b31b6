// SQLEndTran of the client, for one connection or every connected one of an
// environment, and SQLCopyDesc, which is not carried out.
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

bool valid_completion(SQLSMALLINT completion) {
  return completion == SQL_COMMIT || completion == SQL_ROLLBACK;
}

// Ends the transaction on each linked connection in turn, without stopping at a refusal, so one
// failing server does not keep the rest from being asked. An environment with no linked connection
// succeeds without any call.
SQLRETURN end_env(vabc_env* env, SQLSMALLINT completion) {
  clear_error_list(&env->errors);
  if (!valid_completion(completion)) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY012", "Invalid transaction operation code");
    return SQL_ERROR;
  }
  int failure = SQL_SUCCESS;
  for (vabc_dbc* dbc = env->first_connection; dbc != nullptr; dbc = dbc->next) {
    // The list is walked through raw pointers, so each record is checked before its fields are
    // read. A bad one ends the walk at once; connections handled before it have already been sent
    // their commit or rollback.
    if (vabc_chk_handle(VABC_LIST_DBC, dbc) != 0) {
      vabc_post(&env->errors, nullptr, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
                "General error: Internal client error (EndTran)");
      return SQL_ERROR;
    }
    // A record that is allocated but not connected has no server transaction to end.
    if (dbc->rpc_link == nullptr) continue;
    const int rc = sql_end_tran(dbc->rpc_link, SQL_HANDLE_ENV, dbc->remote_env, completion);
    if (!SQL_SUCCEEDED(rc)) {
      vabc_exchange_failed(&env->errors, dbc, rc);
      // Keeps the code of the latest failure; a later success does not clear it. Results of 0, -1,
      // 0 over three connections therefore give -1.
      failure = rc;
    }
  }
  if (failure == SQL_SUCCESS) return SQL_SUCCESS;
  // Some connections may have completed while others failed, so the environment as a whole is
  // neither committed nor rolled back. This record follows those of the individual failures.
  vabc_post(&env->errors, nullptr, 0, "ODBC 3.0", "25S01", "Transaction state unknown");
  return static_cast<SQLRETURN>(failure);
}

// The link is tested before the completion code, so an unconnected handle given a bad code reports
// 08003, not HY012.
SQLRETURN end_dbc(vabc_dbc* dbc, SQLSMALLINT completion) {
  clear_error_list(&dbc->errors);
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
    return SQL_ERROR;
  }
  if (!valid_completion(completion)) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY012", "Invalid transaction operation code");
    return SQL_ERROR;
  }
  const int rc = sql_end_tran(dbc->rpc_link, SQL_HANDLE_DBC, dbc->remote_dbc, completion);
  vabc_exchange_failed(&dbc->errors, dbc, rc);
  return static_cast<SQLRETURN>(rc);
}

}  // namespace

extern "C" SQLRETURN vab_SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
  VABC_TRACE(VABLOG_ENTRY, "SQLEndTran(%d,%p,%d)\n", handle_type, handle, completion);
  // Stays SQL_ERROR for a handle type that is neither environment nor connection.
  SQLRETURN rc = SQL_ERROR;
  if (handle_type == SQL_HANDLE_ENV) {
    rc = vabc_chk_handle(VABC_LIST_ENV, handle) != 0 ? SQL_INVALID_HANDLE
                                                    : end_env(static_cast<vabc_env*>(handle), completion);
  } else if (handle_type == SQL_HANDLE_DBC) {
    rc = vabc_chk_handle(VABC_LIST_DBC, handle) != 0 ? SQL_INVALID_HANDLE
                                                    : end_dbc(static_cast<vabc_dbc*>(handle), completion);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLEndTran(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  return vab_SQLEndTran(HandleType, Handle, CompletionType);
}

VABC_API SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLCopyDesc(%p,%p)\n", SourceDescHandle, TargetDescHandle);
  if (vabc_chk_handle(VABC_LIST_DESC, SourceDescHandle) != 0 ||
      vabc_chk_handle(VABC_LIST_DESC, TargetDescHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLCopyDesc()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* source = static_cast<vabc_desc*>(SourceDescHandle);
  auto* target = static_cast<vabc_desc*>(TargetDescHandle);
  // Both lists are emptied only once both handles have passed, since either may receive the new
  // diagnostic.
  clear_error_list(&source->errors);
  clear_error_list(&target->errors);
  // The connection is checked because the other branch hands it to vabc_post. If it is bad, the
  // record goes on the source, whose back pointer failed, and no connection is passed.
  if (vabc_chk_handle(VABC_LIST_DBC, source->connection) != 0) {
    vabc_post(&source->errors, nullptr, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Internal client error (CopyDesc)");
  } else {
    // Said, so that the application learns why nothing was copied.
    vabc_post(&target->errors, source->connection, 0, nullptr, "HYC00", "Optional feature not implemented");
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLCopyDesc()=SQL_ERROR\n");
  return SQL_ERROR;
}
