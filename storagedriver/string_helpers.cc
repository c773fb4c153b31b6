// Case, trimming and big-endian integer helpers of the storage driver, also
// built into the data-type code.
#include "storagedriver/string_helpers.h"

#include <string.h>

namespace {
// Edits and tests NUL-terminated text in place and packs integers into bytes by shifting, without
// using the locale; this blank test serves both trimming functions.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

extern "C" {

int32_t integer_store(unsigned char* buffer, int32_t width, int32_t value) {
  // Filled from the last byte back: 258 in width 4 gives 00 00 01 02, and -1 in width 6 gives six
  // ff bytes.
  for (int32_t i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;  // arithmetic: wider fields fill with the sign
  }
  return 0;
}

int32_t integer_load(const unsigned char* buffer, int32_t width) {
  uint32_t v = 0;
  // The bytes ff fe in width 2 give 65534, not -2. Beyond four bytes the earlier ones are shifted
  // out.
  for (int32_t i = 0; i < width; ++i) v = (v << 8) | buffer[i];
  return static_cast<int32_t>(v);
}

void lcase(char* text, int32_t count) {
  for (int32_t i = 0; text && i < count && text[i]; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
}

void ucase(char* text, int32_t count) {
  if (!text || count == 0 || (count < 0 && count != -3)) return;
  for (int32_t i = 0; text[i] && (count == -3 || i < count); ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
}

int32_t only_uppercase(const char* text, int32_t count) {
  for (int32_t i = 0; text && i < count && text[i]; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') return 0;
  // Text without letters passes both tests, as do an empty and a null one.
  return 1;
}

int32_t only_lowercase(const char* text, int32_t count) {
  for (int32_t i = 0; text && i < count && text[i]; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') return 0;
  return 1;
}

char* rtrim(char* text) {
  size_t n = strlen(text);
  while (n > 0 && is_space(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

char* ltrim(char* text) {
  size_t skip = 0;
  while (text[skip] && is_space(text[skip])) ++skip;
  // Source and target overlap, hence memmove; the added 1 carries the NUL along.
  if (skip) memmove(text, text + skip, strlen(text + skip) + 1);
  return text;
}

}  // extern "C"
