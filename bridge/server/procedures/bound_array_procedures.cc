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

Bound bound_parameter(uint32_t handle, uint16_t p) {
  return find(handle, p, true, true, "fetch_bound_param");
}

// n values of a fixed-size type, as the driver left them. count_is_values:
// the count word holds values (the reals), else bytes.
template <class Value>
SQLRETURN fetch_fixed(uint32_t handle, uint16_t p, int32_t* count, Value* values, int32_t* octet_count,
                      int32_t* octets, int32_t* indicator_count, int32_t* indicators, const char* name,
                      bool count_is_values) {
  Bound par = bound_parameter(handle, p);
  if (par.refused != SQL_SUCCESS) return par.refused;
  const int32_t implied = count_is_values ? *count : *count / static_cast<int32_t>(sizeof(Value));
  if (static_cast<SQLULEN>(implied) != par.n || implied < 0) {
    return implied_size_error(par.stmt, implied, par.n, name);
  }
  // Never more than the server's buffer holds, whatever type it was bound as.
  if (values != nullptr && par.n * sizeof(Value) > data_bytes(*par.record)) {
    return no_data(par, p);
  }
  const SQLRETURN rc = copy_lengths(par, octet_count, octets, indicator_count, indicators, name);
  if (rc != SQL_SUCCESS) return rc;
  if (values != nullptr) std::memcpy(values, par.record->data, par.n * sizeof(Value));
  return SQL_SUCCESS;
}

}  // namespace

int16_t s_fetch_bound_param(uint32_t handle, uint16_t parameter, int32_t* count, char* data,
                            int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                            int32_t* indicators) {
  Bound par = bound_parameter(handle, parameter);
  if (par.refused != SQL_SUCCESS) return par.refused;
  const vabs_desc_rec& r = *par.record;
  const SQLRETURN rc =
      copy_lengths(par, octet_count, octets, indicator_count, indicators, "fetch_bound_param");
  if (rc != SQL_SUCCESS) return rc;
  if (data == nullptr || *count <= 0) {
    *count = 0;
    return SQL_SUCCESS;
  }
  // The driver's first indicator tells how much of the first row it wrote.
  size_t copy = static_cast<size_t>(*count);
  if (indicators != nullptr && *indicator_count != 0 && r.indicators != nullptr) {
    const SQLLEN first = r.indicators[0];
    if (first == SQL_NULL_DATA) {
      copy = 0;
    } else if (first > 0 && first < *count) {
      copy = static_cast<size_t>(first) + 1;
    }
  }
  const size_t held = data_bytes(r);
  if (copy > held) copy = held;
  if (copy > 0) std::memcpy(data, r.data, copy);
  *count = static_cast<int32_t>(copy);
  return SQL_SUCCESS;
}

int16_t s_fetch_bound_param_integer(uint32_t handle, uint16_t parameter, int32_t* count, int32_t* values,
                                    int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                    int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_integer", false);
}

int16_t s_fetch_bound_param_smallint(uint32_t handle, uint16_t parameter, int32_t* count, int16_t* values,
                                     int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                     int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_smallint", false);
}

int16_t s_fetch_bound_param_float(uint32_t handle, uint16_t parameter, int32_t* count, float* values,
                                  int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                  int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_float", true);
}

int16_t s_fetch_bound_param_double(uint32_t handle, uint16_t parameter, int32_t* count, double* values,
                                   int32_t* octet_count, int32_t* octets, int32_t* indicator_count,
                                   int32_t* indicators) {
  return fetch_fixed(handle, parameter, count, values, octet_count, octets, indicator_count,
                     indicators, "fetch_bound_param_double", true);
}
