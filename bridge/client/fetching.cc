// Moving rows from the server into the application's memory: SQLFetch,
// SQLFetchScroll, SQLExtendedFetch and SQLSetPos. The server fetches into
// the buffers it bound on the client's behalf; the client then pulls the
// rowset of every bound column across in one exchange, with the rows
// fetched and the row statuses, into the application's buffers.
#include <algorithm>
#include <climits>
#include <cstring>

#include "bridge/client/block_fetch.h"
#include "bridge/client/bound_staging.h"
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"

namespace {

// A remote call's failure: the exchange's own (08S01) posted on the
// statement; a refusal of the server keeps its diagnostics on the server.
int remote(vab_stmt* stmt, vabc_dbc* dbc, int rc) {
  if (!SQL_SUCCEEDED(rc)) vabc_exchange_failed(&stmt->errors, dbc, rc);
  return rc;
}

// After the last row: a procedure's parameter statuses, sets processed and
// output parameters arrive now. Their results are not the fetch's.
void after_last_row(vab_stmt* stmt, vabc_dbc* dbc) {
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  if (vabc_chk_handle(VABC_LIST_DESC, ipd) != 0) return;
  if (ipd->array_status_ptr != nullptr) fetch_parameter_status_array(stmt, dbc);
  if (ipd->rows_processed_ptr != nullptr) vabc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
  if ((stmt->flags & VAB_STMT_NO_OUTPUT_PARAMS) == 0) fetch_bound_parameters(stmt, dbc);
}

// A fetch that did not deliver rows leaves no block for the next one.
void forget_block(vab_stmt* stmt) {
  stmt->rows_in_block = 0;
  stmt->block_cursor = -1;
}

// The rowset of a successful SQLFetch or SQLFetchScroll: rows fetched, row
// statuses, then the bound columns, whose failure replaces the fetch's result.
int deliver_rowset(vab_stmt* stmt, vabc_dbc* dbc, vabc_desc* ird, int rc, const char* function) {
  ird->odbc2_status_ptr = nullptr;
  if (ird->rows_processed_ptr != nullptr) {
    const int counted = vabc_fetch_rows_processed(dbc, stmt, ird->rows_processed_ptr, nullptr);
    if (counted != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-%s()=%d (fetch_rows_processed failed)\n", function, counted);
      return remote(stmt, dbc, counted);
    }
    VABC_TRACE(VABLOG_DETAIL, "\tRows Fetched: %lu\n", static_cast<unsigned long>(*ird->rows_processed_ptr));
  }
  if (ird->array_status_ptr != nullptr) {
    const int statuses = fetch_row_status_array(stmt, dbc);
    if (statuses != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-%s()=%d (fetch_row_status_array failed)\n", function, statuses);
      return remote(stmt, dbc, statuses);
    }
  }
  const int columns = fetch_bound_columns(stmt, dbc);
  if (columns != SQL_SUCCESS) rc = columns;
  VABC_TRACE(VABLOG_EXIT, "-%s()=%d\n", function, rc);
  return rc;
}

// Block-fetch mode: the cursor moves to the next row of the current block,
// which is handed over without an exchange (the rows fetched, when asked
// for, are 1); a short block ends the result set there. kNextBlock when the
// block is used up and the next one is to be fetched.
constexpr int kNextBlock = 1000;
template <class Count>
int next_block_row(vab_stmt* stmt, SQLUSMALLINT* statuses, Count* rows, const char* function) {
  stmt->flags |= VAB_STMT_ANSWERED_LOCALLY;
  stmt->block_cursor += 1;
  VABC_TRACE(VABLOG_DETAIL, "\tcursor now %d\n", stmt->block_cursor);
  if (stmt->block_cursor <= 0 || stmt->block_cursor >= stmt->block_fetch_size) {
    stmt->block_cursor = 0;
    stmt->flags &= ~VAB_STMT_ANSWERED_LOCALLY;
    return kNextBlock;
  }
  if (stmt->block_cursor < stmt->rows_in_block) {
    if (rows != nullptr) *rows = 1;
    serve_block_row(stmt, statuses);
    VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_SUCCESS (cursor=%d out of %ld)\n", function, stmt->block_cursor,
               static_cast<long>(stmt->rows_in_block));
    return SQL_SUCCESS;
  }
  forget_block(stmt);
  VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_NO_DATA (cursor < block fetch size)\n", function);
  return SQL_NO_DATA;
}

