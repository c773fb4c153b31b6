// Views through the driver manager on the storage driver for tests: CREATE
// VIEW stores a definition that every connection of the data source sees,
// the views provider lists it, describes it and runs it with the query's
// restrictions reaching the underlying table, and DROP VIEW takes it away.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/smx_internal.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

// Test data for the whole fixture, written as a file for the storage driver. The expected rows in
// the tests depend on these values: IDs 1 to 4, names of which pear and plum alone start with p,
// and a null price in row 3. The doubled backslash puts \N into the file. T has a key line and no
// schema, while S.U has a schema and no key.
constexpr const char* kTables =
    "table T\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "column PRICE DOUBLE\n"
    "key ID\n"
    "row 1|apple|1.5\n"
    "row 2|pear|2.25\n"
    "row 3|fig|\\N\n"
    "row 4|plum|4\n"
    "table S.U\n"
    "column CODE VARCHAR(8) NOT NULL\n"
    "column QTY INTEGER\n"
    "row a|10\n"
    "row b|20\n";

class ViewsTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    // The ofstream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the connection that reads it is made.
    std::ofstream(dir_.file("tables.txt")) << kTables;
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver +
              "\nschema_path=" + dir_.path().string() + "\n");
    connect_to(dbc_);
    stmt_ = statement();
  }

  void TearDown() override {
    // Set only in tests that called second_statement. It has to go before the base class tears
    // down, because an ODBC environment can't be freed while a connection is still allocated on
    // it. SQLDisconnect also drops the statements of the connection, so the handle given out by
    // second_statement is not freed separately.
    if (second_ != nullptr) {
      SQLDisconnect(second_);
      SQLFreeHandle(SQL_HANDLE_DBC, second_);
    }
    OdbcTest::TearDown();
  }

  // Returns void because ASSERT_TRUE needs that. A failed assertion therefore leaves this helper
  // only, and the caller carries on.
  void connect_to(SQLHDBC dbc) {
    const SQLRETURN rc = SQLConnect(dbc, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc);
  }

  // A second connection to the same data source, with its own statement.
  SQLHSTMT second_statement() {
    // The handle goes into second_, which has room for one connection, so call this at most once
    // in a test: a second call would overwrite the handle that TearDown has to free.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &second_), SQL_SUCCESS);
    connect_to(second_);
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, second_, &s), SQL_SUCCESS);
    return s;
  }

  // Runs a statement without rows; "" or the first message.
  std::string run(const std::string& sql, SQLHSTMT s = nullptr) {
    // A default argument can't name the member stmt_, so null stands for it here and in query.
    if (s == nullptr) s = stmt_;
    const SQLRETURN rc = SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
    // A failure gives the SQLSTATE, a space and the message, as in "42S02 [Tarnwick ODBC]Base
    // table or view not found". Both are read before SQLFreeStmt, since a further call on the
    // statement replaces its diagnostics.
    std::string out = SQL_SUCCEEDED(rc) ? "" : states(SQL_HANDLE_STMT, s).at(0) + " " +
                                                   first_message(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
    return out;
  }

  // The rows of a query, cells as text joined by "|", or the error.
  std::vector<std::string> query(const std::string& sql, SQLHSTMT s = nullptr) {
    if (s == nullptr) s = stmt_;
    std::vector<std::string> rows;
    SQLRETURN rc = SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      // The error is returned as a single row, so a comparison with expected rows fails and prints
      // the reason, and a test that expects an error compares against this text.
      rows.push_back("<error " + states(SQL_HANDLE_STMT, s).at(0) + " " +
                     first_message(SQL_HANDLE_STMT, s) + ">");
      SQLFreeStmt(s, SQL_CLOSE);
      return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s, &columns);
    while ((rc = SQLFetch(s)) != SQL_NO_DATA) {
      // A failing fetch need not ever turn into SQL_NO_DATA, so the loop has to stop here. The
      // rows read so far stay in the result, ahead of the error.
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error " + first_message(SQL_HANDLE_STMT, s) + ">");
        break;
      }
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[128] = {};
        SQLLEN indicator = 0;
        SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        // Null is told by the indicator, not by the buffer, which would otherwise look like an
        // empty string. A row of ID and NAME comes out as "3|fig".
        row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : buffer);
      }
      rows.push_back(row);
    }
    // Closes the cursor so that the next query or run can execute on the same statement; with it
    // open, SQLExecDirect would fail with an invalid cursor state.
    SQLFreeStmt(s, SQL_CLOSE);
    return rows;
  }

  // The engine's records behind the driver manager's handles.
  engine_statement* engine_stmt() {
    // SQL_DRIVER_HSTMT uses the buffer both ways: on input h must hold the driver manager's
    // statement, and on return it holds the driver's own handle for it, which is the
    // engine_statement.
    SQLHANDLE h = stmt_;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &h, sizeof h, nullptr)));
    return static_cast<engine_statement*>(h);
  }

  // Rows of a list of the views provider (slot 0), started by the call, the
  // given columns read as text or, for the columns in ints, as integers.
  template <typename Start>
  std::vector<std::string> provider_rows(Start start, const std::vector<int>& columns,
                                         const std::vector<int>& ints = {}) {
    engine_statement* s = engine_stmt();
    SmxLink* link = s->dbc->smx->links[0];
    void* it = link->ops.RDIOpenIterator(s, link->connection_handle);
    EXPECT_NE(it, nullptr);
    std::vector<std::string> rows;
    // Checked by hand because ASSERT macros can't be used in a function that returns a value.
    if (it == nullptr) return rows;
    EXPECT_EQ(start(link->ops, it), RDI_SUCCESS);
    // Any result other than RDI_SUCCESS ends the list, the end of the rows included.
    while (link->ops.RDIFetch(it) == RDI_SUCCESS) {
      std::string row;
      for (int c : columns) {
        char buffer[128] = {};
        SQLLEN length = 0;
        std::string cell;
        const bool integer = std::find(ints.begin(), ints.end(), c) != ints.end();
        if (integer) {
          int32_t n = 0;
          EXPECT_EQ(link->ops.RDIGetData(it, c, SQL_C_SLONG, &n, 4, &length), RDI_SUCCESS);
          cell = std::to_string(n);
        } else {
          EXPECT_EQ(link->ops.RDIGetData(it, c, SQL_C_CHAR, buffer, sizeof buffer, &length), RDI_SUCCESS);
          cell = buffer;
        }
        // The length overrides whatever was read, for integer cells too, so a null doesn't pass
        // for 0 or an empty string.
        if (length == SQL_NULL_DATA) cell = "NULL";
        if (length == SQL_NO_TOTAL) cell = "NO_TOTAL";
        // The separator is left out where the column number equals the first one, so the first
        // number must not occur again in columns.
        row += (c == columns.front() ? "" : "|") + cell;
      }
      rows.push_back(row);
    }
    link->ops.RDICloseIterator(it);
    return rows;
  }

  // The test storage driver's RDIStartQuery lines since the last call.
  std::vector<std::string> started_queries() {
    std::vector<std::string> lines;
    const std::string log = storage_log();
    // Starts where the previous call stopped, which relies on the log only growing. A call whose
    // result is ignored thus discards the queries logged up to then.
    size_t start = log_seen_;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // Keeps the line from "table=" on, so expected values don't depend on what the log puts
      // before it.
      if (line.find("RDIStartQuery") != std::string::npos) lines.push_back(line.substr(line.find("table=")));
      start = end + 1;
    }
    log_seen_ = log.size();
    return lines;
  }

  // The statement run and query fall back on, allocated in SetUp once dbc_ is connected.
  SQLHSTMT stmt_ = nullptr;
  SQLHDBC second_ = nullptr;
  // Offset into the storage log up to which started_queries has read.
  size_t log_seen_ = 0;
};

