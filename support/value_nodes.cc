// The value-node maker NewValue; releasing, sharing and copying values are
// in values.cc.
#include <climits>

#include "support/memory_internal.h"
#include "support/tw_node_kinds.h"
#include "support/tw_value.h"

extern "C" {

Value* NewValue(tw_mem_handle* handle, int32_t length) {
  Value* v = nullptr;
  if (length <= 0) {
    v = static_cast<Value*>(tw_mem_alloc_node(handle, TW_NODE_SIZE_VALUE, TW_KIND_VALUE));
    if (v == nullptr) return nullptr;
    v->inline_data = 0;
    v->payload.data = nullptr;
  } else {
    if (length < TW_VALUE_SHORT_BUFFER) {
      v = static_cast<Value*>(
          tw_mem_alloc_node(handle, TW_NODE_SIZE_SHORT_VALUE, TW_KIND_SHORT_VALUE));
    } else {
      v = static_cast<Value*>(tw_mem_alloc(handle, sizeof(Value) + static_cast<size_t>(length)));
    }
    if (v == nullptr) return nullptr;
    v->inline_data = 1;
    v->payload.data = v + 1;
  }
  // A recycled node still holds its last life's fields. Callers set the type,
  // lengths and null indicator they need; what could pass for a live pointer
  // or a pending read is cleared here, so that no release follows it.
  v->kind = TW_KIND_VALUE;
  v->extra_references = 0;
  v->owner = handle;
  v->long_data = nullptr;
  v->copy_flag = 0;
  v->piece_offset = 0;
  v->deferred = 0;
  v->iterator = nullptr;
  v->column_number = 0;
  v->table = nullptr;
  return v;
}

int32_t value_buffer_room(const Value* value) {
  // Only NewValue puts the data right behind the record, in the node's own
  // block, whose size its tracker keeps.
  if (value == nullptr || value->inline_data != 1 || value->payload.data != static_cast<const void*>(value + 1)) {
    return 0;
  }
  const tw_mem_tracker* t = tw::support::tracker_of(const_cast<Value*>(value));
  if (t->length <= sizeof(Value)) return 0;
  const size_t room = t->length - sizeof(Value);
  return room > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(room);
}

}  // extern "C"
