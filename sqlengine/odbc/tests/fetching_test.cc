// Fetching and positioning: SQLBindCol over the ARD, the state checks and
// the routing of SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLGetData and
// SQLSetPos to the statement's row source, SQLCloseCursor, SQLFreeStmt
// (SQL_CLOSE), SQLCancel and SQLBulkOperations; then rows of a table of the
// test storage driver fetched through the driver manager in every
// orientation, with row status, rows fetched, bookmarks and pieces.
//
// The state and routing tests call the driver's entry points directly on a
// statement put in the state under test (the driver manager keeps states of
// its own and would answer first); a row source of the test stands in for
// the result set there.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_handles.h"
#include "tw/plan_records.h"

namespace tw::testing {
namespace {

constexpr int kRows = 250;

// A text longer than any one piece an application reads at first.
std::string long_text() {
  std::string s;
  for (int i = 0; i < 9000; ++i) s += static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// T: ID 1..250 in order, NAME "n<ID>"; one row of W with a text; V with a
// row of values, one of NULLs and one of an empty text; X with long texts.
std::string table_file() {
  std::ostringstream out;
  out << "table T\ncolumn ID INTEGER NOT NULL\ncolumn NAME VARCHAR(20)\nkey ID\n";
  for (int i = 1; i <= kRows; ++i) out << "row " << i << "|n" << i << "\n";
  out << "table W\ncolumn TXT VARCHAR(20)\nrow abcdefghij\n";
  out << "table V\ncolumn K INTEGER NOT NULL\ncolumn S VARCHAR(12)\ncolumn N INTEGER\ncolumn P DOUBLE\nkey K\n"
         "row 1|shelf 7|-2147483648|1234.56\nrow 2|\\N|\\N|\\N\nrow 3||42|0.1\n";
  out << "table X\ncolumn K INTEGER NOT NULL\ncolumn L LONGVARCHAR\nkey K\nrow 1|abcdefghijklmnopqrstuvwxyz\n"
         "row 2|" << long_text() << "\n";
  return out.str();
}

// What the row source of the test saw on its last call, and what it answers.
struct SourceCall {
  int calls = 0;
  int32_t orientation = 0;
  int32_t offset = 0;
  SQLULEN array_size = 0;
  SQLULEN* processed = nullptr;
  SQLUSMALLINT* statuses = nullptr;
  int32_t in_extended_fetch = 0;
  int32_t in_setpos_fetch = 0;
};
SourceCall g_seen;
int32_t g_answer = 0;

int32_t test_source(engine_statement* s, int32_t orientation, int32_t offset) {
  ++g_seen.calls;
  g_seen.orientation = orientation;
  g_seen.offset = offset;
  g_seen.array_size = s->ard->array_size;
  g_seen.processed = s->ird_current->rows_processed_ptr;
  g_seen.statuses = s->ird_current->array_status_ptr;
  g_seen.in_extended_fetch = s->in_extended_fetch;
  g_seen.in_setpos_fetch = s->in_setpos_fetch;
  return g_answer;
}

// An entry point of the driver itself, not the driver manager's.
template <class F>
F driver_entry(const char* name) {
  void* h = dlopen(kDriverLibrary, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  auto f = reinterpret_cast<F>(dlsym(h, name));
  dlclose(h);
  EXPECT_NE(f, nullptr) << name;
  return f;
}

using Fetch = SQLRETURN (*)(SQLHSTMT);
using FetchScroll = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT, SQLLEN);
using ExtendedFetch = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*);
using GetData = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
using SetPos = SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
using StmtCall = SQLRETURN (*)(SQLHSTMT);
using BindCol = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
using FreeStmt = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
using BulkOperations = SQLRETURN (*)(SQLHSTMT, SQLSMALLINT);

class FetchTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
    g_seen = SourceCall{};
    g_answer = 0;
  }

  void TearDown() override {
    // A statement put in a state by hand goes back to its prepared state
    // without the row source of the test before the driver manager frees it.
    if (forged_ != nullptr) {
      if (plan() != nullptr) plan()->fetcher = nullptr;
      forged_->run = nullptr;
      forged_->state = forged_->exec != nullptr ? ENGINE_S3 : ENGINE_S1;
      forged_->prepared = forged_->exec != nullptr ? 1 : 0;
    }
    OdbcTest::TearDown();
  }