TEST_F(ViewsTest, QueriesOnAViewGiveTheRowsOfTheSameQueryOverTheTable) {
  ASSERT_EQ(run("CREATE VIEW V AS SELECT ID, NAME, PRICE FROM T WHERE ID > 1"), "");
  struct Case {
    const char* on_view;
    const char* on_table;
  };
  // Each pair writes the view's ID > 1 into the table query by hand. For example, ID <> 4 on the
  // view leaves rows 2 and 3, so both sides should count 2 and give pear as the greatest name. The
  // last cases mix names with and without the V. prefix, in the select list and in the condition.
  const Case cases[] = {
      {"SELECT * FROM V", "SELECT ID, NAME, PRICE FROM T WHERE ID > 1"},
      {"SELECT NAME FROM V WHERE ID = 3", "SELECT NAME FROM T WHERE ID > 1 AND ID = 3"},
      {"SELECT ID, PRICE * 2 FROM V WHERE PRICE IS NOT NULL ORDER BY ID DESC",
       "SELECT ID, PRICE * 2 FROM T WHERE ID > 1 AND PRICE IS NOT NULL ORDER BY ID DESC"},
      {"SELECT COUNT(*), MAX(NAME) FROM V WHERE ID <> 4", "SELECT COUNT(*), MAX(NAME) FROM T WHERE ID > 1 AND ID <> 4"},
      {"SELECT V.NAME FROM V WHERE V.ID >= 2 AND NAME LIKE 'p%'",
       "SELECT NAME FROM T WHERE ID > 1 AND ID >= 2 AND NAME LIKE 'p%'"},
      {"SELECT V.NAME FROM V WHERE NAME LIKE 'p%'", "SELECT NAME FROM T WHERE ID > 1 AND NAME LIKE 'p%'"},
      {"SELECT NAME FROM V WHERE V.ID >= 2", "SELECT NAME FROM T WHERE ID > 1 AND ID >= 2"},
      {"SELECT NAME FROM V WHERE NAME = 'fig'", "SELECT NAME FROM T WHERE ID > 1 AND NAME = 'fig'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_view);
    const std::vector<std::string> expected = query(c.on_table);
    // Two empty results would compare equal and prove nothing, so every case has to return rows.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(query(c.on_view), expected);
  }
}

TEST_F(ViewsTest, TheRestrictionsOfAQueryOnAViewReachTheUnderlyingTable) {
  ASSERT_EQ(run("CREATE VIEW V AS SELECT ID, NAME FROM T WHERE ID > 1"), "");
  ASSERT_EQ(run("CREATE VIEW W AS SELECT NAME, ID FROM V WHERE ID < 4"), "");
  // Discards what the log holds so far, so that the next call returns only the query below.
  started_queries();
  // The view's own restriction and the query's both reach T.
  EXPECT_EQ(query("SELECT NAME FROM V WHERE ID = 3"), (std::vector<std::string>{"fig"}));
  // ID > 1 appears as "1 op8 '1'" and ID = 3 as "1 op11 '3'", the view's condition first. T has
  // three rows with ID > 1, so rows=1 shows that the storage driver itself applied both.
  EXPECT_EQ(started_queries(), (std::vector<std::string>{
                                   "table=T keys=[0] quals=[1 op8 '1' applied,1 op11 '3' applied] rows=1"}));
  // Through a view over a view, all three levels' restrictions reach T.
  EXPECT_EQ(query("SELECT ID, NAME FROM W WHERE NAME <> 'pear'"), (std::vector<std::string>{"3|fig"}));
  const std::vector<std::string> started = started_queries();
  // One started query means the nested views collapse into a single scan of T.
  ASSERT_EQ(started.size(), 1u);
  // Looks for the parts one by one, which leaves the order of the three restrictions open. V keeps
  // IDs 2 to 4, W drops 4 and the query drops pear, leaving fig.
  for (const char* part : {"table=T", "1 op8 '1' applied", "1 op7 '4' applied", "2 op12 'pear' applied", "rows=1"}) {
    EXPECT_NE(started[0].find(part), std::string::npos) << part << " in " << started[0];
  }
  EXPECT_EQ(query("SELECT * FROM W"), query("SELECT NAME, ID FROM T WHERE ID > 1 AND ID < 4"));
}

TEST_F(ViewsTest, RestrictionsOnEveryKindOfViewColumn) {
  ASSERT_EQ(run("CREATE VIEW A AS SELECT * FROM T"), "");
  ASSERT_EQ(run("CREATE VIEW R (K, LABEL) AS SELECT ID, NAME FROM T"), "");
  ASSERT_EQ(run("CREATE VIEW C (K, DOUBLED) AS SELECT ID, ID * 2 FROM T"), "");
  struct Case {
    const char* on_view;
    const char* on_table;
  };
  // A takes its columns from a star, R renames them and C computes one. A condition on DOUBLED has
  // to be turned back into ID * 2: DOUBLED > 4 keeps IDs 3 and 4, and K < 3 AND DOUBLED = 4 keeps
  // ID 2.
  const Case cases[] = {
      {"SELECT NAME FROM A WHERE ID = 2", "SELECT NAME FROM T WHERE ID = 2"},
      {"SELECT A.ID FROM A WHERE A.PRICE > 2", "SELECT ID FROM T WHERE PRICE > 2"},
      {"SELECT LABEL FROM R WHERE K >= 3", "SELECT NAME FROM T WHERE ID >= 3"},
      {"SELECT K FROM C WHERE DOUBLED > 4", "SELECT ID FROM T WHERE ID * 2 > 4"},
      {"SELECT K FROM C WHERE K < 3 AND DOUBLED = 4", "SELECT ID FROM T WHERE ID < 3 AND ID * 2 = 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_view);
    const std::vector<std::string> expected = query(c.on_table);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(query(c.on_view), expected);
  }
}

TEST_F(ViewsTest, ResultColumnsTakeTheViewsColumnNames) {
  ASSERT_EQ(run("CREATE VIEW V (K, LABEL) AS SELECT ID, NAME FROM T"), "");
  ASSERT_EQ(run("CREATE VIEW E AS SELECT ID, ID + 1, NAME || '!' FROM T"), "");
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  };
  // Without a column list, a plain column keeps its name and an expression gets a made-up one: ID
  // + 1, the second column, is "expr 1" and the third is "expr 2".
  const Case cases[] = {
      {"SELECT * FROM V", {"K", "LABEL"}},
      {"SELECT * FROM E", {"ID", "expr 1", "expr 2"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text(c.sql), SQL_NTS))) << first_message(SQL_HANDLE_STMT, stmt_);
    std::vector<std::string> names;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      SQLCHAR name[64] = {};
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, i, name, sizeof name, &length, &type, &size, &digits, &nullable);
      names.push_back(reinterpret_cast<char*>(name));
    }
    // Comes after the describe loop, which needs the open result, and before the next case
    // executes on the same statement.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(names, c.names) << c.sql;
  }
  EXPECT_EQ(query("SELECT LABEL FROM V WHERE K = 2"), (std::vector<std::string>{"pear"}));
}

