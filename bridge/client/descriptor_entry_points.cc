// SQLGetDescField, SQLSetDescField, SQLGetDescRec and SQLSetDescRec of the
// client. A descriptor's fields live on the server's descriptor; the client
// keeps what it moves itself: the array and binding header fields and, per
// record, the type codes, lengths and the data, octet-length and indicator
// pointers, so that a record bound through descriptor fields travels at
// fetch and execution time exactly as one bound with SQLBindCol or
// SQLBindParameter does. Addresses of the application's memory never cross
// the wire: the server is told only whether each pointer is there.
#include <climits>
#include <cstdio>
#include <cstring>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"

namespace {

// The server call a field's value takes.
enum class Kind { string, binary, integer, small, pointer };

bool string_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME: case SQL_DESC_NAME:
      return true;
    default:
      return false;
  }
}

bool integer_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_BIND_TYPE: case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH:
      return true;
    default:
      return false;
  }
}

bool small_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE:
    case SQL_DESC_SEARCHABLE: case SQL_DESC_PARAMETER_TYPE: case SQL_DESC_COUNT: case SQL_DESC_TYPE:
    case SQL_DESC_PRECISION: case SQL_DESC_SCALE: case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_NULLABLE:
    case SQL_DESC_UNNAMED: case SQL_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

bool pointer_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR: case SQL_DESC_BIND_OFFSET_PTR: case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR: case SQL_DESC_INDICATOR_PTR: case SQL_DESC_DATA_PTR:
      return true;
    default:
      return false;
  }
}

// A known field by its identifier; any other (driver-specific) by its
// BufferLength.
Kind kind_of(SQLSMALLINT field, SQLINTEGER buffer_length) {
  if (string_field(field)) return Kind::string;
  if (integer_field(field)) return Kind::integer;
  if (small_field(field)) return Kind::small;
  if (pointer_field(field)) return Kind::pointer;
  switch (buffer_length) {
    case SQL_IS_INTEGER: case SQL_IS_UINTEGER: return Kind::integer;
    case SQL_IS_SMALLINT: case SQL_IS_USMALLINT: return Kind::small;
    case SQL_IS_POINTER: return Kind::pointer;
    default: break;
  }
  return buffer_length < 0 && buffer_length != SQL_NTS ? Kind::binary : Kind::string;
}

bool read_only(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_DISPLAY_SIZE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE: case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_CASE_SENSITIVE: case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TYPE_NAME: case SQL_DESC_TABLE_NAME: case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL: case SQL_DESC_BASE_COLUMN_NAME: case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX: case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NULLABLE: case SQL_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

// The header fields; every other field belongs to a record.
bool header_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ALLOC_TYPE: case SQL_DESC_ARRAY_SIZE: case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR: case SQL_DESC_BIND_TYPE: case SQL_DESC_COUNT: case SQL_DESC_ROWS_PROCESSED_PTR:
      return true;
    default:
      return false;
  }
}

// The highest record number a descriptor's 16-bit number of slots holds.
constexpr SQLSMALLINT kMaxRecord = INT16_MAX - 1;

constexpr int32_t kRoleApd = 0;
constexpr int32_t kRoleArd = 1;
constexpr int32_t kRoleIpd = 2;

// Posts one refusal of the client on the descriptor, its header code SQL_ERROR.
SQLRETURN refuse(vabc_desc* desc, const vabc_dbc* dbc, int32_t native, const char* subclass, const char* state,
                 const char* text, const char* function, const char* reason) {
  vabc_post(&desc->errors, dbc, native, subclass, state, "%s", text);
  set_return_code(&desc->errors, SQL_ERROR);
  VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (%s)\n", function, reason);
  return SQL_ERROR;
}

