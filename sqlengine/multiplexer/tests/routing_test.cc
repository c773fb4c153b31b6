// Query, row, DDL and transaction routing over two test-driver targets:
// scans with pushed qualifiers, row ids and row keys, row changes, DDL target
// choice and cache clearing, privileges, users, transactions, deadlines and
// the re-reading of long data.
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tw_long_buffer.h"
#include "tw/sql_nodes.h"

namespace tw::testing {
namespace {

// Table file of the first target. The mark \N in a row stands for NULL. DOCS holds one body of
// 3000 characters and one NULL body for the long data test, and the long text is why this is a
// function and not a constant.
std::string sales_tables() {
  return "table ORDERS\n"
         "column ID INTEGER NOT NULL\n"
         "column NAME VARCHAR(20)\n"
         "key ID\n"
         "index BYNAME NAME\n"
         "row 1|alpha\n"
         "row 2|beta\n"
         "row 3|\\N\n"
         "table DOCS\n"
         "column ID INTEGER\n"
         "column BODY VARCHAR(3000)\n"
         "row 1|" +
         std::string(3000, 'd') +
         "\n"
         "row 2|\\N\n";
}

// STOCK has no key of its own. Together with ROWKEY=32 on its target this makes the 32-byte row
// key the way to name its rows.
constexpr const char* kStock =
    "table STOCK\n"
    "column ITEM INTEGER\n"
    "column QTY INTEGER\n"
    "row 7|70\n";

// Connects two named targets, SALES in slot 2 and STOCK in slot 3. The tests can make the
// connection again with other target options.
class RoutingTest : public SmxTest {
 protected:
  void SetUp() override {
    SmxTest::SetUp();
    connect_two("", "");
  }

  // Ends the present connection and makes a new one. The extra texts are appended to the target
  // strings as they are, so each must begin with ";", as in ";FAILCOMMIT=1". The log is cleared
  // last, which hides the calls of connecting.
  void connect_two(const std::string& first_extra, const std::string& second_extra) {
    SMXDisconnect(smx_);
    init_con_str(attributes_);
    ASSERT_EQ(connect_targets({"TARGETDSN=a;LKNAME=SALES;TABLEFILE=" +
                                   declare("sales.txt", sales_tables()) + first_extra,
                               "TARGETDSN=b;LKNAME=STOCK;ROWKEY=32;TABLEFILE=" +
                                   declare("stock.txt", kStock) + second_extra}),
              0);
    clear_call_log();
  }

  // Looks the name up without a link, so the search starts at the last target. The answer may come
  // from the cache, which matters to tests that count RDIGetTableInfo calls. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  RDITableInfo table(const char* name) {
    RDITableInfo info = {};
    EXPECT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, name, &info), 0);
    return info;
  }

  // Every row of a full scan of the table, columns joined by "|".
  std::vector<std::string> scan(const char* name, int32_t columns) {
    RDITableInfo info = table(name);
    SmxIterator* it = iterator();
    // Without qualifiers the target returns each row of the table.
    EXPECT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
    return rows(it, columns);
  }

  // Makes one condition or one column value. Columns count from 1, and the negative codes
  // RDI_COLUMN_ROW_ID and RDI_COLUMN_ROW_KEY name a row. Inserts and updates pass operation 0, as
  // they compare nothing. The value is held by pointer and must live until the call is done.
  static RDIQualifier qualifier(int32_t column, int32_t op, void* value) {
    RDIQualifier q = {};
    q.column_id = column;
    q.operation = op;
    q.value = value;
    return q;
  }
};

