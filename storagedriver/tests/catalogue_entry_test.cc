// The catalogue, user and rights entry points called directly on a
// connection to the sample installation: what they refuse and the
// diagnostics they post.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

// Calls the driver's catalogue, user and rights functions in-process, with no driver manager
// between, and checks return codes, posted diagnostics and the log. The fixture opens a manager
// connection and one iterator on it, which most tests share. Diagnostics collect in the engine's
// error list, which messages() renders as text, so a test that reads them depends on the list
// being emptied beforehand. In the refusal cases a call answers 3 and posts one message; an
// accepted call answers 0, and RDIFetch then gives 0 for a row and 2 when none is left. One
// iterator can serve catalogue after catalogue, being reset in between.
class CatalogueEntryTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    write_settings("dtcount = 1\ndtlibrary1 = " TW_PELAGO_DT_LIBRARY "\n");
    open_direct(d_, "manager", kManagerPassword);
    ASSERT_EQ(d_.status, 0);
    it_ = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, d_.handle));
    ASSERT_NE(it_, nullptr);
    // Drops whatever the connect or the opening of the iterator posted, so that a test sees the
    // diagnostics of its own calls alone.
    engine_.errors.clear();
  }
  void TearDown() override {
    // The iterator belongs to the connection, so it is closed before the base class tears the rest
    // down. It is still null when an ASSERT stopped SetUp early.
    if (it_ != nullptr) RDICloseIterator(it_);
    PelagoConnectTest::TearDown();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // Native code, a blank and the text, as in "215 Table NO_SUCH cannot be found."; comparing the
    // whole list also catches an extra diagnostic.
    for (const auto& e : engine_.errors) out.push_back(std::to_string(e.native) + " " + e.message);
    return out;
  }

  Direct d_;
  RDIIterator* it_ = nullptr;
};

