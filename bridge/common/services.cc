// Service names and numbers as TCP ports.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bridge/common/vab_ini.h"

extern "C" int32_t lookup_service(const char* name, char* buffer, int32_t size) {
  if (name == nullptr || *name == '\0') return -1;
  long port;
  if (const servent* service = getservbyname(name, "tcp"); service != nullptr) {
    port = ntohs(static_cast<uint16_t>(service->s_port));
  } else {
    errno = 0;
    char* end = nullptr;
    port = std::strtol(name, &end, 10);
    if (errno == ERANGE || end == name || *end != '\0') return -1;
  }
  // A port outside 16 bits would reach the socket layer cut to another one.
  if (port < 0 || port > 65535) return -1;
  if (buffer != nullptr) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(port));
    if (size <= 0 || n + 1 > size) return -1;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text);
  }
  return static_cast<int32_t>(port);
}
