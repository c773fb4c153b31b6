// SQLGetInfo and SQLGetFunctions of the client: what it says of itself is
// answered here, everything else by the server's driver.
#include <cstdio>
#include <cstring>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// Picks the path a type takes in vab_SQLGetInfo. none is refused with HY096, and local is answered
// without the server. local_fallback asks the server when connected and uses the client's own text
// if there is no link or the call fails. The last three choose both the remote call and how the
// result is written to the caller's buffer.
enum class Answer { none, local, local_fallback, int16, int32, string };

// Both ends are inclusive, so a single type is written with the same number twice, as in {9, 9}.
struct Range {
  int first;
  int last;
};

// Types whose value goes to the caller as 16 bits. The three tables share no number, and a type
// must sit in the one that matches the width the application expects: a 16-bit type listed in
// kWide would have four bytes written into a two-byte cell.
constexpr Range kSmall[] = {{0, 1}, {9, 9}, {15, 15}, {22, 24}, {28, 28}, {30, 35}, {46, 46},
                            {74, 75}, {84, 85}, {88, 88}, {93, 93}, {97, 101}, {106, 107},
                            {114, 114}, {116, 116}, {10005, 10005}};
// Types answered with text. These are the only ones for which vab_SQLGetInfo checks the sign of
// the buffer length before calling the server.
constexpr Range kText[] = {{2, 2}, {11, 11}, {13, 14}, {16, 21}, {25, 25}, {27, 27}, {29, 29},
                           {36, 42}, {45, 45}, {47, 47}, {73, 73}, {87, 87}, {89, 90}, {94, 94},
                           {103, 103}, {111, 111}, {113, 113}, {10000, 10000}, {10002, 10004}};
// Types whose value goes to the caller as 32 bits. 76 is SQL_DRIVER_HLIB, which answer_of picks
// out in its switch before it looks here, so that entry does not decide its answer.
constexpr Range kWide[] = {{8, 8}, {26, 26}, {43, 44}, {48, 72}, {76, 76}, {78, 83}, {86, 86},
                           {91, 92}, {95, 96}, {102, 102}, {104, 105}, {108, 110}, {112, 112},
                           {115, 115}, {117, 121}, {123, 124}, {127, 134}, {136, 170}, {172, 172},
                           {10001, 10001}, {10021, 10022}};

// N is deduced from the array, so tables of different lengths need no separate count. Type 23
// matches {22, 24}; a number in a gap, such as 12, falls through every range and gives false.
template <size_t N> bool in(const Range (&ranges)[N], int type) {
  for (const Range& r : ranges) {
    if (type >= r.first && type <= r.last) return true;
  }
  return false;
}

// The switch has to come before the table lookups, because a number handled by the client may also
// lie in a table, as SQL_DRIVER_HLIB (76) does in kWide. Whatever neither the switch nor a table
// knows ends as none.
Answer answer_of(int type) {
  switch (type) {
    case SQL_DRIVER_HDBC: case SQL_DRIVER_HENV: case SQL_DRIVER_HSTMT: case SQL_DRIVER_HLIB:
    case SQL_DRIVER_HDESC: case SQL_DRIVER_NAME: case SQL_DRIVER_VER: case SQL_DRIVER_ODBC_VER:
      return Answer::local;
    case SQL_ODBC_VER: case SQL_DM_VER:
      return Answer::local_fallback;
    default:
      break;
  }
  if (in(kSmall, type)) return Answer::int16;
  if (in(kText, type)) return Answer::string;
  if (in(kWide, type)) return Answer::int32;
  return Answer::none;
}

// local_answer passes the result straight to strlen, so a type routed there must have a case here.
// If answer_of gains another local or local_fallback type that carries text, add its string here
// too.
const char* local_text(int type) {
  switch (type) {
    case SQL_DRIVER_NAME: return "twvabclient";
    case SQL_DRIVER_VER: return "01.00.0032";
    case SQL_DRIVER_ODBC_VER: return "03.00";
    case SQL_ODBC_VER: return "03.00";
    case SQL_DM_VER: return "03.00.0000.0000";
    default: return nullptr;
  }
}

