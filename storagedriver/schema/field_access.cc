// Reading and writing the fields of a system table's record buffer: through
// the columns' routines, as raw bytes, and the routines the system tables
// install on their VARCHAR and password columns.
#include <string.h>

#include "datatypes/dt_types.h"
#include "sqlengine/multiplexer/scramble.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/string_helpers.h"

namespace {

// These marks stand in the byte right after a field's text, at index field_length. With a field
// length of 10, bytes 0 to 9 hold the text and byte 10 tells a NULL from a value, so an empty text
// and NULL stay distinct.
constexpr unsigned char kNullByte = 1;
constexpr unsigned char kValueByte = 2;
constexpr int32_t kTruncated = 905;

bool is_null(const RDIColumn* column) { return column->data[column->field_length] == kNullByte; }

// Clears the field and marks it; true when the value is NULL.
bool mark(RDIColumn* column, const Value* value) {
  // The whole field is cleared first, so a shorter text leaves no tail of the longer one before
  // it. data_length has to take in the mark byte as well.
  memset(column->data, 0, static_cast<size_t>(column->data_length));
  if (value == nullptr || value->null_indicator != 0) {
    column->data[column->field_length] = kNullByte;
    return true;
  }
  column->data[column->field_length] = kValueByte;
  return false;
}

const char* text_of(const Value* value) { return value->payload.text ? value->payload.text : ""; }

int32_t truncated(RDIColumn* column) {
  // Without a descriptor or its context there is nowhere to post the error, but the caller still
  // gets the code.
  if (column->descriptor && column->descriptor->context)
    dterror(column->descriptor->context, kTruncated, dt_column_name(column));
  return kTruncated;
}

}  // namespace

extern "C" {

// The value goes through the column's own put routine, so the callers need not know how the column
// stores an integer.
void smi_putint(int32_t value, RDIColumn* column) {
  Value v;
  memset(&v, 0, sizeof v);
  v.kind = 154;
  v.type = TW_VALUE_INTEGER;
  v.payload.integer = value;
  column->put(column, &v);
}

int32_t smi_putstr(const char* text, RDIColumn* column) {
  Value v;
  memset(&v, 0, sizeof v);
  v.kind = 154;
  v.type = TW_VALUE_CHAR;
  // A null pointer is stored as an empty text, not as NULL; smi_null is the way to store NULL.
  v.payload.text = const_cast<char*>(text ? text : "");
  v.length = static_cast<int32_t>(strlen(v.payload.text));
  return column->put(column, &v);
}

void smi_null(RDIColumn* column) {
  Value v;
  memset(&v, 0, sizeof v);
  v.kind = 154;
  v.type = TW_VALUE_CHAR;
  v.null_indicator = -1;
  column->put(column, &v);
}

int32_t smi_getint(RDIColumn* column) {
  int32_t value = 0;
  int32_t length = 0;
  // A failed read and a NULL both come back as 0, so a caller that must tell NULL apart needs
  // field_is_null.
  if (column->get(column, &value, sizeof value, &length) != 0 || length < 0) return 0;
  return value;
}

int32_t smi_getstr(RDIColumn* column, char* buffer, int32_t size) {
  int32_t length = 0;
  if (size <= 0) return 0;
  // A failed read or a NULL leaves an empty text, so the buffer can be used without looking at a
  // result.
  if (column->get(column, buffer, size, &length) != 0 || length < 0) buffer[0] = '\0';
  return 0;
}

int32_t smi_putbin(const void* bytes, RDIColumn* column) {
  if (bytes == nullptr) {
    smi_null(column);
    return 0;
  }
  // This copies raw bytes past the column's put routine. The source must supply buffer_length
  // bytes, whatever the length of its content.
  memcpy(column->data, bytes, static_cast<size_t>(column->buffer_length));
  return 0;
}

int32_t smi_getbin(RDIColumn* column, void* buffer) {
  memcpy(buffer, column->data, static_cast<size_t>(column->buffer_length));
  return 0;
}

int32_t smi_varchar_put(RDIColumn* column, Value* value) {
  if (mark(column, value)) return 0;
  const char* text = text_of(value);
  size_t length = strlen(text);
  // A text of exactly field_length characters fits, because no terminator is stored. A longer one
  // is refused, not cut, and by then mark has already emptied the field.
  if (length > static_cast<size_t>(column->field_length)) return truncated(column);
  memcpy(column->data, text, length);
  return 0;
}

int32_t smi_varchar_get(RDIColumn* column, void* buffer, int32_t size, int32_t* out_length) {
  if (is_null(column)) {
    *out_length = -1;
    return 0;
  }
  char* out = static_cast<char*>(buffer);
  int32_t n = column->field_length;
  // One byte is kept for the terminator: a field of 10 read into a buffer of 5 gives at most 4
  // characters, without an error.
  if (n > size - 1) n = size - 1;
  if (n < 0) n = 0;
  memcpy(out, column->data, static_cast<size_t>(n));
  out[n] = '\0';
  // Trailing blanks do not count towards the reported length, which is measured after the trim and
  // after any shortening.
  rtrim(out);
  *out_length = static_cast<int32_t>(strlen(out));
  return 0;
}

int32_t smi_secure_put(RDIColumn* column, Value* value) {
  if (mark(column, value)) return 0;
  const char* text = text_of(value);
  size_t length = strlen(text);
  if (length > static_cast<size_t>(column->field_length)) return truncated(column);
  const char* key = smi_passwordkey(column->owner);
  if (key == nullptr) return 517;
  unsigned char block[256];
  memset(block, 0, sizeof block);
  // The text is padded with zeros in the block, so the scrambling covers the full field length and
  // not just the characters given. The field length of such a column must not exceed the 256 bytes
  // of the block.
  memcpy(block, text, length);
  fake_binary(block, column->data, column->field_length, key);
  memset(block, 0, sizeof block);
  return 0;
}

// A stored password is never handed out, scrambled or not: whoever may read
// the user table would otherwise read every user's password.
int32_t smi_secure_get(RDIColumn*, void*, int32_t, int32_t* out_length) {
  *out_length = -1;
  // A length of -1 is how a get routine reports NULL, so smi_getstr turns a password into an empty
  // text.
  return 0;
}

}  // extern "C"
