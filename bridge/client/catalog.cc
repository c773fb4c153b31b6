// The catalog functions: SQLColumnPrivileges, SQLColumns, SQLForeignKeys,
// SQLGetTypeInfo, SQLPrimaryKeys, SQLProcedureColumns, SQLProcedures,
// SQLSpecialColumns, SQLStatistics, SQLTablePrivileges and SQLTables. The
// server's driver runs the catalog query; the client checks the names, sends
// them and marks the statement's new result set as a metadata one, which the
// fetches treat by the metadata block-fetch rule. The names go as the
// application gave them: SQL_ATTR_METADATA_ID acts on the server's driver
// only, and SQLColumns alone may strip double quotes (UNQUOTE_CATALOG_FNS).
#include <cstring>
#include <initializer_list>
#include <string>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// What tells a function's trace lines and diagnostics apart; NULL: no line.
struct Function {
  // Also goes into the diagnostic that catalog_frame posts for a broken back pointer or a missing
  // link.
  const char* name;            // in "General error: Internal client error (name)"
  const char* invalid_handle;
  // Used as a format with the connection pointer as its argument, so it may hold one %p and no
  // other conversion.
  const char* broken_dbc;      // may show the back pointer
  const char* no_link;
  // Used as a format with the return code, so it needs its %d. Unlike the three lines above it is
  // not tested for NULL.
  const char* exit;            // with the result
  // The exit line is written only when every one of these bits is set in vablog.
  uint32_t exit_bits;
};

// With no lines for the early failures, those show only in the return code and, for a valid
// statement, in the diagnostic.
constexpr Function kColumnPrivileges = {"ColumnPrivileges", nullptr, nullptr, nullptr,
                                        "-SQLColumnPrivileges(...)=%d\n", VABLOG_EXIT};
constexpr Function kColumns = {"Columns", nullptr, nullptr, nullptr, "-SQLColumns(...)=%d\n", VABLOG_EXIT};
constexpr Function kForeignKeys = {"ForeignKeys", "-SQLForeignKeys()=SQL_INVALID_HANDLE\n",
                                   "-SQLForeignKeys()=SQL_ERROR (invalid dbc)\n",
                                   "-SQLForeignKeys()=SQL_ERROR (No RPC Handle)\n", "-SQLForeignKeys()=%d\n",
                                   VABLOG_EXIT};
// The result line hangs on the entry bit here, so it appears together with the entry lines and not
// with the other functions' exit lines.
constexpr Function kGetTypeInfo = {"GetTypeInfo", nullptr, nullptr, nullptr, "-SQLGetTypeInfo(...)=%d\n",
                                   VABLOG_ENTRY};
constexpr Function kPrimaryKeys = {"PrimaryKeys", "-SQLPrimaryKeys()=SQL_INVALID_HANDLE\n",
                                   "-SQLPrimaryKeys()=SQL_ERROR (invalid dbc)\n",
                                   "-SQLPrimaryKeys()=SQL_ERROR (No RPC handle)\n", "-SQLPrimaryKeys()=%d\n",
                                   VABLOG_EXIT};
constexpr Function kProcedureColumns = {"ProcedureColumns", "-SQLProcedureColumns()=SQL_INVALID_HANDLE\n",
                                        "-SQLProcedureColumns()=SQL_ERROR (invalid dbc)\n",
                                        "-SQLProcedureColumns()=SQL_ERROR (No RPC handle)\n",
                                        "-SQLProcedureColumns()=%d\n", VABLOG_EXIT};
constexpr Function kProcedures = {"Procedures", "-SQLProcedures()=SQL_INVALID_HANDLE\n",
                                  "-SQLProcedures()=SQL_ERROR (invalid dbc)\n",
                                  "-SQLProcedures()=SQL_ERROR (No RPC handle)\n", "-SQLProcedures()=%d\n",
                                  VABLOG_EXIT};
// The lines spell the function without its final s; a search of the trace has to use that
// spelling.
constexpr Function kSpecialColumns = {"SpecialColumns", "-SQLSpecialColumn()=SQL_INVALID_HANDLE\n",
                                      "-SQLSpecialColumn()=SQL_ERROR (invalid dbc)\n",
                                      "-SQLSpecialColumn()=SQL_ERROR (No RPC handle)\n", "-SQLSpecialColumn()=%d\n",
                                      VABLOG_EXIT};