// The frame of the four entry points: the handle checked against the handle
// list, its diagnostics cleared, then its connection and RPC link. NULL
// when the call ends with *rc.
vabc_dbc* desc_frame(SQLHDESC handle, const char* name, SQLRETURN* rc) {
  if (vabc_chk_handle(VABC_LIST_DESC, handle) != 0) {
    VABC_TRACE(VABLOG_EXIT, "-SQL%s()=SQL_INVALID_HANDLE\n", name);
    *rc = SQL_INVALID_HANDLE;
    return nullptr;
  }
  auto* desc = static_cast<vabc_desc*>(handle);
  clear_error_list(&desc->errors);
  vabc_dbc* dbc = desc->connection;
  const bool broken = vabc_chk_handle(VABC_LIST_DBC, dbc) != 0;
  if (broken || dbc->rpc_link == nullptr) {
    char function[32];
    std::snprintf(function, sizeof function, "SQL%s", name);
    vabc_post(&desc->errors, broken ? nullptr : dbc, broken ? VABC_NATIVE_BACK_POINTER : VABC_NATIVE_NO_LINK,
              nullptr, "HY000", "General error: Internal client error (%s)", name);
    set_return_code(&desc->errors, SQL_ERROR);
    VABC_TRACE(VABLOG_EXIT, "-%s()=SQL_ERROR (%s)\n", function, broken ? "invalid back dbc pointer" : "Not connected");
    *rc = SQL_ERROR;
    return nullptr;
  }
  return dbc;
}

template <class T> void put(SQLPOINTER value, T v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
}

// A 32-bit value from the server in the ODBC width of its field: the
// lengths and the array size are whole SQLLEN or SQLULEN cells.
void put_integer(SQLPOINTER value, SQLSMALLINT field, int32_t v) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: case SQL_DESC_LENGTH:
      put(value, static_cast<SQLULEN>(static_cast<uint32_t>(v)));
      return;
    case SQL_DESC_OCTET_LENGTH: case SQL_DESC_DISPLAY_SIZE:
      put(value, static_cast<SQLLEN>(v));
      return;
    default:
      put(value, v);
  }
}

// A value ODBC passes in the pointer, checked against the wire's 32 bits.
bool integer_value(SQLPOINTER value, int32_t* out) {
  const auto v = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(value));
  if (v < INT32_MIN || v > static_cast<intptr_t>(UINT32_MAX)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// The header fields of an APD or ARD in use, answered from the client's
// copy; false for any other field.
bool local_app_header(const vabc_desc* desc, SQLSMALLINT field, SQLPOINTER value) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: put(value, desc->array_size); return true;
    case SQL_DESC_ARRAY_STATUS_PTR: put(value, static_cast<SQLPOINTER>(desc->array_status_ptr)); return true;
    case SQL_DESC_BIND_OFFSET_PTR: put(value, static_cast<SQLPOINTER>(desc->bind_offset_ptr)); return true;
    case SQL_DESC_BIND_TYPE: put(value, desc->bind_type); return true;
    case SQL_DESC_ROWS_PROCESSED_PTR: put(value, static_cast<SQLPOINTER>(desc->rows_processed_ptr)); return true;
    case SQL_DESC_COUNT: put(value, static_cast<SQLSMALLINT>(desc->count)); return true;
    case SQL_DESC_ALLOC_TYPE: put(value, static_cast<SQLSMALLINT>(desc->alloc_type)); return true;
    default: return false;
  }
}

SQLPOINTER record_pointer(const vabc_desc_rec& r, SQLSMALLINT field) {
  if (field == SQL_DESC_DATA_PTR) return r.data_ptr;
  return field == SQL_DESC_OCTET_LENGTH_PTR ? r.octet_length_ptr : r.indicator_ptr;
}

// Every statement of the descriptor's connection that uses it as its APD
// (role 0) or ARD (role 1).
template <class F> void for_each_user(vabc_desc* desc, int32_t role, F f) {
  for (vab_stmt* s = desc->connection->first_statement; s != nullptr; s = s->next) {
    if ((role == kRoleApd ? s->apd : s->ard) == desc) f(s);
  }
}

