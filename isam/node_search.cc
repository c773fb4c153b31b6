// Searching inside one index node: flat nodes by halving, compressed ones by
// decoding their entries in turn.
#include <algorithm>
#include <cstring>

#include "isam/bytes.h"
#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/key_compress.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/node.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

// Flat nodes: entry k at 2 + k * width.
int flatCount(const Path& p, const Node& n) {
  return n.used > kFirst ? (n.used - kFirst) / p.width : 0;
}

void flatCurrent(const Path& p, Node& n, int offset) {
  n.cur = offset;
  n.next = offset + p.width;
  const uint8_t* pointer = n.data() + n.next - kPointerSize;
  n.pointer = entryPointer(pointer);
  n.serial = p.serialWidth > 0 ? ldMint(pointer - p.serialWidth, p.serialWidth) : 0;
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
  flatCurrent(p, n, flatOffset(p, k));
  return true;
}

// First entry for which beyond(entry key) holds, or count when none; the
// entries are ordered, so beyond is false up to some point and true after.
template <class Beyond>
int flatSearch(const Path& p, const uint8_t* bytes, int count, Beyond beyond) {
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (beyond(bytes + flatOffset(p, mid))) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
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

// Decodes from start until an entry satisfies found (which then becomes
// current, true) or an entry ends at or past stop (the last one decoded
// becomes current, false).
template <class Found>
bool compRun(Path& p, Node& n, int start, int stop, Found found) {
  for (;;) {
    const int end = decode(p, n, start);
    if (found(n.expanded.data()) || end >= stop) {
      compCurrent(p, n, start, end);
      return found(n.expanded.data());
    }
    start = end;
  }
}

bool compMatch(Path& p, Node& n, const KeyOrder& order, const uint8_t* key) {
  requireEntries(n);
  auto notSmaller = [&](const uint8_t* entry) { return order(key, entry) <= 0; };
  if (n.cur == 0) compCurrent(p, n, kFirst, decode(p, n, kFirst));
  const int c = order(key, n.expanded.data());
  if (c > 0 && n.next == n.used) return false;
  if (c < 0 && n.cur == kFirst) return true;
  if (c <= 0) return compRun(p, n, kFirst, n.next, notSmaller);
  return compRun(p, n, n.next, n.used, notSmaller);
}

bool compGreat(Path& p, Node& n, const KeyOrder& order, const uint8_t* key) {
  requireEntries(n);
  auto greater = [&](const uint8_t* entry) { return order(key, entry) < 0; };
  if (n.cur == 0) return compRun(p, n, kFirst, n.used, greater);
  const int c = order(key, n.expanded.data());
  if (c >= 0 && n.next == n.used) return false;
  if (c < 0 && n.cur == kFirst) return true;
  if (c >= 0) return compRun(p, n, n.next, n.used, greater);
  return compRun(p, n, kFirst, n.next, greater);
}

// The first entry not smaller than (greater than) the key becomes current:
// true; with none, the last entry does: false.
template <bool Greater>
[[gnu::always_inline]] inline bool nodeSearch(Path& p, const KeyOrder& shared, const uint8_t* key) {
  // A local copy stays in registers: the stores into the node below cannot
  // touch it.
  const KeyOrder order = shared;
  Node& n = *p.current;
  if (n.compressed) return Greater ? compGreat(p, n, order, key) : compMatch(p, n, order, key);
  const int count = flatCount(p, n);
  if (count == 0) return false;
  auto beyond = [&](const uint8_t* e) {
    const int c = order(key, e);
    return Greater ? c < 0 : c <= 0;
  };
  const uint8_t* bytes = n.data();
  const int last = flatOffset(p, count - 1);
  if (!beyond(bytes + last)) {
    flatCurrent(p, n, last);
    return false;
  }
  const int k = flatSearch(p, bytes, count, beyond);
  flatCurrent(p, n, flatOffset(p, k));
  return true;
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

bool isNodeMatch(Path& p, const uint8_t* key) { return nodeSearch<false>(p, KeyOrder(p), key); }
bool isNodeGreat(Path& p, const uint8_t* key) { return nodeSearch<true>(p, KeyOrder(p), key); }
bool isNodeMatch(Path& p, const KeyOrder& order, const uint8_t* key) {
  return nodeSearch<false>(p, order, key);
}
bool isNodeGreat(Path& p, const KeyOrder& order, const uint8_t* key) {
  return nodeSearch<true>(p, order, key);
}

}  // namespace tw::isam::TW_ISAM_NS
