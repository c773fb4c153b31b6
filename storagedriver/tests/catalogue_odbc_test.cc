// The catalogues, user and rights statements through the driver manager:
// pyodbc (and isql) load the engine's driver, which loads this storage
// driver over the sample installation, exactly as an application does.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storagedriver/tests/connect_fixture.h"
#include "tw/testing/sanitizer_preload.h"

namespace tw::pelago::testing {
namespace {

// Runs small Python programs through pyodbc and the ODBC driver manager and compares what they
// print with expected lines. SetUp writes the ini files that lead from the data source to the
// engine's driver and from there to the storage driver. python() puts a common prologue before a
// test's program, runs it in a new process and returns output and errors as one text; the test
// then checks the exit status and searches that text. Where the ODBC version or identifier
// arguments matter, the prologue's ctypes functions call the driver manager directly. Without
// pyodbc the tests are skipped.
bool have_pyodbc() {
  return std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") == 0;
}

class CatalogueOdbcTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    // GTEST_SKIP returns from SetUp, so nothing below is prepared and the test body does not run.
    // The base class is set up first because its TearDown runs either way.
    if (!have_pyodbc()) GTEST_SKIP() << "python3-pyodbc is not installed";
    // These accounts come on top of the manager's; the programs connect to them with "pw-" and the
    // name as password, as in pw-alice.
    add_users({"alice", "bob"});
    std::filesystem::create_directories(dir_.file("engine"));
    // Gives the driver name Tarnwick its library. The data source below refers to the driver by
    // that name, so the two must change together.
    std::ofstream(dir_.file("odbcinst.ini")) << "[Tarnwick]\nDriver=" TW_ENGINE_DRIVER_LIBRARY "\n";
    // The data source pelago, which the prologue names in its connection strings. The target
    // entries hand the engine the storage driver and the string to connect it with. The logfile
    // prefix ends in "rdi", which is what log_text() looks for.
    std::ofstream(dir_.file("odbc.ini"))
        << "[pelago]\nDriver=Tarnwick\nRDICount=1\ntarget_driver1=" TW_PELAGO_RDI_LIBRARY
        << "\ntarget_string1=" << target("dtcount=1;dtlibrary1=" TW_PELAGO_DT_LIBRARY)
        << "\nschema_path=" << dir_.file("engine") << "\nowner_password = Secret1\n"
        << "password_key = k3yk3y12\nmanager_password = " << kManagerPassword
        << "\nlogging = 3\nlogfile = " << dir_.file("rdi") << "\n";
  }

