// The server's parts in this process: access lists, the refusal block, the
// settings reader, event lines and the audit trail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/server/tests/server_fixture.h"
#include "bridge/server/vabs.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::bridge::server::testing::read_file;
using tw::bridge::server::testing::write_file;

TEST(AccessLists, WholePrefixesAtDotBoundariesAndDenyWins) {
  struct Case {
    const char* address;
    const char* allow;
    const char* deny;
    int allowed;
  } cases[] = {
      {"10.1.2.3", "", "10.1", 0},
      {"10.10.0.1", "", "10.1", 1},    // 10.1 is not a prefix of 10.10
      {"10.100.0.1", "", "10.1", 1},
      {"10.200.3.4", "", "10.", 0},    // "10." matches every 10.x.x.x
      {"192.168.1.2", "192.168.1.20", "", 0},
      {"192.168.1.200", "192.168.1.20", "", 0},
      {"192.168.1.20", "192.168.1.20", "", 1},
      {"192.168.1.7", "  10.  192.168.1 ", "", 1},
      {"192.168.10.7", "192.168.1", "", 0},
      {"127.0.0.1", "127.", "127.0.0.1", 0},  // deny wins over allow
      {"127.0.0.1", "", "", 1},
      {"127.0.0.1", "   ", "", 1},
      {"127.0.0.1", "10.", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_access_control(' ', c.address, c.allow, c.deny, 0), c.allowed)
        << c.address << " allow '" << c.allow << "' deny '" << c.deny << "'";
  }
  // The last row of the table has the same address and lists and gives 0; the final argument alone
  // turns the answer to 1.
  EXPECT_EQ(check_access_control(' ', "127.0.0.1", "10.", "", 1), 1);  // allow list ignored
}

TEST(Refusal, TextAndDetailCutToFiveHundredTwelveBytes) {
  char block[VABS_REFUSAL_MAX + 1];
  size_t n = build_refusal(block, "Client has too many connections", "127.0.0.1 already has 2 active connections");
  // The returned length counts the closing NUL, so the comparison is by length and includes it.
  EXPECT_EQ(std::string(block, n),
            std::string(4, '\xFF') + "Client has too many connections127.0.0.1 already has 2 active connections" +
                std::string(1, '\0'));
  const std::string text(300, 't');
  const std::string detail(300, 'd');
  // The preamble takes 4 bytes and the text 300, so the detail starts at offset 304. With one byte
  // kept for the NUL, 512 - 304 - 1 = 207 of its 300 bytes fit.
  n = build_refusal(block, text.c_str(), detail.c_str());
  ASSERT_EQ(n, 512u);
  EXPECT_EQ(block[511], '\0');
  EXPECT_EQ(std::string(block + 4, 300), text);
  EXPECT_EQ(std::string(block + 304, 207), std::string(207, 'd'));
}

class Settings : public tw::testing::TempDirTest {
 protected:
  void file(const std::string& lines) { write_file(path_, "{Settings}\n" + lines); }
  int read(const char** error) { return read_ini_settings(vab_ini_settings, error, nullptr, moderate_ini_setting); }
  // Must stay declared before env_: members are initialised in declaration order, and env_ takes
  // its value from this path.
  std::string path_ = dir_.file("twvabserver.ini");
  tw::testing::ScopedEnv env_{"TWVABSERVER_INI", path_};
};

// The expected value is the number in the file, or the default 6 when it is empty or absent, with
// 0x4 added: 0x22 becomes 0x26 and 0 becomes 4. A leading zero means octal, so 010 is 8 and
// becomes 0xC.
TEST_F(Settings, FlagsAlwaysCarryTheMultiprocessBit) {
  const char* error = nullptr;
  struct Case {
    const char* lines;
    uint32_t flags;
  } cases[] = {{"Flags=0x22\n", 0x26}, {"Flags=\n", 6}, {"# nothing\n", 6}, {"Flags=0\n", 4}, {"Flags=010\n", 0xC}};
  for (const Case& c : cases) {
    file(c.lines);
    ASSERT_EQ(read(&error), 0) << error;
    EXPECT_EQ(ini_flags, c.flags) << c.lines;
  }
  file("Flags=0x22\n");
  uint32_t flags = 0;
  EXPECT_EQ(get_flags_from_registry(&flags), 0);
  EXPECT_EQ(flags, 0x26u);
}

// No settings file is written here, and its absence is a success, not an error. The variables are
// globals that another test may have changed, so the read has to put the defaults back itself.
TEST_F(Settings, DefaultsWhenTheFileIsMissing) {
  const char* error = nullptr;
  ASSERT_EQ(read(&error), 0) << error;
  EXPECT_EQ(ini_flags, 6u);
  EXPECT_EQ(ini_port, 8888u);
  EXPECT_EQ(ini_http_port, 8890u);
  EXPECT_STREQ(ini_timeout, "7200");
  EXPECT_STREQ(ini_http_admin, "disabled");
  EXPECT_STREQ(ini_allow_list, "");
  EXPECT_STREQ(listen_address_text(), "127.0.0.1");
  // This asks whether the key stands in the file, so it is 0 even though ini_port has just
  // received its default.
  EXPECT_EQ(check_for_registry_entry("Port"), 0);
}

