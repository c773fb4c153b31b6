// Descriptor records and fields read and set on the driver's descriptor.
//
// A pointer field from the client is only a flag: a non-zero word gets a
// buffer of the server's own (the bound-buffer model), which the driver is
// given and the server's record keeps. Reading a pointer field back answers
// a token (1 for a buffer, 0 for none), never an address. The driver always
// writes into room of the server's sized for what it may write, whatever
// length the client names.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/common/vab_types.h"
#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/vabs_bound.h"
#include "bridge/server/vabs_handles.h"

namespace {

vabs_desc* call_desc(uint32_t handle) {
  vabs_desc* desc = vabs_desc_of(handle);
  if (desc != nullptr) clear_error_list(&desc->errors);
  return desc;
}

SQLRETURN post(vabs_desc* desc, const char* sqlstate, int32_t native, const char* text) {
  return vabs_post(VABS_TYPE_DESC, desc, "ISO 9075", sqlstate, native, "%s", text);
}

SQLRETURN bad_index(vabs_desc* desc) { return post(desc, "07009", 0, "Invalid descriptor index"); }
SQLRETURN memory_error(vabs_desc* desc) { return post(desc, "HY001", 0, "Memory allocation error"); }
SQLRETURN bad_field(vabs_desc* desc) { return post(desc, "HY091", 0, "Invalid descriptor field identifier"); }
SQLRETURN too_wide(vabs_desc* desc) {
  return post(desc, "HY000", 0, "General error: Value does not fit the reply");
}

SQLRETURN internal_error(vabs_desc* desc, const char* name) {
  return vabs_post(VABS_TYPE_DESC, desc, "ISO 9075", "HY000", 2,
                   "General error: Internal server error (%s)", name);
}

SQLRETURN type_length_error(vabs_desc* desc, SQLSMALLINT type, SQLLEN octets, const char* name) {
  return vabs_post(VABS_TYPE_DESC, desc, "ISO 9075", "HY000", 5,
                   "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                   type, static_cast<long>(octets), name);
}

bool live_connection(const vabs_desc* desc) {
  return vabs_chk_handle(VABS_TYPE_DBC, desc->connection) == 0;
}

// The driver's code, its diagnostics copied behind the server's own.
SQLRETURN driver_result(vabs_desc* desc, SQLRETURN rc, const char* name) {
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
    load_sql_diags(VABS_TYPE_DESC, desc, SQL_HANDLE_DESC, desc->driver_desc);
  }
  VABS_TRACE(VABLOG_EXIT, "-%s()=%d\n", name, rc);
  return rc;
}

// Fields whose value is an address: the client's word for them is a flag.
bool is_pointer_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
      return true;
    default:
      return false;
  }
}

// Fields the driver writes as SQLLEN or SQLULEN.
bool is_wide_field(SQLSMALLINT field) {
  return is_pointer_field(field) || field == SQL_DESC_ARRAY_SIZE || field == SQL_DESC_LENGTH ||
         field == SQL_DESC_OCTET_LENGTH;
}

bool is_record_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_ALLOC_TYPE:
      return false;
    default:
      return true;
  }
}

bool has_buffers(const vabs_desc_rec& r) {
  return r.data != nullptr || r.octet_lengths != nullptr || r.indicators != nullptr;
}

// The rows a new buffer of the record is sized for: those of its other
// buffers, so that they all grow together; else the descriptor's.
SQLULEN record_rows(const vabs_desc* desc, const vabs_desc_rec& r) {
  if (has_buffers(r) && r.rows_allocated >= 1) return r.rows_allocated;
  return vabs_descriptor_rows(desc, true);
}

void* rows_buffer(size_t element, SQLULEN rows) {
  size_t bytes = 0;
  if (!vabs_buffer_bytes(element, rows, &bytes)) return nullptr;
  return vabs_buffer_alloc(bytes);
}

// The value for the client from the driver's word: a token for an address,
// a 64-bit field narrowed, else the bytes of the driver's width.
bool reply_value(SQLSMALLINT field, const SQLLEN& word, int32_t* out) {
  if (is_pointer_field(field)) {
    *out = word != 0 ? 1 : 0;
    return true;
  }
  if (is_wide_field(field)) return vabs_narrow(word, out);
  std::memcpy(out, &word, sizeof *out);
  return true;
}

