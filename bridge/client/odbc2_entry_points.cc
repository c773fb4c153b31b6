// The ODBC 2 functions of the client, for applications and driver managers
// that call them directly. Each maps its arguments onto the ODBC 3 twin;
// only SQLError, SQLSetConnectOption and SQLSetScrollOptions decide
// anything of their own.
#include <climits>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// Serves the ODBC 2 calls by translating option numbers, descriptor fields, type codes and
// SQLSTATEs around the shared ODBC 3 routines. Integer connection options take their own path:
// they go to the server first if a link exists, and are then kept in the connection or handed to
// its statements. SQLError reads through a countdown cursor in the handle's error list, so
// successive calls on one handle depend on each other. SQLSetScrollOptions checks its arguments
// against the driver's reported cursor support before it changes the statement.
struct OptionMap {
  SQLUSMALLINT option;
  SQLINTEGER attribute;
};

// Every ODBC 2 option has the number of its ODBC 3 attribute; an option in
// neither table passes unchanged too.
constexpr OptionMap connect_attr_map[] = {
    {SQL_ACCESS_MODE, SQL_ATTR_ACCESS_MODE},     {SQL_AUTOCOMMIT, SQL_ATTR_AUTOCOMMIT},
    {SQL_LOGIN_TIMEOUT, SQL_ATTR_LOGIN_TIMEOUT}, {SQL_OPT_TRACE, SQL_ATTR_TRACE},
    {SQL_OPT_TRACEFILE, SQL_ATTR_TRACEFILE},     {SQL_TRANSLATE_DLL, SQL_ATTR_TRANSLATE_LIB},
    {SQL_TRANSLATE_OPTION, SQL_ATTR_TRANSLATE_OPTION}, {SQL_TXN_ISOLATION, SQL_ATTR_TXN_ISOLATION},
    {SQL_CURRENT_QUALIFIER, SQL_ATTR_CURRENT_CATALOG}, {SQL_ODBC_CURSORS, SQL_ATTR_ODBC_CURSORS},
    {SQL_QUIET_MODE, SQL_ATTR_QUIET_MODE},       {SQL_PACKET_SIZE, SQL_ATTR_PACKET_SIZE},
};

// SQL_ROWSET_SIZE maps to itself because ODBC 3's SQL_ATTR_ROW_ARRAY_SIZE is a different attribute
// with another number.
constexpr OptionMap stmt_attr_map[] = {
    {SQL_QUERY_TIMEOUT, SQL_ATTR_QUERY_TIMEOUT}, {SQL_MAX_ROWS, SQL_ATTR_MAX_ROWS},
    {SQL_NOSCAN, SQL_ATTR_NOSCAN},               {SQL_MAX_LENGTH, SQL_ATTR_MAX_LENGTH},
    {SQL_ASYNC_ENABLE, SQL_ATTR_ASYNC_ENABLE},   {SQL_BIND_TYPE, SQL_ATTR_ROW_BIND_TYPE},
    {SQL_CURSOR_TYPE, SQL_ATTR_CURSOR_TYPE},     {SQL_CONCURRENCY, SQL_ATTR_CONCURRENCY},
    {SQL_KEYSET_SIZE, SQL_ATTR_KEYSET_SIZE},     {SQL_ROWSET_SIZE, SQL_ROWSET_SIZE},
    {SQL_SIMULATE_CURSOR, SQL_ATTR_SIMULATE_CURSOR}, {SQL_RETRIEVE_DATA, SQL_ATTR_RETRIEVE_DATA},
    {SQL_USE_BOOKMARKS, SQL_ATTR_USE_BOOKMARKS},
};

// Null means the option is not in this table; the callers then try the next table or use the
// number as it is.
template <size_t N> const OptionMap* find_option(const OptionMap (&map)[N], SQLUSMALLINT option) {
  for (const OptionMap& m : map) {
    if (m.option == option) return &m;
  }
  return nullptr;
}

SQLINTEGER mapped_stmt_option(SQLUSMALLINT option) {
  const OptionMap* m = find_option(stmt_attr_map, option);
  return m != nullptr ? m->attribute : option;
}

