// The ODBC 2 entry points: SQLAllocEnv, SQLAllocConnect, SQLAllocStmt,
// SQLFreeEnv, SQLFreeConnect, SQLTransact, the connection and statement
// options, SQLSetScrollOptions, SQLColAttributes, SQLParamOptions,
// SQLSetParam and SQLBindParam. Each translates its arguments and makes the
// ODBC 3 call that does the work, so diagnostics land where that call posts
// them. (SQLError, which turns the records' SQLSTATEs back into ODBC 2 ones,
// lives with the other diagnostic calls.)
#include <cstring>

#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {
namespace {

// The ODBC 2 options are the ODBC 3 attributes of the same numbers; an
// option outside the maps passes unchanged all the same.
constexpr SQLUSMALLINT kConnectOptions[] = {109, 105, 106, 101, 102, 103, 110, 104, 112, 111, 107, 108};
// The order carries no meaning, because mapped() only looks for an equal number and does not use
// the position.
constexpr SQLUSMALLINT kStatementOptions[] = {4, 5, 7, 6, 8, 3, 1, 2, 0, 11, 9, 10, 12};

// Also widens the option to the SQLINTEGER that the attribute calls take. The array is passed by
// reference so that its size is deduced and the loop covers exactly its elements.
template <std::size_t N>
SQLINTEGER mapped(const SQLUSMALLINT (&map)[N], SQLUSMALLINT option) {
  for (SQLUSMALLINT o : map) {
    if (o == option) return static_cast<SQLINTEGER>(o);
  }
  return static_cast<SQLINTEGER>(option);
}

// The connection options whose values are texts: trace file, translate
// library and current catalog.
bool is_text_option(SQLINTEGER attribute) {
  // Decides which length the connection calls below pass on, since the ODBC 2 calls themselves
  // carry none.
  return attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_TRANSLATE_LIB ||
         attribute == SQL_ATTR_CURRENT_CATALOG;
}

// Posts one record under the "ODBC 2.0" origin and marks the statement as failed. The message goes
// through "%s", so a percent sign in it would not be read as a format. The caller still has to
// return SQL_ERROR itself.
void post_odbc2(engine_statement* s, const char* state, const char* message) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ODBC 2.0", state, "%s", message);
}

// Turns the one ODBC 2 call into up to four statement attributes. The keyset size, the concurrency
// and the engine's support for the pair are all checked before the first attribute is set, so a
// refused argument changes none of them.
SQLRETURN set_scroll_options(engine_statement* s, SQLUSMALLINT concurrency, SQLLEN keyset_size,
                             SQLUSMALLINT rowset_size) {
  SetupErrorHeader(s->errors, 0);
  SQLULEN cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
  SQLUSMALLINT info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2;
  // One argument carries two meanings: a named constant chooses the cursor type, and a positive
  // number is the size of a keyset. A keyset of 100 rows with a rowset of 20 keeps the
  // keyset-driven default, while a keyset of 10 with that rowset is refused.
  switch (keyset_size) {
    case SQL_SCROLL_FORWARD_ONLY:
      cursor_type = SQL_CURSOR_FORWARD_ONLY;
      info_type = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2;
      break;
    case SQL_SCROLL_STATIC:
      cursor_type = SQL_CURSOR_STATIC;
      info_type = SQL_STATIC_CURSOR_ATTRIBUTES2;
      break;
    case SQL_SCROLL_DYNAMIC:  // built as keyset-driven, the nearest the engine has
      break;
    case SQL_SCROLL_KEYSET_DRIVEN:
      break;
    default:
      if (keyset_size > 0 && keyset_size <= static_cast<SQLLEN>(rowset_size)) {
        post_odbc2(s, "S1107", "Row value out of range");
        return SQL_ERROR;
      }
      break;
  }
  SQLUINTEGER capabilities = 0;
  // info_type follows the cursor type chosen above, because the concurrencies on offer are
  // reported separately for each type.
  const SQLRETURN asked = get_info(s->dbc, info_type, &capabilities, sizeof capabilities, nullptr);
  if (asked != SQL_SUCCESS) return asked;
  SQLUINTEGER bit = 0;
  // Each accepted concurrency sets one capability bit and an unknown one returns, so bit is never
  // zero when it is tested below.
  switch (concurrency) {
    case SQL_CONCUR_READ_ONLY: bit = SQL_CA2_READ_ONLY_CONCURRENCY; break;
    case SQL_CONCUR_LOCK: bit = SQL_CA2_LOCK_CONCURRENCY; break;
    case SQL_CONCUR_ROWVER: bit = SQL_CA2_OPT_ROWVER_CONCURRENCY; break;
    case SQL_CONCUR_VALUES: bit = SQL_CA2_OPT_VALUES_CONCURRENCY; break;
    default:
      post_odbc2(s, "S1108", "Concurrency option out of range");
      return SQL_ERROR;
  }
  if ((capabilities & bit) == 0) {
    post_odbc2(s, "S1C00", "Driver no capable");
    return SQL_ERROR;
  }
  // Integer attributes travel inside the pointer argument. The calls run in sequence and the first
  // result other than SQL_SUCCESS ends them; attributes set before that point keep their new
  // values.
  SQLRETURN rc = SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor_type), 0);
  if (rc != SQL_SUCCESS) return rc;
  rc = SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(concurrency)), 0);
  if (rc != SQL_SUCCESS) return rc;
  // The negative constants name a cursor type and are no row count, so they must not be stored as
  // a keyset size.
  if (keyset_size >= 0) {
    rc = SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, reinterpret_cast<SQLPOINTER>(keyset_size), 0);
    if (rc != SQL_SUCCESS) return rc;
  }
  return SQLSetStmtAttr(s, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rowset_size)), 0);
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