// The IPD or IRD of every statement that uses the descriptor grows with it,
// as a binding grows both, so that the transfers find the record on both
// sides. False when memory ran out.
bool grow_partners(vabc_desc* desc, int16_t record) {
  bool grown = true;
  for (int32_t role : {kRoleApd, kRoleArd}) {
    for_each_user(desc, role, [&](vab_stmt* s) {
      auto* partner = static_cast<vabc_desc*>(role == kRoleApd ? s->ipd : s->ird);
      if (vabc_chk_handle(VABC_LIST_DESC, partner) == 0 && record >= partner->allocated_records &&
          vabc_expand_desc_recs(partner, record) == nullptr) {
        grown = false;
      }
    });
  }
  return grown;
}

// The array size of an APD or ARD in use is the statements' parameter set or
// rowset size on the server too, as SQLSetStmtAttr makes it: the server
// sizes its buffers by the statement's attribute.
int array_size_of_users(vabc_desc* desc, vabc_dbc* dbc, int32_t value) {
  int rc = SQL_SUCCESS;
  for (int32_t role : {kRoleApd, kRoleArd}) {
    for_each_user(desc, role, [&](vab_stmt* s) {
      if (!SQL_SUCCEEDED(rc)) return;
      const int32_t attribute = role == kRoleApd ? SQL_ATTR_PARAMSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE;
      const int got = sql_set_stmt_attr_integer(dbc->rpc_link, s->remote_stmt, attribute, value, 0);
      if (rc == SQL_SUCCESS || !SQL_SUCCEEDED(got)) rc = got;
    });
  }
  return rc;
}

// The verbose TYPE of a record and the code that names its date-time or
// interval type, as a driver keeps them consistent: a concise type sets
// all three, TYPE SQL_DATETIME or SQL_INTERVAL waits for its code.
void mirror_type(vabc_desc_rec* r, SQLSMALLINT field, SQLSMALLINT v, uint32_t mode) {
  if (field == SQL_DESC_DATETIME_INTERVAL_CODE) {
    r->datetime_interval_code = v;
  } else if (field == SQL_DESC_TYPE && (v == SQL_DATETIME || v == SQL_INTERVAL)) {
    r->type = v;
  } else {
    set_type_codes(r, v, mode);
    return;
  }
  const SQLSMALLINT code = r->datetime_interval_code;
  if (code == 0) return;
  if (r->type == SQL_DATETIME) r->concise_type = static_cast<SQLSMALLINT>(SQL_TYPE_DATE - SQL_CODE_DATE + code);
  if (r->type == SQL_INTERVAL) r->concise_type = static_cast<SQLSMALLINT>(SQL_INTERVAL_YEAR - SQL_CODE_YEAR + code);
}

// A date-time or interval record whose concise type its verbose type and
// code decide.
bool concise_from_code(const vabc_desc_rec& r) {
  return (r.type == SQL_DATETIME || r.type == SQL_INTERVAL) && r.datetime_interval_code != 0;
}

// A type or length set on a record whose data pointer is set sizes the
// server's buffer for it again, so that the driver never writes a value of
// the new size into the buffer made for the old one.
bool resizes_data(SQLSMALLINT field) {
  return field == SQL_DESC_TYPE || field == SQL_DESC_CONCISE_TYPE || field == SQL_DESC_DATETIME_INTERVAL_CODE ||
         field == SQL_DESC_OCTET_LENGTH;
}

