// 64-bit integer arithmetic and conversions on the two-word bigint. Values are
// computed as int64_t; every step that may overflow is done in uint64_t so
// that it wraps modulo 2^64 instead of being undefined.
#include "support/tw_bigint.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

using tw::to_bigint;
using tw::to_int64;

constexpr uint64_t as_unsigned(bigint a) { return static_cast<uint64_t>(to_int64(a)); }
constexpr bigint from_unsigned(uint64_t u) { return to_bigint(static_cast<int64_t>(u)); }

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Truncating division of the 64-bit range; the one overflowing quotient,
// INT64_MIN / -1, wraps to INT64_MIN and leaves remainder 0.
struct quotient {
  int64_t quot;
  int64_t rem;
};

constexpr quotient divide(int64_t a, int64_t b) {
  if (b == 0) return {0, 0};
  if (b == -1) return {static_cast<int64_t>(0 - static_cast<uint64_t>(a)), 0};
  return {a / b, a % b};
}

}  // namespace

extern "C" {

bigint inttobigint(int32_t n) { return to_bigint(n); }

bigint dbltobigint(double d) {
  if (!std::isfinite(d)) return bigint{0, 0};
  // fmod is exact, so the magnitude modulo 2^64 is an exact integer below 2^64.
  constexpr double two_to_64 = 18446744073709551616.0;
  const double magnitude = std::fmod(std::trunc(std::fabs(d)), two_to_64);
  const auto u = static_cast<uint64_t>(magnitude);
  return from_unsigned(d < 0 ? 0 - u : u);
}

bigint string_to_bigint(const char* text) {
  if (text == nullptr) return bigint{0, 0};
  const char* p = text;
  while (is_ascii_space(*p)) ++p;
  const bool negative = *p == '-';
  while (*p != '\0' && !is_digit(*p)) ++p;
  uint64_t value = 0;
  for (; is_digit(*p); ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
  return from_unsigned(negative ? 0 - value : value);
}

int32_t biginttoint(bigint a) { return static_cast<int32_t>(a.low); }

double biginttodbl(bigint a) { return static_cast<double>(a.high) * 4294967296.0 + static_cast<double>(a.low); }

char* bigint_to_string(bigint a, char* buffer) {
  if (buffer == nullptr) return nullptr;
  const auto result = std::to_chars(buffer, buffer + TW_BIGINT_TEXT_SIZE - 1, to_int64(a));
  *result.ptr = '\0';
  return buffer;
}

int bigintcmp(bigint a, bigint b) {
  const int64_t x = to_int64(a);
  const int64_t y = to_int64(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bigint bigintadd(bigint a, bigint b) { return from_unsigned(as_unsigned(a) + as_unsigned(b)); }

bigint bigintsub(bigint a, bigint b) { return from_unsigned(as_unsigned(a) - as_unsigned(b)); }

bigint bigintmul(bigint a, bigint b) { return from_unsigned(as_unsigned(a) * as_unsigned(b)); }

bigint bigintdiv(bigint a, bigint b) { return to_bigint(divide(to_int64(a), to_int64(b)).quot); }

bigint bigintaddint(bigint a, int32_t n) { return bigintadd(a, inttobigint(n)); }

bigint bigintmultint(bigint a, int32_t n) { return bigintmul(a, inttobigint(n)); }

bigint bigintdivint(bigint a, int32_t n) { return to_bigint(divide(to_int64(a), n).quot); }

bigint bigintmodint(bigint a, int32_t n) { return to_bigint(divide(to_int64(a), n).rem); }

bigint bigintmultdbl(bigint a, double d) { return bigintmul(a, dbltobigint(d)); }

bigint bigintdivdbl(bigint a, double d) { return bigintdiv(a, dbltobigint(d)); }

}  // extern "C"
