// SQL over the sample Pelago installation end to end: an application of the
// unixODBC driver manager, the engine's driver libtwdb32v20 and this storage
// driver behind it. Every table read back equals the CSV written beside its
// data file, also through pyodbc, sql and isql; INSERT, UPDATE and DELETE
// under the data source's rights; a rollback that cannot undo; positioned
// updates through a keyset cursor on rows whose row ids hold zero bytes;
// DDL refused over Pelago's dictionary and, with the product adapter off,
// run over the driver's own: files and dictionary rows made, changed and
// removed, and an ALTER that runs out of disk leaving both as they were.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isam/px7_isam.h"
#include "storagedriver/tests/connect_fixture.h"
#include "storagedriver/tests/in_child.h"
#include "storagedriver/tests/lock_holder.h"
#include "tw/testing/compared_numbers.h"
#include "tw/testing/sanitizer_preload.h"

namespace tw::pelago::testing {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One CSV line as its fields: quotes removed, NULL (an empty field) as nullopt.
std::vector<std::optional<std::string>> csv_fields(const std::string& line) {
  std::vector<std::optional<std::string>> out;
  size_t i = 0;
  for (;;) {
    if (i < line.size() && line[i] == '"') {
      std::string v;
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            v += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          v += line[i];
        }
      }
      out.emplace_back(v);
    } else {
      const size_t end = line.find(',', i);
      const std::string v = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      if (v.empty()) out.emplace_back(std::nullopt); else out.emplace_back(v);
      i = end == std::string::npos ? line.size() : end;
    }
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::string csv_quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A Python function that writes a fetched value as the CSV oracle does.
const char* const kPythonCsvText =
    "def text(v):\n"
    "    if v is None: return ''\n"
    "    if isinstance(v, str): return '\"' + v.replace('\"', '\"\"') + '\"'\n"
    "    if isinstance(v, bool): return '1' if v else '0'\n"
    "    if isinstance(v, float):\n"
    "        r = repr(v)\n"
    "        return r[:-2] if r.endswith('.0') else r\n"
    "    if isinstance(v, (datetime.date, datetime.time)): return v.isoformat()\n"
    "    if isinstance(v, (bytes, bytearray)): return v.hex()\n"
    "    return str(v)\n";

class EndToEndTest : public PelagoConnectTest {
 protected:
  void TearDown() override {
    for (SQLHDBC c : connections_) {
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    if (odbc_env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, odbc_env_);
    PelagoConnectTest::TearDown();
  }

  // A data source of the engine's driver with the storage driver over the
  // installation at root, and the given lines (rights settings); target
  // adds settings of the storage driver (";k=v...").
  void data_source(const std::string& root, const std::string& more, const std::string& target = "") {
    write_settings(std::string("Driver = ") + TW_ENGINE_DRIVER_LIBRARY +
                   "\nRDI Count = 1\ntarget_driver1 = " + TW_PELAGO_RDI_LIBRARY +
                   "\ntarget_string1 = pelago_path=" + root + ";schema_path=" + schema_dir() +
                   ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY + target + "\nschema_path = " + engine_dir() +
                   "\n" + more);
  }

  // The engine's own schema store (views, constraints), kept in the test's folder.
  std::string engine_dir() const {
    const std::string dir = dir_.file("engine");
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::string connection_string(const std::string& user, const std::string& password) const {
    return std::string("DSN=") + dsn_ + ";UID=" + user + ";PWD=" + password;
  }

  // A connection through the driver manager; nullptr (with the message) on failure.
  SQLHDBC open(const std::string& user, const std::string& password) {
    if (odbc_env_ == nullptr) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &odbc_env_), SQL_SUCCESS);
      SQLSetEnvAttr(odbc_env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    SQLHDBC c = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, odbc_env_, &c), SQL_SUCCESS);
    const std::string in = connection_string(user, password);
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnect(c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out,
                                          &length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      ADD_FAILURE() << "connect " << user << ": " << diagnostic(SQL_HANDLE_DBC, c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
      return nullptr;
    }
    connections_.push_back(c);
    return c;
  }

  SQLHDBC manager() { return open("manager", kManagerPassword); }

  // A new installation whose benchmark table holds the given rows, under a
  // data source that allows UPDATE (or the rights given), with the storage
  // driver's settings given; its folder.
  std::string updatable_installation(int big_rows, const std::string& rights = "allow_update = 1\n",
                                     const std::string& target = "") {
    const std::string big = dir_.file("big");
    fixture::Options options;
    options.root = big;
    options.big_rows = big_rows;
    fixture::writeInstallation(options);
    data_source(big, rights, target);
    return big;
  }

  // An exact statistics request (SQL_ENSURE, every index), by default for
  // DEMO.ST_STOCK without a catalogue.
  static SQLHSTMT start_statistics(SQLHDBC c, const char* table = "ST_STOCK", const char* catalog = nullptr) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, (SQLCHAR*)catalog, catalog ? SQL_NTS : 0, (SQLCHAR*)"DEMO", SQL_NTS,
                                            (SQLCHAR*)table, SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE)))
        << diagnostic(SQL_HANDLE_STMT, s);
    return s;
  }

  // The next rows of a request (at most limit), as "name ordinal column cardinality".
  static std::vector<std::string> statistics_rows(SQLHSTMT s, size_t limit) {
    std::vector<std::string> out;
    while (out.size() < limit && SQL_SUCCEEDED(SQLFetch(s))) {
      char name[129] = {}, column[129] = {};
      SQLINTEGER ordinal = 0, cardinality = -1;
      SQLLEN n = 0;
      SQLGetData(s, 6, SQL_C_CHAR, name, sizeof name, &n);
      SQLGetData(s, 8, SQL_C_SLONG, &ordinal, 0, &n);
      SQLGetData(s, 9, SQL_C_CHAR, column, sizeof column, &n);
      SQLGetData(s, 11, SQL_C_SLONG, &cardinality, 0, &n);
      out.push_back(std::string(name) + " " + std::to_string(ordinal) + " " + column + " " +
                    std::to_string(cardinality));
    }
    return out;
  }

  // Every row of one such request.
  static std::vector<std::string> all_statistics(SQLHDBC c, const char* table = "ST_STOCK",
                                                 const char* catalog = nullptr) {
    SQLHSTMT s = start_statistics(c, table, catalog);
    std::vector<std::string> out = statistics_rows(s, 100);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // "STATE message" of a handle's first diagnostic record.
  static std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  struct Outcome {
    SQLRETURN rc;
    SQLLEN rows;
    std::string diagnostic;
  };

  // Runs one statement on its own handle: its result, row count and first diagnostic.
  Outcome run(SQLHDBC c, const std::string& sql) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    Outcome o{SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS), -1, ""};
    if (SQL_SUCCEEDED(o.rc)) SQLRowCount(s, &o.rows);
    o.diagnostic = diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return o;
  }

  // A statement prepared on its own handle with two integer parameters bound
  // to first and second; nullptr when the prepare failed.
  SQLHSTMT prepared_with_two_integers(SQLHDBC c, const char* sql, SQLINTEGER* first, SQLINTEGER* second) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    if (SQLPrepare(s, (SQLCHAR*)sql, SQL_NTS) != SQL_SUCCESS) {
      ADD_FAILURE() << sql << ": " << diagnostic(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return nullptr;
    }
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, first, 0, nullptr);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, second, 0, nullptr);
    return s;
  }

  // Runs a statement that must succeed.
  void ok(SQLHDBC c, const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  }

  // The current row of a statement as a CSV line, each column in the form of
  // the oracle by its SQL type.
  static std::string csv_row(SQLHSTMT s, SQLSMALLINT columns) {
    std::string line;
    for (SQLUSMALLINT n = 1; n <= columns; ++n) {
      if (n > 1) line += ',';
      SQLCHAR name[128];
      SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(s, n, name, sizeof name, &name_length, &type, &size, &digits, &nullable);
      SQLLEN indicator = 0;
      std::string v;
      switch (type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: {
          std::vector<char> buf(size + 2);
          SQLGetData(s, n, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &indicator);
          v = csv_quoted(buf.data());
          break;
        }
        case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: {
          int64_t i = 0;
          SQLGetData(s, n, SQL_C_SBIGINT, &i, sizeof i, &indicator);
          v = std::to_string(i);
          break;
        }
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
          double d = 0;
          SQLGetData(s, n, SQL_C_DOUBLE, &d, sizeof d, &indicator);
          v = shortest(d);
          break;
        }
        case SQL_BINARY: case SQL_VARBINARY: {
          unsigned char buf[256];
          SQLGetData(s, n, SQL_C_BINARY, buf, sizeof buf, &indicator);
          static const char* hex = "0123456789abcdef";
          for (SQLLEN i = 0; i < indicator; ++i) {
            v += hex[buf[i] >> 4];
            v += hex[buf[i] & 15];
          }
          break;
        }
        default: {
          char buf[256];
          SQLGetData(s, n, SQL_C_CHAR, buf, sizeof buf, &indicator);
          v = buf;
        }
      }
      if (indicator != SQL_NULL_DATA) line += v;
    }
    return line;
  }

  // Each row of a query's answer, its columns joined by commas.
  std::vector<std::string> rows_of(SQLHDBC h, const std::string& sql) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h, &s), SQL_SUCCESS);
    std::vector<std::string> rows;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      rows.push_back("error " + diagnostic(SQL_HANDLE_STMT, s));
    } else {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s, &columns);
      SQLRETURN rc;
      while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) rows.push_back(csv_row(s, columns));
      if (rc != SQL_NO_DATA) rows.push_back("fetch failed " + diagnostic(SQL_HANDLE_STMT, s));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rows;
  }

  // The storage driver's log file of this process for the "logfile" setting base.
  static std::string process_log(const std::string& base) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%06d", static_cast<int>(getpid()));
    return base + "_" + pid + ".log";
  }

  // An installation of big_rows benchmark rows with the rights given, whose
  // driver logs its index scores (log bit 64); the log file.
  std::string scored_installation(int big_rows, const std::string& rights) {
    const std::string log = dir_.file("rdi");
    updatable_installation(big_rows, rights, ";logging=64;logfile=" + log);
    return process_log(log);
  }

  // An installation like the one scored_installation writes, whose dictionary
  // keys all name a column no table has, under a second connection: there no
  // table shows an index, and every condition is answered by a scan.
  SQLHDBC unindexed_connection(int big_rows) {
    fixture::Options options;
    options.root = dir_.file("unindexed");
    options.big_rows = big_rows;
    fixture::writeInstallation(options);
    const std::string dbkey = dir_.file("unindexed") + "/master/rw/dbkey";
    const int rc = tw::testing::in_child([&] {
      const int fd = px7_isopen(dbkey.c_str(), ISM_INOUT | ISM_MANULOCK);
      dictinfo info{};
      if (fd < 0 || px7_isindexinfo(fd, &info, 0) != 0) return 2;
      std::vector<char> record(static_cast<size_t>(info.di_recsize) + 1, '\0');
      keydesc order{};
      if (px7_isstart(fd, &order, 0, record.data(), ISR_FIRST) != 0) return 3;
      while (px7_isread(fd, record.data(), ISR_NEXT) == 0) {
        // Part i's column name: 20 bytes at 54 + 21 i.
        for (int part = 0; part < 8; ++part) {
          char* name = record.data() + 54 + 21 * part;
          if (name[0] == '\0' || name[0] == ' ') continue;
          std::memset(name, ' ', 20);
          std::memcpy(name, "no_column", 9);
        }
        if (px7_isrewcurr(fd, record.data()) != 0) return 4;
      }
      px7_isclose(fd);
      return 0;
    });
    EXPECT_EQ(rc, 0);
    data_source(dir_.file("unindexed"), "");
    return manager();
  }

  // Whether the statement's start gave any index a score (log bit 64).
  static bool index_scored(const std::string& log_file, const std::function<void()>& statement) {
    const size_t before = read_file(log_file).size();
    statement();
    const std::string added = read_file(log_file).substr(before);
    for (const std::string& line : lines_of(added)) {
      if (line.find("-> Index ") != std::string::npos && line.find("FASTMODE") == std::string::npos &&
          line.find("Score 0.000000") == std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The rows of one execution of a prepared statement; a failed execution
  // is a row of its own.
  static std::vector<std::string> executed_rows(SQLHSTMT s) {
    std::vector<std::string> got;
    if (!SQL_SUCCEEDED(SQLExecute(s))) return {"error " + diagnostic(SQL_HANDLE_STMT, s)};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    while (SQL_SUCCEEDED(SQLFetch(s))) got.push_back(csv_row(s, columns));
    SQLFreeStmt(s, SQL_CLOSE);
    return got;
  }

  static std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // SELECT * of a table as the oracle's CSV text: names, then the rows.
  std::string select_csv(SQLHDBC c, const std::string& table, const std::string& tail = "") {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    const std::string sql = std::string("SELECT * FROM ") + table + tail;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      const std::string d = diagnostic(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return std::string("error ") + d;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    std::string text;
    for (SQLUSMALLINT n = 1; n <= columns; ++n) {
      SQLCHAR name[128];
      SQLSMALLINT length = 0;
      SQLColAttribute(s, n, SQL_DESC_NAME, name, sizeof name, &length, nullptr);
      text += std::string(n > 1 ? "," : "") + reinterpret_cast<char*>(name);
    }
    text += '\n';
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) text += csv_row(s, columns) + '\n';
    if (rc != SQL_NO_DATA) text += std::string("fetch failed: ") + diagnostic(SQL_HANDLE_STMT, s) + '\n';
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return text;
  }

  // The oracle of a data file below root.
  std::string oracle(const std::string& file) const { return read_file(root() + "/" + file + ".csv"); }

  // A program run with the sanitizer runtime preloaded (the libraries are
  // built with it), its standard output and exit status.
  struct Program {
    int status;
    std::string out;
  };
  Program outside(const std::string& command) {
    const std::string preload = tw::testing::sanitizer_preload();
    const std::string full =
        std::string("LD_PRELOAD='") + preload + "' ASAN_OPTIONS=detect_leaks=0 " + command + " 2>" + dir_.file("stderr.txt");
    Program p{-1, ""};
    FILE* f = popen(full.c_str(), "r");
    if (f == nullptr) return p;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) p.out.append(buffer, n);
    const int status = pclose(f);
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return p;
  }

  // A python3 script run as the manager: its connection string is its
  // first argument.
  Program python(const std::string& name, const std::string& script) {
    std::ofstream(dir_.file(name)) << script;
    return outside(std::string("/usr/bin/python3 ") + dir_.file(name) + " '" +
                   connection_string("manager", kManagerPassword) + "'");
  }

  SQLHENV odbc_env_ = nullptr;
  std::vector<SQLHDBC> connections_;
};

// The schema an SQL client names a data file's table by: the company whose
// folder holds it; the master files are seen from every company.
std::string schema_of(const std::string& path) {
  if (path.rfind("data/demo/", 0) == 0 || path.rfind("master/", 0) == 0) return "demo";
  if (path.rfind("abs/", 0) == 0) return "abs";
  return "";  // inactive or unlisted companies show no schema
}

// Every table of every company, in every place its file is found, reads back
// through the driver manager as the oracle beside its data file: each type,
// the row id and unique-id columns, spare columns hidden; the names in any case.
TEST_F(EndToEndTest, SelectStarOfEveryTableEqualsItsCsv) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  int compared = 0;
  for (const fixture::DumpedTable& t : fixture::dumpInstallation(root())) {
    const std::string schema = schema_of(t.path);
    if (schema.empty()) continue;
    SCOPED_TRACE(t.path);
    EXPECT_EQ(select_csv(c, schema + "." + t.table), oracle(t.path));
    ++compared;
  }
  EXPECT_GE(compared, 15);
  // Names are matched without regard to case.
  EXPECT_EQ(select_csv(c, "Demo.St_Stock"), oracle("data/demo/ststock"));
  EXPECT_EQ(select_csv(c, "DEMO.ALLTYPES"), oracle("data/demo/alltypes"));
}

// Equality on the second part of a two-part key (category, dated) reads the
// skip scan: each category's entries of that date, then on to the next
// category, ending at the end of the index. The rows are the oracle's rows of
// that date, whatever the order.
TEST_F(EndToEndTest, EqualityOnAKeysSecondPartSkipsThroughItsFirst) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> rows = lines_of(oracle("data/demo/bigtable"));
  ASSERT_GT(rows.size(), 2u);
  // DATED is the sixth field; the first row's date is looked for.
  auto field = [](const std::string& line, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = line.find(',', start) + 1;
    return line.substr(start, line.find(',', start) - start);
  };
  ASSERT_EQ(field(rows[0], 5), "DATED");
  const std::string date = field(rows[1], 5);
  std::vector<std::string> expected;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (field(rows[i], 5) == date) expected.push_back(field(rows[i], 0));
  }
  std::vector<std::string> got;
  const std::vector<std::string> read =
      lines_of(select_csv(c, "demo.bigtable", " WHERE dated = {d '" + date + "'}"));
  for (size_t i = 1; i < read.size(); ++i) got.push_back(field(read[i], 0));
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// The same skip scan, run again and again on one connection while another
// one changes the table, answers as the condition read in record order (an
// OR branch no row meets keeps every index out): over many categories, after
// every row was moved to one category, and after every row was deleted; for
// dates with rows and one without.
TEST_F(EndToEndTest, SkipScansOverManyLeadingValuesOneAndNoneAnswerAsRecordOrder) {
  updatable_installation(3000, "allow_update = 1\nallow_delete = 1\n");
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  std::vector<std::string> dates =
      rows_of(c, "SELECT dated FROM demo.bigtable WHERE id IN (1, 2, 1500, 3000)");
  ASSERT_EQ(dates.size(), 4u);
  dates.push_back("1990-01-01");
  const std::string select = "SELECT id, category, dated, note FROM demo.bigtable WHERE dated = {d '";
  auto check = [&](const char* when, bool rows) {
    for (int round = 0; round < 2; ++round) {
      for (const std::string& date : dates) {
        SCOPED_TRACE(std::string(when) + ", " + date);
        const std::vector<std::string> got = rows_of(c, select + date + "'}");
        EXPECT_EQ(sorted(got), sorted(rows_of(c, select + date + "'} OR note = '~'")));
        if (date == dates[0]) {
          EXPECT_EQ(got.empty(), !rows);
        }
      }
    }
  };
  check("many categories", true);
  for (const char* change : {"UPDATE demo.bigtable SET category = 'PART'", "DELETE FROM demo.bigtable"}) {
    const Outcome o = run(other, change);
    ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << change << ": " << o.diagnostic;
    EXPECT_EQ(o.rows, 3000) << change;
    check(change, change[0] == 'U');
  }
}

// Connections on several threads at once, each on an environment of its own:
// connecting, reading through every access path and changing rows on one
// thread leaves every other thread's answers as one connection alone gives
// them, and every change is kept.
TEST_F(EndToEndTest, ConnectionsOnSeveralThreadsAtOnceAnswerAsOneAlone) {
  updatable_installation(2000);
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> dates = rows_of(c, "SELECT dated FROM demo.bigtable WHERE id = 7");
  ASSERT_EQ(dates.size(), 1u);
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) FROM demo.bigtable WHERE qty < 100",
      "SELECT id, category, dated, note FROM demo.bigtable WHERE id BETWEEN 500 AND 540",
      "SELECT category, COUNT(*), MIN(id) FROM demo.bigtable GROUP BY category",
      "SELECT id, category, note FROM demo.bigtable WHERE dated = {d '" + dates[0] + "'}",
      "SELECT b.id, b.qty FROM demo.bigtable a, demo.bigtable b WHERE a.id = b.id AND a.id < 30"};
  std::vector<std::vector<std::string>> expected;
  for (const std::string& q : queries) expected.push_back(rows_of(c, q));
  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::vector<std::string> problems(kThreads);
  auto work = [&](int t) {
    std::string& problem = problems[t];
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string in = connection_string("manager", kManagerPassword);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT))) {
      problem = "connect: " + diagnostic(SQL_HANDLE_DBC, dbc);
    }
    for (int round = 0; round < kRounds && problem.empty(); ++round) {
      for (size_t i = 0; i < queries.size() && problem.empty(); ++i) {
        if (rows_of(dbc, queries[i]) != expected[i]) problem = "round " + std::to_string(round) + ": " + queries[i];
      }
      // Rows of this thread's own, in a column no query reads.
      const std::string change = "UPDATE demo.bigtable SET amount = " + std::to_string(round) +
                                 " WHERE id BETWEEN " + std::to_string(1001 + 10 * t) + " AND " +
                                 std::to_string(1005 + 10 * t);
      const Outcome o = run(dbc, change);
      if (problem.empty() && (!SQL_SUCCEEDED(o.rc) || o.rows != 5)) problem = change + ": " + o.diagnostic;
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  for (int t = 0; t < kThreads; ++t) {
    const std::string ids = std::to_string(1001 + 10 * t) + " AND " + std::to_string(1005 + 10 * t);
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM demo.bigtable WHERE amount = " + std::to_string(kRounds - 1) +
                             " AND id BETWEEN " + ids),
              std::vector<std::string>{"5"})
        << "thread " << t;
  }
}

