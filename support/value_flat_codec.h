// The flat form's codec, inline for the callers that write or read an item
// per column of every row (the sort's records): the little-endian field
// helpers, the fixed-size payloads and the whole item, as value_to_dm and
// dm_to_value (which call these) promise.
#ifndef TW_SUPPORT_VALUE_FLAT_CODEC_H
#define TW_SUPPORT_VALUE_FLAT_CODEC_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "support/tw_bigint.h"
#include "support/tw_value_flat.h"

namespace tw::flat {

using byte = unsigned char;

// Turns a value into a flat item at any byte address and back again. Writing puts down the 12-byte
// header and then the payload; reading takes the header first, since its length tells NULL from
// data and bounds what may be copied. The size class of the type picks the path: character and
// binary data carry their own length, fixed-size types go through a pair of field-by-field
// routines, and the rest are a header alone. Those two routines must agree on every offset. The
// item functions check no pointers, so callers pass valid ones.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6);
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16 && sizeof(SQL_NUMERIC_STRUCT) == 19);
// The interval's 28 bytes are a 4-byte type, a 2-byte sign, 2 bytes of padding and a 20-byte
// union. The union is as large as its day-second member, which is why five 32-bit words carry
// either class.
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28);
static_assert(sizeof(SQL_DAY_SECOND_STRUCT) == 20 && sizeof(SQL_YEAR_MONTH_STRUCT) == 8);

constexpr int32_t kNumericPayload = 19;
constexpr int32_t kIntervalPayload = 28;

// --- Little-endian codec ---
// On a little-endian machine a field is one unaligned load or store; any
// other machine assembles it byte by byte.

template <class T>
inline void put_le(byte* p, T v) {
  // An item may start at an odd address, where a store through a cast pointer would be undefined;
  // memcpy has no alignment demand.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    // Byte i takes bits 8*i and up, so 0x01020304 is laid down as 04 03 02 01.
    for (size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<byte>(v >> (8 * i));
  }
}
template <class T>
inline T get_le(const byte* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    // Runs from the highest byte down, shifting earlier bytes up: 04 03 02 01 builds 0x01, 0x0102,
    // 0x010203, 0x01020304. Testing i before the decrement lets the unsigned index stop at 0.
    for (size_t i = sizeof v; i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  }
  return v;
}
// The fixed-width wrappers settle how many bytes are touched and keep the shifts above on unsigned
// values.
inline void put16(byte* p, uint16_t v) { put_le(p, v); }
inline void put32(byte* p, uint32_t v) { put_le(p, v); }
inline void put64(byte* p, uint64_t v) { put_le(p, v); }
inline uint16_t get16(const byte* p) { return get_le<uint16_t>(p); }
inline uint32_t get32(const byte* p) { return get_le<uint32_t>(p); }
inline uint64_t get64(const byte* p) { return get_le<uint64_t>(p); }

// The item type has no definition, so its pointer serves only as an address; unsigned char may
// alias any storage.
inline byte* bytes_of(dm_item* item) { return reinterpret_cast<byte*>(item); }
inline const byte* bytes_of(const dm_item* item) { return reinterpret_cast<const byte*>(item); }

// The header in native integers. A negative length means NULL, and the type stays meaningful even
// then.
struct header {
  int32_t length;
  int32_t second_length;
  int32_t type;
};

inline void write_header(byte* p, header h) {
  put32(p, static_cast<uint32_t>(h.length));
  put32(p + 4, static_cast<uint32_t>(h.second_length));
  put32(p + 8, static_cast<uint32_t>(h.type));
}

inline header read_header(const byte* p) {
  // Going back through int32 restores the sign: four FF bytes read as -1, the NULL length.
  return {static_cast<int32_t>(get32(p)), static_cast<int32_t>(get32(p + 4)),
          static_cast<int32_t>(get32(p + 8))};
}

// The payload size of a fixed-size type; 0 for the types without a flat form
// and -1 for character and binary, whose size is their length.
inline int32_t fixed_size(int32_t type) {
  switch (type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      return 4;
    case TW_VALUE_DOUBLE:
    case TW_VALUE_BIGINT:
      return 8;
    case TW_VALUE_CHAR:
    case TW_VALUE_BINARY:
      return -1;
    case TW_VALUE_DATE:
    case TW_VALUE_TIME:
      return 6;
    case TW_VALUE_TIMESTAMP:
      return 16;
    case TW_VALUE_NUMERIC:
      return kNumericPayload;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      return kIntervalPayload;
    default:
      return 0;
  }
}

// --- Fixed-size payloads ---