// The returned byte count of a text or bytes output: the length, or the
// text's own for SQL_NTS, never past the room.
int32_t returned_bytes(SQLINTEGER length, const char* value, int32_t room, int32_t nts_extra) {
  if (room <= 0) return 0;
  int64_t count = length;
  if (length == SQL_NTS) count = static_cast<int64_t>(strnlen(value, static_cast<size_t>(room))) + nts_extra;
  if (count < 0) count = 0;
  return static_cast<int32_t>(count < room ? count : room);
}

// The C type SQL_C_DEFAULT stands for in a record of an application
// descriptor: the default C type of the type described for the same column
// (IRD) or parameter (IPD) of a statement the descriptor serves; 0 when
// nothing is described there.
SQLSMALLINT described_default(const vabs_desc* desc, int16_t rec_number) {
  for (const vab_stmt* s = desc->connection->statements; s != nullptr; s = s->next) {
    const vabs_desc* described = nullptr;
    if (s->ard == desc && rec_number <= s->column_count) described = static_cast<const vabs_desc*>(s->ird);
    if (s->apd == desc) described = static_cast<const vabs_desc*>(s->ipd);
    if (described == nullptr || rec_number >= described->records_allocated) continue;
    SQLUSMALLINT c_type = 0;
    const SQLSMALLINT sql_type = described->records[rec_number].concise_type;
    if (sql_type != 0 && sqltype2ctype(sql_type, &c_type) == 0) return static_cast<SQLSMALLINT>(c_type);
  }
  return 0;
}

// A field set on a record past the count raises the count, as the driver's
// does, so that the record's buffers travel.
void raise_count(vabs_desc* desc, int16_t rec_number) {
  if (rec_number > desc->count && rec_number < desc->records_allocated) desc->count = rec_number;
}

SQLRETURN no_description(vabs_desc* desc) { return post(desc, "HY003", 0, "Invalid application buffer type"); }

// The concise type a verbose type and its code name: the date-time and
// interval kinds by their code (none yet: 0), any other type itself.
SQLSMALLINT concise_of(SQLSMALLINT type, SQLSMALLINT code) {
  if (type == SQL_DATETIME) return code >= SQL_CODE_DATE && code <= SQL_CODE_TIMESTAMP ? SQL_TYPE_DATE - 1 + code : 0;
  if (type == SQL_INTERVAL) return code >= SQL_CODE_YEAR && code <= SQL_CODE_MINUTE_TO_SECOND ? 100 + code : 0;
  return type;
}

// After a field that may change the size of the record's element: the
// server's data buffer is made to fit the new size for the rows allocated
// (a new one when it is too small) and the driver's record pointed at it,
// as setting SQL_DESC_DATA_PTR does. When no buffer can fit, the record is
// unbound from its data, so that neither the driver nor a transfer passes
// the buffer; the result is rc, or "HY001" when memory ran out.
SQLRETURN refit_data(vabs_desc* desc, int16_t rec_number, vabs_desc_rec* r, SQLRETURN rc, const char* name) {
  if (r->data == nullptr) return rc;
  const int32_t element = vabs_element_length(vabs_element_type(r), r->octet_length);
  size_t bytes = 0;
  const bool sized =
      element >= 0 && vabs_buffer_bytes(static_cast<size_t>(element > 0 ? element : 1), r->rows_allocated, &bytes);
  void* fitted = nullptr;
  if (sized) fitted = bytes <= vabs_buffer_size(r->data) ? r->data : vabs_buffer_alloc(bytes);
  if (fitted != nullptr && SQL_SUCCEEDED(SQLSetDescField(desc->driver_desc, rec_number, SQL_DESC_DATA_PTR, fitted, 0))) {
    if (fitted != r->data) vabs_buffer_free(r->data);
    r->data = fitted;
    return rc;
  }
  if (fitted != r->data) vabs_buffer_free(fitted);
  const SQLRETURN unbound = SQLSetDescField(desc->driver_desc, rec_number, SQL_DESC_DATA_PTR, nullptr, 0);
  // A driver that keeps the buffer keeps it alive; transfers stay within it.
  if (!SQL_SUCCEEDED(unbound)) return driver_result(desc, unbound, name);
  vabs_buffer_free(r->data);
  r->data = nullptr;
  return sized && fitted == nullptr ? memory_error(desc) : rc;
}

}  // namespace