// A range on a key's leading part starts that index at its low end and ends
// past its high end; the rows are those the same condition gives when it is
// only an OR's branch, which no index serves, read in record order. The log's
// scores tell whether an index was started.
// A join's inner table is started again for every outer row with the same
// equalities and a new key value. Each join answers as the same join whose
// key no index serves (an OR branch no row meets): outer keys in key order,
// falling and rising, missing and repeated; duplicates and NULLs on the
// inner side; text keys, one ordered downwards; the key beside a constant;
// the row id. Then another connection changes the inner table (deleted
// rows, moved keys, texts with trailing blanks that now meet) and every join, a prepared
// one run again among them, answers as its unkeyed form once more.
TEST_F(EndToEndTest, JoinsRestartingTheInnerTableAnswerAsUnkeyedJoins) {
  updatable_installation(300, "allow_update = 1\nallow_delete = 1\n");
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  auto sorted = [](std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  struct Join {
    const char* query;  // SELECT ... FROM ... WHERE
    const char* key;
    const char* never;  // an OR branch no row meets
    bool empty_at_first;  // no row matches before the change
  };
  const char* const big = "FROM demo.bigtable a, demo.bigtable b WHERE ";
  const Join joins[] = {
      {"SELECT a.id, a.code, b.category, b.amount ", "a.id = b.id", "b.note = '~'", false},
      {"SELECT a.id, a.qty, b.id, b.code ", "b.id = a.qty", "b.note = '~'", false},
      {"SELECT a.id, b.id ", "b.code = a.code", "b.note = '~'", false},
      {"SELECT a.id, b.id, b.note ", "b.note = a.note AND a.id < 40", "b.code = '~'", false},
      {"SELECT a.id, b.id, b.qty ", "b.id = a.qty AND b.qty > 100", "b.note = '~'", false},
      {"SELECT a.id, b.id, b.category ", "b.category = a.note", "b.note = '~'", true},
      {"SELECT a.id, b.id, b.code ", "b.isam_rowid = a.qty", "b.note = '~'", false},
  };
  const std::string orders =
      "SELECT h.order_no, h.customer, d.line_no, d.product FROM demo.sop_order_header h, demo.sop_order_detail d "
      "WHERE ";
  auto check_all = [&](const char* when, bool first) {
    for (const Join& j : joins) {
      SCOPED_TRACE(std::string(when) + ": " + j.key);
      const std::vector<std::string> got = rows_of(c, std::string(j.query) + big + j.key);
      const std::vector<std::string> want =
          rows_of(c, std::string(j.query) + big + "(" + j.key + ") OR " + j.never);
      EXPECT_EQ(sorted(got), sorted(want));
      EXPECT_EQ(got.empty(), j.empty_at_first && first);
    }
    SCOPED_TRACE(std::string(when) + ": orders");
    const std::vector<std::string> got = rows_of(c, orders + "h.order_no = d.order_no");
    EXPECT_EQ(sorted(got), sorted(rows_of(c, orders + "(h.order_no = d.order_no) OR d.product = '~'")));
    EXPECT_GT(got.size(), rows_of(c, "SELECT order_no FROM demo.sop_order_header").size());
  };
  // A prepared join run again after the change.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  const std::string prepared = std::string(joins[1].query) + big + joins[1].key;
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)prepared.c_str(), SQL_NTS), SQL_SUCCESS);
  auto run_prepared = [&] {
    std::vector<std::string> rows;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diagnostic(SQL_HANDLE_STMT, s);
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) rows.push_back(csv_row(s, 4));
    EXPECT_EQ(rc, SQL_NO_DATA);
    SQLFreeStmt(s, SQL_CLOSE);
    return sorted(rows);
  };
  const std::string unkeyed = std::string(joins[1].query) + big + "(" + joins[1].key + ") OR " + joins[1].never;
  check_all("as written", true);
  EXPECT_EQ(run_prepared(), sorted(rows_of(c, unkeyed)));

  for (const char* change : {"DELETE FROM demo.bigtable WHERE id BETWEEN 10 AND 20 OR id = 150",
                             "UPDATE demo.bigtable SET id = id + 1000 WHERE id BETWEEN 30 AND 35",
                             "UPDATE demo.bigtable SET note = 'HW  ' WHERE id < 60",
                             "UPDATE demo.bigtable SET category = 'HW ' WHERE id BETWEEN 60 AND 70"}) {
    const Outcome o = run(other, change);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << change << ": " << o.diagnostic;
    EXPECT_GT(o.rows, 0) << change;
  }
  check_all("changed by another connection", false);
  EXPECT_EQ(run_prepared(), sorted(rows_of(c, unkeyed)));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(EndToEndTest, KeyRangesReadThroughTheIndexAnswerAsRecordOrder) {
  const std::string log_file = scored_installation(300, "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string select = "SELECT id, code, category, qty FROM demo.bigtable WHERE ";
  auto keyed = [&](const std::function<void()>& statement) { return index_scored(log_file, statement); };
  struct Case {
    const char* condition;
    bool indexed;
  };
  const Case cases[] = {
      {"id BETWEEN 40 AND 59", true},
      {"id > 40 AND id < 59", true},
      {"id >= 40 AND id > 41 AND id <= 50 AND id < 49", true},
      {"id > 290", true},
      {"id < 10", true},
      {"id <= 10 AND id >= 10", true},
      {"id BETWEEN 59 AND 40", true},
      {"id BETWEEN 1000 AND 2000", true},
      {"id BETWEEN -5 AND 3", true},
      {"id BETWEEN -2147483648 AND 3", true},
      {"id BETWEEN 290 AND 2147483647", true},
      {"id BETWEEN 40 AND 59 AND qty > 10", true},
      {"id BETWEEN 40 AND 59 AND category = 'HW'", true},
      {"id < 50 AND id > 40 AND id <> 45", true},
      // A bound the integer column cannot hold exactly is the engine's alone.
      {"id BETWEEN 40.5 AND 59.5", false},
      {"id > 39.5 AND id < 45", true},
      // A text key, and one that runs downwards.
      {"code BETWEEN 'B0000040' AND 'B0000059'", true},
      {"code > 'B0000290'", true},
      {"code < 'B0000010'", true},
      {"category >= 'TOOL' AND category < 'TOOM'", true},
      // The second part of (category, dated) and a column no index holds.
      {"dated >= {d '2020-01-01'}", false},
      {"qty BETWEEN 10 AND 20", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.condition);
    std::vector<std::string> got;
    EXPECT_EQ(keyed([&] { got = rows_of(c, select + k.condition); }), k.indexed);
    const std::vector<std::string> want = rows_of(c, select + "(" + k.condition + ") OR note = '~'");
    EXPECT_EQ(sorted(got), sorted(want));
  }
  EXPECT_EQ(rows_of(c, select + "id BETWEEN 40 AND 59").size(), 20u);

  // Parameters, a NULL among them: the same statement started again.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)(select + "id BETWEEN ? AND ?").c_str(), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER lo = 0, hi = 0;
  SQLLEN lo_indicator = 0, hi_indicator = 0;
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &lo, 0, &lo_indicator);
  SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &hi, 0, &hi_indicator);
  struct Bounds {
    int lo, hi;
    bool lo_null, hi_null;
    const char* same;
  };
  const Bounds runs[] = {{40, 59, false, false, "id BETWEEN 40 AND 59"},
                         {59, 40, false, false, "1 = 0"},
                         {0, 50, true, false, "1 = 0"},
                         {280, 0, false, true, "1 = 0"},
                         {295, 400, false, false, "id >= 295"}};
  for (const Bounds& b : runs) {
    SCOPED_TRACE(b.same);
    lo = b.lo;
    hi = b.hi;
    lo_indicator = b.lo_null ? SQL_NULL_DATA : 0;
    hi_indicator = b.hi_null ? SQL_NULL_DATA : 0;
    EXPECT_EQ(sorted(executed_rows(s)), sorted(rows_of(c, select + "(" + b.same + ") OR note = '~'")));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A range on a date key part (a day count under a native long key) starts
// the index as an integer one does: behind an equal first part, and on a
// descending key of its own. NULL dates, bounds the field cannot hold and
// constants that are not plain dates are the engine's alone; every answer is
// that of record order, which no index serves.
TEST_F(EndToEndTest, DateKeyRangesReadThroughTheIndexAnswerAsRecordOrder) {
  const std::string log_file = scored_installation(300, "allow_insert = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  for (const char* values : {"(901, 'N0000901', 'HW', NULL, 1)", "(902, 'N0000902', 'HW', NULL, 2)",
                             "(903, 'N0000903', 'SW', NULL, 3)"}) {
    const Outcome o = run(c, std::string("INSERT INTO demo.bigtable (id, code, category, dated, qty) VALUES ") + values);
    ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  }
  auto one = [&](const std::string& sql) {
    const std::vector<std::string> r = rows_of(c, sql);
    return r.size() == 1 ? r[0] : std::string("?");
  };
  // The first and last dates of category HW, and those of the purchase items.
  const std::string hw_first = one("SELECT MIN(dated) FROM demo.bigtable WHERE category = 'HW'");
  const std::string hw_last = one("SELECT MAX(dated) FROM demo.bigtable WHERE category = 'HW'");
  const std::string pi_first = one("SELECT MIN(dated) FROM demo.purchase_item");
  const std::string pi_last = one("SELECT MAX(dated) FROM demo.purchase_item");
  ASSERT_EQ(hw_first.size(), 10u) << hw_first;
  ASSERT_EQ(pi_first.size(), 10u) << pi_first;
  auto d = [](const std::string& date) { return "{d '" + date + "'}"; };
  struct Case {
    std::string table, condition;
    bool indexed;
  };
  const std::string hw = "category = 'HW' AND ";
  const Case cases[] = {
      {"bigtable", hw + "dated = " + d(hw_first), true},
      {"bigtable", hw + "dated = " + d(hw_last), true},
      {"bigtable", hw + "dated < " + d(hw_last), true},
      {"bigtable", hw + "dated <= " + d(hw_first), true},
      {"bigtable", hw + "dated > " + d(hw_first), true},
      {"bigtable", hw + "dated >= " + d(hw_last), true},
      {"bigtable", hw + "dated > " + d(hw_last), true},
      {"bigtable", hw + "dated < " + d(hw_first), true},
      {"bigtable", hw + "dated BETWEEN " + d(hw_first) + " AND " + d(hw_last), true},
      {"bigtable", hw + "dated BETWEEN " + d(hw_last) + " AND " + d(hw_first), true},
      {"bigtable", hw + "dated BETWEEN {d '2020-01-01'} AND {d '2021-06-30'}", true},
      {"bigtable", hw + "dated = {d '1990-01-01'}", true},
      {"bigtable", hw + "dated IS NULL", true},
      {"bigtable", hw + "dated IS NOT NULL AND dated < {d '2030-01-01'}", true},
      // Before the first day the field counts, the day it stores as NULL,
      // and bounds that are no plain date: left to the engine.
      {"bigtable", hw + "dated > {d '1800-01-01'}", true},
      {"bigtable", hw + "dated >= {d '1899-12-31'}", true},
      {"bigtable", hw + "dated < {ts '2020-01-01 12:00:00'}", true},
      {"bigtable", hw + "dated <= '2020-01-01'", true},
      // The second part with no equal first part: no index serves it.
      {"bigtable", "dated BETWEEN {d '2020-01-01'} AND {d '2020-12-31'}", false},
      // The purchase items' descending key on their date alone.
      {"purchase_item", "dated > " + d(pi_first), true},
      {"purchase_item", "dated >= " + d(pi_first), true},
      {"purchase_item", "dated < " + d(pi_last), true},
      {"purchase_item", "dated <= " + d(pi_last), true},
      {"purchase_item", "dated BETWEEN " + d(pi_first) + " AND " + d(pi_last), true},
      {"purchase_item", "dated > " + d(pi_last), true},
      {"purchase_item", "dated < {d '2000-01-01'}", true},
      {"purchase_item", "dated > {d '1800-01-01'}", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table + ": " + k.condition);
    const std::string select = "SELECT * FROM demo." + k.table + " WHERE ";
    std::vector<std::string> got;
    EXPECT_EQ(index_scored(log_file, [&] { got = rows_of(c, select + k.condition); }), k.indexed);
    const std::string other = k.table == "bigtable" ? "note = '~'" : "ref = '~'";
    EXPECT_EQ(sorted(got), sorted(rows_of(c, select + "(" + k.condition + ") OR " + other)));
  }
  EXPECT_EQ(rows_of(c, "SELECT id FROM demo.bigtable WHERE " + hw + "dated IS NULL").size(), 2u);
  // The bounds extend the start over the key's second part.
  const size_t before = read_file(log_file).size();
  rows_of(c, "SELECT id FROM demo.bigtable WHERE " + hw + "dated BETWEEN {d '2020-01-01'} AND {d '2021-06-30'}");
  EXPECT_NE(read_file(log_file).substr(before).find("Mode 7 Size 8"), std::string::npos);

  // Date parameters of one prepared statement, NULL and a day the field
  // cannot hold among them: each run answers as record order.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  const std::string select = "SELECT id, dated FROM demo.bigtable WHERE category = 'HW' AND ";
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)(select + "dated BETWEEN ? AND ?").c_str(), SQL_NTS), SQL_SUCCESS);
  SQL_DATE_STRUCT lo{}, hi{};
  SQLLEN lo_indicator = 0, hi_indicator = 0;
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &lo, 0, &lo_indicator);
  SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &hi, 0, &hi_indicator);
  struct Bounds {
    SQL_DATE_STRUCT lo, hi;
    bool lo_null;
    const char* same;
  };
  const Bounds runs[] = {{{2020, 1, 1}, {2020, 6, 30}, false, "dated BETWEEN {d '2020-01-01'} AND {d '2020-06-30'}"},
                         {{1800, 1, 1}, {2016, 1, 1}, false, "dated <= {d '2016-01-01'}"},
                         {{2020, 1, 1}, {2020, 6, 30}, true, "1 = 0"},
                         {{2021, 1, 1}, {2020, 1, 1}, false, "1 = 0"},
                         {{2019, 2, 1}, {2019, 2, 28}, false, "dated BETWEEN {d '2019-02-01'} AND {d '2019-02-28'}"}};
  for (const Bounds& b : runs) {
    SCOPED_TRACE(b.same);
    lo = b.lo;
    hi = b.hi;
    lo_indicator = b.lo_null ? SQL_NULL_DATA : 0;
    EXPECT_EQ(sorted(executed_rows(s)), sorted(rows_of(c, select + "(" + b.same + ") OR note = '~'")));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A constant the indexed column's field cannot hold answers as a scan does:
// an equality with a text longer than the field (trailing blanks or not), a
// date before the first day a day-count field counts or on its NULL form's
// day, integers beyond the column; ranges over them; IN lists; joins whose
// key is longer than the inner field; prepared parameters. Each condition
// runs once over the indexes and once over the same files with no index
// known (same rows, same diagnostics).
TEST_F(EndToEndTest, ConstantsTheFieldCannotHoldAnswerAsWithoutAnIndex) {
  const std::string log_file = scored_installation(300, "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  SQLHDBC u = unindexed_connection(300);
  ASSERT_NE(u, nullptr);
  ASSERT_FALSE(index_scored(log_file, [&] { rows_of(u, "SELECT id FROM demo.bigtable WHERE id = 3"); }));
  struct Case {
    const char* table;
    const char* condition;
    bool indexed;  // an index (not the skip scan) serves it
  };
  const Case cases[] = {
      // CHAR(10) on a descending unique key, CHAR(4) before a date, CHAR(20).
      {"bigtable", "code = 'B000004000X'", true},
      {"bigtable", "code = 'B0000040       X'", true},
      {"bigtable", "code = 'B0000040   '", true},
      {"bigtable", "code = 'B0000040  '", true},
      {"bigtable", "code = 'B0000040 '", true},
      {"bigtable", "code < 'B0000002XXXXX'", false},
      {"bigtable", "code > 'B0000299XXXXX'", false},
      {"bigtable", "code <= 'B0000002         '", true},
      {"bigtable", "code >= 'B0000002         '", true},
      {"bigtable", "code BETWEEN 'B0000002XXXXX' AND 'B0000005XXXXX'", false},
      {"bigtable", "code IN ('B0000002', 'B0000003XXXXXXX')", true},
      {"bigtable", "code IN ('B0000003XXXXXXX', 'B0000002  ', 'B0000004           ')", true},
      {"bigtable", "category = 'HWXYZ'", true},
      {"bigtable", "category = 'HW   '", true},
      {"bigtable", "category = 'HW  '", true},
      {"bigtable", "category = '     '", true},
      {"bigtable", "category > 'TOOLA'", false},
      {"bigtable", "category >= 'TOOL  '", true},
      {"bigtable", "category < 'BOOKS'", false},
      {"bigtable", "category IN ('HW', 'HWXYZ')", true},
      {"bigtable", "note = 'checked                       '", true},
      {"bigtable", "note = 'checked                       X'", true},
      // The day-count date behind an equal first part, alone (the skip
      // scan), and the descending key on a date of its own.
      {"bigtable", "category = 'HW' AND dated = {d '1800-01-01'}", true},
      {"bigtable", "category = 'HW' AND dated = {d '1899-12-31'}", true},
      {"bigtable", "category = 'HW' AND dated = {d '9999-12-31'}", true},
      {"bigtable", "category = 'HW' AND dated < {d '1800-01-01'}", true},
      {"bigtable", "category = 'HW' AND dated >= {d '1899-12-31'}", true},
      {"bigtable", "category = 'HW' AND dated IN ({d '1800-01-01'}, {d '2020-06-17'})", true},
      {"bigtable", "category = 'HW   ' AND dated > {d '2020-01-01'}", true},
      {"bigtable", "category = 'HWXYZ' AND dated > {d '2020-01-01'}", true},
      {"bigtable", "dated = {d '1800-01-01'}", false},
      {"purchase_item", "dated = {d '1800-01-01'}", true},
      {"purchase_item", "dated = {d '1899-12-31'}", true},
      {"purchase_item", "dated <= {d '1800-01-01'}", false},
      {"purchase_item", "dated > {d '1800-01-01'}", false},
      {"purchase_item", "dated BETWEEN {d '1800-01-01'} AND {d '2030-01-01'}", true},
      {"purchase_item", "dated IN ({d '1800-01-01'})", true},
      {"sop_order_header", "customer = 'C0001' AND date_entered = {d '1800-01-01'}", true},
      // INTEGER and SMALLINT beyond the column, the SMALLINT key part
      // behind a text, and one before a text.
      {"bigtable", "id = 3000000000", false},
      {"bigtable", "id > 3000000000", false},
      {"bigtable", "id BETWEEN -3000000000 AND 3000000000", false},
      {"bigtable", "id IN (1, 3000000000)", true},
      {"bigtable", "id = 2.5", false},
      {"bigtable", "isam_rowid = 3000000000", false},
      {"sop_order_detail", "order_no = 'SO000001' AND line_no = 40000", true},
      {"sop_order_detail", "order_no = 'SO000001' AND line_no < 40000", true},
      {"sop_order_detail", "order_no = 'SO000001XXXXX' AND line_no = 1", true},
      {"alltypes", "c_short = 40000", false},
      {"alltypes", "c_short IN (1, 40000)", true},
      {"alltypes", "c_short = 12345 AND c_char = 'Widget        X'", true},
      {"alltypes", "c_short = 12345 AND c_char = 'Widget              '", true},
      {"alltypes", "c_short = 12345 AND c_char > 'Widget       X'", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.table) + ": " + k.condition);
    const std::string select = std::string("SELECT * FROM demo.") + k.table + " WHERE " + k.condition;
    std::vector<std::string> got;
    EXPECT_EQ(index_scored(log_file, [&] { got = rows_of(c, select); }), k.indexed);
    EXPECT_EQ(sorted(got), sorted(rows_of(u, select)));
  }
  EXPECT_EQ(rows_of(c, "SELECT id FROM demo.bigtable WHERE code = 'B0000040   '"), std::vector<std::string>{"40"});

  // A join whose inner key (CHAR(4)) is given the outer CHAR(20) texts.
  const std::string join =
      "SELECT a.id, b.id FROM demo.bigtable a, demo.bigtable b WHERE b.category = a.note AND a.id < 40";
  EXPECT_EQ(sorted(rows_of(c, join)), sorted(rows_of(u, join)));

  // Parameters of prepared statements, run again with each value.
  struct Prepared {
    SQLHSTMT keyed = nullptr, unkeyed = nullptr;
  };
  auto prepare = [&](const std::string& sql) {
    Prepared p;
    for (auto [connection, s] : {std::pair{c, &p.keyed}, std::pair{u, &p.unkeyed}}) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection, s), SQL_SUCCESS);
      EXPECT_EQ(SQLPrepare(*s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql;
    }
    return p;
  };
  auto bind = [](const Prepared& p, SQLUSMALLINT n, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                 void* buffer, SQLLEN* indicator) {
    for (SQLHSTMT s : {p.keyed, p.unkeyed})
      SQLBindParameter(s, n, SQL_PARAM_INPUT, c_type, sql_type, size, 0, buffer, 0, indicator);
  };
  auto same = [&](const Prepared& p, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(sorted(executed_rows(p.keyed)), sorted(executed_rows(p.unkeyed)));
  };
  auto release = [](const Prepared& p) {
    SQLFreeHandle(SQL_HANDLE_STMT, p.keyed);
    SQLFreeHandle(SQL_HANDLE_STMT, p.unkeyed);
  };

  SQL_DATE_STRUCT day{};
  SQLLEN day_indicator = 0;
  const Prepared dates = prepare("SELECT ref, dated FROM demo.purchase_item WHERE dated = ?");
  const Prepared hw_dates = prepare("SELECT id, dated FROM demo.bigtable WHERE category = 'HW' AND dated = ?");
  for (const Prepared* p : {&dates, &hw_dates}) {
    bind(*p, 1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, &day, &day_indicator);
    for (const SQL_DATE_STRUCT d : {SQL_DATE_STRUCT{1800, 1, 1}, SQL_DATE_STRUCT{2024, 6, 12},
                                    SQL_DATE_STRUCT{1899, 12, 31}, SQL_DATE_STRUCT{2020, 6, 17}}) {
      day = d;
      day_indicator = 0;
      same(*p, std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day));
    }
    day_indicator = SQL_NULL_DATA;
    same(*p, "NULL");
    release(*p);
  }

  char text[40] = {};
  SQLLEN text_indicator = SQL_NTS;
  for (const char* sql : {"SELECT id FROM demo.bigtable WHERE code = ?", "SELECT id FROM demo.bigtable WHERE code <= ?",
                          "SELECT id FROM demo.bigtable WHERE category = ? AND dated > {d '2020-01-01'}"}) {
    const Prepared p = prepare(sql);
    bind(p, 1, SQL_C_CHAR, SQL_VARCHAR, 30, text, &text_indicator);
    for (const char* value : {"B0000040", "B0000040   ", "B000004000X", "HW", "HW   ", "HWXYZ"}) {
      std::snprintf(text, sizeof text, "%s", value);
      same(p, std::string(sql) + " with '" + value + "'");
    }
    release(p);
  }

  SQLBIGINT number = 0;
  for (const char* sql : {"SELECT id FROM demo.bigtable WHERE id = ?", "SELECT id FROM demo.alltypes WHERE c_short = ?",
                          "SELECT id FROM demo.bigtable WHERE id < ?"}) {
    const Prepared p = prepare(sql);
    bind(p, 1, SQL_C_SBIGINT, SQL_BIGINT, 0, &number, nullptr);
    for (const SQLBIGINT value : {SQLBIGINT{3}, SQLBIGINT{40000}, SQLBIGINT{-32768}, SQLBIGINT{3000000000}}) {
      number = value;
      same(p, std::string(sql) + " with " + std::to_string(value));
    }
    release(p);
  }
}

// An IN or OR whose branches each start an index: a branch whose start
// fails fails the statement there with the diagnostic that start posts,
// and no row comes after it, not even from the branches behind it. A first
// (or only) branch fails at the execution, a later one at the fetch that
// reaches it. The six-digit date key cannot hold a day before 1626.
TEST_F(EndToEndTest, AnOrBranchWhoseStartFailsEndsTheStatementWithItsError) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string failed =
      "HY000 [Tarnwick Pelago RDI]Value -109572 is greater than column C_DATESTR maximum size of 6.";
  struct Case {
    const char* condition;
    std::vector<std::string> rows;  // before the failure; none: the execution fails
    bool executes;
  };
  const Case cases[] = {
      {"c_datestr = {d '1600-01-01'}", {}, false},
      {"c_datestr IN ({d '1600-01-01'}, {d '2000-01-01'})", {}, false},
      {"c_datestr = {d '1600-01-01'} OR id = 5", {}, false},
      {"c_datestr IN ({d '2000-01-01'}, {d '1600-01-01'})", {"5"}, true},
      {"c_datestr IN ({d '2000-01-01'}, {d '1600-01-01'}, {d '1941-01-01'})", {"5"}, true},
      // The branches of an OR run from its left (unbracketed, from its right).
      {"c_datestr = {d '2000-01-01'} OR c_datestr = {d '1600-01-01'}", {"5"}, true},
      {"(id = 1 OR c_datestr = {d '1600-01-01'}) OR id = 6", {"1"}, true},
      {"(id = 7 OR c_datestr = {d '2000-01-01'}) OR c_datestr IN ({d '1600-01-01'}, {d '1941-01-01'})",
       {"7", "5"}, true},
  };
  for (const Case& k : cases) {
    const std::string sql = std::string("SELECT id FROM demo.alltypes WHERE ") + k.condition;
    SCOPED_TRACE(sql);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    const SQLRETURN executed = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!k.executes) {
      EXPECT_EQ(executed, SQL_ERROR);
      EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s), failed);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      continue;
    }
    ASSERT_EQ(executed, SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
    std::vector<std::string> got;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) got.push_back(csv_row(s, 1));
    EXPECT_EQ(got, k.rows);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s), failed);
    // Fetching on finds no row behind the failure.
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // A prepared statement whose later branch failed runs again from its
  // first branch with values its key can hold.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"SELECT id FROM demo.alltypes WHERE c_datestr IN (?, ?)", SQL_NTS), SQL_SUCCESS);
  SQL_DATE_STRUCT days[2] = {};
  for (SQLUSMALLINT n = 1; n <= 2; ++n)
    SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &days[n - 1], 0, nullptr);
  days[0] = {2000, 1, 1};
  days[1] = {1600, 1, 1};
  ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
  EXPECT_EQ(csv_row(s, 1), "5");
  EXPECT_EQ(SQLFetch(s), SQL_ERROR);
  EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s), failed);
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  SQLFreeStmt(s, SQL_CLOSE);
  days[1] = {1941, 1, 1};
  EXPECT_EQ(executed_rows(s), (std::vector<std::string>{"5", "6"}));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The same rows through pyodbc, the sql program and unixODBC's isql.
TEST_F(EndToEndTest, OutsideClientsReadTheOracle) {
  data_source(root(), "");
  const std::string expected = oracle("data/demo/ststock");

  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    ADD_FAILURE() << "python3-pyodbc is not installed";
  } else {
    const Program p = python("read.py",
           "import sys, pyodbc, datetime\n"
           "c = pyodbc.connect(sys.argv[1])\n"
           // The engine's driver is an ANSI driver: texts come as SQL_C_CHAR.
           "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
           "cur = c.cursor()\n"
           "cur.execute('SELECT * FROM demo.st_stock')\n" +
           std::string(kPythonCsvText) +
           "print(','.join(d[0] for d in cur.description))\n"
           "for row in cur.fetchall(): print(','.join(text(v) for v in row))\n");
    EXPECT_EQ(p.status, 0) << read_file(dir_.file("stderr.txt"));
    EXPECT_EQ(p.out, expected);
  }

  // sql prints the names as ">A:B:" and each row as "a:b:", NULL as {NULL}.
  const std::vector<std::string> oracle_lines = lines_of(oracle("master/usermastm"));
  ASSERT_GT(oracle_lines.size(), 1u);
  std::string sql_expected = ">", isql_expected;
  for (size_t i = 0; i < oracle_lines.size(); ++i) {
    std::string sql_line, isql_line;
    bool first = true;
    for (const auto& f : csv_fields(oracle_lines[i])) {
      sql_line += f ? *f : std::string("{NULL}");
      sql_line += ':';
      if (!first) isql_line += '|';
      if (f) isql_line += *f;
      first = false;
    }
    sql_expected += sql_line + "\n";
    isql_expected += isql_line + "\n";
  }
  std::ofstream(dir_.file("read.sql")) << "SELECT * FROM demo.usermast;\n";
  const Program sql = outside(std::string("'") + TW_SQL_PROGRAM + "' -d '" +
                              connection_string("manager", kManagerPassword) + "' -f " + dir_.file("read.sql"));
  EXPECT_EQ(sql.status, 0);
  const size_t start = sql.out.find("\n>");
  ASSERT_NE(start, std::string::npos) << sql.out;
  std::string table = sql.out.substr(start + 1);
  const size_t end = table.find("\n\n");
  if (end != std::string::npos) table.resize(end + 1);
  EXPECT_EQ(table, sql_expected) << sql.out;

  std::ofstream(dir_.file("read.isql")) << "SELECT * FROM demo.usermast\n";
  const Program isql = outside(std::string("isql -b -c -d'|' ") + dsn_ + " manager " + kManagerPassword + " < " +
                               dir_.file("read.isql"));
  EXPECT_EQ(isql.status, 0) << read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(isql.out, isql_expected);
}

