// The Pelago benchmark: the same statements over the sample installation's
// tables through unixODBC, through the SQL engine's driver over the Pelago
// storage driver (open-table cache on and off) and through SQLite's ODBC
// driver on the same rows loaded from the tables' CSV files. Every workload's
// result hash is compared with SQLite's before it is timed; the table at the
// end gives rows per second per data source (the median of the timed runs)
// and the ratio ours / SQLite's.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "sql_harness.h"

namespace tw::bench::pelago {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<size_t> sizes = {100000};
  std::string driver;    // libtwdb32v20.so
  std::string storage;   // libtwpelago_rdi.so
  std::string types;     // libtwpelago_dt.so
  std::string fixture;   // pelago_fixture
  std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  size_t lookups = 1000;             // executions of the prepared point SELECT
  int checkSeconds = 30;             // time limit of a reading workload's check
  size_t runs = 3;                   // timed runs per workload and data source; the median counts
  std::string sqliteJournal = "wal";  // journal_mode of SQLite's database in the headline figures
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

// The Pelago storage driver with its open-table cache as set by default (30
// seconds) and with "cache_expiry" -1 (a table is freed at its release), and
// SQLite in the journal mode of --sqlite-journal and, for the writes, with
// its rollback journal (journal_mode=delete, its own default) beside it.
enum class Driver { Cached, Uncached, Sqlite, SqliteRollback };
const char* driverName(Driver d) {
  switch (d) {
    case Driver::Cached: return "cache_on";
    case Driver::Uncached: return "cache_off";
    case Driver::Sqlite: return "sqlite";
    case Driver::SqliteRollback: return "sqlite_rollback";
  }
  return "";
}

// The passwords of one size's data sources, made before the ini files are.
struct Secrets {
  std::string manager, owner, key;
};
std::map<size_t, Secrets>& secrets() {
  static std::map<size_t, Secrets> s;
  return s;
}

// One size: a folder with the Pelago installation, odbcinst.ini, odbc.ini and
// SQLite's database; one connection to SQLite and one to whichever Pelago
// data source is in use (only one at a time holds the files).
struct Group : OdbcGroup {
  size_t orders = 0;  // sales orders of company demo
  std::string password;
  std::string firstDate;  // the DATED of the first row, for the key's second part
  Driver oursAs = Driver::Cached;
  std::unique_ptr<Connection> ours;
  std::unique_ptr<Connection> sqlite;
  std::string journal;  // SQLite's journal mode now
  Connection& of(Driver d) {
    if (d == Driver::Sqlite || d == Driver::SqliteRollback) {
      const std::string mode = d == Driver::Sqlite ? options().sqliteJournal : "delete";
      if (journal != mode) {
        sqlite->exec("PRAGMA demo.journal_mode = " + mode);
        journal = mode;
      }
      return *sqlite;
    }
    if (!ours || oursAs != d) {
      ours.reset();
      ours = std::make_unique<Connection>(env, sourceName(d == Driver::Cached ? "pelago_cache" : "pelago_nocache", n),
                                          "manager", password);
      oursAs = d;
    }
    return *ours;
  }
};

// One table of the installation in SQLite: its CSV (row id first), the
// columns in the CSV's order and the indexes of the Pelago file's keys.
struct SqliteTable {
  const char* name;
  const char* csv;  // below the installation's folder
  const char* columns;
  std::vector<const char*> indexes;
};

const std::vector<SqliteTable>& sqliteTables() {
  static const std::vector<SqliteTable> tables = {
      {"bigtable", "data/demo/bigtable.csv",
       "isam_rowid INTEGER PRIMARY KEY, id INTEGER NOT NULL, code VARCHAR(10), category VARCHAR(4), amount NUMERIC, "
       "dated DATE, qty INTEGER, flag INTEGER, note VARCHAR(20)",
       {"UNIQUE INDEX demo.bigtable_id ON bigtable (id)", "UNIQUE INDEX demo.bigtable_code ON bigtable (code DESC)",
        "INDEX demo.bigtable_category_date ON bigtable (category, dated)",
        "INDEX demo.bigtable_note ON bigtable (note)"}},
      {"sop_order_header", "data/demo/sop/sophead.csv",
       "isam_rowid INTEGER PRIMARY KEY, order_no VARCHAR(8) NOT NULL, customer VARCHAR(8), date_entered DATE, "
       "status VARCHAR(1), description VARCHAR(30)",
       {"UNIQUE INDEX demo.sop_order_header_order_no ON sop_order_header (order_no)",
        "INDEX demo.sop_order_header_customer_date ON sop_order_header (customer, date_entered)",
        "INDEX demo.sop_order_header_latest ON sop_order_header (date_entered DESC)"}},
      {"sop_order_detail", "data/demo/sop/sopdetl.csv",
       "isam_rowid INTEGER PRIMARY KEY, pelago_unique_id VARCHAR(16), order_no VARCHAR(8) NOT NULL, line_no INTEGER, "
       "product VARCHAR(10), quantity DOUBLE, value NUMERIC",
       {"UNIQUE INDEX demo.sop_order_detail_order_line ON sop_order_detail (order_no, line_no)",
        "INDEX demo.sop_order_detail_product ON sop_order_detail (product)"}},
  };
  return tables;
}

// Loads a table's CSV rows into SQLite in one transaction; returns the rows.
std::vector<std::vector<std::optional<std::string>>> loadSqliteTable(Connection& c, const std::string& root,
                                                                     const SqliteTable& t) {
  c.exec(std::string("CREATE TABLE demo.") + t.name + " (" + t.columns + ")");
  for (const char* index : t.indexes) c.exec(std::string("CREATE ") + index);
  const auto rows = readCsv(root + "/" + t.csv);
  const size_t fields = static_cast<size_t>(std::count(t.columns, t.columns + std::strlen(t.columns), ',')) + 1;
  std::string marks = "?";
  for (size_t p = 1; p < fields; ++p) marks += ", ?";
  c.autocommit(false);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text(std::string("INSERT INTO demo.") + t.name + " VALUES (" + marks + ")"), SQL_NTS),
       "prepare");
  std::vector<std::array<char, 64>> values(fields);
  std::vector<SQLLEN> ind(fields);
  for (SQLUSMALLINT p = 0; p < fields; ++p) {
    s.ok(SQLBindParameter(s.get(), p + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, values[p].data(), 64,
                          &ind[p]),
         "bind");
  }
  for (const auto& r : rows) {
    if (r.size() != fields) {
      throw std::runtime_error(std::string(t.csv) + ": a row of " + std::to_string(r.size()) + " fields");
    }
    for (size_t p = 0; p < fields; ++p) {
      ind[p] = r[p] ? SQL_NTS : SQL_NULL_DATA;
      std::snprintf(values[p].data(), values[p].size(), "%s", r[p] ? r[p]->c_str() : "");
    }
    s.ok(SQLExecute(s.get()), std::string("load ") + t.name);
  }
  c.end(true);
  c.autocommit(true);
  return rows;
}

