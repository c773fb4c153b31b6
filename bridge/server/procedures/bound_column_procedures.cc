// Copying one bound column's rows out of the server's buffers to the client:
// its values, octet lengths and indicators, after a fetch. The server's
// lengths are SQLLEN; the wire's are 32 bits, so a length that does not fit
// is refused, and every copy stays within the client's capacity and the
// server's buffer.
#include <cstring>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/procedures/bound_record.h"
#include "bridge/server/vabs_handles.h"

namespace {

using namespace vabs_bound_record;

// Serves the per-column fetches: one record of the statement's ARD is looked up, and its lengths,
// indicators and values are copied into arrays the client sized. Each member starts with
// bound_column and returns its refusal before touching the record. The typed members then test the
// client's sizes and the server's buffer, call copy_lengths, and move the values last, so a
// refused length leaves the value arrays unwritten. The character, integer and smallint members
// look up strictly; the others also accept a number above the descriptor's count while it is below
// records_allocated.
Bound bound_column(uint32_t handle, uint16_t c, bool strict) {
  return find(handle, c, false, strict, "fetch_bound_col");
}

// The values of a fixed-size type, n of them, as the driver wrote them.
template <class Value>
SQLRETURN fetch_fixed(uint32_t handle, uint16_t column, int32_t* count, Value* values,
                      int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                      int32_t* indicators, const char* name, bool strict, bool count_is_values) {
  Bound col = bound_column(handle, column, strict);
  if (col.refused != SQL_SUCCESS) return col.refused;
  // The integer members check the row count; the real members give as many
  // rows as there is room for.
  const int32_t implied = count_is_values ? *count : *count / static_cast<int32_t>(sizeof(Value));
  // The integer members get *count in bytes and need exactly the rows that travel: 40 bytes of
  // int32_t imply 10 rows, refused when n is 8. A negative count turns into a huge unsigned number
  // here, so it never equals n. With a null values pointer the test is skipped, because only
  // lengths are wanted.
  if (!count_is_values && values != nullptr && static_cast<SQLULEN>(implied) != col.n) {
    return implied_size_error(col.stmt, implied, col.n, name);
  }
  // For the reals *count is a number of values: room for 4 with n = 10 gives 4 rows, room for 20
  // gives 10. The length arrays are still measured against all n rows.
  SQLULEN rows = count_is_values && static_cast<SQLULEN>(implied) < col.n
                     ? static_cast<SQLULEN>(implied > 0 ? implied : 0)
                     : col.n;
  // With no value array the call still delivers lengths. Zero rows also pass the buffer test
  // below, even for a record that has indicators but no data.
  if (values == nullptr) rows = 0;
  // Never more than the server's buffer holds, whatever type it was bound as.
  if (rows * sizeof(Value) > data_bytes(*col.record)) {
    return no_data(col, column);
  }
  // Lengths go first because a length too wide for 32 bits refuses the call; values and *count are
  // then still as the client sent them.
  const SQLRETURN rc = copy_lengths(col, octet_count, octets, indicator_count, indicators, name);
  if (rc != SQL_SUCCESS) return rc;
  if (rows > 0) std::memcpy(values, col.record->data, rows * sizeof(Value));
  // Only the reals report rows back; the integer members leave *count as the byte size that was
  // already matched.
  if (count_is_values) *count = static_cast<int32_t>(rows);
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_fetch_bound_col(uint32_t handle, uint16_t column, int32_t* count, char* data,
                          int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                          int32_t* indicators) {
  Bound col = bound_column(handle, column, true);
  if (col.refused != SQL_SUCCESS) return col.refused;
  const vabs_desc_rec& r = *col.record;
  const SQLRETURN rc =
      copy_lengths(col, octet_count, octets, indicator_count, indicators, "fetch_bound_col");
  if (rc != SQL_SUCCESS) return rc;
  // A call without room for data is a request for lengths alone and succeeds, with *count set to
  // 0.
  if (data == nullptr || *count <= 0) {
    *count = 0;
    return SQL_SUCCESS;
  }
  const int32_t fixed = get_type_len(vabs_element_type(&r), 0, 0);
  if (fixed < 0) {
    return vabs_post(VABS_TYPE_STMT, col.stmt, "ISO 9075", "HY000", 5,
                     "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                     r.concise_type, static_cast<long>(r.octet_length), "fetch_bound_col");
  }
  const size_t held = data_bytes(r);
  // The client's capacity is the starting point. Several rows, or a fixed-size type, are copied as
  // one block at the buffer's own row width, so only a single variable-length row is shortened
  // below.
  size_t copy = static_cast<size_t>(*count);
  if (fixed == 0 && col.n < 2) {
    // One row of characters or bytes: as much as the driver said it wrote.
    const SQLLEN first = r.octet_lengths != nullptr ? r.octet_lengths[0] : SQL_NTS;
    // Without separate indicators the octet length plays both parts; without octet lengths the row
    // is taken as NUL-ended.
    const SQLLEN indicator = r.indicators != nullptr ? r.indicators[0] : first;
    if (first == SQL_NTS) {
      // The search for the NUL stops at the end of the buffer. If none is found this gives held +
      // 1, which the cap further down brings back to held.
      copy = r.data != nullptr ? strnlen(static_cast<const char*>(r.data), held) + 1 : 0;
    } else if (indicator <= r.octet_length) {
      // The row fitted, so its bytes and the one after them, the terminator, are sent: length 4 in
      // a 10-byte element copies 5. NULL or another negative length copies nothing.
      copy = indicator == SQL_NULL_DATA || first < 0 ? 0 : static_cast<size_t>(first) + 1;
    } else {
      // The indicator exceeds the element, so the value was cut: an indicator of 25 for a 10-byte
      // element sends the 10 bytes that are there.
      copy = static_cast<size_t>(r.octet_length);
    }
  }
  // Both caps are needed: the first protects the client's array, the second the server's buffer. A
  // null data pointer makes held 0, so the copy is then skipped.
  if (copy > static_cast<size_t>(*count)) copy = static_cast<size_t>(*count);
  if (copy > held) copy = held;
  if (copy > 0) std::memcpy(data, r.data, copy);
  *count = static_cast<int32_t>(copy);
  return SQL_SUCCESS;
}

int16_t s_fetch_bound_col_integer(uint32_t handle, uint16_t column, int32_t* count, int32_t* values,
                                  int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                  int32_t* indicators) {
  return fetch_fixed(handle, column, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_col_integer", true, false);
}

int16_t s_fetch_bound_col_smallint(uint32_t handle, uint16_t column, int32_t* count, int16_t* values,
                                   int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                   int32_t* indicators) {
  return fetch_fixed(handle, column, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_col_smallint", true, false);
}

int16_t s_fetch_bound_col_double(uint32_t handle, uint16_t column, int32_t* count, double* values,
                                 int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                 int32_t* indicators) {
  return fetch_fixed(handle, column, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_col_double", false, true);
}

int16_t s_fetch_bound_col_float(uint32_t handle, uint16_t column, int32_t* count, float* values,
                                int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                int32_t* indicators) {
  return fetch_fixed(handle, column, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_col_float", false, true);
}

int16_t s_fetch_bound_col_numeric(uint32_t handle, uint16_t column, int32_t* count, char* data,
                                  int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                  int32_t* indicators) {
  Bound col = bound_column(handle, column, false);
  if (col.refused != SQL_SUCCESS) return col.refused;
  // The first row's structure alone travels, whatever the rows.
  if (data == nullptr || *count < VAB_PACK_NUMERIC) {
    // Room for less than one packed structure is reported as an implied size of 0 against the
    // expected 1.
    return implied_size_error(col.stmt, *count / VAB_PACK_NUMERIC, 1, "fetch_bound_col_numeric");
  }
  // The buffer is measured against the structure itself, since the column may have been bound as a
  // narrower type.
  if (data_bytes(*col.record) < sizeof(SQL_NUMERIC_STRUCT)) return no_data(col, column);
  // The length arrays cover all n rows even though a single numeric is packed.
  const SQLRETURN rc =
      copy_lengths(col, octet_count, octets, indicator_count, indicators, "fetch_bound_col_numeric");
  if (rc != SQL_SUCCESS) return rc;
  // Packing works on local copies of the pointer and the room, so *count is set only after it has
  // succeeded.
  void* to = data;
  int32_t room = VAB_PACK_NUMERIC;
  if (pack_numerics(col.stmt, static_cast<const SQL_NUMERIC_STRUCT*>(col.record->data), 1, &to, &room, 0) != 0) {
    return SQL_ERROR;
  }
  *count = VAB_PACK_NUMERIC;
  return SQL_SUCCESS;
}

// Dates, times and timestamps field-major: field k of row i at k x n + i of
// its array (years in A, the small fields in B, fractions in C).
int16_t s_fetch_bound_col_dt(uint32_t handle, uint16_t column, int16_t c_type, uint16_t, int32_t* a_length,
                             int16_t* a, int32_t* b_length, int16_t* b, int32_t* c_length, int32_t* c,
                             int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                             int32_t* indicators) {
  Bound col = bound_column(handle, column, false);
  if (col.refused != SQL_SUCCESS) return col.refused;
  int32_t* const lengths[3] = {a_length, b_length, c_length};
  // The layout follows the C type the client names, not the type the record was bound as; that is
  // why holds must then test n structures of this size against the buffer.
  const DateTimeArrays arrays = date_time_arrays(c_type);
  if (arrays.structure == 0) return not_carried(lengths);
  if (!holds(col, arrays.structure)) return no_data(col, column);
  // Array sizes are settled before any length is copied. On success this also sets the length of
  // each array the type does not use to 0, so a date sends nothing in C and a time nothing in A or
  // C.
  SQLRETURN rc = refuse_unsized(col, lengths, arrays.widths, "fetch_bound_col_dt");
  if (rc == SQL_SUCCESS) rc = copy_lengths(col, octet_count, octets, indicator_count, indicators, "fetch_bound_col_dt");
  if (rc != SQL_SUCCESS) return rc;
  const SQLULEN n = col.n;
  const char* from = static_cast<const char*>(col.record->data);
  for (SQLULEN i = 0; i < n; ++i) {
    // Rows lie one structure apart, and copying each into a local removes any need for the row to
    // be aligned.
    const char* row = from + i * arrays.structure;
    // The size alone tells a timestamp from the rest. Date and time structures are equally large,
    // so the next branch separates them by whether the year array is in use.
    if (arrays.structure == sizeof(SQL_TIMESTAMP_STRUCT)) {
      SQL_TIMESTAMP_STRUCT v;
      std::memcpy(&v, row, sizeof v);
      a[i] = v.year;
      const SQLUSMALLINT fields[5] = {v.month, v.day, v.hour, v.minute, v.second};
      // With n = 3, the day (k = 1) of row 2 lands at b[5], after the three months.
      for (SQLULEN k = 0; k < 5; ++k) b[k * n + i] = static_cast<int16_t>(fields[k]);
      c[i] = static_cast<int32_t>(v.fraction);
    } else if (arrays.widths[0] != 0) {
      SQL_DATE_STRUCT v;
      std::memcpy(&v, row, sizeof v);
      a[i] = v.year;
      b[i] = static_cast<int16_t>(v.month);
      b[n + i] = static_cast<int16_t>(v.day);
    } else {
      SQL_TIME_STRUCT v;
      std::memcpy(&v, row, sizeof v);
      b[i] = static_cast<int16_t>(v.hour);
      b[n + i] = static_cast<int16_t>(v.minute);
      b[2 * n + i] = static_cast<int16_t>(v.second);
    }
  }
  return SQL_SUCCESS;
}

// Intervals field-major: the codes in A, the signs in B, and in C the two
// fields (year, month) or five (day to fraction) of the C type, each a run
// of n values.
int16_t s_fetch_bound_col_dt_int(uint32_t handle, uint16_t column, int16_t c_type, uint16_t, int32_t* a_length,
                                 int16_t* codes, int32_t* b_length, int16_t* signs, int32_t* c_length,
                                 int32_t* fields, int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                 int32_t* indicators) {
  Bound col = bound_column(handle, column, false);
  if (col.refused != SQL_SUCCESS) return col.refused;
  int32_t* const lengths[3] = {a_length, b_length, c_length};
  // Checked before the buffer, so that another C type ends with all three lengths at 0 and no
  // diagnostic.
  if (is_c_interval_type(c_type) == 0) return not_carried(lengths);
  if (!holds(col, sizeof(SQL_INTERVAL_STRUCT))) return no_data(col, column);
  const SQLULEN words = year_month_interval(c_type) ? 2 : 5;
  // Bytes per row: for 3 rows the codes and signs need 6 bytes each, and the fields 24 for a
  // year-month type or 60 for a day-second type.
  const size_t widths[3] = {2, 2, 4 * words};
  const auto* intervals = static_cast<const SQL_INTERVAL_STRUCT*>(col.record->data);
  SQLRETURN rc = refuse_unsized(col, lengths, widths, "fetch_bound_col_dt_int");
  if (rc == SQL_SUCCESS) {
    // Code 0 is let through, as a row the driver has not filled. Any other code outside 1 to 13
    // refuses the whole column before lengths or fields are copied.
    rc = refuse_interval_codes(col.stmt, col.what, column, col.n, true,
                               [&](SQLULEN i) { return interval_code(intervals, i); });
  }
  if (rc == SQL_SUCCESS) {
    rc = copy_lengths(col, octet_count, octets, indicator_count, indicators, "fetch_bound_col_dt_int");
  }
  if (rc != SQL_SUCCESS) return rc;
  const SQLULEN n = col.n;
  for (SQLULEN i = 0; i < n; ++i) {
    SQL_INTERVAL_STRUCT v;
    std::memcpy(&v, &intervals[i], sizeof v);
    // The code is read as plain bytes through interval_code, never as the enumeration, because the
    // buffer may hold a number the enumeration lacks.
    codes[i] = static_cast<int16_t>(interval_code(intervals, i));
    signs[i] = v.interval_sign;
    const SQLUINTEGER year_month[2] = {v.intval.year_month.year, v.intval.year_month.month};
    const SQLUINTEGER day_second[5] = {v.intval.day_second.day, v.intval.day_second.hour,
                                       v.intval.day_second.minute, v.intval.day_second.second,
                                       v.intval.day_second.fraction};
    // The C type, not the row's own code, decides which view of the union is sent, so every row
    // fills the same number of runs.
    const SQLUINTEGER* values = words == 2 ? year_month : day_second;
    // With n = 3, the month (k = 1) of row 1 goes to fields[4].
    for (SQLULEN k = 0; k < words; ++k) fields[k * n + i] = static_cast<int32_t>(values[k]);
  }
  return SQL_SUCCESS;
}
