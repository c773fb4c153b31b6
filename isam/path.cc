#include "isam/path.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "isam/failure.h"
#include "isam/free_list.h"
#include "isam/layout.h"
#include "isam/node.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

off_t nodeOffset(const IsamFile& f, int32_t n) { return static_cast<off_t>(n - 1) * f.nodeSize; }

void loadNode(IsamFile& f, Node& node) {
  if (isRefNode(f, node)) isInitInfo(f, node);
}

// An upper node below the root is searched where it lies in the index
// file's mapping, neither copied nor cached: a descent reads a few entries
// of it, and taking it again from the mapping costs less than the copy and
// the cache slot. Its bytes are the file's as long as the change counter
// is where the call found it (another process's change clears the path, as
// it does cached copies; this handle's own changes copy the node first,
// isOwnNode). Leaves are copied: every change writes one, and the cache
// keeps them for the reads and writes that come back to them; only a point
// read without the lock (IsamFile::leavesInPlace), whose random keys seldom
// come back to a leaf, searches them in place too. Staged nodes and files
// read without a mapping are copied as before.
bool loadInPlace(IsamFile& f, Node& node) {
  if (f.stage != nullptr) return false;
  const uint8_t* at = f.maps[kKindIndex - 1].view(f.fd[kKindIndex - 1],
                                                  static_cast<std::size_t>(f.nodeSize),
                                                  nodeOffset(f, node.number));
  if (at == nullptr) return false;
  const int level = static_cast<int8_t>(at[index_node::level(f.nodeSize)]);
  if (level < 0 || (level == 0 && !f.leavesInPlace)) return false;
  node.view = at;
  node.state = NodeState::loaded;
  return true;
}

// A node object no longer wanted, kept for the next node loaded when there
// is room (it holds nothing that must be written).
void keepSpare(Path& p, std::unique_ptr<Node> node) {
  if (node->split != nullptr || node->state == NodeState::changed ||
      p.spareCount >= kSpareNodes) {
    isFreeNode(std::move(node));
    return;
  }
  p.spares[p.spareCount++] = std::move(node);
}

// Whether some cache slot was given node number n (the slot itself decides,
// cacheTake): one pass over every number without an early exit (the compiler
// compares several at a time).
bool cacheListed(const Path& p, int32_t n) {
  int32_t listed = 0;
  for (const int32_t number : p.cacheNumbers) listed |= -static_cast<int32_t>(number == n);
  return listed != 0;
}

// A spare node object made ready for another node: no current entry, the
// given state, lengths and view.
inline void reuseSpare(Node& node, NodeState state, int used, int level, const uint8_t* view) {
  node.state = state;
  node.used = used;
  node.level = level;
  node.cur = 0;
  node.next = 0;
  node.pointer = 0;
  node.serial = 0;
  node.view = view;
  node.fresh = false;
}

// The most recent object of node n: the ring read backwards from its newest
// slot, which lies just before the oldest. The numbers the slots were given
// are looked at first (most searches miss); the slot itself decides.
std::unique_ptr<Node> cacheTake(Path& p, int32_t n) {
  auto take = [&](int i) -> std::unique_ptr<Node> {
    if (p.cache[i] == nullptr || p.cache[i]->number != n) return nullptr;
    p.cacheNumbers[i] = 0;
    --p.cacheFilled;
    if (p.cache[i]->level > 0) --p.cachedUpper;
    return std::move(p.cache[i]);
  };
  // Most lookups of a random search miss, which one pass over the numbers
  // tells before the ordered scan below.
  if (!cacheListed(p, n)) return nullptr;
  // Slots to - 1 down to from.
  const auto numbers = p.cacheNumbers.begin();
  auto scan = [&](int from, int to) -> std::unique_ptr<Node> {
    const auto end = std::make_reverse_iterator(numbers + from);
    for (auto it = std::find(std::make_reverse_iterator(numbers + to), end, n); it != end;
         it = std::find(it + 1, end, n)) {
      if (auto node = take(static_cast<int>(it.base() - numbers) - 1)) return node;
    }
    return nullptr;
  };
  if (auto node = scan(0, p.cacheBase)) return node;
  return scan(p.cacheBase, kNodeCacheSlots);
}

