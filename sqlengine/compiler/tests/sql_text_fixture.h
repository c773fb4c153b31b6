// The validator's fixture with statement texts: each text is parsed into a
// fresh parse handle of the statement and prepared against the small test
// catalogue.
#pragma once

#include <string>
#include <vector>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/validator_fixture.h"

namespace tw::testing {

class SqlTextTest : public ValidatorTest {
 protected:
  // -2 when the text does not parse (a test failure as well).
  int32_t validate_sql(const std::string& text) {
    if (stmt_->parse != nullptr && stmt_->parse != parse_) sql92_free_handle(stmt_->parse);
    stmt_->parse = sql92_alloc_handle(root_);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const int32_t parsed = sql92_parse(stmt_->parse, buffer.data(), 0, nullptr);
    EXPECT_EQ(parsed, 0) << text << ": " << sql92_geterror(stmt_->parse);
    if (parsed != 0) return -2;
    return prepare();
  }

  struct Refusal {
    const char* text;
    const char* sqlstate;
    const char* message;
  };
  void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(validate_sql(c.text), -1);
      EXPECT_EQ(diagnostic(), std::make_pair(std::string(c.sqlstate), std::string(c.message)));
      EXPECT_EQ(stmt_->exec_list->count, 0);
    }
  }
};

inline sql_column_reference* column_of(Node* node) {
  EXPECT_NE(node, nullptr);
  if (node == nullptr) return nullptr;
  EXPECT_EQ(node->kind, TW_KIND_COLUMN_REFERENCE);
  return reinterpret_cast<sql_column_reference*>(node);
}

template <typename T>
T* nth(const List* list, int32_t n) {
  ListEntry* e = ListFirst(list);
  for (int32_t k = 0; k < n && e != nullptr; ++k) e = ListNext(e);
  return e != nullptr ? static_cast<T*>(ListData(e)) : nullptr;
}

}  // namespace tw::testing
