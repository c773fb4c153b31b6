// An ODBC 2 application through the driver manager with
// SQL_ATTR_ODBC_VERSION 2: its SQLSTATEs, options and catalog columns.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

using model_tables::table_file;

// Plays one whole session of an ODBC 2 application, from SQLAllocEnv to SQLFreeEnv, on local
// handles beside the ODBC 3 ones of the base class. The fixture first puts the table file and the
// data source "twtables" in place. A single statement handle serves every step, so a step closes
// its cursor, and where needed resets its options or parameters, before the next one starts.
// error_state() supplies the SQLSTATE checks and the failure texts.
class Odbc2Test : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    // Rewrites the odbc.ini that the base SetUp made, so it has to run after it and before the
    // test connects.
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
  }
};

// The SQLSTATE of the next SQLError record of the handles.
std::string error_state(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
  // The buffer is local, but its text is copied into the returned string.
  return rc == SQL_NO_DATA ? "none" : reinterpret_cast<char*>(state);
}

TEST_F(Odbc2Test, AnOdbc2ApplicationThroughTheDriverManager) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0)))
      << error_state(env, dbc, nullptr);
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);

  // ODBC 2 SQLSTATEs.
  EXPECT_EQ(SQLExecDirect(stmt, text("SELECT * FROM NOSUCH"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(error_state(env, dbc, stmt), "S0002");
  EXPECT_EQ(SQLExecDirect(stmt, text("SELEC ID FROM T"), SQL_NTS), SQL_ERROR);
  // 37000 is the syntax error that ODBC 3 reports as 42000.
  EXPECT_EQ(error_state(env, dbc, stmt), "37000");
  // Both SQLExecDirect calls failed and nothing was prepared, so executing is a sequence error:
  // S1010, in ODBC 3 HY010.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(error_state(env, dbc, stmt), "S1010");

  // Statement options, and the rows they let through.
  ASSERT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, 2), SQL_SUCCESS);
  SQLULEN max_rows = 0;
  ASSERT_EQ(SQLGetStmtOption(stmt, SQL_MAX_ROWS, &max_rows), SQL_SUCCESS);
  EXPECT_EQ(max_rows, 2u);
  ASSERT_EQ(SQLExecDirect(stmt, text("SELECT ID, S FROM T"), SQL_NTS), SQL_SUCCESS) << error_state(env, dbc, stmt);
  SQLLEN count = 0;
  SQLCHAR name[32] = {};
  SQLSMALLINT name_length = 0;
  ASSERT_EQ(SQLColAttributes(stmt, 2, SQL_COLUMN_NAME, name, sizeof name, &name_length, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "S");
  ASSERT_EQ(SQLColAttributes(stmt, 0, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) ++rows;
  // T has ten rows; the limit of 2 cuts the result.
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  // A parameter set the ODBC 2 way.
  char fig[] = "fig";
  SQLLEN nts = SQL_NTS;
  // Only the addresses of fig and nts are bound; their contents are read when the query below
  // executes.
  ASSERT_EQ(SQLSetParam(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, fig, &nts), SQL_SUCCESS)
      << error_state(env, dbc, stmt);
  // 0 means no limit. The query matches two rows, IDs 3 and 6, as many as the old limit of 2 would
  // let through, so with that limit left on, the count could not show that all matches arrive.
  ASSERT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, text("SELECT ID FROM T WHERE S = ?"), SQL_NTS), SQL_SUCCESS)
      << error_state(env, dbc, stmt);
  rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) ++rows;
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // SQL_CLOSE leaves the binding in place; this drops it before the catalog calls.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

  // Catalog results keep the column names the driver defines.
  ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  std::vector<std::string> names;
  for (SQLUSMALLINT c = 1; c <= 5; ++c) {
    SQLCHAR column[64] = {};
    ASSERT_EQ(SQLColAttributes(stmt, c, SQL_COLUMN_NAME, column, sizeof column, nullptr, nullptr), SQL_SUCCESS);
    names.emplace_back(reinterpret_cast<char*>(column));
  }
  // These are the ODBC 3 names; ODBC 2 called the first two TABLE_QUALIFIER and TABLE_OWNER.
  EXPECT_EQ(names, (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char table[32] = {};
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, table, sizeof table, &indicator), SQL_SUCCESS);
  EXPECT_STREQ(table, "T");
  // The name argument "T" leaves out table U, so one row is all there is.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  // The type list of an ODBC 2 application has the ODBC 2 date code.
  ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_DATE), SQL_SUCCESS) << error_state(env, dbc, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLSMALLINT date_type = 0;
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SHORT, &date_type, 0, &indicator), SQL_SUCCESS);
  // Column 2 is DATA_TYPE, which must hold 9 here and not 91, the SQL_TYPE_DATE of ODBC 3.
  EXPECT_EQ(date_type, SQL_DATE);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
  // Handles go in reverse order of allocation, with the disconnect before the connection is freed.
  // Each call is checked, since freeing a parent that still has children is an error.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

}  // namespace
}  // namespace tw::testing
