// The result-set spool file: its direct-mapped record cache and the
// temporary file behind it.
#include "sqlengine/executor/spool_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sqlengine/executor/temp_files.h"

namespace {

// Numbers the spool files of this process.
unsigned spool_counter = 0;

int32_t slot_setting(registry* settings) {
  if (settings == nullptr) return TW_RS_DEFAULT_SLOTS;
  char text[30];
  get_default(settings, "rs_mem_size", text, sizeof text);
  const int n = std::atoi(text);
  return n > 0 ? n : TW_RS_DEFAULT_SLOTS;
}

unsigned char* slot_data(rs_file* f, int32_t slot) {
  return f->cache + static_cast<std::size_t>(slot) * static_cast<std::size_t>(f->record_length);
}

off_t record_offset(const rs_file* f, int64_t record) {
  return static_cast<off_t>(record) * static_cast<off_t>(f->record_length);
}

int32_t slot_of(const rs_file* f, int64_t record) {
  return static_cast<int32_t>(record % f->slot_count);
}

bool fail(rs_file* f) {
  f->last_error = errno != 0 ? errno : EIO;
  return false;
}

// Records one transfer may move, from the slot on: never past the cache's
// last slot, so the records lie back to back in memory as on file.
int32_t cluster_limit(const rs_file* f, int32_t slot) {
  const int32_t by_size = std::max<int32_t>(1, TW_RS_CLUSTER_BYTES / f->record_length);
  return std::min(by_size, f->slot_count - slot);
}

// Writes the record held in the slot back to its place, with the changed
// records that follow it in the next slots, making the file when there is
// none yet. They are all clean afterwards; on failure nothing changes.
bool write_back(rs_file* f, int32_t slot) {
  if (f->file < 0) {
    f->file = tw::executor::open_temp_file(f->settings, "rs_path", "rs", ".tmp", spool_counter);
    if (f->file < 0) return fail(f);
  }
  const int64_t first = f->slot_records[slot];
  const int32_t limit = cluster_limit(f, slot);
  int32_t n = 1;
  while (n < limit && f->slot_records[slot + n] == first + n && f->slot_clean[slot + n] == 0) ++n;
  if (!tw::executor::write_at(f->file, slot_data(f, slot),
                              static_cast<std::size_t>(n) * static_cast<std::size_t>(f->record_length),
                              record_offset(f, first))) {
    return fail(f);
  }
  for (int32_t i = 0; i < n; ++i) f->slot_clean[slot + i] = 1;
  f->file_records = std::max(f->file_records, first + n);
  return true;
}

// Reads record `record` from the file into its slot; when it follows an
// earlier miss closely, the records after it that are on file come along
// into their slots, as far as those hold nothing changed and not their own
// record already. On failure every slot read into is left empty.
bool read_in(rs_file* f, int32_t slot, int64_t record) {
  int32_t n = 1;
  const bool forward = f->last_miss >= 0 && record > f->last_miss &&
                       record - f->last_miss <= std::max<int32_t>(1, TW_RS_CLUSTER_BYTES / f->record_length);
  f->last_miss = record;
  if (forward) {
    const int64_t on_file = f->file_records - record;
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(cluster_limit(f, slot), on_file));
    while (n < limit && f->slot_records[slot + n] != record + n &&
           (f->slot_records[slot + n] < 0 || f->slot_clean[slot + n] != 0)) {
      ++n;
    }
  }
  if (!tw::executor::read_at(f->file, slot_data(f, slot),
                             static_cast<std::size_t>(n) * static_cast<std::size_t>(f->record_length),
                             record_offset(f, record))) {
    for (int32_t i = 0; i < n; ++i) {
      f->slot_records[slot + i] = -1;
      f->slot_clean[slot + i] = 0;
    }
    return fail(f);
  }
  for (int32_t i = 0; i < n; ++i) {
    f->slot_records[slot + i] = record + i;
    f->slot_clean[slot + i] = 1;
  }
  return true;
}

