// The diagnostic entry points SQLGetDiagRec, SQLGetDiagField and SQLError:
// they find the diagnostic area of a handle and read it through the support
// library, which owns the records.
#include <cstring>

#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {
namespace {

// The diagnostic area of a handle of the type; null with *invalid set when
// the handle is null or of another type, null alone for an unknown type.
ErrorHeader* errors_of(SQLSMALLINT type, SQLHANDLE handle, bool* invalid) {
  *invalid = false;
  // A case whose handle passes its cast returns at once. A failed cast breaks out to the
  // assignment below the switch, which is reached only by a known type with a bad handle.
  switch (type) {
    case SQL_HANDLE_ENV:
      if (engine_environment* e = as_env(handle)) return e->errors;
      break;
    case SQL_HANDLE_DBC:
      if (engine_connection* c = as_dbc(handle)) return c->errors;
      break;
    case SQL_HANDLE_STMT:
      if (engine_statement* s = as_stmt(handle)) return s->errors;
      break;
    case SQL_HANDLE_DESC:
      if (engine_descriptor* d = as_desc(handle)) return d->errors;
      break;
    default:
      // Leaves before *invalid is set, so the callers answer SQL_ERROR for an unknown type and
      // keep SQL_INVALID_HANDLE for a bad handle.
      return nullptr;
  }
  *invalid = true;
  return nullptr;
}

// True for a statement in one of the two asynchronous states. The entry points then answer by
// themselves and leave the diagnostic area unread.
bool executing_async(SQLSMALLINT type, SQLHANDLE handle) {
  if (type != SQL_HANDLE_STMT) return false;
  const engine_statement* s = as_stmt(handle);
  return s != nullptr && (s->state == ENGINE_S11 || s->state == ENGINE_S12);
}

// ODBC 3 to ODBC 2 SQLSTATEs for SQLError; the first pair of a state wins.
constexpr const char* kStateMap[][2] = {
    {"01S03", "01001"}, {"01S04", "01001"}, {"22005", "22018"}, {"37000", "42000"},
    {"70100", "HY018"}, {"S0001", "42S01"}, {"S0002", "42S02"}, {"S0011", "42S11"},
    {"S0012", "42S12"}, {"S0021", "42S21"}, {"S0022", "42S22"}, {"S0023", "42S23"},
    {"S1000", "HY000"}, {"S1001", "HY001"}, {"S1002", "07009"}, {"S1003", "HY003"},
    {"S1004", "HY004"}, {"S1008", "HY008"}, {"S1009", "HY009"}, {"S1009", "HY024"},
    {"S1009", "HY092"}, {"S1010", "HY007"}, {"S1010", "HY010"}, {"S1011", "HY011"},
    {"S1012", "HY012"}, {"S1090", "HY090"}, {"S1091", "HY091"}, {"S1092", "HY092"},
    {"S1093", "07009"}, {"S1096", "HY096"}, {"S1097", "HY097"}, {"S1098", "HY098"},
    {"S1099", "HY099"}, {"S1100", "HY100"}, {"S1101", "HY101"}, {"S1103", "HY103"},
    {"S1104", "HY104"}, {"S1105", "HY105"}, {"S1106", "HY106"}, {"S1107", "HY107"},
    {"S1108", "HY108"}, {"S1109", "HY109"}, {"S1110", "HY110"}, {"S1111", "HY111"},
    {"S1C00", "HYC00"}, {"S1T00", "HYT00"}, {"S1000", "07008"},
};

// Returns the five-character ODBC 2 state, or null when the table has no pair, in which case the
// caller keeps the state it has.
const char* map32_sql_state(const char* state) {
  for (const auto& pair : kStateMap) {
    // The order of the table decides: "HY092" meets the pair of "S1009" before that of "S1092", so
    // it becomes "S1009".
    if (std::strncmp(pair[1], state, 5) == 0) return pair[0];
  }
  return nullptr;
}

// The record SQLError returns next, shared by every handle of the process.
int32_t g_error_position = -1;

// Ends a walk of SQLError: the position returns to -1, so the next call counts the records again.
// The message is emptied only when the buffer has room for the terminator.
SQLRETURN no_more(SQLCHAR* state, SQLCHAR* message, SQLSMALLINT size) {
  g_error_position = -1;
  if (state != nullptr) std::memcpy(state, "00000", 6);
  if (message != nullptr && size > 0) message[0] = '\0';
  return SQL_NO_DATA;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

TW_ODBC_API SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                            SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                            SQLSMALLINT size, SQLSMALLINT* length) {
  // Taken before the area is looked up, so that no other thread's entry point on the connection
  // changes the records while they are read. An environment handle locks nothing.
  const entry_lock entry(type, handle);
  bool invalid = false;
  ErrorHeader* errors = errors_of(type, handle, &invalid);
  // Tested before the null check, because a bad handle also gives a null area.
  if (invalid) return SQL_INVALID_HANDLE;
  if (errors == nullptr) return SQL_ERROR;
  if (executing_async(type, handle)) return SQL_NO_DATA;
  try {
    return GetDiagRec(errors, record, state, native, message, size, length);
  } catch (...) {
    return SQL_ERROR;
  }
}

TW_ODBC_API SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle,
                                              SQLSMALLINT record, SQLSMALLINT field,
                                              SQLPOINTER value, SQLSMALLINT size,
                                              SQLSMALLINT* length) {
  const entry_lock entry(type, handle);
  bool invalid = false;
  ErrorHeader* errors = errors_of(type, handle, &invalid);
  if (invalid) return SQL_INVALID_HANDLE;
  if (errors == nullptr) return SQL_ERROR;
  if (executing_async(type, handle)) {
    // The width written depends on the field: an SQLRETURN here, an SQLINTEGER for the record
    // count below.
    if (field == SQL_DIAG_RETURNCODE) {
      if (value != nullptr) *static_cast<SQLRETURN*>(value) = SQL_STILL_EXECUTING;
      return SQL_SUCCESS;
    }
    // A count of 0 agrees with the SQL_NO_DATA of SQLGetDiagRec in these states, and makes
    // SQLError end at once through no_more.
    if (field == SQL_DIAG_NUMBER && value != nullptr) *static_cast<SQLINTEGER*>(value) = 0;
    return SQL_SUCCESS;
  }
  try {
    return GetDiagField(type, errors, record, field, value, size, length);
  } catch (...) {
    return SQL_ERROR;
  }
}

