// The ODBC 2 functions of the client, called directly on the library loaded
// with dlopen (a driver manager may route them to the ODBC 3 ones): without a
// server, and through a real twvabserver in front of SQLite's driver and
// psqlODBC. Plain isql, unixODBC's ODBC 2 path, runs the same script as
// isql -3 and prints the same.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "bridge/client/tests/statement_fixture.h"
#include "tw/testing/exports.h"
#include "tw/testing/sanitizer_preload.h"

namespace tw::bridge::client::testing {
namespace {

const auto kTargets = ::testing::Values(Target::sqlite, Target::postgres);

// The ODBC 2 entry points of the loaded driver, and the ODBC 3 ones the
// tests compare them with.
struct Odbc2Library {
  decltype(&::SQLAllocEnv) AllocEnv = nullptr;
  decltype(&::SQLAllocConnect) AllocConnect = nullptr;
  decltype(&::SQLAllocStmt) AllocStmt = nullptr;
  decltype(&::SQLFreeEnv) FreeEnv = nullptr;
  decltype(&::SQLFreeConnect) FreeConnect = nullptr;
  decltype(&::SQLTransact) Transact = nullptr;
  decltype(&::SQLColAttributes) ColAttributes = nullptr;
  decltype(&::SQLParamOptions) ParamOptions = nullptr;
  decltype(&::SQLGetStmtOption) GetStmtOption = nullptr;
  decltype(&::SQLSetStmtOption) SetStmtOption = nullptr;
  decltype(&::SQLGetConnectOption) GetConnectOption = nullptr;
  decltype(&::SQLSetConnectOption) SetConnectOption = nullptr;
  decltype(&::SQLError) Error = nullptr;
  decltype(&::SQLSetScrollOptions) SetScrollOptions = nullptr;
  decltype(&::SQLExtendedFetch) ExtendedFetch = nullptr;
  decltype(&::SQLFreeStmt) FreeStmt = nullptr;
  decltype(&::SQLExecDirect) ExecDirect = nullptr;
  decltype(&::SQLPrepare) Prepare = nullptr;
  decltype(&::SQLExecute) Execute = nullptr;
  decltype(&::SQLBindCol) BindCol = nullptr;
  decltype(&::SQLBindParameter) BindParameter = nullptr;
  decltype(&::SQLColAttribute) ColAttribute = nullptr;
  decltype(&::SQLSetStmtAttr) SetStmtAttr = nullptr;
  decltype(&::SQLGetStmtAttr) GetStmtAttr = nullptr;

  void bind(ClientLibrary& lib) {
    lib.bind(AllocEnv, "SQLAllocEnv");
    lib.bind(AllocConnect, "SQLAllocConnect");
    lib.bind(AllocStmt, "SQLAllocStmt");
    lib.bind(FreeEnv, "SQLFreeEnv");
    lib.bind(FreeConnect, "SQLFreeConnect");
    lib.bind(Transact, "SQLTransact");
    lib.bind(ColAttributes, "SQLColAttributes");
    lib.bind(ParamOptions, "SQLParamOptions");
    lib.bind(GetStmtOption, "SQLGetStmtOption");
    lib.bind(SetStmtOption, "SQLSetStmtOption");
    lib.bind(GetConnectOption, "SQLGetConnectOption");
    lib.bind(SetConnectOption, "SQLSetConnectOption");
    lib.bind(Error, "SQLError");
    lib.bind(SetScrollOptions, "SQLSetScrollOptions");
    lib.bind(ExtendedFetch, "SQLExtendedFetch");
    lib.bind(FreeStmt, "SQLFreeStmt");
    lib.bind(ExecDirect, "SQLExecDirect");
    lib.bind(Prepare, "SQLPrepare");
    lib.bind(Execute, "SQLExecute");
    lib.bind(BindCol, "SQLBindCol");
    lib.bind(BindParameter, "SQLBindParameter");
    lib.bind(ColAttribute, "SQLColAttribute");
    lib.bind(SetStmtAttr, "SQLSetStmtAttr");
    lib.bind(GetStmtAttr, "SQLGetStmtAttr");
  }

  // "STATE native message" of every record SQLError gives, in its order,
  // then its last answer ("00000 100" for SQL_NO_DATA).
  std::vector<std::string> errors(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) const {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) {
      SQLCHAR state[6] = "?????";
      SQLINTEGER native = -7;
      SQLCHAR message[1024] = "x";
      SQLSMALLINT length = -1;
      const SQLRETURN rc = Error(env, dbc, stmt, state, &native, message, sizeof message, &length);
      if (!SQL_SUCCEEDED(rc)) {
        out.push_back(reinterpret_cast<char*>(state) + std::string(" ") + std::to_string(rc) + " " +
                      reinterpret_cast<char*>(message));
        break;
      }
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(reinterpret_cast<char*>(message))));
      out.push_back(reinterpret_cast<char*>(state) + std::string(" ") + std::to_string(native) + " " +
                    reinterpret_cast<char*>(message));
    }
    return out;
  }
};

