/*
 * Exercises the handle allocator through its public calls and then inspects the bookkeeping behind
 * them: tracker_of gives the record of a block, and node_cache_count tells how many freed blocks
 * of a kind wait for reuse. Handles form a tree and carry a chain of blocks, so releasing one
 * handle walks its children and then its own chain. Destructors registered on blocks report to two
 * globals, which the fixture resets before each test. The node caches outlive handles and tests,
 * so tests that check a count use a kind of their own.
 */
#include "support/tw_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/memory_internal.h"

namespace {

using tw::support::node_cache_count;
using tw::support::tracker_of;

// Kinds no other test of the process uses, so that cache counts start at 0.
constexpr int32_t kBoundKind = 977;
constexpr int32_t kReuseKind = 978;
constexpr int32_t kSizeKind = 979;
// Used where no cache count is checked, so more than one test may share it.
constexpr int32_t kMoveKind = 980;

// Names in the order in which their destructors ran.
std::vector<std::string> g_events;
int g_destructions = 0;

// A block that says its name when its destructor runs.
struct Named {
  // Room for 15 characters and the NUL; the longest name used, "grandchild", takes 11 bytes. A
  // longer one would be cut by the snprintf in named_block.
  char name[16];
};

// Builds a std::string from the block, so the name stays readable after the block itself is gone.
void record_name(void* p) { g_events.emplace_back(static_cast<Named*>(p)->name); }
void count_destruction(void*) { ++g_destructions; }

// The destructor is registered before the name is written, so nothing may free the block until
// snprintf has filled it in.
Named* named_block(tw_mem_handle* h, const char* name) {
  auto* n = static_cast<Named*>(tw_mem_alloc_ex(h, sizeof(Named), record_name));
  std::snprintf(n->name, sizeof n->name, "%s", name);
  return n;
}

class MemoryHandles : public ::testing::Test {
 protected:
  // Resets the two globals but not the node caches, whose contents carry over from one test to the
  // next.
  void SetUp() override {
    g_events.clear();
    g_destructions = 0;
  }
};

TEST_F(MemoryHandles, NewHandleIsEmptyAndBecomesFirstChild) {
  tw_mem_handle* root = tw_mem_alloc_handle(nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->chain, nullptr);
  EXPECT_EQ(root->parent, nullptr);
  tw_mem_handle* a = tw_mem_alloc_handle(root);
  tw_mem_handle* b = tw_mem_alloc_handle(root);
  // A new child goes to the head of the list: a was first, then b is put in front of it, giving b,
  // a.
  EXPECT_EQ(root->first_child, b);
  EXPECT_EQ(b->next_sibling, a);
  EXPECT_EQ(a->parent, root);
  // Only the root is released here; a and b go with it, and releasing them again would touch freed
  // handles.
  tw_mem_release_handle(root);
}

TEST_F(MemoryHandles, ReleaseGoesChildrenNewestFirstThenOwnBlocks) {
  tw_mem_handle* parent = tw_mem_alloc_handle(nullptr);
  named_block(parent, "parent-1");
  tw_mem_handle* c1 = tw_mem_alloc_handle(parent);
  tw_mem_handle* c2 = tw_mem_alloc_handle(parent);
  tw_mem_handle* c3 = tw_mem_alloc_handle(parent);
  named_block(c1, "child-1");
  named_block(c2, "child-2");
  named_block(c3, "child-3");
  tw_mem_handle* grandchild = tw_mem_alloc_handle(c2);
  named_block(grandchild, "grandchild");
  // Allocated after the children and their blocks, to show that age does not matter between the
  // two groups: children go first, whatever was allocated last.
  named_block(parent, "parent-2");

  tw_mem_release_handle(parent);
  // The order follows the recursion: c3 is the newest child; c2 comes next, but its own child goes
  // before its block; then c1. Last come the parent's own blocks, from the newest to the oldest.
  const std::vector<std::string> expected = {"child-3", "grandchild", "child-2", "child-1",
                                             "parent-2", "parent-1"};
  EXPECT_EQ(g_events, expected);
}

TEST_F(MemoryHandles, ReleasingAChildUnlinksItFromItsParent) {
  tw_mem_handle* parent = tw_mem_alloc_handle(nullptr);
  tw_mem_handle* c1 = tw_mem_alloc_handle(parent);
  tw_mem_handle* c2 = tw_mem_alloc_handle(parent);
  tw_mem_handle* c3 = tw_mem_alloc_handle(parent);
  // The list is c3, c2, c1, so this takes a middle element and must join its neighbours. The later
  // release of c3 takes the head and must move first_child.
  tw_mem_release_handle(c2);
  EXPECT_EQ(parent->first_child, c3);
  EXPECT_EQ(c3->next_sibling, c1);
  tw_mem_release_handle(c3);
  EXPECT_EQ(parent->first_child, c1);
  tw_mem_release_handle(parent);
}

TEST_F(MemoryHandles, ChainIsDoublyLinkedNewestFirst) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* a = tw_mem_alloc(h, 8);
  void* b = tw_mem_alloc(h, 8);
  void* c = tw_mem_alloc(h, 8);
  // The trackers are looked up while all three blocks live. After the free of b below, tb points
  // to a record that is gone and must not be read.
  tw_mem_tracker* ta = tracker_of(a);
  tw_mem_tracker* tb = tracker_of(b);
  tw_mem_tracker* tc = tracker_of(c);
  EXPECT_EQ(h->chain, tc);
  EXPECT_EQ(tc->prev, nullptr);
  EXPECT_EQ(tc->next, tb);
  EXPECT_EQ(tb->prev, tc);
  EXPECT_EQ(tb->next, ta);
  EXPECT_EQ(ta->next, nullptr);
  EXPECT_EQ(tb->reference_count, 1);
  EXPECT_EQ(tb->kind, TW_MEM_UNTYPED);
  EXPECT_EQ(tb->length, 8u);