// The tables go into a database attached as demo, so both sides run the same
// statement text. The driver's SyncPragma reaches the main database only: the
// attached one gets synchronous=OFF itself, and the journal mode asked for.
// The tables are analysed before anything is timed, so that SQLite's planner
// knows their sizes and its indexes' selectivity.
void loadSqlite(Group& g) {
  Connection& c = *g.sqlite;
  c.exec("ATTACH DATABASE '" + g.dir + "/demo.db' AS demo");
  c.exec("PRAGMA demo.synchronous = OFF");
  g.of(Driver::Sqlite);
  for (const SqliteTable& t : sqliteTables()) {
    const auto rows = loadSqliteTable(c, g.dir + "/pelago", t);
    if (std::string(t.name) == "bigtable") {
      if (rows.size() != g.n) throw std::runtime_error("bigtable.csv holds " + std::to_string(rows.size()) + " rows");
      if (rows[0].size() > 5 && rows[0][5]) g.firstDate = *rows[0][5];
    } else if (std::string(t.name) == "sop_order_header" && rows.size() != g.orders) {
      throw std::runtime_error("sophead.csv holds " + std::to_string(rows.size()) + " rows");
    }
  }
  c.exec("ANALYZE demo");
}

std::string groupDir(size_t n) { return options().tmpRoot + "/" + std::to_string(n); }

