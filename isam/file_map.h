// Shared mappings of a handle's index and data files: node and slot reads copy
// from the mapping instead of making a read call, which is what keeps a scan's
// calls free of system calls; a read-write descriptor's mapping is writable,
// so that a change a kill cannot leave half made (system.h) needs no write
// call either. Each handle maps the descriptors it uses, remaps when the file
// has grown past what it knows, never touches bytes past the file's end as
// last seen, and drops the mapping when the descriptor closes. Where mapping
// is not possible the caller reads or writes the file instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "isam/build.h"

namespace tw::isam::TW_ISAM_NS {

// The process's read setting (below): 0 until the environment is read, then
// 1 (fast reads) or -1. Asked inline, as reads ask it many times a record.
extern std::atomic<int> fastReadsSetting;
int isReadFastReadsSetting();
inline bool isFastReads() {
  const int v = fastReadsSetting.load(std::memory_order_relaxed);
  return (v != 0 ? v : isReadFastReadsSetting()) > 0;
}

class FileMap {
 public:
  FileMap() = default;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap() { release(); }

  // The bytes [offset, offset + length) of the file behind fd, or nullptr
  // when they cannot come from a mapping (mapping off or refused, the range
  // past the file's end): the caller then reads the file itself. A mapping
  // made for another descriptor is dropped first.
  const uint8_t* view(int fd, std::size_t length, off_t offset) {
    // Inside what is mapped for this descriptor (reads run through here once
    // or more a record): no call but the setting's.
    if (fd == fd_ && base_ != nullptr && !refused_ && offset >= 0 &&
        offset + static_cast<off_t>(length) <= size_ && isFastReads()) {
      return base_ + offset;
    }
    return mapped(fd, length, offset);
  }

  // The same bytes to write into, or nullptr: also when the descriptor is
  // read-only or synchronous (O_SYNC waits only in write calls), or the range
  // lies past the file's end as last seen (an append grows the file through
  // a write call).
  uint8_t* writable(int fd, std::size_t length, off_t offset);

  // A write call made the file behind fd hold at least end bytes (the engine
  // never shortens its files): ranges up to there need not ask the size.
  void grown(int fd, off_t end) noexcept;

  // Unmaps, together with the mappings a remap replaced (kept until now,
  // since what was read from them may still be looked at); the next view
  // maps again.
  void release() noexcept;

 private:
  // view() beyond the fast case: maps, remaps or refuses.
  const uint8_t* mapped(int fd, std::size_t length, off_t offset);

  uint8_t* base_ = nullptr;
  std::size_t reserved_ = 0;  // bytes of address space mapped
  off_t size_ = 0;            // file size as last seen
  int fd_ = -1;
  bool refused_ = false;      // mapping this descriptor failed: read it instead
  bool writable_ = false;     // mapped for writing (read-write, not synchronous)
  std::vector<std::pair<uint8_t*, std::size_t>> retired_;  // replaced by remaps, still mapped
};

// isFastReads() is false when the environment variable TW_ISAM_PLAIN_READS
// is set to a nonempty value other than "0": every read then goes to the file,
// each call takes its lock, and nothing is read ahead (the engine's plain read
// path).

// Overrides the environment's choice for this process (tests run a reader and
// a writer of each kind side by side).
void isSetFastReads(bool on);

}  // namespace tw::isam::TW_ISAM_NS
