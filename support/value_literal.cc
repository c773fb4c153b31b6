// The SQL literal text of a value, written piece by piece so that a caller
// can compare against it or copy it without a buffer of unknown size.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/tw_numeric.h"
#include "support/tw_value.h"
#include "support/tw_value_text.h"

namespace {

using tw::text_sink;

// Forwards pieces to the sink until it asks to stop.
class Writer {
 public:
  Writer(text_sink sink, void* argument) : sink_(sink), argument_(argument) {}

  // A false answer from the sink closes the writer for good, so later pieces are dropped without
  // another call. Empty pieces are skipped, so an empty bracket or an empty string costs no call.
  void put(std::string_view piece) {
    if (open_ && !piece.empty()) open_ = sink_(piece, argument_);
  }
  // Lets the loops over long character and binary data end early, since put would ignore the rest
  // anyway.
  bool open() const { return open_; }

 private:
  text_sink sink_;
  void* argument_;
  bool open_ = true;
};

// Formats at most 63 characters from a format of this file.
__attribute__((format(printf, 2, 3))) void put_formatted(Writer& out, const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, which can exceed the buffer, so it
  // is cut to the 63 characters stored. A negative result is a formatting error and writes
  // nothing.
  if (n > 0) out.put(std::string_view(text, std::min(static_cast<size_t>(n), sizeof text - 1)));
}

void write_double(Writer& out, double d) {
  // "%f" of the largest double takes 309 digits before the point.
  char text[400];
  const int n = std::snprintf(text, sizeof text, "%f", d);
  if (n <= 0) return;
  size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
  // Zeros may only go when there is a point: 1.5 is formatted as "1.500000" and becomes "1.5",
  // while 100 is "100.000000", loses its decimals and then the point, and keeps the zeros of
  // "100". Text such as "inf" has no point and passes unchanged.
  if (std::memchr(text, '.', length) != nullptr) {
    while (length > 0 && text[length - 1] == '0') --length;
    if (length > 0 && text[length - 1] == '.') --length;
  }
  out.put(std::string_view(text, length));
}

void write_character(Writer& out, const Value& v) {
  const char* text = v.payload.text != nullptr ? v.payload.text : "";
  // The text ends at its first NUL or at v.length, whichever comes first, so an unterminated
  // buffer is not overrun. A null pointer or a length of zero or less gives the empty literal ''.
  std::string_view rest(text, strnlen(text, v.length > 0 ? static_cast<size_t>(v.length) : 0));
  out.put("'");
  while (out.open() && !rest.empty()) {
    // Doubles each quote by sending the text up to and including it, then one more quote. For it's
    // the pieces are ' then it' then ' then s then ', which together read 'it''s'.
    const size_t quote = rest.find('\'');
    if (quote == std::string_view::npos) {
      out.put(rest);
      break;
    }
    out.put(rest.substr(0, quote + 1));
    out.put("'");
    rest.remove_prefix(quote + 1);
  }
  out.put("'");
}

void write_binary(Writer& out, const Value& v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* bytes = v.payload.bytes;
  // The data never reach beyond the buffer.
  const int32_t data = std::min(v.data_length, v.length);
  // A null pointer or a length of zero or less leaves no bytes, and the result is X''.
  const size_t count = bytes != nullptr && data > 0 ? static_cast<size_t>(data) : 0;
  out.put("X'");
  // Collects the digits of 64 bytes per call of the sink instead of calling it for each byte.
  // Digits are added in pairs and the size is even, so the test for a full chunk meets it exactly.
  char chunk[128];
  size_t used = 0;
  for (size_t i = 0; i < count && out.open(); ++i) {
    chunk[used++] = kHex[bytes[i] >> 4];
    chunk[used++] = kHex[bytes[i] & 0xF];
    if (used == sizeof chunk) {
      out.put(std::string_view(chunk, used));
      used = 0;
    }
  }
  // Sends what the last partial chunk holds; put ignores it when the count was a multiple of 64.
  out.put(std::string_view(chunk, used));
  out.put("'");
}

// The fraction as nine digits without their trailing zeros.
void write_fraction(Writer& out, unsigned long fraction) {
  char text[32];
  // The padding keeps the leading zeros that give the digits their place: 1500000 becomes
  // "001500000" and is written as ".0015". A fraction of 0 would leave a lone point, so the caller
  // tests for it first.
  const int n = std::snprintf(text, sizeof text, "%09lu", fraction);
  size_t length = n > 0 ? std::min(static_cast<size_t>(n), sizeof text - 1) : 0;
  while (length > 0 && text[length - 1] == '0') --length;
  out.put(".");
  out.put(std::string_view(text, length));
}

// With the keyword: INTERVAL [-]'fields' FIELD[(precision)][ TO END[(precision)]];
// without it the bare [-]fields.
void write_interval(Writer& out, const Value& v, bool with_keyword) {
  const SQL_INTERVAL_STRUCT& iv = v.payload.interval;
  int32_t kind = 0;
  static_assert(sizeof kind == sizeof iv.interval_type);
  // Copies the raw word into an int, so that a number outside the enumeration can be switched on
  // and reaches the default case.
  std::memcpy(&kind, &iv.interval_type, sizeof kind);
  // year_month and day_second share the storage of one union. All fields are read up front, but
  // only those that belong to kind carry meaning, and the switch below uses no others.
  const unsigned long year = iv.intval.year_month.year;
  const unsigned long month = iv.intval.year_month.month;
  const unsigned long day = iv.intval.day_second.day;
  const unsigned long hour = iv.intval.day_second.hour;
  const unsigned long minute = iv.intval.day_second.minute;
  const unsigned long second = iv.intval.day_second.second;
  const unsigned long fraction = iv.intval.day_second.fraction;
  const int leading = v.leading_precision;
  const int fraction_digits = v.fraction_precision;

  if (with_keyword) out.put("INTERVAL ");
  // The sign stands before the opening quote, not inside it, as in INTERVAL -'5' DAY.
  if (iv.interval_sign == SQL_TRUE) out.put("-");
  if (with_keyword) out.put("'");
  // A zero fraction writes nothing, so five whole seconds read "5" and not "5.".
  const auto seconds = [&] {
    if (fraction != 0) write_fraction(out, fraction);
  };
  const char* first = nullptr;
  const char* last = nullptr;
  // Each case writes its fields and names the qualifier. Only the leading field goes unpadded: one
  // year and two months give "1-02", and 3 days 4:05:06 with a fraction of 500000000 give "3
  // 04:05:06.5". last stays null for an interval of a single field.
  switch (kind) {
    case SQL_IS_YEAR: put_formatted(out, "%lu", year); first = "YEAR"; break;
    case SQL_IS_MONTH: put_formatted(out, "%lu", month); first = "MONTH"; break;
    case SQL_IS_DAY: put_formatted(out, "%lu", day); first = "DAY"; break;
    case SQL_IS_HOUR: put_formatted(out, "%lu", hour); first = "HOUR"; break;
    case SQL_IS_MINUTE: put_formatted(out, "%lu", minute); first = "MINUTE"; break;
    case SQL_IS_SECOND: put_formatted(out, "%lu", second); seconds(); first = "SECOND"; break;
    case SQL_IS_YEAR_TO_MONTH:
      put_formatted(out, "%lu-%02lu", year, month);
      first = "YEAR";
      last = "MONTH";
      break;
    case SQL_IS_DAY_TO_HOUR:
      put_formatted(out, "%lu %02lu", day, hour);
      first = "DAY";
      last = "HOUR";
      break;
    case SQL_IS_DAY_TO_MINUTE:
      put_formatted(out, "%lu %02lu:%02lu", day, hour, minute);
      first = "DAY";
      last = "MINUTE";
      break;
    case SQL_IS_DAY_TO_SECOND:
      put_formatted(out, "%lu %02lu:%02lu:%02lu", day, hour, minute, second);
      seconds();
      first = "DAY";
      last = "SECOND";
      break;
    case SQL_IS_HOUR_TO_MINUTE:
      put_formatted(out, "%lu:%02lu", hour, minute);
      first = "HOUR";
      last = "MINUTE";
      break;
    case SQL_IS_HOUR_TO_SECOND:
      put_formatted(out, "%lu:%02lu:%02lu", hour, minute, second);
      seconds();
      first = "HOUR";
      last = "SECOND";
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      put_formatted(out, "%lu:%02lu", minute, second);
      seconds();
      first = "MINUTE";
      last = "SECOND";
      break;
    default:
      return;
  }
  if (!with_keyword) return;
  out.put("' ");
  out.put(first);
  // SECOND alone carries both precisions in one pair of parentheses, so either one differing from
  // 2 and 6 brings out both: a leading precision of 3 gives SECOND(3,6).
  if (kind == SQL_IS_SECOND) {
    if (leading != 2 || fraction_digits != 6) put_formatted(out, "(%d,%d)", leading, fraction_digits);
  } else if (leading != 2 && leading != 0) {
    // A leading precision of 0 counts as not set and, like the default of 2, is left out; 3 gives
    // DAY(3).
    put_formatted(out, "(%d)", leading);
  }
  if (last == nullptr) return;
  out.put(" TO ");
  out.put(last);
  // Compares the characters, not the pointers. Only a trailing SECOND has a fraction precision to
  // show, as in DAY(3) TO SECOND(2).
  if (std::string_view(last) == "SECOND" && fraction_digits != 6 && fraction_digits != 0) {
    put_formatted(out, "(%d)", fraction_digits);
  }
}

void write_date(Writer& out, const SQL_DATE_STRUCT& d) {
  put_formatted(out, "%04d-%02u-%02u", d.year, d.month, d.day);
}

void write_time(Writer& out, const SQL_TIME_STRUCT& t) {
  put_formatted(out, "%02u:%02u:%02u", t.hour, t.minute, t.second);
}

void write_timestamp(Writer& out, const SQL_TIMESTAMP_STRUCT& ts) {
  put_formatted(out, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                ts.second);
}

}  // namespace

