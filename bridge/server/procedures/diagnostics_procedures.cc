// The diagnostics procedures: a handle's own records come first, numbered
// from 1, and the driver manager's records of the driver handle follow. The
// copy of a driver handle's records onto a server handle, and the dump of
// served records.
#include <cstdio>
#include <cstring>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_buffers.h"
#include "bridge/server/vabs_handles.h"

using vabs::copy_text;
using vabs::driver_count;
using vabs::room;

namespace {

// The dump of the records served, in the log folder under its rules.
void log_diags(const char* sqlstate, int32_t native, const char* message) {
  // A null result only means there is no dump; the diagnostics call that asked for it goes on
  // unaffected.
  FILE* f = log_open_in_dir("vablinks_diags.txt");
  if (f == nullptr) return;
  // Each part is left out when it is empty or zero, so a record with state HY001, native code 0
  // and the text Memory allocation error gives the state and the quoted text with no native part.
  // The precision caps the state at six characters.
  if (sqlstate != nullptr && *sqlstate != '\0') std::fprintf(f, "sqlstate=%.6s ", sqlstate);
  if (native != 0) std::fprintf(f, "native=%ld ", static_cast<long>(native));
  if (message != nullptr) std::fprintf(f, "\"%s\"", message);
  std::fputc('\n', f);
  std::fclose(f);
}

// Supplies the reason text for the trace in diag_record. The default branch is reachable, because
// a type outside the four known ones is traced through here too.
const char* invalid_reason(int type) {
  switch (type) {
    case VABS_TYPE_ENV: return "(invalid ENV)";
    case VABS_TYPE_DBC: return "(Invalid DBC)";
    case VABS_TYPE_STMT: return "(invalid STMT)";
    case VABS_TYPE_DESC: return "(Invalid DESC)";
    default: return "(Invalid HandleType)";
  }
}

// The record a diagnostics procedure reads, NULL (SQL_INVALID_HANDLE) when
// the identifier does not name one of that type.
void* diag_record(const char* name, int type, uint32_t handle) {
  // The type is checked against the ENV to DESC range before the lookup, so an out-of-range value
  // ends the same way as an identifier that names nothing: with a null record.
  void* record = type >= VABS_TYPE_ENV && type <= VABS_TYPE_DESC ? vabs_handle_record(type, handle)
                                                                 : nullptr;
  if (record == nullptr) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_INVALID_HANDLE %s\n", name, invalid_reason(type));
  }
  return record;
}

// Walks the linked list from its head, taking number - 1 steps: number 3 follows next twice. Zero,
// a negative number or a number past the end gives null, which the callers take as the sign to ask
// the driver manager instead. The record stays the property of the list.
const error_record* own_record(const error_list* list, int number) {
  if (number < 1) return nullptr;
  const error_record* r = list->first;
  for (int i = 1; r != nullptr && i < number; ++i) r = r->next;
  return r;
}

// Counts characters without the terminator and treats a null field as length 0, so callers can
// measure a record's optional texts without testing them first.
int32_t text_length_of(const char* text) {
  return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

}  // namespace

