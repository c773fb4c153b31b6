// Parameter value extraction: the dispatch by SQL type, one member per
// target type over the application's C buffer, and the date, time,
// timestamp and interval text readers over the literal parser.
#include "sqlengine/executor/param_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "sqlengine/executor/literal_parser.h"
#include "support/tw_date.h"
#include "support/tw_diag.h"
#include "support/tw_literal.h"
#include "support/tw_long_buffer.h"
#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "support/tw_numeric.h"
#include "support/tw_value_text.h"

namespace {

// Longest text the readers take (after leading blanks).
constexpr std::size_t kMaxText = 255;

// A failure already posted on the statement.
struct Failed {};

// Without a statement or its error list nothing is posted, yet the callers still fail by their
// result. A NULL or negative return is therefore the signal of failure, and the posted message is
// only an extra.
void post(engine_statement* statement, const char* sqlstate, const char* message) {
  if (statement == nullptr || statement->errors == nullptr) return;
  SetReturnCode(statement->errors, SQL_ERROR);
  PostError(statement->errors, 0, 0, nullptr, 0, 0, "ISO 9075", sqlstate, "%s", message);
}
// The variant for SQLSTATE HY000, which puts the detail behind the "General error: " prefix.
void post_general(engine_statement* statement, const char* detail) {
  if (statement == nullptr || statement->errors == nullptr) return;
  SetReturnCode(statement->errors, SQL_ERROR);
  PostError(statement->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s",
            detail);
}

// Posts the error and unwinds by throwing Failed, so the members need no error checks on the way
// up. It may only be used below extract_value_from_param and extract_compared_value_from_param,
// which catch Failed. The parse_*_value functions turn any exception into HY001, so their helpers
// use post and a return code instead.
[[noreturn]] void fail(engine_statement* statement, const char* sqlstate, const char* message) {
  post(statement, sqlstate, message);
  throw Failed{};
}
[[noreturn]] void unsupported(engine_statement* statement) {
  post_general(statement, "Unsupported parameter type");
  throw Failed{};
}
// Used for numbers outside the target's range and also for binary buffers whose size does not
// match the target.
[[noreturn]] void out_of_range(engine_statement* statement) {
  fail(statement, "22003", "Numeric value out of range");
}
[[noreturn]] void invalid_text(engine_statement* statement) {
  fail(statement, "22018", "Invalid character value for cast specification");
}

// The C types, grouped as the conversions see them.
enum class CClass { character, numeric, signed_int, unsigned_int, bit, bigint, floating, binary,
                    // Members switch on these groups rather than on the C type codes. A type in
                    // the group other reaches no conversion: each member's default branch reports
                    // it as unsupported.
                    date, time, timestamp, interval, other };

// Several C types share a group, so a member that needs the exact width or signedness, such as
// c_integer, c_bigint and c_floating, looks at c_type again.
CClass class_of(int32_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR: return CClass::character;
    case SQL_C_NUMERIC: return CClass::numeric;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return CClass::signed_int;
    case SQL_C_USHORT:
    case SQL_C_UTINYINT:
    case SQL_C_ULONG: return CClass::unsigned_int;
    case SQL_C_BIT: return CClass::bit;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return CClass::bigint;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: return CClass::floating;
    case SQL_C_BINARY: return CClass::binary;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return CClass::date;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return CClass::time;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return CClass::timestamp;
    default:
      // The interval C types are consecutive codes, so two bounds cover them all, single fields
      // and ranges alike.
      if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return CClass::interval;
      }
      return CClass::other;
  }
}

// Copies sizeof(T) bytes instead of casting the pointer, because an application's buffer need not
// be aligned for T. It checks no length: the caller must know that the buffer holds a whole T.
template <typename T>
T read_as(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// An application's interval structure; a code word that names no interval
// is replaced by the parameter's own code, so no reader meets an invalid one.
SQL_INTERVAL_STRUCT read_interval(const void* data, int32_t code) {
  // The leading code word is read as a plain integer first, so it can be tested against the valid
  // range before it is used as an SQLINTERVAL.
  int32_t stored_code = 0;
  std::memcpy(&stored_code, data, sizeof stored_code);
  SQL_INTERVAL_STRUCT iv;
  std::memcpy(&iv, data, sizeof iv);
  if (stored_code < SQL_IS_YEAR || stored_code > SQL_IS_MINUTE_TO_SECOND) {
    // The code here is the bare interval code without the offset of 100 that the type codes carry:
    // a parameter of type 101 (SQL_INTERVAL_YEAR) passes 1 (SQL_IS_YEAR).
    iv.interval_type = static_cast<SQLINTERVAL>(code);
  }
  return iv;
}

// The default C type of an SQL type (for SQL_C_DEFAULT).
int32_t default_c_type(int32_t sql_type) {
  switch (sql_type) {
    // The date and time types have the same code as SQL type and as C type, so the code is handed
    // back unchanged.
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return sql_type;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    // The exact numerics and BIGINT default to text, so an application that binds them with
    // SQL_C_DEFAULT must supply characters, not a structure or a 64-bit integer.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT: return SQL_C_CHAR;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_BIT: return SQL_C_BIT;
    default:
      // C integer codes may also be given as the SQL type and then stand for themselves. These
      // codes are negative, so the bounds run downward: SQL_C_SSHORT is -15 and SQL_C_ULONG is
      // -18.
      if ((sql_type <= SQL_C_SSHORT && sql_type >= SQL_C_ULONG) ||
          (sql_type <= SQL_C_SBIGINT && sql_type >= SQL_C_UTINYINT) ||
          (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND)) {
        return sql_type;
      }
      return SQL_C_DEFAULT;
  }
}

// What every member gets: the buffer with its words, already checked
// against the buffer length.
struct Source {
  // May be NULL. Errors then go unposted and the members only return NULL.
  engine_statement* statement;
  const unsigned char* data;
  const SQLLEN* octet_length;  // NULL when absent
  int32_t c_type;
  CClass c_class;
  SQLLEN buffer_length;        // <= 0 when not given
  bool null;                   // SQL_NULL_DATA in either word
  // The Values made for the parameter, and the bytes of character and binary ones, are allocated
  // here.
  tw_mem_handle* pool;

  bool has_length() const { return octet_length != nullptr; }
  // A missing length word reads as SQL_NTS, which makes such a buffer NUL-terminated text. Code
  // that must tell the two cases apart asks has_length() as well, as datetime_text and byte_count
  // do.
  SQLLEN length() const { return octet_length != nullptr ? load_word(octet_length) : SQL_NTS; }

  // The text of a character buffer: to its NUL (never past a given buffer
  // length) for SQL_NTS or no length word, else that many bytes; nullopt for
  // any other negative length.
  std::optional<std::string_view> text() const {
    const SQLLEN n = length();
    const char* p = reinterpret_cast<const char*>(data);
    if (n == SQL_NTS) {
      if (buffer_length > 0) return std::string_view(p, strnlen(p, static_cast<std::size_t>(buffer_length)));
      return std::string_view(p);
    }
    if (n < 0) return std::nullopt;
    return std::string_view(p, static_cast<std::size_t>(n));
  }

  // The bytes the length word names for binary reading: for a character
  // or binary buffer the length word (SQL_NTS: the text), for the others
  // the C type's own size; nullopt for a negative length.
  std::optional<std::size_t> byte_count() const {
    // The dereference needs no test: for SQL_NTS text() takes the branch that always yields a
    // view. A terminated "abc" counts 3 bytes, without its NUL.
    if (c_class == CClass::character && length() == SQL_NTS) return text()->size();
    if (c_class == CClass::character || c_class == CClass::binary) {
      // Only binary buffers arrive here without a length word, since a character buffer without
      // one was handled above as SQL_NTS. With no buffer length either, the count is 0 and nothing
      // is read.
      if (!has_length()) return buffer_length > 0 ? static_cast<std::size_t>(buffer_length) : 0;
      if (length() < 0) return std::nullopt;
      return static_cast<std::size_t>(length());
    }
    // Fixed-size C types ignore the value of a non-negative length word: the size follows from the
    // C type alone.
    const SQLLEN fixed = get_buffer_length(0, c_type);
    if (has_length() && length() < 0 && length() != SQL_NTS) return std::nullopt;
    return static_cast<std::size_t>(fixed);
  }

  // A binary buffer read as a structure of size bytes: its length word, when
  // given, must be exactly that size.
  void check_binary_size(std::size_t size) const {
    // Members call this before read_as on a binary buffer, so that a structure is not read from
    // fewer bytes than it has. For an 8-byte target a length word of 4 gives 22003, and so does a
    // given buffer of 4 bytes. With neither known, the size is taken on trust from the
    // application.
    if (has_length() && length() != static_cast<SQLLEN>(size)) out_of_range(statement);
    if (buffer_length > 0 && buffer_length < static_cast<SQLLEN>(size)) out_of_range(statement);
  }
};

// Never returns NULL: a failed allocation throws, so callers fill in the Value at once. The length
// is the one stored for the type and is not always the payload's size; a BIGINT, for example, is
// given 4.
Value* new_value(const Source& s, int32_t type, int32_t length) {
  Value* v = static_cast<Value*>(newNode(TW_NODE_SIZE_VALUE, TW_KIND_VALUE, s.pool));
  if (v == nullptr) fail(s.statement, "HY001", "Memory allocation error");
  v->type = type;
  v->length = length;
  return v;
}
// An SQL NULL is a real Value with null_indicator -1. A NULL pointer from the extraction means
// something else, namely that no value was made.
Value* null_value(const Source& s, int32_t type, int32_t length) {
  Value* v = new_value(s, type, length);
  v->null_indicator = -1;
  return v;
}

// Precision and scale are repeated on the Value itself and must agree with those inside the
// structure, so both are taken from it here.
Value* numeric_value(const Source& s, const SQL_NUMERIC_STRUCT& n) {
  Value* v = new_value(s, TW_VALUE_NUMERIC, 4);
  v->payload.numeric = n;
  v->precision = n.precision;
  v->scale = n.scale;
  return v;
}

// ---- Numbers from text ----

std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // What is left may be empty; is_number then refuses it because it has no digit.
  return t;
}

