// The transaction log's state, its record writer, the transaction table and
// the hooks the operations call. The second build has no log: nothing here
// exists in it.
#include "isam/txnlog.h"

#if !TW_ISAM_PX7

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/descriptor_table.h"
#include "isam/failure.h"
#include "isam/id16.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Step by which isBegin enlarges the transaction table when it is full: a full table of 10 entries
// gets room for at least 20.
constexpr int kTableGrowth = 10;

// The log's byte 0, locked exclusively around every append so that records
// of several processes sharing the log never interleave.
class LogAppendLock {
 public:
  // Blocks until the byte is free. The wait can still fail, so the writer must test locked()
  // before appending, and the destructor releases only a lock that was obtained.
  explicit LogAppendLock(int fd)
      : fd_(fd), locked_(is_lock(nullptr, fd, 0, 1, kLockExclusiveWait) != 0) {}
  ~LogAppendLock() {
    if (locked_) is_lock(nullptr, fd_, 0, 1, kLockRelease);
  }
  // A copy would release the byte while the first object still counts on holding it.
  LogAppendLock(const LogAppendLock&) = delete;
  LogAppendLock& operator=(const LogAppendLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

int failWith(int code) {
  errno = code;
  return 0;
}

// The user field of a record: with a user-number function the caller's user
// number while it has a transaction (txn: the one a record ends), 0 outside
// one; without a function the process's user id.
uint16_t userField(const Transaction* txn) {
  const LogState& s = isLogState();
  if (s.userFunction == nullptr) return isAudUid(is_getuid());
  // Records written without a chain, such as a rename, still carry the caller's user number if
  // that caller has a transaction open.
  if (txn == nullptr) txn = isLogTxn();
  return txn != nullptr ? txn->user : 0;
}

// Hooks that return nothing report a failed write on the handle through here; those returning bool
// leave the reaction to their caller.
void failCall(IsamFile& h) { isFail(&h, 121); }

}  // namespace

LogState& isLogState() {
  static LogState state;
  return state;
}

bool isLogKnownType(int type) {
  switch (type) {
    case kLogBeginWork:
    case kLogCommitWork:
    case kLogRollbackWork:
    case kLogFileOpen:
    case kLogFileClose:
    case kLogBuild:
    case kLogErase:
    case kLogRename:
    case kLogCreateIndex:
    case kLogDeleteIndex:
    case kLogSetUnique:
    case kLogUniqueId:
    case kLogDelete:
    case kLogInsert:
    case kLogUpdate: return true;
    default: return false;
  }
}

// Narrowed to the 16 bits a Transaction stores, so that lookups compare like with like: 65537
// becomes 1. Without a user function everyone is user 0, and the process has at most one
// transaction.
uint16_t isLogUser() {
  const LogState& s = isLogState();
  return s.userFunction != nullptr ? static_cast<uint16_t>(s.userFunction()) : 0;
}

// The result points into the vector, so it must not be kept across anything that adds or removes
// transactions.
Transaction* isLogTxn() {
  LogState& s = isLogState();
  const uint16_t user = isLogUser();
  for (Transaction& t : s.transactions) {
    if (t.user == user) return &t;
  }
  return nullptr;
}

bool isLogOn(const IsamFile& h) {
  const LogState& s = isLogState();
  return s.fd >= 0 && s.suspended == 0 && (h.mode & ISM_NOLOG) == 0;
}

bool isLogInTxn(const IsamFile& h) { return (h.mode & ISM_TRANS) != 0 && isLogTxn() != nullptr; }

void LogPayload::putInt(int value) {
  uint8_t b[2];
  st_int(value, b);
  bytes_.insert(bytes_.end(), b, b + 2);
}

void LogPayload::putLong(int32_t value) {
  uint8_t b[4];
  st_long(value, b);
  bytes_.insert(bytes_.end(), b, b + 4);
}

// Stores no length; callers put the sizes ahead of the bytes.
void LogPayload::putBytes(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// The closing zero byte marks the end of the text, so "ab" takes three bytes.
void LogPayload::putText(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
}

// Writes three 2-byte fields and then three per part, so a key of two parts takes 6 + 12 = 18
// bytes. The part count is clamped to keep a bad k_nparts from reading beyond k_part, and the
// length sum is computed first because it precedes the parts.
void LogPayload::putKey(const keydesc& kd) {
  const int parts = std::clamp<int>(kd.k_nparts, 0, NPARTS);
  int sum = 0;
  for (int i = 0; i < parts; ++i) sum += kd.k_part[i].kp_leng;
  putInt(kd.k_flags);
  putInt(parts);
  putInt(sum);
  for (int i = 0; i < parts; ++i) {
    putInt(kd.k_part[i].kp_start);
    putInt(kd.k_part[i].kp_leng);
    putInt(kd.k_part[i].kp_type);
  }
}

// Assembles the whole record in the shared buffer and appends it with one write. Returns 1, or 0
// with errno 121. A given txn supplies the link to its previous record and then remembers this
// one, which makes a backward chain: if its last record began at 1000 with length 60, the new one
// stores 1000 and 60.
int isLogWrite(int type, const LogPayload& payload, Transaction* txn) {
  LogState& s = isLogState();
  if (s.fd < 0) return failWith(121);
  const std::size_t length = log_record::kMinLength + payload.bytes().size();
  if (length > static_cast<std::size_t>(log_record::kMaxLength)) return failWith(121);
  const int L = static_cast<int>(length);
  if (s.buffer.size() != static_cast<std::size_t>(log_record::kMaxLength)) {
    s.buffer.assign(log_record::kMaxLength, 0);
  }
  uint8_t* r = s.buffer.data();
  st_int(L, r + log_record::kLength);
  st_int(type, r + log_record::kType);
  st_int(isAudPid(is_getpid()), r + log_record::kProcess);
  st_int(userField(txn), r + log_record::kUser);
  st_long(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)))),
          r + log_record::kTime);
  // 'BW' starts the chain without being linked to anything.
  const bool linked = txn != nullptr && type != kLogBeginWork;
  st_long(linked ? txn->last : 0, r + log_record::kPrevOffset);
  st_int(linked ? txn->lastLength : 0, r + log_record::kPrevLength);
  std::copy(payload.bytes().begin(), payload.bytes().end(), r + log_record::kPayload);
  // The length is repeated in the last two bytes, so a reader standing at a record's end can find
  // its start.
  st_int(L, r + L - 2);

  // Taken only once the record is complete, to hold other processes up no longer than the size
  // query and the write. Each return below releases it.
  const LogAppendLock lock(s.fd);
  if (!lock.locked()) return failWith(121);
  // The size becomes the record's offset, which holds only because no other process following this
  // lock can append before the write.
  const off_t at = is_size(nullptr, s.fd);
  if (at < 0 || at + L > log_record::kMaxOffset) return failWith(121);
  if (!is_write(nullptr, s.fd, r, static_cast<std::size_t>(L), -1)) return failWith(121);
  // The chain moves on only after a successful write; otherwise the next record would link to one
  // that is not in the log.
  if (txn != nullptr) {
    txn->last = static_cast<int32_t>(at);
    txn->lastLength = L;
  }
  return 1;
}

