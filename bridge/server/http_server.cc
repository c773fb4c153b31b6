// The HTTP administration process: its settings, its log, the listening
// loop and the reading and answering of one request at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/common/vab_log.h"
#include "bridge/server/http.h"
#include "bridge/server/vabs_paths.h"

uint32_t ini_hflags = 0;
char ini_hlog_dir[1024];
ipcshm_stats* stats = nullptr;
uint16_t http_port = 0;

namespace {

FILE* lfp = nullptr;
volatile sig_atomic_t stop_signal = 0;

// The process's own table: it reads the daemon's file with the same reader
// and no callbacks. "ListenAddress" keeps it on loopback unless the file
// opens it up.
ini_setting http_ini_settings[] = {
    {INI_TYPE_NUMBER, "Flags", INI_HAS_DEFAULT | INI_REQUIRED, 6, nullptr, &ini_hflags, 0, 0},
    {INI_TYPE_NUMBER, "HTTPPort", INI_HAS_DEFAULT, 8890, nullptr, &ini_http_port, 0, 0},
    {INI_TYPE_TEXT, "HTTPAdmin", INI_HAS_DEFAULT, 0, "disabled", ini_http_admin,
     sizeof ini_http_admin, 0},
    {INI_TYPE_TEXT, "Path", INI_HAS_DEFAULT, 0, VABS_INSTALL_PATH, ini_install_path,
     sizeof ini_install_path, 0},
    {INI_TYPE_TEXT, "LogDir", INI_HAS_DEFAULT, 0, "", ini_hlog_dir, sizeof ini_hlog_dir, 0},
    {INI_TYPE_TEXT, "ListenAddress", INI_HAS_DEFAULT, 0, "127.0.0.1", ini_listen_address,
     sizeof ini_listen_address, 0},
    {0, nullptr, 0, 0, nullptr, nullptr, 0, 0},
};

void on_stop_signal(int) { stop_signal = 1; }

// SIGINT and SIGTERM end the process between two waits; every wait is
// bounded, so that is soon.
void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

[[noreturn]] void stop_now() {
  mtlog("HTTPD server terminating on SIGINT/SIGTERM\n");
  std::exit(0);
}

// The received bytes as they may be logged: the credentials of an
// Authorization field are written as "****".
std::string loggable(std::string_view bytes) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    std::string_view line = bytes.substr(at, end - at);
    constexpr std::string_view kField = "authorization:";
    if (line.size() >= kField.size() &&
        strncasecmp(line.data(), kField.data(), kField.size()) == 0) {
      out.append(line.substr(0, kField.size())).append(" ****\r\n");
    } else {
      out.append(line);
    }
    at = end;
  }
  return out;
}

// Waits for the socket to become readable before the request's deadline.
// 1 readable, 0 the deadline passed, -1 an exception on the socket.
int wait_request_bytes(int socket, const vab_http_request* request) {
  for (;;) {
    if (stop_signal) stop_now();
    const int left = request_ms_left(request);
    if (left == 0) return 0;
    pollfd p{socket, POLLIN | POLLPRI, 0};
    const int rc = poll(&p, 1, left < 5000 ? left : 5000);
    if (rc < 0) {
      if (errno != EINTR) http_log("Error from select()\n");
      continue;
    }
    if (rc == 0) continue;
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    return 1;
  }
}

// The head of the request (up to its blank line) and what came after it.
// 1 with the bytes, 0 when the client sent nothing or went away, -1 after an
// answer was sent (too big, too slow).
int read_head(int socket, vab_http_request* request, char* buffer, size_t* count, size_t* head) {
  size_t got = 0;
  for (;;) {
    const int ready = wait_request_bytes(socket, request);
    if (ready < 0) {
      std::printf("Exception\n");
      http_log("Exception on socket\n");
      return 0;
    }
    if (ready == 0) {
      http_log("Request not complete within %d seconds\n", VABS_HTTP_READ_LIMIT_SECONDS);
      if (got == 0) return 0;
      send_error_response(socket, 408);
      return -1;
    }
    const ssize_t n = recv(socket, buffer + got, VABS_HTTP_REQUEST_MAX - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A client that ends its side after a part of a head has that part
      // parsed as the whole.
      if (got == 0) return 0;
      *count = got;
      *head = got;
      return 1;
    }
    got += static_cast<size_t>(n);
    if (got >= VABS_HTTP_REQUEST_MAX) {
      send_error_response(socket, 413);
      std::printf("Request too big\n");
      http_log("Received request of %d bytes - too big", static_cast<int>(got));
      return -1;
    }
    const std::string_view text(buffer, got);
    size_t end = text.find("\r\n\r\n");
    size_t skip = 4;
    const size_t bare = text.find("\n\n");
    if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
      end = bare;
      skip = 2;
    }
    if (end != std::string_view::npos) {
      *count = got;
      *head = end + skip;
      return 1;
    }
  }
}

