// Stand-ins for the runners of runners.h that are not built yet. Each fails
// the way its real one reports what it cannot do: "HYC00" "Optional feature
// not implemented" on the statement and -1, so that running such a statement
// ends with that diagnostic and touches nothing. Releases have nothing to
// release. Each block goes when its runner lands.
#include "sqlengine/executor/runners.h"
#include "support/tw_diag.h"

namespace {

int32_t not_implemented(engine_statement* statement) {
  if (statement != nullptr && statement->errors != nullptr) {
    SetReturnCode(statement->errors, SQL_ERROR);
    PostError(statement->errors, TW_DIAG_ORIGIN_ODBC3, 0, nullptr, 0, 0, "ODBC 3.0", "HYC00", "%s",
              "Optional feature not implemented");
  }
  return -1;
}

}  // namespace

extern "C" {

// DML, transactions, users and procedure calls.
int32_t run_insert(engine_statement* statement) { return not_implemented(statement); }
int32_t run_delete(engine_statement* statement) { return not_implemented(statement); }
int32_t run_update(engine_statement* statement) { return not_implemented(statement); }
int32_t run_delete_pos(engine_statement* statement) { return not_implemented(statement); }
int32_t run_update_pos(engine_statement* statement) { return not_implemented(statement); }
int32_t run_commit(engine_statement* statement) { return not_implemented(statement); }
int32_t run_rollback(engine_statement* statement) { return not_implemented(statement); }
int32_t run_procedure(engine_statement* statement, int32_t* row_source_made) {
  if (row_source_made != nullptr) *row_source_made = 0;
  return not_implemented(statement);
}
int32_t run_createuser(engine_statement* statement) { return not_implemented(statement); }
int32_t run_dropuser(engine_statement* statement) { return not_implemented(statement); }

// Positioned operations: until they land, SQLSetPos positions and refreshes
// through the select fetcher and refuses to change rows. Rows are counted
// from the start of the current rowset (SQL_ATTR_ROW_NUMBER).
namespace {
int32_t set_pos_refusal(engine_statement* statement, const char* state, const char* message, bool odbc) {
  SetReturnCode(statement->errors, SQL_ERROR);
  PostError(statement->errors, odbc ? TW_DIAG_ORIGIN_ODBC3 : 0, 0, nullptr, 0, 0, odbc ? "ODBC 3.0" : "ISO 9075",
            state, "%s", message);
  return -1;
}
// Positioning (no_extraction) only places the row; a refresh delivers it.
int32_t set_pos_fetch(engine_statement* statement, int64_t row, bool no_extraction) {
  auto* plan = static_cast<select_plan*>(statement->run);
  if (plan == nullptr || plan->kind != TW_PLAN_SELECT || plan->fetcher == nullptr) return -1;
  statement->in_setpos_fetch = no_extraction ? 1 : 0;
  const int32_t r = plan->fetcher(statement, SQL_FETCH_ABSOLUTE, static_cast<int32_t>(row));
  statement->in_setpos_fetch = 0;
  return r;
}
}  // namespace
int32_t set_pos(engine_statement* statement, SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  if (statement->cursor_type == SQL_CURSOR_FORWARD_ONLY) {
    return set_pos_refusal(statement, "HY109", "Invalid cursor position", true);
  }
  if ((lock != SQL_LOCK_NO_CHANGE && statement->cursor_type == SQL_CURSOR_STATIC) || lock > SQL_LOCK_UNLOCK) {
    return set_pos_refusal(statement, "HY092", "Option type out of range", false);
  }
  const SQLULEN size = statement->ard != nullptr ? statement->ard->array_size : 1;
  const int64_t rows = size < 1 ? 1 : static_cast<int64_t>(size);
  const int64_t start = static_cast<int64_t>(statement->row_number);
  switch (operation) {
    case SQL_POSITION:
      if (row < 1) return set_pos_refusal(statement, "HY092", "Option type out of range", false);
      return set_pos_fetch(statement, start + row - 1, true);
    case SQL_REFRESH:
      if (row > rows) return set_pos_refusal(statement, "HY109", "Invalid cursor position", true);
      return set_pos_fetch(statement, row == 0 ? start : start + row - 1, false);
    case SQL_UPDATE:
    case SQL_DELETE:
    case SQL_ADD:
      if (statement->concurrency == SQL_CONCUR_READ_ONLY) {
        return set_pos_refusal(statement, "HY092", "Option type out of range", false);
      }
      return not_implemented(statement);
    default:
      return 0;
  }
}

}  // extern "C"
