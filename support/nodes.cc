// The generic node maker and extract_select.
#include <cstring>

#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

extern "C" {

// Raises size to at least a Node, because the kind is written whatever was asked for. The block is
// cleared before the kind is set, and a failed allocation returns null.
void* newNode(size_t size, int32_t kind, tw_mem_handle* handle) {
  if (size < sizeof(Node)) size = sizeof(Node);
  void* block = tw_mem_alloc_node(handle, size, kind);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  static_cast<Node*>(block)->kind = kind;
  // Blocks too short to reach the end of owner are left without it.
  if (kind == TW_KIND_VALUE && size >= offsetof(Value, owner) + sizeof(tw_mem_handle*)) {
    static_cast<Value*>(block)->owner = handle;
  }
  return block;
}

select_plan* extract_select(const void* query_block) {
  if (query_block == nullptr) return nullptr;
  if (static_cast<const Node*>(query_block)->kind != TW_KIND_QUERY) return nullptr;
  return static_cast<const sql_query*>(query_block)->plan;
}

}  // extern "C"
