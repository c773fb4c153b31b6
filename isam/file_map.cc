// Shared mappings of the index and data files (file_map.h).
#include "isam/file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tw::isam::TW_ISAM_NS {

namespace {

// Address space is reserved beyond the file's end so that a growing file is
// remapped rarely; only bytes inside the size last seen are ever touched, so
// a page past the end is never accessed.
constexpr std::size_t kMinReserve = std::size_t{1} << 20;

std::size_t reserveFor(off_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t want = static_cast<std::size_t>(size) * 2;
  if (want < kMinReserve) want = kMinReserve;
  return (want + page - 1) / page * page;
}

}  // namespace

const uint8_t* FileMap::mapped(int fd, std::size_t length, off_t offset) {
  if (fd < 0 || offset < 0 || !isFastReads()) return nullptr;
  if (fd != fd_) {
    release();
    fd_ = fd;
  }
  if (refused_) return nullptr;
  const off_t end = offset + static_cast<off_t>(length);
  if (end > size_ || base_ == nullptr) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (base_ == nullptr || static_cast<std::size_t>(st.st_size) > reserved_) {
      const std::size_t reserve = reserveFor(st.st_size);
      if (base_ != nullptr) retired_.reserve(retired_.size() + 1);
      // Writes to a synchronous descriptor (ISM_SYNCWRITE, perhaps of another
      // handle sharing it) must wait for the disk, which only write calls do.
      const int access = ::fcntl(fd, F_GETFL);
      const bool write = access >= 0 && (access & O_ACCMODE) == O_RDWR &&
                         (access & (O_SYNC | O_DSYNC)) == 0;
      void* m = ::mmap(nullptr, reserve, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                       fd, 0);
      if (m == MAP_FAILED) {
        refused_ = true;
        return nullptr;
      }
      // Index nodes are searched where they lie in the mapping (path.h), so
      // the old one stays until release: it still shows the file, as both
      // share the page cache.
      if (base_ != nullptr) retired_.push_back({base_, reserved_});
      base_ = static_cast<uint8_t*>(m);
      reserved_ = reserve;
      writable_ = write;
    }
    size_ = st.st_size;
    if (end > size_) return nullptr;
  }
  return base_ + offset;
}

uint8_t* FileMap::writable(int fd, std::size_t length, off_t offset) {
  if (offset < 0 || !isFastReads()) return nullptr;
  // The first access through this descriptor maps it (a data file may be
  // written before it is read).
  if ((fd != fd_ || base_ == nullptr) && view(fd, 0, 0) == nullptr) return nullptr;
  if (!writable_ || offset + static_cast<off_t>(length) > size_) return nullptr;
  return base_ + offset;
}

void FileMap::grown(int fd, off_t end) noexcept {
  if (fd == fd_ && base_ != nullptr && end > size_ && static_cast<std::size_t>(end) <= reserved_) {
    size_ = end;
  }
}

void FileMap::release() noexcept {
  for (const auto& [at, length] : retired_) ::munmap(at, length);
  retired_.clear();
  if (base_ != nullptr) ::munmap(base_, reserved_);
  base_ = nullptr;
  reserved_ = 0;
  size_ = 0;
  fd_ = -1;
  refused_ = false;
  writable_ = false;
}

constinit std::atomic<int> fastReadsSetting{0};

int isReadFastReadsSetting() {
  const char* e = std::getenv("TW_ISAM_PLAIN_READS");
  const bool fast = e == nullptr || *e == '\0' || std::strcmp(e, "0") == 0;
  const int v = fast ? 1 : -1;
  fastReadsSetting.store(v, std::memory_order_relaxed);
  return v;
}

void isSetFastReads(bool on) { fastReadsSetting.store(on ? 1 : -1, std::memory_order_relaxed); }

}  // namespace tw::isam::TW_ISAM_NS
