// Moving a search path through an index's B-tree.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Positions the path at the first entry of a non-empty index.
bool isTreeFirst(IsamFile& f, Path& p);

}  // namespace tw::isam::TW_ISAM_NS
