// Catalogue routing over two test-driver targets: walks over both, link
// prefixes, every catalogue kind reaching the right target with its
// arguments, two walks at once, and the description caches.
#include <cstring>
#include <functional>

#include "sqlengine/multiplexer/tests/smx_fixture.h"

namespace tw::testing {
namespace {

// Table file of the first target, "a". SHARED stands in both table files on purpose, so a test can
// tell by the link index or catalog which target answered. ORDERS has a schema, a key and an index
// for the catalogue calls to report, and walks give the tables in the order they stand here.
constexpr const char* kSales =
    "table S.ORDERS\n"
    "column ID INTEGER NOT NULL\n"
    "column NAME VARCHAR(20)\n"
    "key ID\n"
    "index BYNAME NAME\n"
    "row 1|alpha\n"
    "row 2|beta\n"
    "table SHARED\n"
    "column X INTEGER\n"
    "row 1\n";

// Table file of the second target, "b". STOCK belongs to it alone, while SHARED repeats the name
// of the first target's table with the row value 2 instead of 1.
constexpr const char* kStock =
    "table S.STOCK\n"
    "column ITEM INTEGER\n"
    "column QTY INTEGER\n"
    "row 7|70\n"
    "table SHARED\n"
    "column X INTEGER\n"
    "row 2\n";

// Connects two targets before each test. Slots 0 and 1 of the connection belong to the built-in
// views and information schema providers, so the targets stand in slots 2 and 3, the link indexes
// the tests expect.
class CatalogueTest : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    // The first target has the link name SALES and the catalog acct, the second has neither. That
    // difference lets one walk show rewritten catalogs beside untouched ones.
    ASSERT_EQ(connect_targets({"TARGETDSN=a;LKNAME=SALES;CATALOG=acct;TABLEFILE=" +
                                   declare("sales.txt", kSales),
                               "TARGETDSN=b;TABLEFILE=" + declare("stock.txt", kStock)}),
              0);
    // Connecting is logged too. Clearing here leaves each test with the calls it makes itself.
    clear_call_log();
  }
};

