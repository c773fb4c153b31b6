// Packing of ODBC's structured values into plain arrays for the wire.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bridge/common/vab_diag.h"
#include "bridge/common/vab_log.h"
#include "bridge/common/vab_pack.h"

namespace {

// Posts one diagnostic on the statement and returns -1, so that a caller can end with "return
// fail(...)". The format must hold exactly one %s, which routine fills. Without a statement
// nothing is recorded, but the result is still -1.
int32_t fail(vab_stmt* stmt, const char* sqlstate, int32_t native, const char* format,
             const char* routine) {
  if (stmt != nullptr) {
    set_return_code(&stmt->errors, SQL_ERROR);
    post_error(&stmt->errors, VAB_COMPONENT_COMMON, 1, 0, nullptr, nullptr, native, 0, "ISO 9075",
               sqlstate, format, routine);
  }
  return -1;
}

// Covers a NULL input and a row count of zero or less, and in prepare also an output whose array
// or length address is missing.
int32_t no_data(vab_stmt* stmt, const char* routine) {
  return fail(stmt, "HY000", 7, "general error: %s, no data to pack", routine);
}

int32_t no_room(vab_stmt* stmt, const char* routine) {
  return fail(stmt, "HY000", 7, "general error: %s, packed array too small", routine);
}

// The format keeps a %s because fail passes routine along with every format; this diagnostic does
// not name the pack function.
int32_t no_memory(vab_stmt* stmt) {
  return fail(stmt, "HY001", 0, "Memory allocation error%s", "");
}

// One output array of a pack function: the caller's pointer and length, and
// the bytes the packed form needs (written) and gets when allocated.
struct Output {
  void** array;
  int32_t* length;
  // Bytes a given array must hold. It differs from allocated only for interval fields, whose rows
  // vary in size. Both are 64 bits wide, so a row count times a row size cannot overflow.
  int64_t needed;
  int64_t allocated;
};

// Every given array must hold its packed form before anything is written;
// then the missing ones are allocated in order, each stored in the caller's
// pointer at once so that the caller frees what was made.
template <std::size_t N>
int32_t prepare(vab_stmt* stmt, const char* routine, Output (&outputs)[N]) {
  for (const Output& out : outputs) {
    if (out.array == nullptr || out.length == nullptr) return no_data(stmt, routine);
    // The length goes back as an int32_t. With 19-byte numerics, 113,025,455 rows still fit and
    // one more does not. The limit applies to given arrays too, since this loop looks at every
    // output.
    if (out.allocated > INT32_MAX) return no_memory(stmt);
    if (*out.array != nullptr && *out.length < out.needed) return no_room(stmt, routine);
  }
  for (Output& out : outputs) {
    // A given array keeps its length as the caller set it: the capacity is not replaced by the
    // bytes used.
    if (*out.array != nullptr) continue;
    // Zero filling matters where allocated exceeds needed: the bytes after the last packed
    // interval field stay zero.
    void* made = std::calloc(static_cast<std::size_t>(out.allocated), 1);
    // Arrays made earlier in this loop are not freed here; they are already in the caller's
    // pointers, and the caller must free them after a -1 as well.
    if (made == nullptr) return no_memory(stmt);
    *out.array = made;
    *out.length = static_cast<int32_t>(out.allocated);
  }
  return 0;
}

// Writes the index-th T of an array. The index counts values, not bytes: put<uint16_t> at index 3
// fills bytes 6 and 7. Copying bytes makes no demand on the array's alignment.
template <typename T>
void put(void* array, std::size_t index, T value) {
  std::memcpy(static_cast<unsigned char*>(array) + index * sizeof(T), &value, sizeof(T));
}

// The counterpart of put. T must be the type, or at least the width, that was packed, because the
// width also sets the byte offset.
template <typename T>
T get(const void* array, std::size_t index) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(array) + index * sizeof(T), sizeof(T));
  return value;
}

// The i-th input structure, the stride apart.
template <typename S>
S element(const S* base, std::size_t i, std::size_t stride) {
  S value;
  // A stride larger than the structure steps over whatever lies between two values: with a stride
  // of 32, element 2 starts at byte 64. The copy also allows strides that leave a structure
  // misaligned.
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(base) + i * (stride != 0 ? stride : sizeof(S)),
              sizeof(S));
  return value;
}