  // Runs a Python program against the data source; its output, and the
  // exit status in status.
  std::string python(const std::string& program, int* status = nullptr) {
    // The script and its output have fixed names, so a second call in the same test overwrites
    // those of the first.
    const std::string script = dir_.file("run.py");
    // connect() is the pyodbc way in, with autocommit on. raw() goes through libodbc itself: it
    // sets the ODBC version (attribute 200) and, when asked, SQL_ATTR_METADATA_ID (10014), which
    // turns name arguments from search patterns into identifiers. call() gives a string the length
    // -3 (SQL_NTS) and None the length 0, so None, b'DEMO' becomes None, 0, b'DEMO', -3. It reads
    // each column as text, with None for NULL. Being a generator, it runs the ODBC function only
    // once its result is iterated.
    std::ofstream(script) << "import pyodbc\n"
                             "def connect(uid, pwd, **kw):\n"
                             "    c = pyodbc.connect('DSN=pelago;UID=%s;PWD=%s' % (uid, pwd), "
                             "autocommit=True, **kw)\n"
                             "    c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
                             "    c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')\n"
                             "    return c\n"
                             "import ctypes\n"
                             "odbc = ctypes.CDLL('libodbc.so.2')\n"
                             "P = ctypes.c_void_p\n"
                             "odbc.SQLGetData.argtypes = [P, ctypes.c_ushort, ctypes.c_short, P, ctypes.c_long, P]\n"
                             "odbc.SQLSetEnvAttr.argtypes = [P, ctypes.c_int, P, ctypes.c_int]\n"
                             "odbc.SQLSetStmtAttr.argtypes = [P, ctypes.c_int, P, ctypes.c_int]\n"
                             "def raw(version, metadata_id=0, uid='manager', pwd='" + std::string(kManagerPassword) + "'):\n"
                             "    e, d, s = P(), P(), P()\n"
                             "    odbc.SQLAllocHandle(1, None, ctypes.byref(e))\n"
                             "    odbc.SQLSetEnvAttr(e, 200, P(version), 0)\n"
                             "    odbc.SQLAllocHandle(2, e, ctypes.byref(d))\n"
                             "    t = ('DSN=pelago;UID=%s;PWD=%s' % (uid, pwd)).encode()\n"
                             "    n = ctypes.c_short()\n"
                             "    b = ctypes.create_string_buffer(1024)\n"
                             "    assert odbc.SQLDriverConnect(d, None, t, len(t), b, 1024, ctypes.byref(n), 0) in (0, 1)\n"
                             "    odbc.SQLAllocHandle(3, d, ctypes.byref(s))\n"
                             "    if metadata_id: odbc.SQLSetStmtAttr(s, 10014, P(1), 0)\n"
                             "    return e, d, s\n"
                             "def diag(s):\n"
                             "    st = ctypes.create_string_buffer(6); m = ctypes.create_string_buffer(512)\n"
                             "    nat = ctypes.c_int(); n = ctypes.c_short()\n"
                             "    if odbc.SQLGetDiagRec(3, s, 1, st, ctypes.byref(nat), m, 512, ctypes.byref(n)) != 0: return None\n"
                             "    return (st.value.decode(), nat.value, m.value.decode())\n"
                             "def call(s, name, ncols, *args):\n"
                             "    a = []\n"
                             "    for x in args:\n"
                             "        if isinstance(x, int): a.append(x)\n"
                             "        else: a += [x, -3 if x is not None else 0]\n"
                             "    rc = getattr(odbc, name)(s, *a)\n"
                             "    if rc not in (0, 1): print(name, 'rc', rc, diag(s)); return\n"
                             "    while odbc.SQLFetch(s) in (0, 1):\n"
                             "        row = []\n"
                             "        for i in range(1, ncols + 1):\n"
                             "            b = ctypes.create_string_buffer(256); ind = ctypes.c_long()\n"
                             "            odbc.SQLGetData(s, i, 1, b, 256, ctypes.byref(ind))\n"
                             "            row.append(None if ind.value == -1 else b.value.decode())\n"
                             "        yield tuple(row)\n"
                          << program;
    // The system's interpreter is not linked with a sanitizer, so a runtime that the loaded
    // drivers need has to enter the process first, through LD_PRELOAD.
    const std::string preload = tw::testing::sanitizer_preload();
    const std::string out = dir_.file("run.out");
    // ODBCSYSINI names the directory that holds odbcinst.ini and ODBCINI the data source file, so
    // the machine's own configuration stays out of the test. Leak detection is off because memory
    // the interpreter keeps until it exits could be reported and change the exit status. Standard
    // error joins the output, so a Python traceback appears in the failure message.
    const std::string command = "cd '" + dir_.path().string() + "' && ODBCSYSINI='" +
                                dir_.path().string() + "' ODBCINI='" + dir_.file("odbc.ini") +
                                "' LD_PRELOAD='" + preload +
                                "' ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 '" + script +
                                "' > '" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    // The raw value of std::system: 0 means that the program ran to its end, while an uncaught
    // Python exception makes it nonzero.
    if (status != nullptr) *status = rc;
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Every driver log the runs wrote (one file per process).
  std::string log_text() {
    std::string text;
    // Matching "rdi_" at position 0 leaves out the script, the ini files and the output. Directory
    // order is unspecified, so the joined text serves to find a phrase or rule it out, not to
    // check an order across files.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().rfind("rdi_", 0) == 0) {
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    return text;
  }
};

// Each expected line must appear in the output as it stands.
void expect_lines(const std::string& out, const std::vector<std::string>& lines) {
  // The added newline ties a match to the end of a line, so "typed 11" does not accept "typed
  // 110". The start of the line is not tied, and the order of the expected lines is not checked.
  for (const std::string& line : lines)
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n--- output:\n" << out;
}

// Counts how often the text ends a line, for messages expected more than once, which
// expect_lines() cannot tell from a single one. Each search starts one character past the last
// hit, so the loop moves on until find gives npos.
int lines_with(const std::string& out, const std::string& line) {
  int n = 0;
  for (size_t at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1)) ++n;
  return n;
}

// Opening lines for a program that acts as the owner: k is the manager's cursor, which stays open
// while the program makes other connections.
const std::string kManager = "c = connect('manager', '" + std::string(kManagerPassword) + "')\n"
                             "k = c.cursor()\n";

