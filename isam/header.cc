#include "isam/header.h"

#include <cstring>

#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/path.h"
#include "isam/system.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kMaxSerialWidth = 8;

int fileFlagsOf(const IsamFile& f) {
  int flags = 0;
  if (f.mode & ISM_MASKED) flags |= header::kFlagMasked;
  if (f.flags & kFlagPrecious) flags |= header::kFlagPrecious;
  if ((f.mode & ISM_VARLEN) && (f.mode & ISM_COMPRESS)) flags |= header::kFlagCompressed;
  return flags;
}

void takeFileFlags(IsamFile& f, int flags) {
  if (flags & header::kFlagMasked) f.mode |= ISM_MASKED;
  if (flags & header::kFlagCompressed) f.mode |= ISM_VARLEN | ISM_COMPRESS;
  if (flags & header::kFlagPrecious) {
    f.flags |= kFlagPrecious;
  } else {
    f.flags &= ~kFlagPrecious;
  }
}

// The audit node, in the build whose header holds one (templates, so that
// the other build never names the accessor).
template <class View>
void loadAudit(IsamFile& f, const View& v) {
  if constexpr (kTraits.header_audit_node) f.auditNode = v.auditNode();
}

template <class View>
void storeAudit(const IsamFile& f, View& v) {
  if constexpr (kTraits.header_audit_node) v.setAuditNode(f.auditNode);
}

// The header's fields lie in its first kFieldsEnd bytes and its last
// kTailBytes (user information, file flags, trailer). The bytes between are
// no field: written as a new file has them and never changed, so loads after
// the first and the comparison below leave them out.
constexpr std::size_t kFieldsEnd = header::kVarlen + 4 * header::kVarlenHeads;
constexpr std::size_t kTailBytes = 16;
static_assert(header::kAuditNode + 4 <= static_cast<int>(kFieldsEnd) &&
              header::kMaxLength + 2 <= static_cast<int>(kFieldsEnd) &&
              header::kUniqueId + 4 <= static_cast<int>(kFieldsEnd));
static_assert(header::userInfo(kMinNodeSize) == kMinNodeSize - static_cast<int>(kTailBytes) &&
              header::fileFlags(kMinNodeSize) >= header::userInfo(kMinNodeSize) + header::kUserInfoSize &&
              static_cast<int>(kFieldsEnd) <= header::userInfo(kMinNodeSize));

std::size_t tailOf(const IsamFile& f) { return static_cast<std::size_t>(f.nodeSize) - kTailBytes; }

// Copies the bytes between the fields from the file's header as mapped: a
// header written whole carries what the file holds there.
void takeMiddle(IsamFile& f, const uint8_t* file) {
  std::memcpy(f.head.data() + kFieldsEnd, file + kFieldsEnd, tailOf(f) - kFieldsEnd);
}

// The header in now differs from the file's only in the highest record
// number (an insert's new number; *count tells whether it does), the lowest
// byte of the highest node number (nodes an insert took) and the change
// counter. The record number lies inside one aligned 8-byte word of the
// file, and the node number's lowest byte shares the counter's word, so each
// is one store into the mapping. The file's header as mapped for writing
// (*file), and whether only those bytes differ. Only the fields are
// compared: the bytes between them are the file's either way (a header that
// goes out whole takes them from the file first).
constexpr std::size_t kNodesLow = header::kIndexCount + 3;

bool countsOnly(IsamFile& f, const uint8_t* now, const uint8_t** file, bool* count) {
  static_assert(header::kDataCount / 8 == (header::kDataCount + 3) / 8);
  static_assert(kNodesLow / 8 == header::kChanges / 8 && kNodesLow + 1 == header::kChanges);
  static_assert(header::kChanges / 8 == (header::kChanges + 3) / 8);
  const auto size = static_cast<std::size_t>(f.nodeSize);
  *file = is_mapped_for_write(&f, kKindIndex, size, 0);
  if (*file == nullptr) return false;
  const uint8_t* was = *file;
  auto same = [&](std::size_t from, std::size_t end) {
    return std::memcmp(was + from, now + from, end - from) == 0;
  };
  if (!same(0, header::kDataCount) || !same(header::kDataCount + 4, kNodesLow) ||
      !same(header::kChanges + 4, kFieldsEnd) || !same(tailOf(f), tailOf(f) + kTailBytes)) {
    return false;
  }
  *count = !same(header::kDataCount, header::kDataCount + 4);
  return true;
}

// The changes countsOnly allowed: the record number, then the nodes' byte
// with the counter, one store each (a writer killed between them has
// reserved a number and changed nothing else, so no cache of the file is out
// of date). A change that takes no number (a rewrite) stores the counter
// alone. Each goes into the mapping the comparison just used.
void storeCounts(IsamFile& f, const uint8_t* file, const uint8_t* now, bool count) {
  const auto size = static_cast<std::size_t>(f.nodeSize);
  auto store = [&](std::size_t first, std::size_t last) {
    if (!is_store_in_word(file, now, 0, size, first, last)) {
      is_write_changed(&f, kKindIndex, now + first, last - first + 1, static_cast<off_t>(first));
    }
  };
  if (count) store(header::kDataCount, header::kDataCount + 3);
  store(kNodesLow, header::kChanges + 3);
}

}  // namespace

