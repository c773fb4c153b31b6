// The login of the administration pages: Basic credentials of the account
// named by "HTTPAdmin", checked against the system's accounts, and the
// token and origin checks that every post which changes settings passes.
#include <openssl/crypto.h>
#include <pwd.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "bridge/server/http.h"
#include "webadmin/base64.h"
#include "webadmin/login_token.h"

namespace {

constexpr const char kRefusal[] =
    "This server could not verify that you are authorized to access the document requested. "
    "Either you supplied the wrong credentials (e.g., bad username/password), or your browser "
    "doesn't understand how to supply the credentials required.";

int refuse(vab_http_request* request, char* page, size_t* length, int status, const char* text) {
  request->status = status;
  page_writer out(page, *length);
  out.add(text);
  *length = out.length();
  return 0;
}

}  // namespace

bool init_token_secret() { return webadmin::init_request_secret(); }

int validate_user(const char* user, const char* password, vab_http_request* request) {
  passwd* entry = nullptr;
  // The superuser is never the administrator: its password would travel
  // with every request.
  const bool right = is_authenticated(user, password, &entry) == 0 && entry != nullptr &&
                     entry->pw_uid != 0;
  if (right) return 0;
  char text[256];
  std::snprintf(text, sizeof text, "Attempted logon as %s(XXXXXX)\n", user);
  report_event(vabeventlog, 2, 0x80020311u, text, nullptr);
  if (request != nullptr) request->status = 401;
  return -1;
}

int authorised(vab_http_request* request, char* page, size_t* length) {
  http_log("\tAuthorising\n");
  if (strcasecmp(ini_http_admin, "disabled") == 0) {
    // Without an administrator nobody may see or change what these pages
    // guard.
    http_log("\tAuthorisation not enabled\n");
    return refuse(request, page, length, 403,
                  "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>Forbidden</H1>"
                  "<p>The administration login is disabled (HTTPAdmin).<p></BODY></HTML>\n");
  }
  const char* field = find_hd_field(request, "authorization");
  if (field == nullptr || *field == '\0') {
    http_log("Cannot find authorization header field\n");
    return refuse(request, page, length, 401, "");
  }
  const char* p = field;
  while (*p == ' ' || *p == '\t') ++p;
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  std::string decoded;
  if (*p != '\0') {
    decoded.resize(webadmin::base64decode_len(p));
    decoded.resize(webadmin::base64decode(decoded.data(), p));
  }
  const size_t colon = decoded.find(':');
  std::string user = colon == std::string::npos ? decoded : decoded.substr(0, colon);
  std::string password = colon == std::string::npos ? "" : decoded.substr(colon + 1);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  int allowed = 0;
  const bool admin = colon != std::string::npos && strcasecmp(user.c_str(), ini_http_admin) == 0 &&
                     user.find('\0') == std::string::npos && password.find('\0') == std::string::npos;
  // The configured account is the one checked, whatever case the name was
  // typed in, so that no other account of a similar name gets in.
  if (admin && validate_user(ini_http_admin, password.c_str(), request) == 0) {
    http_log("\tAuthorised\n");
    request->token = webadmin::form_token(ini_http_admin, password);
    allowed = 1;
  }
  OPENSSL_cleanse(password.data(), password.size());
  if (allowed) return 1;
  if (!admin) {
    // The name is the client's: a control byte in it could forge event lines.
    for (char& c : user) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    char text[256];
    std::snprintf(text, sizeof text, "Attempted logon with non-admin username %s(XXXXXX)",
                  user.c_str());
    report_event(vabeventlog, 2, 0x80020311u, text, nullptr);
  }
  http_log("\tAuthorisation failed\n");
  return refuse(request, page, length, 401, kRefusal);
}

bool same_origin(const vab_http_request* request) {
  return webadmin::origin_is_host(find_hd_field(request, "host"), find_hd_field(request, "origin"),
                                  find_hd_field(request, "referer"));
}

bool token_matches(const vab_http_request* request, const std::string& given) {
  return webadmin::token_equal(given.data(), given.size(), request->token);
}