// Takes no stride, unlike element: unpacked structures are written back to back.
template <typename S>
void store(S* base, std::size_t i, const S& value) {
  std::memcpy(reinterpret_cast<unsigned char*>(base) + i * sizeof(S), &value, sizeof(S));
}

// Each date, time and timestamp is traced the same way packed or unpacked.
void trace(const SQL_DATE_STRUCT& d) {
  if ((vablog & VABLOG_PACKED) != 0) log_msg("%d:%u:%u ", d.year, d.month, d.day);
}

void trace(const SQL_TIME_STRUCT& t) {
  if ((vablog & VABLOG_PACKED) != 0) log_msg("%u:%u:%u ", t.hour, t.minute, t.second);
}

void trace(const SQL_TIMESTAMP_STRUCT& t) {
  if ((vablog & VABLOG_PACKED) != 0) {
    // The cast matches %lu on every platform, since the width of the ODBC integer behind fraction
    // differs between them.
    log_msg("%d:%d:%d-%d:%d:%d.%lu ", t.year, t.month, t.day, t.hour, t.minute, t.second,
            static_cast<unsigned long>(t.fraction));
  }
}

// The unpackers' checks in the order they are reported: no rows or a
// missing array, no destination, an array shorter than the rows need.
struct Input {
  const void* array;
  int32_t length;
  // Bytes the rows take up; 0 when that is not known yet, so that only the array's presence and a
  // negative length are checked.
  int64_t needed;
};

template <std::size_t N>
int32_t check_unpack(vab_stmt* stmt, const char* routine, const void* destination, int32_t n,
                     const Input (&inputs)[N]) {
  // A negative n has to stop here: the unpack loops convert it to size_t, where it would become a
  // huge count.
  bool missing = n <= 0;
  for (const Input& in : inputs) missing = missing || in.array == nullptr;
  if (missing) return fail(stmt, "HY000", 7, "general error: %s, no data to unpack", routine);
  if (destination == nullptr) {
    return fail(stmt, "HY000", 7, "general error: %s, nowhere to unpack", routine);
  }
  for (const Input& in : inputs) {
    // A longer array is accepted and its tail ignored, which interval fields allocated at their
    // largest size rely on.
    if (in.length < in.needed) {
      return fail(stmt, "HY000", 7, "general error: %s, packed array too short", routine);
    }
  }
  return 0;
}

// The field words of an interval code: {year, month} or {day, hour, minute,
// second, fraction}, which both lie at the start of the structure's union.
std::size_t field_words(int32_t code) {
  return code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH ? 2 : 5;
}
// Intervals are copied as count * 4 raw bytes, which is right only while both structures are
// unpadded 32-bit words.
static_assert(sizeof(SQL_YEAR_MONTH_STRUCT) == 2 * sizeof(uint32_t) &&
              sizeof(SQL_DAY_SECOND_STRUCT) == 5 * sizeof(uint32_t));

bool valid_code(int32_t code) { return code >= 1 && code <= 13; }

// An input interval's code as the 32-bit number it holds, read without
// loading it as the enumeration (whose other values are not defined).
int32_t code_of(const SQL_INTERVAL_STRUCT* base, std::size_t i, std::size_t stride) {
  int32_t code;
  std::memcpy(&code,
              reinterpret_cast<const unsigned char*>(base) +
                  i * (stride != 0 ? stride : sizeof(SQL_INTERVAL_STRUCT)) +
                  offsetof(SQL_INTERVAL_STRUCT, interval_type),
              sizeof code);
  return code;
}
// code_of copies four bytes out of the enumeration, so the two sizes must agree.
static_assert(sizeof(SQLINTERVAL) == sizeof(int32_t));

}  // namespace

