// The catalog functions through the driver manager over the test storage
// driver: each function's rows and order against the declared tables, search
// patterns and identifiers (SQL_ATTR_METADATA_ID), the result columns'
// descriptions, fetching them like any result, and the information schema's
// set-up calls of the engine function table.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_functions.h"
#include "tw/engine_handles.h"

namespace tw::testing {
namespace {

// Tables of two schemas and one without a schema, in the target's catalog
// "CAT". ORDERXLINES differs from ORDER_LINES where the pattern's '_' stands.
const char* kTables =
    "table SALES.ORDERS\n"
    "column ID INTEGER NOT NULL\ncolumn CUSTOMER VARCHAR(20)\ncolumn AMOUNT DOUBLE\n"
    "key ID\nindex BY_CUSTOMER CUSTOMER\nindex BY_AMOUNT unique AMOUNT\n"
    "grant alice 1\ngrant bob 2 CUSTOMER\ngrant carol 4 AMOUNT\n"
    "row 1|acme|10.5\nrow 2|\\N|3\n"
    "table SALES.ORDER_LINES\ncolumn ORDER_ID INTEGER NOT NULL\ncolumn LINE INTEGER NOT NULL\nkey ORDER_ID,LINE\n"
    "table SALES.ORDERXLINES\ncolumn X INTEGER\n"
    "table ACCT.LEDGER\ncolumn ENTRY INTEGER\n"
    "table ZEBRA\ncolumn Z VARCHAR(5)\n";

using Rows = std::vector<std::vector<std::string>>;

// The fixture behind the tests below: SetUp() writes one table file and four data sources that
// read it, open() connects to one of them and allocates stmt_, a test makes a catalog call on
// stmt_, and names() and rows() turn the result into strings to compare. names() has to come
// before rows(), since rows() closes the result it has read.
class CatalogTest : public OdbcTest {
 protected:
  // The base class goes first because its folder and write_ini() are used here. All sources share
  // the table file: twcat has one target, twtwice the same target twice, twlinks two targets told
  // apart by LKNAME, twwarn one with WARNTABLES=1. RDICount has to agree with the number of
  // target_string/target_driver pairs in its section.
  void SetUp() override {
    OdbcTest::SetUp();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can connect to a source that names it.
    std::ofstream(dir_.file("tables.txt")) << kTables;
    // Ends without a semicolon, because twlinks and twwarn append their own ";KEY=value" to it.
    const std::string target = "TARGETDSN=t1;CATALOG=CAT;TABLEFILE=" + dir_.file("tables.txt");
    write_ini("[twcat]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=" + target + "\ntarget_driver1=" +
              kTestStorageDriver + "\nschema_path=" + dir_.path().string() + "\n\n" +
              "[twtwice]\nDriver=Tarnwick\nRDICount=2\ntarget_string1=" + target + "\ntarget_driver1=" +
              kTestStorageDriver + "\ntarget_string2=" + target + "\ntarget_driver2=" + kTestStorageDriver +
              "\nschema_path=" + dir_.path().string() + "\n\n" +
              "[twlinks]\nDriver=Tarnwick\nRDICount=2\ntarget_string1=" + target + ";LKNAME=SALES" +
              "\ntarget_driver1=" + kTestStorageDriver + "\ntarget_string2=" + target + ";LKNAME=ACCT" +
              "\ntarget_driver2=" + kTestStorageDriver + "\nschema_path=" + dir_.path().string() + "\n\n" +
              "[twwarn]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=" + target + ";WARNTABLES=1" +
              "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" + dir_.path().string() + "\n");
  }

