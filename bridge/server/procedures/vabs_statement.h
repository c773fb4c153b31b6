// What the statement and catalog procedures share: the description of a
// result set into the statement's IRD, at once after each call that opens one.
#ifndef TW_BRIDGE_SERVER_PROCEDURES_VABS_STATEMENT_H
#define TW_BRIDGE_SERVER_PROCEDURES_VABS_STATEMENT_H

#include "bridge/server/vabs_handles.h"

// The statement a procedure acts on, its diagnostics cleared; NULL
// (SQL_INVALID_HANDLE) when the identifier names no statement.
inline vab_stmt* vabs_call_stmt(uint32_t handle) {
  vab_stmt* stmt = vabs_stmt_of(handle);
  if (stmt != nullptr) clear_error_list(&stmt->errors);
  return stmt;
}

// 0, or the code of the call that failed (SQL_ERROR for a bad count or a type
// without a default C type).
int vabs_new_result_set(vab_stmt* stmt, SQLRETURN result);
// The code of a call that can open a result set, after describing it: a
// description that fails turns a success into SQL_ERROR with HY000, native 6.
SQLRETURN vabs_result_set_opened(vab_stmt* stmt, SQLRETURN rc);

#endif