  tw_mem_free(h, b);  // a middle block: its neighbours are relinked
  EXPECT_EQ(tc->next, ta);
  EXPECT_EQ(ta->prev, tc);
  tw_mem_free(h, c);  // the head: the chain head moves on
  EXPECT_EQ(h->chain, ta);
  EXPECT_EQ(ta->prev, nullptr);
  tw_mem_release_handle(h);
}

// A length of 0 must still give each block an address of its own, otherwise freeing a would also
// hit b. One block goes through an explicit free and the other through the release, so both paths
// meet a zero length.
TEST_F(MemoryHandles, ZeroLengthBlocksAreValidAndDistinct) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* a = tw_mem_alloc(h, 0);
  void* b = tw_mem_alloc(h, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  tw_mem_free(h, a);
  tw_mem_release_handle(h);
}

TEST_F(MemoryHandles, BlocksAreAlignedForDoubles) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  // The odd lengths 1, 3 and 17 would give away an allocator that lets the length of a block
  // decide where its payload starts.
  for (size_t n : {1u, 3u, 8u, 17u}) {
    auto address = reinterpret_cast<std::uintptr_t>(tw_mem_alloc(h, n));
    EXPECT_EQ(address % alignof(std::max_align_t), 0u);
    address = reinterpret_cast<std::uintptr_t>(tw_mem_alloc_node(h, n, kMoveKind));
    EXPECT_EQ(address % alignof(std::max_align_t), 0u);
  }
  tw_mem_release_handle(h);
}

// The caller owns every byte it asked for: filling a block whole leaves its
// bookkeeping (length, kind, references, chain) as it was.
TEST_F(MemoryHandles, FillingABlockWholeLeavesItsTrackerIntact) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  std::vector<void*> blocks;
  // The lengths sit on and beside 16 and 64, where a rounding mistake in the size would let the
  // fill reach a tracker.
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 1000, 5000};
  for (size_t n : lengths) {
    void* p = tw_mem_alloc(h, n);
    ASSERT_NE(p, nullptr);
    // All bits set, so that a write over a length, kind or reference count changes it visibly. For
    // n = 0 nothing is written, yet the pointer must still be valid.
    std::memset(p, 0xff, n);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const tw_mem_tracker* t = tracker_of(blocks[i]);
    EXPECT_EQ(t->length, lengths[i]);
    EXPECT_EQ(t->kind, TW_MEM_UNTYPED);
    EXPECT_EQ(t->reference_count, 1);
    EXPECT_EQ(t->owner, h);
  }
  // Newest first on the chain, every block once.
  size_t seen = 0;
  for (const tw_mem_tracker* t = h->chain; t != nullptr; t = t->next) {
    // Ends the walk if the chain holds too many entries or loops back on itself. With 10 blocks,
    // seen = 0 expects blocks[9] and seen = 9 expects blocks[0].
    ASSERT_LT(seen, blocks.size());
    EXPECT_EQ(t, tracker_of(blocks[blocks.size() - 1 - seen]));
    ++seen;
  }
  EXPECT_EQ(seen, blocks.size());
  tw_mem_free(h, blocks[3]);
  tw_mem_release_handle(h);
}

