// Allocating and freeing the client's handles through the loaded driver:
// the orders the ODBC rules allow, the handle check, and statements and
// descriptors on a connection that is not connected.
#include <cstring>
#include <set>

#include "bridge/client/tests/client_fixture.h"
#include "tw/testing/exports.h"

namespace tw::bridge::client::testing {
namespace {

// Drives the client library's handle functions and checks both their return codes and the records
// behind the handles. The tests get environments and connections from new_env and new_dbc, call
// the entry points through lib_, and read list links, starting values and diagnostics straight
// from env_record and dbc_record. An environment can go only after its connections, so the tests
// that make connections free those first, and these last frees also show that the refused calls
// before them did no damage. The trace tests look for exact lines in the log, and the first test
// compares the library's exported names with the listed ones.
TEST_F(ClientTest, LibraryExportsExactlyItsEntryPoints) {
  EXPECT_EQ(tw::testing::exported_names(kClientLibrary),
            tw::testing::listed_names(TW_VABCLIENT_EXPORTS_DIR));
}

TEST_F(ClientTest, EnvironmentsAndConnectionsAreFreedInEveryAllowedOrder) {
  SQLHENV a = new_env();
  SQLHENV b = new_env();
  std::vector<SQLHDBC> da, db;
  // Two environments with lists of their own: frees in one list must not disturb the links of the
  // other.
  for (int i = 0; i < 4; ++i) da.push_back(new_dbc(a));
  for (int i = 0; i < 3; ++i) db.push_back(new_dbc(b));
  EXPECT_EQ(dbc_record(da[0])->environment, env_record(a));
  EXPECT_EQ(env_record(a)->first_connection, dbc_record(da[3]));  // the newest first

  // An environment with connections, even never connected ones, stays.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, a), SQL_ERROR);
  // HY010 is ODBC's function sequence error. The refusal must leave the environment and its list
  // whole, since the frees below still work on them.
  EXPECT_EQ(states(env_record(a)->errors), std::vector<std::string>{"HY010"});

  // The middle, the head, the tail of one environment's list; the other
  // environment's connections in the order they were made.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, da[1]), SQL_SUCCESS);
  // With da[1] gone the list runs da[3], da[2], da[0]. Freeing its head must move first_connection
  // on to da[2], and freeing the tail da[0] must then clear da[2]'s next pointer.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, da[3]), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, da[0]), SQL_SUCCESS);
  // New connections go in at the head, so freeing in the order of making takes the tail each time
  // until the list is empty.
  for (SQLHDBC d : db) EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, b), SQL_SUCCESS);

  // The survivor is intact: its list holds it alone and it still works.
  EXPECT_EQ(env_record(a)->first_connection, dbc_record(da[2]));
  EXPECT_EQ(dbc_record(da[2])->next, nullptr);
  EXPECT_EQ(dbc_record(da[2])->previous, nullptr);
  // A new connection still links in at the head, in front of da[2], so the free of da[2] below
  // removes a tail again.
  SQLHDBC late = new_dbc(a);
  EXPECT_EQ(lib_.SetConnectAttr(da[2], SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, da[2]), SQL_SUCCESS);
  // Freeing da[2] is not enough: late still belongs to this environment, so it is refused until
  // late has gone too.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, a), SQL_ERROR);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, late), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, a), SQL_SUCCESS);
}

TEST_F(ClientTest, FreedHandlesAreRefusedWithoutBeingRead) {
  // Under AddressSanitizer a read through a freed handle fails the test.
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  // Made while env and dbc are still live, so it cannot share an address with either. It is the
  // environment that must keep working after the refusals.
  SQLHENV other = new_env();
  // These two are assertions because all the refusals below mean something only if the handles
  // were really freed.
  ASSERT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  ASSERT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

  SQLHANDLE out = as_value(0x1234);
  SQLINTEGER value = 0;
  SQLCHAR name[32];
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DESC, dbc, &out), SQL_INVALID_HANDLE);
  // An invalid input handle leaves the output cell alone, so the marker 0x1234 survives three
  // refused allocations. A valid connection that is merely not connected has the cell set to null
  // instead.
  EXPECT_EQ(out, as_value(0x1234));
  EXPECT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.GetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.GetEnvAttr(env, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.DataSources(env, SQL_FETCH_FIRST, name, sizeof name, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.Drivers(env, SQL_FETCH_FIRST, name, sizeof name, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);

  // A handle made after the others is a live one.
  SQLHDBC fresh = new_dbc(other);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, fresh), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, other), SQL_SUCCESS);
}