  // The statement's records: through the driver manager, or the driver's
  // own after a call made to the driver directly.
  std::vector<std::string> diag() {
    if (forged_ == nullptr && !direct_) return states(SQL_HANDLE_STMT, stmt_);
    using DiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                  SQLSMALLINT, SQLSMALLINT*);
    auto rec = driver_entry<DiagRec>("SQLGetDiagRec");
    std::vector<std::string> out;
    for (SQLSMALLINT n = 1;; ++n) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(rec(SQL_HANDLE_STMT, engine_stmt(), n, state, &native, message_, sizeof message_,
                             &length))) {
        break;
      }
      out.push_back(reinterpret_cast<char*>(state));
      if (n == 1) first_ = reinterpret_cast<char*>(message_);
    }
    return out;
  }

  engine_statement* engine_stmt() {
    SQLHANDLE h = stmt_;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
    auto* s = static_cast<engine_statement*>(h);
    EXPECT_EQ(s->tag, ENGINE_TAG_STATEMENT);
    return s;
  }

  select_plan* plan() { return forged_ != nullptr ? static_cast<select_plan*>(forged_->exec) : nullptr; }

  // The prepared query with its cursor open in state, the row source of the
  // test behind it. The statement is then reached through the driver alone.
  engine_statement* open_cursor(int32_t state) {
    EXPECT_EQ(SQLPrepare(stmt_, text("SELECT ID, NAME FROM T"), SQL_NTS), SQL_SUCCESS);
    forged_ = engine_stmt();
    forged_->state = state;
    forged_->run = forged_->exec;
    plan()->fetcher = test_source;
    return forged_;
  }

  // Prepares and executes a query; true when it ran.
  bool run(const char* sql) {
    const SQLRETURN rc = SQLExecDirect(stmt_, text(sql), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
    return SQL_SUCCEEDED(rc);
  }

  SQLHDESC ard() {
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }

  SQLLEN ard_field(SQLSMALLINT record, SQLSMALLINT field) {
    SQLLEN v = 0;
    EXPECT_EQ(SQLGetDescField(ard(), record, field, &v, sizeof v, nullptr), SQL_SUCCESS);
    return v;
  }

  void set_attr(SQLINTEGER attribute, SQLULEN value) {
    ASSERT_EQ(SQLSetStmtAttr(stmt_, attribute, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS)
        << first_message(SQL_HANDLE_STMT, stmt_);
  }

  static bool pyodbc_missing() {
    return std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0;
  }

  // Runs the python3 script in the test's folder after connecting c to the
  // data source: its exit code and what it printed.
  std::pair<int, std::string> run_python(const std::string& script) {
    std::ofstream(dir_.file("script.py"))
        << "import pyodbc\n"
           "c = pyodbc.connect('DSN=twtables')\n"
           // The driver delivers text as SQL_C_CHAR only.
           "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
           "c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
        << script;
    const int rc = run_outside("sh -c '/usr/bin/python3 script.py > py.out 2>&1'");
    std::ifstream py(dir_.file("py.out"));
    return {rc, std::string((std::istreambuf_iterator<char>(py)), std::istreambuf_iterator<char>())};
  }

  SQLHSTMT stmt_ = nullptr;
  engine_statement* forged_ = nullptr;
  bool direct_ = false;     // diagnostics are read from the driver itself
  SQLCHAR message_[1024] = {};
  std::string first_;       // the first record's message of the last diag()
};

TEST_F(FetchTest, BindColBindsArdRecordsAndUnbindingLowersCount) {
  SQLINTEGER id[1];
  SQLCHAR name[20];
  SQL_DATE_STRUCT date;
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_TYPE_DATE, &date, sizeof date, &ind[2]), SQL_SUCCESS);
  EXPECT_EQ(ard_field(0, SQL_DESC_COUNT) & 0xffff, 3);
  struct RecordCase {
    SQLSMALLINT record;
    SQLSMALLINT concise, verbose, code;
    SQLLEN octet_length;
    void* data;
    SQLLEN* indicator;
  };
  const RecordCase records[] = {
      {1, SQL_C_SLONG, SQL_C_SLONG, 0, 0, id, &ind[0]},
      {2, SQL_C_CHAR, SQL_C_CHAR, 0, sizeof name, name, &ind[1]},
      {3, SQL_C_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE, sizeof date, &date, &ind[2]},
  };
  for (const RecordCase& c : records) {
    SCOPED_TRACE(c.record);
    SQLSMALLINT n16 = 0;
    SQLINTEGER n32 = 0;
    SQLPOINTER p = nullptr;
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_CONCISE_TYPE, &n16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n16, c.concise);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_TYPE, &n16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n16, c.verbose);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_DATETIME_INTERVAL_CODE, &n16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n16, c.code);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_PARAMETER_TYPE, &n16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n16, SQL_PARAM_OUTPUT);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_OCTET_LENGTH, &n32, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n32, c.octet_length);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, c.data);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_INDICATOR_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, c.indicator);
    ASSERT_EQ(SQLGetDescField(ard(), c.record, SQL_DESC_OCTET_LENGTH_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, c.indicator);
  }
  // Unbinding (null target and pointer): COUNT falls past every unbound
  // highest record, never below the bookmark record.
  const std::pair<SQLUSMALLINT, SQLLEN> unbinds[] = {{2, 3}, {3, 1}, {1, 0}, {1, 0}};
  for (const auto& [column, count] : unbinds) {
    SCOPED_TRACE(column);
    ASSERT_EQ(SQLBindCol(stmt_, column, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT n = -5;
    ASSERT_EQ(SQLGetDescField(ard(), 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, count);
  }
  // An indicator alone keeps a column bound; a column past COUNT's width is
  // no descriptor record.
  ASSERT_EQ(SQLBindCol(stmt_, 5, SQL_C_CHAR, nullptr, 0, &ind[0]), SQL_SUCCESS);
  EXPECT_EQ(ard_field(0, SQL_DESC_COUNT) & 0xffff, 5);
  auto bind = driver_entry<BindCol>("SQLBindCol");
  direct_ = true;
  EXPECT_EQ(bind(engine_stmt(), 40000, SQL_C_CHAR, name, sizeof name, &ind[0]), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"07009"});
  EXPECT_EQ(ard_field(0, SQL_DESC_COUNT) & 0xffff, 5);
}

// One call of the fetch family on a statement in a state it refuses.
struct Refusal {
  int32_t state;
  const char* call;
  const char* sqlstate;
};

TEST_F(FetchTest, CallsOutOfSequenceAreRefusedAndChangeNothing) {
  const Refusal cases[] = {
      {ENGINE_S1, "fetch", "HY010"},         {ENGINE_S2, "fetch", "HY010"},
      {ENGINE_S3, "fetchscroll", "HY010"},   {ENGINE_S4, "fetch", "24000"},
      {ENGINE_S4, "fetchscroll", "24000"},   {ENGINE_S7, "fetch", "HY010"},
      {ENGINE_S8, "fetch", "HY010"},         {ENGINE_S3, "extendedfetch", "HY010"},
      {ENGINE_S4, "extendedfetch", "24000"}, {ENGINE_S6, "extendedfetch", "HY010"},
      {ENGINE_S3, "getdata", "HY010"},       {ENGINE_S4, "getdata", "24000"},
      {ENGINE_S5, "getdata", "24000"},       {ENGINE_S5, "setpos", "24000"},
      {ENGINE_S9, "setpos", "HY010"},        {ENGINE_S1, "closecursor", "24000"},
      {ENGINE_S4, "closecursor", "24000"},   {ENGINE_S10, "closecursor", "HY010"},
      {ENGINE_S8, "bindcol", "HY010"},
  };
  engine_statement* s = open_cursor(ENGINE_S5);
  auto fetch = driver_entry<Fetch>("SQLFetch");
  auto scroll = driver_entry<FetchScroll>("SQLFetchScroll");
  auto extended = driver_entry<ExtendedFetch>("SQLExtendedFetch");
  auto get_data = driver_entry<GetData>("SQLGetData");
  auto set_pos = driver_entry<SetPos>("SQLSetPos");
  auto close = driver_entry<StmtCall>("SQLCloseCursor");
  auto bind = driver_entry<BindCol>("SQLBindCol");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " in S" + std::to_string(c.state));
    s->state = c.state;
    SQLULEN fetched = 0;
    char buffer[8];
    SQLLEN length = 0;
    SQLRETURN rc = SQL_SUCCESS;
    const std::string call = c.call;
    if (call == "fetch") rc = fetch(s);
    if (call == "fetchscroll") rc = scroll(s, SQL_FETCH_FIRST, 0);
    if (call == "extendedfetch") rc = extended(s, SQL_FETCH_NEXT, 0, &fetched, nullptr);
    if (call == "getdata") rc = get_data(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
    if (call == "setpos") rc = set_pos(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    if (call == "closecursor") rc = close(s);
    if (call == "bindcol") rc = bind(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{c.sqlstate});
    EXPECT_EQ(s->state, c.state);
    EXPECT_EQ(s->run, s->exec);
    EXPECT_EQ(g_seen.calls, 0);
  }
  // An offset wider than the row source's 32 bits names no row.
  for (const SQLLEN offset : {SQLLEN{1} << 32, -(SQLLEN{1} << 32) - 5}) {
    s->state = ENGINE_S6;
    EXPECT_EQ(scroll(s, SQL_FETCH_ABSOLUTE, offset), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"HY107"});
    EXPECT_EQ(s->state, ENGINE_S6);
    s->state = ENGINE_S5;
    SQLULEN fetched = 0;
    EXPECT_EQ(extended(s, SQL_FETCH_RELATIVE, offset, &fetched, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"HY107"});
    EXPECT_EQ(s->state, ENGINE_S5);
    EXPECT_EQ(g_seen.calls, 0);
  }
}