// The node takes the most recent slot, the others keep their order below it;
// with the cache full the oldest is released (after the cache is whole again,
// since releasing a changed node fails). This runs at every step of every
// path: only the slots on the shorter side of the highest free one move (a
// free slot lower down stays where it is, which keeps the order as well),
// and with no free slot the ring turns by one instead, the oldest slot
// becoming the most recent.
void cacheInsert(Path& p, std::unique_ptr<Node> node) {
  std::unique_ptr<Node> evicted;
  if (p.cacheFilled == kNodeCacheSlots) {
    evicted = std::move(isCacheSlot(p, 0));
    if (evicted->level > 0) --p.cachedUpper;
    p.cacheBase = p.cacheBase == kNodeCacheSlots - 1 ? 0 : p.cacheBase + 1;
  } else {
    // Ring positions walked with their own wrap, not recomputed at each step.
    // The highest free slot's empty pointer is swapped along, so no slot on
    // the way holds an object to release: up to the newest slot, the newer
    // slots moving down by one; or, when fewer slots lie below it (a node
    // taken back from among the oldest), down to the oldest slot, the older
    // slots moving up by one, and the ring turns, the free oldest slot
    // becoming the newest. Either way the others keep their order.
    const int top = isCacheIndex(p, kNodeCacheSlots - 1);
    int age = kNodeCacheSlots - 1;
    int at = top;
    while (p.cache[at] != nullptr) {
      --age;
      at = at == 0 ? kNodeCacheSlots - 1 : at - 1;
    }
    if (age < kNodeCacheSlots - 1 - age) {
      for (; age > 0; --age) {
        const int below = at == 0 ? kNodeCacheSlots - 1 : at - 1;
        p.cache[at].swap(p.cache[below]);
        p.cacheNumbers[at] = p.cacheNumbers[below];
        at = below;
      }
      p.cacheBase = p.cacheBase == kNodeCacheSlots - 1 ? 0 : p.cacheBase + 1;
    } else {
      while (at != top) {
        const int above = at == kNodeCacheSlots - 1 ? 0 : at + 1;
        p.cache[at].swap(p.cache[above]);
        p.cacheNumbers[at] = p.cacheNumbers[above];
        at = above;
      }
    }
    ++p.cacheFilled;
  }
  const int newest = isCacheIndex(p, kNodeCacheSlots - 1);
  if (node->level > 0) ++p.cachedUpper;
  if (node->state == NodeState::changed) ++p.cacheChanged;
  p.cacheNumbers[newest] = node->number;
  p.cache[newest] = std::move(node);
  // An unchanged object is kept for a later node the path loads, which then
  // reuses its buffers instead of allocating and clearing new ones; a path
  // loads a few nodes a call (one a level), so a few are kept.
  if (evicted != nullptr) keepSpare(p, std::move(evicted));
}

// An object for node n that its caller loads at once (every byte of the
// buffer is read then): a spare one when there is one.
std::unique_ptr<Node> nodeToLoad(IsamFile& f, Path& p, int32_t n) {
  std::unique_ptr<Node> node;
  if (p.spareCount == 0) {
    node = isMakeNode(f, p);
  } else {
    node = std::move(p.spares[--p.spareCount]);
    reuseSpare(*node, NodeState::unloaded, 0, 0, nullptr);
  }
  node->number = n;
  return node;
}

// A node left by the path goes to the cache after its split sibling; one
// read in place is taken from the mapping again when needed.
void cacheLeave(Path& p, std::unique_ptr<Node> node) {
  if (node->split != nullptr) cacheInsert(p, std::move(node->split));
  if (node->view != nullptr) {
    keepSpare(p, std::move(node));
    return;
  }
  cacheInsert(p, std::move(node));
}

