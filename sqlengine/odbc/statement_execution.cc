// Statement preparation and execution: SQLPrepare, SQLExecDirect and
// SQLExecute through the SQL compiler and the executor's entry,
// SQLMoreResults over a text of several statements, SQLNumResultCols and
// SQLRowCount; moving through a statement's plan list (load_first_exec,
// load_next_exec, load_first_sub_exec), releasing an execution's results
// (release_exec) and the row dispatcher fetch_positioned.
//
// A statement text lives on the statement's preparation memory
// (prepare_pool): the parse tree and every plan, which stay from one
// preparation to the next, so a prepared statement runs any number of times.
// Each execution's run-time state lives on exec_pool, made when the
// execution starts and released with its results by release_exec.
#include <cstring>
#include <string>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/compiler/validator.h"
#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_value.h"
#include "tw/plan_records.h"

namespace tw::odbc {

std::mutex& parse_mutex() {
  static std::mutex m;
  return m;
}

void free_statement_plans(engine_statement* s) {
  if (s->parse != nullptr) sql92_free_handle(s->parse);
  s->parse = nullptr;
  if (s->prepare_pool != nullptr) tw_mem_release_handle(s->prepare_pool);
  s->prepare_pool = nullptr;
  s->exec_list = nullptr;
  s->exec = nullptr;
  s->run = nullptr;
}

void drop_statement_text(engine_statement* s) {
  release_ird(s);
  free_statement_plans(s);
  s->result_count = 0;
  s->results_pending = 0;
}

namespace {

void post_hy001(engine_statement* s) { post(s->errors, "HY001", "Memory allocation error"); }

// Posts "HY000" with native error 10000, as the plan-list loader reports.
int32_t post_load_error(engine_statement* s, const char* detail) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 10000, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
  return -1;
}

int32_t plan_kind(const void* plan) { return plan != nullptr ? static_cast<const Node*>(plan)->kind : 0; }

// The failure moves of the three calls that take or run a text.
void fail_move(engine_statement* s, int32_t api) {
  if (api == SQL_API_SQLPREPARE) {
    stmt_state_transition(kMove, s, api, 0);
  } else {
    stmt_state_transition(kMove, s, api, 0, 0);
  }
}

// A statement that failed must say why: when a storage target or provider
// refused it without posting anything, a general error is posted.
void post_unexplained_failure(engine_statement* s) {
  if (s->errors == nullptr || s->errors->record_count != 0) return;
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s",
            "the storage target refused the statement without giving a reason");
}

