// The converters of fetched values to the integer, floating-point, bit and
// numeric C types.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "bridge/client/fetch_conversion.h"
#include "bridge/client/fetch_conversion_internal.h"
#include "support/tw_bigint.h"
#include "support/tw_numeric.h"

using namespace vabc::conversion;

namespace {

// 2^63 as a double: the first double above the 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The one field of a single-field interval, and whether a SECOND holds a
// fraction; false for the multi-field types.
bool single_field(const SQL_INTERVAL_STRUCT& i, int64_t& field, bool& fraction) {
  // Reset first, since only the SECOND case can set it.
  fraction = false;
  switch (i.interval_type) {
    case SQL_IS_YEAR: field = i.intval.year_month.year; break;
    case SQL_IS_MONTH: field = i.intval.year_month.month; break;
    case SQL_IS_DAY: field = i.intval.day_second.day; break;
    case SQL_IS_HOUR: field = i.intval.day_second.hour; break;
    case SQL_IS_MINUTE: field = i.intval.day_second.minute; break;
    case SQL_IS_SECOND:
      field = i.intval.day_second.second;
      fraction = i.intval.day_second.fraction != 0;
      break;
    default: return false;
  }
  // The structure keeps magnitude and sign apart. The 32-bit field was widened to 64 bits above,
  // so negating it cannot overflow.
  if (i.interval_sign == SQL_TRUE) field = -field;
  return true;
}

// The whole part of a numeric, the fraction cut; false when it lies beyond
// 64 bits (the support library's conversion would wrap it).
bool numeric_whole(const SQL_NUMERIC_STRUCT& n, int64_t& out) {
  SQL_NUMERIC_STRUCT above{};
  SQL_NUMERIC_STRUCT below{};
  // Both bounds lie one step outside the int64 range and are excluded. 9223372036854775807.9
  // therefore passes and is cut to 9223372036854775807, while 9223372036854775808 is refused.
  string_to_numeric("9223372036854775808", &above, 19, 0);
  string_to_numeric("-9223372036854775809", &below, 19, 0);
  if (numeric_compare(&n, &above) >= 0 || numeric_compare(&n, &below) <= 0) return false;
  bigint b{};
  numeric_to_bigint(&n, &b);
  out = tw::to_int64(b);
  return true;
}

// What an integer target receives: a whole number, or a refusal already
// posted; a dropped fraction to report after the range check.
struct whole_number {
  // Set only when value can be used. When this and out_of_range are both false, the diagnostic has
  // already been posted.
  bool ok = false;
  // Here nothing has been posted yet: the caller still has to call refuse_range.
  bool out_of_range = false;
  bool fraction = false;
  int64_t value = 0;
};

// low and high are applied to doubles only. Other sources are merely brought into 64 bits, and the
// caller checks them against its own type.
whole_number whole_of(vab_stmt* stmt, const Value& source, double low, double high) {
  whole_number w;
  switch (source.type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      w.value = source.payload.integer;
      break;
    case TW_VALUE_DOUBLE: {
      const double d = source.payload.dbl;
      // Cut before the range test, so 255.9 still fits an unsigned byte as 255 and -0.5 fits an
      // unsigned target as 0.
      const double t = std::trunc(d);
      // Compared as doubles against the range ends, NaN failing both.
      if (!(t >= low && t <= high)) {
        w.out_of_range = true;
        return w;
      }
      // Casting a double of 2^63 or more to int64_t is undefined, so such a value is held at the
      // maximum.
      w.value = t >= kTwoTo63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(t);
      w.fraction = t != d;
      break;
    }
    case TW_VALUE_CHAR: {
      Value number;
      // number_source has posted 22018, and w still has ok and out_of_range false, which callers
      // read as an error already reported.
      if (!number_source(stmt, source, number)) return w;
      // The text is now a numeric or a double, so the recursion goes one level deep.
      w = whole_of(stmt, number, low, high);
      // A fraction cut from a text is reported as one cut from a double.
      if (w.ok && number.type == TW_VALUE_NUMERIC) {
        SQL_NUMERIC_STRUCT whole{};
        // The whole part is turned back into a numeric and compared with the original: "1.50"
        // gives 1, which differs, so a fraction was cut; "1.00" compares equal.
        bigint_to_numeric(tw::to_bigint(w.value), &whole, 38, 0);
        w.fraction = numeric_compare(&whole, &number.payload.numeric) != 0;
      }
      return w;
    }
    case TW_VALUE_NUMERIC:
      if (!numeric_whole(source.payload.numeric, w.value)) {
        w.out_of_range = true;
        return w;
      }
      break;
    case TW_VALUE_BIGINT:
      w.value = tw::to_int64(source.payload.big);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      if (!single_field(source.payload.interval, w.value, w.fraction)) {
        refuse_type(stmt);
        return w;
      }
      break;
    default:
      refuse_type(stmt);
      return w;
  }
  w.ok = true;
  return w;
}

template <typename T>
SQLRETURN extract_integer(vab_stmt* stmt, void* target, SQLLEN* length, const Value& source) {
  // Meant for types of up to 32 bits, whose limits a double holds exactly. The maximum of int64_t
  // would round up to 2^63, which is why extract_sbig passes its own limits.
  constexpr auto low = std::numeric_limits<T>::min();
  constexpr auto high = std::numeric_limits<T>::max();
  const whole_number w =
      whole_of(stmt, source, static_cast<double>(low), static_cast<double>(high));
  // Must come before the test of ok, which is false in this case too; otherwise SQL_ERROR would be
  // returned with no diagnostic posted.
  if (w.out_of_range) return refuse_range(stmt);
  if (!w.ok) return SQL_ERROR;
  // Catches what whole_of did not compare: an integer, bigint, numeric or interval field that fits
  // 64 bits but not T, such as 300 for int8_t.
  if (w.value < static_cast<int64_t>(low) || w.value > static_cast<int64_t>(high)) {
    return refuse_range(stmt);
  }
  const auto result = static_cast<T>(w.value);
  if (!w.fraction) return deliver(target, length, result);
  // The cut value is stored first; the warning only reports the lost fraction.
  deliver(target, length, result);
  return warn_fraction(stmt);
}

// A floating-point view of a source for the floating targets; false (the
// refusal posted) for classes they do not take.
bool real_of(vab_stmt* stmt, const Value& source, double& out, bool& exact_double) {
  // Stays false unless the source is itself a double; extract_float uses it to decide whether
  // rounding is reported.
  exact_double = false;
  switch (source.type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: out = source.payload.integer; return true;
    case TW_VALUE_DOUBLE: out = source.payload.dbl; exact_double = true; return true;
    case TW_VALUE_NUMERIC: numeric_to_double(&source.payload.numeric, &out); return true;
    case TW_VALUE_BIGINT: out = biginttodbl(source.payload.big); return true;
    case TW_VALUE_CHAR: {
      Value number;
      if (!number_source(stmt, source, number)) return false;
      real_of(stmt, number, out, exact_double);
      // A number that came from text does not count as a double source, even if it was read
      // through one.
      exact_double = false;
      return true;
    }
    default: refuse_type(stmt); return false;
  }
}

}  // namespace

