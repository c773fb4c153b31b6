// The fixed paths in use, each replaceable by its environment variable.
#include <cstdlib>

#include "bridge/server/vabs_paths.h"

namespace {

const char* from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset. The result may point into the environment, so a
  // later setenv can invalidate it.
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

const char* vabs_settings_file(void) { return from_env(VABS_SETTINGS_FILE_ENV, VABS_SETTINGS_FILE); }
const char* vabs_shm_key_file(void) { return from_env(VABS_SHM_KEY_FILE_ENV, VABS_SHM_KEY_FILE); }
const char* vabs_exception_dir(void) { return from_env(VABS_EXCEPTION_DIR_ENV, VABS_EXCEPTION_DIR); }

unsigned vabs_login_limit(void) {
  const char* text = std::getenv(VABS_LOGIN_LIMIT_ENV);
  if (text == nullptr || *text == '\0') return VABS_LOGIN_LIMIT_SECONDS;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // The whole text must be a number from 1 to 3600: 90 is taken, while 90s, 0 and 3601 give the
  // default. So does an overflow, for which strtoul returns its largest value.
  return *end == '\0' && v > 0 && v <= 3600 ? static_cast<unsigned>(v) : VABS_LOGIN_LIMIT_SECONDS;
}
