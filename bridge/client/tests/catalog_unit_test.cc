// The catalog functions over a real session of a server whose catalog
// procedures record what arrives: the byte counts and bytes of each name as
// the function's form sends them, the names SQLColumns unquotes, the
// refusals that send nothing, the frame's failures, and the metadata mark a
// success leaves on the statement.
#include <functional>
#include <memory>
#include <sstream>

#include "bridge/client/tests/connected_fixture.h"
#include "bridge/common/tests/bridge_fixture.h"

namespace tw::bridge::server::testing {
namespace {

// The ODBC functions take names as SQLCHAR*, so const is cast away. The pointer still refers to a
// literal that must not be written to, and a test that checks a name is left alone passes an array
// of its own.
SQLCHAR* text(const char* t) { return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(t)); }

// Each test gets one new statement on a connection to the recording server. It calls the ODBC
// functions on it, then compares what arrived, the statement's own fields, its diagnostic records
// or the trace log.
class Catalog : public Connected {
 protected:
  // Tests assign vablog and never put it back themselves, so the log state is reset before the
  // connection is made and again after it is torn down.
  void SetUp() override {
    ::tw::bridge::testing::reset_log_state();
    Connected::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function alone. Without this check a
    // statement would be asked of a connection that was never made.
    if (HasFatalFailure()) return;
    stmt_ = new_stmt();
  }
  void TearDown() override {
    Connected::TearDown();
    ::tw::bridge::testing::reset_log_state();
  }

  // Gives "" when nothing has arrived, so that a comparison fails with a message where back() on
  // an empty vector would be undefined.
  std::string last_call() {
    const std::vector<std::string> all = calls();
    return all.empty() ? "" : all.back();
  }
  // The statement's records with their messages.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    // Records come out in list order, each as "state/native message", such as "HY009/0 " and the
    // text. Reading does not clear them, so a test that expects exactly one record after each of
    // several calls also shows that a call drops the records of the one before.
    for (const error_record* r = stmt_->errors.first; r != nullptr; r = r->next) {
      out.push_back(std::string(r->sqlstate) + "/" + std::to_string(r->native_error) + " " + r->message);
    }
    return out;
  }
  // The process's trace log, closed so that everything written is read.
  std::string trace() {
    log_close();
    // The log's name ends in the process id, so only this process's lines are read. An empty
    // string is what the tests take for nothing traced.
    return read_file(dir_.file("vevivuvizir.oze_" + std::to_string(getpid())));
  }

  // Passed to the ODBC functions as the handle and also read and written directly as a struct:
  // flags, column_count and errors.
  vab_stmt* stmt_ = nullptr;
};

// One call and the line the server recorded for it (statement 100).
struct Sent {
  // Shown by SCOPED_TRACE, to tell which case of the table failed.
  const char* what;
  std::function<SQLRETURN(SQLHSTMT)> call;
  // The function, the statement's number, then each name as byte count, bytes in brackets and the
  // length argument. "6[TABLE\0]-3" is five letters and a NUL sent for SQL_NTS, which is -3. Form
  // C's names have no length after the bracket.
  const char* line;
};