constexpr Function kStatistics = {"Statistics", "-SQLStatistics()=SQL_INVALID_HANDLE\n",
                                  "-SQLStatistics()=SQL_ERROR (invalid dbc)\n",
                                  "-SQLStatistics()=SQL_ERROR (No RPC handle)\n", "-SQLStatistics()=%d\n",
                                  VABLOG_EXIT};
constexpr Function kTablePrivileges = {"TablePrivileges", "-SQLTablePrivileges()=SQL_INVALID_HANDLE\n",
                                       "-SQLTablePrivileges()=SQL_ERROR (invalid dbc)\n",
                                       "-SQLTablePrivileges()=SQL_ERROR (No RPC handle)\n",
                                       "-SQLTablePrivileges()=%d\n", VABLOG_EXIT};
// The one entry whose broken_dbc line prints the back pointer.
constexpr Function kTables = {"Tables", "-SQLTables()=SQL_INVALID_HANDLE (stmt)\n",
                              "-SQLTables()=SQL_ERROR (invalid stmt back ptr to dbc %p)\n",
                              "SQLTables()=SQL_ERROR (no RPC handle)\n", "-SQLTables(...)=%d\n", VABLOG_EXIT};

// The statement's frame (as vabc_stmt_frame) with the function's own exit
// lines: the catalog functions word theirs apart.
vabc_dbc* catalog_frame(SQLHSTMT handle, const Function& f, SQLRETURN* rc) {
  // The handle is looked up before it is cast, since nothing in an unknown handle may be read, not
  // even its error list.
  if (vabc_chk_handle(VABC_LIST_STMT, handle) != 0) {
    if (f.invalid_handle != nullptr) VABC_TRACE(VABLOG_EXIT, "%s", f.invalid_handle);
    *rc = SQL_INVALID_HANDLE;
    // A null result tells catalog_call to return the code stored in rc.
    return nullptr;
  }
  auto* stmt = static_cast<vab_stmt*>(handle);
  // Clears what the previous call left, so that the diagnostics found afterwards belong to this
  // one.
  clear_error_list(&stmt->errors);
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  // Looks the pointer up by value; the connection itself is not read until it has passed.
  const bool broken = vabc_chk_handle(VABC_LIST_DBC, dbc) != 0;
  // The order matters: rpc_link is read only when the back pointer is known to be good.
  if (!broken && dbc->rpc_link != nullptr) return dbc;
  // A broken pointer must not reach the posting, so it is replaced by null there. The native code
  // tells the two causes apart, as the text is the same for both.
  vabc_post(&stmt->errors, broken ? nullptr : dbc, broken ? VABC_NATIVE_BACK_POINTER : VABC_NATIVE_NO_LINK, nullptr,
            "HY000", "General error: Internal client error (%s)", f.name);
  const char* line = broken ? f.broken_dbc : f.no_link;
  // The line is itself the format here, with the pointer as its argument; a line without %p leaves
  // that argument unused.
  if (line != nullptr && (vablog & VABLOG_EXIT) != 0) log_msg(line, static_cast<void*>(dbc));
  *rc = SQL_ERROR;
  return nullptr;
}

// What a function refuses before anything is sent: nothing (no SQLSTATE),
// or the SQLSTATE with the exit line when the function has one.
struct Refusal {
  // NULL means that the checks passed, so a default Refusal lets the call go on.
  const char* sqlstate = nullptr;
  const char* text = nullptr;
  // NULL when the function has no exit line for this refusal; the diagnostic is posted either way.
  const char* line = nullptr;
};
// Without an argument the refusal is posted but not traced.
Refusal null_name(const char* line = nullptr) { return {"HY009", "Invalid use of null pointer", line}; }
Refusal invalid_length(const char* line = nullptr) { return {"HY090", "Invalid string or buffer length", line}; }

