// SQLGetDiagRec and SQLGetDiagField of the client: a handle's own records
// first, then the records of its handle on the server, numbered on after
// them. Neither clears a list, needs a connection or posts a diagnostic.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// A client handle resolved: its own list, and where its server records are.
struct Target {
  error_list* own = nullptr;
  vabc_dbc* dbc = nullptr;     // NULL for an ENV until a connection is chosen
  vabc_env* env = nullptr;     // ENV handles only
  // The handle's number on the server. Zero means there is nothing to ask there, which is how
  // SQLGetDiagField treats it.
  uint32_t remote = 0;
  bool answered_locally = false;  // a statement's call served from its block
  // Filled by resolve and subtracted from the application's record number to get the server's.
  // With 2 own records, record 3 is the server's record 1.
  int32_t own_count = 0;
};

// The handle is checked against the list for its type before it is cast, so a wrong or stale
// handle is refused rather than read as another structure. Both entry points turn false into
// SQL_INVALID_HANDLE, and an unlisted type ends the same way.
bool resolve(SQLSMALLINT type, SQLHANDLE handle, Target* t) {
  switch (type) {
    case SQL_HANDLE_ENV:
      if (vabc_chk_handle(VABC_LIST_ENV, handle) != 0) return false;
      // An ENV leaves dbc and remote unset here. The entry points fill them through
      // choose_remote_env_for_diags, and just when the client cannot answer alone, because
      // choosing costs calls to the server.
      t->env = static_cast<vabc_env*>(handle);
      t->own = &t->env->errors;
      break;
    case SQL_HANDLE_DBC:
      if (vabc_chk_handle(VABC_LIST_DBC, handle) != 0) return false;
      t->dbc = static_cast<vabc_dbc*>(handle);
      t->own = &t->dbc->errors;
      t->remote = t->dbc->remote_dbc;
      break;
    case SQL_HANDLE_STMT: {
      if (vabc_chk_handle(VABC_LIST_STMT, handle) != 0) return false;
      auto* s = static_cast<vab_stmt*>(handle);
      t->own = &s->errors;
      t->dbc = static_cast<vabc_dbc*>(s->connection);
      // A call answered from the block left the server's records of an
      // earlier call: they are not this call's.
      t->answered_locally = (s->flags & VAB_STMT_ANSWERED_LOCALLY) != 0;
      // Zero makes SQLGetDiagField take its path without a server handle: SQL_DIAG_NUMBER becomes
      // the client's own count and the stale server records stay out of it.
      t->remote = t->answered_locally ? 0 : s->remote_stmt;
      break;
    }
    case SQL_HANDLE_DESC: {
      if (vabc_chk_handle(VABC_LIST_DESC, handle) != 0) return false;
      auto* d = static_cast<vabc_desc*>(handle);
      t->own = &d->errors;
      t->dbc = d->connection;
      t->remote = d->remote_desc;
      break;
    }
    default:
      return false;
  }
  // Each case that reaches this point has set own. The count adds to the initial 0, so a Target
  // must be fresh for each call.
  for (const error_record* r = t->own->first; r != nullptr; r = r->next) ++t->own_count;
  return true;
}

// Record numbers start at 1. NULL means the number is below 1 or past the end: in a list of two,
// asking for 3 steps twice, runs off the end and returns NULL, which sends the caller on to the
// server.
const error_record* own_record(const error_list* list, SQLSMALLINT number) {
  if (number < 1) return nullptr;
  const error_record* r = list->first;
  for (int i = 1; r != nullptr && i < number; ++i) r = r->next;
  return r;
}

