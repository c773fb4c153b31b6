// The engine's handles: making and destroying environments, connections,
// statements and descriptors (SQLAllocHandle, SQLFreeHandle, SQLFreeStmt and
// their internal routines). Each handle is a node on its parent's pool and
// owns a pool of its own under the parent's, so freeing a handle frees
// everything below it.
#include <cstring>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/executor/replication.h"
#include "sqlengine/multiplexer/schema_store.h"
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_constr.h"
#include "support/tw_cursor_name.h"
#include "support/tw_node.h"
#include "support/tw_registry.h"
#include "support/tw_statement_poll.h"
#include "support/tw_string.h"
#include "support/tw_trace.h"

namespace tw::odbc {

// Builds, resets and destroys the four kinds of handle and posts their diagnostics. The
// SQLAllocHandle entry points lock the parent and go through alloc_handle to one routine for each
// type, which makes the node, its pool and its error header and undoes them if a later step fails.
// The free routines ask the state machine first, then tear down contents, pool and node in that
// order. Except for the environment, a node lies in its parent's pool, so it outlives the release
// of its own pool and must be freed separately. Statements hang on a list in their connection,
// which free_statement and free_desc walk.
void post(ErrorHeader* errors, const char* sqlstate, const char* message,
          bool odbc_origin) noexcept {
  if (errors == nullptr) return;
  // The first two characters of the state decide the return code: "01004" gives
  // SQL_SUCCESS_WITH_INFO, while "HY001" gives SQL_ERROR.
  SetReturnCode(errors, std::strncmp(sqlstate, "01", 2) == 0 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
  // The message travels as an argument of "%s", so a percent sign inside it is not read as a
  // format.
  PostError(errors, odbc_origin ? TW_DIAG_ORIGIN_ODBC3 : 0, 0, nullptr, 0, 0,
            odbc_origin ? "ODBC 3.0" : "ISO 9075", sqlstate, "%s", message);
}

void post_general(ErrorHeader* errors, const char* detail) noexcept {
  if (errors == nullptr) return;
  SetReturnCode(errors, SQL_ERROR);
  PostError(errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
}

namespace {

// There is no parent whose error header could take a diagnostic, so each failure here is a bare
// SQL_ERROR.
SQLRETURN alloc_env(SQLHANDLE* out) {
  if (out == nullptr) return SQL_ERROR;
  *out = nullptr;
  odbc_thread_init(1);
  tw_mem_trace_init();
  tw_mem_handle* pool = tw_mem_alloc_handle(nullptr);
  if (pool == nullptr) return SQL_ERROR;
  // The environment's node lies in its own pool, unlike the other handles, so releasing the pool
  // frees the node as well.
  auto* e = static_cast<engine_environment*>(
      newNode(sizeof(engine_environment), ENGINE_TAG_ENVIRONMENT, pool));
  if (e == nullptr) {
    tw_mem_release_handle(pool);
    return SQL_ERROR;
  }
  e->pool = pool;
  e->output_nts = 1;
  e->registry = open_registry();
  init_env(e);
  // Both results are tested together after init_env, which returns 1 even without an error header.
  // The registry has to be closed on its own before the pool goes.
  if (e->registry == nullptr || e->errors == nullptr) {
    if (e->registry != nullptr) close_registry(e->registry);
    tw_mem_release_handle(pool);
    return SQL_ERROR;
  }
  *out = e;
  SetupErrorHeader(e->errors, 0);
  env_state_transition(kMove, e, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_ENV);
  return SQL_SUCCESS;
}

// Serves both SQLFreeHandle and a connection that alloc_dbc could not finish, so smx may still be
// null here.
void release_connection(engine_connection* c) {
  if (c->smx != nullptr) SMXClose(c->smx);
  c->smx = nullptr;
  term_dbc(c);
  // The connection's node lies in the environment's pool. That pool is fetched while the node is
  // still valid, and the node is given back last.
  tw_mem_handle* env_pool = c->env->pool;
  tw_mem_release_handle(c->pool);
  c->tag = 0;
  tw_mem_free(env_pool, c);
}

SQLRETURN alloc_dbc(engine_environment* e, SQLHANDLE* out) {
  SetupErrorHeader(e->errors, 0);
  if (out == nullptr) {
    post(e->errors, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  *out = nullptr;
  auto* c = static_cast<engine_connection*>(
      newNode(sizeof(engine_connection), ENGINE_TAG_CONNECTION, e->pool));
  if (c == nullptr) {
    post(e->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  c->pool = tw_mem_alloc_handle(e->pool);
  c->env = e;
  // A hidden statement that holds the connection's statement options; init_stmt copies them from
  // it into each statement made by alloc_stmt.
  engine_statement* t = nullptr;
  if (c->pool != nullptr) {
    t = static_cast<engine_statement*>(newNode(sizeof(engine_statement), ENGINE_TAG_STATEMENT, c->pool));
  }
  if (t == nullptr) {
    if (c->pool != nullptr) tw_mem_release_handle(c->pool);
    tw_mem_free(e->pool, c);
    post(e->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  t->dbc = c;
  t->env = e;
  // The null source asks for the built-in defaults. This runs before init_dbc has set auto_ipd and
  // async_enable, which does no harm to real statements: they take these two from the connection
  // and not from the template.
  init_stmt(t, nullptr);
  c->statement_template = t;
  // The two calls report failure in opposite ways, init_dbc with 0 and SMXOpen with non-zero. If
  // init_dbc fails, SMXOpen is not called.
  if (init_dbc(c) == 0 || SMXOpen(c, &c->smx, nullptr, nullptr) != 0) {
    release_connection(c);
    // Posted on the environment, because the connection's own error header has just gone with it.
    post(e->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  if (dbc_state_transition(kMove, c, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC) != 0) {
    release_connection(c);
    return SQL_ERROR;
  }
  *out = c;
  return SQL_SUCCESS;
}

SQLRETURN alloc_stmt(engine_connection* c, SQLHANDLE* out) {
  SetupErrorHeader(c->errors, 0);
  if (out == nullptr) {
    post(c->errors, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  *out = nullptr;
  auto* s = static_cast<engine_statement*>(
      newNode(sizeof(engine_statement), ENGINE_TAG_STATEMENT, c->pool));
  if (s == nullptr) {
    post(c->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // The pool, dbc and env must be set before init_stmt, which makes the error header only when it
  // finds both a pool and an environment.
  s->pool = tw_mem_alloc_handle(c->pool);
  s->dbc = c;
  s->env = c->env;
  if (s->pool == nullptr) {
    tw_mem_free(c->pool, s);
    post(c->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  init_stmt(s, c);
  // The descriptors are made before the state moves, so that a failure here
  // leaves the connection's counts untouched.
  engine_descriptor** slots[] = {&s->ard_implicit, &s->apd_implicit, &s->ird, &s->ipd};
  // Runs parallel to slots: 10010 goes with ard_implicit, 10011 with apd_implicit, 10012 with ird
  // and 10013 with ipd. Changing the order of one array means changing the other.
  const int32_t types[] = {10010, 10011, 10012, 10013};
  bool ok = s->errors != nullptr;
  for (int i = 0; ok && i < 4; ++i) {
    if (LocalSQLAllocDesc(c, s, slots[i], 1) != 0) {
      ok = false;
      break;
    }
    setup_descriptor_defaults(*slots[i], types[i]);
    // The ird gets no record pool at this point; setup_descriptor_defaults has marked it as not
    // populated.
    if (types[i] != 10012 && create_pd(*slots[i]) != 0) ok = false;
  }
  if (!ok) {
    for (engine_descriptor** d : slots) {
      // Slots the loop never reached, or whose allocation failed, are still null, because
      // LocalSQLAllocDesc sets its output only on success.
      if (*d != nullptr) LocalFreeDesc(*d);
    }
    term_stmt(s);
    tw_mem_release_handle(s->pool);
    tw_mem_free(c->pool, s);
    // LocalSQLAllocDesc may already have posted on the connection, so the header is set up afresh
    // before the one message for the caller.
    SetupErrorHeader(c->errors, 0);
    post(c->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // The current pointers start at the statement's own descriptors. The implicit ones are kept
  // apart so that free_desc can put them back when an application descriptor goes away.
  s->ard = s->ard_implicit;
  s->apd = s->apd_implicit;
  s->ird_current = s->ird;
  s->ipd_current = s->ipd;
  // A template size of 0 means none was chosen and becomes 1, so neither size starts at zero.
  s->ard->array_size = c->template_row_array_size != 0 ? c->template_row_array_size : 1;
  s->ard->rowset_size = c->template_rowset_size != 0 ? c->template_rowset_size : 1;
  // The connection's replication file is read while its list is empty; a
  // file that cannot be used fails the allocation (its diagnostic is on the
  // connection), so that no change reaches only one copy.
  if (c->replication == nullptr) {
    SetupErrorHeader(c->errors, 0);
    if (init_replication(s) != 0) {
      // All four descriptors exist by now, so no null test is needed. The statement is not yet on
      // the connection's list, so there is nothing to unlink either.
      for (engine_descriptor** d : slots) LocalFreeDesc(*d);
      term_stmt(s);
      tw_mem_release_handle(s->pool);
      tw_mem_free(c->pool, s);
      return SQL_ERROR;
    }
  }
  stmt_state_transition(kMove, s, SQL_API_SQLALLOCHANDLE);
  // Linked in at the head and only after the last step that can fail, so a walk over the list
  // meets no half-built statement.
  s->next = c->statements;
  c->statements = s;
  *out = s;
  return SQL_SUCCESS;
}

SQLRETURN alloc_desc(engine_connection* c, SQLHANDLE* out) {
  SetupErrorHeader(c->errors, 0);
  if (out == nullptr) {
    post(c->errors, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  *out = nullptr;
  engine_descriptor* d = nullptr;
  // No post here, since LocalSQLAllocDesc has already put its diagnostic on the connection.
  if (LocalSQLAllocDesc(c, nullptr, &d, 0) != 0) return SQL_ERROR;
  // An application descriptor may later serve as ARD or APD; setup_descriptor_defaults treats
  // 10010 and 10011 alike apart from the stored type. With implicit at 0 the allocation type
  // becomes SQL_DESC_ALLOC_USER.
  setup_descriptor_defaults(d, 10011);
  if (create_pd(d) != 0) {
    LocalFreeDesc(d);
    // create_pd posted its error on the descriptor, which has just been freed, so the error is
    // posted again where the caller can still read it.
    post(c->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  *out = d;
  return SQL_SUCCESS;
}

SQLRETURN free_env(engine_environment* e) {
  SetupErrorHeader(e->errors, 0);
  // Asked before anything is torn down, so a refusal leaves the environment whole.
  if (env_state_transition(kMove, e, SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV) != 0) return SQL_ERROR;
  term_env(e);
  close_registry(e->registry);
  // The node lies inside this pool, so the pointer is copied out and the tag cleared before the
  // release; afterwards e must not be touched.
  tw_mem_handle* pool = e->pool;
  e->tag = 0;
  tw_mem_release_handle(pool);
  thread_term(1);
  tw_mem_trace_term();
  return SQL_SUCCESS;
}

SQLRETURN free_dbc(engine_connection* c) {
  SetupErrorHeader(c->errors, 0);
  if (dbc_state_transition(kMove, c, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DBC) != 0) return SQL_ERROR;
  release_connection(c);
  return SQL_SUCCESS;
}

SQLRETURN free_desc(engine_descriptor* d) {
  SetupErrorHeader(d->errors, 0);
  // Implicit descriptors live and die with their statement, which still points to them.
  if (d->implicit != 0) {
    post(d->errors, "HY017", "Invalid use of a automatically allocated descriptor handle");
    return SQL_ERROR;
  }
  // Statements that use it as their ARD or APD fall back to their own.
  for (engine_statement* s = d->dbc->statements; s != nullptr; s = s->next) {
    // The two tests are independent because one descriptor can be a statement's ARD and APD at
    // once. This must come before the free, or the statements would keep a dangling pointer.
    if (s->ard == d) s->ard = s->ard_implicit;
    if (s->apd == d) s->apd = s->apd_implicit;
  }
  LocalFreeDesc(d);
  return SQL_SUCCESS;
}

}  // namespace

// With move_state false the state machine is not asked, and nothing here can refuse the free. With
// it true, a refused check returns SQL_ERROR and leaves the statement in place.
SQLRETURN free_statement(engine_statement* s, bool move_state) {
  engine_connection* c = s->dbc;
  SetupErrorHeader(s->errors, 0);
  if (move_state) {
    if (stmt_state_transition(kCheck, s, SQL_API_SQLFREEHANDLE) != 0) return SQL_ERROR;
    stmt_state_transition(kMove, s, SQL_API_SQLFREEHANDLE);
  }
  release_exec(s);
  // Only the statement's own descriptors are freed. s->ard and s->apd may point to application
  // descriptors, which belong to the connection and can be in use by other statements.
  for (engine_descriptor* d : {s->apd_implicit, s->ipd, s->ard_implicit, s->ird}) {
    if (d != nullptr) {
      release_pd(d);
      LocalFreeDesc(d);
    }
  }
  term_stmt(s);
  // Walks the links rather than the nodes, so removing the head needs no special case. It has to
  // run before the node is freed, since the next link is inside it.
  for (engine_statement** p = &c->statements; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  tw_mem_release_handle(s->pool);
  s->tag = 0;
  tw_mem_free(c->pool, s);
  return SQL_SUCCESS;
}

}  // namespace tw::odbc

using namespace tw::odbc;

extern "C" {

int32_t init_env(engine_environment* e) {
  e->errors = CreateErrorHeader(e->pool, e);
  // Stands for no version chosen yet; SQLAllocHandleStd replaces it with SQL_OV_ODBC3.
  e->odbc_version = -1;
  e->connection_count = 0;
  return 1;
}

// Needs c->pool and c->env to be set. It runs through all its steps and tests the allocations once
// at the end, so after a 0 any of them may be missing and the caller must release the connection.
int32_t init_dbc(engine_connection* c) {
  c->errors = CreateErrorHeader(c->pool, c->env);
  c->state = 0;
  c->statement_count = 0;
  c->statements = nullptr;
  c->async_enable = 0;
  c->auto_ipd = 1;
  c->access_mode = 0;
  c->autocommit = 1;
  c->connection_timeout = 0;
  c->current_catalog = string_duplicate("", c->pool);
  c->login_timeout = 0;
  c->metadata_id = 0;
  c->odbc_cursors = SQL_CUR_USE_DRIVER;
  c->packet_size = 0;
  c->quiet_mode = 0;
  c->trace = 0;
  c->translate_option = 0;
  c->txn_isolation = SQL_TXN_SERIALIZABLE;
  c->attributes = static_cast<con_str*>(tw_mem_alloc(c->pool, sizeof(con_str)));
  if (c->attributes != nullptr) init_con_str(c->attributes);
  c->replication = nullptr;
  c->replication_file[0] = '\0';
  c->functions = make_function_table(c->pool);
  init_unixodbc_functions(c);
  // Comes after init_unixodbc_functions because nothing else in this routine sets
  // get_private_profile_string. The registry belongs to the environment, so each new connection
  // hands its own pointer to the same registry.
  set_ini_function(c->env->registry, c->get_private_profile_string);
  return c->errors != nullptr && c->current_catalog != nullptr && c->attributes != nullptr &&
                 c->functions != nullptr
             ? 1
             : 0;
}

// Works in two ways: a null source gives the built-in defaults, used for the template, and a
// connection as source copies the options from its template. The fields after the branch are reset
// in both cases.
int32_t init_stmt(engine_statement* s, engine_connection* source) {
  if (s->pool != nullptr && s->env != nullptr) s->errors = CreateErrorHeader(s->pool, s->env);
  if (source == nullptr) {
    s->concurrency = SQL_CONCUR_READ_ONLY;
    s->cursor_scrollable = SQL_NONSCROLLABLE;
    s->cursor_sensitivity = SQL_INSENSITIVE;
    s->cursor_type = SQL_CURSOR_FORWARD_ONLY;
    s->fetch_bookmark_ptr = nullptr;
    s->keyset_size = 0;
    s->max_length = 0;
    s->max_rows = 0;
    s->noscan = 0;
    s->query_timeout = 0;
    s->simulate_cursor = 0;
    s->use_bookmarks = 0;
    s->retrieve_data = SQL_RD_ON;
    engine_connection* c = s->dbc;
    s->enable_auto_ipd = c != nullptr ? c->auto_ipd : 0;
    s->async_enable = c != nullptr ? c->async_enable : 0;
    s->metadata_id = c != nullptr ? c->metadata_id : 0;
  } else {
    const engine_statement* t = source->statement_template;
    s->concurrency = t->concurrency;
    s->cursor_scrollable = t->cursor_scrollable;
    s->cursor_sensitivity = t->cursor_sensitivity;
    s->cursor_type = t->cursor_type;
    s->fetch_bookmark_ptr = t->fetch_bookmark_ptr;
    s->keyset_size = t->keyset_size;
    s->max_length = t->max_length;
    s->max_rows = t->max_rows;
    s->metadata_id = t->metadata_id;
    s->noscan = t->noscan;
    s->query_timeout = t->query_timeout;
    s->retrieve_data = t->retrieve_data;
    s->simulate_cursor = t->simulate_cursor;
    s->use_bookmarks = t->use_bookmarks;
    // These two follow the connection's present settings, while the other options, metadata_id
    // among them, come from the template.
    s->enable_auto_ipd = source->auto_ipd;
    s->async_enable = source->async_enable;
  }
  s->row_number = 0;
  s->in_extended_fetch = 0;
  s->parse = nullptr;
  s->exec_pool = nullptr;
  s->async_thread = nullptr;
  s->async_semaphore_start = nullptr;
  s->async_semaphore_done = nullptr;
  return 1;
}

// Returns 1 even when no error header could be made; LocalSQLAllocDesc tests d->errors itself.
int32_t init_desc(engine_descriptor* d) {
  d->errors = CreateErrorHeader(d->pool, d->env);
  return 1;
}

int32_t term_env(engine_environment* e) {
  // No null test is needed, as alloc_env never hands out an environment without an error header.
  FreeErrorHeader(e->errors);
  e->errors = nullptr;
  return 1;
}

int32_t term_dbc(engine_connection* c) {
  term_unixodbc_functions(c);
  if (c->errors != nullptr) FreeErrorHeader(c->errors);
  c->errors = nullptr;
  return 1;
}

int32_t term_stmt(engine_statement* s) {
  // The name is taken out while the statement and its name are still there, and clearing the flag
  // keeps a second call from removing it again.
  if (s->has_cursor_name != 0) {
    remove_cursor_name(s, s->cursor_name);
    s->has_cursor_name = 0;
  }
  // The statement's text (its parse tree and plans) and the memory of its
  // last execution; its descriptors are gone already.
  free_statement_plans(s);
  if (s->exec_pool != nullptr) tw_mem_release_handle(s->exec_pool);
  s->exec_pool = nullptr;
  if (s->errors != nullptr) FreeErrorHeader(s->errors);
  s->errors = nullptr;
  return 1;
}

int32_t term_desc(engine_descriptor* d) {
  if (d->errors != nullptr) FreeErrorHeader(d->errors);
  d->errors = nullptr;
  return 1;
}

// Returns 0, or -1 with the diagnostic on the connection. Implicit descriptors too are taken from
// the connection's pool and not the statement's, so releasing a statement's pool does not free
// them; each needs its own LocalFreeDesc. The statement is null for application descriptors.
int32_t LocalSQLAllocDesc(engine_connection* c, engine_statement* s, engine_descriptor** out,
                          int32_t implicit) {
  SetupErrorHeader(c->errors, 0);
  auto* d = static_cast<engine_descriptor*>(
      newNode(sizeof(engine_descriptor), ENGINE_TAG_DESCRIPTOR, c->pool));
  if (d == nullptr) {
    post(c->errors, "HY001", "Memory allocation error");
    return -1;
  }
  d->pool = tw_mem_alloc_handle(c->pool);
  d->dbc = c;
  d->env = c->env;
  d->stmt = s;
  if (d->pool != nullptr) init_desc(d);
  if (d->pool == nullptr || d->errors == nullptr) {
    if (d->pool != nullptr) tw_mem_release_handle(d->pool);
    tw_mem_free(c->pool, d);
    post(c->errors, "HY001", "Memory allocation error");
    return -1;
  }
  d->implicit = implicit;
  *out = d;
  desc_state_transition(kMove, d, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DESC, implicit);
  return 0;
}

int32_t LocalFreeDesc(engine_descriptor* d) {
  // Null and a node without the descriptor tag are refused with -2 before anything is released.
  if (d == nullptr || d->tag != ENGINE_TAG_DESCRIPTOR) return -2;
  SetupErrorHeader(d->errors, 0);
  term_desc(d);
  tw_mem_handle* parent = d->dbc->pool;
  tw_mem_release_handle(d->pool);
  d->tag = 0;
  tw_mem_free(parent, d);
  return 0;
}

// d->implicit must be set beforehand, because the allocation type is derived from it. Type 10011
// with implicit 1 gives SQL_DESC_ALLOC_AUTO, and with implicit 0 SQL_DESC_ALLOC_USER.
void setup_descriptor_defaults(engine_descriptor* d, int32_t type) {
  d->array_size = 1;
  d->rowset_size = 1;
  d->array_status_ptr = nullptr;
  d->bind_offset_ptr = nullptr;
  d->rows_processed_ptr = nullptr;
  d->bind_type = 0;
  d->count = 0;
  d->desc_type = type;
  d->populated = 1;
  if (type == 10010 || type == 10011) {
    d->alloc_type = d->implicit != 0 ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
  } else if (type == 10012) {
    d->alloc_type = SQL_DESC_ALLOC_AUTO;
    d->populated = 0;
  } else if (type == 10013) {
    d->alloc_type = SQL_DESC_ALLOC_AUTO;
  }
}

// Drops the old records and starts an empty set in a new pool, so it serves for first creation as
// well as for SQL_UNBIND and SQL_RESET_PARAMS. On failure the old records are gone all the same.
int32_t create_pd(engine_descriptor* d) {
  release_pd(d);
  d->record_pool = tw_mem_alloc_handle(d->pool);
  if (d->record_pool == nullptr) {
    post(d->errors, "HY001", "Memory allocation error");
    return -1;
  }
  d->count = 0;
  return 0;
}

// free_pd runs while the record pool still exists. Clearing the pointers afterwards keeps a later
// call from releasing the same pool twice; create_pd also calls this on descriptors that have no
// records yet.
void release_pd(engine_descriptor* d) {
  free_pd(d);
  if (d->record_pool != nullptr) tw_mem_release_handle(d->record_pool);
  d->record_pool = nullptr;
  d->records = nullptr;
  d->count = 0;
}

// Declared inside the extern "C" block so that the definition further down, which stands outside
// it, keeps C linkage.
SQLRETURN SQL_API SQLAllocHandleStd(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);

}  // extern "C"

namespace {

SQLRETURN alloc_handle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* out) {
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLAllocHandle( %i, %h, %p )",
              static_cast<int>(type), input, static_cast<void*>(out));
  SQLRETURN rc = SQL_ERROR;
  ErrorHeader* errors = nullptr;
  switch (type) {
    case SQL_HANDLE_ENV:
      // There is no error header yet to hand to guarded, so exceptions are caught here and become
      // SQL_ERROR.
      try {
        rc = alloc_env(out);
      } catch (...) {
        rc = SQL_ERROR;
      }
      break;
    case SQL_HANDLE_DBC: {
      engine_environment* e = as_env(input);
      if (e == nullptr) return SQL_INVALID_HANDLE;
      errors = e->errors;
      rc = guarded(errors, [&] { return alloc_dbc(e, out); });
      break;
    }
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC: {
      engine_connection* c = as_dbc(input);
      if (c == nullptr) return SQL_INVALID_HANDLE;
      errors = c->errors;
      rc = guarded(errors, [&] { return type == SQL_HANDLE_STMT ? alloc_stmt(c, out) : alloc_desc(c, out); });
      break;
    }
    default:
      return SQL_ERROR;
  }
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLAllocHandle() returns %e, OutputHandlePtr = %*h",
                static_cast<int>(rc), static_cast<void*>(out));
  } else {
    log_message(__FILE__, __LINE__, TW_TRACE_ERROR, "SQLAllocHandle() returns %e", static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

TW_ODBC_API SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* out) {
  // The new handle does not exist yet, so the lock is taken on its parent: the connection for
  // statements and descriptors, the environment otherwise.
  const entry_lock entry(type == SQL_HANDLE_STMT || type == SQL_HANDLE_DESC ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, input);
  return alloc_handle(type, input, out);
}

TW_ODBC_API SQLRETURN SQL_API SQLAllocHandleStd(SQLSMALLINT type, SQLHANDLE input,
                                                SQLHANDLE* out) {
  const entry_lock entry(type == SQL_HANDLE_STMT || type == SQL_HANDLE_DESC ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, input);
  const SQLRETURN rc = alloc_handle(type, input, out);
  // On success *out is known to be set, since alloc_env fails on a null output pointer. The
  // version is stored both in the environment and in its error header, which keeps its own copy.
  if (type == SQL_HANDLE_ENV && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
    auto* e = static_cast<engine_environment*>(*out);
    e->odbc_version = SQL_OV_ODBC3;
    e->errors->odbc_version = SQL_OV_ODBC3;
  }
  return rc;
}

TW_ODBC_API SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV: {
      engine_environment* e = as_env(handle);
      if (e == nullptr) return SQL_INVALID_HANDLE;
      return guarded(e->errors, [&] { return free_env(e); });
    }
    case SQL_HANDLE_DBC: {
      engine_connection* c = as_dbc(handle);
      if (c == nullptr) return SQL_INVALID_HANDLE;
      // Declared outside the inner block so that the lock is dropped before forget_connection
      // runs. By then the connection has been freed, so c may serve as a value but must not be
      // followed.
      SQLRETURN rc = SQL_ERROR;
      {
        const entry_lock entry(SQL_HANDLE_DBC, handle);
        rc = guarded(c->errors, [&] { return free_dbc(c); });
      }
      if (SQL_SUCCEEDED(rc)) forget_connection(c);
      return rc;
    }
    case SQL_HANDLE_STMT: {
      const entry_lock entry(SQL_HANDLE_STMT, handle);
      engine_statement* s = as_stmt(handle);
      if (s == nullptr) return SQL_INVALID_HANDLE;
      return guarded(s->errors, [&] { return free_statement(s, true); });
    }
    case SQL_HANDLE_DESC: {
      const entry_lock entry(SQL_HANDLE_DESC, handle);
      engine_descriptor* d = as_desc(handle);
      if (d == nullptr) return SQL_INVALID_HANDLE;
      return guarded(d->errors, [&] { return free_desc(d); });
    }
    default:
      return SQL_ERROR;
  }
}

TW_ODBC_API SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  // SQLFreeHandle makes a second entry_lock on the same handle while this one is still held, so
  // the two nest.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return guarded(s->errors, [&]() -> SQLRETURN {
    SetupErrorHeader(s->errors, 0);
    // The state is only checked here and moved at the end, so an option that fails midway leaves
    // the state where it was.
    if (stmt_state_transition(kCheck, s, SQL_API_SQLFREESTMT, option) != 0) return SQL_ERROR;
    switch (option) {
      case SQL_CLOSE:
        release_exec(s);
        break;
      case SQL_UNBIND:
        // This empties the current ARD, which may be an application descriptor; other statements
        // using it lose their bindings too.
        if (create_pd(s->ard) != 0) return SQL_ERROR;
        break;
      case SQL_RESET_PARAMS:
        if (create_pd(s->apd) != 0) return SQL_ERROR;
        break;
      default:
        post(s->errors, "HY092", "Option type out of range");
        return SQL_ERROR;
    }
    return stmt_state_transition(kMove, s, SQL_API_SQLFREESTMT, option) != 0 ? SQL_ERROR : SQL_SUCCESS;
  });
}
