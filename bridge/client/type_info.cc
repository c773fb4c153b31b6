// SQLGetTypeInfo: the server's driver lists its types; the client makes its
// statement ready to fetch that list as a metadata result set. Applications
// read it at connection (pyodbc takes a timestamp's precision from it, and
// without it sends timestamps cut to whole seconds).
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

VABC_API SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetTypeInfo(%p,%d)\n", StatementHandle, DataType);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "GetTypeInfo", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  rc = static_cast<SQLRETURN>(sql_get_type_info(dbc->rpc_link, stmt->remote_stmt, DataType));
  vabc_exchange_failed(&stmt->errors, dbc, rc);
  if (SQL_SUCCEEDED(rc)) vabc_new_result_set(stmt, 1, rc);
  VABC_TRACE(VABLOG_ENTRY, "-SQLGetTypeInfo(...)=%d\n", rc);
  return rc;
}
