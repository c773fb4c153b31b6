// ODBC output strings, comparison, duplication and tokenising.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "support/tw_string.h"

namespace {

// A length past 32767 is reported as 32767. A plain cast would wrap, so 40000 would come out as
// -25536.
SQLSMALLINT to_16_bits(std::size_t n) {
  return n > 32767 ? SQLSMALLINT{32767} : static_cast<SQLSMALLINT>(n);
}

SQLINTEGER to_32_bits(std::size_t n) {
  return n > 0x7fffffffu ? SQLINTEGER{0x7fffffff} : static_cast<SQLINTEGER>(n);
}

// The common rule; size is the buffer size in bytes.
int32_t copy_out(char* buffer, long size, const char* text, std::size_t length) {
  // The sign of size is tested first, because a negative size cast to unsigned would look like a
  // huge buffer. The strict comparison leaves room for the terminator: "abc" needs a size of at
  // least 4.
  if (size > 0 && length < static_cast<unsigned long>(size)) {
    if (buffer != nullptr) std::memcpy(buffer, text, length + 1);
    return 0;
  }
  if (buffer != nullptr && size > 0) {
    // Size 4 and "abcd" leave "abc" and the terminator; size 1 copies no characters and leaves an
    // empty string.
    std::memcpy(buffer, text, static_cast<std::size_t>(size - 1));
    buffer[size - 1] = '\0';
  }
  return 1;
}

// Appends text at offset at of a buffer of size bytes; 1 when it was cut.
int32_t append_out(char* buffer, long size, std::size_t at, const char* text, std::size_t length) {
  if (size > 0 && at + length < static_cast<unsigned long>(size)) {
    if (buffer != nullptr) std::memcpy(buffer + at, text, length + 1);
    return 0;
  }
  if (buffer != nullptr && size > 0) {
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    // An offset at or past the last byte leaves no room for text, and room - at would then wrap to
    // a huge count. In that case only the terminator is written.
    if (at < room) std::memcpy(buffer + at, text, room - at);
    buffer[room] = '\0';
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t copy_str_buffer(char* buffer, int32_t buffer_size, SQLSMALLINT* length_out,
                        const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  // The caller gets the full length of the text even when the copy is cut, so it can tell how
  // large a buffer is needed.
  if (length_out != nullptr) *length_out = to_16_bits(length);
  return copy_out(buffer, buffer_size, text, length);
}

int32_t copy_str_bufferl(char* buffer, SQLINTEGER buffer_size, SQLINTEGER* length_out,
                         const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  if (length_out != nullptr) *length_out = to_32_bits(length);
  return copy_out(buffer, buffer_size, text, length);
}

int32_t cat_str_buffer(char* buffer, int32_t buffer_size, SQLSMALLINT* running_length,
                       const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  const std::size_t at = running_length != nullptr && *running_length > 0
                             ? static_cast<std::size_t>(*running_length)
                             : 0;
  // The running length grows by the whole text, cut or not. With size 8 and running length 5,
  // appending "abcd" stores "ab", returns 1 and leaves 9, so the next append finds no room.
  if (running_length != nullptr) *running_length = to_16_bits(at + length);
  // The running length cannot count past 32767, so the text in the buffer
  // stops there whatever the buffer's size: a later append then still knows
  // where the text ends, and finds no room.
  const long size = std::min<long>(buffer_size, 32768);
  return append_out(buffer, size, at, text, length);
}

// Tests equality only: any difference gives 1, whichever text sorts first. Null equals the empty
// string.
int32_t string_compare(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // become, hence the cast.
    const int ca = std::toupper(static_cast<unsigned char>(*a));
    const int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return 1;
    if (ca == 0) return 0;
  }
}

char* string_duplicate(const char* text, tw_mem_handle* handle) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(tw_mem_alloc(handle, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Writes terminators into the caller's text and keeps its place in cursor; a null text continues
// from there. Runs of delimiters count as one, so ",,a,b" split at "," gives "a", "b", then null.
char* safe_strtok(char* text, const char* delimiters, char** cursor) {
  char* p = text != nullptr ? text : (cursor != nullptr ? *cursor : nullptr);
  if (p == nullptr) return nullptr;
  if (delimiters == nullptr) delimiters = "";
  p += std::strspn(p, delimiters);
  if (*p == '\0') {
    if (cursor != nullptr) *cursor = p;
    return nullptr;
  }
  char* token = p;
  p += std::strcspn(p, delimiters);
  // At the end of the text the cursor stays on the terminator, so the next call returns null
  // instead of reading beyond it.
  if (*p != '\0') {
    *p = '\0';
    ++p;
  }
  if (cursor != nullptr) *cursor = p;
  return token;
}

}  // extern "C"
