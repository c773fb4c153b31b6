// The SQL benchmark: the same statements on the same rows through unixODBC,
// through the SQL engine's driver over the in-memory test storage driver and
// over the Pelago storage driver's own dictionary (ISAM files), and through
// SQLite's ODBC driver. Every workload's result is compared with SQLite's
// before it is timed; the table at the end gives rows per second per data
// source, the ratios to SQLite's, and user and system time.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql_harness.h"

namespace tw::bench::sql {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<size_t> sizes = {10000, 100000};
  std::string driver;   // libtwdb32v20.so
  std::string storage;  // libtwtestrdi.so
  std::string rdi;      // libtwpelago_rdi.so: with types, the own dictionary's data source is measured too
  std::string types;    // libtwpelago_dt.so
  std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  size_t lookups = 1000;  // executions of the prepared point SELECT
  std::string tmpRoot;
};

Options& options() {
  static Options o;
  return o;
}

// ---- the rows ----------------------------------------------------------------

// t(k, name, amount, shipped): k 1..n; 1000 names; amounts in quarters, exact in
// binary; a date as ISO text (the test storage driver has no date type).
struct Row {
  int32_t k;
  std::string name;
  double amount;
  std::string day;
};

std::string isoDate(int days) {  // days after 2000-01-01
  static const int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 2000;
  auto leap = [](int yy) { return (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0; };
  while (days >= (leap(y) ? 366 : 365)) days -= leap(y++) ? 366 : 365;
  int m = 0;
  for (;; ++m) {
    const int len = kMonth[m] + (m == 1 && leap(y) ? 1 : 0);
    if (days < len) break;
    days -= len;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y % 10000, m + 1, days + 1);
  return buf;
}

std::string nameOf(int32_t k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "name%04d", static_cast<int>((k * 7919) % 1000));
  return buf;
}

Row rowOf(int32_t k) {
  return {k, nameOf(k), static_cast<double>((static_cast<int64_t>(k) * 37) % 10007) / 4.0,
          isoDate(static_cast<int>((static_cast<int64_t>(k) * 13) % 7300))};
}

std::string number(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// ---- the data sources ------------------------------------------------------

// The engine over the test storage driver, over the Pelago storage driver's
// own dictionary, and SQLite.
enum class Driver { Ours, Pelago, Sqlite };
const char* driverName(Driver d) { return d == Driver::Ours ? "ours" : d == Driver::Pelago ? "pelago" : "sqlite"; }

bool pelagoMeasured() { return !options().rdi.empty() && !options().types.empty(); }

// The own dictionary's owner and its password.
constexpr const char* kOwner = "dbo";
std::string& ownerPassword() {
  static std::string p;
  return p;
}

// One size: a folder with the table file of the test storage driver, the
// own dictionary's folders and SQLite's database, and a connection to each.
struct Group : OdbcGroup {
  std::unique_ptr<Connection> ours;
  std::unique_ptr<Connection> pelago;
  std::unique_ptr<Connection> sqlite;
  Connection& of(Driver d) { return d == Driver::Ours ? *ours : d == Driver::Pelago ? *pelago : *sqlite; }
};

// The engine folds unquoted names to upper case; the table file declares
// them so. The key column is a unique index, not the table's declared key:
// with a declared key the test storage driver names the key column by its
// 0-based position, and UPDATE and DELETE then find no row (bench/README.md).
void writeTableFile(const std::string& path, size_t n) {
  std::ofstream f(path);
  auto declare = [&f](const std::string& name) {
    f << "table " << name << "\ncolumn K INTEGER NOT NULL\ncolumn NAME VARCHAR(20)\n"
      << "column AMOUNT DOUBLE\ncolumn SHIPPED VARCHAR(10)\nindex " << name << "_K unique K\n";
  };
  declare("T");
  for (size_t k = 1; k <= n; ++k) {
    const Row r = rowOf(static_cast<int32_t>(k));
    f << "row " << r.k << '|' << r.name << '|' << number(r.amount) << '|' << r.day << '\n';
  }
  f << "table U\ncolumn K INTEGER NOT NULL\ncolumn LABEL VARCHAR(20)\nindex U_K unique K\n";
  for (size_t k = 10; k <= n; k += 10) f << "row " << k << "|label" << k << '\n';
  declare("INS_ROW");
  declare("INS_ARRAY");
}

// Fills t and u by prepared INSERTs in one transaction.
void loadRows(Connection& c, size_t n) {
  c.autocommit(false);
  {
    Statement s(c.get());
    s.ok(SQLPrepare(s.get(), text("INSERT INTO t VALUES (?, ?, ?, ?)"), SQL_NTS), "prepare");
    SQLINTEGER k = 0;
    double amount = 0;
    char name[24], day[16];
    SQLLEN nts = SQL_NTS;
    s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr), "bind");
    s.ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, 0, &nts), "bind");
    s.ok(SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, nullptr), "bind");
    s.ok(SQLBindParameter(s.get(), 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, day, 0, &nts), "bind");
    for (size_t i = 1; i <= n; ++i) {
      const Row r = rowOf(static_cast<int32_t>(i));
      k = r.k;
      amount = r.amount;
      std::snprintf(name, sizeof name, "%s", r.name.c_str());
      std::snprintf(day, sizeof day, "%s", r.day.c_str());
      s.ok(SQLExecute(s.get()), "load t");
    }
  }
  for (size_t k = 10; k <= n; k += 10) {
    c.exec("INSERT INTO u VALUES (" + std::to_string(k) + ", 'label" + std::to_string(k) + "')");
  }
  c.end(true);
  c.autocommit(true);
}