// Lets an operation find out beforehand that its record would be too long, with error 132 instead
// of the writer's 121. The payload size has to include the small fields: an update has 10 bytes
// ahead of its two images.
void isLogRoom(IsamFile& h, std::size_t payload) {
  constexpr auto kRoom = static_cast<std::size_t>(log_record::kMaxLength - log_record::kMinLength);
  if (isLogOn(h) && payload > kRoom) {
    isFail(&h, 132);
  }
}

namespace {

// The transaction a record of the handle is chained into, null when none.
Transaction* chainOf(const IsamFile& h) { return (h.mode & ISM_TRANS) ? isLogTxn() : nullptr; }

void writeOrFail(IsamFile& h, int type, const LogPayload& p, Transaction* txn) {
  if (!isLogWrite(type, p, txn)) failCall(h);
}

// The number is a parameter because a close passes its own instead of asking isAdmDtoI.
LogPayload filePayload(const IsamFile& h, int isfd) {
  LogPayload p;
  p.putInt(isfd);
  p.putInt((h.mode & ISM_VARLEN) ? 1 : 0);
  p.putText(h.name);
  return p;
}

}  // namespace

void isLogImage(IsamFile& h, int type, int32_t recnum, std::span<const uint8_t> image) {
  if (!isLogOn(h)) return;
  LogPayload p;
  p.putInt(isAdmDtoI(&h));
  p.putLong(recnum);
  p.putInt(static_cast<int>(image.size()));
  p.putBytes(image);
  writeOrFail(h, type, p, chainOf(h));
}

