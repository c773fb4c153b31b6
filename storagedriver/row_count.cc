// Counting a table's rows as its scan would read them (row_count.h).
#include "storagedriver/row_count.h"

#include <errno.h>
#include <string.h>

#include <array>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/slot_reader.h"

namespace {

constexpr uint16_t kVariableLength = 0x8000;

using tw::pelago::SlotReader;

// Counts already made, by the version of the file pair they were made on,
// with the file's dictionary information read for them: a pair whose
// version is unchanged holds the same rows and the same header, so a count
// is made again only after a change. A few pairs, shared by the process's
// connections.
class CountMemory {
 public:
  bool find(const SlotReader::Version& v, dictinfo* info, int32_t* count) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& e : entries_) {
      if (e.used && e.version == v) {
        *info = e.info;
        *count = e.count;
        return true;
      }
    }
    return false;
  }
  void keep(const SlotReader::Version& v, const dictinfo& info, int32_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& e : entries_) {
      // A newer version of a pair takes its place.
      if (e.used && e.version.data_device == v.data_device && e.version.data_inode == v.data_inode) {
        e = Entry{true, v, info, count};
        return;
      }
    }
    entries_[next_] = Entry{true, v, info, count};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  struct Entry {
    bool used = false;
    SlotReader::Version version;
    dictinfo info{};
    int32_t count = 0;
  };
  std::mutex lock_;
  std::array<Entry, 16> entries_{};
  size_t next_ = 0;
};

CountMemory& counts() {
  static CountMemory memory;
  return memory;
}

// Whether the scan reads the file's slots directly (and so whether its
// count may be kept): not when the driver may not open files beside the
// engine, nor for a linked file; variable-length records only through the
// engine.
bool reads_slots(const RDIHandle* h, const char* path, const dictinfo& info) {
  return !(static_cast<uint16_t>(info.di_nkeys) & kVariableLength) && !(h->flags & RDI_FLAG_NO_OPEN) &&
         !SlotReader::linked(path);
}

int32_t count_slots(RDIHandle* h, int32_t file, const char* path, const dictinfo& info, int32_t* count) {
  SlotReader::Version before;
  const bool known = SlotReader::version_of(path, &before);
  dictinfo kept{};
  if (known && counts().find(before, &kept, count)) return 0;
  const size_t slot = static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1;
  SlotReader reader;
  if (const int e = reader.open(path, slot); e != 0)
    return system_error(h, e, (std::string(path) + ".dat").c_str());
  int32_t slots = 0;
  int32_t live = 0;
  for (;;) {
    const unsigned char* bytes = nullptr;
    switch (reader.next(&bytes)) {
      case SlotReader::kFailed:
        return system_error(h, errno, path);
      case SlotReader::kCutShort:
        return isam_error_number(h, 105, path);
      case SlotReader::kEnd:
        if (slots < info.di_nrecords) {
          if (int32_t rc = check_missing_slots(h, file, path)) return rc;
        }
        *count = live;
        // Kept only when no change came between the start and the end.
        if (SlotReader::Version after; known && SlotReader::version_of(path, &after) && after == before)
          counts().keep(before, info, live);
        return 0;
      case SlotReader::kSlot:
        ++slots;
        if (bytes[slot - 1] == '\n') ++live;
        break;
    }
  }
}

int32_t count_in_record_order(RDIHandle* h, int32_t file, const char* path, const dictinfo& info,
                              int32_t* count) {
  std::vector<char> record(static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1);
  struct keydesc order;
  memset(&order, 0, sizeof order);
  int32_t live = 0;
  if (isam_start(h, file, &order, 0, record.data(), ISR_FIRST) == 0) {
    while (isam_read(h, file, record.data(), ISR_NEXT) == 0) ++live;
  }
  if (!isam_not_found(file)) return isam_error(h, file, path);
  *count = live;
  return 0;
}

}  // namespace

extern "C" int32_t count_table_rows(RDIHandle* handle, int32_t file, const char* path,
                                    int32_t* count) {
  struct dictinfo info;
  if (isam_indexinfo(handle, file, &info, 0) != 0) return isam_error(handle, file, path);
  if (reads_slots(handle, path, info)) return count_slots(handle, file, path, info, count);
  return count_in_record_order(handle, file, path, info, count);
}

extern "C" int32_t check_missing_slots(RDIHandle* handle, int32_t file, const char* path) {
  struct dictinfo info;
  if (isam_indexinfo(handle, file, &info, 0) != 0) return isam_error(handle, file, path);
  if ((static_cast<uint16_t>(info.di_nkeys) & ~kVariableLength) == 0) return 0;
  struct keydesc first;
  if (isam_indexinfo(handle, file, &first, 1) != 0) return isam_error(handle, file, path);
  std::vector<char> record(static_cast<size_t>(static_cast<uint16_t>(info.di_recsize)) + 1);
  if (isam_start(handle, file, &first, 0, record.data(), ISR_FIRST) == 0) {
    while (isam_read(handle, file, record.data(), ISR_NEXT) == 0) {
    }
  }
  return isam_not_found(file) ? 0 : isam_error(handle, file, path);
}

extern "C" int32_t known_table_rows(RDIHandle* handle, const char* path, struct dictinfo* info,
                                    int32_t* count) {
  if (handle == nullptr || path == nullptr || (handle->flags & RDI_FLAG_NO_OPEN)) return 0;
  // One descriptor a connection: a count asked again of the same table
  // needs no open and close of its index.
  auto* kept = static_cast<SlotReader::KeptIndex*>(handle->version_index);
  if (kept == nullptr) {
    kept = new (std::nothrow) SlotReader::KeptIndex;
    handle->version_index = kept;
  }
  SlotReader::Version now;
  dictinfo kept_info{};
  int32_t rows = 0;
  if (!SlotReader::version_of(path, &now, kept) || !counts().find(now, &kept_info, &rows)) return 0;
  *info = kept_info;
  *count = rows;
  return 1;
}

extern "C" void rdi_forget_version_index(RDIHandle* handle) {
  if (handle == nullptr) return;
  delete static_cast<SlotReader::KeptIndex*>(handle->version_index);
  handle->version_index = nullptr;
}
