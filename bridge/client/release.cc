// Releasing the client's handles: SQLFreeHandle and the helpers that
// SQLFreeStmt and SQLDisconnect share with it. A statement or a user
// descriptor is freed on the server first; when the server refuses, the
// client's record stays as it was.
#include <cstdlib>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"
#include "bridge/common/vab_ini.h"

namespace {

// Takes a record off the handle list; a failure is posted on the record.
bool unlisted(int32_t type, const char* name, void* handle, error_list* errors, const vabc_dbc* dbc) {
  // Zero means the record was on the list. On false the callers return before std::free, so a
  // record that could not be taken off keeps its memory and can carry the posted error.
  const int32_t removed = remove_handle_from_list(type, handle);
  if (removed == 0) return true;
  vabc_post(errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
            "General error: remove_handle_from_list(%s,%p)=%d", name, handle, removed);
  return false;
}

// A user descriptor about to be freed no longer serves any statement of its
// connection: each it served as ARD or APD has its own implicit one back,
// so that a later descriptor made at the freed address is never taken for it.
void give_back_implicit(vabc_dbc* dbc, const vabc_desc* desc) {
  for (vab_stmt* stmt = dbc->first_statement; stmt != nullptr; stmt = stmt->next) {
    // The two roles are tested separately because one descriptor may serve as both ARD and APD of
    // the same statement.
    if (stmt->ard == desc) stmt->ard = vabc_implicit_app_desc(stmt, true);
    if (stmt->apd == desc) stmt->apd = vabc_implicit_app_desc(stmt, false);
  }
}

}  // namespace

// Frees one descriptor and sets the caller's pointer to null on success. On failure the pointer is
// left alone and the error is on the descriptor, so the caller can still read it. The server is
// asked first, and only for a user descriptor that has a remote handle and a live link; an
// automatically allocated one is released on the client alone.
extern "C" SQLRETURN free_desc(vabc_desc** descp) {
  vabc_desc* desc = *descp;
  vabc_dbc* dbc = desc->connection;
  if (dbc != nullptr && dbc->rpc_link != nullptr && desc->remote_desc != 0 &&
      desc->alloc_type == SQL_DESC_ALLOC_USER) {
    if (desc->owning_statement != nullptr) {
      vabc_post(&desc->errors, dbc, 17, nullptr, "HY000",
                "General error: Internal descriptor type inconsistent");
      return SQL_ERROR;
    }
    const int rc = sql_free_handle(dbc->rpc_link, SQL_HANDLE_DESC, desc->remote_desc);
    if (rc != SQL_SUCCESS) {
      vabc_exchange_failed(&desc->errors, dbc, rc);
      return static_cast<SQLRETURN>(rc);
    }
  }
  // Must run before the memory goes, or a statement would keep an ard or apd pointing at freed
  // storage. A descriptor owned by a statement is left out, being that statement's own.
  if (dbc != nullptr && desc->owning_statement == nullptr) give_back_implicit(dbc, desc);
  if (dbc != nullptr) remove_from_ll(VABC_LIST_DESC, &dbc->first_descriptor, desc);
  if (!unlisted(VABC_LIST_DESC, "CDESC", desc, &desc->errors, dbc)) {
    return SQL_ERROR;
  }
  std::memset(desc->tag, 0, 4);
  vabc_release_desc_recs(desc, 0, 1);
  // The error list hangs off the record, so it is emptied last, after unlisted has had its chance
  // to post to it.
  clear_error_list(&desc->errors);
  std::free(desc);
  *descp = nullptr;
  return SQL_SUCCESS;
}

// With a statement, frees the descriptors that statement owns; with a null one, frees every
// descriptor of the connection. Errors found here go to the statement if there is one, otherwise
// to the connection. A failed free does not stop the walk: if the second of three fails, the third
// is still tried and the second's code is returned.
extern "C" SQLRETURN freeup_descriptors(vabc_dbc* dbc, vab_stmt* stmt) {
  error_list* errors = stmt != nullptr ? &stmt->errors : &dbc->errors;
  SQLRETURN first_failure = SQL_SUCCESS;
  vabc_desc* next = nullptr;
  for (vabc_desc* desc = dbc->first_descriptor; desc != nullptr; desc = next) {
    // An invalid record ends the walk at once, because its next pointer cannot be followed.
    if (vabc_chk_handle(VABC_LIST_DESC, desc) != 0) {
      vabc_post(errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                "General error: Internal descriptor invalid");
      return SQL_ERROR;
    }
    // Read before the free, which releases the record and sets desc to null.
    next = desc->next;
    if (stmt != nullptr) {
      // User descriptors have no owning statement, so one that merely serves this statement as ARD
      // or APD survives it.
      if (desc->owning_statement != stmt) continue;
      if (desc->alloc_type != SQL_DESC_ALLOC_AUTO) {
        vabc_post(errors, dbc, 17, nullptr, "HY000",
                  "General error: Internal descriptor type inconsistent");
        return SQL_ERROR;
      }
    }
    vabc_release_desc_recs(desc, 0, 1);
    const SQLRETURN rc = free_desc(&desc);
    if (rc != SQL_SUCCESS && first_failure == SQL_SUCCESS) first_failure = rc;
  }
  return first_failure;
}

