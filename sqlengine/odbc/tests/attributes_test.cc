// Environment, connection and statement attributes, cursor names and the
// state machine's refusals, read back through the driver manager.
#include <cstring>
#include <functional>
#include <string>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

// ODBC attribute setters take small integers in the pointer argument itself, so the number is cast
// to a pointer and stands for its value, not for an address.
SQLPOINTER as_value(SQLLEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// The driver's own entry point, for the calls that the driver manager
// answers itself without asking the driver.
template <class Function>
Function driver_entry(const char* name) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so a test has to
  // connect before it asks for an entry point. Without that, h is null and the expectation fails.
  void* h = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  auto f = reinterpret_cast<Function>(dlsym(h, name));
  // This drops only the reference taken by the dlopen above. The library was loaded before that
  // call, so f stays callable for as long as the earlier reference is held.
  dlclose(h);
  return f;
}

// Asks the driver manager for the handle that the driver itself gave out. For a statement handle,
// SQLGetInfo expects the driver manager's own handle in the buffer on entry, which is why h starts
// as dm_statement; for other types it is output only.
SQLHANDLE driver_handle(SQLHDBC dbc, SQLUSMALLINT type, SQLHANDLE dm_statement = nullptr) {
  SQLHANDLE h = dm_statement;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc, type, &h, sizeof h, nullptr)));
  return h;
}

TEST_F(OdbcTest, EnvironmentAttributes) {
  connect();
  // The entry points fetched below bypass the driver manager, so they need the driver's
  // environment handle and not the one the application holds.
  SQLHENV env = driver_handle(dbc_, SQL_DRIVER_HENV);
  auto set = driver_entry<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
  auto get = driver_entry<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*)>(
      "SQLGetEnvAttr");
  auto diag = driver_entry<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                                         SQLCHAR*, SQLSMALLINT, SQLSMALLINT*)>("SQLGetDiagRec");
  // Reads the first diagnostic record on the driver's environment. The state buffer holds five
  // characters and a terminator and starts zeroed, so a missing record gives an empty string and
  // fails the comparison.
  auto state_of = [&] {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    diag(SQL_HANDLE_ENV, env, 1, state, &native, message, sizeof message, &length);
    return std::string(reinterpret_cast<char*>(state));
  };
  SQLINTEGER value = 0;
  EXPECT_EQ(get(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(get(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC3);
  EXPECT_EQ(get(env, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state_of(), "HY024");
  // With a connection the environment's attributes are fixed.
  EXPECT_EQ(set(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC2), 0), SQL_ERROR);
  EXPECT_EQ(state_of(), "HY011");
  // A live handle passed under the wrong handle type is refused as invalid.
  EXPECT_EQ(diag(SQL_HANDLE_DBC, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(set(nullptr, SQL_ATTR_OUTPUT_NTS, as_value(1), 0), SQL_INVALID_HANDLE);
  // dbc_ is the driver manager's connection handle, which the driver never gave out, and it is no
  // environment either; it gets the same answer as the null handle above.
  EXPECT_EQ(set(dbc_, SQL_ATTR_OUTPUT_NTS, as_value(1), 0), SQL_INVALID_HANDLE);
}

TEST_F(OdbcTest, ConnectionAttributesReadBack) {
  connect();
  // In each row the initial value differs from the one set, so the second read proves that the set
  // took effect.
  struct Case {
    SQLINTEGER attribute;
    SQLLEN initial;
    SQLLEN set;
  };
  const Case cases[] = {
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, SQL_MODE_READ_ONLY},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_TXN_READ_COMMITTED},
      {SQL_ATTR_CONNECTION_TIMEOUT, 0, 30},
      {SQL_ATTR_LOGIN_TIMEOUT, 0, 15},
      {SQL_ATTR_TRANSLATE_OPTION, 0, 7},
      {SQL_ATTR_METADATA_ID, SQL_FALSE, SQL_TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // No row has -1 as its initial value, so a call that reports success without writing the value
    // is caught.
    SQLINTEGER value = -1;
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc_, c.attribute, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, c.initial);
    EXPECT_EQ(SQLSetConnectAttr(dbc_, c.attribute, as_value(c.set), 0), SQL_SUCCESS)
        << first_message(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(SQLGetConnectAttr(dbc_, c.attribute, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, c.set);
  }
  // Starts at 9 because the two answers expected below are 1 and 0; an unwritten value can match
  // neither.
  SQLUINTEGER value = 9;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTO_IPD, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  // Metadata id set on the connection reaches new statements.
  SQLHSTMT s = statement();
  // The last row of the loop left SQL_ATTR_METADATA_ID at SQL_TRUE on the connection, and the
  // statement was made after that. Moving the allocation above the loop, or restoring the
  // attribute, would change what is tested here.
  SQLULEN id = 0;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_METADATA_ID, &id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(id, static_cast<SQLULEN>(SQL_TRUE));
}

TEST_F(OdbcTest, CurrentCatalogIsCutWithTheFullLength) {
  connect();
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text("sales"), SQL_NTS), SQL_SUCCESS);
  // Three bytes hold two characters and the terminator, so "sales" comes back as "sa". The length
  // still reports all 5 characters, without the terminator, which tells a caller how large a
  // buffer to bring.
  char buffer[3] = {};
  SQLINTEGER length = 0;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "sa");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"01004"});
  // A counted text takes exactly that many characters.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text("archive"), 4), SQL_SUCCESS);
  // Four characters of "archive" were passed, so the catalog is "arch". It fits in 16 bytes, and
  // the read is a plain success without the 01004 warning.
  char whole[16] = {};
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, whole, sizeof whole, &length), SQL_SUCCESS);
  EXPECT_STREQ(whole, "arch");
}

