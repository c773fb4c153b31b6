/*
 * Checks that freshly made nodes start in a known state even though the allocator hands back freed
 * blocks with their old contents. newNode clears the whole block and sets the kind, while NewValue
 * chooses one of three layouts by the requested length: no buffer, a short buffer in a cached
 * node, or a larger one in an untyped block. Several tests therefore dirty a block, free it and
 * ask again, relying on the cache to return that same block. The allocations hang on the fixture's
 * handle, which is released after each test.
 */
#include "support/tw_node.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/memory_internal.h"
#include "support/tw_node_kinds.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace {

using tw::support::node_cache_count;
using tw::support::tracker_of;

class Nodes : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }
  // Made anew with each fixture object, so no test sees the blocks of another, though cached nodes
  // do carry over.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
};

TEST_F(Nodes, NewNodeIsZeroFilledAndCarriesItsKind) {
  constexpr int32_t kKind = 401;
  constexpr size_t kSize = 64;
  // A dirty block in the cache first: newNode must clear it.
  void* dirty = tw_mem_alloc_node(h_, kSize, kKind);
  std::memset(dirty, 0xab, kSize);
  tw_mem_free(h_, dirty);

  auto* node = static_cast<unsigned char*>(newNode(kSize, kKind, h_));
  // Must be the same block, otherwise the zeros checked below could come from fresh memory and
  // prove nothing.
  ASSERT_EQ(node, dirty);
  EXPECT_EQ(reinterpret_cast<Node*>(node)->kind, kKind);
  // Starts past the kind, which fills the first four bytes and is not zero.
  for (size_t i = sizeof(int32_t); i < kSize; ++i) ASSERT_EQ(node[i], 0) << i;
  EXPECT_EQ(tracker_of(node)->kind, kKind);
}

TEST_F(Nodes, NewNodeOfAValueRecordsItsHandle) {
  auto* v = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, h_));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, TW_KIND_VALUE);
  EXPECT_EQ(v->owner, h_);
  EXPECT_EQ(v->null_indicator, 0);
  EXPECT_EQ(v->payload.data, nullptr);

  // Any other kind only gets its kind and zeros, even where a Value keeps its owner.
  auto* other = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, 402, h_));
  EXPECT_EQ(other->kind, 402);
  EXPECT_EQ(other->owner, nullptr);
}

TEST_F(Nodes, NewValueOfLengthZeroHasNoBuffer) {
  Value* v = NewValue(h_, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, TW_KIND_VALUE);
  EXPECT_EQ(tracker_of(v)->kind, TW_KIND_VALUE);
  EXPECT_EQ(tracker_of(v)->length, sizeof(Value));
  EXPECT_EQ(v->inline_data, 0);
  EXPECT_EQ(v->payload.data, nullptr);
  EXPECT_EQ(v->extra_references, 0);
  EXPECT_EQ(v->owner, h_);
}

TEST_F(Nodes, NewValueUnder128BytesIsAShortValueNode) {
  Value* v = NewValue(h_, 127);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, TW_KIND_VALUE);                      // reads as a value node
  // The two kinds differ on purpose: the node's own kind tells readers what it is, while the
  // tracker's kind picks the cache it returns to.
  EXPECT_EQ(tracker_of(v)->kind, TW_KIND_SHORT_VALUE);    // cached as kind 166
  EXPECT_EQ(tracker_of(v)->length, sizeof(Value) + TW_VALUE_SHORT_BUFFER);
  EXPECT_EQ(v->inline_data, 1);
  EXPECT_EQ(v->payload.data, static_cast<void*>(v + 1));
  std::memset(v->payload.text, 'x', 127);
  // The characters fill indexes 0 to 126, so the NUL needs the 128th byte of the buffer.
  v->payload.text[127] = '\0';  // 127 characters and their NUL fit
  EXPECT_EQ(v->owner, h_);
  EXPECT_EQ(v->extra_references, 0);
}

