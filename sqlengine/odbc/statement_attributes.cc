// Statement attributes and cursor names: SQLSetStmtAttr, SQLGetStmtAttr,
// SQLSetCursorName and SQLGetCursorName. Most attributes are fields of the
// statement; the row and parameter array attributes are header fields of its
// current descriptors, and four attributes are the descriptors themselves.
#include <strings.h>

#include <cstring>
#include <string>

#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_cursor_name.h"
#include "support/tw_list.h"
#include "support/tw_statement_poll.h"
#include "support/tw_string.h"

namespace tw::odbc {

// Tells which attributes may be kept on a connection's template. Each one listed has a case in
// apply_statement_attribute, which does the storing; one added here without a case there would
// make that function return -1. Attributes held in descriptors do not belong here, because they
// are not fields of the statement.
bool is_template_attribute(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
      return true;
    default:
      return false;
  }
}

// Stores a statement-field attribute (also on a connection's template);
// 0, 1 when a value the engine does not take was replaced by the nearest it
// does, or -1 for an attribute that is not such a field.
int32_t apply_statement_attribute(engine_statement* s, SQLINTEGER attribute, SQLPOINTER value) {
  // ODBC passes integer attributes inside the pointer argument itself, so value is converted and
  // never dereferenced. The variable n is the narrow signed reading for flags and enumerations, u
  // the full-width one for counts and sizes.
  const auto n = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
  const auto u = static_cast<SQLULEN>(reinterpret_cast<SQLLEN>(value));
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: s->query_timeout = u; break;
    case SQL_ATTR_MAX_ROWS: s->max_rows = u; break;
    case SQL_ATTR_NOSCAN: s->noscan = n; break;
    case SQL_ATTR_MAX_LENGTH: s->max_length = u; break;
    case SQL_ATTR_CONCURRENCY: s->concurrency = n; break;
    case SQL_ATTR_KEYSET_SIZE: s->keyset_size = u; break;
    case SQL_ATTR_SIMULATE_CURSOR: s->simulate_cursor = n; break;
    case SQL_ATTR_RETRIEVE_DATA: s->retrieve_data = n; break;
    case SQL_ATTR_USE_BOOKMARKS: s->use_bookmarks = n; break;
    case SQL_ATTR_ENABLE_AUTO_IPD: s->enable_auto_ipd = n; break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: s->fetch_bookmark_ptr = value; break;
    case SQL_ATTR_CURSOR_SCROLLABLE: s->cursor_scrollable = n; break;
    case SQL_ATTR_CURSOR_SENSITIVITY: s->cursor_sensitivity = n; break;
    case SQL_ATTR_METADATA_ID: s->metadata_id = n; break;
    case SQL_ATTR_CURSOR_TYPE:
      // The engine builds no dynamic cursor: a keyset-driven one is the
      // nearest, and the caller tells the application of the change.
      if (n == SQL_CURSOR_DYNAMIC) {
        // The nested call stores the keyset type together with the scrollability and sensitivity
        // that go with it. It cannot recurse further, since the new value is not
        // SQL_CURSOR_DYNAMIC. The 1 returned becomes the 01S02 warning in set_stmt_attr.
        apply_statement_attribute(s, attribute, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN));
        return 1;
      }
      s->cursor_type = n;
      // The cursor type drags related attributes with it and overwrites what was set before. An
      // application that sets a concurrency and then SQL_CURSOR_STATIC ends up with
      // SQL_CONCUR_READ_ONLY, so the type has to be set first. The keyset-driven type leaves the
      // concurrency as it is.
      if (n == SQL_CURSOR_FORWARD_ONLY) {
        s->cursor_scrollable = SQL_NONSCROLLABLE;
        s->concurrency = SQL_CONCUR_READ_ONLY;
        s->cursor_sensitivity = SQL_INSENSITIVE;
      } else if (n == SQL_CURSOR_STATIC) {
        s->cursor_scrollable = SQL_SCROLLABLE;
        s->cursor_sensitivity = SQL_INSENSITIVE;
        s->concurrency = SQL_CONCUR_READ_ONLY;
      } else if (n == SQL_CURSOR_KEYSET_DRIVEN) {
        s->cursor_scrollable = SQL_SCROLLABLE;
        s->cursor_sensitivity = SQL_SENSITIVE;
      }
      break;
    default:
      return -1;
  }
  return 0;
}

