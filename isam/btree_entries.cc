/*
 * Reads, inserts and removes entries in one node's bytes, either flat (all of one width) or
 * compressed (each key stored against the key before it). The functions work on a NodeImage, which
 * may be the node's own buffer or a larger scratch copy; isImageStore then makes the image the
 * node's content. A removal takes two steps: isPlanRemove works out the resulting size without
 * touching the bytes, so that the caller can choose where to apply the plan, and isEntryRemove
 * carries it out. The used length is kept both in the image and at the start of the bytes, and
 * setUsed changes the two together.
 */
#include <algorithm>
#include <cstring>

#include "isam/btree_node.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/key_compress.h"
#include "isam/keys.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

bool repeats(const Path& p) { return (p.kd.k_flags & ISK_DCOMPRESS) != 0; }

// An entry ends with its serial, if the index has one, and its pointer; this tail is never
// compressed.
int tailSize(const Path& p) { return p.serialWidth + kPointerSize; }

// At least one byte, so that the buffer has real storage even for a key of length 0.
int keyBuffer(const Path& p) { return std::max<int>(p.kd.k_len, 1); }

// The repeat mark is the top bit of the pointer that ends an entry; it says
// that the next entry stores no key bytes. Marks exist only under
// ISK_DCOMPRESS.
bool markAt(const Path& p, const NodeImage& n, int end) {
  return repeats(p) && (n.bytes[end - kPointerSize] & kRepeatMark) != 0;
}

// The mark sits on the entry before the one it describes, so end is also where the described entry
// starts.
void setMark(NodeImage& n, int end, bool on) {
  uint8_t& b = n.bytes[end - kPointerSize];
  b = static_cast<uint8_t>(on ? (b | kRepeatMark) : (b & ~kRepeatMark));
}

// A shrinking node zeroes what it gave up, so that bytes beyond the used
// length stay zero.
void setUsed(NodeImage& n, int used) {
  const int size = static_cast<int>(n.bytes.size());
  if (used < 0 || used > size) isFatal(nullptr, "isbtree", 20);
  const int old = std::min(n.used, size);
  // Callers that shrink a node must move its bytes first: going from 40 to 30 clears bytes 30 to
  // 39 at once.
  if (used < old) std::fill(n.bytes.begin() + used, n.bytes.begin() + old, 0);
  n.used = used;
  st_int(used, n.bytes.data());
}

void putTail(const Path& p, uint8_t* out, int32_t serial, int32_t pointer) {
  if (p.serialWidth > 0) stMint(out, p.serialWidth, serial);
  st_long(pointer, out + p.serialWidth);
}

void readTail(const Path& p, const NodeImage& n, EntryInfo& e) {
  const uint8_t* pointer = n.bytes.data() + e.end - kPointerSize;
  e.pointer = entryPointer(pointer);
  e.serial = p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0;
}

// Decodes the compressed entry at `at` into key, which holds the previous
// entry's key, and returns where the entry ends.
int decodeAt(const Path& p, const NodeImage& n, int at, uint8_t* key) {
  return at + isCompScan(n.bytes, key, at, at + 1, p.kd.k_flags, p.kd.k_len, p.serialWidth);
}

// Decodes the entries before offset, which must be an entry boundary; key
// ends holding the key of the entry that ends there.
void scanTo(const Path& p, const NodeImage& n, int offset, uint8_t* key) {
  // Compressed entries have no fixed width and each needs the key before it, so the only way to an
  // offset is from the first entry.
  int at = kFirst;
  while (at < offset) at = decodeAt(p, n, at, key);
  // Overshooting means the offset lies inside an entry, and an edit there would break every key
  // after it.
  if (at != offset) isFatal(nullptr, "isbtree", 21);
}

void checkFlatOffset(const Path& p, const NodeImage& n, int offset) {
  // The end of the entries is a valid offset too, since an insert may append there.
  if (offset < kFirst || offset > n.used || (offset - kFirst) % p.width != 0) {
    isFatal(nullptr, "isbtree", 22);
  }
}