TEST_F(FetchTest, FetchesGoToTheRowSourceAndMoveTheState) {
  struct Case {
    const char* call;
    SQLSMALLINT orientation;
    SQLLEN offset;
    int32_t answer;
    SQLRETURN rc;
    int32_t state_after;
  };
  const Case cases[] = {
      {"fetch", SQL_FETCH_NEXT, 0, 0, SQL_SUCCESS, ENGINE_S6},
      {"fetch", SQL_FETCH_NEXT, 0, 1, SQL_SUCCESS_WITH_INFO, ENGINE_S6},
      {"fetch", SQL_FETCH_NEXT, 0, 100, SQL_NO_DATA, ENGINE_S6},
      {"fetch", SQL_FETCH_NEXT, 0, -1, SQL_ERROR, ENGINE_S5},
      {"fetchscroll", SQL_FETCH_PRIOR, 0, 0, SQL_SUCCESS, ENGINE_S6},
      {"fetchscroll", SQL_FETCH_ABSOLUTE, 7, 100, SQL_NO_DATA, ENGINE_S6},
      {"fetchscroll", SQL_FETCH_RELATIVE, -3, 0, SQL_SUCCESS, ENGINE_S6},
      {"fetchscroll", SQL_FETCH_BOOKMARK, 2, -1, SQL_ERROR, ENGINE_S5},
      // An answer outside the row source's contract is an error.
      {"fetchscroll", SQL_FETCH_LAST, 0, 7, SQL_ERROR, ENGINE_S5},
      {"extendedfetch", SQL_FETCH_FIRST, 0, 0, SQL_SUCCESS, ENGINE_S7},
      {"extendedfetch", SQL_FETCH_BOOKMARK, 9, 100, SQL_NO_DATA, ENGINE_S7},
      {"extendedfetch", SQL_FETCH_NEXT, 0, -1, SQL_ERROR, ENGINE_S5},
  };
  // The application's rowset attributes; SQLExtendedFetch takes the ODBC 2
  // rowset size and its own two pointers for the call only.
  SQLULEN processed = 0;
  SQLUSMALLINT statuses[10];
  set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 10);
  set_attr(SQL_ROWSET_SIZE, 3);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  engine_statement* s = open_cursor(ENGINE_S5);
  auto fetch = driver_entry<Fetch>("SQLFetch");
  auto scroll = driver_entry<FetchScroll>("SQLFetchScroll");
  auto extended = driver_entry<ExtendedFetch>("SQLExtendedFetch");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.orientation) + " answering " +
                 std::to_string(c.answer));
    s->state = ENGINE_S5;
    g_seen = SourceCall{};
    g_answer = c.answer;
    SQLULEN fetched = 0;
    SQLUSMALLINT own[3];
    const std::string call = c.call;
    SQLRETURN rc = SQL_SUCCESS;
    if (call == "fetch") rc = fetch(s);
    if (call == "fetchscroll") rc = scroll(s, c.orientation, c.offset);
    if (call == "extendedfetch") rc = extended(s, c.orientation, c.offset, &fetched, own);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(s->state, c.state_after);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.orientation, c.orientation);
    EXPECT_EQ(g_seen.offset, c.offset);
    if (call == "extendedfetch") {
      EXPECT_EQ(g_seen.array_size, 3u);
      EXPECT_EQ(g_seen.processed, &fetched);
      EXPECT_EQ(g_seen.statuses, own);
      EXPECT_EQ(g_seen.in_extended_fetch, 1);
    } else {
      EXPECT_EQ(g_seen.array_size, 10u);
      EXPECT_EQ(g_seen.processed, &processed);
      EXPECT_EQ(g_seen.statuses, statuses);
      EXPECT_EQ(g_seen.in_extended_fetch, 0);
    }
    // Whatever the answer, the application's attributes are as they were.
    EXPECT_EQ(s->ard->array_size, 10u);
    EXPECT_EQ(s->ird_current->rows_processed_ptr, &processed);
    EXPECT_EQ(s->ird_current->array_status_ptr, statuses);
    EXPECT_EQ(s->in_extended_fetch, 0);
  }
}

TEST_F(FetchTest, GetDataRefusesBadLengthsAndColumnsBeforeConverting) {
  engine_statement* s = open_cursor(ENGINE_S6);
  auto get_data = driver_entry<GetData>("SQLGetData");
  struct Case {
    SQLUSMALLINT column;
    SQLSMALLINT c_type;
    SQLLEN buffer_length;
    const char* sqlstate;
  };
  const Case cases[] = {
      {1, SQL_C_CHAR, -1, "HY090"},
      {0, SQL_C_CHAR, -1, "HY090"},
      {0, SQL_C_SLONG, 4, "07009"},         // the bookmark while bookmarks are off
      {3, SQL_C_CHAR, 8, "07009"},          // beyond the two result columns
      {2, SQL_ARD_TYPE, 8, "07009"},        // no ARD record to take the type from
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.sqlstate);
    char buffer[8] = "keep";
    SQLLEN length = 77;
    EXPECT_EQ(get_data(s, c.column, c.c_type, buffer, c.buffer_length, &length), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{c.sqlstate});
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(length, 77);
    EXPECT_EQ(s->state, ENGINE_S6);
  }
}

