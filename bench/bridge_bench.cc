// The bridge against direct connections: the same rows read through SQLite's
// ODBC driver and psqlODBC directly and through a real twvabserver daemon in
// front of each, by a C++ client (bound column arrays) and by pyodbc
// (fetchall, bridge_pyodbc.py). The program runs as the superuser: it makes
// an account with a name unique to the run for the bridge's login (the
// server checks passwords with crypt and the shadow file), a PostgreSQL
// server of its own as that account on a free port of 127.0.0.1, and the
// daemon on another; all of them are stopped and removed at the end. Every
// path's rows are hashed by type and compared before anything is timed.
#include <dlfcn.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

#include "bench/odbc_client.h"
#include "bridge/server/tests/accounts.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bench {
namespace {

using tw::bridge::server::testing::Account;
using tw::bridge::server::testing::PostgresServer;
using tw::bridge::server::testing::Server;
using tw::bridge::server::testing::children_of;
using tw::bridge::server::testing::free_port;
using tw::bridge::server::testing::read_file;
using tw::bridge::server::testing::reachable_at;
using tw::bridge::server::testing::wait_until;
using tw::bridge::server::testing::write_file;
using Clock = std::chrono::steady_clock;

// Times the same queries over several ODBC data sources, prints the median runs as a table and
// profiles the slowest bridge scan. main checks the options; run() then sets up the account,
// databases, ini files and daemon, and turns the chosen paths and clients into jobs. Each job goes
// through run_cpp or run_py, which give a Sample that carries its failure as text. A job that
// fails once keeps that error in its Result and sits out later rounds. Block and Hash reduce
// fetched rows to one comparable number, and Meter reads clocks and counters around the timed
// part.
constexpr const char* kPassword = "Bench-Pass-72";
// Block::bind numbers its columns 1 to 8 in this order and line() reads them by the same
// positions, so all three change together.
constexpr const char* kColumns = "id, code, label, amount, price, stamp, small, big";

volatile sig_atomic_t stop_requested = 0;
// Only sets a flag, as a handler may do little else. The loops poll it, so after a signal each job
// fails at its next check and run() still reaches its cleanup.
void on_signal(int) { stop_requested = 1; }

struct Options {
  long rows = 100000;
  int runs = 5;
  int lookups = 1000;
  int connects = 50;
  int limit = 600;  // seconds a run may take
  bool profile = true;
  std::string server, client, sqlite, psql, wire, script, python = "/usr/bin/python3";
  std::string paths;    // names of the paths to run (comma-separated), all when empty
  std::string clients = "cpp,py";
};

// ---------------------------------------------------------------- the rows

// The seeded table: deterministic, so that both databases hold the same
// rows; every 101st row has NULL label and price, every 103rd a NULL stamp.
struct Lcg {
  uint64_t s;
  // The multiplication wraps modulo 2 to the 64th. The low bits of such a generator repeat after
  // short periods, so the top 53 are returned.
  uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 11;
  }
};

// The generator starts from the id alone, so a row's text doesn't depend on its batch or on the
// database. Each draw moves the state on: adding, dropping or reordering one changes the fields
// drawn after it. Fields that end up NULL still take their draws.
std::string literal_row(long id) {
  Lcg g{static_cast<uint64_t>(id) * 2654435761ULL};
  char code[32];
  std::snprintf(code, sizeof code, "C%07ld-%03d", id, static_cast<int>(g.next() % 1000));
  static const char* words[] = {"north", "quay", "ledger", "tarn", "invoice", "stock", "pallet", "route"};
  std::string label;
  // From 5 to 58 characters, within VARCHAR(60). The loop overshoots with whole words and resize
  // cuts back, so a label can end in mid-word.
  const size_t want = 5 + g.next() % 54;
  while (label.size() < want) {
    if (!label.empty()) label += ' ';
    label += words[g.next() % 8];
  }
  label.resize(want);
  // Quarters from -500000.00 to 500000.00. A quarter is exact both in binary and with two
  // decimals, so the %.2f text reads back to the same bits in either database.
  const double amount = (static_cast<double>(g.next() % 4000001) - 2000000.0) / 4.0;
  const long long cents = static_cast<long long>(g.next() % 2000000001ULL) - 1000000000LL;
  const time_t when = 946684800 + static_cast<time_t>(g.next() % 946080000ULL);
  tm t{};
  // UTC, so that the text doesn't change with the machine's time zone.
  gmtime_r(&when, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  const int small = static_cast<int>(g.next() % 65536) - 32768;
  const long long big = static_cast<long long>(g.next() << 11) ^ static_cast<long long>(g.next());
  char out[256];
  const bool nulls = id % 101 == 0;
  char price[40];
  // The sign is printed apart because whole units lose it: -5 cents is 0 units and 5 cents, and
  // must read -0.05.
  std::snprintf(price, sizeof price, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                std::llabs(cents) % 100);
  std::snprintf(out, sizeof out, "(%ld,'%s',%s,%.2f,%s,%s,%d,%lld)", id, code,
                nulls ? "NULL" : ("'" + label + "'").c_str(), amount, nulls ? "NULL" : price,
                id % 103 == 0 ? "NULL" : (std::string("'") + stamp + "'").c_str(), small, big);
  return out;
}

// The type name of the double column is a parameter because PostgreSQL has no type called DOUBLE.
void seed(SQLHENV env, const std::string& dsn, const std::string& double_type, long rows) {
  Connection c(env, dsn);
  c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(16), label VARCHAR(60), amount " + double_type +
         ", price NUMERIC(12,2), stamp TIMESTAMP, small SMALLINT, big BIGINT)");
  // All inserts share one transaction, which spares a commit for each batch.
  c.autocommit(false);
  // The inner loop advances id, so the last batch may be short: 1200 rows go in as 500, 500 and
  // 200.
  for (long id = 1; id <= rows;) {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 0; i < 500 && id <= rows; ++i, ++id) {
      if (i > 0) sql += ',';
      sql += literal_row(id);
    }
    c.exec(sql);
  }
  c.end(true);
  c.autocommit(true);
}

