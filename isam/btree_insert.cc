#include <algorithm>
#include <cstring>

#include "isam/btree.h"
#include "isam/btree_keys.h"
#include "isam/btree_node.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/node.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

bool dups(const Path& p) { return (p.kd.k_flags & ISK_DUPS) != 0; }

// A further entry of a key already present: the second and fourth status
// characters say so, on the handle and in the globals.
void markDuplicate(IsamFile& f) {
  f.isstat[1] = '2';
  f.isstat[3] = '2';
  TW_ISAM_C(isstat2) = '2';
  TW_ISAM_C(isstat4) = '2';
}

// Serial of a new entry at the start of the path's leaf. Standard build: one
// above the parent's entry before the one followed, 0 under a parent's first
// entry. Second build: one above the last serial of the cached leaves that
// end with the key, 0 when there are none or that serial is 0.
int32_t leadingSerial(Path& p, const uint8_t* key) {
  Node& leaf = *p.current;
  if constexpr (kTraits.dup_serial_from_cache) {
    if (p.compressed() && (leaf.used <= kFirst || (p.kd.k_flags & ISK_DCOMPRESS) == 0)) return 0;
    int32_t largest = 0;
    for (auto& slot : p.cache) {
      if (slot == nullptr || slot->level != 0 || slot->state == NodeState::unloaded ||
          slot->used <= kFirst) {
        continue;
      }
      const EntryInfo last = isEntryLast(p, isImageOf(*slot));
      if (std::memcmp(last.key.data(), key, p.kd.k_len) == 0) largest = std::max(largest, last.serial);
    }
    return largest > 0 ? largest + 1 : 0;
  } else {
    Node* parent = leaf.up.get();
    if (parent == nullptr || parent->cur <= kFirst) return 0;
    return isEntryBefore(p, isImageOf(*parent), parent->cur).serial + 1;
  }
}

// Serial of a new entry after the start of the leaf: one above the entry
// before it (flat indexes only when that entry has the same key; a
// compressed leaf gives a new key serial 0 as the entry goes in).
int32_t followingSerial(Path& p, int offset, const uint8_t* key) {
  const NodeImage leaf = isImageOf(*p.current);
  if (!p.compressed()) {
    const FlatEntry before = isFlatEntryBefore(p, leaf, offset);
    return std::memcmp(before.key, key, p.kd.k_len) != 0 ? 0 : before.serial + 1;
  }
  return isEntryBefore(p, leaf, offset).serial + 1;
}

// Whether the key bytes have the whole key (every key is equal to another
// of length 0).
bool sameKey(const Path& p, const uint8_t* key, const uint8_t* entry) {
  return p.kd.k_len <= 0 || std::memcmp(entry, key, static_cast<std::size_t>(p.kd.k_len)) == 0;
}

// Whether the entry that ends at offset in the path's leaf has the whole key.
bool sameKeyBefore(Path& p, const uint8_t* key, int offset) {
  const NodeImage leaf = isImageOf(*p.current);
  if (!p.compressed()) return sameKey(p, key, isFlatEntryBefore(p, leaf, offset).key);
  return sameKey(p, key, isEntryBefore(p, leaf, offset).key.data());
}

// Equal keys go after the ones present: the insertion point follows the
// first greater key. Descends there from the root; the leaf's offset.
int afterEqualKeys(IsamFile& f, Path& p, const KeyOrder& order, const uint8_t* key) {
  while (isPathDown(f, p)) {
  }
  for (;;) {
    const bool greater = isNodeGreat(p, order, key);
    if (p.current->level == 0) return greater ? p.current->cur : p.current->used;
    isPathAdd(f, p, p.current->pointer);
  }
}

// The entry goes in at offset of the path's leaf, which splits when full.
bool insertAt(IsamFile& f, Path& p, int offset, TreeEntry e) {
  Node& leaf = *p.current;
  NodeImage image = isImageOf(leaf);
  if (isEntryInsert(p, image, offset, e, isNodeLimit(f))) {
    isImageStore(f, leaf, image);
  } else {
    isSplitNode(f, p, image, offset, &e);
  }
  return true;
}

}  // namespace

bool isTreeInsert(IsamFile& f, Path& p, const uint8_t* key, int32_t pointer) {
  WholeKeyCompare whole(p);
  // The order is made once for the path and copied for both descents, with
  // this key's words (cut by the kept layout) attached to the copy.
  const WholeKeyOrder& kept = isWholeOrder(p);
  KeyOrder order = kept.order;
  const KeyWords words(kept.words, key);
  order.attach(words);
  while (isPathDown(f, p)) {
  }
  int offset = kFirst;
  int32_t serial = 0;
  if (p.current->used <= kFirst) {
    // Only the root can be empty; it is a leaf then.
    if (p.current->level != 0) initroot(f, *p.current, 0);
    if (dups(p)) serial = leadingSerial(p, key);
  } else {
    offset = afterEqualKeys(f, p, order, key);
    if (offset > kFirst && !p.compressed()) {
      // A flat leaf: the entry before the insertion point, read where it
      // lies, answers both whether the key is there and the serial.
      const uint8_t* before = p.current->data() + offset - p.width;
      if (sameKey(p, key, before)) {
        if (!dups(p)) isFail(&f, 100);
        markDuplicate(f);
        const uint8_t* pointer = p.current->data() + offset - kPointerSize;
        serial = (p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0) + 1;
      }
      return insertAt(f, p, offset, TreeEntry{key, serial, pointer});
    }
    // The entry before the insertion point is the greatest one not above
    // the key; at a leaf's first entry it lies in another leaf, which the
    // search for the key itself finds.
    const bool equal = offset > kFirst ? sameKeyBefore(p, key, offset)
                                       : isTreeMatch(f, p, key) && isKeyMatch(p, key, nullptr);
    if (equal) {
      if (!dups(p)) isFail(&f, 100);
      markDuplicate(f);
    }
    if (offset == kFirst) offset = afterEqualKeys(f, p, order, key);
    if (dups(p)) serial = offset == kFirst ? leadingSerial(p, key) : followingSerial(p, offset, key);
  }
  return insertAt(f, p, offset, TreeEntry{key, serial, pointer});
}

}  // namespace tw::isam::TW_ISAM_NS