  // Connects the fixture's dbc_ and allocates the statement the helpers use. It returns nothing
  // because the ASSERT macros need a void function.
  void open(const char* dsn = "twcat") {
    const SQLRETURN rc = SQLConnect(dbc_, text(dsn), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    // Allocated only once connected, as ODBC requires, and with the connection's attributes as
    // they are now; a test that changes one of those takes another statement to see it.
    stmt_ = statement();
  }

  // The chosen columns of every remaining row, read with SQLGetData as text
  // ("NULL" for NULL).
  Rows rows(std::vector<SQLUSMALLINT> columns) {
    // Cells come in the order of the requested columns, not of the result, so rows({2, 1}) puts
    // DATA_TYPE before TYPE_NAME. A failed fetch is reported and ends the loop with the rows read
    // so far.
    Rows out;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt_);
      // Tested before the success check, since SQL_SUCCEEDED is false for SQL_NO_DATA and the
      // normal end of a result would count as a failure.
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
      if (!SQL_SUCCEEDED(rc)) break;
      std::vector<std::string> row;
      for (SQLUSMALLINT c : columns) {
        char buffer[300] = {};
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator)));
        // The indicator decides, because for a NULL the buffer just keeps its zeros and would look
        // like an empty text.
        row.push_back(indicator == SQL_NULL_DATA ? "NULL" : buffer);
      }
      out.push_back(row);
    }
    // Closes the cursor so that stmt_ can take the next catalog call, which would otherwise fail
    // with 24000. Column bindings and statement attributes survive this.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return out;
  }

  // The column names of the open result, in order, from SQLDescribeCol. It fetches nothing, so a
  // rows() call after it still sees the first row. Should the count not be delivered it stays 0
  // and the list is empty.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
      SQLCHAR name[64] = {};
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
      out.emplace_back(reinterpret_cast<char*>(name));
    }
    return out;
  }

  // Calls SQLTables without a catalog and gives back each row's schema and name. A null argument
  // goes with length 0 and does not restrict the search; others go as SQL_NTS. A failed call is
  // reported with EXPECT, as ASSERT cannot be used in a function that returns a value.
  Rows tables(const char* schema, const char* table, const char* types = nullptr) {
    const SQLRETURN rc = SQLTables(stmt_, nullptr, 0, text(schema), schema ? SQL_NTS : 0, text(table),
                                   table ? SQL_NTS : 0, text(types), types ? SQL_NTS : 0);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_STMT, stmt_);
    return rows({2, 3});
  }

  // Null until open() has run; the helpers above all work on it, so a test that assigns another
  // statement redirects them too.
  SQLHSTMT stmt_ = nullptr;
};

TEST_F(CatalogTest, TablesListEveryTableOnceOrderedByTypeCatalogSchemaName) {
  // Two targets hold the same tables: each table is listed once.
  open("twtwice");
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  // Type and catalog are the same in all five rows, so the schema decides: NULL first, then ACCT,
  // then SALES. Within SALES the names go by character code, 'S' before 'X' before '_', which puts
  // ORDERXLINES ahead of ORDER_LINES although the table file declares them the other way round.
  EXPECT_EQ(rows({1, 2, 3, 4, 5}), (Rows{{"CAT", "NULL", "ZEBRA", "TABLE", "NULL"},
                                         {"CAT", "ACCT", "LEDGER", "TABLE", "NULL"},
                                         {"CAT", "SALES", "ORDERS", "TABLE", "NULL"},
                                         {"CAT", "SALES", "ORDERXLINES", "TABLE", "NULL"},
                                         {"CAT", "SALES", "ORDER_LINES", "TABLE", "NULL"}}));
}

// A target that answers with a warning must still have its rows sorted. The file declares
// ORDER_LINES before ORDERXLINES, so rows passed on as they came would show up here in the wrong
// order.
TEST_F(CatalogTest, ATargetsWarningKeepsTheOrder) {
  open("twwarn");
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, text("SALES"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS_WITH_INFO);
  // Read before rows(), because the next ODBC call on the statement discards the diagnostics of
  // this one.
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"01000"}));
  EXPECT_EQ(rows({3}), (Rows{{"ORDERS"}, {"ORDERXLINES"}, {"ORDER_LINES"}}));
  // Without a schema the order spans all tables: ZEBRA, declared last, comes first because its
  // schema is NULL.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(rows({3}), (Rows{{"ZEBRA"}, {"LEDGER"}, {"ORDERS"}, {"ORDERXLINES"}, {"ORDER_LINES"}}));
}