// A block's fetch that warned only that values were cut to the block's own
// buffers (01004): SQLGetData reports that for the value it reads, with its
// true length, so the fetch itself succeeds as it does on the target, and the
// server's records of it are not the application's.
int block_warnings(vab_stmt* stmt, vabc_dbc* dbc, int rc) {
  if (rc != SQL_SUCCESS_WITH_INFO) return rc;
  int32_t count = 0;
  const int counted = sql_get_diag_field_integer(dbc->rpc_link, SQL_HANDLE_STMT, stmt->remote_stmt, 0,
                                                 SQL_DIAG_NUMBER, &count);
  if (!SQL_SUCCEEDED(counted) || count < 1 || count > 100) return rc;
  for (int32_t i = 1; i <= count; ++i) {
    char state[6] = "";
    int32_t native = 0;
    int32_t capacity = 0;
    int16_t length = 0;
    const int got = sql_get_diag_rec(dbc->rpc_link, SQL_HANDLE_STMT, stmt->remote_stmt, static_cast<int16_t>(i), state,
                                     &native, &capacity, nullptr, 0, &length);
    if (!SQL_SUCCEEDED(got) || std::memcmp(state, "01004", 5) != 0) return rc;
  }
  stmt->flags |= VAB_STMT_ANSWERED_LOCALLY;
  return SQL_SUCCESS;
}

bool fetch_type_accepted(vab_stmt* stmt, vabc_dbc* dbc, int32_t type, const char* function) {
  if ((type >= SQL_FETCH_NEXT && type <= SQL_FETCH_RELATIVE) || type == SQL_FETCH_BOOKMARK) return true;
  vabc_post(&stmt->errors, dbc, 0, "ODBC 3.0", "HY106", "Fetch type out of range");
  VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (invalid FetchOrientation)\n", function);
  return false;
}

// A row number or offset travels in 32 bits: one beyond them is refused.
bool row_in_range(vab_stmt* stmt, vabc_dbc* dbc, SQLLEN value) {
  if (value >= INT32_MIN && value <= INT32_MAX) return true;
  vabc_post(&stmt->errors, dbc, 0, nullptr, "HY107", "Row value out of range");
  return false;
}

}  // namespace

bool vabc_block_fetch_started(vab_stmt* stmt, vabc_dbc* dbc, int32_t kind) {
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) return true;
  const bool metadata = (stmt->flags & VAB_STMT_METADATA_RESULT) != 0;
  bool metadata_blocks = false;
  // The metadata rule, while this result set has not tried block fetch: an
  // application that read a fifth of the columns or more of the previous
  // row with SQLGetData gets the rest of a catalog result in blocks of 10.
  if (kind == 1 && metadata && (stmt->flags & VAB_STMT_BLOCK_CONSIDERED) == 0 &&
      (dbc->option_bits & VABC_OPT_METADATABLOCKFETCH) != 0) {
    int16_t columns = stmt->column_count;
    if (columns < 0 && fetch_column_descriptions(dbc, stmt, &columns) != SQL_SUCCESS) columns = 0;
    if (columns > 0) {
      VABC_TRACE(VABLOG_DETAIL, "Metadata result-set, HRSC=%d GD=%ld\n", columns,
                 static_cast<long>(stmt->getdata_count));
      if (static_cast<int64_t>(stmt->getdata_count) * 100 / columns >= 20) {
        VABC_TRACE(VABLOG_DETAIL, "Turning on metadata block-fetch-mode\n");
        stmt->block_fetch_size = 10;
        stmt->flags |= VAB_STMT_BLOCK_SIZE_SET;
        metadata_blocks = true;
      }
      stmt->getdata_count = 0;
    }
  }
  const bool plain = (stmt->flags & VAB_STMT_BLOCK_SIZE_SET) != 0 && !metadata;
  if ((stmt->flags & VAB_STMT_BLOCK_CONSIDERED) != 0 || (!plain && !metadata_blocks)) return false;
  // Tried once per result set: a refusal or a failed start is not asked again.
  stmt->flags |= VAB_STMT_BLOCK_CONSIDERED;
  uint32_t possible = 0;
  if (!SQL_SUCCEEDED(block_fetch_possible(dbc, stmt, kind, &possible)) || possible != 1) return false;
  stmt->flags &= ~VAB_STMT_BLOCK_CONSIDERED;
  if (!SQL_SUCCEEDED(start_block_fetch_mode(dbc, stmt, kind))) {
    stmt->flags |= VAB_STMT_BLOCK_CONSIDERED;
    return false;
  }
  return true;
}

