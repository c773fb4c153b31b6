// Dynamic parameters through the driver manager: SQLBindParameter and its
// refusals, SQLNumParams, queries run again and again with new values, data
// at execution sent with SQLParamData and SQLPutData in pieces, and
// parameter arrays over a query and over an INSERT; numbers compared with
// an INTEGER column by their own value, assigned ones converted to it.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/testing/compared_numbers.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

// Drives the ODBC driver through one connection and one statement per test, against tables written
// to a text file in a temporary directory. The fixture's set-up writes the file and the ini data
// source before it connects, then allocates the statement that the helpers and most tests use. A
// test typically prepares a text, binds addresses of its own variables, executes and compares
// rows, status arrays or SQLSTATEs with literal expectations. Bound variables are read at
// execution, so changing one between runs changes the next run's value. Two tests also look into
// the engine's own statement structure to see what reached it.
constexpr int kRows = 50;
// Also the declared width of L.BODY and the column size of its binding. It is no multiple of the
// larger piece sizes, so each of those runs ends in a short piece: 1 byte after two pieces of
// 1'000'000, and 1153 bytes after 488 pieces of 4096.
constexpr size_t kLongName = 2'000'001;

// The long text sent in pieces.
std::string long_name() {
  std::string s(kLongName, 'x');
  // Since 7 and 26 share no factor, each block of 26 holds every letter once, and i / 26 shifts
  // the next block by one: index 0 gives 'a', index 26 gives 'b'. The pattern repeats only after
  // 676 characters, and neither 4096 nor 1'000'000 is a multiple of that, so a lost or swapped
  // piece changes the text.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

class ParameterTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream tables(dir_.file("tables.txt"));
    tables << "table T\ncolumn ID INTEGER NOT NULL\ncolumn NAME VARCHAR(20)\ncolumn PRICE DOUBLE\nkey ID\n";
    // Row 7, for instance, is "7|name7|10.5". Tests rely on the IDs being exactly 1 to kRows and
    // on the name carrying the ID.
    for (int i = 1; i <= kRows; ++i) tables << "row " << i << "|name" << i << "|" << i * 1.5 << "\n";
    tables << "table L\ncolumn ID INTEGER NOT NULL\ncolumn BODY VARCHAR(" << kLongName << ")\nkey ID\n";
    tables << "row 98|short\n";
    // Closing flushes the stream, so the whole file is on disk before the connection below can
    // lead to its being read.
    tables.close();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with stmt_ still
    // null.
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  std::vector<std::string> diag() { return states(SQL_HANDLE_STMT, stmt_); }
  std::string message() { return first_message(SQL_HANDLE_STMT, stmt_); }

  // Only the addresses are handed over: both variables must stay alive until the execution that
  // reads them. The two zero sizes are fine because SQL_C_SLONG has a fixed length. For an array
  // of parameter sets, value and indicator point at the first element.
  SQLRETURN bind_int(SQLUSMALLINT n, SQLINTEGER* value, SQLLEN* indicator) {
    return SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, indicator);
  }

  // The IDs of every row the open cursor delivers; the cursor is closed.
  std::vector<int> fetch_ids() {
    // IDs are kept in the order of delivery, so a caller comparing with a literal list checks the
    // order as well as the content.
    std::vector<int> ids;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS) << message();
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) ids.push_back(id);
    // The loop stops at any code that is not a row; this check tells the normal end from a fetch
    // error, which would otherwise pass as a shorter list.
    EXPECT_EQ(rc, SQL_NO_DATA) << message();
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << message();
    return ids;
  }

  SQLHSTMT stmt_ = nullptr;
};

// One call of SQLBindParameter. The flags value and indicator say whether a real address or a null
// pointer is passed; with both false the call has nowhere to find data, which is the HY009 case.
struct BindCase {
  const char* what;
  SQLUSMALLINT number;
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  bool value;
  SQLLEN buffer_length;
  bool indicator;
  const char* state;  // nullptr: accepted
};

