// Shared internals of the SQL engine's ODBC layer: handle checks, posting
// diagnostics, the catch-all guard of every entry point, the state machine's
// routines and the handle routines that several entry points share.
#ifndef TW_SQLENGINE_ODBC_ODBC_INTERNAL_H
#define TW_SQLENGINE_ODBC_ODBC_INTERNAL_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <exception>
#include <mutex>
#include <new>

#include "support/tw_diag.h"
#include "support/tw_node.h"
#include "tw/engine_handles.h"

#define TW_ODBC_API extern "C" __attribute__((visibility("default")))

namespace tw::odbc {

// The handle behind an ODBC handle when its tag is the expected one, else null.
inline engine_environment* as_env(SQLHANDLE h) {
  auto* e = static_cast<engine_environment*>(h);
  return e != nullptr && e->tag == ENGINE_TAG_ENVIRONMENT ? e : nullptr;
}
inline engine_connection* as_dbc(SQLHANDLE h) {
  auto* c = static_cast<engine_connection*>(h);
  return c != nullptr && c->tag == ENGINE_TAG_CONNECTION ? c : nullptr;
}
inline engine_statement* as_stmt(SQLHANDLE h) {
  auto* s = static_cast<engine_statement*>(h);
  return s != nullptr && s->tag == ENGINE_TAG_STATEMENT ? s : nullptr;
}
inline engine_descriptor* as_desc(SQLHANDLE h) {
  auto* d = static_cast<engine_descriptor*>(h);
  return d != nullptr && d->tag == ENGINE_TAG_DESCRIPTOR ? d : nullptr;
}

// Posts one record with the return code set first: -1 for an error, 1 for a
// warning (class "01"). The message is posted as text, never as a format.
// odbc_origin selects the class origin "ODBC 3.0" instead of "ISO 9075".
void post(ErrorHeader* errors, const char* sqlstate, const char* message,
          bool odbc_origin = false) noexcept;
// "HY000" "General error: <detail>".
void post_general(ErrorHeader* errors, const char* detail) noexcept;

// Runs an entry point's work: no exception leaves it. Out of memory posts
// "HY001", any other failure "HY000" with its text, on the given header.
template <class Work>
SQLRETURN guarded(ErrorHeader* errors, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    post(errors, "HY001", "Memory allocation error");
  } catch (const std::exception& e) {
    post_general(errors, e.what());
  } catch (...) {
    post_general(errors, "Internal Error");
  }
  return SQL_ERROR;
}

// SetupErrorHeader(errors, 0) without the call when no record is held, the
// case of nearly every call in a fetch loop: the same fields cleared.
inline void clear_diagnostics(ErrorHeader* errors) {
  if (errors == nullptr || errors->first != nullptr) {
    SetupErrorHeader(errors, 0);
    return;
  }
  errors->dynamic_function_code = 0;
  errors->return_code = 0;
  errors->record_count = 0;
  errors->last = nullptr;
  errors->row_count = 0;
}

// The states of an open cursor in which the state machine lets the call
// through and moves nothing, told by one compare: SQLFetch and
// SQLFetchScroll after a first fetch (S6), SQLGetData after a fetch (S6, or
// S7 after SQLExtendedFetch). Any other state takes stmt_state_transition.
inline bool fetching_state(const engine_statement* s) { return s->state == ENGINE_S6; }
inline bool fetched_state(const engine_statement* s) {
  return static_cast<uint32_t>(s->state - ENGINE_S6) <= ENGINE_S7 - ENGINE_S6;
}

// State machine: mode 0 checks and never changes a state, mode 1 moves.
constexpr int32_t kCheck = 0;
constexpr int32_t kMove = 1;
int32_t env_state_transition(int32_t mode, engine_environment* env, int32_t api,
                             int32_t argument);
int32_t stmt_state_transition(int32_t mode, engine_statement* stmt, int32_t api,
                              int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0);
int32_t desc_state_transition(int32_t mode, engine_descriptor* desc, int32_t api,
                              int32_t argument, int32_t implicit);

// The engine function table of a new connection, on its pool; null when
// memory runs out.
engine_function_table* make_function_table(tw_mem_handle* pool);

// Handle routines (handles.cc).
SQLRETURN free_statement(engine_statement* stmt, bool move_state);
// 0 stored, 1 stored the nearest value the engine takes, -1 not a field.
int32_t apply_statement_attribute(engine_statement* stmt, SQLINTEGER attribute,
                                  SQLPOINTER value);

// SQLGetInfo's answer for a connection, also reached through the engine
// function table as _callback_get_info.
SQLRETURN get_info(engine_connection* connection, SQLUSMALLINT type, SQLPOINTER value,
                   SQLSMALLINT size, SQLSMALLINT* length);
SQLRETURN _callback_get_info(engine_connection* connection, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT size, SQLSMALLINT* length);

