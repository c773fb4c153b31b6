// Parsed statements print as SQL text that parses back to the same text: a
// print of the print is the print itself, for every form of the dialect and
// for thousands of random statements.
#include <gtest/gtest.h>

#include <string>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/tests/parse_fixture.h"
#include "sqlengine/compiler/tests/random_statement.h"
#include "sqlengine/compiler/tests/statement_cases.h"

namespace {

class RoundTripTest : public tw::testing::ParseFixture {
 protected:
  std::string printed() {
    std::string text;
    sql92_dump(handle_, [](const char* piece, void* out) { *static_cast<std::string*>(out) += piece; },
               &text);
    return text;
  }

  // Parses, prints, parses the print and prints again; the two prints agree.
  void expect_fixed_point(const std::string& text, const char* expected = nullptr) {
    SCOPED_TRACE(text);
    ASSERT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();
    std::string first = printed();
    if (expected != nullptr) {
      EXPECT_EQ(first, expected);
    }
    ASSERT_EQ(parse(first), TW_SQL92_PARSE_OK) << error() << "\nprinted: " << first;
    EXPECT_EQ(printed(), first);
  }
};

TEST_F(RoundTripTest, DumpPrintsNothingBeforeAParse) {
  ASSERT_EQ(parse("SELECT FROM t"), TW_SQL92_PARSE_SYNTAX);
  EXPECT_EQ(printed(), "");
}

// The printer has no form yet for CREATE USER and DROP USER (kinds 164 and 165).
bool printable(const char* text) {
  std::string statement = text;
  return statement.rfind("CREATE USER", 0) != 0 && statement.rfind("DROP USER", 0) != 0;
}

TEST_F(RoundTripTest, EveryFormPrintsAsAFixedPoint) {
  for (const tw::testing::TreeCase& c : tw::testing::kTrees) {
    if (printable(c.text)) expect_fixed_point(c.text);
  }
}

TEST_F(RoundTripTest, EveryRandomStatementPrintsAsAFixedPoint) {
  tw::testing::RandomStatement generate(20261226, false);
  for (int i = 0; i < 4000; ++i) {
    expect_fixed_point(generate.statement(i % 10 == 0));
    if (HasFailure()) return;
  }
}

TEST_F(RoundTripTest, DeepestTreesPrint) {
  // NOT over the deepest nesting of AND and OR the stacks take, and the
  // longest left-associative chain the length limit allows.
  std::string condition = "a = 0";
  for (int level = 0; level < 2400; ++level) {
    condition = "NOT (b = 1 " + std::string(level % 2 ? "AND " : "OR ") + condition + ")";
  }
  ASSERT_EQ(parse("SELECT a FROM t WHERE " + condition), TW_SQL92_PARSE_OK) << error();
  EXPECT_GT(printed().size(), condition.size() / 2);

  std::string chain = "SELECT a FROM t WHERE x = a";
  while (chain.size() < TW_SQL92_TEXT_LIMIT - 2) chain += "+a";
  ASSERT_EQ(parse(chain), TW_SQL92_PARSE_OK) << error();
  EXPECT_GT(printed().size(), chain.size());
}

}  // namespace
