// The type set that the storage driver's built-in entry points serve: the
// ODBC SQL types, family 1.
#include "datatypes/dt_library.h"
#include "datatypes/dt_sql_types.h"

extern "C" const DTTypeSet dt_type_set = {1, lookup_sql};