// A connection takes the statement options too.
SQLINTEGER mapped_connect_option(SQLUSMALLINT option) {
  // The connection table is asked first. SQL_MAX_ROWS, for instance, is not in it, so the lookup
  // goes on to the statement table; a driver's own option such as 1200 is in neither and comes
  // back as 1200.
  const OptionMap* m = find_option(connect_attr_map, option);
  return m != nullptr ? m->attribute : mapped_stmt_option(option);
}

// These options carry a pointer to text in their value, so they need a buffer size when read and
// SQL_NTS when set.
bool is_string_option(SQLUSMALLINT option) {
  return option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER;
}

// Statement options are numbered from 0 to SQL_USE_BOOKMARKS, which is 12, while the connection
// options start at 101. SQL_ASYNC_ENABLE lies inside the lower range but is left out, because the
// connection has a slot of its own for it.
bool is_statement_option(SQLUSMALLINT option) {
  return option <= SQL_USE_BOOKMARKS && option != SQL_ASYNC_ENABLE;
}

// The integer connection options SQLSetConnectOption sends, with the slot
// and cache bit the connection keeps each in; SQL_OPT_TRACE and
// SQL_QUIET_MODE are kept elsewhere (no slot).
struct ConnectSlot {
  SQLUSMALLINT option;
  int32_t vabc_dbc::*slot;
  int32_t cache_bit;
};

// An entry with a null slot needs its own branch in keep_connect_option, which otherwise writes
// through the member pointer. The string options are absent because SQLSetConnectOption sends them
// another way.
constexpr ConnectSlot kConnectSlots[] = {
    {SQL_ASYNC_ENABLE, &vabc_dbc::async_enable, VABC_ATTR_ASYNC_ENABLE},
    {SQL_ACCESS_MODE, &vabc_dbc::access_mode, VABC_ATTR_ACCESS_MODE},
    {SQL_AUTOCOMMIT, &vabc_dbc::autocommit, VABC_ATTR_AUTOCOMMIT},
    {SQL_LOGIN_TIMEOUT, &vabc_dbc::login_timeout, VABC_ATTR_LOGIN_TIMEOUT},
    {SQL_OPT_TRACE, nullptr, 0},
    {SQL_TRANSLATE_OPTION, &vabc_dbc::translate_option, VABC_ATTR_TRANSLATE_OPTION},
    {SQL_TXN_ISOLATION, &vabc_dbc::txn_isolation, VABC_ATTR_TXN_ISOLATION},
    {SQL_ODBC_CURSORS, &vabc_dbc::odbc_cursors, VABC_ATTR_ODBC_CURSORS},
    {SQL_QUIET_MODE, nullptr, VABC_ATTR_QUIET_MODE},
    {SQL_PACKET_SIZE, &vabc_dbc::packet_size, VABC_ATTR_PACKET_SIZE},
};

const ConnectSlot* connect_slot(SQLUSMALLINT option) {
  for (const ConnectSlot& s : kConnectSlots) {
    if (s.option == option) return &s;
  }
  return nullptr;
}

// Records the value on the client side only; any exchange with the server has been done by
// set_integer_option before this.
void keep_connect_option(vabc_dbc* dbc, const ConnectSlot& s, SQLULEN value) {
  if (s.option == SQL_OPT_TRACE) {
    // Only the value: the trace log is neither opened nor closed here.
    gbl_AttrTrace = static_cast<int32_t>(value);
    // Tracing is a setting of the whole process, so nothing is marked in this connection's cache.
    return;
  }
  if (s.option == SQL_QUIET_MODE) {
    // The value is a window handle, so it is kept at pointer width and not cut to 32 bits like the
    // other options.
    dbc->quiet_mode = reinterpret_cast<void*>(value);
  } else {
    dbc->*s.slot = static_cast<int32_t>(value);
  }
  // Marks the member just written as holding a value set by the application, so the bit must be
  // the one paired with that slot in the table.
  dbc->cached_attributes |= s.cache_bit;
}

