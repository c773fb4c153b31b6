// Runs twvabserver as a real process on 127.0.0.1 with its settings file, key
// file, crash-report folder and logs in the test's folder, and always stops
// it. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/server/vabs.h"
#include "rpc/tw_rpc.h"
#include "tw/testing/temp_dir.h"
#include "tw/testing/free_port.h"

namespace tw::bridge::server::testing {

// A file of /proc can vanish while it is read (its process ended): that
// reads as empty.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return "";
  }
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// Polls the condition every 50 ms for at most the limit.
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A port of 127.0.0.1 that was free a moment ago.
inline uint16_t free_port() { return tw::testing::free_loopback_port(); }

inline int connect_to(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A connection to the port at that address of this machine can be made.
inline bool reachable_at(const char* address, uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Everything the peer sends until it closes (at most the limit).
inline std::string read_all(int s, int limit_ms = 10000) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  char buffer[1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The refusal block a refused client reads.
inline std::string refusal(const std::string& text) {
  return std::string(4, '\xFF') + text + std::string(1, '\0');
}

// An RPC client of the bridge's interface over TCP; true when negotiation
// succeeded. The handle is kept open until close_client.
inline RPCHandle* rpc_client(uint16_t port, std::string* error = nullptr) {
  RPCHandle* h = RPCAllocHandle();
  RPCInitialise(h, 1, 0);
  const std::string p = std::to_string(port);
  RPCSetTransportOpts(h, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, "20");
  if (RPCConnect(h, 1, 0, "8334-6525-5631223566") != 0) {
    const char* text = nullptr;
    RPCReportError(h, &text);
    if (error) *error = text ? text : "";
    RPCTerminate(h);
    RPCFreeHandle(h);
    return nullptr;
  }
  return h;
}

inline void close_client(RPCHandle* h) {
  if (h == nullptr) return;
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
}

// The pids of the process's children and how many of them are zombies.
inline std::vector<pid_t> children_of(pid_t parent, int* zombies) {
  std::vector<pid_t> found;
  *zombies = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 >= stat.size()) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 2, "%c %d", &state, &ppid) != 2) continue;
    if (ppid != parent) continue;
    found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    if (state == 'Z') ++*zombies;
  }
  closedir(d);
  return found;
}

// The process is the leader of its session (it called setsid).
inline bool leads_session(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 4 >= stat.size()) return false;
  char state = 0;
  int ppid = 0, group = 0, session = 0;
  if (std::sscanf(stat.c_str() + close_paren + 2, "%c %d %d %d", &state, &ppid, &group, &session) != 4) {
    return false;
  }
  return session == pid && state != 'Z';
}

inline int open_descriptors(pid_t pid) {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Reads the statistics block in a forked reader that attaches it by its id.
inline std::optional<ipcshm_stats> read_block(int id) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) _exit(1);
    const ssize_t n = write(fds[1], at, sizeof(ipcshm_stats));
    _exit(n == static_cast<ssize_t>(sizeof(ipcshm_stats)) ? 0 : 1);
  }
  close(fds[1]);
  ipcshm_stats block{};
  size_t got = 0;
  while (got < sizeof block) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&block) + got, sizeof block - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof block || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return block;
}

// Raises the configuration-changed flag, as the administration process does.
inline bool raise_configuration_changed(int id) {
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return false;
  static_cast<ipcshm_stats*>(at)->configuration_changed = 1;
  shmdt(at);
  return true;
}

struct Exit {
  bool exited = false;
  int status = -1;  // exit status, or the signal when !exited
};