SQLRETURN get_remote(vabc_desc* desc, vabc_dbc* dbc, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                     SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  const char* f = "SQLGetDescField";
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = desc->remote_desc;
  int rc = SQL_ERROR;
  switch (kind_of(field, buffer_length)) {
    case Kind::string: {
      if (buffer_length < 0 && buffer_length != SQL_NTS) {
        return refuse(desc, dbc, 0, nullptr, "HY090", "Invalid string or buffer length", f, "BufferLength");
      }
      const int32_t room = value != nullptr && buffer_length > 0 ? buffer_length : 0;
      int32_t received = room;
      int32_t length = 0;
      rc = sql_get_desc_field_string(link, remote, rec, field, &received, value, buffer_length, &length);
      if (SQL_SUCCEEDED(rc)) {
        // The server sends the characters; the NUL is the client's.
        if (room > 0) static_cast<char*>(value)[received < room ? received : room - 1] = '\0';
        if (string_length != nullptr) *string_length = length;
      }
      break;
    }
    case Kind::binary: {
      const int32_t room = value != nullptr && buffer_length <= SQL_LEN_BINARY_ATTR_OFFSET
                               ? -(buffer_length - SQL_LEN_BINARY_ATTR_OFFSET)
                               : 0;
      int32_t received = room;
      int32_t length = 0;
      rc = sql_get_desc_field_binary(link, remote, rec, field, &received, value, buffer_length, &length);
      if (SQL_SUCCEEDED(rc) && string_length != nullptr) *string_length = length;
      break;
    }
    case Kind::integer: {
      int32_t v = 0;
      rc = sql_get_desc_field_integer(link, remote, rec, field, &v, buffer_length);
      if (SQL_SUCCEEDED(rc)) put_integer(value, field, v);
      break;
    }
    case Kind::small: {
      int16_t v = 0;
      rc = sql_get_desc_field_smallint(link, remote, rec, field, &v, buffer_length);
      if (SQL_SUCCEEDED(rc)) put(value, v);
      break;
    }
    case Kind::pointer:
      return refuse(desc, dbc, VABC_NATIVE_NO_LINK, nullptr, "HY000", "General error: Not Supported (GetDescField)",
                    f, "pointer field");
  }
  if (!SQL_SUCCEEDED(rc)) vabc_exchange_failed(&desc->errors, dbc, rc);
  VABC_TRACE(VABLOG_EXIT, "-SQLGetDescField(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

}  // namespace

VABC_API SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                           SQLINTEGER* StringLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetDescField(%p,%d,%d,%p,%ld,%p)\n", DescriptorHandle, RecNumber, FieldIdentifier,
             Value, static_cast<long>(BufferLength), static_cast<void*>(StringLength));
  SQLRETURN rc = SQL_ERROR;
  vabc_dbc* dbc = desc_frame(DescriptorHandle, "GetDescField", &rc);
  if (dbc == nullptr) return rc;
  auto* desc = static_cast<vabc_desc*>(DescriptorHandle);
  const char* f = "SQLGetDescField";
  if (RecNumber < 0) return refuse(desc, dbc, 0, nullptr, "07009", "Invalid descriptor index", f, "RecNumber < 0");
  int32_t role = -1;
  const int32_t in_use = get_descriptor_type(desc, &role);
  if (in_use < 0) {
    return refuse(desc, dbc, VABC_NATIVE_NO_LINK, nullptr, "HY000",
                  "General error: descriptor inconsistency (GetDescField)", f, "descriptor type");
  }
  const bool record_pointer_field = FieldIdentifier == SQL_DESC_DATA_PTR ||
                                    FieldIdentifier == SQL_DESC_OCTET_LENGTH_PTR ||
                                    FieldIdentifier == SQL_DESC_INDICATOR_PTR;
  if (in_use == 1 && (role == kRoleApd || role == kRoleArd)) {
    if (local_app_header(desc, FieldIdentifier, Value)) return SQL_SUCCESS;
    if (record_pointer_field) {
      if (RecNumber > desc->count) {
        vabc_post(&desc->errors, dbc, 0, nullptr, "07009", "Invalid descriptor index");
        set_return_code(&desc->errors, SQL_ERROR);
        VABC_TRACE(VABLOG_EXIT, "-SQLGetDescField()=SQL_ERROR Invalid RecNumber, Count is %d\n", desc->count);
        return SQL_ERROR;
      }
      const bool slot = RecNumber < desc->allocated_records;
      put(Value, slot ? record_pointer(desc->records[RecNumber], FieldIdentifier) : SQLPOINTER{nullptr});
      return SQL_SUCCESS;
    }
  } else if (in_use == 1) {
    // An implementation descriptor holds no application buffers.
    if (FieldIdentifier == SQL_DESC_ARRAY_STATUS_PTR) {
      put(Value, static_cast<SQLPOINTER>(desc->array_status_ptr));
      return SQL_SUCCESS;
    }
    if (FieldIdentifier == SQL_DESC_ROWS_PROCESSED_PTR) {
      put(Value, static_cast<SQLPOINTER>(desc->rows_processed_ptr));
      return SQL_SUCCESS;
    }
    if (FieldIdentifier == SQL_DESC_BIND_OFFSET_PTR || record_pointer_field) {
      put(Value, SQLPOINTER{nullptr});
      return SQL_SUCCESS;
    }
  }
  return get_remote(desc, dbc, RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
}