// A decimal number as a whole: sign, digits with at most one point (at
// least one digit), and, when allowed, an exponent.
bool is_number(std::string_view t, bool exponent) {
  // Walks the text once and succeeds only if the walk ends exactly at its end. "12.", ".5" and
  // "+3" pass; "." fails for want of a digit, "1e" for want of an exponent digit and "1 2" because
  // the walk stops at the blank.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (exponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == t.size();
}

// The number text of a character parameter, whole and not too long.
std::string number_text(const Source& s, std::string_view text, bool exponent) {
  // Blanks are trimmed before the length is measured, so padding does not count toward the limit.
  // The result is an owned, NUL-terminated string, which the C conversion functions need and a
  // view of the application's buffer cannot promise.
  const std::string_view t = trim(text);
  if (t.size() > kMaxText || !is_number(t, exponent)) invalid_text(s.statement);
  return std::string(t);
}

// The whole part of a decimal text in 64 bits; nullopt when it does not fit.
std::optional<int64_t> text_to_int64(const std::string& t) {
  // Expects text that is_number has accepted, or the whole part of a numeric's text. The loop
  // stops at the point, so the fraction is dropped without rounding: "12.9" gives 12 and ".9"
  // gives 0.
  std::size_t i = 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  uint64_t magnitude = 0;
  // The negative side reaches one further than the positive: 9223372036854775808 against
  // 9223372036854775807.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const auto d = static_cast<uint64_t>(t[i] - '0');
    // Tested before multiplying, so the magnitude cannot overflow. With 922337203685477580
    // gathered and the positive limit, a next digit 7 passes, because (limit - 7) / 10 is that
    // same number, while 8 gives a quotient one smaller and is refused.
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  // A magnitude of 2^63 has no positive int64_t counterpart to negate, so the smallest value is
  // returned directly.
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                         : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Read as the support library reads decimal text, whatever the process's
// locale; beyond the doubles' range it is out of range.
double text_to_double(const Source& s, const std::string& t) {
  Value* v = MakeFloat(t.c_str(), s.pool);
  if (v == nullptr) fail(s.statement, "HY001", "Memory allocation error");
  // The number is copied out before the Value goes back to the pool; the Value serves only as the
  // carrier of MakeFloat's result.
  const double d = v->payload.dbl;
  release_value(s.pool, v);
  if (std::isinf(d)) out_of_range(s.statement);
  return d;
}

// The whole number of a character parameter in 64 bits, out of range beyond
// them; nullopt for a parameter whose text counts as NULL.
std::optional<int64_t> text_integer(const Source& s) {
  // Text with a fraction is accepted and cut, so "12.9" gives 12, but an exponent is not: "1e3" is
  // posted as 22018. Callers must turn nullopt into a NULL value of their own type.
  const std::optional<std::string_view> t = s.text();
  if (!t) return std::nullopt;
  const std::optional<int64_t> v = text_to_int64(number_text(s, *t, false));
  if (!v) out_of_range(s.statement);
  return v;
}

// The shared gate from 64 to 32 bits: conversions are done in int64_t and narrowed here, so an
// unsigned 3000000000 is reported as out of range instead of turning negative.
int32_t checked_int32(const Source& s, int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    out_of_range(s.statement);
  }
  return static_cast<int32_t>(v);
}

// ---- Numbers from C buffers ----

// An integer C buffer as a 64-bit value (signed types sign-extended,
// unsigned ones zero-extended).
int64_t c_integer(const Source& s) {
  switch (s.c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return read_as<int16_t>(s.data);
    case SQL_C_LONG:
    case SQL_C_SLONG: return read_as<int32_t>(s.data);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return read_as<int8_t>(s.data);
    case SQL_C_USHORT: return read_as<uint16_t>(s.data);
    case SQL_C_UTINYINT: return read_as<uint8_t>(s.data);
    case SQL_C_ULONG: return read_as<uint32_t>(s.data);
    // Not reached for the groups signed_int and unsigned_int, whose C types are all listed above.
    // A type added to either group in class_of needs a case here too, or it would read as 0.
    default: return 0;
  }
}

// A FLOAT or DOUBLE buffer: FLOAT is a float unless its length word is 8,
// DOUBLE a double unless its length word is 4.
double c_floating(const Source& s) {
  // The length word can override the width the C type suggests. The choice decides whether 4 or 8
  // bytes are read from the buffer.
  const bool as_double = s.c_type == SQL_C_DOUBLE ? !(s.has_length() && s.length() == 4)
                                                  : s.has_length() && s.length() == 8;
  return as_double ? read_as<double>(s.data) : static_cast<double>(read_as<float>(s.data));
}

// An SQL_C_UBIGINT above the signed range is refused when range_checked is set. Otherwise its bits
// are kept, so 18446744073709551615 comes back as -1, and a caller that needs the true number must
// read the buffer again as uint64_t, as the character and numeric members do.
int64_t c_bigint(const Source& s, bool range_checked) {
  if (s.c_type == SQL_C_UBIGINT) {
    const auto u = read_as<uint64_t>(s.data);
    if (range_checked && u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out_of_range(s.statement);
    }
    return static_cast<int64_t>(u);
  }
  return read_as<int64_t>(s.data);
}

// Also used for binary buffers, once check_binary_size has confirmed the structure's size.
SQL_NUMERIC_STRUCT c_numeric(const Source& s) { return read_as<SQL_NUMERIC_STRUCT>(s.data); }

// A double truncated toward zero into 32 bits; FLOAT buffers take
// [-2^31, 2^31), DOUBLE ones [-2147483648.0, 2147483647.0].
int32_t floating_to_int32(const Source& s, double d) {
  // A NaN fails these comparisons and is therefore out of range, so the cast below never meets
  // one. Within range the fraction is cut: -2.9 gives -2.
  const bool in_range = s.c_type == SQL_C_FLOAT ? d >= -2147483648.0 && d < 2147483648.0
                                                : d >= -2147483648.0 && d <= 2147483647.0;
  if (!in_range) out_of_range(s.statement);
  return static_cast<int32_t>(std::trunc(d));
}

// Goes through the decimal text so that the scale is applied by the support library. The text is
// cut at the point, so 12.99 gives 12.
int64_t numeric_to_int64(const Source& s, const SQL_NUMERIC_STRUCT& n) {
  char text[64];
  SQLINTEGER length = 0;
  numeric_to_string(&n, text, sizeof text, &length);
  std::string t(text);
  const std::size_t point = t.find('.');
  if (point != std::string::npos) t.resize(point);
  // A number without whole digits, such as .75 or -.75, leaves nothing or a lone sign after the
  // cut, and its whole part is 0.
  if (t.empty() || t == "-") return 0;
  const std::optional<int64_t> v = text_to_int64(t);
  if (!v) out_of_range(s.statement);
  return *v;
}

// ---- Members ----

// The integer types as SQL types and the size of their binary form (0: none).
std::size_t integer_binary_size(int32_t sql_type) {
  switch (sql_type) {
    case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: return 4;
    default: return 0;
  }
}

