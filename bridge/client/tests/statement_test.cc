// Binding, statement attributes and execution through the bridge, against
// SQLite's ODBC driver and PostgreSQL: what an application sends through the
// driver manager and the client is what a direct connection reads back.
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>

#include "bridge/client/tests/statement_fixture.h"

namespace tw::bridge::client::testing {
namespace {

// Runs statements on the bridge and checks them in two ways. The DmStatementTest tests act as an
// application: they bind parameters through the driver manager, execute, and read the target's
// tables back on a direct connection, so an error on the way shows up as a difference in rows. The
// ClientStatementTest tests call the entry points of a client loaded on its own and look into its
// statement and descriptor records, which the driver manager would hide. One table of bindings,
// kTyped, ties the typed rows, the table definition and the insert together by column order. The
// instantiations at the end of each half choose which targets a suite runs against.
const auto kTargets = ::testing::Values(Target::sqlite, Target::postgres);

// An SQLLEN or SQLULEN cell of the application, filled with a pattern first
// so that a cell written in 32 bits shows.
constexpr SQLLEN kPattern = static_cast<SQLLEN>(0x5a5a5a5a5a5a5a5aLL);

// One row of every common C type.
struct Typed {
  // The members stand in the order of the table's columns, and ind[p] is the indicator of
  // parameter p + 1. An indicator left at 0 is enough for the fixed-size types, whose length ODBC
  // ignores; the text and the binary value need theirs set. c has room for the 40 characters of
  // the column and a terminator.
  SQLINTEGER i = 0;
  SQLSMALLINT s = 0;
  SQLBIGINT b = 0;
  SQLREAL f = 0;
  SQLDOUBLE d = 0;
  SQLCHAR c[41] = {};
  SQL_DATE_STRUCT dt = {};
  SQL_TIME_STRUCT tm = {};
  SQL_TIMESTAMP_STRUCT ts = {};
  unsigned char bin[4] = {};
  SQLCHAR bit = 0;
  SQLLEN ind[11] = {};
};

// What SQLBindParameter needs for one member of Typed. The address is kept as an offset, so that
// one table serves any row: bind_typed adds the offset to the start of the row it is given.
struct Binding {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN size;
  SQLSMALLINT digits;
  size_t offset;
  SQLLEN buffer_length;
};

// The order here is the order of the columns in typed_table and of the indicators in Typed. The
// rows below rely on it with plain numbers: entry 5 is the text, 6 the date and 9 the binary
// value. A new entry in the middle moves those numbers, and ind, the insert's markers and both
// column lists must grow with it.
const Binding kTyped[] = {
    {SQL_C_SLONG, SQL_INTEGER, 10, 0, offsetof(Typed, i), 0},
    {SQL_C_SSHORT, SQL_SMALLINT, 5, 0, offsetof(Typed, s), 0},
    {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, offsetof(Typed, b), 0},
    {SQL_C_FLOAT, SQL_REAL, 7, 0, offsetof(Typed, f), 0},
    {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, offsetof(Typed, d), 0},
    {SQL_C_CHAR, SQL_VARCHAR, 40, 0, offsetof(Typed, c), 41},
    {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, offsetof(Typed, dt), 0},
    {SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, offsetof(Typed, tm), 0},
    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, offsetof(Typed, ts), 0},
    {SQL_C_BINARY, SQL_VARBINARY, 4, 0, offsetof(Typed, bin), 4},
    {SQL_C_BIT, SQL_SMALLINT, 5, 0, offsetof(Typed, bit), 0},
};

// Binds the row's members as the statement's parameters, with the entry
// points of the driver manager (of the test's process or of a child's).
SQLRETURN bind_typed(SQLHSTMT s, Typed& row) {
  // Parameters are numbered from 1 and the table from 0, hence p + 1. Binding stores addresses and
  // not values, so the row must outlive each execution that uses it, and changing its contents
  // changes what the next execution sends. The first failure ends the loop and is returned,
  // leaving the earlier parameters bound.
  for (SQLUSMALLINT p = 0; p < std::size(kTyped); ++p) {
    const Binding& b = kTyped[p];
    const SQLRETURN rc = SQLBindParameter(s, p + 1, SQL_PARAM_INPUT, b.c_type, b.sql_type, b.size, b.digits,
                                          reinterpret_cast<char*>(&row) + b.offset, b.buffer_length, &row.ind[p]);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

Typed first_row() {
  Typed r;
  r.i = -123456;
  r.s = -321;
  // The value is 2 to the 53rd plus 1. Had it passed through a double on the way, it would come
  // back as 9007199254740992.
  r.b = 9007199254740993LL;  // beyond a double's precision
  r.f = 1.5f;
  r.d = 0.1;
  std::strcpy(reinterpret_cast<char*>(r.c), "bridge 'text' 100%");
  r.dt = {2001, 8, 21};
  r.tm = {1, 2, 3};
  r.ts = {2026, 12, 27, 9, 30, 15, 0};
  const unsigned char bin[4] = {0xde, 0xad, 0x00, 0xef};
  std::memcpy(r.bin, bin, sizeof bin);
  r.bit = 1;
  r.ind[5] = SQL_NTS;
  // The bytes contain a zero, so their length has to be stated; nothing in the data marks where
  // they end.
  r.ind[9] = 4;
  return r;
}

// The second row: other values and NULLs in the character, date and binary
// columns.
Typed second_row() {
  // Starting from the first row keeps f, tm and ts as they were, along with the SQL_NTS and length
  // indicators, which are then replaced by SQL_NULL_DATA. The buffers under the NULLs still hold
  // the first row's text, date and bytes, so an indicator that is ignored shows up as a value
  // where NULL is expected.
  Typed r = first_row();
  r.i = 7;
  r.s = 32767;
  r.b = -1;
  // This is far outside the range of a 32-bit float, so a double narrowed on the way could not
  // come back unchanged.
  r.d = -2.5e300;
  r.bit = 0;
  r.ind[5] = SQL_NULL_DATA;
  r.ind[6] = SQL_NULL_DATA;
  r.ind[9] = SQL_NULL_DATA;
  return r;
}

// Only the names of the double and binary types differ between the targets. The columns must stay
// in the order of kTyped, because typed_insert names no columns and fills them by position.
std::string typed_table(bool postgres, const std::string& name) {
  return "CREATE TABLE " + name + " (i INTEGER, s SMALLINT, b BIGINT, f REAL, d " +
         (postgres ? "DOUBLE PRECISION" : "DOUBLE") + ", c VARCHAR(40), dt DATE, tm TIME, ts TIMESTAMP, bin " +
         (postgres ? "BYTEA" : "BLOB") + ", bit SMALLINT)";
}

const char* const kTypedInsert = "INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string typed_insert(const std::string& table) {
  // The fixed text takes 53 characters, which leaves 74 for the table name before the terminator.
  // snprintf cuts a longer statement short without an error here.
  char sql[128];
  std::snprintf(sql, sizeof sql, kTypedInsert, table.c_str());
  return sql;
}

// The order by i makes the result predictable: the first row has -123456 and the second 7, so they
// come back in the order in which they were inserted.
std::string typed_select(const std::string& table) {
  return "SELECT i, s, b, f, d, c, dt, tm, ts, bin, bit FROM " + table + " ORDER BY i";
}

// The same two rows go into table t over the bridge and into table d over a direct connection. The
// direct result serves as the expectation, so the target driver's own way of rendering dates,
// floats and bytes need not be spelled out here.
TEST_P(DmStatementTest, ParametersOfEveryCommonTypeInsertWhatADirectConnectionInserts) {
  ASSERT_TRUE(run(typed_table(postgres(), "t")));
  // The first row executed at once, the second prepared and executed.
  Typed row = first_row();
  ASSERT_EQ(bind_typed(app_, row), SQL_SUCCESS);
  ASSERT_TRUE(run(typed_insert("t")));
  // The parameters are still bound to the address of row, so assigning to it is enough to send the
  // second row. Binding again would no longer test that the client reads the buffers at execution.
  row = second_row();
  ASSERT_EQ(SQLPrepare(app_, as_text(typed_insert("t").c_str()), SQL_NTS), SQL_SUCCESS);
  const SQLRETURN executed = SQLExecute(app_);
  EXPECT_TRUE(SQL_SUCCEEDED(executed)) << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));