// Every size's data sources, in the one odbc.ini of the run.
void writeSources() {
  const Options& o = options();
  std::ostringstream ini;
  for (size_t n : o.sizes) {
    Secrets& s = secrets()[n];
    s = {"M" + secret(), "O" + secret(), "K" + secret()};
    const std::string dir = groupDir(n);
    for (Driver d : {Driver::Cached, Driver::Uncached}) {
      ini << "[" << sourceName(d == Driver::Cached ? "pelago_cache" : "pelago_nocache", n)
          << "]\nDriver=Tarnwick\nschema_path=" << dir << "/engine\nRDI Count=1\ntarget_driver1=" << o.storage
          << "\ntarget_string1=pelago_path=" << dir << "/pelago;schema_path=" << dir
          << "/schema;dtcount=1;dtlibrary1=" << o.types << (d == Driver::Uncached ? ";cache_expiry=-1" : "")
          << "\nowner_password=" << s.owner << "\npassword_key=" << s.key << "\nmanager_password=" << s.manager
          << "\nallow_insert=1\nallow_update=1\nallow_delete=1\n\n";
    }
    ini << "[" << sourceName("sqlite", n) << "]\nDriver=SQLite3 bench\nDatabase=" << dir
        << "/main.db\nSyncPragma=off\nNoTXN=0\n\n";
  }
  writeIniFiles(o.tmpRoot, o.driver, o.sqlite, ini.str());
}

std::unique_ptr<Group> makeGroup(size_t n) {
  const Options& o = options();
  auto g = std::make_unique<Group>();
  g->n = n;
  g->orders = std::min<size_t>(n / 2, 999999);
  g->dir = groupDir(n);
  fs::create_directories(g->dir + "/schema");
  fs::create_directories(g->dir + "/engine");
  const std::string write = "'" + o.fixture + "' write '" + g->dir + "/pelago' --rows " + std::to_string(n) +
                            " --orders " + std::to_string(g->orders) + " >/dev/null";
  if (std::system(write.c_str()) != 0) throw std::runtime_error("pelago_fixture failed");
  g->password = secrets()[n].manager;
  g->env = openEnvironment();
  g->sqlite = std::make_unique<Connection>(g->env, sourceName("sqlite", n));
  loadSqlite(*g);
  return g;
}

// ---- the workloads --------------------------------------------------------------

struct Workload {
  std::string name;
  bool ordered;  // the query orders its rows: compare in order
  bool reads;    // changes nothing: its check runs in a child process under a time limit
  std::function<Outcome(Connection&, Group&)> run;  // the timed part
  // Run after the clock stops: adds what a change left in the table to the
  // outcome, so the check compares it without timing it.
  std::function<void(Connection&, Group&, Outcome&)> readBack;
  std::string cleanup;  // run untimed after each run ("{n}" is the row count)
};

std::string select(const std::string& rest) { return std::string("SELECT ") + kColumns + " FROM demo.bigtable" + rest; }

Outcome pointSelect(Connection& c, Group& g) {
  const auto keys = lookupKeys(g.n, options().lookups);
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
// its own transaction.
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
  o.units = 1000;
  return o;
}

// 1000 prepared UPDATEs by row id, each setting the quantity from the row id
// plus `offset`; answers the count of rows changed.
SQLLEN updateRows(Connection& c, Group& g, int32_t offset) {
  const auto ids = lookupKeys(g.n, 1000, 0x9E3779B97F4A7C15ULL);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text("UPDATE demo.bigtable SET qty = ? WHERE isam_rowid = ?"), SQL_NTS), "prepare");
  SQLINTEGER qty = 0, rowid = 0;
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &qty, 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rowid, 0, nullptr), "bind");
  SQLLEN changed = 0, total = 0;
  for (int32_t r : ids) {
    rowid = r;
    qty = r % 997 + offset;
    s.ok(SQLExecute(s.get()), "SQLExecute");
    s.ok(SQLRowCount(s.get(), &changed), "SQLRowCount");
    total += changed;
  }
  return total;
}

