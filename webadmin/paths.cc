// The install directory, the settings file and the request time limit, with
// their environment overrides.
#include "webadmin/paths.h"

#include <stdlib.h>

#include "support/tw_registry.h"

namespace webadmin {
namespace {

// Resolves each setting anew on every call: an environment variable that is set and not empty
// wins, otherwise the build-time default stands.
const char* from_env(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

int get_install_path(char* buffer, size_t size) {
  safe_strcpy(buffer, from_env(TW_HTTPPELAGO_INSTALL_DIR_ENV, TW_HTTPPELAGO_INSTALL_DIR),
              static_cast<int32_t>(size));
  return 0;
}

const char* settings_path() { return from_env(TW_HTTPPELAGO_SETTINGS_ENV, TW_HTTPPELAGO_SETTINGS); }

int request_seconds() {
  const char* v = getenv(TW_HTTPPELAGO_REQUEST_SECONDS_ENV);
  if (v == nullptr || *v == '\0') return TW_HTTPPELAGO_REQUEST_SECONDS;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  // The whole text has to be a number from 1 to 3600: "90" gives 90, while "90s", "0" and "3601"
  // give the default.
  if (*end != '\0' || n < 1 || n > 3600) return TW_HTTPPELAGO_REQUEST_SECONDS;
  return static_cast<int>(n);
}

}  // namespace webadmin
