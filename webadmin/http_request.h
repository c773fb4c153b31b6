// One HTTP request as httppelago reads it: the request line, the header
// fields it keeps, and the bytes of a body that came with the head.
#ifndef TW_WEBADMIN_HTTP_REQUEST_H
#define TW_WEBADMIN_HTTP_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "webadmin/http_names.h"

namespace webadmin {

constexpr int kHeaderSlots = 100;
// The head with its terminator; a head without its blank line within this
// many bytes less one is answered with 413.
constexpr size_t kHeadBuffer = 32768;

// Indexes into methods.
constexpr int32_t kMethodGet = 1;
constexpr int32_t kMethodPost = 3;

struct header_field {
  const char* name = nullptr;   // lower case; null ends the list
  std::optional<std::string> value;
};

// Everything a request owns lives in this record; nothing needs freeing.
struct web_request {
  header_field headers[kHeaderSlots];
  uint32_t content_length = 0;            // 0 when absent or unusable
  int32_t method = 0;
  std::string path;                       // the target up to '?'
  std::optional<std::string> query;       // after '?', when not empty
  std::optional<std::string> protocol;    // null when the line ends after the target
  int32_t status = 0;                     // the status the answer will carry
  std::optional<std::string> body_rest;   // body bytes that came with the head
  int socket = -1;
};

// Clears the request and names the header slots it keeps.
void init_new_request(web_request& request);
// The request line. Advances text and length to the first header line.
// -1 with status set: 400 a malformed line, 405 an unknown method, 501 a
// known method other than GET and POST.
int parse_method(const char*& text, size_t& length, web_request& request);
// One header field (with its continuation lines). 1 after a field, 0 when the
// rest holds no ':' (text and length untouched), -1 when a field name has
// nothing after its colon.
int store_hd_field(const char*& text, size_t& length, web_request& request);
// The head (request line, fields, blank line); 0, or -1 with status set.
int parse_request(const char* text, size_t length, web_request& request);
// A kept header's value, the name compared without regard to case; null
// when absent.
const char* find_hd_field(const web_request& request, const char* name);

}  // namespace webadmin

#endif
