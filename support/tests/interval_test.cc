// Interval arithmetic: base values, the type of a sum, filling an interval
// from a base value, interval operations with intervals, numbers and
// datetimes, the errors they raise through the evaluation context, the
// timestamp arithmetic under them, and the comparison of intervals.
#include "support/tw_interval.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "eval_double.h"
#include "support/tw_value_text.h"
#include "value_makers.h"

namespace {

using tw::testing::EvalDouble;
using tw::testing::IntervalFields;
using tw::testing::ValueMaker;

// Builds the struct directly from a kind number. The kind is copied as bytes because some tests
// use 0 and 14, which are not values of the interval enumeration. Only one arm of the union is
// filled: year and month for the three year-month kinds, the day-time words for the rest,
// including unknown kinds.
SQL_INTERVAL_STRUCT make_interval(int kind, bool negative, IntervalFields f) {
  SQL_INTERVAL_STRUCT iv{};
  std::memcpy(&iv.interval_type, &kind, sizeof kind);
  iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  if (kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH) {
    iv.intval.year_month = {f.year, f.month};
  } else {
    iv.intval.day_second = {f.day, f.hour, f.minute, f.second, f.fraction};
  }
  return iv;
}

// Reads the kind back as bytes, the reverse of make_interval, so that a number outside the
// enumeration can still be compared and printed.
int kind_of(const SQL_INTERVAL_STRUCT& iv) {
  int kind = 0;
  std::memcpy(&kind, &iv.interval_type, sizeof kind);
  return kind;
}

// The bare text of an interval value, which shows its sign and every field
// of its type.
std::string bare(const Value* v) {
  char text[TW_INTERVAL_TEXT_SIZE];
  return interval_as_text(v, text, sizeof text, 0);
}

std::string datetime(const Value* v) {
  char text[64];
  return value_as_text(v, text, sizeof text);
}

// Each field has a different value, so a base value that counts a wrong field comes out wrong.
constexpr IntervalFields kAll{.year = 1, .month = 2, .day = 3, .hour = 4, .minute = 5,
                              .second = 6, .fraction = 700000000};

// The base value is months for the year-month kinds and whole seconds for the others, with
// nanoseconds kept apart. Day to second gives 3 * 86400 + 4 * 3600 + 5 * 60 + 6 = 273906 seconds
// and 700000000 nanoseconds. Kinds 0 and 14 count as zero.
TEST(IntervalBase, CountsOnlyTheFieldsOfTheType) {
  const struct {
    int kind;
    int64_t base;
    int64_t fraction;
  } cases[] = {
      {SQL_IS_YEAR, 12, 0},
      {SQL_IS_MONTH, 2, 0},
      {SQL_IS_YEAR_TO_MONTH, 14, 0},
      {SQL_IS_DAY, 3 * 86400, 0},
      {SQL_IS_HOUR, 4 * 3600, 0},
      {SQL_IS_MINUTE, 5 * 60, 0},
      {SQL_IS_SECOND, 6, 700000000},
      {SQL_IS_DAY_TO_HOUR, 3 * 86400 + 4 * 3600, 0},
      {SQL_IS_DAY_TO_MINUTE, 3 * 86400 + 4 * 3600 + 300, 0},
      {SQL_IS_DAY_TO_SECOND, 3 * 86400 + 4 * 3600 + 306, 700000000},
      {SQL_IS_HOUR_TO_MINUTE, 4 * 3600 + 300, 0},
      {SQL_IS_HOUR_TO_SECOND, 4 * 3600 + 306, 700000000},
      {SQL_IS_MINUTE_TO_SECOND, 306, 700000000},
      {0, 0, 0},
      {14, 0, 0},
  };
  for (const auto& c : cases) {
    // The year-month makers fill year and month, the others the day-time
    // words; the fields outside the type must not count.
    for (const bool negative : {false, true}) {
      const SQL_INTERVAL_STRUCT iv = make_interval(c.kind, negative, kAll);
      // Starts at -1 so that a fraction the call fails to write cannot pass for zero.
      int64_t fraction = -1;
      const int64_t sign = negative ? -1 : 1;
      EXPECT_EQ(get_base_value(&iv, &fraction), sign * c.base) << c.kind << " " << negative;
      // The sign applies to the fraction too, so -6.7 seconds is -6 and -700000000, and the two
      // parts can simply be added.
      EXPECT_EQ(fraction, sign * c.fraction) << c.kind << " " << negative;
      // The fraction pointer is optional.
      EXPECT_EQ(get_base_value(&iv, nullptr), sign * c.base) << c.kind;
    }
  }
  // 64 bits: the largest day count times 86400 and the largest year count
  // times 12.
  const SQL_INTERVAL_STRUCT days = make_interval(SQL_IS_DAY, false, {.day = UINT32_MAX});
  EXPECT_EQ(get_base_value(&days, nullptr), int64_t{UINT32_MAX} * 86400);
  const SQL_INTERVAL_STRUCT years = make_interval(SQL_IS_YEAR, true, {.year = UINT32_MAX});
  EXPECT_EQ(get_base_value(&years, nullptr), -int64_t{UINT32_MAX} * 12);
}

// The multiplier is the number of months or seconds in one unit of a single-field kind. A kind
// with several fields has no single unit and gives 0, which is why a plain number added to such an
// interval has no effect in NumbersCountUnitsOfTheIntervalField.
TEST(IntervalBase, MultipliersOfTheSingleFields) {
  const struct {
    int kind;
    int32_t multiplier;
  } cases[] = {
      {SQL_IS_YEAR, 12},          {SQL_IS_MONTH, 1},         {SQL_IS_DAY, 86400},
      {SQL_IS_HOUR, 3600},        {SQL_IS_MINUTE, 60},       {SQL_IS_SECOND, 1},
      {SQL_IS_YEAR_TO_MONTH, 0},  {SQL_IS_DAY_TO_SECOND, 0}, {SQL_IS_MINUTE_TO_SECOND, 0},
      {0, 0},
  };
  for (const auto& c : cases) {
    const SQL_INTERVAL_STRUCT iv = make_interval(c.kind, false, {});
    EXPECT_EQ(get_multiplier(&iv), c.multiplier) << c.kind;
  }
}

// The sum's type runs from the larger leading field of the two to the smaller trailing field.
// Minute to second with hour to minute therefore gives hour to second. Mixing the year-month and
// day-time classes, or passing an unknown kind, gives 0.
TEST(IntervalBase, TypeOfASum) {
  const struct {
    int32_t t1, t2, expected;
  } cases[] = {
      {SQL_IS_YEAR, SQL_IS_YEAR, SQL_IS_YEAR},
      {SQL_IS_MONTH, SQL_IS_MONTH, SQL_IS_MONTH},
      {SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_YEAR_TO_MONTH},
      {SQL_IS_YEAR_TO_MONTH, SQL_IS_YEAR_TO_MONTH, SQL_IS_YEAR_TO_MONTH},
      {SQL_IS_DAY, SQL_IS_HOUR, SQL_IS_DAY_TO_HOUR},
      {SQL_IS_MINUTE, SQL_IS_HOUR_TO_SECOND, SQL_IS_HOUR_TO_SECOND},
      {SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_MINUTE},
      {SQL_IS_SECOND, SQL_IS_DAY, SQL_IS_DAY_TO_SECOND},
      {SQL_IS_MINUTE_TO_SECOND, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
      {SQL_IS_SECOND, SQL_IS_SECOND, SQL_IS_SECOND},
      {SQL_IS_YEAR, SQL_IS_DAY, 0},
      {SQL_IS_HOUR, SQL_IS_YEAR_TO_MONTH, 0},
      {0, SQL_IS_DAY, 0},
      {SQL_IS_MONTH, 14, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tw::promote_type(c.t1, c.t2), c.expected) << c.t1 << " " << c.t2;
    // The order of the operands must not matter.
    EXPECT_EQ(tw::promote_type(c.t2, c.t1), c.expected) << c.t2 << " " << c.t1;
  }
}

// Normalising is the way back from a base value to fields. The leading field takes as much as it
// can and the trailing ones take the remainders: 93784 seconds make 1563 minutes and 4 seconds, or
// 26 hours, 3 minutes and 4 seconds. What is smaller than the last field is dropped, so 14 months
// as a year interval are just 1 year.
TEST(IntervalBase, NormalisingFillsTheFieldsOfEveryShape) {
  // 1 day 2:03:04.5 as seconds and nanoseconds, and 14 months.
  constexpr int64_t kSeconds = 86400 + 2 * 3600 + 3 * 60 + 4;
  const struct {
    int kind;
    int64_t base;
    int64_t fraction;
    const char* text;
  } cases[] = {
      {SQL_IS_YEAR, 14, 0, "1"},
      {SQL_IS_MONTH, 14, 0, "14"},
      {SQL_IS_YEAR_TO_MONTH, 14, 0, "1-02"},
      {SQL_IS_YEAR_TO_MONTH, -14, 0, "-1-02"},
      {SQL_IS_DAY, kSeconds, 500000000, "1"},
      {SQL_IS_HOUR, kSeconds, 500000000, "26"},
      {SQL_IS_MINUTE, kSeconds, 500000000, "1563"},
      {SQL_IS_SECOND, kSeconds, 500000000, "93784.5"},
      {SQL_IS_DAY_TO_HOUR, kSeconds, 500000000, "1 02"},
      {SQL_IS_DAY_TO_MINUTE, kSeconds, 500000000, "1 02:03"},
      {SQL_IS_DAY_TO_SECOND, kSeconds, 500000000, "1 02:03:04.5"},
      {SQL_IS_HOUR_TO_MINUTE, kSeconds, 500000000, "26:03"},
      {SQL_IS_HOUR_TO_SECOND, kSeconds, 500000000, "26:03:04.5"},
      {SQL_IS_MINUTE_TO_SECOND, kSeconds, 500000000, "1563:04.5"},
      // Seconds and fraction count together: 1 s - 0.25 s is positive, and
      // -1 s - 0.25 s has a magnitude of 1.25 s.
      {SQL_IS_SECOND, 1, -250000000, "0.75"},
      {SQL_IS_SECOND, -1, -250000000, "-1.25"},
      {SQL_IS_SECOND, 0, 1500000000, "1.5"},
      {SQL_IS_SECOND, 0, 0, "0"},
  };
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  ValueMaker make(h);
  for (const auto& c : cases) {
    Value* v = make.interval(c.kind, false, {});
    // Words of the struct that the type does not hold keep what they had.
    v->payload.interval.intval.day_second = {9, 9, 9, 9, 9};
    // The year-month and day-time fields share storage, so the nines are written through the arm
    // that belongs to the kind. A field of the kind that is left unfilled then shows up as 9 in
    // the text.
    if (c.kind == SQL_IS_YEAR || c.kind == SQL_IS_MONTH || c.kind == SQL_IS_YEAR_TO_MONTH) {
      v->payload.interval.intval.year_month = {9, 9};
    }
    ASSERT_TRUE(tw::normalise_interval(c.base, c.fraction, &v->payload.interval)) << c.text;
    EXPECT_EQ(bare(v), c.text) << c.kind;
  }
  Value* year = make.interval(SQL_IS_YEAR, false, {.month = 9});
  ASSERT_TRUE(tw::normalise_interval(14, 0, &year->payload.interval));
  // The month lies outside a year interval, so normalising leaves it alone.
  EXPECT_EQ(year->payload.interval.intval.year_month.month, 9u);

  // Only a leading field can leave its 32 bits.
  SQL_INTERVAL_STRUCT iv = make_interval(SQL_IS_DAY, false, {});
  EXPECT_TRUE(tw::normalise_interval(int64_t{UINT32_MAX} * 86400, 0, &iv));
  EXPECT_EQ(iv.intval.day_second.day, UINT32_MAX);
  // One day more than the field can hold: the quotient is 4294967296, which needs a 33rd bit.
  EXPECT_FALSE(tw::normalise_interval(int64_t{UINT32_MAX} * 86400 + 86400, 0, &iv));
  iv = make_interval(SQL_IS_SECOND, false, {});
  // The limit applies to the magnitude, so a negative base value overflows at the same point.
  EXPECT_FALSE(tw::normalise_interval(-int64_t{UINT32_MAX} - 1, 0, &iv));
  iv = make_interval(SQL_IS_YEAR_TO_MONTH, false, {});
  // The largest value that fits: the year field is full and the remaining 11 months go into the
  // month field.
  EXPECT_TRUE(tw::normalise_interval(int64_t{UINT32_MAX} * 12 + 11, 0, &iv));
  tw_mem_release_handle(h);
}

// The operator numbers used below are 1 for plus, 2 for minus and 6 for negation. Operands and
// results come from the pool in h_, while errors are raised in the context of executor_.
class IntervalOperation : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }

  // Runs interval_operation under the catch point; the error code or 0.
  int32_t run(const Value* a, const Value* b, Value* result, int32_t op) {
    // An error jumps out of the call to the catch point, so the inner check runs only when
    // interval_operation returns, and then it must return 0.
    return executor_.run([&](eval_context* context) {
      EXPECT_EQ(interval_operation(a, b, result, context, op), 0);
    });
  }
  // A result slot already filled with a recognisable integer, so a test can tell whether the
  // operation wrote to it.
  Value* result() {
    Value* r = make_.of_type(TW_VALUE_INTEGER);
    r->payload.integer = 12345;
    return r;
  }
  void expect_error(const char* sqlstate, const char* message, const char* origin) {
    // Exactly one jump is expected, so this check suits a test that makes a single failing call.
    EXPECT_EQ(executor_.jumps(), 1);
    EXPECT_EQ(executor_.context()->error_code, -1);
    EXPECT_EQ(executor_.diagnostics().return_code, SQL_ERROR);
    const ErrorRecord* r = executor_.record(1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->sqlstate, sqlstate);
    EXPECT_EQ(std::string(r->message), std::string("[Tarnwick ODBC]") + message);
    EXPECT_STREQ(r->subclass_origin, origin);
  }

  // h_ must be declared before make_, because members are initialized in order of declaration and
  // make_ takes the handle.
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker make_{h_};
  EvalDouble executor_;
};