void isMakeHead(IsamFile& f) {
  f.head.assign(f.nodeSize, 0);
  HeaderView v(f.head);
  v.writeConstants();
  v.setNodeSize(f.nodeSize);
  v.setSerialWidth(f.serialWidth);
  v.setRecordLength(f.reclength);
  v.setMaxLength(f.maxlength);
  v.setFileFlags(fileFlagsOf(f));
  f.freeLists[kIndexList - 1].count = 1;
  v.setIndexCount(1);
  f.uniqueId = 1;
  v.setUniqueId(1);
}

void isLoadHead(IsamFile& f) {
  const bool first = f.head.empty();
  if (first) {
    uint8_t size[2];
    is_read(&f, kKindIndex, size, sizeof size, header::kNodeSizeMinus1);
    const int ns = ldMint(size, 2) + 1;
    if (ns < kMinNodeSize) isFail(&f, 105);
    f.nodeSize = ns;
    f.head.assign(ns, 0);
  }
  const uint8_t* file = nullptr;
  if (!first && f.stage == nullptr) {
    file = f.maps[kKindIndex - 1].view(f.fd[kKindIndex - 1], f.head.size(), 0);
  }
  if (file != nullptr) {
    // The fields alone: the bytes between them never change.
    std::memcpy(f.head.data(), file, kFieldsEnd);
    std::memcpy(f.head.data() + tailOf(f), file + tailOf(f), kTailBytes);
  } else {
    isGetNode(f, f.head, 1);
  }
  const HeaderView v(f.head);
  if (first) {
    f.kdscCount = v.kdscCount();
    f.serialWidth = v.serialWidth();
    f.firstKdsc = v.firstKdsc();
    f.reclength = v.recordLength();
    f.maxlength = v.maxLength();
    if (f.serialWidth < 0 || f.serialWidth > kMaxSerialWidth || f.firstKdsc < 0) isFail(&f, 105);
  }
  FreeList& index = f.freeLists[kIndexList - 1];
  FreeList& data = f.freeLists[kDataList - 1];
  index.head = v.indexFree();
  index.count = v.indexCount();
  data.head = v.dataFree();
  data.count = v.dataCount();
  f.uniqueId = v.uniqueId();
  f.changes = v.changes();
  // Every load: another process may have made the audit node since.
  loadAudit(f, v);
  takeFileFlags(f, v.fileFlags());
  if (index.head < 0 || index.count < 1 || data.head < 0 || data.count < 0) isFail(&f, 105);
}

void isHeadWrite(IsamFile& f) {
  HeaderView v(f.head);
  const FreeList& index = f.freeLists[kIndexList - 1];
  const FreeList& data = f.freeLists[kDataList - 1];
  v.setIndexFree(index.head);
  v.setIndexCount(index.count);
  v.setDataFree(data.head);
  v.setDataCount(data.count);
  v.setUniqueId(f.uniqueId);
  storeAudit(f, v);
  f.changes = static_cast<int32_t>(static_cast<uint32_t>(f.changes) + 1u);
  v.setChanges(f.changes);
  v.setFileFlags(fileFlagsOf(f));
  bool count = false;
  const uint8_t* file = nullptr;
  if (f.stage == nullptr && countsOnly(f, f.head.data(), &file, &count)) {
    storeCounts(f, file, f.head.data(), count);
    return;
  }
  if (file != nullptr) takeMiddle(f, file);
  isPutNode(f, f.head, 1);
}

void isHeadPut(IsamFile& f, std::span<const uint8_t> node) {
  if (static_cast<int>(node.size()) != f.nodeSize) isFatal(&f, "isnode", 11);
  bool count = false;
  const uint8_t* file = nullptr;
  if (f.stage == nullptr && countsOnly(f, node.data(), &file, &count)) {
    storeCounts(f, file, node.data(), count);
    return;
  }
  isPutNode(f, node, 1);
}

void isHeadKdsc(IsamFile& f) {
  HeaderView v(f.head);
  f.kdscCount = static_cast<int>(f.paths.size()) + ((f.flags & kFlagRecordOrder) ? 1 : 0);
  v.setKdscCount(f.kdscCount);
  v.setFirstKdsc(f.firstKdsc);
}

void isReloadHead(IsamFile& f) {
  const int32_t seen = f.changes;
  isLoadHead(f);
  // A read made without the lock that met a writer may have loaded nodes
  // of a change in progress.
  f.unlockedValid = false;
  if (f.changes != seen || f.unlockedLost) {
    f.unlockedLost = false;
    isPathClear(f, kClearForeign);
    isFreeClear(f, kClearForeign);
    isVLstale(f);
  }
}

void isUpToDate(IsamFile& f) {
  if ((f.mode & ISM_EXCLLOCK) == 0) isReloadHead(f);
}

int isUserInfo(IsamFile* f, int operation, uint8_t* area) {
  return isCall(f, CallKind::control, [&] {
    if ((operation != 0 && operation != 1) || area == nullptr) isFail(f, 102);
    if (operation == 0) {
      isLockRead(*f);
      isUpToDate(*f);
      const auto info = HeaderView(f->head).userInfo();
      std::memcpy(area, info.data(), info.size());
    } else {
      isLockWrite(*f);
      isUpToDate(*f);
      const auto info = HeaderView(f->head).userInfo();
      std::memcpy(info.data(), area, info.size());
      isHeadWrite(*f);
    }
    isDropLock(*f);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS
