// The open-table cache on a real connection and a real table file: reuse
// by later statements, expiry on the cache's clock, the limit that grows
// while every table is in use, and the files it closes.
#include <string>

#include "storagedriver/table_cache.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

time_t g_now = 1000;
time_t test_clock() { return g_now; }

int g_described = 0;
std::string g_file;  // the ISAM pair the described table names

// Describes "currency" (a real file of the installation) and nothing else;
// "nocache" is the same table kept out of the cache by its attribute 4.
int32_t describe(RDIIterator* it, tw_mem_handle*, const char* catalog, const char* schema,
                 const char* table, int32_t, int32_t*) {
  const std::string name = table ? table : "";
  if (name != "currency" && name != "nocache") return 4;
  ++g_described;
  RDITable* t = it->table;
  snprintf(t->catalog, sizeof t->catalog, "%s", catalog ? catalog : "");
  snprintf(t->schema, sizeof t->schema, "%s", schema ? schema : "");
  snprintf(t->table, sizeof t->table, "%s", name.c_str());
  snprintf(t->filename, sizeof t->filename, "%s", g_file.c_str());
  if (name == "nocache") t->table_flags |= RDI_TABLE_NO_CACHE;
  return 0;
}

class TableCacheTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    g_now = 1000;
    g_described = 0;
    g_file = root() + "/master/rw/currency";
    rdi_set_cache_clock(test_clock);
  }
  void TearDown() override {
    rdi_set_cache_clock(nullptr);
    PelagoConnectTest::TearDown();
  }

  // A connection whose table information comes from describe().
  void start(Direct& d, const std::string& more = "") {
    open_direct(d, "manager", kManagerPassword, more);
    ASSERT_EQ(d.status, 0);
    d.handle->smi->ops.tableinfo = reinterpret_cast<SMITableInfoFn>(
        reinterpret_cast<void (*)()>(describe));
  }

  RDIIterator* iterator(RDIHandle* h) {
    return static_cast<RDIIterator*>(RDIOpenIterator(nullptr, h));
  }

  // Opens the table for a query in a new iterator.
  RDIIterator* query(RDIHandle* h, const char* table = "currency") {
    RDIIterator* it = iterator(h);
    EXPECT_EQ(rdi_openfile(it, "", "demo", table, RDI_OPEN_FILE, 0), 0);
    return it;
  }
};

TEST_F(TableCacheTest, AReleasedTableServesTheNextStatementUntilItExpires) {
  Direct d;
  start(d);
  RDIHandle* h = d.handle;
  const int baseline = open_descriptors();
  RDIIterator* it = query(h);
  RDITable* first = it->table;
  ASSERT_GE(first->id, 0);
  EXPECT_GT(open_descriptors(), baseline);
  RDICloseIterator(it);  // released at 1000, its file kept open
  EXPECT_EQ(h->cache_count, 1);
  EXPECT_GT(open_descriptors(), baseline);

  struct Step {
    time_t at;         // when the next statement asks
    bool same_table;   // served from the cache
  };
  const Step steps[] = {
      {1030, true},    // released exactly cache_expiry seconds ago: kept
      {1060, true},
      {1091, false},   // 31 seconds after the last release: freed, described again
  };
  int described = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    g_now = s.at;
    it = query(h);
    if (!s.same_table) ++described;
    // The description count tells: a freed table's memory may hold the new one.
    EXPECT_EQ(g_described, described);
    if (s.same_table) {
      EXPECT_EQ(it->table, first);
    }
    first = it->table;
    RDICloseIterator(it);
  }

  // Expiry alone closes the idle table's file.
  g_now += 31;
  cacheexpire(h, 0);
  EXPECT_EQ(h->cache_count, 0);
  EXPECT_EQ(open_descriptors(), baseline);
}

TEST_F(TableCacheTest, TablesInUseAreNeverSharedAndTheLimitGrows) {
  Direct d;
  start(d, "cache_maxopen=1");
  RDIHandle* h = d.handle;
  RDIIterator* a = query(h);
  RDIIterator* b = query(h);  // the first is in use: a second element
  EXPECT_NE(a->table, b->table);
  EXPECT_EQ(h->cache_count, 2);
  EXPECT_EQ(h->cache_maxopen, 2);
  EXPECT_EQ(g_described, 2);
  RDICloseIterator(a);
  RDICloseIterator(b);
  // A third statement takes a released element.
  RDIIterator* c = query(h);
  EXPECT_EQ(g_described, 2);
  RDICloseIterator(c);
}

TEST_F(TableCacheTest, ReleaseFreesAtOnceWithoutCachingOrForATableThatAsks) {
  struct Case {
    std::string connection;
    const char* table;
  };
  const Case cases[] = {{"cache_expiry=-1", "currency"}, {"", "nocache"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Direct d;
    start(d, c.connection);
    const int baseline = open_descriptors();
    RDIIterator* it = query(d.handle, c.table);
    EXPECT_GE(it->table->id, 0);
    RDICloseIterator(it);
    EXPECT_EQ(d.handle->cache_count, 0);
    EXPECT_EQ(open_descriptors(), baseline);
  }
}

TEST_F(TableCacheTest, ADefinitionRequestTakesTheCachedTableAndClosesItsFile) {
  Direct d;
  start(d);
  RDIHandle* h = d.handle;
  const int baseline = open_descriptors();
  RDIIterator* it = query(h);
  RDITable* table = it->table;
  RDICloseIterator(it);
  it = iterator(h);
  ASSERT_EQ(rdi_openfile(it, "", "demo", "currency", RDI_OPEN_DESCRIBE_DDL, -1), 0);
  EXPECT_EQ(it->table, table);
  EXPECT_EQ(table->id, -1);
  EXPECT_EQ(open_descriptors(), baseline);
  RDICloseIterator(it);
}

TEST_F(TableCacheTest, AnUnknownTableIsReportedToTheCaller) {
  Direct d;
  start(d);
  RDIIterator* it = iterator(d.handle);
  engine_.errors.clear();
  EXPECT_EQ(rdi_openfile(it, "", "demo", "nosuch", RDI_OPEN_FILE, 0), 4);
  EXPECT_TRUE(engine_.errors.empty());
  EXPECT_EQ(it->table, nullptr);
  EXPECT_EQ(d.handle->cache_count, 0);
  RDICloseIterator(it);
}

TEST_F(TableCacheTest, ClosingTheConnectionClosesTablesStillInUse) {
  const int before = open_descriptors();
  {
    Direct d;
    start(d);
    RDIIterator* it = query(d.handle);
    ASSERT_GE(it->table->id, 0);
    RDIIterator* idle = query(d.handle);
    RDICloseIterator(idle);
    // The statement never closes its iterator; the connection goes.
    RDIDisconnect(d.handle);
    RDIClose(d.handle);
    d.handle = nullptr;
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace tw::pelago::testing