// Both operands go to base values, are combined there, and are normalised into the promoted kind.
// 1 year - 3 months is 12 - 3 = 9 months, shown as 0-09. 1.5 s - 2 s is -1 second plus 500000000
// nanoseconds, so the sign comes from the combined value: -0.5. A zero result is positive even
// when both operands were negative.
TEST_F(IntervalOperation, IntervalsOfOneClass) {
  const struct {
    const char* name;
    Value* a;
    Value* b;
    int32_t op;
    int kind;
    const char* text;
  } cases[] = {
      {"1 year + 3 months", make_.interval(SQL_IS_YEAR, false, {.year = 1}),
       make_.interval(SQL_IS_MONTH, false, {.month = 3}), 1, SQL_IS_YEAR_TO_MONTH, "1-03"},
      {"2 years + 1 year", make_.interval(SQL_IS_YEAR, false, {.year = 2}),
       make_.interval(SQL_IS_YEAR, false, {.year = 1}), 1, SQL_IS_YEAR, "3"},
      {"1 year - 3 months", make_.interval(SQL_IS_YEAR, false, {.year = 1}),
       make_.interval(SQL_IS_MONTH, false, {.month = 3}), 2, SQL_IS_YEAR_TO_MONTH, "0-09"},
      {"-2 months - 1-01", make_.interval(SQL_IS_MONTH, true, {.month = 2}),
       make_.interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 1}), 2,
       SQL_IS_YEAR_TO_MONTH, "-1-03"},
      {"1.5 s - 2 s", make_.interval(SQL_IS_SECOND, false, {.second = 1, .fraction = 500000000}),
       make_.interval(SQL_IS_SECOND, false, {.second = 2}), 2, SQL_IS_SECOND, "-0.5"},
      {"1 day + 2 hours", make_.interval(SQL_IS_DAY, false, {.day = 1}),
       make_.interval(SQL_IS_HOUR, false, {.hour = 2}), 1, SQL_IS_DAY_TO_HOUR, "1 02"},
      {"23:59:59.75 + 0.5 s carries into the day",
       make_.interval(SQL_IS_HOUR_TO_SECOND, false,
                      {.hour = 23, .minute = 59, .second = 59, .fraction = 750000000}),
       make_.interval(SQL_IS_DAY_TO_SECOND, false, {.fraction = 500000000}), 1,
       SQL_IS_DAY_TO_SECOND, "1 00:00:00.25"},
      {"-1 day - -1 day is zero and positive", make_.interval(SQL_IS_DAY, true, {.day = 1}),
       make_.interval(SQL_IS_DAY, true, {.day = 1}), 2, SQL_IS_DAY, "0"},
  };
  for (const auto& c : cases) {
    Value* r = result();
    ASSERT_EQ(run(c.a, c.b, r, c.op), 0) << c.name;
    EXPECT_EQ(r->type, c.a->type) << c.name;
    EXPECT_EQ(r->null_indicator, 0) << c.name;
    EXPECT_EQ(kind_of(r->payload.interval), c.kind) << c.name;
    EXPECT_EQ(bare(r), c.text) << c.name;
  }
}

