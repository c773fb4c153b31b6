// Tokens of posted forms and the same-origin check.
#include "webadmin/request_guard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>
#include <sys/random.h>

namespace webadmin {
namespace {

unsigned char secret[32];
bool have_secret = false;

}  // namespace

bool init_request_secret() {
  size_t got = 0;
  while (got < sizeof secret) {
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

bool same_origin(const web_request& request) {
  const char* host = find_hd_field(request, "host");
  if (host == nullptr) return false;
  while (*host == ' ') ++host;
  if (*host == '\0') return false;
  const std::string self = std::string("http://") + host;
  if (const char* origin = find_hd_field(request, "origin")) {
    while (*origin == ' ') ++origin;
    return self == origin;
  }
  if (const char* referer = find_hd_field(request, "referer")) {
    while (*referer == ' ') ++referer;
    return strncmp(referer, (self + "/").c_str(), self.size() + 1) == 0;
  }
  return false;
}

bool token_matches(const form_fields& fields, const std::string& user, const std::string& password) {
  const char* given = getvalue(&fields, kTokenField);
  const std::string expected = form_token(user, password);
  if (given == nullptr || expected.empty() || strlen(given) != expected.size()) return false;
  return CRYPTO_memcmp(given, expected.data(), expected.size()) == 0;
}

}  // namespace webadmin
