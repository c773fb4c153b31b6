// SQLGetStmtAttr and SQLSetStmtAttr of the client. The attribute lives on
// the server's statement; the client keeps what it needs itself: pointer
// attributes point into the application's memory, so the server is told
// only whether one is there and the pointer is mirrored into the statement
// or its descriptors, and descriptor handles differ between the two ends.
#include <climits>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"

namespace {

// The kind settles two things for an attribute: which stub carries its value to the server and
// which mirror is updated afterwards. The setter refuses read_only, while the getter fetches those
// attributes as a handle or an integer. For other, the length argument of the call picks the form:
// integer, pointer, text or binary.
enum class Kind { integer, pointer, descriptor, read_only, other };

Kind kind_of(SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: case SQL_ATTR_CURSOR_SCROLLABLE: case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS: case SQL_ATTR_NOSCAN: case SQL_ATTR_MAX_LENGTH: case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ROW_BIND_TYPE: case SQL_ATTR_CURSOR_TYPE: case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE: case SQL_ROWSET_SIZE: case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA: case SQL_ATTR_USE_BOOKMARKS: case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_PARAM_BIND_TYPE: case SQL_ATTR_PARAMSET_SIZE: case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ATTR_METADATA_ID:
      return Kind::integer;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: case SQL_ATTR_PARAM_BIND_OFFSET_PTR: case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR: case SQL_ATTR_PARAMS_PROCESSED_PTR: case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR: case SQL_ATTR_ROW_STATUS_PTR: case SQL_ATTR_ROWS_FETCHED_PTR:
      return Kind::pointer;
    case SQL_ATTR_APP_ROW_DESC: case SQL_ATTR_APP_PARAM_DESC:
      return Kind::descriptor;
    case SQL_ATTR_IMP_ROW_DESC: case SQL_ATTR_IMP_PARAM_DESC: case SQL_ATTR_ROW_NUMBER:
      return Kind::read_only;
    // An unlisted attribute is not refused here. It travels in the form its length argument names,
    // and the setter keeps no mirror of it.
    default:
      return Kind::other;
  }
}

// The attributes ODBC gives as a 32-bit SQLUINTEGER; the other integer
// attributes are SQLULEN cells.
bool narrow_integer(SQLINTEGER attribute) {
  // The getter uses this to choose how many bytes to write: 4 for these attributes,
  // sizeof(SQLULEN) for the other listed integers. On a 64-bit build a wide write into a 4-byte
  // variable would overwrite the 4 bytes behind it.
  return attribute == SQL_ATTR_CURSOR_SCROLLABLE || attribute == SQL_ATTR_CURSOR_SENSITIVITY ||
         attribute == SQL_ATTR_ENABLE_AUTO_IPD || attribute == SQL_ATTR_METADATA_ID;
}

// Where a pointer attribute is mirrored: the application's pointer.
void** pointer_mirror(vab_stmt* stmt, SQLINTEGER attribute) {
  // The descriptors are used as they stand, without a check, so a caller runs descriptors_live
  // first. Returning the address of the field lets the getter read and the setter write through
  // the same table.
  auto* apd = static_cast<vabc_desc*>(stmt->apd);
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  auto* ipd = static_cast<vabc_desc*>(stmt->ipd);
  auto* ird = static_cast<vabc_desc*>(stmt->ird);
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return &stmt->attrs.fetch_bookmark_ptr;
    // The application descriptors take what the application supplies, offsets and operation
    // arrays, and the implementation descriptors take what it wants reported back, statuses and
    // processed counts. Parameters go to the APD and IPD, rows to the ARD and IRD.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return reinterpret_cast<void**>(&apd->bind_offset_ptr);
    case SQL_ATTR_PARAM_OPERATION_PTR: return reinterpret_cast<void**>(&apd->array_status_ptr);
    case SQL_ATTR_PARAM_STATUS_PTR: return reinterpret_cast<void**>(&ipd->array_status_ptr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return reinterpret_cast<void**>(&ipd->rows_processed_ptr);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return reinterpret_cast<void**>(&ard->bind_offset_ptr);
    case SQL_ATTR_ROW_OPERATION_PTR: return reinterpret_cast<void**>(&ard->array_status_ptr);
    case SQL_ATTR_ROW_STATUS_PTR: return reinterpret_cast<void**>(&ird->array_status_ptr);
    case SQL_ATTR_ROWS_FETCHED_PTR: return reinterpret_cast<void**>(&ird->rows_processed_ptr);
    // Both callers dereference the result without testing it. That holds because the nine
    // attributes kind_of calls pointer each have a case above, so one added there needs a case
    // here too.
    default: return nullptr;
  }
}