TEST_F(FetchTest, SetPosPositionsThroughTheRowSourceAndRefusesWhatItCannotDo) {
  struct Case {
    SQLUSMALLINT cursor_type;
    SQLSETPOSIROW row;
    SQLUSMALLINT operation, lock;
    SQLRETURN rc;
    const char* sqlstate;  // "" none
    int32_t fetched_row;   // the absolute row asked of the row source, 0 none
  };
  // Rowsets of 4 rows, the current one starting at row 9.
  const Case cases[] = {
      {SQL_CURSOR_FORWARD_ONLY, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY109", 0},
      {SQL_CURSOR_FORWARD_ONLY, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY109", 0},
      {SQL_CURSOR_FORWARD_ONLY, 1, 9, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY109", 0},
      {SQL_CURSOR_STATIC, 1, SQL_REFRESH, SQL_LOCK_EXCLUSIVE, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_KEYSET_DRIVEN, 1, SQL_POSITION, 3, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_STATIC, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_STATIC, 5, SQL_REFRESH, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY107", 0},
      {SQL_CURSOR_STATIC, 5, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY107", 0},
      {SQL_CURSOR_STATIC, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_STATIC, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_STATIC, 0, SQL_ADD, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY092", 0},
      {SQL_CURSOR_STATIC, 70000, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_ERROR, "HY107", 0},
      {SQL_CURSOR_STATIC, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_SUCCESS, "", 11},
      {SQL_CURSOR_STATIC, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE, SQL_SUCCESS, "", 9},
      {SQL_CURSOR_KEYSET_DRIVEN, 4, SQL_REFRESH, SQL_LOCK_EXCLUSIVE, SQL_SUCCESS, "", 12},
      {SQL_CURSOR_STATIC, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE, SQL_SUCCESS, "", 9},
      {SQL_CURSOR_STATIC, 1, 9, SQL_LOCK_NO_CHANGE, SQL_SUCCESS, "", 0},
  };
  set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
  engine_statement* s = open_cursor(ENGINE_S6);
  auto set_pos = driver_entry<SetPos>("SQLSetPos");
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " operation " + std::to_string(c.operation));
    s->cursor_type = c.cursor_type;
    s->row_number = 9;
    g_seen = SourceCall{};
    EXPECT_EQ(set_pos(s, c.row, c.operation, c.lock), c.rc);
    EXPECT_EQ(diag(), c.sqlstate[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.sqlstate});
    if (c.fetched_row == 0) {
      EXPECT_EQ(g_seen.calls, 0);
    } else {
      ASSERT_EQ(g_seen.calls, 1);
      EXPECT_EQ(g_seen.orientation, SQL_FETCH_ABSOLUTE);
      EXPECT_EQ(g_seen.offset, c.fetched_row);
      EXPECT_EQ(g_seen.in_setpos_fetch, c.operation == SQL_POSITION ? 1 : 0);
    }
    EXPECT_EQ(s->in_setpos_fetch, 0);
    EXPECT_EQ(s->state, ENGINE_S6);
  }
}

TEST_F(FetchTest, ClosingTheCursorReturnsToThePreparedState) {
  auto close = driver_entry<StmtCall>("SQLCloseCursor");
  auto free_stmt = driver_entry<FreeStmt>("SQLFreeStmt");
  struct Case {
    const char* call;
    int32_t state;
    int32_t prepared;
    int32_t state_after;
  };
  const Case cases[] = {
      {"closecursor", ENGINE_S5, 1, ENGINE_S3}, {"closecursor", ENGINE_S6, 1, ENGINE_S3},
      {"closecursor", ENGINE_S7, 0, ENGINE_S1}, {"freestmt", ENGINE_S6, 1, ENGINE_S3},
      {"freestmt", ENGINE_S7, 0, ENGINE_S1},
  };
  engine_statement* s = open_cursor(ENGINE_S5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " in S" + std::to_string(c.state));
    s->state = c.state;
    s->prepared = c.prepared;
    s->run = s->exec;
    s->row_number = 5;
    const SQLRETURN rc = std::string(c.call) == "closecursor" ? close(s) : free_stmt(s, SQL_CLOSE);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(s->state, c.state_after);
    EXPECT_EQ(s->run, nullptr);
    EXPECT_EQ(s->row_number, 0u);
    EXPECT_EQ(s->exec_pool, nullptr);
    // The text stays: the statement can run again.
    EXPECT_NE(s->exec, nullptr);
  }
  // With the cursor closed, another close is out of place.
  EXPECT_EQ(close(s), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"24000"});
}

TEST_F(FetchTest, CancelDropsOnlyAnExecutionWaitingForData) {
  auto cancel = driver_entry<StmtCall>("SQLCancel");
  struct Case {
    int32_t state;
    int32_t need_data_function;
    int32_t prepared;
    int32_t state_after;
    bool released;
  };
  const Case cases[] = {
      {ENGINE_S5, 0, 1, ENGINE_S5, false},
      {ENGINE_S6, SQL_API_SQLEXECUTE, 1, ENGINE_S6, false},  // a wait that ended before
      {ENGINE_S8, SQL_API_SQLEXECUTE, 1, ENGINE_S3, true},
      {ENGINE_S9, SQL_API_SQLEXECUTE, 1, ENGINE_S3, true},
      {ENGINE_S10, SQL_API_SQLEXECDIRECT, 0, ENGINE_S1, true},
  };
  engine_statement* s = open_cursor(ENGINE_S5);
  for (const Case& c : cases) {
    SCOPED_TRACE("S" + std::to_string(c.state));
    s->state = c.state;
    s->need_data_function = c.need_data_function;
    s->prepared = c.prepared;
    s->run = s->exec;
    EXPECT_EQ(cancel(s), SQL_SUCCESS);
    EXPECT_EQ(diag(), std::vector<std::string>{});
    EXPECT_EQ(s->state, c.state_after);
    EXPECT_EQ(s->run == nullptr, c.released);
  }
}

TEST_F(FetchTest, BulkOperationsAreNotImplemented) {
  auto bulk = driver_entry<BulkOperations>("SQLBulkOperations");
  direct_ = true;
  for (SQLSMALLINT operation : {SQL_ADD, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK, SQL_FETCH_BY_BOOKMARK}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(bulk(engine_stmt(), operation), SQL_ERROR);
    EXPECT_EQ(diag(), std::vector<std::string>{"HY000"});
    EXPECT_NE(first_.find("General error: SQLBulkOperations not implemented"), std::string::npos) << first_;
  }
  for (const char* name : {"SQLFetch", "SQLCancel", "SQLCloseCursor", "SQLBulkOperations"}) {
    EXPECT_EQ(driver_entry<StmtCall>(name)(nullptr), SQL_INVALID_HANDLE) << name;
  }
  EXPECT_EQ(driver_entry<StmtCall>("SQLFetch")(dbc_), SQL_INVALID_HANDLE);
}

// Rows through the driver manager.

// The ID column of a rowset fetched into column-wise arrays.
struct Rowset {
  std::vector<SQLINTEGER> id;
  std::vector<SQLLEN> id_ind;
  std::vector<SQLUSMALLINT> status;
  SQLULEN fetched = 0;
  explicit Rowset(size_t n) : id(n, -1), id_ind(n, 0), status(n, 99) {}
};

class FetchRowsTest : public FetchTest {
 protected:
  // Binds ID into the rowset's arrays with rowsets of n rows.
  void bind(Rowset& r, SQLULEN n) {
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, n);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, r.status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, r.id.data(), 0, r.id_ind.data()), SQL_SUCCESS);
  }

  void scrollable() {
    set_attr(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
    set_attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  }

  // The rowset holds rows first .. first + count - 1 and no more.
  static void expect_rows(const Rowset& r, int first, int count) {
    EXPECT_EQ(r.fetched, static_cast<SQLULEN>(count));
    for (size_t i = 0; i < r.status.size(); ++i) {
      SCOPED_TRACE(i);
      if (static_cast<int>(i) < count) {
        EXPECT_EQ(r.status[i], SQL_ROW_SUCCESS);
        EXPECT_EQ(r.id[i], first + static_cast<int>(i));
      } else {
        EXPECT_EQ(r.status[i], SQL_ROW_NOROW);
      }
    }
  }
};

TEST_F(FetchRowsTest, ForwardOnlyRowsetsEndWithNoDataThatStays) {
  Rowset r(5);
  bind(r, 5);
  SQLCHAR name[5][12];
  SQLLEN name_ind[5];
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name[0], name_ind), SQL_SUCCESS);
  ASSERT_TRUE(run("SELECT ID, NAME FROM T WHERE ID <= 12"));
  for (int first : {1, 6}) {
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    expect_rows(r, first, 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_STREQ(reinterpret_cast<char*>(name[i]), ("n" + std::to_string(first + i)).c_str());
      EXPECT_EQ(name_ind[i], static_cast<SQLLEN>(std::to_string(first + i).size() + 1));
    }
  }
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  expect_rows(r, 11, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  // A forward-only cursor goes forward only.
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY106"});
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY106"});
}

// One scroll and the rowset it must give: first row and rows, 0 for none.
struct Scroll {
  SQLSMALLINT orientation;
  SQLLEN offset;
  SQLRETURN rc;
  int first;
  int count;
};

TEST_F(FetchRowsTest, StaticCursorScrollsInEveryOrientationForEveryRowsetSize) {
  for (const SQLULEN size : {1u, 7u, 100u}) {
    SCOPED_TRACE("rowset " + std::to_string(size));
    const int n = static_cast<int>(size);
    const int last_full = ((kRows - 1) / n) * n + 1;  // start of the last NEXT rowset
    const std::vector<Scroll> scrolls = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, n},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1 + n, n},
        {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 1 + n, n},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, n},
        {SQL_FETCH_ABSOLUTE, 30, SQL_SUCCESS, 30, std::min(n, kRows - 29)},
        {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 32, std::min(n, kRows - 31)},
        {SQL_FETCH_ABSOLUTE, kRows + 1, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, n},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, kRows - n + 1, n},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_ABSOLUTE, last_full, SQL_SUCCESS, last_full, kRows - last_full + 1},
        {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},
        {SQL_FETCH_ABSOLUTE, 1, SQL_SUCCESS, 1, n},
    };
    Rowset r(size);
    bind(r, size);
    scrollable();
    ASSERT_TRUE(run("SELECT ID FROM T"));
    for (size_t k = 0; k < scrolls.size(); ++k) {
      const Scroll& c = scrolls[k];
      SCOPED_TRACE("step " + std::to_string(k));
      std::fill(r.status.begin(), r.status.end(), 99);
      r.fetched = 12345;
      ASSERT_EQ(SQLFetchScroll(stmt_, c.orientation, c.offset), c.rc) << first_message(SQL_HANDLE_STMT, stmt_);
      if (c.rc == SQL_SUCCESS) expect_rows(r, c.first, c.count);
    }
    // The whole result by NEXT: a short last rowset, then no data, twice.
    ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    int seen = n;
    while (SQLFetch(stmt_) == SQL_SUCCESS) seen += static_cast<int>(r.fetched);
    EXPECT_EQ(seen, kRows);
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  }
}

