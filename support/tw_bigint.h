// Signed 64-bit integers carried as two 32-bit words, the form in which the
// SQL engine, the data-type library and the bridge client pass BIGINT values.
// Every operation takes and returns the pair by value; arithmetic wraps
// modulo 2^64 and nothing is ever reported.
#ifndef TW_SUPPORT_TW_BIGINT_H
#define TW_SUPPORT_TW_BIGINT_H

#include <stdint.h>

#include "support/tw_export.h"

// Room for the longest text bigint_to_string writes: sign, 19 digits, NUL.
#define TW_BIGINT_TEXT_SIZE 21

#ifdef __cplusplus
extern "C" {
#endif

// The value is high * 2^32 + low in two's complement; low word first, so the
// pair has the memory image of a native little-endian int64_t.
typedef struct bigint {
  uint32_t low;
  int32_t high;
} bigint;

TW_SUPPORT_API bigint inttobigint(int32_t n);
// Truncates toward zero; finite doubles beyond the 64-bit range wrap modulo
// 2^64, NaN and infinities give 0.
TW_SUPPORT_API bigint dbltobigint(double d);
// Leading white space is skipped; a "-" first makes the value negative; any
// other characters before the first digit are skipped; digits are read up to
// the first non-digit, wrapping modulo 2^64. No digit (or a NULL text) is 0.
TW_SUPPORT_API bigint string_to_bigint(const char* text);
TW_SUPPORT_API int32_t biginttoint(bigint a);
TW_SUPPORT_API double biginttodbl(bigint a);
// Writes the decimal text into buffer (at least TW_BIGINT_TEXT_SIZE bytes).
TW_SUPPORT_API char* bigint_to_string(bigint a, char* buffer);
TW_SUPPORT_API int bigintcmp(bigint a, bigint b);

TW_SUPPORT_API bigint bigintadd(bigint a, bigint b);
TW_SUPPORT_API bigint bigintsub(bigint a, bigint b);
TW_SUPPORT_API bigint bigintmul(bigint a, bigint b);
// Exact quotient truncated toward zero; 0 for a zero divisor.
TW_SUPPORT_API bigint bigintdiv(bigint a, bigint b);

TW_SUPPORT_API bigint bigintaddint(bigint a, int32_t n);
TW_SUPPORT_API bigint bigintmultint(bigint a, int32_t n);
// Quotient truncated toward zero and remainder with the sign of a; both are
// 0 for a zero divisor.
TW_SUPPORT_API bigint bigintdivint(bigint a, int32_t n);
TW_SUPPORT_API bigint bigintmodint(bigint a, int32_t n);
// The double is truncated to a bigint first (dbltobigint).
TW_SUPPORT_API bigint bigintmultdbl(bigint a, double d);
TW_SUPPORT_API bigint bigintdivdbl(bigint a, double d);

#ifdef __cplusplus
}

static_assert(sizeof(bigint) == 8 && alignof(bigint) == 4);

namespace tw {

constexpr int64_t to_int64(bigint a) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(a.high)) << 32) | a.low);
}

constexpr bigint to_bigint(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  return bigint{static_cast<uint32_t>(u), static_cast<int32_t>(static_cast<uint32_t>(u >> 32))};
}

}  // namespace tw
#endif

#endif
