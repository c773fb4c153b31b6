// The listening loop, the process per request, reading a request and the
// dispatch over the URI table.
#include "webadmin/http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/tw_registry.h"
#include "webadmin/basic_auth.h"
#include "webadmin/deadline.h"
#include "webadmin/http_log.h"
#include "webadmin/http_response.h"
#include "webadmin/main_form.h"
#include "webadmin/page_context.h"
#include "webadmin/page_output.h"
#include "webadmin/paths.h"
#include "webadmin/request_guard.h"
#include "webadmin/static_files.h"

namespace webadmin {

// Every form page needs the login: all three run the handler that will write
// the user and rights files.
const uri_entry uri_table[] = {
    {"/", uri_pelago, kNeedsLogin},
    {"/index.html", uri_pelago, kNeedsLogin},
    {"/pelago.cgi", uri_pelago, kNeedsLogin},
    {nullptr, nullptr, 0},
};

namespace {

constexpr const char kEndOfHead[] = "\r\n\r\n";

// Lets the client read the answer before the connection closes: what it still
// sends is read and dropped for a moment, so closing does not reset the
// connection under an unread answer.
void finish_connection(int socket) {
  // Closes the sending side only: the client sees the end of the answer while its own remaining
  // bytes can still be read.
  shutdown(socket, SHUT_WR);
  const timespec until = deadline_after(1);
  char sink[4096];
  while (wait_readable(socket, until))
    if (recv(socket, sink, sizeof sink, 0) <= 0) break;
}

}  // namespace

// Compares the whole path byte for byte, so "/Index.html" matches no row. The query is not part of
// the path. The row with the null path must stay last, as it alone stops the search when nothing
// matches.
int fn_index_from_uri(const uri_entry* table, const web_request& request) {
  for (int i = 0; table[i].path != nullptr; ++i)
    if (request.path == table[i].path) return i;
  return -1;
}

// The order is the rule here: parse, find the row, read a posted body, check the login, check
// origin and token, and only then send the head and run the handler. Each refusal returns before
// the handler has run.
int process_request(int socket, const char* head, size_t head_length, const char* rest,
                    size_t rest_length, const timespec& deadline) {
  web_request request;
  init_new_request(request);
  request.socket = socket;
  if (parse_request(head, head_length, request) != 0) {
    send_error_response(socket, request.status);
    return -1;
  }
  if (rest_length > 0) request.body_rest = std::string(rest, rest_length);

  const int row = fn_index_from_uri(uri_table, request);
  if (row < 0) {
    if (uri_file(request) == 0) return 0;
    // A good parse leaves status at 0, so a value other than 0 was set during uri_file and is the
    // error still to be sent.
    if (request.status != 0) send_error_response(socket, request.status);
    return -1;
  }
  const uri_entry& entry = uri_table[row];
  // One static buffer is enough because each process serves a single request.
  static char page[kPageSize];
  page[0] = '\0';
  size_t page_length = kPageSize;
  request.status = 200;

  form_fields fields;
  const form_fields* form = nullptr;
  if (request.method == kMethodPost) {
    // Tested before the body is loaded: 32767 passes, 32768 is refused. An absent or unusable
    // length counts as 0 and passes.
    if (request.content_length >= kBodyBuffer) {
      send_error_response(socket, 413);
      return -1;
    }
    std::string body;
    load_postdata(request, body, deadline);
    split_form_fields(std::move(body), fields);
    form = &fields;
  }

  if (entry.flags & kNeedsLogin) {
    // page_length goes in as the capacity and is then used as the length of the page sent with a
    // refusal. On -2 nothing more is sent from here; another negative result is answered with the
    // status held in the request.
    const int rc = authorised(request, page, &page_length, form);
    if (rc == -2) return -1;
    if (rc < 0) {
      send_head(request, request.status, entry.flags);
      if (page_length > 0) send_all(socket, page, page_length);
      return -1;
    }
    // A form post changes what it names: it must come from a page of this
    // server made for this login.
    if (form != nullptr &&
        (!same_origin(request) || !token_matches(*form, state.logonuser, state.logonauth))) {
      send_error_response(socket, 403);
      return -1;
    }
  }

  // The 200 is out before the handler runs, so a handler that fails can no longer change the
  // status; the function then just returns.
  if (send_head(request, 200, entry.flags) != 0) return -1;
  page_length = 0;
  if (entry.handler(&entry, &request, page, &page_length, form) < 0) return -1;
  if (page_length > 0) send_all(socket, page, page_length);
  return 0;
}

// Collects bytes until the blank line, a full buffer, the deadline or the end of the connection.
// The one deadline covers both head and body, so sending in small pieces gains a client no time.
void handle_request(int socket) {
  const timespec deadline = deadline_after(kRequestReadSeconds);
  static char head[kHeadBuffer];
  size_t length = 0;
  for (;;) {
    if (!wait_readable(socket, deadline)) {
      http_log("Request not complete within %d seconds\n", kRequestReadSeconds);
      return;
    }
    // One byte stays free for the terminator written below. The space asked for is at least 1,
    // because a full buffer has already left the loop.
    const ssize_t n = recv(socket, head + length, kHeadBuffer - 1 - length, 0);
    if (n <= 0) return;
    // The four bytes of the terminator may be split between two reads. If 100 bytes ended in
    // "\r\n\r", the search starts at 97 and finds the end once "\n" arrives; starting at 100 would
    // miss it.
    const size_t searched_from = length >= 3 ? length - 3 : 0;
    length += static_cast<size_t>(n);
    head[length] = '\0';
    const void* end = memmem(head + searched_from, length - searched_from, kEndOfHead, 4);
    if (end != nullptr) {
      const size_t head_length = static_cast<size_t>(static_cast<const char*>(end) - head) + 4;
      // A read can run past the head; those extra bytes are the start of the body and are passed
      // on as rest.
      process_request(socket, head, head_length, head + head_length, length - head_length,
                      deadline);
      finish_connection(socket);
      return;
    }
    if (length == kHeadBuffer - 1) {
      send_error_response(socket, 413);
      http_log("Received request of %d bytes - too big", static_cast<int>(length));
      finish_connection(socket);
      return;
    }
  }
}

// Returns 0 in the child; in the parent 1 when the child exited with status 0, otherwise -1. The
// parent stays here while the child runs, so requests are served one after another.
int start_process() {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) return 0;
  const timespec limit = deadline_after(request_seconds());
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the child still runs, which lets the loop check the limit
    // between pauses of 10 milliseconds.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (milliseconds_left(limit) == 0) {
      // A request process that outlives its limit is ended: the next
      // client must not wait for it.
      kill(pid, SIGKILL);
      // The killed child still has to be collected, or it would remain as a zombie; a signal only
      // restarts the wait.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      http_log("Request process %d ended after %d seconds\n", static_cast<int>(pid),
               request_seconds());
      return -1;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

