// Shared pieces of the value converters: the diagnostics every converter
// posts and the small readers of a Value's character and binary payload.
#ifndef TW_SQLENGINE_ODBC_VALUE_CONVERSION_INTERNAL_H
#define TW_SQLENGINE_ODBC_VALUE_CONVERSION_INTERNAL_H

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_value.h"
#include "tw/engine_handles.h"

namespace tw::odbc::conversion {

inline ErrorHeader* errors_of(engine_statement* stmt) {
  return stmt != nullptr ? stmt->errors : nullptr;
}

// Refusals: the header's return code becomes -1 and the converter answers -1.
inline int refuse(engine_statement* stmt, const char* sqlstate, const char* message) {
  post(errors_of(stmt), sqlstate, message);
  return SQL_ERROR;
}
inline int refuse_type(engine_statement* stmt) {
  return refuse(stmt, "07006", "restricted data type attribute violation");
}
inline int refuse_range(engine_statement* stmt) {
  return refuse(stmt, "22003", "Numeric value out of range");
}
inline int refuse_text(engine_statement* stmt) {
  return refuse(stmt, "22018", "Invalid character value for cast specification");
}
inline int refuse_memory(engine_statement* stmt) {
  return refuse(stmt, "HY001", "Memory allocation error");
}
// Warnings: the header's return code becomes 1; the value is still delivered.
inline void warn_truncated(engine_statement* stmt) {
  post(errors_of(stmt), "01004", "String data, right truncated");
}
inline void warn_fraction(engine_statement* stmt) {
  post(errors_of(stmt), "01S07", "Fractional truncation", true);
}

// SQL_ATTR_MAX_LENGTH of the statement, 0 when unset or no statement.
inline SQLULEN max_length_of(const engine_statement* stmt) {
  return stmt != nullptr ? stmt->max_length : 0;
}

// The characters of a character value, never read past its length nor past
// a NUL inside it.
inline std::string_view text_of(const Value& v) {
  if (v.payload.text == nullptr || v.length <= 0) return {};
  return {v.payload.text, ::strnlen(v.payload.text, static_cast<std::size_t>(v.length))};
}

// The meaningful bytes of a binary value.
inline std::string_view bytes_of(const Value& v) {
  if (v.payload.bytes == nullptr || v.length <= 0) return {};
  const int32_t n = std::clamp(v.data_length, 0, v.length);
  return {reinterpret_cast<const char*>(v.payload.bytes), static_cast<std::size_t>(n)};
}

// The piece offset of a value delivered whole with nothing to come: a
// character or binary value that holds nothing, or any value delivered in one
// piece (value_delivery.h). The next call finds its end.
constexpr int32_t kEmptyDelivered = -1;

// Longest number text read from a character value; longer text is no number.
constexpr std::size_t kMaxNumberText = 400;

// The text of a character value when it is one decimal number: blanks, a
// sign, digits with at most one point (one digit at least), an exponent when
// allowed, blanks; the number without the blanks. Anything else, or a number
// longer than kMaxNumberText, gives nothing. Never reads past the value.
std::optional<std::string> number_text(const Value& v, bool allow_exponent);
// The double of a text that number_text accepted (the support library's
// reading); false when out of memory.
bool text_double(engine_statement* stmt, const std::string& text, double& out);
// The whole part of a numeric, the fraction cut; false when it does not fit
// 64 bits.
bool numeric_whole(const SQL_NUMERIC_STRUCT& n, int64_t& out);
// The one field of a single-field interval (YEAR to SECOND) and whether a
// SECOND has a fraction; false for the other kinds.
bool single_field(const SQL_INTERVAL_STRUCT& i, uint32_t& field, bool& fraction);

}  // namespace tw::odbc::conversion

#endif
