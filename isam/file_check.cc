// Checking the data file and an index, and rebuilding the data free list or
// an index from the records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/file_ops.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/indexes.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/node.h"
#include "isam/path.h"
#include "isam/record.h"
#include "isam/slots.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Slots are scanned this many bytes at a time.
constexpr std::size_t kScanBytes = 1 << 16;

int32_t dataCount(const IsamFile& h) { return h.freeLists[kDataList - 1].count; }

bool precious(const IsamFile& h) { return (h.flags & kFlagPrecious) != 0; }

off_t slotOffset(const IsamFile& h, int32_t n) {
  return static_cast<off_t>(n - 1) * h.slotLength;
}

// Hands the state byte of every slot from `from` down to 1 to visit, which
// returns false to stop. The slot buffer of the handle is left alone: in
// record order it holds the current record.
template <class Visit>
void scanStates(IsamFile& h, int32_t from, Visit&& visit) {
  const int length = h.slotLength;
  const int32_t per = std::max<int32_t>(1, static_cast<int32_t>(kScanBytes / length));
  std::vector<uint8_t> buffer(static_cast<std::size_t>(per) * length);
  for (int32_t high = from; high >= 1;) {
    const int32_t low = std::max<int32_t>(1, high - per + 1);
    is_read(&h, kKindData, buffer.data(), static_cast<std::size_t>(high - low + 1) * length,
            slotOffset(h, low));
    for (int32_t n = high; n >= low; --n) {
      const std::size_t at = static_cast<std::size_t>(n - low) * length + slot::state(h.reclength);
      if (!visit(n, buffer[at])) return;
    }
    high = low - 1;
  }
}

// Walks a non-empty index from its first entry; the entries counted. The
// handle's remembered position is not touched.
int32_t walkIndex(IsamFile& h, Path& p, int& bits) {
  const int length = p.kd.k_len;
  std::vector<uint8_t> previous(std::max(length, 1));
  std::vector<uint8_t> built(std::max(length, 1));
  std::vector<uint8_t> slotImage(h.slotLength);
  const off_t dataSize = h.reclength > 0 ? is_size(&h, kKindData) : 0;
  int32_t entries = 0;
  isTreeFirst(h, p);
  do {
    const uint8_t* key = p.current->currentKey();
    if (entries > 0 && isKeyCmp(p, previous.data(), key) > 0) bits |= kCheckOrder;
    if (h.reclength > 0) {
      // The entry must lead to a live slot that builds its key: a deleted
      // slot keeps its old bytes, so its state is checked as well.
      const int32_t r = p.current->pointer;
      if (r < 1 || r > dataCount(h) || slotOffset(h, r) + h.slotLength > dataSize) {
        bits |= kCheckMismatch;
      } else {
        is_read(&h, kKindData, slotImage.data(), slotImage.size(), slotOffset(h, r));
        isKeyMake(p, built.data(), slotImage.data());
        if (slotImage[slot::state(h.reclength)] != slot::kLive ||
            (length > 0 && std::memcmp(built.data(), key, length) != 0)) {
          bits |= kCheckMismatch;
        }
      }
    }
    if (length > 0) std::memcpy(previous.data(), key, length);
    ++entries;
  } while (isTreeNext(h, p));
  return entries;
}

// The data free list's chain must consist of free-list nodes of the file
// before its nodes are handed to the index-node list: a damaged head or link
// would otherwise give away nodes that are in use.
void requireDataChain(IsamFile& h) {
  const FreeList& l = h.freeLists[kDataList - 1];
  const int32_t count = h.freeLists[kIndexList - 1].count;
  std::vector<uint8_t> node(h.nodeSize);
  int32_t steps = 0;
  for (int32_t n = l.head; n != 0; n = ld_long(node.data() + free_node::kNext)) {
    if (n < 2 || n > count || ++steps > count) isFail(&h, 105);
    isGetNode(h, node, n);
    if (node[h.nodeSize - kMarkOffset] != kMarkFree[0] ||
        node[h.nodeSize - kMarkOffset + 1] != kMarkFree[1]) {
      isFail(&h, 105);
    }
  }
}

// The root of an index about to be filled again: an empty leaf, written with
// the index. The cached nodes name nodes of the old tree, whose numbers the
// fill hands out again.
void resetRoot(IsamFile& h, Path& p) {
  isCacheEmpty(p);
  Node* root = p.current.get();
  if (root == nullptr || root->up != nullptr || root->number != p.kd.k_rootnode) {
    isFatal(&h, "isrebuild", 2);
  }
  root->split.reset();
  std::fill(root->buffer.begin(), root->buffer.end(), 0);
  st_int(index_node::kEntries, root->buffer.data() + index_node::kUsed);
  isInitInfo(h, *root);
  root->state = NodeState::changed;
}

// After a failed rebuild nothing staged reached the file; the nodes the
// handle read through the stage are read again from the file.
void forgetStaged(IsamFile& h) noexcept {
  try {
    isFreeClear(h, kClearForeign);
    isPathClear(h, kClearForeign);
  } catch (...) {
    // The failure being reported is the rebuild's own.
  }
}

}  // namespace

