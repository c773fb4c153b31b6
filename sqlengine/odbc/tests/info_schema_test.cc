// The information schema through the driver manager on two targets of the
// test storage driver: SELECTs over its tables agree with the catalog
// functions and with the declared tables, with WHERE restrictions and joins
// between them; a target's warning; its fixed server attributes; the tables
// without rows; names that are not its own; and its tables never listed by
// the catalog functions.
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

// Target t1 (catalog "CAT"): tables of schema SALES; ORDER_LINES has no
// index and its name, taken as a pattern, also stands for ORDERXLINES.
// Target t2 (no catalog): a table without a schema and one of the same name
// in schema ACCT.
constexpr const char* kFirstTables =
    "table SALES.ORDERS\n"
    "column ID INTEGER NOT NULL\ncolumn CUSTOMER VARCHAR(20)\ncolumn AMOUNT DOUBLE\n"
    "key ID\nindex BY_CUSTOMER CUSTOMER\nindex BY_PAIR unique ID,AMOUNT\n"
    "grant alice 1\ngrant bob 2 CUSTOMER\n"
    "row 1|acme|10.5\n"
    "table SALES.ORDER_LINES\ncolumn ORDER_ID INTEGER NOT NULL\ncolumn NOTE VARCHAR(40)\n"
    "table SALES.ORDERXLINES\ncolumn X INTEGER\nindex BY_X X\n";
// Both tables carry the same name and one index each, so tests on the name ZEBRA get two rows that
// differ in schema. Together with the first target this makes five tables and 3 + 2 + 1 + 1 + 1 =
// 8 columns, the totals that tests below rely on.
constexpr const char* kSecondTables =
    "table ZEBRA\ncolumn Z VARCHAR(5) NOT NULL\nindex BY_Z Z\ngrant carol 4 Z\n"
    "table ACCT.ZEBRA\ncolumn Y INTEGER\nindex BY_Y Y\n";

using Rows = std::vector<std::vector<std::string>>;

