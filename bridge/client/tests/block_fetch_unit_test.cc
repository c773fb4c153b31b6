// Block fetch in process over a real twvabserver in front of SQLite's
// driver. The link asks the server to trace the calls it runs, so that the
// test counts the fetches that reached the server.
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "bridge/client/tests/transfer_fixture.h"
#include "tw/testing/scoped_env.h"

namespace tw::bridge::server::testing {
namespace {

class BlockFetch : public TransferTest {
 protected:
  void SetUp() override {
    trace_.emplace("TW_RPC_TRACE_LOG", dir_.file("calls.log"));
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // As a statement of a data source with BLOCKFETCHSIZE=20 is made.
    stmt->block_fetch_size = 20;
    stmt->flags |= VAB_STMT_BLOCK_SIZE_SET;
    // SQLite's driver makes static cursors unless told otherwise.
    forward_only();
    std::string sql = "INSERT INTO t VALUES (0, 'a text of 23 characters', 0.5)";
    ASSERT_EQ(run("CREATE TABLE t (i INTEGER, v VARCHAR(10), n NUMERIC(12,2))"), SQL_SUCCESS) << server_diag();
    ASSERT_EQ(run(sql), SQL_SUCCESS) << server_diag();
    for (int k = 1; k < 45; ++k) {
      ASSERT_EQ(run("INSERT INTO t VALUES (" + std::to_string(k) + ", 'row " + std::to_string(k) + "', " +
                    std::to_string(k) + ".25)"),
                SQL_SUCCESS);
    }
  }

  // A link whose calls the server writes to its trace log.
  RPCHandle* make_link() override {
    RPCHandle* h = RPCAllocHandle();
    RPCInitialise(h, 1, 0);
    SetTracing(h, "c");
    const std::string p = std::to_string(port_);
    RPCSetTransportOpts(h, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, "20");
    if (RPCConnect(h, 1, 0, "8334-6525-5631223566") != 0 || server_set_attribute(h, 1, RPC_NTS, "1") != 0 ||
        log_in(h, account_->name(), kPassword) != 0) {
      close_client(h);
      return nullptr;
    }
    return h;
  }

  // The server's runs of a procedure so far.
  int calls_of(const std::string& procedure) {
    std::istringstream in(read_file(dir_.file("calls.log")));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "Function called: " + procedure ? 1 : 0;
    return n;
  }

  // A query run on the server, then the client's new result set.
  void query(const std::string& sql, int32_t kind = 0) {
    ASSERT_EQ(vab_SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    const int16_t rc = run(sql);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << server_diag();
    vabc_new_result_set(stmt, kind, rc);
  }
  void forward_only() {
    ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
              SQL_SUCCESS);
  }
  bool in_blocks() const { return (stmt->flags & VAB_STMT_BLOCK_MODE) != 0; }
  // Column 1 of the current row.
  int key() {
    SQLINTEGER i = -99;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &i, 0, &ind), SQL_SUCCESS) << client_diag();
    return i;
  }

  std::optional<tw::testing::ScopedEnv> trace_;
};

TEST_F(BlockFetch, FortyFiveRowsInBlocksOfTwentyTakeThreeFetches) {
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n FROM t ORDER BY i"));
  const int before = calls_of("sql_fetch");
  for (int k = 0; k < 45; ++k) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << k << client_diag();
    ASSERT_TRUE(in_blocks());
    EXPECT_EQ(key(), k);
    if (k == 0 || k == 19 || k == 20 || k == 39) {
      EXPECT_EQ(calls_of("sql_fetch") - before, k < 20 ? 1 : 2) << k;
    }
  }
  EXPECT_EQ(calls_of("sql_fetch") - before, 3);
  // The short third block ended the result set: no exchange for the end.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(calls_of("sql_fetch") - before, 3);
  EXPECT_EQ(calls_of("fetch_bound_colswv"), 3);
  // No current row after the end.
  SQLINTEGER i = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &i, 0, &ind), SQL_ERROR);
  EXPECT_EQ(client_states(), std::vector<std::string>{"24000/0"});
}

