// Decoding Basic credentials and handing them to the login check.
#include "webadmin/basic_auth.h"

#include <openssl/crypto.h>
#include <string.h>

#include <vector>

#include "webadmin/base64.h"
#include "webadmin/login.h"

namespace webadmin {
namespace {

// Takes the authorization header of a request, skips its first word, decodes the rest as base64
// and splits it at a colon into the two strings that validate_user checks. The outcome is returned
// as a code, with the page text, its length and the request status set to match. Once decoded
// bytes exist, each path wipes them before returning.
constexpr const char kRefusal[] =
    "This server could not verify that you are authorized to access the document requested. "
    "Either you supplied the wrong credentials (e.g., bad username/password), or your browser "
    "doesn't understand how to supply the credentials required.";

int no_credentials(web_request& request, size_t* page_length) {
  request.status = 401;
  *page_length = 0;
  return -1;
}

}  // namespace

int authorised(web_request& request, char* page, size_t* page_length, const form_fields* fields) {
  page[0] = '\0';
  const char* header = find_hd_field(request, "authorization");
  if (header == nullptr || *header == '\0') return no_credentials(request, page_length);
  const char* p = header;
  while (*p == ' ') ++p;
  while (*p != '\0' && *p != ' ') ++p;  // the scheme word
  while (*p == ' ') ++p;
  if (*p == '\0') return no_credentials(request, page_length);

  // The length is at least 1, so the buffer can take the terminator even when nothing decodes.
  std::vector<char> decoded(base64decode_len(p));
  const size_t n = base64decode(decoded.data(), p);
  // A NUL inside the credentials would let a prefix stand for the whole.
  char* colon = static_cast<char*>(memchr(decoded.data(), ':', n));
  // The first colon divides, so "ann:a:b" gives "ann" and "a:b".
  if (colon == nullptr || memchr(decoded.data(), '\0', n) != nullptr) {
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return no_credentials(request, page_length);
  }
  *colon = '\0';
  const int rc = validate_user(decoded.data(), colon + 1, page, &request, fields);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  if (rc == 0) return 1;
  if (rc == -2) {
    page[0] = '\0';
    *page_length = 0;
    return -2;
  }
  // The caller's page must have room for the whole refusal text and its terminator.
  strcpy(page, kRefusal);
  *page_length = strlen(kRefusal);
  request.status = 401;
  return -1;
}

}  // namespace webadmin
