#include "isam/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "isam/bytes.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

int isKillAfterWrites = 0;
bool isKillInsideCopy = false;

namespace {

const char* extension(int kind) {
  switch (kind) {
    case kKindIndex: return ".idx";
    case kKindData: return ".dat";
    case kKindLockName: return ".lki";
    case kKindLockFile: return ".lck";
    default: return "";
  }
}

// The base name a link file base + ".lnk" names in its first line, or the
// base itself when there is no link file. Only the line end is stripped.
std::string linkTarget(std::string_view base) {
  const std::string link = std::string(base) + ".lnk";
  const int saved = errno;
  int fd;
  do {
    fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errno = saved;
    return std::string(base);
  }
  char line[kMaxLinkTarget + 2];
  std::size_t got = 0;
  while (got < sizeof line) {
    const ssize_t n = ::read(fd, line + got, sizeof line - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      isFail(nullptr, e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(line, '\n', got) != nullptr) break;
  }
  ::close(fd);
  errno = saved;
  std::string_view text(line, got);
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos && got == sizeof line) isFail(nullptr, 114);
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() > kMaxLinkTarget) isFail(nullptr, 114);
  return std::string(text);
}

int descriptor(IsamFile* h, int kind) { return h != nullptr ? isFd(*h, kind) : kind; }

int openRetrying(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Stores a new descriptor in the handle, or hands it back without one.
int opened(IsamFile* h, int kind, int fd, int step) {
  if (h == nullptr) return fd;
  if (fd < 0) isFail(h, errno, kind + step);
  isFd(*h, kind) = fd;
  return 1;
}

int syncFlag(const IsamFile* h) { return h != nullptr && (h->mode & ISM_SYNCWRITE) ? O_SYNC : 0; }

}  // namespace

std::string makename(std::string_view base, int kind) {
  if (kind < kKindIndex || kind > kKindLockFile) isFatal(nullptr, "ismkname", kind);
  std::string name = kind == kKindLog ? std::string(base) : linkTarget(base) + extension(kind);
  if (name.size() > kMaxFileName) isFail(nullptr, 114);
  return name;
}

int& isFd(IsamFile& h, int kind) {
  if (kind < 1 || kind > kTraits.descriptor_kinds) isFatal(&h, "isfile", kind);
  return h.fd[kind - 1];
}

int is_create(IsamFile* h, int kind, const std::string& name) {
  int flags = O_RDWR | O_CREAT | syncFlag(h);
  if (kind == kKindIndex || kind == kKindData) flags |= O_EXCL;
  if (kind == kKindAudit || kind == kKindLog) flags |= O_APPEND;
  return opened(h, kind, openRetrying(name, flags, 0666), kIoCreate);
}

int is_open(IsamFile* h, int kind, const std::string& name) {
  const int access = h != nullptr && (h->mode & ISM_READONLY) ? O_RDONLY : O_RDWR;
  return opened(h, kind, openRetrying(name, access | syncFlag(h), 0), kIoOpen);
}

void is_close(IsamFile* h, int kind) {
  if (h == nullptr) {
    if (kind >= 0) ::close(kind);
    return;
  }
  int& fd = isFd(*h, kind);
  if (kind == kKindIndex || kind == kKindData) h->maps[kind - 1].release();
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int is_read(IsamFile* h, int kind, void* buffer, std::size_t length, off_t offset) {
  const int fd = descriptor(h, kind);
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (h != nullptr && (kind == kKindIndex || kind == kKindData)) {
    if (const uint8_t* mapped = h->maps[kind - 1].view(fd, length, offset)) {
      std::memcpy(bytes, mapped, length);
      return 1;
    }
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = offset == -1
                          ? ::read(fd, bytes + done, length - done)
                          : ::pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (h == nullptr) return 0;
      const bool seek = offset != -1 && (e == EINVAL || e == ESPIPE || e == EOVERFLOW);
      isFail(h, e, kind + (seek ? kIoSeek : kIoRead));
    }
    if (n == 0) {
      if (h == nullptr) return 0;
      isFail(h, 105, kind + kIoRead);
    }
    done += static_cast<std::size_t>(n);
  }
  return 1;
}