// Chooses an ENV's connection whose server environment answers for it.
vabc_dbc* choose_remote_env_for_diags(vabc_env* env) {
  // Each linked connection is asked for its environment's record count and return code, and the
  // answers are then ranked: records first, then a nonzero return code, then whichever answered
  // first. NULL means none answered, and both callers report that as SQL_NO_DATA.
  VABC_TRACE(VABLOG_DETAIL, "\tChoosing an environment\n");
  struct Note {
    vabc_dbc* dbc;
    int32_t count;
    int16_t code;
  };
  // The vector may throw when memory runs out. The exception must not pass out through the C entry
  // points, so it ends as NULL, the same as no answer.
  try {
    std::vector<Note> answered;
    for (vabc_dbc* d = env->first_connection; d != nullptr; d = d->next) {
      if (d->rpc_link == nullptr) continue;
      Note n{d, 0, 0};
      // Record number 0 is sent because both values are header fields, which belong to the whole
      // environment and not to one record.
      const int a = sql_get_diag_field_integer(d->rpc_link, SQL_HANDLE_ENV, d->remote_env, 0,
                                               SQL_DIAG_NUMBER, &n.count);
      const int b = sql_get_diag_field_smallint(d->rpc_link, SQL_HANDLE_ENV, d->remote_env, 0,
                                                SQL_DIAG_RETURNCODE, &n.code);
      // A connection counts just when both calls succeed, since the ranking below needs both
      // values.
      if (SQL_SUCCEEDED(a) && SQL_SUCCEEDED(b)) answered.push_back(n);
    }
    // With answers of count 0 code 0, count 0 code 1 and count 2 code -1, in list order, this pass
    // picks the third. Without the third, the next pass picks the second. Ties go to the earlier
    // connection.
    for (const Note& n : answered) {
      if (n.count > 0) return n.dbc;
    }
    for (const Note& n : answered) {
      if (n.code != 0) return n.dbc;
    }
    return answered.empty() ? nullptr : answered.front().dbc;
  } catch (...) {
    return nullptr;
  }
}

// Copies a text into an application buffer: SQL_SUCCESS_WITH_INFO when cut.
SQLRETURN put_text(const char* text, SQLPOINTER buffer, SQLSMALLINT size) {
  // The terminating NUL counts towards the size: a text of 5 characters fits a buffer of 6 and
  // gives SQL_SUCCESS, while a buffer of 5 gives SQL_SUCCESS_WITH_INFO. A negative size is taken
  // as 0, and a NULL buffer is never reported as a cut.
  return vabc_put_text(text, buffer, size) && buffer != nullptr && text != nullptr &&
                 std::strlen(text) + 1 > static_cast<size_t>(size > 0 ? size : 0)
             ? SQL_SUCCESS_WITH_INFO
             : SQL_SUCCESS;
}

// Opens, appends one line and closes on each call, so no file is held between calls. A failed open
// is ignored and does not change the result of the diagnostic call. Outputs the application did
// not ask for are NULL and are skipped.
void dump_record(const SQLCHAR* state, const SQLINTEGER* native, const SQLCHAR* message) {
  FILE* f = std::fopen("/tmp/vablinkc_diags.txt", "a");
  if (f == nullptr) return;
  if (state != nullptr) std::fprintf(f, "sqlstate=%.6s ", reinterpret_cast<const char*>(state));
  if (native != nullptr) std::fprintf(f, "native=%ld ", static_cast<long>(*native));
  if (message != nullptr) std::fprintf(f, "\"%s\"", reinterpret_cast<const char*>(message));
  std::fputc('\n', f);
  std::fclose(f);
}

// Decides which requests are valid: a record field needs a number of at least 1, a header_stmt
// field needs a statement handle, and a header field accepts either.
enum class Kind { header, header_stmt, record };
// Selects both the server call and the width written back. int32 and len share one server call and
// differ just in what put_integer stores.
enum class Value { int16, int32, len, string };

struct Field {
  SQLSMALLINT id;
  Kind kind;
  Value value;
};