int http_start(const char* port) {
  if (start_logging()) http_log("Started logging Pelago HTTP Server\n");
  // Done once, before the first fork, so that the request processes inherit the same state from
  // the listening process.
  if (!init_request_secret()) {
    fprintf(stderr, "No random bytes for the form tokens\n");
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long number = strtoul(port, &end, 10);
  // Refuses an empty text, trailing characters as in "80x", 0 and numbers above 65535, so the cast
  // to 16 bits below loses nothing.
  if (*port == '\0' || *end != '\0' || errno != 0 || number == 0 || number > 65535) {
    fprintf(stderr, "Invalid port %s\n", port);
    return 1;
  }
  nport = static_cast<uint16_t>(number);

  // The address to listen on: 127.0.0.1 unless the settings name another.
  char address[64] = "";
  if (registry* reg = open_registry()) {
    set_config(reg, settings_path());
    get_profile_string(reg, TW_REGISTRY_BRACES, "Settings", "ListenAddress", "127.0.0.1", address,
                       sizeof address);
    close_registry(reg);
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(nport);
  // inet_pton accepts dotted IPv4 numbers only; a host name such as "localhost" ends the start
  // here.
  if (inet_pton(AF_INET, address[0] != '\0' ? address : "127.0.0.1", &where.sin_addr) != 1) {
    fprintf(stderr, "Invalid ListenAddress %s\n", address);
    return 1;
  }

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    http_log("Failed to get socket\n");
    return 1;
  }
  const int on = 1;
  // Lets a restarted server bind while connections of the previous run still linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  http_log("Using port %d\n", nport);
  if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    fprintf(stderr, "Failed to bind port %d\n", nport);
    http_log("Failed to bind socket\n");
    close(listener);
    return 1;
  }
  // New clients wait in this queue while start_process is busy with the current request.
  if (listen(listener, 5) != 0) {
    http_log("Failed to listen\n");
    close(listener);
    return 1;
  }
  printf("html server accepting requests on port %d\n", nport);
  // Must come before the first fork: a child copies unflushed output and its exit would print the
  // line again.
  fflush(stdout);

  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    // In the parent both 1 and -1 lead to the same step, closing its copy of the connection. After
    // a failed fork the client therefore gets no answer.
    if (start_process() == 0) {
      close(listener);
      handle_request(connection);
      close(connection);
      // Keeps the child out of the accept loop. The status is 0 even for a refused request, so
      // start_process reports 1 for it.
      exit(0);
    }
    close(connection);
  }
}

}  // namespace webadmin