// ------------------------------------------------------- the type-aware hash

// One canonical line per row, the same in bridge_pyodbc.py: integers in
// decimal, texts as they are, the double's IEEE bits, the numeric in cents,
// the timestamp to the microsecond, NULL as \N; FNV-1a over the lines.
struct Hash {
  uint64_t h = 1469598103934665603ULL;
  uint64_t rows = 0;
  // The state carries over from line to line, so the same rows in another order give another hash;
  // the scan therefore sorts by id.
  void add(const std::string& line) {
    for (unsigned char ch : line) {
      h ^= ch;
      h *= 1099511628211ULL;
    }
    ++rows;
  }
};

// "-12.5" -> -1250; a numeric's text as a direct connection or the bridge gives it.
long long cents_of(const char* text) {
  // Kept apart from the digits, since -0.50 has a whole part of 0 that can't carry a sign.
  const bool negative = *text == '-';
  if (negative || *text == '+') ++text;
  long long whole = 0;
  for (; *text >= '0' && *text <= '9'; ++text) whole = whole * 10 + (*text - '0');
  long long fraction = 0;
  int digits = 0;
  if (*text == '.') {
    for (++text; *text >= '0' && *text <= '9'; ++text) {
      // Digits past the second are dropped, not rounded: 0.129 gives 12.
      if (digits < 2) fraction = fraction * 10 + (*text - '0');
      ++digits;
    }
  }
  // One decimal means tenths: in 12.5 the fraction 5 becomes 50, for 1250 in all.
  if (digits == 1) fraction *= 10;
  const long long v = whole * 100 + fraction;
  return negative ? -v : v;
}

// ------------------------------------------------------------ measurements

struct Wire {
  uint64_t v[5] = {};  // exchanges, sends, receives, bytes out, bytes in
};
using WireRead = void (*)(uint64_t*);
using WireNoCompression = void (*)(int);
// Both pointers stay null unless run() finds their symbols in a preloaded library. Without this
// one wire_now gives zeros.
WireRead wire_read = nullptr;
WireNoCompression wire_no_compression = nullptr;

Wire wire_now() {
  Wire w;
  if (wire_read != nullptr) wire_read(w.v);
  return w;
}

double cpu_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or parentheses, so fields are counted
  // from the last closing one.
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // What follows starts at field 3 of the stat line, the state, so index 11 is field 14 (user
  // ticks) and index 12 is field 15 (system ticks).
  for (int i = 0; i < 13 && in >> field; ++i) {
    if (i == 11) utime = std::stoull(field);
    if (i == 12) stime = std::stoull(field);
  }
  // Ticks to seconds: at 100 ticks a second, 250 ticks are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of the process and its children so far.
double tree_cpu(pid_t pid) {
  if (pid <= 0) return 0;
  int zombies = 0;
  double sum = cpu_of(pid);
  for (pid_t child : children_of(pid, &zombies)) sum += cpu_of(child);
  return sum;
}

// A non-empty error means the numbers don't count. A server_cpu of -1 means there was no single
// server process to read.
struct Sample {
  double wall = 0, client_cpu = 0, server_cpu = 0, target_cpu = 0;
  Wire wire;
  uint64_t hash = 0, count = 0;  // the hash and the units (rows, lookups, connections)
  std::string error;
};

Sample failed(const std::string& why) {
  Sample s;
  s.error = why;
  return s;
}

// ------------------------------------------------------------------ paths

struct Path {
  std::string name;
  std::string dsn;
  bool bridge;
  bool postgres;
  int block;
  bool compress;
  std::string reference;  // the direct path it is compared with
};

struct Setup {
  SQLHENV env = SQL_NULL_HENV;
  pid_t daemon = -1;
  pid_t postmaster = -1;
  Options opt;
};

// The session process the daemon forked for the connection just made: its
// child that was not there before.
pid_t new_session(pid_t daemon, const std::vector<pid_t>& before) {
  int zombies = 0;
  // Relies on the caller opening one connection at a time: the first child missing from the
  // earlier list is taken as its session, and -1 means none turned up.
  for (pid_t p : children_of(daemon, &zombies)) {
    if (std::find(before.begin(), before.end(), p) == before.end()) return p;
  }
  return -1;
}

// The clock, the CPU and the wire counts at the start of a timed part; the
// session is the server's process (none: -1).
struct Meter {
  const Setup& s;
  pid_t session;
  Wire wire = wire_now();
  double client = own_cpu();
  double server = session > 0 ? cpu_of(session) : 0;
  double target = tree_cpu(s.postmaster);
  // Members are initialised in the order they are declared, so the clock starts last, after the
  // reads of /proc; finish() stops it first for the same reason.
  Clock::time_point start = Clock::now();

