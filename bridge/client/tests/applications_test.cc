// Applications through the bridge: python3 with pyodbc (its default
// settings) and unixODBC's isql, run as the test's account with the driver
// manager loading the client driver, in front of each target of the bridge's
// fixture. Every run is repeated on a direct connection to the target and
// both must print the same.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/client/tests/bridge_targets_fixture.h"
#include "bridge/client/tests/type_table.h"
#include "tw/testing/sanitizer_preload.h"

namespace tw::bridge::server::testing {
namespace {

using client::testing::as_text;
using client::testing::read_file;

// The read tests run at each of these BLOCKFETCHSIZE values of a client data
// source, with how SQLite's over-long VARCHAR (VARCHAR(8) holding more)
// comes back there: whole, or cut to its declared size with 01004 and its
// true length. Each size is one line here.
struct BlockFetchCase {
  int size;
  bool over_long_whole;
};
const BlockFetchCase kBlockFetchCases[] = {
    {0, true},
    {20, false},
    {100, false},
};

const char* const kPsqlUnicodeDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
const char* const kOverLong = "thirty characters, all of them";

// Writes through pyodbc: argv connection, target kind, table, key base.
// Prints each step's rowcount (or the SQLSTATE of its error), then the rows
// written; with "-read" after the kind only the rows.
const char* const kWriteScript = R"(import sys, datetime, decimal, pyodbc
conn = pyodbc.connect(sys.argv[1])
kind, table, base = sys.argv[2], sys.argv[3], int(sys.argv[4])
reading = kind.endswith('-read')
kind = kind.replace('-read', '')
cur = conn.cursor()
# pyodbc's fast_executemany refuses a Decimal with more digits than the
# parameter's description, which a target may give without a scale.
def number_of(k, cents):
    return decimal.Decimal('%d.%02d' % (k * 3, k)) if cents else decimal.Decimal(k * 3)
long_text = ''.join(chr(ord('a') + i % 26) for i in range(100000))
if kind == 'pelago':
    key, number = 'ID', 'C_LONG'
    columns = 'ID, C_LONG, C_DOUBLE, C_CHAR, C_MONEY, C_DATELONG, C_CHAR50'
    def row(k, cents=True):
        return (base + k, k * 7 - 3, k / 8.0 - 1.5, 'text %d' % k, number_of(k, cents),
                datetime.date(2001, 8, k % 28 + 1), None)
else:
    key, number = 'k', 'i'
    columns = 'k, i, f, s, b, n, d, ts, x'
    def row(k, cents=True):
        return (base + k, k * 7 - 3, k / 8.0 - 1.5, 'text %d' % k, bytes([0, 255, k, 16]),
                number_of(k, cents), datetime.date(2001, 8, k % 28 + 1),
                datetime.datetime(2026, 12, k % 28 + 1, 9, 30, k % 60, k * 1000), None)
insert = 'INSERT INTO %s (%s) VALUES (%s)' % (table, columns, ', '.join('?' * len(row(0))))
mine = '%s >= %d AND %s < %d' % (key, base, key, base + 100)
def step(name, call):
    try:
        call()
        print(name, 'rowcount', cur.rowcount)
    except pyodbc.Error as e:
        print(name, 'error', e.args[0]); sys.stderr.write(str(e.args) + '\n')
def fast(rows):
    cur.fast_executemany = True
    try:
        cur.executemany(insert, rows)
    finally:
        cur.fast_executemany = False
if not reading:
    if kind != 'pelago':
        double, blob = ('DOUBLE PRECISION', 'BYTEA') if kind == 'postgres' else ('DOUBLE', 'BLOB')
        step('create', lambda: cur.execute('CREATE TABLE %s (k INTEGER, i INTEGER, f %s, s VARCHAR(40), b %s, '
                                           'n NUMERIC(12,2), d DATE, ts TIMESTAMP, x VARCHAR(20), l TEXT)'
                                           % (table, double, blob)))
    step('insert', lambda: cur.execute(insert, row(1)))
    step('executemany', lambda: cur.executemany(insert, [row(k) for k in range(10, 15)]))
    # SQLite's driver ends its process on pyodbc's arrays of parameters.
    if kind != 'sqlite':
        step('fast_executemany', lambda: fast([row(k, False) for k in range(20, 25)]))
    if kind != 'pelago':
        step('long text', lambda: cur.execute('INSERT INTO %s (k, l) VALUES (?, ?)' % table, base + 30, long_text))
    step('update', lambda: cur.execute('UPDATE %s SET %s = %s + 1 WHERE %s AND %s >= %d'
                                       % (table, number, number, mine, key, base + 10)))
    step('delete', lambda: cur.execute('DELETE FROM %s WHERE %s AND %s >= %d AND %s < %d'
                                       % (table, mine, key, base + 20, key, base + 30)))
    conn.commit()
if kind != 'pelago':
    columns += ', l'
for r in cur.execute('SELECT %s FROM %s WHERE %s ORDER BY %s' % (columns, table, mine, key)):
    values = list(r)
    values[0] -= base
    if len(values) > 9 and values[9] is not None:
        values[9] = ('text of', len(values[9]), values[9] == long_text)
    print('row', repr(tuple(values)))
conn.close()
)";

// Reads through pyodbc: argv connection and query. Prints the description
// and every row.
const char* const kReadScript = R"(import sys, pyodbc
conn = pyodbc.connect(sys.argv[1])
cur = conn.cursor()
cur.execute(sys.argv[2])
for d in cur.description:
    print('column', d[0], d[1].__name__, d[3], d[4], d[5], d[6])
for r in cur.fetchall():
    print(repr(tuple(r)))
conn.close()
)";