// Makes one kind of result for every integer target, a 32-bit TW_VALUE_INTEGER. Each case first
// widens its buffer to 64 bits or to a double and then passes a range check; sql_type matters only
// for binary buffers.
Value* extract_integer_from_param(const Source& s, int32_t sql_type) {
  if (s.null) return null_value(s, TW_VALUE_INTEGER, 4);
  int32_t n = 0;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<int64_t> v = text_integer(s);
      if (!v) return null_value(s, TW_VALUE_INTEGER, 4);
      n = checked_int32(s, *v);
      break;
    }
    case CClass::numeric: n = checked_int32(s, numeric_to_int64(s, c_numeric(s))); break;
    case CClass::signed_int:
    case CClass::unsigned_int: n = checked_int32(s, c_integer(s)); break;
    // Any non-zero byte counts as 1 here, whereas extract_bit_from_param refuses bytes above 1.
    case CClass::bit: n = read_as<uint8_t>(s.data) != 0 ? 1 : 0; break;
    case CClass::bigint: n = checked_int32(s, c_bigint(s, true)); break;
    case CClass::floating: n = floating_to_int32(s, c_floating(s)); break;
    case CClass::binary: {
      const std::size_t size = integer_binary_size(sql_type);
      // An integer target named by a C type code, such as SQL_C_SLONG, has no binary form and is
      // refused.
      if (size == 0) out_of_range(s.statement);
      s.check_binary_size(size);
      // The bytes are read as a signed integer of the target's width and sign-extended: for
      // TINYINT the byte 0xFF gives -1.
      n = size == 1 ? read_as<int8_t>(s.data) : size == 2 ? read_as<int16_t>(s.data)
                                                          : read_as<int32_t>(s.data);
      break;
    }
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  Value* v = new_value(s, TW_VALUE_INTEGER, 4);
  v->payload.integer = n;
  return v;
}

Value* extract_double_from_param(const Source& s, int32_t sql_type) {
  if (s.null) return null_value(s, TW_VALUE_DOUBLE, 8);
  double d = 0.0;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<std::string_view> t = s.text();
      if (!t) return null_value(s, TW_VALUE_DOUBLE, 8);
      // Text for a double is the one case where an exponent is allowed, so "1.5e3" gives 1500,
      // while the integer and numeric members refuse it.
      d = text_to_double(s, number_text(s, *t, true));
      break;
    }
    case CClass::numeric: {
      const SQL_NUMERIC_STRUCT n = c_numeric(s);
      numeric_to_double(&n, &d);
      break;
    }
    case CClass::signed_int:
    case CClass::unsigned_int: d = static_cast<double>(c_integer(s)); break;
    case CClass::bit: d = read_as<uint8_t>(s.data) != 0 ? 1.0 : 0.0; break;
    case CClass::bigint: d = static_cast<double>(c_bigint(s, false)); break;
    case CClass::floating: d = c_floating(s); break;
    case CClass::binary:
      // A 4-byte buffer is a float, an 8-byte one a double; without a length
      // word FLOAT reads a float and REAL and DOUBLE a double.
      if (s.has_length() ? s.length() == 4 : sql_type == SQL_FLOAT) {
        s.check_binary_size(4);
        d = static_cast<double>(read_as<float>(s.data));
      } else {
        s.check_binary_size(8);
        d = read_as<double>(s.data);
      }
      break;
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  Value* v = new_value(s, TW_VALUE_DOUBLE, 8);
  v->payload.dbl = d;
  return v;
}

// A character or binary Value holding the bytes (NUL-terminated for text).
Value* bytes_value(const Source& s, int32_t type, std::string_view bytes) {
  Value* v = new_value(s, type, static_cast<int32_t>(bytes.size()));
  // One byte more than the data is allocated for the terminator, which length and data_length do
  // not count. The bytes may contain NULs, so readers must go by the length and not by the
  // terminator.
  auto* buffer = static_cast<char*>(tw_mem_alloc(s.pool, bytes.size() + 1));
  if (buffer == nullptr) fail(s.statement, "HY001", "Memory allocation error");
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  v->payload.data = buffer;
  v->data_length = static_cast<int32_t>(bytes.size());
  return v;
}

// Tells whether an earlier piece of the same parameter exists. TW_PARAM_PENDING is a marker and
// not a Value, so it must never be dereferenced or released; every use of previous depends on this
// test.
bool is_real_value(const Value* previous) {
  return previous != nullptr && previous != TW_PARAM_PENDING;
}

// Turns the buffer into text, puts an earlier piece in front of it and returns a new Value. When a
// later piece succeeds, previous has been released, so the caller must go on with the returned
// pointer.
Value* extract_char_from_param(const Source& s, SQLLEN column_size, Value* previous) {
  const bool later_piece = is_real_value(previous);
  if (s.null) {
    if (later_piece) {
      // A piece that is NULL and has no buffer cannot be appended to data already sent. With a
      // buffer pointer present, the NULL indicator instead replaces what was collected.
      if (s.data == nullptr) fail(s.statement, "HY020", "Attempt to concatenate a null value");
      release_value(s.pool, previous);
    }
    return null_value(s, TW_VALUE_CHAR, 0);
  }
  std::string text;
  bool check_size = false;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<std::string_view> t = s.text();
      if (!t) {
        if (later_piece) release_value(s.pool, previous);
        return null_value(s, TW_VALUE_CHAR, 0);
      }
      text = *t;
      // Only text sent as characters is held against the column size; text made from numbers,
      // bits, binary or intervals is not.
      check_size = true;
      break;
    }
    case CClass::signed_int:
    case CClass::unsigned_int: text = std::to_string(c_integer(s)); break;
    case CClass::floating: {
      const double d = c_floating(s);
      // Formatted twice, first to learn the length and then to write, because "%f" writes large
      // doubles in full and can need over 300 characters. It always gives six decimals: 2.5
      // becomes "2.500000".
      const int n = std::snprintf(nullptr, 0, "%f", d);
      text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
      std::snprintf(text.data(), text.size() + 1, "%f", d);
      break;
    }
    case CClass::bigint: {
      char digits[TW_BIGINT_TEXT_SIZE];
      bigint_to_string(tw::to_bigint(c_bigint(s, false)), digits);
      text = digits;
      // The signed conversion above would show a large unsigned value as negative, so for
      // SQL_C_UBIGINT the text is made again from the unsigned number.
      if (s.c_type == SQL_C_UBIGINT) text = std::to_string(read_as<uint64_t>(s.data));
      break;
    }
    case CClass::numeric: {
      const SQL_NUMERIC_STRUCT n = c_numeric(s);
      char digits[64];
      SQLINTEGER length = 0;
      numeric_to_string(&n, digits, sizeof digits, &length);
      text = digits;
      break;
    }
    case CClass::bit: text.assign(1, read_as<uint8_t>(s.data) != 0 ? '1' : '0'); break;
    case CClass::binary: {
      if (!s.has_length() || s.length() < 0) return null_value(s, TW_VALUE_CHAR, 0);
      static constexpr char kHex[] = "0123456789ABCDEF";
      const std::size_t n = static_cast<std::size_t>(s.length());
      for (std::size_t i = 0; i < n; ++i) {
        // High half first, two digits per byte: the byte 0x1F becomes "1F".
        text += kHex[s.data[i] >> 4];
        text += kHex[s.data[i] & 0x0F];
      }
      break;
    }
    case CClass::interval: {
      // The bare text of the interval, as an interval column shows it.
      Value iv{};
      iv.kind = TW_KIND_VALUE;
      // Single-field intervals up to MONTH and the YEAR TO MONTH range hold years and months; the
      // other interval types hold days and time. The kind must match the structure, because
      // interval_as_text is given only the Value.
      iv.type = s.c_type <= SQL_C_INTERVAL_MONTH || s.c_type == SQL_C_INTERVAL_YEAR_TO_MONTH
                    ? TW_VALUE_YEAR_MONTH_INTERVAL
                    : TW_VALUE_DAY_TIME_INTERVAL;
      iv.payload.interval = read_interval(s.data, s.c_type - 100);
      char buffer[128];
      interval_as_text(&iv, buffer, sizeof buffer, 0);
      text = buffer;
      break;
    }
    default: unsupported(s.statement);
  }
  if (later_piece) {
    std::string whole(static_cast<const char*>(previous->payload.data),
                      static_cast<std::size_t>(previous->length));
    whole += text;
    text.swap(whole);
  }
  // Checked after joining, so the limit holds for all pieces together: with a column size of 10,
  // pieces of 6 and 5 characters fail on the second piece.
  if (check_size && column_size > 0 && static_cast<SQLLEN>(text.size()) > column_size) {
    fail(s.statement, "22001", "String data, right truncated");
  }
  Value* v = bytes_value(s, TW_VALUE_CHAR, text);
  // The new Value is complete before the old one goes, so an allocation failure in between leaves
  // previous untouched.
  if (later_piece) release_value(s.pool, previous);
  return v;
}

