#include "support/tw_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/tests/registry_ptr.h"
#include "tw/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path golden_dir = fs::path(TW_SUPPORT_SOURCE_DIR) / "tests" / "golden" / "settings";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class SettingsWrite : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    reg_.reset(open_registry());
    ASSERT_NE(reg_, nullptr);
    path_ = dir_.file("twvabserver.ini");
    set_config(reg_.get(), path_.c_str());
  }

  std::string get(int32_t mode, const char* section, const char* key) {
    char out[4096];
    get_profile_string(reg_.get(), mode, section, key, "<none>", out, sizeof out);
    return out;
  }

  RegistryPtr reg_;
  std::string path_;
};

TEST_F(SettingsWrite, RewritesMatchTheGoldenFiles) {
  struct Case {
    const char* expected_file;
    int32_t mode;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"existing_key.ini", 0, "Settings", "httpport", "9000"},
      {"new_key.ini", 0, "Settings", "Timeout", "60"},
      {"new_key_before_other_style.ini", 0, "Access", "DenyList", "10.0.0.2"},
      {"new_section.ini", 0, "Logging", "LogDir", "/var/log/twvab"},
      {"square_existing_key.ini", 2, "odbc", "Port", "2"},
      {"square_new_key.ini", 2, "ODBC", "Trace", "yes"},
  };
  const std::string original = read_file(golden_dir / "server.ini");
  ASSERT_FALSE(original.empty()) << golden_dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_file);
    write_file(path_, original);
    ASSERT_EQ(set_profile_string(reg_.get(), c.mode, c.section, c.key, c.value), 0)
        << registry_error(reg_.get());
    EXPECT_EQ(read_file(path_), read_file(golden_dir / c.expected_file));
    EXPECT_EQ(read_file(path_ + "~"), original);
    EXPECT_EQ(get(c.mode, c.section, c.key), c.value);
  }
}

TEST_F(SettingsWrite, LongLinesSurviveARewrite) {
  const std::string long_value(2000, 'v');
  const std::string long_comment = "#" + std::string(1000, 'c');
  const std::string long_plain = std::string(300, 'x') + "Port=tail";
  const std::string before = "{s}\n" + long_comment + "\nLong = " + long_value +
                             "\nPort = 1\n" + long_plain + "\n{t}\nPort = 3\n";
  const std::string after = "{s}\n" + long_comment + "\nLong = " + long_value +
                            "\nPort = 2\n" + long_plain + "\n{t}\nPort = 3\n";
  write_file(path_, before);
  ASSERT_EQ(set_profile_string(reg_.get(), 0, "s", "Port", "2"), 0);
  EXPECT_EQ(read_file(path_), after);
  EXPECT_EQ(read_file(path_ + "~"), before);
  EXPECT_EQ(get(0, "s", "Long"), long_value);
}

TEST_F(SettingsWrite, SmallFilesTakeTheSettingWhereItBelongs) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      // An empty section still takes the key, before the next header.
      {"{a}\n{b}\nk = 1\n", "{a}\nx = 1\n\n{b}\nk = 1\n"},
      {"{a}\n", "{a}\nx = 1\n"},
      {"", "{a}\nx = 1\n"},
      {"{b}\nk = 1\n", "{b}\nk = 1\n\n{a}\nx = 1\n"},
      {"{A}\nX=0", "{A}\nX = 1\n"},  // the file's own key name stays
      {"{a}\n\n", "{a}\n\nx = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(path_, c.before);
    ASSERT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), 0);
    EXPECT_EQ(read_file(path_), c.after);
  }
}

TEST_F(SettingsWrite, TheFileKeepsItsPermissions) {
  write_file(path_, "{a}\nx = 0\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), 0);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsWrite, AMissingFileFails) {
  EXPECT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), -1);
  EXPECT_STREQ(registry_error(reg_.get()), "Unknown error");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(path_ + "~"));
}

TEST_F(SettingsWrite, AFailedRenameChangesNothing) {
  // A directory in the way of the backup.
  const std::string blocked = dir_.file("blocked.ini");
  write_file(blocked, "{a}\nx = 0\n");
  set_config(reg_.get(), blocked.c_str());
  fs::create_directory(dir_.file("blocked.ini~"));
  write_file(dir_.file("blocked.ini~") + "/keep", "");
  EXPECT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), -1);
  EXPECT_EQ(read_file(blocked), "{a}\nx = 0\n");
}

TEST_F(SettingsWrite, LineBreaksCannotAddSettings) {
  write_file(path_, "{a}\nx = 0\n");
  EXPECT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1\n{b}\ny = 2"), -1);
  EXPECT_EQ(set_profile_string(reg_.get(), 0, "a", "x\r", "1"), -1);
  EXPECT_EQ(set_profile_string(reg_.get(), 0, "a]\n[b", "x", "1"), -1);
  EXPECT_EQ(read_file(path_), "{a}\nx = 0\n");
  EXPECT_FALSE(fs::exists(path_ + "~"));
}