// Splits each date over two arrays: the signed year in one, month and day as a pair in the other.
// For 2024-03-15 in row 1, years[1] is 2024 and month_day words 2 and 3 are 3 and 15. Three dates
// need 6 and 12 bytes.
extern "C" int32_t pack_dates(vab_stmt* stmt, const SQL_DATE_STRUCT* dates, int32_t n,
                              void** years, int32_t* years_length, void** month_day,
                              int32_t* month_day_length, size_t stride) {
  static const char kName[] = "pack_dates";
  if (dates == nullptr || n <= 0) return no_data(stmt, kName);
  // Widened before the multiplications below, which could overflow 32 bits for a large n.
  const int64_t rows = n;
  Output outputs[] = {{years, years_length, rows * VAB_PACK_YEAR, rows * VAB_PACK_YEAR},
                      {month_day, month_day_length, rows * VAB_PACK_MONTH_DAY,
                       rows * VAB_PACK_MONTH_DAY}};
  if (prepare(stmt, kName, outputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const SQL_DATE_STRUCT d = element(dates, i, stride);
    put<int16_t>(*years, i, d.year);
    put<uint16_t>(*month_day, 2 * i, d.month);
    put<uint16_t>(*month_day, 2 * i + 1, d.day);
    trace(d);
  }
  return 0;
}

// Joins the two arrays of pack_dates again. All checks come before the loop, so a -1 leaves dates
// untouched.
extern "C" int32_t unpack_dates(vab_stmt* stmt, SQL_DATE_STRUCT* dates, int32_t n,
                                const void* years, int32_t years_length, const void* month_day,
                                int32_t month_day_length) {
  const int64_t rows = n;
  const Input inputs[] = {{years, years_length, rows * VAB_PACK_YEAR},
                          {month_day, month_day_length, rows * VAB_PACK_MONTH_DAY}};
  if (check_unpack(stmt, "unpack_dates", dates, n, inputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    SQL_DATE_STRUCT d{};
    d.year = get<int16_t>(years, i);
    d.month = get<uint16_t>(month_day, 2 * i);
    d.day = get<uint16_t>(month_day, 2 * i + 1);
    store(dates, i, d);
    trace(d);
  }
  return 0;
}

// Packs hour, minute and second as three 16-bit words per row, so row 2 starts at word 6, byte 12.
extern "C" int32_t pack_times(vab_stmt* stmt, const SQL_TIME_STRUCT* times, int32_t n,
                              void** packed, int32_t* packed_length, size_t stride) {
  static const char kName[] = "pack_times";
  if (times == nullptr || n <= 0) return no_data(stmt, kName);
  const int64_t rows = n;
  Output outputs[] = {{packed, packed_length, rows * VAB_PACK_TIME, rows * VAB_PACK_TIME}};
  if (prepare(stmt, kName, outputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const SQL_TIME_STRUCT t = element(times, i, stride);
    put<uint16_t>(*packed, 3 * i, t.hour);
    put<uint16_t>(*packed, 3 * i + 1, t.minute);
    put<uint16_t>(*packed, 3 * i + 2, t.second);
    trace(t);
  }
  return 0;
}

extern "C" int32_t unpack_times(vab_stmt* stmt, SQL_TIME_STRUCT* times, int32_t n,
                                const void* packed, int32_t packed_length) {
  const Input inputs[] = {{packed, packed_length, int64_t{n} * VAB_PACK_TIME}};
  if (check_unpack(stmt, "unpack_times", times, n, inputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    SQL_TIME_STRUCT t{};
    t.hour = get<uint16_t>(packed, 3 * i);
    t.minute = get<uint16_t>(packed, 3 * i + 1);
    t.second = get<uint16_t>(packed, 3 * i + 2);
    store(times, i, t);
    trace(t);
  }
  return 0;
}

// Lays each numeric out by hand in 19 bytes: precision, scale, sign, then the 16 bytes of val. Row
// 2 starts at byte 38. Being single bytes, the values do not depend on the host's byte order.
extern "C" int32_t pack_numerics(vab_stmt* stmt, const SQL_NUMERIC_STRUCT* numerics, int32_t n,
                                 void** packed, int32_t* packed_length, size_t stride) {
  static const char kName[] = "pack_numerics";
  if (numerics == nullptr || n <= 0) return no_data(stmt, kName);
  const int64_t rows = n;
  Output outputs[] = {{packed, packed_length, rows * VAB_PACK_NUMERIC, rows * VAB_PACK_NUMERIC}};
  if (prepare(stmt, kName, outputs) != 0) return -1;
  auto* out = static_cast<unsigned char*>(*packed);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const SQL_NUMERIC_STRUCT v = element(numerics, i, stride);
    unsigned char* at = out + i * VAB_PACK_NUMERIC;
    at[0] = v.precision;
    // A negative scale travels as its unsigned byte, -2 as 254; unpack_numerics casts it back to
    // the signed type.
    at[1] = static_cast<unsigned char>(v.scale);
    at[2] = v.sign;
    std::memcpy(at + 3, v.val, sizeof v.val);
  }
  return 0;
}

extern "C" int32_t unpack_numerics(vab_stmt* stmt, SQL_NUMERIC_STRUCT* numerics, int32_t n,
                                   const void* packed, int32_t packed_length) {
  const Input inputs[] = {{packed, packed_length, int64_t{n} * VAB_PACK_NUMERIC}};
  if (check_unpack(stmt, "unpack_numerics", numerics, n, inputs) != 0) return -1;
  const auto* in = static_cast<const unsigned char*>(packed);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const unsigned char* at = in + i * VAB_PACK_NUMERIC;
    SQL_NUMERIC_STRUCT v{};
    v.precision = at[0];
    v.scale = static_cast<SQLSCHAR>(at[1]);
    v.sign = at[2];
    std::memcpy(v.val, at + 3, sizeof v.val);
    store(numerics, i, v);
  }
  return 0;
}

// Spreads each timestamp over three arrays: five words from month to second, the signed year, and
// the fraction. Row 1 has its month at word 5 of parts, byte 10. The years array has the same form
// as the one pack_dates makes.
extern "C" int32_t pack_timestamps(vab_stmt* stmt, const SQL_TIMESTAMP_STRUCT* timestamps,
                                   int32_t n, void** parts, int32_t* parts_length, void** years,
                                   int32_t* years_length, void** fractions,
                                   int32_t* fractions_length, size_t stride) {
  static const char kName[] = "pack_timestamps";
  if (timestamps == nullptr || n <= 0) return no_data(stmt, kName);
  const int64_t rows = n;
  Output outputs[] = {
      {parts, parts_length, rows * VAB_PACK_TS_PARTS, rows * VAB_PACK_TS_PARTS},
      {years, years_length, rows * VAB_PACK_YEAR, rows * VAB_PACK_YEAR},
      {fractions, fractions_length, rows * VAB_PACK_TS_FRACTION, rows * VAB_PACK_TS_FRACTION}};
  if (prepare(stmt, kName, outputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const SQL_TIMESTAMP_STRUCT t = element(timestamps, i, stride);
    put<uint16_t>(*parts, 5 * i, t.month);
    put<uint16_t>(*parts, 5 * i + 1, t.day);
    put<uint16_t>(*parts, 5 * i + 2, t.hour);
    put<uint16_t>(*parts, 5 * i + 3, t.minute);
    put<uint16_t>(*parts, 5 * i + 4, t.second);
    put<int16_t>(*years, i, t.year);
    // The fraction counts billionths of a second, up to 999,999,999, and so needs 32 bits rather
    // than a 16-bit word among the parts.
    put<uint32_t>(*fractions, i, t.fraction);
    trace(t);
  }
  return 0;
}

// Reads the three arrays at the positions pack_timestamps wrote; a change to the word order in one
// must be made in the other.
extern "C" int32_t unpack_timestamps(vab_stmt* stmt, SQL_TIMESTAMP_STRUCT* timestamps, int32_t n,
                                     const void* parts, int32_t parts_length, const void* years,
                                     int32_t years_length, const void* fractions,
                                     int32_t fractions_length) {
  const int64_t rows = n;
  const Input inputs[] = {{parts, parts_length, rows * VAB_PACK_TS_PARTS},
                          {years, years_length, rows * VAB_PACK_YEAR},
                          {fractions, fractions_length, rows * VAB_PACK_TS_FRACTION}};
  if (check_unpack(stmt, "unpack_timestamps", timestamps, n, inputs) != 0) return -1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    SQL_TIMESTAMP_STRUCT t{};
    t.month = get<uint16_t>(parts, 5 * i);
    t.day = get<uint16_t>(parts, 5 * i + 1);
    t.hour = get<uint16_t>(parts, 5 * i + 2);
    t.minute = get<uint16_t>(parts, 5 * i + 3);
    t.second = get<uint16_t>(parts, 5 * i + 4);
    t.year = get<int16_t>(years, i);
    t.fraction = get<uint32_t>(fractions, i);
    store(timestamps, i, t);
    trace(t);
  }
  return 0;
}

// Works in two passes, because a row takes 2 or 5 field words depending on its code: the first
// checks the codes and counts the words, the second writes. Field words lie back to back, without
// padding between rows.
extern "C" int32_t pack_intervals(vab_stmt* stmt, const SQL_INTERVAL_STRUCT* intervals,
                                  int32_t n, void** fields, int32_t* fields_length,
                                  void** type_sign, int32_t* type_sign_length, size_t stride) {
  static const char kName[] = "pack_intervals";
  if (intervals == nullptr || n <= 0) return no_data(stmt, kName);
  int64_t words = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const int32_t code = code_of(intervals, i, stride);
    // Returned before prepare runs, so no array has been allocated or written yet.
    if (!valid_code(code)) return -2;
    words += field_words(code);
  }
  const int64_t rows = n;
  Output outputs[] = {
      {fields, fields_length, words * 4, rows * VAB_PACK_INTERVAL_FIELDS_MAX},
      {type_sign, type_sign_length, rows * VAB_PACK_INTERVAL_TYPE_SIGN,
       rows * VAB_PACK_INTERVAL_TYPE_SIGN}};
  if (prepare(stmt, kName, outputs) != 0) return -1;
  // The position in fields is carried along, since it cannot be computed from i when rows differ
  // in size.
  std::size_t word = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const SQL_INTERVAL_STRUCT v = element(intervals, i, stride);
    const int32_t code = code_of(intervals, i, stride);
    put<uint16_t>(*type_sign, 2 * i, static_cast<uint16_t>(code));
    put<uint16_t>(*type_sign, 2 * i + 1, static_cast<uint16_t>(v.interval_sign));
    const std::size_t count = field_words(code);
    // Copies from the start of the union, where both structures begin. A plain year interval
    // therefore sends its month word too.
    std::memcpy(static_cast<unsigned char*>(*fields) + word * 4, &v.intval, count * 4);
    word += count;
  }
  return 0;
}

