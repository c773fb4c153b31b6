/*
 * Checks how the ini file for a data source is chosen, and the helpers around that choice: the
 * section search, the trimming of blanks, the service lookup and the loading of the unixODBC
 * libraries. The search tests lay out files in a working and a home folder, then call choose(),
 * which turns the outcome into one string. Candidates are tried in a fixed order and must define
 * the data source, belong to an accepted owner and not be writable by others. If none is left, the
 * reads go to the driver manager when a registry and a profile function were given; without them
 * the search fails.
 */
#include "bridge/common/vab_ini.h"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/common/tests/bridge_fixture.h"
#include "tw/testing/scoped_env.h"

namespace {

using tw::bridge::testing::BridgeTest;
using tw::bridge::testing::read_file;
using tw::bridge::testing::write_file;
using tw::testing::ScopedEnv;

// A data source name no machine's /etc/odbc.ini defines.
constexpr const char* kDsn = "TwBridgeSearchDsn";

// A working folder and a home folder inside the test folder, with ODBCINI
// and ODBCSYSINI pointing into it.
class IniSearch : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    work_ = dir_.file("work");
    home_ = dir_.file("home");
    std::filesystem::create_directory(work_);
    std::filesystem::create_directory(home_);
    // The current folder belongs to the whole process, so it is kept here for TearDown to put
    // back.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
  }
  void TearDown() override {
    // Goes back before the base class cleans up, so that the process does not stay in a folder of
    // this test.
    std::filesystem::current_path(old_cwd_);
    BridgeTest::TearDown();
  }

  // A private file defining the given sections.
  std::string ini(const std::string& path, const std::string& section) {
    write_file(path, "[" + section + "]\nDriver=x\n");
    // The search refuses files that group or others can write, so the mode is set outright and
    // does not depend on the umask.
    chmod(path.c_str(), 0600);
    return path;
  }

  // The chosen path, "" for the hand-over, "-1" for a failure.
  std::string choose(const char* dsn, uint32_t flags = 0, registry* reg = nullptr,
                     registry_profile_function profile = nullptr, uint32_t size = 1024) {
    // The start values here and in length show that the search wrote both: without them an empty
    // path could be mistaken for a hand-over. The size passed may be smaller than this array but
    // must not exceed it.
    char path[1024] = "unchanged";
    uint32_t length = 99;
    if (choose_ini_source(reg, profile, path, size, &length, flags, dsn) != 0) return "-1";
    EXPECT_EQ(length, std::string(path).size());
    return path;
  }

  std::string work_, home_;
  std::filesystem::path old_cwd_;
  ScopedEnv home_env_{"HOME", dir_.file("home")};
  // Names a file that is not created here, so ODBCINI offers no candidate until a test sets it to
  // another file.
  ScopedEnv odbcini_{"ODBCINI", dir_.file("none.ini")};
  ScopedEnv odbcsysini_{"ODBCSYSINI", dir_.path().string()};
};

TEST_F(IniSearch, TheOrderOfTheCandidates) {
  const std::string env = ini(dir_.file("env.ini"), kDsn);
  const std::string cwd_plain = ini(work_ + "/odbc.ini", kDsn);
  const std::string cwd_dot = ini(work_ + "/.odbc.ini", kDsn);
  const std::string home_plain = ini(home_ + "/odbc.ini", kDsn);
  const std::string home_dot = ini(home_ + "/.odbc.ini", kDsn);
  ScopedEnv odbcini("ODBCINI", env);
  // Each found file is taken in turn as the ones before it go.
  for (const std::string& expected : {env, cwd_plain, cwd_dot, home_plain, home_dot}) {
    EXPECT_EQ(choose(kDsn), expected);
    std::filesystem::remove(expected);
  }
  // With all five files gone and neither registry nor profile function given, there is nothing to
  // hand the reads to.
  EXPECT_EQ(choose(kDsn), "-1");
}

TEST_F(IniSearch, ACandidateWithoutTheDataSourceIsPassedOver) {
  // This file comes first in the order but defines only "Other", so a search for kDsn has to go on
  // to the working folder.
  ScopedEnv odbcini("ODBCINI", ini(dir_.file("env.ini"), "Other"));
  const std::string cwd_plain = ini(work_ + "/odbc.ini", kDsn);
  EXPECT_EQ(choose(kDsn), cwd_plain);
  // Without a data source the first readable file is taken.
  EXPECT_EQ(choose(nullptr), dir_.file("env.ini"));
}