// With no catalog given, a walk asks both targets in slot order with the arguments unchanged and
// strings their rows together.
TEST_F(CatalogueTest, TablesWalkBothTargetsWithNamedCatalogsRewritten) {
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXTables(it, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  // The link name and a "$" are put before the catalog of the named target, so acct becomes
  // SALES$acct. The unnamed target's NULL catalog stays NULL. SHARED has no schema, which reads as
  // empty text from the first target and as NULL from the second.
  EXPECT_EQ(rows(it, 3), (std::vector<std::string>{"SALES$acct|S|ORDERS", "SALES$acct||SHARED",
                                                   "NULL|S|STOCK", "NULL|NULL|SHARED"}));
  EXPECT_EQ(
      log_lines("RDITables"),
      (std::vector<std::string>{"a RDITables cat=NULL/0 sch=NULL/0 tab=NULL/0 types=NULL/0",
                                "b RDITables cat=NULL/0 sch=NULL/0 tab=NULL/0 types=NULL/0"}));
}

// A catalog of the form link$rest goes to the target with that link name, which sees the rest
// alone. The link name matches in either letter case.
TEST_F(CatalogueTest, LinkPrefixRoutesToOneTarget) {
  struct Case {
    const char* catalog;
    int32_t length;
    // Beginnings of the log lines expected, one for each target asked, in slot order.
    std::vector<std::string> asked;
    size_t rows;
  };
  // Length 10 covers exactly "sales$acct", so XYZ must not reach the target, and the rest arrives
  // as acct with its counted length 4. A bare "sales$" leaves nothing and arrives as NULL with
  // length 0. A prefix that matches no link is no prefix: both targets get the whole text with its
  // original length code -3 and find nothing.
  const Case cases[] = {
      {"sales$acct", RDI_NTS, {"a RDITables cat='acct'/4"}, 2},
      {"sales$acctXYZ", 10, {"a RDITables cat='acct'/4"}, 2},
      {"sales$", RDI_NTS, {"a RDITables cat=NULL/0"}, 2},
      {"nosuch$acct",
       RDI_NTS,
       {"a RDITables cat='nosuch$acct'/-3", "b RDITables cat='nosuch$acct'/-3"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog);
    // Without this the line count of a case would include the calls of the cases before it.
    clear_call_log();
    SmxIterator* it = iterator();
    ASSERT_EQ(SMXTables(it, c.catalog, c.length, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    auto lines = log_lines("RDITables");
    ASSERT_EQ(lines.size(), c.asked.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // Finding the text at position 0 means the line starts with it. The schema, table and type
      // arguments that follow are not compared.
      EXPECT_EQ(lines[i].rfind(c.asked[i], 0), 0u) << lines[i];
    }
    auto got = rows(it, 1);
    EXPECT_EQ(got.size(), c.rows);
    // The rows carry the link name as configured, SALES, although the caller wrote it in lower
    // case.
    for (const std::string& catalog : got) EXPECT_EQ(catalog, "SALES$acct");
  }
}

// A catalog of 128 characters is refused with HY090 on the statement. The length is checked before
// routing, so the log shows no target was asked.
TEST_F(CatalogueTest, OverLongCatalogIsRefused) {
  SmxIterator* it = iterator();
  std::string catalog(128, 'c');
  EXPECT_EQ(SMXTables(it, catalog.c_str(), RDI_NTS, nullptr, 0, nullptr, 0, nullptr, 0), 3);
  EXPECT_EQ(diagnostics(stmt_.errors),
            std::vector<std::string>{"HY090 [Velmarch]Invalid string or buffer length"});
  EXPECT_TRUE(log_lines("RDITables").empty());
}

// Runs the same seven calls twice, first with a link prefix and then without, and compares what
// the targets logged. It guards against arguments swapped, dropped or given the wrong length on
// their way through.
TEST_F(CatalogueTest, EveryCatalogueKindReachesTheNamedTargetWithItsArguments) {
  struct Case {
    const char* name;
    // Takes the iterator as an argument, so each run of a case gets a newly opened one.
    std::function<int32_t(SmxIterator*)> call;
    std::string logged;
  };
  // The lambdas below capture this pointer and fk_cat by reference. Assigning new texts later
  // changes what they pass, which is how the second loop reuses the same cases.
  const char* cat = "SALES$acct";
  // Names the same link as cat in another letter case and with nothing after the "$". The foreign
  // key call may therefore go to one target, which sees its second catalog as NULL/0.
  const char* fk_cat = "sales$";
  const Case cases[] = {
      {"columns",
       [&](SmxIterator* it) { return SMXColumns(it, cat, -3, "S", -3, "ORDERS", 6, "%", -3); },
       "a RDIColumns cat='acct'/4 sch='S'/-3 tab='ORDERS'/6 col='%'/-3"},
      {"statistics",
       [&](SmxIterator* it) { return SMXStatistics(it, cat, -3, "S", 1, "ORDERS", -3, 0, 1); },
       "a RDIStatistics cat='acct'/4 sch='S'/1 tab='ORDERS'/-3 unique=0 reserved=1"},
      {"primary keys",
       [&](SmxIterator* it) { return SMXPrimaryKeys(it, cat, -3, "S", -3, "ORDERS", -3); },
       "a RDIPrimaryKeys cat='acct'/4 sch='S'/-3 tab='ORDERS'/-3"},
      {"special columns",
       [&](SmxIterator* it) {
         // Identifier type 1, scope 2 and nullable 1 are chosen so that the log line can show the
         // two numbers behind the names did not change places.
         return SMXSpecialColumns(it, 1, cat, -3, "S", -3, "ORDERS", -3, 2, 1);
       },
       "a RDISpecialColumns id=1 cat='acct'/4 sch='S'/-3 tab='ORDERS'/-3 scope=2 nullable=1"},
      {"table privileges",
       [&](SmxIterator* it) { return SMXTablePrivileges(it, cat, -3, nullptr, 0, "ORDERS", -3); },
       "a RDITablePrivileges cat='acct'/4 sch=NULL/0 tab='ORDERS'/-3"},
      {"column privileges",
       [&](SmxIterator* it) {
         return SMXColumnPrivileges(it, cat, -3, "S", -3, "ORDERS", -3, "ID", -3);
       },
       "a RDIColumnPrivileges cat='acct'/4 sch='S'/-3 tab='ORDERS'/-3 col='ID'/-3"},
      {"foreign keys",
       [&](SmxIterator* it) {
         // This call has two catalogs, and both prefixes must be taken off. Here they agree on the
         // link, while ForeignKeysAcrossTwoLinksAreRefused covers the case where they do not.
         return SMXForeignKeys(it, cat, -3, "S", -3, "ORDERS", -3, fk_cat, -3, nullptr, 0, nullptr,
                               0);
       },
       "a RDIForeignKeys pkcat='acct'/4 pksch='S'/-3 pktab='ORDERS'/-3 fkcat=NULL/0 "
       "fksch=NULL/0 fktab=NULL/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_call_log();
    ASSERT_EQ(c.call(iterator()), 0);
    // The added newline ties the match to the end of the logged line, so a further argument after
    // the expected ones would fail the test.
    EXPECT_PRED2(contains, call_log(), c.logged + "\n");
    // The other target only opened its iterator.
    for (const std::string& line : log_lines("b RDI")) EXPECT_EQ(line, "b RDIOpenIterator");
  }
  // Without a link prefix the same calls reach both targets unchanged.
  cat = "acct";
  fk_cat = "acct";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("unrouted ") + c.name);
    clear_call_log();
    ASSERT_EQ(c.call(iterator()), 0);
    // Cuts the operation's name out of the expected line. In "a RDIColumns cat=..." the name
    // starts at 2 and the next space is at 12, so 10 characters are taken, giving "RDIColumns".
    std::string op = c.logged.substr(2, c.logged.find(' ', 2) - 2);
    // The space after the name keeps a longer operation name with the same beginning from being
    // counted.
    auto lines = log_lines(op + " ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 2), "a ");
    EXPECT_EQ(lines[1].substr(0, 2), "b ");
    // Length -3 shows that the text was handed on as the caller gave it. A catalog that had lost a
    // prefix would arrive with its counted length 4. For foreign keys the text matches inside
    // "pkcat=".
    EXPECT_PRED2(contains, lines[1], "cat='acct'/-3");
  }
}

// Reads the rows of several catalogue calls from one iterator, which is reset between the walks,
// and checks where the catalog column is rewritten and where it is left alone.
TEST_F(CatalogueTest, StatisticsAndKeysRowsOfANamedTarget) {
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXStatistics(it, "SALES$", -3, "S", -3, "ORDERS", -3, SQL_INDEX_ALL, 0), 0);
  // The first row describes the table itself: type 0 in column 7 and the row count 2 in column 11.
  // The second describes index BYNAME, not unique and ascending on NAME.
  EXPECT_EQ(rows(it, 11),
            (std::vector<std::string>{"SALES$acct|S|ORDERS|NULL|NULL|NULL|0|NULL|NULL|NULL|2",
                                      "SALES$acct|S|ORDERS|1|NULL|BYNAME|3|1|NAME|A|2"}));
  SMXResetIterator(it);
  // No catalog is given, so both targets are asked. Only the first has S.ORDERS, and its row still
  // gets the SALES$ prefix: rewriting depends on the target a row comes from, not on how the call
  // was routed.
  ASSERT_EQ(SMXPrimaryKeys(it, nullptr, 0, "S", -3, "ORDERS", -3), 0);
  EXPECT_EQ(rows(it, 6), std::vector<std::string>{"SALES$acct|S|ORDERS|ID|1|PK_ORDERS"});
  // Special columns have no catalog column: the scope comes back as it is.
  SMXResetIterator(it);
  ASSERT_EQ(SMXSpecialColumns(it, SQL_BEST_ROWID, "SALES$", -3, "S", -3, "ORDERS", -3, 2, 1), 0);
  EXPECT_EQ(rows(it, 4), std::vector<std::string>{"2|ID|4|INTEGER"});
  // A catalog read as a number is not rewritten either.
  SMXResetIterator(it);
  ASSERT_EQ(SMXTables(it, "SALES$", -3, nullptr, 0, "ORDERS", -3, nullptr, 0), 0);
  ASSERT_EQ(SMXFetch(it), 0);
  char raw[16] = {};
  SQLLEN length = 0;
  // Read as SQL_C_BINARY, the catalog comes back as the target's own four bytes, without the
  // prefix that a character read would get.
  EXPECT_EQ(SMXGetData(it, 1, SQL_C_BINARY, raw, sizeof raw, &length), 0);
  EXPECT_EQ(std::string(raw, static_cast<size_t>(length)), "acct");
}

// A walk over every target names its last source only on the last target's
// rows; a routed walk's one target is its last source.
TEST_F(CatalogueTest, OnlyTheLastAskedTargetsRowsComeFromTheLastSource) {
  struct Case {
    const char* catalog;
    std::vector<std::string> rows;  // table name and SMXFromLastSource per row
  };
  // SHARED has no index, so each target gives one row, the one for the table itself. Over both
  // targets the flag goes from 0 to 1. Routed to SALES, the first target is also the last one
  // asked, so its row already shows 1.
  const Case cases[] = {
      {nullptr, {"SHARED 0", "SHARED 1"}},
      {"SALES$", {"SHARED 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog == nullptr ? "every target" : c.catalog);
    SmxIterator* it = iterator();
    // An iterator on which no walk has started has no last source and answers 0.
    EXPECT_EQ(SMXFromLastSource(it), 0);
    // The length is 0 for the null catalog and -3, the code for terminated text, for the given
    // one.
    ASSERT_EQ(SMXStatistics(it, c.catalog, c.catalog != nullptr ? -3 : 0, nullptr, 0, "SHARED", -3,
                            SQL_INDEX_ALL, 0),
              0);
    std::vector<std::string> seen;
    // The flag belongs to the row just fetched, so it is read inside the loop, before the next
    // fetch can move the walk to another target.
    while (SMXFetch(it) == 0)
      seen.push_back(column_text(it, 3) + " " + std::to_string(SMXFromLastSource(it)));
    EXPECT_EQ(seen, c.rows);
  }
  // A null iterator is accepted and answers 0.
  EXPECT_EQ(SMXFromLastSource(nullptr), 0);
}

TEST_F(CatalogueTest, ForeignKeysAcrossTwoLinksAreRefused) {
  SmxHandle* handle = smx_;
  // Name the second target so that both prefixes match a slot.
  tw::smx::copy_name(handle->links[3]->name, "STOCK");
  SmxIterator* it = iterator();
  // The primary side names slot 2 and the foreign side slot 3. No single target can answer for
  // both, so the call fails with a diagnostic and neither target sees it.
  EXPECT_EQ(SMXForeignKeys(it, "SALES$acct", -3, nullptr, 0, "ORDERS", -3, "STOCK$", -3, nullptr, 0,
                           nullptr, 0),
            3);
  EXPECT_EQ(diagnostics(stmt_.errors),
            std::vector<std::string>{
                "IM001 [Velmarch]SQLForeignKeys not currently supported across LINKS"});
  EXPECT_TRUE(log_lines("RDIForeignKeys").empty());
}

// The position of a walk is kept in its iterator and not on the connection, so a second walk run
// in the middle of the first must not move it.
TEST_F(CatalogueTest, TwoWalksOnOneConnectionKeepTheirOwnPositions) {
  SmxIterator* all = iterator();
  ASSERT_EQ(SMXTables(all, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(SMXFetch(all), 0);
  // Takes ORDERS from the first target and stops there, with SHARED and the whole second target
  // still to come.
  std::vector<std::string> seen{column_text(all, 3)};
  // A routed walk in between leaves the first walk's other target in it.
  SmxIterator* named = iterator();
  ASSERT_EQ(SMXTables(named, "SALES$", -3, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(rows(named, 3).size(), 2u);
  // Keeps the part after the last "|", the table name: "SALES$acct||SHARED" gives "SHARED".
  for (const std::string& row : rows(all, 3)) seen.push_back(row.substr(row.rfind('|') + 1));
  EXPECT_EQ(seen, (std::vector<std::string>{"ORDERS", "SHARED", "STOCK", "SHARED"}));
}

// Type information is answered by the views provider in slot 0, so no driver's own type list is
// mixed in and the test driver logs no question.
TEST_F(CatalogueTest, TypeListComesFromTheViewsProviderOnly) {
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXGetTypeInfo(it, 0), 0);
  // The views provider's ODBC 3 list: 32 rows, CHAR first.
  int rows = 0;
  while (SMXFetch(it) == 0) {
    // Looks at the name on the first row only, while the counter goes up on each row.
    if (rows++ == 0) {
      char name[64] = {};
      SQLLEN length = 0;
      ASSERT_EQ(SMXGetData(it, 1, SQL_C_CHAR, name, sizeof name, &length), 0);
      EXPECT_STREQ(name, "CHARACTER");
    }
  }
  EXPECT_EQ(rows, 32);
  EXPECT_TRUE(log_lines("RDIGetTypeInfo").empty());
}

// The type list's rows for one wanted type as "name|type|column size".
std::vector<std::string> type_rows(SmxIterator* it, int32_t type) {
  std::vector<std::string> rows;
  EXPECT_EQ(SMXGetTypeInfo(it, type), 0);
  while (SMXFetch(it) == 0) {
    char name[64] = {};
    int32_t code = 0, size = 0;
    // The size has its own length variable because its indicator is needed after the reads:
    // SQL_NO_TOTAL there means that no size is known, and the number in size is then not used.
    SQLLEN length = 0, size_length = 0;
    SMXGetData(it, 1, SQL_C_CHAR, name, sizeof name, &length);
    SMXGetData(it, 2, SQL_C_SLONG, &code, 4, &length);
    SMXGetData(it, 3, SQL_C_SLONG, &size, 4, &size_length);
    rows.push_back(std::string(name) + "|" + std::to_string(code) + "|" +
                   (size_length == SQL_NO_TOTAL ? "NO_TOTAL" : std::to_string(size)));
  }
  return rows;
}

// The same question gives other codes and sizes under ODBC 2 and ODBC 3. Each case connects again
// under its version and asks for one type and then for the whole list.
TEST_F(CatalogueTest, TheTypeListFollowsTheOdbcVersionOfTheConnection) {
  using Rows = std::vector<std::string>;
  struct Case {
    int32_t version;
    int32_t type;
    Rows rows;
  };
  // Version 3 gives dates as 91, version 2 as 9. Asking version 2 for SQL_TYPE_TIMESTAMP still
  // finds the row and gives it as 11. LONG VARCHAR has no known size in version 3 and 2147483647
  // in version 2. INTEGER gives two rows, since the AUTONUMBER kind has the same code. A type the
  // list lacks gives no rows and no error.
  const Case cases[] = {
      {SQL_OV_ODBC3, SQL_INTEGER, Rows{"INTEGER|4|10", "INTEGER AUTONUMBER|4|10"}},
      {SQL_OV_ODBC3, SQL_TYPE_DATE, Rows{"DATE|91|10"}},
      {SQL_OV_ODBC3, 107, Rows{}},
      {SQL_OV_ODBC3, SQL_LONGVARCHAR, Rows{"LONG VARCHAR|-1|NO_TOTAL"}},
      {SQL_OV_ODBC2, SQL_DATE, Rows{"DATE|9|10"}},
      {SQL_OV_ODBC2, SQL_TYPE_TIMESTAMP, Rows{"TIMESTAMP|11|19"}},
      {SQL_OV_ODBC2, SQL_LONGVARCHAR, Rows{"LONG VARCHAR|-1|2147483647"}},
      {SQL_OV_ODBC2, SQL_INTERVAL_YEAR, Rows{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.type));
    // Set before connecting, so that the connection is made under this version. The attribute
    // string still holds the targets from SetUp.
    env_.odbc_version = c.version;
    ASSERT_EQ(SMXConnect(smx_, attributes_, nullptr), 0);
    // Each walk closes its iterator before the next connect.
    SmxIterator* it = SMXOpenIterator(&stmt_, smx_);
    EXPECT_EQ(type_rows(it, c.type), c.rows);
    // Type 0 asks for the whole list. The iterator is used again without a reset, after its first
    // walk has run to the end.
    EXPECT_EQ(type_rows(it, 0).size(), c.version == SQL_OV_ODBC3 ? 32u : 20u);
    SMXCloseIterator(it);
  }
  // Only the AUTONUMBER row is unique and not nullable.
  env_.odbc_version = SQL_OV_ODBC3;
  ASSERT_EQ(SMXConnect(smx_, attributes_, nullptr), 0);
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXGetTypeInfo(it, SQL_INTEGER), 0);
  std::vector<std::string> flags;
  while (SMXFetch(it) == 0) {
    // The start value -1 is neither answer, so a column that was not written would show in the
    // flags.
    int32_t nullable = -1, unique = -1;
    SQLLEN length = 0;
    SMXGetData(it, 7, SQL_C_SLONG, &nullable, 4, &length);
    SMXGetData(it, 12, SQL_C_SLONG, &unique, 4, &length);
    // Nullable comes first and auto-unique second: INTEGER gives "10" and INTEGER AUTONUMBER gives
    // "01".
    flags.push_back(std::to_string(nullable) + std::to_string(unique));
  }
  EXPECT_EQ(flags, (std::vector<std::string>{"10", "01"}));
}

// Unlike the other catalogue calls, this one does not route by the link prefix. "SALES$x" still
// reaches both targets, and the fetch answers 2, no more rows.
TEST_F(CatalogueTest, ProceduresAskEveryTarget) {
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXProcedures(it, "SALES$x", -3, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(log_lines("RDIProcedures").size(), 2u);
  EXPECT_EQ(SMXFetch(it), 2);
}

// A table name without a link is looked up from the highest slot downwards, and the first target
// that knows it wins. A link name overrides that order.
TEST_F(CatalogueTest, TableDescriptionsSearchFromTheLastTarget) {
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "SHARED", &info), 0);
  EXPECT_EQ(info.link_index, 3);  // the later-configured target hides the earlier
  EXPECT_STREQ(info.link_name, "");
  // The link name matches in either letter case, and the answer carries the configured spelling,
  // SALES.
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "sales", nullptr, nullptr, "SHARED", &info), 0);
  EXPECT_EQ(info.link_index, 2);
  EXPECT_STREQ(info.link_name, "SALES");
  EXPECT_STREQ(info.catalog, "acct");
  EXPECT_EQ(info.pass_through, 0);  // the test driver takes no whole statements

  // A table that no target knows gives 4 and no diagnostic, so a caller can tell "not found" from
  // a real error, which is 3.
  EXPECT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "NOSUCH", &info), 4);
  EXPECT_TRUE(diagnostics(stmt_.errors).empty());
}

// Callers may hand over uncleared room: what no target fills comes back
// cleared, on an answer and on a failure alike.
TEST_F(CatalogueTest, ColumnDescriptionsNoTargetFillsComeBackCleared) {
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, "S", "ORDERS", &info), 0);
  // Compares whole name arrays and not just the text up to the first zero byte, so leftovers
  // behind an empty name are found as well.
  auto cleared = [](const RDIColumnInfo& c) {
    const char zeros[TW_RDI_NAME] = {};
    for (const char* name : {c.catalog, c.schema, c.table, c.column}) {
      if (std::memcmp(name, zeros, sizeof zeros) != 0) return false;
    }
    return c.type_info.type == 0 && c.type_info.length == 0 && c.column_id == 0;
  };
  RDIColumnInfo columns[4];
  // Fills the room with a byte that is not zero. Whatever the call fails to clear then shows up in
  // the check.
  std::memset(columns, 0x5A, sizeof columns);
  ASSERT_EQ(SMXGetColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 4, columns, &info), 0);
  EXPECT_STREQ(columns[1].column, "NAME");
  EXPECT_TRUE(cleared(columns[3]));  // ORDERS has fewer columns
  // Keeps the rest of the ORDERS description and changes the name alone, so the failure comes from
  // the unknown table and not from an empty description.
  RDITableInfo missing = info;
  // Seven bytes are the six letters of NOSUCH and the terminator.
  std::memcpy(missing.name, "NOSUCH", 7);
  std::memset(columns, 0x5A, sizeof columns);
  EXPECT_NE(SMXGetColumnInfo(&stmt_, smx_, nullptr, "S", "NOSUCH", 4, columns, &missing), 0);
  for (const RDIColumnInfo& c : columns) EXPECT_TRUE(cleared(c));
}