// The caller must have checked that the option is a statement option or has an entry in
// kConnectSlots, since the entry is dereferenced without a test. With no link to a server the
// value is only kept on the client.
SQLRETURN set_integer_option(vabc_dbc* dbc, SQLUSMALLINT option, SQLULEN value) {
  if (dbc->rpc_link != nullptr) {
    const int rc = sql_set_connect_option_integer(dbc->rpc_link, dbc->remote_dbc, option,
                                                  static_cast<int32_t>(value));
    vabc_exchange_failed(&dbc->errors, dbc, rc);
    // Returning here keeps the client's copy unchanged when the server refuses the value, so the
    // two sides do not drift apart.
    if (!SQL_SUCCEEDED(rc)) return static_cast<SQLRETURN>(rc);
  }
  if (is_statement_option(option)) {
    // A statement option set on a connection is handed on for the connection's statements instead
    // of being stored in a slot.
    vab_setoption_allstmts(dbc, option, value);
  } else {
    keep_connect_option(dbc, *connect_slot(option), value);
  }
  return SQL_SUCCESS;
}

// The record the SQLError cursor names, or SQL_NO_DATA with "00000".
SQLRETURN error_record_at(SQLSMALLINT type, SQLHANDLE handle, error_list* list, SQLCHAR* state,
                          SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size, SQLSMALLINT* length) {
  // Six bytes are the five characters of the state and its NUL. The message is emptied only if it
  // has room for the NUL, and the native error and the length are left as they were.
  const auto no_data = [&] {
    if (state != nullptr) std::memcpy(state, "00000", 6);
    if (message != nullptr && size != 0) message[0] = '\0';
    return SQL_NO_DATA;
  };
  // A cursor of -1 means the records have not been counted since the list was last reset. The
  // count then becomes the cursor: with 3 records it starts at 3, successive calls read records 3,
  // 2 and 1, and the next call finds 0 and answers SQL_NO_DATA.
  if (list->current_record == -1) {
    SQLINTEGER count = 0;
    const SQLRETURN counted = vab_SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    if (counted == SQL_NO_DATA && type == SQL_HANDLE_ENV) {
      // No connection of the environment reaches a server: its own records
      // are all there is, and must not be lost.
      count = 0;
      for (const error_record* r = list->first; r != nullptr; r = r->next) ++count;
    } else if (!SQL_SUCCEEDED(counted)) {
      // The cursor is still -1 here, so the next SQLError counts again instead of taking the
      // failure for an empty list.
      return counted;
    }
    // The cursor stays at -1 for an empty list too, so a record added later is still found by the
    // next call.
    if (count <= 0) return no_data();
    // Record numbers are 16 bits wide, whatever count a server claims.
    list->current_record = count < SHRT_MAX ? count : SHRT_MAX;
  }
  // Records read are gone: once the last was given, SQLError answers
  // SQL_NO_DATA until another call clears the list.
  if (list->current_record <= 0) return no_data();
  // The narrowing loses nothing, because the count was capped at SHRT_MAX when the cursor was set.
  const auto number = static_cast<SQLSMALLINT>(list->current_record);
  // The cursor moves before the read, so a record whose read fails is used up as well and a caller
  // that loops on SQLError cannot get stuck on it.
  list->current_record -= 1;
  const SQLRETURN rc = vab_SQLGetDiagRec(type, handle, number, state, native, message, size, length);
  // The count and the records can disagree, for example when the count was capped or the records
  // have since gone; the caller then gets the same answer as at the end of the list.
  if (rc == SQL_NO_DATA) return no_data();
  if (SQL_SUCCEEDED(rc) && state != nullptr) {
    // The records carry ODBC 3 states. A null result means there is no ODBC 2 state to put in its
    // place, and the state already in the buffer stays.
    if (const char* odbc2 = map32_sql_state(reinterpret_cast<const char*>(state))) std::memcpy(state, odbc2, 6);
  }
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_DIAG) != 0) {
    log_msg("\tSQLError: %s %ld %s\n", state != nullptr ? reinterpret_cast<const char*>(state) : "",
            static_cast<long>(native != nullptr ? *native : 0),
            message != nullptr && size > 0 ? reinterpret_cast<const char*>(message) : "");
  }
  return rc;
}

