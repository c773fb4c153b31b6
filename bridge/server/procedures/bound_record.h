// One bound column or parameter of a statement as the per-record transfer
// procedures find it, and the checks and copies they share: the record must
// exist and hold buffers, the rows that travel never exceed the rows its
// buffers were sized for, and the wire's 32-bit length arrays are exactly
// 4 x rows bytes and refuse a value that does not fit.
#ifndef TW_BRIDGE_SERVER_PROCEDURES_BOUND_RECORD_H
#define TW_BRIDGE_SERVER_PROCEDURES_BOUND_RECORD_H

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

// The statement and its bound column (ARD) or parameter (APD) number, or the
// refusal. strict: the number must be within the descriptor's count too.
inline Bound find(uint32_t handle, uint16_t number, bool parameter, bool strict, const char* name) {
  Bound b;
  b.what = parameter ? "Parameter" : "Column";
  b.stmt = vabs_stmt_of(handle);
  if (b.stmt == nullptr) {
    b.refused = SQL_INVALID_HANDLE;
    return b;
  }
  auto* desc = static_cast<vabs_desc*>(parameter ? b.stmt->apd : b.stmt->ard);
  if ((strict && number > desc->count) || number >= desc->records_allocated) {
    b.refused = vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", parameter ? 15 : 11,
                          "General error: %s %d not bound", b.what, number);
    return b;
  }
  b.record = &desc->records[number];
  const vabs_desc_rec& r = *b.record;
  if (r.data == nullptr && r.octet_lengths == nullptr && r.indicators == nullptr) {
    b.refused = vabs_post(VABS_TYPE_STMT, b.stmt, "ISO 9075", "HY000", 12,
                          "General error: %s %d has no bound data/length/indicators", b.what, number);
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

// The bytes of a record's data buffer.
inline size_t data_bytes(const vabs_desc_rec& r) {
  const int32_t element = vabs_element_length(vabs_element_type(&r), r.octet_length);
  size_t bytes = 0;
  if (r.data == nullptr || element <= 0 ||
      !vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &bytes)) {
    return 0;
  }
  return bytes;
}

}  // namespace vabs_bound_record

#endif
