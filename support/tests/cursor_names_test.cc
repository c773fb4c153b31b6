/*
 * Checks how the statements of one connection get, look up and lose their cursor names. Each test
 * makes statements on a shared connection, names them by hand or through the generator, then reads
 * back the names and the connection's list. The functions take a statement, but the state they
 * share, cursor_statements and cursor_counter, belongs to its connection. A name given to one
 * statement can therefore be found through another.
 */
#include "support/tw_cursor_name.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tw_list.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"

namespace {

class CursorNames : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = tw_mem_alloc_handle(nullptr);
    dbc_ = static_cast<engine_connection*>(
        newNode(TW_NODE_SIZE_CONNECTION, ENGINE_TAG_CONNECTION, pool_));
    dbc_->pool = tw_mem_alloc_handle(pool_);
  }
  void TearDown() override { tw_mem_release_handle(pool_); }

  engine_statement* statement() {
    auto* s = static_cast<engine_statement*>(
        newNode(TW_NODE_SIZE_STATEMENT, ENGINE_TAG_STATEMENT, dbc_->pool));
    // The naming functions get no connection argument, so this link has to be set before any of
    // them is called.
    s->dbc = dbc_;
    return s;
  }

  tw_mem_handle* pool_ = nullptr;
  engine_connection* dbc_ = nullptr;
};

TEST_F(CursorNames, GeneratedNamesCountUpAndSkipNamesInUse) {
  engine_statement* a = statement();
  engine_statement* b = statement();
  engine_statement* c = statement();
  engine_statement* d = statement();
  // The list does not exist until the first name is stored.
  EXPECT_EQ(dbc_->cursor_statements, nullptr);
  generate_cursor_name(a);
  EXPECT_STREQ(get_cursor_name(a), "SQL_CUR00000000");
  generate_cursor_name(b);
  EXPECT_STREQ(get_cursor_name(b), "SQL_CUR00000001");
  insert_cursor_name(c, "SQL_CUR00000002");  // named by hand
  // The counter stands at 2, but c already holds that name, so the generator moves on to 3 and
  // leaves the counter at 4, the next number to try.
  generate_cursor_name(d);
  EXPECT_STREQ(get_cursor_name(d), "SQL_CUR00000003");
  EXPECT_EQ(dbc_->cursor_counter, 4);
  EXPECT_EQ(ListCount(dbc_->cursor_statements), 4);
}

TEST_F(CursorNames, GeneratedNamesUseLowerCaseHex) {
  engine_statement* a = statement();
  dbc_->cursor_counter = 0xabcdef;
  generate_cursor_name(a);
  EXPECT_STREQ(get_cursor_name(a), "SQL_CUR00abcdef");
  // Every digit place, and the counter's wrap past its highest value.
  const struct {
    uint32_t counter;
    const char* name;
  } cases[] = {{0x9, "SQL_CUR00000009"},        {0xa, "SQL_CUR0000000a"},
               {0x10, "SQL_CUR00000010"},       {0x12345678, "SQL_CUR12345678"},
               {0x7fffffff, "SQL_CUR7fffffff"}, {0x80000000u, "SQL_CUR80000000"},
               {0xfedcba98u, "SQL_CURfedcba98"}, {0xffffffffu, "SQL_CURffffffff"}};
  for (const auto& c : cases) {
    // The counter is signed: 0x80000000 is stored as a negative number and must still print as its
    // eight unsigned hex digits.
    dbc_->cursor_counter = static_cast<int32_t>(c.counter);
    generate_cursor_name(a);
    EXPECT_STREQ(get_cursor_name(a), c.name);
  }
  // The last case stored 0xffffffff, which is -1 as int32_t, and counting on from there gives 0.
  EXPECT_EQ(dbc_->cursor_counter, 0);
  generate_cursor_name(a);
  EXPECT_STREQ(get_cursor_name(a), "SQL_CUR00000000");
}

TEST_F(CursorNames, AStatementsOwnNameMayBeGivenBackToIt) {
  engine_statement* a = statement();
  insert_cursor_name(a, "C1");
  // The argument points into the very buffer being written, so clearing that buffer before reading
  // the argument would lose the name.
  insert_cursor_name(a, get_cursor_name(a));
  EXPECT_STREQ(get_cursor_name(a), "C1");
  insert_cursor_name(a, nullptr);
  EXPECT_STREQ(get_cursor_name(a), "");
}

TEST_F(CursorNames, StatementsAreFoundByTheirExactName) {
  engine_statement* a = statement();
  engine_statement* b = statement();
  insert_cursor_name(a, "orders");
  insert_cursor_name(b, "Orders");
  EXPECT_EQ(get_stmt_by_cursor(b, "orders"), a);
  EXPECT_EQ(get_stmt_by_cursor(a, "Orders"), b);
  EXPECT_EQ(get_stmt_by_cursor(a, "ORDERS"), nullptr);
  EXPECT_EQ(get_stmt_by_cursor(a, "order"), nullptr);
  EXPECT_EQ(get_stmt_by_cursor(a, ""), nullptr);
  // A pointer comparison: the caller gets the statement's own buffer, not a copy.
  EXPECT_EQ(get_cursor_name(a), a->cursor_name);
}

TEST_F(CursorNames, RemovingVacatesTheSlotThatTheNextNameTakes) {
  engine_statement* a = statement();
  engine_statement* b = statement();
  engine_statement* c = statement();
  insert_cursor_name(a, "first");
  insert_cursor_name(b, "second");
  remove_cursor_name(c, "first");  // any statement of the connection will do
  EXPECT_STREQ(get_cursor_name(a), "");
  EXPECT_EQ(get_stmt_by_cursor(b, "first"), nullptr);
  // Removal empties the slot but leaves it in the list, so the count stays 2 and c can take the
  // first place below.
  EXPECT_EQ(ListData(ListFirst(dbc_->cursor_statements)), nullptr);
  EXPECT_EQ(ListCount(dbc_->cursor_statements), 2);

  insert_cursor_name(c, "third");
  EXPECT_EQ(ListData(ListFirst(dbc_->cursor_statements)), c);
  EXPECT_EQ(ListCount(dbc_->cursor_statements), 2);
  EXPECT_EQ(get_stmt_by_cursor(a, "third"), c);
  remove_cursor_name(a, "nobody");
  EXPECT_EQ(ListCount(dbc_->cursor_statements), 2);
}

TEST_F(CursorNames, RenamingAListedStatementKeepsOneSlot) {
  engine_statement* a = statement();
  insert_cursor_name(a, "before");
  insert_cursor_name(a, "after");
  EXPECT_EQ(ListCount(dbc_->cursor_statements), 1);
  EXPECT_EQ(get_stmt_by_cursor(a, "after"), a);
  EXPECT_EQ(get_stmt_by_cursor(a, "before"), nullptr);
}

TEST_F(CursorNames, NamesAreCutTo18Characters) {
  engine_statement* a = statement();
  insert_cursor_name(a, "abcdefghijklmnopqrstuvwxyz");
  // The eighteenth letter is r. A generated name has 7 + 8 = 15 characters and stays below this
  // limit.
  EXPECT_EQ(std::string(get_cursor_name(a)), "abcdefghijklmnopqr");
}

}  // namespace