TEST_F(SettingsWrite, EveryOtherLineStaysByteForByte) {
  using namespace std::string_literals;
  // A NUL byte in a key, a header with text after its bracket, blanks around
  // "=" and a value with trailing blanks: only the line of the key changes.
  const std::string before = "{a} main\nTr\0ace = Yes\nPort=  8888  \nx = 0\n{b}\nk=1\n"s;
  const std::string after = "{a} main\nTr\0ace = Yes\nPort=  8888  \nx = 1\n{b}\nk=1\n"s;
  write_file(path_, before);
  ASSERT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), 0);
  EXPECT_EQ(read_file(path_), after);
  // The bytes before the NUL do not become a setting of their own.
  EXPECT_EQ(get(0, "a", "Tr"), "<none>");
  EXPECT_EQ(get(0, "a", "Port"), "8888");
}

TEST_F(SettingsWrite, ARepeatedHeaderTakesTheSettingWhereTheReaderLooks) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      // The reader passes over a stretch with nothing or only comments in it.
      {"{a}\n{a}\nk = 1\n", "{a}\n{a}\nk = 1\nx = 1\n"},
      {"{a}\n# c\n{b}\n{a}\nk = 1\n{c}\n", "{a}\n# c\n{b}\n{a}\nk = 1\nx = 1\n\n{c}\n"},
      {"{a}\n{a}\nx = 0\nk = 1\n", "{a}\n{a}\nx = 1\nk = 1\n"},
      // It reads the first stretch with a line in it and stops there.
      {"{a}\nk = 1\n{a}\nx = 0\n", "{a}\nk = 1\nx = 1\n\n{a}\nx = 0\n"},
      // No stretch has a line: the first takes the setting.
      {"{a}\n{a}\n", "{a}\nx = 1\n\n{a}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(path_, c.before);
    const std::string k_before = get(0, "a", "k");
    ASSERT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), 0);
    EXPECT_EQ(read_file(path_), c.after);
    EXPECT_EQ(get(0, "a", "x"), "1");
    EXPECT_EQ(get(0, "a", "k"), k_before);
  }
}

// Whether the descriptor this process holds on path (other than skip) is
// close-on-exec; none when no descriptor is open on it.
std::optional<bool> close_on_exec_of(const fs::path& path, int skip) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::error_code ec;
    if (fd == skip || fs::read_symlink(entry.path(), ec) != path || ec) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) return (flags & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

// Runs call while a second thread feeds content into the FIFO at path, and
// answers how the descriptor that call opened on opened_as was flagged. The
// feeder opens the FIFO through a link of its own, which a rename of path
// does not move.
std::optional<bool> close_on_exec_while(const std::string& path, const std::string& opened_as,
                                        const std::string& content,
                                        const std::function<void()>& call) {
  const std::string feed = path + ".feed";
  if (mkfifo(path.c_str(), 0600) != 0 || link(path.c_str(), feed.c_str()) != 0) {
    ADD_FAILURE() << "cannot make the FIFO";
    return std::nullopt;
  }
  const fs::path watched = fs::canonical(fs::path(opened_as).parent_path()) /
                           fs::path(opened_as).filename();
  std::optional<bool> flagged;
  std::thread feeder([&] {
    const int w = open(feed.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    if (w < 0) return;
    // The reader's descriptor shows up a moment after the rendezvous, and
    // the reader waits for the content meanwhile.
    for (int tries = 0; !flagged && tries < 5000; ++tries) {
      flagged = close_on_exec_of(watched, w);
      if (!flagged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)!write(w, content.data(), content.size());
    close(w);
  });
  call();
  // Releases the feeder should the call never have opened the FIFO.
  const int r = open(feed.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  feeder.join();
  if (r >= 0) close(r);
  return flagged;
}

TEST_F(SettingsWrite, SettingsFilesAreOpenedCloseOnExec) {
  const std::optional<bool> read = close_on_exec_while(path_, path_, "{a}\nx = 0\n", [&] {
    EXPECT_EQ(get(0, "a", "x"), "0");
  });
  EXPECT_EQ(read, std::optional<bool>(true));

  fs::remove(path_);
  fs::remove(path_ + ".feed");
  // The rewrite reads the backup, which the FIFO becomes by the rename.
  const std::optional<bool> written =
      close_on_exec_while(path_, path_ + "~", "{a}\nx = 0\n", [&] {
        EXPECT_EQ(set_profile_string(reg_.get(), 0, "a", "x", "1"), 0);
      });
  EXPECT_EQ(written, std::optional<bool>(true));
  EXPECT_EQ(read_file(path_), "{a}\nx = 1\n");
}

}  // namespace