// Fixture that connects to both targets and compares result sets as plain text. The helpers that
// run SQL or a catalog function all work on stmt_ and close its cursor before they return, so
// calls can follow one another on the same handle. A test that executes on stmt_ directly has to
// close it itself.
class InfoSchemaTest : public OdbcTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the lines below use dir_ and dbc_, which this class does
    // not create.
    OdbcTest::SetUp();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the connect below.
    std::ofstream(dir_.file("first.txt")) << kFirstTables;
    std::ofstream(dir_.file("second.txt")) << kSecondTables;
    // RDICount matches the number of target_stringN and target_driverN pairs in its section: two
    // for twinfo, one for twwarn. The twwarn section reuses second.txt without a CATALOG and adds
    // WARNTABLES=1, so its rows can be compared with the same declared tables.
    write_ini("[twinfo]\nDriver=Tarnwick\nRDICount=2\ntarget_string1=TARGETDSN=t1;CATALOG=CAT;TABLEFILE=" +
              dir_.file("first.txt") + "\ntarget_driver1=" + kTestStorageDriver +
              "\ntarget_string2=TARGETDSN=t2;TABLEFILE=" + dir_.file("second.txt") +
              "\ntarget_driver2=" + kTestStorageDriver + "\nschema_path=" + dir_.path().string() + "\n\n" +
              "[twwarn]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;WARNTABLES=1;TABLEFILE=" +
              dir_.file("second.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    // No user or password is passed. If the connect fails, the fatal assertion ends the set-up and
    // the test framework skips the test body, so no test runs with a null stmt_.
    const SQLRETURN rc = SQLConnect(dbc_, text("twinfo"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  // Every remaining row of the statement, all columns as text ("NULL").
  Rows fetch_all() {
    Rows out;
    // The column count is read once, before the first fetch, and sets how many cells are read from
    // each row.
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) break;
      // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
      // void. The break on the next line then ends the loop, which could otherwise repeat the same
      // error for ever.
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
      if (!SQL_SUCCEEDED(rc)) break;
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= count; ++c) {
        // A fresh buffer for each cell, with room for 19999 characters and the terminator; the
        // stored view texts are read through it too.
        std::string cell(20000, '\0');
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, c, SQL_C_CHAR, cell.data(),
                                             static_cast<SQLLEN>(cell.size()), &indicator)));
        // Going through c_str() cuts the value at its terminator; taking the whole string would
        // keep all 20000 characters. A null value and the text NULL look the same in the result.
        row.push_back(indicator == SQL_NULL_DATA ? "NULL" : cell.c_str());
      }
      out.push_back(row);
    }
    // Without the close, the next execute on this handle would be refused because a cursor is
    // still open.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return out;
  }

  Rows query(const std::string& sql) {
    // A failed statement is recorded as a test failure here and gives no rows, so a test that
    // expects an empty result cannot pass because of an error.
    const SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << first_message(SQL_HANDLE_STMT, stmt_);
    if (!SQL_SUCCEEDED(rc)) return {};
    return fetch_all();
  }

  // The SQLSTATE a statement fails with ("" when it succeeds).
  std::string failure(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    // The diagnostics are read before the SQLFreeStmt below, since a further ODBC call on the
    // handle discards them.
    const std::vector<std::string> posted = states(SQL_HANDLE_STMT, stmt_);
    // An error without any diagnostic record gets a text of its own, so it is not mistaken for the
    // empty string that stands for success. With several records the first one counts.
    const std::string state = SQL_SUCCEEDED(rc) ? "" : posted.empty() ? "no diagnostic" : posted[0];
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return state;
  }

  // The rows of a catalog function started by the call.
  template <typename Start>
  Rows catalog(Start start) {
    // The callable receives stmt_ as it is at the time of the call and must start its catalog
    // function on that handle, because fetch_all reads from there.
    const SQLRETURN rc = start(stmt_);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
    return fetch_all();
  }

  // The chosen columns (1-based) of each row, "NULL" given as empty where
  // asked.
  static Rows pick(const Rows& rows, const std::vector<int>& columns, std::vector<int> not_null = {}) {
    // The output follows the order of the columns argument, so this both selects and rearranges.
    // With columns {4, 5, 1} a row (a, b, c, d, e) becomes (d, e, a).
    Rows out;
    for (const auto& row : rows) {
      std::vector<std::string> picked;
      for (int c : columns) {
        std::string v = row.at(static_cast<size_t>(c - 1));
        // The entries of not_null are column numbers of the source row, not positions in the
        // output. A column outside the row makes at() throw instead of reading past the end.
        if (v == "NULL" && std::find(not_null.begin(), not_null.end(), c) != not_null.end()) v = "";
        picked.push_back(v);
      }
      out.push_back(picked);
    }
    return out;
  }

  // Works on its own copy and orders whole rows column by column, so two lists can be compared
  // regardless of row order while a missing or duplicate row still shows.
  static Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The statement that all the helpers use. A test may swap in a handle of another connection to
  // run them there, and swaps it back afterwards.
  SQLHSTMT stmt_ = nullptr;
};

