// Posted forms: completing the body, splitting an
// application/x-www-form-urlencoded text into name and value pairs, and
// looking a field up.
#ifndef TW_WEBADMIN_FORM_FIELDS_H
#define TW_WEBADMIN_FORM_FIELDS_H

#include <stddef.h>
#include <time.h>

#include <string>
#include <vector>

#include "webadmin/http_request.h"

namespace webadmin {

// A posted body holds at most this many bytes less one; a Content-Length
// beyond that is answered with 413.
constexpr size_t kBodyBuffer = 32768;

struct attr_pair {
  std::string name;   // as sent
  std::string value;  // decoded
};
using form_fields = std::vector<attr_pair>;

// The body: body_rest, then what the connection still sends, until
// content_length bytes, the peer closes, or the deadline (a monotonic
// time) passes. Returns 0 and the body.
int load_postdata(const web_request& request, std::string& body, const timespec& deadline);
// Splits the text into pairs; fields named "x" or "y" (an image button's
// click point) are dropped, as is a last field without '='.
void split_form_fields(std::string text, form_fields& fields);
// Decodes in place: '+' is a blank, %XX a byte (a '%' without two hex digits
// after it stands as it is), CR and LF are dropped.
void urlunencode(std::string& text);
// The value of the first field with exactly that name; null when absent.
const char* getvalue(const form_fields* fields, const char* name);

}  // namespace webadmin

#endif
