// The catalog functions: SQLColumnPrivileges, SQLColumns, SQLForeignKeys,
// SQLGetTypeInfo, SQLPrimaryKeys, SQLProcedureColumns, SQLProcedures,
// SQLSpecialColumns, SQLStatistics, SQLTablePrivileges and SQLTables. The
// server's driver runs the catalog query; the client checks the names, sends
// them and marks the statement's new result set as a metadata one, which the
// fetches treat by the metadata block-fetch rule. The names go as the
// application gave them: SQL_ATTR_METADATA_ID acts on the server's driver
// only, and SQLColumns alone may strip double quotes (UNQUOTE_CATALOG_FNS).
#include <cstring>
#include <string>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// The trace texts of a function's frame failures; NULL: no line.
struct Frame {
  const char* name;            // in "General error: Internal client error (name)"
  const char* invalid_handle;
  const char* broken_dbc;      // may show the back pointer
  const char* no_link;
};

bool bad_length(SQLSMALLINT length) { return length < 0 && length != SQL_NTS; }

// The statement's frame (as vabc_stmt_frame) with the function's own exit
// lines: the catalog functions word theirs apart.
vabc_dbc* catalog_frame(SQLHSTMT handle, const Frame& frame, SQLRETURN* rc) {
  if (vabc_chk_handle(VABC_LIST_STMT, handle) != 0) {
    if (frame.invalid_handle != nullptr) VABC_TRACE(VABLOG_EXIT, "%s", frame.invalid_handle);
    *rc = SQL_INVALID_HANDLE;
    return nullptr;
  }
  auto* stmt = static_cast<vab_stmt*>(handle);
  clear_error_list(&stmt->errors);
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  const bool broken = vabc_chk_handle(VABC_LIST_DBC, dbc) != 0;
  if (!broken && dbc->rpc_link != nullptr) return dbc;
  vabc_post(&stmt->errors, broken ? nullptr : dbc, broken ? VABC_NATIVE_BACK_POINTER : VABC_NATIVE_NO_LINK, nullptr,
            "HY000", "General error: Internal client error (%s)", frame.name);
  const char* line = broken ? frame.broken_dbc : frame.no_link;
  if (line != nullptr && (vablog & VABLOG_EXIT) != 0) log_msg(line, static_cast<void*>(dbc));
  *rc = SQL_ERROR;
  return nullptr;
}

// A refusal of an argument: posted on the statement, with the exit line
// when the function has one.
SQLRETURN refuse(vab_stmt* stmt, const vabc_dbc* dbc, const char* sqlstate, const char* text,
                 const char* line) {
  vabc_post(&stmt->errors, dbc, 0, nullptr, sqlstate, "%s", text);
  if (line != nullptr) VABC_TRACE(VABLOG_EXIT, "%s", line);
  return SQL_ERROR;
}
SQLRETURN null_pointer(vab_stmt* stmt, const vabc_dbc* dbc, const char* line = nullptr) {
  return refuse(stmt, dbc, "HY009", "Invalid use of null pointer", line);
}
SQLRETURN invalid_length(vab_stmt* stmt, const vabc_dbc* dbc, const char* line = nullptr) {
  return refuse(stmt, dbc, "HY090", "Invalid string or buffer length", line);
}

// A name of an entry line: "NULL", nothing for a length of 0 or a negative
// one other than SQL_NTS, else at most 30 characters, never read beyond the
// length given.
std::string shown(const SQLCHAR* name, SQLSMALLINT length) {
  if (name == nullptr) return "NULL";
  if (length <= 0 && length != SQL_NTS) return "";
  const char* text = reinterpret_cast<const char*>(name);
  return std::string(text, strnlen(text, length == SQL_NTS ? 30 : (length < 30 ? length : 30)));
}