// INSERT, UPDATE and DELETE change exactly the rows they name, as read back;
// each needs its right: the data source's allow_* setting for the owner, a
// grant for another user, or the driver's error names the right.
TEST_F(EndToEndTest, RowChangesFollowTheRights) {
  add_users({"alice"});
  data_source(root(), "allow_insert = 1\nallow_update = 1\nallow_delete = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  std::vector<std::string> rows = lines_of(oracle("data/demo/ststock"));
  ASSERT_GT(rows.size(), 6u);
  const size_t records = rows.size() - 1;
  auto table = [&] {
    std::string t;
    for (const std::string& r : rows) t += r + "\n";
    return t;
  };

  Outcome o = run(c, "INSERT INTO demo.st_stock (product, description, physical_qty, standard_cost, location) "
                     "VALUES ('P99999', 'Wide \"Widget\"', -5, 2.25, 'Z9')");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(o.rows, 1);
  rows.push_back(std::to_string(records + 1) + ",\"P99999\",\"Wide \"\"Widget\"\"\",-5,2.25,\"Z9\"");
  EXPECT_EQ(select_csv(c, "demo.st_stock"), table());

  // Row 3's quantity; the other rows keep theirs.
  o = run(c, "UPDATE demo.st_stock SET physical_qty = physical_qty + 1000, location = NULL WHERE isam_rowid = 3");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(o.rows, 1);
  auto f = csv_fields(rows[3]);
  rows[3] = std::string("3,") + csv_quoted(*f[1]) + "," + csv_quoted(*f[2]) + "," + std::to_string(std::stoi(*f[3]) + 1000) + "," +
            *f[4] + ",";
  EXPECT_EQ(select_csv(c, "demo.st_stock"), table());

  // Two rows named through the unique key on product.
  o = run(c, "DELETE FROM demo.st_stock WHERE product = 'P00005' OR product = 'P99999'");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(o.rows, 2);
  rows.pop_back();
  rows.erase(rows.begin() + 5);
  EXPECT_EQ(select_csv(c, "demo.st_stock"), table());

  // A statement that names no row changes none.
  o = run(c, "UPDATE demo.st_stock SET physical_qty = 0 WHERE product = 'NONE'");
  EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(select_csv(c, "demo.st_stock"), table());

  // Without the setting the owner holds no right; another user holds none
  // until granted.
  data_source(root(), "allow_insert = 1\n");
  SQLHDBC owner = manager();
  SQLHDBC alice = open("alice", "pw-alice");
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(alice, nullptr);
  struct Case {
    SQLHDBC connection;
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {owner, "UPDATE demo.st_stock SET physical_qty = 1", "User does not have update privilege for table ST_STOCK."},
      {owner, "DELETE FROM demo.st_stock", "User does not have delete privilege for table ST_STOCK."},
      {alice, "INSERT INTO demo.st_stock (product) VALUES ('P77777')",
       "User does not have insert privilege for table ST_STOCK."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    o = run(k.connection, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic.substr(0, 6), "HY000 ") << o.diagnostic;
    EXPECT_NE(o.diagnostic.find(k.error), std::string::npos) << o.diagnostic;
  }
  EXPECT_EQ(select_csv(c, "demo.st_stock"), table());
}

// With autocommit off a change is written at once: ROLLBACK cannot undo it
// and fails with 25S01; a rollback with nothing changed succeeds.
TEST_F(EndToEndTest, RollbackAfterAChangeFails) {
  data_source(root(), "allow_update = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)));
  EXPECT_EQ(select_csv(c, "demo.cash_bank"), oracle("data/demo/cashbank"));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS) << diagnostic(SQL_HANDLE_DBC, c);

  Outcome o = run(c, "UPDATE demo.cash_bank SET name = 'Changed' WHERE isam_rowid = 1");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(diagnostic(SQL_HANDLE_DBC, c).substr(0, 5), "25S01") << diagnostic(SQL_HANDLE_DBC, c);
  std::vector<std::string> rows = lines_of(select_csv(c, "demo.cash_bank"));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(*csv_fields(rows[1])[2], "Changed");
  // The rollback forgot the change; so does a commit.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
  o = run(c, "UPDATE demo.cash_bank SET name = 'Again' WHERE isam_rowid = 1");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diagnostic(SQL_HANDLE_DBC, c);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
}

// A keyset cursor over the benchmark table changes the row under it, by
// SQLSetPos and by WHERE CURRENT OF, on rows 256 and 65536 (row keys with
// zero bytes); the rows beside them stay as they were.
TEST_F(EndToEndTest, KeysetCursorPositionedUpdates) {
  const std::string big = updatable_installation(65540);
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> original = lines_of(read_file(big + "/data/demo/bigtable.csv"));
  ASSERT_EQ(original.size(), 65541u);

  for (int row : {256, 65536}) {
    SCOPED_TRACE(row);
    for (bool set_pos : {true, false}) {
      SCOPED_TRACE(set_pos ? "SQLSetPos" : "WHERE CURRENT OF");
      SQLHSTMT s = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
      SQLSetCursorName(s, (SQLCHAR*)"bigc", SQL_NTS);
      const std::string select = std::string("SELECT isam_rowid, note FROM demo.bigtable WHERE isam_rowid >= ") +
                                 std::to_string(row - 2) + " AND isam_rowid <= " + std::to_string(row + 2) +
                                 " FOR UPDATE OF note";
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS)))
          << diagnostic(SQL_HANDLE_STMT, s);
      SQLINTEGER rowid = 0;
      char note[32] = {};
      SQLLEN rowid_ind = 0, note_ind = 0;
      SQLBindCol(s, 1, SQL_C_SLONG, &rowid, 0, &rowid_ind);
      SQLBindCol(s, 2, SQL_C_CHAR, note, sizeof note, &note_ind);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 3))) << diagnostic(SQL_HANDLE_STMT, s);
      ASSERT_EQ(rowid, row);
      const std::string changed = std::string(set_pos ? "set pos " : "current of ") + std::to_string(row);
      if (set_pos) {
        std::snprintf(note, sizeof note, "%s", changed.c_str());
        note_ind = SQL_NTS;
        rowid_ind = SQL_COLUMN_IGNORE;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)))
            << diagnostic(SQL_HANDLE_STMT, s);
      } else {
        SQLHSTMT u = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &u), SQL_SUCCESS);
        const std::string update = std::string("UPDATE demo.bigtable SET note = '") + changed + "' WHERE CURRENT OF bigc";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(u, (SQLCHAR*)update.c_str(), SQL_NTS)))
            << diagnostic(SQL_HANDLE_STMT, u);
        SQLLEN count = 0;
        SQLRowCount(u, &count);
        EXPECT_EQ(count, 1);
        SQLFreeHandle(SQL_HANDLE_STMT, u);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, s);

      // The row reads back changed, its neighbours as written.
      const std::vector<std::string> now = lines_of(select_csv(
          c, "demo.bigtable", std::string(" WHERE isam_rowid >= ") + std::to_string(row - 2) + " AND isam_rowid <= " +
                                  std::to_string(row + 2)));
      ASSERT_EQ(now.size(), 6u);
      for (int r = row - 2; r <= row + 2; ++r) {
        std::string expected = original[r];
        if (r == row) {
          expected = expected.substr(0, expected.rfind(',') + 1) + csv_quoted(changed);
        }
        EXPECT_EQ(now[r - row + 3], expected) << r;
      }
    }
  }
}

// A prepared UPDATE by row id run again and again, as applications run it:
// the row it names changes and no other; a row id that names no row (0,
// past the last, or a row another connection deleted since the statement
// was prepared) changes nothing; a row another process holds locked is
// refused as the statement's first run refuses it, and changed once the lock
// has gone. Row 256's row key holds zero bytes.
TEST_F(EndToEndTest, APreparedUpdateByRowIdChangesTheRowItNamesAtEveryRun) {
  const std::string big = updatable_installation(600, "allow_update = 1\nallow_delete = 1\n", ";lock_retries=0");
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string query = "SELECT isam_rowid, qty FROM demo.bigtable";
  std::map<int, std::string> model;
  for (const std::string& row : rows_of(c, query)) model[std::stoi(row)] = row;
  ASSERT_EQ(model.size(), 600u);
  auto table = [&] {
    std::vector<std::string> out;
    for (const auto& [rowid, row] : model) out.push_back(row);
    return out;
  };

  SQLINTEGER qty = 0, rowid = 0;
  SQLHSTMT s = prepared_with_two_integers(c, "UPDATE demo.bigtable SET qty = ? WHERE isam_rowid = ?", &qty, &rowid);
  ASSERT_NE(s, nullptr);
  auto execute = [&](int row, int value) {
    rowid = row;
    qty = value;
    Outcome o{SQLExecute(s), -1, ""};
    if (SQL_SUCCEEDED(o.rc)) SQLRowCount(s, &o.rows);
    o.diagnostic = diagnostic(SQL_HANDLE_STMT, s);
    return o;
  };
  auto changed = [&](int row, int value) { model[row] = std::to_string(row) + "," + std::to_string(value); };

  struct Run {
    int rowid, qty;
    SQLLEN rows;
  };
  const Run runs[] = {{5, 101, 1}, {256, 102, 1}, {256, 102, 1}, {0, 103, 0}, {601, 104, 0}, {-3, 105, 0}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.rowid);
    const Outcome o = execute(r.rowid, r.qty);
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
    EXPECT_EQ(o.rows, r.rows);
    if (r.rows == 1) changed(r.rowid, r.qty);
    EXPECT_EQ(rows_of(c, query), table());
  }

  // Deleted by another connection between two runs.
  Outcome o = run(other, "DELETE FROM demo.bigtable WHERE isam_rowid = 7");
  ASSERT_EQ(o.rows, 1) << o.diagnostic;
  model.erase(7);
  o = execute(7, 106);
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(o.rows, 0);
  EXPECT_EQ(rows_of(c, query), table());

  // Locked by another process between two runs.
  {
    tw::testing::LockHolder holder(big + "/data/demo/bigtable", 0, 9);
    ASSERT_TRUE(holder.locked());
    const Outcome first = run(c, "UPDATE demo.bigtable SET qty = 107 WHERE isam_rowid = 9");
    EXPECT_EQ(first.rc, SQL_ERROR);
    EXPECT_NE(first.diagnostic.find("has been locked"), std::string::npos) << first.diagnostic;
    o = execute(9, 107);
    EXPECT_EQ(o.rc, first.rc);
    EXPECT_EQ(o.diagnostic, first.diagnostic);
    EXPECT_EQ(rows_of(c, query), table());
  }
  o = execute(9, 107);
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(o.rows, 1);
  changed(9, 107);
  EXPECT_EQ(rows_of(c, query), table());
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A prepared UPDATE run again keeps what its earlier runs set up only while
// it still holds: each run reads the row as it is now (another connection
// changed it in between), a closed statement and parameters reset and bound
// again with other C types run as a new statement runs, and a run that
// failed (a value too large for the column, a row another process holds
// locked) is followed by runs that change their rows. Every outcome is
// compared with a statement prepared for that one run.
TEST_F(EndToEndTest, APreparedUpdateRunAgainAnswersAsANewStatement) {
  const std::string big = updatable_installation(300, "allow_update = 1\n", ";lock_retries=0");
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  auto qty_of = [&](int row) {
    const std::vector<std::string> rows =
        rows_of(c, "SELECT qty FROM demo.bigtable WHERE isam_rowid = " + std::to_string(row));
    return rows.size() == 1 ? rows[0] : "rows " + std::to_string(rows.size());
  };
  const char* sql = "UPDATE demo.bigtable SET qty = qty + ? WHERE isam_rowid = ?";
  SQLINTEGER add = 0, rowid = 0;
  SQLHSTMT kept = prepared_with_two_integers(c, sql, &add, &rowid);
  ASSERT_NE(kept, nullptr);
  auto outcome = [&](SQLHSTMT s, SQLRETURN rc) {
    Outcome o{rc, -1, diagnostic(SQL_HANDLE_STMT, s)};
    if (SQL_SUCCEEDED(rc)) SQLRowCount(s, &o.rows);
    return o;
  };
  // The same run on a statement prepared for it alone.
  auto fresh = [&](int add_value, int row) {
    SQLINTEGER a = add_value, r = row;
    SQLHSTMT s = prepared_with_two_integers(c, sql, &a, &r);
    const Outcome o = outcome(s, SQLExecute(s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return o;
  };
  auto expect_same = [](const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.diagnostic, want.diagnostic);
  };
  auto run_kept = [&](int add_value, int row) {
    add = add_value;
    rowid = row;
    return outcome(kept, SQLExecute(kept));
  };

  for (int row : {10, 11, 10}) {
    SCOPED_TRACE(row);
    const int before = std::stoi(qty_of(row));
    const Outcome o = run_kept(3, row);
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
    EXPECT_EQ(o.rows, 1);
    EXPECT_EQ(qty_of(row), std::to_string(before + 3));
  }

  // Changed by another connection between two runs: the run adds to the
  // quantity the row holds now.
  ASSERT_EQ(run(other, "UPDATE demo.bigtable SET qty = 500 WHERE isam_rowid = 10").rows, 1);
  Outcome o = run_kept(4, 10);
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(qty_of(10), "504");

  // A value the SMALLINT column cannot hold fails as on a new statement, and
  // changes nothing; the next run changes its row.
  const Outcome too_large = fresh(40000, 12);
  EXPECT_EQ(too_large.rc, SQL_ERROR);
  const std::string row12 = qty_of(12);
  expect_same(run_kept(40000, 12), too_large);
  EXPECT_EQ(qty_of(12), row12);
  o = run_kept(1, 12);
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(qty_of(12), std::to_string(std::stoi(row12) + 1));

  // Locked by another process: refused as a new statement is refused.
  {
    tw::testing::LockHolder holder(big + "/data/demo/bigtable", 0, 13);
    ASSERT_TRUE(holder.locked());
    const Outcome refused = fresh(1, 13);
    EXPECT_EQ(refused.rc, SQL_ERROR);
    expect_same(run_kept(1, 13), refused);
  }
  const std::string row13 = qty_of(13);
  o = run_kept(2, 13);
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(qty_of(13), std::to_string(std::stoi(row13) + 2));

  // Closed, then parameters reset: a run without them fails as on a new
  // statement that has none bound.
  EXPECT_EQ(SQLFreeStmt(kept, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(kept, SQL_RESET_PARAMS), SQL_SUCCESS);
  SQLHSTMT unbound = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &unbound), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(unbound, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  const Outcome without = outcome(unbound, SQLExecute(unbound));
  SQLFreeHandle(SQL_HANDLE_STMT, unbound);
  EXPECT_EQ(without.rc, SQL_ERROR);
  expect_same(outcome(kept, SQLExecute(kept)), without);

  // Bound again as text and as a double: the run converts them as a new
  // statement does.
  char text[8] = "7";
  double row_number = 14.0;
  SQLLEN text_length = SQL_NTS;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(kept, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, text, sizeof text, &text_length)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(kept, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_INTEGER, 0, 0, &row_number, 0, nullptr)));
  const std::string row14 = qty_of(14);
  o = outcome(kept, SQLExecute(kept));
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(o.rows, 1);
  EXPECT_EQ(qty_of(14), std::to_string(std::stoi(row14) + 7));
  // A row id between two rows names none.
  row_number = 14.5;
  o = outcome(kept, SQLExecute(kept));
  ASSERT_EQ(o.rc, SQL_SUCCESS) << o.diagnostic;
  EXPECT_EQ(o.rows, 0);
  EXPECT_EQ(qty_of(14), std::to_string(std::stoi(row14) + 7));
  SQLFreeHandle(SQL_HANDLE_STMT, kept);
}

// A scan whose WHERE drops most rows (non-key conditions) hands on rows that
// name themselves: a positioned change through each row kept, by WHERE
// CURRENT OF (forward-only and keyset cursors) and by SQLSetPos, changes
// exactly that row.
TEST_F(EndToEndTest, PositionedChangesAfterANonKeyWhereChangeTheRowsKept) {
  const std::string big = updatable_installation(600);
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  std::vector<std::string> table = lines_of(read_file(big + "/data/demo/bigtable.csv"));
  ASSERT_EQ(table.size(), 601u);
  auto field = [](const std::string& line, int n) {  // ID is the second field, QTY the seventh
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = line.find(',', start) + 1;
    return std::stoi(line.substr(start, line.find(',', start) - start));
  };

  struct Case {
    bool keyset;        // a keyset cursor, else forward only
    bool set_pos;       // SQLSetPos, else WHERE CURRENT OF
    const char* where;  // of the query
    bool (*keeps)(int id, int qty);
  };
  const std::vector<Case> cases = {
      {false, false, "qty < 40", [](int, int qty) { return qty < 40; }},
      {true, false, "qty < 40", [](int, int qty) { return qty < 40; }},
      {true, true, "qty < 40", [](int, int qty) { return qty < 40; }},
      {false, false, "id BETWEEN 100 AND 400 AND qty < 200",
       [](int id, int qty) { return id >= 100 && id <= 400 && qty < 200; }},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    SCOPED_TRACE(std::string(k.keyset ? "keyset, " : "forward only, ") + (k.set_pos ? "SQLSetPos, " : "WHERE CURRENT OF, ") +
                 k.where);
    std::vector<int> kept;
    for (int r = 1; r <= 600; ++r) {
      if (k.keeps(field(table[r], 1), field(table[r], 6))) kept.push_back(r);
    }
    ASSERT_GT(kept.size(), 20u);
    ASSERT_LT(kept.size(), 300u);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    if (k.keyset) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0)));
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
    }
    SQLSetCursorName(s, (SQLCHAR*)"keptc", SQL_NTS);
    const std::string select =
        std::string("SELECT isam_rowid, note FROM demo.bigtable WHERE ") + k.where + " FOR UPDATE OF note";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS))) << diagnostic(SQL_HANDLE_STMT, s);
    SQLINTEGER rowid = 0;
    char note[32] = {};
    SQLLEN rowid_ind = 0, note_ind = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &rowid, 0, &rowid_ind);
    SQLBindCol(s, 2, SQL_C_CHAR, note, sizeof note, &note_ind);
    std::vector<int> seen;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      seen.push_back(rowid);
      const std::string changed = "case " + std::to_string(n) + " row " + std::to_string(rowid);
      if (k.set_pos) {
        std::snprintf(note, sizeof note, "%s", changed.c_str());
        note_ind = SQL_NTS;
        rowid_ind = SQL_COLUMN_IGNORE;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << diagnostic(SQL_HANDLE_STMT, s);
      } else {
        const Outcome o = run(c, "UPDATE demo.bigtable SET note = '" + changed + "' WHERE CURRENT OF keptc");
        ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
        EXPECT_EQ(o.rows, 1);
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, kept);

    // Every row kept reads back with its own number, every other as before.
    for (int r : kept) {
      table[r] = table[r].substr(0, table[r].rfind(',') + 1) +
                 csv_quoted("case " + std::to_string(n) + " row " + std::to_string(r));
    }
    const std::vector<std::string> now = lines_of(select_csv(c, "demo.bigtable"));
    ASSERT_EQ(now.size(), 601u);
    for (int r = 1; r <= 600; ++r) ASSERT_EQ(now[r], table[r]) << r;
  }
}

// A positioned change names the row the cursor stands on, whatever reads
// its row key: a join's inner or outer table, a single table, forward-only
// cursors (one row a fetch, or a rowset of several whose last row is the
// one named, the last rowset short), keyset cursors by WHERE CURRENT OF and by
// SQLSetPos; with the open-table cache and without. After the end no
// cursor stands on a row, so none is named.
TEST_F(EndToEndTest, PositionedChangesNameTheRowJustFetchedFromAJoinOrATable) {
  enum Cursor { kForward, kKeyset };
  enum Change { kUpdateDetail, kUpdateHeader, kDeleteDetail, kSetPosDelete };
  struct Case {
    const char* from;  // FROM and WHERE of the query over the order lines d
    Cursor cursor;
    int rowset;
    Change change;
  };
  const char* const join = "demo.sop_order_header h, demo.sop_order_detail d WHERE h.order_no = d.order_no";
  const char* const single = "demo.sop_order_detail d WHERE d.line_no < 9";
  const std::vector<Case> cases = {
      {join, kForward, 1, kUpdateDetail},   {join, kForward, 1, kUpdateHeader},
      {join, kForward, 1, kDeleteDetail},   {join, kForward, 5, kUpdateDetail},
      {join, kKeyset, 1, kUpdateDetail},    {join, kKeyset, 1, kDeleteDetail},
      {single, kForward, 1, kUpdateDetail}, {single, kForward, 3, kDeleteDetail},
      {single, kKeyset, 1, kSetPosDelete},
  };
  using Line = std::pair<std::string, int>;  // order_no, line_no
  // Every order line with its quantity as text, and every header's description.
  auto read_back = [&](SQLHDBC c, std::map<Line, std::string>& lines, std::map<std::string, std::string>& headers) {
    lines.clear();
    headers.clear();
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(s, (SQLCHAR*)"SELECT order_no, line_no, quantity FROM demo.sop_order_detail", SQL_NTS)));
    char order[16] = {};
    SQLINTEGER line = 0;
    char quantity[32] = {};
    SQLLEN ind[3] = {};
    SQLBindCol(s, 1, SQL_C_CHAR, order, sizeof order, &ind[0]);
    SQLBindCol(s, 2, SQL_C_SLONG, &line, 0, &ind[1]);
    SQLBindCol(s, 3, SQL_C_CHAR, quantity, sizeof quantity, &ind[2]);
    while (SQL_SUCCEEDED(SQLFetch(s))) lines[{order, line}] = ind[2] == SQL_NULL_DATA ? "NULL" : quantity;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(s, (SQLCHAR*)"SELECT order_no, description FROM demo.sop_order_header", SQL_NTS)));
    char description[64] = {};
    SQLBindCol(s, 1, SQL_C_CHAR, order, sizeof order, &ind[0]);
    SQLBindCol(s, 2, SQL_C_CHAR, description, sizeof description, &ind[1]);
    while (SQL_SUCCEEDED(SQLFetch(s))) headers[order] = description;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  };
  for (const char* cache : {"", ";cache_expiry=-1"}) {
    std::filesystem::remove_all(dir_.file("big"));
    updatable_installation(50, "allow_update = 1\nallow_delete = 1\n", cache);
    SQLHDBC c = manager();
    ASSERT_NE(c, nullptr);
    for (size_t n = 0; n < cases.size(); ++n) {
      const Case& k = cases[n];
      SCOPED_TRACE(std::string(*cache != '\0' ? "no cache, " : "cache, ") + "case " + std::to_string(n));
      std::map<Line, std::string> lines;
      std::map<std::string, std::string> headers;
      read_back(c, lines, headers);
      ASSERT_GT(lines.size(), 10u);
      SQLHSTMT s = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
      if (k.cursor == kKeyset) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0)));
      }
      SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)k.rowset, 0);
      SQLULEN fetched = 0;
      SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
      SQLSetCursorName(s, (SQLCHAR*)"pc", SQL_NTS);
      const char* of = k.change == kUpdateHeader ? " FOR UPDATE OF description" : " FOR UPDATE OF quantity";
      const std::string select = std::string("SELECT d.order_no, d.line_no FROM ") + k.from + of;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS))) << diagnostic(SQL_HANDLE_STMT, s);
      char order[5][16] = {};
      SQLINTEGER line[5] = {};
      SQLLEN order_ind[5] = {}, line_ind[5] = {};
      SQLBindCol(s, 1, SQL_C_CHAR, order, sizeof order[0], order_ind);
      SQLBindCol(s, 2, SQL_C_SLONG, line, 0, line_ind);
      std::map<Line, std::string> want = lines;
      std::map<std::string, std::string> want_headers = headers;
      int named = 0;  // the rows named so far
      SQLRETURN rc;
      while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        ASSERT_GE(fetched, 1u);
        const Line row{order[fetched - 1], line[fetched - 1]};
        ASSERT_EQ(want.count(row), 1u) << row.first << " " << row.second;
        ++named;
        std::string change;
        if (k.change == kUpdateDetail) {
          change = "UPDATE demo.sop_order_detail SET quantity = " + std::to_string(1000 + named) + "E0 WHERE CURRENT OF pc";
          want[row] = std::to_string(1000 + named);
        } else if (k.change == kUpdateHeader) {
          change = "UPDATE demo.sop_order_header SET description = 'named " + std::to_string(named) + "' WHERE CURRENT OF pc";
          want_headers[row.first] = "named " + std::to_string(named);
        } else if (named % 2 == 0 || k.rowset > 1) {
          if (k.change == kDeleteDetail) change = "DELETE FROM demo.sop_order_detail WHERE CURRENT OF pc";
          want.erase(row);
        } else {
          continue;
        }
        if (k.change == kSetPosDelete) {
          ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE))) << diagnostic(SQL_HANDLE_STMT, s);
        } else {
          const Outcome o = run(c, change);
          ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << change << ": " << o.diagnostic;
          EXPECT_EQ(o.rows, 1) << change;
        }
      }
      EXPECT_EQ(rc, SQL_NO_DATA) << diagnostic(SQL_HANDLE_STMT, s);
      EXPECT_GT(named, 5);
      const Outcome after = run(c, "DELETE FROM demo.sop_order_detail WHERE CURRENT OF pc");
      EXPECT_EQ(after.rc, SQL_ERROR);
      EXPECT_NE(after.diagnostic.find("24000"), std::string::npos) << after.diagnostic;
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      read_back(c, lines, headers);
      EXPECT_EQ(lines, want);
      EXPECT_EQ(headers, want_headers);
    }
    SQLDisconnect(c);
  }
}

