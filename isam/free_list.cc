#include "isam/free_list.h"

#include <algorithm>

#include "isam/codec.h"
#include "isam/failure.h"
#include "isam/header.h"
#include "isam/layout.h"
#include "isam/locking.h"
#include "isam/path.h"
#include "isam/slots.h"
#include "isam/system.h"
#include "isam/varlen.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kNumberSize = 4;

FreeList& listOf(IsamFile& f, int list) {
  if (list != kIndexList && list != kDataList) isFatal(&f, "isfree", list);
  return f.freeLists[list - 1];
}

bool precious(const IsamFile& f) { return (f.flags & kFlagPrecious) != 0; }

// The smallest number a list may hold: node 1 is the header.
int32_t lowest(int list) { return list == kIndexList ? 2 : 1; }

int usedOf(IsamFile& f, std::span<const uint8_t> node) {
  const int used = ldMint(node.data() + free_node::kUsed, 2);
  if (used < free_node::kNumbers || used > f.nodeSize - 4 ||
      (used - free_node::kNumbers) % kNumberSize != 0) {
    isFail(&f, 105);
  }
  return used;
}

// Brings the head node into the buffer: from the full nodes this call left
// behind when it is one of them, else from the file.
void loadHead(IsamFile& f, FreeList& l) {
  if (l.state != NodeState::unloaded) return;
  const auto pending = std::find_if(l.pending.begin(), l.pending.end(),
                                    [&](const auto& e) { return e.first == l.head; });
  if (pending != l.pending.end()) {
    l.buffer = std::move(pending->second);
    l.pending.erase(pending);
    l.state = NodeState::changed;
    l.sameFrom = f.nodeSize;
    l.usedOnly = false;
  } else {
    l.buffer.assign(f.nodeSize, 0);
    isGetNode(f, l.buffer, l.head);
    l.state = NodeState::loaded;
    l.sameFrom = 0;
    l.usedOnly = true;
  }
  l.used = usedOf(f, l.buffer);
}

// Starts node as the list's new head, holding no numbers, in front of next.
void startHead(IsamFile& f, FreeList& l, int32_t node, int32_t next) {
  l.buffer.assign(f.nodeSize, 0);
  isMarkNode(f, l.buffer, kMarkFree[0], kMarkFree[1]);
  st_long(next, l.buffer.data() + free_node::kNext);
  l.used = free_node::kNumbers;
  st_int(l.used, l.buffer.data() + free_node::kUsed);
  l.state = NodeState::changed;
  l.sameFrom = f.nodeSize;
  l.usedOnly = false;
  l.head = node;
}

// The head node's buffer changed before offset end.
void changedBelow(FreeList& l, int end) { l.sameFrom = std::max(l.sameFrom, end); }

// Writes the changed head node. Only its first sameFrom bytes can differ
// from the file's, so only they are compared and written, though never
// fewer than its used length and the 4 bytes after it: the write then does
// what it does for the whole node (the same stores into the mapping, or a
// write call), and the file ends up the same. Returns whether the file now
// holds the node (not so while nodes are staged: the stage holds it).
bool putHead(IsamFile& f, const FreeList& l) {
  const int ns = f.nodeSize;
  const int length = std::max({l.sameFrom, l.used + 4, 17});
  if (f.stage != nullptr || l.head < 1 || length >= ns ||
      static_cast<int>(l.buffer.size()) != ns) {
    isPutNode(f, l.buffer, l.head, Publish::usedLength);
    return f.stage == nullptr;
  }
  is_write_changed(&f, kKindIndex, l.buffer.data(), static_cast<std::size_t>(length),
                   static_cast<off_t>(l.head - 1) * ns, Publish::usedLength);
  return true;
}

int32_t nextNew(IsamFile& f, FreeList& l) {
  if (l.count == INT32_MAX) isFail(&f, 105);
  return ++l.count;
}

}  // namespace

