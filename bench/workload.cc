/*
 * Generates the benchmark's records from their numbers alone, so equal arguments give equal data
 * in each run. The Model constructor derives keys, groups and lengths through mix, then builds the
 * key order and a shuffled order. make writes a record from that state, and its filler depends on
 * key and version, which lets selfConsistent check a record without the model.
 */
#include "bench/workload.h"

#include <algorithm>
#include <stdexcept>

namespace tw::bench {

int compareKeys(const uint8_t* a, const uint8_t* b) {
  const int32_t ia = getBe32(a + kIdOff);
  const int32_t ib = getBe32(b + kIdOff);
  if (ia != ib) return ia < ib ? -1 : 1;
  return std::memcmp(a + kNameOff, b + kNameOff, kNameLen);
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

Model::Model(size_t count, bool varlen)
    : count_(count),
      varlen_(varlen),
      groups_(std::max<size_t>(1, count / 16)),
      keys_(count * kKeyLen),
      group_(count),
      version_(count, 0),
      length_(count),
      live_(count, 1),
      sorted_(count),
      shuffled_(count) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Four records share each id, so that the name decides their order.
  for (size_t i = 0; i < count; ++i) {
    uint8_t* k = &keys_[i * kKeyLen];
    putBe32(k + kIdOff, static_cast<int32_t>(i / 4));
    uint64_t bits = mix(i * 2 + 1);
    for (size_t j = 0; j < kNameLen; ++j) {
      // A 64-bit value is good for ten base-62 characters (62^10 is below 2^64, 62^11 is not), so
      // the bits are mixed anew at positions 0 and 10.
      if (j % 10 == 0) bits = mix(bits + j);
      k[kNameOff + j] = static_cast<uint8_t>(kAlphabet[bits % 62]);
      bits /= 62;
    }
    group_[i] = static_cast<int32_t>(mix(i ^ 0x5A5A5A5A5A5Aull) % groups_);
    // The + 1 makes both ends reachable: lengths run from 100 to 8192.
    length_[i] = static_cast<uint32_t>(
        varlen ? kVarMin + mix(i * 3 + 7) % (kVarMax - kVarMin + 1) : kFixedLen);
    sorted_[i] = static_cast<uint32_t>(i);
    shuffled_[i] = static_cast<uint32_t>(i);
  }
  std::sort(sorted_.begin(), sorted_.end(), [this](uint32_t a, uint32_t b) {
    return compareKeys(key(a), key(b)) < 0;
  });
  for (size_t p = 1; p < count; ++p) {
    if (compareKeys(key(sorted_[p - 1]), key(sorted_[p])) == 0) {
      throw std::logic_error("generated keys are not unique");
    }
  }
  // Fisher-Yates from the end: each step swaps slot i - 1 with one of slots 0 to i - 1, so the
  // result stays a permutation.
  for (size_t i = count; i > 1; --i) {
    std::swap(shuffled_[i - 1], shuffled_[mix(i ^ 0xC0FFEEull) % i]);
  }
}

size_t Model::make(size_t i, uint8_t* out) const {
  const size_t len = length_[i];
  std::memcpy(out, key(i), kKeyLen);
  putBe32(out + kGroupOff, group_[i]);
  putBe32(out + kVersionOff, static_cast<int32_t>(version_[i]));
  // Comes after the key is copied, because fillByte reads the key bytes from out.
  for (size_t j = kFillOff; j < len; ++j) out[j] = fillByte(out, version_[i], j);
  return len;
}

size_t Model::find(const uint8_t* k) const {
  size_t lo = 0;
  size_t hi = count_;
  // A match can lie only in positions lo to hi - 1; an empty range means the key is absent.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = compareKeys(key(sorted_[mid]), k);
    if (c == 0) return sorted_[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return count_;
}

bool selfConsistent(const uint8_t* rec, size_t len) {
  if (len < kFillOff) return false;
  const auto version = static_cast<uint32_t>(getBe32(rec + kVersionOff));
  for (size_t j = kFillOff; j < len; ++j) {
    if (rec[j] != fillByte(rec, version, j)) return false;
  }
  return true;
}

}  // namespace tw::bench