// A positioned UPDATE stores what a searched UPDATE of the same SET stores:
// each value is brought to its column's type (an integer into a floating or
// decimal column, a decimal into an integer column with its range check, a
// parameter, an expression, NULL, text into a date), and a value that cannot
// be stored is refused with the same diagnostic, leaving the row as it was.
// Row 1 changes through a keyset cursor, row 2 by a searched UPDATE.
TEST_F(EndToEndTest, APositionedUpdateStoresWhatASearchedUpdateStores) {
  updatable_installation(10);
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  SQLINTEGER parameter = 1003;
  SQLLEN parameter_ind = 0;
  // A statement on its own handle; with_parameter binds 1003 to its marker.
  auto change = [&](const std::string& sql, bool with_parameter) {
    SQLHSTMT u = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &u), SQL_SUCCESS);
    if (with_parameter) {
      SQLBindParameter(u, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &parameter, 0, &parameter_ind);
    }
    Outcome o{SQLExecDirect(u, (SQLCHAR*)sql.c_str(), SQL_NTS), -1, ""};
    if (SQL_SUCCEEDED(o.rc)) SQLRowCount(u, &o.rows);
    o.diagnostic = diagnostic(SQL_HANDLE_STMT, u);
    SQLFreeHandle(SQL_HANDLE_STMT, u);
    return o;
  };
  // A keyset cursor named typedc open on the query; nullptr when it did not open.
  auto keyset_cursor = [&](const std::string& select) -> SQLHSTMT {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLSetCursorName(s, (SQLCHAR*)"typedc", SQL_NTS);
    if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS))) return s;
    ADD_FAILURE() << select << ": " << diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return nullptr;
  };
  struct Case {
    const char* column;
    const char* value;
    bool with_parameter;
    const char* stored;  // row 1's value read back after a change; nullptr: refused
  };
  // Both rows hold row 1's c_short, which the cursor also reads.
  ok(c, "UPDATE demo.alltypes SET c_short = 12345 WHERE id = 2");
  const Case cases[] = {
      {"c_double", "1003", false, "1003"},
      {"c_long", "c_short + 1", false, "12346"},
      {"c_double", "c_short / 2", false, "6172"},
      {"c_double", "1003E0", false, "1003"},
      {"c_float", "1003", false, "1003"},
      {"c_money", "1003", false, "1003"},
      {"c_numstr", "1003", false, "1003"},
      {"c_double", "-7", false, "-7"},
      {"c_long", "12.5", false, "12"},
      {"c_long", "1234.0", false, "1234"},
      {"c_short", "40000", false, nullptr},
      {"c_long", "3000000000", false, nullptr},
      {"c_double", "?", true, "1003"},
      {"c_money", "?", true, "1003"},
      {"c_double", "1000 + 3", false, "1003"},
      {"c_money", "2 * 0.125", false, "0.25"},
      {"c_double", "NULL", false, nullptr},
      {"c_long", "NULL", false, nullptr},
      {"c_datelong", "'2024-02-29'", false, "2024-02-29"},
      {"c_datelong", "{d '2024-02-29'}", false, "2024-02-29"},
      {"c_datelong", "NULL", false, ""},
      {"c_char", "1003", false, "\"1003\""},
  };
  for (const Case& k : cases) {
    const std::string set = std::string(k.column) + " = " + k.value;
    SCOPED_TRACE(set);
    const std::string read = std::string("SELECT ") + k.column + " FROM demo.alltypes WHERE id = ";
    const std::vector<std::string> before = rows_of(c, read + "1");

    SQLHSTMT s = keyset_cursor(std::string("SELECT id, c_short, ") + k.column +
                               " FROM demo.alltypes WHERE id = 1 FOR UPDATE OF " + k.column);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
    const Outcome positioned =
        change("UPDATE demo.alltypes SET " + set + " WHERE CURRENT OF typedc", k.with_parameter);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    const Outcome searched = change("UPDATE demo.alltypes SET " + set + " WHERE id = 2", k.with_parameter);

    EXPECT_EQ(positioned.rc, searched.rc) << positioned.diagnostic << " | " << searched.diagnostic;
    EXPECT_EQ(positioned.diagnostic, searched.diagnostic);
    const std::vector<std::string> row1 = rows_of(c, read + "1");
    if (SQL_SUCCEEDED(positioned.rc)) {
      EXPECT_EQ(positioned.rows, 1);
      EXPECT_EQ(row1, rows_of(c, read + "2"));
      EXPECT_NE(k.stored, nullptr);
      if (k.stored != nullptr) {
        EXPECT_EQ(row1, std::vector<std::string>{k.stored});
      }
    } else {
      EXPECT_EQ(k.stored, nullptr) << positioned.diagnostic;
      EXPECT_EQ(row1, before);
    }
  }

  // SQLSetPos converts a bound integer into the DOUBLE column the same way.
  SQLHSTMT s = keyset_cursor("SELECT id, c_double FROM demo.alltypes WHERE id = 3 FOR UPDATE OF c_double");
  ASSERT_NE(s, nullptr);
  SQLINTEGER id = 0, quantity = 0;
  SQLLEN id_ind = 0, quantity_ind = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &id_ind);
  SQLBindCol(s, 2, SQL_C_SLONG, &quantity, 0, &quantity_ind);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 1))) << diagnostic(SQL_HANDLE_STMT, s);
  quantity = 1003;
  id_ind = SQL_COLUMN_IGNORE;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << diagnostic(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows_of(c, "SELECT c_double FROM demo.alltypes WHERE id = 3"), std::vector<std::string>{"1003"});
}

// A positioned SET reads every column of the table's row, whether the
// cursor's select list names it or not, as a searched UPDATE reads it: row 1
// changes through the cursor, row 2 (holding the same values) by a searched
// UPDATE, and both must end alike. A row another connection changed after
// the fetch is read as it stands now by a forward-only cursor; a keyset
// cursor with concurrency values refuses to change it.
TEST_F(EndToEndTest, APositionedSetReadsEveryColumnOfTheRow) {
  updatable_installation(10);
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* select;  // the cursor's columns
    const char* value;   // assigned to c_long
    bool changed_since_fetch;
  };
  const Case cases[] = {
      {"id, c_long", "c_short + 1", false},
      {"id, c_short, c_long", "c_short + 1", false},
      {"id, c_long", "c_short * 10 + c_long", false},
      {"id, c_char, c_long", "c_short - c_long", false},
      {"id, c_long", "c_short + 1", true},
      {"id, c_short, c_long", "c_short + c_long", true},
  };
  for (const bool keyset : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(keyset ? "keyset, " : "forward only, ") + k.select + ": " + k.value +
                   (k.changed_since_fetch ? ", changed since the fetch" : ""));
      ok(c, "UPDATE demo.alltypes SET c_short = 100, c_long = 7 WHERE id IN (1, 2)");
      SQLHSTMT s = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
      if (keyset) {
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
      }
      SQLSetCursorName(s, (SQLCHAR*)"everyc", SQL_NTS);
      const std::string select =
          std::string("SELECT ") + k.select + " FROM demo.alltypes WHERE id = 1 FOR UPDATE OF c_long";
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS))) << diagnostic(SQL_HANDLE_STMT, s);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
      if (k.changed_since_fetch) ok(other, "UPDATE demo.alltypes SET c_short = 200 WHERE id IN (1, 2)");
      const std::string set = std::string("UPDATE demo.alltypes SET c_long = ") + k.value;
      const Outcome positioned = run(c, set + " WHERE CURRENT OF everyc");
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      const std::vector<std::string> row1 = rows_of(c, "SELECT c_short, c_long FROM demo.alltypes WHERE id = 1");
      if (keyset && k.changed_since_fetch) {
        EXPECT_EQ(positioned.rc, SQL_ERROR);
        EXPECT_EQ(positioned.diagnostic.substr(0, 5), "40001") << positioned.diagnostic;
        EXPECT_EQ(row1, std::vector<std::string>{"200,7"});
        continue;
      }
      ASSERT_TRUE(SQL_SUCCEEDED(positioned.rc)) << positioned.diagnostic;
      EXPECT_EQ(positioned.rows, 1);
      const Outcome searched = run(c, set + " WHERE id = 2");
      ASSERT_TRUE(SQL_SUCCEEDED(searched.rc)) << searched.diagnostic;
      EXPECT_EQ(row1, rows_of(c, "SELECT c_short, c_long FROM demo.alltypes WHERE id = 2"));
    }
  }
  // The expected values themselves, for one case of each kind.
  ok(c, "UPDATE demo.alltypes SET c_short = 100, c_long = 7 WHERE id = 1");
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  SQLSetCursorName(s, (SQLCHAR*)"everyc", SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLExecDirect(s, (SQLCHAR*)"SELECT id, c_long FROM demo.alltypes WHERE id = 1 FOR UPDATE OF c_long", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
  ok(c, "UPDATE demo.alltypes SET c_long = c_short * 10 + c_long WHERE CURRENT OF everyc");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows_of(c, "SELECT c_long FROM demo.alltypes WHERE id = 1"), std::vector<std::string>{"1007"});
}

// Pelago's own tables never take DDL: every statement is refused with the
// operation's 700 and the table's files stay as they were.
TEST_F(EndToEndTest, DdlIsRefusedOverTheProductsDictionary) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string data = read_file(root() + "/data/demo/ststock.dat");
  const std::string index = read_file(root() + "/data/demo/ststock.idx");
  struct Case {
    const char* sql;
    const char* operation;
  };
  const Case cases[] = {
      {"CREATE TABLE demo.made (a INTEGER)", "CREATE TABLE"},
      {"DROP TABLE demo.st_stock", "DROP TABLE"},
      {"ALTER TABLE demo.st_stock ADD extra INTEGER", "COLUMN CHECK"},
      {"ALTER TABLE demo.st_stock DROP location", "COLUMN DROP"},
      {"CREATE INDEX demo.by_description ON demo.st_stock (description)", "CREATE INDEX"},
      {"DROP INDEX demo.product", "DROP INDEX"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(c, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic, std::string("HY000 [Tarnwick Pelago RDI]") + k.operation +
                                " function is not available in Tarnwick Pelago RDI driver.");
  }
  EXPECT_EQ(read_file(root() + "/data/demo/ststock.dat"), data);
  EXPECT_EQ(read_file(root() + "/data/demo/ststock.idx"), index);
}

// The schema manager's own dictionary through the driver manager (the
// product adapter off): a data source whose new tables live in a data
// folder of the test's (a column change builds its temporary pair beside
// the table, whatever tmp_path says).
class OwnDictionaryTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    data_ = dir_.file("data");
    std::filesystem::create_directories(data_);
    write_own_settings();
  }
  // The data source, with more settings of the storage driver ("k=v;...").
  void write_own_settings(const std::string& more = "") {
    write_settings(std::string("Driver = ") + TW_ENGINE_DRIVER_LIBRARY +
                   "\nRDI Count = 1\ntarget_driver1 = " + TW_PELAGO_RDI_LIBRARY +
                   "\ntarget_string1 = schema_path=" + schema_dir() + ";data_path=" + data_ +
                   ";dtcount=1;dtlibrary1=" + TW_PELAGO_DT_LIBRARY + more +
                   "\nproduct_adapter = 0\ntmp_path = " + data_ + "/\nschema_path = " + engine_dir() +
                   "\n");
  }
  SQLHDBC owner() { return open("dbo", "Secret1"); }
  std::string data_file(const std::string& name) const { return data_ + "/" + name; }
  // Every file of the data folder.
  std::vector<std::string> data_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The live records of a pair in record-number order, raw.
  static std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> out;
    const int fd = px7_isopen(path.c_str(), ISM_INPUT | ISM_MANULOCK);
    if (fd < 0) return out;
    dictinfo info{};
    px7_isindexinfo(fd, &info, 0);
    std::string record(static_cast<size_t>(info.di_recsize) + 1, '\0');
    keydesc order{};
    px7_isstart(fd, &order, 0, record.data(), ISR_FIRST);
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0)
      out.push_back(record.substr(0, static_cast<size_t>(info.di_recsize)));
    px7_isclose(fd);
    return out;
  }
  static int key_count(const std::string& path) {
    const int fd = px7_isopen(path.c_str(), ISM_INPUT | ISM_MANULOCK);
    if (fd < 0) return -1;
    dictinfo info{};
    px7_isindexinfo(fd, &info, 0);
    px7_isclose(fd);
    return info.di_nkeys & 0xff;
  }
  // The dictionary's rows of a table in one system file, raw and sorted.
  std::vector<std::string> dictionary_rows(const std::string& file, const std::string& table) {
    std::vector<std::string> out;
    for (const std::string& r : records(schema_dir() + "/" + file))
      if (r.find(table) != std::string::npos) out.push_back(r);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string data_;
};

// Scripts of CREATE TABLE, INSERT and SELECT, ALTER TABLE ADD and DROP,
// CREATE and DROP INDEX and DROP TABLE on the driver's own dictionary: the
// pair and the dictionary rows made, changed and removed, every value kept.
TEST_F(OwnDictionaryTest, DdlMakesChangesAndRemovesFilesAndDictionaryRows) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  auto ok = [&](const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok("CREATE TABLE orders (id INTEGER, item CHAR(8), qty INTEGER)");
  EXPECT_EQ(data_files(), (std::vector<std::string>{"ORDERS.dat", "ORDERS.idx"}));
  EXPECT_EQ(key_count(data_file("ORDERS")), 1);
  ok("INSERT INTO orders VALUES (1, 'bolt', 10)");
  ok("INSERT INTO orders VALUES (2, 'nut', 20)");
  ok("INSERT INTO orders VALUES (3, 'washer', NULL)");
  EXPECT_EQ(select_csv(c, "orders"),
            "ID,ITEM,QTY\n1,\"bolt    \",10\n2,\"nut     \",20\n3,\"washer  \",\n");
  const std::vector<std::string> created = records(data_file("ORDERS"));
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(dictionary_rows("column", "ORDERS").size(), 3u);

  // A column added and dropped again leaves every record and every
  // dictionary row of the table byte for byte as it was.
  std::vector<std::vector<std::string>> dictionary;
  for (const char* file : {"table", "column", "index"})
    dictionary.push_back(dictionary_rows(file, "ORDERS"));
  ok("ALTER TABLE orders ADD scratch INTEGER");
  EXPECT_EQ(dictionary_rows("column", "ORDERS").size(), 4u);
  ok("ALTER TABLE orders DROP scratch");
  EXPECT_EQ(records(data_file("ORDERS")), created);
  size_t n = 0;
  for (const char* file : {"table", "column", "index"})
    EXPECT_EQ(dictionary_rows(file, "ORDERS"), dictionary[n++]) << file;

  ok("ALTER TABLE orders ADD note VARCHAR(10)");
  EXPECT_EQ(select_csv(c, "orders"),
            "ID,ITEM,QTY,NOTE\n1,\"bolt    \",10,\n2,\"nut     \",20,\n3,\"washer  \",,\n");
  const std::vector<std::string> added = records(data_file("ORDERS"));
  ASSERT_EQ(added.size(), 3u);
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(added[r].substr(0, created[r].size()), created[r]) << r;
  EXPECT_EQ(dictionary_rows("column", "ORDERS").size(), 4u);
  EXPECT_EQ(data_files(), (std::vector<std::string>{"ORDERS.dat", "ORDERS.idx"}));

  ok("UPDATE orders SET note = 'first' WHERE id = 1");
  ok("ALTER TABLE orders DROP qty");
  EXPECT_EQ(select_csv(c, "orders"),
            "ID,ITEM,NOTE\n1,\"bolt    \",\"first\"\n2,\"nut     \",\n3,\"washer  \",\n");
  EXPECT_EQ(dictionary_rows("column", "ORDERS").size(), 3u);

  ok("DROP TABLE orders");
  EXPECT_TRUE(data_files().empty());
  for (const char* file : {"table", "column", "index"})
    EXPECT_TRUE(dictionary_rows(file, "ORDERS").empty()) << file;
}

// Searched UPDATEs and DELETEs over a table of many rows change each row
// they find once, also when the change moves the row along the order the
// statement found it in, and count exactly what they changed (none when
// they find nothing). A row another process holds locked stops
// the DELETE with the lock's diagnostic and stays, until it is let go.
TEST_F(OwnDictionaryTest, SearchedChangesChangeEveryRowFoundOnceAndCountIt) {
  write_own_settings(";lock_retries=1;lock_interval=10");
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE moves (k INTEGER NOT NULL, grp INTEGER, qty INTEGER)");
  ok(c, "CREATE UNIQUE INDEX moves_k ON moves (k)");
  struct Row {
    int grp, qty;
  };
  std::map<int, Row> model;
  ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  for (int k = 1; k <= 1500; ++k) {
    model[k] = {k * 7 % 100, k % 13};
    ok(c, "INSERT INTO moves VALUES (" + std::to_string(k) + ", " + std::to_string(model[k].grp) + ", " +
              std::to_string(model[k].qty) + ")");
  }
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
  auto table = [&] {
    std::vector<std::string> rows;
    for (const auto& [k, r] : model) rows.push_back(std::to_string(k) + "," + std::to_string(r.qty));
    return rows;
  };
  struct Case {
    const char* sql;
    std::function<bool(int k, const Row&)> found;
    std::function<void(std::map<int, Row>&, int k)> change;  // empty: the row goes
  };
  const Case cases[] = {
      {"UPDATE moves SET k = k + 10000 WHERE k <= 700", [](int k, const Row&) { return k <= 700; },
       [](std::map<int, Row>& m, int k) {
         m[k + 10000] = m[k];
         m.erase(k);
       }},
      {"UPDATE moves SET qty = qty + 100 WHERE grp < 10", [](int, const Row& r) { return r.grp < 10; },
       [](std::map<int, Row>& m, int k) { m[k].qty += 100; }},
      {"DELETE FROM moves WHERE grp >= 90", [](int, const Row& r) { return r.grp >= 90; }, nullptr},
      {"DELETE FROM moves WHERE grp >= 90", [](int, const Row& r) { return r.grp >= 90; }, nullptr},
      {"DELETE FROM moves WHERE k > 10000 AND qty > 100", [](int k, const Row& r) { return k > 10000 && r.qty > 100; },
       nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.sql);
    std::vector<int> found;
    for (const auto& [k, r] : model)
      if (t.found(k, r)) found.push_back(k);
    for (int k : found) {
      if (t.change) {
        t.change(model, k);
      } else {
        model.erase(k);
      }
    }
    const Outcome o = run(c, t.sql);
    ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
    EXPECT_EQ(o.rows, static_cast<SQLLEN>(found.size()));
    EXPECT_EQ(rows_of(c, "SELECT k, qty FROM moves ORDER BY k"), table());
  }

  // The row of k 10002 is record 2 of the file.
  const std::vector<std::string> before = rows_of(c, "SELECT k, qty FROM moves ORDER BY k");
  {
    tw::testing::LockHolder holder(data_file("MOVES"), 0, 2);
    ASSERT_TRUE(holder.locked());
    const Outcome o = run(c, "DELETE FROM moves WHERE k = 10002");
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_NE(o.diagnostic.find("has been locked"), std::string::npos) << o.diagnostic;
    EXPECT_EQ(rows_of(c, "SELECT k, qty FROM moves ORDER BY k"), before);
  }
  const Outcome o = run(c, "DELETE FROM moves WHERE k = 10002");
  ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
  EXPECT_EQ(o.rows, 1);
  model.erase(10002);
  EXPECT_EQ(rows_of(c, "SELECT k, qty FROM moves ORDER BY k"), table());
}

// A prepared UPDATE by a key with a unique index, run again after the index
// was dropped (or made again without UNIQUE) and a second row with the key
// added, changes both rows of the key. The changes come through the same
// connection: the driver refuses another one the DDL while this one holds
// the table's file open.
TEST_F(OwnDictionaryTest, APreparedUpdateByAKeyNoLongerUniqueChangesEveryRowOfTheKey) {
  write_own_settings();
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  const std::vector<std::vector<std::string>> changes = {
      {"DROP INDEX tags_k"},
      {"DROP INDEX tags_k", "CREATE INDEX tags_k ON tags (k)"},
  };
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change.back());
    ok(c, "CREATE TABLE tags (k INTEGER NOT NULL, qty INTEGER)");
    ok(c, "CREATE UNIQUE INDEX tags_k ON tags (k)");
    for (int k = 1; k <= 5; ++k) ok(c, "INSERT INTO tags VALUES (" + std::to_string(k) + ", 0)");
    SQLINTEGER qty = 0, k = 3;
    SQLHSTMT s = prepared_with_two_integers(c, "UPDATE tags SET qty = ? WHERE k = ?", &qty, &k);
    ASSERT_NE(s, nullptr);
    auto execute = [&](SQLINTEGER value, SQLLEN rows) {
      SCOPED_TRACE(value);
      qty = value;
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
      SQLLEN count = -1;
      SQLRowCount(s, &count);
      EXPECT_EQ(count, rows);
      EXPECT_EQ(rows_of(c, "SELECT qty FROM tags WHERE k = 3"), std::vector<std::string>(rows, std::to_string(value)));
    };
    execute(1, 1);
    execute(2, 1);
    for (const std::string& sql : change) ok(c, sql);
    ok(c, "INSERT INTO tags VALUES (3, 0)");
    execute(3, 2);
    execute(4, 2);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM tags WHERE qty = 0"), std::vector<std::string>{"4"});
    ok(c, "DROP TABLE tags");
  }
}

// A DISTINCT cursor's rows do not each stand for one row of the table:
// a positioned change over one is refused, on a forward-only and on a keyset
// cursor, and the table stays as it was.
TEST_F(EndToEndTest, APositionedChangeOverADistinctCursorIsRefused) {
  const std::string big = updatable_installation(40, "allow_update = 1\nallow_delete = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string before = select_csv(c, "demo.bigtable");
  for (bool keyset : {false, true}) {
    for (const char* change : {"UPDATE demo.bigtable SET note = 'x' WHERE CURRENT OF dc",
                               "DELETE FROM demo.bigtable WHERE CURRENT OF dc"}) {
      SCOPED_TRACE(std::string(keyset ? "keyset: " : "forward only: ") + change);
      SQLHSTMT s = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
      if (keyset) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0)));
      }
      SQLSetCursorName(s, (SQLCHAR*)"dc", SQL_NTS);
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLExecDirect(s, (SQLCHAR*)"SELECT DISTINCT note FROM demo.bigtable FOR UPDATE OF note", SQL_NTS)))
          << diagnostic(SQL_HANDLE_STMT, s);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
      const Outcome o = run(c, change);
      EXPECT_EQ(o.rc, SQL_ERROR);
      EXPECT_NE(o.diagnostic.find("Cursor not updatable"), std::string::npos) << o.diagnostic;
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  }
  EXPECT_EQ(select_csv(c, "demo.bigtable"), before);
}

// A range bound that is no value of the column's type (2.5 for an integer
// column, which the engine hands over as 2) neither starts nor ends the scan
// of the column's index: every row the WHERE holds comes, with a literal and
// with a bound parameter, as on the column without an index.
TEST_F(OwnDictionaryTest, ARangeBoundBetweenTheColumnsValuesFindsEveryRow) {
  write_own_settings();
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE steps (k INTEGER NOT NULL, v INTEGER)");
  ok(c, "CREATE UNIQUE INDEX steps_k ON steps (k)");
  for (int k = -4; k <= 4; ++k)
    ok(c, "INSERT INTO steps VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ")");
  const char* const conditions[] = {"< 2.5", "<= 2.5", "> -2.5", ">= -2.5", "< -2.5", "> 2.5",
                                    "BETWEEN -1.5 AND 1.5", "< 2", "> -2", "< 2.0"};
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    std::vector<std::string> indexed = rows_of(c, std::string("SELECT k FROM steps WHERE k ") + condition);
    std::vector<std::string> plain = rows_of(c, std::string("SELECT k FROM steps WHERE v ") + condition);
    std::sort(indexed.begin(), indexed.end());
    std::sort(plain.begin(), plain.end());
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(indexed, plain);
  }
  // A parameter takes the column's type before the WHERE compares: the index
  // answers as the column without one.
  auto with_parameters = [&](const std::string& sql, double bound) {
    SQLHSTMT s = nullptr;
    std::vector<int> got;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS)));
    for (SQLUSMALLINT p = 1; p <= 2; ++p)
      SQLBindParameter(s, p, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &bound, 0, nullptr);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << diagnostic(SQL_HANDLE_STMT, s);
    SQLINTEGER k = 0;
    SQLLEN indicator = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
      SQLGetData(s, 1, SQL_C_SLONG, &k, 0, &indicator);
      got.push_back(k);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    std::sort(got.begin(), got.end());
    return got;
  };
  for (double bound : {2.5, -2.5}) {
    SCOPED_TRACE(bound);
    const std::vector<int> plain = with_parameters("SELECT k FROM steps WHERE v < ? AND v > ? - 3", bound);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(with_parameters("SELECT k FROM steps WHERE k < ? AND k > ? - 3", bound), plain);
  }
}

