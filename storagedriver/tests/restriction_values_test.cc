// Expression and value nodes the driver builds, column defaults between text
// and value, and the pattern and definition text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storagedriver/definition_text.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_memory.h"
#include "tw/sql_nodes.h"

namespace {

using tw::testing::EngineDouble;
using tw::testing::make_handle;

// The tests free no value or node one by one. The one release is that of the memory handle in
// TearDown, so nothing built on the iterator may be kept past its test.
class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroing has to come first, since it would wipe the magic, the memory handle and the
    // connection handle set below.
    std::memset(&it_, 0, sizeof it_);
    it_.magic = RDI_ITERATOR_MAGIC;
    it_.mem = tw_mem_alloc_handle(nullptr);
    it_.handle = &h_;
    std::memset(&column_, 0, sizeof column_);
  }
  void TearDown() override { tw_mem_release_handle(it_.mem); }
  // There is a single column description, rewritten by each call. A reference from an earlier call
  // sees the new type and length, so a test describes one column at a time.
  RDIColumn& column(int32_t sql_type, int32_t length) {
    column_.sql_type = sql_type;
    column_.buffer_length = length;
    return column_;
  }

  RDIHandle h_ = make_handle();
  RDIIterator it_;
  RDIColumn column_;
};

TEST_F(ValuesTest, ValuesAreTypedByTheColumnsSqlType) {
  struct Case {
    int32_t sql_type;
    int32_t value_type;
    bool own_buffer;
  };
  // Each case runs with a buffer length of 8. The last two types still give a value, but one of
  // type 0, for which the data pointer is not checked.
  const Case cases[] = {
      {SQL_INTEGER, 1, false},          {SQL_BIT, 1, false},
      {SQL_DOUBLE, 2, false},           {SQL_CHAR, 3, true},
      {SQL_VARBINARY, 5, true},         {SQL_TYPE_DATE, 7, false},
      {SQL_TIME, 8, false},             {SQL_TYPE_TIMESTAMP, 9, false},
      {SQL_NUMERIC, 10, false},         {SQL_BIGINT, 12, false},
      {SQL_INTERVAL_YEAR_TO_MONTH, 13, false}, {SQL_INTERVAL_DAY_TO_SECOND, 14, false},
      {SQL_DECIMAL, 0, false},          {SQL_LONGVARCHAR, 0, false},
  };
  for (const Case& c : cases) {
    void* data = nullptr;
    Value* v = setup_value(&it_, &column(c.sql_type, 8), &data);
    ASSERT_NE(v, nullptr) << c.sql_type;
    EXPECT_EQ(v->type, c.value_type) << c.sql_type;
    EXPECT_EQ(v->null_indicator, 0);
    // Character and binary values point to a separate buffer. For a column length of 8 the
    // character value reports 9, one more than the column, and the binary value exactly 8.
    if (c.own_buffer) {
      EXPECT_EQ(data, v->payload.data);
      EXPECT_EQ(v->length, c.value_type == 3 ? 9 : 8);
    } else if (c.value_type != 0) {
      // The other typed values hold their data inside the node, so writing through the returned
      // pointer fills the payload directly.
      EXPECT_EQ(data, static_cast<void*>(&v->payload));
    }
  }
}