  void finish(Sample* out) const {
    out->wall = std::chrono::duration<double>(Clock::now() - start).count();
    out->client_cpu = own_cpu() - client;
    out->server_cpu = session > 0 ? cpu_of(session) - server : -1;
    out->target_cpu = tree_cpu(s.postmaster) - target;
    const Wire now = wire_now();
    for (int i = 0; i < 5; ++i) out->wire.v[i] = now.v[i] - wire.v[i];
  }
};

struct Deadline {
  Clock::time_point end;
  // Tested between calls only; a driver call that blocks is not cut short. The exception becomes
  // the Sample's error in run_cpp.
  void check() const {
    if (stop_requested) throw std::runtime_error("interrupted");
    if (Clock::now() > end) throw std::runtime_error("time limit passed");
  }
};

// The bound column arrays of the C++ client: ROW_ARRAY_SIZE rows, column-wise.
struct Block {
  static constexpr int kRows = 100;
  SQLINTEGER id[kRows];
  // One byte more than the column's width, for the terminating zero; the same holds for label.
  char code[kRows][17];
  char label[kRows][61];
  double amount[kRows];
  char price[kRows][32];
  SQL_TIMESTAMP_STRUCT stamp[kRows];
  SQLSMALLINT small[kRows];
  SQLBIGINT big[kRows];
  // By column, then row: SQL_NULL_DATA marks a NULL, and the value beside it is then not to be
  // read.
  SQLLEN ind[8][kRows];
  SQLULEN fetched = 0;

  // rows must not exceed kRows, the length of the arrays.
  void bind(const Statement& s, SQLULEN rows) {
    s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
         "bind type");
    s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), "array size");
    // The driver keeps these addresses and writes through them at each SQLFetch, so the Block must
    // stay in place as long as the statement fetches.
    s.ok(SQLSetStmtAttr(s.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "rows fetched");
    SQLHSTMT h = s.get();
    s.ok(SQLBindCol(h, 1, SQL_C_SLONG, id, 0, ind[0]), "bind");
    // For text the buffer length is also the distance between rows; for fixed-size types it is
    // ignored.
    s.ok(SQLBindCol(h, 2, SQL_C_CHAR, code, sizeof code[0], ind[1]), "bind");
    s.ok(SQLBindCol(h, 3, SQL_C_CHAR, label, sizeof label[0], ind[2]), "bind");
    s.ok(SQLBindCol(h, 4, SQL_C_DOUBLE, amount, 0, ind[3]), "bind");
    // Fetched as text, so that the client does no binary rounding before cents_of reads it.
    s.ok(SQLBindCol(h, 5, SQL_C_CHAR, price, sizeof price[0], ind[4]), "bind");
    s.ok(SQLBindCol(h, 6, SQL_C_TYPE_TIMESTAMP, stamp, 0, ind[5]), "bind");
    s.ok(SQLBindCol(h, 7, SQL_C_SSHORT, small, 0, ind[6]), "bind");
    s.ok(SQLBindCol(h, 8, SQL_C_SBIGINT, big, 0, ind[7]), "bind");
  }

  std::string line(size_t r) const {
    auto null = [&](int c) { return ind[c][r] == SQL_NULL_DATA; };
    char out[256];
    char bits[24] = "\\N", cents[24] = "\\N", when[40] = "\\N";
    if (!null(3)) {
      uint64_t b = 0;
      // Copies the bit pattern, so doubles that differ in the last place differ in the line: 1.0
      // gives 3ff0000000000000.
      std::memcpy(&b, &amount[r], sizeof b);
      std::snprintf(bits, sizeof bits, "%016" PRIx64, b);
    }
    if (!null(4)) std::snprintf(cents, sizeof cents, "%lld", cents_of(price[r]));
    if (!null(5)) {
      const SQL_TIMESTAMP_STRUCT& t = stamp[r];
      // The fraction is in nanoseconds: 500000000 becomes .500000.
      std::snprintf(when, sizeof when, "%04d%02u%02u%02u%02u%02u.%06u", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.fraction / 1000);
    }
    // The strings made by to_string live until the call returns, so their c_str() pointers are
    // still good here.
    std::snprintf(out, sizeof out, "%s|%s|%s|%s|%s|%s|%s|%s\n",
                  null(0) ? "\\N" : std::to_string(id[r]).c_str(), null(1) ? "\\N" : code[r],
                  null(2) ? "\\N" : label[r], bits, cents, when, null(6) ? "\\N" : std::to_string(small[r]).c_str(),
                  null(7) ? "\\N" : std::to_string(big[r]).c_str());
    return out;
  }
};

