// Integer formats: conversions between widths, byte orders and sign forms,
// decimal text, multi-precision values and numeric structures; operators.
#include "datatypes/dt_integer.h"

#include <limits.h>
#include <string.h>

#include "storagedriver/driver_records.h"

namespace {

// An integer format unpacked. The inverted form has the top bit of its most significant byte
// flipped, so in one signed byte 0 is stored as 80 and -1 as 7F.
struct Field {
  int32_t length;
  bool little;
  bool is_signed;
  bool inverted;
};

Field field_of(uint32_t format) {
  // The second byte of the format gives the byte order: 2 is little-endian and every other value
  // counts as big-endian. Bit 0 marks signed formats and bit 0x10 inverted ones.
  return Field{DT_FORMAT_LENGTH(format), ((format >> 8) & 0xff) == 2, (format & 1) != 0,
               (format & 0x10) != 0};
}

// Byte k counted from the least significant end.
unsigned char& at(unsigned char* p, const Field& f, int32_t k) {
  return f.little ? p[k] : p[f.length - 1 - k];
}
unsigned char at(const unsigned char* p, const Field& f, int32_t k) {
  return f.little ? p[k] : p[f.length - 1 - k];
}

// Byte k with the sign-bit inversion undone on the most significant byte.
unsigned char plain(const unsigned char* p, const Field& f, int32_t k) {
  unsigned char b = at(p, f, k);
  if (f.inverted && k == f.length - 1) b ^= 0x80;
  return b;
}

// The sign is read after the inversion is undone. Unsigned fields and fields of length 0 are never
// negative.
bool negative(const unsigned char* p, const Field& f) {
  return f.is_signed && f.length > 0 && (plain(p, f, f.length - 1) & 0x80) != 0;
}

// Flipping the bit twice restores it, so plain undoes what this does. It must run after the plain
// bytes are in place.
void apply_inversion(unsigned char* p, const Field& f) {
  if (f.inverted && f.length > 0) at(p, f, f.length - 1) ^= 0x80;
}

// Two's complement of `length` little-endian bytes in place.
void negate(unsigned char* bytes, int32_t length) {
  // The carry starts at 1 for the one added after the bits are flipped: 00 01 (256) becomes 00 FF
  // (-256).
  unsigned carry = 1;
  for (int32_t i = 0; i < length; ++i) {
    unsigned v = static_cast<unsigned char>(~bytes[i]) + carry;
    bytes[i] = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
}

// Writes a little-endian magnitude with its sign into a field of the format.
void magnitude_to_field(const unsigned char* magnitude, int32_t magnitude_length, bool is_negative,
                        const Field& f, unsigned char* field) {
  memset(field, 0, static_cast<size_t>(f.length));
  // A negative number has no form in an unsigned field, which is left at zero.
  if (is_negative && !f.is_signed) return;
  for (int32_t k = 0; k < f.length; ++k) {
    unsigned char b = k < magnitude_length ? magnitude[k] : 0;
    // Magnitude bytes beyond the field are dropped without an error: 258 in a one-byte field
    // stores 2.
    at(field, f, k) = is_negative ? static_cast<unsigned char>(~b) : b;
  }
  // Adds the one that completes the two's complement, in the field's own byte order. For -5 in two
  // big-endian bytes, 00 05 was flipped to FF FA and now becomes FF FB.
  if (is_negative) {
    unsigned carry = 1;
    for (int32_t k = 0; k < f.length && carry; ++k) {
      unsigned v = at(field, f, k) + carry;
      at(field, f, k) = static_cast<unsigned char>(v);
      carry = v >> 8;
    }
  }
  apply_inversion(field, f);
}

}  // namespace

extern "C" {

// Widening fills with the sign and narrowing drops the high bytes, and the result is 0 either way.
// FF FE (-2, signed big-endian) becomes FE FF FF FF in four little-endian bytes. The two fields
// must not overlap, since bytes are written while others are still to be read.
int32_t convert_integer(uint32_t source_format, const unsigned char* source,
                        uint32_t destination_format, unsigned char* destination) {
  Field s = field_of(source_format), d = field_of(destination_format);
  bool neg = negative(source, s);
  // A negative source is stored as 0 in an unsigned destination.
  if (neg && !d.is_signed) {
    memset(destination, 0, static_cast<size_t>(d.length));
  } else {
    for (int32_t k = 0; k < d.length; ++k)
      at(destination, d, k) = k < s.length ? plain(source, s, k) : (neg ? 0xff : 0x00);
  }
  apply_inversion(destination, d);
  return 0;
}

int32_t format_to_mpi(uint32_t format, const unsigned char* field, MpiValue* out) {
  Field f = field_of(format);
  mpi_zero(out);
  unsigned char bytes[2 * DT_MPI_DIGITS];
  // Bytes above the capacity must be sign fill, else the value does not fit.
  bool neg = negative(field, f);
  for (int32_t k = 2 * DT_MPI_DIGITS; k < f.length; ++k)
    if (plain(field, f, k) != (neg ? 0xff : 0x00)) return DT_MPI_FAULT;
  int32_t n = f.length < 2 * DT_MPI_DIGITS ? f.length : 2 * DT_MPI_DIGITS;
  for (int32_t k = 0; k < n; ++k) bytes[k] = plain(field, f, k);
  if (neg) {
    negate(bytes, n);
    // Low bytes of zero under sign fill: the magnitude is 2^(8n), which
    // needs one bit more than the capacity.
    bool zero = true;
    for (int32_t k = 0; k < n; ++k) zero &= bytes[k] == 0;
    if (zero) return DT_MPI_FAULT;
  }
  // Two bytes make one 16-bit digit, the lower byte first: 34 12 gives 0x1234. The bits are ORed
  // in, which relies on mpi_zero having cleared the digits.
  for (int32_t k = 0; k < n; ++k)
    out->digits[k / 2] |= static_cast<uint16_t>(bytes[k] << (k % 2 ? 8 : 0));
  // Rounds up so that an odd byte count keeps its last half digit. High zero digits are then
  // stripped, which leaves zero with length 0 and sign 1.
  out->length = (n + 1) / 2;
  while (out->length > 0 && out->digits[out->length - 1] == 0) --out->length;
  out->sign = neg ? -1 : 1;
  return 0;
}

// A value wider than the field keeps only its low bytes, and nothing reports the loss. Callers
// that need a range check must make it before.
void mpi_to_format(const MpiValue* value, uint32_t format, unsigned char* field) {
  Field f = field_of(format);
  unsigned char magnitude[2 * DT_MPI_DIGITS];
  for (int32_t i = 0; i < value->length; ++i) {
    magnitude[2 * i] = static_cast<unsigned char>(value->digits[i]);
    magnitude[2 * i + 1] = static_cast<unsigned char>(value->digits[i] >> 8);
  }
  bool neg = value->sign < 0 && !mpi_iszero(value);
  magnitude_to_field(magnitude, 2 * value->length, neg, f, field);
}

// Reads a counted text from its right end, so no NUL is needed. Characters that are no digit add
// nothing but keep their place: "1 2" gives 102.
int32_t string_to_int(const char* text, int32_t length) {
  static const int32_t int_scaling[] = {1, 10, 100, 1000, 10000, 100000, 1000000,
                                        10000000, 100000000, 1000000000};
  if (length > 10) length = 10;
  uint32_t v = 0;
  for (int32_t k = 0; k < length; ++k) {
    char c = text[length - 1 - k];
    if (c >= '0' && c <= '9') v += static_cast<uint32_t>(c - '0') * static_cast<uint32_t>(int_scaling[k]);
  }
  return static_cast<int32_t>(v);
}

// The result tells whether the text was negative and is not an error code. The text should be
// whole digits after an optional minus, as characters are not tested, and larger numbers wrap at
// 32 bits.
int32_t nts_to_int(const char* text, int32_t* out) {
  bool neg = *text == '-';
  if (neg) ++text;
  uint32_t v = 0;
  for (; *text; ++text) v = v * 10 + static_cast<uint32_t>(*text - '0');
  *out = static_cast<int32_t>(neg ? 0u - v : v);
  return neg ? 1 : 0;
}

int32_t nts_to_mpi(const char* text, MpiValue* out) {
  bool neg = *text == '-';
  if (neg) ++text;
  mpi_zero(out);
  for (; *text; ++text) {
    if (mpi_multiply_short(out, 10) != 0) return DT_MPI_FAULT;
    int32_t digit = *text - '0';
    if (digit >= 0) {
      // A character below '0' goes in as a negative digit, which matches the arithmetic of
      // nts_to_int: "1." gives 10 - 2 = 8 in both.
      if (mpi_add_ushort(out, static_cast<uint16_t>(digit)) != 0) return DT_MPI_FAULT;
    } else {
      MpiValue d;
      int_mpi(digit, &d);
      if (mpi_add(out, &d) != 0) return DT_MPI_FAULT;
    }
  }
  // The sign is set last because the digits are added up as a positive number.
  out->sign = neg ? -out->sign : out->sign;
  return 0;
}

int32_t nts_to_integer(DTContext* context, uint32_t format, unsigned char* field, const char* text) {
  // The machine's own int skips the multi-precision route. It wraps on overflow, while the other
  // route returns DT_MPI_FAULT once the number passes the capacity of an MpiValue.
  if (format == context->native_int32) {
    int32_t v;
    nts_to_int(text, &v);
    memcpy(field, &v, sizeof(v));
    return 0;
  }
  MpiValue m;
  if (nts_to_mpi(text, &m) != 0) return DT_MPI_FAULT;
  mpi_to_format(&m, format, field);
  return 0;
}

namespace {

// Right-aligns digits in the first n - 1 bytes, then moves them to the start.
void finish_text(char* buffer, int32_t buffer_length, int32_t start) {
  int32_t len = buffer_length - 1 - start;
  // Clearing everything behind the moved digits also supplies the closing NUL.
  memmove(buffer, buffer + start, static_cast<size_t>(len));
  memset(buffer + len, 0, static_cast<size_t>(buffer_length - len));
}

}  // namespace

int32_t int_to_nts(int32_t value, char* buffer, int32_t buffer_length, int32_t no_sign) {
  if (buffer_length < 1) return 0;
  int32_t p = buffer_length - 1;
  buffer[p] = '\0';
  // The magnitude is taken unsigned, since the smallest int has no positive counterpart. Its text
  // needs a buffer of 12 bytes with sign and NUL.
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    buffer[--p] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m && p > 0);
  if (value < 0 && !no_sign && p > 0) buffer[--p] = '-';
  finish_text(buffer, buffer_length, p);
  return 0;
}

// The value is used up: each division by 10 is done in place and yields the next digit from the
// right. Callers that still need it must pass a copy.
int32_t mpi_to_nts(MpiValue* value, char* buffer, int32_t buffer_length, int32_t no_sign) {
  if (buffer_length < 1) return 0;
  // The sign is read before the divisions reduce the value to zero.
  bool neg = value->sign < 0 && !mpi_iszero(value);
  int32_t p = buffer_length - 1;
  buffer[p] = '\0';
  do {
    int32_t r = 0;
    mpi_divide_int(value, 10, &r);
    buffer[--p] = static_cast<char>('0' + (r < 0 ? -r : r));
  } while (!mpi_iszero(value) && p > 0);
  if (neg && !no_sign && p > 0) buffer[--p] = '-';
  finish_text(buffer, buffer_length, p);
  return 0;
}

int32_t integer_to_nts(DTContext* context, uint32_t format, const unsigned char* field,
                       int32_t buffer_length, char* buffer, int32_t no_sign) {
  if (format == context->native_int32) {
    int32_t v;
    memcpy(&v, field, sizeof(v));
    return int_to_nts(v, buffer, buffer_length, no_sign);
  }
  MpiValue m;
  if (format_to_mpi(format, field, &m) != 0) return DT_MPI_FAULT;
  return mpi_to_nts(&m, buffer, buffer_length, no_sign);
}

// The work is done in int and the low 8 bits are kept, so 250 + 10 stores 4. The operator :
// subtracts the other way round: byte 3 with operand 10 gives 7. On division by zero *result is
// not written.
int32_t byte_operator(uint8_t value, const DTOperator* op, uint8_t* result) {
  int32_t x = value, v = op->value, r = x;
  switch (op->op) {
    case '+': r = x + v; break;
    case '-': r = x - v; break;
    case ':': r = v - x; break;
    case '*': r = static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(v)); break;
    case '/':
      if (v == 0) return DT_ARITHMETIC_FAULT;
      r = x / v;
      break;
    case '%':
      if (v == 0) return DT_ARITHMETIC_FAULT;
      r = v == -1 ? 0 : x % v;
      break;
    // Shift counts outside 0 to 31 give 0 here, while int_operator refuses them.
    case '<': r = (v < 0 || v > 31) ? 0 : static_cast<int32_t>(static_cast<uint32_t>(x) << v); break;
    case '>': r = (v < 0 || v > 31) ? 0 : x >> v; break;
    case '&': r = x & v; break;
    case '|': r = x | v; break;
    case '^': r = x ^ v; break;
    default: break;
  }
  *result = static_cast<uint8_t>(r & 0xff);
  return 0;
}