// Reads each diagnostic record of the driver handle and posts it on the error list of the server
// record. The two types are separate because they can differ: alloc_stmt puts the diagnostics of a
// driver statement on the connection, since no server statement exists to hold them. The driver
// handle must still be allocated, so call this before freeing it.
void load_sql_diags(int own_type, void* own_record, int driver_type, SQLHANDLE driver) {
  VABS_TRACE(VABLOG_ENTRY | VABLOG_INTERNAL, "\t^load_sql_diags(%d,%p,%d,%p)\n", own_type,
             own_record, driver_type, driver);
  error_list* list = vabs_errors_of(own_type, own_record);
  if (list == nullptr) return;
  SQLINTEGER count = 0;
  // Record number 0 addresses the diagnostic header, which is where the count of status records is
  // kept.
  const SQLRETURN rc = SQLGetDiagField(static_cast<SQLSMALLINT>(driver_type), driver, 0,
                                       SQL_DIAG_NUMBER, &count, 0, nullptr);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "\t-^load_sql_diags() (remote SQLGetDiagField=%d)\n", rc);
    return;
  }
  VABS_TRACE(VABLOG_DIAG, "\t%ld diags found in driver\n", static_cast<long>(count));
  if (count > 0) VABS_TRACE(VABLOG_DIAG, "\tLoading %ld diags from driver into server\n", static_cast<long>(count));
  const auto type = static_cast<SQLSMALLINT>(driver_type);
  for (SQLINTEGER i = 1; i <= count; ++i) {
    const auto number = static_cast<SQLSMALLINT>(i);
    // Fetches one text field into a fixed buffer. A field the driver cannot supply becomes the
    // literal text NULL rather than an empty string, and a truncated one is kept, because
    // SQL_SUCCESS_WITH_INFO counts as success.
    const auto text = [&](SQLSMALLINT field, char* buffer, SQLSMALLINT size) {
      SQLSMALLINT length = 0;
      std::memset(buffer, 0, static_cast<size_t>(size));
      if (!SQL_SUCCEEDED(SQLGetDiagField(type, driver, number, field, buffer, size, &length))) {
        std::snprintf(buffer, static_cast<size_t>(size), "NULL");
      }
      // The last byte is forced to zero, so the buffer is a valid C string whatever the driver
      // wrote into it.
      buffer[size - 1] = '\0';
    };
    // Integer fields in a cell of the widest width a driver may write.
    const auto integer = [&](SQLSMALLINT field, bool is_len) {
      // Starting from zero gives the bytes a defined value when the driver fills only part of the
      // cell.
      SQLLEN cell = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagField(type, driver, number, field, &cell, 0, nullptr))) return 0;
      // Only the row number is an SQLLEN here. The other integer fields are SQLINTEGER, so the
      // cell has to be read at that width.
      if (!is_len) return vabs::sqlinteger_in(cell);
      int32_t v = 0;
      // A row number that does not fit in 32 bits is recorded as 0 instead of being cut to a wrong
      // value.
      return vabs_narrow(cell, &v) ? v : 0;
    };
    char class_origin[100], connection_name[256], message[1024], server_name[256],
        sqlstate[100], subclass_origin[100];
    text(SQL_DIAG_CLASS_ORIGIN, class_origin, sizeof class_origin);
    const int32_t column = integer(SQL_DIAG_COLUMN_NUMBER, false);
    text(SQL_DIAG_CONNECTION_NAME, connection_name, sizeof connection_name);
    text(SQL_DIAG_MESSAGE_TEXT, message, sizeof message);
    const int32_t native = integer(SQL_DIAG_NATIVE, false);
    const int32_t row = integer(SQL_DIAG_ROW_NUMBER, true);
    text(SQL_DIAG_SERVER_NAME, server_name, sizeof server_name);
    text(SQL_DIAG_SQLSTATE, sqlstate, sizeof sqlstate);
    text(SQL_DIAG_SUBCLASS_ORIGIN, subclass_origin, sizeof subclass_origin);
    // The class origin is reduced to a flag by its first letter: ISO 9075 gives 1, ODBC 3.0 gives
    // 0. An empty connection name is passed as null. The message goes in as an argument of "%s",
    // so a percent sign in driver text is not taken as a format.
    post_error(list, 0, class_origin[0] == 'I' ? 1 : 0, column,
               connection_name[0] != '\0' ? connection_name : nullptr, server_name, native, row,
               subclass_origin, sqlstate, "%s", message);
  }
}

