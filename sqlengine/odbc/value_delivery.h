// One result column of the current row delivered in the application's C
// type: extract_data's work, inline so that SQLGetData's entry point runs it
// without a further call and with its own constant arguments folded in (no
// reset, one word for length and indicator). The converters of the C types
// stay out of line (dispatch_converter).
#ifndef TW_SQLENGINE_ODBC_VALUE_DELIVERY_H
#define TW_SQLENGINE_ODBC_VALUE_DELIVERY_H

#include <charconv>
#include <cstring>
#include <string_view>

#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/odbc/value_conversion.h"
#include "sqlengine/odbc/value_conversion_internal.h"
#include "support/tw_value_text.h"

namespace tw::odbc::conversion {

// The answer of deliver_direct when it left the value to the converters.
constexpr int kNotDirect = -2;

// The common pairs of a fetch loop delivered without the converters' general
// steps: an integer, a double or a date as SQL_C_CHAR, SQL_C_SLONG or
// SQL_C_DOUBLE, and character data as SQL_C_CHAR, each only where the whole
// value fits the buffer, no piece was delivered before and no
// SQL_ATTR_MAX_LENGTH applies; the bytes, the length and the piece offset
// are what the converter of the C type leaves. Anything else is kNotDirect.
inline int deliver_direct(const engine_statement* stmt, int32_t c_type, void* target, SQLLEN buffer_length,
                          SQLLEN* length, Value& value) {
  if (target == nullptr) return kNotDirect;
  switch (c_type) {
    case SQL_C_CHAR: {
      if (stmt->max_length != 0) return kNotDirect;
      char* out = static_cast<char*>(target);
      switch (value.type) {
        case TW_VALUE_INTEGER:
        case TW_VALUE_BIT: {
          // "-2147483648" and its NUL.
          if (buffer_length < 12) return kNotDirect;
          const auto n = static_cast<SQLLEN>(std::to_chars(out, out + 11, value.payload.integer).ptr - out);
          out[n] = '\0';
          if (length != nullptr) *length = n;
          return SQL_SUCCESS;
        }
        case TW_VALUE_CHAR: {
          if (value.piece_offset != 0) return kNotDirect;
          const std::string_view text = text_of(value);
          if (static_cast<SQLLEN>(text.size()) >= buffer_length) return kNotDirect;
          if (!text.empty()) std::memcpy(out, text.data(), text.size());
          out[text.size()] = '\0';
          if (length != nullptr) *length = static_cast<SQLLEN>(text.size());
          value.piece_offset = text.empty() ? kEmptyDelivered : static_cast<int32_t>(text.size());
          return SQL_SUCCESS;
        }
        case TW_VALUE_DOUBLE:
        case TW_VALUE_DATE: {
          // The text is written straight into a buffer that holds the
          // longest, rather than copied from the stack.
          if (buffer_length < TW_FIXED_TEXT_SIZE) return kNotDirect;
          const char* text = nullptr;
          const int32_t n = value_fixed_text(&value, out, 0, &text);
          if (length != nullptr) *length = n;
          return SQL_SUCCESS;
        }
        default:
          return kNotDirect;
      }
    }
    case SQL_C_SLONG:
    case SQL_C_LONG:
      if (value.type != TW_VALUE_INTEGER && value.type != TW_VALUE_BIT) return kNotDirect;
      std::memcpy(target, &value.payload.integer, sizeof value.payload.integer);
      if (length != nullptr) *length = sizeof value.payload.integer;
      return SQL_SUCCESS;
    case SQL_C_DOUBLE: {
      double d = 0;
      if (value.type == TW_VALUE_DOUBLE) {
        d = value.payload.dbl;
      } else if (value.type == TW_VALUE_INTEGER || value.type == TW_VALUE_BIT) {
        d = value.payload.integer;
      } else {
        return kNotDirect;
      }
      std::memcpy(target, &d, sizeof d);
      if (length != nullptr) *length = sizeof d;
      return SQL_SUCCESS;
    }
    default:
      return kNotDirect;
  }
}

// The converter of the C type (value_conversion_dispatch.cc), for what
// deliver_direct left.
int dispatch_converter(engine_statement* stmt, int32_t c_type, void* target, SQLLEN buffer_length,
                       SQLLEN* length, Value* value, const engine_descriptor_record& column);

// extract_data's contract (value_conversion.h).
inline int deliver_column(engine_statement* stmt, int32_t column, int32_t c_type, void* target,
                          SQLLEN buffer_length, SQLLEN* indicator, SQLLEN* length, int32_t reset) {
  engine_descriptor* ird = stmt->ird_current != nullptr ? stmt->ird_current : stmt->ird;
  if (ird == nullptr || ird->records == nullptr || column < 0 || column > ird->count) [[unlikely]] {
    return refuse(stmt, "07009", "Invalid descriptor index");
  }
  engine_descriptor_record& record = ird->records[column];
  const int32_t posted = stmt->errors != nullptr ? stmt->errors->record_count : 0;
  Value* value = nullptr;
  if (column == 0) [[unlikely]] {
    // The bookmark value sits in the IRD's bookmark record.
    if (stmt->use_bookmarks == SQL_UB_OFF) {
      return refuse(stmt, "07009", "Invalid descriptor index");
    }
    value = record.value;
  } else {
    value = record.deferred_pending != 0 ? __extract_deferred(&record) : record.value;
  }
  if (value == nullptr) [[unlikely]] return SQL_ERROR;
  // A warning the column's evaluation posted (a CAST that cut its text,
  // "01004") is this call's too.
  const bool warned = stmt->errors != nullptr && stmt->errors->record_count > posted;
  if (reset != 0) value->piece_offset = 0;
  if (value->null_indicator != 0) {
    if (indicator == nullptr) {
      return refuse(stmt, "22002", "Indicator variable required but not supplied");
    }
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DEFAULT) {
    c_type = default_c_type(record.concise_type);
    if (c_type == SQL_C_DEFAULT) return refuse_type(stmt);
  }
  int rc = deliver_direct(stmt, c_type, target, buffer_length, length, *value);
  if (rc == kNotDirect) rc = dispatch_converter(stmt, c_type, target, buffer_length, length, value, record);
  return rc == SQL_SUCCESS && warned ? SQL_SUCCESS_WITH_INFO : rc;
}

}  // namespace tw::odbc::conversion

#endif
