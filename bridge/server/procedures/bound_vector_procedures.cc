// The rowset of every bound column in one vector after a fetch: per ARD
// record its length arrays, then its values, raw or packed.
//
// The client sizes every element. Before anything is written each element
// is checked against the rows times its packed width (and interval codes
// against 1 to 13); a mismatch answers "HY000" and leaves every element as
// it came. A BIGINT column travels as bytes, one 8-byte little-endian value
// per row, so that a block of rows keeps all of them.
#include <cstring>

#include "bridge/common/vab_pack.h"
#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

enum class Layout { raw_text, raw_fixed, numeric, date, time, timestamp, interval };

struct Shape {
  Layout layout = Layout::raw_text;
  int parts = 1;
  size_t widths[3] = {0, 0, 0};  // packed bytes per row of each element
};

bool year_month_interval(SQLSMALLINT type) {
  return type == SQL_C_INTERVAL_YEAR || type == SQL_C_INTERVAL_MONTH ||
         type == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

Shape shape_of(SQLSMALLINT type) {
  switch (type) {
    case SQL_C_CHAR: case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT:
    case SQL_C_UTINYINT: case SQL_C_WCHAR:
      return {Layout::raw_text, 1, {0, 0, 0}};
    case SQL_C_NUMERIC: return {Layout::numeric, 1, {VAB_PACK_NUMERIC, 0, 0}};
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
      return {Layout::date, 2, {VAB_PACK_YEAR, VAB_PACK_MONTH_DAY, 0}};
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return {Layout::time, 1, {VAB_PACK_TIME, 0, 0}};
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
      return {Layout::timestamp, 3, {VAB_PACK_YEAR, VAB_PACK_TS_PARTS, VAB_PACK_TS_FRACTION}};
    default:
      break;
  }
  if (is_c_interval_type(type)) {
    return {Layout::interval, 2,
            {VAB_PACK_INTERVAL_TYPE_SIGN, static_cast<size_t>(year_month_interval(type) ? 8 : 20), 0}};
  }
  const int32_t fixed = get_type_len(type, 0, 0);
  return {Layout::raw_fixed, 1, {fixed > 0 ? static_cast<size_t>(fixed) : 0, 0, 0}};
}

SQLRETURN mismatch(vab_stmt* stmt, int record, int32_t length, size_t wanted) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                   "General error: Column %d inconsistency. (Client provided %ld, Server has %ld)",
                   record, static_cast<long>(length), static_cast<long>(wanted));
}

// The copy length of one row of characters or bytes, by the driver's lengths.
size_t single_row_length(const vabs_desc_rec& r, int record, SQLSMALLINT type, size_t held) {
  const SQLLEN* ind = r.indicators != nullptr ? r.indicators : r.octet_lengths;
  if (ind != nullptr) {
    const SQLLEN v = ind[0];
    if (v == SQL_NTS) return strnlen(static_cast<const char*>(r.data), held) + 1;
    if (v >= r.octet_length) return static_cast<size_t>(r.octet_length);
    if (v == SQL_NULL_DATA || v == SQL_NO_TOTAL) return 0;
  }
  if (type == SQL_C_BINARY && r.octet_lengths != nullptr) {
    const SQLLEN v = r.octet_lengths[0];
    if (v == 0 && record == 0) return 4;
    return v > 0 ? static_cast<size_t>(v) : 0;
  }
  if (ind != nullptr && ind[0] >= 0) return static_cast<size_t>(ind[0]) + 1;
  return r.octet_length > 0 ? static_cast<size_t>(r.octet_length) : 0;
}

