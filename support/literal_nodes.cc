// The literal makers of the SQL parser: value nodes for the literals of every
// SQL type, interval literals checked against their qualifier, and parameter
// marker nodes.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/tw_literal.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "support/tw_numeric.h"

namespace {

// Parts of a number longer than this cannot be a numeric anyway; the bound
// keeps every count computed from them inside int32.
constexpr std::size_t kLongestDigits = 1u << 24;

// Turns literal tokens and digit strings into value nodes allocated from a memory handle. The C
// entry points at the end choose a maker by token kind or by the number of digits, and the makers
// lean on the small text readers in front of them. An interval goes through a fixed chain: qualify
// finds the type and precisions, fill sorts the digits into Fields, in_range and then
// within_precisions check them, and only then is a node made. No state is kept between calls. NULL
// answers both a rejected literal and a failed allocation, so a caller cannot tell the two apart.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers -1 for a character that is no hex digit. make_binary tests for a negative result, so the
// failure value has to stay below 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// NULL reads as empty text here. A caller that must tell a missing part from an empty one, as
// MakeNumeric does, has to test the pointer itself.
std::string_view text_of(const char* text) { return text != nullptr ? text : ""; }

// A cleared value node of the type.
Value* new_value(tw_mem_handle* handle, int32_t type) {
  auto* v = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, handle));
  // Only the type is set; payload, lengths and precisions are left to the caller.
  if (v != nullptr) v->type = type;
  return v;
}

// Blanks, a sign and digits from p onward, taken modulo 2^32; p moves past
// what was read.
int32_t read_number(const char*& p) {
  while (is_blank(*p)) ++p;
  bool negative = false;
  // The sign is consumed even when no digit follows it, and the result is then 0.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t value = 0;
  // Unsigned arithmetic makes the wrap well defined where int32 would overflow: 4294967297 comes
  // out as 1.
  for (; is_digit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// The double of decimal text: blanks, a sign, digits with at most one point,
// then an exponent when one follows the mantissa. The digits are handed to
// strtod with an exponent and no radix character, so the process's locale
// cannot change the reading.
double read_double(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  // Goes down by one for each fraction digit and then takes in the written exponent. For 12.50e3
  // the digits are 1250 and the count is -2; adding 3 gives 1250e1, which strtod reads as 12500.
  long long exponent = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) digits += text[i];
  bool any_digit = !digits.empty();
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      digits += text[i];
      --exponent;
      any_digit = true;
    }
  }
  // Blank text, a lone sign or a lone point is 0, whatever follows it.
  if (!any_digit) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // j runs ahead of i so that an exponent mark without digits is ignored: 5e and 5e+ both read
    // as 5.
    std::size_t j = i + 1;
    bool exponent_negative = false;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) exponent_negative = text[j++] == '-';
    if (j < text.size() && is_digit(text[j])) {
      long long written = 0;
      for (; j < text.size() && is_digit(text[j]); ++j) {
        // Far beyond any double's range; saturating keeps it finite.
        if (written < 1000000000LL) written = written * 10 + (text[j] - '0');
      }
      exponent += exponent_negative ? -written : written;
    }
  }
  const std::string number =
      (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  return std::strtod(number.c_str(), nullptr);
}

Value* make_double(double d, tw_mem_handle* handle) {
  Value* v = new_value(handle, TW_VALUE_DOUBLE);
  if (v != nullptr) v->payload.dbl = d;
  return v;
}

Value* make_integer(int32_t n, tw_mem_handle* handle) {
  Value* v = new_value(handle, TW_VALUE_INTEGER);
  if (v != nullptr) v->payload.integer = n;
  return v;
}

// The digits as a numeric at the scale; NULL when they do not fit one.
Value* make_numeric(const std::string& digits, std::size_t precision, std::size_t scale,
                    tw_mem_handle* handle) {
  // Has to come before the casts to int below, which could cut a larger size down to a wrong
  // number.
  if (precision > kLongestDigits || scale > kLongestDigits) return nullptr;
  SQL_NUMERIC_STRUCT num{};
  // Converted into a local first, so digits that do not fit leave no unused node on the handle.
  if (string_to_numeric(digits.c_str(), &num, static_cast<int>(precision),
                        static_cast<int>(scale)) != 0) {
    return nullptr;
  }
  Value* v = new_value(handle, TW_VALUE_NUMERIC);
  if (v == nullptr) return nullptr;
  v->precision = static_cast<int32_t>(precision);
  v->scale = static_cast<int32_t>(scale);
  v->payload.numeric = num;
  return v;
}