TEST_F(ViewsTest, TheProviderListsViewsAndTheirColumns) {
  ASSERT_EQ(run("CREATE VIEW V (K, LABEL) AS SELECT ID, NAME FROM T"), "");
  ASSERT_EQ(run("CREATE VIEW S.W AS SELECT CODE, QTY FROM S.U"), "");
  // A null argument goes with length 0 and means no restriction; other strings are passed as
  // null-terminated. The columns read are catalog, schema, table and type.
  auto tables = [&](const char* schema, const char* table, const char* types) {
    return provider_rows(
        [&](const RDIDriverInterface& ops, void* it) {
          return ops.RDITables(it, nullptr, 0, schema, schema ? RDI_NTS : 0, table, table ? RDI_NTS : 0,
                               types, types ? RDI_NTS : 0);
        },
        {1, 2, 3, 4});
  };
  EXPECT_EQ(tables(nullptr, nullptr, nullptr), (std::vector<std::string>{"||V|VIEW", "|S|W|VIEW"}));
  EXPECT_EQ(tables(nullptr, nullptr, "'TABLE','VIEW'"), (std::vector<std::string>{"||V|VIEW", "|S|W|VIEW"}));
  // The provider holds views only, so asking for tables alone gives an empty list and not an
  // error.
  EXPECT_EQ(tables(nullptr, nullptr, "TABLE"), std::vector<std::string>{});
  EXPECT_EQ(tables(nullptr, "W%", nullptr), (std::vector<std::string>{"|S|W|VIEW"}));
  EXPECT_EQ(tables("S", "%", nullptr), (std::vector<std::string>{"|S|W|VIEW"}));
  // All schemas: one row per view carrying its schema only, for the pattern
  // "%" with an empty catalog and table; without them "%" is a pattern.
  EXPECT_EQ(tables("%", nullptr, nullptr), (std::vector<std::string>{"||V|VIEW", "|S|W|VIEW"}));
  // Calls RDITables directly because the helper above passes a null catalog, and here catalog and
  // table must be empty strings. V has no schema, which shows as an empty cell, distinct from the
  // NULL of the columns that are not filled.
  EXPECT_EQ(provider_rows(
                [&](const RDIDriverInterface& ops, void* it) {
                  return ops.RDITables(it, "", 0, "%", RDI_NTS, "", 0, nullptr, 0);
                },
                {1, 2, 3, 4}),
            (std::vector<std::string>{"NULL||NULL|NULL", "NULL|S|NULL|NULL"}));
  // A schema given by name lists its views.
  EXPECT_EQ(tables("S", nullptr, nullptr), (std::vector<std::string>{"|S|W|VIEW"}));

  // Reads schema, table, column name, data type, ordinal position and nullability, with type and
  // position as integers. In "|V|K|4|1|NO", 4 is SQL_INTEGER, and NO comes from ID being NOT NULL
  // in T; 12 is SQL_VARCHAR.
  auto columns = [&](const char* table, const char* column) {
    return provider_rows(
        [&](const RDIDriverInterface& ops, void* it) {
          return ops.RDIColumns(it, nullptr, 0, nullptr, 0, table, table ? RDI_NTS : 0, column,
                                column ? RDI_NTS : 0);
        },
        {2, 3, 4, 5, 17, 18}, {5, 17});
  };
  EXPECT_EQ(columns(nullptr, nullptr),
            (std::vector<std::string>{"|V|K|4|1|NO", "|V|LABEL|12|2|YES", "S|W|CODE|12|1|NO", "S|W|QTY|4|2|YES"}));
  EXPECT_EQ(columns("W", "Q%"), (std::vector<std::string>{"S|W|QTY|4|2|YES"}));
}