// Serves one numbered record, from the handle's own list first and then from the driver manager.
// On entry message_count holds the received size of the message buffer; on return it holds the
// bytes to send back, terminator included. The sqlstate buffer must have room for six bytes.
int16_t s_sql_get_diag_rec(int16_t type, uint32_t handle, int16_t number, char* sqlstate,
                           int32_t* native, int32_t* message_count, char* message,
                           int16_t buffer_length, int16_t* text_length) {
  static const char kName[] = "sql_get_diag_rec";
  // The incoming count is saved before it is zeroed, so that every early return sends no message
  // bytes while the capacity can still be worked out from it.
  const int32_t received = *message_count;
  *message_count = 0;
  void* record = diag_record(kName, type, handle);
  if (record == nullptr) return SQL_INVALID_HANDLE;
  const error_list* list = vabs_errors_of(type, record);
  // Takes into account both the length the client declared and the count that actually came with
  // the call. A capacity of 0 means that no message text is written below.
  const int32_t capacity = room(buffer_length, received, message);
  if (list->record_count > 0) VABS_TRACE(VABLOG_DIAG, "\tSome error records on server\n");
  if (const error_record* r = own_record(list, number)) {
    VABS_TRACE(VABLOG_DIAG, "\tFound error record %d on server\n", number);
    copy_text(r->sqlstate != nullptr ? r->sqlstate : "", sqlstate, 6);
    *native = r->native_error;
    SQLRETURN rc = SQL_SUCCESS;
    if (capacity > 0) {
      // A copy that does not fit is reported as SQL_SUCCESS_WITH_INFO, the ODBC sign of
      // truncation.
      if (!copy_text(r->message != nullptr ? r->message : "", message, capacity)) {
        rc = SQL_SUCCESS_WITH_INFO;
      }
      *message_count = static_cast<int32_t>(std::strlen(message)) + 1;
    }
    // The length reported is that of the whole message, not of the part copied. If 9 characters of
    // a 20-character message were copied, message_count is 10 and text_length is 20, which tells
    // the client how large a buffer it needs.
    const int32_t full = text_length_of(r->message);
    *text_length = vabs::short_length(static_cast<size_t>(full));
    if ((vablog & VABLOG_DIAG) != 0) log_diags(r->sqlstate, r->native_error, r->message);
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d\n", kName, rc);
    return rc;
  }
  // Driver records are numbered after the server's own: with 3 own records, number 5 asks the
  // driver for record 2. For a number below 1 nothing is subtracted, so the driver manager
  // receives the value as it came and judges it.
  const int own = number >= 1 ? list->record_count : 0;
  *text_length = 0;
  SQLINTEGER driver_native = 0;
  SQLSMALLINT driver_length = 0;
  // The state is received in a local buffer, so the client's copy is changed only after the call
  // has succeeded.
  char state[6] = {};
  const SQLRETURN rc = SQLGetDiagRec(
      static_cast<SQLSMALLINT>(type), vabs_driver_handle_of(type, record),
      static_cast<SQLSMALLINT>(number - own), reinterpret_cast<SQLCHAR*>(state), &driver_native,
      reinterpret_cast<SQLCHAR*>(capacity > 0 ? message : nullptr),
      static_cast<SQLSMALLINT>(capacity), &driver_length);
  // SQL_NO_DATA also leaves here, as it does not count as success; it is how a client stepping
  // through the numbers learns that it has passed the last record.
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (Drivers SQLGetDiagRec failed)\n", kName, rc);
    return rc;
  }
  std::memcpy(sqlstate, state, sizeof state);
  sqlstate[5] = '\0';
  *native = driver_native;
  *text_length = driver_length;
  if (capacity > 0) *message_count = driver_count(driver_length, message, capacity);
  if ((vablog & VABLOG_DIAG) != 0) log_diags(state, driver_native, capacity > 0 ? message : nullptr);
  VABS_TRACE(VABLOG_EXIT, "-%s()=%d\n", kName, rc);
  return rc;
}

// Answers header fields from the driver manager, and record fields from the own list or, beyond
// it, from the driver manager. The identifier decides three things first: whether the field
// belongs to the header, whether it is SQLLEN wide, and whether the handle type and record number
// are acceptable for it.
int16_t s_sql_get_diag_field_integer(int16_t type, uint32_t handle, int16_t number,
                                     int16_t identifier, int32_t* value) {
  static const char kName[] = "sql_get_diag_field_integer";
  void* record = diag_record(kName, type, handle);
  if (record == nullptr) return SQL_INVALID_HANDLE;
  bool header = false;
  bool is_len = false;  // an SQLLEN field, else an SQLINTEGER one
  switch (identifier) {
    case SQL_DIAG_NUMBER: header = true; break;
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      // ODBC defines these header fields for statement handles only, so other handle types are
      // refused before the driver is asked.
      if (type != VABS_TYPE_STMT) {
        VABS_TRACE(VABLOG_EXIT,
                   "-%s()=SQL_ERROR (Invalid DiagIdentifier for non-statement-handle)\n", kName);
        return SQL_ERROR;
      }
      header = true;
      // Both row counts are SQLLEN fields, while the dynamic function code is an SQLINTEGER.
      is_len = identifier != SQL_DIAG_DYNAMIC_FUNCTION_CODE;
      break;
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
    case SQL_DIAG_NATIVE:
      if (number <= 0) {
        VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (Invalid RecNumber for DiagIdentifier)\n", kName);
        return SQL_ERROR;
      }
      is_len = identifier == SQL_DIAG_ROW_NUMBER;
      break;
    default:
      VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (Invalid DiagIdentifier)\n", kName);
      return SQL_ERROR;
  }
  const error_list* list = vabs_errors_of(type, record);
  if (!header) {
    if (const error_record* r = own_record(list, number)) {
      *value = identifier == SQL_DIAG_ROW_NUMBER      ? r->row_number
               : identifier == SQL_DIAG_COLUMN_NUMBER ? r->column_number
                                                      : r->native_error;
      return SQL_SUCCESS;
    }
  }
  const int own = list->record_count;
  SQLLEN cell = 0;
  // A header field belongs to no record, so its number goes through unchanged; a record number is
  // shifted past the own records, as in s_sql_get_diag_rec.
  const SQLRETURN rc = SQLGetDiagField(
      static_cast<SQLSMALLINT>(type), vabs_driver_handle_of(type, record),
      static_cast<SQLSMALLINT>(header ? number : number - own), identifier, &cell, 0, nullptr);
  if (!SQL_SUCCEEDED(rc)) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=%d (Drivers SQLGetDiagField failed)\n", kName, rc);
    return rc;
  }
  int32_t v = 0;
  if (is_len) {
    // The reply has only 32 bits, so a value that does not fit is an error rather than a silently
    // shortened number.
    if (!vabs_narrow(cell, &v)) return SQL_ERROR;
  } else {
    v = vabs::sqlinteger_in(cell);
  }
  // The client sees one sequence, so the count must cover both sources: 2 own records and 3 in the
  // driver give 5.
  if (identifier == SQL_DIAG_NUMBER) v += own;
  *value = v;
  VABS_TRACE(VABLOG_EXIT, "-%s(...)=%d Value=%ld\n", kName, rc, static_cast<long>(v));
  return rc;
}

