// Values that do not fit where they go, through the unixODBC driver manager,
// the engine's driver and this storage driver over its own dictionary and
// over the sample Pelago installation: numbers out of their type's range and
// text that is no number answer 22003 and 22018 on literals, parameters,
// CAST and storage; CAST keeps its scale; dates a field cannot hold answer
// 22008; a definition whose lengths do not fit its format is refused; a
// NULL for a Pelago field that has no NULL form answers 23000.
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storagedriver/tests/connect_fixture.h"
#include "tw/testing/odbc_rows.h"

namespace tw::pelago::testing {
namespace {

class ValueBoundsTest : public PelagoConnectTest {
 protected:
  void TearDown() override {
    if (dbc_odbc_ != nullptr) {
      SQLDisconnect(dbc_odbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_odbc_);
    }
    if (env_odbc_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_odbc_);
    PelagoConnectTest::TearDown();
  }

  // A data source over the driver's own dictionary (its tables in a data
  // folder of the test's), or over the sample installation with the rights
  // to change rows; connected as the given user.
  void open(bool own_dictionary) {
    const std::string engine = dir_.file("engine");
    std::filesystem::create_directories(engine);
    std::string target;
    std::string user = "manager", password = kManagerPassword, more;
    if (own_dictionary) {
      const std::string data = dir_.file("data");
      std::filesystem::create_directories(data);
      target = "schema_path=" + schema_dir() + ";data_path=" + data;
      more = "product_adapter = 0\ntmp_path = " + data + "/\n";
      user = "dbo";
      password = "Secret1";
    } else {
      target = "pelago_path=" + root() + ";schema_path=" + schema_dir();
      more = "allow_insert = 1\nallow_update = 1\nallow_delete = 1\n";
    }
    write_settings(std::string("Driver = ") + TW_ENGINE_DRIVER_LIBRARY + "\nRDI Count = 1\ntarget_driver1 = " +
                   TW_PELAGO_RDI_LIBRARY + "\ntarget_string1 = " + target + ";dtcount=1;dtlibrary1=" +
                   TW_PELAGO_DT_LIBRARY + "\nschema_path = " + engine + "\n" + more);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_odbc_), SQL_SUCCESS);
    SQLSetEnvAttr(env_odbc_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_odbc_, &dbc_odbc_), SQL_SUCCESS);
    const std::string in = "DSN=" + dsn_ + ";UID=" + user + ";PWD=" + password;
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_odbc_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out,
                                               sizeof out, &length, SQL_DRIVER_NOPROMPT)));
  }

  // The first SQLSTATE of a handle, "" for none.
  static std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, s, &native, message, sizeof message, &length)))
      return "";
    return reinterpret_cast<char*>(s);
  }

  // Runs a statement, with a character parameter when one is given: "ok",
  // or the first SQLSTATE of its failure.
  std::string run(const std::string& sql, const char* parameter = nullptr) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &s), SQL_SUCCESS);
    SQLLEN indicator = SQL_NTS;
    if (parameter != nullptr)
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, (SQLPOINTER)parameter, 0,
                       &indicator);
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // A query's values are converted as its rows are fetched.
    while (SQL_SUCCEEDED(rc)) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s, &columns);
      if (columns == 0) break;
      rc = SQLFetch(s);
      if (rc == SQL_NO_DATA) {
        rc = SQL_SUCCESS;
        break;
      }
      char buffer[64];
      SQLLEN length = 0;
      for (SQLUSMALLINT c = 1; SQL_SUCCEEDED(rc) && c <= columns; ++c)
        rc = SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
    }
    const std::string out = SQL_SUCCEEDED(rc) ? "ok" : state(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // A query's rows as text, each its columns joined by "|", "NULL" for NULL.
  std::vector<std::string> values(const std::string& sql) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
    std::vector<std::string> out = tw::testing::fetch_rows(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  SQLHENV env_odbc_ = nullptr;
  SQLHDBC dbc_odbc_ = nullptr;
};

struct Case {
  const char* sql;
  const char* parameter;  // a character parameter's text, or none
  const char* outcome;    // "ok" or the SQLSTATE
};

TEST_F(ValueBoundsTest, NumbersOutOfRangeAndTextThatIsNoNumberAreRefusedOnEveryPath) {
  open(true);
  ASSERT_EQ(run("CREATE TABLE n (k INTEGER, s SMALLINT, i INTEGER, b BIGINT, d DECIMAL(6,2), f DOUBLE)"), "ok");
  const Case cases[] = {
      // Literals into storage.
      {"INSERT INTO n (k, s) VALUES (1, 32767)", nullptr, "ok"},
      {"INSERT INTO n (k, s) VALUES (2, 100000)", nullptr, "22003"},
      {"INSERT INTO n (k, s) VALUES (2, -32769)", nullptr, "22003"},
      {"INSERT INTO n (k, i) VALUES (2, 3000000000)", nullptr, "22003"},
      {"INSERT INTO n (k, i) VALUES (2, 2147483647)", nullptr, "ok"},
      {"INSERT INTO n (k, b) VALUES (3, 12345678901234567890)", nullptr, "22003"},
      {"INSERT INTO n (k, b) VALUES (3, 9223372036854775807)", nullptr, "ok"},
      {"INSERT INTO n (k, i) VALUES (4, 'abc')", nullptr, "22018"},
      {"INSERT INTO n (k, i) VALUES (4, '12abc')", nullptr, "22018"},
      {"INSERT INTO n (k, i) VALUES (4, 1e300)", nullptr, "22003"},
      {"INSERT INTO n (k, d) VALUES (4, 12345.5)", nullptr, "22003"},
      {"INSERT INTO n (k, d) VALUES (4, 1234.5)", nullptr, "ok"},
      // Parameters into storage.
      {"INSERT INTO n (k, s) VALUES (5, ?)", "100000", "22003"},
      {"INSERT INTO n (k, i) VALUES (5, ?)", "3000000000", "22003"},
      {"INSERT INTO n (k, i) VALUES (5, ?)", "abc", "22018"},
      {"INSERT INTO n (k, i) VALUES (5, ?)", "42", "ok"},
      // UPDATE goes the same way.
      {"UPDATE n SET s = s * 10 WHERE k = 1", nullptr, "22003"},
      // CAST.
      {"SELECT CAST(3000000000 AS INTEGER) FROM n WHERE k = 1", nullptr, "22003"},
      {"SELECT CAST(70000 AS SMALLINT) FROM n WHERE k = 1", nullptr, "22003"},
      {"SELECT CAST('abc' AS INTEGER) FROM n WHERE k = 1", nullptr, "22018"},
      {"SELECT CAST('abc' AS DOUBLE) FROM n WHERE k = 1", nullptr, "22018"},
      {"SELECT CAST('abc' AS DECIMAL(10,2)) FROM n WHERE k = 1", nullptr, "22018"},
      {"SELECT CAST(1e300 AS BIGINT) FROM n WHERE k = 1", nullptr, "22003"},
      {"SELECT CAST(' -12 ' AS INTEGER) FROM n WHERE k = 1", nullptr, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.parameter ? std::string(" with ") + c.parameter : ""));
    EXPECT_EQ(run(c.sql, c.parameter), c.outcome);
  }
  // Nothing refused was stored, and no value was wrapped.
  EXPECT_EQ(values("SELECT k FROM n ORDER BY k"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(values("SELECT s FROM n WHERE k = 1"), (std::vector<std::string>{"32767"}));
  EXPECT_EQ(values("SELECT i FROM n WHERE k = 5"), (std::vector<std::string>{"42"}));
}

TEST_F(ValueBoundsTest, CastKeepsTheScaleItIsGiven) {
  open(true);
  ASSERT_EQ(run("CREATE TABLE one (k INTEGER)"), "ok");
  ASSERT_EQ(run("INSERT INTO one VALUES (1)"), "ok");
  struct Scaled {
    const char* cast;
    SQLSMALLINT digits;
    double value;
  };
  const Scaled cases[] = {{"CAST(288.05 AS DECIMAL(10,1))", 1, 288.0},
                          {"CAST(288.05 AS NUMERIC(10,3))", 3, 288.05},
                          {"CAST('1.25' AS DECIMAL(5,2))", 2, 1.25},
                          {"CAST(-7.5 AS DECIMAL(4,1))", 1, -7.5}};
  for (const Scaled& c : cases) {
    SCOPED_TRACE(c.cast);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &s), SQL_SUCCESS);
    const std::string sql = std::string("SELECT ") + c.cast + " FROM one";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)));
    SQLCHAR name[64];
    SQLSMALLINT name_length = 0, type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(s, 1, name, sizeof name, &name_length, &type, &size, &digits, &nullable);
    EXPECT_EQ(digits, c.digits);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    double v = 0;
    SQLLEN length = 0;
    SQLGetData(s, 1, SQL_C_DOUBLE, &v, sizeof v, &length);
    EXPECT_DOUBLE_EQ(v, c.value);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

