// The SQL printer's literals: every value type as the text that the parser
// reads back as the same value.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "support/sql_print_internal.h"
#include "support/tw_value_text.h"

namespace tw::sql_print {
namespace {

bool append_piece(std::string_view piece, void* text) {
  static_cast<std::string*>(text)->append(piece);
  return true;
}

std::string character_literal(const Value& v) {
  const char* text = v.payload.text != nullptr ? v.payload.text : "";
  const size_t length = v.length > 0 ? strnlen(text, static_cast<size_t>(v.length)) : 0;
  std::string out("'");
  out.reserve(length + 3);
  for (size_t i = 0; i < length; ++i) {
    out += text[i];
    if (text[i] == '\'') out += '\'';
  }
  out += "' ";
  return out;
}

std::string binary_literal(const Value& v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The data never reach beyond the buffer.
  const int32_t data = v.data_length < v.length ? v.data_length : v.length;
  const size_t count = v.payload.bytes != nullptr && data > 0 ? static_cast<size_t>(data) : 0;
  std::string out("X'");
  out.reserve(2 * count + 3);
  for (size_t i = 0; i < count; ++i) {
    out += kHex[v.payload.bytes[i] >> 4];
    out += kHex[v.payload.bytes[i] & 0xF];
  }
  out += '\'';
  return out;
}

std::string chars(double value, std::chars_format format) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, format);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

}  // namespace

std::string double_text(double value) {
  if (!std::isfinite(value)) return chars(value, std::chars_format::general);
  // The parser makes a double of digits.digits only with at most six digits
  // on each side; an integer without the point would read back as an integer.
  std::string fixed = chars(value, std::chars_format::fixed);
  const size_t sign = fixed.empty() || fixed[0] != '-' ? 0 : 1;
  const size_t point = fixed.find('.');
  const size_t whole = (point == std::string::npos ? fixed.size() : point) - sign;
  const size_t fraction = point == std::string::npos ? 0 : fixed.size() - point - 1;
  if (whole <= 6 && fraction <= 6) return point == std::string::npos ? fixed + ".0" : fixed;
  return chars(value, std::chars_format::scientific);
}

void print_value(Printer& out, const Value& v) {
  if (v.null_indicator != 0) {
    out.text(" NULL ");
    return;
  }
  switch (v.type) {
    case TW_VALUE_INTEGER:
      out.format("%d ", static_cast<int>(v.payload.integer));
      return;
    case TW_VALUE_DOUBLE:
      out.owned(double_text(v.payload.dbl));
      return;
    case TW_VALUE_CHAR:
      out.owned(character_literal(v));
      return;
    case TW_VALUE_BIT:
      out.text(v.payload.integer != 0 ? "B'1' " : "B'0' ");
      return;
    case TW_VALUE_BINARY:
      out.owned(binary_literal(v));
      return;
    case TW_VALUE_DATE:
      out.format("{d'%04d-%02d-%02d'}", v.payload.date.year, v.payload.date.month,
                 v.payload.date.day);
      return;
    case TW_VALUE_TIME:
      out.format("{t'%02d:%02d:%02d'}", v.payload.time.hour, v.payload.time.minute,
                 v.payload.time.second);
      return;
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& ts = v.payload.timestamp;
      out.format("{ts'%04d-%02d-%02d %02d:%02d:%02d'}", ts.year, ts.month, ts.day, ts.hour,
                 ts.minute, ts.second);
      return;
    }
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      std::string text;
      interval_literal_text(v, true, append_piece, &text);
      out.owned(std::move(text));
      return;
    }
    case TW_VALUE_NUMERIC:
    case TW_VALUE_BIGINT: {
      // A 64-bit value can stand in a tree made for a query on a view; its
      // decimal digits read back as the same number.
      std::string text;
      value_literal_text(v, append_piece, &text);
      out.owned(std::move(text));
      return;
    }
    case TW_VALUE_NULL_LITERAL: out.text(" NULL "); return;
    case TW_VALUE_USER: out.text("USER "); return;
    case TW_VALUE_CURRENT_DATE: out.text("CURRENT DATE "); return;
    case TW_VALUE_CURRENT_TIME: out.text("CURRENT TIME "); return;
    case TW_VALUE_CURRENT_TIMESTAMP: out.text("CURRENT TIMESTAMP "); return;
    default: out.text("<unexpected value type>"); return;
  }
}

}  // namespace tw::sql_print
