// Addition and subtraction with an interval operand, and interval negation,
// for the executor's operator evaluators.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/tw_interval.h"

namespace {

// Computes interval sums, differences and negations for operands held in Values, writing the
// outcome to a result that may be one of the operands. The second operand of a sum must be an
// interval; the first decides the path: two intervals are added through their base values, a
// datetime goes to timestamp_add, and any other type is taken as a count of units. NULL operands
// give a NULL result before any type is examined. Failures are raised through the context when
// there is one, and the result is set to NULL.
bool is_null(const Value* v) { return v == nullptr || v->null_indicator != 0; }

// Reads the type without a null check, so is_null has to come first.
bool is_interval(const Value* v) {
  return v->type == TW_VALUE_YEAR_MONTH_INTERVAL || v->type == TW_VALUE_DAY_TIME_INTERVAL;
}

bool is_datetime(const Value* v) {
  return v->type == TW_VALUE_DATE || v->type == TW_VALUE_TIME || v->type == TW_VALUE_TIMESTAMP;
}

// Copies the type word as plain bytes, so that a number outside the enumeration is never read as
// an enumeration value.
int32_t kind_of(const SQL_INTERVAL_STRUCT& iv) {
  int32_t kind = 0;
  static_assert(sizeof kind == sizeof iv.interval_type);
  std::memcpy(&kind, &iv.interval_type, sizeof kind);
  return kind;
}

void set_kind(SQL_INTERVAL_STRUCT& iv, int32_t kind) {
  std::memcpy(&iv.interval_type, &kind, sizeof kind);
}

bool year_month_kind(int32_t kind) {
  return kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
}

// Raises through the context; without one the result is made NULL so that
// no half-computed value passes for an answer.
void fail(eval_context* context, Value* result, const char* subclass_origin, const char* sqlstate,
          const char* message) {
  // If raising returns, the result is still marked NULL below.
  if (context != nullptr) tw::raise_eval_error(context, subclass_origin, sqlstate, message);
  result->null_indicator = -1;
}

void fail_field_overflow(eval_context* context, Value* result) {
  fail(context, result, "ISO 9075", "22015", "Interval field overflow");
}

// The compiler never lets such operands through; reaching here is a fault of
// the caller, reported as an internal error rather than ending the process.
void fail_inconsistent(eval_context* context, Value* result, int32_t a_type, int32_t b_type) {
  std::fprintf(stderr, "interval_operation: operands of value types %d and %d do not combine\n",
               a_type, b_type);
  fail(context, result, "ODBC 3.0", "HY000", "General error: Internal Error");
}

// The type and precisions arrive by value, so they are already read when result is also the
// operand they came from.
void store_interval(Value* result, int32_t value_type, const SQL_INTERVAL_STRUCT& interval,
                    int32_t leading_precision, int32_t fraction_precision) {
  result->type = value_type;
  result->payload.interval = interval;
  result->leading_precision = leading_precision;
  result->fraction_precision = fraction_precision;
  result->null_indicator = 0;
}

void negate(const Value* a, Value* result) {
  if (is_null(a)) {
    result->null_indicator = -1;
    return;
  }
  // An operand that is neither NULL nor an interval leaves result as it was.
  if (!is_interval(a)) return;
  SQL_INTERVAL_STRUCT iv = a->payload.interval;
  int64_t fraction = 0;
  // A zero interval has to keep a positive sign, so both the whole part and the fraction are
  // checked; 0.5 seconds has a whole part of 0 but is not zero.
  const bool zero = get_base_value(&iv, &fraction) == 0 && fraction == 0;
  iv.interval_sign = !zero && iv.interval_sign != SQL_TRUE ? SQL_TRUE : SQL_FALSE;
  store_interval(result, a->type, iv, a->leading_precision, a->fraction_precision);
}

}  // namespace