// Pieces sent with SQLPutData are appended to the bytes sent before, as
// character pieces are: nothing sent is lost.
Value* extract_binary_from_param(const Source& s, SQLLEN column_size, Value* previous) {
  const bool later_piece = is_real_value(previous);
  std::string bytes;
  // The earlier bytes are copied out first, because previous is released further down and its
  // buffer goes with it. A NULL or empty earlier value adds nothing.
  if (later_piece && previous->null_indicator == 0 && previous->payload.data != nullptr &&
      previous->data_length > 0) {
    bytes.assign(static_cast<const char*>(previous->payload.data),
                 static_cast<std::size_t>(previous->data_length));
  }
  if (s.null) {
    if (later_piece && s.data == nullptr) {
      fail(s.statement, "HY020", "Attempt to concatenate a null value");
    }
    if (later_piece) release_value(s.pool, previous);
    return null_value(s, TW_VALUE_BINARY, 0);
  }
  // The count covers fixed-size C types too, so an integer buffer is stored as its raw bytes in
  // the machine's own order and not as text.
  const std::optional<std::size_t> n = s.byte_count();
  if (!n) {
    if (later_piece) release_value(s.pool, previous);
    return null_value(s, TW_VALUE_BINARY, 0);
  }
  bytes.append(reinterpret_cast<const char*>(s.data), *n);
  if (later_piece) release_value(s.pool, previous);
  if (column_size > 0 && static_cast<SQLLEN>(bytes.size()) > column_size) {
    fail(s.statement, "22001", "String data, right truncated");
  }
  return bytes_value(s, TW_VALUE_BINARY, bytes);
}

// The digits before the point of the value may not exceed precision minus
// scale.
void check_numeric_digits(const Source& s, const SQL_NUMERIC_STRUCT& n, int32_t precision,
                          int32_t scale) {
  // Without a declared precision there is no limit to hold the value against.
  if (precision <= 0) return;
  char text[64];
  SQLINTEGER length = 0;
  numeric_to_string(&n, text, sizeof text, &length);
  std::string_view t(text);
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  const std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Leading zeros do not count. With precision 5 and scale 2 three whole digits are allowed, so
  // 123.45 and 007.5 pass and 1234.5 is out of range. The subtraction is done in 64 bits and may
  // go negative, which refuses every value.
  if (static_cast<int64_t>(whole.size()) > static_cast<int64_t>(precision) - scale) {
    out_of_range(s.statement);
  }
}

// Each case ends in an SQL_NUMERIC_STRUCT plus a return code. One test afterwards turns any
// conversion failure into 22003, and check_numeric_digits then also covers structures taken over
// as they came, which no conversion has measured.
Value* extract_numeric_from_param(const Source& s, int32_t precision, int32_t scale) {
  if (s.null) return null_value(s, TW_VALUE_NUMERIC, 4);
  SQL_NUMERIC_STRUCT n{};
  int rc = 0;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<std::string_view> t = s.text();
      if (!t) return null_value(s, TW_VALUE_NUMERIC, 4);
      rc = create_numeric(number_text(s, *t, false).c_str(), &n, precision, scale);
      break;
    }
    case CClass::numeric: n = c_numeric(s); break;
    case CClass::binary:
      s.check_binary_size(sizeof(SQL_NUMERIC_STRUCT));
      n = c_numeric(s);
      break;
    case CClass::signed_int:
    case CClass::unsigned_int:
      rc = bigint_to_numeric(tw::to_bigint(c_integer(s)), &n, precision, scale);
      break;
    case CClass::bit: rc = int_to_numeric(read_as<uint8_t>(s.data), &n, precision, scale); break;
    case CClass::bigint:
      if (s.c_type == SQL_C_UBIGINT) {
        // Unsigned 64-bit values go by way of text, since the signed bigint conversion would read
        // anything above 9223372036854775807 as negative.
        rc = create_numeric(std::to_string(read_as<uint64_t>(s.data)).c_str(), &n, precision, scale);
      } else {
        rc = bigint_to_numeric(tw::to_bigint(c_bigint(s, false)), &n, precision, scale);
      }
      break;
    case CClass::floating: {
      const double d = c_floating(s);
      // Infinity and NaN have no decimal digits, so they are stopped before the conversion.
      if (!std::isfinite(d)) out_of_range(s.statement);
      rc = double_to_numeric(d, &n, precision, scale);
      break;
    }
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  if (rc != 0) out_of_range(s.statement);
  check_numeric_digits(s, n, precision, scale);
  return numeric_value(s, n);
}

// Gathers the number in 64 bits and accepts only 0 and 1 at the end. Fractions have been cut by
// then, so the text "1.9" counts as 1 and "0.5" as 0, while 2 and -1 are out of range.
Value* extract_bit_from_param(const Source& s) {
  if (s.null) return null_value(s, TW_VALUE_BIT, 4);
  int64_t n = 0;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<int64_t> v = text_integer(s);
      if (!v) return null_value(s, TW_VALUE_BIT, 4);
      n = *v;
      break;
    }
    case CClass::numeric: n = numeric_to_int64(s, c_numeric(s)); break;
    case CClass::signed_int:
    case CClass::unsigned_int: n = c_integer(s); break;
    // The raw byte is kept, not reduced to 0 or 1, so that the final check can refuse a byte such
    // as 2.
    case CClass::bit: n = read_as<uint8_t>(s.data); break;
    case CClass::bigint: n = c_bigint(s, true); break;
    case CClass::floating: n = floating_to_int32(s, c_floating(s)); break;
    case CClass::binary:
      s.check_binary_size(1);
      n = read_as<int8_t>(s.data);
      break;
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  if (n != 0 && n != 1) out_of_range(s.statement);
  Value* v = new_value(s, TW_VALUE_BIT, 4);
  v->payload.integer = static_cast<int32_t>(n);
  return v;
}

// The counterpart of extract_integer_from_param for 64-bit targets: text and numerics may use the
// whole signed range, and 32-bit C integers need no check at all.
Value* extract_bigint_from_param(const Source& s) {
  if (s.null) return null_value(s, TW_VALUE_BIGINT, 4);
  int64_t n = 0;
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<int64_t> v = text_integer(s);
      if (!v) return null_value(s, TW_VALUE_BIGINT, 4);
      n = *v;
      break;
    }
    case CClass::numeric: n = numeric_to_int64(s, c_numeric(s)); break;
    case CClass::signed_int:
    case CClass::unsigned_int: n = c_integer(s); break;
    case CClass::bit: n = read_as<uint8_t>(s.data) != 0 ? 1 : 0; break;
    case CClass::bigint: n = c_bigint(s, false); break;
    case CClass::floating: {
      // Truncated toward zero in 64 bits; outside them out of range.
      const double d = c_floating(s);
      // The upper bound is exclusive because 2^63 is a double and 2^63 - 1 is not. The test is
      // written as a negation so that a NaN is refused as well.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range(s.statement);
      n = static_cast<int64_t>(std::trunc(d));
      break;
    }
    case CClass::binary:
      s.check_binary_size(8);
      n = read_as<int64_t>(s.data);
      break;
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  Value* v = new_value(s, TW_VALUE_BIGINT, 4);
  v->payload.big = tw::to_bigint(n);
  return v;
}

// The text of a date, time or timestamp parameter: NULL (nullopt) for no
// length word, a length of 0 or below other than SQL_NTS, and empty text.
std::optional<std::string> datetime_text(const Source& s) {
  // Date and time text needs a length word to count as a value, unlike the other character
  // conversions, where a missing word means NUL-terminated text.
  if (!s.has_length()) return std::nullopt;
  if (s.length() != SQL_NTS && s.length() <= 0) return std::nullopt;
  const std::optional<std::string_view> t = s.text();
  if (!t || t->empty()) return std::nullopt;
  return std::string(*t);
}

// The order matters: parse_moment_text uses the enumerator as an index into its tables of openings
// and kinds.
enum class Moment { date, time, timestamp };

