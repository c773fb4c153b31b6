// Multi-precision integers of up to 2048 bits: signed magnitude in base
// 65536, least significant digit first. Every operation that could leave the
// 2048 bits, or divides by zero, answers DT_MPI_FAULT and leaves its operand
// unchanged instead of wrapping.
#ifndef TW_DATATYPES_DT_MPI_H
#define TW_DATATYPES_DT_MPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DT_MPI_DIGITS 128
#define DT_MPI_FAULT (-2)

typedef struct MpiValue {
  int32_t sign;     // 1 positive, -1 negative, 0 a zero produced by division
  int32_t length;   // digits in use
  uint16_t digits[DT_MPI_DIGITS];
} MpiValue;

void mpi_zero(MpiValue* a);
int32_t mpi_iszero(const MpiValue* a);
void mpi_copy(MpiValue* destination, const MpiValue* source);
void int_mpi(int32_t value, MpiValue* out);
// The value as a host integer; only the low 32 bits of the magnitude count.
int32_t mpi_int(const MpiValue* a);
// a += b, a -= b; 0 or DT_MPI_FAULT.
int32_t mpi_add(MpiValue* a, MpiValue* b);
int32_t mpi_subtract(MpiValue* a, MpiValue* b);
// |a| -= |b|, with |a| >= |b|.
void mpi_subtract_nosign(MpiValue* a, const MpiValue* b);
int32_t mpi_compare(const MpiValue* a, const MpiValue* b);
int32_t mpi_add_ushort(MpiValue* a, uint16_t n);
int32_t mpi_multiply_short(MpiValue* a, int32_t n);
int32_t mpi_multiply(MpiValue* a, const MpiValue* b);
int32_t mpi_square(MpiValue* a);
// a /= n, quotient truncated toward zero; the remainder (sign of a) in
// *remainder when it is given. 0, or DT_MPI_FAULT for n = 0.
int32_t mpi_divide_int(MpiValue* a, int32_t n, int32_t* remainder);
// a /= b truncated toward zero; DT_MPI_FAULT for a zero divisor.
int32_t mpi_divide(MpiValue* a, const MpiValue* b);
int32_t mpi_shiftleft(MpiValue* a, int32_t bits);
void mpi_shiftright(MpiValue* a, int32_t bits);
int32_t mpi_bits(const MpiValue* a);
// Decimal text ("+" or "-" allowed in front) into a value; DT_MPI_FAULT when
// it has more than 2048 bits.
int32_t nts_mpi(const char* text, MpiValue* out);
// The value as decimal text; its length, or -1 when it does not fit.
int32_t mpi_nts(const MpiValue* a, char* buffer, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
