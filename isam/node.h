// Node objects and positioning inside one index node: flat nodes (fixed-width
// entries) by binary search, compressed nodes by decoding from the start or
// from the current entry.
#pragma once

#include <memory>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

enum class NodeWalk : int { first = 0, last = 1, next = 2, previous = 3 };

// A new node object with a zeroed buffer of the node size and, for a
// compressed index, its own expanded-key buffer; nothing loaded.
std::unique_ptr<Node> isMakeNode(const IsamFile& f, const Path& p);

// Takes level and used length from the buffer and clears the current entry.
// A used length outside 2 .. node size - 3 is a corrupted file (105).
void isInitInfo(IsamFile& f, Node& node);

// Releases a node; one that still has a split sibling or unwritten changes
// is an internal consistency failure.
void isFreeNode(std::unique_ptr<Node> node);

// Positioning on the path's current node. Walk: true when the entry asked for
// exists and became current. Match (Great): true when an entry not smaller
// than (greater than) the key exists; the first such entry becomes current,
// otherwise the last entry does.
bool isNodeWalk(Path& p, NodeWalk direction);
bool isNodeMatch(Path& p, const uint8_t* key);
bool isNodeGreat(Path& p, const uint8_t* key);

}  // namespace tw::isam::TW_ISAM_NS
