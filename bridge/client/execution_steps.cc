// What the execution entry points do after a successful remote execution:
// the counts, statuses and output parameters the application expects to
// find in its own memory.
#include "bridge/client/vabc_execution.h"
#include "bridge/client/vabc_transfer.h"

int vabc_after_execution(vab_stmt* stmt, vabc_dbc* dbc, int result, bool outputs) {
  auto* ipd = vabc_stmt_desc(stmt, &vab_stmt::ipd);
  if (ipd == nullptr) return SQL_ERROR;
  int step = SQL_SUCCESS;
  if (ipd->rows_processed_ptr != nullptr) {
    step = vabc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
  }
  if (step == SQL_SUCCESS && ipd->array_status_ptr != nullptr) {
    step = fetch_parameter_status_array(stmt, dbc);
  }
  if (step == SQL_SUCCESS && outputs) step = vabc_read_output_parameters(stmt, dbc);
  return step == SQL_SUCCESS ? result : step;
}

int vabc_read_output_parameters(vab_stmt* stmt, vabc_dbc* dbc) {
  if ((stmt->flags & VAB_STMT_NO_OUTPUT_PARAMS) != 0) return SQL_SUCCESS;
  return fetch_bound_parameters(stmt, dbc);
}
