// Reading the transaction log back: the backward walk of one transaction
// (release mode: its record locks; undo mode: its changes, newest first),
// commit, rollback and the replay of the whole log. The second build has no
// log: nothing here exists in it.
//
// Replay finds the file of a record by the pair (process number, isfd) the
// record carries, marked on the handle its 'FO' opened. The process field is
// 16 bits wide: processes whose id did not fit all wrote 0 there, so their
// records share process number 0 and their descriptors are told apart only
// by their isfd.
#include "isam/txnlog.h"

#if !TW_ISAM_PX7

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include "isam/call_interface.h"
#include "isam/checked_write.h"
#include "isam/codec.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/file_build.h"
#include "isam/indexes.h"
#include "isam/locking.h"
#include "isam/open_close.h"
#include "isam/record.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

int failWith(int code) {
  errno = code;
  return 0;
}

// One record read back.
struct LogEntry {
  off_t offset = 0;
  int length = 0;
  int type = 0;
  int pid = 0;
  int32_t prevOffset = 0;
  int prevLength = 0;
  std::vector<uint8_t> bytes;  // the whole record
};

enum class Read { ok, noHead, failed };

// Reads the record at offset. A head that cannot be read gives noHead (errno
// 118); a length below 20 or past the end of the log, or a trailing copy that
// differs, fails with 119.
Read readRecord(off_t offset, LogEntry& e) {
  const int fd = isLogState().fd;
  uint8_t head[log_record::kHeadSize];
  if (offset < 0 || !is_read(nullptr, fd, head, sizeof head, offset)) {
    errno = 118;
    return Read::noHead;
  }
  const off_t size = is_size(nullptr, fd);
  const int length = ldMint(head + log_record::kLength, 2);
  if (length < log_record::kMinLength || offset + length > size) {
    errno = 119;
    return Read::failed;
  }
  e.bytes.assign(static_cast<std::size_t>(length), 0);
  if (!is_read(nullptr, fd, e.bytes.data(), e.bytes.size(), offset)) {
    errno = 118;
    return Read::failed;
  }
  if (ldMint(e.bytes.data() + length - 2, 2) != length) {
    errno = 119;
    return Read::failed;
  }
  e.offset = offset;
  e.length = length;
  e.type = ldMint(head + log_record::kType, 2);
  e.pid = ldMint(head + log_record::kProcess, 2);
  e.prevOffset = ld_long(head + log_record::kPrevOffset);
  e.prevLength = ldMint(head + log_record::kPrevLength, 2);
  return Read::ok;
}

// The payload's fields, read in order; a field past the payload's end makes
// the record bad.
class Fields {
 public:
  explicit Fields(const LogEntry& e)
      : at_(e.bytes.data() + log_record::kPayload), end_(e.bytes.data() + e.length - 2) {}

  bool ok() const { return ok_; }
  int getInt() { return have(2) ? ld_int(take(2)) : 0; }
  int32_t getLong() { return have(4) ? ld_long(take(4)) : 0; }
  std::span<const uint8_t> getBytes(int n) {
    // A negative length is damage, not an empty image.
    if (n < 0) ok_ = false;
    if (!have(static_cast<std::size_t>(std::max(n, 0)))) return {};
    return {take(static_cast<std::size_t>(n)), static_cast<std::size_t>(n)};
  }
  std::string getText() {
    const uint8_t* nul = std::find(at_, end_, uint8_t{0});
    if (nul == end_) {
      ok_ = false;
      return {};
    }
    std::string text(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(nul - at_));
    at_ = nul + 1;
    return text;
  }
  keydesc getKey() {
    keydesc kd{};
    kd.k_flags = static_cast<uint16_t>(getInt());
    const int parts = getInt();
    getInt();  // the sum of the part lengths, recomputed by the engine
    if (parts < 0 || parts > NPARTS) {
      ok_ = false;
      return kd;
    }
    kd.k_nparts = static_cast<int16_t>(parts);
    for (int i = 0; i < parts; ++i) {
      kd.k_part[i].kp_start = static_cast<int16_t>(getInt());
      kd.k_part[i].kp_leng = static_cast<int16_t>(getInt());
      kd.k_part[i].kp_type = static_cast<uint16_t>(getInt());
    }
    return kd;
  }