// SQLSetScrollOptions' cursor type and the information type that lists its
// concurrency support; false for a keyset size smaller than the rowset.
bool scroll_cursor(SQLLEN keyset, SQLUSMALLINT rowset, SQLULEN* cursor_type, SQLUSMALLINT* info_type) {
  // The keyset argument is either one of the negative SQL_SCROLL_ codes, 0 for forward-only, or a
  // keyset size in rows. A size of 100 with a rowset of 10 selects a keyset-driven cursor, while 5
  // with a rowset of 10 returns false. On false neither output is written.
  switch (keyset) {
    case SQL_SCROLL_FORWARD_ONLY:
      *cursor_type = SQL_CURSOR_FORWARD_ONLY;
      *info_type = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2;
      return true;
    case SQL_SCROLL_KEYSET_DRIVEN:
      // Joins the keyset sizes at the common assignment below the switch.
      break;
    case SQL_SCROLL_DYNAMIC:
      *cursor_type = SQL_CURSOR_DYNAMIC;
      *info_type = SQL_DYNAMIC_CURSOR_ATTRIBUTES2;
      return true;
    case SQL_SCROLL_STATIC:
      *cursor_type = SQL_CURSOR_STATIC;
      *info_type = SQL_STATIC_CURSOR_ATTRIBUTES2;
      return true;
    default:
      // An unknown negative code ends here as well: the rowset is unsigned, so a value such as -9
      // is below it whatever its size.
      if (keyset < static_cast<SQLLEN>(rowset)) return false;
      break;
  }
  *cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
  *info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2;
  return true;
}

// The bit of a concurrency in the cursor attributes' mask; 0 out of range.
SQLUINTEGER concurrency_bit(SQLUSMALLINT concurrency) {
  // The argument is a plain number and the mask holds bits: SQL_CONCUR_ROWVER is 3 but its bit is
  // 4, so the one cannot be tested against the other directly.
  switch (concurrency) {
    case SQL_CONCUR_READ_ONLY: return SQL_CA2_READ_ONLY_CONCURRENCY;
    case SQL_CONCUR_LOCK: return SQL_CA2_LOCK_CONCURRENCY;
    case SQL_CONCUR_ROWVER: return SQL_CA2_OPT_ROWVER_CONCURRENCY;
    case SQL_CONCUR_VALUES: return SQL_CA2_OPT_VALUES_CONCURRENCY;
    default: return 0;
  }
}

}  // namespace

