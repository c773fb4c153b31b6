// The descriptor field calls: SQLGetDescField, SQLSetDescField,
// SQLGetDescRec, SQLSetDescRec, SQLCopyDesc and SQLColAttribute. Each field
// has one width; writes that describe the data on an implementation row
// descriptor are accepted and ignored.
#include <cstring>

#include "sqlengine/compiler/descriptor_defaults.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"
#include "support/tw_string.h"
#include "support/tw_trace.h"

namespace tw::odbc {
namespace {

// These are the desc_type values that need special treatment here. The first two shrink through
// contract_desc, and the third ignores writes that describe the data.
constexpr int32_t kArd = 10010;
constexpr int32_t kApd = 10011;
constexpr int32_t kIrd = 10012;

// The kind fixes how many bytes get_desc_field writes to the application: two, four, an SQLULEN, a
// pointer or a string. kNone marks a field that is not known and becomes HY091.
enum class Kind { kNone, k16, k32, kLen, kPtr, kText };

// Only the member that matches kind has a meaning: number for k16 and k32, wide for kLen, pointer
// for kPtr and text for kText. The text is borrowed from the record, not copied, so it must be
// used before the record changes.
struct FieldValue {
  Kind kind = Kind::kNone;
  int32_t number = 0;
  SQLULEN wide = 0;
  SQLPOINTER pointer = nullptr;
  const char* text = nullptr;
};

// Header fields belong to the descriptor as a whole, so for them the record number selects
// nothing. This list and the cases of header_value must stay in step: a field named only here
// would be answered as unknown.
bool is_header_field(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_COUNT:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      return true;
    default:
      return false;
  }
}

FieldValue header_value(const engine_descriptor* d, SQLSMALLINT field) {
  FieldValue v;
  switch (field) {
    case SQL_DESC_ALLOC_TYPE: v.kind = Kind::k16; v.number = d->alloc_type; break;
    case SQL_DESC_ARRAY_SIZE: v.kind = Kind::kLen; v.wide = d->array_size; break;
    case SQL_DESC_ARRAY_STATUS_PTR: v.kind = Kind::kPtr; v.pointer = d->array_status_ptr; break;
    case SQL_DESC_BIND_OFFSET_PTR: v.kind = Kind::kPtr; v.pointer = d->bind_offset_ptr; break;
    case SQL_DESC_BIND_TYPE: v.kind = Kind::k32; v.number = d->bind_type; break;
    case SQL_DESC_COUNT: v.kind = Kind::k16; v.number = d->count; break;
    case SQL_DESC_ROWS_PROCESSED_PTR: v.kind = Kind::kPtr; v.pointer = d->rows_processed_ptr; break;
    default: break;
  }
  return v;
}

// The field's width is decided here, once, by the lambda its case uses. Changing n16 to n32 for a
// field changes how many bytes get_desc_field writes into the application's variable.
FieldValue record_value(const engine_descriptor_record& r, SQLSMALLINT field) {
  FieldValue v;
  auto n16 = [&](int32_t x) { v.kind = Kind::k16; v.number = x; };
  auto n32 = [&](int32_t x) { v.kind = Kind::k32; v.number = x; };
  auto ptr = [&](const void* p) { v.kind = Kind::kPtr; v.pointer = const_cast<void*>(p); };
  // A null text becomes an empty string, so users of a kText value always have a string to copy.
  auto txt = [&](const char* t) { v.kind = Kind::kText; v.text = t != nullptr ? t : ""; };
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: n16(r.concise_type); break;
    case SQL_DESC_TYPE: n16(r.type); break;
    case SQL_DESC_DISPLAY_SIZE: n32(r.display_size); break;
    case SQL_DESC_UNSIGNED: n16(r.unsigned_flag); break;
    case SQL_DESC_FIXED_PREC_SCALE: n16(r.fixed_prec_scale); break;
    case SQL_DESC_UPDATABLE: n16(r.updatable); break;
    case SQL_DESC_AUTO_UNIQUE_VALUE: n32(r.auto_unique_value); break;
    case SQL_DESC_CASE_SENSITIVE: n32(r.case_sensitive); break;
    case SQL_DESC_SEARCHABLE: n16(r.searchable); break;
    case SQL_DESC_TYPE_NAME: txt(r.type_name); break;
    case SQL_DESC_TABLE_NAME: txt(r.table_name); break;
    case SQL_DESC_SCHEMA_NAME: txt(r.schema_name); break;
    case SQL_DESC_CATALOG_NAME: txt(r.catalog_name); break;
    case SQL_DESC_LABEL: txt(r.label); break;
    case SQL_DESC_BASE_COLUMN_NAME: txt(r.base_column_name); break;
    case SQL_DESC_BASE_TABLE_NAME: txt(r.base_table_name); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: n32(r.datetime_interval_precision); break;
    case SQL_DESC_LITERAL_PREFIX: txt(r.literal_prefix); break;
    case SQL_DESC_LITERAL_SUFFIX: txt(r.literal_suffix); break;
    case SQL_DESC_LOCAL_TYPE_NAME: txt(r.local_type_name); break;
    case SQL_DESC_NUM_PREC_RADIX: n32(r.num_prec_radix); break;
    case SQL_DESC_PARAMETER_TYPE: n16(r.parameter_type); break;
    case SQL_DESC_LENGTH: n32(r.length); break;
    case SQL_DESC_OCTET_LENGTH_PTR: ptr(r.octet_length_ptr); break;
    case SQL_DESC_PRECISION: n16(r.precision); break;
    case SQL_DESC_SCALE: n16(r.scale); break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: n16(r.datetime_interval_code); break;
    case SQL_DESC_NULLABLE: n16(r.nullable); break;
    case SQL_DESC_INDICATOR_PTR: ptr(r.indicator_ptr); break;
    case SQL_DESC_DATA_PTR: ptr(r.data_ptr); break;
    case SQL_DESC_NAME: txt(r.name); break;
    case SQL_DESC_UNNAMED: n16(r.unnamed); break;
    case SQL_DESC_OCTET_LENGTH: n32(r.octet_length); break;
    default: break;
  }
  return v;
}

