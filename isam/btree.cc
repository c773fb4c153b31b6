/*
 * Moves a path to its index's first entry: back up to the root, then by each node's first entry
 * down to a leaf.
 */
#include "isam/btree.h"

#include "isam/failure.h"
#include "isam/node.h"
#include "isam/path.h"

namespace tw::isam::TW_ISAM_NS {

bool isTreeFirst(IsamFile& f, Path& p) {
  while (isPathDown(f, p)) {
  }
  if (!isNodeWalk(p, NodeWalk::first)) isFail(&f, 105);
  while (p.current->level > 0) {
    isPathAdd(f, p, p.current->pointer);
    if (!isNodeWalk(p, NodeWalk::first)) isFail(&f, 105);
  }
  return true;
}

}  // namespace tw::isam::TW_ISAM_NS
