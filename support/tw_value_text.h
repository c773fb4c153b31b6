// Text forms of values: the SQL literal of a value, the same with a caller's
// brackets around dates, times and timestamps, and the INTERVAL literal or
// bare field text of an interval.
//
// Every text is written into the caller's buffer of buffer_size bytes and
// ends with a NUL; a text that does not fit is cut to buffer_size - 1
// characters. A character value takes at most twice its length plus 3
// characters, binary data twice their length plus 3, an interval fewer than
// TW_INTERVAL_TEXT_SIZE, a numeric fewer than 1024, a double fewer than 400.
#ifndef TW_SUPPORT_TW_VALUE_TEXT_H
#define TW_SUPPORT_TW_VALUE_TEXT_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_value.h"

#ifdef __cplusplus
#include <cstring>
#include <string_view>
#endif

// Room for the longest interval text with its keyword, qualifier and NUL.
#define TW_INTERVAL_TEXT_SIZE 128

#ifdef __cplusplus
extern "C" {
#endif

// The SQL literal text of a value: "%d" for integer and bit; "%f" without
// trailing zeros and point for a double; the decimal text of a numeric or
// bigint; 'text' with each quote doubled; X'hex digits' of binary data;
// {d'...'}, {t'...'}, {ts'...'} (no fraction); {INTERVAL ...}; " NULL " for
// the NULL literal; "" for the other types. A NULL value (or none) answers
// the constant text "NULL" and leaves the buffer alone; otherwise the answer
// is the buffer.
TW_SUPPORT_API const char* value_as_text(const Value* value, char* buffer, int32_t buffer_size);

// As value_as_text, but a date, time or timestamp is written between the
// given prefix and suffix (a NULL one counts as empty) instead of the ODBC
// escape brackets, and a NULL value writes "NULL" into the buffer. Answers
// the buffer.
TW_SUPPORT_API char* value_as_text_ex(const Value* value, char* buffer, int32_t buffer_size,
                                      const char* date_prefix, const char* date_suffix,
                                      const char* time_prefix, const char* time_suffix,
                                      const char* timestamp_prefix, const char* timestamp_suffix);

// An interval value's text. With the keyword: INTERVAL [-]'fields' FIELD with
// its precisions where they are not the defaults and the TO part, such as
// INTERVAL -'3' YEAR(4) or INTERVAL '1 02:03:04.5' DAY TO SECOND; without it
// the bare [-]fields, such as -3 or 1 02:03:04.5. Answers the buffer.
TW_SUPPORT_API char* interval_as_text(const Value* value, char* buffer, int32_t buffer_size,
                                      int32_t with_keyword);

// Room for the longest text value_fixed_text writes, with its NUL.
#define TW_FIXED_TEXT_SIZE 400

// The character data of a value that is neither character, binary nor
// numeric data, as a fetch delivers it: integers and bits in decimal, a
// double in the shortest text that reads back to the same double, dates
// "YYYY-MM-DD", times "HH:MM:SS", timestamps both with fraction_digits (0 to
// 9; 0: none) digits of the fraction, bigints in decimal, intervals as their
// bare fields; "UNSUPPORTED STRING CONVERSION" for the other types. The
// buffer holds TW_FIXED_TEXT_SIZE bytes; *text gets the text (the buffer,
// NUL-ended, or the constant). Answers the text's length.
TW_SUPPORT_API int32_t value_fixed_text(const Value* value, char* buffer, int32_t fraction_digits,
                                        const char** text);

#ifdef __cplusplus
}

namespace tw {

// What stands before and after the digits of dates, times and timestamps.
struct datetime_brackets {
  std::string_view date_prefix, date_suffix;
  std::string_view time_prefix, time_suffix;
  std::string_view timestamp_prefix, timestamp_suffix;
};

// The text std::to_chars writes for a double that is a whole number of
// hundredths below 10^13 in magnitude and not zero, when the fixed form is
// the one it chooses; its length with a NUL after it in out (24 bytes at
// least), or 0 (nothing written) for every other double. value_fixed_text
// writes doubles through it first.
int cents_text(double d, char* out);

// {d'...'}, {t'...'} and {ts'...'}.
extern const datetime_brackets odbc_escape_brackets;

// value_literal_text (tw_value.h) with the caller's datetime brackets.
void value_literal_text(const Value& value, const datetime_brackets& brackets, text_sink sink,
                        void* sink_argument);

// Writes an interval's text, with or without the keyword and qualifier.
void interval_literal_text(const Value& value, bool with_keyword, text_sink sink,
                           void* sink_argument);

// Copies a text of which all is at hand into an application's buffer of
// buffer_length bytes, as a fetch delivers character data: whole with its NUL
// when shorter than the buffer, else cut to buffer_length - 1 characters and
// a NUL (nothing written without a buffer or room); *length, when given, gets
// the whole length. true when cut. Len is the caller's SQLLEN.
template <class Len>
bool copy_cut_text(void* target, Len buffer_length, Len* length, std::string_view text) {
  if (length != nullptr) *length = static_cast<Len>(text.size());
  char* out = static_cast<char*>(target);
  if (static_cast<Len>(text.size()) < buffer_length) {
    if (out != nullptr) {
      if (!text.empty()) std::memcpy(out, text.data(), text.size());
      out[text.size()] = '\0';
    }
    return false;
  }
  if (out != nullptr && buffer_length > 0) {
    const auto n = static_cast<std::size_t>(buffer_length - 1);
    if (n > 0) std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return true;
}

}  // namespace tw
#endif

#endif