// A word for a shell, in single quotes.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ApplicationsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-pyodbc is not installed";
    }
    write_file(dir_.file("write.py"), kWriteScript);
    write_file(dir_.file("read.py"), kReadScript);
  }

  // pyodbc sends text as SQL_C_WCHAR, which only the Unicode build of
  // psqlODBC takes.
  const char* postgres_driver() const override { return kPsqlUnicodeDriver; }
  // A client data source for each block fetch size.
  std::string more_client_sources() const override {
    std::string sections;
    for (const BlockFetchCase& c : kBlockFetchCases) {
      sections += client_source(source(c.size), "BLOCKFETCHSIZE=" + std::to_string(c.size) + "\n");
    }
    return sections;
  }

  static std::string source(int block_fetch_size) { return "vab" + std::to_string(block_fetch_size); }
  bool pelago() const { return target().kind == Kind::pelago; }
  const char* kind() const {
    return target().kind == Kind::sqlite ? "sqlite" : target().kind == Kind::postgres ? "postgres" : "pelago";
  }
  // isql's data source and credentials for a direct connection.
  std::string direct_isql() const {
    const Target& t = target();
    return t.user[0] != '\0' ? std::string("test ") + t.user + " " + t.password : "test";
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  // The command run in the test's folder as the account (so that every file
  // a target's driver makes is the account's), with the sanitizer runtime
  // preloaded for the client built with it; its output and exit status.
  Outcome outside(const std::string& name, const std::string& command) {
    const std::string preload = tw::testing::sanitizer_preload();
    const std::string out = dir_.file(name + ".out");
    const std::string err = dir_.file(name + ".err");
    const std::string full = "cd " + quoted(dir_.path().string()) + " && setpriv --reuid=" + std::to_string(uid_) +
                             " --regid=" + std::to_string(gid_) + " --clear-groups env HOME=" +
                             quoted(dir_.path().string()) + " LD_PRELOAD=" + quoted(preload) +
                             " ASAN_OPTIONS=detect_leaks=0:symbolize=0 " + command + " > " + quoted(out) + " 2> " +
                             quoted(err);
    const int status = std::system(full.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  }
  Outcome python(const std::string& name, const std::string& script, const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 " + quoted(dir_.file(script));
    for (const std::string& a : args) command += " " + quoted(a);
    return outside(name, command);
  }
  Outcome isql(const std::string& name, const std::string& options, const std::string& source,
               const std::string& query) {
    write_file(dir_.file(name + ".sql"), query + "\n");
    return outside(name, "isql " + options + " " + source + " < " + quoted(dir_.file(name + ".sql")));
  }

  // The statements run through the bridge with the driver manager.
  void run_on_bridge(const std::vector<std::string>& sql) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, as_text("DSN=vabtest"), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << ::testing::PrintToString(dm_states(dbc_));
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    for (const std::string& q : sql) {
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, as_text(q.c_str()), SQL_NTS)))
          << q << " " << ::testing::PrintToString(client::testing::dm_diags(SQL_HANDLE_STMT, s));
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
};

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// CREATE TABLE, INSERT with parameters of every common Python type,
// executemany with and without fast_executemany, a 100,000-character text,
// UPDATE and DELETE with their rowcount: the bridge's run into one table
// prints what a direct run into another does, and a direct connection reads
// back what the bridge wrote. Our Pelago driver creates no table and holds no
// bytes, timestamps or long texts: there the steps it can, into its table of
// every type, with keys of the run's own.
TEST_P(ApplicationsTest, PyodbcWritesAsOnADirectConnection) {
  const bool pel = pelago();
  const std::string bridge_table = pel ? "demo.alltypes" : "wb";
  const std::string direct_table = pel ? "demo.alltypes" : "wd";
  const std::string bridge_base = pel ? "100" : "0";
  const std::string direct_base = pel ? "200" : "0";
  const Outcome bridge = python("write_bridge", "write.py", {"DSN=" + source(0), kind(), bridge_table, bridge_base});
  const Outcome direct = python("write_direct", "write.py", {direct_string(), kind(), direct_table, direct_base});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(bridge.status, 0) << bridge.err << server_->err();
  EXPECT_EQ(bridge.out, direct.out);
  // Every step worked on the direct connection, and changed the rows it names.
  const bool fast = target().kind != Kind::sqlite;
  std::vector<std::string> steps = {"insert rowcount 1", "update rowcount " + std::to_string(5 + (fast ? 5 : 0) + (pel ? 0 : 1)),
                                    "delete rowcount " + std::to_string(fast ? 5 : 0)};
  if (!pel) steps.push_back("long text rowcount 1");
  if (fast) steps.push_back("fast_executemany rowcount -1");
  for (const std::string& s : steps) EXPECT_NE(direct.out.find(s + "\n"), std::string::npos) << s << direct.out;
  EXPECT_EQ(direct.out.find(" error "), std::string::npos) << direct.out;
  const std::vector<std::string> rows = lines_starting(bridge.out, "row ");
  EXPECT_EQ(rows.size(), pel ? 6u : 7u) << bridge.out;
  if (!pel) {
    EXPECT_NE(bridge.out.find("('text of', 100000, True)"), std::string::npos) << bridge.out;
  }
  const Outcome back =
      python("read_back", "write.py", {direct_string(), std::string(kind()) + "-read", bridge_table, bridge_base});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(lines_starting(back.out, "row "), rows);
}

