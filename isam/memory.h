// The engine's memory wrappers: blocks come zero-filled, and a heap that
// refuses fails the call in progress (116, "Can't allocate memory").
#pragma once

#include <cstddef>

#include "isam/build.h"

namespace tw::isam::TW_ISAM_NS {

void* is_malloc(std::size_t size);
// Old size 0 gives a fresh block; bytes beyond the old size are zeroed; a new
// size of 0 frees the block and gives null.
void* is_realloc(void* block, std::size_t old_size, std::size_t new_size);
// Always null, for writing back into the pointer freed.
void* is_free(void* block);
void is_memset(void* area, int byte, std::size_t count);

}  // namespace tw::isam::TW_ISAM_NS
