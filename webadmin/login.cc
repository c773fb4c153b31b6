// Checking the owner's login against the driver and its user file.
#include "webadmin/login.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "isam/px7_isam.h"
#include "sqlengine/multiplexer/scramble.h"
#include "webadmin/datasource_select.h"
#include "webadmin/http_response.h"
#include "webadmin/page_context.h"
#include "webadmin/page_output.h"
#include "webadmin/user_file.h"

namespace webadmin {
namespace {

// An error page of the login check: nothing was sent before it, so it
// brings its own head, and a browser shows it as a page.
int page_error(page_context& context, const char* format, const std::string& a,
               const std::string& b = "") {
  send_head(*context.request, 200, kNeedsLogin);
  char message[1024];
  snprintf(message, sizeof message, format, a.c_str(), b.c_str());
  return_error(context, message);
  return -2;
}

// Holds a copy of a secret and wipes it when it goes.
struct wiped_bytes {
  std::vector<unsigned char> bytes;
  explicit wiped_bytes(size_t n) : bytes(n, 0) {}
  ~wiped_bytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

int validate_user(const char* user, const char* password, char* page, web_request* request,
                  const form_fields* fields) {
  page[0] = '\0';
  const std::string datasource = form_datasource(fields);
  page_context context;
  context.fields = fields;
  if (uri_setup(context, page, request) != 0) return -1;
  if (strcmp(user, kOwnerName) != 0) return -1;
  // Longer than its field, a password is refused, never compared by a prefix.
  if (strlen(password) > kNameField) return -1;

  if (datasource.empty())
    return page_error(context, "No data source of the driver %s is set up.\n", kPelagoDriver);
  if (datasource.size() > kStateText || !is_pelago_datasource(datasource))
    return page_error(context, "%s is not a data source of the driver %s.\n", datasource,
                      kPelagoDriver);
  state.datasource = datasource;
  std::string schema_path = datasource_setting(context, "schema_path");
  if (schema_path.empty())
    return page_error(context, "schema_path is not set correctly, or odbc.ini file not found.\n", "");
  const std::string key = datasource_setting(context, "password_key");
  if (key.empty())
    return page_error(context, "password_key is not set for the data source %s.\n", datasource);
  if (schema_path.back() != '/') schema_path += '/';
  const std::string user_file = schema_path + "user";

  state.logonuser = user;
  state.logonauth = password;
  if (uri_connect(context, page, false) != 0) {
    if (strstr(page, kRefusedLogin) != nullptr) return -1;
    const std::string message = page;
    return page_error(context, "%s", message);
  }

  const int fd = px7_isopen(user_file.c_str(), ISM_INPUT);
  if (fd < 0)
    return page_error(context, "Isam error %s occurred opening %s\n", std::to_string(px7_iserrno),
                      user_file);
  struct dictinfo info;
  struct keydesc first_key;
  if (px7_isindexinfo(fd, &info, 0) != 0 || px7_isindexinfo(fd, &first_key, 1) != 0 ||
      info.di_recsize < static_cast<int16_t>(kUserPasswordIndicator + 1)) {
    snprintf(page, kPageSize, "Isam error %d occurred reading dictinfo of %s\n", px7_iserrno,
             user_file.c_str());
    px7_isclose(fd);
    return -1;
  }
  std::vector<char> record(static_cast<size_t>(info.di_recsize) > kUserRecord
                               ? static_cast<size_t>(info.di_recsize)
                               : kUserRecord,
                           0);
  memcpy(record.data() + kUserName, user, strlen(user));
  record[kUserNameIndicator] = kIndicatorValue;
  const bool found = px7_isread(fd, record.data(), ISR_EQUAL) == 0;
  px7_isclose(fd);
  if (!found || record[kUserPasswordIndicator] == kIndicatorNull) return -1;

  // The password zero-filled to 33 bytes and scrambled; in feedback mode its
  // first 32 bytes are the stored form of the 32-byte field.
  wiped_bytes clear(kNameField + 1);
  wiped_bytes scrambled(kNameField + 1);
  memcpy(clear.bytes.data(), password, strlen(password));
  fake_binary(clear.bytes.data(), scrambled.bytes.data(), static_cast<int32_t>(kNameField + 1),
              key.c_str());
  const bool same = CRYPTO_memcmp(scrambled.bytes.data(), record.data() + kUserPassword,
                                  kNameField) == 0;
  OPENSSL_cleanse(record.data(), record.size());
  return same ? 0 : -1;
}

}  // namespace webadmin
