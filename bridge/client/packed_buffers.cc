// The packed arrays of one transfer (a packbuf entry per column or
// parameter that travels packed) and the bind offset.
#include <cstdlib>
#include <cstring>

#include "bridge/client/bound_staging.h"

using vabc_staging::no_memory;

// Each argument is the address of a pointer, and the offset counts bytes. A pointer that is null
// stays null, so an unbound buffer doesn't turn into a small bogus address.
extern "C" void add_offset(void** data, void** lengths, void** indicators, SQLLEN offset) {
  for (void** p : {data, lengths, indicators}) {
    if (p != nullptr && *p != nullptr) *p = static_cast<char*>(*p) + offset;
  }
}

// count is the index of the entry to add: with count 2 the array grows to three entries and only
// entry 2 is zeroed. The result replaces entries, since realloc may move the block; on failure the
// old block is still the caller's to free.
extern "C" packbuf* new_packbuf(packbuf* entries, vab_stmt* stmt, int32_t count, const char* caller) {
  const size_t wanted = count < 0 ? 1 : static_cast<size_t>(count) + 1;
  auto* grown = static_cast<packbuf*>(std::realloc(entries, wanted * sizeof(packbuf)));
  if (grown == nullptr) {
    VABC_TRACE(VABLOG_DETAIL, "\tnew_packbuf: no memory (%s)\n", caller);
    no_memory(stmt, 0);
    return nullptr;
  }
  std::memset(&grown[wanted - 1], 0, sizeof(packbuf));
  return grown;
}

// A size of 0 leaves its array as new_packbuf zeroed it. After a failure the arrays already
// allocated stay in the entry for free_packbufs.
extern "C" SQLRETURN alloc_packbufs(vab_stmt* stmt, packbuf* entry, int32_t number, size_t size1,
                                    size_t size2, size_t size3, const char* caller, int32_t native,
                                    const char* type_name) {
  entry->number = number;
  const size_t sizes[3] = {size1, size2, size3};
  for (int i = 0; i < 3; ++i) {
    if (sizes[i] == 0) continue;
    if (sizes[i] > static_cast<size_t>(INT32_MAX) || (entry->arrays[i] = std::calloc(1, sizes[i])) == nullptr) {
      VABC_TRACE(VABLOG_DETAIL, "\talloc_packbufs: no memory for %s %d (%s)\n", type_name, number, caller);
      return no_memory(stmt, native);
    }
    entry->lengths[i] = static_cast<int32_t>(sizes[i]);
  }
  return SQL_SUCCESS;
}

extern "C" void free_packbufs(packbuf* entries, int32_t count) {
  if (entries == nullptr) return;
  for (int32_t e = 0; e < count; ++e) {
    for (void*& a : entries[e].arrays) {
      std::free(a);
      a = nullptr;
    }
  }
  std::free(entries);
}
