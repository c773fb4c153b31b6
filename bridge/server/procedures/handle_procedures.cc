// Allocation and release of the session's handles, and the release of
// everything a client leaves behind when its session ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs.h"
#include "bridge/server/vabs_handles.h"
#include "bridge/server/vabs_paths.h"

namespace {

// Wipes as many bytes as the tags written at allocation, so that a freed record no longer carries
// the mark of a live one.
void clear_tag(void* record) { std::memset(record, 0, 4); }

// Releases the server side of an environment only; the driver environment must be dealt with
// beforehand. The handle is withdrawn before the memory is freed, so that no identifier can lead
// to a dead record.
void free_env(vabs_env* env) {
  clear_error_list(&env->errors);
  vabs_withdraw_handle(env);
  clear_tag(env);
  std::free(env);
}

// Takes a connection out of its environment's singly linked list. Walking the address of each
// link, not the nodes, lets the head and a middle entry be removed by the same assignment. False
// means that the connection was not in the list.
bool unlink_connection(connection_t* dbc) {
  for (connection_t** at = &dbc->env->first_connection; *at != nullptr; at = &(*at)->next) {
    if (*at == dbc) {
      *at = dbc->next;
      return true;
    }
  }
  return false;
}

// Drops the records still hanging on a connection whose driver connection is
// gone (the driver manager dropped its statements and descriptors with it),
// so that nothing stays reachable through it; then the connection itself.
void free_connection(connection_t* dbc) {
  // The loop always takes the head and relies on a successful removal to move descriptors on to
  // the next record. The driver handle is nulled first because it is already gone and must not be
  // used again.
  while (vabs_desc* d = dbc->descriptors) {
    d->driver_desc = SQL_NULL_HDESC;
    // A result other than null from a removal means that it failed, here and in the statement loop
    // below.
    if (find_descriptor_in_list(dbc, nullptr, d, SQL_NULL_HDESC, VABS_LIST_REMOVE) != nullptr) {
      VABS_TRACE(VABLOG_DETAIL, "Failed to cleanup descriptor %p\n", static_cast<void*>(d));
      dbc->descriptors = d->next;  // never loop on it
    }
  }
  while (vab_stmt* s = dbc->statements) {
    s->driver_stmt = SQL_NULL_HSTMT;
    // As with descriptors, a failed removal steps past the record, which keeps the loop finite at
    // the price of leaving that record allocated.
    if (find_statement_in_list(dbc, s, SQL_NULL_HSTMT, VABS_LIST_REMOVE) != nullptr) {
      VABS_TRACE(VABLOG_DETAIL, "Failed to cleanup statement %p\n", static_cast<void*>(s));
      dbc->statements = s->next;
    }
  }
  clear_error_list(&dbc->errors);
  vabs_withdraw_handle(dbc);
  clear_tag(dbc);
  std::free(dbc);
}

// Starts logging, creates the driver manager's environment, then the server record that wraps it,
// and registers the session-end cleanup. The client gets the issued identifier, never a pointer or
// a driver handle.
int16_t alloc_env(RPCHandle* h, int32_t version, uint32_t* made) {
  early_log_start();
  log_init("twvabserver.log", vabs_settings_file(), 0);
  uint32_t flags = 0;
  get_flags_from_registry(&flags);
  // Connection pooling is a setting of the whole process, made on a null environment handle, and
  // ODBC wants it in place before the environment that will use it is allocated. A failure is only
  // traced, since the session works without pooling.
  if ((flags & 0x800u) != 0) {
    const SQLRETURN rc = SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                                       reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                                       SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(rc)) VABS_TRACE(VABLOG_DETAIL, "\tFailed to turn conenction pooling on\n");
  }
  // The environment is always a new one of the driver manager: nothing the
  // client sends is taken as a driver handle.
  SQLHENV driver_env = SQL_NULL_HENV;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &driver_env);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (drivers SQLAllocHandleSQLAllocEnv failed)\n",
               "sql_alloc_handle", rc);
    return rc;
  }
  // calloc leaves the list heads and flags at zero, so only fields with another starting value
  // need to be set below.
  auto* env = static_cast<vabs_env*>(std::calloc(1, sizeof(vabs_env)));
  const uint32_t id = env != nullptr ? vabs_issue_handle(VABS_TYPE_ENV, env) : 0;
  // An identifier of 0 covers both failures, no memory and no handle issued. Freeing a null
  // pointer does nothing, so one path undoes both, and the driver environment is released so that
  // it does not leak.
  if (id == 0) {
    std::free(env);
    SQLFreeHandle(SQL_HANDLE_ENV, driver_env);
    *made = 0;
    return SQL_ERROR;
  }
  std::memcpy(env->tag, VABS_ENV_TAG, 4);
  env->errors.handle_type = SQL_HANDLE_ENV;
  env->errors.current_record = -1;
  env->driver_env = driver_env;
  env->odbc_version = version;
  env->rpc = h;
  // From here on the end of the RPC session releases whatever the client has not freed itself.
  RPCRegisterTerminateFn(h, vabs_session_end, nullptr);
  *made = id;
  return rc;
}

