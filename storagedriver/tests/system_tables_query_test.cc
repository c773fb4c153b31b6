// Queries of the dictionary's own system tables through the entry points,
// as the engine makes them on a connection of the schema owner with the
// product adapter off: the open-table code describes them through the
// schema manager, the tables without a file run their own routines, and
// every iterator gives its table back when it is reset or closed.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "storagedriver/tests/connect_fixture.h"
#include "storagedriver/tests/scan_table.h"

namespace tw::pelago::testing {
namespace {

using tw::testing::Qualifiers;

class SystemTablesQueryTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    write_settings("product_adapter = 0\n");
    open_direct(dbo_, "dbo", "Secret1");
    ASSERT_EQ(dbo_.status, 0);
  }

  // The first column's text of every row the query gives.
  std::vector<std::string> first_column(RDIHandle* h, const char* table, Qualifiers* q = nullptr,
                                        int32_t* status = nullptr, void* reuse = nullptr) {
    auto* it = static_cast<RDIIterator*>(reuse ? reuse : RDIOpenIterator(nullptr, h));
    RDITableInfo sti;
    std::memset(&sti, 0, sizeof sti);
    std::strcpy(sti.catalog, "TARNWICK");
    std::strcpy(sti.schema, "SYSTEM");
    std::strcpy(sti.name, table);
    std::vector<std::string> out;
    const int32_t rc = RDIStartQuery(it, &sti, nullptr, nullptr, q ? q->count() : 0,
                                     q ? q->get() : nullptr);
    if (status) *status = rc;
    while (rc == 0 && RDIFetch(it) == 0) {
      char text[300] = {};
      SQLLEN length = 0;
      EXPECT_EQ(RDIGetData(it, 2, SQL_C_CHAR, text, sizeof text, &length), 0);
      out.push_back(text);
    }
    if (reuse == nullptr) {
      EXPECT_EQ(RDICloseIterator(it), 0);
    }
    return out;
  }

  static int32_t in_use(RDIHandle* h) {
    int32_t n = 0;
    for (RDICacheEntry* fc = h->cache; fc; fc = fc->next) n += fc->open;
    return n;
  }

  Direct dbo_;
};

