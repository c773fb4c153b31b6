// Selects the build being compiled: the compile definition TW_ISAM_PX7 (0 or
// 1) chooses the C++ namespace of every internal name, the traits record and
// the C names of the public calls. Each internal header includes this first.
#pragma once

#ifndef TW_ISAM_PX7
#error "TW_ISAM_PX7 must be defined to 0 (standard build) or 1 (px7 build)"
#endif

#include "isam/traits.h"

#if TW_ISAM_PX7
#include "isam/px7_isam.h"
#define TW_ISAM_NS px7
#define TW_ISAM_C(name) px7_##name
#else
#include "isam/isam.h"
#define TW_ISAM_NS standard
#define TW_ISAM_C(name) name
#endif

namespace tw::isam::TW_ISAM_NS {

inline constexpr BuildTraits kTraits = TW_ISAM_PX7 ? kPx7Traits : kStandardTraits;

// Names this build for typed tests and diagnostics.
struct BuildTag {
  static constexpr const BuildTraits& traits = kTraits;
};

}  // namespace tw::isam::TW_ISAM_NS