 private:
  bool have(std::size_t n) {
    if (ok_ && static_cast<std::size_t>(end_ - at_) >= n) return true;
    ok_ = false;
    return false;
  }
  const uint8_t* take(std::size_t n) {
    const uint8_t* p = at_;
    at_ += n;
    return p;
  }

  const uint8_t* at_;
  const uint8_t* end_;
  bool ok_ = true;
};

// An 'IN' or 'DE' record, or an 'UP' record.
struct ImageFields {
  int isfd;
  int32_t recnum;
  std::span<const uint8_t> image;
};
struct UpdateFields {
  int isfd;
  int32_t recnum;
  std::span<const uint8_t> before;
  std::span<const uint8_t> after;
};

std::optional<ImageFields> imageFields(const LogEntry& e) {
  Fields f(e);
  ImageFields r{};
  r.isfd = f.getInt();
  r.recnum = f.getLong();
  r.image = f.getBytes(f.getInt());
  if (!f.ok()) return std::nullopt;
  return r;
}

std::optional<UpdateFields> updateFields(const LogEntry& e) {
  Fields f(e);
  UpdateFields r{};
  r.isfd = f.getInt();
  r.recnum = f.getLong();
  const int before = f.getInt();
  const int after = f.getInt();
  r.before = f.getBytes(before);
  r.after = f.getBytes(after);
  if (!f.ok()) return std::nullopt;
  return r;
}

// The handles the replay opened, closed when it ends.
std::vector<IsamFile*>& replayHandles() {
  static std::vector<IsamFile*> handles;
  return handles;
}

void forgetReplayHandle(IsamFile* h) {
  auto& v = replayHandles();
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
}

// Opens the file an 'FO' or 'FC' record names, as replay and undo do.
IsamFile* openLogged(const std::string& name, bool varlen) {
  return isOpen(name.c_str(), ISM_INOUT | ISM_MANULOCK | (varlen ? ISM_VARLEN : 0));
}

// The file of a record outside a walk: during replay the handle the replay
// opened for the record's process and isfd (lastid keeps its slot), else the
// handle of the isfd.
IsamFile* normalHandle(int isfd, int pid) {
  if (isLogState().replaying) {
    const int slot = isAdmTxnFile(isfd, pid);
    return slot >= 0 ? isAdmItoD(slot) : nullptr;
  }
  return isAdmItoD(isfd);
}

// A backward walk over one transaction. Walking back past an 'FC' of isfd X
// means that older records of X name a file closed since: undo mode opens it
// again by its logged name for them, release mode has no handle for them
// (its locks went with the close). Past an 'FO' of X, older records of X had
// no file of this open: no handle (a handle the walk opened for X is
// closed). The normal resolution is never changed, so a replay goes on with
// its own files after undoing a transaction.
class Walk {
 public:
  enum class Mode { release, undo };

