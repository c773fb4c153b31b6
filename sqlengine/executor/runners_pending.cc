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

// Whether the statement's text has parameter markers.
bool has_parameters(const engine_statement* statement) {
  return statement->parse != nullptr && statement->parse->parameter_count > 0;
}

}  // namespace

extern "C" {

// Pass-through: never prepared, so the engine runs the query itself.
int32_t initialise_relational_exec(engine_statement*, select_plan*) { return -1; }
int32_t fetch_relational(engine_statement* statement, int32_t, int32_t) {
  return not_implemented(statement);
}

// ORDER BY and UNION.
int32_t init_order_by(select_plan*, engine_statement* statement) { return not_implemented(statement); }
int32_t init_remove_dup(select_plan*, engine_statement* statement) { return not_implemented(statement); }

// Parameters: a text without markers has nothing to convert.
int32_t check_for_data_at_exec(engine_statement* statement, SQLPOINTER* token) {
  if (token != nullptr) *token = nullptr;
  return has_parameters(statement) ? not_implemented(statement) : 0;
}
int32_t copy_apd_to_ipd(engine_statement* statement) {
  return has_parameters(statement) ? not_implemented(statement) : 0;
}
int32_t initialise_array(engine_statement* statement, int32_t) { return not_implemented(statement); }

// DDL.
int32_t run_create_table(engine_statement* statement) { return not_implemented(statement); }
int32_t run_drop_table(engine_statement* statement) { return not_implemented(statement); }
int32_t run_drop_index(engine_statement* statement) { return not_implemented(statement); }
int32_t run_create_index(engine_statement* statement) { return not_implemented(statement); }
int32_t run_grant(engine_statement* statement) { return not_implemented(statement); }
int32_t run_revoke(engine_statement* statement) { return not_implemented(statement); }
int32_t run_alter_drop(engine_statement* statement) { return not_implemented(statement); }
int32_t run_alter_add(engine_statement* statement) { return not_implemented(statement); }
int32_t run_create_view(engine_statement* statement) { return not_implemented(statement); }
int32_t run_drop_view(engine_statement* statement) { return not_implemented(statement); }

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

}  // extern "C"
