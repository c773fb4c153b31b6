// Long-data buffers: appending to the spill file and reading it back in pieces.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sqlext.h>

#include "support/tw_long_buffer.h"

namespace {

// Collects long column data in a spill file and hands it back piece by piece. Appends write at
// offset total_length and extraction reads at offset position, both straight through the
// descriptor, so the two do not disturb each other. The buffer is a block of a memory handle, and
// its destructor closes the file.
bool is_binary(const long_buffer* b) { return b->data_type == SQL_LONGVARBINARY; }

int descriptor(const long_buffer* b) { return fileno(b->spill); }

// Bytes written at offset, fewer only on an error.
std::size_t write_at(int fd, const char* data, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop as well, since retrying it could go on without progress.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// True when all length bytes were read from offset.
bool read_at(int fd, char* data, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file, so a file shorter than expected counts as a failure.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The memory handle's destructor of a buffer block.
void free_long_buffer(void* block) {
  auto* b = static_cast<long_buffer*>(block);
  // spill is NULL here when open_buffer failed and the new block is being given back.
  if (b->spill != nullptr) std::fclose(b->spill);
  b->spill = nullptr;
}

}  // namespace

extern "C" {

long_buffer* allocate_long_buffer(tw_mem_handle* handle, int32_t table_index, int32_t column_index,
                                  registry* reg, int32_t data_type) {
  if (handle == nullptr) return nullptr;
  auto* b = static_cast<long_buffer*>(tw_mem_alloc_ex(handle, sizeof(long_buffer), free_long_buffer));
  if (b == nullptr) return nullptr;
  std::memset(b, 0, sizeof *b);
  b->handle = handle;
  b->table_index = table_index;
  b->column_index = column_index;
  b->data_type = data_type;
  b->spill = open_buffer(reg);
  if (b->spill == nullptr) {
    tw_mem_free(handle, b);
    return nullptr;
  }
  return b;
}

long_buffer* clone_long_buffer(long_buffer* buffer, tw_mem_handle* handle) {
  // Nothing is copied: tw_mem_clone adds a reference and returns the same pointer. Both holders
  // share one position, and the file stays open until the last reference goes.
  return static_cast<long_buffer*>(tw_mem_clone(handle, buffer));
}

int32_t append_to_long_buffer(long_buffer* buffer, const void* data, SQLLEN length) {
  if (buffer == nullptr || buffer->spill == nullptr) return -1;
  std::size_t n;
  // Tested ahead of the other negative lengths because SQL_NTS is negative itself. Binary data can
  // contain zero bytes, so it needs an explicit length.
  if (length == SQL_NTS) {
    if (is_binary(buffer) || data == nullptr) return -1;
    n = std::strlen(static_cast<const char*>(data));
  } else if (length < 0) {
    return -1;
  } else {
    n = static_cast<std::size_t>(length);
  }
  if (n == 0) return 0;
  if (data == nullptr) return -1;
  // The total is an int32 and the read position too: refuse what would pass it.
  if (n > static_cast<std::size_t>(INT32_MAX - buffer->total_length)) return -1;
  const std::size_t written =
      write_at(descriptor(buffer), static_cast<const char*>(data), n, buffer->total_length);
  // Counts the bytes that did arrive even when the write fell short, so a later append continues
  // behind them although this call fails.
  buffer->total_length += static_cast<int32_t>(written);
  return written == n ? 0 : -1;
}

void rewind_long_buffer(long_buffer* buffer) {
  if (buffer == nullptr) return;
  buffer->position = 0;
  file_seek(buffer->spill, 0);
}

int32_t extract_from_long_buffer(long_buffer* buffer, void* output, SQLLEN output_size,
                                 SQLLEN* length_out) {
  if (buffer == nullptr) return -1;
  if (buffer->no_data) {
    if (length_out != nullptr) *length_out = SQL_NULL_DATA;
    return 0;
  }
  if (buffer->spill == nullptr) return -1;
  const bool binary = is_binary(buffer);
  SQLLEN room = 0;
  if (output != nullptr && output_size > 0) room = binary ? output_size : output_size - 1;
  // With 10 characters left and an output of 5, room is 4: the calls deliver 4, 4 and 2
  // characters, report 10, 6 and 2 as the length, and return 1, 1 and 0. Without an output the
  // length is reported and the position stays.
  const SQLLEN remaining = buffer->total_length - buffer->position;
  const bool fits = remaining <= room;
  const SQLLEN count = fits ? remaining : room;
  char* out = static_cast<char*>(output);
  if (count > 0 &&
      !read_at(descriptor(buffer), out, static_cast<std::size_t>(count), buffer->position)) {
    return -1;
  }
  // Moved only after a complete read, so a failed call leaves the position where it was.
  buffer->position += static_cast<int32_t>(count);
  if (length_out != nullptr) *length_out = remaining;
  if (!binary && out != nullptr && output_size > 0) out[count] = '\0';
  return fits ? 0 : 1;
}

int32_t long_buffer_length(const long_buffer* buffer) {
  return buffer != nullptr ? buffer->total_length : 0;
}

}  // extern "C"
