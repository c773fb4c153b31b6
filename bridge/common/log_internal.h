// What the logging sources share among themselves.
#ifndef TW_BRIDGE_COMMON_LOG_INTERNAL_H
#define TW_BRIDGE_COMMON_LOG_INTERNAL_H

#include <cstdio>

namespace tw::bridge {

// TMPDIR, else "/tmp".
const char* system_temp_dir();
// Opens a log file at the path under the rules of vab_log.h; NULL when refused.
FILE* open_log_path(const char* path);

}  // namespace tw::bridge

#endif