// SQLite's tables are analysed before anything is timed, so that its planner
// knows their sizes and its indexes' selectivity.
void loadSqlite(Connection& c, size_t n) {
  for (const char* t : {"t", "ins_row", "ins_array"}) {
    c.exec(std::string("CREATE TABLE ") + t + " (k INTEGER PRIMARY KEY, name VARCHAR(20), amount DOUBLE, " +
           "shipped VARCHAR(10))");
  }
  c.exec("CREATE TABLE u (k INTEGER PRIMARY KEY, label VARCHAR(20))");
  loadRows(c, n);
  c.exec("ANALYZE");
}

// The own dictionary's tables, made through the engine as the test storage
// driver's table file declares them: K a unique index.
void loadPelago(Connection& c, size_t n) {
  for (const char* t : {"t", "ins_row", "ins_array"}) {
    c.exec(std::string("CREATE TABLE ") + t + " (k INTEGER NOT NULL, name VARCHAR(20), amount DOUBLE, " +
           "shipped VARCHAR(10))");
    c.exec(std::string("CREATE UNIQUE INDEX ") + t + "_k ON " + t + " (k)");
  }
  c.exec("CREATE TABLE u (k INTEGER NOT NULL, label VARCHAR(20))");
  c.exec("CREATE UNIQUE INDEX u_k ON u (k)");
  loadRows(c, n);
}

std::string groupDir(size_t n) { return options().tmpRoot + "/" + std::to_string(n); }

// Every size's data sources, in the one odbc.ini of the run.
void writeSources() {
  const Options& o = options();
  ownerPassword() = "O" + secret();
  std::ostringstream ini;
  for (size_t n : o.sizes) {
    const std::string dir = groupDir(n);
    ini << "[" << sourceName("ours", n) << "]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE="
        << dir << "/tables.txt\ntarget_driver1=" << o.storage << "\nschema_path=" << dir << "\n\n";
    if (pelagoMeasured()) {
      ini << "[" << sourceName("pelago", n) << "]\nDriver=Tarnwick\nRDI Count=1\ntarget_driver1=" << o.rdi
          << "\ntarget_string1=schema_path=" << dir << "/pelago/schema;data_path=" << dir
          << "/pelago/data;dtcount=1;dtlibrary1=" << o.types << "\nproduct_adapter=0\ntmp_path=" << dir
          << "/pelago/data/\nschema_path=" << dir << "/pelago/engine\nowner_password=" << ownerPassword()
          << "\npassword_key=K" << secret() << "\nmanager_password=M" << secret() << "\n\n";
    }
    ini << "[" << sourceName("sqlite", n) << "]\nDriver=SQLite3 bench\nDatabase=" << dir
        << "/bench.db\nSyncPragma=off\nNoTXN=0\n\n";
  }
  writeIniFiles(o.tmpRoot, o.driver, o.sqlite, ini.str());
}

