// The guard of posted forms. Every form post runs the handler that writes
// the user and rights files, so each must come from a page this server made
// for the same login: it carries that login's token and passes the
// same-origin check (both in login_token.h).
#ifndef TW_WEBADMIN_REQUEST_GUARD_H
#define TW_WEBADMIN_REQUEST_GUARD_H

#include <string>

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"
#include "webadmin/login_token.h"

namespace webadmin {

// The form field that carries the token.
inline constexpr const char kTokenField[] = "form_token";

// The request's Origin (or, without one, its Referer) names this server as
// the Host header does; a request with neither fails.
bool same_origin(const web_request& request);
// The form's token is the login's.
bool token_matches(const form_fields& fields, const std::string& user, const std::string& password);

}  // namespace webadmin

#endif
