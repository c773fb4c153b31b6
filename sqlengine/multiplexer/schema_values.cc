// Storing, reading, deleting and listing the schema store's values: one
// index record per value (found by its exact name under its key) and one
// "schema_data" record per 128-byte chunk.
#include <algorithm>
#include <cstring>
#include <string>

#include "sqlengine/multiplexer/schema_records.h"

using namespace tw::schema;

namespace {

// Deletes chunks 0, 1, 2, ... of a value up to the first that is missing.
int32_t delete_chunks(const reg_key* key, int32_t value_id) {
  keydesc by_chunk = key->by_chunk;
  for (int32_t chunk = 0;; ++chunk) {
    char record[kSchemaDataRecord];
    make_chunk_key(record, value_id, chunk);
    // Error 111, no such record, is the normal end here. Chunk numbers must therefore run from 0
    // without a gap: with chunks 0, 1 and 3 the loop would stop at 2.
    if (isstart(key->data_fd, &by_chunk, 0, record, ISR_EQUAL) != 0) {
      return iserrno == 111 ? SCHEMA_OK : SCHEMA_POSITION_FAILED;
    }
    if (isdelcurr(key->data_fd) != 0) return SCHEMA_DELETE_FAILED;
  }
}

// Expects the value to have no chunks left, since numbering starts again at 0. Each record holds
// the byte count from its own chunk to the end, so chunk 0 gives reg_query_value the whole length.
int32_t write_chunks(const reg_key* key, int32_t value_id, int32_t type, const char* data,
                     int32_t length) {
  // Rounds up, in 64 bits so that a length near the int32_t limit cannot overflow: 300 bytes give
  // (300 + 127) / 128 = 3 chunks, with remaining counts 300, 172 and 44. Length 0 still gives one
  // chunk, which keeps the type.
  const int64_t chunks = std::max<int64_t>(1, (int64_t{length} + kSchemaChunk - 1) / kSchemaChunk);
  for (int64_t chunk = 0; chunk < chunks; ++chunk) {
    const int64_t offset = chunk * kSchemaChunk;
    char record[kSchemaDataRecord];
    make_chunk_key(record, value_id, static_cast<int32_t>(chunk));
    stlong(static_cast<int32_t>(length - offset), record + kRemainingOffset);
    stint(type, record + kTypeOffset);
    const int64_t slice = std::min<int64_t>(kSchemaChunk, length - offset);
    if (slice > 0) std::memcpy(record + kDataOffset, data + offset, static_cast<size_t>(slice));
    if (iswrite(key->data_fd, record) != 0) return SCHEMA_WRITE_FAILED;
  }
  return SCHEMA_OK;
}

}  // namespace

int32_t reg_set_value(reg_key* key, const char* name, int32_t type, const void* data,
                      int32_t length) noexcept {
  return guarded(SCHEMA_WRITE_FAILED, [&]() -> int32_t {
    const char* bytes = static_cast<const char*>(data);
    if (type == SCHEMA_TYPE_TEXT) {
      if (bytes == nullptr) bytes = "";
      // The length passed in is ignored for a text: "abc" is stored as 4 bytes, a null text as its
      // NUL alone.
      length = static_cast<int32_t>(std::strlen(bytes) + 1);
    } else if (length < 0 || (length > 0 && bytes == nullptr)) {
      return SCHEMA_WRITE_FAILED;
    }
    char record[kSchemaIndexRecord];
    int32_t value_id = 0;
    int32_t rc = find_value(key, name, record);
    if (rc == SCHEMA_OK) {
      value_id = record_own_id(record);
      // The old chunks go first, or a shorter new value would leave the tail of the old one in the
      // file.
      rc = delete_chunks(key, value_id);
    } else if (rc == SCHEMA_NOT_FOUND) {
      rc = next_id(key, kKindValue, &value_id);
      if (rc == SCHEMA_OK) {
        make_index_record(record, name, kKindValue, value_id, key->id);
        if (iswrite(key->index_fd, record) != 0) rc = SCHEMA_WRITE_FAILED;
      }
    }
    if (rc != SCHEMA_OK) return rc;
    return write_chunks(key, value_id, type, bytes, length);
  });
}