// 'text': the characters between the opening quote and the last character,
// inline in the node. The record is cleared apart from the text pointer, the
// owning handle included.
Value* make_character(std::string_view token, tw_mem_handle* handle) {
  // The token 'abc' has 5 characters, so count is 3 and the node gets room for 4, the last one for
  // the terminating zero. A token of fewer than two characters gives an empty value.
  const std::size_t count = token.size() >= 2 ? token.size() - 2 : 0;
  // Leaves room for the terminator: count + 1 must still fit an int32.
  if (count >= static_cast<std::size_t>(INT32_MAX)) return nullptr;
  Value* v = NewValue(handle, static_cast<int32_t>(count) + 1);
  if (v == nullptr) return nullptr;
  // Saved before the whole record is overwritten, since the assignment below would otherwise lose
  // the address of the inline text.
  char* const buffer = v->payload.text;
  Value cleared{};
  cleared.kind = TW_KIND_VALUE;
  cleared.type = TW_VALUE_CHAR;
  cleared.length = static_cast<int32_t>(count);
  cleared.inline_data = 1;
  cleared.payload.text = buffer;
  *v = cleared;
  // The characters are copied as they stand, so a doubled quote inside the token remains two
  // characters.
  if (count > 0) std::memcpy(buffer, token.data() + 1, count);
  buffer[count] = '\0';
  return v;
}

Value* make_bit(std::string_view token, tw_mem_handle* handle) {
  // The digit comes after the letter and the opening quote, at index 2 in B'1'.
  if (token.size() < 3 || (token[2] != '0' && token[2] != '1')) return nullptr;
  Value* v = new_value(handle, TW_VALUE_BIT);
  if (v != nullptr) v->payload.integer = token[2] - '0';
  return v;
}

// X'hex' or 0xhex. An odd digit count reads as if a 0 stood in front.
Value* make_binary(std::string_view token, tw_mem_handle* handle) {
  // Two characters precede the digits in both forms. X'ABC' gives 4 here and 3 once the closing
  // quote is taken off; 0xABC gives 3 at once. Either way the value needs 2 bytes.
  std::size_t count = token.size() >= 2 ? token.size() - 2 : 0;
  // The quoted form ends in its closing quote; the scanner keeps the X as
  // written, in either case.
  if (count > 0 && (token[0] == 'X' || token[0] == 'x')) --count;
  const std::size_t size = (count + 1) / 2;
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  // An empty literal such as X'' still gets a block, of one byte, while its length is 0.
  auto* bytes = static_cast<unsigned char*>(tw_mem_alloc(handle, size > 0 ? size : 1));
  if (bytes == nullptr) return nullptr;
  // The digit at position i of the digit run, with the assumed leading 0.
  const std::size_t first = count % 2 == 1 ? 1 : 2;
  const std::size_t end = 2 + count;
  auto digit_at = [&](std::size_t i) {
    if (i == 1 && first == 1) return 0;
    return i < end ? hex_value(token[i]) : -1;
  };
  std::size_t produced = 0;
  // With an odd count the walk starts at index 1, where digit_at answers 0 instead of reading the
  // prefix, so X'ABC' yields the bytes 0A and BC. A character that is no hex digit in the high
  // place ends the value early, which is why the length is taken from produced and not from size.
  for (std::size_t i = first; produced < size; i += 2) {
    const int high = digit_at(i);
    if (high < 0) break;
    const int low = digit_at(i + 1);
    bytes[produced++] = static_cast<unsigned char>(low < 0 ? high : high * 16 + low);
  }
  Value* v = new_value(handle, TW_VALUE_BINARY);
  if (v == nullptr) {
    // No node refers to the bytes yet, so they are given back here instead of staying on the
    // handle until its release.
    tw_mem_free(handle, bytes);
    return nullptr;
  }
  v->payload.bytes = bytes;
  v->length = v->data_length = static_cast<int32_t>(produced);
  return v;
}

