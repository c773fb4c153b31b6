// The converters of engine Values to the application's numeric C types: the
// signed and unsigned integers of every width, the bit, the two floating
// types and SQL_NUMERIC_STRUCT, with "22003" for a number that does not fit,
// "22018" for text that is no number and "01S07" for a dropped fraction.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "sqlengine/odbc/value_conversion.h"
#include "sqlengine/odbc/value_conversion_internal.h"
#include "support/tw_bigint.h"
#include "support/tw_literal.h"
#include "support/tw_numeric.h"

namespace tw::odbc::conversion {

namespace {

using u128 = unsigned __int128;

// These two test plain ASCII characters, so the locale has no say in what counts as a blank or a
// digit in a number's text.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Checks the shape of a number before a parser sees it: optional sign, digits with at most one
// point, and an exponent where the caller allows it. Gives back an owned copy without the outer
// blanks, so callers can hand its c_str() to the parsers. The result is empty for blank text, for
// text over kMaxNumberText and for anything left over after the number.
std::optional<std::string> number_text(const Value& v, bool allow_exponent) {
  const std::string_view all = text_of(v);
  std::size_t begin = 0;
  std::size_t end = all.size();
  while (begin < end && is_blank(all[begin])) ++begin;
  while (end > begin && is_blank(all[end - 1])) --end;
  const std::string_view t = all.substr(begin, end - begin);
  if (t.empty() || t.size() > kMaxNumberText) return std::nullopt;
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  // Digits on both sides of the point go into one count, so "5." and ".5" pass while "." and "+"
  // are refused below.
  std::size_t digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) ++digits;
  }
  if (digits == 0) return std::nullopt;
  // With allow_exponent false the "e3" of "1e3" stays unread and the length check at the end
  // refuses the text. With it true, "1e" and "1e+" are refused for having no exponent digits.
  if (allow_exponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // The scan must have reached the end: "12 3" stops at index 2 of 4 and is refused, since only
  // the outer blanks were trimmed.
  if (i != t.size()) return std::nullopt;
  return std::string(t);
}

// Reads text that number_text has accepted by having the engine make a float Value and copying its
// double out. False means that no pool or no Value could be had, which callers report as a memory
// failure; out is then unchanged.
bool text_double(engine_statement* stmt, const std::string& text, double& out) {
  tw_mem_handle* scratch = nullptr;
  tw_mem_handle* pool = stmt != nullptr ? stmt->pool : nullptr;
  // Without a statement, or with one that has no pool, a scratch pool is made for this one call.
  // Only that pool is released at the end; the statement's own pool stays with the statement.
  if (pool == nullptr) pool = scratch = tw_mem_alloc_handle(nullptr);
  if (pool == nullptr) return false;
  Value* v = MakeFloat(text.c_str(), pool);
  const bool made = v != nullptr;
  if (made) {
    out = v->payload.dbl;
    // The Value goes back to its pool before the scratch pool itself is released, and the double
    // has been copied out by then.
    release_value(pool, v);
  }
  if (scratch != nullptr) tw_mem_release_handle(scratch);
  return made;
}

// Reduces a numeric struct to a signed 64-bit whole number, dropping the digits behind the point.
// False means that the number lies outside int64_t, and out is then not written. Callers narrow
// the result further to their own target.
bool numeric_whole(const SQL_NUMERIC_STRUCT& n, int64_t& out) {
  u128 magnitude = 0;
  // The lowest byte comes first in val, so the loop starts from the highest: val[0] = 0x39 and
  // val[1] = 0x30 give 0x3039, which is 12345.
  for (int i = 15; i >= 0; --i) magnitude = (magnitude << 8) | n.val[i];
  if (n.scale > 0) {
    // Each division drops one decimal place towards zero: 12345 with scale 2 becomes 1234 and then
    // 123. Stopping at zero spares the remaining rounds.
    for (int k = 0; k < n.scale && magnitude != 0; ++k) magnitude /= 10;
  } else {
    for (int k = 0; k < -n.scale && magnitude != 0; ++k) {
      // A negative scale adds zeros, so 5 with scale -2 becomes 500. The test must come before the
      // multiplication, because an unsigned 128-bit product would wrap round and might then look
      // small enough to pass the limit below.
      if (magnitude > (~static_cast<u128>(0)) / 10) return false;
      magnitude *= 10;
    }
  }
  const u128 limit = static_cast<u128>(1) << 63;
  // A sign of 0 means negative. The negative side reaches one further than the positive, so a
  // magnitude of exactly 2^63 is accepted here and refused in the other branch. It gets its own
  // case because 2^63 has no positive int64_t to negate.
  if (n.sign == 0) {
    if (magnitude > limit) return false;
    out = magnitude == limit ? std::numeric_limits<int64_t>::min()
                             : -static_cast<int64_t>(static_cast<uint64_t>(magnitude));
  } else {
    if (magnitude >= limit) return false;
    out = static_cast<int64_t>(static_cast<uint64_t>(magnitude));
  }
  return true;
}

// Only an interval of one field can be read as a single number; a compound one such as day to
// second gives false and leaves field unset. The sign is not applied here, so callers take it from
// interval_sign. fraction reports nonzero fractional seconds, which the number will lose.
bool single_field(const SQL_INTERVAL_STRUCT& i, uint32_t& field, bool& fraction) {
  fraction = false;
  switch (i.interval_type) {
    case SQL_IS_YEAR: field = i.intval.year_month.year; return true;
    case SQL_IS_MONTH: field = i.intval.year_month.month; return true;
    case SQL_IS_DAY: field = i.intval.day_second.day; return true;
    case SQL_IS_HOUR: field = i.intval.day_second.hour; return true;
    case SQL_IS_MINUTE: field = i.intval.day_second.minute; return true;
    case SQL_IS_SECOND:
      field = i.intval.day_second.second;
      fraction = i.intval.day_second.fraction != 0;
      return true;
    default: return false;
  }
}

}  // namespace tw::odbc::conversion

