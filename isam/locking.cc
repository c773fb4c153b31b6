#include "isam/locking.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "isam/call_interface.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/header.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

static_assert(kTraits.whole_data_lock.kind == kTraits.record_lock_kind,
              "record locks lie inside the whole-data region");

// The standard build counts its record-lock table in 16 bits.
constexpr std::size_t kMaxLockEntries =
    kTraits.record_lock_count_32 ? std::numeric_limits<int32_t>::max()
                                 : std::numeric_limits<int16_t>::max();
constexpr int kLockGrowth = 10;

bool readOnly(const IsamFile& h) { return (h.mode & ISM_READONLY) != 0; }

// An exclusive open keeps every other locking opener out of the file for as
// long as the handle is open (read-only handles take and test no locks), and
// shares its descriptors with no other handle: no operation lock of another
// handle can meet its own, and no record lock it would test can be held
// elsewhere. Its calls therefore place and test neither, as they read no
// header again (isUpToDate).
bool alone(const IsamFile& h) { return (h.mode & (ISM_READONLY | ISM_EXCLLOCK)) != 0; }

int place(IsamFile& h, const LockRegion& r, int request) {
  return is_lock(&h, r.kind, r.start, r.length, request);
}

off_t recordByte(int32_t n) { return kTraits.record_lock_base + n; }

int placeRecord(IsamFile& h, int32_t n, int request) {
  return is_lock(&h, kTraits.record_lock_kind, recordByte(n), 1, request);
}

// The table entry holding n, searched from the last entry down; -1 when none.
int entryOf(const IsamFile& h, int32_t n) {
  for (int i = static_cast<int>(h.locks.size()) - 1; i >= 0; --i) {
    if (h.locks[i] == n) return i;
  }
  return -1;
}

int freeEntry(IsamFile& h) {
  const int i = entryOf(h, 0);
  if (i >= 0) return i;
  if (h.locks.size() + kLockGrowth > kMaxLockEntries) isFail(&h, 134);
  h.locks.resize(h.locks.size() + kLockGrowth, 0);
  return static_cast<int>(h.locks.size()) - 1;
}

// The handles isHoldWrites named; few, and empty outside a rollback.
std::vector<IsamFile*>& heldWrites() {
  static std::vector<IsamFile*> held;
  return held;
}

// Handles of one file share its descriptors, and so the operation lock.
bool sameLock(const IsamFile& a, const IsamFile& b) {
  const int kind = kTraits.operation_lock.kind - 1;
  return a.fd[kind] >= 0 && a.fd[kind] == b.fd[kind];
}

bool writesHeld(const IsamFile& h) {
  const auto& held = heldWrites();
  return std::any_of(held.begin(), held.end(), [&](const IsamFile* x) { return sameLock(*x, h); });
}

bool holdsAny(const IsamFile& h) {
  return h.wholeLock || std::any_of(h.locks.begin(), h.locks.end(), [](int32_t n) { return n != 0; });
}

}  // namespace

void isLockOpen(IsamFile& h) {
  if (readOnly(h)) return;
  if (!place(h, kTraits.open_lock, kLockShared)) isFail(&h, 113);
}

void isLockExcl(IsamFile& h) {
  if (readOnly(h)) return;
  if (!place(h, kTraits.open_lock, kLockExclusive)) isFail(&h, 113);
}

void isDropFile(IsamFile& h) {
  if (readOnly(h)) return;
  place(h, kTraits.open_lock, kLockRelease);
}

void isDropExcl(IsamFile& h) {
  if (readOnly(h)) return;
  if (!place(h, kTraits.open_lock, kLockShared)) isFail(&h, 113);
}

void isLockRead(IsamFile& h) {
  if (alone(h)) return;
  if (!place(h, kTraits.operation_lock, kLockSharedWait)) isFatal(&h, "islock", kLockSharedWait);
}

bool isTryLockRead(IsamFile& h) {
  return alone(h) || place(h, kTraits.operation_lock, kLockShared) != 0;
}

void isLockWrite(IsamFile& h) {
  if (alone(h)) return;
  if (!place(h, kTraits.operation_lock, kLockExclusiveWait)) {
    isFatal(&h, "islock", kLockExclusiveWait);
  }
}

void isDropLock(IsamFile& h) {
  if (alone(h) || (!heldWrites().empty() && writesHeld(h))) return;
  place(h, kTraits.operation_lock, kLockRelease);
}

void isHoldWrites(IsamFile& h) {
  if (!writesHeld(h)) heldWrites().push_back(&h);
}

void isReleaseWrites(IsamFile* only) {
  auto& held = heldWrites();
  std::vector<IsamFile*> ending;
  if (only == nullptr) {
    ending.swap(held);
  } else if (const auto at = std::find(held.begin(), held.end(), only); at != held.end()) {
    held.erase(at);
    ending.push_back(only);
  }
  const LockRegion& r = kTraits.operation_lock;
  for (IsamFile* h : ending) {
    // Another handle of the file may go on holding it.
    if (alone(*h) || writesHeld(*h)) continue;
    is_lock(nullptr, h->fd[r.kind - 1], r.start, r.length, kLockRelease);
  }
}

