// Memory handles and their blocks.
//
// Every block has a hidden header in front of the caller's part whose first
// word points to the block's tracker. Each tracker also records its owner, the
// handle on whose chain it lies: whoever drops the last reference, the block
// is unlinked from its own chain, and a block that survives the release of its
// handle (it still has other holders) is detached and owned by nobody until
// its last reference goes.
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "support/memory_internal.h"
#include "support/tw_memory.h"

namespace {

// The caller's part stays aligned as the system allocator aligns.
constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
static_assert(kHeaderSize >= sizeof(tw_mem_tracker*));

// A block's tracker lies at the start of the same system allocation, in
// front of the hidden header, so that a block costs one allocation and one
// release rather than two of each.
constexpr std::size_t kTrackerRoom =
    (sizeof(tw_mem_tracker) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

// The process-wide free cache: per kind, a stack of trackers that still hold
// their blocks, linked through next. Shared by every user of the library in
// the process; never shrinks.
tw_mem_tracker* type_cache[TW_MEM_KIND_LIMIT];
std::int32_t type_count[TW_MEM_KIND_LIMIT];

// Connections used on different threads allocate and free at once, so each
// kind's stack has a lock of its own. It is held for a few instructions (a
// push or a pop and the poisoning of the block), so a waiter spins and then
// lets the holder run.
std::atomic_flag cache_lock[TW_MEM_KIND_LIMIT];

// Out of line: the lock is nearly always free, and the free path stays short.
[[gnu::noinline, gnu::cold]] void wait_for(std::atomic_flag& flag) noexcept {
  do {
    for (int spins = 0; spins < 64 && flag.test(std::memory_order_relaxed); ++spins) {
    }
    if (flag.test(std::memory_order_relaxed)) sched_yield();
  } while (flag.test_and_set(std::memory_order_acquire));
}

class CacheHold {
 public:
  explicit CacheHold(std::int32_t kind) noexcept : flag_(cache_lock[kind]) {
    if (flag_.test_and_set(std::memory_order_acquire)) wait_for(flag_);
  }
  ~CacheHold() { flag_.clear(std::memory_order_release); }
  CacheHold(const CacheHold&) = delete;
  CacheHold& operator=(const CacheHold&) = delete;

 private:
  std::atomic_flag& flag_;
};

void* user_part(tw_mem_tracker* t) { return static_cast<char*>(t->block) + kHeaderSize; }

// Cached blocks are off limits until handed out again; sanitized builds say so.
void poison(tw_mem_tracker* t) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(user_part(t), t->length);
#else
  (void)t;
#endif
}

void unpoison(tw_mem_tracker* t) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(user_part(t), t->length);
#else
  (void)t;
#endif
}

void push_on_chain(tw_mem_handle* h, tw_mem_tracker* t) {
  t->owner = h;
  t->prev = nullptr;
  t->next = h->chain;
  if (h->chain != nullptr) h->chain->prev = t;
  h->chain = t;
}

void unlink_from_chain(tw_mem_tracker* t) {
  tw_mem_handle* h = t->owner;
  if (h != nullptr) {
    if (t->prev != nullptr) {
      t->prev->next = t->next;
    } else {
      h->chain = t->next;
    }
    if (t->next != nullptr) t->next->prev = t->prev;
  }
  t->owner = nullptr;
  t->next = nullptr;
  t->prev = nullptr;
}

// A new tracker and block, in one system allocation: tracker, hidden header,
// caller's part (a zero-length block still has its tracker and header).
tw_mem_tracker* make_block(std::size_t length, std::int32_t kind) {
  if (length > static_cast<std::size_t>(-1) - kTrackerRoom - kHeaderSize) return nullptr;
  void* memory = std::malloc(kTrackerRoom + kHeaderSize + length);
  if (memory == nullptr) return nullptr;
  auto* t = static_cast<tw_mem_tracker*>(memory);
  void* block = static_cast<char*>(memory) + kTrackerRoom;
  *static_cast<tw_mem_tracker**>(block) = t;
  t->block = block;
  t->length = length;
  t->next = nullptr;
  t->prev = nullptr;
  t->destructor = nullptr;
  t->reference_count = 1;
  t->kind = kind;
  t->owner = nullptr;
  return t;
}

void* allocate(tw_mem_handle* h, std::size_t length, std::int32_t kind,
               tw_mem_destructor destructor) {
  if (h == nullptr) return nullptr;
  tw_mem_tracker* t = make_block(length, kind);
  if (t == nullptr) return nullptr;
  t->destructor = destructor;
  push_on_chain(h, t);
  return user_part(t);
}

