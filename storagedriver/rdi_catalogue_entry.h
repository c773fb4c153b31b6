// The entry and the exit every catalogue entry point of the storage
// interface shares: the iterator checked, the call counted, its names
// logged, the statement made current; the exit logged on success.
#ifndef TW_STORAGEDRIVER_RDI_CATALOGUE_ENTRY_H
#define TW_STORAGEDRIVER_RDI_CATALOGUE_ENTRY_H

#include <stdint.h>

#include <initializer_list>

#include "storagedriver/driver_records.h"

// One name argument of a catalogue call, as the log shows it.
struct CatalogueArgument {
  const char* label;  // the argument's name in the log
  const char* raw;    // NULL when not given
  int32_t length;     // -3: NUL-terminated
};

// Checks the iterator (NULL after posting 203), counts the call in its slot
// while logging is on, writes the entry with the iterator and each name and
// length under tag with log bit 1 (a name cut to 255 bytes), and makes the
// iterator's statement the handle's current one. The iterator's handle.
RDIHandle* catalogue_entry(RDIIterator* it, const char* tag, int32_t slot,
                           std::initializer_list<CatalogueArgument> names);

// Logs a successful exit (rc 0) under tag with log bit 2; answers rc.
int32_t catalogue_exit(RDIHandle* h, const char* tag, int32_t rc);

#endif