TEST_F(IniSearch, SystemOnlySkipsTheWorkingAndHomeFolders) {
  ini(work_ + "/odbc.ini", kDsn);
  ini(home_ + "/.odbc.ini", kDsn);
  EXPECT_EQ(choose(kDsn, VAB_INI_SYSTEM_ONLY), "-1");
  // The file named by ODBCINI still counts.
  ScopedEnv odbcini("ODBCINI", ini(dir_.file("env.ini"), kDsn));
  EXPECT_EQ(choose(kDsn, VAB_INI_SYSTEM_ONLY), dir_.file("env.ini"));
}

TEST_F(IniSearch, FilesOthersCanWriteOrAreNoFilesAreNotTaken) {
  const std::string shared = ini(work_ + "/odbc.ini", kDsn);
  // 0620 lets the group write and 0602 below lets everyone else write; either bit alone rules a
  // file out, and the search goes on to the home folder.
  chmod(shared.c_str(), 0620);
  const std::string world = ini(work_ + "/.odbc.ini", kDsn);
  chmod(world.c_str(), 0602);
  const std::string own = ini(home_ + "/odbc.ini", kDsn);
  EXPECT_EQ(choose(kDsn), own);
  chmod(own.c_str(), 0660);
  EXPECT_EQ(choose(kDsn), "-1");
  // Readable by others is fine: only writing matters.
  chmod(own.c_str(), 0644);
  EXPECT_EQ(choose(kDsn), own);
}

TEST_F(IniSearch, AFileOfAnotherUserIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  const std::string foreign = ini(work_ + "/odbc.ini", kDsn);
  // The mode stays 0600 and root can still read the file, so the owner is the one thing that rules
  // it out.
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(choose(kDsn), "-1");
}

TEST_F(IniSearch, TooSmallABufferOrNoBufferFails) {
  const std::string path = ini(work_ + "/odbc.ini", kDsn);
  // The size counts the ending NUL. One byte less must fail rather than give a cut path, which
  // could name another file.
  const uint32_t exact = static_cast<uint32_t>(path.size() + 1);
  EXPECT_EQ(choose(kDsn, 0, nullptr, nullptr, exact), path);
  EXPECT_EQ(choose(kDsn, 0, nullptr, nullptr, exact - 1), "-1");
  EXPECT_EQ(choose_ini_source(nullptr, nullptr, nullptr, 10, nullptr, 0, kDsn), -1);
}

TEST_F(IniSearch, NothingFoundHandsTheReadsToTheDriverManager) {
  // The real installer library reads ODBCSYSINI/ODBCINI's data sources.
  write_file(dir_.file("user.ini"), std::string("[") + kDsn + "]\nServer=dm-host\n");
  ScopedEnv odbcini("ODBCINI", dir_.file("user.ini"));
  registry_profile_function profile = nullptr;
  // Asking for the profile function makes this load the installer library.
  void* library = init_unixodbc_functions(&profile, nullptr);
  ASSERT_NE(library, nullptr);
  ASSERT_NE(profile, nullptr);
  registry* reg = open_registry();
  ASSERT_NE(reg, nullptr);
  // An empty path with a result of 0 is the hand-over: the registry now holds the profile
  // function, and later reads go through it.
  EXPECT_EQ(choose("NoSuchDsnAnywhere", 0, reg, profile), "");
  EXPECT_EQ(reg->ini_function, profile);
  set_dsn(reg, kDsn);
  char value[64];
  // The default is empty, so "dm-host" can only have come from user.ini.
  get_profile_string(reg, TW_REGISTRY_SQUARE, kDsn, "Server", "", value, sizeof value);
  EXPECT_STREQ(value, "dm-host");
  close_registry(reg);
  // Left loaded: unixODBC keeps its cache of the files it read in its own
  // globals, which unloading it would leave unreachable.
  (void)library;
}

