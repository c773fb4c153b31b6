// NULL forms, character fields, binary text, byte reversal and ASCII number
// fields: the helpers every field conversion shares.
#include "datatypes/dt_fields.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "datatypes/dt_integer.h"
#include "datatypes/dt_side_files.h"
#include "storagedriver/driver_records.h"

namespace {

// A type 3 value that carries a text pointer is used directly; everything else, including a type 3
// value with a null pointer, goes through get_string_from_value. Callers treat the result as
// NUL-terminated and measure it with strlen.
const char* value_text(const Value* value) {
  if (value->type == 3 && value->payload.text) return value->payload.text;
  return get_string_from_value(value);
}

// The set is counted rather than NUL-terminated, so a NUL byte can itself be a member. A count of
// zero matches nothing.
bool in_set(char c, const char* set, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (set[i] == c) return true;
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

// The return value is 0 on every path; NULL is reported only through *out_length. The forms are
// tried in a fixed order (trailing indicator, leading indicator, null value, blank ASCII field),
// and the first one the definition uses decides alone.
int32_t dt_checknull(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length,
                     unsigned char** field) {
  const DTDescriptor* d = column->descriptor;
  const int32_t flen = column->field_length;
  auto is_null = [&](bool clear) {
    *out_length = -1;
    if (clear && buffer && buffer_length > 0) memset(buffer, 0, static_cast<size_t>(buffer_length));
    return 0;
  };
  *out_length = 0;
  if (d->null_flags & DT_NULL_TRAILING) {
    // The trailing indicator lies one byte behind the data, at index field_length, so the record
    // must hold field_length + 1 bytes here.
    if ((*field)[flen] == d->null_byte) return is_null(true);
    return 0;
  }
  if (d->null_flags & DT_NULL_LEADING) {
    if ((*field)[0] == d->null_byte) return is_null(false);
    // Only a field that is not NULL is moved on to its data. For a NULL the pointer stays on the
    // indicator byte.
    ++*field;
    return 0;
  }
  if (d->null_flags & DT_NULL_VALUE) {
    const unsigned char* f = *field;
    // A null value of another length than the field is taken as a fill byte: only its first byte
    // counts, and every field byte must equal it. With fill FF and a field of 4, FF FF FF FF is
    // NULL and FF FF FF 00 is not.
    if (d->null_value_length != flen) {
      if (flen < 1) return is_null(true);
      for (int32_t i = 0; i < flen; ++i)
        if (f[i] != d->null_value[0]) return 0;
      return is_null(true);
    }
    if (memcmp(f, d->null_value, static_cast<size_t>(flen)) == 0) return is_null(true);
    return 0;
  }
  if (d->storage_kind == DT_STORAGE_ASCII && (d->storage.ascii.flags & DT_ASCII_BLANK_NULL)) {
    const unsigned char* f = *field;
    // The scan ends at the first NUL, so a field that starts with NUL is NULL like one of nothing
    // but blanks, and bytes behind the NUL are not looked at.
    for (int32_t i = 0; i < flen && f[i]; ++i)
      if (f[i] != ' ') return 0;
    return is_null(true);
  }
  return 0;
}

// Counterpart of dt_checknull for puts. With *done at 0 the caller still has to store the value at
// *field, which may have moved past a leading indicator; with *done at 1 the null form is already
// complete.
int32_t dt_setnull(RDIColumn* column, Value* value, unsigned char** field, int32_t* done) {
  const DTDescriptor* d = column->descriptor;
  const int32_t flen = column->field_length;
  const bool nullable = (d->null_flags & DT_NULLABLE) != 0;
  *done = 0;
  // Identifier 999 takes this path whatever the value's null indicator says, so such a field is
  // marked as not NULL.
  if (value->null_indicator == 0 || d->identifier == 999) {
    if (nullable) {
      if (d->null_flags & DT_NULL_LEADING) {
        (*field)[0] = d->not_null_byte;
        ++*field;
      } else if (d->null_flags & DT_NULL_TRAILING) {
        (*field)[flen] = d->not_null_byte;
      }
    }
    return 0;
  }
  // A NULL gets the engine type that belongs to the column. Character and binary columns keep the
  // type the value came with.
  value_typeset(column->sql_type, value);
  // The column has no way to mark a NULL, so *done stays 0 and the caller goes on to store the
  // value.
  if (!nullable) return 0;
  if (d->null_flags & DT_NULL_LEADING) {
    (*field)[0] = d->null_byte;
    ++*field;
  }
  if (d->null_flags & DT_NULL_TRAILING) (*field)[flen] = d->null_byte;
  unsigned char* f = *field;
  const bool long_column = column->sql_type == -1 || column->sql_type == -4;
  const bool side_file = (d->sql_kind == DT_SQL_STRING || d->sql_kind == DT_SQL_BINARY) &&
                         (d->sql.binary.flags & 1);
  // For SQL types -1 and -4 (LONGVARCHAR and LONGVARBINARY) the field may hold the name of a side
  // file. Setting it to NULL removes that file, if side_file_allowed agrees, and clears the name
  // so that the record no longer points to it.
  if (long_column && side_file && (d->sql.binary.flags & 2)) {
    // The name may fill the whole field without a closing NUL, hence strnlen with the field length
    // as its limit.
    std::string name(reinterpret_cast<const char*>(f), strnlen(reinterpret_cast<const char*>(f), static_cast<size_t>(flen)));
    if (!name.empty() && tw::dt::side_file_allowed(column, name)) remove(name.c_str());
    memset(f, 0, static_cast<size_t>(flen));
    *done = 1;
    return 0;
  }
  // Writes what dt_checknull looks for: the whole null value when its length equals the field's,
  // else its first byte repeated over the field.
  if (d->null_flags & DT_NULL_VALUE) {
    memset(f, 0, static_cast<size_t>(flen));
    if (d->null_value_length == flen) memcpy(f, d->null_value, static_cast<size_t>(flen));
    else if (d->null_value_length > 0) memset(f, d->null_value[0], static_cast<size_t>(flen));
    *done = 1;
    return 0;
  }
  // Text columns leave *done at 0 so that the data bytes are still written: dt_char_ascii takes a
  // NULL as empty text and fills the field with padding. For other kinds the indicator is enough.
  if (d->sql_kind == DT_SQL_STRING) return 0;
  *done = 1;
  return 0;
}

int32_t dt_ascii_char(RDIColumn* column, char* buffer, int32_t buffer_length, int32_t* out_length,
                      const unsigned char* field, int32_t length) {
  const DTAsciiFormat& a = column->descriptor->storage.ascii;
  // One byte is kept back for the closing NUL, so longer text is cut without an error. The buffer
  // must have at least one byte, because the NUL is written even when the length drops to 0.
  if (length > buffer_length - 1) length = buffer_length - 1;
  if (length < 0) length = 0;
  memcpy(buffer, field, static_cast<size_t>(length));
  buffer[length] = '\0';
  // The order matters: unprintable bytes turn into blanks first, then the closing terminators go,
  // then the trim characters that stood before them, and last the blanks of a VARCHAR. Each step
  // sees the end the step before left.
  if (a.flags & DT_ASCII_REMOVE_UNPRINTABLE) dt_remove_unprintable(buffer, length);
  if (a.flags & DT_ASCII_TERMINATOR)
    while (length > 0 && buffer[length - 1] == a.terminator) --length;
  if (a.flags & DT_ASCII_TRIM_TRAILING) dt_trimtrailing(buffer, a.trim_characters, a.trim_count, &length);
  // VARCHAR loses its trailing blanks even without a trim flag, while other types keep them. "AB"
  // and two blanks gives length 2 for a VARCHAR and 4 for a CHAR when no trim flag is set.
  if (column->sql_type == SQL_VARCHAR)
    while (length > 0 && buffer[length - 1] == ' ') --length;
  buffer[length] = '\0';
  *out_length = length;
  return 0;
}

// The text is prepared in a work area and copied into the record at the end, so a 905 or 908
// leaves the field's bytes as they were. A NULL runs through the same steps as empty text.
int32_t dt_char_ascii(RDIColumn* column, Value* value, unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  const DTAsciiFormat& a = d->storage.ascii;
  DTContext* ctx = d->context;
  const int32_t flen = column->field_length;
  unsigned char* text = field;
  // The length prefix comes before the text and is not part of field_length: the record holds
  // encoded_length + field_length bytes for this field.
  if (a.flags & DT_ASCII_ENCODED_LENGTH) text += a.encoded_length;
  std::string s;  // a long value's text, gathered
  const char* source = "";
  size_t source_length = 0;
  const bool is_null = value->null_indicator != 0;
  if (column->sql_type == SQL_LONGVARCHAR) {
    if (!is_null) {
      if (value->type == 3) {
        // A long value fills the field up to its last byte however it comes,
        // and one that does not fit is refused with the limit it broke.
        s = value_text(value);
        if (static_cast<int32_t>(s.size()) > flen)
          return dterror(ctx, 908, static_cast<int32_t>(s.size()), flen, dt_column_name(column));
      } else {
        // Long data arrives in pieces through the engine.
        std::string piece(static_cast<size_t>(flen) + 1, '\0');
        // Only return code 1 asks for another piece. The size is tested after each piece, so the
        // gathered text never passes the limit by more than one piece before 908 ends the put.
        for (;;) {
          int32_t got = 0;
          int32_t rc = dtgetbuffer(ctx, value, piece.data(), flen + 1, &got);
          if (got <= 0) break;
          s.append(piece.data(), static_cast<size_t>(got));
          if (static_cast<int32_t>(s.size()) > flen)
            return dterror(ctx, 908, static_cast<int32_t>(s.size()), flen, dt_column_name(column));
          if (rc != 1) break;
        }
      }
    }
    source = s.data();
    source_length = s.size();
  } else if (!is_null) {
    source = value_text(value);
    source_length = strlen(source);
    // The length is tested before any trimming, so text that is too long only by its trailing
    // blanks is refused as well.
    if (source_length > static_cast<size_t>(flen)) return dterror(ctx, 905, dt_column_name(column));
  }
  // A key field of a start fits the stack: no allocation per start.
  char small[256];
  std::string large;
  char* work = small;
  // One byte more than the field leaves a NUL behind text that fills it. Fields of up to 255 bytes
  // use the stack buffer, longer ones the string.
  const size_t room = static_cast<size_t>(flen) + 1;
  if (room > sizeof small) {
    large.assign(room, '\0');
    work = large.data();
  } else {
    memset(small, 0, room);
  }
  memcpy(work, source, source_length);
  int32_t len = static_cast<int32_t>(source_length);
  // Case and trimming come before justification, since they fix the length that the padding is
  // worked out from.
  if (a.flags & DT_ASCII_CASE) dt_applycase(work, a.flags, len);
  if (a.flags & DT_ASCII_TRIM_LEADING)
    dt_trimleading(work, a.trim_characters, a.trim_count, a.padding, &len);
  if (a.flags & DT_ASCII_TRIM_TRAILING) dt_trimtrailing(work, a.trim_characters, a.trim_count, &len);
  if (len < flen) memset(work + len, 0, static_cast<size_t>(flen - len));
  if (a.flags & DT_ASCII_RIGHT) dt_rightjustify(work, a.flags, a.padding, a.terminator, len, flen);
  else dt_leftjustify(work, a.flags, a.padding, a.terminator, len, flen);
  memcpy(text, work, static_cast<size_t>(flen));
  if (a.flags & DT_ASCII_ENCODED_LENGTH) {
    // The prefix holds the length after trimming and without padding: "ABC" in a field of 10
    // stores 3. It is written in the prefix's own width and byte order.
    const uint32_t prefix = DT_FORMAT(a.encoded_length, a.byte_order, 0);
    convert_integer(ctx->native_int32, reinterpret_cast<const unsigned char*>(&len), prefix, field);
  }
  return 0;
}

// Each byte becomes 8 binary, 3 octal or 2 hexadecimal characters, and flag 4 wins over 0x20,
// which wins over 0x10. Byte A5 gives 10100101, 245, A5 or a5.
int32_t dt_binary_char(RDIColumn* column, char* buffer, int32_t buffer_length, int32_t* out_length,
                       const unsigned char* field, int32_t capacity) {
  (void)buffer_length;
  const uint32_t flags = column->descriptor->sql_kind == DT_SQL_STRING ? column->descriptor->sql.string.flags : 0;
  const int32_t flen = column->field_length;
  const int32_t group = (flags & 4) ? 8 : (flags & 0x20) ? 3 : 2;
  int32_t p = 0;
  // Only whole groups are written: with a capacity of 5, hexadecimal text stops after two bytes
  // and 4 characters. The closing NUL may land at index capacity.
  for (int32_t i = 0; i < flen && p + group <= capacity; ++i) {
    unsigned char b = field[i];
    if (flags & 4) {
      for (int bit = 7; bit >= 0; --bit) buffer[p++] = (b >> bit) & 1 ? '1' : '0';
    } else {
      snprintf(buffer + p, static_cast<size_t>(group) + 1, (flags & 0x20) ? "%03o" : (flags & 0x10) ? "%02X" : "%02x", b);
      p += group;
    }
  }
  buffer[p] = '\0';
  *out_length = p;
  return 0;
}

// Reverse of dt_binary_char, with the same flags in the same order. The text fills the field from
// its first byte and the rest stays zero. A text too long for the field gives 905 with the field
// already cleared.
int32_t dt_char_binary(RDIColumn* column, Value* value, unsigned char* field) {
  const DTDescriptor* d = column->descriptor;
  const uint32_t flags = d->sql_kind == DT_SQL_STRING ? d->sql.string.flags : 0;
  const int32_t flen = column->field_length;
  // The clearing is needed by the binary branch, which only sets the bits that are 1, and by texts
  // shorter than the field.
  memset(field, 0, static_cast<size_t>(flen));
  const char* t = value_text(value);
  const int32_t n = static_cast<int32_t>(strlen(t));
  if (flags & 4) {
    if (n > 8 * flen) return dterror(d->context, 905, dt_column_name(column));
    for (int32_t i = 0; i < n; ++i)
      if (t[i] == '1') field[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
  } else if (flags & 0x20) {
    if (n > 3 * flen) return dterror(d->context, 905, dt_column_name(column));
    for (int32_t i = 0; i + 2 < n + 2 && i < n; i += 3) {
      // Digits missing from the last group count as 0 on the right, so a lone "1" is read as 100
      // octal and stores 64.
      int d1 = t[i] - '0', d2 = i + 1 < n ? t[i + 1] - '0' : 0, d3 = i + 2 < n ? t[i + 2] - '0' : 0;
      field[i / 3] = static_cast<unsigned char>(64 * d1 + 8 * d2 + d3);
    }
  } else {
    if (n > 2 * flen) return dterror(d->context, 905, dt_column_name(column));
    for (int32_t i = 0; i < n; i += 2) {
      int hi = hex_digit(t[i]);
      // An odd last digit is the high half of its byte: "a" stores A0. Characters that are no
      // hexadecimal digit count as 0.
      int lo = i + 1 < n ? hex_digit(t[i + 1]) : 0;
      field[i / 2] = static_cast<unsigned char>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    }
  }
  return 0;
}

// Drops leading blanks and zeros, moves the rest to the front and ends the text at its first
// blank; what remains is filled with NUL. "0012 5" becomes "12", and a field of zeros becomes
// empty text. No NUL is written behind a text that still fills the length.
void dt_trim(char* text, int32_t length) {
  int32_t skip = 0;
  while (skip < length && (text[skip] == ' ' || text[skip] == '0')) ++skip;
  memmove(text, text + skip, static_cast<size_t>(length - skip));
  memset(text + length - skip, 0, static_cast<size_t>(skip));
  int32_t end = 0;
  while (end < length && text[end] != ' ' && text[end] != '\0') ++end;
  memset(text + end, 0, static_cast<size_t>(length - end));
}

// Reverses the order of the two-byte words and keeps the bytes inside each word: 01 02 03 04
// becomes 03 04 01 02. With an odd length the last byte stays where it is, and a length below 4
// changes nothing.
void word_swap(unsigned char* field, int32_t length) {
  for (int32_t i = 0, j = (length / 2 - 1) * 2; i < j; i += 2, j -= 2) {
    std::swap(field[i], field[j]);
    std::swap(field[i + 1], field[j + 1]);
  }
}

// Reverses the whole field. After word_swap on an even length the two together swap the bytes
// within each word: 01 02 03 04 ends as 02 01 04 03.
void byte_swap(unsigned char* field, int32_t length) {
  for (int32_t i = 0, j = length - 1; i < j; ++i, --j) std::swap(field[i], field[j]);
}

// The swap is its own inverse, so undoing it is a copy and the same swap again. The record's bytes
// stay as they are; source and destination must not overlap.
void word_unswap(unsigned char* destination, const unsigned char* field, int32_t length) {
  memcpy(destination, field, static_cast<size_t>(length));
  word_swap(destination, length);
}

void byte_unswap(unsigned char* destination, const unsigned char* field, int32_t length) {
  memcpy(destination, field, static_cast<size_t>(length));
  byte_swap(destination, length);
}

// Dates, times and timestamps come with two codes each, the older 9, 10, 11 and the newer 91, 92,
// 93, and both lead to the same engine type. Codes not listed leave the type alone, so text stays
// text.
void value_typeset(int32_t sql_type, Value* value) {
  switch (sql_type) {
    case 2: case 3: value->type = 10; break;
    case 4: case 5: case -6: value->type = 1; break;
    case 6: case 7: case 8: value->type = 2; break;
    case 9: case 91: value->type = 7; break;
    case 10: case 92: value->type = 8; break;
    case 11: case 93: value->type = 9; break;
    case -7: value->type = 4; break;
    case -5: value->type = 12; break;
    default: break;
  }
}

// Lower wins over upper and upper over mixed when several flags are set. Only the ASCII letters
// change, and the work ends at the first NUL.
void dt_applycase(char* text, uint32_t flags, int32_t length) {
  bool capital_pending = true;
  for (int32_t i = 0; i < length && text[i]; ++i) {
    char& c = text[i];
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (flags & DT_ASCII_LOWER) {
      if (upper) c = static_cast<char>(c + 32);
    } else if (flags & DT_ASCII_UPPER) {
      if (lower) c = static_cast<char>(c - 32);
    } else if (flags & DT_ASCII_MIXED) {
      if (upper || lower) {
        if (capital_pending && lower) c = static_cast<char>(c - 32);
        if (!capital_pending && upper) c = static_cast<char>(c + 32);
        // In mixed case the first letter and the first letter after a point are capitals; a blank
        // does not start a new one. "JOHN SMITH. ACME" becomes "John smith. Acme".
        capital_pending = false;
      } else if (c == '.') {
        capital_pending = true;
      }
    }
  }
}

// The terminator takes the last byte of the field, behind the padding and not right behind the
// text. A text that fills the field gets neither padding nor terminator.
void dt_leftjustify(char* text, uint32_t flags, char padding, char terminator, int32_t length,
                    int32_t field_length) {
  if (length >= field_length) return;
  memset(text + length, padding, static_cast<size_t>(field_length - length));
  if (flags & DT_ASCII_TERMINATOR) text[field_length - 1] = terminator;
}

// The terminator keeps the last byte and the text ends just before it: "AB" in a field of 6 with
// padding 0 and terminator ; becomes "000AB;". As on the left, a full field is left unchanged.
void dt_rightjustify(char* text, uint32_t flags, char padding, char terminator, int32_t length,
                     int32_t field_length) {
  if (length >= field_length) return;
  int32_t room = field_length;
  if (flags & DT_ASCII_TERMINATOR) {
    text[field_length - 1] = terminator;
    room = field_length - 1;
    if (length > room) length = room;
  }
  // The old and new places of the text can overlap, so it is moved with memmove, and the padding
  // follows only after the move.
  memmove(text + room - length, text, static_cast<size_t>(length));
  memset(text, padding, static_cast<size_t>(room - length));
}

// The text moves to the front and the bytes set free at the end get the padding: "00120" with 0 in
// the set becomes "120" and two padding bytes, length 3.
void dt_trimleading(char* text, const char* characters, int32_t count, char padding, int32_t* length) {
  int32_t n = 0;
  while (n < *length && in_set(text[n], characters, count)) ++n;
  if (n == 0) return;
  memmove(text, text + n, static_cast<size_t>(*length - n));
  memset(text + *length - n, padding, static_cast<size_t>(n));
  *length -= n;
}

// Only the count goes down; the trimmed bytes stay in the text. Callers must cut or overwrite
// them, as dt_ascii_char does with its last NUL.
void dt_trimtrailing(char* text, const char* characters, int32_t count, int32_t* length) {
  while (*length > 0 && in_set(text[*length - 1], characters, count)) --*length;
}

// The bytes are replaced by blanks and not taken out, so positions and length hold. Everything
// above 126 counts as unprintable, and the work ends at the first NUL.
void dt_remove_unprintable(char* text, int32_t length) {
  for (int32_t i = 0; i < length && text[i]; ++i)
    if (static_cast<unsigned char>(text[i]) < 33 || static_cast<unsigned char>(text[i]) > 126) text[i] = ' ';
}

void nts_to_asciinumeric(const DTAsciiFormat* a, const char* text, unsigned char* field,
                         int32_t field_length) {
  const uint32_t f = a->flags;
  const bool negative = text[0] == '-';
  if (negative) ++text;
  char sign = negative ? (a->negative_count > 0 ? a->negative_signs[0] : 0)
                       : (a->positive_count > 0 ? a->positive_signs[0] : 0);
  // A sign that is missing or blank takes up no byte in the field.
  const bool sign_usable = sign != 0 && sign != ' ';
  const bool overpunch = (f & DT_ASCII_OVERPUNCHED) != 0;
  std::string s;
  bool sign_in_front = false;
  if ((f & DT_ASCII_LEADING_SIGN) && !overpunch && sign_usable) {
    s += sign;
    sign_in_front = true;
  }
  const char* p = text;
  while (*p && *p != '.') s += *p++;
  if ((f & DT_ASCII_DECIMAL_POINT) && a->decimal_digits > 0) s += a->decimal_point;
  if (*p == '.') ++p;
  // Writes exactly decimal_digits places: missing ones become 0 and further ones are dropped
  // without rounding. "-1234.5" with two places, a leading sign and no stored point gives
  // "-123450".
  for (int i = 0; i < a->decimal_digits; ++i) s += *p ? *p++ : '0';
  if ((f & DT_ASCII_TRAILING_SIGN) && !overpunch && sign_usable) s += sign;
  if (static_cast<int32_t>(s.size()) > field_length) s.resize(static_cast<size_t>(field_length));
  // From here n is at most field_length, which the fill lengths below rely on.
  const int32_t n = static_cast<int32_t>(s.size());
  if (f & DT_ASCII_LEFT) {
    memcpy(field, s.data(), static_cast<size_t>(n));
    memset(field + n, a->padding, static_cast<size_t>(field_length - n));
  } else if ((f & DT_ASCII_SIGN_LEFT) && sign_in_front) {
    field[0] = static_cast<unsigned char>(s[0]);
    memset(field + 1, a->padding, static_cast<size_t>(field_length - n));
    memcpy(field + field_length - (n - 1), s.data() + 1, static_cast<size_t>(n - 1));
  } else {
    memset(field, a->padding, static_cast<size_t>(field_length - n));
    memcpy(field + field_length - n, s.data(), static_cast<size_t>(n));
  }
  // The sign shares a byte with the first or last digit, and positive numbers go through a table
  // too. A byte that is no digit, such as padding in front of a short number, becomes the table's
  // entry for 0.
  if (overpunch && field_length > 0) {
    unsigned char& b = (f & DT_ASCII_LEADING_SIGN) ? field[0] : field[field_length - 1];
    const char* table = negative ? a->overpunch_negative : a->overpunch_positive;
    b = static_cast<unsigned char>(b >= '0' && b <= '9' ? table[b - '0'] : table[0]);
  }
}

// The result points into work, either at its first byte or the one behind it, so it lives only as
// long as work does. The bytes beyond the field's length serve a minus sign, an inserted point and
// the NUL.
char* asciinumeric_to_nts(const DTAsciiFormat* a, int32_t field_length, const unsigned char* field,
                          char* work) {
  const uint32_t f = a->flags;
  char* p = work + 1;
  work[0] = ' ';
  memcpy(p, field, static_cast<size_t>(field_length));
  p[field_length] = '\0';
  p[field_length + 1] = '\0';
  int32_t len = field_length;
  bool negative = false;
  if (f & DT_ASCII_OVERPUNCHED) {
    if (len > 0) {
      char& b = (f & DT_ASCII_LEADING_SIGN) ? p[0] : p[len - 1];
      bool found = false;
      // The positive table is tried first, so a byte found in both tables reads as positive.
      for (int d = 0; d < 10 && !found; ++d)
        if (b == a->overpunch_positive[d]) { b = static_cast<char>('0' + d); found = true; }
      for (int d = 0; d < 10 && !found; ++d)
        if (b == a->overpunch_negative[d]) { b = static_cast<char>('0' + d); found = true; negative = true; }
    }
  } else if (f & (DT_ASCII_LEADING_SIGN | DT_ASCII_TRAILING_SIGN)) {
    const bool leading = (f & DT_ASCII_LEADING_SIGN) != 0;
    const bool defaults = (f & DT_ASCII_DEFAULT_SIGNS) != 0;
    // The whole field is searched because padding may stand outside the sign: from the front for a
    // leading sign, from the back for a trailing one. The first sign met decides.
    for (int32_t k = 0; k < len; ++k) {
      char& c = p[leading ? k : len - 1 - k];
      bool neg_sign = (a->negative_count > 0 && c == a->negative_signs[0]) || (defaults && c == '-');
      bool pos_sign = (a->positive_count > 0 && c == a->positive_signs[0]) || (defaults && c == '+');
      if (neg_sign) {
        // Either replacement disappears in dt_trim: a leading 0 or blank is skipped, and a
        // trailing blank ends the text.
        c = leading ? '0' : ' ';
        negative = true;
        break;
      }
      if (pos_sign) {
        c = ' ';
        break;
      }
    }
  }
  // Padding that is itself a point or a digit would pass the character filter further down, so it
  // is turned into blanks here.
  if (a->padding != ' ' && a->padding != '0') {
    if (f & DT_ASCII_LEFT) {
      for (int32_t i = len - 1; i >= 1 && p[i] == a->padding; --i) p[i] = ' ';
    } else {
      for (int32_t i = 0; i < len && p[i] == a->padding; ++i) p[i] = ' ';
    }
  }
  if (a->decimal_digits > 0) {
    if (f & DT_ASCII_DECIMAL_POINT) {
      if (a->decimal_point != '.') {
        char* last = nullptr;
        for (int32_t i = 0; i < len; ++i)
          if (p[i] == a->decimal_point) last = p + i;
        if (last) *last = '.';
      }
    } else {
      // A point before the last decimal_digits digits (none when there are fewer).
      int32_t seen = 0;
      for (int32_t i = len - 1; i >= 0; --i) {
        // Counts digits from the right and opens a gap in front of the one that completes the
        // places: "00012345" with two places becomes "000123.45", and "123.45" after dt_trim.
        if (p[i] >= '0' && p[i] <= '9' && ++seen == a->decimal_digits) {
          memmove(p + i + 1, p + i, static_cast<size_t>(len - i));
          p[i] = '.';
          ++len;
          p[len] = '\0';
          break;
        }
      }
    }
  }
  // What is neither digit nor point becomes a blank, and dt_trim then ends the number at the first
  // blank behind its digits: "12A4" reads as 12.
  for (int32_t i = 0; i < len; ++i)
    if (!(p[i] >= '0' && p[i] <= '9') && p[i] != '.') p[i] = ' ';
  dt_trim(p, len);
  if (negative) {
    *--p = '-';
  }
  return p;
}

}  // extern "C"
