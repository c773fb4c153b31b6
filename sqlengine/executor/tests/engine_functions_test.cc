// The executor's slots of a connection's engine function table.
#include <gtest/gtest.h>

#include <cstring>

#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/like_pattern.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "tw/engine_functions.h"

// Fills an empty table, compares two slots with the functions they must hold, then compiles and
// runs one LIKE match through the table's own pointers.
TEST(EngineFunctions, ExecutorSlotsAreFilled) {
  engine_function_table table{};
  tw::executor::fill_engine_functions(&table);
  EXPECT_EQ(table.check_expression, &check_expression);
  EXPECT_EQ(table.check_like, &check_like);
  ASSERT_NE(table.compile_like, nullptr);

  tw_mem_handle* pool = tw_mem_alloc_handle(nullptr);
  auto* like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool));
  Value* pattern = NewValue(pool, 4);
  pattern->type = TW_VALUE_CHAR;
  pattern->null_indicator = 0;
  pattern->length = 2;
  // Three bytes take the terminating NUL along, while length counts only the two characters.
  std::memcpy(pattern->payload.text, "a%", 3);
  like->pattern = reinterpret_cast<Node*>(pattern);
  EXPECT_EQ(table.compile_like(like, pool, 0), 0);
  // The pattern doubles as the tested value: 'a' matches itself and % takes the rest.
  EXPECT_EQ(table.check_like(like, pattern), 1);
  tw_mem_release_handle(pool);
}
