// The public layer's descriptor helpers and the core accessors, used by the
// public calls and directly by callers of the core layer.
#pragma once

#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// isWrapInit of an isfd that names no handle: iserrno 101, status "9040".
IsamFile* isWrapMissing();

// Sets the global status to blanks and finds the handle. Found: the globals
// isrecnum and isreclen and the blank status go into the handle and the
// global iserrno becomes 0. Not found: iserrno 101, status "9040", null.
// Inline with isWrapDone: every public call on a handle runs both.
inline IsamFile* isWrapInit(int isfd) {
  isSetGlobalStatus(kStatusBlank);
  IsamFile* h = isAdmItoD(isfd);
  if (h == nullptr) return isWrapMissing();
  h->isrecnum = TW_ISAM_C(isrecnum);
  h->isreclen = TW_ISAM_C(isreclen);
  h->isstat = kStatusBlank;
  ++h->calls;
  TW_ISAM_C(iserrno) = 0;
  return h;
}

// Copies the handle's results to the globals; -1 when result is 0, else 0.
inline int isWrapDone(IsamFile* h, int result) {
  TW_ISAM_C(isrecnum) = h->isrecnum;
  TW_ISAM_C(isreclen) = h->isreclen;
  TW_ISAM_C(iserrno) = h->iserrno;
  TW_ISAM_C(iserrio) = h->iserrio;
  isSetGlobalStatus(h->isstat);
  return result == 0 ? -1 : 0;
}

// A public call on one handle: finds it, runs core(h) (nonzero on success)
// and hands the results to the globals; -1 for a failure or a missing
// handle. Nothing escapes it.
template <class Core>
int isWrapCall(int isfd, Core&& core) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, core(h));
  });
}

// The new handle's isfd, with its isrecnum and isreclen (px7 build: and its
// status) copied to the globals; for open, build, cluster and clone.
int isWrapFind(IsamFile* h);

// For calls without a handle: the global iserrno takes errno; -1 when result
// is 0, else 0.
int isWrapRet(int result);

// For commit, rollback and recover: isWrapDone on the handle a log replay
// resolved, otherwise isWrapRet.
int isWrapTxn(int result);

// Core accessors for callers that hold an IsamFile.
int isErrno(const IsamFile* h);
int isErrio(const IsamFile* h);
int isRecnum(const IsamFile* h);
int isReclen(const IsamFile* h);
int isSetrec(IsamFile* h, int recnum);
int isSetlen(IsamFile* h, int reclen);

}  // namespace tw::isam::TW_ISAM_NS