// Table, column and key descriptions are each asked twice. The second answer must have the same
// contents while the log shows no further call to a target.
TEST_F(CatalogueTest, SecondLookupsComeFromTheCaches) {
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, "S", "ORDERS", &info), 0);
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, "S", "ORDERS", &info), 0);
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 2u);  // b said no, a answered: once each

  RDIColumnInfo columns[2] = {};
  // Both passes run the same checks, so the copy from the cache is compared as strictly as the
  // target's own answer.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(SMXGetColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 2, columns, &info), 0);
    EXPECT_EQ(columns[1].link_index, 2);
    EXPECT_STREQ(columns[1].column, "NAME");
    EXPECT_EQ(columns[1].type_info.type, SQL_VARCHAR);
    EXPECT_EQ(columns[1].type_info.column_size, 20);
  }
  EXPECT_EQ(log_lines("RDIGetColumnInfo").size(), 1u);

  RDIKeyColumn keys[RDI_MAX_KEY_COLUMNS] = {};
  for (int pass = 0; pass < 2; ++pass) {
    int32_t count = 0;
    ASSERT_EQ(SMXTablePKInfo(&stmt_, smx_, nullptr, "S", "ORDERS", &count, keys, &info, nullptr),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(keys[0].column_name, "ID");
    // Column ids of keys count from 0, so ID, the first column, has 0. Qualifiers count columns
    // from 1.
    EXPECT_EQ(keys[0].column_id, 0);
  }
  EXPECT_EQ(log_lines("RDITablePKInfo").size(), 1u);
}

