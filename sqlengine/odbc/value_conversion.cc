// The converter of engine Values to character data (SQL_C_CHAR), piecewise
// for character, binary and long data, and the internal record lengths of the
// SQL types.
#include "sqlengine/odbc/value_conversion.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/odbc/value_conversion_internal.h"
#include "support/tw_bigint.h"
#include "support/tw_long_buffer.h"
#include "support/tw_numeric.h"
#include "support/tw_value_text.h"

namespace {

using namespace tw::odbc::conversion;

// Room for the longest text of a fixed-size value: a double, a bigint, a
// date or time and an interval all fit well within it.
constexpr std::size_t kTextRoom = TW_FIXED_TEXT_SIZE;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes two digits a byte and then a NUL, so out needs 2 * bytes.size() + 1 characters; the
// callers size the piece for that. The byte 0xAF becomes "AF".
void write_hex(char* out, std::string_view bytes) {
  for (const char c : bytes) {
    // Unsigned, so that a byte of 0x80 or above shifts to an index of 8 to 15 and not to a
    // negative one.
    const auto b = static_cast<unsigned char>(c);
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 0x0f];
  }
  *out = '\0';
}

// The piece converters move a value's position only when this holds, so a call made just to learn
// the length leaves the data to be read again.
bool delivers(const void* target, SQLLEN buffer_length) {
  return target != nullptr && buffer_length > 0;
}