// Runs the destructor, then caches or gives back the block. The tracker is
// already off every chain.
void finish_block(tw_mem_tracker* t) {
  if (t->destructor != nullptr) {
    tw_mem_destructor d = t->destructor;
    t->destructor = nullptr;
    // A destructor is the caller's code: nothing it throws may leave the
    // library through a C entry point.
    try {
      d(user_part(t));
    } catch (...) {
      std::fputs("libtwsupp: a block destructor threw an exception; ignored\n", stderr);
    }
  }
  const std::int32_t kind = t->kind;
  if (kind >= 0 && kind < TW_MEM_KIND_LIMIT) {
    const CacheHold hold(kind);
    if (type_count[kind] <= TW_MEM_CACHE_BOUND) {
      // Poisoned before it is published: once on the stack another thread
      // may take it and make it live again.
      t->reference_count = 0;
      poison(t);
      t->next = type_cache[kind];
      type_cache[kind] = t;
      ++type_count[kind];
      return;
    }
  }
  std::free(t);  // the block lies in the tracker's allocation
}

}  // namespace

namespace tw::support {

tw_mem_tracker* tracker_of(void* pointer) noexcept {
  return *reinterpret_cast<tw_mem_tracker**>(static_cast<char*>(pointer) - kHeaderSize);
}

std::int32_t node_cache_count(std::int32_t kind) noexcept {
  if (kind < 0 || kind >= TW_MEM_KIND_LIMIT) return 0;
  const CacheHold hold(kind);
  return type_count[kind];
}

}  // namespace tw::support

using tw::support::tracker_of;

extern "C" {

// Allocation tracing is not wanted; the hooks stay for the callers' symmetry.
void tw_mem_trace_init(void) {}
void tw_mem_trace_term(void) {}

tw_mem_handle* tw_mem_alloc_handle(tw_mem_handle* parent) {
  auto* h = static_cast<tw_mem_handle*>(std::malloc(sizeof(tw_mem_handle)));
  if (h == nullptr) return nullptr;
  h->chain = nullptr;
  h->parent = parent;
  h->first_child = nullptr;
  h->next_sibling = nullptr;
  if (parent != nullptr) {
    h->next_sibling = parent->first_child;
    parent->first_child = h;
  }
  return h;
}

void tw_mem_release_handle(tw_mem_handle* handle) {
  if (handle == nullptr) return;
  // Children first, newest first: each unlinks itself from this handle.
  while (handle->first_child != nullptr) tw_mem_release_handle(handle->first_child);

  if (tw_mem_handle* parent = handle->parent; parent != nullptr) {
    tw_mem_handle** link = &parent->first_child;
    while (*link != nullptr && *link != handle) link = &(*link)->next_sibling;
    if (*link == handle) *link = handle->next_sibling;
  }

  // Take blocks off the head one at a time, so that a destructor which frees
  // other blocks of this handle finds a consistent chain.
  while (tw_mem_tracker* t = handle->chain) {
    unlink_from_chain(t);
    if (t->reference_count > 1) {
      --t->reference_count;  // other holders keep it; it now lies on no chain
      continue;
    }
    finish_block(t);
  }
  std::free(handle);
}

void* tw_mem_alloc(tw_mem_handle* handle, size_t length) {
  return allocate(handle, length, TW_MEM_UNTYPED, nullptr);
}

void* tw_mem_alloc_ex(tw_mem_handle* handle, size_t length, tw_mem_destructor destructor) {
  return allocate(handle, length, TW_MEM_UNTYPED, destructor);
}

void* tw_mem_alloc_node(tw_mem_handle* handle, size_t length, int32_t kind) {
  if (handle == nullptr) return nullptr;
  if (kind < 0 || kind >= TW_MEM_KIND_LIMIT) return allocate(handle, length, TW_MEM_UNTYPED, nullptr);
  tw_mem_tracker* t = nullptr;
  {
    const CacheHold hold(kind);
    t = type_cache[kind];
    // Every kind has one size; a cached block too small for the request (a
    // caller breaking that rule) is passed over rather than overrun.
    if (t != nullptr && t->length >= length) {
      type_cache[kind] = t->next;
      --type_count[kind];
      unpoison(t);
    } else {
      t = nullptr;
    }
  }
  if (t == nullptr) return allocate(handle, length, kind, nullptr);
  t->next = nullptr;
  t->reference_count = 1;
  t->destructor = nullptr;
  push_on_chain(handle, t);
  return user_part(t);
}

void tw_mem_free(tw_mem_handle* handle, void* pointer) {
  (void)handle;  // the block's own tracker knows its chain
  if (pointer == nullptr) return;
  tw_mem_tracker* t = tracker_of(pointer);
  if (t->reference_count != 1) {
    if (t->reference_count > 1) {
      --t->reference_count;
    } else {
      std::fputs("libtwsupp: tw_mem_free of a block that has no reference left; ignored\n", stderr);
    }
    return;
  }
  unlink_from_chain(t);
  finish_block(t);
}

void* tw_mem_clone(tw_mem_handle* handle, void* pointer) {
  (void)handle;
  if (pointer == nullptr) return nullptr;
  ++tracker_of(pointer)->reference_count;
  return pointer;
}

}  // extern "C"