// The return value is 0 on each path, so callers learn the outcome from the raised error or from
// the result's null_indicator.
extern "C" int32_t interval_operation(const Value* a, const Value* b, Value* result,
                                      eval_context* context, int32_t op) {
  if (result == nullptr) return 0;
  if (op == TW_INTERVAL_NEGATE) {
    negate(a, result);
    return 0;
  }
  // An unknown operation leaves result untouched.
  if (op != TW_INTERVAL_ADD && op != TW_INTERVAL_SUBTRACT) return 0;
  if (is_null(a) || is_null(b)) {
    result->null_indicator = -1;
    return 0;
  }
  // Just the second operand is required to be an interval, so the caller has to put it there when
  // the other one is a date or a number.
  if (!is_interval(b)) {
    fail_inconsistent(context, result, a->type, b->type);
    return 0;
  }
  const int64_t sign = op == TW_INTERVAL_ADD ? 1 : -1;
  // Everything is read before result is written: result may be a or b.
  const SQL_INTERVAL_STRUCT b_interval = b->payload.interval;
  const int32_t b_type = b->type;
  const int32_t b_kind = kind_of(b_interval);
  int64_t b_fraction = 0;
  const int64_t b_base = get_base_value(&b_interval, &b_fraction);

  if (is_interval(a)) {
    const int32_t kind = tw::promote_type(kind_of(a->payload.interval), b_kind);
    const bool year_month = a->type == TW_VALUE_YEAR_MONTH_INTERVAL;
    // The promoted kind is 0 when months would meet seconds. The other two tests catch Values
    // whose type disagrees with each other or with the interval kind they hold.
    if (kind == 0 || a->type != b_type || year_month_kind(kind) != year_month) {
      fail_inconsistent(context, result, a->type, b_type);
      return 0;
    }
    int64_t a_fraction = 0;
    const int64_t a_base = get_base_value(&a->payload.interval, &a_fraction);
    SQL_INTERVAL_STRUCT sum{};
    // Must come before normalise_interval, which reads the kind to decide which fields to fill;
    // the rest stay zero from the initialisation.
    set_kind(sum, kind);
    // 1 DAY minus 2 HOUR is 86400 - 7200 = 79200 seconds, stored as DAY TO HOUR with 0 days and 22
    // hours. Whole and fraction parts may end up with different signs: 1.25 minus 0.5 seconds
    // passes 1 and -250000000, which combine to 0.75.
    if (!tw::normalise_interval(a_base + sign * b_base, a_fraction + sign * b_fraction, &sum)) {
      fail_field_overflow(context, result);
      return 0;
    }
    // The larger precision of the two operands is kept, so the sum is declared no narrower than
    // either.
    store_interval(result, a->type, sum, std::max(a->leading_precision, b->leading_precision),
                   std::max(a->fraction_precision, b->fraction_precision));
    return 0;
  }

  if (is_datetime(a)) {
    const bool months = year_month_kind(b_kind);
    // Months and seconds are passed as separate amounts, and the one that does not apply is 0,
    // because a month has no fixed number of seconds.
    if (timestamp_add(result, a, months ? sign * b_base : 0, months ? 0 : sign * b_base,
                      months ? 0 : sign * b_fraction) != 0) {
      fail(context, result, "ISO 9075", "22008", "Datetime field overflow");
    }
    return 0;
  }

  // Any other operand counts units of b's single field.
  const int64_t units = get_int_from_value(a);
  const int32_t b_leading = b->leading_precision, b_fraction_precision = b->fraction_precision;
  SQL_INTERVAL_STRUCT moved{};
  set_kind(moved, b_kind);
  // With 3 and an interval of 2 DAY, adding gives 172800 + 3 * 86400 = 432000 seconds, or 5 days.
  // Subtracting takes the units off b and gives -86400, or minus 1 day. The fraction of b goes in
  // unchanged.
  if (!tw::normalise_interval(b_base + sign * units * get_multiplier(&b_interval), b_fraction,
                              &moved)) {
    fail_field_overflow(context, result);
    return 0;
  }
  store_interval(result, b_type, moved, b_leading, b_fraction_precision);
  return 0;
}
