// Expression, LIKE and value nodes built by the driver, and the column
// defaults read from and written to their stored text.
#include "storagedriver/restriction_values.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/engine_callbacks.h"
#include "support/tw_node.h"
#include "support/tw_numeric.h"
#include "support/tw_value_text.h"
#include "tw/sql_nodes.h"

namespace {

// Both operands are linked as given, without a check or a copy. The node comes from the iterator's
// memory, and a null iterator gives NULL with no error posted here.
Node* expression(RDIIterator* iterator, int32_t expr_class, int32_t operation, Node* left,
                 Node* right) {
  if (iterator == nullptr) return nullptr;
  auto* e = static_cast<sql_expression*>(
      newNode(sizeof(sql_expression), TW_KIND_EXPRESSION, iterator->mem));
  if (e == nullptr) return nullptr;
  e->expr_class = expr_class;
  e->op = operation;
  e->left = left;
  e->right = right;
  return reinterpret_cast<Node*>(e);
}

// Pairs the engine's value type with the place of its payload: inside the Value itself (kInline),
// in a separate character or byte buffer (kText, kBytes), or nowhere (kNone). setup_value sizes,
// clears and publishes the payload by this storage, so a new type needs the right one.
struct ValueShape {
  int32_t type;
  enum { kInline, kText, kBytes, kNone } storage;
};

ValueShape shape_of(int32_t sql_type) {
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
      return {TW_VALUE_INTEGER, ValueShape::kInline};
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return {TW_VALUE_DOUBLE, ValueShape::kInline};
    case SQL_CHAR:
    case SQL_VARCHAR:
      return {TW_VALUE_CHAR, ValueShape::kText};
    case SQL_BINARY:
    case SQL_VARBINARY:
      return {TW_VALUE_BINARY, ValueShape::kBytes};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {TW_VALUE_DATE, ValueShape::kInline};
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return {TW_VALUE_TIME, ValueShape::kInline};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return {TW_VALUE_TIMESTAMP, ValueShape::kInline};
    case SQL_NUMERIC:
      return {TW_VALUE_NUMERIC, ValueShape::kInline};
    case SQL_BIGINT:
      return {TW_VALUE_BIGINT, ValueShape::kInline};
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return {TW_VALUE_YEAR_MONTH_INTERVAL, ValueShape::kInline};
    default:
      // In ODBC's numbering the range runs from 103 to 113 and has the year-to-month code, 107, in
      // its middle. That one belongs to the year-month intervals and must not be typed as
      // day-time.
      if (sql_type >= SQL_INTERVAL_DAY && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND &&
          sql_type != SQL_INTERVAL_YEAR_TO_MONTH)
        return {TW_VALUE_DAY_TIME_INTERVAL, ValueShape::kInline};
      // SQL types not named above, DECIMAL and the long types among them, get type 0 and no
      // buffer.
      return {0, ValueShape::kNone};
  }
}

// The text after the first single quote (the whole text when it has none).
const char* after_quote(const char* text) {
  // Stepping past the quote lets a prefixed literal such as DATE '2024-03-15' and a bare
  // 2024-03-15 go through the same field reader.
  const char* quote = strchr(text, '\'');
  return quote != nullptr ? quote + 1 : text;
}

// Reads a number and skips the one separator after it.
int next_field(const char*& p) {
  // atoi does not say where it stopped, so the steps below walk over the same blanks, sign and
  // digits. From "2024-03-15'" the calls return 2024, 3 and 15: each dash is consumed as a
  // separator and is not taken for the sign of the next number.
  int n = atoi(p);
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-' || *p == '+') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  // At the end of the text p stays on the terminator, so further calls return 0: a time of '12:30'
  // gets second 0.
  if (*p != '\0') ++p;
  return n;
}

// Only the indicator changes; the type and payload stay as they were.
void set_null(Value* value) { value->null_indicator = -1; }

}  // namespace