// A column mapping whose lengths do not fit the field's storage format is
// refused when it is loaded, never written past the record.
TEST_F(ValueBoundsTest, ADefinitionWhoseLengthsDoNotFitItsFormatIsRefused) {
  open(true);
  const std::string made = run("CREATE TABLE t (k INTEGER, d DOUBLE AS 'BASE(LENGTH=2)')");
  if (made == "ok") {
    EXPECT_NE(run("INSERT INTO t VALUES (1, 2.5)"), "ok");
    EXPECT_NE(run("SELECT d FROM t"), "ok");
  }
  ASSERT_EQ(run("CREATE TABLE u (k INTEGER, d DOUBLE)"), "ok");
  EXPECT_EQ(run("INSERT INTO u VALUES (1, 2.5)"), "ok");
  EXPECT_EQ(values("SELECT d FROM u"), (std::vector<std::string>{"2.5"}));
}

// Pelago's day-count dates: a date before the type's epoch, or on it (whose
// count is the field's NULL form), cannot be held and is refused; the row
// keeps its date.
TEST_F(ValueBoundsTest, ADateAPelagoFieldCannotHoldIsRefused) {
  open(false);
  const std::string where = " WHERE id = 1";
  const std::vector<std::string> before = values("SELECT c_datelong FROM demo.alltypes" + where);
  ASSERT_EQ(before.size(), 1u);
  const Case cases[] = {
      {"UPDATE demo.alltypes SET c_datelong = {d '1800-01-01'}", nullptr, "22008"},
      {"UPDATE demo.alltypes SET c_datelong = {d '1899-12-31'}", nullptr, "22008"},
      {"UPDATE demo.alltypes SET c_date1800 = {d '1799-01-01'}", nullptr, "22008"},
      {"UPDATE demo.alltypes SET c_short = 40000", nullptr, "22003"},
      {"UPDATE demo.alltypes SET c_long = 3000000000", nullptr, "22003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(c.sql + where, c.parameter), c.outcome);
  }
  EXPECT_EQ(values("SELECT c_datelong FROM demo.alltypes" + where), before);
  EXPECT_EQ(run("UPDATE demo.alltypes SET c_datelong = {d '1900-01-01'}" + where), "ok");
  EXPECT_EQ(values("SELECT c_datelong FROM demo.alltypes" + where), (std::vector<std::string>{"1900-01-01"}));
}

// Pelago's fields whose format has no NULL form (integers, doubles, floats,
// Yes/No, binary times) would read a NULL back as 0, False or 00:00: they
// are reported not nullable and refuse NULL with 23000, changing nothing;
// the fields whose format has one (texts, ASCII numbers, dates, string
// times) still take NULL.
TEST_F(ValueBoundsTest, PelagoFieldsWithoutANullFormAreNotNullableAndRefuseNull) {
  open(false);
  const std::vector<std::string> without = {"ID",       "C_YESNO", "C_LONG",   "C_DOUBLE", "C_MONEY",
                                            "C_TIMEDAY", "C_LONG11", "C_DBLUNIT", "C_SHORT", "C_INT52",
                                            "C_LONG58", "C_MINUTES", "C_FLOAT"};
  const std::vector<std::string> with = {"C_CHAR",     "C_NUMSTR",   "C_DATELONG", "C_DATESTR",
                                         "C_TIMESTR",  "C_CHAR50",   "C_DDMMYY",   "C_DATE1970",
                                         "C_STR1970",  "C_DATE1800", "C_STR1800"};

  // SQLColumns: NULLABLE and IS_NULLABLE of a table's columns by name.
  auto reported = [&](const char* table) {
    SQLHSTMT q = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &q), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(
        SQLColumns(q, nullptr, 0, (SQLCHAR*)"DEMO", SQL_NTS, (SQLCHAR*)table, SQL_NTS, nullptr, 0)));
    std::map<std::string, std::string> out;
    while (SQL_SUCCEEDED(SQLFetch(q))) {
      char name[64] = {}, is_nullable[8] = {};
      SQLSMALLINT nullable = -1;
      SQLLEN length = 0;
      SQLGetData(q, 4, SQL_C_CHAR, name, sizeof name, &length);
      SQLGetData(q, 11, SQL_C_SSHORT, &nullable, sizeof nullable, &length);
      SQLGetData(q, 18, SQL_C_CHAR, is_nullable, sizeof is_nullable, &length);
      out[name] = std::to_string(nullable) + " " + is_nullable;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return out;
  };
  std::map<std::string, std::string> columns = reported("ALLTYPES");
  ASSERT_EQ(columns.size(), 1 + without.size() + with.size());
  EXPECT_EQ(columns["ISAM_ROWID"], "0 NO");
  for (const std::string& c : without) EXPECT_EQ(columns[c], "0 NO") << c;
  for (const std::string& c : with) EXPECT_EQ(columns[c], "1 YES") << c;
  // The unique id's binary field has no NULL form either.
  EXPECT_EQ(reported("SOP_ORDER_DETAIL")["PELAGO_UNIQUE_ID"], "0 NO");
  // A query's column says the same.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &s), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT c_long, c_char FROM demo.alltypes", SQL_NTS)));
  for (SQLUSMALLINT column : {1, 2}) {
    SQLCHAR name[64];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = -1;
    SQLULEN size = 0;
    SQLDescribeCol(s, column, name, sizeof name, &name_length, &type, &size, &digits, &nullable);
    EXPECT_EQ(nullable, column == 1 ? SQL_NO_NULLS : SQL_NULLABLE) << name;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);

  // NULL into a field without a NULL form: INSERT and UPDATE, as a literal
  // and as a parameter, answer 23000 and change nothing.
  const std::string everything = "SELECT * FROM demo.alltypes ORDER BY id";
  const std::vector<std::string> before = values(everything);
  ASSERT_FALSE(before.empty());
  for (const std::string& c : without) {
    SCOPED_TRACE(c);
    const std::string column = c == "ID" ? "c_long" : c;
    EXPECT_EQ(run("UPDATE demo.alltypes SET " + c + " = NULL WHERE id = 1"), "23000");
    EXPECT_EQ(run("INSERT INTO demo.alltypes (id, " + column + ") VALUES (" +
                  (c == "ID" ? std::string("NULL, 5") : std::string("900, NULL")) + ")"),
              "23000");
  }
  SQLHSTMT p = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_odbc_, &p), SQL_SUCCESS);
  SQLINTEGER unused = 0;
  SQLLEN null_data = SQL_NULL_DATA;
  SQLBindParameter(p, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &unused, 0, &null_data);
  EXPECT_EQ(SQLExecDirect(p, (SQLCHAR*)"UPDATE demo.alltypes SET c_short = ? WHERE id = 1", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, p), "23000");
  SQLFreeHandle(SQL_HANDLE_STMT, p);
  EXPECT_EQ(values(everything), before);

  // The fields that have a NULL form take it and read it back.
  std::string set;
  for (const std::string& c : with) set += (set.empty() ? "" : ", ") + c + " = NULL";
  ASSERT_EQ(run("UPDATE demo.alltypes SET " + set + " WHERE id = 1"), "ok");
  for (const std::string& c : with)
    EXPECT_EQ(values("SELECT " + c + " FROM demo.alltypes WHERE id = 1"), (std::vector<std::string>{"NULL"})) << c;
  // A row that leaves the fields without a NULL form out gets their zero.
  ASSERT_EQ(run("INSERT INTO demo.alltypes (id, c_char) VALUES (900, 'new')"), "ok");
  EXPECT_EQ(values("SELECT c_long FROM demo.alltypes WHERE id = 900"), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace tw::pelago::testing
