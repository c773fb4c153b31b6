// The transaction log (standard build only): one append-only log file per
// process receives a record of every change (builds, erases, renames, index
// changes, unique ids, inserts, deletes, updates, opens and closes), framed
// by begin, commit and rollback records. Rollback undoes a transaction from
// its own records, newest first; replay (isRecover) redoes the whole log and
// undoes the transactions that were rolled back.
//
// Record (big-endian; int 2 bytes, long 4 bytes): length L (2), type (2, two
// letters), process (2), user (2), time (4), log offset (4) and length (2) of
// the previous record of the same transaction (0 when not chained), payload,
// L again (2). The second build has none of this; its calls of the hooks are
// discarded at compile time (kTraits.has_log).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Record types: their two letters as a big-endian int.
inline constexpr int kLogBeginWork = 0x4257;     // "BW"
inline constexpr int kLogCommitWork = 0x4357;    // "CW"
inline constexpr int kLogRollbackWork = 0x5257;  // "RW"
inline constexpr int kLogFileOpen = 0x464F;      // "FO"
inline constexpr int kLogFileClose = 0x4643;     // "FC"
inline constexpr int kLogBuild = 0x4255;         // "BU"
inline constexpr int kLogErase = 0x4552;         // "ER"
inline constexpr int kLogRename = 0x5245;        // "RE"
inline constexpr int kLogCreateIndex = 0x4349;   // "CI"
inline constexpr int kLogDeleteIndex = 0x4449;   // "DI"
inline constexpr int kLogSetUnique = 0x5355;     // "SU"
inline constexpr int kLogUniqueId = 0x554E;      // "UN"
inline constexpr int kLogDelete = 0x4445;        // "DE"
inline constexpr int kLogInsert = 0x494E;        // "IN"
inline constexpr int kLogUpdate = 0x5550;        // "UP"

bool isLogKnownType(int type);

// Record head offsets
namespace log_record {
inline constexpr int kLength = 0;
inline constexpr int kType = 2;
inline constexpr int kProcess = 4;
inline constexpr int kUser = 6;
inline constexpr int kTime = 8;
inline constexpr int kPrevOffset = 12;
inline constexpr int kPrevLength = 16;
inline constexpr int kPayload = 18;
inline constexpr int kHeadSize = 18;
inline constexpr int kMinLength = 20;     // head and trailing length
inline constexpr int kMaxLength = 65535;  // the work buffer
inline constexpr off_t kMaxOffset = 0x7FFFFFFF;
}  // namespace log_record

// Payload bytes of an 'IN' or 'DE' record beyond the image, and of an 'UP'
// record beyond its two images: isfd, record number, length(s).
inline constexpr std::size_t kLogImageExtra = 2 + 4 + 2;
inline constexpr std::size_t kLogUpdateExtra = 2 + 4 + 2 + 2;

// One transaction of the transaction table.
struct Transaction {
  uint16_t user = 0;
  int32_t last = 0;     // log offset of its last chained record (at first its 'BW')
  int lastLength = 0;   // and that record's length
};

// Process-wide log state.
struct LogState {
  int fd = -1;  // the log file, -1 while closed
  std::string path;
  std::vector<uint8_t> buffer;    // the work buffer, kMaxLength bytes while open
  int (*userFunction)() = nullptr;
  bool replaying = false;
  int suspended = 0;  // logging switched off (rollback, commit, replay) while > 0
  std::vector<Transaction> transactions;
};
LogState& isLogState();

// Switches logging off for the life of the object.
class LogSuspended {
 public:
  LogSuspended() { ++isLogState().suspended; }
  ~LogSuspended() { --isLogState().suspended; }
  LogSuspended(const LogSuspended&) = delete;
  LogSuspended& operator=(const LogSuspended&) = delete;
};

// The caller's user number: the registered function's, else 0.
uint16_t isLogUser();
// The caller's transaction, null when it has none.
Transaction* isLogTxn();

// True when changes through the handle are logged: the log is open, logging
// is not switched off and the handle is not ISM_NOLOG.
bool isLogOn(const IsamFile& h);
// True when the handle is part of the caller's transaction (ISM_TRANS).
bool isLogInTxn(const IsamFile& h);

// A payload being built for a record.
class LogPayload {
 public:
  void putInt(int value);
  void putLong(int32_t value);
  void putBytes(std::span<const uint8_t> bytes);
  void putText(const std::string& text);  // with its NUL
  void putKey(const keydesc& kd);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Appends a record: byte 0 of the log locked (waiting) around the append.
// Chained into txn when given (its last record moves to this one). 1, or 0
// with errno 121 when it cannot be written (the log is closed, the record
// does not fit, the offset passes 0x7FFFFFFF, the write fails).
int isLogWrite(int type, const LogPayload& payload, Transaction* txn);

// Fails the call with 132 when a record of this many payload bytes would not
// fit the work buffer while the handle's changes are logged.
void isLogRoom(IsamFile& h, std::size_t payload);

// Hooks of the operations. Each writes its record when the handle's changes
// are logged and fails the call with 121 when it cannot be written; the
// change itself stays.
void isLogImage(IsamFile& h, int type, int32_t recnum, std::span<const uint8_t> image);  // IN, DE
void isLogUpdate(IsamFile& h, int32_t recnum, std::span<const uint8_t> before,
                 std::span<const uint8_t> after);
void isLogUnique(IsamFile& h, int type, int32_t value);  // SU, UN
void isLogIndex(IsamFile& h, int type, const keydesc& kd);  // CI, DI
// ER and RE, written whenever the log is open (h is the private handle).
void isLogErase(IsamFile& h, const std::string& name);
void isLogRename(IsamFile& h, const std::string& old_name, const std::string& new_name);
// A cluster's end: the pair temp has replaced the pair name ('ER' of name,
// then 'RE' of temp to name), written unless the log is closed or off. False
// with errno 121 when they cannot be written.
bool isLogReplaced(const std::string& name, const std::string& temp);
// The 'FO' of a handle opened while the log was switched off; true when it
// was written or the handle is not logged.
bool isLogReopened(IsamFile& h);
// FO at the end of an open; FC after the close of a handle whose open
// completed (isfd is the descriptor it had).
void isLogOpened(IsamFile& h);
void isLogClosed(IsamFile& h, int isfd);
// BU and FO after a build; false with errno 121 when they cannot be written.
bool isLogBuild(IsamFile& h, const keydesc& kd);

// True when the handle was opened by the replay for this logged isfd and
// process number.
bool isReplayMarked(const IsamFile& h, int isfd, int pid);

// The calls.
int isTxnInit(int (*function)());
int isLogOpen(const char* path);
int isLogClose();
int isBegin();
int isCommit();
int isRollBack();
int isRecover();
// Closes every handle the last replay opened.
void isRecoverEnd();

}  // namespace tw::isam::TW_ISAM_NS