TEST_F(CatalogueEntryTest, RefusalsNameTheCatalogueOrTheEntryPoint) {
  struct Case {
    const char* what;
    int32_t (*call)(RDIIterator*);
    // Changes the connection's own operation table before the call; null leaves the table as it
    // was saved.
    void (*before)(SMIOperations&);
    std::string message;
  };
  // A length of -3 marks a null-terminated name (SQL_NTS in ODBC), and a null name goes with
  // length 0. An empty table name is refused with the same text as a null one. The grant case
  // clears its operation too, yet must answer 215 and not 700, which shows that the table is
  // looked up first.
  const Case cases[] = {
      {"column rights without a table",
       [](RDIIterator* it) {
         return RDIColumnPrivileges(it, nullptr, 0, "DEMO", -3, "", -3, nullptr, 0);
       },
       nullptr, "208 Table name cannot be null in [RDIColumnPrivileges]."},
      {"statistics without a table",
       [](RDIIterator* it) { return RDIStatistics(it, nullptr, 0, "DEMO", -3, "", -3, 1, 0); },
       nullptr, "208 Table name cannot be null in [RDIStatistics]."},
      {"columns without the operation",
       [](RDIIterator* it) {
         return RDIColumns(it, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       [](SMIOperations& ops) { ops.columns = nullptr; },
       "700 COLUMNS function is not available in Tarnwick Pelago RDI driver."},
      {"statistics without the operation",
       [](RDIIterator* it) {
         return RDIStatistics(it, nullptr, 0, "DEMO", -3, "ST_STOCK", -3, 1, 0);
       },
       [](SMIOperations& ops) { ops.stats = nullptr; },
       "700 STATISTICS function is not available in Tarnwick Pelago RDI driver."},
      {"special columns without the operation",
       [](RDIIterator* it) {
         return RDISpecialColumns(it, 1, nullptr, 0, "DEMO", -3, "ST_STOCK", -3, 0, 1);
       },
       [](SMIOperations& ops) { ops.specialcols = nullptr; },
       "700 SPECIAL COLUMNS function is not available in Tarnwick Pelago RDI driver."},
      {"primary keys of an unknown table",
       [](RDIIterator* it) {
         return RDIPrimaryKeys(it, nullptr, 0, "DEMO", -3, "NO_SUCH", -3);
       },
       nullptr, "215 Table NO_SUCH cannot be found."},
      {"grant on an unknown table",
       [](RDIIterator* it) {
         RDITableInfo info{};
         std::snprintf(info.schema, sizeof info.schema, "DEMO");
         std::snprintf(info.name, sizeof info.name, "NO_SUCH");
         RDIPrivilegeDef def{3, "alice", nullptr, -1, 0, 0};
         return RDIGrant(it, &info, &def);
       },
       [](SMIOperations& ops) { ops.grant = nullptr; },  // never reached
       "215 Table DEMO.NO_SUCH cannot be found."},
      {"an existing user",
       [](RDIIterator* it) { return RDICreateUser(it, "manager", "x"); }, nullptr,
       "506 User already exists in schema."},
  };
  // A copy by value, since the cases set entries of the live table to null. Each case starts again
  // from this copy, so an operation removed for one is back for the next.
  const SMIOperations saved = d_.handle->smi->ops;
  for (const Case& c : cases) {
    engine_.errors.clear();
    d_.handle->smi->ops = saved;
    if (c.before) c.before(d_.handle->smi->ops);
    RDIResetIterator(it_);
    EXPECT_EQ(c.call(it_), 3) << c.what;
    EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.what;
  }
  d_.handle->smi->ops = saved;
}

TEST_F(CatalogueEntryTest, CreateUserWithNeitherNameNorPasswordDoesNothing) {
  EXPECT_EQ(RDICreateUser(it_, nullptr, nullptr), 0);
  EXPECT_TRUE(engine_.errors.empty());
  EXPECT_EQ(RDICreateUser(it_, "alice", "pw-alice"), 0);
  EXPECT_TRUE(engine_.errors.empty());
  // A second connection under the new name and password proves that the account was stored, which
  // a return code of 0 alone would not.
  Direct alice;
  open_direct(alice, "alice", "pw-alice");
  EXPECT_EQ(alice.status, 0);
}

// A reset iterator (the engine resets one between GRANT entries) runs the
// catalogue's close hook first: its state went with the iterator's memory.
TEST_F(CatalogueEntryTest, AResetAfterACatalogueLeavesNothingBehind) {
  ASSERT_EQ(RDIPrimaryKeys(it_, nullptr, 0, "DEMO", -3, "ST_STOCK", -3), 0);
  // The fetching stops before the end has been reported, so the reset meets a catalogue that is
  // still open.
  ASSERT_EQ(RDIFetch(it_), 0);
  ASSERT_EQ(RDIResetIterator(it_), 0);
  EXPECT_EQ(it_->catalogue_state, nullptr);
  // With the state gone there is nothing to fetch from, so the answer is 2 and not a row left over
  // from the key catalogue.
  EXPECT_EQ(RDIFetch(it_), 2);
  // A different catalogue on the same iterator must start afresh and give exactly one row.
  ASSERT_EQ(RDISpecialColumns(it_, 1, nullptr, 0, "DEMO", -3, "ST_STOCK", -3, 2, 1), 0);
  ASSERT_EQ(RDIFetch(it_), 0);
  EXPECT_EQ(smi_getint(smi_column(d_.handle, SMI_SPECIAL, 0)), 2);  // the scope asked for
  EXPECT_EQ(RDIFetch(it_), 2);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(CatalogueEntryTest, ForeignKeysHaveNoRows) {
  EXPECT_EQ(RDIForeignKeys(it_, nullptr, 0, nullptr, 0, "ST_STOCK", -3, nullptr, 0, nullptr, 0,
                           nullptr, 0),
            0);
  EXPECT_EQ(RDIFetch(it_), 2);
  EXPECT_TRUE(engine_.errors.empty());
}

// Every catalogue call logs its entry: the iterator, then each name as far
// as its length reaches (cut to 255 bytes) with the length given.
TEST_F(CatalogueEntryTest, TheEntryIsLoggedWithEachNameAndItsLength) {
  const std::string log = dir_.file("trace");
  Direct d;
  open_direct(d, "manager", kManagerPassword, "logging=3;logfile=" + log);
  ASSERT_EQ(d.status, 0);
  auto* it = static_cast<RDIIterator*>(RDIOpenIterator(nullptr, d.handle));
  ASSERT_NE(it, nullptr);
  const std::string long_name(300, 'T');
  // The length 4 cuts "DEMOS" to DEMO. The table name of 300 letters is logged as 255, while its
  // length still shows as the -3 passed in.
  EXPECT_EQ(RDITables(it, nullptr, 0, "DEMOS", 4, long_name.c_str(), -3, nullptr, 0), 0);
  ASSERT_EQ(RDIResetIterator(it), 0);  // as the engine does between statements
  EXPECT_EQ(RDIPrimaryKeys(it, nullptr, 0, "DEMO", -3, "ST_STOCK", -3), 0);
  RDICloseIterator(it);
  char name[64];
  // The log's name is the logfile setting, an underscore and the process id padded to six digits:
  // process 4321 writes "trace_004321.log".
  std::snprintf(name, sizeof name, "_%06d.log", static_cast<int>(getpid()));
  std::ifstream in(log + name);
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The quotes on both sides fix the length: a 256th letter, or one too few, would break the
  // match.
  std::string cut = ") \"";
  cut += std::string(255, 'T');
  cut += "\"\n";
  const std::vector<std::string> lines = {
      "[RDITables] Entry\n[RDITables] Arguments\n[RDITables]  si = (",
      "[RDITables]  catalog_len = (0)\n",
      ") \"DEMO\"\n[RDITables]  schema_len = (4)\n",
      cut,
      "[RDITables]  table_len = (-3)\n",
      "[RDITables] Exit with success\n",
      "[RDIPrimaryKeys] Entry\n[RDIPrimaryKeys] Arguments\n",
      ") \"ST_STOCK\"\n[RDIPrimaryKeys]  table_len = (-3)\n",
      "[RDIPrimaryKeys] Exit with success\n"};
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace tw::pelago::testing