// Reads the fields of a date, time or timestamp literal after its first
// quote: each further field is the number after the next separator.
class DatetimeReader {
 public:
  // If the text has no quote, p_ starts at the terminating zero and each field reads as 0.
  explicit DatetimeReader(const char* text) : p_(text), end_(text + std::strlen(text)) {
    const char* quote = std::strchr(text, '\'');
    p_ = quote != nullptr ? quote + 1 : end_;
  }
  int32_t first() { return read_number(p_); }
  // The search starts where the last read stopped, so fields must be asked for in the order of the
  // text. After a missing separator p_ stays at the end, and the later fields are 0 as well.
  int32_t after(char separator) {
    const char* s = std::strchr(p_, separator);
    if (s == nullptr) {
      p_ = end_;
      return 0;
    }
    p_ = s + 1;
    return read_number(p_);
  }

 private:
  const char* p_;
  const char* end_;
};

// For DATE '2024-03-09' the reader gives 2024, then 3 and 9 after the two hyphens. Each call moves
// the reader, so the three reads cannot change places.
Value* make_date(const char* text, tw_mem_handle* handle) {
  DatetimeReader r(text);
  SQL_DATE_STRUCT d{};
  d.year = static_cast<SQLSMALLINT>(r.first());
  d.month = static_cast<SQLUSMALLINT>(r.after('-'));
  d.day = static_cast<SQLUSMALLINT>(r.after('-'));
  Value* v = new_value(handle, TW_VALUE_DATE);
  if (v != nullptr) v->payload.date = d;
  return v;
}

// The seconds may be left out: TIME '10:30' has no second colon, and second becomes 0.
Value* make_time(const char* text, tw_mem_handle* handle) {
  DatetimeReader r(text);
  SQL_TIME_STRUCT t{};
  t.hour = static_cast<SQLUSMALLINT>(r.first());
  t.minute = static_cast<SQLUSMALLINT>(r.after(':'));
  t.second = static_cast<SQLUSMALLINT>(r.after(':'));
  Value* v = new_value(handle, TW_VALUE_TIME);
  if (v != nullptr) v->payload.time = t;
  return v;
}

// When the quoted text is a date alone there is no blank to find, so hour, minute and second come
// out as 0.
Value* make_timestamp(const char* text, tw_mem_handle* handle) {
  DatetimeReader r(text);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(r.first());
  ts.month = static_cast<SQLUSMALLINT>(r.after('-'));
  ts.day = static_cast<SQLUSMALLINT>(r.after('-'));
  // The number read after the blank skips the further blanks itself.
  ts.hour = static_cast<SQLUSMALLINT>(r.after(' '));
  ts.minute = static_cast<SQLUSMALLINT>(r.after(':'));
  ts.second = static_cast<SQLUSMALLINT>(r.after(':'));
  Value* v = new_value(handle, TW_VALUE_TIMESTAMP);
  if (v != nullptr) v->payload.timestamp = ts;
  return v;
}

// ---- Interval literals ----

enum IntervalType : int32_t {
  // The values are the ODBC interval codes themselves, which lets MakeInterval cast a type
  // straight to SQLINTERVAL. None of them is 0, so 0 is free to mean no type.
  kYear = SQL_IS_YEAR,
  kMonth = SQL_IS_MONTH,
  kDay = SQL_IS_DAY,
  kHour = SQL_IS_HOUR,
  kMinute = SQL_IS_MINUTE,
  kSecond = SQL_IS_SECOND,
  kYearToMonth = SQL_IS_YEAR_TO_MONTH,
  kDayToHour = SQL_IS_DAY_TO_HOUR,
  kDayToMinute = SQL_IS_DAY_TO_MINUTE,
  kDayToSecond = SQL_IS_DAY_TO_SECOND,
  kHourToMinute = SQL_IS_HOUR_TO_MINUTE,
  kHourToSecond = SQL_IS_HOUR_TO_SECOND,
  kMinuteToSecond = SQL_IS_MINUTE_TO_SECOND
};

// leading and fraction are the largest digit counts allowed. They start at the defaults 2 and 6,
// which qualify replaces only by numbers other than 0.
struct Qualified {
  int32_t type = 0;  // 0: the qualifier names no interval type
  int32_t leading = 2;
  int32_t fraction = 6;
};

