#include "isam/descriptor_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/open_close.h"
#include "isam/system.h"
#include "isam/txnlog.h"

namespace tw::isam::TW_ISAM_NS {

std::vector<AdmSlot> adminfo;
int lastid = -1;

namespace {

// Attempts at opening files that an erase or rename elsewhere replaces
// between the open and the lock.
constexpr int kConnectAttempts = 3;

// Descriptors a connection opened itself, closed again (with any lock on
// them) unless the connection succeeds.
class OwnDescriptors {
 public:
  explicit OwnDescriptors(IsamFile* h) : h_(h) {}
  ~OwnDescriptors() {
    for (int kind : {kKindData, kKindIndex}) {
      if (own_[kind - 1]) is_close(h_, kind);
    }
  }
  OwnDescriptors(const OwnDescriptors&) = delete;
  OwnDescriptors& operator=(const OwnDescriptors&) = delete;

  void open(int kind) {
    is_open(h_, kind, makename(h_->name, kind));
    own_[kind - 1] = true;
  }
  void close(int kind) {
    if (own_[kind - 1]) is_close(h_, kind);
    own_[kind - 1] = false;
  }
  void keep() { own_[0] = own_[1] = false; }

 private:
  IsamFile* h_;
  bool own_[2] = {false, false};
};

struct FileId {
  dev_t device;
  ino_t inode;
};

FileId idOf(IsamFile* h, int kind) {
  struct stat st;
  if (::fstat(isFd(*h, kind), &st) != 0) isFail(h, errno, kind + kIoOpen);
  return {st.st_dev, st.st_ino};
}

// 1: the name still names the open file; 0: it names another one; fails
// with the system error when the name is gone.
int stillNamed(IsamFile* h, int kind, FileId id) {
  struct stat st;
  if (::stat(makename(h->name, kind).c_str(), &st) != 0) isFail(h, errno, kind + kIoOpen);
  return st.st_dev == id.device && st.st_ino == id.inode;
}

// Handles may share descriptors when both are read-only or both not (px7
// build), or when the descriptors allow everything the new handle does.
bool canShare(const AdmSlot& s, const IsamFile* h) {
  const bool readonly = (h->mode & ISM_READONLY) != 0;
  if (kTraits.share_needs_same_readonly) {
    return ((s.handle->mode & ISM_READONLY) != 0) == readonly;
  }
  return s.shared->writable || readonly;
}

std::shared_ptr<SharedMark> connect(IsamFile* h) {
  for (int attempt = 1;; ++attempt) {
    OwnDescriptors own(h);
    if (h->fd[0] < 0) own.open(kKindIndex);
    const FileId id = idOf(h, kKindIndex);
    for (int slot = static_cast<int>(adminfo.size()) - 1; slot >= 0; --slot) {
      const AdmSlot& s = adminfo[slot];
      if (s.handle == nullptr || s.shared == nullptr || s.shared->device != id.device ||
          s.shared->inode != id.inode || !canShare(s, h)) {
        continue;
      }
      if ((h->mode | s.handle->mode) & ISM_EXCLLOCK) isFail(h, 113);
      // This process's own second descriptor of the file holds no locks;
      // closing it disturbs nobody's.
      own.close(kKindIndex);
      h->fd[0] = s.handle->fd[0];
      h->fd[1] = s.handle->fd[1];
      own.keep();
      return s.shared;
    }
    uint8_t length[2];
    is_read(h, kKindIndex, length, sizeof length, header::kRecordLength);
    const bool data = ldMint(length, 2) != 0;
    if (data && h->fd[1] < 0) own.open(kKindData);
    if (h->mode & ISM_EXCLLOCK) {
      isLockExcl(*h);
    } else {
      isLockOpen(*h);
    }
    // An erase or rename elsewhere may have changed the names between the
    // opens and the lock; the handle must hold the files its name names.
    const bool named =
        stillNamed(h, kKindIndex, id) && (!data || stillNamed(h, kKindData, idOf(h, kKindData)));
    if (!named) {
      if (attempt < kConnectAttempts) continue;
      isFail(h, 113);
    }
    own.keep();
    auto mark = std::make_shared<SharedMark>();
    mark->device = id.device;
    mark->inode = id.inode;
    mark->writable = (h->mode & ISM_READONLY) == 0;
    mark->opener = is_getpid();
    return mark;
  }
}

// Without the failure routine: closing also ends every lock of the
// description, and nothing here may fail a close.
void closeOwn(IsamFile* h, bool unlock) {
  if (unlock && h->fd[0] >= 0 && (h->mode & ISM_READONLY) == 0) {
    const LockRegion& r = kTraits.open_lock;
    is_lock(nullptr, h->fd[0], r.start, r.length, kLockRelease);
  }
  for (int kind : {kKindData, kKindIndex}) {
    h->maps[kind - 1].release();
    if (h->fd[kind - 1] >= 0) ::close(h->fd[kind - 1]);
    h->fd[kind - 1] = -1;
  }
}

int sharers(const std::shared_ptr<SharedMark>& mark) {
  return static_cast<int>(std::count_if(adminfo.begin(), adminfo.end(),
                                        [&](const AdmSlot& s) { return s.shared == mark; }));
}

}  // namespace

int isAdmOpen(IsamFile* h) {
  std::shared_ptr<SharedMark> mark = connect(h);
  const int slot = isAdmTakeSlot(h);
  adminfo[slot].shared = std::move(mark);
  return slot;
}

int isAdmClose(IsamFile* h) {
  int slot = isAdmCheck(h) ? h->slot - 1 : -1;
  if (slot < 0 && kTraits.close_searches_slot) slot = whichitem(h);
  if (slot >= 0 && adminfo[slot].handle == h) {
    const std::shared_ptr<SharedMark>& mark = adminfo[slot].shared;
    if (mark == nullptr || sharers(mark) < 2) {
      closeOwn(h, !isAdmInherited(h));
    } else {
      for (FileMap& m : h->maps) m.release();
      h->fd[0] = h->fd[1] = -1;
    }
    isAdmFreeSlot(slot);
    return slot;
  }
  // A mark left by an abandoned open is released only when no registered
  // handle uses it.
  if (slot >= 0) {
    if (sharers(adminfo[slot].shared) < 2) isAdmFreeSlot(slot);
    return slot;
  }
  closeOwn(h, true);
  return -1;
}

bool isAdmInherited(const IsamFile* h) {
  const int slot = isAdmDtoI(h);
  if (slot < 0 || adminfo[slot].shared == nullptr) return false;
  return adminfo[slot].shared->opener != is_getpid();
}

std::vector<IsamFile*> isAdmSharing(const IsamFile* h) {
  std::vector<IsamFile*> others;
  const int own = isAdmDtoI(h);
  if (own < 0 || adminfo[own].shared == nullptr) return others;
  for (const AdmSlot& s : adminfo) {
    if (s.handle != nullptr && s.handle != h && s.shared == adminfo[own].shared) {
      others.push_back(s.handle);
    }
  }
  return others;
}

bool isAdmDupData(const IsamFile* h, int32_t n, bool /*wait*/) {
  const int own = isAdmDtoI(h);
  if (own < 0) return false;
  const std::shared_ptr<SharedMark>& mark = adminfo[own].shared;
  // Every write asks this for the record it changes, and most files have one
  // handle in the process: a mark held by this slot alone has nobody to ask.
  if (mark == nullptr || mark.use_count() == 1) return false;
  for (const AdmSlot& s : adminfo) {
    const IsamFile* other = s.handle;
    if (other == nullptr || other == h || s.shared != mark) continue;
    if (other->wholeLock) return true;
    for (int32_t held : other->locks) {
      if (held != 0 && (n == 0 || held == n)) return true;
    }
  }
  return false;
}

int isCleanUp() {
  for (int slot = static_cast<int>(adminfo.size()) - 1; slot >= 0; --slot) {
    if (slot < static_cast<int>(adminfo.size()) && adminfo[slot].handle != nullptr) {
      isClose(adminfo[slot].handle);
    }
  }
  adminfo.clear();
  adminfo.shrink_to_fit();
  lastid = -1;
  return 1;
}

int isAdmTakeSlot(IsamFile* h) {
  std::size_t slot = 0;
  while (slot < adminfo.size() && adminfo[slot].handle != nullptr) ++slot;
  if (slot == adminfo.size()) adminfo.resize(adminfo.size() + kAdmGrowth);
  adminfo[slot].handle = h;
  h->slot = static_cast<int>(slot) + 1;
  return static_cast<int>(slot);
}

void isAdmFreeSlot(int isfd) {
  if (isfd < 0 || static_cast<std::size_t>(isfd) >= adminfo.size()) return;
  AdmSlot& s = adminfo[isfd];
  if (s.handle != nullptr && s.handle->slot == isfd + 1) s.handle->slot = 0;
  s.handle = nullptr;
  s.shared.reset();
}

int whichitem(const IsamFile* h) {
  for (int slot = static_cast<int>(adminfo.size()) - 1; slot >= 0; --slot) {
    const AdmSlot& s = adminfo[slot];
    if ((h != nullptr && s.handle == h) || (s.handle == nullptr && s.shared != nullptr))
      return slot;
  }
  return -1;
}

int isAdmTxnFile([[maybe_unused]] int isfd, [[maybe_unused]] int pid) {
  lastid = -1;
  if constexpr (kTraits.has_log) {
    for (int slot = static_cast<int>(adminfo.size()) - 1; slot >= 0; --slot) {
      const IsamFile* h = adminfo[slot].handle;
      if (h != nullptr && isReplayMarked(*h, isfd, pid)) {
        lastid = slot;
        break;
      }
    }
  }
  return lastid;
}

IsamFile* isAdmTxnLast() { return lastid < 0 ? nullptr : isAdmItoD(lastid); }

}  // namespace tw::isam::TW_ISAM_NS