// Allocates the driver connection first and the server record second, then links the record at the
// head of the environment's list, where vabs_cleanup will find it. Old errors on the environment
// are cleared first, so that it afterwards describes this call only.
int16_t alloc_dbc(uint32_t input, uint32_t* made) {
  vabs_env* env = vabs_env_of(input);
  if (env == nullptr) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_INVALID_HANDLE (Invalid environment handle)\n",
               "sql_alloc_handle");
    return SQL_INVALID_HANDLE;
  }
  clear_error_list(&env->errors);
  SQLHDBC driver_dbc = SQL_NULL_HDBC;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env->driver_env, &driver_dbc);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (SQLAllocHandle() failed for connection)\n",
               "sql_alloc_handle", rc);
    return rc;
  }
  // No driver may show a dialog on the server.
  SQLSetConnectAttr(driver_dbc, SQL_ATTR_QUIET_MODE, nullptr, 0);
  auto* dbc = static_cast<connection_t*>(std::calloc(1, sizeof(connection_t)));
  const uint32_t id = dbc != nullptr ? vabs_issue_handle(VABS_TYPE_DBC, dbc) : 0;
  if (id == 0) {
    std::free(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, driver_dbc);
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (Memory allocation for connection_t failed)\n",
               "sql_alloc_handle");
    // The connection record does not exist, so the error is posted on the environment, the handle
    // on which the client will look for it.
    return vabs_post(VABS_TYPE_ENV, env, "ISO 9075", "HY001", 0, "Memory allocation error");
  }
  std::memcpy(dbc->tag, VABS_DBC_TAG, 4);
  dbc->errors.handle_type = SQL_HANDLE_DBC;
  dbc->errors.current_record = -1;
  dbc->default_param_size = 255;
  dbc->driver_dbc = driver_dbc;
  dbc->env = env;
  // The link to the old head is set before the head is replaced; the other way round, the
  // connections already in the list would be lost.
  dbc->next = env->first_connection;
  env->first_connection = dbc;
  *made = id;
  return rc;
}

// Allocates a driver statement and has find_statement_in_list create the record that wraps it on
// the connection. If no record can be made, the driver statement is freed again.
int16_t alloc_stmt(uint32_t input, uint32_t* made) {
  connection_t* dbc = vabs_dbc_of(input);
  if (dbc == nullptr) {
    VABS_TRACE(VABLOG_EXIT, "-sql_alloc_handle()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  clear_error_list(&dbc->errors);
  SQLHSTMT driver_stmt = SQL_NULL_HSTMT;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc->driver_dbc, &driver_stmt);
  if (!SQL_SUCCEEDED(rc)) return rc;
  vab_stmt* stmt = find_statement_in_list(dbc, nullptr, driver_stmt, VABS_LIST_CREATE);
  if (stmt == nullptr) {
    // The diagnostics must be copied before the next line frees the driver statement they are read
    // from.
    load_sql_diags(VABS_TYPE_DBC, dbc, SQL_HANDLE_STMT, driver_stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, driver_stmt);
    return static_cast<int16_t>(set_return_code(&dbc->errors, SQL_ERROR));
  }
  *made = vabs_handle_of(stmt);
  return rc;
}

// Works like alloc_stmt for a descriptor the client allocates explicitly. When no record can be
// made, a memory error is posted on the connection.
int16_t alloc_desc(uint32_t input, uint32_t* made) {
  connection_t* dbc = vabs_dbc_of(input);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(&dbc->errors);
  SQLHDESC driver_desc = SQL_NULL_HDESC;
  const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DESC, dbc->driver_dbc, &driver_desc);
  if (!SQL_SUCCEEDED(rc)) return rc;
  vabs_desc* desc = find_descriptor_in_list(dbc, nullptr, nullptr, driver_desc, VABS_LIST_CREATE);
  if (desc == nullptr) {
    SQLFreeHandle(SQL_HANDLE_DESC, driver_desc);
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY001", 0, "Memory allocation error");
  }
  *made = vabs_handle_of(desc);
  return rc;
}

