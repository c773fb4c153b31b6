// base64 encoding and decoding.
#include "webadmin/base64.h"

#include <array>

namespace webadmin {
namespace {

// Converts between bytes and base64 text in buffers the caller supplies. Encoding indexes the
// alphabet string directly; decoding uses its inverse, a 256-entry table built at compile time,
// where 64 marks a character that ends the input. The converters do not check for room, so the
// matching length function must size the buffer first.
constexpr char basis_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 64 for every byte outside the alphabet.
constexpr std::array<unsigned char, 256> pr2six = [] {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 64;
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(basis_64[i])] = i;
  return t;
}();

// The terminating NUL also maps to 64, so the scan stops at the end of the text, at '=' or at a
// foreign character, whichever comes first.
size_t run_length(const char* text) {
  size_t n = 0;
  while (pr2six[static_cast<unsigned char>(text[n])] < 64) ++n;
  return n;
}

}  // namespace

// An upper bound: "SGk=" has a run of 3, which gives 4 bytes of room for 2 decoded bytes and the
// NUL.
size_t base64decode_len(const char* text) { return ((run_length(text) + 3) / 4) * 3 + 1; }

size_t base64decode(char* out, const char* text) {
  const size_t n = run_length(text);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The cast keeps the low eight bits, so sextet bits already used by the previous byte need no
    // mask.
    out[o++] = static_cast<char>(pr2six[in[i]] << 2 | pr2six[in[i + 1]] >> 4);
    out[o++] = static_cast<char>(pr2six[in[i + 1]] << 4 | pr2six[in[i + 2]] >> 2);
    out[o++] = static_cast<char>(pr2six[in[i + 2]] << 6 | pr2six[in[i + 3]]);
  }
  // A last group of two or three characters gives one or two bytes; a single
  // character carries no whole byte.
  const size_t rest = n - i;
  if (rest >= 2) out[o++] = static_cast<char>(pr2six[in[i]] << 2 | pr2six[in[i + 1]] >> 4);
  if (rest == 3) out[o++] = static_cast<char>(pr2six[in[i + 1]] << 4 | pr2six[in[i + 2]] >> 2);
  out[o] = '\0';
  return o;
}

size_t base64encode_len(size_t count) { return ((count + 2) / 3) * 4 + 1; }

size_t base64encode(char* out, const unsigned char* data, size_t count) {
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    out[o++] = basis_64[data[i] >> 2];
    out[o++] = basis_64[(data[i] & 3) << 4 | data[i + 1] >> 4];
    out[o++] = basis_64[(data[i + 1] & 15) << 2 | data[i + 2] >> 6];
    out[o++] = basis_64[data[i + 2] & 63];
  }
  if (i < count) {
    out[o++] = basis_64[data[i] >> 2];
    // One byte left over gives two characters and two '=': 0x4D becomes "TQ==". Two bytes left
    // give three characters and one '='.
    if (i + 1 == count) {
      out[o++] = basis_64[(data[i] & 3) << 4];
      out[o++] = '=';
    } else {
      out[o++] = basis_64[(data[i] & 3) << 4 | data[i + 1] >> 4];
      out[o++] = basis_64[(data[i + 1] & 15) << 2];
    }
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

}  // namespace webadmin
