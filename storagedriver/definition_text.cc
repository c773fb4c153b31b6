// Wildcards and quotes of catalogue patterns, counted-text copies and the
// removal of one clause from a column definition string.
#include "storagedriver/definition_text.h"

#include <string.h>
#include <strings.h>

namespace {

// Works through counted or NUL-terminated text byte by byte, allocating nothing and keeping
// nothing between calls. The readers of counted text turn their length into a byte count through
// one helper, so a null text and a length of -3 mean the same to them. The clause remover takes
// NUL-terminated strings and edits its text in place.
constexpr int32_t kNts = -3;

size_t length_of(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length == kNts) return strlen(text);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int32_t strip_value(const char* keyword, char* text, char* out, int32_t out_size) {
  if (keyword == nullptr || text == nullptr || out == nullptr) return 3;
  const size_t key_length = strlen(keyword);
  const size_t text_length = strlen(text);
  if (text_length <= key_length || key_length == 0) return 3;
  // A hit with no parenthesis after it, or with no closing one, is passed over and the search goes
  // on at the next byte.
  for (size_t at = 0; at + key_length <= text_length; ++at) {
    if (strncasecmp(text + at, keyword, key_length) != 0) continue;
    const char* p = text + at + key_length;
    while (blank(*p)) ++p;
    if (*p != '(') continue;
    const char* close = strchr(p + 1, ')');
    if (close == nullptr) continue;
    if (out_size > 0) {
      // With out_size 5, "(abcdef)" yields "abcd"; with 0 or less, out stays untouched but the
      // clause is still removed.
      size_t inner = static_cast<size_t>(close - (p + 1));
      if (inner > static_cast<size_t>(out_size) - 1) inner = static_cast<size_t>(out_size) - 1;
      memcpy(out, p + 1, inner);
      out[inner] = '\0';
    }
    // What follows the clause, trimmed, moves to the keyword's place.
    const char* first = close + 1;
    while (blank(*first)) ++first;
    size_t rest = strlen(first);
    while (rest > 0 && blank(first[rest - 1])) --rest;
    // The two ranges can overlap, hence memmove. For keyword KEY, "a KEY(x) b " has at 2 and rest
    // 1, and becomes "a b".
    memmove(text + at, first, rest);
    text[at + rest] = '\0';
    return 0;
  }
  return 3;
}

extern "C" int32_t value_has_wildcards(const char* text, int32_t length) {
  const size_t n = length_of(text, length);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\\') {
      // In a\_b% the underscore is skipped and the percent sign at index 4 gives 5.
      ++i;  // the next character is taken as it stands
      continue;
    }
    if (text[i] == '%' || text[i] == '_') return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

extern "C" int32_t unquote_sqlstring(char* out, const char* text, int32_t length, int32_t size,
                                     int32_t pattern) {
  if (out == nullptr || size <= 0) return 0;
  memset(out, 0, static_cast<size_t>(size));
  const size_t n = length_of(text, length);
  size_t written = 0;
  // One byte stays back for the terminator, which the memset has already written.
  const size_t room = static_cast<size_t>(size) - 1;
  for (size_t i = 0; i < n && written < room; ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i >= n) break;
      out[written++] = text[i];
      continue;
    }
    if (c == '"') continue;
    // With pattern set, ab"c\_d%e gives abc_d: the quote and backslash go, and the bare percent
    // sign ends the copy.
    if (pattern && (c == '%' || c == '_')) break;
    out[written++] = c;
  }
  return 0;
}

extern "C" int32_t sqlstr(char* out, const char* text, int32_t length) {
  if (out == nullptr) return 0;
  const size_t n = (text == nullptr || (length < 0 && length != kNts)) ? 0 : length_of(text, length);
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
  return 0;
}
