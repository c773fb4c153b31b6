// Making, naming and whole-buffer reading and writing of the executor's
// private temporary files.
#include "sqlengine/executor/temp_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tw::executor {

// Emptying the buffer first lets one test cover both a null registry and a setting that came back
// empty.
void temp_directory(registry* settings, const char* key, char* out, std::size_t size) {
  out[0] = '\0';
  if (settings != nullptr) get_default(settings, key, out, static_cast<int32_t>(size));
  if (out[0] != '\0') return;
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset: used as it stands, it would make open_temp_file build
  // "/<prefix>...", a name in the root folder.
  safe_strcpy(out, tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp",
              static_cast<int32_t>(size));
}

int open_temp_file(registry* settings, const char* key, const char* prefix, const char* suffix,
                   unsigned& counter) {
  char directory[4096];
  temp_directory(settings, key, directory, sizeof directory);
  char name[sizeof directory + 64];
  const int n = std::snprintf(name, sizeof name, "%s/%s%05x%05xXXXXXX%s", directory, prefix,
                              static_cast<unsigned>(getpid()), counter++, suffix);
  // snprintf returns the length it wanted, so n at or above the size means a cut name, which may
  // have lost the suffix or the X's that mkostemps needs.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // The suffix length tells mkostemps where the six X's end. Setting O_CLOEXEC in the same call
  // leaves no moment at which a child started by another thread could inherit the descriptor.
  const int fd = mkostemps(name, static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(name);
  return fd;
}

bool write_at(int fd, const void* data, std::size_t length, off_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = pwrite(fd, p, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    // A short write goes on where it stopped: 4 of 10 bytes written at offset 100 leave 6 for
    // offset 104.
    p += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool read_at(int fd, void* data, std::size_t length, off_t offset) {
  auto* p = static_cast<unsigned char*>(data);
  while (length > 0) {
    const ssize_t n = pread(fd, p, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Reading past the end: the record was never written.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace tw::executor
