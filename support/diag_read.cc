// Reading diagnostic records back: GetDiagRec and GetDiagField.
#include <cstring>

#include "support/tw_diag.h"
#include "support/tw_string.h"

namespace {

// Copies diagnostics out of an ErrorHeader and its linked records without changing them, so a
// record can be read repeatedly. GetDiagRec delivers the state, native code and message of one
// record, while GetDiagField delivers a single field. The latter tries the header fields first and
// only then looks up a record through record_at, which counts from 1. Texts leave through
// copy_str_buffer, whose result becomes the return code.
const ErrorRecord* record_at(const ErrorHeader* h, int number) {
  const ErrorRecord* r = h->first;
  for (int i = 1; r != nullptr && i < number; ++i) r = r->next;
  return r;
}

SQLRETURN put_text(SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT* string_length,
                   const char* text) {
  return static_cast<SQLRETURN>(
      copy_str_buffer(static_cast<char*>(value), buffer_length, string_length, text));
}

// Each field is stored in its ODBC type, so that a caller's buffer of that
// type is never overrun.
template <typename T>
SQLRETURN put_number(SQLPOINTER value, T number) {
  // memcpy asks no alignment of the caller's buffer. A null buffer is skipped and still reported
  // as success.
  if (value != nullptr) std::memcpy(value, &number, sizeof number);
  return SQL_SUCCESS;
}

// A code without a case yields an empty text, not an error.
const char* dynamic_function_text(int code) {
  switch (code) {
    case -2: return "DROP INDEX";
    case -1: return "CREATE INDEX";
    case 4: return "ALTER TABLE";
    case 19: return "DELETE WHERE";
    case 32: return "DROP TABLE";
    case 36: return "DROP VIEW";
    case 38: return "DYNAMIC DELETE CURSOR";
    case 48: return "GRANT";
    case 50: return "INSERT";
    case 59: return "REVOKE";
    case 77: return "CREATE TABLE";
    case 81: return "DYNAMIC UPDATE CURSOR";
    case 82: return "UPDATE WHERE";
    case 84: return "CREATE VIEW";
    case 85: return "SELECT CURSOR";
    default: return "";
  }
}

}  // namespace

extern "C" {

SQLRETURN GetDiagRec(const ErrorHeader* header, SQLSMALLINT record_number, SQLCHAR* sqlstate,
                     SQLINTEGER* native_error, SQLCHAR* message, SQLSMALLINT buffer_length,
                     SQLSMALLINT* text_length) {
  if (header == nullptr) return SQL_ERROR;
  // Going past the last record is the normal end of a loop that counts up from 1, hence
  // SQL_NO_DATA. With no records, number 1 already ends it.
  if (record_number > header->record_count) return SQL_NO_DATA;
  if (record_number < 1) return SQL_ERROR;
  const ErrorRecord* r = record_at(header, record_number);
  // Guards against a list that is shorter than record_count says.
  if (r == nullptr) return SQL_NO_DATA;
  if (sqlstate != nullptr) {
    const char* state = r->sqlstate != nullptr ? r->sqlstate : "";
    std::size_t n = std::strlen(state);
    // A SQLSTATE has five characters, so the caller's buffer needs six bytes with the terminator.
    // A longer state is cut.
    if (n > 5) n = 5;
    std::memcpy(sqlstate, state, n);
    sqlstate[n] = '\0';
  }
  if (native_error != nullptr) *native_error = r->native_error;
  // The state and native code are already stored by now, so the return code reflects only how the
  // message copy went.
  return static_cast<SQLRETURN>(
      copy_str_buffer(reinterpret_cast<char*>(message), buffer_length, text_length, r->message));
}

SQLRETURN GetDiagField(SQLSMALLINT handle_type, const ErrorHeader* header,
                       SQLSMALLINT record_number, SQLSMALLINT field, SQLPOINTER value,
                       SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  if (header == nullptr) return SQL_ERROR;
  if (record_number > header->record_count) return SQL_NO_DATA;
  // Unlike in GetDiagRec, 0 is accepted here, because header fields belong to no record.
  if (record_number < 0) return SQL_ERROR;
  const bool statement = handle_type == SQL_HANDLE_STMT;

  // These fields ignore record_number, but it has already passed the range check: asking for
  // SQL_DIAG_NUMBER with record 3 of 2 returns SQL_NO_DATA.
  switch (field) {
    case SQL_DIAG_RETURNCODE:
      return put_number(value, static_cast<SQLRETURN>(header->return_code));
    case SQL_DIAG_NUMBER:
      return put_number(value, static_cast<SQLINTEGER>(header->record_count));
    case SQL_DIAG_ROW_COUNT:
      // Row counts and dynamic function fields exist only for statement handles; other handle
      // types get SQL_ERROR.
      if (!statement) return SQL_ERROR;
      return put_number(value, header->row_count);
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (!statement) return SQL_ERROR;
      return put_text(value, buffer_length, string_length,
                      dynamic_function_text(header->dynamic_function_code));
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (!statement) return SQL_ERROR;
      return put_number(value, static_cast<SQLINTEGER>(header->dynamic_function_code));
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (!statement) return SQL_ERROR;
      // The row count of a cursor is reported as 0 whatever the header holds.
      return put_number(value, SQLLEN{0});
    default:
      break;
  }

  // What remains are record fields, which record 0 does not have. An unknown field asked for with
  // record 0 also ends here.
  if (record_number == 0) return SQL_ERROR;
  const ErrorRecord* r = record_at(header, record_number);
  if (r == nullptr) return SQL_NO_DATA;
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return put_text(value, buffer_length, string_length, r->sqlstate);
    case SQL_DIAG_NATIVE:
      return put_number(value, static_cast<SQLINTEGER>(r->native_error));
    case SQL_DIAG_MESSAGE_TEXT:
      return put_text(value, buffer_length, string_length, r->message);
    case SQL_DIAG_CLASS_ORIGIN:
      return put_text(value, buffer_length, string_length,
                      r->class_origin_flag == TW_DIAG_ORIGIN_ODBC3 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return put_text(value, buffer_length, string_length, r->subclass_origin);
    case SQL_DIAG_CONNECTION_NAME:
      return put_text(value, buffer_length, string_length, r->component);
    case SQL_DIAG_SERVER_NAME:
      // The same constant is given for each record, whereas the connection name comes from the
      // record itself.
      return put_text(value, buffer_length, string_length, TW_DIAG_SERVER_NAME);
    case SQL_DIAG_ROW_NUMBER:
      // Passed without a cast, so the declared type of row_number decides how many bytes are
      // written to the caller's buffer.
      return put_number(value, r->row_number);
    case SQL_DIAG_COLUMN_NUMBER:
      return put_number(value, static_cast<SQLINTEGER>(r->column_number));
    default:
      return SQL_ERROR;
  }
}

}  // extern "C"
