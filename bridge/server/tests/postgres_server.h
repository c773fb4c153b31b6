// A PostgreSQL server of a test's own: made with initdb in the test's folder
// and run as an unprivileged user on a free port of 127.0.0.1, always
// stopped. When it cannot be made or started, why() says so and the test
// skips.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/server/tests/server_fixture.h"

namespace tw::bridge::server::testing {

// Sets up a private PostgreSQL in its constructor: it finds the installed programs, runs initdb to
// its end, starts postgres and waits until the log reports that connections are accepted. A step
// that fails leaves its reason in why_ and ends the construction without throwing, so a caller
// checks running() before using port(). Both programs go through spawn_as, which gives up the
// superuser's ids in the child, as PostgreSQL refuses to run with them. The destructor stops and
// reaps the server; copies are forbidden because two objects would own one process.
class PostgresServer {
 public:
  // The folder must belong to the user already.
  PostgresServer(const std::string& folder, uid_t uid, gid_t gid)
      : folder_(folder), uid_(uid), gid_(gid) {
    const std::string bin = binaries();
    if (bin.empty()) {
      why_ = "PostgreSQL's server programs are not installed";
      return;
    }
    const std::string data = folder_ + "/pg";
    if (run_as({bin + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                "--no-sync"},
               folder_ + "/initdb.log", 120000) != 0) {
      why_ = "initdb failed: " + read_file(folder_ + "/initdb.log").substr(0, 500);
      return;
    }
    port_ = free_port();
    pid_ = spawn_as({bin + "/postgres", "-D", data, "-p", std::to_string(port_), "-k", folder_,
                     "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off"},
                    folder_ + "/postgres.log");
    if (pid_ <= 0 || !wait_until([&] {
          return read_file(folder_ + "/postgres.log").find("ready to accept connections") !=
                 std::string::npos;
        }, 60000)) {
      why_ = "the server did not start: " + read_file(folder_ + "/postgres.log").substr(0, 500);
      stop();
    }
  }
  ~PostgresServer() { stop(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool running() const { return why_.empty() && pid_ > 0; }
  const std::string& why() const { return why_; }
  uint16_t port() const { return port_; }

 private:
  static std::string binaries() {
    glob_t found{};
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      // glob sorts its matches as text and the last one is taken: of the folders 14 and 16 it is
      // 16.
      bin = found.gl_pathv[found.gl_pathc - 1];
      bin.erase(bin.rfind('/'));
    }
    globfree(&found);
    return bin;
  }

  pid_t spawn_as(const std::vector<std::string>& args, const std::string& log) const {
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      // The order matters: chown and setgid need the superuser's rights, which setuid gives away
      // for good.
      if (chown(log.c_str(), uid_, gid_) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The child leads a process group of its own, which stop() relies on when it signals -pid_.
      setsid();
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  int run_as(const std::vector<std::string>& args, const std::string& log, int limit_ms) const {
    const pid_t pid = spawn_as(args, log);
    if (pid <= 0) return -1;
    int status = 0;
    // Polling without blocking lets the limit apply; past it the child is killed and still reaped,
    // and the result is -1.
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_ms)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30000)) {
      // The negative pid reaches the server's whole process group, so its worker processes go too.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string folder_;
  uid_t uid_;
  gid_t gid_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace tw::bridge::server::testing