std::unique_ptr<Group> makeGroup(size_t n) {
  auto g = std::make_unique<Group>();
  g->n = n;
  g->dir = groupDir(n);
  fs::create_directories(g->dir);
  for (const char* sub : {"/pelago/schema", "/pelago/data", "/pelago/engine"}) fs::create_directories(g->dir + sub);
  writeTableFile(g->dir + "/tables.txt", n);
  g->env = openEnvironment();
  g->ours = std::make_unique<Connection>(g->env, sourceName("ours", n));
  g->sqlite = std::make_unique<Connection>(g->env, sourceName("sqlite", n));
  loadSqlite(*g->sqlite, n);
  if (pelagoMeasured()) {
    g->pelago = std::make_unique<Connection>(g->env, sourceName("pelago", n), kOwner, ownerPassword());
    loadPelago(*g->pelago, n);
  }
  return g;
}

// ---- the workloads --------------------------------------------------------------

struct Workload {
  std::string name;
  bool ordered;   // the query orders its rows: compare in order
  bool mutating;  // changes the tables: checked in a transaction rolled back
  std::function<Outcome(Connection&, size_t n)> run;
};

Outcome pointSelect(Connection& c, size_t n) {
  const auto keys = lookupKeys(n, options().lookups);
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text("SELECT k, name, amount, shipped FROM t WHERE k = ?"), SQL_NTS), "prepare");
  SQLINTEGER key = 0;
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr), "bind");
  Outcome o;
  std::vector<std::string> rows;
  for (size_t i = 0; i < keys.size(); ++i) {
    key = keys[i];
    s.ok(SQLExecute(s.get()), "SQLExecute");
    // Every result is fetched; a sample of them is kept for the comparison.
    fetchAll(s, i % 50 == 0 ? &o.rows : &rows);
    rows.clear();
  }
  o.units = static_cast<double>(keys.size());
  return o;
}

// The whole of t with bound column arrays of the given row array size.
Outcome blockFetch(Connection& c, size_t n, SQLULEN size) {
  Statement s(c.get());
  s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), "array size");
  SQLULEN fetched = 0;
  s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "fetched ptr");
  std::vector<SQLINTEGER> k(size);
  std::vector<double> amount(size);
  std::vector<char> name(size * 24), day(size * 16);
  std::vector<SQLLEN> ik(size), iname(size), iamount(size), iday(size);
  s.ok(SQLExecDirect(s.get(), text("SELECT k, name, amount, shipped FROM t"), SQL_NTS), "select");
  s.ok(SQLBindCol(s.get(), 1, SQL_C_SLONG, k.data(), 0, ik.data()), "bind");
  s.ok(SQLBindCol(s.get(), 2, SQL_C_CHAR, name.data(), 24, iname.data()), "bind");
  s.ok(SQLBindCol(s.get(), 3, SQL_C_DOUBLE, amount.data(), 0, iamount.data()), "bind");
  s.ok(SQLBindCol(s.get(), 4, SQL_C_CHAR, day.data(), 16, iday.data()), "bind");
  Outcome o;
  for (;;) {
    const SQLRETURN rc = SQLFetch(s.get());
    if (rc == SQL_NO_DATA) break;
    s.ok(rc, "SQLFetch");
    for (SQLULEN i = 0; i < fetched; ++i) {
      o.rows.push_back(std::to_string(k[i]) + '|' + (name.data() + i * 24) + '|' +
                       canonical(number(amount[i]).c_str(), iamount[i]) + '|' + (day.data() + i * 16));
    }
  }
  o.units = static_cast<double>(n);
  return o;
}