// A full disk, simulated by a file size limit on the sql program that runs
// the ALTER: the copy of the records fails, and the table's pair and its
// dictionary rows are as they were, for an added column and a dropped one.
TEST_F(OwnDictionaryTest, AnAlterThatRunsOutOfDiskLeavesTableAndDictionaryAsTheyWere) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  const Outcome made = run(c, "CREATE TABLE big (id INTEGER, words CHAR(60))");
  ASSERT_TRUE(SQL_SUCCEEDED(made.rc)) << made.diagnostic;
  for (int i = 1; i <= 1000; ++i)
    ASSERT_TRUE(SQL_SUCCEEDED(run(c, "INSERT INTO big VALUES (" + std::to_string(i) + ", 'row " +
                                          std::to_string(i) + "')").rc)) << i;
  SQLDisconnect(c);
  const std::string data = read_file(data_file("BIG.dat"));
  const std::string index = read_file(data_file("BIG.idx"));
  ASSERT_GT(data.size(), 64u * 1024);
  std::vector<std::vector<std::string>> dictionary;
  for (const char* file : {"table", "column", "index", "columnprv"})
    dictionary.push_back(dictionary_rows(file, "BIG"));

  for (const char* alter : {"ALTER TABLE big ADD extra CHAR(30)", "ALTER TABLE big DROP id"}) {
    SCOPED_TRACE(alter);
    std::ofstream(dir_.file("alter.sql")) << alter << ";\n";
    // 40 blocks (20 KiB, or 40 where a block is 1 KiB): every dictionary
    // file fits below it, the new pair does not.
    const Program sql = outside("sh -c \"trap '' XFSZ; ulimit -f 40; exec '" +
                                std::string(TW_SQL_PROGRAM) + "' -d '" +
                                connection_string("dbo", "Secret1") + "' -f " +
                                dir_.file("alter.sql") + "\"");
    EXPECT_NE(sql.out.find("error HY000:1:27:"), std::string::npos) << sql.out;
    EXPECT_EQ(read_file(data_file("BIG.dat")), data);
    EXPECT_EQ(read_file(data_file("BIG.idx")), index);
    EXPECT_EQ(data_files(), (std::vector<std::string>{"BIG.dat", "BIG.idx"}));
    size_t n = 0;
    for (const char* file : {"table", "column", "index", "columnprv"})
      EXPECT_EQ(dictionary_rows(file, "BIG"), dictionary[n++]) << file;
  }
  // And the table reads as before.
  SQLHDBC again = owner();
  ASSERT_NE(again, nullptr);
  const std::vector<std::string> rows = lines_of(select_csv(again, "big"));
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(rows[0], "ID,WORDS");
}

// An ADD of several columns to a table over an existing file that the
// dictionary refuses part way leaves none of its columns behind: the table
// takes the same columns afterwards.
TEST_F(OwnDictionaryTest, ARefusedAddToAMappedTableLeavesNoColumnRows) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  auto ok = [&](const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok("CREATE TABLE mine (x INTEGER, y INTEGER)");
  ok("CREATE TABLE over ON 'FILENAME(MINE)' (x INTEGER)");
  const std::vector<std::string> before = dictionary_rows("column", "OVER");
  EXPECT_EQ(run(c, "ALTER TABLE over ADD (y INTEGER, x INTEGER)").rc, SQL_ERROR);
  EXPECT_EQ(dictionary_rows("column", "OVER"), before);
  ok("ALTER TABLE over ADD y INTEGER");
  EXPECT_EQ(dictionary_rows("column", "OVER").size(), 2u);
}

// A unique index the rows do not fit, on a table without a primary key,
// leaves the table's dictionary rows as they were.
TEST_F(OwnDictionaryTest, ARefusedUniqueIndexLeavesTheTableRowAsItWas) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  auto ok = [&](const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok("CREATE TABLE twice (id INTEGER)");
  ok("INSERT INTO twice VALUES (1)");
  ok("INSERT INTO twice VALUES (1)");
  std::vector<std::vector<std::string>> dictionary;
  for (const char* file : {"table", "index"}) dictionary.push_back(dictionary_rows(file, "TWICE"));
  EXPECT_EQ(run(c, "CREATE UNIQUE INDEX once ON twice (id)").rc, SQL_ERROR);
  size_t n = 0;
  for (const char* file : {"table", "index"})
    EXPECT_EQ(dictionary_rows(file, "TWICE"), dictionary[n++]) << file;
}

// The mapping and naming rules of the dictionary reach the application.
TEST_F(OwnDictionaryTest, RefusedNamesAndMappingsGiveTheirDiagnostics) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  struct Case {
    std::string sql;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"CREATE TABLE \"a/b\" (x INTEGER)", "HY000 [Tarnwick Pelago RDI]File name a/b is not allowed."},
      {"CREATE TABLE \"..x\" (x INTEGER)", "HY000 [Tarnwick Pelago RDI]File name ..x is not allowed."},
      {"CREATE TABLE outside ON 'FILENAME(../secret)' (x INTEGER)",
       "HY000 [Tarnwick Pelago RDI]File name ../secret is not allowed."},
      {"CREATE TABLE outside ON '/etc/passwd' (x INTEGER)",
       "HY000 [Tarnwick Pelago RDI]File name /etc/passwd is not allowed."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(c, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic, k.diagnostic);
  }
  EXPECT_TRUE(data_files().empty());
  // Only the schema owner maps a table onto an existing file.
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "CREATE TABLE mine (x INTEGER)").rc));
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "CREATE USER \"alice\" AUTHORIZATION \"Sesame99\"").rc));
  SQLHDBC alice = open("alice", "Sesame99");
  ASSERT_NE(alice, nullptr);
  const Outcome o = run(alice, "CREATE TABLE theirs ON 'FILENAME(MINE)' (x INTEGER)");
  EXPECT_EQ(o.rc, SQL_ERROR);
  EXPECT_EQ(o.diagnostic, "HY000 [Tarnwick Pelago RDI]Only the schema owner may define a table "
                          "over an existing file.");
}


// CREATE INDEX adds a key to the table's file and DROP INDEX takes it away;
// an indexed column cannot be dropped; an index declared over a key the
// file already has must name a key the file has and that key's columns in
// its order, and builds nothing.
TEST_F(OwnDictionaryTest, IndexesAreAddedToTheFileOrDeclaredOverItsKeys) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  auto ok = [&](const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok("CREATE TABLE parts (id INTEGER, name CHAR(8), qty INTEGER, PRIMARY KEY (id))");
  EXPECT_EQ(key_count(data_file("PARTS")), 1);
  ok("INSERT INTO parts VALUES (1, 'bolt', 10)");
  ok("INSERT INTO parts VALUES (2, 'nut', 10)");
  ok("CREATE INDEX by_qty ON parts (qty)");
  EXPECT_EQ(key_count(data_file("PARTS")), 2);
  EXPECT_EQ(select_csv(c, "parts", " WHERE qty = 10"),
            "ID,NAME,QTY\n1,\"bolt    \",10\n2,\"nut     \",10\n");
  // A column change rebuilds the pair with every key.
  ok("ALTER TABLE parts ADD note CHAR(4)");
  EXPECT_EQ(key_count(data_file("PARTS")), 2);
  EXPECT_EQ(select_csv(c, "parts", " WHERE qty = 10 AND id = 2"),
            "ID,NAME,QTY,NOTE\n2,\"nut     \",10,\n");
  ok("ALTER TABLE parts DROP note");
  const std::vector<std::string> rows = records(data_file("PARTS"));
  const Outcome refused = run(c, "ALTER TABLE parts DROP qty");
  EXPECT_EQ(refused.rc, SQL_ERROR);
  EXPECT_EQ(refused.diagnostic,
            "HY000 [Tarnwick Pelago RDI]Column is part of an index. Remove index first.");
  EXPECT_EQ(records(data_file("PARTS")), rows);
  // A unique index the rows do not fit: the file keeps its keys and the
  // dictionary no rows of it.
  const std::vector<std::string> index_rows = dictionary_rows("index", "PARTS");
  EXPECT_EQ(run(c, "CREATE UNIQUE INDEX by_qty_once ON parts (qty)").rc, SQL_ERROR);
  EXPECT_EQ(key_count(data_file("PARTS")), 2);
  EXPECT_EQ(dictionary_rows("index", "PARTS"), index_rows);

  ok("DROP INDEX by_qty");
  EXPECT_EQ(key_count(data_file("PARTS")), 1);
  EXPECT_EQ(dictionary_rows("index", "PARTS").size(), index_rows.size() - 1);
  EXPECT_EQ(select_csv(c, "parts"), "ID,NAME,QTY\n1,\"bolt    \",10\n2,\"nut     \",10\n");

  const std::string index = read_file(data_file("PARTS.idx"));
  struct Case {
    std::string sql;
    SQLRETURN rc;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"CREATE INDEX on_four ON parts (name) ON KEY (4)", SQL_ERROR,
       "HY000 [Tarnwick Pelago RDI]Specified isam key 4 is greater than number of indexes on "
       "file 1 for file " + data_file("PARTS") + "."},
      {"CREATE INDEX on_one ON parts (name) ON KEY (1)", SQL_ERROR,
       "HY000 [Tarnwick Pelago RDI]Index details specified do not match isam keydesc structure."},
      {"CREATE UNIQUE INDEX by_id ON parts (id) ON KEY (1)", SQL_SUCCESS, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(c, k.sql);
    EXPECT_EQ(o.rc, k.rc);
    EXPECT_EQ(o.diagnostic, k.diagnostic);
    EXPECT_EQ(read_file(data_file("PARTS.idx")), index);
  }
  // Dropping the declared index leaves the key it was declared over, which
  // the primary key still stands on.
  ok("DROP INDEX by_id");
  EXPECT_EQ(key_count(data_file("PARTS")), 1);
  EXPECT_EQ(select_csv(c, "parts", " WHERE id = 2"), "ID,NAME,QTY\n2,\"nut     \",10\n");
  EXPECT_EQ(run(c, "INSERT INTO parts VALUES (2, 'again', 1)").rc, SQL_ERROR);
}

// An index declared over a key the primary key stands on leaves that key
// in the file when it is dropped: the later indexes keep their keys, and
// go on finding their rows; a key the file does lose moves only the keys
// above it down.
TEST_F(OwnDictionaryTest, LaterIndexesKeepNamingTheFilesKeysWhenAnIndexIsDropped) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  auto ok = [&](const std::string& sql) {
    const Outcome o = run(c, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok("CREATE TABLE parts (id INTEGER, name CHAR(8), qty INTEGER, PRIMARY KEY (id))");
  ok("INSERT INTO parts VALUES (1, 'bolt', 10)");
  ok("INSERT INTO parts VALUES (2, 'nut', 20)");
  ok("CREATE UNIQUE INDEX by_id ON parts (id) ON KEY (1)");
  ok("CREATE INDEX by_qty ON parts (qty)");
  ok("CREATE INDEX by_name ON parts (name)");
  ASSERT_EQ(key_count(data_file("PARTS")), 3);

  ok("DROP INDEX by_id");
  EXPECT_EQ(key_count(data_file("PARTS")), 3);
  EXPECT_EQ(select_csv(c, "parts", " WHERE qty = 20"), "ID,NAME,QTY\n2,\"nut     \",20\n");
  EXPECT_EQ(select_csv(c, "parts", " WHERE name = 'bolt'"), "ID,NAME,QTY\n1,\"bolt    \",10\n");

  // by_qty's own key goes; by_name's key 3 becomes key 2.
  ok("DROP INDEX by_qty");
  EXPECT_EQ(key_count(data_file("PARTS")), 2);
  EXPECT_EQ(select_csv(c, "parts", " WHERE name = 'nut'"), "ID,NAME,QTY\n2,\"nut     \",20\n");
  ok("DROP INDEX by_name");
  EXPECT_EQ(key_count(data_file("PARTS")), 1);
  // Key 1 is still the primary key's.
  EXPECT_EQ(run(c, "INSERT INTO parts VALUES (2, 'again', 1)").rc, SQL_ERROR);
  EXPECT_EQ(select_csv(c, "parts", " WHERE id = 1"), "ID,NAME,QTY\n1,\"bolt    \",10\n");
}

// Long values over the driver's own dictionary, whose LONG VARCHAR holds at
// most 4096 characters: written and read whole, through SQLGetData in small
// pieces, row after row; a scalar function over one is long data itself;
// GROUP BY, DISTINCT and UNION compare them whole and read them again by
// key; what cannot work is refused with its reason.
class LongValuesTest : public OwnDictionaryTest {
 protected:
  void SetUp() override {
    OwnDictionaryTest::SetUp();
    c_ = owner();
    ASSERT_NE(c_, nullptr);
    for (const char* table : {"notes", "plain"}) {
      const std::string key = std::string(table) == "notes" ? ", PRIMARY KEY (id)" : "";
      const Outcome made = run(c_, std::string("CREATE TABLE ") + table +
                                       " (id INTEGER NOT NULL, note LONG VARCHAR" + key + ")");
      ASSERT_TRUE(SQL_SUCCEEDED(made.rc)) << made.diagnostic;
      for (size_t i = 0; i < values_.size(); ++i) ASSERT_EQ(insert(table, static_cast<int>(i + 1), values_[i]), "");
    }
  }

  // INSERT with the note as a bound parameter; "" or the diagnostic.
  std::string insert(const std::string& table, int id, const std::string& note) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
    SQLLEN length = static_cast<SQLLEN>(note.size());
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, note.size(), 0,
                     const_cast<char*>(note.data()), length, &length);
    const std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", ?)";
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    const std::string d = SQL_SUCCEEDED(rc) ? "" : diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return d;
  }

  // Column n of the current row read with SQLGetData in pieces of 100
  // bytes; nullopt for NULL.
  static std::optional<std::string> pieces(SQLHSTMT s, SQLUSMALLINT n) {
    std::string value;
    char piece[100];
    for (int calls = 0; calls < 1000; ++calls) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(s, n, SQL_C_CHAR, piece, sizeof piece, &indicator);
      if (rc == SQL_NO_DATA) return value;
      if (!SQL_SUCCEEDED(rc)) return "error " + diagnostic(SQL_HANDLE_STMT, s);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      value += piece;
      if (rc == SQL_SUCCESS) return value;
    }
    return "endless";
  }

  // The rows of a query, every column read in pieces. With error given, the
  // rows before the first failure (of the execution, a fetch or a column's
  // read), whose diagnostic goes to *error.
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql, std::string* error = nullptr) {
    std::vector<std::vector<std::optional<std::string>>> out;
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
      if (error != nullptr) *error = diagnostic(SQL_HANDLE_STMT, s);
      else ADD_FAILURE() << sql << ": " << diagnostic(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return out;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      std::vector<std::optional<std::string>> row;
      for (SQLUSMALLINT n = 1; n <= columns; ++n) {
        row.push_back(pieces(s, n));
        if (error != nullptr && row.back() && row.back()->rfind("error ", 0) == 0) {
          *error = row.back()->substr(6);
          SQLFreeHandle(SQL_HANDLE_STMT, s);
          return out;
        }
      }
      out.push_back(row);
    }
    if (error != nullptr && rc != SQL_NO_DATA) {
      *error = diagnostic(SQL_HANDLE_STMT, s);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return out;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << sql << ": " << diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // The notes of the rows with these ids, each row one column.
  std::vector<std::vector<std::optional<std::string>>> notes(std::initializer_list<int> ids) const {
    std::vector<std::vector<std::optional<std::string>>> out;
    for (int id : ids) out.push_back({values_[static_cast<size_t>(id - 1)]});
    return out;
  }

  static std::string upper(std::string v) {
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return v;
  }

  static std::string text(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
  }

  SQLHDBC c_ = nullptr;
  // Ids 1..4: two equal short values, one of 2000 characters and one of
  // the column's full 4096; the long ones start alike beyond the first
  // comparison bytes' reach only in their last characters.
  const std::vector<std::string> values_{"abc", text(2000, 3), "abc", text(2000, 3).substr(0, 1999) + "!" + text(2096, 5)};
};

TEST_F(LongValuesTest, ValuesAreReadWholeInPiecesRowAfterRow) {
  for (const char* table : {"notes", "plain"}) {
    SCOPED_TRACE(table);
    std::vector<std::vector<std::optional<std::string>>> expected;
    for (size_t i = 0; i < values_.size(); ++i) expected.push_back({std::to_string(i + 1), values_[i]});
    EXPECT_EQ(rows(std::string("SELECT id, note FROM ") + table), expected);
    EXPECT_EQ(rows(std::string("SELECT CHAR_LENGTH(note) FROM ") + table),
              (std::vector<std::vector<std::optional<std::string>>>{{"3"}, {"2000"}, {"3"}, {"4096"}}));
  }
  // One character past the column's limit is refused with that limit.
  EXPECT_EQ(insert("notes", 9, std::string(4097, 'z')),
            "HY000 [Tarnwick Pelago RDI]Size 4097 is larger then datatypes maximum 4096 on column NOTE.");
  EXPECT_EQ(run(c_, "INSERT INTO notes VALUES (10, '" + std::string(4097, 'q') + "')").diagnostic,
            "HY000 [Tarnwick Pelago RDI]Size 4097 is larger then datatypes maximum 4096 on column NOTE.");
  const Outcome literal = run(c_, "INSERT INTO notes VALUES (11, '" + std::string(4096, 'q') + "')");
  EXPECT_TRUE(SQL_SUCCEEDED(literal.rc)) << literal.diagnostic;
  EXPECT_EQ(rows("SELECT note FROM notes WHERE id = 11"),
            (std::vector<std::vector<std::optional<std::string>>>{{std::string(4096, 'q')}}));
}

TEST_F(LongValuesTest, ScalarFunctionsOverALongValueAreLongData) {
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT {fn UCASE(note)} FROM notes", SQL_NTS)));
  SQLSMALLINT type = 0, digits = 0, nullable = 0, length = 0;
  SQLULEN size = 0;
  SQLCHAR name[64];
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(s, 1, name, sizeof name, &length, &type, &size, &digits, &nullable)));
  EXPECT_EQ(type, SQL_LONGVARCHAR);
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  std::vector<std::vector<std::optional<std::string>>> expected;
  for (const std::string& v : values_)
    expected.push_back({upper(v), v.substr(0, 3), v + "-", std::to_string(v.size())});
  EXPECT_EQ(rows("SELECT {fn UCASE(note)}, {fn LEFT(note, 3)}, {fn CONCAT(note, '-')}, "
                 "{fn LENGTH(TRIM(note))} FROM notes"),
            expected);
}

TEST_F(LongValuesTest, GroupingDistinctAndUnionCompareWholeValuesAndReadThemAgainByKey) {
  // Ids 2 and 4 share their first 1999 characters.
  for (const char* table : {"notes", "plain"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows(std::string("SELECT note, COUNT(*), MIN(id) FROM ") + table + " GROUP BY note"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {values_[0], "2", "1"}, {values_[1], "1", "2"}, {values_[3], "1", "4"}}));
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + table + " GROUP BY {fn UCASE(note)} HAVING COUNT(*) > 1"),
              (std::vector<std::vector<std::optional<std::string>>>{{"2"}}));
    EXPECT_EQ(rows(std::string("SELECT id, CHAR_LENGTH(note) FROM ") + table + " GROUP BY id, note"),
              (std::vector<std::vector<std::optional<std::string>>>{{"1", "3"}, {"2", "2000"}, {"3", "3"}, {"4", "4096"}}));
  }
  EXPECT_EQ(rows("SELECT DISTINCT note FROM notes"), notes({1, 2, 4}));
  EXPECT_EQ(rows("SELECT DISTINCT note FROM plain"), notes({1, 2, 4}));
  EXPECT_EQ(rows("SELECT note FROM notes UNION SELECT note FROM plain"), notes({1, 2, 4}));
  EXPECT_EQ(rows("SELECT id, note FROM notes UNION SELECT id, note FROM plain"),
            (std::vector<std::vector<std::optional<std::string>>>{
                {"1", values_[0]}, {"2", values_[1]}, {"3", values_[2]}, {"4", values_[3]}}));
  EXPECT_EQ(rows("SELECT note FROM notes UNION ALL SELECT note FROM plain").size(), 8u);
  EXPECT_EQ(rows("SELECT note FROM notes ORDER BY id DESC"), notes({4, 3, 2, 1}));
  EXPECT_EQ(rows("SELECT note FROM plain ORDER BY id DESC"), notes({4, 3, 2, 1}));
  // A sort over DISTINCT or grouped rows reads each long value by the key of
  // the row it came from.
  for (const char* table : {"notes", "plain"}) {
    SCOPED_TRACE(table);
    const std::string t = table;
    EXPECT_EQ(rows("SELECT DISTINCT note FROM " + t + " UNION SELECT note FROM notes"), notes({1, 2, 4}));
    EXPECT_EQ(rows("SELECT note FROM " + t + " GROUP BY note UNION SELECT note FROM plain"), notes({1, 2, 4}));
    std::vector<std::vector<std::optional<std::string>>> expected;
    for (int id = 4; id >= 1; --id) expected.push_back({std::to_string(id), values_[static_cast<size_t>(id - 1)]});
    EXPECT_EQ(rows("SELECT DISTINCT id, note FROM " + t + " ORDER BY id DESC"), expected);
    EXPECT_EQ(rows("SELECT id, note FROM " + t + " GROUP BY id, note ORDER BY 1 DESC"), expected);
  }
}

// The same through pyodbc, the application the crash was first seen in:
// every value whole, also uppercased and after DISTINCT.
TEST_F(LongValuesTest, PyodbcReadsLongValuesAndFunctionsOverThem) {
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    ADD_FAILURE() << "python3-pyodbc is not installed";
    return;
  }
  std::ofstream(dir_.file("long.py"))
      << "import sys, pyodbc\n"
         "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
         "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
         "cur = c.cursor()\n"
         "for q in ['SELECT id, note, {fn UCASE(note)} FROM notes',\n"
         "          'SELECT DISTINCT note FROM plain', 'SELECT note, COUNT(*) FROM notes GROUP BY note']:\n"
         "    cur.execute(q)\n"
         "    for row in cur.fetchall(): print('|'.join(str(v) for v in row))\n";
  const Program p = outside("/usr/bin/python3 " + dir_.file("long.py") + " '" + connection_string("dbo", "Secret1") + "'");
  EXPECT_EQ(p.status, 0) << read_file(dir_.file("stderr.txt"));
  std::string expected;
  for (size_t i = 0; i < values_.size(); ++i)
    expected += std::to_string(i + 1) + "|" + values_[i] + "|" + upper(values_[i]) + "\n";
  for (int id : {1, 2, 4}) expected += values_[static_cast<size_t>(id - 1)] + "\n";
  for (int id : {1, 2, 4}) expected += values_[static_cast<size_t>(id - 1)] + (id == 1 ? "|2\n" : "|1\n");
  EXPECT_EQ(p.out, expected);
}

// A scrollable (static) cursor spools each row's key for its long value and
// reads the value again whenever the row is placed, in any order.
TEST_F(LongValuesTest, ScrollableCursorsReadLongValuesAgainByKey) {
  const struct {
    std::string sql;
    std::vector<int> ids;  // in the query's order
  } cases[] = {
      {"SELECT id, note FROM notes", {1, 2, 3, 4}},
      {"SELECT id, note FROM plain", {1, 2, 3, 4}},
      {"SELECT id, note FROM notes ORDER BY id DESC", {4, 3, 2, 1}},
      {"SELECT DISTINCT id, note FROM plain", {1, 2, 3, 4}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)k.sql.c_str(), SQL_NTS))) << diagnostic(SQL_HANDLE_STMT, s);
    // Row numbers 1-based, in the order fetched: the last, the first, on to
    // the end, then the second again.
    const std::vector<std::pair<SQLSMALLINT, int>> moves = {
        {SQL_FETCH_LAST, 4}, {SQL_FETCH_FIRST, 1}, {SQL_FETCH_NEXT, 2}, {SQL_FETCH_NEXT, 3},
        {SQL_FETCH_NEXT, 4}, {SQL_FETCH_ABSOLUTE, 2}};
    for (const auto& [orientation, row] : moves) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, orientation, orientation == SQL_FETCH_ABSOLUTE ? 2 : 0)))
          << diagnostic(SQL_HANDLE_STMT, s);
      const int id = k.ids[static_cast<size_t>(row - 1)];
      EXPECT_EQ(pieces(s, 1), std::to_string(id)) << row;
      EXPECT_EQ(pieces(s, 2), values_[static_cast<size_t>(id - 1)]) << row;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // A derived table has no key to read its long value again by.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"SELECT d.note FROM (SELECT note FROM notes) AS d", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s),
            "HY000 [Tarnwick ODBC]General error: Unable to scroll a rowset with LONG types and no primary key information");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// CAST over a long value reads it from its start, whatever read it before
