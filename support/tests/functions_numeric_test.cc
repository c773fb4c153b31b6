// The numeric scalar functions: results, NULLs, ABS in each numeric type,
// RAND's seeding, and the DOMAIN and division errors at the catch point.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "support/tests/functions_harness.h"
#include "support/tw_numeric.h"

namespace {

using tw::testing::Expected;
using tw::testing::matches;
using tw::testing::Null;

// Stands for a NULL in an argument list. make_arguments turns it into a NULL of type double,
// whatever type the function takes in that place.
struct NullArgument {};
using Argument = std::variant<int32_t, double, NullArgument>;

// One call and its expected result. The type of each literal matters: 3 becomes an integer Value
// and 3.0 a double, and matches checks the result's type before its number, so {"FLOOR", {7}, 7}
// fails if FLOOR answers a double.
struct Case {
  const char* function;
  std::vector<Argument> arguments;
  Expected want;
};

// POWER drops the fraction of its exponent, so 2.0 and 3.7 give 2 cubed, 8.0. DEGREES, RADIANS and
// PI work with 3.14159: a fuller pi would turn 3.14159 into about 179.99985 degrees, outside the
// relative tolerance of 1e-9 in matches. CEILING and FLOOR stop at the ends of the 32-bit range,
// ROUND takes halves away from zero, and MOD keeps the sign of the dividend. A NULL dividend gives
// NULL even over a zero divisor.
const Case kCases[] = {
    {"ABS", {-5}, 5},
    {"ABS", {-2.5}, 2.5},
    {"ABS", {INT32_MIN}, INT32_MIN},  // wraps, as 64-bit integers do
    {"ACOS", {1.0}, 0.0},
    {"ACOS", {-1.0}, std::acos(-1.0)},
    {"ASIN", {0.5}, std::asin(0.5)},
    {"ATAN", {1}, std::atan(1.0)},
    {"ATAN2", {1.0, -1.0}, std::atan2(1.0, -1.0)},
    {"CEILING", {2.1}, 3},
    {"CEILING", {-2.1}, -2},
    {"FLOOR", {-2.1}, -3},
    {"FLOOR", {7}, 7},
    {"CEILING", {1e12}, INT32_MAX},
    {"FLOOR", {-1e12}, INT32_MIN},
    {"COS", {0.0}, 1.0},
    {"SIN", {0}, 0.0},
    {"TAN", {1.0}, std::tan(1.0)},
    {"COT", {1.0}, 1.0 / std::tan(1.0)},
    {"EXP", {1}, std::exp(1.0)},
    {"DEGREES", {3.14159}, 180.0},
    {"RADIANS", {180}, 3.14159},
    {"LOG", {std::exp(2.0)}, 2.0},
    {"LOG10", {1000}, 3.0},
    {"SQRT", {16}, 4.0},
    {"SQRT", {0.0}, 0.0},
    {"MOD", {7, 3}, 1},
    {"MOD", {-7, 3}, -1},
    {"MOD", {7, -3}, 1},
    {"MOD", {7, -1}, 0},
    {"MOD", {INT32_MIN, -1}, 0},
    {"MOD", {7.9, 3}, 1},
    {"MOD", {7, NullArgument{}}, Null{TW_VALUE_INTEGER}},
    {"MOD", {NullArgument{}, 0}, Null{TW_VALUE_INTEGER}},
    {"PI", {}, 3.14159},
    {"POWER", {2.0, 3.7}, 8.0},
    {"POWER", {2, -1}, 0.5},
    {"ROUND", {2.375, 2}, 2.38},
    {"ROUND", {2.5, 0}, 3.0},
    {"ROUND", {2.4, 0}, 2.0},
    {"ROUND", {-2.5, 0}, -3.0},
    {"ROUND", {-1.6, 0}, -2.0},
    {"ROUND", {1250.0, -2}, 1300.0},
    {"ROUND", {2.5, NullArgument{}}, Null{TW_VALUE_DOUBLE}},
    {"SIGN", {-3.5}, -1},
    {"SIGN", {0}, 0},
    {"SIGN", {0.001}, 1},
    {"TRUNCATE", {2.789, 1}, 2.7},
    {"TRUNCATE", {-2.789, 1}, -2.7},
    {"TRUNCATE", {1299.0, -2}, 1200.0},
    {"TRUNCATE", {NullArgument{}, 1}, Null{TW_VALUE_DOUBLE}},
};

class NumericFunctions : public tw::testing::FunctionHarness {
 protected:
  std::vector<void*> make_arguments(const std::vector<Argument>& arguments) {
    std::vector<void*> values;
    for (const Argument& a : arguments) {
      if (const auto* n = std::get_if<int32_t>(&a)) {
        values.push_back(make().integer(*n));
      } else if (const auto* d = std::get_if<double>(&a)) {
        values.push_back(make().dbl(*d));
      } else {
        // The NULL is a double even for MOD, whose expected NULL is an integer, so the row also
        // shows that the result type does not come from the argument.
        values.push_back(make().null(TW_VALUE_DOUBLE));
      }
    }
    return values;
  }
};

TEST_F(NumericFunctions, GiveTheirResults) {
  for (const Case& c : kCases) {
    // The case number is a pointer difference, so the loop must bind c by reference; a copy would
    // not lie inside kCases.
    SCOPED_TRACE(::testing::Message() << c.function << " case " << (&c - kCases));
    EXPECT_TRUE(matches(call(c.function, make_arguments(c.arguments)), c.want));
  }
}

// ABS is kept out of the table because the type of its NULL follows the argument, not the
// function.
TEST_F(NumericFunctions, ANullArgumentGivesANullOfTheResultType) {
  const struct {
    const char* function;
    int32_t type;
  } cases[] = {{"ACOS", TW_VALUE_DOUBLE},  {"ASIN", TW_VALUE_DOUBLE},  {"ATAN", TW_VALUE_DOUBLE},
               {"COS", TW_VALUE_DOUBLE},   {"COT", TW_VALUE_DOUBLE},   {"DEGREES", TW_VALUE_DOUBLE},
               {"EXP", TW_VALUE_DOUBLE},   {"LOG", TW_VALUE_DOUBLE},   {"LOG10", TW_VALUE_DOUBLE},
               {"RADIANS", TW_VALUE_DOUBLE}, {"SIN", TW_VALUE_DOUBLE}, {"SQRT", TW_VALUE_DOUBLE},
               {"TAN", TW_VALUE_DOUBLE},   {"CEILING", TW_VALUE_INTEGER},
               {"FLOOR", TW_VALUE_INTEGER}, {"SIGN", TW_VALUE_INTEGER}};
  for (const auto& c : cases) {
    EXPECT_TRUE(matches(call(c.function, {make().null(TW_VALUE_DOUBLE)}), Null{c.type}))
        << c.function;
  }
  // The NULL comes second and is an integer here, yet the result must still be a NULL double.
  for (const char* f : {"ATAN2", "POWER"}) {
    EXPECT_TRUE(matches(call(f, {make().dbl(1.0), make().null(TW_VALUE_INTEGER)}),
                        Null{TW_VALUE_DOUBLE}))
        << f;
  }
  EXPECT_TRUE(matches(call("ABS", {make().null(TW_VALUE_INTEGER)}), Null{TW_VALUE_INTEGER}));
}

TEST_F(NumericFunctions, AbsKeepsTheArgumentsType) {
  Value* numeric = call("ABS", {make().numeric("-1.25")});
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(numeric->type, TW_VALUE_NUMERIC);
  // The scale is held twice, on the Value and inside its numeric payload, and the two must agree.
  EXPECT_EQ(numeric->scale, 2);
  EXPECT_EQ(numeric->payload.numeric.scale, 2);
  char text[64];
  int32_t length = 0;
  numeric_to_string(&numeric->payload.numeric, text, sizeof text, &length);
  EXPECT_STREQ(text, "1.25");

  // INT64_MIN has no positive counterpart in 64 bits, so it wraps back to itself.
  const struct {
    int64_t in, out;
  } bigints[] = {{-5, 5}, {7, 7}, {INT64_MIN, INT64_MIN}};
  for (const auto& b : bigints) {
    Value* big = call("ABS", {make().big(b.in)});
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->type, TW_VALUE_BIGINT);
    EXPECT_EQ(tw::to_int64(big->payload.big), b.out);
  }
  // A value without an absolute value: NULL, not a missing result.
  EXPECT_TRUE(matches(call("ABS", {make().text("-1")}), Null{TW_VALUE_DOUBLE}));
}