// A pair that is not listed, such as MINUTE to HOUR or YEAR to DAY, gives 0, and MakeInterval then
// answers NULL.
int32_t range_type(int32_t start, int32_t end) {
  struct Pair {
    int32_t start, end, type;
  };
  // Seconds at the end of a range are TW_FIELD_END_SECOND, while qualify knows a lone second as
  // TW_FIELD_SINGLE_SECOND. Mixing up the two makes the lookup fail.
  static constexpr Pair kPairs[] = {
      {TW_FIELD_YEAR, TW_FIELD_YEAR, kYear},
      {TW_FIELD_YEAR, TW_FIELD_MONTH, kYearToMonth},
      {TW_FIELD_MONTH, TW_FIELD_MONTH, kMonth},
      {TW_FIELD_DAY, TW_FIELD_DAY, kDay},
      {TW_FIELD_DAY, TW_FIELD_HOUR, kDayToHour},
      {TW_FIELD_DAY, TW_FIELD_MINUTE, kDayToMinute},
      {TW_FIELD_DAY, TW_FIELD_END_SECOND, kDayToSecond},
      {TW_FIELD_HOUR, TW_FIELD_HOUR, kHour},
      {TW_FIELD_HOUR, TW_FIELD_MINUTE, kHourToMinute},
      {TW_FIELD_HOUR, TW_FIELD_END_SECOND, kHourToSecond},
      {TW_FIELD_MINUTE, TW_FIELD_MINUTE, kMinute},
      {TW_FIELD_MINUTE, TW_FIELD_END_SECOND, kMinuteToSecond},
  };
  for (const Pair& p : kPairs) {
    if (p.start == start && p.end == end) return p.type;
  }
  return 0;
}

// A single field takes precedence over start and end. If neither form is complete, the type stays
// 0.
Qualified qualify(const sql_interval_qualifier& q) {
  Qualified r;
  if (q.single != nullptr) {
    const sql_interval_field& f = *q.single;
    if (f.precision != 0) r.leading = f.precision;
    switch (f.field) {
      case TW_FIELD_YEAR: r.type = kYear; break;
      case TW_FIELD_MONTH: r.type = kMonth; break;
      case TW_FIELD_DAY: r.type = kDay; break;
      case TW_FIELD_HOUR: r.type = kHour; break;
      case TW_FIELD_MINUTE: r.type = kMinute; break;
      case TW_FIELD_SINGLE_SECOND:
        r.type = kSecond;
        // A lone second can carry two numbers: 3 and 2 allow three digits before the point and two
        // after it. The precision given here replaces the one taken from the field above.
        if (f.precision_scale != nullptr) {
          if (f.precision_scale->precision != 0) r.leading = f.precision_scale->precision;
          if (f.precision_scale->scale != 0) r.fraction = f.precision_scale->scale;
        }
        break;
      default: break;
    }
    return r;
  }
  if (q.start == nullptr || q.end == nullptr) return r;
  if (q.start->precision != 0) r.leading = q.start->precision;
  r.type = range_type(q.start->field, q.end->field);
  // The fraction precision belongs to the end field, the leading one to the start field, and only
  // a range that ends in seconds has the former.
  if (q.end->field == TW_FIELD_END_SECOND && q.end->precision != 0) r.fraction = q.end->precision;
  return r;
}

// fill writes only the fields that the text supplies, so a short literal relies on these zeros: 5
// as YEAR TO MONTH is 5 years and 0 months.
struct Fields {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
};

// Second and nanoseconds of the seconds value; false when it is no count of
// seconds that the 32-bit field holds.
bool read_seconds(const Value& seconds, Fields& f) {
  const double s = get_double_from_value(&seconds);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The cast
  // to 32 bits below depends on this bound.
  if (!(s >= 0.0 && s < 4294967296.0)) return false;
  const double whole = std::trunc(s);
  f.second = static_cast<uint32_t>(whole);
  // Scaled one digit further and rounded up before the cut, so that a
  // fraction the double holds just below its decimal value keeps its digits.
  const double scaled = std::ceil((s - whole) * 1e10);
  // For 5.3 the remainder is just below 0.3. Rounded up at 1e10 it is 3000000000, and a tenth of
  // that is 300000000, where a cut at 1e9 would give 299999999. The 64-bit step is needed because
  // scaled can reach 1e10; the fraction is then 1000000000, which in_range refuses.
  f.fraction = static_cast<uint32_t>(static_cast<uint64_t>(scaled) / 10);
  return true;
}