  explicit Walk(Mode mode) : mode_(mode) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (IsamFile* h : own_) finish(h);
  }

  // Walks from the record at offset, of the given length, to the
  // transaction's 'BW'. 1, or 0 with errno at the first action that fails.
  int run(int32_t offset, int length) {
    for (;;) {
      if (isLogState().replaying) lastid = -1;
      LogEntry e;
      const Read read = readRecord(offset, e);
      if (read == Read::noHead) return failWith(118);
      if (read == Read::failed) return 0;
      if (e.length != length) return failWith(119);
      if (e.type == kLogBeginWork) return 1;
      if (!isLogKnownType(e.type)) return failWith(119);
      // Every link leads further back: a loop is a damaged log.
      if (e.prevOffset < 0 || e.prevOffset >= e.offset) return failWith(119);
      if (!step(e)) return 0;
      offset = e.prevOffset;
      length = e.prevLength;
    }
  }

 private:
  int step(const LogEntry& e) {
    switch (e.type) {
      case kLogFileOpen:
      case kLogFileClose: return fileStep(e);
      case kLogInsert:
      case kLogDelete: {
        const auto f = imageFields(e);
        if (!f) return failWith(119);
        // A deleted record's number stays locked with the inserted ones
        // until the transaction ends; so do the numbers the undo frees,
        // until the whole transaction is put back (replay has no release
        // walk, and nobody beside it).
        if (mode_ == Mode::release) return release(f->isfd, e.pid, f->recnum);
        IsamFile* h = handle(f->isfd, e.pid);
        if (h == nullptr) return failWith(118);
        holdWrites(*h);
        const NoLog quiet(h);
        return e.type == kLogInsert
                   ? isDelRecIf(h, f->recnum, f->image, !isLogState().replaying)
                   : isWriteAt(h, f->recnum, f->image);
      }
      case kLogUpdate: {
        const auto f = updateFields(e);
        if (!f) return failWith(119);
        if (mode_ == Mode::release) return release(f->isfd, e.pid, f->recnum);
        IsamFile* h = handle(f->isfd, e.pid);
        if (h == nullptr) return failWith(118);
        holdWrites(*h);
        const NoLog quiet(h);
        return isRewRecIf(h, f->recnum, f->after, f->before);
      }
      default: return 1;  // nothing to undo or release
    }
  }

  int fileStep(const LogEntry& e) {
    Fields f(e);
    const int isfd = f.getInt();
    const bool varlen = f.getInt() != 0;
    const std::string name = f.getText();
    if (!f.ok()) return failWith(119);
    const auto known = overlay_.find(isfd);
    if (known != overlay_.end() && known->second != nullptr) {
      IsamFile* mine = known->second;
      own_.erase(std::remove(own_.begin(), own_.end(), mine), own_.end());
      finish(mine);
    }
    overlay_[isfd] = nullptr;
    if (e.type == kLogFileOpen || mode_ == Mode::release) return 1;
    IsamFile* h = openLogged(name, varlen);
    if (h == nullptr) return 0;
    own_.push_back(h);
    overlay_[isfd] = h;
    return 1;
  }

  IsamFile* handle(int isfd, int pid) {
    const auto known = overlay_.find(isfd);
    if (known == overlay_.end()) return normalHandle(isfd, pid);
    if (known->second != nullptr && isLogState().replaying) lastid = isAdmDtoI(known->second);
    return known->second;
  }

  // Releases the transaction's lock of record n; without a handle (the file
  // was closed) there is nothing left to release.
  int release(int isfd, int pid, int32_t n) {
    IsamFile* h = handle(isfd, pid);
    if (h == nullptr) return 1;
    isCall(h, CallKind::control, [&] {
      isDropData(*h, n);
      return 1;
    });
    return 1;
  }

  // A handle of the walk's own: closed, or during replay left to the
  // replay's end, so that isrecover can report the results of the handle a
  // failed action ran on.
  static void finish(IsamFile* h) {
    if (isLogState().replaying) {
      replayHandles().push_back(h);
    } else {
      isReleaseWrites(h);
      isClose(h);
    }
  }

  // A rollback holds each file it puts back against the changes of other
  // processes until its 'RW' is in the log (isRollBack releases them): a
  // change logged in between would be replayed before the undo though it
  // came after it (the order of equal keys, a number the undo freed).
  // Replay has nobody beside it.
  void holdWrites(IsamFile& h) const {
    if (mode_ == Mode::undo && !isLogState().replaying) isHoldWrites(h);
  }

  // Undoing in the running process carries ISM_NOLOG for the change.
  class NoLog {
   public:
    explicit NoLog(IsamFile* h) : h_(h), mode_(h->mode) { h_->mode |= ISM_NOLOG; }
    ~NoLog() { h_->mode = (h_->mode & ~ISM_NOLOG) | (mode_ & ISM_NOLOG); }
    NoLog(const NoLog&) = delete;
    NoLog& operator=(const NoLog&) = delete;

   private:
    IsamFile* h_;
    int mode_;
  };

  Mode mode_;
  std::map<int, IsamFile*> overlay_;  // isfd -> handle for older records, null: none
  std::vector<IsamFile*> own_;        // handles the walk opened
};

