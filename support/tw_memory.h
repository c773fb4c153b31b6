// Memory handles: regions of reference-counted blocks that nest
// under a parent and are given back in one call, with a process-wide free
// cache per node kind.
#ifndef TW_SUPPORT_TW_MEMORY_H
#define TW_SUPPORT_TW_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "support/tw_export.h"

// Node kinds are 0 to TW_MEM_KIND_LIMIT - 1; -1 marks an untyped block.
#define TW_MEM_KIND_LIMIT 1000
#define TW_MEM_UNTYPED (-1)
// A kind's cache stack stops growing once it holds more than this many
// blocks, so it holds at most TW_MEM_CACHE_BOUND + 1.
#define TW_MEM_CACHE_BOUND 100

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tw_mem_destructor)(void* pointer);

typedef struct tw_mem_tracker tw_mem_tracker;

typedef struct tw_mem_handle {
  tw_mem_tracker* chain;             // most recent block's tracker, NULL when empty
  struct tw_mem_handle* parent;      // NULL for a root
  struct tw_mem_handle* next_sibling;
  struct tw_mem_handle* first_child; // most recently created child
} tw_mem_handle;

struct tw_mem_tracker {
  void* block;                   // hidden header + caller's part, behind the tracker in one allocation
  size_t length;                 // caller's size when the block was first made
  tw_mem_tracker* next;          // chain neighbours; while cached, next links the stack
  tw_mem_tracker* prev;
  tw_mem_destructor destructor;  // run once when the last reference goes
  int32_t reference_count;
  int32_t kind;                  // 0..999, or TW_MEM_UNTYPED
  // The handle on whose chain the block lies; NULL once the block outlived the
  // release of that handle (it is then on no chain) and while it is cached.
  tw_mem_handle* owner;
};

TW_SUPPORT_API void tw_mem_trace_init(void);
TW_SUPPORT_API void tw_mem_trace_term(void);

TW_SUPPORT_API tw_mem_handle* tw_mem_alloc_handle(tw_mem_handle* parent);
TW_SUPPORT_API void tw_mem_release_handle(tw_mem_handle* handle);

TW_SUPPORT_API void* tw_mem_alloc(tw_mem_handle* handle, size_t length);
TW_SUPPORT_API void* tw_mem_alloc_ex(tw_mem_handle* handle, size_t length,
                                     tw_mem_destructor destructor);
TW_SUPPORT_API void* tw_mem_alloc_node(tw_mem_handle* handle, size_t length, int32_t kind);

// Drops one reference. The block is unlinked from the chain it lies on, which
// need not be the named handle's: any holder may drop the last reference.
TW_SUPPORT_API void tw_mem_free(tw_mem_handle* handle, void* pointer);
TW_SUPPORT_API void* tw_mem_clone(tw_mem_handle* handle, void* pointer);

#ifdef __cplusplus
}
#endif

#endif
