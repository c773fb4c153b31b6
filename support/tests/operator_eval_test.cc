// numeric_operation and bigint_operation: results, their scales and the
// record they copy for every operand mix, comparisons, division by zero
// landing at the context's catch point, and the operator codes they ignore.
#include "support/tw_operator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/tests/eval_double.h"
#include "support/tw_numeric.h"
#include "value_makers.h"

namespace {

using tw::testing::EvalDouble;
using tw::testing::ValueMaker;

// The text is copied into the returned string up to its NUL, so the local buffer may go out of
// scope. The text shows the value without trailing zeros of the scale, so a test that cares about
// the scale has to compare that field as well.
std::string text_of(const SQL_NUMERIC_STRUCT& n) {
  char buffer[200];
  SQLINTEGER length = 0;
  numeric_to_string(&n, buffer, sizeof buffer, &length);
  return buffer;
}

class Operators : public ::testing::Test {
 protected:
  // A numeric whose record precision marks it, so that a result shows which
  // operand's record it copied; its payload precision is the given one.
  Value* num(const char* text, int32_t record_mark, int payload_precision = 38) {
    Value* v = m_.numeric(text);
    // Two precisions sit side by side. This one is part of the SQL numeric and is a single byte,
    // so the argument has to fit in a SQLCHAR; the one set on the next line belongs to the value
    // record and serves as the mark.
    v->payload.numeric.precision = static_cast<SQLCHAR>(payload_precision);
    v->precision = record_mark;
    return v;
  }
  // Starting as an integer lets a test see that the operation itself set the type to numeric.
  Value* fresh() { return m_.of_type(TW_VALUE_INTEGER); }

