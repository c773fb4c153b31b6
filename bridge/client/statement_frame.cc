// What every statement entry point of the client does before its own work:
// the connection behind the statement, the statement's descriptors checked
// before they are read, and the byte count a text travels with.
#include <cstring>

#include "bridge/client/vabc.h"

vabc_dbc* vabc_stmt_frame(SQLHSTMT handle, const char* name, SQLRETURN* rc) {
  // The trace names the function with its "SQL" prefix, the diagnostic as given.
  const char* prefix = std::strncmp(name, "SQL", 3) == 0 ? "" : "SQL";
  if (vabc_chk_handle(VABC_LIST_STMT, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-%s%s()=SQL_INVALID_HANDLE\n", prefix, name);
    *rc = SQL_INVALID_HANDLE;
    return nullptr;
  }
  auto* stmt = static_cast<vab_stmt*>(handle);
  clear_error_list(&stmt->errors);
  stmt->flags &= ~VAB_STMT_ANSWERED_LOCALLY;
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  const bool broken = vabc_chk_handle(VABC_LIST_DBC, dbc) != 0;
  if (broken || dbc->rpc_link == nullptr) {
    vabc_post(&stmt->errors, broken ? nullptr : dbc, broken ? VABC_NATIVE_BACK_POINTER : VABC_NATIVE_NO_LINK,
              nullptr, "HY000", "General error: Internal client error (%s)", name);
    VABC_TRACE(VABLOG_EXIT, "-%s%s()=SQL_ERROR (%s)\n", prefix, name, broken ? "invalid dbc" : "No RPC handle");
    *rc = SQL_ERROR;
    return nullptr;
  }
  return dbc;
}

int32_t vabc_text_bytes(const void* text, SQLLEN length) {
  if (text == nullptr) return 0;
  if (length == SQL_NTS) return static_cast<int32_t>(std::strlen(static_cast<const char*>(text)) + 1);
  return static_cast<int32_t>(length);
}

// Of the four descriptors the statement owns, the IPD and IRD
// are never replaced; of the other two, the one not serving in the other
// role, else the list's order tells: each descriptor is pushed at the head
// as it is made, APD first, so the ARD comes before the APD.
vabc_desc* vabc_implicit_app_desc(const vab_stmt* stmt, bool rows) {
  auto* dbc = static_cast<const vabc_dbc*>(stmt->connection);
  vabc_desc* own[2] = {};
  int n = 0;
  for (vabc_desc* d = dbc->first_descriptor; d != nullptr; d = d->next) {
    if (d->owning_statement != stmt || d == stmt->ird || d == stmt->ipd) continue;
    if (n == 2) return nullptr;
    own[n++] = d;
  }
  if (n != 2) return nullptr;
  const void* other_role = rows ? stmt->apd : stmt->ard;
  if (own[0] == other_role) return own[1];
  if (own[1] == other_role) return own[0];
  return rows ? own[0] : own[1];
}

vabc_desc* vabc_stmt_desc(vab_stmt* stmt, void* vab_stmt::*slot, const char* where) {
  auto* desc = static_cast<vabc_desc*>(stmt->*slot);
  if (vabc_chk_handle(VABC_LIST_DESC, desc) == 0 && desc->connection == stmt->connection) return desc;
  // A user descriptor freed while it served as the ARD or APD is no longer
  // listed: the statement has its own back, as on the server.
  if (slot == &vab_stmt::ard || slot == &vab_stmt::apd) {
    desc = vabc_implicit_app_desc(stmt, slot == &vab_stmt::ard);
    if (desc != nullptr) {
      stmt->*slot = desc;
      return desc;
    }
  }
  vabc_post(&stmt->errors, static_cast<const vabc_dbc*>(stmt->connection), VABC_NATIVE_HANDLE_LIST, nullptr,
            "HY000", "General error: Internal descriptor invalid%s", where);
  return nullptr;
}
