// The converter of engine Values to binary data (SQL_C_BINARY): the value's
// stored bytes, piecewise for character, binary and long data.
#include <cstring>
#include <string_view>

#include "sqlengine/odbc/value_conversion.h"
#include "sqlengine/odbc/value_conversion_internal.h"
#include "support/tw_long_buffer.h"

namespace {

using namespace tw::odbc::conversion;

// Delivers the bytes the value still offers; more than the buffer holds are
// cut with "01004".
int deliver_bytes(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                  std::string_view bytes) {
  const auto size = static_cast<SQLLEN>(bytes.size());
  // The whole remaining size is reported before any cut: 10 bytes offered to a buffer of 4 give a
  // length of 10, 4 bytes copied and "01004".
  if (length != nullptr) *length = size;
  const bool fits = size <= buffer_length;
  // A negative buffer length counts as no room; cast to size_t for the memcpy it would become a
  // huge count.
  const SQLLEN copied = fits ? size : std::max<SQLLEN>(buffer_length, 0);
  if (target != nullptr && copied > 0) {
    std::memcpy(target, bytes.data(), static_cast<std::size_t>(copied));
  }
  if (fits) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// piece_offset carries the progress from call to call. 10 bytes read through a 4-byte buffer move
// it to 4, 8 and 10 while the lengths answered are 10, 6 and 2; the fourth call gets SQL_NO_DATA.
int piece(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
          Value* value, std::string_view data) {
  const SQLULEN max = max_length_of(stmt);
  // The limit is applied before the offset, so it bounds the value as a whole and not each piece.
  if (max > 0 && data.size() > max) data = data.substr(0, max);
  // This test has to precede the substr, where kEmptyDelivered (-1) would become an offset far
  // past the end. An empty value still at offset 0 passes, so its first call succeeds with length
  // 0.
  if (value->piece_offset == kEmptyDelivered ||
      (value->piece_offset > 0 && static_cast<std::size_t>(value->piece_offset) >= data.size())) {
    return SQL_NO_DATA;
  }
  const auto offset = static_cast<std::size_t>(value->piece_offset);
  const std::string_view rest = data.substr(offset);
  const int result = deliver_bytes(stmt, target, buffer_length, length, rest);
  // A call with a null target only learns the length; the offset stays, and the next call gets the
  // same bytes.
  if (target != nullptr) {
    const std::size_t copied =
        result == SQL_SUCCESS ? rest.size() : static_cast<std::size_t>(std::max<SQLLEN>(buffer_length, 0));
    if (rest.empty()) {
      value->piece_offset = kEmptyDelivered;
    } else if (copied > 0) {
      value->piece_offset = static_cast<int32_t>(offset + copied);
    }
  }
  return result;
}

int long_piece(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
               Value* value) {
  long_buffer* buffer = value->long_data;
  if (buffer == nullptr) return SQL_ERROR;
  const SQLLEN remaining_before = static_cast<SQLLEN>(buffer->total_length) - buffer->position;
  // The long buffer's own position tells the end here. An empty long value has nothing remaining
  // from the start, so only kEmptyDelivered separates its first, successful call from the
  // SQL_NO_DATA after it.
  if (remaining_before <= 0 &&
      (buffer->total_length > 0 || value->piece_offset == kEmptyDelivered)) {
    return SQL_NO_DATA;
  }
  const bool copies = target != nullptr && buffer_length > 0;
  SQLLEN remaining = 0;
  const int32_t r =
      extract_from_long_buffer(buffer, copies ? target : nullptr, buffer_length, &remaining);
  if (r < 0) return SQL_ERROR;
  if (length != nullptr) *length = remaining;
  if (remaining == 0 && copies) value->piece_offset = kEmptyDelivered;
  if (r == 0) return SQL_SUCCESS;
  warn_truncated(stmt);
  return SQL_SUCCESS_WITH_INFO;
}

// The view points into the field itself, so the argument must be a member of the live Value, never
// a temporary.
template <class T>
std::string_view bytes_of_payload(const T& field) {
  return {reinterpret_cast<const char*>(&field), sizeof field};
}

}  // namespace

int extract_binary(engine_statement* stmt, void* target, SQLLEN buffer_length, SQLLEN* length,
                   Value* value) {
  std::string_view fixed;
  const ValuePayload& p = value->payload;
  switch (value->type) {
    case TW_VALUE_CHAR:
      return piece(stmt, target, buffer_length, length, value, text_of(*value));
    case TW_VALUE_BINARY:
      return piece(stmt, target, buffer_length, length, value, bytes_of(*value));
    case TW_VALUE_LONG_CHAR:
    case TW_VALUE_LONG_BINARY:
      return long_piece(stmt, target, buffer_length, length, value);
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT: fixed = bytes_of_payload(p.integer); break;
    case TW_VALUE_DOUBLE: fixed = bytes_of_payload(p.dbl); break;
    case TW_VALUE_BIGINT: fixed = bytes_of_payload(p.big); break;
    case TW_VALUE_DATE: fixed = bytes_of_payload(p.date); break;
    case TW_VALUE_TIME: fixed = bytes_of_payload(p.time); break;
    case TW_VALUE_TIMESTAMP: fixed = bytes_of_payload(p.timestamp); break;
    case TW_VALUE_NUMERIC: fixed = bytes_of_payload(p.numeric); break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: fixed = bytes_of_payload(p.interval); break;
    default:
      return refuse_type(stmt);
  }
  // Fixed-size values keep no offset here. deliver_column marks them delivered after one call, so
  // the bytes a short buffer cut off are not offered again.
  const SQLULEN max = max_length_of(stmt);
  if (max > 0 && fixed.size() > max) fixed = fixed.substr(0, max);
  return deliver_bytes(stmt, target, buffer_length, length, fixed);
}

