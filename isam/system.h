// The engine's only contact with the operating system: file names (with link
// files), creating and opening files, positioned reads and writes, sizes,
// unlinking, renaming and byte-range locks. Every call takes the handle whose
// descriptors it uses and a file kind; without a handle (the transaction log)
// the kind argument is the system descriptor itself. With a handle, a failed
// system call goes to the failure routine with iserrio = step + kind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// For the tests of writers killed part way: when set above 0, the process
// kills itself (SIGKILL) right after that many more writes of this build's
// write layer have been done. 0 in normal use, where it costs one test.
extern int isKillAfterWrites;
// With isKillAfterWrites: when the write at which it runs out is a copy into
// the mapping (is_write_changed), the process kills itself half way through
// the copy instead, as a kill from outside may; when it is a joined write of
// several nodes (is_write_joined), once the first half of them is written;
// when it is a write call of a range that spans a page boundary (is_write),
// once the bytes up to the first boundary are written.
extern bool isKillInsideCopy;

// A kill can cut a write call only where it passes from one page of the
// file to the next; no system's pages are smaller than these.
inline constexpr off_t kPageBytes = 4096;
inline bool is_spans_pages(off_t offset, std::size_t length) {
  return length > 1 && offset / kPageBytes != (offset + static_cast<off_t>(length) - 1) / kPageBytes;
}

// File kinds
inline constexpr int kKindIndex = 1;     // base + ".idx"
inline constexpr int kKindData = 2;      // base + ".dat"
inline constexpr int kKindAudit = 3;     // the name after the link lookup
inline constexpr int kKindLockName = 4;  // base + ".lki"
inline constexpr int kKindPlain = 5;     // the name after the link lookup
inline constexpr int kKindLog = 6;       // the name unchanged
inline constexpr int kKindLockFile = 7;  // base + ".lck"

// iserrio steps (added to the file kind)
inline constexpr int kIoOpen = 16;
inline constexpr int kIoCreate = 32;
inline constexpr int kIoSeek = 48;
inline constexpr int kIoRead = 64;
inline constexpr int kIoWrite = 80;
inline constexpr int kIoLock = 96;

// Longest file name built (one 256-byte buffer with its NUL); beyond it the
// call fails with 114. A link file's target line holds at most 254 characters.
inline constexpr std::size_t kMaxFileName = 255;
inline constexpr std::size_t kMaxLinkTarget = 254;

// Requests of is_lock
inline constexpr int kLockRelease = 0;
inline constexpr int kLockExclusiveWait = 1;
inline constexpr int kLockExclusive = 2;
inline constexpr int kLockSharedWait = 3;
inline constexpr int kLockShared = 4;
// Tests only, placing nothing (F_OFD_GETLK): 1 when no other open file
// description holds a lock that an exclusive (shared) one would meet.
inline constexpr int kLockTestExclusive = 5;
inline constexpr int kLockTestShared = 6;

// The file name of a kind: link lookup (base + ".lnk" names another base in
// its first line) for every kind but the log, then the kind's extension.
std::string makename(std::string_view base, int kind);

// The handle's descriptor slot of a kind (1 to the build's descriptor kinds);
// any other kind is an internal consistency failure.
int& isFd(IsamFile& h, int kind);

// Creates and opens: index and data files must not exist yet, the audit file
// and the log are opened for appending; mode 0666 less the umask. With a
// handle: stores the descriptor and returns 1. Without: the descriptor or -1.
int is_create(IsamFile* h, int kind, const std::string& name);

// Opens an existing file, read-only under ISM_READONLY, else read-write. With
// a handle: stores the descriptor and returns 1. Without: the descriptor or -1.
int is_open(IsamFile* h, int kind, const std::string& name);

// Closes the descriptor if open and marks it closed.
void is_close(IsamFile* h, int kind);

// Reads (writes) exactly length bytes at offset, -1 meaning the current
// position. A short read fails with 105, a short write with 102; without a
// handle the result is 0 instead.
int is_read(IsamFile* h, int kind, void* buffer, std::size_t length, off_t offset);
// As is_read at an offset, but the end of the file before any byte is no
// failure: true when the bytes were read, false when the file ends at
// offset. A file that ends inside the range fails with 105.
bool is_read_whole_or_none(IsamFile* h, int kind, void* buffer, std::size_t length, off_t offset);
int is_write(IsamFile* h, int kind, const void* buffer, std::size_t length, off_t offset);