// The forms differ most for an empty name of length 0: form B gives 1[\0]0, form A 0[]0 and form C
// 0[]. In each form a NULL name has no bytes, and a positive length sends just that many, without
// a NUL. Forms A and B pass the length argument on as it was given, even beside a NULL name.
TEST_F(Catalog, EachFunctionSendsItsNamesInItsForm) {
  const Sent cases[] = {
      // Form B: an empty name of length 0 is its NUL alone.
      {"tables, all NULL", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, SQL_NTS, nullptr, 0, nullptr, 0); },
       "tables 100 0[]0 0[]-3 0[]0 0[]0"},
      {"tables, empty names",
       [](SQLHSTMT s) { return SQLTables(s, text(""), SQL_NTS, text("x"), 0, text(""), 0, text("TABLE"), SQL_NTS); },
       "tables 100 1[\\0]-3 1[\\0]0 1[\\0]0 6[TABLE\\0]-3"},
      {"tables, a length short of the text",
       [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("a_b%cdef"), 4, nullptr, 0); },
       "tables 100 0[]0 0[]0 4[a_b%]4 0[]0"},
      {"columns", [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, text("main"), 4, text("t"), SQL_NTS, text(""), 0); },
       "columns 100 0[]0 4[main]4 2[t\\0]-3 1[\\0]0"},
      // Form A: a length of 0 sends nothing.
      {"primary keys",
       [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, SQL_NTS, text(""), 0, text("orders"), SQL_NTS); },
       "primary keys 100 0[]-3 0[]0 7[orders\\0]-3"},
      {"foreign keys, the foreign table alone",
       [](SQLHSTMT s) {
         // The foreign table is enough without a primary one; the call is refused only when both
         // are NULL. The schema "c" with length 1 travels as one byte without a NUL.
         return SQLForeignKeys(s, nullptr, 0, nullptr, 0, nullptr, 0, text("c"), 1, nullptr, 0, text("lines"), SQL_NTS);
       },
       "foreign keys 100 0[]0 0[]0 0[]0 1[c]1 0[]0 6[lines\\0]-3"},
      {"statistics",
       [](SQLHSTMT s) {
         // The two options follow the names as plain numbers: SQL_INDEX_UNIQUE is 0 and SQL_ENSURE
         // is 1.
         return SQLStatistics(s, nullptr, 0, nullptr, 0, text("orders"), 6, SQL_INDEX_UNIQUE, SQL_ENSURE);
       },
       "statistics 100 0[]0 0[]0 6[orders]6 0 1"},
      {"special columns",
       [](SQLHSTMT s) {
         // The identifier type goes ahead of the names, SQL_ROWVER as 2. The scope and the
         // nullability follow them, as 2 and 1.
         return SQLSpecialColumns(s, SQL_ROWVER, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       },
       "special columns 100 2 0[]0 0[]0 2[t\\0]-3 2 1"},
      {"table privileges, no table",
       [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, text("s"), SQL_NTS, nullptr, 0); },
       "table privileges 100 0[]0 2[s\\0]-3 0[]0"},
      {"type info", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_TYPE_DATE); }, "type info 100 91"},
      // Form C: the length itself; SQL_NTS with the NUL, 0 nothing.
      {"procedures",
       [](SQLHSTMT s) { return SQLProcedures(s, text("c"), SQL_NTS, text("sch"), 2, text("p"), 0); },
       "procedures 100 2[c\\0] 2[sc] 0[]"},
      {"procedure columns",
       [](SQLHSTMT s) { return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, text("p%"), SQL_NTS, text("x"), 1); },
       "procedure columns 100 0[] 0[] 3[p%\\0] 1[x]"},
      {"column privileges",
       [](SQLHSTMT s) {
         // The NULL catalog was given SQL_NTS, yet the line shows only 0[]: this form has no
         // separate length in which the -3 could appear.
         return SQLColumnPrivileges(s, nullptr, SQL_NTS, nullptr, 0, text("t"), 1, text("c"), SQL_NTS);
       },
       "column privileges 100 0[] 0[] 1[t] 2[c\\0]"},
  };
  for (const Sent& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the flags checked below come from this call and not from the
    // one before.
    stmt_->flags = 0;
    // A stale count from an imagined earlier result, there to be seen replaced.
    stmt_->column_count = 5;
    EXPECT_EQ(c.call(stmt_), SQL_SUCCESS) << ::testing::PrintToString(states());
    EXPECT_EQ(last_call(), c.line);
    // A metadata result set begins: the fetches may block-fetch it.
    EXPECT_EQ(stmt_->flags, VAB_STMT_NEW_RESULT_SET | VAB_STMT_METADATA_RESULT);
    // The count of 5 is gone: a new result set must not be read with the column count of the
    // previous one.
    EXPECT_EQ(stmt_->column_count, -1);
  }
}

TEST_F(Catalog, AnEmptyNameOfLengthZeroIsNeverRead) {
  // The name's pointer is at the end of its memory: nothing of it is the
  // application's, so its byte on the wire is the client's own NUL.
  auto end = std::make_unique<char[]>(4);
  // A pointer one past the end may be formed but not read, and the address sanitizer reports a
  // read through it. The length of 0 must therefore be looked at before the bytes.
  SQLCHAR* past = reinterpret_cast<SQLCHAR*>(end.get() + 4);
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, past, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(last_call(), "tables 100 0[]0 0[]0 1[\\0]0 0[]0");
  // The same holds for a catalog name, and in the other function of form B.
  ASSERT_EQ(SQLColumns(stmt_, past, 0, nullptr, 0, text("t"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(last_call(), "columns 100 1[\\0]0 0[]0 2[t\\0]-3 0[]0");
}

TEST_F(Catalog, AServerRefusalStartsNoResultSet) {
  // Values that a started result set would change: a success sets two flags and makes the count
  // -1. After the refusals both must be as they were.
  stmt_->column_count = 3;
  stmt_->flags = 0;
  EXPECT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, text("refused"), SQL_NTS, nullptr, 0), SQL_ERROR);
  // A second function, of form A, so that the refusal is tried with both ways of sending names.
  EXPECT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, text("refused"), SQL_NTS, 0, 0), SQL_ERROR);
  EXPECT_EQ(stmt_->flags, 0);
  EXPECT_EQ(stmt_->column_count, 3);
  // Its diagnostics stay on the server.
  EXPECT_TRUE(states().empty());
}

