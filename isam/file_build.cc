#include "isam/file_build.h"

#include <cerrno>
#include <memory>

#include "isam/call_interface.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/open_close.h"
#include "isam/system.h"
#include "isam/txnlog.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Modes without a lock mode (bits 0x100 and up) get ISM_MANULOCK.
constexpr int kFirstLockMode = ISM_READONLY;

// Removes what a failed build created, so that the names stay free.
void removeCreated(const std::string& name, const bool (&created)[2]) {
  for (int kind : {kKindIndex, kKindData}) {
    if (!created[kind - 1]) continue;
    try {
      is_unlink(nullptr, kind, name);
    } catch (const IsamFailure&) {
      // The failure being reported is the build's own.
    }
  }
}

}  // namespace

IsamFile* isBuild(const char* name, int reclength, int maxlength, const keydesc* kd, int mode,
                  KeySource from) {
  if (mode < kFirstLockMode) mode |= ISM_MANULOCK;
  auto owner = std::make_unique<IsamFile>();
  IsamFile* h = owner.get();
  bool created[2] = {false, false};
  const int ok = isCall(h, CallKind::openClose, [&] {
    if (kTraits.marks_unkept_handles) h->flags |= kFlagUnkept;
    if (name == nullptr || *name == '\0' || kd == nullptr) isFail(h, 102);
    h->name = name;
    h->mode = mode & 0x7FFF;
    h->serialWidth = kSerialWidth;
    h->nodeSize = kNodeSize;
    if (reclength < 0 || reclength > kMaxRecordLength) isFail(h, 102);
    h->reclength = reclength;
    h->slotLength = reclength + 1;
    if (h->mode & ISM_VARLEN) {
      if (maxlength >= kMaxVarlenLength || maxlength <= reclength) isFail(h, 102, 0, '9');
      h->maxlength = maxlength;
      h->slotLength += slot::kVarlenSize;
    }
    if (h->mode & ISM_MASKED) h->slotLength += slot::kMaskSize;
    if (reclength == 0) {
      if (h->slotLength > 1) isFail(h, 102);
      if (h->mode & ISM_AUTOLOCK) isFail(h, 102, 0, '7');
    }
    if (!isTestNewIndex(*h, *kd, from)) isFail(h, 103);

    is_create(h, kKindIndex, makename(h->name, kKindIndex));
    created[kKindIndex - 1] = true;
    isMakeHead(*h);
    isMakeIndex(*h, *kd);
    isHeadWrite(*h);
    is_close(h, kKindIndex);
    if (reclength > 0) {
      is_create(h, kKindData, makename(h->name, kKindData));
      created[kKindData - 1] = true;
      is_close(h, kKindData);
      h->record.assign(h->slotLength, 0);
    }
    // Registering opens the pair again and takes the open lock.
    isAdmOpen(h);
    if (h->mode & ISM_VARLEN) isVLinit(*h);
    h->isreclen = reclength;
    h->curidx = 0;
    // The link-file lookups leave "no such file" behind.
    if (errno == ENOENT) errno = 0;
    if (h->iserrno == ENOENT) h->iserrno = 0;
    return 1;
  });
  if (!ok) {
    const int error = h->iserrno;
    const Status status = isGlobalStatus();
    const std::string base = h->name;
    isClose(owner.release());
    removeCreated(base, created);
    errno = error;
    isSetGlobalStatus(status);
    return nullptr;
  }
  if constexpr (kTraits.has_log) {
    if (!isLogBuild(*h, *kd)) {
      // A build the log does not know of is taken back, so that a failed
      // build leaves no pair behind (a clone's temporary pair included).
      const std::string base = h->name;
      isClose(owner.release());
      removeCreated(base, created);
      errno = 121;
      return nullptr;
    }
  }
  return owner.release();
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(isbuild)(const char* name, int reclen, struct keydesc* kd, int mode) {
  return isGuard(-1, [&] {
    errno = 0;
    // A variable-length file takes its minimum length from isreclen and the
    // length given as its maximum.
    IsamFile* h = (mode & ISM_VARLEN) ? isBuild(name, TW_ISAM_C(isreclen), reclen, kd, mode)
                                      : isBuild(name, reclen, 0, kd, mode);
    if (h == nullptr) return isWrapRet(0);
    const int isfd = isWrapFind(h);
    TW_ISAM_C(iserrno) = h->iserrno;
    return isfd;
  });
}

int TW_ISAM_C(isvbuild)(const char* name, int minlen, int maxlen, struct keydesc* kd, int mode) {
  return isGuard(-1, [&] {
    errno = 0;
    IsamFile* h = isBuild(name, minlen, maxlen, kd, mode);
    if (h == nullptr) return isWrapRet(0);
    const int isfd = isWrapFind(h);
    TW_ISAM_C(iserrno) = h->iserrno;
    return isfd;
  });
}

}  // extern "C"
