// Connecting and disconnecting: the target count, loading driver libraries
// by path and through section "Drivers", refused libraries and targets, the
// target strings' own keys and the completed string written back.
#include "sqlengine/multiplexer/tests/smx_fixture.h"

namespace tw::testing {
namespace {

class ConnectionTest : public SmxTest {};

// Zero, negative, not numeric and absent counts are refused alike. The library path is a good one,
// so the count alone can be the cause.
TEST_F(ConnectionTest, TargetCountMustBeAPositiveNumber) {
  for (const char* count : {"0", "-1", "abc", ""}) {
    SCOPED_TRACE(count);
    init_con_str(attributes_);
    // The empty text stands for leaving the attribute out of the string altogether.
    if (*count != '\0') attribute("RDICount", count);
    attribute("RDIDriver1", kDriverPath);
    EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), 3);
    auto diags = diagnostics(dbc_.errors);
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags.back(), "HY000 [Tarnwick ODBC]General error: target count < 0 in odbc.ini");
    EXPECT_EQ(dbc_.errors->return_code, SQL_ERROR);
    // The count is checked before libraries are loaded, so a refused connection leaves none
    // behind.
    EXPECT_FALSE(library_loaded(kDriverPath));
  }
}

// The upper limit is checked before the slot list grows. Otherwise a number like this would ask
// for memory for two billion slots.
TEST_F(ConnectionTest, HugeTargetCountIsRefusedBeforeAnySlotIsMade) {
  attribute("RDICount", "2000000000");
  EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), 3);
  EXPECT_EQ(diagnostics(dbc_.errors),
            std::vector<std::string>{
                "HY000 [Tarnwick ODBC]General error: target count > 1000 in odbc.ini"});
  EXPECT_TRUE(smx_->links.empty());
}

TEST_F(ConnectionTest, OneTargetConnectsWithThreeSlotsAndDisconnects) {
  ASSERT_EQ(connect_targets({"TARGETDSN=b;DISABLEPT=0;LKNAME=sales"}), 0);
  // Two built-in providers and one target make three. Configured targets therefore start at slot
  // 2.
  ASSERT_EQ(smx_->link_count, 3);
  EXPECT_STREQ(smx_->links[0]->name, "$$$VIEWS$$$");
  EXPECT_STREQ(smx_->links[1]->name, "$$$INFO_SCHEMA$$$");
  EXPECT_STREQ(smx_->links[2]->name, "sales");
  EXPECT_EQ(smx_->links[2]->no_pass_through, 0);
  // The target's own keys are taken out; TARGETDSN reaches it as DSN.
  EXPECT_EQ(log_lines("RDIConnect"),
            std::vector<std::string>{"b RDIConnect attributes=[DSN=b] user=''"});
  EXPECT_EQ(log_lines("RDISetInfo").size(), 1u);
  EXPECT_PRED2(contains, log_lines("RDISetInfo")[0], ("type=0 value=3"));
  EXPECT_TRUE(library_loaded(kDriverPath));

  // The log checks above come before the disconnect because the call log lives in the driver
  // library, which is unloaded here.
  EXPECT_EQ(SMXDisconnect(smx_), 0);
  EXPECT_FALSE(library_loaded(kDriverPath));
  EXPECT_TRUE(smx_->links.empty());
}

// Connecting again on a connected handle must close what the first connection opened, including
// target iterators kept for later use.
TEST_F(ConnectionTest, SecondConnectEndsTheTargetsOfTheFirst) {
  // Held here, the library (and its call log) stays loaded across both.
  void* keep = dlopen(kDriverPath, RTLD_NOW);
  ASSERT_NE(keep, nullptr);
  ASSERT_EQ(connect_targets({"TARGETDSN=first"}), 0);
  SmxIterator* old = iterator();
  ASSERT_EQ(SMXTables(old, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(SMXCloseIterator(old), 0);
  // The iterator was closed by hand above, so it is taken off the fixture's list before the next
  // connect.
  iterators_.clear();
  init_con_str(attributes_);
  ASSERT_EQ(connect_targets({"TARGETDSN=second", "TARGETDSN=third"}), 0);
  EXPECT_EQ(log_lines("first RDIDisconnect").size(), 1u);
  // The text matches both operations that begin with RDIClose. Each happens once, and the target's
  // iterator is closed before the target itself.
  EXPECT_EQ(log_lines("first RDIClose"),
            (std::vector<std::string>{"first RDICloseIterator", "first RDIClose"}));
  EXPECT_EQ(smx_->link_count, 4);
  dlclose(keep);
}

// DISABLEPT takes 1 and yes alike, each target has its own switch, and a target without LKNAME has
// an empty link name.
TEST_F(ConnectionTest, PassThroughSwitchAndCredentials) {
  attribute("UID", "clerk");
  attribute("PWD", "secret");
  ASSERT_EQ(connect_targets({"TARGETDSN=a;DISABLEPT=1", "TARGETDSN=b;DISABLEPT=yes"}), 0);
  EXPECT_EQ(smx_->links[2]->no_pass_through, 1);
  EXPECT_EQ(smx_->links[3]->no_pass_through, 1);
  EXPECT_STREQ(smx_->links[2]->name, "");
  // The driver learns the user through the service callback.
  EXPECT_EQ(log_lines("RDIConnect")[0], "a RDIConnect attributes=[DSN=a] user='clerk'");
}

// The test driver returns the OUTPUT text as its completed string. Its DSN key goes back into the
// attribute as TARGETDSN, so the written string can be used to connect again.
TEST_F(ConnectionTest, CompletedTargetStringIsWrittenBack) {
  ASSERT_EQ(connect_targets({"TARGETDSN=a;OUTPUT={DSN=x;CATALOG=c}"}), 0);
  EXPECT_STREQ(get_attribute_value(attributes_, "RDITarget1"), "TARGETDSN=x;CATALOG=c;");
}

TEST_F(ConnectionTest, MissingLibraryIsNamedWithTheLoadersReason) {
  attribute("RDICount", "1");
  attribute("RDIDriver1", dir_.file("nosuch.so"));
  EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), 3);
  auto diags = diagnostics(dbc_.errors);
  // One message for each library that failed, then one saying that no driver is left.
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_PRED2(contains, diags[0],
               ("HY000 [Tarnwick ODBC]General error: Unable to load RDI driver " +
                dir_.file("nosuch.so") + ", "));
  EXPECT_PRED2(contains, diags[0], ("cannot open shared object file"));
  EXPECT_EQ(diags[1], "HY000 [Tarnwick ODBC]General error: Unable to load any RDI drivers");
  EXPECT_TRUE(smx_->links.empty());
}