TEST_F(Catalog, ColumnsUnquotesItsNamesWhenTheDataSourceSaysSo) {
  // The switch belongs to the connection and is set after the statement was made, so it is looked
  // up when the function is called.
  dbc_->option_bits |= VABC_OPT_UNQUOTE_CATALOG_FNS;
  // Writable arrays rather than literals, so that the checks after the call can show the caller's
  // text was not edited.
  char table[] = "\"ORDERS\"";
  char column[] = "\"AB\"xyz";
  // The column's length of 4 covers "AB" with its two quotes and leaves out xyz, so two bytes are
  // sent. An unquoted name goes with its counted length and no NUL even when SQL_NTS was given:
  // ORDERS arrives as 6[ORDERS]6, not as 7 bytes with -3.
  ASSERT_EQ(SQLColumns(stmt_, text("\"c"), SQL_NTS, text("\""), SQL_NTS, reinterpret_cast<SQLCHAR*>(table), SQL_NTS,
                       reinterpret_cast<SQLCHAR*>(column), 4),
            SQL_SUCCESS);
  // Quoted at one end, or a lone quote: sent as given; within the length
  // given, the quotes are the first and the fourth character.
  EXPECT_EQ(last_call(), "columns 100 3[\"c\\0]-3 2[\"\\0]-3 6[ORDERS]6 2[AB]2");
  // The quotes are dropped from what is sent, not from the application's buffer.
  EXPECT_STREQ(table, "\"ORDERS\"");
  EXPECT_STREQ(column, "\"AB\"xyz");
  // Two quotes alone leave an empty name.
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, text("\"\""), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // Unquoting leaves length 0, and form B then sends its NUL alone, just as for a name that was
  // empty from the start.
  EXPECT_EQ(last_call(), "columns 100 0[]0 0[]0 1[\\0]0 0[]0");
  // No other catalog function unquotes.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  // Nine bytes: two quotes, six letters and the NUL.
  EXPECT_EQ(last_call(), "tables 100 0[]0 0[]0 9[\"ORDERS\"\\0]-3 0[]0");
  // Without the switch the quotes travel.
  dbc_->option_bits &= ~VABC_OPT_UNQUOTE_CATALOG_FNS;
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  // The same bytes as SQLTables sent, now that the connection's bit is cleared.
  EXPECT_EQ(last_call(), "columns 100 0[]0 0[]0 9[\"ORDERS\"\\0]-3 0[]0");
}

TEST_F(Catalog, UnquotingIsTracedOnlyWhenTracing) {
  dbc_->option_bits |= VABC_OPT_UNQUOTE_CATALOG_FNS;
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, text("\"t\""), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // The first call did unquote a name, but with tracing off it must leave no line.
  EXPECT_EQ(trace(), "");
  vablog = VABLOG_DETAIL;
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, text("\"t\""), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  const std::string log = trace();
  size_t lines = 0;
  // Counts the places where a tab, a blank and 0x stand together; ++at steps past each match so
  // that the search moves on.
  for (size_t at = 0; (at = log.find("\t 0x", at)) != std::string::npos; ++at) ++lines;
  // SQLColumns takes four names, and four lines are expected although three of the names are NULL
  // here.
  EXPECT_EQ(lines, 4u) << log;
}