// Computes in 64 bits, where a sum or product of two 32-bit numbers always fits, and refuses a
// result outside the int range at the end. *result is written only on success.
int32_t int_operator(int32_t value, const DTOperator* op, int32_t* result) {
  int64_t x = value, v = op->value, r = x;
  switch (op->op) {
    case '+': r = x + v; break;
    case '-': r = x - v; break;
    case ':': r = v - x; break;
    case '*': r = x * v; break;
    case '/':
      if (v == 0) return DT_ARITHMETIC_FAULT;
      r = x / v;  // INT_MIN / -1 leaves the range and is refused below
      break;
    case '%':
      if (v == 0) return DT_ARITHMETIC_FAULT;
      r = v == -1 ? 0 : x % v;
      break;
    case '<':
      if (v < 0 || v > 31) return DT_ARITHMETIC_FAULT;
      // The shift is the exception to the range test: bits pushed out at the top are lost and the
      // result is always an int.
      r = static_cast<int32_t>(static_cast<uint32_t>(value) << v);
      break;
    case '>':
      if (v < 0 || v > 31) return DT_ARITHMETIC_FAULT;
      r = value >> v;
      break;
    case '&': r = value & op->value; break;
    case '|': r = value | op->value; break;
    case '^':
      // Here ^ keeps the last v decimal digits and is not the exclusive or of byte_operator: 12345
      // with 2 gives 45, and -12345 gives -45. Counts outside 0 to 9 leave the value as it is.
      if (v >= 0 && v <= 9) {
        int64_t p = 1;
        for (int64_t i = 0; i < v; ++i) p *= 10;
        r = x % p;
      }
      break;
    default: break;
  }
  if (r < INT32_MIN || r > INT32_MAX) return DT_ARITHMETIC_FAULT;
  *result = static_cast<int32_t>(r);
  return 0;
}