// One twvabserver process.
class Server {
 public:
  Server(const std::filesystem::path& dir, std::vector<std::string> args, int stdin_fd = -1,
         std::string program = TW_VABSERVER_PROGRAM)
      : dir_(dir) {
    const std::string out = (dir / "stdout.txt").string();
    const std::string err = (dir / "stderr.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      if (stdin_fd >= 0) dup2(stdin_fd, STDIN_FILENO);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      setenv("TWVABSERVER_INI", (dir / "twvabserver.ini").c_str(), 1);
      setenv("TWVABSERVER_SHM_KEY", (dir / ".twvabserver_shm").c_str(), 1);
      setenv("TWVABSERVER_EXCEPTION_DIR", dir.c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    first_pid_ = pid_;
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end (bounded); SIGKILL after the limit.
  Exit wait(int limit_ms = 20000) {
    if (pid_ <= 0) return last_;
    int status = 0;
    const bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit_ms);
    if (!done) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    last_.exited = WIFEXITED(status);
    last_.status = last_.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return last_;
  }

  Exit stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return wait(15000);
  }

  std::string out() const { return read_file((dir_ / "stdout.txt").string()); }
  std::string err() const { return read_file((dir_ / "stderr.txt").string()); }
  // The start-up log of the program's own process.
  std::string startup_log() const {
    return read_file((dir_ / ("twvabstart.log_" + std::to_string(first_pid_))).string());
  }
  pid_t first_pid() const { return first_pid_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  pid_t first_pid_ = -1;
  Exit last_;
};

// A daemon ("standalone") on a free port with the given settings lines; the
// start-up log is on so that the test learns the block's id from it.
class DaemonTest : public ::tw::testing::TempDirTest {
 protected:
  void start(const std::string& lines) {
    settings(lines);
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"standalone", std::to_string(port_)});
    ASSERT_TRUE(wait_until([&] { return log().find("Waiting 5s for connection") != std::string::npos; }))
        << server_->err();
    const std::string l = log();
    const size_t at = l.find("Statistics block id ");
    ASSERT_NE(at, std::string::npos);
    shm_id_ = std::atoi(l.c_str() + at + std::strlen("Statistics block id "));
  }
  void settings(const std::string& lines) {
    write_file(dir_.file("twvabserver.ini"),
               "{Settings}\nLogging=0x800\nLogDir=" + dir_.path().string() + "\n" + lines);
  }
  std::string log() const { return server_->startup_log(); }
  ipcshm_stats block() {
    auto b = read_block(shm_id_);
    EXPECT_TRUE(b.has_value());
    return b.value_or(ipcshm_stats{});
  }
  // The text a refused client reads after connecting.
  std::string refused_text() {
    const int s = connect_to(port_);
    if (s < 0) return "connect failed";
    std::string got = read_all(s);
    close(s);
    return got;
  }
  // Waits until the daemon has reaped every session (bounded). The
  // administration process, which leads a session of its own, is no session.
  bool all_reaped() {
    return wait_until([&] {
      int zombies = 0;
      auto kids = children_of(server_->first_pid(), &zombies);
      std::erase_if(kids, leads_session);
      const auto b = read_block(shm_id_);
      return kids.empty() && b && b->active_sessions == 0;
    }, 30000);
  }

  uint16_t port_ = 0;
  int shm_id_ = -1;
  std::optional<Server> server_;
};

// One "tcpip_listen" server of the program given (its session runs in its
// own process) and an RPC client connected to it.
class OneSession : public ::tw::testing::TempDirTest {
 protected:
  void start(const std::string& program = TW_VABSERVER_PROGRAM) {
    write_file(dir_.file("twvabserver.ini"), "{Settings}\n");
    port_ = free_port();
    server_.emplace(dir_.path(), std::vector<std::string>{"tcpip_listen", std::to_string(port_)},
                    -1, program);
    std::string error;
    ASSERT_TRUE(wait_until([&] { return (link_ = rpc_client(port_, &error)) != nullptr; }, 20000))
        << error;
  }
  void TearDown() override {
    close_client(link_);
    server_.reset();
    ::tw::testing::TempDirTest::TearDown();
  }
  // Ends the client and gives the server's exit status.
  int end() {
    close_client(link_);
    link_ = nullptr;
    const Exit e = server_->wait(20000);
    EXPECT_TRUE(e.exited);
    return e.status;
  }

  uint16_t port_ = 0;
  RPCHandle* link_ = nullptr;
  std::optional<Server> server_;
};

}  // namespace tw::bridge::server::testing