TEST_F(Catalog, EntryLinesShowNamesWithinTheirLengths) {
  vablog = VABLOG_ENTRY;
  // Longer than an entry line shows: of the 40 characters, the expected line below has 30.
  const std::string long_name(40, 'n');
  // Three bytes given of a name with no NUL after them: never read further.
  const char cut[3] = {'a', 'b', 'c'};
  // Covers four ways a name is shown: NULL as the word, "schema" with length 0 as nothing, the
  // long name cut short, and two of the three bytes of cut.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, text("schema"), 0, text(long_name.c_str()), SQL_NTS,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(cut)), 2),
            SQL_SUCCESS);
  // The length of 3 takes in the whole array, so reading one byte more for a NUL would run past
  // its end.
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, SQL_NTS, text("s"), SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cut)),
                          3, SQL_INDEX_ALL, SQL_QUICK),
            SQL_SUCCESS);
  const std::string log = trace();
  char handle[32];
  // The entry lines show the handle as %p prints it, so the expected text is built the same way.
  std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(stmt_));
  // The comma right after the thirtieth n shows where the name is cut, while the length beside it
  // stays the -3 that was passed.
  EXPECT_NE(log.find(std::string("SQLTables(") + handle + ",NULL,0,,0," + std::string(30, 'n') + ",-3,ab,2)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("SQLStatistics(") + handle + ",NULL,-3,s,-3,abc,3,1,0)\n"), std::string::npos) << log;
}

TEST_F(Catalog, RefusedArgumentsSendNothing) {
  char name[] = "t";
  SQLCHAR* t = reinterpret_cast<SQLCHAR*>(name);
  // A call the client must turn down by itself, with the SQLSTATE it leaves.
  struct Refusal {
    const char* what;
    std::function<SQLRETURN(SQLHSTMT)> call;
    // HY009 for a missing table, HY090 for a bad length. It also picks the message expected below.
    const char* state;
  };
  // A negative length is refused unless it is SQL_NTS. Several cases pair it with a NULL name,
  // which these functions refuse as well; SQLTables, tried after the loop, does not.
  const Refusal cases[] = {
      {"column privileges, no table",
       [](SQLHSTMT s) { return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, "HY009"},
      {"columns, a negative length", [&](SQLHSTMT s) { return SQLColumns(s, nullptr, -1, nullptr, 0, t, 1, nullptr, 0); },
       "HY090"},
      {"columns, a negative length of a name", [&](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, t, -5, nullptr, 0); },
       "HY090"},
      {"foreign keys, no table",
       [&](SQLHSTMT s) { return SQLForeignKeys(s, t, 1, t, 1, nullptr, 0, t, 1, t, 1, nullptr, 0); }, "HY009"},
      {"foreign keys, a negative length",
       [&](SQLHSTMT s) { return SQLForeignKeys(s, nullptr, 0, nullptr, 0, t, 1, nullptr, -2, nullptr, 0, nullptr, 0); },
       "HY090"},
      {"primary keys, no table", [&](SQLHSTMT s) { return SQLPrimaryKeys(s, t, 1, t, 1, nullptr, SQL_NTS); }, "HY009"},
      {"primary keys, no catalog with a negative length",
       [&](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, -1, nullptr, 0, t, SQL_NTS); }, "HY090"},
      {"procedure columns, no name with a negative length",
       [&](SQLHSTMT s) { return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, t, 1, nullptr, -4); }, "HY090"},
      {"procedures, no name with a negative length",
       [&](SQLHSTMT s) { return SQLProcedures(s, nullptr, -1, nullptr, 0, nullptr, 0); }, "HY090"},
      {"special columns, no table",
       [&](SQLHSTMT s) { return SQLSpecialColumns(s, SQL_BEST_ROWID, t, 1, t, 1, nullptr, 0, 0, 0); }, "HY009"},
      {"special columns, a negative length",
       [&](SQLHSTMT s) { return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, -7, nullptr, 0, t, 1, 0, 0); }, "HY090"},
      {"statistics, no table", [&](SQLHSTMT s) { return SQLStatistics(s, t, 1, t, 1, nullptr, 0, 0, 0); }, "HY009"},
      {"statistics, a negative length",
       [&](SQLHSTMT s) { return SQLStatistics(s, nullptr, 0, t, -1, t, 1, 0, 0); }, "HY090"},
      {"table privileges, a negative length",
       [&](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, -9, nullptr, 0, t, 1); }, "HY090"},
      {"tables, a name with a negative length",
       [&](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, t, -1); }, "HY090"},
  };
  // Taken before the loop: an unchanged count afterwards shows that no refused call reached the
  // server.
  const size_t before = calls().size();
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(stmt_), SQL_ERROR);
    const std::string message = std::string(c.state) == "HY009" ? "[Tarnwick ODBC (Client)]Invalid use of null pointer"
                                                                : "[Tarnwick ODBC (Client)]Invalid string or buffer length";
    // The whole list is compared, so each refusal leaves one record and the previous case's is
    // gone.
    EXPECT_EQ(states(), std::vector<std::string>{std::string(c.state) + "/0 " + message});
    // Stops the test here, as the next line reads through this pointer.
    ASSERT_NE(stmt_->errors.first, nullptr);
    EXPECT_STREQ(stmt_->errors.first->class_origin, "ISO 9075");
  }
  EXPECT_EQ(calls().size(), before);
  // A NULL name's length is not looked at where its function sends the
  // name's bytes alone.
  EXPECT_EQ(SQLTables(stmt_, nullptr, -1, nullptr, -9, t, 1, nullptr, 0), SQL_SUCCESS);
  // The odd lengths -1 and -9 travel unchanged beside their empty names, and the call succeeds.
  EXPECT_EQ(last_call(), "tables 100 0[]-1 0[]-9 1[t]1 0[]0");
  // The last refusal's record was still on the statement before this call, so the success also
  // cleared it.
  EXPECT_TRUE(states().empty());
}