// SQL_NTS is the one negative length allowed, and 0 is valid too: it means an empty name.
bool bad_length(SQLSMALLINT length) { return length < 0 && length != SQL_NTS; }
// Stops at the first bad one: with 4, SQL_NTS and -1 the first two pass and the -1 gives true. The
// names are not seen here, so a bad length counts even beside a NULL name.
bool any_bad_length(std::initializer_list<SQLSMALLINT> lengths) {
  for (SQLSMALLINT l : lengths) {
    if (bad_length(l)) return true;
  }
  return false;
}

// The shape every catalog function shares: the frame, the function's own
// checks, the remote call (remote (dbc) gives the stub's result) and, after
// a success, a new metadata result set, which the fetches treat by the
// metadata block-fetch rule.
template <class Check, class Remote>
SQLRETURN catalog_call(SQLHSTMT handle, const Function& f, Check check, Remote remote) {
  // The two callables run before this function returns, which is why the callers' lambdas may
  // capture their parameters by reference.
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = catalog_frame(handle, f, &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(handle);
  // Runs after the frame, because a refusal needs a checked statement to be posted on. Nothing has
  // gone to the server yet.
  const Refusal refusal = check();
  if (refusal.sqlstate != nullptr) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, refusal.sqlstate, "%s", refusal.text);
    if (refusal.line != nullptr) VABC_TRACE(VABLOG_EXIT, "%s", refusal.line);
    return SQL_ERROR;
  }
  // The plain int is kept beside the SQLRETURN: that type has 16 bits, and vabc_exchange_failed
  // should see the stub's result uncut.
  const int result = remote(dbc);
  rc = static_cast<SQLRETURN>(result);
  if (SQL_SUCCEEDED(rc)) {
    // Only on success or success with info; after a failure no new result set is set up.
    vabc_new_result_set(stmt, 1, rc);
  } else {
    vabc_exchange_failed(&stmt->errors, dbc, result);
  }
  // Reached only once the remote call was made. A refusal or a failed frame has returned before
  // and writes its own line, if it has one.
  if ((vablog & f.exit_bits) == f.exit_bits) log_msg(f.exit, rc);
  return rc;
}

// A name of an entry line: "NULL", nothing for a length of 0 or a negative
// one other than SQL_NTS, else at most 30 characters, never read beyond the
// length given.
std::string shown(const SQLCHAR* name, SQLSMALLINT length) {
  if (name == nullptr) return "NULL";
  // Tested after NULL, so that an empty name shows as nothing and an absent one as "NULL".
  if (length <= 0 && length != SQL_NTS) return "";
  const char* text = reinterpret_cast<const char*>(name);
  // The bound comes first and a NUL may end the text sooner: a length of 50 reads at most 30
  // bytes, a length of 5 at most 5, SQL_NTS at most 30. The copy gives the %s of the trace a
  // terminated string.
  return std::string(text, strnlen(text, length == SQL_NTS ? 30 : (length < 30 ? length : 30)));
}

// A name with its byte count on the wire. Form A: the text's bytes (with
// its NUL for SQL_NTS), none for NULL. Form B: as A, but an empty name given
// with length 0 is one byte, the NUL, so that the server sees an empty name
// rather than none. Form C: the length itself, the stub sending a SQL_NTS
// name with its NUL.
struct Wire {
  // The number of bytes at the pointer, except in form C, where SQL_NTS may stand here unchanged.
  int32_t count;
  // Borrowed, not owned: it points at the application's name or at form B's static byte, and has
  // to stay valid until the stub returns.
  const void* bytes;
};
// "ORDERS" counts 7 bytes with SQL_NTS, its NUL included, and 6 with a length of 6.
Wire form_a(const SQLCHAR* name, SQLSMALLINT length) { return {vabc_text_bytes(name, length), name}; }
Wire form_b(const SQLCHAR* name, SQLSMALLINT length) {
  // The NUL is the client's own: the application's name may have no byte at all.
  static const char kEmpty[1] = "";
  // A NULL name with length 0 does not come in here; it takes form A and goes as no name. The
  // array is static, so the pointer outlives this function.
  if (name != nullptr && length == 0) return {1, kEmpty};
  return form_a(name, length);
}
// A NULL name always counts 0, whatever length came with it, so that the stub is not told to read
// from it.
Wire form_c(const SQLCHAR* name, SQLSMALLINT length) { return {name != nullptr ? length : 0, name}; }

