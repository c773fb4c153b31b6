// Parsed statements print as SQL text that parses back to the same text: a
// print of the print is the print itself, for every form of the dialect and
// for thousands of random statements.
#include <gtest/gtest.h>

#include <regex>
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

// Statements with fields that the printer leaves out by its rules: the
// precision of CURRENT TIME and CURRENT TIMESTAMP, the key number of CREATE
// INDEX and of PRIMARY KEY, UNSIGNED, the NULL and AUTO_INCREMENT and storage
// constraints of a column, the ON 'literal' storage of a table.
bool printed_whole(const std::string& text) {
  for (const char* lossy : {"CURRENT TIME(", "CURRENT_TIMESTAMP(", "ON KEY", "UNSIGNED", "AUTO_INCREMENT",
                            " AS f", " AS 'field'", "ON 'file'", " NULL,", " NULL)",
                            "CREATE USER", "DROP USER"}) {
    if (text.find(lossy) != std::string::npos) return false;
  }
  return true;
}

TEST_F(RoundTripTest, PrintedFormsMeanWhatTheTreeMeans) {
  // The print of a statement parses back to the tree the statement gave.
  for (const tw::testing::TreeCase& c : tw::testing::kTrees) {
    if (!printable(c.text) || !printed_whole(c.text)) continue;
    SCOPED_TRACE(c.text);
    ASSERT_EQ(parse(c.text), TW_SQL92_PARSE_OK) << error();
    std::string first = printed();
    ASSERT_EQ(parse(first), TW_SQL92_PARSE_OK) << error();
    EXPECT_EQ(tree(), c.tree) << "printed: " << first;
  }
}

TEST_F(RoundTripTest, EveryRandomStatementPrintsAsAFixedPoint) {
  tw::testing::RandomStatement generate(20261226, false);
  for (int i = 0; i < 4000; ++i) {
    expect_fixed_point(generate.statement(i % 10 == 0));
    if (HasFailure()) return;
  }
}

TEST_F(RoundTripTest, PrintedRandomStatementsMeanWhatTheirTreesMean) {
  tw::testing::RandomStatement generate(7, false);
  for (int i = 0; i < 2000; ++i) {
    // Queries, data changes and calls; definitions print by rules of their own.
    std::string text = generate.statement(i % 10 == 0);
    bool query_or_change = false;
    for (const char* start : {"SELECT", "(", "INSERT", "UPDATE", "DELETE", "{"}) {
      query_or_change = query_or_change || text.rfind(start, 0) == 0;
    }
    if (!query_or_change || text.find(';') != std::string::npos || !printed_whole(text)) continue;
    SCOPED_TRACE(text);
    ASSERT_EQ(parse(text), TW_SQL92_PARSE_OK) << error();
    // A marker that BETWEEN compares twice prints twice and is two markers
    // when parsed again, so the markers' numbers are left out of the compare.
    auto unnumbered = [](const std::string& text) {
      return std::regex_replace(text, std::regex("\\?[0-9]+"), "?");
    };
    std::string tree_before = unnumbered(tree());
    std::string first = printed();
    ASSERT_EQ(parse(first), TW_SQL92_PARSE_OK) << error();
    ASSERT_EQ(unnumbered(tree()), tree_before) << "printed: " << first;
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
