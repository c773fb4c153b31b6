// The diagnostic entry points: records read by number and field, and the
// ODBC 2 SQLError that walks them last first with ODBC 2 SQLSTATEs.
#include <cstring>
#include <string>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

// Looks a function up in the driver library itself, so that a call through it bypasses the driver
// manager. RTLD_NOLOAD yields a handle only if the library is already loaded, and dlclose gives
// back just that extra reference, so the pointer stays valid only while the connection keeps the
// driver loaded.
template <class Function>
Function driver_entry(const char* name) {
  void* h = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  auto f = reinterpret_cast<Function>(dlsym(h, name));
  dlclose(h);
  return f;
}

TEST_F(OdbcTest, DiagnosticFieldsAndOrigins) {
  connect();
  struct Case {
    SQLINTEGER attribute;
    const char* state;
    const char* origin;
  };
  // The class origin follows the first two characters of the SQLSTATE: HY belongs to ISO 9075, IM
  // to ODBC.
  const Case cases[] = {
      {4711, "HY024", "ISO 9075"},
      {SQL_ATTR_ASYNC_ENABLE, "IM001", "ODBC 3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_EQ(SQLSetConnectAttr(dbc_, c.attribute, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    SQLINTEGER number = 0;
    // Record 0 is the header, which holds the record count. It is still 1 in the second case,
    // because each failing call replaces the records of the one before.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    char text[64] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SQLSTATE, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, c.state);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, c.origin);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 2, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  }
}

TEST_F(OdbcTest, SqlErrorWalksTheRecordsInOdbc2States) {
  connect();
  // The driver's entry points need the driver's own connection handle; dbc_ belongs to the driver
  // manager.
  SQLHANDLE driver = nullptr;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr)));
  auto set = driver_entry<SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetConnectAttr");
  auto error = driver_entry<SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                          SQLSMALLINT, SQLSMALLINT*)>("SQLError");
  // Reads one record through the connection handle alone. The state buffer holds five characters
  // and the terminator, and starts empty, so "00000" at the end of the walk was written by the
  // driver.
  auto next = [&](SQLRETURN expected_rc) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[256] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(error(nullptr, driver, nullptr, state, &native, message, sizeof message, &length), expected_rc);
    return std::string(reinterpret_cast<char*>(state));
  };
  ASSERT_EQ(set(driver, 4711, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(next(SQL_SUCCESS), "S1009");  // HY024
  EXPECT_EQ(next(SQL_NO_DATA), "00000");
  EXPECT_EQ(next(SQL_SUCCESS), "S1009");  // and again from the last record
  EXPECT_EQ(next(SQL_NO_DATA), "00000");
  ASSERT_EQ(set(driver, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
  EXPECT_EQ(next(SQL_SUCCESS), "IM001");  // not in the table: unchanged
  EXPECT_EQ(next(SQL_NO_DATA), "00000");
  // Without any handle there is no record list to walk, which is an error and not SQL_NO_DATA.
  EXPECT_EQ(error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
}

}  // namespace
}  // namespace tw::testing
