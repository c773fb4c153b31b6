// Table and column rights on the sample installation: what GRANT and
// REVOKE write, the rules that refuse them, the rights a new connection of
// the grantee then holds on a Pelago table, and the rights catalogues.
#include <string>
#include <vector>

#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/table_cache.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

constexpr int32_t kAll = 0, kDelete = 1, kInsert = 2, kSelect = 3, kUpdate = 4, kReferences = 5;

class RightsTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    settings("");
    add_users({"alice", "bob"});
  }

  void settings(const std::string& more) {
    write_settings("dtcount = 1\ndtlibrary1 = " TW_PELAGO_DT_LIBRARY "\n" + more);
  }

  static std::string password(const std::string& user) {
    return user == "manager" ? kManagerPassword : "pw-" + user;
  }

  void connect_as(Direct& d, const std::string& user, int32_t level = 1) {
    open_direct(d, user, password(user));
    ASSERT_EQ(d.status, 0) << user;
    d.handle->security_level = level;
  }

  RDIIterator* iterator(RDIHandle* h) {
    return static_cast<RDIIterator*>(RDIOpenIterator(nullptr, h));
  }

  // GRANT (or REVOKE) by the user of h on DEMO.ST_STOCK, or on one of its
  // columns, as RDIGrant hands it over: the table loaded on the iterator.
  int32_t change(RDIHandle* h, bool grant, int32_t priv, const char* grantee,
                 const char* column = nullptr, int32_t with_grant_option = 0,
                 const char* table = "ST_STOCK") {
    RDIIterator* it = iterator(h);
    EXPECT_EQ(rdi_openfile(it, "", "DEMO", "ST_STOCK", RDI_OPEN_DESCRIBE, 0), 0);
    RDITableInfo info{};
    std::snprintf(info.schema, sizeof info.schema, "DEMO");
    std::snprintf(info.name, sizeof info.name, "%s", table);
    RDIPrivilegeDef def{priv, grantee, column, 0, with_grant_option, 0};
    engine_.errors.clear();
    int32_t rc = grant ? h->smi->ops.grant(it, &info, &def) : h->smi->ops.revoke(it, &info, &def);
    RDICloseIterator(it);
    return rc;
  }

  int32_t last_error() const { return engine_.errors.empty() ? 0 : engine_.errors.back().native; }

  // The rights a new connection of the user holds on DEMO.ST_STOCK: the
  // table's bits, and at level 2 the column bits "COLUMN=bits" of the
  // columns that have some.
  struct Held {
    uint32_t table = 0;
    std::vector<std::string> columns;
  };
  Held held(const std::string& user, int32_t level = 1) {
    Held out;
    Direct d;
    connect_as(d, user, level);
    RDIIterator* it = iterator(d.handle);
    EXPECT_EQ(rdi_openfile(it, "", "DEMO", "ST_STOCK", RDI_OPEN_DESCRIBE, 0), 0);
    if (it->table == nullptr) return out;
    out.table = it->table->privileges;
    for (int32_t i = 0; i < it->table->column_count; ++i)
      if (it->table->columns[i].column_flags != 0)
        out.columns.push_back(std::string(it->table->column_info[i].column) + "=" +
                              std::to_string(it->table->columns[i].column_flags));
    RDICloseIterator(it);
    return out;
  }

  // The table-rights catalogue as the user sees it: "grantor>grantee:word".
  std::vector<std::string> table_rights_seen(const std::string& user) {
    Direct d;
    connect_as(d, user);
    std::vector<std::string> rows;
    RDIIterator* it = iterator(d.handle);
    int32_t rc = smi_tableprvs(it, "", "", "");
    RDITable* t = it->table;
    while (rc == 0 && (rc = it->catalogue_fetch(it)) == 0) {
      char grantor[40], grantee[40], word[40], grantable[8];
      smi_getstr(&t->columns[3], grantor, sizeof grantor);
      smi_getstr(&t->columns[4], grantee, sizeof grantee);
      smi_getstr(&t->columns[5], word, sizeof word);
      smi_getstr(&t->columns[6], grantable, sizeof grantable);
      rows.push_back(std::string(grantor) + ">" + grantee + ":" + word + ":" + grantable);
    }
    EXPECT_EQ(rc, 2);
    RDICloseIterator(it);
    return rows;
  }
};