// In twlinks SALES and ACCT are names of links as well as of schemas. The first call goes to link
// SALES and asks it for schema ACCT, which works because both links read the same table file.
TEST_F(CatalogTest, LinkNamesRouteTheCallAndAFailedStartLeavesNoResult) {
  open("twlinks");
  // A catalog of the form link$catalog asks that target alone, and its rows
  // carry the link's name as configured.
  ASSERT_EQ(SQLTables(stmt_, text("sales$"), SQL_NTS, text("ACCT"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << first_message(SQL_HANDLE_STMT, stmt_);
  // One row only: link ACCT holds LEDGER too but was not asked. The catalog is the link's name,
  // '$' and the target's catalog, with the link in the configured upper case although the call
  // wrote it in lower case.
  EXPECT_EQ(rows({1, 2, 3}), (Rows{{"SALES$CAT", "ACCT", "LEDGER"}}));
  // The primary key table is on one link and the foreign key table on the other, so no single
  // target could answer; the call is refused with IM001.
  EXPECT_EQ(SQLForeignKeys(stmt_, text("SALES$CAT"), SQL_NTS, nullptr, 0, text("ORDERS"), SQL_NTS, text("ACCT$CAT"),
                           SQL_NTS, nullptr, 0, text("LEDGER"), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"IM001"}));
  EXPECT_NE(first_message(SQL_HANDLE_STMT, stmt_).find("SQLForeignKeys not currently supported across LINKS"),
            std::string::npos);
  // After the refused call there is nothing to fetch, neither an empty result nor rows of the
  // SQLTables call before it, hence a sequence error.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"HY010"}));
}

// The cases run one after the other on the same statement, which works because tables() closes
// each result through rows().
TEST_F(CatalogTest, SearchPatternsAndIdentifiers) {
  open();
  struct Case {
    // The value for SQL_ATTR_METADATA_ID: 0 takes the arguments as search patterns, 1 as
    // identifiers.
    int metadata_id;
    const char* schema;
    const char* table;
    // A list of quoted table types separated by commas; null asks for all types.
    const char* types;
    // Schema and name of each row in result order; {} means that the call succeeds and finds
    // nothing.
    Rows expected;
  };
  // As a pattern ORDER_LINES also finds ORDERXLINES, since '_' stands for any one character; with
  // the backslash it is a plain underscore. Patterns respect case, so orders finds nothing. As an
  // identifier, unquoted orders is taken as ORDERS and found, while "orders" in quotes keeps its
  // lower case and is not.
  const Case cases[] = {
      {0, "SALES", "ORDER%", nullptr, {{"SALES", "ORDERS"}, {"SALES", "ORDERXLINES"}, {"SALES", "ORDER_LINES"}}},
      {0, nullptr, "ORDER_LINES", nullptr, {{"SALES", "ORDERXLINES"}, {"SALES", "ORDER_LINES"}}},
      {0, nullptr, "ORDER\\_LINES", nullptr, {{"SALES", "ORDER_LINES"}}},
      {0, "%C%", "L_DG%", nullptr, {{"ACCT", "LEDGER"}}},
      {0, nullptr, "%A", nullptr, {{"NULL", "ZEBRA"}}},
      {0, nullptr, "orders", nullptr, {}},
      {0, nullptr, "ZEBRA", "'VIEW'", {}},
      {0, nullptr, "ZEBRA", "'VIEW','TABLE'", {{"NULL", "ZEBRA"}}},
      // As identifiers no character is a pattern, and case counts only
      // within quotes.
      {1, nullptr, "ORDER_LINES", nullptr, {{"SALES", "ORDER_LINES"}}},
      {1, nullptr, "ORDER%", nullptr, {}},
      {1, "sales", "orders", nullptr, {{"SALES", "ORDERS"}}},
      {1, nullptr, "\"orders\"", nullptr, {}},
      {1, nullptr, "\"ORDERS\"", nullptr, {{"SALES", "ORDERS"}}},
  };
  for (const Case& c : cases) {
    // Set for each case, as the attribute stays on the statement from one call to the next.
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(c.metadata_id), 0),
              SQL_SUCCESS);
    EXPECT_EQ(tables(c.schema, c.table, c.types), c.expected)
        << "metadata id " << c.metadata_id << " " << (c.schema ? c.schema : "NULL") << "." << c.table;
  }
  // The connection's attribute reaches new statements.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // A new statement is needed for the check to mean anything: the last case left the old one with
  // the attribute already set to 1. One row below instead of the pattern's two shows that the
  // value came from the connection.
  stmt_ = statement();
  EXPECT_EQ(tables(nullptr, "ORDER_LINES"), (Rows{{"SALES", "ORDER_LINES"}}));
}