int walk(const Transaction& t, Walk::Mode mode) {
  Walk w(mode);
  return w.run(t.last, t.lastLength);
}

// Removes the caller's transaction from the table and hands it back.
std::optional<Transaction> takeTransaction() {
  LogState& s = isLogState();
  Transaction* t = isLogTxn();
  if (t == nullptr) return std::nullopt;
  const Transaction copy = *t;
  s.transactions.erase(s.transactions.begin() + (t - s.transactions.data()));
  return copy;
}

// Redoes one record during replay.
int redo(const LogEntry& e) {
  Fields f(e);
  switch (e.type) {
    case kLogFileOpen: {
      const int isfd = f.getInt();
      const bool varlen = f.getInt() != 0;
      const std::string name = f.getText();
      if (!f.ok()) return failWith(119);
      // A pair still marked belongs to an open whose close never reached
      // the log; the new open takes the pair over.
      if (const int stale = isAdmTxnFile(isfd, e.pid); stale >= 0) {
        IsamFile* old = isAdmItoD(stale);
        old->log.replayIsfd = old->log.replayPid = -1;
      }
      lastid = -1;
      IsamFile* h = openLogged(name, varlen);
      if (h == nullptr) return 0;
      replayHandles().push_back(h);
      h->log.replayIsfd = isfd;
      h->log.replayPid = e.pid;
      return 1;
    }
    case kLogFileClose: {
      const int isfd = f.getInt();
      if (!f.ok()) return failWith(119);
      IsamFile* h = normalHandle(isfd, e.pid);
      if (h == nullptr) return failWith(118);
      forgetReplayHandle(h);
      lastid = -1;
      return isClose(h);
    }
    case kLogBuild: {
      const int mode = f.getInt();
      const int reclength = f.getInt();
      const int maxlength = f.getInt();
      const keydesc kd = f.getKey();
      const std::string name = f.getText();
      if (!f.ok()) return failWith(119);
      IsamFile* h = isBuild(name.c_str(), reclength, maxlength, &kd, mode, KeySource::held);
      if (h == nullptr) return 0;
      return isClose(h);
    }
    case kLogErase: {
      const std::string name = f.getText();
      if (!f.ok()) return failWith(119);
      return isErase(name.c_str());
    }
    case kLogRename: {
      f.getInt();
      f.getInt();
      const std::string from = f.getText();
      const std::string to = f.getText();
      if (!f.ok()) return failWith(119);
      return isRename(from.c_str(), to.c_str());
    }
    case kLogCreateIndex:
    case kLogDeleteIndex: {
      const int isfd = f.getInt();
      const keydesc kd = f.getKey();
      if (!f.ok()) return failWith(119);
      IsamFile* h = normalHandle(isfd, e.pid);
      if (h == nullptr) return failWith(118);
      return e.type == kLogCreateIndex ? isAddIndex(h, &kd, KeySource::held) : isDelIndex(h, &kd);
    }
    case kLogSetUnique:
    case kLogUniqueId: {
      const int isfd = f.getInt();
      const int32_t value = f.getLong();
      if (!f.ok()) return failWith(119);
      IsamFile* h = normalHandle(isfd, e.pid);
      if (h == nullptr) return failWith(118);
      if (e.type == kLogSetUnique) return isSetUnique(h, value);
      int32_t taken = 0;
      return isUniqueId(h, &taken);
    }
    case kLogInsert:
    case kLogDelete: {
      const auto r = imageFields(e);
      if (!r) return failWith(119);
      IsamFile* h = normalHandle(r->isfd, e.pid);
      if (h == nullptr) return failWith(118);
      return e.type == kLogInsert ? isWriteAt(h, r->recnum, r->image)
                                  : isDelRecIf(h, r->recnum, r->image);
    }
    case kLogUpdate: {
      const auto r = updateFields(e);
      if (!r) return failWith(119);
      IsamFile* h = normalHandle(r->isfd, e.pid);
      if (h == nullptr) return failWith(118);
      return isRewRecIf(h, r->recnum, r->before, r->after);
    }
    default: return 1;  // 'BW', 'CW' and unknown types are skipped
  }
}