// Keeps a date, a time and a timestamp side by side; each source fills those it can supply, and
// only the one for the target is stored at the end. Text goes through the exported parse
// functions, which check the fields.
Value* extract_datetime_from_param(const Source& s, Moment target) {
  const int32_t type = target == Moment::date ? TW_VALUE_DATE
                       : target == Moment::time ? TW_VALUE_TIME
                                                : TW_VALUE_TIMESTAMP;
  // Serves as the Value's length and also as the exact size demanded of a binary buffer: 6 bytes
  // for a date or a time, 16 for a timestamp.
  const int32_t size = target == Moment::timestamp ? 16 : 6;
  if (s.null) return null_value(s, type, size);
  SQL_TIMESTAMP_STRUCT ts{};
  SQL_DATE_STRUCT date{};
  SQL_TIME_STRUCT time{};
  const auto from_timestamp = [&](const SQL_TIMESTAMP_STRUCT& t) {
    // All three are set whatever the target is, so a timestamp may also supply just its date or
    // just its time; the part not asked for is dropped without an error.
    ts = t;
    date = SQL_DATE_STRUCT{t.year, t.month, t.day};
    time = SQL_TIME_STRUCT{t.hour, t.minute, t.second};
  };
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<std::string> t = datetime_text(s);
      if (!t) return null_value(s, type, size);
      int32_t rc = 0;
      if (target == Moment::date) rc = parse_date_value(s.statement, t->c_str(), &date);
      if (target == Moment::time) rc = parse_time_value(s.statement, t->c_str(), &time);
      if (target == Moment::timestamp) rc = parse_timestamp_value(s.statement, t->c_str(), &ts);
      // The parse function has already posted its error, so this only unwinds; calling fail here
      // would post a second one.
      if (rc != 0) throw Failed{};
      break;
    }
    case CClass::binary:
      s.check_binary_size(static_cast<std::size_t>(size));
      if (target == Moment::date) date = read_as<SQL_DATE_STRUCT>(s.data);
      if (target == Moment::time) time = read_as<SQL_TIME_STRUCT>(s.data);
      if (target == Moment::timestamp) ts = read_as<SQL_TIMESTAMP_STRUCT>(s.data);
      break;
    case CClass::date:
      // A date holds no time of day to take, so this pair is refused. For a timestamp target the
      // date becomes midnight.
      if (target == Moment::time) unsupported(s.statement);
      date = read_as<SQL_DATE_STRUCT>(s.data);
      ts = SQL_TIMESTAMP_STRUCT{date.year, date.month, date.day, 0, 0, 0, 0};
      break;
    case CClass::time:
      // The reverse pair is refused too, but a time for a timestamp target is completed with
      // today's date and a fraction of 0.
      if (target == Moment::date) unsupported(s.statement);
      time = read_as<SQL_TIME_STRUCT>(s.data);
      ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(current_year()),
                                static_cast<SQLUSMALLINT>(current_month()),
                                static_cast<SQLUSMALLINT>(current_day()),
                                time.hour, time.minute, time.second, 0};
      break;
    case CClass::timestamp: from_timestamp(read_as<SQL_TIMESTAMP_STRUCT>(s.data)); break;
    case CClass::interval: break;
    default: unsupported(s.statement);
  }
  Value* v = new_value(s, type, size);
  if (target == Moment::date) v->payload.date = date;
  if (target == Moment::time) v->payload.time = time;
  if (target == Moment::timestamp) v->payload.timestamp = ts;
  return v;
}

bool is_year_month(int32_t code) {
  return code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
}

Value* extract_interval_from_param(const Source& s, int32_t sql_type) {
  // The SQL interval types lie 100 above the interval codes: type 103 (SQL_INTERVAL_DAY) becomes 3
  // (SQL_IS_DAY).
  const int32_t code = sql_type - 100;
  const int32_t type = is_year_month(code) ? TW_VALUE_YEAR_MONTH_INTERVAL
                                           : TW_VALUE_DAY_TIME_INTERVAL;
  if (s.null) {
    Value* v = null_value(s, type, 28);
    // Even a NULL carries its interval code, so the kind of interval can still be read from the
    // Value.
    v->payload.interval.interval_type = static_cast<SQLINTERVAL>(code);
    return v;
  }
  // Unlike the other members this one makes the Value before converting, because
  // parse_interval_value writes straight into it.
  Value* v = new_value(s, type, 28);
  v->leading_precision = 2;
  v->fraction_precision = 6;
  SQL_INTERVAL_STRUCT& iv = v->payload.interval;
  iv.interval_type = static_cast<SQLINTERVAL>(code);
  switch (s.c_class) {
    case CClass::character: {
      const std::optional<std::string_view> t = s.text();
      if (!t) {
        v->null_indicator = -1;
        return v;
      }
      const std::string text(*t);
      if (parse_interval_value(s.statement, text.c_str(), v, code) != 0) throw Failed{};
      // The parse writes the interval into v through set_value_to_interval, so the length is set
      // again afterwards.
      v->length = 28;
      break;
    }
    case CClass::signed_int:
    case CClass::unsigned_int:
    case CClass::bigint: {
      // A bare integer can fill only one field, so the single-field types YEAR to SECOND accept it
      // and ranges such as DAY TO HOUR do not.
      if (code < SQL_IS_YEAR || code > SQL_IS_SECOND) unsupported(s.statement);
      const int64_t n = s.c_class == CClass::bigint ? checked_int32(s, c_bigint(s, true))
                                                    : checked_int32(s, c_integer(s));
      // The structure keeps sign and magnitude apart: -5 days is stored as a true sign and 5. The
      // negation is done in 64 bits, so -2147483648 yields 2147483648, which still fits the
      // unsigned field.
      iv.interval_sign = n < 0 ? SQL_TRUE : SQL_FALSE;
      const auto magnitude = static_cast<SQLUINTEGER>(n < 0 ? -n : n);
      switch (code) {
        case SQL_IS_YEAR: iv.intval.year_month.year = magnitude; break;
        case SQL_IS_MONTH: iv.intval.year_month.month = magnitude; break;
        case SQL_IS_DAY: iv.intval.day_second.day = magnitude; break;
        case SQL_IS_HOUR: iv.intval.day_second.hour = magnitude; break;
        case SQL_IS_MINUTE: iv.intval.day_second.minute = magnitude; break;
        default: iv.intval.day_second.second = magnitude; break;
      }
      break;
    }
    case CClass::binary:
      s.check_binary_size(sizeof(SQL_INTERVAL_STRUCT));
      iv = read_interval(s.data, code);
      break;
    case CClass::interval:
      // Interval structures are not converted between kinds: the C type must be exactly the
      // parameter's type.
      if (s.c_type != sql_type) fail(s.statement, "22007", "Invalid datetime format");
      iv = read_interval(s.data, code);
      break;
    default: unsupported(s.statement);
  }
  // Worked out again from the stored code, because a binary image, or literal text in braces, can
  // bring an interval code other than the parameter's own.
  v->type = is_year_month(iv.interval_type) ? TW_VALUE_YEAR_MONTH_INTERVAL
                                            : TW_VALUE_DAY_TIME_INTERVAL;
  return v;
}

// Long data grows in place: the first piece makes the Value and its long buffer, and later pieces
// are appended to that buffer and return the same pointer. No column size is applied.
Value* extract_long_from_param(const Source& s, int32_t data_type, Value* previous) {
  const int32_t type = data_type == SQL_LONGVARCHAR ? TW_VALUE_LONG_CHAR : TW_VALUE_LONG_BINARY;
  const bool later_piece = is_real_value(previous);
  if (s.null) {
    if (later_piece) fail(s.statement, "HY020", "Attempt to concatenate a null value");
    return null_value(s, type, 0);
  }
  Value* v = previous;
  if (!later_piece) {
    v = new_value(s, type, 0);
    // The environment's registry is handed to the long buffer when there is one; a statement
    // without an environment passes NULL.
    registry* reg = s.statement != nullptr && s.statement->env != nullptr
                        ? s.statement->env->registry
                        : nullptr;
    v->long_data = allocate_long_buffer(s.pool, 0, 0, reg, data_type);
    if (v->long_data == nullptr) {
      release_value(s.pool, v);
      post_general(s.statement, "internal error, allocate_long_buffer fails");
      throw Failed{};
    }
  }
  const std::optional<std::size_t> n = s.byte_count();
  // An empty piece, or one whose length word is unusable, appends nothing and leaves the collected
  // data as it was.
  if (n && *n > 0 && append_to_long_buffer(v->long_data, s.data, static_cast<SQLLEN>(*n)) != 0) {
    release_value(s.pool, v);
    post_general(s.statement, later_piece ? "internal error, append_to_ong_buffer fails"
                                          : "internal error, append_to_long_buffer fails");
    throw Failed{};
  }
  // The Value's length repeats the buffer's total and has to be refreshed after every append.
  v->length = long_buffer_length(v->long_data);
  return v;
}

// Only these targets accept a further piece; extract_value_from_param refuses a second piece for
// every other type with HY019.
bool is_piecewise_target(int32_t sql_type) {
  return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_BINARY ||
         sql_type == SQL_VARBINARY || sql_type == SQL_LONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}

// The C integer codes are listed as well, because they may stand in for the SQL type.
bool is_integer_target(int32_t sql_type) {
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return true;
    default: return false;
  }
}

// Builds the whole wrapped literal: bare text wrapped in the escape form of
// the kind, text in braces as it stands; nullopt (posted "22018") when the
// text is longer than the readers take.
std::optional<std::string> literal_text(engine_statement* statement, const char* text,
                                        const char* open) {
  // Reports its error with post and a return value, not with fail, because it runs below functions
  // that turn every exception into HY001.
  std::string_view t = text != nullptr ? text : "";
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  if (t.size() > kMaxText) {
    post(statement, "22018", "Invalid character value for cast specification");
    return std::nullopt;
  }
  if (!t.empty() && t.front() == '{') return std::string(t);
  // For a date opening, the bare text 2024-01-31 becomes {d '2024-01-31'}.
  std::string literal(open);
  literal += t;
  literal += "'}";
  return literal;
}