// A plan is handed the cached descriptions themselves: they stay readable
// while the plan's memory lives, also after the cache let them go.
TEST_F(CatalogueTest, SharedColumnDescriptionsOutliveTheirCacheEntry) {
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, "S", "ORDERS", &info), 0);
  // A memory handle of its own plays the part of a plan. The shared descriptions are tied to it.
  tw_mem_handle* plan = tw_mem_alloc_handle(nullptr);
  RDIColumnInfo* first = nullptr;
  RDIColumnInfo* again = nullptr;
  ASSERT_EQ(SMXShareColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 2, &info, plan, &first), 0);
  ASSERT_EQ(SMXShareColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 2, &info, plan, &again), 0);
  // The same address twice shows that the cached block itself is handed out and not a copy for
  // each caller.
  EXPECT_EQ(first, again);
  EXPECT_EQ(log_lines("RDIGetColumnInfo").size(), 1u);
  RDIColumnInfo copied[2] = {};
  ASSERT_EQ(SMXGetColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 2, copied, &info), 0);
  EXPECT_EQ(std::memcmp(copied, first, sizeof copied), 0);
  EXPECT_EQ(first[1].link_index, 2);

  // Drops the cache's hold on the description. The next request must then ask the target again,
  // which brings the count to two.
  smx_forget_table(smx_, nullptr, "S", "ORDERS");
  RDIColumnInfo* renewed = nullptr;
  ASSERT_EQ(SMXShareColumnInfo(&stmt_, smx_, nullptr, "S", "ORDERS", 2, &info, plan, &renewed), 0);
  EXPECT_EQ(log_lines("RDIGetColumnInfo").size(), 2u);
  // Now the second description is out of the cache too. What the checks below read is kept alive
  // by the plan alone.
  smx_forget_table(smx_, nullptr, "S", "ORDERS");
  EXPECT_STREQ(first[1].column, "NAME");
  EXPECT_EQ(std::memcmp(renewed, first, sizeof copied), 0);

  // A failed description leaves a cleared room on the plan's memory.
  RDITableInfo missing = info;
  std::memcpy(missing.name, "NOSUCH", 7);
  RDIColumnInfo* none = nullptr;
  EXPECT_NE(SMXShareColumnInfo(&stmt_, smx_, nullptr, "S", "NOSUCH", 3, &missing, plan, &none), 0);
  ASSERT_NE(none, nullptr);
  const RDIColumnInfo zero{};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&none[i], &zero, sizeof zero), 0);
  // Ends the plan's hold on the descriptions. None of the shared pointers may be read after this.
  tw_mem_release_handle(plan);
}