// A change record, the last one of its process in the whole log, that the
// replay redid: the process may have been killed after logging it and
// before its change reached the files (the log record goes first). When a
// later record of the same file and record number then cannot be redone,
// the change never happened: it is undone, and the later record redone.
struct Tentative {
  LogEntry entry;
  std::string file;
  int32_t recnum = 0;
};

bool isChange(int type) { return type == kLogInsert || type == kLogDelete || type == kLogUpdate; }

// The handle and record number a change record names; null when none.
IsamFile* changeTarget(const LogEntry& e, int32_t& recnum) {
  int isfd = 0;
  if (e.type == kLogUpdate) {
    const auto f = updateFields(e);
    if (!f) return nullptr;
    isfd = f->isfd;
    recnum = f->recnum;
  } else {
    const auto f = imageFields(e);
    if (!f) return nullptr;
    isfd = f->isfd;
    recnum = f->recnum;
  }
  return normalHandle(isfd, e.pid);
}

// Undoes the tentative change of the file and record number, if there is
// one; true when it was undone.
bool undoTentative(std::vector<Tentative>& tentative, const std::string& file, int32_t recnum) {
  const auto t = std::find_if(tentative.begin(), tentative.end(), [&](const Tentative& x) {
    return x.file == file && x.recnum == recnum;
  });
  if (t == tentative.end()) return false;
  int32_t n = 0;
  IsamFile* h = changeTarget(t->entry, n);
  bool undone = false;
  if (h != nullptr && h->name == file) {
    if (t->entry.type == kLogUpdate) {
      const auto f = updateFields(t->entry);
      undone = f && isRewRecIf(h, n, f->after, f->before);
    } else {
      const auto f = imageFields(t->entry);
      undone = f && (t->entry.type == kLogInsert ? isDelRecIf(h, n, f->image)
                                                 : isWriteAt(h, n, f->image));
    }
  }
  tentative.erase(t);
  return undone;
}

// The offset of the last record of each logged process.
std::map<int, off_t> lastRecords() {
  std::map<int, off_t> last;
  for (off_t at = 0;;) {
    LogEntry e;
    if (readRecord(at, e) != Read::ok) break;
    last[e.pid] = at;
    at += e.length;
  }
  return last;
}

// Byte 1 of the log, held (waiting) for the length of a rollback.
class RollbackTurn {
 public:
  RollbackTurn()
      : fd_(isLogState().fd), held_(is_lock(nullptr, fd_, 1, 1, kLockExclusiveWait) != 0) {}
  ~RollbackTurn() {
    if (held_) is_lock(nullptr, fd_, 1, 1, kLockRelease);
  }
  RollbackTurn(const RollbackTurn&) = delete;
  RollbackTurn& operator=(const RollbackTurn&) = delete;

 private:
  int fd_;
  bool held_;
};

class Replaying {
 public:
  Replaying() { isLogState().replaying = true; }
  ~Replaying() { isLogState().replaying = false; }
  Replaying(const Replaying&) = delete;
  Replaying& operator=(const Replaying&) = delete;
};

}  // namespace