  // The order of these three members matters: each is initialised from the one above it, and they
  // are destroyed in reverse, so the value maker goes before the executor whose pool it was given.
  EvalDouble executor_;
  tw_mem_handle* h_ = executor_.context()->pool;
  ValueMaker m_{h_};
};

// The two marks differ from each other and from the payload precisions used in the tables (0, 7,
// 9, 12, 15 and 38), so a result that mixed up the two fields would not match by chance.
constexpr int32_t kLeft = 11;   // record mark of numeric left operands
constexpr int32_t kRight = 22;  // record mark of numeric right operands

// Each row states what the operation must leave in four places: the value as text, the payload's
// scale and precision, and the record mark. The last shows which operand's record was copied,
// which need not be the operand that supplied the payload precision: in 7 / 2.0 the precision 15
// comes with the integer, the record from the numeric on the right.
TEST_F(Operators, NumericArithmeticTable) {
  struct Case {
    const char* name;
    Value* left;
    Value* right;
    int32_t op;
    const char* value;
    int scale;      // of the payload
    int precision;  // of the payload
    int32_t copied;  // record mark of the copied operand (0: a non-numeric one)
  };
  // Quotients are cut toward zero at the dividend's scale: 10 / 4 gives 2 at scale 0, 10.00 / 4
  // gives 2.5 at scale 2, and -7.5 / 2 = -3.75 becomes -3.7 at scale 1. Doubles are cut as well,
  // not rounded: 0.126 enters as 0.12 beside 1.00, and 2.75 enters as 2.7 beside 1.0, which leaves
  // 1.7. Sums and differences take the larger scale, products the sum of both, so 1.5 * 1.5 has
  // scale 2.
  const std::vector<Case> cases = {
      // A non-numeric dividend keeps its converted scale: a whole quotient.
      {"7 / 2.0", m_.integer(7), num("2.0", kRight), TW_OP_DIVIDE, "3", 0, 15, kRight},
      {"7.0 / 2", num("7.0", kLeft), m_.integer(2), TW_OP_DIVIDE, "3.5", 1, 38, kLeft},
      {"1.25 + 2", num("1.25", kLeft), m_.integer(2), TW_OP_ADD, "3.25", 2, 38, kLeft},
      {"2 - 1.25", m_.integer(2), num("1.25", kRight), TW_OP_SUBTRACT, "0.75", 2, 15, kRight},
      {"2 + 1.25", m_.integer(2), num("1.25", kRight, 9), TW_OP_ADD, "3.25", 2, 9, kRight},
      {"3 * 1.5", m_.integer(3), num("1.5", kRight), TW_OP_MULTIPLY, "4.5", 1, 0, kRight},
      // Both numeric: sums take the right operand's precision, differences and
      // quotients the left's; products have precision 0.
      {"1.5 + 2.25", num("1.5", kLeft, 7), num("2.25", kRight, 9), TW_OP_ADD, "3.75", 2, 9,
       kRight},
      {"10.00 - 0.5", num("10.00", kLeft, 7), num("0.5", kRight, 9), TW_OP_SUBTRACT, "9.5", 2, 7,
       kLeft},
      {"1.5 * 1.5", num("1.5", kLeft), num("1.5", kRight), TW_OP_MULTIPLY, "2.25", 2, 0, kRight},
      {"10 / 4", num("10", kLeft), num("4", kRight), TW_OP_DIVIDE, "2", 0, 38, kLeft},
      {"10.00 / 4", num("10.00", kLeft, 12), num("4", kRight), TW_OP_DIVIDE, "2.5", 2, 12, kLeft},
      {"-1.5 * -2", num("-1.5", kLeft), m_.integer(-2), TW_OP_MULTIPLY, "3", 1, 0, kLeft},
      {"-7.5 / 2", num("-7.5", kLeft), m_.integer(2), TW_OP_DIVIDE, "-3.7", 1, 38, kLeft},
      // A double is cut to the numeric operand's scale before the operation.
      {"1.00 + 0.126", num("1.00", kLeft), m_.dbl(0.126), TW_OP_ADD, "1.12", 2, 38, kLeft},
      {"2.75 - 1.0", m_.dbl(2.75), num("1.0", kRight), TW_OP_SUBTRACT, "1.7", 1, 38, kRight},
      // A numeric of negative scale still takes the double's whole part.
      {"12E2 + 5.0", nullptr, m_.dbl(5.0), TW_OP_ADD, "1205", 0, 38, kLeft},
      // Bigints enter at precision 20, bits as their value.
      {"big * 1.5", m_.big(1000000000000000), num("1.5", kRight), TW_OP_MULTIPLY,
       "1500000000000000", 1, 0, kRight},
      {"2.5 - big 3", num("2.5", kLeft), m_.big(3), TW_OP_SUBTRACT, "-0.5", 1, 38, kLeft},
      {"1.5 + bit 1", num("1.5", kLeft), m_.bit(1), TW_OP_ADD, "2.5", 1, 38, kLeft},
  };
  // The row is taken by copy because the next step may fill in its left operand, and the table is
  // const.
  for (Case c : cases) {
    // The null stands for an operand that needs a field changed after it is made. With scale -2
    // the digits 12 mean 12 * 100 = 1200, so adding 5.0 gives 1205, and the result comes out at
    // scale 0, not -2.
    if (c.left == nullptr) {  // 12 at scale -2
      c.left = num("12", kLeft);
      c.left->payload.numeric.scale = -2;
    }
    Value* result = fresh();
    // run answers 0 when the body returns normally and -1 when an error jumps out of it. The
    // assertion ends the test there, since the checks below would otherwise look at a result that
    // was not written.
    ASSERT_EQ(executor_.run([&](eval_context* ctx) {
      numeric_operation(c.left, c.right, result, ctx, c.op);
    }), 0) << c.name;
    EXPECT_EQ(result->type, TW_VALUE_NUMERIC) << c.name;
    EXPECT_EQ(result->null_indicator, 0) << c.name;
    EXPECT_EQ(text_of(result->payload.numeric), c.value) << c.name;
    // The text alone cannot tell scales apart: -1.5 * -2 prints as 3 but is held at scale 1.
    EXPECT_EQ(result->payload.numeric.scale, c.scale) << c.name;
    EXPECT_EQ(result->payload.numeric.precision, c.precision) << c.name;
    EXPECT_EQ(result->precision, c.copied) << c.name;
  }
  // The rows share one executor, so this covers the whole table: cutting digits off a quotient or
  // a double must not leave a diagnostic record.
  EXPECT_EQ(executor_.diagnostics().record_count, 0);
}

TEST_F(Operators, NumericComparisonTable) {
  struct Case {
    const char* name;
    Value* left;
    Value* right;
    int32_t op;
    int32_t truth;
  };
  // Operands are compared as numbers, whatever their scale or type. 2.5 equals 2.50 although the
  // stored digits differ, and 2.5 > '10' is false because the text is converted first; compared as
  // text, "2.5" would come after "10". Leading blanks in a text operand are accepted, as in ' -3'.
  const std::vector<Case> cases = {
      {"2.5 < 2.50", num("2.5", kLeft), num("2.50", kRight), TW_OP_LESS, 0},
      {"2.5 <= 2.50", num("2.5", kLeft), num("2.50", kRight), TW_OP_LESS_EQUAL, 1},
      {"2.5 = 2.50", num("2.5", kLeft), num("2.50", kRight), TW_OP_EQUAL, 1},
      {"-2 < -1", num("-2", kLeft), num("-1", kRight), TW_OP_LESS, 1},
      {"-2 > -1", num("-2", kLeft), num("-1", kRight), TW_OP_GREATER, 0},
      {"3 >= 2.5", m_.integer(3), num("2.5", kRight), TW_OP_GREATER_EQUAL, 1},
      {"2.5 <> big 2", num("2.5", kLeft), m_.big(2), TW_OP_NOT_EQUAL, 1},
      {"big 2 = 2.0", m_.big(2), num("2.0", kRight), TW_OP_EQUAL, 1},
      {"'2.50' = 2.5", m_.text("2.50"), num("2.5", kRight), TW_OP_EQUAL, 1},
      {"' -3' < 2.5", m_.text(" -3"), num("2.5", kRight), TW_OP_LESS, 1},
      {"2.5 > '10'", num("2.5", kLeft), m_.text("10"), TW_OP_GREATER, 0},
      // Doubles compare at their exact value, not cut to the numeric's scale.
      {"1 = 1.5e0", num("1", kLeft), m_.dbl(1.5), TW_OP_EQUAL, 0},
      {"1 < 1.5e0", num("1", kLeft), m_.dbl(1.5), TW_OP_LESS, 1},
      {"1.5e0 > 1", m_.dbl(1.5), num("1", kRight), TW_OP_GREATER, 1},
      {"1.50 = 1.5e0", num("1.50", kLeft), m_.dbl(1.5), TW_OP_EQUAL, 1},
  };
  for (const Case& c : cases) {
    // The result begins as a numeric 99, so both the change of type to integer and the truth value
    // have to come from the call.
    Value* result = m_.numeric("99");
    ASSERT_EQ(executor_.run([&](eval_context* ctx) {
      numeric_operation(c.left, c.right, result, ctx, c.op);
    }), 0) << c.name;
    EXPECT_EQ(result->type, TW_VALUE_INTEGER) << c.name;
    EXPECT_EQ(result->null_indicator, 0) << c.name;
    EXPECT_EQ(result->payload.integer, c.truth) << c.name;
  }
}

TEST_F(Operators, BigintTable) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    Value* left;
    Value* right;
    int32_t op;
    int32_t type;
    // One 64-bit column serves both kinds of row; the type column decides which payload member it
    // is compared with.
    int64_t value;  // the bigint, or the truth value
  };
  // Division cuts toward zero, so -7 / 2 is -3. A double operand is cut to a whole number first:
  // 2.9 enters as 2, and 10000000000 / 2 is 5000000000. The row min / -1 needs care in the
  // implementation, because the quotient 2^63 does not fit and a plain signed division is
  // undefined in C++; the expected result wraps back to min.
  const std::vector<Case> cases = {
      {"5e9 + 7", m_.big(5000000000), m_.big(7), TW_OP_ADD, TW_VALUE_BIGINT, 5000000007},
      {"7 - 5e9", m_.integer(7), m_.big(5000000000), TW_OP_SUBTRACT, TW_VALUE_BIGINT,
       -4999999993},
      {"3e9 * 3", m_.big(3000000000), m_.integer(3), TW_OP_MULTIPLY, TW_VALUE_BIGINT, 9000000000},
      {"-7 / 2", m_.big(-7), m_.big(2), TW_OP_DIVIDE, TW_VALUE_BIGINT, -3},
      {"1e10 / 2.9e0", m_.big(10000000000), m_.dbl(2.9), TW_OP_DIVIDE, TW_VALUE_BIGINT,
       5000000000},
      // Overflow wraps modulo 2^64.
      {"max + 1", m_.big(kMax), m_.integer(1), TW_OP_ADD, TW_VALUE_BIGINT, kMin},
      {"min / -1", m_.big(kMin), m_.integer(-1), TW_OP_DIVIDE, TW_VALUE_BIGINT, kMin},
      {"min * -1", m_.big(kMin), m_.big(-1), TW_OP_MULTIPLY, TW_VALUE_BIGINT, kMin},
      // Comparisons leave an integer truth value.
      {"-1 < 1", m_.big(-1), m_.big(1), TW_OP_LESS, TW_VALUE_INTEGER, 1},
      {"5e9 > 7", m_.big(5000000000), m_.integer(7), TW_OP_GREATER, TW_VALUE_INTEGER, 1},
      {"2 >= 3", m_.big(2), m_.big(3), TW_OP_GREATER_EQUAL, TW_VALUE_INTEGER, 0},
      {"3 <= 3", m_.big(3), m_.big(3), TW_OP_LESS_EQUAL, TW_VALUE_INTEGER, 1},
      {"min = max", m_.big(kMin), m_.big(kMax), TW_OP_EQUAL, TW_VALUE_INTEGER, 0},
      {"min <> max", m_.big(kMin), m_.big(kMax), TW_OP_NOT_EQUAL, TW_VALUE_INTEGER, 1},
  };
  for (const Case& c : cases) {
    // The result starts out as a null integer, so the arithmetic rows also show that the type is
    // changed to bigint.
    Value* result = m_.null(TW_VALUE_INTEGER, 0);
    ASSERT_EQ(executor_.run([&](eval_context* ctx) {
      bigint_operation(c.left, c.right, result, ctx, c.op);
    }), 0) << c.name;
    // The type has to be settled first, since it says which payload member holds the answer.
    ASSERT_EQ(result->type, c.type) << c.name;
    if (c.type == TW_VALUE_BIGINT) {
      EXPECT_EQ(tw::to_int64(result->payload.big), c.value) << c.name;
    } else {
      EXPECT_EQ(result->payload.integer, c.value) << c.name;
    }
  }
}