// The leading and fraction precisions are chosen separately, so the result can take one from each
// operand, here 5 from the first and 6 from the second.
TEST_F(IntervalOperation, PrecisionsAreTheLargerOfTheOperands) {
  Value* a = make_.interval(SQL_IS_DAY_TO_SECOND, false, {.day = 1}, 5, 2);
  Value* b = make_.interval(SQL_IS_SECOND, false, {.second = 1}, 2, 6);
  Value* r = result();
  ASSERT_EQ(run(a, b, r, 1), 0);
  EXPECT_EQ(r->leading_precision, 5);
  EXPECT_EQ(r->fraction_precision, 6);

  Value* y = make_.interval(SQL_IS_YEAR, false, {.year = 1}, 3, 0);
  Value* m = make_.interval(SQL_IS_MONTH, false, {.month = 1}, 7, 0);
  ASSERT_EQ(run(y, m, r, 2), 0);
  EXPECT_EQ(r->leading_precision, 7);
}

// The number is the first operand and counts units of the interval's single field. Subtraction
// still means interval minus number: with 5 and 1 day, 86400 - 5 * 86400 = -345600 seconds, which
// is -4 days. A double loses its fraction first, so 2.9 minutes count as 2. The result keeps the
// interval's kind and precisions.
TEST_F(IntervalOperation, NumbersCountUnitsOfTheIntervalField) {
  const struct {
    const char* name;
    Value* number;
    Value* interval;
    int32_t op;
    const char* text;
  } cases[] = {
      {"5 + 1 day", make_.integer(5), make_.interval(SQL_IS_DAY, false, {.day = 1}), 1, "6"},
      {"1 day - 5", make_.integer(5), make_.interval(SQL_IS_DAY, false, {.day = 1}), 2, "-4"},
      {"2 + 1 year", make_.integer(2), make_.interval(SQL_IS_YEAR, false, {.year = 1}), 1, "3"},
      {"2.9 truncates", make_.dbl(2.9), make_.interval(SQL_IS_MINUTE, false, {.minute = 1}), 1,
       "3"},
      {"-3 + 1.25 s keeps the fraction", make_.integer(-3),
       make_.interval(SQL_IS_SECOND, false, {.second = 1, .fraction = 250000000}), 1, "-1.75"},
      {"5 + 1 02 ignores the number", make_.integer(5),
       make_.interval(SQL_IS_DAY_TO_HOUR, false, {.day = 1, .hour = 2}), 1, "1 02"},
  };
  for (const auto& c : cases) {
    // Set here rather than in the table, so every row proves that both precisions reach the
    // result.
    c.interval->leading_precision = 4;
    c.interval->fraction_precision = 3;
    Value* r = result();
    ASSERT_EQ(run(c.number, c.interval, r, c.op), 0) << c.name;
    EXPECT_EQ(r->type, c.interval->type) << c.name;
    EXPECT_EQ(kind_of(r->payload.interval), kind_of(c.interval->payload.interval)) << c.name;
    EXPECT_EQ(bare(r), c.text) << c.name;
    EXPECT_EQ(r->leading_precision, 4) << c.name;
    EXPECT_EQ(r->fraction_precision, 3) << c.name;
  }
}

// The datetime is the first operand and the result takes its type. A year-month interval moves it
// by months and a day-time interval by seconds: 1-01 is 13 months, which takes 29 February 2000 to
// 29 March 2001. A time has no date to carry into, so 23:30 plus an hour wraps to 00:30.
TEST_F(IntervalOperation, DatetimesMoveByTheInterval) {
  const struct {
    const char* name;
    Value* datetime;
    Value* interval;
    int32_t op;
    const char* text;
  } cases[] = {
      {"second carries to a new year", make_.timestamp(1999, 12, 31, 23, 59, 59),
       make_.interval(SQL_IS_SECOND, false, {.second = 1}), 1, "{ts'2000-01-01 00:00:00'}"},
      {"leap day", make_.date(2000, 3, 1), make_.interval(SQL_IS_DAY, false, {.day = 1}), 2,
       "{d'2000-02-29'}"},
      {"month back over the year", make_.date(2000, 1, 15),
       make_.interval(SQL_IS_MONTH, false, {.month = 1}), 2, "{d'1999-12-15'}"},
      {"a time wraps without a date", make_.time(23, 30, 0),
       make_.interval(SQL_IS_HOUR, false, {.hour = 1}), 1, "{t'00:30:00'}"},
      {"minus a negative interval adds", make_.date(2001, 2, 28),
       make_.interval(SQL_IS_DAY, true, {.day = 1}), 2, "{d'2001-03-01'}"},
      {"year to month", make_.timestamp(2000, 2, 29, 12, 0, 0),
       make_.interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 1}), 1,
       "{ts'2001-03-29 12:00:00'}"},
      {"day to second back", make_.timestamp(2001, 1, 1, 0, 0, 0),
       make_.interval(SQL_IS_DAY_TO_SECOND, false, {.day = 1, .second = 1}), 2,
       "{ts'2000-12-30 23:59:59'}"},
  };
  for (const auto& c : cases) {
    Value* r = result();
    ASSERT_EQ(run(c.datetime, c.interval, r, c.op), 0) << c.name;
    EXPECT_EQ(r->type, c.datetime->type) << c.name;
    EXPECT_EQ(datetime(r), c.text) << c.name;
  }
  // The fraction moves too.
  Value* ts = make_.timestamp(2000, 1, 1, 0, 0, 0, 900000000);
  Value* r = result();
  // 0.9 s + 0.2 s passes one second, so the second field goes to 1 and 100000000 nanoseconds
  // remain.
  ASSERT_EQ(run(ts, make_.interval(SQL_IS_SECOND, false, {.fraction = 200000000}), r, 1), 0);
  EXPECT_EQ(r->payload.timestamp.second, 1);
  EXPECT_EQ(r->payload.timestamp.fraction, 100000000u);
}

