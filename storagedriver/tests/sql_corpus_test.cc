// The SQL engine against records in the form of the sqllogictest corpus,
// through the unixODBC driver manager, the engine's driver and this storage
// driver over its own dictionary (tables made by CREATE TABLE in the test's
// folder): samples of the corpus's select4 and select5 files (joins of 3 to 64
// tables restricted by IN lists and equalities, UNION chains) and cases of our
// own answered by SQLite, every answer compared with the file's. Also a long
// query cancelled from another thread, and two threads on one connection.
#include <openssl/evp.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

// Bounds every statement of the tests: a join that went exponential again
// fails here instead of running on.
constexpr SQLULEN kQueryTimeout = 120;

// One record of a corpus file.
struct Record {
  int line = 0;
  bool query = false;
  bool expect_ok = true;
  std::string types;
  std::string sort = "nosort";
  std::string sql;
  std::vector<std::string> expected;
};

std::vector<Record> read_records(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<Record> out;
  for (size_t i = 0; i < lines.size();) {
    const std::string& head = lines[i];
    if (head.empty() || head[0] == '#') {
      ++i;
      continue;
    }
    Record r;
    r.line = static_cast<int>(i + 1);
    std::istringstream words(head);
    std::string kind;
    words >> kind;
    if (kind == "statement") {
      std::string outcome;
      words >> outcome;
      r.expect_ok = outcome == "ok";
    } else {
      r.query = true;
      words >> r.types;
      if (!(words >> r.sort)) r.sort = "nosort";
    }
    for (++i; i < lines.size() && !lines[i].empty() && lines[i] != "----"; ++i) {
      r.sql += (r.sql.empty() ? "" : "\n") + lines[i];
    }
    if (i < lines.size() && lines[i] == "----") {
      for (++i; i < lines.size() && !lines[i].empty(); ++i) r.expected.push_back(lines[i]);
    }
    out.push_back(r);
  }
  return out;
}

std::string md5_of_values(const std::vector<std::string>& values) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (const std::string& v : values) {
    EVP_DigestUpdate(ctx, v.data(), v.size());
    EVP_DigestUpdate(ctx, "\n", 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char byte[3];
  for (unsigned int k = 0; k < length; ++k) {
    std::snprintf(byte, sizeof byte, "%02x", digest[k]);
    hex += byte;
  }
  return hex;
}

// A value as the corpus prints it by the record's column type.
std::string render(const std::string& text, bool null, char type) {
  if (null) return "NULL";
  if (type == 'I') return std::to_string(std::strtoll(text.c_str(), nullptr, 10));
  if (type == 'R') {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::strtod(text.c_str(), nullptr));
    return buffer;
  }
  return text.empty() ? "(empty)" : text;
}

std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

class CorpusTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    const std::string data = dir_.file("data");
    const std::string engine = dir_.file("engine");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(engine);
    write_settings(std::string("Driver = ") + TW_ENGINE_DRIVER_LIBRARY +
                   "\nRDI Count = 1\ntarget_driver1 = " + TW_PELAGO_RDI_LIBRARY +
                   "\ntarget_string1 = schema_path=" + schema_dir() + ";data_path=" + data +
                   ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY + "\nproduct_adapter = 0\ntmp_path = " +
                   data + "/\nschema_path = " + engine + "\n");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    dbc_ = connect_owner();
    ASSERT_NE(dbc_, nullptr);
  }

  void TearDown() override {
    for (SQLHDBC c : connections_) {
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    PelagoConnectTest::TearDown();
  }

  SQLHDBC connect_owner() {
    SQLHDBC c = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
    const std::string in = "DSN=" + dsn_ + ";UID=dbo;PWD=Secret1";
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &length,
                                        SQL_DRIVER_NOPROMPT))) {
      ADD_FAILURE() << "connect: " << diagnostic(SQL_HANDLE_DBC, c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
      return nullptr;
    }
    connections_.push_back(c);
    return c;
  }

  // Runs the statement on a handle of its own; rows (values as text, NULL
  // as "NULL") into *rows when given; "" or the first diagnostic.
  std::string execute(SQLHDBC c, const std::string& sql, std::vector<std::vector<std::string>>* rows) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeout), 0);
    std::string failure;
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      failure = diagnostic(SQL_HANDLE_STMT, s);
      if (failure.empty()) failure = "error";
    } else if (rows != nullptr) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s, &columns);
      while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        std::vector<std::string> row;
        for (SQLUSMALLINT n = 1; n <= columns; ++n) {
          char buffer[512] = {};
          SQLLEN indicator = 0;
          SQLGetData(s, n, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
          row.push_back(indicator == SQL_NULL_DATA ? std::string("\x01") : std::string(buffer));
        }
        rows->push_back(row);
      }
      if (rc != SQL_NO_DATA) failure = diagnostic(SQL_HANDLE_STMT, s);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return failure;
  }

  // Every record of the corpus file, its answer compared with the file's.
  void run_file(const std::string& name) {
    const std::vector<Record> records = read_records(std::string(TW_RDI_CORPUS_DIR) + "/" + name);
    ASSERT_FALSE(records.empty()) << name;
    for (const Record& r : records) {
      SCOPED_TRACE(name + ":" + std::to_string(r.line) + " " + r.sql);
      std::vector<std::vector<std::string>> rows;
      const std::string failure = execute(dbc_, r.sql, r.query ? &rows : nullptr);
      if (!r.query) {
        EXPECT_EQ(failure.empty(), r.expect_ok) << failure;
        continue;
      }
      ASSERT_EQ(failure, "");
      std::vector<std::vector<std::string>> shown;
      for (const auto& row : rows) {
        std::vector<std::string> values;
        for (size_t j = 0; j < row.size(); ++j) {
          const char type = j < r.types.size() ? r.types[j] : 'T';
          values.push_back(render(row[j], row[j] == "\x01", type));
        }
        shown.push_back(values);
      }
      if (r.sort == "rowsort") std::sort(shown.begin(), shown.end());
      std::vector<std::string> values;
      for (const auto& row : shown) values.insert(values.end(), row.begin(), row.end());
      if (r.sort == "valuesort") std::sort(values.begin(), values.end());
      const std::string hashed = " values hashing to ";
      if (r.expected.size() == 1 && r.expected[0].find(hashed) != std::string::npos) {
        const std::string& e = r.expected[0];
        EXPECT_EQ(std::to_string(values.size()) + hashed + md5_of_values(values), e);
      } else {
        EXPECT_EQ(values, r.expected);
      }
    }
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  std::vector<SQLHDBC> connections_;
};

// The 3- and 6-table joins with IN lists, ORs and BETWEEN on single tables
// (210 combinations of 7, 5 and 6 rows), equality joins through indexes, the
// UNION chains of both mixes with and without ORDER BY, and ORDER BY aliases
// that are also column names.
TEST_F(CorpusTest, EngineCasesAnswerAsSqliteDoes) { run_file("engine_cases.test"); }

// Nine tables of 128 rows with sixteen indexes; 3-, 6- and 7-table joins of
// IN lists and equalities, and UNION chains that mix UNION and UNION ALL.
TEST_F(CorpusTest, Select4SampleAnswersAsTheCorpusSays) { run_file("select4_sample.test"); }

// Sixty-four tables of ten rows joined 4, 32 and 64 at a time by chains of
// equalities.
TEST_F(CorpusTest, Select5SampleJoinsOf32And64TablesAnswer) { run_file("select5_sample.test"); }