TEST_F(FetchRowsTest, BookmarksFindTheirRowsAgain) {
  Rowset r(7);
  bind(r, 7);
  scrollable();
  set_attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  // Column 0 delivers each row's bookmark.
  std::vector<SQLINTEGER> marks(7, 0);
  std::vector<SQLLEN> mark_lengths(7, 0);
  ASSERT_EQ(SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, marks.data(), sizeof(SQLINTEGER), mark_lengths.data()),
            SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  ASSERT_TRUE(run("SELECT ID FROM T"));
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 40), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
  expect_rows(r, 40, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(marks[i], 40 + i) << i;
  // A row's bookmark is its number in the result.
  SQLINTEGER mark = 43;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
  const Scroll cases[] = {
      {SQL_FETCH_BOOKMARK, 0, SQL_SUCCESS, 43, 7},
      {SQL_FETCH_BOOKMARK, -2, SQL_SUCCESS, 41, 7},
      {SQL_FETCH_BOOKMARK, 5, SQL_SUCCESS, 48, 7},
      {SQL_FETCH_BOOKMARK, -43, SQL_NO_DATA, 0, 0},
  };
  for (const Scroll& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(SQLFetchScroll(stmt_, c.orientation, c.offset), c.rc) << first_message(SQL_HANDLE_STMT, stmt_);
    if (c.rc == SQL_SUCCESS) {
      expect_rows(r, c.first, c.count);
      EXPECT_EQ(marks[0], c.first);
    }
  }
  // A bookmark beyond the rows read so far names no row.
  mark = kRows + 1;
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY111"});
}

TEST_F(FetchRowsTest, ExtendedFetchUsesTheOdbc2RowsetSize) {
  Rowset r(10);
  bind(r, 10);
  scrollable();
  set_attr(SQL_ROWSET_SIZE, 3);
  ASSERT_TRUE(run("SELECT ID FROM T"));
  SQLULEN fetched = 0;
  SQLUSMALLINT own[3] = {99, 99, 99};
  ASSERT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_ABSOLUTE, 20, &fetched, own), SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(fetched, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.id[i], 20 + i);
    EXPECT_EQ(own[i], SQL_ROW_SUCCESS);
  }
  EXPECT_EQ(r.id[3], -1);
  EXPECT_EQ(r.fetched, 0u);  // the statement's own pointer was set aside
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 10u);
}

TEST_F(FetchRowsTest, GetDataDeliversTextInPieces) {
  ASSERT_TRUE(run("SELECT TXT FROM W"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  struct Piece {
    SQLRETURN rc;
    const char* text;
    SQLLEN length;
  };
  const Piece pieces[] = {{SQL_SUCCESS_WITH_INFO, "abc", 10}, {SQL_SUCCESS_WITH_INFO, "def", 7},
                          {SQL_SUCCESS_WITH_INFO, "ghi", 4},  {SQL_SUCCESS, "j", 1},
                          {SQL_NO_DATA, "", 0}};
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.text);
    char buffer[4] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), p.rc);
    if (p.rc == SQL_NO_DATA) break;
    EXPECT_STREQ(buffer, p.text);
    EXPECT_EQ(length, p.length);
  }
  // SQL_ARD_TYPE takes the type bound to the column.
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  SQLINTEGER bound = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &bound, 0, &ind), SQL_SUCCESS);
  ASSERT_TRUE(run("SELECT ID FROM T WHERE ID = 17"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(bound, 17);
  SQLINTEGER again = 0;
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_ARD_TYPE, &again, sizeof again, &length), SQL_SUCCESS);
  EXPECT_EQ(again, 17);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

// What one delivery of a column left: the answer, the bytes up to the
// length (or the whole buffer's first bytes), the length or indicator word
// and the SQLSTATEs.
struct Delivered {
  SQLRETURN rc = 0;
  std::string bytes;
  SQLLEN length = 0;
  std::vector<std::string> states;
  bool operator==(const Delivered&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  out << "rc " << d.rc << " length " << d.length << " bytes '" << d.bytes << "' states";
  for (const std::string& s : d.states) out << " " << s;
  return out;
}

// A column read by SQLGetData gives what the same column bound with
// SQLBindCol gives for its row (the delivery every bound fetch makes), for
// text, integers, doubles with cents, decimals, dates and NULL, as
// SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_DOUBLE and SQL_C_DEFAULT, in
// buffers that hold the value, just hold it and are too small; the pieces
// that follow a cut one put the whole value back together and end with
// SQL_NO_DATA, as does a second call after a whole value.
TEST_F(FetchRowsTest, GetDataDeliversWhatABoundColumnDelivers) {
  const char* query =
      "SELECT S, N, P, CAST(P AS DECIMAL(10,2)), CAST('2024-02-29' AS DATE), K FROM V ORDER BY K";
  constexpr SQLUSMALLINT kColumns = 6;
  const SQLSMALLINT c_types[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_DEFAULT};
  const SQLLEN sizes[] = {64, 12, 11, 8, 3, 1};
  constexpr SQLLEN kRoom = 128;
  auto bytes_of = [](const std::vector<char>& buffer, SQLRETURN rc, SQLLEN length, SQLLEN size) {
    if (!SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) return std::string();
    const SQLLEN n = std::min(length < 0 ? size : length, size);
    return std::string(buffer.data(), static_cast<size_t>(std::max<SQLLEN>(n, 0)));
  };
  for (SQLUSMALLINT column = 1; column <= kColumns; ++column) {
    for (const SQLSMALLINT c_type : c_types) {
      for (const SQLLEN size : sizes) {
        const std::string where = "column " + std::to_string(column) + ", C type " + std::to_string(c_type) +
                                  ", size " + std::to_string(size);
        SCOPED_TRACE(where);
        // Bound: one delivery per fetched row.
        std::vector<Delivered> bound;
        std::vector<char> buffer(kRoom, '\x7f');
        SQLLEN word = 0;
        ASSERT_EQ(SQLBindCol(stmt_, column, c_type, buffer.data(), size, &word), SQL_SUCCESS);
        ASSERT_TRUE(run(query));
        for (;;) {
          std::fill(buffer.begin(), buffer.end(), '\x7f');
          word = -99;
          const SQLRETURN rc = SQLFetch(stmt_);
          if (rc == SQL_NO_DATA) break;
          bound.push_back({rc, bytes_of(buffer, rc, word, size), word, states(SQL_HANDLE_STMT, stmt_)});
          if (rc == SQL_ERROR) break;
        }
        ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
        // Read: the first call of each row, then the rest of its pieces.
        ASSERT_TRUE(run(query));
        ASSERT_FALSE(bound.empty());
        for (size_t row = 0; row < bound.size(); ++row) {
          SCOPED_TRACE(row);
          ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt_)));
          std::fill(buffer.begin(), buffer.end(), '\x7f');
          word = -99;
          SQLRETURN rc = SQLGetData(stmt_, column, c_type, buffer.data(), size, &word);
          const Delivered first{rc, bytes_of(buffer, rc, word, size), word, states(SQL_HANDLE_STMT, stmt_)};
          // A bound fetch answers with the row's worst: its SQL_ERROR is the
          // conversion's refusal.
          EXPECT_EQ(first, bound[row]);
          if (!SQL_SUCCEEDED(rc)) continue;
          // Pieces of a character column (numbers are cut, not pieced): each
          // cut one holds size - 1 characters and its NUL; together they are
          // the whole text, and the call after the last finds nothing left.
          const bool text = column == 1 && (c_type == SQL_C_CHAR || c_type == SQL_C_DEFAULT) &&
                            word != SQL_NULL_DATA && size >= 2;
          if (!text) continue;
          std::string pieces = buffer.data();
          for (int call = 0; call < 64 && rc == SQL_SUCCESS_WITH_INFO; ++call) {
            std::fill(buffer.begin(), buffer.end(), '\x7f');
            rc = SQLGetData(stmt_, column, c_type, buffer.data(), size, &word);
            if (SQL_SUCCEEDED(rc)) pieces += buffer.data();
          }
          EXPECT_EQ(rc, SQL_SUCCESS);
          EXPECT_EQ(SQLGetData(stmt_, column, c_type, buffer.data(), size, &word), SQL_NO_DATA);
          std::vector<char> whole(kRoom, '\x7f');
          SQLLEN whole_length = 0;
          ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
          ASSERT_TRUE(run(query));
          for (size_t r = 0; r <= row; ++r) ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt_)));
          ASSERT_EQ(SQLGetData(stmt_, column, c_type, whole.data(), kRoom, &whole_length), SQL_SUCCESS);
          EXPECT_EQ(pieces, std::string(whole.data(), static_cast<size_t>(whole_length)));
        }
        ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
      }
    }
  }
}