bool flatInsert(const Path& p, NodeImage& n, int offset, TreeEntry& e, int limit) {
  checkFlatOffset(p, n, offset);
  const int w = p.width;
  // The limit itself is already too much: with 90 bytes used, a width of 10 and a limit of 100 the
  // entry is refused and the node stays as it was.
  if (n.used + w >= limit) return false;
  uint8_t* b = n.bytes.data();
  const int old = n.used;
  setUsed(n, old + w);
  std::memmove(b + offset + w, b + offset, old - offset);
  std::memcpy(b + offset, e.key, p.kd.k_len);
  putTail(p, b + offset + p.kd.k_len, e.serial, e.pointer);
  // The last entry of an internal node covers every greater key: its key is
  // raised to an entry put just before it, never lowered.
  const int last = n.used - w;
  // With 50 as the last key, putting 70 just before it raises the last key to 70, while putting 30
  // there leaves it at 50. The last entry keeps its own pointer.
  if (n.level > 0 && offset + w == last && isKeyCmp(p, b + last, e.key) < 0) {
    std::memcpy(b + last, b + offset, p.kd.k_len + p.serialWidth);
  }
  return true;
}

bool compInsert(const Path& p, NodeImage& n, int offset, TreeEntry& e, int limit) {
  if (offset < kFirst || offset > n.used) isFatal(nullptr, "isbtree", 23);
  const int klen = p.kd.k_len;
  const int flags = p.kd.k_flags;
  const int tail = tailSize(p);
  std::vector<uint8_t> prev(keyBuffer(p), 0);
  scanTo(p, n, offset, prev.data());
  const bool hasPrev = offset > kFirst;
  const bool hasFollow = offset < n.used;
  std::vector<uint8_t> follow;
  int followOld = 0;
  // The following entry is still stored against the previous key, so decoding it must start from a
  // copy of that key.
  if (hasFollow) {
    follow = prev;
    followOld = decodeAt(p, n, offset, follow.data()) - offset - tail;
  }

  // A leaf key that differs from the one before starts a new group of duplicates at serial 0,
  // which the caller sees in e. At the node's start any earlier equal key would lie in another
  // node, so the given serial stands.
  if (n.level == 0 && hasPrev && std::memcmp(e.key, prev.data(), klen) != 0) e.serial = 0;
  uint8_t entryTail[16];
  putTail(p, entryTail, e.serial, e.pointer);
  std::vector<uint8_t> key(klen + 2);
  const int kb = isCompKey(key.data(), hasPrev ? prev.data() : nullptr, e.key, flags, klen,
                           {entryTail, static_cast<std::size_t>(tail)});

  // The following entry is stored against the new key now; a keyless one
  // (repeating the previous key) stays keyless.
  std::vector<uint8_t> followKey(klen + 2);
  int followNew = 0;
  if (hasFollow && followOld > 0) {
    const uint8_t* fk = follow.data();
    // The same raising of an internal node's key as in flatInsert; the new key is then simply
    // encoded against itself.
    if (n.level > 0 && isKeyCmp(p, fk, e.key) < 0) fk = e.key;
    followNew = isCompKey(followKey.data(), e.key, fk, flags, klen,
                          n.bytes.subspan(offset + followOld, tail));
  }

  // The growth can be negative: a key of 4 bytes with a tail of 6 that cuts the following key from
  // 15 bytes to 2 gives 4 + 6 + 2 - 15 = -3.
  const int growth = kb + tail + followNew - followOld;
  // So far only copies were changed, so a refusal leaves the node's bytes intact, though e.serial
  // may have been set to 0.
  if (n.used + growth >= limit) return false;
  uint8_t* b = n.bytes.data();
  const int rest = offset + followOld;  // the following entry's serial onwards
  const int old = n.used;
  // Growing checks for room before bytes move into it; shrinking waits until after the move,
  // because setUsed would zero bytes that still have to be moved.
  if (growth > 0) setUsed(n, old + growth);
  std::memmove(b + rest + growth, b + rest, old - rest);
  if (growth <= 0) setUsed(n, old + growth);
  std::memcpy(b + offset, key.data(), kb);
  std::memcpy(b + offset + kb, entryTail, tail);
  std::memcpy(b + offset + kb + tail, followKey.data(), followNew);
  if (repeats(p)) {
    const int end = offset + kb + tail;
    // Two marks depend on the new entry: the previous entry's says whether the new one is keyless,
    // and the new one's says the same of the following entry.
    if (hasPrev) setMark(n, offset, kb == 0);
    setMark(n, end, hasFollow && followNew == 0);
  }
  return true;
}

RemovePlan flatPlan(const Path& p, const NodeImage& n, int offset) {
  checkFlatOffset(p, n, offset);
  // A whole entry must lie at the offset; checkFlatOffset alone also accepts the end of the
  // entries.
  if (offset + p.width > n.used) isFatal(nullptr, "isbtree", 24);
  RemovePlan plan;
  plan.start = offset;
  plan.end = offset + p.width;
  plan.used = n.used - p.width;
  plan.last = plan.end == n.used;
  return plan;
}

