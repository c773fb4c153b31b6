// The Pelago benchmark: the same statements over the sample installation's big
// table through unixODBC, through the SQL engine's driver over the Pelago
// storage driver (open-table cache on and off) and through SQLite's ODBC
// driver on the same rows loaded from the table's CSV. Every workload's result
// hash is compared with SQLite's before it is timed; the table at the end gives
// rows per second per data source and the ratio ours / SQLite's.
#include <benchmark/benchmark.h>

#include "odbc_client.h"
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace tw::bench::pelago {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<size_t> sizes = {10000, 100000};
  std::string driver;    // libtwdb32v20.so
  std::string storage;   // libtwpelago_rdi.so
  std::string types;     // libtwpelago_dt.so
  std::string fixture;   // pelago_fixture
  std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  size_t lookups = 1000;  // executions of the prepared point SELECT
  int checkSeconds = 30;  // time limit of a reading workload's check
  std::string tmpRoot;
};

Options& options() {
  static Options o;
  return o;
}

// ---- the rows ----------------------------------------------------------------

// The big table's columns as the statements name them; the CSV beside the
// data file carries the row id first.
const char* const kColumns = "id, code, category, amount, dated, qty, flag, note";

// One CSV line into fields; an empty unquoted field is NULL (nullopt).
std::vector<std::optional<std::string>> csvFields(const std::string& line) {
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
      out.emplace_back(std::move(v));
    } else {
      const size_t comma = line.find(',', i);
      const std::string v = line.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      if (v.empty()) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(v);
      }
      i = comma == std::string::npos ? line.size() : comma;
    }
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::vector<std::vector<std::optional<std::string>>> readCsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty()) rows.push_back(csvFields(line));
  }
  return rows;
}

// The keys of the point lookups and the row ids of the updates: a fixed
// pseudo-random sequence in 1..n.
std::vector<int32_t> lookupKeys(size_t n, size_t count, uint64_t seed) {
  std::vector<int32_t> keys(count);
  uint64_t x = seed;
  for (auto& k : keys) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    k = static_cast<int32_t>(x % n) + 1;
  }
  return keys;
}

// ---- the data sources -----------------------------------------------------------

// The Pelago storage driver with its open-table cache as set by default (30
// seconds) and with "cache_expiry" -1 (a table is freed at its release), and
// SQLite.
enum class Driver { Cached, Uncached, Sqlite };
const char* driverName(Driver d) {
  return d == Driver::Cached ? "cache_on" : d == Driver::Uncached ? "cache_off" : "sqlite";
}

std::string secret() {
  std::ifstream r("/dev/urandom", std::ios::binary);
  unsigned char b[12] = {};
  r.read(reinterpret_cast<char*>(b), sizeof b);
  std::string s;
  char hex[3];
  for (unsigned char c : b) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    s += hex;
  }
  return s;
}