// The table of every common type (on Pelago its own table of every type)
// read by pyodbc and by `isql -3 -b` through the bridge at each block fetch
// size gives exactly what a direct connection gives.
TEST_P(ApplicationsTest, TheTypeTableReadsAsOnADirectConnection) {
  std::string query = "SELECT i, s, b, d, n, v, dt, tm, ts, bl FROM t ORDER BY i";
  if (pelago()) {
    query = "SELECT * FROM demo.alltypes ORDER BY ID";
  } else {
    std::vector<std::string> sql = client::testing::type_table_sql(target().kind == Kind::postgres);
    if (target().kind == Kind::sqlite) {
      sql.push_back("CREATE TABLE o (k INTEGER, v VARCHAR(8))");
      sql.push_back(std::string("INSERT INTO o VALUES (1, '") + kOverLong + "')");
    }
    ASSERT_NO_FATAL_FAILURE(run_on_bridge(sql));
  }
  const Outcome py_direct = python("py_direct", "read.py", {direct_string(), query});
  const Outcome isql_direct = isql("isql_direct", "-3 -b", direct_isql(), query);
  ASSERT_EQ(py_direct.status, 0) << py_direct.err;
  ASSERT_EQ(isql_direct.status, 0) << isql_direct.err;
  ASSERT_GE(lines_starting(py_direct.out, "(").size(), pelago() ? 7u : 45u) << py_direct.out;
  for (const BlockFetchCase& c : kBlockFetchCases) {
    SCOPED_TRACE("BLOCKFETCHSIZE " + std::to_string(c.size));
    const std::string name = std::to_string(c.size);
    const Outcome py = python("py_bridge" + name, "read.py", {"DSN=" + source(c.size), query});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, py_direct.out);
    const Outcome table = isql("isql_bridge" + name, "-3 -b", source(c.size), query);
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out, isql_direct.out);
    EXPECT_NE(table.out.find(pelago() ? "| say \"hi\", ok|" : "| text 44 of the table"), std::string::npos)
        << table.out;
    if (target().kind != Kind::sqlite) continue;

    // The over-long VARCHAR, as SQLGetData gives it to an application.
    const std::string over = "SELECT k, v FROM o";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, as_text(("DSN=" + source(c.size)).c_str()), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    // SQLite's driver makes static cursors unless told otherwise, and only a
    // forward-only result set is fetched in blocks.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, as_text(over.c_str()), SQL_NTS)));
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    char text[64] = {};
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &ind);
    EXPECT_EQ(ind, static_cast<SQLLEN>(std::strlen(kOverLong)));
    if (c.over_long_whole) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_STREQ(text, kOverLong);
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(client::testing::dm_diags(SQL_HANDLE_STMT, s), (std::vector<std::string>{"01004/0"}));
      // A block row of a VARCHAR(8) holds 9 characters and the NUL.
      EXPECT_EQ(std::string(text), std::string(kOverLong, 9));
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    // Whole, pyodbc and isql read it as directly too.
    if (c.over_long_whole) {
      const Outcome py_over = python("py_over" + name, "read.py", {"DSN=" + source(c.size), over});
      EXPECT_EQ(py_over.out, python("py_over_direct", "read.py", {direct_string(), over}).out) << py_over.err;
      EXPECT_NE(py_over.out.find(kOverLong), std::string::npos) << py_over.out;
      const Outcome isql_over = isql("isql_over" + name, "-3 -b", source(c.size), over);
      EXPECT_EQ(isql_over.out, isql("isql_over_direct", "-3 -b", direct_isql(), over).out) << isql_over.err;
    }
  }
}