TEST_F(CatalogTest, ColumnsDescribeTheirResultAndComeInTableAndOrdinalOrder) {
  open();
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, text("ORDER%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                                               "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                                               "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                                               "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
                                               "IS_NULLABLE"}));
  // What SQLDescribeCol must answer for one result column, numbered from 1.
  struct Described {
    SQLUSMALLINT column;
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
  };
  for (const Described& d : {Described{1, "TABLE_CAT", SQL_VARCHAR, 254, SQL_NULLABLE},
                             Described{3, "TABLE_NAME", SQL_VARCHAR, 254, SQL_NO_NULLS},
                             Described{4, "COLUMN_NAME", SQL_VARCHAR, 254, SQL_NO_NULLS},
                             Described{5, "DATA_TYPE", SQL_SMALLINT, 0, SQL_NO_NULLS},
                             Described{7, "COLUMN_SIZE", SQL_INTEGER, 0, SQL_NULLABLE}}) {
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, d.column, name, sizeof name, &length, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), d.name);
    EXPECT_EQ(type, d.type) << d.name;
    // The size is compared for text columns only; the 0 given for the numeric ones is not checked.
    if (d.type == SQL_VARCHAR) {
      EXPECT_EQ(size, d.size) << d.name;
    }
    EXPECT_EQ(nullable, d.nullable) << d.name;
  }
  // Within a table the columns keep their declared order, ID, CUSTOMER, AMOUNT, not the
  // alphabetical one. NOT NULL shows up twice: ID has NULLABLE 0 and IS_NULLABLE NO, while
  // CUSTOMER has 1 and YES. CUSTOMER's size 20 is the one from VARCHAR(20).
  EXPECT_EQ(rows({3, 4, 5, 6, 7, 11, 17, 18}),
            (Rows{{"ORDERS", "ID", "4", "INTEGER", "10", "0", "1", "NO"},
                  {"ORDERS", "CUSTOMER", "12", "VARCHAR", "20", "1", "2", "YES"},
                  {"ORDERS", "AMOUNT", "8", "DOUBLE", "15", "1", "3", "YES"},
                  {"ORDERXLINES", "X", "4", "INTEGER", "10", "1", "1", "YES"},
                  {"ORDER_LINES", "ORDER_ID", "4", "INTEGER", "10", "0", "1", "NO"},
                  {"ORDER_LINES", "LINE", "4", "INTEGER", "10", "0", "2", "NO"}}));
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, text("%O%"), SQL_NTS),
            SQL_SUCCESS);
  // ID has no O and drops out. The other two stay in ordinal order, which is the reverse of their
  // alphabetical order.
  EXPECT_EQ(rows({4}), (Rows{{"CUSTOMER"}, {"AMOUNT"}}));
}

