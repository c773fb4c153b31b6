// The driver's connection through the multiplexer against the sample
// installation: who may connect, the companies each user sees, the
// settings that place Pelago's files, and that connections leave no
// descriptor behind.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

// Checks what the driver does when it connects, by two routes. Tests of status codes and posted
// diagnostics mostly go through the multiplexer with connect(), while tests that need the driver's
// own records open it directly and read the handle and its adapter. Most are tables of cases, and
// those with data source settings call write_settings() before opening, because that moves dsn_ to
// a new section and no setting carries over from the case before. The helper here walks the
// adapter's linked list in its own order, so expected company lists are compared by order as well
// as content.
std::vector<std::string> companies(RDIHandle* handle) {
  std::vector<std::string> out;
  auto* a = static_cast<PelagoContext*>(handle->smi->adapter);
  for (PelagoCompany* c = a->companies; c; c = c->next) out.push_back(c->company_code);
  return out;
}

TEST_F(PelagoConnectTest, UsersConnectThroughTheMultiplexer) {
  // Each user gets the password "pw-" plus the name. dave is left out on purpose, so his
  // well-formed password must still be refused.
  add_users({"alice", "bob", "carol", "annabell"});
  struct Case {
    const char* user;
    const char* password;
    int32_t status;
  };
  const Case cases[] = {
      {"manager", kManagerPassword, 0},
      {"alice", "pw-alice", 0},
      {"bob", "pw-bob", 0},
      {"carol", "pw-carol", 0},        // in no company: connects, sees nothing
      {"annabell", "pw-annabell", 0},
      {"alice", "wrong", 702},         // wrong password
      {"manager", "wrong", 702},
      {"dave", "pw-dave", 702},        // unknown to Pelago
      {"annabella", "pw-annabell", 702},  // longer than Pelago's field: never cut
      {"public", "Secret1", 702},      // exists for grants only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.password);
    // connect() starts with a fresh engine connection and a new error header, so the diagnostics
    // read below belong to this case alone.
    EXPECT_EQ(connect(c.user, c.password), c.status);
    if (c.status == 702) {
      std::vector<std::string> d = diagnostics();
      ASSERT_FALSE(d.empty());
      EXPECT_EQ(d.back(), "28000 702 [Tarnwick Pelago RDI]Invalid user and or password specified.");
    }
  }
}

// Connects directly because the company list hangs on the driver's own adapter record, which the
// multiplexer's handle does not show.
TEST_F(PelagoConnectTest, EachUserSeesTheActiveCompaniesThatListThem) {
  add_users({"alice", "bob", "carol", "annabell"});
  struct Case {
    const char* user;
    const char* settings;
    std::vector<std::string> companies;
  };
  // old is inactive, bad has a malformed directory, nosys lacks its
  // sysdirm.dat: none is ever a company.
  const Case cases[] = {
      {"manager", "", {"abs", "demo"}},  // in the company directory's key order
      {"alice", "", {"abs", "demo"}},
      {"bob", "", {"demo"}},
      {"annabell", "", {"demo"}},
      {"carol", "", {}},
      {"manager", "uppercase_names = 0\n", {"ABS", "demo"}},
  };
  // With uppercase_names = 0 the last case expects the code as ABS, where the same company comes
  // out as abs by default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string(" ") + c.settings);
    // The users added above stay valid under the new section, since they are kept in the schema
    // directory, which does not change between cases.
    write_settings(c.settings);
    // Declared inside the loop so that its destructor disconnects and closes the handle before the
    // next case opens one.
    Direct d;
    open_direct(d, c.user, c.user == std::string("manager") ? kManagerPassword
                                                            : "pw-" + std::string(c.user));
    // A fatal assertion inside open_direct() returns only from that helper. The status then still
    // holds its initial 3, and this check stops the test before handle->smi is read.
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(companies(d.handle), c.companies);
  }
}

TEST_F(PelagoConnectTest, TheAdapterTakesTheDictionaryOver) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  SMIContext* c = d.handle->smi;
  EXPECT_EQ(std::string(c->owner), "manager");
  EXPECT_EQ(c->adapter_mode, 1);
  // No allow_ setting is given here, so this is the default value of the rights.
  EXPECT_EQ(c->table_rights, 1u);
  EXPECT_EQ(std::string(c->system_tables[SMI_TABLE]->filename), root() + "/master/rw/dbtable");
  EXPECT_EQ(std::string(c->system_tables[SMI_COLUMN]->filename), root() + "/master/rw/dbcolumn");
  EXPECT_EQ(std::string(c->system_tables[SMI_INDEX]->filename), root() + "/master/rw/dbkey");
  // Under this adapter table creation and index information have no operation, while the user
  // check must have one.
  EXPECT_EQ(c->ops.tablecreate, nullptr);
  EXPECT_EQ(c->ops.indexinfo, nullptr);
  EXPECT_NE(c->ops.checkuser, nullptr);
  // The product's dictionary tables are neither built nor kept here.
  for (const char* name : {"table", "column", "index", "datatype"})
    EXPECT_FALSE(std::filesystem::exists(schema_dir() + "/" + name + ".dat")) << name;
  // SetUp() creates the schema directory empty, so these four files can only come from the connect
  // itself.
  for (const char* name : {"user", "information", "tableprv", "columnprv"})
    EXPECT_TRUE(std::filesystem::exists(schema_dir() + "/" + name + ".dat")) << name;
}