// A statement that reads a five-fold cross join (24 million rows) in one
// thread, cancelled from another: the running call ends with "HY008", and
// the statement and its connection run the next queries.
TEST_F(CorpusTest, CancelFromAnotherThreadEndsTheRunningQuery) {
  ASSERT_EQ(execute(dbc_, "CREATE TABLE c (a INTEGER)", nullptr), "");
  for (int k = 1; k <= 30; ++k) {
    ASSERT_EQ(execute(dbc_, "INSERT INTO c VALUES (" + std::to_string(k) + ")", nullptr), "");
  }
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  std::atomic<bool> done{false};
  SQLRETURN executed = SQL_SUCCESS;
  SQLRETURN fetched = SQL_SUCCESS;
  std::string state;
  std::thread worker([&] {
    executed = SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM c c1, c c2, c c3, c c4, c c5 "
                                          "WHERE c1.a + c2.a + c3.a + c4.a + c5.a > 0", SQL_NTS);
    if (SQL_SUCCEEDED(executed)) fetched = SQLFetch(s);
    state = diagnostic(SQL_HANDLE_STMT, s);
    done = true;
  });
  // Until the call ends: a cancel that comes between the execution and the
  // fetch finds nothing running and is for no call.
  for (int k = 0; k < 600 && !done; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
      EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    }
  }
  worker.join();
  EXPECT_TRUE(executed == SQL_ERROR || fetched == SQL_ERROR) << executed << " " << fetched;
  EXPECT_EQ(state, "HY008 [Tarnwick ODBC]Operation canceled");

  // The statement and the connection go on.
  SQLFreeStmt(s, SQL_CLOSE);
  ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM c c1, c c2 WHERE c1.a = c2.a", SQL_NTS), SQL_SUCCESS)
      << diagnostic(SQL_HANDLE_STMT, s);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLINTEGER count = 0;
  SQLLEN indicator = 0;
  SQLGetData(s, 1, SQL_C_SLONG, &count, 0, &indicator);
  EXPECT_EQ(count, 30);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  std::vector<std::vector<std::string>> rows;
  EXPECT_EQ(execute(dbc_, "SELECT max(a) FROM c", &rows), "");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"30"}}));
  // A cancel with nothing running changes nothing.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT a FROM c WHERE a = 7", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Two threads on one connection: one runs a join again and again on its
// statement while the other makes, runs and frees statements of its own.
// Every call of one waits for the other's to end, so both get their rows.
TEST_F(CorpusTest, TwoThreadsOnOneConnectionTakeTurns) {
  ASSERT_EQ(execute(dbc_, "CREATE TABLE p (a INTEGER, b VARCHAR(10))", nullptr), "");
  for (int k = 1; k <= 20; ++k) {
    ASSERT_EQ(execute(dbc_, "INSERT INTO p VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "')",
                      nullptr),
              "");
  }
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  auto joins = [&] {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s) != SQL_SUCCESS) {
      ++failures;
      return;
    }
    for (int r = 0; r < kRounds; ++r) {
      if (SQLExecDirect(s, (SQLCHAR*)"SELECT p1.a, p2.b FROM p p1, p p2 WHERE p1.a = p2.a", SQL_NTS) !=
          SQL_SUCCESS) {
        ++failures;
        continue;
      }
      int rows = 0;
      while (SQLFetch(s) == SQL_SUCCESS) {
        char text[32] = {};
        SQLLEN indicator = 0;
        SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &indicator);
        ++rows;
      }
      if (rows != 20) ++failures;
      SQLFreeStmt(s, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  };
  auto statements = [&] {
    for (int r = 0; r < kRounds; ++r) {
      SQLHSTMT s = nullptr;
      if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s) != SQL_SUCCESS) {
        ++failures;
        continue;
      }
      const std::string sql = "SELECT b FROM p WHERE a = " + std::to_string(r % 20 + 1);
      char text[32] = {};
      SQLLEN indicator = 0;
      if (SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS) != SQL_SUCCESS || SQLFetch(s) != SQL_SUCCESS ||
          SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &indicator) != SQL_SUCCESS ||
          std::string(text) != "row " + std::to_string(r % 20 + 1)) {
        ++failures;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  };
  std::thread first(joins);
  std::thread second(statements);
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tw::pelago::testing