TEST_F(InfoSchemaTest, TablesListEveryTargetsTablesAndViewsWithEmptyNamesForNull) {
  // The view adds a sixth row to the five declared tables. In the expected rows it differs from
  // them in its type and in its last column.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text("CREATE VIEW BIG AS SELECT ID FROM SALES.ORDERS"), SQL_NTS)));
  SQLFreeStmt(stmt_, SQL_CLOSE);
  const Rows listed = query("SELECT * FROM INFO_SCHEMA.TABLES");
  EXPECT_EQ(sorted(listed), sorted(Rows{{"", "", "BIG", "VIEW", ""},
                                        {"", "", "ZEBRA", "BASE TABLE", "NULL"},
                                        {"", "ACCT", "ZEBRA", "BASE TABLE", "NULL"},
                                        {"CAT", "SALES", "ORDER_LINES", "BASE TABLE", "NULL"},
                                        {"CAT", "SALES", "ORDERXLINES", "BASE TABLE", "NULL"},
                                        {"CAT", "SALES", "ORDERS", "BASE TABLE", "NULL"}}));
  // The same rows as SQLTables over all targets, which never lists the
  // information schema's own tables.
  Rows expected = pick(catalog([](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }),
                       {1, 2, 3, 4}, {1, 2});
  // SQLTables has its own word for an ordinary table, so any type other than VIEW is rewritten to
  // the wording of the information schema before the comparison.
  for (auto& row : expected) {
    EXPECT_NE(row[1], "INFO_SCHEMA");
    if (row[3] != "VIEW") row[3] = "BASE TABLE";
  }
  EXPECT_EQ(sorted(pick(listed, {1, 2, 3, 4})), sorted(expected));

  // Restrictions the executor tests on every row.
  EXPECT_EQ(query("SELECT TABLE_NAME FROM INFO_SCHEMA.TABLES WHERE TABLE_SCHEM = 'SALES' ORDER BY TABLE_NAME"),
            (Rows{{"ORDERS"}, {"ORDERXLINES"}, {"ORDER_LINES"}}));
  EXPECT_EQ(query("SELECT TABLE_NAME FROM INFO_SCHEMA.TABLES WHERE TABLE_TYPE = 'VIEW'"), (Rows{{"BIG"}}));
  // The view BIG has no catalog either, so the condition on the type is what keeps it out of this
  // result.
  EXPECT_EQ(query("SELECT TABLE_SCHEM, TABLE_NAME FROM INFO_SCHEMA.TABLES WHERE TABLE_CAT = '' AND TABLE_TYPE <> 'VIEW' "
                  "ORDER BY TABLE_SCHEM"),
            (Rows{{"", "ZEBRA"}, {"ACCT", "ZEBRA"}}));
}

TEST_F(InfoSchemaTest, ATargetsWarningStillGivesTheRows) {
  // The tables list of this target answers with a warning.
  SQLHDBC warned = nullptr;
  // A second connection on the same environment; the fixture's own connection stays open beside
  // it.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &warned), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(warned, text("twwarn"), SQL_NTS, nullptr, 0, nullptr, 0)));
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, warned, &s), SQL_SUCCESS);
  // From here query and fetch_all run on the twwarn connection. A warning return still counts as
  // success for SQL_SUCCEEDED, so the helpers go on to read the rows.
  std::swap(s, stmt_);
  EXPECT_EQ(query("SELECT TABLE_SCHEM, TABLE_NAME FROM INFO_SCHEMA.TABLES ORDER BY TABLE_SCHEM"),
            (Rows{{"", "ZEBRA"}, {"ACCT", "ZEBRA"}}));
  // Unlike the tables list above, the index list leaves a missing schema as NULL, and that row
  // sorts ahead of ACCT.
  EXPECT_EQ(query("SELECT TABLE_SCHEM, INDEX_NAME FROM INFO_SCHEMA.INDEXES ORDER BY TABLE_SCHEM"),
            (Rows{{"NULL", "BY_Z"}, {"ACCT", "BY_Y"}}));
  // The swap back has to precede the frees: it returns the fixture's statement to stmt_ and leaves
  // the one of this connection in s to be released.
  std::swap(s, stmt_);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // A connection must be disconnected before its handle can be freed, hence this order.
  SQLDisconnect(warned);
  SQLFreeHandle(SQL_HANDLE_DBC, warned);
}

