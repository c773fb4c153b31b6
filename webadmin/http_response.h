// Response heads, status lines and the plain error pages that httppelago
// writes straight to a connection.
#ifndef TW_WEBADMIN_HTTP_RESPONSE_H
#define TW_WEBADMIN_HTTP_RESPONSE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "webadmin/http_names.h"
#include "webadmin/http_request.h"

namespace webadmin {

// Flags of a URI row and of a response head.
constexpr uint32_t kCachePublic = 1;  // "Cache-Control: public" (static files)
constexpr uint32_t kNeedsLogin = 4;   // the login is checked; the head says no-store

constexpr size_t kResponseHead = 2048;
extern const char server_name[];  // "DAdazuriri 1.0 (unix)"
extern const char basic_realm[];  // "Pelago Administration"
// The listening port, for the error pages' address line.
extern uint16_t nport;

struct send_piece {
  const char* data;  // null ends a list of pieces
  size_t length;
};

// Writes the response head into the buffer (kResponseHead bytes) and gives
// its length. The request may be null (error responses): no protocol is then
// known and the HTTP/1.1 caching lines are written.
void protocol_header(const web_request* request, char* buffer, size_t* length,
                     long content_length, int32_t status, uint32_t flags,
                     const char* content_type);
// The head of a page (no Content-Length, text/html), sent; 0 or -1.
int send_head(const web_request& request, int32_t status, uint32_t flags);
// One send per piece (all of it, retried on short writes); -1 at the first
// failure, 0 otherwise.
int send_response(int socket, const send_piece* pieces);
int send_all(int socket, const char* data, size_t length);
// A complete error response: head and page for the code.
int send_error_response(int socket, int32_t code);
// The error page (no head) with the message, HTML-escaped, in one send.
int send_internal_error(int socket, const char* message);
// The same page with a white body into buffer (capacity size); its length.
size_t add_html_error(const char* message, char* buffer, size_t size);

}  // namespace webadmin

#endif
