// The character scalar functions, each case run twice: with the texts as
// character values and as long character data read back from a spill file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "support/tests/functions_harness.h"

namespace {

using tw::testing::Expected;
using tw::testing::matches;
using tw::testing::Null;

// Stands for a null argument in the case table. It always becomes a null of character type, even
// in an integer's place, such as the start position of LOCATE.
struct NullArgument {};
using Argument = std::variant<std::string, int32_t, NullArgument>;

struct Case {
  const char* function;
  std::vector<Argument> arguments;
  Expected want;
};

// The expected null names the type of the result, not of the argument: ASCII of a null text is an
// integer null.
const Null kNullText{TW_VALUE_CHAR};
const Null kNullInteger{TW_VALUE_INTEGER};

// Some results need working out. ASCII is signed, so byte 0xE9 is 233 - 256 = -23. CHAR keeps the
// low byte: 321 - 256 = 65, an A. DIFFERENCE of R163 and T520 is 2 letters times 1000 plus 520 -
// 163, which is 2357. REPLACE goes left to right and never rescans what it inserted, so abab with
// ab turned into abab ends as abababab. SUBSTRING with length 0 runs to the end of the text, while
// a negative length gives an empty one.
const Case kCases[] = {
    {"ASCII", {""}, 0},
    {"ASCII", {"\xE9" "abc"}, -23},
    {"ASCII", {"A"}, 65},
    {"ASCII", {NullArgument{}}, kNullInteger},
    {"BIT_LENGTH", {"abc"}, 24},
    {"CHAR", {321}, std::string("A")},
    {"CHAR", {NullArgument{}}, kNullText},
    {"CHAR_LENGTH", {"abc  "}, 5},
    {"CHARACTER_LENGTH", {""}, 0},
    {"OCTET_LENGTH", {"abc  "}, 5},
    {"LENGTH", {"abc  "}, 3},
    {"LENGTH", {"   "}, 0},
    {"LENGTH", {" a\t"}, 3},
    {"LENGTH", {NullArgument{}}, kNullInteger},
    {"CONCAT", {"ab", "cd"}, std::string("abcd")},
    {"CONCAT", {"", ""}, std::string("")},
    {"CONCAT", {"ab", NullArgument{}}, kNullText},
    {"DIFFERENCE", {"Robert", "Rupert"}, 0},
    {"DIFFERENCE", {"Robert", "1abc"}, 27000},
    {"DIFFERENCE", {"1", "2"}, 0},
    {"DIFFERENCE", {"Robert", "Tymczak"}, 2357},  // R163, T520
    {"INSERT", {"abcdef", 3, 2, "XY"}, std::string("abXYef")},
    {"INSERT", {"abcdef", 1, 2, "XY"}, std::string("XYcdef")},
    {"INSERT", {"abcdef", 10, 2, "XY"}, std::string("abcdefXY")},
    {"INSERT", {"abcdef", 7, 1, "XY"}, std::string("abcdefXY")},
    {"INSERT", {"abcdef", 0, 2, "XY"}, std::string("XYcdef")},
    {"INSERT", {"abcdef", -5, 2, "XY"}, std::string("XYcdef")},
    {"INSERT", {"abcdef", 3, -1, "XY"}, std::string("abXYcdef")},
    {"INSERT", {"abcdef", 3, INT32_MAX, "XY"}, std::string("abXY")},
    {"INSERT", {"abcdef", INT32_MAX, INT32_MAX, "XY"}, std::string("abcdefXY")},
    {"INSERT", {"abcdef", 3, 2, NullArgument{}}, kNullText},
    {"LCASE", {"AbC1"}, std::string("abc1")},
    {"UCASE", {"aBc1"}, std::string("ABC1")},
    {"UCASE", {NullArgument{}}, kNullText},
    {"LEFT", {"abc", 5}, std::string("abc")},
    {"LEFT", {"abc", -1}, std::string("abc")},
    {"LEFT", {"abc", 2}, std::string("ab")},
    {"LEFT", {"abc", 0}, std::string("")},
    {"RIGHT", {"abc", 2}, std::string("bc")},
    {"RIGHT", {"abc", 7}, std::string("abc")},
    {"RIGHT", {"abc", INT32_MIN}, std::string("abc")},
    {"RIGHT", {"abc", 0}, std::string("")},
    {"LOCATE", {"b", "abc"}, 2},
    {"LOCATE", {"a", "abca", 2}, 4},
    {"LOCATE", {"a", "abc", 10}, 0},
    {"LOCATE", {"a", "abc", -5}, 1},
    {"LOCATE", {"a", "abc", INT32_MIN}, 1},
    {"LOCATE", {"a", "abca", NullArgument{}}, 1},
    {"LOCATE", {"", "abc"}, 1},
    {"LOCATE", {"", "abc", 4}, 4},
    {"LOCATE", {"", "abc", 5}, 0},
    {"LOCATE", {"abcd", "abc"}, 0},
    {"LOCATE", {NullArgument{}, "abc"}, kNullInteger},
    {"POSITION", {"b", "abc"}, 2},
    {"POSITION", {"", "abc"}, 1},
    {"POSITION", {"x", "abc"}, 0},
    {"POSITION", {"b", NullArgument{}}, kNullInteger},
    {"LTRIM", {"  a b  "}, std::string("a b  ")},
    {"RTRIM", {"  a b  "}, std::string("  a b")},
    {"LTRIM", {"   "}, std::string("")},
    {"RTRIM", {"\ta\t"}, std::string("\ta\t")},
    {"REPEAT", {"ab", 3}, std::string("ababab")},
    {"REPEAT", {"ab", 0}, std::string("")},
    {"REPEAT", {"ab", -3}, std::string("")},
    {"REPEAT", {"", INT32_MAX}, std::string("")},
    {"REPEAT", {NullArgument{}, 2}, kNullText},
    {"REPLACE", {"aaa", "a", "xy"}, std::string("xyxyxy")},
    {"REPLACE", {"abcd", "b", ""}, std::string("acd")},
    {"REPLACE", {"aaaa", "aa", "b"}, std::string("bb")},
    {"REPLACE", {"aaa", "aa", "b"}, std::string("ba")},
    {"REPLACE", {"abab", "ab", "abab"}, std::string("abababab")},
    {"REPLACE", {"abc", "", "x"}, std::string("abc")},
    {"REPLACE", {"abc", "z", "x"}, std::string("abc")},
    {"REPLACE", {"abc", "b", NullArgument{}}, kNullText},
    {"SOUNDEX", {"Robert"}, std::string("R163")},
    {"SOUNDEX", {"Tymczak"}, std::string("T520")},
    {"SOUNDEX", {"Lloyd"}, std::string("L430")},  // the first letter is no digit
    {"SOUNDEX", {"a"}, std::string("A000")},
    {"SOUNDEX", {"r-o b e r t"}, std::string("R163")},
    {"SOUNDEX", {"123"}, kNullText},
    {"SOUNDEX", {""}, kNullText},
    {"SOUNDEX", {"\xC9tienne"}, kNullText},
    {"SPACE", {3}, std::string("   ")},
    {"SPACE", {-2}, std::string("")},
    {"SPACE", {NullArgument{}}, kNullText},
    {"SUBSTRING", {"abc", 3}, std::string("c")},
    {"SUBSTRING", {"abc", 2, 0}, std::string("bc")},
    {"SUBSTRING", {"abc", 2, 10}, std::string("bc")},
    {"SUBSTRING", {"abc", 1, 1}, std::string("a")},
    {"SUBSTRING", {"abc", 4}, std::string("")},
    {"SUBSTRING", {"abc", 0}, std::string("")},
    {"SUBSTRING", {"abc", -1, 2}, std::string("")},
    {"SUBSTRING", {"abc", 2, -1}, std::string("")},
    {"SUBSTRING", {"abc", 2, NullArgument{}}, std::string("bc")},
    {"SUBSTRING", {"abc", NullArgument{}}, std::string("")},
    {"SUBSTR", {"abc", 2, 1}, std::string("b")},
    {"SUBSTRING", {NullArgument{}, 1, 1}, kNullText},
};

class CharacterFunctions : public tw::testing::FunctionHarness {
 protected:
  // Turns a case into the pointers a call takes. The flag changes only the texts: integers and
  // nulls are built the same way in both passes, so a difference between the passes comes from how
  // the text is stored.
  std::vector<void*> make_arguments(const std::vector<Argument>& arguments, bool long_texts) {
    std::vector<void*> values;
    for (const Argument& a : arguments) {
      if (const auto* s = std::get_if<std::string>(&a)) {
        values.push_back(long_texts ? long_text(*s) : make().text(*s));
      } else if (const auto* n = std::get_if<int32_t>(&a)) {
        values.push_back(make().integer(*n));
      } else {
        values.push_back(make().null(TW_VALUE_CHAR));
      }
    }
    return values;
  }
};

TEST_F(CharacterFunctions, GiveTheirResultsForCharacterAndLongData) {
  for (bool long_texts : {false, true}) {
    // The loop variable has to be a reference into kCases, because the trace below gets the case
    // number by subtracting addresses. With a copy that subtraction would be meaningless.
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.function << " case " << (&c - kCases)
                                        << (long_texts ? " (long data)" : ""));
      EXPECT_TRUE(matches(call(c.function, make_arguments(c.arguments, long_texts)), c.want));
    }
  }
}