TEST_F(Settings, BadNumbersFailTheReadWithTheirText) {
  const char* error = nullptr;
  file("Port=12abc\n");
  EXPECT_EQ(read(&error), -1);
  EXPECT_STREQ(error, "invalid ini setting Port = 12abc");
  // Digits too large for the number type get their own message, apart from the one for text that
  // is not a number.
  file("MaxThreadCount=99999999999999999999999\n");
  EXPECT_EQ(read(&error), -1);
  EXPECT_STREQ(error, "Ini setting MaxThreadCount = 99999999999999999999999, out of range");
  EXPECT_EQ(read_ini_settings(nullptr, &error, nullptr, nullptr), -1);
  EXPECT_STREQ(error, "Invalid/NULL ini_settings structure array");
  // With no place to store an error text the result is -2 instead of -1.
  EXPECT_EQ(read_ini_settings(vab_ini_settings, nullptr, nullptr, nullptr), -2);
}

TEST_F(Settings, ListsAddressesAndTextsOfOtherTables) {
  char list[32] = "old";
  uint32_t address = 0;
  uint32_t required = 7;
  ini_setting table[] = {
      {INI_TYPE_LIST, "Item", 0, 0, nullptr, list, sizeof list, 0},
      {INI_TYPE_IPV4, "Address", INI_HAS_DEFAULT, 0, "10.0.0.1", &address, 0, 0},
      {INI_TYPE_NUMBER, "Needed", INI_REQUIRED, 0, nullptr, &required, 0, 0},
      {0, nullptr, 0, 0, nullptr, nullptr, 0, 0},
  };
  const char* error = nullptr;
  file("Item=3\nItem1=alpha\nItem2=\nItem3=gamma\nAddress=192.168.4.5\nNeeded=1\n");
  ASSERT_EQ(read_ini_settings(table, &error, nullptr, nullptr), 0) << error;
  // Item gives the count and Item1 to Item3 the values; the empty Item2 is dropped without leaving
  // a doubled comma.
  EXPECT_STREQ(list, "alpha,gamma");
  // The bytes in memory are C0 A8 04 05, which a little-endian machine reads as 0x0504A8C0.
  EXPECT_EQ(address, 0x0504A8C0u);  // network order
  // Needed is missing here too, but the text reported is that of Address, the earlier row. The bad
  // count of Item supplies no error text.
  file("Item=x\nAddress=300.1.1.1\n");
  std::snprintf(list, sizeof list, "kept");
  EXPECT_EQ(read_ini_settings(table, &error, nullptr, nullptr), -1);
  EXPECT_STREQ(list, "kept");  // a count that does not parse leaves it
  EXPECT_STREQ(error, "invalid ini setting Address = 300.1.1.1");
  // Address is absent but has a default, so the required row is the one that fails.
  file("Item=\n");
  EXPECT_EQ(read_ini_settings(table, &error, nullptr, nullptr), -1);
  EXPECT_STREQ(error, "ini setting Needed cannot be found");
  // The first read stored 1, so a required key that is missing clears its destination.
  EXPECT_EQ(required, 0u);
}

TEST_F(Settings, PortsAndGetters) {
  unsigned long port = 0;
  EXPECT_EQ(valid_port("70000", &port), 0);
  EXPECT_EQ(port & 0xFFFFu, 4464u);
  EXPECT_EQ(valid_port("x1", &port), -1);
  EXPECT_EQ(valid_port("", &port), -1);
  // There is no call of read() in this test: the getters take their values from the file
  // themselves.
  file("Port=9001\nHTTPAdmin=" + std::string(150, 'a') + "\nTimeout=\nLogging=0x800zz\nCount=12\n");
  EXPECT_EQ(get_port_from_registry(&port, 1), 0);
  EXPECT_EQ(port, 9001u);
  // 1 asks for Port and 0 for the HTTP port, which this file leaves at its default.
  EXPECT_EQ(get_port_from_registry(&port, 0), 0);
  EXPECT_EQ(port, 8890u);
  char text[100];
  // The value has 150 characters and the buffer 100 bytes; the getter reports failure.
  EXPECT_EQ(get_httpadmin_from_registry(text, sizeof text), -2);
  EXPECT_EQ(get_timeout_from_registry(text, sizeof text), 0);  // the default for an empty value
  EXPECT_STREQ(text, "7200");
  // Trailing letters are tolerated here and the leading 0x800 counts, whereas Port=12abc fails a
  // full read.
  EXPECT_EQ(get_logging_from_registry(), 0x800u);
  unsigned long v = 0;
  // The result is 1 when the key was found and 0 when the caller's default was used.
  EXPECT_EQ(get_ulong_from_registry("Count", &v, 3), 1);
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(get_ulong_from_registry("Absent", &v, 3), 0);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(check_for_registry_entry("Port"), 1);
}