int32_t mpi_operator(DTContext* context, MpiValue* value, const DTOperator* op) {
  (void)context;
  // All work is done on a copy, so a failed operation leaves the caller's value unchanged.
  MpiValue v, r = *value;
  int_mpi(op->value, &v);
  int32_t rc = 0;
  switch (op->op) {
    case '+': rc = mpi_add(&r, &v); break;
    case '-': rc = mpi_subtract(&r, &v); break;
    case ':':
      // The difference is formed in the operand, as the operand is what the value is subtracted
      // from, and then moved to r for the common ending.
      rc = mpi_subtract(&v, &r);
      r = v;
      break;
    case '*': rc = mpi_multiply(&r, &v); break;
    case '/':
      if (op->value > 0 && op->value < 65536) rc = mpi_divide_int(&r, op->value, nullptr);
      else rc = mpi_divide(&r, &v);
      break;
    case '<': rc = op->value < 0 ? DT_ARITHMETIC_FAULT : mpi_shiftleft(&r, op->value); break;
    case '>':
      if (op->value < 0) rc = DT_ARITHMETIC_FAULT;
      else mpi_shiftright(&r, op->value);
      break;
    case '^': {
      // The last v decimal digits: x - (x / 10^v) * 10^v.
      MpiValue p, q = r;
      int_mpi(1, &p);
      for (int32_t i = 0; i < op->value && rc == 0; ++i) rc = mpi_multiply_short(&p, 10);
      // For 12345 and 2, q goes from 123 to 12300 and 45 remains. A negative count leaves the
      // value alone, and a power of ten beyond the capacity ends in the multiplication's error.
      if (rc == 0 && op->value >= 0) {
        rc = mpi_divide(&q, &p);
        if (rc == 0) rc = mpi_multiply(&q, &p);
        if (rc == 0) rc = mpi_subtract(&r, &q);
      }
      break;
    }
    default: break;
  }
  if (rc != 0) return rc;
  *value = r;
  return 0;
}