void serve(int socket, vab_http_request* request) {
  static char buffer[VABS_HTTP_REQUEST_MAX + 1];
  size_t count = 0;
  size_t head = 0;
  if (read_head(socket, request, buffer, &count, &head) <= 0) return;
  buffer[count] = '\0';
  const std::string logged = loggable(std::string_view(buffer, count));
  http_log("Incoming request:\n");
  http_log("%s\n", logged.c_str());
  if (parse_request(buffer, head, request) != 0) {
    send_error_response(socket, request->status);
    return;
  }
  if (count > head) request->body = std::string(buffer + head, count - head);
  const int row = fn_index_from_uri(vab_uri_table, request);
  if (row < 0) {
    send_error_response(socket, 404);
    return;
  }
  const vab_uri_entry& entry = vab_uri_table[row];
  static char page[VABS_HTTP_PAGE_SIZE];
  size_t length = sizeof page;
  request->status = 200;
  request->socket = socket;
  if (entry.handler(&entry, request, page, &length) < 0) {
    send_error_response(socket, request->status, request);
    return;
  }
  char header[VABS_HTTP_HEADER_SIZE];
  size_t header_length = 0;
  protocol_header(request, header, &header_length, length, request->status, entry.flags);
  http_log("%s", header);
  const vab_piece pieces[] = {{header, header_length}, {page, length}, {nullptr, 0}};
  send_response(socket, pieces);
}

}  // namespace

int http_log(const char* format, ...) {
  if (lfp == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(lfp, format, args);
  va_end(args);
  return n;
}

void start_logging() {
  char dir[512];
  registry* reg = open_registry();
  if (reg == nullptr) return;
  set_config(reg, vabs_settings_file());
  get_profile_string(reg, TW_REGISTRY_BRACES, "Settings", "LogDir", "", dir, sizeof dir);
  close_registry(reg);
  // The log is kept only where one was made for it beforehand, and opened
  // under the bridge's rules for log files (inside LogDir, never through a
  // link, the running user's own, 0600).
  safe_strcpy(log_dir, dir, sizeof log_dir);
  const std::string path = std::string(log_directory()) + "/vororavur.log";
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  lfp = log_open_in_dir("vororavur.log");
  if (lfp == nullptr) return;
  setvbuf(lfp, nullptr, _IONBF, 0);
  http_log("Logging started\n");
}

int read_http_settings(const char** error) {
  const int rc = read_ini_settings(http_ini_settings, error, nullptr, nullptr);
  ini_hflags |= VABS_FLAG_MULTIPROCESS;
  return rc;
}

void handle_request(int socket) {
  vab_http_request request;
  init_new_request(&request);
  clock_gettime(CLOCK_MONOTONIC, &request.deadline);
  request.deadline.tv_sec += VABS_HTTP_READ_LIMIT_SECONDS;
  http_log("Waiting to handle a request\n");
  serve(socket, &request);
  freeup_request(&request);
  // Lets the client read the answer before the close: what it still sends
  // is read and dropped for a moment.
  shutdown_socket(socket);
}

int vabs_http_start(ipcshm_stats* block) {
  vabs_httpd_pid = getpid();
  install_stop_handlers();
  start_logging();
  http_log("Started logging TWVAB HTTP Server\n");
  stats = block;
  const char* error = nullptr;
  if (read_http_settings(&error) != 0) {
    report_event(vabeventlog, 1, 0xc0020201u, error, nullptr);
    return 1;
  }
  if (!init_token_secret()) {
    report_event(vabeventlog, 1, 0xc0020201u, "No random bytes for the form tokens", nullptr);
    return 1;
  }
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    report_event(vabeventlog, 1, 0xc0020082u, std::strerror(errno), nullptr);
    http_log("Failed to get socket\n");
    return 1;
  }
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto port = static_cast<uint16_t>(ini_http_port & 0xFFFFu);
  http_log("Using port %u\n", static_cast<unsigned>(port));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  char text[300];
  if (inet_pton(AF_INET, listen_address_text(), &address.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::snprintf(text, sizeof text, "(%d), (%s)", errno, std::strerror(errno));
    report_event(vabeventlog, 1, 0xc0020071u, text, nullptr);
    http_log("Failed to bind socket\n");
    close(s);
    return 1;
  }
  http_port = port;
  vabs_set_port_for_error(port);
  if (listen(s, 5) != 0) {
    std::snprintf(text, sizeof text, "(%d), %s\n", errno, std::strerror(errno));
    report_event(vabeventlog, 1, 0xc0020081u, text, nullptr);
    http_log("Failed to listen\n");
    close(s);
    return 1;
  }
  for (;;) {
    if (stop_signal) stop_now();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{2, 0};
    const int ready = select(s + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (stats != nullptr && stats->http_stop_request != 0) break;
      continue;
    }
    const int client = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;
    }
    handle_request(client);
  }
  close(s);
  return 0;
}
