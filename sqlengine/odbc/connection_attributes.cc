// Environment and connection attributes and transactions: SQLSetEnvAttr,
// SQLGetEnvAttr, SQLSetConnectAttr, SQLGetConnectAttr and SQLEndTran.
// Statement attributes set on a connection go to its statement template and
// are inherited by the statements allocated afterwards.
#include <cstring>
#include <string>

#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_statement_poll.h"
#include "support/tw_string.h"

namespace tw::odbc {
namespace {

// An integer attribute arrives in the pointer argument itself, not in memory behind it. The cast
// goes through SQLLEN because a pointer may not be reinterpreted directly as a narrower integer;
// the second cast then keeps the low 32 bits.
SQLINTEGER as_int(SQLPOINTER value) {
  return static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
}

// The state machine is asked before the switch, so a refused call leaves the environment's fields
// as they were. SetupErrorHeader runs ahead of anything this call may post, and the functions
// below keep the same order.
SQLRETURN set_env_attr(engine_environment* e, SQLINTEGER attribute, SQLPOINTER value) {
  SetupErrorHeader(e->errors, 0);
  if (env_state_transition(kMove, e, SQL_API_SQLSETENVATTR, attribute) != 0) return SQL_ERROR;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      e->odbc_version = as_int(value);
      // The environment's own diagnostic area was made before any version
      // was set; it follows the version, or an ODBC 3 application would read
      // ODBC 2 SQLSTATEs from its environment.
      e->errors->odbc_version = e->odbc_version;
      return SQL_SUCCESS;
    // Both pooling attributes are accepted without looking at the value, and nothing is stored for
    // them.
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      return SQL_SUCCESS;
    // Only a nonzero value is accepted, since zero would ask for output strings without a
    // terminating NUL. The accepted value changes nothing in the environment.
    case SQL_ATTR_OUTPUT_NTS:
      if (as_int(value) == 0) {
        post(e->errors, "HYC00", "Optional feature not implemnted", true);
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    default:
      post(e->errors, "HY024", "Invalid attribute value");
      return SQL_ERROR;
  }
}

SQLRETURN get_env_attr(engine_environment* e, SQLINTEGER attribute, SQLPOINTER value) {
  SetupErrorHeader(e->errors, 0);
  if (env_state_transition(kMove, e, SQL_API_SQLGETENVATTR, attribute) != 0) return SQL_ERROR;
  SQLINTEGER answer = 0;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      answer = e->odbc_version;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      answer = e->output_nts;
      break;
    default:
      post(e->errors, "HY024", "Invalid attribute value");
      return SQL_ERROR;
  }
  // A null value pointer is allowed: the call still succeeds and writes nothing. Both readable
  // attributes are 32-bit integers, which is why the entry point ignores its buffer length and
  // length pointer.
  if (value != nullptr) *static_cast<SQLINTEGER*>(value) = answer;
  return SQL_SUCCESS;
}

// A copy of a text attribute on the connection's pool; the old one is freed.
void replace_text(engine_connection* c, char*& field, SQLPOINTER value, SQLINTEGER length) {
  const char* text = static_cast<const char*>(value);
  std::string copy;
  // A null value is stored as an empty string, so after this call the field is non-null whatever
  // was passed.
  if (text != nullptr) {
    // Any negative length, not just SQL_NTS, means NUL-terminated text here; a caller that wants
    // stricter checking must do it first, as SQL_ATTR_CURRENT_CATALOG does. A length of 3 with the
    // text "sales" stores "sal", and a length of 0 stores an empty string.
    if (length == SQL_NTS || length < 0) {
      copy = text;
    } else {
      copy.assign(text, static_cast<std::size_t>(length));
    }
  }
  // The new copy is made before the old one is freed, so when the allocation fails the field still
  // holds its old text. The exception leaves through set_connect_attr to the guarded call in
  // SQLSetConnectAttr.
  char* fresh = string_duplicate(copy.c_str(), c->pool);
  if (fresh == nullptr) throw std::bad_alloc();
  if (field != nullptr) tw_mem_free(c->pool, field);
  field = fresh;
}

SQLRETURN set_connect_attr(engine_connection* c, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER length) {
  SetupErrorHeader(c->errors, 0);
  // A negative result refuses the call before anything is stored. A result of 1 lets it go on but
  // is remembered, and turns the final answer into SQL_SUCCESS_WITH_INFO.
  const int32_t moved = dbc_state_transition(kMove, c, SQL_API_SQLSETCONNECTATTR, attribute);
  if (moved < 0) return SQL_ERROR;
  const SQLINTEGER n = as_int(value);
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
      // The flag is set before can_connect_async is asked about the connection. When the answer is
      // no, the flag ends at 0 whatever it held earlier.
      c->async_enable = n;
      if (n == SQL_ASYNC_ENABLE_ON && can_connect_async(c) == 0) {
        c->async_enable = 0;
        post(c->errors, "IM001", "Driver does not support this function", true);
        return SQL_ERROR;
      }
      break;
    case SQL_ATTR_ACCESS_MODE: c->access_mode = n; break;
    case SQL_ATTR_AUTOCOMMIT: c->autocommit = n; break;
    case SQL_ATTR_LOGIN_TIMEOUT: c->login_timeout = n; break;
    case SQL_ATTR_TRACE: c->trace = n; break;
    case SQL_ATTR_TRACEFILE: replace_text(c, c->trace_file, value, length); break;
    case SQL_ATTR_TRANSLATE_LIB: replace_text(c, c->translate_lib, value, length); break;
    case SQL_ATTR_TRANSLATE_OPTION: c->translate_option = n; break;
    case SQL_ATTR_TXN_ISOLATION: c->txn_isolation = n; break;
    case SQL_ATTR_CURRENT_CATALOG:
      // The check has to come before replace_text, which would read any negative length as
      // NUL-terminated text. A length of -5 is refused with HY090, while SQL_NTS passes.
      if (length < 0 && length != SQL_NTS) {
        post(c->errors, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
      }
      replace_text(c, c->current_catalog, value, length);
      break;
    case SQL_ATTR_ODBC_CURSORS: c->odbc_cursors = n; break;
    // A window handle can be wider than 32 bits, so the value is taken at SQLLEN width and not
    // from n.
    case SQL_ATTR_QUIET_MODE: c->quiet_mode = reinterpret_cast<SQLLEN>(value); break;
    case SQL_ATTR_PACKET_SIZE: c->packet_size = n; break;
    case SQL_ATTR_CONNECTION_TIMEOUT: c->connection_timeout = n; break;
    case SQL_ATTR_METADATA_ID:
      // The value is kept twice: on the connection, where get_connect_attr reads it, and on the
      // statement template, from which later statements inherit. Both must change together.
      c->metadata_id = n;
      c->statement_template->metadata_id = n;
      break;
    // The two rowset sizes are caught here, before the is_template_attribute test, and live in
    // fields of the connection rather than on the template. They are read at full SQLULEN width,
    // so n is not used.
    case SQL_ROWSET_SIZE:
      c->template_rowset_size = static_cast<SQLULEN>(reinterpret_cast<SQLLEN>(value));
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      c->template_row_array_size = static_cast<SQLULEN>(reinterpret_cast<SQLLEN>(value));
      break;
    default:
      // Other statement attributes go to the template. A result of 0 is success, and 1 means the
      // value was replaced by another, reported as 01S02. On other results nothing is posted here,
      // only SQL_ERROR returned. These paths return directly and skip the autocommit step below.
      if (is_template_attribute(attribute)) {
        switch (apply_statement_attribute(c->statement_template, attribute, value)) {
          case 0: return SQL_SUCCESS;
          case 1: post(c->errors, "01S02", "Option value changed", true); return SQL_SUCCESS_WITH_INFO;
          default: return SQL_ERROR;
        }
      }
      post(c->errors, "HY024", "Invalid attribute value");
      return SQL_ERROR;
  }
  // Turning autocommit on asks for a commit; an open transaction was
  // already committed by the state machine.
  if (attribute == SQL_ATTR_AUTOCOMMIT && n == SQL_AUTOCOMMIT_ON && c->state >= ENGINE_C4) {
    dbc_state_transition(kMove, c, SQL_API_SQLENDTRAN, SQL_COMMIT);
  }
  return moved == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN get_connect_attr(engine_connection* c, SQLINTEGER attribute, SQLPOINTER value,
                           SQLINTEGER buffer_length, SQLINTEGER* length) {
  SetupErrorHeader(c->errors, 0);
  // Any nonzero result refuses a read, unlike set_connect_attr, which goes on after a positive
  // one.
  if (dbc_state_transition(kMove, c, SQL_API_SQLGETCONNECTATTR, attribute) != 0) return SQL_ERROR;
  const char* text = nullptr;
  bool is_text = false;
  SQLINTEGER n = 0;
  SQLULEN window = 0;
  bool is_window = false;
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE: n = c->async_enable; break;
    case SQL_ATTR_ACCESS_MODE: n = c->access_mode; break;
    case SQL_ATTR_AUTOCOMMIT: n = c->autocommit; break;
    case SQL_ATTR_LOGIN_TIMEOUT: n = c->login_timeout; break;
    case SQL_ATTR_TRACE: n = c->trace; break;
    // The is_text flag marks a text attribute because the pointer cannot: a text field may be
    // null, as replace_text allows for, and must still take the string path below.
    case SQL_ATTR_TRACEFILE: is_text = true; text = c->trace_file; break;
    case SQL_ATTR_TRANSLATE_LIB: is_text = true; text = c->translate_lib; break;
    case SQL_ATTR_TRANSLATE_OPTION: n = c->translate_option; break;
    case SQL_ATTR_TXN_ISOLATION: n = c->txn_isolation; break;
    case SQL_ATTR_CURRENT_CATALOG: is_text = true; text = c->current_catalog; break;
    case SQL_ATTR_ODBC_CURSORS: n = c->odbc_cursors; break;
    case SQL_ATTR_QUIET_MODE:
      is_window = true;
      window = static_cast<SQLULEN>(c->quiet_mode);
      break;
    case SQL_ATTR_PACKET_SIZE: n = c->packet_size; break;
    case SQL_ATTR_CONNECTION_TIMEOUT: n = c->connection_timeout; break;
    case SQL_ATTR_CONNECTION_DEAD: n = SQL_CD_FALSE; break;
    case SQL_ATTR_AUTO_IPD: n = c->auto_ipd; break;
    case SQL_ATTR_METADATA_ID: n = c->metadata_id; break;
    default:
      post(c->errors, "HY024", "Invalid attribute value");
      return SQL_ERROR;
  }
  if (is_text) {
    // A null buffer is passed on with size 0, so no byte is written. Truncation is reported only
    // when there was a real buffer of positive size; a call that only wants the length therefore
    // ends in SQL_SUCCESS and not in 01004.
    if (copy_str_bufferl(static_cast<char*>(value), value != nullptr ? buffer_length : 0, length,
                         text) != 0 && value != nullptr && buffer_length > 0) {
      post(c->errors, "01004", "String data, right truncated");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  }
  if (is_window) {
    // A window handle is handle-sized.
    if (value != nullptr) *static_cast<SQLULEN*>(value) = window;
    if (length != nullptr) *length = sizeof(SQLULEN);
    return SQL_SUCCESS;
  }
  // The remaining attributes are written as 32-bit integers whatever buffer_length says, so the
  // application's variable must have room for four bytes.
  if (value != nullptr) *static_cast<SQLINTEGER*>(value) = n;
  if (length != nullptr) *length = sizeof(SQLINTEGER);
  return SQL_SUCCESS;
}

SQLRETURN end_tran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (type == SQL_HANDLE_ENV) return as_env(handle) != nullptr ? SQL_SUCCESS : SQL_INVALID_HANDLE;
  if (type != SQL_HANDLE_DBC) return SQL_ERROR;
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  // The guard is opened here and not in SQLEndTran, because only after the handle type is settled
  // is it known whose error header to use.
  return guarded(c->errors, [&]() -> SQLRETURN {
    SetupErrorHeader(c->errors, 0);
    // The completion code is checked before the state machine sees it, so a bad one cannot move
    // the connection's state.
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
      post(c->errors, "HY012", "Invalid attribute/option identifier");
      return SQL_ERROR;
    }
    // The commit or rollback is carried out through the state machine, with the completion code as
    // its argument. A result of 1 is success with diagnostics, and a negative one is failure.
    const int32_t rc = dbc_state_transition(kMove, c, SQL_API_SQLENDTRAN, completion);
    if (rc < 0) return SQL_ERROR;
    return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  });
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

TW_ODBC_API SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER) {
  engine_environment* e = as_env(handle);
  if (e == nullptr) return SQL_INVALID_HANDLE;
  return guarded(e->errors, [&] { return set_env_attr(e, attribute, value); });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                            SQLINTEGER, SQLINTEGER*) {
  engine_environment* e = as_env(handle);
  if (e == nullptr) return SQL_INVALID_HANDLE;
  return guarded(e->errors, [&] { return get_env_attr(e, attribute, value); });
}

TW_ODBC_API SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                                                SQLPOINTER value, SQLINTEGER length) {
  // The lock is taken before the handle is resolved and, being a named object, lasts until the
  // function returns, so it covers the lookup as well as the whole change.
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return set_connect_attr(c, attribute, value, length); });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                                                SQLPOINTER value, SQLINTEGER buffer_length,
                                                SQLINTEGER* length) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return get_connect_attr(c, attribute, value, buffer_length, length); });
}

TW_ODBC_API SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  // The type goes to the lock as the application gave it; end_tran decides afterwards which types
  // it accepts.
  const entry_lock entry(type, handle);
  return end_tran(type, handle, completion);
}
