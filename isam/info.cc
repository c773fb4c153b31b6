/*
 * Answers questions about an open file by copying a dictinfo summary or one key description into
 * the caller's buffer. isIndexInfo brings the handle up to date under a read lock before it looks,
 * and isIsamInfo is its case n = 0. The extern "C" functions get the handle from isWrapInit,
 * return -1 when there is none, and pass the result through isWrapDone.
 */
#include "isam/info.h"

#include <cstring>

#include "isam/call_interface.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/locking.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

dictinfo summary(IsamFile& h) {
  dictinfo info{};
  int keys = static_cast<int>(h.paths.size()) + ((h.flags & kFlagRecordOrder) ? 1 : 0);
  // The top bit marks variable length, so di_nkeys turns negative: two indexes and record order
  // give 3, stored as 0x8003 or -32765.
  if (h.mode & ISM_VARLEN) keys |= 0x8000;
  info.di_nkeys = static_cast<int16_t>(keys);
  if (h.mode & ISM_VARLEN) {
    info.di_recsize = static_cast<int16_t>(h.maxlength);
    // di_recsize carries the maximum length here, so the record length is handed over in isreclen.
    h.isreclen = h.reclength;
  } else {
    info.di_recsize = static_cast<int16_t>(h.reclength);
  }
  info.di_idxsize = static_cast<int16_t>(h.nodeSize);
  // The list's count includes free slots: 10 slots with 3 free give 7 records.
  info.di_nrecords = h.freeLists[kDataList - 1].count - isFreeCount(h, kDataList);
  return info;
}

}  // namespace

int isIndexInfo(IsamFile* h, void* buffer, int n) {
  return isCall(h, CallKind::read, [&] {
    isLockRead(*h);
    isUpToDate(*h);
    const bool record_order = (h->flags & kFlagRecordOrder) != 0;
    const int count = static_cast<int>(h->paths.size());
    if (buffer == nullptr || n < 0 || n > count + (record_order ? 1 : 0)) isFail(h, 102);
    if (n == 0) {
      const dictinfo info = summary(*h);
      std::memcpy(buffer, &info, sizeof info);
    } else if (record_order && n == 1) {
      // Copied out and back whole, so the caller's other fields survive and the buffer needs no
      // alignment, but it must hold a full keydesc.
      keydesc kd;
      std::memcpy(&kd, buffer, sizeof kd);
      kd.k_nparts = 0;
      std::memcpy(buffer, &kd, sizeof kd);
    } else {
      // With record order as number 1, n = 2 is path 0; without it, n = 1 is.
      const int index = n - (record_order ? 2 : 1);
      std::memcpy(buffer, &h->paths[index]->kd, sizeof(keydesc));
    }
    if (kTraits.indexinfo_sets_reclen) h->isreclen = h->reclength;
    isDropLock(*h);
    return 1;
  });
}

int isIsamInfo(IsamFile* h, dictinfo* info) { return isIndexInfo(h, info, 0); }

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(isindexinfo)(int isfd, void* buffer, int n) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isIndexInfo(h, buffer, n));
  });
}

int TW_ISAM_C(isisaminfo)(int isfd, dictinfo* info) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isIsamInfo(h, info));
  });
}

int TW_ISAM_C(isuserinfo)(int isfd, int mode, char* buffer) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isUserInfo(h, mode, reinterpret_cast<uint8_t*>(buffer)));
  });
}

int TW_ISAM_C(isprecious)(int isfd, int flag) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isPrecious(h, flag != 0));
  });
}

}  // extern "C"