// This converter and the five after it differ only in the type that sets the range and the width
// written. The unnamed buffer length plays no part, as the target has a fixed size.
SQLRETURN extract_slong(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<int32_t>(stmt, target, length, *value);
}
// Negative whole numbers are refused with 22003 and do not wrap to large unsigned ones.
SQLRETURN extract_ulong(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<uint32_t>(stmt, target, length, *value);
}
SQLRETURN extract_sshort(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<int16_t>(stmt, target, length, *value);
}
SQLRETURN extract_ushort(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<uint16_t>(stmt, target, length, *value);
}
SQLRETURN extract_stiny(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<int8_t>(stmt, target, length, *value);
}
SQLRETURN extract_utiny(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  return extract_integer<uint8_t>(stmt, target, length, *value);
}
SQLRETURN extract_sbig(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  // The double range ends of int64 are -2^63 (exact) and just below 2^63.
  const whole_number w = whole_of(stmt, *value, -kTwoTo63, std::nextafter(kTwoTo63, 0.0));
  if (w.out_of_range) return refuse_range(stmt);
  if (!w.ok) return SQL_ERROR;
  // No second range check is needed, since the value already is an int64_t.
  const int64_t result = w.value;
  deliver(target, length, result);
  return w.fraction ? warn_fraction(stmt) : SQL_SUCCESS;
}

SQLRETURN extract_double(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  double d = 0;
  bool exact = false;
  if (!real_of(stmt, *value, d, exact)) return SQL_ERROR;
  // A text beyond the double range reads as an infinity.
  if (value->type == TW_VALUE_CHAR && std::isinf(d)) return refuse_range(stmt);
  return deliver(target, length, d);
}