namespace {

// Clears the old diagnostics, asks the state machine, then sends the value to its owner: the
// statement, one of its descriptors, or apply_statement_attribute for plain fields. The attribute
// is passed to the state machine because cursor attributes have stricter rules than the others.
// Nothing is stored when the state machine refuses.
SQLRETURN set_stmt_attr(engine_statement* s, SQLINTEGER attribute, SQLPOINTER value) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kMove, s, SQL_API_SQLSETSTMTATTR, attribute) != 0) return SQL_ERROR;
  const auto u = static_cast<SQLULEN>(reinterpret_cast<SQLLEN>(value));
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
      // The value is stored first and taken back if the statement cannot run asynchronously. After
      // such a refusal the field is 0, not the value it had before.
      s->async_enable = static_cast<int32_t>(u);
      if (u == SQL_ASYNC_ENABLE_ON && can_statement_async(s) == 0) {
        s->async_enable = 0;
        post(s->errors, "HYC00", "Optional feature not implemnted", true);
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    // Row attributes go to the application row descriptor and parameter attributes to the
    // application parameter descriptor, while status arrays and processed counts go to the
    // implementation descriptors. For the pointer attributes only the address is kept, so the
    // application's memory has to stay valid as long as the engine may use it.
    case SQL_ATTR_ROW_BIND_TYPE: s->ard->bind_type = static_cast<SQLINTEGER>(u); return SQL_SUCCESS;
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE, which has its own field in the same descriptor.
    // Setting one does not change the other.
    case SQL_ROWSET_SIZE: s->ard->rowset_size = u; return SQL_SUCCESS;
    case SQL_ATTR_ROW_NUMBER: return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: s->apd->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: s->apd->bind_type = static_cast<SQLINTEGER>(u); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR: s->apd->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR: s->ipd->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: s->ipd->rows_processed_ptr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE: s->apd->array_size = u; return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: s->ard->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR: s->ard->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR: s->ird->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR: s->ird->rows_processed_ptr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_ARRAY_SIZE: s->ard->array_size = u; return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
      // A null handle restores the statement's own descriptor; anything but an
      // explicit descriptor of the same connection is refused.
      engine_descriptor* d = as_desc(value);
      const bool row = attribute == SQL_ATTR_APP_ROW_DESC;
      if (value == nullptr) {
        // Only the reference changes hands; no header fields are copied between descriptors. If
        // the row array size was 10 on the implicit descriptor and an explicit one is attached,
        // the size in force is that of the explicit one, and the 10 is seen again after a null
        // handle restores the first. Passing the statement's own implicit descriptor has the same
        // effect as null.
        d = row ? s->ard_implicit : s->apd_implicit;
      } else if (d == nullptr || d->dbc != s->dbc ||
                 (d->implicit != 0 && d != (row ? s->ard_implicit : s->apd_implicit))) {
        post(s->errors, "HY024", "Invalid attribute value");
        return SQL_ERROR;
      }
      (row ? s->ard : s->apd) = d;
      return SQL_SUCCESS;
    }
    default:
      // A replaced value still counts as stored, so the application gets a warning and can read
      // back what was chosen. An attribute that no case recognises, here or in the called
      // function, ends in HY096.
      switch (apply_statement_attribute(s, attribute, value)) {
        case 0: return SQL_SUCCESS;
        case 1: post(s->errors, "01S02", "Option value changed", true); return SQL_SUCCESS_WITH_INFO;
        default: break;
      }
      post(s->errors, "HY096", "Information type out of range");
      return SQL_ERROR;
  }
}