// The operation must be done reading an operand before it writes the result, since both may be the
// same Value. The first call computes 48 - 5 = 43 hours, which is 1 day and 19 hours, over its own
// left operand.
TEST_F(IntervalOperation, ResultMayBeAnOperand) {
  Value* a = make_.interval(SQL_IS_DAY, false, {.day = 2});
  Value* b = make_.interval(SQL_IS_HOUR, false, {.hour = 5});
  ASSERT_EQ(run(a, b, a, 2), 0);
  EXPECT_EQ(bare(a), "1 19");
  ASSERT_EQ(run(make_.integer(3), b, b, 1), 0);
  EXPECT_EQ(bare(b), "8");
  Value* d = make_.date(2000, 1, 31);
  ASSERT_EQ(run(d, make_.interval(SQL_IS_DAY, false, {.day = 1}), d, 1), 0);
  EXPECT_EQ(datetime(d), "{d'2000-02-01'}");
}

// A NULL on either side makes the result NULL without an error and without touching the payload.
// Operator numbers the function does not handle leave the result exactly as it was.
TEST_F(IntervalOperation, NullOperandsAndOtherOperators) {
  Value* day = make_.interval(SQL_IS_DAY, false, {.day = 1});
  for (Value* a : {make_.null(TW_VALUE_DAY_TIME_INTERVAL), make_.null(TW_VALUE_DATE),
                   make_.null(TW_VALUE_INTEGER, 0x200)}) {
    Value* r = result();
    ASSERT_EQ(run(a, day, r, 1), 0);
    EXPECT_NE(r->null_indicator, 0);
    EXPECT_EQ(r->payload.integer, 12345) << "nothing else is written";
  }
  Value* r = result();
  ASSERT_EQ(run(day, make_.null(TW_VALUE_DAY_TIME_INTERVAL), r, 2), 0);
  EXPECT_EQ(r->null_indicator, -1);

  // Other operators change nothing and do not read b.
  for (const int32_t op : {0, 3, 4, 5, 7, 12}) {
    r = result();
    // The null second operand would crash the call if an unhandled operator read it.
    ASSERT_EQ(run(day, nullptr, r, op), 0) << op;
    EXPECT_EQ(r->type, TW_VALUE_INTEGER) << op;
    EXPECT_EQ(r->payload.integer, 12345) << op;
    EXPECT_EQ(r->null_indicator, 0) << op;
  }
  EXPECT_EQ(executor_.jumps(), 0);
}

// Negation uses only the first operand, so the second may be a null pointer. It keeps type and
// precisions, and zero stays positive.
TEST_F(IntervalOperation, NegationFlipsTheSign) {
  const struct {
    Value* a;
    const char* text;
  } cases[] = {
      {make_.interval(SQL_IS_DAY_TO_SECOND, false, {.day = 1, .fraction = 500000000}, 4, 3),
       "-1 00:00:00.5"},
      {make_.interval(SQL_IS_YEAR, true, {.year = 3}, 4, 3), "3"},
      {make_.interval(SQL_IS_MINUTE, false, {}, 4, 3), "0"},
  };
  for (const auto& c : cases) {
    Value* r = result();
    ASSERT_EQ(run(c.a, nullptr, r, 6), 0) << c.text;
    EXPECT_EQ(r->type, c.a->type);
    EXPECT_EQ(bare(r), c.text);
    EXPECT_EQ(r->leading_precision, 4);
    EXPECT_EQ(r->fraction_precision, 3);
  }
  Value* r = result();
  ASSERT_EQ(run(make_.null(TW_VALUE_YEAR_MONTH_INTERVAL), nullptr, r, 6), 0);
  EXPECT_EQ(r->null_indicator, -1);
  // Only intervals negate here.
  r = result();
  ASSERT_EQ(run(make_.integer(4), nullptr, r, 6), 0);
  EXPECT_EQ(r->payload.integer, 12345);
}

// Months and seconds have no common base, so promote_type has no kind for the pair and the call
// jumps with a general error.
TEST_F(IntervalOperation, MixedClassesFailTheCall) {
  Value* r = result();
  EXPECT_EQ(run(make_.interval(SQL_IS_YEAR, false, {.year = 1}),
                make_.interval(SQL_IS_DAY, false, {.day = 1}), r, 1),
            -1);
  expect_error("HY000", "General error: Internal Error", "ODBC 3.0");
}

// Two plain numbers reach the same general error, because nothing here is an interval.
TEST_F(IntervalOperation, ASecondOperandThatIsNoIntervalFailsTheCall) {
  Value* r = result();
  EXPECT_EQ(run(make_.integer(1), make_.integer(2), r, 1), -1);
  expect_error("HY000", "General error: Internal Error", "ODBC 3.0");
}

// UINT32_MAX days plus one is 4294967296, which does not fit the leading field.
TEST_F(IntervalOperation, AFieldBeyond32BitsRaisesIntervalFieldOverflow) {
  Value* r = result();
  EXPECT_EQ(run(make_.interval(SQL_IS_DAY, false, {.day = UINT32_MAX}),
                make_.interval(SQL_IS_DAY, false, {.day = 1}), r, 1),
            -1);
  expect_error("22015", "Interval field overflow", "ISO 9075");
}