int isCommit() {
  const std::optional<Transaction> t = takeTransaction();
  if (!t) return failWith(122);
  {
    const LogSuspended off;
    walk(*t, Walk::Mode::release);
  }
  Transaction chain = *t;
  if (!isLogWrite(kLogCommitWork, LogPayload{}, &chain)) return 0;
  errno = 0;
  return 1;
}

int isRollBack() {
  const std::optional<Transaction> t = takeTransaction();
  if (!t) return failWith(122);
  Transaction chain = *t;
  int result;
  int error;
  bool logged;
  {
    const LogSuspended off;
    // Rollbacks of processes sharing the log go one at a time: each holds
    // the files it puts back, and two of them could wait for each other's.
    const RollbackTurn turn;
    const struct Holds {
      ~Holds() { isReleaseWrites(); }
    } holds;
    Walk undo(Walk::Mode::undo);
    result = undo.run(t->last, t->lastLength);
    error = errno;
    // Without its 'RW' a replay would keep the changes just undone. It goes
    // in before any file or number of the transaction is given up (the
    // holds, the release walk, the close of the handles the undo opened),
    // so that other processes' changes after the undo are logged after it.
    logged = isLogWrite(kLogRollbackWork, LogPayload{}, &chain) != 0;
    walk(*t, Walk::Mode::release);
  }
  if (!logged && result != 0) return failWith(121);
  errno = result != 0 ? 0 : error;
  return result;
}

int isRecover() {
  LogState& s = isLogState();
  lastid = -1;
  if (s.fd < 0) return failWith(128);
  const LogSuspended off;
  const Replaying replaying;
  const std::map<int, off_t> last = lastRecords();
  std::vector<Tentative> tentative;
  for (off_t at = 0;;) {
    lastid = -1;
    LogEntry e;
    const Read read = readRecord(at, e);
    if (read == Read::noHead) break;
    if (read == Read::failed) return 0;
    if (e.type == kLogRollbackWork) {
      if (e.prevOffset < 0 || e.prevOffset >= e.offset) return failWith(119);
      Walk w(Walk::Mode::undo);
      if (!w.run(e.prevOffset, e.prevLength)) return 0;
    } else if (e.type != kLogBeginWork && e.type != kLogCommitWork && isLogKnownType(e.type)) {
      if (!redo(e)) {
        // A record that meets the change of a killed process that never
        // reached the files: that change is undone and the record redone.
        int32_t n = 0;
        IsamFile* h = isChange(e.type) ? changeTarget(e, n) : nullptr;
        if (h == nullptr || h->iserrno != 126 || !undoTentative(tentative, h->name, n)) return 0;
        lastid = -1;
        if (!redo(e)) return 0;
      }
      const auto l = last.find(e.pid);
      if (isChange(e.type) && l != last.end() && l->second == e.offset) {
        int32_t n = 0;
        if (IsamFile* h = changeTarget(e, n); h != nullptr) tentative.push_back({e, h->name, n});
      }
    }
    at += e.length;
  }
  errno = 0;
  return 1;
}

void isRecoverEnd() {
  const LogSuspended off;
  std::vector<IsamFile*> handles;
  handles.swap(replayHandles());
  for (IsamFile* h : handles) {
    try {
      if (isAdmCheck(h)) isClose(h);
    } catch (...) {
      // A close reports its own failure; the others are closed all the same.
    }
  }
  lastid = -1;
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int iscommit(void) {
  return isGuard(-1, [] {
    errno = 0;
    return isWrapTxn(isCommit());
  });
}

int isrollback(void) {
  return isGuard(-1, [] {
    errno = 0;
    return isWrapTxn(isRollBack());
  });
}

int isrecover(void) {
  return isGuard(-1, [] {
    // The replay's handles are closed once isWrapTxn has taken the results
    // of the handle it resolved last, whatever ended the replay.
    struct End {
      ~End() { isRecoverEnd(); }
    } end;
    errno = 0;
    return isWrapTxn(isRecover());
  });
}

}  // extern "C"

#endif  // !TW_ISAM_PX7