TW_ODBC_API SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                                       SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size,
                                       SQLSMALLINT* length) {
  // Held over both nested calls below, which enter the same connection's lock again on this
  // thread, so its other calls cannot come between the count and the read.
  const entry_lock entry(stmt != SQL_NULL_HSTMT ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, stmt != SQL_NULL_HSTMT ? stmt : dbc);
  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = stmt;
  // The innermost handle given wins: the statement, then the connection, then the environment.
  if (stmt == nullptr) {
    type = dbc != nullptr ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    handle = dbc != nullptr ? dbc : env;
  }
  if (handle == nullptr) return SQL_ERROR;
  // -1 means that no walk is under way. The walk starts at the count and goes down: with two
  // records, successive calls return record 2, then record 1, then SQL_NO_DATA.
  if (g_error_position == -1) {
    SQLINTEGER count = 0;
    const SQLRETURN rc = SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    // The position is still -1 here, so the next call starts by counting again.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    g_error_position = count;
  }
  if (g_error_position == 0) return no_more(state, message, size);
  const SQLRETURN rc = SQLGetDiagRec(type, handle, static_cast<SQLSMALLINT>(g_error_position), state,
                                     native, message, size, length);
  // Steps on whatever the read returned, so a record that fails is not tried again. It comes
  // before the no_more below, whose reset to -1 must be the last write.
  --g_error_position;
  if (rc == SQL_NO_DATA) return no_more(state, message, size);
  if (state != nullptr) {
    if (const char* old = map32_sql_state(reinterpret_cast<const char*>(state))) {
      // Six bytes take the terminator along; "42S02", for example, is overwritten in place with
      // "S0002".
      std::memcpy(state, old, 6);
    }
  }
  return rc;
}
