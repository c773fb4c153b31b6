// The fixture of the end-to-end tests of httppelago: the program started on
// a free port of 127.0.0.1 over a sample Pelago installation, with the
// engine's driver registered as HOLLIN_PELAGO_PX7 in an odbcinst.ini and
// odbc.ini of the test's folder, driven by curl and by raw sockets for what
// curl will not send.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storagedriver/fixture/installation.h"
#include "tw/testing/temp_dir.h"
#include "webadmin/base64.h"
#include "tw/testing/free_port.h"

namespace webadmin::testing {

namespace fs = std::filesystem;

// SetUp() writes it into odbc.ini as manager_password, and the tests log in with it as the user
// manager. They also search pages and the log for it, so it must not be a word that occurs there
// anyway.
inline constexpr const char* kPassword = "opensez";

// Reads to the end of the stream and not by the file's size, so it also works on /proc files,
// which report a size of 0. A file that cannot be opened gives "".
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes one shell word of the argument. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
inline std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// An answer taken apart by split_response(). The status stays 0 when the answer does not begin
// with an HTTP/1.1 status line, an empty answer included.
struct Response {
  int status = 0;
  std::string head;
  std::string body;
  // Searches the head only, by exact case. A text ending in "\r\n" also pins the end of a header's
  // value.
  bool has(const std::string& text) const { return head.find(text) != std::string::npos; }
};

inline Response split_response(const std::string& raw) {
  Response r;
  const size_t end = raw.find("\r\n\r\n");
  // Keeps the line end of the last header, so has() finds "Name: value\r\n" there too. Without a
  // blank line the whole answer is the head and the body is empty.
  r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // The status digits begin after the 9 characters of "HTTP/1.1 ".
  if (r.head.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(r.head.c_str() + 9);
  return r;
}

class ServerTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    tw::pelago::fixture::Options options;
    options.root = dir_.file("pelago");
    options.big_rows = 20;
    // The hook runs before the installation is written, so that an override can still change its
    // options.
    configure(options);
    tw::pelago::fixture::writeInstallation(options);
    // Runs before the schema, log and install folders exist; an override can count on the Pelago
    // installation only.
    installed();
    fs::create_directories(dir_.path() / "schema");
    fs::create_directories(dir_.path() / "log");
    fs::create_directories(install());
    // The server works on a copy of the pages, so a test may replace or remove templates without
    // touching the source folder.
    fs::copy(TW_WEBADMIN_HTML_DIR, install() / "html", fs::copy_options::recursive);
    std::ofstream(dir_.file("odbcinst.ini"))
        << "[HOLLIN_PELAGO_PX7]\nDriver = " << TW_ENGINE_DRIVER_LIBRARY << "\n";
    // Shared by the sections pelago and nopath, which differ only in schema_path: nopath is
    // registered with the right driver but cannot open its user file.
    const std::string common = std::string("Driver = HOLLIN_PELAGO_PX7\nRDI Count = 1\n") +
                               "target_driver1 = " + TW_PELAGO_RDI_LIBRARY + "\n" +
                               "pelago_path = " + dir_.file("pelago") + "\n" +
                               "dtcount = 1\ndtlibrary1 = " + TW_PELAGO_DT_LIBRARY + "\n" +
                               "owner_password = Secret1\npassword_key = k3yk3y12\n" +
                               "manager_password = " + kPassword + "\n";
    {
      std::ofstream ini(dir_.file("odbc.ini"));
      ini << "[pelago]\n" << common << "schema_path = " << dir_.file("schema") << "\n\n"
          << "[other]\nDriver = SomeOtherDriver\n\n"
          << "[nopath]\n" << common << "\n";
    }
    chmod(dir_.file("odbc.ini").c_str(), 0600);
    std::ofstream(dir_.file("ravudivovev.ini")) << "{Settings}\nLogDir = " << dir_.file("log") << "\n";
  }

  // Runs after a failed assertion too, so no server outlives its test; after a test's own stop()
  // it does nothing.
  void TearDown() override { stop(); }

  // Hooks of tests that need another installation: before it is written,
  // and after.
  virtual void configure(tw::pelago::fixture::Options&) {}
  virtual void installed() {}

