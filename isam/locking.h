// File, operation and record locks. Locks are byte ranges far beyond the
// data (regions in the build's traits), placed on the open file description
// that all handles of one file in this process share; handles of one process
// therefore never block each other through the system, and the engine
// compares their record-lock tables instead. A handle opened ISM_READONLY
// places and checks no locks at all.
#pragma once

#include <cstdint>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Open lock, never waiting; refused: 113 "File is in use".
void isLockOpen(IsamFile& h);  // shared
void isLockExcl(IsamFile& h);  // exclusive (upgrades the shared one)
void isDropFile(IsamFile& h);  // releases it
// Ends an exclusive section of index management: back to the shared lock.
void isDropExcl(IsamFile& h);

// Operation lock for the length of one call, waiting.
void isLockRead(IsamFile& h);
void isLockWrite(IsamFile& h);
// The shared operation lock without waiting; true when granted.
bool isTryLockRead(IsamFile& h);
void isDropLock(IsamFile& h);
// From now on the write calls of the handle's file leave the operation lock
// placed, until isReleaseWrites (or the failure of one of them): a
// rollback's undo keeps other processes from changing, and logging changes
// of, the files it put back until its 'RW' is in the log.
void isHoldWrites(IsamFile& h);
// Ends every hold, or only the one of the handle given (before it closes),
// and releases the operation locks no other hold keeps.
void isReleaseWrites(IsamFile* only = nullptr);

// Record n, exclusive; 1 granted (and entered in the handle's table), 0 not.
int isLockData(IsamFile& h, int32_t n, bool wait);
// Releases record n if the handle holds it.
void isDropData(IsamFile& h, int32_t n);
// The whole-data lock, exclusive, no waiting; 1 granted, 0 not.
int isLockDall(IsamFile& h);
// Releases the whole-data lock and every record lock of the handle; records
// held through other handles of the file stay locked.
void isDropDall(IsamFile& h);
// True when the handle holds record n (or the whole-data lock).
bool isLocked(const IsamFile& h, int32_t n);
// 1 when record n is free for this handle to change.
int isLockTest(IsamFile& h, int32_t n);

// Core of the public lock calls (read kind; islockcheck control kind).
int isLock(IsamFile* h);
int isUnlock(IsamFile* h);
int isRelRec(IsamFile* h, int32_t n);
int isRelCurr(IsamFile* h);
int isLockCheck(IsamFile* h, int flag);

}  // namespace tw::isam::TW_ISAM_NS