// The state check of a descriptor call: only a statement's descriptors
// depend on the statement's state.
bool state_refuses(engine_descriptor* d, int32_t api, int32_t field) {
  return d->stmt != nullptr && stmt_state_transition(kCheck, d->stmt, api, field) != 0;
}

SQLRETURN invalid_index(engine_descriptor* d) {
  post(d->errors, "07009", "Invalid descriptor index");
  return SQL_ERROR;
}

SQLRETURN invalid_field(ErrorHeader* errors) {
  post(errors, "HY091", "Invalid descriptor field identifier");
  return SQL_ERROR;
}

// Reads in two steps: the field is first turned into a FieldValue, then written at the width of
// its kind. Header fields skip the populated and range checks, so they can be read while the
// statement is still unprepared; record fields cannot.
SQLRETURN get_desc_field(engine_descriptor* d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER size, SQLINTEGER* length) {
  SetupErrorHeader(d->errors, 0);
  if (state_refuses(d, SQL_API_SQLGETDESCFIELD, field)) return SQL_ERROR;
  if (rec < 0) return invalid_index(d);
  FieldValue v;
  if (is_header_field(field)) {
    v = header_value(d, field);
  } else {
    if (d->populated == 0) {
      post(d->errors, "HY007", "Associated statement is not prepared");
      return SQL_ERROR;
    }
    // A record past the end is not an error but SQL_NO_DATA, so an application can read records
    // upward until it gets that answer. Record 0 passes the test even when count is 0.
    if (rec > d->count) return SQL_NO_DATA;
    // The record array may not exist yet, so it is asked for before the first access; a null array
    // afterwards means that failed.
    create_bookmark_field(d);
    if (d->records == nullptr) return SQL_ERROR;
    v = record_value(d->records[rec], field);
  }
  switch (v.kind) {
    case Kind::kNone:
      return invalid_field(d->errors);
    case Kind::k16:
      // The value pointer may be null in each branch, and the length is still reported. An
      // application variable wider than the field's kind keeps its upper bytes, because only this
      // many are written.
      if (value != nullptr) *static_cast<SQLSMALLINT*>(value) = static_cast<SQLSMALLINT>(v.number);
      if (length != nullptr) *length = 2;
      return SQL_SUCCESS;
    case Kind::k32:
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = v.number;
      if (length != nullptr) *length = 4;
      return SQL_SUCCESS;
    case Kind::kLen:
      if (value != nullptr) *static_cast<SQLULEN*>(value) = v.wide;
      if (length != nullptr) *length = static_cast<SQLINTEGER>(sizeof(SQLULEN));
      return SQL_SUCCESS;
    case Kind::kPtr:
      if (value != nullptr) *static_cast<SQLPOINTER*>(value) = v.pointer;
      if (length != nullptr) *length = static_cast<SQLINTEGER>(sizeof(SQLPOINTER));
      return SQL_SUCCESS;
    case Kind::kText:
      break;
  }
  char* buffer = static_cast<char*>(value);
  // A null buffer goes in with size 0. The warning needs a real buffer of positive size, so a call
  // that only asks for the length is not reported as truncated.
  if (copy_str_bufferl(buffer, buffer != nullptr ? size : 0, length, v.text) != 0 && buffer != nullptr &&
      size > 0) {
    post(d->errors, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Drops the records above count, on any kind of descriptor.
void shrink_to(engine_descriptor* d, int32_t count) {
  if (d->desc_type == kArd || d->desc_type == kApd) {
    contract_desc(d, count, 0);
    return;
  }
  // Records count from 1, with record 0 below them, so the loop runs through d->count inclusive.
  // Going from 5 to 2 clears records 3, 4 and 5. The old count is the loop's bound and may be
  // replaced only afterwards.
  for (int32_t i = count + 1; i <= d->count; ++i) std::memset(&d->records[i], 0, sizeof d->records[i]);
  d->count = static_cast<int16_t>(count);
}

// Tells whether a write leaves the record's data pointer in place. Writing any field not listed
// unbinds the record, as ODBC prescribes, because the bound buffer may no longer suit the new
// description.
bool keeps_binding(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_UNNAMED:
      return true;
    default:
      return false;
  }
}

// Stores one field, making the record if it is not there yet. An application must set
// SQL_DESC_DATA_PTR after the fields that describe the data: writing the type or length later
// clears the pointer again.
SQLRETURN set_desc_field(engine_descriptor* d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value) {
  SetupErrorHeader(d->errors, 0);
  if (state_refuses(d, SQL_API_SQLSETDESCFIELD, field)) return SQL_ERROR;
  if (rec < 0) return invalid_index(d);
  create_bookmark_field(d);
  if (d->records == nullptr) return SQL_ERROR;
  const bool header = is_header_field(field);
  // Writing to a record above count makes the descriptor grow to it: setting record 4 when count
  // is 2 also brings record 3 into being. Header fields must not do this, since their record
  // number means nothing.
  if (!header && rec > d->count && expand_desc(d, rec, 0) != 0) return SQL_ERROR;
  // For a header field the reference is bound to record 0 only so that it refers to something; the
  // header cases below write to d and leave r alone.
  engine_descriptor_record& r = d->records[header ? 0 : rec];
  if (!header && !keeps_binding(field)) r.data_ptr = nullptr;
  const bool ird = d->desc_type == kIrd;
  // Integer fields come inside the pointer argument. The array size is read from value itself at
  // full width, so it does not pass through this 32-bit copy.
  const auto n = static_cast<int32_t>(reinterpret_cast<SQLLEN>(value));
  const auto n16 = static_cast<int16_t>(n);
  switch (field) {
    case SQL_DESC_ARRAY_SIZE: d->array_size = reinterpret_cast<SQLULEN>(value); break;
    case SQL_DESC_ARRAY_STATUS_PTR: d->array_status_ptr = static_cast<SQLUSMALLINT*>(value); break;
    case SQL_DESC_BIND_OFFSET_PTR: d->bind_offset_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_BIND_TYPE: d->bind_type = n; break;
    case SQL_DESC_ROWS_PROCESSED_PTR: d->rows_processed_ptr = static_cast<SQLULEN*>(value); break;
    case SQL_DESC_COUNT:
      // On an implementation row descriptor the count describes the result, so the write is
      // accepted and has no effect.
      if (ird) break;
      if (n16 < 0) return invalid_index(d);
      // Growing and shrinking take different paths, and an equal count does nothing. Setting 0
      // drops the numbered records and leaves record 0 to shrink_to.
      if (n16 > d->count) return expand_desc(d, n16, 0) == 0 ? SQL_SUCCESS : SQL_ERROR;
      if (n16 < d->count) shrink_to(d, n16);
      break;
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
      // Both type fields go through set_record_type, because a type code also decides its partner
      // field, the interval code and possibly length, precision and scale. Storing the one field
      // alone could leave the record contradicting itself.
      if (!ird) set_record_type(r, n16);
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: if (!ird) r.datetime_interval_precision = n; break;
    case SQL_DESC_NUM_PREC_RADIX: if (!ird) r.num_prec_radix = n; break;
    case SQL_DESC_PARAMETER_TYPE: r.parameter_type = n16; break;
    case SQL_DESC_LENGTH: if (!ird) r.length = n; break;
    case SQL_DESC_OCTET_LENGTH_PTR: r.octet_length_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_PRECISION: if (!ird) r.precision = n16; break;
    case SQL_DESC_SCALE: if (!ird) r.scale = n16; break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: if (!ird) r.datetime_interval_code = n16; break;
    case SQL_DESC_INDICATOR_PTR: r.indicator_ptr = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_DATA_PTR: r.data_ptr = value; break;
    case SQL_DESC_UNNAMED: if (!ird) r.unnamed = n16; break;
    case SQL_DESC_OCTET_LENGTH: if (!ird) r.octet_length = n; break;
    default:
      // SQL_DESC_ALLOC_TYPE also ends here: it is a header field that can be read but has no case
      // for writing.
      return invalid_field(d->errors);
  }
  return SQL_SUCCESS;
}

// Reads the common fields of one record in one call. Each output pointer may be null, and then
// that field is skipped.
SQLRETURN get_desc_rec(engine_descriptor* d, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT size,
                       SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                       SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  SetupErrorHeader(d->errors, 0);
  // The call names no single field, so SQL_DESC_COUNT stands in for it in the state check;
  // set_desc_rec does the same.
  if (state_refuses(d, SQL_API_SQLGETDESCREC, SQL_DESC_COUNT)) return SQL_ERROR;
  if (rec < 0) return invalid_index(d);
  if (d->populated == 0) {
    post(d->errors, "HY007", "Associated statement is not prepared");
    return SQL_ERROR;
  }
  // A missing record array counts as having no records here, whereas get_desc_field tries to
  // create it.
  if (rec > d->count || d->records == nullptr) return SQL_NO_DATA;
  const engine_descriptor_record& r = d->records[rec];
  if (type != nullptr) *type = static_cast<SQLSMALLINT>(r.type);
  if (subtype != nullptr) *subtype = r.datetime_interval_code;
  // The length handed out is the octet length, not SQL_DESC_LENGTH, and set_desc_rec stores its
  // length argument in the same field.
  if (length != nullptr) *length = r.octet_length;
  if (precision != nullptr) *precision = r.precision;
  if (scale != nullptr) *scale = r.scale;
  if (nullable != nullptr) *nullable = r.nullable;
  char* buffer = reinterpret_cast<char*>(name);
  // The name comes last, after the other outputs are filled, so an application that gets 01004 for
  // a short buffer still has valid values for the rest.
  if (copy_str_buffer(buffer, buffer != nullptr ? size : 0, name_length, r.name) != 0 && buffer != nullptr &&
      size > 0) {
    post(d->errors, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN set_desc_rec(engine_descriptor* d, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subtype,
                       SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                       SQLLEN* string_length, SQLLEN* indicator) {
  SetupErrorHeader(d->errors, 0);
  if (state_refuses(d, SQL_API_SQLSETDESCREC, SQL_DESC_COUNT)) return SQL_ERROR;
  if (rec < 0) return invalid_index(d);
  create_bookmark_field(d);
  if (d->records == nullptr) return SQL_ERROR;
  if (rec > d->count && expand_desc(d, rec, 0) != 0) return SQL_ERROR;
  engine_descriptor_record& r = d->records[rec];
  // The interval code is set both before and after the type. set_record_type reads it as an input,
  // so it must be there first; it also writes the field back from its result, so the caller's
  // value has to be restored.
  r.datetime_interval_code = subtype;
  set_record_type(r, type);
  r.datetime_interval_code = subtype;
  r.octet_length = static_cast<int32_t>(length);
  // Precision and scale must follow set_record_type, which writes both fields and would otherwise
  // replace the caller's values with its own.
  r.precision = precision;
  r.scale = scale;
  // The three pointers are stored as given, null included, and the buffers stay the application's.
  // They have to remain valid for as long as the binding is used.
  r.data_ptr = data;
  r.octet_length_ptr = string_length;
  r.indicator_ptr = indicator;
  return SQL_SUCCESS;
}

// The IRD value SQLColAttribute answers for a field, or none.
FieldValue column_attribute(const engine_descriptor_record& r, SQLUSMALLINT field) {
  switch (field) {
    // The ODBC 2 column codes have numbers of their own and must be mapped to descriptor fields.
    // The column name is answered from the label, so a column alias is what the application sees.
    case SQL_COLUMN_NAME: return record_value(r, SQL_DESC_LABEL);
    case SQL_COLUMN_LENGTH: return record_value(r, SQL_DESC_LENGTH);
    case SQL_COLUMN_PRECISION: return record_value(r, SQL_DESC_PRECISION);
    case SQL_COLUMN_SCALE: return record_value(r, SQL_DESC_SCALE);
    case SQL_COLUMN_NULLABLE: return record_value(r, SQL_DESC_NULLABLE);
    case SQL_DESC_TYPE: {
      FieldValue v = record_value(r, SQL_DESC_TYPE);
      v.kind = Kind::k32;
      v.number = r.type;
      return v;
    }
    case SQL_DESC_UNSIGNED: {
      FieldValue v = record_value(r, SQL_DESC_UNSIGNED);
      // The stored flag may be any nonzero number; the application gets exactly 1 or 0.
      v.number = r.unsigned_flag != 0 ? 1 : 0;
      return v;
    }
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_NULLABLE:
    case SQL_DESC_NAME:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_OCTET_LENGTH:
      return record_value(r, static_cast<SQLSMALLINT>(field));
    default:
      // Fields outside the list, such as the data, indicator and octet length pointers, give
      // kNone, and col_attribute reports them as HY091 even though get_desc_field can read them.
      return {};
  }
}

SQLRETURN col_attribute(engine_statement* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                        SQLSMALLINT size, SQLSMALLINT* length, SQLLEN* numeric) {
  log_message(__FILE__, __LINE__, TW_TRACE_CALL, "SQLColAttribute( %h, %u, %u, %p, %i, %p, %p )",
              static_cast<void*>(s), static_cast<unsigned>(column), static_cast<unsigned>(field), text,
              static_cast<int>(size), static_cast<void*>(length), static_cast<void*>(numeric));
  SetupErrorHeader(s->errors, 0);
  if (stmt_state_transition(kCheck, s, SQL_API_SQLCOLATTRIBUTE, field) != 0) return SQL_ERROR;
  engine_descriptor* d = s->ird_current;
  // The count does not depend on a column, so it is answered before the column number is checked.
  // An application can ask for it with any number, even when the result has no columns.
  if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) {
    if (numeric != nullptr) *numeric = d->count;
    return SQL_SUCCESS;
  }
  // Column 0 is the bookmark column and is valid only while bookmarks are switched on. The column
  // number is unsigned, so there is no negative case to test.
  if (column > d->count || d->records == nullptr || (column == 0 && s->use_bookmarks == SQL_UB_OFF)) {
    post(s->errors, "07009", "Invalid descriptor index");
    return SQL_ERROR;
  }
  const FieldValue v = column_attribute(d->records[column], field);
  switch (v.kind) {
    case Kind::k16:
    case Kind::k32:
      // Both widths go out through the same SQLLEN variable, and the assignment widens the value
      // with its sign. Unlike get_desc_field, the kind does not change the number of bytes
      // written.
      if (numeric != nullptr) *numeric = v.number;
      return SQL_SUCCESS;
    case Kind::kText: {
      char* buffer = static_cast<char*>(text);
      if (copy_str_buffer(buffer, buffer != nullptr ? size : 0, length, v.text) != 0 && buffer != nullptr &&
          size > 0) {
        post(s->errors, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    }
    // Only kNone reaches this branch in practice, since column_attribute hands out neither
    // pointers nor SQLULEN values.
    default:
      return invalid_field(s->errors);
  }
}

}  // namespace

// Carries the type-related fields of a record through setup_types and back. The present values go
// in along with the code, so whatever setup_types leaves alone survives, and all six fields are
// then written back. Code that wants its own interval code, precision or scale must set them after
// this call, as set_desc_rec does.
void set_record_type(engine_descriptor_record& r, int32_t code) {
  descriptor_type_fields f{r.concise_type, r.type, r.datetime_interval_code,
                           static_cast<SQLULEN>(r.length), r.precision, r.scale};
  setup_types(code, &f);
  r.concise_type = f.concise_type;
  r.type = f.verbose_type;
  r.datetime_interval_code = f.datetime_interval_code;
  // The length is an SQLULEN in the shared structure but 32 bits in the record, so it is widened
  // on the way in and narrowed here.
  r.length = static_cast<int32_t>(f.length);
  r.precision = f.precision;
  r.scale = f.scale;
}

}  // namespace tw::odbc

using namespace tw::odbc;

TW_ODBC_API SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER size, SQLINTEGER* length) {
  // The lock comes before the handle is looked up and is held until the return, so the descriptor
  // is read under it from start to finish. The other descriptor entry points follow the same
  // order.
  const entry_lock entry(SQL_HANDLE_DESC, handle);
  engine_descriptor* d = as_desc(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  return guarded(d->errors, [&] { return get_desc_field(d, rec, field, value, size, length); });
}

// The length argument is unnamed because no field that can be set is text; each value is an
// integer or a pointer carried in value itself.
TW_ODBC_API SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER) {
  const entry_lock entry(SQL_HANDLE_DESC, handle);
  engine_descriptor* d = as_desc(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  return guarded(d->errors, [&] { return set_desc_field(d, rec, field, value); });
}

TW_ODBC_API SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT rec, SQLCHAR* name,
                                            SQLSMALLINT size, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                            SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                                            SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  const entry_lock entry(SQL_HANDLE_DESC, handle);
  engine_descriptor* d = as_desc(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  return guarded(d->errors, [&] {
    return get_desc_rec(d, rec, name, size, name_length, type, subtype, length, precision, scale, nullable);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT rec, SQLSMALLINT type,
                                            SQLSMALLINT subtype, SQLLEN length, SQLSMALLINT precision,
                                            SQLSMALLINT scale, SQLPOINTER data, SQLLEN* string_length,
                                            SQLLEN* indicator) {
  const entry_lock entry(SQL_HANDLE_DESC, handle);
  engine_descriptor* d = as_desc(handle);
  if (d == nullptr) return SQL_INVALID_HANDLE;
  return guarded(d->errors, [&] {
    return set_desc_rec(d, rec, type, subtype, length, precision, scale, data, string_length, indicator);
  });
}

TW_ODBC_API SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  const entry_lock entry(SQL_HANDLE_DESC, target);
  engine_descriptor* from = as_desc(source);
  engine_descriptor* to = as_desc(target);
  if (from == nullptr || to == nullptr) return SQL_INVALID_HANDLE;
  SetupErrorHeader(from->errors, 0);
  SetupErrorHeader(to->errors, 0);
  post_general(from->errors, "SQLCopyDesc not implemented");
  post_general(to->errors, "SQLCopyDesc not implemented");
  return SQL_ERROR;
}

TW_ODBC_API SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                              SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT* length,
                                              SQLLEN* numeric) {
  // The lock is on the statement, though the answer is read from a descriptor, because the
  // statement decides through ird_current which descriptor that is.
  const entry_lock entry(SQL_HANDLE_STMT, handle);
  engine_statement* s = as_stmt(handle);
  if (s == nullptr) return SQL_INVALID_HANDLE;
  return guarded(s->errors, [&] { return col_attribute(s, column, field, text, size, length, numeric); });
}