TEST_F(InfoSchemaTest, ColumnsAgreeWithTheColumnsList) {
  const Rows listed = query("SELECT * FROM INFO_SCHEMA.COLUMNS");
  // Null arguments put no restriction on the names, so this covers the columns of both targets.
  const Rows odbc = catalog([](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); });
  // 3 + 2 + 1 columns from the first target and 1 + 1 from the second. Being fatal, the check also
  // guards the access to listed[0] on the next line.
  ASSERT_EQ(listed.size(), 8u);
  ASSERT_EQ(listed[0].size(), 23u);
  // Names (NULL catalog and schema as empty), then ORDINAL_POSITION,
  // COLUMN_DEF, IS_NULLABLE, CHAR_MAX_LENGTH, CHAR_OCTET_LENGTH, NUM_PREC,
  // NUM_PREC_RADIX from the list's columns 17, 13, 18, 7, 16, 9, 10.
  EXPECT_EQ(sorted(pick(listed, {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12})),
            sorted(pick(odbc, {1, 2, 3, 4, 17, 13, 18, 7, 16, 9, 10}, {1, 2})));
  // The type's name, scale, datetime precision, interval and character-set
  // columns, from the type's default description.
  EXPECT_EQ(query("SELECT COLUMN_NAME, ORDINAL_POSITION, IS_NULLABLE, DATA_TYPE, CHAR_MAX_LENGTH, NUM_SCALE, "
                  "DATETIME_PREC, INTERVAL_TYPE, INTERVAL_PREC, CHAR_SET_NAME, REMARKS FROM INFO_SCHEMA.COLUMNS "
                  "WHERE TABLE_NAME = 'ORDERS' ORDER BY ORDINAL_POSITION"),
            (Rows{{"ID", "1", "NO", "INTEGER", "10", "0", "NULL", "", "NULL", "NULL", "NULL"},
                  {"CUSTOMER", "2", "YES", "CHARACTER VARYING", "20", "0", "NULL", "", "NULL", "NULL", "NULL"},
                  {"AMOUNT", "3", "YES", "DOUBLE PRECISION", "15", "0", "NULL", "", "NULL", "NULL", "NULL"}}));
  // Two tables share this name, and each must keep its own column and schema rather than be merged
  // or show the other's.
  EXPECT_EQ(query("SELECT TABLE_CAT, TABLE_SCHEM, COLUMN_NAME FROM INFO_SCHEMA.COLUMNS WHERE TABLE_NAME = 'ZEBRA' "
                  "ORDER BY TABLE_SCHEM"),
            (Rows{{"", "", "Z"}, {"", "ACCT", "Y"}}));
}

TEST_F(InfoSchemaTest, OnlyIntervalColumnsNameAnIntervalType) {
  // A date's code (1) is not the interval code of YEAR.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      stmt_, text("CREATE VIEW KINDS (D, I) AS SELECT CAST('2024-01-02' AS DATE), CAST(ID AS INTERVAL DAY) "
                  "FROM SALES.ORDERS"),
      SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // The cast names no precision, so the 2 is the default leading precision, the same figure that
  // SERVER_INFO gives for INTERVAL_LEADING_PRECISION.
  EXPECT_EQ(query("SELECT COLUMN_NAME, DATA_TYPE, INTERVAL_TYPE, INTERVAL_PREC FROM INFO_SCHEMA.COLUMNS "
                  "WHERE TABLE_NAME = 'KINDS' ORDER BY ORDINAL_POSITION"),
            (Rows{{"D", "DATE", "", "NULL"}, {"I", "INTERVAL DAY", "DAY", "2"}}));
}

