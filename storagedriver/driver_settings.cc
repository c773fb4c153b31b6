// The driver's settings readers over the parsed connection string and the
// data source's ini section.
#include "storagedriver/driver_settings.h"

#include <stdlib.h>
#include <string.h>

#include "support/tw_registry.h"

extern "C" {

// Each reader resolves one setting into memory the caller owns, and they chain: the integer reader
// calls the string reader, which falls through to this one when the connection string lacks the
// key. The default is copied in before the registry is asked, so a missing handle or registry
// still leaves it in the buffer. A length of zero or less leaves the buffer untouched.
void get_ini_setting(RDIHandle* handle, const char* key, const char* default_text, char* buffer,
                     int32_t length) {
  if (length <= 0) return;
  safe_strcpy(buffer, default_text, length);
  if (handle == nullptr || handle->registry == nullptr) return;
  get_profile_string(handle->registry, TW_REGISTRY_SQUARE, handle->dsn, key, default_text, buffer,
                     length);
}

void get_string_attribute(RDIHandle* handle, const con_str* connection, const char* key,
                          const char* default_text, char* buffer, int32_t length) {
  if (length <= 0) return;
  const char* value = connection ? get_attribute_value(connection, key) : nullptr;
  // The pointer is tested, not the text: an empty value still hides the ini setting and the
  // default.
  if (value != nullptr) {
    safe_strcpy(buffer, value, length);
    return;
  }
  get_ini_setting(handle, key, default_text, buffer, length);
}

void get_integer_attribute(RDIHandle* handle, const con_str* connection, const char* key,
                           const char* default_text, int32_t* out) {
  char text[256];
  // Trailing text is ignored and a non-number reads as 0: "12abc" gives 12, "abc" gives 0.
  get_string_attribute(handle, connection, key, default_text, text, sizeof text);
  *out = atoi(text);
}

}  // extern "C"