const std::string kNoData = "00000 100 ";

// The records SQLGetDiagRec numbers, last first, each SQLSTATE as ODBC 2
// names it: what SQLError must give.
std::vector<std::string> odbc2_order(decltype(&::SQLGetDiagRec) get_diag_rec, SQLSMALLINT type, SQLHANDLE h,
                                     const std::vector<std::pair<std::string, std::string>>& renamed) {
  std::vector<std::string> out;
  const std::vector<Diag> records = diag_records(get_diag_rec, type, h);
  for (auto d = records.rbegin(); d != records.rend(); ++d) {
    std::string state = d->state;
    for (const auto& [odbc3, odbc2] : renamed) {
      if (state == odbc3) state = odbc2;
    }
    out.push_back(state + " " + std::to_string(d->native) + " " + d->message);
  }
  out.push_back(kNoData);
  return out;
}

// Every ODBC function the library defines, the ODBC 2 ones with the ODBC 3
// ones, is in its export list: the full symbol table, hidden names too.
TEST_F(ClientTest, EveryEntryPointItDefinesIsExported) {
  std::set<std::string> defined;
  FILE* pipe = popen(("nm --defined-only '" + std::string(kClientLibrary) + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name) || name.rfind("SQL", 0) != 0 || name.size() < 4) continue;
    if (std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
      defined.insert(name);
    }
  }
  pclose(pipe);
  EXPECT_EQ(defined, tw::testing::listed_names(TW_VABCLIENT_EXPORTS_DIR));
  for (const char* name : {"SQLAllocEnv", "SQLError", "SQLSetScrollOptions", "SQLExtendedFetch"}) {
    EXPECT_EQ(defined.count(name), 1u) << name;
  }
}

class Odbc2Local : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    odbc2_.bind(lib_);
    write_ini("[nokeys]\nDriver=Tarnwick Vablink\n");
  }
  Odbc2Library odbc2_;
};

TEST_F(Odbc2Local, AllocationMakesOdbc2Handles) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(odbc2_.AllocEnv(&env), SQL_SUCCESS);
  EXPECT_EQ(env_record(env)->odbc_version, SQL_OV_ODBC2);
  EXPECT_EQ(odbc2_.AllocEnv(nullptr), SQL_ERROR);

  // An ODBC 3 environment becomes an ODBC 2 one with its first ODBC 2
  // connection.
  SQLHENV env3 = new_env();
  ASSERT_EQ(lib_.SetEnvAttr(env3, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  SQLHDBC dbc3 = new_dbc(env3);
  EXPECT_EQ(env_record(env3)->odbc_version, SQL_OV_ODBC3);
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(odbc2_.AllocConnect(env3, &dbc), SQL_SUCCESS);
  EXPECT_EQ(dbc_record(dbc)->environment, env_record(env3));
  EXPECT_EQ(env_record(env3)->odbc_version, SQL_OV_ODBC2);

  EXPECT_EQ(odbc2_.AllocConnect(env, nullptr), SQL_ERROR);
  EXPECT_EQ(states(env_record(env)->errors), std::vector<std::string>{"HY009"});
  SQLHDBC forged = SQL_NULL_HDBC;
  EXPECT_EQ(odbc2_.AllocConnect(reinterpret_cast<SQLHENV>(dbc), &forged), SQL_INVALID_HANDLE);

  // A statement needs a connected connection.
  SQLHSTMT stmt = reinterpret_cast<SQLHSTMT>(&forged);
  EXPECT_EQ(odbc2_.AllocStmt(dbc, &stmt), SQL_ERROR);
  EXPECT_EQ(stmt, nullptr);
  EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"08003"});

  // An environment with connections stays; freed in order, all go.
  EXPECT_EQ(odbc2_.FreeEnv(env3), SQL_ERROR);
  EXPECT_EQ(states(env_record(env3)->errors), std::vector<std::string>{"HY010"});
  EXPECT_EQ(odbc2_.FreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.FreeConnect(dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(odbc2_.FreeConnect(dbc3), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.FreeEnv(env3), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.FreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.FreeEnv(env), SQL_INVALID_HANDLE);
  EXPECT_EQ(odbc2_.Transact(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_COMMIT), SQL_ERROR);

  const std::string log = trace();
  EXPECT_NE(log.find("SQLAllocEnv("), std::string::npos) << log;
  EXPECT_NE(log.find("-SQLAllocEnv(...)=0 (returned handle = "), std::string::npos) << log;
  EXPECT_NE(log.find("-SQLFreeConnect(...)=0"), std::string::npos) << log;
}

TEST_F(Odbc2Local, ErrorGivesTheRecordsLastFirstInOdbc2States) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(odbc2_.AllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(odbc2_.AllocConnect(env, &dbc), SQL_SUCCESS);

  // A data source naming no server: two records of the client's own.
  ASSERT_EQ(lib_.DriverConnect(dbc, nullptr, as_text("DSN=nokeys"), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  ASSERT_EQ(states(dbc_record(dbc)->errors), (std::vector<std::string>{"IM002", "HY000"}));
  const std::vector<Diag> posted = diags(dbc_record(dbc)->errors);
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT),
            (std::vector<std::string>{"S1000 0 " + posted[1].message, "IM002 0 " + posted[0].message, kNoData}));
  // Read records are gone until another call clears the list.
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT), std::vector<std::string>{kNoData});
  // SQLGetDiagRec still numbers them: SQLError consumes nothing of the list.
  EXPECT_EQ(states(dbc_record(dbc)->errors), (std::vector<std::string>{"IM002", "HY000"}));

  // The state of the first matching pair of the map; the environment's own
  // list; a cut message keeps its whole length.
  EXPECT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(5), 0), SQL_ERROR);
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT),
            (std::vector<std::string>{"S1009 0 " + diags(dbc_record(dbc)->errors)[0].message, kNoData}));
  EXPECT_EQ(odbc2_.AllocConnect(env, nullptr), SQL_ERROR);
  SQLCHAR state[6] = "";
  SQLINTEGER native = -1;
  SQLCHAR cut[8] = "";
  SQLSMALLINT length = 0;
  EXPECT_EQ(odbc2_.Error(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, cut, sizeof cut, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "S1009");
  const std::string whole = diags(env_record(env)->errors)[0].message;
  EXPECT_EQ(reinterpret_cast<char*>(cut), whole.substr(0, sizeof cut - 1));
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(whole.size()));
  EXPECT_EQ(odbc2_.Error(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, cut, sizeof cut, &length),
            SQL_NO_DATA);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
  EXPECT_STREQ(reinterpret_cast<char*>(cut), "");

  // A clean list answers SQL_NO_DATA at once; no handle, a freed handle.
  EXPECT_EQ(lib_.GetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT), std::vector<std::string>{kNoData});
  EXPECT_EQ(odbc2_.Error(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, cut, sizeof cut, &length),
            SQL_ERROR);
  EXPECT_EQ(odbc2_.FreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.Error(env, dbc, SQL_NULL_HSTMT, state, &native, cut, sizeof cut, &length),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(odbc2_.FreeEnv(env), SQL_SUCCESS);
}

