#include "isam/btree.h"
#include "isam/failure.h"
#include "isam/keys.h"
#include "isam/layout.h"
#include "isam/node.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

namespace {

constexpr int kFirst = index_node::kEntries;

void toRoot(IsamFile& f, Path& p) {
  while (isPathDown(f, p)) {
  }
}

bool empty(const Path& p) { return p.current->used <= kFirst; }

bool dups(const Path& p) { return (p.kd.k_flags & ISK_DUPS) != 0; }

// From the current entry down to a leaf, making the first (last) entry of
// each node current.
void descend(IsamFile& f, Path& p, NodeWalk direction) {
  while (p.current->level > 0) {
    isPathAdd(f, p, p.current->pointer);
    if (!isNodeWalk(p, direction)) isFail(&f, 105);
  }
}

bool edge(IsamFile& f, Path& p, NodeWalk direction) {
  toRoot(f, p);
  if (empty(p) || !isNodeWalk(p, direction)) isFail(&f, 105);
  descend(f, p, direction);
  return true;
}

// One step in a direction; at the end of the index the path ends on the
// entry at that end.
bool step(IsamFile& f, Path& p, NodeWalk direction) {
  const NodeWalk down = direction == NodeWalk::next ? NodeWalk::first : NodeWalk::last;
  const NodeWalk end = direction == NodeWalk::next ? NodeWalk::last : NodeWalk::first;
  if (!empty(p) && isNodeWalk(p, direction)) {
    descend(f, p, down);
    return true;
  }
  while (isPathDown(f, p)) {
    if (isNodeWalk(p, direction)) {
      descend(f, p, down);
      return true;
    }
  }
  if (!empty(p)) {
    isNodeWalk(p, end);
    descend(f, p, end);
  }
  return false;
}

// Descends by the first entry not smaller than (greater than) the key; the
// last entry of an internal node takes every key above its predecessor.
template <bool Greater>
bool search(IsamFile& f, Path& p, const uint8_t* key) {
  toRoot(f, p);
  if (empty(p)) return false;
  for (;;) {
    const bool found = Greater ? isNodeGreat(p, key) : isNodeMatch(p, key);
    if (p.current->level == 0) return found || step(f, p, NodeWalk::next);
    isPathAdd(f, p, p.current->pointer);
  }
}

bool atRemembered(const Path& p) {
  const Node& n = *p.current;
  return n.cur >= kFirst && n.pointer == p.recnum && n.serial == p.serial;
}

}  // namespace

bool isTreeFirst(IsamFile& f, Path& p) { return edge(f, p, NodeWalk::first); }
bool isTreeLast(IsamFile& f, Path& p) { return edge(f, p, NodeWalk::last); }
bool isTreeNext(IsamFile& f, Path& p) { return step(f, p, NodeWalk::next); }
bool isTreePrev(IsamFile& f, Path& p) { return step(f, p, NodeWalk::previous); }
bool isTreeMatch(IsamFile& f, Path& p, const uint8_t* key) { return search<false>(f, p, key); }
bool isTreeGreat(IsamFile& f, Path& p, const uint8_t* key) { return search<true>(f, p, key); }

bool isTreeCurr(IsamFile& f, Path& p) {
  if (p.current->level == 0 && atRemembered(p)) return true;
  toRoot(f, p);
  if (empty(p)) return false;
  const uint8_t* key = p.key.data();
  // Among equal keys, serials below the remembered one lie before its place.
  for (;;) {
    bool found = isNodeMatch(p, key);
    while (dups(p) && found && isKeyMatch(p, key, nullptr) && p.current->serial < p.serial) {
      found = isNodeWalk(p, NodeWalk::next);
    }
    if (p.current->level == 0) {
      if (!found && !step(f, p, NodeWalk::next)) return false;
      break;
    }
    isPathAdd(f, p, p.current->pointer);
  }
  while (dups(p) && !atRemembered(p) && isKeyMatch(p, key, nullptr) &&
         p.current->serial < p.serial) {
    if (!step(f, p, NodeWalk::next)) return false;
  }
  return true;
}

}  // namespace tw::isam::TW_ISAM_NS
