#include "isam/failure.h"

#include <cerrno>
#include <cstdio>

#include "isam/descriptor_table.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/path.h"
#include "isam/system.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

void (*fatal_receiver)(const char*) = nullptr;
// Per thread. Initial-exec keeps the flag in the static TLS block even in a
// library loaded at run time: dynamic TLS of such a library trips
// LeakSanitizer's walk of the threads at exit.
__attribute__((tls_model("initial-exec"))) thread_local bool unlockedAttempt = false;

}  // namespace

void isSetUnlockedAttempt(bool on) { unlockedAttempt = on; }

void isSetFatalReceiver(void (*receiver)(const char*)) { fatal_receiver = receiver; }

void isFatalMessage(const char* text) {
  if (fatal_receiver != nullptr) fatal_receiver(text);
  std::fprintf(stderr, "%s\n", text);
}

void isSetStatus(IsamFile* h, Status status) {
  if (h != nullptr) h->isstat = status;
  isSetGlobalStatus(status);
}

namespace {

// A failed write call leaves the file as it was: the staged index nodes and
// free-list changes go unwritten and the header is read again. A failure
// while doing so (a second failure of the call) is reported as 105.
int dropStaged(IsamFile& h, int code) {
  try {
    isVLclear(h);
    isPathClear(h, kClearFailed);
    isFreeClear(h, kClearFailed);
    if (h.fd[0] >= 0) isReloadHead(h);
    return code;
  } catch (const IsamFailure& f) {
    if (f.file == nullptr) isFatalMessage("fatal isam error isfail(3)");
  } catch (const std::exception& e) {
    isFatalMessage(e.what());
  }
  h.kind = CallKind::none;
  h.iserrno = 105;
  return 105;
}

// Releases the operation lock without the failure routine.
void dropOperationLock(const IsamFile& h) {
  const LockRegion& r = kTraits.operation_lock;
  const int fd = h.fd[r.kind - 1];
  if (fd >= 0 && (h.mode & ISM_READONLY) == 0) is_lock(nullptr, fd, r.start, r.length, kLockRelease);
}

}  // namespace

int isFailRecord(IsamFile* h, int code, int errio, char qualifier, bool heldLock) {
  CallKind was = CallKind::none;
  if (h != nullptr) {
    if (h->kind == CallKind::none) {
      char text[64];
      std::snprintf(text, sizeof text, "isam crash [%d/%x]", h->iserrno, h->iserrio);
      isFatalMessage(text);
      code = 105;
      qualifier = ' ';
    }
    was = h->kind;
    h->kind = CallKind::none;
    h->iserrno = code;
    h->iserrio = errio;
  }
  errno = code;
  if (h != nullptr && was == CallKind::write) {
    code = dropStaged(*h, code);
    if (code == 105) qualifier = ' ';
    errno = code;
  }
  isSetStatus(h, isStatusFor(code, qualifier, h != nullptr ? h->isstat : isGlobalStatus()));
  if (h != nullptr && heldLock) dropOperationLock(*h);
  return code;
}

void isFail(IsamFile* h, int code, int errio, char qualifier) {
  if (unlockedAttempt) throw UnlockedReadLost{};
  if (h == nullptr) {
    errno = code;
    throw IsamFailure{nullptr, code, errio, qualifier};
  }
  code = isFailRecord(h, code, errio, qualifier);
  throw IsamFailure{h, code, errio, qualifier};
}

void isFatal(IsamFile* h, const char* module, int position, int code) {
  if (unlockedAttempt) throw UnlockedReadLost{};
  char text[96];
  std::snprintf(text, sizeof text, "fatal isam error %s(%d)", module, position);
  isFatalMessage(text);
  isFail(h, code, 0, ' ');
}

bool isEnterSlow(IsamFile* h, CallKind kind) {
  if (kTraits.entry_sets_global_status) isSetGlobalStatus(kStatusOk);
  if (h == nullptr && kind == CallKind::openClose) return true;
  if (h != nullptr) {
    h->iserrno = 0;
    h->iserrio = 0;
    h->isstat = kStatusOk;
  }
  // Status set at entry reaches the globals only in the build whose entry
  // resets the global status.
  auto refuse = [h](Status status) {
    if (h != nullptr) h->isstat = status;
    if (kTraits.entry_sets_global_status) isSetGlobalStatus(status);
    return false;
  };
  if (kind != CallKind::openClose && (h == nullptr || !isAdmCheck(h))) {
    if (h == nullptr) {
      errno = 101;
      if (kTraits.unregistered_null_status) isSetGlobalStatus({'9', '0', '4', '2'});
      return false;
    }
    h->iserrno = 105;
    errno = 105;
    return refuse({'9', '0', '9', '0'});
  }
  const int access = h->mode & 3;
  if (kind == CallKind::read && access == ISM_OUTPUT) {
    h->iserrno = 102;
    return refuse({'9', '0', '4', '7'});
  }
  if (kind == CallKind::write && access == ISM_INPUT) {
    h->iserrno = 102;
    return refuse({'9', '0', '4', '8'});
  }
  h->kind = kind;
  return true;
}

void isGuardFailed(std::exception_ptr e) {
  int code = 105;
  char qualifier = ' ';
  bool recorded = false;
  try {
    std::rethrow_exception(e);
  } catch (const IsamFailure& f) {
    code = f.code;
    qualifier = f.qualifier;
    recorded = f.file != nullptr;
  } catch (const std::bad_alloc&) {
    isFatalMessage("fatal isam error ismemory(0)");
    code = 116;
  } catch (const std::exception& ex) {
    isFatalMessage(ex.what());
  } catch (...) {
    isFatalMessage("fatal isam error unknown(0)");
  }
  if (!recorded) isSetGlobalStatus(isStatusFor(code, qualifier, isGlobalStatus()));
  errno = code;
  TW_ISAM_C(iserrno) = code;
}

}  // namespace tw::isam::TW_ISAM_NS
