// What the column and parameter transfers share: one bound record seen with
// its C type and row layout, the staging of the application's SQLLEN cells
// through the wire's 32-bit arrays, the growth of a record's internal
// buffers and the posting of the transfers' diagnostics.
#ifndef TW_BRIDGE_CLIENT_BOUND_STAGING_H
#define TW_BRIDGE_CLIENT_BOUND_STAGING_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "bridge/client/vabc_transfer.h"
#include "bridge/common/vab_types.h"

namespace vabc_staging {

inline vabc_dbc* dbc_of(const vab_stmt* stmt) { return static_cast<vabc_dbc*>(stmt->connection); }

// Posts one diagnostic of a transfer on the statement and stores SQL_ERROR.
template <class... Args>
SQLRETURN fail(vab_stmt* stmt, int32_t native, const char* sqlstate, const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    vabc_post(&stmt->errors, dbc_of(stmt), native, nullptr, sqlstate, "%s", format);
  } else {
    vabc_post(&stmt->errors, dbc_of(stmt), native, nullptr, sqlstate, format, args...);
  }
  set_return_code(&stmt->errors, SQL_ERROR);
  return SQL_ERROR;
}

inline SQLRETURN no_memory(vab_stmt* stmt, int32_t native) {
  return fail(stmt, native, "HY001", "Memory allocation error");
}

inline SQLRETURN bad_length(vab_stmt* stmt) {
  return fail(stmt, 0, "HY090", "Invalid string or buffer length");
}

// Grows one internal buffer of a record to at least size bytes; buffers
// never shrink. False when the memory is not there (the old buffer stays).
inline bool grow(void** buffer, SQLLEN* capacity, size_t size) {
  if (size == 0 || (*buffer != nullptr && static_cast<size_t>(*capacity) >= size)) return true;
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  void* grown = std::realloc(*buffer, size);
  if (grown == nullptr) return false;
  *buffer = grown;
  *capacity = static_cast<SQLLEN>(size);
  return true;
}

// rows x width in bytes, or false when it passes what one element can carry.
inline bool element_bytes(size_t rows, size_t width, size_t* bytes) {
  if (width != 0 && rows > static_cast<size_t>(INT32_MAX) / width) return false;
  *bytes = rows * width;
  return true;
}

// One bound record of the ARD or APD: the application's pointers with the
// bind offset applied and the distance between two rows of each.
struct Bound {
  vabc_desc_rec* record = nullptr;
  char* data = nullptr;
  char* lengths = nullptr;     // the first row's SQLLEN cell
  char* indicators = nullptr;  // NULL when it is the lengths' cell
  size_t data_stride = 0;      // row-wise: BIND_TYPE; column-wise: the value's size
  size_t cell_stride = sizeof(SQLLEN);
  bool row_wise = false;
};

// The record's pointers and strides. value_size: one value's size in the
// application's column-wise array.
inline Bound bound_of(const vabc_desc* desc, vabc_desc_rec* record, size_t value_size) {
  Bound b;
  b.record = record;
  void* data = record->data_ptr;
  void* lengths = record->octet_length_ptr;
  void* indicators = record->indicator_ptr;
  if (desc->bind_offset_ptr != nullptr) add_offset(&data, &lengths, &indicators, *desc->bind_offset_ptr);
  b.data = static_cast<char*>(data);
  b.lengths = static_cast<char*>(lengths);
  b.indicators = record->indicator_ptr != record->octet_length_ptr ? static_cast<char*>(indicators) : nullptr;
  b.row_wise = desc->bind_type != 0;
  b.data_stride = b.row_wise ? static_cast<size_t>(desc->bind_type) : value_size;
  b.cell_stride = b.row_wise ? static_cast<size_t>(desc->bind_type) : sizeof(SQLLEN);
  return b;
}

inline SQLLEN read_cell(const char* cells, size_t stride, size_t row) {
  SQLLEN v = 0;
  std::memcpy(&v, cells + row * stride, sizeof v);
  return v;
}

// rows SQLLEN cells, stride bytes apart, narrowed into 32-bit values. False
// at the first value that does not fit (nothing is sent then).
inline bool narrow_cells(const char* cells, size_t stride, size_t rows, int32_t* to) {
  for (size_t i = 0; i < rows; ++i) {
    const SQLLEN v = read_cell(cells, stride, i);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    to[i] = static_cast<int32_t>(v);
  }
  return true;
}

// rows 32-bit values widened into SQLLEN cells stride bytes apart: -1, -3
// and -4 keep their meaning.
inline void widen_cells(const int32_t* from, size_t rows, char* cells, size_t stride) {
  for (size_t i = 0; i < rows; ++i) {
    const SQLLEN v = from[i];
    std::memcpy(cells + i * stride, &v, sizeof v);
  }
}

// Copies rows values of copy bytes from a dense staging array (from_stride
// apart) to rows to_stride apart.
inline void scatter(const char* from, size_t from_stride, char* to, size_t to_stride, size_t rows,
                    size_t copy) {
  for (size_t i = 0; i < rows; ++i) std::memcpy(to + i * to_stride, from + i * from_stride, copy);
}

// The first row's indicator, or the lengths' cell when they are shared.
inline const char* indicator_cell(const Bound& b) {
  return b.indicators != nullptr ? b.indicators : b.lengths;
}

// Character and binary values: a length value the transfer can carry.
inline bool valid_string_indicator(SQLLEN v) {
  return v >= 0 || v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_NTS || v == SQL_DEFAULT_PARAM ||
         v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// A record without a data buffer: only these indicators make sense.
inline bool valid_dataless_indicator(SQLLEN v) {
  return v == 0 || v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_DEFAULT_PARAM ||
         v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

inline bool year_month_interval(SQLSMALLINT type) {
  return type == SQL_C_INTERVAL_YEAR || type == SQL_C_INTERVAL_MONTH || type == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

// The packed bytes a row of the interval C type's fields takes.
inline size_t interval_field_bytes(SQLSMALLINT type) { return year_month_interval(type) ? 8 : 20; }

// The packbuf entries of one transfer, freed with it. Entries are reached
// by index: adding one may move the array.
struct Packs {
  packbuf* entries = nullptr;
  int32_t count = 0;
  Packs() = default;
  Packs(const Packs&) = delete;
  Packs& operator=(const Packs&) = delete;
  ~Packs() { free_packbufs(entries, count); }
  // The index of a new entry numbered number with arrays of the sizes, or
  // -1 after the diagnostic.
  int32_t add(vab_stmt* stmt, int32_t number, size_t size1, size_t size2, size_t size3, const char* caller,
              int32_t native, const char* type_name) {
    packbuf* grown = new_packbuf(entries, stmt, count, caller);
    if (grown == nullptr) return -1;
    entries = grown;
    const int32_t at = count++;
    if (alloc_packbufs(stmt, &entries[at], number, size1, size2, size3, caller, native, type_name) != SQL_SUCCESS) {
      return -1;
    }
    return at;
  }
  packbuf& operator[](int32_t at) { return entries[at]; }
};

}  // namespace vabc_staging

#endif
