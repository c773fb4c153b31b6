// The text forms of values in a caller's buffer, over the one literal writer
// of value_literal.cc.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/tw_bigint.h"

#include "support/tw_value_text.h"

namespace {

// Collects pieces into a fixed buffer, cutting what does not fit and always
// leaving room for the NUL.
class BufferSink {
 public:
  // room_ counts characters without the NUL: a buffer of 5 has room for 4, so "NULL" just fits.
  BufferSink(char* buffer, int32_t size) : buffer_(buffer), room_(size > 0 ? size - 1 : 0) {}

  // Static, so that it can be passed as a plain sink function, with the object travelling in
  // argument. used_ stays at or below room_, so the subtraction cannot wrap. A cut piece returns
  // false, which makes the literal writer stop; a piece that exactly fills the buffer still
  // returns true.
  static bool feed(std::string_view piece, void* argument) {
    auto* self = static_cast<BufferSink*>(argument);
    const size_t n = std::min(piece.size(), self->room_ - self->used_);
    if (n > 0) std::memcpy(self->buffer_ + self->used_, piece.data(), n);
    self->used_ += n;
    return n == piece.size();
  }
  // Needs a buffer of at least one byte, which the callers ensure through usable before they build
  // the sink.
  void finish() { buffer_[used_] = '\0'; }

 private:
  char* buffer_;
  size_t room_;
  size_t used_ = 0;
};

bool usable(const char* buffer, int32_t size) { return buffer != nullptr && size > 0; }

// A string_view must not be built from a null pointer, so a bracket the caller left out becomes
// empty text.
std::string_view text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// "YYYY-MM-DD" as printf's "%04d-%02d-%02d" writes it, for the fields of
// which that is ten characters; false (nothing written) for the others. A
// scan delivers a date per row: formatting them through printf was a
// visible part of the fetch.
bool put_date(char* out, int year, int month, int day) {
  // Each field must fit its fixed width, or digit would produce characters that are not digits.
  // out needs 11 bytes, the NUL included.
  if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99) return false;
  const auto digit = [](int d) { return static_cast<char>('0' + d); };
  out[0] = digit(year / 1000);
  out[1] = digit(year / 100 % 10);
  out[2] = digit(year / 10 % 10);
  out[3] = digit(year % 10);
  out[4] = '-';
  out[5] = digit(month / 10);
  out[6] = digit(month % 10);
  out[7] = '-';
  out[8] = digit(day / 10);
  out[9] = digit(day % 10);
  out[10] = '\0';
  return true;
}

}  // namespace

extern "C" {

// The buffer must hold TW_FIXED_TEXT_SIZE bytes, as no size is passed. Returns the length of
// *text, which is the buffer except for types without a fixed form. The null indicator is not
// consulted, so callers test it first.
int32_t value_fixed_text(const Value* value, char* buffer, int32_t fraction_digits, const char** text) {
  constexpr int kRoom = TW_FIXED_TEXT_SIZE;
  *text = buffer;
  const Value& v = *value;
  int n = 0;
  switch (v.type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      // to_chars writes no NUL; it gets one byte less than the room so that the end of the
      // function can add it.
      n = static_cast<int>(std::to_chars(buffer, buffer + kRoom - 1, v.payload.integer).ptr - buffer);
      break;
    case TW_VALUE_DOUBLE:
      // A money amount without the shortest-digits search; the same text.
      n = tw::cents_text(v.payload.dbl, buffer);
      // A result of 0 from cents_text means that it did not handle the number; to_chars then
      // writes the shortest text that reads back as the same double.
      if (n == 0) n = static_cast<int>(std::to_chars(buffer, buffer + kRoom - 1, v.payload.dbl).ptr - buffer);
      break;
    case TW_VALUE_DATE:
      if (put_date(buffer, v.payload.date.year, v.payload.date.month, v.payload.date.day)) return 10;
      n = std::snprintf(buffer, kRoom, "%04d-%02d-%02d", v.payload.date.year, v.payload.date.month,
                        v.payload.date.day);
      break;
    case TW_VALUE_TIME:
      n = std::snprintf(buffer, kRoom, "%02d:%02d:%02d", v.payload.time.hour, v.payload.time.minute,
                        v.payload.time.second);
      break;
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = v.payload.timestamp;
      n = std::snprintf(buffer, kRoom, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                        t.minute, t.second);
      const int digits = std::clamp(fraction_digits, 0, 9);
      if (digits > 0 && n > 0 && n < kRoom) {
        // Keeps the fraction to nine digits, so that it cannot come out wider than asked.
        uint32_t fraction = std::min<uint32_t>(t.fraction, 999999999u);
        // Drops the digits beyond those asked for, without rounding. With 3 digits, 123456789 is
        // divided by ten six times and gives ".123"; 5000000 becomes 5 and is padded to ".005".
        for (int i = digits; i < 9; ++i) fraction /= 10;
        n += std::snprintf(buffer + n, static_cast<size_t>(kRoom - n), ".%0*u", digits, fraction);
      }
      break;
    }
    case TW_VALUE_BIGINT:
      bigint_to_string(v.payload.big, buffer);
      return static_cast<int32_t>(std::strlen(buffer));
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      // Without the keyword, only the sign and the fields are written.
      interval_as_text(&v, buffer, kRoom, 0);
      return static_cast<int32_t>(std::strlen(buffer));
    default:
      *text = "UNSUPPORTED STRING CONVERSION";
      return static_cast<int32_t>(std::strlen(*text));
  }
  // snprintf returns the length it wanted, or a negative number on error; the clamp brings both
  // into the buffer before the NUL is placed.
  n = std::clamp(n, 0, kRoom - 1);
  buffer[n] = '\0';
  return n;
}

// A null value returns a constant string and leaves the buffer untouched, so callers must use the
// returned pointer and not the buffer.
const char* value_as_text(const Value* value, char* buffer, int32_t buffer_size) {
  if (value == nullptr || value->null_indicator != 0) return "NULL";
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  tw::value_literal_text(*value, &BufferSink::feed, &sink);
  sink.finish();
  return buffer;
}

char* value_as_text_ex(const Value* value, char* buffer, int32_t buffer_size,
                       const char* date_prefix, const char* date_suffix, const char* time_prefix,
                       const char* time_suffix, const char* timestamp_prefix,
                       const char* timestamp_suffix) {
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  if (value == nullptr) {
    // Unlike value_as_text, this writes the word into the buffer, because the result is a char*
    // the caller may modify.
    BufferSink::feed("NULL", &sink);
  } else {
    const tw::datetime_brackets brackets{
        text_or_empty(date_prefix),      text_or_empty(date_suffix),
        text_or_empty(time_prefix),      text_or_empty(time_suffix),
        text_or_empty(timestamp_prefix), text_or_empty(timestamp_suffix)};
    tw::value_literal_text(*value, brackets, &BufferSink::feed, &sink);
  }
  sink.finish();
  return buffer;
}

char* interval_as_text(const Value* value, char* buffer, int32_t buffer_size, int32_t with_keyword) {
  if (!usable(buffer, buffer_size)) return buffer;
  BufferSink sink(buffer, buffer_size);
  // A null value leaves the sink empty, and finish turns the buffer into an empty string.
  if (value != nullptr) {
    tw::interval_literal_text(*value, with_keyword != 0, &BufferSink::feed, &sink);
  }
  sink.finish();
  return buffer;
}

}  // extern "C"