TEST_F(ParameterTest, BindParameterRefusesBadArgumentsAndTypePairs) {
  // The order of the accepted cases matters to the descriptor checks at the end: parameter 1 is
  // accepted several times, and the last of them, text into a number, must be the one left
  // standing.
  const BindCase cases[] = {
      {"parameter 0", 0, SQL_C_SLONG, SQL_INTEGER, true, 0, true, "07009"},
      {"unknown C type", 1, 1234, SQL_INTEGER, true, 0, true, "HY003"},
      {"unknown SQL type", 1, SQL_C_SLONG, 1234, true, 0, true, "07006"},
      {"neither value nor indicator", 1, SQL_C_SLONG, SQL_INTEGER, false, 0, false, "HY009"},
      {"negative buffer length", 1, SQL_C_CHAR, SQL_VARCHAR, true, -1, true, "HY090"},
      {"date into an integer", 1, SQL_C_TYPE_DATE, SQL_INTEGER, true, 0, true, "07006"},
      {"time into a date", 1, SQL_C_TYPE_TIME, SQL_TYPE_DATE, true, 0, true, "07006"},
      {"double into a timestamp", 1, SQL_C_DOUBLE, SQL_TYPE_TIMESTAMP, true, 0, true, "07006"},
      {"default C type", 2, SQL_C_DEFAULT, SQL_TYPE_TIMESTAMP, true, 0, true, nullptr},
      {"date into a timestamp", 1, SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, true, 0, true, nullptr},
      {"integer into text", 1, SQL_C_SLONG, SQL_VARCHAR, true, 0, true, nullptr},
      {"text into an interval", 3, SQL_C_CHAR, SQL_INTERVAL_DAY, true, 10, true, nullptr},
      {"text into a number", 1, SQL_C_CHAR, SQL_DECIMAL, true, 10, true, nullptr},
  };
  char buffer[32] = {};
  SQLLEN indicator = 0;
  for (const BindCase& c : cases) {
    const SQLRETURN rc = SQLBindParameter(stmt_, c.number, SQL_PARAM_INPUT, c.c_type, c.sql_type, 10, 0,
                                          c.value ? buffer : nullptr, c.buffer_length,
                                          c.indicator ? &indicator : nullptr);
    if (c.state == nullptr) {
      EXPECT_EQ(rc, SQL_SUCCESS) << c.what << ": " << message();
    } else {
      EXPECT_EQ(rc, SQL_ERROR) << c.what;
      // The whole list is compared, so a refusal must leave exactly one diagnostic record.
      EXPECT_EQ(diag(), std::vector<std::string>{c.state}) << c.what;
    }
  }
  // The accepted bindings are in the APD, the last of each number kept.
  SQLHDESC apd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescField(apd, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  // SQL_DESC_COUNT is the highest bound record number, not the number of successful calls: the
  // interval case bound parameter 3.
  EXPECT_EQ(count, 3);
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLGetDescField(apd, 1, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
}

TEST_F(ParameterTest, NumParamsCountsTheMarkersOfThePreparedText) {
  const std::pair<const char*, SQLSMALLINT> cases[] = {
      {"SELECT ID FROM T", 0},
      {"SELECT ID FROM T WHERE ID = ?", 1},
      {"SELECT ID FROM T WHERE ID = ? OR NAME = ? OR PRICE > ?", 3},
      {"INSERT INTO T (ID, NAME, PRICE) VALUES (?, ?, ?)", 3},
  };
  SQLSMALLINT n = -1;
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_ERROR) << "no text yet";
  EXPECT_EQ(diag(), std::vector<std::string>{"HY010"});
  for (const auto& [sql, count] : cases) {
    ASSERT_EQ(SQLPrepare(stmt_, text(sql), SQL_NTS), SQL_SUCCESS) << sql << ": " << message();
    // Reset so that a call that leaves n untouched is noticed; the last two texts both expect 3,
    // and a stale value would pass.
    n = -1;
    ASSERT_EQ(SQLNumParams(stmt_, &n), SQL_SUCCESS) << sql;
    EXPECT_EQ(n, count) << sql;
  }
}

TEST_F(ParameterTest, PreparedQueryRunsAThousandTimesWithNewValues) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID, NAME FROM T WHERE ID = ?"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER wanted = 0;
  SQLLEN wanted_ind = 0;
  // Bound once, ahead of the loop: each pass only assigns wanted, and SQLExecute picks the new
  // value up through the address.
  ASSERT_EQ(bind_int(1, &wanted, &wanted_ind), SQL_SUCCESS);
  SQLINTEGER id = 0;
  char name[32] = {};
  SQLLEN ind[2] = {};
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_SUCCESS);
  for (int i = 0; i < 1000; ++i) {
    // 13 and 55 share no factor, so any 55 passes in a row visit each of 1 to 55 once, in a
    // scattered order: 1, 14, 27, 40, 53, 11 and so on. 51 to 55 have no row.
    wanted = (i * 13) % (kRows + 5) + 1;  // a few IDs without a row
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << i << ": " << message();
    const SQLRETURN rc = SQLFetch(stmt_);
    if (wanted > kRows) {
      ASSERT_EQ(rc, SQL_NO_DATA) << wanted;
    } else {
      ASSERT_EQ(rc, SQL_SUCCESS) << wanted << ": " << message();
      ASSERT_EQ(id, wanted);
      ASSERT_EQ(std::string(name), "name" + std::to_string(wanted));
      ASSERT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    }
    // Needed even after SQL_NO_DATA: the cursor stays open at the end of the rows, and executing
    // again with an open cursor is an error.
    ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << message();
  }
  // A NULL parameter matches no row.
  wanted_ind = SQL_NULL_DATA;
  // wanted still holds 8 from the last pass (999 * 13 % 55 + 1), an ID that has a row, so only the
  // NULL indicator can make the result empty.
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

