// Making the client's handles: SQLAllocHandle and SQLAllocHandleStd. An
// environment or connection is made on the client alone; a statement or
// descriptor is made on the server first and its record holds the server's
// handle.
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_ini.h"

// calloc leaves the fields not set here at zero or null. The record is not yet in the handle list;
// alloc_env adds it, and until then a plain free is enough to drop it.
extern "C" vabc_env* allocate_environment(void) {
  auto* env = static_cast<vabc_env*>(std::calloc(1, sizeof(vabc_env)));
  if (env == nullptr) return nullptr;
  std::memcpy(env->tag, VABC_ENV_TAG, 4);
  env->errors.handle_type = SQL_HANDLE_ENV;
  env->errors.current_record = -1;
  return env;
}

// Sets the connection's defaults and points it at its environment, but does not link it there or
// list it; alloc_dbc does both. Nothing is sent to a server.
extern "C" vabc_dbc* allocate_connection(vabc_env* env) {
  auto* dbc = static_cast<vabc_dbc*>(std::calloc(1, sizeof(vabc_dbc)));
  if (dbc == nullptr) return nullptr;
  std::memcpy(dbc->tag, VABC_DBC_TAG, 4);
  dbc->environment = env;
  dbc->access_mode = SQL_MODE_READ_WRITE;
  dbc->async_enable = SQL_ASYNC_ENABLE_OFF;
  dbc->autocommit = SQL_AUTOCOMMIT_ON;
  dbc->connection_timeout = 0;
  dbc->login_timeout = 15;
  dbc->odbc_cursors = SQL_CUR_USE_DRIVER;
  dbc->packet_size = 0;
  dbc->param_count_support = -1;
  dbc->default_param_size = 255;
  dbc->option_bits = VABC_OPT_METADATABLOCKFETCH;
  dbc->max_bookmark_size = 32;
  dbc->net_rcvlowat = -1;
  dbc->net_rcvbuf = -1;
  dbc->net_sndbuf = -1;
  dbc->net_connect_retry_count = -1;
  dbc->errors.handle_type = SQL_HANDLE_DBC;
  dbc->errors.current_record = -1;
  // Fills profile_function and returns the library, which discard_connection has to give back
  // before it frees the record.
  dbc->installer_library = init_unixodbc_functions(&dbc->profile_function, nullptr);
  return dbc;
}

// The statement decides the kind: with one, the descriptor is marked as allocated automatically,
// without one as allocated by the application. The caller still has to set remote_desc and to link
// and list the record.
extern "C" vabc_desc* vabc_alloc_desc(vabc_dbc* dbc, vab_stmt* stmt) {
  auto* desc = static_cast<vabc_desc*>(std::calloc(1, sizeof(vabc_desc)));
  if (desc == nullptr) return nullptr;
  std::memcpy(desc->tag, VABC_DESC_TAG, 4);
  desc->connection = dbc;
  desc->array_size = 1;
  desc->rowset_size = 1;
  desc->bind_type = SQL_BIND_BY_COLUMN;
  desc->owning_statement = stmt;
  desc->alloc_type = stmt != nullptr ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
  desc->errors.handle_type = SQL_HANDLE_DESC;
  desc->errors.current_record = -1;
  return desc;
}

namespace {

// The section "odbc" of the odbc.ini file asks for tracing from the start.
void trace_from_settings(const char* path) {
  registry* reg = open_registry();
  if (reg == nullptr) return;
  set_config(reg, path);
  char value[20] = "";
  get_profile_string(reg, TW_REGISTRY_SQUARE, "odbc", "Trace", "", value, sizeof value);
  close_registry(reg);
  if (value[0] == '\0') return;
  char* end = nullptr;
  // Base 0 accepts decimal, octal and hexadecimal, so "1" and "0x1" both turn tracing on. "0",
  // "yes" and "1x" do not: the first is zero, and the others leave text behind the number.
  const unsigned long trace = std::strtoul(value, &end, 0);
  if (*end != '\0' || trace == 0) return;
  // The connection handle is null because this runs while an environment is being made, before it
  // can have a connection.
  vab_SQLSetConnectAttr(nullptr, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON), 0);
}