bool is_read_whole_or_none(IsamFile* h, int kind, void* buffer, std::size_t length,
                           off_t offset) {
  if (length == 0) return true;
  const int fd = descriptor(h, kind);
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (h != nullptr && (kind == kKindIndex || kind == kKindData)) {
    if (const uint8_t* mapped = h->maps[kind - 1].view(fd, length, offset)) {
      std::memcpy(bytes, mapped, length);
      return true;
    }
  }
  ssize_t n;
  do {
    n = ::pread(fd, bytes, length, offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int e = errno;
    isFail(h, e, kind + ((e == EINVAL || e == EOVERFLOW) ? kIoSeek : kIoRead));
  }
  if (n == 0) return false;
  const auto done = static_cast<std::size_t>(n);
  // The rest, if any, must follow: a file ending inside the range fails.
  return done == length ||
         is_read(h, kind, bytes + done, length - done, offset + static_cast<off_t>(done)) != 0;
}

namespace {

void countWrite() {
  if (isKillAfterWrites > 0 && --isKillAfterWrites == 0) ::raise(SIGKILL);
}

// The copy of the bytes about to be published, cut half way by a kill when
// the tests ask for one here.
void copyBeforePublish(uint8_t* to, const uint8_t* from, std::size_t length) {
  if (isKillInsideCopy && isKillAfterWrites == 1) {
    std::memcpy(to, from, length / 2);
    ::raise(SIGKILL);
  }
  std::memcpy(to, from, length);
}

bool mappable(const IsamFile* h, int kind) {
  return h != nullptr && (kind == kKindIndex || kind == kKindData) &&
         (h->mode & ISM_SYNCWRITE) == 0;
}

// One store of an aligned value into the mapping: a single instruction, which
// a kill cannot cut. The fence keeps everything written before it ahead of
// it for a process that sees the store.
template <class T>
void storeWhole(uint8_t* to, T value) {
  std::atomic_thread_fence(std::memory_order_release);
  std::atomic_ref<T>(*reinterpret_cast<T*>(to)).store(value, std::memory_order_relaxed);
}

template <class T>
bool aligned(const uint8_t* p) {
  return reinterpret_cast<std::uintptr_t>(p) % std::atomic_ref<T>::required_alignment == 0;
}

// The word of the file at word, mapped at to, with the bytes [first, last]
// of the range at offset taken from now, as one store.
void storeWordBytes(uint8_t* to, const uint8_t* now, off_t offset, off_t word, std::size_t first,
                    std::size_t last) {
  uint8_t bytes[8];
  std::memcpy(bytes, to, sizeof bytes);
  for (std::size_t i = first; i <= last; ++i) {
    bytes[static_cast<std::size_t>(offset + static_cast<off_t>(i) - word)] = now[i];
  }
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  storeWhole(to, value);
}

// The bytes low to high (0 to 7, in memory order) of a word loaded from
// memory, as a mask.
uint64_t bytesOfWord(unsigned low, unsigned high) {
  const uint64_t ones = ~uint64_t{0};
  if constexpr (std::endian::native == std::endian::little) {
    return (ones >> (8 * (7 - high))) & (ones << (8 * low));
  } else {
    return (ones << (8 * (7 - high))) & (ones >> (8 * low));
  }
}

// The change [first, last] of the range at offset as one store of the
// aligned 8-byte word of the file that holds it, when there is one; its
// bytes outside the range stay as the file has them. A change of one byte
// is a store of that byte alone, which also serves a byte whose word runs
// past the file's end (the state byte of the data file's last slot).
bool storeInWord(IsamFile* h, int kind, int fd, const uint8_t* now, off_t offset,
                 std::size_t first, std::size_t last) {
  const off_t from = offset + static_cast<off_t>(first);
  if (first == last) {
    uint8_t* to = h->maps[kind - 1].writable(fd, 1, from);
    if (to == nullptr) return false;
    storeWhole(to, now[first]);
    return true;
  }
  const off_t word = from - from % 8;
  if (offset + static_cast<off_t>(last) >= word + 8) return false;
  uint8_t* to = h->maps[kind - 1].writable(fd, 8, word);
  if (to == nullptr || !aligned<uint64_t>(to)) return false;
  storeWordBytes(to, now, offset, word, first, last);
  return true;
}

}  // namespace

int is_write(IsamFile* h, int kind, const void* buffer, std::size_t length, off_t offset) {
  const int fd = descriptor(h, kind);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (isKillInsideCopy && isKillAfterWrites == 1 && h != nullptr && offset >= 0 &&
      is_spans_pages(offset, length)) {
    // As a kill from outside may: the call cut where it reaches the next page.
    const off_t boundary = (offset / kPageBytes + 1) * kPageBytes;
    if (::pwrite(fd, bytes, static_cast<std::size_t>(boundary - offset), offset) < 0) {
      isFail(h, errno, kind + kIoWrite);
    }
    ::raise(SIGKILL);
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        offset == -1 ? ::write(fd, bytes + done, length - done)
                     : ::pwrite(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (h == nullptr) return 0;
      const bool seek = offset != -1 && (e == EINVAL || e == ESPIPE || e == EOVERFLOW);
      isFail(h, e, kind + (seek ? kIoSeek : kIoWrite));
    }
    if (n == 0) {
      if (h == nullptr) return 0;
      isFail(h, 102, kind + kIoWrite);
    }
    done += static_cast<std::size_t>(n);
  }
  if (h != nullptr && offset >= 0 && (kind == kKindIndex || kind == kKindData)) {
    h->maps[kind - 1].grown(fd, offset + static_cast<off_t>(length));
  }
  countWrite();
  return 1;
}

void is_extend(IsamFile* h, int kind, off_t end, off_t size) {
  const int fd = descriptor(h, kind);
  if ((size >= 0 ? size : is_size(h, kind)) >= end) return;
  while (::ftruncate(fd, end) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    isFail(h, e, kind + (e == EINVAL ? kIoSeek : kIoWrite));
  }
  if (h != nullptr && (kind == kKindIndex || kind == kKindData)) {
    FileMap& map = h->maps[kind - 1];
    map.grown(fd, end);
    // Grown past the address space mapped, the file is mapped again (once
    // per doubling): the bytes just added take their changes there, as the
    // state byte of a slot made whole does next.
    if (map.writable(fd, 1, end - 1) == nullptr) static_cast<void>(map.view(fd, 1, end - 1));
  }
  countWrite();
}

int is_write_joined(IsamFile* h, int kind, std::span<const std::span<const uint8_t>> parts,
                    off_t offset) {
  const int fd = descriptor(h, kind);
  std::vector<iovec> pieces;
  pieces.reserve(parts.size());
  std::size_t length = 0;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    pieces.push_back({const_cast<uint8_t*>(part.data()), part.size()});
    length += part.size();
  }
  if (isKillInsideCopy && isKillAfterWrites == 1 && pieces.size() > 1) {
    // As a kill from outside may: the call cut between its pages.
    if (::pwritev(fd, pieces.data(), static_cast<int>(pieces.size() / 2), offset) < 0) {
      isFail(h, errno, kind + kIoWrite);
    }
    ::raise(SIGKILL);
  }
  std::size_t next = 0;  // the first piece not yet written whole
  std::size_t done = 0;
  while (done < length) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    const ssize_t n = ::pwritev(fd, pieces.data() + next, count, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      isFail(h, e, kind + (e == EINVAL || e == ESPIPE || e == EOVERFLOW ? kIoSeek : kIoWrite));
    }
    if (n == 0) isFail(h, 102, kind + kIoWrite);
    done += static_cast<std::size_t>(n);
    // A short write goes on from the byte it stopped before.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      iovec& piece = pieces[next];
      const std::size_t step = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + step;
      piece.iov_len -= step;
      left -= step;
      if (piece.iov_len == 0) ++next;
    }
  }
  if (kind == kKindIndex || kind == kKindData) {
    h->maps[kind - 1].grown(fd, offset + static_cast<off_t>(length));
  }
  countWrite();
  return 1;
}