void clearNode(Node& node, int mode) {
  if (mode == kClearForeign || node.state == NodeState::changed) node.state = NodeState::unloaded;
  node.fresh = false;
}

void clearPath(IsamFile& f, Path& p, int mode) {
  if (p.current == nullptr) return;
  for (auto& slot : p.cache) {
    if (slot != nullptr) clearNode(*slot, mode);
  }
  // Popped without the free-list hand-over of isPathDown: what the nodes
  // held is being thrown away.
  while (p.current->up != nullptr) {
    std::unique_ptr<Node> left = std::move(p.current);
    p.current = std::move(left->up);
    clearNode(*left, mode);
    if (left->split != nullptr) clearNode(*left->split, mode);
    cacheLeave(p, std::move(left));
  }
  p.current->split.reset();
  // A failure in the middle of a new root level can leave another object at
  // the top; the root keeps the number of its key description.
  if (p.current->number != p.kd.k_rootnode) {
    std::unique_ptr<Node> other = std::move(p.current);
    clearNode(*other, kClearForeign);
    p.current = cacheTake(p, p.kd.k_rootnode);
    if (p.current == nullptr) {
      p.current = isMakeNode(f, p);
      p.current->number = p.kd.k_rootnode;
    }
    if (other->number != 0) cacheInsert(p, std::move(other));
  }
  clearNode(*p.current, mode);
  loadNode(f, *p.current);
}

void writePath(IsamFile& f, Path& p) {
  if (p.current == nullptr) return;
  while (isPathDown(f, p)) {
  }
  // The changed nodes are found from the newest slot down (a call's changes
  // are the nodes it left last), as many as the count says. A writer killed
  // between two of the writes must leave every entry reachable: the fresh
  // nodes go first (oldest first), while nothing names them; then the root
  // and the others newest first, which is from the top down (a path leaves
  // its nodes from the bottom up), so that a parent naming a fresh node
  // reaches the file before the node split, which until then still holds
  // the entries moved out of it. Killed in between, those entries are
  // reachable twice (a scan meets them twice, the index check reports the
  // order or the count, the rebuild mends it), never missing.
  std::array<Node*, kNodeCacheSlots> changed;
  int found = 0;
  for (int i = kNodeCacheSlots - 1; i >= 0 && found < p.cacheChanged; --i) {
    Node* slot = isCacheSlot(p, i).get();
    if (slot != nullptr && slot->state == NodeState::changed) changed[found++] = slot;
  }
  for (int i = found - 1; i >= 0; --i) {
    if (changed[i]->fresh) isUpdNode(f, changed[i]);
  }
  if (p.current->state == NodeState::changed) isUpdNode(f, p.current.get());
  for (int i = 0; i < found; ++i) isUpdNode(f, changed[i]);
  p.cacheChanged = 0;
}

}  // namespace

void isGetNode(IsamFile& f, std::span<uint8_t> buffer, int32_t n) {
  if (n < 1 || static_cast<int>(buffer.size()) != f.nodeSize) isFatal(&f, "isnode", 10);
  if (f.stage != nullptr) {
    const auto staged = f.stage->nodes.find(n);
    if (staged != f.stage->nodes.end()) {
      std::copy(staged->second.begin(), staged->second.end(), buffer.begin());
      return;
    }
  }
  is_read(&f, kKindIndex, buffer.data(), buffer.size(), nodeOffset(f, n));
}

void isPutNode(IsamFile& f, std::span<const uint8_t> buffer, int32_t n, Publish publish) {
  if (n < 1 || static_cast<int>(buffer.size()) != f.nodeSize) isFatal(&f, "isnode", 11);
  if (f.stage != nullptr) {
    f.stage->nodes[n].assign(buffer.begin(), buffer.end());
    return;
  }
  is_write_changed(&f, kKindIndex, buffer.data(), buffer.size(), nodeOffset(f, n), publish);
}