SQLRETURN alloc_env(SQLHANDLE* output) {
  // Logging is set up before the arguments are checked, so even a call that is then refused has
  // started it.
  early_log_start();
  char path[512] = "";
  uint32_t length = 0;
  if (choose_ini_source(nullptr, nullptr, path, sizeof path, &length, 0, nullptr) == 0 &&
      path[0] != '\0') {
    trace_from_settings(path);
  } else {
    std::strcpy(path, "Not_Found");
  }
  log_init("vevivuvizir.oze", path, 0);

  if (output == nullptr) return SQL_ERROR;  // no handle to hold a diagnostic
  vabc_env* env = allocate_environment();
  if (env == nullptr) return SQL_ERROR;
  // The handle is given out only once it is listed, because SQLAllocHandle checks an environment
  // against this list before it makes a connection on it. On failure nothing else hangs on the
  // record, so free is enough.
  if (add_handle_to_list(VABC_LIST_ENV, env) != 0) {
    std::free(env);
    return SQL_ERROR;
  }
  clear_error_list(&env->errors);
  env->cp_match = 0;
  // The version an application gets without choosing one; alloc_stmt sends it to the server with
  // each new statement.
  env->odbc_version = SQL_OV_ODBC3;
  env->output_nts = SQL_TRUE;
  *output = env;
  VABC_TRACE(VABLOG_DETAIL, "\tReturned handle = %p\n", static_cast<void*>(env));
  return SQL_SUCCESS;
}

// Frees a connection record that was never handed out.
void discard_connection(vabc_dbc* dbc) {
  // The library comes first, since its handle is stored in the record freed below. The caller must
  // already have unlinked the connection from its environment.
  term_unixodbc_functions(dbc->installer_library);
  clear_error_list(&dbc->errors);
  std::free(dbc);
}

