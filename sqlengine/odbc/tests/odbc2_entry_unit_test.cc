// The driver's ODBC 2 entry points called in process, without a driver
// manager in between: SQLAllocEnv's version, SQLTransact, the connection and
// statement options, SQLSetScrollOptions, SQLSetParam and SQLBindParam,
// SQLParamOptions and SQLColAttributes, and SQLError's ODBC 2 states.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

using model_tables::table_file;

// Drives ODBC 2 calls on one statement and checks their return codes, and the values read back
// through a getter, a cursor or an ODBC 3 attribute. SetUp only writes the table file and the data
// source; a test begins with open(), which fills env_driver_, dbc_driver_ and stmt_, kept apart
// from the env_ and dbc_ of the base class. The helpers work on those three handles. Since state()
// moves on by one error record per call, the order of its calls matters.
class DriverEntryTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    // Has to follow the base SetUp, which writes odbc.ini without this section; write_ini replaces
    // the whole file. The table file is closed at the end of the statement above, so both are on
    // disk before open() connects.
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
  }
  void TearDown() override {
    // A failed assertion in open() can leave handles null, so each is tested. Statement,
    // connection and environment go in that order, as a handle is freed before the one it was
    // allocated from, and a connection is disconnected before it is freed.
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_driver_ != nullptr) {
      SQLDisconnect(dbc_driver_);
      SQLFreeConnect(dbc_driver_);
    }
    if (env_driver_ != nullptr) SQLFreeEnv(env_driver_);
    OdbcTest::TearDown();
  }

  // An ODBC 2 environment, a connection to the tables and a statement.
  void open() {
    ASSERT_EQ(SQLAllocEnv(&env_driver_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env_driver_, &dbc_driver_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLConnect(dbc_driver_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0)))
        << state(nullptr) << " " << last_message_;
    ASSERT_EQ(SQLAllocStmt(dbc_driver_, &stmt_), SQL_SUCCESS);
  }

  // The next record through the driver's SQLError.
  std::string state(SQLHSTMT stmt) {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    // Reads from the statement, or from the connection when stmt is null. SQL_NO_DATA becomes
    // "none" and leaves last_message_ as it was.
    const SQLRETURN rc = SQLError(env_driver_, dbc_driver_, stmt, s, &native, message,
                                                 sizeof message, &length);
    if (rc == SQL_NO_DATA) return "none";
    last_message_ = reinterpret_cast<char*>(message);
    return reinterpret_cast<char*>(s);
  }

  SQLRETURN exec(const char* sql) {
    return SQLExecDirect(stmt_, text(sql), SQL_NTS);
  }
  SQLRETURN fetch() { return SQLFetch(stmt_); }
  // SQL_CLOSE keeps parameter bindings and options, and is no error when no cursor is open.
  SQLRETURN close() { return SQLFreeStmt(stmt_, SQL_CLOSE); }

  std::string last_message_;
  SQLHENV env_driver_ = nullptr;
  SQLHDBC dbc_driver_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

