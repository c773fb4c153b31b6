// Several connections, each used by a thread of its own, run statements at
// once: the engine's calls on different connections take no common lock, so
// whatever they share in the process must stay sound under that.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

constexpr int kRows = 40;

// The driver manager's threading setting for the driver ("" for its default).
class ConcurrentConnectionsTest : public OdbcTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("odbcinst.ini")) << "[Tarnwick]\nDriver=" << kDriverLibrary << "\n" << GetParam();
    std::ostringstream tables;
    tables << "table T\ncolumn ID INTEGER NOT NULL\ncolumn NAME VARCHAR(20)\nkey ID\n";
    for (int i = 1; i <= kRows; ++i) tables << "row " << i << "|n" << i << "\n";
    std::ofstream(dir_.file("tables.txt")) << tables.str();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
  }
};

struct Client {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
};

// Each thread, on its own environment and connection, compiles and runs
// short statements over and over and checks every answer.
TEST_P(ConcurrentConnectionsTest, ShortStatementsOnSeveralConnectionsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<Client> clients(kThreads);
  for (Client& c : clients) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc), SQL_SUCCESS);
    const SQLRETURN rc = SQLConnect(c.dbc, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, c.dbc);
  }

  std::atomic<int> failures{0};
  auto work = [&](int n) {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, clients[n].dbc, &s) != SQL_SUCCESS) {
      ++failures;
      return;
    }
    for (int round = 0; round < 150; ++round) {
      const int id = 1 + (n * 7 + round) % kRows;
      const std::string query = "SELECT ID, NAME, ID + " + std::to_string(round) +
                                " FROM T WHERE ID = " + std::to_string(id) + " OR NAME = 'none'";
      if (SQLExecDirect(s, text(query.c_str()), SQL_NTS) != SQL_SUCCESS) {
        ++failures;
        break;
      }
      SQLINTEGER got = 0;
      SQLINTEGER sum = 0;
      SQLLEN length = 0;
      char name[16] = {};
      if (SQLFetch(s) != SQL_SUCCESS || SQLGetData(s, 1, SQL_C_SLONG, &got, 0, &length) != SQL_SUCCESS ||
          SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length) != SQL_SUCCESS ||
          SQLGetData(s, 3, SQL_C_SLONG, &sum, 0, &length) != SQL_SUCCESS || got != id ||
          name != "n" + std::to_string(id) || sum != id + round || SQLFetch(s) != SQL_NO_DATA) {
        ++failures;
      }
      SQLFreeStmt(s, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) threads.emplace_back(work, n);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  for (Client& c : clients) {
    SQLDisconnect(c.dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, c.dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, c.env);
  }
}

// The driver manager's default, and no serialising by it at all.
INSTANTIATE_TEST_SUITE_P(Threading, ConcurrentConnectionsTest, ::testing::Values("", "Threading=0\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "DriverManagerDefault" : "NoDriverManagerLock");
                         });

}  // namespace
}  // namespace tw::testing
