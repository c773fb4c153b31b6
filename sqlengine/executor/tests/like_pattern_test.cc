// LIKE: compiled programs, matches with and without escapes, long subjects,
// the linear-time match over a large text, and the multiplexer's service
// callback reaching the compiler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/like_pattern.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_long_buffer.h"
#include "support/tw_memory.h"
#include "support/tw_node.h"
#include "tw/rdi_interface.h"

namespace {

// Compiles LIKE patterns into programs stored on their nodes and runs those programs against
// subjects. like() builds a node around a pattern Value and compiles it; check_like() then takes
// the node and a subject, held either inline or in a long buffer, and answers 1 or 0. The last two
// tests reach the same compiler and the evaluator through helper_function(), which needs
// install_engine_services() to have run first. Nodes and Values come from one pool per test and
// are not freed one by one.
class LikeTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = tw_mem_alloc_handle(nullptr); }
  void TearDown() override { tw_mem_release_handle(pool_); }

  Value* text(const std::string& s) {
    // One byte more than the text, for the NUL that the copy below includes; length leaves it out.
    // "abc" takes 4 bytes and has length 3.
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    std::memcpy(v->payload.text, s.c_str(), s.size() + 1);
    v->length = static_cast<int32_t>(s.size());
    return v;
  }

  Value* long_text(const std::string& s) {
    Value* v = NewValue(pool_, 0);
    v->type = TW_VALUE_LONG_CHAR;
    v->null_indicator = 0;
    // The text lives in the long buffer, so the inline length stays 0 and does not tell how long
    // the subject is.
    v->length = 0;
    v->long_data = allocate_long_buffer(pool_, 0, 0, nullptr, SQL_LONGVARCHAR);
    EXPECT_NE(v->long_data, nullptr);
    // An empty subject keeps a buffer that nothing was appended to, which is a case the matcher
    // has to handle as well.
    if (!s.empty()) {
      EXPECT_EQ(append_to_long_buffer(v->long_data, s.data(), SQLLEN(s.size())), 0);
    }
    return v;
  }

  sql_like* like(const std::string& pattern, const char* escape = nullptr) {
    auto* node = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool_));
    node->pattern = reinterpret_cast<Node*>(text(pattern));
    // Without an escape argument the node's escape is left as newNode made it, and the cases show
    // a backslash then acting as the escape character.
    if (escape != nullptr) node->escape = reinterpret_cast<Node*>(text(escape));
    EXPECT_EQ(compile_like(node, pool_, nullptr), 0);
    return node;
  }

  tw_mem_handle* pool_ = nullptr;
};

struct LikeCase {
  // The fields are the two sides of the LIKE, the escape text or nullptr for none, and the exact
  // answer expected of check_like.
  const char* subject;
  const char* pattern;
  const char* escape;
  int32_t matches;
};

TEST_F(LikeTest, MatchesWholeSubjectByteForByte) {
  const LikeCase cases[] = {
      {"abc", "abc", nullptr, 1},   {"abcd", "abc", nullptr, 0}, {"aab", "ab", nullptr, 0},
      {"aa", "a", nullptr, 0},      {"abc", "a%", nullptr, 1},   {"abc", "%c", nullptr, 1},
      {"abc", "%b%", nullptr, 1},   {"abc", "%", nullptr, 1},    {"", "%", nullptr, 1},
      {"abc", "a_c", nullptr, 1},   {"ac", "a_c", nullptr, 0},   {"", "", nullptr, 1},
      {"a", "", nullptr, 0},        {"ABC", "abc", nullptr, 0},  {"abc  ", "abc", nullptr, 0},
      {"abc  ", "abc%", nullptr, 1}, {"a_c", "a\\_c", nullptr, 1}, {"abc", "a\\_c", nullptr, 0},
      {"50%", "50\\%", nullptr, 1}, {"500", "50\\%", nullptr, 0}, {"a%b", "a!%b", "!", 1},
      {"axb", "a!%b", "!", 0},      {"a%b", "a\\%b", "", 1},     {"axxb", "a%b", "%", 1},
      {"a_b", "a__b", "_", 0},      {"ab\\", "ab\\", nullptr, 1}, {"abab", "%ab%ab", nullptr, 1},
      {"aXbXc", "%a%b%c%", nullptr, 1}, {"acb", "%a%b%c%", nullptr, 0}, {"abc", "_%_", nullptr, 1},
      {"a", "_%_", nullptr, 0},
  };
  // Trailing blanks count, so 'abc  ' is not LIKE 'abc'. A wildcard stays a wildcard even when it
  // is also named as the escape: with escape '%', 'a%b' still matches 'axxb'. A backslash that
  // ends the pattern stands for itself.
  for (const auto& c : cases) {
    sql_like* node = like(c.pattern, c.escape);
    EXPECT_EQ(check_like(node, text(c.subject)), c.matches)
        << "'" << c.subject << "' LIKE '" << c.pattern << "'";
    // The same compiled node serves both forms of the subject, so a match must leave the program
    // reusable and must not depend on how the text is stored.
    EXPECT_EQ(check_like(node, long_text(c.subject)), c.matches)
        << "long '" << c.subject << "' LIKE '" << c.pattern << "'";
  }
}

