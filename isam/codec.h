// Portable field codecs: every integer the engine puts into an index or data
// file is big-endian; floating-point fields keep the machine's own format.
// The same helpers back the public field calls (ldint, stint, ...).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tw::isam {

// The n bytes as an unsigned big-endian number; above 4 bytes only the low
// 32 bits remain.
inline int32_t ldMint(const uint8_t* p, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    // The common width (record numbers, serials) in one load.
    if (n == 4) {
      uint32_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<int32_t>(__builtin_bswap32(v));
    }
  }
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

// The low n bytes of the value, last byte first; above 4 bytes the leading
// bytes follow the sign.
inline void stMint(uint8_t* p, int n, int32_t value) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

inline int ld_int(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline void st_int(int value, uint8_t* p) { stMint(p, 2, value); }
inline int32_t ld_long(const uint8_t* p) { return ldMint(p, 4); }
inline void st_long(int32_t value, uint8_t* p) { stMint(p, 4, value); }

inline int ldInt(const uint8_t* p) { return ld_int(p); }
inline void stInt(int value, uint8_t* p) { st_int(value, p); }
inline int32_t ldLong(const uint8_t* p) { return ld_long(p); }
inline void stLong(int32_t value, uint8_t* p) { st_long(value, p); }

// Blank-fills the n bytes and copies the text up to its NUL or n bytes; no
// NUL is stored.
inline void stChar(const char* text, uint8_t* p, int n) {
  std::memset(p, ' ', n);
  for (int i = 0; i < n && text[i] != '\0'; ++i) p[i] = static_cast<uint8_t>(text[i]);
}

// Copies the n bytes without their trailing blanks and ends the text with a
// NUL; out holds n + 1 bytes.
inline void ldChar(const uint8_t* p, int n, char* out) {
  int len = n;
  while (len > 0 && p[len - 1] == ' ') --len;
  std::memcpy(out, p, len);
  out[len] = '\0';
}

inline double ldFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

inline void stFloat(double value, uint8_t* p) {
  const float f = static_cast<float>(value);
  std::memcpy(p, &f, sizeof f);
}

inline double ldDbl(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}

inline void stDbl(double value, uint8_t* p) { std::memcpy(p, &value, sizeof value); }

// Null floats and doubles are stored as 0.0, so a real zero reads back as null.
inline void stFltNull(double value, uint8_t* p, int16_t nullflag) {
  stFloat(nullflag != 0 ? 0.0 : value, p);
}

inline double ldFltNull(const uint8_t* p, int16_t* nullflag) {
  const double v = ldFloat(p);
  *nullflag = v == 0.0 ? 1 : 0;
  return v;
}

inline void stDblNull(double value, uint8_t* p, int16_t nullflag) {
  stDbl(nullflag != 0 ? 0.0 : value, p);
}

inline double ldDblNull(const uint8_t* p, int16_t* nullflag) {
  const double v = ldDbl(p);
  *nullflag = v == 0.0 ? 1 : 0;
  return v;
}

}  // namespace tw::isam