VABC_API SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLFetch(%p)\n", StatementHandle);
  SQLRETURN frame_rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "Fetch", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  vabc_desc* ird = vabc_stmt_desc(stmt, &vab_stmt::ird, " (SQLFetch)");
  if (ird == nullptr) return SQL_ERROR;
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
    const int served = next_block_row(stmt, ird->array_status_ptr, ird->rows_processed_ptr, "SQLFetch");
    if (served != kNextBlock) return static_cast<SQLRETURN>(served);
  }
  const bool blocks = vabc_block_fetch_started(stmt, dbc, 1);
  int rc = sql_fetch(dbc->rpc_link, stmt->remote_stmt);
  stmt->fetch_kind = 1;
  if (rc == SQL_NO_DATA) after_last_row(stmt, dbc);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLFetch(...)=%d\n", rc);
    forget_block(stmt);
    return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
  }
  if (!blocks) return static_cast<SQLRETURN>(deliver_rowset(stmt, dbc, ird, rc, "SQLFetch"));
  ird->odbc2_status_ptr = nullptr;
  SQLULEN rows = 0;
  const int counted = vabc_fetch_rows_processed(dbc, stmt, &rows, nullptr);
  if (counted != SQL_SUCCESS) {
    VABC_TRACE(VABLOG_EXIT, "-SQLFetch()=%d (fetch_rows_processed failed)\n", counted);
    forget_block(stmt);
    return static_cast<SQLRETURN>(remote(stmt, dbc, counted));
  }
  stmt->rows_in_block = static_cast<int32_t>(std::min<SQLULEN>(rows, static_cast<SQLULEN>(stmt->block_fetch_size)));
  if (ird->rows_processed_ptr != nullptr) *ird->rows_processed_ptr = 1;
  if (stmt->rows_in_block == 0) {
    forget_block(stmt);
    VABC_TRACE(VABLOG_EXIT, "-SQLFetch()=SQL_NO_DATA (block fetch in progress AFTER SQLFetch)\n");
    return SQL_NO_DATA;
  }
  if (ird->array_status_ptr != nullptr) {
    const int statuses = fetch_row_status_array(stmt, dbc);
    if (statuses != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLFetch()=%d (fetch_row_status_array failed)\n", statuses);
      return static_cast<SQLRETURN>(remote(stmt, dbc, statuses));
    }
  }
  serve_block_row(stmt, ird->array_status_ptr);
  rc = block_warnings(stmt, dbc, rc);
  const int columns = fetch_bound_columns(stmt, dbc);
  if (columns != SQL_SUCCESS) rc = columns;
  // A block whose values did not arrive serves no rows.
  if (!SQL_SUCCEEDED(columns)) forget_block(stmt);
  VABC_TRACE(VABLOG_EXIT, "-SQLFetch()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                          SQLLEN FetchOffset) {
  VABC_TRACE(VABLOG_ENTRY, "SQLFetchScroll(%p,%d,%ld)\n", StatementHandle, FetchOrientation,
             static_cast<long>(FetchOffset));
  SQLRETURN frame_rc = SQL_ERROR;
  // The diagnostic of a missing link names the function in lower case.
  if (vabc_chk_handle(VABC_LIST_STMT, StatementHandle) == 0) {
    auto* s = static_cast<vab_stmt*>(StatementHandle);
    auto* d = static_cast<vabc_dbc*>(s->connection);
    if (vabc_chk_handle(VABC_LIST_DBC, d) == 0 && d->rpc_link == nullptr) {
      vabc_stmt_frame(StatementHandle, "fetchScroll", &frame_rc);
      return frame_rc;
    }
  }
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "FetchScroll", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (!fetch_type_accepted(stmt, dbc, FetchOrientation, "SQLFetchScroll")) return SQL_ERROR;
  if (!row_in_range(stmt, dbc, FetchOffset)) return SQL_ERROR;
  int rc = SQL_SUCCESS;
  if (FetchOrientation == SQL_FETCH_BOOKMARK) {
    if (stmt->attrs.fetch_bookmark_ptr == nullptr) {
      vabc_post(&stmt->errors, dbc, 0, "ODBC 3.0", "HY111", "Invalid bookmark value");
      VABC_TRACE(VABLOG_EXIT, "-SQLFetchScroll()=SQL_ERROR (Orientation=Bookmark and NULL Bookmark Ptr)\n");
      return SQL_ERROR;
    }
    int32_t length = 0;
    int16_t ignored = 0;
    int32_t ignored_size = 0;
    rc = sql_col_attribute(dbc->rpc_link, stmt->remote_stmt, 0, SQL_DESC_OCTET_LENGTH, &ignored_size, nullptr, 0,
                           &ignored, &length);
    if (!SQL_SUCCEEDED(rc) || length < 0) {
      vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                "General error: Unable to obtain bookmark length  (SQLFetchScroll)");
      VABC_TRACE(VABLOG_EXIT, "-SQLFetchScroll()=SQL_ERROR (Unable to retrieve bookmark length)\n");
      return SQL_ERROR;
    }
    // The server's bookmark buffer holds MaxBookMarkSize bytes, and so many
    // at most are read from the application's, whatever length it names.
    if (dbc->max_bookmark_size > 0 && length > dbc->max_bookmark_size) length = dbc->max_bookmark_size;
    rc = synch_bookmark(dbc->rpc_link, stmt->remote_stmt, length, stmt->attrs.fetch_bookmark_ptr);
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLFetchScroll()=SQL_ERROR (synch_bookmark failed)\n");
      return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
    }
  }
  rc = sql_fetch_scroll(dbc->rpc_link, stmt->remote_stmt, FetchOrientation, static_cast<int32_t>(FetchOffset));
  stmt->fetch_kind = 3;
  if (rc == SQL_NO_DATA) after_last_row(stmt, dbc);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLFetchScroll=%d (sql_fetch_scroll failed)\n", rc);
    return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
  }
  vabc_desc* ird = vabc_stmt_desc(stmt, &vab_stmt::ird, " (SQLFetchScroll)");
  if (ird == nullptr) {
    VABC_TRACE(VABLOG_EXIT, "-SQLFetchScroll()=SQL_ERROR (invalid ird)\n");
    return SQL_ERROR;
  }
  return static_cast<SQLRETURN>(deliver_rowset(stmt, dbc, ird, rc, "SQLFetchScroll"));
}

