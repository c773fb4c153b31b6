// Method "standalone": the listening daemon. It admits clients by the access
// lists and the limits, refuses the others with the refusal preamble, serves
// each admitted client in a forked session process and reaps every one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "bridge/common/vab_log.h"
#include "bridge/server/http.h"
#include "bridge/server/vabs.h"
#include "bridge/server/vabs_paths.h"
#include "support/tw_registry.h"

namespace {

// One loop in startup_standalone waits on the listening socket, handles signals, reaps ended
// children and takes in new clients. An accepted client passes the access rules, the total limit
// and the per-address limit, in that order, before start_new_process forks its session. The parent
// tracks its children in a linked list of thread_entry slots, whose in_use flag is set after a
// successful fork and cleared by exited_thread. The forked child leaves the loop by returning the
// client socket to the caller, while the parent stays in it. Connection counts are kept in the
// stats block that is passed through these functions.
int listening_socket = -1;

long elapsed_ms(const timespec& since) {
  timespec now{};
  // The monotonic clock is unaffected by changes to the system time. The nanosecond part may be
  // negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// The client's host name, looked up in a short-lived child so that a slow
// name service holds the daemon up for at most the lookup limit.
void reverse_lookup(const sockaddr_in* address, vabs_host_entry* host) {
  // An empty name is the answer for every failure below, and callers read it as unknown.
  host->name[0] = '\0';
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child == 0) {
    close(fds[0]);
    char name[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(address), sizeof *address, name, sizeof name,
                    nullptr, 0, NI_NAMEREQD) == 0) {
      (void)!write(fds[1], name, std::strlen(name));
    }
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the daemon,
    // whose pending output would otherwise appear twice.
    _exit(0);
  }
  // The parent must drop its own write end, or read would never see end of file after the child
  // finishes and each lookup would last the full limit.
  close(fds[1]);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  size_t got = 0;
  for (;;) {
    // The time left is worked out afresh on each pass, so interrupted polls and partial reads do
    // not extend the limit.
    const long left = VABS_LOOKUP_LIMIT_MS - elapsed_ms(start);
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fds[0], host->name + got, sizeof host->name - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got >= sizeof host->name - 1) break;
  }
  host->name[got] = '\0';
  close(fds[0]);
  // This covers a child that is still looking up as well as one that has finished. Until waitpid
  // collects it the pid cannot be reused, so the signal reaches no other process.
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Frees the slots, for the session process, which serves one client only.
void forget_slots(thread_entry* head) {
  while (head != nullptr) {
    thread_entry* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

int start_listening(uint16_t port, int* socket_out) {
  mtlog("Starting to listen on port %d\n", port);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    mtlog("Failed to create socket\n");
    report_event(vabeventlog, 1, 0xc0020082u, std::strerror(errno), nullptr);
    return -1;
  }
  mtlog("Running with socket %d\n", s);
  int on = 1;
  // Without this option a restarted daemon could fail to bind while old connections on the port
  // are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  mtlog("Binding socket to port %d\n", port);
  char text[300];
  // The address must be numeric IPv4, as inet_pton does not resolve host names.
  if (inet_pton(AF_INET, listen_address_text(), &address.sin_addr) != 1) {
    mtlog("Failed to bind socket\n");
    std::snprintf(text, sizeof text, "(%d), invalid ListenAddress %s", port, listen_address_text());
    report_event(vabeventlog, 1, 0xc0020071u, text, nullptr);
    close(s);
    return -1;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    mtlog("Failed to bind socket\n");
    std::snprintf(text, sizeof text, "(%d), %s", port, std::strerror(errno));
    report_event(vabeventlog, 1, 0xc0020071u, text, nullptr);
    close(s);
    return -1;
  }
  mtlog("Starting listening\n");
  if (listen(s, VABS_LISTEN_BACKLOG) != 0) {
    mtlog("Failed to listen on port\n");
    std::snprintf(text, sizeof text, "(%d), %s\n", port, std::strerror(errno));
    report_event(vabeventlog, 1, 0xc0020081u, text, nullptr);
    close(s);
    return -1;
  }
  *socket_out = s;
  return 0;
}

int wait_for_connection(int listening) {
  mtlog("Waiting %ds for connection on socket %d\n", VABS_SELECT_TIMEOUT_IN_SECONDS, listening);
  // select overwrites the set and, on Linux, the timeout as well, so both are built anew for each
  // call.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listening, &readable);
  timeval wait{VABS_SELECT_TIMEOUT_IN_SECONDS, 0};
  const int rc = select(listening + 1, &readable, nullptr, nullptr, &wait);
  // A caught signal is reported like a timeout, which lets the caller act on it and run its idle
  // housekeeping without treating it as an error.
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
}

// Tests the address against a separated list of address prefixes and returns 1 at the first match.
// An entry may end with a dot or without one: "10.1." and "10.1" both match 10.1.x.x. A null or
// blank list matches nothing.
int match_ip(char separator, const char* address, const char* list) {
  char copy[4096];
  std::snprintf(copy, sizeof copy, "%s", list != nullptr ? list : "");
  const size_t address_length = std::strlen(address);
  char* p = copy;
  while (*p != '\0') {
    while (*p == separator) ++p;
    if (*p == '\0') break;
    char* end = std::strchr(p, separator);
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // A whole prefix of the address: it ends at a dot boundary, or is the
    // whole address, so that 10.1 never matches 10.10.0.1.
    if (n <= address_length && std::strncmp(address, p, n) == 0 &&
        (n == address_length || p[n - 1] == '.' || address[n] == '.')) {
      return 1;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

int check_access_control(char separator, const char* address, const char* allow,
                         const char* deny, uint32_t flags) {
  // Deny is tested first and wins over allow. With allow "10." and deny "10.2", 10.2.x.x is
  // refused, 10.3.x.x is let in, and 11.x.x.x is refused because it is on neither list.
  if (match_ip(separator, address, deny)) return 0;
  if (flags & 1u) return 1;
  const char* a = allow != nullptr ? allow : "";
  while (*a == separator) ++a;
  // An allow list that is empty, or holds nothing but separators, admits everyone who was not
  // denied.
  if (*a == '\0') return 1;
  return match_ip(separator, address, allow);
}

// Lays out four 0xFF bytes, the text, the optional detail and a closing NUL, and returns the
// length with the NUL: a text of 2 characters alone gives 7. Text and detail are cut to fit
// VABS_REFUSAL_MAX, and the NUL may come after that, so out needs VABS_REFUSAL_MAX + 1 bytes.
size_t build_refusal(char* out, const char* text, const char* detail) {
  std::memset(out, 0xFF, 4);
  size_t n = 4;
  const size_t text_length = strnlen(text, VABS_REFUSAL_MAX - 4);
  std::memcpy(out + n, text, text_length);
  n += text_length;
  if (detail != nullptr) {
    const size_t room = VABS_REFUSAL_MAX - n;
    const size_t d = strnlen(detail, room);
    std::memcpy(out + n, detail, d);
    n += d;
  }
  out[n++] = '\0';
  return n;
}

void send_error_text(int socket, const char* text, const char* detail) {
  char block[VABS_REFUSAL_MAX + 1];
  const size_t n = build_refusal(block, text, detail);
  (void)!send(socket, block, n, MSG_NOSIGNAL);
}

void shutdown_socket(int socket) {
  // Sending is ended first, so the peer sees end of file after the refusal text. Closing at once
  // with unread input would make TCP reset the connection, and the peer could lose that text.
  shutdown(socket, SHUT_WR);
  // What the peer still sends is read and dropped, for at most the drain
  // limit, so that a client that never closes cannot hold the daemon up.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  char discard[1024];
  for (;;) {
    const long left = VABS_DRAIN_LIMIT_MS - elapsed_ms(start);
    if (left <= 0) break;
    pollfd p{socket, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Readiness from poll is no promise that data is there. A blocking recv could then outlast the
    // limit, so this one returns EAGAIN and the loop polls again with the time left.
    const ssize_t n = recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
  }
  close(socket);
}

// Does not return. A client is drained and closed here for modes above 1; the loop passes mode 1
// with no client when select or accept fails.
void closedown_and_exit(int mode, int listening, int client) {
  if (mode > 1 && client >= 0) shutdown_socket(client);
  if (listening >= 0) close(listening);
  std::exit(5);
}

// Returns 0 to go on with the client. On -1 the refusal has been sent and the socket closed, so
// the caller must not touch it again. The address buffer needs 16 bytes, enough for 15 characters
// of dotted IPv4 and the NUL.
int new_incoming_connection(int socket, thread_entry* slots, ipcshm_stats* stats,
                            const sockaddr_in* address, char* address_text,
                            vabs_host_entry* host, FILE* out) {
  mtlog("Connection accepted\n");
  // The connection is counted before any check, so each later refusal has to count a disconnection
  // to keep the two in balance.
  update_stats(stats, VABS_STATS_CONNECTION, slots, nullptr);
  mtlog("Determining connection IP address\n");
  inet_ntop(AF_INET, &address->sin_addr, address_text, 16);
  host->name[0] = '\0';
  if (ini_flags & VABS_FLAG_REVERSE_LOOKUP) {
    mtlog("Determining client name from IP address\n");
    reverse_lookup(address, host);
  }
  // Statistics and audit get a null for a missing name; the word "unknown" is for the printed
  // lines.
  const char* name = host->name[0] != '\0' ? host->name : nullptr;
  mtlog("Connection from %s (%s)\n", address_text, name ? name : "unknown");
  if (out != nullptr) {
    std::fprintf(out, "Connection from %s (%s)\n", address_text, name ? name : "unknown");
    std::fflush(out);
  }
  update_stats(stats, VABS_STATS_HOST, address, name ? host : nullptr);
  if (ini_flags & VABS_FLAG_AUDIT) audit_event(VABS_EVENT_CONNECT, address_text, name);
  mtlog("Checking Access Control for %s\n", address_text);
  if (!check_access_control(' ', address_text, ini_allow_list, ini_deny_list, 0)) {
    mtlog("Access Denied\n");
    report_event(vabeventlog, 2, 0x80020261u, address_text, "due to access control rule");
    update_stats(stats, VABS_STATS_DISCONNECTION, nullptr, nullptr);
    if (ini_flags & VABS_FLAG_AUDIT) audit_event(VABS_EVENT_REFUSED_BY_RULE, address_text, name);
    send_error_text(socket, "Client denied access due to access control rule.", nullptr);
    shutdown_socket(socket);
    return -1;
  }
  return 0;
}

// Finds a free slot or adds one at the head of the list, and returns 0, -1 when memory runs out or
// -2 when the limit is reached. The slot is not marked in use here; the caller does that once the
// session process exists.
int create_new_thread_entry(thread_entry** head, uint32_t limit, thread_entry** slot,
                            ipcshm_stats* stats, uint32_t flags) {
  mtlog("Creating new thread entry\n");
  thread_entry* free_slot = nullptr;
  uint32_t in_use = 0;
  int position = 0;
  int free_position = 0;
  for (thread_entry* s = *head; s != nullptr; s = s->next, ++position) {
    // Without a limit no count is needed, so the search stops at the first free slot and does not
    // poll any child.
    if (limit == 0) {
      if (!s->in_use) {
        free_slot = s;
        free_position = position;
        break;
      }
      continue;
    }
    // exited_thread clears in_use when the child has ended, which is why the flag is tested again
    // afterwards. A session that has just ended thus does not count against the limit, and its
    // slot can be reused at once.
    if (s->in_use) exited_thread(s, stats, flags);
    if (s->in_use) {
      ++in_use;
    } else if (free_slot == nullptr) {
      free_slot = s;
      free_position = position;
    }
  }
  *slot = free_slot;
  if (limit != 0) {
    mtlog("\tMax threads/processes in use set\n");
    // The count leaves out the new client. With a limit of 3, three running sessions refuse it and
    // two let it in.
    if (in_use >= limit) return -2;
  }
  if (free_slot == nullptr) {
    mtlog("\tNo empty entries found\n");
    free_slot = new (std::nothrow) thread_entry{};
    if (free_slot == nullptr) return -1;
    free_slot->next = *head;
    *head = free_slot;
    mtlog("\tNew slot placed at start of list\n");
  } else {
    mtlog("\tEmpty entry found at position %d\n", free_position);
  }
  free_slot->start_time = std::time(nullptr);
  *slot = free_slot;
  return 0;
}

void init_new_thread_entry(int socket, thread_entry* slot, const char* address,
                           const vabs_host_entry* host) {
  slot->timeout = ini_timeout;
  slot->socket = socket;
  slot->pid = 0;
  // The slot stays free until the fork has succeeded. With in_use set and pid 0, waitpid would
  // collect any child of the daemon's process group.
  slot->in_use = 0;
  slot->flags = 0;
  std::snprintf(slot->address, sizeof slot->address, "%s", address != nullptr ? address : "");
  const char* name = host != nullptr && host->name[0] != '\0' ? host->name : "unknown";
  // Longer names are cut to their first 31 characters.
  const size_t n = strnlen(name, sizeof slot->host - 1);
  std::memcpy(slot->host, name, n);
  slot->host[n] = '\0';
}

// Returns 1 to admit and 0 to refuse. The new client's own slot must not be marked in use yet, or
// it would count itself.
int check_client_concurrent_limit(const char* address, uint32_t limit, thread_entry* slots,
                                  ipcshm_stats* stats, uint32_t* count, uint32_t flags) {
  *count = 0;
  if (limit == 0 || slots == nullptr) return 1;
  // With a limit set, a client without an address cannot be counted and is refused.
  if (address == nullptr || *address == '\0') return 0;
  for (thread_entry* s = slots; s != nullptr; s = s->next) {
    if (!s->in_use || std::strcmp(s->address, address) != 0) continue;
    exited_thread(s, stats, flags);
    // Counting stops once the limit is reached. With a limit of 2, the second live session from
    // the address returns 0 and leaves *count at 2, the number shown in the refusal.
    if (s->in_use && ++*count >= limit) return 0;
  }
  return 1;
}

// Polls one slot's child without blocking and frees the slot if the child has ended. It asks for
// that pid alone, so it never collects the status of another session or of the administration
// process.
void exited_thread(thread_entry* slot, ipcshm_stats* stats, uint32_t flags) {
  mtlog("Cleaning up exited thread\n");
  if (!slot->in_use) {
    mtlog("\tProcess slot not in use\n");
    return;
  }
  mtlog("\tChecking process %d\n", static_cast<int>(slot->pid));
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(slot->pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    mtlog("\tStill running\n");
    return;
  }
  int code = -1;
  // A failed waitpid means there is no such child to wait for. The slot is still freed below, as
  // it would otherwise stay busy for good.
  if (rc < 0) {
    mtlog("\tError %d from waitpid(), errno=%d\n", static_cast<int>(rc), errno);
    std::fprintf(stderr, "Failed call to waitpid(%d,...)\n- %s\n", static_cast<int>(slot->pid),
                 std::strerror(errno));
  } else if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    mtlog("\tChild %d exited with code %d\n", static_cast<int>(slot->pid), code);
  } else {
    mtlog("Child %d did not exit normally - %d\n", static_cast<int>(slot->pid), status);
  }
  update_stats(stats, VABS_STATS_DISCONNECTION, nullptr, nullptr);
  if (flags & VABS_FLAG_AUDIT) {
    // A session that exits with 201 gets an extra audit event ahead of the disconnect event. A
    // child ended by a signal leaves code at -1 and gets the disconnect event alone.
    if (code == 201) audit_event(VABS_EVENT_AUTH_DENIED, slot->address, slot->host);
    audit_event(VABS_EVENT_DISCONNECT, slot->address, slot->host);
  }
  slot->in_use = 0;
  slot->pid = 0;
}

// Polls every busy slot once and tidies the list: free slots move ahead of busy ones, and those
// beyond VABS_MAX_SPARE_SLOTS are deleted. Resetting *accepts restarts the caller's count of
// connections since the last sweep.
void cleanup_exited_threads(thread_entry** head, ipcshm_stats* stats, uint32_t flags,
                            int* accepts) {
  mtlog("Cleaning up exited threads\n");
  *accepts = 0;
  int spare = 0;
  thread_entry* previous = nullptr;
  thread_entry* s = *head;
  while (s != nullptr) {
    // The successor is read first, because the slot may be deleted or moved to the head before the
    // loop steps on.
    thread_entry* next = s->next;
    exited_thread(s, stats, flags);
    if (s->in_use) {
      previous = s;
      s = next;
      continue;
    }
    if (++spare > VABS_MAX_SPARE_SLOTS) {
      mtlog("Too many spare slots - freeing some\n");
      (previous ? previous->next : *head) = next;
      delete s;
    } else if (previous != nullptr && previous->in_use) {
      // Free slots go to the head, where the next search finds them first.
      mtlog("\tMoving unused block to start of LL\n");
      // The previous pointer stays where it is, since the slot has left its place behind it. From
      // A busy, B free, C busy the list becomes B, A, C, and the walk goes on at C with A as the
      // previous slot.
      previous->next = next;
      s->next = *head;
      *head = s;
    } else {
      previous = s;
    }
    s = next;
  }
}

// Returns 1 in the child, the child's pid in the parent and 0 when fork fails. The 1 cannot be
// mistaken for a child's pid, as pid 1 belongs to the init process.
pid_t start_new_process(thread_entry* slot, ipcshm_stats*) {
  mtlog("start_new_process()\n");
  slot->flags |= 1u;
  const pid_t pid = fork();
  if (pid < 0) {
    // errno is saved before the logging calls, which may change it.
    const int e = errno;
    mtlog("\tFailed to fork, errno = %d\n", e);
    std::fprintf(stderr, "Failed to fork for child process\n- %s\n", std::strerror(e));
    char text[512];
    std::snprintf(text, sizeof text, "***** Tarnwick Vablink, Service startup failed : \n%s",
                  std::strerror(e));
    (void)!send(slot->socket, text, std::strlen(text), MSG_NOSIGNAL);
    return 0;
  }
  if (pid == 0) {
    mtlog_forget();
    audit_close();
    return 1;
  }
  mtlog("\tNew process %d\n", static_cast<int>(pid));
  slot->status = 0;
  slot->pid = pid;
  // The child holds its own copy of the socket. If the parent kept this one, the client would not
  // see the connection close when the session ends, and the daemon would use up a descriptor per
  // client.
  close(slot->socket);
  return pid;
}

namespace {

// The administration process's standard error: "vororavur.err" in the
// daemon's LogDir, made under the bridge's rules for log files; closed when
// it cannot be.
void reopen_http_stderr() {
  safe_strcpy(log_dir, ini_log_dir, sizeof log_dir);
  FILE* err = log_open_in_dir("vororavur.err");
  if (err == nullptr) {
    close(STDERR_FILENO);
    return;
  }
  // Descriptor 2 now refers to the log file in its own right, so closing the stream below gives up
  // just the extra descriptor.
  dup2(fileno(err), STDERR_FILENO);
  std::fclose(err);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

// Sleeps the whole time, whatever signals arrive meanwhile.
void sleep_seconds(int seconds) {
  timespec left{seconds, 0};
  // nanosleep writes the unslept time back into left, so each retry sleeps the remainder and not
  // the full period.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Forks the administration process, then waits five seconds to report one that fails at once. The
// daemon accepts nobody during that wait; new clients queue in the listen backlog. A failed start
// is reported but does not stop the daemon.
void start_http_server(ipcshm_stats* stats) {
  std::printf("Starting HTTP Server\n");
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "Failed to start HTTPD server\n- %s\n", std::strerror(errno));
    return;
  }
  if (pid == 0) {
    setsid();
    if (chdir("/") != 0) _exit(255);
    // Nothing the administration process makes is for other accounts.
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    mtlog_forget();
    audit_close();
    // An inherited copy would keep the port in use after the daemon itself had closed it.
    close(listening_socket);
    // Standard input and output are let go, unless they are terminals; they
    // lead to /dev/null so that no socket the process accepts later gets
    // their numbers (and a line for standard output).
    std::fflush(stdout);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!isatty(STDIN_FILENO)) dup2(null, STDIN_FILENO);
    if (!isatty(STDOUT_FILENO)) dup2(null, STDOUT_FILENO);
    // If a standard descriptor was closed on entry, open may have returned its number, and closing
    // that would undo the redirection.
    if (null > STDERR_FILENO) close(null);
    reopen_http_stderr();
    vabs_http_start(stats);
    std::exit(255);
  }
  vabs_httpd_pid = pid;
  sleep_seconds(5);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    vabs_httpd_pid = 0;
    std::fprintf(stderr, "HTTPD server started and immediately exited  with error code %d\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : status);
  } else if (kill(pid, 0) != 0) {
    std::fprintf(stderr,
                 "Unexpected error attempting to find out if http server started correctly. "
                 "kill returned errno=%d\n",
                 errno);
  }
}

// An administration process that has ended is reaped, and its pid
// forgotten so that a stop never signals a process that reused it.
static void reap_http_server() {
  // waitpid takes 0 and -1 to mean more than one child. Passing them on would collect session
  // processes whose status exited_thread still needs.
  if (vabs_httpd_pid <= 0) return;
  int status = 0;
  if (waitpid(vabs_httpd_pid, &status, WNOHANG) == vabs_httpd_pid) vabs_httpd_pid = 0;
}

// Returns in the daemon just for early failures, with -11 or -2. After that the parent loops until
// it exits, and a return with a socket number of 0 or more happens in a forked session process,
// which then serves that client.
int startup_standalone(int argc, char** argv, ipcshm_stats** stats_out) {
  mtlog("Standlone\n");
  init_signals();
  ipcshm_stats* stats = create_ipcshm();
  if (stats == nullptr) {
    mtlog("Failed to create/allocate {shared} memory for statistics\n");
    return -11;
  }
  stats->start_time = static_cast<int32_t>(std::time(nullptr));
  *stats_out = stats;
  unsigned long port = ini_port;
  if (argc > 2) {
    mtlog("Port %s on command line\n", argv[2]);
    if (valid_port(argv[2], &port) != 0) {
      mtlog("Invalid Port %s\n", argv[2]);
      return -2;
    }
  }
  const auto port16 = static_cast<uint16_t>(port & 0xFFFFu);
  if (start_listening(port16, &listening_socket) != 0) std::exit(3);
  stats->port = port16;
  // The administration process starts after the port is bound, so a daemon that cannot listen
  // exits without leaving one behind.
  if (ini_flags & VABS_FLAG_HTTP_SERVER) start_http_server(stats);

  thread_entry* slots = nullptr;
  int accepts = 0;
  for (;;) {
    const int ready = wait_for_connection(listening_socket);
    process_signals(listening_socket, stats);
    if (sigchld_received) {
      // The flag is cleared before the sweep, so that a child ending during the sweep can raise it
      // again and is picked up on the next pass.
      sigchld_received = 0;
      reap_http_server();
      cleanup_exited_threads(&slots, stats, ini_flags, &accepts);
    }
    if (ready < 0) {
      const int e = errno;
      mtlog("select returns error %d\n", e);
      std::fprintf(stderr, "Failed to select on listening socket\n-%s\n", std::strerror(e));
      sleep(5);
      closedown_and_exit(1, listening_socket, -1);
    }
    if (ready == 0) {
      mtlog("select timeout\n");
      if (ini_flags & VABS_FLAG_PROCESS_TIME) {
        vabs_process_times(0, &stats->system_cpu, &stats->user_cpu);
      }
      reap_http_server();
      cleanup_exited_threads(&slots, stats, ini_flags, &accepts);
      // Changed settings are looked for on passes without a waiting client, so under steady
      // traffic a change takes effect at the next quiet moment.
      if (new_configuration(stats)) {
        mtlog("Configuration changed - rereading\n");
        const char* error = nullptr;
        if (read_ini_settings(vab_ini_settings, &error, mtlog, moderate_ini_setting) < 0) {
          report_event(vabeventlog, 2, 0xc0020201u, error, nullptr);
        }
      }
      continue;
    }
    // A busy daemon may seldom see a timeout, so a sweep is also forced after
    // VABS_MAX_CONNECTIONS_UNTIL_CLEANUP accepts. The sweep sets the counter back to 0.
    if (++accepts > VABS_MAX_CONNECTIONS_UNTIL_CLEANUP) {
      cleanup_exited_threads(&slots, stats, ini_flags, &accepts);
    }
    mtlog("Connection attempt, accepting\n");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int client = accept4(listening_socket, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_CLOEXEC);
    if (client < 0) {
      const int e = errno;
      mtlog("Failed to accept\n");
      // These errors concern one attempt, such as a client that gave up before it was accepted,
      // and the listening socket is still good. Other errors end the daemon.
      if (e == EINTR || e == ECONNABORTED || e == EAGAIN) continue;
      std::fprintf(stderr, "Failed to accept incoming connection\n- %s\n", std::strerror(e));
      sleep(5);
      closedown_and_exit(1, listening_socket, -1);
    }
    char address_text[17] = "";
    vabs_host_entry host{};
    if (new_incoming_connection(client, slots, stats, &address, address_text, &host, stdout) != 0) {
      continue;
    }
    thread_entry* slot = nullptr;
    const int rc = create_new_thread_entry(&slots, ini_max_thread_count, &slot, stats, ini_flags);
    const char* name = host.name[0] != '\0' ? host.name : nullptr;
    if (rc != 0) {
      if (slot != nullptr) slot->in_use = 0;
      update_stats(stats, VABS_STATS_DISCONNECTION, nullptr, nullptr);
      mtlog("Failed to create new thread entry, %d\n", rc);
      char reason[128];
      if (rc == -1) {
        char size[32];
        std::snprintf(size, sizeof size, "%zu", sizeof(thread_entry));
        report_event(vabeventlog, 1, 0xc0020161u, size, "thread entry");
        std::snprintf(reason, sizeof reason, "insufficient virtual memory");
      } else if (rc == -2) {
        std::snprintf(reason, sizeof reason, "MaxThreadCount %lu reached",
                      static_cast<unsigned long>(ini_max_thread_count));
        report_event(vabeventlog, 2, 0x80020281u, reason, nullptr);
        if (ini_flags & VABS_FLAG_AUDIT) audit_event(VABS_EVENT_REFUSED_MAXCONCURRENT, address_text, name);
      } else {
        std::snprintf(reason, sizeof reason, "unknown error");
        report_event(vabeventlog, 1, 0xc0020201u, reason, nullptr);
      }
      char text[256];
      std::snprintf(text, sizeof text, "Unable to create new thread entry - %s\n", reason);
      send_error_text(client, text, nullptr);
      shutdown_socket(client);
      continue;
    }
    // A reused slot may still hold this same address from an earlier session; being free keeps it
    // out of the count below.
    slot->in_use = 0;
    if (ini_max_client_connect != 0) {
      mtlog("Checking max concurrent connections with %lu\n",
            static_cast<unsigned long>(ini_max_client_connect));
      uint32_t count = 0;
      if (!check_client_concurrent_limit(address_text, ini_max_client_connect, slots, stats, &count,
                                         ini_flags)) {
        char detail[128];
        std::snprintf(detail, sizeof detail, "%s already has %lu active connections", address_text,
                      static_cast<unsigned long>(count));
        report_event(vabeventlog, 2, 0x80020281u, detail, nullptr);
        update_stats(stats, VABS_STATS_DISCONNECTION, nullptr, nullptr);
        if (ini_flags & VABS_FLAG_AUDIT) {
          audit_event(VABS_EVENT_REFUSED_MAXCLIENTCONNECT, address_text, name);
        }
        send_error_text(client, "Client has too many connections", detail);
        shutdown_socket(client);
        // The unused slot stays on the list, where a later connection can take it.
        continue;
      }
    }
    init_new_thread_entry(client, slot, address_text, &host);
    mtlog("Multiprocess\n");
    const pid_t started = start_new_process(slot, stats);
    slot->status = started;
    if (started == 1) {
      // The session process gives up the listening socket and its copy of the slots, as neither is
      // any use to it. The parent's list is a separate copy and is not affected.
      close(listening_socket);
      listening_socket = -1;
      forget_slots(slots);
      return client;
    }
    if (started == 0) {
      mtlog("Failed to start new process\n");
      std::fprintf(stderr, "Failed to create/start process\n");
      // A failed fork ends the whole daemon, after the client's socket has been drained and
      // closed.
      closedown_and_exit(2, listening_socket, client);
    }
    mtlog("Process %d started\n", static_cast<int>(started));
    // From here on the slot holds a real pid, so the sweeps may poll it and the limits count it.
    slot->in_use = 1;
    update_stats(stats, VABS_STATS_STARTED, nullptr, nullptr);
  }
}
