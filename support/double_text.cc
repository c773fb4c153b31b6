// The text of a double with at most two decimals, as std::to_chars writes the
// shortest text that reads back to it. A money column delivers one per row:
// the general shortest-digits search was the larger part of its delivery.
#include <cmath>
#include <cstdint>

#include "support/tw_value_text.h"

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
  char reversed[20];
  int count = 0;
  for (uint64_t rest = digits; rest != 0; rest /= 10) reversed[count++] = static_cast<char>('0' + rest % 10);
  // to_chars writes the shorter of the fixed and the scientific forms, the
  // fixed one when both are as long; this writes only the fixed one.
  const int point_exponent = count - 1 + exponent;  // of the first digit
  const int scientific = count + (count > 1 ? 1 : 0) + 2 + (point_exponent >= 100 || point_exponent <= -100 ? 3 : 2);
  const int fixed = exponent >= 0 ? count + exponent : -exponent >= count ? 2 - exponent : count + 1;
  if (fixed > scientific) return 0;
  char* p = out;
  if (cents < 0) *p++ = '-';
  if (exponent >= 0) {
    for (int i = count - 1; i >= 0; --i) *p++ = reversed[i];
    for (int i = 0; i < exponent; ++i) *p++ = '0';
  } else {
    const int decimals = -exponent;
    if (decimals >= count) {
      *p++ = '0';
      *p++ = '.';
      for (int i = count; i < decimals; ++i) *p++ = '0';
      for (int i = count - 1; i >= 0; --i) *p++ = reversed[i];
    } else {
      for (int i = count - 1; i >= decimals; --i) *p++ = reversed[i];
      *p++ = '.';
      for (int i = decimals - 1; i >= 0; --i) *p++ = reversed[i];
    }
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

}  // namespace tw
