// Method names, status lines and dates of HTTP.
#include "webadmin/http_names.h"

#include <stdio.h>
#include <strings.h>

namespace webadmin {

// Turns method names into small numbers, response codes into status lines and times into HTTP
// dates. The request parser calls method_index, while response heads take their status line and
// dates from here. A code is first mapped to a row by index_of_response, and status_line reads the
// text in that row, so a code without a row still yields a usable line. The order of the method
// names matters, because kMethodGet and kMethodPost are positions in this array.
const char* const methods[13] = {"OPTIONS", "GET",  "HEAD",  "POST",   "PUT",   "PATCH",  "COPY",
                                 "MOVE",    "DELETE", "LINK", "UNLINK", "TRACE", "WRAPPED"};

namespace {

// Rows stand in code order without a gap inside a hundred, which is why unused codes keep a row:
// index_of_response adds the last two digits to the start of the hundred.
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

}  // namespace

int32_t method_index(const char* name) {
  for (int32_t i = 0; i < 13; ++i)
    if (strcasecmp(methods[i], name) == 0) return i;
  return -1;
}

int index_of_response(int32_t code) {
  if (code < 100 || code >= 600) return kServerErrorRow;
  const int h = code / 100;
  // 404 gives 19 + 4 = 23, "404 Not Found". 208 gives 3 + 8 = 11, where the 300s begin, so the
  // next line answers with row 44 instead of "300 Multiple Choices".
  const int row = kHundredStart[h - 1] + code % 100;
  return row >= kHundredStart[h] ? kServerErrorRow : row;
}

const char* status_line(int32_t code) { return status_lines[index_of_response(code)]; }

void gm_timestr(time_t t, char* buffer, size_t size) {
  // Zeroed, so that a time gmtime_r cannot break down still names a day.
  struct tm g {};
  gmtime_r(&t, &g);
  // Day and month names come from the fixed English tables, so the locale cannot change a date.
  snprintf(buffer, size, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", ap_day_snames[g.tm_wday % 7],
           g.tm_mday, ap_month_snames[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min,
           g.tm_sec);
}

}  // namespace webadmin
