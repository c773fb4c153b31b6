#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "isam/btree_node.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/key_compress.h"
#include "isam/layout.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

// What a split sends up: the highest key of the new node, its serial and the
// new node's number.
struct Separator {
  std::vector<uint8_t> key;
  int32_t serial = 0;
  int32_t node = 0;
};

// The two nodes a split offset gives: left for the new node, right for the
// node split.
struct Halves {
  std::vector<uint8_t> leftBytes;
  std::vector<uint8_t> rightBytes;
  NodeImage left{};
  NodeImage right{};
  std::vector<uint8_t> separator;
  int32_t serial = 0;
};

void raise(IsamFile& f, Path& p, const Separator& sep);

// The offset the split is made at: appending at the end sends every old
// entry to the new node; otherwise a flat node keeps the second half of its
// entries (the first half rounded down goes), a compressed one the entries
// from the first that starts at or after half its used length.
int splitOffset(const Path& p, const NodeImage& n, int pos, const std::vector<int>& starts) {
  if (pos == n.used) return n.used;
  if (!p.compressed()) return (n.used - kFirst) / p.width / 2 * p.width + kFirst;
  for (int s : starts) {
    if (s > kFirst && s >= n.used / 2) return s;
  }
  return starts.back();
}

// Divides the source at t and puts the entry (if any) into the half that pos
// falls in. False when a half would be empty or hold more than a node may.
bool makeHalves(IsamFile& f, const Path& p, const NodeImage& src, int t, int pos, TreeEntry* e,
                Halves& h) {
  const int limit = isNodeLimit(f);
  const int tail = p.serialWidth + kPointerSize;
  const std::size_t capacity =
      static_cast<std::size_t>(std::max(f.nodeSize, src.used) + p.kd.k_len + 2 * tail + 8);
  h.leftBytes.assign(capacity, 0);
  h.rightBytes.assign(capacity, 0);
  h.left = {h.leftBytes, t, src.level};
  h.right = {h.rightBytes, kFirst, src.level};
  std::memcpy(h.leftBytes.data() + kFirst, src.bytes.data() + kFirst, t - kFirst);
  st_int(t, h.leftBytes.data());
  if (t < src.used) {
    if (p.compressed()) {
      // The first entry kept is stored without a previous key.
      const EntryInfo first = isEntryAt(p, src, t);
      const int from = first.end - tail;
      const int kb = isCompKey(h.rightBytes.data() + kFirst, nullptr, first.key.data(),
                               p.kd.k_flags, p.kd.k_len, src.bytes.subspan(from, tail));
      std::memcpy(h.rightBytes.data() + kFirst + kb, src.bytes.data() + from, src.used - from);
      h.right.used = kFirst + kb + src.used - from;
    } else {
      std::memcpy(h.rightBytes.data() + kFirst, src.bytes.data() + t, src.used - t);
      h.right.used = kFirst + src.used - t;
    }
  }
  st_int(h.right.used, h.rightBytes.data());

  NodeImage* target = nullptr;
  TreeEntry placed{};
  if (e != nullptr) {
    placed = *e;
    const bool intoRight = t == src.used || t < pos;
    target = intoRight ? &h.right : &h.left;
    const int at = t == src.used ? kFirst : intoRight ? pos - (src.used - h.right.used) : pos;
    if (!isEntryInsert(p, *target, at, placed, limit)) return false;
  }
  if (h.left.used <= kFirst || h.right.used <= kFirst) return false;
  if (h.left.used >= limit || h.right.used >= limit) return false;

  const EntryInfo last = isEntryLast(p, h.left);
  h.separator = last.key;
  h.serial = last.serial;
  if (kTraits.separator_serial_of_new && target != nullptr) {
    h.serial = placed.serial != 0 ? placed.serial : isEntryLast(p, *target).serial;
  }
  if (e != nullptr) e->serial = placed.serial;
  return true;
}