// Granted and revoked rights are in force for the grantee's next
// connection, within the rights the adapter allows on product tables; a
// right granted to "public" holds for every user.
TEST_F(RightsTest, RightsHoldForTheGranteesNextConnection) {
  EXPECT_TRUE(table_rights_seen("manager").empty());  // an empty file ends at once
  EXPECT_EQ(held("alice").table, 0u);
  EXPECT_EQ(held("manager").table, 1u);  // the owner holds all the adapter allows
  {
    Direct m;
    connect_as(m, "manager");
    ASSERT_EQ(change(m.handle, true, kSelect, "alice"), 0);
    ASSERT_EQ(change(m.handle, true, kInsert, "alice"), 0);
  }
  EXPECT_EQ(held("alice").table, 1u);
  EXPECT_EQ(held("bob").table, 0u);

  // The data source allows inserts on product tables: the right counts.
  settings("allow_insert = 5\n");
  EXPECT_EQ(held("alice").table, 3u);

  {
    Direct m;
    connect_as(m, "manager");
    ASSERT_EQ(change(m.handle, true, kSelect, nullptr), 0);  // to "public"
    EXPECT_EQ(held("bob").table, 1u);
    ASSERT_EQ(change(m.handle, false, kSelect, "alice"), 0);
    EXPECT_EQ(held("alice").table, 3u);  // still through "public"
    ASSERT_EQ(change(m.handle, false, kSelect, nullptr), 0);
    EXPECT_EQ(held("alice").table, 2u);
    EXPECT_EQ(held("bob").table, 0u);
    // A right never granted revokes without error.
    EXPECT_EQ(change(m.handle, false, kDelete, "bob"), 0);
  }

  // The tables catalogue lists for a user only the tables with SELECT.
  {
    Direct m;
    connect_as(m, "manager");
    ASSERT_EQ(change(m.handle, true, kSelect, "bob"), 0);
  }
  Direct b;
  connect_as(b, "bob");
  RDIIterator* it = iterator(b.handle);
  ASSERT_EQ(pelago_tables(it, nullptr, nullptr, nullptr), 0);
  std::vector<std::string> listed;
  RDITable* t = it->table;
  while (pelago_tables_fetch(it) == 0) {
    char schema[16], name[80];
    smi_getstr(&t->columns[1], schema, sizeof schema);
    smi_getstr(&t->columns[2], name, sizeof name);
    listed.push_back(std::string(schema) + "." + name);
  }
  RDICloseIterator(it);
  EXPECT_EQ(listed, std::vector<std::string>{"DEMO.ST_STOCK"});
}

SMITableInfoFn g_describe = nullptr;
int g_described = 0;

int32_t counted_describe(RDIIterator* it, tw_mem_handle* memory, const char* catalog,
                         const char* schema, const char* table, int32_t flag, int32_t* cache_flag) {
  ++g_described;
  return g_describe(it, memory, catalog, schema, table, flag, cache_flag);
}

// A connection that stays open describes a cached table again only when
// the rights file changed since: after a grant or revoke by another
// connection its next statement holds the new rights; while nothing
// changed the cached description serves.
TEST_F(RightsTest, CachedDescriptionsFollowGrantsMadeElsewhere) {
  Direct a;
  connect_as(a, "alice");
  g_describe = a.handle->smi->ops.tableinfo;
  g_described = 0;
  a.handle->smi->ops.tableinfo = counted_describe;
  // The bits alice's next statement holds, and whether it described the table.
  auto next = [&](uint32_t bits, bool described) {
    const int before = g_described;
    RDIIterator* it = iterator(a.handle);
    ASSERT_EQ(rdi_openfile(it, "", "DEMO", "ST_STOCK", RDI_OPEN_FILE, 0), 0);
    EXPECT_EQ(it->table->privileges, bits);
    EXPECT_EQ(g_described - before, described ? 1 : 0);
    RDICloseIterator(it);
  };
  next(0, true);
  next(0, true);  // the rights file was not open before the first description
  next(0, false);
  Direct m;
  connect_as(m, "manager");
  ASSERT_EQ(change(m.handle, true, kSelect, "alice"), 0);
  next(1, true);
  next(1, false);
  ASSERT_EQ(change(m.handle, false, kSelect, "alice"), 0);
  next(0, true);
  next(0, false);
  // A right granted to another user moves the file's counter too.
  ASSERT_EQ(change(m.handle, true, kSelect, "bob"), 0);
  next(0, true);
}