// Both sizes precede the images, which may differ in length: 100 bytes before and 80 after give a
// payload of 10 + 180 = 190.
void isLogUpdate(IsamFile& h, int32_t recnum, std::span<const uint8_t> before,
                 std::span<const uint8_t> after) {
  if (!isLogOn(h)) return;
  LogPayload p;
  p.putInt(isAdmDtoI(&h));
  p.putLong(recnum);
  p.putInt(static_cast<int>(before.size()));
  p.putInt(static_cast<int>(after.size()));
  p.putBytes(before);
  p.putBytes(after);
  writeOrFail(h, kLogUpdate, p, chainOf(h));
}

// Passes no transaction, so the record has zero links and a walk back along a transaction's chain
// does not meet it.
void isLogUnique(IsamFile& h, int type, int32_t value) {
  if (!isLogOn(h)) return;
  LogPayload p;
  p.putInt(isAdmDtoI(&h));
  p.putLong(value);
  writeOrFail(h, type, p, nullptr);
}

void isLogIndex(IsamFile& h, int type, const keydesc& kd) {
  if (!isLogOn(h)) return;
  LogPayload p;
  p.putInt(isAdmDtoI(&h));
  p.putKey(kd);
  writeOrFail(h, type, p, nullptr);
}

// Tests the log state directly instead of isLogOn, so ISM_NOLOG on the handle does not suppress
// the record; the handle serves only to report failure.
void isLogErase(IsamFile& h, const std::string& name) {
  const LogState& s = isLogState();
  if (s.fd < 0 || s.suspended > 0) return;
  LogPayload p;
  p.putText(name);
  writeOrFail(h, kLogErase, p, nullptr);
}

void isLogRename(IsamFile& h, const std::string& old_name, const std::string& new_name) {
  const LogState& s = isLogState();
  if (s.fd < 0 || s.suspended > 0) return;
  LogPayload p;
  // The sizes count the closing zero byte: "old" is stored as 4.
  p.putInt(static_cast<int>(old_name.size()) + 1);
  p.putInt(static_cast<int>(new_name.size()) + 1);
  p.putText(old_name);
  p.putText(new_name);
  writeOrFail(h, kLogRename, p, nullptr);
}

// Describes a file replaced by a temporary one as an erase of the name followed by a rename onto
// it. The order matters: an erase coming second would remove the new file. With the log off or
// suspended there is nothing to write, and that counts as success.
bool isLogReplaced(const std::string& name, const std::string& temp) {
  const LogState& s = isLogState();
  if (s.fd < 0 || s.suspended > 0) return true;
  LogPayload erase;
  erase.putText(name);
  LogPayload rename;
  rename.putInt(static_cast<int>(temp.size()) + 1);
  rename.putInt(static_cast<int>(name.size()) + 1);
  rename.putText(temp);
  rename.putText(name);
  return isLogWrite(kLogErase, erase, nullptr) && isLogWrite(kLogRename, rename, nullptr);
}

void isLogOpened(IsamFile& h) {
  if (isLogOn(h)) writeOrFail(h, kLogFileOpen, filePayload(h, isAdmDtoI(&h)), chainOf(h));
  // Set even when nothing was logged; isLogClosed tests the flag and the log's state separately.
  h.log.opened = true;
}