// The server's own identifier of the statement, which the stubs take in place of the local handle.
// The handle is cast unchecked, so call this only behind catalog_frame.
uint32_t remote(SQLHSTMT handle) { return static_cast<vab_stmt*>(handle)->remote_stmt; }

// The stub's call with names of one form: three of form A with their
// lengths and what follows them, four of form B with their lengths, four
// of form C.
template <class Stub, class... Tail>
int send_a3(Stub stub, const vabc_dbc* dbc, SQLHSTMT handle, const SQLCHAR* n1, SQLSMALLINT l1, const SQLCHAR* n2,
            SQLSMALLINT l2, const SQLCHAR* n3, SQLSMALLINT l3, Tail... tail) {
  // The original lengths travel beside the byte counts, since a count of 7 alone does not tell
  // whether the name came with SQL_NTS. The tail follows the last name in the stub's argument
  // list, as SQLStatistics needs for its two options.
  const Wire a = form_a(n1, l1), b = form_a(n2, l2), c = form_a(n3, l3);
  return stub(dbc->rpc_link, remote(handle), a.count, a.bytes, l1, b.count, b.bytes, l2, c.count, c.bytes, l3, tail...);
}
// For SQLColumns and SQLTables, whose four names must keep an empty name apart from a NULL one. As
// in send_a3, the original lengths go along, so an empty name arrives with one byte and a length
// of 0.
template <class Stub>
int send_b4(Stub stub, const vabc_dbc* dbc, SQLHSTMT handle, const SQLCHAR* n1, SQLSMALLINT l1, const SQLCHAR* n2,
            SQLSMALLINT l2, const SQLCHAR* n3, SQLSMALLINT l3, const SQLCHAR* n4, SQLSMALLINT l4) {
  const Wire a = form_b(n1, l1), b = form_b(n2, l2), c = form_b(n3, l3), d = form_b(n4, l4);
  return stub(dbc->rpc_link, remote(handle), a.count, a.bytes, l1, b.count, b.bytes, l2, c.count, c.bytes, l3,
              d.count, d.bytes, l4);
}
// For stubs that take no separate lengths: in form C the count is already the length the
// application gave.
template <class Stub>
int send_c4(Stub stub, const vabc_dbc* dbc, SQLHSTMT handle, const SQLCHAR* n1, SQLSMALLINT l1, const SQLCHAR* n2,
            SQLSMALLINT l2, const SQLCHAR* n3, SQLSMALLINT l3, const SQLCHAR* n4, SQLSMALLINT l4) {
  const Wire a = form_c(n1, l1), b = form_c(n2, l2), c = form_c(n3, l3), d = form_c(n4, l4);
  return stub(dbc->rpc_link, remote(handle), a.count, a.bytes, b.count, b.bytes, c.count, c.bytes, d.count, d.bytes);
}

}  // namespace

// Strips one pair of enclosing double quotes by moving the caller's pointer and length; the text
// is not written to. "Orders" in quotes with SQL_NTS has 8 characters and becomes the pointer one
// further on with a length of 6. The length must be explicit from then on, since the closing quote
// still stands before the NUL. A pair of quotes with nothing between gives a non-null name of
// length 0.
void unquote_a_name(SQLCHAR** name, SQLSMALLINT* length) {
  VABC_TRACE(VABLOG_DETAIL, "\t %p %p\n", static_cast<void*>(name), static_cast<void*>(length));
  // Nothing to strip in an absent or empty name; this also lets a caller pass null for a name it
  // does not have.
  if (name == nullptr || *name == nullptr || length == nullptr || *length == 0) return;
  // A bad length must not become a size below, where a negative value would turn into a huge one.
  if (*length < 0 && *length != SQL_NTS) return;
  const char* text = reinterpret_cast<const char*>(*name);
  const size_t n = *length == SQL_NTS ? std::strlen(text) : static_cast<size_t>(*length);
  // Two quotes at least: a lone quote is a name of one character.
  if (n < 2 || text[0] != '"' || text[n - 1] != '"') return;
  *name += 1;
  *length = static_cast<SQLSMALLINT>(n - 2);
}

