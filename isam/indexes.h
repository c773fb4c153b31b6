// The indexes of an open file: their key descriptions, stored as a chain of
// key-description nodes, held as one search path per index.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Reads every key-description entry in chain order: an entry without parts
// marks record order (flag 0x01), every other becomes a path with its root
// seated. A description that fails the key test, or a 26th index, fails 103.
void isLoadIndexes(IsamFile& f);

// Releases path n and moves the later ones down (the current index follows);
// n equal to the index count releases every path.
void isFreeIndex(IsamFile& f, int n);

}  // namespace tw::isam::TW_ISAM_NS