// Prepared INSERT of a tenth of n new rows into the table, row by row
// (batch 1) or as parameter arrays of the batch size.
Outcome insertRows(Connection& c, size_t n, const std::string& table, size_t batch) {
  const size_t count = n / 10;
  Statement s(c.get());
  s.ok(SQLPrepare(s.get(), text("INSERT INTO " + table + " VALUES (?, ?, ?, ?)"), SQL_NTS), "prepare");
  std::vector<SQLINTEGER> k(batch);
  std::vector<double> amount(batch);
  std::vector<char> name(batch * 24), day(batch * 16);
  std::vector<SQLLEN> nts(batch, SQL_NTS);
  SQLULEN processed = 0;
  if (batch > 1) {
    s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(batch), 0), "paramset");
    s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), "processed");
  }
  s.ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, k.data(), 0, nullptr), "bind");
  s.ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name.data(), 24, nts.data()),
       "bind");
  s.ok(SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, amount.data(), 0, nullptr),
       "bind");
  s.ok(SQLBindParameter(s.get(), 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, day.data(), 16, nts.data()),
       "bind");
  for (size_t done = 0; done < count; done += batch) {
    for (size_t i = 0; i < batch; ++i) {
      const Row r = rowOf(static_cast<int32_t>(n + 1 + done + i));
      k[i] = r.k;
      amount[i] = r.amount;
      std::snprintf(name.data() + i * 24, 24, "%s", r.name.c_str());
      std::snprintf(day.data() + i * 16, 16, "%s", r.day.c_str());
    }
    s.ok(SQLExecute(s.get()), "SQLExecute");
    if (batch > 1 && processed != batch) throw OdbcError("parameter sets processed: " + std::to_string(processed));
  }
  Outcome o;
  c.exec("SELECT k, name, amount, shipped FROM " + table, &o.rows);
  o.units = static_cast<double>(count);
  return o;
}

// A statement that changes rows: the outcome is its row count and the table
// afterwards.
Outcome change(Connection& c, const std::string& sql, const std::string& after) {
  Statement s(c.get());
  s.ok(SQLExecDirect(s.get(), text(sql), SQL_NTS), sql);
  SQLLEN count = -1;
  s.ok(SQLRowCount(s.get(), &count), "SQLRowCount");
  Outcome o;
  c.exec(after, &o.rows);
  o.rows.push_back("row count " + std::to_string(count));
  o.units = static_cast<double>(count);
  return o;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"point_select", false, false, pointSelect},
      {"scan_where", false, false,
       [](Connection& c, size_t n) {
         return query(c, "SELECT k, name, amount, shipped FROM t WHERE amount < 250", static_cast<double>(n));
       }},
      {"range_key", false, false,
       [](Connection& c, size_t n) {
         const size_t lo = n / 2, hi = n / 2 + n / 10 - 1;
         return query(c, "SELECT k, name, amount, shipped FROM t WHERE k BETWEEN " + std::to_string(lo) + " AND " +
                             std::to_string(hi),
                      static_cast<double>(hi - lo + 1));
       }},
      {"group_by", false, false,
       [](Connection& c, size_t n) {
         return query(c, "SELECT name, COUNT(*), SUM(amount), AVG(amount) FROM t GROUP BY name",
                      static_cast<double>(n));
       }},
      {"order_by", true, false,
       [](Connection& c, size_t n) {
         return query(c, "SELECT k, name, amount, shipped FROM t ORDER BY shipped, k", static_cast<double>(n));
       }},
      {"join", false, false,
       [](Connection& c, size_t n) {
         return query(c, "SELECT t.k, t.name, u.label FROM t, u WHERE t.k = u.k", static_cast<double>(n));
       }},
      {"distinct", false, false,
       [](Connection& c, size_t n) { return query(c, "SELECT DISTINCT name FROM t", static_cast<double>(n)); }},
      {"fetch_array_1", false, false, [](Connection& c, size_t n) { return blockFetch(c, n, 1); }},
      {"fetch_array_100", false, false, [](Connection& c, size_t n) { return blockFetch(c, n, 100); }},
      {"insert_row", false, true, [](Connection& c, size_t n) { return insertRows(c, n, "ins_row", 1); }},
      {"insert_array", false, true, [](Connection& c, size_t n) { return insertRows(c, n, "ins_array", 100); }},
      {"update_tenth", false, true,
       [](Connection& c, size_t) {
         return change(c, "UPDATE t SET amount = amount + 0.5 WHERE name < 'name0100'",
                       "SELECT k, amount FROM t WHERE name < 'name0110'");
       }},
      {"delete_tenth", false, true,
       [](Connection& c, size_t) {
         return change(c, "DELETE FROM t WHERE name >= 'name0900'", "SELECT COUNT(*), SUM(amount) FROM t");
       }},
  };
  return all;
}

