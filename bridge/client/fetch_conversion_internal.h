// Shared pieces of the fetched-value converters: their diagnostics, the
// reading of a character value as a number, and the writing of a result.
#ifndef TW_BRIDGE_CLIENT_FETCH_CONVERSION_INTERNAL_H
#define TW_BRIDGE_CLIENT_FETCH_CONVERSION_INTERNAL_H

#include <cstring>
#include <string_view>

#include "bridge/client/fetch_conversion.h"

namespace vabc::conversion {

// Refusals set the list's return code to SQL_ERROR first.
SQLRETURN refuse(vab_stmt* stmt, const char* sqlstate, const char* message);
inline SQLRETURN refuse_type(vab_stmt* stmt) {
  return refuse(stmt, "07006", "restricted data type attribute violation");
}
inline SQLRETURN refuse_range(vab_stmt* stmt) {
  return refuse(stmt, "22003", "Numeric value out of range");
}
// The cut text or binary value sets the return code to SQL_SUCCESS_WITH_INFO.
SQLRETURN warn_truncated(vab_stmt* stmt);
// A dropped fraction leaves the return code as it was.
SQLRETURN warn_fraction(vab_stmt* stmt);

// The characters of a character value: up to its NUL, never past its column
// size when it has one.
std::string_view text_of(const Value& v);

// A character value read as the number it holds: a numeric (exact, at the
// scale of its digits) or, with an exponent or beyond 38 digits, a double.
// false, with "22018" posted, when the text is not one decimal number with
// blanks around it.
bool number_source(vab_stmt* stmt, const Value& text, Value& number);

// Writes a fixed-size result and its width.
template <typename T>
SQLRETURN deliver(void* target, SQLLEN* length, const T& result, SQLRETURN answer = SQL_SUCCESS) {
  if (target != nullptr) std::memcpy(target, &result, sizeof result);
  if (length != nullptr) *length = static_cast<SQLLEN>(sizeof result);
  return answer;
}

}  // namespace vabc::conversion

#endif