// The executor may hand an operand as the result.
TEST_F(Operators, ResultMayBeAnOperand) {
  Value* left = m_.integer(2);
  Value* right = num("1.25", kRight);
  // The right operand is also the result, so 2 - 1.25 = 0.75 comes out only if its digits are read
  // before they are overwritten. These calls do not go through run, so they keep to operators that
  // raise no error.
  numeric_operation(left, right, right, executor_.context(), TW_OP_SUBTRACT);
  EXPECT_EQ(text_of(right->payload.numeric), "0.75");

  Value* a = num("1.5", kLeft);
  Value* b = num("2.25", kRight);
  numeric_operation(a, b, a, executor_.context(), TW_OP_ADD);
  EXPECT_EQ(text_of(a->payload.numeric), "3.75");
  // The sum copies the right operand's record over the left one, so the mark changes from 11 to 22
  // even though a is the result.
  EXPECT_EQ(a->precision, kRight);

  Value* c = num("2.5", kLeft);
  // A comparison turns the operand itself from numeric to integer, so its number must have been
  // read before the type and payload are replaced.
  numeric_operation(c, m_.integer(3), c, executor_.context(), TW_OP_LESS);
  EXPECT_EQ(c->type, TW_VALUE_INTEGER);
  EXPECT_EQ(c->payload.integer, 1);

  Value* x = m_.big(10);
  Value* y = m_.big(4);
  bigint_operation(x, y, y, executor_.context(), TW_OP_SUBTRACT);
  EXPECT_EQ(tw::to_int64(y->payload.big), 6);
}