  // The same rows inserted by a direct connection of the target's own.
  const std::string table = typed_table(postgres(), "d");
  const std::vector<std::string> expected = direct(
      direct_,
      [&](SQLHSTMT s) {
        SQLExecDirect(s, as_text(table.c_str()), SQL_NTS);
        // r lives only as long as this callback, and the statement stays bound to it throughout.
        // Both inserts therefore happen in here.
        Typed r = first_row();
        bind_typed(s, r);
        SQLExecDirect(s, as_text(typed_insert("d").c_str()), SQL_NTS);
        r = second_row();
        return SQLExecDirect(s, as_text(typed_insert("d").c_str()), SQL_NTS);
      },
      [](SQLHSTMT s) {
        // The parameters still point at the r of the first callback, which is gone by now. They
        // are dropped before the statement executes anything else.
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        SQLExecDirect(s, as_text(typed_select("d").c_str()), SQL_NTS);
        return ::tw::testing::fetch_rows(s);
      });
  // The expectation is checked before it is used. The callbacks above ignore several return codes,
  // and two empty results would otherwise compare as equal.
  ASSERT_EQ(expected.size(), 2u) << ::testing::PrintToString(expected);
  EXPECT_EQ(expected[0].rfind("-123456|-321|9007199254740993|1.5|", 0), 0u) << expected[0];
  EXPECT_NE(expected[0].find("bridge 'text' 100%"), std::string::npos) << expected[0];
  // The text and the date are neighbouring columns, so their two NULLs appear side by side.
  EXPECT_NE(expected[1].find("|NULL|NULL|"), std::string::npos) << expected[1];
  EXPECT_EQ(read_back(typed_select("t")), expected);
}

// How the application lays out its arrays of 100 parameter sets.
enum class Layout { columns, rows, rows_with_offset };

// One parameter set for row-wise binding, with values and indicators interleaved. The size of the
// whole struct, padding included, is the distance from one set to the next and is what
// SQL_ATTR_PARAM_BIND_TYPE receives.
struct ParamRow {
  SQLINTEGER i;
  SQLLEN i_ind;
  SQLCHAR c[21];
  SQLLEN c_ind;
  SQLDOUBLE d;
  SQLLEN d_ind;
};

class ParameterArrays : public DmStatementTest {};