// Standard error of this process goes to a file while the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : path_(path) {
    // Text still buffered belongs to the old destination, so it is flushed before the descriptor
    // is switched.
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading, so later output goes to the real standard error and is not in
  // the file.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    // Both text() and the destructor come here; saved_ is -1 after the first time, which makes the
    // second call do nothing.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Of the 120 calls, one is written and 50 are folded, twice over, then one more is written: 1 + 50
// + 1 + 50 + 1 leaves 17. Those are reported when a different event arrives. The code picks the
// wording around the texts, and an unknown code writes the first text as it is.
TEST(Events, RepeatsAreFoldedByFifty) {
  tw::testing::TempDir dir;
  CapturedStderr err(dir.file("stderr.txt"));
  for (int i = 0; i < 120; ++i) report_event(0, 1, 0xc0020201u, "same text", nullptr);
  report_event(0, 2, 0x80020261u, "10.0.0.9", "due to access control rule");
  report_event(0, 2, 0x12345678u, "verbatim", nullptr);
  report_event(0, 2, 0xc0020161u, "64", "thread entry");
  EXPECT_EQ(err.text(),
            "same text\nLast message repeated 50 times\nsame text\nLast message repeated 50 times\n"
            "same text\nLast message repeated 17 times\n"
            "Client (10.0.0.9) denied access - due to access control rule\nverbatim\n"
            "Insufficient virtual memory allocating 64 bytes for thread entry\n");
}

// An empty "LogDir" means the system's temporary folder, never the root.
TEST(LogFolder, EmptyMeansTheTemporaryFolder) {
  {
    tw::testing::ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_STREQ(vabs_log_folder(""), "/var/tmp/x");
    EXPECT_STREQ(vabs_log_folder("/srv/logs"), "/srv/logs");
  }
  // A TMPDIR that is set but empty counts as unset, and a NULL folder is treated like an empty
  // one.
  tw::testing::ScopedEnv tmp("TMPDIR", "");
  EXPECT_STREQ(vabs_log_folder(nullptr), "/tmp");
}

class Audit : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir_.path().c_str());
    // Closing after the folder is set makes the next event open its file there, not go on with one
    // opened earlier.
    audit_close();
  }
  void TearDown() override {
    audit_close();
    ini_log_dir[0] = '\0';
  }
  std::string path_ = dir_.file("twvab_access.log");
};

TEST_F(Audit, LinesAndAPrivateFile) {
  audit_event(VABS_EVENT_CONNECT, "10.0.0.5", nullptr);
  audit_event(VABS_EVENT_REFUSED_MAXCLIENTCONNECT, "10.0.0.5", "host.example");
  audit_event(VABS_EVENT_AUTH_DENIED, "10.0.0.5", "unknown");
  audit_event(VABS_EVENT_ODBC_CONNECT, "10.0.0.5", nullptr);
  // The file is closed before it is read, so that buffered lines have reached it.
  audit_close();
  const std::string text = read_file(path_);
  // "Sun, 27 Dec 2026 09:30:00 GMT CONNECT 10.0.0.5(unknown)"
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      text, testing::internal::RE("^[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                  "GMT CONNECT 10\\.0\\.0\\.5\\(unknown\\)\n")))
      << text;
  EXPECT_NE(text.find(" GMT REFUSED_MAXCLIENTCONNECT 10.0.0.5(host.example)\n"), std::string::npos);
  EXPECT_NE(text.find(" GMT AUTH_DENIED 10.0.0.5(unknown)\n"), std::string::npos);
  // The ODBC_CONNECT event has no line format of its own and gives this bare line, without date or
  // address.
  EXPECT_NE(text.find("\nUnrecognised event\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(vabs_event_id2name(6), "DISCONNECT");
  EXPECT_EQ(vabs_event_name2id("REFUSED_BY_RULE"), 2);
  // Names are matched by case; 0 means no such event, as the identifiers start at 1.
  EXPECT_EQ(vabs_event_name2id("connect"), 0);
}

// The log's path is already a symbolic link when the first event opens it. The open must fail,
// leaving the target empty and an error line naming the path on standard error.
TEST_F(Audit, ALinkAtThePathIsNotFollowed) {
  const std::string target = dir_.file("elsewhere");
  write_file(target, "");
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  CapturedStderr err(dir_.file("stderr.txt"));
  audit_event(VABS_EVENT_CONNECT, "10.0.0.5", nullptr);
  const std::string lines = err.text();
  EXPECT_EQ(read_file(target), "");
  EXPECT_NE(lines.find(path_ + " File Error (Failed to open for create/append - "), std::string::npos) << lines;
}

}  // namespace