TEST_F(ParameterTest, ParametersAreReadWithinTheirBuffers) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE NAME = ?"), SQL_NTS), SQL_SUCCESS);
  // No binding at all: the execution says so.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY000"});
  EXPECT_NE(message().find("Parameter not bound"), std::string::npos) << message();
  // Deliberately without a terminating NUL: "name7" is followed by other characters, so reading
  // past the given length or buffer end would yield a name that no row has.
  char name[8] = {'n', 'a', 'm', 'e', '7', 'x', 'y', 'z'};
  struct Case {
    SQLLEN buffer_length;
    SQLLEN indicator;
    const char* state;  // nullptr: runs and finds the rows
    std::vector<int> ids;
  };
  const Case cases[] = {
      {8, 5, nullptr, {7}},           // a length within the buffer
      {5, SQL_NTS, nullptr, {7}},     // no NUL within the buffer: read to its end only
      {8, 9, "HY090", {}},            // a length beyond the buffer
  };
  // The text is prepared only once; neither the execution without a binding nor a rebinding makes
  // a new SQLPrepare necessary.
  for (const Case& c : cases) {
    SQLLEN indicator = c.indicator;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name,
                               c.buffer_length, &indicator),
              SQL_SUCCESS);
    const SQLRETURN rc = SQLExecute(stmt_);
    if (c.state != nullptr) {
      EXPECT_EQ(rc, SQL_ERROR) << c.buffer_length;
      EXPECT_EQ(diag(), std::vector<std::string>{c.state});
    } else {
      ASSERT_EQ(rc, SQL_SUCCESS) << message();
      EXPECT_EQ(fetch_ids(), c.ids) << c.buffer_length << " " << c.indicator;
    }
  }
}