// Decodes the keys around the entry and picks one of three cases: the entry is the last, the next
// one repeats its key, or the next key must be encoded anew.
RemovePlan compPlan(const Path& p, const NodeImage& n, int offset) {
  const int tail = tailSize(p);
  std::vector<uint8_t> prev(keyBuffer(p), 0);
  scanTo(p, n, offset, prev.data());
  std::vector<uint8_t> removed = prev;
  RemovePlan plan;
  plan.start = offset;
  plan.end = decodeAt(p, n, offset, removed.data());
  if (plan.end == n.used) {
    plan.last = true;
    plan.used = offset;
  } else if (markAt(p, n, plan.end)) {
    // The following entry repeats the removed key: the removed entry's key
    // bytes stay and become the following entry's.
    plan.repeat = true;
    // Only a tail disappears: with 50 bytes used and a tail of 6, 44 remain.
    plan.used = n.used - tail;
  } else {
    std::vector<uint8_t> follow = removed;
    plan.followOld = decodeAt(p, n, plan.end, follow.data()) - plan.end - tail;
    plan.followKey.resize(p.kd.k_len + 2);
    const int bytes = isCompKey(plan.followKey.data(), offset > kFirst ? prev.data() : nullptr,
                                follow.data(), p.kd.k_flags, p.kd.k_len,
                                n.bytes.subspan(plan.end + plan.followOld, tail));
    plan.followKey.resize(bytes);
    // With 50 bytes used, an entry from 20 to 32 and a following key that goes from 3 bytes to 7,
    // the node ends at 50 - 12 - 3 + 7 = 42.
    plan.used = n.used - (plan.end - offset) - plan.followOld + bytes;
  }
  return plan;
}

EntryInfo infoAt(const Path& p, const NodeImage& n, int start, int end, const uint8_t* key) {
  EntryInfo e;
  e.start = start;
  e.end = end;
  e.key.assign(key, key + p.kd.k_len);
  // The tail is found backwards from e.end, which must be set by now.
  readTail(p, n, e);
  return e;
}

}  // namespace

void isImageStore(const IsamFile& f, Node& n, const NodeImage& image) {
  const int ns = f.nodeSize;
  // Entries may reach up to the marks at the node's end but not into them.
  if (image.used < kFirst || image.used > ns - kMarkOffset) isFatal(nullptr, "isbtree", 25);
  // An image of the node's own buffer is already in place. Any other is copied into a cleared
  // buffer, which keeps the bytes beyond the used length zero.
  if (image.bytes.data() != n.buffer.data()) {
    std::fill(n.buffer.begin(), n.buffer.end(), 0);
    std::memcpy(n.buffer.data(), image.bytes.data(), image.used);
  }
  n.view = nullptr;
  n.buffer[ns - kMarkOffset] = 0;
  n.buffer[ns - kMarkOffset + 1] = static_cast<uint8_t>(image.level);
  n.used = image.used;
  n.level = image.level;
  // Offsets from before the change may no longer be entry boundaries, so the node is left without
  // a current entry.
  n.cur = 0;
  n.next = 0;
  n.state = NodeState::changed;
}

// On false the image is unchanged and the entry has to go in by way of a split.
bool isEntryInsert(const Path& p, NodeImage& n, int offset, TreeEntry& e, int limit) {
  return p.compressed() ? compInsert(p, n, offset, e, limit) : flatInsert(p, n, offset, e, limit);
}

RemovePlan isPlanRemove(const Path& p, const NodeImage& n, int offset) {
  if (offset < kFirst || offset >= n.used) isFatal(nullptr, "isbtree", 26);
  return p.compressed() ? compPlan(p, n, offset) : flatPlan(p, n, offset);
}

