#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/btree.h"
#include "isam/btree_keys.h"
#include "isam/btree_node.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

bool dups(const Path& p) { return (p.kd.k_flags & ISK_DUPS) != 0; }

[[noreturn]] void notFound(IsamFile& f) { isFail(&f, 111, 0, '3'); }

// Equal keys of a flat leaf after its current entry, looked at in place
// (a group of duplicates is walked at every delete of one of them): true
// on the entry with the key that points to recnum; not found (111) at an
// entry with another key. Otherwise the leaf's last entry becomes current
// and the walk goes on from there into the next leaf. The same entries
// become current as stepping one at a time would make them.
bool inFlatLeaf(IsamFile& f, Path& p, const uint8_t* key, int32_t recnum) {
  Node& leaf = *p.current;
  if (leaf.compressed || leaf.level != 0 || leaf.cur < kFirst || p.width <= 0) return false;
  const uint8_t* data = leaf.data();
  const auto length = static_cast<std::size_t>(std::max(p.compareLength, 0));
  // A key of one integer (a group number, say) is compared as one word.
  uint32_t word = 0;
  if (length == sizeof word) std::memcpy(&word, key, sizeof word);
  const auto differs = [&](const uint8_t* entry) {
    if (length != sizeof word) return std::memcmp(key, entry, length) != 0;
    uint32_t other;
    std::memcpy(&other, entry, sizeof other);
    return other != word;
  };
  int at = leaf.next;
  for (; at + p.width <= leaf.used; at += p.width) {
    if (differs(data + at)) {
      isFlatCurrent(p, leaf, at);
      notFound(f);
    }
    if (entryPointer(data + at + p.width - kPointerSize) == recnum) {
      isFlatCurrent(p, leaf, at);
      return true;
    }
  }
  if (at != leaf.next) isFlatCurrent(p, leaf, at - p.width);
  return false;
}

// Puts the path on the entry to remove: the current one when it points to
// the record, else the entry with the key that does (walking the equal keys
// of an index with duplicates). Index-only files remove the current entry.
void locate(IsamFile& f, Path& p, const uint8_t* key, int32_t recnum) {
  const Node& n = *p.current;
  const bool onEntry = n.level == 0 && n.cur >= kFirst;
  if (f.reclength == 0) {
    if (!onEntry) notFound(f);
    return;
  }
  if (onEntry && n.pointer == recnum) return;
  if (!isTreeMatch(f, p, key) || !isKeyMatch(p, key, nullptr)) notFound(f);
  while (p.current->pointer != recnum) {
    if (!dups(p)) notFound(f);
    if (inFlatLeaf(f, p, key, recnum)) return;
    if (!isTreeNext(f, p) || !isKeyMatch(p, key, nullptr)) notFound(f);
  }
}

// The current entry of a flat node taken out where it lies, as the general
// removal below does it for such a node: the entries after it move up by
// one width, the bytes freed at the end become zeros, the marks get the
// level, and the node is left changed with no current entry. Anything the
// general way treats otherwise (a node that would not shrink below what a
// node may hold, which the second build splits first; an entry that is not
// one) goes there.
bool removeFlat(IsamFile& f, Path& p, Node& n) {
  const int w = p.width;
  const int at = n.cur;
  const int used = n.used - w;
  const int limit = isNodeLimit(f);
  if (p.compressed() || w <= 0 || used >= limit || (kTraits.split_before_delete && n.used >= limit) ||
      (at - kFirst) % w != 0 || at > used) {
    return false;
  }
  isOwnNode(n);
  uint8_t* b = n.buffer.data();
  std::memmove(b + at, b + at + w, static_cast<std::size_t>(used - at));
  std::memset(b + used, 0, static_cast<std::size_t>(w));
  st_int(used, b);
  b[f.nodeSize - kMarkOffset] = 0;
  b[f.nodeSize - kMarkOffset + 1] = static_cast<uint8_t>(n.level);
  n.used = used;
  n.cur = 0;
  n.next = 0;
  n.state = NodeState::changed;
  return true;
}

// Removes the current entry of the path's current node. A compressed node
// can grow (the following key is stored against an earlier one); when it
// would hold more than a node may, or (second build) already holds that
// much, the entry goes in a scratch copy that is then split.
void removeCurrent(IsamFile& f, Path& p) {
  Node& n = *p.current;
  if (n.cur < kFirst) isFatal(&f, "isbtree", 40);
  if (removeFlat(f, p, n)) return;
  NodeImage image = isImageOf(n);
  const RemovePlan plan = isPlanRemove(p, image, n.cur);
  const int limit = isNodeLimit(f);
  const bool full = kTraits.split_before_delete && n.used >= limit;
  if (plan.used < limit && !full) {
    isEntryRemove(p, image, plan);
    isImageStore(f, n, image);
    return;
  }
  std::vector<uint8_t> scratch(static_cast<std::size_t>(std::max(n.used, plan.used)) + 16, 0);
  std::memcpy(scratch.data(), n.buffer.data(), n.used);
  NodeImage copy{scratch, n.used, n.level};
  isEntryRemove(p, copy, plan);
  if (isEntryStarts(p, copy).size() < 2) {
    if (copy.used >= limit) isFatal(&f, "isbtree", 41);
    isImageStore(f, n, copy);
    return;
  }
  isSplitNode(f, p, copy, -1, nullptr);
}

}  // namespace

bool isTreeDelete(IsamFile& f, Path& p, const uint8_t* key, int32_t recnum) {
  WholeKeyCompare whole(p);
  if (p.current->used <= kFirst) return false;
  locate(f, p, key, recnum);
  removeCurrent(f, p);
  // An emptied node leaves the tree (popping hands it to the free list) and
  // takes its entry in the parent with it.
  while (p.current->used <= kFirst && p.current->up != nullptr) {
    isPathDown(f, p);
    removeCurrent(f, p);
  }
  Node& top = *p.current;
  if (top.up == nullptr && top.used <= kFirst && top.level != 0) initroot(f, top, 0);
  return true;
}

}  // namespace tw::isam::TW_ISAM_NS