TEST_F(ParameterTest, DataAtExecutionArrivesWholeWhateverThePieceSize) {
  const std::string whole = long_name();
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM L WHERE BODY = ? AND ID > ?"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER floor = 10;
  SQLLEN floor_ind = 0;
  for (const size_t piece : {size_t{1}, size_t{4096}, size_t{1'000'000}}) {
    // Pieces of 1 byte for the whole text would take long: a shorter text
    // shows them arriving as well.
    const std::string data = piece == 1 ? whole.substr(0, 5000) : whole;
    // Covers both ways to announce the data: the plain constant gives no length, while the macro
    // encodes the total as a negative number, -length - 100, so 2'000'001 becomes -2'000'101.
    SQLLEN at_exec = piece == 1 ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(data.size()));
    auto* token = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(1));
    // The value pointer is a mere token here, handed back by SQLParamData and not an address of
    // data. The binding is renewed in each pass because at_exec lives only for that pass.
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kLongName, 0, token, 0,
                               &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(bind_int(2, &floor, &floor_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << message();
    SQLPOINTER asked = nullptr;
    // The dialogue has a fixed order: SQLExecute reports that data is needed, the first
    // SQLParamData names the parameter, SQLPutData delivers the pieces, and the next SQLParamData
    // ends the value and runs the query. Parameter 2 is bound to ordinary memory and is not asked
    // for.
    ASSERT_EQ(SQLParamData(stmt_, &asked), SQL_NEED_DATA) << message();
    EXPECT_EQ(asked, token);
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      ASSERT_EQ(SQLPutData(stmt_, const_cast<char*>(data.data() + at), static_cast<SQLLEN>(n)), SQL_SUCCESS)
          << piece << " at " << at << ": " << message();
    }
    // The value the engine will run with, read in process.
    SQLHANDLE h = stmt_;
    // SQL_DRIVER_HSTMT works in both directions: h goes in as the driver manager's statement
    // handle and comes back as the driver's own, which alone may be cast to engine_statement.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
    const Value* v = static_cast<engine_statement*>(h)->ipd_current->records[1].value;
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->type, TW_VALUE_CHAR);
    // Asserted before the content, because the string built next reads data.size() characters from
    // the engine's buffer.
    ASSERT_EQ(static_cast<size_t>(v->length), data.size()) << piece;
    EXPECT_EQ(std::string(v->payload.text, data.size()), data) << piece;
    // The query runs with it.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt_, &asked))) << piece << ": " << message();
    // The only row of L has the body "short", so no match is expected; closing the cursor lets the
    // next piece size execute.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(stmt_))) << message();
  }
}

TEST_F(ParameterTest, EachDataAtExecutionParameterIsAskedForOnceInTurn) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID = ? OR NAME = ?"), SQL_NTS), SQL_SUCCESS);
  // Both bound with the same token; the second through a bind offset and
  // SQL_LEN_DATA_AT_EXEC(200).
  auto* token = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(42));
  // The offset moves each indicator one word on: parameter 1 reads ind[1],
  // parameter 2 ind[2].
  SQLLEN ind[3] = {0, SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(200)};
  // The offset is added to value pointers as well as indicator pointers, so the token 42 comes
  // back as 50 where SQLLEN has 8 bytes. Without it parameter 1 would read ind[0], which is 0, and
  // would not be a data-at-execution parameter.
  SQLLEN offset = sizeof(SQLLEN);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, token, 0, &ind[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, 0, &ind[1]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << message();
  const char* pieces[] = {"3", "name4"};
  for (const char* piece : pieces) {
    SQLPOINTER asked = nullptr;
    // In the second pass this call does two things: it completes parameter 1 and asks for
    // parameter 2.
    ASSERT_EQ(SQLParamData(stmt_, &asked), SQL_NEED_DATA) << message();
    // The address the application bound: the token moved by the offset.
    EXPECT_EQ(asked, static_cast<char*>(token) + offset);
    const engine_statement* s = nullptr;
    SQLHANDLE h = stmt_;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
    s = static_cast<const engine_statement*>(h);
    EXPECT_EQ(s->data_at_exec_param, piece == pieces[0] ? 1 : 2);
    // Only five characters arrive for parameter 2 although 200 were announced; the announced
    // length does not have to be met.
    ASSERT_EQ(SQLPutData(stmt_, const_cast<char*>(piece), SQL_NTS), SQL_SUCCESS) << message();
  }
  ASSERT_EQ(SQLParamData(stmt_, nullptr), SQL_SUCCESS) << message();
  EXPECT_EQ(fetch_ids(), (std::vector<int>{3, 4}));
}