// As minus takes the number from the interval, this is -4294967295 - 2147483647 = -6442450942
// hours. The sum is fine in 64 bits, and the overflow appears only when it goes back into the hour
// field.
TEST_F(IntervalOperation, ANumberOfUnitsBeyond32BitsRaisesIntervalFieldOverflow) {
  Value* r = result();
  EXPECT_EQ(run(make_.integer(INT32_MAX), make_.interval(SQL_IS_HOUR, true, {.hour = UINT32_MAX}),
                r, 2),
            -1);
  expect_error("22015", "Interval field overflow", "ISO 9075");
}

// The year is a signed 16-bit field, so a month after December 32767 cannot be stored. The date is
// both operand and result, and the failed call must leave it unchanged.
TEST_F(IntervalOperation, ADateBeyondTheYearRangeRaisesDatetimeFieldOverflow) {
  Value* d = make_.date(32767, 12, 1);
  EXPECT_EQ(run(d, make_.interval(SQL_IS_MONTH, false, {.month = 1}), d, 1), -1);
  expect_error("22008", "Datetime field overflow", "ISO 9075");
  EXPECT_EQ(datetime(d), "{d'32767-12-01'}");
}

TEST_F(IntervalOperation, DatesBeforeTheFirstDayNumberRaiseDatetimeFieldOverflow) {
  // The first day the day numbers handle is 1 March 4901 BC: 2520152 days
  // before 2000-01-01, or 58810 months before January of year 1.
  const struct {
    const char* name;
    Value* datetime;
    Value* interval;
    int32_t op;
    // Zero is free to mean refusal because the calendar used here has no year 0.
    int16_t year;  // 0: refused
    uint16_t month, day;
  } cases[] = {
      {"hours far back", make_.timestamp(2000, 2, 29, 0, 0, 0),
       make_.interval(SQL_IS_HOUR, true, {.hour = 69687296}), 1, 0, 0, 0},
      {"days to the first day", make_.date(2000, 1, 1),
       make_.interval(SQL_IS_DAY, false, {.day = 2520152}), 2, -4901, 3, 1},
      {"one day before it", make_.date(2000, 1, 1),
       make_.interval(SQL_IS_DAY, false, {.day = 2520153}), 2, 0, 0, 0},
      {"months to its month", make_.date(1, 1, 15),
       make_.interval(SQL_IS_MONTH, false, {.month = 58810}), 2, -4901, 3, 15},
      {"one month before it", make_.date(1, 1, 15),
       make_.interval(SQL_IS_MONTH, false, {.month = 58811}), 2, 0, 0, 0},
  };
  // The diagnostics are not cleared between rows, so the nth refusal is found in record n.
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value* r = result();
    if (c.year == 0) {
      EXPECT_EQ(run(c.datetime, c.interval, r, c.op), -1);
      const ErrorRecord* record = executor_.record(++refused);
      ASSERT_NE(record, nullptr);
      EXPECT_STREQ(record->sqlstate, "22008");
      continue;
    }
    // The accepted rows sit exactly on the limit. 58810 months are 4900 years and 10 months, which
    // from January of year 1 lead to March 4901 BC; one month more would land in February, before
    // the first day number.
    ASSERT_EQ(run(c.datetime, c.interval, r, c.op), 0);
    EXPECT_EQ(r->payload.date.year, c.year);
    EXPECT_EQ(r->payload.date.month, c.month);
    EXPECT_EQ(r->payload.date.day, c.day);
  }
  // timestamp_add itself refuses and leaves the result as it was.
  Value* ts = make_.timestamp(2000, 2, 29, 0, 0, 0);
  // Source and result are the same Value, so the text check below proves that a refusal writes
  // nothing. The shift is over 2.9 million days, beyond the 2520152 that are available.
  EXPECT_EQ(timestamp_add(ts, ts, 0, -int64_t{69687296} * 3600, 0), -1);
  EXPECT_EQ(datetime(ts), "{ts'2000-02-29 00:00:00'}");
}

// With no context there is no catch point to jump to. The call returns 0 and marks the result
// NULL, for an overflow as well as for mixed classes.
TEST_F(IntervalOperation, WithoutAContextAFailedCallGivesNull) {
  Value* r = result();
  EXPECT_EQ(interval_operation(make_.interval(SQL_IS_DAY, false, {.day = UINT32_MAX}),
                               make_.interval(SQL_IS_DAY, false, {.day = 1}), r, nullptr, 1),
            0);
  EXPECT_EQ(r->null_indicator, -1);
  r = result();
  EXPECT_EQ(interval_operation(make_.interval(SQL_IS_MONTH, false, {.month = 1}),
                               make_.interval(SQL_IS_HOUR, false, {.hour = 1}), r, nullptr, 2),
            0);
  EXPECT_EQ(r->null_indicator, -1);
}

class TimestampAdd : public ::testing::Test {
 protected:
  void TearDown() override { tw_mem_release_handle(h_); }
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  ValueMaker make_{h_};
};

