// The catalog procedures: each calls the driver manager's catalog function
// on the statement's driver statement and describes the result set it opens
// into the IRD, as an execution does.
#include <string>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_buffers.h"
#include "bridge/server/procedures/vabs_statement.h"
#include "bridge/server/vabs_handles.h"

namespace {

// A name argument as the driver gets it: none when the client sent none,
// else the bytes received up to the first NUL, never longer than the
// client's length (SQL_NTS and the other negative lengths: all of them).
class Name {
 public:
  // The two counts differ in origin: received is how many bytes arrived, claimed is the length the
  // client stated. A null pointer or a count of zero or less leaves given_ false. A single
  // received NUL still counts as given, with empty text, and ODBC tells an empty name from an
  // omitted one.
  Name(const char* bytes, int32_t received, int32_t claimed = -1)
      : given_(bytes != nullptr && received > 0),
        text_(vabs::in_text(bytes, received, claimed >= 0 ? claimed : -1)) {}
  // The pointer leads into text_, so a Name has to outlive the driver call that uses it; the
  // procedures keep theirs as locals until they return.
  SQLCHAR* text() { return given_ ? reinterpret_cast<SQLCHAR*>(text_.data()) : nullptr; }
  // The length is passed explicitly rather than as SQL_NTS, and an omitted name goes out as a null
  // pointer with length 0. short_length brings the size into the SQLSMALLINT that ODBC takes here.
  SQLSMALLINT length() const { return given_ ? vabs::short_length(text_.size()) : 0; }

 private:
  bool given_;
  std::string text_;
};

// The driver call is written as an argument, so it has already run when this body starts. Its code
// then passes through vabs_result_set_opened, whose answer replaces it, and both the trace and the
// client get that final value.
SQLRETURN finish(const char* name, vab_stmt* stmt, SQLRETURN rc) {
  rc = vabs_result_set_opened(stmt, rc);
  VABS_TRACE(VABLOG_EXIT, "-%s()=%d\n", name, rc);
  return rc;
}

}  // namespace

int16_t s_sql_get_type_info(uint32_t handle, int16_t type) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // map_sql_types translates the client's type code for this particular connection before the
  // driver sees it, hence the connection record.
  const auto* dbc = static_cast<connection_t*>(stmt->connection);
  return finish("sql_get_type_info", stmt, SQLGetTypeInfo(stmt->driver_stmt, map_sql_types(dbc, type)));
}

// A name comes as the count of bytes received, the bytes, and the client's own length. With the
// text "ORDERS", n3 = 6 and l3 = 4 hand the driver "ORDE", while l3 = SQL_NTS hands it all six
// bytes.
int16_t s_sql_tables(uint32_t handle, int32_t n1, char* catalog, int16_t l1, int32_t n2,
                     char* schema, int16_t l2, int32_t n3, char* table, int16_t l3, int32_t n4,
                     char* types, int16_t l4) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3), k(types, n4, l4);
  const SQLRETURN rc = SQLTables(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                                 t.text(), t.length(), k.text(), k.length());
  // Traced ahead of finish, because vabs_result_set_opened may replace the code and this line
  // records what the driver itself returned.
  if (!SQL_SUCCEEDED(rc)) VABS_TRACE(VABLOG_EXIT, "\t-sql_tables()=%d (Drivers SQLTables failed)\n", rc);
  return finish("sql_tables", stmt, rc);
}

int16_t s_sql_columns(uint32_t handle, int32_t n1, char* catalog, int16_t l1, int32_t n2,
                      char* schema, int16_t l2, int32_t n3, char* table, int16_t l3, int32_t n4,
                      char* column, int16_t l4) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3), k(column, n4, l4);
  return finish("sql_columns", stmt,
                SQLColumns(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(), t.text(),
                           t.length(), k.text(), k.length()));
}

