// Environment and connection attributes of the loaded driver on connections
// that are not connected: kept and read back, refused with the documented
// diagnostics, tracing switched by the process-wide attributes.
#include <cstring>

#include "bridge/client/tests/client_fixture.h"

namespace tw::bridge::client::testing {
namespace {

// Exercises the loaded driver's attribute calls on an environment and a connection that never
// reach a server. Each test calls an entry point through lib_, then compares the return code with
// what the driver kept, read straight from its own records through dbc() and env(). The
// cached_attributes and set_attributes bit masks tell which values were set by a caller and which
// are defaults. Trace, trace file and connection pooling belong to the process rather than to a
// handle, so several tests set them through a null handle and read them through a real one. The
// last tests check tracing that starts from settings on disk, before a handle exists.
class AttributesTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    env_ = new_env();
    dbc_ = new_dbc(env_);
  }
  // The connection goes first because it belongs to the environment. Both frees are checked, so a
  // test whose refused calls left a handle unusable fails here.
  void TearDown() override {
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    ClientTest::TearDown();
  }

  // Starts from 0xDEAD so that a call reporting success without writing does not pass for a value
  // of 0. Callers that expect SQL_ERROR ignore the result and look at the diagnostics instead.
  SQLUINTEGER read(SQLINTEGER attribute, SQLRETURN expected = SQL_SUCCESS) {
    SQLUINTEGER value = 0xDEADu;
    EXPECT_EQ(lib_.GetConnectAttr(dbc_, attribute, &value, 0, nullptr), expected) << attribute;
    return value;
  }
  // The driver's own record behind the handle, for checking what is stored even where the API
  // refuses to read it back.
  vabc_dbc& dbc() { return *dbc_record(dbc_); }
  vabc_env& env() { return *env_record(env_); }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

TEST_F(AttributesTest, ConnectionAttributesSetBeforeConnectingAreKeptAndReadBack) {
  // An attribute with its default, a different value to set, and the bit that setting it must add
  // to cached_attributes.
  struct Case {
    SQLINTEGER attribute;
    intptr_t before;
    intptr_t value;
    int32_t bit;
  };
  const Case cases[] = {
      {SQL_ATTR_AUTOCOMMIT, 1, 0, VABC_ATTR_AUTOCOMMIT},
      {SQL_ATTR_ACCESS_MODE, 0, 1, VABC_ATTR_ACCESS_MODE},
      {SQL_ATTR_ASYNC_ENABLE, 0, 1, VABC_ATTR_ASYNC_ENABLE},
      {SQL_ATTR_LOGIN_TIMEOUT, 15, 42, VABC_ATTR_LOGIN_TIMEOUT},
      {SQL_ATTR_ODBC_CURSORS, 2, 1, VABC_ATTR_ODBC_CURSORS},
      {SQL_ATTR_PACKET_SIZE, 0, 8192, VABC_ATTR_PACKET_SIZE},
      {SQL_ATTR_CONNECTION_TIMEOUT, 0, 7, VABC_ATTR_CONNECTION_TIMEOUT},
  };
  // Grows with each case, so the comparison in the loop proves both that a set adds its own bit
  // and that it keeps the earlier ones. After the first two cases, for example, exactly the
  // autocommit and access mode bits are expected.
  int32_t bits = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.attribute), static_cast<SQLUINTEGER>(c.before)) << c.attribute;
    EXPECT_EQ(lib_.SetConnectAttr(dbc_, c.attribute, as_value(c.value), 0), SQL_SUCCESS) << c.attribute;
    EXPECT_EQ(read(c.attribute), static_cast<SQLUINTEGER>(c.value)) << c.attribute;
    bits |= c.bit;
    EXPECT_EQ(dbc().cached_attributes, bits) << c.attribute;
  }
  // Those only the server can answer are kept for the connection set-up,
  // but not read back while unconnected.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_METADATA_ID, as_value(1), 0), SQL_SUCCESS);
  EXPECT_EQ(dbc().metadata_id, 1);
  EXPECT_EQ(dbc().cached_attributes & VABC_ATTR_METADATA_ID, VABC_ATTR_METADATA_ID);
  // The value was accepted just above, yet reading it fails: being kept and being readable are
  // separate things while unconnected.
  read(SQL_ATTR_METADATA_ID, SQL_ERROR);
  EXPECT_EQ(states(dbc().errors), std::vector<std::string>{"08003"});
}

