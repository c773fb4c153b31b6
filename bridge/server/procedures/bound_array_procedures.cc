// Copying one bound parameter's array out of the server's buffers to the
// client after an execution: its values, octet lengths and indicators. Every
// count is checked against the parameter set size before anything is
// written, the wire's 32-bit lengths refuse a value that does not fit, and
// no copy passes the client's capacity or the server's buffer.
#include <cstring>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/procedures/bound_record.h"
#include "bridge/server/vabs_handles.h"

namespace {

using namespace vabs_bound_record;

// Every member of this group looks its parameter up through here, so a refused lookup carries the
// one name fetch_bound_param; the typed members use their own names for the checks that follow.
// The caller must test refused before it touches record.
Bound bound_parameter(uint32_t handle, uint16_t p) {
  return find(handle, p, true, true, "fetch_bound_param");
}

// n values of a fixed-size type, as the driver left them. count_is_values:
// the count word holds values (the reals), else bytes.
template <class Value>
SQLRETURN fetch_fixed(uint32_t handle, uint16_t p, int32_t* count, Value* values, int32_t* octet_count,
                      int32_t* octets, int32_t* indicator_count, int32_t* indicators, const char* name,
                      bool count_is_values) {
  // The Bound carries either a refusal code or the record, the statement and n, the parameter set
  // size that the sizes below are measured against.
  Bound par = bound_parameter(handle, p);
  if (par.refused != SQL_SUCCESS) return par.refused;
  // Both wire conventions are brought to a number of values: 12 bytes of int32_t give 3, while a
  // count of 3 reals stays 3. The cast keeps the division signed; with a plain sizeof a negative
  // byte count would turn into a huge unsigned one.
  const int32_t implied = count_is_values ? *count : *count / static_cast<int32_t>(sizeof(Value));
  // The match must be exact, neither more nor fewer, because the copy at the end takes its size
  // from par.n alone and does not look at the count again. The separate test for a negative number
  // is there because the cast to SQLULEN hides the sign.
  if (static_cast<SQLULEN>(implied) != par.n || implied < 0) {
    return implied_size_error(par.stmt, implied, par.n, name);
  }
  // Never more than the server's buffer holds, whatever type it was bound as.
  if (values != nullptr && par.n * sizeof(Value) > data_bytes(*par.record)) {
    // A null values pointer skips this test as well, since nothing will be read from the data
    // buffer then.
    return no_data(par, p);
  }
  // The lengths go out before the values, so a refusal here leaves the client's value array
  // untouched.
  const SQLRETURN rc = copy_lengths(par, octet_count, octets, indicator_count, indicators, name);
  if (rc != SQL_SUCCESS) return rc;
  // With a null values pointer the call still succeeds and delivers just the lengths and
  // indicators.
  if (values != nullptr) std::memcpy(values, par.record->data, par.n * sizeof(Value));
  return SQL_SUCCESS;
}

}  // namespace

// The untyped member treats the data as one run of bytes. The count works both ways: on entry it
// is the client's capacity in bytes, on return the number of bytes copied. Unlike the typed
// members, it is not compared with the parameter set size; the copy is cut to fit instead.
int16_t s_fetch_bound_param(uint32_t handle, uint16_t parameter, int32_t* count, char* data,
                            int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                            int32_t* indicators) {
  Bound par = bound_parameter(handle, parameter);
  if (par.refused != SQL_SUCCESS) return par.refused;
  const vabs_desc_rec& r = *par.record;
  const SQLRETURN rc =
      copy_lengths(par, octet_count, octets, indicator_count, indicators, "fetch_bound_param");
  if (rc != SQL_SUCCESS) return rc;
  // No room for data is not an error: the lengths and indicators have already been handed over,
  // and a count of 0 says that no bytes follow.
  if (data == nullptr || *count <= 0) {
    *count = 0;
    return SQL_SUCCESS;
  }
  // The driver's first indicator tells how much of the first row it wrote.
  size_t copy = static_cast<size_t>(*count);
  // The copy is narrowed if the client took indicators and the record has an array of them.
  // Otherwise the whole capacity is offered, limited further down by the server's buffer.
  if (indicators != nullptr && *indicator_count != 0 && r.indicators != nullptr) {
    const SQLLEN first = r.indicators[0];
    // A null first value has no bytes worth sending, so the returned count becomes 0.
    if (first == SQL_NULL_DATA) {
      copy = 0;
    } else if (first > 0 && first < *count) {
      // An ODBC length leaves out the terminator of character data, so one byte more is taken:
      // capacity 100 and indicator 5 copy 6 bytes. The test for less than the capacity keeps the
      // extra byte inside it: indicator 99 gives exactly 100. An indicator of 0, one at or above
      // the capacity, or another negative code leaves the full capacity in place.
      copy = static_cast<size_t>(first) + 1;
    }
  }
  const size_t held = data_bytes(r);
  // The client's capacity says nothing about the server's side: with capacity 100 and a 40-byte
  // buffer, 40 bytes are read and reported.
  if (copy > held) copy = held;
  if (copy > 0) std::memcpy(data, r.data, copy);
  *count = static_cast<int32_t>(copy);
  return SQL_SUCCESS;
}

