// CAST between the non-interval types: eval_cast's dispatch by target, one
// converter per target type, the reading of binary and long sources, and
// can_cast_types.
#include "sqlengine/executor/cast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "sqlengine/compiler/assignment_types.h"
#include "sqlengine/executor/cast_internal.h"
#include "sqlengine/executor/param_values.h"
#include "sqlengine/odbc/value_conversion.h"
#include "support/tw_date.h"
#include "support/tw_literal.h"
#include "support/tw_long_buffer.h"
#include "support/tw_node_kinds.h"
#include "support/tw_numeric.h"
#include "tw/sql_nodes.h"

namespace tw::executor {

// Converts one Value into a new Value of a CAST's target type. eval_cast allocates the result from
// the context's pool, settles NULL and picks a converter by the SQL type code; the converters read
// text and byte sources through text_source and binary_source, which also cover long data. A value
// that cannot be converted leaves by exception: raise_cast_error names a state and a message,
// while raise_posted relies on a diagnostic already posted. A failed allocation of the result or
// its buffer comes back as null instead. fit_cast_result is a separate step on eval_cast's result
// that applies the declared length of a character target.
void raise_cast_error(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

// For failures that a called parser has already reported, as in datetime_from_text: it marks the
// context and unwinds without adding a second record.
void raise_posted(eval_context* context) {
  if (context != nullptr) context->error_code = -1;
  throw eval_jump{-1};
}

// Null for a value that is not long. The readers build a long_read_from_start from it, so that a
// long source is read from its beginning however far an earlier read got.
long_buffer* long_source(Value* source) {
  const bool long_value = source->type == TW_VALUE_LONG_CHAR || source->type == TW_VALUE_LONG_BINARY;
  return long_value ? source->long_data : nullptr;
}

// Collects at most limit bytes and fails with HY000 when fewer than need are there; with a need of
// 4, a three-byte value is refused. That check is what allows read_as to copy without looking at
// the length. For long data the limit sizes a buffer in advance, so it must be a real size there;
// cast_binary passes its unlimited value for the BINARY type only.
std::string binary_source(eval_context* context, Value* source, std::size_t limit,
                          std::size_t need) {
  std::string bytes;
  if (source->type == TW_VALUE_BINARY) {
    const auto n = static_cast<std::size_t>(source->length > 0 ? source->length : 0);
    if (n > 0 && source->payload.bytes != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(source->payload.bytes), n < limit ? n : limit);
    }
  } else if (source->type == TW_VALUE_LONG_BINARY && source->long_data != nullptr) {
    const tw::long_read_from_start from_start(long_source(source));
    std::string piece(limit, '\0');
    SQLLEN remaining = 0;
    if (extract_from_long_buffer(source->long_data, piece.data(), static_cast<SQLLEN>(limit),
                                 &remaining) >= 0 &&
        remaining > 0) {
      // The count returned can exceed the piece, so the smaller of the two is kept: 300 bytes with
      // a limit of 128 keep 128, and 20 bytes keep 20.
      piece.resize(static_cast<std::size_t>(remaining) < limit ? static_cast<std::size_t>(remaining)
                                                               : limit);
      bytes = piece;
    }
  }
  if (bytes.size() < need) raise_cast_error(context, "HY000", "Underflow in CAST");
  return bytes;
}

// The limit bounds long text only. A character value is taken up to its length or its first NUL,
// whichever comes first, and cast_binary depends on this when it passes a limit of 0.
std::string text_source(Value* source, std::size_t limit) {
  if (source->type == TW_VALUE_CHAR) {
    if (source->payload.text == nullptr) return {};
    return std::string(source->payload.text,
                       strnlen(source->payload.text, static_cast<std::size_t>(source->length)));
  }
  if (source->type == TW_VALUE_LONG_CHAR && source->long_data != nullptr) {
    const tw::long_read_from_start from_start(long_source(source));
    // The byte beyond the limit is for the terminating NUL; the strlen below then drops the unused
    // rest of the buffer.
    std::string piece(limit + 1, '\0');
    SQLLEN remaining = 0;
    if (extract_from_long_buffer(source->long_data, piece.data(), static_cast<SQLLEN>(limit + 1),
                                 &remaining) < 0 ||
        remaining <= 0) {
      return {};
    }
    piece.resize(std::strlen(piece.c_str()));
    return piece;
  }
  return {};
}

namespace {

bool is_text(const Value* v) { return v->type == TW_VALUE_CHAR || v->type == TW_VALUE_LONG_CHAR; }
bool is_bytes(const Value* v) {
  return v->type == TW_VALUE_BINARY || v->type == TW_VALUE_LONG_BINARY;
}
bool is_interval(const Value* v) {
  return v->type == TW_VALUE_YEAR_MONTH_INTERVAL || v->type == TW_VALUE_DAY_TIME_INTERVAL;
}
// BIT counts as a number here, while intervals do not, so converters have to test for intervals
// separately.
bool is_number(const Value* v) {
  switch (v->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_DOUBLE:
    case TW_VALUE_BIT:
    case TW_VALUE_NUMERIC:
    case TW_VALUE_BIGINT: return true;
    default: return false;
  }
}

// Characters of long text read for a number target and for a datetime one.
constexpr std::size_t kNumberText = 127;
constexpr std::size_t kDatetimeText = 255;
// Bytes of long binary data read for a structure.
constexpr std::size_t kLongBinary = 128;
// Characters of a rendering when the target declares no more.
constexpr std::size_t kTextRoom = 1023;

// The one field of a single-field interval with its sign; 0 for the
// multi-field kinds.
int64_t single_field(const Value* v) {
  const SQL_INTERVAL_STRUCT& iv = v->payload.interval;
  int64_t n = 0;
  switch (iv.interval_type) {
    case SQL_IS_YEAR: n = iv.intval.year_month.year; break;
    case SQL_IS_MONTH: n = iv.intval.year_month.month; break;
    case SQL_IS_DAY: n = iv.intval.day_second.day; break;
    case SQL_IS_HOUR: n = iv.intval.day_second.hour; break;
    case SQL_IS_MINUTE: n = iv.intval.day_second.minute; break;
    case SQL_IS_SECOND: n = iv.intval.day_second.second; break;
    default: return 0;
  }
  // The sign is stored apart from the magnitude, with SQL_TRUE marking a negative interval: a day
  // count of 5 with that sign gives -5. A fraction of a second is not part of the result.
  return iv.interval_sign == SQL_TRUE ? -n : n;
}

[[noreturn]] void out_of_range(eval_context* context) {
  raise_cast_error(context, "22003", "Numeric value out of range");
}

// A number read from text: blanks around it, a sign, digits with an
// optional point and exponent. Text of any other form is no number (22018).
// A text of digits alone is read exactly (whole; overflow when it leaves
// 128 bits), any other through the double it denotes.
struct TextNumber {
  // Tells which field holds the number: whole when true, dbl when false.
  bool exact = false;
  bool overflow = false;
  __int128 whole = 0;
  double dbl = 0;
};

TextNumber number_from_text(eval_context* context, const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto blank = [&](std::size_t k) { return text[k] == ' ' || text[k] == '\t'; };
  while (i < n && blank(i)) ++i;
  std::size_t end = n;
  while (end > i && blank(end - 1)) --end;
  const std::size_t start = i;
  bool negative = false;
  // The sign is remembered for the exact path and stepped over. The double path begins again at
  // start and so reads the sign itself.
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = 0;
  TextNumber out;
  out.exact = true;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // The builtins notice the step at which the value leaves 128 bits. The remaining digits are
    // still walked over, so that malformed text is refused with 22018 and not taken for a range
    // error.
    if (!out.overflow && (__builtin_mul_overflow(out.whole, 10, &out.whole) ||
                          __builtin_add_overflow(out.whole, text[i] - '0', &out.whole)))
      out.overflow = true;
  }
  if (i < end && text[i] == '.') {
    out.exact = false;
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while a
    // lone point is not.
    for (++i; i < end && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  }
  if (digits > 0 && i < end && (text[i] == 'e' || text[i] == 'E')) {
    out.exact = false;
    std::size_t k = i + 1;
    if (k < end && (text[k] == '+' || text[k] == '-')) ++k;
    const std::size_t first = k;
    while (k < end && text[k] >= '0' && text[k] <= '9') ++k;
    // An exponent mark without digits is not consumed: in "1e" the cursor stays on the e, short of
    // end, and the text is refused below.
    if (k > first) i = k;
  }
  // The digit count catches empty and blank text, and the cursor catches trailing characters:
  // "12x" stops at index 2 while end is 3.
  if (digits == 0 || i != end) {
    raise_cast_error(context, "22018", "Invalid character value for cast specification");
  }
  if (out.exact) {
    if (negative) out.whole = -out.whole;
    return out;
  }
  // As the C library reads it, but never by the process's locale.
  Value* f = MakeFloat(text.substr(start, end - start).c_str(), context->pool);
  if (f == nullptr) raise_cast_error(context, "HY001", "Memory allocation error");
  out.dbl = f->payload.dbl;
  // Only the double is needed, so the temporary Value goes back to the pool at once.
  release_value(context->pool, f);
  if (!std::isfinite(out.dbl)) out.overflow = true;
  return out;
}

// The whole part of a double; 22003 when no 128-bit integer holds it.
__int128 whole_of(eval_context* context, double d) {
  // 2 to the power 127 is about 1.7014e38, so this slightly lower bound keeps each accepted double
  // inside the signed 128-bit range; converting a larger one would be undefined. NaN needs the
  // test for finite values, since the comparison alone is false for it.
  if (!std::isfinite(d) || std::fabs(d) >= 1.7e38) out_of_range(context);
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<__int128>(std::trunc(d));
}

// The whole part of a number, interval or text source, exactly; 22003 when
// it leaves 128 bits.
__int128 whole_number(eval_context* context, Value* source) {
  switch (source->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT: return source->payload.integer;
    case TW_VALUE_BIGINT: return tw::to_int64(source->payload.big);
    case TW_VALUE_DOUBLE: return whole_of(context, source->payload.dbl);
    case TW_VALUE_NUMERIC: {
      const SQL_NUMERIC_STRUCT& num = source->payload.numeric;
      unsigned __int128 v = 0;
      // The value bytes are stored least significant first, so the loop runs from the last one
      // down. The bytes 0x39 0x30 followed by zeros give 0x3039, which is 12345.
      for (int k = SQL_MAX_NUMERIC_LEN - 1; k >= 0; --k) v = (v << 8) | num.val[k];
      // Each division drops one decimal place, so 12345 with scale 2 becomes 123. The fraction is
      // cut and not rounded.
      for (int k = 0; k < num.scale; ++k) v /= 10;
      // The top bit is the sign bit of the signed type, so a magnitude that reaches it must be
      // refused before the conversion.
      if (v >> 127) out_of_range(context);
      const auto w = static_cast<__int128>(v);
      // In SQL_NUMERIC_STRUCT a sign of 1 means positive and 0 means negative.
      return num.sign ? w : -w;
    }
    case TW_VALUE_CHAR:
    case TW_VALUE_LONG_CHAR: {
      const TextNumber t = number_from_text(context, text_source(source, kNumberText));
      if (t.overflow) out_of_range(context);
      return t.exact ? t.whole : whole_of(context, t.dbl);
    }
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: return single_field(source);
    default: return 0;
  }
}

// The bounds of an integer target type.
void integer_bounds(int32_t sql_type, int64_t* low, int64_t* high) {
  // Codes without a case of their own get the 32-bit range, which is how SQL_INTEGER is served.
  // TINYINT is signed here, so 200 is out of range for it.
  switch (sql_type) {
    case SQL_SMALLINT: *low = INT16_MIN; *high = INT16_MAX; break;
    case SQL_TINYINT: *low = INT8_MIN; *high = INT8_MAX; break;
    case SQL_BIGINT: *low = INT64_MIN; *high = INT64_MAX; break;
    default: *low = INT32_MIN; *high = INT32_MAX; break;
  }
}

template <typename T>
T read_as(const std::string& bytes) {
  // Copied byte by byte because a string's buffer need not be aligned for T. The caller must have
  // asked binary_source for at least sizeof(T) bytes.
  T v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// A value that the target type cannot hold answers 22003 and text that is
// no number 22018: never a wrapped or made-up value.
Value* cast_int(eval_context* context, Value* result, Value* source, int32_t sql_type) {
  result->type = TW_VALUE_INTEGER;
  result->length = 4;
  int32_t& n = result->payload.integer;
  if (is_bytes(source)) {
    // The first four bytes are taken in the machine's own byte order, and further bytes are
    // ignored.
    n = read_as<int32_t>(binary_source(context, source, kLongBinary, 4));
  } else if (is_number(source) || is_text(source) || is_interval(source)) {
    // Numbers, text and intervals first become a 128-bit whole number, so the bounds can be tested
    // before the value is narrowed: 40000 passes for INTEGER and raises 22003 for SMALLINT.
    const __int128 v = whole_number(context, source);
    int64_t low = 0, high = 0;
    integer_bounds(sql_type, &low, &high);
    if (v < low || v > high) out_of_range(context);
    n = static_cast<int32_t>(v);
  }
  return result;
}

Value* cast_bit(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_BIT;
  result->length = 4;
  bool set = false;
  if (is_number(source)) {
    set = get_int_from_value(source) != 0;
  } else if (is_text(source)) {
    const TextNumber t = number_from_text(context, text_source(source, kNumberText));
    // Too many digits for 128 bits still mean a value other than zero, so an overflow of plain
    // digits sets the bit and raises nothing.
    set = t.exact ? (t.overflow || t.whole != 0) : t.dbl != 0;
  } else if (is_bytes(source)) {
    // The first byte alone decides. Asking for at least one byte refuses an empty value, which
    // keeps the index valid.
    set = binary_source(context, source, kLongBinary, 1)[0] != 0;
  } else if (is_interval(source)) {
    set = single_field(source) != 0;
  }
  result->payload.integer = set ? 1 : 0;
  return result;
}

Value* cast_double(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_DOUBLE;
  result->length = 8;
  double& d = result->payload.dbl;
  if (is_number(source)) {
    d = get_double_from_value(source);
  } else if (is_text(source)) {
    const TextNumber t = number_from_text(context, text_source(source, kNumberText));
    if (t.exact) {
      d = static_cast<double>(t.whole);
    } else {
      if (t.overflow) out_of_range(context);
      d = t.dbl;
    }
  } else if (is_bytes(source)) {
    // Needs eight bytes in the machine's own representation of a double; a shorter value ends in
    // the underflow error of binary_source.
    d = read_as<double>(binary_source(context, source, kLongBinary, 8));
  } else if (is_interval(source)) {
    d = static_cast<double>(single_field(source));
  }
  return result;
}

Value* cast_bigint(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_BIGINT;
  result->length = 4;
  bigint& b = result->payload.big;
  switch (source->type) {
    case TW_VALUE_BIGINT: b = source->payload.big; break;
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
    case TW_VALUE_DOUBLE:
    case TW_VALUE_NUMERIC:
    case TW_VALUE_CHAR:
    case TW_VALUE_LONG_CHAR: {
      // The intermediate is wider than the target, so the 64-bit range can be tested before the
      // narrowing cast: the text 9223372036854775808, one above INT64_MAX, raises 22003.
      const __int128 v = whole_number(context, source);
      if (v < INT64_MIN || v > INT64_MAX) out_of_range(context);
      b = tw::to_bigint(static_cast<int64_t>(v));
      break;
    }
    case TW_VALUE_BINARY:
    case TW_VALUE_LONG_BINARY:
      b = read_as<bigint>(binary_source(context, source, kLongBinary, 8));
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: b = tw::to_bigint(single_field(source)); break;
    default: break;
  }
  return result;
}

Value* cast_numeric(eval_context* context, Value* result, Value* source, int32_t precision,
                    int32_t scale) {
  result->type = TW_VALUE_NUMERIC;
  result->length = 4;
  result->precision = precision;
  result->scale = scale;
  SQL_NUMERIC_STRUCT& n = result->payload.numeric;
  switch (source->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT: int_to_numeric(source->payload.integer, &n, precision, scale); break;
    case TW_VALUE_DOUBLE:
      // Infinity and NaN have no digits to convert, so they are refused before the helper sees
      // them.
      if (!std::isfinite(source->payload.dbl)) out_of_range(context);
      double_to_numeric(source->payload.dbl, &n, precision, scale);
      break;
    case TW_VALUE_BIGINT: bigint_to_numeric(source->payload.big, &n, precision, scale); break;
    case TW_VALUE_CHAR:
    case TW_VALUE_LONG_CHAR: {
      const std::string text = text_source(source, kNumberText);
      const TextNumber t = number_from_text(context, text);
      if (t.exact || t.overflow) {
        create_numeric(text.c_str(), &n, precision, scale);
      } else {
        // An exponent form goes through the double it denotes.
        double_to_numeric(t.dbl, &n, precision, scale);
      }
      if (t.overflow) out_of_range(context);
      break;
    }
    case TW_VALUE_NUMERIC: {
      // Rescaling goes by way of text: the source is written out and then read again under the
      // target's precision and scale.
      char text[1024];
      SQLINTEGER length = 0;
      numeric_to_string(&source->payload.numeric, text, sizeof text, &length);
      create_numeric(text, &n, precision, scale);
      break;
    }
    case TW_VALUE_BINARY:
    case TW_VALUE_LONG_BINARY:
      // The bytes are taken as a finished structure with its own precision and scale, which is why
      // the digit count further down leaves binary sources out.
      n = read_as<SQL_NUMERIC_STRUCT>(
          binary_source(context, source, kLongBinary, sizeof(SQL_NUMERIC_STRUCT)));
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      bigint_to_numeric(tw::to_bigint(single_field(source)), &n, precision, scale);
      break;
    default: break;
  }
  // More whole digits than the precision leaves room for are out of range.
  if (!is_bytes(source) && precision > 0) {
    SQL_NUMERIC_STRUCT whole = n;
    unsigned __int128 v = 0;
    for (int k = SQL_MAX_NUMERIC_LEN - 1; k >= 0; --k) v = (v << 8) | whole.val[k];
    // Counts the decimal digits of the unscaled value. With precision 5 and scale 2, 123.45 is
    // held as 12345, five digits, and fits; 1234.5 is held as 123450, six digits, and raises
    // 22003. Zero counts as no digits and so fits each precision.
    int32_t digits = 0;
    for (; v != 0; v /= 10) ++digits;
    if (digits > precision) out_of_range(context);
  }
  return result;
}

// Character and binary results get a buffer of their own on the pool.
char* result_buffer(eval_context* context, Value* result, std::size_t size) {
  auto* buffer = static_cast<char*>(tw_mem_alloc(context->pool, size));
  // Null is left to the converters, which hand it on to their caller.
  if (buffer == nullptr) return nullptr;
  // The zeros do two jobs: cast_string copies its characters without a terminator and finds one
  // here, and cast_binary gets the padding of a fixed BINARY.
  std::memset(buffer, 0, size);
  result->payload.data = buffer;
  result->inline_data = 0;
  return buffer;
}

// Characters a rendering of the source can have: a long value's whole
// length (twice its bytes in hexadecimal), a character value's, and the
// text room of the other types.
std::size_t rendered_bound(const Value* source) {
  const auto positive = [](int64_t n) { return static_cast<std::size_t>(n > 0 ? n : 0); };
  // Keeps cast_string from allocating a large declared limit for a short value. A negative length
  // counts as zero.
  switch (source->type) {
    case TW_VALUE_LONG_CHAR: return positive(long_buffer_length(source->long_data));
    case TW_VALUE_LONG_BINARY: return 2 * positive(long_buffer_length(source->long_data));
    case TW_VALUE_CHAR: return positive(source->length);
    case TW_VALUE_BINARY: return 2 * positive(source->length);
    default: return kTextRoom;
  }
}

// The source rendered as text of at most limit characters; a longer one is
// cut with the rendering's "01004".
Value* cast_string(eval_context* context, Value* result, Value* source, std::size_t limit) {
  // Rendered from the start of the value; the piece position that the
  // rendering moves is the source's own and is put back after it.
  const tw::long_read_from_start from_start(long_source(source));
  // Saved because the rendering continues from this position and moves it, while the same source
  // may be in the middle of being handed out in pieces.
  const int32_t piece_offset = source->piece_offset;
  source->piece_offset = 0;
  std::string text(std::min(limit, rendered_bound(source)) + 1, '\0');
  // SQL_ATTR_MAX_LENGTH limits what the application is handed, not the
  // engine's own values (a join's key, a restriction): the rendering runs
  // without it.
  struct without_max_length {
    engine_statement* stmt;
    SQLULEN kept;
    // Lifts the limit for the guard's lifetime. As the destructor restores it, the application's
    // setting survives even a rendering that throws.
    explicit without_max_length(engine_statement* s) : stmt(s), kept(s != nullptr ? s->max_length : 0) {
      if (stmt != nullptr) stmt->max_length = 0;
    }
    ~without_max_length() {
      if (stmt != nullptr) stmt->max_length = kept;
    }
  };
  int rc = 0;
  {
    // The enclosing block ends the guard right after the rendering, so the limit is back in place
    // before an error is raised below.
    const without_max_length lifted(context->stmt);
    rc = extract_string(context->stmt, text.data(), static_cast<SQLLEN>(text.size()), nullptr, source);
  }
  // Put back ahead of the error test, so a rendering that reports failure leaves the source's
  // position as it was too.
  source->piece_offset = piece_offset;
  if (rc < 0) raise_cast_error(context, "HY000", "Data Read Error");
  // SQL_NO_DATA is treated as empty text. Otherwise the text ends at its first NUL, and the last
  // byte of the buffer is left out as the terminator's place.
  const std::size_t length = rc == SQL_NO_DATA ? 0 : strnlen(text.data(), text.size() - 1);
  result->type = TW_VALUE_CHAR;
  char* buffer = result_buffer(context, result, length + 1);
  // The room is counted from the rendered length and not from the limit, so a short text takes a
  // small block of the pool.
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), length);
  result->length = static_cast<int32_t>(length);
  return result;
}

Value* cast_binary(eval_context* context, Value* result, Value* source,
                   const sql_data_type* data_type) {
  result->type = TW_VALUE_BINARY;
  // The source's bytes as they are stored.
  std::string bytes;
  bool known = true;
  const auto raw = [&](const void* data, std::size_t size) {
    bytes.assign(static_cast<const char*>(data), size);
  };
  switch (source->type) {
    case TW_VALUE_INTEGER: {
      const int32_t n = get_int_from_value(source);
      raw(&n, sizeof n);
      break;
    }
    case TW_VALUE_DOUBLE: {
      const double d = get_double_from_value(source);
      raw(&d, sizeof d);
      break;
    }
    // A BIT gives a single byte of 0 or 1, although its Value holds it as an integer.
    case TW_VALUE_BIT: bytes.assign(1, source->payload.integer != 0 ? '\1' : '\0'); break;
    case TW_VALUE_DATE: raw(&source->payload.date, sizeof(SQL_DATE_STRUCT)); break;
    case TW_VALUE_TIME: raw(&source->payload.time, sizeof(SQL_TIME_STRUCT)); break;
    case TW_VALUE_TIMESTAMP: raw(&source->payload.timestamp, sizeof(SQL_TIMESTAMP_STRUCT)); break;
    case TW_VALUE_NUMERIC: raw(&source->payload.numeric, sizeof(SQL_NUMERIC_STRUCT)); break;
    case TW_VALUE_BIGINT: raw(&source->payload.big, sizeof(bigint)); break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: raw(&source->payload.interval, sizeof(SQL_INTERVAL_STRUCT)); break;
    case TW_VALUE_CHAR: bytes = text_source(source, 0); break;
    case TW_VALUE_BINARY: bytes = binary_source(context, source, static_cast<std::size_t>(-1), 0); break;
    case TW_VALUE_LONG_CHAR:
    case TW_VALUE_LONG_BINARY:
      // The whole value, read in pieces.
      if (source->long_data != nullptr) {
        const tw::long_read_from_start from_start(long_source(source));
        char piece[1024];
        SQLLEN remaining = 0;
        const bool text = source->type == TW_VALUE_LONG_CHAR;
        // Each pass learns in remaining how much was left before its own read. For 2500 bytes of
        // binary data the passes see 2500, 1476 and 452, and append 1024, 1024 and 452 bytes. The
        // loop ends when a read returns 0 or nothing remains.
        for (;;) {
          const int32_t rc = extract_from_long_buffer(source->long_data, piece, sizeof piece,
                                                      &remaining);
          if (rc < 0) raise_cast_error(context, "HY000", "Data Read Error");
          if (remaining <= 0) break;
          // For text one byte of each piece is the terminator, so a full read brings 1023
          // characters; appending 1024 would put a NUL into the middle of the value.
          const std::size_t room = text ? sizeof piece - 1 : sizeof piece;
          bytes.append(piece, static_cast<std::size_t>(remaining) < room
                                  ? static_cast<std::size_t>(remaining)
                                  : room);
          if (rc == 0) break;
        }
      }
      break;
    default: known = false; break;
  }
  if (!known) return result;
  // BINARY has its declared size, while VARBINARY takes the size of the data. Three bytes cast to
  // BINARY(5) give a length of 5 with two zero bytes at the end; six bytes raise the overflow
  // error.
  const std::size_t length = data_type->type == SQL_BINARY
                                 ? static_cast<std::size_t>(data_type->length > 0 ? data_type->length : 0)
                                 : bytes.size();
  if (length < bytes.size()) raise_cast_error(context, "HY000", "Overflow in CAST");
  // At least one byte is requested, so that null means a failed allocation and not an empty value.
  char* buffer = result_buffer(context, result, length > 0 ? length : 1);
  if (buffer == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  result->length = static_cast<int32_t>(length);
  // Keeps the number of bytes that the source supplied, which is smaller than length when a BINARY
  // was padded.
  if (is_text(source) || is_bytes(source)) result->data_length = static_cast<int32_t>(bytes.size());
  return result;
}

// Selects both the ODBC escape that datetime_from_text builds and the parser that reads it.
enum class Moment { date, time, timestamp };

// Text parsed as a date, time or timestamp into the payload; a text that is
// none ends the evaluation with the reader's diagnostic.
void datetime_from_text(eval_context* context, Value* result, Value* source, Moment target) {
  const std::string text = text_source(source, kDatetimeText);
  std::string literal;
  // Text that begins with a brace is taken as a complete escape and goes to the parser unchanged.
  // Other text is wrapped: 12:30:00 for a time target becomes {t '12:30:00' }.
  if (!text.empty() && text.front() == '{') {
    literal = text;
  } else {
    literal = target == Moment::date ? "{d '" : target == Moment::time ? "{t '" : "{ts '";
    literal += text;
    literal += "' }";
  }
  engine_statement* stmt = context->stmt;
  int32_t rc = 0;
  if (target == Moment::date) rc = parse_date_value(stmt, literal.c_str(), &result->payload.date);
  if (target == Moment::time) rc = parse_time_value(stmt, literal.c_str(), &result->payload.time);
  if (target == Moment::timestamp) {
    rc = parse_timestamp_value(stmt, literal.c_str(), &result->payload.timestamp);
  }
  if (rc != 0) raise_posted(context);
}

Value* cast_date(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_DATE;
  result->length = 6;
  SQL_DATE_STRUCT& d = result->payload.date;
  if (is_text(source)) {
    datetime_from_text(context, result, source, Moment::date);
  } else if (source->type == TW_VALUE_DATE) {
    d = source->payload.date;
  } else if (source->type == TW_VALUE_TIMESTAMP) {
    const SQL_TIMESTAMP_STRUCT& t = source->payload.timestamp;
    d = SQL_DATE_STRUCT{t.year, t.month, t.day};
  } else if (is_bytes(source)) {
    d = read_as<SQL_DATE_STRUCT>(binary_source(context, source, kLongBinary, sizeof d));
  }
  return result;
}

Value* cast_time(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_TIME;
  result->length = 6;
  SQL_TIME_STRUCT& t = result->payload.time;
  if (is_text(source)) {
    datetime_from_text(context, result, source, Moment::time);
  } else if (source->type == TW_VALUE_TIME) {
    t = source->payload.time;
  } else if (source->type == TW_VALUE_TIMESTAMP) {
    const SQL_TIMESTAMP_STRUCT& s = source->payload.timestamp;
    // The fraction of a second is lost, as SQL_TIME_STRUCT has no field for it.
    t = SQL_TIME_STRUCT{s.hour, s.minute, s.second};
  } else if (is_bytes(source)) {
    t = read_as<SQL_TIME_STRUCT>(binary_source(context, source, kLongBinary, sizeof t));
  }
  return result;
}

Value* cast_timestamp(eval_context* context, Value* result, Value* source) {
  result->type = TW_VALUE_TIMESTAMP;
  result->length = 16;
  SQL_TIMESTAMP_STRUCT& ts = result->payload.timestamp;
  if (is_text(source)) {
    datetime_from_text(context, result, source, Moment::timestamp);
  } else if (source->type == TW_VALUE_TIMESTAMP) {
    ts = source->payload.timestamp;
  } else if (source->type == TW_VALUE_DATE) {
    const SQL_DATE_STRUCT& d = source->payload.date;
    // A date becomes midnight at the start of that day.
    ts = SQL_TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
  } else if (source->type == TW_VALUE_TIME) {
    const SQL_TIME_STRUCT& t = source->payload.time;
    // A time has no day of its own, so the current date is filled in, and the result depends on
    // when the cast runs.
    ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(current_year()),
                              static_cast<SQLUSMALLINT>(current_month()),
                              static_cast<SQLUSMALLINT>(current_day()),
                              t.hour, t.minute, t.second, 0};
  } else if (is_bytes(source)) {
    ts = read_as<SQL_TIMESTAMP_STRUCT>(binary_source(context, source, kLongBinary, sizeof ts));
  }
  return result;
}

// The value type of a target SQL type; 0 for a code without one.
int32_t target_value_type(int32_t sql_type) {
  // Gives a NULL result its value type, since no converter runs for it.
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR: return TW_VALUE_CHAR;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT: return TW_VALUE_INTEGER;
    case SQL_BIT: return TW_VALUE_BIT;
    case SQL_BIGINT: return TW_VALUE_BIGINT;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return TW_VALUE_NUMERIC;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return TW_VALUE_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY: return TW_VALUE_BINARY;
    case SQL_DATE:
    case SQL_TYPE_DATE: return TW_VALUE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return TW_VALUE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return TW_VALUE_TIMESTAMP;
    case SQL_LONGVARCHAR: return TW_VALUE_LONG_CHAR;
    case SQL_LONGVARBINARY: return TW_VALUE_LONG_BINARY;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH: return TW_VALUE_YEAR_MONTH_INTERVAL;
    default:
      // SQL_INTERVAL_YEAR_TO_MONTH is 107 and so lies inside this range of 103 to 113; its own
      // case above keeps it from being taken for a day-time interval.
      if (sql_type >= SQL_INTERVAL_DAY && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        return TW_VALUE_DAY_TIME_INTERVAL;
      }
      return 0;
  }
}

