// An index's B-tree: inserting and removing entries, and moving the index's
// search path through it. Every index's root keeps the node number of its key
// description; nodes split on the way up when an entry does not fit, and a
// node leaves the tree only when it is emptied. Changes stay in the path's
// nodes until the caller writes the path (isPathWrite).
#pragma once

#include <cstdint>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Adds the entry (key, pointer): after every equal key, numbered by a
// duplicate serial in an index with duplicates (status characters 2 and 4
// become "2" when the key was there already). A unique index holding the key
// fails with 100. Always true.
bool isTreeInsert(IsamFile& f, Path& p, const uint8_t* key, int32_t pointer);

// Removes the entry with the key that points to the record (files with
// records), or the path's current entry (index-only files); false when the
// index is empty. No such entry fails with 111.
bool isTreeDelete(IsamFile& f, Path& p, const uint8_t* key, int32_t recnum);

// The first or last entry of a non-empty index; always true.
bool isTreeFirst(IsamFile& f, Path& p);
bool isTreeLast(IsamFile& f, Path& p);

// The next (previous) entry; false at the end (start), where the path stays
// on the last (first) entry.
bool isTreeNext(IsamFile& f, Path& p);
bool isTreePrev(IsamFile& f, Path& p);

// The first entry whose key is not smaller than (greater than) the key; false
// when none is, the path then at the last entry.
bool isTreeMatch(IsamFile& f, Path& p, const uint8_t* key);
bool isTreeGreat(IsamFile& f, Path& p, const uint8_t* key);

// Back to the path's remembered entry (key, record number, serial), or, when
// it is gone, the first entry after its place; false when none is left.
bool isTreeCurr(IsamFile& f, Path& p);

}  // namespace tw::isam::TW_ISAM_NS
