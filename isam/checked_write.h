// Changes of a given record number that first check what it holds, for
// rollback and log replay: they never act on a record that is not the one
// the log describes. A record that does not hold what is expected fails the
// call with 126 ("Bad rowid") before anything changes. Images are whole
// records: the fixed part, then for variable-length files the variable part;
// an image that cannot be a record of the file fails with 126 as well.
#pragma once

#include <cstdint>
#include <span>

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Inserts the image as record number n, which must not be live: n leaves
// the data free list when it is there, numbers between the highest record
// number and n that are not in use go on it; keys, variable part, slot, free
// lists and header as any insert (write kind); n, or 0 on failure.
int isWriteAt(IsamFile* h, int32_t n, std::span<const uint8_t> image);

// Deletes record n, which must hold the image (write kind). With reserve
// the handle keeps (or takes) the lock of n, so that no other insert takes
// the number: a rollback's undo keeps what it frees until its transaction's
// locks are released.
int isDelRecIf(IsamFile* h, int32_t n, std::span<const uint8_t> image, bool reserve = false);

// Rewrites record n, which must hold the image expected, with the image
// given (write kind).
int isRewRecIf(IsamFile* h, int32_t n, std::span<const uint8_t> expected,
               std::span<const uint8_t> image);

}  // namespace tw::isam::TW_ISAM_NS