int32_t isGetFree(IsamFile& f, int list) {
  FreeList& l = listOf(f, list);
  if ((list == kDataList && precious(f)) || l.head == 0) return nextNew(f, l);
  loadHead(f, l);
  int32_t number;
  if (l.used >= free_node::kNumbers + kNumberSize) {
    number = ld_long(l.buffer.data() + l.used - kNumberSize);
  } else {
    // A data list node always holds a number; an index-list node without
    // numbers is free itself.
    if (list == kDataList) isFail(&f, 105);
    number = l.head;
  }
  l.used -= kNumberSize;
  if (l.used > (list == kIndexList ? 2 : free_node::kNumbers)) {
    st_int(l.used, l.buffer.data() + free_node::kUsed);
    l.state = NodeState::changed;
    changedBelow(l, free_node::kUsed + 2);
  } else {
    const int32_t node = l.head;
    const int32_t next = ld_long(l.buffer.data() + free_node::kNext);
    l.state = NodeState::unloaded;
    l.head = next;
    if (list == kDataList) isPutFree(f, kIndexList, node);
  }
  if (number < lowest(list)) isFail(&f, 105);
  return number;
}

int32_t isGetFreeData(IsamFile& f, const std::function<bool(int32_t)>& usable) {
  FreeList& l = listOf(f, kDataList);
  if (precious(f) || l.head == 0) return nextNew(f, l);
  loadHead(f, l);
  for (int at = l.used - kNumberSize; at >= free_node::kNumbers; at -= kNumberSize) {
    const int32_t number = ld_long(l.buffer.data() + at);
    if (number < 1) isFail(&f, 105);
    if (!usable(number)) continue;
    // The head's last number is the one the list gives out next: taken as
    // such, without looking for it in the list.
    if (at == l.used - kNumberSize) {
      if (isGetFree(f, kDataList) != number) isFatal(&f, "isfree", 5);
      return number;
    }
    if (!isTakeFree(f, kDataList, number)) isFatal(&f, "isfree", 5);
    return number;
  }
  return nextNew(f, l);
}

void isPutFree(IsamFile& f, int list, int32_t number) {
  if (f.deferredFrees != nullptr) {
    f.deferredFrees->emplace_back(list, number);
    return;
  }
  FreeList& l = listOf(f, list);
  if (list == kDataList && precious(f)) return;
  if (number < lowest(list)) isFatal(&f, "isfree", 2);
  if (l.head == 0) {
    const int32_t node = list == kIndexList ? number : isGetFree(f, kIndexList);
    startHead(f, l, node, 0);
    if (list == kIndexList) return;
  } else {
    loadHead(f, l);
  }
  if (l.used + kNumberSize > f.nodeSize - 4) {
    // The full node stays the next one in the chain; it is written with the
    // new head, so that a failing call leaves the list on disk untouched.
    const int32_t full = l.head;
    if (l.state == NodeState::changed) l.pending.emplace_back(full, std::move(l.buffer));
    const int32_t node = list == kIndexList ? number : isGetFree(f, kIndexList);
    startHead(f, l, node, full);
    if (list == kIndexList) return;
  }
  st_long(number, l.buffer.data() + l.used);
  l.usedOnly = false;
  l.used += kNumberSize;
  st_int(l.used, l.buffer.data() + free_node::kUsed);
  l.state = NodeState::changed;
  changedBelow(l, l.used);
}

bool isTakeFree(IsamFile& f, int list, int32_t number) {
  FreeList& l = listOf(f, list);
  if ((list == kDataList && precious(f)) || l.head == 0) return false;
  // The node holding the number, as this call sees it: the head, a node the
  // call left behind, or the node on disk.
  std::vector<uint8_t> buffer;
  auto view = [&](int32_t node) -> const std::vector<uint8_t>& {
    if (node == l.head) {
      loadHead(f, l);
      return l.buffer;
    }
    const auto p = std::find_if(l.pending.begin(), l.pending.end(),
                                [&](const auto& e) { return e.first == node; });
    if (p != l.pending.end()) return p->second;
    buffer.assign(f.nodeSize, 0);
    isGetNode(f, buffer, node);
    return buffer;
  };
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t nodes = 0;
  int32_t holder = 0;
  int at = 0;
  for (int32_t node = l.head; node != 0 && holder == 0;) {
    if (++nodes > limit) isFail(&f, 105);
    const std::vector<uint8_t>& b = view(node);
    const int used = usedOf(f, b);
    for (int o = free_node::kNumbers; o < used; o += kNumberSize) {
      if (ld_long(b.data() + o) == number) {
        holder = node;
        at = o;
        break;
      }
    }
    node = ld_long(b.data() + free_node::kNext);
  }
  if (holder == 0) return false;
  const int32_t top = isGetFree(f, list);
  if (top == number) return true;
  // The holder still holds the number, so taking the top emptied no node of
  // it: it is the head (perhaps a new one), a pending node or a node on disk.
  if (holder == l.head) {
    loadHead(f, l);
    st_long(top, l.buffer.data() + at);
    l.state = NodeState::changed;
    changedBelow(l, at + kNumberSize);
    l.usedOnly = false;
    return true;
  }
  const auto p = std::find_if(l.pending.begin(), l.pending.end(),
                              [&](const auto& e) { return e.first == holder; });
  if (p != l.pending.end()) {
    st_long(top, p->second.data() + at);
  } else {
    std::vector<uint8_t> node(f.nodeSize, 0);
    isGetNode(f, node, holder);
    st_long(top, node.data() + at);
    l.pending.emplace_back(holder, std::move(node));
  }
  return true;
}