// The timed UPDATEs: every run leaves the same table.
Outcome updateByRowid(Connection& c, Group& g) {
  Outcome o;
  o.rows.push_back("rows changed " + std::to_string(updateRows(c, g, 0)));
  o.units = 1000;
  return o;
}

// After the read-back, untimed: the same rows moved off those quantities, so
// that the next run changes every row it names again (an UPDATE to the value
// a row already holds may be skipped by one engine and written by another).
void updateReadBack(Connection& c, Group& g, Outcome& o) {
  c.exec("SELECT isam_rowid, id, qty FROM demo.bigtable", &o.rows);
  updateRows(c, g, 1000);
}

void readBack(Connection& c, const std::string& sql, Outcome& o) { c.exec(sql, &o.rows); }

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"point_key", false, true, pointSelect, nullptr, ""},
      {"range_key", false, true,
       [](Connection& c, Group& g) {
         const size_t lo = g.n / 2, hi = g.n / 2 + g.n / 10 - 1;
         return query(c, select(" WHERE id BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi)), -1);
       },
       nullptr, ""},
      {"scan_nonkey", false, true,
       [](Connection& c, Group& g) { return query(c, select(" WHERE qty < 100"), static_cast<double>(g.n)); },
       nullptr, ""},
      {"count", false, true,
       [](Connection& c, Group& g) {
         return query(c, "SELECT COUNT(*) FROM demo.bigtable", static_cast<double>(g.n));
       },
       nullptr, ""},
      {"join_key", false, true,
       [](Connection& c, Group& g) {
         return query(c,
                      "SELECT a.id, a.code, b.category, b.amount FROM demo.bigtable a, demo.bigtable b "
                      "WHERE a.id = b.id",
                      static_cast<double>(g.n));
       },
       nullptr, ""},
      {"join_orders", false, true,
       [](Connection& c, Group&) {
         return query(c,
                      "SELECT h.order_no, h.customer, h.date_entered, d.line_no, d.product, d.quantity, d.value "
                      "FROM demo.sop_order_header h, demo.sop_order_detail d WHERE h.order_no = d.order_no",
                      -1);
       },
       nullptr, ""},
      {"order_key", true, true,
       [](Connection& c, Group& g) { return query(c, select(" ORDER BY id"), static_cast<double>(g.n)); }, nullptr,
       ""},
      {"group_category", false, true,
       [](Connection& c, Group& g) {
         return query(c, "SELECT category, COUNT(*), SUM(qty) FROM demo.bigtable GROUP BY category",
                      static_cast<double>(g.n));
       },
       nullptr, ""},
      {"key_part2", false, true,
       [](Connection& c, Group& g) {
         return query(c, select(" WHERE dated = {d '" + g.firstDate + "'}"), static_cast<double>(g.n));
       },
       nullptr, ""},
      {"insert_1000", false, false, insertRows,
       [](Connection& c, Group& g, Outcome& o) { readBack(c, select(" WHERE id > " + std::to_string(g.n)), o); },
       "DELETE FROM demo.bigtable WHERE id > {n}"},
      {"update_rowid", false, false, updateByRowid, updateReadBack, ""},
  };
  return all;
}

// ---- checking, timing and the table ----------------------------------------------

struct Figure {
  std::string failure;  // empty: the figures hold
  Timing median;        // the run of median wall-clock time
  double rate = 0;      // rows per second of that run
  double fastest = 0, slowest = 0;  // rows per second of the fastest and the slowest run
  double untimed = 0;               // seconds of the untimed run before a read's timed ones
};

std::map<size_t, std::map<std::string, std::map<Driver, Figure>>>& figures() {
  static std::map<size_t, std::map<std::string, std::map<Driver, Figure>>> f;
  return f;
}

