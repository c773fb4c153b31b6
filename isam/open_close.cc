#include "isam/open_close.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/file_build.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/record.h"
#include "isam/system.h"
#include "isam/txnlog.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kLockModes = ISM_READONLY | ISM_AUTOLOCK | ISM_MANULOCK | ISM_EXCLLOCK;

// Unregisters the handle when the scope ends, whatever ended it.
class Registration {
 public:
  explicit Registration(IsamFile* h) : h_(h) {}
  ~Registration() { release(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void release() {
    if (h_ != nullptr) isAdmClose(h_);
    h_ = nullptr;
  }

 private:
  IsamFile* h_;
};

bool emptyName(const char* name) { return name == nullptr || *name == '\0'; }

void startingPosition(IsamFile& h) {
  if (h.flags & kFlagRecordOrder) {
    h.curidx = static_cast<int>(h.paths.size());
    h.recordPosition = 1;
    h.isrecnum = 1;
    return;
  }
  h.curidx = 0;
  if (h.paths.empty()) return;
  Path& p = *h.paths[0];
  if (p.current->used <= index_node::kEntries) return;
  isTreeFirst(h, p);
  isRemember(p);
}

// The header's lengths must lie within the format's limits and agree with
// each other: a fixed part the file summary can report, a maximum (of a
// variable-length file) above it and below the variable-length limit.
void checkLengths(IsamFile& h) {
  if (h.reclength < 0 || h.reclength > kMaxRecordLength) isFail(&h, 105);
  if (h.maxlength != 0 && (h.maxlength >= kMaxVarlenLength || h.maxlength < h.reclength)) {
    isFail(&h, 105);
  }
}

}  // namespace

void isRemember(Path& p) {
  const Node& n = *p.current;
  std::memcpy(p.key.data(), n.currentKey(), p.kd.k_len);
  p.recnum = n.pointer;
  p.serial = n.serial;
}

IsamFile* isOpen(const char* name, int mode) {
  if ((mode & kLockModes) == 0) mode |= ISM_MANULOCK;
  auto owner = std::make_unique<IsamFile>();
  IsamFile* h = owner.get();
  const int ok = isCall(h, CallKind::openClose, [&] {
    if (kTraits.marks_unkept_handles) h->flags |= kFlagUnkept;
    if (name == nullptr) isFail(h, 102);
    h->name = name;
    h->mode = mode & 0x7FFF;
    isAdmOpen(h);
    // The header, the descriptions and the first entry are read while no
    // writer is half way through a change.
    isLockRead(*h);
    isLoadHead(*h);
    isLoadIndexes(*h);
    checkLengths(*h);
    if ((mode & ISM_ANYLEN) && h->maxlength != 0) h->mode |= ISM_VARLEN;
    h->slotLength = slot::length(h->reclength, false, (h->mode & ISM_MASKED) != 0);
    if (h->mode & ISM_VARLEN) {
      if (h->maxlength == 0) isFail(h, 102, 0, '9');
      h->isreclen = h->maxlength;
      h->slotLength += slot::kVarlenSize;
    } else {
      if (h->maxlength != 0) isFail(h, 102, 0, '7');
      h->isreclen = h->reclength;
    }
    if (h->reclength > 0) {
      // A data file that holds bytes but not one whole slot of this length
      // was written with another record length than the header says. (A
      // partial last slot alone is left to the checks: such a file must
      // still open to be checked and rebuilt.)
      const off_t size = is_size(h, kKindData);
      if (size > 0 && size < h->slotLength) isFail(h, 105);
      h->record.assign(h->slotLength, 0);
    } else if (h->mode & ISM_AUTOLOCK) {
      isFail(h, 102, 0, '7');
    }
    if (h->mode & ISM_VARLEN) isVLinit(*h);
    startingPosition(*h);
    h->flags |= kFlagNextCurrent;
    isDropLock(*h);
    // The log names the file behind the isfd for the records that follow.
    if constexpr (kTraits.has_log) isLogOpened(*h);
    return 1;
  });
  if (!ok) {
    // The partial handle goes; the failure stays what the caller sees.
    const int error = h->iserrno;
    const Status status = isGlobalStatus();
    isClose(owner.release());
    errno = error;
    isSetGlobalStatus(status);
    return nullptr;
  }
  if (errno == ENOENT) errno = 0;
  return owner.release();
}

int isClose(IsamFile* h) {
  if (h == nullptr) {
    errno = 101;
    return 0;
  }
  std::unique_ptr<IsamFile> owner(h);
  return isCall(h, CallKind::openClose, [&] {
    const int isfd = isAdmDtoI(h);
    Registration registration(h);
    // Only this handle's record locks: the other handles of the file keep
    // theirs, and the last close of the file ends every lock with it.
    if (h->reclength > 0 && isAdmCheck(h) && !isAdmInherited(h) &&
        h->fd[kTraits.record_lock_kind - 1] >= 0) {
      isDropDall(*h);
    }
    registration.release();
    isFreeIndex(*h, static_cast<int>(h->paths.size()));
    isFreeFree(*h);
    isVLdone(*h);
    if constexpr (kTraits.has_log) isLogClosed(*h, isfd);
    return 1;
  });
}

void tempopen(IsamFile* h, const char* name) {
  if (emptyName(name)) isFail(h, 102);
  h->name = name;
  h->mode = ISM_EXCLLOCK | ISM_NOLOG;
  isAdmOpen(h);
  isLoadHead(*h);
}

int isErase(const char* name) {
  auto owner = std::make_unique<IsamFile>();
  IsamFile* h = owner.get();
  return isCall(h, CallKind::openClose, [&] {
    // The pair stays open and locked exclusively until both names are gone.
    Registration registration(h);
    tempopen(h, name);
    is_unlink(h, kKindIndex, h->name);
    if (h->reclength != 0) is_unlink(h, kKindData, h->name);
    if constexpr (kTraits.has_log) isLogErase(*h, h->name);
    return 1;
  });
}

int isRename(const char* old_name, const char* new_name) {
  auto owner = std::make_unique<IsamFile>();
  IsamFile* h = owner.get();
  return isCall(h, CallKind::openClose, [&] {
    if (emptyName(new_name)) isFail(h, 102);
    Registration registration(h);
    tempopen(h, old_name);
    is_rename(h, kKindIndex, h->name, new_name);
    if (h->reclength != 0 && !is_rename(nullptr, kKindData, h->name, new_name)) {
      const int error = errno;
      is_rename(nullptr, kKindIndex, new_name, h->name);
      isFail(h, error, kKindData);
    }
    if constexpr (kTraits.has_log) isLogRename(*h, h->name, new_name);
    return 1;
  });
}

int isSetMode(IsamFile* h, int mode) {
  return isCall(h, CallKind::control, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    if (((mode & ISM_AUTOLOCK) && h->reclength == 0) || (h->mode & ISM_EXCLLOCK) ||
        (mode & ISM_EXCLLOCK)) {
      isFail(h, 102, 0, '7');
    }
    if ((h->mode & ISM_AUTOLOCK) && (mode & ISM_MANULOCK)) isDropDall(*h);
    // The files were opened by the read-only bit; it stays as opened.
    h->mode = (h->mode & (0xFF | ISM_READONLY)) | (mode & 0x7FFF & ~ISM_READONLY);
    isDropLock(*h);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(isopen)(const char* name, int mode) {
  return isGuard(-1, [&] {
    errno = 0;
    IsamFile* h = isOpen(name, mode);
    if (h == nullptr) return isWrapRet(0);
    const int isfd = isWrapFind(h);
    TW_ISAM_C(iserrno) = h->iserrno;
    return isfd;
  });
}

int TW_ISAM_C(isclose)(int isfd) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    errno = 0;
    return isWrapRet(isClose(h));
  });
}

int TW_ISAM_C(iscleanup)(void) {
  return isGuard(-1, [] {
    errno = 0;
    return isWrapRet(isCleanUp());
  });
}

int TW_ISAM_C(iserase)(const char* name) {
  return isGuard(-1, [&] {
    errno = 0;
    return isWrapRet(isErase(name));
  });
}

int TW_ISAM_C(isrename)(const char* oldname, const char* newname) {
  return isGuard(-1, [&] {
    errno = 0;
    return isWrapRet(isRename(oldname, newname));
  });
}

int TW_ISAM_C(issetmode)(int isfd, int mode) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isSetMode(h, mode));
  });
}

}  // extern "C"
