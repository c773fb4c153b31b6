/*
 * Rebuilds the handle's search paths from the key-description chain, releases them and finds them
 * by description. A path's position in f.paths is its index number, in chain order; an entry
 * without parts takes no number and only sets the record order flag. Releasing a path shifts the
 * later numbers, so f.curidx is adjusted with it.
 */
#include "isam/indexes.h"

#include <algorithm>
#include <vector>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

void isLoadIndexes(IsamFile& f) {
  isFreeIndex(f, static_cast<int>(f.paths.size()));
  f.flags &= ~kFlagRecordOrder;
  std::vector<uint8_t> node(f.nodeSize);
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t visited = 0;
  for (int32_t n = f.firstKdsc; n != 0; n = ld_long(node.data() + kdsc_node::kNext)) {
    if (++visited > limit) isFail(&f, 105);  // a chain longer than the file has nodes
    isGetNode(f, node, n);
    const int used = ldMint(node.data() + kdsc_node::kUsed, 2);
    if (used < kdsc_node::kEntries || used > f.nodeSize - 4) isFail(&f, 105);
    for (int at = kdsc_node::kEntries; at < used;) {
      keydesc kd;
      const std::span<const uint8_t> entry(node.data() + at, used - at);
      const int parts = kdscDecode(entry, kd);
      if (parts < 0) isFail(&f, 105);
      if (parts > NPARTS) isFail(&f, kTraits.too_many_parts_corrupt ? 105 : 103);
      if (!isTestIndex(f, kd)) isFail(&f, 103);
      if (kd.k_nparts == 0) {
        f.flags |= kFlagRecordOrder;
      } else {
        if (f.paths.size() >= static_cast<std::size_t>(kMaxIndexes)) isFail(&f, 103);
        if (kd.k_rootnode < 2) isFail(&f, 105);
        f.paths.push_back(isPathMake(f, kd));
        isPathIns(f, *f.paths.back(), kd.k_rootnode);
      }
      at += ldMint(entry.data() + kdsc_entry::kLength, 2);
    }
  }
}

void isFreeIndex(IsamFile& f, int n) {
  const int count = static_cast<int>(f.paths.size());
  if (n < 0 || n > count) isFatal(&f, "isindex", 1);
  if (n == count) {
    // Looked at before clear() destroys the paths, but reported after it, so the handle holds none
    // when isFatal is called.
    const bool changed = std::any_of(f.paths.begin(), f.paths.end(),
                                     [](const auto& p) { return isPathChanged(*p); });
    f.paths.clear();
    if (changed) isFatal(&f, "isindex", 2);
    return;
  }
  // Taken out of the list first, so that f.paths and f.curidx agree again before isPathFree runs.
  std::unique_ptr<Path> gone = std::move(f.paths[n]);
  f.paths.erase(f.paths.begin() + n);
  // Later indexes and record order move down; the last index, deleted while
  // current, hands over to the one before it.
  const int left = count - 1;
  // Of three indexes (left is 2), curidx 2 becomes 1 whichever is deleted, record order at 3
  // becomes 2, and 0 stays 0.
  if (f.curidx > n || (f.curidx == left && f.curidx > 0)) --f.curidx;
  isPathFree(f, *gone);
}

int isFindIndex(const IsamFile& f, const keydesc& kd) {
  const int count = static_cast<int>(f.paths.size());
  if (kd.k_nparts == 0) return count;
  for (int i = count - 1; i >= 0; --i) {
    const keydesc& other = f.paths[i]->kd;
    // The XOR leaves the flag bits that differ, and only ISK_NULLKEY counts: descriptions that
    // differ in other flags still match.
    if (other.k_nparts != kd.k_nparts ||
        ((other.k_flags ^ kd.k_flags) & ISK_NULLKEY) != 0) {
      continue;
    }
    const bool same = std::equal(kd.k_part, kd.k_part + kd.k_nparts, other.k_part,
                                 [](const keypart& a, const keypart& b) {
                                   return a.kp_start == b.kp_start && a.kp_leng == b.kp_leng &&
                                          a.kp_type == b.kp_type;
                                 });
    if (same) return i;
  }
  return -1;
}

}  // namespace tw::isam::TW_ISAM_NS
