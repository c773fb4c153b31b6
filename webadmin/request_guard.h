// The guard of posted forms. Every form post runs the handler that writes
// the user and rights files, so each must come from a page this server made
// for the same login: it carries that login's token and passes the
// same-origin check. Requests run in fresh processes without shared state,
// so the token is derived, not stored: a keyed hash of the login under a
// secret the listening process draws once at its start.
#ifndef TW_WEBADMIN_REQUEST_GUARD_H
#define TW_WEBADMIN_REQUEST_GUARD_H

#include <string>

#include "webadmin/form_fields.h"
#include "webadmin/http_request.h"

namespace webadmin {

// The form field that carries the token.
inline constexpr const char kTokenField[] = "form_token";

// Draws the secret; false when the system gives no random bytes.
bool init_request_secret();
// The token of a login (64 hexadecimal characters).
std::string form_token(const std::string& user, const std::string& password);
// The request's Origin (or, without one, its Referer) names this server as
// the Host header does; a request with neither fails.
bool same_origin(const web_request& request);
// The form's token is the login's.
bool token_matches(const form_fields& fields, const std::string& user, const std::string& password);

}  // namespace webadmin

#endif
