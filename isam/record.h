// Reading, positioning and changing records: the positioning step shared by
// the read calls, the read and start calls, and inserting, rewriting and
// deleting records with all their index entries.
#pragma once

#include <cstdint>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// The current entry of the path's current node becomes its remembered one
// (key, record number, serial).
void isRemember(Path& p);

// True when the index's tree holds no entry.
bool isTreeEmpty(const Path& p);

// Positions the current order by the read mode (ISR_FIRST .. ISR_GTEQ); the
// record is needed for ISR_EQUAL, ISR_GREAT and ISR_GTEQ of an index (102
// without it). True when positioned: isrecnum is the record found, and in
// record order its slot is in the slot buffer.
bool isLocate(IsamFile& h, const uint8_t* record, int mode);

// Positions the current order on record n; false when that is not possible.
bool isLocRec(IsamFile& h, int32_t n);

// Read kind calls.
int isRead(IsamFile* h, uint8_t* record, int mode);
int isStart(IsamFile* h, const keydesc* kd, int length, const uint8_t* record, int mode);
int isIndex(IsamFile* h, int n);
int isData(IsamFile* h, uint8_t* record, int32_t n);
// Control kind.
int isGoto(IsamFile* h, int32_t n);
// The read filter's loop around isRead (the handle's filter must be set).
int isReadFiltered(IsamFile* h, uint8_t* record, int mode);

// Write kind calls; the inserts return the new record number.
int isWrite(IsamFile* h, const uint8_t* record);
int isWrLock(IsamFile* h, const uint8_t* record);
int isWrCurr(IsamFile* h, const uint8_t* record);
int isRewrite(IsamFile* h, const uint8_t* record);
int isRewCurr(IsamFile* h, const uint8_t* record);
int isRewRec(IsamFile* h, int32_t n, const uint8_t* record);
// Rewrites record n only while it still holds before (the record length's
// bytes an unlocked read such as isData gave): 126 when it holds something
// else or is no longer live, 107 when another handle or process holds it,
// 102 in a keys-only or variable-length file. A caller that read without a
// lock thus never overwrites a change made since its read.
int isRewRecHeld(IsamFile* h, int32_t n, const uint8_t* before, const uint8_t* record);
int isRewNxt(IsamFile* h, const uint8_t* record);
int isDelete(IsamFile* h, const uint8_t* record);
int isDelCurr(IsamFile* h);
int isDelRec(IsamFile* h, int32_t n);
int isSetUnique(IsamFile* h, int32_t value);
int isUniqueId(IsamFile* h, int32_t* value);
int isLastRec(IsamFile* h, int32_t* recnum);
int isSetLastRec(IsamFile* h, int32_t recnum);
// Read kind.
int isGetLastRec(IsamFile* h, int32_t* recnum);

}  // namespace tw::isam::TW_ISAM_NS