TEST_F(ValuesTest, DefaultsLoadFromTheirStoredText) {
  Value* v = load_default(&it_, &column(SQL_CHAR, 5), "");
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->null_indicator, 0);
  // The quotes are dropped and the length becomes that of the text, 3, not the column's 5.
  v = load_default(&it_, &column(SQL_CHAR, 5), "'abc'");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->null_indicator, 0);
  EXPECT_EQ(v->length, 3);
  EXPECT_STREQ(v->payload.text, "abc");
  v = load_default(&it_, &column(SQL_CHAR, 2), "'abcdef'");  // cut to the buffer
  EXPECT_STREQ(v->payload.text, "ab");

  v = load_default(&it_, &column(SQL_TYPE_TIMESTAMP, 16), "'2001-08-23 10:20:30'");
  ASSERT_NE(v, nullptr);
  const SQL_TIMESTAMP_STRUCT& ts = v->payload.timestamp;
  EXPECT_EQ(ts.year, 2001);
  EXPECT_EQ(ts.month, 8);
  EXPECT_EQ(ts.day, 23);
  EXPECT_EQ(ts.hour, 10);
  EXPECT_EQ(ts.minute, 20);
  EXPECT_EQ(ts.second, 30);

  EXPECT_EQ(load_default(&it_, &column(SQL_INTEGER, 4), "-42")->payload.integer, -42);
  EXPECT_DOUBLE_EQ(load_default(&it_, &column(SQL_DOUBLE, 8), "2.5")->payload.dbl, 2.5);
  // The bare word gives a value with its null indicator set, not a null pointer.
  EXPECT_NE(load_default(&it_, &column(SQL_INTEGER, 4), "null")->null_indicator, 0);

  // Unquoted, the word stands for the handle's user name, which is cut to the column like any
  // other text: "alice" becomes "ali" at length 3.
  std::strcpy(h_.user, "alice");
  v = load_default(&it_, &column(SQL_VARCHAR, 3), "user");
  EXPECT_STREQ(v->payload.text, "ali");
  EXPECT_EQ(v->length, 3);
  // The result is a real date of type 7 taken from the clock, so the year can only be checked
  // against a lower bound.
  v = load_default(&it_, &column(SQL_TYPE_DATE, 6), "current date");
  EXPECT_GE(v->payload.date.year, 2000);
  EXPECT_EQ(v->type, 7);
}

TEST_F(ValuesTest, SavedDefaultsReadBackTheSameValue) {
  Value* date = setup_value(&it_, &column(SQL_TYPE_DATE, 6), nullptr);
  date->payload.date = {1999, 12, 31};
  char text[64];
  ASSERT_EQ(save_default(date, text, sizeof text), 0);
  Value* back = setup_value(&it_, &column(SQL_TYPE_DATE, 6), nullptr);
  // The target must already be typed by setup_value. The column passed along still describes a
  // date because that was the last call to column().
  text_to_value(text, back, &column_);
  EXPECT_EQ(back->payload.date.year, 1999);
  EXPECT_EQ(back->payload.date.month, 12);
  EXPECT_EQ(back->payload.date.day, 31);

  Value* chars = load_default(&it_, &column(SQL_CHAR, 10), "'abc'");
  // Saving puts back the quotes that loading removed, so the stored text can be loaded again.
  ASSERT_EQ(save_default(chars, text, sizeof text), 0);
  EXPECT_STREQ(text, "'abc'");

  Value marker;
  std::memset(&marker, 0, sizeof marker);
  const std::pair<int32_t, const char*> words[] = {
      {11, "null"}, {15, "current date"}, {16, "user"}, {17, "current time"},
      {18, "current timestamp"}};
  // These types are written as bare words chosen by the type alone; the payload stays zeroed.
  for (auto [type, word] : words) {
    marker.type = type;
    save_default(&marker, text, sizeof text);
    EXPECT_STREQ(text, word);
  }
}

TEST_F(ValuesTest, ExpressionsAreBuiltAndLikeIsCompiledByTheEngine) {
  EngineDouble engine;
  int pattern = 0;
  engine.like_pattern = &pattern;
  Node* left = reinterpret_cast<Node*>(setup_value(&it_, &column(SQL_INTEGER, 4), nullptr));
  Node* right = reinterpret_cast<Node*>(setup_value(&it_, &column(SQL_INTEGER, 4), nullptr));
  auto* cmp = reinterpret_cast<sql_expression*>(setup_op(&it_, RDI_OP_LESS_EQUAL, left, right));
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->kind, 152);
  EXPECT_EQ(cmp->expr_class, 4);
  EXPECT_EQ(cmp->op, RDI_OP_LESS_EQUAL);
  EXPECT_EQ(cmp->left, left);
  // AND and OR are told apart by the expression class, 2 against 3, while a comparison has class 4
  // and names its operator in op.
  auto* both = reinterpret_cast<sql_expression*>(
      setup_bool_and(&it_, reinterpret_cast<Node*>(cmp), reinterpret_cast<Node*>(cmp)));
  EXPECT_EQ(both->expr_class, 2);
  EXPECT_EQ(both->op, 0);
  EXPECT_EQ(reinterpret_cast<sql_expression*>(setup_bool_or(&it_, left, right))->expr_class, 3);

  auto* like = reinterpret_cast<sql_like*>(setup_like(&it_, left, right));
  ASSERT_NE(like, nullptr);
  EXPECT_EQ(like->kind, 147);
  EXPECT_EQ(like->operand, left);
  EXPECT_EQ(like->pattern, right);
  // The engine must receive the very node that is returned, together with the iterator's memory
  // handle.
  EXPECT_EQ(engine.like_node, like);
  EXPECT_EQ(engine.memory, it_.mem);
}

