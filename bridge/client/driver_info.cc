// SQLGetInfo and SQLGetFunctions of the client: what it says of itself is
// answered here, everything else by the server's driver.
#include <cstdio>
#include <cstring>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

enum class Answer { none, local, local_fallback, int16, int32, string };

struct Range {
  int first;
  int last;
};

constexpr Range kSmall[] = {{0, 1}, {9, 9}, {15, 15}, {22, 24}, {28, 28}, {30, 35}, {46, 46},
                            {74, 75}, {84, 85}, {88, 88}, {93, 93}, {97, 101}, {106, 107},
                            {114, 114}, {116, 116}, {10005, 10005}};
constexpr Range kText[] = {{2, 2}, {11, 11}, {13, 14}, {16, 21}, {25, 25}, {27, 27}, {29, 29},
                           {36, 42}, {45, 45}, {47, 47}, {73, 73}, {87, 87}, {89, 90}, {94, 94},
                           {103, 103}, {111, 111}, {113, 113}, {10000, 10000}, {10002, 10004}};
constexpr Range kWide[] = {{8, 8}, {26, 26}, {43, 44}, {48, 72}, {76, 76}, {78, 83}, {86, 86},
                           {91, 92}, {95, 96}, {102, 102}, {104, 105}, {108, 110}, {112, 112},
                           {115, 115}, {117, 121}, {123, 124}, {127, 134}, {136, 170}, {172, 172},
                           {10001, 10001}, {10021, 10022}};

template <size_t N> bool in(const Range (&ranges)[N], int type) {
  for (const Range& r : ranges) {
    if (type >= r.first && type <= r.last) return true;
  }
  return false;
}