// Frees a statement on the server, then its descriptors, then the record itself. The connection
// must be live, as it is used without a check: vab_SQLFreeHandle tests it beforehand, and
// freeup_statements starts from the connection. The caller's pointer becomes null only on success.
extern "C" SQLRETURN free_stmt(vab_stmt** stmtp) {
  vab_stmt* stmt = *stmtp;
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  if (dbc->rpc_link != nullptr && stmt->remote_stmt != 0) {
    const int rc = sql_free_handle(dbc->rpc_link, SQL_HANDLE_STMT, stmt->remote_stmt);
    if (rc != SQL_SUCCESS) {
      vabc_exchange_failed(&stmt->errors, dbc, rc);
      return static_cast<SQLRETURN>(rc);
    }
  }
  const SQLRETURN descriptors = freeup_descriptors(dbc, stmt);
  if (descriptors != SQL_SUCCESS) return descriptors;
  // The statement's own descriptors are gone by now, and a user descriptor only loses this
  // reference.
  stmt->apd = stmt->ard = stmt->ipd = stmt->ird = nullptr;
  std::free(stmt->block_row_status);
  // Set to null because the record outlives this call when unlisted fails below.
  stmt->block_row_status = nullptr;
  free_param_descriptions(stmt);
  remove_from_ll(VABC_LIST_STMT, &dbc->first_statement, stmt);
  std::memset(stmt->tag, 0, 4);
  if (!unlisted(VABC_LIST_STMT, "STMT", stmt, &stmt->errors, dbc)) {
    return SQL_ERROR;
  }
  clear_error_list(&stmt->errors);
  std::free(stmt);
  *stmtp = nullptr;
  return SQL_SUCCESS;
}

// Uses the same walk as freeup_descriptors: next is saved before each free, an invalid record
// stops the walk, and an ordinary failure is remembered while the rest are still freed.
extern "C" SQLRETURN freeup_statements(vabc_dbc* dbc) {
  SQLRETURN first_failure = SQL_SUCCESS;
  vab_stmt* next = nullptr;
  for (vab_stmt* stmt = dbc->first_statement; stmt != nullptr; stmt = next) {
    if (vabc_chk_handle(VABC_LIST_STMT, stmt) != 0) {
      vabc_post(&dbc->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                "General error: Internal statement invalid");
      return SQL_ERROR;
    }
    next = stmt->next;
    const SQLRETURN rc = free_stmt(&stmt);
    if (rc != SQL_SUCCESS && first_failure == SQL_SUCCESS) first_failure = rc;
  }
  return first_failure;
}

// Statements go first, each taking its own descriptors along while it still exists; the second
// pass then frees what is left, such as user descriptors. The descriptors' result is returned only
// if the statements all succeeded, so the earliest failure is the one reported.
extern "C" SQLRETURN disconnect_dbc(vabc_dbc* dbc) {
  VABC_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^disconnect_dbc(%p)\n", static_cast<void*>(dbc));
  SQLRETURN rc = SQL_SUCCESS;
  if (dbc->first_statement != nullptr) rc = freeup_statements(dbc);
  const SQLRETURN descriptors = freeup_descriptors(dbc, nullptr);
  if (rc == SQL_SUCCESS) rc = descriptors;
  VABC_TRACE(VABLOG_EXIT | VABLOG_INTERNAL, "\t-^disconnect_dbc()=%d\n", rc);
  return rc;
}

