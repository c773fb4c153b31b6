// Responses of the administration process: status lines, the date text, the
// response header, sending, and the error pages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bridge/server/http.h"
#include "webadmin/http_names.h"

namespace {

// Builds the header and the error pages and writes them to the socket. A response is a list of
// pieces, header first, that send_response sends in order. For a failed request serve calls
// send_error_response, which adds any text a handler left through send_internal_error;
// vabs_add_html_error instead writes an error page into the caller's buffer. The port kept here is
// shared by the address lines and stays 0 until vabs_set_port_for_error is called.
uint16_t error_port = 0;

size_t put(char* out, size_t size, size_t used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends at used and returns the new end, so calls can be chained without checking for room: text
// that does not fit is cut.
size_t put(char* out, size_t size, size_t used, const char* format, ...) {
  if (used >= size) return used;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out + used, size - used, format, args);
  va_end(args);
  if (n < 0) return used;
  // vsnprintf returns the length it wanted, not what it wrote. With size 10, used 6 and 7 more
  // characters, 13 is too much and the result is 9, the place of the terminating NUL.
  return used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
}

}  // namespace

const char* vabs_text_of_response(int status) { return webadmin::status_line(status); }

void vabs_gm_timestr(time_t when, char* out, size_t size) { webadmin::gm_timestr(when, out, size); }

// The header buffer must have VABS_HTTP_HEADER_SIZE bytes; *length is only written. The body
// length is accepted but not put into the header, so the closing of the connection marks the end
// of the body.
void protocol_header(const vab_http_request* request, char* header, size_t* length, size_t,
                     int status, uint32_t flags) {
  constexpr size_t size = VABS_HTTP_HEADER_SIZE;
  char now[64];
  vabs_gm_timestr(std::time(nullptr), now, sizeof now);
  size_t n = put(header, size, 0, "HTTP/1.1 %s\n", vabs_text_of_response(status));
  n = put(header, size, n, "Date: %s\n", now);
  n = put(header, size, n, "Server: %s\n", VABS_HTTP_SERVER_NAME);
  if (request != nullptr && (request->flags & VABS_REQUEST_HAS_LAST_MODIFIED)) {
    n = put(header, size, n, "%s", request->last_modified.c_str());
  } else {
    n = put(header, size, n, "Last-Modified: %s\n", now);
  }
  n = put(header, size, n, "Accept-Ranges: %s\n", "bytes");
  if ((flags & VABS_URI_HTML) && request != nullptr) {
    // A page behind the login is never kept by a browser or a proxy.
    if (flags & VABS_URI_AUTH) n = put(header, size, n, "Cache-Control: no-store\n");
    if (!request->protocol || request->protocol->find("1.0") == std::string::npos) {
      n = put(header, size, n,
              "Cache-Control: must-revalidate\nCache-Control: max-age=3600\n"
              "Cache-Control: no-cache\n");
    } else {
      n = put(header, size, n, "Expires: %s\nExpires: 0\nPragma: no-cache\n", now);
    }
  }
  const char* type = (flags & VABS_URI_GIF) ? "image/gif" : (flags & VABS_URI_PNG) ? "image/png" : "text/html";
  n = put(header, size, n, "Content-Type: %s\n", type);
  // A browser asks for a login only when a 401 carries this field.
  if (status == 401) {
    const char* realm = request != nullptr && request->realm[0] != '\0' ? request->realm
                                                                        : VABS_HTTP_DEFAULT_REALM;
    n = put(header, size, n, "WWW-Authenticate: Basic realm=\"%s\"\n", realm);
  }
  n = put(header, size, n, "\n");
  *length = n;
}

// The list ends at a null data pointer, not at a zero length, so the empty page of a 304 is simply
// passed over.
void send_response(int socket, const vab_piece* pieces) {
  for (const vab_piece* p = pieces; p->data != nullptr; ++p) {
    const char* at = static_cast<const char*>(p->data);
    size_t left = p->length;
    // Errors are ignored: the connection is closed whatever happens.
    while (left > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client into an error instead of a SIGPIPE that would end the process.
      const ssize_t n = send(socket, at, left, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
}

void vabs_set_port_for_error(uint16_t port) { error_port = port; }

std::string vabs_address_line() {
  char host[256];
  if (gethostname(host, sizeof host) != 0) std::strcpy(host, "unknown");
  // A host name that was cut to fit may come back without its terminator.
  host[sizeof host - 1] = '\0';
  char line[512];
  std::snprintf(line, sizeof line, "<ADDRESS>%s Server at %s Port %u</ADDRESS>\r\n",
                VABS_HTTP_SERVER_NAME, html_text(host).c_str(), static_cast<unsigned>(error_port));
  return line;
}

void send_error_response(int socket, int status, const vab_http_request* request) {
  http_log("send_error_response(%d)\n", status);
  const char* line = vabs_text_of_response(status);
  std::string page = "<HTML><HEAD>\r\n<TITLE>";
  page += line;
  page += "</TITLE>\r\n</HEAD><BODY bgcolor=\"#FFFFFF\">\r\n<H1><font face=\"Arial Black,Arial\" color=\"#990000\"><b>";
  page += line;
  page += "</b></font></H1>\r\n";
  // The text is escaped here, so handlers pass it to send_internal_error as plain text.
  if (request != nullptr && !request->internal_error.empty()) {
    page += "<p>" + html_text(request->internal_error) + "<p>\r\n";
  }
  page += vabs_address_line();
  char header[VABS_HTTP_HEADER_SIZE];
  size_t header_length = 0;
  // The null request keeps a file date set by a failed handler out of the error header.
  protocol_header(nullptr, header, &header_length, page.size(), status, 0);
  const vab_piece pieces[] = {{header, header_length}, {page.data(), page.size()}, {nullptr, 0}};
  send_response(socket, pieces);
}

void send_internal_error(vab_http_request* request, const char* text) {
  // Kept for the error response that follows: a page sent before its status
  // line would reach the client as a response without a header.
  request->internal_error = text;
}

// *length is the room on entry and the page length on return. The text goes in as markup, so the
// caller has to escape it.
void vabs_add_html_error(const char* text, char* page, size_t* length) {
  page_writer out(page, *length);
  out.add("<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD><BODY bgcolor=\"white\">\r\n<H1>Error</H1>\r\n<p>");
  out.add(text);
  out.add("<p>\r\n");
  out.add(vabs_address_line());
  *length = out.length();
}

void vabs_add_internal_error(unsigned long number, const char* text1, const char* text2, char* page,
                             size_t* length) {
  char text[1024];
  switch (number) {
    case 1:
      std::snprintf(text, sizeof text, "Insufficient virtal memory allocating %d bytes for %s",
                    static_cast<int>(sizeof(registry)), text2 != nullptr ? text2 : "");
      break;
    case 2:
      std::snprintf(text, sizeof text, "Error from internal function %s", text1 != nullptr ? text1 : "");
      break;
    case 3:
      std::snprintf(text, sizeof text, "Failed to set key - %s", text1 != nullptr ? text1 : "");
      break;
    default:
      std::snprintf(text, sizeof text, "No error text for error number %lu\n", number);
      break;
  }
  // Escaping after the formatting covers the inserted names as well.
  vabs_add_html_error(html_text(text).c_str(), page, length);
}
