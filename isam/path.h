// Node I/O and search paths. A path holds the chain of node objects from an
// index's root down to its current node (each node owning the one above it)
// and a cache of 20 nodes recently left, in the order they were left.
// Changed nodes stay in memory until isPathWrite at the end of a successful
// call; a failed call drops them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "isam/file.h"
#include "isam/system.h"

namespace tw::isam::TW_ISAM_NS {

// Node writes held back while a stage is set on the handle (IsamFile::stage):
// a new index is built whole in memory, so that a failure part way leaves
// the file byte for byte as it was. Node reads see the staged nodes.
struct NodeStage {
  std::map<int32_t, std::vector<uint8_t>> nodes;
};

// Ends the handle's stage and writes its nodes, lowest number first.
void isStageWrite(IsamFile& f);

// Slot i of the path's node cache in age order, 0 the oldest: the slots are
// a ring starting at Path::cacheBase.
inline int isCacheIndex(const Path& p, int i) {
  const int at = p.cacheBase + i;
  return at < kNodeCacheSlots ? at : at - kNodeCacheSlots;
}
inline std::unique_ptr<Node>& isCacheSlot(Path& p, int i) { return p.cache[isCacheIndex(p, i)]; }

// Node n of the index file (node-size bytes at (n - 1) * node size). A node
// whose first two bytes are its used length (index and free-list nodes) is
// written with Publish::usedLength, so that entries added at its end may go
// into the mapping (is_write_changed, system.h).
void isGetNode(IsamFile& f, std::span<uint8_t> buffer, int32_t n);
void isPutNode(IsamFile& f, std::span<const uint8_t> buffer, int32_t n,
               Publish publish = Publish::none);

// Reads an unloaded node by its number (state loaded) and returns true;
// other states are left alone. Callers follow true with isInitInfo.
bool isRefNode(IsamFile& f, Node& node);

// Writes a changed node and marks it loaded. A missing node, or one that
// still has a split sibling, is an internal consistency failure.
void isUpdNode(IsamFile& f, Node* node);

// The two marker bytes at node size - 3 and node size - 2.
void isMarkNode(IsamFile& f, std::span<uint8_t> buffer, uint8_t first, uint8_t second);

// Makes the path one new node object: node n loaded, or with 0 an empty
// object for a new root level. The node at the bottom must be the root; it
// goes to the cache with its split sibling.
Node* isPathIns(IsamFile& f, Path& p, int32_t n);

// Hangs a new empty node object on the current node as its split sibling.
Node* isPathSplit(IsamFile& f, Path& p);

// Descends to node n (from the cache when it is there), loaded, below the
// current node.
Node* isPathAdd(IsamFile& f, Path& p, int32_t n);

// Leaves the current node for its parent; false at the root. A node emptied
// by the call goes to the index-node free list, any other to the cache.
bool isPathDown(IsamFile& f, Path& p);

// For every index: pop to the root, unload cached nodes (all of them for
// kClearForeign, changed ones otherwise) and reload the root when it was
// changed or for kClearForeign.
void isPathClear(IsamFile& f, int mode);

// Writes the changed nodes of path n, or of every path when n is the index
// count.
void isPathWrite(IsamFile& f, int n);

// Releases every node object of the path's cache.
void isCacheEmpty(Path& p);

// Releases every node object of the path; a changed one is an internal
// consistency failure.
void isPathFree(IsamFile& f, Path& p);

// Drops the unwritten changes of every node object of the path (they are
// unloaded) without reading anything, for a path about to be released.
void isDropPathChanges(Path& p);

// True when a node object of the path holds unwritten changes.
bool isPathChanged(const Path& p);

}  // namespace tw::isam::TW_ISAM_NS