TEST_P(ParameterArrays, AHundredSetsWithTheirStatusesInEachLayout) {
  constexpr SQLULEN kSets = 100;
  constexpr SQLULEN kShift = 3;  // rows before the first set with a bind offset
  for (Layout layout : {Layout::columns, Layout::rows, Layout::rows_with_offset}) {
    SCOPED_TRACE(static_cast<int>(layout));
    // Each round takes a statement of its own instead of app_, so the bind type, the bind offset
    // and the bindings of one layout cannot leak into the next.
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc, &s), SQL_SUCCESS);
    // In the first round there is no such table yet and the drop fails, so its result is not
    // looked at. In later rounds it removes the rows of the previous layout, which would otherwise
    // double the counts below.
    SQLExecDirect(s, as_text("DROP TABLE a"), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        s, as_text(postgres() ? "CREATE TABLE a (i INTEGER, c VARCHAR(20), d DOUBLE PRECISION)"
                              : "CREATE TABLE a (i INTEGER, c VARCHAR(20), d DOUBLE)"),
        SQL_NTS)));
    std::vector<ParamRow> rows(kSets + kShift);
    std::vector<SQLINTEGER> is(kSets);
    std::vector<SQLLEN> i_inds(kSets, 0);
    std::vector<std::array<SQLCHAR, 21>> cs(kSets);
    std::vector<SQLLEN> c_inds(kSets);
    std::vector<SQLDOUBLE> ds(kSets);
    std::vector<SQLLEN> d_inds(kSets, 0);
    for (SQLULEN n = 0; n < kSets; ++n) {
      // With an offset the sets occupy rows[3] to rows[102], and the three rows before them stay
      // zero. If the offset were ignored, the driver would read three zero rows and then the
      // values 1 to 97, and the sum would be 4753 instead of 5050.
      ParamRow& r = rows[n + (layout == Layout::rows_with_offset ? kShift : 0)];
      r.i = is[n] = static_cast<SQLINTEGER>(n + 1);
      r.i_ind = 0;
      std::snprintf(reinterpret_cast<char*>(r.c), sizeof r.c, "row %lu", static_cast<unsigned long>(n + 1));
      std::memcpy(cs[n].data(), r.c, sizeof r.c);
      // Set 50 has a NULL text, which is why COUNT(c) is 99 below while COUNT(*) is 100. The other
      // texts are found by their terminator.
      r.c_ind = c_inds[n] = n == 49 ? SQL_NULL_DATA : SQL_NTS;
      // A quarter is exact in binary, so the value reads back as the same short decimal, such as
      // 50.25.
      r.d = ds[n] = static_cast<double>(n + 1) + 0.25;
      r.d_ind = 0;
    }
    // SQL_PARAM_SUCCESS is 0, so a zeroed array could not tell a written status from one never
    // touched. Any cell left alone keeps 0xffff and fails the comparison.
    std::vector<SQLUSMALLINT> statuses(kSets, 0xffff);
    // All eight bytes hold the pattern. A count of 100 written in 32 bits would leave the other
    // half as 0x5a5a5a5a, and the cell would not equal 100.
    SQLULEN processed = static_cast<SQLULEN>(kPattern);
    // The driver takes the address of this variable and reads it at execution, so it must live
    // until then, as must the status array and the processed count.
    SQLLEN offset = static_cast<SQLLEN>(kShift * sizeof(ParamRow));
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, as_value(kSets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    if (layout == Layout::columns) {
      // Column-wise binding is the default, so no bind type is set. For fixed-size types the C
      // type gives the step between values; for the text the buffer length of 21 does, and it has
      // to match the element size of cs.
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, is.data(), 0, i_inds.data()),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, cs.data(), 21, c_inds.data()),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, ds.data(), 0, d_inds.data()),
                SQL_SUCCESS);
    } else {
      ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(ParamRow)), 0), SQL_SUCCESS);
      if (layout == Layout::rows_with_offset) {
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
      }
      // The bindings name the first row in both row-wise layouts. With an offset it is not itself
      // a parameter set: the driver adds the offset to the value and indicator addresses alike.
      ParamRow& r = rows[0];
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r.i, 0, &r.i_ind),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, r.c, sizeof r.c, &r.c_ind),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &r.d, 0, &r.d_ind),
                SQL_SUCCESS);
    }
    const SQLRETURN rc = SQLExecDirect(s, as_text("INSERT INTO a VALUES (?, ?, ?)"), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, s));
    EXPECT_EQ(processed, kSets);
    EXPECT_EQ(statuses, std::vector<SQLUSMALLINT>(kSets, SQL_PARAM_SUCCESS));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(read_back("SELECT COUNT(*), SUM(i), COUNT(c) FROM a"), std::vector<std::string>{"100|5050|99"});
    EXPECT_EQ(read_back("SELECT i, c, d FROM a WHERE i IN (1, 50, 100) ORDER BY i"),
              (std::vector<std::string>{"1|row 1|1.25", "50|NULL|50.25", "100|row 100|100.25"}));
  }
}

