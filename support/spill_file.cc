// Spill files of long data, and the byte-wise file helpers over them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include "support/tw_long_buffer.h"

namespace {

// Numbers the spill files of this process; the process id keeps the names
// of concurrent processes apart.
unsigned spill_counter = 0;

// Room for the "blob_path" setting.
constexpr int32_t blob_path_size = 4096;

constexpr char spill_suffix[] = ".tmp";

}  // namespace

extern "C" {

FILE* open_buffer(registry* reg) {
  char directory[blob_path_size];
  get_default(reg, "blob_path", directory, sizeof directory);
  const char* base = directory;
  if (*base == '\0') {
    const char* tmpdir = std::getenv("TMPDIR");
    base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  }
  char name[blob_path_size + 64];
  const int n = std::snprintf(name, sizeof name, "%s/blob%05x%05xXXXXXX%s", base,
                              static_cast<unsigned>(getpid()), spill_counter++, spill_suffix);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return nullptr;
  const int fd = mkostemps(name, sizeof spill_suffix - 1, O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The name goes at once: the data lives only as long as the open file.
  unlink(name);
  FILE* file = fdopen(fd, "w+");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  // Unbuffered, so that the stream and the descriptor always agree on the
  // file's contents.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

size_t file_read(void* data, size_t length, FILE* file) {
  if (file == nullptr || data == nullptr) return 0;
  return std::fread(data, 1, length, file);
}

size_t file_write(const void* data, size_t length, FILE* file) {
  if (file == nullptr || data == nullptr) return 0;
  return std::fwrite(data, 1, length, file);
}

int32_t file_seek(FILE* file, off_t offset) {
  if (file == nullptr) return -1;
  return fseeko(file, offset, SEEK_SET) == 0 ? 0 : -1;
}

int32_t file_close(FILE* file) {
  if (file == nullptr) return -1;
  return std::fclose(file) == 0 ? 0 : -1;
}

}  // extern "C"