// The statement's own mirror of an integer attribute, NULL for those kept
// in the descriptors.
int32_t* integer_mirror(vab_stmt* stmt, SQLINTEGER attribute) {
  vab_stmt_attrs& a = stmt->attrs;
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: return &a.cursor_sensitivity;
    case SQL_ATTR_CURSOR_SCROLLABLE: return &a.cursor_scrollable;
    case SQL_ATTR_QUERY_TIMEOUT: return &a.query_timeout;
    case SQL_ATTR_MAX_ROWS: return &a.max_rows;
    case SQL_ATTR_NOSCAN: return &a.noscan;
    case SQL_ATTR_MAX_LENGTH: return &a.max_length;
    case SQL_ATTR_ASYNC_ENABLE: return &a.async_enable;
    case SQL_ATTR_CURSOR_TYPE: return &a.cursor_type;
    case SQL_ATTR_CONCURRENCY: return &a.concurrency;
    case SQL_ATTR_KEYSET_SIZE: return &a.keyset_size;
    case SQL_ATTR_SIMULATE_CURSOR: return &a.simulate_cursor;
    case SQL_ATTR_RETRIEVE_DATA: return &a.retrieve_data;
    case SQL_ATTR_USE_BOOKMARKS: return &a.use_bookmarks;
    case SQL_ATTR_ENABLE_AUTO_IPD: return &a.enable_auto_ipd;
    case SQL_ATTR_METADATA_ID: return &a.metadata_id;
    // Of the attributes kind_of calls integer, five end here: the two bind types, the rowset size,
    // the row array size and the parameter set size. mirror_integer stores those in the ARD or
    // APD.
    default: return nullptr;
  }
}

// The setter calls this once the server has accepted the value, with the number in its 32-bit wire
// form.
void mirror_integer(vab_stmt* stmt, SQLINTEGER attribute, int32_t value) {
  if (int32_t* own = integer_mirror(stmt, attribute)) {
    *own = value;
    return;
  }
  auto* apd = static_cast<vabc_desc*>(stmt->apd);
  auto* ard = static_cast<vabc_desc*>(stmt->ard);
  // Going through uint32_t keeps a large size from being sign-extended. A size of 3000000000
  // arrives as -1294967296 and becomes 3000000000 again in the SQLULEN, where a direct cast would
  // give a huge number on a 64-bit build.
  const auto size = static_cast<SQLULEN>(static_cast<uint32_t>(value));
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE: ard->bind_type = value; break;
    // The rowset size and the row array size are separate attributes with separate fields, so
    // setting one leaves the other as it was.
    case SQL_ROWSET_SIZE: ard->rowset_size = size; break;
    case SQL_ATTR_ROW_ARRAY_SIZE: ard->array_size = size; break;
    case SQL_ATTR_PARAM_BIND_TYPE: apd->bind_type = value; break;
    case SQL_ATTR_PARAMSET_SIZE: apd->array_size = size; break;
    default: break;
  }
}

// The mirrors live in the statement's four descriptors.
bool descriptors_live(vab_stmt* stmt) {
  // The ARD and APD may be descriptors the application allocated itself and attached through
  // mirror_app_desc, so they are looked up afresh on each call. The chain stops at the first one
  // that is missing, and the callers then return SQL_ERROR.
  return vabc_stmt_desc(stmt, &vab_stmt::apd) != nullptr && vabc_stmt_desc(stmt, &vab_stmt::ard) != nullptr &&
         vabc_stmt_desc(stmt, &vab_stmt::ipd) != nullptr && vabc_stmt_desc(stmt, &vab_stmt::ird) != nullptr;
}

// The client descriptor of the connection whose server handle is remote.
vabc_desc* client_desc(vabc_dbc* dbc, uint32_t remote) {
  // A linear walk of the connection's list, comparing the 32-bit number the server uses. The
  // getter needs it because the application may only be given client handles; null means that no
  // client descriptor stands for that number.
  for (vabc_desc* d = dbc->first_descriptor; d != nullptr; d = d->next) {
    if (d->remote_desc == remote) return d;
  }
  return nullptr;
}

