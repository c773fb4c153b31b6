// The per-process descriptor table: slot number = isfd. Each slot holds the
// handle registered in it and the shared mark that all slots of handles of
// the same file share (its identity tells which handles share system files
// and their open-file locks). The table grows by 10 slots and reuses the
// lowest free slot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Files are the same when their index files are: same device and inode, so
// that names reaching one file by different paths or link files share it.
struct SharedMark {
  dev_t device = 0;
  ino_t inode = 0;
  bool writable = false;  // the shared descriptors were opened read-write
  pid_t opener = 0;       // the process that opened them
};

struct AdmSlot {
  IsamFile* handle = nullptr;
  std::shared_ptr<SharedMark> shared;
};

inline constexpr int kAdmGrowth = 10;

extern std::vector<AdmSlot> adminfo;

// Connects the handle's files and registers it: shares the descriptors and
// open lock of another handle of the same file (113 when either is open
// ISM_EXCLLOCK), or opens the index file and, when the header's record
// length is not 0, the data file, and takes the open lock. Returns the isfd.
// A failure leaves nothing opened, locked or registered.
int isAdmOpen(IsamFile* h);

// Unregisters the handle; the last handle of a file drops its open lock and
// closes its files. A handle holding no slot closes its own descriptors.
// Returns the slot it held, -1 when none. Never fails.
int isAdmClose(IsamFile* h);

// True when the handle's files were opened by another process (this one is
// a child forked while they were open): their locks belong to that process's
// open file descriptions, which this process must not release.
bool isAdmInherited(const IsamFile* h);

// The other registered handles sharing this handle's files.
std::vector<IsamFile*> isAdmSharing(const IsamFile* h);

// True when another handle sharing this handle's files holds record n
// (n > 0), any record (n = 0), or the whole-data lock. Waiting cannot help:
// only this process could end the conflict.
bool isAdmDupData(const IsamFile* h, int32_t n, bool wait);

// Closes every registered handle from the highest slot down and empties the
// table; true.
int isCleanUp();

// Registers the handle in the lowest free slot (growing the table when none
// is free), stores slot + 1 in it and returns the slot.
int isAdmTakeSlot(IsamFile* h);

// Empties a slot: its handle is unregistered and its shared mark dropped.
void isAdmFreeSlot(int isfd);

// The handle in a slot, null for a number outside the table or a free slot.
// Inline, with the two below: every public call on a handle asks them.
inline IsamFile* isAdmItoD(int isfd) {
  if (isfd < 0 || static_cast<std::size_t>(isfd) >= adminfo.size()) return nullptr;
  return adminfo[static_cast<std::size_t>(isfd)].handle;
}

// The handle's isfd, -1 for a null or unregistered handle.
inline int isAdmDtoI(const IsamFile* h) {
  if (h == nullptr || h->slot <= 0) return -1;
  const int isfd = h->slot - 1;
  return isAdmItoD(isfd) == h ? isfd : -1;
}

// True when the handle is registered.
inline bool isAdmCheck(const IsamFile* h) { return isAdmDtoI(h) >= 0; }

// The slot a closing handle held, searched from the last slot down: the slot
// holding the handle, or one with a shared mark but no handle (left by an
// open that failed after the mark was made); -1 when none.
int whichitem(const IsamFile* h);

// Standard build: the slot whose handle the log replay opened for the logged
// isfd and process number, searched from the highest slot down; -1 when none
// (always in the other build). The result is kept in lastid.
int isAdmTxnFile(int isfd, int pid);

// Standard build: the slot found by the last log-replay lookup, and its handle.
extern int lastid;
IsamFile* isAdmTxnLast();

}  // namespace tw::isam::TW_ISAM_NS