// Bounds of a read or write of n bytes at the position.
bool fits(const rs_file* f, const void* buffer, int32_t n) {
  return buffer != nullptr && n >= 0 && f->position >= 0 &&
         static_cast<int64_t>(f->position) + n <= f->record_length && f->record_number >= 0;
}

}  // namespace

extern "C" {

rs_file* rs_open_file(int32_t record_length, registry* settings) {
  if (record_length < 1) return nullptr;
  auto* f = new (std::nothrow) rs_file{};
  if (f == nullptr) return nullptr;
  f->file = -1;
  f->record_length = record_length;
  f->settings = settings;
  f->slot_count = slot_setting(settings);
  const auto slots = static_cast<std::size_t>(f->slot_count);
  f->cache = new (std::nothrow) unsigned char[slots * static_cast<std::size_t>(record_length)];
  f->slot_records = new (std::nothrow) int64_t[slots];
  f->slot_clean = new (std::nothrow) unsigned char[slots];
  if (f->cache == nullptr || f->slot_records == nullptr || f->slot_clean == nullptr) {
    rs_file_close(f);
    return nullptr;
  }
  rs_file_reset(f);
  return f;
}

int32_t rs_file_seek(rs_file* f, int64_t record_number) {
  f->record_number = record_number;
  f->position = 0;
  return 0;
}

int64_t rs_file_tell(const rs_file* f) { return f->record_number; }

int32_t rs_file_write(const void* buffer, int32_t n, rs_file* f) {
  if (!fits(f, buffer, n)) {
    f->last_error = EINVAL;
    return -1;
  }
  const int32_t s = slot_of(f, f->record_number);
  if (f->slot_records[s] != f->record_number) {
    // Another record gives the slot up: it goes to the file first unless
    // the file holds it as it is, and stays cached when that fails.
    if (f->slot_records[s] >= 0 && f->slot_clean[s] == 0 && !write_back(f, s)) return -1;
    f->slot_records[s] = f->record_number;
  }
  f->slot_clean[s] = 0;
  std::memcpy(slot_data(f, s) + f->position, buffer, static_cast<std::size_t>(n));
  f->position += n;
  f->record_number += 1;
  return n;
}

int32_t rs_file_read(void* buffer, int32_t n, rs_file* f) {
  if (!fits(f, buffer, n)) {
    f->last_error = EINVAL;
    return -1;
  }
  const int32_t s = slot_of(f, f->record_number);
  if (f->slot_records[s] != f->record_number) {
    if (f->slot_records[s] >= 0 && f->slot_clean[s] == 0 && !write_back(f, s)) return -1;
    if (f->file < 0) {
      // Neither cached nor on file: the record was never written.
      f->last_error = EIO;
      return -1;
    }
    // The slot's old contents are already safe on file.
    if (!read_in(f, s, f->record_number)) return -1;
  }
  std::memcpy(buffer, slot_data(f, s) + f->position, static_cast<std::size_t>(n));
  f->position += n;
  return n;
}

void rs_file_reset(rs_file* f) {
  f->position = 0;
  f->record_number = 0;
  f->last_miss = -1;
  for (int32_t s = 0; s < f->slot_count; ++s) {
    f->slot_records[s] = -1;
    f->slot_clean[s] = 0;
  }
}

int32_t rs_file_close(rs_file* f) {
  if (f == nullptr) return 0;
  int32_t result = 0;
  if (f->file >= 0) result = close(f->file) == 0 ? 0 : -1;
  delete[] f->cache;
  delete[] f->slot_records;
  delete[] f->slot_clean;
  delete f;
  return result;
}

void rs_file_error(const rs_file* f, int32_t* out_code, const char** out_text) {
  const int32_t code = f != nullptr ? f->last_error : 0;
  if (out_code != nullptr) *out_code = code;
  if (out_text != nullptr) *out_text = std::strerror(code);
}

}  // extern "C"