SQLRETURN post(vab_stmt* stmt, vabc_dbc* dbc, int32_t native, const char* state, const char* text,
               const char* reason) {
  // The text goes in as an argument of "%s", so a percent sign in it is not taken as a format. The
  // reason appears only in the trace, and the fixed SQL_ERROR lets a caller post and return in one
  // statement.
  vabc_post(&stmt->errors, dbc, native, nullptr, state, "%s", text);
  VABC_TRACE(VABLOG_EXIT, "-SQLSetStmtAttr()=SQL_ERROR (%s)\n", reason);
  return SQL_ERROR;
}

// The checks of a descriptor named for SQL_ATTR_APP_ROW_DESC or
// SQL_ATTR_APP_PARAM_DESC; SQL_SUCCESS when it may be sent.
SQLRETURN check_app_desc(vab_stmt* stmt, vabc_dbc* dbc, SQLINTEGER attribute, SQLPOINTER value) {
  // Descriptor handles came with ODBC 3, so an ODBC 2 application is refused before its value is
  // looked at. A connection without an environment passes this test.
  if (dbc->environment != nullptr && dbc->environment->odbc_version == SQL_OV_ODBC2) {
    return post(stmt, dbc, 0, "HY092", "Option type out of range", "apd/ard & in ODBC 2 mode");
  }
  // Null is a valid request for the statement's implicit descriptor. The setter looks that one up
  // itself, so none of the checks below apply.
  if (value == nullptr) return SQL_SUCCESS;
  auto* desc = static_cast<vabc_desc*>(value);
  // This has to come before any field is read: the value is whatever pointer the application
  // passed, and every later check dereferences it.
  if (vabc_chk_handle(VABC_LIST_DESC, desc) != 0) {
    return post(stmt, dbc, 0, "HY024", "Invalid attribute value", "invalid descriptor");
  }
  // The server is told remote_desc and not the client's address, so a descriptor without a server
  // handle cannot be named to it.
  if (desc->remote_desc == 0) {
    return post(stmt, dbc, 22, "HY000", "General error: Internal client error (SetStmtAttr)",
                "invalid server descriptor");
  }
  // An automatically allocated descriptor belongs to one statement. It is accepted only where it
  // already serves in the same role: naming the current ARD as the ARD again succeeds, while
  // naming it as the APD, or naming another statement's implicit descriptor, gives HY017.
  if (desc->owning_statement != nullptr || desc->alloc_type == SQL_DESC_ALLOC_AUTO) {
    void* current = attribute == SQL_ATTR_APP_ROW_DESC ? stmt->ard : stmt->apd;
    if (desc != current) {
      return post(stmt, dbc, 0, "HY017", "Invalid use of an automatically allocated descriptor handle",
                  "implicit descriptor");
    }
    return SQL_SUCCESS;
  }
  // An explicitly allocated descriptor may serve several statements, but under ODBC only those of
  // its own connection.
  if (desc->connection != dbc) {
    return post(stmt, dbc, 0, "HY024", "Invalid attribute value", "not in same connection");
  }
  return SQL_SUCCESS;
}

