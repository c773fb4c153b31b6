// The client's part of a new result set: what it knew of the previous one
// is dropped after a prepare, an execution or the last SQLParamData, and the
// server's warnings of the call are copied onto the statement at once.
#include "bridge/client/block_fetch.h"
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"

extern "C" int32_t vabc_new_result_set(vab_stmt* stmt, int32_t kind, int32_t result) {
  auto* dbc = static_cast<vabc_dbc*>(stmt->connection);
  if (result == SQL_SUCCESS_WITH_INFO) {
    retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->remote_stmt);
  }
  // Leaving block-fetch mode unbinds through the statement's own entry
  // points, which clear its diagnostics (and the server's driver clears its
  // own at each call): the call's records, copied first, are set aside
  // meanwhile.
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
    const error_list kept = stmt->errors;
    stmt->errors = error_list{};
    stmt->errors.current_record = -1;
    stmt->errors.handle_type = kept.handle_type;
    stop_block_fetch_mode(stmt);
    clear_error_list(&stmt->errors);
    stmt->errors = kept;
  }
  // The column types and count are read again when a transfer needs them.
  stmt->flags |= VAB_STMT_NEW_RESULT_SET;
  stmt->getdata_count = 0;
  stmt->column_count = -1;
  if ((kind & 1) != 0) {
    VABC_TRACE(VABLOG_DETAIL, "\tMetadata result-set\n");
    // What the metadata rule may change is kept from before the first
    // metadata result set, so that the next plain one gets it back.
    if ((stmt->flags & VAB_STMT_METADATA_RESULT) == 0) {
      stmt->saved_block_fetch_size = stmt->block_fetch_size;
      stmt->saved_flags = stmt->flags;
    }
    stmt->flags |= VAB_STMT_METADATA_RESULT;
  } else {
    if ((stmt->flags & VAB_STMT_METADATA_RESULT) != 0) {
      VABC_TRACE(VABLOG_DETAIL, "\tTurning off Metadata bock-fetch-mode\n");
      const int32_t block_bits = VAB_STMT_BLOCK_SIZE_SET | VAB_STMT_BLOCK_MODE;
      stmt->block_fetch_size = stmt->saved_block_fetch_size;
      stmt->flags = (stmt->flags & ~block_bits) | (stmt->saved_flags & block_bits);
    }
    stmt->flags &= ~VAB_STMT_METADATA_RESULT;
  }
  // Whether block fetch was tried belongs to the result set: a statement
  // reused for another query (as pyodbc does) considers it afresh.
  stmt->flags &= ~VAB_STMT_BLOCK_CONSIDERED;
  return 0;
}