CurrentGroup<Group>& groups() {
  static CurrentGroup<Group> g(makeGroup);
  return g;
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

// What follows the timed part of a run: the read-back, the clean-up and the
// sort of an unordered result.
void finish(const Workload& w, Connection& c, Group& g, Outcome& o) {
  if (w.readBack) w.readBack(c, g, o);
  if (!w.cleanup.empty()) {
    std::string sql = w.cleanup;
    const size_t at = sql.find("{n}");
    if (at != std::string::npos) sql.replace(at, 3, std::to_string(g.n));
    c.exec(sql);
  }
  if (!w.ordered) std::sort(o.rows.begin(), o.rows.end());
}

Outcome runOnce(const Workload& w, Connection& c, Group& g) {
  Outcome o = w.run(c, g);
  finish(w, c, g, o);
  return o;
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
    Group& g = groups().of(n);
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

// The timed runs of one workload on one data source; each run's result is
// compared with the checked one, and the run of median time gives the figure.
void runTimed(benchmark::State& st, size_t n, const Workload& w, Driver d) {
  Figure& f = figures()[n][w.name][d];
  const Verdict& v = verdictFor(w, n, d);
  timedRun(st, v.failure, f.failure, [&] {
    Group& g = groups().of(n);
    Connection& c = g.of(d);
    // A reading statement's timed runs follow one untimed run on the same
    // connection, as a write's follow its check there. The check of a read
    // runs in a child, so without this run the Pelago source's first timed
    // run would be its connection's first execution of the statement, while
    // SQLite's reference has already run in this process.
    if (w.reads) {
      const Stopwatch clock;
      const Outcome o = runOnce(w, c, g);
      f.untimed = clock.stop().seconds;
      if (hashOf(o.rows) != v.hash) f.failure = "untimed run's result hash differs from the checked one";
    }
    std::vector<std::pair<Timing, double>> runs;  // time and units of each run
    for (size_t r = 0; r < options().runs; ++r) {
      const Stopwatch clock;
      Outcome o = w.run(c, g);
      const Timing t = clock.stop();
      finish(w, c, g, o);
      if (hashOf(o.rows) != v.hash) f.failure = "timed run's result hash differs from the checked one";
      runs.emplace_back(t, o.units);
    }
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first.seconds < b.first.seconds; });
    const auto& [t, units] = runs[runs.size() / 2];
    f.median = t;
    f.rate = units / t.seconds;
    f.fastest = runs.front().second / runs.front().first.seconds;
    f.slowest = runs.back().second / runs.back().first.seconds;
    setFigures(st, t, f.rate);
  });
}

// The writes are measured against SQLite with its rollback journal too.
bool measured(const Workload& w, Driver d) { return d != Driver::SqliteRollback || !w.reads; }