  fs::path install() const { return dir_.path() / "install"; }
  fs::path log_file() const { return dir_.path() / "log" / "vororavur.log"; }

  // Starts the program on a free port and waits until it accepts.
  void start(const std::vector<std::string>& more_env = {}) { start_on("127.0.0.1", more_env); }
  // The address is only where connect_raw() dials. The program is not told of it and takes its own
  // from the settings file, so the two must agree or the wait below runs out.
  void start_on(const std::string& address, const std::vector<std::string>& more_env = {}) {
    address_ = address;
    port_ = free_port();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
      setenv("ODBCSYSINI", dir_.path().c_str(), 1);
      setenv("TW_HTTPPELAGO_INSTALL_DIR", (install().string() + "/").c_str(), 1);
      setenv("TW_HTTPPELAGO_SETTINGS", dir_.file("ravudivovev.ini").c_str(), 1);
      // putenv keeps the pointer and not a copy. The strings live in the caller's vector, which
      // stays in place until execl takes over the environment.
      for (const std::string& e : more_env) putenv(const_cast<char*>(e.c_str()));
      // Both output streams go to server.out, which each start empties; the failure message below
      // and the log test read it.
      const int out = open(dir_.file("server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const std::string port = std::to_string(port_);
      execl(TW_HTTPPELAGO_PROGRAM, "httppelago", "-p", port.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. The parent then sees the child ended and fails at once
      // instead of waiting on.
      _exit(127);
    }
    // At most 400 tries with pauses of 50 ms, about 20 seconds.
    for (int i = 0; i < 400; ++i) {
      const int s = connect_raw();
      if (s >= 0) {
        close(s);
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has already collected the process, so stop() must not signal this number again.
        pid_ = -1;
        FAIL() << "httppelago ended: " << read_file(dir_.path() / "server.out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "httppelago does not accept";
  }

  void stop() {
    // The guard matters beyond a stopped server: kill with 0 or -1 would signal a whole group of
    // processes or every one allowed.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the process is gone, so the log is complete when stop() returns.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static int free_port() { return tw::testing::free_loopback_port(); }

  // A connection to the server; -1 when none. (The readiness probe of
  // start() closes at once: the server sees the end and drops it.)
  int connect_raw() const {
    // The caller owns the returned descriptor and closes it.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // Sends the bytes and reads the answer to the end of the connection.
  Response raw(const std::string& request) const {
    const int s = connect_raw();
    EXPECT_GE(s, 0);
    if (s < 0) return {};
    size_t sent = 0;
    while (sent < request.size()) {
      // Without MSG_NOSIGNAL a server that refuses and closes early would end the test program
      // with SIGPIPE. A failed send only ends the loop, since an answer may already be waiting.
      const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // The sending side is not shut down, so the server has to answer from the bytes it got and not
    // from an end of input.
    std::string out = read_to_end(s, 30);
    close(s);
    return split_response(out);
  }

  static std::string read_to_end(int s, int seconds) {
    std::string out;
    char buf[8192];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{s, POLLIN, 0};
      // Waits in steps of 200 ms so the deadline is checked even on a silent connection. At the
      // deadline the bytes so far are returned, just as at a close; a caller tells them apart by
      // the time taken.
      if (poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // curl with the arguments, on a path of the server; its raw answer.
  Response curl(const std::string& path, const std::vector<std::string>& args = {}) const {
    // With -i the head comes before the body, as split_response() expects.
    std::string command = "curl -s -i --max-time 60";
    for (const std::string& a : args) command += " " + quoted(a);
    command += " " + quoted("http://127.0.0.1:" + std::to_string(port_) + path) + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return split_response(out);
  }

  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port_); }

  // The login's token, read from the form page.
  std::string token() const {
    const Response r = curl("/", {"-u", std::string("manager:") + kPassword});
    const std::string mark = "name=form_token value=\"";
    const size_t at = r.body.find(mark);
    if (at == std::string::npos) return "";
    // Returns 64 characters after the mark; "" means the page held no token field, as when the
    // login failed.
    return r.body.substr(at + mark.size(), 64);
  }

  // The running server's process, -1 when there is none.
  pid_t pid_ = -1;
  int port_ = 0;
  std::string address_ = "127.0.0.1";
};

}  // namespace webadmin::testing