TEST_F(CatalogueTest, CachedEntryMatchesOnlyWhenEveryNamePartMatches) {
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, "S", "ORDERS", &info), 0);
  clear_call_log();
  // Without a schema the name is another question, asked of the targets again.
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "ORDERS", &info), 0);
  // Two calls, as the search asks the second target first, gets no answer there and then asks the
  // first.
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 2u);
  clear_call_log();
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, "S", "ORDERS", &info), 0);
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 1u);  // link name given: another entry
}

// The connection's clock is replaced, so the age of an entry can be set to the second without
// waiting.
TEST_F(CatalogueTest, EntriesExpireAfterSixtySeconds) {
  // Static, because the clock lambda captures nothing and could not read a local variable.
  static int64_t now = 1000;
  smx_->clock = [] { return now; };
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, "S", "ORDERS", &info), 0);
  // At an age of exactly 60 seconds the entry still counts, so the lookup is answered from the
  // cache. One second more and the target is asked again.
  now += 60;
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, "S", "ORDERS", &info), 0);
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 1u);
  now += 1;
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, "S", "ORDERS", &info), 0);
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 2u);
}

// The table cache holds ten entries, and the eleventh table takes the place of the one stored
// first.
TEST_F(CatalogueTest, EleventhTableReplacesTheEarliestEntry) {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "table T" + std::to_string(i) + "\ncolumn C INTEGER\n";
  SMXDisconnect(smx_);
  // Empties the attribute string, so the new connection has this one target and none from SetUp.
  init_con_str(attributes_);
  ASSERT_EQ(connect_targets({"TARGETDSN=m;TABLEFILE=" + declare("many.txt", text)}), 0);
  static int64_t now = 5000;
  smx_->clock = [] { return now; };
  RDITableInfo info = {};
  for (int i = 1; i <= 11; ++i) {
    // Gives each entry its own time, which makes T1 clearly the earliest. Eleven seconds in all
    // are far below the sixty after which entries expire.
    ++now;
    std::string name = "T" + std::to_string(i);
    ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, name.c_str(), &info), 0);
  }
  clear_call_log();
  // T2 is asked before T1 on purpose: the lookup of T1 stores it again and could push out T2, by
  // then among the earliest.
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "T2", &info), 0);
  EXPECT_TRUE(log_lines("RDIGetTableInfo").empty());
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "T1", &info), 0);
  EXPECT_EQ(log_lines("RDIGetTableInfo").size(), 1u);
}

}  // namespace
}  // namespace tw::testing