// Frees the driver environment first and the server record only if that succeeds. When the driver
// manager refuses, for instance because connections are still allocated, the client keeps a
// working handle and can read the reason from it.
int16_t free_env_handle(uint32_t handle) {
  vabs_env* env = vabs_env_of(handle);
  if (env == nullptr) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_INVALID_HANDLE\n", "sql_free_handle");
    return SQL_INVALID_HANDLE;
  }
  clear_error_list(&env->errors);
  const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env->driver_env);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s=%d (Failed to free ENV in driver)\n", "sql_free_handle", rc);
    return rc;
  }
  free_env(env);
  return rc;
}

// Releases a connection in a fixed order: driver handle, link in the environment's list, then the
// record with all that hangs on it. A refusal by the driver leaves everything as it was.
int16_t free_dbc_handle(uint32_t handle) {
  connection_t* dbc = vabs_dbc_of(handle);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(&dbc->errors);
  // The environment is checked because unlink_connection is about to walk its list through
  // dbc->env.
  if (vabs_chk_handle(VABS_TYPE_ENV, dbc->env) != 0) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 2,
                     "General error: Internal server error (sql_free_handle)");
  }
  const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc->driver_dbc);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (Failed to free DBC in driver)\n", "sql_free_handle", rc);
    return rc;
  }
  // Cleared at once, so that if the unlinking fails and the record stays, a later cleanup does not
  // free the driver handle a second time.
  dbc->driver_dbc = SQL_NULL_HDBC;
  if (!unlink_connection(dbc)) {
    return vabs_post(VABS_TYPE_DBC, dbc, "ISO 9075", "HY000", 6,
                     "General error: Consistency check error removing connection handle");
  }
  // Must come last and after the unlinking, because it frees the record and the environment's list
  // would otherwise point at released memory.
  free_connection(dbc);
  return rc;
}

// Frees the driver statement, then has the connection's list drop the record. The owning
// connection is checked before anything is released, since that list is needed for the second
// step.
int16_t free_stmt_handle(uint32_t handle) {
  vab_stmt* stmt = vabs_stmt_of(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(&stmt->errors);
  auto* dbc = static_cast<connection_t*>(stmt->connection);
  if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 2,
                     "General error: Internal server error (sql_free_handle)");
  }
  const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt->driver_stmt);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s=%d (Drivers SQLFreeHandle failed)\n", "sql_free_handle", rc);
    return rc;
  }
  stmt->driver_stmt = SQL_NULL_HSTMT;
  // A failed removal leaves the record in existence, so the error can still be posted on the
  // statement itself.
  if (find_statement_in_list(dbc, stmt, SQL_NULL_HSTMT, VABS_LIST_REMOVE) != nullptr) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 6,
                     "General error: Failed to remove statement");
  }
  return rc;
}

