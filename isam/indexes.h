// The indexes of an open file: their key descriptions, stored as a chain of
// key-description nodes, held as one search path per index; making, adding
// (filled from the live records) and deleting indexes.
#pragma once

#include "isam/file.h"
#include "isam/keys.h"

namespace tw::isam::TW_ISAM_NS {

// Indexes isAddIndex leaves at most (a file opened with more keeps them).
inline constexpr int kMaxAddedIndexes = kMaxIndexes - 1;

// Reads every key-description entry in chain order: an entry without parts
// marks record order (flag 0x01), every other becomes a path with its root
// seated. A description that fails the key test, or a 26th index, fails 103.
void isLoadIndexes(IsamFile& f);

// Releases path n and moves the later ones down (the current index follows);
// n equal to the index count releases every path.
void isFreeIndex(IsamFile& f, int n);

// The index with the same parts (start, length, type) and ISK_NULLKEY flag,
// searched from the last; -1 when none. No parts: the index count.
int isFindIndex(const IsamFile& f, const keydesc& kd);

// Stores a key-description entry at the end of the chain (a node taken from
// the index-node free list when the last one is full) and, for a description
// with parts, takes a root, writes it as an empty leaf and adds a path;
// without parts the file is in record order. The header's key-description
// fields follow (written with the next isHeadWrite).
void isMakeIndex(IsamFile& f, const keydesc& kd);

// Inserts the key of every live record (not masked out of index n, not a
// null key) into index n, writing its path after each.
void isFillIdx(IsamFile& f, int n);

// Gives every node of index n's tree to the index-node free list, children
// before their parent, the root last.
void isWipeIdx(IsamFile& f, int n);

// Removes index n's key-description entry from its node.
void isDropIndex(IsamFile& f, int n);

// Adding and deleting an index (write kind) under the exclusive open lock.
// An add that fails part way leaves the file as it was; from tells whether
// kd is a caller's or one a file already holds (keys.h).
int isAddIndex(IsamFile* f, const keydesc* kd, KeySource from = KeySource::caller);
int isDelIndex(IsamFile* f, const keydesc* kd);

}  // namespace tw::isam::TW_ISAM_NS
