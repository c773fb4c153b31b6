// The scalar-function table: its rows and order, the lookups by name and id,
// the argument ranges, and the call through execute_function in value and
// walk mode.
#include "support/tw_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/functions_internal.h"
#include "support/tests/eval_double.h"
#include "support/tests/value_makers.h"

namespace {

// The cast to unsigned char matters because tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every letter's case flipped in turn: "Abs", "aBs", ...
std::string mixed(std::string s) {
  // Only the characters at even positions are lowered and the rest stay as they are: ABS becomes
  // aBs, LOG10 becomes lOg10.
  for (std::size_t i = 0; i < s.size(); i += 2) {
    s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  }
  return s;
}

// The order the lookup relies on, written independently: bytes after
// toupper, a prefix first (so "A" sorts before "_").
bool name_before(const char* a, const char* b) {
  // Folding to upper case decides where the underscore goes: '_' is 95, above 'A' to 'Z' (65 to
  // 90) but below 'a' (97). Folding to lower case would put CHAR_LENGTH before CHARACTER_LENGTH
  // and contradict the table.
  const auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
  const std::string_view x(a), y(b);
  // When one name runs out first it counts as the smaller, which puts LOG ahead of LOG10.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                      [&](char p, char q) { return upper(p) < upper(q); });
}

// A new row has to go to its sorted place, and the counts here change with it. The order is
// checked between neighbours only, which is enough because the comparison is transitive.
TEST(FunctionTable, HoldsSeventyEightRowsInNameOrder) {
  ASSERT_EQ(std::size(functions), 78u);
  std::set<int32_t> ids;
  for (std::size_t i = 0; i < std::size(functions); ++i) {
    const function_info& row = functions[i];
    ASSERT_NE(row.name, nullptr);
    EXPECT_NE(row.implementation, nullptr) << row.name;
    // Negative ids belong to the keyword forms and stay out of the set. The set also folds ids
    // shared by several names, such as 9 for CHAR_LENGTH and CHARACTER_LENGTH, which is why 78
    // rows give fewer ids.
    if (row.id >= 0) ids.insert(row.id);
    if (i == 0) continue;
    const function_info& previous = functions[i - 1];
    // Equal neighbours are accepted only as a pair with the non-negative id first. Lookups that
    // want the ordinary id for a name, and the test below that reads functions[i - 1], depend on
    // that order.
    if (std::strcmp(previous.name, row.name) == 0) {
      // The two rows of one name: the ODBC id, then the keyword form's.
      EXPECT_GE(previous.id, 0) << row.name;
      EXPECT_LT(row.id, 0) << row.name;
    } else {
      EXPECT_TRUE(name_before(previous.name, row.name)) << previous.name << " / " << row.name;
    }
  }
  // Ids 0 to 68 are all there, and only those.
  EXPECT_EQ(ids.size(), 69u);
  // With 69 distinct ids, a smallest of 0 and a largest of 68 leave no room for a gap.
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 68);
  // These four check the comparison itself on the pairs where a prefix or an underscore decides,
  // so that a mistake in name_before can't hide one in the table.
  EXPECT_TRUE(name_before("CHAR", "CHARACTER_LENGTH"));
  EXPECT_TRUE(name_before("CHARACTER_LENGTH", "CHAR_LENGTH"));
  EXPECT_TRUE(name_before("LOG", "LOG10"));
  EXPECT_TRUE(name_before("SUBSTR", "SUBSTRING"));
}