// in the same row (a function, the column itself), and cuts it to the
// declared size as it cuts any text, with "01004"; a NULL stays NULL.
TEST_F(LongValuesTest, CastReadsTheWholeValueAndCutsItToTheDeclaredSize) {
  ASSERT_EQ(insert("notes", 5, ""), "");
  ASSERT_TRUE(SQL_SUCCEEDED(run(c_, "UPDATE notes SET note = NULL WHERE id = 5").rc));
  const std::vector<std::optional<std::string>> all = {values_[0], values_[1], values_[2], values_[3], std::nullopt};
  const auto cut = [&](size_t n) {
    std::vector<std::vector<std::optional<std::string>>> out;
    for (const auto& v : all) out.push_back({v ? std::optional<std::string>(v->substr(0, n)) : std::nullopt});
    return out;
  };
  const struct {
    std::string select;  // over notes, in key order
    size_t n;            // the characters kept of each value
  } cases[] = {
      {"CAST(note AS CHAR(5))", 5},
      {"CAST(note AS VARCHAR(10))", 10},
      {"CAST(note AS VARCHAR(3))", 3},
      {"CAST(note AS VARCHAR(2000))", 2000},
      {"CAST(note AS VARCHAR(4096))", 4096},
      {"CAST(CAST(note AS VARCHAR(10)) AS CHAR(4))", 4},
      {"{fn LEFT(CAST(note AS CHAR(5)), 5)}", 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.select);
    EXPECT_EQ(rows("SELECT " + k.select + " FROM notes"), cut(k.n));
    // After a function and the column itself read the same value in the row.
    std::vector<std::vector<std::optional<std::string>>> expected;
    for (const auto& v : all) {
      expected.push_back({v ? std::optional<std::string>(upper(*v)) : std::nullopt,
                          v ? std::optional<std::string>(v->substr(0, k.n)) : std::nullopt, v});
    }
    EXPECT_EQ(rows("SELECT {fn UCASE(note)}, " + k.select + ", note FROM notes"), expected);
  }
  // Once more read, the value comes whole to a number, a date and bytes.
  ASSERT_TRUE(SQL_SUCCEEDED(run(c_, "INSERT INTO notes VALUES (6, '2001-02-03')").rc));
  EXPECT_EQ(rows("SELECT {fn LCASE(note)}, CAST(note AS DATE), CAST(note AS VARBINARY(20)), "
                 "{fn UCASE(note)}, CAST({fn SUBSTRING(note, 1, 4)} AS INTEGER) FROM notes WHERE id = 6"),
            (std::vector<std::vector<std::optional<std::string>>>{
                {"2001-02-03", "2001-02-03", "323030312D30322D3033", "2001-02-03", "2001"}}));

  // The column is described with its declared size, its data holds no more,
  // and the cut is told with "01004" where the value is delivered.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c_, &s), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      s, (SQLCHAR*)"SELECT {fn UCASE(note)}, CAST(note AS VARCHAR(10)), CAST(note AS VARCHAR(5000)) FROM notes WHERE id = 2",
      SQL_NTS)));
  SQLSMALLINT type = 0, digits = 0, nullable = 0, length = 0;
  SQLULEN size = 0;
  SQLCHAR name[64];
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(s, 2, name, sizeof name, &length, &type, &size, &digits, &nullable)));
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
  std::string big(5001, '\0');
  SQLLEN indicator = 0;
  for (SQLUSMALLINT n : {1, 2, 3}) {
    const SQLRETURN rc = SQLGetData(s, n, SQL_C_CHAR, big.data(), static_cast<SQLLEN>(big.size()), &indicator);
    EXPECT_EQ(rc, n == 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << n;
    EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s), n == 2 ? "01004 [Tarnwick ODBC]String data, right truncated" : "") << n;
    EXPECT_EQ(indicator, n == 2 ? 10 : 2000) << n;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(LongValuesTest, WhatCannotWorkIsRefusedWithItsReason) {
  const struct {
    const char* sql;
    const char* diagnostic;
  } cases[] = {
      {"SELECT id FROM notes ORDER BY note", "HY000 [Tarnwick ODBC]General error: LONG values cannot be ORDER BY keys"},
      {"SELECT d.note, COUNT(*) FROM (SELECT note FROM notes) AS d GROUP BY d.note",
       "HY000 [Tarnwick ODBC]General error: Unable to GROUP a rowset with LONG types and no primary key information"},
      {"SELECT DISTINCT TRIM(note) FROM notes", "HYC00 [Tarnwick ODBC]Optional feature not implemented"},
      // A row of a VARCHAR as long as a long column has no buffer.
      {"SELECT CAST(id AS VARCHAR(2147483647)) FROM notes", "HY001 [Tarnwick ODBC]Memory allocation error"},
      {"SELECT DISTINCT note FROM (SELECT note FROM notes) AS d",
       "HY000 [Tarnwick ODBC]General error: Unable to DISTINCT a rowset with LONG types and no primary key information"},
      // An evaluation error on a row while its long value is held: by the
      // cast, by an operator (its right operand's error, its own), by a
      // function (a later argument's error).
      {"SELECT CAST(note AS INTEGER) FROM notes", "22018 [Tarnwick ODBC]Invalid character value for cast specification"},
      {"SELECT id FROM notes WHERE note = CAST(1 / (id - id) AS CHAR(5))", "22012 [Tarnwick ODBC]Division by zero"},
      {"SELECT id FROM notes WHERE note > 'a'", "HY000 [Tarnwick ODBC]Unsupported type in greaterthan compare"},
      {"SELECT SUBSTRING(note FROM 1 / (id - id) FOR 2) FROM notes", "22012 [Tarnwick ODBC]Division by zero"},
  };
  for (const auto& k : cases) {
    std::string error;
    EXPECT_TRUE(rows(k.sql, &error).empty()) << k.sql;
    EXPECT_EQ(error, k.diagnostic) << k.sql;
  }
  // A grouped query that names no long column of its derived table is not concerned.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM (SELECT id, note FROM notes) AS d GROUP BY d.id").size(), 4u);
}


// A positioned UPDATE or DELETE the user holds no right for tells why: the
// driver's record reaches the statement, as for a searched one, and the row
// stays as it was.
TEST_F(EndToEndTest, APositionedChangeRefusedForRightsSaysWhichRight) {
  add_users({"alice"});
  data_source(root(), "");
  SQLHDBC owner = manager();
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(run(owner, "GRANT SELECT ON demo.st_stock TO \"alice\"").rc));
  SQLHDBC alice = open("alice", "pw-alice");
  ASSERT_NE(alice, nullptr);
  const std::string before = select_csv(owner, "demo.st_stock");
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"UPDATE demo.st_stock SET location = 'X' WHERE CURRENT OF mine",
       "User does not have update privilege for table ST_STOCK."},
      {"DELETE FROM demo.st_stock WHERE CURRENT OF mine",
       "User does not have delete privilege for table ST_STOCK."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, alice, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0);
    SQLSetCursorName(s, (SQLCHAR*)"mine", SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        s, (SQLCHAR*)"SELECT product, location FROM demo.st_stock FOR UPDATE OF location", SQL_NTS)))
        << diagnostic(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
    const Outcome o = run(alice, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic, std::string("HY000 [Tarnwick Pelago RDI]") + k.error);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  EXPECT_EQ(select_csv(owner, "demo.st_stock"), before);
}

// pyodbc with its defaults asks for text as SQL_C_WCHAR and sends str
// parameters as SQL_C_WCHAR: every table of the sample data reads as its
// CSV, a character of one stored byte goes in and comes back, and one that
// has no byte is refused.
TEST_F(EndToEndTest, PyodbcDefaultsReadAndWriteTheCharacterColumns) {
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  data_source(root(), "allow_update = 1\n");
  std::string tables, expected;
  for (const fixture::DumpedTable& t : fixture::dumpInstallation(root())) {
    const std::string schema = schema_of(t.path);
    if (schema.empty()) continue;
    tables += "'" + schema + "." + t.table + "',";
    expected += oracle(t.path) + "--\n";
  }
  std::ofstream(dir_.file("wide.py"))
      << "import sys, pyodbc, datetime\n"
         "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
         "cur = c.cursor()\n"
         << kPythonCsvText <<
         "for t in [" << tables << "]:\n"
         "    cur.execute('SELECT * FROM ' + t)\n"
         "    print(','.join(d[0] for d in cur.description))\n"
         "    for row in cur.fetchall(): print(','.join(text(v) for v in row))\n"
         "    print('--')\n"
         "cur.execute('UPDATE demo.st_stock SET description = ? WHERE product = ?', 'Gr\\u00fc\\u00dfe', 'P00001')\n"
         "print('changed', cur.rowcount)\n"
         "print('reads', repr(cur.execute('SELECT description FROM demo.st_stock WHERE product = ?', 'P00001').fetchone()[0]))\n"
         "try:\n"
         "    cur.execute('UPDATE demo.st_stock SET description = ? WHERE product = ?', '\\u20ac', 'P00001')\n"
         "except pyodbc.Error as x: print('refused', x.args[0])\n";
  const Program p = outside(std::string("/usr/bin/python3 ") + dir_.file("wide.py") + " '" +
                            connection_string("manager", kManagerPassword) + "'");
  EXPECT_EQ(p.status, 0) << read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(p.out.substr(0, expected.size()), expected);
  EXPECT_EQ(p.out.substr(std::min(expected.size(), p.out.size())),
            "changed 1\nreads 'Gr\xc3\xbc\xc3\x9f" "e'\nrefused 22018\n");
  // The stored bytes are the characters' single bytes.
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(select_csv(c, "demo.st_stock", " WHERE product = 'P00001'").find("\"Gr\xfc\xdf" "e\""),
            std::string::npos);
}

// SQLBindCol and SQLBindParameter take SQL_C_WCHAR as SQLGetData does: a
// bound wide buffer gets the text, cut with 01004 where it does not fit, and
// a wide parameter of a wide SQL type goes in as its bytes.
TEST_F(EndToEndTest, WideBoundColumnsAndParameters) {
  data_source(root(), "allow_update = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  auto wide = [](const std::string& text) {
    std::vector<SQLWCHAR> out;
    for (unsigned char ch : text) out.push_back(ch);
    out.push_back(0);
    return out;
  };
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  std::vector<SQLWCHAR> value = wide("Br\xfc" "cke");
  SQLLEN value_length = static_cast<SQLLEN>((value.size() - 1) * sizeof(SQLWCHAR));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0,
                                             value.data(), 0, &value_length)))
      << diagnostic(SQL_HANDLE_STMT, s);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      s, (SQLCHAR*)"UPDATE demo.st_stock SET description = ? WHERE product = 'P00002'", SQL_NTS)))
      << diagnostic(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      s, (SQLCHAR*)"SELECT product, description FROM demo.st_stock WHERE product = 'P00002'", SQL_NTS)));
  SQLWCHAR product[16], description[4];
  SQLLEN product_length = 0, description_length = 0;
  SQLBindCol(s, 1, SQL_C_WCHAR, product, sizeof product, &product_length);
  SQLBindCol(s, 2, SQL_C_WCHAR, description, sizeof description, &description_length);
  EXPECT_EQ(SQLFetch(s), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s).substr(0, 5), "01004");
  EXPECT_EQ(std::vector<SQLWCHAR>(product, product + 7), wide("P00002"));
  EXPECT_EQ(product_length, 12);
  EXPECT_EQ(std::vector<SQLWCHAR>(description, description + 4), wide("Br\xfc"));
  EXPECT_EQ(description_length, 12);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A data file cut short below the records its index counts, at a record's
// end or inside one, answers 105 on the direct read of its slots, never a
// smaller table or count.
TEST_F(EndToEndTest, ATruncatedDataFileIsCorruptedNotShorter) {
  data_source(root(), "");
  const std::string data = root() + "/data/demo/ststock.dat";
  const auto size = std::filesystem::file_size(data);
  const std::string whole = read_file(data);
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  // The first error of a statement run to its last row.
  auto fetched = [&](const std::string& sql) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    while (SQL_SUCCEEDED(rc)) rc = SQLFetch(s);
    const std::string d = rc == SQL_NO_DATA ? "no error" : diagnostic(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return d;
  };
  EXPECT_EQ(fetched("SELECT COUNT(*) FROM demo.st_stock"), "no error");
  const std::string slot_line = lines_of(whole).front();
  const size_t slot = slot_line.size() + 1;
  for (size_t cut : {size / slot / 2 * slot, size / slot / 2 * slot + 3}) {
    SCOPED_TRACE(cut);
    std::filesystem::resize_file(data, cut);
    for (const char* sql : {"SELECT * FROM demo.st_stock", "SELECT COUNT(*) FROM demo.st_stock"}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(fetched(sql), "HY000 [Tarnwick Pelago RDI] File " + root() +
                                  "/data/demo/ststock. The format of the file has been corrupted.");
    }
  }
}

// The dictionary's files hold the scrambled passwords and the rights: they
// are the owner's alone.
TEST_F(OwnDictionaryTest, DictionaryFilesAreMadeForTheirOwnerOnly) {
  ASSERT_NE(owner(), nullptr);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(schema_dir())) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(e.status().permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ++files;
  }
  EXPECT_GE(files, 14);
}

// Without the owner's password no dictionary is made: the message names
// the setting that is missing, and the schema folder stays empty.
TEST_F(OwnDictionaryTest, AMissingSecretBuildsNoDictionaryFile) {
  struct Case {
    std::string lines;
    std::string setting;
  };
  const Case cases[] = {
      {"product_adapter = 0\n", "owner_password"},
      {"pelago_path = " + root() + "\n", "manager_password"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting);
    const std::string schema = dir_.file("bare" + std::to_string(++n));
    std::filesystem::create_directories(schema);
    dsn_ = "nosecret" + std::to_string(n);
    std::ofstream(settings_file(), std::ios::app)
        << "[" << dsn_ << "]\npassword_key = k3yk3y12\nDriver = " << TW_ENGINE_DRIVER_LIBRARY
        << "\nRDI Count = 1\ntarget_driver1 = " << TW_PELAGO_RDI_LIBRARY
        << "\ntarget_string1 = schema_path=" << schema << ";data_path=" << data_
        << ";dtcount=1;dtlibrary1=" << TW_PELAGO_DT_LIBRARY << "\nschema_path = " << engine_dir()
        << "\n" << k.lines << "\n";
    if (odbc_env_ == nullptr) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &odbc_env_);
      SQLSetEnvAttr(odbc_env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    SQLHDBC c = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, odbc_env_, &c), SQL_SUCCESS);
    const std::string in = connection_string(k.setting == "owner_password" ? "dbo" : "manager", "x");
    EXPECT_EQ(SQLDriverConnect(c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_NE(diagnostic(SQL_HANDLE_DBC, c).find(k.setting), std::string::npos)
        << diagnostic(SQL_HANDLE_DBC, c);
    SQLFreeHandle(SQL_HANDLE_DBC, c);
    EXPECT_TRUE(std::filesystem::is_empty(schema));
  }
}

// Only the owner makes or drops accounts, so no name can be claimed before
// its person; the owner's name is compared exactly, so a user "DBO" gets
// none of the owner's system tables.
TEST_F(OwnDictionaryTest, AccountsAreTheOwnersAndTheOwnersNameIsExact) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "CREATE USER \"alice\" AUTHORIZATION \"Sesame99\"").rc));
  SQLHDBC alice = open("alice", "Sesame99");
  ASSERT_NE(alice, nullptr);
  const std::vector<std::string> users = dictionary_rows("user", "");
  struct Case {
    const char* sql;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"CREATE USER \"DBO\" AUTHORIZATION \"Sesame99\"",
       "HY000 [Tarnwick Pelago RDI]User does not have CREATE USER privilege for table user."},
      {"CREATE USER \"carol\" AUTHORIZATION \"Sesame99\"",
       "HY000 [Tarnwick Pelago RDI]User does not have CREATE USER privilege for table user."},
      {"DROP USER \"dbo\"",
       "HY000 [Tarnwick Pelago RDI]User does not have DROP USER privilege for table user."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(alice, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic, k.diagnostic);
  }
  EXPECT_EQ(dictionary_rows("user", ""), users);
  const Outcome drop = run(c, "DROP USER \"alice\"");
  EXPECT_EQ(drop.rc, SQL_ERROR);
  EXPECT_EQ(drop.diagnostic,
            "HY000 [Tarnwick Pelago RDI]DROP USER function is not available in Tarnwick Pelago RDI driver.");

  // A "DBO" the owner made is an ordinary user.
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "CREATE USER \"DBO\" AUTHORIZATION \"Sesame99\"").rc));
  SQLHDBC upper = open("DBO", "Sesame99");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(select_csv(c, "tarnwick.system.user").substr(0, 30), "USERNAME,PASSWORD,DESCRIPTION\n");
  for (const char* table : {"tarnwick.system.user", "tarnwick.system.tableprv", "TARNWICK.SYSTEM.USER"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(select_csv(upper, table).substr(0, 11), "error 42S02") << select_csv(upper, table);
  }
  const Outcome grant = run(upper, "GRANT SELECT ON tarnwick.system.user TO \"DBO\"");
  EXPECT_EQ(grant.rc, SQL_ERROR);
}

// A user without rights on another's table changes nothing of it: DROP
// TABLE, ALTER TABLE ADD and DROP and CREATE and DROP INDEX answer the
// rights error and leave files and dictionary as they were. Its creator and
// the owner may; a right to the rows gives none to the table.
TEST_F(OwnDictionaryTest, OnlyTheOwnerAndTheCreatorChangeATable) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  for (const char* user : {"alice", "bob"})
    ASSERT_TRUE(SQL_SUCCEEDED(
        run(c, std::string("CREATE USER \"") + user + "\" AUTHORIZATION \"Sesame99\"").rc));
  SQLHDBC alice = open("alice", "Sesame99");
  SQLHDBC bob = open("bob", "Sesame99");
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob, nullptr);
  auto ok = [&](SQLHDBC who, const std::string& sql) {
    const Outcome o = run(who, sql);
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << ": " << o.diagnostic;
  };
  ok(alice, "CREATE TABLE hers (id INTEGER, name CHAR(8))");
  ok(alice, "CREATE INDEX hers_name ON hers (name)");
  ok(alice, "INSERT INTO hers VALUES (1, 'one')");
  ok(c, "CREATE TABLE his (id INTEGER)");
  ok(alice, "GRANT ALL ON hers TO \"bob\" WITH GRANT OPTION");
  auto state = [&](const std::string& table) {
    std::vector<std::vector<std::string>> out;
    for (const char* file : {"table", "column", "index", "tableprv"})
      out.push_back(dictionary_rows(file, table));
    out.push_back({read_file(data_file(table + ".dat")), read_file(data_file(table + ".idx"))});
    return out;
  };
  const auto hers = state("HERS");
  const auto his = state("HIS");
  struct Case {
    SQLHDBC who;
    const char* sql;
    const char* operation;
    const char* table;
  };
  const Case cases[] = {
      {bob, "DROP TABLE hers", "DROP TABLE", "HERS"},
      {bob, "ALTER TABLE hers ADD extra INTEGER", "ALTER TABLE", "HERS"},
      {bob, "ALTER TABLE hers DROP id", "ALTER TABLE", "HERS"},
      {bob, "CREATE INDEX by_id ON hers (id)", "CREATE INDEX", "HERS"},
      {bob, "DROP INDEX hers_name", "DROP INDEX", "HERS"},
      {alice, "DROP TABLE his", "DROP TABLE", "HIS"},
      {alice, "ALTER TABLE his ADD extra INTEGER", "ALTER TABLE", "HIS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(k.who, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diagnostic, std::string("HY000 [Tarnwick Pelago RDI]User does not have ") +
                                k.operation + " privilege for table " + k.table + ".");
  }
  EXPECT_EQ(state("HERS"), hers);
  EXPECT_EQ(state("HIS"), his);
  // The creator and the owner.
  ok(alice, "ALTER TABLE hers ADD extra INTEGER");
  ok(alice, "DROP INDEX hers_name");
  ok(c, "CREATE INDEX by_id ON hers (id)");
  ok(c, "DROP TABLE hers");
  EXPECT_TRUE(dictionary_rows("table", "HERS").empty());
  EXPECT_EQ(data_files(), (std::vector<std::string>{"HIS.dat", "HIS.idx"}));
}

// SQLTables for one schema lists that schema's tables and views; only the
// pattern "%" with an empty catalog and table lists the schemas, each once
// per provider that has it.
TEST_F(OwnDictionaryTest, TablesOfOneSchemaListItsTablesAndViews) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  for (const char* sql : {"CREATE TABLE orders (id INTEGER)", "CREATE TABLE sales.more (id INTEGER)",
                          "CREATE VIEW recent AS SELECT id FROM orders"})
    ASSERT_TRUE(SQL_SUCCEEDED(run(c, sql).rc)) << sql;
  auto tables = [&](const char* catalog, const char* schema, const char* table) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    std::string out;
    if (SQL_SUCCEEDED(SQLTables(s, (SQLCHAR*)catalog, catalog ? SQL_NTS : 0, (SQLCHAR*)schema,
                                SQL_NTS, (SQLCHAR*)table, table ? SQL_NTS : 0, nullptr, 0)))
      while (SQL_SUCCEEDED(SQLFetch(s))) out += csv_row(s, 4) + "\n";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  };
  EXPECT_EQ(tables(nullptr, "", nullptr), "\"\",\"\",\"ORDERS\",\"TABLE\"\n\"\",\"\",\"RECENT\",\"VIEW\"\n");
  EXPECT_EQ(tables(nullptr, "SALES", nullptr), "\"\",\"SALES\",\"MORE\",\"TABLE\"\n");
  EXPECT_EQ(tables(nullptr, "DBO", nullptr), "");
  EXPECT_EQ(tables("", "%", ""), ",\"\",,\n,\"SALES\",,\n");
}

// The faults of parameter arrays, rights, views, catalogues, transactions
// and cursors that applications met, each through the driver manager.

// pyodbc's fast_executemany binds row-wise with a bind offset and sizes its
// buffers by SQLDescribeParam: ten thousand rows go in and read back equal.
TEST_F(EndToEndTest, PyodbcFastExecutemanyInsertsTenThousandRows) {
  data_source(root(), "allow_insert = 1\n");
  const Program p = python("many.py",
      "import sys, pyodbc\n"
         "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
         "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
         "cur = c.cursor()\n"
         "cur.fast_executemany = True\n"
         "rows = [('Q%05d' % i, 'item %d' % i, i - 5000, i / 4.0, 'L%d' % (i % 10)) for i in range(10000)]\n"
         "cur.executemany('INSERT INTO demo.st_stock (product, description, physical_qty, standard_cost, "
         "location) VALUES (?, ?, ?, ?, ?)', rows)\n"
         "got = cur.execute(\"SELECT product, description, physical_qty, standard_cost, location "
         "FROM demo.st_stock WHERE product LIKE 'Q%'\").fetchall()\n"
         "got = sorted((p.rstrip(), d.rstrip(), q, s, l.rstrip()) for p, d, q, s, l in got)\n"
         "print('equal' if got == rows else 'differ %d %r %r' % (len(got), got[:2], rows[:2]))\n");
  EXPECT_EQ(p.status, 0) << read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(p.out, "equal\n") << read_file(dir_.file("stderr.txt"));
}