// A name with its byte count on the wire. Form A: the text's bytes (with
// its NUL for SQL_NTS), none for NULL. Form B: as A, but an empty name given
// with length 0 is one byte, the NUL, so that the server sees an empty name
// rather than none. Form C: the length itself, the stub sending a SQL_NTS
// name with its NUL.
struct Wire {
  int32_t count;
  const void* bytes;
};
Wire form_a(const SQLCHAR* name, SQLSMALLINT length) { return {vabc_text_bytes(name, length), name}; }
Wire form_b(const SQLCHAR* name, SQLSMALLINT length) {
  // The NUL is the client's own: the application's name may have no byte at all.
  static const char kEmpty[1] = "";
  if (name != nullptr && length == 0) return {1, kEmpty};
  return form_a(name, length);
}
Wire form_c(const SQLCHAR* name, SQLSMALLINT length) { return {name != nullptr ? length : 0, name}; }

// The server's answer: a new metadata result set on success, the exchange's
// own failure posted otherwise.
SQLRETURN answered(vab_stmt* stmt, const vabc_dbc* dbc, int result) {
  const auto rc = static_cast<SQLRETURN>(result);
  if (SQL_SUCCEEDED(rc)) {
    vabc_new_result_set(stmt, 1, rc);
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, result);
  }
  return rc;
}

}  // namespace

void unquote_a_name(SQLCHAR** name, SQLSMALLINT* length) {
  VABC_TRACE(VABLOG_DETAIL, "\t %p %p\n", static_cast<void*>(name), static_cast<void*>(length));
  if (name == nullptr || *name == nullptr || length == nullptr || *length == 0) return;
  if (*length < 0 && *length != SQL_NTS) return;
  const char* text = reinterpret_cast<const char*>(*name);
  const size_t n = *length == SQL_NTS ? std::strlen(text) : static_cast<size_t>(*length);
  // Two quotes at least: a lone quote is a name of one character.
  if (n < 2 || text[0] != '"' || text[n - 1] != '"') return;
  *name += 1;
  *length = static_cast<SQLSMALLINT>(n - 2);
}

void unquote_names(SQLCHAR** name1, SQLSMALLINT* length1, SQLCHAR** name2, SQLSMALLINT* length2,
                              SQLCHAR** name3, SQLSMALLINT* length3, SQLCHAR** name4, SQLSMALLINT* length4) {
  unquote_a_name(name1, length1);
  unquote_a_name(name2, length2);
  unquote_a_name(name3, length3);
  unquote_a_name(name4, length4);
}