VABC_API SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetDescField(%p,%d,%d,%p,%ld)\n", DescriptorHandle, RecNumber, FieldIdentifier, Value,
             static_cast<long>(BufferLength));
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = desc_frame(DescriptorHandle, "SetDescField", &refusal);
  if (dbc == nullptr) return refusal;
  auto* desc = static_cast<vabc_desc*>(DescriptorHandle);
  const char* f = "SQLSetDescField";
  const SQLSMALLINT field = FieldIdentifier;
  if (read_only(field)) {
    return refuse(desc, dbc, 0, nullptr, "HY091", "Invalid descriptor field identifier", f,
                  "Attempt to set read-only attribute");
  }
  if (field == SQL_DESC_UNNAMED && Value == reinterpret_cast<SQLPOINTER>(SQL_NAMED)) {
    return refuse(desc, dbc, 0, nullptr, "HY092", "Option type out of range", f,
                  "SQL_DESC_UNNAMED and value is SQL_NAMED");
  }
  if (RecNumber > kMaxRecord) {
    return refuse(desc, dbc, 0, nullptr, "07009", "Invalid descriptor index", f, "RecNumber");
  }
  if (RecNumber >= desc->allocated_records && vabc_expand_desc_recs(desc, RecNumber) == nullptr) {
    return refuse(desc, dbc, 0, nullptr, "HY001", "Memory allocation error", f, "vabc_expand_desc_recs failed");
  }
  const Kind kind = kind_of(field, BufferLength);
  if (kind == Kind::pointer && !pointer_field(field)) {
    return refuse(desc, dbc, 23, nullptr, "HY000",
                  "General error: Driver specific SQL_POINTER valuenot supported (SetDescField)", f,
                  "attempt to set Driver-specific pointer attribute");
  }
  int32_t number = 0;
  if ((kind == Kind::integer || kind == Kind::small) && !integer_value(Value, &number)) {
    return refuse(desc, dbc, 0, nullptr, "HY024", "Invalid attribute value", f, "beyond 32 bits");
  }
  const auto small = static_cast<int16_t>(number);
  if (field == SQL_DESC_COUNT && (small < 0 || small > kMaxRecord)) {
    return refuse(desc, dbc, 0, nullptr, "07009", "Invalid descriptor index", f, "attempt to set SQL_DESC_COUNT < 0");
  }
  int32_t role = -1;
  const bool in_use = get_descriptor_type(desc, &role) == 1;
  const uint32_t mode = in_use && role >= kRoleIpd ? 2 : 1;  // C types, or SQL types
  RPCHandle* link = dbc->rpc_link;
  const uint32_t remote = desc->remote_desc;
  int rc = SQL_SUCCESS;
  switch (kind) {
    case Kind::integer:
      if (field != SQL_DESC_BIND_TYPE) rc = sql_set_desc_field_integer(link, remote, RecNumber, field, number, BufferLength);
      break;
    case Kind::small:
      rc = sql_set_desc_field_smallint(link, remote, RecNumber, field, small, BufferLength);
      break;
    case Kind::string: {
      if (BufferLength < 0 && BufferLength != SQL_NTS) {
        return refuse(desc, dbc, 0, nullptr, "HY090", "Invalid string or buffer length", f,
                      "String type and invalid BufferLength");
      }
      if (Value == nullptr) {
        return refuse(desc, dbc, 0, nullptr, "HY092", "Option type out of range", f, "String type and ValuePtr = NULL");
      }
      rc = sql_set_desc_field_strbin(link, remote, RecNumber, field, vabc_text_bytes(Value, BufferLength), Value,
                                     BufferLength);
      break;
    }
    case Kind::binary: {
      if (Value == nullptr) {
        return refuse(desc, dbc, 0, nullptr, "HY092", "Option type out of range", f, "Binary type and ValuePtr = NULL");
      }
      const int32_t bytes = -(BufferLength - SQL_LEN_BINARY_ATTR_OFFSET);
      if (bytes < 0) {
        return refuse(desc, dbc, 0, nullptr, "HY090", "Invalid string or buffer length", f, "binary length");
      }
      rc = sql_set_desc_field_strbin(link, remote, RecNumber, field, bytes, Value, BufferLength);
      break;
    }
    case Kind::pointer:
      // The offset is applied by the client alone.
      if (field != SQL_DESC_BIND_OFFSET_PTR) {
        rc = sql_set_desc_field_integer(link, remote, RecNumber, field, Value != nullptr ? 1 : 0, BufferLength);
      }
      break;
  }
  if (SQL_SUCCEEDED(rc) && field == SQL_DESC_ARRAY_SIZE && in_use) {
    const int sized = array_size_of_users(desc, dbc, number);
    if (sized != SQL_SUCCESS) rc = sized;
  }
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&desc->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLSetDescField()=%d (remote sql_set_desc_field failed)\n", rc);
    return static_cast<SQLRETURN>(rc);
  }
  vabc_desc_rec* r = RecNumber >= 0 && RecNumber < desc->allocated_records ? &desc->records[RecNumber] : nullptr;
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: desc->array_size = static_cast<SQLULEN>(static_cast<uint32_t>(number)); break;
    case SQL_DESC_ARRAY_STATUS_PTR: desc->array_status_ptr = static_cast<SQLUSMALLINT*>(Value); break;
    case SQL_DESC_BIND_OFFSET_PTR: desc->bind_offset_ptr = static_cast<SQLLEN*>(Value); break;
    case SQL_DESC_BIND_TYPE: desc->bind_type = number; break;
    case SQL_DESC_ROWS_PROCESSED_PTR: desc->rows_processed_ptr = static_cast<SQLULEN*>(Value); break;
    case SQL_DESC_COUNT:
      if (small > desc->count) {
        if (vabc_expand_desc_recs(desc, small) == nullptr || !grow_partners(desc, small)) {
          return refuse(desc, dbc, 0, nullptr, "HY001", "Memory allocation error", f,
                        "Failed to expand descriptor records");
        }
        desc->count = small;
      } else if (small == 0) {
        vabc_release_desc_recs(desc, 0, 1);
      } else if (small < desc->count) {
        vabc_release_desc_recs(desc, small, 2);
      }
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (r == nullptr) break;
      r->parameter_type = small;
      if (vabc_chk_handle(VABC_LIST_STMT, desc->owning_statement) == 0) {
        desc->owning_statement->flags &= ~VAB_STMT_NO_OUTPUT_PARAMS;
      }
      break;
    // The record's side of a binding, kept as a binding keeps it.
    case SQL_DESC_DATA_PTR:
      if (r != nullptr) r->data_ptr = Value;
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
      if (r == nullptr) break;
      (field == SQL_DESC_OCTET_LENGTH_PTR ? r->octet_length_ptr : r->indicator_ptr) = static_cast<SQLLEN*>(Value);
      // The server gave this pointer an array of its own.
      r->split_indicators = 1;
      break;
    case SQL_DESC_TYPE: case SQL_DESC_CONCISE_TYPE: case SQL_DESC_DATETIME_INTERVAL_CODE:
      if (r == nullptr) break;
      mirror_type(r, field, small, mode);
      if (field != SQL_DESC_CONCISE_TYPE && concise_from_code(*r)) {
        // The server keeps the concise type to size its buffers: it is told
        // the one the verbose type and its code make.
        const int told = sql_set_desc_field_smallint(link, remote, RecNumber, SQL_DESC_CONCISE_TYPE,
                                                     r->concise_type, 0);
        if (!SQL_SUCCEEDED(told)) {
          vabc_exchange_failed(&desc->errors, dbc, told);
          VABC_TRACE(VABLOG_EXIT, "-SQLSetDescField()=%d (remote concise type)\n", told);
          return static_cast<SQLRETURN>(told);
        }
      }
      break;
    case SQL_DESC_OCTET_LENGTH:
      if (r != nullptr) r->octet_length = static_cast<SQLLEN>(number);
      break;
    case SQL_DESC_LENGTH:
      if (r != nullptr) r->length = static_cast<SQLLEN>(static_cast<uint32_t>(number));
      break;
    case SQL_DESC_PRECISION:
      if (r != nullptr) r->precision = small;
      break;
    case SQL_DESC_SCALE:
      if (r != nullptr) r->scale = small;
      break;
    default:
      break;
  }
  if (r != nullptr && !header_field(field)) {
    // A field of a record past COUNT raises it, as on the server's side.
    if (RecNumber > desc->count) desc->count = RecNumber;
    if (!grow_partners(desc, RecNumber)) {
      return refuse(desc, dbc, 0, nullptr, "HY001", "Memory allocation error", f, "vabc_expand_desc_recs failed");
    }
    if (resizes_data(field) && r->data_ptr != nullptr) {
      const int sized = sql_set_desc_field_integer(link, remote, RecNumber, SQL_DESC_DATA_PTR, 1, 0);
      if (!SQL_SUCCEEDED(sized)) {
        // The server holds no buffer for the record now: neither does the client.
        r->data_ptr = nullptr;
        vabc_exchange_failed(&desc->errors, dbc, sized);
        VABC_TRACE(VABLOG_EXIT, "-SQLSetDescField()=%d (remote data buffer not resized)\n", sized);
        return static_cast<SQLRETURN>(sized);
      }
    }
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLSetDescField(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                         SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                         SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                         SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  VABC_TRACE(VABLOG_ENTRY, "SQLGetDescRec(%p,%d,%p,%d,%p,%p,%p,%p,%p,%p,%p)\n", DescriptorHandle, RecNumber,
             static_cast<void*>(Name), BufferLength, static_cast<void*>(StringLength), static_cast<void*>(Type),
             static_cast<void*>(SubType), static_cast<void*>(Length), static_cast<void*>(Precision),
             static_cast<void*>(Scale), static_cast<void*>(Nullable));
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = desc_frame(DescriptorHandle, "GetDescRec", &refusal);
  if (dbc == nullptr) return refusal;
  auto* desc = static_cast<vabc_desc*>(DescriptorHandle);
  if (RecNumber < 0) {
    return refuse(desc, dbc, 0, nullptr, "07009", "Invalid descriptor index", "SQLGetDescRec", "RecNumber < 0");
  }
  const int32_t room = Name != nullptr && BufferLength > 0 ? BufferLength : 0;
  int32_t received = room;
  // The outputs are staged, so that a refusal leaves the application's cells
  // as they were.
  int16_t name_length = 0, type = 0, sub_type = 0, precision = 0, scale = 0, nullable = 0;
  int32_t length = 0;
  const int rc = sql_get_desc_rec(dbc->rpc_link, desc->remote_desc, RecNumber, &received, Name, BufferLength,
                                  &name_length, &type, &sub_type, &length, &precision, &scale, &nullable);
  if (SQL_SUCCEEDED(rc)) {
    // The server's name may come without its NUL; the length is a whole SQLLEN.
    if (room > 0) Name[received < room ? received : room - 1] = '\0';
    put(StringLength, name_length);
    put(Type, type);
    put(SubType, sub_type);
    put(Length, static_cast<SQLLEN>(length));
    put(Precision, precision);
    put(Scale, scale);
    put(Nullable, nullable);
  } else {
    vabc_exchange_failed(&desc->errors, dbc, rc);
  }
  VABC_TRACE(VABLOG_EXIT, "-SQLGetDescRec(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}

VABC_API SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                         SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                                         SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) {
  VABC_TRACE(VABLOG_ENTRY, "SQLSetDescRec(%p,%d,%d,%d,%ld,%d,%d,%p,%p,%p)\n", DescriptorHandle, RecNumber, Type,
             SubType, static_cast<long>(Length), Precision, Scale, Data, static_cast<void*>(StringLength),
             static_cast<void*>(Indicator));
  SQLRETURN refusal = SQL_ERROR;
  vabc_dbc* dbc = desc_frame(DescriptorHandle, "SetDescRec", &refusal);
  if (dbc == nullptr) return refusal;
  auto* desc = static_cast<vabc_desc*>(DescriptorHandle);
  const char* f = "SQLSetDescRec";
  if (dbc->environment != nullptr && dbc->environment->odbc_version == SQL_OV_ODBC2) {
    return refuse(desc, dbc, 0, "ODBC 3.0", "IM001", "Driver does not support this function", f, "ODBC 2");
  }
  // The server's octet length travels in 32 bits.
  if (Length < INT32_MIN || Length > INT32_MAX) {
    return refuse(desc, dbc, 0, nullptr, "HY090", "Invalid string or buffer length", f, "Length");
  }
  if (RecNumber > kMaxRecord) {
    return refuse(desc, dbc, 0, nullptr, "07009", "Invalid descriptor index", f, "RecNumber");
  }
  if (RecNumber >= desc->allocated_records && vabc_expand_desc_recs(desc, RecNumber) == nullptr) {
    return refuse(desc, dbc, 0, nullptr, "HY001", "Memory allocation error", f, "vabc_expand_desc_recs failed");
  }
  // The server shares one array between the lengths and the indicators when
  // their words are equal: they are, exactly when the application gave one
  // cell for both.
  const int32_t lengths_word = StringLength != nullptr ? 1 : 0;
  const int32_t indicator_word = Indicator == nullptr ? 0 : (Indicator == StringLength ? 1 : 2);
  // The server sizes the record's buffer by the type it is given: a
  // date-time or interval type goes as the concise type its code makes, so
  // that the buffer holds the structure the driver writes.
  vabc_desc_rec typed = {};
  typed.datetime_interval_code = SubType;
  mirror_type(&typed, SQL_DESC_TYPE, Type, 1);
  const SQLSMALLINT sent_type = concise_from_code(typed) ? typed.concise_type : Type;
  const int rc = sql_set_desc_rec(dbc->rpc_link, desc->remote_desc, RecNumber, sent_type, SubType,
                                  static_cast<int32_t>(Length), Precision, Scale, Data != nullptr ? 1 : 0,
                                  lengths_word, indicator_word);
  if (!SQL_SUCCEEDED(rc)) {
    vabc_exchange_failed(&desc->errors, dbc, rc);
    VABC_TRACE(VABLOG_EXIT, "-SQLSetDescRec(...)=%d\n", rc);
    return static_cast<SQLRETURN>(rc);
  }
  if (RecNumber >= 0 && RecNumber < desc->allocated_records) {
    int32_t role = -1;
    const uint32_t mode = get_descriptor_type(desc, &role) == 1 && role >= kRoleIpd ? 2 : 1;
    vabc_desc_rec* r = &desc->records[RecNumber];
    r->datetime_interval_code = SubType;
    mirror_type(r, SQL_DESC_TYPE, Type, mode);
    r->octet_length = Length;
    r->precision = Precision;
    r->scale = Scale;
    r->data_ptr = Data;
    r->octet_length_ptr = StringLength;
    r->indicator_ptr = Indicator;
    r->split_indicators = 0;
    if (RecNumber > desc->count) desc->count = RecNumber;
    if (!grow_partners(desc, RecNumber)) {
      return refuse(desc, dbc, 0, nullptr, "HY001", "Memory allocation error", f, "vabc_expand_desc_recs failed");
    }
  }
  VABC_TRACE(VABLOG_ENTRY, "-SQLSetDescRec(...)=%d\n", rc);
  return static_cast<SQLRETURN>(rc);
}