// identifier, scope and nullable go through unchanged, so the driver manager judges their values
// and its return code carries the verdict.
int16_t s_sql_special_columns(uint32_t handle, int16_t identifier, int32_t n1, char* catalog,
                              int16_t l1, int32_t n2, char* schema, int16_t l2, int32_t n3,
                              char* table, int16_t l3, int16_t scope, int16_t nullable) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3);
  return finish("sql_special_columns", stmt,
                SQLSpecialColumns(stmt->driver_stmt, identifier, c.text(), c.length(), s.text(),
                                  s.length(), t.text(), t.length(), scope, nullable));
}

int16_t s_sql_statistics(uint32_t handle, int32_t n1, char* catalog, int16_t l1, int32_t n2,
                         char* schema, int16_t l2, int32_t n3, char* table, int16_t l3,
                         uint16_t unique, uint16_t reserved) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3);
  return finish("sql_statistics", stmt,
                SQLStatistics(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                              t.text(), t.length(), unique, reserved));
}

int16_t s_sql_primary_keys(uint32_t handle, int32_t n1, char* catalog, int16_t l1, int32_t n2,
                           char* schema, int16_t l2, int32_t n3, char* table, int16_t l3) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3);
  return finish("sql_primary_keys", stmt,
                SQLPrimaryKeys(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                               t.text(), t.length()));
}

// The first three names select the table with the primary key, the last three the table with the
// foreign key, in the order SQLForeignKeys takes them. Which side is omitted changes the question
// asked, so an absent name must arrive as null and not as empty text.
int16_t s_sql_foreign_keys(uint32_t handle, int32_t n1, char* pc, int16_t l1, int32_t n2,
                           char* ps, int16_t l2, int32_t n3, char* pt, int16_t l3, int32_t n4,
                           char* fc, int16_t l4, int32_t n5, char* fs, int16_t l5, int32_t n6,
                           char* ft, int16_t l6) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name a(pc, n1, l1), b(ps, n2, l2), c(pt, n3, l3), d(fc, n4, l4), e(fs, n5, l5), f(ft, n6, l6);
  return finish("sql_foreign_keys", stmt,
                SQLForeignKeys(stmt->driver_stmt, a.text(), a.length(), b.text(), b.length(),
                               c.text(), c.length(), d.text(), d.length(), e.text(), e.length(),
                               f.text(), f.length()));
}

int16_t s_sql_table_privileges(uint32_t handle, int32_t n1, char* catalog, int16_t l1, int32_t n2,
                               char* schema, int16_t l2, int32_t n3, char* table, int16_t l3) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1, l1), s(schema, n2, l2), t(table, n3, l3);
  return finish("sql_table_privileges", stmt,
                SQLTablePrivileges(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                                   t.text(), t.length()));
}

// No client lengths come with this call, so Name falls back on its default claimed of -1 and takes
// the received bytes up to the first NUL.
int16_t s_sql_procedures(uint32_t handle, int32_t n1, char* catalog, int32_t n2, char* schema,
                         int32_t n3, char* procedure) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1), s(schema, n2), p(procedure, n3);
  return finish("sql_procedures", stmt,
                SQLProcedures(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                              p.text(), p.length()));
}

int16_t s_sql_procedure_columns(uint32_t handle, int32_t n1, char* catalog, int32_t n2,
                                char* schema, int32_t n3, char* procedure, int32_t n4,
                                char* column) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1), s(schema, n2), p(procedure, n3), k(column, n4);
  return finish("sql_procedure_columns", stmt,
                SQLProcedureColumns(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                                    p.text(), p.length(), k.text(), k.length()));
}

// The result goes straight to vabs_result_set_opened, so the result set is described as for the
// other calls, but no exit line is traced here.
int16_t s_sql_column_privileges(uint32_t handle, int32_t n1, char* catalog, int32_t n2,
                                char* schema, int32_t n3, char* table, int32_t n4, char* column) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  Name c(catalog, n1), s(schema, n2), t(table, n3), k(column, n4);
  return vabs_result_set_opened(
      stmt, SQLColumnPrivileges(stmt->driver_stmt, c.text(), c.length(), s.text(), s.length(),
                                t.text(), t.length(), k.text(), k.length()));
}