TEST(FunctionTable, EveryNameIsFoundInAnyCase) {
  for (std::size_t i = 0; i < std::size(functions); ++i) {
    const function_info& row = functions[i];
    // A name with two rows answers its non-negative id.
    const int32_t want = row.id >= 0 ? row.id : functions[i - 1].id;
    EXPECT_EQ(sql92_get_function_id(row.name), want) << row.name;
    EXPECT_EQ(sql92_get_function_id(lower(row.name).c_str()), want) << row.name;
    EXPECT_EQ(sql92_get_function_id(mixed(row.name).c_str()), want) << row.name;
  }
  const struct {
    const char* name;
    int32_t id;
  } cases[] = {
      {"char_length", 9}, {"CHAR_LENGTH", 9}, {"Character_Length", 9}, {"SUBSTRING", 60},
      {"substr", 60},     {"POSITION", 44},   {"curdate", 14},         {"Current_Date", 14},
      {"LOG10", 35},      {"log", 34},        {"OCTET_LENGTH", 42},    {"BIT_LENGTH", 6},
      {"TRIM", -99},      {"LOG1", -99},      {"CHA", -99},            {"YEARS", -99},
      {"", -99},          {"AB", -99},        {"ZZZ", -99},            {"CHAR_LENGTH ", -99},
  };
  // The names that must fail are mostly near misses: LOG1 lies between LOG and LOG10, CHA is the
  // start of CHAR, and CHAR_LENGTH with a trailing space is one character too long. A search that
  // compared only a prefix would accept some of them.
  for (const auto& c : cases) EXPECT_EQ(sql92_get_function_id(c.name), c.id) << c.name;
  EXPECT_EQ(sql92_get_function_id(nullptr), TW_FUNCTION_UNKNOWN);
}

TEST(FunctionTable, RowsAndNamesByIdAreTheFirstWithTheId) {
  // Looking up by id is the way to reach a keyword row, since a lookup by name answers the
  // non-negative id. SUBSTRING by name gives 60, and its keyword form is found only as -4.
  const function_info* substring = sql92_get_function_info(-4);
  ASSERT_NE(substring, nullptr);
  EXPECT_STREQ(substring->name, "SUBSTRING");
  EXPECT_EQ(substring->id, -4);
  EXPECT_EQ(sql92_get_function_info(TW_FUNCTION_ID_TRIM), nullptr);
  EXPECT_EQ(sql92_get_function_info(69), nullptr);
  EXPECT_EQ(sql92_get_function_info(-99), nullptr);

  const struct {
    int32_t id;
    const char* name;
  } names[] = {{9, "CHARACTER_LENGTH"}, {-1, "CHARACTER_LENGTH"}, {14, "CURDATE"},
               {15, "CURRENT_TIME"},    {60, "SUBSTR"},           {-2, "OCTET_LENGTH"},
               {-3, "POSITION"},        {-6, "BIT_LENGTH"},       {68, "YEAR"},
               {0, "ABS"}};
  // Where names share an id, the one sorted first wins: 9 gives CHARACTER_LENGTH because it
  // precedes CHAR_LENGTH, and 60 gives SUBSTR because it precedes SUBSTRING. Reordering or
  // renaming rows can therefore change these answers.
  for (const auto& n : names) EXPECT_STREQ(sql92_get_function_name(n.id), n.name) << n.id;
  EXPECT_EQ(sql92_get_function_name(-5), nullptr);
  EXPECT_EQ(sql92_get_function_name(1000), nullptr);
}

TEST(FunctionTable, ArgumentRangesCountTheOptionalArguments) {
  const struct {
    int32_t id, mandatory, maximum;
  } cases[] = {
      {33, 2, 3},   // LOCATE
      {41, 0, 0},   // NOW
      {16, 0, 1},   // CURRENT_TIMESTAMP
      {15, 0, 1},   // CURRENT_TIME (its first row)
      {48, 0, 1},   // RAND
      {60, 3, 3},   // SUBSTR / SUBSTRING
      {-4, 3, 3},   // SUBSTRING ... FROM ... FOR
      {29, 4, 4},   // INSERT
      {62, 3, 3},   // TIMESTAMPADD
      {43, 0, 0},   // PI
      {-5, 0, 0},   // TRIM: no row
      {500, 0, 0},
  };
  for (const auto& c : cases) {
    // Both start at -1, a value no case expects, so an id without a row must have its zeros
    // written and can't pass by leaving the outputs untouched.
    int32_t mandatory = -1, maximum = -1;
    sql92_get_function_arg_range(c.id, &mandatory, &maximum);
    EXPECT_EQ(mandatory, c.mandatory) << c.id;
    EXPECT_EQ(maximum, c.maximum) << c.id;
  }
  int32_t maximum = -1;
  // A caller that needs only one bound may pass null for the other.
  sql92_get_function_arg_range(33, nullptr, &maximum);
  EXPECT_EQ(maximum, 3);
}

