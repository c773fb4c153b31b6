// What the recording server and the test calling every procedure share: how a
// received argument is written into the record of a call, and the outputs and
// results the recording implementations answer with, both made from the
// procedure's position, the argument's index in its row and the number of
// earlier calls of the procedure in the session.
#pragma once

#include <stdint.h>

#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace tw::bridge::server::recording {

// The file in the server's temporary folder that receives one line per call.
inline constexpr char kRecordFile[] = "recording.txt";

// The reals every real argument draws from, 0.1 + 0.2 and the edges of the
// type among them.
inline const double kDoubles[8] = {0.1 + 0.2,
                                   DBL_MAX,
                                   std::numeric_limits<double>::denorm_min(),
                                   -0.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -1.0 / 3.0};
inline const float kFloats[8] = {0.1f + 0.2f,
                                 FLT_MAX,
                                 std::numeric_limits<float>::denorm_min(),
                                 -0.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -1.0f / 3.0f};
inline constexpr int kReals = 8;

template <class Real>
Real real(int at) {
  if constexpr (sizeof(Real) == sizeof(float)) {
    return kFloats[at % kReals];
  } else {
    return kDoubles[at % kReals];
  }
}

inline uint64_t fnv(const void* data, size_t n) {
  uint64_t h = 14695981039346656037ull;
  const auto* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

inline std::string hex64(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

// A block as received: its length and its bytes (or that there are none).
inline std::string block_text(const void* data, int32_t length) {
  std::string s = std::to_string(length) + ":";
  if (data == nullptr) return s + "null";
  return s + hex64(fnv(data, length > 0 ? static_cast<size_t>(length) : 0));
}

// The bits of each real, so that -0.0 and NaN compare too.
template <class Real>
std::string reals_text(const Real* values, int32_t n) {
  std::string s = std::to_string(n) + ":";
  if (values == nullptr) return s + "null";
  for (int32_t i = 0; i < n; ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof(Real));
    s += hex64(bits) + ",";
  }
  return s;
}

// An out buffer as it reached the implementation: zero-filled, or not.
inline std::string room_text(const void* data, int32_t capacity) {
  std::string s = std::to_string(capacity) + ":";
  if (data == nullptr) return s + "null";
  const auto* b = static_cast<const unsigned char*>(data);
  for (int32_t i = 0; i < capacity; ++i) {
    if (b[i] != 0) return s + "dirty";
  }
  return s + "zero";
}

// Outputs: each value is picked by its place, so that two outputs of one
// call never agree by chance when one of them went astray.
inline int pick(int position, int arg, int call, int n) { return (position + arg + call) % n; }

inline uint32_t out_handle(int position, int arg, int call) {
  return 0x80000000u | static_cast<uint32_t>(position) << 16 | static_cast<uint32_t>(arg) << 8 |
         static_cast<uint32_t>(call);
}

inline int16_t out_int16(int position, int arg, int call) {
  const int16_t edges[] = {-2, INT16_MAX, INT16_MIN};
  const int k = pick(position, arg, call, 4);
  return k < 3 ? edges[k] : static_cast<int16_t>(position * 100 + arg * 10 + call);
}

inline int32_t out_int32(int position, int arg, int call) {
  const int32_t edges[] = {INT32_MIN, -1, INT32_MAX};
  const int k = pick(position, arg, call, 4);
  return k < 3 ? edges[k] : position * 100000 + arg * 1000 + call;
}

// The bytes an out block, array or fixed-size part is answered with.
inline void fill_pattern(void* data, int32_t n, int position, int arg) {
  auto* b = static_cast<unsigned char*>(data);
  for (int32_t k = 0; k < n; ++k) {
    b[k] = static_cast<unsigned char>(position * 31 + arg * 17 + k * 7 + (k >> 8));
  }
}

// How many bytes an out block or array is answered with: a few, or for every
// seventeenth procedure more than one frame holds.
inline int32_t out_want(int position, int arg, int32_t element_size) {
  const int32_t n = position % 17 == 3 ? 9000 : 3 + (position * 13 + arg * 7) % 20;
  return n * element_size;
}

// The result: authenticate admits; the others answer the SQLRETURN codes and
// values outside them.
inline int32_t result(int position, int call, bool wide) {
  if (position == 0) return 0;
  if (wide) return (call % 2 ? -1 : 1) * (0x40000000 + position * 1000 + call);
  const int16_t codes[] = {0, 1, -1, -2, 99, 100, static_cast<int16_t>(-1000 - position)};
  return codes[(position + call) % 7];
}

// A typed vector element answered with no data: the server turns a block
// element of this capacity into an empty one.
inline constexpr int32_t kEmptiedCapacity = 3;
// The bytes a block element of an out vector is answered with, at most.
inline constexpr int32_t kElementWant = 10;

}  // namespace tw::bridge::server::recording
