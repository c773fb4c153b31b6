// Writing trace lines to the trace file named in the settings.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/trace_format.h"
#include "support/tw_trace.h"

namespace {

// The trace classes that are written; none in this system.
constexpr uint32_t error_mask = 0;

// Room for the "log_file" setting.
constexpr int32_t log_path_size = 4096;

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The line goes out in one append, so that lines of several processes do not
// interleave.
void write_line(registry* reg, const std::string& line) {
  if (reg != nullptr) {
    char path[log_path_size];
    get_profile_string(reg, TW_REGISTRY_BRACES, "settings", "log_file", "", path, sizeof path);
    if (path[0] != '\0') {
      const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const bool written = write_all(fd, line);
        close(fd);
        if (written) return;
      }
    }
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

const char* trace_config() {
  const char* path = std::getenv(TW_TRACE_CONFIG_ENV);
  return path != nullptr && *path != '\0' ? path : TW_TRACE_CONFIG;
}

}  // namespace

extern "C" {

void _log_message(const char* source_file, int32_t line, uint32_t trace_class, registry* reg,
                  const char* format, va_list arguments) {
  (void)trace_class;
  va_list copy;
  va_copy(copy, arguments);
  try {
    std::string text = tw::trace::line_prefix(source_file, line);
    text += tw::trace::expand(format, copy);
    text += '\n';
    write_line(reg, text);
  } catch (...) {
    // Out of memory: the trace line is lost, the traced call goes on.
  }
  va_end(copy);
}

void log_message(const char* source_file, int32_t line, uint32_t trace_class, const char* format,
                 ...) {
  if ((trace_class & error_mask) == 0) return;
  registry* reg = open_registry();
  if (reg == nullptr) return;
  set_config(reg, trace_config());
  va_list arguments;
  va_start(arguments, format);
  _log_message(source_file, line, trace_class, reg, format, arguments);
  va_end(arguments);
  close_registry(reg);
}

}  // extern "C"
