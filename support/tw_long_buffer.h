// Long-data buffers: long character and binary data (SQL_LONGVARCHAR,
// SQL_LONGVARBINARY) appended piece by piece to an anonymous spill file and
// read back in pieces. A buffer is a block of a memory handle, shared through
// the handle's reference count; its last tw_mem_free closes the file.
//
// Spill files are made with mkstemps in the data source's "blob_path" (the
// system temporary directory, TMPDIR else /tmp, when it is empty) as
// "blob%05x%05xXXXXXX.tmp" from the process id, a process-wide counter and
// six random characters, mode 0600, and are unlinked at once.
#ifndef TW_SUPPORT_TW_LONG_BUFFER_H
#define TW_SUPPORT_TW_LONG_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <sql.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"
#include "support/tw_registry.h"

// Bytes of the piece buffer in which a storage target's re-read arrives.
#define TW_LONG_BUFFER_PIECE 1024

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmxIterator SmxIterator;
typedef struct long_buffer long_buffer;

struct long_buffer {
  tw_mem_handle* handle;          // where the block lives
  int32_t table_index;            // the caller's word, kept for it
  int32_t column_index;           // 0-based column of the data
  int32_t position;               // bytes read since the last rewind
  int32_t total_length;           // bytes appended so far
  int32_t data_present;           // set by the re-read when the last piece arrived
  char piece[TW_LONG_BUFFER_PIECE];
  int32_t no_data;                // non-zero: reads report NULL data
  FILE* spill;
  SmxIterator* iterator;          // where the re-read last filled the buffer
  int32_t data_type;              // SQL_LONGVARCHAR (-1) or SQL_LONGVARBINARY (-4)
};

// NULL when the block cannot be made or the spill file cannot be opened.
TW_SUPPORT_API long_buffer* allocate_long_buffer(tw_mem_handle* handle, int32_t table_index,
                                                 int32_t column_index, registry* reg,
                                                 int32_t data_type);
// One more reference to the same buffer.
TW_SUPPORT_API long_buffer* clone_long_buffer(long_buffer* buffer, tw_mem_handle* handle);

// Length SQL_NTS (-3) appends a NUL-terminated text (refused for binary
// data). 0, or -1 when not every byte was written; the total length grows by
// the bytes that were.
TW_SUPPORT_API int32_t append_to_long_buffer(long_buffer* buffer, const void* data,
                                             SQLLEN length);
TW_SUPPORT_API void rewind_long_buffer(long_buffer* buffer);
// Delivers the next piece: at most output_size - 1 bytes and a NUL for
// character data, output_size bytes for binary data. The length out gets the
// bytes still to come before this piece (SQL_NULL_DATA for a buffer without
// data). 1 when more remains, 0 when the rest was delivered, -1 on a read
// error.
TW_SUPPORT_API int32_t extract_from_long_buffer(long_buffer* buffer, void* output,
                                                SQLLEN output_size, SQLLEN* length_out);
TW_SUPPORT_API int32_t long_buffer_length(const long_buffer* buffer);

// A new spill file open for reading and writing, already unlinked; NULL on
// failure.
TW_SUPPORT_API FILE* open_buffer(registry* reg);
TW_SUPPORT_API size_t file_read(void* data, size_t length, FILE* file);
TW_SUPPORT_API size_t file_write(const void* data, size_t length, FILE* file);
// Positions at offset bytes from the start; 0, or -1 on failure.
TW_SUPPORT_API int32_t file_seek(FILE* file, off_t offset);
TW_SUPPORT_API int32_t file_close(FILE* file);

#ifdef __cplusplus
}

namespace tw {

// A reader of a whole long value (a function's argument, a CAST's source)
// reads it from its start, wherever an earlier reader left the read
// position, and puts the position back as it found it: only SQLGetData in
// pieces moves on through a value. A null buffer is left alone.
class long_read_from_start {
 public:
  explicit long_read_from_start(long_buffer* buffer)
      : buffer_(buffer), position_(buffer != nullptr ? buffer->position : 0) {
    rewind_long_buffer(buffer_);
  }
  ~long_read_from_start() {
    if (buffer_ != nullptr) buffer_->position = position_;
  }
  long_read_from_start(const long_read_from_start&) = delete;
  long_read_from_start& operator=(const long_read_from_start&) = delete;

 private:
  long_buffer* buffer_;
  int32_t position_;
};

}  // namespace tw
#endif

#endif