void isStageWrite(IsamFile& f) {
  NodeStage* stage = f.stage;
  if (stage == nullptr) return;
  isReleaseHeads(f, [&](int32_t n) { return stage->nodes.count(n) != 0; });
  f.stage = nullptr;
  for (const auto& [n, node] : stage->nodes) isPutNode(f, node, n);
  stage->nodes.clear();
}

bool isRefNode(IsamFile& f, Node& node) {
  if (node.state != NodeState::unloaded) return false;
  node.view = nullptr;
  isGetNode(f, node.buffer, node.number);
  node.state = NodeState::loaded;
  return true;
}

void isUpdNode(IsamFile& f, Node* node) {
  if (node == nullptr || node->split != nullptr) isFatal(&f, "isnode", 12);
  if (node->state != NodeState::changed) return;
  isPutNode(f, node->buffer, node->number, Publish::usedLength);
  node->state = NodeState::loaded;
  node->fresh = false;
}

void isMarkNode(IsamFile& f, std::span<uint8_t> buffer, uint8_t first, uint8_t second) {
  buffer[f.nodeSize - kMarkOffset] = first;
  buffer[f.nodeSize - kMarkOffset + 1] = second;
}

Node* isPathIns(IsamFile& f, Path& p, int32_t n) {
  if (p.current != nullptr) {
    if (p.current->up != nullptr) isFatal(&f, "isnode", 13);
    cacheLeave(p, std::move(p.current));
  }
  std::unique_ptr<Node> node = n != 0 ? cacheTake(p, n) : nullptr;
  if (node == nullptr && n != 0) node = nodeToLoad(f, p, n);
  if (node == nullptr) node = isMakeNode(f, p);
  p.current = std::move(node);
  if (n != 0) loadNode(f, *p.current);
  return p.current.get();
}

Node* isPathSplit(IsamFile& f, Path& p) {
  if (p.current == nullptr || p.current->split != nullptr) isFatal(&f, "isnode", 14);
  p.current->split = isMakeNode(f, p);
  p.current->split->fresh = true;
  return p.current->split.get();
}

namespace {

// The usual step of a search through nodes read in place: node n below the
// current node, taken from the mapping into a spare object, as the general
// step below makes it (nodeToLoad, loadInPlace, isInitInfo, the level
// check) when no cached object of the node is there to be taken. nullptr
// when that is not the case, or the node is not one the general step takes
// in place and accepts: the general step then decides, from the start.
Node* stepInPlace(IsamFile& f, Path& p, int32_t n, bool lookup) {
  Node* above = p.current.get();
  if (p.spareCount == 0 || above == nullptr || f.stage != nullptr) return nullptr;
  const int ns = f.nodeSize;
  const uint8_t* at = f.maps[kKindIndex - 1].view(f.fd[kKindIndex - 1], static_cast<std::size_t>(ns),
                                                  nodeOffset(f, n));
  if (at == nullptr) return nullptr;
  const int level = static_cast<int8_t>(at[index_node::level(ns)]);
  const int used = ldMint(at + index_node::kUsed, 2);
  if (level != above->level - 1 || (level == 0 && !f.leavesInPlace) ||
      used < index_node::kEntries || used > ns - kMarkOffset) {
    return nullptr;
  }
  if (lookup && cacheListed(p, n)) return nullptr;
  Node* node = p.spares[--p.spareCount].release();
  reuseSpare(*node, NodeState::loaded, used, level, at);
  node->number = n;
  node->up.reset(p.current.release());
  p.current.reset(node);
  return node;
}

}  // namespace