TEST_F(MemoryHandles, DestructorRunsOnFreeBeforeTheBlockGoes) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  Named* n = named_block(h, "freed");
  tw_mem_free(h, n);
  // record_name reads the text from the block, so finding "freed" here shows that the destructor
  // ran while the contents were still there.
  EXPECT_EQ(g_events, std::vector<std::string>{"freed"});
  EXPECT_EQ(h->chain, nullptr);
  tw_mem_release_handle(h);
  // Still one event: the freed block has left the chain, so the release does not run its
  // destructor again.
  EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(MemoryHandles, ClonedBlockSurvivesOneFreeAndTheReleaseOfItsHandle) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  auto* p = static_cast<char*>(tw_mem_alloc_ex(h, 32, count_destruction));
  std::strcpy(p, "still here");
  // Cloning hands back the same pointer and adds a reference; no bytes are copied. The count goes
  // 1, 2, 3 here, then 2 after the free, 1 after the release of h and 0 at the free through the
  // other handle.
  EXPECT_EQ(tw_mem_clone(h, p), p);
  EXPECT_EQ(tw_mem_clone(h, p), p);  // three references

  tw_mem_free(h, p);
  EXPECT_EQ(g_destructions, 0);
  tw_mem_release_handle(h);
  EXPECT_EQ(g_destructions, 0);
  EXPECT_STREQ(p, "still here");  // valid (sanitizers would object otherwise)
  // The surviving block must forget the released handle, or its last free would try to unlink it
  // from a chain that no longer exists.
  EXPECT_EQ(tracker_of(p)->owner, nullptr);

  // The last holder drops it through a handle of its own.
  tw_mem_handle* other = tw_mem_alloc_handle(nullptr);
  tw_mem_free(other, p);
  EXPECT_EQ(g_destructions, 1);
  EXPECT_EQ(other->chain, nullptr);
  tw_mem_release_handle(other);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MemoryHandles, LastDropThroughAnotherHandleUnlinksFromTheOwnersChain) {
  tw_mem_handle* owner = tw_mem_alloc_handle(nullptr);
  tw_mem_handle* holder = tw_mem_alloc_handle(nullptr);
  void* before = tw_mem_alloc(owner, 4);
  void* shared = tw_mem_alloc_ex(owner, 16, count_destruction);
  void* after = tw_mem_alloc(owner, 4);
  // Takes the second reference through a handle that did not allocate the block. The last free
  // must unlink it from the chain of owner, not from that of the handle passed in.
  tw_mem_clone(holder, shared);

  tw_mem_free(owner, shared);  // the owner lets go first
  EXPECT_EQ(g_destructions, 0);
  tw_mem_free(holder, shared);  // the holder's drop is the last
  EXPECT_EQ(g_destructions, 1);
  EXPECT_EQ(tracker_of(after)->next, tracker_of(before));
  EXPECT_EQ(tracker_of(before)->prev, tracker_of(after));

  tw_mem_release_handle(owner);  // does not meet the freed block again
  tw_mem_release_handle(holder);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MemoryHandles, ReleaseDropsOneReferenceOfASharedBlockInAChildHandle) {
  tw_mem_handle* root = tw_mem_alloc_handle(nullptr);
  tw_mem_handle* child = tw_mem_alloc_handle(root);
  void* p = tw_mem_alloc_ex(child, 8, count_destruction);
  // The count is now 2. Releasing root drops one reference, through the child that allocated the
  // block. The reference taken here belongs to the caller and not to root, so it remains until the
  // explicit free.
  tw_mem_clone(root, p);
  tw_mem_release_handle(root);  // releases the child; the block survives it
  EXPECT_EQ(g_destructions, 0);
  // A null handle is accepted: the block has no owner left, so there is no chain to unlink it
  // from.
  tw_mem_free(nullptr, p);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MemoryHandles, ADestructorMayFreeOtherBlocksOfTheHandleBeingReleased) {
  struct Pair {
    tw_mem_handle* handle;
    void* partner;
  };
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* partner = tw_mem_alloc_ex(h, 8, count_destruction);
  // The lambda must be free of captures to become a plain function pointer, so the handle and the
  // partner travel inside the block. Being newer, this block is destroyed first, while its partner
  // is still on the chain. The release therefore cannot rely on a next pointer it read before
  // calling the destructor.
  auto* pair = static_cast<Pair*>(tw_mem_alloc_ex(h, sizeof(Pair), [](void* p) {
    auto* self = static_cast<Pair*>(p);
    tw_mem_free(self->handle, self->partner);
  }));
  pair->handle = h;
  pair->partner = partner;
  tw_mem_release_handle(h);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MemoryHandles, FreedNodeComesBackAsTheSameMemoryWithItsOldContents) {
  tw_mem_handle* first = tw_mem_alloc_handle(nullptr);
  auto* p = static_cast<char*>(tw_mem_alloc_node(first, 24, kReuseKind));
  EXPECT_EQ(tracker_of(p)->kind, kReuseKind);
  std::strcpy(p, "old contents");
  tw_mem_free(first, p);
  EXPECT_EQ(node_cache_count(kReuseKind), 1);
  // The freed block belongs to the cache of its kind by now, not to this handle, so it survives
  // the release and can serve another handle.
  tw_mem_release_handle(first);

  tw_mem_handle* second = tw_mem_alloc_handle(nullptr);
  auto* q = static_cast<char*>(tw_mem_alloc_node(second, 24, kReuseKind));
  EXPECT_EQ(q, p);
  // Memory from the cache is not cleared; callers that need zeros must write them themselves.
  EXPECT_STREQ(q, "old contents");
  EXPECT_EQ(node_cache_count(kReuseKind), 0);
  EXPECT_EQ(tracker_of(q)->reference_count, 1);
  EXPECT_EQ(tracker_of(q)->destructor, nullptr);
  EXPECT_EQ(second->chain, tracker_of(q));
  tw_mem_release_handle(second);  // back to the cache
  EXPECT_EQ(node_cache_count(kReuseKind), 1);
}

