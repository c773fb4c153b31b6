// The numeric scalar functions. Arguments of any numeric type are read as
// doubles or integers; a NULL argument gives a NULL result. Arguments outside
// a function's domain end the evaluation with "HY000" "DOMAIN error".
#include <cmath>
#include <cstdlib>

#include "support/functions_internal.h"

using namespace tw::functions;

namespace {

// The system's value of pi, five decimals.
constexpr double kPi = 3.14159;

// Implements numeric SQL functions as C entry points that allocate a result Value, read their
// arguments, and pass a NULL argument on as a NULL result. Functions of one double mostly go
// through unary, which runs a domain predicate before the computation, or through to_integer for a
// whole-number result; two-argument functions read their operands with both. The predicates are
// negated comparisons, so a NaN is accepted and carries on into the computation. A null pointer
// return means that no result could be allocated, which is not the same as a NULL value. RAND also
// depends on the C library's shared generator.
bool always(double) { return true; }
// The bounds -1 and 1 are inside the domain and 1.5 is not. A NaN makes both comparisons false and
// so passes.
bool within_unit(double x) { return !(x < -1.0 || x > 1.0); }
// Zero is refused here, unlike in not_negative, because a logarithm has no finite value there.
bool positive(double x) { return !(x <= 0.0); }
// Zero passes, and so does -0.0, which does not compare below zero.
bool not_negative(double x) { return !(x < 0.0); }

// A double function of one double argument, its domain checked first.
Value* unary(eval_context* context, int32_t argument_count, void** arguments, double (*f)(double),
             bool (*in_domain)(double) = always) {
  // Allocated before the argument is looked at, since a NULL answer needs a Value to carry it as
  // well.
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const Value* x = argument(arguments, argument_count, 0);
  if (is_null(x)) return null_result(result);
  const double d = get_double_from_value(x);
  // f is called straight after this check, so fail must leave the function rather than return;
  // otherwise acos(2), for example, would go on to give a NaN as the answer.
  if (!in_domain(d)) fail(context, "HY000", kDomainError);
  return double_result(result, f(d));
}

// An integer function of one double argument.
Value* to_integer(eval_context* context, int32_t argument_count, void** arguments,
                  double (*f)(double)) {
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* x = argument(arguments, argument_count, 0);
  if (is_null(x)) return null_result(result);
  // f works in double, and its value can lie far outside 32 bits. Casting such a double directly
  // to int32_t is undefined, hence the step through saturate_int32.
  return integer_result(result, saturate_int32(f(get_double_from_value(x))));
}

// Two arguments, both read: their values, or NULL when either is NULL.
struct pair {
  const Value* a;
  const Value* b;
  // Callers test this before they read a value through either pointer.
  bool null;
};
pair both(void** arguments, int32_t argument_count) {
  const Value* a = argument(arguments, argument_count, 0);
  const Value* b = argument(arguments, argument_count, 1);
  return {a, b, is_null(a) || is_null(b)};
}

double cotangent(double x) { return 1.0 / std::tan(x); }
// Multiplies first, then divides: 3.14159 becomes 565.4862, and dividing by kPi gives 180 up to
// rounding.
double degrees(double x) { return x * 180.0 / kPi; }
// The inverse of degrees with the same kPi, so 90 gives 1.570795.
double radians(double x) { return x * kPi / 180.0; }

}  // namespace

