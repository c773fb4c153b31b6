// The type set that libtwpelago_dt's entry points serve: Pelago's field
// types, family 3.
#include "datatypes/dt_library.h"
#include "datatypes/dt_pelago.h"

extern "C" const DTTypeSet dt_type_set = {3, lookup_pelago};
