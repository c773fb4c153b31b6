// Counting a table's rows as its scan would read them (row_count.h).
#include "storagedriver/row_count.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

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
// connections and by every process forked from it after the driver was
// loaded (a program that checks a query in a child over its connection, a
// server forking per client), so that a count one of them made spares the
// others their scan.
//
// The entries hold values only (no pointers) and live in an anonymous
// shared mapping made when the library loads: every fork after that point
// shares it, whether the process connects before or after forking, and no
// connection races to make it. Where it cannot be made the same records
// live in process memory. The lock is a process-shared robust mutex: a
// holder killed inside leaves EOWNERDEAD to the next, which forgets every
// entry (one may be half written) before it goes on. A holder that stays
// inside (stopped) is waited for a bounded time only; the call then finds
// nothing and keeps nothing, and its caller counts.
//
// An entry only ever answers a version the asking process read itself
// (version_of opens the index file for reading, or reads through the
// descriptor its own connection opened, and stats the data file): a
// process that changed user after the fork learns nothing of a pair whose
// index it may not read.
struct SharedCount {
  uint64_t data_device;
  uint64_t data_inode;
  int64_t data_size;
  int64_t data_modified;
  uint64_t index_device;
  uint64_t index_inode;
  int64_t index_modified;
  uint32_t changes;
  uint32_t used;
  int16_t nkeys;
  int16_t recsize;
  int16_t idxsize;
  int16_t unused;
  int32_t nrecords;
  int32_t count;
};
static_assert(sizeof(SharedCount) == 80);
static_assert(sizeof(dev_t) <= sizeof(uint64_t) && sizeof(ino_t) <= sizeof(uint64_t) &&
              sizeof(off_t) <= sizeof(int64_t));

constexpr size_t kKeptCounts = 16;

struct CountRegion {
  pthread_mutex_t lock;
  uint32_t next;
  uint32_t unused;
  SharedCount entries[kKeptCounts];
};

bool same_version(const SharedCount& e, const SlotReader::Version& v) {
  return e.data_device == static_cast<uint64_t>(v.data_device) &&
         e.data_inode == static_cast<uint64_t>(v.data_inode) && e.data_size == static_cast<int64_t>(v.data_size) &&
         e.data_modified == v.data_modified && e.index_device == static_cast<uint64_t>(v.index_device) &&
         e.index_inode == static_cast<uint64_t>(v.index_inode) && e.index_modified == v.index_modified &&
         e.changes == v.changes;
}

SharedCount entry_of(const SlotReader::Version& v, const dictinfo& info, int32_t count) {
  return SharedCount{static_cast<uint64_t>(v.data_device),
                     static_cast<uint64_t>(v.data_inode),
                     static_cast<int64_t>(v.data_size),
                     v.data_modified,
                     static_cast<uint64_t>(v.index_device),
                     static_cast<uint64_t>(v.index_inode),
                     v.index_modified,
                     v.changes,
                     1,
                     info.di_nkeys,
                     info.di_recsize,
                     info.di_idxsize,
                     0,
                     info.di_nrecords,
                     count};
}

// How long a call waits for the lock: the holder only copies an entry, so a
// longer wait means a holder that is stopped, not one at work.
constexpr long kLockWaitNanoseconds = 100'000'000;

class CountMemory {
 public:
  CountMemory() {
    void* mapped = mmap(nullptr, sizeof(CountRegion), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      if (init_lock(static_cast<CountRegion*>(mapped), PTHREAD_PROCESS_SHARED)) {
        region_ = static_cast<CountRegion*>(mapped);
        mapped_ = true;
        return;
      }
      munmap(mapped, sizeof(CountRegion));
    }
    if (init_lock(&own_, PTHREAD_PROCESS_PRIVATE)) region_ = &own_;
  }
  ~CountMemory() {
    CountRegion* region = region_;
    region_ = nullptr;
    if (mapped_) munmap(region, sizeof(CountRegion));
  }
  CountMemory(const CountMemory&) = delete;
  CountMemory& operator=(const CountMemory&) = delete;

  bool find(const SlotReader::Version& v, dictinfo* info, int32_t* count) {
    if (!lock()) return false;
    bool found = false;
    for (const SharedCount& e : region_->entries) {
      if (e.used && same_version(e, v)) {
        *info = dictinfo{e.nkeys, e.recsize, e.idxsize, e.nrecords};
        *count = e.count;
        found = true;
        break;
      }
    }
    pthread_mutex_unlock(&region_->lock);
    return found;
  }
  void keep(const SlotReader::Version& v, const dictinfo& info, int32_t count) {
    if (!lock()) return;
    const SharedCount made = entry_of(v, info, count);
    SharedCount* into = nullptr;
    for (SharedCount& e : region_->entries) {
      // A newer version of a pair takes its place.
      if (e.used && e.data_device == made.data_device && e.data_inode == made.data_inode) {
        into = &e;
        break;
      }
    }
    if (into == nullptr) {
      const uint32_t next = region_->next % kKeptCounts;
      into = &region_->entries[next];
      region_->next = (next + 1) % kKeptCounts;
    }
    *into = made;
    pthread_mutex_unlock(&region_->lock);
  }
  // Takes the lock, runs while_held and lets it go: a test's stand-in for
  // a holder stopped or killed inside. False when the lock was not taken.
  bool hold(void (*while_held)(void*), void* argument) {
    if (!lock()) return false;
    while_held(argument);
    pthread_mutex_unlock(&region_->lock);
    return true;
  }
  bool shared() const { return mapped_; }

 private:
  static bool init_lock(CountRegion* region, int sharing) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool made = pthread_mutexattr_setpshared(&attributes, sharing) == 0 &&
                      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                      pthread_mutex_init(&region->lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
  }
  // Whether the lock is held now. The first try costs no system call.
  bool lock() {
    if (region_ == nullptr) return false;
    int rc = pthread_mutex_trylock(&region_->lock);
    if (rc == EBUSY) {
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_nsec += kLockWaitNanoseconds;
      if (until.tv_nsec >= 1'000'000'000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000;
      }
      do rc = pthread_mutex_clocklock(&region_->lock, CLOCK_MONOTONIC, &until);
      while (rc == EINTR);
    }
    if (rc == EOWNERDEAD) {
      // Its holder died inside: any entry may be torn.
      memset(region_->entries, 0, sizeof region_->entries);
      region_->next = 0;
      if (pthread_mutex_consistent(&region_->lock) == 0) return true;
      pthread_mutex_unlock(&region_->lock);
      return false;
    }
    return rc == 0;
  }

  CountRegion* region_ = nullptr;
  bool mapped_ = false;
  CountRegion own_{};
};

// Made when the library loads (above).
CountMemory memory_at_load;

CountMemory& counts() { return memory_at_load; }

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

bool rdi_hold_count_memory(void (*while_held)(void*), void* argument) {
  return counts().hold(while_held, argument);
}

bool rdi_count_memory_shared() { return counts().shared(); }

extern "C" void rdi_forget_version_index(RDIHandle* handle) {
  if (handle == nullptr) return;
  delete static_cast<SlotReader::KeptIndex*>(handle->version_index);
  handle->version_index = nullptr;
}