// One size: a folder with the Pelago installation, odbcinst.ini, odbc.ini and
// SQLite's database; one connection to SQLite and one to whichever Pelago
// data source is in use (only one at a time holds the files).
struct Group {
  size_t n = 0;
  std::string dir;
  std::string password;
  std::string firstDate;  // the DATED of the first row, for the key's second part
  SQLHENV env = nullptr;
  Driver oursAs = Driver::Cached;
  std::unique_ptr<Connection> ours;
  std::unique_ptr<Connection> sqlite;
  Connection& of(Driver d) {
    if (d == Driver::Sqlite) return *sqlite;
    if (!ours || oursAs != d) {
      ours.reset();
      ours = std::make_unique<Connection>(env, d == Driver::Cached ? "pelago_cache" : "pelago_nocache", "manager",
                                          password);
      oursAs = d;
    }
    return *ours;
  }
  ~Group() {
    ours.reset();
    sqlite.reset();
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Loads the CSV's rows into demo.bigtable of SQLite (an attached database
// named demo, so both sides run the same statement text), with the same keys
// as the Pelago file and the row id as the INTEGER PRIMARY KEY.
void loadSqlite(Group& g) {
  Connection& c = *g.sqlite;
  c.exec("ATTACH DATABASE '" + g.dir + "/demo.db' AS demo");
  c.exec("CREATE TABLE demo.bigtable (isam_rowid INTEGER PRIMARY KEY, id INTEGER NOT NULL, code VARCHAR(10), "
         "category VARCHAR(4), amount NUMERIC, dated DATE, qty INTEGER, flag INTEGER, note VARCHAR(20))");
  c.exec("CREATE UNIQUE INDEX demo.bigtable_id ON bigtable (id)");
  c.exec("CREATE UNIQUE INDEX demo.bigtable_code ON bigtable (code DESC)");
  c.exec("CREATE INDEX demo.bigtable_category_date ON bigtable (category, dated)");
  c.exec("CREATE INDEX demo.bigtable_note ON bigtable (note)");
  const auto rows = readCsv(g.dir + "/pelago/data/demo/bigtable.csv");
  if (rows.size() != g.n) throw std::runtime_error("bigtable.csv holds " + std::to_string(rows.size()) + " rows");
  if (rows[0].size() > 5 && rows[0][5]) g.firstDate = *rows[0][5];
  c.autocommit(false);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text("INSERT INTO demo.bigtable VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"), SQL_NTS), "prepare");
  char values[9][64];
  SQLLEN ind[9];
  for (SQLUSMALLINT p = 0; p < 9; ++p) {
    s.ok(SQLBindParameter(s.get(), p + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, values[p], 64, &ind[p]),
         "bind");
  }
  for (const auto& r : rows) {
    if (r.size() != 9) throw std::runtime_error("bigtable.csv: a row of " + std::to_string(r.size()) + " fields");
    for (size_t p = 0; p < 9; ++p) {
      ind[p] = r[p] ? SQL_NTS : SQL_NULL_DATA;
      std::snprintf(values[p], sizeof values[p], "%s", r[p] ? r[p]->c_str() : "");
    }
    s.ok(SQLExecute(s.get()), "load bigtable");
  }
  c.end(true);
  c.autocommit(true);
}

std::unique_ptr<Group> makeGroup(size_t n) {
  const Options& o = options();
  auto g = std::make_unique<Group>();
  g->n = n;
  g->dir = o.tmpRoot + "/" + std::to_string(n);
  fs::create_directories(g->dir + "/schema");
  fs::create_directories(g->dir + "/engine");
  const std::string write = "'" + o.fixture + "' write '" + g->dir + "/pelago' --rows " + std::to_string(n) +
                            " >/dev/null";
  if (std::system(write.c_str()) != 0) throw std::runtime_error("pelago_fixture failed");
  g->password = "M" + secret();
  const std::string owner = "O" + secret(), key = "K" + secret();
  std::ofstream(g->dir + "/odbcinst.ini") << "[Tarnwick]\nDriver=" << o.driver << "\n\n[SQLite3 bench]\nDriver="
                                          << o.sqlite << "\nThreading=2\n";
  {
    std::ofstream ini(g->dir + "/odbc.ini");
    for (Driver d : {Driver::Cached, Driver::Uncached}) {
      ini << "[" << (d == Driver::Cached ? "pelago_cache" : "pelago_nocache") << "]\nDriver=Tarnwick\nschema_path="
          << g->dir << "/engine\nRDI Count=1\ntarget_driver1=" << o.storage << "\ntarget_string1=pelago_path="
          << g->dir << "/pelago;schema_path=" << g->dir << "/schema;dtcount=1;dtlibrary1=" << o.types
          << (d == Driver::Uncached ? ";cache_expiry=-1" : "") << "\nowner_password=" << owner
          << "\npassword_key=" << key << "\nmanager_password=" << g->password
          << "\nallow_insert=1\nallow_update=1\nallow_delete=1\n\n";
    }
    ini << "[sqlite]\nDriver=SQLite3 bench\nDatabase=" << g->dir << "/main.db\nSyncPragma=off\nNoTXN=0\n";
  }
  fs::permissions(g->dir + "/odbc.ini", fs::perms::owner_read | fs::perms::owner_write);
  setenv("ODBCSYSINI", g->dir.c_str(), 1);
  setenv("ODBCINI", (g->dir + "/odbc.ini").c_str(), 1);
  check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g->env), SQL_HANDLE_ENV, nullptr, "env");
  check(SQLSetEnvAttr(g->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, g->env, "odbc version");
  g->sqlite = std::make_unique<Connection>(g->env, "sqlite");
  loadSqlite(*g);
  return g;
}

