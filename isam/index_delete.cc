#include <cstring>
#include <vector>

#include "isam/btree_node.h"
#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/index_lock.h"
#include "isam/indexes.h"
#include "isam/layout.h"
#include "isam/path.h"
#include "isam/txnlog.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

// Frees the subtree under node n (read from the file, so that the path's
// cache keeps no object of a freed number), children in entry order first.
void wipe(IsamFile& f, const Path& p, int32_t n, int level) {
  if (n < 2) isFail(&f, 105);
  std::vector<uint8_t> buffer(f.nodeSize);
  isGetNode(f, buffer, n);
  const int used = ldMint(buffer.data() + index_node::kUsed, 2);
  const int stored = static_cast<int8_t>(buffer[index_node::level(f.nodeSize)]);
  // Levels fall by one on the way down; anything else is a damaged tree.
  if (used < index_node::kEntries || used > f.nodeSize - kMarkOffset ||
      (level >= 0 && stored != level) || stored < 0) {
    isFail(&f, 105);
  }
  if (stored > 0) {
    const NodeImage image{buffer, used, stored};
    for (int start : isEntryStarts(p, image)) {
      wipe(f, p, isEntryAt(p, image, start).pointer, stored - 1);
    }
  }
  isPutFree(f, kIndexList, n);
}

}  // namespace

void isWipeIdx(IsamFile& f, int n) {
  if (n < 0 || n >= static_cast<int>(f.paths.size())) isFatal(&f, "isindex", 20);
  Path& p = *f.paths[n];
  while (isPathDown(f, p)) {
  }
  wipe(f, p, p.kd.k_rootnode, -1);
}

void isDropIndex(IsamFile& f, int n) {
  std::vector<uint8_t> node(f.nodeSize);
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t visited = 0;
  int seen = 0;
  for (int32_t number = f.firstKdsc; number != 0;
       number = ld_long(node.data() + kdsc_node::kNext)) {
    if (++visited > limit) isFail(&f, 105);
    isGetNode(f, node, number);
    const int used = ldMint(node.data() + kdsc_node::kUsed, 2);
    if (used < kdsc_node::kEntries || used > f.nodeSize - 4) isFail(&f, 105);
    for (int at = kdsc_node::kEntries; at < used;) {
      const int length = ldMint(node.data() + at + kdsc_entry::kLength, 2);
      if (length < kdsc_entry::kParts || at + length > used) isFail(&f, 105);
      // Entries without parts (record order) are not counted among indexes.
      if (length > kdsc_entry::kParts && seen++ == n) {
        std::memmove(node.data() + at, node.data() + at + length, used - at - length);
        std::memset(node.data() + used - length, 0, length);
        st_int(used - length, node.data() + kdsc_node::kUsed);
        isPutNode(f, node, number);
        return;
      }
      at += length;
    }
  }
  isFail(&f, 105);
}

int isDelIndex(IsamFile* f, const keydesc* kd) {
  return isCall(f, CallKind::write, [&] {
    if (kd == nullptr) isFail(f, 102);
    const int count = static_cast<int>(f->paths.size());
    // A file keeps at least one way of reading it in order.
    const bool recordOrder = (f->flags & kFlagRecordOrder) != 0;
    if ((recordOrder && count == 0) || (!recordOrder && count == 1)) isFail(f, 109);
    if (kd->k_nparts == 0) isFail(f, 103);
    const int n = isFindIndex(*f, *kd);
    if (n < 0) isFail(f, 103);

    ExclusiveSection exclusive(*f);
    isUpToDate(*f);
    // The entry's node is written once the tree is wiped, so that a failure
    // before that leaves the file and the handle as they were.
    NodeStage stage;
    f->stage = &stage;
    try {
      isWipeIdx(*f, n);
      isDropIndex(*f, n);
      isStageWrite(*f);
    } catch (...) {
      f->stage = nullptr;
      throw;
    }
    isFreeIndex(*f, n);
    isHeadKdsc(*f);
    isFreeWrite(*f);
    isHeadWrite(*f);
    exclusive.end();
    if constexpr (kTraits.has_log) isLogIndex(*f, kLogDeleteIndex, *kd);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(isdelindex)(int isfd, struct keydesc* kd) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isDelIndex(h, kd));
  });
}

}  // extern "C"