SQLRETURN extract_float(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  double d = 0;
  bool from_double = false;
  if (!real_of(stmt, *value, d, from_double)) return SQL_ERROR;
  // Any source beyond the float range, never an infinity made by rounding.
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) return refuse_range(stmt);
  // NaN gets this far because its comparison with FLT_MAX is false; an infinity has been refused.
  const auto f = static_cast<float>(d);
  deliver(target, length, f);
  // A double that changes when narrowed is reported: 0.1 is, 0.5 is not. NaN is left out because
  // it never equals itself and would always seem changed.
  return from_double && static_cast<double>(f) != d && !std::isnan(d) ? warn_fraction(stmt)
                                                                       : SQL_SUCCESS;
}

SQLRETURN extract_ubit(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value) {
  Value number;
  // Points at the fetched value or, for text, at the number read from it, so one switch serves
  // both.
  const Value* source = value;
  if (value->type == TW_VALUE_CHAR) {
    if (!number_source(stmt, *value, number)) return SQL_ERROR;
    source = &number;
  }
  unsigned char bit = 0;
  bool fraction = false;
  switch (source->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      if (source->payload.integer != 0 && source->payload.integer != 1) return refuse_range(stmt);
      bit = static_cast<unsigned char>(source->payload.integer);
      break;
    case TW_VALUE_DOUBLE: {
      const double d = source->payload.dbl;
      // Written as a negated condition so that NaN is refused too. 1.5 passes and becomes 1 with a
      // fraction to report; 2.0 and -0.5 are refused.
      if (!(d >= 0.0 && d < 2.0)) return refuse_range(stmt);
      bit = d >= 1.0 ? 1 : 0;
      fraction = d != 0.0 && d != 1.0;
      break;
    }
    case TW_VALUE_NUMERIC: {
      int64_t whole = 0;
      if (!numeric_whole(source->payload.numeric, whole) || (whole != 0 && whole != 1)) {
        return refuse_range(stmt);
      }
      bit = static_cast<unsigned char>(whole);
      break;
    }
    case TW_VALUE_BIGINT: {
      const int64_t b = tw::to_int64(source->payload.big);
      if (b != 0 && b != 1) return refuse_range(stmt);
      bit = static_cast<unsigned char>(b);
      break;
    }
    default:
      return refuse_type(stmt);
  }
  deliver(target, length, bit);
  return fraction ? warn_fraction(stmt) : SQL_SUCCESS;
}

SQLRETURN extract_numeric(vab_stmt* stmt, void* target, SQLLEN, SQLLEN* length, Value* value,
                          int32_t precision, int32_t scale) {
  SQL_NUMERIC_STRUCT result{};
  int answer = 0;
  bool fraction = false;
  switch (value->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      answer = int_to_numeric(value->payload.integer, &result, precision, scale);
      break;
    case TW_VALUE_DOUBLE:
      answer = double_to_numeric(value->payload.dbl, &result, precision, scale);
      break;
    case TW_VALUE_CHAR: {
      Value number;
      // This call also checks the text: create_numeric below sees only what has been accepted as a
      // number.
      if (!number_source(stmt, *value, number)) return SQL_ERROR;
      // Decimal text is read at the target's scale exactly, so that no digit
      // of a NUMERIC column that travelled as text is lost to a double.
      if (number.type == TW_VALUE_NUMERIC) {
        std::string_view text = text_of(*value);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        // The view may end at the column size without a NUL, so it is copied into a string that
        // supplies one.
        answer = create_numeric(std::string(text).c_str(), &result, precision, scale);
      } else {
        // Text with an exponent or more than 38 digits has been read as a double and is converted
        // from that.
        answer = double_to_numeric(number.payload.dbl, &result, precision, scale);
      }
      break;
    }
    case TW_VALUE_NUMERIC:
      result = value->payload.numeric;
      break;
    case TW_VALUE_BIGINT:
      answer = bigint_to_numeric(value->payload.big, &result, precision, scale);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      int64_t field = 0;
      if (!single_field(value->payload.interval, field, fraction)) return refuse_type(stmt);
      // Only the whole field is converted. A fraction of a second is left out and reported after
      // delivery.
      answer = bigint_to_numeric(tw::to_bigint(field), &result, precision, scale);
      break;
    }
    default:
      return refuse_type(stmt);
  }
  // A nonzero answer from any of the conversions above ends here as 22003, before anything is
  // written to the target.
  if (answer != 0) return refuse_range(stmt);
  deliver(target, length, result);
  return fraction ? warn_fraction(stmt) : SQL_SUCCESS;
}