// ---- the workloads --------------------------------------------------------------

// What one run returns: the rows to compare (sorted unless the query orders)
// and the rows it counts for the rate.
struct Outcome {
  std::vector<std::string> rows;
  double units = 0;
};

struct Workload {
  std::string name;
  bool ordered;         // the query orders its rows: compare in order
  bool reads;           // changes nothing: its check runs in a child process under a time limit
  std::string cleanup;  // run untimed after each run ("{n}" is the row count)
  std::function<Outcome(Connection&, Group&)> run;
};

Outcome query(Connection& c, const std::string& sql, double units) {
  Outcome o;
  c.exec(sql, &o.rows);
  o.units = units < 0 ? static_cast<double>(o.rows.size()) : units;
  return o;
}

std::string select(const std::string& rest) { return std::string("SELECT ") + kColumns + " FROM demo.bigtable" + rest; }

Outcome pointSelect(Connection& c, Group& g) {
  const auto keys = lookupKeys(g.n, options().lookups, 88172645463325252ULL);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text(select(" WHERE id = ?")), SQL_NTS), "prepare");
  SQLINTEGER key = 0;
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr), "bind");
  Outcome o;
  for (int32_t k : keys) {
    key = k;
    s.ok(SQLExecute(s.get()), "SQLExecute");
    fetchAll(s, &o.rows);
  }
  o.units = static_cast<double>(keys.size());
  return o;
}

// 1000 prepared INSERTs of new rows (ids after n), one row per execution, each
// its own transaction; the outcome is the new rows read back.
Outcome insertRows(Connection& c, Group& g) {
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(),
                  text(std::string("INSERT INTO demo.bigtable (") + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  SQL_NTS),
       "prepare");
  SQLINTEGER id = 0, qty = 0, flag = 0;
  double amount = 0;
  char code[16], category[8], dated[16], note[24];
  SQLLEN nts = SQL_NTS;
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, code, 16, &nts), "bind");
  s.ok(SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, category, 8, &nts), "bind");
  s.ok(SQLBindParameter(s.get(), 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, dated, 16, &nts), "bind");
  s.ok(SQLBindParameter(s.get(), 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &qty, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 7, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &flag, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 8, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, note, 24, &nts), "bind");
  static const char* const kCategories[] = {"TOOL", "PART", "FOOD", "BOOK"};
  for (int i = 0; i < 1000; ++i) {
    id = static_cast<SQLINTEGER>(g.n) + 1 + i;
    std::snprintf(code, sizeof code, "X%07d", i);
    std::snprintf(category, sizeof category, "%s", kCategories[i % 4]);
    amount = static_cast<double>(i) * 0.25;
    std::snprintf(dated, sizeof dated, "2020-%02d-%02d", 1 + i % 12, 1 + i % 28);
    qty = i % 700 - 50;
    flag = i % 2;
    std::snprintf(note, sizeof note, "new %d", i);
    s.ok(SQLExecute(s.get()), "SQLExecute");
  }
  Outcome o;
  c.exec(select(" WHERE id > " + std::to_string(g.n)), &o.rows);
  o.units = 1000;
  return o;
}

