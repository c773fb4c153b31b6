// The per-call failure frame. A failure anywhere inside a core operation
// records its error on the handle and throws IsamFailure; the operation's
// frame (isCall) catches it and the operation returns 0. Consistency failures
// that would have stopped the process fail the call with 105 instead and are
// written to standard error.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "isam/descriptor_table.h"
#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Thrown by the failure routine. A failure raised without a handle (in the
// codecs, the memory wrappers) is recorded by the frame that catches it.
struct IsamFailure {
  IsamFile* file;   // handle the failure was recorded on, null when not yet recorded
  int code;
  int errio;
  char qualifier;
};

// Thrown by isFail and isFatal, which then record and report nothing, while
// a read works without its operation lock (isUnlockedAttempt): what went
// wrong may be another process's write in progress, so the read is made
// again under the lock.
struct UnlockedReadLost {};

// Marks the thread's calls as inside such a read (also failures raised
// without a handle, in the codecs).
void isSetUnlockedAttempt(bool on);

// The failure routine: records code, iserrio value and status (from the code
// and the qualifier) on the handle and the globals, sets errno, and throws.
[[noreturn]] void isFail(IsamFile* h, int code, int errio = 0, char qualifier = ' ');

// An internal consistency failure: reports "fatal isam error <module>(<position>)"
// and fails the call with code (105, or 116 when memory ran out).
[[noreturn]] void isFatal(IsamFile* h, const char* module, int position, int code = 105);

// Records a failure on the handle and the globals without throwing, and
// returns the code recorded: a failure while no call is in progress on the
// handle is reported as "isam crash [...]" and recorded as 105. The
// operation lock is released, unless the caller says the call never took it
// (heldLock false: a read that worked without it found nothing).
int isFailRecord(IsamFile* h, int code, int errio, char qualifier, bool heldLock = true);

// Hands a fatal message to the receiver registered with isfatal and writes it
// to standard error.
void isFatalMessage(const char* text);
void isSetFatalReceiver(void (*receiver)(const char* text));

// Status characters of the handle and of the globals. Inline: every call
// sets the globals at least once.
inline void isSetGlobalStatus(Status status) {
  TW_ISAM_C(isstat1) = status[0];
  TW_ISAM_C(isstat2) = status[1];
  TW_ISAM_C(isstat3) = status[2];
  TW_ISAM_C(isstat4) = status[3];
}

inline Status isGlobalStatus() {
  return {TW_ISAM_C(isstat1), TW_ISAM_C(isstat2), TW_ISAM_C(isstat3), TW_ISAM_C(isstat4)};
}

void isSetStatus(IsamFile* h, Status status);

// isEnter for every case but a registered handle whose open mode allows the
// kind: null handles, open and close, unregistered handles, refusals.
bool isEnterSlow(IsamFile* h, CallKind kind);

// Entry of a core call: clears the handle's error and status, checks that the
// handle is registered and that its open mode allows the kind, and records
// the kind. False when the call must return 0 at once. The common case stays
// inline, apart from the registration check.
inline bool isEnter(IsamFile* h, CallKind kind) {
  if (h != nullptr && kind != CallKind::openClose) {
    const int access = h->mode & 3;
    const bool allowed = kind == CallKind::read    ? access != ISM_OUTPUT
                         : kind == CallKind::write ? access != ISM_INPUT
                                                   : true;
    if (allowed && isAdmCheck(h)) {
      if (kTraits.entry_sets_global_status) isSetGlobalStatus(kStatusOk);
      h->iserrno = 0;
      h->iserrio = 0;
      h->isstat = kStatusOk;
      h->kind = kind;
      return true;
    }
  }
  return isEnterSlow(h, kind);
}

// Runs a core operation inside its frame; the operation returns nonzero on
// success. Failures recorded on another handle belong to that handle's frame.
template <class Body>
int isCall(IsamFile* h, CallKind kind, Body&& body) {
  if (!isEnter(h, kind)) return 0;
  try {
    return std::forward<Body>(body)();
  } catch (const IsamFailure& f) {
    if (f.file != nullptr && f.file != h) throw;
    if (f.file == nullptr) isFailRecord(h, f.code, f.errio, f.qualifier);
  } catch (const std::bad_alloc&) {
    isFatalMessage("fatal isam error ismemory(0)");
    isFailRecord(h, 116, 0, ' ');
  } catch (const std::exception& e) {
    isFatalMessage(e.what());
    isFailRecord(h, 105, 0, ' ');
  }
  return 0;
}

// Guards a public C entry point: nothing escapes it. A failure that no frame
// caught leaves its code in the global iserrno and the call answers onError.
void isGuardFailed(std::exception_ptr e);

template <class R, class Body>
R isGuard(R onError, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    isGuardFailed(std::current_exception());
    return onError;
  }
}

}  // namespace tw::isam::TW_ISAM_NS