// The four names are handled independently: a quoted schema is stripped even when the table beside
// it has no quotes.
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
  // Only the addresses are traced here, so the names are not read before the handle is checked.
  VABC_TRACE(VABLOG_ENTRY, "SQLColumnPrivileges(%p,%p,%d,%p,%d,%p,%d,%p,%d\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3, static_cast<void*>(ColumnName), NameLength4);
  // A table name is required, and that is the only check made here. The lengths go to the server
  // as given, in form C.
  return catalog_call(
      StatementHandle, kColumnPrivileges, [&] { return TableName == nullptr ? null_name() : Refusal{}; },
      [&](const vabc_dbc* dbc) {
        return send_c4(sql_column_privileges, dbc, StatementHandle, CatalogName, NameLength1, SchemaName,
                       NameLength2, TableName, NameLength3, ColumnName, NameLength4);
      });
}

VABC_API SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  // Runs before any check of the handle or the lengths, so the names go through shown, which copes
  // with NULL and bad lengths.
  VABC_TRACE(VABLOG_ENTRY, "SQLColumns(%p,%.30s,%d,%.30s,%d,%.30s,%d,%.30s,%d)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3,
             shown(ColumnName, NameLength4).c_str(), NameLength4);
  return catalog_call(
      StatementHandle, kColumns,
      [&] {
        // Tests the lengths as the application gave them, before any quotes are stripped. A bad
        // length is refused even where its name is NULL.
        return any_bad_length({NameLength1, NameLength2, NameLength3, NameLength4}) ? invalid_length() : Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // The application's names are left as they are: only the copies move.
        if ((dbc->option_bits & VABC_OPT_UNQUOTE_CATALOG_FNS) != 0) {
          // The lambda holds the parameters by reference, so the stripped pointers and lengths are
          // the ones sent just below. This has to come before send_b4, which works out the byte
          // counts.
          unquote_names(&CatalogName, &NameLength1, &SchemaName, &NameLength2, &TableName, &NameLength3,
                        &ColumnName, &NameLength4);
        }
        // Form B matters after the stripping too: a name of two quotes alone has become a length
        // of 0 and goes as an empty name, not as none.
        return send_b4(sql_columns, dbc, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                       TableName, NameLength3, ColumnName, NameLength4);
      });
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
  return catalog_call(
      StatementHandle, kForeignKeys,
      [&] {
        // One of the two tables is enough. In ODBC the primary key table alone asks for the
        // foreign keys that refer to it, and the foreign key table alone for the keys it holds
        // itself.
        if (PKTableName == nullptr && FKTableName == nullptr) {
          return null_name("-SQLForeignKeys()=SQL_ERROR (inconsistent parameters)\n");
        }
        // All six lengths are tested, also those beside a NULL name, so an application that leaves
        // a name out still has to pass a valid length such as 0.
        if (any_bad_length({NameLength1, NameLength2, NameLength3, NameLength4, NameLength5, NameLength6})) {
          return invalid_length("-SQLForeignKeys()=SQL_ERROR (invalid NameLength)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Six names in form A. The send helpers stop at four, so the arguments are laid out by
        // hand: count, bytes and original length for each name, the primary key side first.
        const Wire a = form_a(PKCatalogName, NameLength1), b = form_a(PKSchemaName, NameLength2),
                   c = form_a(PKTableName, NameLength3), d = form_a(FKCatalogName, NameLength4),
                   e = form_a(FKSchemaName, NameLength5), f = form_a(FKTableName, NameLength6);
        return sql_foreign_keys(dbc->rpc_link, remote(StatementHandle), a.count,
                                a.bytes, NameLength1, b.count, b.bytes, NameLength2, c.count, c.bytes, NameLength3,
                                d.count, d.bytes, NameLength4, e.count, e.bytes, NameLength5, f.count, f.bytes,
                                NameLength6);
      });
}

// Has no names to check or convert, so its check always passes and only the frame can refuse the
// call.
VABC_API SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetTypeInfo(%p,%d)\n", StatementHandle, DataType);
  // Without a link there is no server to ask: refused by the frame, so that
  // the SQL_ERROR has a diagnostic.
  return catalog_call(StatementHandle, kGetTypeInfo, [] { return Refusal{}; }, [&](const vabc_dbc* dbc) {
    // The type code is passed on unchecked; whether it is known is for the server's driver to say.
    return sql_get_type_info(dbc->rpc_link, remote(StatementHandle), DataType);
  });
}