VABC_API SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchType, SQLLEN Irow,
                                            SQLULEN* RowCountPtr, SQLUSMALLINT* RowStatusArray) {
  VABC_TRACE(VABLOG_ENTRY, "SQLExtendedFetch(%p,%u,%ld,%p,%p)\n", StatementHandle, FetchType,
             static_cast<long>(Irow), static_cast<void*>(RowCountPtr), static_cast<void*>(RowStatusArray));
  SQLRETURN frame_rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "ExtendedFetch", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (!fetch_type_accepted(stmt, dbc, FetchType, "SQLExtendedFetch")) return SQL_ERROR;
  if (!row_in_range(stmt, dbc, Irow)) return SQL_ERROR;
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard, " (SQLExtendedFetch)");
  vabc_desc* ird = ard == nullptr ? nullptr : vabc_stmt_desc(stmt, &vab_stmt::ird, " (SQLExtendedFetch)");
  if (ird == nullptr) return SQL_ERROR;
  if ((stmt->flags & VAB_STMT_BLOCK_MODE) != 0) {
    // The FetchType is not looked at while rows come from the block.
    const int served = next_block_row(stmt, RowStatusArray, RowCountPtr, "SQLExtendedFetch");
    if (served == SQL_SUCCESS) ird->odbc2_status_ptr = RowStatusArray;
    if (served != kNextBlock) return static_cast<SQLRETURN>(served);
  }
  const bool blocks = vabc_block_fetch_started(stmt, dbc, 2);
  stmt->fetch_kind = 2;
  // The statuses of the rowset come back with the fetch, straight into the
  // application's array; those of a block into the statement's.
  const size_t rowset = blocks ? static_cast<size_t>(stmt->block_fetch_size) : vabc_staging::rows_of(stmt, ard);
  int32_t capacity = 0;
  if (RowStatusArray != nullptr) capacity = rowset > INT32_MAX / 2 ? INT32_MAX : static_cast<int32_t>(rowset * 2);
  auto* statuses = blocks ? stmt->block_row_status : reinterpret_cast<int16_t*>(RowStatusArray);
  int32_t rows = 0;
  int rc = sql_extended_fetch(dbc->rpc_link, stmt->remote_stmt, FetchType, static_cast<int32_t>(Irow), &rows,
                              &capacity, statuses);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLExtendedFetch()=%d (remote)\n", rc);
    forget_block(stmt);
    return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
  }
  if (RowCountPtr != nullptr) *RowCountPtr = blocks ? 1 : static_cast<SQLULEN>(static_cast<uint32_t>(rows));
  stmt->rows_in_block = blocks ? std::clamp(rows, 0, stmt->block_fetch_size) : rows;
  ird->odbc2_status_ptr = RowStatusArray;
  if (blocks) {
    if (stmt->rows_in_block == 0) {
      forget_block(stmt);
      VABC_TRACE(VABLOG_EXIT, "-SQLExtendedFetch()=SQL_NO_DATA (block fetch in progress AFTER SQLExtendedFetch)\n");
      return SQL_NO_DATA;
    }
    serve_block_row(stmt, RowStatusArray);
    rc = block_warnings(stmt, dbc, rc);
  }
  const int columns = fetch_bound_columns(stmt, dbc);
  if (columns != SQL_SUCCESS) rc = columns;
  if (blocks && !SQL_SUCCEEDED(columns)) forget_block(stmt);
  if (rc == SQL_SUCCESS) VABC_TRACE(VABLOG_FETCH, "\tReturned Row Count is %lu\n", static_cast<unsigned long>(rows));
  VABC_TRACE(VABLOG_EXIT, "-SQLExtendedFetch()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                                     SQLUSMALLINT LockType) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetPos(%p,%lu,%u,%u)\n", StatementHandle, static_cast<unsigned long>(RowNumber),
             Operation, LockType);
  SQLRETURN frame_rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "SetPos", &frame_rc);
  if (dbc == nullptr) return frame_rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (LockType > SQL_LOCK_UNLOCK) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY092", "Option type out of range");
    VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=SQL_ERROR (invalid LockType)\n");
    return SQL_ERROR;
  }
  if (RowNumber == 0 && Operation == SQL_POSITION) {
    vabc_post(&stmt->errors, dbc, 0, "ODBC 3.0", "HY109", "Invalid cursor position");
    VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=SQL_ERROR (invalid Operation with RowNumber)\n");
    return SQL_ERROR;
  }
  if (Operation > SQL_ADD) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY092", "Option type out of range");
    VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=SQL_ERROR (invalid Operation)\n");
    return SQL_ERROR;
  }
  // The row travels in 16 bits: a larger one names no row of a rowset.
  if (RowNumber > UINT16_MAX) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY107", "Row value out of range");
    return SQL_ERROR;
  }
  vabc_desc* ard = vabc_stmt_desc(stmt, &vab_stmt::ard, " (SQLSetPos)");
  vabc_desc* ird = ard == nullptr ? nullptr : vabc_stmt_desc(stmt, &vab_stmt::ird, " (SQLSetPos)");
  if (ird == nullptr) return SQL_ERROR;
  int rc = SQL_SUCCESS;
  if ((Operation == SQL_UPDATE || Operation == SQL_DELETE) && ard->array_status_ptr != nullptr) {
    // The application's row operation array, one entry per row of the
    // rowset the last fetch used.
    const size_t n = vabc_staging::rows_of(stmt, ard);
    const int32_t bytes = n > INT32_MAX / 2 ? INT32_MAX : static_cast<int32_t>(n * 2);
    rc = synch_row_operations_array(dbc->rpc_link, stmt->remote_stmt, bytes,
                                    reinterpret_cast<const int16_t*>(ard->array_status_ptr));
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d (synch_row_operations_array error)\n", rc);
      return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
    }
  }
  if (Operation == SQL_UPDATE || Operation == SQL_ADD) {
    rc = synch_bound_columns(stmt, dbc);
    if (rc != SQL_SUCCESS) {
      VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d (synch_bound_columns error)\n", rc);
      return static_cast<SQLRETURN>(rc);
    }
  }
  rc = sql_setpos(dbc->rpc_link, stmt->remote_stmt, static_cast<uint16_t>(RowNumber), Operation, LockType);
  if (!SQL_SUCCEEDED(rc)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d\n", rc);
    return static_cast<SQLRETURN>(remote(stmt, dbc, rc));
  }
  if (Operation == SQL_REFRESH || Operation == SQL_UPDATE || Operation == SQL_DELETE) {
    const bool statuses = stmt->fetch_kind == 2 ? ird->odbc2_status_ptr != nullptr : ird->array_status_ptr != nullptr;
    if (statuses) {
      const int got = fetch_row_status_array(stmt, dbc);
      if (got != SQL_SUCCESS) {
        VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d (fetch_row_status_array error)\n", got);
        return static_cast<SQLRETURN>(remote(stmt, dbc, got));
      }
    }
    if (Operation == SQL_REFRESH) fetch_bound_columns(stmt, dbc);
    if (ird->rows_processed_ptr != nullptr) {
      const int counted = vabc_fetch_rows_processed(dbc, stmt, ird->rows_processed_ptr, nullptr);
      if (counted != SQL_SUCCESS) {
        VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d (fetch_rows_processed error)\n", counted);
        return static_cast<SQLRETURN>(remote(stmt, dbc, counted));
      }
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLSetPos()=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