// Each row gives the shift as separate months, seconds and nanoseconds. A day that the new month
// lacks becomes its last day, so 31 January plus a month is 28 February, or 29 in a leap year. 2
// September 1752 is followed by the 14th, and 1 January of year 1 by counting back gives year -1.
// A date with a year below 1 is returned unchanged and still counts as success.
TEST_F(TimestampAdd, CarriesBorrowsMonthEndsAndLeapDays) {
  constexpr int64_t kDay = 86400;
  const struct {
    const char* name;
    Value* source;
    int64_t months, seconds, fraction;
    const char* text;
    SQLUINTEGER fraction_after;
  } cases[] = {
      {"fraction carries a second", make_.timestamp(2000, 1, 1, 0, 0, 0), 0, 0, 1500000000,
       "{ts'2000-01-01 00:00:01'}", 500000000},
      {"negative fraction borrows", make_.timestamp(2000, 1, 1, 0, 0, 0), 0, 0, -1,
       "{ts'1999-12-31 23:59:59'}", 999999999},
      {"seconds borrow through the fields", make_.timestamp(2000, 3, 1, 0, 0, 0), 0, -1, 0,
       "{ts'2000-02-29 23:59:59'}", 0},
      {"leap day added", make_.timestamp(2000, 2, 28, 6, 0, 0), 0, kDay, 0,
       "{ts'2000-02-29 06:00:00'}", 0},
      {"no leap day in 1900", make_.timestamp(1900, 2, 28, 6, 0, 0), 0, kDay, 0,
       "{ts'1900-03-01 06:00:00'}", 0},
      {"January 31 plus a month", make_.timestamp(2001, 1, 31, 0, 0, 0), 1, 0, 0,
       "{ts'2001-02-28 00:00:00'}", 0},
      {"in a leap year", make_.timestamp(2000, 1, 31, 0, 0, 0), 1, 0, 0,
       "{ts'2000-02-29 00:00:00'}", 0},
      {"leap day plus a year", make_.timestamp(2000, 2, 29, 0, 0, 0), 12, 0, 0,
       "{ts'2001-02-28 00:00:00'}", 0},
      {"March 31 minus a month", make_.timestamp(2001, 3, 31, 0, 0, 0), -1, 0, 0,
       "{ts'2001-02-28 00:00:00'}", 0},
      {"days move before months", make_.timestamp(2001, 1, 31, 0, 0, 0), 1, kDay, 0,
       "{ts'2001-03-01 00:00:00'}", 0},
      {"months over several years back", make_.timestamp(2001, 5, 15, 0, 0, 0), -29, 0, 0,
       "{ts'1998-12-15 00:00:00'}", 0},
      {"the calendar switches in 1752", make_.timestamp(1752, 9, 2, 0, 0, 0), 0, kDay, 0,
       "{ts'1752-09-14 00:00:00'}", 0},
      {"there is no year 0 by days", make_.timestamp(1, 1, 1, 0, 0, 0), 0, -kDay, 0,
       "{ts'-001-12-31 00:00:00'}", 0},
      {"nor by months", make_.timestamp(1, 1, 15, 0, 0, 0), -1, 0, 0,
       "{ts'-001-12-15 00:00:00'}", 0},
      {"a date drops the time", make_.date(2001, 2, 28), 0, kDay + 3600, 0, "{d'2001-03-01'}", 0},
      {"a date moved back an hour", make_.date(2001, 3, 1), 0, -3600, 0, "{d'2001-02-28'}", 0},
      {"only a year above 0 moves", make_.date(-5, 3, 1), 1, 86400, 0, "{d'-005-03-01'}", 0},
      {"a time ignores days and months", make_.time(1, 0, 0), 5, -2 * 3600, 0, "{t'23:00:00'}",
       0},
  };
  for (const auto& c : cases) {
    // The result starts as an integer, so the type check below shows that timestamp_add replaces
    // the type with the source's.
    Value* r = make_.of_type(TW_VALUE_INTEGER);
    ASSERT_EQ(timestamp_add(r, c.source, c.months, c.seconds, c.fraction), 0) << c.name;
    EXPECT_EQ(datetime(r), c.text) << c.name;
    EXPECT_EQ(r->type, c.source->type) << c.name;
    // Dates and times have no fraction field to read, so their fraction_after is unused.
    if (r->type == TW_VALUE_TIMESTAMP) {
      EXPECT_EQ(r->payload.timestamp.fraction, c.fraction_after) << c.name;
    }
  }
}

// The amounts that TIMESTAMPADD passes for one unit of each keyword.
TEST_F(TimestampAdd, TimestampAddUnits) {
  const struct {
    const char* unit;
    int64_t months, seconds, fraction;
    const char* text;
    SQLUINTEGER fraction_after;
  } cases[] = {
      {"FRAC_SECOND", 0, 0, 3, "{ts'2001-01-15 10:00:00'}", 3},
      {"SECOND", 0, 3, 0, "{ts'2001-01-15 10:00:03'}", 0},
      {"MINUTE", 0, 3 * 60, 0, "{ts'2001-01-15 10:03:00'}", 0},
      {"HOUR", 0, 3 * 3600, 0, "{ts'2001-01-15 13:00:00'}", 0},
      {"DAY", 0, 3 * 86400, 0, "{ts'2001-01-18 10:00:00'}", 0},
      {"WEEK", 0, 3 * 604800, 0, "{ts'2001-02-05 10:00:00'}", 0},
      {"MONTH", 3, 0, 0, "{ts'2001-04-15 10:00:00'}", 0},
      {"QUARTER", 3 * 3, 0, 0, "{ts'2001-10-15 10:00:00'}", 0},
      {"YEAR", 12 * 3, 0, 0, "{ts'2004-01-15 10:00:00'}", 0},
      {"YEAR back", -12 * 3, 0, 0, "{ts'1998-01-15 10:00:00'}", 0},
  };
  for (const auto& c : cases) {
    Value* ts = make_.timestamp(2001, 1, 15, 10, 0, 0);
    // The timestamp is shifted in place, with the same Value as source and result.
    ASSERT_EQ(timestamp_add(ts, ts, c.months, c.seconds, c.fraction), 0) << c.unit;
    EXPECT_EQ(datetime(ts), c.text) << c.unit;
    EXPECT_EQ(ts->payload.timestamp.fraction, c.fraction_after) << c.unit;
  }
}