// The marker an IPD record's value holds while SQLPutData is pending.
inline Value* pending_value() { return reinterpret_cast<Value*>(static_cast<intptr_t>(-1)); }

// Statement attribute ids that live in statement fields, shared by the
// connection template and the statement call.
bool is_template_attribute(SQLINTEGER attribute);

// Parses run one at a time in the process (the parse trees' nodes come from
// the process-wide node cache); every sql92_parse and sql92_dump holds this.
std::mutex& parse_mutex();

// Frees the statement's parse tree and its plans (the preparation memory)
// and clears the pointers into them; descriptors and the memory of the last
// execution stay.
void free_statement_plans(engine_statement* stmt);

// Drops the statement's text: its parse tree, its plans (the preparation
// memory) and the IRD that described them. The statement is left without a
// text, as before its first preparation.
void drop_statement_text(engine_statement* stmt);

// Catalog function results (catalog_functions.cc): release_cat_func closes
// the iterator and ends the sort of the statement's catalog result;
// fetch_catalog fetches its next row by the row_fetcher contract;
// fill_catalog_functions puts the information schema's set-up calls in the
// engine function table.
void release_cat_func(engine_statement* stmt);
int32_t fetch_catalog(engine_statement* stmt, int32_t orientation, int32_t offset);
void fill_catalog_functions(engine_function_table* table);

// Sets a descriptor record's type (concise, verbose or C type code) and the
// fields that follow from it.
void set_record_type(engine_descriptor_record& r, int32_t code);

}  // namespace tw::odbc

extern "C" {
int32_t dbc_state_transition(int32_t mode, engine_connection* connection, int32_t api,
                             int32_t argument);
int32_t init_env(engine_environment* env);
int32_t init_dbc(engine_connection* dbc);
int32_t init_stmt(engine_statement* stmt, engine_connection* source);
int32_t init_desc(engine_descriptor* desc);
int32_t term_env(engine_environment* env);
int32_t term_dbc(engine_connection* dbc);
int32_t term_stmt(engine_statement* stmt);
int32_t term_desc(engine_descriptor* desc);
int32_t LocalSQLAllocDesc(engine_connection* dbc, engine_statement* stmt,
                          engine_descriptor** out, int32_t implicit);
int32_t LocalFreeDesc(engine_descriptor* desc);
void setup_descriptor_defaults(engine_descriptor* desc, int32_t type);
int32_t create_pd(engine_descriptor* desc);
void release_pd(engine_descriptor* desc);
void release_exec(engine_statement* stmt);
int32_t free_pd(engine_descriptor* desc);
int32_t expand_desc(engine_descriptor* desc, int32_t number, int32_t extra);
int32_t contract_desc(engine_descriptor* desc, int32_t number, int32_t extra);
void trim_desc(engine_descriptor* desc);
void create_bookmark_field(engine_descriptor* desc);
void set_bookmark_record(engine_descriptor_record* record);
const char* get_type_name(int32_t sql_type);
int32_t get_display_size(int32_t sql_type, int32_t size);
int32_t get_octet_length(int32_t sql_type, int32_t size);
// Statement preparation and execution.
int32_t load_first_exec(engine_statement* stmt);
int32_t load_next_exec(engine_statement* stmt);
int32_t load_first_sub_exec(engine_statement* stmt, Node* select);
void release_exec_private(engine_statement* stmt);
int32_t fetch_positioned(engine_statement* stmt, int32_t orientation, int32_t offset);
// SQLGetData's work after the state check: "HY090" for a negative buffer
// length, "07009" for the bookmark column while bookmarks are off, else the
// next piece of the column in the C type (SQL_ARD_TYPE: the type bound in the
// ARD), continuing where the previous call on the column stopped.
SQLRETURN _SQLGetData(engine_statement* stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                      SQLLEN buffer_length, SQLLEN* indicator);
// Descriptor population from the current plan.
int32_t populate_ird(engine_statement* stmt, Node* plan);
int32_t populate_ipd(engine_statement* stmt, Node* plan);
void reset_ird(engine_statement* stmt);
void release_ird(engine_statement* stmt);
// The names a select-list expression shows: column, table and the parts of
// a column reference's qualifier; NULL when it has none.
const char* get_column_name_from_expr(const Node* node);
const char* get_table_from_expr(const Node* node);
const char* get_schema_from_expr(const Node* node);
const char* get_catalog_from_expr(const Node* node);
const char* get_link_from_expr(const Node* node);
// Whether a parameter of the SQL type may be bound to a buffer of the C
// type: 1 allowed, 0 refused.
int32_t check_ipd_type(int32_t sql_type, int32_t c_type);
void init_unixodbc_functions(engine_connection* dbc);
void term_unixodbc_functions(engine_connection* dbc);
}

#endif