TEST_F(ParameterTest, PutDataOfANumberInPiecesIsRefused) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID = ?"), SQL_NTS), SQL_SUCCESS);
  SQLLEN at_exec = SQL_DATA_AT_EXEC;
  auto* token = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(7));
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, token, 0, &at_exec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &asked), SQL_NEED_DATA);
  SQLINTEGER v = 5;
  // The length 0 does not mean an empty value: for a fixed-length C type the size follows from the
  // type. One call therefore delivers the whole number, and a second has nothing to add to.
  ASSERT_EQ(SQLPutData(stmt_, &v, 0), SQL_SUCCESS) << message();
  EXPECT_EQ(SQLPutData(stmt_, &v, 0), SQL_ERROR);
  EXPECT_EQ(diag(), std::vector<std::string>{"HY019"});
  // The failed piece ended the dialogue: the statement runs again afresh.
  at_exec = 0;
  SQLINTEGER id = 5;
  // Replaces the token with a real address; at_exec, now 0, serves as an ordinary indicator.
  ASSERT_EQ(bind_int(1, &id, &at_exec), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  EXPECT_EQ(fetch_ids(), std::vector<int>{5});
}

TEST_F(ParameterTest, ParameterArrayOverAQueryGivesTheRowsOfEachSetInTurn) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID = ? OR ID = ?"), SQL_NTS), SQL_SUCCESS);
  // Row-wise: one 24-byte structure per set, two integers and their
  // indicators; the third set lies 48 bytes after the first.
  struct Set {
    SQLINTEGER a;
    SQLINTEGER b;
    SQLLEN a_ind;
    SQLLEN b_ind;
  };
  static_assert(sizeof(Set) == 24);
  // The fourth set lies beyond the set size of 3. Should it be processed, IDs 7 and 8 would appear
  // and status[3] would lose its 99.
  Set sets[4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 50, 0, 0}, {7, 8, 0, 0}};
  SQLUSMALLINT status[4] = {99, 99, 99, 99};
  SQLUSMALLINT operation[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Set)), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  // Only the first set's addresses are bound; set k is found k * 24 bytes further, for values and
  // indicators alike.
  ASSERT_EQ(bind_int(1, &sets[0].a, &sets[0].a_ind), SQL_SUCCESS);
  ASSERT_EQ(bind_int(2, &sets[0].b, &sets[0].b_ind), SQL_SUCCESS);

  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  EXPECT_EQ(fetch_ids(), (std::vector<int>{1, 2, 5, 50}));
  EXPECT_EQ((std::vector<int>{status[0], status[1], status[2], status[3]}),
            (std::vector<int>{SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, 99}));
  // The ignored set counts as processed too.
  EXPECT_EQ(processed, 3u);

  // Every set processed; the second cannot be converted: it gives no rows
  // and its status says so, the third's rows still follow.
  operation[1] = SQL_PARAM_PROCEED;
  char bad[] = "abc";
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, bad, 4, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  // Column-wise now: parameter 1 reads sets[0].a, then the next SQLINTEGER.
  SQLINTEGER firsts[3] = {6, 9, 12};
  SQLLEN first_ind[3] = {0, 0, 0};
  ASSERT_EQ(bind_int(1, firsts, first_ind), SQL_SUCCESS);
  // Column-wise, the buffer length 4 is also the step between elements: the third set's text
  // starts at byte 8.
  char texts[3][4] = {"7", "x", "13"};
  SQLLEN text_ind[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, texts, 4, text_ind),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  // 9 is absent though it has a row: "x" cannot become an INTEGER, so the whole second set is
  // dropped, including its good first parameter.
  EXPECT_EQ(fetch_ids(), (std::vector<int>{6, 7, 12, 13}));
  EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
            (std::vector<int>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}));
  EXPECT_EQ(processed, 3u);
}