int isCheckData(IsamFile* h) {
  int bits = 0;
  const int ok = isCall(h, CallKind::read, [&] {
    if (h->reclength == 0) isFail(h, 102);
    isLockRead(*h);
    isUpToDate(*h);
    const int32_t count = dataCount(*h);
    if (kTraits.check_empty_shortcuts && count == 0) {
      isDropLock(*h);
      return 1;
    }
    int32_t live = 0;
    scanStates(*h, count, [&](int32_t, uint8_t state) {
      if (state == slot::kLive) {
        ++live;
        return true;
      }
      if (state == slot::kDeleted) return true;
      bits |= kCheckRecordCorrupt;
      return false;
    });
    if (!precious(*h) && isFreeCount(*h, kDataList) != count - live) bits |= kCheckFreeList;
    isDropLock(*h);
    return 1;
  });
  return ok ? bits : bits | kCheckDataRead;
}

int isCheckIndex(IsamFile* h, int k) {
  // An empty index of a file without records is sound without looking.
  if (kTraits.check_empty_shortcuts && h != nullptr && k >= 1 &&
      k <= static_cast<int>(h->paths.size()) && dataCount(*h) == 0 &&
      h->paths[k - 1]->current != nullptr && isTreeEmpty(*h->paths[k - 1])) {
    return 0;
  }
  int bits = 0;
  const int ok = isCall(h, CallKind::read, [&] {
    if (k < 1 || k > static_cast<int>(h->paths.size())) isFail(h, 102);
    isLockRead(*h);
    isUpToDate(*h);
    Path& p = *h->paths[k - 1];
    p.compareLength = p.kd.k_len;
    const bool empty = isTreeEmpty(p);
    // An empty index still gets the count test: a writer killed in the
    // first insert into an empty index leaves a live record that no index
    // holds, and only the count shows it.
    const int32_t entries = empty ? 0 : walkIndex(*h, p, bits);
    // Masks and null keys leave live records out of an index on purpose.
    if (h->reclength > 0 && !precious(*h) && (h->mode & ISM_MASKED) == 0 &&
        (p.kd.k_flags & ISK_NULLKEY) == 0 &&
        isFreeCount(*h, kDataList) != dataCount(*h) - entries) {
      bits |= kCheckCount;
    }
    isDropLock(*h);
    return 1;
  });
  return ok ? bits : bits | kCheckIndexRead;
}

int isRebuildFree(IsamFile* h, int list) {
  return isCall(h, CallKind::write, [&] {
    isLockWrite(*h);
    isUpToDate(*h);
    if (precious(*h)) {
      isDropLock(*h);
      return 1;
    }
    if (h->reclength == 0) isFail(h, 102);
    if (list == kDataList) requireDataChain(*h);
    // A file that ends inside a slot (as a writer killed while it appended
    // the slot in one write call left it, before any index entry named the
    // slot) gets that slot whole and deleted, so that readers of the file by
    // its size, the storage driver's included, take it again.
    const off_t size = is_size(h, kKindData);
    if (size % h->slotLength != 0) {
      isMakeSlotWhole(*h, static_cast<int32_t>(size / h->slotLength) + 1, size);
    }
    isFreeDrop(*h, list);
    // Highest first, so that the lowest deleted number is handed out first.
    scanStates(*h, dataCount(*h), [&](int32_t n, uint8_t state) {
      if (state == slot::kDeleted) isPutFree(*h, kDataList, n);
      return true;
    });
    isFreeWrite(*h);
    isHeadWrite(*h);
    isDropLock(*h);
    return 1;
  });
}

int isRebuildIdx(IsamFile* h, int k) {
  return isCall(h, CallKind::write, [&] {
    isLockWrite(*h);
    isUpToDate(*h);
    if (k < 1 || k > static_cast<int>(h->paths.size()) || h->reclength == 0) isFail(h, 102);
    const int n = k - 1;
    Path& p = *h->paths[n];
    // Every node of the new tree is staged and written once the index is
    // complete, so that a failure (a duplicate under a unique key) leaves
    // the file as it was.
    NodeStage stage;
    h->stage = &stage;
    try {
      isWipeIdx(*h, n);
      // The root went to the free list last; it comes back first, so the
      // index keeps the root its description names.
      if (isGetFree(*h, kIndexList) != p.kd.k_rootnode) isFatal(h, "isrebuild", 1);
      resetRoot(*h, p);
      isFillIdx(*h, n);
      isPathWrite(*h, n);
      isStageWrite(*h);
      isFreeWrite(*h);
      isHeadWrite(*h);
    } catch (...) {
      h->stage = nullptr;
      forgetStaged(*h);
      throw;
    }
    isDropLock(*h);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(ischeckdata)(int isfd) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    const int bits = isCheckData(h);
    isWrapDone(h, 1);
    return bits;
  });
}

int TW_ISAM_C(ischeckindex)(int isfd, int idx) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    const int bits = isCheckIndex(h, idx);
    isWrapDone(h, 1);
    return bits;
  });
}

}  // extern "C"