TEST_F(CharacterFunctions, KeywordFormsShareTheImplementations) {
  const struct {
    int32_t id;
    std::vector<Argument> arguments;
    Expected want;
  } cases[] = {
      {TW_FUNCTION_ID_CHARACTER_LENGTH, {"abc  "}, 5},
      {TW_FUNCTION_ID_OCTET_LENGTH, {"ab"}, 2},
      {TW_FUNCTION_ID_POSITION, {"c", "abc"}, 3},
      {TW_FUNCTION_ID_SUBSTRING, {"abcdef", 2}, std::string("bcdef")},
      {TW_FUNCTION_ID_SUBSTRING, {"abcdef", 2, 3}, std::string("bcd")},
      {TW_FUNCTION_ID_BIT_LENGTH, {"ab"}, 16},
  };
  for (const auto& c : cases) {
    // The rows are fetched by id and called directly, because a call by name would reach the
    // ordinary row of the same name and leave the keyword row untested.
    EXPECT_TRUE(matches(call_row(sql92_get_function_info(c.id), make_arguments(c.arguments, false)),
                        c.want))
        << c.id;
  }
}

TEST_F(CharacterFunctions, ArgumentsKeepTheirText) {
  // One value serves all six calls, so a function that trimmed or raised it in place would be
  // caught by the checks after its own call. The spaces on both sides give LTRIM and RTRIM
  // something to remove.
  Value* s = make().text("  ab  ");
  for (const char* f : {"LTRIM", "RTRIM", "UCASE", "LENGTH", "LEFT", "SUBSTRING"}) {
    std::vector<void*> arguments{s};
    // These two need a second argument, a count for LEFT and a start for SUBSTRING.
    if (std::string_view(f) == "LEFT" || std::string_view(f) == "SUBSTRING") {
      arguments.push_back(make().integer(2));
    }
    ASSERT_NE(call(f, arguments), nullptr) << f;
    EXPECT_STREQ(s->payload.text, "  ab  ") << f;
    EXPECT_EQ(s->length, 6) << f;
  }
}

