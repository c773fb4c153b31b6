// Moving an index's search path through its B-tree: to either end, one entry at a
// time, to a key, and back to the entry the path remembers.
#include "isam/btree.h"
#include "isam/btree_keys.h"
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

// Runs body with the key order of one search for key, the key's words
// attached: a search by the whole key copies the path's kept order and cuts
// the key by its layout; one by a shorter length makes both.
template <class Body>
bool withOrder(Path& p, const uint8_t* key, Body body) {
  if (p.compareLength == p.kd.k_len) {
    const WholeKeyOrder& whole = isWholeOrder(p);
    KeyOrder order = whole.order;
    const KeyWords words(whole.words, key);
    order.attach(words);
    return body(order);
  }
  KeyOrder order(p);
  const KeyWords words(order, key);
  order.attach(words);
  return body(order);
}

// Descends by the first entry not smaller than (greater than) the key; the
// last entry of an internal node takes every key above its predecessor.
template <bool Greater>
bool search(IsamFile& f, Path& p, const uint8_t* key) {
  toRoot(f, p);
  if (empty(p)) return false;
  return withOrder(p, key, [&](const KeyOrder& order) {
    for (;;) {
      const bool found = Greater ? isNodeGreat(p, order, key) : isNodeMatch(p, order, key);
      if (p.current->level == 0) return found || step(f, p, NodeWalk::next);
      isPathAdd(f, p, p.current->pointer);
    }
  });
}

bool atRemembered(const Path& p) {
  const Node& n = *p.current;
  return n.cur >= kFirst && n.pointer == p.recnum && n.serial == p.serial;
}

// Pops to the root and descends to the first entry not smaller than the
// remembered key, among equal keys passing those with a smaller serial: the
// remembered entry, or where it stood; false when no entry is left there.
bool bySerial(IsamFile& f, Path& p) {
  toRoot(f, p);
  if (empty(p)) return false;
  const uint8_t* key = p.key.data();
  // Among equal keys, serials below the remembered one lie before its place.
  const bool placed = withOrder(p, key, [&](const KeyOrder& order) {
    for (;;) {
      bool found = isNodeMatch(p, order, key);
      while (dups(p) && found && isKeyMatch(p, key, nullptr) && p.current->serial < p.serial) {
        found = isNodeWalk(p, NodeWalk::next);
      }
      if (p.current->level == 0) return found || step(f, p, NodeWalk::next);
      isPathAdd(f, p, p.current->pointer);
    }
  });
  if (!placed) return false;
  while (dups(p) && !atRemembered(p) && isKeyMatch(p, key, nullptr) &&
         p.current->serial < p.serial) {
    if (!step(f, p, NodeWalk::next)) return false;
  }
  return true;
}

// The remembered entry searched for among every entry with its key, in
// their order; false when none of them is it.
bool amongEqualKeys(IsamFile& f, Path& p) {
  const uint8_t* key = p.key.data();
  if (!search<false>(f, p, key)) return false;
  while (isKeyMatch(p, key, nullptr)) {
    if (atRemembered(p)) return true;
    if (!step(f, p, NodeWalk::next)) return false;
  }
  return false;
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
  // Under a partial compare length different keys would count as equal, and
  // the place of a deleted entry would move back to the first of them.
  WholeKeyCompare whole(p);
  if (bySerial(f, p) && atRemembered(p)) return true;
  // The search by serial relies on serials rising along equal keys, which
  // the second build's numbering of a leaf's first duplicate does not
  // promise. An entry it missed may still be there: look among the entries
  // with the remembered key before taking the entry after its place.
  if (amongEqualKeys(f, p)) return true;
  return bySerial(f, p);
}

}  // namespace tw::isam::TW_ISAM_NS
