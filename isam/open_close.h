// Turning a base name into an open handle and back, and removing or renaming
// a file pair.
#pragma once

#include "isam/file.h"

namespace tw::isam::TW_ISAM_NS {

// Opens the file pair; null on failure (errno holds the error).
IsamFile* isOpen(const char* name, int mode);

// Closes and frees the handle; 1, or 0 when a failure was reported (the
// handle is gone either way).
int isClose(IsamFile* h);

// A private exclusive open (mode ISM_EXCLLOCK | ISM_NOLOG) of the handle,
// which must be fresh: files opened and locked, header loaded. An empty name
// fails with 102, a file in use with 113. Undone by isAdmClose.
void tempopen(IsamFile* h, const char* name);

// Removes (renames) the file pair under a private exclusive open, so that no
// other process can open the pair while it changes; a rename that fails half
// way puts back what it moved.
int isErase(const char* name);
int isRename(const char* old_name, const char* new_name);

// Replaces the handle's lock and option bits (control kind).
int isSetMode(IsamFile* h, int mode);

}  // namespace tw::isam::TW_ISAM_NS