// The result takes over the source's precision along with its type, even if it held text before,
// and the source itself is not changed.
TEST_F(TimestampAdd, TheRestOfTheRecordIsTheSource) {
  Value* source = make_.timestamp(2001, 1, 15, 10, 0, 0);
  source->precision = 3;
  Value* r = make_.text("old");
  ASSERT_EQ(timestamp_add(r, source, 0, 1, 0), 0);
  EXPECT_EQ(r->type, TW_VALUE_TIMESTAMP);
  EXPECT_EQ(r->precision, 3);
  EXPECT_EQ(r->owner, h_);
  EXPECT_EQ(datetime(source), "{ts'2001-01-15 10:00:00'}");
  EXPECT_EQ(datetime(r), "{ts'2001-01-15 10:00:01'}");
}

// A refusal is -1 with the result untouched. The limits are hit at different stages: the year
// field ends at 32767, INT64_MAX seconds overflow once the one second of the source is added, and
// INT64_MAX / 2 seconds fit in 64 bits but make far more days than the day numbers cover.
TEST_F(TimestampAdd, RefusesWhatItCannotHold) {
  const struct {
    const char* name;
    Value* source;
    int64_t months, seconds, fraction;
  } cases[] = {
      {"past the last year", make_.date(32767, 12, 31), 0, 86400, 0},
      {"past the last year by months", make_.timestamp(32000, 1, 1, 0, 0, 0), 12 * 800, 0, 0},
      {"months beyond 64 bits", make_.date(2000, 1, 1), INT64_MAX, 0, 0},
      {"seconds beyond 64 bits", make_.timestamp(2000, 1, 1, 0, 0, 1), 0, INT64_MAX, 0},
      {"days beyond the day numbers", make_.date(2000, 1, 1), 0, INT64_MAX / 2, 0},
      {"no datetime", make_.integer(5), 0, 1, 0},
  };
  for (const auto& c : cases) {
    // The 77 must survive each refusal, in value and in type.
    Value* r = make_.integer(77);
    EXPECT_EQ(timestamp_add(r, c.source, c.months, c.seconds, c.fraction), -1) << c.name;
    EXPECT_EQ(r->type, TW_VALUE_INTEGER) << c.name;
    EXPECT_EQ(r->payload.integer, 77) << c.name;
  }
}

// Intervals of different kinds compare by their base values, so 1 day and 24 hours are both 86400
// and equal. The signed fraction decides between equal bases: -1.5 s and -1.2 s both have base -1,
// and -500000000 is below -200000000. Negative zero equals zero.
TEST(IntervalCompare, ByBaseValueThenFraction) {
  const struct {
    const char* name;
    SQL_INTERVAL_STRUCT x, y;
    int expected;
  } cases[] = {
      {"1 day = 24 hours", make_interval(SQL_IS_DAY, false, {.day = 1}),
       make_interval(SQL_IS_HOUR, false, {.hour = 24}), 0},
      {"1 year = 12 months", make_interval(SQL_IS_YEAR, false, {.year = 1}),
       make_interval(SQL_IS_MONTH, false, {.month = 12}), 0},
      {"1-01 > 1 year", make_interval(SQL_IS_YEAR_TO_MONTH, false, {.year = 1, .month = 1}),
       make_interval(SQL_IS_YEAR, false, {.year = 1}), 1},
      {"negative below positive", make_interval(SQL_IS_SECOND, true, {.second = 5}),
       make_interval(SQL_IS_SECOND, false, {.second = 1}), -1},
      {"fraction decides", make_interval(SQL_IS_SECOND, false, {.second = 5, .fraction = 1}),
       make_interval(SQL_IS_MINUTE_TO_SECOND, false, {.second = 5}), 1},
      {"-1.5 s < -1.2 s", make_interval(SQL_IS_SECOND, true, {.second = 1, .fraction = 500000000}),
       make_interval(SQL_IS_SECOND, true, {.second = 1, .fraction = 200000000}), -1},
      {"-0.5 s > -1 s", make_interval(SQL_IS_SECOND, true, {.fraction = 500000000}),
       make_interval(SQL_IS_SECOND, true, {.second = 1}), 1},
      {"large days", make_interval(SQL_IS_DAY, false, {.day = UINT32_MAX}),
       make_interval(SQL_IS_DAY, false, {.day = UINT32_MAX - 1}), 1},
      {"-0 = 0", make_interval(SQL_IS_DAY, true, {}), make_interval(SQL_IS_HOUR, false, {}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interval_compare(&c.x, &c.y), c.expected) << c.name;
    // Swapping the operands must flip the answer, which also fixes the results at exactly -1, 0
    // and 1.
    EXPECT_EQ(interval_compare(&c.y, &c.x), -c.expected) << c.name;
  }
}

TEST(IntervalCompare, ValuesAndCompareValuesAgree) {
  tw_mem_handle* h = tw_mem_alloc_handle(nullptr);
  ValueMaker make(h);
  Value* day = make.interval(SQL_IS_DAY, false, {.day = 1});
  Value* hours = make.interval(SQL_IS_HOUR, false, {.hour = 25});
  Value* none = make.null(TW_VALUE_DAY_TIME_INTERVAL);
  EXPECT_EQ(compare_interval(day, hours), -1);
  EXPECT_EQ(compare_interval(hours, day), 1);
  // A NULL sorts below any interval, and a null pointer is treated like a NULL value, so the two
  // compare equal.
  EXPECT_EQ(compare_interval(none, day), -1);
  EXPECT_EQ(compare_interval(day, nullptr), 1);
  EXPECT_EQ(compare_interval(none, nullptr), 0);
  // For compare_values only the sign of an unequal result is relied on, not its size.
  EXPECT_LT(compare_values(day, hours), 0);
  EXPECT_EQ(compare_values(day, make.interval(SQL_IS_HOUR, false, {.hour = 24})), 0);
  tw_mem_release_handle(h);
}

}  // namespace