// The field call takes its checks from this table, and an identifier without a row is refused with
// SQL_ERROR. A new record field also needs a case in own_field, whose default yields an empty
// text.
constexpr Field kFields[] = {
    {SQL_DIAG_RETURNCODE, Kind::header, Value::int16},
    {SQL_DIAG_NUMBER, Kind::header, Value::int32},
    {SQL_DIAG_ROW_COUNT, Kind::header_stmt, Value::len},
    {SQL_DIAG_CURSOR_ROW_COUNT, Kind::header_stmt, Value::len},
    {SQL_DIAG_DYNAMIC_FUNCTION, Kind::header_stmt, Value::string},
    {SQL_DIAG_DYNAMIC_FUNCTION_CODE, Kind::header_stmt, Value::int32},
    {SQL_DIAG_SQLSTATE, Kind::record, Value::string},
    {SQL_DIAG_NATIVE, Kind::record, Value::int32},
    {SQL_DIAG_MESSAGE_TEXT, Kind::record, Value::string},
    {SQL_DIAG_CLASS_ORIGIN, Kind::record, Value::string},
    {SQL_DIAG_SUBCLASS_ORIGIN, Kind::record, Value::string},
    {SQL_DIAG_CONNECTION_NAME, Kind::record, Value::string},
    {SQL_DIAG_SERVER_NAME, Kind::record, Value::string},
    {SQL_DIAG_ROW_NUMBER, Kind::record, Value::len},
    {SQL_DIAG_COLUMN_NUMBER, Kind::record, Value::int32},
};

const Field* classify(SQLSMALLINT id) {
  for (const Field& f : kFields) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// An integer into the application's cell, at the width ODBC gives the field.
void put_integer(const Field& f, SQLPOINTER to, long value) {
  // A NULL target is allowed: nothing is stored and the caller's return code stands.
  if (to == nullptr) return;
  // The width has to match the application's variable. Where SQLLEN is 64 bits, storing a row
  // number as SQLINTEGER would leave half of the variable unset, and storing a return code as
  // SQLLEN would overwrite its neighbours.
  if (f.value == Value::len) {
    *static_cast<SQLLEN*>(to) = static_cast<SQLLEN>(value);
  } else if (f.value == Value::int16) {
    *static_cast<SQLSMALLINT*>(to) = static_cast<SQLSMALLINT>(value);
  } else {
    *static_cast<SQLINTEGER*>(to) = static_cast<SQLINTEGER>(value);
  }
}

// Integer fields are stored and returned inside the switch, without touching length. String fields
// just choose their text there and share the copying at the end.
SQLRETURN own_field(const Field& f, const error_record* r, SQLPOINTER to, SQLSMALLINT size,
                    SQLSMALLINT* length) {
  const char* text = nullptr;
  switch (f.id) {
    case SQL_DIAG_NATIVE:
      VABC_TRACE(VABLOG_EXIT, "\tReturning (client) Native:%ld\n", static_cast<long>(r->native_error));
      put_integer(f, to, r->native_error);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      VABC_TRACE(VABLOG_EXIT, "\tReturning (client) Row Number:%ld\n", static_cast<long>(r->row_number));
      put_integer(f, to, r->row_number);
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      VABC_TRACE(VABLOG_EXIT, "\tReturning (client) Column Number:%ld\n", static_cast<long>(r->column_number));
      put_integer(f, to, r->column_number);
      return SQL_SUCCESS;
    case SQL_DIAG_SQLSTATE: text = r->sqlstate; break;
    case SQL_DIAG_MESSAGE_TEXT: text = r->message; break;
    case SQL_DIAG_CLASS_ORIGIN: text = r->class_origin; break;
    case SQL_DIAG_SUBCLASS_ORIGIN: text = r->subclass_origin; break;
    case SQL_DIAG_CONNECTION_NAME: text = r->component; break;
    case SQL_DIAG_SERVER_NAME: text = r->server_name; break;
    default: break;
  }
  // A text the record lacks is returned as an empty string of length 0, not as an error.
  if (text == nullptr) text = "";
  // The length is that of the whole text, even when the copy is cut, so the application can tell
  // how large a buffer it needs.
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(std::strlen(text));
  VABC_TRACE(VABLOG_EXIT, "\tReturning (client record) %s/%d\n", text, static_cast<int>(std::strlen(text)));
  return put_text(text, to, size);
}

}  // namespace