// Allocates through the shared routine and then marks the environment as ODBC 2, which an ODBC 3
// application would choose for itself with SQLSetEnvAttr.
VABC_API SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLAllocEnv(%p)\n", static_cast<void*>(EnvironmentHandle));
  SQLRETURN rc = vab_SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, EnvironmentHandle);
  if (SQL_SUCCEEDED(rc) && EnvironmentHandle != nullptr) {
    // The new handle is checked before it is written through; one that fails the check turns the
    // successful allocation into SQL_ERROR.
    if (vabc_chk_handle(VABC_LIST_ENV, *EnvironmentHandle) != 0) {
      rc = SQL_ERROR;
    } else {
      static_cast<vabc_env*>(*EnvironmentHandle)->odbc_version = SQL_OV_ODBC2;
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLAllocEnv(...)=%d (returned handle = %p)\n", rc,
             EnvironmentHandle != nullptr ? *EnvironmentHandle : nullptr);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLAllocConnect(%p,%p)\n", EnvironmentHandle, static_cast<void*>(ConnectionHandle));
  SQLRETURN rc = vab_SQLAllocHandle(SQL_HANDLE_DBC, EnvironmentHandle, ConnectionHandle);
  if (SQL_SUCCEEDED(rc) && ConnectionHandle != nullptr) {
    if (vabc_chk_handle(VABC_LIST_DBC, *ConnectionHandle) != 0) {
      rc = SQL_ERROR;
    } else {
      // The version belongs to the environment, so this call marks it as ODBC 2 for its other
      // connections too, even if the environment was not allocated through SQLAllocEnv.
      static_cast<vabc_dbc*>(*ConnectionHandle)->environment->odbc_version = SQL_OV_ODBC2;
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLAllocConnect(...)=%d (returned handle = %p)\n", rc,
             SQL_SUCCEEDED(rc) && ConnectionHandle != nullptr ? *ConnectionHandle : nullptr);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLAllocStmt(%p,%p)\n", ConnectionHandle, static_cast<void*>(StatementHandle));
  const SQLRETURN rc = vab_SQLAllocHandle(SQL_HANDLE_STMT, ConnectionHandle, StatementHandle);
  // The output handle is read for the log only after a success, as a failed call may not have
  // written it.
  VABC_TRACE(VABLOG_EXIT, "-SQLAllocStmt(...)=%d (returned handle = %p)\n", rc,
             SQL_SUCCEEDED(rc) && StatementHandle != nullptr ? *StatementHandle : nullptr);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLFreeEnv(%p)\n", EnvironmentHandle);
  const SQLRETURN rc = vab_SQLFreeHandle(SQL_HANDLE_ENV, EnvironmentHandle);
  VABC_TRACE(VABLOG_EXIT, "-SQLFreeEnv(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLFreeConnect(%p)\n", ConnectionHandle);
  const SQLRETURN rc = vab_SQLFreeHandle(SQL_HANDLE_DBC, ConnectionHandle);
  VABC_TRACE(VABLOG_EXIT, "-SQLFreeConnect(...)=%d\n", rc);
  return rc;
}

// A connection handle takes precedence: when both are given, only that connection's transaction is
// ended. An environment handle alone passes the request on at environment level, and with neither
// the answer is SQL_ERROR, with no handle to hold a record.
VABC_API SQLRETURN SQL_API SQLTransact(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                       SQLUSMALLINT CompletionType) {
  VABC_TRACE(VABLOG_ENTRY, "SQLTransact(%p,%p,%u)\n", EnvironmentHandle, ConnectionHandle, CompletionType);
  const auto completion = static_cast<SQLSMALLINT>(CompletionType);
  SQLRETURN rc = SQL_ERROR;
  if (ConnectionHandle != SQL_NULL_HDBC) {
    rc = vab_SQLEndTran(SQL_HANDLE_DBC, ConnectionHandle, completion);
  } else if (EnvironmentHandle != SQL_NULL_HENV) {
    rc = vab_SQLEndTran(SQL_HANDLE_ENV, EnvironmentHandle, completion);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLTransact(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                                            SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                            SQLLEN* pfDesc) {
  VABC_TRACE(VABLOG_ENTRY, "SQLColAttributes(%p,%u,%u,%p,%d,%p,%p)\n", hstmt, icol, fDescType, rgbDesc, cbDescMax,
             static_cast<void*>(pcbDesc), static_cast<void*>(pfDesc));
  // Only these three fields have different numbers in ODBC 3, such as SQL_COLUMN_NAME with 1
  // against SQL_DESC_NAME with 1011; other fields pass unchanged. Each test looks at the original
  // argument, so one translation cannot set off another.
  SQLUSMALLINT field = fDescType;
  if (fDescType == SQL_COLUMN_COUNT) field = SQL_DESC_COUNT;
  if (fDescType == SQL_COLUMN_NAME) field = SQL_DESC_NAME;
  if (fDescType == SQL_COLUMN_NULLABLE) field = SQL_DESC_NULLABLE;
  const SQLRETURN rc = vab_SQLColAttribute(hstmt, icol, field, rgbDesc, cbDescMax, pcbDesc, pfDesc);
  // ODBC 2 names dates, times and timestamps by its own codes.
  if (SQL_SUCCEEDED(rc) && fDescType == SQL_COLUMN_TYPE && pfDesc != nullptr) {
    // For example 91 becomes 9 and 93 becomes 11. None of the new codes equals a value tested
    // further down, so the order of the three lines does not matter.
    if (*pfDesc == SQL_TYPE_DATE) *pfDesc = SQL_DATE;
    if (*pfDesc == SQL_TYPE_TIME) *pfDesc = SQL_TIME;
    if (*pfDesc == SQL_TYPE_TIMESTAMP) *pfDesc = SQL_TIMESTAMP;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLColAttributes()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  VABC_TRACE(VABLOG_ENTRY, "SQLParamOptions(%p,%lu,%p)\n", hstmt, static_cast<unsigned long>(crow),
             static_cast<void*>(pirow));
  // The count itself travels in the pointer argument, as ODBC passes integer attributes; it is not
  // the address of a count.
  SQLRETURN rc = vab_SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(crow), 0);
  if (SQL_SUCCEEDED(rc)) {
    const SQLRETURN second = vab_SQLSetStmtAttr(hstmt, SQL_ATTR_PARAMS_PROCESSED_PTR, pirow, 0);
    // A plain success of the second call must not hide a SQL_SUCCESS_WITH_INFO from the first, so
    // its code is taken over only when it says something else.
    if (second != SQL_SUCCESS) rc = second;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLParamOptions()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetStmtOption(%p,%u,%p)\n", StatementHandle, Option, Value);
  // The buffer length is 0 because the statement options in the table are integers or pointers of
  // fixed size, not text.
  const SQLRETURN rc = vab_SQLGetStmtAttr(StatementHandle, mapped_stmt_option(Option), Value, 0, nullptr);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetStmtOption()=%d\n", rc);
  return rc;
}

// The integer is passed in the pointer argument with its full width, and an option the table does
// not know reaches the shared routine under its own number.
VABC_API SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLULEN Value) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetStmtOption(%p,%u,%lu)\n", StatementHandle, Option,
             static_cast<unsigned long>(Value));
  const SQLRETURN rc =
      vab_SQLSetStmtAttr(StatementHandle, mapped_stmt_option(Option), reinterpret_cast<SQLPOINTER>(Value), 0);
  VABC_TRACE(VABLOG_EXIT, "-SQLSetStmtOption()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetConnectOption(%p,%u,%p)\n", ConnectionHandle, Option, Value);
  // ODBC 2 gives no buffer length: a string option's buffer holds 256 bytes.
  const SQLINTEGER size = is_string_option(Option) ? 256 : 0;
  // No length is returned because the ODBC 2 call has no argument for it; the application relies
  // on the NUL of a text.
  const SQLRETURN rc = vab_SQLGetConnectAttr(ConnectionHandle, mapped_connect_option(Option), Value, size, nullptr);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetConnectOption()=%d\n", rc);
  return rc;
}

// Sends an option down one of three paths: text to the shared routine, known integer options
// through set_integer_option, and the rest to the shared routine unmapped.
VABC_API SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetConnectOption(%p,%u,%lu)\n", ConnectionHandle, Option,
             static_cast<unsigned long>(Value));
  // Logged before the handle check, so calls with an invalid handle appear in the log too.
  if ((vablog & VABLOG_OPTIONS) != 0) log_set_connect_option(Option, Value);
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLSetConnectOption()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  // Done before any work, so that a later SQLError on this connection reports this call and not an
  // earlier one.
  clear_error_list(&dbc->errors);
  SQLRETURN rc = SQL_SUCCESS;
  if (is_string_option(Option)) {
    // The value is the address of a text here, and SQL_NTS says that it ends at its NUL, since
    // ODBC 2 passes no length.
    rc = vab_SQLSetConnectAttr(dbc, mapped_connect_option(Option), reinterpret_cast<SQLPOINTER>(Value), SQL_NTS);
  } else if (is_statement_option(Option) || connect_slot(Option) != nullptr) {
    rc = set_integer_option(dbc, Option, Value);
  } else {
    if (Option >= 1000) VABC_TRACE(VABLOG_OPTIONS, "\tDriver-specific option seen\n");
    // The number goes out as it came, so the shared routine decides whether the option exists.
    rc = vab_SQLSetConnectAttr(dbc, Option, reinterpret_cast<SQLPOINTER>(Value), 0);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLSetConnectOption()=%d\n", rc);
  return rc;
}

