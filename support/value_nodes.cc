// The value-node maker NewValue; releasing, sharing and copying values are
// in values.cc.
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

}  // extern "C"
