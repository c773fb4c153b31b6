// Tokens of posted forms and the same-origin check.
#include "webadmin/request_guard.h"

#include <string.h>

namespace webadmin {

// Takes the headers and the form field out of the request and leaves the comparing to
// login_token.h.
bool same_origin(const web_request& request) {
  return origin_is_host(find_hd_field(request, "host"), find_hd_field(request, "origin"),
                        find_hd_field(request, "referer"));
}

bool token_matches(const form_fields& fields, const std::string& user, const std::string& password) {
  const char* given = getvalue(&fields, kTokenField);
  // The expected token is computed afresh from the login; a missing field fails before strlen.
  return given != nullptr && token_equal(given, strlen(given), form_token(user, password));
}

}  // namespace webadmin