VABC_API SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                               SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                               SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                               SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLColumnPrivileges(%p,%p,%d,%p,%d,%p,%d,%p,%d\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3, static_cast<void*>(ColumnName), NameLength4);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = catalog_frame(StatementHandle, {"ColumnPrivileges", nullptr, nullptr, nullptr}, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (TableName == nullptr) return null_pointer(stmt, dbc);
  const Wire c = form_c(CatalogName, NameLength1), s = form_c(SchemaName, NameLength2),
             t = form_c(TableName, NameLength3), k = form_c(ColumnName, NameLength4);
  rc = answered(stmt, dbc,
                sql_column_privileges(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, s.count, s.bytes,
                                      t.count, t.bytes, k.count, k.bytes));
  VABC_TRACE(VABLOG_EXIT, "-SQLColumnPrivileges(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLColumns(%p,%.30s,%d,%.30s,%d,%.30s,%d,%.30s,%d)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3,
             shown(ColumnName, NameLength4).c_str(), NameLength4);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = catalog_frame(StatementHandle, {"Columns", nullptr, nullptr, nullptr}, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3) || bad_length(NameLength4)) {
    return invalid_length(stmt, dbc);
  }
  // The application's names are left as they are: only the copies move.
  if ((dbc->option_bits & VABC_OPT_UNQUOTE_CATALOG_FNS) != 0) {
    unquote_names(&CatalogName, &NameLength1, &SchemaName, &NameLength2, &TableName, &NameLength3,
                  &ColumnName, &NameLength4);
  }
  const Wire c = form_b(CatalogName, NameLength1), s = form_b(SchemaName, NameLength2),
             t = form_b(TableName, NameLength3), k = form_b(ColumnName, NameLength4);
  rc = answered(stmt, dbc,
                sql_columns(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, NameLength1, s.count, s.bytes,
                            NameLength2, t.count, t.bytes, NameLength3, k.count, k.bytes, NameLength4));
  VABC_TRACE(VABLOG_EXIT, "-SQLColumns(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName,
                                          SQLSMALLINT NameLength1, SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2,
                                          SQLCHAR* PKTableName, SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName,
                                          SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5,
                                          SQLCHAR* FKTableName, SQLSMALLINT NameLength6) {
  VABC_TRACE(VABLOG_ENTRY, "SQLForeignKeys(%p,%p,%d,%p,%d,%p,%d,%p,%d,%p,%d,%p,%d)\n", StatementHandle,
             static_cast<void*>(PKCatalogName), NameLength1, static_cast<void*>(PKSchemaName), NameLength2,
             static_cast<void*>(PKTableName), NameLength3, static_cast<void*>(FKCatalogName), NameLength4,
             static_cast<void*>(FKSchemaName), NameLength5, static_cast<void*>(FKTableName), NameLength6);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"ForeignKeys", "-SQLForeignKeys()=SQL_INVALID_HANDLE\n",
                       "-SQLForeignKeys()=SQL_ERROR (invalid dbc)\n", "-SQLForeignKeys()=SQL_ERROR (No RPC Handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (PKTableName == nullptr && FKTableName == nullptr) {
    return null_pointer(stmt, dbc, "-SQLForeignKeys()=SQL_ERROR (inconsistent parameters)\n");
  }
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3) || bad_length(NameLength4) ||
      bad_length(NameLength5) || bad_length(NameLength6)) {
    return invalid_length(stmt, dbc, "-SQLForeignKeys()=SQL_ERROR (invalid NameLength)\n");
  }
  const Wire a = form_a(PKCatalogName, NameLength1), b = form_a(PKSchemaName, NameLength2),
             c = form_a(PKTableName, NameLength3), d = form_a(FKCatalogName, NameLength4),
             e = form_a(FKSchemaName, NameLength5), f = form_a(FKTableName, NameLength6);
  rc = answered(stmt, dbc,
                sql_foreign_keys(dbc->rpc_link, stmt->remote_stmt, a.count, a.bytes, NameLength1, b.count, b.bytes,
                                 NameLength2, c.count, c.bytes, NameLength3, d.count, d.bytes, NameLength4, e.count,
                                 e.bytes, NameLength5, f.count, f.bytes, NameLength6));
  VABC_TRACE(VABLOG_EXIT, "-SQLForeignKeys()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetTypeInfo(%p,%d)\n", StatementHandle, DataType);
  SQLRETURN rc = SQL_ERROR;
  // Without a link there is no server to ask: refused with the frame's
  // diagnostic, so that the SQL_ERROR has a record.
  vabc_dbc* dbc = catalog_frame(StatementHandle, {"GetTypeInfo", nullptr, nullptr, nullptr}, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  rc = answered(stmt, dbc, sql_get_type_info(dbc->rpc_link, stmt->remote_stmt, DataType));
  VABC_TRACE(VABLOG_ENTRY, "-SQLGetTypeInfo(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLPrimaryKeys(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle, static_cast<void*>(CatalogName),
             NameLength1, static_cast<void*>(SchemaName), NameLength2, static_cast<void*>(TableName), NameLength3);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"PrimaryKeys", "-SQLPrimaryKeys()=SQL_INVALID_HANDLE\n",
                       "-SQLPrimaryKeys()=SQL_ERROR (invalid dbc)\n", "-SQLPrimaryKeys()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (TableName == nullptr) return null_pointer(stmt, dbc, "-SQLPrimaryKeys()=SQL_ERROR (invalid TableName)\n");
  if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2))) {
    return invalid_length(stmt, dbc, "-SQLPrimaryKeys()=SQL_ERROR (invalid NameLengthn)\n");
  }
  const Wire c = form_a(CatalogName, NameLength1), s = form_a(SchemaName, NameLength2),
             t = form_a(TableName, NameLength3);
  rc = answered(stmt, dbc,
                sql_primary_keys(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, NameLength1, s.count, s.bytes,
                                 NameLength2, t.count, t.bytes, NameLength3));
  VABC_TRACE(VABLOG_EXIT, "-SQLPrimaryKeys()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                               SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                               SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLProcedureColumns(%p,%p,%d,%p,%d,%p,%d,%p,%d)\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(ProcName), NameLength3, static_cast<void*>(ColumnName), NameLength4);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"ProcedureColumns", "-SQLProcedureColumns()=SQL_INVALID_HANDLE\n",
                       "-SQLProcedureColumns()=SQL_ERROR (invalid dbc)\n",
                       "-SQLProcedureColumns()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2)) ||
      (ProcName == nullptr && bad_length(NameLength3)) || (ColumnName == nullptr && bad_length(NameLength4))) {
    return invalid_length(stmt, dbc, "-SQLProcedureColumns()=SQL_ERROR (inconsistent name/length)\n");
  }
  const Wire c = form_c(CatalogName, NameLength1), s = form_c(SchemaName, NameLength2),
             p = form_c(ProcName, NameLength3), k = form_c(ColumnName, NameLength4);
  rc = answered(stmt, dbc,
                sql_procedure_columns(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, s.count, s.bytes, p.count,
                                      p.bytes, k.count, k.bytes));
  VABC_TRACE(VABLOG_EXIT, "-SQLProcedureColumns()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                         SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLProcedures(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle, static_cast<void*>(CatalogName),
             NameLength1, static_cast<void*>(SchemaName), NameLength2, static_cast<void*>(ProcName), NameLength3);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"Procedures", "-SQLProcedures()=SQL_INVALID_HANDLE\n",
                       "-SQLProcedures()=SQL_ERROR (invalid dbc)\n", "-SQLProcedures()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2)) ||
      (ProcName == nullptr && bad_length(NameLength3))) {
    return invalid_length(stmt, dbc, "-SQLProcedures()=SQL_ERROR (inconsistent name/length)\n");
  }
  const Wire c = form_c(CatalogName, NameLength1), s = form_c(SchemaName, NameLength2),
             p = form_c(ProcName, NameLength3);
  rc = answered(stmt, dbc,
                sql_procedures(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, s.count, s.bytes, p.count,
                               p.bytes));
  VABC_TRACE(VABLOG_EXIT, "-SQLProcedures()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                             SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                             SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                             SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSpecialColumns(%p,%u,%p,%d,%p,%d,%p,%d,%u,%u)\n", StatementHandle, IdentifierType,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3, Scope, Nullable);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"SpecialColumns", "-SQLSpecialColumn()=SQL_INVALID_HANDLE\n",
                       "-SQLSpecialColumn()=SQL_ERROR (invalid dbc)\n",
                       "-SQLSpecialColumn()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (TableName == nullptr) return null_pointer(stmt, dbc, "-SQLSpecialColumn()=SQL_ERROR (NULL TableName)\n");
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3)) {
    return invalid_length(stmt, dbc, "-SQLSpecialColumn()=SQL_ERROR (invalid NameLengthn)\n");
  }
  const Wire c = form_a(CatalogName, NameLength1), s = form_a(SchemaName, NameLength2),
             t = form_a(TableName, NameLength3);
  rc = answered(stmt, dbc,
                sql_special_columns(dbc->rpc_link, stmt->remote_stmt, static_cast<int16_t>(IdentifierType), c.count,
                                    c.bytes, NameLength1, s.count, s.bytes, NameLength2, t.count, t.bytes,
                                    NameLength3, static_cast<int16_t>(Scope), static_cast<int16_t>(Nullable)));
  VABC_TRACE(VABLOG_EXIT, "-SQLSpecialColumn()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                         SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  VABC_TRACE(VABLOG_ENTRY, "SQLStatistics(%p,%.30s,%d,%.30s,%d,%.30s,%d,%u,%u)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3, Unique, Reserved);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"Statistics", "-SQLStatistics()=SQL_INVALID_HANDLE\n",
                       "-SQLStatistics()=SQL_ERROR (invalid dbc)\n", "-SQLStatistics()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (TableName == nullptr) return null_pointer(stmt, dbc, "-SQLStatistics()=SQL_ERROR (NULL TableName)\n");
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3)) {
    return invalid_length(stmt, dbc, "-SQLStatistics()=SQL_ERROR (invalid NameLengthn)\n");
  }
  const Wire c = form_a(CatalogName, NameLength1), s = form_a(SchemaName, NameLength2),
             t = form_a(TableName, NameLength3);
  rc = answered(stmt, dbc,
                sql_statistics(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, NameLength1, s.count, s.bytes,
                               NameLength2, t.count, t.bytes, NameLength3, Unique, Reserved));
  VABC_TRACE(VABLOG_EXIT, "-SQLStatistics()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                              SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                              SQLCHAR* TableName, SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLTablePrivileges(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"TablePrivileges", "-SQLTablePrivileges()=SQL_INVALID_HANDLE\n",
                       "-SQLTablePrivileges()=SQL_ERROR (invalid dbc)\n",
                       "-SQLTablePrivileges()=SQL_ERROR (No RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (bad_length(NameLength1) || bad_length(NameLength2) || bad_length(NameLength3)) {
    return invalid_length(stmt, dbc, "-SQLTablePrivileges()=SQL_ERROR (invalid NameLengthn)\n");
  }
  const Wire c = form_a(CatalogName, NameLength1), s = form_a(SchemaName, NameLength2),
             t = form_a(TableName, NameLength3);
  rc = answered(stmt, dbc,
                sql_table_privileges(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, NameLength1, s.count,
                                     s.bytes, NameLength2, t.count, t.bytes, NameLength3));
  VABC_TRACE(VABLOG_EXIT, "-SQLTablePrivileges()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                     SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                     SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLTables(%p,%.30s,%d,%.30s,%d,%.30s,%d,%.30s,%d)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3, shown(TableType, NameLength4).c_str(),
             NameLength4);
  SQLRETURN rc = SQL_ERROR;
  const Frame frame = {"Tables", "-SQLTables()=SQL_INVALID_HANDLE (stmt)\n",
                       "-SQLTables()=SQL_ERROR (invalid stmt back ptr to dbc %p)\n",
                       "SQLTables()=SQL_ERROR (no RPC handle)\n"};
  vabc_dbc* dbc = catalog_frame(StatementHandle, frame, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if ((CatalogName != nullptr && bad_length(NameLength1)) || (SchemaName != nullptr && bad_length(NameLength2)) ||
      (TableName != nullptr && bad_length(NameLength3)) || (TableType != nullptr && bad_length(NameLength4))) {
    return invalid_length(stmt, dbc, "-SQLTables()=SQL_ERROR (invalid NameLength)\n");
  }
  const Wire c = form_b(CatalogName, NameLength1), s = form_b(SchemaName, NameLength2),
             t = form_b(TableName, NameLength3), k = form_b(TableType, NameLength4);
  rc = answered(stmt, dbc,
                sql_tables(dbc->rpc_link, stmt->remote_stmt, c.count, c.bytes, NameLength1, s.count, s.bytes,
                           NameLength2, t.count, t.bytes, NameLength3, k.count, k.bytes, NameLength4));
  VABC_TRACE(VABLOG_EXIT, "-SQLTables(...)=%d\n", rc);
  return rc;
}