Answer answer_of(int type) {
  switch (type) {
    case SQL_DRIVER_HDBC: case SQL_DRIVER_HENV: case SQL_DRIVER_HLIB: case SQL_DRIVER_HDESC:
    case SQL_DRIVER_NAME: case SQL_DRIVER_VER: case SQL_DRIVER_ODBC_VER:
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

// Names of the information types for the entry line; others show as numbers.
struct InfoName {
  int number;
  const char* name;
};
constexpr InfoName kInfoNames[] = {
    {SQL_ACCESSIBLE_PROCEDURES, "SQL_ACCESSIBLE_PROCEDURES"}, {SQL_ACCESSIBLE_TABLES, "SQL_ACCESSIBLE_TABLES"},
    {SQL_ACTIVE_ENVIRONMENTS, "SQL_ACTIVE_ENVIRONMENTS"}, {SQL_CATALOG_NAME_SEPARATOR, "SQL_CATALOG_NAME_SEPARATOR"},
    {SQL_CATALOG_TERM, "SQL_CATALOG_TERM"}, {SQL_CURSOR_COMMIT_BEHAVIOR, "SQL_CURSOR_COMMIT_BEHAVIOR"},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, "SQL_CURSOR_ROLLBACK_BEHAVIOR"}, {SQL_DATA_SOURCE_NAME, "SQL_DATA_SOURCE_NAME"},
    {SQL_DATA_SOURCE_READ_ONLY, "SQL_DATA_SOURCE_READ_ONLY"}, {SQL_DATABASE_NAME, "SQL_DATABASE_NAME"},
    {SQL_DBMS_NAME, "SQL_DBMS_NAME"}, {SQL_DBMS_VER, "SQL_DBMS_VER"}, {SQL_DM_VER, "SQL_DM_VER"},
    {SQL_DRIVER_HDBC, "SQL_DRIVER_HDBC"}, {SQL_DRIVER_HDESC, "SQL_DRIVER_HDESC"},
    {SQL_DRIVER_HENV, "SQL_DRIVER_HENV"}, {SQL_DRIVER_HLIB, "SQL_DRIVER_HLIB"},
    {SQL_DRIVER_NAME, "SQL_DRIVER_NAME"}, {SQL_DRIVER_ODBC_VER, "SQL_DRIVER_ODBC_VER"},
    {SQL_DRIVER_VER, "SQL_DRIVER_VER"}, {SQL_GETDATA_EXTENSIONS, "SQL_GETDATA_EXTENSIONS"},
    {SQL_IDENTIFIER_CASE, "SQL_IDENTIFIER_CASE"}, {SQL_IDENTIFIER_QUOTE_CHAR, "SQL_IDENTIFIER_QUOTE_CHAR"},
    {SQL_KEYWORDS, "SQL_KEYWORDS"}, {SQL_MAX_CATALOG_NAME_LEN, "SQL_MAX_CATALOG_NAME_LEN"},
    {SQL_MAX_COLUMN_NAME_LEN, "SQL_MAX_COLUMN_NAME_LEN"}, {SQL_MAX_CONCURRENT_ACTIVITIES, "SQL_MAX_CONCURRENT_ACTIVITIES"},
    {SQL_MAX_DRIVER_CONNECTIONS, "SQL_MAX_DRIVER_CONNECTIONS"}, {SQL_MAX_SCHEMA_NAME_LEN, "SQL_MAX_SCHEMA_NAME_LEN"},
    {SQL_MAX_TABLE_NAME_LEN, "SQL_MAX_TABLE_NAME_LEN"}, {SQL_ODBC_VER, "SQL_ODBC_VER"},
    {SQL_SCHEMA_TERM, "SQL_SCHEMA_TERM"}, {SQL_SEARCH_PATTERN_ESCAPE, "SQL_SEARCH_PATTERN_ESCAPE"},
    {SQL_SERVER_NAME, "SQL_SERVER_NAME"}, {SQL_TABLE_TERM, "SQL_TABLE_TERM"},
    {SQL_TXN_CAPABLE, "SQL_TXN_CAPABLE"}, {SQL_TXN_ISOLATION_OPTION, "SQL_TXN_ISOLATION_OPTION"},
    {SQL_USER_NAME, "SQL_USER_NAME"}, {SQL_XOPEN_CLI_YEAR, "SQL_XOPEN_CLI_YEAR"},
};

void trace_entry(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  if ((vablog & VABLOG_ENTRY) == 0) return;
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

SQLRETURN local_answer(vabc_dbc* dbc, int type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  const char* text = local_text(type);
  const auto n = static_cast<SQLSMALLINT>(std::strlen(text));
  if (type == SQL_DRIVER_NAME && value == nullptr && length == nullptr) return SQL_ERROR;
  if (length != nullptr) *length = n;
  if (value == nullptr) return SQL_SUCCESS;
  if (size <= n) {
    vabc_put_text(text, value, size);
    vabc_post(&dbc->errors, dbc, 0, nullptr, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  std::memcpy(value, text, static_cast<size_t>(n) + 1);
  return SQL_SUCCESS;
}

}  // namespace

extern "C" SQLRETURN vab_SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                                    SQLSMALLINT* length) {
  trace_entry(handle, type, value, size, length);
  if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetInfo(...)=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  auto* dbc = static_cast<vabc_dbc*>(handle);
  clear_error_list(&dbc->errors);
  Answer answer = answer_of(type);
  // A caller that marks its length cell so asks the server for the name.
  if (type == SQL_DRIVER_NAME && length != nullptr && *length == 4607) answer = Answer::string;
  SQLRETURN rc = SQL_SUCCESS;
  if (answer == Answer::none) {
    vabc_post(&dbc->errors, dbc, 0, "ISO_9075", "HY096", "Information type out of range");
    rc = SQL_ERROR;
  } else if (answer == Answer::local) {
    switch (type) {
      case SQL_DRIVER_HDBC: if (value != nullptr) *static_cast<SQLHANDLE*>(value) = dbc; break;
      case SQL_DRIVER_HENV: if (value != nullptr) *static_cast<SQLHANDLE*>(value) = dbc->environment; break;
      case SQL_DRIVER_HLIB: case SQL_DRIVER_HDESC: break;
      default: rc = local_answer(dbc, type, value, size, length); break;
    }
  } else if (dbc->rpc_link == nullptr) {
    if (answer == Answer::local_fallback) {
      rc = local_answer(dbc, type, value, size, length);
    } else {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
      rc = SQL_ERROR;
    }
  } else if (answer == Answer::int16 || answer == Answer::int32) {
    int16_t received = 0;
    if (answer == Answer::int16) {
      int16_t v = 0;
      rc = static_cast<SQLRETURN>(sql_get_info_smallint(dbc->rpc_link, dbc->remote_dbc, type, &v, size, &received));
      if (SQL_SUCCEEDED(rc) && value != nullptr) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
      if (SQL_SUCCEEDED(rc)) VABC_TRACE(VABLOG_FETCH, "\t0x%x\n", static_cast<unsigned>(static_cast<uint16_t>(v)));
    } else {
      int32_t v = 0;
      rc = static_cast<SQLRETURN>(sql_get_info_integer(dbc->rpc_link, dbc->remote_dbc, type, &v, size, &received));
      if (SQL_SUCCEEDED(rc) && value != nullptr) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v);
      if (SQL_SUCCEEDED(rc)) VABC_TRACE(VABLOG_FETCH, "\t0x%lx\n", static_cast<unsigned long>(static_cast<uint32_t>(v)));
    }
    if (SQL_SUCCEEDED(rc) && length != nullptr) *length = received;
    vabc_exchange_failed(&dbc->errors, dbc, rc);
  } else if (size < 0) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    rc = SQL_ERROR;
  } else {
    int32_t capacity = value != nullptr ? size : 0;
    int16_t received = 0;
    rc = static_cast<SQLRETURN>(
        sql_get_info_string(dbc->rpc_link, dbc->remote_dbc, type, &capacity, value, size, &received));
    if (SQL_SUCCEEDED(rc)) {
      if (length != nullptr) *length = received;
      if (value != nullptr && size > 0) {
        auto* text = static_cast<char*>(value);
        const size_t n = strnlen(text, static_cast<size_t>(capacity > 0 ? capacity : 0));
        text[n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1] = '\0';
        VABC_TRACE(VABLOG_FETCH, "[%d]\t%.200s\n", received, text);
      }
    } else if (answer == Answer::local_fallback) {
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
    int16_t flags[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const int32_t count = all3 ? SQL_API_ODBC3_ALL_FUNCTIONS_SIZE : 100;
    rc = all3 ? sql_get_functions_odbc3_all(dbc->rpc_link, dbc->remote_dbc, FunctionId, flags)
              : sql_get_functions_all(dbc->rpc_link, dbc->remote_dbc, FunctionId, flags);
    if (SQL_SUCCEEDED(rc) && SupportedPtr != nullptr) {
      for (int32_t i = 0; i < count; ++i) SupportedPtr[i] = static_cast<SQLUSMALLINT>(flags[i]);
      if ((vablog & VABLOG_DETAIL) != 0) log_get_functions(FunctionId, SupportedPtr);
    }
  } else {
    int16_t supported = 0;
    rc = sql_get_function(dbc->rpc_link, dbc->remote_dbc, FunctionId, &supported);
    if (SQL_SUCCEEDED(rc) && SupportedPtr != nullptr) *SupportedPtr = static_cast<SQLUSMALLINT>(supported);
  }
  vabc_exchange_failed(&dbc->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetFunctions()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