void connect_to(SQLHENV env, SQLHDBC* dbc, const std::string& dsn) {
  check(SQLAllocHandle(SQL_HANDLE_DBC, env, dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
  const SQLRETURN rc = SQLConnect(*dbc, text(dsn), SQL_NTS, nullptr, 0, nullptr, 0);
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics belong to the handle and have to be read before it is freed.
    const std::string why = diagnostic(SQL_HANDLE_DBC, *dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
    *dbc = SQL_NULL_HDBC;
    throw OdbcError("connect " + dsn + ": " + why);
  }
}

void disconnect(SQLHDBC dbc) {
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

enum class Work { scan, lookup, connect };
const char* work_name(Work w) { return w == Work::scan ? "scan" : w == Work::lookup ? "lookup" : "connect"; }

// One run of the C++ client: connect (untimed, but for `connect`), the work
// timed, disconnect.
Sample run_cpp(const Setup& s, const Path& p, Work work) {
  Sample out;
  // Set before connecting and on every run, since the previous path may have wanted the other
  // setting.
  if (wire_no_compression != nullptr) wire_no_compression(p.bridge && !p.compress ? 1 : 0);
  const Deadline deadline{Clock::now() + std::chrono::seconds(s.opt.limit)};
  try {
    if (work == Work::connect) {
      // The sessions come and go: there is not one server process to read.
      const Meter meter{s, -1};
      for (int i = 0; i < s.opt.connects; ++i) {
        deadline.check();
        SQLHDBC dbc = SQL_NULL_HDBC;
        connect_to(s.env, &dbc, p.dsn);
        disconnect(dbc);
      }
      meter.finish(&out);
      out.count = static_cast<uint64_t>(s.opt.connects);
      return out;
    }
    int zombies = 0;
    // Has to be taken before connecting: new_session finds the session by comparing with this
    // list.
    const std::vector<pid_t> before = p.bridge ? children_of(s.daemon, &zombies) : std::vector<pid_t>{};
    SQLHDBC dbc = SQL_NULL_HDBC;
    connect_to(s.env, &dbc, p.dsn);
    const pid_t session = p.bridge ? new_session(s.daemon, before) : -1;
    Hash hash;
    // Declared before the statement, so it is destroyed after it and the bound addresses outlast
    // their user.
    std::unique_ptr<Block> block(new Block);
    try {
      Statement st(dbc);
      if (work == Work::lookup) {
        SQLINTEGER key = 0;
        st.ok(SQLPrepare(st.get(), text(std::string("SELECT ") + kColumns + " FROM t WHERE id = ?"), SQL_NTS),
              "prepare");
        // Bound by address: each SQLExecute reads whatever key holds at that moment.
        st.ok(SQLBindParameter(st.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
              "bind parameter");
        block->bind(st, 1);
        // A fixed seed, so every path and round looks up the same ids in the same order and the
        // hashes can be compared.
        Lcg keys{72};
        const Meter meter{s, session};
        for (int i = 0; i < s.opt.lookups; ++i) {
          deadline.check();
          // With 100000 rows this gives 1 to 100000, all of them seeded, so a lookup without a row
          // is an error.
          key = static_cast<SQLINTEGER>(1 + keys.next() % static_cast<uint64_t>(s.opt.rows));
          st.ok(SQLExecute(st.get()), "execute");
          const SQLRETURN rc = SQLFetch(st.get());
          st.ok(rc, "fetch");
          if (rc == SQL_NO_DATA || block->fetched != 1) throw std::runtime_error("lookup found no row");
          hash.add(block->line(0));
          // Closes the cursor, which the next SQLExecute needs, but keeps the prepared statement
          // and its bindings.
          st.ok(SQLFreeStmt(st.get(), SQL_CLOSE), "close");
        }
        meter.finish(&out);
      } else {
        block->bind(st, Block::kRows);
        // The query itself is timed along with the fetches. Formatting and hashing the rows are
        // inside too, the same work on each path.
        const Meter meter{s, session};
        st.ok(SQLExecDirect(st.get(), text(std::string("SELECT ") + kColumns + " FROM t ORDER BY id"), SQL_NTS),
              "select");
        for (;;) {
          deadline.check();
          const SQLRETURN rc = SQLFetch(st.get());
          if (rc == SQL_NO_DATA) break;
          st.ok(rc, "fetch");
          // The last block may be short: with 1050 rows the eleventh fetch brings 50.
          for (SQLULEN r = 0; r < block->fetched; ++r) hash.add(block->line(r));
        }
        meter.finish(&out);
      }
    } catch (...) {
      // Unwinding has already freed the statement by now, so the connection can go. The rethrow
      // reaches the outer handler, which turns it into out.error.
      disconnect(dbc);
      throw;
    }
    disconnect(dbc);
    out.hash = hash.h;
    out.count = hash.rows;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// A run of the pyodbc client (bridge_pyodbc.py) in a child process, which
// answers "hash rows wall client server target exchanges sends recvs out in"
// (server -1 on a direct path), or "error TEXT".
Sample run_py(const Setup& s, const Path& p) {
  const int runs = 1;
  std::vector<std::string> args = {s.opt.python, s.opt.script, "--dsn", p.dsn, "--runs", std::to_string(runs),
                                   "--daemon", std::to_string(p.bridge ? s.daemon : -1),
                                   "--postmaster", std::to_string(s.postmaster), "--wire", s.opt.wire,
                                   "--no-compression", p.bridge && !p.compress ? "1" : "0"};
  int fds[2];
  if (pipe(fds) != 0) return failed("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    // run() cleared the variable, so the counting library has to be named again for this one
    // child.
    if (!s.opt.wire.empty()) setenv("LD_PRELOAD", s.opt.wire.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves alone the output buffers copied from the parent,
    // which would otherwise be printed twice.
    _exit(127);
  }
  // While the parent holds a write end, read would never report the end of the output.
  close(fds[1]);
  // Lets the loop look at the time limit and the stop flag while the child is silent.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string got;
  const auto end = Clock::now() + std::chrono::seconds(static_cast<long>(s.opt.limit) * runs);
  int status = 0;
  bool done = false;
  while (!done) {
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (Clock::now() > end || stop_requested) {
      kill(child, SIGKILL);
      // The leading newline ends a half-written line, so the parser below sees this one as an
      // error line.
      got += "\nerror time limit passed or interrupted\n";
      break;
    }
    usleep(20000);
  }
  close(fds[0]);
  waitpid(child, &status, 0);
  std::vector<Sample> out;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("error ", 0) == 0) {
      out.push_back(failed(line.substr(6)));
      continue;
    }
    Sample r;
    std::istringstream in(line);
    std::string hash;
    // A line that doesn't yield all eleven fields, such as a stray message, is passed over.
    if (in >> hash >> r.count >> r.wall >> r.client_cpu >> r.server_cpu >> r.target_cpu >> r.wire.v[0] >>
        r.wire.v[1] >> r.wire.v[2] >> r.wire.v[3] >> r.wire.v[4]) {
      r.hash = std::stoull(hash, nullptr, 16);
      out.push_back(r);
    }
  }
  // An error anywhere wins over samples that came before it.
  for (const Sample& r : out) {
    if (!r.error.empty()) return r;
  }
  // The status is the raw wait value: an exit code of 127 shows as 32512.
  if (out.empty()) return failed("the pyodbc client gave nothing (status " + std::to_string(status) + ")");
  return out.front();
}

// ------------------------------------------------------------------ report

struct Result {
  std::string path, client, reference;
  Work work;
  std::string error;
  Sample median;
  double rate = 0;  // units per second of the median run
};

// The whole Sample of the middle run by wall time is kept, so its CPU and wire figures belong
// together. Of 5 runs it is the third, of 4 also the third, the slower middle one. The list must
// not be empty.
Sample median_of(std::vector<Sample> runs) {
  std::sort(runs.begin(), runs.end(), [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
  return runs[runs.size() / 2];
}

// Used with a scale for a rate per 1000: 2000 round trips over 100000 rows give 20.0. No units
// give 0.0.
std::string per(double value, double units, double scale) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", units > 0 ? value * scale / units : 0.0);
  return out;
}

std::string seconds(double v) {
  if (v < 0) return "-";
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", v);
  return out;
}

void print_table(const std::vector<Result>& results) {
  // Gathered first, so that a path finds its reference wherever that stands in the list. Keys look
  // like scan/cpp/sqlite.
  std::map<std::string, double> rate_of;
  for (const Result& r : results) {
    if (r.error.empty()) rate_of[std::string(work_name(r.work)) + "/" + r.client + "/" + r.path] = r.rate;
  }
  std::printf("\n| work | client | path | units/s | / direct | round trips per 1000 | KB per 1000 | client CPU s "
              "| server CPU s | PostgreSQL CPU s | wall s |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Result& r : results) {
    if (!r.error.empty()) {
      std::printf("| %s | %s | %s | FAIL | | | | | | | |\n", work_name(r.work), r.client.c_str(), r.path.c_str());
      continue;
    }
    const Sample& m = r.median;
    std::string ratio;
    const auto ref = rate_of.find(std::string(work_name(r.work)) + "/" + r.client + "/" + r.reference);
    // A reference that failed or was not chosen leaves the column blank.
    if (!r.reference.empty() && ref != rate_of.end() && ref->second > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", r.rate / ref->second);
      ratio = text;
    }
    const double units = static_cast<double>(m.count);
    // Bytes become KB per 1000 units through 1000/1024: 2048000 bytes over 100000 rows give 20.0.
    // The PostgreSQL column is filled only for paths that reach it.
    std::printf("| %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s |\n", work_name(r.work), r.client.c_str(),
                r.path.c_str(), r.rate, ratio.c_str(), per(static_cast<double>(m.wire.v[0]), units, 1000).c_str(),
                per(static_cast<double>(m.wire.v[3] + m.wire.v[4]), units, 1000.0 / 1024.0).c_str(),
                seconds(m.client_cpu).c_str(), seconds(m.server_cpu).c_str(),
                r.path.find("pg") != std::string::npos || r.path == "psqlodbc" ? seconds(m.target_cpu).c_str() : "-",
                seconds(m.wall).c_str());
  }
  for (const Result& r : results) {
    if (!r.error.empty()) std::printf("FAIL %s %s %s: %s\n", work_name(r.work), r.client.c_str(), r.path.c_str(),
                                      r.error.c_str());
  }
  std::fflush(stdout);
}

// Runs the tool (its arguments; "-p PID" of the daemon follows the session
// it forks) around one untimed run of the path by the client, and gives the
// run. The tool ends at SIGINT and writes its report.
Sample traced(const Setup& s, const Path& p, const std::string& client, std::vector<std::string> tool) {
  const pid_t tracer = fork();
  if (tracer == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : tool) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  sleep(2);  // attached
  const Sample r = client == "cpp" ? run_cpp(s, p, Work::scan) : run_py(s, p);
  sleep(1);  // the session ends and the tool sees it go
  kill(tracer, SIGINT);
  int status = 0;
  // The tool writes its report after the signal, so profile() may read the file only once it has
  // exited.
  waitpid(tracer, &status, 0);
  return r;
}

// The profile of a path's scan: the server's system calls (strace -c -f of
// the daemon and the session it forks) against the frames the client
// counted in the same run, then where the session's time goes (perf, when
// it is installed).
void profile(const Setup& s, const Path& p, const std::string& client) {
  const std::string out = "/tmp/tw_bridge_profile_" + std::to_string(getpid());
  const std::string pid = std::to_string(s.daemon);
  const Sample r = traced(s, p, client, {"strace", "-c", "-f", "-o", out + ".strace", "-p", pid});
  const std::string summary = read_file(out + ".strace");
  unlink((out + ".strace").c_str());
  std::printf("\nProfile: scan of %s by the %s client, %" PRIu64 " rows, under strace (untimed)\n",
              p.name.c_str(), client.c_str(), r.count);
  if (!r.error.empty()) std::printf("  failed: %s\n", r.error.c_str());
  // A packet out is one send; a packet in is two receives (its length, then its bytes).
  const double frames = static_cast<double>(r.wire.v[1]) + static_cast<double>(r.wire.v[2]) / 2.0;
  std::printf("  client: %" PRIu64 " round trips, %" PRIu64 " packets sent, %" PRIu64 " receives, %" PRIu64
              " bytes out, %" PRIu64 " bytes in; %.2f round trips and %.1f packets per row\n",
              r.wire.v[0], r.wire.v[1], r.wire.v[2], r.wire.v[3], r.wire.v[4],
              r.count > 0 ? static_cast<double>(r.wire.v[0]) / static_cast<double>(r.count) : 0.0,
              r.count > 0 ? frames / static_cast<double>(r.count) : 0.0);
  // The last line of strace's table is the sum; its fourth column is the number of calls.
  const size_t total = summary.rfind(" total");
  if (total != std::string::npos && frames > 0) {
    std::istringstream line(summary.substr(summary.rfind('\n', total) + 1));
    std::string percent, secs, usecs, calls;
    if (line >> percent >> secs >> usecs >> calls) {
      std::printf("  server: %s system calls, %.2f per packet\n", calls.c_str(), std::stod(calls) / frames);
    }
  }
  std::printf("%s", summary.empty() ? "  strace gave nothing\n" : summary.c_str());
  if (std::system("command -v perf >/dev/null 2>&1") != 0) return;
  // A second run of its own, so that strace's slowing doesn't show in the samples.
  traced(s, p, client, {"perf", "record", "-q", "-o", out + ".perf", "-p", pid});
  std::printf("\nperf of the daemon and its session, by library, then the functions outside the kernel:\n");
  // system() writes to the same output past this program's buffer, which therefore has to be
  // emptied first.
  std::fflush(stdout);
  const std::string report = "perf report -i " + out + ".perf --stdio --no-children ";
  [[maybe_unused]] int rc = std::system((report + "--percent-limit 1 --sort dso 2>/dev/null | grep -v '^#' | grep -v '^$'").c_str());
  std::printf("\n");
  std::fflush(stdout);
  rc = std::system((report + "--percent-limit 0.2 --sort dso,sym 2>/dev/null | grep -v '^#' | grep -v '^$' | grep -v kernel | head -30")
                       .c_str());
  unlink((out + ".perf").c_str());
  unlink((out + ".perf.old").c_str());
}

// ------------------------------------------------------------------- main

std::string flag(const std::string& arg, const std::string& name) {
  // --rows=500 gives 500. An empty value looks like no match, so main ends up refusing --rows= as
  // unknown.
  return arg.rfind(name + "=", 0) == 0 ? arg.substr(name.size() + 1) : std::string();
}

// Names must match whole and without spaces round the commas.
bool wanted(const std::string& list, const std::string& name) {
  if (list.empty()) return true;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

int run(const Options& opt) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "the bridge benchmark runs as the superuser: it makes an account for the login\n");
    return 2;
  }
  // Only this process and the pyodbc client are counted; the servers run bare.
  unsetenv("LD_PRELOAD");
  // RTLD_DEFAULT searches what is already loaded, so the symbols are found only if the library
  // came in with this process; clearing the variable above doesn't undo that.
  wire_read = reinterpret_cast<WireRead>(dlsym(RTLD_DEFAULT, "tw_wire_read"));
  wire_no_compression = reinterpret_cast<WireNoCompression>(dlsym(RTLD_DEFAULT, "tw_wire_set_no_compression"));
  if (wire_read == nullptr) std::fprintf(stderr, "note: %s is not preloaded: no wire counts\n", opt.wire.c_str());

  // Locals are destroyed in reverse, on an exception as well: the daemon and PostgreSQL go before
  // the account, and the folder goes last.
  tw::testing::TempDir dir;
  Account account(kPassword);
  if (!account.made()) throw std::runtime_error("could not make the account " + account.name());
  const passwd* pw = getpwnam(account.name().c_str());
  if (pw == nullptr) throw std::runtime_error("the account has no entry");
  // Copied out at once, because getpwnam's result lies in static storage that a later call may
  // overwrite.
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  std::filesystem::create_directories(dir.file("pg"));
  // PostgreSQL refuses to run as the superuser, so its folder has to belong to the account.
  if (chown(dir.path().c_str(), uid, gid) != 0 || chown(dir.file("pg").c_str(), uid, gid) != 0) {
    throw std::runtime_error("chown failed");
  }
  std::printf("account %s, folder %s\n", account.name().c_str(), dir.path().c_str());
  std::optional<PostgresServer> pg;
  pg.emplace(dir.file("pg"), uid, gid);
  if (!pg->running()) throw std::runtime_error("PostgreSQL: " + pg->why());
  // The file's first line is the process id, and atoi stops at its end.
  const pid_t postmaster = std::atoi(read_file(dir.file("pg/pg/postmaster.pid")).c_str());

  const uint16_t port = free_port();
  std::string ini = "[direct_sqlite]\nDriver=SQLite3\nDatabase=" + dir.file("bench.db") +
                    "\n[direct_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg->port()) +
                    "\nDatabase=postgres\nUsername=postgres\nSSLmode=disable\n";
  std::vector<Path> paths = {{"sqlite", "direct_sqlite", false, false, 0, true, ""}};
  for (bool compress : {true, false}) {
    for (int block : {0, 20, 100}) {
      const std::string name = "bridge-sqlite-b" + std::to_string(block) + (compress ? "" : "-nocomp");
      // Both compression variants share one data source; run_cpp and run_py switch compression by
      // the path's flag.
      paths.push_back({name, "vab_sqlite_b" + std::to_string(block), true, false, block, compress, "sqlite"});
    }
  }
  paths.push_back({"psqlodbc", "direct_pg", false, true, 0, true, ""});
  for (int block : {0, 100}) {
    paths.push_back({"bridge-pg-b" + std::to_string(block), "vab_pg_b" + std::to_string(block), true, true, block,
                     true, "psqlodbc"});
  }
  for (const char* target : {"sqlite", "pg"}) {
    for (int block : {0, 20, 100}) {
      ini += std::string("[vab_") + target + "_b" + std::to_string(block) +
             "]\nDriver=Tarnwick Vablink\nSERVER=127.0.0.1\nPORT=" + std::to_string(port) +
             "\nLOGONUSER=" + account.name() + "\nLOGONAUTH=" + kPassword + "\nTARGETDSN=direct_" + target +
             "\nBLOCKFETCHSIZE=" + std::to_string(block) + "\n";
    }
  }
  // The client's trace stays off; the driver manager reads no file whose
  // first section is in braces, so {Settings} comes last.
  write_file(dir.file("odbc.ini"), ini + "{Settings}\nLogDir=" + dir.path().string() + "\nLogging=0\n");
  // It holds the account's password; the sessions read it as the account.
  if (chown(dir.file("odbc.ini").c_str(), uid, gid) != 0 || chmod(dir.file("odbc.ini").c_str(), 0600) != 0) {
    throw std::runtime_error("chown of odbc.ini failed");
  }
  write_file(dir.file("odbcinst.ini"), "[SQLite3]\nDriver=" + opt.sqlite + "\n[PostgreSQL]\nDriver=" + opt.psql +
                                           "\n[Tarnwick Vablink]\nDriver=" + opt.client + "\n");
  write_file(dir.file("twvabserver.ini"), "{Settings}\nFlags=4\nLogDir=" + dir.path().string() + "\n");
  // The driver manager finds its ini files through these variables, so they are set before the
  // first ODBC call.
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);

  Setup s;
  s.opt = opt;
  s.postmaster = postmaster;
  check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s.env), SQL_HANDLE_ENV, nullptr, "environment");
  // Has to be set before a connection is allocated on the environment.
  SQLSetEnvAttr(s.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::printf("seeding %ld rows into SQLite and PostgreSQL\n", opt.rows);
  std::fflush(stdout);
  seed(s.env, "direct_sqlite", "DOUBLE", opt.rows);
  seed(s.env, "direct_pg", "DOUBLE PRECISION", opt.rows);
  { Connection(s.env, "direct_pg").exec("ANALYZE t"); }
  // The sessions run as the account and open the database file themselves.
  if (std::system(("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " " + dir.file("bench.db"))
                      .c_str()) != 0) {
    throw std::runtime_error("chown of the database failed");
  }

  std::optional<Server> server;
  server.emplace(dir.path(), std::vector<std::string>{"standalone", std::to_string(port)}, -1, opt.server);
  if (!wait_until([&] { return reachable_at("127.0.0.1", port); })) {
    throw std::runtime_error("the daemon did not start: " + server->err());
  }
  s.daemon = server->pid();

  std::vector<Path> chosen;
  for (const Path& p : paths) {
    if (wanted(opt.paths, p.name)) chosen.push_back(p);
  }
  struct Job {
    // Points into chosen, which must not change once jobs exist.
    const Path* path;
    std::string client;
    Work work;
  };
  std::vector<Job> jobs;
  for (const Path& p : chosen) {
    if (wanted(opt.clients, "cpp")) {
      for (Work w : {Work::scan, Work::lookup, Work::connect}) jobs.push_back({&p, "cpp", w});
    }
    if (wanted(opt.clients, "py")) jobs.push_back({&p, "py", Work::scan});
  }

  // Every path's rows first, against the direct SQLite connection's.
  std::printf("checking the rows of every path\n");
  std::fflush(stdout);
  std::map<std::string, Sample> reference;
  // results[i] belongs to jobs[i]; the later loops rely on it.
  std::vector<Result> results;
  for (const Job& j : jobs) {
    Result r{j.path->name, j.client, j.path->reference, j.work, "", {}, 0};
    const Sample got = j.client == "cpp" ? run_cpp(s, *j.path, j.work) : run_py(s, *j.path);
    r.error = got.error;
    if (j.work != Work::connect && r.error.empty()) {
      const std::string key = work_name(j.work);
      const uint64_t want = j.work == Work::scan ? static_cast<uint64_t>(opt.rows)
                                                 : static_cast<uint64_t>(opt.lookups);
      if (got.count != want) {
        r.error = "got " + std::to_string(got.count) + " rows, not " + std::to_string(want);
      } else if (!reference.count(key)) {
        // The first path to pass sets the reference for its kind of work. With --paths that need
        // not be a direct one.
        reference[key] = got;
      } else if (reference[key].hash != got.hash) {
        char text[128];
        std::snprintf(text, sizeof text, "hash %016" PRIx64 " differs from the first path's %016" PRIx64, got.hash,
                      reference[key].hash);
        r.error = text;
      }
    }
    std::printf("  %-8s %-4s %-24s %s\n", work_name(j.work), j.client.c_str(), j.path->name.c_str(),
                r.error.empty() ? "ok" : r.error.c_str());
    std::fflush(stdout);
    results.push_back(r);
  }

  // Then a warm-up round and the timed rounds, each running every path whose
  // rows agreed once, so that a change of the machine's load falls on all
  // paths alike.
  std::printf("timing: a warm-up round and %d timed rounds\n", opt.runs);
  std::fflush(stdout);
  std::vector<std::vector<Sample>> runs(jobs.size());
  // Round 0 is the warm-up, whose samples are checked but not kept, hence the <= for one round
  // more.
  for (int k = 0; k <= opt.runs; ++k) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      Result& r = results[i];
      if (!r.error.empty()) continue;
      const Job& j = jobs[i];
      const Sample got = j.client == "cpp" ? run_cpp(s, *j.path, j.work) : run_py(s, *j.path);
      const Sample& want = reference[work_name(j.work)];
      if (!got.error.empty()) {
        r.error = got.error;
      } else if (j.work != Work::connect && (got.hash != want.hash || got.count != want.count)) {
        r.error = "a timed run's hash differs";
      } else if (k > 0) {
        runs[i].push_back(got);
      }
    }
    std::printf("  round %d%s done\n", k, k == 0 ? " (warm-up)" : "");
    std::fflush(stdout);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    Result& r = results[i];
    if (!r.error.empty()) continue;
    // Never empty here: a job without an error has one sample for each timed round, and main
    // insists on at least one.
    r.median = median_of(runs[i]);
    r.rate = r.median.wall > 0 ? static_cast<double>(r.median.count) / r.median.wall : 0;
  }
  print_table(results);

  if (opt.profile) {
    // The slowest bridge path's scan.
    const Result* slowest = nullptr;
    for (const Result& r : results) {
      if (r.error.empty() && r.work == Work::scan && r.path.rfind("bridge", 0) == 0 &&
          (slowest == nullptr || r.rate < slowest->rate)) {
        slowest = &r;
      }
    }
    if (slowest != nullptr) {
      for (const Path& p : chosen) {
        if (p.name == slowest->path) profile(s, p, slowest->client);
      }
    }
  }

  SQLFreeHandle(SQL_HANDLE_ENV, s.env);
  // The daemon stops first, as its sessions may still hold connections to PostgreSQL.
  server.reset();
  pg.reset();
  return 0;
}

}  // namespace
}  // namespace tw::bench