// Serves the record from the client's list if the number falls within it, otherwise renumbers it
// and asks the server. Server outputs are touched up just on success, so SQL_NO_DATA and errors
// skip that step.
extern "C" SQLRETURN vab_SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                       SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                       SQLSMALLINT size, SQLSMALLINT* length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetDiagRec(%d,%p,%d,%p,%p,%p,%d,%p)\n", type, handle, number,
             static_cast<void*>(state), static_cast<void*>(native), static_cast<void*>(message), size,
             static_cast<void*>(length));
  Target t;
  if (!resolve(type, handle, &t)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  VABC_TRACE(VABLOG_DIAG, "\t%d records on client according to header\n", t.own_count);
  if (number < 1) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_ERROR\n");
    return SQL_ERROR;
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (const error_record* r = own_record(t.own, number)) {
    VABC_TRACE(VABLOG_DIAG, "\tFound error record %d on client\n", number);
    // Six bytes hold the five characters of a SQLSTATE and the NUL, so the application's buffer
    // must have room for that many.
    if (state != nullptr) std::snprintf(reinterpret_cast<char*>(state), 6, "%s", r->sqlstate != nullptr ? r->sqlstate : "");
    if (native != nullptr) *native = r->native_error;
    if (message != nullptr && r->message != nullptr) rc = put_text(r->message, message, size);
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(r->message != nullptr ? std::strlen(r->message) : 0);
  } else {
    VABC_TRACE(VABLOG_DIAG, "\trecord %d NOT found on client\n", number);
    // Tested before the connection, so such a statement ends its record list with SQL_NO_DATA
    // whatever state the link is in.
    if (t.answered_locally) {
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_NO_DATA (answered by the client)\n");
      return SQL_NO_DATA;
    }
    if (t.env != nullptr) {
      t.dbc = choose_remote_env_for_diags(t.env);
      if (t.dbc == nullptr) {
        VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_NO_DATA\n");
        return SQL_NO_DATA;
      }
      t.remote = t.dbc->remote_env;
    }
    // The order matters: the connection is confirmed to be in the client's list before its link is
    // read.
    if (vabc_chk_handle(VABC_LIST_DBC, t.dbc) != 0 || t.dbc->rpc_link == nullptr) {
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_ERROR\n");
      return SQL_ERROR;
    }
    if (RPCIsConnected(t.dbc->rpc_link) == 0) {
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=SQL_ERROR (not connected)\n");
      return SQL_ERROR;
    }
    VABC_TRACE(VABLOG_DIAG, "\tNow looking for error record %d on server\n", number - t.own_count);
    // Received locally because the application may pass NULL for the state. Being zeroed, it holds
    // a defined value even if the call fills in less.
    char remote_state[6] = "";
    int32_t remote_native = 0;
    // Zero when there is no usable buffer. It goes by address, so its value after the call, not
    // the one set here, bounds the search for the NUL.
    int32_t capacity = message != nullptr && size > 0 ? size : 0;
    // own_record found nothing and number is at least 1, so number is greater than own_count and
    // the number sent is at least 1.
    rc = static_cast<SQLRETURN>(sql_get_diag_rec(
        t.dbc->rpc_link, type, t.remote, static_cast<int16_t>(number - t.own_count), remote_state, &remote_native, &capacity, message, size, length));
    if (SQL_SUCCEEDED(rc)) {
      if (state != nullptr) {
        std::memcpy(state, remote_state, 5);
        state[5] = '\0';
      }
      if (native != nullptr) *native = remote_native;
      // The server's bytes need not end in a NUL inside the buffer.
      if (message != nullptr && size > 0) {
        // With size 10 and capacity 10 and no NUL received, n is 10 and the last byte, index 9,
        // becomes the NUL. With capacity 4, n is at most 4 and the bytes received are all kept.
        const size_t n = strnlen(reinterpret_cast<char*>(message), static_cast<size_t>(capacity > 0 ? capacity : 0));
        message[n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1] = '\0';
      }
    }
  }
  // SQL_NO_DATA does not count as success, so the end of a record loop adds no line.
  if (SQL_SUCCEEDED(rc) && (vablog & VABLOG_DIAG) != 0) dump_record(state, native, message);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagRec()=%d\n", rc);
  return rc;
}