const uint8_t* is_mapped_for_write(IsamFile* h, int kind, std::size_t length, off_t offset) {
  if (!mappable(h, kind)) return nullptr;
  return h->maps[kind - 1].writable(descriptor(h, kind), length, offset);
}

bool is_store_in_word(const uint8_t* mapped, const uint8_t* now, off_t offset, std::size_t length,
                      std::size_t first, std::size_t last) {
  const off_t from = offset + static_cast<off_t>(first);
  const off_t word = from - from % 8;
  if (first > last || last >= length || word < offset || word + 8 > offset + static_cast<off_t>(length) ||
      offset + static_cast<off_t>(last) >= word + 8) {
    return false;
  }
  // The mapping is writable: is_mapped_for_write hands out its bytes as const
  // only so that nothing else writes through them.
  auto* to = const_cast<uint8_t*>(mapped) + (word - offset);
  if (!aligned<uint64_t>(to)) return false;
  // The whole word lies inside the range, so the new bytes are one load; the
  // word's bytes outside [first, last] keep what the file has.
  const auto low = static_cast<unsigned>(from - word);
  const auto high = low + static_cast<unsigned>(last - first);
  const uint64_t keep = bytesOfWord(low, high);
  uint64_t was;
  uint64_t want;
  std::memcpy(&was, to, sizeof was);
  std::memcpy(&want, now + (word - offset), sizeof want);
  const uint64_t value = (was & ~keep) | (want & keep);
  if (value == was) return true;
  storeWhole(to, value);
  countWrite();
  return true;
}