TEST_P(DmStatementTest, AHundredThousandByteTextSentAtExecution) {
  ASSERT_TRUE(run("CREATE TABLE big (i INTEGER, t TEXT)"));
  constexpr size_t kBytes = 100000;
  std::string text(kBytes, ' ');
  // The text runs through the alphabet again and again, so its end depends on its length. Position
  // 99995 counted from 0 gives remainder 25, and the last five characters are "zabcd".
  for (size_t k = 0; k < kBytes; ++k) text[k] = static_cast<char>('a' + k % 26);
  // Both parameters at execution: the number through its typed procedure,
  // the text in ten pieces. Each is named by the address bound for it.
  SQLINTEGER number = 42;
  // The macro turns a length into a negative indicator by subtracting it from -100: 0 becomes -100
  // and 100000 becomes -100100. The plain SQL_DATA_AT_EXEC used further down is -2 and announces
  // no length.
  SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
  SQLLEN text_at_exec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(kBytes));
  ASSERT_EQ(SQLBindParameter(app_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &at_exec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(app_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kBytes, 0, text.data(), 0,
                             &text_at_exec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(app_, as_text("INSERT INTO big VALUES (?, ?)"), SQL_NTS), SQL_NEED_DATA)
      << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  std::vector<SQLPOINTER> asked;
  SQLPOINTER token = nullptr;
  SQLRETURN rc = SQL_ERROR;
  // Each call to SQLParamData closes the value sent before it and asks for the next one by its
  // token. The call after the last value runs the statement, so the rc that ends the loop is the
  // result of the insert itself.
  while ((rc = SQLParamData(app_, &token)) == SQL_NEED_DATA) {
    asked.push_back(token);
    if (token == &number) {
      ASSERT_EQ(SQLPutData(app_, &number, 0), SQL_SUCCESS);
      continue;
    }
    // The size divides evenly by ten, so ten pieces of 10000 bytes cover the text with nothing
    // left over. Successive SQLPutData calls append to the same parameter until SQLParamData is
    // called again.
    for (size_t at = 0; at < kBytes; at += kBytes / 10) {
      ASSERT_EQ(SQLPutData(app_, text.data() + at, static_cast<SQLLEN>(kBytes / 10)), SQL_SUCCESS)
          << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
    }
  }
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  EXPECT_EQ(asked, (std::vector<SQLPOINTER>{&number, text.data()}));
  // SUBSTR counts from 1 and substr from 0, hence 99996 on one side and 99995 on the other. A lost
  // or repeated piece would change the length.
  EXPECT_EQ(read_back("SELECT i, LENGTH(t), SUBSTR(t, 1, 5), SUBSTR(t, 99996, 5) FROM big"),
            std::vector<std::string>{"42|100000|abcde|" + text.substr(99995, 5)});
  // A text of SQL_C_DEFAULT sent at execution reaches the target as the
  // same call on a direct connection sends it.
  char word[] = "default";
  SQLLEN word_at_exec = SQL_DATA_AT_EXEC;
  // The bridge and the direct connection both go through this one function, so the calls they make
  // are the same apart from the table. word and word_at_exec are captured by reference and outlive
  // the lambda, as the deferred binding requires.
  auto send_default = [&](SQLHSTMT s, const char* table) -> SQLRETURN {
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_VARCHAR, 20, 0, word, 0, &word_at_exec);
    const std::string sql = std::string("INSERT INTO ") + table + " VALUES (43, ?)";
    SQLRETURN r = SQLExecDirect(s, as_text(sql.c_str()), SQL_NTS);
    SQLPOINTER asked_for = nullptr;
    // The first test looks at the result of SQLExecDirect, the second at that of SQLParamData,
    // which also replaces r. When the loop ends, r is the outcome of the whole insert. A wrong
    // token or a failed put ends it at once with SQL_ERROR.
    while (r == SQL_NEED_DATA && (r = SQLParamData(s, &asked_for)) == SQL_NEED_DATA) {
      if (asked_for != word || SQLPutData(s, word, SQL_NTS) != SQL_SUCCESS) return SQL_ERROR;
    }
    return r;
  };
  // The old statement still has two parameters bound, while send_default binds just the first. The
  // new handle goes into app_, so that TearDown frees it.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, app_)));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc, &app_), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(send_default(app_, "big"))) << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  const std::vector<std::string> expected = direct(
      direct_,
      [&](SQLHSTMT s) {
        SQLExecDirect(s, as_text("CREATE TABLE big2 (i INTEGER, t TEXT)"), SQL_NTS);
        return send_default(s, "big2");
      },
      [](SQLHSTMT s) {
        SQLExecDirect(s, as_text("SELECT i, LENGTH(t), SUBSTR(t, 1, 7) FROM big2"), SQL_NTS);
        return ::tw::testing::fetch_rows(s);
      });
  EXPECT_EQ(read_back("SELECT i, LENGTH(t), SUBSTR(t, 1, 7) FROM big WHERE i = 43"), expected);
  EXPECT_EQ(expected, std::vector<std::string>{"43|7|default"});
}