TEST_F(Operators, DivisionByZeroLandsAtTheCatchPoint) {
  struct Case {
    const char* name;
    Value* left;
    Value* right;
    // Chooses the function under test. The two raise the same SQLSTATE but name a different
    // subclass origin.
    bool bigint;
    const char* subclass_origin;
  };
  const std::vector<Case> cases = {
      {"1.5 / 0", num("1.5", kLeft), num("0", kRight), false, "ISO 9075"},
      {"7 / 0.00", m_.integer(7), num("0.00", kRight), false, "ISO 9075"},
      {"1.5 / int 0", num("1.5", kLeft), m_.integer(0), false, "ISO 9075"},
      {"1.5 / 0.04e0", num("1.5", kLeft), m_.dbl(0.04), false, "ISO 9075"},  // cut to 0.0
      {"1.5 / big 0", num("1.5", kLeft), m_.big(0), false, "ISO 9075"},
      {"big 5 / big 0", m_.big(5), m_.big(0), true, "ODBC3.0"},
      {"big 5 / int 0", m_.big(5), m_.integer(0), true, "ODBC3.0"},
  };
  for (const Case& c : cases) {
    // A new executor for each row keeps the counts of jumps and records at exactly one; the
    // operands and the result still come from the fixture's pool.
    EvalDouble executor;
    Value* result = m_.numeric("42");
    // A copy of the whole record, so that the last check also notices a changed type, indicator or
    // precision, not just a changed number.
    const Value before = *result;
    const int32_t landed = executor.run([&](eval_context* ctx) {
      if (c.bigint) {
        bigint_operation(c.left, c.right, result, ctx, TW_OP_DIVIDE);
      } else {
        numeric_operation(c.left, c.right, result, ctx, TW_OP_DIVIDE);
      }
      // Reached only if the division returns to its caller, because the jump leaves the body
      // before this line.
      ADD_FAILURE() << c.name << ": returned instead of jumping";
    });
    EXPECT_EQ(landed, -1) << c.name;
    EXPECT_EQ(executor.jumps(), 1) << c.name;
    EXPECT_EQ(executor.context()->error_code, -1) << c.name;
    EXPECT_EQ(executor.diagnostics().return_code, SQL_ERROR) << c.name;
    // Asserted, not just expected, because the lines below read record 1, and record numbers start
    // at 1.
    ASSERT_EQ(executor.diagnostics().record_count, 1) << c.name;
    const ErrorRecord* r = executor.record(1);
    EXPECT_STREQ(r->sqlstate, "22012") << c.name;
    EXPECT_STREQ(r->message, "[Tarnwick ODBC]Division by zero") << c.name;
    EXPECT_STREQ(r->subclass_origin, c.subclass_origin) << c.name;
    EXPECT_EQ(r->class_origin_flag, TW_DIAG_ORIGIN_ODBC3) << c.name;
    EXPECT_EQ(std::memcmp(result, &before, sizeof before), 0) << c.name << ": result written";
  }
}