int32_t isFreeCount(IsamFile& f, int list,
                    const std::function<void(std::span<const uint8_t>)>& visitor) {
  FreeList& l = listOf(f, list);
  if (l.state == NodeState::changed || !l.pending.empty()) isFatal(&f, "isfree", 3);
  l.state = NodeState::unloaded;
  std::vector<uint8_t> buffer(f.nodeSize);
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t total = 0;
  int32_t nodes = 0;
  for (int32_t node = l.head; node != 0; node = ld_long(buffer.data() + free_node::kNext)) {
    if (++nodes > limit) isFail(&f, 105);  // a chain longer than the file has nodes
    isGetNode(f, buffer, node);
    total += (usedOf(f, buffer) - free_node::kNumbers) / kNumberSize;
    if (visitor) visitor(buffer);
  }
  return total;
}

void isFreeClear(IsamFile& f, int mode) {
  for (FreeList& l : f.freeLists) {
    if (mode == kClearForeign || l.state == NodeState::changed) l.state = NodeState::unloaded;
    l.pending.clear();
  }
}

namespace {

// Whether isFreeWrite (or, with `also`, the caller) is about to give node n
// new contents.
bool aboutToWrite(const IsamFile& f, int32_t n, const std::function<bool(int32_t)>& also) {
  if (n == 0) return false;
  if (also && also(n)) return true;
  if (f.varlen != nullptr) {
    const Varlen& v = *f.varlen;
    const auto staged = v.staged.find(n);
    if (staged != v.staged.end() && !staged->second.image.empty()) return true;
    if (v.tableChanged && v.hashNode == n) return true;
  }
  for (const FreeList& l : f.freeLists) {
    if (l.state == NodeState::changed && l.head == n) return true;
    for (const auto& e : l.pending) {
      if (e.first == n) return true;
    }
  }
  return false;
}

}  // namespace

void isPatchHead(IsamFile& f, const std::function<void(HeaderView&)>& patch) {
  NodeStage* const stage = f.stage;
  f.stage = nullptr;
  std::vector<uint8_t> node(f.nodeSize);
  isGetNode(f, node, 1);
  HeaderView v(node);
  patch(v);
  f.changes = static_cast<int32_t>(static_cast<uint32_t>(f.changes) + 1u);
  v.setChanges(f.changes);
  isHeadPut(f, node);
  f.stage = stage;
}

void isReleaseHeads(IsamFile& f, const std::function<bool(int32_t)>& also) {
  if (static_cast<int>(f.head.size()) != f.nodeSize) return;
  HeaderView last(f.head);
  const int32_t onDisk[2] = {last.indexFree(), last.dataFree()};
  bool rewritten = false;
  for (std::size_t i = 0; i < f.freeLists.size(); ++i) {
    rewritten = rewritten ||
                (onDisk[i] != f.freeLists[i].head && aboutToWrite(f, onDisk[i], also));
  }
  if (!rewritten) return;
  // The header as the file holds it, with only the lists changed: anything
  // else the call changes (a new index, say) must not show before its nodes.
  int32_t heads[2];
  for (std::size_t i = 0; i < f.freeLists.size(); ++i) {
    const int32_t head = f.freeLists[i].head;
    heads[i] = head == onDisk[i] || !aboutToWrite(f, head, also)
                   ? head
                   : (aboutToWrite(f, onDisk[i], also) ? 0 : onDisk[i]);
  }
  isPatchHead(f, [&](HeaderView& v) {
    v.setIndexFree(heads[kIndexList - 1]);
    v.setDataFree(heads[kDataList - 1]);
    v.setIndexCount(f.freeLists[kIndexList - 1].count);
    v.setDataCount(f.freeLists[kDataList - 1].count);
  });
  last.setIndexFree(heads[kIndexList - 1]);
  last.setDataFree(heads[kDataList - 1]);
}

