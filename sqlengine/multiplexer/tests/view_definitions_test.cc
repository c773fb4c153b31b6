// View definitions in a real schema store: the layout under "views" with
// "$$NONAME$$" for empty names, the limits of the stored text and of the
// column names, reading back, the walk over every view, and removal that
// leaves the catalog and schema keys. The queries are parsed by the compiler
// and printed back as the store keeps them.
#include <cstring>
#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/multiplexer/tests/schema_fixture.h"
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "sqlengine/multiplexer/view_store.h"
#include "support/tw_sql_print.h"
#include "tw/plan_records.h"

namespace tw::schema::test {
namespace {

// The printer hands over its text in pieces; the context is the std::string that collects them in
// order.
void append_piece(const char* piece, void* context) { static_cast<std::string*>(context)->append(piece); }

// Prints a parsed query with the same printer SMXSaveView uses, so tests compare whole texts
// without knowing the printer's layout.
std::string printed(const void* node) {
  std::string text;
  sql92_print_expression(node, append_piece, &text);
  return text;
}

// Builds by hand the chain of environment, connection and statement that the store functions walk,
// on top of the registry of SchemaStoreTest. Parse handles are kept until TearDown, so a plan
// stays usable for the whole test.
class ViewDefinitionsTest : public SchemaStoreTest {
 protected:
  void SetUp() override {
    SchemaStoreTest::SetUp();
    pool_ = tw_mem_alloc_handle(nullptr);
    // SMXSaveView opens "views" but does not create it, so the tests depend on that key being
    // below this root already.
    root_ = initialise();
    env_.tag = ENGINE_TAG_ENVIRONMENT;
    env_.odbc_version = SQL_OV_ODBC3;
    env_.registry = reg_.get();
    dbc_.tag = ENGINE_TAG_CONNECTION;
    // The store finds the registry through the connection's environment, so a connection without
    // this link could open no keys.
    dbc_.env = &env_;
    dbc_.schema_key = root_.get();
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.pool = pool_;
    stmt_.dbc = &dbc_;
    // Without an error header the store posts nothing, and diag() would have no messages to read.
    stmt_.errors = CreateErrorHeader(pool_, &env_);
    provider_.connection = &dbc_;
  }
  void TearDown() override {
    // The handles were allocated from the pool, so they go before the pool does.
    for (sql92_handle* h : parses_) sql92_free_handle(h);
    tw_mem_release_handle(pool_);
  }

  // The CREATE VIEW statement parsed into the plan fields the store reads.
  plan_create_view plan(const std::string& sql) {
    sql92_handle* h = sql92_alloc_handle(pool_);
    // Recorded before parsing, so that TearDown frees the handle even when the parse fails.
    parses_.push_back(h);
    std::string text = sql;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(sql92_parse(h, text.data(), 0, nullptr), 0) << sql92_geterror(h);
    auto* view = static_cast<sql_create_view*>(ListData(ListFirst(h->root->list)));
    // Zeroed, so a name part missing from the statement stays an empty string, and a view without
    // a column list has a count of 0 and null names.
    plan_create_view p{};
    p.kind = TW_PLAN_CREATE_VIEW;
    p.query_expression = view->query;
    p.statement = view;
    const sql_table_name* name = view->view;
    if (name->catalog != nullptr) std::snprintf(p.info.catalog, RDI_NAME_SIZE, "%s", name->catalog->text);
    if (name->schema != nullptr) std::snprintf(p.info.schema, RDI_NAME_SIZE, "%s", name->schema->text);
    std::snprintf(p.info.name, RDI_NAME_SIZE, "%s", name->table->text);
    if (view->columns != nullptr) {
      p.column_count = ListCount(view->columns->list);
      p.column_names = static_cast<char**>(tw_mem_alloc(pool_, sizeof(char*) * p.column_count));
      int32_t k = 0;
      for (ListEntry* e = ListFirst(view->columns->list); e != nullptr; e = ListNext(e)) {
        // The plan points into the parse tree and copies nothing, so it is valid only while the
        // handle in parses_ lives.
        p.column_names[k++] = static_cast<sql_identifier*>(ListData(e))->text;
      }
    }
    return p;
  }

