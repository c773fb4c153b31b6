// The schema manager's part of a connect on the sample installation: the
// schema directory, the files it builds, and the version check that
// upgrades an older dictionary or refuses it.
#include <filesystem>
#include <string>

#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

namespace fs = std::filesystem;

class SchemaConnectTest : public PelagoConnectTest {
 protected:
  std::string file(const std::string& name) const { return schema_dir() + "/" + name; }
  void remove_pair(const std::string& name) {
    fs::remove(file(name + ".dat"));
    fs::remove(file(name + ".idx"));
  }
  std::string version(RDIHandle* h) {
    char value[254] = {};
    EXPECT_EQ(smi_informationlookup(h, "VERSION", value), 0);
    return value;
  }
};

TEST_F(SchemaConnectTest, TheSchemaPathMustFitItsField) {
  // A path of 255 characters passes the check, one of 256 does not; a
  // trailing "/" makes no difference. A file name below a path that long
  // does not fit the engine's names: the ISAM error says so.
  const std::string base = dir_.file("s");
  const std::string p255 = base + std::string(255 - base.size(), 'a');
  fs::create_directories(p255);
  struct Case {
    std::string path;
    int32_t status;
    int32_t native;  // of the diagnostic, 0 for none
  };
  const Case cases[] = {
      {p255, 3, 114},
      {p255 + "a", 701, 701},
      {schema_dir() + "/", 0, 0},
      {schema_dir(), 0, 0},
      {"", 701, 701},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    Direct d;
    void* h = nullptr;
    ASSERT_EQ(RDIOpen(nullptr, &h, &tw::testing::EngineDouble::serve, dsn_.c_str()), 0);
    d.handle = static_cast<RDIHandle*>(h);
    ScopedPairs pairs("pelago_path=" + root() + ";schema_path=" + c.path +
                      ";uid=manager;pwd=" + kManagerPassword);
    engine_.errors.clear();
    EXPECT_EQ(RDIConnect(d.handle, pairs.get(), nullptr, nullptr, 0), c.status);
    if (c.native == 0) {
      EXPECT_TRUE(engine_.errors.empty());
    } else {
      ASSERT_EQ(engine_.errors.size(), 1u);
      EXPECT_EQ(engine_.errors[0].native, c.native);
    }
    if (c.status == 0) {
      EXPECT_EQ(std::string(d.handle->smi->schema_path),
                c.path.back() == '/' ? c.path : c.path + "/");
    }
  }
}

TEST_F(SchemaConnectTest, ANewSchemaIsBuiltOnceWithItsOwner) {
  {
    Direct d;
    open_direct(d, "manager", kManagerPassword);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(version(d.handle), "2.3");
  }
  const auto built = fs::last_write_time(file("user.dat"));
  Direct again;
  open_direct(again, "manager", kManagerPassword);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(fs::last_write_time(file("user.dat")), built);
  // The owner's password is the setting's; "dbo" is no user here.
  Direct dbo;
  open_direct(dbo, "dbo", "Secret1");
  EXPECT_EQ(dbo.status, 702);
}

TEST_F(SchemaConnectTest, AnOlderDictionaryIsUpgradedOrRefused) {
  {
    Direct d;
    open_direct(d, "manager", kManagerPassword);
    ASSERT_EQ(d.status, 0);
  }
  struct Case {
    const char* name;
    bool clear_version;     // VERSION left empty rather than the file removed
    bool allowed;           // the driver's own permission (flag 8) kept
    std::string connection;
    int32_t status;
  };
  const Case cases[] = {
      {"no information file, upgrade unasked", false, true, "", 0},
      {"empty VERSION counts as 1.0", true, true, "", 0},
      {"not allowed", false, false, "", 514},
      {"asked in the connection string", false, false, "upgrade_schema=1", 0},
      {"asked with another value", false, false, "upgrade_schema=2", 514},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.clear_version) {
      Direct d;
      open_direct(d, "manager", kManagerPassword);
      ASSERT_EQ(d.status, 0);
      ASSERT_EQ(smi_informationadd(d.handle, "VERSION", ""), 0);
    } else {
      remove_pair("information");
    }
    Direct d;
    void* h = nullptr;
    ASSERT_EQ(RDIOpen(nullptr, &h, &tw::testing::EngineDouble::serve, dsn_.c_str()), 0);
    d.handle = static_cast<RDIHandle*>(h);
    if (!c.allowed) d.handle->flags &= ~RDI_FLAG_AUTO_UPGRADE;
    engine_.errors.clear();
    ScopedPairs pairs(target(c.connection + (c.connection.empty() ? "" : ";") +
                             "uid=manager;pwd=" + kManagerPassword));
    EXPECT_EQ(RDIConnect(d.handle, pairs.get(), nullptr, nullptr, 0), c.status);
    if (c.status == 0) {
      EXPECT_EQ(version(d.handle), "2.3");
    } else {
      ASSERT_FALSE(engine_.errors.empty());
      EXPECT_EQ(engine_.errors.back().message,
                "Schema files are version 1.0 and must be upgraded to version 2.3.");
      // A failed connect leaves no system-table file open.
      for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n)
        EXPECT_EQ(d.handle->smi->isam_handles[n], -1) << n;
      // Put it right for the next case.
      Direct fix;
      open_direct(fix, "manager", kManagerPassword);
      ASSERT_EQ(fix.status, 0);
    }
  }
}

TEST_F(SchemaConnectTest, TheProductAdapterIsASettingOfTheDataSourceOnly) {
  struct Case {
    const char* name;
    const char* settings;
    std::string connection;
    bool adapter;
  };
  const Case cases[] = {
      {"absent", "", "", true},
      {"empty", "product_adapter =\n", "", true},
      {"on", "product_adapter = 1\n", "", true},
      {"off", "product_adapter = 0\n", "", false},
      {"asked off by the application", "", "product_adapter=0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(schema_dir());
    fs::create_directories(schema_dir());
    write_settings(c.settings);
    const std::string more = c.connection;
    Direct manager;
    open_direct(manager, "manager", kManagerPassword, more);
    Direct dbo;
    open_direct(dbo, "dbo", "Secret1", more);
    EXPECT_EQ(manager.status, c.adapter ? 0 : 702);
    EXPECT_EQ(dbo.status, c.adapter ? 702 : 0);
    if (c.adapter) continue;
    // The schema manager's own dictionary: owner dbo, every file of its
    // own built in the schema directory, its DDL operations in place.
    SMIContext* context = dbo.handle->smi;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->adapter, nullptr);
    EXPECT_EQ(context->adapter_mode, 0);
    EXPECT_EQ(context->owner_all_rights, 0);
    EXPECT_EQ(std::string(context->owner), "dbo");
    EXPECT_NE(context->ops.tabledrop, nullptr);
    EXPECT_EQ(std::string(context->system_tables[SMI_TABLE]->filename), file("table"));
    for (const char* name : {"table", "column", "index", "datatype", "user", "information",
                             "tableprv", "columnprv"})
      EXPECT_TRUE(fs::exists(file(std::string(name) + ".dat"))) << name;
  }
}

}  // namespace
}  // namespace tw::pelago::testing