TEST_F(AttributesTest, CurrentCatalogIsCopiedWithItsLength) {
  char catalog[] = "salesXX";
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS), SQL_SUCCESS);
  EXPECT_STREQ(dbc().current_catalog, "salesXX");
  // The explicit length wins over the terminator: 5 of the 7 characters are taken, and the shorter
  // name replaces the earlier one entirely.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, catalog, 5), SQL_SUCCESS);
  EXPECT_STREQ(dbc().current_catalog, "sales");
  // Overwrites all 8 bytes, terminator included, so a driver that had kept the caller's pointer
  // would show it in the next check.
  std::memset(catalog, 'x', sizeof catalog);  // the client holds its own copy
  EXPECT_STREQ(dbc().current_catalog, "sales");
  EXPECT_EQ(dbc().cached_attributes, VABC_ATTR_CURRENT_CATALOG);
  char out[16] = "";
  SQLINTEGER length = 0;
  // The catalog is held in the record, but an unconnected read is still refused.
  EXPECT_EQ(lib_.GetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, out, sizeof out, &length), SQL_ERROR);
  EXPECT_EQ(states(dbc().errors), std::vector<std::string>{"08003"});
}

TEST_F(AttributesTest, RefusedValuesChangeNothing) {
  char empty[] = "";
  char lib[] = "translate.so";
  // One refused call and the single diagnostic it must leave, as SQLSTATE and native code.
  struct Case {
    SQLINTEGER attribute;
    SQLPOINTER value;
    SQLINTEGER length;
    const char* state;
    int32_t native;
  };
  // The length decides some of these cases. A trace file name given with length 0 counts as empty
  // although its text is not. For the driver-specific attribute 20001, SQL_LEN_BINARY_ATTR(4) is
  // -104, a valid binary length, so only the null pointer is at fault; -50 is neither a binary
  // length nor one of the SQL_IS_ codes and gets native code 21.
  const Case cases[] = {
      {SQL_ATTR_ASYNC_ENABLE, as_value(2), 0, "HY024", 0},
      {SQL_ATTR_ACCESS_MODE, as_value(-1), 0, "HY024", 0},
      {SQL_ATTR_AUTOCOMMIT, as_value(5), 0, "HY024", 0},
      {SQL_ATTR_METADATA_ID, as_value(2), 0, "HY024", 0},
      {SQL_ATTR_ODBC_CURSORS, as_value(3), 0, "HY024", 0},
      {SQL_ATTR_TRACE, as_value(2), 0, "HY024", 0},
      {SQL_ATTR_TRACEFILE, empty, SQL_NTS, "HY024", 0},
      {SQL_ATTR_TRACEFILE, lib, 0, "HY024", 0},
      {SQL_ATTR_TRANSLATE_LIB, empty, SQL_NTS, "HY024", 0},
      {SQL_ATTR_TRANSLATE_LIB, lib, SQL_NTS, "08003", 0},
      {SQL_ATTR_TRANSLATE_OPTION, as_value(1), 0, "08003", 0},
      {SQL_ATTR_TXN_ISOLATION, as_value(SQL_TXN_SERIALIZABLE), 0, "08003", 0},
      {SQL_ATTR_AUTO_IPD, as_value(1), 0, "HY092", 0},
      {SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS, "HY009", 0},
      {SQL_ATTR_CURRENT_CATALOG, lib, -7, "HY090", 0},
      {20001, lib, SQL_IS_POINTER, "HY000", 23},
      {20001, lib, -50, "HY000", 21},
      {20001, nullptr, SQL_LEN_BINARY_ATTR(4), "HY009", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib_.SetConnectAttr(dbc_, c.attribute, c.value, c.length), SQL_ERROR) << c.attribute;
    const std::vector<Diag> d = diags(dbc().errors);
    // Exactly one entry also means that each call starts with an empty list, since all cases share
    // one connection.
    ASSERT_EQ(d.size(), 1u) << c.attribute;
    EXPECT_EQ(d[0].state, c.state) << c.attribute;
    EXPECT_EQ(d[0].native, c.native) << c.attribute;
    if (c.native == 21) {
      EXPECT_EQ(d[0].message, "[Tarnwick ODBC (Client)]General error: Invalid binary length (SetConnectAttr)");
    }
  }
  // The table holds both attributes that are normally cached and ones that are not; after all the
  // refusals no bit may be set and the defaults must stand.
  EXPECT_EQ(dbc().cached_attributes, 0);
  EXPECT_EQ(dbc().async_enable, 0);
  EXPECT_EQ(dbc().autocommit, 1);
  EXPECT_EQ(dbc().odbc_cursors, 2);
  EXPECT_EQ(dbc().translate_lib, nullptr);
  // Starts at -1 so that the 0 read back was really written. With no buffer only the length is
  // asked for, and 0 shows that neither refused file name was kept.
  SQLINTEGER trace_file_length = -1;
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_TRACEFILE, nullptr, 0, &trace_file_length), SQL_SUCCESS);
  EXPECT_EQ(trace_file_length, 0);
}

