// libFuzzer harness on the administration process's request reader, over a
// socketpair: the input is what a client sends (first byte: bit 0 names an
// administrator instead of leaving the login disabled), handle_request reads,
// parses and answers it with the pages that need no files.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bridge/server/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    setenv("TWVABSERVER_INI", "/nonexistent/twvabserver.ini", 1);
    safe_strcpy(ini_install_path, "/nonexistent", sizeof ini_install_path);
    return init_token_secret();
  }();
  (void)once;
  if (size == 0) return 0;
  safe_strcpy(ini_http_admin, (data[0] & 1) ? "nobody" : "disabled", sizeof ini_http_admin);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The whole input fits the pair's buffer; the answer is read after.
  int room = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  (void)!send(fds[0], data + 1, size - 1, MSG_NOSIGNAL);
  shutdown(fds[0], SHUT_WR);
  handle_request(fds[1]);
  char sink[4096];
  while (recv(fds[0], sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  close(fds[0]);
  return 0;
}