// One SQLGetData call and what it left: the answer, the whole buffer, the
// length or indicator word and the SQLSTATEs.
struct Call {
  SQLRETURN rc = 0;
  std::vector<char> buffer;
  SQLLEN word = 0;
  std::vector<std::string> states;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  out << "rc " << c.rc << " word " << c.word << " states";
  for (const std::string& s : c.states) out << " " << s;
  return out;
}

class GetDataTest : public FetchRowsTest {
 protected:
  // The connection again, with the ODBC cursor library off said in so many
  // words: the answers are the driver's own.
  void reconnect_without_cursor_library() {
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_ODBC_CURSORS, reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_DRIVER), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0)))
        << first_message(SQL_HANDLE_DBC, dbc_);
    SQLULEN cursors = 99;
    ASSERT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_ODBC_CURSORS, &cursors, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(cursors, static_cast<SQLULEN>(SQL_CUR_USE_DRIVER));
    stmt_ = statement();
  }

  // SQLGetData into a buffer filled with fill, the word set to -99 first.
  Call get(SQLUSMALLINT column, SQLSMALLINT c_type, SQLLEN size, char fill = '\x7f') {
    Call c;
    c.buffer.assign(kRoom, fill);
    c.word = -99;
    c.rc = SQLGetData(stmt_, column, c_type, c.buffer.data(), size, &c.word);
    c.states = states(SQL_HANDLE_STMT, stmt_);
    return c;
  }

  // The text a call left in its buffer.
  static std::string text_of(const Call& c) { return std::string(c.buffer.data(), ::strnlen(c.buffer.data(), kRoom)); }

  static constexpr std::size_t kRoom = 128;
};

