// The value record of a fetched value, the dispatch of SQLGetData's block
// mode by target C type, the text and binary converters and the pieces the
// other converters share.
#include "bridge/client/fetch_conversion.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/client/fetch_conversion_internal.h"
#include "bridge/client/vabc.h"
#include "support/tw_bigint.h"
#include "support/tw_numeric.h"
#include "support/tw_value_text.h"

namespace vabc::conversion {

namespace {

// Turns a fetched value into the C type the application wants. set_value fills a record from one
// element of the fetch buffer, then extract_data checks the column, settles restart and NULL, and
// picks a converter by target type. Character and binary payloads remain pointers into the fetch
// buffer, which must therefore stay in place while the record is used. The record's piece_offset
// carries piecewise delivery from one call to the next. Diagnostics go to the statement's list;
// without a statement nothing is posted, but the return code is the same.
void post_on(vab_stmt* stmt, const char* subclass, const char* sqlstate, const char* message) {
  if (stmt == nullptr) return;
  vabc_post(&stmt->errors, static_cast<const vabc_dbc*>(stmt->connection), 0, subclass, sqlstate,
            "%s", message);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Returns SQL_ERROR itself, so a converter can refuse and leave in a single return statement. The
// list's return code is set before the record is posted.
SQLRETURN refuse(vab_stmt* stmt, const char* sqlstate, const char* message) {
  if (stmt != nullptr) set_return_code(&stmt->errors, SQL_ERROR);
  post_on(stmt, nullptr, sqlstate, message);
  return SQL_ERROR;
}

SQLRETURN warn_truncated(vab_stmt* stmt) {
  if (stmt != nullptr) set_return_code(&stmt->errors, SQL_SUCCESS_WITH_INFO);
  post_on(stmt, nullptr, "01004", "String data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

// Unlike warn_truncated, this leaves the list's return code untouched.
SQLRETURN warn_fraction(vab_stmt* stmt) {
  post_on(stmt, "ODBC 3.0", "01S07", "Fractional truncation");
  return SQL_SUCCESS_WITH_INFO;
}

// With a length above 0 the text ends at its first NUL or after that many characters, whichever
// comes first, so a column filled to its width needs no NUL. With a length of 0 or less the NUL is
// the only end, and the text must have one. A null pointer gives an empty text.
std::string_view text_of(const Value& v) {
  if (v.payload.text == nullptr) return {};
  const std::size_t n = v.length > 0 ? ::strnlen(v.payload.text, static_cast<std::size_t>(v.length))
                                     : std::strlen(v.payload.text);
  return {v.payload.text, n};
}

// Reads a text as one decimal number, with spaces and tabs allowed around it. Up to 38 digits
// without an exponent are tried as an exact numeric; longer texts, those with an exponent and
// those string_to_numeric turns down become a double. So "12.50" has four digits and is tried as a
// numeric, while "1e3" becomes the double 1000. On refusal the result record is not touched.
bool number_source(vab_stmt* stmt, const Value& text, Value& number) {
  const std::string_view s = text_of(text);
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  const std::size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  bool exponent = false;
  // An exponent counts only with a digit behind it. In "5e" the position stays on the e, so the
  // test for the end of the text below refuses it.
  if (digits > 0 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t first = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > first) {
      exponent = true;
      i = j;
    }
  }
  const std::size_t end = i;
  while (i < s.size() && is_blank(s[i])) ++i;
  // No digits covers empty and blank texts, "+" and "."; a position short of the end covers
  // leftovers, as in "1.2.3" or "12 abc".
  if (digits == 0 || i != s.size()) {
    refuse(stmt, "22018", "Invalid character value for cast specification");
    return false;
  }
  // The parsers below need a closing NUL, which the view does not promise, so the number is copied
  // without its blanks.
  const std::string clean(s.substr(start, end - start));
  number = Value{};
  number.kind = text.kind;
  if (!exponent && digits <= 38) {
    SQL_NUMERIC_STRUCT n{};
    if (string_to_numeric(clean.c_str(), &n, static_cast<int>(digits), 0) == 0) {
      number.type = TW_VALUE_NUMERIC;
      number.payload.numeric = n;
      return true;
    }
  }
  number.type = TW_VALUE_DOUBLE;
  number.payload.dbl = std::strtod(clean.c_str(), nullptr);
  return true;
}

}  // namespace vabc::conversion

using namespace vabc::conversion;

// Integer types of different width and sign share one class here; fill_payload is what tells them
// apart when it reads the element.
int32_t map_ctype2valuetype(int32_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR: return TW_VALUE_CHAR;
    case SQL_C_BINARY: return TW_VALUE_BINARY;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
      return TW_VALUE_INTEGER;
    case SQL_C_BIT: return TW_VALUE_BIT;
    case SQL_C_FLOAT: case SQL_C_DOUBLE: return TW_VALUE_DOUBLE;
    case SQL_C_NUMERIC: return TW_VALUE_NUMERIC;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return TW_VALUE_DATE;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return TW_VALUE_TIME;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return TW_VALUE_TIMESTAMP;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return TW_VALUE_BIGINT;
    case SQL_C_INTERVAL_YEAR: case SQL_C_INTERVAL_MONTH: case SQL_C_INTERVAL_YEAR_TO_MONTH:
      return TW_VALUE_YEAR_MONTH_INTERVAL;
    default:
      // Two ranges, because the code of SQL_C_INTERVAL_YEAR_TO_MONTH lies between the single-field
      // day-time codes and the multi-field ones.
      if ((c_type >= SQL_C_INTERVAL_DAY && c_type <= SQL_C_INTERVAL_SECOND) ||
          (c_type >= SQL_C_INTERVAL_DAY_TO_HOUR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)) {
        return TW_VALUE_DAY_TIME_INTERVAL;
      }
      return TW_VALUE_NO_TYPE;
  }
}

namespace {

// Saturates instead of wrapping: with a 64-bit SQLLEN, 5000000000 becomes 2147483647, where a
// plain cast would give 705032704.
int32_t clamp32(SQLLEN n) {
  return static_cast<int32_t>(std::clamp<SQLLEN>(n, INT32_MIN, INT32_MAX));
}

// An element may lie at an address not aligned for T, so its bytes are copied rather than read
// through a cast pointer.
template <typename T>
T read_element(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Text and binary data are taken by address, null included, before the null check; for the other
// types null data leaves the payload as it is. The record's type must already be set, since the
// default branch recognises intervals by it.
void fill_payload(Value& v, int32_t c_type, const void* data) {
  switch (c_type) {
    case SQL_C_CHAR: v.payload.text = static_cast<char*>(const_cast<void*>(data)); return;
    case SQL_C_BINARY: v.payload.bytes = static_cast<unsigned char*>(const_cast<void*>(data)); return;
    default: break;
  }
  if (data == nullptr) return;
  switch (c_type) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
      v.payload.integer = read_element<int32_t>(data); break;
    case SQL_C_SHORT: case SQL_C_SSHORT: v.payload.integer = read_element<int16_t>(data); break;
    case SQL_C_USHORT: v.payload.integer = read_element<uint16_t>(data); break;
    case SQL_C_TINYINT: case SQL_C_STINYINT: v.payload.integer = read_element<int8_t>(data); break;
    case SQL_C_UTINYINT: case SQL_C_BIT: v.payload.integer = read_element<uint8_t>(data); break;
    case SQL_C_FLOAT: v.payload.dbl = read_element<float>(data); break;
    case SQL_C_DOUBLE: v.payload.dbl = read_element<double>(data); break;
    case SQL_C_NUMERIC: v.payload.numeric = read_element<SQL_NUMERIC_STRUCT>(data); break;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: v.payload.date = read_element<SQL_DATE_STRUCT>(data); break;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: v.payload.time = read_element<SQL_TIME_STRUCT>(data); break;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      v.payload.timestamp = read_element<SQL_TIMESTAMP_STRUCT>(data); break;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: v.payload.big = read_element<bigint>(data); break;
    default:
      if (v.type == TW_VALUE_YEAR_MONTH_INTERVAL || v.type == TW_VALUE_DAY_TIME_INTERVAL) {
        v.payload.interval = read_element<SQL_INTERVAL_STRUCT>(data);
      }
      break;
  }
}

// The meaningful bytes of a binary value: its data length, never more than
// its column size (an over-long value is cut in the buffer).
std::string_view bytes_of(const Value& v) {
  if (v.payload.bytes == nullptr) return {};
  // A negative data length counts as 0, and a column size of 0 or less sets no limit.
  int32_t n = std::max(v.data_length, 0);
  if (v.length > 0) n = std::min(n, v.length);
  return {reinterpret_cast<const char*>(v.payload.bytes), static_cast<std::size_t>(n)};
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Delivers upper-case hex from piece_offset on, which counts source bytes and not hex digits. With
// 5 bytes and a buffer of 8, the full text needs 10 characters, so 3 bytes go out as 6 digits and
// a NUL with 01004. The next call starts at byte 3, finds 4 characters left and succeeds; the one
// after it answers SQL_NO_DATA.
SQLRETURN binary_as_text(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value) {
  const std::string_view bytes = bytes_of(*value);
  const auto offset = static_cast<std::size_t>(std::max(value->piece_offset, 0));
  if (offset >= bytes.size()) return SQL_NO_DATA;
  const std::string_view rest = bytes.substr(offset);
  const auto full = static_cast<SQLLEN>(rest.size() * 2);
  // This is the length of all the hex still to come, taken before any cut, so the application can
  // size its buffer by it.
  if (length != nullptr) *length = full;
  // A cut piece holds whole bytes, so that the next piece starts at a byte
  // and the pieces join to the value's hex text.
  const std::size_t fits =
      full < buffer_length ? rest.size() : static_cast<std::size_t>(std::max<SQLLEN>(buffer_length - 1, 0) / 2);
  char* out = static_cast<char*>(target);
  if (out != nullptr && buffer_length > 0) {
    for (std::size_t i = 0; i < fits; ++i) {
      const auto b = static_cast<unsigned char>(rest[i]);
      out[2 * i] = kHexDigits[b >> 4];
      out[2 * i + 1] = kHexDigits[b & 0x0f];
    }
    // Twice fits is at most buffer_length - 1 in both cases above, so the NUL stays inside the
    // buffer.
    out[2 * fits] = '\0';
    // Moves only when something was written; a call with a null target can ask for the length and
    // leave the bytes for the next call.
    value->piece_offset = static_cast<int32_t>(offset + fits);
  }
  return full < buffer_length ? SQL_SUCCESS : warn_truncated(stmt);
}

// Delivers text from piece_offset on. Ten characters read through a buffer of 5 come as 4, 4 and
// 2: the offset goes to 4, to 8 and then to 10, the first two calls warn with 01004, the third
// succeeds and a fourth answers SQL_NO_DATA.
SQLRETURN character_piece(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                          Value* value) {
  const std::string_view text = text_of(*value);
  const auto offset = static_cast<std::size_t>(std::max(value->piece_offset, 0));
  // An empty text keeps its offset at 0, so the first condition lets it through as an empty string
  // rather than SQL_NO_DATA.
  if (offset > 0 && offset >= text.size()) return SQL_NO_DATA;
  const std::string_view rest = text.substr(offset);
  const bool cut = tw::copy_cut_text(target, buffer_length, length, rest);
  if (!cut) {
    value->piece_offset = static_cast<int32_t>(text.size());
    return SQL_SUCCESS;
  }
  if (target != nullptr && buffer_length > 0) {
    // One place of the buffer went to the NUL, so the offset advances by one less than the buffer
    // length. Without a usable buffer it stays where it was.
    value->piece_offset = static_cast<int32_t>(offset + static_cast<std::size_t>(buffer_length - 1));
  }
  return warn_truncated(stmt);
}

constexpr std::size_t kTextRoom = TW_FIXED_TEXT_SIZE;

// The text of a value that is neither character, binary nor numeric; a
// timestamp keeps its fraction to the column's scale, so that a
// TIMESTAMP(3) keeps its milliseconds.
std::string_view fixed_text(const Value& v, char (&buffer)[kTextRoom]) {
  const char* text = nullptr;
  const int32_t n = value_fixed_text(&v, buffer, v.type == TW_VALUE_TIMESTAMP ? v.scale : 0, &text);
  return {text, static_cast<std::size_t>(n)};
}

}  // namespace

// The whole record is reset first, so neither a read offset nor a payload of an earlier value
// survives. A null record is handed back as null.
Value* set_value(Value* record, int32_t c_type, SQLLEN length, SQLLEN data_length,
                 int32_t precision, int32_t scale, int32_t precision2, int32_t scale2,
                 SQLLEN null_indicator, const void* data) {
  if (record == nullptr) return nullptr;
  *record = Value{};
  record->kind = 154;
  // Has to precede fill_payload, which looks at the type to find intervals.
  record->type = map_ctype2valuetype(c_type);
  record->length = clamp32(length);
  record->data_length = clamp32(data_length);
  record->precision = precision;
  record->scale = scale;
  record->leading_precision = precision2;
  record->fraction_precision = scale2;
  // Only a negative indicator means NULL. A positive one is stored as 0, because extract_data
  // takes anything other than 0 for NULL.
  record->null_indicator = null_indicator < 0 ? clamp32(null_indicator) : 0;
  fill_payload(*record, c_type, data);
  return record;
}

// Only character and binary values advance the read offset. The other classes are written from
// their start on every call, so repeating the call repeats the text.
SQLRETURN extract_string(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value) {
  switch (value->type) {
    case TW_VALUE_CHAR:
      return character_piece(stmt, target, buffer_length, length, value);
    case TW_VALUE_BINARY:
      return binary_as_text(stmt, target, buffer_length, length, value);
    case TW_VALUE_NUMERIC: {
      SQLINTEGER full = 0;
      // A null target is passed with size 0, and a larger size is clamped because the record
      // helpers work with 32 bits.
      const int cut = numeric_to_string(&value->payload.numeric, static_cast<char*>(target),
                                        target != nullptr ? clamp32(buffer_length) : 0, &full);
      if (length != nullptr) *length = full;
      return cut != 0 ? warn_truncated(stmt) : SQL_SUCCESS;
    }
    default: {
      // The text may lie in this buffer, so it must be copied out before the block ends.
      char buffer[kTextRoom];
      const std::string_view text = fixed_text(*value, buffer);
      return tw::copy_cut_text(target, buffer_length, length, text) ? warn_truncated(stmt) : SQL_SUCCESS;
    }
  }
}

// Works from the start of the value on each call and leaves piece_offset alone. No NUL is added,
// even for a character value.
SQLRETURN extract_binary(vab_stmt* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                         Value* value) {
  const Value& v = *value;
  std::string_view bytes;
  // Views the payload as it lies in memory, so numbers and structures go out in this machine's own
  // byte order and layout.
  const auto payload = [&](std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(&v.payload), n);
  };
  switch (v.type) {
    // Narrow integers were widened when the record was filled, so a value fetched as SQL_C_SHORT
    // also gives 4 bytes.
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: bytes = payload(sizeof(int32_t)); break;
    case TW_VALUE_DOUBLE: case TW_VALUE_BIGINT: bytes = payload(8); break;
    case TW_VALUE_CHAR: bytes = text_of(v); break;
    case TW_VALUE_BINARY: bytes = bytes_of(v); break;
    case TW_VALUE_DATE: bytes = payload(sizeof(SQL_DATE_STRUCT)); break;
    case TW_VALUE_TIME: bytes = payload(sizeof(SQL_TIME_STRUCT)); break;
    case TW_VALUE_TIMESTAMP: bytes = payload(sizeof(SQL_TIMESTAMP_STRUCT)); break;
    case TW_VALUE_NUMERIC: bytes = payload(sizeof(SQL_NUMERIC_STRUCT)); break;
    case TW_VALUE_YEAR_MONTH_INTERVAL: case TW_VALUE_DAY_TIME_INTERVAL:
      bytes = payload(sizeof(SQL_INTERVAL_STRUCT)); break;
    default: return refuse_type(stmt);
  }
  // Holds the full size even when the copy below is cut. The refusal of an unknown class has
  // already returned, so it leaves the length unwritten.
  if (length != nullptr) *length = static_cast<SQLLEN>(bytes.size());
  const bool cut = static_cast<SQLLEN>(bytes.size()) > buffer_length;
  // A negative buffer length copies nothing and is reported as a cut.
  const std::size_t n = cut ? static_cast<std::size_t>(std::max<SQLLEN>(buffer_length, 0)) : bytes.size();
  if (target != nullptr && n > 0) std::memcpy(target, bytes.data(), n);
  return cut ? warn_truncated(stmt) : SQL_SUCCESS;
}

// The value comes from the record alone; the column's descriptor supplies only the default type
// and the numeric precision and scale.
SQLRETURN extract_data(vab_stmt* stmt, int32_t column, int32_t c_type, int32_t subcode,
                       void* target, SQLLEN buffer_length, SQLLEN* indicator, SQLLEN* length,
                       int32_t restart, Value* record) {
  const auto* ard = stmt != nullptr ? static_cast<const vabc_desc*>(stmt->ard) : nullptr;
  // The count is an inclusive bound and the allocation an exclusive one, since the records are
  // indexed from 0: column 3 needs a count of at least 3 and at least 4 allocated records. Column
  // 0 is accepted.
  if (ard == nullptr || ard->records == nullptr || column < 0 || column > ard->count ||
      column >= ard->allocated_records) {
    return refuse(stmt, "07009", "Invalid descriptor index");
  }
  const vabc_desc_rec& column_record = ard->records[column];
  if (restart != 0) record->piece_offset = 0;
  // NULL is settled before the target type is looked at, so it succeeds even for a type that would
  // otherwise be refused, and neither target nor length is written.
  if (record->null_indicator != 0) {
    if (indicator == nullptr) {
      return refuse(stmt, "22002", "Indicator variable required but not supplied");
    }
    *indicator = record->null_indicator;
    return SQL_SUCCESS;
  }
  switch (c_type) {
    // SQL type codes stand beside C codes in this switch because SQL_C_DEFAULT below sends the
    // column's concise type through it again.
    case SQL_C_CHAR: case SQL_VARCHAR:
      return extract_string(stmt, target, buffer_length, length, record);
    case SQL_C_LONG: case SQL_C_SLONG:
      return extract_slong(stmt, target, buffer_length, length, record);
    case SQL_C_ULONG: return extract_ulong(stmt, target, buffer_length, length, record);
    case SQL_C_SHORT: case SQL_C_SSHORT:
      return extract_sshort(stmt, target, buffer_length, length, record);
    case SQL_C_USHORT: return extract_ushort(stmt, target, buffer_length, length, record);
    case SQL_C_TINYINT: case SQL_C_STINYINT:
      return extract_stiny(stmt, target, buffer_length, length, record);
    case SQL_C_UTINYINT: return extract_utiny(stmt, target, buffer_length, length, record);
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_BIGINT:
      return extract_sbig(stmt, target, buffer_length, length, record);
    case SQL_C_DOUBLE: return extract_double(stmt, target, buffer_length, length, record);
    case SQL_C_FLOAT: case SQL_FLOAT:
      return extract_float(stmt, target, buffer_length, length, record);
    case SQL_C_BIT: return extract_ubit(stmt, target, buffer_length, length, record);
    case SQL_C_BINARY: case SQL_LONGVARCHAR: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return extract_binary(stmt, target, buffer_length, length, record);
    case SQL_C_NUMERIC:
      return extract_numeric(stmt, target, buffer_length, length, record, column_record.precision,
                             column_record.scale);
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return extract_date(stmt, target, buffer_length, length, record);
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      return extract_time(stmt, target, buffer_length, length, record);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return extract_timestamp(stmt, target, buffer_length, length, record);
    case SQL_C_DEFAULT: {
      int32_t own = column_record.concise_type;
      // SQL_NUMERIC has the same code as SQL_C_NUMERIC, so without this step a default fetch would
      // fill a numeric structure instead of text.
      if (own == SQL_NUMERIC || own == SQL_DECIMAL || own == SQL_BIGINT) own = SQL_C_CHAR;
      // A record that names no type of its own has nothing to stand for.
      if (own == SQL_C_DEFAULT) return refuse_type(stmt);
      // The refusal above keeps this to one level of recursion. Restart is passed as 0 because the
      // offset has already been reset if that was asked for.
      return extract_data(stmt, column, own, column_record.datetime_interval_code, target,
                          buffer_length, indicator, length, 0, record);
    }
    default:
      // The interval codes run without a gap from year to minute-to-second. The code is passed on
      // because it decides which fields the result has.
      if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return extract_interval(stmt, c_type, target, buffer_length, length, record);
      }
      (void)subcode;
      return refuse_type(stmt);
  }
}
