#include <cstring>
#include <vector>

#include "isam/btree.h"
#include "isam/call_interface.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/header.h"
#include "isam/index_lock.h"
#include "isam/indexes.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/path.h"
#include "isam/slots.h"
#include "isam/txnlog.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

int usedOf(IsamFile& f, const std::vector<uint8_t>& node) {
  const int used = ldMint(node.data() + kdsc_node::kUsed, 2);
  if (used < kdsc_node::kEntries || used > f.nodeSize - 4) isFail(&f, 105);
  return used;
}

// The handle's view of its indexes before an add, restored when it fails.
struct IndexState {
  explicit IndexState(const IsamFile& f)
      : count(static_cast<int>(f.paths.size())),
        curidx(f.curidx),
        flags(f.flags),
        firstKdsc(f.firstKdsc),
        kdscCount(f.kdscCount) {}

  // Runs while a failure unwinds. A failure raised on the handle has already
  // dropped the call's changed nodes; one recorded only by the call's frame
  // (the key codec's, an exception from outside) has not, so the new path's
  // changes are dropped here before it goes.
  void restore(IsamFile& f) const noexcept {
    try {
      while (static_cast<int>(f.paths.size()) > count) {
        Path& p = *f.paths.back();
        isDropPathChanges(p);
        isFreeIndex(f, static_cast<int>(f.paths.size()) - 1);
      }
    } catch (...) {
      // The failure being reported is the one that counts.
    }
    f.curidx = curidx;
    f.flags = flags;
    f.firstKdsc = firstKdsc;
    f.kdscCount = kdscCount;
  }

  int count;
  int curidx;
  int flags;
  int32_t firstKdsc;
  int kdscCount;
};

}  // namespace

void isMakeIndex(IsamFile& f, const keydesc& description) {
  keydesc kd = description;
  const int length = kdscEntryLength(kd);
  if (kd.k_nparts > 0 && f.paths.size() >= static_cast<std::size_t>(kMaxIndexes)) isFail(&f, 103);

  // The last node of the chain takes the entry while it has room.
  std::vector<uint8_t> node(f.nodeSize, 0);
  int32_t last = 0;
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t visited = 0;
  for (int32_t n = f.firstKdsc; n != 0; n = ld_long(node.data() + kdsc_node::kNext)) {
    if (++visited > limit) isFail(&f, 105);  // a chain longer than the file has nodes
    isGetNode(f, node, n);
    last = n;
  }
  int used = last != 0 ? usedOf(f, node) : 0;
  if (last == 0 || used + length > f.nodeSize - 4) {
    const int32_t fresh = isGetFree(f, kIndexList);
    if (last != 0) {
      st_long(fresh, node.data() + kdsc_node::kNext);
      isPutNode(f, node, last);
    } else {
      f.firstKdsc = fresh;
    }
    node.assign(f.nodeSize, 0);
    isMarkNode(f, node, kMarkKdsc[0], kMarkKdsc[1]);
    used = kdsc_node::kEntries;
    last = fresh;
  }

  kd.k_rootnode = kd.k_nparts > 0 ? isGetFree(f, kIndexList) : 0;
  kdscEncode(kd, node.data() + used);
  used += length;
  st_int(used, node.data() + kdsc_node::kUsed);
  isPutNode(f, node, last);

  if (kd.k_nparts == 0) {
    f.flags |= kFlagRecordOrder;
  } else {
    std::vector<uint8_t> root(f.nodeSize, 0);
    st_int(index_node::kEntries, root.data() + index_node::kUsed);
    isPutNode(f, root, kd.k_rootnode);
    f.paths.push_back(isPathMake(f, kd));
    isPathIns(f, *f.paths.back(), kd.k_rootnode);
  }
  isHeadKdsc(f);
}

void isFillIdx(IsamFile& f, int n) {
  if (n < 0 || n >= static_cast<int>(f.paths.size())) isFatal(&f, "isindex", 10);
  if (f.reclength <= 0) return;
  Path& p = *f.paths[n];
  std::vector<uint8_t> key(std::max<int>(p.kd.k_len, 1));
  const int32_t count = f.freeLists[kDataList - 1].count;
  for (int32_t r = 1; r <= count; ++r) {
    isGetData(f, nullptr, r);
    if (f.record[slot::state(f.reclength)] != slot::kLive) continue;
    if (f.mode & ISM_MASKED) {
      const auto mask = static_cast<uint32_t>(ld_long(f.record.data() + slot::mask(f.slotLength)));
      if ((mask >> n) & 1u) continue;
    }
    isKeyMake(p, key.data(), f.record.data());
    if (isKeyNull(p, key.data())) continue;
    isTreeInsert(f, p, key.data(), r);
    isPathWrite(f, n);
  }
}

int isAddIndex(IsamFile* f, const keydesc* kd, KeySource from) {
  return isCall(f, CallKind::write, [&] {
    if (kd == nullptr) isFail(f, 102);
    // A description without parts makes no index to fill.
    if (kd->k_nparts == 0) isFail(f, 109);
    if (!f->paths.empty()) {
      if (f->reclength == 0) isFail(f, 102);
      if (f->paths.size() >= static_cast<std::size_t>(kMaxAddedIndexes)) isFail(f, 103);
      // Under index masks the same description may come again: the masks
      // tell its records apart.
      if ((f->mode & ISM_MASKED) == 0 && isFindIndex(*f, *kd) >= 0) isFail(f, 108);
    }
    if (!isTestNewIndex(*f, *kd, from)) isFail(f, 103);

    ExclusiveSection exclusive(*f);
    isUpToDate(*f);
    // Nothing reaches the file until the index is complete: the entry, the
    // root and the filled tree are staged and written with the free lists
    // and the header at the end.
    const IndexState before(*f);
    NodeStage stage;
    f->stage = &stage;
    try {
      isMakeIndex(*f, *kd);
      // Record order, selected by the number past the last index, stays
      // selected.
      if (before.curidx == before.count) f->curidx = before.count + 1;
      isFillIdx(*f, static_cast<int>(f->paths.size()) - 1);
      isStageWrite(*f);
      isFreeWrite(*f);
      isHeadWrite(*f);
    } catch (...) {
      before.restore(*f);
      f->stage = nullptr;
      throw;
    }
    exclusive.end();
    if constexpr (kTraits.has_log) isLogIndex(*f, kLogCreateIndex, *kd);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS

using namespace tw::isam::TW_ISAM_NS;

extern "C" {

int TW_ISAM_C(isaddindex)(int isfd, struct keydesc* kd) {
  return isGuard(-1, [&] {
    IsamFile* h = isWrapInit(isfd);
    if (h == nullptr) return -1;
    return isWrapDone(h, isAddIndex(h, kd));
  });
}

}  // extern "C"