// A driver library must have all required operations to be used. One that lacks RDIFetch is
// unloaded again, and a warning names the missing operation.
TEST_F(ConnectionTest, LibraryLackingAnUntestedOperationIsNotPlaced) {
  attribute("RDICount", "2");
  attribute("RDIDriver1", kNoFetchDriverPath);
  attribute("RDIDriver2", kDriverPath);
  attribute("RDITarget2", "TARGETDSN=good");
  // The other target loads: the connection succeeds with one warning.
  EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), 1);
  auto diags = diagnostics(dbc_.errors);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0],
            std::string("HY000 [Tarnwick ODBC]General error: Unable to load RDI driver ") +
                kNoFetchDriverPath + ", missing operation RDIFetch");
  // The slot stays empty and is not closed up, so the second target keeps index 3.
  EXPECT_EQ(smx_->links[2], nullptr);
  ASSERT_NE(smx_->links[3], nullptr);
  EXPECT_FALSE(library_loaded(kNoFetchDriverPath));
  // Walks and transactions pass over the empty slot.
  SmxIterator* it = iterator();
  EXPECT_EQ(SMXTables(it, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(SMXFetch(it), 2);
  EXPECT_EQ(SMXStartTransaction(&dbc_, smx_), 0);
}

// The first target is already connected when the second refuses. The connection fails as a whole,
// so the first must be ended too and the library unloaded.
TEST_F(ConnectionTest, TargetWhoseConnectFailsLeavesNothingLoaded) {
  ASSERT_EQ(connect_targets({"TARGETDSN=a", "TARGETDSN=b;FAILCONNECT=1"}), 3);
  auto diags = diagnostics(dbc_.errors);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0], "08001 [Test RDI]Test target refuses the connection");
  EXPECT_TRUE(smx_->links.empty());
  EXPECT_FALSE(library_loaded(kDriverPath));
}

TEST_F(ConnectionTest, LibraryFoundThroughSectionDrivers) {
  std::string settings = dir_.file("settings.ini");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before set_config is given its path.
  std::ofstream(settings) << "{Drivers}\nmemory = " << kDriverPath << "\n";
  env_.registry = open_registry();
  set_config(env_.registry, settings.c_str());
  attribute("RDICount", "1");
  attribute("RDIDriver1", "memory");
  attribute("RDITarget1",
            "TARGETDSN=named;TABLEFILE=" + declare("t.txt", "table T\ncolumn C INTEGER\nrow 5\n"));
  ASSERT_EQ(SMXConnect(smx_, attributes_, nullptr), 0);
  EXPECT_EQ(log_lines("named RDIConnect").size(), 1u);
  EXPECT_TRUE(library_loaded(kDriverPath));
  // Goes on to a lookup and a scan, which shows that a library found by name works like one given
  // by path.
  RDITableInfo info = {};
  ASSERT_EQ(SMXGetTableInfo(&stmt_, smx_, nullptr, nullptr, nullptr, "T", &info), 0);
  SmxIterator* it = iterator();
  ASSERT_EQ(SMXStartQuery(it, &info, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(rows(it, 1), std::vector<std::string>{"5"});
}

// Section "Drivers" exists but has no entry "memory". The message names the driver as the
// attribute gave it.
TEST_F(ConnectionTest, UnknownNameInSectionDriversIsReported) {
  std::string settings = dir_.file("settings.ini");
  std::ofstream(settings) << "{Drivers}\nother = /nowhere.so\n";
  env_.registry = open_registry();
  set_config(env_.registry, settings.c_str());
  attribute("RDICount", "1");
  attribute("RDIDriver1", "memory");
  EXPECT_EQ(SMXConnect(smx_, attributes_, nullptr), 3);
  auto diags = diagnostics(dbc_.errors);
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_PRED2(contains, diags[0], ("Unable to load RDI driver memory, "));
}

}  // namespace
}  // namespace tw::testing