TEST_F(AttributesTest, DriverSpecificAttributesAndStatementOptionsAreOnlySent) {
  // With no server there is nothing to send, and nothing is kept.
  char text[] = "value";
  // The three calls cover the ways a driver-specific value can travel: as an integer, as a
  // terminated text, and as 3 bytes under a binary length of -103.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, 20001, as_value(5), SQL_IS_UINTEGER), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, 20002, text, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, 20003, text, SQL_LEN_BINARY_ATTR(3)), SQL_SUCCESS);
  // A statement option given to the connection succeeds as well, and like the others leaves no bit
  // behind.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_MAX_ROWS, as_value(10), 0), SQL_SUCCESS);
  EXPECT_EQ(dbc().cached_attributes, 0);
  read(20001, SQL_ERROR);
  read(SQL_ATTR_CONNECTION_DEAD, SQL_ERROR);
  // Two reads failed, but the list holds one state: the second call cleared what the first had
  // left.
  EXPECT_EQ(states(dbc().errors), std::vector<std::string>{"08003"});
}

TEST_F(AttributesTest, ServerOnlyAttributesReadAsNotConnected) {
  for (SQLINTEGER attribute : {SQL_ATTR_TXN_ISOLATION, SQL_ATTR_TRANSLATE_OPTION, SQL_ATTR_AUTO_IPD,
                               SQL_ATTR_CONNECTION_DEAD, SQL_ATTR_METADATA_ID}) {
    read(attribute, SQL_ERROR);
    const std::vector<Diag> d = diags(dbc().errors);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "08003");
    EXPECT_EQ(d[0].message, "[Tarnwick ODBC (Client)]Connection does not exist");
  }
  char text[32];
  SQLINTEGER length = -1;
  EXPECT_EQ(lib_.GetConnectAttr(dbc_, SQL_ATTR_TRANSLATE_LIB, text, sizeof text, &length), SQL_ERROR);
  // A refused read leaves the caller's length untouched.
  EXPECT_EQ(length, -1);
}

TEST_F(AttributesTest, QuietModeAlwaysReadsAsNull) {
  int window = 0;
  // Any non-null address will do as the window; the record keeps it and sets its bit, while the
  // read below still gives null.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_QUIET_MODE, &window, SQL_IS_POINTER), SQL_SUCCESS);
  EXPECT_EQ(dbc().quiet_mode, &window);
  EXPECT_EQ(dbc().cached_attributes, VABC_ATTR_QUIET_MODE);
  // Points at itself first, so a null afterwards can only come from the driver.
  SQLPOINTER out = &out;
  EXPECT_EQ(lib_.GetConnectAttr(dbc_, SQL_ATTR_QUIET_MODE, &out, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(out, nullptr);
}

TEST_F(AttributesTest, TraceAndTraceFileWorkWithoutAConnectionHandle) {
  const std::string file = dir_.file("client.trace");
  EXPECT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACEFILE, as_text(file.c_str()), SQL_NTS), SQL_SUCCESS);
  char out[512] = "";
  SQLINTEGER length = 0;
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_TRACEFILE, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(out), file);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(file.size()));
  // Cut to the buffer without a diagnostic.
  char small[5] = "????";
  EXPECT_EQ(lib_.GetConnectAttr(dbc_, SQL_ATTR_TRACEFILE, small, sizeof small, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(small), file.substr(0, 4));
  EXPECT_TRUE(diags(dbc().errors).empty());

  // Refusals without a handle carry no diagnostic, and change nothing.
  EXPECT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(7), 0), SQL_ERROR);
  // Starts at 9, a value the driver does not return, so the 0 shows both that the read wrote
  // something and that the refused 7 did not switch tracing on.
  SQLUINTEGER on = 9;
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_TRACE, &on, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(on, 0u);

  // On: every later call goes to the trace file.
  EXPECT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_ON), 0), SQL_SUCCESS);
  // Switched on through a null handle and seen through the connection: there is one setting for
  // both.
  EXPECT_EQ(lib_.GetConnectAttr(dbc_, SQL_ATTR_TRACE, &on, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(on, 1u);
  // Autocommit is set to 0 while tracing is on and to 1 after it is off. The different values make
  // the two calls distinguishable in the file, where only the first may appear.
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_OFF), 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(1), 0), SQL_SUCCESS);
  const std::string traced = read_file(file);
  char line[128];
  // 102 is SQL_ATTR_AUTOCOMMIT. The value is traced as a pointer, so 0 appears as (nil) and 1
  // would appear as 0x1.
  std::snprintf(line, sizeof line, "SQLSetConnectAttr(%p,102,(nil),0)\n", dbc_);
  EXPECT_NE(traced.find(line), std::string::npos) << traced;
  std::snprintf(line, sizeof line, "SQLSetConnectAttr(%p,102,0x1,0)\n", dbc_);
  EXPECT_EQ(traced.find(line), std::string::npos) << traced;
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_TRACE, &on, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(on, 0u);
}