// Parses and validates a statement text into the statement's plan list and
// makes its first plan current (SQLPrepare and SQLExecDirect alike). On a
// failure the failure move is applied and the statement is left without a
// text; the result is then SQL_ERROR.
SQLRETURN take_text(engine_statement* s, SQLCHAR* text, SQLINTEGER length, int32_t api) {
  if (text == nullptr) {
    post(s->errors, "HY009", "Invalid use of null pointer");
    fail_move(s, api);
    return SQL_ERROR;
  }
  if (length < 0 && length != SQL_NTS) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    fail_move(s, api);
    return SQL_ERROR;
  }
  const int32_t refused = api == SQL_API_SQLPREPARE ? stmt_state_transition(kCheck, s, api, 1)
                                                    : stmt_state_transition(kCheck, s, api, 1, 0);
  if (refused != 0) return SQL_ERROR;
  const char* chars = reinterpret_cast<const char*>(text);
  std::string copy = length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  tw_mem_handle* pool = tw_mem_alloc_handle(s->pool);
  sql92_handle* parse = pool != nullptr ? sql92_alloc_handle(pool) : nullptr;
  if (parse == nullptr) {
    if (pool != nullptr) tw_mem_release_handle(pool);
    post_hy001(s);
    fail_move(s, api);
    return SQL_ERROR;
  }
  release_exec(s);
  drop_statement_text(s);
  s->prepare_pool = pool;
  s->parse = parse;
  int32_t parsed = 0;
  {
    std::lock_guard<std::mutex> lock(parse_mutex());
    parsed = sql92_parse(parse, copy.data(), 0, nullptr);
  }
  if (parsed != TW_SQL92_PARSE_OK) {
    SetReturnCode(s->errors, SQL_ERROR);
    PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
              sql92_geterror(parse));
    fail_move(s, api);
    drop_statement_text(s);
    return SQL_ERROR;
  }
  if (sql92_validate(s) != 0 || load_first_exec(s) != 0) {
    post_unexplained_failure(s);
    fail_move(s, api);
    drop_statement_text(s);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN prepare(engine_statement* s, SQLCHAR* text, SQLINTEGER length) {
  SetupErrorHeader(s->errors, 0);
  if (take_text(s, text, length, SQL_API_SQLPREPARE) != SQL_SUCCESS) return SQL_ERROR;
  if (stmt_state_transition(kMove, s, SQL_API_SQLPREPARE, 1) != 0) {
    drop_statement_text(s);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Settles data at execution and runs the current plan; the moves are those
// of the calling function (SQLExecDirect or SQLExecute). A failed direct
// execution leaves the statement without its text.
SQLRETURN execute_current(engine_statement* s, int32_t api) {
  const bool direct = api == SQL_API_SQLEXECDIRECT;
  auto fail = [&] {
    post_unexplained_failure(s);
    stmt_state_transition(kMove, s, api, 0, 0);
    if (direct) {
      release_exec(s);
      drop_statement_text(s);
    }
    return SQL_ERROR;
  };
  SQLPOINTER token = nullptr;
  if (check_for_data_at_exec(s, &token) != 0) return fail();
  if (token != nullptr) {
    stmt_state_transition(kMove, s, api, 1, 1);
    return SQL_NEED_DATA;
  }
  s->param_set_index = 0;
  s->row_count = 0;
  const int32_t rc = initialise_exec(s);
  if (rc != 0 && rc != 1) return fail();
  if (stmt_state_transition(kMove, s, api, 1, 0) != 0) {
    if (direct) {
      release_exec(s);
      drop_statement_text(s);
    }
    return SQL_ERROR;
  }
  return static_cast<SQLRETURN>(rc);
}

SQLRETURN exec_direct(engine_statement* s, SQLCHAR* text, SQLINTEGER length) {
  SetupErrorHeader(s->errors, 0);
  if (take_text(s, text, length, SQL_API_SQLEXECDIRECT) != SQL_SUCCESS) return SQL_ERROR;
  return execute_current(s, SQL_API_SQLEXECDIRECT);
}

SQLRETURN execute(engine_statement* s) {
  SetupErrorHeader(s->errors, 0);
  // The state is asked first: a refused call leaves an open cursor and its
  // results as they were.
  if (stmt_state_transition(kCheck, s, SQL_API_SQLEXECUTE, 1, 0) != 0) return SQL_ERROR;
  if (s->exec == nullptr) {
    post(s->errors, "HY010", "Function sequence error");
    return SQL_ERROR;
  }
  release_exec(s);
  return execute_current(s, SQL_API_SQLEXECUTE);
}

SQLRETURN more_results(engine_statement* s) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLMORERESULTS, 0, 0, 0, 0) != 0) return SQL_ERROR;
  const statement_list* list = s->exec_list;
  if (plan_kind(s->run) == TW_PLAN_CATALOG_RESULT || list == nullptr || list->cursor == nullptr) {
    stmt_state_transition(kMove, s, SQL_API_SQLMORERESULTS, 1, 1, 1, 1);
    return SQL_NO_DATA;
  }
  release_exec(s);
  const int32_t loaded = load_next_exec(s);
  if (loaded == -1) {
    stmt_state_transition(kMove, s, SQL_API_SQLMORERESULTS, 0, 0, 0, 0);
    return SQL_ERROR;
  }
  s->param_set_index = 0;
  s->row_count = 0;
  if (initialise_exec(s) == -1) {
    stmt_state_transition(kMove, s, SQL_API_SQLMORERESULTS, 0, 0, 0, 0);
    return SQL_ERROR;
  }
  stmt_state_transition(kMove, s, SQL_API_SQLMORERESULTS, 1, s->exec_list->cursor == nullptr ? 1 : 0,
                        s->rs != nullptr ? 1 : 0, 0);
  return static_cast<SQLRETURN>(loaded);
}

SQLRETURN num_result_cols(engine_statement* s, SQLSMALLINT* count) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLNUMRESULTCOLS) != 0) return SQL_ERROR;
  if (count != nullptr) *count = s->ird_current->count;
  return SQL_SUCCESS;
}

SQLRETURN row_count(engine_statement* s, SQLLEN* count) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLROWCOUNT) != 0) return SQL_ERROR;
  if (count != nullptr) {
    const int32_t kind = plan_kind(s->exec);
    *count = kind == 0 || kind == TW_PLAN_SELECT ? -1 : s->row_count;
  }
  return SQL_SUCCESS;
}