int16_t s_sql_set_desc_rec(uint32_t handle, int16_t rec_number, int16_t type, int16_t sub_type,
                           int32_t length, int16_t precision, int16_t scale, int32_t data_word,
                           int32_t octet_length_word, int32_t indicator_word) {
  VABS_TRACE(VABLOG_ENTRY, "+sql_set_desc_rec(%u,%d,%d,%d,%d,%d,%d,%d,%d,%d)\n", handle, rec_number,
             type, sub_type, length, precision, scale, data_word, octet_length_word, indicator_word);
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, "sql_set_desc_rec");
  if (rec_number < 0) return bad_index(desc);
  for (vab_stmt* s = desc->connection->statements; s != nullptr; s = s->next) {
    if (desc == s->ird) return bad_index(desc);
    if (rec_number == 0 && (desc == s->apd || desc == s->ipd)) return bad_index(desc);
  }
  const bool grew = rec_number >= desc->records_allocated;
  vabs_desc_rec* r = vabs_expand_desc_recs(desc, rec_number);
  if (r == nullptr || r == vabs_invalid_desc_count) return memory_error(desc);
  if (grew) desc->count = rec_number;

  const SQLULEN rows = vabs_descriptor_rows(desc, true);
  void* data = nullptr;
  SQLLEN* lengths = nullptr;
  SQLLEN* indicators = nullptr;
  auto drop = [&] {
    if (indicators != lengths) vabs_buffer_free(indicators);
    vabs_buffer_free(lengths);
    vabs_buffer_free(data);
  };
  // The buffer is sized by the concise type the type and its code name.
  // SQL_C_DEFAULT sizes it by the described type, and the driver is given
  // that type, so that it writes what the buffer was sized for.
  const SQLSMALLINT concise = concise_of(type, sub_type);
  SQLSMALLINT given = type;
  SQLSMALLINT sized = concise;
  if (type == SQL_C_DEFAULT && data_word != 0) {
    sized = given = described_default(desc, rec_number);
    if (sized == 0) return no_description(desc);
  }
  if (data_word != 0) {
    const int32_t element = vabs_element_length(sized, length);
    if (element < 0) return type_length_error(desc, type, length, "sql_set_desc_rec");
    data = rows_buffer(static_cast<size_t>(element > 0 ? element : 1), rows);
    if (data == nullptr) return memory_error(desc);
  }
  if (octet_length_word != 0) {
    lengths = static_cast<SQLLEN*>(rows_buffer(sizeof(SQLLEN), rows));
    if (lengths == nullptr) {
      drop();
      return memory_error(desc);
    }
  }
  if (indicator_word == octet_length_word) {
    indicators = lengths;
  } else if (indicator_word != 0) {
    indicators = static_cast<SQLLEN*>(rows_buffer(sizeof(SQLLEN), rows));
    if (indicators == nullptr) {
      drop();
      return memory_error(desc);
    }
  }
  const SQLRETURN rc = SQLSetDescRec(desc->driver_desc, rec_number, given, sub_type, length,
                                     precision, scale, data, lengths, indicators);
  if (!SQL_SUCCEEDED(rc)) {
    drop();
    return driver_result(desc, rc, "sql_set_desc_rec");
  }
  vabs_free_record_buffers(r);
  r->concise_type = concise;
  r->verbose_type = type;
  r->default_c_type = given != type ? given : 0;
  r->datetime_interval_code = sub_type;
  r->precision = precision;
  r->scale = scale;
  r->octet_length = length;
  r->data = data;
  r->octet_lengths = lengths;
  r->indicators = indicators;
  r->rows_allocated = rows;
  return driver_result(desc, rc, "sql_set_desc_rec");
}