// Copies a text of which the caller can deliver all: whole when it is
// shorter than the buffer, else cut with a NUL and "01004".
int deliver_text(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 std::string_view text) {
  if (!tw::copy_cut_text(target, buffer_length, length, text)) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// The fixed text of a value that is neither character nor binary data.
std::string_view fixed_text(const Value& v, char (&buffer)[kTextRoom]) {
  const char* text = nullptr;
  const int32_t n = value_fixed_text(&v, buffer, 0, &text);
  return {text, static_cast<std::size_t>(n)};
}

// The end rule of character and binary data: after a whole delivery the
// next call finds nothing.
bool delivered_whole(const Value& v, std::size_t size) {
  return v.piece_offset == kEmptyDelivered ||
         (v.piece_offset > 0 && static_cast<std::size_t>(v.piece_offset) >= size);
}

// Hands out the text from the piece offset on. Ten characters read through a 4-byte buffer come as
// 3, 3, 3 and 1, with lengths 10, 7, 4 and 1 and offsets 3, 6, 9 and 10; the fifth call answers
// SQL_NO_DATA.
int character_piece(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                    Value* value) {
  std::string_view text = text_of(*value);
  const SQLULEN max = max_length_of(stmt);
  // The limit is applied before the end test, so delivery ends at the limited size and the
  // reported length leaves out what lies beyond it.
  if (max > 0 && text.size() > max) text = text.substr(0, max);
  if (delivered_whole(*value, text.size())) return SQL_NO_DATA;
  const auto offset = static_cast<std::size_t>(value->piece_offset);
  const std::string_view rest = text.substr(offset);
  const int result = deliver_text(stmt, target, buffer_length, length, rest);
  if (delivers(target, buffer_length)) {
    if (rest.empty()) {
      value->piece_offset = kEmptyDelivered;
    } else {
      // A cut piece holds buffer_length - 1 characters, the last place going to the NUL, and the
      // offset must grow by exactly that much or the next piece would skip or repeat characters.
      const std::size_t copied =
          result == SQL_SUCCESS ? rest.size() : static_cast<std::size_t>(buffer_length - 1);
      value->piece_offset = static_cast<int32_t>(offset + copied);
    }
  }
  return result;
}

int binary_piece(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 Value* value) {
  std::string_view bytes = bytes_of(*value);
  const SQLULEN max = max_length_of(stmt);
  // The limit counts hex digits while the offset counts bytes, hence the halving. A limit of 5
  // keeps 2 bytes, or 4 digits, so no byte is split.
  if (max > 0 && bytes.size() * 2 > max) bytes = bytes.substr(0, max / 2);
  if (delivered_whole(*value, bytes.size())) return SQL_NO_DATA;
  const auto offset = static_cast<std::size_t>(value->piece_offset);
  const std::string_view rest = bytes.substr(offset);
  const auto hex_length = static_cast<SQLLEN>(rest.size() * 2);
  if (length != nullptr) *length = hex_length;
  // Strictly less, because the NUL needs a place too.
  const bool fits = hex_length < buffer_length;
  if (delivers(target, buffer_length)) {
    // Whole bytes only. Five bytes and a buffer of 8 give (8 - 1) / 2 = 3 bytes, written as 6
    // digits and a NUL; the next call reports 4 and delivers the last 2 bytes.
    const std::size_t count = fits ? rest.size() : static_cast<std::size_t>(buffer_length - 1) / 2;
    write_hex(static_cast<char*>(target), rest.substr(0, count));
    value->piece_offset =
        rest.empty() ? kEmptyDelivered : static_cast<int32_t>(offset + count);
  }
  if (fits) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

SQLLEN long_remaining(const long_buffer* buffer) {
  return static_cast<SQLLEN>(buffer->total_length) - buffer->position;
}

// Long data: its long buffer's read position keeps the progress. Empty long
// data is delivered once as an empty text, as other character data is.
bool long_finished(Value* value) {
  const long_buffer* buffer = value->long_data;
  if (long_remaining(buffer) > 0) return false;
  return buffer->total_length > 0 || value->piece_offset == kEmptyDelivered;
}

int long_character_piece(engine_statement* stmt, void* target, SQLLEN buffer_length,
                         SQLLEN* length, Value* value) {
  long_buffer* buffer = value->long_data;
  if (buffer == nullptr) return SQL_ERROR;
  if (long_finished(value)) return SQL_NO_DATA;
  const SQLULEN max = max_length_of(stmt);
  if (max > 0 && max < static_cast<SQLULEN>(buffer_length)) {
    buffer_length = static_cast<SQLLEN>(max);
  }
  SQLLEN remaining = 0;
  const int32_t r = extract_from_long_buffer(buffer, delivers(target, buffer_length) ? target : nullptr,
                                             buffer_length, &remaining);
  if (r < 0) return SQL_ERROR;
  if (length != nullptr) *length = remaining;
  // Unfinished data with nothing remaining can only be empty data, so the mark is set here; for
  // other data the buffer's own position ends the delivery.
  if (remaining == 0 && delivers(target, buffer_length)) value->piece_offset = kEmptyDelivered;
  if (r == 0) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// Reads raw bytes into a scratch vector and then writes them as hex, since the digits take twice
// the room of the bytes.
int long_binary_piece(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                      Value* value) {
  long_buffer* buffer = value->long_data;
  if (buffer == nullptr) return SQL_ERROR;
  if (long_finished(value)) return SQL_NO_DATA;
  const SQLULEN max = max_length_of(stmt);
  // Counts bytes, not digits: a buffer of 9 has room for 4 bytes, that is 8 digits and the NUL.
  SQLLEN room = delivers(target, buffer_length) ? (buffer_length - 1) / 2 : 0;
  if (max > 0 && static_cast<SQLULEN>(room) > max) room = static_cast<SQLLEN>(max);
  std::vector<char> piece(static_cast<std::size_t>(room));
  SQLLEN remaining = 0;
  const int32_t r =
      extract_from_long_buffer(buffer, room > 0 ? piece.data() : nullptr, room, &remaining);
  if (r < 0) return SQL_ERROR;
  SQLLEN reported = remaining * 2;
  if (max > 0 && static_cast<SQLULEN>(reported) > max) reported = static_cast<SQLLEN>(max);
  if (length != nullptr) *length = reported;
  if (delivers(target, buffer_length)) {
    // The last piece may be shorter than the room; without the minimum, unused zero bytes of the
    // vector would be written as "00" digits.
    const auto count = static_cast<std::size_t>(std::min(room, remaining));
    write_hex(static_cast<char*>(target), std::string_view(piece.data(), count));
    if (remaining == 0) value->piece_offset = kEmptyDelivered;
  }
  if (r == 0) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// Keeps no position in the value: each call starts again at the first character and none answers
// SQL_NO_DATA.
int numeric_text(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                 const Value& value) {
  // Clamped to 0 through INT32_MAX before narrowing, so a buffer length of 3000000000 is passed as
  // 2147483647 and does not wrap to a negative number.
  const SQLINTEGER room =
      buffer_length > INT32_MAX ? INT32_MAX : static_cast<SQLINTEGER>(std::max<SQLLEN>(buffer_length, 0));
  SQLINTEGER full = 0;
  const int r = numeric_to_string(&value.payload.numeric, static_cast<char*>(target), room, &full);
  if (length != nullptr) *length = full;
  if (r == 0) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

int extract_string(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value) {
  switch (value->type) {
    case TW_VALUE_CHAR:
      return character_piece(stmt, target, buffer_length, length, value);
    case TW_VALUE_BINARY:
      return binary_piece(stmt, target, buffer_length, length, value);
    case TW_VALUE_NUMERIC:
      return numeric_text(stmt, target, buffer_length, length, *value);
    case TW_VALUE_LONG_CHAR:
      return long_character_piece(stmt, target, buffer_length, length, value);
    case TW_VALUE_LONG_BINARY:
      return long_binary_piece(stmt, target, buffer_length, length, value);
    // The remaining types have short texts made afresh on each call, so their piece offset is
    // neither read nor changed.
    default: {
      char buffer[kTextRoom];
      std::string_view text = fixed_text(*value, buffer);
      const SQLULEN max = max_length_of(stmt);
      if (max > 0 && text.size() > max) text = text.substr(0, max);
      return deliver_text(stmt, target, buffer_length, length, text);
    }
  }
}

// Runs extract_string into a narrow buffer of as many characters as the target has units, then
// widens the result. The piece position therefore advances by just what fits: a 10-byte target
// with 2-byte units takes 4 characters and a NUL.
int extract_wstring(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                    Value* value) {
  // Characters that fit, with the terminating NUL; the narrow text is made
  // on the stack unless the buffer is a large one.
  const SQLLEN room = buffer_length > 0 ? buffer_length / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 0;
  const auto size = static_cast<size_t>(room > 0 ? room : 1);
  char local[kTextRoom + 1];
  std::string heap;
  char* narrow = local;
  // The stack buffer is used only while size + 1 bytes fit in it, which the memset below relies
  // on. The zero fill gives strlen an end to find.
  if (size >= sizeof local) {
    heap.assign(size, '\0');
    narrow = heap.data();
  } else {
    std::memset(local, 0, size + 1);
  }
  SQLLEN characters = 0;
  // A null target, or one too small for a single unit, is passed on as null so that no characters
  // are consumed without being stored.
  const int rc = extract_string(stmt, target != nullptr && room > 0 ? narrow : nullptr, room, &characters, value);
  // On SQL_NO_DATA or SQL_ERROR the target and the length are left as they were.
  if (rc != 0 && rc != 1) return rc;
  // SQL_NO_TOTAL is a negative code and not a count, so it must not be scaled.
  if (length != nullptr)
    *length = characters == SQL_NO_TOTAL ? SQL_NO_TOTAL
                                         : characters * static_cast<SQLLEN>(sizeof(SQLWCHAR));
  if (target != nullptr && room > 0) {
    // Each stored byte is one character, as SQL_C_CHAR delivers it.
    const size_t n = std::strlen(narrow);
    auto* out = static_cast<unsigned char*>(target);
    // Runs through i == n to widen the NUL as well.
    for (size_t i = 0; i <= n; ++i) {
      // Through unsigned char, so 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
      const SQLWCHAR unit = static_cast<unsigned char>(narrow[i]);
      // Copied bytewise because the target need not be aligned for SQLWCHAR.
      std::memcpy(out + i * sizeof unit, &unit, sizeof unit);
    }
  }
  return rc;
}

int32_t get_length(int32_t sql_type, int32_t declared_length) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      // One byte beyond the declared length: a declared length of 20 takes 21.
      return declared_length + 1;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT));
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
      return 4;
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return 8;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return static_cast<int32_t>(sizeof(SQL_TIMESTAMP_STRUCT));
    default:
      // The range test relies on the interval type codes being consecutive, from 101 to 113.
      if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        return static_cast<int32_t>(sizeof(SQL_INTERVAL_STRUCT));
      }
      return 0;
  }
}

int32_t get_length_from_field(const engine_descriptor_record* record) {
  if (record == nullptr) return 0;
  // The concise type is needed because it names the exact interval or date kind; the verbose
  // SQL_INTERVAL has the same code as SQL_TIME and would give 6.
  return get_length(record->concise_type, record->octet_length);
}