int16_t free_desc_handle(uint32_t handle) {
  vabs_desc* desc = vabs_desc_of(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(&desc->errors);
  // ODBC creates the implicit descriptors together with their statement and frees them with it.
  // They are refused here with HY017, before the driver is called.
  if (desc->owner != nullptr || desc->alloc_type == VABS_DESC_IMPLICIT) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (can't free implicit descriptor)\n",
               "sql_free_handle");
    return vabs_post(VABS_TYPE_DESC, desc, "ISO 9075", "HY017",0,
                     "Invalid use of an automatically allocated descriptor handle");
  }
  const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DESC, desc->driver_desc);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (Failed to free drivers DESC)\n", "sql_free_handle", rc);
    return rc;
  }
  desc->driver_desc = SQL_NULL_HDESC;
  if (find_descriptor_in_list(desc->connection, nullptr, desc, SQL_NULL_HDESC,
                              VABS_LIST_REMOVE) != nullptr) {
    return vabs_post(VABS_TYPE_DESC, desc, "ISO 9075", "HY000", 6,
                     "General error: Failed to remove descriptor");
  }
  return rc;
}

}  // namespace

// Dispatches on the handle type and traces the outcome. The input identifier names the parent, an
// environment for a connection and a connection for a statement or descriptor; it is not used for
// a new environment.
int16_t s_sql_alloc_handle(RPCHandle* h, int32_t version, int16_t type, uint32_t input,
                           uint32_t* made) {
  VABS_TRACE(VABLOG_ENTRY, "%s(%lu,%ld,%p,%p)\n", "sql_alloc_handle",
             static_cast<unsigned long>(version), static_cast<long>(type),
             reinterpret_cast<void*>(static_cast<uintptr_t>(input)), static_cast<void*>(made));
  int16_t rc = SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: rc = alloc_env(h, version, made); break;
    case SQL_HANDLE_DBC: rc = alloc_dbc(input, made); break;
    case SQL_HANDLE_STMT: rc = alloc_stmt(input, made); break;
    case SQL_HANDLE_DESC: rc = alloc_desc(input, made); break;
    default:
      VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (unknown Handle type)\n", "sql_alloc_handle");
      return SQL_ERROR;
  }
  VABS_TRACE(VABLOG_EXIT, "-%s(*O=%p)=%d\n", "sql_alloc_handle",
             reinterpret_cast<void*>(static_cast<uintptr_t>(*made)), rc);
  return rc;
}

// Dispatches on the handle type. Each branch looks the identifier up under that type, so the type
// and the identifier have to belong together.
int16_t s_sql_free_handle(int16_t type, uint32_t handle) {
  VABS_TRACE(VABLOG_ENTRY, "%s(%d,%p)\n", "sql_free_handle", type,
             reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
  int16_t rc = SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: rc = free_env_handle(handle); break;
    case SQL_HANDLE_DBC: rc = free_dbc_handle(handle); break;
    case SQL_HANDLE_STMT: rc = free_stmt_handle(handle); break;
    case SQL_HANDLE_DESC: rc = free_desc_handle(handle); break;
    default:
      VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (unknown handle type)\n", "sql_free_handle");
      return SQL_ERROR;
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_free_handle(...)=%d\n", rc);
  return rc;
}

// Used at the end of a session, when no client is left to report to, so failures are traced and
// the work goes on. It disconnects, rolls back if an open transaction stands in the way, and frees
// the driver connection.
void disconnect_from_driver(connection_t* dbc) {
  VABS_TRACE(VABLOG_DETAIL, "\tDisconnecting from driver with %p(%p)\n", static_cast<void*>(dbc),
             dbc->driver_dbc);
  SQLRETURN rc = SQLDisconnect(dbc->driver_dbc);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_DETAIL, "\tFailed SQLDisconnect(%p)=%d\n", dbc->driver_dbc, rc);
    SQLCHAR state[10] = {};
    SQLSMALLINT length = 0;
    // The state is read straight after the failed call, because the next ODBC call on this handle
    // would replace its diagnostics.
    rc = SQLGetDiagField(SQL_HANDLE_DBC, dbc->driver_dbc, 1, SQL_DIAG_SQLSTATE, state,
                         sizeof state, &length);
    if (!SQL_SUCCEEDED(rc)) {
      log_msg("\t\tno SQLSTATE available\n");
      log_msg("\t\tdo not know whether to roll back or not\n");
    } else if (std::strcmp(reinterpret_cast<char*>(state), "25000") == 0) {
      // An open transaction: it is rolled back, never left to the driver.
      rc = SQLEndTran(SQL_HANDLE_DBC, dbc->driver_dbc, SQL_ROLLBACK);
      if (SQL_SUCCEEDED(rc)) {
        VABS_TRACE(VABLOG_DETAIL, "\t\ttransaction rolled back\n");
      } else {
        VABS_TRACE(VABLOG_DETAIL, "\t\tSQLEndTran/ROLLBACK failed\n");
      }
      // The first attempt left the connection open because of the transaction, so after the
      // rollback it has to be repeated before the handle can be freed.
      SQLDisconnect(dbc->driver_dbc);
    }
  }
  rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc->driver_dbc);
  if (!SQL_SUCCEEDED(rc)) VABS_TRACE(VABLOG_DETAIL, "\tFailed SQLFreeHandle(%p)=%d\n", dbc->driver_dbc, rc);
  // Nulled whether or not the free succeeded, so the driver handle is not used again through this
  // record.
  dbc->driver_dbc = SQL_NULL_HDBC;
}

