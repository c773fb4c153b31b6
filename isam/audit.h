// The audit trail: an audit node of the index file names an append-only
// audit file and says whether auditing is on; every record added, deleted or
// rewritten then appends an entry with time, process, user, record number and
// the record image. Standard build only: in the other build the hooks do
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/file.h"
#include "isam/id16.h"

namespace tw::isam::TW_ISAM_NS {

// isaudit modes
inline constexpr int kAuditSetName = 0;  // ISA_SETNAME
inline constexpr int kAuditGetName = 1;  // ISA_GETNAME
inline constexpr int kAuditStart = 2;    // ISA_START
inline constexpr int kAuditStop = 3;     // ISA_STOP
inline constexpr int kAuditInfo = 4;     // ISA_INFO

// Audit node: name length + 4 (2), state (2), name with its NUL (65).
namespace audit_node {
inline constexpr int kLength = 0;
inline constexpr int kState = 2;
inline constexpr int kName = 4;
inline constexpr int kMaxName = 64;
inline constexpr int kSize = kName + kMaxName + 1;  // 69 bytes kept on the handle
}  // namespace audit_node

// Audit entry head: type (2), time (4), process (2), user (2), record (4);
// variable-length files add the whole length (2).
namespace audit_entry {
inline constexpr int kType = 0;
inline constexpr int kTime = 2;
inline constexpr int kProcess = 6;
inline constexpr int kUser = 8;
inline constexpr int kRecord = 10;
inline constexpr int kHeadSize = 14;
inline constexpr int kLengthSize = 2;
}  // namespace audit_entry

// Entry types
inline constexpr char kAuditAdded[] = "aa";
inline constexpr char kAuditDeleted[] = "dd";
inline constexpr char kAuditBefore[] = "rr";  // the record before a rewrite
inline constexpr char kAuditAfter[] = "ww";   // the record after a rewrite

// isaudit: sets or reads the audit node (modes above). Write kind, under the
// exclusive operation lock.
int isAudit(IsamFile* h, char* text, int mode);

// Hooks of the record operations, inside their call. isAudInit opens the
// audit file when the file has an audit node and auditing is on; the others
// do nothing unless it is open. isAudDone closes it.
void isAudInit(IsamFile& h);
void isAudHead(IsamFile& h, const char* type, int32_t recnum);
void isAudVLen(IsamFile& h, int length);
void isAudBody(IsamFile& h, const uint8_t* bytes, std::size_t length);
void isAudDone(IsamFile& h) noexcept;

// Opens the audit file for one change and closes it however the change ends.
class AuditScope {
 public:
  explicit AuditScope(IsamFile& h) : h_(h) { isAudInit(h_); }
  ~AuditScope() { isAudDone(h_); }
  AuditScope(const AuditScope&) = delete;
  AuditScope& operator=(const AuditScope&) = delete;

 private:
  IsamFile& h_;
};

}  // namespace tw::isam::TW_ISAM_NS