VABC_API SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLPrimaryKeys(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle, static_cast<void*>(CatalogName),
             NameLength1, static_cast<void*>(SchemaName), NameLength2, static_cast<void*>(TableName), NameLength3);
  return catalog_call(
      StatementHandle, kPrimaryKeys,
      [&] {
        // The null test comes first, so a call with no table name gets HY009 whatever its lengths
        // are.
        if (TableName == nullptr) return null_name("-SQLPrimaryKeys()=SQL_ERROR (invalid TableName)\n");
        if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2))) {
          return invalid_length("-SQLPrimaryKeys()=SQL_ERROR (invalid NameLengthn)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Form A with no tail: the stub takes nothing after the third name.
        return send_a3(sql_primary_keys, dbc, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                       TableName, NameLength3);
      });
}

VABC_API SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                               SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                               SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLProcedureColumns(%p,%p,%d,%p,%d,%p,%d,%p,%d)\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(ProcName), NameLength3, static_cast<void*>(ColumnName), NameLength4);
  return catalog_call(
      StatementHandle, kProcedureColumns,
      [&] {
        if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2)) ||
            (ProcName == nullptr && bad_length(NameLength3)) || (ColumnName == nullptr && bad_length(NameLength4))) {
          return invalid_length("-SQLProcedureColumns()=SQL_ERROR (inconsistent name/length)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Form C, so a SQL_NTS length goes into the count as it is and a NULL name counts 0.
        return send_c4(sql_procedure_columns, dbc, StatementHandle, CatalogName, NameLength1, SchemaName,
                       NameLength2, ProcName, NameLength3, ColumnName, NameLength4);
      });
}

