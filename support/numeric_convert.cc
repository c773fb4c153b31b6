// Numerics to and from int32, bigint and double.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/numeric_internal.h"

namespace tw::numeric {
namespace {

// The whole part of the value, modulo 2^128 (sign not applied).
u128 whole_part(const Unpacked& u) {
  if (u.scale >= 0) return u.scale > 38 ? 0 : u.magnitude / power_of_ten(u.scale);
  u128 whole = u.magnitude;
  for (int i = 0; i < -u.scale; ++i) whole *= 10;  // wraps, as only the low bits are kept
  return whole;
}

}  // namespace
}  // namespace tw::numeric

using namespace tw::numeric;

extern "C" {

int double_to_numeric(double d, SQL_NUMERIC_STRUCT* num, int precision, int scale) {
  if (!std::isfinite(d) || !scale_fits(scale)) return TW_NUMERIC_OVERFLOW;
  const bool negative = d < 0;
  if (d == 0) {
    if (num != nullptr) pack(num, precision, scale, false, 0);
    return 0;
  }
  // |d| is exactly mantissa * 2^exponent with an odd mantissa below 2^53.
  int binary_exponent = 0;
  const double fraction = std::frexp(std::fabs(d), &binary_exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int exponent = binary_exponent - 53;
  const int zeros = std::countr_zero(mantissa);
  mantissa >>= zeros;
  exponent += zeros;

  Wide value{static_cast<u128>(mantissa)};
  if (scale >= 0) {
    value.multiply_power_of_ten(scale);
    if (exponent >= 0) {
      value.shift_left(exponent);
    } else {
      value.shift_right(-exponent);
    }
  } else {
    // Must be a whole multiple of 10^-scale: first whole, then divisible.
    if (exponent < 0) return 1;
    value.shift_left(exponent);
    for (int k = -scale; k > 0; k -= 19) {
      const int step = k < 19 ? k : 19;
      if (value.divide_small(static_cast<uint64_t>(power_of_ten(step))) != 0) return 1;
    }
  }
  if (!value.fits_u128()) return TW_NUMERIC_OVERFLOW;
  if (num != nullptr) pack(num, precision, scale, negative, value.low_u128());
  return 0;
}

int int_to_numeric(int32_t n, SQL_NUMERIC_STRUCT* num, int precision, int scale) {
  return double_to_numeric(static_cast<double>(n), num, precision, scale);
}

int bigint_to_numeric(bigint x, SQL_NUMERIC_STRUCT* num, int precision, int scale) {
  if (!scale_fits(scale)) return TW_NUMERIC_OVERFLOW;
  const int64_t v = tw::to_int64(x);
  const bool negative = v < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  u128 result = magnitude;
  if (scale > 0) {
    Wide scaled{result};
    scaled.multiply_power_of_ten(scale);
    if (!scaled.fits_u128()) return TW_NUMERIC_OVERFLOW;
    result = scaled.low_u128();
  } else if (scale < 0) {
    result = -scale > 38 ? 0 : result / power_of_ten(-scale);
  }
  if (num != nullptr) pack(num, precision, scale, negative, result);
  return 0;
}

int numeric_to_int(const SQL_NUMERIC_STRUCT* num, int32_t* out) {
  if (num == nullptr || out == nullptr) return 0;
  const Unpacked u = unpack(*num);
  uint32_t low = static_cast<uint32_t>(whole_part(u));
  if (u.negative) low = 0 - low;
  *out = static_cast<int32_t>(low);
  return 0;
}

void numeric_to_bigint(const SQL_NUMERIC_STRUCT* num, bigint* out) {
  if (num == nullptr || out == nullptr) return;
  const Unpacked u = unpack(*num);
  uint64_t low = static_cast<uint64_t>(whole_part(u));
  if (u.negative) low = 0 - low;
  *out = tw::to_bigint(static_cast<int64_t>(low));
}

int numeric_to_double(const SQL_NUMERIC_STRUCT* num, double* out) {
  if (num == nullptr || out == nullptr) return 0;
  const Unpacked u = unpack(*num);
  if (u.magnitude == 0) {
    *out = 0.0;
    return 0;
  }
  // Digits and a decimal exponent, read by strtod: the nearest double, and
  // no radix character for the locale to change.
  char text[64];
  char* p = text;
  if (u.negative) *p++ = '-';
  p += decimal_digits(u.magnitude, p);
  std::snprintf(p, sizeof text - static_cast<std::size_t>(p - text), "e%d", -u.scale);
  *out = std::strtod(text, nullptr);
  return 0;
}

}  // extern "C"
