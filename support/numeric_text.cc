// Numerics to and from decimal text.
#include <cctype>
#include <cstring>
#include <string_view>

#include "support/numeric_internal.h"
#include "support/tw_string.h"

namespace tw::numeric {
namespace {

// The parts of a number text: blanks, a sign, whole digits, at most one
// point and fraction digits; anything after them is not read.
struct NumberText {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
};

// The parts are views into text, so they last only as long as it does. Null text, or text without
// digits, gives empty parts, which the callers read as zero.
NumberText scan(const char* text) {
  NumberText n;
  if (text == nullptr) return n;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-' || *p == '+') n.negative = *p++ == '-';
  const char* start = p;
  while (*p >= '0' && *p <= '9') ++p;
  n.whole = std::string_view(start, static_cast<std::size_t>(p - start));
  if (*p == '.') {
    start = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    n.fraction = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  return n;
}

// value = value * 10 + digit for each digit; false once it passes 2^128 - 1.
bool append_digits(u128& value, std::string_view digits) {
  for (char c : digits) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With a limit of
    // 255 and digit 6, (255 - 6) / 10 is 24: 24 passes and becomes 246, while 25 would become 256
    // and is refused.
    if (value > (kMaxMagnitude - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool append_zeros(u128& value, std::size_t count) {
  // Zero stays zero however many places are added, so it ends the loop at once.
  for (std::size_t i = 0; i < count && value != 0; ++i) {
    if (value > kMaxMagnitude / 10) return false;
    value *= 10;
  }
  return true;
}

// Places the point by comparing the scale with the digit count: digits 12345 give 123.45 at scale
// 2, 0.0012345 at scale 7 and 1234500 at scale -2. out must have room for kTextSize characters.
std::size_t format(const SQL_NUMERIC_STRUCT& num, char* out) {
  const Unpacked u = unpack(num);
  char digits[40];
  const std::size_t count = decimal_digits(u.magnitude, digits);
  char* p = out;
  if (u.magnitude == 0) {
    *p++ = '0';
  } else {
    if (u.negative) *p++ = '-';
    if (u.scale <= 0) {
      std::memcpy(p, digits, count);
      p += count;
      std::memset(p, '0', static_cast<std::size_t>(-u.scale));
      p += -u.scale;
    } else {
      const auto scale = static_cast<std::size_t>(u.scale);
      if (scale < count) {
        std::memcpy(p, digits, count - scale);
        p += count - scale;
        *p++ = '.';
        std::memcpy(p, digits + count - scale, scale);
        p += scale;
      } else {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', scale - count);
        p += scale - count;
        std::memcpy(p, digits, count);
        p += count;
      }
      while (p[-1] == '0') --p;
      // The loop above stops at the point at the latest, so zeros of the whole part survive: 10000
      // at scale 2 is written 100.00 and ends as 100.
      if (p[-1] == '.') --p;
    }
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

}  // namespace
}  // namespace tw::numeric

using namespace tw::numeric;

extern "C" {

int numeric_to_string(const SQL_NUMERIC_STRUCT* num, char* buffer, SQLINTEGER buffer_length,
                      SQLINTEGER* length_out) {
  char text[kTextSize] = "0";
  if (num != nullptr) format(*num, text);
  return copy_str_bufferl(buffer, buffer_length, length_out, text);
}

// Keeps every fraction digit and adds their count to scale, so scale acts as a further division by
// a power of ten: "12.50" with scale 0 is stored as 1250 at scale 2, with scale 3 as 1250 at scale
// 5. On overflow num is not written.
int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* num, int precision, int scale) {
  const NumberText n = scan(text);
  u128 magnitude = 0;
  if (!append_digits(magnitude, n.whole) || !append_digits(magnitude, n.fraction)) {
    return TW_NUMERIC_OVERFLOW;
  }
  // Checked before the count is made an int, however long the text.
  if (n.fraction.size() > static_cast<std::size_t>(kMaxScale - kMinScale)) {
    return TW_NUMERIC_OVERFLOW;
  }
  const int stored_scale = scale + static_cast<int>(n.fraction.size());
  if (!scale_fits(stored_scale)) return TW_NUMERIC_OVERFLOW;
  if (num != nullptr) pack(num, precision, stored_scale, n.negative, magnitude);
  return 0;
}

// Stores at exactly the given scale, cutting surplus digits without rounding: "12.345" becomes
// 1234 at scale 2 and 123450 at scale 4.
int create_numeric(const char* text, SQL_NUMERIC_STRUCT* num, int precision, int scale) {
  if (!scale_fits(scale)) return TW_NUMERIC_OVERFLOW;
  const NumberText n = scan(text);
  u128 magnitude = 0;
  if (scale >= 0) {
    const auto wanted = static_cast<std::size_t>(scale);
    const std::string_view kept = n.fraction.substr(0, wanted);
    if (!append_digits(magnitude, n.whole) || !append_digits(magnitude, kept) ||
        !append_zeros(magnitude, wanted - kept.size())) {
      return TW_NUMERIC_OVERFLOW;
    }
  } else {
    // A negative scale drops that many whole digits and ignores the fraction: "1299" at scale -2
    // stores 12, and "99" stores 0.
    const auto dropped = static_cast<std::size_t>(-scale);
    const std::string_view whole =
        n.whole.size() > dropped ? n.whole.substr(0, n.whole.size() - dropped) : std::string_view();
    if (!append_digits(magnitude, whole)) return TW_NUMERIC_OVERFLOW;
  }
  if (num != nullptr) pack(num, precision, scale, n.negative, magnitude);
  return 0;
}

}  // extern "C"