// The same seed must restart the same sequence, so the pair drawn after the second 42 has to equal
// the first pair. This holds only while nothing else draws from the generator between the calls.
TEST_F(NumericFunctions, RandIsSeededAndUnscaled) {
  const double first = call("RAND", {make().integer(42)})->payload.dbl;
  const double next = call("RAND", {})->payload.dbl;
  EXPECT_EQ(call("RAND", {make().integer(42)})->payload.dbl, first);
  EXPECT_EQ(call("RAND", {})->payload.dbl, next);
  // RAND gives the raw whole number between 0 and RAND_MAX as a double, not a fraction between 0
  // and 1.
  for (double d : {first, next}) {
    EXPECT_EQ(d, std::floor(d));
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, static_cast<double>(RAND_MAX));
  }
  EXPECT_TRUE(matches(call("RAND", {make().null(TW_VALUE_INTEGER)}), Null{TW_VALUE_DOUBLE}));
}

TEST_F(NumericFunctions, DomainErrorsLandAtTheCatchPoint) {
  // The last member is a filler, since a call that jumps has no result to compare.
  const Case cases[] = {
      {"ACOS", {1.5}, 0},   {"ACOS", {-1.01}, 0}, {"ASIN", {2}, 0},    {"COT", {0.0}, 0},
      {"LOG", {0}, 0},      {"LOG", {-1.0}, 0},   {"LOG10", {0.0}, 0}, {"SQRT", {-1}, 0},
  };
  for (const Case& c : cases) {
    // expect_error wants exactly one record, so the diagnostics of the previous case must go
    // first.
    reset_diagnostics();
    EXPECT_EQ(call_expecting_jump(c.function, make_arguments(c.arguments)), -1) << c.function;
    expect_error("HY000", "DOMAIN error");
  }
}

// A zero divisor must end in a jump to the catch point with SQLSTATE 22012, not in a processor
// trap.
TEST_F(NumericFunctions, ModByZeroIsADivisionError) {
  EXPECT_EQ(call_expecting_jump("MOD", {make().integer(1), make().integer(0)}), -1);
  expect_error("22012", "Division by zero");
  // The process goes on, and so does the next evaluation.
  reset_diagnostics();
  EXPECT_TRUE(matches(call("MOD", {make().integer(1), make().integer(2)}), 1));
}

}  // namespace