TEST_F(OdbcTest, StatementAttributesSetOnTheConnectionAreInherited) {
  connect();
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_STATIC), 0), SQL_SUCCESS)
      << first_message(SQL_HANDLE_DBC, dbc_);
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_MAX_ROWS, as_value(25), 0), SQL_SUCCESS);
  // Made after both attributes were set on the connection, so the values read below can only have
  // come from there or from the statement's defaults.
  SQLHSTMT s = statement();
  struct Case {
    SQLINTEGER attribute;
    SQLULEN expected;
  };
  // Only the cursor type and the row limit were set. The scrollable attribute must agree with the
  // static type, though nobody set it directly.
  const Case cases[] = {
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
      {SQL_ATTR_MAX_ROWS, 25},
      {SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE},
  };
  for (const Case& c : cases) {
    SQLULEN value = 99;
    EXPECT_EQ(SQLGetStmtAttr(s, c.attribute, &value, 0, nullptr), SQL_SUCCESS) << c.attribute;
    EXPECT_EQ(value, c.expected) << c.attribute;
  }
  // A statement attribute may be set through the connection but not read through it: the get is
  // refused with HY024.
  SQLINTEGER value = 0;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CURSOR_TYPE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"HY024"});
}

TEST_F(OdbcTest, StatementAttributesReadBack) {
  connect();
  SQLHSTMT s = statement();
  // The status array and the counter only lend real addresses to the pointer attributes. Nothing
  // is executed or fetched in this test, so they are compared as numbers and not written through.
  SQLUSMALLINT status[4] = {};
  SQLULEN processed = 0;
  struct Case {
    SQLINTEGER attribute;
    SQLULEN initial;
    SQLULEN set;
  };
  // The rows run in order on one statement. SQL_ATTR_ROW_ARRAY_SIZE is already 4 when
  // SQL_ROWSET_SIZE is still expected to be 1, which shows that the two sizes are kept apart.
  const Case cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 0, 5},
      {SQL_ATTR_MAX_LENGTH, 0, 100},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF, SQL_NOSCAN_ON},
      {SQL_ATTR_KEYSET_SIZE, 0, 10},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, SQL_RD_OFF},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_UB_VARIABLE},
      {SQL_ATTR_ROW_ARRAY_SIZE, 1, 4},
      {SQL_ROWSET_SIZE, 1, 3},
      {SQL_ATTR_PARAMSET_SIZE, 1, 6},
      {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, 48},
      {SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 24},
      {SQL_ATTR_ROW_STATUS_PTR, 0, reinterpret_cast<SQLULEN>(status)},
      {SQL_ATTR_ROWS_FETCHED_PTR, 0, reinterpret_cast<SQLULEN>(&processed)},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, 0, reinterpret_cast<SQLULEN>(&processed)},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SENSITIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Statement attributes are read into a full SQLULEN, since some of them are pointers; 99 is no
    // row's initial value, so an unwritten result shows.
    SQLULEN value = 99;
    EXPECT_EQ(SQLGetStmtAttr(s, c.attribute, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, c.initial);
    EXPECT_EQ(SQLSetStmtAttr(s, c.attribute, reinterpret_cast<SQLPOINTER>(c.set), 0), SQL_SUCCESS)
        << first_message(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetStmtAttr(s, c.attribute, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, c.set);
  }
}