TEST_F(MemoryHandles, CacheHoldsAtMost101BlocksPerKind) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  std::vector<void*> blocks;
  // All 150 blocks are taken before the first is freed, otherwise later requests would be served
  // from the cache.
  for (int i = 0; i < 150; ++i) blocks.push_back(tw_mem_alloc_node(h, 40, kBoundKind));
  ASSERT_EQ(node_cache_count(kBoundKind), 0);
  for (int i = 0; i < 101; ++i) tw_mem_free(h, blocks[i]);
  EXPECT_EQ(node_cache_count(kBoundKind), 101);
  tw_mem_free(h, blocks[101]);  // the 102nd goes back to the system allocator
  EXPECT_EQ(node_cache_count(kBoundKind), 101);
  tw_mem_release_handle(h);  // so do the rest
  EXPECT_EQ(node_cache_count(kBoundKind), 101);

  // The cache hands out what it holds, last freed first.
  tw_mem_handle* again = tw_mem_alloc_handle(nullptr);
  // blocks[100] was the last one to enter the cache; blocks[101] found it full.
  EXPECT_EQ(tw_mem_alloc_node(again, 40, kBoundKind), blocks[100]);
  EXPECT_EQ(node_cache_count(kBoundKind), 100);
  tw_mem_release_handle(again);
  EXPECT_EQ(node_cache_count(kBoundKind), 101);
}

TEST_F(MemoryHandles, UntypedBlocksAreNeverCached) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* p = tw_mem_alloc_node(h, 8, TW_MEM_KIND_LIMIT);  // out of range: untyped
  EXPECT_EQ(tracker_of(p)->kind, TW_MEM_UNTYPED);
  tw_mem_free(h, p);
  EXPECT_EQ(node_cache_count(TW_MEM_KIND_LIMIT), 0);
  tw_mem_release_handle(h);
}

TEST_F(MemoryHandles, ACachedBlockTooSmallForTheRequestIsPassedOver) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* small = tw_mem_alloc_node(h, 8, kSizeKind);
  tw_mem_free(h, small);
  auto* big = static_cast<char*>(tw_mem_alloc_node(h, 64, kSizeKind));
  // The 8-byte block stays cached while a fresh one serves the 64 bytes, so the count remains 1.
  // Handing out the small one would let the memset below run past its end.
  EXPECT_NE(big, small);
  std::memset(big, 0x5a, 64);
  EXPECT_EQ(node_cache_count(kSizeKind), 1);
  tw_mem_release_handle(h);
}

TEST_F(MemoryHandles, FailedOrMeaninglessCallsChangeNothing) {
  EXPECT_EQ(tw_mem_alloc(nullptr, 8), nullptr);
  EXPECT_EQ(tw_mem_alloc_node(nullptr, 8, kMoveKind), nullptr);
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  // The largest size_t: adding the room for a tracker would wrap round to a small number, so the
  // call has to refuse it instead of returning a block that is too short.
  EXPECT_EQ(tw_mem_alloc(h, static_cast<size_t>(-1)), nullptr);
  EXPECT_EQ(h->chain, nullptr);
  tw_mem_free(h, nullptr);
  EXPECT_EQ(tw_mem_clone(h, nullptr), nullptr);
  tw_mem_release_handle(h);
  tw_mem_release_handle(nullptr);
  tw_mem_trace_init();
  tw_mem_trace_term();
}

TEST_F(MemoryHandles, AThrowingDestructorDoesNotEscape) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  void* p = tw_mem_alloc_ex(h, 8, [](void*) { throw 42; });
  // The report is written during the free, so the capture has to start before it.
  testing::internal::CaptureStderr();
  tw_mem_free(h, p);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("threw"), std::string::npos);
  tw_mem_release_handle(h);
}

}  // namespace