TEST_F(AttributesTest, NoPasswordReachesTheTraceWhateverItRidesIn) {
  const std::string file = dir_.file("secrets.trace");
  // These are assertions because the checks for absent text further down would pass on an empty
  // trace.
  ASSERT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACEFILE, as_text(file.c_str()), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_ON), 0), SQL_SUCCESS);
  // The catalog and a driver-specific text both carry a password in keyword form, though neither
  // is a connection string.
  char in_catalog[] = "PWD=hunter2;UID=me";
  char in_attribute[] = "TARGETAUTH=swordfish";
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, in_catalog, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, 20002, in_attribute, SQL_NTS), SQL_SUCCESS);
  // A text given with its length ends where the length says: never read on.
  char unended[3] = {'c', 'a', 't'};
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, unended, 3), SQL_SUCCESS);
  EXPECT_STREQ(dbc().current_catalog, "cat");
  EXPECT_EQ(lib_.SetConnectAttr(dbc_, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_OFF), 0), SQL_SUCCESS);
  const std::string traced = read_file(file);
  // The attribute's name and the masked password must be present, which shows that the call was
  // traced and its value hidden rather than the line dropped.
  EXPECT_NE(traced.find("\tCURRENT_CATALOG"), std::string::npos) << traced;
  EXPECT_NE(traced.find("PWD=****"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("hunter2"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("swordfish"), std::string::npos) << traced;
}

TEST_F(AttributesTest, EnvironmentAttributesAreCheckedAndKept) {
  // A separate environment without a connection, since env_ already has one and would refuse the
  // attributes set here.
  SQLHENV fresh = new_env();
  SQLINTEGER value = -1;
  // The version of a new environment is there to read only once set.
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_ERROR);
  EXPECT_TRUE(diags(env_record(fresh)->errors).empty());
  // Unlike the version, these two can be read before they are set, and give their defaults.
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);

  EXPECT_EQ(lib_.SetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  // The refused 4 must leave the earlier ODBC 2 setting in place, as the next read confirms.
  EXPECT_EQ(lib_.SetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, as_value(4), 0), SQL_ERROR);
  EXPECT_EQ(states(env_record(fresh)->errors), std::vector<std::string>{"HY024"});
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC2);

  EXPECT_EQ(lib_.SetEnvAttr(fresh, SQL_ATTR_CP_MATCH, as_value(1), 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.SetEnvAttr(fresh, SQL_ATTR_CP_MATCH, as_value(2), 0), SQL_ERROR);
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(lib_.SetEnvAttr(fresh, SQL_ATTR_OUTPUT_NTS, as_value(0), 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.GetEnvAttr(fresh, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  // Only the three accepted attributes have their bits; the refused values added nothing.
  EXPECT_EQ(env_record(fresh)->set_attributes,
            VABC_ENV_ODBC_VERSION_SET | VABC_ENV_CP_MATCH_SET | VABC_ENV_OUTPUT_NTS_SET);

  EXPECT_EQ(lib_.SetEnvAttr(fresh, 999, as_value(1), 0), SQL_ERROR);
  EXPECT_EQ(states(env_record(fresh)->errors), std::vector<std::string>{"HY092"});
  EXPECT_EQ(lib_.GetEnvAttr(fresh, 999, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(env_record(fresh)->errors), std::vector<std::string>{"HY092"});
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, fresh), SQL_SUCCESS);

  // An environment that has a connection takes no attribute.
  EXPECT_EQ(lib_.SetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC2), 0), SQL_ERROR);
  const std::vector<Diag> d = diags(env().errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "HY011");
  EXPECT_EQ(d[0].message, "[]Attribute cannot be set now");
  // The record holds ODBC 3 although this test never set a version on env_, and the refused call
  // has not changed it.
  EXPECT_EQ(env().odbc_version, SQL_OV_ODBC3);
}