// The month must be 1 to 12, since it indexes the table. February of 2000 has 29 days because 2000
// divides by 400; that of 1900 has 28.
int32_t days_in_month(int32_t year, int32_t month) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool valid_date(int32_t year, int32_t month, int32_t day) {
  // The order of the tests matters: days_in_month is reached only with a month already known to be
  // in range.
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}
bool valid_time(int32_t hour, int32_t minute, int32_t second) {
  // Hour 24 and seconds up to 62 are accepted, so code that takes these fields must not assume 23
  // and 59.
  return hour >= 0 && hour <= 24 && minute >= 0 && minute <= 59 && second >= 0 && second <= 62;
}

// Parses the literal of the kind into ts; 0, -1 with nothing posted when it
// does not parse, -2 with "HY001" posted.
int32_t parse_moment(engine_statement* statement, const std::string& literal, int32_t kind,
                     SQL_TIMESTAMP_STRUCT& ts) {
  tw_mem_handle* pool = statement != nullptr && statement->exec_pool != nullptr
                            ? statement->exec_pool
                            : nullptr;
  // A private pool is made only when the statement has none to lend. It must outlive the parse
  // handle allocated from it, so the handle is freed first and the pool after it.
  tw_mem_handle* own = pool == nullptr ? tw_mem_alloc_handle(nullptr) : nullptr;
  dataio_handle* handle = dataio_alloc_handle(pool != nullptr ? pool : own);
  if (handle == nullptr) {
    if (own != nullptr) tw_mem_release_handle(own);
    post(statement, "HY001", "Memory allocation error");
    return -2;
  }
  const int32_t rc = dataio_parse(handle, literal.c_str(), &ts, kind);
  dataio_free_handle(handle);
  if (own != nullptr) tw_mem_release_handle(own);
  return rc == 0 ? 0 : -1;
}

// Wraps the text as an escape literal, parses it and checks the fields that belong to the target.
// One error is posted for each failure, and ts may already be partly filled when -1 is returned.
int32_t parse_moment_text(engine_statement* statement, const char* text, Moment target,
                          SQL_TIMESTAMP_STRUCT& ts) {
  static constexpr const char* kOpen[] = {"{d '", "{t '", "{ts '"};
  const int32_t kinds[] = {TW_DATAIO_DATE, TW_DATAIO_TIME, TW_DATAIO_TIMESTAMP};
  const auto index = static_cast<std::size_t>(target);
  std::optional<std::string> literal = literal_text(statement, text, kOpen[index]);
  if (!literal) return -1;
  int32_t rc = parse_moment(statement, *literal, kinds[index], ts);
  if (rc == -1 && target == Moment::timestamp && literal->size() > 3) {
    // A timestamp may be written as a date (midnight) or as a time (today).
    std::string as_date = *literal;
    // The literal is rewritten in place with the same length: {ts '2024-01-31'} becomes {d
    // '2024-01-31'}, and the extra blank takes the place of the "s". The time attempt then only
    // has to change the letter.
    as_date[1] = 'd';
    as_date[2] = ' ';
    rc = parse_moment(statement, as_date, TW_DATAIO_DATE, ts);
    if (rc == -1) {
      std::string as_time = as_date;
      as_time[1] = 't';
      rc = parse_moment(statement, as_time, TW_DATAIO_TIME, ts);
      if (rc == 0) {
        ts.year = static_cast<SQLSMALLINT>(current_year());
        ts.month = static_cast<SQLUSMALLINT>(current_month());
        ts.day = static_cast<SQLUSMALLINT>(current_day());
      }
    }
  }
  // Both results mean that the error is already posted or that none is needed again: -2 comes with
  // HY001, so the 22007 below must not be added to it.
  if (rc == -2) return -1;
  // A date target ignores the time fields and a time target the date fields, since those may hold
  // nothing but the zeros they started with.
  const bool date_ok = target == Moment::time || valid_date(ts.year, ts.month, ts.day);
  const bool time_ok = target == Moment::date || valid_time(ts.hour, ts.minute, ts.second);
  if (rc != 0 || !date_ok || !time_ok) {
    post(statement, "22007", "Invalid datetime format");
    return -1;
  }
  return 0;
}

const char* qualifier_of(int32_t code) {
  static constexpr const char* kQualifiers[] = {
      "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "YEAR TO MONTH", "DAY TO HOUR",
      "DAY TO MINUTE", "DAY TO SECOND", "HOUR TO MINUTE", "HOUR TO SECOND", "MINUTE TO SECOND"};
  // The table follows the numbering of the interval codes, which starts at 1: code 3 gives "DAY"
  // and code 8 "DAY TO HOUR". Any other code gives NULL.
  return code >= 1 && code <= 13 ? kQualifiers[code - 1] : nullptr;
}


// The text of a UTF-16 (SQL_C_WCHAR) parameter as stored bytes, each
// character one byte; a character above U+00FF has no byte and is "22018".
// Lengths count bytes, two per character.
struct narrow_text {
  // When set, bytes is empty and the parameter is to be taken as SQL NULL.
  bool null;
  std::string bytes;
};

// Can throw Failed, so it must be called inside the callers' try blocks.
narrow_text narrowed_wide_text(engine_statement* statement, SQLPOINTER data, SQLLEN* octet_length,
                               SQLLEN* indicator, SQLLEN buffer_length) {
  narrow_text out{(octet_length != nullptr && load_word(octet_length) == SQL_NULL_DATA) ||
                      (indicator != nullptr && load_word(indicator) == SQL_NULL_DATA),
                  {}};
  if (out.null || data == nullptr) return out;
  const SQLLEN given = octet_length != nullptr ? load_word(octet_length) : SQL_NTS;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t unit = sizeof(SQLWCHAR);
  // Without a length the text ends at a NUL, never past the buffer.
  const size_t limit = given >= 0          ? static_cast<size_t>(given) / unit
                       : buffer_length > 0 ? static_cast<size_t>(buffer_length) / unit
                                           : SIZE_MAX;
  for (size_t i = 0; i < limit; ++i) {
    SQLWCHAR c = 0;
    // Copied out unit by unit, because the buffer need not be aligned for SQLWCHAR.
    std::memcpy(&c, bytes + i * unit, unit);
    // A NUL ends the text only when no length was given; with a length, NULs inside it are data
    // and are kept.
    if (given < 0 && c == 0) break;
    if (c > 0xFF) fail(statement, "22018", "Invalid character value for cast specification");
    out.bytes.push_back(static_cast<char>(c));
  }
  return out;
}

// The buffer with its words as the members read it; character and binary
// data are never read past the buffer the application gave ("HY090").
Source source_of(engine_statement* statement, SQLPOINTER data, SQLLEN* octet_length, int32_t c_type,
                 SQLLEN* indicator, tw_mem_handle* pool, SQLLEN buffer_length) {
  Source s{statement, static_cast<const unsigned char*>(data), octet_length, c_type,
           class_of(c_type), buffer_length,
           (octet_length != nullptr && load_word(octet_length) == SQL_NULL_DATA) ||
               (indicator != nullptr && load_word(indicator) == SQL_NULL_DATA),
           pool};
  // A buffer length of 0 or less means that none was given, and then there is nothing to check
  // against. Fixed-size C types are left out, as their size does not come from the length words.
  if (!s.null && data != nullptr && buffer_length > 0 &&
      (s.c_class == CClass::character || s.c_class == CClass::binary)) {
    const bool beyond = (octet_length != nullptr && load_word(octet_length) > buffer_length) ||
                        (indicator != nullptr && load_word(indicator) > buffer_length);
    if (beyond) fail(statement, "HY090", "Invalid string or buffer length");
  }
  return s;
}

// The smallest and largest value of an integer SQL type; false for the
// other types.
bool integer_range(int32_t sql_type, __int128* low, __int128* high) {
  // The bounds are wider than any value compared with them, so the callers can compare magnitudes
  // up to 2^63 of either sign without overflow.
  switch (sql_type) {
    case SQL_BIT: *low = 0; *high = 1; return true;
    case SQL_TINYINT: *low = INT8_MIN; *high = INT8_MAX; return true;
    case SQL_SMALLINT: *low = INT16_MIN; *high = INT16_MAX; return true;
    case SQL_INTEGER: *low = INT32_MIN; *high = INT32_MAX; return true;
    case SQL_BIGINT: *low = INT64_MIN; *high = INT64_MAX; return true;
    default: return false;
  }
}

