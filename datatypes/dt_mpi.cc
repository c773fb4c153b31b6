// Multi-precision integer arithmetic in signed magnitude, base 65536.
#include "datatypes/dt_mpi.h"

#include <string.h>

namespace {

// Does big-integer arithmetic with plain digit loops over a sign and a magnitude. The signed
// operations work out the sign and leave the digits to the magnitude helpers, and decimal text is
// read and written through multiplying, adding and dividing by small numbers. Results are trimmed
// of leading zero digits, because comparison decides by length before it looks at a digit.
// Addition and multiplication build their result in a copy and store it after the last capacity
// check, so a fault leaves the operand as it was.
void normalise(MpiValue* a) {
  while (a->length > 0 && a->digits[a->length - 1] == 0) --a->length;
}

// Compares magnitudes.
int compare_magnitude(const MpiValue* a, const MpiValue* b) {
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  for (int32_t i = a->length - 1; i >= 0; --i)
    if (a->digits[i] != b->digits[i]) return a->digits[i] < b->digits[i] ? -1 : 1;
  return 0;
}

// |a| += |b|; DT_MPI_FAULT when the sum leaves the capacity.
int32_t add_magnitude(MpiValue* a, const MpiValue* b) {
  MpiValue r = *a;
  uint32_t carry = 0;
  int32_t n = a->length > b->length ? a->length : b->length;
  for (int32_t i = 0; i < n; ++i) {
    // The largest sum is 65535 + 65535 + 1 = 131071, so the carry is 0 or 1.
    uint32_t s = carry + (i < a->length ? a->digits[i] : 0u) + (i < b->length ? b->digits[i] : 0u);
    r.digits[i] = static_cast<uint16_t>(s);
    carry = s >> 16;
  }
  r.length = n;
  if (carry) {
    if (n >= DT_MPI_DIGITS) return DT_MPI_FAULT;
    r.digits[r.length++] = static_cast<uint16_t>(carry);
  }
  *a = r;
  return 0;
}

}  // namespace

