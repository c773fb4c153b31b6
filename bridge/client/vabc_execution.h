// The steps the execution entry points share around a remote execution.
#ifndef TW_BRIDGE_CLIENT_VABC_EXECUTION_H
#define TW_BRIDGE_CLIENT_VABC_EXECUTION_H

#include "bridge/client/vabc.h"

// After a successful execution: the parameter sets processed and the
// parameter statuses into the application's cells, and with outputs the
// output parameters into its buffers. The execution's result, or the first
// step's failure in its place.
int vabc_after_execution(vab_stmt* stmt, vabc_dbc* dbc, int result, bool outputs);
// The output parameters into the application's buffers unless the last walk
// found none; SQL_SUCCESS or the failing code.
int vabc_read_output_parameters(vab_stmt* stmt, vabc_dbc* dbc);

#endif