TEST_F(CatalogTest, KeysIndexesSpecialColumnsAndPrivileges) {
  open();
  // The table's own row has TYPE 0 and the indexes 3 (SQL_INDEX_OTHER). BY_AMOUNT has NON_UNIQUE 0
  // and so precedes BY_CUSTOMER, which the file declares first. The last cell, the cardinality, is
  // 2 for the two rows declared for ORDERS.
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, SQL_INDEX_ALL,
                          SQL_QUICK),
            SQL_SUCCESS);
  EXPECT_EQ(names().size(), 13u);
  // Ordered by NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME, ORDINAL_POSITION:
  // the table's own row (NULL) first, the unique index before the other.
  EXPECT_EQ(rows({3, 4, 6, 7, 8, 9, 10, 11}),
            (Rows{{"ORDERS", "NULL", "NULL", "0", "NULL", "NULL", "NULL", "2"},
                  {"ORDERS", "0", "BY_AMOUNT", "3", "1", "AMOUNT", "A", "2"},
                  {"ORDERS", "1", "BY_CUSTOMER", "3", "1", "CUSTOMER", "A", "2"}}));
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, SQL_INDEX_UNIQUE,
                          SQL_QUICK),
            SQL_SUCCESS);
  // Asking for unique indexes drops BY_CUSTOMER but keeps the table's own row.
  EXPECT_EQ(rows({6}), (Rows{{"NULL"}, {"BY_AMOUNT"}}));

  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDER_LINES"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ",
                                               "PK_NAME"}));
  // Ordered by KEY_SEQ, the order of the key's declaration; by name LINE would come before
  // ORDER_ID.
  EXPECT_EQ(rows({1, 2, 3, 4, 5, 6}), (Rows{{"CAT", "SALES", "ORDER_LINES", "ORDER_ID", "1", "PK_ORDER_LINES"},
                                            {"CAT", "SALES", "ORDER_LINES", "LINE", "2", "PK_ORDER_LINES"}}));

  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, text("SALES"), SQL_NTS, text("ORDER_LINES"),
                              SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE),
            SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
                                               "BUFFER_LENGTH", "DECIMAL_DIGITS", "PSEUDO_COLUMN"}));
  // The best row identifier of ORDER_LINES is its primary key, one row for each key column. SCOPE
  // 2 is SQL_SCOPE_SESSION.
  EXPECT_EQ(rows({1, 2, 3, 4}), (Rows{{"2", "ORDER_ID", "4", "INTEGER"}, {"2", "LINE", "4", "INTEGER"}}));
  // The log writes each argument with its length: NULL/0 for one left out, -3 (SQL_NTS) for a
  // terminated text. This shows that the target got the lengths as the application gave them.
  EXPECT_NE(storage_log().find("RDISpecialColumns id=1 cat=NULL/0 sch='SALES'/-3 tab='ORDER_LINES'/-3 scope=2 "
                               "nullable=1"),
            std::string::npos);

  ASSERT_EQ(SQLTablePrivileges(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORD%"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE",
                                               "PRIVILEGE", "IS_GRANTABLE"}));
  // ORD% matches three tables, but only ORDERS has grants, and of those only alice's covers the
  // table. The grants of bob and carol name a column, so they appear in the column privileges
  // below, where alice's does not.
  EXPECT_EQ(rows({3, 4, 5, 6, 7}), (Rows{{"ORDERS", "_SYSTEM", "alice", "1", "NO"}}));
  // Ordered by the table's names, COLUMN_NAME and PRIVILEGE.
  ASSERT_EQ(SQLColumnPrivileges(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(names().size(), 8u);
  // AMOUNT comes first by column name, although bob's grant on CUSTOMER is declared before
  // carol's.
  EXPECT_EQ(rows({4, 6, 7}), (Rows{{"AMOUNT", "carol", "4"}, {"CUSTOMER", "bob", "2"}}));
  ASSERT_EQ(SQLColumnPrivileges(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, text("CUST%"),
                                SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(rows({4, 6}), (Rows{{"CUSTOMER", "bob"}}));
}

// The table file declares no foreign keys or procedures, so these calls are checked by what the
// target logged and by their result columns, which are described even when there are no rows.
TEST_F(CatalogTest, ForeignKeysAndProceduresHandTheirArgumentsOn) {
  open();
  // ORDER_LINES is passed with its real length, 11, and the other names with SQL_NTS. The log
  // entry below must show both kinds unchanged, /11 and /-3.
  ASSERT_EQ(SQLForeignKeys(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS, nullptr, 0, nullptr,
                           0, text("ORDER_LINES"), 11),
            SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME",
                                               "FKTABLE_CAT", "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME",
                                               "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
                                               "DEFERRABILITY"}));
  EXPECT_TRUE(rows({1}).empty());
  EXPECT_NE(storage_log().find("RDIForeignKeys pkcat=NULL/0 pksch='SALES'/-3 pktab='ORDERS'/-3 fkcat=NULL/0 "
                               "fksch=NULL/0 fktab='ORDER_LINES'/11"),
            std::string::npos)
      << storage_log();

  ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, nullptr, 0, text("P%"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(names(), (std::vector<std::string>{"PROCEDURE_CAT", "PROCEDURE_SCHEMA", "PROCEDURE_NAME",
                                               "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS", "NUM_RESULT_PARAMS", "REMARKS",
                                               "PROCEDURE_TYPE"}));
  EXPECT_TRUE(rows({1}).empty());
  ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, nullptr, 0, text("P%"), SQL_NTS, text("C"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(names().size(), 19u);
  EXPECT_EQ(names()[4], "COLUMN_TYPE");
  EXPECT_TRUE(rows({1}).empty());
  EXPECT_NE(storage_log().find("RDIProcedureColumns cat=NULL/0 sch=NULL/0 proc='P%'/-3 col='C'/-3"),
            std::string::npos);
}

TEST_F(CatalogTest, TypeListComesFromTheEngineNotFromTheStorageTargets) {
  open();
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(names(), (std::vector<std::string>{"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX",
                                               "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE",
                                               "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",
                                               "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",
                                               "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                                               "NUM_PREC_RADIX", "INTERVAL_PRECISION"}));
  // Every type once, ordered by DATA_TYPE and then TYPE_NAME.
  const Rows all = rows({2, 1});
  // Makes sure that the loop below has neighbours to compare; over an empty list it would pass
  // without checking anything.
  ASSERT_GT(all.size(), 10u);
  // Each row must be strictly greater than the one before, which proves the order and rules out
  // duplicates at once. The type codes are compared as numbers, because as text "12" would sort
  // before "4".
  for (size_t i = 1; i < all.size(); ++i) {
    const int before = std::stoi(all[i - 1][0]), now = std::stoi(all[i][0]);
    EXPECT_TRUE(before < now || (before == now && all[i - 1][1] < all[i][1])) << all[i][1];
  }
  EXPECT_NE(std::find(all.begin(), all.end(), std::vector<std::string>{"12", "CHARACTER VARYING"}), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), std::vector<std::string>{"91", "DATE"}), all.end());
  // One type: its rows alone.
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_INTEGER), SQL_SUCCESS);
  // One type code can have several rows: the autonumber variant shares code 4 with INTEGER and
  // follows it by name.
  EXPECT_EQ(rows({2, 1}), (Rows{{"4", "INTEGER"}, {"4", "INTEGER AUTONUMBER"}}));
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_TYPE_DATE), SQL_SUCCESS);
  EXPECT_EQ(rows({1, 2, 4, 5}), (Rows{{"DATE", "91", "{d'", "}"}}));
  // A storage target's own list is never asked.
  EXPECT_EQ(storage_log().find("RDIGetTypeInfo"), std::string::npos);
}