// Serves the one 16-bit field, the return code. A code stored on the server handle takes
// precedence; the driver manager is asked only when none has been set.
int16_t s_sql_get_diag_field_smallint(int16_t type, uint32_t handle, int16_t number,
                                      int16_t identifier, int16_t* value) {
  static const char kName[] = "sql_get_diag_field_smallint";
  void* record = diag_record(kName, type, handle);
  if (record == nullptr) return SQL_INVALID_HANDLE;
  if (identifier != SQL_DIAG_RETURNCODE) {
    VABS_TRACE(VABLOG_EXIT,
               "-%s()=SQL_ERROR (Request for short diag field for something other than "
               "SQL_DIAG_RETURNECODE)\n",
               kName);
    return SQL_ERROR;
  }
  const error_list* list = vabs_errors_of(type, record);
  // The flag is needed because the stored value alone cannot tell a code that was never set from
  // SQL_SUCCESS, which is 0.
  if ((list->flags & VAB_DIAG_RETURN_CODE_SET) != 0) {
    *value = list->return_code;
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_SUCCESS Value=%d\n", kName, *value);
    return SQL_SUCCESS;
  }
  SQLLEN cell = 0;
  const SQLRETURN rc = SQLGetDiagField(static_cast<SQLSMALLINT>(type),
                                       vabs_driver_handle_of(type, record), number,
                                       SQL_DIAG_RETURNCODE, &cell, 0, nullptr);
  if (SQL_SUCCEEDED(rc)) {
    SQLRETURN code = 0;
    // Copying from the start of the cell picks up exactly the bytes where a 16-bit return code was
    // written, whatever the byte order of the machine.
    std::memcpy(&code, &cell, sizeof code);
    *value = code;
  }
  return rc;
}