// The most specific handle given is used: the statement before the connection, and the connection
// before the environment. Records of the others are not looked at in that call. The error list is
// not cleared here, because its cursor must last from one call to the next.
VABC_API SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle,
                                    SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                    SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLError(%p,%p,%p,%p,%p,%p,%d,%p)\n", EnvironmentHandle, ConnectionHandle,
             StatementHandle, static_cast<void*>(Sqlstate), static_cast<void*>(NativeError),
             static_cast<void*>(MessageText), BufferLength, static_cast<void*>(TextLength));
  SQLSMALLINT type = SQL_HANDLE_ENV;
  SQLHANDLE handle = EnvironmentHandle;
  int32_t list_type = VABC_LIST_ENV;
  if (StatementHandle != SQL_NULL_HSTMT) {
    type = SQL_HANDLE_STMT;
    handle = StatementHandle;
    list_type = VABC_LIST_STMT;
  } else if (ConnectionHandle != SQL_NULL_HDBC) {
    type = SQL_HANDLE_DBC;
    handle = ConnectionHandle;
    list_type = VABC_LIST_DBC;
  } else if (EnvironmentHandle == SQL_NULL_HENV) {
    VABC_TRACE(VABLOG_EXIT, "-SQLError()=SQL_ERROR (no handle)\n");
    return SQL_ERROR;
  }
  // The check must come before the list is chosen, which casts the handle to the structure of its
  // type.
  if (vabc_chk_handle(list_type, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLError()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  error_list* list = type == SQL_HANDLE_STMT  ? &static_cast<vab_stmt*>(handle)->errors
                     : type == SQL_HANDLE_DBC ? &static_cast<vabc_dbc*>(handle)->errors
                                              : &static_cast<vabc_env*>(handle)->errors;
  const SQLRETURN rc =
      error_record_at(type, handle, list, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
  VABC_TRACE(VABLOG_EXIT, "-SQLError()=%d\n", rc);
  return rc;
}

// The keyset and concurrency arguments are checked before the first attribute is set, so a refused
// call leaves the cursor settings as they were.
VABC_API SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset,
                                               SQLUSMALLINT crowRowset) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetScrollOptions(%p,%u,%ld,%u)\n", hstmt, fConcurrency,
             static_cast<long>(crowKeyset), crowRowset);
  SQLRETURN frame_rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(hstmt, "SetScrollOptions", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(hstmt);
  // Posts the record under the ODBC 2 state, logs the exit and yields SQL_ERROR, so each refusal
  // below is a single return.
  const auto refuse = [&](const char* state, const char* text) {
    vabc_post(&stmt->errors, dbc, 0, "ODBC 2.0", state, "%s", text);
    VABC_TRACE(VABLOG_EXIT, "-SQLSetScrollOptions()=SQL_ERROR (%s)\n", state);
    return set_return_code(&stmt->errors, SQL_ERROR), SQL_ERROR;
  };
  SQLULEN cursor_type = 0;
  SQLUSMALLINT info_type = 0;
  if (!scroll_cursor(crowKeyset, crowRowset, &cursor_type, &info_type)) {
    return refuse("S1107", "Row value out of range");
  }
  SQLUINTEGER mask = 0;
  // Which concurrencies are supported depends on the cursor type, so the mask is asked for with
  // the information type that scroll_cursor chose.
  SQLRETURN rc = vab_SQLGetInfo(dbc, info_type, &mask, sizeof mask, nullptr);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLSetScrollOptions()=%d (SQLGetInfo)\n", rc);
    return rc;
  }
  const SQLUINTEGER bit = concurrency_bit(fConcurrency);
  // Tested apart from the mask, as a zero bit would also fail the next test and an invalid
  // argument would be reported as a missing capability.
  if (bit == 0) return refuse("S1108", "Concurrency option out of range");
  if ((mask & bit) == 0) return refuse("S1C00", "Driver not capable");
  vab_SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor_type), 0);
  vab_SQLSetStmtAttr(hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQLULEN{fConcurrency}), 0);
  // Negative values are SQL_SCROLL_ codes that have already chosen the cursor type, not sizes. A
  // forward-only request has the value 0 and does set a keyset size of 0.
  if (crowKeyset >= 0) {
    vab_SQLSetStmtAttr(hstmt, SQL_ATTR_KEYSET_SIZE, reinterpret_cast<SQLPOINTER>(crowKeyset), 0);
  }
  // This is the ODBC 2 rowset size, and the result of setting it is what the application receives.
  rc = vab_SQLSetStmtAttr(hstmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{crowRowset}), 0);
  VABC_TRACE(VABLOG_EXIT, "-SQLSetScrollOptions()=%d\n", rc);
  return rc;
}
