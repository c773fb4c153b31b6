// The process-wide RPC trace log: trace lines of calls and values, and the
// memory dump of a block.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "rpc/rpc_handle.h"
#include "rpc/rpc_paths.h"

namespace tw::rpc {
namespace {

int trace_descriptor = -1;

// Opened at the first message; never follows a link, made 0600.
bool open_trace_log() {
  if (trace_descriptor >= 0) return true;
  const char* path = std::getenv(TW_RPC_TRACE_LOG_ENV);
  if (path == nullptr || *path == '\0') path = TW_RPC_TRACE_LOG;
  trace_descriptor =
      open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  return trace_descriptor >= 0;
}

void write_text(const char* text, size_t n) {
  if (!open_trace_log()) return;
  while (n > 0) {
    const ssize_t written = write(trace_descriptor, text, n);
    if (written <= 0) return;
    text += written;
    n -= static_cast<size_t>(written);
  }
}

}  // namespace

void trace(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (n < 0) return;
  write_text(line, n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}

void trace_mem(const void* block, int32_t length) {
  if (block == nullptr) {
    trace("mem: <null pointer>\n");
    return;
  }
  // No more than the block holds, so a short block is never read past.
  const int32_t n = length < 0 ? 0 : length > 128 ? 128 : length;
  char shown[129];
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int32_t i = 0; i < n; ++i) shown[i] = std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
  shown[n] = '\0';
  trace("mem: %s\n", shown);
}

void close_trace_log() {
  if (trace_descriptor >= 0) close(trace_descriptor);
  trace_descriptor = -1;
}

}  // namespace tw::rpc
