// Copying one bound parameter's array out of the server's buffers to the
// client after an execution: its values, octet lengths and indicators. Every
// count is checked against the parameter set size before anything is
// written, the wire's 32-bit lengths refuse a value that does not fit, and
// no copy passes the client's capacity or the server's buffer.
#include <cstring>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

SQLRETURN implied_size_error(vab_stmt* stmt, int32_t implied, SQLULEN n, const char* name) {
  return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 19,
                   "General error: Implied ArraySize %u, expected %lu (%s)",
                   static_cast<unsigned>(implied), static_cast<unsigned long>(n), name);
}

struct Parameter {
  vab_stmt* stmt = nullptr;
  vabs_desc_rec* record = nullptr;
  SQLULEN n = 1;  // the rows that travel
  SQLRETURN refused = SQL_SUCCESS;
};

Parameter bound_parameter(uint32_t handle, uint16_t p) {
  Parameter par;
  par.stmt = vabs_stmt_of(handle);
  if (par.stmt == nullptr) {
    par.refused = SQL_INVALID_HANDLE;
    return par;
  }
  auto* apd = static_cast<vabs_desc*>(par.stmt->apd);
  if (p > apd->count || p >= apd->records_allocated) {
    par.refused = vabs_post(VABS_TYPE_STMT, par.stmt, "ISO 9075", "HY000", 15,
                            "General error: Parameter %d not bound", p);
    return par;
  }
  par.record = &apd->records[p];
  const vabs_desc_rec& r = *par.record;
  if (r.data == nullptr && r.octet_lengths == nullptr && r.indicators == nullptr) {
    par.refused = vabs_post(VABS_TYPE_STMT, par.stmt, "ISO 9075", "HY000", 12,
                            "General error: Parameter %d has no bound data/length/indicators", p);
    return par;
  }
  par.n = apd->array_size > 1 ? apd->array_size : 1;
  // The buffers hold the rows they were sized for; more never travel.
  if (par.n > r.rows_allocated) {
    par.refused = implied_size_error(par.stmt, static_cast<int32_t>(r.rows_allocated), par.n,
                                     "fetch_bound_param");
  }
  return par;
}

// Both length arrays, each exactly 4 x n bytes or not sent; checked before
// either is written.
SQLRETURN copy_lengths(const Parameter& par, int32_t* octet_count, int32_t* octets,
                       int32_t* indicator_count, int32_t* indicators, const char* name) {
  struct Out {
    int32_t* count;
    int32_t* to;
    const SQLLEN* from;
  } outs[] = {{octet_count, octets, par.record->octet_lengths},
              {indicator_count, indicators, par.record->indicators}};
  for (const Out& out : outs) {
    if (out.to != nullptr && *out.count != 0 && static_cast<SQLULEN>(*out.count) != 4 * par.n) {
      return implied_size_error(par.stmt, *out.count / 4, par.n, name);
    }
  }
  for (const Out& out : outs) {
    if (out.to == nullptr || *out.count == 0) continue;
    for (SQLULEN i = 0; i < par.n; ++i) {
      const SQLLEN v = out.from != nullptr ? out.from[i] : 0;
      if (!vabs_narrow(v, &out.to[i])) {
        return vabs_post(VABS_TYPE_STMT, par.stmt, "ISO 9075", "22003", 0, "%s",
                         "Numeric value out of range");
      }
    }
  }
  return SQL_SUCCESS;
}

// The bytes of the data buffer.
size_t data_bytes(const vabs_desc_rec& r) {
  const int32_t element = vabs_element_length(vabs_element_type(&r), r.octet_length);
  size_t bytes = 0;
  if (r.data == nullptr || element <= 0 ||
      !vabs_buffer_bytes(static_cast<size_t>(element), r.rows_allocated, &bytes)) {
    return 0;
  }
  return bytes;
}

// n values of a fixed-size type, as the driver left them. count_is_values:
// the count word holds values (the reals), else bytes.
template <class Value>
SQLRETURN fetch_fixed(uint32_t handle, uint16_t p, int32_t* count, Value* values, int32_t* octet_count,
                      int32_t* octets, int32_t* indicator_count, int32_t* indicators, const char* name,
                      bool count_is_values) {
  Parameter par = bound_parameter(handle, p);
  if (par.refused != SQL_SUCCESS) return par.refused;
  const int32_t implied = count_is_values ? *count : *count / static_cast<int32_t>(sizeof(Value));
  if (static_cast<SQLULEN>(implied) != par.n || implied < 0) {
    return implied_size_error(par.stmt, implied, par.n, name);
  }
  // Never more than the server's buffer holds, whatever type it was bound as.
  if (values != nullptr && par.n * sizeof(Value) > data_bytes(*par.record)) {
    return vabs_post(VABS_TYPE_STMT, par.stmt, "ISO 9075", "HY000", 12,
                     "General error: Parameter %d has no bound data/length/indicators", p);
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
  Parameter par = bound_parameter(handle, parameter);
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