// Who may grant and revoke: the grantee must be a user, the grantor must
// hold every right given with its grant option, and each refusal writes
// nothing.
TEST_F(RightsTest, GrantsAndRevokesAreRefusedWithTheirErrors) {
  Direct m, a, b;
  connect_as(m, "manager");
  connect_as(a, "alice");
  connect_as(b, "bob");
  ASSERT_EQ(change(m.handle, true, kInsert, "alice"), 0);

  struct Case {
    const char* what;
    RDIHandle* by;
    bool grant;
    int32_t priv;
    const char* grantee;
    const char* column;
    const char* table;
    int32_t status;
  };
  const std::string long_name(65, 't');
  const Case refused[] = {
      {"grantee not a user", m.handle, true, kSelect, "nobody", nullptr, "ST_STOCK", 507},
      {"revoke from no user", m.handle, false, kSelect, "nobody", nullptr, "ST_STOCK", 507},
      {"no grant option", a.handle, true, kInsert, "bob", nullptr, "ST_STOCK", 508},
      {"right not held", b.handle, true, kSelect, "alice", nullptr, "ST_STOCK", 508},
      {"revoke without grant option", a.handle, false, kInsert, "alice", nullptr, "ST_STOCK",
       508},
      {"column rights at level 1", m.handle, true, kUpdate, "bob", "PRODUCT", "ST_STOCK", 511},
      {"column revoke at level 1", m.handle, false, kUpdate, "bob", "PRODUCT", "ST_STOCK", 511},
      {"table name too long", m.handle, true, kSelect, "bob", nullptr, long_name.c_str(), 801},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(change(c.by, c.grant, c.priv, c.grantee, c.column, 0, c.table), c.status);
    EXPECT_EQ(last_error(), c.status);
  }
  m.handle->security_level = 0;
  EXPECT_EQ(change(m.handle, true, kSelect, "bob"), 510);
  EXPECT_EQ(change(m.handle, false, kSelect, "bob"), 510);
  m.handle->security_level = 1;

  // ALL by a holder of four rights with grant option, REFERENCES missing.
  ASSERT_EQ(change(m.handle, false, kInsert, "alice"), 0);
  for (int32_t priv : {kSelect, kInsert, kUpdate, kDelete})
    ASSERT_EQ(change(m.handle, true, priv, "alice", nullptr, 1), 0);
  EXPECT_EQ(change(a.handle, true, kAll, "bob"), 508);
  EXPECT_EQ(held("bob").table, 0u);

  // With the grant option alice passes SELECT on; the owner granting it
  // again leaves alice's row as it is.
  ASSERT_EQ(change(a.handle, true, kSelect, "bob"), 0);
  ASSERT_EQ(change(m.handle, true, kSelect, "bob", nullptr, 1), 0);
  EXPECT_EQ(held("bob").table, 1u);
  // Alice's first grant had no grant option, so bob cannot pass it on.
  EXPECT_EQ(change(b.handle, true, kSelect, "manager"), 508);

  // The catalogue shows each user the rows it granted, those granted to it
  // and those granted to "public", and no others.
  ASSERT_EQ(change(m.handle, true, kDelete, nullptr), 0);
  ASSERT_EQ(change(m.handle, true, kInsert, "bob"), 0);
  EXPECT_EQ(table_rights_seen("bob"),
            (std::vector<std::string>{"manager>bob:INSERT:NO", "alice>bob:SELECT:NO",
                                      "manager>public:DELETE:NO"}));
  EXPECT_EQ(table_rights_seen("alice"),
            (std::vector<std::string>{"manager>alice:DELETE:YES", "manager>alice:INSERT:YES",
                                      "manager>alice:SELECT:YES", "manager>alice:UPDATE:YES",
                                      "alice>bob:SELECT:NO", "manager>public:DELETE:NO"}));
}