extern "C" {

void mpi_zero(MpiValue* a) {
  memset(a, 0, sizeof(*a));
  a->sign = 1;
}

// Tests the digits rather than the length or sign, so an untrimmed or negative zero counts as zero
// too.
int32_t mpi_iszero(const MpiValue* a) {
  for (int32_t i = 0; i < a->length; ++i)
    if (a->digits[i]) return 0;
  return 1;
}

void mpi_copy(MpiValue* destination, const MpiValue* source) { *destination = *source; }

void int_mpi(int32_t value, MpiValue* out) {
  mpi_zero(out);
  // Negating as unsigned keeps INT_MIN in range: its magnitude 0x80000000 becomes the digits 0 and
  // 0x8000.
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  out->sign = value < 0 ? -1 : 1;
  out->digits[0] = static_cast<uint16_t>(m);
  out->digits[1] = static_cast<uint16_t>(m >> 16);
  out->length = 2;
  normalise(out);
}

int32_t mpi_int(const MpiValue* a) {
  uint32_t m = (a->length > 0 ? a->digits[0] : 0u) | (a->length > 1 ? static_cast<uint32_t>(a->digits[1]) << 16 : 0u);
  return static_cast<int32_t>(a->sign < 0 ? 0u - m : m);
}

void mpi_subtract_nosign(MpiValue* a, const MpiValue* b) {
  int32_t borrow = 0;
  for (int32_t i = 0; i < a->length; ++i) {
    // A digit that falls below zero borrows from the next: 3 - 5 gives -2, stored as 65534 with a
    // borrow of 1.
    int32_t d = static_cast<int32_t>(a->digits[i]) - (i < b->length ? b->digits[i] : 0) - borrow;
    borrow = d < 0;
    a->digits[i] = static_cast<uint16_t>(d + (borrow ? 65536 : 0));
  }
  normalise(a);
}

int32_t mpi_add(MpiValue* a, MpiValue* b) {
  int32_t sa = a->sign < 0 ? -1 : 1, sb = b->sign < 0 ? -1 : 1;
  if (sa == sb) {
    if (add_magnitude(a, b) != 0) return DT_MPI_FAULT;
    a->sign = sa;
    return 0;
  }
  // With unlike signs the smaller magnitude is taken from the larger, whose sign wins: 5 + (-8)
  // computes 8 - 5 and stores -3. The second case works in a copy because b must keep its value.
  int c = compare_magnitude(a, b);
  if (c == 0) {
    mpi_zero(a);
  } else if (c > 0) {
    mpi_subtract_nosign(a, b);
    a->sign = sa;
  } else {
    MpiValue r = *b;
    mpi_subtract_nosign(&r, a);
    r.sign = sb;
    *a = r;
  }
  return 0;
}

int32_t mpi_subtract(MpiValue* a, MpiValue* b) {
  int32_t saved = b->sign;
  // Subtracts by adding b with its sign turned for the moment, so a and b must be separate
  // objects.
  b->sign = b->sign < 0 ? 1 : -1;
  int32_t rc = mpi_add(a, b);
  b->sign = saved;
  return rc;
}

int32_t mpi_compare(const MpiValue* a, const MpiValue* b) {
  bool za = mpi_iszero(a), zb = mpi_iszero(b);
  if (za && zb) return 0;
  // Zero gets a sign of its own here, so it sorts between negatives and positives whatever its
  // sign field says.
  int32_t sa = za ? 0 : (a->sign < 0 ? -1 : 1);
  int32_t sb = zb ? 0 : (b->sign < 0 ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  int c = compare_magnitude(a, b);
  return sa < 0 ? -c : c;
}

// Adds to the magnitude and ignores the sign: -5 with 3 becomes -8.
int32_t mpi_add_ushort(MpiValue* a, uint16_t n) {
  MpiValue b;
  mpi_zero(&b);
  b.digits[0] = n;
  b.length = n ? 1 : 0;
  return add_magnitude(a, &b);
}

int32_t mpi_multiply_short(MpiValue* a, int32_t n) {
  // The limit keeps each step within 32 bits: 65535 * 65535 plus a carry of at most 65535 is below
  // 2^32.
  if (n < -65535 || n > 65535) return DT_MPI_FAULT;
  MpiValue r = *a;
  uint32_t m = static_cast<uint32_t>(n < 0 ? -n : n);
  uint32_t carry = 0;
  for (int32_t i = 0; i < r.length; ++i) {
    uint32_t p = r.digits[i] * m + carry;
    r.digits[i] = static_cast<uint16_t>(p);
    carry = p >> 16;
  }
  if (carry) {
    if (r.length >= DT_MPI_DIGITS) return DT_MPI_FAULT;
    r.digits[r.length++] = static_cast<uint16_t>(carry);
  }
  normalise(&r);
  if (n < 0) r.sign = r.sign < 0 ? 1 : -1;
  *a = r;
  return 0;
}

int32_t mpi_multiply(MpiValue* a, const MpiValue* b) {
  MpiValue r;
  mpi_zero(&r);
  // A product of m and n digits has m + n or m + n - 1 digits, so one digit over capacity may
  // still fit; the exact test follows once the product is trimmed.
  if (a->length + b->length > DT_MPI_DIGITS + 1) return DT_MPI_FAULT;
  uint32_t wide[2 * DT_MPI_DIGITS + 1] = {};
  for (int32_t i = 0; i < a->length; ++i) {
    uint32_t carry = 0;
    for (int32_t j = 0; j < b->length; ++j) {
      // The worst case, 65535 * 65535 + 65535 + 65535, is exactly 2^32 - 1, so this cannot
      // overflow.
      uint32_t p = static_cast<uint32_t>(a->digits[i]) * b->digits[j] + wide[i + j] + carry;
      wide[i + j] = p & 0xffff;
      carry = p >> 16;
    }
    wide[i + b->length] += carry;
  }
  int32_t n = a->length + b->length;
  while (n > 0 && wide[n - 1] == 0) --n;
  if (n > DT_MPI_DIGITS) return DT_MPI_FAULT;
  for (int32_t i = 0; i < n; ++i) r.digits[i] = static_cast<uint16_t>(wide[i]);
  r.length = n;
  r.sign = ((a->sign < 0) != (b->sign < 0)) ? -1 : 1;
  *a = r;
  return 0;
}

int32_t mpi_square(MpiValue* a) {
  MpiValue b = *a;
  return mpi_multiply(a, &b);
}

int32_t mpi_divide_int(MpiValue* a, int32_t n, int32_t* remainder) {
  if (n == 0) return DT_MPI_FAULT;
  // Widened before negating so that INT_MIN has a magnitude.
  uint64_t d = n < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
  uint64_t rest = 0;
  for (int32_t i = a->length - 1; i >= 0; --i) {
    // The rest is smaller than d, so each quotient digit fits 16 bits. Dividing -7 by 2 gives -3
    // with remainder -1.
    uint64_t cur = (rest << 16) | a->digits[i];
    a->digits[i] = static_cast<uint16_t>(cur / d);
    rest = cur % d;
  }
  int32_t sign_a = a->sign < 0 ? -1 : 1;
  normalise(a);
  if (remainder) *remainder = static_cast<int32_t>(sign_a < 0 ? -static_cast<int64_t>(rest) : static_cast<int64_t>(rest));
  a->sign = a->length == 0 ? 0 : sign_a * (n < 0 ? -1 : 1);
  return 0;
}

int32_t mpi_bits(const MpiValue* a) {
  int32_t n = a->length;
  while (n > 0 && a->digits[n - 1] == 0) --n;
  if (n == 0) return 0;
  int32_t top = 0;
  for (uint32_t d = a->digits[n - 1]; d; d >>= 1) ++top;
  // 65536 has the digits 0 and 1, which gives 16 * 1 + 1 = 17 bits.
  return 16 * (n - 1) + top;
}

int32_t mpi_shiftleft(MpiValue* a, int32_t bits) {
  if (bits <= 0 || mpi_iszero(a)) return 0;
  if (mpi_bits(a) + bits > 16 * DT_MPI_DIGITS) return DT_MPI_FAULT;
  MpiValue r;
  mpi_zero(&r);
  r.sign = a->sign;
  // A shift by 20 moves one whole digit and 4 bits, so each source digit is spread over two
  // neighbours.
  int32_t whole = bits / 16, part = bits % 16;
  for (int32_t i = a->length - 1; i >= 0; --i) {
    uint32_t v = static_cast<uint32_t>(a->digits[i]) << part;
    if (i + whole + 1 < DT_MPI_DIGITS) r.digits[i + whole + 1] |= static_cast<uint16_t>(v >> 16);
    r.digits[i + whole] |= static_cast<uint16_t>(v);
  }
  r.length = a->length + whole + 1 > DT_MPI_DIGITS ? DT_MPI_DIGITS : a->length + whole + 1;
  normalise(&r);
  *a = r;
  return 0;
}

void mpi_shiftright(MpiValue* a, int32_t bits) {
  if (bits <= 0) return;
  int32_t whole = bits / 16, part = bits % 16;
  // Shifting out every digit leaves zero but keeps the sign. Otherwise the magnitude is truncated,
  // so -5 shifted by 1 is -2, not -3.
  if (whole >= a->length) {
    int32_t sign = a->sign;
    mpi_zero(a);
    a->sign = sign;
    return;
  }
  // Going upwards in place works because a step reads only digits that have not been overwritten
  // yet.
  for (int32_t i = 0; i < a->length - whole; ++i) {
    uint32_t v = a->digits[i + whole];
    if (i + whole + 1 < a->length) v |= static_cast<uint32_t>(a->digits[i + whole + 1]) << 16;
    a->digits[i] = static_cast<uint16_t>(v >> part);
  }
  for (int32_t i = a->length - whole; i < a->length; ++i) a->digits[i] = 0;
  a->length -= whole;
  normalise(a);
}

int32_t mpi_divide(MpiValue* a, const MpiValue* b) {
  if (mpi_iszero(b)) return DT_MPI_FAULT;
  // Shift-and-subtract long division on the magnitudes.
  MpiValue quotient, rest, divisor = *b;
  mpi_zero(&quotient);
  mpi_zero(&rest);
  divisor.sign = 1;
  // Takes the dividend's bits from the top. For 13 / 3 the bits are 1101: the rest becomes 1, then
  // 3, where 3 is subtracted and quotient bit 2 is set, then 0 and 1, leaving quotient 4.
  for (int32_t bit = mpi_bits(a) - 1; bit >= 0; --bit) {
    // The rest never has more bits than have been taken from the dividend so far, so this shift
    // stays within capacity and its answer needs no check.
    mpi_shiftleft(&rest, 1);
    if ((a->digits[bit / 16] >> (bit % 16)) & 1) {
      // A zero rest has length 0 even after the shift, and its first digit would not count without
      // this.
      if (rest.length == 0) rest.length = 1;
      rest.digits[0] |= 1;
    }
    if (compare_magnitude(&rest, &divisor) >= 0) {
      mpi_subtract_nosign(&rest, &divisor);
      if (quotient.length <= bit / 16) quotient.length = bit / 16 + 1;
      quotient.digits[bit / 16] |= static_cast<uint16_t>(1u << (bit % 16));
    }
  }
  normalise(&quotient);
  quotient.sign = quotient.length == 0 ? 0 : ((a->sign < 0) != (b->sign < 0)) ? -1 : 1;
  *a = quotient;
  return 0;
}

int32_t nts_mpi(const char* text, MpiValue* out) {
  mpi_zero(out);
  int32_t sign = 1;
  if (*text == '-') {
    sign = -1;
    ++text;
  } else if (*text == '+') {
    ++text;
  }
  // Groups of four digits from the left: value × 10000 + group; the last
  // group is scaled by its own length.
  size_t n = strlen(text);
  // "1234567" becomes 1234, then 1234 * 1000 + 567. The characters are taken as digits unchecked,
  // and empty text gives zero.
  for (size_t i = 0; i < n; i += 4) {
    size_t len = n - i < 4 ? n - i : 4;
    int32_t group = 0, scale = 1;
    for (size_t k = 0; k < len; ++k) {
      group = group * 10 + (text[i + k] - '0');
      scale *= 10;
    }
    if (mpi_multiply_short(out, scale) != 0 || mpi_add_ushort(out, static_cast<uint16_t>(group)) != 0)
      return DT_MPI_FAULT;
  }
  out->sign = sign;
  return 0;
}

int32_t mpi_nts(const MpiValue* a, char* buffer, int32_t length) {
  if (length < 2) return -1;
  char digits[16 * DT_MPI_DIGITS];  // 2048 bits need 617 decimal digits
  int32_t n = 0;
  MpiValue v = *a;
  v.sign = 1;
  // Digits come out lowest first, four per division: 70000 gives 0000 and then 7000, and dropping
  // the zeros at the end leaves 00007 to be written backwards. The loop runs at least once, so
  // zero prints as "0".
  do {
    int32_t r = 0;
    mpi_divide_int(&v, 10000, &r);
    for (int k = 0; k < 4; ++k) {
      digits[n++] = static_cast<char>('0' + r % 10);
      r /= 10;
    }
  } while (!mpi_iszero(&v));
  while (n > 1 && digits[n - 1] == '0') --n;
  bool negative = a->sign < 0 && !mpi_iszero(a);
  int32_t total = n + (negative ? 1 : 0);
  // One byte is kept for the terminator, and on failure the buffer has not been touched.
  if (total > length - 1) return -1;
  int32_t p = 0;
  if (negative) buffer[p++] = '-';
  while (n > 0) buffer[p++] = digits[--n];
  buffer[p] = '\0';
  return p;
}

}  // extern "C"