namespace {

using namespace tw::odbc::conversion;

// The values serve as indexes into kTargets, so the order here and the order of the table's rows
// must stay the same.
enum class integer_kind { slong, ulong, sshort, ushort, stiny, utiny, sbig, bit };

// The range and the byte width of one target type. The bounds are int64_t, which holds every range
// in the table, including that of the unsigned 4-byte type.
struct integer_target {
  integer_kind kind;
  int64_t min;
  int64_t max;
  std::size_t width;
  bool is_unsigned;
};

constexpr integer_target kTargets[] = {
    {integer_kind::slong, INT32_MIN, INT32_MAX, 4, false},
    {integer_kind::ulong, 0, UINT32_MAX, 4, true},
    {integer_kind::sshort, INT16_MIN, INT16_MAX, 2, false},
    {integer_kind::ushort, 0, UINT16_MAX, 2, true},
    {integer_kind::stiny, INT8_MIN, INT8_MAX, 1, false},
    {integer_kind::utiny, 0, UINT8_MAX, 1, true},
    {integer_kind::sbig, INT64_MIN, INT64_MAX, 8, false},
    {integer_kind::bit, 0, 1, 1, true},
};

// A lookup by position: the kind stored in a row is not compared, so a row out of place would
// silently give another type's range and width.
constexpr const integer_target& target_of(integer_kind k) {
  return kTargets[static_cast<int>(k)];
}

// Stores the low bytes of v and reports the width. The value must already have been judged by the
// caller, as the casts cut without a check. A null target still gets its length reported. memcpy
// is used because the application's buffer need not be aligned.
int write_integer(const integer_target& t, void* target, SQLLEN* length, int64_t v, int result) {
  if (target != nullptr) {
    switch (t.width) {
      case 1: { const auto b = static_cast<uint8_t>(v); std::memcpy(target, &b, 1); break; }
      case 2: { const auto s = static_cast<uint16_t>(v); std::memcpy(target, &s, 2); break; }
      case 4: { const auto w = static_cast<uint32_t>(v); std::memcpy(target, &w, 4); break; }
      default: std::memcpy(target, &v, 8); break;
    }
  }
  if (length != nullptr) *length = static_cast<SQLLEN>(t.width);
  return result;
}

// A double to the bit: below 0 and from 2 on refused, above 1 warned.
int double_to_bit(engine_statement* stmt, void* target, SQLLEN* length, double d) {
  // NaN needs its own test because every comparison with it is false, so it would pass both
  // bounds.
  if (std::isnan(d) || d < 0 || d >= 2) return refuse_range(stmt);
  int result = SQL_SUCCESS;
  if (d > 1) {
    warn_fraction(stmt);
    result = SQL_SUCCESS_WITH_INFO;
  }
  return write_integer(target_of(integer_kind::bit), target, length, std::trunc(d) != 0 ? 1 : 0,
                       result);
}

// One path for all integer targets. Cases that finish early write and return by themselves; the
// others leave a whole number in n and break to the shared range check at the end. The refusals
// return before write_integer, so the target and its length are then untouched.
int convert_integer(engine_statement* stmt, integer_kind kind, void* target, SQLLEN* length,
                    const Value& v) {
  const integer_target& t = target_of(kind);
  int result = SQL_SUCCESS;
  int64_t n = 0;
  switch (v.type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      n = v.payload.integer;
      // The 4-byte targets take the word as it is, so an unsigned number
      // kept in an integer reaches SQL_C_ULONG unchanged.
      if (kind == integer_kind::slong || kind == integer_kind::ulong) {
        return write_integer(t, target, length, n, result);
      }
      break;
    case TW_VALUE_DOUBLE: {
      const double d = v.payload.dbl;
      if (kind == integer_kind::bit) return double_to_bit(stmt, target, length, d);
      // The fraction goes before the range is checked, so 2147483647.9 still fits a signed 4-byte
      // target and is stored as 2147483647 with a warning. The 8-byte target needs the extra bound
      // because INT64_MAX rounds up to 2^63 as a double, and a plain "greater than" would let 2^63
      // itself through.
      const double whole = std::trunc(d);
      // Bounds as doubles: 2^63 and 2^64 are exact, so the comparisons are.
      if (std::isnan(d) || whole < static_cast<double>(t.min) ||
          whole > static_cast<double>(t.max) ||
          (kind == integer_kind::sbig && whole >= 9223372036854775808.0)) {
        return refuse_range(stmt);
      }
      if (kind == integer_kind::sbig) {
        const bigint b = dbltobigint(d);
        n = tw::to_int64(b);
        // Turning the bigint back into a double and comparing shows whether anything was lost on
        // the way.
        if (biginttodbl(b) != d) result = SQL_SUCCESS_WITH_INFO;
      } else {
        n = static_cast<int64_t>(whole);
        if (whole != d) result = SQL_SUCCESS_WITH_INFO;
      }
      if (result == SQL_SUCCESS_WITH_INFO) warn_fraction(stmt);
      return write_integer(t, target, length, n, result);
    }
    case TW_VALUE_CHAR: {
      // An exponent is accepted only for the bit, whose text is read through a double. The other
      // targets read their text as a decimal number.
      const std::optional<std::string> text = number_text(v, kind == integer_kind::bit);
      if (!text) return refuse_text(stmt);
      if (kind == integer_kind::bit) {
        double d = 0;
        if (!text_double(stmt, *text, d)) return refuse_memory(stmt);
        return write_integer(t, target, length, d != 0 ? 1 : 0, result);
      }
      SQL_NUMERIC_STRUCT whole{};
      // Two limits apply: the text must fit 38 digits, and the result must fit int64_t. Twenty
      // nines pass the first and fail the second. Both failures are reported as out of range.
      if (create_numeric(text->c_str(), &whole, 38, 0) != 0 || !numeric_whole(whole, n)) {
        return refuse_range(stmt);
      }
      break;
    }
    case TW_VALUE_NUMERIC:
      if (kind == integer_kind::bit) {
        double d = 0;
        numeric_to_double(&v.payload.numeric, &d);
        return double_to_bit(stmt, target, length, d);
      }
      if (!numeric_whole(v.payload.numeric, n)) return refuse_range(stmt);
      break;
    case TW_VALUE_BIGINT:
      n = tw::to_int64(v.payload.big);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      uint32_t field = 0;
      bool fraction = false;
      // Intervals have no conversion to the bit, and a compound interval has no single number;
      // both are refused as a type mismatch.
      if (kind == integer_kind::bit || !single_field(v.payload.interval, field, fraction)) {
        return refuse_type(stmt);
      }
      if (fraction) {
        warn_fraction(stmt);
        result = SQL_SUCCESS_WITH_INFO;
      }
      const bool negative = v.payload.interval.interval_sign == SQL_TRUE;
      // Refused on the sign alone, before the field's value is looked at.
      if (negative && t.is_unsigned) return refuse_range(stmt);
      n = negative ? -static_cast<int64_t>(field) : static_cast<int64_t>(field);
      break;
    }
    default:
      return refuse_type(stmt);
  }
  // The shared check for the paths that ended in break: 300 is refused for a 1-byte target and
  // stored for a 2-byte one.
  if (n < t.min || n > t.max) return refuse_range(stmt);
  return write_integer(t, target, length, n, result);
}