  // Returns the messages posted since the last call and resets the header, so that each check sees
  // only its own diagnostics.
  std::vector<std::string> diag() {
    std::vector<std::string> out = tw::testing::diagnostics(stmt_.errors);
    SetupErrorHeader(stmt_.errors, 0);
    return out;
  }

  // The text of a stored view, or "<none>".
  std::string stored(const char* catalog, const char* schema, const char* name,
                     view_names* names = nullptr) {
    // One byte above the text limit: get_sql sets a terminator at index kViewTextMax, so a shorter
    // buffer would be overrun.
    std::string text(kViewTextMax + 1, '\0');
    if (tw::smx::get_sql(&provider_, catalog, schema, name, text.data(), names) != 1) return "<none>";
    // Going through c_str() cuts the string at the first zero; the padding would otherwise make
    // every comparison fail.
    return text.c_str();
  }

  // Whether the path of keys below the root exists.
  bool keys_exist(const std::vector<std::string>& path) {
    KeyPtr key;
    reg_key* parent = root_.get();
    std::vector<KeyPtr> held;
    for (const std::string& part : path) {
      if (open(parent, part, &key) != SCHEMA_OK) return false;
      parent = key.get();
      // Keeps each parent open while its child is opened. The raw parent pointer stays good
      // because moving the KeyPtr does not close the key.
      held.push_back(std::move(key));
    }
    return true;
  }

