// Entries inside one index node, for the B-tree operations that change them:
// putting an entry in, taking one out, reading entries, and splitting a node
// with the separator going up the path. Flat nodes hold fixed-width entries;
// compressed nodes store each key against the previous one, so every change
// there re-encodes the entry that follows it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "isam/file.h"
#include "isam/node.h"

namespace tw::isam::TW_ISAM_NS {

// An entry to put into a node: a key of the index's key length, its
// duplicate serial and its pointer (record number, or child node number).
struct TreeEntry {
  const uint8_t* key;
  int32_t serial;
  int32_t pointer;
};

// The bytes of one index node being read or changed: the node's own buffer,
// or a larger scratch area when a removal grows a compressed node past what
// a node may hold. bytes[0..1] always hold the used length.
struct NodeImage {
  std::span<uint8_t> bytes;
  int used;
  int level;
};

// An entry as read from a node.
struct EntryInfo {
  int start = 0;
  int end = 0;
  int32_t serial = 0;
  int32_t pointer = 0;
  std::vector<uint8_t> key;
};

// Entries go in only while used length + growth < node size - 4.
inline int isNodeLimit(const IsamFile& f) { return f.nodeSize - 4; }

// A node read in place gets its own copy first: every image may be changed.
inline NodeImage isImageOf(Node& n) {
  isOwnNode(n);
  return {n.buffer, n.used, n.level};
}

// Stores an image's contents in the node (bytes beyond the used length zero,
// the index-node marks with the level) and marks it changed with no current
// entry.
void isImageStore(const IsamFile& f, Node& n, const NodeImage& image);

// Inserts e at offset, an entry boundary, when it fits below limit, and
// returns true; false leaves everything unchanged. In a compressed leaf an
// entry whose key differs from the previous entry's gets serial 0 (e.serial
// is updated). In an internal node a last entry with a smaller key than an
// entry put just before it takes that entry's key.
bool isEntryInsert(const Path& p, NodeImage& n, int offset, TreeEntry& e, int limit);

// What removing the entry at offset does: the used length it leaves, and the
// re-encoded key of the entry after it in a compressed node.
struct RemovePlan {
  int start = 0;
  int end = 0;           // end of the removed entry
  int used = 0;          // used length afterwards
  int followOld = 0;     // key bytes of the following entry now
  std::vector<uint8_t> followKey;  // and after the removal
  bool last = false;     // the removed entry is the node's last
  bool repeat = false;   // the following entry repeats the removed key
};
RemovePlan isPlanRemove(const Path& p, const NodeImage& n, int offset);

// Carries out a plan made on the same contents; the image's bytes must hold
// plan.used bytes.
void isEntryRemove(const Path& p, NodeImage& n, const RemovePlan& plan);

// The entry at an offset, the last entry, the entry that ends at an offset.
EntryInfo isEntryAt(const Path& p, const NodeImage& n, int offset);
EntryInfo isEntryLast(const Path& p, const NodeImage& n);
EntryInfo isEntryBefore(const Path& p, const NodeImage& n, int offset);

// The entry that ends at an offset of a flat node, read where it lies (no
// copy of its key, for the searches of every insert).
struct FlatEntry {
  const uint8_t* key;
  int32_t serial;
  int32_t pointer;
};
FlatEntry isFlatEntryBefore(const Path& p, const NodeImage& n, int offset);

// Where every entry starts, in order.
std::vector<int> isEntryStarts(const Path& p, const NodeImage& n);

// Makes the node an empty index node of the level: buffer zeroed, used
// length 2, changed.
void initroot(IsamFile& f, Node& node, int level);

// Splits the path's current node, whose contents are `source` (its buffer,
// or a scratch area holding more than a node may): the entries before the
// split offset go to a new sibling taken from the index-node free list, the
// current node keeps the rest; with an entry, it is put at pos on the way.
// The separator then goes up the path (splitting parents as needed; a split
// root grows a new level in its own node). The path ends at the node that
// took the last separator.
void isSplitNode(IsamFile& f, Path& p, const NodeImage& source, int pos, TreeEntry* e);

}  // namespace tw::isam::TW_ISAM_NS
