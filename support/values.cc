// The life of a value: releasing, sharing, copying, and the whole-value copy
// of set_value_to_interval.
#include <climits>
#include <cstring>

#include "support/tw_long_buffer.h"
#include "support/tw_value.h"

namespace {

bool holds_buffer_data(const Value& v) {
  return v.type == TW_VALUE_CHAR || v.type == TW_VALUE_BINARY;
}

bool is_long_type(const Value& v) {
  return v.type == TW_VALUE_LONG_CHAR || v.type == TW_VALUE_LONG_BINARY;
}

}  // namespace

extern "C" {

void release_value(tw_mem_handle* handle, Value* value) {
  if (value == nullptr) return;
  if (value->extra_references > 0) {
    --value->extra_references;
    return;
  }
  if (holds_buffer_data(*value) && value->payload.data != nullptr && value->inline_data == 0) {
    tw_mem_free(handle, value->payload.data);
  }
  if (value->long_data != nullptr) {
    tw_mem_free(handle, value->long_data);
    value->long_data = nullptr;
  }
  tw_mem_free(handle, value);
}

Value* duplicate_value_ex(tw_mem_handle* handle, Value* value) {
  if (value != nullptr && value->owner == handle && value->copy_flag == 0) {
    ++value->extra_references;
    return value;
  }
  return duplicate_value(handle, value);
}

Value* duplicate_value(tw_mem_handle* handle, const Value* source) {
  if (source == nullptr) {
    Value* v = NewValue(handle, 0);
    if (v == nullptr) return nullptr;
    Value fresh{};
    fresh.kind = v->kind;
    fresh.owner = v->owner;
    fresh.null_indicator = -1;
    *v = fresh;
    return v;
  }

  const bool buffered = holds_buffer_data(*source) && source->payload.data != nullptr;
  const int32_t length = source->length > 0 ? source->length : 0;
  if (buffered && length == INT32_MAX) return nullptr;
  Value* v = NewValue(handle, buffered ? length + 1 : 0);
  if (v == nullptr) return nullptr;
  void* const own_buffer = v->payload.data;
  const int32_t own_inline = v->inline_data;

  *v = *source;
  // The copy is a node of this handle with no other holders, whatever the
  // source was.
  v->owner = handle;
  v->extra_references = 0;
  v->long_data = nullptr;
  if (holds_buffer_data(*source)) {
    v->copy_flag = 0;
    v->payload.data = own_buffer;
    v->inline_data = own_inline;
    if (buffered) {
      auto* to = static_cast<unsigned char*>(own_buffer);
      // A binary buffer holds exactly its length; the byte after it is ours.
      if (length > 0) std::memcpy(to, source->payload.data, static_cast<size_t>(length));
      to[length] = 0;
    }
  } else if (is_long_type(*source) && source->long_data != nullptr) {
    v->long_data = clone_long_buffer(source->long_data, handle);
  }
  return v;
}

void set_value_to_interval(Value* destination, const Value* source) {
  if (destination == nullptr || source == nullptr || destination == source) return;
  tw_mem_handle* const owner = destination->owner;
  const int32_t extra_references = destination->extra_references;
  long_buffer* const old_long = destination->long_data;
  const int32_t own_inline = destination->inline_data;
  void* const old_buffer = holds_buffer_data(*destination) && own_inline == 0
                               ? destination->payload.data
                               : nullptr;

  *destination = *source;
  destination->owner = owner;
  destination->extra_references = extra_references;
  // A long buffer is shared with a reference of its own; character and binary
  // data stay the source's, so the destination never frees them.
  destination->long_data =
      source->long_data != nullptr ? clone_long_buffer(source->long_data, owner) : nullptr;
  if (old_long != nullptr) tw_mem_free(owner, old_long);
  if (old_buffer != nullptr && old_buffer != source->payload.data) tw_mem_free(owner, old_buffer);
  destination->inline_data = holds_buffer_data(*source) ? 1 : own_inline;
}

}  // extern "C"