TEST_F(DriverEntryTest, AllocationVersionAndTransactions) {
  open();
  SQLINTEGER version = 0;
  ASSERT_EQ(SQLGetEnvAttr(env_driver_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr),
            SQL_SUCCESS);
  // No call has set a version: allocating through SQLAllocEnv is enough to make it ODBC 2.
  EXPECT_EQ(version, SQL_OV_ODBC2);
  EXPECT_EQ(SQLTransact(env_driver_, dbc_driver_, SQL_COMMIT), SQL_SUCCESS);
  // A null connection means the connections of the environment; with both handles null the
  // expected result is SQL_ERROR, not SQL_INVALID_HANDLE.
  EXPECT_EQ(SQLTransact(env_driver_, nullptr, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(SQLTransact(nullptr, nullptr, SQL_COMMIT), SQL_ERROR);
  // The records of an ODBC 2 environment carry ODBC 2 states.
  EXPECT_EQ(exec("SELECT * FROM NOSUCH"), SQL_ERROR);
  // ODBC 3 calls this state 42S02, table not found. The second read shows that the failure left a
  // single record.
  EXPECT_EQ(state(stmt_), "S0002");
  EXPECT_EQ(state(stmt_), "none");
}

TEST_F(DriverEntryTest, ConnectionAndStatementOptions) {
  open();
  // A string option travels as a pointer cast to the integer argument, with no length, so the
  // string must be null-terminated.
  ASSERT_EQ(SQLSetConnectOption(dbc_driver_, SQL_CURRENT_QUALIFIER,
                                                    reinterpret_cast<SQLULEN>("PARTS")),
            SQL_SUCCESS);
  char catalog[256] = {};
  ASSERT_EQ(SQLGetConnectOption(dbc_driver_, SQL_CURRENT_QUALIFIER, catalog), SQL_SUCCESS);
  EXPECT_STREQ(catalog, "PARTS");
  ASSERT_EQ(SQLSetConnectOption(dbc_driver_, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
  SQLUINTEGER mode = 0;
  ASSERT_EQ(SQLGetConnectOption(dbc_driver_, SQL_ACCESS_MODE, &mode), SQL_SUCCESS);
  EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));

  struct Option {
    SQLUSMALLINT option;
    SQLULEN value;
  };
  for (const Option& o : {Option{SQL_MAX_ROWS, 3}, Option{SQL_ROWSET_SIZE, 4}, Option{SQL_USE_BOOKMARKS, SQL_UB_ON},
                          Option{SQL_CURSOR_TYPE, SQL_CURSOR_STATIC}}) {
    ASSERT_EQ(SQLSetStmtOption(stmt_, o.option, o.value), SQL_SUCCESS) << o.option;
    // None of the four values is 0, so a getter that writes nothing fails the comparison.
    SQLULEN read = 0;
    ASSERT_EQ(SQLGetStmtOption(stmt_, o.option, &read), SQL_SUCCESS) << o.option;
    EXPECT_EQ(read, o.value) << o.option;
  }
  // The bookmark of the current row, as a 32-bit number.
  ASSERT_EQ(exec("SELECT ID FROM T"), SQL_SUCCESS) << state(stmt_);
  // The loop left its settings on stmt_: the static cursor allows the absolute fetch, and row 3 is
  // the last one within SQL_MAX_ROWS 3. Only the rowset size goes back, from 4 to 1.
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 1), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << state(stmt_);
  SQLINTEGER bookmark = 0;
  ASSERT_EQ(SQLGetStmtOption(stmt_, SQL_GET_BOOKMARK, &bookmark), SQL_SUCCESS) << state(stmt_);
  EXPECT_EQ(bookmark, 3);
}

TEST_F(DriverEntryTest, ScrollOptions) {
  open();
  auto scroll_options = SQLSetScrollOptions;
  // keyset is an SQL_SCROLL_ constant or, when positive, a number of rows. cursor_type is compared
  // only where the call succeeds, so the 0 of the failing cases is never read.
  struct Case {
    SQLUSMALLINT concurrency;
    SQLLEN keyset;
    SQLUSMALLINT rowset;
    SQLRETURN rc;
    const char* state;
    SQLULEN cursor_type;
  };
  const Case cases[] = {
      {SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 3, SQL_SUCCESS, "none", SQL_CURSOR_STATIC},
      {SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1, SQL_SUCCESS, "none", SQL_CURSOR_FORWARD_ONLY},
      {SQL_CONCUR_READ_ONLY, 10, 10, SQL_ERROR, "S1107", 0},
      {5, SQL_SCROLL_STATIC, 1, SQL_ERROR, "S1108", 0},
      // A forward-only cursor has no row versions.
      {SQL_CONCUR_ROWVER, SQL_SCROLL_FORWARD_ONLY, 1, SQL_ERROR, "S1C00", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scroll_options(stmt_, c.concurrency, c.keyset, c.rowset), c.rc) << c.state;
    EXPECT_EQ(state(stmt_), std::string(c.state)) << last_message_;
    // SQLError reads the records to their end before it starts again.
    if (c.rc != SQL_SUCCESS) {
      EXPECT_EQ(state(stmt_), "none");
      continue;
    }
    // The getters' return codes are not checked, so the start values must differ from the expected
    // ones: SQL_CURSOR_FORWARD_ONLY is 0, hence 99.
    SQLULEN cursor_type = 99, rowset = 0;
    SQLGetStmtOption(stmt_, SQL_CURSOR_TYPE, &cursor_type);
    SQLGetStmtOption(stmt_, SQL_ROWSET_SIZE, &rowset);
    EXPECT_EQ(cursor_type, c.cursor_type);
    EXPECT_EQ(rowset, c.rowset);
  }
  EXPECT_EQ(scroll_options(nullptr, SQL_CONCUR_READ_ONLY, 0, 1), SQL_INVALID_HANDLE);
}

TEST_F(DriverEntryTest, ParametersAndColumnAttributes) {
  open();
  // SQLSetParam binds a buffer of no stated length, SQLBindParam one of 0.
  using Binder = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER,
                               SQLLEN*);
  struct Named {
    const char* binder;
    Binder bind;
  };
  for (const auto& [binder, bind] : {Named{"SQLSetParam", SQLSetParam}, Named{"SQLBindParam", SQLBindParam}}) {
    char text_value[] = "fig";
    SQLLEN nts = SQL_NTS;
    // Binding passes addresses that are read at execution, so text_value and nts must live until
    // exec returns. The second pass binds parameter 1 over the first one's binding.
    ASSERT_EQ(bind(stmt_, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text_value, &nts), SQL_SUCCESS)
        << binder << " " << state(stmt_);
    ASSERT_EQ(exec("SELECT ID FROM T WHERE S = ? ORDER BY ID"), SQL_SUCCESS) << binder << " " << state(stmt_);
    std::vector<SQLINTEGER> ids;
    while (fetch() == SQL_SUCCESS) {
      SQLINTEGER id = 0;
      SQLGetData(stmt_, 1, SQL_C_LONG, &id, 0, nullptr);
      ids.push_back(id);
    }
    // Rows 3 and 6 of model_t are those whose S is "fig".
    EXPECT_EQ(ids, (std::vector<SQLINTEGER>{3, 6})) << binder;
    close();
  }

  SQLULEN processed = 0;
  ASSERT_EQ(SQLParamOptions(stmt_, 4, &processed), SQL_SUCCESS);
  SQLULEN size = 0;
  SQLULEN* pointer = nullptr;
  SQLGetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr);
  SQLGetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &pointer, 0, nullptr);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(pointer, &processed);
  // Back to one parameter set and no counter, or the size of 4 would still apply to the next exec.
  ASSERT_EQ(SQLParamOptions(stmt_, 1, nullptr), SQL_SUCCESS);

  // SQL_COLUMN_TYPE gives the ODBC 2 code of a date; the ODBC 3 attribute
  // the ODBC 3 one.
  close();
  ASSERT_EQ(exec("SELECT CAST('2024-01-02' AS DATE), S FROM T"), SQL_SUCCESS) << state(stmt_);
  SQLLEN number = 0;
  ASSERT_EQ(SQLColAttributes(stmt_, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number),
            SQL_SUCCESS);
  // SQL_DATE is 9 and SQL_TYPE_DATE is 91. number is reused, but each expected value differs from
  // the one before, so a stale result is noticed.
  EXPECT_EQ(number, SQL_DATE);
  ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number),
            SQL_SUCCESS);
  EXPECT_EQ(number, SQL_TYPE_DATE);
  ASSERT_EQ(SQLColAttributes(stmt_, 2, SQL_COLUMN_NULLABLE, nullptr, 0, nullptr, &number),
            SQL_SUCCESS);
  EXPECT_EQ(number, SQL_NULLABLE);
  ASSERT_EQ(SQLColAttributes(stmt_, 0, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &number),
            SQL_SUCCESS);
  EXPECT_EQ(number, 2);
}

}  // namespace
}  // namespace tw::testing
