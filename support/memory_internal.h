// Views into the memory handles' own bookkeeping, for the support library's
// code and its tests; nothing here is exported from libtwsupp.so.
#ifndef TW_SUPPORT_MEMORY_INTERNAL_H
#define TW_SUPPORT_MEMORY_INTERNAL_H

#include <cstdint>

#include "support/tw_memory.h"

namespace tw::support {

// The tracker of a block, found through the block's hidden header.
tw_mem_tracker* tracker_of(void* pointer) noexcept;

// How many blocks the free cache holds for a kind (0 outside 0..999).
std::int32_t node_cache_count(std::int32_t kind) noexcept;

}  // namespace tw::support

#endif