std::size_t declared_length(const sql_data_type* data_type) {
  // A length that is not positive becomes 0, which fit_cast_result reads as no limit.
  return static_cast<std::size_t>(data_type->length > 0 ? data_type->length : 0);
}

bool is_interval_type(int32_t sql_type) {
  // Relies on the interval codes being consecutive, from 101 to 113.
  return sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

}  // namespace
}  // namespace tw::executor

using namespace tw::executor;

extern "C" {

Value* eval_cast(Node* cast, eval_context* context, Value* value) {
  const auto* node = reinterpret_cast<const sql_cast*>(cast);
  const sql_data_type* data_type = node->data_type;
  const int32_t target = data_type != nullptr ? data_type->type : 0;
  auto* result = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, context->pool));
  if (result == nullptr) return nullptr;
  // A long value's NULL is its buffer's: it holds no data.
  const long_buffer* long_data = value != nullptr ? long_source(value) : nullptr;
  const bool null_long = long_data != nullptr && long_data->no_data != 0;
  // A missing value, a set indicator and a long buffer without data all count as NULL. They are
  // settled before the dispatch, so the converters may assume a value that is present.
  if (value == nullptr || value->null_indicator != 0 || null_long) {
    result->null_indicator = -1;
    result->type = target_value_type(target);
    if (is_interval_type(target)) {
      // The interval type codes lie 100 above the matching SQLINTERVAL values: SQL_INTERVAL_DAY,
      // 103, gives SQL_IS_DAY, 3.
      result->payload.interval.interval_type = static_cast<SQLINTERVAL>(target - 100);
    }
    return result;
  }
  switch (target) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      // Never less than the declared size: an assignment's value reaches its
      // column whole, and the column decides.
      return cast_string(context, result, value, std::max(kTextRoom, declared_length(data_type)));
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT: return cast_int(context, result, value, target);
    case SQL_BIT: return cast_bit(context, result, value);
    case SQL_BIGINT: return cast_bigint(context, result, value);
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // A target without a declared precision is treated as NUMERIC(15, 0), which leaves no
      // decimal places.
      const sql_precision_scale* ps = data_type->precision_scale;
      return cast_numeric(context, result, value, ps != nullptr ? ps->precision : 15,
                          ps != nullptr ? ps->scale : 0);
    }
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return cast_double(context, result, value);
    case SQL_BINARY:
    case SQL_VARBINARY: return cast_binary(context, result, value, data_type);
    case SQL_DATE:
    case SQL_TYPE_DATE: return cast_date(context, result, value);
    case SQL_TIME:
    case SQL_TYPE_TIME: return cast_time(context, result, value);
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return cast_timestamp(context, result, value);
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY:
      // The value from duplicate_value takes the place of the node prepared above, so that node is
      // given back first.
      release_value(context->pool, result);
      return duplicate_value(context->pool, value);
    default: {
      using converter = Value* (*)(eval_context*, Value*, Value*);
      // The order must follow the SQL interval codes, because the code minus SQL_INTERVAL_YEAR is
      // the index: SQL_INTERVAL_DAY, 103, gives 2 and so cast_interval_day. A converter added or
      // moved here without regard to the codes would serve the wrong type.
      static constexpr converter kIntervals[] = {
          cast_interval_year,          cast_interval_month,          cast_interval_day,
          cast_interval_hour,          cast_interval_minute,         cast_interval_second,
          cast_interval_year_to_month, cast_interval_day_to_hour,    cast_interval_day_to_minute,
          cast_interval_day_to_second, cast_interval_hour_to_minute, cast_interval_hour_to_second,
          cast_interval_minute_to_second};
      if (is_interval_type(target)) return kIntervals[target - SQL_INTERVAL_YEAR](context, result, value);
      return result;
    }
  }
}

