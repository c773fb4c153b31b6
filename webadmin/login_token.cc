// Tokens of logins and the same-origin rule.
#include "webadmin/login_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>
#include <sys/random.h>

namespace webadmin {
namespace {

// Both variables live in process memory, so a forked child works with the copy it inherited: a
// token made in one child matches in another only if the secret was drawn before both were forked.
unsigned char secret[32];
bool have_secret = false;

const char* skip_blanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

}  // namespace

bool init_request_secret() {
  size_t got = 0;
  while (got < sizeof secret) {
    // getrandom may return fewer bytes than asked, hence the loop. On failure have_secret stays
    // false, form_token then returns an empty string, and token_equal matches nothing.
    const ssize_t n = getrandom(secret + got, sizeof secret - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  have_secret = true;
  return true;
}

std::string form_token(const std::string& user, const std::string& password) {
  if (!have_secret) return "";
  std::string login = user;
  // The zero byte keeps the two parts apart: without it user "ab" with password "c" would hash
  // like "a" with "bc".
  login += '\0';
  login += password;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret, sizeof secret, reinterpret_cast<const unsigned char*>(login.data()),
       login.size(), mac, &length);
  OPENSSL_cleanse(login.data(), login.size());
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

bool token_equal(const char* given, size_t given_length, const std::string& expected) {
  if (given == nullptr || expected.empty() || given_length != expected.size()) return false;
  return CRYPTO_memcmp(given, expected.data(), expected.size()) == 0;
}

bool origin_is_host(const char* host, const char* origin, const char* referer) {
  if (host == nullptr) return false;
  host = skip_blanks(host);
  if (*host == '\0') return false;
  const std::string self = std::string("http://") + host;
  // An Origin field decides alone: when it differs, a matching Referer is not consulted.
  if (origin != nullptr) return self == skip_blanks(origin);
  if (referer != nullptr) {
    // The added slash ends the host, so a Host with port 8450 does not match a Referer with port
    // 84501.
    return strncmp(skip_blanks(referer), (self + "/").c_str(), self.size() + 1) == 0;
  }
  return false;
}

}  // namespace webadmin