// An ODBC 2 application does not declare its version, yet ODBC 3 wants one on the environment
// before a connection is allocated. It is therefore declared here, as soon as the handle exists.
// *environment is read only after the allocation has succeeded.
TW_ODBC_API SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment) {
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment);
  if (rc != SQL_SUCCESS) return rc;
  return SQLSetEnvAttr(*environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
}

TW_ODBC_API SQLRETURN SQL_API SQLAllocConnect(SQLHENV environment, SQLHDBC* connection) {
  return SQLAllocHandle(SQL_HANDLE_DBC, environment, connection);
}

TW_ODBC_API SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT* statement) {
  return SQLAllocHandle(SQL_HANDLE_STMT, connection, statement);
}

TW_ODBC_API SQLRETURN SQL_API SQLFreeEnv(SQLHENV environment) {
  return SQLFreeHandle(SQL_HANDLE_ENV, environment);
}

TW_ODBC_API SQLRETURN SQL_API SQLFreeConnect(SQLHDBC connection) {
  return SQLFreeHandle(SQL_HANDLE_DBC, connection);
}

TW_ODBC_API SQLRETURN SQL_API SQLTransact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT type) {
  const auto completion = static_cast<SQLSMALLINT>(type);
  // The connection takes precedence when both handles are given, so only its transaction is ended.
  // The environment is used only when the connection is null, and the request then covers the
  // connections under it.
  if (connection != SQL_NULL_HDBC) return SQLEndTran(SQL_HANDLE_DBC, connection, completion);
  if (environment != SQL_NULL_HENV) return SQLEndTran(SQL_HANDLE_ENV, environment, completion);
  return SQL_ERROR;
}

// value is either a number or the address of a text, depending on the option. A text is passed as
// SQL_NTS and so must end in NUL; for the other options the length is given as 0.
TW_ODBC_API SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value) {
  const SQLINTEGER attribute = mapped(kConnectOptions, option);
  return SQLSetConnectAttr(connection, attribute, reinterpret_cast<SQLPOINTER>(value),
                           is_text_option(attribute) ? SQL_NTS : 0);
}

// The application cannot state its buffer's size in this call. For a text option the attribute
// call is told 256 bytes, so the buffer behind value must be at least that large.
TW_ODBC_API SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC connection, SQLUSMALLINT option, SQLPOINTER value) {
  const SQLINTEGER attribute = mapped(kConnectOptions, option);
  return SQLGetConnectAttr(connection, attribute, value, is_text_option(attribute) ? 256 : 0, nullptr);
}

TW_ODBC_API SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT statement, SQLUSMALLINT option, SQLULEN value) {
  return SQLSetStmtAttr(statement, mapped(kStatementOptions, option), reinterpret_cast<SQLPOINTER>(value), 0);
}

