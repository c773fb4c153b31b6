// A statement's cursor and its reset: SQLCloseCursor, SQLFreeStmt,
// SQLGetCursorName and SQLSetCursorName. The server acts first; only once it
// succeeded does the client end its block cursor, release the statement or
// return its own ARD or APD to an unbound state, so that a refusal leaves
// both ends alike.
#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// Carries out each cursor call on the server's statement, stmt->remote_stmt, and then brings the
// client's copy of the state into line. Every entry point starts with vabc_stmt_frame, which
// yields the connection or ends the call with its own rc. Arguments are checked next, because a
// refusal is posted on the statement's error list. One call over dbc->rpc_link follows, and its
// code becomes the result. The client state involved is block_cursor, the statement flags and the
// ARD and APD that SQLFreeStmt resets.
const char* option_name(SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE: return "SQL_CLOSE";
    case SQL_DROP: return "SQL_DROP";
    case SQL_UNBIND: return "SQL_UNBIND";
    case SQL_RESET_PARAMS: return "SQL_RESET_PARAMS";
    default: return nullptr;
  }
}

// Records 1 up to the last allocated one lose their buffers; the descriptor
// keeps its records.
void unbind_records(vabc_desc* desc) {
  // allocated_records counts slot 0 too, so the last valid index is one less: with 4 slots, r
  // takes 1, 2 and 3.
  for (int16_t r = 1; r < desc->allocated_records; ++r) {
    vabc_desc_rec& rec = desc->records[r];
    rec.data_ptr = nullptr;
    rec.octet_length = 0;
    rec.octet_length_ptr = nullptr;
    rec.indicator_ptr = nullptr;
  }
}

bool block_fetching(const vab_stmt* stmt) { return (stmt->flags & VAB_STMT_BLOCK_MODE) != 0; }

}  // namespace

VABC_API SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  VABC_TRACE(VABLOG_ENTRY, "SQLCloseCursor(%p)\n", StatementHandle);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "CloseCursor", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // The server knows the statement by remote_stmt; the application's handle is only a client
  // address.
  rc = static_cast<SQLRETURN>(sql_close_cursor(dbc->rpc_link, stmt->remote_stmt));
  vabc_exchange_failed(&stmt->errors, dbc, rc);
  // Whatever the server said, no block row is current any more.
  stmt->block_cursor = -1;
  VABC_TRACE(VABLOG_EXIT, "-SQLCloseCursor(...)=%d\n", rc);
  return rc;
}

// Shared body of SQLFreeStmt. Both the descriptor lookup and the server call come before any
// client change, so each early return leaves the client's records and flags untouched.
extern "C" SQLRETURN vab_SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  // The name also serves as the validity test: NULL marks an unknown Option. It is refused only
  // after the handle check, since HY092 needs a statement to be posted on.
  const char* name = option_name(Option);
  if (name != nullptr) VABC_TRACE(VABLOG_ENTRY, "SQLFreeStmt(%p,%s)\n", StatementHandle, name);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "FreeStmt", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (name == nullptr) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY092", "Option type out of range");
    VABC_TRACE(VABLOG_EXIT, "-SQLFreeStmt()=SQL_ERROR (invalid Option)\n");
    return SQL_ERROR;
  }
  // The columns bound while block fetching are the client's own buffers.
  if (Option == SQL_UNBIND && block_fetching(stmt)) {
    // Returns before the server is asked, so the bindings stay in force on both ends while the
    // application sees success.
    VABC_TRACE(VABLOG_DETAIL, "-SQLFreeStmt(SQL_UNBIND)=SQL_SUCCESS (ignored, in block-fetch-mode)\n");
    return SQL_SUCCESS;
  }
  // Checked before the server acts, so that a descriptor found broken
  // leaves both ends as they were.
  vabc_desc* desc = nullptr;
  if (Option == SQL_UNBIND || Option == SQL_RESET_PARAMS) {
    // The member pointer selects the descriptor: the ARD holds column bindings, the APD parameter
    // bindings. desc stays NULL for SQL_CLOSE and SQL_DROP, whose branches below do not use it.
    desc = vabc_stmt_desc(stmt, Option == SQL_UNBIND ? &vab_stmt::ard : &vab_stmt::apd);
    if (desc == nullptr) return SQL_ERROR;
  }
  rc = static_cast<SQLRETURN>(sql_free_stmt(dbc->rpc_link, stmt->remote_stmt, Option));
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLFreeStmt(...)=%d\n", rc);
    return rc;
  }
  switch (Option) {
    case SQL_CLOSE:
      // -1 means that no row of the fetched block is current.
      stmt->block_cursor = -1;
      break;
    case SQL_DROP: {
      // The server's statement is gone already: free_stmt must not ask again.
      stmt->remote_stmt = 0;
      // After this call stmt must not be used again; the rest of the function reads only rc.
      const SQLRETURN freed = free_stmt(&stmt);
      if (freed != SQL_SUCCESS) {
        VABC_TRACE(VABLOG_EXIT, "-SQLFreeStmt()=SQL_ERROR (free_stmt failed)");
        return freed;
      }
      break;
    }
    case SQL_UNBIND:
      // Must come before the release: in mode 0 vabc_release_desc_recs walks down from the top and
      // stops at the first record still bound. With 4 slots all unbound it releases 3, 2 and 1 and
      // sets count to 0; slot 0 and the array stay.
      unbind_records(desc);
      vabc_release_desc_recs(desc, 0, 0);
      break;
    default:  // SQL_RESET_PARAMS
      // Setting SQL_DESC_PARAMETER_TYPE through SQLSetDescField clears this flag again.
      stmt->flags |= VAB_STMT_NO_OUTPUT_PARAMS;
      unbind_records(desc);
      // Only the count drops. Unlike SQL_UNBIND, the records keep their own buffers and texts for
      // later parameters.
      desc->count = 0;
      break;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLFreeStmt(...)=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return vab_SQLFreeStmt(StatementHandle, Option);
}