// In a search pattern % stands for any run of characters, _ for one, and a backslash makes the
// next character literal. The four backslashes below reach Python as two and the driver as one, so
// S_\_% asks for S, any character, an underscore and then anything: ST_STOCK fits, SALES_ITEM does
// not, its third character being L. Without the escape, S_% takes any name of two or more
// characters that starts with S.
TEST_F(CatalogueOdbcTest, TablesFollowTheSearchPatternsAndTheSpecialLists) {
  int rc = 0;
  // Empty strings around a single % ask for a list and not for tables: the schemas, or the table
  // types. An empty catalogue beside a real schema is an ordinary search, as the "no catalog" line
  // shows. The two raw() connections turn identifier arguments on: demo and st_stock then match
  // their upper-case names, whereas ST% is taken literally and finds nothing.
  const std::string out = python(
      kManager +
      "print('schemas', [tuple(r) for r in k.tables(catalog='', schema='%', table='')])\n"
      "print('types', [tuple(r) for r in k.tables(catalog='', schema='', table='', tableType='%')])\n"
      "print('prefix', [(r.table_schem, r.table_name) for r in k.tables(table='SOP%', schema='DEMO')])\n"
      "print('escaped', [(r.table_schem, r.table_name) for r in k.tables(table='S_\\\\_%', schema='DEMO')])\n"
      "print('wild', [(r.table_schem, r.table_name) for r in k.tables(table='S_%', schema='DEMO')])\n"
      "print('suffix', [(r.table_schem, r.table_name) for r in k.tables(table='%ITEM')])\n"
      "print('exact', [(r.table_schem, r.table_name, r.table_type) for r in k.tables(table='CURRENCY')])\n"
      "print('no catalog', [(r.table_cat, r.table_name) for r in k.tables(catalog='', schema='DEMO', table='CURRENCY')])\n"
      "print('views', [r.table_name for r in k.tables(schema='DEMO', tableType=\"'VIEW'\")])\n"
      "print('typed', len([r for r in k.tables(schema='DEMO', tableType=\"'TABLE','VIEW'\")]))\n"
      "e, d, s = raw(3, 1)\n"
      "print('id', [r[1:3] for r in call(s, 'SQLTables', 5, None, b'demo', b'st_stock', None)])\n"
      "e, d, s = raw(3, 1)\n"
      "print('id-plain', [r[1:3] for r in call(s, 'SQLTables', 5, None, b'DEMO', b'ST%', None)])\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  // DEMO holds no view here, so "typed 11" counts tables alone although both types are asked for.
  // CURRENCY and the two item tables exist in both schemas, so a search that names no schema must
  // return both, ABS before DEMO.
  expect_lines(out, {
      "schemas [(None, 'ABS', None, None, None), (None, 'DEMO', None, None, None)]",
      "types [(None, None, None, 'TABLE', None)]",
      "prefix [('DEMO', 'SOP_ORDER_DETAIL'), ('DEMO', 'SOP_ORDER_HEADER')]",
      "escaped [('DEMO', 'ST_STOCK')]",
      "wild [('DEMO', 'SALES_ITEM'), ('DEMO', 'SOP_ORDER_DETAIL'), ('DEMO', 'SOP_ORDER_HEADER'), "
      "('DEMO', 'ST_STOCK')]",
      "suffix [('ABS', 'PURCHASE_ITEM'), ('ABS', 'SALES_ITEM'), ('DEMO', 'PURCHASE_ITEM'), "
      "('DEMO', 'SALES_ITEM')]",
      "exact [('ABS', 'CURRENCY', 'TABLE'), ('DEMO', 'CURRENCY', 'TABLE')]",
      "no catalog [(None, 'CURRENCY')]",
      "views []",
      "typed 11",
      "id [('DEMO', 'ST_STOCK')]",
      "id-plain []",
  });
}

// Puts each catalogue's full rows on record for one table. A table that does not exist, a table
// without version columns and a table without foreign keys all give an empty result, not an error.
TEST_F(CatalogueOdbcTest, ColumnsStatisticsKeysAndSpecialColumnsOfTheSampleData) {
  int rc = 0;
  // pyodbc asks for quick statistics unless told otherwise; quick=False sends SQL_ENSURE. The
  // pattern %\_% picks names that contain an underscore, so PHYSICAL_QTY is listed and PRODUCT is
  // not. The slices r[3:5] + r[13:15] take the column name, DATA_TYPE, SQL_DATA_TYPE and the
  // datetime subcode, the parts that depend on the application's ODBC version.
  const std::string out = python(
      kManager +
      "print('columns', [tuple(r) for r in k.columns(table='ST_STOCK', schema='DEMO')])\n"
      "print('some', [r.column_name for r in k.columns(table='ST_STOCK', schema='DEMO', column='%\\\\_%')])\n"
      "print('schemas', sorted(set(r.table_schem for r in k.columns(schema='D%', table='ST_STOCK'))))\n"
      "print('across', [(r.table_schem, r.ordinal_position) for r in k.columns(table='CURRENCY', column='ISAM_ROWID')])\n"
      "print('stats', [tuple(r) for r in k.statistics('ST_STOCK', schema='DEMO')])\n"
      "print('unique', [(r.index_name, r.cardinality) for r in k.statistics('ST_STOCK', schema='DEMO', unique=True)])\n"
      "print('exact', [(r.index_name, r.cardinality) for r in k.statistics('ST_STOCK', schema='DEMO', quick=False)])\n"
      "print('noschema', [tuple(r) for r in k.statistics('ST_STOCK')])\n"
      "print('keys', [tuple(r) for r in k.primaryKeys('ST_STOCK', schema='DEMO')])\n"
      "print('rowid', [tuple(r) for r in k.rowIdColumns('ST_STOCK', schema='DEMO')])\n"
      "print('version', [tuple(r) for r in k.rowVerColumns('ST_STOCK', schema='DEMO')])\n"
      "print('foreign', [tuple(r) for r in k.foreignKeys('ST_STOCK', schema='DEMO')])\n"
      "print('missing', [tuple(r) for r in k.primaryKeys('NO_SUCH', schema='DEMO')])\n"
      "e, d, s = raw(3)\n"
      "print('odbc3', [r[3:5] + r[13:15] for r in call(s, 'SQLColumns', 18, None, b'DEMO', b'ALLTYPES', b'C_DATE%')])\n"
      "e, d, s = raw(2)\n"
      "print('odbc2', [r[3:5] + r[13:15] for r in call(s, 'SQLColumns', 18, None, b'DEMO', b'ALLTYPES', b'C_DATE%')])\n"
      "e, d, s = raw(3, 1)\n"
      "print('id', [r[3] for r in call(s, 'SQLColumns', 18, None, b'demo', b'st_stock', None)])\n"
      "e, d, s = raw(3, 1)\n"
      "print('id-plain', [r[3] for r in call(s, 'SQLColumns', 18, None, b'DEMO', b'ST%', None)])\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  // The first row of "stats" describes the table itself (type 0, 40 rows); each further row is an
  // index, unique ones first. A quick answer gives unique keys the row count, 40, and keys with
  // duplicates 0. Dates come as type 91 with subcode 1 to an ODBC 3 application, and as type 9
  // without a subcode to an ODBC 2 one.
  expect_lines(out, {
      "columns [(None, 'DEMO', 'ST_STOCK', 'ISAM_ROWID', 4, 'INTEGER', 10, 4, None, 10, 0, None, "
      "None, 4, None, None, 1, 'NO'), (None, 'DEMO', 'ST_STOCK', 'PRODUCT', 12, 'CHARACTER "
      "VARYING', 10, 10, None, None, 1, None, None, 12, None, 10, 2, 'YES'), (None, 'DEMO', "
      "'ST_STOCK', 'DESCRIPTION', 12, 'CHARACTER VARYING', 30, 30, None, None, 1, None, None, 12, "
      "None, 30, 3, 'YES'), (None, 'DEMO', 'ST_STOCK', 'PHYSICAL_QTY', 4, 'INTEGER', 10, 4, None, "
      "10, 0, None, None, 4, None, None, 4, 'NO'), (None, 'DEMO', 'ST_STOCK', 'STANDARD_COST', 8, "
      "'DOUBLE PRECISION', 15, 8, None, 10, 0, None, None, 8, None, None, 5, 'NO'), (None, "
      "'DEMO', 'ST_STOCK', 'LOCATION', 12, 'CHARACTER VARYING', 4, 4, None, None, 1, None, None, "
      "12, None, 4, 6, 'YES')]",
      "some ['ISAM_ROWID', 'PHYSICAL_QTY', 'STANDARD_COST']",
      "across [('ABS', 1), ('DEMO', 1)]",
      "schemas ['DEMO']",
      "stats [(None, 'DEMO', 'ST_STOCK', None, None, None, 0, None, None, None, 40, None, None), "
      "(None, 'DEMO', 'ST_STOCK', 0, None, 'ISAM_ROWID', 3, 1, 'ISAM_ROWID', 'A', 40, None, "
      "None), (None, 'DEMO', 'ST_STOCK', 0, None, 'PRODUCT', 3, 1, 'PRODUCT', 'A', 40, None, "
      "None), (None, 'DEMO', 'ST_STOCK', 1, None, 'DEAREST', 3, 1, 'STANDARD_COST', 'D', 0, None, "
      "None), (None, 'DEMO', 'ST_STOCK', 1, None, 'LOCATION', 3, 1, 'LOCATION', 'A', 0, None, "
      "None)]",
      "unique [(None, 40), ('ISAM_ROWID', 40), ('PRODUCT', 40)]",
      "noschema []",
      "keys [(None, 'DEMO', 'ST_STOCK', 'ISAM_ROWID', 1, None)]",
      "rowid [(1, 'ISAM_ROWID', 4, 'INTEGER', 10, 4, 0, 1)]",
      "version []",
      "foreign []",
      "missing []",
      "odbc3 [('C_DATELONG', '91', '91', '1'), ('C_DATESTR', '91', '91', '1'), ('C_DATE1970', "
      "'91', '91', '1'), ('C_DATE1800', '91', '91', '1')]",
      "odbc2 [('C_DATELONG', '9', '9', None), ('C_DATESTR', '9', '9', None), ('C_DATE1970', '9', "
      "'9', None), ('C_DATE1800', '9', '9', None)]",
      "id ['ISAM_ROWID', 'PRODUCT', 'DESCRIPTION', 'PHYSICAL_QTY', 'STANDARD_COST', 'LOCATION']",
      "id-plain []",
  });
  // SQL_ENSURE counts the distinct values of the keys that allow duplicates.
  const std::string exact = out.substr(out.find("exact ["));
  // The text is cut at the "exact" line so that the quick answers before it play no part. A 0 here
  // would be the quick answer again, with nothing counted.
  EXPECT_EQ(exact.find("('DEAREST', 0)"), std::string::npos) << exact;
  EXPECT_EQ(exact.find("('LOCATION', 0)"), std::string::npos) << exact;
}

// An exact count asked again in the same process answers the table's rows
// from the count kept for the unchanged files, and still counts the
// distinct values of the keys that allow duplicates, which needs the file.
TEST_F(CatalogueOdbcTest, AnExactCountAskedAgainAnswersAsTheFirst) {
  int rc = 0;
  // The three exact counts share one process, which separate python() calls would not, so a count
  // kept in memory is still there for the second. SELECT COUNT(*) reads the table in between, and
  // the third answer must not be changed by it.
  const std::string out = python(
      kManager +
      "def exact(): return [(r.index_name, r.cardinality) for r in k.statistics('ST_STOCK', schema='DEMO', quick=False)]\n"
      "first = exact()\n"
      "print('first', first)\n"
      "print('again', exact() == first)\n"
      "k.execute('SELECT COUNT(*) FROM DEMO.ST_STOCK')\n"
      "print('count', k.fetchone()[0])\n"
      "print('after count', exact() == first)\n",
      &rc);
  // Fatal, unlike the status check in the other tests: a program that failed early may not have
  // printed "first [", and the substr below throws when that text is missing.
  ASSERT_EQ(rc, 0) << out;
  expect_lines(out, {"again True", "count 40", "after count True"});
  const std::string first = out.substr(out.find("first ["));
  // The row for the table itself has no index name, hence None beside the 40 rows.
  EXPECT_NE(first.find("(None, 40)"), std::string::npos) << first;
  // The keys with duplicates hold more than one value each.
  for (const char* none : {"('DEAREST', 0)", "('LOCATION', 0)"})
    EXPECT_EQ(first.find(none), std::string::npos) << first;
}

// as_alice() connects anew each time, because a grant or revoke is checked on the grantee's next
// connection. Its three runs should print a refusal and no table, then P00001 and ST_STOCK, then
// the refusal and no table again.
TEST_F(CatalogueOdbcTest, GrantAndRevokeHoldForTheGranteesNextConnection) {
  int rc = 0;
  // The double quotes keep the user names in lower case, as the accounts were made. pyodbc ends a
  // message with the name of the ODBC function in brackets, so the text is cut at " (SQL" to leave
  // the driver's own words. Bob asks for the same table's rights as alice and must not be shown
  // hers.
  const std::string out = python(
      kManager +
      "def as_alice():\n"
      "    a = connect('alice', 'pw-alice').cursor()\n"
      "    try:\n"
      "        a.execute('SELECT PRODUCT FROM DEMO.ST_STOCK')\n"
      "        print('alice reads', a.fetchone()[0])\n"
      "    except pyodbc.Error as x: print('alice refused', x.args[1].split(' (SQL')[0])\n"
      "    print('alice sees', [r.table_name for r in a.tables(schema='DEMO', table='ST%')])\n"
      "as_alice()\n"
      "k.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"alice\"')\n"
      "as_alice()\n"
      "e, d, s = raw(3, 0, 'alice', 'pw-alice')\n"
      "print('rights', [r for r in call(s, 'SQLTablePrivileges', 7, None, b'DEMO', b'ST%')])\n"
      "e, d, s = raw(3, 0, 'bob', 'pw-bob')\n"
      "print('bob rights', [r for r in call(s, 'SQLTablePrivileges', 7, None, b'DEMO', b'ST%')])\n"
      "k.execute('REVOKE SELECT ON DEMO.ST_STOCK FROM \"alice\"')\n"
      "as_alice()\n"
      "try:\n  k.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"nobody\"')\n"
      "except pyodbc.Error as x: print('unknown grantee', x.args[1].split(' (SQL')[0])\n"
      "b = connect('bob', 'pw-bob').cursor()\n"
      "try:\n  b.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"alice\"')\n"
      "except pyodbc.Error as x: print('bob may not', x.args[1].split(' (SQL')[0])\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  const std::string refused =
      "alice refused [HY000] [Tarnwick Pelago RDI]User does not have select privilege for table "
      "ST_STOCK. (207)";
  // The rights row reads catalogue, schema, table, grantor, grantee, right, and whether the
  // grantee may grant it on. A grant to a name without an account fails with 507.
  expect_lines(out, {refused, "alice sees []", "alice reads P00001", "alice sees ['ST_STOCK']",
                     "rights [('', 'DEMO', 'ST_STOCK', 'manager', 'alice', 'SELECT', 'NO')]",
                     "bob rights []",
                     "unknown grantee [HY000] [Tarnwick Pelago RDI]Grantee could not be found in "
                     "schema. (507)"});
  // Refused before the grant and again after the revoke.
  EXPECT_NE(out.find(refused, out.find("alice reads")), std::string::npos) << out;
  // Only the prefix is compared: it shows that the refusal came from the storage driver, and
  // leaves the wording open.
  EXPECT_NE(out.find("bob may not [HY000] [Tarnwick Pelago RDI]"), std::string::npos) << out;
}

// The password has to stay out of the log and the messages both when the user is made and when the
// second CREATE USER is refused. That carol can connect shows that the masking touches the log and
// not the stored password.
TEST_F(CatalogueOdbcTest, CreateUserNeverShowsThePassword) {
  int rc = 0;
  // For pyodbc errors args[0] is the SQLSTATE, so the wrong password shows as 28000, and args[1]
  // is the message. DROP USER is refused here even to the manager and for a user that exists. The
  // table named user must not turn up in the table list.
  const std::string out = python(
      kManager +
      "k.execute('CREATE USER \"carol\" AUTHORIZATION \"Sesame99\"')\n"
      "connect('carol', 'Sesame99')\n"
      "print('carol connects')\n"
      "try:\n  k.execute('CREATE USER \"carol\" AUTHORIZATION \"Sesame99\"')\n"
      "except pyodbc.Error as x: print('again', x.args[1].split(' (SQL')[0])\n"
      "try:\n  connect('carol', 'wrong')\n"
      "except pyodbc.Error as x: print('wrong password', x.args[0])\n"
      "try:\n  k.execute('DROP USER \"carol\"')\n"
      "except pyodbc.Error as x: print('drop refused')\n"
      "print('users', [tuple(r) for r in k.tables(table='user')])\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  expect_lines(out, {"carol connects",
                     "again [HY000] [Tarnwick Pelago RDI]User already exists in schema. (506)",
                     "wrong password 28000", "drop refused", "users []"});
  // The searches for the user and the masked password come first: they prove that the call was
  // logged with its arguments, without which the missing password would mean nothing. log_text()
  // does not read run.py, which holds the password in plain text.
  const std::string log = log_text();
  EXPECT_NE(log.find("[RDICreateUser]  user = (carol)"), std::string::npos);
  EXPECT_NE(log.find("[RDICreateUser]  password = (****)"), std::string::npos);
  EXPECT_EQ(log.find("Sesame99"), std::string::npos);
  EXPECT_EQ(out.find("Sesame99"), std::string::npos) << out;
}


// The catalogues of one table answer a table the user holds no right on as
// one that does not exist; a grant shows its rows.
TEST_F(CatalogueOdbcTest, OneTableCataloguesTellNothingOfATableTheUserMayNotSee) {
  int rc = 0;
  // show() prints the same three catalogues for a table that exists and for one that does not, so
  // that hidden and missing can be compared. It opens a new connection on each call, so the second
  // one is made after the grant.
  const std::string out = python(
      kManager +
      "def show(who):\n"
      "    a = connect(who, 'pw-' + who).cursor()\n"
      "    for t in ('ST_STOCK', 'NO_SUCH'):\n"
      "        print(who, t, 'keys', [tuple(r) for r in a.primaryKeys(t, schema='DEMO')])\n"
      "        print(who, t, 'rowid', [tuple(r) for r in a.rowIdColumns(t, schema='DEMO')])\n"
      "        print(who, t, 'columns', len([r for r in a.columns(t, schema='DEMO')]))\n"
      "show('alice')\n"
      "k.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"alice\"')\n"
      "show('alice')\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  // Begins after the words "alice ST_STOCK ", which the comparison below puts in front.
  const std::string nothing = "keys []\nalice ST_STOCK rowid []\nalice ST_STOCK columns 0\n";
  // Equal positions mean that the block of three empty answers starts at the very first mention of
  // the table, that is, in the run before the grant. The filled rows expected below can then only
  // come from the second run.
  EXPECT_EQ(out.find("alice ST_STOCK " + nothing), out.find("alice ST_STOCK")) << out;
  expect_lines(out, {
      "alice NO_SUCH keys []", "alice NO_SUCH rowid []", "alice NO_SUCH columns 0",
      "alice ST_STOCK keys [(None, 'DEMO', 'ST_STOCK', 'ISAM_ROWID', 1, None)]",
      "alice ST_STOCK rowid [(1, 'ISAM_ROWID', 4, 'INTEGER', 10, 4, 0, 1)]",
      "alice ST_STOCK columns 6",
  });
}

// Under the product adapter too only the owner "manager" makes or drops
// users: a user cannot make a "MANAGER" (nor any other account), and the
// owner's CREATE USER still works.
TEST_F(CatalogueOdbcTest, OnlyTheManagerMakesUsers) {
  int rc = 0;
  // "MANAGER" is tried because it differs from the owner's name in case alone. Each statement has
  // its own try, so a refusal does not keep the next one from being attempted.
  const std::string out = python(
      kManager +
      "a = connect('alice', 'pw-alice').cursor()\n"
      "for sql in ('CREATE USER \"MANAGER\" AUTHORIZATION \"Sesame99\"',\n"
      "            'CREATE USER \"dave\" AUTHORIZATION \"Sesame99\"', 'DROP USER \"bob\"'):\n"
      "    try:\n"
      "        a.execute(sql)\n"
      "        print('alice did', sql)\n"
      "    except pyodbc.Error as x: print('refused', x.args[1].split(' (SQL')[0])\n"
      "k.execute('CREATE USER \"carol\" AUTHORIZATION \"Sesame99\"')\n"
      "print('manager made carol')\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("alice did"), std::string::npos) << out;
  const std::string refused = "refused [HY000] [Tarnwick Pelago RDI]User does not have ";
  // Both CREATE USER refusals have the same text, so they are counted: if one of the two went
  // through, a single line would remain, and expect_lines() would accept that.
  EXPECT_EQ(lines_with(out, refused + "CREATE USER privilege for table user. (207)"), 2) << out;
  expect_lines(out, {refused + "DROP USER privilege for table user. (207)", "manager made carol"});
}

// A view belongs to its creator: another user can neither drop it nor put
// another query under its name, so the creator's queries keep their rows;
// the owner may do both. SQLColumns shows a view's columns only to a user
// who may read it.
TEST_F(CatalogueOdbcTest, ViewsAreTheirCreatorsAndTheOwners) {
  int rc = 0;
  // mine holds alice's rows before bob tries anything and is checked not to be empty, since two
  // empty lists would also compare equal. Bob's replacement has no WHERE clause, so if it took
  // effect, alice's second reading would no longer be limited to the hinges. Bob and alice connect
  // again after the manager's changes, so that the grant and the new view are seen from fresh
  // connections.
  const std::string out = python(
      kManager +
      "k.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"alice\"')\n"
      "a = connect('alice', 'pw-alice').cursor()\n"
      "b = connect('bob', 'pw-bob').cursor()\n"
      "a.execute(\"CREATE VIEW DEMO.HINGES AS SELECT PRODUCT FROM DEMO.ST_STOCK WHERE DESCRIPTION LIKE '%Hinge'\")\n"
      "rows = lambda c: [r[0] for r in c.execute('SELECT PRODUCT FROM DEMO.HINGES').fetchall()]\n"
      "mine = rows(a)\n"
      "print('alice reads', len(mine) > 0)\n"
      "for sql in ('DROP VIEW DEMO.HINGES', 'CREATE VIEW DEMO.HINGES AS SELECT PRODUCT FROM DEMO.ST_STOCK'):\n"
      "    try:\n"
      "        b.execute(sql)\n"
      "        print('bob did', sql)\n"
      "    except pyodbc.Error as x: print('bob refused', x.args[0], x.args[1].split(' (SQL')[0])\n"
      "print('alice still reads the same', rows(a) == mine)\n"
      "print('bob columns', [r.column_name for r in b.columns('HINGES', schema='DEMO')])\n"
      "print('alice columns', [r.column_name for r in a.columns('HINGES', schema='DEMO')])\n"
      "k.execute('GRANT SELECT ON DEMO.ST_STOCK TO \"bob\"')\n"
      "b = connect('bob', 'pw-bob').cursor()\n"
      "print('bob granted columns', [r.column_name for r in b.columns('HINGES', schema='DEMO')])\n"
      "b.execute('CREATE VIEW DEMO.BOBS AS SELECT PRODUCT FROM DEMO.ST_STOCK')\n"
      "try:\n"
      "    a.execute('DROP VIEW DEMO.BOBS')\n"
      "except pyodbc.Error as x: print('alice refused', x.args[0])\n"
      "b.execute('DROP VIEW DEMO.BOBS')\n"
      "b.execute('CREATE VIEW DEMO.BOBS AS SELECT LOCATION FROM DEMO.ST_STOCK')\n"
      "print('bob changed his own')\n"
      "k.execute('DROP VIEW DEMO.HINGES')\n"
      "k.execute('CREATE VIEW DEMO.HINGES AS SELECT PRODUCT, LOCATION FROM DEMO.ST_STOCK')\n"
      "a = connect('alice', 'pw-alice').cursor()\n"
      "print('alice after the owner', [d[0] for d in a.execute('SELECT * FROM DEMO.HINGES').description])\n"
      "k.execute('DROP VIEW DEMO.BOBS')\n"
      "print('owner dropped', [r.table_name for r in k.tables(schema='DEMO', tableType=\"'VIEW'\")])\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  // Covers both of bob's statements, the DROP and the CREATE, since either one succeeding would
  // print this text.
  EXPECT_EQ(out.find("bob did"), std::string::npos) << out;
  // These refusals carry the prefix Tarnwick ODBC and native code 0, unlike the storage driver's,
  // which start with Tarnwick Pelago RDI. The right to read ST_STOCK shows bob the view's columns,
  // yet the same right does not let alice drop BOBS. LOCATION in alice's last result proves that
  // the owner's new query took the place of hers. With BOBS dropped, HINGES is the one view left.
  expect_lines(out, {"alice reads True",
                     "bob refused 42000 [42000] [Tarnwick ODBC]Syntax error or access violation: "
                     "view HINGES belongs to another user (0)",
                     "bob refused 42S01 [42S01] [Tarnwick ODBC]Base table or view already exists (0)",
                     "alice still reads the same True", "bob columns []",
                     "alice columns ['PRODUCT']", "bob granted columns ['PRODUCT']",
                     "alice refused 42000", "bob changed his own",
                     "alice after the owner ['PRODUCT', 'LOCATION']", "owner dropped ['HINGES']"});
}

}  // namespace
}  // namespace tw::pelago::testing
