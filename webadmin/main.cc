// httppelago: the web administration of the storage driver's users and
// rights, a small serial HTTP server.
#include <stdio.h>
#include <unistd.h>

#include "support/tw_registry.h"
#include "webadmin/http_server.h"

namespace {

constexpr const char kDefaultPort[] = "8450";

int usage(const char* binary_name) {
  fprintf(stderr, "\nusage : %s [-p \"port\"]\n", binary_name);
  fprintf(stderr, "  -p  Specify port for http server to listen on.\n\n");
  fprintf(stderr, "  example : %s -p %s\n\n", binary_name, kDefaultPort);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  char port[256];
  safe_strcpy(port, kDefaultPort, sizeof port);
  int option;
  while ((option = getopt(argc, argv, ":?:p:")) != -1) {
    if (option != 'p') return usage(argv[0]);
    safe_strcpy(port, optarg, sizeof port);
  }
  // Unlike a plain return, a failure to start is visible to whoever started
  // the program.
  return webadmin::http_start(port) == 0 ? 0 : 1;
}
