// The token of a login and the same-origin rule, shared by httppelago and
// the bridge server's administration pages: a keyed hash of the login under
// a secret the listening process draws once at its start, so a token is
// derived, not stored, and only a page made for that login carries it.
#ifndef TW_WEBADMIN_LOGIN_TOKEN_H
#define TW_WEBADMIN_LOGIN_TOKEN_H

#include <stddef.h>

#include <string>

namespace webadmin {

// Draws the secret; false when the system gives no random bytes.
bool init_request_secret();
// The token of a login (64 hexadecimal characters); empty without a secret.
std::string form_token(const std::string& user, const std::string& password);
// The given token is the expected one, compared in constant time; an empty
// expected token matches nothing.
bool token_equal(const char* given, size_t given_length, const std::string& expected);
// The Origin field (or, without one, the Referer field) names the server as
// the Host field does; leading blanks of each are skipped. Null stands for
// an absent field; without a Host, or with neither of the others, false.
bool origin_is_host(const char* host, const char* origin, const char* referer);

}  // namespace webadmin

#endif