TEST_F(Odbc2Local, ConnectOptionsAreKeptUntilConnected) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(odbc2_.AllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(odbc2_.AllocConnect(env, &dbc), SQL_SUCCESS);
  vabc_dbc* d = dbc_record(dbc);

  struct Kept {
    SQLUSMALLINT option;
    SQLULEN value;
    int32_t vabc_dbc::*slot;
    int32_t bit;
  };
  const Kept kept[] = {
      {SQL_LOGIN_TIMEOUT, 33, &vabc_dbc::login_timeout, VABC_ATTR_LOGIN_TIMEOUT},
      {SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, &vabc_dbc::autocommit, VABC_ATTR_AUTOCOMMIT},
      {SQL_ACCESS_MODE, SQL_MODE_READ_ONLY, &vabc_dbc::access_mode, VABC_ATTR_ACCESS_MODE},
      {SQL_PACKET_SIZE, 8192, &vabc_dbc::packet_size, VABC_ATTR_PACKET_SIZE},
      {SQL_ODBC_CURSORS, SQL_CUR_USE_DRIVER, &vabc_dbc::odbc_cursors, VABC_ATTR_ODBC_CURSORS},
      {SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, &vabc_dbc::async_enable, VABC_ATTR_ASYNC_ENABLE},
      {SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, &vabc_dbc::txn_isolation, VABC_ATTR_TXN_ISOLATION},
  };
  for (const Kept& k : kept) {
    EXPECT_EQ(odbc2_.SetConnectOption(dbc, k.option, k.value), SQL_SUCCESS) << k.option;
    EXPECT_EQ(d->*k.slot, static_cast<int32_t>(k.value)) << k.option;
    EXPECT_NE(d->cached_attributes & k.bit, 0) << k.option;
  }
  SQLUINTEGER got = 0;
  EXPECT_EQ(odbc2_.GetConnectOption(dbc, SQL_LOGIN_TIMEOUT, &got), SQL_SUCCESS);
  EXPECT_EQ(got, 33u);
  // Options the client reads back only from a server.
  EXPECT_EQ(odbc2_.GetConnectOption(dbc, SQL_TXN_ISOLATION, &got), SQL_ERROR);
  EXPECT_EQ(states(d->errors), std::vector<std::string>{"08003"});
  // A statement option has no slot: there is no statement to copy it to.
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_MAX_ROWS, 5), SQL_SUCCESS);
  EXPECT_EQ(d->errors.first, nullptr);
  // A string option is the attribute's, kept as SQLSetConnectAttr keeps it.
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("books")),
            SQL_SUCCESS);
  ASSERT_NE(d->current_catalog, nullptr);
  EXPECT_STREQ(d->current_catalog, "books");
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>("x.so")), SQL_ERROR);
  EXPECT_EQ(states(d->errors), std::vector<std::string>{"08003"});
  const std::string file = dir_.file("odbc2.trace");
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_OPT_TRACEFILE, reinterpret_cast<SQLULEN>(file.c_str())), SQL_SUCCESS);
  char name[256] = "";
  EXPECT_EQ(odbc2_.GetConnectOption(dbc, SQL_OPT_TRACEFILE, name), SQL_SUCCESS);
  EXPECT_EQ(name, file);

  // A driver-specific option goes to SQLSetConnectAttr; unconnected there
  // is nowhere to send it, and nothing is kept.
  const int32_t bits = d->cached_attributes;
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, 1050, reinterpret_cast<SQLULEN>("abc")), SQL_SUCCESS);
  EXPECT_EQ(d->cached_attributes, bits);

  // SQL_OPT_TRACE only stores the value: the log stays open and writes on.
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_OPT_TRACE, SQL_OPT_TRACE_OFF), SQL_SUCCESS);
  EXPECT_EQ(odbc2_.GetConnectOption(dbc, SQL_OPT_TRACE, &got), SQL_SUCCESS);
  EXPECT_EQ(got, static_cast<SQLUINTEGER>(SQL_OPT_TRACE_OFF));
  EXPECT_EQ(odbc2_.FreeConnect(dbc), SQL_SUCCESS);
  EXPECT_NE(trace().find("-SQLFreeConnect(...)=0"), std::string::npos) << trace().substr(trace().size() > 3000 ? trace().size() - 3000 : 0);
  EXPECT_EQ(odbc2_.SetConnectOption(dbc, SQL_LOGIN_TIMEOUT, 1), SQL_INVALID_HANDLE);
  EXPECT_EQ(odbc2_.FreeEnv(env), SQL_SUCCESS);
}

