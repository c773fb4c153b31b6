// The header node (node 1): made for a new file, loaded at open and at the
// start of every call (unless the handle holds the file exclusively), and
// written at the end of every changing call with its change counter raised,
// which is how other handles and processes notice a change.
#pragma once

#include <cstdint>
#include <span>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Makes the header of a new file in the handle's header buffer: constant
// bytes, node size, serial width, record and maximum length, file flags;
// index node count 1, unique id 1. Written by the next isHeadWrite.
void isMakeHead(IsamFile& f);

// Reads node 1. The first time, the node size comes from bytes 6-7 and the
// fixed fields are taken; every load takes the free lists' heads and counts,
// the unique id, the change counter and the file flags. Loads after the
// first copy only the header's fields where the index file is mapped: the
// bytes between them are no field and never change.
void isLoadHead(IsamFile& f);

// Stores the lists, counters and file flags, raises the change counter and
// writes node 1; when only the highest record number, the lowest byte of the
// highest node number and the counter differ from the file's fields, as two
// stores, the node byte with the counter last (the counter alone when the
// record number is unchanged). Written whole, the node carries the bytes
// between the fields as the file's mapping holds them.
void isHeadWrite(IsamFile& f);

// Writes a whole header image (the file's, with some fields changed) as node
// 1, as isHeadWrite writes its own: as those stores when only those bytes
// differ, else as the node.
void isHeadPut(IsamFile& f, std::span<const uint8_t> node);

// Stores the key-description entry count and first key-description node,
// written with the next isHeadWrite.
void isHeadKdsc(IsamFile& f);

// Re-reads the header; when its change counter moved, drops the cached
// index nodes and free-list nodes, which another handle may have changed.
void isReloadHead(IsamFile& f);

// Brings the handle up to date (isReloadHead) unless it holds the file
// exclusively.
void isUpToDate(IsamFile& f);

// The ten user-information bytes: operation 0 copies them out, 1 in (and
// writes the header), anything else fails with 102. Control kind.
int isUserInfo(IsamFile* f, int operation, uint8_t* area);

}  // namespace tw::isam::TW_ISAM_NS
