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
#include "support/tw_long_buffer.h"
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

// deliver_column's reset word for SQLGetData's first read of a column in its
// row: it starts again at the value's beginning, as extract_data's reset
// flag does, and long data is read again from its start too (the bound copy
// of a fetch leaves a long value where its piece ended).
constexpr int32_t kFirstRead = 2;

// Whether the C type takes the value in pieces: character and binary data
// (long data too) as text or bytes. Every other conversion delivers the
// value once, and the call after that finds nothing left.
inline bool in_pieces(int32_t c_type, int32_t value_type) {
  if (value_type != TW_VALUE_CHAR && value_type != TW_VALUE_BINARY && value_type != TW_VALUE_LONG_CHAR &&
      value_type != TW_VALUE_LONG_BINARY) {
    return false;
  }
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// Whether a delivery in one piece gave the application the value: a
// fixed-size C type is written whole; text needs room for a character
// beside its NUL, bytes for one byte. A call that gave nothing (a null
// target, a buffer too small for a character) leaves the value to the next
// call, as a call made only to learn the length does.
inline bool gave_value(int32_t c_type, const void* target, SQLLEN buffer_length) {
  if (target == nullptr) return false;
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_VARCHAR:
      return buffer_length > 1;
    case SQL_C_WCHAR:
      return buffer_length / static_cast<SQLLEN>(sizeof(SQLWCHAR)) > 1;
    case SQL_C_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return buffer_length > 0;
    default:
      return true;
  }
}

// The converter of the C type (value_conversion_dispatch.cc), for what
// deliver_direct left.
int dispatch_converter(engine_statement* stmt, int32_t c_type, void* target, SQLLEN buffer_length,
                       SQLLEN* length, Value* value, const engine_descriptor_record& column);

// extract_data's contract (value_conversion.h). Forced inline: with the
// delivery state it outgrew the compiler's measure, and a call out of line
// costs SQLGetData's loop more than the state itself.
[[gnu::always_inline]] inline int deliver_column(engine_statement* stmt, int32_t column, int32_t c_type, void* target,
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
  if (reset != 0) {
    value->piece_offset = 0;
    if (reset == kFirstRead && value->long_data != nullptr && value->long_data->position != 0) {
      rewind_long_buffer(value->long_data);
    }
  }
  // The delivery state of what comes in one piece (a NULL, a number, a
  // date, any conversion but text or bytes of character or binary data) is
  // the piece offset too: kEmptyDelivered once it was delivered, so the next
  // call answers SQL_NO_DATA, as after the last piece of a text.
  if (value->null_indicator != 0) {
    if (value->piece_offset != 0) return SQL_NO_DATA;
    if (indicator == nullptr) {
      return refuse(stmt, "22002", "Indicator variable required but not supplied");
    }
    *indicator = SQL_NULL_DATA;
    value->piece_offset = kEmptyDelivered;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DEFAULT) {
    c_type = default_c_type(record.concise_type);
    if (c_type == SQL_C_DEFAULT) return refuse_type(stmt);
  }
  const bool whole = !in_pieces(c_type, value->type);
  if (whole && value->piece_offset != 0) return SQL_NO_DATA;
  int rc = deliver_direct(stmt, c_type, target, buffer_length, length, *value);
  if (rc == kNotDirect) rc = dispatch_converter(stmt, c_type, target, buffer_length, length, value, record);
  if (whole && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && gave_value(c_type, target, buffer_length)) {
    value->piece_offset = kEmptyDelivered;
  }
  return rc == SQL_SUCCESS && warned ? SQL_SUCCESS_WITH_INFO : rc;
}

}  // namespace tw::odbc::conversion

#endif