// A number for the floating targets; false after a refusal was posted.
bool floating_source(engine_statement* stmt, const Value& v, double& d, int& refusal) {
  switch (v.type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      d = v.payload.integer;
      return true;
    case TW_VALUE_DOUBLE:
      d = v.payload.dbl;
      return true;
    case TW_VALUE_CHAR: {
      const std::optional<std::string> text = number_text(v, true);
      if (!text) {
        refusal = refuse_text(stmt);
        return false;
      }
      // A false result here means memory, not a bad number, since number_text has already approved
      // the text.
      if (!text_double(stmt, *text, d)) {
        refusal = refuse_memory(stmt);
        return false;
      }
      // Well-formed text can still be too large for a double; if it was read as infinity, it is
      // reported as out of range.
      if (std::isinf(d)) {
        refusal = refuse_range(stmt);
        return false;
      }
      return true;
    }
    case TW_VALUE_NUMERIC:
      numeric_to_double(&v.payload.numeric, &d);
      return true;
    case TW_VALUE_BIGINT:
      d = biginttodbl(v.payload.big);
      return true;
    default:
      refusal = refuse_type(stmt);
      return false;
  }
}

}  // namespace

// The unnamed buffer size is not consulted in these extractors: the type fixes the width, so the
// application must supply that many bytes. value is dereferenced and must not be null.
int extract_slong(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::slong, target, length, *value);
}
// The kind of the source matters: an integer Value of -1 is stored as the word 4294967295, while a
// bigint of -1 fails the range check.
int extract_ulong(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::ulong, target, length, *value);
}
int extract_sshort(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::sshort, target, length, *value);
}
int extract_ushort(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::ushort, target, length, *value);
}
int extract_stiny(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::stiny, target, length, *value);
}
int extract_utiny(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::utiny, target, length, *value);
}
int extract_sbig(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::sbig, target, length, *value);
}
int extract_ubit(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return convert_integer(stmt, integer_kind::bit, target, length, *value);
}