extern "C" Node* setup_op(RDIIterator* iterator, int32_t operation, Node* left, Node* right) {
  return expression(iterator, TW_EXPR_OPERATOR, operation, left, right);
}

// The operation is 0 because the expression class alone tells AND from OR.
extern "C" Node* setup_bool_and(RDIIterator* iterator, Node* left, Node* right) {
  return expression(iterator, TW_EXPR_AND, 0, left, right);
}

extern "C" Node* setup_bool_or(RDIIterator* iterator, Node* left, Node* right) {
  return expression(iterator, TW_EXPR_OR, 0, left, right);
}

extern "C" Node* setup_like(RDIIterator* iterator, Node* operand, Node* pattern) {
  if (iterator == nullptr) return nullptr;
  auto* like = static_cast<sql_like*>(newNode(sizeof(sql_like), TW_KIND_LIKE, iterator->mem));
  if (like == nullptr) return nullptr;
  like->operand = operand;
  like->pattern = pattern;
  // The operand and pattern must already be in the node, since the engine is handed nothing but
  // the node, the handle and the memory to work with.
  CBcompile_like(iterator->handle, like, iterator->mem);
  return reinterpret_cast<Node*>(like);
}

// The result is a zeroed, non-null value. A null iterator or column returns NULL without posting
// an error; only a failed allocation posts 204.
extern "C" Value* setup_value(RDIIterator* iterator, RDIColumn* column, void** data) {
  if (iterator == nullptr || column == nullptr) return nullptr;
  const ValueShape shape = shape_of(column->sql_type);
  const int32_t length = column->buffer_length < 0 ? 0 : column->buffer_length;
  int32_t buffer = 0;
  // One byte more than the column's length leaves room for the terminator: a length of 10 takes a
  // buffer of 11. Binary data has no terminator and takes exactly its length.
  if (shape.storage == ValueShape::kText) buffer = length + 1;
  if (shape.storage == ValueShape::kBytes) buffer = length;
  Value* value = NewValue(iterator->mem, buffer);
  if (value == nullptr) {
    rdierror(iterator->handle, 204);
    return nullptr;
  }
  value->type = shape.type;
  value->null_indicator = 0;
  value->precision = 0;
  value->scale = 0;
  value->data_length = 0;
  switch (shape.storage) {
    case ValueShape::kText:
      // For text, length starts as the buffer's size, terminator included. text_to_value and
      // load_default read it as the capacity and then replace it with the number of characters
      // stored.
      value->length = buffer;
      memset(value->payload.text, 0, static_cast<size_t>(buffer));
      break;
    case ValueShape::kBytes:
      value->length = buffer;
      // A zero-length binary column asked for no buffer, so there is nothing to clear.
      if (buffer > 0) memset(value->payload.bytes, 0, static_cast<size_t>(buffer));
      break;
    case ValueShape::kInline:
      value->length = length;
      memset(&value->payload, 0, sizeof value->payload);
      break;
    case ValueShape::kNone:
      value->length = 0;
      break;
  }
  // The caller gets the buffer's address for text and bytes, and the address of the payload inside
  // the Value for the rest.
  if (data != nullptr) {
    *data = (shape.storage == ValueShape::kText || shape.storage == ValueShape::kBytes)
                ? value->payload.data
                : static_cast<void*>(&value->payload);
  }
  return value;
}

