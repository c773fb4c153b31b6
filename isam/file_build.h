// Building a new file pair with its first index.
#pragma once

#include "isam/file.h"
#include "isam/keys.h"

namespace tw::isam::TW_ISAM_NS {

// Record lengths the build refuses for variable-length files: a maximum of
// this or more.
inline constexpr int kMaxVarlenLength = 32512;

// The longest record length: the file summary (di_recsize) reports it in a
// signed 16-bit field. Longer ones are refused at build and taken for a
// damaged header at open.
inline constexpr int kMaxRecordLength = 0x7FFF;

// Creates the pair (index file with header, key-description node and root;
// a data file unless the record length is 0) and opens it: the new handle,
// or null with errno holding the error. maxlength counts only under
// ISM_VARLEN; a description without parts makes a file in record order.
// from tells whether kd is a caller's or one a file already holds (keys.h).
IsamFile* isBuild(const char* name, int reclength, int maxlength, const keydesc* kd, int mode,
                  KeySource from = KeySource::caller);

}  // namespace tw::isam::TW_ISAM_NS