bool isLogReopened(IsamFile& h) {
  return !isLogOn(h) || isLogWrite(kLogFileOpen, filePayload(h, isAdmDtoI(&h)), chainOf(h)) != 0;
}

void isLogClosed(IsamFile& h, int isfd) {
  if (!h.log.opened || !isLogOn(h)) return;
  // Cleared before the write, so a failing close record is not attempted again for this handle.
  h.log.opened = false;
  writeOrFail(h, kLogFileClose, filePayload(h, isfd), chainOf(h));
}

// Writes the build record outside any chain, then a file-open record that joins the caller's
// transaction if the handle has ISM_TRANS. If either write fails, the opened flag is withdrawn and
// no close record will follow.
bool isLogBuild(IsamFile& h, const keydesc& kd) {
  h.log.opened = true;
  if (!isLogOn(h)) return true;
  LogPayload p;
  p.putInt(h.mode);
  p.putInt(h.reclength);
  // For fixed-length files the maximum equals the record length, so 64 is stored twice.
  p.putInt((h.mode & ISM_VARLEN) ? h.maxlength : h.reclength);
  p.putKey(kd);
  p.putText(h.name);
  if (!isLogWrite(kLogBuild, p, nullptr) ||
      !isLogWrite(kLogFileOpen, filePayload(h, isAdmDtoI(&h)), chainOf(h))) {
    h.log.opened = false;
    return false;
  }
  return true;
}

// Both numbers must match, because different processes can use the same isfd.
bool isReplayMarked(const IsamFile& h, int isfd, int pid) {
  return h.log.replayIsfd == isfd && h.log.replayPid == pid;
}

int isTxnInit(int (*function)()) {
  isLogState().userFunction = function;
  return 1;
}

// With a log already open this succeeds and keeps that log, ignoring the new path. A null or empty
// path gives 120, as does a failed open.
int isLogOpen(const char* path) {
  LogState& s = isLogState();
  if (s.fd >= 0) return 1;
  if (path == nullptr || *path == '\0') return failWith(120);
  // The log holds record images: private to the owner, and never reached
  // through a symbolic link put at its name.
  int fd;
  do {
    // O_APPEND places each write at the current end of the file, even after other processes have
    // extended it.
    fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failWith(120);
  s.fd = fd;
  s.path = path;
  s.buffer.assign(log_record::kMaxLength, 0);
  return 1;
}

int isLogClose() {
  LogState& s = isLogState();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.path.clear();
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  return 1;
}

// Needs an open log, else 128. A repeated call by the same user succeeds without a second entry or
// record, so begins do not nest.
int isBegin() {
  LogState& s = isLogState();
  if (s.fd < 0) return failWith(128);
  if (isLogTxn() != nullptr) return 1;
  if (s.transactions.size() == s.transactions.capacity()) {
    s.transactions.reserve(s.transactions.size() + kTableGrowth);
  }
  // The entry must exist before the write, because isLogWrite stores the offset and length of the
  // 'BW' record in it as the chain's first link.
  s.transactions.push_back(Transaction{isLogUser(), 0, 0});
  if (!isLogWrite(kLogBeginWork, LogPayload{}, &s.transactions.back())) {
    // Without its 'BW' the transaction has no chain to walk.
    s.transactions.pop_back();
    return 0;
  }
  return 1;
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int istxninit(int (*userfn)(void)) {
  return isGuard(-1, [&] {
    // The functions behind these entry points report errors through errno, so a value left by an
    // earlier call is cleared first.
    errno = 0;
    return isWrapRet(isTxnInit(userfn));
  });
}

int islogopen(const char* path) {
  return isGuard(-1, [&] {
    errno = 0;
    return isWrapRet(isLogOpen(path));
  });
}

int islogclose(void) {
  return isGuard(-1, [] {
    errno = 0;
    return isWrapRet(isLogClose());
  });
}

int isbegin(void) {
  return isGuard(-1, [] {
    errno = 0;
    return isWrapRet(isBegin());
  });
}

}  // extern "C"

#endif  // !TW_ISAM_PX7
