// The generic node maker and extract_select.
#include <cstring>

#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "support/tw_value.h"

namespace {

// A query node (kind 122) as the parse tree lays it out: the kind, three
// word-sized fields (select prolog, GROUP BY list, HAVING condition), then
// the plan that the validator attaches.
struct query_specification_words {
  int32_t kind;
  void* select_prolog;
  void* group_by;
  void* having;
  select_plan* plan;
};

}  // namespace

extern "C" {

void* newNode(size_t size, int32_t kind, tw_mem_handle* handle) {
  if (size < sizeof(Node)) size = sizeof(Node);
  void* block = tw_mem_alloc_node(handle, size, kind);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  static_cast<Node*>(block)->kind = kind;
  if (kind == TW_KIND_VALUE && size >= offsetof(Value, owner) + sizeof(tw_mem_handle*)) {
    static_cast<Value*>(block)->owner = handle;
  }
  return block;
}

select_plan* extract_select(const void* query_specification) {
  if (query_specification == nullptr) return nullptr;
  const auto* node = static_cast<const query_specification_words*>(query_specification);
  if (node->kind != TW_KIND_QUERY_SPECIFICATION) return nullptr;
  return node->plan;
}

}  // extern "C"