TEST_F(IniSearch, TracesTheSearch) {
  vablog = VABLOG_INTERNAL | VABLOG_ENTRY | VABLOG_EXIT | VABLOG_CONNECT;
  ini(work_ + "/odbc.ini", "Other");
  const std::string chosen = ini(home_ + "/odbc.ini", kDsn);
  EXPECT_EQ(choose(kDsn), chosen);
  // Closed first, so that buffered lines are in the file before it is read.
  log_close();
  const std::string text = read_file(fallback_log());
  EXPECT_NE(text.find("\t^choose_ini_source("), std::string::npos) << text;
  // The 0 between the commas is the flags argument. The file in the working folder is found and
  // then searched, but it defines only "Other", so the trace goes on to the home folder.
  EXPECT_NE(text.find(",0," + std::string(kDsn) + ")\n\t./odbc.ini found\n\tfile_defines_dsn("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t~/odbc.ini found\n"), std::string::npos) << text;
  EXPECT_NE(text.find(chosen + " defines " + kDsn + "\n\t-file_defines_dsn()=1\n"
                      "\t-^choose_ini_source()=0\n"),
            std::string::npos)
      << text;
}

class DefinesDsn : public BridgeTest {};

TEST_F(DefinesDsn, SectionLines) {
  // Blanks before the bracket, letter case and words after the bracket do not matter. Blanks
  // inside the brackets do, and the section line must end in a newline.
  struct Case {
    const char* content;
    int32_t defined;
  } cases[] = {
      {"[MyDsn]\n", 1},
      {"  [mydsn]  \t\n", 1},
      {"[MYDSN] trailing words\n", 1},
      {"[ MyDsn ]\n", 0},
      {"[MyDsn", 0},
      {"[MyDsn]", 0},                   // the last line has no newline
      {"[Other]\nMyDsn=1\n[MyDsnX]\n", 0},
      {"; [MyDsn]\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    write_file(dir_.file("f.ini"), c.content);
    EXPECT_EQ(file_defines_dsn("MyDsn", dir_.file("f.ini").c_str()), c.defined) << c.content;
  }
  EXPECT_EQ(file_defines_dsn("MyDsn", dir_.file("absent.ini").c_str()), 0);
}

TEST_F(DefinesDsn, TheTailOfAnOverlongLineIsNoSection) {
  // "Key=" and 1019 letters make 1023 characters, so a reader taking lines in pieces of that
  // length would see "[MyDsn]" at the start of the next piece. It must still count as the middle
  // of a line.
  write_file(dir_.file("f.ini"), "Key=" + std::string(1019, 'v') + "[MyDsn]\n");
  EXPECT_EQ(file_defines_dsn("MyDsn", dir_.file("f.ini").c_str()), 0);
  // After an overlong line the search has to pick up again at the next real line.
  write_file(dir_.file("f.ini"), "Key=" + std::string(2000, 'v') + "\n[MyDsn]\n");
  EXPECT_EQ(file_defines_dsn("MyDsn", dir_.file("f.ini").c_str()), 1);
}

TEST(Whitespace, RemovedAtBothEnds) {
  // At most one newline is removed from the end, so "x\n\n" keeps its first one.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  a b \t\n", "a b"}, {"x\n\n", "x\n"}, {"\t\t", ""}, {"", ""}, {"plain", "plain"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    remove_leadtrail_whitespace(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
  remove_leadtrail_whitespace(nullptr);
}

TEST(Services, NamesAndNumbers) {
  char buffer[16] = "";
  // Size 5 just holds four digits and the NUL; with 4 the lookup fails even though the number
  // itself is valid.
  EXPECT_EQ(lookup_service("8888", buffer, 5), 8888);
  EXPECT_STREQ(buffer, "8888");
  EXPECT_EQ(lookup_service("8888", buffer, 4), -1);
  EXPECT_EQ(lookup_service("8888x", buffer, 16), -1);
  EXPECT_EQ(lookup_service("", buffer, 16), -1);
  EXPECT_EQ(lookup_service(nullptr, buffer, 16), -1);
  // A null buffer of size 0 is allowed when only the number is wanted, so these cases test the
  // range of 0 to 65535 alone.
  EXPECT_EQ(lookup_service("-5", nullptr, 0), -1);
  EXPECT_EQ(lookup_service("65536", nullptr, 0), -1);
  // Too large even for 64 bits, so an overflow in the conversion must not wrap round to a valid
  // port.
  EXPECT_EQ(lookup_service("99999999999999999999", nullptr, 0), -1);
  EXPECT_EQ(lookup_service("0", nullptr, 0), 0);
  EXPECT_EQ(lookup_service("65535", nullptr, 0), 65535);
  // The services table differs between machines, so the name is tested only where it is known. The
  // buffer then receives the number as text, not the name.
  if (getservbyname("ssh", "tcp") != nullptr) {
    EXPECT_EQ(lookup_service("ssh", buffer, 16), 22);
    EXPECT_STREQ(buffer, "22");
  }
}

TEST(DriverManager, BindsEachLibraryByItsSoname) {
  vab_data_sources_function data_sources = nullptr;
  void* odbc = init_unixodbc_functions(nullptr, &data_sources);
  ASSERT_NE(odbc, nullptr);
  EXPECT_NE(data_sources, nullptr);
  term_unixodbc_functions(odbc);
  // The installer library has no SQLDataSources: the pointer stays as it was.
  registry_profile_function profile = nullptr;
  data_sources = nullptr;
  void* inst = init_unixodbc_functions(&profile, &data_sources);
  ASSERT_NE(inst, nullptr);
  EXPECT_NE(profile, nullptr);
  // Asking for both functions loads the installer library, as asking for the profile function
  // alone does.
  EXPECT_EQ(data_sources, nullptr);
  term_unixodbc_functions(inst);
  term_unixodbc_functions(nullptr);
}

}  // namespace
