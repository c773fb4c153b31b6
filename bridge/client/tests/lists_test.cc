// SQLDataSources and SQLDrivers of the loaded driver, answered from the
// client's own odbc.ini file without a server.
#include <sys/stat.h>

#include <cstring>

#include "bridge/client/tests/client_fixture.h"

namespace tw::bridge::client::testing {
namespace {

// Checks how the driver lists data sources and drivers for an environment that has no connection.
// The fixture makes one environment per test, and each test writes an odbc.ini, walks the list
// with next or names, and compares what comes back. The position in a list belongs to the
// environment and not to the caller, so the order of calls matters and a step left halfway carries
// over into the next call. Other tests call the entry points directly to check cut buffers,
// refused arguments and what reaches the trace.
class ListsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    env_ = new_env();
  }
  void TearDown() override {
    // Goes before the base teardown, while the library is still in use, and fails if a test left a
    // connection on the environment.
    EXPECT_EQ(lib_.FreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    ClientTest::TearDown();
  }

  struct Entry {
    SQLRETURN rc;
    std::string name;
    std::string description;
  };
  // Asks for one entry and copies it into strings, so a result stays valid after later calls. It
  // moves the environment's position on, which means that calling it twice gives two different
  // entries.
  Entry next(SQLUSMALLINT direction) {
    SQLCHAR name[256] = "";
    SQLCHAR description[256] = "";
    SQLSMALLINT name_length = -1;
    SQLSMALLINT description_length = -1;
    const SQLRETURN rc = lib_.DataSources(env_, direction, name, sizeof name, &name_length,
                                          description, sizeof description, &description_length);
    return {rc, reinterpret_cast<char*>(name), reinterpret_cast<char*>(description)};
  }
  // Every name from SQL_FETCH_FIRST (or the direction given) to SQL_NO_DATA.
  std::vector<std::string> names(SQLUSMALLINT first = SQL_FETCH_FIRST) {
    std::vector<std::string> out;
    // The given direction is used only once, then SQL_FETCH_NEXT. Any code but SQL_SUCCESS ends
    // the loop, so a cut name or an error shows up as a list that is too short.
    for (Entry e = next(first); e.rc == SQL_SUCCESS; e = next(SQL_FETCH_NEXT)) out.push_back(e.name);
    return out;
  }
  vabc_env& env() { return *env_record(env_); }

  SQLHENV env_ = nullptr;
};

TEST_F(ListsTest, EveryBracketedSectionIsListedInFileOrder) {
  write_ini(
      "[ODBC Data Sources]\na = Tarnwick Vablink\n\n"
      "[a]\nDescription = first one \nSERVER=localhost\n"
      "  # [commented]\n"
      "[broken\nDescription=not listed\n"
      "{Braced}\nDescription=not a section either\n"
      "[b]\ndescription=second\nDESCRIPTION=second, last value\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"ODBC Data Sources", "a", "b"}));
  // Two steps are needed because the section [ODBC Data Sources] comes first and is listed like
  // any other.
  const Entry a = [&] {
    next(SQL_FETCH_FIRST);
    return next(SQL_FETCH_NEXT);
  }();
  EXPECT_EQ(a.name, "a");
  // The blanks around the value are trimmed. The later descriptions under [broken and {Braced}
  // must not replace this one, although within a section the last description wins, whatever the
  // case of its key, as [b] shows.
  EXPECT_EQ(a.description, "first one");
  const Entry b = next(SQL_FETCH_NEXT);
  EXPECT_EQ(b.description, "second, last value");
  // A section without a description gives an empty one.
  EXPECT_EQ(next(SQL_FETCH_FIRST).description, "");
}

TEST_F(ListsTest, TheListStartsAgainAfterItsEnd) {
  write_ini("[one]\n[two]\n");
  // SQL_FETCH_NEXT on a list not yet started begins at the first entry.
  EXPECT_EQ(names(SQL_FETCH_NEXT), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(env().data_sources, nullptr);  // freed at its end
  EXPECT_EQ(next(SQL_FETCH_NEXT).name, "one");
  // A FETCH_FIRST in the middle starts over, from a new reading of the file.
  write_ini("[three]\n");
  // The file now holds only [three], but the list begun before the rewrite goes on from memory and
  // still gives two.
  EXPECT_EQ(next(SQL_FETCH_NEXT).name, "two");
  EXPECT_EQ(names(SQL_FETCH_FIRST_USER), std::vector<std::string>{"three"});
}

TEST_F(ListsTest, TooLongLinesAndALastLineWithoutNewlineAreSkipped) {
  // With its brackets and newline this line has 1103 characters, and its section must not be
  // listed even under a cut name.
  const std::string long_line = "[" + std::string(1100, 'x') + "]\n";
  // The tail of an over-long line is no line of its own, even where it
  // would read as a section.
  const std::string ghost = "# " + std::string(1021, ' ') + "[ghost]\n";
  // Written directly so that the file ends without a newline after [unended], which is why that
  // section is missing from the expected names.
  std::ofstream(dir_.file("odbc.ini"), std::ios::trunc)
      << "[first]\n" << long_line << ghost << "[after]\n[unended]";
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "after"}));
}

