// The engine function table that every connection carries, filled with the
// ODBC layer's handle routines; later layers add their entries here.
#include <cstring>

#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "tw/engine_functions.h"

namespace tw::odbc {

engine_function_table* make_function_table(tw_mem_handle* pool) {
  auto* f = static_cast<engine_function_table*>(tw_mem_alloc(pool, sizeof(engine_function_table)));
  if (f == nullptr) return nullptr;
  std::memset(f, 0, sizeof *f);
  f->dbc_state_transition = dbc_state_transition;
  f->create_pd = create_pd;
  f->setup_descriptor_defaults = setup_descriptor_defaults;
  f->LocalSQLAllocDesc = LocalSQLAllocDesc;
  f->init_stmt = init_stmt;
  f->term_stmt = term_stmt;
  f->LocalFreeDesc = LocalFreeDesc;
  f->release_pd = release_pd;
  f->release_exec = release_exec;
  f->load_first_exec = load_first_exec;
  f->fetch_positioned = fetch_positioned;
  f->initialise_exec = initialise_exec;
  f->populate_ipd = populate_ipd;
  f->release_ird = release_ird;
  f->_callback_get_info = _callback_get_info;
  fill_catalog_functions(f);
  // The executor's LIKE and search-condition services, also handed to the
  // storage drivers through the multiplexer's service callback.
  tw::executor::fill_engine_functions(f);
  tw::executor::install_engine_services();
  return f;
}

}  // namespace tw::odbc