inline void write_fixed(byte* p, int32_t type, const ValuePayload& v) {
  // The caller has made sure that fixed_size(type) bytes are available at p; nothing is checked
  // here.
  switch (type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      put32(p, static_cast<uint32_t>(v.integer));
      break;
    case TW_VALUE_DOUBLE: {
      uint64_t bits = 0;
      static_assert(sizeof bits == sizeof v.dbl);
      // Copying the bits rather than converting keeps negative zero and NaN payloads as they are.
      std::memcpy(&bits, &v.dbl, sizeof bits);
      put64(p, bits);
      break;
    }
    case TW_VALUE_BIGINT:
      put64(p, static_cast<uint64_t>(tw::to_int64(v.big)));
      break;
    case TW_VALUE_DATE:
      // The year is signed; the cast keeps its 16 bits, and read_fixed casts them back to the same
      // year.
      put16(p, static_cast<uint16_t>(v.date.year));
      put16(p + 2, v.date.month);
      put16(p + 4, v.date.day);
      break;
    case TW_VALUE_TIME:
      put16(p, v.time.hour);
      put16(p + 2, v.time.minute);
      put16(p + 4, v.time.second);
      break;
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& ts = v.timestamp;
      put16(p, static_cast<uint16_t>(ts.year));
      put16(p + 2, ts.month);
      put16(p + 4, ts.day);
      put16(p + 6, ts.hour);
      put16(p + 8, ts.minute);
      put16(p + 10, ts.second);
      // Six 16-bit fields end at byte 12, and the 4-byte fraction brings the payload to 16.
      put32(p + 12, ts.fraction);
      break;
    }
    case TW_VALUE_NUMERIC:
      p[0] = v.numeric.precision;
      // A negative scale survives as its byte pattern: -2 is stored as FE and read back as -2.
      p[1] = static_cast<byte>(v.numeric.scale);
      p[2] = v.numeric.sign;
      std::memcpy(p + 3, v.numeric.val, sizeof v.numeric.val);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      const SQL_INTERVAL_STRUCT& iv = v.interval;
      int32_t kind = 0;
      static_assert(sizeof kind == sizeof iv.interval_type);
      // The type is an enumeration in the structure, so its bytes are moved through an int32 of
      // the same size, checked above.
      std::memcpy(&kind, &iv.interval_type, sizeof kind);
      put32(p, static_cast<uint32_t>(kind));
      put16(p + 4, static_cast<uint16_t>(iv.interval_sign));
      // Fills the gap before the words, so that equal intervals do not differ by leftover record
      // bytes.
      put16(p + 6, 0);
      // The five words of the field union, whichever class uses them.
      uint32_t words[5];
      static_assert(sizeof words == sizeof iv.intval);
      std::memcpy(words, &iv.intval, sizeof words);
      for (int i = 0; i < 5; ++i) put32(p + 8 + 4 * i, words[i]);
      break;
    }
    default:
      break;
  }
}

inline void read_fixed(const byte* p, int32_t type, ValuePayload& v) {
  switch (type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      v.integer = static_cast<int32_t>(get32(p));
      break;
    case TW_VALUE_DOUBLE: {
      const uint64_t bits = get64(p);
      std::memcpy(&v.dbl, &bits, sizeof bits);
      break;
    }
    case TW_VALUE_BIGINT:
      v.big = tw::to_bigint(static_cast<int64_t>(get64(p)));
      break;
    case TW_VALUE_DATE:
      v.date = {static_cast<SQLSMALLINT>(get16(p)), get16(p + 2), get16(p + 4)};
      break;
    case TW_VALUE_TIME:
      v.time = {get16(p), get16(p + 2), get16(p + 4)};
      break;
    case TW_VALUE_TIMESTAMP:
      v.timestamp = {static_cast<SQLSMALLINT>(get16(p)), get16(p + 2), get16(p + 4), get16(p + 6),
                     get16(p + 8), get16(p + 10), get32(p + 12)};
      break;
    case TW_VALUE_NUMERIC:
      v.numeric.precision = p[0];
      v.numeric.scale = static_cast<SQLSCHAR>(p[1]);
      v.numeric.sign = p[2];
      std::memcpy(v.numeric.val, p + 3, sizeof v.numeric.val);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: {
      // Zeroed first, so the padding that the item does not restore is not left indeterminate by
      // this code.
      SQL_INTERVAL_STRUCT iv{};
      const auto kind = static_cast<int32_t>(get32(p));
      std::memcpy(&iv.interval_type, &kind, sizeof kind);
      iv.interval_sign = static_cast<SQLSMALLINT>(get16(p + 4));
      uint32_t words[5];
      for (int i = 0; i < 5; ++i) words[i] = get32(p + 8 + 4 * i);
      std::memcpy(&iv.intval, words, sizeof words);
      v.interval = iv;
      break;
    }
    default:
      break;
  }
}