// Connected through a real server: the ODBC 2 calls on the client loaded
// alone.
class Odbc2Client : public LoadedClientTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib_.load();
    odbc2_.bind(lib_);
  }

  // An ODBC 2 application's handles: the teardown frees them.
  void connect_odbc2() {
    ASSERT_EQ(odbc2_.AllocEnv(&env_h_), SQL_SUCCESS);
    ASSERT_EQ(odbc2_.AllocConnect(env_h_, &dbc_h_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(lib_.DriverConnect(dbc_h_, nullptr, as_text("DSN=bridge"), SQL_NTS, nullptr, 0,
                                                 nullptr, SQL_DRIVER_NOPROMPT)))
        << ::testing::PrintToString(states(dbc_record()->errors));
    ASSERT_EQ(odbc2_.AllocStmt(dbc_h_, &stmt_h_), SQL_SUCCESS);
  }
  vabc_dbc* dbc_record() const { return static_cast<vabc_dbc*>(dbc_h_); }

  ::testing::AssertionResult run(SQLHSTMT s, const std::string& sql) {
    const SQLRETURN rc = odbc2_.ExecDirect(s, as_text(sql.c_str()), SQL_NTS);
    const std::vector<std::string> errors = SQL_SUCCEEDED(rc) ? std::vector<std::string>{}
                                                              : odbc2_.errors(env_h_, dbc_h_, s);
    odbc2_.FreeStmt(s, SQL_CLOSE);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << ": " << rc << " " << ::testing::PrintToString(errors);
  }

  Odbc2Library odbc2_;
};

