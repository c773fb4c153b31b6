// Integer fields of any width and format word: conversions between formats,
// to and from decimal text, multi-precision values and the engine's numeric
// structure, and the operators that definitions apply on get and put.
//
// Format word: length in bits 16-31, byte order in bits 8-15 (2 little-endian,
// anything else big-endian), 0x01 signed, 0x10 sign bit inverted.
#ifndef TW_DATATYPES_DT_INTEGER_H
#define TW_DATATYPES_DT_INTEGER_H

#include <stdint.h>

#include <sqltypes.h>

#include "datatypes/dt_mpi.h"
#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DT_FORMAT_LENGTH(f) ((int32_t)((uint32_t)(f) >> 16))
#define DT_FORMAT(length, order, flags) \
  (((uint32_t)(length) << 16) | ((uint32_t)(order) << 8) | (uint32_t)(flags))

// Fault of an operator: a division by zero, INT_MIN / -1, a result outside
// the operand's range or a shift count outside 0-31.
#define DT_ARITHMETIC_FAULT (-3)

int32_t convert_integer(uint32_t source_format, const unsigned char* source,
                        uint32_t destination_format, unsigned char* destination);
// DT_MPI_FAULT when the field is wider than 2048 bits.
int32_t format_to_mpi(uint32_t format, const unsigned char* field, MpiValue* out);
void mpi_to_format(const MpiValue* value, uint32_t format, unsigned char* field);

int32_t string_to_int(const char* text, int32_t length);
// Returns whether the text is negative.
int32_t nts_to_int(const char* text, int32_t* out);
int32_t nts_to_mpi(const char* text, MpiValue* out);
// Decimal text into a field; 0, or DT_MPI_FAULT when the text has more than
// 2048 bits.
int32_t nts_to_integer(DTContext* context, uint32_t format, unsigned char* field, const char* text);

int32_t int_to_nts(int32_t value, char* buffer, int32_t buffer_length, int32_t no_sign);
// Consumes the value.
int32_t mpi_to_nts(MpiValue* value, char* buffer, int32_t buffer_length, int32_t no_sign);
int32_t integer_to_nts(DTContext* context, uint32_t format, const unsigned char* field,
                       int32_t buffer_length, char* buffer, int32_t no_sign);

// Operators: 0 with the result in *result (bytes keep their low 8 bits), or
// DT_ARITHMETIC_FAULT / DT_MPI_FAULT with the operand unchanged. An unknown
// operator character changes nothing.
int32_t byte_operator(uint8_t value, const DTOperator* op, uint8_t* result);
int32_t int_operator(int32_t value, const DTOperator* op, int32_t* result);
int32_t mpi_operator(DTContext* context, MpiValue* value, const DTOperator* op);

int32_t numeric_to_integer(const SQL_NUMERIC_STRUCT* numeric, uint32_t format, unsigned char* field);
// Precision and scale come from the column's information record when it has one.
int32_t integer_to_numeric(uint32_t format, const unsigned char* field, const struct RDIColumn* column,
                           SQL_NUMERIC_STRUCT* out);

#ifdef __cplusplus
}

#include <bit>
#include <cstring>

// The value of a field of 1 to 8 bytes in any byte order and sign form, the
// number convert_integer and format_to_mpi give, without their byte-by-byte
// loops (a column read per row takes it); false (nothing set) for an
// unsigned 8-byte value above INT64_MAX or another width.
inline bool plain_integer_value(uint32_t format, const unsigned char* field, int64_t* out) {
  const int32_t length = DT_FORMAT_LENGTH(format);
  if (length < 1 || length > 8) return false;
  uint64_t u = 0;
  const bool little = ((format >> 8) & 0xff) == 2;
  if (length == 2 || length == 4 || length == 8) {
    // One load and at most one byte swap for the usual widths.
    const bool swap = little != (std::endian::native == std::endian::little);
    if (length == 2) {
      uint16_t w;
      std::memcpy(&w, field, 2);
      u = swap ? __builtin_bswap16(w) : w;
    } else if (length == 4) {
      uint32_t w;
      std::memcpy(&w, field, 4);
      u = swap ? __builtin_bswap32(w) : w;
    } else {
      std::memcpy(&u, field, 8);
      if (swap) u = __builtin_bswap64(u);
    }
  } else if (little) {
    for (int32_t k = length - 1; k >= 0; --k) u = (u << 8) | field[k];
  } else {
    for (int32_t k = 0; k < length; ++k) u = (u << 8) | field[k];
  }
  const int32_t top = 8 * length - 1;
  if (format & 0x10) u ^= uint64_t{1} << top;  // the sign bit stored inverted
  const bool sign_bit = ((u >> top) & 1) != 0;
  if (sign_bit && !(format & 0x01) && length == 8) return false;
  if (sign_bit && (format & 0x01) && length < 8) u |= ~uint64_t{0} << (top + 1);
  *out = static_cast<int64_t>(u);
  return true;
}

// Writes v into a field of 1 to 8 bytes of the format: the bytes
// convert_integer gives from a host integer, for a v the field holds (the
// caller checks that).
inline void store_plain_integer(uint32_t format, int64_t v, unsigned char* field) {
  const int32_t length = DT_FORMAT_LENGTH(format);
  uint64_t u = static_cast<uint64_t>(v);
  if (format & 0x10) u ^= uint64_t{1} << (8 * length - 1);
  if (((format >> 8) & 0xff) == 2) {
    for (int32_t k = 0; k < length; ++k, u >>= 8) field[k] = static_cast<unsigned char>(u);
  } else {
    for (int32_t k = length - 1; k >= 0; --k, u >>= 8) field[k] = static_cast<unsigned char>(u);
  }
}
#endif

#endif
