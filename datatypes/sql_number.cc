// The SQL-side number conversions: the field is read into an intermediate
// number chosen by the column's SQL type (32-bit, 64-bit, double or numeric),
// scaled by the definition's multiplier and offset, checked against its
// minimum and maximum on writing, and stored by the storage kind.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "datatypes/dt_field_prep.h"
#include "datatypes/dt_integer.h"
#include "datatypes/dt_numeric.h"
#include "datatypes/dt_sql_routines.h"
#include "datatypes/dt_sql_side.h"
#include "tw/rdi_column_info.h"

namespace tw::dt {
namespace {

enum class Kind { kNone, k32, k64, kDouble, kNumeric };

struct Number {
  Kind kind = Kind::kNone;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double dbl = 0;
  __int128 unscaled = 0;  // numeric: value × 10^scale
  // Set when a step left the kind's range: the value is refused (22003),
  // never wrapped.
  bool overflow = false;
};

// 2^127 as a double: doubles at or beyond it have no 128-bit integer.
constexpr double kTwoTo127 = 170141183460469231731687303715884105728.0;

constexpr int32_t kHostOrder = 2;  // the build targets little-endian hosts
constexpr uint32_t kHost32 = DT_FORMAT(4, kHostOrder, DT_INT_SIGNED);
constexpr uint32_t kHost64 = DT_FORMAT(8, kHostOrder, DT_INT_SIGNED);

Kind kind_of(int32_t sql_type) {
  switch (sql_type) {
    case -7: case -6: case 4: case 5: return Kind::k32;
    case -5: return Kind::k64;
    case 2: case 3: return Kind::kNumeric;
    case 6: case 7: case 8: return Kind::kDouble;
    default: return Kind::kNone;
  }
}

int32_t scale_of(const RDIColumn* column) {
  return column->info ? column->info->type_info.scale : 0;
}
int32_t precision_of(const RDIColumn* column) {
  return column->info ? column->info->type_info.precision : 0;
}

// 10^n for the scales a numeric can have (0 to 38).
__int128 power10(int32_t n) {
  __int128 p = 1;
  for (int32_t i = 0; i < n && i < 38; ++i) p *= 10;
  return p;
}

// The whole part of a double as a 128-bit integer; false for one without.
bool whole_of(double d, __int128* out) {
  if (!std::isfinite(d) || std::fabs(d) >= kTwoTo127) return false;
  *out = static_cast<__int128>(std::trunc(d));
  return true;
}

bool fits32(__int128 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// True when an integer field of the format holds v: its bytes, signed or not.
bool integer_holds(uint32_t format, __int128 v) {
  const int32_t width = DT_FORMAT_LENGTH(format);
  if (width < 1) return v == 0;
  if (width >= 16) return (format & DT_INT_SIGNED) || v >= 0;
  const int32_t bits = 8 * width;
  if (format & DT_INT_SIGNED) {
    const __int128 top = static_cast<__int128>(1) << (bits - 1);
    return v >= -top && v < top;
  }
  return v >= 0 && v < (static_cast<__int128>(1) << bits);
}
bool fits64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

__int128 numeric_unscaled(const SQL_NUMERIC_STRUCT& n) {
  __int128 v = 0;
  for (int32_t i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
  return n.sign ? v : -v;
}

SQL_NUMERIC_STRUCT numeric_of(__int128 v, const RDIColumn* column) {
  SQL_NUMERIC_STRUCT n;
  memset(&n, 0, sizeof n);
  n.precision = static_cast<SQLCHAR>(precision_of(column));
  n.scale = static_cast<SQLSCHAR>(scale_of(column));
  n.sign = v < 0 ? 0 : 1;
  // Negated unsigned, so that the smallest value has its magnitude too.
  unsigned __int128 mag = v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  for (int32_t i = 0; i < SQL_MAX_NUMERIC_LEN; ++i, mag >>= 8) n.val[i] = static_cast<SQLCHAR>(mag & 0xff);
  return n;
}

double to_double(const Number& n, int32_t scale) {
  switch (n.kind) {
    case Kind::k32: return n.i32;
    case Kind::k64: return static_cast<double>(n.i64);
    case Kind::kNumeric: return static_cast<double>(n.unscaled) / static_cast<double>(power10(scale));
    default: return n.dbl;
  }
}

// The number converted into another intermediate kind; a value the kind
// cannot hold sets overflow.
Number convert(const Number& n, Kind kind, int32_t scale) {
  Number out;
  out.kind = kind;
  out.overflow = n.overflow;
  const double d = to_double(n, scale);
  __int128 whole = 0;
  switch (n.kind) {
    case Kind::k32: whole = n.i32; break;
    case Kind::k64: whole = n.i64; break;
    case Kind::kNumeric: whole = n.unscaled / power10(scale); break;
    default: out.overflow |= !whole_of(d, &whole); break;
  }
  switch (kind) {
    case Kind::k32:
      out.overflow |= !fits32(whole);
      if (!out.overflow) out.i32 = static_cast<int32_t>(whole);
      break;
    case Kind::k64:
      out.overflow |= !fits64(whole);
      if (!out.overflow) out.i64 = static_cast<int64_t>(whole);
      break;
    case Kind::kDouble: out.dbl = d; break;
    case Kind::kNumeric:
      if (n.kind == Kind::kNumeric) {
        out.unscaled = n.unscaled;
      } else if (n.kind == Kind::kDouble) {
        out.overflow |= !whole_of(std::round(d * static_cast<double>(power10(scale))), &out.unscaled);
      } else if (__builtin_mul_overflow(whole, power10(scale), &out.unscaled)) {
        out.overflow = true;
      }
      break;
    default: break;
  }
  return out;
}

// Multiplies (by > 0) or divides (by < 0) the number by |by|, truncating
// integers; a product the kind cannot hold sets overflow.
void scale_by(Number& n, int64_t by) {
  if (by == 0 || by == 1) return;
  const bool divide = by < 0;
  const int64_t m = divide ? -by : by;
  switch (n.kind) {
    case Kind::k32:
      if (divide) n.i32 = static_cast<int32_t>(n.i32 / m);
      else n.overflow |= __builtin_mul_overflow(n.i32, m, &n.i32);
      break;
    case Kind::k64:
      if (divide) n.i64 /= m;
      else n.overflow |= __builtin_mul_overflow(n.i64, m, &n.i64);
      break;
    case Kind::kDouble: n.dbl = divide ? n.dbl / static_cast<double>(m) : n.dbl * static_cast<double>(m); break;
    case Kind::kNumeric:
      if (divide) n.unscaled /= m;
      else n.overflow |= __builtin_mul_overflow(n.unscaled, static_cast<__int128>(m), &n.unscaled);
      break;
    default: break;
  }
}

void add(Number& n, int64_t o, int32_t scale) {
  switch (n.kind) {
    case Kind::k32: n.overflow |= __builtin_add_overflow(n.i32, o, &n.i32); break;
    case Kind::k64: n.overflow |= __builtin_add_overflow(n.i64, o, &n.i64); break;
    case Kind::kDouble: n.dbl += static_cast<double>(o); break;
    case Kind::kNumeric: {
      __int128 step = 0;
      n.overflow |= __builtin_mul_overflow(static_cast<__int128>(o), power10(scale), &step) ||
                    __builtin_add_overflow(n.unscaled, step, &n.unscaled);
      break;
    }
    default: break;
  }
}

int compare(const Number& a, const Number& b) {
  switch (a.kind) {
    case Kind::k32: return (a.i32 > b.i32) - (a.i32 < b.i32);
    case Kind::k64: return (a.i64 > b.i64) - (a.i64 < b.i64);
    case Kind::kNumeric: return (a.unscaled > b.unscaled) - (a.unscaled < b.unscaled);
    default: return (a.dbl > b.dbl) - (a.dbl < b.dbl);
  }
}

Number from_value(const Value* v) {
  Number n;
  switch (v->type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: n.kind = Kind::k32; n.i32 = v->payload.integer; break;
    case TW_VALUE_BIGINT: n.kind = Kind::k64; n.i64 = to_int64(v->payload.big); break;
    case TW_VALUE_DOUBLE: n.kind = Kind::kDouble; n.dbl = v->payload.dbl; break;
    case TW_VALUE_NUMERIC: n.kind = Kind::kNumeric; n.unscaled = numeric_unscaled(v->payload.numeric); break;
    default: n.kind = Kind::k32; break;
  }
  return n;
}

// Decimal text: leading blanks, a sign, digits with an optional point.
Number parse_text(const char* text, Kind kind, int32_t scale) {
  Number n;
  n.kind = kind;
  while (*text == ' ') ++text;
  if (kind == Kind::kDouble) {
    n.dbl = text_to_double(text);
    return n;
  }
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  __int128 whole = 0, fraction = 0;
  int32_t digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (!n.overflow && (__builtin_mul_overflow(whole, 10, &whole) ||
                        __builtin_add_overflow(whole, *text - '0', &whole)))
      n.overflow = true;
  if (*text == '.')
    for (++text; *text >= '0' && *text <= '9'; ++text)
      if (digits < scale) {
        fraction = fraction * 10 + (*text - '0');
        ++digits;
      }
  if (n.overflow) return n;
  if (negative) whole = -whole, fraction = -fraction;
  if (kind == Kind::k32) n.overflow = !fits32(whole);
  if (kind == Kind::k64) n.overflow = !fits64(whole);
  if (!n.overflow) {
    n.i32 = static_cast<int32_t>(kind == Kind::k32 ? whole : 0);
    n.i64 = static_cast<int64_t>(kind == Kind::k64 ? whole : 0);
  }
  if (kind == Kind::kNumeric) {
    n.overflow = __builtin_mul_overflow(whole, power10(scale), &n.unscaled) ||
                 __builtin_add_overflow(n.unscaled, fraction * power10(scale - digits), &n.unscaled);
  }
  return n;
}

void format_text(const Number& n, int32_t scale, int32_t decimals, char* out, size_t size) {
  switch (n.kind) {
    case Kind::k32: snprintf(out, size, "%d", n.i32); break;
    case Kind::k64: snprintf(out, size, "%lld", static_cast<long long>(n.i64)); break;
    case Kind::kDouble: snprintf(out, size, "%.*f", decimals, n.dbl); break;
    case Kind::kNumeric: {
      __int128 v = n.unscaled;
      const bool negative = v < 0;
      unsigned __int128 mag = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
      char digits[48];
      int32_t k = 0;
      do {
        digits[k++] = static_cast<char>('0' + static_cast<int>(mag % 10));
        mag /= 10;
      } while (mag || k <= scale);
      size_t p = 0;
      if (negative && p + 1 < size) out[p++] = '-';
      for (int32_t i = k - 1; i >= 0 && p + 2 < size; --i) {
        out[p++] = digits[i];
        if (i == scale && scale > 0) out[p++] = '.';
      }
      out[p] = '\0';
      break;
    }
    default: out[0] = '\0';
  }
}

// The text in the field: right-aligned with the ASCII part's padding when
// the definition asks for it, else left-aligned and blank-filled.
void store_text(const DTAsciiFormat& ascii, const char* text, unsigned char* field, int32_t length) {
  const int32_t n = static_cast<int32_t>(strlen(text));
  const char pad = ascii.padding ? ascii.padding : ' ';
  memset(field, pad, static_cast<size_t>(length));
  if (ascii.flags & DT_ASCII_RIGHT) memcpy(field + (length - n), text, static_cast<size_t>(n));
  else memcpy(field, text, static_cast<size_t>(n));
}

int32_t read_field(RDIColumn* column, const unsigned char* field, Kind kind, Number* out) {
  const DTDescriptor* d = column->descriptor;
  const int32_t scale = scale_of(column);
  switch (d->storage_kind) {
    case DT_STORAGE_ASCII: {
      // The field's text with a NUL after it; a numeric string of Pelago's
      // is a few bytes, copied on the stack rather than allocated per read.
      const auto length = static_cast<size_t>(std::max<int32_t>(column->field_length, 0));
      char small[64];
      std::vector<char> large;
      char* text = small;
      if (length >= sizeof small) {
        large.resize(length + 1);
        text = large.data();
      }
      memcpy(text, field, length);
      text[length] = '\0';
      *out = parse_text(text, kind, scale);
      return 0;
    }
    case DT_STORAGE_PACKED: {
      char text[40];
      if (packednumeric_to_nts(d->context, &d->storage.packed, column->field_length, field, text) != 0) return 3;
      *out = parse_text(text, kind, scale);
      return 0;
    }
    case DT_STORAGE_BINARY: {
      out->kind = kind;
      if (kind == Kind::k32) memcpy(&out->i32, field, 4);
      else if (kind == Kind::k64) memcpy(&out->i64, field, 8);
      else if (kind == Kind::kDouble) memcpy(&out->dbl, field, 8);
      else {
        SQL_NUMERIC_STRUCT n;
        memcpy(&n, field, sizeof n);
        out->unscaled = numeric_unscaled(n);
      }
      return 0;
    }
    case DT_STORAGE_FLOATING: {
      if (!d->context || d->storage.floating.mantissa_count == 0) break;  // no layout given
      Number n;
      n.kind = Kind::kDouble;
      float_to_float(&d->storage.floating, d->context->native_double, field,
                     reinterpret_cast<unsigned char*>(&n.dbl));
      *out = convert(n, kind, scale);
      return 0;
    }
    case DT_STORAGE_INTEGER: {
      const DTIntegerFormat& ip = d->storage.integer;
      const int32_t width = DT_FORMAT_LENGTH(ip.format);
      const bool is_signed = (ip.format & DT_INT_SIGNED) != 0;
      if (width > 8) {
        // Wider than a host integer: through the 16-byte numeric value.
        SQL_NUMERIC_STRUCT s;
        integer_to_numeric(ip.format, field, column, &s);
        out->kind = kind;
        out->unscaled = numeric_unscaled(s);
        if (kind == Kind::kNumeric) return 0;
        Number wide = *out;
        wide.kind = Kind::k64;
        wide.overflow = !fits64(out->unscaled);
        if (!wide.overflow) wide.i64 = static_cast<int64_t>(out->unscaled);
        *out = convert(wide, kind, 0);
        return 0;
      }
      Number n;
      if (kind == Kind::k32 && (width < 4 || (width == 4 && is_signed))) {
        n.kind = Kind::k32;
        convert_integer(ip.format, field, kHost32, reinterpret_cast<unsigned char*>(&n.i32));
        if (ip.flags & DT_INT_BIT) n.i32 = (n.i32 >> ip.bit) & 1;
        for (int32_t i = 0; i < ip.get_count; ++i) int_operator(n.i32, &ip.get_operations[i], &n.i32);
      } else {
        n.kind = Kind::k64;
        convert_integer(ip.format, field, kHost64, reinterpret_cast<unsigned char*>(&n.i64));
        // An unsigned 8-byte value above the host's range reads as negative.
        if (width == 8 && !is_signed && n.i64 < 0) n.overflow = true;
        if (ip.flags & DT_INT_BIT) n.i64 = (n.i64 >> ip.bit) & 1;
        if (ip.get_count) {
          MpiValue m;
          format_to_mpi(kHost64, reinterpret_cast<unsigned char*>(&n.i64), &m);
          for (int32_t i = 0; i < ip.get_count; ++i) mpi_operator(d->context, &m, &ip.get_operations[i]);
          unsigned char host[8];
          mpi_to_format(&m, kHost64, host);
          memcpy(&n.i64, host, 8);
        }
      }
      // An integer field holds a numeric's unscaled value.
      if (kind == Kind::kNumeric) {
        out->kind = kind;
        out->overflow = n.overflow;
        out->unscaled = n.kind == Kind::k32 ? n.i32 : n.i64;
      } else {
        *out = convert(n, kind, scale);
      }
      return 0;
    }
    default: break;
  }
  return dterror(d->context, 909, dt_column_name(column));
}

// An integer field of 1 to 8 bytes read as it stands: no bit, no operators,
// no reversal, no multiplier or offset.
bool plain_integer(const RDIColumn* column) {
  const DTDescriptor* d = column->descriptor;
  if (d->storage_kind != DT_STORAGE_INTEGER) return false;
  const DTIntegerFormat& ip = d->storage.integer;
  const int32_t width = DT_FORMAT_LENGTH(ip.format);
  return width >= 1 && width <= 8 && ip.get_count == 0 && !(ip.flags & DT_INT_BIT) &&
         !(d->null_flags & (DT_BYTE_REVERSED | DT_WORD_REVERSED | DT_GET_OPERATOR)) &&
         !(d->sql.number.flags & (DT_NUMBER_MULTIPLIER | DT_NUMBER_OFFSET));
}

// The common integer field read without the general conversions into a
// 32- or 64-bit column. False for any other field, which read_field takes;
// the number and its overflow are the ones read_field and convert give.
bool read_plain_integer(const RDIColumn* column, const unsigned char* field, Kind kind, Number* out) {
  const DTDescriptor* d = column->descriptor;
  if ((kind != Kind::k32 && kind != Kind::k64) || !plain_integer(column)) return false;
  const DTIntegerFormat& ip = d->storage.integer;
  int64_t v = 0;
  const bool held = plain_integer_value(ip.format, field, &v);
  out->kind = kind;
  // An unsigned 8-byte value above the host's range, or a value a 32-bit
  // column cannot hold, is refused.
  out->overflow = !held || (kind == Kind::k32 && !fits32(v));
  if (out->overflow) return true;
  if (kind == Kind::k32) out->i32 = static_cast<int32_t>(v);
  else out->i64 = v;
  return true;
}

// Whether a 32-bit value lies inside the column's limits where each limit
// the column has is itself a 32-bit integer; false sends it the general way
// (other limits, and the errors for a value outside them).
bool within_integer_limits(const DTSqlNumber& part, int32_t v) {
  if ((part.flags & DT_NUMBER_MINIMUM) &&
      (part.minimum.type != TW_VALUE_INTEGER || part.minimum.null_indicator != 0 || v < part.minimum.payload.integer))
    return false;
  if ((part.flags & DT_NUMBER_MAXIMUM) &&
      (part.maximum.type != TW_VALUE_INTEGER || part.maximum.null_indicator != 0 || v > part.maximum.payload.integer))
    return false;
  return true;
}

// A key value put at every start of a join's inner table: an integer into
// the common integer field, without the general conversions, the bytes the
// general path writes. False, with nothing written, for any other value or
// field (null, range, counter, bit, multiplier, offset) and for a value the
// field cannot hold, whose error the general path posts.
bool put_plain_integer(RDIColumn* column, const Value* value) {
  const DTDescriptor* d = column->descriptor;
  if (d->storage_kind != DT_STORAGE_INTEGER || value == nullptr || value->null_indicator != 0) return false;
  if (value->type != TW_VALUE_INTEGER && value->type != TW_VALUE_BIT && value->type != TW_VALUE_BIGINT)
    return false;
  const DTIntegerFormat& ip = d->storage.integer;
  const int32_t width = DT_FORMAT_LENGTH(ip.format);
  if (width < 1 || width > 8 || (ip.flags & (DT_INT_BIT | DT_INT_INCREMENT)) ||
      (d->sql.number.flags & (DT_NUMBER_MULTIPLIER | DT_NUMBER_OFFSET)))
    return false;
  const int64_t v = value->type == TW_VALUE_BIGINT ? to_int64(value->payload.big) : value->payload.integer;
  if (!integer_holds(ip.format, v)) return false;
  if ((d->sql.number.flags & (DT_NUMBER_MINIMUM | DT_NUMBER_MAXIMUM)) &&
      (!fits32(v) || !within_integer_limits(d->sql.number, static_cast<int32_t>(v))))
    return false;
  unsigned char* field = column->data;
  if (d->null_flags & DT_NULLABLE) field_set_null(column, value, &field);  // the not-null mark
  store_plain_integer(ip.format, v, field);
  if (d->null_flags & (DT_PUT_OPERATOR | DT_BYTE_REVERSED | DT_WORD_REVERSED)) finish_put(column, field);
  return true;
}

int32_t limit_error(RDIColumn* column, int32_t base, const Number& v, const Number& limit) {
  DTContext* c = column->descriptor->context;
  const char* name = dt_column_name(column);
  const int32_t scale = scale_of(column);
  switch (v.kind) {
    case Kind::k32: return dterror(c, base, v.i32, name, limit.i32);
    case Kind::k64: return dterror(c, base + 1, to_double(v, scale), name, to_double(limit, scale));
    case Kind::kDouble: return dterror(c, base + 2, v.dbl, name, limit.dbl);
    default: return dterror(c, base + 3, to_double(v, scale), name, to_double(limit, scale));
  }
}

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

// The reads chosen at load for a field without a null form holding a
// signed little-endian integer of 2 or 4 bytes with no operator, read into a
// 32-bit column (Pelago's short and long integers): the value and length
// get_plain_int32 gives, in a few instructions, since a row test reads such
// a column on every record of a scan. Anything else goes to dtnumber_get.
namespace {
template <class Stored>
int32_t get_little_endian(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer == nullptr || buffer_length < 4 || kind_of(column->sql_type) != Kind::k32)
    return dtnumber_get(column, buffer, buffer_length, out_length);
  Stored v;
  memcpy(&v, column->data, sizeof v);
  const int32_t v32 = v;
  memcpy(buffer, &v32, 4);
  *out_length = buffer_length;
  return 0;
}
}  // namespace

extern "C" {

// The common integer field read into a 32-bit column without the general
// path's frame: the value, NULL and length that path gives. False, with
// nothing decided, for any other field or column, a buffer too small and a
// value the column cannot hold, whose errors that path posts.
static bool get_plain_int32(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer == nullptr || buffer_length < 4 || kind_of(column->sql_type) != Kind::k32 || !plain_integer(column))
    return false;
  unsigned char* field = column->data;
  // A field without a null form (Pelago's integers) is not looked at for
  // one: the call would only answer "not null".
  if ((column->descriptor->null_flags & DT_NULLABLE) &&
      field_is_null(column, buffer, buffer_length, out_length, &field))
    return true;
  int64_t v = 0;
  if (!plain_integer_value(column->descriptor->storage.integer.format, field, &v) || !fits32(v)) return false;
  const int32_t v32 = static_cast<int32_t>(v);
  memcpy(buffer, &v32, 4);
  *out_length = buffer_length;
  return true;
}

static int32_t dtnumber_get_unguarded(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  DTDescriptor* d = column->descriptor;
  const DTSqlNumber& part = d->sql.number;
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return 0;
  const Kind kind = kind_of(column->sql_type);
  if (kind == Kind::kNone) return 0;
  if (kind == Kind::k32 && plain_integer(column)) {
    // The stored integer straight into the caller's four bytes: the value,
    // errors and length the general path below gives such a field.
    int64_t v = 0;
    if (!plain_integer_value(d->storage.integer.format, field, &v) || !fits32(v))
      return dterror(d->context, 2011, dt_column_name(column));
    if (buffer_length < 4) return dterror(d->context, 905, dt_column_name(column));
    const int32_t v32 = static_cast<int32_t>(v);
    memcpy(buffer, &v32, 4);
    *out_length = buffer_length;
    return 0;
  }
  Number n;
  if (!read_plain_integer(column, field, kind, &n)) {
    std::vector<unsigned char> copy;
    const unsigned char* bytes = prepared_field(column, field, copy);
    if (int32_t rc = read_field(column, bytes, kind, &n)) return rc;
  }
  const int32_t scale = scale_of(column);
  if ((part.flags & DT_NUMBER_MULTIPLIER) && part.multiplier != 0)
    scale_by(n, -int64_t{part.multiplier});  // m >= 1 divides, m < 1 multiplies by -m
  if (part.flags & DT_NUMBER_OFFSET) add(n, -int64_t{part.offset}, scale);
  // A stored value the column's type cannot show is an error, never another number.
  if (n.overflow) return dterror(d->context, 2011, dt_column_name(column));
  const int32_t needed = kind == Kind::k32 ? 4 : kind == Kind::kNumeric ? static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT)) : 8;
  if (buffer_length < needed) return dterror(d->context, 905, dt_column_name(column));
  switch (kind) {
    case Kind::k32: memcpy(buffer, &n.i32, 4); break;
    case Kind::k64: memcpy(buffer, &n.i64, 8); break;
    case Kind::kDouble: memcpy(buffer, &n.dbl, 8); break;
    default: {
      SQL_NUMERIC_STRUCT s = numeric_of(n.unscaled, column);
      memcpy(buffer, &s, sizeof s);
    }
  }
  *out_length = buffer_length;
  return 0;
}

static int32_t dtnumber_put_unguarded(RDIColumn* column, Value* value) {
  DTDescriptor* d = column->descriptor;
  const DTSqlNumber& part = d->sql.number;
  unsigned char* field = column->data;
  if (field_set_null(column, value, &field)) return 0;
  const bool is_null = value_is_null(value);
  const int32_t scale = scale_of(column);
  Number n = is_null ? Number{Kind::k32} : from_value(value);
  const Kind column_kind = kind_of(column->sql_type);
  if (d->storage_kind == DT_STORAGE_FLOATING) n = convert(n, Kind::kDouble, scale);
  else if (d->storage_kind == DT_STORAGE_BINARY && column_kind != Kind::kNone) n = convert(n, column_kind, scale);
  if (n.kind == Kind::kNumeric && value->payload.numeric.scale != scale && !is_null) {
    const int32_t s = value->payload.numeric.scale;
    if (s < scale) n.overflow |= __builtin_mul_overflow(n.unscaled, power10(scale - s), &n.unscaled);
    else n.unscaled /= power10(s - scale);
  }
  if ((part.flags & DT_NUMBER_MULTIPLIER) && part.multiplier != 0)
    scale_by(n, int64_t{part.multiplier});  // m >= 1 multiplies, m < 1 divides by -m
  if (part.flags & DT_NUMBER_OFFSET) add(n, part.offset, scale);
  if (n.overflow) return dterror(d->context, 2011, dt_column_name(column));
  if (part.flags & DT_NUMBER_MINIMUM) {
    Number lim = convert(from_value(&part.minimum), n.kind, scale);
    if (compare(n, lim) < 0) return limit_error(column, 1001, n, lim);
  }
  if (part.flags & DT_NUMBER_MAXIMUM) {
    Number lim = convert(from_value(&part.maximum), n.kind, scale);
    if (compare(n, lim) > 0) return limit_error(column, 2001, n, lim);
  }
  const int32_t length = column->field_length;
  switch (d->storage_kind) {
    case DT_STORAGE_ASCII: {
      char text[48];
      format_text(n, scale, d->storage.ascii.decimal_digits, text, sizeof text);
      if (static_cast<int32_t>(strlen(text)) > length)
        return dterror(d->context, 2008, text, dt_column_name(column), length);
      store_text(d->storage.ascii, text, field, length);
      break;
    }
    case DT_STORAGE_BINARY:
      if (n.kind == Kind::k32 && length >= 4) memcpy(field, &n.i32, 4);
      else if (n.kind == Kind::k64 && length >= 8) memcpy(field, &n.i64, 8);
      else if (n.kind == Kind::kDouble && length >= 8) memcpy(field, &n.dbl, 8);
      else if (n.kind == Kind::kNumeric && length >= static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT))) {
        SQL_NUMERIC_STRUCT s = numeric_of(n.unscaled, column);
        memcpy(field, &s, sizeof s);
      } else {
        return dterror(d->context, 905, dt_column_name(column));
      }
      break;
    case DT_STORAGE_FLOATING:
      if (!d->context || d->storage.floating.mantissa_count == 0)
        return dterror(d->context, 909, dt_column_name(column));
      memset(field, 0, static_cast<size_t>(length));
      float_to_float(d->context->native_double, &d->storage.floating,
                     reinterpret_cast<const unsigned char*>(&n.dbl), field);
      break;
    case DT_STORAGE_PACKED: {
      char text[48];
      format_text(n, scale, d->storage.packed.decimal_digits, text, sizeof text);
      if (int32_t rc = nts_to_packednumeric(column, &d->storage.packed, text, field, length)) return rc;
      break;
    }
    case DT_STORAGE_INTEGER: {
      const DTIntegerFormat& ip = d->storage.integer;
      if (ip.flags & DT_INT_INCREMENT) {
        if (column->put_flag == 2) return dterror(d->context, 912, dt_column_name(column));
        if (column->put_flag == 1 && column->next_counter) {
          int32_t counter = is_null ? 0 : static_cast<int32_t>(convert(n, Kind::k32, scale).i32);
          if (int32_t rc = column->next_counter(column, &counter, counter)) return rc;
          n = Number{Kind::k32, counter};
        }
      }
      if (n.kind == Kind::kNumeric) {
        if (!integer_holds(ip.format, n.unscaled)) return dterror(d->context, 2011, dt_column_name(column));
        SQL_NUMERIC_STRUCT s = numeric_of(n.unscaled, column);
        numeric_to_integer(&s, ip.format, field);
        break;
      }
      Number w = convert(n, n.kind == Kind::k32 ? Kind::k32 : Kind::k64, scale);
      if (w.overflow || (!(ip.flags & DT_INT_BIT) &&
                         !integer_holds(ip.format, w.kind == Kind::k32 ? w.i32 : w.i64)))
        return dterror(d->context, 2011, dt_column_name(column));
      if (ip.flags & DT_INT_BIT) {
        w.i32 = (w.i32 & 1) << ip.bit;
        w.i64 = (w.i64 & 1) << ip.bit;
      }
      if (w.kind == Kind::k32) convert_integer(kHost32, reinterpret_cast<unsigned char*>(&w.i32), ip.format, field);
      else convert_integer(kHost64, reinterpret_cast<unsigned char*>(&w.i64), ip.format, field);
      break;
    }
    default:
      return dterror(d->context, 909, dt_column_name(column));
  }
  finish_put(column, field);
  return 0;
}