// One walk over the records and elements: checking only, or writing.
SQLRETURN walk(vab_stmt* stmt, vabs_desc* ard, SQLULEN rows, int32_t count, RPCWVElement* elements,
               bool write) {
  const size_t lengths_bytes = 4 * static_cast<size_t>(rows);
  int e = 0;
  for (int c = 0; c <= ard->count && c < ard->records_allocated && e < count; ++c) {
    vabs_desc_rec& r = ard->records[c];
    if (r.rows_allocated < rows && (r.data != nullptr || r.octet_lengths != nullptr)) {
      return mismatch(stmt, c, static_cast<int32_t>(rows), static_cast<size_t>(r.rows_allocated));
    }
    // The length part.
    const SQLLEN* arrays[2] = {r.octet_lengths, r.indicators != r.octet_lengths ? r.indicators : nullptr};
    if (arrays[0] == nullptr && arrays[1] == nullptr) {
      if (write) elements[e].length = 0;
      ++e;
    }
    for (const SQLLEN* array : arrays) {
      if (array == nullptr || e >= count) continue;
      RPCWVElement& el = elements[e++];
      if (el.base == nullptr) continue;
      if (static_cast<size_t>(el.length) != lengths_bytes) return mismatch(stmt, c, el.length / 4, rows);
      if (!write) continue;
      auto* to = static_cast<int32_t*>(el.base);
      for (SQLULEN i = 0; i < rows; ++i) {
        if (!vabs_narrow(array[i], &to[i])) {
          return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "22003", 0, "Numeric value out of range");
        }
      }
    }
    if (e >= count) break;
    // The data part.
    if (elements[e].base == nullptr || r.data == nullptr) {
      if (write) elements[e].length = 0;
      ++e;
      continue;
    }
    const SQLSMALLINT type = vabs_element_type(&r);
    const int32_t fixed = get_type_len(type, 0, 0);
    if (fixed < 0) {
      return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 5,
                       "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                       type, static_cast<long>(r.octet_length), "fetch_bound_colswv");
    }
    const Shape shape = shape_of(type);
    if (e + shape.parts > count) return mismatch(stmt, c, count - e, static_cast<size_t>(shape.parts));
    RPCWVElement* el = &elements[e];
    e += shape.parts;
    const int32_t element = vabs_element_length(type, r.octet_length);
    size_t held = 0;
    if (element <= 0 || !vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &held)) held = 0;
    if (shape.layout == Layout::raw_text) {
      if (!write) continue;
      size_t copy = static_cast<size_t>(el->length > 0 ? el->length : 0);
      if (fixed == 0 && rows < 2) {
        const size_t wanted = single_row_length(r, c, type, held);
        if (wanted < copy) copy = wanted;
      }
      if (copy > held) copy = held;
      if (copy > 0) std::memcpy(el->base, r.data, copy);
      el->length = static_cast<int32_t>(copy);
      continue;
    }
    if (shape.layout == Layout::raw_fixed) {
      const size_t bytes = static_cast<size_t>(rows) * shape.widths[0];
      if (static_cast<size_t>(el->length) != bytes || bytes > held) return mismatch(stmt, c, el->length, bytes);
      // The host is little-endian, as the bytes of a BIGINT travel.
      if (write) std::memcpy(el->base, r.data, bytes);
      continue;
    }
    for (int k = 0; k < shape.parts; ++k) {
      const size_t bytes = static_cast<size_t>(rows) * shape.widths[k];
      if (el[k].base == nullptr || static_cast<size_t>(el[k].length) != bytes) {
        return mismatch(stmt, c, el[k].length, bytes);
      }
    }
    const auto n = static_cast<int32_t>(rows);
    int32_t rc = 0;
    switch (shape.layout) {
      case Layout::numeric:
        if (write) rc = pack_numerics(stmt, static_cast<SQL_NUMERIC_STRUCT*>(r.data), n, &el[0].base, &el[0].length, 0);
        break;
      case Layout::date:
        if (write) rc = pack_dates(stmt, static_cast<SQL_DATE_STRUCT*>(r.data), n, &el[0].base, &el[0].length,
                                   &el[1].base, &el[1].length, 0);
        break;
      case Layout::time:
        if (write) rc = pack_times(stmt, static_cast<SQL_TIME_STRUCT*>(r.data), n, &el[0].base, &el[0].length, 0);
        break;
      case Layout::timestamp:
        if (write) rc = pack_timestamps(stmt, static_cast<SQL_TIMESTAMP_STRUCT*>(r.data), n, &el[1].base,
                                        &el[1].length, &el[0].base, &el[0].length, &el[2].base,
                                        &el[2].length, 0);
        break;
      default: {
        const auto* intervals = static_cast<const SQL_INTERVAL_STRUCT*>(r.data);
        for (SQLULEN i = 0; !write && i < rows; ++i) {
          // A row the driver has not written yet is all zeroes.
          const int code = intervals[i].interval_type;
          if (code != 0 && (code < 1 || code > 13)) {
            return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                             "General error: Column %d inconsistency. (Interval code %d)", c, code);
          }
        }
        if (write) rc = pack_intervals(stmt, intervals, n, &el[1].base, &el[1].length, &el[0].base,
                                       &el[0].length, 0);
        break;
      }
    }
    (void)rc;  // a packing routine that refuses has left its elements and posted its own record
  }
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_fetch_bound_colswv(uint32_t handle, int32_t count, RPCWVElement* elements) {
  VABS_TRACE(VABLOG_ENTRY, "fetch_bound_colswv(%p,%ld)\n", reinterpret_cast<void*>(uintptr_t{handle}),
             static_cast<long>(count));
  vab_stmt* stmt = vabs_stmt_of(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (count <= 0 || elements == nullptr) return SQL_SUCCESS;
  auto* ard = static_cast<vabs_desc*>(stmt->ard);
  SQLULEN rows = stmt->fetch_kind == 2 ? ard->rowset_size : ard->array_size;
  if (rows < 1) rows = 1;
  const SQLRETURN checked = walk(stmt, ard, rows, count, elements, false);
  if (checked != SQL_SUCCESS) return checked;
  return walk(stmt, ard, rows, count, elements, true);
}