// SQLDescribeParam gives a character target its length; SQLParamData gives
// back the address the application bound, moved by the bind offset.
TEST_F(EndToEndTest, ParametersAreDescribedAndAskedForByTheirBoundAddress) {
  data_source(root(), "allow_insert = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO demo.st_stock (product, description) VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(s, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  SQLHSTMT columns = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &columns), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(columns, (SQLCHAR*)"SELECT product FROM demo.st_stock", SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT column_type = 0;
  SQLULEN column_size = 0;
  SQLDescribeCol(columns, 1, nullptr, 0, nullptr, &column_type, &column_size, nullptr, nullptr);
  SQLFreeHandle(SQL_HANDLE_STMT, columns);
  EXPECT_EQ(type, column_type);
  EXPECT_EQ(size, column_size);
  EXPECT_GT(size, 0u);

  // Buffers at offsets from a base the bind offset names.
  struct Row {
    char product[16];
    SQLLEN product_length;
    char description[32];
    SQLLEN description_length;
  } row{"Z0001", SQL_NTS, "", SQL_DATA_AT_EXEC};
  SQLLEN offset = reinterpret_cast<SQLLEN>(&row);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0)));
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, (SQLPOINTER)offsetof(Row, product),
                   sizeof row.product, (SQLLEN*)offsetof(Row, product_length));
  SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, (SQLPOINTER)offsetof(Row, description),
                   sizeof row.description, (SQLLEN*)offsetof(Row, description_length));
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diagnostic(SQL_HANDLE_STMT, s);
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(SQLParamData(s, &asked), SQL_NEED_DATA);
  EXPECT_EQ(asked, static_cast<void*>(row.description));
  ASSERT_EQ(SQLPutData(s, (SQLPOINTER) "given late", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(s, &asked), SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
  EXPECT_NE(select_csv(c, "demo.st_stock", " WHERE product = 'Z0001'").find("\"given late"), std::string::npos);

  // Over an array of three rows bound row-wise, each row's data is asked
  // for by its own address, in row order, and each row keeps its own.
  Row rows[3] = {{"Z0002", SQL_NTS, "", SQL_DATA_AT_EXEC},
                 {"Z0003", SQL_NTS, "", SQL_LEN_DATA_AT_EXEC(0)},
                 {"Z0004", SQL_NTS, "", SQL_DATA_AT_EXEC}};
  offset = reinterpret_cast<SQLLEN>(&rows[0]);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0)));
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diagnostic(SQL_HANDLE_STMT, s);
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(SQLParamData(s, &asked), SQL_NEED_DATA) << r << ": " << diagnostic(SQL_HANDLE_STMT, s);
    EXPECT_EQ(asked, static_cast<void*>(rows[r].description)) << r;
    const std::string piece = "row " + std::to_string(r);
    ASSERT_EQ(SQLPutData(s, (SQLPOINTER)piece.c_str(), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(s, (SQLPOINTER) " more", SQL_NTS), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLParamData(s, &asked), SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  for (int r = 0; r < 3; ++r) {
    const std::string line = select_csv(c, "demo.st_stock", std::string(" WHERE product = '") + rows[r].product + "'");
    EXPECT_NE(line.find("\"row " + std::to_string(r) + " more"), std::string::npos) << line;
  }
}

// A parameter array whose every set fails fails, one of which some sets fail
// succeeds with information; each failed set has its diagnostic, numbered.
TEST_F(EndToEndTest, AParameterArrayTellsOfEveryFailedSet) {
  data_source(root(), "allow_insert = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  struct Case {
    std::vector<std::string> products;  // an existing product fails the unique key
    SQLRETURN rc;
    std::vector<SQLUSMALLINT> statuses;
  };
  const Case cases[] = {
      {{"P00001", "P00002"}, SQL_ERROR, {SQL_PARAM_ERROR, SQL_PARAM_ERROR}},
      {{"A00001", "P00002", "A00002"}, SQL_SUCCESS_WITH_INFO,
       {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}},
      {{"A00003", "A00004"}, SQL_SUCCESS, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.products[0]);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    char products[3][8] = {};
    SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    for (size_t i = 0; i < k.products.size(); ++i) std::snprintf(products[i], 8, "%s", k.products[i].c_str());
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)k.products.size(), 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 6, 0, products, 8, lengths);
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO demo.st_stock (product) VALUES (?)", SQL_NTS), k.rc);
    std::vector<SQLLEN> failed_rows;
    for (SQLSMALLINT n = 1;; ++n) {
      SQLLEN number = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, s, n, SQL_DIAG_ROW_NUMBER, &number, 0, nullptr))) break;
      if (failed_rows.empty() || failed_rows.back() != number) failed_rows.push_back(number);
    }
    std::vector<SQLLEN> expected_rows;
    for (size_t i = 0; i < k.statuses.size(); ++i) {
      EXPECT_EQ(statuses[i], k.statuses[i]) << i;
      if (k.statuses[i] == SQL_PARAM_ERROR) expected_rows.push_back(static_cast<SQLLEN>(i + 1));
    }
    EXPECT_EQ(failed_rows, expected_rows);
    EXPECT_EQ(processed, k.products.size());
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// An UPDATE that changes nothing and a DELETE that finds no row still need
// their right; with it they succeed.
TEST_F(EndToEndTest, ChangesOfNoRowNeedTheirRightToo) {
  data_source(root(), "allow_insert = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string before = select_csv(c, "demo.st_stock");
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"UPDATE demo.st_stock SET location = location", "User does not have update privilege for table ST_STOCK."},
      {"UPDATE demo.st_stock SET physical_qty = 1 WHERE product = 'NONE'",
       "User does not have update privilege for table ST_STOCK."},
      {"DELETE FROM demo.st_stock WHERE product = 'NONE'", "User does not have delete privilege for table ST_STOCK."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    const Outcome o = run(c, k.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_NE(o.diagnostic.find(k.error), std::string::npos) << o.diagnostic;
  }
  data_source(root(), "allow_update = 1\nallow_delete = 1\n");
  SQLHDBC allowed = manager();
  ASSERT_NE(allowed, nullptr);
  for (const Case& k : cases) EXPECT_TRUE(SQL_SUCCEEDED(run(allowed, k.sql).rc)) << k.sql;
  EXPECT_EQ(select_csv(allowed, "demo.st_stock"), before);
}

// ROLLBACK as a statement after a change answers as SQLEndTran does.
TEST_F(EndToEndTest, RollbackStatementAnswersAsSQLEndTran) {
  data_source(root(), "allow_update = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "UPDATE demo.cash_bank SET name = 'One' WHERE isam_rowid = 1").rc));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_ERROR);
  const std::string by_call = diagnostic(SQL_HANDLE_DBC, c);
  ASSERT_TRUE(SQL_SUCCEEDED(run(c, "UPDATE demo.cash_bank SET name = 'Two' WHERE isam_rowid = 1").rc));
  const Outcome o = run(c, "ROLLBACK");
  EXPECT_EQ(o.rc, SQL_ERROR);
  EXPECT_EQ(o.diagnostic.substr(0, 6), "25S01 ") << o.diagnostic;
  EXPECT_EQ(o.diagnostic, by_call);
  EXPECT_TRUE(SQL_SUCCEEDED(run(c, "ROLLBACK").rc));
}

// SQLSetPos beyond the rowset is refused before any array is touched; a
// dynamic cursor becomes the keyset cursor the engine builds, with 01S02,
// and a result set that cannot go back refuses every positioning.
TEST_F(EndToEndTest, CursorsThatCannotPositionRefuseSQLSetPos) {
  data_source(root(), "allow_update = 1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s).substr(0, 5), "01S02");
  SQLULEN type = 0;
  SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
  EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  // A rowset of 2 with its status array guarded on both sides.
  SQLUSMALLINT statuses[4] = {7, 7, 7, 7};
  SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0);
  SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses + 1, 0);
  SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT name FROM demo.cash_bank FOR UPDATE OF name", SQL_NTS)))
      << diagnostic(SQL_HANDLE_STMT, s);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << diagnostic(SQL_HANDLE_STMT, s);
  for (SQLUSMALLINT operation : {SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE}) {
    SCOPED_TRACE(operation);
    for (SQLSETPOSIROW row : {3, 65535}) {
      EXPECT_EQ(SQLSetPos(s, row, operation, SQL_LOCK_NO_CHANGE), SQL_ERROR);
      EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s).substr(0, 5), "HY107");
    }
  }
  EXPECT_EQ(statuses[0], 7);
  EXPECT_EQ(statuses[3], 7);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << diagnostic(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  // The dynamic cursor of a plain query, its concurrency set after the
  // type, refreshes its row, which is kept to go back to; an update is
  // refused as the query asked for no updatable cursor.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0);
  SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT isam_rowid, name FROM demo.cash_bank", SQL_NTS)))
      << diagnostic(SQL_HANDLE_STMT, s);
  SQLINTEGER rowid = 0;
  char name[64] = {};
  SQLLEN rowid_length = 0, name_length = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &rowid, 0, &rowid_length);
  SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &name_length);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostic(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << diagnostic(SQL_HANDLE_STMT, s);
  std::snprintf(name, sizeof name, "%s", "Positioned");
  name_length = SQL_NTS;
  rowid_length = SQL_COLUMN_IGNORE;
  EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s), "HY000 [Tarnwick ODBC]Cursor not updatable");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(select_csv(c, "demo.cash_bank").find("\"Positioned"), std::string::npos);

  // A keyset cursor asked not to scroll passes rows straight through.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_NONSCROLLABLE, 0);
  SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT name FROM demo.cash_bank", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
  for (SQLUSMALLINT operation : {SQL_REFRESH, SQL_UPDATE}) {
    EXPECT_EQ(SQLSetPos(s, 1, operation, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(diagnostic(SQL_HANDLE_STMT, s).substr(0, 5), "HY109");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// A view whose table was dropped is dropped all the same.
TEST_F(OwnDictionaryTest, AViewOfADroppedTableIsDropped) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE parts (id INTEGER, qty INTEGER, PRIMARY KEY (id))");
  ok(c, "CREATE VIEW big_parts AS SELECT id FROM parts WHERE qty > 10");
  ok(c, "DROP TABLE parts");
  EXPECT_EQ(run(c, "SELECT * FROM big_parts").rc, SQL_ERROR);
  ok(c, "DROP VIEW big_parts");
  const Outcome again = run(c, "DROP VIEW big_parts");
  EXPECT_EQ(again.rc, SQL_ERROR);
  EXPECT_EQ(again.diagnostic.substr(0, 5), "42S02") << again.diagnostic;
}

// SQLStatistics over the driver's own dictionary lists the table's row and
// the parts of the indexes CREATE TABLE and CREATE INDEX made; SQL_INDEX_UNIQUE
// leaves out those that allow duplicates.
TEST_F(OwnDictionaryTest, StatisticsListTheIndexesOfATable) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  for (const char* sql : {"CREATE TABLE parts (id INTEGER, qty INTEGER, name CHAR(8), PRIMARY KEY (id))",
                          "CREATE INDEX by_qty_name ON parts (qty, name)", "CREATE TABLE other (id INTEGER)",
                          "CREATE INDEX other_id ON other (id)"})
    ok(c, sql);
  auto statistics = [&](SQLUSMALLINT unique, SQLUSMALLINT accuracy = SQL_QUICK, bool with_counts = false) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    std::vector<std::string> rows;
    if (!SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"PARTS", SQL_NTS, unique, accuracy))) {
      rows.push_back("error " + diagnostic(SQL_HANDLE_STMT, s));
    } else {
      while (SQL_SUCCEEDED(SQLFetch(s))) {
        char table[129] = {}, name[129] = {}, column[129] = {};
        SQLSMALLINT non_unique = -1, type = -1, ordinal = 0;
        SQLLEN n = 0, null_name = 0;
        SQLGetData(s, 3, SQL_C_CHAR, table, sizeof table, &n);
        SQLGetData(s, 4, SQL_C_SSHORT, &non_unique, 0, &n);
        SQLGetData(s, 6, SQL_C_CHAR, name, sizeof name, &null_name);
        SQLGetData(s, 7, SQL_C_SSHORT, &type, 0, &n);
        SQLGetData(s, 8, SQL_C_SSHORT, &ordinal, 0, &n);
        SQLGetData(s, 9, SQL_C_CHAR, column, sizeof column, &n);
        SQLINTEGER cardinality = -1;
        SQLGetData(s, 11, SQL_C_SLONG, &cardinality, 0, &n);
        const std::string counted = with_counts ? " " + std::to_string(cardinality) : "";
        if (type == SQL_TABLE_STAT) {
          rows.push_back(std::string(table) + " table" + counted);
        } else {
          rows.push_back(std::string(table) + " " + name + " " + std::to_string(non_unique) + " " +
                         std::to_string(ordinal) + " " + column + counted);
        }
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rows;
  };
  const std::vector<std::string> all = statistics(SQL_INDEX_ALL);
  std::string listed;
  for (const std::string& r : all) listed += r + "\n";
  ASSERT_EQ(all.size(), 4u) << listed;
  EXPECT_EQ(all[0], "PARTS table");
  EXPECT_EQ(all[2], "PARTS BY_QTY_NAME 1 1 QTY");
  EXPECT_EQ(all[3], "PARTS BY_QTY_NAME 1 2 NAME");
  EXPECT_NE(all[1].find(" 0 1 ID"), std::string::npos) << all[1];
  const std::vector<std::string> unique = statistics(SQL_INDEX_UNIQUE);
  EXPECT_EQ(unique, (std::vector<std::string>{all[0], all[1]}));

  // SQL_ENSURE counts: the rows for the table and its unique key, the
  // distinct values for a key with duplicates; SQL_QUICK then gives the
  // counts stored.
  for (const char* sql : {"INSERT INTO parts VALUES (1, 10, 'a')", "INSERT INTO parts VALUES (2, 10, 'a')",
                          "INSERT INTO parts VALUES (3, 20, 'a')", "INSERT INTO other VALUES (9)"})
    ok(c, sql);
  EXPECT_EQ(statistics(SQL_INDEX_ALL, SQL_QUICK, true)[0], "PARTS table 0");
  const std::vector<std::string> counted = statistics(SQL_INDEX_ALL, SQL_ENSURE, true);
  ASSERT_EQ(counted.size(), 4u);
  EXPECT_EQ(counted[0], "PARTS table 3");
  EXPECT_EQ(counted[1], all[1] + " 3");
  EXPECT_EQ(counted[2], "PARTS BY_QTY_NAME 1 1 QTY 2");
  EXPECT_EQ(counted[3], "PARTS BY_QTY_NAME 1 2 NAME 2");
  EXPECT_EQ(statistics(SQL_INDEX_ALL, SQL_QUICK, true), counted);
}

// COUNT(*) of a whole table answers the rows a scan reads, when the table's
// exact count stands for the rows and when the rows are fetched: after
// another connection's insert, the connection's own insert and delete with
// autocommit off and the rollback that cannot undo them, deletes in a
// precious file (whose dictionary still counts the deleted records), and an
// emptied table. Counts with WHERE, GROUP BY or DISTINCT, or of other set
// functions, read the rows as before; the whole-table count fetches almost
// none (the driver's log of fetches).
TEST_F(EndToEndTest, CountOfAWholeTableIsTheRowsAScanReads) {
  const std::string log = dir_.file("rdi.log");
  add_users({"alice"});
  data_source(root(), "allow_insert = 1\nallow_delete = 1\nlogging = 1\nlogfile = " + log + "\n");
  SQLHDBC c = manager();
  SQLHDBC other = manager();
  SQLHDBC alice = open("alice", "pw-alice");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(alice, nullptr);
  const std::string table = "demo.bigtable";
  // A user the scan refuses is refused the count too, with the same words.
  const std::vector<std::string> refused = rows_of(alice, "SELECT COUNT(*) FROM " + table);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("User does not have select privilege for table BIGTABLE."), std::string::npos);
  EXPECT_EQ(refused, rows_of(alice, "SELECT COUNT(*) FROM " + table + " WHERE isam_rowid > 0"));
  auto fetches = [&] {
    size_t n = 0;
    for (const std::string& line : lines_of(read_file(log))) n += line.find("[RDIFetch] Entry") != std::string::npos;
    return n;
  };
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<std::string> all = lines_of(select_csv(c, table));
    ASSERT_GE(all.size(), 1u);
    const size_t rows = all.size() - 1;
    const std::string n = std::to_string(rows);
    const size_t before = fetches();
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{n});
    EXPECT_LT(fetches() - before, rows / 2 + 8) << "the count fetched the rows";
    const auto names = csv_fields(all[0]);
    const size_t category = static_cast<size_t>(std::find(names.begin(), names.end(), "CATEGORY") - names.begin());
    std::set<std::string> categories;
    for (size_t i = 1; i < all.size(); ++i) {
      const auto fields = csv_fields(all[i]);
      if (category < fields.size() && fields[category]) categories.insert(*fields[category]);
    }
    struct Case {
      std::string sql;
      std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"SELECT COUNT(*), COUNT(*) FROM " + table, {n + "," + n}},
        {"SELECT COUNT(*) FROM " + table + " WHERE isam_rowid > 0", {n}},
        {"SELECT SUM(1) FROM " + table, {rows == 0 ? "" : n}},
        {"SELECT COUNT(DISTINCT category) FROM " + table, {std::to_string(categories.size())}},
        {"SELECT COUNT(*) FROM " + table + " GROUP BY id HAVING COUNT(*) > 1", {}},
        {"SELECT DISTINCT COUNT(*) FROM " + table, {n}},
    };
    for (const Case& k : cases) EXPECT_EQ(rows_of(c, k.sql), k.expected) << k.sql;
    EXPECT_EQ(rows_of(other, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{n});
  };
  check("as written");
  ok(other, "INSERT INTO " + table + " (id, code, category, qty) VALUES (999001, 'NEW1', 'NEW', 1)");
  check("after another connection's insert");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)));
  ok(c, "INSERT INTO " + table + " (id, code, category, qty) VALUES (999002, 'NEW2', 'NEW', 2)");
  ok(c, "DELETE FROM " + table + " WHERE isam_rowid = 3");
  check("with the transaction's own insert and delete");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_ERROR);
  check("after the rollback that cannot undo them");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0)));

  const std::string file = root() + "/data/demo/bigtable";
  const int fd = px7_isopen(file.c_str(), ISM_INOUT | ISM_MANULOCK);
  ASSERT_GE(fd, 0);
  dictinfo info{};
  ASSERT_EQ(px7_isprecious(fd, 1), 0);
  ASSERT_EQ(px7_isdelrec(fd, 5), 0);
  ASSERT_EQ(px7_isdelrec(fd, 6), 0);
  ASSERT_EQ(px7_isindexinfo(fd, &info, 0), 0);
  const int32_t dictionary_count = info.di_nrecords;
  px7_isclose(fd);
  const size_t scanned = lines_of(select_csv(c, table)).size() - 1;
  // The dictionary counts the two records deleted now and the one whose
  // number the switch took off the free list.
  EXPECT_EQ(static_cast<size_t>(dictionary_count), scanned + 3);
  check("after deletes in a precious file");

  ok(c, "DELETE FROM " + table);
  check("emptied");
}

// Copies a pair to base + "_new", lets change alter the copy through the
// engine and renames the copy over the pair: the same name, other files.
int replace_pair(const std::string& base, const std::function<int(int)>& change) {
  const std::string copy = base + "_new";
  std::error_code e;
  for (const char* ext : {".idx", ".dat"})
    if (!std::filesystem::copy_file(base + ext, copy + ext, std::filesystem::copy_options::overwrite_existing, e))
      return 10;
  const int fd = px7_isopen(copy.c_str(), ISM_INOUT | ISM_MANULOCK);
  if (fd < 0) return 11;
  const int rc = change(fd);
  px7_isclose(fd);
  if (rc != 0) return rc;
  for (const char* ext : {".idx", ".dat"})
    if (std::rename((copy + ext).c_str(), (base + ext).c_str()) != 0) return 12;
  return 0;
}

// A statistics request and a whole-table count answer from the files as
// they are at the request, whatever a connection kept open from the one
// before: while two requests walk the dictionary at once on one connection
// (either ending first),
// after another process removed a key's record from the dictionary and put
// it back, after the dictionary was replaced by a copy without that key,
// after the table's pair was replaced by a copy with fewer records and then
// changed by another process, and while the table's files are gone (the
// count refused as the scan is).
TEST_F(EndToEndTest, CountsAndStatisticsFollowFilesChangedBetweenRequests) {
  data_source(root(), "cache_expiry = -1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string dbkey = root() + "/master/rw/dbkey";
  const std::string stock = root() + "/data/demo/ststock";
  auto start = [&] { return start_statistics(c); };
  auto rows = [](SQLHSTMT s, size_t limit) { return statistics_rows(s, limit); };
  auto statistics = [&] { return all_statistics(c); };
  auto count = [&] { return rows_of(c, "SELECT COUNT(*) FROM demo.st_stock"); };
  using Rows = std::vector<std::string>;

  const Rows all = statistics();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], " 0  40");
  EXPECT_EQ(all[4].rfind("LOCATION 1 LOCATION ", 0), 0u) << all[4];
  const Rows without_location(all.begin(), all.end() - 1);
  EXPECT_EQ(count(), Rows{"40"});

  SQLHSTMT first = start();
  Rows walked = rows(first, 2);
  EXPECT_EQ(statistics(), all);
  EXPECT_EQ(count(), Rows{"40"});
  const Rows rest = rows(first, 100);
  walked.insert(walked.end(), rest.begin(), rest.end());
  EXPECT_EQ(walked, all);
  SQLFreeHandle(SQL_HANDLE_STMT, first);
  EXPECT_EQ(statistics(), all);
  // The request begun first ends first; the other walks on.
  first = start();
  walked = rows(first, 2);
  SQLHSTMT second = start();
  Rows other = rows(second, 2);
  SQLFreeHandle(SQL_HANDLE_STMT, first);
  const Rows others = rows(second, 100);
  other.insert(other.end(), others.begin(), others.end());
  EXPECT_EQ(other, all);
  SQLFreeHandle(SQL_HANDLE_STMT, second);
  EXPECT_EQ(statistics(), all);

  // The dictionary's record of the table's key LOCATION, read beside the driver.
  std::vector<char> location;
  auto find_location = [&](int fd, std::vector<char>* record) {
    dictinfo info{};
    if (px7_isindexinfo(fd, &info, 0) != 0) return false;
    record->assign(static_cast<size_t>(info.di_recsize) + 1, '\0');
    keydesc order{};
    if (px7_isstart(fd, &order, 0, record->data(), ISR_FIRST) != 0) return false;
    while (px7_isread(fd, record->data(), ISR_NEXT) == 0) {
      if (strncasecmp(record->data(), "st_stock ", 9) == 0 && strncasecmp(record->data() + 20, "location ", 9) == 0)
        return true;
    }
    return false;
  };
  {
    const int fd = px7_isopen(dbkey.c_str(), ISM_INPUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(find_location(fd, &location));
    px7_isclose(fd);
  }
  auto drop_location = [&](int fd) {
    std::vector<char> record;
    return find_location(fd, &record) && px7_isdelcurr(fd) == 0 ? 0 : 1;
  };
  ASSERT_EQ(tw::testing::in_child([&] {
              const int fd = px7_isopen(dbkey.c_str(), ISM_INOUT | ISM_MANULOCK);
              return fd >= 0 ? drop_location(fd) : 2;
            }),
            0);
  EXPECT_EQ(statistics(), without_location);
  ASSERT_EQ(tw::testing::in_child([&] {
              const int fd = px7_isopen(dbkey.c_str(), ISM_INOUT | ISM_MANULOCK);
              return fd >= 0 && px7_iswrite(fd, location.data()) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(statistics(), all);
  ASSERT_EQ(tw::testing::in_child([&] { return replace_pair(dbkey, drop_location); }), 0);
  EXPECT_EQ(statistics(), without_location);
  EXPECT_EQ(count(), Rows{"40"});

  ASSERT_EQ(tw::testing::in_child([&] {
              return replace_pair(stock, [](int fd) {
                for (int n : {1, 2, 3})
                  if (px7_isdelrec(fd, n) != 0) return 1;
                return 0;
              });
            }),
            0);
  EXPECT_EQ(count(), Rows{"37"});
  EXPECT_EQ(statistics().at(0), " 0  37");
  ASSERT_EQ(tw::testing::in_child([&] {
              const int fd = px7_isopen(stock.c_str(), ISM_INOUT | ISM_MANULOCK);
              return fd >= 0 && px7_isdelrec(fd, 10) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(count(), Rows{"36"});

  for (const char* ext : {".idx", ".dat"}) ASSERT_EQ(std::rename((stock + ext).c_str(), (stock + "_away" + ext).c_str()), 0);
  const Rows refused = count();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error ", 0), 0u) << refused[0];
  EXPECT_EQ(refused, rows_of(c, "SELECT COUNT(*) FROM demo.st_stock WHERE isam_rowid > 0"));
  EXPECT_EQ(statistics(), Rows{});
  for (const char* ext : {".idx", ".dat"}) ASSERT_EQ(std::rename((stock + "_away" + ext).c_str(), (stock + ext).c_str()), 0);
  EXPECT_EQ(count(), Rows{"36"});
  EXPECT_EQ(statistics().at(0), " 0  36");
}

// The table's "dbtable" record is looked up on the connection's open handle
// of the dictionary, with its key description kept from the first request:
// what another process changes in that record, or removes and puts back,
// between two requests is what the next one answers from.
TEST_F(EndToEndTest, StatisticsFollowTheTablesDictionaryRecordChangedByAnotherProcess) {
  data_source(root(), "cache_expiry = -1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string dbtable = root() + "/master/rw/dbtable";
  using Rows = std::vector<std::string>;
  const Rows all = all_statistics(c);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM demo.st_stock"), Rows{"40"});
  // Every row of a request carries the names asked for, and each is compared
  // with the names given: no row is another catalogue's, and none names the
  // table in small letters (the rows name it in capitals).
  EXPECT_EQ(all_statistics(c, "ST_STOCK", "OTHER"), Rows{});
  EXPECT_EQ(all_statistics(c, "st_stock"), Rows{});
  auto unique_id_rows = [](const Rows& rows) {
    return std::count_if(rows.begin(), rows.end(),
                         [](const std::string& r) { return r.rfind("PELAGO_UNIQUE_ID ", 0) == 0; });
  };
  // st_stock's record, made current on the open file.
  auto find_record = [](int fd, std::vector<char>* record) {
    dictinfo info{};
    if (px7_isindexinfo(fd, &info, 0) != 0) return false;
    record->assign(static_cast<size_t>(info.di_recsize) + 1, '\0');
    keydesc order{};
    if (px7_isstart(fd, &order, 0, record->data(), ISR_FIRST) != 0) return false;
    while (px7_isread(fd, record->data(), ISR_NEXT) == 0)
      if (strncasecmp(record->data(), "st_stock ", 9) == 0) return true;
    return false;
  };
  std::vector<char> record;
  {
    const int fd = px7_isopen(dbtable.c_str(), ISM_INPUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(find_record(fd, &record));
    px7_isclose(fd);
  }
  // Runs change on the record in another process: 0 when it did.
  auto in_other_process = [&](const std::function<int(int, std::vector<char>&)>& change) {
    return tw::testing::in_child([&] {
      const int fd = px7_isopen(dbtable.c_str(), ISM_INOUT | ISM_MANULOCK);
      if (fd < 0) return 2;
      std::vector<char> current;
      const int rc = find_record(fd, &current) ? change(fd, current) : 3;
      px7_isclose(fd);
      return rc;
    });
  };
  // The unique-id flag (byte 82) turned over: its row comes or goes.
  auto flip = [](int fd, std::vector<char>& r) {
    r[82] = r[82] == 'Y' ? 'N' : 'Y';
    return px7_isrewcurr(fd, r.data()) == 0 ? 0 : 1;
  };
  ASSERT_EQ(in_other_process(flip), 0);
  const Rows flipped = all_statistics(c);
  EXPECT_NE(unique_id_rows(flipped), unique_id_rows(all));
  EXPECT_EQ(flipped.at(0), all.at(0));
  ASSERT_EQ(in_other_process(flip), 0);
  EXPECT_EQ(all_statistics(c), all);

  ASSERT_EQ(in_other_process([](int fd, std::vector<char>&) { return px7_isdelcurr(fd) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(all_statistics(c), Rows{});
  ASSERT_EQ(tw::testing::in_child([&] {
              const int fd = px7_isopen(dbtable.c_str(), ISM_INOUT | ISM_MANULOCK);
              const int rc = fd >= 0 && px7_iswrite(fd, record.data()) == 0 ? 0 : 1;
              if (fd >= 0) px7_isclose(fd);
              return rc;
            }),
            0);
  EXPECT_EQ(all_statistics(c), all);
  EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM demo.st_stock"), Rows{"40"});
}

// Rewrites, through the engine, the first record of the file at base
// whose text begins with prefix (any case): change edits the record and
// answers whether to write it. 0 when it was rewritten.
int rewrite_record(const std::string& base, const char* prefix, const std::function<bool(std::vector<char>&)>& change) {
  const int fd = px7_isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
  if (fd < 0) return 1;
  dictinfo info{};
  std::vector<char> record;
  int rc = 2;
  keydesc order{};
  if (px7_isindexinfo(fd, &info, 0) == 0) {
    record.assign(static_cast<size_t>(info.di_recsize) + 1, '\0');
    if (px7_isstart(fd, &order, 0, record.data(), ISR_FIRST) == 0) {
      while (px7_isread(fd, record.data(), ISR_NEXT) == 0) {
        if (strncasecmp(record.data(), prefix, strlen(prefix)) != 0) continue;
        rc = change(record) && px7_isrewcurr(fd, record.data()) == 0 ? 0 : 3;
        break;
      }
    }
  }
  px7_isclose(fd);
  return rc;
}

// Where the dictionary puts a table's file is looked up again once another
// process, or another handle of this process, has changed the dictionary:
// the table's file name in "dbtable" and its directory's entry in the
// company's "sysdirm" each point a count and a statistics request (direct
// and prepared, asked often enough to be kept, or asked once before on a
// new connection) at another pair and back.
TEST_F(EndToEndTest, CountsFollowTheTablesFileMovedInTheDictionary) {
  data_source(root(), "cache_expiry = -1\n");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::string stock = root() + "/data/demo/ststock";
  // Two copies of the table's pair with fewer rows: one beside it, one in
  // a folder of its own.
  auto copy_without = [&](const std::string& copy, int deleted) {
    std::error_code e;
    for (const char* ext : {".idx", ".dat"})
      if (!std::filesystem::copy_file(stock + ext, copy + ext, e)) return 1;
    const int fd = px7_isopen(copy.c_str(), ISM_INOUT | ISM_MANULOCK);
    if (fd < 0) return 2;
    int rc = 0;
    for (int n = 1; n <= deleted && rc == 0; ++n) rc = px7_isdelrec(fd, n) == 0 ? 0 : 3;
    px7_isclose(fd);
    return rc;
  };
  ASSERT_EQ(copy_without(root() + "/data/demo/ststock2", 3), 0);
  ASSERT_TRUE(std::filesystem::create_directory(root() + "/data/moved"));
  ASSERT_EQ(copy_without(root() + "/data/moved/ststock", 5), 0);

  SQLHSTMT prepared = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &prepared), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"SELECT COUNT(*) FROM demo.st_stock", SQL_NTS), SQL_SUCCESS);
  auto counts = [&](const std::string& n) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM demo.st_stock"), std::vector<std::string>{n});
      EXPECT_EQ(all_statistics(c).at(0), " 0  " + n);
      SQLINTEGER value = -1;
      SQLLEN length = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(prepared))) << diagnostic(SQL_HANDLE_STMT, prepared);
      EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(prepared)));
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(prepared, 1, SQL_C_SLONG, &value, 0, &length)));
      EXPECT_EQ(std::to_string(value), n);
      SQLCloseCursor(prepared);
    }
  };
  // The file name field of the table's "dbtable" record, 21 bytes at 115.
  auto file_name = [](const char* name) {
    return [name](std::vector<char>& r) {
      std::memset(r.data() + 115, ' ', 20);
      std::memcpy(r.data() + 115, name, strlen(name));
      r[135] = '\0';
      return true;
    };
  };
  // The directory text of the company's "STOCKDD" entry, at 12.
  auto directory = [](const char* text) {
    return [text](std::vector<char>& r) {
      std::memset(r.data() + 12, '\0', r.size() - 12);
      std::memcpy(r.data() + 12, text, strlen(text));
      return true;
    };
  };
  const std::string dbtable = root() + "/master/rw/dbtable";
  const std::string sysdirm = root() + "/data/demo/sysdirm";
  // A new connection keeps its lookups from its first request on: the
  // change comes between that request and its second.
  const std::string direct = "SELECT COUNT(*) FROM demo.st_stock";
  SQLHDBC first_count = manager();
  SQLHDBC first_statistics = manager();
  ASSERT_NE(first_count, nullptr);
  ASSERT_NE(first_statistics, nullptr);
  EXPECT_EQ(rows_of(first_count, direct), std::vector<std::string>{"40"});
  EXPECT_EQ(all_statistics(first_statistics).at(0), " 0  40");
  counts("40");
  ASSERT_EQ(tw::testing::in_child([&] { return rewrite_record(dbtable, "st_stock ", file_name("ststock2")); }), 0);
  EXPECT_EQ(rows_of(first_count, direct), std::vector<std::string>{"37"});
  EXPECT_EQ(all_statistics(first_statistics).at(0), " 0  37");
  counts("37");
  ASSERT_EQ(rewrite_record(dbtable, "st_stock ", file_name("ststock")), 0);
  SQLHDBC first_count_again = manager();
  ASSERT_NE(first_count_again, nullptr);
  EXPECT_EQ(rows_of(first_count_again, direct), std::vector<std::string>{"40"});
  counts("40");
  ASSERT_EQ(tw::testing::in_child([&] { return rewrite_record(sysdirm, "STOCKDD ", directory("~/data/moved")); }), 0);
  EXPECT_EQ(rows_of(first_count_again, direct), std::vector<std::string>{"35"});
  counts("35");
  ASSERT_EQ(rewrite_record(sysdirm, "STOCKDD ", directory("")), 0);
  counts("40");
  SQLFreeHandle(SQL_HANDLE_STMT, prepared);
}

