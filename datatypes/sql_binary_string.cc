// The SQL-side binary and string conversions: raw bytes of BINARY and
// VARBINARY fields, long binary data in the record or in a side file handed
// out in pieces, and character data through the ASCII and binary-text forms.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <bit>
#include <string>
#include <vector>

#include "datatypes/dt_field_prep.h"
#include "datatypes/dt_fields.h"
#include "datatypes/dt_integer.h"
#include "datatypes/dt_side_files.h"
#include "datatypes/dt_sql_routines.h"
#include "datatypes/dt_sql_side.h"

namespace tw::dt {
namespace {

constexpr int32_t kReadPiece = 1024;

bool external_file(const DTDescriptor* d) {
  return (d->sql_kind == DT_SQL_BINARY || d->sql_kind == DT_SQL_STRING) && (d->sql.binary.flags & 1u);
}

// The bytes of a character or binary value; false for any other type.
bool value_bytes(const Value* v, const unsigned char** bytes, int32_t* length) {
  if (v->type == TW_VALUE_CHAR) {
    *bytes = reinterpret_cast<const unsigned char*>(v->payload.text ? v->payload.text : "");
    *length = static_cast<int32_t>(strlen(reinterpret_cast<const char*>(*bytes)));
    return true;
  }
  if (v->type == TW_VALUE_BINARY) {
    *bytes = v->payload.bytes;
    *length = v->data_length > 0 ? v->data_length : v->length;
    if (!*bytes) *length = 0;
    return true;
  }
  return false;
}

std::string open_error(const std::string& name) {
  char text[1280];
  snprintf(text, sizeof text, "error \"%s\" occured opening %s\n", strerror(errno), name.c_str());
  return text;
}

int32_t side_file_get(RDIColumn* column, unsigned char* field, void* buffer, int32_t buffer_length,
                      int32_t* out_length) {
  DTContext* c = column->descriptor->context;
  if (column->long_position == 0 && !column->side_file) {
    const std::string name = side_file_name(field, column->field_length);
    if (name.empty()) {
      *out_length = 0;
      return 0;
    }
    if (!side_file_allowed(column, name)) {
      errno = EACCES;
      return dterror(c, 911, dt_column_name(column), open_error(name).c_str());
    }
    column->side_file = fopen(name.c_str(), "rbe");
    if (!column->side_file) return dterror(c, 911, dt_column_name(column), open_error(name).c_str());
  }
  if (!column->side_file) {  // the last piece went already
    *out_length = 0;
    column->long_position = 0;
    return 0;
  }
  // Pieces are 1024 bytes, or the caller's buffer when that is smaller.
  const int32_t piece = buffer_length < kReadPiece ? buffer_length : kReadPiece;
  if (piece <= 0) return dterror(c, 905, dt_column_name(column));
  const size_t got = fread(buffer, 1, static_cast<size_t>(piece), column->side_file);
  if (static_cast<int32_t>(got) == piece) {
    column->long_position += piece;
    *out_length = piece;
    return 1;
  }
  const bool failed = ferror(column->side_file);
  const int err = errno;
  fclose(column->side_file);
  column->side_file = nullptr;
  const bool empty = column->long_position == 0 && got == 0;
  column->long_position = 0;
  if (failed) return dterror(c, 911, dt_column_name(column), strerror(err));
  *out_length = empty ? -1 : static_cast<int32_t>(got);
  return 0;
}

int32_t side_file_put(RDIColumn* column, unsigned char* field, Value* value) {
  DTContext* c = column->descriptor->context;
  if (column->put_flag == 1) memset(field, 0, static_cast<size_t>(column->field_length));
  std::string name = side_file_name(field, column->field_length);
  if (!name.empty() && !side_file_allowed(column, name)) {
    errno = EACCES;
    return dterror(c, 910, dt_column_name(column), open_error(name).c_str());
  }
  if (name.empty())
    if (int32_t rc = side_file_make_name(column, field, &name)) return rc;
  FILE* file = side_file_create(column, name);
  if (!file) return dterror(c, 910, dt_column_name(column), open_error(name).c_str());
  const unsigned char* bytes;
  int32_t length;
  if (!value_bytes(value, &bytes, &length)) {
    bytes = nullptr;
    length = 0;
  }
  return side_file_fill(column, file, value, bytes, static_cast<size_t>(length > 0 ? length : 0));
}

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

extern "C" {

static int32_t dtbinary_get_unguarded(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  DTDescriptor* d = column->descriptor;
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return 0;
  switch (column->sql_type) {
    case -4: {
      if (external_file(d)) return side_file_get(column, field, buffer, buffer_length, out_length);
      const int32_t rest = column->field_length - column->long_position;
      *out_length = rest;
      if (rest > buffer_length) {
        memcpy(buffer, field + column->long_position, static_cast<size_t>(buffer_length));
        column->long_position += buffer_length;
        return 1;
      }
      if (rest > 0) memcpy(buffer, field + column->long_position, static_cast<size_t>(rest));
      column->long_position = 0;
      return 0;
    }
    case -2: case -3:
      if (buffer_length < column->field_length) return dterror(d->context, 905, dt_column_name(column));
      memcpy(buffer, field, static_cast<size_t>(column->field_length));
      *out_length = column->field_length;
      return 0;
    default:
      return 0;
  }
}

static int32_t dtbinary_put_unguarded(RDIColumn* column, Value* value) {
  DTDescriptor* d = column->descriptor;
  unsigned char* field = column->data;
  if (field_set_null(column, value, &field)) return 0;
  const int32_t n = column->field_length;
  const unsigned char* bytes;
  int32_t length;
  switch (column->sql_type) {
    case -4:
      if (external_file(d)) return side_file_put(column, field, value);
      if (value_bytes(value, &bytes, &length)) {
        if (length >= n) return dterror(d->context, 905, dt_column_name(column));
        memset(field, 0, static_cast<size_t>(n));
        if (length > 0) memcpy(field, bytes, static_cast<size_t>(length));
      } else {
        memset(field, 0, static_cast<size_t>(n));
        int32_t got = 0;
        dtgetbuffer(d->context, value, field, n, &got);
      }
      return 0;
    case -2: case -3:
      if (!value_bytes(value, &bytes, &length)) length = 0;
      if (length > n) return dterror(d->context, 905, dt_column_name(column));
      memset(field, 0, static_cast<size_t>(n));
      if (length > 0) memcpy(field, bytes, static_cast<size_t>(length));
      return 0;
    default:
      return 0;
  }
}

// Copies n bytes; most Pelago text fields are short enough for two
// overlapping word moves, which need no call into the C library.
static inline void copy_short(char* out, const unsigned char* from, int32_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head = 0, tail = 0;
    memcpy(&head, from, 8);
    memcpy(&tail, from + n - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head = 0, tail = 0;
    memcpy(&head, from, 4);
    memcpy(&tail, from + n - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + n - 4, &tail, 4);
  } else if (n > 0) {
    memcpy(out, from, static_cast<size_t>(n));
  }
}

// The length of a text less its trailing blanks, looked at eight bytes at a
// time: a fixed-width text is mostly padding.
static inline int32_t without_trailing_blanks(const char* text, int32_t length) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kBlanks = 0x2020202020202020ULL;
    while (length >= 8) {
      uint64_t word;
      memcpy(&word, text + length - 8, 8);
      // The last byte is the word's highest: its blank bytes from the top.
      const uint64_t differs = word ^ kBlanks;
      if (differs != 0) return length - (__builtin_clzll(differs) >> 3);
      length -= 8;
    }
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// The common character field, Pelago's text, read in one pass: no indicator
// byte, operator, reversal, length prefix, trimming set or unprintable
// removal, and a null form of one repeated byte if any. The text, length and
// NULL the general path gives; false, with nothing written, for any other
// field or a buffer without room for the terminating NUL.
static bool get_plain_characters(RDIColumn* column, char* out, int32_t buffer_length, int32_t* out_length) {
  const DTDescriptor* d = column->descriptor;
  const int32_t n = column->field_length;
  if (d->storage_kind != DT_STORAGE_ASCII || (column->sql_type != 1 && column->sql_type != 12) || n < 1 ||
      buffer_length < 1 || (d->null_flags & ~(DT_NULLABLE | DT_NULL_VALUE)) != 0)
    return false;
  const DTAsciiFormat& a = d->storage.ascii;
  if (a.flags & (DT_ASCII_ENCODED_LENGTH | DT_ASCII_REMOVE_UNPRINTABLE | DT_ASCII_TRIM_TRAILING)) return false;
  const bool null_byte = (d->null_flags & DT_NULLABLE) && (d->null_flags & DT_NULL_VALUE);
  if (null_byte && d->null_value_length == n) return false;
  const unsigned char* f = column->data;
  if (d->null_flags & DT_NULLABLE) {
    bool is_null = false;
    if (null_byte) {
      is_null = true;
      for (int32_t i = 0; i < n && is_null; ++i) is_null = f[i] == d->null_value[0];
    }
    if (!is_null && (a.flags & DT_ASCII_BLANK_NULL)) {
      is_null = true;
      for (int32_t i = 0; i < n && f[i] != '\0' && is_null; ++i) is_null = f[i] == ' ';
    }
    if (is_null) {
      *out_length = -1;
      memset(out, 0, static_cast<size_t>(buffer_length));
      return true;
    }
  }
  int32_t length = n < buffer_length - 1 ? n : buffer_length - 1;
  copy_short(out, f, length);
  out[length] = '\0';
  if (a.flags & DT_ASCII_TERMINATOR)
    while (length > 0 && out[length - 1] == a.terminator) --length;
  if (column->sql_type == 12) length = without_trailing_blanks(out, length);
  out[length] = '\0';
  *out_length = length;
  return true;
}

static int32_t dtstring_get_unguarded(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  DTDescriptor* d = column->descriptor;
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return 0;
  if (buffer_length < 1) return dterror(d->context, 905, dt_column_name(column));
  const bool is_long = column->sql_type == -1 || column->sql_type == -4;
  std::vector<unsigned char> copy;
  const int32_t n = column->field_length;
  if ((d->null_flags & DT_GET_OPERATOR) ||
      (!is_long && (d->null_flags & (DT_BYTE_REVERSED | DT_WORD_REVERSED)))) {
    copy.assign(field, field + (n > 0 ? n : 0));
    if (d->null_flags & DT_GET_OPERATOR)
      for (auto& b : copy) byte_operator(b, &d->get_operator, &b);
    if (!is_long) {
      if (d->null_flags & DT_BYTE_REVERSED) reverse_field(DT_BYTE_REVERSED, copy.data(), n);
      if (d->null_flags & DT_WORD_REVERSED) reverse_field(DT_WORD_REVERSED, copy.data(), n);
    }
    field = copy.data();
  }
  char* out = static_cast<char*>(buffer);
  if (d->storage_kind == DT_STORAGE_ASCII) {
    const DTAsciiFormat& a = d->storage.ascii;
    int32_t length = n;
    if (a.flags & DT_ASCII_ENCODED_LENGTH) {
      unsigned char host[4];
      convert_integer(DT_FORMAT(a.encoded_length, a.byte_order, 0), field, DT_FORMAT(4, 2, DT_INT_SIGNED), host);
      memcpy(&length, host, 4);
      field += a.encoded_length;
      if (length < 0) length = 0;
      if (length > n) length = n;
    }
    // A long value is handed out in pieces of the buffer's size: the whole
    // field goes into the column's private copy, never only a first piece.
    if (column->sql_type != -1 && length > buffer_length - 1) length = buffer_length - 1;
    if (column->sql_type == 1 || column->sql_type == 12)
      return dt_ascii_char(column, out, buffer_length, out_length, field, length);
    if (column->sql_type == -1)
      return dt_ascii_longvarchar(column, out, buffer_length - 1, out_length, field, length);
    return dterror(d->context, 909, dt_column_name(column));
  }
  if (d->storage_kind == DT_STORAGE_BINARY && (column->sql_type == 1 || column->sql_type == 12))
    return dt_binary_char(column, out, buffer_length, out_length, field, column->buffer_length);
  return dterror(d->context, 909, dt_column_name(column));
}

static int32_t dtstring_put_unguarded(RDIColumn* column, Value* value) {
  DTDescriptor* d = column->descriptor;
  unsigned char* field = column->data;
  if (field_set_null(column, value, &field)) return 0;
  const int32_t t = column->sql_type;
  int32_t rc;
  if (d->storage_kind == DT_STORAGE_ASCII && (t == 1 || t == 12 || t == -1)) {
    rc = external_file(d) ? dt_longvarchar_ascii(column, value, field) : dt_char_ascii(column, value, field);
  } else if (d->storage_kind == DT_STORAGE_BINARY && (t == 1 || t == 12)) {
    rc = dt_char_binary(column, value, field);
  } else {
    return dterror(d->context, 909, dt_column_name(column));
  }
  if (rc) return rc;
  if (t != -1 && t != -4) finish_put(column, field);
  return 0;
}

// Working copies may fail to allocate: no exception leaves a routine.
int32_t dtbinary_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  return guarded(column, [&] { return dtbinary_get_unguarded(column, buffer, buffer_length, out_length); });
}

int32_t dtbinary_put(RDIColumn* column, Value* value) {
  return guarded(column, [&] { return dtbinary_put_unguarded(column, value); });
}

// Pelago's text (blank padding, a NUL terminator, blanks up to the end or
// the first NUL its null form) read as CHAR or VARCHAR: the text, length and
// NULL get_plain_characters gives such a field, chosen at load, with the
// blanks of the null test looked at eight at a time. Anything else goes to
// dtstring_get.
static int32_t get_pelago_text(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer == nullptr || buffer_length < 1 || (column->sql_type != 1 && column->sql_type != 12))
    return dtstring_get(column, buffer, buffer_length, out_length);
  const int32_t n = column->field_length;
  const unsigned char* f = column->data;
  char* out = static_cast<char*>(buffer);
  if (f[0] == ' ' || f[0] == '\0') {
    int32_t i = 0;
    for (uint64_t word; i + 8 <= n; i += 8) {
      memcpy(&word, f + i, 8);
      if (word != 0x2020202020202020ULL) break;
    }
    while (i < n && f[i] == ' ') ++i;
    if (i == n || f[i] == '\0') {
      *out_length = -1;
      memset(out, 0, static_cast<size_t>(buffer_length));
      return 0;
    }
  }
  int32_t length = n < buffer_length - 1 ? n : buffer_length - 1;
  copy_short(out, f, length);
  out[length] = '\0';
  while (length > 0 && out[length - 1] == '\0') --length;
  if (column->sql_type == 12) length = without_trailing_blanks(out, length);
  out[length] = '\0';
  *out_length = length;
  return 0;
}

DTGetRoutine dtstring_chosen_get(const RDIColumn* column) {
  const DTDescriptor* d = column->descriptor;
  if (d == nullptr || d->get != dtstring_get || d->storage_kind != DT_STORAGE_ASCII ||
      (column->sql_type != 1 && column->sql_type != 12) || column->field_length < 2 ||
      column->data_length < column->field_length)
    return nullptr;
  const DTAsciiFormat& a = d->storage.ascii;
  if (d->null_flags != (DT_NULLABLE | DT_NULL_VALUE) || d->null_value[0] != ' ' ||
      d->null_value_length == column->field_length)
    return nullptr;
  const uint32_t wanted = DT_ASCII_BLANK_NULL | DT_ASCII_TERMINATOR;
  const uint32_t refused = DT_ASCII_ENCODED_LENGTH | DT_ASCII_REMOVE_UNPRINTABLE | DT_ASCII_TRIM_TRAILING;
  if ((a.flags & wanted) != wanted || (a.flags & refused) != 0 || a.terminator != '\0') return nullptr;
  return get_pelago_text;
}

// Out of the common call, so that a plain field's read saves no registers
// and makes no frame for the general path's working copy.
[[gnu::noinline]] static int32_t dtstring_get_general(RDIColumn* column, void* buffer, int32_t buffer_length,
                                                      int32_t* out_length) {
  return guarded(column, [&] { return dtstring_get_unguarded(column, buffer, buffer_length, out_length); });
}

int32_t dtstring_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer != nullptr && get_plain_characters(column, static_cast<char*>(buffer), buffer_length, out_length))
    return 0;
  return dtstring_get_general(column, buffer, buffer_length, out_length);
}

int32_t dtstring_put(RDIColumn* column, Value* value) {
  return guarded(column, [&] { return dtstring_put_unguarded(column, value); });
}

}  // extern "C"

namespace {
const bool registered = [] {
  dt_sql_routines[DT_SQL_BINARY] = {dtbinary_get, dtbinary_put};
  dt_sql_routines[DT_SQL_STRING] = {dtstring_get, dtstring_put};
  return true;
}();
}  // namespace
