// Character parameters sent as NUL-ended (SQL_NTS) whose NUL did not fit the
// server's buffer: the driver is given the characters that came, by length,
// and never reads past the buffer (the daemon runs under the sanitizers).
#include <string>

#include "bridge/server/tests/odbc_session.h"

namespace tw::bridge::server::testing {
namespace {

class UnendedText : public SqliteSession {};

TEST_F(UnendedText, ATextFillingItsBufferReachesTheDriverWhole) {
  struct Case {
    const char* what;
    int16_t c_type;
    int16_t sql_type;
    std::string bytes;    // exactly the buffer: 300 bytes, no terminator
    const char* stored;   // the value's length as SQLite reads it back
  } cases[] = {
      {"characters", SQL_C_CHAR, SQL_VARCHAR, std::string(300, 'x'), "300"},
      {"wide characters", SQL_C_WCHAR, SQL_WVARCHAR, [] {
         std::string wide;
         for (int i = 0; i < 150; ++i) wide += std::string("y\0", 2);
         return wide;
       }(), "150"},
  };
  open_statement();
  ASSERT_NE(stmt_, 0u);
  ASSERT_EQ(exec("CREATE TABLE t(name VARCHAR(300))"), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t emptied = exec("DELETE FROM t");
    ASSERT_TRUE(emptied == SQL_SUCCESS || emptied == SQL_NO_DATA) << emptied;
    // No buffer length: the server sizes the buffer by the column size.
    ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1, 300, 0, 0, 1),
              SQL_SUCCESS);
    ASSERT_EQ(sql_prepare(link_, stmt_, RPC_NTS, "INSERT INTO t VALUES (?)", RPC_NTS), SQL_SUCCESS);
    int32_t nts = SQL_NTS;
    std::string data = c.bytes;
    RPCWVElement elements[3] = {{&nts, 4, 16}, {&nts, 4, 16}, {data.data(), 300, 4}};
    ASSERT_EQ(synch_bound_paramswv(link_, stmt_, 3, elements), SQL_SUCCESS)
        << last_diag_rec(link_, SQL_HANDLE_STMT, stmt_).message;
    ASSERT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS) << last_diag_rec(link_, SQL_HANDLE_STMT, stmt_).message;
    EXPECT_EQ(direct_rows("test", "SELECT length(name) FROM t"), (std::vector<std::string>{c.stored}));
    ASSERT_EQ(sql_free_stmt(link_, stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace tw::bridge::server::testing
