// The bridge's keyless credential scrambler and hexadecimal texts. The
// scrambler only keeps credentials from being read off the wire at a glance;
// it is no protection against anyone who knows this code.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/common/vab_faze.h"

namespace {

// The masks of positions 0 to 7, shared by both ends. All have the high bit
// set, so no ASCII character equals its mask.
constexpr unsigned char kMasks[8] = {0xA5, 0xC3, 0x96, 0xE1, 0xB4, 0xD2, 0x87, 0xF0};

// The first variant masks only the first eight positions.
unsigned char mask_at(std::size_t position, bool second) {
  if (second) return kMasks[position % 8];
  return position < 8 ? kMasks[position] : 0;
}

// A filler byte between 1 and 255. rand's range is scaled, so that a
// RAND_MAX above 32767 still gives no 0, which would end the text.
char filler() {
  const double r = static_cast<double>(std::rand()) / (static_cast<double>(RAND_MAX) + 1.0);
  return static_cast<char>(static_cast<int>(r * 255.0) + 1);
}

int32_t scramble(char* text, std::size_t size, bool second) {
  const void* nul = std::memchr(text, '\0', size);
  if (nul == nullptr) return -1;
  const std::size_t n = static_cast<const char*>(nul) - text;
  if (2 * n + 1 > size) return -1;
  const std::string plain(text, n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(plain[i]);
    const unsigned char m = mask_at(i, second);
    // The second variant sends a byte equal to its mask as it is, so that no
    // NUL appears; in the first such a byte ends the text.
    const unsigned char out = second && b == m ? b : static_cast<unsigned char>(b ^ m);
    text[2 * i] = static_cast<char>(out);
    if (out == 0) return 0;
    text[2 * i + 1] = filler();
  }
  text[2 * n] = '\0';
  return 0;
}

int32_t restore(char* text, std::size_t size, bool second) {
  if (size == 0) return -1;
  std::size_t k = 0;
  // The text comes from the peer: stop at its NUL, at a missing filler, or
  // at the end of the buffer, whichever comes first.
  for (std::size_t i = 0; i < size && text[i] != '\0'; i += 2) {
    const unsigned char s = static_cast<unsigned char>(text[i]);
    const unsigned char plain = static_cast<unsigned char>(s ^ mask_at(k, second));
    text[k++] = static_cast<char>(second && plain == 0 ? s : plain);
    if (i + 1 >= size || text[i + 1] == '\0') break;
  }
  text[k < size ? k : size - 1] = '\0';
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int32_t faze(char* text, size_t size, int32_t mode) {
  if (text == nullptr) return -1;
  switch (mode) {
    case VAB_FAZE_RESTORE:
      return restore(text, size, false);
    case VAB_FAZE_SCRAMBLE:
      return scramble(text, size, false);
    case VAB_FAZE2_RESTORE:
      return restore(text, size, true);
    case VAB_FAZE2_SCRAMBLE:
      return scramble(text, size, true);
    default:
      return -1;
  }
}

extern "C" int32_t faze2(char* text, size_t size, int32_t scramble_flag) {
  return faze(text, size, scramble_flag != 0 ? VAB_FAZE2_SCRAMBLE : VAB_FAZE2_RESTORE);
}

extern "C" int32_t string_asc_to_hex(const unsigned char* bytes, int32_t n, char* text,
                                     size_t size) {
  if (text == nullptr || n < 0 || (n > 0 && bytes == nullptr)) return -1;
  if (2 * static_cast<size_t>(n) + 1 > size) return -1;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  text[2 * n] = '\0';
  return 0;
}

extern "C" int32_t string_hex_to_asc(const char* text, unsigned char* bytes, size_t size) {
  if (text == nullptr || bytes == nullptr || size == 0) return -1;
  size_t count = 0;
  for (const char* p = text; count + 1 < size; p += 2) {
    const int high = hex_value(p[0]);
    if (high < 0) break;
    const int low = hex_value(p[1]);
    if (low < 0) break;
    bytes[count++] = static_cast<unsigned char>(high << 4 | low);
  }
  bytes[count] = '\0';
  return static_cast<int32_t>(count);
}
