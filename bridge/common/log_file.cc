// Where the bridge's log files may be made, and how they are opened.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/common/log_internal.h"
#include "bridge/common/vab_log.h"

namespace tw::bridge {

const char* system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

namespace {

bool same_directory(const std::string& a, const char* b) {
  char real_a[PATH_MAX];
  char real_b[PATH_MAX];
  if (realpath(a.c_str(), real_a) == nullptr || realpath(b, real_b) == nullptr) return false;
  return std::strcmp(real_a, real_b) == 0;
}

}  // namespace

FILE* open_log_path(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  const std::string text(path);
  const std::size_t slash = text.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return nullptr;
  // Directly inside the log folder only: a path through another folder, or
  // a symbolic link in its place, could make the process write elsewhere.
  if (!same_directory(dir, log_directory())) return nullptr;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  // A file someone else placed there beforehand is not ours to write into.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0)) {
    close(fd);
    return nullptr;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* fp = fdopen(fd, "a");
  if (fp == nullptr) close(fd);
  return fp;
}

}  // namespace tw::bridge

extern "C" const char* log_directory(void) {
  return log_dir[0] != '\0' ? log_dir : tw::bridge::system_temp_dir();
}

extern "C" FILE* log_open_in_dir(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
  try {
    return tw::bridge::open_log_path((std::string(log_directory()) + "/" + name).c_str());
  } catch (...) {
    return nullptr;
  }
}
