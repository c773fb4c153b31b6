/*
 * Wraps the C heap calls; a resize with either size zero goes through the freeing or allocating
 * wrapper instead.
 */
#include "isam/memory.h"

#include <cstdlib>
#include <cstring>

#include "isam/failure.h"

namespace tw::isam::TW_ISAM_NS {

void* is_malloc(std::size_t size) {
  // calloc may return null for zero bytes, which would pass for exhaustion.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) isFatal(nullptr, "ismemory", __LINE__, 116);
  return block;
}

void* is_realloc(void* block, std::size_t old_size, std::size_t new_size) {
  if (new_size == 0) return is_free(block);
  if (old_size == 0) {
    is_free(block);
    return is_malloc(new_size);
  }
  auto* bytes = static_cast<unsigned char*>(std::realloc(block, new_size));
  if (bytes == nullptr) isFatal(nullptr, "ismemory", __LINE__, 116);
  // Growing 8 to 24 clears bytes 8 to 23, so an understated old_size wipes live data.
  if (new_size > old_size) std::memset(bytes + old_size, 0, new_size - old_size);
  return bytes;
}

void* is_free(void* block) {
  std::free(block);
  return nullptr;
}

void is_memset(void* area, int byte, std::size_t count) { std::memset(area, byte, count); }

}  // namespace tw::isam::TW_ISAM_NS
