// The runners of CREATE VIEW and DROP VIEW: the views provider of the
// storage multiplexer stores and removes the definition in the connection's
// schema store, and drops the connection's cached descriptions of the name.
#include "sqlengine/executor/runners.h"
#include "sqlengine/multiplexer/smx.h"
#include "tw/engine_functions.h"

extern "C" {

int32_t run_create_view(engine_statement* statement) {
  auto* plan = static_cast<plan_create_view*>(statement->exec);
  const engine_function_table* f = statement->dbc != nullptr ? statement->dbc->functions : nullptr;
  if (plan == nullptr || f == nullptr || f->load_first_sub_exec == nullptr) return -1;
  // The query is described on a copy of the statement that owns none of its
  // run-time state, so that releasing the copy leaves the statement's own.
  engine_statement scratch = *statement;
  scratch.parse = nullptr;
  scratch.exec_pool = nullptr;
  scratch.run = nullptr;
  scratch.rs = nullptr;
  scratch.sort = nullptr;
  scratch.sort_record = nullptr;
  if (f->load_first_sub_exec(&scratch, reinterpret_cast<Node*>(plan->query)) == -1) return -1;
  f->release_exec(&scratch);
  return SMXSaveView(statement, plan);
}

int32_t run_drop_view(engine_statement* statement) {
  auto* plan = static_cast<plan_drop_view*>(statement->exec);
  if (plan == nullptr) return -1;
  return SMXRemoveView(statement, plan);
}

}  // extern "C"