TEST_F(ListsTest, NamesAndDescriptionsAreCutToTheirBuffers) {
  write_ini("[sixsix]\nDescription=abcdefgh\n[b]\nDescription=abcdefgh\n");
  SQLCHAR name[5];
  SQLCHAR description[4] = "zz";
  SQLSMALLINT name_length = 0;
  SQLSMALLINT description_length = 0;
  // The name sixsix has 6 characters and the buffer 5 bytes, so 4 are copied with a closing null,
  // while the length still tells the full 6.
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_FIRST, name, 5, &name_length, description,
                             sizeof description, &description_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "sixs");
  EXPECT_EQ(name_length, 6);
  // The name was cut: the description is not written, no second 01004.
  EXPECT_STREQ(reinterpret_cast<char*>(description), "zz");
  // The full length is reported even though the text was left out, so a caller can size its buffer
  // from it.
  EXPECT_EQ(description_length, 8);
  const std::vector<Diag> d = diags(env().errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "01004");
  EXPECT_EQ(d[0].message, "[]String data, right truncated");

  // The cut entry counts as delivered: the next call gives b and does not repeat sixsix. This time
  // the name fits, and the description is cut to 3 characters and a null.
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_NEXT, name, 5, &name_length, description,
                             sizeof description, &description_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "b");
  EXPECT_STREQ(reinterpret_cast<char*>(description), "abc");
  EXPECT_EQ(states(env().errors), std::vector<std::string>{"01004"});

  // Without buffers nothing is written, not even a length.
  name_length = -5;
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_FIRST, nullptr, 0, &name_length, nullptr, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(name_length, -5);
  // A buffer of size 0 receives nothing but the length.
  name[0] = 'q';
  // One character does not fit into 0 bytes, so this counts as a cut, unlike the null buffer
  // before it, which gives plain SQL_SUCCESS.
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_NEXT, name, 0, &name_length, nullptr, 0, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(name[0], 'q');
  EXPECT_EQ(name_length, 1);
}

TEST_F(ListsTest, BadArgumentsAreRefused) {
  write_ini("[a]\n");
  SQLCHAR name[16];
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_FIRST, name, -1, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(states(env().errors), std::vector<std::string>{"HY090"});
  // The description's size is checked just like the name's, even when the name's size is good.
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_FIRST, name, 16, nullptr, name, -2, nullptr), SQL_ERROR);
  EXPECT_EQ(states(env().errors), std::vector<std::string>{"HY090"});
  // A real ODBC fetch direction, but not one that SQLDataSources takes.
  EXPECT_EQ(lib_.DataSources(env_, SQL_FETCH_PRIOR, name, 16, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  const std::vector<Diag> d = diags(env().errors);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "HY103");
  EXPECT_EQ(d[0].subclass_origin, "ODBC 3.0");
  EXPECT_EQ(d[0].message, "[]Invalid retrieval code");
}

TEST_F(ListsTest, NoReadableFileListsNothing) {
  ASSERT_EQ(std::remove(dir_.file("odbc.ini").c_str()), 0);
  tw::testing::ScopedEnv unset("ODBCINI", dir_.file("missing.ini"));
  // Whatever the machine's own /etc/odbc.ini holds, the test's sections are gone.
  for (const std::string& n : names()) EXPECT_NE(n, "Settings");
  // Reaching the end frees the list here too, whatever it held.
  EXPECT_EQ(env().data_sources, nullptr);
}

TEST_F(ListsTest, SystemSourcesPassOverTheWorkingFoldersFile) {
  // Only odbc.ini in the working folder: a user list has it, a system one not.
  ASSERT_EQ(std::rename(dir_.file("odbc.ini").c_str(), dir_.file("odbc.ini.user").c_str()), 0);
  std::ofstream(dir_.file("odbc.ini")) << "[cwd_only_source]\n";
  ASSERT_EQ(chmod(dir_.file("odbc.ini").c_str(), 0600), 0);
  // Without the variable the driver has to look for the file in its usual places, the working
  // folder among them.
  unsetenv("ODBCINI");
  const std::vector<std::string> user = names(SQL_FETCH_FIRST_USER);
  EXPECT_EQ(user, std::vector<std::string>{"cwd_only_source"});
  // Only the absence of the name is checked, because the machine's own system file may list other
  // sources.
  for (const std::string& n : names(SQL_FETCH_FIRST_SYSTEM)) EXPECT_NE(n, "cwd_only_source");
}