// Five conditions go to the target with the query. The target marks those it applies itself and
// leaves the others to the caller, and the log shows which is which.
TEST_F(RoutingTest, QueryReachesTheOwningTargetWithItsQualifiers) {
  RDITableInfo info = table("ORDERS");
  ASSERT_EQ(info.link_index, 2);
  RDIColumnInfo columns[2] = {};
  ASSERT_EQ(SMXGetColumnInfo(&stmt_, smx_, nullptr, nullptr, "ORDERS", 2, columns, &info), 0);
  int32_t keys[1] = {0};

  // A LIKE condition has no plain value. The target gets the syntax node and reads the pattern
  // from it.
  sql_like like = {};
  like.kind = TW_KIND_LIKE;
  like.pattern = reinterpret_cast<Node*>(text("b%"));
  sql_null_test not_null = {};
  not_null.kind = TW_KIND_NULL_TEST;
  // Negated turns the null test into IS NOT NULL, although the qualifier's operation is still
  // RDI_OP_IS_NULL.
  not_null.negated = 1;
  // The fourth qualifier has neither a value nor an expression, so the target cannot apply it and
  // reports it as left. The fifth is replaced below by a comparison of column 1 with itself.
  RDIQualifier q[5] = {qualifier(1, RDI_OP_GREATER_EQUAL, integer(2)),
                       qualifier(2, RDI_OP_LIKE, nullptr), qualifier(2, RDI_OP_IS_NULL, nullptr),
                       qualifier(1, RDI_OP_EQUAL, nullptr), qualifier(1, RDI_OP_LESS, nullptr)};
  q[0].column_info = &columns[0];
  q[1].expr = &like;
  q[2].expr = &not_null;
  q[4] = qualifier(1, RDI_OP_LESS_EQUAL, nullptr);  // a column compared with a column
  q[4].column_info2 = &columns[0];
  q[4].column_id2 = 1;
  // A query takes an array of pointers to qualifiers, unlike the row operations, which take the
  // qualifiers themselves in one array.
  RDIQualifier* pointers[5] = {&q[0], &q[1], &q[2], &q[3], &q[4]};

  SmxIterator* it = iterator();
  ASSERT_EQ(SMXStartQuery(it, &info, columns, keys, 5, pointers), 0);
  EXPECT_EQ(log_lines("RDIStartQuery"),
            std::vector<std::string>{
                "a RDIStartQuery table=ORDERS keys=[0] quals=[1 op9 '2' applied,2 op14 applied,"
                "2 op15 applied,1 op11 left,1 op10 col1 applied] rows=1"});
  // Of the three rows, ID >= 2 keeps 2 and 3. Row 3 has a NULL name and fails LIKE 'b%' and IS NOT
  // NULL, so row 2 is the one that remains.
  EXPECT_EQ(SMXFetch(it), 0);
  EXPECT_EQ(column_text(it, 1), "2");
  EXPECT_EQ(column_text(it, 2), "beta");
  int32_t row_id = 0;
  SQLLEN length = 0;
  // The row id is read like a column, under its own negative code. The second row of the file has
  // the id 2.
  ASSERT_EQ(SMXGetData(it, RDI_COLUMN_ROW_ID, SQL_C_LONG, &row_id, 4, &length), 0);
  EXPECT_EQ(row_id, 2);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(SMXFetch(it), 2);
  EXPECT_TRUE(log_lines("b RDIStartQuery").empty());

  int32_t bits = 0;
  ASSERT_EQ(SMXGetInfo(it, &info, RDI_INFO_RESTRICTIONS, &bits), 0);
  EXPECT_EQ(bits, 7);
}

