// Describing results and parameters and managing the cursor through the
// bridge, against SQLite's ODBC driver and PostgreSQL: what the bridge
// answers is what a direct connection answers, and what the client keeps
// of its own (descriptor records, flags) follows SQLFreeStmt.
#include <functional>

#include "bridge/client/tests/statement_fixture.h"
#include "bridge/client/vabc_transfer.h"

namespace tw::bridge::client::testing {
namespace {

const auto kTargets = ::testing::Values(Target::sqlite, Target::postgres);

// Filled into every SQLLEN or SQLULEN cell first, so that a cell written in
// 32 bits shows.
constexpr SQLLEN kPattern = static_cast<SQLLEN>(0x5a5a5a5a5a5a5a5aLL);

const char* const kTable =
    "CREATE TABLE d (id INTEGER NOT NULL, a_rather_long_column_name VARCHAR(20), amount NUMERIC(12,2), "
    "big BIGINT, day DATE)";
const char* const kSelect = "SELECT id, a_rather_long_column_name, amount, big, day FROM d";

std::string cell(SQLLEN v) { return v == kPattern ? "untouched" : std::to_string(v); }

// Everything SQLNumResultCols, SQLDescribeCol and SQLColAttribute say of the
// statement's result set, one line per answer.
std::vector<std::string> describe(SQLHSTMT s) {
  std::vector<std::string> out;
  SQLSMALLINT columns = -1;
  const SQLRETURN counted = SQLNumResultCols(s, &columns);
  out.push_back("columns " + std::to_string(counted) + " " + std::to_string(columns));
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    const std::string at = std::to_string(c) + ": ";
    SQLCHAR name[64] = "";
    SQLSMALLINT length = -1, type = 0, digits = -1, nullable = -1;
    SQLULEN size = static_cast<SQLULEN>(kPattern);
    SQLRETURN rc = SQLDescribeCol(s, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
    out.push_back(at + std::to_string(rc) + " " + reinterpret_cast<char*>(name) + " " + std::to_string(length) +
                  " type " + std::to_string(type) + " size " + cell(static_cast<SQLLEN>(size)) + " digits " +
                  std::to_string(digits) + " nullable " + std::to_string(nullable));
    // Cut to four characters and the NUL: 01004 and the whole length.
    SQLCHAR cut[5] = "";
    rc = SQLDescribeCol(s, c, cut, sizeof cut, &length, nullptr, nullptr, nullptr, nullptr);
    out.push_back(at + "cut " + std::to_string(rc) + " " + reinterpret_cast<char*>(cut) + " " +
                  std::to_string(length) + " " + ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, s)));
    for (SQLUSMALLINT field : {SQL_DESC_NAME, SQL_DESC_LABEL, SQL_DESC_TYPE_NAME, SQL_DESC_BASE_COLUMN_NAME}) {
      SQLCHAR text[64] = "";
      SQLSMALLINT text_length = -1;
      rc = SQLColAttribute(s, c, field, text, sizeof text, &text_length, nullptr);
      out.push_back(at + "text " + std::to_string(field) + " " + std::to_string(rc) + " " +
                    reinterpret_cast<char*>(text) + " " + std::to_string(text_length));
    }
    for (SQLUSMALLINT field : {SQL_DESC_CONCISE_TYPE, SQL_DESC_TYPE, SQL_DESC_LENGTH, SQL_DESC_OCTET_LENGTH,
                               SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_NULLABLE, SQL_DESC_UNSIGNED,
                               SQL_DESC_DISPLAY_SIZE, SQL_DESC_COUNT}) {
      SQLLEN number = kPattern;
      rc = SQLColAttribute(s, c, field, nullptr, 0, nullptr, &number);
      out.push_back(at + "number " + std::to_string(field) + " " + std::to_string(rc) + " " + cell(number));
    }
  }
  return out;
}