// ---- checking, timing and the table ----------------------------------------------

struct Figure {
  std::string failure;  // empty: the figures hold
  Timing time;
  double rate = 0;
};

std::map<size_t, std::map<std::string, std::map<Driver, Figure>>>& figures() {
  static std::map<size_t, std::map<std::string, std::map<Driver, Figure>>> f;
  return f;
}

CurrentGroup<Group>& groups() {
  static CurrentGroup<Group> g(makeGroup);
  return g;
}

// Runs a workload once; a mutating one runs in a transaction, committed or
// rolled back at the end.
Outcome runOnce(const Workload& w, Connection& c, size_t n, bool commit) {
  if (w.mutating) c.autocommit(false);
  Outcome o = w.run(c, n);
  if (w.mutating) {
    c.end(commit);
    c.autocommit(true);
  }
  if (!w.ordered) std::sort(o.rows.begin(), o.rows.end());
  return o;
}

// The reference result of each workload and size, from SQLite, and each
// other data source's failure (none when it agreed).
struct Verdict {
  std::map<Driver, std::string> failure;
  std::vector<std::string> reference;
};

// The Pelago storage driver cannot roll a change back (a rollback after a
// change fails and the change stays), so its writes are checked by their
// timed run alone, which starts from the table its earlier runs left, as
// every other source's does.
bool checkedByItsTimedRun(const Workload& w, Driver d) { return d == Driver::Pelago && w.mutating; }

const Verdict& verdictFor(const Workload& w, size_t n) {
  static std::map<std::pair<size_t, std::string>, Verdict> verdicts;
  auto [it, fresh] = verdicts.try_emplace({n, w.name});
  if (!fresh) return it->second;
  Verdict& v = it->second;
  try {
    Group& g = groups().of(n);
    v.reference = runOnce(w, *g.sqlite, n, false).rows;
  } catch (const std::exception& e) {
    for (Driver d : {Driver::Ours, Driver::Pelago, Driver::Sqlite}) v.failure[d] = e.what();
    return v;
  }
  for (Driver d : {Driver::Ours, Driver::Pelago}) {
    if ((d == Driver::Pelago && !pelagoMeasured()) || checkedByItsTimedRun(w, d)) continue;
    try {
      const Outcome o = runOnce(w, groups().of(n).of(d), n, false);
      if (o.rows != v.reference) v.failure[d] = "results differ, " + firstDifference(o.rows, v.reference);
    } catch (const std::exception& e) {
      v.failure[d] = e.what();
    }
  }
  return v;
}

void runTimed(benchmark::State& st, size_t n, const Workload& w, Driver d) {
  Figure& f = figures()[n][w.name][d];
  const Verdict& v = verdictFor(w, n);
  const auto failed = v.failure.find(d);
  timedRun(st, failed == v.failure.end() ? std::string() : failed->second, f.failure, [&] {
    Connection& c = groups().of(n).of(d);
    const Stopwatch clock;
    if (w.mutating) c.autocommit(false);
    Outcome o = w.run(c, n);
    if (w.mutating) {
      c.end(true);
      c.autocommit(true);
    }
    f.time = clock.stop();
    if (!w.ordered) std::sort(o.rows.begin(), o.rows.end());
    f.rate = o.units / f.time.seconds;
    // The timed run's result must be the one checked.
    if (o.rows != v.reference) f.failure = "timed run differs, " + firstDifference(o.rows, v.reference);
    setFigures(st, f.time, f.rate);
  });
}

