// What every statement entry point of the client does before its own work:
// the connection behind the statement, the statement's descriptors checked
// before they are read, and the byte count a text travels with.
#include <cstring>

#include "bridge/client/vabc.h"

vabc_dbc* vabc_stmt_connection(vab_stmt* stmt, const char* name) {
  clear_error_list(&stmt->errors);
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  if (vabc_chk_handle(VABC_LIST_DBC, dbc) != 0) {
    vabc_post(&stmt->errors, nullptr, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Internal client error (%s)", name);
    return nullptr;
  }
  if (dbc->rpc_link == nullptr) {
    vabc_post(&stmt->errors, dbc, VABC_NATIVE_NO_LINK, nullptr, "HY000",
              "General error: Internal client error (%s)", name);
    return nullptr;
  }
  return dbc;
}

int32_t vabc_text_bytes(const void* text, SQLLEN length) {
  if (text == nullptr) return 0;
  if (length == SQL_NTS) return static_cast<int32_t>(std::strlen(static_cast<const char*>(text)) + 1);
  return static_cast<int32_t>(length);
}

vabc_desc* vabc_stmt_desc(const vab_stmt* stmt, void* vab_stmt::*slot) {
  auto* desc = static_cast<vabc_desc*>(stmt->*slot);
  // A user descriptor freed while it served the statement is no longer listed.
  if (vabc_chk_handle(VABC_LIST_DESC, desc) != 0 || desc->connection != stmt->connection) {
    return nullptr;
  }
  return desc;
}