// Errors are posted on the environment, because on failure there is no connection handle from
// which the application could read them.
SQLRETURN alloc_dbc(vabc_env* env, SQLHANDLE* output) {
  if (output == nullptr) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  vabc_dbc* dbc = allocate_connection(env);
  if (dbc == nullptr) {
    vabc_post(&env->errors, nullptr, 252, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  add_to_ll(VABC_LIST_DBC, &env->first_connection, dbc);
  if (add_handle_to_list(VABC_LIST_DBC, dbc) != 0) {
    // A connection the list does not know could never be freed: undone here.
    remove_from_ll(VABC_LIST_DBC, &env->first_connection, dbc);
    discard_connection(dbc);
    vabc_post(&env->errors, nullptr, 253, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  *output = dbc;
  VABC_TRACE(VABLOG_DETAIL, "\tReturned handle = %p\n", static_cast<void*>(dbc));
  return SQL_SUCCESS;
}

// Frees the records of a statement that is not yet linked anywhere.
void discard_statement(vab_stmt* stmt, vabc_desc** descs, int made) {
  // Only the first made entries are valid: if the third descriptor cannot be allocated, made is 2
  // and entries 0 and 1 are freed.
  for (int i = 0; i < made; ++i) {
    clear_error_list(&descs[i]->errors);
    std::free(descs[i]);
  }
  clear_error_list(&stmt->errors);
  std::free(stmt);
}

// Works in three stages: the server makes the statement and names its four descriptors, the client
// allocates its own records, and only then are these linked and listed. Keeping the linking last
// means that a failed allocation has only to free memory.
SQLRETURN alloc_stmt(vabc_dbc* dbc, SQLHANDLE* output) {
  uint32_t remote = 0;
  // A connection without an environment is treated as ODBC 3.
  const int version = dbc->environment != nullptr ? dbc->environment->odbc_version : SQL_OV_ODBC3;
  const int rc = sql_alloc_handle(dbc->rpc_link, version, SQL_HANDLE_STMT, dbc->remote_dbc, &remote);
  if (rc != SQL_SUCCESS) {
    // Called to record the error on the connection; its result is not needed, since the call fails
    // with the server's code either way.
    vabc_exchange_failed(&dbc->errors, dbc, rc);
    return static_cast<SQLRETURN>(rc);
  }

  // The order must match slots below: entry i here fetches the server handle that is stored in the
  // descriptor put into slots[i]. Swapping two entries in one array alone would pair a client
  // descriptor with the wrong server descriptor.
  static const int32_t kDescAttrs[4] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC,
                                        SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC};
  uint32_t remote_descs[4] = {};
  for (int i = 0; i < 4; ++i) {
    const int got = sql_get_stmt_attr_handle(dbc->rpc_link, remote, kDescAttrs[i], &remote_descs[i]);
    // The session is gone, and the server's statement with it.
    if (vabc_exchange_failed(&dbc->errors, dbc, got)) return SQL_ERROR;
  }

  vab_stmt* stmt = allocate_statement(dbc);
  if (stmt == nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  // A size of 0 on the connection means nothing to inherit, and the statement's flag stays clear.
  if (dbc->block_fetch_size > 0) {
    stmt->flags |= VAB_STMT_BLOCK_SIZE_SET;
    stmt->block_fetch_size = dbc->block_fetch_size;
    VABC_TRACE(VABLOG_DETAIL, "\tInherited block fetch size %ld from dbc\n",
               static_cast<long>(dbc->block_fetch_size));
  }
  stmt->remote_stmt = remote;
  stmt->errors.handle_type = SQL_HANDLE_STMT;

  vabc_desc* descs[4] = {};
  for (int i = 0; i < 4; ++i) {
    descs[i] = vabc_alloc_desc(dbc, stmt);
    if (descs[i] == nullptr) {
      // i is the number of descriptors made so far, and none is linked yet, so freeing them with
      // the statement undoes everything on the client.
      discard_statement(stmt, descs, i);
      vabc_post(&dbc->errors, dbc, 254, nullptr, "HY013", "Memory Management Error");
      return SQL_ERROR;
    }
  }

  add_to_ll(VABC_LIST_STMT, &dbc->first_statement, stmt);
  void** slots[4] = {&stmt->apd, &stmt->ard, &stmt->ipd, &stmt->ird};
  for (int i = 0; i < 4; ++i) {
    descs[i]->remote_desc = remote_descs[i];
    add_to_ll(VABC_LIST_DESC, &dbc->first_descriptor, descs[i]);
    add_handle_to_list(VABC_LIST_DESC, descs[i]);
    *slots[i] = descs[i];
  }
  if (add_handle_to_list(VABC_LIST_STMT, stmt) != 0) {
    // An unlisted statement would fail every later check and could not be
    // released at disconnect: its records are taken back.
    remove_from_ll(VABC_LIST_STMT, &dbc->first_statement, stmt);
    // Each descriptor has to leave both the connection's chain and the handle list before
    // discard_statement frees it, or these would keep pointers to freed memory.
    for (vabc_desc* d : descs) {
      remove_from_ll(VABC_LIST_DESC, &dbc->first_descriptor, d);
      remove_handle_from_list(VABC_LIST_DESC, d);
    }
    discard_statement(stmt, descs, 4);
    vabc_post(&dbc->errors, dbc, 255, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  *output = stmt;

  if ((dbc->option_bits & VABC_OPT_METADATA_ID_IDENTIFIERS) != 0) {
    // Runs after the handle is handed out, so a server that merely refuses the attribute costs a
    // log line and the call still succeeds.
    const int set = sql_set_stmt_attr_integer(dbc->rpc_link, remote, SQL_ATTR_METADATA_ID, SQL_TRUE, 0);
    if (set != SQL_SUCCESS && set != SQL_SUCCESS_WITH_INFO) {
      log_msg("Failed to set SQL_ATTR_METADATA_ID to SQL_TRUE\n");
      // The handle is the application's already: the lost link is a warning.
      if (vabc_exchange_failed(&dbc->errors, dbc, set)) return SQL_SUCCESS_WITH_INFO;
    }
  }
  return SQL_SUCCESS;
}

// Makes a descriptor the application asked for, owned by no statement, which is why
// vabc_alloc_desc gets a null one. As with a statement, the server's handle comes first and the
// client's record then stores it.
SQLRETURN alloc_desc(vabc_dbc* dbc, SQLHANDLE* output) {
  uint32_t remote = 0;
  const int rc = sql_alloc_handle(dbc->rpc_link, 0, SQL_HANDLE_DESC, dbc->remote_dbc, &remote);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    vabc_exchange_failed(&dbc->errors, dbc, rc);
    return static_cast<SQLRETURN>(rc);
  }
  vabc_desc* desc = vabc_alloc_desc(dbc, nullptr);
  if (desc == nullptr) {
    vabc_post(&dbc->errors, dbc, 256, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  desc->remote_desc = remote;
  add_to_ll(VABC_LIST_DESC, &dbc->first_descriptor, desc);
  if (add_handle_to_list(VABC_LIST_DESC, desc) != 0) {
    // Undoes the link made just above, so that the connection's chain does not keep a pointer to
    // the freed record.
    remove_from_ll(VABC_LIST_DESC, &dbc->first_descriptor, desc);
    clear_error_list(&desc->errors);
    std::free(desc);
    vabc_post(&dbc->errors, dbc, 257, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  *output = desc;
  return SQL_SUCCESS;
}

}  // namespace

// Checks the parent handle, then passes to the function for the type: an environment has no
// parent, a connection needs an environment, and statements and descriptors need a connection. A
// parent's old errors are cleared only after its check, since before that the pointer may not be a
// record at all.
extern "C" SQLRETURN vab_SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input,
                                        SQLHANDLE* output) {
  VABC_TRACE(VABLOG_ENTRY, "SQLAllocHandle(%d, %p, %p)\n", handle_type, input,
             static_cast<void*>(output));
  // The range test works because ODBC numbers the four types in a row: environment 1, connection
  // 2, statement 3, descriptor 4.
  if (handle_type < SQL_HANDLE_ENV || handle_type > SQL_HANDLE_DESC) {
    VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_ERROR (invalid handle type)\n");
    return SQL_ERROR;
  }
  if (handle_type == SQL_HANDLE_ENV) {
    const SQLRETURN rc = alloc_env(output);
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_ERROR (no environment made)\n");
      return rc;
    }
  } else if (handle_type == SQL_HANDLE_DBC) {
    if (vabc_chk_handle(VABC_LIST_ENV, input) != 0) {
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_INVALID_HANDLE\n");
      return SQL_INVALID_HANDLE;
    }
    auto* env = static_cast<vabc_env*>(input);
    clear_error_list(&env->errors);
    const SQLRETURN rc = alloc_dbc(env, output);
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=%d\n", rc);
      return rc;
    }
  } else {
    if (vabc_chk_handle(VABC_LIST_DBC, input) != 0) {
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_INVALID_HANDLE\n");
      return SQL_INVALID_HANDLE;
    }
    auto* dbc = static_cast<vabc_dbc*>(input);
    clear_error_list(&dbc->errors);
    if (output == nullptr) {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "HY009", "Invalid use of null pointer");
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_ERROR (null output handle)\n");
      return SQL_ERROR;
    }
    *output = SQL_NULL_HANDLE;
    // Statements and descriptors are made on the server, so a connection that is allocated but not
    // connected is refused. The output is already null here, so the caller is not left with a
    // stale handle.
    if (dbc->rpc_link == nullptr) {
      vabc_post(&dbc->errors, dbc, 0, nullptr, "08003", "Connection does not exist");
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=SQL_ERROR (not RPC connected)\n");
      return SQL_ERROR;
    }
    const SQLRETURN rc =
        handle_type == SQL_HANDLE_STMT ? alloc_stmt(dbc, output) : alloc_desc(dbc, output);
    // SQL_SUCCESS_WITH_INFO also leaves here: alloc_stmt returns it with a valid handle in output
    // when the link is lost while the metadata option is being set.
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle()=%d\n", rc);
      return rc;
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLAllocHandle(%d,%p,%p)=%d\n", handle_type, input, *output, 0);
  return SQL_SUCCESS;
}

VABC_API SQLRETURN SQL_API
SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  return vab_SQLAllocHandle(HandleType, InputHandle, OutputHandle);
}

VABC_API SQLRETURN SQL_API
SQLAllocHandleStd(SQLSMALLINT fHandleType, SQLHANDLE hInput, SQLHANDLE* phOutput) {
  SQLRETURN rc = vab_SQLAllocHandle(fHandleType, hInput, phOutput);
  // Only a new environment gets the extra step of declaring ODBC 3, and the result of that step
  // becomes the result of the call. Other handle types behave just as in SQLAllocHandle.
  if (fHandleType == SQL_HANDLE_ENV && rc == SQL_SUCCESS) {
    rc = vab_SQLSetEnvAttr(*phOutput, SQL_ATTR_ODBC_VERSION,
                           reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  return rc;
}