// Texts, numerics and NULLs from the block, whole and in pieces; a value
// longer than its VARCHAR(10) (SQLite keeps it) comes with 01004 and its
// true length, never silently shorter.
TEST_F(BlockFetch, ValuesOfTheBlockWholeInPiecesAndOverLong) {
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n, NULL FROM t ORDER BY i"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << client_diag();
  ASSERT_TRUE(in_blocks());
  char text[64] = {};
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind, 23);
  EXPECT_STREQ(text, "a text of 2");  // the 11 characters a row of VARCHAR(10) holds
  EXPECT_EQ(client_states(), std::vector<std::string>{"01004/0"});
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_NO_DATA);
  EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  // Wide, the cut value has no known length.
  char16_t wide[32] = {};
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind, SQL_NO_TOTAL);
  EXPECT_EQ(std::u16string(wide), u"a text of 2");
  EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);

  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  // "row 1" in pieces of 2 characters and the NUL.
  const char* const pieces[] = {"ro", "w ", "1"};
  const SQLLEN remaining[] = {5, 3, 1};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, 3, &ind), p < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << p;
    EXPECT_STREQ(text, pieces[p]);
    EXPECT_EQ(ind, remaining[p]);
  }
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, 3, &ind), SQL_NO_DATA);
  // Another column and back starts the value again.
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS) << client_diag();
  EXPECT_STREQ(text, "1.25");
  // A number's text is given once: asked again as a double, nothing is
  // left until another column was read.
  double d = 0;
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, 0, &ind), SQL_NO_DATA);
  EXPECT_EQ(d, 0);
  SQLINTEGER key = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(d, 1.25);
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_STREQ(text, "row 1");
  // The next row starts afresh too.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_STREQ(text, "row 2");
}

// A bound column, an array size of 2, a scrollable cursor, a bind offset or
// row-wise binding keep the statement out of block fetch: every fetch is an
// exchange.
TEST_F(BlockFetch, OnlyAForwardOnlyUnboundOneRowFetchUsesBlocks) {
  SQLINTEGER bound = 0;
  SQLLEN bound_ind = 0, offset = 0;
  SQLINTEGER pair[2] = {};
  SQLLEN pair_ind[2] = {};
  struct Case {
    const char* name;
    std::function<void()> set_up;
  };
  const Case cases[] = {
      {"bound column", [&] { ASSERT_EQ(vab_SQLBindCol(stmt, 1, SQL_C_SLONG, &bound, 0, &bound_ind, 0), SQL_SUCCESS); }},
      {"array size 2",
       [&] {
         ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
         ASSERT_EQ(vab_SQLBindCol(stmt, 1, SQL_C_SLONG, pair, 0, pair_ind, 0), SQL_SUCCESS);
       }},
      {"static cursor",
       [&] {
         ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                   SQL_SUCCESS);
       }},
      {"bind offset",
       [&] { ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS); }},
      // Row-wise, the column-wise block buffers would be written past their end.
      {"row-wise binding",
       [&] {
         ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(64), 0), SQL_SUCCESS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.set_up());
    ASSERT_NO_FATAL_FAILURE(query("SELECT i, v FROM t ORDER BY i"));
    const int before = calls_of("sql_fetch");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << client_diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << client_diag();
    EXPECT_FALSE(in_blocks());
    EXPECT_EQ(calls_of("sql_fetch") - before, 2);
    // Back to a plain statement for the next case.
    ASSERT_EQ(vab_SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              SQL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(forward_only());
  }
  // The plain statement now does.
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v FROM t ORDER BY i"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << client_diag();
  EXPECT_TRUE(in_blocks());
}