// The most digits a NUMERIC holds.
constexpr std::size_t kNumericDigits = 38;

// The number text of a character parameter as a NUMERIC of every digit it
// has. A text of more digits keeps its whole part (beyond that, a double,
// which lies beyond every integer type as well) and as much of its fraction
// as fits, its last digit at least 1 when a digit cut was not 0: it lies
// between the same two integers as the text.
Value* numeric_of_text(const Source& s, std::string t) {
  SQL_NUMERIC_STRUCT n{};
  // The direct conversion succeeds for ordinary numbers; the rest of the block is only for text it
  // refuses.
  if (string_to_numeric(t.c_str(), &n, static_cast<int>(kNumericDigits), 0) != 0) {
    const std::size_t point = t.find('.');
    const std::size_t sign = t[0] == '+' || t[0] == '-' ? 1 : 0;
    const std::size_t whole = (point == std::string::npos ? t.size() : point) - sign;
    if (point == std::string::npos || whole >= kNumericDigits) {
      // Without a fraction there is nothing to shorten, and with 38 or more whole digits there is
      // no room left for one, so a double has to do.
      Value* v = new_value(s, TW_VALUE_DOUBLE, 8);
      v->payload.dbl = text_to_double(s, t);
      return v;
    }
    // The index just behind the last digit kept. For "-12." followed by 40 digits the point is at
    // 3 and whole is 2, so keep is 4 + 36 = 40: sign, two digits, point and 36 decimals.
    const std::size_t keep = point + 1 + (kNumericDigits - whole);
    const bool cut_nonzero = t.find_first_not_of('0', keep) != std::string::npos;
    t.resize(keep);
    // Without this, a number like 5.000…01, whose only non-zero decimal is cut off, would become
    // exactly 5 and compare as equal to an integer it does not equal.
    if (cut_nonzero && t.back() == '0') t.back() = '1';
    if (string_to_numeric(t.c_str(), &n, static_cast<int>(kNumericDigits), 0) != 0) out_of_range(s.statement);
  }
  return numeric_value(s, n);
}