// The target's list of types, which applications read at connection, as a
// direct connection lists it.
TEST_P(ApplicationsTest, TypeInfoListsAsOnADirectConnection) {
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_ALL_TYPES}, SQLSMALLINT{SQL_TYPE_TIMESTAMP}}) {
    SCOPED_TRACE(type);
    const auto call = [type](SQLHSTMT s) { return SQLGetTypeInfo(s, type); };
    // The bridge first: the direct connection runs as the superuser, and the
    // files our engine's driver makes would then be out of the account's reach.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, as_text("DSN=vabtest"), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(call(s))) << ::testing::PrintToString(client::testing::dm_diags(SQL_HANDLE_STMT, s));
    const std::vector<std::string> listed = ::tw::testing::fetch_rows(s);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    const std::vector<std::string> expected = direct(direct_string(), call);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected[0], "call failed");
    EXPECT_EQ(listed, expected);
  }
}

// `isql -v` of a client data source connects and runs a query as it does on
// a direct connection.
TEST_P(ApplicationsTest, IsqlVerboseConnectsAndRunsAQuery) {
  const std::string query = pelago() ? "SELECT product FROM demo.st_stock WHERE isam_rowid < 4 ORDER BY product"
                                     : "SELECT 6 * 7";
  const Outcome bridge = isql("verbose_bridge", "-v", source(0), query);
  const Outcome direct = isql("verbose_direct", "-v", direct_isql(), query);
  EXPECT_EQ(bridge.status, 0) << bridge.out << bridge.err;
  EXPECT_EQ(bridge.out, direct.out);
  EXPECT_NE(bridge.out.find("| Connected!"), std::string::npos) << bridge.out;
  EXPECT_NE(bridge.out.find(pelago() ? "P00003" : "42"), std::string::npos) << bridge.out;
  EXPECT_EQ(bridge.out.find("[ISQL]ERROR"), std::string::npos) << bridge.out;
}

INSTANTIATE_TEST_SUITE_P(Targets, ApplicationsTest, ::testing::ValuesIn(all_targets()), target_name);

}  // namespace
}  // namespace tw::bridge::server::testing