// 1000 prepared UPDATEs by row id; each sets the quantity from the row id,
// so every run leaves the same table.
Outcome updateByRowid(Connection& c, Group& g) {
  const auto ids = lookupKeys(g.n, 1000, 0x9E3779B97F4A7C15ULL);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text("UPDATE demo.bigtable SET qty = ? WHERE isam_rowid = ?"), SQL_NTS), "prepare");
  SQLINTEGER qty = 0, rowid = 0;
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &qty, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rowid, 0, nullptr), "bind");
  SQLLEN changed = 0, total = 0;
  for (int32_t r : ids) {
    rowid = r;
    qty = r % 997;
    s.ok(SQLExecute(s.get()), "SQLExecute");
    s.ok(SQLRowCount(s.get(), &changed), "SQLRowCount");
    total += changed;
  }
  Outcome o;
  c.exec("SELECT isam_rowid, id, qty FROM demo.bigtable", &o.rows);
  o.rows.push_back("rows changed " + std::to_string(total));
  o.units = static_cast<double>(ids.size());
  return o;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"point_key", false, true, "", pointSelect},
      {"range_key", false, true, "",
       [](Connection& c, Group& g) {
         const size_t lo = g.n / 2, hi = g.n / 2 + g.n / 10 - 1;
         return query(c, select(" WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi)), -1);
       }},
      {"scan_nonkey", false, true, "",
       [](Connection& c, Group& g) { return query(c, select(" WHERE qty < 100"), static_cast<double>(g.n)); }},
      {"count", false, true, "",
       [](Connection& c, Group& g) {
         return query(c, "SELECT COUNT(*) FROM demo.bigtable", static_cast<double>(g.n));
       }},
      {"join_key", false, true, "",
       [](Connection& c, Group& g) {
         return query(c,
                      "SELECT a.id, a.code, b.category, b.amount FROM demo.bigtable a, demo.bigtable b "
                      "WHERE a.id = b.id",
                      static_cast<double>(g.n));
       }},
      {"order_key", true, true, "",
       [](Connection& c, Group& g) { return query(c, select(" ORDER BY id"), static_cast<double>(g.n)); }},
      {"key_part2", false, true, "",
       [](Connection& c, Group& g) {
         return query(c, select(" WHERE dated = {d '" + g.firstDate + "'}"), static_cast<double>(g.n));
       }},
      {"insert_1000", false, false, "DELETE FROM demo.bigtable WHERE id > {n}", insertRows},
      {"update_rowid", false, false, "", updateByRowid},
  };
  return all;
}

// ---- checking, timing and the table ----------------------------------------------

struct Figure {
  std::string failure;  // empty: the figures hold
  double seconds = 0, rate = 0;
};

std::map<size_t, std::map<std::string, std::map<Driver, Figure>>>& figures() {
  static std::map<size_t, std::map<std::string, std::map<Driver, Figure>>> f;
  return f;
}

std::unique_ptr<Group>& currentGroup() {
  static std::unique_ptr<Group> current;
  return current;
}

Group& groupFor(size_t n) {
  std::unique_ptr<Group>& current = currentGroup();
  if (!current || current->n != n) {
    current.reset();
    current = makeGroup(n);
  }
  return *current;
}

// FNV-1a over the rows, each ended by a newline.
uint64_t hashOf(const std::vector<std::string>& rows) {
  uint64_t h = 1469598103934665603ULL;
  for (const auto& r : rows) {
    for (unsigned char ch : r) h = (h ^ ch) * 1099511628211ULL;
    h = (h ^ '\n') * 1099511628211ULL;
  }
  return h;
}

std::string hex(uint64_t h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void cleanup(const Workload& w, Connection& c, size_t n) {
  if (w.cleanup.empty()) return;
  std::string sql = w.cleanup;
  const size_t at = sql.find("{n}");
  if (at != std::string::npos) sql.replace(at, 3, std::to_string(n));
  c.exec(sql);
}

Outcome runOnce(const Workload& w, Connection& c, Group& g) {
  Outcome o = w.run(c, g);
  cleanup(w, c, g.n);
  if (!w.ordered) std::sort(o.rows.begin(), o.rows.end());
  return o;
}

std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return "row " + std::to_string(i) + ": ours '" + a[i] + "', sqlite '" + b[i] + "'";
  }
  return "rows: ours " + std::to_string(a.size()) + ", sqlite " + std::to_string(b.size());
}

// SQLite's result of each workload and size is the reference; each data
// source's untimed run must give the same hash before it is timed.
struct Verdict {
  std::string failure;
  uint64_t hash = 0;
};