TEST_F(ListsTest, CredentialsOfTheFileNeverReachTheTrace) {
  write_ini("[odbc]\nTraceFile=\n"
            "[secretive]\nDescription=plain\nTARGETAUTH=hunter2\nLOGONAUTH=swordfish\n"
            "LOGONUSER=me\nTARGETUSER=you\n");
  // Tracing on, with an empty trace file: every bit, into the present log.
  EXPECT_EQ(lib_.SetConnectAttr(nullptr, SQL_ATTR_TRACE, as_value(SQL_OPT_TRACE_ON), 0), SQL_SUCCESS);
  // The list keeps them for the connection set-up ...
  EXPECT_EQ(names(), (std::vector<std::string>{"odbc", "secretive"}));
  const std::string log = trace();
  // Proves that the entry of this very section was traced, so the missing passwords below mean
  // they were left out and not that nothing was written.
  EXPECT_NE(log.find("\tServerName:secretive\tDescription:plain\n"), std::string::npos) << log;
  // ... but they are never written.
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("swordfish"), std::string::npos);
}

TEST_F(ListsTest, DriversAlternateBetweenTheEntryAndTheEnd) {
  SQLCHAR description[64];
  // Filled with a visible character so that the two nulls checked below can only come from the
  // driver.
  SQLCHAR attributes[8] = "zzzzzzz";
  SQLSMALLINT description_length = -1;
  SQLSMALLINT attributes_length = -1;
  // Every call asks for SQL_FETCH_FIRST, yet every second one ends the list: the direction does
  // not restart it, only the turn counts.
  const SQLRETURN expected[] = {SQL_SUCCESS, SQL_NO_DATA, SQL_SUCCESS, SQL_NO_DATA};
  for (SQLRETURN rc : expected) {
    EXPECT_EQ(lib_.Drivers(env_, SQL_FETCH_FIRST, description, sizeof description, &description_length,
                           attributes, sizeof attributes, &attributes_length),
              rc);
  }
  // The last call gave SQL_NO_DATA, and the buffers still hold the entry of the call before it.
  EXPECT_STREQ(reinterpret_cast<char*>(description), "Tarnwick Vablink");
  EXPECT_EQ(description_length, 16);
  EXPECT_EQ(attributes[0], '\0');
  EXPECT_EQ(attributes[1], '\0');
  EXPECT_EQ(attributes_length, 0);
  EXPECT_TRUE(diags(env().errors).empty());
}

TEST_F(ListsTest, DriverDescriptionIsCutToItsBuffer) {
  SQLCHAR description[5] = "";
  SQLCHAR attributes[4] = "zz";
  SQLSMALLINT description_length = -1;
  SQLSMALLINT attributes_length = -1;
  // On a fresh environment SQL_FETCH_NEXT gives the entry as well. The attributes have size 0, so
  // their buffer keeps zz while the length is still set to 0.
  EXPECT_EQ(lib_.Drivers(env_, SQL_FETCH_NEXT, description, 5, &description_length, attributes, 0,
                         &attributes_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(description), "Tarn");
  EXPECT_EQ(description_length, 16);
  EXPECT_STREQ(reinterpret_cast<char*>(attributes), "zz");
  EXPECT_EQ(attributes_length, 0);
  EXPECT_EQ(states(env().errors), std::vector<std::string>{"01004"});  // once

  // Room for the description, none for the attributes.
  EXPECT_EQ(lib_.Drivers(env_, SQL_FETCH_FIRST, nullptr, 0, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // The call above used up the SQL_NO_DATA turn, so the next one delivers the entry again.
  SQLCHAR whole[32];
  // The empty attribute list alone is enough to report a cut when its buffer has size 0.
  EXPECT_EQ(lib_.Drivers(env_, SQL_FETCH_FIRST, whole, sizeof whole, nullptr, attributes, 0, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(env().errors), std::vector<std::string>{"01004"});
}

TEST_F(ListsTest, DriversRefuseBadArguments) {
  SQLCHAR text[16];
  struct Case {
    SQLUSMALLINT direction;
    SQLSMALLINT length1;
    SQLSMALLINT length2;
    const char* state;
  };
  // An attributes size of 1 is refused because the two nulls that end such a list do not fit,
  // whereas size 0 is accepted in the test above.
  const Case cases[] = {{SQL_FETCH_FIRST, -1, 4, "HY090"},
                        {SQL_FETCH_FIRST, 16, -1, "HY090"},
                        {SQL_FETCH_FIRST, 16, 1, "HY090"},
                        {SQL_FETCH_LAST, 16, 4, "HY103"}};
  for (const Case& c : cases) {
    EXPECT_EQ(lib_.Drivers(env_, c.direction, text, c.length1, nullptr, text, c.length2, nullptr), SQL_ERROR);
    EXPECT_EQ(states(env().errors), std::vector<std::string>{c.state});
  }
  // A refusal does not move the toggle.
  EXPECT_EQ(env().driver_list_toggle, 0);
}

}  // namespace
}  // namespace tw::bridge::client::testing
