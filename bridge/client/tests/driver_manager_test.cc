// The driver loaded by the real unixODBC driver manager, with odbcinst.ini
// and odbc.ini in the test's folder. A connect attempt to a data source
// that names no bridge server makes the driver manager load the driver, make
// its environment and connection, hand over the attributes set before
// connecting, see the driver refuse, and free both again.
#include <regex>

#include "bridge/client/tests/client_fixture.h"

namespace tw::bridge::client::testing {
namespace {

class DriverManagerTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    write_ini("[vab]\nDriver=Tarnwick Vablink\nDescription=bridge\n");
  }

  static size_t count(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                             std::sregex_iterator()));
  }
};

TEST_F(DriverManagerTest, AttributesSetBeforeConnectingReachTheDriver) {
  SQLHENV env = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  SQLHDBC dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, as_value(33), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  EXPECT_FALSE(SQL_SUCCEEDED(SQLConnect(dbc, as_text("vab"), SQL_NTS, nullptr, 0, nullptr, 0)));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

  const std::string log = trace();
  // The driver's own environment and connection, made and freed in order.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("-SQLAllocHandle\\(1,\\(nil\\),(0x[0-9a-f]+)\\)=0\n")))
      << log;
  const std::string driver_env = m[1];
  ASSERT_TRUE(std::regex_search(
      log, m, std::regex("-SQLAllocHandle\\(2," + driver_env + ",(0x[0-9a-f]+)\\)=0\n")))
      << log;
  const std::string driver_dbc = m[1];
  const std::string expected[] = {
      "SQLSetEnvAttr(" + driver_env + ",200,0x3,",
      "SQLAllocHandle(2, " + driver_env,
      "SQLSetConnectAttr(" + driver_dbc + ",103,0x21,",
      "SQLSetConnectAttr(" + driver_dbc + ",102,(nil),",
      "SQLFreeHandle(2," + driver_dbc + ")\n-SQLFreeHandle()=0\n",
      "SQLFreeHandle(1," + driver_env + ")\n-SQLFreeHandle()=0\n"};
  size_t at = 0;
  for (const std::string& e : expected) {
    const size_t found = log.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\n" << log;
    at = found + e.size();
  }
  // The driver refused the connect; every other call of the
  // driver manager succeeded (the diagnostics, read with SQLError, end
  // with SQL_NO_DATA).
  EXPECT_EQ(count(log, "-SQLDriverConnect\\(\\)=-1\n"), 1u) << log;
  EXPECT_EQ(count(log, "\n-SQL(?!Connect\\(|DriverConnect\\(|GetDiagRec\\(|Error\\(\\)=100\n|GetDiagField\\(\\)=SQL_SUCCESS )"
                       "\\w+\\([^\n]*\\)=[^0]"),
            0u)
      << log;
}

TEST_F(DriverManagerTest, SeveralEnvironmentsAndConnectionsAreMadeAndFreed) {
  // Two environments of the application with two connections each, every
  // one of them made to try a connect; freed in another order than made.
  SQLHENV envs[2] = {};
  SQLHDBC dbcs[4] = {};
  for (int e = 0; e < 2; ++e) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &envs[e]), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(envs[e], SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, envs[e], &dbcs[e * 2 + c]), SQL_SUCCESS);
    }
  }
  for (SQLHDBC d : dbcs) {
    EXPECT_FALSE(SQL_SUCCEEDED(SQLConnect(d, as_text("vab"), SQL_NTS, nullptr, 0, nullptr, 0)));
  }
  for (int i : {2, 0, 3, 1}) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbcs[i]), SQL_SUCCESS);
  for (SQLHENV e : envs) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, e), SQL_SUCCESS);

  const std::string log = trace();
  const size_t made_envs = count(log, "-SQLAllocHandle\\(1,");
  const size_t made_dbcs = count(log, "-SQLAllocHandle\\(2,");
  EXPECT_GE(made_envs, 1u) << log;
  EXPECT_EQ(made_dbcs, 4u) << log;
  EXPECT_EQ(count(log, "SQLFreeHandle\\(1,"), made_envs) << log;
  EXPECT_EQ(count(log, "SQLFreeHandle\\(2,"), made_dbcs) << log;
  EXPECT_EQ(count(log, "-SQLFreeHandle\\(\\)=0"), made_envs + made_dbcs) << log;
}

}  // namespace
}  // namespace tw::bridge::client::testing