// The plan must come from the same content, though the bytes may be a copy of it, as when
// removeCurrent uses a scratch buffer; they must have room for plan.used.
void isEntryRemove(const Path& p, NodeImage& n, const RemovePlan& plan) {
  uint8_t* b = n.bytes.data();
  const int old = n.used;
  if (!p.compressed() || plan.last) {
    std::memmove(b + plan.start, b + plan.end, old - plan.end);
    setUsed(n, plan.used);
    // The entry before is now the last, with nothing after it to repeat its key.
    if (p.compressed() && plan.start > kFirst) setMark(n, plan.start, false);
    return;
  }
  if (plan.repeat) {
    // For an entry from 20 to 30 with a tail of 6, the key bytes at 20 to 23 stay and the next
    // entry's tail moves from 30 to 24. The mark before them still holds.
    const int keyBytes = plan.end - plan.start - tailSize(p);
    std::memmove(b + plan.start + keyBytes, b + plan.end, old - plan.end);
    setUsed(n, plan.used);
    return;
  }
  // The following entry, stored against the removed key, is stored against
  // the key before it; the node can grow.
  const int rest = plan.end + plan.followOld;
  // In the example of compPlan the bytes from 35 on move to 27, leaving 20 to 26 for the new key.
  const int moved = plan.start + static_cast<int>(plan.followKey.size());
  // Grow before the move and shrink after it, as in compInsert.
  if (plan.used > old) setUsed(n, plan.used);
  std::memmove(b + moved, b + rest, old - rest);
  if (plan.used <= old) setUsed(n, plan.used);
  std::memcpy(b + plan.start, plan.followKey.data(), plan.followKey.size());
  if (plan.start > kFirst) setMark(n, plan.start, plan.followKey.empty());
}

EntryInfo isEntryAt(const Path& p, const NodeImage& n, int offset) {
  if (offset < kFirst || offset >= n.used) isFatal(nullptr, "isbtree", 27);
  if (!p.compressed()) {
    checkFlatOffset(p, n, offset);
    return infoAt(p, n, offset, offset + p.width, n.bytes.data() + offset);
  }
  std::vector<uint8_t> key(keyBuffer(p), 0);
  scanTo(p, n, offset, key.data());
  const int end = decodeAt(p, n, offset, key.data());
  return infoAt(p, n, offset, end, key.data());
}

// A compressed node is decoded from its first entry to its last, so the cost grows with the number
// of entries.
EntryInfo isEntryLast(const Path& p, const NodeImage& n) {
  if (n.used <= kFirst) isFatal(nullptr, "isbtree", 28);
  if (!p.compressed()) return isEntryAt(p, n, n.used - p.width);
  std::vector<uint8_t> key(keyBuffer(p), 0);
  int start = kFirst;
  int end = decodeAt(p, n, start, key.data());
  while (end < n.used) {
    start = end;
    end = decodeAt(p, n, start, key.data());
  }
  return infoAt(p, n, start, end, key.data());
}

// An offset at the end of the entries gives the last entry.
EntryInfo isEntryBefore(const Path& p, const NodeImage& n, int offset) {
  if (offset <= kFirst || offset > n.used) isFatal(nullptr, "isbtree", 29);
  if (!p.compressed()) return isEntryAt(p, n, offset - p.width);
  std::vector<uint8_t> key(keyBuffer(p), 0);
  int start = kFirst;
  int end = decodeAt(p, n, start, key.data());
  while (end < offset) {
    start = end;
    end = decodeAt(p, n, start, key.data());
  }
  if (end != offset) isFatal(nullptr, "isbtree", 30);
  return infoAt(p, n, start, end, key.data());
}

// Passes on the entry's address in the node's bytes, good only until they change, where
// isEntryBefore copies the key.
FlatEntry isFlatEntryBefore(const Path& p, const NodeImage& n, int offset) {
  if (p.compressed() || offset <= kFirst || offset > n.used) isFatal(nullptr, "isbtree", 29);
  checkFlatOffset(p, n, offset - p.width);
  const uint8_t* pointer = n.bytes.data() + offset - kPointerSize;
  const int32_t serial = p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0;
  return {n.bytes.data() + offset - p.width, serial, entryPointer(pointer)};
}

// An empty node gives an empty list.
std::vector<int> isEntryStarts(const Path& p, const NodeImage& n) {
  std::vector<int> starts;
  if (!p.compressed()) {
    for (int at = kFirst; at + p.width <= n.used; at += p.width) starts.push_back(at);
    return starts;
  }
  std::vector<uint8_t> key(keyBuffer(p), 0);
  for (int at = kFirst; at < n.used; at = decodeAt(p, n, at, key.data())) starts.push_back(at);
  return starts;
}

void initroot(IsamFile& f, Node& node, int level) {
  // The level is stored in a single byte of the node.
  if (level < 0 || level > INT8_MAX) isFatal(&f, "isbtree", 31);
  node.view = nullptr;
  std::fill(node.buffer.begin(), node.buffer.end(), 0);
  st_int(kFirst, node.buffer.data());
  node.buffer[index_node::level(f.nodeSize)] = static_cast<uint8_t>(level);
  node.used = kFirst;
  node.level = level;
  node.cur = 0;
  node.next = 0;
  node.state = NodeState::changed;
}

}  // namespace tw::isam::TW_ISAM_NS