int32_t reg_query_value(reg_key* key, const char* name, int32_t* type, void* buffer,
                        int32_t* length) noexcept {
  return guarded(SCHEMA_READ_FAILED, [&]() -> int32_t {
    char record[kSchemaIndexRecord];
    int32_t rc = find_value(key, name, record);
    if (rc != SCHEMA_OK) return rc;
    const int32_t value_id = record_own_id(record);
    char chunk[kSchemaDataRecord];
    rc = read_chunk(key, value_id, 0, chunk);
    if (rc != SCHEMA_OK) return rc;
    const int32_t total = static_cast<int32_t>(ldlong(chunk + kRemainingOffset));
    if (total < 0) return SCHEMA_READ_FAILED;
    if (type != nullptr) *type = ldint(chunk + kTypeOffset);
    if (length != nullptr) {
      // The cell is input and output, so the capacity is saved before the total overwrites it.
      // Type and total are set even when 8 is returned, so a caller can size its buffer and call
      // again.
      const int32_t capacity = *length;
      *length = total;
      if (capacity < total) return SCHEMA_BUFFER_TOO_SMALL;
    }
    char* out = static_cast<char*>(buffer);
    // Chunk 0 is already in memory, so only later ones are read; a total of 300 copies 128, 128
    // and 44 bytes. With a total of 0 the buffer is not touched.
    for (int32_t n = 0, copied = 0; copied < total; ++n) {
      if (n > 0 && (rc = read_chunk(key, value_id, n, chunk)) != SCHEMA_OK) return rc;
      const int32_t slice = std::min(kSchemaChunk, total - copied);
      std::memcpy(out + copied, chunk + kDataOffset, static_cast<size_t>(slice));
      copied += slice;
    }
    return SCHEMA_OK;
  });
}

int32_t reg_delete_value(reg_key* key, const char* name) noexcept {
  return guarded(SCHEMA_DELETE_FAILED, [&]() -> int32_t {
    char record[kSchemaIndexRecord];
    int32_t rc = find_value(key, name, record);
    if (rc != SCHEMA_OK) return rc;
    // Chunks go before the index record: if one fails to delete, the value can still be found by
    // name and the deletion repeated.
    rc = delete_chunks(key, record_own_id(record));
    if (rc != SCHEMA_OK) return rc;
    return isdelete(key->index_fd, record) == 0 ? SCHEMA_OK : SCHEMA_DELETE_FAILED;
  });
}

int32_t reg_enum_value(reg_key* key, int32_t position, char* name, int32_t size,
                       int32_t* type) noexcept {
  if (position < 0) return SCHEMA_NOT_FOUND;
  return guarded(SCHEMA_READ_FAILED, [&]() -> int32_t {
    char record[kSchemaIndexRecord];
    int32_t seen = 0;
    int32_t rc = walk_children(key, kKindValue, [&](const char* child) {
      // Position 2 passes over two values and takes the third. The record is copied because child
      // points into walk_children's own buffer, which is gone once it returns.
      if (seen++ < position) return false;
      std::memcpy(record, child, kSchemaIndexRecord);
      return true;
    });
    if (rc != SCHEMA_OK) return rc;
    char found[kNameLength + 1];
    ldchar(record + kNameOffset, kNameLength, found);
    const size_t found_length = std::strlen(found);
    if (static_cast<int64_t>(found_length) + 1 > size) return SCHEMA_BUFFER_TOO_SMALL;
    std::memcpy(name, found, found_length + 1);
    if (type != nullptr) {
      char chunk[kSchemaDataRecord];
      rc = read_chunk(key, record_own_id(record), 0, chunk);
      if (rc != SCHEMA_OK) return rc;
      *type = ldint(chunk + kTypeOffset);
    }
    return SCHEMA_OK;
  });
}
