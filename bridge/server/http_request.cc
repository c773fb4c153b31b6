// One request of the administration process: its record, the request line
// and the header fields, and the look-up of its page in the URI table.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bridge/server/http.h"
#include "webadmin/http_names.h"

namespace {

// The kept fields; "origin" comes after the classic set, for the same-origin
// check of posted forms.
constexpr const char* kSlotNames[] = {
    "cache-control", "connection",  "content-length", "content-type",     "date",
    "forwarded",     "keep-alive",  "mime-version",   "pragma",           "upgrade",
    "accept",        "accept-charset", "accept-encoding", "accept-language", "authorization",
    "expect",        "from",        "host",           "if-match",         "if-modified-since",
    "if-none-match", "if-range",    "if-unmodified-since", "max-forwards", "proxy-authorization",
    "range",         "referer",     "unless",         "user-agent",       "via",
    "x-forwarded-for", "origin"};
// The strict "<" leaves at least one slot without a name. store_hd_field and find_hd_field stop at
// that slot.
static_assert(sizeof kSlotNames / sizeof kSlotNames[0] < VABS_HTTP_HEADER_SLOTS);

bool line_end(char c) { return c == '\r' || c == '\n'; }

// Lets a parser record the status and give up in one statement; serve then sends request->status.
int fail(vab_http_request* request, int status) {
  request->status = status;
  return -1;
}

// Leaves 0 for whatever is not a plain decimal number with optional blanks around it. A repeated
// field arrives joined, so "12,12" stops at the comma and also counts as 0.
void convert_content_length(vab_http_request* request, const std::string& value) {
  request->content_length = 0;
  const char* text = value.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return;  // also "-5"
  // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || v == ULONG_MAX || errno == ERANGE) return;
  request->content_length = v;
  http_log("Converted content-length: %ld\n", static_cast<long>(v));
}

}  // namespace

// Must run before parse_request: without the names store_hd_field would find no slot and drop the
// fields.
void init_new_request(vab_http_request* request) {
  *request = vab_http_request{};
  int i = 0;
  for (const char* name : kSlotNames) request->headers[i++].name = name;
}

// Drops the texts but keeps slot names, method, status and flags, so a record to be used again
// needs init_new_request first.
void freeup_request(vab_http_request* request) {
  for (vab_http_header& h : request->headers) h.value.reset();
  request->last_modified.clear();
  request->path.clear();
  request->query.reset();
  request->protocol.reset();
  request->body.reset();
  request->internal_error.clear();
}

int parse_method(const char** cursor, size_t* left, vab_http_request* request) {
  const std::string_view rest(*cursor, *left);
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || blank == 0) return fail(request, 400);
  const std::string word(rest.substr(0, blank));
  const int found = webadmin::method_index(word.c_str());
  if (found < 0) return fail(request, 405);
  request->method = found;
  if (found != VABS_HTTP_GET && found != VABS_HTTP_POST) return fail(request, 501);

  // In "GET /hosts.html?a=1 HTTP/1.1" the blank is at 3, the path runs from 4 to 14, the query
  // starts at 16 and the protocol at 20.
  size_t i = blank + 1;
  const size_t path_start = i;
  while (i < rest.size() && rest[i] != '?' && rest[i] != ' ' && !line_end(rest[i])) {
    // A control byte (a NUL above all) would cut the name a file is opened by.
    if (static_cast<unsigned char>(rest[i]) < 0x20 || rest[i] == 0x7f) return fail(request, 400);
    ++i;
  }
  // Refuses an empty path and a line that stops right after the path; the second test also keeps
  // rest[i] below within the data.
  if (i == path_start || i == rest.size()) return fail(request, 400);
  request->path = std::string(rest.substr(path_start, i - path_start));
  if (rest[i] == '?') {
    const size_t query_start = ++i;
    while (i < rest.size() && rest[i] != ' ' && !line_end(rest[i])) ++i;
    if (i > query_start) {
      std::string query(rest.substr(query_start, i - query_start));
      // Only the query is decoded. The path stays as sent, so "/hosts%2Ehtml" matches no row of
      // the table.
      urlunencode(&query);
      request->query = std::move(query);
    }
  }
  if (i < rest.size() && rest[i] == ' ') {
    const size_t protocol_start = ++i;
    while (i < rest.size() && !line_end(rest[i])) ++i;
    if (i > protocol_start) {
      request->protocol = std::string(rest.substr(protocol_start, i - protocol_start));
    }
  }
  while (i < rest.size() && line_end(rest[i])) ++i;
  *cursor += i;
  *left -= i;
  return 0;
}

// Returns 1 after consuming a field, 0 when no colon is left, which ends the head without an
// error, and -1 when the colon is the last byte. Unknown fields are consumed but not kept.
int store_hd_field(const char** cursor, size_t* left, vab_http_request* request) {
  const std::string_view rest(*cursor, *left);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return 0;
  if (colon + 1 == rest.size()) return -1;
  const std::string name(rest.substr(0, colon));
  vab_http_header* slot = nullptr;
  for (vab_http_header& h : request->headers) {
    if (h.name == nullptr) break;
    if (strcasecmp(h.name, name.c_str()) == 0) {
      slot = &h;
      break;
    }
  }
  size_t i = colon + 1;
  for (;;) {
    const size_t value_start = i;
    while (i < rest.size() && !line_end(rest[i])) ++i;
    if (slot != nullptr) {
      const std::string_view value = rest.substr(value_start, i - value_start);
      // Repeated fields and continuation lines are joined with a comma: "Accept: a" and "Accept:
      // b" become " a, b", with the leading blank kept.
      if (slot->value) {
        slot->value->append(",").append(value);
      } else {
        slot->value = std::string(value);
      }
    }
    while (i < rest.size() && line_end(rest[i])) ++i;
    // A line that begins with a blank or a tab continues the field.
    if (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) continue;
    break;
  }
  // Converted only after the continuation lines are in, so the number is judged on the whole
  // value.
  if (slot != nullptr && std::strcmp(slot->name, "content-length") == 0) {
    convert_content_length(request, *slot->value);
  }
  *cursor += i;
  *left -= i;
  return 1;
}

// Expects the head alone, without the body. Each round consumes at least a colon, so the loop
// comes to an end.
int parse_request(const char* bytes, size_t count, vab_http_request* request) {
  if (bytes == nullptr || count == 0) return fail(request, 400);
  if (parse_method(&bytes, &count, request) != 0) return -1;
  while (count > 0) {
    const int rc = store_hd_field(&bytes, &count, request);
    if (rc < 0) return fail(request, 400);
    if (rc == 0) break;
  }
  return 0;
}

// Null means either an unknown name or a field that was not sent. The text belongs to the request
// and is gone after freeup_request.
const char* find_hd_field(const vab_http_request* request, const char* name) {
  for (const vab_http_header& h : request->headers) {
    if (h.name == nullptr) break;
    if (strcasecmp(h.name, name) == 0) return h.value ? h.value->c_str() : nullptr;
  }
  return nullptr;
}

int fn_index_from_uri(const vab_uri_entry* table, const vab_http_request* request) {
  for (int i = 0; table[i].path != nullptr; ++i) {
    if (request->path == table[i].path) return i;
  }
  return -1;
}

int request_ms_left(const vab_http_request* request) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 10.9 s to a deadline at 40.2 s it is 30000 - 700 =
  // 29300 ms.
  const long long ms = (static_cast<long long>(request->deadline.tv_sec) - now.tv_sec) * 1000 +
                       (request->deadline.tv_nsec - now.tv_nsec) / 1000000;
  return ms > 0 ? static_cast<int>(ms) : 0;
}