extern "C" {

// The result keeps the argument's type for the four types in the switch, so each drops the sign in
// its own representation and integers, numerics and bigints never lose digits by passing through
// double.
TW_FUNCTION_IMPLEMENTATION(func_abs) {
  (void)callback, (void)callback_arg;
  const Value* x = argument(arguments, argument_count, 0);
  // With no argument there is no type to copy, so the NULL result is typed DOUBLE.
  Value* result = new_result(context, x != nullptr ? x->type : TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  if (is_null(x)) return null_result(result);
  switch (x->type) {
    case TW_VALUE_INTEGER: {
      // Through unsigned arithmetic, so that the smallest integer wraps to
      // itself instead of overflowing.
      const auto n = static_cast<uint32_t>(x->payload.integer);
      // For -5 the unsigned value is 4294967291, and 0 minus that wraps to 5.
      return integer_result(result, static_cast<int32_t>(x->payload.integer < 0 ? 0u - n : n));
    }
    case TW_VALUE_DOUBLE:
      return double_result(result, std::fabs(x->payload.dbl));
    case TW_VALUE_NUMERIC:
      // The payload is copied whole and then its sign is forced to 1. Precision and scale sit in
      // the Value beside the payload, so they have to be copied separately.
      result->payload.numeric = x->payload.numeric;
      result->payload.numeric.sign = 1;
      result->precision = x->precision;
      result->scale = x->scale;
      return result;
    case TW_VALUE_BIGINT:
      // The sign is taken from the high part; a value that is not negative is copied without
      // multiplying.
      result->payload.big =
          x->payload.big.high < 0 ? bigintmultint(x->payload.big, -1) : x->payload.big;
      return result;
    default:
      // No absolute value: a NULL double, not a missing result, which the
      // evaluator would report as an allocation failure.
      result->type = TW_VALUE_DOUBLE;
      return null_result(result);
  }
}

TW_FUNCTION_IMPLEMENTATION(func_acos) {
  (void)callback, (void)callback_arg;
  return unary(
      context, argument_count, arguments, [](double x) { return std::acos(x); }, within_unit);
}

TW_FUNCTION_IMPLEMENTATION(func_asin) {
  (void)callback, (void)callback_arg;
  return unary(
      context, argument_count, arguments, [](double x) { return std::asin(x); }, within_unit);
}

TW_FUNCTION_IMPLEMENTATION(func_atan) {
  (void)callback, (void)callback_arg;
  // No predicate is passed, so the default accepts any double; the arctangent has no domain limit.
  return unary(context, argument_count, arguments, [](double x) { return std::atan(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_atan2) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const pair p = both(arguments, argument_count);
  if (p.null) return null_result(result);
  // The first argument is y and the second x, and their signs pick the quadrant: (1, -1) gives
  // about 2.356, while the arctangent of 1 / -1 would be about -0.785.
  return double_result(result, std::atan2(get_double_from_value(p.a), get_double_from_value(p.b)));
}

TW_FUNCTION_IMPLEMENTATION(func_ceiling) {
  (void)callback, (void)callback_arg;
  // Rounds toward positive infinity, so -2.5 gives -2.
  return to_integer(context, argument_count, arguments, [](double x) { return std::ceil(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_floor) {
  (void)callback, (void)callback_arg;
  // Rounds toward negative infinity, so -2.5 gives -3, where a cast to integer would give -2.
  return to_integer(context, argument_count, arguments, [](double x) { return std::floor(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_cos) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, [](double x) { return std::cos(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_cot) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const Value* x = argument(arguments, argument_count, 0);
  if (is_null(x)) return null_result(result);
  const double d = get_double_from_value(x);
  // The test is on the tangent rather than the argument, because cotangent divides by it. Zero is
  // refused, but 3.14159 is not exactly a multiple of pi: its tangent is about -0.00000265, and
  // the result is about -376848.
  if (std::tan(d) == 0.0) fail(context, "HY000", kDomainError);
  return double_result(result, cotangent(d));
}

TW_FUNCTION_IMPLEMENTATION(func_degrees) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, degrees);
}

TW_FUNCTION_IMPLEMENTATION(func_radians) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, radians);
}

TW_FUNCTION_IMPLEMENTATION(func_exp) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, [](double x) { return std::exp(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_log) {
  (void)callback, (void)callback_arg;
  // This is the natural logarithm; func_log10 serves base 10.
  return unary(
      context, argument_count, arguments, [](double x) { return std::log(x); }, positive);
}

TW_FUNCTION_IMPLEMENTATION(func_log10) {
  (void)callback, (void)callback_arg;
  return unary(
      context, argument_count, arguments, [](double x) { return std::log10(x); }, positive);
}

TW_FUNCTION_IMPLEMENTATION(func_sqrt) {
  (void)callback, (void)callback_arg;
  return unary(
      context, argument_count, arguments, [](double x) { return std::sqrt(x); }, not_negative);
}

TW_FUNCTION_IMPLEMENTATION(func_sin) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, [](double x) { return std::sin(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_tan) {
  (void)callback, (void)callback_arg;
  return unary(context, argument_count, arguments, [](double x) { return std::tan(x); });
}

TW_FUNCTION_IMPLEMENTATION(func_mod) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const pair p = both(arguments, argument_count);
  if (p.null) return null_result(result);
  // Both operands are reduced to integers first. The remainder takes the sign of the dividend: -7
  // and 3 give -1, while 7 and -3 give 1.
  const int32_t a = get_int_from_value(p.a), b = get_int_from_value(p.b);
  // The remainder below has no guard of its own against zero, so it relies on fail not returning.
  if (b == 0) fail(context, "22012", "Division by zero");
  // -1 divides everything; the smallest integer % -1 would overflow.
  return integer_result(result, b == -1 ? 0 : a % b);
}

TW_FUNCTION_IMPLEMENTATION(func_pi) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  // The same constant that degrees and radians use, so converting this result to degrees comes
  // back to 180.
  return double_result(result, kPi);
}

TW_FUNCTION_IMPLEMENTATION(func_power) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const pair p = both(arguments, argument_count);
  if (p.null) return null_result(result);
  // The exponent is read as an integer, so no fractional part of it reaches pow; 2 and 3 give 8.
  // There is no domain check on the base.
  return double_result(
      result, std::pow(get_double_from_value(p.a), static_cast<double>(get_int_from_value(p.b))));
}

TW_FUNCTION_IMPLEMENTATION(func_rand) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  if (argument_count >= 1) {
    const Value* seed = argument(arguments, argument_count, 0);
    if (is_null(seed)) return null_result(result);
    // Seeds the generator for the whole process, not just this query. The same seed restarts the
    // same sequence, so a call that passes a constant seed repeats its number; a NULL seed returns
    // above and leaves the generator untouched.
    std::srand(static_cast<unsigned>(get_int_from_value(seed)));
  }
  // The value is a whole number from 0 to RAND_MAX, not a fraction between 0 and 1.
  return double_result(result, static_cast<double>(std::rand()));
}

TW_FUNCTION_IMPLEMENTATION(func_round) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const pair p = both(arguments, argument_count);
  if (p.null) return null_result(result);
  const double x = get_double_from_value(p.a);
  // A negative number of places rounds to the left of the point: 1270 with -2 has scale 0.01, 12.7
  // + 0.5 floors to 13, and dividing by 0.01 gives 1300.
  const double scale = std::pow(10.0, get_int_from_value(p.b));
  // Halves round away from zero on both sides of it.
  const double rounded = std::floor(std::fabs(x) * scale + 0.5) / scale;
  // The rounding was done on the magnitude, so the sign is put back here: -2.5 with 0 places
  // floors 3.0 and returns -3.
  return double_result(result, x < 0.0 ? -rounded : rounded);
}

TW_FUNCTION_IMPLEMENTATION(func_sign) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* x = argument(arguments, argument_count, 0);
  if (is_null(x)) return null_result(result);
  const double d = get_double_from_value(x);
  // Zero falls through both tests to 0, and so does a NaN, which compares neither below nor above
  // zero.
  return integer_result(result, d < 0.0 ? -1 : d > 0.0 ? 1 : 0);
}

TW_FUNCTION_IMPLEMENTATION(func_truncate) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DOUBLE);
  if (result == nullptr) return nullptr;
  const pair p = both(arguments, argument_count);
  if (p.null) return null_result(result);
  // Kept as an integer and widened to double before it is negated below, because negating the
  // smallest int32_t would overflow.
  const int32_t n = get_int_from_value(p.b);
  // Shifts the wanted digits left of the point, cuts toward zero and shifts back: -1.29 with 1
  // place becomes -12.9, then -12, then about -1.2.
  return double_result(result, std::trunc(get_double_from_value(p.a) * std::pow(10.0, n)) *
                                   std::pow(10.0, -static_cast<double>(n)));
}

}  // extern "C"