TEST_F(OdbcTest, CursorTypeSetsTheCursorAttributes) {
  connect();
  SQLHSTMT s = statement();
  auto read = [&](SQLINTEGER attribute) {
    SQLULEN value = 99;
    EXPECT_EQ(SQLGetStmtAttr(s, attribute, &value, 0, nullptr), SQL_SUCCESS);
    return value;
  };
  // The lock concurrency is set first, to show what each later cursor type does to it:
  // keyset-driven keeps it, while forward-only puts it back to read-only.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
  EXPECT_EQ(read(SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SENSITIVITY), static_cast<SQLULEN>(SQL_SENSITIVE));
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_SCROLLABLE));
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_FORWARD_ONLY), 0), SQL_SUCCESS);
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_NONSCROLLABLE));
  EXPECT_EQ(read(SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SENSITIVITY), static_cast<SQLULEN>(SQL_INSENSITIVE));
  // The engine builds no dynamic cursor: it takes the keyset-driven one and
  // says so.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_DYNAMIC), 0), SQL_SUCCESS_WITH_INFO);
  SQLCHAR state[6] = {};
  SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, nullptr, nullptr, 0, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01S02");
  // The statement was forward-only just before, so the scrollable and sensitive values below must
  // come from the substituted type.
  EXPECT_EQ(read(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_SCROLLABLE));
  EXPECT_EQ(read(SQL_ATTR_CURSOR_SENSITIVITY), static_cast<SQLULEN>(SQL_SENSITIVE));
}

TEST_F(OdbcTest, ApplicationDescriptorsCanBeExchanged) {
  connect();
  SQLHSTMT s = statement();
  // The statement's implicit descriptor, kept so that the one in use after the explicit descriptor
  // is freed can be compared with it.
  SQLHDESC own = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &own, 0, nullptr), SQL_SUCCESS);
  SQLHDESC mine = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &mine), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, s);
  SQLHDESC current = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &current, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(current, mine);
  // Freeing the explicit descriptor gives the statement its own back.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &current, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(current, own);
  // An implicit descriptor cannot be freed and stays usable.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, own), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DESC, own), std::vector<std::string>{"HY017"});
  // Unbinding and resetting work on the statement's own descriptors, so they would fail had the
  // refused free damaged them. SQL_CLOSE succeeds even though no cursor is open.
  EXPECT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
}

