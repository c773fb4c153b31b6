// Status lines, response heads, sending, and the error pages without a
// template.
#include "webadmin/http_response.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "webadmin/html_escape.h"

namespace webadmin {

const char server_name[] = "DAdazuriri 1.0 (unix)";
const char basic_realm[] = "Pelago Administration";
uint16_t nport = 0;

namespace {

constexpr const char* status_lines[55] = {
    "100 Continue", "101 Switching Protocols", "102 Processing",
    "200 OK", "201 Created", "202 Accepted", "203 Non-Authoritative Information", "204 No Content",
    "205 Reset Content", "206 Partial Content", "207 Multi-Status",
    "300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other",
    "304 Not Modified", "305 Use Proxy", "306 unused", "307 Temporary Redirect",
    "400 Bad Request", "401 Authorization Required", "402 Payment Required", "403 Forbidden",
    "404 Not Found", "405 Method Not Allowed", "406 Not Acceptable",
    "407 Proxy Authentication Required", "408 Request Time-out", "409 Conflict", "410 Gone",
    "411 Length Required", "412 Precondition Failed", "413 Request Entity Too Large",
    "414 Request-URI Too Large", "415 Unsupported Media Type",
    "416 Requested Range Not Satisfiable", "417 Expectation Failed", "418 unused", "419 unused",
    "420 unused", "421 unused", "422 Unprocessable Entity", "423 Locked", "424 Failed Dependency",
    "500 Internal Server Error", "501 Method Not Implemented", "502 Bad Gateway",
    "503 Service Temporarily Unavailable", "504 Gateway Time-out",
    "505 HTTP Version Not Supported", "506 Variant Also Negotiates", "507 Insufficient Storage",
    "508 unused", "509 unused", "510 Not Extended"};

constexpr int kServerErrorRow = 44;
// First row of each hundred, and the end of the last.
constexpr int kHundredStart[6] = {0, 3, 11, 19, 44, 55};

constexpr const char* ap_day_snames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* ap_month_snames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string host_name() {
  char host[256];
  if (gethostname(host, sizeof host) != 0) return "unknown";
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

int index_of_response(int32_t code) {
  if (code < 100 || code >= 600) return kServerErrorRow;
  const int h = code / 100;
  const int row = kHundredStart[h - 1] + code % 100;
  return row >= kHundredStart[h] ? kServerErrorRow : row;
}

const char* status_line(int32_t code) { return status_lines[index_of_response(code)]; }

void gm_timestr(time_t t, char* buffer) {
  struct tm g;
  gmtime_r(&t, &g);
  snprintf(buffer, 32, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", ap_day_snames[g.tm_wday], g.tm_mday,
           ap_month_snames[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
}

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
  if (content_length > 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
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
    const ssize_t n = send(socket, data, length, MSG_NOSIGNAL);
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
  const size_t n = page.size() < size ? page.size() : size - 1;
  memcpy(buffer, page.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace webadmin