// A double Value is copied as it stands, with no range test. Intervals are refused by
// floating_source, unlike in the integer and numeric extractors.
int extract_double(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  double d = 0;
  int refusal = SQL_ERROR;
  if (!floating_source(stmt, *value, d, refusal)) return refusal;
  if (target != nullptr) std::memcpy(target, &d, sizeof d);
  if (length != nullptr) *length = sizeof d;
  return SQL_SUCCESS;
}

int extract_float(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  double d = 0;
  int refusal = SQL_ERROR;
  if (!floating_source(stmt, *value, d, refusal)) return refusal;
  // float's largest value is exact as a double, so the bounds are too. 1e39 and the infinities are
  // refused by comparison, NaN by its own test.
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isnan(d) || d < -kLargest || d > kLargest) {
    return refuse_range(stmt);
  }
  const auto f = static_cast<float>(d);
  int result = SQL_SUCCESS;
  // Only a double source is compared after narrowing: 0.5 survives unchanged, while 0.1 differs as
  // a float and brings the warning.
  if (value->type == TW_VALUE_DOUBLE && static_cast<double>(f) != d) {
    warn_fraction(stmt);
    result = SQL_SUCCESS_WITH_INFO;
  }
  if (target != nullptr) std::memcpy(target, &f, sizeof f);
  if (length != nullptr) *length = sizeof f;
  return result;
}

// The result is built in a local struct and copied out only after success, so a refusal leaves the
// application's buffer alone. The helpers report failure by a nonzero r, which is tested once
// after the switch.
int extract_numeric(engine_statement* stmt, void* target, SQLLEN, SQLLEN* length, Value* value,
                    int32_t precision, int32_t scale) {
  SQL_NUMERIC_STRUCT out{};
  int r = 0;
  int result = SQL_SUCCESS;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      r = int_to_numeric(value->payload.integer, &out, precision, scale);
      break;
    case TW_VALUE_DOUBLE:
      r = double_to_numeric(value->payload.dbl, &out, precision, scale);
      break;
    case TW_VALUE_CHAR: {
      const std::optional<std::string> text = number_text(*value, true);
      if (!text) return refuse_text(stmt);
      if (text->find_first_of("eE") == std::string::npos) {
        // Plain decimal text is read exactly, digit for digit.
        r = create_numeric(text->c_str(), &out, precision, scale);
      } else {
        // Text with an exponent goes through a double, so it carries only a double's precision,
        // unlike the plain form above.
        double d = 0;
        if (!text_double(stmt, *text, d)) return refuse_memory(stmt);
        r = double_to_numeric(d, &out, precision, scale);
      }
      break;
    }
    case TW_VALUE_NUMERIC:
      out = value->payload.numeric;
      break;
    case TW_VALUE_BIGINT:
      r = bigint_to_numeric(value->payload.big, &out, precision, scale);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      uint32_t field = 0;
      bool fraction = false;
      if (!single_field(value->payload.interval, field, fraction)) return refuse_type(stmt);
      if (fraction) {
        warn_fraction(stmt);
        result = SQL_SUCCESS_WITH_INFO;
      }
      // The unsigned 32-bit field is widened before it is negated, so its whole range keeps its
      // value with either sign.
      const int64_t n = value->payload.interval.interval_sign == SQL_TRUE
                            ? -static_cast<int64_t>(field)
                            : static_cast<int64_t>(field);
      r = bigint_to_numeric(tw::to_bigint(n), &out, precision, scale);
      break;
    }
    default:
      return refuse_type(stmt);
  }
  // An overflow, or a whole number that a negative scale cannot hold.
  if (r != 0) return refuse_range(stmt);
  if (target != nullptr) std::memcpy(target, &out, sizeof out);
  if (length != nullptr) *length = sizeof out;
  return result;
}