// Applies the length of a CHAR or VARCHAR target to what eval_cast returned, which may be longer.
// The caller must go on with the returned pointer, since a cut value replaces result and result is
// then released. NULL and results of other types come back unchanged.
Value* fit_cast_result(Node* cast, eval_context* context, Value* source, Value* result) {
  const sql_data_type* data_type = reinterpret_cast<const sql_cast*>(cast)->data_type;
  if (result == nullptr || result->null_indicator != 0 || result->type != TW_VALUE_CHAR ||
      data_type == nullptr || (data_type->type != SQL_CHAR && data_type->type != SQL_VARCHAR)) {
    return result;
  }
  const std::size_t n = declared_length(data_type);
  // Without a declared length nothing is cut. The text "hello" passes here for VARCHAR(5) and goes
  // on to become "hel" for VARCHAR(3). The test that follows looks at the original source, because
  // result is character data in either case: the integer 12345 cast to CHAR(3) raises 22001, while
  // the text "12345" becomes "123".
  if (n == 0 || static_cast<std::size_t>(result->length) <= n) return result;
  // Text is cut to the declared size with a warning; the rendering of a
  // number, date or binary value that does not fit is refused.
  if (!is_text(source)) raise_cast_error(context, "22001", "String data, right truncated");
  auto* cut = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, context->pool));
  if (cut == nullptr) return nullptr;
  // Rendering again with n as the limit makes the cut and brings its warning. result is the source
  // of this copy, so it can be released only afterwards.
  if (cast_string(context, cut, result, n) == nullptr) {
    release_value(context->pool, cut);
    return nullptr;
  }
  release_value(context->pool, result);
  return cut;
}

int32_t can_cast_types(int32_t from_sql_type, int32_t to_sql_type) {
  // One matrix for the validator's check and the executor's CAST.
  return tw::compiler::can_cast_types(from_sql_type, to_sql_type);
}

}  // extern "C"
