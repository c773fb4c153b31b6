// Private temporary files of the executor (result-set spools, sort runs and
// merges): made with mkstemp in a configured folder and unlinked at once, so
// they live only as long as their descriptor.
#ifndef TW_SQLENGINE_EXECUTOR_TEMP_FILES_H
#define TW_SQLENGINE_EXECUTOR_TEMP_FILES_H

#include <stdint.h>
#include <sys/types.h>

#include <cstddef>

#include "support/tw_registry.h"

namespace tw::executor {

// The folder named by the setting `key` of the registry (none: no setting);
// an empty value means TMPDIR, else /tmp, never the root folder.
void temp_directory(registry* settings, const char* key, char* out, std::size_t size);

// Makes "<folder>/<prefix><pid><counter>XXXXXX<suffix>" with mode 0600 and
// removes its name at once. The counter is the caller's process-wide one and
// advances on every attempt. The descriptor, or -1 with errno set.
int open_temp_file(registry* settings, const char* key, const char* prefix, const char* suffix,
                   unsigned& counter);

// Whole-buffer I/O at an absolute offset: true when every byte moved; a short
// transfer leaves errno set (ENOSPC when the system gave none).
bool write_at(int fd, const void* data, std::size_t length, off_t offset);
bool read_at(int fd, void* data, std::size_t length, off_t offset);

}  // namespace tw::executor

#endif
