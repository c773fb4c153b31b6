// Sum, difference, product and quotient of numerics, each computed exactly
// and then stored; a result of 2^128 or more answers the overflow code and
// keeps its low 128 bits.
#include "support/numeric_internal.h"

namespace tw::numeric {
namespace {

// An exact signed result before it is stored.
struct Exact {
  bool negative = false;
  Wide magnitude;
};

int store(SQL_NUMERIC_STRUCT* a, int precision, int scale, const Exact& r) {
  pack(a, precision, scale, r.negative, r.magnitude.low_u128());
  return r.magnitude.fits_u128() ? 0 : TW_NUMERIC_OVERFLOW;
}

int add(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT& b, bool flip_b) {
  const Unpacked x = unpack(*a);
  Unpacked y = unpack(b);
  if (flip_b) y.negative = !y.negative;
  const int scale = x.scale > y.scale ? x.scale : y.scale;
  Wide wx{x.magnitude}, wy{y.magnitude};
  wx.multiply_power_of_ten(scale - x.scale);
  wy.multiply_power_of_ten(scale - y.scale);
  Exact r;
  if (x.negative == y.negative) {
    r.negative = x.negative;
    r.magnitude = wx;
    r.magnitude.add(wy);
  } else if (wx.compare(wy) >= 0) {
    r.negative = x.negative;
    r.magnitude = wx;
    r.magnitude.subtract(wy);
  } else {
    r.negative = y.negative;
    r.magnitude = wy;
    r.magnitude.subtract(wx);
  }
  return store(a, a->precision, scale, r);
}

}  // namespace
}  // namespace tw::numeric

using namespace tw::numeric;

extern "C" {

int add_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) { return add(a, *b, false); }

int subtract_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
  return add(a, *b, true);
}

int mult_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
  const Unpacked x = unpack(*a);
  const Unpacked y = unpack(*b);
  const int scale = x.scale + y.scale;
  if (!scale_fits(scale)) return TW_NUMERIC_OVERFLOW;
  Exact r;
  r.negative = x.negative != y.negative;
  r.magnitude = Wide::product(x.magnitude, y.magnitude);
  return store(a, 0, scale, r);
}

int div_numeric(SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, eval_context* context) {
  const Unpacked x = unpack(*a);
  const Unpacked y = unpack(*b);
  if (y.magnitude == 0) {
    if (context != nullptr) tw::raise_eval_error(context, "ISO 9075", "22012", "Division by zero");
    pack(a, a->precision, x.scale, false, 0);
    return 0;
  }
  // x / y at x's scale: floor(X * 10^sy / Y), or floor(X / (Y * 10^-sy)).
  Exact r;
  r.negative = x.negative != y.negative;
  r.magnitude = Wide{x.magnitude};
  if (y.scale >= 0) {
    r.magnitude.multiply_power_of_ten(y.scale);
    r.magnitude.divide(y.magnitude);
  } else {
    Wide divisor{y.magnitude};
    divisor.multiply_power_of_ten(-y.scale);
    if (divisor.fits_u128()) {
      r.magnitude.divide(divisor.low_u128());
    } else {
      r.magnitude = Wide{};  // the divisor exceeds any magnitude
    }
  }
  return store(a, a->precision, x.scale, r);
}

}  // extern "C"