TEST_F(CatalogTest, ResultsFetchLikeAnyOther) {
  open();
  // A scrollable cursor over the sorted rows, bound columns and a rowset.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
            SQL_SUCCESS);
  // The static cursor is requested before this call, since the cursor type cannot be changed while
  // a cursor is open.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  // Room for a rowset of two names, each of the described 254 characters and a NUL. With
  // column-wise binding the buffer length passed to SQLBindCol is also the distance between the
  // two elements.
  SQLCHAR name[2][255] = {};
  SQLLEN name_length[2] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name[0], name_length), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  // The last rowset of two over five rows is rows 4 and 5, so both elements are filled.
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_LAST, 0), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(fetched, 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(name[0]), "ORDERXLINES");
  EXPECT_STREQ(reinterpret_cast<char*>(name[1]), "ORDER_LINES");
  EXPECT_EQ(name_length[1], 11);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name[0]), "ZEBRA");
  EXPECT_STREQ(reinterpret_cast<char*>(name[1]), "LEDGER");
  // Back to single rows, so that the absolute fetch brings row 3 alone and SQLGetData below reads
  // from a rowset of one.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name[0]), "ORDERS");
  // A NULL reads back as NULL; SQLGetData delivers a text in pieces.
  SQLLEN indicator = 0;
  char piece[4] = {};
  // Returns to ZEBRA, the row whose schema is NULL.
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  // Four bytes take three characters and the NUL, so TABLE arrives as TAB with a truncation
  // warning, and the next call continues with LE and plain success.
  ASSERT_EQ(SQLGetData(stmt_, 4, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "TAB");
  ASSERT_EQ(SQLGetData(stmt_, 4, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS);
  EXPECT_STREQ(piece, "LE");
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  // The number of rows of a catalog result is reported as unknown, -1.
  EXPECT_EQ(count, -1);
  // A catalog call on an open cursor is refused; the results stay.
  EXPECT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"24000"}));
  // There is no second result, and asking for one closes the cursor, which frees the statement for
  // the calls below.
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
  // Bindings outlive the cursor; without this the fetches in rows() below would still write into
  // name.
  SQLFreeStmt(stmt_, SQL_UNBIND);

  // Keyset cursors and locking are changed to what a catalog result is.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
            SQL_SUCCESS);
  // The call succeeds but replaces the keyset cursor by a static one and says so with 01S02;
  // reading the attribute back shows the type really in use.
  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, text("SALES"), SQL_NTS, text("ORDERS"), SQL_NTS),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"01S02"}));
  SQLULEN cursor = 0;
  SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr);
  EXPECT_EQ(cursor, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(rows({4}), (Rows{{"ID"}}));
  // The statement has no text left to execute.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), (std::vector<std::string>{"HY010"}));
}