// The checks run from handle to identifier to record number to buffer length. A field is then
// answered from the client's list where possible, and otherwise from the server through the call
// that suits its value type.
extern "C" SQLRETURN vab_SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                         SQLSMALLINT identifier, SQLPOINTER to, SQLSMALLINT size,
                                         SQLSMALLINT* length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetDiagField(%d,%p,%d,%d,%p,%d,%p)\n", type, handle, number, identifier, to,
             size, static_cast<void*>(length));
  Target t;
  if (!resolve(type, handle, &t)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_INVALID_HANDLE\n");
    return SQL_INVALID_HANDLE;
  }
  const Field* f = classify(identifier);
  if (f == nullptr) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_ERROR (invalid DiagIdentifier)\n");
    return SQL_ERROR;
  }
  if ((f->kind == Kind::record && number < 1) || (f->kind == Kind::header_stmt && type != SQL_HANDLE_STMT)) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_ERROR (default hit)\n");
    return SQL_ERROR;
  }
  // The size matters for strings alone; integer fields ignore it.
  if (f->value == Value::string && size < 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField=SQL_ERROR (invalid BufferLength)\n");
    return SQL_ERROR;
  }
  VABC_TRACE(VABLOG_DETAIL, "\tLooking at local errors\n");
  // A return code noted on the client wins over the server's and needs no connection. Without the
  // flag the request carries on to the server like other header fields.
  if (identifier == SQL_DIAG_RETURNCODE && (t.own->flags & VAB_DIAG_RETURN_CODE_SET) != 0) {
    VABC_TRACE(VABLOG_DETAIL, "\tDIAG_RETURNCODE\n");
    put_integer(*f, to, t.own->return_code);
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField(SQL_DIAG_RETURNCODE)=SQL_SUCCESS\n");
    return SQL_SUCCESS;
  }
  if (f->kind == Kind::record) {
    VABC_TRACE(VABLOG_DETAIL, "\tnot a header field\n");
    if (const error_record* r = own_record(t.own, number)) {
      VABC_TRACE(VABLOG_DETAIL, "\tFound error record %d on client\n", number);
      const SQLRETURN rc = own_field(*f, r, to, size, length);
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=%d\n", rc);
      return rc;
    }
    VABC_TRACE(VABLOG_DIAG, "\tError not found on client\n");
  } else {
    VABC_TRACE(VABLOG_DETAIL, "\theader field - client records ignored\n");
  }

  if (t.env != nullptr) {
    t.dbc = choose_remote_env_for_diags(t.env);
    if (t.dbc == nullptr) {
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_NO_DATA (no remote env)\n");
      return SQL_NO_DATA;
    }
    t.remote = t.dbc->remote_env;
  }
  if (vabc_chk_handle(VABC_LIST_DBC, t.dbc) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_NO_DATA (vabc_chk_handle fail)\n");
    return SQL_NO_DATA;
  }
  const bool number_asked = identifier == SQL_DIAG_NUMBER && to != nullptr;
  // A zero remote also covers a statement answered by the client, even on a live connection. The
  // client's count is then the complete SQL_DIAG_NUMBER, and other fields have no data.
  if (t.dbc->rpc_link == nullptr || t.remote == 0) {
    VABC_TRACE(VABLOG_DIAG, "\tNo RPC handle yet\n");
    if (number_asked) {
      put_integer(*f, to, t.own_count);
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_SUCCESS (Local returned DIAG_NUMBER = %ld)\n",
                 static_cast<long>(t.own_count));
      return SQL_SUCCESS;
    }
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_NO_DATA (no RPC handle)\n");
    return SQL_NO_DATA;
  }
  // The link exists but is down. The count can still be given from the client's records, while
  // other fields fail with SQL_ERROR, since the server may hold values that cannot be fetched.
  if (RPCIsConnected(t.dbc->rpc_link) == 0) {
    VABC_TRACE(VABLOG_DIAG, "\tNot connected yet\n");
    if (number_asked) {
      put_integer(*f, to, t.own_count);
      VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_SUCCESS (Local returned DIAG_NUMBER = %ld\n",
                 static_cast<long>(t.own_count));
      return SQL_SUCCESS;
    }
    VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=SQL_ERROR (not connected)\n");
    return SQL_ERROR;
  }
  // Record fields are renumbered past the client's records: with 2 of them, 5 is sent as 3. Header
  // fields belong to no record, so their number goes unchanged.
  const auto sent = static_cast<int16_t>(f->kind == Kind::record ? number - t.own_count : number);
  VABC_TRACE(VABLOG_DIAG, "\tLooking for remote error %d\n", sent);
  RPCHandle* link = t.dbc->rpc_link;
  SQLRETURN rc = SQL_ERROR;
  if (f->value == Value::string) {
    int32_t capacity = to != nullptr ? size : 0;
    rc = static_cast<SQLRETURN>(sql_get_diag_field_string(link, type, t.remote, sent, identifier,
                                                          &capacity, to, size, length));
    // A negative size was refused earlier, so size is at least 1 here and the index size - 1 stays
    // inside the buffer.
    if (SQL_SUCCEEDED(rc) && to != nullptr && size > 0) {
      auto* text = static_cast<char*>(to);
      const size_t n = strnlen(text, static_cast<size_t>(capacity > 0 ? capacity : 0));
      text[n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1] = '\0';
      VABC_TRACE(VABLOG_FETCH, "\tReturned (remote string field) %s\n", text);
    }
  } else if (f->value == Value::int16) {
    int16_t value = 0;
    rc = static_cast<SQLRETURN>(sql_get_diag_field_smallint(link, type, t.remote, sent, identifier, &value));
    if (SQL_SUCCEEDED(rc)) {
      put_integer(*f, to, value);
      VABC_TRACE(VABLOG_FETCH, "\tReturned (remote smallint field) %d\n", value);
    }
  } else {
    // Fetched as 32 bits for len fields too; put_integer widens the value when it stores it.
    int32_t value = 0;
    rc = static_cast<SQLRETURN>(sql_get_diag_field_integer(link, type, t.remote, sent, identifier, &value));
    if (SQL_SUCCEEDED(rc)) {
      if (identifier == SQL_DIAG_NUMBER) {
        VABC_TRACE(VABLOG_DIAG, "\t\tlocal: %d remote: %ld\n", t.own_count, static_cast<long>(value));
        // The count must cover both lists, because the application numbers straight through them:
        // 2 client records and 3 on the server give 5, and records 3 to 5 come from the server.
        value += t.own_count;
        VABC_TRACE(VABLOG_DIAG, "\t(client) returning DIAG_NUMBER: %ld\n", static_cast<long>(value));
      }
      put_integer(*f, to, value);
      VABC_TRACE(VABLOG_FETCH, "\tReturned (remote integer field) %ld\n", static_cast<long>(value));
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetDiagField()=%d\n", rc);
  return rc;
}

// The exported names just forward, so changes in behaviour belong in the vab_ functions.
VABC_API SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                         SQLCHAR* Sqlstate, SQLINTEGER* NativeErrorPtr, SQLCHAR* MessageText,
                                         SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr) {
  return vab_SQLGetDiagRec(HandleType, Handle, RecNumber, Sqlstate, NativeErrorPtr, MessageText,
                           BufferLength, TextLengthPtr);
}

VABC_API SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  return vab_SQLGetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength,
                             StringLengthPtr);
}
