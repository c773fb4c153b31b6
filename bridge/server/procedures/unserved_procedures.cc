// What the server answers for procedures it does not serve: the spares and
// the parameter transfers that the client never calls answer -1 without a
// diagnostic.
#include <sql.h>

#include "bridge/server/handlers/vabs_procs.h"

// The handle is not looked up, so even an unknown one gets SQL_ERROR here, not the
// SQL_INVALID_HANDLE that the status procedures return.
int16_t s_spare1(uint32_t, int32_t, RPCWVElement*) { return SQL_ERROR; }
int16_t s_spare2(uint32_t, int32_t, RPCWVElement*) { return SQL_ERROR; }
// Nothing is written through the pointers, so whatever the caller put there is still there after
// the call.
int16_t s_spare3(uint32_t, int32_t, int16_t*, int32_t, int32_t*, int32_t*, int16_t*, int32_t*,
                 int32_t*) {
  return SQL_ERROR;
}
int16_t s_spare4(uint32_t, int32_t, char*, int32_t*, char*) { return SQL_ERROR; }

// The name is pasted after s_ and data becomes the element type of the first pointer; the other
// seven parameter types are fixed, so only procedures with exactly this list can use it.
#define VABS_UNSERVED_PARAM_IN(name, data)                                                 \
  int16_t s_##name(uint32_t, uint16_t, int32_t, data*, int32_t, int32_t*, int32_t, int32_t*) { \
    return SQL_ERROR;                                                                      \
  }
// Expands to s_synch_bound_param_in with a char* fourth parameter. It takes no semicolon, as the
// expansion is a whole function definition.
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
// Written out because it has twelve parameters, five integer and pointer pairs after the first
// two, where the macro has three pairs.
int16_t s_synch_bound_param_in_timestamp(uint32_t, uint16_t, int32_t, int16_t*, int32_t,
                                         int16_t*, int32_t, int32_t*, int32_t, int32_t*, int32_t,
                                         int32_t*) {
  return SQL_ERROR;
}