int16_t s_sql_set_desc_field_integer(uint32_t handle, int16_t rec_number, int16_t field,
                                     int32_t value, int32_t buffer_length) {
  static const char* const kName = "sql_set_desc_field_integer";
  VABS_TRACE(VABLOG_ENTRY, "+%s(%u,%d,%d,%d,%d)\n", kName, handle, rec_number, field, value,
             buffer_length);
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, "sql_set_desc_rec");
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_BIND_OFFSET_PTR:
      // The array size and binding layout follow the statement's attributes.
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
      break;
    default:
      return post(desc, "HY000", 6, "General error: Unexpectedly hit default on FieldIdentifier");
  }
  vabs_desc_rec* r = nullptr;
  if (is_record_field(field)) {
    r = vabs_expand_desc_recs(desc, rec_number);
    if (r == vabs_invalid_desc_count) return bad_index(desc);
    if (r == nullptr) return memory_error(desc);
  }
  void* buffer = nullptr;  // the server's buffer in place of the client's pointer
  SQLULEN rows = 1;
  if (value != 0) {
    switch (field) {
      case SQL_DESC_ARRAY_STATUS_PTR:
      {
        // Status arrays are owned outside the bound-buffer accounting.
        size_t bytes = 0;
        if (vabs_buffer_bytes(sizeof(SQLUSMALLINT), vabs_descriptor_rows(desc, true), &bytes)) {
          buffer = std::calloc(1, bytes);
        }
        break;
      }
      case SQL_DESC_ROWS_PROCESSED_PTR:
        buffer = std::calloc(1, sizeof(SQLULEN));
        break;
      case SQL_DESC_OCTET_LENGTH_PTR:
      case SQL_DESC_INDICATOR_PTR:
        rows = record_rows(desc, *r);
        buffer = rows_buffer(sizeof(SQLLEN), rows);
        break;
      case SQL_DESC_DATA_PTR: {
        // SQL_C_DEFAULT: sized by the described type, which the driver's
        // record takes first, so that the driver writes what was sized for.
        SQLSMALLINT type = vabs_element_type(r);
        if (r->concise_type == SQL_C_DEFAULT) {
          type = described_default(desc, rec_number);
          if (type == 0) return no_description(desc);
          const SQLRETURN typed = SQLSetDescField(desc->driver_desc, rec_number, SQL_DESC_CONCISE_TYPE,
                                                  reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(type)), 0);
          if (!SQL_SUCCEEDED(typed)) return driver_result(desc, typed, kName);
          r->default_c_type = type;
        }
        const int32_t element = vabs_element_length(type, r->octet_length);
        if (element < 0) return type_length_error(desc, r->concise_type, r->octet_length, kName);
        rows = record_rows(desc, *r);
        buffer = rows_buffer(static_cast<size_t>(element > 0 ? element : 1), rows);
        break;
      }
      default:
        break;
    }
  }
  const bool pointer = is_pointer_field(field);
  if (pointer && value != 0 && buffer == nullptr) return memory_error(desc);
  SQLPOINTER given = pointer ? buffer : reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value));
  const SQLRETURN rc = SQLSetDescField(desc->driver_desc, rec_number, field, given, buffer_length);
  if (!SQL_SUCCEEDED(rc)) {
    if (field == SQL_DESC_ARRAY_STATUS_PTR || field == SQL_DESC_ROWS_PROCESSED_PTR) {
      std::free(buffer);
    } else {
      vabs_buffer_free(buffer);
    }
    return driver_result(desc, rc, kName);
  }
  switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR:
      std::free(desc->status_array);
      desc->status_array = static_cast<SQLUSMALLINT*>(buffer);
      break;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      std::free(desc->rows_processed);
      desc->rows_processed = static_cast<SQLULEN*>(buffer);
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      if (r->octet_lengths != r->indicators) vabs_buffer_free(r->octet_lengths);
      r->octet_lengths = static_cast<SQLLEN*>(buffer);
      if (buffer != nullptr) r->rows_allocated = rows;
      break;
    case SQL_DESC_INDICATOR_PTR:
      if (r->indicators != r->octet_lengths) vabs_buffer_free(r->indicators);
      r->indicators = static_cast<SQLLEN*>(buffer);
      if (buffer != nullptr) r->rows_allocated = rows;
      break;
    case SQL_DESC_DATA_PTR:
      vabs_buffer_free(r->data);
      r->data = buffer;
      if (buffer != nullptr) r->rows_allocated = rows;
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->datetime_interval_precision = value; break;
    case SQL_DESC_NUM_PREC_RADIX: r->num_prec_radix = value; break;
    case SQL_DESC_LENGTH: r->length = static_cast<SQLULEN>(static_cast<uint32_t>(value)); break;
    case SQL_DESC_OCTET_LENGTH: r->octet_length = value; break;
    default: break;
  }
  raise_count(desc, r != nullptr ? rec_number : 0);
  if (field == SQL_DESC_OCTET_LENGTH) return refit_data(desc, rec_number, r, driver_result(desc, rc, kName), kName);
  return driver_result(desc, rc, kName);
}