TEST_F(InfoSchemaTest, IndexesHaveOneRowPerIndexColumnAndNoneForATableWithoutIndexes) {
  // BY_PAIR covers two columns and so gives two rows, numbered 1 and 2, with NO for non-unique
  // because it is declared unique. The key of ORDERS adds no row of its own, and ORDER_LINES is
  // absent.
  const Rows listed = query("SELECT * FROM INFO_SCHEMA.INDEXES");
  EXPECT_EQ(sorted(pick(listed, {1, 2, 3, 4, 5, 6, 7, 8, 9})),
            sorted(Rows{{"CAT", "SALES", "ORDERS", "CUSTOMER", "BY_CUSTOMER", "1", "YES", "A", "NULL"},
                        {"CAT", "SALES", "ORDERS", "ID", "BY_PAIR", "1", "NO", "A", "NULL"},
                        {"CAT", "SALES", "ORDERS", "AMOUNT", "BY_PAIR", "2", "NO", "A", "NULL"},
                        {"CAT", "SALES", "ORDERXLINES", "X", "BY_X", "1", "YES", "A", "NULL"},
                        {"NULL", "NULL", "ZEBRA", "Z", "BY_Z", "1", "YES", "A", "NULL"},
                        {"NULL", "ACCT", "ZEBRA", "Y", "BY_Y", "1", "YES", "A", "NULL"}}));
  // Each table's rows are its SQLStatistics rows that name an index.
  for (const char* table : {"ORDERS", "ORDERXLINES", "ZEBRA"}) {
    Rows expected;
    // The catalog call has fetched its rows and closed the cursor before the loop body starts, so
    // stmt_ is free again for the query below. No schema is given, so ZEBRA brings in the indexes
    // of both tables with that name.
    for (const auto& row : catalog([table](SQLHSTMT s) {
           return SQLStatistics(s, nullptr, 0, nullptr, 0, text(table), SQL_NTS, SQL_INDEX_ALL, 0);
         })) {
      // SQLStatistics can also return a row about the table itself, which has no index name and is
      // skipped. The indexes count from 0: row[8] is the column name, row[5] the index, row[7] the
      // position, row[3] the non-unique flag and row[9] the sort direction.
      if (row[5] != "NULL") expected.push_back({row[8], row[5], row[7], row[3] == "1" ? "YES" : "NO", row[9]});
    }
    EXPECT_EQ(sorted(query(std::string("SELECT COLUMN_NAME, INDEX_NAME, ORDINAL_POSITION, NON_UNIQUE, ASC_OR_DESC "
                                       "FROM INFO_SCHEMA.INDEXES WHERE TABLE_NAME = '") + table + "'")),
              sorted(expected))
        << table;
  }
  // In a search pattern the underscore matches any single character, so ORDER_LINES would also
  // find ORDERXLINES and its index BY_X. The empty result shows that no such row is credited to
  // this table.
  EXPECT_EQ(query("SELECT INDEX_NAME FROM INFO_SCHEMA.INDEXES WHERE TABLE_NAME = 'ORDER_LINES'"), Rows{});
}

TEST_F(InfoSchemaTest, PrivilegesAgreeWithThePrivilegeLists) {
  const Rows tables = query("SELECT * FROM INFO_SCHEMA.TABLE_PRIVILEGES");
  // Two empty lists would compare equal, so the test first makes sure that there are privileges to
  // compare.
  ASSERT_FALSE(tables.empty());
  // SQLTablePrivileges puts the table's names first and the grantor and grantee in columns 4 and
  // 5; the information schema starts with these two. No column is listed as not null, so a missing
  // catalog or schema stays NULL on both sides.
  Rows expected_tables =
      pick(catalog([](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS); }),
           {4, 5, 1, 2, 3, 6, 7});
  // The information schema's table has one more column at the end, which the catalog function
  // lacks and which is always expected to be NULL here.
  for (auto& row : expected_tables) row.push_back("NULL");
  EXPECT_EQ(sorted(tables), sorted(expected_tables));
  const Rows columns = query("SELECT * FROM INFO_SCHEMA.COLUMN_PRIVILEGES");
  ASSERT_FALSE(columns.empty());
  // The same rearrangement as for tables, but the column name in position 4 moves grantor and
  // grantee to 5 and 6.
  Rows expected = pick(catalog([](SQLHSTMT s) {
                         return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0);
                       }),
                       {5, 6, 1, 2, 3, 4, 7, 8});
  for (auto& row : expected) row.push_back("NULL");
  EXPECT_EQ(sorted(columns), sorted(expected));
  // The 4 is the privilege as written in the grant line for carol, handed back as text.
  EXPECT_EQ(query("SELECT GRANTEE, TABLE_NAME, COLUMN_NAME, PRIVILEGE_TYPE FROM INFO_SCHEMA.COLUMN_PRIVILEGES "
                  "WHERE GRANTEE = 'carol'"),
            (Rows{{"carol", "ZEBRA", "Z", "4"}}));
}