TEST_F(PelagoConnectTest, PathSettingsAndTheirPrecedence) {
  struct Case {
    const char* settings;     // the data source's section
    std::string connection;   // more of the target's connection string
    std::string master;
    std::string rwdict;
    int32_t rights;
  };
  // The expected paths end in a slash even where the setting has none, and without an rwdict_path
  // the dictionary folder is the master path plus "rw/".
  const std::string r = root();
  const Case cases[] = {
      {"", "", r + "/master/", r + "/master/rw/", 1},
      {"master_path = /nowhere/m\n", "", "/nowhere/m/", "/nowhere/m/rw/", 1},
      {"master_path = /nowhere/m\n", "master_path=" + r + "/master", r + "/master/",
       r + "/master/rw/", 1},
      {"rwdict_path = /nowhere/d/\nallow_insert = 5\nallow_update = 1\n", "", r + "/master/",
       "/nowhere/d/", 7},
      {"allow_delete = 1\nallow_insert = 0\n", "", r + "/master/", r + "/master/rw/", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + c.connection);
    write_settings(c.settings);
    Direct d;
    open_direct(d, "manager", kManagerPassword, c.connection);
    // A master_path without Pelago's files fails at the company directory.
    if (c.master != r + "/master/") {
      EXPECT_EQ(d.status, 3);
      // A failed connect leaves no adapter to inspect, so the path and rights values of such a
      // case are not compared.
      continue;
    }
    ASSERT_EQ(d.status, 0);
    auto* a = static_cast<PelagoContext*>(d.handle->smi->adapter);
    EXPECT_EQ(std::string(a->pelago_path), r + "/");
    EXPECT_EQ(std::string(a->master_path), c.master);
    // An rwdict_path of /nowhere/d/ does not stop the connect: the setting is taken as given and
    // only shows up here.
    EXPECT_EQ(std::string(a->rwdict_path), c.rwdict);
    // The rights are a sum of bits starting from 1. Insert and update together add 6, giving 7,
    // and delete adds 8, giving 9. An allow_insert of 5 counts as set, and 0 adds nothing.
    EXPECT_EQ(d.handle->smi->table_rights, static_cast<uint32_t>(c.rights));
  }
}

TEST_F(PelagoConnectTest, MissingOrOverlongPathsAreRefused) {
  // 301 characters with the slash, which is over the length the driver accepts for a path.
  const std::string long_path = "/" + std::string(300, 'p');
  struct Case {
    std::string target;
    int32_t status;
  };
  const Case cases[] = {
      {"schema_path=" + schema_dir(), 701},                          // no pelago_path
      {"pelago_path=" + long_path + ";schema_path=" + schema_dir(), 701},
      {"pelago_path=" + root() + ";schema_path=" + schema_dir() + ";master_path=" + long_path, 701},
      {"pelago_path=" + root(), 701},                                // no schema_path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Must come before the attribute() calls, because it replaces attributes_ with an empty list.
    // connect() is not used since its target string always carries both pelago_path and
    // schema_path, and these cases need one missing or replaced.
    reset_connection();
    attribute("DSN", dsn_);
    attribute("UID", "manager");
    attribute("PWD", kManagerPassword);
    attribute("RDICount", "1");
    attribute("RDIDriver1", TW_PELAGO_RDI_LIBRARY);
    attribute("RDITarget1", c.target);
    EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), c.status);
    std::vector<std::string> d = diagnostics();
    ASSERT_FALSE(d.empty());
    // All four cases share one code and text, whichever of the paths is at fault.
    EXPECT_EQ(d.back(), "HY000 701 [Tarnwick Pelago RDI]Schema path is invalid or not set.");
  }
}