int16_t s_sql_set_desc_field_smallint(uint32_t handle, int16_t rec_number, int16_t field,
                                      int16_t value, int32_t buffer_length) {
  static const char* const kName = "sql_set_desc_field_smallint";
  VABS_TRACE(VABLOG_ENTRY, "+%s(%u,%d,%d,%d,%d)\n", kName, handle, rec_number, field, value,
             buffer_length);
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, kName);
  if (field == SQL_DESC_COUNT && value < 0) return bad_index(desc);
  // A small value taken as an address would let the driver write anywhere.
  if (is_pointer_field(field)) return bad_field(desc);
  vabs_desc_rec* r = nullptr;
  if (is_record_field(field)) {
    r = vabs_expand_desc_recs(desc, rec_number);
    if (r == vabs_invalid_desc_count) return bad_index(desc);
    if (r == nullptr) return memory_error(desc);
  }
  const SQLRETURN rc = SQLSetDescField(desc->driver_desc, rec_number, field,
                                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value)),
                                       buffer_length);
  if (!SQL_SUCCEEDED(rc)) return driver_result(desc, rc, kName);
  switch (field) {
    // A new type is resolved again when the record's data buffer is set.
    case SQL_DESC_CONCISE_TYPE:
      r->concise_type = value;
      r->default_c_type = 0;
      // The verbose type and code follow, so that a later code or type
      // names the concise type again from them.
      r->verbose_type = value;
      if (value >= SQL_TYPE_DATE && value <= SQL_TYPE_TIMESTAMP) {
        r->verbose_type = SQL_DATETIME;
        r->datetime_interval_code = static_cast<SQLSMALLINT>(value - (SQL_TYPE_DATE - 1));
      } else if (value > 100 && value <= 100 + SQL_CODE_MINUTE_TO_SECOND) {
        r->verbose_type = SQL_INTERVAL;
        r->datetime_interval_code = static_cast<SQLSMALLINT>(value - 100);
      }
      break;
    case SQL_DESC_PARAMETER_TYPE: r->parameter_type = value; break;
    case SQL_DESC_TYPE:
      // The concise type follows: a type other than the date-time and
      // interval kinds is one itself, those kinds take their code.
      r->verbose_type = value;
      r->concise_type = concise_of(value, r->datetime_interval_code);
      r->default_c_type = 0;
      break;
    case SQL_DESC_PRECISION: r->precision = value; break;
    case SQL_DESC_SCALE: r->scale = value; break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      r->datetime_interval_code = value;
      if (r->verbose_type == SQL_DATETIME || r->verbose_type == SQL_INTERVAL) {
        r->concise_type = concise_of(r->verbose_type, value);
        r->default_c_type = 0;
      }
      break;
    case SQL_DESC_UNNAMED: r->unnamed = value; break;
    case SQL_DESC_COUNT:
      if (value > desc->count) {
        if (vabs_expand_desc_recs(desc, value) == nullptr) return memory_error(desc);
        desc->count = value;
      } else if (value == 0) {
        vabs_release_desc_recs(desc, 0, 1);
      } else if (value < desc->count) {
        vabs_release_desc_recs(desc, value, 2);
      }
      break;
    default:
      return post(desc, "HY000", 6, "General error: Unexpectedly hit default on FieldIdentifier");
  }
  if (field != SQL_DESC_COUNT) raise_count(desc, r != nullptr ? rec_number : 0);
  if (field == SQL_DESC_CONCISE_TYPE || field == SQL_DESC_TYPE || field == SQL_DESC_DATETIME_INTERVAL_CODE) {
    return refit_data(desc, rec_number, r, driver_result(desc, rc, kName), kName);
  }
  return driver_result(desc, rc, kName);
}

