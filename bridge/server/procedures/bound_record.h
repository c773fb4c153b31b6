// One bound column or parameter of a statement as the per-record transfer
// procedures find it, and the checks and copies they share: the record must
// exist and hold buffers, the rows that travel never exceed the rows its
// buffers were sized for, and the wire's 32-bit length arrays are exactly
// 4 x rows bytes and refuse a value that does not fit.
#ifndef TW_BRIDGE_SERVER_PROCEDURES_BOUND_RECORD_H
#define TW_BRIDGE_SERVER_PROCEDURES_BOUND_RECORD_H

#include <cstddef>
#include <cstring>

#include "bridge/common/vab_pack.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace vabs_bound_record {

inline SQLRETURN implied_size_error(vab_stmt* stmt, int32_t implied, SQLULEN n, const char* name) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                   "General error: Implied ArraySize %u, expected %lu (%s)",
                   static_cast<unsigned>(implied), static_cast<unsigned long>(n), name);
}

struct Bound {
  vab_stmt* stmt = nullptr;
  vabs_desc_rec* record = nullptr;
  SQLULEN n = 1;  // the rows that travel
  SQLRETURN refused = SQL_SUCCESS;
  const char* what = "Column";
};

// How a member words the refusals of find: the native of "not bound" (-1:
// 15 for a parameter, 11 for a column), the word "column" in lower case, and
// "indicators" or "indicator".
struct Wording {
  int32_t not_bound_native = -1;
  bool lower_case = false;
  const char* indicators = "indicators";
};

// The statement and its bound column (ARD) or parameter (APD) number, or the
// refusal. strict: the number must be within the descriptor's count too.
inline Bound find(uint32_t handle, uint16_t number, bool parameter, bool strict, const char* name,
                  const Wording& wording = {}) {
  Bound b;
  b.what = parameter ? "Parameter" : "Column";
  b.stmt = vabs_stmt_of(handle);
  if (b.stmt == nullptr) {
    b.refused = SQL_INVALID_HANDLE;
    return b;
  }
  auto* desc = static_cast<vabs_desc*>(parameter ? b.stmt->apd : b.stmt->ard);
  if ((strict && number > desc->count) || number >= desc->records_allocated) {
    const int32_t native = wording.not_bound_native >= 0 ? wording.not_bound_native : parameter ? 15 : 11;
    b.refused = vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", native, "General error: %s %d not bound",
                          wording.lower_case ? "column" : b.what, number);
    return b;
  }
  b.record = &desc->records[number];
  const vabs_desc_rec& r = *b.record;
  if (r.data == nullptr && r.octet_lengths == nullptr && r.indicators == nullptr) {
    b.refused = vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", 12,
                          "General error: %s %d has no bound data/length/%s", b.what, number, wording.indicators);
    return b;
  }
  b.n = desc->array_size > 1 ? desc->array_size : 1;
  // The buffers hold the rows they were sized for; more never travel.
  if (b.n > r.rows_allocated) {
    b.refused = implied_size_error(b.stmt, static_cast<int32_t>(r.rows_allocated), b.n, name);
  }
  return b;
}

// The record of b holds no data for what is asked: the "no bound data" refusal.
inline SQLRETURN no_data(const Bound& b, uint16_t number) {
  return vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", 12,
                   "General error: %s %d has no bound data/length/indicators", b.what, number);
}

// Both length arrays to the client, each exactly 4 x n bytes or not sent;
// both are checked before either is written.
inline SQLRETURN copy_lengths(const Bound& b, int32_t* octet_count, int32_t* octets,
                              int32_t* indicator_count, int32_t* indicators, const char* name) {
  struct Out {
    int32_t* count;
    int32_t* to;
    const SQLLEN* from;
  } outs[] = {{octet_count, octets, b.record->octet_lengths},
              {indicator_count, indicators, b.record->indicators}};
  for (const Out& out : outs) {
    if (out.to != nullptr && *out.count != 0 && static_cast<SQLULEN>(*out.count) != 4 * b.n) {
      return implied_size_error(b.stmt, *out.count / 4, b.n, name);
    }
  }
  for (const Out& out : outs) {
    if (out.to == nullptr || *out.count == 0) continue;
    for (SQLULEN i = 0; i < b.n; ++i) {
      const SQLLEN v = out.from != nullptr ? out.from[i] : 0;
      if (!vabs_narrow(v, &out.to[i])) {
        return vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "22003", 0, "%s",
                         "Numeric value out of range");
      }
    }
  }
  return SQL_SUCCESS;
}

// The bytes of a record's data buffer: those of its rows by its type, never
// more than the buffer holds.
inline size_t data_bytes(const vabs_desc_rec& r) {
  const int32_t element = vabs_element_length(vabs_element_type(&r), r.octet_length);
  size_t bytes = 0;
  if (r.data == nullptr || element <= 0 ||
      !vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &bytes)) {
    return 0;
  }
  const size_t held = vabs_buffer_size(r.data);
  return bytes < held ? bytes : held;
}