// Reads each attribute from the same place set_stmt_attr writes it. The switch only selects a
// number or a pointer, and the one write to the application's memory comes after it, so an unknown
// attribute leaves value and length untouched. The state machine is asked with kCheck, because
// reading moves nothing.
SQLRETURN get_stmt_attr(engine_statement* s, SQLINTEGER attribute, SQLPOINTER value,
                        SQLINTEGER* length) {
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLGETSTMTATTR, attribute) != 0) return SQL_ERROR;
  SQLULEN number = 0;
  void* pointer = nullptr;
  bool is_pointer = false;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: number = s->query_timeout; break;
    case SQL_ATTR_MAX_ROWS: number = s->max_rows; break;
    case SQL_ATTR_NOSCAN: number = static_cast<SQLULEN>(s->noscan); break;
    case SQL_ATTR_MAX_LENGTH: number = s->max_length; break;
    case SQL_ATTR_ASYNC_ENABLE: number = static_cast<SQLULEN>(s->async_enable); break;
    case SQL_ATTR_ROW_BIND_TYPE: number = static_cast<SQLULEN>(s->ard->bind_type); break;
    case SQL_ATTR_CURSOR_TYPE: number = static_cast<SQLULEN>(s->cursor_type); break;
    case SQL_ATTR_CONCURRENCY: number = static_cast<SQLULEN>(s->concurrency); break;
    case SQL_ATTR_KEYSET_SIZE: number = s->keyset_size; break;
    case SQL_ROWSET_SIZE: number = s->ard->rowset_size; break;
    case SQL_ATTR_SIMULATE_CURSOR: number = static_cast<SQLULEN>(s->simulate_cursor); break;
    case SQL_ATTR_RETRIEVE_DATA: number = static_cast<SQLULEN>(s->retrieve_data); break;
    case SQL_ATTR_USE_BOOKMARKS: number = static_cast<SQLULEN>(s->use_bookmarks); break;
    // The state machine has already refused this attribute up to S4, so a cursor is open when the
    // number is read.
    case SQL_ATTR_ROW_NUMBER: number = s->row_number; break;
    case SQL_ATTR_ENABLE_AUTO_IPD: number = static_cast<SQLULEN>(s->enable_auto_ipd); break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: is_pointer = true; pointer = s->fetch_bookmark_ptr; break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: is_pointer = true; pointer = s->apd->bind_offset_ptr; break;
    case SQL_ATTR_PARAM_BIND_TYPE: number = static_cast<SQLULEN>(s->apd->bind_type); break;
    case SQL_ATTR_PARAM_OPERATION_PTR: is_pointer = true; pointer = s->apd->array_status_ptr; break;
    case SQL_ATTR_PARAM_STATUS_PTR: is_pointer = true; pointer = s->ipd->array_status_ptr; break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: is_pointer = true; pointer = s->ipd->rows_processed_ptr; break;
    case SQL_ATTR_PARAMSET_SIZE: number = s->apd->array_size; break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: is_pointer = true; pointer = s->ard->bind_offset_ptr; break;
    case SQL_ATTR_ROW_OPERATION_PTR: is_pointer = true; pointer = s->ard->array_status_ptr; break;
    case SQL_ATTR_ROW_STATUS_PTR: is_pointer = true; pointer = s->ird->array_status_ptr; break;
    case SQL_ATTR_ROWS_FETCHED_PTR: is_pointer = true; pointer = s->ird->rows_processed_ptr; break;
    case SQL_ATTR_ROW_ARRAY_SIZE: number = s->ard->array_size; break;
    case SQL_ATTR_CURSOR_SCROLLABLE: number = static_cast<SQLULEN>(s->cursor_scrollable); break;
    case SQL_ATTR_CURSOR_SENSITIVITY: number = static_cast<SQLULEN>(s->cursor_sensitivity); break;
    case SQL_ATTR_APP_ROW_DESC: is_pointer = true; pointer = s->ard; break;
    case SQL_ATTR_APP_PARAM_DESC: is_pointer = true; pointer = s->apd; break;
    case SQL_ATTR_IMP_ROW_DESC: is_pointer = true; pointer = s->ird_current; break;
    case SQL_ATTR_IMP_PARAM_DESC: is_pointer = true; pointer = s->ipd_current; break;
    case SQL_ATTR_METADATA_ID: number = static_cast<SQLULEN>(s->metadata_id); break;
    default:
      post(s->errors, "HY096", "Information type out of range");
      return SQL_ERROR;
  }
  // Every attribute is answered as wide as unixODBC's SQLULEN (pointers and
  // descriptor handles as pointers), which is what applications read.
  if (value != nullptr) {
    // The application's buffer must be large enough for the full width even where the field itself
    // is a 32-bit integer. A smaller variable would be written past its end.
    if (is_pointer) {
      *static_cast<void**>(value) = pointer;
    } else {
      *static_cast<SQLULEN*>(value) = number;
    }
  }
  // Reported for pointers too, and also when value is null, so a caller can ask for the length
  // alone.
  if (length != nullptr) *length = static_cast<SQLINTEGER>(sizeof(SQLULEN));
  return SQL_SUCCESS;
}

// The statement of the same connection that bears the name, compared without
// regard to case; null when none does.
engine_statement* holder_of(engine_statement* s, const char* name) {
  // Walks the connection's list of statements with cursor names and skips entries without a
  // statement or with an empty name. The statement passed in is not excluded, so a caller that is
  // renaming must take it off the list first, as set_cursor_name does.
  for (ListEntry* e = ListFirst(s->dbc->cursor_statements); e != nullptr; e = ListNext(e)) {
    auto* other = static_cast<engine_statement*>(ListData(e));
    if (other != nullptr && other->cursor_name[0] != '\0' && strcasecmp(other->cursor_name, name) == 0) {
      return other;
    }
  }
  return nullptr;
}