int16_t s_sql_set_desc_field_strbin(uint32_t handle, int16_t rec_number, int16_t field,
                                    int32_t length, char* bytes, int32_t buffer_length) {
  static const char* const kName = "sql_set_desc_field_strbin";
  VABS_TRACE(VABLOG_ENTRY, "+%s(%u,%d,%d,%d,%d)\n", kName, handle, rec_number, field, length,
             buffer_length);
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, "sql_set_desc_rec");
  if (is_pointer_field(field)) return bad_field(desc);
  // The driver reads no further than the bytes sent, and a text sent
  // without its NUL still ends inside the copy.
  if (length < 0) length = 0;
  if (buffer_length > length) return post(desc, "HY090", 0, "Invalid string or buffer length");
  std::vector<char> copy(static_cast<size_t>(length) + 1, '\0');
  if (length > 0 && bytes != nullptr) std::memcpy(copy.data(), bytes, static_cast<size_t>(length));
  const SQLRETURN rc = SQLSetDescField(desc->driver_desc, rec_number, field, copy.data(), buffer_length);
  return driver_result(desc, rc, kName);
}

namespace {

// SQLGetDescField of a fixed-size field into a word of the widest size, so
// that no field writes past it; the word is narrowed to the client's width
// (2 or 4 bytes) and stored by the caller's function. The frame is the
// procedure's: its handle and connection checks, the driver's code.
template <class Store>
int16_t get_fixed_field(const char* name, uint32_t handle, int16_t rec_number, int16_t field,
                        int32_t buffer_length, SQLINTEGER* string_length, Store store) {
  VABS_TRACE(VABLOG_ENTRY, "+%s(%u,%d,%d,%d)\n", name, handle, rec_number, field, buffer_length);
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, "sql_set_desc_rec");
  SQLLEN word = 0;
  const SQLRETURN rc = SQLGetDescField(desc->driver_desc, rec_number, field, &word, sizeof word, string_length);
  if (SQL_SUCCEEDED(rc) && !store(word)) return too_wide(desc);
  return driver_result(desc, rc, name);
}

}  // namespace

int16_t s_sql_get_desc_field(uint32_t handle, int16_t rec_number, int16_t field, uint32_t* value,
                             int32_t buffer_length, int32_t* string_length) {
  SQLINTEGER got = 0;
  const int16_t rc = get_fixed_field("sql_get_desc_field", handle, rec_number, field, buffer_length, &got,
                                     [&](const SQLLEN& word) {
                                       int32_t out = 0;
                                       if (!reply_value(field, word, &out)) return false;
                                       *value = static_cast<uint32_t>(out);
                                       return true;
                                     });
  if (SQL_SUCCEEDED(rc)) *string_length = got;
  return rc;
}

int16_t s_sql_get_desc_field_integer(uint32_t handle, int16_t rec_number, int16_t field,
                                     int32_t* value, int32_t buffer_length) {
  return get_fixed_field("sql_get_desc_field_integer", handle, rec_number, field, buffer_length, nullptr,
                         [&](const SQLLEN& word) { return reply_value(field, word, value); });
}

int16_t s_sql_get_desc_field_smallint(uint32_t handle, int16_t rec_number, int16_t field,
                                      int16_t* value, int32_t buffer_length) {
  return get_fixed_field("sql_get_desc_field_smallint", handle, rec_number, field, buffer_length, nullptr,
                         [&](const SQLLEN& word) {
                           if (!is_wide_field(field)) {
                             std::memcpy(value, &word, sizeof *value);
                             return true;
                           }
                           int32_t wide = 0;
                           if (!reply_value(field, word, &wide) || wide < INT16_MIN || wide > INT16_MAX) return false;
                           *value = static_cast<int16_t>(wide);
                           return true;
                         });
}

namespace {

// Text and bytes fields into room of the server's at least a word wide (a
// fixed-size field asked for as text writes a whole word), copied back to
// the client's room.
int16_t get_text_field(const char* name, bool text, uint32_t handle, int16_t rec_number,
                       int16_t field, int32_t* room, char* value, int32_t buffer_length,
                       int32_t* string_length) {
  VABS_TRACE(VABLOG_ENTRY, "+%s(%u,%d,%d,%d)\n", name, handle, rec_number, field, buffer_length);
  const int32_t capacity = value != nullptr && *room > 0 ? *room : 0;
  *room = 0;
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (!live_connection(desc)) return internal_error(desc, "sql_set_desc_rec");
  int32_t length = buffer_length < capacity ? buffer_length : capacity;
  if (length < 0) length = 0;
  std::vector<char> local(static_cast<size_t>(length) + sizeof(SQLLEN) + 1, '\0');
  SQLINTEGER got = 0;
  const SQLRETURN rc =
      SQLGetDescField(desc->driver_desc, rec_number, field, capacity > 0 ? local.data() : nullptr, length, &got);
  if (SQL_SUCCEEDED(rc)) {
    *string_length = got;
    if (capacity > 0) {
      const SQLINTEGER counted = text ? got : (got == SQL_NTS ? 0 : got);
      *room = returned_bytes(counted, local.data(), length, 0);
      std::memcpy(value, local.data(), static_cast<size_t>(*room));
    }
  }
  return driver_result(desc, rc, name);
}

}  // namespace