TEST_F(ParameterTest, ParameterArrayOverAnInsertRunsEachSetAndReportsEach) {
  // Each processed set inserts its row, the ignored one stays unused.
  ASSERT_EQ(SQLPrepare(stmt_, text("INSERT INTO T (ID, NAME, PRICE) VALUES (?, 'n', 1)"), SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER ids[3] = {101, 102, 103};
  SQLLEN ind[3] = {0, 0, 0};
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLUSMALLINT operation[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(bind_int(1, ids, ind), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << message();
  EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
            (std::vector<int>{SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}));
  EXPECT_EQ(processed, 3u);
  SQLLEN rows = 0;
  ASSERT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  // The count is the sum over the sets: two inserted, the ignored one adding nothing.
  EXPECT_EQ(rows, 2);
  // A set that fails (a second row of key 101) is reported on its own while
  // the others are inserted.
  ids[1] = 101;
  ids[2] = 104;
  operation[1] = SQL_PARAM_PROCEED;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << message();
  // The keys are now 101, 101 and 104. The first run already inserted 101, so both of the first
  // two sets hit the existing key.
  EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
            (std::vector<int>{SQL_PARAM_ERROR, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}));
  // The set size belongs to the statement and outlasts an execution; back at 1, the SELECT below
  // runs as a single set.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  // SQL_CLOSE is accepted when no cursor is open, as after an INSERT, where SQLCloseCursor would
  // report an error.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, text("SELECT ID FROM T WHERE ID > 100"), SQL_NTS), SQL_SUCCESS) << message();
  EXPECT_EQ(fetch_ids(), (std::vector<int>{101, 103, 104}));
}

// A number compared with the INTEGER column answers by its own value: a
// fraction lies between two IDs, a value beyond INTEGER's range is above or
// below every ID, whatever C and SQL types carry it.
TEST_F(ParameterTest, ComparedNumbersAnswerTheRowsTheirOwnValueSelects) {
  std::vector<fixture_row> rows;
  for (int i = 1; i <= kRows; ++i) rows.push_back({i, i});
  // 25 equals an ID, 25.5 falls between two, and 0.5, -0.5 and 50.5 lie just outside 1 to 50. 3e9
  // exceeds a signed 32-bit integer but fits an unsigned one, while 1e10 fits neither.
  expect_compared_rows(dbc_, "ID", "T", "ID", rows, {25, 25.5, 0.5, -0.5, 50.5, 3e9, -3e9, 1e10, -1e10});
}

// The same number is converted to the column's type where it is stored, with
// the conversion's errors, and the parameter is still described by the
// column it is compared with.
TEST_F(ParameterTest, AssignedNumbersTakeTheColumnsTypeWhileComparedOnesKeepTheirs) {
  double x = 2.5;
  SQLLEN x_ind = sizeof x;
  const auto bind_double = [&] {
    return SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &x, 0, &x_ind);
  };
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID < ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(bind_double(), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  // Shows that 2.5 was not converted to the column's type: cut to 2, it would select ID 1 alone.
  EXPECT_EQ(fetch_ids(), (std::vector<int>{1, 2}));
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << message();
  // INTEGER comes from the column, although the binding said SQL_DOUBLE.
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(digits, 0);

  struct Case {
    const char* sql;
    double value;
    const char* state;  // nullptr: succeeds
    SQLLEN rows;        // its row count
  };
  // The cases share one table and run in order: the row inserted from 60.5 is the one the last
  // DELETE removes. An UPDATE with 7.5 touches nothing, where a value cut to 7 would have changed
  // a row.
  const Case cases[] = {
      {"INSERT INTO T (ID, NAME, PRICE) VALUES (?, 'n', 1)", 60.5, nullptr, 1},
      {"INSERT INTO T (ID, NAME, PRICE) VALUES (?, 'n', 1)", 1e10, "22003", 0},
      {"INSERT INTO T (ID, NAME, PRICE) VALUES (?, 'n', 1)", -1e10, "22003", 0},
      {"UPDATE T SET NAME = 'u' WHERE ID = ?", 7.5, nullptr, 0},
      {"UPDATE T SET NAME = 'u' WHERE ID = ?", 7, nullptr, 1},
      {"DELETE FROM T WHERE ID < ?", 2.5, nullptr, 2},
      {"DELETE FROM T WHERE ID > ?", 1e10, nullptr, 0},
      {"DELETE FROM T WHERE ID > ?", 59.5, nullptr, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.sql) + " with " + std::to_string(k.value));
    x = k.value;
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(bind_double(), SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(stmt_, text(k.sql), SQL_NTS);
    if (k.state != nullptr) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(diag(), (std::vector<std::string>{k.state})) << message();
      continue;
    }
    // ODBC 3 answers SQL_NO_DATA when an UPDATE or DELETE affects no row, so both codes are good
    // and the row count decides.
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << message();
    SQLLEN rows = -1;
    ASSERT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, k.rows);
  }
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, text("SELECT ID FROM T WHERE ID < 4 OR ID > 49 OR NAME = 'u'"), SQL_NTS),
            SQL_SUCCESS)
      << message();
  std::vector<int> left = fetch_ids();
  // The query has no ORDER BY, so the order is not part of the expectation.
  std::sort(left.begin(), left.end());
  // 3 is the lowest ID left after the DELETE below 2.5, 7 is the row renamed to 'u', and 50 is the
  // highest once the inserted row is gone.
  EXPECT_EQ(left, (std::vector<int>{3, 7, 50}));
}

