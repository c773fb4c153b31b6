// The accounting of the session's bound buffers: each allocation is checked
// against one buffer's limit and the session's, and counted by the size the
// allocator reports, so that a free subtracts exactly what was added.
#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_types.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs.h"

namespace {

// Sizes are worked out first, by vabs_element_length or vabs_parameter_element for one element and
// by vabs_buffer_bytes for a whole array. Memory then comes from vabs_buffer_alloc or
// vabs_buffer_grow and goes back through vabs_buffer_free, which together keep session_total up to
// date. That total has no lock, so the calls must not overlap on two threads.
size_t session_total = 0;

size_t session_limit() {
  // A setting of 0 selects 256 MiB, which the shift turns into 268435456 bytes.
  const uint32_t mib = ini_bound_buffer_limit != 0 ? ini_bound_buffer_limit : 256;
  return static_cast<size_t>(mib) << 20;
}

}  // namespace

bool vabs_buffer_bytes(size_t element, SQLULEN rows, size_t* bytes) {
  const size_t n = rows > 1 ? static_cast<size_t>(rows) : 1;
  // Dividing the limit avoids a product that could wrap. On this return *bytes is left unwritten.
  if (element != 0 && n > kVabsBufferLimit / element) return false;
  *bytes = element * n;
  return *bytes <= kVabsBufferLimit;
}

void* vabs_buffer_alloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kVabsBufferLimit || bytes > session_limit() - session_total) return nullptr;
  void* p = std::calloc(1, bytes);
  if (p == nullptr) return nullptr;
  const size_t counted = malloc_usable_size(p);
  // The allocator may hand out more than was asked, so the limit is checked again with the real
  // size.
  if (counted > session_limit() - session_total) {
    std::free(p);
    return nullptr;
  }
  session_total += counted;
  return p;
}

void* vabs_buffer_grow(void* buffer, size_t old_bytes, size_t bytes) {
  if (buffer == nullptr) return vabs_buffer_alloc(bytes);
  if (bytes <= old_bytes) return buffer;
  void* p = vabs_buffer_alloc(bytes);
  // On failure the old buffer is untouched and still the caller's. While copying, both buffers
  // count against the session limit.
  if (p == nullptr) return nullptr;
  std::memcpy(p, buffer, old_bytes);
  vabs_buffer_free(buffer);
  return p;
}

void vabs_buffer_free(void* buffer) {
  if (buffer == nullptr) return;
  const size_t counted = malloc_usable_size(buffer);
  session_total -= counted < session_total ? counted : session_total;
  std::free(buffer);
}

size_t vabs_buffer_size(const void* buffer) {
  return buffer != nullptr ? malloc_usable_size(const_cast<void*>(buffer)) : 0;
}

size_t vabs_buffer_total() { return session_total; }

void vabs_free_record_buffers(vabs_desc_rec* r) {
  // Both fields may hold the same pointer, which must be freed once.
  if (r->indicators != r->octet_lengths) vabs_buffer_free(r->indicators);
  vabs_buffer_free(r->octet_lengths);
  vabs_buffer_free(r->data);
  r->indicators = nullptr;
  r->octet_lengths = nullptr;
  r->data = nullptr;
}

SQLULEN vabs_descriptor_rows(const vabs_desc* desc, bool columns) {
  SQLULEN rows = desc->array_size;
  if (columns && desc->rowset_size > rows) rows = desc->rowset_size;
  return rows > 1 ? rows : 1;
}

SQLSMALLINT vabs_element_type(const vabs_desc_rec* r) {
  return r->concise_type == SQL_C_DEFAULT && r->default_c_type != 0 ? r->default_c_type
                                                                     : r->concise_type;
}

int32_t vabs_element_length(SQLSMALLINT c_type, SQLLEN octet_length) {
  // A length past one buffer is refused (as too large) before it can wrap
  // the reckoning; fixed types do not look at it.
  if (octet_length > static_cast<SQLLEN>(kVabsBufferLimit)) {
    const int32_t fixed = get_type_len(c_type, 0, 0);
    return fixed != 0 ? fixed : INT32_MAX;
  }
  // Clamping before the cast keeps a very negative length negative.
  if (octet_length < INT32_MIN) octet_length = INT32_MIN;
  return get_type_len(c_type, static_cast<int32_t>(octet_length), VAB_TYPE_LEN_USE_OCTETS);
}

int32_t vabs_parameter_element(const connection_t* dbc, const vabs_desc_rec& apd, SQLULEN column_size) {
  const int32_t element = vabs_element_length(vabs_element_type(&apd), apd.octet_length);
  // Zero means the descriptor gives no length, so the larger of column size and default is taken:
  // 40 against a default of 255 gives 255.
  if (element != 0) return element;
  const SQLULEN fallback = static_cast<SQLULEN>(dbc->default_param_size > 0 ? dbc->default_param_size : 0);
  const SQLULEN size = column_size > fallback ? column_size : fallback;
  return size > kVabsBufferLimit ? INT32_MAX : static_cast<int32_t>(size);
}