// The application's number as it stands, without narrowing: DOUBLE, NUMERIC
// or BIGINT by its C type; NULL for buffers that are no such number (bits,
// binary images, intervals, NULL, a NaN), which go the narrowing way.
Value* exact_number(const Source& s) {
  switch (s.c_class) {
    case CClass::floating: {
      const double d = c_floating(s);
      // A NaN cannot be ordered against a bound; the narrowing way then refuses it as out of
      // range.
      if (std::isnan(d)) return nullptr;
      Value* v = new_value(s, TW_VALUE_DOUBLE, 8);
      v->payload.dbl = d;
      return v;
    }
    case CClass::numeric: return numeric_value(s, c_numeric(s));
    case CClass::signed_int:
    case CClass::unsigned_int:
    case CClass::bigint: {
      // Values above the signed range would turn negative as BIGINT, so they are carried as a
      // NUMERIC built from their digits.
      if (s.c_type == SQL_C_UBIGINT && read_as<uint64_t>(s.data) > uint64_t{INT64_MAX}) {
        return numeric_of_text(s, std::to_string(read_as<uint64_t>(s.data)));
      }
      Value* v = new_value(s, TW_VALUE_BIGINT, 4);
      v->payload.big = tw::to_bigint(s.c_class == CClass::bigint ? c_bigint(s, false) : c_integer(s));
      return v;
    }
    case CClass::character: {
      const std::optional<std::string_view> t = s.text();
      // A length word that makes the text count as NULL is left to the narrowing way, which makes
      // the typed NULL.
      if (!t) return nullptr;
      return numeric_of_text(s, number_text(s, *t, false));
    }
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

// Reads one integer buffer without making a Value and without any error report. A missing buffer
// and a C type that is not listed both give 0, so a caller cannot tell them from a real 0.
int32_t extract_single_value(const void* data, int32_t c_type) {
  if (data == nullptr) return 0;
  switch (c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return read_as<int16_t>(data);
    case SQL_C_LONG:
    case SQL_C_SLONG: return read_as<int32_t>(data);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return read_as<int8_t>(data);
    case SQL_C_USHORT: return read_as<uint16_t>(data);
    case SQL_C_UTINYINT: return read_as<uint8_t>(data);
    // The bits are kept, so 4294967295 comes back as -1.
    case SQL_C_ULONG: return static_cast<int32_t>(read_as<uint32_t>(data));
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return biginttoint(read_as<bigint>(data));
    default: return 0;
  }
}

// Returns 0, or -1 after the error was handed to post; out is written only on success and may be
// NULL to merely check the text. No exception may leave this C function, so anything thrown ends
// as HY001.
int32_t parse_date_value(engine_statement* statement, const char* text, SQL_DATE_STRUCT* out) {
  try {
    SQL_TIMESTAMP_STRUCT ts{};
    if (parse_moment_text(statement, text, Moment::date, ts) != 0) return -1;
    // Only the date fields are taken over; parse_moment_text has checked exactly these for a date
    // target.
    if (out != nullptr) *out = SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
    return 0;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return -1;
  }
}

int32_t parse_time_value(engine_statement* statement, const char* text, SQL_TIME_STRUCT* out) {
  try {
    SQL_TIMESTAMP_STRUCT ts{};
    if (parse_moment_text(statement, text, Moment::time, ts) != 0) return -1;
    if (out != nullptr) *out = SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
    return 0;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return -1;
  }
}

int32_t parse_timestamp_value(engine_statement* statement, const char* text,
                              SQL_TIMESTAMP_STRUCT* out) {
  try {
    SQL_TIMESTAMP_STRUCT ts{};
    // The text may also be a date alone or a time alone, which parse_moment_text completes with
    // midnight or with today's date.
    if (parse_moment_text(statement, text, Moment::timestamp, ts) != 0) return -1;
    if (out != nullptr) *out = ts;
    return 0;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return -1;
  }
}

int32_t parse_interval_value(engine_statement* statement, const char* text, Value* out,
                             int32_t interval_code) {
  try {
    // Accepts both numberings: the type code 103 and the bare code 3 both mean DAY.
    const int32_t code = interval_code > 100 ? interval_code - 100 : interval_code;
    std::string_view t = text != nullptr ? text : "";
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n')) {
      t.remove_prefix(1);
    }
    if (t.size() > kMaxText) {
      post(statement, "22018", "Invalid character value for cast specification");
      return -1;
    }
    std::string literal;
    if (!t.empty() && t.front() == '{') {
      // Text in braces names its own qualifier, so interval_code is not consulted and the result
      // may be of another kind than the caller asked for.
      literal = t;
    } else {
      const char* qualifier = qualifier_of(code);
      if (qualifier == nullptr) {
        post_general(statement, "Invalid interval literal");
        return -1;
      }
      literal = "{INTERVAL ";
      // The minus sign has to stand before the quoted part. For code 3 the text -5 becomes
      // {INTERVAL -'5' DAY }.
      if (!t.empty() && t.front() == '-') {
        literal += '-';
        t.remove_prefix(1);
      }
      literal += '\'';
      literal += t;
      literal += "' ";
      literal += qualifier;
      literal += " }";
    }
    tw_mem_handle* pool = statement != nullptr ? statement->exec_pool : nullptr;
    tw_mem_handle* own = pool == nullptr ? tw_mem_alloc_handle(nullptr) : nullptr;
    dataio_handle* handle = dataio_alloc_handle(pool != nullptr ? pool : own);
    if (handle == nullptr) {
      if (own != nullptr) tw_mem_release_handle(own);
      post(statement, "HY001", "Memory allocation error");
      return -1;
    }
    // Parsed into a scratch value first: only an interval goes to out.
    Value parsed{};
    const int32_t rc = dataio_parse(handle, literal.c_str(), &parsed, TW_DATAIO_INTERVAL);
    const bool interval = rc == 0 && (parsed.type == TW_VALUE_YEAR_MONTH_INTERVAL ||
                                      parsed.type == TW_VALUE_DAY_TIME_INTERVAL);
    // The result is written only when the literal really was an interval, so a failed parse leaves
    // out untouched.
    if (interval && out != nullptr) set_value_to_interval(out, &parsed);
    dataio_free_handle(handle);
    if (own != nullptr) tw_mem_release_handle(own);
    // Tested before the general check below, which would also catch these codes and hide the more
    // precise 22015.
    if (rc == TW_DATAIO_REFUSED || rc == TW_DATAIO_OVERFLOW) {
      post(statement, "22015", "Interval field overflow");
      return -1;
    }
    if (!interval) {
      post_general(statement, "Invalid interval literal");
      return -1;
    }
    return 0;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return -1;
  }
}

// Answers whether the narrowing conversion would keep the value unchanged. NULLs, types without
// integer bounds and Values of other kinds give true, which sends them the ordinary way.
bool value_fits_integer_type(const Value* v, int32_t sql_type) {
  __int128 low = 0, high = 0;
  if (!integer_range(sql_type, &low, &high)) return true;
  if (v->null_indicator != 0) return true;
  __int128 whole = 0;
  switch (v->type) {
    case TW_VALUE_INTEGER: whole = v->payload.integer; break;
    case TW_VALUE_BIGINT: whole = tw::to_int64(v->payload.big); break;
    case TW_VALUE_DOUBLE: {
      const double d = v->payload.dbl;
      // Beyond every bound, or with a fraction (NaN fails both tests).
      if (!(d > -9.2e18 && d < 9.2e18) || d != std::trunc(d)) return false;
      whole = static_cast<int64_t>(d);
      break;
    }
    case TW_VALUE_NUMERIC: {
      const SQL_NUMERIC_STRUCT& n = v->payload.numeric;
      if (n.scale < 0) return false;
      unsigned __int128 m = 0;
      // The bytes of a numeric run from least to most significant, so the magnitude is put
      // together from the top byte down.
      for (int k = SQL_MAX_NUMERIC_LEN - 1; k >= 0; --k) m = (m << 8) | n.val[k];
      // Each step removes one decimal place and refuses a digit that is not 0: 1200 with scale 2
      // becomes 12, while 1250 with scale 2 stops at the 5 and does not fit.
      for (int k = 0; k < n.scale; ++k) {
        if (m % 10 != 0) return false;
        m /= 10;
      }
      // One beyond INT64_MAX is let through so that -2^63 can pass; a positive 2^63 is then
      // refused by the final comparison with the bounds.
      if (m > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
      whole = n.sign ? static_cast<__int128>(m) : -static_cast<__int128>(m);
      break;
    }
    default: return true;
  }
  return whole >= low && whole <= high;
}

// Settles the C type, narrows wide text, checks that the target is known and takes this piece,
// builds the Source and hands it to the member for the target. The result belongs to the given
// pool. The members throw on failure, and this is where that ends, as a NULL result with the error
// already handed to post.
Value* extract_value_from_param(engine_statement* statement, SQLPOINTER data, SQLLEN* octet_length,
                                int32_t c_type, int32_t /*c_interval_code*/, SQLLEN* indicator,
                                int32_t sql_type, int32_t /*sql_interval_code*/,
                                SQLLEN column_size, tw_mem_handle* pool, Value* previous,
                                int32_t precision, int32_t scale, SQLLEN buffer_length) {
  try {
    // Settled first, because the wide-text test and the grouping in class_of need the real C type.
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type);
    if (c_type == SQL_C_WCHAR) {
      // The text goes on as SQL_C_CHAR.
      narrow_text narrow = narrowed_wide_text(statement, data, octet_length, indicator, buffer_length);
      // The narrowed text has a length of its own, which replaces both words of the application;
      // as SQL_NULL_DATA it carries the NULL on. The converted bytes and this length are locals,
      // valid only until the nested call returns.
      SQLLEN length = narrow.null ? SQL_NULL_DATA : static_cast<SQLLEN>(narrow.bytes.size());
      return extract_value_from_param(statement, narrow.null || data == nullptr ? data : narrow.bytes.data(),
                                      &length, SQL_C_CHAR, 0, &length, sql_type, 0, column_size, pool,
                                      previous, precision, scale, length > 0 ? length : 0);
    }
    const bool known = is_integer_target(sql_type) || is_piecewise_target(sql_type) ||
                       sql_type == SQL_FLOAT || sql_type == SQL_REAL || sql_type == SQL_DOUBLE ||
                       sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL || sql_type == SQL_BIT ||
                       sql_type == SQL_BIGINT || sql_type == SQL_C_SBIGINT ||
                       sql_type == SQL_C_UBIGINT || sql_type == SQL_DATE ||
                       sql_type == SQL_TYPE_DATE || sql_type == SQL_TIME ||
                       sql_type == SQL_TYPE_TIME || sql_type == SQL_TIMESTAMP ||
                       sql_type == SQL_TYPE_TIMESTAMP ||
                       (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND);
    if (!known) unsupported(statement);
    // The numeric, date and interval members have no way to join pieces, so a second one is
    // refused before anything is converted.
    if (!is_piecewise_target(sql_type) && is_real_value(previous)) {
      fail(statement, "HY019", "Non-character and non-binary data sent in pieces");
    }
    const Source s = source_of(statement, data, octet_length, c_type, indicator, pool, buffer_length);
    // No buffer and no NULL mark gives NULL with nothing posted, so a NULL result does not always
    // come with an error. The members may rely on data being present whenever null is false.
    if (!s.null && data == nullptr) return nullptr;
    if (is_integer_target(sql_type)) return extract_integer_from_param(s, sql_type);
    switch (sql_type) {
      case SQL_FLOAT:
      case SQL_REAL:
      case SQL_DOUBLE: return extract_double_from_param(s, sql_type);
      case SQL_CHAR:
      case SQL_VARCHAR: return extract_char_from_param(s, column_size, previous);
      case SQL_BINARY:
      case SQL_VARBINARY: return extract_binary_from_param(s, column_size, previous);
      case SQL_NUMERIC:
      case SQL_DECIMAL: return extract_numeric_from_param(s, precision, scale);
      case SQL_BIT: return extract_bit_from_param(s);
      case SQL_BIGINT:
      case SQL_C_SBIGINT:
      case SQL_C_UBIGINT: return extract_bigint_from_param(s);
      case SQL_DATE:
      case SQL_TYPE_DATE: return extract_datetime_from_param(s, Moment::date);
      case SQL_TIME:
      case SQL_TYPE_TIME: return extract_datetime_from_param(s, Moment::time);
      case SQL_TIMESTAMP:
      case SQL_TYPE_TIMESTAMP: return extract_datetime_from_param(s, Moment::timestamp);
      case SQL_LONGVARCHAR:
      case SQL_LONGVARBINARY: return extract_long_from_param(s, sql_type, previous);
      // The check against known has let through only interval types that have no case above.
      default: return extract_interval_from_param(s, sql_type);
    }
  } catch (const Failed&) {
    return nullptr;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return nullptr;
  }
}

// For comparisons with an integer column, where narrowing first would change the answer: the text
// "3.5" for an INTEGER would be cut to 3 and match rows holding 3, and 3000000000 would be an
// error instead of simply matching nothing. A value that the type cannot hold is therefore
// returned in its exact form, and everything else is made by extract_value_from_param.
Value* extract_compared_value_from_param(engine_statement* statement, SQLPOINTER data,
                                         SQLLEN* octet_length, int32_t c_type,
                                         int32_t c_interval_code, SQLLEN* indicator,
                                         int32_t sql_type, int32_t sql_interval_code,
                                         SQLLEN column_size, tw_mem_handle* pool, Value* previous,
                                         int32_t precision, int32_t scale, SQLLEN buffer_length) {
  // Reads the arguments by reference when it is called, so it sees the C type settled below. It
  // catches its own exceptions and has posted its own errors.
  const auto narrowed = [&] {
    return extract_value_from_param(statement, data, octet_length, c_type, c_interval_code, indicator,
                                    sql_type, sql_interval_code, column_size, pool, previous, precision,
                                    scale, buffer_length);
  };
  __int128 low = 0, high = 0;
  // Targets without integer bounds and later pieces gain nothing from an exact form and go the
  // ordinary way at once.
  if (!integer_range(sql_type, &low, &high) || is_real_value(previous)) return narrowed();
  try {
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type);
    if (c_type == SQL_C_WCHAR) {
      narrow_text narrow = narrowed_wide_text(statement, data, octet_length, indicator, buffer_length);
      SQLLEN length = narrow.null ? SQL_NULL_DATA : static_cast<SQLLEN>(narrow.bytes.size());
      return extract_compared_value_from_param(
          statement, narrow.null || data == nullptr ? data : narrow.bytes.data(), &length, SQL_C_CHAR, 0,
          &length, sql_type, 0, column_size, pool, previous, precision, scale, length > 0 ? length : 0);
    }
    const Source s = source_of(statement, data, octet_length, c_type, indicator, pool, buffer_length);
    if (s.null || data == nullptr) return narrowed();
    Value* exact = exact_number(s);
    if (exact == nullptr) return narrowed();
    if (!value_fits_integer_type(exact, sql_type)) return exact;
    // A value the type holds is made as every other parameter of the type.
    release_value(pool, exact);
    // The buffer is converted a second time, so that a fitting number has the same Value type as
    // any other parameter of the column.
    return narrowed();
  } catch (const Failed&) {
    return nullptr;
  } catch (...) {
    post(statement, "HY001", "Memory allocation error");
    return nullptr;
  }
}

}  // extern "C"