// A compared number sent at execution, or as one set of a parameter array,
// keeps its value as a bound one does.
TEST_F(ParameterTest, ComparedNumbersKeepTheirValueAtExecutionAndInArrays) {
  ASSERT_EQ(SQLPrepare(stmt_, text("SELECT ID FROM T WHERE ID < ?"), SQL_NTS), SQL_SUCCESS);
  SQLLEN at_exec = SQL_DATA_AT_EXEC;
  auto* token = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(7));
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, token, 0, &at_exec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << message();
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &asked), SQL_NEED_DATA) << message();
  double sent = 2.5;
  ASSERT_EQ(SQLPutData(stmt_, &sent, sizeof sent), SQL_SUCCESS) << message();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt_, &asked))) << message();
  EXPECT_EQ(fetch_ids(), (std::vector<int>{1, 2}));

  // Three sets: below every ID, between two, beyond INTEGER's range.
  double bounds[3] = {0.5, 3.5, 1e10};
  SQLLEN lengths[3] = {sizeof(double), sizeof(double), sizeof(double)};
  SQLUSMALLINT status[3] = {99, 99, 99};
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, bounds, 0, lengths),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << message();
  // 0.5 selects nothing, 3.5 gives 1 to 3, and 1e10 gives all 50 IDs, 53 rows in one cursor. The
  // set without rows still reports success.
  std::vector<int> expected{1, 2, 3};
  for (int i = 1; i <= kRows; ++i) expected.push_back(i);
  EXPECT_EQ(fetch_ids(), expected);
  EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}),
            (std::vector<int>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}));
}

}  // namespace
}  // namespace tw::testing