TW_ODBC_API SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT statement, SQLUSMALLINT option, SQLPOINTER value) {
  const entry_lock entry(SQL_HANDLE_STMT, statement);
  // The bookmark is data of the current row and not a statement attribute, so it is read as column
  // 0 into a 4-byte integer. The other options go on to the attribute call at the end.
  if (option == SQL_GET_BOOKMARK) {
    engine_statement* s = as_stmt(statement);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    return guarded(s->errors, [&] {
      SetupErrorHeader(s->errors, 0);
      // Each call reads the current row's bookmark afresh and leaves
      // SQLGetData's place in the row where it was.
      const int32_t place = s->getdata_column;
      // The saved place is put back whatever rc says, so a failed read also leaves a SQLGetData
      // sequence in progress where it stood.
      s->getdata_column = 0;
      const SQLRETURN rc = _SQLGetData(s, 0, SQL_C_LONG, value, 0, nullptr);
      s->getdata_column = place;
      return rc;
    });
  }
  return SQLGetStmtAttr(statement, mapped(kStatementOptions, option), value, 0, nullptr);
}

TW_ODBC_API SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT statement, SQLUSMALLINT concurrency, SQLLEN keyset_size,
                                                  SQLUSMALLINT rowset_size) {
  // The lock object stands first and lives until the return, so it covers both the handle lookup
  // and the sequence of attribute calls.
  const entry_lock entry(SQL_HANDLE_STMT, statement);
  engine_statement* s = as_stmt(statement);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return set_scroll_options(s, concurrency, keyset_size, rowset_size); });
}

TW_ODBC_API SQLRETURN SQL_API SQLColAttributes(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                               SQLPOINTER text, SQLSMALLINT buffer_length, SQLSMALLINT* text_length,
                                               SQLLEN* numeric) {
  SQLUSMALLINT attribute = field;
  // Only these three fields are given another number on the way; the rest are passed on with the
  // number the application used.
  switch (field) {
    case SQL_COLUMN_COUNT: attribute = SQL_DESC_COUNT; break;
    case SQL_COLUMN_NAME: attribute = SQL_DESC_NAME; break;
    case SQL_COLUMN_NULLABLE: attribute = SQL_DESC_NULLABLE; break;
    default: break;
  }
  const SQLRETURN rc = SQLColAttribute(statement, column, attribute, text, buffer_length, text_length, numeric);
  // The test looks at the field the application asked for, and the result is touched only after
  // success and when there is somewhere to read it from. A date column reported as 91 goes back as
  // 9, a time as 10 instead of 92 and a timestamp as 11 instead of 93.
  if (SQL_SUCCEEDED(rc) && field == SQL_COLUMN_TYPE && numeric != nullptr) {
    // The ODBC 2 codes of the date, time and timestamp types.
    switch (*numeric) {
      case SQL_TYPE_DATE: *numeric = SQL_DATE; break;
      case SQL_TYPE_TIME: *numeric = SQL_TIME; break;
      case SQL_TYPE_TIMESTAMP: *numeric = SQL_TIMESTAMP; break;
      default: break;
    }
  }
  return rc;
}

// The pointer is only registered here and is written when the statement executes, so
// rows_processed must stay valid until then. If the row count is refused, the pointer is not
// registered.
TW_ODBC_API SQLRETURN SQL_API SQLParamOptions(SQLHSTMT statement, SQLULEN row_count, SQLULEN* rows_processed) {
  const SQLRETURN rc = SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(row_count), 0);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  const SQLRETURN second = SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, rows_processed, 0);
  // A plain success of the second call must not hide a warning from the first, so rc is returned
  // in that case; any other second result wins.
  return second != SQL_SUCCESS ? second : rc;
}

// SQLSetParam's buffer has no stated size (ODBC 2 passes SQL_SETPARAM_VALUE_MAX):
// it is bound as a buffer of no given length, read up to its length word or
// its NUL, which SQLBindParameter accepts where it refuses a negative length.
TW_ODBC_API SQLRETURN SQL_API SQLSetParam(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT c_type,
                                          SQLSMALLINT sql_type, SQLULEN precision, SQLSMALLINT scale,
                                          SQLPOINTER value, SQLLEN* indicator) {
  return SQLBindParameter(statement, parameter, SQL_PARAM_INPUT, c_type, sql_type, precision, scale, value, 0,
                          indicator);
}

TW_ODBC_API SQLRETURN SQL_API SQLBindParam(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT c_type,
                                           SQLSMALLINT sql_type, SQLULEN precision, SQLSMALLINT scale,
                                           SQLPOINTER value, SQLLEN* indicator) {
  // The call has no argument for a direction or a buffer length, so the parameter is bound as
  // input with length 0, just as in SQLSetParam. value and indicator are read at execution and
  // must stay valid until then.
  return SQLBindParameter(statement, parameter, SQL_PARAM_INPUT, c_type, sql_type, precision, scale, value, 0,
                          indicator);
}