TEST(DefinitionText, WildcardsAndTheLiteralPrefixOfAPattern) {
  const char six[] = {'A', 'B', '\\', '_', 'C', '%', '\0'};
  // The result is a position counted from 1, so 0 can mean none. The escaped underscore is skipped
  // and the percent sign is the sixth character; with a length of 5 it is out of reach.
  EXPECT_EQ(value_has_wildcards(six, RDI_NTS), 6);
  EXPECT_EQ(value_has_wildcards(six, 5), 0);
  EXPECT_EQ(value_has_wildcards("a\\\\_", RDI_NTS), 4);  // a doubled backslash escapes nothing
  EXPECT_EQ(value_has_wildcards("plain", RDI_NTS), 0);

  char out[16];
  // With the last argument 1 the copy ends before the first unescaped wildcard; with 0 the
  // wildcard is copied too. Either way the escaping backslash is dropped.
  unquote_sqlstring(out, six, RDI_NTS, sizeof out, 1);
  EXPECT_STREQ(out, "AB_C");
  unquote_sqlstring(out, six, RDI_NTS, sizeof out, 0);
  EXPECT_STREQ(out, "AB_C%");
  // Plain double quotes are removed, while an escaped one stays as a character.
  unquote_sqlstring(out, "\"Stock\"\\\"x", RDI_NTS, sizeof out, 0);
  EXPECT_STREQ(out, "Stock\"x");
  // The size counts the terminator, so 4 leaves room for three characters.
  unquote_sqlstring(out, "abcdefghij", RDI_NTS, 4, 0);
  EXPECT_STREQ(out, "abc");
}

TEST(DefinitionText, CountedCopies) {
  char out[8];
  // No size is passed for the target, so the caller must make sure that the counted text and its
  // terminator fit.
  sqlstr(out, "abcdef", 3);
  EXPECT_STREQ(out, "abc");
  sqlstr(out, "abc", RDI_NTS);
  EXPECT_STREQ(out, "abc");
  // A count of -1 empties the target and is not the same as RDI_NTS.
  sqlstr(out, "abc", -1);
  EXPECT_STREQ(out, "");
  sqlstr(out, nullptr, RDI_NTS);
  EXPECT_STREQ(out, "");
}

TEST(DefinitionText, AClauseIsCutOutOfADefinition) {
  struct Case {
    const char* keyword;
    const char* text;
    int32_t status;
    const char* value;
    const char* left;
  };
  // The blank after a removed clause goes with it and the one before stays. Keywords match in
  // either case but only as whole words, so DEFAULTS and NODEFAULT are passed over. Without a
  // match followed by a parenthesised value the status is 3 and the text is unchanged.
  const Case cases[] = {
      {"DEFAULT", "LENGTH(10) DEFAULT (5) NOT NULL", 0, "5", "LENGTH(10) NOT NULL"},
      {"default", "x DEFAULT\t('a')", 0, "'a'", "x "},
      {"LENGTH", "LENGTH(10) DEFAULT (5)", 0, "10", "DEFAULT (5)"},
      {"DEFAULT", "DEFAULTS (1", 3, "", "DEFAULTS (1"},
      {"DEFAULT", "NODEFAULT x DEFAULT(2)", 0, "2", "NODEFAULT x "},
      {"DEFAULT", "DEFAULT", 3, "", "DEFAULT"},
  };
  for (const Case& c : cases) {
    char text[64];
    char value[16] = "";
    // strip_value edits the definition in place, so each case works on its own writable copy.
    std::strcpy(text, c.text);
    EXPECT_EQ(strip_value(c.keyword, text, value, sizeof value), c.status) << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
    EXPECT_STREQ(text, c.left) << c.text;
  }
}

}  // namespace
