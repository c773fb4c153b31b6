// A parse handle on a fresh memory handle for each parse of a test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/tree_text.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"

namespace tw::testing {

// Runs each parse on a memory handle and parser handle of its own and keeps both, with the text,
// until the next parse or the end of the test. Because parse() starts by releasing the previous
// pair, a node taken from statement() must not be used after the next parse. The accessors read
// the handle of the last parse, so one must have run.
class ParseFixture : public ::testing::Test {
 protected:
  void TearDown() override { release(); }

  void release() {
    // The parser handle goes first, while the memory handle it was allocated on still exists.
    if (handle_ != nullptr) sql92_free_handle(handle_);
    handle_ = nullptr;
    if (memory_ != nullptr) tw_mem_release_handle(memory_);
    memory_ = nullptr;
  }

  int32_t parse(const std::string& text, int32_t qualifier_count = 0,
                RDIQualifier** qualifiers = nullptr) {
    release();
    memory_ = tw_mem_alloc_handle(nullptr);
    handle_ = sql92_alloc_handle(memory_);
    EXPECT_NE(handle_, nullptr);
    // The parser takes a writable pointer, so it gets this copy and the caller may pass a
    // temporary.
    buffer_ = text;
    return sql92_parse(handle_, buffer_.data(), qualifier_count, qualifiers);
  }

  std::string error() const { return sql92_geterror(handle_); }

  // The statements of the last parse; one statement stands alone.
  std::string tree() const {
    if (handle_->root == nullptr) return "<none>";
    if (ListCount(handle_->root->list) == 1) return tree_text(ListData(ListFirst(handle_->root->list)));
    return tree_text(handle_->root);
  }

  Node* statement(int index = 0) const {
    // Needs a root and an index inside the list; index 0 is the first statement.
    ListEntry* e = ListFirst(handle_->root->list);
    while (index-- > 0) e = ListNext(e);
    return static_cast<Node*>(ListData(e));
  }

  tw_mem_handle* memory_ = nullptr;
  sql92_handle* handle_ = nullptr;
  std::string buffer_;
};

}  // namespace tw::testing