TEST_P(Odbc2Client, StatementsOfAnOdbc2ApplicationRun) {
  connect_odbc2();
  EXPECT_EQ(static_cast<vabc_env*>(env_h_)->odbc_version, SQL_OV_ODBC2);
  ASSERT_TRUE(run(stmt_h_, "CREATE TABLE o2 (id INTEGER, name VARCHAR(20))"));

  // Three parameter sets in one execution, counted into the application's
  // cell.
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLCHAR names[3][8] = {"one", "two", "three"};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLULEN processed = 99;
  ASSERT_EQ(odbc2_.ParamOptions(stmt_h_, 3, &processed), SQL_SUCCESS);
  ASSERT_EQ(odbc2_.BindParameter(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(odbc2_.BindParameter(stmt_h_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 8, lengths),
            SQL_SUCCESS);
  ASSERT_TRUE(run(stmt_h_, "INSERT INTO o2 (id, name) VALUES (?, ?)"));
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(read_back("SELECT id, name FROM o2 ORDER BY id"),
            (std::vector<std::string>{"1|one", "2|two", "3|three"}));
  ASSERT_EQ(odbc2_.FreeStmt(stmt_h_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(odbc2_.ParamOptions(stmt_h_, 1, nullptr), SQL_SUCCESS);

  // Rowsets of two rows through SQLExtendedFetch, set by a statement option.
  ASSERT_EQ(odbc2_.SetStmtOption(stmt_h_, SQL_ROWSET_SIZE, 2), SQL_SUCCESS);
  SQLULEN rowset = 0;
  ASSERT_EQ(odbc2_.GetStmtOption(stmt_h_, SQL_ROWSET_SIZE, &rowset), SQL_SUCCESS);
  EXPECT_EQ(rowset, 2u);
  SQLINTEGER got_ids[2] = {};
  SQLLEN id_ind[2] = {};
  ASSERT_EQ(odbc2_.BindCol(stmt_h_, 1, SQL_C_SLONG, got_ids, 0, id_ind), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(odbc2_.ExecDirect(stmt_h_, as_text("SELECT id FROM o2 ORDER BY id"), SQL_NTS)));
  std::vector<std::string> rowsets;
  for (int i = 0; i < 4; ++i) {
    SQLULEN fetched = 99;
    SQLUSMALLINT status[2] = {77, 77};
    const SQLRETURN rc = odbc2_.ExtendedFetch(stmt_h_, SQL_FETCH_NEXT, 0, &fetched, status);
    if (rc == SQL_NO_DATA) {
      rowsets.push_back("end");
      break;
    }
    std::string r = std::to_string(rc) + ":" + std::to_string(fetched);
    for (SQLULEN k = 0; k < fetched; ++k) r += " " + std::to_string(got_ids[k]) + "/" + std::to_string(status[k]);
    rowsets.push_back(r);
  }
  EXPECT_EQ(rowsets, (std::vector<std::string>{"0:2 1/0 2/0", "0:1 3/0", "end"}));
  ASSERT_EQ(odbc2_.FreeStmt(stmt_h_, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(odbc2_.FreeStmt(stmt_h_, SQL_UNBIND), SQL_SUCCESS);
}

TEST_P(Odbc2Client, ConnectOptionsReachTheServerAndEveryStatement) {
  connect_odbc2();
  SQLHSTMT second = SQL_NULL_HSTMT;
  ASSERT_EQ(odbc2_.AllocStmt(dbc_h_, &second), SQL_SUCCESS);

  // A statement option on the connection: sent, and copied into both
  // statements.
  EXPECT_EQ(odbc2_.SetConnectOption(dbc_h_, SQL_MAX_ROWS, 2), SQL_SUCCESS)
      << ::testing::PrintToString(odbc2_.errors(env_h_, dbc_h_, SQL_NULL_HSTMT));
  EXPECT_EQ(stmt()->attrs.max_rows, 2);
  EXPECT_EQ(static_cast<vab_stmt*>(second)->attrs.max_rows, 2);
  EXPECT_EQ(odbc2_.SetStmtOption(second, SQL_MAX_ROWS, 7), SQL_SUCCESS);
  SQLULEN max_rows = 0;
  EXPECT_EQ(odbc2_.GetStmtOption(second, SQL_MAX_ROWS, &max_rows), SQL_SUCCESS);
  EXPECT_EQ(max_rows, 7u);
  EXPECT_EQ(odbc2_.FreeStmt(second, SQL_DROP), SQL_SUCCESS);

  // Autocommit off through the option: the server holds the transaction,
  // SQLTransact ends it by connection and by environment.
  ASSERT_TRUE(run(stmt_h_, "CREATE TABLE t (id INTEGER)"));
  ASSERT_EQ(odbc2_.SetConnectOption(dbc_h_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(dbc_record()->autocommit, SQL_AUTOCOMMIT_OFF);
  EXPECT_NE(dbc_record()->cached_attributes & VABC_ATTR_AUTOCOMMIT, 0);
  SQLUINTEGER autocommit = 9;
  ASSERT_EQ(odbc2_.GetConnectOption(dbc_h_, SQL_AUTOCOMMIT, &autocommit), SQL_SUCCESS);
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  ASSERT_TRUE(run(stmt_h_, "INSERT INTO t VALUES (1)"));
  EXPECT_EQ(odbc2_.Transact(SQL_NULL_HENV, dbc_h_, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_TRUE(run(stmt_h_, "INSERT INTO t VALUES (2)"));
  EXPECT_EQ(odbc2_.Transact(env_h_, SQL_NULL_HDBC, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(read_back("SELECT id FROM t"), std::vector<std::string>{"2"});
  EXPECT_EQ(odbc2_.Transact(SQL_NULL_HENV, dbc_h_, 7), SQL_ERROR);
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc_h_, SQL_NULL_HSTMT).front().substr(0, 5), "S1012");
  EXPECT_EQ(odbc2_.SetConnectOption(dbc_h_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);

  // A value the server refuses is returned and not kept.
  const int32_t packet = dbc_record()->packet_size;
  const SQLRETURN refused = odbc2_.SetConnectOption(dbc_h_, SQL_ODBC_CURSORS, 77);
  EXPECT_FALSE(SQL_SUCCEEDED(refused));
  EXPECT_EQ(dbc_record()->odbc_cursors, 2);
  EXPECT_EQ(dbc_record()->packet_size, packet);
}

TEST_P(Odbc2Client, ErrorReturnsServerAndClientRecordsLastFirst) {
  connect_client();
  // The server's records of a failed statement, renamed as ODBC 2 names
  // them.
  ASSERT_EQ(odbc2_.ExecDirect(stmt_h_, as_text("SELECT * FROM no_such_table"), SQL_NTS), SQL_ERROR);
  const auto server_records = diag_records(lib_.GetDiagRec, SQL_HANDLE_STMT, stmt_h_);
  ASSERT_FALSE(server_records.empty());
  EXPECT_EQ(stmt()->errors.first, nullptr);
  const std::vector<std::pair<std::string, std::string>> renamed = {{"42S02", "S0002"}, {"HY000", "S1000"},
                                                                     {"42000", "37000"}};
  const auto expected_server = odbc2_order(lib_.GetDiagRec, SQL_HANDLE_STMT, stmt_h_, renamed);
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_h_), expected_server);
  // SQLite's driver names the missing table HY000, renamed; PostgreSQL's
  // 42P01 has no ODBC 2 name and stays.
  EXPECT_EQ(expected_server.front().substr(0, 6), postgres() ? "42P01 " : "S1000 ");

  // A refusal of the client's own on the same statement: its record is
  // number 1, the server's follow it; SQLError gives them from the last.
  EXPECT_EQ(odbc2_.SetScrollOptions(stmt_h_, 0, SQL_SCROLL_FORWARD_ONLY, 1), SQL_ERROR);
  ASSERT_EQ(states(stmt()->errors), std::vector<std::string>{"S1108"});
  EXPECT_EQ(diags(stmt()->errors)[0].subclass_origin, "ODBC 2.0");
  std::vector<std::string> both = odbc2_order(lib_.GetDiagRec, SQL_HANDLE_STMT, stmt_h_, renamed);
  ASSERT_EQ(both.size(), expected_server.size() + 1);
  EXPECT_EQ(both[both.size() - 2].substr(0, 6), "S1108 ");
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_h_), both);
  // The environment's and connection's lists are apart from the statement's.
  EXPECT_EQ(odbc2_.errors(SQL_NULL_HENV, dbc_h_, SQL_NULL_HSTMT), std::vector<std::string>{kNoData});
}

TEST_P(Odbc2Client, ColAttributesAnswersInOdbc2Codes) {
  connect_client();
  ASSERT_TRUE(run(stmt_h_, "CREATE TABLE c2 (id INTEGER NOT NULL, day DATE, moment TIMESTAMP, label VARCHAR(12))"));
  ASSERT_TRUE(SQL_SUCCEEDED(odbc2_.ExecDirect(stmt_h_, as_text("SELECT id, day, moment, label FROM c2"), SQL_NTS)));
  SQLLEN number = -1;
  // The column count as the target's driver answers it (psqlODBC refuses
  // it, its HY024 named as ODBC 2 names it).
  SQLLEN count3 = -1;
  const SQLRETURN counted3 = odbc2_.ColAttribute(stmt_h_, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &count3);
  const SQLRETURN counted2 = odbc2_.ColAttributes(stmt_h_, 1, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &number);
  EXPECT_EQ(counted2, counted3);
  if (postgres()) {
    EXPECT_EQ(counted2, SQL_ERROR);
    EXPECT_EQ(odbc2_.errors(env_h_, dbc_h_, stmt_h_).front().substr(0, 6), "S1009 ");
  } else {
    EXPECT_EQ(counted2, SQL_SUCCESS);
    EXPECT_EQ(number, 4);
  }
  struct Column {
    SQLUSMALLINT column;
    const char* name;
    SQLLEN odbc3_type;
    SQLLEN odbc2_type;
  };
  // -1: whatever type the target's driver names, the same in both versions.
  const Column columns[] = {{1, "id", -1, -1},
                            {2, "day", SQL_TYPE_DATE, SQL_DATE},
                            {3, "moment", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP},
                            {4, "label", -1, -1}};
  for (const Column& c : columns) {
    SQLLEN odbc3 = -1;
    ASSERT_EQ(odbc2_.ColAttribute(stmt_h_, c.column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &odbc3),
              SQL_SUCCESS);
    EXPECT_EQ(odbc3, c.odbc3_type == -1 ? odbc3 : c.odbc3_type) << c.name;
    number = -1;
    ASSERT_EQ(odbc2_.ColAttributes(stmt_h_, c.column, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, c.odbc2_type == -1 ? odbc3 : c.odbc2_type) << c.name;
    SQLCHAR name[32] = "";
    SQLSMALLINT length = -1;
    ASSERT_EQ(odbc2_.ColAttributes(stmt_h_, c.column, SQL_COLUMN_NAME, name, sizeof name, &length, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.name)));
    // The codes both versions share go through as they are.
    for (const auto& [odbc2_field, odbc3_field] :
         {std::pair{SQL_COLUMN_NULLABLE, SQL_DESC_NULLABLE}, std::pair{SQL_COLUMN_DISPLAY_SIZE, SQL_DESC_DISPLAY_SIZE},
          std::pair{SQL_COLUMN_UNSIGNED, SQL_DESC_UNSIGNED}}) {
      SQLLEN two = -1, three = -2;
      ASSERT_EQ(odbc2_.ColAttributes(stmt_h_, c.column, odbc2_field, nullptr, 0, nullptr, &two), SQL_SUCCESS);
      ASSERT_EQ(odbc2_.ColAttribute(stmt_h_, c.column, odbc3_field, nullptr, 0, nullptr, &three), SQL_SUCCESS);
      EXPECT_EQ(two, three) << c.name << " " << odbc2_field;
    }
  }
  number = -1;
  ASSERT_EQ(odbc2_.ColAttributes(stmt_h_, 1, SQL_COLUMN_NULLABLE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_NO_NULLS);
  EXPECT_EQ(odbc2_.ColAttributes(reinterpret_cast<SQLHSTMT>(dbc_h_), 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr,
                                 &number),
            SQL_INVALID_HANDLE);
}

TEST_P(Odbc2Client, ScrollOptionsSetTheCursor) {
  connect_client();
  SQLUINTEGER mask = 0;
  ASSERT_EQ(lib_.GetInfo(dbc_h_, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, &mask, sizeof mask, nullptr), SQL_SUCCESS);
  ASSERT_NE(mask & SQL_CA2_READ_ONLY_CONCURRENCY, 0u);

  // Forward-only and read-only: the statement ends up as the same settings
  // made through the ODBC 3 attributes leave another one (the target's
  // driver may change a value).
  ASSERT_EQ(odbc2_.SetScrollOptions(stmt_h_, SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 3), SQL_SUCCESS);
  SQLHANDLE other = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &other), SQL_SUCCESS);
  // (SQLite's driver has no keyset size, whose refusal SQLSetScrollOptions
  // passes over.)
  const std::pair<SQLINTEGER, SQLULEN> settings[] = {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
                                                     {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
                                                     {SQL_ROWSET_SIZE, 3}};
  for (const auto& [attribute, v] : settings) {
    EXPECT_TRUE(SQL_SUCCEEDED(odbc2_.SetStmtAttr(other, attribute, as_value(static_cast<intptr_t>(v)), 0)));
  }
  SQLULEN value = 99;
  for (const auto& [attribute, v] : settings) {
    SQLULEN direct = 98;
    ASSERT_EQ(odbc2_.GetStmtAttr(stmt_h_, attribute, &value, 0, nullptr), SQL_SUCCESS) << attribute;
    ASSERT_EQ(odbc2_.GetStmtAttr(other, attribute, &direct, 0, nullptr), SQL_SUCCESS) << attribute;
    EXPECT_EQ(value, direct) << attribute;
  }
  ASSERT_EQ(odbc2_.GetStmtOption(stmt_h_, SQL_ROWSET_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(odbc2_.GetStmtOption(stmt_h_, SQL_CURSOR_TYPE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
  EXPECT_EQ(odbc2_.FreeStmt(other, SQL_DROP), SQL_SUCCESS);
  // A keyset as large as the rowset is accepted; any concurrency the cursor
  // kind lists passes to the statement.
  SQLUINTEGER keyset_mask = 0;
  ASSERT_EQ(lib_.GetInfo(dbc_h_, SQL_KEYSET_CURSOR_ATTRIBUTES2, &keyset_mask, sizeof keyset_mask, nullptr),
            SQL_SUCCESS);
  const SQLRETURN keyset = odbc2_.SetScrollOptions(stmt_h_, SQL_CONCUR_READ_ONLY, 10, 10);
  if ((keyset_mask & SQL_CA2_READ_ONLY_CONCURRENCY) != 0) {
    EXPECT_TRUE(SQL_SUCCEEDED(keyset)) << ::testing::PrintToString(odbc2_.errors(env_h_, dbc_h_, stmt_h_));
  } else {
    EXPECT_EQ(keyset, SQL_ERROR);
    EXPECT_EQ(states(stmt()->errors), std::vector<std::string>{"S1C00"});
  }

  struct Refusal {
    SQLUSMALLINT concurrency;
    SQLLEN keyset;
    SQLUSMALLINT rowset;
    const char* state;
    const char* message;
  };
  std::vector<Refusal> refusals = {{SQL_CONCUR_READ_ONLY, 5, 10, "S1107", "Row value out of range"},
                                   {SQL_CONCUR_READ_ONLY, -4, 1, "S1107", "Row value out of range"},
                                   {0, SQL_SCROLL_FORWARD_ONLY, 1, "S1108", "Concurrency option out of range"},
                                   {5, SQL_SCROLL_STATIC, 1, "S1108", "Concurrency option out of range"}};
  for (SQLUSMALLINT c = SQL_CONCUR_LOCK; c <= SQL_CONCUR_VALUES; ++c) {
    const SQLUINTEGER bit = c == SQL_CONCUR_LOCK ? SQL_CA2_LOCK_CONCURRENCY
                            : c == SQL_CONCUR_ROWVER ? SQL_CA2_OPT_ROWVER_CONCURRENCY
                                                     : SQL_CA2_OPT_VALUES_CONCURRENCY;
    if ((mask & bit) == 0) refusals.push_back({c, SQL_SCROLL_FORWARD_ONLY, 1, "S1C00", "Driver not capable"});
  }
  for (const Refusal& r : refusals) {
    EXPECT_EQ(odbc2_.SetScrollOptions(stmt_h_, r.concurrency, r.keyset, r.rowset), SQL_ERROR) << r.state;
    const std::vector<Diag> d = diags(stmt()->errors);
    ASSERT_EQ(d.size(), 1u) << r.state;
    EXPECT_EQ(d[0].state, r.state);
    EXPECT_NE(d[0].message.find(r.message), std::string::npos) << d[0].message;
    EXPECT_EQ(d[0].subclass_origin, "ODBC 2.0");
  }
  // Nothing of a refusal reached the statement.
  ASSERT_EQ(odbc2_.GetStmtOption(stmt_h_, SQL_ROWSET_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, (keyset_mask & SQL_CA2_READ_ONLY_CONCURRENCY) != 0 ? 10u : 3u);
  EXPECT_EQ(odbc2_.SetScrollOptions(reinterpret_cast<SQLHSTMT>(dbc_h_), 1, 0, 1), SQL_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Targets, Odbc2Client, kTargets, target_name);

// isql without -3 is unixODBC's ODBC 2 application; both runs go through the
// driver manager to the bridge.
class Odbc2Isql : public StatementTest {
 protected:
  // The sanitizer build's driver needs the sanitizer's runtime in a program
  // built without it, loaded first.
  static std::string preload() {
#ifdef __SANITIZE_ADDRESS__
    std::string files;
    for (const char* name : {"libasan.so", "libubsan.so", "libstdc++.so"}) files += tw::testing::compiler_file(name) + " ";
    return "LD_PRELOAD='" + files + "' ASAN_OPTIONS=detect_leaks=0 ";
#else
    return "";
#endif
  }

  // What isql printed; the client's trace of that isql process into *log.
  std::string isql(const std::string& options, std::string* log = nullptr) {
    const std::string out = dir_.file("isql" + options + ".out");
    const std::set<std::string> before = traces();
    const std::string command = preload() + "isql bridge -b -v " + options + " < " + dir_.file("script.sql") +
                                " > " + out + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(out);
    if (log != nullptr) {
      log->clear();
      for (const std::string& t : traces()) {
        if (before.count(t) == 0) *log += read_file(t);
      }
    }
    return read_file(out);
  }

  std::set<std::string> traces() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind("vevivuvizir.oze_", 0) == 0) out.insert(entry.path().string());
    }
    return out;
  }
};

TEST_P(Odbc2Isql, PlainIsqlPrintsWhatIsql3Prints) {
  write_file(dir_.file("script.sql"),
             "CREATE TABLE iq (id INTEGER, name VARCHAR(20), amount NUMERIC(10,2), day DATE)\n"
             "INSERT INTO iq VALUES (1, 'alpha', 1.50, '2026-12-27')\n"
             "INSERT INTO iq VALUES (2, NULL, -20.25, '2001-01-01')\n"
             "SELECT id, name, amount, day FROM iq ORDER BY id\n"
             "SELECT COUNT(*) FROM iq WHERE name IS NULL\n"
             "UPDATE iq SET name = 'beta' WHERE id = 2\n"
             "SELECT name FROM iq ORDER BY id\n"
             "DROP TABLE iq\n");
  std::string log3, log2;
  const std::string odbc3 = isql("-3", &log3);
  const std::string odbc2 = isql("", &log2);
  // The driver manager hands the ODBC 2 application's calls to the
  // client's ODBC 2 entry points.
  for (const char* line : {"-SQLAllocConnect(...)=0", "-SQLFreeConnect(...)=0"}) {
    EXPECT_NE(log2.find(line), std::string::npos) << line << "\n" << log2;
    EXPECT_EQ(log3.find(line), std::string::npos) << line << "\n" << log3;
  }
  EXPECT_NE(log2.find("-SQLAllocStmt(...)=0"), std::string::npos) << log2;
  EXPECT_NE(odbc3.find("alpha"), std::string::npos) << odbc3;
  EXPECT_NE(odbc3.find("beta"), std::string::npos) << odbc3;
  EXPECT_EQ(odbc3.find("ERROR"), std::string::npos) << odbc3;
  EXPECT_EQ(odbc2, odbc3);

  // A failing statement: the same message, its state as each version
  // names it.
  write_file(dir_.file("script.sql"), "SELECT * FROM no_such_table\n");
  const std::string failed3 = isql("-3");
  const std::string failed2 = isql("");
  EXPECT_NE(failed3.find("no_such_table"), std::string::npos) << failed3;
  std::string renamed = failed3;
  for (const auto& [odbc3_state, odbc2_state] : {std::pair{"[HY000]", "[S1000]"}, std::pair{"[42S02]", "[S0002]"}}) {
    for (size_t at = renamed.find(odbc3_state); at != std::string::npos; at = renamed.find(odbc3_state, at)) {
      renamed.replace(at, 7, odbc2_state);
    }
  }
  EXPECT_EQ(failed2, renamed);
}

INSTANTIATE_TEST_SUITE_P(Targets, Odbc2Isql, kTargets, target_name);

}  // namespace
}  // namespace tw::bridge::client::testing