// Column rights exist from security level 2: a column grant carries the
// table right, a table grant covers every column, and the grantee's next
// connection holds them as column flags.
TEST_F(RightsTest, ColumnRightsFollowTheSecurityLevel) {
  Direct m, a;
  connect_as(m, "manager", 2);
  connect_as(a, "alice", 2);
  ASSERT_EQ(change(m.handle, true, kUpdate, "alice", "STANDARD_COST", 1), 0);
  EXPECT_EQ(held("alice", 2).columns, std::vector<std::string>{"STANDARD_COST=4"});
  EXPECT_EQ(held("alice", 1).columns, std::vector<std::string>{});  // not looked up at level 1
  // The table right to update came with it, not grantable.
  EXPECT_EQ(table_rights_seen("alice"), std::vector<std::string>{"manager>alice:UPDATE:NO"});

  // Column SELECT is accepted and records nothing.
  ASSERT_EQ(change(m.handle, true, kSelect, "bob", "PRODUCT"), 0);
  EXPECT_EQ(held("bob", 2).columns, std::vector<std::string>{});

  // Alice holds column UPDATE with grant option: she may pass it on, but
  // not REFERENCES, which she lacks.
  EXPECT_EQ(change(a.handle, true, kUpdate, "bob", "STANDARD_COST"), 0);
  EXPECT_EQ(change(a.handle, true, kReferences, "bob", "STANDARD_COST"), 509);
  EXPECT_EQ(change(a.handle, true, kUpdate, "bob", "PRODUCT"), 509);
  EXPECT_EQ(held("bob", 2).columns, std::vector<std::string>{"STANDARD_COST=4"});

  // A table grant to "public" at level 2 gives every column both rights.
  ASSERT_EQ(change(m.handle, true, kAll, nullptr), 0);
  const std::vector<std::string> every = {"ISAM_ROWID=20",    "PRODUCT=20",       "DESCRIPTION=20",
                                          "PHYSICAL_QTY=20",  "STANDARD_COST=20", "LOCATION=20"};
  EXPECT_EQ(held("bob", 2).columns, every);
  // A table revoke takes them from every column again; bob's own column
  // right stays.
  ASSERT_EQ(change(m.handle, false, kAll, nullptr), 0);
  EXPECT_EQ(held("bob", 2).columns, std::vector<std::string>{"STANDARD_COST=4"});
  ASSERT_EQ(change(m.handle, false, kUpdate, "bob", "STANDARD_COST"), 0);
  EXPECT_EQ(held("bob", 2).columns, std::vector<std::string>{});

  // The column-rights catalogue filters as the table one does.
  RDIIterator* it = iterator(a.handle);
  ASSERT_EQ(smi_colprvs(it, "", "DEMO", "ST_STOCK", ""), 0);
  std::vector<std::string> rows;
  while (it->catalogue_fetch(it) == 0) {
    char column[80], grantor[40], grantee[40], word[40];
    smi_getstr(&it->table->columns[3], column, sizeof column);
    smi_getstr(&it->table->columns[4], grantor, sizeof grantor);
    smi_getstr(&it->table->columns[5], grantee, sizeof grantee);
    smi_getstr(&it->table->columns[6], word, sizeof word);
    rows.push_back(std::string(column) + ":" + grantor + ">" + grantee + ":" + word);
  }
  RDICloseIterator(it);
  EXPECT_EQ(rows, std::vector<std::string>{"STANDARD_COST:manager>alice:UPDATE"});
}

}  // namespace
}  // namespace tw::pelago::testing