VABC_API SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                         SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLProcedures(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle, static_cast<void*>(CatalogName),
             NameLength1, static_cast<void*>(SchemaName), NameLength2, static_cast<void*>(ProcName), NameLength3);
  return catalog_call(
      StatementHandle, kProcedures,
      [&] {
        if ((CatalogName == nullptr && bad_length(NameLength1)) || (SchemaName == nullptr && bad_length(NameLength2)) ||
            (ProcName == nullptr && bad_length(NameLength3))) {
          return invalid_length("-SQLProcedures()=SQL_ERROR (inconsistent name/length)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Form C for three names, for which there is no helper; the stub gets no separate lengths.
        const Wire c = form_c(CatalogName, NameLength1), s = form_c(SchemaName, NameLength2),
                   p = form_c(ProcName, NameLength3);
        return sql_procedures(dbc->rpc_link, remote(StatementHandle), c.count, c.bytes, s.count, s.bytes, p.count,
                              p.bytes);
      });
}

VABC_API SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                             SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                             SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                             SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSpecialColumns(%p,%u,%p,%d,%p,%d,%p,%d,%u,%u)\n", StatementHandle, IdentifierType,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3, Scope, Nullable);
  return catalog_call(
      StatementHandle, kSpecialColumns,
      [&] {
        // Tested before the lengths, so a missing table name is reported as HY009 even when a
        // length is bad too.
        if (TableName == nullptr) return null_name("-SQLSpecialColumn()=SQL_ERROR (NULL TableName)\n");
        // A NULL catalog or schema needs a valid length here as well, since the lengths are tested
        // without a look at the names.
        if (any_bad_length({NameLength1, NameLength2, NameLength3})) {
          return invalid_length("-SQLSpecialColumn()=SQL_ERROR (invalid NameLengthn)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Laid out by hand and not through send_a3, because the identifier type stands before the
        // names and the helper can only add arguments after them.
        const Wire c = form_a(CatalogName, NameLength1), s = form_a(SchemaName, NameLength2),
                   t = form_a(TableName, NameLength3);
        // The stub takes signed 16-bit values; ODBC's constants for these three arguments are
        // small, so the casts keep them unchanged.
        return sql_special_columns(dbc->rpc_link, remote(StatementHandle), static_cast<int16_t>(IdentifierType),
                                   c.count, c.bytes, NameLength1, s.count, s.bytes, NameLength2, t.count, t.bytes,
                                   NameLength3, static_cast<int16_t>(Scope), static_cast<int16_t>(Nullable));
      });
}

VABC_API SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                         SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  // As in SQLColumns, the names' text is shown and not their addresses, at most 30 characters of
  // each.
  VABC_TRACE(VABLOG_ENTRY, "SQLStatistics(%p,%.30s,%d,%.30s,%d,%.30s,%d,%u,%u)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3, Unique, Reserved);
  return catalog_call(
      StatementHandle, kStatistics,
      [&] {
        // Reported before a bad length, so the two faults together give HY009.
        if (TableName == nullptr) return null_name("-SQLStatistics()=SQL_ERROR (NULL TableName)\n");
        if (any_bad_length({NameLength1, NameLength2, NameLength3})) {
          return invalid_length("-SQLStatistics()=SQL_ERROR (invalid NameLengthn)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // The two options form the helper's tail. The casts fix the types the template passes on
        // to the stub.
        return send_a3(sql_statistics, dbc, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                       TableName, NameLength3, static_cast<uint16_t>(Unique), static_cast<uint16_t>(Reserved));
      });
}

VABC_API SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                              SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                              SQLCHAR* TableName, SQLSMALLINT NameLength3) {
  VABC_TRACE(VABLOG_ENTRY, "SQLTablePrivileges(%p,%p,%d,%p,%d,%p,%d)\n", StatementHandle,
             static_cast<void*>(CatalogName), NameLength1, static_cast<void*>(SchemaName), NameLength2,
             static_cast<void*>(TableName), NameLength3);
  return catalog_call(
      StatementHandle, kTablePrivileges,
      [&] {
        // A NULL table name is not refused here, unlike in SQLStatistics; it goes in form A as no
        // name. The lengths are tested even for NULL names.
        return any_bad_length({NameLength1, NameLength2, NameLength3})
                   ? invalid_length("-SQLTablePrivileges()=SQL_ERROR (invalid NameLengthn)\n")
                   : Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // The plain form A call: three names with their lengths and no tail.
        return send_a3(sql_table_privileges, dbc, StatementHandle, CatalogName, NameLength1, SchemaName,
                       NameLength2, TableName, NameLength3);
      });
}

VABC_API SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                     SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                     SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
  VABC_TRACE(VABLOG_ENTRY, "SQLTables(%p,%.30s,%d,%.30s,%d,%.30s,%d,%.30s,%d)\n", StatementHandle,
             shown(CatalogName, NameLength1).c_str(), NameLength1, shown(SchemaName, NameLength2).c_str(),
             NameLength2, shown(TableName, NameLength3).c_str(), NameLength3, shown(TableType, NameLength4).c_str(),
             NameLength4);
  return catalog_call(
      StatementHandle, kTables,
      [&] {
        // A length counts only where its name is given: a NULL schema with a length of -1 passes,
        // while the same length with a schema is refused.
        if ((CatalogName != nullptr && bad_length(NameLength1)) || (SchemaName != nullptr && bad_length(NameLength2)) ||
            (TableName != nullptr && bad_length(NameLength3)) || (TableType != nullptr && bad_length(NameLength4))) {
          return invalid_length("-SQLTables()=SQL_ERROR (invalid NameLength)\n");
        }
        return Refusal{};
      },
      [&](const vabc_dbc* dbc) {
        // Form B keeps empty and absent names apart, which SQLTables depends on: in ODBC a catalog
        // of "%" with empty schema and table names lists the catalogs, and NULL names there would
        // not ask for the same.
        return send_b4(sql_tables, dbc, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                       TableName, NameLength3, TableType, NameLength4);
      });
}
