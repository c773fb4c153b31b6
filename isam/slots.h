// Data slots: record n at (n - 1) * slot length of the data file, read into
// and written from the handle's one-slot buffer.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Reads slot n (1 .. data count, else 112 with qualifier '3') into the slot
// buffer and copies the record to buffer when given.
void isGetData(IsamFile& h, uint8_t* buffer, int32_t n);

// Writes slot n: the record (when given, else the slot buffer's), state
// "in use" and, under ISM_MASKED, the handle's mask. A deleted slot gets its
// state byte last, so a writer killed part way leaves it deleted; a slot
// past the file's end that spans a page boundary is first allocated whole
// (it then reads as deleted), so that a kill never leaves the file ending
// inside it.
void isPutData(IsamFile& h, const uint8_t* record, int32_t n);

// Slot n, which the data file of size bytes does not hold whole, becomes a
// whole deleted slot: its state byte, where the file holds it, is marked
// deleted, then the file grows to the slot's end in one step.
void isMakeSlotWhole(IsamFile& h, int32_t n, off_t size);

// True when slot n is deleted (reads its state byte only).
bool isDelCheck(IsamFile& h, int32_t n);

// Marks slot n deleted.
void isDelData(IsamFile& h, int32_t n);

}  // namespace tw::isam::TW_ISAM_NS