void printSummary(std::ostream& out) {
  out << "\n| rows | workload | cache on rows/s | cache off rows/s | sqlite rows/s | on/sqlite | off/sqlite "
         "| sqlite rollback journal rows/s | on/rollback | off/rollback |\n"
         "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  std::vector<std::string> failures;
  auto get = [](const std::map<Driver, Figure>& m, Driver d) {
    auto f = m.find(d);
    if (f != m.end()) return f->second;
    Figure missing;
    missing.failure = "not run";
    return missing;
  };
  for (const auto& [n, byWorkload] : figures()) {
    for (const auto& w : workloads()) {
      auto it = byWorkload.find(w.name);
      if (it == byWorkload.end()) continue;
      const Figure on = get(it->second, Driver::Cached), off = get(it->second, Driver::Uncached),
                   lite = get(it->second, Driver::Sqlite), rollback = get(it->second, Driver::SqliteRollback);
      auto cell = [](const Figure& f) { return f.failure.empty() ? fixed(f.rate, 0) : std::string("FAIL"); };
      auto ratio = [](const Figure& f, const Figure& peer) {
        return f.failure.empty() && peer.failure.empty() ? fixed(f.rate / peer.rate, 3) : std::string("FAIL");
      };
      out << "| " << n << " | " << w.name << " | " << cell(on) << " | " << cell(off) << " | " << cell(lite) << " | "
          << ratio(on, lite) << " | " << ratio(off, lite) << " | ";
      if (w.reads)
        out << "| | |\n";
      else
        out << cell(rollback) << " | " << ratio(on, rollback) << " | " << ratio(off, rollback) << " |\n";
      for (Driver d : {Driver::Cached, Driver::Uncached, Driver::Sqlite, Driver::SqliteRollback}) {
        if (!measured(w, d)) continue;
        const Figure f = get(it->second, d);
        if (!f.failure.empty()) {
          failures.push_back(std::to_string(n) + "/" + w.name + "/" + driverName(d) + ": " + f.failure);
        }
      }
    }
  }
  // The time of the median run and the spread of the runs.
  out << "\n| rows | workload | source | seconds | user s | system s | slowest rows/s | fastest rows/s | untimed run s |\n"
         "|---|---|---|---:|---:|---:|---:|---:|---:|\n";
  for (const auto& [n, byWorkload] : figures()) {
    for (const auto& w : workloads()) {
      auto it = byWorkload.find(w.name);
      if (it == byWorkload.end()) continue;
      for (Driver d : {Driver::Cached, Driver::Uncached, Driver::Sqlite, Driver::SqliteRollback}) {
        if (!measured(w, d)) continue;
        const Figure f = get(it->second, d);
        if (!f.failure.empty()) continue;
        out << "| " << n << " | " << w.name << " | " << driverName(d) << " | " << fixed(f.median.seconds, 4) << " | "
            << fixed(f.median.user, 3) << " | " << fixed(f.median.system, 3) << " | " << fixed(f.slowest, 0) << " | "
            << fixed(f.fastest, 0) << " | " << (w.reads ? fixed(f.untimed, 4) : std::string()) << " |\n";
      }
    }
  }
  for (const auto& f : failures) out << "FAIL " << f << "\n";
}

}  // namespace
}  // namespace tw::bench::pelago

int main(int argc, char** argv) {
  using namespace tw::bench::pelago;
  Options& opt = options();
  tw::bench::Program p;
  p.name = "tw_pelago_bench";
  p.arguments =
      "--driver=LIBTWDB32V20 --storage=LIBTWPELAGO_RDI --types=LIBTWPELAGO_DT --fixture=PELAGO_FIXTURE "
      "[--sqlite=LIBSQLITE3ODBC] [--sizes=N,...] [--lookups=N] [--runs=N] [--sqlite-journal=MODE] [benchmark flags]";
  p.minRows = 2000;
  p.flags = {
      tw::bench::sizesFlag(opt.sizes),
      tw::bench::textFlag("--driver=", opt.driver),
      tw::bench::textFlag("--storage=", opt.storage),
      tw::bench::textFlag("--types=", opt.types),
      tw::bench::textFlag("--fixture=", opt.fixture),
      tw::bench::textFlag("--sqlite=", opt.sqlite),
      tw::bench::countFlag("--lookups=", opt.lookups),
      tw::bench::countFlag("--runs=", opt.runs),
      {"--sqlite-journal=",
       [&opt](const std::string& v) {
         static const char* const kModes[] = {"delete", "truncate", "persist", "memory", "wal", "off"};
         if (std::find(std::begin(kModes), std::end(kModes), v) == std::end(kModes)) throw std::invalid_argument(v);
         opt.sqliteJournal = v;
       }},
  };
  p.complete = [&opt] {
    return !opt.driver.empty() && !opt.storage.empty() && !opt.types.empty() && !opt.fixture.empty() && opt.runs > 0;
  };
  p.sizes = &opt.sizes;
  p.tmpRoot = &opt.tmpRoot;
  p.registerAll = [&opt] {
    tw::bench::registerRuns<Workload, Driver>(
        opt.sizes, workloads(), {Driver::Cached, Driver::Uncached, Driver::Sqlite, Driver::SqliteRollback}, driverName,
        runTimed, measured);
  };
  p.writeSources = writeSources;
  p.closeGroup = [] { groups().close(); };
  p.summary = printSummary;
  return tw::bench::runProgram(argc, argv, p);
}