TEST_F(CatalogTest, InformationSchemaRunsThemOnItsOwnStatements) {
  open();
  // The driver's own handles, as the information schema holds them.
  SQLHDBC driver_dbc = nullptr;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_HDBC, &driver_dbc, sizeof driver_dbc, nullptr), SQL_SUCCESS);
  // SQL_DRIVER_HSTMT uses this variable both ways: it goes in with the driver manager's handle and
  // comes back with the driver's own, so it has to be set before the call.
  SQLHSTMT driver_stmt = stmt_;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &driver_stmt, sizeof driver_stmt, nullptr), SQL_SUCCESS);
  auto* c = static_cast<engine_connection*>(driver_dbc);
  auto* s = static_cast<engine_statement*>(driver_stmt);
  // The tags confirm that the two pointers are the engine's structures before their fields and the
  // function table are used.
  ASSERT_EQ(c->tag, ENGINE_TAG_CONNECTION);
  ASSERT_EQ(s->tag, ENGINE_TAG_STATEMENT);
  engine_function_table* f = c->functions;
  // Fetches to the end through the engine's function table and collects record 6 of each row,
  // which is INDEX_NAME in a statistics result. It then releases the execution so that the
  // statement can be set up again.
  auto first_column_texts = [&] {
    std::vector<std::string> out;
    while (f->fetch_positioned(s, SQL_FETCH_NEXT, 0) == 0) {
      const Value* v = s->ird_current->records[6].value;
      out.push_back(v == nullptr || v->null_indicator != 0 ? "NULL" : v->payload.text);
    }
    f->release_exec(s);
    return out;
  };
  ASSERT_EQ(f->_callback_indexes_setup(s, nullptr, "SALES", "ORDERS"), 0);
  EXPECT_EQ(s->ird_current->count, 13);
  EXPECT_EQ(first_column_texts(), (std::vector<std::string>{"NULL", "BY_AMOUNT", "BY_CUSTOMER"}));
  // unique=1 is SQL_INDEX_ALL and reserved=0 is SQL_QUICK. The missing catalog is logged as
  // NULL/-3 here, against NULL/0 for the set-up calls below.
  EXPECT_NE(storage_log().find("RDIStatistics cat=NULL/-3 sch='SALES'/-3 tab='ORDERS'/-3 unique=1 reserved=0"),
            std::string::npos);

  // One set-up call that takes only the statement, a text its target call must leave in the log,
  // and the number of result columns it must describe.
  struct Setup {
    catalog_setup_function call;
    const char* logged;
    int16_t columns;
  };
  // The log is searched as a whole, so each text must belong to its own call. The views entry
  // looks for the type list, because the table set-up before it has already logged an RDITables
  // call.
  for (const Setup& setup : {Setup{f->_callback_table_setup, "RDITables cat=NULL/0 sch=NULL/0 tab=NULL/0 types=NULL/0", 5},
                             Setup{f->_callback_views_setup, "types='VIEW'/4", 5},
                             Setup{f->_callback_columns_setup, "RDIColumns cat=NULL/0", 18},
                             Setup{f->_callback_cpriv_setup, "RDIColumnPrivileges cat=NULL/0", 8},
                             Setup{f->_callback_tpriv_setup, "RDITablePrivileges cat=NULL/0", 7}}) {
    ASSERT_EQ(setup.call(s), 0) << setup.logged;
    EXPECT_EQ(s->ird_current->count, setup.columns) << setup.logged;
    EXPECT_NE(storage_log().find(setup.logged), std::string::npos) << setup.logged;
    // Ends this execution before the next set-up call uses the same statement.
    f->release_exec(s);
  }
}