TEST_F(InfoSchemaTest, ViewsCarryTheirStoredTextAndJoinTheirColumns) {
  // The one row of ORDERS has the amount 10.5 and passes the condition of BIG, so that view gives
  // a row to compare; ZEBRA has no rows, so NAMES gives none.
  for (const char* sql : {"CREATE VIEW BIG AS SELECT ID, AMOUNT FROM SALES.ORDERS WHERE AMOUNT > 5",
                          "CREATE VIEW NAMES (N) AS SELECT Z FROM ZEBRA"}) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text(sql), SQL_NTS))) << first_message(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  // The ordering matters: the checks below take views[0] as BIG and views[1] as NAMES.
  const Rows views = query("SELECT * FROM INFO_SCHEMA.VIEWS ORDER BY TABLE_NAME");
  ASSERT_EQ(views.size(), 2u);
  // Column 4, the definition, is left out because its exact wording is not fixed; the loop below
  // tests it by running it.
  EXPECT_EQ(pick(views, {3, 5, 6, 7}), (Rows{{"BIG", "NONE", "NO", "NULL"}, {"NAMES", "NONE", "NO", "NULL"}}));
  // The stored text parses to the same query: running it gives the view's rows.
  for (const auto& view : views) {
    EXPECT_NE(view[3], "NULL") << view[2];
    EXPECT_EQ(query(view[3]), query("SELECT * FROM " + view[2])) << view[3];
  }
  EXPECT_NE(views[0][3].find("AMOUNT"), std::string::npos) << views[0][3];
  // The definition belongs to its own row also when it is read alone.
  EXPECT_EQ(query("SELECT VIEW_DEFINITION FROM INFO_SCHEMA.VIEWS WHERE TABLE_NAME = 'NAMES'"),
            (Rows{{views[1][3]}}));

  // A join between information-schema tables: each view's columns.
  EXPECT_EQ(query("SELECT V.TABLE_NAME, C.COLUMN_NAME FROM INFO_SCHEMA.VIEWS V, INFO_SCHEMA.COLUMNS C "
                  "WHERE V.TABLE_NAME = C.TABLE_NAME ORDER BY V.TABLE_NAME, C.ORDINAL_POSITION"),
            (Rows{{"BIG", "ID"}, {"BIG", "AMOUNT"}, {"NAMES", "N"}}));
  // Tables and their indexes.
  EXPECT_EQ(query("SELECT T.TABLE_NAME, I.INDEX_NAME, I.COLUMN_NAME FROM INFO_SCHEMA.TABLES T, INFO_SCHEMA.INDEXES I "
                  "WHERE T.TABLE_NAME = I.TABLE_NAME AND T.TABLE_SCHEM = 'SALES' AND I.NON_UNIQUE = 'NO' "
                  "ORDER BY I.ORDINAL_POSITION"),
            (Rows{{"ORDERS", "BY_PAIR", "ID"}, {"ORDERS", "BY_PAIR", "AMOUNT"}}));
}