void growRoot(IsamFile& f, Path& p, const Separator& sep) {
  Node* old = p.current.get();
  const int level = old->level;
  // The root keeps its node number: a new level starts in an empty object
  // that takes the number, and the old root moves to a new one.
  Node* root = isPathIns(f, p, 0);
  root->number = p.kd.k_rootnode;
  initroot(f, *root, level + 1);
  old->number = isGetFree(f, kIndexList);
  old->fresh = true;
  NodeImage image = isImageOf(*root);
  const int limit = isNodeLimit(f);
  TreeEntry first{sep.key.data(), sep.serial, sep.node};
  TreeEntry second{sep.key.data(), sep.serial, old->number};
  if (!isEntryInsert(p, image, kFirst, first, limit) ||
      !isEntryInsert(p, image, image.used, second, limit)) {
    isFatal(&f, "isbtree", 1);
  }
  isImageStore(f, *root, image);
}

// The separator goes into the parent in front of the entry that points to
// the node split; a parent without room splits in turn.
void raise(IsamFile& f, Path& p, const Separator& sep) {
  if (p.current->up == nullptr) {
    growRoot(f, p, sep);
    return;
  }
  isPathDown(f, p);
  Node& parent = *p.current;
  const int pos = parent.cur;
  if (pos < kFirst) isFatal(&f, "isbtree", 2);
  TreeEntry e{sep.key.data(), sep.serial, sep.node};
  NodeImage image = isImageOf(parent);
  if (isEntryInsert(p, image, pos, e, isNodeLimit(f))) {
    isImageStore(f, parent, image);
    return;
  }
  isSplitNode(f, p, image, pos, &e);
}

// The halves become the node split and its new sibling; the separator goes
// up.
void splitInto(IsamFile& f, Path& p, Halves& h) {
  const int32_t number = isGetFree(f, kIndexList);
  Node& node = *p.current;
  Node* sibling = isPathSplit(f, p);
  sibling->number = number;
  isImageStore(f, *sibling, h.left);
  isImageStore(f, node, h.right);
  raise(f, p, Separator{std::move(h.separator), h.serial, number});
}

// The offset a flat node splits at, from its entry count alone: the
// boundary nearest the preferred one that leaves neither half empty where
// that matters (-1: none). Appending an entry at the end sends every old
// entry to the new node; otherwise the first half of the entries, rounded
// down, goes; a split without an entry never sends none of them.
int flatSplitAt(const Path& p, const NodeImage& source, int pos, const TreeEntry* e) {
  const int count = source.used > kFirst ? (source.used - kFirst) / p.width : 0;
  if (pos == source.used) {
    if (e != nullptr) return source.used;
    return count >= 2 ? kFirst + (count - 1) * p.width : -1;
  }
  if (e == nullptr && count == 1) return -1;
  return kFirst + count / 2 * p.width;
}

}  // namespace

void isSplitNode(IsamFile& f, Path& p, const NodeImage& source, int pos, TreeEntry* e) {
  if (!p.compressed()) {
    if (source.used < kFirst + p.width) isFatal(&f, "isbtree", 3);
    Halves h;
    const int at = flatSplitAt(p, source, pos, e);
    if (at < 0 || !makeHalves(f, p, source, at, pos, e, h)) isFail(&f, 103);
    splitInto(f, p, h);
    return;
  }
  const std::vector<int> starts = isEntryStarts(p, source);
  if (starts.empty()) isFatal(&f, "isbtree", 3);
  const int preferred = splitOffset(p, source, pos, starts);
  // Offsets to try: the preferred one, then (for compressed nodes whose
  // halves would not hold their entries) the other entry boundaries, nearest
  // first. A boundary at the end serves only an entry appended there.
  std::vector<int> offsets = starts;
  if (e != nullptr && pos == source.used) offsets.push_back(source.used);
  auto usable = [&](int t) {
    return !(t == source.used && pos != source.used) && !(e == nullptr && t == kFirst);
  };
  auto distance = [&](int t) { return std::abs(t - preferred); };
  Halves h;
  bool made = false;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [&](int a, int b) { return distance(a) < distance(b); });
  for (int t : offsets) {
    if (!usable(t)) continue;
    if ((made = makeHalves(f, p, source, t, pos, e, h))) break;
  }
  // Keys too long for two to share a node after a split.
  if (!made) isFail(&f, 103);
  splitInto(f, p, h);
}

}  // namespace tw::isam::TW_ISAM_NS
