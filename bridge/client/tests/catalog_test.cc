// The catalog functions through the bridge, against SQLite's ODBC driver,
// PostgreSQL and the engine's own driver over a sample Pelago installation:
// each result set (its columns, their names and types, and its rows) equals
// what the same call gives on a direct connection, with SQL_ATTR_METADATA_ID
// off and on, and with the data source's METADATA_ID_IDENTIFIERS and
// UNQUOTE_CATALOG_FNS switches. pyodbc through the bridge sees what it sees
// on a direct connection.
#include <cstdio>
#include <filesystem>
#include <functional>

#include "bridge/client/tests/statement_fixture.h"

namespace tw::bridge::client::testing {
namespace {

// The catalog functions and what reading a result set needs, from the
// driver manager (a direct connection) or from the loaded client.
struct Api {
  decltype(&::SQLTables) Tables = &::SQLTables;
  decltype(&::SQLColumns) Columns = &::SQLColumns;
  decltype(&::SQLStatistics) Statistics = &::SQLStatistics;
  decltype(&::SQLPrimaryKeys) PrimaryKeys = &::SQLPrimaryKeys;
  decltype(&::SQLForeignKeys) ForeignKeys = &::SQLForeignKeys;
  decltype(&::SQLSpecialColumns) SpecialColumns = &::SQLSpecialColumns;
  decltype(&::SQLGetTypeInfo) GetTypeInfo = &::SQLGetTypeInfo;
  decltype(&::SQLProcedures) Procedures = &::SQLProcedures;
  decltype(&::SQLProcedureColumns) ProcedureColumns = &::SQLProcedureColumns;
  decltype(&::SQLTablePrivileges) TablePrivileges = &::SQLTablePrivileges;
  decltype(&::SQLColumnPrivileges) ColumnPrivileges = &::SQLColumnPrivileges;
  decltype(&::SQLSetStmtAttr) SetStmtAttr = &::SQLSetStmtAttr;
  decltype(&::SQLNumResultCols) NumResultCols = &::SQLNumResultCols;
  decltype(&::SQLDescribeCol) DescribeCol = &::SQLDescribeCol;
  decltype(&::SQLFetch) Fetch = &::SQLFetch;
  decltype(&::SQLGetData) GetData = &::SQLGetData;
  decltype(&::SQLGetDiagRec) GetDiagRec = &::SQLGetDiagRec;
};

using Call = std::function<SQLRETURN(const Api&, SQLHSTMT)>;

// A catalog call, and the result of each of the target kinds it is run on
// is compared.
struct Case {
  const char* what;
  Call call;
};

SQLCHAR* t(const char* text) { return as_text(text); }

// Tables whose names a pattern tells apart: "_" matches "x" in abxc, so that
// ab_c as a pattern finds both and as an identifier one.
const char* const kSetUp[] = {
    "CREATE TABLE ab_c (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL)",
    "CREATE TABLE abxc (id INTEGER NOT NULL PRIMARY KEY, parent INTEGER REFERENCES ab_c (id), v VARCHAR(10))",
    "CREATE UNIQUE INDEX abxc_v ON abxc (v)",
    "CREATE TABLE \"Mixed Case\" (\"Col One\" INTEGER)",
};

const Case kCases[] = {
    {"tables by pattern", [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, nullptr, 0, t("ab_c"), SQL_NTS, nullptr, 0); }},
    {"tables of a type",
     [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, nullptr, 0, t("ab%"), SQL_NTS, t("TABLE"), SQL_NTS); }},
    {"tables by a length short of the text",
     [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, nullptr, 0, t("abxcZZZ"), 4, nullptr, 0); }},
    {"table with a blank", [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, nullptr, 0, t("Mixed%"), SQL_NTS, nullptr, 0); }},
    {"quoted table", [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, nullptr, 0, t("\"Mixed Case\""), SQL_NTS, nullptr, 0); }},
    {"columns by pattern", [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, nullptr, 0, t("ab_c"), SQL_NTS, t("%"), SQL_NTS); }},
    {"columns of a quoted table",
     [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, nullptr, 0, t("\"Mixed Case\""), SQL_NTS, nullptr, 0); }},
    {"one column by lengths", [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, nullptr, 0, t("abxc"), 4, t("vw"), 1); }},
    {"statistics", [](const Api& a, SQLHSTMT s) { return a.Statistics(s, nullptr, 0, nullptr, 0, t("abxc"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
    {"primary keys", [](const Api& a, SQLHSTMT s) { return a.PrimaryKeys(s, nullptr, 0, nullptr, 0, t("abxc"), SQL_NTS); }},
    {"foreign keys to a table",
     [](const Api& a, SQLHSTMT s) { return a.ForeignKeys(s, nullptr, 0, nullptr, 0, t("ab_c"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0); }},
    {"foreign keys of a table",
     [](const Api& a, SQLHSTMT s) { return a.ForeignKeys(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, t("abxc"), SQL_NTS); }},
    {"special columns",
     [](const Api& a, SQLHSTMT s) {
       return a.SpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, t("abxc"), SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
     }},
    {"every type", [](const Api& a, SQLHSTMT s) { return a.GetTypeInfo(s, SQL_ALL_TYPES); }},
    {"one type", [](const Api& a, SQLHSTMT s) { return a.GetTypeInfo(s, SQL_VARCHAR); }},
    {"procedures", [](const Api& a, SQLHSTMT s) { return a.Procedures(s, nullptr, 0, nullptr, 0, t("add%"), SQL_NTS); }},
    {"procedure columns",
     [](const Api& a, SQLHSTMT s) { return a.ProcedureColumns(s, nullptr, 0, nullptr, 0, t("add_one"), SQL_NTS, nullptr, 0); }},
    {"table privileges", [](const Api& a, SQLHSTMT s) { return a.TablePrivileges(s, nullptr, 0, nullptr, 0, t("ab_c"), SQL_NTS); }},
    {"column privileges",
     [](const Api& a, SQLHSTMT s) { return a.ColumnPrivileges(s, nullptr, 0, nullptr, 0, t("ab_c"), SQL_NTS, t("name"), SQL_NTS); }},
};

// The sample Pelago installation's tables: schemas DEMO and ABS, names a
// pattern tells apart (S_% finds SALES_ITEM, SOP_... and ST_STOCK).
const Case kPelagoCases[] = {
    {"tables by pattern", [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, t("DEMO"), SQL_NTS, t("S_%"), SQL_NTS, nullptr, 0); }},
    {"tables by identifiers",
     [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, t("demo"), SQL_NTS, t("st_stock"), SQL_NTS, nullptr, 0); }},
    {"tables of a type, by lengths",
     [](const Api& a, SQLHSTMT s) { return a.Tables(s, nullptr, 0, t("DEMOX"), 4, t("%ITEM"), SQL_NTS, t("TABLE"), 5); }},
    {"schemas", [](const Api& a, SQLHSTMT s) { return a.Tables(s, t(""), 0, t("%"), SQL_NTS, t(""), 0, nullptr, 0); }},
    {"columns", [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS, nullptr, 0); }},
    {"columns by an escaped pattern",
     [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST\\_STOCK"), SQL_NTS, t("%\\_%"), SQL_NTS); }},
    {"statistics",
     [](const Api& a, SQLHSTMT s) { return a.Statistics(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
    {"primary keys", [](const Api& a, SQLHSTMT s) { return a.PrimaryKeys(s, nullptr, 0, t("DEMO"), 4, t("ST_STOCK"), 8); }},
    {"foreign keys",
     [](const Api& a, SQLHSTMT s) { return a.ForeignKeys(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0); }},
    {"special columns",
     [](const Api& a, SQLHSTMT s) {
       return a.SpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
     }},
    {"every type", [](const Api& a, SQLHSTMT s) { return a.GetTypeInfo(s, SQL_ALL_TYPES); }},
    {"one type", [](const Api& a, SQLHSTMT s) { return a.GetTypeInfo(s, SQL_TYPE_DATE); }},
    {"procedures", [](const Api& a, SQLHSTMT s) { return a.Procedures(s, nullptr, 0, nullptr, 0, t("%"), SQL_NTS); }},
    {"table privileges", [](const Api& a, SQLHSTMT s) { return a.TablePrivileges(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS); }},
};

// What a target is asked: its cases; a call whose rows a pattern and an
// identifier tell apart, with the rows of the pattern; a SQLColumns call
// with quoted names and the same call unquoted; the pyodbc script's names.
struct Subject {
  std::vector<Case> cases;
  Call pattern;
  size_t pattern_rows;
  Call quoted;
  Call plain;
  const char* schema;  // "" for none
  const char* table;
  const char* table_pattern;
};

const Subject kTables = {
    {std::begin(kCases), std::end(kCases)},
    kCases[0].call,
    2,
    [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, nullptr, 0, t("\"abxc\""), SQL_NTS, t("\"%\""), SQL_NTS); },
    [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, nullptr, 0, t("abxc"), SQL_NTS, t("%"), SQL_NTS); },
    "",
    "abxc",
    "ab%",
};

const Subject kPelago = {
    {std::begin(kPelagoCases), std::end(kPelagoCases)},
    kPelagoCases[0].call,
    4,
    [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, t("\"DEMO\""), SQL_NTS, t("\"ST_STOCK\""), SQL_NTS, nullptr, 0); },
    [](const Api& a, SQLHSTMT s) { return a.Columns(s, nullptr, 0, t("DEMO"), SQL_NTS, t("ST_STOCK"), SQL_NTS, nullptr, 0); },
    "DEMO",
    "ST_STOCK",
    "S%",
};

// What the call gives on the statement: its result and SQLSTATEs when it
// fails, else the columns (name, type, size) and every row as text.
std::vector<std::string> outcome(const Api& a, SQLHSTMT s, const Call& call) {
  const SQLRETURN rc = call(a, s);
  std::vector<std::string> out{"rc " + std::to_string(rc)};
  if (!SQL_SUCCEEDED(rc)) {
    for (const Diag& d : diag_records(a.GetDiagRec, SQL_HANDLE_STMT, s)) out.push_back(d.state);
    return out;
  }
  SQLSMALLINT columns = 0;
  a.NumResultCols(s, &columns);
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[128] = "";
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    a.DescribeCol(s, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
    out.push_back(std::string("column ") + reinterpret_cast<char*>(name) + " " + std::to_string(type) + " " +
                  std::to_string(size));
  }
  SQLRETURN fetched;
  while (SQL_SUCCEEDED(fetched = a.Fetch(s))) {
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char value[256] = "";
      SQLLEN indicator = 0;
      a.GetData(s, c, SQL_C_CHAR, value, sizeof value, &indicator);
      row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(value));
    }
    out.push_back(row);
  }
  out.push_back("end " + std::to_string(fetched));
  return out;
}

// The rows of an outcome.
size_t row_count(const std::vector<std::string>& outcome) {
  size_t n = 0;
  for (const std::string& line : outcome) {
    if (line.rfind("rc ", 0) != 0 && line.rfind("column ", 0) != 0 && line.rfind("end ", 0) != 0) ++n;
  }
  return n;
}

std::vector<std::string> with_metadata_id(const Api& a, SQLHSTMT s, SQLULEN metadata_id, const Call& call) {
  if (!SQL_SUCCEEDED(a.SetStmtAttr(s, SQL_ATTR_METADATA_ID, as_value(static_cast<intptr_t>(metadata_id)), 0))) {
    return {"METADATA_ID refused"};
  }
  return outcome(a, s, call);
}

// An outside program, with the sanitizer's runtime preloaded for the
// sanitized client it loads (and the C++ runtime, which the client needs
// before the program would load it).
std::string preloaded(const std::string& command) {
  std::string preload;
  for (const char* name : {"libasan.so", "libstdc++.so"}) {
    FILE* p = popen((std::string("g++ -print-file-name=") + name).c_str(), "r");
    char line[512] = "";
    if (p != nullptr) {
      if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
      pclose(p);
    }
    preload += (preload.empty() ? "" : " ") + std::string(line, strcspn(line, "\n"));
  }
  return "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 " + command;
}

// The loaded client's catalog functions on its own connection to the
// bridge's data source; an odbc.ini with two more data sources of the same
// bridge: one whose statements get SQL_ATTR_METADATA_ID on, one whose
// SQLColumns unquotes its names.
class Catalog : public LoadedClientTest {
 protected:
  // The engine's driver over the sample installation in the place of SQLite's.
  virtual bool pelago() const { return false; }
  const Subject& subject() const { return pelago() ? kPelago : kTables; }

  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string ini = read_file(dir_.file("odbc.ini"));
    if (pelago()) {
      ASSERT_NO_FATAL_FAILURE(use_pelago(ini));
    }
    const size_t begin = ini.find("[bridge]\n");
    const size_t end = ini.find("{Settings}");
    ASSERT_NE(begin, std::string::npos);
    const std::string keys = ini.substr(begin + 9, end - begin - 9);
    ini.insert(end, "[bridge_ids]\n" + keys + "METADATA_ID_IDENTIFIERS=1\n[bridge_unquote]\n" + keys +
                        "UNQUOTE_CATALOG_FNS=1\n");
    write_file(dir_.file("odbc.ini"), ini);
    lib_.load();
    for (auto [f, name] : std::initializer_list<std::pair<void**, const char*>>{
             {reinterpret_cast<void**>(&api_.Tables), "SQLTables"},
             {reinterpret_cast<void**>(&api_.Columns), "SQLColumns"},
             {reinterpret_cast<void**>(&api_.Statistics), "SQLStatistics"},
             {reinterpret_cast<void**>(&api_.PrimaryKeys), "SQLPrimaryKeys"},
             {reinterpret_cast<void**>(&api_.ForeignKeys), "SQLForeignKeys"},
             {reinterpret_cast<void**>(&api_.SpecialColumns), "SQLSpecialColumns"},
             {reinterpret_cast<void**>(&api_.GetTypeInfo), "SQLGetTypeInfo"},
             {reinterpret_cast<void**>(&api_.Procedures), "SQLProcedures"},
             {reinterpret_cast<void**>(&api_.ProcedureColumns), "SQLProcedureColumns"},
             {reinterpret_cast<void**>(&api_.TablePrivileges), "SQLTablePrivileges"},
             {reinterpret_cast<void**>(&api_.ColumnPrivileges), "SQLColumnPrivileges"},
             {reinterpret_cast<void**>(&api_.SetStmtAttr), "SQLSetStmtAttr"},
             {reinterpret_cast<void**>(&api_.NumResultCols), "SQLNumResultCols"},
             {reinterpret_cast<void**>(&api_.DescribeCol), "SQLDescribeCol"},
             {reinterpret_cast<void**>(&api_.Fetch), "SQLFetch"},
             {reinterpret_cast<void**>(&api_.GetData), "SQLGetData"},
             {reinterpret_cast<void**>(&api_.GetDiagRec), "SQLGetDiagRec"}}) {
      *f = dlsym(lib_.library, name);
      ASSERT_NE(*f, nullptr) << name;
    }
    bind(exec_direct_, "SQLExecDirect");
    bind(free_stmt_, "SQLFreeStmt");
    bind(get_attr_, "SQLGetStmtAttr");
    connect_client();
    if (pelago()) return;
    for (const char* sql : kSetUp) ASSERT_TRUE(run(sql));
    if (postgres()) {
      ASSERT_TRUE(run("CREATE FUNCTION add_one(n INTEGER) RETURNS INTEGER AS 'SELECT n + 1' LANGUAGE SQL"));
    }
  }

  // The server's data source "test" becomes the engine's driver over a
  // sample installation of the account's, reached as its manager.
  void use_pelago(std::string& ini) {
    const std::string root = dir_.file("pelago");
    ASSERT_EQ(std::system((std::string(TW_PELAGO_FIXTURE_PROGRAM) + " write " + root + " --rows 20 >/dev/null").c_str()),
              0);
    std::filesystem::create_directories(dir_.file("schema"));
    std::filesystem::create_directories(dir_.file("engine"));
    restore_ownership();
    const std::string sqlite = "[test]\nDriver=SQLite3\nDatabase=" + dir_.file("test.db") + "\n";
    const size_t at = ini.find(sqlite);
    ASSERT_NE(at, std::string::npos) << ini;
    ini.replace(at, sqlite.size(),
                std::string("[test]\nDriver = ") + TW_ENGINE_DRIVER_LIBRARY + "\nRDI Count = 1\ntarget_driver1 = " +
                    TW_PELAGO_RDI_LIBRARY + "\ntarget_string1 = pelago_path=" + root + ";schema_path=" +
                    dir_.file("schema") + ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY +
                    "\nschema_path = " + dir_.file("engine") +
                    "\nowner_password = Secret1\npassword_key = k3yk3y12\nmanager_password = opensez\n");
    const size_t keys = ini.find("TARGETDSN=test\n");
    ASSERT_NE(keys, std::string::npos);
    ini.insert(keys, "TARGETUSER=manager\nTARGETAUTH=opensez\n");
    direct_ = "DSN=test;UID=manager;PWD=opensez";
  }
  // A direct connection runs as the superuser: whatever the engine made for
  // it becomes the account's again, for the server's sessions.
  void restore_ownership() {
    if (!pelago()) return;
    const std::string owner = std::to_string(uid_) + ":" + std::to_string(gid_);
    ASSERT_EQ(std::system(("chown -R " + owner + " " + dir_.file("pelago") + " " + dir_.file("schema") + " " +
                           dir_.file("engine"))
                              .c_str()),
              0);
  }

  ::testing::AssertionResult run(const char* sql) {
    const SQLRETURN rc = exec_direct_(stmt_h_, as_text(sql), SQL_NTS);
    free_stmt_(stmt_h_, SQL_CLOSE);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << ": " << rc;
  }

  // The call on a direct connection to the target, with METADATA_ID as given.
  std::vector<std::string> direct_outcome(SQLULEN metadata_id, const Call& call) {
    std::vector<std::string> out = direct(
        direct_, [](SQLHSTMT) { return SQL_SUCCESS; },
        [&](SQLHSTMT s) { return with_metadata_id(Api{}, s, metadata_id, call); });
    restore_ownership();
    return out;
  }

  // A second connection of the loaded client to one of the data sources,
  // with one statement.
  struct Connection {
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    SQLHANDLE stmt = SQL_NULL_HANDLE;
  };
  Connection connect_to(const char* dsn) {
    Connection c;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env_h_, &c.dbc), SQL_SUCCESS);
    const std::string in = std::string("DSN=") + dsn;
    EXPECT_TRUE(SQL_SUCCEEDED(
        lib_.DriverConnect(c.dbc, nullptr, as_text(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, c.dbc, &c.stmt), SQL_SUCCESS);
    return c;
  }
  void disconnect(Connection& c) {
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, c.stmt), SQL_SUCCESS);
    EXPECT_EQ(lib_.Disconnect(c.dbc), SQL_SUCCESS);
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, c.dbc), SQL_SUCCESS);
  }

  // Each case on a direct connection and through the bridge.
  void every_result_set() {
    for (SQLULEN metadata_id : {SQL_FALSE, SQL_TRUE}) {
      for (const Case& c : subject().cases) {
        SCOPED_TRACE(std::string(c.what) + (metadata_id == SQL_TRUE ? ", METADATA_ID on" : ""));
        const std::vector<std::string> expected = direct_outcome(metadata_id, c.call);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(with_metadata_id(api_, stmt_h_, metadata_id, c.call), expected);
        // Each result set is a metadata one.
        if (expected.front() == "rc 0") {
          EXPECT_NE(stmt()->flags & VAB_STMT_METADATA_RESULT, 0);
        }
        free_stmt_(stmt_h_, SQL_CLOSE);
      }
    }
    // The comparisons are of rows, not of empty answers alike.
    const std::vector<std::string> pattern = with_metadata_id(api_, stmt_h_, SQL_FALSE, subject().pattern);
    free_stmt_(stmt_h_, SQL_CLOSE);
    EXPECT_EQ(row_count(pattern), subject().pattern_rows) << ::testing::PrintToString(pattern);
  }

  void switches() {
    // Every statement of the first data source has METADATA_ID on (where the
    // target's driver keeps it): its tables are those a direct connection
    // gives with the attribute on.
    Connection ids = connect_to("bridge_ids");
    SQLULEN metadata_id = 7;
    EXPECT_EQ(get_attr_(ids.stmt, SQL_ATTR_METADATA_ID, &metadata_id, 0, nullptr), SQL_SUCCESS);
    const std::vector<std::string> kept = direct(
        direct_, [](SQLHSTMT s) { return SQLSetStmtAttr(s, SQL_ATTR_METADATA_ID, as_value(SQL_TRUE), 0); },
        [](SQLHSTMT s) {
          SQLULEN value = 7;
          SQLGetStmtAttr(s, SQL_ATTR_METADATA_ID, &value, 0, nullptr);
          return std::vector<std::string>{std::to_string(value)};
        });
    restore_ownership();
    EXPECT_EQ(kept, std::vector<std::string>{std::to_string(metadata_id)});
    if (postgres() || pelago()) {
      EXPECT_EQ(metadata_id, static_cast<SQLULEN>(SQL_TRUE));
    }
    EXPECT_EQ(outcome(api_, ids.stmt, subject().pattern), direct_outcome(SQL_TRUE, subject().pattern));
    disconnect(ids);

    // The second unquotes the names of SQLColumns alone.
    Connection unquote = connect_to("bridge_unquote");
    const std::vector<std::string> unquoted = outcome(api_, unquote.stmt, subject().quoted);
    EXPECT_EQ(unquoted, direct_outcome(SQL_FALSE, subject().plain));
    EXPECT_GT(row_count(unquoted), 1u) << ::testing::PrintToString(unquoted);
    disconnect(unquote);
    // Without the switch the quotes reach the driver.
    EXPECT_EQ(outcome(api_, stmt_h_, subject().quoted), direct_outcome(SQL_FALSE, subject().quoted));
  }

  void pyodbc() {
    if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-pyodbc is not installed";
    }
    write_file(dir_.file("catalog.py"),
               "import sys, pyodbc\n"
               "dsn, schema, table, pattern = sys.argv[1], sys.argv[2] or None, sys.argv[3], sys.argv[4]\n"
               "c = pyodbc.connect(dsn, autocommit=True)\n"
               "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
               "c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
               "k = c.cursor()\n"
               "def show(name, cursor):\n"
               "    rows = cursor.fetchall()\n"
               "    print(name, [d[0] for d in cursor.description], len(rows))\n"
               "    for r in rows: print(' ', tuple(r))\n"
               "show('tables', k.tables(table=pattern, schema=schema))\n"
               "show('columns', k.columns(table=table, schema=schema))\n"
               "show('primaryKeys', k.primaryKeys(table, schema=schema))\n"
               "show('statistics', k.statistics(table, schema=schema))\n"
               "show('getTypeInfo', k.getTypeInfo())\n");
    const Subject& s = subject();
    auto run_script = [&](const std::string& dsn, const std::string& out) {
      const std::string command = "/usr/bin/python3 '" + dir_.file("catalog.py") + "' '" + dsn + "' '" + s.schema +
                                  "' '" + s.table + "' '" + s.table_pattern + "' > '" + dir_.file(out) + "' 2>&1";
      const int rc = std::system(preloaded(command).c_str());
      restore_ownership();
      return rc;
    };
    ASSERT_EQ(run_script(direct_, "direct.out"), 0) << read_file(dir_.file("direct.out"));
    ASSERT_EQ(run_script("DSN=bridge", "bridge.out"), 0) << read_file(dir_.file("bridge.out"));
    const std::string got = read_file(dir_.file("bridge.out"));
    EXPECT_EQ(got, read_file(dir_.file("direct.out")));
    for (const char* seen : {"tables [", "columns [", "primaryKeys [", "statistics [", "getTypeInfo ["}) {
      EXPECT_NE(got.find(seen), std::string::npos) << seen << "\n" << got;
    }
    EXPECT_NE(got.find(std::string("'") + s.table + "'"), std::string::npos) << got;
  }

  Api api_;
  decltype(&::SQLExecDirect) exec_direct_ = nullptr;
  decltype(&::SQLFreeStmt) free_stmt_ = nullptr;
  decltype(&::SQLGetStmtAttr) get_attr_ = nullptr;
};








TEST_P(Catalog, EveryResultSetIsADirectConnections) { every_result_set(); }
TEST_P(Catalog, TheDataSourcesSwitchesAct) { switches(); }
TEST_P(Catalog, PyodbcSeesWhatADirectConnectionShows) { pyodbc(); }

INSTANTIATE_TEST_SUITE_P(Targets, Catalog, ::testing::Values(Target::sqlite, Target::postgres), target_name);

class PelagoCatalog : public Catalog {
 protected:
  bool pelago() const override { return true; }
};

TEST_P(PelagoCatalog, EveryResultSetIsADirectConnections) { every_result_set(); }
TEST_P(PelagoCatalog, TheDataSourcesSwitchesAct) { switches(); }
TEST_P(PelagoCatalog, PyodbcSeesWhatADirectConnectionShows) { pyodbc(); }

INSTANTIATE_TEST_SUITE_P(Target, PelagoCatalog, ::testing::Values(Target::sqlite),
                         [](const ::testing::TestParamInfo<Target>&) { return std::string("Pelago"); });


}  // namespace
}  // namespace tw::bridge::client::testing
