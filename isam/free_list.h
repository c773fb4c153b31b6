// The two free lists of a file: list 1 recycles index-node numbers, list 2
// record numbers. Each is a chain of free-list nodes whose head is cached in
// the handle; numbers are handed out last in, first out. Changes stay in
// memory until isFreeWrite at the end of a successful call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "isam/file.h"
#include "isam/layout.h"

namespace tw::isam::TW_ISAM_NS {

// Modes of isFreeClear and isPathClear
inline constexpr int kClearForeign = 0x40;  // another process changed the file: drop everything
inline constexpr int kClearFailed = 0x50;   // a call failed: drop what it changed

// A number from the list: the one given back last, or a new one past the
// count. List 2 of a precious file always gives a new one.
int32_t isGetFree(IsamFile& f, int list);

// A record number for an insert: the data list's number nearest its top
// that `usable` accepts, looked for among the numbers of the head node, or
// a new one past the count when the head holds none it accepts. The numbers
// passed over stay on the list.
int32_t isGetFreeData(IsamFile& f, const std::function<bool(int32_t)>& usable);

// Gives a number back to the list (list 2 of a precious file ignores it).
// While the handle defers its frees, the number waits there instead.
void isPutFree(IsamFile& f, int list, int32_t number);

// Takes the given number out of the list wherever it is (the number on top
// of the list moves into its place); false when the list does not hold it.
// Staged like isGetFree: written by isFreeWrite, dropped by a failed call.
bool isTakeFree(IsamFile& f, int list, int32_t number);

// How many numbers the list's nodes hold; the visitor sees each free-list
// node. The list must hold no unwritten changes; its head is left unloaded.
int32_t isFreeCount(IsamFile& f, int list,
                    const std::function<void(std::span<const uint8_t>)>& visitor = {});

// kClearForeign unloads both lists' nodes; any other mode drops only their
// unwritten changes.
void isFreeClear(IsamFile& f, int mode);

// Writes every changed free-list node (after isReleaseHeads), between the
// two halves of a variable-length file's chain changes (isVLflush,
// isVLjoin): nodes leave their chains before they are given back, and join
// one only once the lists no longer hold them.
void isFreeWrite(IsamFile& f);

// Before nodes the call took from a list get their new contents: when the
// header on disk still names one of them (or, with `also`, a node the caller
// writes) as a list's head, writes the header as the file holds it with
// only the lists' heads and counts changed, so that it names none of them.
// A writer killed later then leaves no list starting at a node of another
// kind.
void isReleaseHeads(IsamFile& f, const std::function<bool(int32_t)>& also = {});

// Writes the header as the file holds it, changed only by patch and a raised
// change counter, for a write that must reach the file before the rest of
// the call's header (held back by nothing the call stages).
void isPatchHead(IsamFile& f, const std::function<void(HeaderView&)>& patch);

// Releases both lists' buffers; unwritten changes are an internal
// consistency failure.
void isFreeFree(IsamFile& f);

// List 2: hands every node of the data list to the index-node list and sets
// the data count from the data file's size. List 1 fails with 102.
void isFreeDrop(IsamFile& f, int list);

// Switches the file's precious state (write kind): on drops the data list,
// off puts every deleted slot on it.
int isPrecious(IsamFile* f, bool on);

}  // namespace tw::isam::TW_ISAM_NS