// The new ARD or APD; the IRD or IPD grows to as many records.
SQLRETURN mirror_app_desc(vab_stmt* stmt, vabc_dbc* dbc, SQLINTEGER attribute, vabc_desc* desc) {
  const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
  (rows ? stmt->ard : stmt->apd) = desc;
  auto* implementation = static_cast<vabc_desc*>(rows ? stmt->ird : stmt->ipd);
  // The implementation descriptor needs a record for each one the application descriptor already
  // has. With 5 records allocated the call is given 4, the last index counting from 0; with none
  // allocated the call is skipped, as the index would be -1.
  if (desc->allocated_records > 0 &&
      vabc_expand_desc_recs(implementation, static_cast<int16_t>(desc->allocated_records - 1)) == nullptr) {
    vabc_post(&stmt->errors, dbc, 0, nullptr, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// The value of an integer attribute as ODBC passes it, checked against the
// wire's 32 bits.
bool integer_value(SQLPOINTER value, int32_t* out) {
  // ODBC passes an integer attribute in the pointer argument itself, so the pointer's bits are the
  // number and nothing is dereferenced.
  const auto v = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(value));
  // The range covers both signed and unsigned 32-bit callers. With 64-bit pointers, -1 and
  // 4294967295 are both accepted and both leave -1 in out, the same 32 bits, while 4294967296 is
  // refused instead of being cut to 0.
  if (v < INT32_MIN || v > static_cast<intptr_t>(UINT32_MAX)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

}  // namespace

extern "C" SQLRETURN vab_SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  const char* f = "SQLGetStmtAttr";
  VABC_TRACE(VABLOG_ENTRY, "%s(%p,%ld[%s],%p,%ld,%p)\n", f, handle, static_cast<long>(attribute),
             log_stmt_attr(attribute, value, 2), value, static_cast<long>(buffer_length),
             static_cast<void*>(string_length));
  SQLRETURN refusal = SQL_ERROR;
  // A null connection means the call cannot go on, and the code to return is then in refusal. It
  // starts as SQL_ERROR so that it has a definite value either way.
  vabc_dbc* dbc = vabc_stmt_frame(handle, f, &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(handle);
  const Kind kind = kind_of(attribute);
  // These are answered from the mirror without a round trip, since the server holds only a 1 or a
  // 0 for them and could not give the address back.
  if (kind == Kind::pointer) {
    if (!descriptors_live(stmt)) return SQL_ERROR;
    if (value == nullptr) {
      vabc_post(&stmt->errors, dbc, 0, nullptr, "HY009", "Invalid use of null pointer");
      return SQL_ERROR;
    }
    void* pointer = *pointer_mirror(stmt, attribute);
    // The value argument is the address of the application's own pointer variable. Copying bytes
    // into it makes no assumption about its alignment.
    std::memcpy(value, &pointer, sizeof pointer);
    if (string_length != nullptr) *string_length = static_cast<SQLINTEGER>(sizeof pointer);
    VABC_TRACE(VABLOG_EXIT, "-SQLGetStmtAttr()=SQL_SUCCESS (0X%p)\n", pointer);
    return SQL_SUCCESS;
  }
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = stmt->remote_stmt;
  int rc = SQL_ERROR;
  // The IRD and IPD are read_only to the setter but are handles when read, so they are named here
  // one by one. The third read_only attribute, SQL_ATTR_ROW_NUMBER, falls through to the integer
  // branch.
  const bool handle_kind = kind == Kind::descriptor || attribute == SQL_ATTR_IMP_ROW_DESC ||
                           attribute == SQL_ATTR_IMP_PARAM_DESC ||
                           (kind == Kind::other && buffer_length == SQL_IS_POINTER);
  if (handle_kind) {
    uint32_t server_handle = 0;
    rc = sql_get_stmt_attr_handle(link, remote, attribute, &server_handle);
    if (SQL_SUCCEEDED(rc)) {
      // For an unlisted attribute there is no client object to translate to, so the server's
      // 32-bit value is widened to pointer size and handed over as it is.
      void* answer = reinterpret_cast<void*>(static_cast<uintptr_t>(server_handle));
      if (kind != Kind::other) {
        vabc_desc* desc = client_desc(dbc, server_handle);
        // The server knows a descriptor the client has no object for. The call fails here, because
        // the bare server number would be useless to the application as a handle.
        if (desc == nullptr) {
          vabc_post(&stmt->errors, dbc, VABC_NATIVE_HANDLE_LIST, nullptr, "HY000",
                    "General error: locating internal descriptor (SQLGetStmtAttr)");
          VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR SQL_ATTR_{APP|IMP}_{PARAM|ROW}_DESC not found)\n", f);
          return SQL_ERROR;
        }
        answer = desc;
      }
      // Unlike the pointer attributes above, a null value is tolerated here: nothing is stored and
      // the server's return code stands.
      if (value != nullptr) std::memcpy(value, &answer, sizeof answer);
      if (string_length != nullptr) *string_length = static_cast<SQLINTEGER>(sizeof answer);
    }
  } else if (kind == Kind::integer || kind == Kind::read_only ||
             (kind == Kind::other && (buffer_length == SQL_IS_INTEGER || buffer_length == SQL_IS_UINTEGER))) {
    // Staged through the wire's 32 bits, written in the application's width.
    int32_t got = 0;
    rc = sql_get_stmt_attr_integer(link, remote, attribute, &got);
    if (SQL_SUCCEEDED(rc) && value != nullptr) {
      // An unlisted attribute gets here only with SQL_IS_INTEGER or SQL_IS_UINTEGER, and both
      // announce a 4-byte variable.
      if (narrow_integer(attribute) || kind == Kind::other) {
        std::memcpy(value, &got, sizeof got);
      } else {
        // Widened without sign extension: a wire value of -1 is stored as 4294967295, not as a
        // SQLULEN with all its bits set.
        const auto wide = static_cast<SQLULEN>(static_cast<uint32_t>(got));
        std::memcpy(value, &wide, sizeof wide);
      }
    }
  } else if (buffer_length >= 0 || buffer_length == SQL_NTS) {
    // The capacity is what the application's buffer can take. It is 0 for a null buffer, and also
    // for SQL_NTS, which is negative and gives no size.
    int32_t capacity = value != nullptr && buffer_length > 0 ? buffer_length : 0;
    rc = sql_get_stmt_attr_string(link, remote, attribute, &capacity, value, buffer_length, string_length);
  } else {
    // SQL_LEN_BINARY_ATTR(n) encodes a length as -100 - n. A 16-byte buffer arrives as -116, and
    // -(-116 + 100) gives 16 back. Negative lengths above -100 that reach this branch encode no
    // size and count as 0.
    const int32_t room = buffer_length <= SQL_LEN_BINARY_ATTR_OFFSET ? -(buffer_length + 100) : 0;
    int32_t capacity = value != nullptr ? room : 0;
    rc = sql_get_stmt_attr_binary(link, remote, attribute, &capacity, value, buffer_length, string_length);
  }
  if (!SQL_SUCCEEDED(rc)) vabc_exchange_failed(&stmt->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-%s()=%d\n", f, rc);
  return static_cast<SQLRETURN>(rc);
}

extern "C" SQLRETURN vab_SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER string_length) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetStmtAttr(%p,%ld,%p,%ld)\n", handle, static_cast<long>(attribute), value,
             static_cast<long>(string_length));
  if ((vablog & VABLOG_ENTRY) != 0) log_stmt_attr(attribute, value, 1);
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = vabc_stmt_frame(handle, "SetStmtAttr", &refusal);
  if (dbc == nullptr) return refusal;
  auto* stmt = static_cast<vab_stmt*>(handle);
  // Checked before anything is sent, because the mirrors are written only after the server has
  // changed. Finding a descriptor gone at that point would leave the two ends disagreeing.
  if (!descriptors_live(stmt)) return SQL_ERROR;
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = stmt->remote_stmt;
  const Kind kind = kind_of(attribute);
  // Filled in by the switch and used again after it, when the accepted value is mirrored.
  int32_t number = 0;
  vabc_desc* app_desc = nullptr;
  int rc = SQL_ERROR;
  switch (kind) {
    case Kind::read_only:
      return post(stmt, dbc, 0, "HY017", "Invalid use of an automatically allocated descriptor handle", "RO");
    case Kind::integer:
      if (!integer_value(value, &number)) {
        return post(stmt, dbc, 0, "HY024", "Invalid attribute value", "beyond 32 bits");
      }
      rc = sql_set_stmt_attr_integer(link, remote, attribute, number, string_length);
      break;
    case Kind::pointer:
      if (attribute == SQL_ATTR_FETCH_BOOKMARK_PTR) {
        VABC_TRACE(VABLOG_DETAIL, "\tInforming the server max bookmark size is %ld\n",
                   static_cast<long>(dbc->max_bookmark_size));
        // The server is told the bookmark size before it learns that a bookmark pointer exists. If
        // this fails the attribute is not sent, and the mirror keeps its old pointer.
        rc = set_config_param(link, dbc->remote_dbc, 2, dbc->max_bookmark_size, 0, nullptr);
        if (!SQL_SUCCEEDED(rc)) {
          vabc_exchange_failed(&stmt->errors, dbc, rc);
          VABC_TRACE(VABLOG_EXIT, "-SQLSetStmtAttr()=%d (remote set_config_param failed )\n", rc);
          return static_cast<SQLRETURN>(rc);
        }
      }
      rc = sql_set_stmt_attr_integer(link, remote, attribute, value != nullptr ? 1 : 0, string_length);
      break;
    case Kind::descriptor: {
      const SQLRETURN checked = check_app_desc(stmt, dbc, attribute, value);
      // check_app_desc has already posted its diagnostic, so its code is returned as it is.
      if (checked != SQL_SUCCESS) return checked;
      // None names the statement's own descriptor, on both ends.
      app_desc = value != nullptr ? static_cast<vabc_desc*>(value)
                                  : vabc_implicit_app_desc(stmt, attribute == SQL_ATTR_APP_ROW_DESC);
      if (app_desc == nullptr) {
        return post(stmt, dbc, VABC_NATIVE_HANDLE_LIST, "HY000",
                    "General error: locating internal descriptor (SetStmtAttr)", "implicit descriptor");
      }
      rc = sql_set_stmt_attr_handle(link, remote, attribute, app_desc->remote_desc, string_length);
      break;
    }
    case Kind::other:
      // The SQL_IS_ markers are negative numbers too, so they are tested before the length is read
      // as a binary one. SQL_IS_INTEGER is -6, which the arithmetic below would turn into -94
      // bytes and refuse.
      if (string_length == SQL_IS_INTEGER || string_length == SQL_IS_UINTEGER) {
        if (!integer_value(value, &number)) {
          return post(stmt, dbc, 0, "HY024", "Invalid attribute value", "beyond 32 bits");
        }
        rc = sql_set_stmt_attr_integer(link, remote, attribute, number, string_length);
        break;
      }
      // The address means nothing in the server's process, and pointer_mirror has no place to keep
      // it for an unlisted attribute, so the call is refused.
      if (string_length == SQL_IS_POINTER) {
        return post(stmt, dbc, 23, "HY000",
                    "General error: Driver specific SQL_POINTER valuenot supported (SetStmtAttr)", "SQL_IS_POINTER");
      }
      if (value == nullptr) {
        return post(stmt, dbc, 0, "HY009", "Invalid use of null pointer", "NULL ValuePtr");
      }
      int32_t bytes = 0;
      if (string_length >= 0 || string_length == SQL_NTS) {
        bytes = vabc_text_bytes(value, string_length);
      } else {
        // The inverse of SQL_LEN_BINARY_ATTR: -116 gives 16 bytes and -100 gives 0, which is
        // allowed. A length such as -50 gives -50 and is refused below.
        bytes = -(string_length + 100);
        if (bytes < 0) {
          return post(stmt, dbc, 21, "HY000", "General error: Invalid binary length (SetStmtAttr)",
                      "binary length");
        }
      }
      rc = sql_set_stmt_attr_strbin(link, remote, attribute, bytes, value, string_length);
      break;
  }
  // Returning here, ahead of the mirrors, keeps the client's old values whenever the server did
  // not take the new one.
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&stmt->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLSetStmtAttr()=%d (remote)\n", rc);
    return static_cast<SQLRETURN>(rc);
  }
  if (kind == Kind::integer) {
    mirror_integer(stmt, attribute, number);
  } else if (kind == Kind::pointer) {
    *pointer_mirror(stmt, attribute) = value;
    // Failures have returned above, so rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO, and this turns
    // the latter into plain success. For the row status pointer it happens only while the
    // statement carries the block size flag.
    if (attribute == SQL_ATTR_ROW_BIND_OFFSET_PTR ||
        (attribute == SQL_ATTR_ROW_STATUS_PTR && (stmt->flags & VAB_STMT_BLOCK_SIZE_SET) != 0)) {
      rc = SQL_SUCCESS;
    }
  } else if (kind == Kind::descriptor) {
    // The server already uses the new descriptor, so the client's ARD or APD has to follow before
    // the next bind or fetch consults it.
    const SQLRETURN mirrored = mirror_app_desc(stmt, dbc, attribute, app_desc);
    if (mirrored != SQL_SUCCESS) return mirrored;
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLSetStmtAttr(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

// The exported ODBC name only forwards its arguments. Tracing, the handle check and the error list
// all belong to vab_SQLGetStmtAttr, so a change in behaviour goes there.
VABC_API SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return vab_SQLGetStmtAttr(StatementHandle, Attribute, Value, BufferLength, StringLength);
}

VABC_API SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER StringLength) {
  return vab_SQLSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}
