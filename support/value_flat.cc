// Values written to and read from their flat form inside records, field by
// field in little-endian order, and the order of two flat items.
#include <algorithm>
#include <cstring>

#include "support/tw_value_flat.h"
#include "support/value_flat_codec.h"

namespace {

using namespace tw::flat;

// A read-only view of an item as a value: text and binary data point into
// the item itself, which compare_values reads only up to the lengths.
Value view_of(const dm_item* item) {
  Value v{};
  v.kind = 154;
  if (item == nullptr) {
    v.null_indicator = -1;
    return v;
  }
  const byte* p = bytes_of(item);
  const header h = read_header(p);
  v.type = h.type;
  if (h.length < 0) {
    v.null_indicator = -1;
    return v;
  }
  const int32_t size = fixed_size(h.type);
  if (size < 0) {
    v.length = h.length;
    v.payload.data = const_cast<byte*>(p + TW_DM_HEADER_SIZE);
    if (h.type == TW_VALUE_BINARY) v.data_length = std::clamp(h.second_length, 0, h.length);
  } else if (size > 0 && h.length >= size) {
    read_fixed(p + TW_DM_HEADER_SIZE, h.type, v.payload);
  }
  return v;
}

}  // namespace

extern "C" {

int32_t get_dm_length(int32_t sql_type, int32_t declared_length) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      return non_negative(declared_length);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return kNumericPayload;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
      return 4;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
      return 8;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return 16;
    default:
      if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        return kIntervalPayload;
      }
      return 0;
  }
}

int32_t value_to_dm(dm_item* item, const Value* value, int32_t payload_room) {
  if (item == nullptr || value == nullptr) return -1;
  return write_item(bytes_of(item), value, payload_room);
}

int32_t dm_to_value(const dm_item* item, Value* value, int32_t buffer_size) {
  if (item == nullptr || value == nullptr) return -1;
  return read_item(bytes_of(item), value, buffer_size);
}

int32_t get_length_from_dm(const dm_item* item, const Value* value) {
  if (item == nullptr || value == nullptr) return 0;
  const header h = read_header(bytes_of(item));
  if (h.length < 0) return 0;
  const int32_t size = fixed_size(value->type);
  return size < 0 ? h.length : size;
}

int32_t compare_dm(const dm_item* item1, const dm_item* item2) {
  const Value a = view_of(item1), b = view_of(item2);
  return std::clamp(compare_values(&a, &b), -1, 1);
}

}  // extern "C"