// Names of the information types for the entry line, every one unixODBC's
// headers define (under its ODBC 3 name where two name one number); others
// show as numbers. The name is the macro's own, so it cannot disagree with
// the number.
struct InfoName {
  int number;
  const char* name;
};
// The # operator takes the argument as spelled, while the plain use expands to its number. Use it
// directly with the macro name: passed through another macro, the argument would be expanded first
// and the name would become the number's text.
#define TW_INFO(type) {type, #type}
// Used for tracing only; an entry here does not make a type answerable, which is up to answer_of.
// The order is free, since trace_entry scans the whole table, and if two entries shared a number
// the later one would be shown.
constexpr InfoName kInfoNames[] = {
    TW_INFO(SQL_ACCESSIBLE_PROCEDURES), TW_INFO(SQL_ACCESSIBLE_TABLES), TW_INFO(SQL_ACTIVE_ENVIRONMENTS),
    TW_INFO(SQL_AGGREGATE_FUNCTIONS), TW_INFO(SQL_ALTER_DOMAIN), TW_INFO(SQL_ALTER_TABLE),
    TW_INFO(SQL_ASYNC_DBC_FUNCTIONS), TW_INFO(SQL_ASYNC_MODE), TW_INFO(SQL_ASYNC_NOTIFICATION),
    TW_INFO(SQL_BATCH_ROW_COUNT), TW_INFO(SQL_BATCH_SUPPORT), TW_INFO(SQL_BOOKMARK_PERSISTENCE),
    TW_INFO(SQL_CATALOG_LOCATION), TW_INFO(SQL_CATALOG_NAME), TW_INFO(SQL_CATALOG_NAME_SEPARATOR),
    TW_INFO(SQL_CATALOG_TERM), TW_INFO(SQL_CATALOG_USAGE), TW_INFO(SQL_COLLATION_SEQ),
    TW_INFO(SQL_COLUMN_ALIAS), TW_INFO(SQL_CONCAT_NULL_BEHAVIOR), TW_INFO(SQL_CONVERT_BIGINT),
    TW_INFO(SQL_CONVERT_BINARY), TW_INFO(SQL_CONVERT_BIT), TW_INFO(SQL_CONVERT_CHAR), TW_INFO(SQL_CONVERT_DATE),
    TW_INFO(SQL_CONVERT_DECIMAL), TW_INFO(SQL_CONVERT_DOUBLE), TW_INFO(SQL_CONVERT_FLOAT),
    TW_INFO(SQL_CONVERT_FUNCTIONS), TW_INFO(SQL_CONVERT_GUID), TW_INFO(SQL_CONVERT_INTEGER),
    TW_INFO(SQL_CONVERT_INTERVAL_DAY_TIME), TW_INFO(SQL_CONVERT_INTERVAL_YEAR_MONTH),
    TW_INFO(SQL_CONVERT_LONGVARBINARY), TW_INFO(SQL_CONVERT_LONGVARCHAR), TW_INFO(SQL_CONVERT_NUMERIC),
    TW_INFO(SQL_CONVERT_REAL), TW_INFO(SQL_CONVERT_SMALLINT), TW_INFO(SQL_CONVERT_TIME),
    TW_INFO(SQL_CONVERT_TIMESTAMP), TW_INFO(SQL_CONVERT_TINYINT), TW_INFO(SQL_CONVERT_VARBINARY),
    TW_INFO(SQL_CONVERT_VARCHAR), TW_INFO(SQL_CONVERT_WCHAR), TW_INFO(SQL_CONVERT_WLONGVARCHAR),
    TW_INFO(SQL_CONVERT_WVARCHAR), TW_INFO(SQL_CORRELATION_NAME), TW_INFO(SQL_CREATE_ASSERTION),
    TW_INFO(SQL_CREATE_CHARACTER_SET), TW_INFO(SQL_CREATE_COLLATION), TW_INFO(SQL_CREATE_DOMAIN),
    TW_INFO(SQL_CREATE_SCHEMA), TW_INFO(SQL_CREATE_TABLE), TW_INFO(SQL_CREATE_TRANSLATION),
    TW_INFO(SQL_CREATE_VIEW), TW_INFO(SQL_CURSOR_COMMIT_BEHAVIOR), TW_INFO(SQL_CURSOR_ROLLBACK_BEHAVIOR),
    TW_INFO(SQL_CURSOR_SENSITIVITY), TW_INFO(SQL_DATABASE_NAME), TW_INFO(SQL_DATA_SOURCE_NAME),
    TW_INFO(SQL_DATA_SOURCE_READ_ONLY), TW_INFO(SQL_DATETIME_LITERALS), TW_INFO(SQL_DBMS_NAME),
    TW_INFO(SQL_DBMS_VER), TW_INFO(SQL_DDL_INDEX), TW_INFO(SQL_DEFAULT_TXN_ISOLATION),
    TW_INFO(SQL_DESCRIBE_PARAMETER), TW_INFO(SQL_DM_VER), TW_INFO(SQL_DRIVER_AWARE_POOLING_SUPPORTED),
    TW_INFO(SQL_DRIVER_HDBC), TW_INFO(SQL_DRIVER_HDESC), TW_INFO(SQL_DRIVER_HENV), TW_INFO(SQL_DRIVER_HLIB),
    TW_INFO(SQL_DRIVER_HSTMT), TW_INFO(SQL_DRIVER_NAME), TW_INFO(SQL_DRIVER_ODBC_VER), TW_INFO(SQL_DRIVER_VER),
    TW_INFO(SQL_DROP_ASSERTION), TW_INFO(SQL_DROP_CHARACTER_SET), TW_INFO(SQL_DROP_COLLATION),
    TW_INFO(SQL_DROP_DOMAIN), TW_INFO(SQL_DROP_SCHEMA), TW_INFO(SQL_DROP_TABLE), TW_INFO(SQL_DROP_TRANSLATION),
    TW_INFO(SQL_DROP_VIEW), TW_INFO(SQL_DTC_TRANSITION_COST), TW_INFO(SQL_DYNAMIC_CURSOR_ATTRIBUTES1),
    TW_INFO(SQL_DYNAMIC_CURSOR_ATTRIBUTES2), TW_INFO(SQL_EXPRESSIONS_IN_ORDERBY), TW_INFO(SQL_FETCH_DIRECTION),
    TW_INFO(SQL_FILE_USAGE), TW_INFO(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1),
    TW_INFO(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2), TW_INFO(SQL_GETDATA_EXTENSIONS), TW_INFO(SQL_GROUP_BY),
    TW_INFO(SQL_IDENTIFIER_CASE), TW_INFO(SQL_IDENTIFIER_QUOTE_CHAR), TW_INFO(SQL_INDEX_KEYWORDS),
    TW_INFO(SQL_INFO_SCHEMA_VIEWS), TW_INFO(SQL_INSERT_STATEMENT), TW_INFO(SQL_INTEGRITY),
    TW_INFO(SQL_KEYSET_CURSOR_ATTRIBUTES1), TW_INFO(SQL_KEYSET_CURSOR_ATTRIBUTES2), TW_INFO(SQL_KEYWORDS),
    TW_INFO(SQL_LIKE_ESCAPE_CLAUSE), TW_INFO(SQL_LOCK_TYPES), TW_INFO(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS),
    TW_INFO(SQL_MAX_BINARY_LITERAL_LEN), TW_INFO(SQL_MAX_CATALOG_NAME_LEN), TW_INFO(SQL_MAX_CHAR_LITERAL_LEN),
    TW_INFO(SQL_MAX_COLUMNS_IN_GROUP_BY), TW_INFO(SQL_MAX_COLUMNS_IN_INDEX),
    TW_INFO(SQL_MAX_COLUMNS_IN_ORDER_BY), TW_INFO(SQL_MAX_COLUMNS_IN_SELECT), TW_INFO(SQL_MAX_COLUMNS_IN_TABLE),
    TW_INFO(SQL_MAX_COLUMN_NAME_LEN), TW_INFO(SQL_MAX_CONCURRENT_ACTIVITIES), TW_INFO(SQL_MAX_CURSOR_NAME_LEN),
    TW_INFO(SQL_MAX_DRIVER_CONNECTIONS), TW_INFO(SQL_MAX_IDENTIFIER_LEN), TW_INFO(SQL_MAX_INDEX_SIZE),
    TW_INFO(SQL_MAX_PROCEDURE_NAME_LEN), TW_INFO(SQL_MAX_ROW_SIZE), TW_INFO(SQL_MAX_ROW_SIZE_INCLUDES_LONG),
    TW_INFO(SQL_MAX_SCHEMA_NAME_LEN), TW_INFO(SQL_MAX_STATEMENT_LEN), TW_INFO(SQL_MAX_TABLES_IN_SELECT),
    TW_INFO(SQL_MAX_TABLE_NAME_LEN), TW_INFO(SQL_MAX_USER_NAME_LEN), TW_INFO(SQL_MULTIPLE_ACTIVE_TXN),
    TW_INFO(SQL_MULT_RESULT_SETS), TW_INFO(SQL_NEED_LONG_DATA_LEN), TW_INFO(SQL_NON_NULLABLE_COLUMNS),
    TW_INFO(SQL_NULL_COLLATION), TW_INFO(SQL_NUMERIC_FUNCTIONS), TW_INFO(SQL_ODBC_API_CONFORMANCE),
    TW_INFO(SQL_ODBC_INTERFACE_CONFORMANCE), TW_INFO(SQL_ODBC_SAG_CLI_CONFORMANCE),
    TW_INFO(SQL_ODBC_SQL_CONFORMANCE), TW_INFO(SQL_ODBC_VER), TW_INFO(SQL_OJ_CAPABILITIES),
    TW_INFO(SQL_ORDER_BY_COLUMNS_IN_SELECT), TW_INFO(SQL_OUTER_JOINS), TW_INFO(SQL_PARAM_ARRAY_ROW_COUNTS),
    TW_INFO(SQL_PARAM_ARRAY_SELECTS), TW_INFO(SQL_POSITIONED_STATEMENTS), TW_INFO(SQL_POS_OPERATIONS),
    TW_INFO(SQL_PROCEDURES), TW_INFO(SQL_PROCEDURE_TERM), TW_INFO(SQL_QUOTED_IDENTIFIER_CASE),
    TW_INFO(SQL_ROW_UPDATES), TW_INFO(SQL_SCHEMA_TERM), TW_INFO(SQL_SCHEMA_USAGE),
    TW_INFO(SQL_SCROLL_CONCURRENCY), TW_INFO(SQL_SCROLL_OPTIONS), TW_INFO(SQL_SEARCH_PATTERN_ESCAPE),
    TW_INFO(SQL_SERVER_NAME), TW_INFO(SQL_SPECIAL_CHARACTERS), TW_INFO(SQL_SQL92_DATETIME_FUNCTIONS),
    TW_INFO(SQL_SQL92_FOREIGN_KEY_DELETE_RULE), TW_INFO(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE),
    TW_INFO(SQL_SQL92_GRANT), TW_INFO(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS), TW_INFO(SQL_SQL92_PREDICATES),
    TW_INFO(SQL_SQL92_RELATIONAL_JOIN_OPERATORS), TW_INFO(SQL_SQL92_REVOKE),
    TW_INFO(SQL_SQL92_ROW_VALUE_CONSTRUCTOR), TW_INFO(SQL_SQL92_STRING_FUNCTIONS),
    TW_INFO(SQL_SQL92_VALUE_EXPRESSIONS), TW_INFO(SQL_SQL_CONFORMANCE), TW_INFO(SQL_STANDARD_CLI_CONFORMANCE),
    TW_INFO(SQL_STATIC_CURSOR_ATTRIBUTES1), TW_INFO(SQL_STATIC_CURSOR_ATTRIBUTES2),
    TW_INFO(SQL_STATIC_SENSITIVITY), TW_INFO(SQL_STRING_FUNCTIONS), TW_INFO(SQL_SUBQUERIES),
    TW_INFO(SQL_SYSTEM_FUNCTIONS), TW_INFO(SQL_TABLE_TERM), TW_INFO(SQL_TIMEDATE_ADD_INTERVALS),
    TW_INFO(SQL_TIMEDATE_DIFF_INTERVALS), TW_INFO(SQL_TIMEDATE_FUNCTIONS), TW_INFO(SQL_TXN_CAPABLE),
    TW_INFO(SQL_TXN_ISOLATION_OPTION), TW_INFO(SQL_UNION), TW_INFO(SQL_USER_NAME), TW_INFO(SQL_XOPEN_CLI_YEAR),
};
#undef TW_INFO

