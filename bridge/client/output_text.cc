// Texts handed back into an application's buffers.
#include <cstring>

#include "bridge/client/vabc.h"

bool vabc_put_text(const char* text, void* buffer, SQLLEN size) {
  // Without room even an empty text, which needs its NUL, is cut.
  if (buffer == nullptr || size <= 0) return true;
  const size_t n = std::strlen(text);
  auto* out = static_cast<char*>(buffer);
  if (static_cast<size_t>(size) >= n + 1) {
    std::memcpy(out, text, n + 1);
    return false;
  }
  std::memcpy(out, text, static_cast<size_t>(size) - 1);
  out[size - 1] = '\0';
  return true;
}
