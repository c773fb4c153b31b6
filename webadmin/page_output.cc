// Filling and sending the page buffer.
#include "webadmin/page_output.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "webadmin/http_response.h"

namespace webadmin {

char* page_append(int socket, char* page, std::string_view text) {
  size_t length = strlen(page);
  if ((length > 0 && length > kPageSendAt) || length + text.size() >= kPageSize) {
    if (length > 0) {
      if (send_all(socket, page, length) != 0) return page;
      page[0] = '\0';
      length = 0;
    }
  }
  if (text.size() >= kPageSize) {
    send_all(socket, text.data(), text.size());
    return page;
  }
  memcpy(page + length, text.data(), text.size());
  page[length + text.size()] = '\0';
  return page;
}

char* http_printf(int socket, char* page, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char piece[1024];
  const int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return page;
  }
  // A piece longer than the small buffer is formatted again whole: cutting
  // it could leave half an entity or tag in the page.
  if (static_cast<size_t>(n) < sizeof piece) {
    va_end(copy);
    return page_append(socket, page, std::string_view(piece, static_cast<size_t>(n)));
  }
  std::string whole(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(whole.data(), whole.size(), format, copy);
  va_end(copy);
  whole.resize(static_cast<size_t>(n));
  return page_append(socket, page, whole);
}

}  // namespace webadmin