TEST_F(Nodes, NewValueOf128BytesOrMoreIsAnUntypedBlock) {
  Value* v = NewValue(h_, 128);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, TW_KIND_VALUE);
  EXPECT_EQ(tracker_of(v)->kind, TW_MEM_UNTYPED);
  EXPECT_EQ(tracker_of(v)->length, sizeof(Value) + 128);
  EXPECT_EQ(v->inline_data, 1);
  EXPECT_EQ(v->payload.data, static_cast<void*>(v + 1));
  std::memset(v->payload.bytes, 1, 128);
  // Taken as a baseline, since earlier tests may have left short nodes in the cache. An untyped
  // block must not join them.
  const int before = node_cache_count(TW_KIND_SHORT_VALUE);
  tw_mem_free(h_, v);
  EXPECT_EQ(node_cache_count(TW_KIND_SHORT_VALUE), before);
}

TEST_F(Nodes, NewValueClearsWhatARecycledNodeCouldPassOffAsLive) {
  // Only the address of this variable is used. The pointers made from it are never followed; they
  // merely have to differ from null.
  int fake_target = 0;
  Value* old = NewValue(h_, 0);
  old->inline_data = 1;
  old->payload.data = &fake_target;
  old->long_data = reinterpret_cast<long_buffer*>(&fake_target);
  old->iterator = reinterpret_cast<SmxIterator*>(&fake_target);
  old->table = reinterpret_cast<plan_table*>(&fake_target);
  old->deferred = 1;
  old->piece_offset = 9;
  old->copy_flag = 1;
  // This field does not hold the block back: the free goes by the tracker's count, which is still
  // 1, so the block does reach the cache.
  old->extra_references = 3;
  old->type = TW_VALUE_CHAR;
  tw_mem_free(h_, old);

  Value* v = NewValue(h_, 0);
  ASSERT_EQ(v, old);  // the same block came back from the cache
  EXPECT_EQ(v->inline_data, 0);
  EXPECT_EQ(v->payload.data, nullptr);
  EXPECT_EQ(v->long_data, nullptr);
  EXPECT_EQ(v->iterator, nullptr);
  EXPECT_EQ(v->table, nullptr);
  EXPECT_EQ(v->deferred, 0);
  EXPECT_EQ(v->piece_offset, 0);
  EXPECT_EQ(v->copy_flag, 0);
  EXPECT_EQ(v->extra_references, 0);
}

TEST_F(Nodes, ShortValueNodesAreRecycledAsKind166) {
  // Lengths 5 and 10 both get the full short buffer, so a node freed from one request fits the
  // other.
  Value* a = NewValue(h_, 5);
  std::strcpy(a->payload.text, "hello");
  tw_mem_free(h_, a);
  Value* b = NewValue(h_, 10);
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->kind, TW_KIND_VALUE);
  EXPECT_EQ(b->payload.data, static_cast<void*>(b + 1));
}

TEST_F(Nodes, ExtractSelectReadsThePlanOfAQueryBlock) {
  auto* query = static_cast<sql_query*>(newNode(TW_NODE_SIZE_QUERY, TW_KIND_QUERY, h_));
  ASSERT_NE(query, nullptr);
  int plan = 0;
  query->plan = reinterpret_cast<select_plan*>(&plan);
  EXPECT_EQ(static_cast<void*>(extract_select(query)), &plan);
  // The plan pointer is still set; changing the kind alone must make the result null.
  query->kind = TW_KIND_QUERY_EXPRESSION;
  EXPECT_EQ(extract_select(query), nullptr);
  EXPECT_EQ(extract_select(nullptr), nullptr);
}

TEST(NodeKinds, SizesAreThoseOfTheRecords) {
  EXPECT_EQ(TW_NODE_SIZE_VALUE, sizeof(Value));
  EXPECT_EQ(TW_NODE_SIZE_SHORT_VALUE, sizeof(Value) + 128);
  EXPECT_EQ(TW_NODE_SIZE_ERROR_HEADER, sizeof(ErrorHeader));
  EXPECT_EQ(TW_NODE_SIZE_ERROR_RECORD, sizeof(ErrorRecord));
  // The payload must be able to hold each of these ODBC structures in place.
  EXPECT_GE(sizeof(ValuePayload), sizeof(SQL_INTERVAL_STRUCT));
  EXPECT_GE(sizeof(ValuePayload), sizeof(SQL_NUMERIC_STRUCT));
  EXPECT_GE(sizeof(ValuePayload), sizeof(SQL_TIMESTAMP_STRUCT));
}

}  // namespace
