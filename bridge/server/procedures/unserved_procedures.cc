// What the server answers for procedures it does not serve: the spares and
// the parameter transfers that the client never calls answer -1 without a
// diagnostic; a procedure whose implementation is not built yet answers on
// its handle with "HYC00".
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_handles.h"

int16_t vabs_not_built(uint32_t handle) {
  const int type = vabs_handle_type(handle);
  void* record = type != 0 ? vabs_handle_record(type, handle) : nullptr;
  error_list* list = vabs_errors_of(type, record);
  if (list == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(list);
  return vabs_post(type, record, "ODBC 3.0", "HYC00", 0, "Optional feature not implemented");
}

int16_t s_spare1(uint32_t, int32_t, RPCWVElement*) { return SQL_ERROR; }
int16_t s_spare2(uint32_t, int32_t, RPCWVElement*) { return SQL_ERROR; }
int16_t s_spare3(uint32_t, int32_t, int16_t*, int32_t, int32_t*, int32_t*, int16_t*, int32_t*,
                 int32_t*) {
  return SQL_ERROR;
}
int16_t s_spare4(uint32_t, int32_t, char*, int32_t*, char*) { return SQL_ERROR; }

#define VABS_UNSERVED_PARAM_IN(name, data)                                                 \
  int16_t s_##name(uint32_t, uint16_t, int32_t, data*, int32_t, int32_t*, int32_t, int32_t*) { \
    return SQL_ERROR;                                                                      \
  }
VABS_UNSERVED_PARAM_IN(synch_bound_param_in, char)
VABS_UNSERVED_PARAM_IN(synch_bound_param_in_integer, int32_t)
VABS_UNSERVED_PARAM_IN(synch_bound_param_in_smallint, int16_t)
VABS_UNSERVED_PARAM_IN(synch_bound_param_in_float, float)
VABS_UNSERVED_PARAM_IN(synch_bound_param_in_double, double)
VABS_UNSERVED_PARAM_IN(synch_bound_param_in_numeric, char)
#undef VABS_UNSERVED_PARAM_IN

int16_t s_synch_bound_param_in_date(uint32_t, uint16_t, int32_t, int16_t*, int32_t, int16_t*,
                                    int32_t, int32_t*, int32_t, int32_t*) {
  return SQL_ERROR;
}
int16_t s_synch_bound_param_in_time(uint32_t, uint16_t, int32_t, int16_t*, int32_t, int32_t*,
                                    int32_t, int32_t*) {
  return SQL_ERROR;
}
int16_t s_synch_bound_param_in_interval(uint32_t, uint16_t, int32_t, int32_t*, int32_t, int16_t*,
                                        int32_t, int32_t*, int32_t, int32_t*) {
  return SQL_ERROR;
}
int16_t s_synch_bound_param_in_timestamp(uint32_t, uint16_t, int32_t, int16_t*, int32_t,
                                         int16_t*, int32_t, int32_t*, int32_t, int32_t*, int32_t,
                                         int32_t*) {
  return SQL_ERROR;
}
