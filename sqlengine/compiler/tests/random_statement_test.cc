// Thousands of random statements of the dialect, some nested far deeper than
// usual, all parse (and the sanitizers watch every one).
#include <gtest/gtest.h>

#include <string>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/parse_fixture.h"
#include "sqlengine/compiler/tests/random_statement.h"

namespace {

class RandomStatementTest : public tw::testing::ParseFixture {};

TEST_F(RandomStatementTest, EveryGeneratedStatementParses) {
  tw::testing::RandomStatement generate(20261226);
  for (int i = 0; i < 4000; ++i) {
    std::string text = generate.statement(i % 10 == 0);
    ASSERT_EQ(parse(text), TW_SQL92_PARSE_OK) << error() << "\n" << text;
    ASSERT_NE(handle_->root, nullptr);
  }
}

}  // namespace