// What SQLNumParams and SQLDescribeParam say of a prepared statement.
std::vector<std::string> describe_parameters(SQLHSTMT s) {
  std::vector<std::string> out;
  SQLSMALLINT count = -1;
  const SQLRETURN counted = SQLNumParams(s, &count);
  out.push_back("parameters " + std::to_string(counted) + " " + std::to_string(count));
  for (SQLUSMALLINT p = 1; p <= count; ++p) {
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = static_cast<SQLULEN>(kPattern);
    const SQLRETURN rc = SQLDescribeParam(s, p, &type, &size, &digits, &nullable);
    out.push_back(std::to_string(p) + ": " + std::to_string(rc) + " type " + std::to_string(type) + " size " +
                  cell(static_cast<SQLLEN>(size)) + " digits " + std::to_string(digits) + " nullable " +
                  std::to_string(nullable));
  }
  return out;
}

class Description : public DmStatementTest {};

TEST_P(Description, OfColumnsAndParametersIsADirectConnections) {
  ASSERT_TRUE(run(kTable));
  ASSERT_TRUE(run("INSERT INTO d VALUES (1, 'x', 12.5, 9007199254740993, '2001-08-21')"));
  const std::vector<std::string> expected = direct(
      direct_, [](SQLHSTMT s) { return SQLExecDirect(s, as_text(kSelect), SQL_NTS); }, describe);
  ASSERT_TRUE(run(kSelect));
  const std::vector<std::string> got = describe(app_);
  EXPECT_EQ(got, expected);
  // The answers are the columns', not empty ones alike on both sides.
  ASSERT_GT(got.size(), 18u);
  EXPECT_EQ(got[0], "columns 0 5");
  // psqlODBC cuts with 01004 and the whole length; SQLite's driver gives
  // the cut length alone, through the bridge as directly.
  EXPECT_EQ(got[18].substr(0, 14), "2: cut " + std::string(postgres() ? "1" : "0") + " a_ra ");
  if (postgres()) {
    EXPECT_NE(got[18].find("a_ra 25 { \"01004"), std::string::npos) << got[18];
  }
  ASSERT_EQ(SQLFreeStmt(app_, SQL_CLOSE), SQL_SUCCESS);

  const char* const insert = "INSERT INTO d VALUES (?, ?, ?, ?, ?)";
  const std::vector<std::string> parameters = direct(
      direct_, [&](SQLHSTMT s) { return SQLPrepare(s, as_text(insert), SQL_NTS); }, describe_parameters);
  ASSERT_EQ(SQLPrepare(app_, as_text(insert), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(describe_parameters(app_), parameters);
  EXPECT_EQ(parameters.front(), "parameters 0 5");
}

INSTANTIATE_TEST_SUITE_P(Targets, Description, kTargets, target_name);

// The client loaded alone, so that the test reaches its records and its own
// refusals.
class ClientCursor : public LoadedClientTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib_.load();
    bind(free_stmt_, "SQLFreeStmt");
    bind(close_cursor_, "SQLCloseCursor");
    bind(describe_col_, "SQLDescribeCol");
    bind(col_attribute_, "SQLColAttribute");
    bind(describe_param_, "SQLDescribeParam");
    bind(get_cursor_name_, "SQLGetCursorName");
    bind(set_cursor_name_, "SQLSetCursorName");
    bind(exec_direct_, "SQLExecDirect");
    bind(prepare_, "SQLPrepare");
    bind(execute_, "SQLExecute");
    bind(bind_col_, "SQLBindCol");
    bind(bind_parameter_, "SQLBindParameter");
    bind(set_attr_, "SQLSetStmtAttr");
    bind(get_attr_, "SQLGetStmtAttr");
    connect_client();
  }

  vabc_desc* ard() const { return static_cast<vabc_desc*>(stmt()->ard); }
  vabc_desc* apd() const { return static_cast<vabc_desc*>(stmt()->apd); }
  // The statement's records as its diagnostics give them: the client's and
  // the server's.
  std::vector<std::string> statement_diags() {
    std::vector<std::string> out;
    for (const Diag& d : diag_records(lib_.GetDiagRec, SQL_HANDLE_STMT, stmt_h_)) {
      out.push_back(d.state + "/" + std::to_string(d.native));
    }
    return out;
  }
  ::testing::AssertionResult run(const char* sql) {
    const SQLRETURN rc = exec_direct_(stmt_h_, as_text(sql), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << ": " << rc << ::testing::PrintToString(statement_diags());
  }

  decltype(&::SQLFreeStmt) free_stmt_ = nullptr;
  decltype(&::SQLCloseCursor) close_cursor_ = nullptr;
  decltype(&::SQLDescribeCol) describe_col_ = nullptr;
  decltype(&::SQLColAttribute) col_attribute_ = nullptr;
  decltype(&::SQLDescribeParam) describe_param_ = nullptr;
  decltype(&::SQLGetCursorName) get_cursor_name_ = nullptr;
  decltype(&::SQLSetCursorName) set_cursor_name_ = nullptr;
  decltype(&::SQLExecDirect) exec_direct_ = nullptr;
  decltype(&::SQLPrepare) prepare_ = nullptr;
  decltype(&::SQLExecute) execute_ = nullptr;
  decltype(&::SQLBindCol) bind_col_ = nullptr;
  decltype(&::SQLBindParameter) bind_parameter_ = nullptr;
  decltype(&::SQLSetStmtAttr) set_attr_ = nullptr;
  decltype(&::SQLGetStmtAttr) get_attr_ = nullptr;
};

TEST_P(ClientCursor, FreeStmtResetsBothEnds) {
  ASSERT_TRUE(run("CREATE TABLE f (i INTEGER, c VARCHAR(10))"));
  ASSERT_TRUE(run("INSERT INTO f VALUES (1, 'a')"));
  ASSERT_TRUE(run("SELECT i, c FROM f"));
  // Closed on the server: the cursor is gone, the next query runs.
  stmt()->block_cursor = 3;
  ASSERT_EQ(free_stmt_(stmt_h_, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(stmt()->block_cursor, -1);
  EXPECT_EQ(close_cursor_(stmt_h_), SQL_ERROR);
  EXPECT_EQ(statement_diags(), std::vector<std::string>{"24000/0"});
  ASSERT_TRUE(run("SELECT i, c FROM f"));
  stmt()->block_cursor = 3;
  EXPECT_EQ(close_cursor_(stmt_h_), SQL_SUCCESS);
  EXPECT_EQ(stmt()->block_cursor, -1);

  // Unbound: every record's buffers cleared, the unbound records dropped.
  SQLINTEGER i = 0;
  SQLCHAR c[11] = "";
  SQLLEN indicator = 0;
  ASSERT_EQ(bind_col_(stmt_h_, 1, SQL_C_SLONG, &i, 0, &indicator), SQL_SUCCESS);
  ASSERT_EQ(bind_col_(stmt_h_, 2, SQL_C_CHAR, c, sizeof c, &indicator), SQL_SUCCESS);
  ASSERT_EQ(ard()->count, 2);
  // While block fetching, the bound columns are the client's own: kept.
  stmt()->flags |= VAB_STMT_BLOCK_MODE;
  EXPECT_EQ(free_stmt_(stmt_h_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(ard()->records[2].data_ptr, c);
  stmt()->flags &= ~VAB_STMT_BLOCK_MODE;
  ASSERT_EQ(free_stmt_(stmt_h_, SQL_UNBIND), SQL_SUCCESS);
  for (int16_t r = 1; r < ard()->allocated_records; ++r) {
    EXPECT_EQ(ard()->records[r].data_ptr, nullptr) << r;
    EXPECT_EQ(ard()->records[r].octet_length_ptr, nullptr) << r;
    EXPECT_EQ(ard()->records[r].indicator_ptr, nullptr) << r;
    EXPECT_EQ(ard()->records[r].octet_length, 0) << r;
  }
  EXPECT_EQ(ard()->count, 0);

  // Parameters reset on both ends: the client sends none and no longer
  // reads output parameters back, and the server's driver has none bound.
  ASSERT_EQ(prepare_(stmt_h_, as_text("INSERT INTO f VALUES (?, 'p')"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER value = 2;
  ASSERT_EQ(bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(execute_(stmt_h_), SQL_SUCCESS) << ::testing::PrintToString(statement_diags());
  ASSERT_EQ(free_stmt_(stmt_h_, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(apd()->count, 0);
  EXPECT_EQ(apd()->records[1].data_ptr, nullptr);
  EXPECT_NE(stmt()->flags & VAB_STMT_NO_OUTPUT_PARAMS, 0);
  EXPECT_EQ(execute_(stmt_h_), SQL_ERROR);
  EXPECT_EQ(read_back("SELECT i, c FROM f ORDER BY i"), (std::vector<std::string>{"1|a", "2|p"}));

  // Dropped: freed on the server once, the handle gone on the client.
  ASSERT_EQ(free_stmt_(stmt_h_, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(free_stmt_(stmt_h_, SQL_CLOSE), SQL_INVALID_HANDLE);
  stmt_h_ = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &stmt_h_), SQL_SUCCESS);
  EXPECT_TRUE(run("SELECT i FROM f"));
}

TEST_P(ClientCursor, NamesAreSetAndReadBack) {
  SQLCHAR name[32] = "";
  SQLSMALLINT length = -1;
  const SQLRETURN set = set_cursor_name_(stmt_h_, as_text("bridge_cursor"), SQL_NTS);
  if (!postgres()) {
    // SQLite's driver has no cursor names: its refusal comes back as it stands.
    EXPECT_EQ(set, SQL_ERROR);
    EXPECT_EQ(statement_diags(), std::vector<std::string>{"IM001/0"});
    return;
  }
  ASSERT_EQ(set, SQL_SUCCESS) << ::testing::PrintToString(statement_diags());
  ASSERT_EQ(get_cursor_name_(stmt_h_, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "bridge_cursor");
  EXPECT_EQ(length, 13);
  // A name of four bytes of a longer text.
  ASSERT_EQ(set_cursor_name_(stmt_h_, as_text("abcdefgh"), 4), SQL_SUCCESS);
  ASSERT_EQ(get_cursor_name_(stmt_h_, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "abcd");
  // Cut to the buffer, with the whole length.
  SQLCHAR small[3] = "";
  EXPECT_EQ(get_cursor_name_(stmt_h_, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(small), "ab");
  EXPECT_EQ(length, 4);
  // Block fetching: the name is given with the client's warning.
  stmt()->flags |= VAB_STMT_BLOCK_MODE;
  EXPECT_EQ(get_cursor_name_(stmt_h_, name, sizeof name, &length), SQL_SUCCESS_WITH_INFO);
  stmt()->flags &= ~VAB_STMT_BLOCK_MODE;
  const std::vector<Diag> d = diags(stmt()->errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "HY000");
  EXPECT_EQ(d[0].native, 31);
  EXPECT_NE(d[0].message.find("]General warning: Cursor operations in block fetch mode will not work (GetCursorName)"),
            std::string::npos)
      << d[0].message;
}

TEST_P(ClientCursor, ArgumentErrorsAreAnsweredOnTheClient) {
  ASSERT_TRUE(run("SELECT 1 AS one"));
  SQLCHAR text[16] = "untouched";
  SQLSMALLINT length = 0;
  SQLLEN number = kPattern;
  SQLSMALLINT type = 0;
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    const char* state;
  };
  const Case cases[] = {
      {"describe into a negative buffer",
       [&] { return describe_col_(stmt_h_, 1, text, -1, &length, nullptr, nullptr, nullptr, nullptr); }, "HY090"},
      {"an attribute of no class", [&] { return col_attribute_(stmt_h_, 1, 1007, text, 16, &length, &number); },
       "HY091"},
      {"a text attribute into a negative buffer",
       [&] { return col_attribute_(stmt_h_, 1, SQL_DESC_NAME, text, -5, &length, nullptr); }, "HY090"},
      {"parameter 0", [&] { return describe_param_(stmt_h_, 0, &type, nullptr, nullptr, nullptr); }, "07009"},
      {"free option 9", [&] { return free_stmt_(stmt_h_, 9); }, "HY092"},
      {"cursor name into a negative buffer", [&] { return get_cursor_name_(stmt_h_, text, -1, &length); },
       "HY090"},
      {"no cursor name", [&] { return set_cursor_name_(stmt_h_, nullptr, SQL_NTS); }, "HY009"},
      {"cursor name of length -7", [&] { return set_cursor_name_(stmt_h_, as_text("c"), -7); }, "HY090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(states(stmt()->errors), std::vector<std::string>{c.state});
  }
  EXPECT_STREQ(reinterpret_cast<char*>(text), "untouched");
  EXPECT_EQ(number, kPattern);
  // A text attribute of SQL_NTS length is taken; a numeric one fills the
  // whole cell and touches no character buffer.
  EXPECT_TRUE(SQL_SUCCEEDED(col_attribute_(stmt_h_, 1, SQL_DESC_NAME, text, SQL_NTS, &length, nullptr)));
  EXPECT_TRUE(SQL_SUCCEEDED(col_attribute_(stmt_h_, 1, SQL_DESC_NULLABLE, text, 16, &length, &number)));
  EXPECT_STREQ(reinterpret_cast<char*>(text), "untouched");
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 2);
  // Into no buffer: only the length comes back.
  length = -1;
  ASSERT_TRUE(SQL_SUCCEEDED(col_attribute_(stmt_h_, 1, SQL_DESC_NAME, nullptr, 0, &length, nullptr)));
  EXPECT_EQ(length, 3);
}

// After an ODBC 2 preparation the descriptions come from what it cached;
// a parameter the cache does not hold is asked of the server.
TEST_P(ClientCursor, ParameterDescriptionsAnswerFromTheCache) {
  ASSERT_TRUE(run("CREATE TABLE p (i INTEGER, c VARCHAR(10))"));
  static_cast<vabc_env*>(env_h_)->odbc_version = SQL_OV_ODBC2;
  ASSERT_EQ(prepare_(stmt_h_, as_text("INSERT INTO p VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  auto* cached = static_cast<param_description*>(stmt()->param_descriptions);
  ASSERT_NE(cached, nullptr);
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = static_cast<SQLULEN>(kPattern);
  ASSERT_EQ(describe_param_(stmt_h_, static_cast<SQLUSMALLINT>(cached->number), &type, &size, &digits, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, cached->sql_type);
  EXPECT_EQ(size, static_cast<SQLULEN>(cached->size));
  // Marked in the cache only: the answer is the cache's.
  cached->size = 77;
  ASSERT_EQ(describe_param_(stmt_h_, static_cast<SQLUSMALLINT>(cached->number), &type, &size, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(size, 77u);
  // Beyond the statement's parameters: the server's refusal.
  EXPECT_EQ(describe_param_(stmt_h_, 9, &type, &size, nullptr, nullptr), SQL_ERROR);
  EXPECT_FALSE(statement_diags().empty());
}

// A user descriptor freed while it is a statement's ARD or APD gives the
// statement its own back at once, so that a descriptor made later at the
// freed address is never taken for it. SQLite's driver makes no explicit
// descriptors.
class UserDescriptor : public ClientCursor {};

TEST_P(UserDescriptor, FreedGivesTheImplicitOneBack) {
  void* const own_ard = stmt()->ard;
  void* const own_apd = stmt()->apd;
  SQLHANDLE user = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &user), SQL_SUCCESS);
  ASSERT_EQ(set_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
  ASSERT_EQ(set_attr_(stmt_h_, SQL_ATTR_APP_PARAM_DESC, user, 0), SQL_SUCCESS);
  ASSERT_EQ(stmt()->ard, user);
  ASSERT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
  EXPECT_EQ(stmt()->ard, own_ard);
  EXPECT_EQ(stmt()->apd, own_apd);
  SQLHANDLE later = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &later), SQL_SUCCESS);
  SQLHANDLE got = SQL_NULL_HANDLE;
  ASSERT_EQ(get_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, own_ard);
  SQLINTEGER column = 0;
  ASSERT_EQ(bind_col_(stmt_h_, 1, SQL_C_SLONG, &column, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(static_cast<vabc_desc*>(own_ard)->count, 1);
  EXPECT_EQ(static_cast<vabc_desc*>(later)->count, 0);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, later), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Targets, ClientCursor, kTargets, target_name);
INSTANTIATE_TEST_SUITE_P(Targets, UserDescriptor, ::testing::Values(Target::postgres), target_name);

}  // namespace
}  // namespace tw::bridge::client::testing