const Verdict& verdictFor(const Workload& w, size_t n, Driver d) {
  static std::map<std::pair<size_t, std::string>, std::vector<std::string>> references;
  static std::map<std::tuple<size_t, std::string, Driver>, Verdict> verdicts;
  auto [it, fresh] = verdicts.try_emplace({n, w.name, d});
  if (!fresh) return it->second;
  Verdict& v = it->second;
  try {
    Group& g = groupFor(n);
    auto ref = references.find({n, w.name});
    if (ref == references.end()) {
      ref = references.emplace(std::make_pair(n, w.name), runOnce(w, g.of(Driver::Sqlite), g).rows).first;
    }
    v.hash = hashOf(ref->second);
    if (d != Driver::Sqlite && w.reads) {
      // A statement that never ends must not stop the benchmark: the check
      // runs in a child over the parent's connection and sends back its hash.
      Connection& c = g.of(d);
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      const pid_t child = fork();
      if (child == 0) {
        close(fds[0]);
        uint64_t h = 0;
        try {
          h = hashOf(runOnce(w, c, g).rows);
        } catch (...) {
          _exit(2);
        }
        _exit(write(fds[1], &h, sizeof h) == static_cast<ssize_t>(sizeof h) ? 0 : 3);
      }
      close(fds[1]);
      pollfd pfd{fds[0], POLLIN, 0};
      const int ready = poll(&pfd, 1, options().checkSeconds * 1000);
      uint64_t h = 0;
      const bool got = ready == 1 && read(fds[0], &h, sizeof h) == static_cast<ssize_t>(sizeof h);
      close(fds[0]);
      if (!got) kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      if (!got) {
        v.failure = ready == 0 ? "no result within " + std::to_string(options().checkSeconds) + " s"
                               : "the check failed (run it alone for the message)";
      } else if (h != v.hash) {
        const Outcome ours = runOnce(w, c, g);
        v.failure = "result hash " + hex(h) + " against sqlite's " + hex(v.hash) + ", " +
                    firstDifference(ours.rows, ref->second);
      }
    } else if (d != Driver::Sqlite) {
      const Outcome ours = runOnce(w, g.of(d), g);
      if (hashOf(ours.rows) != v.hash) {
        v.failure = "result hash " + hex(hashOf(ours.rows)) + " against sqlite's " + hex(v.hash) + ", " +
                    firstDifference(ours.rows, ref->second);
      }
    }
  } catch (const std::exception& e) {
    v.failure = e.what();
  }
  return v;
}