// Fills the fields from the parts of the text; false for a shape the type
// does not accept.
bool fill(int32_t type, const sql_interval_digits& d, Fields& f) {
  // count covers the numbers in first and second; a seconds value comes separately in d.seconds
  // and is not part of it.
  const int32_t n = d.count;
  const bool frac = d.seconds != nullptr;
  const bool day_part = d.day_part != 0;
  const bool year_month = d.year_month != 0;
  const auto first = static_cast<uint32_t>(d.first);
  const auto second = static_cast<uint32_t>(d.second);
  const bool one = n == 1 && !frac;
  const bool two = n == 2 && !frac;

  // A flag that the type cannot use is refused even where the count alone would pass: one number
  // with day_part set is no HOUR interval.
  if (year_month && type != kYearToMonth && type != kMonth) return false;
  const bool day_type = type == kDayToHour || type == kDayToMinute || type == kDayToSecond;
  if (day_part && !day_type) return false;

  switch (type) {
    // These cases store the number before they report whether the shape was right, so the fields
    // are meaningful only when fill returns true.
    case kYear: f.year = first; return one;
    case kMonth: f.month = first; return one;
    case kDay: f.day = first; return one;
    case kHour: f.hour = first; return one;
    case kMinute: f.minute = first; return one;
    case kSecond:
      // Seconds are accepted as a plain number or as a seconds value with no number in front of
      // it.
      if (one) {
        f.second = first;
        return true;
      }
      return n == 0 && frac && read_seconds(*d.seconds, f);
    case kYearToMonth:
      if (one) {
        f.year = first;
        return true;
      }
      // Two numbers are not enough by themselves; year_month must mark them as years and months.
      if (two && year_month) {
        f.year = first;
        f.month = second;
        return true;
      }
      return false;
    case kDayToHour:
    case kDayToMinute:
    case kDayToSecond:
      // A single number is the days, unless day_part is set. Then the days are in d.day and the
      // number is the hours: day 3 with first 4 means 3 days and 4 hours.
      if (one) {
        if (day_part) {
          f.day = static_cast<uint32_t>(d.day);
          f.hour = first;
        } else {
          f.day = first;
        }
        return true;
      }
      // From here on day, hour and minute are all required. Day 3, the numbers 4 and 5 and a
      // seconds value of 6.5 give 3 days, 4 hours, 5 minutes, 6 seconds and a fraction of
      // 500000000, which only DAY TO SECOND accepts.
      if (type == kDayToHour || !day_part || n != 2) return false;
      f.day = static_cast<uint32_t>(d.day);
      f.hour = first;
      f.minute = second;
      if (!frac) return true;
      return type == kDayToSecond && read_seconds(*d.seconds, f);
    case kHourToMinute:
    case kHourToSecond:
      if (one) {
        f.hour = first;
        return true;
      }
      // One number together with a seconds value also ends here, because one is true only when no
      // seconds value was given.
      if (n != 2) return false;
      f.hour = first;
      f.minute = second;
      if (!frac) return true;
      return type == kHourToSecond && read_seconds(*d.seconds, f);
    case kMinuteToSecond:
      if (one) {
        f.minute = first;
        return true;
      }
      // Here the seconds can be the second number or a seconds value: 5 and 30 mean 5 minutes 30
      // seconds in both forms.
      if (two) {
        f.minute = first;
        f.second = second;
        return true;
      }
      f.minute = first;
      return n == 1 && frac && read_seconds(*d.seconds, f);
    default: return false;
  }
}

// Ordered from the longest unit to the shortest. in_range compares the enumerators with <=, so
// their order must not change.
enum class Leading { year, month, day, hour, minute, second };

Leading leading_field(int32_t type) {
  switch (type) {
    case kYear:
    case kYearToMonth: return Leading::year;
    case kMonth: return Leading::month;
    case kDay:
    case kDayToHour:
    case kDayToMinute:
    case kDayToSecond: return Leading::day;
    case kHour:
    case kHourToMinute:
    case kHourToSecond: return Leading::hour;
    case kMinute:
    case kMinuteToSecond: return Leading::minute;
    default: return Leading::second;
  }
}

bool has_seconds(int32_t type) {
  return type == kSecond || type == kDayToSecond || type == kHourToSecond ||
         type == kMinuteToSecond;
}

// Every field after the leading one within its range; the leading field is
// unbounded. Fields the type does not hold are 0 and pass.
bool in_range(int32_t type, const Fields& f) {
  const Leading lead = leading_field(type);
  // Twelve months would make another year, so months under years end at 11.
  if (lead == Leading::year) return f.month <= 11;
  if (lead == Leading::month) return true;
  if (lead == Leading::day && f.hour > 23) return false;
  // True for day and for hour as the leading field. As HOUR TO MINUTE, 30 hours 59 minutes passes
  // and 30 hours 60 minutes does not.
  if (lead <= Leading::hour && f.minute > 59) return false;
  if (lead <= Leading::minute && f.second > 59) return false;
  return f.fraction < 1000000000u;
}

