// twvabserver: the bridge's server, started with the method word that says
// how it meets its clients.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bridge/server/vabs.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "twvabserver version\n"
               "twvabserver transport_method method_arguments\n"
               "where transport method is one of:\n"
               "    tcpip_inherit_socket inherited_socket_handle\n"
               "    tcpip_listen port\n"
               "    standalone [port]\n"
               "    inetd\n"
               "    httpd\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Invalid command line - missing method\n");
    usage();
    return 1;
  }
  const char* method = argv[1];
  // This word and httpd are answered before the registry and the settings are read, so neither
  // depends on them.
  if (std::strcmp(method, "version") == 0) {
    std::printf("Version %s%s, %s\n", VABS_VERSION, "", get_built_date());
    return 0;
  }
  if (std::strcmp(method, "httpd") == 0) {
    std::fprintf(stderr, "This platform does not support the \"httpd\" method\n");
    return -1;
  }
  // A method word added here also needs a branch below, because the final else treats whatever is
  // left as inetd.
  const bool known = std::strcmp(method, "standalone") == 0 ||
                     std::strcmp(method, "tcpip_inherit_socket") == 0 ||
                     std::strcmp(method, "tcpip_listen") == 0 || std::strcmp(method, "inetd") == 0;
  if (!known) {
    usage();
    return 6;
  }
  ini_logging = get_logging_from_registry();
  mtlog("VAB Server starting up in %s mode\n", method);
  // Cleared only after the startup line above, so that line is still logged under the setting read
  // from the registry.
  if (std::strcmp(method, "tcpip_inherit_socket") == 0) ini_logging &= ~VABS_LOGGING_STARTUP;
  const char* error = nullptr;
  if (read_ini_settings(vab_ini_settings, &error, mtlog, moderate_ini_setting) < 0) {
    // error is filled in by read_ini_settings and names what stopped it; no socket has been opened
    // at this point.
    report_event(vabeventlog, 2, 0xc0020201u, error, nullptr);
    return 1;
  }
  int socket = -1;
  int how = VABS_METHOD_SOCKET;
  const char* port = nullptr;
  ipcshm_stats* stats = nullptr;
  if (std::strcmp(method, "standalone") == 0) {
    const int rc = startup_standalone(argc, argv, &stats);
    // Only a positive result is a socket to serve. Zero or a negative one ends the process, with
    // that value as its exit status.
    if (rc <= 0) return rc;
    socket = rc;
  } else if (std::strcmp(method, "tcpip_inherit_socket") == 0) {
    std::fprintf(stderr, "This platform does not support the \"tcpip_inherit_socket\" method\n");
    report_event(vabeventlog, 1, 0xc0020201u, "", nullptr);
    return 255;
  } else if (std::strcmp(method, "tcpip_listen") == 0) {
    // No socket exists yet for this method: socket stays -1, and one_shot_connect gets the port as
    // text.
    how = VABS_METHOD_TCPIP_LISTEN;
    port = argc > 2 ? argv[2] : "8888";
  } else {
    // inetd starts its program with the connected socket as standard input.
    socket = STDIN_FILENO;
  }
  return one_shot_connect(how, socket, port, stats);
}
