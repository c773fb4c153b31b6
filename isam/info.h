// The file summary and the key descriptions callers can ask for.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// n = 0 fills a dictinfo; n >= 1 copies the keydesc of index n (in a file
// whose first access path is record order, n = 1 is that order: only its
// part count 0 is set). Read kind.
int isIndexInfo(IsamFile* h, void* buffer, int n);

// The dictinfo of the file. Read kind.
int isIsamInfo(IsamFile* h, dictinfo* info);

}  // namespace tw::isam::TW_ISAM_NS