Node* isPathAdd(IsamFile& f, Path& p, int32_t n) {
  if (n == 0) isFatal(&f, "isnode", 15);
  // Below a node of level 2 or more lies an upper node, which is in the
  // cache only when the handle copied it.
  const bool lookup = p.cachedUpper > 0 || p.current == nullptr || p.current->level < 2;
  if (Node* node = stepInPlace(f, p, n, lookup)) return node;
  std::unique_ptr<Node> node;
  if (lookup) node = cacheTake(p, n);
  if (node == nullptr) node = nodeToLoad(f, p, n);
  if (node->state == NodeState::unloaded) {
    if (!loadInPlace(f, *node)) isRefNode(f, *node);
    isInitInfo(f, *node);
    // Levels fall by one on the way down; anything else (a child pointing
    // back up the tree) is a damaged file.
    if (p.current != nullptr && node->level != p.current->level - 1) isFail(&f, 105);
  }
  node->up = std::move(p.current);
  p.current = std::move(node);
  return p.current.get();
}

namespace {

// isPathDown past its usual case.
[[gnu::noinline]] void leaveNode(IsamFile& f, Path& p) {
  std::unique_ptr<Node> left = std::move(p.current);
  p.current = std::move(left->up);
  if (left->used < index_node::kEntries + 1 && left->state == NodeState::changed) {
    if (left->split != nullptr) cacheInsert(p, std::move(left->split));
    const int32_t n = left->number;
    left->state = NodeState::unloaded;
    left.reset();
    isPutFree(f, kIndexList, n);
  } else {
    cacheLeave(p, std::move(left));
  }
}

}  // namespace

bool isPathDown(IsamFile& f, Path& p) {
  Node* left = p.current.get();
  if (left == nullptr || left->up == nullptr) return false;
  // The usual node left by a search, one read in place (never changed: a
  // change copies it first), goes straight back to the spares, as
  // cacheLeave and keepSpare would put it.
  if (left->view != nullptr && left->split == nullptr && left->state != NodeState::changed &&
      p.spareCount < kSpareNodes) {
    p.current.release();
    p.current.reset(left->up.release());
    p.spares[p.spareCount++].reset(left);
    return true;
  }
  leaveNode(f, p);
  return true;
}

void isPathClear(IsamFile& f, int mode) {
  for (int i = static_cast<int>(f.paths.size()) - 1; i >= 0; --i) clearPath(f, *f.paths[i], mode);
}

void isPathWrite(IsamFile& f, int n) {
  const int count = static_cast<int>(f.paths.size());
  if (n < 0 || n > count) isFatal(&f, "isnode", 16);
  if (n < count) {
    writePath(f, *f.paths[n]);
    return;
  }
  for (int i = count - 1; i >= 0; --i) writePath(f, *f.paths[i]);
}

void isDropPathChanges(Path& p) {
  auto drop = [](Node* n) {
    for (; n != nullptr; n = n->up.get()) {
      if (n->state == NodeState::changed) n->state = NodeState::unloaded;
      n->fresh = false;
      if (n->split != nullptr && n->split->state == NodeState::changed) {
        n->split->state = NodeState::unloaded;
        n->split->fresh = false;
      }
    }
  };
  for (auto& slot : p.cache) drop(slot.get());
  drop(p.current.get());
}

bool isPathChanged(const Path& p) {
  auto changed = [](const Node* n) {
    return n != nullptr && (n->state == NodeState::changed ||
                            (n->split != nullptr && n->split->state == NodeState::changed));
  };
  for (const auto& slot : p.cache) {
    if (changed(slot.get())) return true;
  }
  for (const Node* n = p.current.get(); n != nullptr; n = n->up.get()) {
    if (changed(n)) return true;
  }
  return false;
}

void isCacheEmpty(Path& p) {
  for (auto& slot : p.cache) slot.reset();
  p.cacheFilled = 0;
}

void isPathFree(IsamFile& f, Path& p) {
  const bool changed = isPathChanged(p);
  isCacheEmpty(p);
  // Released from the bottom up, one node at a time.
  while (p.current != nullptr) p.current = std::move(p.current->up);
  if (changed) isFatal(&f, "isnode", 17);
}

}  // namespace tw::isam::TW_ISAM_NS
