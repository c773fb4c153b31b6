// NULL indicators, byte operators and reversal shared by the SQL-side
// datetime, number, binary and string conversions.
#include "datatypes/dt_field_prep.h"

#include <string.h>

#include <algorithm>

#include <unistd.h>

#include "datatypes/dt_integer.h"
#include "datatypes/dt_side_files.h"

namespace tw::dt {

// Tells whether a record field holds NULL, writes the NULL form, and applies a descriptor's byte
// operators and reversals. On a read, field_is_null may step the field pointer past a leading
// indicator, and prepared_field gives the bytes that remain in logical order. On a write,
// field_set_null steps the pointer the same way, and finish_put transforms the stored bytes in
// place. The descriptor's null_flags steer each step, and field_length counts the data without the
// indicator byte. A missing Value counts as NULL.
bool value_is_null(const Value* value) { return !value || value->null_indicator != 0; }

// True means NULL, with *out_length at -1; false leaves it at 0 and *field at the first data byte.
bool field_is_null(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length,
                   unsigned char** field) {
  const DTDescriptor* d = column->descriptor;
  const int32_t n = column->field_length;
  auto null = [&](bool clear) {
    *out_length = -1;
    if (clear && buffer && buffer_length > 0) memset(buffer, 0, static_cast<size_t>(buffer_length));
    return true;
  };
  *out_length = 0;
  if (!(d->null_flags & DT_NULLABLE)) return false;
  // The trailing indicator sits just past the data: for a 4-byte field it is byte index 4.
  if ((d->null_flags & DT_NULL_TRAILING) && n >= 0 && (*field)[n] == d->null_byte) return null(true);
  if (d->null_flags & DT_NULL_LEADING) {
    if ((*field)[0] == d->null_byte) return null(false);
    ++*field;
  }
  const unsigned char* f = *field;
  if (d->null_flags & DT_NULL_VALUE) {
    // When the lengths differ, the first null byte stands for a whole fill: a one-byte blank form
    // matches a 6-byte field of six blanks.
    if (d->null_value_length != n) {
      if (n < 1) return null(true);
      bool all = true;
      for (int32_t i = 0; i < n && all; ++i) all = f[i] == d->null_value[0];
      if (all) return null(true);
    } else if (n <= 8) {
      // The null form of a number or date field, a few bytes: compared
      // here, on every read of the column, rather than through a call.
      bool same = true;
      for (int32_t i = 0; i < n && same; ++i) same = f[i] == d->null_value[i];
      if (same) return null(true);
    } else if (memcmp(f, d->null_value, static_cast<size_t>(n)) == 0) {
      return null(true);
    }
  }
  if (d->storage_kind == DT_STORAGE_ASCII && (d->storage.ascii.flags & DT_ASCII_BLANK_NULL)) {
    bool blank = true;
    // The scan ends at a NUL, so an empty string also counts as blank.
    for (int32_t i = 0; i < n && f[i] != '\0' && blank; ++i) blank = f[i] == ' ';
    if (blank) return null(true);
  }
  return false;
}

// True means the field is finished; false leaves the data bytes to the caller, also for a NULL in
// a column that is not nullable.
bool field_set_null(RDIColumn* column, const Value* value, unsigned char** field) {
  const DTDescriptor* d = column->descriptor;
  const int32_t n = column->field_length;
  const bool nullable = d->null_flags & DT_NULLABLE;
  if (!value_is_null(value) || d->identifier == 999) {
    if (nullable) {
      if (d->null_flags & DT_NULL_LEADING) *(*field)++ = d->not_null_byte;
      else if (d->null_flags & DT_NULL_TRAILING) (*field)[n] = d->not_null_byte;
    }
    return false;
  }
  if (!nullable) return false;
  if (d->null_flags & DT_NULL_LEADING) *(*field)++ = d->null_byte;
  if (d->null_flags & DT_NULL_TRAILING) (*field)[n] = d->null_byte;
  // Binary and string kinds share one struct, so sql.binary.flags is valid for both.
  const bool side = (d->sql_kind == DT_SQL_BINARY || d->sql_kind == DT_SQL_STRING) &&
                    (d->sql.binary.flags & 1u);
  if ((column->sql_type == -1 || column->sql_type == -4) && side && (d->sql.binary.flags & 2u)) {
    // Only a file inside the column's side-file directory is ever removed.
    const std::string name = side_file_name(*field, n);
    if (!name.empty() && side_file_allowed(column, name)) unlink(name.c_str());
    memset(*field, 0, static_cast<size_t>(n));
    return true;
  }
  if (d->null_flags & DT_NULL_VALUE) {
    memset(*field, 0, static_cast<size_t>(n));
    if (d->null_value_length == n) memcpy(*field, d->null_value, static_cast<size_t>(n));
    else if (d->null_value_length > 0) memset(*field, d->null_value[0], static_cast<size_t>(n));
    return true;
  }
  return d->sql_kind != DT_SQL_STRING;
}

// Word reversal moves 2-byte units whole: 01 02 03 04 becomes 03 04 01 02, and with byte reversal
// added 02 01 04 03.
void reverse_field(uint32_t flags, unsigned char* bytes, int32_t length) {
  if (length <= 0) return;
  if (flags & DT_WORD_REVERSED) {
    const int32_t words = length / 2;
    for (int32_t i = 0; i < words / 2; ++i)
      for (int32_t k = 0; k < 2; ++k) std::swap(bytes[2 * i + k], bytes[2 * (words - 1 - i) + k]);
  }
  if (flags & DT_BYTE_REVERSED) std::reverse(bytes, bytes + length);
}

// The result points either into the record or into copy, so copy must outlive it; the record
// itself is not changed.
const unsigned char* prepared_field(const RDIColumn* column, const unsigned char* field,
                                    std::vector<unsigned char>& copy) {
  const DTDescriptor* d = column->descriptor;
  const uint32_t f = d->null_flags;
  if (!(f & (DT_BYTE_REVERSED | DT_WORD_REVERSED | DT_GET_OPERATOR))) return field;
  const int32_t n = std::max<int32_t>(column->field_length, 0);
  copy.assign(field, field + n);
  if (f & DT_GET_OPERATOR)
    for (auto& b : copy) byte_operator(b, &d->get_operator, &b);
  // Reading undoes what the put did last (byte, then word reversal).
  if (f & DT_BYTE_REVERSED) std::reverse(copy.begin(), copy.end());
  if (f & DT_WORD_REVERSED) reverse_field(DT_WORD_REVERSED, copy.data(), n);
  return copy.data();
}

// Expects field past any leading indicator, as field_set_null leaves it.
void finish_put(const RDIColumn* column, unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  const int32_t n = column->field_length;
  if (d->null_flags & DT_PUT_OPERATOR)
    for (int32_t i = 0; i < n; ++i) byte_operator(field[i], &d->put_operator, &field[i]);
  reverse_field(d->null_flags & (DT_WORD_REVERSED | DT_BYTE_REVERSED), field, n);
}

}  // namespace tw::dt
