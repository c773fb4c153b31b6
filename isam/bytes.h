// Where two byte ranges first and last differ, compared a word at a time:
// every node and slot written is compared with the file's bytes, and most
// differ in a few bytes only; keys are compared at every step of a search.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "isam/build.h"

namespace tw::isam::TW_ISAM_NS {

namespace bytes_detail {

inline uint64_t wordAt(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the 32 bytes at a + i and b + i differ.
inline bool blockDiffers(const uint8_t* a, const uint8_t* b, std::size_t i) {
  return ((wordAt(a + i) ^ wordAt(b + i)) | (wordAt(a + i + 8) ^ wordAt(b + i + 8)) |
          (wordAt(a + i + 16) ^ wordAt(b + i + 16)) | (wordAt(a + i + 24) ^ wordAt(b + i + 24))) != 0;
}

}  // namespace bytes_detail

// Offset of the first byte where the ranges differ; length when none does.
inline std::size_t isFirstDifference(const uint8_t* a, const uint8_t* b, std::size_t length) {
  using bytes_detail::wordAt;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 32 <= length && !bytes_detail::blockDiffers(a, b, i)) i += 32;
    for (; i + 8 <= length; i += 8) {
      const uint64_t d = wordAt(a + i) ^ wordAt(b + i);
      if (d != 0) return i + static_cast<std::size_t>(std::countr_zero(d)) / 8;
    }
    // A 4-byte key (an integer) ends here.
    if (i + 4 <= length) {
      uint32_t x;
      uint32_t y;
      std::memcpy(&x, a + i, sizeof x);
      std::memcpy(&y, b + i, sizeof y);
      if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      i += 4;
    }
  }
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// Offset of the last byte where the ranges differ, which they must somewhere.
inline std::size_t isLastDifference(const uint8_t* a, const uint8_t* b, std::size_t length) {
  using bytes_detail::wordAt;
  std::size_t end = length;
  if constexpr (std::endian::native == std::endian::little) {
    while (end >= 32 && !bytes_detail::blockDiffers(a, b, end - 32)) end -= 32;
    for (; end >= 8; end -= 8) {
      const uint64_t d = wordAt(a + end - 8) ^ wordAt(b + end - 8);
      if (d != 0) return end - 1 - static_cast<std::size_t>(std::countl_zero(d)) / 8;
    }
  }
  while (a[end - 1] == b[end - 1]) --end;
  return end - 1;
}

}  // namespace tw::isam::TW_ISAM_NS
