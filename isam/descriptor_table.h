// The per-process descriptor table: slot number = isfd. Each slot holds the
// handle registered in it and the shared mark that all slots of handles with
// the same file name share (its identity tells which handles share system
// files). The table grows by 10 slots and reuses the lowest free slot.
#pragma once

#include <memory>
#include <vector>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

struct SharedMark {};

struct AdmSlot {
  IsamFile* handle = nullptr;
  std::shared_ptr<SharedMark> shared;
};

inline constexpr int kAdmGrowth = 10;

extern std::vector<AdmSlot> adminfo;

// Registers the handle in the lowest free slot (growing the table when none
// is free), stores slot + 1 in it and returns the slot.
int isAdmTakeSlot(IsamFile* h);

// Empties a slot: its handle is unregistered and its shared mark dropped.
void isAdmFreeSlot(int isfd);

// The handle in a slot, null for a number outside the table or a free slot.
IsamFile* isAdmItoD(int isfd);

// The handle's isfd, -1 for a null or unregistered handle.
int isAdmDtoI(const IsamFile* h);

// True when the handle is registered.
bool isAdmCheck(const IsamFile* h);

// The slot a closing handle held, searched from the last slot down: the slot
// holding the handle, or one with a shared mark but no handle (left by an
// open that failed after the mark was made); -1 when none.
int whichitem(const IsamFile* h);

// Standard build: the slot found by the last log-replay lookup, and its handle.
extern int lastid;
IsamFile* isAdmTxnLast();

}  // namespace tw::isam::TW_ISAM_NS