  tw_mem_handle* pool_ = nullptr;
  KeyPtr root_;
  engine_environment env_{};
  engine_connection dbc_{};
  engine_statement stmt_{};
  view_provider provider_{};
  std::vector<sql92_handle*> parses_;
};

TEST_F(ViewDefinitionsTest, AViewIsStoredUnderItsNamesAndReadsBackAsTheSameQuery) {
  plan_create_view p = plan("CREATE VIEW V (A, B) AS SELECT ID, NAME FROM T WHERE ID > 1");
  ASSERT_EQ(SMXSaveView(&stmt_, &p), 0) << ::testing::PrintToString(diag());
  EXPECT_TRUE(keys_exist({"views", "$$NONAME$$", "$$NONAME$$", "V"}));

  // Null and empty catalog and schema find it alike.
  view_names names{};
  const std::string text = stored(nullptr, nullptr, "V", &names);
  // The lower-case "v" also shows that key names match without regard to case.
  EXPECT_EQ(stored("", "", "v"), text);
  EXPECT_EQ(text, printed(p.query_expression));
  EXPECT_STREQ(names.name[0], "A");
  EXPECT_STREQ(names.name[1], "B");
  // get_sql ends the list with an empty name, so two columns put the end mark at index 2.
  EXPECT_STREQ(names.name[2], "");

  // The stored text parses back to a query that prints the same.
  sql92_handle* h = sql92_alloc_handle(pool_);
  parses_.push_back(h);
  std::string select = text;
  ASSERT_EQ(sql92_parse(h, select.data(), 0, nullptr), 0) << sql92_geterror(h);
  auto* statement = static_cast<sql_select_statement*>(ListData(ListFirst(h->root->list)));
  EXPECT_EQ(printed(statement->query), text);

  plan_create_view named = plan("CREATE VIEW C1.S1.W AS SELECT ID FROM T");
  ASSERT_EQ(SMXSaveView(&stmt_, &named), 0);
  EXPECT_TRUE(keys_exist({"views", "C1", "S1", "W"}));
  EXPECT_EQ(stored("c1", "s1", "W"), printed(named.query_expression));
  // A lookup without names goes to the "$$NONAME$$" branch only; it does not search other catalogs
  // or schemas.
  EXPECT_EQ(stored(nullptr, nullptr, "W"), "<none>");
}

TEST_F(ViewDefinitionsTest, TextAndNameLimits) {
  // A literal sized so that the printed query is exactly the limit long.
  const std::string base = printed(plan("CREATE VIEW V AS SELECT ID FROM T WHERE NAME = ''").query_expression);
  // The base query has an empty literal and each 'x' lengthens the print by one character, so a
  // literal of this size lands exactly on kViewTextMax. The view name and column list do not
  // count, as only the query is printed.
  const size_t fill = static_cast<size_t>(kViewTextMax) - base.size();
  struct Case {
    size_t literal;
    int32_t names;
    int32_t result;
    const char* message;
  };
  // Each limit is tried on both sides: the exact length and one more, then 128 names and 129. The
  // name cases use a one-character literal to stay clear of the text limit, which SMXSaveView
  // checks first.
  const Case cases[] = {
      {fill, 1, 0, nullptr},
      {fill + 1, 1, -1, "HY000 [Tarnwick ODBC]General error: Unable to create view, query to large"},
      {1, 128, 0, nullptr},
      {1, 129, -1, "HY000 [Tarnwick ODBC]General error: Unable to create view, too many names"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, V0 to V3, so that what one case stored cannot answer the lookup of
    // the next.
    const std::string name = "V" + std::to_string(n++);
    std::string columns;
    std::string select;
    for (int32_t i = 0; i < c.names; ++i) {
      // Gives "C0, C1, ..." beside "ID, ID, ...", so the column list and the select list have the
      // same length.
      columns += (i ? ", C" : "C") + std::to_string(i);
      select += (i ? ", ID" : "ID");
    }
    plan_create_view p = plan("CREATE VIEW " + name + " (" + columns + ") AS SELECT " + select +
                              " FROM T WHERE NAME = '" + std::string(c.literal, 'x') + "'");
    SCOPED_TRACE(name);
    EXPECT_EQ(SMXSaveView(&stmt_, &p), c.result);
    const std::vector<std::string> messages = diag();
    if (c.message != nullptr) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(tw::testing::contains(messages[0], c.message)) << messages[0];
      // A refused view leaves nothing behind.
      EXPECT_EQ(stored(nullptr, nullptr, name.c_str()), "<none>");
      continue;
    }
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    auto names = std::make_unique<view_names>();
    const std::string text = stored(nullptr, nullptr, name.c_str(), names.get());
    EXPECT_EQ(text, printed(p.query_expression));
    if (c.names == 1) {
      EXPECT_EQ(text.size(), static_cast<size_t>(kViewTextMax));
    }
    // With 128 names the last is "C127" at index 127 and the end mark sits at index 128, so
    // view_names needs one entry more than the limit.
    EXPECT_EQ(names->name[c.names - 1], "C" + std::to_string(c.names - 1));
    EXPECT_STREQ(names->name[c.names], "");
  }
}

TEST_F(ViewDefinitionsTest, LookupInASchemaWithoutKeyAddsAnEmptyKey) {
  plan_create_view p = plan("CREATE VIEW V AS SELECT ID FROM T");
  ASSERT_EQ(SMXSaveView(&stmt_, &p), 0);
  EXPECT_FALSE(keys_exist({"views", "$$NONAME$$", "S2"}));
  // get_sql opens the schema level with create set when a schema is given, so even a lookup that
  // finds no view leaves the S2 key.
  EXPECT_EQ(stored("", "S2", "V"), "<none>");
  EXPECT_TRUE(keys_exist({"views", "$$NONAME$$", "S2"}));
  // An unknown catalog adds nothing.
  EXPECT_EQ(stored("C9", "S2", "V"), "<none>");
  // The catalog level is opened without create, and its failure ends the lookup before the schema
  // step.
  EXPECT_FALSE(keys_exist({"views", "C9"}));
}

TEST_F(ViewDefinitionsTest, RemovalTakesTheViewAndLeavesCatalogAndSchemaKeys) {
  plan_create_view p = plan("CREATE VIEW C1.S1.V (A) AS SELECT ID FROM T");
  plan_create_view other = plan("CREATE VIEW C1.S1.W AS SELECT ID FROM T");
  ASSERT_EQ(SMXSaveView(&stmt_, &p), 0);
  ASSERT_EQ(SMXSaveView(&stmt_, &other), 0);
  plan_drop_view drop{};
  drop.kind = TW_PLAN_DROP_VIEW;
  // Copied from the CREATE plan, so both plans lead to the same keys.
  drop.info = p.info;
  // No storage targets are attached in this test, so no user is known and the ownership check lets
  // the removal through.
  ASSERT_EQ(SMXRemoveView(&stmt_, &drop), 0) << ::testing::PrintToString(diag());
  EXPECT_FALSE(keys_exist({"views", "C1", "S1", "V"}));
  EXPECT_TRUE(keys_exist({"views", "C1", "S1"}));
  EXPECT_EQ(stored("C1", "S1", "V"), "<none>");
  EXPECT_NE(stored("C1", "S1", "W"), "<none>");
  // A second removal finds nothing to remove.
  EXPECT_EQ(SMXRemoveView(&stmt_, &drop), -1);
}

// A storage target that names its user and owner through RDIGetInfo: the
// user is whatever the test sets in current_user.
std::string current_user;
// Writes only for the two name types; for others it leaves the value alone and still reports
// success.
int32_t answer_names(void*, int32_t info_type, void* value) {
  const char* name = info_type == RDI_INFO_USER_NAME    ? current_user.c_str()
                     : info_type == RDI_INFO_OWNER_NAME ? "dbo"
                                                        : nullptr;
  if (name != nullptr) std::snprintf(static_cast<char*>(value), RDI_NAME_SIZE, "%s", name);
  return RDI_SUCCESS;
}

// A view records who made it; only that user or the owner drops it or
// writes another query under its name. A view stored before creators were
// kept reads as ever, and only the owner changes it.
TEST_F(ViewDefinitionsTest, OnlyItsCreatorOrTheOwnerChangesAView) {
  SmxLink target;
  // view_user passes over links that are not opened or have no RDIGetInfo, so the target needs
  // both fields to be asked.
  target.opened = true;
  target.ops.RDIGetInfo = answer_names;
  SmxHandle smx;
  // view_user starts at kFirstDriverSlot, so the table is just long enough for one target there
  // and the slots below stay null.
  smx.link_count = kFirstDriverSlot + 1;
  smx.links.assign(static_cast<size_t>(smx.link_count), nullptr);
  smx.links[kFirstDriverSlot] = &target;
  dbc_.smx = &smx;
  auto drop_of = [](const plan_create_view& p) {
    plan_drop_view drop{};
    drop.kind = TW_PLAN_DROP_VIEW;
    drop.info = p.info;
    return drop;
  };
  // Compared as a whole list, which also proves that a refusal posts exactly one message and no
  // general error after it.
  const std::vector<std::string> refused = {
      "42000 [Tarnwick ODBC]Syntax error or access violation: view V belongs to another user"};

  current_user = "alice";
  plan_create_view hers = plan("CREATE VIEW V AS SELECT ID FROM T WHERE ID > 1");
  ASSERT_EQ(SMXSaveView(&stmt_, &hers), 0) << ::testing::PrintToString(diag());
  const std::string text = stored(nullptr, nullptr, "V");
  current_user = "bob";
  plan_drop_view drop = drop_of(hers);
  EXPECT_EQ(SMXRemoveView(&stmt_, &drop), -1);
  EXPECT_EQ(diag(), refused);
  // A different query from hers, so an overwrite by the refused save would show in the stored
  // text.
  plan_create_view his = plan("CREATE VIEW V AS SELECT ID FROM T");
  EXPECT_EQ(SMXSaveView(&stmt_, &his), -1);
  EXPECT_EQ(diag(), refused);
  EXPECT_EQ(stored(nullptr, nullptr, "V"), text);
  current_user = "alice";
  ASSERT_EQ(SMXSaveView(&stmt_, &his), 0);
  EXPECT_EQ(stored(nullptr, nullptr, "V"), printed(his.query_expression));
  // The owner's replacement keeps the creator.
  current_user = "dbo";
  // Had this save recorded "dbo" as the creator, the removal by alice below would be refused.
  ASSERT_EQ(SMXSaveView(&stmt_, &hers), 0);
  current_user = "alice";
  ASSERT_EQ(SMXRemoveView(&stmt_, &drop), 0) << ::testing::PrintToString(diag());

  // Written by an older store: no creator value.
  ASSERT_EQ(SMXSaveView(&stmt_, &hers), 0);
  KeyPtr views, catalog, schema, view;
  ASSERT_EQ(open(root_.get(), "views", &views), SCHEMA_OK);
  ASSERT_EQ(open(views.get(), "$$NONAME$$", &catalog), SCHEMA_OK);
  ASSERT_EQ(open(catalog.get(), "$$NONAME$$", &schema), SCHEMA_OK);
  ASSERT_EQ(open(schema.get(), "V", &view), SCHEMA_OK);
  // The save above ran as alice and recorded her; deleting the value gives the layout of a store
  // without creators.
  ASSERT_EQ(reg_delete_value(view.get(), "creator"), SCHEMA_OK);
  EXPECT_EQ(stored(nullptr, nullptr, "V"), text);
  // Even alice, who wrote this view, is refused: only the stored value counts, and it is gone.
  for (const char* user : {"alice", "bob"}) {
    current_user = user;
    EXPECT_EQ(SMXRemoveView(&stmt_, &drop), -1) << user;
    EXPECT_EQ(diag(), refused);
  }
  current_user = "dbo";
  EXPECT_EQ(SMXRemoveView(&stmt_, &drop), 0) << ::testing::PrintToString(diag());
  EXPECT_EQ(stored(nullptr, nullptr, "V"), "<none>");
  // The handle and the target are locals of this test, while dbc_ outlives them in the fixture.
  dbc_.smx = nullptr;
}

TEST_F(ViewDefinitionsTest, TheWalkGivesEveryViewWithItsNames) {
  // V4 is created last but expected before V3, since the walk finishes one catalog and schema
  // before it goes on to the next.
  for (const char* sql : {"CREATE VIEW V1 AS SELECT ID FROM T", "CREATE VIEW S1.V2 AS SELECT ID FROM T",
                          "CREATE VIEW C1.S1.V3 AS SELECT ID FROM T", "CREATE VIEW S1.V4 AS SELECT ID FROM T"}) {
    plan_create_view p = plan(sql);
    ASSERT_EQ(SMXSaveView(&stmt_, &p), 0) << sql;
  }
  view_scan_state state;
  std::vector<std::string> seen;
  char catalog[RDI_NAME_SIZE], schema[RDI_NAME_SIZE], name[RDI_NAME_SIZE];
  // Mode 0 starts the walk and the loop step switches to 1, which continues from the positions
  // held in state.
  for (int32_t mode = 0; tw::smx::scan_rdi(&provider_, catalog, schema, name, mode, &state) == 1; mode = 1) {
    seen.push_back(std::string(catalog) + "." + schema + "." + name);
  }
  // Mode 2 closes the "views" key, which stays open when the walk merely runs out. It returns
  // before the name buffers are used, so they may be null.
  tw::smx::scan_rdi(&provider_, nullptr, nullptr, nullptr, 2, &state);
  // "..V1" has two empty parts because "$$NONAME$$" is handed back as an empty string.
  EXPECT_EQ(seen, (std::vector<std::string>{"..V1", ".S1.V2", ".S1.V4", "C1.S1.V3"}));
}

}  // namespace
}  // namespace tw::schema::test