bool is_store_four(IsamFile* h, int kind, const uint8_t* bytes, off_t offset) {
#if defined(__x86_64__) || defined(__i386__)
  if (!mappable(h, kind) || offset < 0 || is_spans_pages(offset, 4)) return false;
  uint8_t* to = h->maps[kind - 1].writable(descriptor(h, kind), 4, offset);
  if (to == nullptr) return false;
  if (std::memcmp(to, bytes, 4) == 0) return true;
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  // The machine stores 4 bytes at any address with one instruction; the
  // volatile store of the unaligned type is that one instruction.
  using Unaligned = uint32_t __attribute__((aligned(1), may_alias));
  std::atomic_thread_fence(std::memory_order_release);
  *reinterpret_cast<volatile Unaligned*>(to) = value;
  countWrite();
  return true;
#else
  static_cast<void>(h);
  static_cast<void>(kind);
  static_cast<void>(bytes);
  static_cast<void>(offset);
  return false;
#endif
}

int is_write_changed(IsamFile* h, int kind, const void* buffer, std::size_t length, off_t offset,
                     Publish publish, std::size_t at) {
  if (!mappable(h, kind) || length == 0) return is_write(h, kind, buffer, length, offset);
  const int fd = descriptor(h, kind);
  uint8_t* to = h->maps[kind - 1].writable(fd, length, offset);
  if (to == nullptr) return is_write(h, kind, buffer, length, offset);
  const auto* now = static_cast<const uint8_t*>(buffer);
  if (publish == Publish::usedLength && length > 16) {
    // A node whose used length changes (its first word) and whose last byte
    // as the file has it changes too (past its first word) is neither a
    // change of one word nor bytes appended: entries moved, or left it. The
    // write call is all that comparing the whole range would lead to.
    const auto was = static_cast<std::size_t>(ldMint(to, 2));
    const auto used = static_cast<std::size_t>(ldMint(now, 2));
    if (used != was && was > 16 && was <= length && to[was - 1] != now[was - 1]) {
      return is_write(h, kind, buffer, length, offset);
    }
  }
  const std::size_t first = isFirstDifference(to, now, length);
  if (first == length) return 1;
  const std::size_t last = isLastDifference(to, now, length);
  if (storeInWord(h, kind, fd, now, offset, first, last)) {
    countWrite();
    return 1;
  }
  if (publish == Publish::usedLength && length > 6 && aligned<uint16_t>(to)) {
    const auto was = static_cast<std::size_t>(ldMint(to, 2));
    const auto used = static_cast<std::size_t>(ldMint(now, 2));
    // Between the length and the old end, and past the new end, nothing
    // may change: the bytes copied count only once the length says so.
    // (Past the new end that is what the last difference already tells.)
    const auto same = [&](std::size_t from, std::size_t end) {
      return from >= end || std::memcmp(to + from, now + from, end - from) == 0;
    };
    if (used > was && was >= 2 && used <= length - 4 && last < used && same(2, was)) {
      copyBeforePublish(to + was, now + was, used - was);
      uint16_t value;
      std::memcpy(&value, now, sizeof value);
      storeWhole(to, value);
      countWrite();
      return 1;
    }
  }
  if (publish == Publish::slotState && at < length && to[at] == slot::kDeleted &&
      now[at] != slot::kDeleted) {
    // The state byte differs, so the change runs from before it to after it.
    copyBeforePublish(to + first, now + first, at - first);
    std::memcpy(to + at + 1, now + at + 1, last - at);
    storeWhole(to + at, now[at]);
    countWrite();
    return 1;
  }
  return is_write(h, kind, buffer, length, offset);
}

