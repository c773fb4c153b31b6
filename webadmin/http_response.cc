// Status lines, response heads, sending, and the error pages without a
// template.
#include "webadmin/http_response.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "webadmin/html_escape.h"

namespace webadmin {

// Builds response heads and plain error pages as strings and writes them to a connected socket.
// protocol_header composes the head, send_head and send_error_response pass it on, and the sending
// here ends in send_all, which copes with short writes. send_internal_error and add_html_error
// share error_page and produce a page without a head. The error pages name the host and nport, so
// the port has to be set before one is built.
const char server_name[] = "DAdazuriri 1.0 (unix)";
const char basic_realm[] = "Pelago Administration";
// Stays 0 until http_start has checked its port argument; request processes inherit the value
// through fork.
uint16_t nport = 0;

namespace {

std::string host_name() {
  char host[256];
  if (gethostname(host, sizeof host) != 0) return "unknown";
  // A name cut to fit may come back without its terminator.
  host[sizeof host - 1] = '\0';
  return host;
}

// The error page's text; body is the BODY line.
std::string error_page(const char* message, const char* body) {
  std::string page = "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD>";
  page += body;
  page += "<p>" + html_escape(message) + "<p>\r\n";
  page += "<ADDRESS>" + std::string(server_name) + " Server at " + html_escape(host_name()) +
          " Port " + std::to_string(nport) + "</ADDRESS>\r\n";
  return page;
}

}  // namespace

void protocol_header(const web_request* request, char* buffer, size_t* length,
                     long content_length, int32_t status, uint32_t flags,
                     const char* content_type) {
  char now[32];
  gm_timestr(time(nullptr), now);
  std::string head = "HTTP/1.1 " + std::string(status_line(status)) + "\r\n";
  head += "Date: " + std::string(now) + "\r\n";
  head += "Server: " + std::string(server_name) + "\r\n";
  head += "Last-Modified: " + std::string(now) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  // send_head and send_error_response pass 0, so no length is announced and the client finds the
  // end of the page when the connection closes.
  if (content_length > 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  // The login flag is tested first: a response carrying both flags (4 + 1 = 5) gets no-store and
  // not public.
  if (flags & kNeedsLogin) {
    // Pages behind the login must never be kept by a browser or a proxy.
    head += "Cache-Control: no-store\r\n";
  } else if (flags & kCachePublic) {
    head += "Cache-Control: public\r\n";
  } else if (request != nullptr && request->protocol &&
             request->protocol->find("1.0") != std::string::npos) {
    head += "Expires: " + std::string(now) + "\r\nExpires: 0\r\nPragma: no-cache\r\n";
  } else {
    head += "Cache-Control: must-revalidate\r\nCache-Control: max-age=3600\r\n"
            "Cache-Control: no-cache\r\n";
  }
  head += "Content-Type: " + std::string(content_type ? content_type : "text/html") + "\r\n";
  // This field names the scheme and realm; without it a browser has no cue to ask for a name and
  // password.
  if (status == 401) head += "WWW-Authenticate: Basic realm=\"" + std::string(basic_realm) + "\"\r\n";
  head += "\r\n";
  // Every line above is bounded: the head always fits its buffer.
  const size_t n = head.size() < kResponseHead ? head.size() : kResponseHead - 1;
  memcpy(buffer, head.data(), n);
  buffer[n] = '\0';
  *length = n;
}

int send_all(int socket, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE would
    // by default end the process.
    const ssize_t n = send(socket, data, length, MSG_NOSIGNAL);
    // A signal before any byte was taken is no failure; the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int send_head(const web_request& request, int32_t status, uint32_t flags) {
  char head[kResponseHead];
  size_t length = 0;
  protocol_header(&request, head, &length, 0, status, flags, "text/html");
  return send_all(request.socket, head, length);
}

int send_response(int socket, const send_piece* pieces) {
  for (; pieces->data != nullptr; ++pieces)
    if (send_all(socket, pieces->data, pieces->length) != 0) return -1;
  return 0;
}

int send_error_response(int socket, int32_t code) {
  const std::string text = status_line(code);
  std::string page = "<HTML><HEAD>\r\n<TITLE>" + text + "</TITLE>\r\n</HEAD>";
  page += "<BODY>\r\n<H1>" + text + "</H1>\r\n";
  page += "<ADDRESS>" + std::string(server_name) + " Server at " + html_escape(host_name()) +
          " Port " + std::to_string(nport) + "</ADDRESS>\r\n";
  char head[kResponseHead];
  size_t length = 0;
  protocol_header(nullptr, head, &length, 0, code, 0, nullptr);
  // Joined so that head and page are handed over together, not as two separate sends.
  const std::string all = std::string(head, length) + page;
  return send_all(socket, all.data(), all.size());
}

int send_internal_error(int socket, const char* message) {
  const std::string page = error_page(message, "<BODY>\r\n<H1>Error</H1>\r\n");
  return send_all(socket, page.data(), page.size());
}

size_t add_html_error(const char* message, char* buffer, size_t size) {
  const std::string page = error_page(message, "<BODY bgcolor=\"white\">\r\n<H1>Error</H1>\r\n");
  if (size == 0) return 0;
  // One byte is kept for the terminator: a page of 300 bytes in a buffer of 300 is cut to 299. The
  // returned length leaves the terminator out.
  const size_t n = page.size() < size ? page.size() : size - 1;
  memcpy(buffer, page.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace webadmin