// Describes the plan that has just become current.
int32_t describe_current(engine_statement* s, bool every_kind) {
  release_ird(s);
  auto* plan = static_cast<Node*>(s->exec);
  const int32_t kind = plan->kind;
  if ((kind == TW_PLAN_SELECT || kind == TW_PLAN_PROCEDURE) && populate_ird(s, plan) == -1) return -1;
  switch (kind) {
    case TW_PLAN_SELECT:
    case TW_PLAN_PROCEDURE:
    case TW_PLAN_INSERT:
    case TW_PLAN_DELETE:
    case TW_PLAN_UPDATE:
    case TW_PLAN_UPDATE_POSITIONED:
      return populate_ipd(s, plan);
    default:
      return every_kind ? populate_ipd(s, plan) : 0;
  }
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

extern "C" {

int32_t load_first_exec(engine_statement* s) {
  statement_list* list = s->exec_list;
  s->row_count = 0;
  s->results_pending = s->result_count;
  ListEntry* first = list != nullptr ? ListFirst(list->plans) : nullptr;
  if (list != nullptr) list->cursor = first;
  if (first == nullptr) return post_load_error(s, "null list in load_first_exec()");
  s->exec = ListData(first);
  list->cursor = ListNext(first);
  if (s->exec == nullptr) return post_load_error(s, "null data in load_next_exec()");
  return describe_current(s, true);
}

int32_t load_next_exec(engine_statement* s) {
  statement_list* list = s->exec_list;
  if (list == nullptr || list->cursor == nullptr) return SQL_NO_DATA;
  s->exec = ListData(list->cursor);
  list->cursor = ListNext(list->cursor);
  if (s->exec == nullptr) return post_load_error(s, "null data in load_next_exec()");
  return describe_current(s, false);
}

int32_t load_first_sub_exec(engine_statement* s, Node* select) {
  s->results_pending = s->result_count;
  return populate_ird(s, select) == -1 ? -1 : 0;
}

void release_exec_private(engine_statement* s) {
  void* run = s->run;
  switch (plan_kind(run)) {
    case TW_PLAN_SELECT:
      release_exec_select(static_cast<select_plan*>(run), s);
      reset_ird(s);
      break;
    case TW_PLAN_PROCEDURE:
      reset_ird(s);
      break;
    case TW_PLAN_CATALOG_RESULT:
      release_cat_func(s);
      break;
    default:
      break;
  }
  if (s->sort != nullptr) {
    SORTend(s->sort);
    s->sort = nullptr;
    if (s->sort_record != nullptr && s->exec_pool != nullptr) tw_mem_free(s->exec_pool, s->sort_record);
    s->sort_record = nullptr;
  }
  if (s->rs != nullptr) RSRelease(s->rs);
  s->rs = nullptr;
  s->row_number = 0;
}

void release_exec(engine_statement* s) {
  release_at_exec_values(s);
  engine_descriptor* ipd = s->ipd_current;
  if (s->parse != nullptr && ipd != nullptr && ipd->records != nullptr) {
    const int32_t last = s->parse->parameter_count < ipd->count ? s->parse->parameter_count : ipd->count;
    for (int32_t i = 1; i <= last; ++i) {
      engine_descriptor_record& r = ipd->records[i];
      if (r.value != nullptr && r.value != pending_value()) release_value(ipd->record_pool, r.value);
      r.value = nullptr;
    }
  }
  release_exec_private(s);
  // The run node is a plan, or lies on the execution's memory that goes now.
  s->run = nullptr;
  if (s->exec_pool != nullptr) tw_mem_release_handle(s->exec_pool);
  s->exec_pool = nullptr;
}

int32_t fetch_positioned(engine_statement* s, int32_t orientation, int32_t offset) {
  s->getdata_column = 0;
  void* run = s->run;
  if (plan_kind(run) == TW_PLAN_SELECT) {
    row_fetcher fetcher = static_cast<select_plan*>(run)->fetcher;
    return fetcher != nullptr ? fetcher(s, orientation, offset) : -1;
  }
  if (plan_kind(run) == TW_PLAN_CATALOG_RESULT) return fetch_catalog(s, orientation, offset);
  // Procedure calls bring their fetchers with them.
  return -1;
}

}  // extern "C"

TW_ODBC_API SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return prepare(s, text, length); });
}

TW_ODBC_API SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return exec_direct(s, text, length); });
}

TW_ODBC_API SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return execute(s); });
}

TW_ODBC_API SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return more_results(s); });
}

TW_ODBC_API SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return num_result_cols(s, count); });
}

TW_ODBC_API SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return row_count(s, count); });
}