// The record's data buffer holds the n rows of a value of the width, the
// width of the structure a typed member reads or writes, whatever type the
// record was bound as.
inline bool holds(const Bound& b, size_t width) {
  return b.record->data != nullptr && b.n * width <= data_bytes(*b.record);
}

// The length of an array the client sized is the rows times its width.
inline bool sized_for(int32_t length, SQLULEN n, size_t width) {
  return length >= 0 && static_cast<size_t>(length) == n * width;
}

// An interval's code as the number it holds, read without loading the
// enumeration (a driver's or a client's bytes may hold any value).
inline int32_t interval_code(const SQL_INTERVAL_STRUCT* intervals, SQLULEN i) {
  int32_t code = 0;
  std::memcpy(&code, reinterpret_cast<const char*>(&intervals[i]) + offsetof(SQL_INTERVAL_STRUCT, interval_type),
              sizeof code);
  return code;
}

// Every row's interval code (code_at(i)) 1 to 13, or 0 for a row the driver
// has not written when unwritten_allowed; else the refusal on the statement.
template <class CodeAt>
SQLRETURN refuse_interval_codes(vab_stmt* stmt, const char* what, int number, SQLULEN n, bool unwritten_allowed,
                                CodeAt code_at) {
  for (SQLULEN i = 0; i < n; ++i) {
    const int32_t code = code_at(i);
    if ((code == 0 && unwritten_allowed) || (code >= 1 && code <= 13)) continue;
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                     "General error: %s %d inconsistency. (Interval code %d)", what, number, code);
  }
  return SQL_SUCCESS;
}

// The three arrays a date, time or timestamp of the C type travels in: the
// bytes of one row in each (0: the array is not used), and the size of the
// structure the driver reads or writes; structure 0 for another C type.
struct DateTimeArrays {
  size_t structure = 0;
  size_t widths[3] = {0, 0, 0};
};

inline DateTimeArrays date_time_arrays(SQLSMALLINT type) {
  switch (type) {
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return {sizeof(SQL_DATE_STRUCT), {VAB_PACK_YEAR, VAB_PACK_MONTH_DAY, 0}};
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
      return {sizeof(SQL_TIME_STRUCT), {0, VAB_PACK_TIME, 0}};
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return {sizeof(SQL_TIMESTAMP_STRUCT), {VAB_PACK_YEAR, VAB_PACK_TS_PARTS, VAB_PACK_TS_FRACTION}};
    default:
      return {};
  }
}

inline bool year_month_interval(SQLSMALLINT type) {
  return type == SQL_C_INTERVAL_YEAR || type == SQL_C_INTERVAL_MONTH || type == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

// Each output array of a width other than 0 is sized for the rows (the
// others send nothing); else the implied-size refusal, nothing written.
template <size_t K>
SQLRETURN refuse_unsized(const Bound& b, int32_t* const (&lengths)[K], const size_t (&widths)[K],
                         const char* name) {
  for (size_t k = 0; k < K; ++k) {
    if (widths[k] != 0 && !sized_for(*lengths[k], b.n, widths[k])) {
      return implied_size_error(b.stmt, *lengths[k] / static_cast<int32_t>(widths[k]), b.n, name);
    }
  }
  for (size_t k = 0; k < K; ++k) {
    if (widths[k] == 0) *lengths[k] = 0;
  }
  return SQL_SUCCESS;
}

// A C type the member does not carry: nothing sent and SQL_ERROR, without a
// diagnostic.
template <size_t K>
SQLRETURN not_carried(int32_t* const (&lengths)[K]) {
  for (int32_t* length : lengths) *length = 0;
  return SQL_ERROR;
}

// The intervals packed row by row: a row with code 0 (one the driver has
// not written, or wrote as nothing) sends code 0, sign 0 and no field
// words, and the other rows are packed as they are. The codes are checked
// already; 0, or -1 when a packing refused (it posted why).
inline int32_t pack_interval_rows(vab_stmt* stmt, const SQL_INTERVAL_STRUCT* intervals, SQLULEN n, void* fields,
                                  int32_t fields_length, void* pairs, int32_t pairs_length) {
  int32_t used = 0;
  for (SQLULEN i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i) * VAB_PACK_INTERVAL_TYPE_SIGN;
    if (at + VAB_PACK_INTERVAL_TYPE_SIGN > static_cast<size_t>(pairs_length)) return -1;
    if (interval_code(intervals, i) == 0) {
      std::memset(static_cast<char*>(pairs) + at, 0, VAB_PACK_INTERVAL_TYPE_SIGN);
      continue;
    }
    const int32_t bytes = year_month_interval(static_cast<SQLSMALLINT>(100 + interval_code(intervals, i))) ? 8 : 20;
    void* to_fields = static_cast<char*>(fields) + used;
    void* to_pair = static_cast<char*>(pairs) + at;
    int32_t fields_room = fields_length - used;
    int32_t pair_room = VAB_PACK_INTERVAL_TYPE_SIGN;
    if (fields_room < bytes ||
        pack_intervals(stmt, &intervals[i], 1, &to_fields, &fields_room, &to_pair, &pair_room, 0) != 0) {
      return -1;
    }
    used += bytes;
  }
  return 0;
}

}  // namespace vabs_bound_record

#endif
