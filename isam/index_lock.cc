/*
 * Raises a handle's open lock to exclusive while its indexes change, then returns it to shared,
 * through end() or, when a failure unwinds, the destructor.
 */
#include "isam/index_lock.h"

#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/locking.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

ExclusiveSection::ExclusiveSection(IsamFile& f) : f_(f) {
  if (f.mode & ISM_EXCLLOCK) return;
  if (!isAdmSharing(&f).empty()) isFail(&f, 113);
  isLockExcl(f);
  held_ = true;
}

ExclusiveSection::~ExclusiveSection() {
  if (!held_ || (f_.mode & ISM_READONLY) != 0) return;
  const LockRegion& r = kTraits.open_lock;
  const int fd = f_.fd[r.kind - 1];
  if (fd >= 0) is_lock(nullptr, fd, r.start, r.length, kLockShared);
}

void ExclusiveSection::end() {
  if (!held_) return;
  // Cleared first, so that the destructor does not give the lock back twice.
  held_ = false;
  isDropExcl(f_);
}

}  // namespace tw::isam::TW_ISAM_NS