// A right granted and revoked by another connection of this process between
// a user's counts is what the user's next count and statistics request
// answer by, however often the table was asked for before.
TEST_F(EndToEndTest, CountsFollowRightsChangedByAnotherConnection) {
  add_users({"alice"});
  data_source(root(), "cache_expiry = -1\n");
  SQLHDBC owner = manager();
  ASSERT_NE(owner, nullptr);
  SQLHDBC alice = open("alice", "pw-alice");
  ASSERT_NE(alice, nullptr);
  const std::string count = "SELECT COUNT(*) FROM demo.st_stock";
  const std::vector<std::string> refused = rows_of(alice, count);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("User does not have select privilege for table ST_STOCK."), std::string::npos)
      << refused[0];
  for (const char* change : {"GRANT", "REVOKE", "GRANT"}) {
    SCOPED_TRACE(change);
    const bool granted = std::string(change) == "GRANT";
    ASSERT_TRUE(SQL_SUCCEEDED(
        run(owner, std::string(change) + " SELECT ON demo.st_stock " + (granted ? "TO" : "FROM") + " \"alice\"").rc));
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(rows_of(alice, count), granted ? std::vector<std::string>{"40"} : refused);
      EXPECT_EQ(all_statistics(alice).size(), granted ? 5u : 0u);
    }
  }
}

// With the open-table cache on, a connection's cached table descriptions
// keep no right that another connection took away, and gain one granted
// there: SELECT, INSERT, UPDATE and DELETE follow every GRANT and REVOKE at
// once, refused with the SQLSTATE and text of the cache-off path.
TEST_F(EndToEndTest, CachedTablesFollowRightsChangedByAnotherConnection) {
  add_users({"alice"});
  const std::string rights = "allow_insert = 1\nallow_update = 1\nallow_delete = 1\n";
  const std::string statements[] = {
      "SELECT COUNT(*) FROM demo.st_stock",
      "INSERT INTO demo.st_stock (product, description) VALUES ('P77777', 'Granted')",
      "UPDATE demo.st_stock SET physical_qty = 7 WHERE product = 'P77777'",
      "DELETE FROM demo.st_stock WHERE product = 'P77777'",
  };
  const std::vector<std::string> granted = {"40", "ok 1", "ok 1", "ok 1"};
  const char* const right[] = {"select", "insert", "update", "delete"};
  // What alice's statement gives: the rows of a query, else "ok" and the
  // rows changed, or "error" and the first diagnostic.
  auto outcome = [&](SQLHDBC alice, const std::string& sql) {
    if (sql.rfind("SELECT", 0) == 0) {
      std::string rows;
      for (const std::string& r : rows_of(alice, sql)) rows += r;
      return rows;
    }
    const Outcome o = run(alice, sql);
    return SQL_SUCCEEDED(o.rc) ? "ok " + std::to_string(o.rows) : "error " + o.diagnostic;
  };
  std::map<bool, std::vector<std::string>> seen;
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cache on" : "cache off");
    data_source(root(), rights + (cached ? "" : "cache_expiry = -1\n"));
    SQLHDBC owner = manager();
    ASSERT_NE(owner, nullptr);
    SQLHDBC alice = open("alice", "pw-alice");
    ASSERT_NE(alice, nullptr);
    // The last revoke leaves the rights as they were for the next setting.
    for (const char* change : {"", "GRANT", "REVOKE", "GRANT", "REVOKE"}) {
      SCOPED_TRACE(*change ? change : "before any grant");
      const bool grant = std::string(change) == "GRANT";
      if (*change) {
        const Outcome o = run(owner, std::string(change) + " SELECT, INSERT, UPDATE, DELETE ON demo.st_stock " +
                                         (grant ? "TO" : "FROM") + " \"alice\"");
        ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diagnostic;
      }
      // The second round finds the first round's descriptions in the cache.
      for (int round = 0; round < 2; ++round) {
        for (size_t n = 0; n < std::size(statements); ++n) {
          SCOPED_TRACE(statements[n]);
          const std::string got = outcome(alice, statements[n]);
          if (grant) {
            EXPECT_EQ(got, granted[n]);
          } else {
            EXPECT_EQ(got.rfind("error HY000 ", 0), 0u) << got;
            EXPECT_NE(got.find(std::string("User does not have ") + right[n] + " privilege for table ST_STOCK."),
                      std::string::npos)
                << got;
          }
          seen[cached].push_back(got);
        }
      }
    }
  }
  EXPECT_EQ(seen[true], seen[false]);
}

// A statistics request with the names of an earlier one takes that one's
// verdict on its names; other names, another catalog, the metadata-id
// setting and requests open side by side each keep their own.
TEST_F(EndToEndTest, RepeatedStatisticsRequestsKeepTheVerdictOfTheirOwnNames) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  using Rows = std::vector<std::string>;
  const Rows all = all_statistics(c);
  ASSERT_EQ(all.size(), 5u);
  struct Case {
    const char* table;
    const char* catalog;
    bool metadata_id;
    bool rows;
  };
  const Case cases[] = {
      {"ST_STOCK", nullptr, false, true},  {"ST_STOCK", nullptr, false, true},
      {"st_stock", nullptr, false, false}, {"st_stock", nullptr, false, false},
      {"st_stock", nullptr, true, true},   {"st_stock", nullptr, false, false},
      {"ST_STOCK", "OTHER", false, false}, {"ST_STOCK", nullptr, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.table) + (k.catalog ? " in " : "") + (k.catalog ? k.catalog : "") +
                 (k.metadata_id ? " as identifiers" : ""));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    if (k.metadata_id) {
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLSetStmtAttr(s, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(s, (SQLCHAR*)k.catalog, k.catalog ? SQL_NTS : 0,
                                            (SQLCHAR*)"DEMO", SQL_NTS, (SQLCHAR*)k.table, SQL_NTS,
                                            SQL_INDEX_ALL, SQL_ENSURE)))
        << diagnostic(SQL_HANDLE_STMT, s);
    EXPECT_EQ(statistics_rows(s, 100), k.rows ? all : Rows{});
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // Two requests open at once, fetched in the other order, either way round.
  for (bool capitals_first : {true, false}) {
    SCOPED_TRACE(capitals_first ? "capitals first" : "small letters first");
    SQLHSTMT first = start_statistics(c, capitals_first ? "ST_STOCK" : "st_stock");
    SQLHSTMT second = start_statistics(c, capitals_first ? "st_stock" : "ST_STOCK");
    EXPECT_EQ(statistics_rows(second, 100), capitals_first ? Rows{} : all);
    EXPECT_EQ(statistics_rows(first, 100), capitals_first ? all : Rows{});
    SQLFreeHandle(SQL_HANDLE_STMT, first);
    SQLFreeHandle(SQL_HANDLE_STMT, second);
  }
  EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM demo.st_stock"), Rows{"40"});
}

// Over the driver's own dictionary a whole-table COUNT(*) is the rows a
// scan reads too, through inserts and deletes down to an empty table; over
// a view with a condition it counts the view's rows.
TEST_F(OwnDictionaryTest, CountOfAWholeTableIsTheRowsAScanReads) {
  SQLHDBC c = owner();
  ASSERT_NE(c, nullptr);
  ok(c, "CREATE TABLE counted (id INTEGER, name CHAR(4), PRIMARY KEY (id))");
  ok(c, "CREATE VIEW above_one AS SELECT id FROM counted WHERE id > 1");
  struct Step {
    const char* sql;
    const char* count;
    const char* above_one;
  };
  const Step steps[] = {{nullptr, "0", "0"},
                        {"INSERT INTO counted VALUES (1, 'a')", "1", "0"},
                        {"INSERT INTO counted VALUES (2, 'b')", "2", "1"},
                        {"INSERT INTO counted VALUES (3, 'c')", "3", "2"},
                        {"DELETE FROM counted WHERE id = 2", "2", "1"},
                        {"DELETE FROM counted", "0", "0"}};
  for (const Step& step : steps) {
    if (step.sql != nullptr) ok(c, step.sql);
    SCOPED_TRACE(step.sql != nullptr ? step.sql : "empty");
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM counted"), std::vector<std::string>{step.count});
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM above_one"), std::vector<std::string>{step.above_one});
    EXPECT_EQ(rows_of(c, "SELECT COUNT(*) FROM counted WHERE id > 0"), std::vector<std::string>{step.count});
    EXPECT_EQ(std::to_string(rows_of(c, "SELECT id FROM counted").size()), step.count);
  }
}

// `cmake --install` of this build into a fresh prefix: unixODBC's odbcinst
// registers the engine's driver from the installed template, and isql and
// the installed sql program reach the sample data through the installed
// libraries and a data source made from the installed sample.
TEST_F(EndToEndTest, AnInstallationRegistersWithOdbcinstAndServes) {
  const std::string prefix = dir_.file("prefix");
  const std::string system = dir_.file("system");
  std::filesystem::create_directories(system);
  const Program installed = outside(std::string("'") + TW_CMAKE_COMMAND + "' --install '" + TW_BUILD_DIR +
                                    "' --prefix '" + prefix + "'");
  ASSERT_EQ(installed.status, 0) << installed.out << read_file(dir_.file("stderr.txt"));
  for (const char* file : {"lib/libtwsupp.so", "lib/libtwdb32v20.so", "lib/libtwpelago_rdi.so",
                           "lib/libtwpelago_dt.so", "bin/sql", "share/tarnwick/odbcinst.ini",
                           "share/tarnwick/odbc.ini"})
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;

  const std::string env = "ODBCSYSINI='" + system + "' ODBCINI='" + dir_.file("user.ini") + "' ";
  const Program registered =
      outside(env + "odbcinst -i -d -f '" + prefix + "/share/tarnwick/odbcinst.ini'");
  EXPECT_EQ(registered.status, 0) << registered.out << read_file(dir_.file("stderr.txt"));
  const Program listed = outside(env + "odbcinst -q -d");
  EXPECT_EQ(listed.out, "[Tarnwick]\n");
  EXPECT_NE(read_file(system + "/odbcinst.ini").find("Driver=" + prefix + "/lib/libtwdb32v20.so"),
            std::string::npos)
      << read_file(system + "/odbcinst.ini");

  // The sample data source with this test's folders and secrets.
  std::string sample = read_file(prefix + "/share/tarnwick/odbc.ini");
  auto fill = [&](const std::string& from, const std::string& to) {
    const size_t at = sample.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    sample.replace(at, from.size(), to);
  };
  std::filesystem::create_directories(dir_.file("installed-engine"));
  std::filesystem::create_directories(dir_.file("installed-schema"));
  fill("/path/to/engine-schema", dir_.file("installed-engine"));
  fill("/path/to/pelago", root());
  fill("/path/to/driver-schema", dir_.file("installed-schema"));
  fill("<owner password>", "Secret1");
  fill("<password key>", "k3yk3y12");
  fill("<manager password>", kManagerPassword);
  std::ofstream(dir_.file("user.ini")) << sample;
  std::ofstream(dir_.file("count.sql")) << "SELECT COUNT(*) FROM demo.st_stock\n";
  const std::string rows = std::to_string(lines_of(oracle("data/demo/ststock")).size() - 1);
  const Program isql = outside(env + "isql -b -d'|' pelago manager " + kManagerPassword + " < " +
                               dir_.file("count.sql"));
  EXPECT_EQ(isql.status, 0) << read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(isql.out, rows + "\n");
  std::ofstream(dir_.file("count2.sql")) << "SELECT COUNT(*) FROM demo.st_stock;\n";
  const Program sql = outside(env + "'" + prefix + "/bin/sql' -d 'DSN=pelago;UID=manager;PWD=" +
                              kManagerPassword + "' -f " + dir_.file("count2.sql"));
  EXPECT_EQ(sql.status, 0) << sql.out;
  EXPECT_NE(sql.out.find(rows + ":"), std::string::npos) << sql.out;
}


// The ids (second field) of the benchmark table's oracle rows whose field n
// passes keep.
std::vector<std::string> oracle_ids(const std::vector<std::string>& lines, size_t n,
                                    const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> ids;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::optional<std::string>> f = csv_fields(lines[i]);
    if (f.size() > n && f[n].has_value() && keep(*f[n])) ids.push_back(*f[1]);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A SMALLINT column compared with a constant or parameter outside its range:
// the comparison holds for every row or for none, as SQL has it, instead of
// the start failing with the constant's conversion to the column's type.
TEST_F(EndToEndTest, ComparisonsWithConstantsBeyondASmallintColumnsRangeAnswerTheRows) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> lines = lines_of(oracle("data/demo/bigtable"));
  ASSERT_EQ(csv_fields(lines[0])[6], "QTY");
  const auto ids = [&](const std::function<bool(long)>& keep) {
    return oracle_ids(lines, 6, [&](const std::string& v) { return keep(std::stol(v)); });
  };
  const std::vector<std::string> all = ids([](long) { return true; });
  const std::vector<std::string> none;
  ASSERT_FALSE(all.empty());
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Bounds with a fraction lie between the column's values: only rows with
  // the first row's qty lie between these two.
  const long first = std::stol(*csv_fields(lines[1])[6]);
  const std::string above = std::to_string(first + 0.25), below = std::to_string(first - 0.25);
  struct Case {
    std::string where;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"qty < 100000", all},
      {"qty <= 100000", all},
      {"qty <> 100000", all},
      {"qty = 100000", none},
      {"qty > 100000", none},
      {"qty >= 100000", none},
      {"qty > -100000", all},
      {"qty >= -100000", all},
      {"qty < -100000", none},
      {"qty = -100000", none},
      {"qty BETWEEN -100000 AND 100000", all},
      {"qty BETWEEN 100 AND 100000", ids([](long q) { return q >= 100; })},
      {"qty BETWEEN -100000 AND 100", ids([](long q) { return q <= 100; })},
      {"qty BETWEEN 100000 AND 200000", none},
      {"qty > 100 AND qty < 100000", ids([](long q) { return q > 100; })},
      {"qty BETWEEN " + below + " AND " + above, ids([&](long q) { return q == first; })},
      {"qty < 100000.0", all},
      {"qty < 1e10", all},
      {"qty > -1e10", all},
      {"qty > -100000.5", all},
      // The same over the indexed INTEGER id.
      {"id BETWEEN 2.5 AND 4.5", {"3", "4"}},
      {"id > 5000000000", none},
      {"id < 5000000000", all},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    EXPECT_EQ(sorted(rows_of(c, "SELECT id FROM demo.bigtable WHERE " + k.where)), k.expected);
  }

  // The same bounds as parameters.
  struct Bound {
    const char* where;
    SQLINTEGER value;
    std::vector<std::string> expected;
  };
  const std::vector<Bound> bounds = {{"qty < ?", 100000, all},
                                     {"qty > ?", -100000, all},
                                     {"qty = ?", 100000, none},
                                     {"qty BETWEEN ? AND 100000", -100000, all},
                                     {"qty BETWEEN 100 AND ?", 100000, ids([](long q) { return q >= 100; })}};
  for (const Bound& b : bounds) {
    SCOPED_TRACE(std::string(b.where) + " with " + std::to_string(b.value));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    const std::string sql = std::string("SELECT id FROM demo.bigtable WHERE ") + b.where;
    SQLINTEGER value = b.value;
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator)));
    const SQLRETURN executed = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(executed)) << diagnostic(SQL_HANDLE_STMT, s);
    std::vector<std::string> got;
    SQLINTEGER id = 0;
    SQLLEN id_indicator = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &id_indicator);
    while (SQL_SUCCEEDED(executed) && SQL_SUCCEEDED(SQLFetch(s))) got.push_back(std::to_string(id));
    EXPECT_EQ(sorted(got), b.expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// Parameters of every numeric C type compared with the SMALLINT qty and the
// indexed INTEGER id answer by the application's value: a fraction lies
// between two column values, a value beyond the column type's range lies
// above or below all of them (the restriction on id then stays with the
// WHERE).
TEST_F(EndToEndTest, ComparedParametersAnswerTheRowsTheApplicationsValueSelects) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> lines = lines_of(oracle("data/demo/bigtable"));
  ASSERT_EQ(csv_fields(lines[0])[1], "ID");
  ASSERT_EQ(csv_fields(lines[0])[6], "QTY");
  std::vector<tw::testing::fixture_row> qty, id;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::optional<std::string>> f = csv_fields(lines[i]);
    ASSERT_TRUE(f.size() > 6 && f[1].has_value() && f[6].has_value()) << lines[i];
    qty.push_back({std::stoll(*f[1]), std::stoll(*f[6])});
    id.push_back({std::stoll(*f[1]), std::stoll(*f[1])});
  }
  ASSERT_GT(qty.size(), 3u);
  const auto q0 = static_cast<double>(qty[0].value);
  tw::testing::expect_compared_rows(c, "id", "demo.bigtable", "qty", qty,
                                    {q0, q0 + 0.5, q0 - 0.5, -100.5, 1000.5, 40000, -40000, 3e9, 1e10, -1e10});
  tw::testing::expect_compared_rows(c, "id", "demo.bigtable", "id", id, {3, 2.5, 0.5, 20.5, 3e9, -3e9, 1e10});

  // pyodbc's own bindings of floats, Decimals and ints.
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pyodbc is not installed";
  const std::string q = std::to_string(qty[0].value);
  const std::vector<std::pair<std::string, double>> values = {
      {q + ".5", q0 + 0.5}, {"decimal.Decimal('" + q + ".5')", q0 + 0.5}, {"-1e10", -1e10},
      {"10**10", 1e10}, {"decimal.Decimal('-40000')", -40000}, {q, q0}};
  std::string script = "import sys, pyodbc, decimal\nc = pyodbc.connect(sys.argv[1])\ncur = c.cursor()\n";
  std::string expected;
  for (const auto& [python, x] : values) {
    for (const auto& [op, holds] : std::vector<std::pair<std::string, std::function<bool(double)>>>{
             {"<", [x = x](double v) { return v < x; }},
             {"=", [x = x](double v) { return v == x; }},
             {">=", [x = x](double v) { return v >= x; }}}) {
      script += "print(' '.join(str(r[0]) for r in sorted(cur.execute('SELECT id FROM demo.bigtable WHERE qty " + op +
                " ?', " + python + ").fetchall())))\n";
      std::vector<int64_t> ids;
      for (const tw::testing::fixture_row& r : qty) {
        if (holds(static_cast<double>(r.value))) ids.push_back(r.id);
      }
      std::sort(ids.begin(), ids.end());
      std::string line;
      for (int64_t i : ids) line += (line.empty() ? "" : " ") + std::to_string(i);
      expected += line + "\n";
    }
  }
  const Program p = python("compared.py", script);
  EXPECT_EQ(p.status, 0) << read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(p.out, expected);
}

// SQL_ATTR_MAX_LENGTH cuts only the texts handed to the application: a join
// on a text key, a text restriction and a CAST still compare whole values.
TEST_F(EndToEndTest, AMaximumLengthCutsOnlyTheDeliveredTexts) {
  data_source(root(), "");
  SQLHDBC c = manager();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> lines = lines_of(oracle("data/demo/bigtable"));
  ASSERT_EQ(csv_fields(lines[0])[2], "CODE");
  ASSERT_GT(lines.size(), 3u);
  const std::string third = *csv_fields(lines[3])[2];
  ASSERT_GT(third.size(), 3u);
  std::vector<std::string> pairs;
  for (const std::string& id : oracle_ids(lines, 1, [](const std::string&) { return true; })) {
    pairs.push_back(id + "," + id);
  }
  std::sort(pairs.begin(), pairs.end());
  struct Case {
    std::string sql;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT a.id, b.id FROM demo.bigtable a, demo.bigtable b WHERE a.code = b.code", pairs},
      {"SELECT a.id, b.id FROM demo.bigtable a INNER JOIN demo.bigtable b ON b.code = a.code", pairs},
      {"SELECT id FROM demo.bigtable WHERE code = '" + third + "'", {"3"}},
      {"SELECT id FROM demo.bigtable WHERE CAST(code AS VARCHAR(10)) = '" + third + "'", {"3"}},
      {"SELECT code FROM demo.bigtable WHERE id = 3", {csv_quoted(third.substr(0, 3))}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)3, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)k.sql.c_str(), SQL_NTS))) << diagnostic(SQL_HANDLE_STMT, s);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    std::vector<std::string> got;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) got.push_back(csv_row(s, columns));
    EXPECT_EQ(rc, SQL_NO_DATA) << diagnostic(SQL_HANDLE_STMT, s);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, k.expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

}  // namespace
}  // namespace tw::pelago::testing
