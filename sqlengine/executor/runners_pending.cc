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

// Pass-through: never prepared, so the engine runs the query itself.
int32_t initialise_relational_exec(engine_statement*, select_plan*) { return -1; }
int32_t fetch_relational(engine_statement* statement, int32_t, int32_t) {
  return not_implemented(statement);
}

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

// Replication: no mapping is read yet, so every result stands as it is.
int32_t run_replicate_insert(engine_statement*, int32_t result) { return result; }
int32_t run_replicate_update(engine_statement*, int32_t result) { return result; }
int32_t run_replicate_delete(engine_statement*, int32_t result) { return result; }
int32_t run_replicate_update_pos(engine_statement*, int32_t result) { return result; }
int32_t run_replicate_delete_pos(engine_statement*, int32_t result) { return result; }

}  // extern "C"
