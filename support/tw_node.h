// Nodes: typed blocks of a memory handle whose first word is the
// node kind, which also names the block's free-cache slot and fixes its size
// (support/tw_node_kinds.h).
#ifndef TW_SUPPORT_TW_NODE_H
#define TW_SUPPORT_TW_NODE_H

#include <stddef.h>
#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Node {
  int32_t kind;
} Node;

typedef struct select_plan select_plan;

// A node of size bytes, zero-filled, its first word the kind; a value node
// (154) also records the handle as its owner. NULL when out of memory.
TW_SUPPORT_API void* newNode(size_t size, int32_t kind, tw_mem_handle* handle);

// The select_plan that the validator attached to a query block (sql_query,
// kind 122); NULL for any other node.
TW_SUPPORT_API select_plan* extract_select(const void* query_block);

#ifdef __cplusplus
}
#endif

#endif