// Tears down one environment from the bottom up: each connection with its statements and
// descriptors, then the driver environment, then the record. The driver manager does not free an
// environment that still has connections, hence the order.
void vabs_cleanup(vabs_env* env) {
  for (connection_t* dbc = env->first_connection; dbc != nullptr;) {
    // The link is saved now because free_connection releases the memory it is stored in.
    connection_t* next = dbc->next;
    if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
      VABS_TRACE(VABLOG_DETAIL, "\tvabs_cleanup() - Invalid DBC %p - already freed?",
                 static_cast<void*>(dbc));
      break;  // its links cannot be trusted
    }
    // A connection whose driver handle is already gone, as after a free that failed halfway, skips
    // the driver and only has its records dropped.
    if (dbc->driver_dbc != SQL_NULL_HDBC) disconnect_from_driver(dbc);
    free_connection(dbc);
    dbc = next;
  }
  // The connections were freed without being unlinked one by one, so the head is cleared to leave
  // no pointer to them.
  env->first_connection = nullptr;
  if (env->driver_env != SQL_NULL_HENV) {
    VABS_TRACE(VABLOG_DETAIL, "\tFreeing driver environment %p\n", env->driver_env);
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env->driver_env);
    if (!SQL_SUCCEEDED(rc)) {
      VABS_TRACE(VABLOG_DETAIL, "\tFailed SQLFreeHandle(%p)=%d\n", env->driver_env, rc);
    }
  }
  VABS_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "-vabs_cleanup(%p)\n", static_cast<void*>(env));
  free_env(env);
}

// Every environment the client left goes, not only the newest: a connection
// of an older one would otherwise keep its transaction open.
void vabs_session_end(void*) {
  VABS_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "vabs_cleanup(%p)\n", static_cast<void*>(nullptr));
  // The flags are read at the start but used only in the last step, which closes the log for a
  // multiprocess server after everything has been traced.
  uint32_t flags = 0;
  get_flags_from_registry(&flags);
  // The list is a separate vector of record pointers, so the environments can be withdrawn and
  // freed while it is being walked.
  const std::vector<void*> envs = vabs_live_records(VABS_TYPE_ENV);
  if (envs.empty()) {
    VABS_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "-vabs_cleanup() - ENV handle already freed\n");
  }
  for (void* env : envs) vabs_cleanup(static_cast<vabs_env*>(env));
  // Whatever is still named now was reachable from no environment: an
  // inconsistency, said where the operator sees it.
  size_t left = 0;
  // Adds up the live records of all four types, ENV to DESC. After a complete cleanup the sum is 0
  // and nothing is printed.
  for (int type = VABS_TYPE_ENV; type <= VABS_TYPE_DESC; ++type) left += vabs_live_records(type).size();
  if (left != 0) std::fprintf(stderr, "vabs_cleanup: %zu handles still live at the session's end\n", left);
  if ((flags & VABS_FLAG_MULTIPROCESS) != 0) log_close();
}
