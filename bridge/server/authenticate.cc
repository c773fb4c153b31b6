// The check of a user name and password against the system's accounts.
#include <crypt.h>
#include <pwd.h>
#include <shadow.h>

#include <cstring>

#include "bridge/server/vabs.h"

int is_authenticated(const char* user, const char* password, passwd** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (user == nullptr || *user == '\0' || password == nullptr || *password == '\0') return -1;
  passwd* pw = getpwnam(user);
  if (pw == nullptr) return -1;
  if (entry != nullptr) *entry = pw;
  const char* stored = pw->pw_passwd;
  if (stored != nullptr && std::strcmp(stored, "x") == 0) {
    const spwd* shadow = getspnam(user);
    if (shadow == nullptr) return -1;
    stored = shadow->sp_pwdp;
  }
  // An empty or locked hash admits nobody.
  if (stored == nullptr || *stored == '\0' || *stored == '!' || *stored == '*') return -1;
  crypt_data work{};
  const char* hashed = crypt_r(password, stored, &work);
  const bool right = hashed != nullptr && *hashed != '*' && std::strcmp(hashed, stored) == 0;
  explicit_bzero(&work, sizeof work);
  return right ? 0 : -1;
}