int16_t s_sql_get_desc_field_string(uint32_t handle, int16_t rec_number, int16_t field,
                                    int32_t* room, char* value, int32_t buffer_length,
                                    int32_t* string_length) {
  return get_text_field("sql_get_desc_field_string", true, handle, rec_number, field, room, value,
                        buffer_length, string_length);
}

int16_t s_sql_get_desc_field_binary(uint32_t handle, int16_t rec_number, int16_t field,
                                    int32_t* room, char* value, int32_t buffer_length,
                                    int32_t* string_length) {
  return get_text_field("sql_get_desc_field_binary", false, handle, rec_number, field, room, value,
                        buffer_length, string_length);
}

int16_t s_sql_get_desc_rec(uint32_t handle, int16_t rec_number, int32_t* room, char* name,
                           int16_t buffer_length, int16_t* string_length, int16_t* type,
                           int16_t* sub_type, int32_t* length, int16_t* precision, int16_t* scale,
                           int16_t* nullable) {
  VABS_TRACE(VABLOG_ENTRY, "+sql_get_desc_rec(%u,%d,%d)\n", handle, rec_number, buffer_length);
  const int32_t capacity = name != nullptr && *room > 0 ? *room : 0;
  *room = 0;
  vabs_desc* desc = call_desc(handle);
  if (desc == nullptr) return SQL_INVALID_HANDLE;
  if (rec_number < 0) return bad_index(desc);
  int32_t limit = buffer_length < capacity ? buffer_length : capacity;
  if (limit < 0) limit = 0;
  std::vector<char> local(static_cast<size_t>(limit) + 1, '\0');
  SQLSMALLINT got = 0;
  SQLLEN wide_length = 0;
  const SQLRETURN rc = SQLGetDescRec(desc->driver_desc, rec_number,
                                     capacity > 0 ? reinterpret_cast<SQLCHAR*>(local.data()) : nullptr,
                                     static_cast<SQLSMALLINT>(limit), &got, type, sub_type,
                                     &wide_length, precision, scale, nullable);
  if (SQL_SUCCEEDED(rc)) {
    if (!vabs_narrow(wide_length, length)) return too_wide(desc);
    *string_length = got;
    if (capacity > 0) {
      *room = returned_bytes(got, local.data(), limit, 1);
      std::memcpy(name, local.data(), static_cast<size_t>(*room));
    }
  }
  return driver_result(desc, rc, "sql_get_desc_rec");
}

int16_t s_sql_copy_desc(uint32_t source_handle, uint32_t target_handle) {
  VABS_TRACE(VABLOG_ENTRY, "+sql_copy_desc(%u,%u)\n", source_handle, target_handle);
  vabs_desc* source = vabs_desc_of(source_handle);
  vabs_desc* target = vabs_desc_of(target_handle);
  if (source == nullptr || target == nullptr) return SQL_INVALID_HANDLE;
  clear_error_list(&source->errors);
  clear_error_list(&target->errors);
  if (!live_connection(source)) return internal_error(source, "sql_set_desc_rec");
  // The server's buffers of one descriptor cannot stand for another's, so
  // nothing is copied.
  const vabs_env* env = source->connection->env;
  if (env != nullptr && env->odbc_version == 2) {
    post_error(&source->errors, VAB_COMPONENT_SERVER, 0, 0, nullptr,
               vabs_server_name_of(VABS_TYPE_DESC, source), 0, 0, "ODBC 3.0", "IM001", "%s",
               "Driver does not support this function");
    return set_return_code(&source->errors, SQL_ERROR);
  }
  VABS_TRACE(VABLOG_EXIT, "-sql_copy_desc()=SQL_ERROR\n");
  return SQL_ERROR;
}