DTGetRoutine dtnumber_chosen_get(const RDIColumn* column) {
  if (std::endian::native != std::endian::little || column->descriptor == nullptr ||
      column->descriptor->get != dtnumber_get || kind_of(column->sql_type) != Kind::k32 || !plain_integer(column) ||
      (column->descriptor->null_flags & DT_NULLABLE) != 0 || column->data_length < column->field_length)
    return nullptr;
  const uint32_t format = column->descriptor->storage.integer.format;
  if (format == DT_FORMAT(2, 2, DT_INT_SIGNED) && column->field_length >= 2) return get_little_endian<int16_t>;
  if (format == DT_FORMAT(4, 2, DT_INT_SIGNED) && column->field_length >= 4) return get_little_endian<int32_t>;
  return nullptr;
}

// Working copies may fail to allocate: no exception leaves a routine.
// Kept apart so that the plain read does not set up the general path's frame.
[[gnu::noinline]] static int32_t dtnumber_get_general(RDIColumn* column, void* buffer, int32_t buffer_length,
                                                      int32_t* out_length) {
  return guarded(column, [&] { return dtnumber_get_unguarded(column, buffer, buffer_length, out_length); });
}

int32_t dtnumber_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (get_plain_int32(column, buffer, buffer_length, out_length)) return 0;
  return dtnumber_get_general(column, buffer, buffer_length, out_length);
}

// The same for the plain put of a join's key at each inner start.
[[gnu::noinline]] static int32_t dtnumber_put_general(RDIColumn* column, Value* value) {
  return guarded(column, [&] { return dtnumber_put_unguarded(column, value); });
}

int32_t dtnumber_put(RDIColumn* column, Value* value) {
  if (put_plain_integer(column, value)) return 0;
  return dtnumber_put_general(column, value);
}

}  // extern "C"

namespace {
const bool registered = [] {
  dt_sql_routines[DT_SQL_NUMBER] = {dtnumber_get, dtnumber_put};
  return true;
}();
}  // namespace
