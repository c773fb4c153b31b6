#include "isam/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/path.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// The audit file's descriptor slot; none in a build without the audit trail.
template <class File>
int* auditSlot(File& h) {
  if constexpr (kTraits.has_audit && kTraits.descriptor_kinds >= kKindAudit) {
    return &h.fd[kKindAudit - 1];
  } else {
    return nullptr;
  }
}

bool auditOpen(IsamFile& h) {
  const int* fd = auditSlot(h);
  return fd != nullptr && *fd >= 0;
}

// The handle's copy of the audit node: kept while the header's change
// counter has not moved since it was read (any change by any handle or
// process moves it), else read again.
std::vector<uint8_t>& loadAudit(IsamFile& h) {
  if (!h.audit.empty() && h.auditChanges == h.changes && h.auditCached == h.auditNode) {
    return h.audit;
  }
  h.audit.clear();
  std::vector<uint8_t> node(h.nodeSize, 0);
  isGetNode(h, node, h.auditNode);
  if (node[h.nodeSize - 2] != kMarkAudit) isFail(&h, 105);
  node.resize(audit_node::kSize);
  node[audit_node::kSize - 1] = 0;  // the name is NUL-terminated within 65 bytes
  h.audit = std::move(node);
  h.auditChanges = h.changes;
  h.auditCached = h.auditNode;
  return h.audit;
}

std::string storedName(const std::vector<uint8_t>& a) {
  const char* name = reinterpret_cast<const char*>(a.data() + audit_node::kName);
  return std::string(name, ::strnlen(name, audit_node::kMaxName));
}

// Writes the node (a new one from the index free list when there is none);
// the header, rewritten by the caller, names it.
void storeAudit(IsamFile& h, const std::vector<uint8_t>& a) {
  h.audit.clear();
  const bool fresh = h.auditNode == 0;
  const int32_t n = fresh ? isGetFree(h, kIndexList) : h.auditNode;
  std::vector<uint8_t> node(h.nodeSize, 0);
  if (!fresh) isGetNode(h, node, n);
  std::memcpy(node.data(), a.data(), audit_node::kSize);
  node[h.nodeSize - 2] = kMarkAudit;
  // A fresh node may be the index-node list's head node itself.
  if (fresh) isReleaseHeads(h, [n](int32_t m) { return m == n; });
  isPutNode(h, node, n);
  h.auditNode = n;
}

void append(IsamFile& h, const uint8_t* bytes, std::size_t length) {
  if (length > 0) is_write(&h, kKindAudit, bytes, length, -1);
}

}  // namespace

int isAudit(IsamFile* h, char* text, int mode) {
  return isCall(h, CallKind::write, [&] {
    if constexpr (!kTraits.has_audit) isFail(h, 102);
    if (text == nullptr || mode < kAuditSetName || mode > kAuditInfo) isFail(h, 102);
    isLockWrite(*h);
    isUpToDate(*h);
    std::vector<uint8_t> a(audit_node::kSize, 0);
    if (h->auditNode != 0) {
      a = loadAudit(*h);
    } else if (mode != kAuditSetName) {
      isFail(h, 102);
    }
    bool store = true;
    switch (mode) {
      case kAuditSetName: {
        const std::size_t length = ::strnlen(text, audit_node::kMaxName + 1);
        if (length > static_cast<std::size_t>(audit_node::kMaxName)) isFail(h, 114);
        std::memset(a.data() + audit_node::kName, 0, audit_node::kMaxName + 1);
        std::memcpy(a.data() + audit_node::kName, text, length);
        stMint(a.data() + audit_node::kLength, 2, static_cast<int32_t>(length) + 4);
        break;
      }
      case kAuditGetName: {
        const std::string name = storedName(a);
        std::memcpy(text, name.c_str(), name.size() + 1);
        store = false;
        break;
      }
      case kAuditStart:
      case kAuditStop:
        stMint(a.data() + audit_node::kState, 2, mode == kAuditStart ? 1 : 0);
        break;
      default:  // kAuditInfo
        text[0] = static_cast<char>(ldMint(a.data() + audit_node::kState, 2) == 1 ? 1 : 0);
        store = false;
        break;
    }
    if (store) {
      storeAudit(*h, a);
      isFreeWrite(*h);
      isHeadWrite(*h);
    }
    isDropLock(*h);
    return 1;
  });
}

void isAudInit(IsamFile& h) {
  if (!kTraits.has_audit || h.auditNode == 0) return;
  const std::vector<uint8_t>& a = loadAudit(h);
  if (ldMint(a.data() + audit_node::kState, 2) != 1 || auditOpen(h)) return;
  const std::string name = makename(storedName(a), kKindAudit);
  // Created private to the owner; a symbolic link at the name is refused
  // rather than followed.
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) isFail(&h, errno, kIoCreate + kKindAudit);
  *auditSlot(h) = fd;
}

void isAudHead(IsamFile& h, const char* type, int32_t recnum) {
  if (!auditOpen(h)) return;
  uint8_t e[audit_entry::kHeadSize];
  e[audit_entry::kType] = static_cast<uint8_t>(type[0]);
  e[audit_entry::kType + 1] = static_cast<uint8_t>(type[1]);
  // Seconds of the system clock, as the low 32 bits of an unsigned count.
  const auto now = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  stMint(e + audit_entry::kTime, 4, static_cast<int32_t>(now));
  stMint(e + audit_entry::kProcess, 2, isAudPid(is_getpid()));
  stMint(e + audit_entry::kUser, 2, isAudUid(is_getuid()));
  stMint(e + audit_entry::kRecord, 4, recnum);
  append(h, e, sizeof e);
}

void isAudVLen(IsamFile& h, int length) {
  if (!auditOpen(h)) return;
  uint8_t e[audit_entry::kLengthSize];
  stMint(e, 2, length);
  append(h, e, sizeof e);
}

void isAudBody(IsamFile& h, const uint8_t* bytes, std::size_t length) {
  if (!auditOpen(h)) return;
  append(h, bytes, length);
}

void isAudDone(IsamFile& h) noexcept {
  int* fd = auditSlot(h);
  if (fd == nullptr || *fd < 0) return;
  ::close(*fd);
  *fd = -1;
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

#if !TW_ISAM_PX7
extern "C" int isaudit(int isfd, char* name, int mode) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isAudit(h, name, mode));
  });
}
#endif