TEST_F(OdbcTest, CursorNames) {
  connect();
  SQLHSTMT a = statement();
  SQLHSTMT b = statement();
  char name[32] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetCursorName(a, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length), SQL_SUCCESS);
  // A generated name is the 7 characters "SQL_CUR" followed by 8 hexadecimal digits, 15 in all.
  // The search below starts at position 7 to check only the digits.
  EXPECT_EQ(std::strlen(name), 15u);
  EXPECT_EQ(std::string(name).substr(0, 7), "SQL_CUR");
  EXPECT_EQ(std::string(name).find_first_not_of("0123456789abcdefABCDEF", 7), std::string::npos) << name;

  struct Case {
    const char* name;
    SQLRETURN rc;
    const char* state;
  };
  // The rows rename the same statement in turn. The last two leave it as "sql_cur1", and the
  // checks after the loop rely on that name.
  const Case cases[] = {
      {"orders_cursor", SQL_SUCCESS, ""},
      {"ABCDEFGHIJKLMNOPQR", SQL_SUCCESS, ""},    // 18 characters
      {"ABCDEFGHIJKLMNOPQRS", SQL_ERROR, "34000"},  // 19
      {"SQL_CURSOR", SQL_ERROR, "34000"},
      {"SQLCUR1", SQL_ERROR, "34000"},
      {"sql_cur1", SQL_SUCCESS, ""},  // the reserved prefixes are upper case
      {"sql_cur1", SQL_SUCCESS, ""},  // its own name again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLSetCursorName(a, text(c.name), SQL_NTS), c.rc);
    if (c.rc != SQL_SUCCESS) {
      EXPECT_EQ(states(SQL_HANDLE_STMT, a), std::vector<std::string>{c.state});
    }
  }
  // Names are unique on the connection without regard to case; a refused
  // rename keeps the statement's previous name.
  ASSERT_EQ(SQLSetCursorName(b, text("Upd"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLSetCursorName(a, text("UPD"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, a), std::vector<std::string>{"3C000"});
  ASSERT_EQ(SQLGetCursorName(a, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "sql_cur1");
  // Four bytes take "sql" and the terminator, while the length reports the 8 characters of
  // "sql_cur1".
  char small[4] = {};
  EXPECT_EQ(SQLGetCursorName(a, reinterpret_cast<SQLCHAR*>(small), sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "sql");
  EXPECT_EQ(length, 8);
  // A freed statement's name is free again.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
  // This differs only in case from the "Upd" that statement b held, so it would be refused with
  // 3C000 if freeing b had not released the name.
  EXPECT_EQ(SQLSetCursorName(a, text("upd"), SQL_NTS), SQL_SUCCESS);
}

// Calls in states that refuse them, with the SQLSTATE that comes back.
TEST_F(OdbcTest, StateMachineRefusals) {
  // Each call is given both handles and uses the one it needs; on_statement tells which of them
  // carries the diagnostic.
  struct Case {
    const char* what;
    std::function<SQLRETURN(SQLHDBC, SQLHSTMT)> call;
    bool on_statement;
    const char* state;
  };
  // Before connecting.
  SQLINTEGER value = 0;
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_TRANSLATE_OPTION, as_value(1), 0), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"08003"});
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"08003"});
  // Unlike the translate option, autocommit can be read before there is a connection.
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);

  connect();
  SQLHSTMT s = statement();
  const Case cases[] = {
      {"connect again", [](SQLHDBC d, SQLHSTMT) {
         return SQLConnect(d, text("twtest"), SQL_NTS, nullptr, 0, nullptr, 0);
       }, false, "08002"},
      {"packet size after connect", [](SQLHDBC d, SQLHSTMT) {
         return SQLSetConnectAttr(d, SQL_ATTR_PACKET_SIZE, as_value(512), 0);
       }, false, "HY011"},
      {"asynchronous connection", [](SQLHDBC d, SQLHSTMT) {
         return SQLSetConnectAttr(d, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0);
       }, false, "IM001"},
      {"unknown connection attribute", [](SQLHDBC d, SQLHSTMT) {
         // The same unknown number gives HY024 on a connection but HY096 on a statement, in the
         // row further down.
         return SQLSetConnectAttr(d, 4711, as_value(1), 0);
       }, false, "HY024"},
      {"row number without cursor", [](SQLHDBC, SQLHSTMT st) {
         // The statement has executed nothing, so there is no cursor whose row number could be
         // given.
         SQLULEN n = 0;
         return SQLGetStmtAttr(st, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr);
       }, true, "24000"},
      {"asynchronous statement", [](SQLHDBC, SQLHSTMT st) {
         return SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0);
       }, true, "HYC00"},
      {"unknown statement attribute", [](SQLHDBC, SQLHSTMT st) {
         return SQLSetStmtAttr(st, 4711, as_value(1), 0);
       }, true, "HY096"},
      {"null cursor name", [](SQLHDBC, SQLHSTMT st) { return SQLSetCursorName(st, nullptr, SQL_NTS); },
       true, "HY009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(dbc_, s), SQL_ERROR);
    if (c.on_statement) {
      // Comparing the whole list requires exactly one record, so a diagnostic left over from an
      // earlier row would fail the test as well.
      EXPECT_EQ(states(SQL_HANDLE_STMT, s), std::vector<std::string>{c.state});
    } else {
      EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{c.state});
    }
  }
  // The refused attempts to switch on asynchronous execution must have changed nothing: both
  // handles still read 0, and async starts at 9 so that the answer has to be written.
  SQLULEN async = 9;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, &async, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(async, 0u);
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace tw::testing
