// The ODBC client side the SQL benchmarks share: errors with the handle's
// first diagnostic, statement and connection handles freed on every way out,
// and rows read back as text with numbers in one canonical form.
#ifndef TW_BENCH_ODBC_CLIENT_H
#define TW_BENCH_ODBC_CLIENT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::bench {

// A failed ODBC call, with the handle's first diagnostic.
struct OdbcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length))) return "";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

inline void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& what) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw OdbcError(what + ": " + diagnostic(type, h));
}

inline SQLCHAR* text(const std::string& s) {
  return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(s.c_str()));
}

// A statement handle, freed on every way out.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }
  void ok(SQLRETURN rc, const std::string& what) const { check(rc, SQL_HANDLE_STMT, h_, what); }

 private:
  SQLHSTMT h_ = nullptr;
};

// One row as text: numbers in one canonical form, so that "3", "3.0" and
// "3.000000" from the two drivers compare equal.
inline std::string canonical(const char* v, SQLLEN ind) {
  if (ind == SQL_NULL_DATA) return "\\N";
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  if (*v != '\0' && end != v && *end == '\0') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", d == 0 ? 0.0 : d);
    return buf;
  }
  return v;
}

// Fetches every row of an executed statement through SQLGetData.
inline void fetchAll(const Statement& s, std::vector<std::string>* rows) {
  SQLSMALLINT cols = 0;
  s.ok(SQLNumResultCols(s.get(), &cols), "SQLNumResultCols");
  char buf[512];
  for (;;) {
    const SQLRETURN rc = SQLFetch(s.get());
    if (rc == SQL_NO_DATA) break;
    s.ok(rc, "SQLFetch");
    std::string row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c) {
      SQLLEN ind = 0;
      s.ok(SQLGetData(s.get(), c, SQL_C_CHAR, buf, sizeof buf, &ind), "SQLGetData");
      if (c > 1) row += '|';
      row += canonical(buf, ind);
    }
    if (rows != nullptr) rows->push_back(std::move(row));
  }
  s.ok(SQLFreeStmt(s.get(), SQL_CLOSE), "SQLFreeStmt");
}

// One connection through the driver manager.
class Connection {
 public:
  Connection(SQLHENV env, const std::string& dsn, const std::string& uid = "", const std::string& pwd = "") {
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &h_), SQL_HANDLE_ENV, env, "SQLAllocHandle");
    check(SQLConnect(h_, text(dsn), SQL_NTS, uid.empty() ? nullptr : text(uid), SQL_NTS,
                     pwd.empty() ? nullptr : text(pwd), SQL_NTS),
          SQL_HANDLE_DBC, h_, "connect " + dsn);
  }
  ~Connection() {
    SQLEndTran(SQL_HANDLE_DBC, h_, SQL_ROLLBACK);
    SQLDisconnect(h_);
    SQLFreeHandle(SQL_HANDLE_DBC, h_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  SQLHDBC get() const { return h_; }

  void exec(const std::string& sql, std::vector<std::string>* rows = nullptr) {
    Statement s(h_);
    s.ok(SQLExecDirect(s.get(), text(sql), SQL_NTS), sql);
    SQLSMALLINT cols = 0;
    s.ok(SQLNumResultCols(s.get(), &cols), "SQLNumResultCols");
    if (cols > 0) fetchAll(s, rows);
  }
  void autocommit(bool on) {
    check(SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, h_, "autocommit");
  }
  void end(bool commit) {
    check(SQLEndTran(SQL_HANDLE_DBC, h_, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, h_, "SQLEndTran");
  }

 private:
  SQLHDBC h_ = nullptr;
};

}  // namespace tw::bench

#endif