// Values given at execution may be bound with tokens that are no
// addresses at all: the token comes back from SQLParamData and nothing is
// read through it.
TEST_P(DmStatementTest, ValuesAtExecutionMayBeBoundWithTokens) {
  ASSERT_TRUE(run("CREATE TABLE tokens (i INTEGER, d DOUBLE PRECISION, t VARCHAR(20), day DATE)"));
  SQLLEN at_exec[4] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  // The small numbers 1 to 4 are not addresses the process can read, so code that followed one as
  // a pointer would most likely crash the test.
  const auto token = [](intptr_t n) { return reinterpret_cast<SQLPOINTER>(n); };
  ASSERT_EQ(SQLBindParameter(app_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, token(1), 0, &at_exec[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(app_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, token(2), 0, &at_exec[1]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(app_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token(3), 0, &at_exec[2]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(app_, 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, token(4), 0,
                             &at_exec[3]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(app_, as_text("INSERT INTO tokens VALUES (?, ?, ?, ?)"), SQL_NTS), SQL_NEED_DATA)
      << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  SQLINTEGER number = 7;
  SQLDOUBLE real = 2.5;
  char text[] = "given late";
  SQL_DATE_STRUCT day{2026, 12, 27};
  std::vector<SQLPOINTER> asked;
  SQLPOINTER asked_for = nullptr;
  SQLRETURN rc = SQL_ERROR;
  while ((rc = SQLParamData(app_, &asked_for)) == SQL_NEED_DATA) {
    asked.push_back(asked_for);
    // put starts as an error, so a token that matches none of the four fails the assertion below
    // instead of sending nothing and going on.
    SQLRETURN put = SQL_ERROR;
    if (asked_for == token(1)) put = SQLPutData(app_, &number, 0);
    if (asked_for == token(2)) put = SQLPutData(app_, &real, 0);
    if (asked_for == token(3)) put = SQLPutData(app_, text, SQL_NTS);
    if (asked_for == token(4)) put = SQLPutData(app_, &day, 0);
    ASSERT_EQ(put, SQL_SUCCESS) << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  }
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
  EXPECT_EQ(asked, (std::vector<SQLPOINTER>{token(1), token(2), token(3), token(4)}));
  // The target makes the comparison d = 2.5 itself, and it reads back as 1 when true. The test
  // thus does not depend on how either driver prints a double.
  EXPECT_EQ(read_back("SELECT i, d = 2.5, t, day FROM tokens"),
            std::vector<std::string>{"7|1|given late|2026-12-27"});
}

TEST_P(DmStatementTest, UpdateAndDeleteCountTheirRows) {
  ASSERT_TRUE(run("CREATE TABLE u (i INTEGER, c VARCHAR(10))"));
  ASSERT_TRUE(run("INSERT INTO u VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')"));
  // The cell is refilled with the pattern before each SQLRowCount, so neither a count left from
  // the previous statement nor one written in 32 bits can pass.
  SQLLEN count = kPattern;
  ASSERT_EQ(SQLRowCount(app_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 5);
  ASSERT_TRUE(run("UPDATE u SET c = 'z' WHERE i <= 3"));
  count = kPattern;
  ASSERT_EQ(SQLRowCount(app_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // Prepared once, executed twice.
  ASSERT_EQ(SQLPrepare(app_, as_text("DELETE FROM u WHERE i > 3"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(app_), SQL_SUCCESS);
  count = kPattern;
  ASSERT_EQ(SQLRowCount(app_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // The first execution has already deleted rows 4 and 5, so this one finds nothing. ODBC 3 lets a
  // delete without rows answer SQL_NO_DATA, and drivers differ in this; both answers are accepted,
  // but the count must be 0.
  const SQLRETURN again = SQLExecute(app_);
  EXPECT_TRUE(again == SQL_SUCCESS || again == SQL_NO_DATA) << again;
  count = kPattern;
  ASSERT_EQ(SQLRowCount(app_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(read_back("SELECT i, c FROM u ORDER BY i"), (std::vector<std::string>{"1|z", "2|z", "3|z"}));
  // A text the target cannot run is the server's refusal.
  EXPECT_EQ(SQLExecDirect(app_, as_text("SELEC nothing"), SQL_NTS), SQL_ERROR);
  EXPECT_FALSE(dm_diags(SQL_HANDLE_STMT, app_).empty());
}

TEST_P(DmStatementTest, StatementAttributesAreSetAndReadBack) {
  // Pointer attributes come from the client's mirror: NULL on a fresh
  // statement, then the application's own pointer.
  SQLUSMALLINT statuses[4] = {};
  SQLULEN processed = 0;
  SQLLEN offset = 0;
  const std::pair<SQLINTEGER, SQLPOINTER> pointers[] = {
      {SQL_ATTR_ROW_STATUS_PTR, statuses},      {SQL_ATTR_ROWS_FETCHED_PTR, &processed},
      {SQL_ATTR_PARAM_STATUS_PTR, statuses},    {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed},
      {SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset},  {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset},
      {SQL_ATTR_PARAM_OPERATION_PTR, statuses}, {SQL_ATTR_ROW_OPERATION_PTR, statuses},
  };
  for (const auto& [attribute, pointer] : pointers) {
    SCOPED_TRACE(attribute);
    // The cell starts at -1 and not at NULL, so an attribute that is answered with success but
    // never written does not look like the NULL expected of a fresh statement.
    SQLPOINTER got = as_value(-1);
    ASSERT_EQ(SQLGetStmtAttr(app_, attribute, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, nullptr);
    // A pointer the target's driver refuses is not kept either.
    const SQLRETURN set = SQLSetStmtAttr(app_, attribute, pointer, SQL_IS_POINTER);
    ASSERT_EQ(SQLGetStmtAttr(app_, attribute, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, SQL_SUCCEEDED(set) ? pointer : nullptr);
    // This is the one attribute that a target's driver may refuse here. The others must be
    // accepted, so the check above cannot pass merely because everything was refused.
    if (attribute != SQL_ATTR_ROW_OPERATION_PTR) {
      EXPECT_EQ(set, SQL_SUCCESS);
    }
  }
  // Integer attributes are the server's, read back into whole SQLULEN cells.
  const std::pair<SQLINTEGER, SQLULEN> integers[] = {
      {SQL_ATTR_PARAMSET_SIZE, 5}, {SQL_ATTR_ROW_ARRAY_SIZE, 7}, {SQL_ATTR_MAX_ROWS, 9}};
  for (const auto& [attribute, value] : integers) {
    SCOPED_TRACE(attribute);
    const SQLRETURN set = SQLSetStmtAttr(app_, attribute, as_value(static_cast<intptr_t>(value)), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(set)) << ::testing::PrintToString(dm_diags(SQL_HANDLE_STMT, app_));
    // The values are small, so a read that filled only 32 bits of the cell would leave part of the
    // pattern and fail: 5 would read as 0x5a5a5a5a00000005.
    SQLULEN got = static_cast<SQLULEN>(kPattern);
    ASSERT_EQ(SQLGetStmtAttr(app_, attribute, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, value);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, DmStatementTest, kTargets, target_name);
// An instantiation covers the tests of the named class and not those of classes derived from it,
// so ParameterArrays needs its own.
INSTANTIATE_TEST_SUITE_P(Targets, ParameterArrays, kTargets, target_name);

// The client loaded alone, so that the test reaches its records: the
// descriptor handles it answers and its own refusals of arguments.
class ClientStatementTest : public LoadedClientTest {
 protected:
  // The order matters: the library is loaded, then its entry points are bound, then the connection
  // is made. A skip in the base returns only from the base, hence the check. On that path dbc_h_
  // stays null, and TearDown then makes no calls into the client.
  void SetUp() override {
    StatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib_.load();
    bind(bind_col_, "SQLBindCol");
    bind(bind_parameter_, "SQLBindParameter");
    bind(get_attr_, "SQLGetStmtAttr");
    bind(set_attr_, "SQLSetStmtAttr");
    bind(prepare_, "SQLPrepare");
    bind(exec_direct_, "SQLExecDirect");
    bind(put_data_, "SQLPutData");
    bind(param_data_, "SQLParamData");
    bind(native_sql_, "SQLNativeSql");
    bind(bulk_, "SQLBulkOperations");
    bind(row_count_, "SQLRowCount");
    connect_client();
  }

  // Every diagnostic of the statement, the client's and the server's.
  std::string all_diags() {
    std::string out;
    // Records are numbered from 1, and the loop stops at the first number that has none, or after
    // nine. A message too long for the buffer is cut but still counts as success, so it is kept.
    for (SQLSMALLINT i = 1; i < 10; ++i) {
      SQLCHAR state[6] = "";
      SQLINTEGER native = 0;
      SQLCHAR message[512] = "";
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(lib_.GetDiagRec(SQL_HANDLE_STMT, stmt_h_, i, state, &native, message, sizeof message,
                                         &length))) {
        break;
      }
      out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message) + "\n";
    }
    return out;
  }
  std::vector<std::string> stmt_states() const { return states(stmt()->errors); }

  // The types come from the ODBC headers but the values from the loaded library. Calling
  // SQLBindCol by its plain name would reach whatever the test program is linked with, and not the
  // client whose records are examined.
  decltype(&::SQLBindCol) bind_col_ = nullptr;
  decltype(&::SQLBindParameter) bind_parameter_ = nullptr;
  decltype(&::SQLGetStmtAttr) get_attr_ = nullptr;
  decltype(&::SQLSetStmtAttr) set_attr_ = nullptr;
  decltype(&::SQLPrepare) prepare_ = nullptr;
  decltype(&::SQLExecDirect) exec_direct_ = nullptr;
  decltype(&::SQLPutData) put_data_ = nullptr;
  decltype(&::SQLParamData) param_data_ = nullptr;
  decltype(&::SQLNativeSql) native_sql_ = nullptr;
  decltype(&::SQLBulkOperations) bulk_ = nullptr;
  decltype(&::SQLRowCount) row_count_ = nullptr;
};

// psqlODBC makes explicit descriptors; SQLite's driver does not.
class DescriptorAttributes : public ClientStatementTest {};
// The suites are separate classes so that they can be instantiated for different targets.
class ArgumentErrors : public ClientStatementTest {};

TEST_P(DescriptorAttributes, NameTheClientsDescriptors) {
  SQLHANDLE got = SQL_NULL_HANDLE;
  const std::pair<SQLINTEGER, void*> implicit[] = {{SQL_ATTR_APP_ROW_DESC, stmt()->ard},
                                                   {SQL_ATTR_APP_PARAM_DESC, stmt()->apd},
                                                   {SQL_ATTR_IMP_ROW_DESC, stmt()->ird},
                                                   {SQL_ATTR_IMP_PARAM_DESC, stmt()->ipd}};
  for (const auto& [attribute, desc] : implicit) {
    ASSERT_EQ(get_attr_(stmt_h_, attribute, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS) << attribute;
    EXPECT_EQ(got, desc) << attribute;
  }
  // A user descriptor serves as the ARD, and none gives the implicit one back.
  void* const own_ard = stmt()->ard;
  SQLHANDLE user = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc_h_, &user), SQL_SUCCESS);
  ASSERT_EQ(set_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
  ASSERT_EQ(get_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, user);
  EXPECT_EQ(stmt()->ard, user);
  ASSERT_EQ(set_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS) << all_diags();
  EXPECT_EQ(stmt()->ard, own_ard);
  ASSERT_EQ(get_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, own_ard);

  // Another statement's implicit descriptor, a read-only attribute, a
  // driver-specific pointer.
  SQLHANDLE other = SQL_NULL_HANDLE;
  ASSERT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc_h_, &other), SQL_SUCCESS);
  // An attribute call that must fail, with the single diagnostic it must leave. The native code is
  // compared too, which tells the refusals with one SQLSTATE apart from those that carry a code of
  // their own.
  struct Refusal {
    SQLINTEGER attribute;
    SQLPOINTER value;
    SQLINTEGER length;
    const char* state;
    int32_t native;
  };
  const Refusal refusals[] = {
      {SQL_ATTR_APP_PARAM_DESC, static_cast<vab_stmt*>(other)->apd, 0, "HY017", 0},
      {SQL_ATTR_APP_ROW_DESC, as_value(0x1234), 0, "HY024", 0},
      {SQL_ATTR_IMP_ROW_DESC, user, 0, "HY017", 0},
      {SQL_ATTR_ROW_NUMBER, as_value(1), 0, "HY017", 0},
      {20001, as_value(1), SQL_IS_POINTER, "HY000", 23},
      {20001, nullptr, SQL_NTS, "HY009", 0},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.attribute);
    EXPECT_EQ(set_attr_(stmt_h_, r.attribute, r.value, r.length), SQL_ERROR);
    // The statement is reused for all the refusals, so finding exactly one diagnostic also shows
    // that a call discards those of the call before it.
    const std::vector<Diag> d = diags(stmt()->errors);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, r.state);
    EXPECT_EQ(d[0].native, r.native);
  }
  // The refused attempts to replace a descriptor left the statement with its own ARD.
  EXPECT_EQ(stmt()->ard, own_ard);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);

  // A user descriptor freed while it serves: the statement has its own back,
  // as on the server, and is never read through the freed one.
  ASSERT_EQ(set_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DESC, user), SQL_SUCCESS);
  SQLINTEGER column = 0;
  EXPECT_EQ(bind_col_(stmt_h_, 1, SQL_C_SLONG, &column, 0, nullptr), SQL_SUCCESS) << all_diags();
  EXPECT_EQ(stmt()->ard, own_ard);
  ASSERT_EQ(get_attr_(stmt_h_, SQL_ATTR_APP_ROW_DESC, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, own_ard);
}

TEST_P(ArgumentErrors, AreAnsweredOnTheClient) {
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  // The calls are stored as closures and made one after another on the same statement, so each
  // case starts from whatever the previous refusal left behind. The state is the one diagnostic
  // expected.
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    const char* state;
  };
  const Case cases[] = {
      {"prepare without text", [&] { return prepare_(stmt_h_, nullptr, SQL_NTS); }, "HY009"},
      {"prepare of length -7", [&] { return prepare_(stmt_h_, as_text("SELECT 1"), -7); }, "HY090"},
      {"exec direct without text", [&] { return exec_direct_(stmt_h_, nullptr, 0); }, "HY009"},
      {"column 0 not a bookmark", [&] { return bind_col_(stmt_h_, 0, SQL_C_SLONG, &value, 0, &indicator); }, "07006"},
      {"negative column buffer", [&] { return bind_col_(stmt_h_, 1, SQL_C_CHAR, &value, -1, &indicator); }, "HY090"},
      {"column beyond the records", [&] { return bind_col_(stmt_h_, 65535, SQL_C_SLONG, &value, 0, nullptr); },
       "07009"},
      {"parameter 0",
       [&] { return bind_parameter_(stmt_h_, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr); },
       "07009"},
      {"direction 3", [&] { return bind_parameter_(stmt_h_, 1, 3, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr); },
       "HY105"},
      {"input without value or indicator",
       [&] { return bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr); },
       "HY009"},
      {"unknown C type",
       [&] { return bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, 999, SQL_INTEGER, 0, 0, &value, 0, nullptr); },
       "HY003"},
      {"unknown SQL type",
       [&] { return bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, 999, 0, 0, &value, 0, nullptr); },
       "HY004"},
      {"put data before param data", [&] { return put_data_(stmt_h_, &value, 4); }, "HY010"},
      {"put data without data", [&] { return put_data_(stmt_h_, nullptr, 5); }, "HY009"},
      {"put data of length -7", [&] { return put_data_(stmt_h_, &value, -7); }, "HY090"},
      // What crosses in the wire's 32 bits is checked before it is narrowed.
      {"column buffer beyond 32 bits",
       [&] { return bind_col_(stmt_h_, 1, SQL_C_CHAR, &value, SQLLEN{1} << 33, &indicator); }, "HY090"},
      {"parameter buffer beyond 32 bits",
       [&] {
         // The low 32 bits of 2 to the 33rd are all zero. Narrowed first, this length would become
         // 0 and look acceptable, so the refusal shows that the full value was checked.
         return bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &value, SQLLEN{1} << 33,
                                nullptr);
       },
       "HY090"},
      {"put data beyond 32 bits", [&] { return put_data_(stmt_h_, &value, SQLLEN{1} << 33); }, "HY090"},
      {"pointer attribute read into no cell",
       [&] { return get_attr_(stmt_h_, SQL_ATTR_ROW_STATUS_PTR, nullptr, SQL_IS_POINTER, nullptr); }, "HY009"},
      {"integer attribute beyond 32 bits",
       [&] { return set_attr_(stmt_h_, SQL_ATTR_MAX_ROWS, as_value(intptr_t{1} << 40), 0); }, "HY024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(stmt_states(), std::vector<std::string>{c.state});
  }
  // Nothing was bound on either side.
  EXPECT_EQ(static_cast<vabc_desc*>(stmt()->ard)->count, 0);
  // The cases include binds that fail late, after the number and the pointers were accepted. A
  // count of 0 in both application descriptors shows that none of them left a record in use.
  EXPECT_EQ(static_cast<vabc_desc*>(stmt()->apd)->count, 0);
  // SQLNativeSql refuses on the connection; SQLBulkOperations is not carried
  // out, whatever the handle.
  EXPECT_EQ(native_sql_(dbc_h_, nullptr, SQL_NTS, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(static_cast<vabc_dbc*>(dbc_h_)->errors), std::vector<std::string>{"HY009"});
  EXPECT_EQ(native_sql_(dbc_h_, as_text("SELECT 1"), -7, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(static_cast<vabc_dbc*>(dbc_h_)->errors), std::vector<std::string>{"HY090"});
  EXPECT_EQ(bulk_(stmt_h_, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(bulk_(nullptr, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(stmt_states(), std::vector<std::string>{std::end(cases)[-1].state});  // the last refusal's, untouched
  // Bound on both sides: the records hold the binding, COUNT follows the
  // highest bound record.
  SQLINTEGER a = 0, b = 0;
  // The higher column is bound first, so that binding column 2 afterwards would expose a count
  // that merely followed the latest call: it must stay 12.
  ASSERT_EQ(bind_col_(stmt_h_, 12, SQL_C_SLONG, &a, 0, &indicator), SQL_SUCCESS);
  ASSERT_EQ(bind_col_(stmt_h_, 2, SQL_C_SLONG, &b, 0, nullptr), SQL_SUCCESS);
  auto* ard = static_cast<vabc_desc*>(stmt()->ard);
  EXPECT_EQ(ard->count, 12);
  // Records are indexed by column number, with slot 0 below the first column, so column 12 needs
  // at least 13 of them. The implementation descriptor has to grow along with the application's.
  EXPECT_GE(static_cast<vabc_desc*>(stmt()->ird)->allocated_records, 13);
  EXPECT_EQ(ard->records[12].data_ptr, &a);
  EXPECT_EQ(ard->records[12].indicator_ptr, &indicator);
  // Null for both the data and the indicator unbinds column 12. The count then falls to 2, the
  // highest column still bound, and not to 11.
  ASSERT_EQ(bind_col_(stmt_h_, 12, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ard->count, 2);
  SQL_TIMESTAMP_STRUCT ts = {};
  ASSERT_EQ(bind_parameter_(stmt_h_, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &ts, 0,
                            nullptr),
            SQL_SUCCESS);
  auto* ipd = static_cast<vabc_desc*>(stmt()->ipd);
  // The size of 23 covers a timestamp with three decimals, as in "2026-12-27 09:30:15.000". In the
  // descriptor it becomes the length and the decimal digits become the precision, while the type
  // is split into SQL_DATETIME and a code for the timestamp.
  EXPECT_EQ(ipd->records[1].length, 23);
  EXPECT_EQ(ipd->records[1].precision, 3);
  EXPECT_EQ(ipd->records[1].type, SQL_DATETIME);
  EXPECT_EQ(ipd->records[1].datetime_interval_code, SQL_CODE_TIMESTAMP);
  // An output parameter clears the flag that spares reading output
  // parameters back.
  stmt()->flags |= VAB_STMT_NO_OUTPUT_PARAMS;
  char out[11] = {};
  ASSERT_EQ(bind_parameter_(stmt_h_, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, out, sizeof out, &indicator),
            SQL_SUCCESS)
      << all_diags();
  // The flag was set by hand just above, so finding it clear can only be the work of the output
  // binding.
  EXPECT_EQ(stmt()->flags & VAB_STMT_NO_OUTPUT_PARAMS, 0);
  EXPECT_EQ(static_cast<vabc_desc*>(stmt()->apd)->count, 2);
}

// An ODBC 2 application's SQLExecDirect is a prepare and an execute on the
// server; the statement text reaches the trace with its "%" doubled.
class Odbc2Execution : public ClientStatementTest {};

TEST_P(Odbc2Execution, PreparesAndExecutesInTwoSteps) {
  // ODBC does not let an application change the version once the environment has a connection, and
  // connect_client has already made one. The record is therefore written directly.
  static_cast<vabc_env*>(env_h_)->odbc_version = SQL_OV_ODBC2;
  ASSERT_EQ(exec_direct_(stmt_h_, as_text("CREATE TABLE o (c VARCHAR(10))"), SQL_NTS), SQL_SUCCESS) << all_diags();
  ASSERT_EQ(exec_direct_(stmt_h_, as_text("INSERT INTO o VALUES ('100%')"), SQL_NTS), SQL_SUCCESS) << all_diags();
  EXPECT_EQ(stmt()->last_exec_result, SQL_SUCCESS);
  SQLLEN count = 0;
  ASSERT_EQ(row_count_(stmt_h_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(read_back("SELECT c FROM o"), std::vector<std::string>{"100%"});
  // The trace exists because the fixture's data source sets LogDir to the test's directory and
  // turns logging on. The file name ends in the id of this process, since the client runs inside
  // it.
  const std::string log = read_file(dir_.file("vevivuvizir.oze_" + std::to_string(getpid())));
  // The percent sign is doubled in the trace alone; the row read back above still holds a single
  // one.
  EXPECT_NE(log.find("SQLExecDirect:\nINSERT INTO o VALUES ('100%%')\n\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Targets, Odbc2Execution, ::testing::Values(Target::sqlite), target_name);
INSTANTIATE_TEST_SUITE_P(Targets, DescriptorAttributes, ::testing::Values(Target::postgres), target_name);
INSTANTIATE_TEST_SUITE_P(Targets, ArgumentErrors, kTargets, target_name);

}  // namespace
}  // namespace tw::bridge::client::testing