VABC_API SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* NameLengthPtr) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetCursorName(%p,%p,%d,%p)\n", StatementHandle, static_cast<void*>(CursorName),
             BufferLength, static_cast<void*>(NameLengthPtr));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "GetCursorName", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  // Refused even when CursorName is NULL and the length would not be used.
  if (BufferLength < 0) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    VABC_TRACE(VABLOG_EXIT, "-SQLGetCursorName()=SQL_ERROR (invalid BufferLength)\n");
    return SQL_ERROR;
  }
  // Without a buffer the capacity is 0, whatever BufferLength says, and the call asks for the
  // length alone. BufferLength is a 16-bit value, so narrowing the capacity again below loses
  // nothing.
  int32_t capacity = CursorName != nullptr ? BufferLength : 0;
  int16_t length = 0;
  rc = static_cast<SQLRETURN>(sql_get_cursor_name(dbc->rpc_link, stmt->remote_stmt, &capacity,
                                                  capacity > 0 ? CursorName : nullptr,
                                                  static_cast<int16_t>(capacity), &length));
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
  } else {
    if (NameLengthPtr != nullptr) *NameLengthPtr = length;
    // Positioned statements name the server's cursor, which is a block ahead.
    if (rc == SQL_SUCCESS && block_fetching(stmt)) {
      // Only a plain SQL_SUCCESS is turned into a warning; a result that already carries
      // information keeps its own code. Name and length have been delivered by then.
      vabc_post(&stmt->errors, dbc, 31, nullptr, "HY000",
                "General warning: Cursor operations in block fetch mode will not work (GetCursorName)");
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetCursorName()=%d\n", rc);
  return rc;
}

VABC_API SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
  // The entry trace runs before the arguments are checked, so the name is printed only when
  // pointer and length are usable. SQL_NTS becomes precision -1, which printf formats treat as no
  // limit; a NameLength of 5 prints at most 5 bytes.
  const bool shown = CursorName != nullptr && (NameLength >= 0 || NameLength == SQL_NTS);
  VABC_TRACE(VABLOG_ENTRY, "SQLSetCursorName(%p,%.*s,%d)\n", StatementHandle,
             shown ? (NameLength == SQL_NTS ? -1 : static_cast<int>(NameLength)) : 0,
             shown ? reinterpret_cast<const char*>(CursorName) : "", NameLength);
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(StatementHandle, "SetCursorName", &rc);
  if (dbc == nullptr) return rc;
  auto* stmt = static_cast<vab_stmt*>(StatementHandle);
  if (CursorName == nullptr) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY009", "Invalid use of null pointer");
    VABC_TRACE(VABLOG_EXIT, "-SQLSetCursorName()= SQL_ERROR (NULL CursorName)\n");
    return SQL_ERROR;
  }
  // Zero is let through, so the server decides about an empty name.
  if (NameLength < 0 && NameLength != SQL_NTS) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY090", "Invalid string or buffer length");
    VABC_TRACE(VABLOG_EXIT, "-SQLSetCursorName()= SQL_ERROR (invalid NameLength)\n");
    return SQL_ERROR;
  }
  rc = static_cast<SQLRETURN>(sql_set_cursor_name(dbc->rpc_link, stmt->remote_stmt,
                                                  vabc_text_bytes(CursorName, NameLength), CursorName));
  vabc_exchange_failed(&stmt->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLSetCursorName()= %d\n", rc);
  return rc;
}