// Makes the file of the kind end bytes long when it is shorter, by one change
// of its size, which a kill cannot cut; the new bytes read as zeros. A file
// already that long is left alone (the engine never shortens its files).
// Counts as a write. size: the file's size as the caller has just asked it
// under the exclusive lock, or -1 to ask it here.
void is_extend(IsamFile* h, int kind, off_t end, off_t size = -1);

// Writes the ranges one after the other from offset, as is_write would
// write them joined, in as few write calls as the system takes (a short one
// goes on where it stopped). For ranges no other write of the file depends
// on while they are written, since a kill may cut such a call between pages.
int is_write_joined(IsamFile* h, int kind, std::span<const std::span<const uint8_t>> parts,
                    off_t offset);

// What makes a change of a range count, for is_write_changed.
enum class Publish {
  none,
  // A node whose used length (2 bytes, big-endian, at the range's start)
  // says how far its contents go: bytes past it are no part of the node.
  usedLength,
  // A data slot whose state byte (at the offset given in the range) says
  // whether the rest is a record.
  slotState,
};

// Writes the range of the index or data file as is_write does, but through
// the handle's writable mapping (file_map.h) where a writer killed at any
// instruction leaves the file as a write call would: before it or after it.
// A kill lands between instructions, so it can cut a copy but not a single
// store (nor a write call of a range inside one page); the mapping therefore
// takes a change only when one store makes it count:
//  - bytes equal to the file's need nothing (and count as no write);
//  - a change inside one aligned 8-byte word of the file is one store (of
//    the byte alone when only one byte changes);
//  - usedLength: a change that only raises the used length (to at most the
//    range's length - 4) and fills the bytes between the old and the new
//    length copies those bytes first and publishes them with the store of
//    the length;
//  - slotState: a slot deleted in the file gets its other bytes first and
//    its state byte last, so a cut copy leaves a deleted slot.
// Anything else, a range past the file's end as last seen, a descriptor
// that is read-only or synchronous, and plain reads (TW_ISAM_PLAIN_READS)
// go to is_write. The bytes reach the page cache either way: other
// processes see them at once, and a killed writer leaves them there.
int is_write_changed(IsamFile* h, int kind, const void* buffer, std::size_t length, off_t offset,
                     Publish publish = Publish::none, std::size_t at = 0);

// The bytes of the range as the file holds them, from the writable mapping
// is_write_changed would use, or nullptr when it would make write calls.
const uint8_t* is_mapped_for_write(IsamFile* h, int kind, std::size_t length, off_t offset);

// The change of the bytes [first, last] of a range of length bytes at
// offset, whose file bytes is_mapped_for_write gave as mapped (now: the
// range's new bytes), as is_write_changed makes one inside an aligned 8-byte
// word of the file: one store (none when the bytes are equal), without
// looking the mapping up again. False, storing nothing, when the bytes are
// not inside one such word of the range.
bool is_store_in_word(const uint8_t* mapped, const uint8_t* now, off_t offset, std::size_t length,
                      std::size_t first, std::size_t last);

// The 4 bytes at offset of the kind's file (inside one page) as one store
// into the mapping is_write_changed would use (none when they are equal):
// a single instruction, which a kill cannot cut, wherever the bytes lie in
// their words. False, storing nothing, where that mapping is not used or the
// machine cannot store 4 bytes at any address in one instruction.
bool is_store_four(IsamFile* h, int kind, const uint8_t* bytes, off_t offset);

off_t is_size(IsamFile* h, int kind);
off_t is_tell(IsamFile* h, int kind);

// Removes the file of a kind of the base name.
int is_unlink(IsamFile* h, int kind, std::string_view base);

// Gives the file of a kind the new base name; an existing file of that name
// is never replaced (the call fails with 17).
int is_rename(IsamFile* h, int kind, std::string_view old_base, std::string_view new_base);

// Byte-range lock on the descriptor of the kind, on the open file description
// (so that handles sharing descriptors share locks and no other descriptor of
// the file can drop them). 1 granted, 0 refused; a wait the kernel reports as
// a deadlock fails with 107.
int is_lock(IsamFile* h, int kind, off_t start, off_t length, int request);

pid_t is_getpid();
uid_t is_getuid();

}  // namespace tw::isam::TW_ISAM_NS
