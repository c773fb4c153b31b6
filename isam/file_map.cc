// Shared read-only mappings of the index and data files (file_map.h).
#include "isam/file_map.h"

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

const uint8_t* FileMap::view(int fd, std::size_t length, off_t offset) {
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
      void* m = ::mmap(nullptr, reserve, PROT_READ, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) {
        refused_ = true;
        return nullptr;
      }
      if (base_ != nullptr) ::munmap(const_cast<uint8_t*>(base_), reserved_);
      base_ = static_cast<const uint8_t*>(m);
      reserved_ = reserve;
    }
    size_ = st.st_size;
    if (end > size_) return nullptr;
  }
  return base_ + offset;
}

void FileMap::release() noexcept {
  if (base_ != nullptr) ::munmap(const_cast<uint8_t*>(base_), reserved_);
  base_ = nullptr;
  reserved_ = 0;
  size_ = 0;
  fd_ = -1;
  refused_ = false;
}

namespace {

bool& fastReads() {
  static bool fast = [] {
    const char* v = std::getenv("TW_ISAM_PLAIN_READS");
    return v == nullptr || *v == '\0' || std::strcmp(v, "0") == 0;
  }();
  return fast;
}

}  // namespace

bool isFastReads() { return fastReads(); }

void isSetFastReads(bool on) { fastReads() = on; }

}  // namespace tw::isam::TW_ISAM_NS