void printSummary(std::ostream& out) {
  out << "\n| rows | workload | ours rows/s | pelago rows/s | sqlite rows/s | ours/sqlite | pelago/sqlite "
         "| ours user s | ours sys s | pelago user s | pelago sys s | sqlite user s | sqlite sys s |\n"
         "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  std::vector<std::string> failures;
  for (const auto& [n, byWorkload] : figures()) {
    for (const auto& w : workloads()) {
      auto it = byWorkload.find(w.name);
      if (it == byWorkload.end()) continue;
      const auto& m = it->second;
      auto get = [&m](Driver d) {
        auto f = m.find(d);
        if (f != m.end()) return f->second;
        Figure missing;
        missing.failure = "not run";
        return missing;
      };
      const Figure ours = get(Driver::Ours), pelago = get(Driver::Pelago), lite = get(Driver::Sqlite);
      auto cell = [](const Figure& f) { return f.failure.empty() ? fixed(f.rate, 0) : std::string("FAIL"); };
      auto ratio = [&lite](const Figure& f) {
        return f.failure.empty() && lite.failure.empty() ? fixed(f.rate / lite.rate, 3) : std::string("FAIL");
      };
      auto times = [](const Figure& f) {
        return f.failure.empty() ? fixed(f.time.user, 3) + " | " + fixed(f.time.system, 3) : std::string(" | ");
      };
      out << "| " << n << " | " << w.name << " | " << cell(ours) << " | " << cell(pelago) << " | " << cell(lite)
          << " | " << ratio(ours) << " | " << ratio(pelago) << " | " << times(ours) << " | " << times(pelago) << " | "
          << times(lite) << " |\n";
      for (Driver d : {Driver::Ours, Driver::Pelago, Driver::Sqlite}) {
        const Figure f = get(d);
        if (!f.failure.empty() && (d != Driver::Pelago || pelagoMeasured())) {
          failures.push_back(std::to_string(n) + "/" + w.name + "/" + driverName(d) + ": " + f.failure);
        }
      }
    }
  }
  for (const auto& f : failures) out << "FAIL " << f << "\n";
}

}  // namespace
}  // namespace tw::bench::sql

int main(int argc, char** argv) {
  using namespace tw::bench::sql;
  Options& opt = options();
  tw::bench::Program p;
  p.name = "tw_sql_bench";
  p.arguments =
      "--driver=LIBTWDB32V20 --storage=LIBTWTESTRDI [--rdi=LIBTWPELAGO_RDI --types=LIBTWPELAGO_DT] "
      "[--sqlite=LIBSQLITE3ODBC] [--sizes=N,...] [--lookups=N] [benchmark flags]";
  p.minRows = 1000;
  p.flags = {
      tw::bench::sizesFlag(opt.sizes),
      tw::bench::textFlag("--driver=", opt.driver),
      tw::bench::textFlag("--storage=", opt.storage),
      tw::bench::textFlag("--rdi=", opt.rdi),
      tw::bench::textFlag("--types=", opt.types),
      tw::bench::textFlag("--sqlite=", opt.sqlite),
      tw::bench::countFlag("--lookups=", opt.lookups),
  };
  p.complete = [&opt] { return !opt.driver.empty() && !opt.storage.empty(); };
  p.sizes = &opt.sizes;
  p.tmpRoot = &opt.tmpRoot;
  p.registerAll = [&opt] {
    tw::bench::registerRuns<Workload, Driver>(
        opt.sizes, workloads(), {Driver::Ours, Driver::Pelago, Driver::Sqlite}, driverName, runTimed,
        [](const Workload&, Driver d) { return d != Driver::Pelago || pelagoMeasured(); });
  };
  p.writeSources = writeSources;
  p.closeGroup = [] { groups().close(); };
  p.summary = printSummary;
  return tw::bench::runProgram(argc, argv, p);
}
