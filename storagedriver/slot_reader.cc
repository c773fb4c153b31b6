// Slots of a data file in blocks. A block is read with one pread between
// two readings of the index header's change counter and a test that no
// other open file holds the ISAM files' operation lock exclusively: every
// writer holds that lock while it writes and raises the counter in its last
// write before it lets the lock go, so a block read with the counter
// unchanged and no writer at work holds no slot half written. Before each
// slot is handed out the counter is read again from the mapping; once it
// has moved, the rest of the block is read again.
#include "storagedriver/slot_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace tw::pelago {
namespace {

constexpr size_t kBlockBytes = size_t{128} << 10;
constexpr size_t kHeaderBytes = SlotReader::kChangesAt + 4;
// The ISAM files' operation lock, a range of the index file.
constexpr off_t kOperationLockStart = 0;
constexpr off_t kOperationLockLength = 0x3FFFFFFF;
// Reads that met a writer are tried again this often, each time after
// watching up to kWriterPolls times for the writer to finish; then the block
// is read under the shared operation lock, as the engine's own reads are.
constexpr int kAttempts = 4;
constexpr int kWriterPolls = 100;

int operation_lock(int fd, int command, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kOperationLockStart;
  fl.l_len = kOperationLockLength;
  for (;;) {
    if (::fcntl(fd, command, &fl) == 0) return command == F_OFD_GETLK ? fl.l_type : 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

const unsigned char* SlotReader::map_header(int index_fd) {
  struct stat st{};
  if (index_fd < 0 || ::fstat(index_fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderBytes))
    return nullptr;
  void* p = ::mmap(nullptr, kHeaderBytes, PROT_READ, MAP_SHARED, index_fd, 0);
  return p != MAP_FAILED ? static_cast<const unsigned char*>(p) : nullptr;
}

void SlotReader::unmap_header(const unsigned char* header) {
  if (header != nullptr) ::munmap(const_cast<unsigned char*>(header), kHeaderBytes);
}

// The bytes are read one by one: another process may be writing them.
SlotReader::~SlotReader() {
  unmap_header(header_);
  if (index_ >= 0) ::close(index_);
  if (data_ >= 0) ::close(data_);
}

int SlotReader::open(std::string_view base, size_t slot) {
  if (const int e = open_at_first_read(base, slot); e != 0) return e;
  data_ = ::open(base_.with(".dat"), O_RDONLY | O_CLOEXEC);
  if (data_ < 0) return errno;
  return 0;
}

int SlotReader::open_at_first_read(std::string_view base, size_t slot) {
  slot_ = slot;
  base_.assign(base);
  return base_.with(".dat") == nullptr ? ENAMETOOLONG : 0;
}

// At the first read: a scan that is never read (a COUNT(*) answered from
// the kept count) opens no data file, maps no header and holds no block.
bool SlotReader::prepare() {
  if (data_ < 0) {
    data_ = ::open(base_.with(".dat"), O_RDONLY | O_CLOEXEC);
    if (data_ < 0) return false;
  }
  index_ = ::open(base_.with(".idx"), O_RDONLY | O_CLOEXEC);
  header_ = map_header(index_);
  const size_t slots = header_ != nullptr && kBlockBytes / slot_ > 1 ? kBlockBytes / slot_ : 1;
  block_bytes_ = slots * slot_;
  block_.reset(new (std::nothrow) unsigned char[block_bytes_]);
  if (block_ != nullptr) return true;
  errno = ENOMEM;
  return false;
}

bool SlotReader::counter(uint32_t* out) const {
  if (header_ == nullptr) return false;
  *out = changes_in(header_);
  return true;
}

bool SlotReader::no_writer() const {
  // The block's read comes before the test, the second counter after it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const bool none = operation_lock(index_, F_OFD_GETLK, F_RDLCK) == F_UNLCK;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return none;
}

bool SlotReader::linked(std::string_view base) {
  PairName name(base);
  const char* link = name.with(".lnk");
  return link != nullptr && ::access(link, F_OK) == 0;
}

void SlotReader::KeptIndex::forget() {
  unmap_header(header_);
  header_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  base_.clear();
}

bool SlotReader::version_of(std::string_view base, Version* out, KeptIndex* kept) {
  PairName name(base);
  const char* link = name.with(".lnk");
  if (link == nullptr || ::access(link, F_OK) == 0) return false;
  struct stat idx{};
  int index = -1;
  const unsigned char* header = nullptr;
  if (kept != nullptr && kept->fd_ >= 0) {
    // The name is looked up at every check: a replaced index is another
    // file, read through a descriptor of its own.
    if (kept->base_ == base && ::stat(name.with(".idx"), &idx) == 0 && idx.st_dev == kept->device_ &&
        idx.st_ino == kept->inode_) {
      index = kept->fd_;
      header = kept->header_;
    } else {
      kept->forget();
    }
  }
  bool close_index = index < 0;
  if (index < 0) {
    index = ::open(name.with(".idx"), O_RDONLY | O_CLOEXEC);
    if (index < 0) return false;
    if (::fstat(index, &idx) != 0) {
      ::close(index);
      return false;
    }
    if (kept != nullptr) {
      try {
        kept->base_.assign(base);
        kept->fd_ = index;
        kept->header_ = map_header(index);
        kept->device_ = idx.st_dev;
        kept->inode_ = idx.st_ino;
        header = kept->header_;
        close_index = false;
      } catch (...) {
        kept->base_.clear();
      }
    }
  }
  auto counter_at = [index, header](uint32_t* value) {
    if (header != nullptr) {
      // After the lock test, as a pread would be.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      *value = changes_in(header);
      return true;
    }
    unsigned char b[4];
    if (::pread(index, b, sizeof b, kChangesAt) != static_cast<ssize_t>(sizeof b)) return false;
    *value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    return true;
  };
  uint32_t changes = 0;
  struct stat data{};
  // The counter is read after the lock test found no writer at work: every
  // change completed by then has raised it (a writer raises it before it
  // lets the lock go), so a version never names an older state than the
  // files hold. Read once: the files' states taken before it may lag a
  // change it shows, which only makes the version one that no count was
  // made at, or one whose count was made after that change (a count is
  // kept only when the counter was the same before and after it).
  const bool read = ::stat(name.with(".dat"), &data) == 0 &&
                    operation_lock(index, F_OFD_GETLK, F_RDLCK) == F_UNLCK && counter_at(&changes);
  if (close_index) ::close(index);
  if (!read) return false;
  auto nanoseconds = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  *out = Version{data.st_dev, data.st_ino, data.st_size, nanoseconds(data.st_mtim),
                 idx.st_dev,  idx.st_ino,  nanoseconds(idx.st_mtim), changes};
  return true;
}

ssize_t SlotReader::read_at(unsigned char* into, size_t length, off_t at) const {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(data_, into + got, length - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool SlotReader::fill() {
  block_at_ += static_cast<off_t>(used_);
  used_ = 0;
  held_ = 0;
  if (block_ == nullptr && !prepare()) return false;
  ssize_t n = 0;
  if (header_ == nullptr) {
    n = read_at(block_.get(), block_bytes_, block_at_);
    if (n < 0) return false;
    held_ = static_cast<size_t>(n);
    return true;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t before = 0;
    uint32_t after = 0;
    counter(&before);
    std::atomic_thread_fence(std::memory_order_acquire);
    n = read_at(block_.get(), block_bytes_, block_at_);
    if (n < 0) return false;
    if (no_writer() && counter(&after) && after == before) {
      held_ = static_cast<size_t>(n);
      read_at_counter_ = before;
      return true;
    }
    for (int poll = 0; poll < kWriterPolls && !no_writer(); ++poll) sched_yield();
  }
  // Without the lock (a file system that refuses it) the block is read as
  // the file holds it.
  const bool locked = operation_lock(index_, F_OFD_SETLKW, F_RDLCK) == 0;
  counter(&read_at_counter_);
  n = read_at(block_.get(), block_bytes_, block_at_);
  const int e = errno;
  if (locked) operation_lock(index_, F_OFD_SETLK, F_UNLCK);
  if (n < 0) {
    errno = e;
    return false;
  }
  held_ = static_cast<size_t>(n);
  return true;
}

bool SlotReader::shorter_than_read() const {
  struct stat st{};
  return ::fstat(data_, &st) == 0 && st.st_size < block_at_;
}

SlotReader::Result SlotReader::next_from_file(const unsigned char** slot) {
  uint32_t now = 0;
  const bool stale = counter(&now) && now != read_at_counter_;
  if (stale || used_ + slot_ > held_) {
    if (!fill()) return kFailed;
    // A file now shorter than the slots handed out was cut short under the
    // scan (the engine never shortens its files).
    if (held_ == 0) return shorter_than_read() ? kCutShort : kEnd;
    // A slot cut short is read again at the start of a block of its own,
    // so a slot still being appended is not taken for one.
    if (held_ < slot_) return kCutShort;
  }
  *slot = block_.get() + used_;
  used_ += slot_;
  return kSlot;
}

}  // namespace tw::pelago
