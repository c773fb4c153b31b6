// Parsing the request line and the header fields of one request.
#include "webadmin/http_request.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string_view>

#include "webadmin/http_log.h"

namespace webadmin {

namespace {

// The kept fields. "origin" comes after the classic set: the same-origin
// check of posted forms reads it.
constexpr const char* kSlotNames[] = {
    "cache-control", "connection", "content-length", "content-type", "date",
    "forwarded", "keep-alive", "mime-version", "pragma", "upgrade",
    "accept", "accept-charset", "accept-encoding", "accept-language", "authorization",
    "from", "host", "if-modified-since", "proxy-authorization", "range",
    "referer", "unless", "user-agent", "via", "x-forwarded-for",
    "origin"};

bool line_end(char c) { return c == '\r' || c == '\n'; }

// Takes a whole run of CR and LF, so after a request line without fields the closing blank line
// goes too and parse_request finds nothing left.
void skip_line_ends(const char*& text, size_t& length) {
  while (length > 0 && line_end(*text)) {
    ++text;
    --length;
  }
}

int fail(web_request& request, int32_t status) {
  request.status = status;
  return -1;
}

// Leaves 0 unless the value is one plain decimal number, with blanks allowed only in front. It
// runs again on the joined value when the field is repeated: two lines of " 5" become " 5, 5",
// strtoul stops at the comma and the length falls back to 0.
void convert_content_length(web_request& request, const std::string& value) {
  request.content_length = 0;
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  // strtoul itself would accept a sign and wrap "-5" into a huge number, so the first byte must be
  // a digit.
  if (i == value.size() || value[i] < '0' || value[i] > '9') return;  // also "-5"
  errno = 0;
  char* end = nullptr;
  const unsigned long v = strtoul(value.c_str() + i, &end, 10);
  if (*end != '\0' || v == ULONG_MAX || errno == ERANGE) return;
  // Beyond 32 bits still counts as too large for the body limit.
  request.content_length = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  http_log("Converted content-length: %ld\n", static_cast<long>(v));
}

}  // namespace

// The fresh record also resets socket to -1 and status to 0, so a caller sets the socket after
// this call. The 26 names fill the first of the 100 slots; the null name behind them ends the
// searches.
void init_new_request(web_request& request) {
  request = web_request{};
  int i = 0;
  for (const char* name : kSlotNames) request.headers[i++].name = name;
}

// Works on a view and moves text and length only on success. "GET /a?b=1 HTTP/1.1" gives the path
// "/a", the query "b=1" and the protocol "HTTP/1.1".
int parse_method(const char*& text, size_t& length, web_request& request) {
  if (text == nullptr || length == 0) return fail(request, 400);
  const std::string_view rest(text, length);
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return fail(request, 400);
  const std::string method(rest.substr(0, blank));
  const int32_t found = method_index(method.c_str());
  if (found < 0) return fail(request, 405);
  request.method = found;
  if (found != kMethodGet && found != kMethodPost) return fail(request, 501);

  size_t i = blank + 1;
  const size_t path_start = i;
  while (i < length && rest[i] != ' ' && !line_end(rest[i]) && rest[i] != '?') {
    // A control byte (a NUL above all) would cut the name a file is opened by.
    if (static_cast<unsigned char>(rest[i]) < 0x20 || rest[i] == 0x7f) return fail(request, 400);
    ++i;
  }
  // The target must be followed by a blank, a '?' or a line end. This check also keeps the rest[i]
  // below within the text.
  if (i == length) return fail(request, 400);
  request.path = std::string(rest.substr(path_start, i - path_start));
  if (rest[i] == '?') {
    const size_t query_start = ++i;
    while (i < length && rest[i] != ' ' && !line_end(rest[i])) ++i;
    if (i > query_start) request.query = std::string(rest.substr(query_start, i - query_start));
  }
  if (i < length && rest[i] != '\r') {
    if (rest[i] == ' ') ++i;
    const size_t protocol_start = i;
    while (i < length && !line_end(rest[i])) ++i;
    request.protocol = std::string(rest.substr(protocol_start, i - protocol_start));
  }
  text += i;
  length -= i;
  skip_line_ends(text, length);
  return 0;
}

int store_hd_field(const char*& text, size_t& length, web_request& request) {
  const std::string_view rest(text, length);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return 0;
  if (colon + 1 == length) return -1;
  const std::string name(rest.substr(0, colon));
  // Stays null for a field that is not kept. Its lines are still walked through, so that text
  // moves on to the next field.
  header_field* slot = nullptr;
  for (header_field& h : request.headers) {
    if (h.name == nullptr) break;
    if (strcasecmp(h.name, name.c_str()) == 0) {
      slot = &h;
      break;
    }
  }
  size_t i = colon + 1;
  for (;;) {
    const size_t value_start = i;
    while (i < length && !line_end(rest[i])) ++i;
    if (slot != nullptr) {
      // The bytes after the colon are kept as sent: "Host: a" stores " a", and whoever reads the
      // value has to allow for the blank.
      const std::string_view value = rest.substr(value_start, i - value_start);
      if (slot->value) {
        // Reached by a repeated field and by a continuation line alike; "a" followed by "b"
        // becomes "a,b".
        slot->value->append(",").append(value);
      } else {
        slot->value = std::string(value);
      }
    }
    while (i < length && line_end(rest[i])) ++i;
    // A line that begins with a blank or a tab continues the field.
    if (i < length && (rest[i] == ' ' || rest[i] == '\t')) {
      // Drops one blank or tab; further indentation stays in the value.
      ++i;
      continue;
    }
    break;
  }
  if (slot != nullptr && strcmp(slot->name, "content-length") == 0)
    convert_content_length(request, *slot->value);
  text += i;
  length -= i;
  return 1;
}

int parse_request(const char* text, size_t length, web_request& request) {
  if (parse_method(text, length, request) != 0) return -1;
  int rc = 1;
  while (length > 0 && rc != 0) {
    // 0 means that no colon is left: the loop ends and the request is accepted with the fields
    // read so far.
    rc = store_hd_field(text, length, request);
    if (rc < 0) return fail(request, 400);
  }
  return 0;
}

// The pointer leads into the request's own string, so it holds only while the request lives and
// that value is unchanged.
const char* find_hd_field(const web_request& request, const char* name) {
  for (const header_field& h : request.headers) {
    if (h.name == nullptr) break;
    if (strcasecmp(h.name, name) == 0) return h.value ? h.value->c_str() : nullptr;
  }
  return nullptr;
}

}  // namespace webadmin
