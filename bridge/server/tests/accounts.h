// Local accounts made for one test run, with names unique to the run, and
// always removed. Making one needs the superuser; the account files are
// edited only under the lock the account tools take.
#pragma once

#include <fcntl.h>
#include <shadow.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::server::testing {

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The account tools give up at once while another holds the account files'
// lock (tests run side by side, and each makes and removes accounts), and
// userdel while a process of the account is still ending: such a refusal
// (exit status 1 or 10, and 8 for userdel) is tried again for a few seconds.
inline bool run_account_tool(const std::string& command, bool removing = false) {
  for (int attempt = 0;; ++attempt) {
    const int status = run(command);
    if (status == 0) return true;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const bool busy = code == 1 || code == 10 || (removing && code == 8);
    if (!busy || attempt >= 100) return false;
    usleep(50 * 1000);
  }
}

// A local account made for one test, with a name unique to the run; always
// removed.
class Account {
 public:
  explicit Account(const std::string& password) {
    std::random_device seed;
    name_ = "twv" + std::to_string(getpid() % 100000) + "x" + std::to_string(seed() % 100000);
    made_ = run_account_tool("useradd -m -U " + name_) &&
            run_account_tool("echo '" + name_ + ":" + password + "' | chpasswd");
  }
  ~Account() { run_account_tool("userdel -r " + name_, true); }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  // Takes the account's shadow entry away (its password field stays "x").
  bool drop_shadow() { return edit_account(false); }
  // Moves the account's hash from the shadow file into the password file,
  // where a server that is not the superuser can read it.
  bool hash_in_passwd() { return edit_account(true); }

 private:
  // Edits the two files under the lock the account tools take.
  bool edit_account(bool keep_hash) {
    if (lckpwdf() != 0) return false;
    const std::string prefix = name_ + ":";
    std::string hash;
    std::string shadow;
    std::istringstream in(read_file("/etc/shadow"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) {
        hash = line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size());
      } else {
        shadow += line + "\n";
      }
    }
    bool done = !hash.empty() && rewrite("/etc/shadow", shadow);
    if (done && keep_hash) {
      std::string passwd;
      std::istringstream pin(read_file("/etc/passwd"));
      for (std::string line; std::getline(pin, line);) {
        if (line.rfind(prefix + "x:", 0) == 0) line = prefix + hash + line.substr(prefix.size() + 1);
        passwd += line + "\n";
      }
      done = rewrite("/etc/passwd", passwd);
    }
    ulckpwdf();
    return done;
  }
  // Replaces the file whole (a new file with the old one's owner and mode,
  // renamed over it), so that a server of another test reading it at that
  // moment finds the old file or the new one, never a cut one.
  static bool rewrite(const std::string& path, const std::string& content) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::string temporary = path + ".tw-test";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool done = ::fchown(fd, st.st_uid, st.st_gid) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
    for (size_t at = 0; done && at < content.size();) {
      const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
      done = n > 0;
      if (done) at += static_cast<size_t>(n);
    }
    done = ::fsync(fd) == 0 && done;
    done = ::close(fd) == 0 && done;
    if (done) done = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!done) ::unlink(temporary.c_str());
    return done;
  }

  std::string name_;
  bool made_ = false;
};

inline bool skip_unless_root() {
  if (geteuid() == 0) return false;
  std::printf("skipped: making a real account needs the superuser\n");
  return true;
}

}  // namespace tw::bridge::server::testing