// Runs the catalog functions from two real client programs against twcat, each in a process of its
// own that writes to a file in the test's folder; the file is then searched for the expected
// names.
TEST_F(CatalogTest, IsqlAndPyodbcListTablesAndColumns) {
  open();
  // In isql, help alone lists the tables and help with a name lists that table's columns, so the
  // expected words cover both calls.
  std::ofstream(dir_.file("help.sql")) << "help\nhelp ORDERS\n";
  const int rc = run_outside("sh -c 'isql -v twcat < help.sql > isql.out 2>&1'");
  std::ifstream in(dir_.file("isql.out"));
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  for (const char* seen : {"ZEBRA", "LEDGER", "ORDER_LINES", "CUSTOMER", "AMOUNT"}) {
    EXPECT_NE(output.find(seen), std::string::npos) << seen << "\n" << output;
  }

  // Tried only after the isql checks, so those run on machines without the Python module too.
  if (std::system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyodbc is not installed";
  }
  // Each line printed starts with a word naming its call, so a text searched for below can only
  // match the output of that call. The two setdecoding calls make the module read character data
  // as UTF-8.
  std::ofstream(dir_.file("catalog.py"))
      << "import pyodbc\n"
         "c = pyodbc.connect('DSN=twcat', autocommit=True)\n"
         "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
         "c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
         "k = c.cursor()\n"
         "print('tables', [(r.table_schem, r.table_name) for r in k.tables(schema='SALES')])\n"
         "print('columns', [(r.column_name, r.data_type, r.ordinal_position) for r in k.columns(table='ORDERS')])\n"
         "print('statistics', [(r.index_name, r.non_unique) for r in k.statistics('ORDERS', schema='SALES')])\n"
         "print('keys', [(r.column_name, r.key_seq) for r in k.primaryKeys('ORDER_LINES', schema='SALES')])\n"
         "k.getTypeInfo()\n"
         "print('types', [d[0] for d in k.description][:3])\n";
  const int py = run_outside("sh -c '/usr/bin/python3 catalog.py > py.out 2>&1'");
  std::ifstream py_in(dir_.file("py.out"));
  const std::string py_out((std::istreambuf_iterator<char>(py_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(py, 0) << py_out;
  // The same answers as in the tests above, in Python's notation: NULL becomes None, so the
  // table's own statistics row is (None, None), and the column names are in lower case.
  for (const char* seen :
       {"tables [('SALES', 'ORDERS'), ('SALES', 'ORDERXLINES'), ('SALES', 'ORDER_LINES')]",
        "columns [('ID', 4, 1), ('CUSTOMER', 12, 2), ('AMOUNT', 8, 3)]",
        "statistics [(None, None), ('BY_AMOUNT', 0), ('BY_CUSTOMER', 1)]",
        "keys [('ORDER_ID', 1), ('LINE', 2)]", "types ['type_name', 'data_type', 'column_size']"}) {
    EXPECT_NE(py_out.find(seen), std::string::npos) << seen << "\n" << py_out;
  }
}

}  // namespace
}  // namespace tw::testing