extern "C" int32_t unpack_intervals(vab_stmt* stmt, SQL_INTERVAL_STRUCT* intervals, int32_t n,
                                    const void* fields, int32_t fields_length,
                                    const void* type_sign, int32_t type_sign_length) {
  static const char kName[] = "unpack_intervals";
  const int64_t rows = n;
  {
    // The field size depends on the codes, so 0 stands in for it here; the real comparison follows
    // once the words are counted. type_sign must be checked in full first, because the counting
    // loop reads it.
    const Input inputs[] = {{type_sign, type_sign_length, rows * VAB_PACK_INTERVAL_TYPE_SIGN},
                            {fields, fields_length, 0}};
    if (check_unpack(stmt, kName, intervals, n, inputs) != 0) return -1;
  }
  // The codes decide how many field words follow: every code is checked and
  // the words counted before anything is written.
  int64_t words = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    // Packed as unsigned but read as signed, which makes no difference for 1 to 13; a word of
    // 0xFFFF becomes -1 and is refused.
    const int32_t code = get<int16_t>(type_sign, 2 * i);
    if (!valid_code(code)) {
      return fail(stmt, "HY000", 7, "general error: %s, interval code outside 1 to 13", kName);
    }
    words += field_words(code);
  }
  // Codes 7 and 3 call for 2 + 5 words, so fields must hold at least 28 bytes.
  if (fields_length < words * 4) {
    return fail(stmt, "HY000", 7, "general error: %s, packed array too short", kName);
  }
  std::size_t word = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    SQL_INTERVAL_STRUCT v{};
    // The cast to the enumeration relies on the loop above having accepted every code.
    v.interval_type = static_cast<SQLINTERVAL>(get<int16_t>(type_sign, 2 * i));
    v.interval_sign = get<int16_t>(type_sign, 2 * i + 1);
    const std::size_t count = field_words(v.interval_type);
    std::memcpy(&v.intval, static_cast<const unsigned char*>(fields) + word * 4, count * 4);
    // Must advance by the same field_words count as the counting loop, or later rows would read
    // their neighbours' words or run past the checked length.
    word += count;
    store(intervals, i, v);
  }
  return 0;
}