TEST_F(CharacterFunctions, LongDataIsReadInFull) {
  std::string text(5000, 'x');
  // An a at each seventh place makes the text uneven, so a block that was lost, repeated or
  // swapped while reading tends to show up as a wrong character, which a run of equal letters
  // would hide.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = 'a';
  // The text is now 5006 characters long. LENGTH drops the three trailing spaces and gives 5003,
  // CHAR_LENGTH keeps them, and end starts at offset 5000, which LOCATE counts from one as 5001,
  // or 5006 - 5.
  text += "end   ";
  Value* upper = call("UCASE", {long_text(text)});
  std::string want = text;
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(matches(upper, want));
  EXPECT_TRUE(matches(call("LENGTH", {long_text(text)}), static_cast<int32_t>(text.size() - 3)));
  EXPECT_TRUE(matches(call("CHAR_LENGTH", {long_text(text)}), static_cast<int32_t>(text.size())));
  EXPECT_TRUE(matches(call("LOCATE", {make().text("end"), long_text(text)}),
                      static_cast<int32_t>(text.size() - 5)));
  // With both arguments long, two buffers are read within one call and must not disturb each
  // other.
  EXPECT_TRUE(matches(call("CONCAT", {long_text("a"), long_text(text)}), "a" + text));
}

// A function reads its long argument from the start wherever an earlier
// reader left it, and puts the read position back for the next reader of
// the same value (SQLGetData in pieces, a CAST).
TEST_F(CharacterFunctions, LongDataIsReadFromItsStartAndLeftThere) {
  const std::string text = std::string(1500, 'q') + "end";
  for (const char* f : {"UCASE", "CHAR_LENGTH", "ASCII"}) {
    Value* v = long_text(text);
    char piece[100];
    SQLLEN rest = 0;
    // Reads a first piece, as an application fetching in parts would. Of the 100 bytes one goes to
    // the terminator, so 99 characters are taken and the read position stands at 99.
    ASSERT_EQ(extract_from_long_buffer(v->long_data, piece, sizeof piece, &rest), 1) << f;
    Value* result = call(f, {v});
    ASSERT_NE(result, nullptr) << f;
    // The function has read the text from offset 0, but the position must be back at 99, or the
    // next piece fetched would skip or repeat data.
    EXPECT_EQ(v->long_data->position, 99) << f;
  }
  Value* v = long_text(text);
  // Three calls in a row share this value without a rewind between them. If one left the position
  // at the end, the next would see an empty text instead of the 1503 characters.
  EXPECT_TRUE(matches(call("CHAR_LENGTH", {v}), static_cast<int32_t>(text.size())));
  EXPECT_TRUE(matches(call("RIGHT", {v, make().integer(3)}), "end"));
  EXPECT_TRUE(matches(call("ASCII", {v}), static_cast<int32_t>('q')));
}