TEST_F(Operators, BigintDivisionByZeroWithoutContext) {
  Value* result = m_.big(42);
  // With no context there is no catch point to jump to, so the failure comes back as the return
  // value -1 and the old 42 stays in the result.
  EXPECT_EQ(bigint_operation(m_.big(5), m_.big(0), result, nullptr, TW_OP_DIVIDE), -1);
  EXPECT_EQ(tw::to_int64(result->payload.big), 42);
}

// Concatenation, negation and unknown codes change nothing, and
// numeric_operation needs a numeric operand.
TEST_F(Operators, OtherOperatorsLeaveTheResult) {
  // Both functions are given the same result in turn. Its text type differs from the numeric,
  // bigint and integer results they produce, so a write by either one shows up in the comparison.
  for (int32_t op : {0, 3, 6, 13, -1}) {
    Value* result = m_.text("untouched");
    const Value before = *result;
    numeric_operation(num("1.5", kLeft), m_.integer(2), result, executor_.context(), op);
    EXPECT_EQ(std::memcmp(result, &before, sizeof before), 0) << op;
    bigint_operation(m_.big(1), m_.big(2), result, executor_.context(), op);
    EXPECT_EQ(std::memcmp(result, &before, sizeof before), 0) << op;
  }
  Value* result = m_.text("untouched");
  const Value before = *result;
  // The operator is a valid one this time; the call is ignored because neither operand is numeric.
  numeric_operation(m_.integer(1), m_.big(2), result, executor_.context(), TW_OP_ADD);
  EXPECT_EQ(std::memcmp(result, &before, sizeof before), 0);
}

}  // namespace