// While block fetch runs the application cannot bind, its unbind is
// ignored and closing the cursor leaves no current row; a long column is
// read row by row without a diagnostic, and the next result set of the
// statement that qualifies is block-fetched again.
TEST_F(BlockFetch, ModeLastsForItsResultSetOnly) {
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v FROM t ORDER BY i"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  ASSERT_TRUE(in_blocks());
  SQLINTEGER bound = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(vab_SQLBindCol(stmt, 1, SQL_C_SLONG, &bound, 0, &ind, 0), SQL_ERROR);
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/2"});
  EXPECT_EQ(vab_SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(ard()->count, 2);
  EXPECT_EQ(vab_SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(stmt->block_cursor, -1);

  // A LONGVARCHAR column: one exchange a row, nothing posted.
  ASSERT_EQ(run("CREATE TABLE long_t (i INTEGER, l TEXT)"), SQL_SUCCESS) << server_diag();
  ASSERT_EQ(run("INSERT INTO long_t SELECT i, v FROM t"), SQL_SUCCESS) << server_diag();
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, l FROM long_t ORDER BY i"));
  EXPECT_FALSE(in_blocks());
  EXPECT_EQ(ard()->count, 0);
  EXPECT_EQ(ard()->array_size, 1u);
  int before = calls_of("sql_fetch");
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_TRUE(client_states().empty()) << client_diag();
    EXPECT_EQ(key(), k);
  }
  EXPECT_FALSE(in_blocks());
  EXPECT_EQ(calls_of("sql_fetch") - before, 3);
  ASSERT_EQ(vab_SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  ASSERT_NO_FATAL_FAILURE(query("SELECT i FROM t WHERE i >= 40 ORDER BY i"));
  before = calls_of("sql_fetch");
  for (int k = 40; k < 45; ++k) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_EQ(key(), k);
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_TRUE(in_blocks());
  EXPECT_EQ(calls_of("sql_fetch") - before, 1);
}

// The warnings of the call that made a new result set stay on the
// statement while block-fetch mode is left.
TEST_F(BlockFetch, ANewResultSetKeepsTheCallsWarningsWhileLeavingBlocks) {
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v FROM t ORDER BY i"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  ASSERT_TRUE(in_blocks());
  // A record on the server's statement, as a call that answered
  // SQL_SUCCESS_WITH_INFO leaves one.
  ASSERT_EQ(vab_SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(run("SELECT nosuch FROM t"), SQL_ERROR);
  vabc_new_result_set(stmt, 0, SQL_SUCCESS_WITH_INFO);
  EXPECT_FALSE(in_blocks());
  EXPECT_EQ(ard()->count, 0);
  ASSERT_EQ(client_states().size(), 1u) << client_diag();
  EXPECT_NE(client_diag().find("nosuch"), std::string::npos) << client_diag();
}

// A catalog-like result set goes to blocks of 10 once the application reads
// a fifth of its columns with SQLGetData; the next plain result set gets the
// statement's own block fetch size back.
TEST_F(BlockFetch, MetadataResultSetTurnsBlocksOnByTheGetDataRule) {
  cdbc()->option_bits |= VABC_OPT_METADATABLOCKFETCH;
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n FROM t ORDER BY i"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  ASSERT_TRUE(in_blocks());

  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n FROM t ORDER BY i", 1));
  EXPECT_FALSE(in_blocks());
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_FALSE(in_blocks());  // nothing read yet
  EXPECT_EQ(key(), 0);
  const int before = calls_of("sql_fetch");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_TRUE(in_blocks());
  EXPECT_EQ(stmt->block_fetch_size, 10);
  EXPECT_EQ(key(), 1);
  for (int k = 2; k < 11; ++k) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_EQ(key(), k);
  }
  EXPECT_EQ(calls_of("sql_fetch") - before, 1);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_EQ(key(), 11);
  EXPECT_EQ(calls_of("sql_fetch") - before, 2);

  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n FROM t ORDER BY i"));
  EXPECT_EQ(stmt->block_fetch_size, 20);
  EXPECT_EQ(stmt->flags & VAB_STMT_METADATA_RESULT, 0);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  EXPECT_TRUE(in_blocks());
  EXPECT_EQ(ard()->array_size, 20u);

  // Without the connection's METADATABLOCKFETCH the rule stays off.
  cdbc()->option_bits &= ~VABC_OPT_METADATABLOCKFETCH;
  ASSERT_NO_FATAL_FAILURE(query("SELECT i, v, n FROM t ORDER BY i", 1));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_EQ(key(), k);
  }
  EXPECT_FALSE(in_blocks());
}

}  // namespace
}  // namespace tw::bridge::server::testing