// The structure holds a little-endian magnitude with sign 1 for positive and 0 for negative. The
// scale is not applied: 12.34 with scale 2 is stored as 1234.
int32_t numeric_to_integer(const SQL_NUMERIC_STRUCT* numeric, uint32_t format, unsigned char* field) {
  magnitude_to_field(numeric->val, SQL_MAX_NUMERIC_LEN, numeric->sign == 0, field_of(format), field);
  return 0;
}

int32_t integer_to_numeric(uint32_t format, const unsigned char* field, const RDIColumn* column,
                           SQL_NUMERIC_STRUCT* out) {
  Field f = field_of(format);
  memset(out, 0, sizeof(*out));
  // Precision and scale only label the result and the value is not scaled by them. Without a
  // column or its info both stay 0.
  if (column && column->info) {
    out->precision = static_cast<SQLCHAR>(column->info->type_info.precision);
    out->scale = static_cast<SQLSCHAR>(column->info->type_info.scale);
  }
  bool neg = negative(field, f);
  for (int32_t k = 0; k < SQL_MAX_NUMERIC_LEN; ++k) out->val[k] = k < f.length ? plain(field, f, k) : 0;
  // Only the field's own bytes are negated; the zeros above them would turn into FF. FE FF (-2 in
  // two bytes) becomes 02 00 and the bytes above stay 0.
  if (neg) negate(out->val, f.length < SQL_MAX_NUMERIC_LEN ? f.length : SQL_MAX_NUMERIC_LEN);
  out->sign = neg ? 0 : 1;
  return 0;
}

}  // extern "C"