TEST_F(ClientTest, ForeignAndForgedHandlesAreRefused) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  // Records that carry the right tags but were never handed out.
  vabc_env fake_env{};
  std::memcpy(fake_env.tag, VABC_ENV_TAG, 4);
  vabc_dbc fake_dbc{};
  std::memcpy(fake_dbc.tag, VABC_DBC_TAG, 4);
  // A live parent makes the forged connection look consistent. It must still be refused, so
  // neither the tag nor a plausible environment is enough to pass the handle check.
  fake_dbc.environment = env_record(env);
  SQLHANDLE out = SQL_NULL_HANDLE;
  SQLINTEGER value = 0;

  struct Case {
    SQLSMALLINT type;
    SQLHANDLE handle;
  };
  // Forged records, live handles given as another kind, nulls, and types on either side of the
  // range 1 to 4. An unknown type counts as an invalid handle here even with a live environment,
  // whereas AllocHandle answers it with SQL_ERROR.
  const Case frees[] = {{SQL_HANDLE_ENV, &fake_env}, {SQL_HANDLE_DBC, &fake_dbc},
                        {SQL_HANDLE_ENV, dbc},       {SQL_HANDLE_DBC, env},
                        {SQL_HANDLE_STMT, dbc},      {SQL_HANDLE_DESC, dbc},
                        {SQL_HANDLE_ENV, nullptr},   {SQL_HANDLE_DBC, nullptr},
                        {5, env},                    {0, env}};
  for (const Case& c : frees) {
    EXPECT_EQ(lib_.FreeHandle(c.type, c.handle), SQL_INVALID_HANDLE) << c.type;
  }
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, &fake_env, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, dbc, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, &fake_dbc, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.SetConnectAttr(&fake_dbc, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.SetConnectAttr(env, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.GetConnectAttr(nullptr, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.SetEnvAttr(&fake_env, SQL_ATTR_CP_MATCH, as_value(1), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.SetEnvAttr(dbc, SQL_ATTR_CP_MATCH, as_value(1), 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.GetEnvAttr(dbc, SQL_ATTR_CP_MATCH, &value, 0, nullptr), SQL_INVALID_HANDLE);

  // A handle type outside 1 to 4 makes nothing.
  EXPECT_EQ(lib_.AllocHandle(0, SQL_NULL_HANDLE, &out), SQL_ERROR);
  EXPECT_EQ(lib_.AllocHandle(5, dbc, &out), SQL_ERROR);
  EXPECT_EQ(out, static_cast<SQLHANDLE>(SQL_NULL_HANDLE));

  // Both handles were passed above as the wrong kind. That they still free normally shows that the
  // refusals changed nothing in them.
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ClientTest, StatementsAndDescriptorsNeedAConnectedConnection) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  // Both kinds take the same path. On the second pass the single 08003 record also proves that the
  // HY009 left by the first pass was cleared when the new call began.
  for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    SQLHANDLE out = as_value(0x1234);
    EXPECT_EQ(lib_.AllocHandle(type, dbc, &out), SQL_ERROR);
    // The connection handle itself is valid, so the failed allocation overwrites the marker with
    // null and the caller is not left with a stale value.
    EXPECT_EQ(out, static_cast<SQLHANDLE>(SQL_NULL_HANDLE));
    const std::vector<Diag> d = diags(dbc_record(dbc)->errors);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].state, "08003");
    EXPECT_EQ(d[0].message, "[Tarnwick ODBC (Client)]Connection does not exist");
    EXPECT_EQ(d[0].native, 0);
    EXPECT_EQ(d[0].class_origin, "ISO 9075");
    EXPECT_EQ(d[0].subclass_origin, "ISO 9075");

    // The missing output address is reported before the missing connection: HY009 comes alone,
    // although 08003 would apply as well.
    EXPECT_EQ(lib_.AllocHandle(type, dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(states(dbc_record(dbc)->errors), std::vector<std::string>{"HY009"});
  }
  // Four failed allocations must not leave a half-made record linked to the connection.
  EXPECT_EQ(dbc_record(dbc)->first_statement, nullptr);
  EXPECT_EQ(dbc_record(dbc)->first_descriptor, nullptr);
  // The next call starts with no diagnostics.
  EXPECT_EQ(lib_.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_SUCCESS);
  EXPECT_TRUE(diags(dbc_record(dbc)->errors).empty());
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ClientTest, AllocationWithoutAnOutputAddress) {
  // Without an environment there is no record to hold a diagnostic, so only the return code can be
  // checked. For a connection the parent environment holds it, as read below.
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  EXPECT_EQ(lib_.AllocHandleStd(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  SQLHENV env = new_env();
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
  const std::vector<Diag> d = diags(env_record(env)->errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "HY009");
  // Diagnostics of an environment name no component and no server.
  EXPECT_EQ(d[0].message, "[]Invalid use of null pointer");
  EXPECT_EQ(d[0].server_name, "");
  // The address is refused without linking a connection that nobody could free; otherwise the
  // environment could not be freed in the next step.
  EXPECT_EQ(env_record(env)->first_connection, nullptr);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ClientTest, NewRecordsHoldTheirStartingValues) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  const vabc_env& e = *env_record(env);
  // Tags are four bytes padded with a blank and are compared by length, not as strings.
  EXPECT_EQ(std::memcmp(e.tag, "ENV ", 4), 0);
  EXPECT_EQ(e.odbc_version, 3);
  EXPECT_EQ(e.output_nts, 1);
  EXPECT_EQ(e.cp_match, 0);
  EXPECT_EQ(e.set_attributes, 0);
  // The error list carries the type of its owner, 1 for an environment and 2 for a connection, the
  // values of SQL_HANDLE_ENV and SQL_HANDLE_DBC.
  EXPECT_EQ(e.errors.handle_type, 1);
  EXPECT_EQ(e.errors.current_record, -1);
  const vabc_dbc& c = *dbc_record(dbc);
  EXPECT_EQ(std::memcmp(c.tag, "DBC ", 4), 0);
  EXPECT_EQ(c.rpc_link, nullptr);
  // ODBC's default: autocommit is on until the application turns it off.
  EXPECT_EQ(c.autocommit, 1);
  EXPECT_EQ(c.login_timeout, 15);
  EXPECT_EQ(c.odbc_cursors, 2);
  EXPECT_EQ(c.param_count_support, -1);
  EXPECT_EQ(c.default_param_size, 255);
  EXPECT_EQ(c.option_bits, VABC_OPT_METADATABLOCKFETCH);
  EXPECT_EQ(c.max_bookmark_size, 32);
  EXPECT_EQ(c.net_rcvlowat, -1);
  EXPECT_EQ(c.net_connect_retry_count, -1);
  // No bit is set at the start, so the defaults above do not count as attributes the application
  // has set.
  EXPECT_EQ(c.cached_attributes, 0);
  EXPECT_EQ(c.errors.handle_type, 2);
  // The installer library of the driver manager is open for the connection.
  EXPECT_NE(c.installer_library, nullptr);
  EXPECT_NE(c.profile_function, nullptr);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(ClientTest, EntryAndExitLinesAreTraced) {
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  SQLHANDLE out = SQL_NULL_HANDLE;
  // This call and the next two each fail in a different way, to bring a different exit line into
  // the trace.
  EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
  EXPECT_EQ(lib_.AllocHandle(9, dbc, &out), SQL_ERROR);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, env), SQL_INVALID_HANDLE);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  const std::string log = trace();
  char line[128];
  // The exit line of a successful allocation shows the type, the input handle and the new handle,
  // here 2 for a connection, then env and dbc.
  std::snprintf(line, sizeof line, "-SQLAllocHandle(2,%p,%p)=0\n", env, dbc);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The entry line has no leading dash and shows the address of the output cell, since there is no
  // handle to show yet.
  std::snprintf(line, sizeof line, "SQLAllocHandle(3, %p, %p)\n", dbc, static_cast<void*>(&out));
  EXPECT_NE(log.find(line), std::string::npos) << log;
  for (const char* expected :
       {"-SQLAllocHandle()=SQL_ERROR (not RPC connected)\n",
        "-SQLAllocHandle()=SQL_ERROR (invalid handle type)\n",
        "-SQLFreeHandle()=SQL_INVALID_HANDLE\n", "-SQLFreeHandle()=0\n"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << log;
  }
}

// The entry line of SQLGetInfo names the information type by its ODBC 3
// name where it has one, else gives its number.
TEST_F(ClientTest, GetInfoEntryLinesNameTheInformationType) {
  struct Case {
    SQLUSMALLINT type;
    const char* shown;
  };
  // The last three have no name and are shown as numbers: 174 lies just past the named 173, and
  // 65535 is the largest value the type can hold.
  const Case cases[] = {
      {0, "SQL_MAX_DRIVER_CONNECTIONS"}, {5, "SQL_DRIVER_HSTMT"},       {12, "SQL_ODBC_SAG_CLI_CONFORMANCE"},
      {39, "SQL_SCHEMA_TERM"},           {40, "SQL_PROCEDURE_TERM"},     {73, "SQL_INTEGRITY"},
      {114, "SQL_CATALOG_LOCATION"},     {173, "SQL_CONVERT_GUID"},      {1750, "SQL_DTC_TRANSITION_COST"},
      {10022, "SQL_MAX_ASYNC_CONCURRENT_STATEMENTS"},                    {10025, "SQL_ASYNC_NOTIFICATION"},
      {174, "174"},                      {9999, "9999"},                 {65535, "65535"},
  };
  SQLHENV env = new_env();
  SQLHDBC dbc = new_dbc(env);
  char value[16];
  // The return codes are ignored because the connection is not connected; only the entry lines
  // matter.
  for (const Case& c : cases) lib_.GetInfo(dbc, c.type, value, sizeof value, nullptr);
  const std::string log = trace();
  for (const Case& c : cases) {
    char line[128];
    // For type 5 the line holds 5[SQL_DRIVER_HSTMT], for 174 it holds 174[174]. The 16 is the size
    // of value, and (nil) is how glibc prints the null length pointer.
    std::snprintf(line, sizeof line, "SQLGetInfo(%p,%u[%s],%p,16,(nil))\n", dbc, c.type, c.shown,
                  static_cast<void*>(value));
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
}  // namespace tw::bridge::client::testing
