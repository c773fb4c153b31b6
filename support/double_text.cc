// The text of a double with at most two decimals, as std::to_chars writes the
// shortest text that reads back to it. A money column delivers one per row:
// the general shortest-digits search was the larger part of its delivery.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/tw_value_text.h"

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowers[20] = {1ULL,
                                  10ULL,
                                  100ULL,
                                  1000ULL,
                                  10000ULL,
                                  100000ULL,
                                  1000000ULL,
                                  10000000ULL,
                                  100000000ULL,
                                  1000000000ULL,
                                  10000000000ULL,
                                  100000000000ULL,
                                  1000000000000ULL,
                                  10000000000000ULL,
                                  100000000000000ULL,
                                  1000000000000000ULL,
                                  10000000000000000ULL,
                                  100000000000000000ULL,
                                  1000000000000000000ULL,
                                  10000000000000000000ULL};

// The number of decimal digits of v (1 for 0): the bit length times
// log10(2) (1233 / 4096) is the count or one less.
int digit_count(uint64_t v) {
  const int bits = 64 - __builtin_clzll(v | 1);
  const int below = (bits * 1233) >> 12;
  return below + (v >= kPowers[below] ? 1 : 0) + (v == 0 ? 1 : 0);
}

// Writes the count digits of v so that the last one lands at end[-1], two at
// a time.
void put_digits(char* end, uint64_t v, int count) {
  while (count >= 2) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * (v % 100), 2);
    v /= 100;
    count -= 2;
  }
  if (count == 1) end[-1] = static_cast<char>('0' + v);
}

}  // namespace

namespace tw {

int cents_text(double d, char* out) {
  // Below 10^13 the hundredths are at most 15 digits, which every double
  // tells apart: the decimal that reads back to d with them is the only one
  // of so few digits, so it is the shortest.
  if (!(std::fabs(d) < 1e13) || d == 0) return 0;
  const double scaled = std::nearbyint(d * 100);
  const auto cents = static_cast<int64_t>(scaled);
  if (static_cast<double>(cents) / 100 != d) return 0;
  uint64_t digits = static_cast<uint64_t>(cents < 0 ? -cents : cents);
  int exponent = -2;  // the value is digits * 10^exponent
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  const int count = digit_count(digits);
  // to_chars writes the shorter of the fixed and the scientific forms, the
  // fixed one when both are as long; this writes only the fixed one.
  const int point_exponent = count - 1 + exponent;  // of the first digit
  const int scientific = count + (count > 1 ? 1 : 0) + 2 + (point_exponent >= 100 || point_exponent <= -100 ? 3 : 2);
  const int fixed = exponent >= 0 ? count + exponent : -exponent >= count ? 2 - exponent : count + 1;
  if (fixed > scientific) return 0;
  char* p = out;
  if (cents < 0) *p++ = '-';
  if (exponent >= 0) {
    put_digits(p + count, digits, count);
    std::memset(p + count, '0', static_cast<size_t>(exponent));
  } else {
    const int decimals = -exponent;
    if (decimals >= count) {
      // 0.0d or 0.dd
      p[0] = '0';
      p[1] = '.';
      std::memset(p + 2, '0', static_cast<size_t>(decimals - count));
      put_digits(p + 2 + decimals, digits, count);
    } else {
      const int whole = count - decimals;
      uint64_t scale = 10;
      if (decimals == 2) scale = 100;
      put_digits(p + whole, digits / scale, whole);
      p[whole] = '.';
      put_digits(p + whole + 1 + decimals, digits % scale, decimals);
    }
  }
  p += fixed;
  *p = '\0';
  return static_cast<int>(p - out);
}

}  // namespace tw
