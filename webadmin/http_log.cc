// Opening and writing the program's log.
#include "webadmin/http_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/tw_registry.h"
#include "webadmin/paths.h"

namespace webadmin {

FILE* lfp = nullptr;

bool start_logging() {
  registry* reg = open_registry();
  if (reg == nullptr) return false;
  set_config(reg, settings_path());
  char dir[256];
  get_profile_string(reg, TW_REGISTRY_BRACES, "Settings", "LogDir", "/tmp/", dir, sizeof dir);
  close_registry(reg);
  char name[512];
  snprintf(name, sizeof name, "%s/vororavur.log", dir);
  // Without O_CREAT a missing log stays missing: logging is switched on by
  // making the file. O_NONBLOCK keeps a FIFO from holding the start.
  int fd = open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  lfp = fdopen(fd, "a");
  if (lfp == nullptr) {
    close(fd);
    return false;
  }
  setvbuf(lfp, nullptr, _IONBF, 0);
  fputs("Logging started\n", lfp);
  return true;
}

void http_log(const char* format, ...) {
  if (lfp == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(lfp, format, args);
  va_end(args);
}

}  // namespace webadmin
