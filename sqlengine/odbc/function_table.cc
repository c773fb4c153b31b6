// The engine function table that every connection carries, filled with the
// ODBC layer's handle routines; later layers add their entries here.
#include <cstring>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "sqlengine/odbc/value_conversion.h"
#include "tw/engine_functions.h"

namespace tw::odbc {
namespace {

// The engine's own parses take the same turn as the application's.
int32_t serialised_parse(sql92_handle* handle, char* text, int32_t qualifier_count,
                         RDIQualifier** qualifiers) {
  std::lock_guard<std::mutex> lock(parse_mutex());
  return sql92_parse(handle, text, qualifier_count, qualifiers);
}

}  // namespace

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
  f->sql92_alloc_handle = sql92_alloc_handle;
  f->sql92_parse = serialised_parse;
  f->sql92_geterror = sql92_geterror;
  f->sql92_free_handle = sql92_free_handle;
  f->sql92_validate = sql92_validate;
  f->extract_data = extract_data;
  f->load_first_sub_exec = load_first_sub_exec;
  fill_catalog_functions(f);
  // The executor's LIKE and search-condition services, also handed to the
  // storage drivers through the multiplexer's service callback.
  tw::executor::fill_engine_functions(f);
  tw::executor::install_engine_services();
  return f;
}

}  // namespace tw::odbc
