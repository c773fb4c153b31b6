// Searching inside one index node: flat nodes by halving, compressed ones by
// decoding their entries in turn.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "isam/btree_keys.h"
#include "isam/bytes.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/key_compress.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/node.h"

namespace tw::isam::TW_ISAM_NS {

void isFlatCurrent(const Path& p, Node& n, int offset) {
  n.cur = offset;
  n.next = offset + p.width;
  const uint8_t* pointer = n.data() + n.next - kPointerSize;
  n.pointer = entryPointer(pointer);
  n.serial = p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0;
}

namespace {

constexpr int kFirst = index_node::kEntries;

// Flat nodes: entry k at 2 + k * width.
int flatCount(const Path& p, const Node& n) {
  return n.used > kFirst ? (n.used - kFirst) / p.width : 0;
}

int flatOffset(const Path& p, int k) { return kFirst + k * p.width; }

bool flatWalk(Path& p, Node& n, NodeWalk direction) {
  const int count = flatCount(p, n);
  int k = 0;
  const int current = n.cur == 0 ? -1 : (n.cur - kFirst) / p.width;
  switch (direction) {
    case NodeWalk::first: k = 0; break;
    case NodeWalk::last: k = count - 1; break;
    case NodeWalk::next: k = current + 1; break;
    case NodeWalk::previous: k = current < 0 ? -1 : current - 1; break;
  }
  if (k < 0 || k >= count) return false;
  isFlatCurrent(p, n, flatOffset(p, k));
  return true;
}

// Compressed nodes
void compCurrent(const Path& p, Node& n, int start, int end) {
  n.cur = start;
  n.next = end;
  const uint8_t* pointer = n.data() + end - kPointerSize;
  n.pointer = entryPointer(pointer);
  n.serial = p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0;
}

int decode(const Path& p, Node& n, int offset) {
  return isCompNext(n, p.kd.k_flags, p.kd.k_len, p.serialWidth, offset);
}

void requireEntries(const Node& n) {
  if (n.used <= kFirst) isFatal(nullptr, "iscomp", 10);
}

bool compWalk(Path& p, Node& n, NodeWalk direction) {
  requireEntries(n);
  switch (direction) {
    case NodeWalk::first:
      if (n.cur == kFirst) return true;
      compCurrent(p, n, kFirst, decode(p, n, kFirst));
      return true;
    case NodeWalk::last: {
      if (n.cur != 0 && n.next == n.used) return true;
      int start = n.cur != 0 ? n.next : kFirst;
      int end = decode(p, n, start);
      while (end < n.used) {
        start = end;
        end = decode(p, n, start);
      }
      compCurrent(p, n, start, end);
      return true;
    }
    case NodeWalk::next: {
      if (n.cur != 0 && n.next == n.used) return false;
      const int start = n.cur != 0 ? n.next : kFirst;
      compCurrent(p, n, start, decode(p, n, start));
      return true;
    }
    case NodeWalk::previous: {
      if (n.cur == 0 || n.cur == kFirst) return false;
      const int target = n.cur;
      int start = kFirst;
      for (;;) {
        const int end = decode(p, n, start);
        if (end == target) {
          compCurrent(p, n, start, end);
          return true;
        }
        if (end > target) isFatal(nullptr, "iscomp", 11);
        start = end;
      }
    }
  }
  return false;
}

// What a search knows of the key in the node's expanded-key buffer against
// its own key: the comparison, and in a bytewise order where they part.
struct Compared {
  bool known = false;
  int c = 0;
  std::size_t difference = 0;
};

// Compares the key with the entry just decoded, which kept `kept` leading
// bytes of the key before it. Those bytes are the earlier key's, so when the
// earlier key parted from the search key inside them, the new one parts at
// the same byte the same way; when it parted at or past them, they match the
// search key and the compare starts there (a machine integer's difference is
// its last byte, so its whole value was kept). Other orders only reuse a
// comparison when nothing it can look at changed.
int compareEntry(const KeyOrder& order, const uint8_t* key, const uint8_t* entry, int kept,
                 int keylen, Compared& was) {
  const auto lead = static_cast<std::size_t>(kept);
  std::size_t from = 0;
  if (was.known) {
    if (order.byDifference()) {
      if (lead > was.difference || lead >= order.length()) return was.c;
      from = lead;
    } else if (kept >= keylen || (was.c == 0 && lead >= order.length())) {
      return was.c;
    }
  }
  was.c = order.compare(key, entry, from, was.difference);
  was.known = true;
  return was.c;
}

// Decodes from start until an entry is not smaller than (greater than) the
// key (it then becomes current, true) or an entry ends at or past stop (the
// last one decoded becomes current, false). was tells what is known of the
// key in the expanded-key buffer, the entry before start's.
template <bool Greater>
bool compRun(Path& p, Node& n, const KeyOrder& order, const uint8_t* key, int start, int stop,
             Compared was) {
  const int flags = p.kd.k_flags;
  const int keylen = p.kd.k_len;
  const int tail = p.serialWidth + kPointerSize;
  const bool marks = (flags & ISK_DCOMPRESS) != 0;
  const uint8_t* bytes = n.data();
  const int used = n.used;
  for (;;) {
    int kept = 0;
    int end = isCompNext(n, flags, keylen, p.serialWidth, start, kept);
    const int c = compareEntry(order, key, n.expanded.data(), kept, keylen, was);
    const bool found = Greater ? c < 0 : c <= 0;
    if (!found && marks) {
      // Repeated keys are only serial and pointer and leave the expanded key
      // as it was, so they compare as this entry did: most entries of an
      // index with many duplicates are passed here.
      while (end < stop && (bytes[end - kPointerSize] & kRepeatMark) != 0) {
        start = end;
        end += tail;
        if (end > used) isFatal(nullptr, "iscomp", 3);
      }
    }
    if (found || end >= stop) {
      compCurrent(p, n, start, end);
      return found;
    }
    start = end;
  }
}

// The comparison with the current entry's key, from its first byte.
Compared compareCurrent(const KeyOrder& order, const uint8_t* key, const Node& n) {
  Compared was;
  was.c = order.compare(key, n.expanded.data(), 0, was.difference);
  was.known = true;
  return was;
}

bool compMatch(Path& p, Node& n, const KeyOrder& order, const uint8_t* key) {
  requireEntries(n);
  if (n.cur == 0) compCurrent(p, n, kFirst, decode(p, n, kFirst));
  const Compared current = compareCurrent(order, key, n);
  const int c = current.c;
  if (c > 0 && n.next == n.used) return false;
  if (c < 0 && n.cur == kFirst) return true;
  if (c <= 0) return compRun<false>(p, n, order, key, kFirst, n.next, {});
  return compRun<false>(p, n, order, key, n.next, n.used, current);
}

bool compGreat(Path& p, Node& n, const KeyOrder& order, const uint8_t* key) {
  requireEntries(n);
  if (n.cur == 0) return compRun<true>(p, n, order, key, kFirst, n.used, {});
  const Compared current = compareCurrent(order, key, n);
  const int c = current.c;
  if (c >= 0 && n.next == n.used) return false;
  if (c < 0 && n.cur == kFirst) return true;
  if (c >= 0) return compRun<true>(p, n, order, key, n.next, n.used, current);
  return compRun<true>(p, n, order, key, kFirst, n.next, {});
}

// Starts: nodes of a compressed index searched through the entries an
// earlier start decoded at the same change counter, by halving; entries
// past those decoded are decoded as the plain search would, and kept. Upper
// nodes and leaves each have a ring of this many nodes, so that the leaves
// a scan passes do not push out the upper nodes every start goes through.
constexpr std::size_t kDecodedNodes = 32;
// Key bytes kept of one node: a node of long keys is kept only in part.
constexpr std::size_t kDecodedBytes = 8192;

static_assert(2 * kDecodedNodes <= 64, "both rings' slots have a bit in Path::decodedAdded");

// The bit of a kept node's slot in Path::decodedAdded.
uint64_t addedBit(const Path& p, const DecodedNode& d, bool leaf) {
  const std::vector<DecodedNode>& ring = leaf ? p.decodedLeaves : p.decoded;
  return uint64_t{1} << (static_cast<std::size_t>(&d - ring.data()) + (leaf ? kDecodedNodes : 0));
}

DecodedNode& decodedFor(Path& p, const Node& n) {
  std::vector<DecodedNode>& ring = n.level > 0 ? p.decoded : p.decodedLeaves;
  std::size_t& next = n.level > 0 ? p.decodedNext : p.decodedLeafNext;
  DecodedNode* d = nullptr;
  for (DecodedNode& kept : ring) {
    if (kept.number == n.number) {
      d = &kept;
      break;
    }
  }
  if (d != nullptr && d->changes == p.keptAt && (d->ends.empty() || d->ends.back() <= n.used)) return *d;
  if (d == nullptr) {
    if (ring.size() < kDecodedNodes) {
      d = &ring.emplace_back();
    } else {
      d = &ring[next];
      next = (next + 1) % kDecodedNodes;
    }
  }
  d->number = n.number;
  d->changes = p.keptAt;
  d->trusted = 0;
  d->ends.clear();
  d->keys.clear();
  return *d;
}

template <bool Greater>
bool keptSearch(Path& p, Node& n, const KeyOrder& order, const uint8_t* key) {
  requireEntries(n);
  DecodedNode& d = decodedFor(p, n);
  const auto width = static_cast<std::size_t>(p.kd.k_len);
  auto qualifies = [&](std::size_t i) {
    const int c = order(key, d.keys.data() + i * width);
    return Greater ? c < 0 : c <= 0;
  };
  auto startOf = [&](std::size_t i) { return i == 0 ? kFirst : d.ends[i - 1]; };
  auto become = [&](std::size_t i) {
    std::memcpy(n.expanded.data(), d.keys.data() + i * width, width);
    compCurrent(p, n, startOf(i), d.ends[i]);
  };
  std::size_t count = d.ends.size();
  if (count > 0 && (qualifies(count - 1) || d.ends.back() >= n.used)) {
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (qualifies(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const bool found = lo < count;
    become(found ? lo : count - 1);
    return found;
  }
  // The entry decoded last holds the key the next one is stored against.
  if (count > 0) std::memcpy(n.expanded.data(), d.keys.data() + (count - 1) * width, width);
  int start = count > 0 ? d.ends.back() : kFirst;
  for (;;) {
    // Past what is kept, the node is searched as the plain search does.
    if (d.keys.size() + width > kDecodedBytes) return compRun<Greater>(p, n, order, key, start, n.used, {});
    const int end = decode(p, n, start);
    if (d.ends.size() == d.trusted) p.decodedAdded |= addedBit(p, d, n.level == 0);
    d.ends.push_back(end);
    d.keys.insert(d.keys.end(), n.expanded.begin(), n.expanded.begin() + static_cast<std::ptrdiff_t>(width));
    const bool found = qualifies(count);
    if (found || end >= n.used) {
      compCurrent(p, n, start, end);
      return found;
    }
    ++count;
    start = end;
  }
}

// A flat node's search by the test beyond: the last entry first (appends
// in key order end there), else by halving.
template <class Beyond>
[[gnu::always_inline]] inline bool flatFind(Path& p, Node& n, Beyond beyond) {
  const int count = flatCount(p, n);
  if (count == 0) return false;
  const uint8_t* bytes = n.data();
  const int last = flatOffset(p, count - 1);
  if (!beyond(bytes + last)) {
    isFlatCurrent(p, n, last);
    return false;
  }
  const uint8_t* found = flatSearch(bytes + kFirst, static_cast<std::size_t>(p.width),
                                    static_cast<std::size_t>(count), beyond);
  isFlatCurrent(p, n, static_cast<int>(found - bytes));
  return true;
}

template <bool Greater, bool Narrow>
bool flatFindWords(Path& p, Node& n, const KeyWords& words) {
  return flatFind(p, n, [&](const uint8_t* e) {
    const int c = words.compare<Narrow>(e);
    return Greater ? c < 0 : c <= 0;
  });
}

// nodeSearch by the key order itself: compressed nodes, and flat ones
// without usable words. Out of line, so that the search by words, the
// usual one, does not pay for this frame.
template <bool Greater>
[[gnu::noinline]] bool nodeSearchByOrder(Path& p, const KeyOrder& shared, const uint8_t* key) {
  Node& n = *p.current;
  // A local copy stays in registers: the stores into the node below cannot
  // touch it.
  const KeyOrder order = shared;
  if (n.compressed) {
    if (p.keptSearch) return keptSearch<Greater>(p, n, order, key);
    return Greater ? compGreat(p, n, order, key) : compMatch(p, n, order, key);
  }
  return flatFind(p, n, [&](const uint8_t* e) {
    const int c = order(key, e);
    return Greater ? c < 0 : c <= 0;
  });
}

// The first entry not smaller than (greater than) the key becomes current:
// true; with none, the last entry does: false.
template <bool Greater>
[[gnu::always_inline]] inline bool nodeSearch(Path& p, const KeyOrder& shared, const uint8_t* key) {
  Node& n = *p.current;
  if (!n.compressed) {
    const KeyWords* words = shared.words();
    if (words != nullptr && words->key() == key && words->usable()) {
      return words->narrow() ? flatFindWords<Greater, true>(p, n, *words)
                             : flatFindWords<Greater, false>(p, n, *words);
    }
  }
  return nodeSearchByOrder<Greater>(p, shared, key);
}

}  // namespace

std::unique_ptr<Node> isMakeNode(const IsamFile& f, const Path& p) {
  auto node = std::make_unique<Node>();
  node->buffer.assign(f.nodeSize, 0);
  node->compressed = p.compressed();
  if (node->compressed) node->expanded.assign(std::max<int>(p.kd.k_len, 1), 0);
  return node;
}

void isInitInfo(IsamFile& f, Node& node) {
  const int ns = static_cast<int>(node.buffer.size());
  const uint8_t* bytes = node.data();
  node.level = static_cast<int8_t>(bytes[index_node::level(ns)]);
  node.used = ldMint(bytes + index_node::kUsed, 2);
  node.cur = 0;
  node.next = 0;
  if (node.used < kFirst || node.used > ns - kMarkOffset) isFail(&f, 105);
}

void isOwnNode(Node& node) {
  if (node.view == nullptr) return;
  std::memcpy(node.buffer.data(), node.view, node.buffer.size());
  node.view = nullptr;
}

void isFreeNode(std::unique_ptr<Node> node) {
  if (node == nullptr) return;
  if (node->split != nullptr || node->state == NodeState::changed) isFatal(nullptr, "isnode", 1);
}

bool isNodeWalk(Path& p, NodeWalk direction) {
  Node& n = *p.current;
  return n.compressed ? compWalk(p, n, direction) : flatWalk(p, n, direction);
}

// Both rings' slots of the bits set in mask.
template <class Each>
void eachAdded(Path& p, uint64_t mask, Each each) {
  for (; mask != 0; mask &= mask - 1) {
    const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
    each(bit < kDecodedNodes ? p.decoded[bit] : p.decodedLeaves[bit - kDecodedNodes]);
  }
}

void isKeepSearch(Path& p, int32_t changes) {
  // What a start that did not stand decoded is not known to be the file's.
  eachAdded(p, p.decodedAdded, [&](DecodedNode& d) {
    d.ends.resize(d.trusted);
    d.keys.resize(d.trusted * static_cast<std::size_t>(std::max<int>(p.kd.k_len, 0)));
  });
  p.decodedAdded = 0;
  p.keptAt = changes;
  p.keptSearch = p.compressed();
}

void isEndKeptSearch(Path& p, bool trusted) {
  if (trusted && p.keptSearch) {
    eachAdded(p, p.decodedAdded, [&](DecodedNode& d) {
      if (d.changes == p.keptAt) d.trusted = d.ends.size();
    });
    p.decodedAdded = 0;
  }
  p.keptSearch = false;
}

void WholeKeyOrderDeleter::operator()(WholeKeyOrder* order) const noexcept { delete order; }

const WholeKeyOrder& isMakeWholeOrder(Path& p) {
  // Made for the whole key whatever length a start left on the path.
  WholeKeyCompare whole(p);
  p.wholeOrder.reset(new WholeKeyOrder(p));
  return *p.wholeOrder;
}

bool isNodeMatch(Path& p, const uint8_t* key) { return nodeSearch<false>(p, KeyOrder(p), key); }
bool isNodeGreat(Path& p, const uint8_t* key) { return nodeSearch<true>(p, KeyOrder(p), key); }
bool isNodeMatch(Path& p, const KeyOrder& order, const uint8_t* key) {
  return nodeSearch<false>(p, order, key);
}
bool isNodeGreat(Path& p, const KeyOrder& order, const uint8_t* key) {
  return nodeSearch<true>(p, order, key);
}

}  // namespace tw::isam::TW_ISAM_NS