int main(int argc, char** argv) {
  using namespace tw::bench;
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (!(v = flag(a, "--rows")).empty()) opt.rows = std::atol(v.c_str());
    else if (!(v = flag(a, "--runs")).empty()) opt.runs = std::atoi(v.c_str());
    else if (!(v = flag(a, "--lookups")).empty()) opt.lookups = std::atoi(v.c_str());
    else if (!(v = flag(a, "--connects")).empty()) opt.connects = std::atoi(v.c_str());
    else if (!(v = flag(a, "--limit")).empty()) opt.limit = std::atoi(v.c_str());
    else if (!(v = flag(a, "--server")).empty()) opt.server = v;
    else if (!(v = flag(a, "--client")).empty()) opt.client = v;
    else if (!(v = flag(a, "--sqlite")).empty()) opt.sqlite = v;
    else if (!(v = flag(a, "--psql")).empty()) opt.psql = v;
    else if (!(v = flag(a, "--wire")).empty()) opt.wire = v;
    else if (!(v = flag(a, "--script")).empty()) opt.script = v;
    else if (!(v = flag(a, "--python")).empty()) opt.python = v;
    else if (!(v = flag(a, "--paths")).empty()) opt.paths = v;
    else if (!(v = flag(a, "--clients")).empty()) opt.clients = v;
    else if (a == "--no-profile") opt.profile = false;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // atol and atoi give 0 for text that is no number, which the lower bounds refuse. Those bounds
  // also keep the modulus in the lookups from being zero and the list of runs from being empty.
  if (opt.rows < 1000 || opt.rows > 1000000 || opt.runs < 1 || opt.runs > 21 || opt.lookups < 1 ||
      opt.lookups > 100000 || opt.connects < 1 || opt.connects > 1000 || opt.limit < 1) {
    std::fprintf(stderr, "--rows 1000 to 1,000,000; --runs 1 to 21, --lookups 1 to 100,000, --connects 1 to 1000, "
                 "--limit at least 1\n");
    return 2;
  }
  // Zeroed flags mean no SA_RESTART, so a signal also wakes the program from a sleep.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a connection the other side has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge benchmark: %s\n", e.what());
    return 1;
  }
}
