// Whole-file operations beside the build: checking the data file and an
// index for damage, rebuilding the data free list or an index from the
// records, and reorganising a file in the order of an index (clone, copy,
// cluster).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Problem bits of the checks; 0x40 and 0x0800-0x8000 come from the
// variable-length check (varlen.h).
inline constexpr int kCheckDataRead = 0x0001;
inline constexpr int kCheckRecordCorrupt = 0x0002;
inline constexpr int kCheckFreeList = 0x0004;
inline constexpr int kCheckIndexRead = 0x0008;
inline constexpr int kCheckOrder = 0x0010;
inline constexpr int kCheckCount = 0x0020;
inline constexpr int kCheckBadMagic = 0x0040;
inline constexpr int kCheckMismatch = 0x0080;
inline constexpr int kCheckBucketZero = 0x0800;
inline constexpr int kCheckMisfiled = 0x1000;
inline constexpr int kCheckMangledLink = 0x2000;
inline constexpr int kCheckUnaccounted = 0x4000;
inline constexpr int kCheckLengthMismatch = 0x8000;

// One text per problem bit (bit value 2 to the power of the position), for
// callers that print check results.
inline constexpr std::array<const char*, 16> isCheckMsg = {
    "data file read error",
    "data record corrupt",
    "data free list is corrupt",
    "index file read error",
    "key out of order",
    "index count mismatch",
    "bad index node magic number",
    "index/data mismatch",
    "",
    "",
    "",
    "hash table zero loaded",
    "node misfiled in hash table",
    "mangled link in hash list",
    "nodes missing or unaccounted for",
    "data record length mismatch",
};

// The slots' state bytes and the data free list's count (read kind): 0x02 a
// state byte neither live nor deleted (the scan, from the highest record
// down, stops there), 0x04 the list does not hold every number that is not
// live (not for precious files); 0x01 when the call was refused or failed.
int isCheckData(IsamFile* h);

// Index k (from 1), walked from its first entry (read kind): 0x10 a key
// smaller than the one before it, 0x80 an entry whose record has another key
// (or names no record), 0x20 entries and free record numbers do not add up
// to the data count (files with records, not precious, masked or null-key);
// 0x08 when the call was refused or failed (k outside the indexes: 102).
int isCheckIndex(IsamFile* h, int k);

// Builds the data free list (list must be 2) again from the slots that are
// deleted, highest first (write kind). A precious file keeps none and
// succeeds at once; an index-only file fails with 102.
int isRebuildFree(IsamFile* h, int list);

// Builds index k (from 1) again from the live records (write kind): its nodes
// go to the index-node free list, the root keeps its number, and the filled
// tree reaches the file only once it is complete.
int isRebuildIdx(IsamFile* h, int k);

// A new empty file under name with the handle's record layout, mode and
// indexes, open; null with errno holding the error (a pair made half way is
// removed).
IsamFile* isClone(IsamFile* h, const char* name);

// Adds every record of src to dst in the order of the index kd describes
// (src's current order when null), which becomes src's current index. dst
// takes its record numbers from its own free list. 1, or 0 with the error
// on dst.
int isCopy(IsamFile* dst, IsamFile* src, const keydesc* kd);

// Rewrites the file, open ISM_EXCLLOCK, in the order of the index kd
// describes, through a temporary pair beside it (isTempName "ist"), and
// opens the result again under the file's name with the handle's mode; the
// handle is closed then. Null with errno holding the error: the original
// pair and the handle stay as they were and the temporary pair is removed.
// Once the pairs are swapped the cluster goes through: when the log cannot
// take the swap, the new handle comes back all the same with iserrno 121.
IsamFile* isCluster(IsamFile* h, const keydesc* kd);

// The temporary name of a cluster: the part of name after its last
// separator (one of "/\:", searched from the end back to the second
// character) replaced by prefix and the process number ("%05ld"); a name
// without one is replaced whole.
std::string isTempName(std::string_view name, std::string_view prefix, long pid);

}  // namespace tw::isam::TW_ISAM_NS
