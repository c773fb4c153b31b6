// Real second processes for the locking and transaction tests. A child
// starts with an empty descriptor table of its own (the parent's handles,
// and the open file descriptions behind them, are not its files), and every
// child is bounded by an alarm, so that no test can hang on a lock.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "isam/descriptor_table.h"
#include "isam/tests/build_test.h"

namespace tw::isam::TW_ISAM_NS::test {

inline constexpr unsigned kChildSeconds = 20;

// The child's exit code, 128 + signal when it did not exit, or -1 when it
// cannot be waited for (not a child of this process).
inline int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Closes the parent's ends of a child's pipes, which tells the child to
// finish, then waits for it; its exit code, -1 when there is no child.
inline int endChild(pid_t& pid, std::initializer_list<int*> pipes) {
  for (int* fd : pipes) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (pid <= 0) return -1;
  const int code = waitChild(pid);
  pid = -1;
  return code;
}

// True once /proc/locks shows a lock request that waits ("->"), on the
// file named (by its inode) or, without a name, on any file: a process has
// met a lock held here and sleeps in it. Bounded: false after about ten
// seconds.
inline bool someoneWaits(const std::string& file = {}) {
  struct stat st {};
  if (!file.empty() && ::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int i = 0; i < 2000; ++i) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos &&
          (file.empty() || line.find(inode) != std::string::npos)) {
        return true;
      }
    }
    ::usleep(5000);
  }
  return false;
}

inline void startChild() {
  ::alarm(kChildSeconds);
  adminfo.clear();
}

// Runs body in a child process; its result is the child's exit code.
inline int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    startChild();
    ::_exit(body());
  }
  return pid < 0 ? -1 : waitChild(pid);
}

// A child process, started as inChild's, that runs body; body calls the
// function it is given once the parent may go on. The constructor returns
// then, or once the child has ended without calling it (ready() false).
class SignallingChild {
 public:
  explicit SignallingChild(const std::function<int(const std::function<void()>&)>& body) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      startChild();
      ::close(ready[0]);
      const int out = ready[1];
      ::_exit(body([out] {
        if (::write(out, "r", 1) != 1) ::_exit(100);
      }));
    }
    ::close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~SignallingChild() { end(); }
  SignallingChild(const SignallingChild&) = delete;
  SignallingChild& operator=(const SignallingChild&) = delete;

  bool ready() const { return ready_; }

  // Waits for the child; its exit code.
  int end() { return endChild(pid_, {}); }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A child process that runs hold (which opens and locks what the test needs;
// its result is reported by result()) and keeps everything until the object
// goes.
class HeldByChild {
 public:
  explicit HeldByChild(const std::function<int()>& hold) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      startChild();
      ::close(ready[0]);
      ::close(release[1]);
      const char result = static_cast<char>(hold());
      if (::write(ready[1], &result, 1) != 1) ::_exit(100);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char result = -1;
    if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) result_ = result;
    ::close(ready[0]);
  }
  ~HeldByChild() { end(); }
  HeldByChild(const HeldByChild&) = delete;
  HeldByChild& operator=(const HeldByChild&) = delete;

  int result() const { return result_; }

  // Lets the child close everything and exit; its exit code.
  int end() { return endChild(pid_, {&release_}); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int result_ = -1;
};

// A second process that runs the steps it is sent, one at a time, and
// answers each with its result (0-255), so that a test can place another
// process's calls between its own. The child starts as inChild's does and
// ends when the object goes.
class Peer {
 public:
  explicit Peer(std::vector<std::function<int()>> steps) {
    int commands[2];
    int results[2];
    if (::pipe(commands) != 0) return;
    if (::pipe(results) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      startChild();
      ::close(commands[1]);
      ::close(results[0]);
      unsigned char step;
      while (::read(commands[0], &step, 1) == 1) {
        const unsigned char result =
            step < steps.size() ? static_cast<unsigned char>(steps[step]()) : 255;
        if (::write(results[1], &result, 1) != 1) ::_exit(100);
      }
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(results[1]);
    commands_ = commands[1];
    results_ = results[0];
  }
  ~Peer() { end(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Step i's result, or -1 when the child cannot run it.
  int run(std::size_t i) {
    const unsigned char step = static_cast<unsigned char>(i);
    unsigned char result = 0;
    if (pid_ <= 0) return -1;
    // A child that is gone fails the write instead of ending the test.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const bool sent = ::write(commands_, &step, 1) == 1;
    ::sigaction(SIGPIPE, &old, nullptr);
    if (!sent || ::read(results_, &result, 1) != 1) return -1;
    return result;
  }

  // Lets the child exit; its exit code.
  int end() { return endChild(pid_, {&commands_, &results_}); }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int results_ = -1;
};

}  // namespace tw::isam::TW_ISAM_NS::test
