// The unpacked numeric form and the 2048-bit integer under the exact
// numeric operations.
#include <bit>
#include <cstring>

#include "support/numeric_internal.h"

namespace tw::numeric {

Unpacked unpack(const SQL_NUMERIC_STRUCT& num) {
  Unpacked u;
  u.negative = num.sign == 0;
  u.scale = num.scale;
  // val holds the lowest byte first, so reading starts at the last one: val[0] = 0x39 and val[1] =
  // 0x30 give 0x3039, which is 12345.
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) u.magnitude = (u.magnitude << 8) | num.val[i];
  return u;
}

void pack(SQL_NUMERIC_STRUCT* num, int precision, int scale, bool negative, u128 magnitude) {
  num->precision = static_cast<SQLCHAR>(precision);
  num->scale = static_cast<SQLSCHAR>(scale);
  num->sign = negative && magnitude != 0 ? 0 : 1;
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    num->val[i] = static_cast<SQLCHAR>(magnitude & 0xff);
    magnitude >>= 8;
  }
}

u128 power_of_ten(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

std::size_t decimal_digits(u128 v, char* out) {
  // Nineteen digits at a time, lowest group first, then reversed.
  constexpr uint64_t kGroup = 10000000000000000000ull;
  char reversed[40];
  std::size_t n = 0;
  do {
    uint64_t group = static_cast<uint64_t>(v % kGroup);
    v /= kGroup;
    // While higher groups remain, v is nonzero and all 19 digits are written, inner zeros
    // included; the top group stops after its last nonzero digit. For 10^19 + 5 the first group
    // gives 5 and eighteen zeros, the second gives 1.
    for (int i = 0; i < 19 && (group != 0 || v != 0); ++i) {
      reversed[n++] = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  } while (v != 0);
  if (n == 0) reversed[n++] = '0';
  for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
  return n;
}

Wide::Wide(u128 v) {
  words_[0] = static_cast<uint64_t>(v);
  words_[1] = static_cast<uint64_t>(v >> 64);
}

// Adds the four products of the 64-bit halves, each shifted by the weight of its halves: 0, 64, 64
// and 128 bits. The result stays below 2^256, so the overflow mark is not set.
Wide Wide::product(u128 a, u128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  Wide result(static_cast<u128>(a0) * b0);
  Wide part(static_cast<u128>(a0) * b1);
  part.shift_left(64);
  result.add(part);
  part = Wide(static_cast<u128>(a1) * b0);
  part.shift_left(64);
  result.add(part);
  part = Wide(static_cast<u128>(a1) * b1);
  part.shift_left(128);
  result.add(part);
  return result;
}

bool Wide::is_zero() const {
  for (uint64_t w : words_) {
    if (w != 0) return false;
  }
  return true;
}

bool Wide::fits_u128() const {
  // After an overflow the upper words may be zero only because the value wrapped, so the mark
  // decides first.
  if (overflow_) return false;
  for (int i = 2; i < kWords; ++i) {
    if (words_[i] != 0) return false;
  }
  return true;
}

int Wide::bit_length() const {
  for (int i = kWords - 1; i >= 0; --i) {
    if (words_[i] != 0) return i * 64 + std::bit_width(words_[i]);
  }
  return 0;
}

bool Wide::bit(int index) const { return (words_[index / 64] >> (index % 64)) & 1; }

int Wide::compare(const Wide& other) const {
  for (int i = kWords - 1; i >= 0; --i) {
    if (words_[i] != other.words_[i]) return words_[i] < other.words_[i] ? -1 : 1;
  }
  return 0;
}

void Wide::add(const Wide& other) {
  uint64_t carry = 0;
  for (int i = 0; i < kWords; ++i) {
    const u128 sum = static_cast<u128>(words_[i]) + other.words_[i] + carry;
    words_[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  if (carry != 0 || other.overflow_) overflow_ = true;
}

void Wide::subtract(const Wide& other) {
  uint64_t borrow = 0;
  for (int i = 0; i < kWords; ++i) {
    const uint64_t w = words_[i];
    const uint64_t d = other.words_[i];
    words_[i] = w - d - borrow;
    // Equal words still pass on an incoming borrow: 0 - 0 - 1 leaves all ones and borrows again.
    borrow = (w < d || (w == d && borrow != 0)) ? 1 : 0;
  }
}

void Wide::multiply_small(uint64_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < kWords; ++i) {
    // Cannot exceed 128 bits: (2^64 - 1)^2 + (2^64 - 1) is still below 2^128.
    const u128 p = static_cast<u128>(words_[i]) * factor + carry;
    words_[i] = static_cast<uint64_t>(p);
    carry = static_cast<uint64_t>(p >> 64);
  }
  if (carry != 0) overflow_ = true;
}

void Wide::multiply_power_of_ten(int k) {
  constexpr uint64_t kTen19 = 10000000000000000000ull;
  if (k <= 0 || is_zero()) return;
  // 10^19 is the largest power of ten that fits one word, so k = 45 multiplies by 10^19 twice and
  // then by 10^7.
  for (; k >= 19; k -= 19) multiply_small(kTen19);
  if (k > 0) multiply_small(static_cast<uint64_t>(power_of_ten(k)));
}

void Wide::shift_left(int bits) {
  if (bits <= 0) return;
  if (bit_length() + bits > kWords * 64) overflow_ = true;
  const int words = bits / 64, rest = bits % 64;
  // Goes from the top word down, because each word is built from lower ones that must not be
  // overwritten yet.
  for (int i = kWords - 1; i >= 0; --i) {
    uint64_t w = 0;
    if (i - words >= 0) {
      w = words_[i - words] << rest;
      // Without the test on rest, a shift by whole words would shift a 64-bit word by 64, which is
      // undefined.
      if (rest != 0 && i - words - 1 >= 0) w |= words_[i - words - 1] >> (64 - rest);
    }
    words_[i] = w;
  }
}

void Wide::shift_right(int bits) {
  if (bits <= 0) return;
  const int words = bits / 64, rest = bits % 64;
  // Goes upward, the reverse of shift_left, since each word is built from higher ones. Bits pushed
  // out at the bottom are lost, so the result is rounded down.
  for (int i = 0; i < kWords; ++i) {
    uint64_t w = 0;
    if (i + words < kWords) {
      w = words_[i + words] >> rest;
      if (rest != 0 && i + words + 1 < kWords) w |= words_[i + words + 1] << (64 - rest);
    }
    words_[i] = w;
  }
}

uint64_t Wide::divide_small(uint64_t divisor) {
  u128 remainder = 0;
  for (int i = kWords - 1; i >= 0; --i) {
    // The remainder is below divisor, so each quotient fits one word.
    const u128 current = (remainder << 64) | words_[i];
    words_[i] = static_cast<uint64_t>(current / divisor);
    remainder = current % divisor;
  }
  return static_cast<uint64_t>(remainder);
}

u128 Wide::divide(u128 divisor) {
  if ((divisor >> 64) == 0) return divide_small(static_cast<uint64_t>(divisor));
  // Bit by bit; the remainder needs 129 bits, the top one kept in `high`.
  Wide quotient;
  u128 remainder = 0;
  for (int i = bit_length() - 1; i >= 0; --i) {
    const bool high = (remainder >> 127) != 0;
    remainder = (remainder << 1) | (bit(i) ? 1 : 0);
    if (high || remainder >= divisor) {
      // When high is set, the bit worth 2^128 has been shifted out of remainder; the subtraction
      // wraps modulo 2^128 and still gives the true difference, which is below divisor.
      remainder -= divisor;
      quotient.words_[i / 64] |= static_cast<uint64_t>(1) << (i % 64);
    }
  }
  // Keeps the mark of the dividend, so that fits_u128 still answers false for a quotient taken
  // from a wrapped value.
  quotient.overflow_ = overflow_;
  *this = quotient;
  return remainder;
}

}  // namespace tw::numeric