TEST_F(ViewsTest, AViewOverAViewThatWentFailsWithTheReason) {
  ASSERT_EQ(run("CREATE VIEW V1 AS SELECT ID, NAME FROM T"), "");
  ASSERT_EQ(run("CREATE VIEW V2 AS SELECT NAME FROM V1 WHERE ID = 1"), "");
  EXPECT_EQ(query("SELECT * FROM V2"), (std::vector<std::string>{"apple"}));
  // Dropping V1 succeeds although V2 is built on it. The loss shows only when V2 is queried, and
  // the message names V1, the view that is gone, not V2.
  ASSERT_EQ(run("DROP VIEW V1"), "");
  EXPECT_EQ(query("SELECT * FROM V2"),
            (std::vector<std::string>{"<error 42S02 [Tarnwick ODBC]Base table or view V1 not found>"}));
}

TEST_F(ViewsTest, AViewIsSharedByTheConnectionsAndDroppingItEndsItForAll) {
  ASSERT_EQ(run("CREATE VIEW V AS SELECT ID, NAME FROM T WHERE ID < 3"), "");
  SQLHSTMT other = second_statement();
  // This query has to run before the drop: it is what makes the other connection load the view's
  // description.
  EXPECT_EQ(query("SELECT NAME FROM V", other), (std::vector<std::string>{"apple", "pear"}));
  ASSERT_EQ(run("DROP VIEW V"), "");
  EXPECT_EQ(query("SELECT NAME FROM V"),
            std::vector<std::string>{"<error 42S02 [Tarnwick ODBC]Base table or view V not found>"});
  // The other connection still holds the view's description from before;
  // the query fails when it finds the definition gone.
  EXPECT_EQ(query("SELECT NAME FROM V", other),
            std::vector<std::string>{"<error 42S02 [Tarnwick ODBC]Base table or view not found>"});
  EXPECT_EQ(run("DROP VIEW V"), "42S02 [Tarnwick ODBC]Base table or view not found");
  // The name is free again, for a view of other rows.
  ASSERT_EQ(run("CREATE VIEW V AS SELECT NAME FROM T WHERE ID = 4"), "");
  // The new V has NAME alone and another condition, so a leftover of the old definition would show
  // as an extra column or other rows.
  EXPECT_EQ(query("SELECT * FROM V"), (std::vector<std::string>{"plum"}));
}

}  // namespace
}  // namespace tw::testing
