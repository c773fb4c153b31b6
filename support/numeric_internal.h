// Internals shared by the numeric sources: the unpacked form of an
// SQL_NUMERIC_STRUCT and a fixed 2048-bit unsigned integer wide enough for
// every exact intermediate of the numeric operations (a magnitude rescaled
// across the whole scale range, a double's exact value times ten to a scale).
#ifndef TW_SUPPORT_NUMERIC_INTERNAL_H
#define TW_SUPPORT_NUMERIC_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/tw_numeric.h"

namespace tw::numeric {

using u128 = unsigned __int128;

inline constexpr u128 kMaxMagnitude = ~static_cast<u128>(0);
inline constexpr int kMinScale = -128;
inline constexpr int kMaxScale = 127;
// The longest decimal text of a numeric: sign, "0.", 126 zeros and 39 digits,
// or sign, 39 digits and 128 zeros; with room to spare.
inline constexpr std::size_t kTextSize = 192;

inline bool scale_fits(int scale) { return scale >= kMinScale && scale <= kMaxScale; }

// A numeric as sign, scale and magnitude.
struct Unpacked {
  bool negative = false;  // sign byte 0; a zero magnitude is zero whatever this says
  int scale = 0;
  u128 magnitude = 0;
};

Unpacked unpack(const SQL_NUMERIC_STRUCT& num);
// Writes every field; a zero magnitude is stored positive.
void pack(SQL_NUMERIC_STRUCT* num, int precision, int scale, bool negative, u128 magnitude);

// 10^k for 0 <= k <= 38, the powers that fit 128 bits.
u128 power_of_ten(int k);

// The decimal digits of v without leading zeros ("0" for zero) into out,
// which holds at least 40 characters; returns the digit count.
std::size_t decimal_digits(u128 v, char* out);

// An unsigned integer of 2048 bits. Operations that would carry past the top
// set the overflow mark and keep the value modulo 2^2048, so the low 128 bits
// stay exact; the bounds of the callers never reach it.
class Wide {
 public:
  static constexpr int kWords = 32;

  Wide() = default;
  explicit Wide(u128 v);
  static Wide product(u128 a, u128 b);

  bool is_zero() const;
  bool fits_u128() const;
  u128 low_u128() const { return (static_cast<u128>(words_[1]) << 64) | words_[0]; }
  int bit_length() const;
  bool bit(int index) const;
  int compare(const Wide& other) const;

  void add(const Wide& other);
  // Requires *this >= other.
  void subtract(const Wide& other);
  void multiply_small(uint64_t factor);
  void multiply_power_of_ten(int k);
  void shift_left(int bits);
  void shift_right(int bits);
  // *this becomes the quotient; returns the remainder. The divisor is not 0.
  uint64_t divide_small(uint64_t divisor);
  u128 divide(u128 divisor);

 private:
  std::array<uint64_t, kWords> words_{};
  bool overflow_ = false;
};

}  // namespace tw::numeric

#endif