// The count is in bytes here, so 3 parameter sets need a count of 12.
int16_t s_fetch_bound_param_integer(uint32_t handle, uint16_t parameter, int32_t* count, int32_t* values,
                                    int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                    int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_integer", false);
}

// The count is in bytes, two for each value: 3 parameter sets need 6.
int16_t s_fetch_bound_param_smallint(uint32_t handle, uint16_t parameter, int32_t* count, int16_t* values,
                                     int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                     int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_smallint", false);
}

// The count is in values, not bytes: 3 parameter sets need a count of 3. Passing false at the end
// would divide it by four and refuse a correct call.
int16_t s_fetch_bound_param_float(uint32_t handle, uint16_t parameter, int32_t* count, float* values,
                                  int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                  int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_float", true);
}

// Counted in values like the float member, though each one takes eight bytes.
int16_t s_fetch_bound_param_double(uint32_t handle, uint16_t parameter, int32_t* count, double* values,
                                   int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                   int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_double", true);
}

int16_t s_fetch_bound_param_numeric(uint32_t handle, uint16_t parameter, int32_t* count, char* data,
                                    int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                    int32_t* indicators) {
  static const char kName[] = "fetch_bound_param_numeric";
  Bound par = bound_parameter(handle, parameter);
  if (par.refused != SQL_SUCCESS) return par.refused;
  // The entries of lengths and widths belong together by index, so both arrays must keep the same
  // order and size.
  int32_t* const lengths[1] = {count};
  const size_t widths[1] = {VAB_PACK_NUMERIC};
  SQLRETURN rc = refuse_unsized(par, lengths, widths, kName);
  if (rc != SQL_SUCCESS) return rc;
  // The record may have been bound as another, smaller type, so the buffer must be shown to hold n
  // numeric structures before it is read as an array of them.
  if (!holds(par, sizeof(SQL_NUMERIC_STRUCT))) return no_data(par, parameter);
  rc = copy_lengths(par, octet_count, octets, indicator_count, indicators, kName);
  if (rc != SQL_SUCCESS) return rc;
  // The packer takes the address of a void pointer, which a char* variable cannot supply, hence
  // the copy.
  void* to = data;
  const auto n = static_cast<int32_t>(par.n);
  // The packers report success as 0; any other result becomes SQL_ERROR.
  return pack_numerics(par.stmt, static_cast<const SQL_NUMERIC_STRUCT*>(par.record->data), n, &to, count, 0) == 0
             ? SQL_SUCCESS
             : SQL_ERROR;
}