inline int32_t non_negative(int32_t n) { return n > 0 ? n : 0; }

// value_to_dm's work on the item's first byte p.
inline int32_t write_item(byte* p, const Value* value, int32_t payload_room) {
  byte* payload = p + TW_DM_HEADER_SIZE;
  // A negative room counts as none, which keeps the minimums below from going negative.
  const int32_t room = non_negative(payload_room);
  const int32_t type = value->type;
  if (value->null_indicator != 0) {
    // Only the header is written; the payload bytes keep their old content, and a NULL therefore
    // fits any room.
    write_header(p, {-1, 0, type});
    return 0;
  }

  if (type == TW_VALUE_CHAR) {
    const char* text = value->payload.text;
    // Stops at the first NUL or at the stated length, so the text needs no terminator: length 10
    // with a NUL after "abc" gives 3.
    const int32_t whole =
        text != nullptr
            ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(non_negative(value->length))))
            : 0;
    const int32_t n = std::min(whole, room);
    write_header(p, {n, 0, type});
    // The guard keeps a null text pointer, whose length is 0, away from memcpy.
    if (n > 0) std::memcpy(payload, text, static_cast<size_t>(n));
    return n < whole ? 1 : 0;
  }
  if (type == TW_VALUE_BINARY) {
    const int32_t whole = non_negative(value->length);
    const int32_t length = std::min(whole, room);
    // The data can never exceed the payload being written. With length 8, data length 3 and room
    // 8, three bytes are copied and five zeros follow.
    const int32_t data =
        value->payload.bytes != nullptr ? std::clamp(value->data_length, 0, length) : 0;
    write_header(p, {length, data, type});
    if (data > 0) std::memcpy(payload, value->payload.bytes, static_cast<size_t>(data));
    // Bytes behind the data mean nothing; zeros keep records reproducible.
    std::memset(payload + data, 0, static_cast<size_t>(length - data));
    return length < whole ? 1 : 0;
  }

  const int32_t size = fixed_size(type);
  // A number or date cut short would read as a different value, so it becomes NULL instead. Types
  // without a payload have size 0 and pass with any room.
  if (size > room) {
    write_header(p, {-1, 0, type});
    return -1;
  }
  write_header(p, {size, 0, type});
  write_fixed(payload, type, value->payload);
  return 0;
}

// dm_to_value's work on the item's first byte p.
inline int32_t read_item(const byte* p, Value* value, int32_t buffer_size) {
  const byte* payload = p + TW_DM_HEADER_SIZE;
  const header h = read_header(p);
  if (h.length < 0) {
    value->null_indicator = -1;
    return 0;
  }
  // The item's own type code is not consulted here, so the caller must set the value's type, and
  // its buffer for text or binary, before the call.
  const int32_t type = value->type;
  const int32_t size = fixed_size(type);
  // Tested before the first store, so that a refused read leaves the value untouched. An 8-byte
  // payload read as a numeric, which needs 19, ends here; character and binary, with size -1, go
  // on.
  if (size > 0 && h.length < size) return -1;
  value->null_indicator = 0;
  value->copy_flag = 0;

  if (type == TW_VALUE_CHAR) {
    char* text = value->payload.text;
    // One byte is held back for the NUL: a buffer of 5 takes 4 characters, and an item of 10 is
    // then cut and answers 1.
    const int32_t room = text != nullptr ? non_negative(buffer_size - 1) : 0;
    const int32_t n = std::min(h.length, room);
    if (n > 0) std::memcpy(text, payload, static_cast<size_t>(n));
    // With a buffer size of 0 even the NUL has no place, so nothing is written.
    if (text != nullptr && buffer_size > 0) text[n] = '\0';
    value->length = n;
    value->data_length = 0;
    return n < h.length ? 1 : 0;
  }
  if (type == TW_VALUE_BINARY) {
    byte* bytes = value->payload.bytes;
    const int32_t room = bytes != nullptr ? non_negative(buffer_size) : 0;
    const int32_t n = std::min(h.length, room);
    if (n > 0) std::memcpy(bytes, payload, static_cast<size_t>(n));
    value->length = n;
    // After a cut the data length may not pass the bytes copied: length 8 with 5 data bytes read
    // into a buffer of 4 gives 4 for both lengths.
    value->data_length = std::clamp(h.second_length, 0, n);
    return n < h.length ? 1 : 0;
  }
  // For a type without a payload only the null indicator and copy flag have changed.
  if (size > 0) read_fixed(payload, type, value->payload);
  return 0;
}

}  // namespace tw::flat

#endif