// Serves one text field of a record, using the same numbering and the same count convention as
// s_sql_get_diag_rec. The identifier, the handle type and the record number are all checked before
// either source is read.
int16_t s_sql_get_diag_field_string(int16_t type, uint32_t handle, int16_t number,
                                    int16_t identifier, int32_t* count, char* buffer,
                                    int16_t buffer_length, int16_t* string_length) {
  static const char kName[] = "sql_get_diag_field_string";
  const int32_t received = *count;
  *count = 0;
  void* record = diag_record(kName, type, handle);
  if (record == nullptr) return SQL_INVALID_HANDLE;
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      break;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (type != VABS_TYPE_STMT) {
        VABS_TRACE(VABLOG_EXIT,
                   "-%s()=SQL_ERROR (Query for SQL_DIAG_DYNAMIC_FUNCTION on non statement "
                   "handle)\n",
                   kName);
        return SQL_ERROR;
      }
      break;
    default:
      return SQL_ERROR;
  }
  if (number <= 0) {
    VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (Negative RecNumber and request for non-header field)\n",
               kName);
    return SQL_ERROR;
  }
  const int32_t capacity = room(buffer_length, received, buffer);
  const error_list* list = vabs_errors_of(type, record);
  if (const error_record* r = own_record(list, number)) {
    const char* value = nullptr;
    switch (identifier) {
      case SQL_DIAG_SQLSTATE: value = r->sqlstate; break;
      case SQL_DIAG_MESSAGE_TEXT: value = r->message; break;
      case SQL_DIAG_CLASS_ORIGIN: value = r->class_origin; break;
      case SQL_DIAG_SUBCLASS_ORIGIN: value = r->subclass_origin; break;
      // The component text of an own record is what answers a request for the connection name.
      case SQL_DIAG_CONNECTION_NAME: value = r->component; break;
      case SQL_DIAG_SERVER_NAME: value = r->server_name; break;
      default:
        VABS_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (unrecognised attribute)\n", kName);
        return SQL_ERROR;
    }
    SQLRETURN rc = SQL_SUCCESS;
    const int32_t full = text_length_of(value);
    // An unset and an empty field look alike to the client: an empty string, sent as count 1 for
    // its terminator. Without room even for that byte, the result is SQL_SUCCESS_WITH_INFO.
    if (value == nullptr || *value == '\0') {
      if (capacity >= 1) {
        buffer[0] = '\0';
        *count = 1;
      } else {
        rc = SQL_SUCCESS_WITH_INFO;
      }
      *string_length = 0;
    } else if (capacity > 0) {
      if (!copy_text(value, buffer, capacity)) rc = SQL_SUCCESS_WITH_INFO;
      *count = static_cast<int32_t>(std::strlen(buffer)) + 1;
      *string_length = vabs::short_length(static_cast<size_t>(full));
    } else {
      *string_length = vabs::short_length(static_cast<size_t>(full));
    }
    VABS_TRACE(VABLOG_EXIT, "-%s(*StringLengthPtr=%d)=%d\n", kName, *string_length, rc);
    return rc;
  }
  SQLSMALLINT length = 0;
  // The number is at least 1 here and no own record matched it, so subtracting the own count gives
  // the driver's numbering. A null buffer is passed when there is no capacity, which leaves a
  // request for the length alone.
  const SQLRETURN rc = SQLGetDiagField(
      static_cast<SQLSMALLINT>(type), vabs_driver_handle_of(type, record),
      static_cast<SQLSMALLINT>(number - list->record_count), identifier,
      capacity > 0 ? buffer : nullptr, static_cast<SQLSMALLINT>(capacity), &length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  *string_length = length;
  if (capacity > 0) *count = driver_count(length, buffer, capacity);
  return rc;
}

// Passes the older SQLError call to the driver manager. An identifier of 0 becomes a null handle,
// and SQLError itself chooses which of the given handles to report on. The server's own error
// lists are not consulted here.
int16_t s_sql_error(uint32_t env_id, uint32_t dbc_id, uint32_t stmt_id, int32_t* state_count,
                    char* sqlstate, int32_t* native, int32_t* message_count, char* message,
                    int16_t buffer_length, int16_t* text_length) {
  // Each handle given must be one of its type; none stands for "not given".
  vabs_env* env = env_id != 0 ? vabs_env_of(env_id) : nullptr;
  connection_t* dbc = dbc_id != 0 ? vabs_dbc_of(dbc_id) : nullptr;
  vab_stmt* stmt = stmt_id != 0 ? vabs_stmt_of(stmt_id) : nullptr;
  // A zero identifier is a legitimate omission, so only a nonzero one that finds no record is
  // refused.
  if ((env_id != 0 && env == nullptr) || (dbc_id != 0 && dbc == nullptr) ||
      (stmt_id != 0 && stmt == nullptr)) {
    return SQL_INVALID_HANDLE;
  }
  const int32_t capacity = room(buffer_length, *message_count, message);
  // The state goes through a buffer of its size: the client's may be smaller.
  SQLCHAR state[6] = {};
  SQLINTEGER driver_native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLError(env != nullptr ? env->driver_env : SQL_NULL_HENV,
                                dbc != nullptr ? dbc->driver_dbc : SQL_NULL_HDBC,
                                stmt != nullptr ? stmt->driver_stmt : SQL_NULL_HSTMT, state,
                                &driver_native, reinterpret_cast<SQLCHAR*>(capacity > 0 ? message : nullptr),
                                static_cast<SQLSMALLINT>(capacity), &length);
  if (sqlstate != nullptr && *state_count > 0) {
    // At most six bytes are copied, five characters and the terminator, and fewer if the client's
    // buffer is smaller: a count of 10 copies 6, a count of 3 copies 3.
    std::memcpy(sqlstate, state, static_cast<size_t>(*state_count < 6 ? *state_count : 6));
  }
  *native = driver_native;
  *text_length = length;
  VABS_TRACE(VABLOG_EXIT, "-sql_error()=%d\n", rc);
  return rc;
}