TEST_F(CharacterFunctions, LongDataWithoutDataReadsAsNull) {
  for (const char* f : {"UCASE", "CHAR_LENGTH", "ASCII"}) {
    Value* v = long_text("abc");
    // The buffer still has its text behind it. The flag alone must turn the result into a null,
    // and no error is raised.
    v->long_data->no_data = 1;
    Value* result = call(f, {v});
    ASSERT_NE(result, nullptr) << f;
    EXPECT_NE(result->null_indicator, 0) << f;
  }
}

TEST_F(CharacterFunctions, AnUnreadableLongBufferEndsTheEvaluation) {
  for (const char* f : {"UCASE", "ASCII"}) {
    Value* v = long_text("abc");
    // The buffer claims more than its spill file holds, so a read falls short.
    v->long_data->total_length = 100;
    // Each round checks its own error, so what the previous function posted has to go first.
    reset_diagnostics();
    // The failure doesn't come back as a null value: the evaluation is left by a jump that
    // delivers -1. ASCII fails as well, though it needs only the first character.
    EXPECT_EQ(call_expecting_jump(f, {v}), -1) << f;
    expect_error("HY000", "Extract from LONG VARCHAR error");
  }
}

TEST_F(CharacterFunctions, SpaceAndRepeatMakeTextsAsLongAsAStatement) {
  // The first element spells out its pair type, and the braces of the second are converted to that
  // type.
  for (const auto& [function, arguments] :
       {std::pair<const char*, std::vector<Argument>>{"SPACE", {1 << 20}},
        {"REPEAT", {"ab", 1 << 19}}}) {
    reset_diagnostics();
    // Both calls make exactly 1048576 characters, from 1 << 20 spaces or from 2 times 524288. The
    // limit itself is still allowed, and the next test starts one step above it.
    const Value* v = call(function, make_arguments(arguments, false));
    ASSERT_NE(v, nullptr) << function;
    EXPECT_EQ(v->length, 1 << 20) << function;
  }
}

TEST_F(CharacterFunctions, ResultLengthsThatOverflowAreRefused) {
  // The first two products don't fit in 32 bits: 2 * 2147483647 would wrap to -2, and 1000 *
  // 4194304 to -100663296, so a length check made after a 32-bit multiplication would miss them.
  // The last three pass the limit of 1048576 by little: one space more, 2 * 524289 = 1048578, and
  // 1000 * 1049 = 1049000, where 1048 repeats would still fit.
  const struct {
    const char* function;
    std::vector<Argument> arguments;
  } cases[] = {
      {"REPEAT", {"ab", INT32_MAX}},
      {"REPEAT", {std::string(1000, 'a'), 1 << 22}},
      {"SPACE", {INT32_MAX}},
      // Beyond the longest text a statement can hold: nothing that size is
      // even tried.
      {"SPACE", {(1 << 20) + 1}},
      {"REPEAT", {"ab", (1 << 19) + 1}},
      {"REPEAT", {std::string(1000, 'a'), 1049}},
  };
  for (const auto& c : cases) {
    reset_diagnostics();
    // An oversized result ends the evaluation with the same -1 as a read failure, and only the
    // diagnostic tells the two apart.
    EXPECT_EQ(call_expecting_jump(c.function, make_arguments(c.arguments, false)), -1)
        << c.function;
    expect_error("HY001", "Memory allocation error");
  }
}

}  // namespace
