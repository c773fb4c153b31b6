// Typed vectors: the element types and their type bytes, and the four ways a
// vector travels (client input, client output-only, server receipt, server
// reply and its receipt in the client).
#include <cstdio>
#include <cstring>
#include <vector>

#include "rpc/frames.h"
#include "rpc/wvarray.h"

namespace tw::rpc {
namespace {

// Vector scalars go through the descriptors' scalar helpers, which take the
// argument kinds: the bits are the same.
static_assert(RPC_WV_INT16 == RPC_INT16 && RPC_WV_INT32 == RPC_INT32 &&
              RPC_WV_INT64 == RPC_INT64 && RPC_WV_PTR == RPC_PTR);

bool is_scalar(int16_t type) {
  return type == RPC_WV_INT16 || type == RPC_WV_INT32 || type == RPC_WV_INT64;
}

bool is_block(int16_t type) {
  return type == RPC_WV_MEM || type == RPC_WV_INT16_ARRAY || type == RPC_WV_INT32_ARRAY ||
         type == RPC_WV_FLOATS || type == RPC_WV_DOUBLES;
}

int32_t scalar_size(int16_t type) {
  return type == RPC_WV_INT16 ? 2 : type == RPC_WV_INT32 ? 4 : 8;
}

// The position of the type's highest set bit counted from 1; -1 for a type
// outside the list (0x80 included).
int type_byte(int16_t type) {
  if (type == RPC_WV_NONE) return 0;
  if (!is_scalar(type) && !is_block(type) && type != RPC_WV_PTR) return -1;
  int n = 0;
  for (uint16_t t = static_cast<uint16_t>(type); t != 0; t >>= 1) ++n;
  return n;
}

// The type of a received byte; a byte outside the list ends the call (22).
int16_t type_of(uint8_t byte) {
  if (byte == 0) return RPC_WV_NONE;
  if (byte > 14) fail(kInvalidParameter);
  const auto type = static_cast<int16_t>(1 << (byte - 1));
  if (type_byte(type) < 0) fail(kInvalidParameter);
  return type;
}

void push_block_element(RPCHandle* h, const RPCWVElement& e, const char* name) {
  switch (e.type) {
    case RPC_WV_INT16_ARRAY:
      RPCPushIntArray(h, e.base, e.length, 2, name);
      return;
    case RPC_WV_INT32_ARRAY:
      RPCPushIntArray(h, e.base, e.length, 4, name);
      return;
    case RPC_WV_FLOATS:
      for (int32_t at = 0; e.base && at + 4 <= e.length; at += 4) {
        float_to_store(static_cast<uint8_t*>(e.base) + at);
      }
      break;
    case RPC_WV_DOUBLES:
      for (int32_t at = 0; e.base && at + 8 <= e.length; at += 8) {
        double_to_store(static_cast<uint8_t*>(e.base) + at);
      }
      break;
    default:
      break;
  }
  RPCPushDesc(h, e.base, e.length, name);
}

void from_store(const RPCWVElement& e) {
  auto* bytes = static_cast<uint8_t*>(e.base);
  if (bytes == nullptr) return;
  if (e.type == RPC_WV_FLOATS) {
    for (int32_t at = 0; at + 4 <= e.length; at += 4) store_to_float(bytes + at);
  } else if (e.type == RPC_WV_DOUBLES) {
    for (int32_t at = 0; at + 8 <= e.length; at += 8) store_to_double(bytes + at);
  }
}

}  // namespace

void RPCPushWVArray(RPCHandle* h, RPCWVElement* elements, int32_t count, bool full,
                    const char* name) {
  (void)name;
  if (count < 0 || (count > 0 && elements == nullptr)) fail(kBadArgument);
  RPCPushInt32(h, count, "wvarray_elems");
  for (int32_t i = 0; i < count; ++i) {
    const RPCWVElement& e = elements[i];
    char element_name[32];
    std::snprintf(element_name, sizeof element_name, "warray_%d", i);
    int byte = type_byte(e.type);
    if (byte < 0) fail(kInvalidParameter);
    // A scalar with nowhere to read or write it travels as an empty element.
    if ((is_scalar(e.type) || e.type == RPC_WV_PTR) && e.base == nullptr) byte = 0;
    RPCPushByte(h, static_cast<uint8_t>(byte), "warray_type");
    if (byte == 0) continue;
    if (!full) {
      if (is_block(e.type)) RPCPushInt32(h, e.length, element_name);
      continue;
    }
    if (is_scalar(e.type) || e.type == RPC_WV_PTR) {
      push_scalar_at(h, e.type, e.base, element_name);
    } else {
      push_block_element(h, e, element_name);
    }
  }
}

void free_wv(RPCWVElement* elements, int32_t count) {
  if (elements == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(elements[i].base);
  std::free(elements);
}

RPCWVElement* RPCPopWVArray(RPCHandle* h, bool input, int32_t* count, const char* name) {
  (void)name;
  *count = 0;
  const int32_t n = RPCPopInt32(h, "wvarray_elems");
  if (n < 0 || n > kMaxVectorCount) fail(kInvalidParameter);
  // Elements are kept as they arrive, so the array grows with what the peer
  // has sent and not with the count it announced.
  struct Owned {
    std::vector<RPCWVElement> elements;
    ~Owned() {
      for (auto& e : elements) std::free(e.base);
    }
  } owned;
  for (int32_t i = 0; i < n; ++i) {
    RPCWVElement e{nullptr, 0, type_of(RPCPopByte(h, "warray_type"))};
    owned.elements.push_back(e);
    RPCWVElement& at = owned.elements.back();
    char element_name[32];
    std::snprintf(element_name, sizeof element_name, "warray_%d", i);
    if (at.type == RPC_WV_NONE) continue;
    if (is_scalar(at.type) || at.type == RPC_WV_PTR) {
      const int32_t size = at.type == RPC_WV_PTR ? 4 : scalar_size(at.type);
      charge_call(h, size);
      at.base = std::calloc(1, static_cast<size_t>(size));
      if (at.base == nullptr) fail(kNoMemory);
      at.length = at.type == RPC_WV_PTR ? 0 : size;
      if (input) pop_scalar_at(h, at.type, at.base, element_name);
      continue;
    }
    if (!input) {
      // An output element: its capacity, and a zeroed buffer of that size.
      const int32_t capacity = RPCPopInt32(h, element_name);
      at.length = capacity;
      if (capacity <= 0) continue;
      charge_call(h, capacity);
      at.base = std::calloc(1, static_cast<size_t>(capacity));
      if (at.base == nullptr) fail(kNoMemory);
      continue;
    }
    int32_t packed = 0;
    const int32_t length = RPCPopLength(h, &packed, element_name);
    at.length = length;
    at.base = RPCPopNewMem(h, packed, length, element_name).release();
    from_store(at);
  }
  RPCWVElement* result = nullptr;
  if (n > 0) {
    result = static_cast<RPCWVElement*>(std::calloc(static_cast<size_t>(n), sizeof(RPCWVElement)));
    if (result == nullptr) fail(kNoMemory);
    std::memcpy(result, owned.elements.data(), sizeof(RPCWVElement) * static_cast<size_t>(n));
    owned.elements.clear();
  }
  *count = n;
  return result;
}

void RPCPopWVReply(RPCHandle* h, RPCWVElement* elements, int32_t sent_count, const char* name) {
  (void)name;
  const int32_t n = RPCPopInt32(h, "wvarray_elems");
  if (n != sent_count) fail(kTruncated);
  for (int32_t i = 0; i < n; ++i) {
    RPCWVElement& e = elements[i];
    char element_name[32];
    std::snprintf(element_name, sizeof element_name, "warray_%d", i);
    const int16_t type = type_of(RPCPopByte(h, "warray_type"));
    // The capacity is the element's length as the client sent it; a scalar
    // element's room is its own width.
    const int32_t capacity = is_block(e.type) && e.base != nullptr ? e.length : 0;
    const int32_t room = e.base == nullptr       ? 0
                         : is_scalar(e.type)     ? scalar_size(e.type)
                         : e.type == RPC_WV_PTR  ? 4
                                                 : capacity;
    e.type = type;
    if (type == RPC_WV_NONE) continue;
    if (is_scalar(type) || type == RPC_WV_PTR) {
      // A value with nowhere to go (the element was sent without a base) is
      // read and dropped; one wider than the element's room ends the call.
      const int32_t width = type == RPC_WV_PTR ? 4 : scalar_size(type);
      if (e.base != nullptr && width > room) fail(kTruncated);
      pop_scalar_at(h, type, e.base, element_name);
      if (type != RPC_WV_PTR) e.length = scalar_size(type);
      continue;
    }
    int32_t packed = 0;
    const int32_t length = RPCPopLength(h, &packed, element_name);
    if (length > capacity) fail(kTruncated);
    RPCPopMem(h, packed, length, e.base, element_name);
    e.length = length;
    from_store(e);
  }
}

}  // namespace tw::rpc