TEST_F(PelagoConnectTest, TheUserOfTheConnectionStringWins) {
  add_users({"alice", "bob"});
  write_settings("default_uid = bob\ndefault_pwd = pw-bob\n");
  struct Case {
    const char* engine_user;     // the engine's UID and PWD
    const char* engine_password;
    std::string connection;      // uid and pwd of the target's string
    const char* user;            // who is connected
  };
  const Case cases[] = {
      {"", "", "", "bob"},                                 // the data source's default
      {"alice", "pw-alice", "", "alice"},                  // the engine's over the default
      {"dave", "x", "uid=alice;pwd=pw-alice", "alice"},    // the connection string's over both
      {"alice", "pw-alice", "uid=;pwd=", "alice"},         // an empty one replaces nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    // Set before RDIConnect, and both fields in every case, because engine_ lives for the whole
    // test and would otherwise keep the previous user.
    engine_.user = c.engine_user;
    engine_.password = c.engine_password;
    Direct d;
    void* h = nullptr;
    ASSERT_EQ(RDIOpen(nullptr, &h, &tw::testing::EngineDouble::serve, dsn_.c_str()), 0);
    // Handed to d before connecting, so the handle is closed even if an assertion below ends the
    // test. open_direct() would not do here, as it always puts uid and pwd into the string.
    d.handle = static_cast<RDIHandle*>(h);
    ScopedPairs pairs(target(c.connection));
    ASSERT_EQ(RDIConnect(d.handle, pairs.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::string(d.handle->user), c.user);
  }
}

TEST_F(PelagoConnectTest, DriverSettingsFromBothPlaces) {
  write_settings("fastmode = 0\nno_open = 2\numask = 022\ncache_expiry = 5\n");
  Direct d;
  // The string gives fastmode and cache_maxopen, and the section supplies the rest.
  open_direct(d, "manager", kManagerPassword, "fastmode=;cache_maxopen=3");
  ASSERT_EQ(d.status, 0);
  RDIHandle* h = d.handle;
  EXPECT_EQ(h->fastmode, 0);                 // an empty value in the connection string is 0
  EXPECT_EQ(h->flags & RDI_FLAG_NO_OPEN, 0u);  // only 1 switches the direct read off
  EXPECT_NE(h->flags & RDI_FLAG_UMASK, 0u);
  // The setting is read as octal: 022 is 2 * 8 + 2 = 18.
  EXPECT_EQ(h->umask, 18);
  EXPECT_EQ(h->cache_expiry, 5);
  EXPECT_EQ(h->cache_maxopen, 3);
  // Named in neither place, so this is the driver's default.
  EXPECT_EQ(h->lock_retries, 10);
  EXPECT_EQ(h->connected, 1);
}

TEST_F(PelagoConnectTest, CompanySettingsTakeTheConnectionStringFirst) {
  struct Case {
    const char* settings;
    std::string connection;
    std::string company;
    int32_t one_company;
  };
  const Case cases[] = {
      {"default_company = abs\none_company = 1\n", "", "abs", 1},
      {"default_company = abs\none_company = 1\n", "default_company=demo;one_company=0", "demo",
       0},
      {"", "default_company=abcdefghijkl", "abcdefghij", 0},  // 10 characters kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    write_settings(c.settings);
    Direct d;
    open_direct(d, "manager", kManagerPassword, c.connection);
    ASSERT_EQ(d.status, 0);
    auto* a = static_cast<PelagoContext*>(d.handle->smi->adapter);
    // An overlong company code is cut, so abcdefghijkl loses its last two characters and the
    // connect still succeeds, unlike an overlong path, which is refused.
    EXPECT_EQ(std::string(a->default_company), c.company);
    // An explicit 0 in the connection string overrides the section's 1, so a zero is not taken for
    // a missing value.
    EXPECT_EQ(a->one_company, c.one_company);
  }
}

TEST_F(PelagoConnectTest, TheConnectIsLoggedWithItsSettings) {
  const std::string log = dir_.file("trace");
  Direct d;
  open_direct(d, "manager", kManagerPassword, "logging=3;logfile=" + log + ";cache_expiry=7");
  ASSERT_EQ(d.status, 0);
  char name[64];
  // The driver appends the process id, padded to six digits, to the logfile setting: process 1234
  // writes trace_001234.log.
  std::snprintf(name, sizeof name, "_%06d.log", static_cast<int>(getpid()));
  // The connection is still open here, so the lines must already have reached the file without
  // waiting for a disconnect.
  std::ifstream in(log + name);
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"[RDIConnect] Entry\n", "[RDIConnect] Settings\n",
                           "[RDIConnect]   cache_expiry (7)\n", "[RDIConnect]   logging (3)\n",
                           "[RDIConnect]   no_open (0)\n", "[RDIConnect] Exit with success\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The password was part of the connection string, yet the logged settings must not contain it.
  EXPECT_EQ(text.find(kManagerPassword), std::string::npos);
}

TEST_F(PelagoConnectTest, ConnectionsLeaveNoDescriptorOpen) {
  add_users({"alice"});
  ASSERT_EQ(connect("alice", "pw-alice"), 0);  // the first load settles what stays
  reset_connection();
  // Counted after the reset, with one engine connection open but not connected. The final count is
  // taken in the same state, so the two are comparable.
  const int before = open_descriptors();
  for (int i = 0; i < 1000; ++i) {
    // Every tenth round, i = 9, 19 and so on, uses a wrong password. A descriptor lost only on
    // refused connects would therefore show as 100 extra.
    const bool wrong = i % 10 == 9;
    ASSERT_EQ(connect("alice", wrong ? "nope" : "pw-alice"), wrong ? 702 : 0) << i;
    // Disconnecting must succeed after a refused connect too.
    ASSERT_EQ(SMXDisconnect(smx_), 0);
  }
  reset_connection();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PelagoConnectTest, EntryPointsCheckTheirHandles) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  RDIHandle* h = d.handle;
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, h));
  ASSERT_NE(it, nullptr);

  // Operations still to come, and DDL the product adapter refuses, answer
  // 3 with a diagnostic naming them.
  engine_.errors.clear();
  EXPECT_EQ(RDIGetTypeInfo(it, 0), 3);
  EXPECT_EQ(RDIDropTable(it, nullptr), 3);
  EXPECT_EQ(RDIStartQuery(it, nullptr, nullptr, nullptr, 0, nullptr), 3);
  ASSERT_EQ(engine_.errors.size(), 3u);
  EXPECT_EQ(engine_.errors[0].native, 700);
  EXPECT_EQ(engine_.errors[0].message,
            "RDIGetTypeInfo function is not available in Tarnwick Pelago RDI driver.");
  EXPECT_EQ(engine_.errors[1].native, 700);
  EXPECT_EQ(engine_.errors[1].message,
            "DROP TABLE function is not available in Tarnwick Pelago RDI driver.");

  // Those answered with a constant post nothing.
  engine_.errors.clear();
  EXPECT_EQ(RDIPrepare(it, nullptr, nullptr, 0, nullptr), 3);
  EXPECT_EQ(RDIProcedures(it, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_TRUE(engine_.errors.empty());

  // A handle or iterator without its magic word: 201 and 203, posted
  // through the most recently opened handle.
  RDIHandle bogus = {};
  RDIIterator bogus_it = {};
  EXPECT_EQ(RDIClose(&bogus), 3);
  EXPECT_EQ(RDICloseIterator(&bogus_it), 3);
  EXPECT_EQ(RDIOpenIterator(nullptr, &bogus), nullptr);
  ASSERT_EQ(engine_.errors.size(), 3u);
  EXPECT_EQ(engine_.errors[0].native, 201);
  EXPECT_EQ(engine_.errors[1].native, 203);
  EXPECT_NE(engine_.errors[1].message.find("[RDICloseIterator]"), std::string::npos);

  // RDIGetInfo: by type, a buffer left alone for the others.
  int32_t value = -7;
  // The type decides what is written: an int32_t for 1 and a double for 2, so the buffer passed
  // must match. The -7 serves as a mark that shows whether the buffer was touched.
  EXPECT_EQ(RDIGetInfo(h, 1, &value), 0);
  EXPECT_EQ(value, 6);
  double factor = 0;
  EXPECT_EQ(RDIGetInfo(h, 2, &factor), 0);
  EXPECT_EQ(factor, 1.0);
  value = -7;
  EXPECT_EQ(RDIGetInfo(h, 5, &value), 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(RDISetInfo(h, 0, 2), 0);
  EXPECT_EQ(h->odbc_version, 2);
  // Closed while its handle is still open, since d disconnects and closes the handle only when the
  // test ends.
  EXPECT_EQ(RDICloseIterator(it), 0);
}

TEST_F(PelagoConnectTest, AClosedHandleIsNoLongerTheOneErrorsGoTo) {
  void* first = nullptr;
  ASSERT_EQ(RDIOpen(nullptr, &first, &tw::testing::EngineDouble::serve, dsn_.c_str()), 0);
  // Closing must also make the driver forget this handle as the one to post through, or the next
  // error would go through a closed handle.
  EXPECT_EQ(RDIClose(first), 0);
  RDIHandle bogus = {};
  engine_.errors.clear();
  EXPECT_EQ(RDIClose(&bogus), 3);  // nothing left to post through
  EXPECT_TRUE(engine_.errors.empty());
}

}  // namespace
}  // namespace tw::pelago::testing