// Dates, times and timestamps packed: dates as years (A) and month-day
// pairs (B), times as triples (B), timestamps as years (A), five-field
// groups (B) and fractions (C). The ODBC 2 codes are not carried.
int16_t s_fetch_bound_param_dt(uint32_t handle, uint16_t parameter, int16_t c_type, uint16_t, int32_t* a_length,
                               int16_t* a, int32_t* b_length, int16_t* b, int32_t* c_length, int32_t* c,
                               int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                               int32_t* indicators) {
  static const char kName[] = "fetch_bound_param_dt";
  Bound par = bound_parameter(handle, parameter);
  if (par.refused != SQL_SUCCESS) return par.refused;
  int32_t* const lengths[3] = {a_length, b_length, c_length};
  // This test leaves three possible codes, which the switch below relies on. It comes after the
  // lookup, so an unknown parameter is refused first whatever the code.
  if (c_type != SQL_C_TYPE_DATE && c_type != SQL_C_TYPE_TIME && c_type != SQL_C_TYPE_TIMESTAMP) {
    return not_carried(lengths);
  }
  // The type code settles both the structure the buffer must hold and the width of a row in each
  // of the three arrays.
  const DateTimeArrays arrays = date_time_arrays(c_type);
  if (!holds(par, arrays.structure)) return no_data(par, parameter);
  SQLRETURN rc = refuse_unsized(par, lengths, arrays.widths, kName);
  // The chain stops at the first refusal, so no lengths are copied when a packed array has the
  // wrong size.
  if (rc == SQL_SUCCESS) rc = copy_lengths(par, octet_count, octets, indicator_count, indicators, kName);
  if (rc != SQL_SUCCESS) return rc;
  const auto n = static_cast<int32_t>(par.n);
  void* years = a;
  void* small = b;
  void* fractions = c;
  const void* from = par.record->data;
  int32_t packed = 0;
  switch (c_type) {
    case SQL_C_TYPE_DATE:
      packed = pack_dates(par.stmt, static_cast<const SQL_DATE_STRUCT*>(from), n, &years, a_length, &small,
                          b_length, 0);
      break;
    case SQL_C_TYPE_TIME:
      // Times have no year and no fraction, so the A and C arrays are not handed to the packer.
      packed = pack_times(par.stmt, static_cast<const SQL_TIME_STRUCT*>(from), n, &small, b_length, 0);
      break;
    // Just timestamps can arrive here, the other codes having been turned away above. The packer
    // wants B before A, unlike this member's own parameter order.
    default:
      packed = pack_timestamps(par.stmt, static_cast<const SQL_TIMESTAMP_STRUCT*>(from), n, &small, b_length,
                               &years, a_length, &fractions, c_length, 0);
      break;
  }
  return packed == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// Intervals packed: code-sign pairs (A) and the fields one value after
// another (B), sized by the kind of interval the parameter was bound as.
int16_t s_fetch_bound_param_dt_int(uint32_t handle, uint16_t parameter, int16_t, uint16_t, int32_t* a_length,
                                   int16_t* pairs, int32_t* b_length, int32_t* fields, int32_t* octet_count,
                                   int32_t* octets, int32_t* indicator_count, int32_t* indicators) {
  static const char kName[] = "fetch_bound_param_dt_int";
  Bound par = bound_parameter(handle, parameter);
  if (par.refused != SQL_SUCCESS) return par.refused;
  // This has to precede the check of the interval codes, which reads the structures themselves.
  if (!holds(par, sizeof(SQL_INTERVAL_STRUCT))) return no_data(par, parameter);
  int32_t* const lengths[2] = {a_length, b_length};
  // Eight bytes are the two 32-bit fields of a year-month interval, so 3 rows of one take 24
  // bytes. The kind comes from the record's bound type, not from the type argument, which is left
  // unnamed and unread.
  const size_t widths[2] = {VAB_PACK_INTERVAL_TYPE_SIGN,
                            year_month_interval(vabs_element_type(par.record)) ? size_t{8}
                                                                               : size_t{VAB_PACK_INTERVAL_FIELDS_MAX}};
  const auto* intervals = static_cast<const SQL_INTERVAL_STRUCT*>(par.record->data);
  SQLRETURN rc = refuse_unsized(par, lengths, widths, kName);
  if (rc == SQL_SUCCESS) {
    // The codes are read from the driver's structures, and a bad one is refused before any length
    // or field reaches the client.
    rc = refuse_interval_codes(par.stmt, par.what, parameter, par.n, false,
                               [&](SQLULEN i) { return interval_code(intervals, i); });
  }
  if (rc == SQL_SUCCESS) rc = copy_lengths(par, octet_count, octets, indicator_count, indicators, kName);
  if (rc != SQL_SUCCESS) return rc;
  void* to_fields = fields;
  void* to_pairs = pairs;
  // The packer takes the fields before the pairs, the reverse of the parameters above; each
  // pointer must stay beside its own length.
  return pack_intervals(par.stmt, intervals, static_cast<int32_t>(par.n), &to_fields, b_length, &to_pairs,
                        a_length, 0) == 0
             ? SQL_SUCCESS
             : SQL_ERROR;
}