TEST(FunctionTable, KindsTellWhichArgumentsArriveUnevaluated) {
  const function_info* add = sql92_get_function_info(62);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->result_kind, TW_FUNCTION_KIND_TIMESTAMP);
  EXPECT_EQ(add->argument_kinds[0], TW_FUNCTION_KIND_KEYWORD);
  // Kinds are bits, and an argument that takes several types has them joined: the count may be an
  // integer or a double.
  EXPECT_EQ(add->argument_kinds[1], TW_FUNCTION_KIND_INTEGER | TW_FUNCTION_KIND_DOUBLE);
  EXPECT_EQ(add->argument_kinds[2],
            TW_FUNCTION_KIND_DATE | TW_FUNCTION_KIND_TIME | TW_FUNCTION_KIND_TIMESTAMP);
  // TIMESTAMPADD takes three arguments, so the slot after the last one stays 0.
  EXPECT_EQ(add->argument_kinds[3], 0);
  EXPECT_EQ(sql92_get_function_info(25)->argument_kinds[0], TW_FUNCTION_KIND_KEYWORD);
  for (int32_t id : {11, 28}) {  // CONVERT, IFNULL
    const function_info* row = sql92_get_function_info(id);
    EXPECT_EQ(row->result_kind, TW_FUNCTION_KIND_ANY);
    EXPECT_EQ(row->argument_kinds[0], TW_FUNCTION_KIND_ANY);
    EXPECT_EQ(row->argument_kinds[1], TW_FUNCTION_KIND_ANY);
  }
  EXPECT_EQ(sql92_get_function_info(8)->result_kind, TW_FUNCTION_KIND_CHAR);  // CHAR
  EXPECT_EQ(sql92_get_function_info(33)->argument_kinds[2],
            TW_FUNCTION_KIND_OPTIONAL | TW_FUNCTION_KIND_INTEGER);
  // Only keyword and any arguments are handed over as nodes.
  for (const function_info& row : functions) {
    for (int i = 0; i < TW_FUNCTION_ARGUMENTS; ++i) {
      const int32_t kind = row.argument_kinds[i];
      // The comparison is for equality, not for a bit being set, so it picks out arguments whose
      // whole kind is keyword or any. A new function with such an argument must be added to the
      // ids below, and its implementation must be ready to receive a node.
      if (kind == TW_FUNCTION_KIND_KEYWORD || kind == TW_FUNCTION_KIND_ANY) {
        EXPECT_TRUE(row.id == 11 || row.id == 25 || row.id == 28 || row.id == 62 || row.id == 63)
            << row.name;
      }
    }
  }
}