TEST_F(SystemTablesQueryTest, OwnerQueriesTheTablesWithoutAFile) {
  RDIHandle* h = dbo_.handle;
  const std::vector<std::string> facts = first_column(h, "sysinfo");
  ASSERT_EQ(facts.size(), 8u);
  EXPECT_EQ(facts[6], "dbo");

  // The directory table lists the folder named, the working directory stays.
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const std::string folder = dir_.file("listing");
  std::filesystem::create_directories(folder + "/inner");
  Qualifiers q(h->mem);
  q.text(11, RDI_OP_EQUAL, folder);
  std::vector<std::string> names = first_column(h, "directory", &q);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "inner"}));
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);

  // A reset iterator queries again and gives its table back as well.
  auto* it = RDIOpenIterator(nullptr, h);
  EXPECT_EQ(first_column(h, "sysinfo", nullptr, nullptr, it).size(), 8u);
  ASSERT_EQ(RDIResetIterator(it), 0);
  EXPECT_EQ(in_use(h), 0);
  EXPECT_EQ(first_column(h, "sysinfo", nullptr, nullptr, it).size(), 8u);
  EXPECT_EQ(RDICloseIterator(it), 0);
  EXPECT_EQ(in_use(h), 0);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(SystemTablesQueryTest, KeyCataloguesOfATableWithoutAFileKeepTheirOwnRoutines) {
  RDIHandle* h = dbo_.handle;
  // No key: no primary-key rows, and the record number as the best row id.
  auto* it = RDIOpenIterator(nullptr, h);
  ASSERT_EQ(RDIPrimaryKeys(it, "tarnwick", -3, "system", -3, "directory", -3), 0);
  EXPECT_EQ(RDIFetch(it), 2);
  EXPECT_EQ(RDICloseIterator(it), 0);
  it = RDIOpenIterator(nullptr, h);
  ASSERT_EQ(RDISpecialColumns(it, SQL_BEST_ROWID, "tarnwick", -3, "system", -3, "keydesc", -3,
                              SQL_SCOPE_SESSION, SQL_NULLABLE),
            0);
  ASSERT_EQ(RDIFetch(it), 0);
  char name[80] = {};
  SQLLEN length = 0;
  EXPECT_EQ(RDIGetData(it, 2, SQL_C_CHAR, name, sizeof name, &length), 0);
  EXPECT_STREQ(name, "RECORD_NUMBER");
  EXPECT_EQ(RDIFetch(it), 2);
  EXPECT_EQ(RDICloseIterator(it), 0);
  EXPECT_EQ(in_use(h), 0);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(SystemTablesQueryTest, TheTablesCatalogueReadsTheDriversOwnDictionary) {
  RDIHandle* h = dbo_.handle;
  SMIContext* c = h->smi;
  // Column operations that accept and record nothing stand in for the
  // column slots: only the table row matters here.
  c->ops.columncheck = [](RDIIterator*, RDITableInfo*, int32_t, RDIColumnDef*, int32_t,
                          RDIPrimaryKeyDef*) -> int32_t { return 0; };
  c->ops.columncreate = c->ops.columncheck;
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, h));
  for (const char* name : {"orders", "items"}) {
    RDITableInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.schema, "sales");
    std::strcpy(t.name, name);
    ASSERT_EQ(c->ops.tablecreate(it, &t, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  }
  EXPECT_EQ(RDICloseIterator(it), 0);

  auto rows = [&](const char* catalog, const char* schema, const char* table,
                  const char* types, int32_t column) {
    auto* it = RDIOpenIterator(nullptr, h);
    std::vector<std::string> out;
    EXPECT_EQ(RDITables(it, catalog, -3, schema, -3, table, -3, types, -3), 0);
    while (RDIFetch(it) == 0) {
      char text[80] = {};
      SQLLEN length = 0;
      EXPECT_EQ(RDIGetData(it, column, SQL_C_CHAR, text, sizeof text, &length), 0);
      out.push_back(length < 0 ? "NULL" : text);
    }
    EXPECT_EQ(RDICloseIterator(it), 0);
    return out;
  };
  EXPECT_EQ(rows(nullptr, nullptr, nullptr, nullptr, 3),
            (std::vector<std::string>{"items", "orders"}));
  EXPECT_EQ(rows("", "", "", "%", 4), std::vector<std::string>{"TABLE"});
  EXPECT_EQ(rows("", "%", "", nullptr, 2), std::vector<std::string>{"sales"});
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(SystemTablesQueryTest, OnlyTheOwnerFindsTheSystemTables) {
  ASSERT_EQ(smi_adduser(dbo_.handle, "ann", "pw-ann", ""), 0);
  Direct ann;
  open_direct(ann, "ann", "pw-ann");
  ASSERT_EQ(ann.status, 0);
  int32_t status = 0;
  EXPECT_TRUE(first_column(ann.handle, "sysinfo", nullptr, &status).empty());
  EXPECT_EQ(status, 3);
  ASSERT_FALSE(engine_.errors.empty());
  EXPECT_EQ(engine_.errors.back().native, 215);
}

// Under the product adapter its owner "manager" sees the tables the schema
// manager keeps, through the schema manager's own description.
TEST_F(PelagoConnectTest, TheAdaptersOwnerQueriesTheSchemaManagersSystemTables) {
  Direct manager;
  open_direct(manager, "manager", kManagerPassword);
  ASSERT_EQ(manager.status, 0);
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, manager.handle));
  RDITableInfo sti;
  std::memset(&sti, 0, sizeof sti);
  std::strcpy(sti.catalog, "tarnwick");
  std::strcpy(sti.schema, "system");
  std::strcpy(sti.name, "sysinfo");
  ASSERT_EQ(RDIStartQuery(it, &sti, nullptr, nullptr, 0, nullptr), 0);
  std::vector<std::string> values;
  while (RDIFetch(it) == 0) {
    char text[80] = {};
    SQLLEN length = 0;
    EXPECT_EQ(RDIGetData(it, 2, SQL_C_CHAR, text, sizeof text, &length), 0);
    values.push_back(text);
  }
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[6], "manager");
  EXPECT_EQ(values[7], "manager");
  EXPECT_EQ(RDICloseIterator(it), 0);
}

}  // namespace
}  // namespace tw::pelago::testing