TEST_F(Catalog, TheFrameRefusesBadHandlesAndStatementsWithoutALink) {
  vablog = VABLOG_EXIT;
  // Each function with arguments it would accept, so that only the handle or the missing link can
  // make it fail. The name is the one the error message gives, without its SQL prefix.
  const std::vector<std::pair<const char*, std::function<SQLRETURN(SQLHSTMT)>>> functions = {
      {"ColumnPrivileges", [](SQLHSTMT s) { return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, text("t"), 1, nullptr, 0); }},
      {"Columns", [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"ForeignKeys",
       [](SQLHSTMT s) { return SQLForeignKeys(s, nullptr, 0, nullptr, 0, text("t"), 1, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"GetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
      {"PrimaryKeys", [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text("t"), 1); }},
      {"ProcedureColumns",
       [](SQLHSTMT s) { return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"Procedures", [](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SpecialColumns",
       [](SQLHSTMT s) { return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("t"), 1, 0, 0); }},
      {"Statistics", [](SQLHSTMT s) { return SQLStatistics(s, nullptr, 0, nullptr, 0, text("t"), 1, 0, 0); }},
      {"TablePrivileges", [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"Tables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
  };
  const size_t before = calls().size();
  int forged[8] = {};
  // Memory that merely begins with the bytes STMT must not pass for a statement.
  std::memcpy(forged, "STMT", 4);
  for (const auto& [name, call] : functions) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(call(forged), SQL_INVALID_HANDLE);
    // Taken away for the one call and put back before any check, so that the next case and the
    // teardown find the connection whole.
    dbc_->rpc_link = nullptr;
    EXPECT_EQ(call(stmt_), SQL_ERROR);
    dbc_->rpc_link = link_;
    // A missing link is reported as an internal error with native code 3, naming the function. The
    // invalid handles before it leave no record here, having no statement to hold one.
    EXPECT_EQ(states(), std::vector<std::string>{"HY000/3 [Tarnwick ODBC (Client)]General error: Internal client error (" +
                                                 std::string(name) + ")"});
  }
  EXPECT_EQ(calls().size(), before);
  const std::string log = trace();
  // The functions' own exit lines: Tables words them apart, SQLColumns has none.
  for (const char* line : {"-SQLTables()=SQL_INVALID_HANDLE (stmt)\n", "SQLTables()=SQL_ERROR (no RPC handle)\n",
                           "-SQLForeignKeys()=SQL_ERROR (No RPC Handle)\n", "-SQLSpecialColumn()=SQL_INVALID_HANDLE\n",
                           "-SQLStatistics()=SQL_ERROR (No RPC handle)\n"}) {
    // The texts are matched as the functions write them, differences included: "No RPC Handle"
    // beside "No RPC handle", and SQLSpecialColumn in the singular.
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // SQLColumns failed three times in the loop, yet its name must not appear. SQLColumnPrivileges
  // and SQLProcedureColumns do not contain that text, so their lines cannot upset the search.
  EXPECT_EQ(log.find("SQLColumns"), std::string::npos) << log;
}

}  // namespace
}  // namespace tw::bridge::server::testing