off_t is_size(IsamFile* h, int kind) {
  struct stat st;
  if (::fstat(descriptor(h, kind), &st) != 0) {
    if (h == nullptr) return -1;
    isFail(h, errno, kind + kIoSeek);
  }
  return st.st_size;
}

off_t is_tell(IsamFile* h, int kind) {
  const off_t at = ::lseek(descriptor(h, kind), 0, SEEK_CUR);
  if (at < 0 && h != nullptr) isFail(h, errno, kind + kIoSeek);
  return at;
}

int is_unlink(IsamFile* h, int kind, std::string_view base) {
  const std::string name = makename(base, kind);
  if (::unlink(name.c_str()) == 0) return 1;
  if (h == nullptr) return 0;
  isFail(h, errno, kind);
}

int is_rename(IsamFile* h, int kind, std::string_view old_base, std::string_view new_base) {
  const std::string from = makename(old_base, kind);
  const std::string to = makename(new_base, kind);
  int e = 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  e = errno;
  // File systems without the no-replace rename: link to the new name (which
  // fails when it exists), then unlink the old one.
  if (e == EINVAL || e == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return 1;
      e = errno;
      ::unlink(to.c_str());
    } else {
      e = errno;
    }
  }
  errno = e;
  if (h == nullptr) return 0;
  isFail(h, e, kind);
}

int is_lock(IsamFile* h, int kind, off_t start, off_t length, int request) {
  const int fd = descriptor(h, kind);
  struct flock fl{};
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  int command = F_OFD_SETLK;
  switch (request) {
    case kLockRelease:
      if (fd < 0) return 1;
      fl.l_type = F_UNLCK;
      break;
    case kLockExclusiveWait: fl.l_type = F_WRLCK; command = F_OFD_SETLKW; break;
    case kLockExclusive: fl.l_type = F_WRLCK; break;
    case kLockSharedWait: fl.l_type = F_RDLCK; command = F_OFD_SETLKW; break;
    case kLockShared: fl.l_type = F_RDLCK; break;
    case kLockTestExclusive: fl.l_type = F_WRLCK; command = F_OFD_GETLK; break;
    case kLockTestShared: fl.l_type = F_RDLCK; command = F_OFD_GETLK; break;
    default: isFatal(h, "islock", request);
  }
  for (;;) {
    if (::fcntl(fd, command, &fl) == 0) return command != F_OFD_GETLK || fl.l_type == F_UNLCK ? 1 : 0;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EACCES || e == EAGAIN) return 0;
    if (e == EBADF && kTraits.lock_ebadf_refused) return 0;
    if (h == nullptr) return 0;
    isFail(h, e == EDEADLK ? 107 : e, kind + kIoLock);
  }
}

pid_t is_getpid() { return ::getpid(); }
uid_t is_getuid() { return ::getuid(); }

namespace {

// The extension helpers' extensions, read from the environment once.
const std::string& helperExtension(int kind) {
  static const std::string index = [] {
    const char* v = std::getenv("ISIDXEXT");
    return std::string(v != nullptr ? v : "idx");
  }();
  static const std::string data = [] {
    const char* v = std::getenv("ISDATEXT");
    return std::string(v != nullptr ? v : "dat");
  }();
  return kind == kKindIndex ? index : data;
}

}  // namespace

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

void TW_ISAM_C(is_addext)(char* name, int kind) {
  if (name == nullptr || (kind != kKindIndex && kind != kKindData)) return;
  const std::string& ext = helperExtension(kind);
  if (ext.empty()) return;
  // The caller's buffer holds a name of kMaxFileName characters and its NUL.
  // An extension that does not fit whole is not appended: a name cut inside
  // its extension would name another file.
  const std::size_t length = strnlen(name, kMaxFileName + 1);
  if (length > kMaxFileName || ext.size() + 1 > kMaxFileName - length) return;
  name[length] = '.';
  std::memcpy(name + length + 1, ext.c_str(), ext.size() + 1);
}

void TW_ISAM_C(is_remext)(char* name, int kind) {
  if (name == nullptr || (kind != kKindIndex && kind != kKindData)) return;
  char* dot = std::strrchr(name, '.');
  if (dot != nullptr && helperExtension(kind) == dot + 1) *dot = '\0';
}

}  // extern "C"