// The value's type must be set beforehand, as by setup_value, because it chooses the parser.
// Character values also need length to hold the buffer's size, so the same value cannot simply be
// read into twice: after 'ab' its length is 2, and a second call would find room for one
// character.
extern "C" int32_t text_to_value(const char* text, Value* value, const RDIColumn* column) {
  if (text == nullptr || value == nullptr) return 0;
  switch (value->type) {
    case TW_VALUE_INTEGER:
      value->payload.integer = atoi(text);
      break;
    case TW_VALUE_DOUBLE:
      value->payload.dbl = strtod(text, nullptr);
      break;
    case TW_VALUE_CHAR: {
      size_t length = strlen(text);
      if (length == 0) {
        set_null(value);
        break;
      }
      // The text between its first and last characters, the quotes.
      size_t inner = length >= 2 ? length - 2 : 0;
      // One byte is held back for the terminator. With a buffer of 3, the text 'abc' has 3 inner
      // characters but room for 2, so "ab" is stored and length becomes 2.
      size_t room = value->length > 0 ? static_cast<size_t>(value->length) - 1 : 0;
      if (inner > room) inner = room;
      if (inner > 0) memcpy(value->payload.text, text + 1, inner);
      if (value->length > 0) value->payload.text[inner] = '\0';
      value->length = static_cast<int32_t>(inner);
      break;
    }
    case TW_VALUE_DATE: {
      const char* p = after_quote(text);
      value->payload.date.year = static_cast<SQLSMALLINT>(next_field(p));
      value->payload.date.month = static_cast<SQLUSMALLINT>(next_field(p));
      value->payload.date.day = static_cast<SQLUSMALLINT>(next_field(p));
      break;
    }
    case TW_VALUE_TIME: {
      const char* p = after_quote(text);
      value->payload.time.hour = static_cast<SQLUSMALLINT>(next_field(p));
      value->payload.time.minute = static_cast<SQLUSMALLINT>(next_field(p));
      value->payload.time.second = static_cast<SQLUSMALLINT>(next_field(p));
      break;
    }
    case TW_VALUE_TIMESTAMP: {
      const char* p = after_quote(text);
      // Six fields are read and the fraction is left alone, so it keeps the zero that setup_value
      // put there.
      SQL_TIMESTAMP_STRUCT& ts = value->payload.timestamp;
      ts.year = static_cast<SQLSMALLINT>(next_field(p));
      ts.month = static_cast<SQLUSMALLINT>(next_field(p));
      ts.day = static_cast<SQLUSMALLINT>(next_field(p));
      ts.hour = static_cast<SQLUSMALLINT>(next_field(p));
      ts.minute = static_cast<SQLUSMALLINT>(next_field(p));
      ts.second = static_cast<SQLUSMALLINT>(next_field(p));
      break;
    }
    case TW_VALUE_NUMERIC: {
      int precision = 0;
      int scale = 0;
      // Without column information, precision and scale are passed on as 0.
      if (column != nullptr && column->info != nullptr) {
        precision = column->info->type_info.precision;
        scale = column->info->type_info.scale;
      }
      create_numeric(text, &value->payload.numeric, precision, scale);
      value->precision = precision;
      value->scale = scale;
      break;
    }
    default:
      break;
  }
  return 0;
}

