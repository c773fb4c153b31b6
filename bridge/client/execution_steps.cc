// The parameter work around a remote execution.
#include "bridge/client/vabc_execution.h"

int vabc_send_parameters(vab_stmt*, vabc_dbc*, int32_t) { return SQL_SUCCESS; }

void vabc_describe_parameters(vab_stmt*) {}

int vabc_after_execution(vab_stmt*, vabc_dbc*, int result, bool) { return result; }

int vabc_read_output_parameters(vab_stmt*, vabc_dbc*) { return SQL_SUCCESS; }