// What does not come in pieces (a number, a date, a decimal, an interval,
// a NULL, any conversion but text or bytes of character or binary data) is
// given once: the next call on the column answers SQL_NO_DATA and writes
// nothing, whatever its C type. The column read after another column, after
// the row is fetched again or positioned on, is given afresh.
TEST_F(GetDataTest, AValueOfOnePieceIsGivenOnceThenNoData) {
  reconnect_without_cursor_library();
  scrollable();
  struct Case {
    const char* expression;
    int key;  // the row of V
    SQLSMALLINT c_type;
    SQLLEN size;
    SQLRETURN rc;
    const char* state = nullptr;
  };
  const char* decimal = "CAST(P AS DECIMAL(10,2))";
  const char* date = "CAST('2024-02-29' AS DATE)";
  const char* stamp = "CAST('2024-02-29 10:11:12' AS TIMESTAMP)";
  const char* days = "CAST(K AS INTERVAL DAY)";
  const char* digits = "CAST(N AS VARCHAR(12))";
  const Case cases[] = {
      {"N", 1, SQL_C_SLONG, 4, SQL_SUCCESS},
      {"N", 1, SQL_C_SLONG, 0, SQL_SUCCESS},
      {"N", 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"N", 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004"},
      {"N", 1, SQL_C_WCHAR, 64, SQL_SUCCESS},
      {"N", 1, SQL_C_WCHAR, 8, SQL_SUCCESS_WITH_INFO, "01004"},
      {"N", 1, SQL_C_DOUBLE, 8, SQL_SUCCESS},
      {"N", 1, SQL_C_BINARY, 4, SQL_SUCCESS},
      {"N", 1, SQL_C_BINARY, 3, SQL_SUCCESS_WITH_INFO, "01004"},
      {"N", 1, SQL_C_DEFAULT, 4, SQL_SUCCESS},
      {"K", 1, SQL_C_SSHORT, 2, SQL_SUCCESS},
      {"K", 1, SQL_C_BIT, 1, SQL_SUCCESS},
      {"K", 1, SQL_C_UTINYINT, 1, SQL_SUCCESS},
      {"K", 1, SQL_C_SBIGINT, 8, SQL_SUCCESS},
      {"K", 1, SQL_C_FLOAT, 4, SQL_SUCCESS},
      {"K", 1, SQL_C_NUMERIC, 19, SQL_SUCCESS},
      {"P", 1, SQL_C_DOUBLE, 8, SQL_SUCCESS},
      {"P", 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"P", 1, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {"P", 1, SQL_C_SLONG, 4, SQL_SUCCESS_WITH_INFO, "01S07"},
      {"P", 1, SQL_C_DEFAULT, 8, SQL_SUCCESS},
      {decimal, 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {decimal, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004"},
      {decimal, 1, SQL_C_DEFAULT, 64, SQL_SUCCESS},
      {decimal, 1, SQL_C_NUMERIC, 19, SQL_SUCCESS},
      {decimal, 1, SQL_C_DOUBLE, 8, SQL_SUCCESS},
      {"CAST(N AS BIGINT)", 1, SQL_C_SBIGINT, 8, SQL_SUCCESS},
      {"CAST(N AS BIGINT)", 1, SQL_C_DEFAULT, 64, SQL_SUCCESS},
      {date, 1, SQL_C_TYPE_DATE, 6, SQL_SUCCESS},
      {date, 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {date, 1, SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004"},
      {date, 1, SQL_C_DEFAULT, 6, SQL_SUCCESS},
      {date, 1, SQL_C_TYPE_TIMESTAMP, 16, SQL_SUCCESS},
      {stamp, 1, SQL_C_TYPE_TIMESTAMP, 16, SQL_SUCCESS},
      {stamp, 1, SQL_C_TYPE_DATE, 6, SQL_SUCCESS_WITH_INFO, "01S07"},
      {stamp, 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {days, 1, SQL_C_INTERVAL_DAY, 28, SQL_SUCCESS},
      {days, 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {days, 1, SQL_C_DEFAULT, 28, SQL_SUCCESS},
      // Text read as a number or a date is converted whole, not in pieces.
      {digits, 1, SQL_C_SLONG, 4, SQL_SUCCESS},
      {digits, 1, SQL_C_DOUBLE, 8, SQL_SUCCESS},
      {"CAST('2024-02-29' AS VARCHAR(10))", 1, SQL_C_TYPE_DATE, 6, SQL_SUCCESS},
      // A whole text and an empty one end the same way.
      {"S", 1, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"S", 3, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"S", 3, SQL_C_DEFAULT, 64, SQL_SUCCESS},
      // NULL: the indicator once, whatever the C type.
      {"N", 2, SQL_C_SLONG, 4, SQL_SUCCESS},
      {"N", 2, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"N", 2, SQL_C_WCHAR, 64, SQL_SUCCESS},
      {"S", 2, SQL_C_CHAR, 64, SQL_SUCCESS},
      {"S", 2, SQL_C_DEFAULT, 64, SQL_SUCCESS},
      {"S", 2, SQL_C_BINARY, 64, SQL_SUCCESS},
      {"P", 2, SQL_C_DOUBLE, 8, SQL_SUCCESS},
      {"P", 2, SQL_C_TYPE_DATE, 6, SQL_SUCCESS},
  };
  for (const Case& c : cases) {
    const std::string query =
        std::string("SELECT ") + c.expression + ", K FROM V WHERE K = " + std::to_string(c.key);
    SCOPED_TRACE(query + ", C type " + std::to_string(c.c_type) + ", size " + std::to_string(c.size));
    ASSERT_TRUE(run(query.c_str()));
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    const Call first = get(1, c.c_type, c.size);
    ASSERT_EQ(first.rc, c.rc) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(first.states, c.state != nullptr ? std::vector<std::string>{c.state} : std::vector<std::string>{});
    EXPECT_EQ(first.word == SQL_NULL_DATA, c.key == 2);
    // Again, and under another C type: nothing left, nothing written.
    const SQLSMALLINT other = c.c_type == SQL_C_CHAR ? SQL_C_SLONG : SQL_C_CHAR;
    for (const SQLSMALLINT c_type : {c.c_type, other}) {
      const Call again = get(1, c_type, c.size, '\x55');
      EXPECT_EQ(again, (Call{SQL_NO_DATA, std::vector<char>(kRoom, '\x55'), -99, {}})) << c_type;
    }
    // Afresh after another column, after fetching the row again and after
    // positioning on it.
    EXPECT_EQ(get(2, SQL_C_SLONG, 4).rc, SQL_SUCCESS);
    EXPECT_EQ(get(1, c.c_type, c.size), first) << "after another column";
    ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(get(1, c.c_type, c.size), first) << "fetched again";
    EXPECT_EQ(get(1, c.c_type, c.size).rc, SQL_NO_DATA);
    ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(get(1, c.c_type, c.size), first) << "positioned on";
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
  // A NULL refused for want of an indicator is still there to give.
  ASSERT_TRUE(run("SELECT N FROM V WHERE K = 2"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  SQLINTEGER n = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), std::vector<std::string>{"22002"});
  SQLLEN indicator = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_NO_DATA);
}

// Text comes in pieces, each call going on where the last one ended, and
// starts afresh when the column is read after another one, after a fetch,
// after positioning and after the bound copy of a fetch; a call that can
// hold no character (buffer length 0 or 1) only learns the length; a
// conversion in one piece after a piece finds nothing left. Long data
// likewise.
TEST_F(GetDataTest, TextGoesOnFromItsLastPieceUntilTheColumnIsLeft) {
  scrollable();
  enum Act { kGet, kRefetch, kPosition };
  struct Step {
    Act act;
    SQLUSMALLINT column = 0;
    SQLSMALLINT c_type = 0;
    SQLLEN size = 0;
    SQLRETURN rc = 0;
    const char* text = "";
    SQLLEN length = 0;
  };
  struct Script {
    const char* query;
    SQLLEN bound;  // a buffer of that size bound to column 1; 0 for none
    const char* bound_text;  // what the fetch leaves in it
    std::vector<Step> steps;
  };
  const Script scripts[] = {
      {"SELECT S, K FROM V WHERE K = 1",
       0,
       "",
       {{kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "she", 7},
        {kGet, 1, SQL_C_SLONG, 4, SQL_NO_DATA},
        {kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "lf ", 4},
        {kGet, 2, SQL_C_CHAR, 8, SQL_SUCCESS, "1", 1},
        {kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "she", 7},
        {kGet, 1, SQL_C_CHAR, 0, SQL_SUCCESS_WITH_INFO, nullptr, 4},
        {kGet, 1, SQL_C_CHAR, 1, SQL_SUCCESS_WITH_INFO, "", 4},
        {kGet, 1, SQL_C_CHAR, 1, SQL_SUCCESS_WITH_INFO, "", 4},
        {kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "lf 7", 4},
        {kGet, 1, SQL_C_CHAR, 64, SQL_NO_DATA},
        {kGet, 1, SQL_C_CHAR, 1, SQL_NO_DATA},
        {kRefetch},
        {kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "shelf 7", 7},
        {kPosition},
        {kGet, 1, SQL_C_CHAR, 6, SQL_SUCCESS_WITH_INFO, "shelf", 7},
        {kPosition},
        {kGet, 1, SQL_C_CHAR, 6, SQL_SUCCESS_WITH_INFO, "shelf", 7},
        {kGet, 1, SQL_C_CHAR, 6, SQL_SUCCESS, " 7", 2}}},
      {"SELECT S, K FROM V WHERE K = 1",
       4,
       "she",
       {{kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "shelf 7", 7}, {kGet, 1, SQL_C_CHAR, 64, SQL_NO_DATA}}},
      {"SELECT L, K FROM X WHERE K = 1",
       0,
       "",
       {{kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "abc", 26},
        {kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "def", 23},
        {kGet, 2, SQL_C_CHAR, 8, SQL_SUCCESS, "1", 1},
        {kGet, 1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "abc", 26},
        {kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "defghijklmnopqrstuvwxyz", 23},
        {kGet, 1, SQL_C_CHAR, 64, SQL_NO_DATA},
        {kRefetch},
        {kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "abcdefghijklmnopqrstuvwxyz", 26}}},
      {"SELECT L, K FROM X WHERE K = 1",
       4,
       "abc",
       {{kGet, 1, SQL_C_CHAR, 64, SQL_SUCCESS, "abcdefghijklmnopqrstuvwxyz", 26},
        {kGet, 1, SQL_C_CHAR, 64, SQL_NO_DATA}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(std::string(script.query) + ", bound " + std::to_string(script.bound));
    std::vector<char> bound(64, '\0');
    SQLLEN bound_word = 0;
    if (script.bound > 0) {
      ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, bound.data(), script.bound, &bound_word), SQL_SUCCESS);
    }
    ASSERT_TRUE(run(script.query));
    ASSERT_EQ(SQLFetch(stmt_), script.bound > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    EXPECT_STREQ(bound.data(), script.bound_text);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (step.act == kRefetch) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0)));
        continue;
      }
      if (step.act == kPosition) {
        ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << first_message(SQL_HANDLE_STMT, stmt_);
        continue;
      }
      const Call c = get(step.column, step.c_type, step.size);
      ASSERT_EQ(c.rc, step.rc) << first_message(SQL_HANDLE_STMT, stmt_);
      if (c.rc == SQL_NO_DATA) {
        EXPECT_EQ(c.word, -99);
        EXPECT_EQ(c.buffer, std::vector<char>(kRoom, '\x7f'));
        continue;
      }
      EXPECT_EQ(c.word, step.length);
      if (step.text != nullptr) {
        EXPECT_EQ(text_of(c), step.text);
      } else {
        EXPECT_EQ(c.buffer, std::vector<char>(kRoom, '\x7f'));
      }
    }
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  }
  // Long data past the first piece an application reads, in pieces to its end.
  ASSERT_TRUE(run("SELECT L FROM X WHERE K = 2"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  std::string whole;
  SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
  for (int call = 0; call < 200 && rc == SQL_SUCCESS_WITH_INFO; ++call) {
    const Call c = get(1, SQL_C_CHAR, 100);
    rc = c.rc;
    if (SQL_SUCCEEDED(rc)) whole += text_of(c);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(whole, long_text());
  EXPECT_EQ(get(1, SQL_C_CHAR, 100).rc, SQL_NO_DATA);
}

// The ODBC 2 bookmark option reads the row's bookmark at every call and
// leaves SQLGetData's place in the row alone.
TEST_F(GetDataTest, TheBookmarkOptionReadsAfreshAndLeavesThePlace) {
  scrollable();
  set_attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON);
  ASSERT_TRUE(run("SELECT TXT FROM W"));
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(text_of(get(1, SQL_C_CHAR, 4)), "abc");
  for (int call = 0; call < 2; ++call) {
    SQLINTEGER mark = 0;
    ASSERT_EQ(SQLGetStmtOption(stmt_, SQL_GET_BOOKMARK, &mark), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(mark, 1);
  }
  EXPECT_EQ(text_of(get(1, SQL_C_CHAR, 4)), "def");
}

// pyodbc reads each column of a row with SQLGetData, text until its last
// piece: every type, NULLs, an empty text and a long text come out whole.
TEST_F(GetDataTest, PyodbcReadsEveryColumnWhole) {
  if (pyodbc_missing()) GTEST_SKIP() << "python3-pyodbc is not installed";
  const auto [rc, out] = run_python(
      "import datetime, decimal\n"
      "cur = c.cursor()\n"
      "q = \"SELECT K, S, N, P, CAST(N AS DECIMAL(12,2)), CAST('2024-02-29' AS DATE) FROM V ORDER BY K\"\n"
      "day = datetime.date(2024, 2, 29)\n"
      "model = [(1, 'shelf 7', -2147483648, 1234.56, decimal.Decimal('-2147483648'), day),\n"
      "         (2, None, None, None, None, day), (3, '', 42, 0.1, decimal.Decimal('42.00'), day)]\n"
      "rows = [tuple(r) for r in cur.execute(q)]\n"
      "print('values', 'same' if rows == model else rows)\n"
      "text = cur.execute('SELECT L FROM X WHERE K = 2').fetchone()[0]\n"
      "want = ''.join(chr(ord('a') + (i * 7) % 26) for i in range(9000))\n"
      "print('long', 'same' if text == want else len(text))\n"
      "c.close()\n");
  EXPECT_EQ(rc, 0) << out;
  for (const char* line : {"values same", "long same"}) EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Two threads read two statements of one connection at once, each every
// row and column through SQLGetData: the calls follow one another on the
// connection's lock and each statement keeps its own rows and pieces.
TEST_F(FetchRowsTest, TwoThreadsReadTwoStatementsOfOneConnection) {
  std::atomic<int> failures{0};
  auto reader = [&](int first) {
    SQLHSTMT s = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s) != SQL_SUCCESS) {
      ++failures;
      return;
    }
    const std::string query = "SELECT ID, NAME FROM T WHERE ID >= " + std::to_string(first);
    for (int round = 0; round < 8; ++round) {
      if (SQLExecDirect(s, text(query.c_str()), SQL_NTS) != SQL_SUCCESS) {
        ++failures;
        break;
      }
      int expected = first;
      while (SQLFetch(s) == SQL_SUCCESS) {
        SQLINTEGER id = 0;
        SQLLEN length = 0;
        char name[3] = {};
        std::string whole;
        if (SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &length) != SQL_SUCCESS || id != expected) ++failures;
        // The name in pieces of two characters.
        SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
        for (int piece = 0; piece < 8 && rc == SQL_SUCCESS_WITH_INFO; ++piece) {
          rc = SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length);
          if (SQL_SUCCEEDED(rc)) whole += name;
        }
        if (rc != SQL_SUCCESS || whole != "n" + std::to_string(expected)) ++failures;
        if (SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length) != SQL_NO_DATA) ++failures;
        ++expected;
      }
      if (expected != kRows + 1) ++failures;
      SQLFreeStmt(s, SQL_CLOSE);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  };
  std::thread a(reader, 1);
  std::thread b(reader, 100);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(FetchRowsTest, APreparedQueryRunsAgainAfterItsCursorCloses) {
  Rowset r(7);
  bind(r, 7);
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID > 100"), SQL_NTS), SQL_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const SQLRETURN rc = SQLExecute(stmt_);
    ASSERT_EQ(rc, SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    expect_rows(r, 101, 7);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    expect_rows(r, 108, 7);
    if (round == 0) {
      ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
    } else {
      // Cancelling with no data pending does nothing in the driver; the
      // driver manager takes it for the end of the cursor.
      if (round == 2) {
        ASSERT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
      }
      ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  }
}

// The outside clients read the same rows: pyodbc by fetchall, fetchmany and
// iteration, isql as its table.
TEST_F(FetchRowsTest, PyodbcAndIsqlReadTheRows) {
  if (pyodbc_missing()) GTEST_SKIP() << "python3-pyodbc is not installed";
  const auto [py, out] = run_python(
      "q = 'SELECT ID, NAME FROM T WHERE ID <= 30'\n"
      "model = [(i, 'n%d' % i) for i in range(1, 31)]\n"
      "cur = c.cursor()\n"
      "every = [tuple(r) for r in cur.execute(q).fetchall()]\n"
      "cur.execute(q)\n"
      "many = []\n"
      "while True:\n"
      "    part = cur.fetchmany(7)\n"
      "    if not part:\n"
      "        break\n"
      "    many += [tuple(r) for r in part]\n"
      "walked = [tuple(r) for r in cur.execute(q)]\n"
      "for name, rows in (('fetchall', every), ('fetchmany', many), ('iteration', walked)):\n"
      "    print(name, 'same' if rows == model else rows)\n"
      "c.close()\n");
  EXPECT_EQ(py, 0) << out;
  for (const char* line : {"fetchall same", "fetchmany same", "iteration same"}) {
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  const int rc = run_outside("sh -c 'echo \"SELECT ID, NAME FROM T WHERE ID <= 3\" | isql -v -b twtables > isql.out 2>&1'");
  std::ifstream isql(dir_.file("isql.out"));
  const std::string table((std::istreambuf_iterator<char>(isql)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << table;
  for (const char* cell : {"n1", "n2", "n3"}) EXPECT_NE(table.find(cell), std::string::npos) << table;
  EXPECT_EQ(table.find("n4"), std::string::npos) << table;
  EXPECT_EQ(table.find("ERROR"), std::string::npos) << table;
}

}  // namespace
}  // namespace tw::testing
