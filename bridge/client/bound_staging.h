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
#include "bridge/common/vab_pack.h"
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

// The rows of a column transfer: the rowset size after SQLExtendedFetch,
// else the ARD's array size.
inline size_t rows_of(const vab_stmt* stmt, const vabc_desc* ard) {
  const SQLULEN rows = stmt->fetch_kind == 2 ? ard->rowset_size : ard->array_size;
  return rows > 1 ? static_cast<size_t>(rows) : 1;
}

// The effective C type of ARD record c: SQL_C_DEFAULT is the IRD column's
// default C type, a NUMERIC default travelling as characters.
inline SQLSMALLINT column_c_type(const vabc_desc_rec& a, const vabc_desc* ird, int c) {
  if (a.concise_type != SQL_C_DEFAULT) return a.concise_type;
  const SQLSMALLINT described = c < ird->allocated_records ? ird->records[c].default_c_type : 0;
  return described == SQL_C_NUMERIC ? static_cast<SQLSMALLINT>(SQL_C_CHAR) : described;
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

// The bytes one row of character or binary data sends, by its length or
// indicator value; -1 for a value that cannot be sent. Never more than the
// value the application gave: a length sends exactly its bytes, SQL_NTS the
// string with its NUL.
inline SQLLEN string_bytes(const char* value, const char* cell, size_t row, size_t stride, size_t room) {
  const SQLLEN v = cell != nullptr ? read_cell(cell, stride, row) : SQL_NTS;
  if (v == SQL_NTS) {
    const size_t length = room > 0 ? strnlen(value, room) : std::strlen(value);
    return static_cast<SQLLEN>(room > 0 && length >= room ? room : length + 1);
  }
  if (v >= 0) return room > 0 && static_cast<size_t>(v) > room ? static_cast<SQLLEN>(room) : v;
  if (v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_DEFAULT_PARAM || v == SQL_IGNORE ||
      v <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    return 0;
  }
  return -1;
}

// Gathers n row-wise rows (stride bytes apart) of one column or parameter
// into the record's dense internal buffers: each row's length and
// indicator narrowed (where both the cells and the buffer exist), and the
// bytes its value sends into its slot of the data buffer. False when a
// length does not fit 32 bits.
inline bool gather_rows(const char* data, const char* lengths, int32_t* to_lengths, const char* indicators,
                        int32_t* to_indicators, size_t stride, size_t n, int32_t fixed, size_t slot, char* to_data) {
  if (lengths != nullptr && to_lengths != nullptr && !narrow_cells(lengths, stride, n, to_lengths)) return false;
  if (indicators != nullptr && to_indicators != nullptr && !narrow_cells(indicators, stride, n, to_indicators)) {
    return false;
  }
  if (data == nullptr || to_data == nullptr || slot == 0) return true;
  // The length or indicator that tells a row's bytes.
  const char* deciding = indicators != nullptr ? indicators : lengths;
  for (size_t i = 0; i < n; ++i) {
    const char* row = data + i * stride;
    SQLLEN bytes = static_cast<SQLLEN>(slot);
    if (fixed == 0) {
      bytes = string_bytes(row, deciding, i, stride, slot);
      if (bytes < 0) bytes = 0;
    } else if (deciding != nullptr) {
      const SQLLEN v = read_cell(deciding, stride, i);
      if (v == SQL_NULL_DATA || v == SQL_IGNORE) bytes = 0;
    }
    std::memcpy(to_data + i * slot, row, static_cast<size_t>(bytes));
  }
  return true;
}

// The interval codes of n structures, stride bytes apart: all 1 to 13.
inline bool valid_interval_codes(const char* data, size_t n, size_t stride) {
  for (size_t i = 0; i < n; ++i) {
    SQLINTERVAL code{};
    std::memcpy(&code, data + i * stride + offsetof(SQL_INTERVAL_STRUCT, interval_type), sizeof code);
    if (code < 1 || code > 13) return false;
  }
  return true;
}

// Packs n dense structures of a date, time, timestamp, numeric or interval
// C type into the entry's arrays, in the order the server takes them from
// the client: the numerics, dates (years, month and day), times, timestamps
// (five fields, years, fractions) and intervals (code and sign, fields).
// SQL_ERROR after the diagnostic (native 14 for an interval code outside 1
// to 13).
inline SQLRETURN pack_structures(vab_stmt* stmt, SQLSMALLINT type, const char* data, size_t n, packbuf* e) {
  const auto rows = static_cast<int32_t>(n);
  int32_t rc = 0;
  switch (type) {
    case SQL_C_NUMERIC:
      rc = pack_numerics(stmt, reinterpret_cast<const SQL_NUMERIC_STRUCT*>(data), rows, &e->arrays[0],
                         &e->lengths[0], 0);
      break;
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      rc = pack_dates(stmt, reinterpret_cast<const SQL_DATE_STRUCT*>(data), rows, &e->arrays[0], &e->lengths[0],
                      &e->arrays[1], &e->lengths[1], 0);
      break;
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      rc = pack_times(stmt, reinterpret_cast<const SQL_TIME_STRUCT*>(data), rows, &e->arrays[0], &e->lengths[0], 0);
      break;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      rc = pack_timestamps(stmt, reinterpret_cast<const SQL_TIMESTAMP_STRUCT*>(data), rows, &e->arrays[0],
                           &e->lengths[0], &e->arrays[1], &e->lengths[1], &e->arrays[2], &e->lengths[2], 0);
      break;
    default:
      if (!valid_interval_codes(data, n, sizeof(SQL_INTERVAL_STRUCT))) {
        return fail(stmt, 14, "HY000", "General error: Invalid interval type");
      }
      rc = pack_intervals(stmt, reinterpret_cast<const SQL_INTERVAL_STRUCT*>(data), rows, &e->arrays[1],
                          &e->lengths[1], &e->arrays[0], &e->lengths[0], 0);
      if (rc == 0) {
        // The fields array is made for five words a row; only the words
        // the rows' codes take are sent.
        size_t bytes = 0;
        for (size_t i = 0; i < n; ++i) {
          SQLINTERVAL code{};
          std::memcpy(&code, data + i * sizeof(SQL_INTERVAL_STRUCT) + offsetof(SQL_INTERVAL_STRUCT, interval_type),
                      sizeof code);
          bytes += code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH ? 8 : 20;
        }
        e->lengths[1] = static_cast<int32_t>(bytes);
      }
      break;
  }
  if (rc == 0) return SQL_SUCCESS;
  set_return_code(&stmt->errors, SQL_ERROR);
  return SQL_ERROR;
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