TEST_F(RoutingTest, QueryOnAReusedIteratorReadsItsValuesUnchanged) {
  // After a catalogue walk the same iterator scans a named target's table:
  // its first columns are data, not catalog names to prefix.
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXTables(it, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(SMXFetch(it), 0);
  // This target has a link name but no catalog, so the rewritten catalog is the prefix alone.
  EXPECT_EQ(column_text(it, 1), "SALES$");
  SMXResetIterator(it);
  RDITableInfo info = table("ORDERS");
  ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
  // If the iterator still took column 1 for a catalog, the first value would come back as
  // "SALES$1".
  EXPECT_EQ(rows(it, 2), (std::vector<std::string>{"1|alpha", "2|beta", "3|NULL"}));
}

// Closed iterators are kept for the next opens: one opened after others
// were used halfway (a catalogue walk, a query) and closed reads as a new one.
TEST_F(RoutingTest, AnIteratorOpenedAfterOthersClosedStartsAsANewOne) {
  RDITableInfo info = table("ORDERS");
  // From the second round on, the opens can be served by iterators closed in the round before, two
  // of them stopped in the middle of their work.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<SmxIterator*> open;
    // Opened directly and not through the fixture's helper, since the test closes these iterators
    // itself.
    for (int i = 0; i < 6; ++i) open.push_back(SMXOpenIterator(&stmt_, smx_));
    ASSERT_EQ(SMXTables(open[0], nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(SMXFetch(open[0]), 0);
    ASSERT_EQ(SMXStartQuery(open[1], &info, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(SMXFetch(open[1]), 0);
    for (SmxIterator* it : open) EXPECT_EQ(SMXCloseIterator(it), 0);
    // The spare list has an upper limit, and iterators closed beyond it are not kept.
    EXPECT_LE(smx_->spare_iterators.size(), kSpareIterators);
  }
  // Closed twice, an iterator is still kept once: two opens get two.
  SmxIterator* twice = SMXOpenIterator(&stmt_, smx_);
  EXPECT_EQ(SMXCloseIterator(twice), 0);
  EXPECT_EQ(SMXCloseIterator(twice), 0);
  // A closed iterator refuses further work with an error code, even while its memory waits in the
  // spare list.
  EXPECT_NE(SMXResetIterator(twice), 0);
  SmxIterator* it = iterator();
  // Had the second close stored it again, both opens would return the same iterator and two users
  // would share one position.
  EXPECT_NE(iterator(), it);
  EXPECT_EQ(it->statement, &stmt_);
  // The next checks read the fields directly: nothing of the earlier walk, its slot or its kind
  // may be left.
  EXPECT_EQ(it->current, 0);
  EXPECT_EQ(it->single_slot, 0);
  EXPECT_EQ(it->kind, kKindNone);
  ASSERT_EQ(SMXTables(it, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(SMXFetch(it), 0);
  EXPECT_EQ(column_text(it, 1), "SALES$");
  SMXResetIterator(it);
  ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(rows(it, 2), (std::vector<std::string>{"1|alpha", "2|beta", "3|NULL"}));
}

// A join's inner table resets and restarts one iterator per outer row. A
// reset reaches only the targets whose iterators are open; a restart goes
// to the open one without opening another, and a start on a target not yet
// used opens its iterator then.
TEST_F(RoutingTest, RestartsReuseTheOpenTargetIteratorAndOpenOnlyNewOnes) {
  RDITableInfo orders = table("ORDERS");
  RDITableInfo stock = table("STOCK");
  SmxIterator* it = iterator();
  clear_call_log();
  // No target iterator is open yet, so this reset has nothing to pass on.
  EXPECT_EQ(SMXResetIterator(it), 0);
  EXPECT_TRUE(log_lines("RDIResetIterator").empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // In round 0 no target is open and nothing is logged. Rounds 1 and 2 each reset target "a",
    // which gives the two lines expected below.
    EXPECT_EQ(SMXResetIterator(it), 0);
    ASSERT_EQ(SMXStartQuery(it, &orders, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(rows(it, 2), (std::vector<std::string>{"1|alpha", "2|beta", "3|NULL"}));
  }
  // Three rounds, one open: the restarts went to the target iterator already there.
  EXPECT_EQ(log_lines("RDIOpenIterator"), std::vector<std::string>{"a RDIOpenIterator"});
  EXPECT_EQ(log_lines("RDIResetIterator"), (std::vector<std::string>{"a RDIResetIterator", "a RDIResetIterator"}));
  clear_call_log();
  EXPECT_EQ(SMXResetIterator(it), 0);
  // The first query on the second target opens that target's iterator, while the one on "a" stays
  // open beside it.
  ASSERT_EQ(SMXStartQuery(it, &stock, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(rows(it, 2), std::vector<std::string>{"7|70"});
  EXPECT_EQ(log_lines("RDIOpenIterator"), std::vector<std::string>{"b RDIOpenIterator"});
  EXPECT_EQ(SMXResetIterator(it), 0);
  // The first line is from the reset before the STOCK query, when "a" alone was open. The other
  // two are from the last reset, which reaches both.
  EXPECT_EQ(log_lines("RDIResetIterator"), (std::vector<std::string>{"a RDIResetIterator", "a RDIResetIterator",
                                                                     "b RDIResetIterator"}));
}

// A row can be found again by its numeric row id or by the key bytes its target gave for it. The
// test runs with both key sizes: 4 bytes from "a" and 32 from "b".
TEST_F(RoutingTest, RowsAreReReadByRowIdAndByRowKey) {
  struct Case {
    const char* table;
    size_t key_bytes;  // what the target writes under -2
  };
  for (const Case& c : {Case{"ORDERS", 4}, Case{"STOCK", 32}}) {
    SCOPED_TRACE(c.table);
    RDITableInfo info = table(c.table);
    SmxIterator* it = iterator();
    ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(SMXFetch(it), 0);
    std::string first = column_text(it, 2);
    unsigned char key[RDI_ROW_KEY_SIZE] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SMXGetData(it, RDI_COLUMN_ROW_KEY, SQL_C_BINARY, key, sizeof key, &length), 0);
    // The returned length is the number of bytes the target wrote, not the size of the room.
    EXPECT_EQ(static_cast<size_t>(length), c.key_bytes);
    // A 4-byte key leaves the rest of the 32 bytes zero.
    bool tail_zero = std::all_of(key + 4, key + 32, [](unsigned char b) { return b == 0; });
    EXPECT_EQ(tail_zero, c.key_bytes == 4);

    int32_t version = -1;
    // The key always goes back as the full 32 bytes, whatever part of them the target filled.
    RDIQualifier by_key = qualifier(RDI_COLUMN_ROW_KEY, RDI_OP_EQUAL,
                                    bytes(std::string(reinterpret_cast<char*>(key), 32)));
    // Asks for a lock and for the row's version. The version starts at -1, so the 0 read
    // afterwards was written by the call.
    EXPECT_EQ(SMXFetchRow(it, &info, 1, &by_key, 1, &version), 0);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(column_text(it, 2), first);
    RDIQualifier by_id = qualifier(RDI_COLUMN_ROW_ID, RDI_OP_EQUAL, integer(1));
    EXPECT_EQ(SMXFetchRow(it, &info, 1, &by_id, 0, nullptr), 0);
    // The tables have no row 99, and a row that is gone gives 2, not an error.
    RDIQualifier gone = qualifier(RDI_COLUMN_ROW_ID, RDI_OP_EQUAL, integer(99));
    EXPECT_EQ(SMXFetchRow(it, &info, 1, &gone, 0, nullptr), 2);
    // Only the first four bytes of a full key name no row.
    RDIQualifier short_key =
        qualifier(RDI_COLUMN_ROW_KEY, RDI_OP_EQUAL,
                  bytes(std::string(reinterpret_cast<char*>(key), 4) + std::string(28, '\0')));
    // For ORDERS the first four bytes are the whole key, so the row is found. For STOCK the other
    // 28 bytes belong to the key, and with zeros in their place no row matches.
    EXPECT_EQ(SMXFetchRow(it, &info, 1, &short_key, 0, nullptr), c.key_bytes == 4 ? 0 : 2);
  }
  // The key-column description tells which code a table's key has.
  RDITableInfo stock = table("STOCK");
  RDIKeyColumn keys[RDI_MAX_KEY_COLUMNS] = {};
  int32_t count = 0;
  ASSERT_EQ(SMXTablePKInfo(&stmt_, smx_, nullptr, nullptr, "STOCK", &count, keys, &stock, nullptr),
            0);
  ASSERT_EQ(count, 1);
  // STOCK declares no key, so its one key column is the row key code, which tells a caller how to
  // name its rows.
  EXPECT_EQ(keys[0].column_id, RDI_COLUMN_ROW_KEY);
  auto reads = log_lines("b RDIFetchRow");
  // The STOCK case re-read four times: by key, by id, by the missing id and by the shortened key.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0],
            "b RDIFetchRow table=STOCK keys=[-2=x'01000000a4a5a6a7a8a9aaabacadaeafb0b1"
            "b2b3b4b5b6b7b8b9babbbcbdbebf'] lock=1");
  EXPECT_EQ(reads[1], "b RDIFetchRow table=STOCK keys=[-1='1'] lock=0");
}

TEST_F(RoutingTest, InsertUpdateAndDeleteReachTheOwningTarget) {
  RDITableInfo info = table("STOCK");
  SmxIterator* it = iterator();
  // Values are matched by column number: 1 is ITEM and 2 is QTY.
  RDIQualifier values[2] = {qualifier(1, 0, integer(8)), qualifier(2, 0, integer(80))};
  SQLLEN changed = 0;
  ASSERT_EQ(SMXInsert(it, &info, 2, values, &changed), 0);
  EXPECT_EQ(changed, 1);

  RDIQualifier key = qualifier(1, RDI_OP_EQUAL, integer(8));
  // The second entry hands over 99 for ITEM without marking it as changed. The row must keep its
  // 8, which the scan after the update shows as "8|81".
  RDIQualifier set[2] = {qualifier(2, 0, integer(81)), qualifier(1, 0, integer(99))};
  set[0].changed = 1;  // the item number is handed but not marked changed
  ASSERT_EQ(SMXUpdateRow(it, &info, 1, &key, 2, set, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(scan("STOCK", 2), (std::vector<std::string>{"7|70", "8|81"}));

  // Row id 1 is the row 7|70 from the table file, so the inserted row is the one left.
  RDIQualifier by_id = qualifier(RDI_COLUMN_ROW_ID, RDI_OP_EQUAL, integer(1));
  ASSERT_EQ(SMXDeleteRow(it, &info, 1, &by_id, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(scan("STOCK", 2), std::vector<std::string>{"8|81"});

  EXPECT_EQ(log_lines("RDIInsert"),
            std::vector<std::string>{"b RDIInsert table=STOCK values=[1='8',2='80']"});
  EXPECT_EQ(log_lines("RDIUpdateRow"),
            std::vector<std::string>{
                "b RDIUpdateRow table=STOCK keys=[1='8'] set=[2='81',1='99'(unchanged)]"});
  EXPECT_EQ(log_lines("RDIDeleteRow"),
            std::vector<std::string>{"b RDIDeleteRow table=STOCK keys=[-1='1']"});

  // A refused row comes back as the target's error with its diagnostic.
  RDITableInfo orders = table("ORDERS");
  // Gives the name alone, while ID is declared NOT NULL, so the target refuses the row.
  RDIQualifier name_only = qualifier(2, 0, text("gamma"));
  EXPECT_EQ(SMXInsert(it, &orders, 1, &name_only, &changed), 3);
  EXPECT_EQ(diagnostics(stmt_.errors),
            std::vector<std::string>{"23000 [Test RDI]Integrity constraint violation: ID"});
}

// With two drivers connected, a new table needs a link name to say where it goes. A missing name
// and an unknown one get different messages, and neither reaches a target.
TEST_F(RoutingTest, DdlTargetIsChosenByLinkName) {
  RDIColumnDef column = {};
  std::strcpy(column.column_name, "C");
  column.base_type = SQL_INTEGER;
  RDITableInfo info = {};
  std::strcpy(info.name, "NEWT");

  struct Case {
    const char* link;
    int32_t rc;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"", 3,
       "IM001 [Velmarch]DDL operations not permitted with more than one active SMX without LINK "
       "specification"},
      {"nosuch", 3, "IM001 [Velmarch]Unable to match LINK specification"},
      {"stock", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::strcpy(info.link_name, c.link);
    // Clears the diagnostics of the case before, so each comparison sees the messages of its own
    // call.
    SetupErrorHeader(stmt_.errors, 0);
    EXPECT_EQ(SMXCreateTable(iterator(), &info, 1, &column, 0, nullptr, 0, nullptr), c.rc);
    auto diags = diagnostics(stmt_.errors);
    if (c.diagnostic != nullptr) {
      EXPECT_EQ(diags, std::vector<std::string>{c.diagnostic});
    } else {
      EXPECT_TRUE(diags.empty());
    }
  }
  // One create was logged for three tries: the two refused ones stopped before a target was
  // called. The link name is handed on in the caller's spelling.
  EXPECT_EQ(log_lines("RDICreateTable"),
            std::vector<std::string>{
                "b RDICreateTable table=.NEWT link='stock' columns=[C 4(0)] key=[] options=0"});
  EXPECT_EQ(table("NEWT").link_index, 3);

  SetupErrorHeader(stmt_.errors, 0);
  // The description still carries the link name stock from the last case, but adding a constraint
  // does not choose by it and is refused while two drivers are connected.
  EXPECT_EQ(SMXAddConstraint(iterator(), &info, 1, &column, 0, 0), 3);
  EXPECT_EQ(diagnostics(stmt_.errors),
            std::vector<std::string>{
                "IM001 [Velmarch]DDL operations not permitted with more than one active SMX"});
}

// With a single driver the target is clear, so creating a table and adding a constraint both work
// without a link name.
TEST_F(RoutingTest, WithOneDriverDdlNeedsNoLinkName) {
  SMXDisconnect(smx_);
  init_con_str(attributes_);
  ASSERT_EQ(connect_targets({"TARGETDSN=only"}), 0);
  clear_call_log();
  RDIColumnDef column = {};
  std::strcpy(column.column_name, "C");
  column.base_type = SQL_VARCHAR;
  column.length = 8;
  RDITableInfo info = {};
  std::strcpy(info.name, "SOLO");
  // The same column definition serves as the column list and as the key list, which the log shows
  // as columns=[C 12(8)] and key=[C].
  ASSERT_EQ(SMXCreateTable(iterator(), &info, 1, &column, 1, &column, 0, nullptr), 0);
  ASSERT_EQ(SMXAddConstraint(iterator(), &info, 1, &column, 0, 0), 0);
  EXPECT_EQ(log_lines("RDICreateTable"),
            std::vector<std::string>{
                "only RDICreateTable table=.SOLO link='' columns=[C 12(8)] key=[C] options=0"});
  EXPECT_EQ(log_lines("RDIAddConstraint"),
            std::vector<std::string>{"only RDIAddConstraint table=SOLO columns=[C]"});
}

// The built-in providers lack some operations that drivers may offer. Calling one of these gives a
// defined answer and must not jump through an empty entry.
TEST_F(RoutingTest, ProvidersAnswerWithoutTheOptionalOperations) {
  SmxIterator* it = iterator();
  RDITableInfo view = {};
  // Slot 0 is the views provider.
  view.link_index = 0;
  int32_t bits = -1;
  // An information request the provider cannot answer gives 2 and leaves the caller's variable as
  // it was, here -1.
  EXPECT_EQ(SMXGetInfo(it, &view, RDI_INFO_RESTRICTIONS, &bits), 2);
  EXPECT_EQ(bits, -1);
  EXPECT_EQ(SMXCreateUser(it, "clerk", "pw", "$$$VIEWS$$$"), 3);
  EXPECT_EQ(diagnostics(stmt_.errors),
            std::vector<std::string>{"IM001 [Velmarch]RDICreateUser not supported in RDI Driver"});
  // DDL reaches a provider by its name: tables are refused, indexes accepted.
  std::strcpy(view.link_name, "$$$INFO_SCHEMA$$$");
  EXPECT_EQ(SMXDropTable(it, &view), 3);
  EXPECT_EQ(SMXCreateIndex(it, &view, &view, 0, 0, nullptr), 0);
}

// DDL must drop cached descriptions that it makes wrong and may keep the others. The number of
// RDIGetTableInfo calls shows which of the two happened.
TEST_F(RoutingTest, DdlDropsTheCachedDescriptionsItMakesStale) {
  RDITableInfo orders = table("ORDERS");
  // Counts the questions about ORDERS without a link or schema. One lookup past the cache makes
  // two, as "b" is asked before "a".
  auto asked = [&] { return log_lines("RDIGetTableInfo cat=NULL sch=NULL tab='ORDERS'").size(); };
  ASSERT_EQ(asked(), 2u);
  table("ORDERS");
  ASSERT_EQ(asked(), 2u);  // from the cache

  // A new table elsewhere leaves the cached description alone.
  RDIColumnDef column = {};
  std::strcpy(column.column_name, "C");
  column.base_type = SQL_INTEGER;
  RDITableInfo other = {};
  std::strcpy(other.name, "OTHER");
  std::strcpy(other.link_name, "SALES");
  ASSERT_EQ(SMXCreateTable(iterator(), &other, 1, &column, 0, nullptr, 0, nullptr), 0);
  table("ORDERS");
  EXPECT_EQ(asked(), 2u);

  // A table of the same name in another target hides the cached one.
  std::strcpy(other.name, "ORDERS");
  std::strcpy(other.link_name, "STOCK");
  ASSERT_EQ(SMXCreateTable(iterator(), &other, 1, &column, 0, nullptr, 0, nullptr), 0);
  // The search starts at the last target, so the new ORDERS in slot 3 now comes first. An entry
  // left in the cache would still answer with slot 2.
  EXPECT_EQ(table("ORDERS").link_index, 3);

  struct Step {
    const char* name;
    std::function<int32_t()> ddl;
  };
  RDIIndexName index = {};
  std::strcpy(index.name, "BYNAME");
  std::strcpy(index.link_name, "SALES");
  RDIIndexColumn index_column = {};
  std::strcpy(index_column.column_name, "NAME");
  // Column ids of index columns count from 0, so NAME, the second column of ORDERS, is 1.
  index_column.column_id = 1;
  index_column.direction = 1;
  // The order matters: BYNAME has to be dropped before it can be created again, and column C has
  // to be added before it can be dropped.
  const Step steps[] = {
      {"drop index", [&] { return SMXDropIndex(iterator(), &index); }},
      {"create index",
       [&] { return SMXCreateIndex(iterator(), &orders, &index, 0, 1, &index_column); }},
      {"add column", [&] { return SMXAddColumn(iterator(), &orders, 1, &column); }},
      {"drop column", [&] { return SMXDropColumn(iterator(), &orders, "C", 2); }},
  };
  RDITableInfo sales_orders = {};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Puts the description into the cache before each step. The same lookup after the step must
    // then go to the target, once because the link name leaves a single target to ask.
    ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, nullptr, "ORDERS", &sales_orders), 0);
    clear_call_log();
    ASSERT_EQ(s.ddl(), 0) << diagnostics(stmt_.errors).back();
    ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, "SALES", nullptr, nullptr, "ORDERS", &sales_orders), 0);
    EXPECT_EQ(log_lines("a RDIGetTableInfo").size(), 1u);
  }
  // The log was last cleared at the start of the last step, so this counts that step alone.
  EXPECT_EQ(log_lines("RDIDropColumn").size(), 1u);
}

// Grants go to the target that owns the table. Users belong to no table, so creating or dropping
// one needs a link name when two drivers are connected.
TEST_F(RoutingTest, PrivilegesAndUsers) {
  RDITableInfo info = table("ORDERS");
  RDIPrivilegeDef privilege = {};
  privilege.priv = 1;
  privilege.user = "clerk";
  ASSERT_EQ(SMXGrant(iterator(), &info, &privilege), 0);
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXTablePrivileges(it, "SALES$", -3, nullptr, 0, "ORDERS", -3), 0);
  // Column 4 is the grantor, 5 the user, 6 the privilege and 7 whether it may be granted further.
  // The catalog is the bare prefix, as this target has no catalog.
  EXPECT_EQ(rows(it, 7), std::vector<std::string>{"SALES$||ORDERS|_SYSTEM|clerk|1|NO"});
  ASSERT_EQ(SMXRevoke(iterator(), &info, &privilege), 0);
  EXPECT_EQ(log_lines("RDIRevoke"),
            std::vector<std::string>{"a RDIRevoke table=ORDERS priv=1 user=clerk column=-"});

  EXPECT_EQ(SMXCreateUser(iterator(), "clerk", "secret", nullptr), 3);
  // The link name matches in any letter case, here Stock and below STOCK.
  ASSERT_EQ(SMXCreateUser(iterator(), "clerk", "secret", "Stock"), 0);
  ASSERT_EQ(SMXDropUser(iterator(), "clerk", "STOCK"), 0);
  EXPECT_EQ(log_lines("RDICreateUser"),
            std::vector<std::string>{"b RDICreateUser user=clerk password=****"});
  // Searches the whole log, not just the line of this call: the password must not stand in it
  // anywhere.
  EXPECT_FALSE(contains(call_log(), "secret"));
  EXPECT_EQ(log_lines("b RDIDropUser").size(), 1u);
}

// The last argument of SMXEndTransaction chooses the outcome: 1 rolls back and 0 commits. Both
// reach each target in slot order, also the one that changed nothing.
TEST_F(RoutingTest, CommitAndRollbackReachEveryTarget) {
  ASSERT_EQ(SMXStartTransaction(&dbc_, smx_), 0);
  RDITableInfo info = table("STOCK");
  RDIQualifier values[2] = {qualifier(1, 0, integer(9)), qualifier(2, 0, integer(90))};
  SQLLEN changed = 0;
  ASSERT_EQ(SMXInsert(iterator(), &info, 2, values, &changed), 0);
  ASSERT_EQ(SMXEndTransaction(&dbc_, smx_, 1), 0);
  EXPECT_EQ(scan("STOCK", 2), std::vector<std::string>{"7|70"});

  ASSERT_EQ(SMXStartTransaction(&dbc_, smx_), 0);
  ASSERT_EQ(SMXInsert(iterator(), &info, 2, values, &changed), 0);
  ASSERT_EQ(SMXEndTransaction(&dbc_, smx_, 0), 0);
  EXPECT_EQ(scan("STOCK", 2), (std::vector<std::string>{"7|70", "9|90"}));
  EXPECT_EQ(log_lines("RDIEndTransaction"),
            (std::vector<std::string>{
                "a RDIEndTransaction dbc=own rollback", "b RDIEndTransaction dbc=own rollback",
                "a RDIEndTransaction dbc=own commit", "b RDIEndTransaction dbc=own commit"}));
}

// Targets are committed one after the other, and the first failure ends the loop. When "b" fails,
// "a" has already been asked to commit. When "a" fails, "b" is not asked at all.
TEST_F(RoutingTest, FailedCommitStopsAtTheFailingTarget) {
  struct Case {
    const char* first;
    const char* second;
    std::vector<std::string> ended;
  };
  const Case cases[] = {
      {"",
       ";FAILCOMMIT=1",
       {"a RDIEndTransaction dbc=own commit", "b RDIEndTransaction dbc=own commit"}},
      {";FAILCOMMIT=1", "", {"a RDIEndTransaction dbc=own commit"}},
  };
  for (const Case& c : cases) {
    connect_two(c.first, c.second);
    // The diagnostics on the connection would otherwise carry over from the first case to the
    // second.
    SetupErrorHeader(dbc_.errors, 0);
    EXPECT_EQ(SMXEndTransaction(&dbc_, smx_, 0), 3);
    EXPECT_EQ(log_lines("RDIEndTransaction"), c.ended);
    EXPECT_EQ(diagnostics(dbc_.errors),
              std::vector<std::string>{"HY000 [Test RDI]Test target cannot end its transaction"});
  }
}

TEST_F(RoutingTest, RowReReadPastTheDeadlineFailsBeforeAnyTarget) {
  // The lookup comes before the deadline is set, so it cannot be what times out.
  RDITableInfo info = table("ORDERS");
  SmxIterator* it = iterator();
  stmt_.state = 2;     // executing
  stmt_.deadline = 1;  // long past
  RDIQualifier by_id = qualifier(RDI_COLUMN_ROW_ID, RDI_OP_EQUAL, integer(1));
  EXPECT_EQ(SMXFetchRow(it, &info, 1, &by_id, 0, nullptr), 3);
  // Fetching checks the same deadline, so the next row is refused as well.
  EXPECT_EQ(SMXFetch(it), 3);
  EXPECT_TRUE(log_lines("RDIFetchRow").empty());
  EXPECT_EQ(diagnostics(stmt_.errors).front(), "HYT00 [Tarnwick ODBC]Timeout Expired");
}

// A cancel stops a scan at the next row whichever statement raised it: the
// scan's own, or the one whose internal statement (a sub-query's) it runs
// for; the flag is taken down, so the row after that reads again.
TEST_F(RoutingTest, ACancelStopsTheNextRowOfTheStatementOrOfItsOwner) {
  engine_statement owner{};
  for (const bool through_owner : {false, true}) {
    SCOPED_TRACE(through_owner ? "owner's cancel" : "own cancel");
    RDITableInfo info = table("ORDERS");
    SmxIterator* it = iterator();
    // Points to the owner for the second case and to nothing for the first, where the cancel is
    // raised on the statement itself.
    stmt_.cancel_owner = through_owner ? &owner : nullptr;
    ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(SMXFetch(it), 0);
    (through_owner ? owner : stmt_).async_cancel = 1;
    SetupErrorHeader(stmt_.errors, 0);
    EXPECT_EQ(SMXFetch(it), 3);
    EXPECT_EQ(diagnostics(stmt_.errors).front(), "HY008 [Tarnwick ODBC]Operation canceled");
    // Both flags are checked in both cases, so the one that was raised must have been taken down
    // and the other left alone.
    EXPECT_EQ(owner.async_cancel, 0);
    EXPECT_EQ(stmt_.async_cancel, 0);
    // ORDERS has three rows, enough for one row before the cancel and one after it.
    EXPECT_EQ(SMXFetch(it), 0);
  }
  // The owner is a local variable and the statement outlives it, so the pointer is cleared before
  // the test ends.
  stmt_.cancel_owner = nullptr;
}

// A long buffer takes its data from the iterator's current row, so it is restarted after each
// fetch. The first body is 3000 characters long, the second is NULL.
TEST_F(RoutingTest, LongDataIsReReadInPieces) {
  RDITableInfo info = table("DOCS");
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
  long_buffer* b = allocate_long_buffer(pool_, 0, 1, nullptr, SQL_LONGVARCHAR);
  ASSERT_NE(b, nullptr);

  ASSERT_EQ(SMXFetch(it), 0);
  ASSERT_EQ(restart_long_buffer(b, it), 0);
  EXPECT_EQ(b->total_length, 3000);
  EXPECT_EQ(b->data_present, 1);
  EXPECT_EQ(b->no_data, 0);
  // One byte more than the text, which leaves room for a terminator.
  std::string body(3001, '\0');
  SQLLEN length = 0;
  ASSERT_EQ(extract_from_long_buffer(b, body.data(), 3001, &length), 0);
  EXPECT_EQ(body.substr(0, 3000), std::string(3000, 'd'));

  ASSERT_EQ(SMXFetch(it), 0);
  ASSERT_EQ(restart_long_buffer(b, it), 0);
  // A NULL body sets no_data and gives the length 0, with nothing left over from the 3000
  // characters of the row before.
  EXPECT_EQ(b->no_data, 1);
  EXPECT_EQ(b->total_length, 0);
  // The buffer came from the fixture's pool and is given back to the same pool.
  tw_mem_free(pool_, b);
}

// These entry points refuse with 3 and add no message, so the return code is the only sign a
// caller gets.
TEST_F(RoutingTest, PassThroughAndProceduresAreRefusedWithoutADiagnostic) {
  RDITableInfo info = table("ORDERS");
  SQLLEN count = 0;
  EXPECT_EQ(SMXPrepare(iterator(), &info, nullptr, info.link_index, &count), 3);
  EXPECT_EQ(SMXCallProcedure(), 3);
  EXPECT_EQ(SMXExecute(), 3);
  EXPECT_TRUE(diagnostics(stmt_.errors).empty());
}

}  // namespace
}  // namespace tw::testing