namespace {

SQLRETURN free_env(vabc_env* env) {
  clear_error_list(&env->errors);
  // Connections point back to their environment, so it cannot go while one is left; the
  // application gets HY010 and the environment stays usable.
  if (env->first_connection != nullptr) {
    vabc_post(&env->errors, nullptr, 0, nullptr, "HY010", "Function sequence error");
    return SQL_ERROR;
  }
  // The environment leaves the handle list before its tag is wiped or its data sources are
  // touched, so a failure here leaves those as they were.
  if (!unlisted(VABC_LIST_ENV, "ENV", env, &env->errors, nullptr)) {
    return SQL_ERROR;
  }
  if (env->data_sources != nullptr) env->data_sources = enumerate_dsns(env->data_sources, 0);
  std::memset(env->tag, 0, 4);
  clear_error_list(&env->errors);
  std::free(env);
  return SQL_SUCCESS;
}

SQLRETURN free_dbc(vabc_dbc* dbc) {
  clear_error_list(&dbc->errors);
  vabc_env* env = dbc->environment;
  // The environment holds the list this connection is unlinked from below, so it has to be valid
  // before anything is released.
  if (vabc_chk_handle(VABC_LIST_ENV, env) != 0) {
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
              "General error: Internal client error (FreeHandle)");
    return SQL_ERROR;
  }
  // A link still in place means the connection has not been disconnected. Refusing here matters
  // because this function does not free statements or descriptors itself; disconnect_dbc does
  // that.
  if (dbc->rpc_link != nullptr) {
    vabc_post(&dbc->errors, dbc, 0, nullptr, "HY010", "Function sequence error");
    return SQL_ERROR;
  }
  std::free(dbc->current_catalog);
  dbc->current_catalog = nullptr;
  std::free(dbc->translate_lib);
  dbc->translate_lib = nullptr;
  std::free(dbc->browse_text);
  dbc->browse_text = nullptr;
  term_unixodbc_functions(dbc->installer_library);
  dbc->installer_library = nullptr;
  // Cleared along with the library, so the record holds neither pointer if it survives a failure
  // of unlisted.
  dbc->profile_function = nullptr;
  remove_from_ll(VABC_LIST_DBC, &env->first_connection, dbc);
  std::memset(dbc->tag, 0, 4);
  if (!unlisted(VABC_LIST_DBC, "DBC", dbc, &dbc->errors, dbc)) {
    return SQL_ERROR;
  }
  clear_error_list(&dbc->errors);
  std::free(dbc);
  return SQL_SUCCESS;
}

// A statement or descriptor whose connection is no longer a live one.
bool broken_back_pointer(error_list* errors, const void* connection) {
  if (vabc_chk_handle(VABC_LIST_DBC, connection) == 0) return false;
  // The error is posted with a null connection, since the one in the record has just failed its
  // check and must not be read.
  vabc_post(errors, nullptr, VABC_NATIVE_BACK_POINTER, nullptr, "HY000",
            "General error: Internal client error (FreeHandle)");
  return true;
}

SQLRETURN free_user_desc(vabc_desc* desc) {
  clear_error_list(&desc->errors);
  if (broken_back_pointer(&desc->errors, desc->connection)) return SQL_ERROR;
  // Descriptors that came with a statement are freed only through it, by free_stmt; an application
  // asking for one directly gets HY017.
  if (desc->owning_statement != nullptr || desc->alloc_type == SQL_DESC_ALLOC_AUTO) {
    vabc_post(&desc->errors, desc->connection, 0, nullptr, "HY017",
              "Invalid use of an automatically allocated descriptor handle");
    return SQL_ERROR;
  }
  return free_desc(&desc);
}

}  // namespace

// Each case checks the handle against the list of its own type before casting it, so a
// null-initialised answer is not needed: rc stays SQL_INVALID_HANDLE for an unknown type or a
// handle that fails the check, and no record is touched. The handle is passed by value, so the
// application's own copy keeps its old value after a successful free.
extern "C" SQLRETURN vab_SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLFreeHandle(%d,%p)\n", handle_type, handle);
  SQLRETURN rc = SQL_INVALID_HANDLE;
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      if (vabc_chk_handle(VABC_LIST_ENV, handle) == 0) rc = free_env(static_cast<vabc_env*>(handle));
      break;
    case SQL_HANDLE_DBC:
      if (vabc_chk_handle(VABC_LIST_DBC, handle) == 0) rc = free_dbc(static_cast<vabc_dbc*>(handle));
      break;
    case SQL_HANDLE_STMT:
      if (vabc_chk_handle(VABC_LIST_STMT, handle) == 0) {
        auto* stmt = static_cast<vab_stmt*>(handle);
        clear_error_list(&stmt->errors);
        // The back pointer is tested first because free_stmt reads the connection straight away.
        rc = broken_back_pointer(&stmt->errors, stmt->connection) ? SQL_ERROR : free_stmt(&stmt);
      }
      break;
    case SQL_HANDLE_DESC:
      if (vabc_chk_handle(VABC_LIST_DESC, handle) == 0) {
        rc = free_user_desc(static_cast<vabc_desc*>(handle));
      }
      break;
    default:
      break;
  }
  if (rc == SQL_INVALID_HANDLE) {
    VABC_TRACE(VABLOG_EXIT, "-SQLFreeHandle()=SQL_INVALID_HANDLE\n");
  } else {
    VABC_TRACE(VABLOG_EXIT, "-SQLFreeHandle()=%d\n", rc);
  }
  return rc;
}

VABC_API SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return vab_SQLFreeHandle(HandleType, Handle);
}