// The keywords are compared exactly, in the lower case save_default writes. A quoted 'user' does
// not match the bare keyword: it goes to text_to_value and becomes a character string.
extern "C" Value* load_default(RDIIterator* iterator, RDIColumn* column, const char* text) {
  Value* value = setup_value(iterator, column, nullptr);
  if (value == nullptr) return nullptr;
  if (text == nullptr || text[0] == '\0' || strcmp(text, "null") == 0) {
    set_null(value);
    return value;
  }
  // The clock is read once, so the date and time parts of a timestamp belong to the same moment.
  // They are in the process's local time zone.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  if (strcmp(text, "current date") == 0) {
    // The keyword decides the type here, replacing the one setup_value derived from the column;
    // the time and timestamp branches do the same.
    value->type = TW_VALUE_DATE;
    // struct tm counts years from 1900 and months from 0: 15 March 2024 is held as 124, 2 and 15,
    // hence the two additions.
    value->payload.date = {static_cast<SQLSMALLINT>(local.tm_year + 1900),
                           static_cast<SQLUSMALLINT>(local.tm_mon + 1),
                           static_cast<SQLUSMALLINT>(local.tm_mday)};
  } else if (strcmp(text, "current time") == 0) {
    value->type = TW_VALUE_TIME;
    value->payload.time = {static_cast<SQLUSMALLINT>(local.tm_hour),
                           static_cast<SQLUSMALLINT>(local.tm_min),
                           static_cast<SQLUSMALLINT>(local.tm_sec)};
  } else if (strcmp(text, "current timestamp") == 0) {
    value->type = TW_VALUE_TIMESTAMP;
    value->payload.timestamp = {static_cast<SQLSMALLINT>(local.tm_year + 1900),
                                static_cast<SQLUSMALLINT>(local.tm_mon + 1),
                                static_cast<SQLUSMALLINT>(local.tm_mday),
                                static_cast<SQLUSMALLINT>(local.tm_hour),
                                static_cast<SQLUSMALLINT>(local.tm_min),
                                static_cast<SQLUSMALLINT>(local.tm_sec),
                                0};
  } else if (strcmp(text, "user") == 0) {
    // The user's name fits the column's character buffer or is cut to it.
    if (value->type != TW_VALUE_CHAR || value->length <= 0 || iterator->handle == nullptr) {
      // A column that is not of character type cannot hold the name, so its default becomes NULL
      // and no error is posted.
      set_null(value);
      return value;
    }
    const char* user = iterator->handle->user;
    // length is still the buffer's size at this point, so a buffer of 11 takes 10 characters of
    // the name and the terminator.
    size_t room = static_cast<size_t>(value->length) - 1;
    size_t length = strnlen(user, sizeof iterator->handle->user);
    if (length > room) length = room;
    memcpy(value->payload.text, user, length);
    value->payload.text[length] = '\0';
    value->length = static_cast<int32_t>(length);
  } else {
    text_to_value(text, value, column);
  }
  return value;
}

// Writes the text load_default reads back. Defaults evaluated at insert time are stored as their
// keyword, not as today's date or the present user.
extern "C" int32_t save_default(const Value* value, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  // Terminating first means a null value leaves empty text, which load_default reads as NULL.
  out[0] = '\0';
  if (value == nullptr) return 0;
  const char* fixed = nullptr;
  switch (value->type) {
    case TW_VALUE_NULL_LITERAL: fixed = "null"; break;
    case TW_VALUE_CURRENT_DATE: fixed = "current date"; break;
    case TW_VALUE_USER: fixed = "user"; break;
    case TW_VALUE_CURRENT_TIME: fixed = "current time"; break;
    case TW_VALUE_CURRENT_TIMESTAMP: fixed = "current timestamp"; break;
    default: break;
  }
  if (fixed != nullptr) {
    snprintf(out, size, "%s", fixed);
    return 0;
  }
  // The converter takes a 32-bit size, so a larger buffer is reported as INT32_MAX instead of
  // wrapping to a negative number.
  const int32_t room = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  const char* text = value_as_text(value, out, room);
  // The converter may return text held elsewhere, which is copied and cut to size. When it wrote
  // into out the copy is skipped, since snprintf must not read from the buffer it is writing; a
  // null result becomes empty text.
  if (text != out) snprintf(out, size, "%s", text != nullptr ? text : "");
  return 0;
}

extern "C" void reset_longbuffer(RDIIterator* iterator) {
  if (iterator == nullptr || iterator->table == nullptr) return;
  RDITable* table = iterator->table;
  for (int32_t i = 0; i < table->column_count; ++i) {
    RDIColumn& column = table->columns[i];
    // Other column types keep their scratch buffer and position.
    if (column.sql_type != SQL_LONGVARCHAR && column.sql_type != SQL_LONGVARBINARY) continue;
    // The position and the buffer are reset together so that no offset from the old value outlives
    // it. Clearing the pointer after the free makes a repeated call harmless, as free accepts
    // null.
    column.long_position = 0;
    free(column.scratch);
    column.scratch = nullptr;
  }
}