namespace tw {

// The prefixes hold the opening quote and the suffixes the closing one, so a date comes out as
// {d'2024-01-31'}. A caller with brackets of its own must bring the quotes too.
const datetime_brackets odbc_escape_brackets{"{d'", "'}", "{t'", "'}", "{ts'", "'}"};

void value_literal_text(const Value& value, text_sink sink, void* sink_argument) {
  value_literal_text(value, odbc_escape_brackets, sink, sink_argument);
}

void value_literal_text(const Value& value, const datetime_brackets& brackets, text_sink sink,
                        void* sink_argument) {
  Writer out(sink, sink_argument);
  // Tested before the type, because the payload of a null value need not hold anything. Any
  // nonzero indicator means null.
  if (value.null_indicator != 0) {
    out.put("NULL");
    return;
  }
  const Value& v = value;
  switch (v.type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      put_formatted(out, "%d", v.payload.integer);
      break;
    case TW_VALUE_DOUBLE:
      write_double(out, v.payload.dbl);
      break;
    case TW_VALUE_NUMERIC: {
      char text[1024];
      SQLINTEGER length = 0;
      numeric_to_string(&v.payload.numeric, text, sizeof text, &length);
      out.put(text);
      break;
    }
    case TW_VALUE_CHAR:
      write_character(out, v);
      break;
    case TW_VALUE_BINARY:
      write_binary(out, v);
      break;
    case TW_VALUE_DATE:
      out.put(brackets.date_prefix);
      write_date(out, v.payload.date);
      out.put(brackets.date_suffix);
      break;
    case TW_VALUE_TIME:
      out.put(brackets.time_prefix);
      write_time(out, v.payload.time);
      out.put(brackets.time_suffix);
      break;
    case TW_VALUE_TIMESTAMP:
      out.put(brackets.timestamp_prefix);
      write_timestamp(out, v.payload.timestamp);
      out.put(brackets.timestamp_suffix);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      // The braces make the interval literal an ODBC escape, as in {INTERVAL '5' DAY}. The
      // caller's brackets apply to dates, times and timestamps only.
      out.put("{");
      write_interval(out, v, true);
      out.put("}");
      break;
    case TW_VALUE_NULL_LITERAL:
      out.put(" NULL ");
      break;
    case TW_VALUE_BIGINT: {
      char text[TW_BIGINT_TEXT_SIZE];
      out.put(bigint_to_string(v.payload.big, text));
      break;
    }
    // Types without a literal form here, such as the long ones, write nothing and leave the sink
    // uncalled.
    default:
      break;
  }
}

// Looks at neither the type nor the null indicator: the caller must pass a value whose payload is
// an interval.
void interval_literal_text(const Value& value, bool with_keyword, text_sink sink,
                           void* sink_argument) {
  Writer out(sink, sink_argument);
  write_interval(out, value, with_keyword);
}

}  // namespace tw