int isLockData(IsamFile& h, int32_t n, bool wait) {
  if (readOnly(h) || h.wholeLock || entryOf(h, n) >= 0) return 1;
  const int entry = freeEntry(h);
  if (isAdmDupData(&h, n, wait)) return 0;
  const int granted = placeRecord(h, n, wait ? kLockExclusiveWait : kLockExclusive);
  if (granted) h.locks[entry] = n;
  return granted;
}

void isDropData(IsamFile& h, int32_t n) {
  const int entry = entryOf(h, n);
  if (n == 0 || entry < 0) return;
  h.locks[entry] = 0;
  // Under the whole-data lock the record's byte is part of that lock.
  if (!readOnly(h) && !h.wholeLock) placeRecord(h, n, kLockRelease);
}

int isLockDall(IsamFile& h) {
  if (readOnly(h) || h.wholeLock) return 1;
  if (isAdmDupData(&h, 0, false)) return 0;
  const int granted = place(h, kTraits.whole_data_lock, kLockExclusive);
  if (granted) h.wholeLock = true;
  return granted;
}

void isDropDall(IsamFile& h) {
  const bool held = holdsAny(h);
  std::fill(h.locks.begin(), h.locks.end(), 0);
  const bool whole = h.wholeLock;
  h.wholeLock = false;
  if (readOnly(h) || !held) return;
  // The locks belong to the open file description that every handle of the
  // file shares, so the region is released around the records the other
  // handles hold; a whole-data lock of another handle leaves nothing of ours.
  std::vector<off_t> kept;
  for (const IsamFile* other : isAdmSharing(&h)) {
    if (other->wholeLock && !whole) return;
    for (int32_t n : other->locks) {
      if (n != 0) kept.push_back(recordByte(n));
    }
  }
  std::sort(kept.begin(), kept.end());
  const LockRegion& r = kTraits.whole_data_lock;
  off_t from = r.start;
  const off_t end = r.start + r.length;
  for (off_t byte : kept) {
    if (byte < from || byte >= end) continue;
    if (byte > from) is_lock(&h, r.kind, from, byte - from, kLockRelease);
    from = byte + 1;
  }
  if (from < end) is_lock(&h, r.kind, from, end - from, kLockRelease);
}

bool isLocked(const IsamFile& h, int32_t n) { return h.wholeLock || (n != 0 && entryOf(h, n) >= 0); }

int isLockTest(IsamFile& h, int32_t n) {
  if (readOnly(h) || isLocked(h, n)) return 1;
  if (isAdmDupData(&h, n, false)) return 0;
  if (alone(h)) return 1;
  // Asked, not placed and released: one system call inside a write's
  // exclusive section, and no moment in which another process is refused.
  return placeRecord(h, n, kLockTestExclusive);
}

namespace {

// A lock call: read kind, under the shared operation lock, up to date.
template <class Body>
int lockCall(IsamFile* h, Body&& body) {
  return isCall(h, CallKind::read, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    body();
    isDropLock(*h);
    return 1;
  });
}

}  // namespace

int isLock(IsamFile* h) {
  return lockCall(h, [&] {
    if (!isLockDall(*h)) isFail(h, 107);
  });
}

int isUnlock(IsamFile* h) {
  return lockCall(h, [&] { isDropDall(*h); });
}

int isRelRec(IsamFile* h, int32_t n) {
  return lockCall(h, [&] {
    if (n < 1) isFail(h, 102);
    isDropData(*h, n);
  });
}

int isRelCurr(IsamFile* h) {
  return lockCall(h, [&] {
    const int32_t n = isCurrent(*h);
    if (n > 0) isDropData(*h, n);
  });
}

int isLockCheck(IsamFile* h, int flag) {
  return isCall(h, CallKind::control, [&] {
    h->lockCheck = flag != 0;
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(islock)(int isfd) { return isWrapCall(isfd, isLock); }
int TW_ISAM_C(isunlock)(int isfd) { return isWrapCall(isfd, isUnlock); }
int TW_ISAM_C(isrelease)(int isfd) { return isWrapCall(isfd, isUnlock); }
int TW_ISAM_C(isrelcurr)(int isfd) { return isWrapCall(isfd, isRelCurr); }

int TW_ISAM_C(isrelrec)(int isfd, int recnum) {
  return isWrapCall(isfd, [recnum](IsamFile* h) { return isRelRec(h, recnum); });
}

int TW_ISAM_C(islockcheck)(int isfd, int flag) {
  return isWrapCall(isfd, [flag](IsamFile* h) { return isLockCheck(h, flag); });
}

}  // extern "C"
