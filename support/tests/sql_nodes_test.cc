/*
 * Checks that tw_node_size, the node allocator and the record types agree for the parse-tree
 * kinds. One table pairs a kind number with the size and name of its record, and both tests walk
 * it. The first compares that table with tw_node_size and looks for gaps and repeats in the range
 * of kinds. The second makes a node of each listed kind, frees it and makes it again, to see that
 * the cache hands back the same block with its kind and length intact.
 */
#include "tw/sql_nodes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>

#include "support/memory_internal.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"

namespace {

using tw::support::node_cache_count;
using tw::support::tracker_of;

// One row of the table: the kind number, what the compiler says about its record, and the type
// name as text for failure messages.
struct KindRecord {
  int32_t kind;
  size_t record_size;
  size_t kind_offset;
  const char* record;
};

// The type is spelled once per row, so size, offset and name can't disagree. A record without a
// kind member doesn't compile here.
#define TW_ROW(number, type) KindRecord{number, sizeof(type), offsetof(type, kind), #type}

// Every parse-tree kind with the record it is made as.
constexpr KindRecord kParseKinds[] = {
    TW_ROW(TW_KIND_ALTER_ADD, sql_alter_add),
    TW_ROW(TW_KIND_ALTER_DROP, sql_alter_drop),
    TW_ROW(TW_KIND_CREATE_INDEX, sql_create_index),
    TW_ROW(TW_KIND_CREATE_TABLE, sql_create_table),
    TW_ROW(TW_KIND_CREATE_VIEW, sql_create_view),
    TW_ROW(TW_KIND_DELETE_POSITIONED, sql_delete_positioned),
    TW_ROW(TW_KIND_DELETE_SEARCHED, sql_delete_searched),
    TW_ROW(TW_KIND_DROP_INDEX, sql_drop_index),
    TW_ROW(TW_KIND_DROP_TABLE, sql_drop_table),
    TW_ROW(TW_KIND_DROP_VIEW, sql_drop_view),
    TW_ROW(TW_KIND_GRANT, sql_grant),
    TW_ROW(TW_KIND_INSERT, sql_insert),
    TW_ROW(TW_KIND_REVOKE, sql_revoke),
    TW_ROW(TW_KIND_SELECT_STATEMENT, sql_select_statement),
    TW_ROW(TW_KIND_SELECT_FOR_UPDATE, sql_select_for_update),
    TW_ROW(TW_KIND_SELECT_PROLOG, sql_select_prolog),
    TW_ROW(TW_KIND_UPDATE_POSITIONED, sql_update_positioned),
    TW_ROW(TW_KIND_UPDATE_SEARCHED, sql_update_searched),
    TW_ROW(TW_KIND_PROCEDURE_CALL, sql_procedure_call),
    TW_ROW(TW_KIND_TABLE_NAME, sql_table_name),
    TW_ROW(TW_KIND_COLUMN_DEFINITION, sql_column_definition),
    TW_ROW(TW_KIND_IDENTIFIER, sql_identifier),
    TW_ROW(TW_KIND_QUERY, sql_query),
    TW_ROW(TW_KIND_QUERY_EXPRESSION, sql_query_expression),
    TW_ROW(TW_KIND_INSERT_SOURCE, sql_insert_source),
    TW_ROW(TW_KIND_TABLE_REFERENCE, sql_table_reference),
    TW_ROW(TW_KIND_SET_CLAUSE, sql_set_clause),
    TW_ROW(TW_KIND_INDEX_COLUMN, sql_index_column),
    TW_ROW(TW_KIND_TABLE_ELEMENT, sql_table_element),
    TW_ROW(TW_KIND_PRIVILEGE, sql_privilege),
    TW_ROW(TW_KIND_SELECT_SUBLIST, sql_select_sublist),
    TW_ROW(TW_KIND_COLUMN_REFERENCE, sql_column_reference),
    TW_ROW(TW_KIND_ORDER_ITEM, sql_order_item),
    TW_ROW(TW_KIND_DATA_TYPE, sql_data_type),
    TW_ROW(TW_KIND_COLUMN_CONSTRAINT, sql_column_constraint),
    TW_ROW(TW_KIND_TABLE_CONSTRAINT, sql_table_constraint),
    TW_ROW(TW_KIND_INSERT_VALUE_MARKER, sql_insert_value_marker),
    TW_ROW(TW_KIND_JOINED_TABLE, sql_joined_table),
    TW_ROW(TW_KIND_PRECISION_SCALE, sql_precision_scale),
    TW_ROW(TW_KIND_INTERVAL_QUALIFIER, sql_interval_qualifier),
    TW_ROW(TW_KIND_INTERVAL_FIELD, sql_interval_field),
    TW_ROW(TW_KIND_CAST, sql_cast),
    TW_ROW(TW_KIND_FUNCTION_CALL, sql_function_call),
    TW_ROW(TW_KIND_SET_FUNCTION, sql_set_function),
    TW_ROW(TW_KIND_TRIM, sql_trim),
    TW_ROW(TW_KIND_EXISTS, sql_exists),
    TW_ROW(TW_KIND_LIKE, sql_like),
    TW_ROW(TW_KIND_NULL_TEST, sql_null_test),
    TW_ROW(TW_KIND_IN, sql_in),
    TW_ROW(TW_KIND_QUANTIFIED, sql_quantified),
    TW_ROW(TW_KIND_EXPRESSION, sql_expression),
    TW_ROW(TW_KIND_LIST, sql_list),
    TW_ROW(TW_KIND_VALUE, Value),
    TW_ROW(TW_KIND_PARAMETER_MARKER, sql_parameter_marker),
    TW_ROW(TW_KIND_INTERVAL_DIGITS, sql_interval_digits),
    TW_ROW(TW_KIND_CASE, sql_case),
    TW_ROW(TW_KIND_NULLIF, sql_nullif),
    TW_ROW(TW_KIND_COALESCE, sql_coalesce),
    TW_ROW(TW_KIND_WHEN, sql_when),
    TW_ROW(TW_KIND_COMMIT, Node),
    TW_ROW(TW_KIND_ROLLBACK, Node),
    TW_ROW(TW_KIND_DEFINITION_ARGUMENT, sql_definition_argument),
    TW_ROW(TW_KIND_CREATE_USER, sql_create_user),
    TW_ROW(TW_KIND_DROP_USER, sql_drop_user),
    TW_ROW(TW_KIND_JOIN_TYPE, sql_join_type),
    TW_ROW(TW_KIND_JOIN_CONDITION, sql_join_condition),
};

#undef TW_ROW

// A new parse kind needs a row above as well as a size in the library, or the range loop below
// fails on its number.
TEST(SqlNodes, EveryKindHasItsRecordSizeInTheOneTable) {
  std::set<int32_t> seen;
  for (const KindRecord& row : kParseKinds) {
    SCOPED_TRACE(row.record);
    // insert reports false in second when the number is already in the set, so a kind pasted into
    // two rows is caught here.
    EXPECT_TRUE(seen.insert(row.kind).second) << "kind " << row.kind << " listed twice";
    // Code that holds only a Node pointer reads the kind through it, which works only if the kind
    // is the first member of the record.
    EXPECT_EQ(row.kind_offset, 0u);
    EXPECT_EQ(tw_node_size(row.kind), row.record_size);
  }
  // 166 is the short value: the value record and its inline buffer.
  EXPECT_EQ(tw_node_size(TW_KIND_SHORT_VALUE), sizeof(Value) + TW_VALUE_SHORT_BUFFER);
  // The short value has no row, because its size is more than one sizeof, so it is entered by hand
  // before the gaps are counted.
  seen.insert(TW_KIND_SHORT_VALUE);

  // The parse-tree range is complete, apart from the two numbers never made.
  for (int32_t kind = TW_KIND_PARSE_FIRST; kind <= TW_KIND_PARSE_LAST; ++kind) {
    // Both checks work in two directions: an expected number must be present with a size, and 131
    // and 149 must be absent with size 0.
    const bool never_made = kind == 131 || kind == 149;
    EXPECT_EQ(seen.count(kind) == 0, never_made) << kind;
    EXPECT_EQ(tw_node_size(kind) == 0, never_made) << kind;
  }

  // For these kinds just a non-zero size is asked for; no exact record size is compared.
  for (int32_t kind : {TW_KIND_ENVIRONMENT, TW_KIND_CONNECTION, TW_KIND_STATEMENT,
                       TW_KIND_DESCRIPTOR, TW_KIND_ERROR_HEADER, TW_KIND_ERROR_RECORD}) {
    EXPECT_GT(tw_node_size(kind), 0u) << kind;
  }
  // Numbers outside the table, below it or at the limit itself, must give 0 rather than read past
  // its ends.
  EXPECT_EQ(tw_node_size(-1), 0u);
  EXPECT_EQ(tw_node_size(TW_MEM_KIND_LIMIT), 0u);
}

TEST(SqlNodes, EveryNodeMadeWithItsSizeIsRecycledAtThatSize) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  ASSERT_NE(h, nullptr);
  for (const KindRecord& row : kParseKinds) {
    SCOPED_TRACE(row.record);
    const size_t size = tw_node_size(row.kind);
    void* node = newNode(size, row.kind, h);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<Node*>(node)->kind, row.kind);
    EXPECT_EQ(tracker_of(node)->kind, row.kind);
    EXPECT_EQ(tracker_of(node)->length, size);
    // Overwrites everything after the leading kind, so pointer fields hold non-null rubbish.
    // extract_select must therefore decide by the kind, before it follows any field.
    std::memset(static_cast<char*>(node) + sizeof(int32_t), 0x5a, size - sizeof(int32_t));
    // Only a query block carries a plan, whatever the other kinds hold.
    if (row.kind != TW_KIND_QUERY) {
      EXPECT_EQ(extract_select(node), nullptr);
    }

    // Counted just before the free and compared as a difference, so nodes already cached under
    // this kind don't matter.
    const int32_t cached = node_cache_count(row.kind);
    tw_mem_free(h, node);
    ASSERT_EQ(node_cache_count(row.kind), cached + 1);
    // Getting the same address back shows that the block came from the cache, and that the block
    // freed last is handed out first.
    void* again = newNode(size, row.kind, h);
    EXPECT_EQ(again, node);
    EXPECT_EQ(tracker_of(again)->length, size);
    EXPECT_EQ(static_cast<Node*>(again)->kind, row.kind);
  }
  // The second node of each kind is not freed singly; it is still held when the handle is
  // released.
  tw_mem_release_handle(h);
}

}  // namespace