void runTimed(benchmark::State& st, size_t n, const Workload& w, Driver d) {
  Figure& f = figures()[n][w.name][d];
  const Verdict& v = verdictFor(w, n, d);
  for (auto _ : st) {
    if (!v.failure.empty()) {
      f.failure = v.failure;
      st.SkipWithError(v.failure.c_str());
      st.SetIterationTime(0);
      continue;
    }
    try {
      Group& g = groupFor(n);
      Connection& c = g.of(d);
      const auto t0 = std::chrono::steady_clock::now();
      Outcome o = w.run(c, g);
      const auto t1 = std::chrono::steady_clock::now();
      cleanup(w, c, n);
      if (!w.ordered) std::sort(o.rows.begin(), o.rows.end());
      f.seconds = std::chrono::duration<double>(t1 - t0).count();
      f.rate = o.units / f.seconds;
      if (hashOf(o.rows) != v.hash) f.failure = "timed run's result hash differs from the checked one";
      st.SetIterationTime(f.seconds);
      st.counters["rows_per_s"] = f.rate;
      if (!f.failure.empty()) st.SkipWithError(f.failure.c_str());
    } catch (const std::exception& e) {
      f.failure = e.what();
      st.SetIterationTime(0);
      st.SkipWithError(f.failure.c_str());
    }
  }
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void printSummary(std::ostream& out) {
  out << "\n| rows | workload | cache on rows/s | cache off rows/s | sqlite rows/s | on/sqlite | off/sqlite |\n"
         "|---|---|---:|---:|---:|---:|---:|\n";
  std::vector<std::string> failures;
  for (const auto& [n, byWorkload] : figures()) {
    for (const auto& w : workloads()) {
      auto it = byWorkload.find(w.name);
      if (it == byWorkload.end()) continue;
      const auto& m = it->second;
      auto get = [&m](Driver d) {
        auto f = m.find(d);
        return f == m.end() ? Figure{"not run"} : f->second;
      };
      const Figure on = get(Driver::Cached), off = get(Driver::Uncached), lite = get(Driver::Sqlite);
      auto cell = [](const Figure& f) { return f.failure.empty() ? fixed(f.rate, 0) : std::string("FAIL"); };
      auto ratio = [&lite](const Figure& f) {
        return f.failure.empty() && lite.failure.empty() ? fixed(f.rate / lite.rate, 3) : std::string("FAIL");
      };
      out << "| " << n << " | " << w.name << " | " << cell(on) << " | " << cell(off) << " | " << cell(lite) << " | "
          << ratio(on) << " | " << ratio(off) << " |\n";
      for (Driver d : {Driver::Cached, Driver::Uncached, Driver::Sqlite}) {
        const Figure f = get(d);
        if (!f.failure.empty()) {
          failures.push_back(std::to_string(n) + "/" + w.name + "/" + driverName(d) + ": " + f.failure);
        }
      }
    }
  }
  for (const auto& f : failures) out << "FAIL " << f << "\n";
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

int usage(const char* prog, const std::string& bad) {
  if (!bad.empty()) std::cerr << prog << ": unknown or bad argument " << bad << "\n";
  std::cerr << "usage: " << prog
            << " --driver=LIBTWDB32V20 --storage=LIBTWPELAGO_RDI --types=LIBTWPELAGO_DT --fixture=PELAGO_FIXTURE"
               " [--sqlite=LIBSQLITE3ODBC] [--sizes=N,...] [--lookups=N] [benchmark flags]\n";
  return 2;
}

}  // namespace
}  // namespace tw::bench::pelago

int main(int argc, char** argv) {
  using namespace tw::bench::pelago;
  benchmark::Initialize(&argc, argv);
  Options& opt = options();
  opt.sizes = {100000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&a](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a.rfind("--sizes=", 0) == 0) {
      opt.sizes.clear();
      for (const auto& s : split(value("--sizes="))) opt.sizes.push_back(std::stoul(s));
    } else if (a.rfind("--driver=", 0) == 0) {
      opt.driver = value("--driver=");
    } else if (a.rfind("--storage=", 0) == 0) {
      opt.storage = value("--storage=");
    } else if (a.rfind("--types=", 0) == 0) {
      opt.types = value("--types=");
    } else if (a.rfind("--fixture=", 0) == 0) {
      opt.fixture = value("--fixture=");
    } else if (a.rfind("--sqlite=", 0) == 0) {
      opt.sqlite = value("--sqlite=");
    } else if (a.rfind("--lookups=", 0) == 0) {
      opt.lookups = std::stoul(value("--lookups="));
    } else {
      return usage(argv[0], a == "--help" || a == "-h" ? "" : a);
    }
  }
  if (opt.driver.empty() || opt.storage.empty() || opt.types.empty() || opt.fixture.empty()) {
    return usage(argv[0], "");
  }
  for (size_t n : opt.sizes) {
    if (n < 2000) {
      std::cerr << argv[0] << ": row counts must be at least 2000\n";
      return 2;
    }
  }
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tw_pelago_bench.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  opt.tmpRoot = tmpl;

  for (size_t n : opt.sizes) {
    for (const auto& w : workloads()) {
      for (Driver d : {Driver::Cached, Driver::Uncached, Driver::Sqlite}) {
        const std::string label = std::to_string(n) + "/" + w.name + "/" + driverName(d);
        benchmark::RegisterBenchmark(label.c_str(), [n, &w, d](benchmark::State& st) {
          runTimed(st, n, w, d);
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  currentGroup().reset();
  printSummary(std::cout);
  std::error_code ec;
  std::filesystem::remove_all(opt.tmpRoot, ec);
  return 0;
}