// Validates everything that can be judged from the arguments before touching the current name, so
// those refusals leave it in place. Only then is the old name removed, the new one checked against
// the connection's other statements, and the old one put back if there is a clash.
SQLRETURN set_cursor_name(engine_statement* s, const SQLCHAR* name, SQLSMALLINT length) {
  SetupErrorHeader(s->errors, 0);
  if (name == nullptr) {
    post(s->errors, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  if (stmt_state_transition(kCheck, s, SQL_API_SQLSETCURSORNAME) != 0) return SQL_ERROR;
  const char* text = reinterpret_cast<const char*>(name);
  std::size_t n = 0;
  // SQL_NTS is itself negative (-3), so it must be tested before the general check for negative
  // lengths, which would otherwise refuse it.
  if (length == SQL_NTS) {
    n = std::strlen(text);
  } else if (length < 0) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  } else {
    n = static_cast<std::size_t>(length);
  }
  // A name that is too long is refused rather than cut, since two long names could become equal
  // after cutting.
  if (n > ENGINE_CURSOR_NAME_MAX) {
    post(s->errors, "34000", "Invalid cursor name");
    return SQL_ERROR;
  }
  // Going through c_str ends the name at the first zero byte within the given length. Five bytes
  // holding AB, a zero and CD give the name AB, so the checks below see the same text that is
  // stored.
  const std::string wanted = std::string(text, n).c_str();
  // rfind with position 0 can match only at the start, so this is a prefix test. ODBC reserves
  // these prefixes for names that the driver generates.
  if (wanted.rfind("SQLCUR", 0) == 0 || wanted.rfind("SQL_CUR", 0) == 0) {
    post(s->errors, "34000", "Invalid cursor name");
    return SQL_ERROR;
  }
  std::string saved;
  if (s->has_cursor_name != 0) {
    // The copy is made before the removal, because the name is needed again if the new one turns
    // out to be taken.
    saved = s->cursor_name;
    // Without this the search below would find the statement itself, and changing the name C1 to
    // c1 would fail as a duplicate.
    remove_cursor_name(s, s->cursor_name);
  }
  if (holder_of(s, wanted.c_str()) != nullptr) {
    // Restores the statement to how it was before the call. The has_cursor_name flag has not been
    // changed yet, so it still matches.
    if (!saved.empty()) insert_cursor_name(s, saved.c_str());
    post(s->errors, "3C000", "Duplicate cursor name");
    return SQL_ERROR;
  }
  insert_cursor_name(s, wanted.c_str());
  // The flag follows what was really stored. An empty name leaves it 0, and SQLGetCursorName will
  // then generate one.
  s->has_cursor_name = s->cursor_name[0] != '\0' ? 1 : 0;
  return SQL_SUCCESS;
}

// Returns the statement's name and creates one on the first request if none was set. The generated
// name stays with the statement, so later calls give the same answer.
SQLRETURN get_cursor(engine_statement* s, SQLCHAR* buffer, SQLSMALLINT size, SQLSMALLINT* length) {
  SetupErrorHeader(s->errors, 0);
  if (size < 0) {
    post(s->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  if (stmt_state_transition(kCheck, s, SQL_API_SQLGETCURSORNAME) != 0) return SQL_ERROR;
  if (s->has_cursor_name == 0 || s->cursor_name[0] == '\0') {
    generate_cursor_name(s);
    s->has_cursor_name = 1;
  }
  // With a null buffer the size is passed as 0, and the call serves to learn the length.
  // Truncation is reported only when there was a buffer with room for something, so a null or
  // zero-sized buffer gives plain success.
  if (copy_str_buffer(reinterpret_cast<char*>(buffer), buffer != nullptr ? size : 0, length,
                      get_cursor_name(s)) != 0 && buffer != nullptr && size > 0) {
    post(s->errors, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

// The lock is taken before the handle is resolved and lives until the function returns, so it
// covers both the lookup and the work on the statement. The order of the first two lines must
// stay. The string length argument has no name because the attributes handled here are integers or
// pointers, not strings.
TW_ODBC_API SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return set_stmt_attr(s, attribute, value); });
}

// The buffer length is ignored, as the width written is fixed by the kind of attribute. An invalid
// handle returns before value or length is touched.
TW_ODBC_API SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER, SQLINTEGER* length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return get_stmt_attr(s, attribute, value, length); });
}

// The name and its length are checked inside the guarded call, after the handle, so that there is
// a statement to post the diagnostics on.
TW_ODBC_API SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return set_cursor_name(s, name, length); });
}

// Although it reads, this call can change the statement by giving it a name, so it needs the same
// lock as the setters.
TW_ODBC_API SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* buffer, SQLSMALLINT size,
                                               SQLSMALLINT* length) {
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return get_cursor(s, buffer, size, length); });
}