TEST_F(LikeTest, ProgramSizeNullPatternAndLongPattern) {
  sql_like* node = like("a%_\\x");
  ASSERT_NE(node->program, nullptr);
  // The program takes two bytes for each pattern byte and one more. The pattern here has 5 bytes,
  // its backslash included, which gives 11.
  EXPECT_EQ(node->program->length, 2 * 5 + 1);
  EXPECT_EQ(node->program->type, TW_VALUE_CHAR);

  auto* null_like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool_));
  Value* null_pattern = text("x");
  // A NULL pattern still compiles without error, but into a program that is itself NULL, and that
  // program matches nothing, not even the empty subject.
  null_pattern->null_indicator = -1;
  null_like->pattern = reinterpret_cast<Node*>(null_pattern);
  ASSERT_EQ(compile_like(null_like, pool_, nullptr), 0);
  EXPECT_EQ(null_like->program->null_indicator, -1);
  EXPECT_EQ(check_like(null_like, text("x")), 0);
  EXPECT_EQ(check_like(null_like, text("")), 0);

  auto* long_like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool_));
  long_like->pattern = reinterpret_cast<Node*>(long_text(std::string(5000, 'a')));
  ASSERT_EQ(compile_like(long_like, pool_, nullptr), 0);
  // Of the 5000 pattern bytes just the first 4094 are compiled, giving 2 * 4094 + 1 = 8189. The
  // pattern therefore matches 4094 letters and no longer the 5000 it was written with.
  EXPECT_EQ(long_like->program->length, 2 * 4094 + 1);
  EXPECT_EQ(check_like(long_like, text(std::string(4094, 'a'))), 1);
  EXPECT_EQ(check_like(long_like, text(std::string(5000, 'a'))), 0);
}

TEST_F(LikeTest, PathologicalPatternOverOneMegabyteIsLinear) {
  std::string big(1 << 20, 'a');
  // The subject has no 'b' yet, so a matcher that backtracks would try a huge number of placements
  // for the eight 'a's before giving up. Only the answers are asserted; a slow matcher would show
  // in the running time.
  sql_like* node = like("%a%a%a%a%a%a%a%a%b");
  EXPECT_EQ(check_like(node, text(big)), 0);
  big.back() = 'b';
  EXPECT_EQ(check_like(node, text(big)), 1);
  // No 'c' occurs in the subject, so a match fails from each possible start, and the
  // single-character wildcards keep many partial matches alive at once.
  sql_like* unanchored = like("%a_a_a_a_a_a_c%");
  EXPECT_EQ(check_like(unanchored, text(big)), 0);
  EXPECT_EQ(check_like(node, long_text(big)), 1);
}

TEST_F(LikeTest, StorageDriversCompileThroughTheServiceCallback) {
  tw::executor::install_engine_services();
  auto* node = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool_));
  node->pattern = reinterpret_cast<Node*>(text("CUST%"));
  RDIRequestCompileLike request{node, pool_, nullptr};
  helper_function(RDI_REQUEST_COMPILE_LIKE, &request);
  ASSERT_NE(request.pattern, nullptr);
  // The request hands back the node's own program, not a copy, so the node can go straight to
  // check_like.
  EXPECT_EQ(request.pattern, node->program);
  EXPECT_EQ(check_like(node, text("CUSTOMER")), 1);
  EXPECT_EQ(check_like(node, text("ORDERS")), 0);
}

}  // namespace

namespace {

// A storage driver asks the engine to test a condition on its current row.
TEST_F(LikeTest, StorageDriversTestConditionsThroughTheServiceCallback) {
  tw::executor::install_engine_services();
  auto* like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, pool_));
  like->pattern = reinterpret_cast<Node*>(text("%ER"));
  like->operand = reinterpret_cast<Node*>(text("CUSTOMER"));
  ASSERT_EQ(compile_like(like, pool_, nullptr), 0);
  for (const auto& [subject, expected] : {std::pair{"CUSTOMER", 1}, std::pair{"ORDERS", 0}}) {
    // The operand changes while the compiled program stays, as it would from row to row. '%ER'
    // holds for CUSTOMER and fails for ORDERS.
    like->operand = reinterpret_cast<Node*>(text(subject));
    // 7 is neither answer, so a callback that never wrote the result would be noticed.
    int32_t result = 7;
    RDIRequestCheckExpression request{};
    request.argument1 = &result;
    request.argument2 = like;
    request.argument3 = pool_;
    helper_function(RDI_REQUEST_CHECK_EXPRESSION, &request);
    // request.result tells whether the evaluation worked; the truth of the condition comes back
    // separately through argument1.
    EXPECT_EQ(request.result, 0) << subject;
    EXPECT_EQ(result, expected) << subject;
  }
  // An error inside answers -1 and throws nothing out.
  auto* division = static_cast<sql_expression*>(
      newNode(sizeof(sql_expression), TW_KIND_EXPRESSION, pool_));
  division->expr_class = TW_EXPR_OPERATOR;
  division->op = TW_OP_DIVIDE;
  Value* one = text("1");
  // text() made a character Value; changing its type and payload turns it into an integer operand
  // for the division.
  one->type = TW_VALUE_INTEGER;
  one->payload.integer = 1;
  Value* zero = text("0");
  zero->type = TW_VALUE_INTEGER;
  zero->payload.integer = 0;
  division->left = reinterpret_cast<Node*>(one);
  division->right = reinterpret_cast<Node*>(zero);
  int32_t result = 7;
  RDIRequestCheckExpression request{};
  request.argument1 = &result;
  request.argument2 = division;
  request.argument3 = pool_;
  helper_function(RDI_REQUEST_CHECK_EXPRESSION, &request);
  EXPECT_EQ(request.result, -1);
  // After the failed division by zero the 7 has been replaced by 0, so a caller that looks at the
  // answer alone sees a condition that did not hold.
  EXPECT_EQ(result, 0);
}

}  // namespace