// Zero counts as one digit, so it fits any leading precision of at least 1.
int32_t digit_count(uint32_t v) {
  int32_t digits = 1;
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

// Significant digits of a fraction below 10^9 in its nine-digit form.
int32_t fraction_digits(uint32_t fraction) {
  // The loop below would never end on 0, since 0 divided by 10 stays 0.
  if (fraction == 0) return 0;
  // 120000000 drops seven zeros and has 2 digits; 1000, which stands for .000001, drops three and
  // has 6.
  int32_t digits = 9;
  for (; fraction % 10 == 0; fraction /= 10) --digits;
  return digits;
}

// Has to run after in_range, because fraction_digits counts correctly only for fractions below
// 10^9.
bool within_precisions(int32_t type, const Fields& f, const Qualified& q) {
  uint32_t lead = 0;
  switch (leading_field(type)) {
    case Leading::year: lead = f.year; break;
    case Leading::month: lead = f.month; break;
    case Leading::day: lead = f.day; break;
    case Leading::hour: lead = f.hour; break;
    case Leading::minute: lead = f.minute; break;
    case Leading::second: lead = f.second; break;
  }
  // 99 days fit the default precision of 2, while 100 days need 3 digits and are refused.
  if (digit_count(lead) > q.leading) return false;
  return !has_seconds(type) || fraction_digits(f.fraction) <= q.fraction;
}

// The makers are C entry points: a failed allocation inside one (the texts
// of numbers are built in std::string) answers NULL, as a full handle does.
template <typename Make>
auto no_throw(Make make) noexcept -> decltype(make()) {
  // Without the catch, an exception reaching the noexcept boundary would end the process.
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

Value* MakeLiteral(int32_t token_kind, const char* text, tw_mem_handle* handle) {
  // The return type is spelled out because the branches return both Value* and nullptr, from which
  // a lambda cannot deduce one type.
  return no_throw([&]() -> Value* {
    const char* const t = text != nullptr ? text : "";
    switch (token_kind) {
      case TW_LITERAL_USER: return new_value(handle, TW_VALUE_USER);
      case TW_LITERAL_CHAR: return make_character(t, handle);
      case TW_LITERAL_BIT: return make_bit(t, handle);
      case TW_LITERAL_BINARY: return make_binary(t, handle);
      case TW_LITERAL_DATE: return make_date(t, handle);
      case TW_LITERAL_TIME: return make_time(t, handle);
      case TW_LITERAL_TIMESTAMP: return make_timestamp(t, handle);
      case TW_LITERAL_CURRENT_TIMESTAMP: return new_value(handle, TW_VALUE_CURRENT_TIMESTAMP);
      case TW_LITERAL_CURRENT_TIME: return new_value(handle, TW_VALUE_CURRENT_TIME);
      case TW_LITERAL_CURRENT_DATE: return new_value(handle, TW_VALUE_CURRENT_DATE);
      default: return nullptr;
    }
  });
}

// The text is not read. A kind other than the two tested here still yields a node, of type 0 and
// without the precision, where MakeLiteral answers NULL for a kind it does not know.
Value* MakeLiteralWithPrec(int32_t token_kind, const char* /*text*/, int32_t precision,
                           tw_mem_handle* handle) {
  return no_throw([&]() -> Value* {
    int32_t type = 0;
    if (token_kind == TW_LITERAL_CURRENT_TIMESTAMP) type = TW_VALUE_CURRENT_TIMESTAMP;
    if (token_kind == TW_LITERAL_CURRENT_TIME) type = TW_VALUE_CURRENT_TIME;
    Value* v = new_value(handle, type);
    if (v != nullptr && type != 0) v->precision = precision;
    return v;
  });
}

// Six characters cannot overflow an int32. Longer text becomes a numeric through MakeNumeric, so
// 1234567 gets precision 7 and scale 0. The length decides, not the value: leading zeros count.
Value* MakeInteger(const char* digits, tw_mem_handle* handle) {
  return no_throw([&]() -> Value* {
    if (text_of(digits).size() <= 6) return make_integer(ConvertToInteger(digits), handle);
    return MakeNumeric(digits, nullptr, handle);
  });
}

// A NULL part was not given at all, which differs from an empty one: 12 with a NULL fraction
// becomes an integer, 12 with an empty fraction a double.
Value* MakeNumeric(const char* integer_digits, const char* fraction_digits,
                   tw_mem_handle* handle) {
  return no_throw([&]() -> Value* {
    if (integer_digits == nullptr && fraction_digits == nullptr) return new_value(handle, 0);
    const std::string_view whole = text_of(integer_digits);
    const std::string_view fraction = text_of(fraction_digits);
    if (integer_digits == nullptr) {
      if (fraction.size() <= 6) {
        std::string text(".");
        text += fraction;
        return make_double(read_double(text), handle);
      }
      // The seven digits 1234567 after the point get scale 7 and precision 10.
      return make_numeric(std::string(fraction), fraction.size() + 3, fraction.size(), handle);
    }
    if (fraction_digits == nullptr) {
      if (whole.size() <= 6) return make_integer(ConvertToInteger(integer_digits), handle);
      return make_numeric(std::string(whole), whole.size(), 0, handle);
    }
    // Two short parts have at most twelve digits together, which a double can hold without losing
    // a decimal digit.
    if (whole.size() <= 6 && fraction.size() <= 6) {
      std::string text(whole);
      text += '.';
      text += fraction;
      return make_double(read_double(text), handle);
    }
    // The point is dropped and the scale remembers its place: 1234567 and 89 become 123456789 with
    // scale 2 and precision 11.
    return make_numeric(std::string(whole) + std::string(fraction),
                        whole.size() + fraction.size() + 2, fraction.size(), handle);
  });
}

Value* MakeFloat(const char* text, tw_mem_handle* handle) {
  return no_throw([&]() -> Value* {
    return make_double(read_double(text_of(text)), handle);
  });
}

Value* MakeNull(tw_mem_handle* handle) { return new_value(handle, TW_VALUE_NULL_LITERAL); }

// Reading stops at the first character that is no digit, so 12abc gives 12. Text without digits,
// or NULL, gives 0.
int32_t ConvertToInteger(const char* text) {
  const char* p = text != nullptr ? text : "";
  return read_number(p);
}

sql_parameter_marker* MakeDynamic(int32_t number, tw_mem_handle* handle) {
  auto* marker = static_cast<sql_parameter_marker*>(
      newNode(TW_NODE_SIZE_PARAMETER_MARKER, TW_KIND_PARAMETER_MARKER, handle));
  if (marker != nullptr) marker->number = number;
  return marker;
}

Value* MakeInterval(int32_t sign, const sql_interval_digits* digits,
                    const sql_interval_qualifier* qualifier, tw_mem_handle* handle) {
  return no_throw([&]() -> Value* {
    if (digits == nullptr || qualifier == nullptr) return nullptr;
    const Qualified q = qualify(*qualifier);
    if (q.type == 0) return nullptr;
    Fields f;
    if (!fill(q.type, *digits, f) || !in_range(q.type, f) || !within_precisions(q.type, f, q)) {
      return nullptr;
    }
    // Decides both the node type and the member of the intval union, so the two agree for whoever
    // reads the node.
    const bool year_month = q.type == kYear || q.type == kMonth || q.type == kYearToMonth;
    Value* v = new_value(handle, year_month ? TW_VALUE_YEAR_MONTH_INTERVAL
                                            : TW_VALUE_DAY_TIME_INTERVAL);
    if (v == nullptr) return nullptr;
    // The effective precisions are stored: where the qualifier gave none, the node shows 2 and 6.
    v->leading_precision = q.leading;
    v->fraction_precision = q.fraction;
    SQL_INTERVAL_STRUCT& iv = v->payload.interval;
    iv.interval_type = static_cast<SQLINTERVAL>(q.type);
    // The fields are unsigned, so the sign is held apart from them. Only the character '-' makes
    // the interval negative.
    iv.interval_sign = sign == '-' ? SQL_TRUE : SQL_FALSE;
    if (year_month) {
      iv.intval.year_month.year = f.year;
      iv.intval.year_month.month = f.month;
    } else {
      iv.intval.day_second.day = f.day;
      iv.intval.day_second.hour = f.hour;
      iv.intval.day_second.minute = f.minute;
      iv.intval.day_second.second = f.second;
      iv.intval.day_second.fraction = f.fraction;
    }
    return v;
  });
}

}  // extern "C"
