// The 16-bit process and user fields of the audit trail and the transaction
// log. A process id above 0xFFFF is stored as 0, which no user process ever
// has; a user id above 0xFFFE is stored as 0xFFFF, which is not a valid
// 16-bit user id (it means "no id"). Neither is cut down to its low bits,
// which could name another process or user.
#pragma once

#include <cstdint>

#include "isam/build.h"

namespace tw::isam::TW_ISAM_NS {

inline uint16_t isAudPid(int64_t pid) {
  return pid >= 0 && pid <= 0xFFFF ? static_cast<uint16_t>(pid) : 0;
}

inline uint16_t isAudUid(int64_t uid) {
  return uid >= 0 && uid < 0xFFFF ? static_cast<uint16_t>(uid) : 0xFFFF;
}

}  // namespace tw::isam::TW_ISAM_NS