TEST_F(AttributesTest, ConnectionPoolingIsProcessWide) {
  SQLINTEGER value = -1;
  // Set without an environment and read through env_, so the value cannot live in either
  // environment's record.
  EXPECT_EQ(lib_.SetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, as_value(SQL_CP_ONE_PER_HENV), 0),
            SQL_SUCCESS);
  EXPECT_EQ(lib_.GetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_ONE_PER_HENV);
  // Taken even on an environment that has connections.
  EXPECT_EQ(lib_.SetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, as_value(SQL_CP_OFF), 0), SQL_SUCCESS);
  // Refused by return code alone: the environment's list stays empty, and the read below still
  // finds SQL_CP_OFF.
  EXPECT_EQ(lib_.SetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, as_value(3), 0), SQL_ERROR);
  EXPECT_TRUE(diags(env().errors).empty());
  EXPECT_EQ(lib_.GetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_CP_OFF);
}

TEST_F(AttributesTest, AllocHandleStdSetsTheVersion) {
  SQLHANDLE std_env = SQL_NULL_HANDLE;
  EXPECT_EQ(lib_.AllocHandleStd(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &std_env), SQL_SUCCESS);
  SQLINTEGER value = 0;
  // On an environment from plain allocation this read fails until a version is set, so its success
  // shows that the version counts as set here.
  EXPECT_EQ(lib_.GetEnvAttr(std_env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_OV_ODBC3);
  // For a connection it is SQLAllocHandle.
  SQLHANDLE std_dbc = SQL_NULL_HANDLE;
  EXPECT_EQ(lib_.AllocHandleStd(SQL_HANDLE_DBC, std_env, &std_dbc), SQL_SUCCESS);
  EXPECT_EQ(dbc_record(std_dbc)->environment, env_record(std_env));
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, std_dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, std_env), SQL_SUCCESS);
}

// Tracing asked for by the "odbc" section starts with the first environment.
class TraceSettingsTest : public ClientTest {
 protected:
  // Writes the settings before the environment is made, because that is when they are taken up.
  // Freeing the environment gives the trace a call to record if tracing did start.
  std::string traced_with(const std::string& trace_value) {
    const std::string file = dir_.file("odbc.trace");
    write_ini("[odbc]\nTrace=" + trace_value + "\nTraceFile=" + file + "\n", "0");
    SQLHENV env = new_env();
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    return read_file(file);
  }
};

TEST_F(TraceSettingsTest, ANonZeroTraceSwitchesTracingOn) {
  // A hexadecimal value counts as a number, here 16, and any non-zero number means on: the
  // attribute reads back as 1, not 16.
  const std::string traced = traced_with("0x10");
  EXPECT_NE(traced.find("SQLFreeHandle(1,"), std::string::npos) << traced;
  SQLUINTEGER on = 0;
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_TRACE, &on, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(on, 1u);
}

TEST_F(TraceSettingsTest, ZeroOrANonNumberLeavesItOff) {
  // "1x" begins with a digit but is not a number as a whole, so it must not be taken as 1.
  for (const char* value : {"0", "yes", "1x", ""}) {
    EXPECT_EQ(traced_with(value), "") << value;
  }
}

TEST_F(ClientTest, TheEarlyLogMarkerTracesFromTheFirstCall) {
  // The temporary stream closes at the end of this statement, so the marker is complete on disk
  // before the driver's first call. LogDir sends the log into the test's own folder.
  std::ofstream(dir_.file("twvablogstart")) << "{Settings}\nLogDir=" << dir_.path().string() << "\n";
  SQLHENV env = new_env();
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // The log's name ends in the process id, and the driver runs inside the test's process, so
  // getpid() finds it.
  const std::string early = read_file(dir_.file("twvab.log_" + std::to_string(getpid())));
  // The allocation that created the very first handle is already logged, with its null input
  // handle shown as (nil).
  EXPECT_NE(early.find("-SQLAllocHandle(1,(nil),"), std::string::npos) << early;
  EXPECT_NE(early.find("SQLFreeHandle(1,"), std::string::npos) << early;
}

}  // namespace
}  // namespace tw::bridge::client::testing