namespace {

// isFreeWrite's work, apart from its common case, which returns before it.
[[gnu::noinline]] void writeLists(IsamFile& f) {
  isReleaseHeads(f);
  // Remainder nodes first, and chains without the nodes that leave them: a
  // node given back is then named by no chain; the nodes that join a chain
  // follow the lists, so no chain names a node a list still holds.
  isVLflush(f);
  for (FreeList& l : f.freeLists) {
    for (const auto& [node, buffer] : l.pending) isPutNode(f, buffer, node, Publish::usedLength);
    l.pending.clear();
    if (l.state == NodeState::changed) {
      if (l.usedOnly && f.stage == nullptr) {
        // Numbers taken off the top: the used length is all that changed
        // (the bytes past it stay as they were), so it alone is written,
        // without comparing the whole node with the file.
        is_write_changed(&f, kKindIndex, l.buffer.data() + free_node::kUsed, 2,
                         static_cast<off_t>(l.head - 1) * f.nodeSize + free_node::kUsed);
        l.sameFrom = 0;
      } else {
        l.sameFrom = putHead(f, l) ? 0 : f.nodeSize;
      }
      l.state = NodeState::loaded;
      l.usedOnly = true;
    }
  }
  isVLjoin(f);
}

}  // namespace

void isFreeWrite(IsamFile& f) {
  // A fixed-length file whose lists this call left alone (every insert into
  // a file without deleted records): no node to write, and no head that
  // could name one about to be written.
  const auto unchanged = [](const FreeList& l) {
    return l.state != NodeState::changed && l.pending.empty();
  };
  if (f.varlen == nullptr && unchanged(f.freeLists[0]) && unchanged(f.freeLists[1])) return;
  writeLists(f);
}

void isFreeFree(IsamFile& f) {
  bool unwritten = false;
  for (FreeList& l : f.freeLists) {
    unwritten = unwritten || l.state == NodeState::changed || !l.pending.empty();
    l.buffer.clear();
    l.buffer.shrink_to_fit();
    l.pending.clear();
    l.state = NodeState::unloaded;
  }
  if (unwritten) isFatal(&f, "isfree", 4);
}

void isFreeDrop(IsamFile& f, int list) {
  if (list != kDataList || f.slotLength <= 0) isFail(&f, 102);
  FreeList& l = listOf(f, list);
  std::vector<uint8_t> buffer(f.nodeSize);
  const int32_t limit = f.freeLists[kIndexList - 1].count;
  int32_t nodes = 0;
  for (int32_t node = l.head; node != 0;) {
    if (++nodes > limit) isFail(&f, 105);
    if (node == l.head && l.state != NodeState::unloaded) {
      buffer = l.buffer;
    } else if (auto p = std::find_if(l.pending.begin(), l.pending.end(),
                                     [&](const auto& e) { return e.first == node; });
               p != l.pending.end()) {
      buffer = p->second;
    } else {
      isGetNode(f, buffer, node);
    }
    const int32_t next = ld_long(buffer.data() + free_node::kNext);
    isPutFree(f, kIndexList, node);
    node = next;
  }
  l.head = 0;
  l.state = NodeState::unloaded;
  l.pending.clear();
  const off_t slots = is_size(&f, kKindData) / f.slotLength;
  l.count = static_cast<int32_t>(std::min<off_t>(slots, INT32_MAX));
}

int isPrecious(IsamFile* f, bool on) {
  return isCall(f, CallKind::write, [&] {
    isLockWrite(*f);
    isUpToDate(*f);
    if (on && !precious(*f)) {
      isFreeDrop(*f, kDataList);
      f->flags |= kFlagPrecious;
    } else if (!on && precious(*f)) {
      f->flags &= ~kFlagPrecious;
      for (int32_t n = f->freeLists[kDataList - 1].count; n >= 1; --n) {
        if (isDelCheck(*f, n)) isPutFree(*f, kDataList, n);
      }
    }
    isFreeWrite(*f);
    isHeadWrite(*f);
    isDropLock(*f);
    return 1;
  });
}

}  // namespace tw::isam::TW_ISAM_NS