// The executor's evaluate_expr as far as these calls need it: every node is
// a Value node, evaluated to a copy of itself; in walk mode it is reported to
// the callback instead.
struct Recorder {
  // The context holds a plain function pointer, so evaluate can't carry an object and records into
  // static vectors. They outlive a single test, and the fixture clears them before each one.
  static inline std::vector<Node*> walked;
  static inline std::vector<Node*> evaluated;
  static Value* evaluate(Node* node, eval_context* context, eval_walk_callback callback,
                         void* callback_arg, int32_t) {
    // A callback means walk mode: the node is passed on and no value is made, so nothing lands in
    // evaluated.
    if (callback != nullptr) {
      callback(node, callback_arg);
      return nullptr;
    }
    evaluated.push_back(node);
    // The cast holds only because these tests pass Value objects where nodes are expected. The
    // copy comes from the context's pool, so a result is checked by its content and the evaluated
    // nodes by their addresses.
    return duplicate_value(context->pool, reinterpret_cast<Value*>(node));
  }
  static void walk(Node* node, void*) { walked.push_back(node); }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::walked.clear();
    Recorder::evaluated.clear();
    // Replaces the evaluator in the context, so that IFNULL, which receives nodes, calls back into
    // the recorder.
    eval_.context()->evaluate = &Recorder::evaluate;
  }
  // Runs one table row through execute_function inside the evaluation double. The result leaves
  // the lambda by reference, and a run that doesn't return 0 fails the test even if a result was
  // set.
  Value* call(int32_t id, std::vector<void*> arguments, eval_walk_callback callback) {
    Value* result = nullptr;
    EXPECT_EQ(eval_.run([&](eval_context* c) {
      result = execute_function(sql92_get_function_info(id), c,
                                static_cast<int32_t>(arguments.size()), arguments.data(), callback,
                                nullptr);
    }),
              0);
    return result;
  }

  tw::testing::EvalDouble eval_;
  // Must stay below eval_: members are initialised in the order they are declared, and this one
  // takes its pool from eval_.
  tw::testing::ValueMaker make_{eval_.context()->pool};
};

TEST_F(Dispatch, WalkModeCallsOnlyIfnull) {
  Value* text = make_.text("abc");
  EXPECT_EQ(call(65, {text}, &Recorder::walk), nullptr);  // UCASE
  // The same call without the callback gives a value, which shows that the null above came from
  // walk mode and not from the argument.
  Value* upper = call(65, {text}, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_STREQ(upper->payload.text, "ABC");

  // IFNULL passes the walk on to both of its arguments.
  Value* a = make_.integer(1);
  Value* b = make_.integer(2);
  EXPECT_EQ(call(28, {a, b}, &Recorder::walk), nullptr);
  // Comparing addresses checks that the original nodes were walked, first argument before second.
  EXPECT_EQ(Recorder::walked, (std::vector<Node*>{reinterpret_cast<Node*>(a),
                                                  reinterpret_cast<Node*>(b)}));
  // Still empty although UCASE has run in value mode, because its argument arrives as a finished
  // value and is never sent through evaluate.
  EXPECT_TRUE(Recorder::evaluated.empty());

  EXPECT_EQ(execute_function(nullptr, eval_.context(), 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Dispatch, IfnullEvaluatesItsSecondArgumentOnlyForANullFirst) {
  Value* one = make_.integer(1);
  Value* two = make_.integer(2);
  Value* null = make_.null(TW_VALUE_INTEGER);

  Value* first = call(28, {one, two}, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->payload.integer, 1);
  // The result alone would look the same if both arguments had been evaluated. The record shows
  // that the second was left alone.
  EXPECT_EQ(Recorder::evaluated, std::vector<Node*>{reinterpret_cast<Node*>(one)});

  // Without this the node recorded for the first call would still stand in front of the two
  // expected below.
  Recorder::evaluated.clear();
  Value* second = call(28, {null, two}, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->null_indicator, 0);
  EXPECT_EQ(second->payload.integer, 2);
  EXPECT_EQ(Recorder::evaluated,
            (std::vector<Node*>{reinterpret_cast<Node*>(null), reinterpret_cast<Node*>(two)}));

  // Two nulls give a value marked as null, not a null pointer, which other tests here use for no
  // value at all.
  Value* both_null = call(28, {null, null}, nullptr);
  ASSERT_NE(both_null, nullptr);
  EXPECT_NE(both_null->null_indicator, 0);
}

TEST_F(Dispatch, ConvertGivesNoValue) {
  // CONVERT has a row with an implementation, yet calling it with two good integers returns no
  // value.
  EXPECT_EQ(call(11, {make_.integer(1), make_.integer(2)}, nullptr), nullptr);
}

}  // namespace