// Leaves at once when entry logging is off, so the table scan costs nothing in normal use.
void trace_entry(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  if ((vablog & VABLOG_ENTRY) == 0) return;
  // The type is 16 bits wide, so the longest text is "65535", five digits and a terminator. name
  // may point into this array, so it has to live until log_msg has been called.
  char number[8];
  const char* name = nullptr;
  for (const InfoName& n : kInfoNames) {
    if (n.number == type) name = n.name;
  }
  if (name == nullptr) {
    std::snprintf(number, sizeof number, "%u", type);
    name = number;
  }
  log_msg("SQLGetInfo(%p,%u[%s],%p,%d,%p)\n", handle, type, name, value, size, static_cast<void*>(length));
}

// Answers from local_text under the usual ODBC buffer rules, without touching the connection's
// link. It relies on type having a text there.
SQLRETURN local_answer(vabc_dbc* dbc, int type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  const char* text = local_text(type);
  const auto n = static_cast<SQLSMALLINT>(std::strlen(text));
  if (type == SQL_DRIVER_NAME && value == nullptr && length == nullptr) return SQL_ERROR;
  // Set before the buffer is looked at, so the caller learns the full length, without terminator,
  // both when it passes no buffer and when the text is cut.
  if (length != nullptr) *length = n;
  if (value == nullptr) return SQL_SUCCESS;
  // Equality counts as too small because the terminator needs a byte as well. "twvabclient" has 11
  // characters: size 11 is reported as truncated with 01004, size 12 takes the whole text. Zero
  // and negative sizes also come this way, so the memcpy below runs only when n + 1 bytes fit.
  if (size <= n) {
    vabc_put_text(text, value, size);
    vabc_post(&dbc->errors, dbc, 0, nullptr, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  std::memcpy(value, text, static_cast<size_t>(n) + 1);
  return SQL_SUCCESS;
}

}  // namespace

// The handle is checked before it is cast, and the old errors are cleared before anything new is
// posted. After that the order of the branches matters: unknown types and local answers are
// settled before the link is tested, so they give the same result with or without a connection.
extern "C" SQLRETURN vab_SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                                    SQLSMALLINT* length) {
  // Comes before the handle check so that calls with a bad handle show in the log too.
  trace_entry(handle, type, value, size, length);
  if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetInfo(...)=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(handle);
  clear_error_list(&dbc->errors);
  // Not final: the test below can turn the driver name from a local answer into a server string.
  // It then needs a link like other strings and fails with 08003 without one. For that one type
  // *length is therefore read as input before it is written.
  Answer answer = answer_of(type);
  // A caller that marks its length cell so asks the server for the name.
  if (type == SQL_DRIVER_NAME && length != nullptr && *length == 4607) answer = Answer::string;
  SQLRETURN rc = SQL_SUCCESS;
  if (answer == Answer::none) {
    vabc_post(&dbc->errors, dbc, 0, "ISO_9075", "HY096", "Information type out of range");
    rc = SQL_ERROR;
  } else if (answer == Answer::local) {
    // No server is involved here. The handle cases write a whole handle into the caller's cell and
    // ignore size and length; the default case serves the driver's name and its two versions.
    switch (type) {
      case SQL_DRIVER_HDBC: if (value != nullptr) *static_cast<SQLHANDLE*>(value) = dbc; break;
      case SQL_DRIVER_HENV: if (value != nullptr) *static_cast<SQLHANDLE*>(value) = dbc->environment; break;
      // The driver manager has put the driver's own handle in the cell.
      case SQL_DRIVER_HSTMT: case SQL_DRIVER_HLIB: case SQL_DRIVER_HDESC: break;
      default: rc = local_answer(dbc, type, value, size, length); break;
    }
  } else if (dbc->rpc_link == nullptr) {
    // With no server to ask, only SQL_ODBC_VER and SQL_DM_VER can still be answered; other types
    // that need the server end in 08003.
    if (answer == Answer::local_fallback) {
      rc = local_answer(dbc, type, value, size, length);
    } else {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
      rc = SQL_ERROR;
    }
  } else if (answer == Answer::int16 || answer == Answer::int32) {
    // Kept locally and copied to *length only after success, so a failed call leaves the caller's
    // length as it was.
    int16_t received = 0;
    if (answer == Answer::int16) {
      // The stub fills a local variable, so a null value pointer is no obstacle to the call and a
      // failure leaves the caller's cell unchanged.
      int16_t v = 0;
      rc = static_cast<SQLRETURN>(sql_get_info_smallint(dbc->rpc_link, dbc->remote_dbc, type, &v, size, &received));
      if (SQL_SUCCEEDED(rc) && value != nullptr) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
      // The step through uint16_t stops sign extension: for v = -1 the log shows 0xffff and not
      // 0xffffffff.
      if (SQL_SUCCEEDED(rc)) VABC_TRACE(VABLOG_FETCH, "\t0x%x\n", static_cast<unsigned>(static_cast<uint16_t>(v)));
    } else {
      int32_t v = 0;
      rc = static_cast<SQLRETURN>(sql_get_info_integer(dbc->rpc_link, dbc->remote_dbc, type, &v, size, &received));
      // Writes four bytes whatever size says, since size is only forwarded to the server for
      // integer types. The cast keeps the bit pattern, so a mask with its top bit set arrives
      // intact.
      if (SQL_SUCCEEDED(rc) && value != nullptr) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v);
      if (SQL_SUCCEEDED(rc)) VABC_TRACE(VABLOG_FETCH, "\t0x%lx\n", static_cast<unsigned long>(static_cast<uint32_t>(v)));
    }
    if (SQL_SUCCEEDED(rc) && length != nullptr) *length = received;
    vabc_exchange_failed(&dbc->errors, dbc, rc);
  } else if (size < 0) {
    // Reached by string types only. Integer types have already been handled above with any size,
    // because a buffer length has no meaning for them.
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    rc = SQL_ERROR;
  } else {
    // Goes in as the room available, 0 without a buffer, and is read after the call as the bound
    // for the returned text.
    int32_t capacity = value != nullptr ? size : 0;
    int16_t received = 0;
    rc = static_cast<SQLRETURN>(
        sql_get_info_string(dbc->rpc_link, dbc->remote_dbc, type, &capacity, value, size, &received));
    if (SQL_SUCCEEDED(rc)) {
      if (length != nullptr) *length = received;
      // The size test also protects the terminator below: with size 0, size - 1 would wrap to a
      // huge index.
      if (value != nullptr && size > 0) {
        auto* text = static_cast<char*>(value);
        // The text may come back without a terminator, so the search stops at capacity; a negative
        // capacity counts as 0.
        const size_t n = strnlen(text, static_cast<size_t>(capacity > 0 ? capacity : 0));
        // Ends the text after its last character, or in the last byte of the buffer when it fills
        // it. With size 10, four characters put the terminator at index 4, while ten put it at
        // index 9 and lose the last character.
        text[n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1] = '\0';
        // Needs the terminator written just above, and shows at most 200 characters of the text.
        VABC_TRACE(VABLOG_FETCH, "[%d]\t%.200s\n", received, text);
      }
    } else if (answer == Answer::local_fallback) {
      // The local answer's code replaces the server's, so the application sees a normal result and
      // the failed call is not handed to vabc_exchange_failed.
      rc = local_answer(dbc, type, value, size, length);
    } else {
      vabc_exchange_failed(&dbc->errors, dbc, rc);
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetInfo(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                      SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  return vab_SQLGetInfo(ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr);
}

// Unlike SQLGetInfo it has no local answers, so a link is required for each function asked about.
// Results pass through local variables, and a null SupportedPtr still makes the remote call and
// returns its code.
VABC_API SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                           SQLUSMALLINT* SupportedPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetFunctions(%p,%x,%p)\n", ConnectionHandle, FunctionId,
             static_cast<void*>(SupportedPtr));
  if (vabc_chk_handle(VABC_LIST_DBC, ConnectionHandle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetFunctions()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(ConnectionHandle);
  clear_error_list(&dbc->errors);
  // The connection's pointer back to its environment is checked against the list of environments.
  // The connection itself is valid at this point, so the error can be posted on it even though the
  // return code is SQL_INVALID_HANDLE.
  if (vabc_chk_handle(VABC_LIST_ENV, dbc->environment) != 0) {
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Internal client error (GetFunctions)");
    return SQL_INVALID_HANDLE;
  }
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY010", "Function sequence error");
    return SQL_ERROR;
  }
  int rc = SQL_ERROR;
  // The server answers whole arrays; the application's gets them only on success.
  if (FunctionId == SQL_API_ALL_FUNCTIONS || FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    const bool all3 = FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS;
    // Sized for the larger ODBC 3 form and used for both. It starts at zero, so elements the stub
    // does not fill read as not supported.
    int16_t flags[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    // The application's array is only 100 elements long in the older form; copying the ODBC 3
    // count there would write past its end.
    const int32_t count = all3 ? SQL_API_ODBC3_ALL_FUNCTIONS_SIZE : 100;
    rc = all3 ? sql_get_functions_odbc3_all(dbc->rpc_link, dbc->remote_dbc, FunctionId, flags)
              : sql_get_functions_all(dbc->rpc_link, dbc->remote_dbc, FunctionId, flags);
    if (SQL_SUCCEEDED(rc) && SupportedPtr != nullptr) {
      // The cast keeps the bits, which matters for the ODBC 3 form, where each element carries
      // sixteen one-bit flags. Function 1011 is bit 3 of element 63, as 63 * 16 + 3 = 1011, and an
      // element of -32768 becomes 0x8000.
      for (int32_t i = 0; i < count; ++i) SupportedPtr[i] = static_cast<SQLUSMALLINT>(flags[i]);
      // Has to stay inside this block, as it is given the caller's array, which is filled only on
      // success and may be null.
      if ((vablog & VABLOG_DETAIL) != 0) log_get_functions(FunctionId, SupportedPtr);
    }
  } else {
    int16_t supported = 0;
    rc = sql_get_function(dbc->rpc_link, dbc->remote_dbc, FunctionId, &supported);
    if (SQL_SUCCEEDED(rc) && SupportedPtr != nullptr) *SupportedPtr = static_cast<SQLUSMALLINT>(supported);
  }
  // Runs for both forms and also after success, so rc is what tells it how the call went.
  vabc_exchange_failed(&dbc->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetFunctions()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
