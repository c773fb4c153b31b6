// Comparison of numerics with each other and with doubles, exact on both
// sides.
#include <bit>
#include <cmath>

#include "support/numeric_internal.h"

namespace tw::numeric {
namespace {

int sign_of(const Unpacked& u) { return u.magnitude == 0 ? 0 : (u.negative ? -1 : 1); }

}  // namespace
}  // namespace tw::numeric

using namespace tw::numeric;

extern "C" int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
  const Unpacked x = unpack(*a);
  const Unpacked y = unpack(*b);
  const int sx = sign_of(x), sy = sign_of(y);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  // Both at the larger scale; 2^128 * 10^255 stays well inside a Wide.
  const int scale = x.scale > y.scale ? x.scale : y.scale;
  Wide wx{x.magnitude}, wy{y.magnitude};
  wx.multiply_power_of_ten(scale - x.scale);
  wy.multiply_power_of_ten(scale - y.scale);
  return wx.compare(wy) * sx;
}

namespace tw {

int numeric_compare_double(const SQL_NUMERIC_STRUCT* a, double d) {
  const numeric::Unpacked x = numeric::unpack(*a);
  const int sx = numeric::sign_of(x);
  if (std::isnan(d)) return 1;
  const int sd = d > 0 ? 1 : (d < 0 ? -1 : 0);
  if (sx != sd) return sx < sd ? -1 : 1;
  if (sx == 0) return 0;
  if (std::isinf(d)) return -sd;

  // |d| = mantissa * 2^exponent, |a| = magnitude / 10^scale. Both sides are
  // made whole: at most 2^128 * 10^128 * 2^1074 or 2^53 * 10^127 * 2^971,
  // inside a Wide.
  int binary_exponent = 0;
  const double fraction = std::frexp(std::fabs(d), &binary_exponent);
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int exponent = binary_exponent - 53;
  numeric::Wide left{x.magnitude};
  numeric::Wide right{static_cast<numeric::u128>(mantissa)};
  if (x.scale >= 0) {
    right.multiply_power_of_ten(x.scale);
  } else {
    left.multiply_power_of_ten(-x.scale);
  }
  if (exponent >= 0) {
    right.shift_left(exponent);
  } else {
    left.shift_left(-exponent);
  }
  return left.compare(right) * sx;
}

}  // namespace tw