TEST_F(InfoSchemaTest, ServerInfoListsTheTenAttributes) {
  // The variable types follow ODBC: the two name lengths are 16-bit values and the row size is a
  // 32-bit one.
  SQLUSMALLINT identifier = 0, user = 0;
  SQLUINTEGER row = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_MAX_IDENTIFIER_LEN, &identifier, sizeof identifier, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_MAX_USER_NAME_LEN, &user, sizeof user, nullptr)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_MAX_ROW_SIZE, &row, sizeof row, nullptr)));
  // The lengths come from SQLGetInfo on the same connection, so the two sources must agree. The
  // rows are compared unsorted and without ORDER BY, which fixes their order too; sorting them by
  // bytes would put TIMESTAMP_PRECISION ahead of TIME_PRECISION.
  EXPECT_EQ(query("SELECT * FROM INFO_SCHEMA.SERVER_INFO"),
            (Rows{{"CATALOG_NAME", "YES"},
                  {"COLLATION_SEQ", "ISO 8859-1"},
                  {"IDENTIFIER_LENGTH", std::to_string(identifier)},
                  {"INTERVAL_FRACTION_PRECISION", "6"},
                  {"INTERVAL_LEADING_PRECISION", "2"},
                  {"ROW_LENGTH", std::to_string(row)},
                  {"TIME_PRECISION", "2"},
                  {"TIMESTAMP_PRECISION", "2"},
                  {"TXN_ISOLATION", "REPEATABLE READ"},
                  {"USER_LENGTH", std::to_string(user)}}));
  EXPECT_EQ(query("SELECT ATTRIBUTE_VALUE FROM INFO_SCHEMA.SERVER_INFO WHERE SERVER_ATTRIBUTE = 'TXN_ISOLATION'"),
            (Rows{{"REPEATABLE READ"}}));
}

TEST_F(InfoSchemaTest, TablesWithoutRowsDescribeTheirColumns) {
  struct Case {
    const char* table;
    SQLSMALLINT columns;
    const char* first;
    SQLULEN size;
  };
  // The name and size given in each case are those of the table's first column; of the others only
  // the number is checked.
  for (const Case& c : {Case{"CHARACTER_SETS", 9, "CHARSET_CAT", 128}, Case{"COLLATIONS", 8, "COLLATION_CAT", 128},
                        Case{"SQL_LANGUAGES", 7, "SOURCE", 254}, Case{"TRANSLATIONS", 9, "TRANSLATION_CAT", 128},
                        Case{"USAGE_PRIVILEGES", 9, "GRANTOR", 128},
                        Case{"SCHEMATA", 8, "CAT_NAME", 128}}) {
    const std::string sql = std::string("SELECT * FROM INFO_SCHEMA.") + c.table;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS)))
        << c.table << ": " << first_message(SQL_HANDLE_STMT, stmt_);
    // The description has to be read while the result is open, that is before fetch_all closes it
    // at the end of the loop body.
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    EXPECT_EQ(count, c.columns) << c.table;
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt_, 1, name, sizeof name, &length, &type, &size, &digits, &nullable);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.first) << c.table;
    EXPECT_EQ(type, SQL_VARCHAR) << c.table;
    EXPECT_EQ(size, c.size) << c.table;
    // Besides checking that there are no rows, this closes the cursor so that the next table can
    // be queried on the same statement.
    EXPECT_EQ(fetch_all(), Rows{}) << c.table;
  }
}

TEST_F(InfoSchemaTest, OnlyItsExactNamesAreFoundAndNothingCanBeChanged) {
  // Quoted names keep their case, so the lower-case spellings do not match, and TABLES without its
  // schema is not found either. 42S02 is the state for an unknown table.
  for (const char* sql : {"SELECT * FROM \"INFO_SCHEMA\".\"tables\"", "SELECT * FROM \"info_schema\".TABLES",
                          "SELECT * FROM INFO_SCHEMA.NOTHING", "SELECT * FROM TABLES"}) {
    EXPECT_EQ(failure(sql), "42S02") << sql;
  }
  for (const char* sql : {"INSERT INTO INFO_SCHEMA.TABLES VALUES ('a', 'b', 'c', 'd', 'e')",
                          "DELETE FROM INFO_SCHEMA.TABLES", "DROP TABLE INFO_SCHEMA.TABLES"}) {
    // Refused with a reason, also where the provider posts none.
    EXPECT_EQ(failure(sql), "HY000") << sql;
  }
  // Still the five declared tables, so the refused INSERT, DELETE and DROP changed nothing, and
  // the statement remains usable after the failures.
  EXPECT_EQ(query("SELECT COUNT(*) FROM INFO_SCHEMA.TABLES"), (Rows{{"5"}}));
}

}  // namespace
}  // namespace tw::testing
