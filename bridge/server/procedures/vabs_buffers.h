// How the procedures treat the lengths a client sends and the out buffers it
// gets back: a length is never trusted beyond the bytes received or the room
// the server allocated, and a text copied back is cut at the room.
#ifndef TW_BRIDGE_SERVER_PROCEDURES_VABS_BUFFERS_H
#define TW_BRIDGE_SERVER_PROCEDURES_VABS_BUFFERS_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

namespace vabs {

// The room an out buffer really has: the length the client claims, never
// more than the capacity the server allocated; 0 without a buffer.
inline int32_t room(int32_t claimed, int32_t capacity, const void* buffer) {
  if (buffer == nullptr || claimed <= 0 || capacity <= 0) return 0;
  return claimed < capacity ? claimed : capacity;
}

// Copies the text cut to the room, always with a NUL (room at least 1);
// true when all of it fitted.
inline bool copy_text(const char* text, char* buffer, int32_t capacity) {
  const size_t length = std::strlen(text);
  if (length + 1 <= static_cast<size_t>(capacity)) {
    std::memcpy(buffer, text, length + 1);
    return true;
  }
  std::memcpy(buffer, text, static_cast<size_t>(capacity) - 1);
  buffer[capacity - 1] = '\0';
  return false;
}

// The byte count of a driver's character result: its length plus 1 (the
// text's plus 1 for SQL_NTS), never more than the room; 0 without room.
inline int32_t driver_count(SQLLEN length, const char* buffer, int32_t capacity) {
  if (capacity <= 0 || buffer == nullptr) return 0;
  SQLLEN n = length == SQL_NTS
                 ? static_cast<SQLLEN>(strnlen(buffer, static_cast<size_t>(capacity))) + 1
                 : length + 1;
  if (n < 0) n = 0;
  return n < capacity ? static_cast<int32_t>(n) : capacity;
}

inline int16_t short_length(size_t length) {
  return static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);
}

// An in text as the driver gets it: the bytes received, cut at the first
// NUL and at the client's length when that is smaller (SQL_NTS: to the NUL).
inline std::string in_text(const char* bytes, int32_t received, int32_t claimed) {
  if (bytes == nullptr || received <= 0) return std::string();
  size_t n = strnlen(bytes, static_cast<size_t>(received));
  if (claimed >= 0 && static_cast<size_t>(claimed) < n) n = static_cast<size_t>(claimed);
  return std::string(bytes, n);
}

// Calls the driver into a buffer of the server with room to spare (a driver
// may write a number whole, whatever the length), then gives the client its
// room: the byte count is the driver's length plus 1 at most the room, or the
// whole room for binary values. call(buffer or NULL) fills *length.
template <class Length, class Call>
SQLRETURN call_with_room(char* buffer, int32_t capacity, int32_t* count, bool binary,
                         const Length* length, Call call) {
  std::vector<char> scratch(static_cast<size_t>(capacity > 0 ? capacity : 0) + 16, '\0');
  const SQLRETURN rc = call(capacity > 0 ? scratch.data() : nullptr);
  if (SQL_SUCCEEDED(rc) && capacity > 0) {
    std::memcpy(buffer, scratch.data(), static_cast<size_t>(capacity));
    *count = binary ? capacity : driver_count(*length, buffer, capacity);
  }
  return rc;
}

// The SQLINTEGER a driver wrote at the start of a wider cell.
inline int32_t sqlinteger_in(const SQLLEN& cell) {
  SQLINTEGER v = 0;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}

// A column or parameter size on the wire's 32 bits: one too large for them
// (a driver's "no limit") is sent as the largest.
inline int32_t capped_size(SQLULEN size) {
  return size > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
}

// An attribute's text or bytes as the driver gets them: a copy of the bytes
// received with a NUL after them, and a length never beyond them (SQL_NTS:
// up to the first NUL; SQL_LEN_BINARY_ATTR form: its byte count capped).
// False for another negative length.
inline bool attribute_value(const char* bytes, int32_t received, int32_t claimed,
                            std::vector<char>* value, SQLINTEGER* length) {
  const int32_t n = bytes != nullptr && received > 0 ? received : 0;
  value->assign(static_cast<size_t>(n) + 1, '\0');
  if (n > 0) std::memcpy(value->data(), bytes, static_cast<size_t>(n));
  if (claimed == SQL_NTS) {
    *length = static_cast<SQLINTEGER>(strnlen(value->data(), static_cast<size_t>(n)));
  } else if (claimed <= SQL_LEN_BINARY_ATTR_OFFSET) {
    const SQLINTEGER binary = SQL_LEN_BINARY_ATTR_OFFSET - claimed;
    *length = SQL_LEN_BINARY_ATTR(binary < n ? binary : n);
  } else if (claimed < 0) {
    return false;
  } else {
    *length = claimed < n ? claimed : n;
  }
  return true;
}

}  // namespace vabs

#endif
