// Numeric structures, float layouts and packed forms.
#include "datatypes/dt_numeric.h"

#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "datatypes/dt_integer.h"
#include "storagedriver/driver_records.h"

namespace {

// Converts numbers between SQL numeric structures, decimal text, floating-point layouts described
// by bit ranges, and packed decimal fields. The numeric structure routines rest on adding,
// multiplying and dividing by a single byte, carried through the value from byte to byte. Float
// conversion moves sign, exponent and mantissa separately, using the two bit-range helpers for the
// first two. The packed routines build their result in temporary strings before copying it out,
// and the base-100 form uses the same complement step for reading and writing, since applying it
// twice restores the bytes.
uint32_t get_bits(const unsigned char* bytes, uint32_t range) {
  uint32_t b = DT_RANGE_BYTE(range), low = DT_RANGE_LOW(range), n = DT_RANGE_BITS(range);
  return (bytes[b] >> low) & ((1u << n) - 1);
}

// Replaces only the bits of the range and drops value bits that lie above it, so a caller may pass
// a number that still holds higher parts.
void put_bits(unsigned char* bytes, uint32_t range, uint32_t value) {
  uint32_t b = DT_RANGE_BYTE(range), low = DT_RANGE_LOW(range), n = DT_RANGE_BITS(range);
  uint32_t mask = ((1u << n) - 1) << low;
  bytes[b] = static_cast<unsigned char>((bytes[b] & ~mask) | ((value << low) & mask));
}

bool in_list(uint8_t nibble, const uint8_t* list, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == nibble) return true;
  return false;
}

// Undoes or applies the complement of a negative packed decimal: the
// exponent byte inverted, the digit bytes inverted (ONESCOMP) or
// complemented in base 100.
void complement_decimal(const DTPackedFormat* packed, unsigned char* field, int32_t length) {
  if (length < 1) return;
  field[0] = static_cast<unsigned char>(~field[0]);
  if (packed->flags & DT_PACKED_ONESCOMP) {
    for (int32_t i = 1; i < length; ++i) field[i] = static_cast<unsigned char>(~field[i]);
  } else {
    // Starts behind the exponent byte, which has its own inversion above.
    cmp100(field + 1, length - 1);
  }
}

}  // namespace

extern "C" {

int32_t numeric_zero(const SQL_NUMERIC_STRUCT* n) {
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i)
    if (n->val[i]) return 0;
  return 1;
}

// Adds at the low end and carries upwards until no carry is left: 255 + 1 becomes the bytes 0 and
// 1. A carry out of the top byte answers 3 and leaves the number unchanged.
int32_t numeric_addc(SQL_NUMERIC_STRUCT* n, uint8_t byte) {
  SQL_NUMERIC_STRUCT r = *n;
  unsigned carry = byte;
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN && carry; ++i) {
    unsigned v = r.val[i] + carry;
    r.val[i] = static_cast<SQLCHAR>(v);
    carry = v >> 8;
  }
  if (carry) return 3;
  *n = r;
  return 0;
}

int32_t numeric_multiplyc(SQL_NUMERIC_STRUCT* n, uint8_t byte) {
  SQL_NUMERIC_STRUCT r = *n;
  unsigned carry = 0;
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    // At most 255 * 255 + 254, so the carry fits a byte again. A carry left after the top byte
    // means the product does not fit, and the number stays as it was.
    unsigned v = r.val[i] * static_cast<unsigned>(byte) + carry;
    r.val[i] = static_cast<SQLCHAR>(v);
    carry = v >> 8;
  }
  if (carry) return 3;
  *n = r;
  return 0;
}

// Divides in place from the top byte down and returns the remainder. For 300 / 10 the bytes from
// the top are 1 and 44: 1 gives 0 with rest 1, then 256 + 44 gives 30 with rest 0. A zero divisor
// answers -1 without a change.
int32_t numeric_dividec(SQL_NUMERIC_STRUCT* n, uint8_t divisor) {
  if (divisor == 0) return -1;
  unsigned rest = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
    unsigned cur = (rest << 8) | n->val[i];
    n->val[i] = static_cast<SQLCHAR>(cur / divisor);
    rest = cur % divisor;
  }
  return static_cast<int32_t>(rest);
}

// Stores the value as an integer scaled by ten to the power of scale, so "12.5" with scale 2
// becomes 1250. The sign is 1 for positive and 0 for negative.
int32_t nts_to_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int32_t precision, int32_t scale) {
  memset(out, 0, sizeof(*out));
  out->sign = 1;
  if (*text == '-') {
    out->sign = 0;
    ++text;
  } else if (*text == '+') {
    ++text;
  }
  out->precision = static_cast<SQLCHAR>(precision);
  out->scale = static_cast<SQLSCHAR>(scale);
  int32_t digits = 0;
  while (text[digits] && text[digits] != '.' && text[digits] != ' ') ++digits;
  const char* p = text;
  int32_t keep = precision - scale;
  // Only the lowest precision - scale integer digits are kept: "12345.6" with precision 4 and
  // scale 2 continues from "45" and ends as 4560.
  if (digits > keep) p += digits - (keep > 0 ? keep : 0);
  bool fault = false;
  for (; p < text + digits; ++p)
    fault |= numeric_multiplyc(out, 10) != 0 || numeric_addc(out, static_cast<uint8_t>(*p - '0')) != 0;
  const char* f = text + digits;
  if (*f == '.') ++f;
  // Runs exactly scale times. A short fraction is filled with zeros, a longer one is cut without
  // rounding, and a character that is not a digit counts as 0.
  for (int32_t i = 0; i < scale; ++i) {
    uint8_t d = 0;
    if (*f >= '0' && *f <= '9') d = static_cast<uint8_t>(*f++ - '0');
    else if (*f) ++f;
    fault |= numeric_multiplyc(out, 10) != 0 || numeric_addc(out, d) != 0;
  }
  if (fault) {
    // After a failed step the remaining digits have still been applied, so the value means nothing
    // and is cleared.
    memset(out->val, 0, sizeof(out->val));
    return 3;
  }
  return 0;
}

int32_t numeric_to_nts(const SQL_NUMERIC_STRUCT* numeric, char* buffer, int32_t buffer_length,
                       int32_t* out_length) {
  // Works on a copy because the digits are obtained by dividing the value down to zero. The scale
  // is not applied: 1250 with scale 2 is written as "1250". A zero value produces no digits.
  SQL_NUMERIC_STRUCT v = *numeric;
  int32_t p = 0;
  if (v.sign == 0 && p < buffer_length - 1) buffer[p++] = '-';
  int32_t start = p;
  while (!numeric_zero(&v) && p < buffer_length - 1) buffer[p++] = static_cast<char>('0' + numeric_dividec(&v, 10));
  // The digits were produced lowest first; the swap starts behind the minus sign.
  for (int32_t i = start, j = p - 1; i < j; ++i, --j) std::swap(buffer[i], buffer[j]);
  if (buffer_length > 0) buffer[p] = '\0';
  if (out_length) *out_length = p;
  return 0;
}

// Sets mantissa bits in the destination but never clears them, so the destination must be zeroed
// before the call.
void float_to_float(const DTFloatFormat* s, const DTFloatFormat* d, const unsigned char* source,
                    unsigned char* destination) {
  uint32_t sign = get_bits(source, s->sign_range);
  // From here 1 means negative, however the source stores it. Whether exponent and mantissa are
  // complemented may depend on that sign, separately for each layout.
  if (s->flags & DT_FLOAT_SIGN_INVERTED) sign ^= 1;
  const bool negative = sign == 1;
  const bool src_comp = (negative && (s->flags & DT_FLOAT_NEGATIVE_COMPLEMENTED)) ||
                        (!negative && (s->flags & DT_FLOAT_POSITIVE_COMPLEMENTED));
  const bool dst_comp = (negative && (d->flags & DT_FLOAT_NEGATIVE_COMPLEMENTED)) ||
                        (!negative && (d->flags & DT_FLOAT_POSITIVE_COMPLEMENTED));
  int64_t e = 0;
  int n = 0;
  for (int32_t i = 0; i < s->exponent_count; ++i) {
    e = (e << DT_RANGE_BITS(s->exponent_ranges[i])) | get_bits(source, s->exponent_ranges[i]);
    n += static_cast<int>(DT_RANGE_BITS(s->exponent_ranges[i]));
  }
  // Undoes the complement within the n exponent bits: with 8 bits, 1 becomes 255. The mask keeps 0
  // at 0 instead of 256.
  if (src_comp) e = ((int64_t{1} << n) - e) & ((int64_t{1} << n) - 1);
  // Moves the exponent from one excess to the other, such as 130 with excess 127 to 1026 with
  // excess 1023. A zero exponent is left alone so that a zero value stays zero.
  if (e != 0) e = e - s->excess + d->excess;
  int m = 0;
  for (int32_t i = 0; i < d->exponent_count; ++i) m += static_cast<int>(DT_RANGE_BITS(d->exponent_ranges[i]));
  // For an exponent of 0 this gives 2^m, whose lower m bits are zero, so zeros are written.
  if (dst_comp) e = (int64_t{1} << m) - e;
  // The last range holds the lowest bits, so the ranges are filled backwards while the exponent is
  // shifted down.
  for (int32_t i = d->exponent_count - 1; i >= 0; --i) {
    put_bits(destination, d->exponent_ranges[i], static_cast<uint32_t>(e));
    e >>= DT_RANGE_BITS(d->exponent_ranges[i]);
  }
  put_bits(destination, d->sign_range, (d->flags & DT_FLOAT_SIGN_INVERTED) ? sign ^ 1 : sign);
  // Mantissa bits, most significant first, from range to range.
  const bool invert = src_comp != dst_comp;
  int32_t di = 0, dbit = d->mantissa_count > 0 ? static_cast<int32_t>(DT_RANGE_BITS(d->mantissa_ranges[0])) - 1 : -1;
  // Ends when either side runs out of bits: a narrower destination loses the low mantissa bits
  // without rounding, and a wider one keeps its remaining bits as they were.
  for (int32_t si = 0; si < s->mantissa_count && di < d->mantissa_count; ++si) {
    uint32_t r = s->mantissa_ranges[si];
    for (int32_t bit = static_cast<int32_t>(DT_RANGE_BITS(r)) - 1; bit >= 0 && di < d->mantissa_count; --bit) {
      uint32_t v = (source[DT_RANGE_BYTE(r)] >> (DT_RANGE_LOW(r) + static_cast<uint32_t>(bit))) & 1u;
      if (invert) v ^= 1;
      uint32_t dr = d->mantissa_ranges[di];
      if (v) destination[DT_RANGE_BYTE(dr)] |= static_cast<unsigned char>(1u << (DT_RANGE_LOW(dr) + static_cast<uint32_t>(dbit)));
      if (--dbit < 0 && ++di < d->mantissa_count)
        dbit = static_cast<int32_t>(DT_RANGE_BITS(d->mantissa_ranges[di])) - 1;
    }
  }
}

// Handles short plain decimals with one division and leaves everything else, such as exponents or
// long digit strings, to strtod.
double text_to_double(const char* text) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t digits = 0;
  int32_t significant = 0, decimals = 0;
  bool any = false, point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') {
      any = true;
      if (point) ++decimals;
      // Leading zeros do not count, so "0.001" has one significant digit and three decimals.
      if (digits != 0 || *p != '0') ++significant;
      digits = digits * 10 + static_cast<uint64_t>(*p - '0');
      // Integers of up to 15 digits and powers of ten up to 1e22 are exact in a double, so the
      // single division below is correctly rounded. Beyond these limits that no longer holds.
      if (significant > 15 || decimals > 22) return strtod(text, nullptr);
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // strtod reads its locale's radix character, which need not be the point.
  if (!any || (*p != '\0' && *p != ' ') || (point && strcmp(nl_langinfo(RADIXCHAR), ".") != 0))
    return strtod(text, nullptr);
  // "12.50" arrives as 1250 with two decimals and gives 1250 / 100 = 12.5.
  const double v = static_cast<double>(digits) / kPowers[decimals];
  return negative ? -v : v;
}

int32_t dbl_to_nts(double value, char* buffer, int32_t buffer_length, int32_t flag, int32_t decimals) {
  (void)flag;
  if (buffer_length < 1) return 0;
  // Text that does not fit is cut but still terminated, and the answer is 0 either way.
  snprintf(buffer, static_cast<size_t>(buffer_length), "%.*f", decimals < 0 ? 0 : decimals, value);
  return 0;
}

// Collects the digit nibbles, then sets the point and the sign. With two decimal digits and D
// listed as negative, the bytes 12 3D become "-1.23". The text buffer must hold 35 bytes, since
// longer output is cut to 34 characters.
int32_t packednumeric_to_nts(DTContext* context, const DTPackedFormat* packed, int32_t flen,
                             const unsigned char* field, char* text) {
  (void)context;
  const int32_t kText = 35;
  std::string digits;
  bool negative = false;
  int32_t sign_byte = -1;
  if (packed->flags & DT_PACKED_SIGNED) {
    // Searches from the end because padding may follow the sign; bytes behind the one found are
    // ignored.
    for (int32_t i = flen - 1; i >= 1; --i) {
      uint8_t low = field[i] & 0x0f;
      if (in_list(low, packed->positive_nibbles, packed->positive_count)) {
        sign_byte = i;
        break;
      }
      if (in_list(low, packed->negative_nibbles, packed->negative_count)) {
        sign_byte = i;
        negative = true;
        break;
      }
    }
  }
  auto add = [&](uint8_t nibble, bool always) {
    // Nibbles above 9 are not digits and are skipped. Leading zeros are dropped unless the caller
    // insists.
    if (nibble > 9) return;
    if (nibble == 0 && digits.empty() && !always) return;
    digits += static_cast<char>('0' + nibble);
  };
  const int32_t end = sign_byte < 0 ? flen : sign_byte;
  for (int32_t i = 0; i < end; ++i) {
    add(field[i] >> 4, false);
    add(field[i] & 0x0f, false);
  }
  // The sign shares its byte with the last digit, which is kept even when it is 0 so that a zero
  // still has a digit.
  if (sign_byte >= 0 && !(packed->flags & DT_PACKED_SIGN_ONLY)) add(field[sign_byte] >> 4, true);
  const int32_t d = packed->decimal_digits;
  if (d > 0) {
    if (static_cast<int32_t>(digits.size()) >= d) {
      digits.insert(digits.size() - static_cast<size_t>(d), 1, '.');
    } else {
      // With fewer digits than decimals, zeros fill the gap: 5 with three decimals becomes ".005".
      digits.insert(0, static_cast<size_t>(d) - digits.size(), '0');
      digits.insert(0, 1, '.');
    }
  }
  std::string out;
  if (negative) out += '-';
  out += digits;
  if (digits.empty()) out.assign(1, '0');
  if (static_cast<int32_t>(out.size()) > kText - 1) out.resize(kText - 1);
  memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

// Writes text as packed digits, or passes it on when the format is the base-100 one. The field is
// changed only after the sign and the digit count have been accepted.
int32_t nts_to_packednumeric(RDIColumn* column, const DTPackedFormat* packed, const char* text,
                             unsigned char* field, int32_t flen) {
  if (packed->flags & DT_PACKED_DECIMAL) {
    if (nts_to_packeddecimal(packed, text, field, flen) != 0)
      return dterror(column->descriptor->context, 2009, text, dt_column_name(column), flen);
    return 0;
  }
  DTContext* ctx = column->descriptor->context;
  const bool is_signed = (packed->flags & DT_PACKED_SIGNED) != 0;
  const bool sign_only = (packed->flags & DT_PACKED_SIGN_ONLY) != 0;
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (negative && (!is_signed || packed->negative_count == 0))
    return dterror(ctx, 2010, dt_column_name(column));
  std::string digits;
  while (*p && *p != '.') digits += *p++;
  if (*p == '.') ++p;
  // Brings the fraction to exactly decimal_digits, padding with zeros or cutting, because the
  // field stores no point.
  for (int i = 0; i < packed->decimal_digits; ++i) digits += (*p >= '0' && *p <= '9') ? *p++ : '0';
  const uint8_t* list = negative ? packed->negative_nibbles : packed->positive_nibbles;
  // A signed format may list no nibble for this sign; then none is written.
  const bool write_sign = is_signed && (negative ? packed->negative_count : packed->positive_count) > 0;
  // A sign byte of its own leaves the digits one byte less.
  const int32_t capacity = sign_only && is_signed ? 2 * (flen - 1) : 2 * flen - (is_signed ? 1 : 0);
  // In three bytes, a signed format has room for 5 digits, or 4 when the sign takes a byte.
  // Leading zeros in the text count too.
  if (static_cast<int32_t>(digits.size()) > capacity) {
    char cap[16];
    snprintf(cap, sizeof(cap), "%d", capacity);
    return dterror(ctx, 2009, text, dt_column_name(column), capacity);
  }
  std::string nibbles;
  for (char c : digits) nibbles += static_cast<char>((c >= '0' && c <= '9') ? c - '0' : 0);
  if (write_sign && !sign_only) nibbles += static_cast<char>(list[0] & 0x0f);
  // An odd count gets a zero in front so the sign stays in the low half of the last byte: 45 with
  // sign D becomes 04 5D.
  if (nibbles.size() % 2) nibbles.insert(nibbles.begin(), '\0');
  std::string bytes;
  for (size_t i = 0; i < nibbles.size(); i += 2)
    bytes += static_cast<char>((nibbles[i] << 4) | nibbles[i + 1]);
  if (write_sign && sign_only) bytes += static_cast<char>(list[0] & 0x0f);
  if (static_cast<int32_t>(bytes.size()) > flen) bytes.resize(static_cast<size_t>(flen));
  memset(field, 0, static_cast<size_t>(flen));
  // Right-aligned formats have their zero padding in front, the others behind.
  const size_t at = (packed->flags & DT_PACKED_RIGHT) ? static_cast<size_t>(flen) - bytes.size() : 0;
  memcpy(field + at, bytes.data(), bytes.size());
  return 0;
}

// The first byte is a base-100 exponent plus 192, and each later byte holds two decimal digits.
// The bytes 193, 12, 50 have exponent 1, so the point follows the first pair: "12.50", trimmed to
// "12.5".
int32_t packeddecimal_to_nts(const DTPackedFormat* packed, const unsigned char* field, char* text,
                             int32_t flen) {
  std::string out;
  if (flen < 1 || field[0] == 0 || field[0] == 128) {
    strcpy(text, "0");
    return 0;
  }
  std::string bytes(reinterpret_cast<const char*>(field), static_cast<size_t>(flen));
  int32_t e;
  if (field[0] >= 128) {
    e = field[0] - 192;
  } else {
    out += '-';
    // Negatives are turned back in a copy, so the field itself stays unchanged.
    complement_decimal(packed, reinterpret_cast<unsigned char*>(bytes.data()), flen);
    e = static_cast<unsigned char>(bytes[0]) - 192;
  }
  if (e < 1) {
    out += '.';
    // Each step below zero stands for one pair of zeros after the point: exponent -1 with the byte
    // 5 gives ".0005".
    for (int32_t i = e; i < 0; ++i) out += "00";
  }
  int32_t count = flen - 1;
  while (count > 0 && count > e && bytes[static_cast<size_t>(count)] == 0) --count;
  bool point = e < 1;
  for (int32_t i = 0; i < count; ++i) {
    unsigned v = static_cast<unsigned char>(bytes[static_cast<size_t>(i) + 1]);
    // Only the first integer pair drops its leading zero; later pairs need both digits.
    if (i == 0 && e > 0 && v < 10) out += static_cast<char>('0' + v);
    else {
      out += static_cast<char>('0' + v / 10 % 10);
      out += static_cast<char>('0' + v % 10);
    }
    if (e > 0 && i == e - 1 && i + 1 < count) {
      out += '.';
      point = true;
    }
  }
  // Without a point the trailing zeros are part of the integer, and stripping them would turn 100
  // into 1.
  if (point)
    while (!out.empty() && out.back() == '0') out.pop_back();
  if (out.empty() || out == "-" || out == "." || out == "-.") out.assign(1, '0');
  memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

// Builds exponent and digit pairs in a temporary copy, so a refused number leaves the field
// untouched. "-12.5" in three bytes becomes 193, 12, 50 and then, in the base-100 complement, 62,
// 87, 50.
int32_t nts_to_packeddecimal(const DTPackedFormat* packed, const char* text, unsigned char* field,
                             int32_t flen) {
  auto skip = [&]() {
    while (*text == ' ' || *text == '0' || *text == '\t') ++text;
  };
  skip();
  const bool negative = *text == '-';
  if (negative) {
    ++text;
    skip();
  }
  std::string integer;
  while (*text && *text != '.') integer += *text++;
  if (*text == '.') ++text;
  std::string fraction = text;
  const int32_t n = static_cast<int32_t>(integer.size());
  const int32_t int_bytes = (n + 1) / 2;
  // The exponent occupies one byte, leaving flen - 1 for the integer pairs. Only the integer part
  // can fail here; a fraction that is too long is cut.
  if (int_bytes > flen - 1) return DT_ARITHMETIC_FAULT;
  auto digit = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
  std::string out(static_cast<size_t>(flen), '\0');
  size_t k = 1;
  size_t i = 0;
  // An odd first digit takes a byte alone so that the pairs line up with the point: 123 becomes 1
  // and 23.
  if (n % 2) out[k++] = static_cast<char>(digit(integer[i++]));
  for (; i < integer.size(); i += 2) out[k++] = static_cast<char>(10 * digit(integer[i]) + digit(integer[i + 1]));
  int32_t skipped = 0;
  size_t f = 0;
  // Without an integer part, leading pairs of zeros lower the exponent instead of using up bytes:
  // ".0005" skips one pair and is stored as 191 and 5.
  if (n == 0)
    while (f + 1 < fraction.size() && fraction[f] == '0' && fraction[f + 1] == '0') {
      f += 2;
      ++skipped;
    }
  for (; f < fraction.size() && k < out.size(); f += 2) {
    int tens = digit(fraction[f]);
    // A lone last digit is the tens of its pair, so ".5" is stored as 50.
    int units = f + 1 < fraction.size() ? digit(fraction[f + 1]) : 0;
    out[k++] = static_cast<char>(10 * tens + units);
  }
  out[0] = static_cast<char>(192 + int_bytes - skipped);
  // Tested on the stored pairs, so "-0" and fractions cut down to nothing are written as zero and
  // not complemented.
  bool all_zero = true;
  for (size_t j = 1; j < out.size(); ++j) all_zero &= out[j] == 0;
  if (all_zero) out[0] = static_cast<char>(128);  // zero, between the negatives and the positives
  else if (negative) complement_decimal(packed, reinterpret_cast<unsigned char*>(out.data()), flen);
  memcpy(field, out.data(), static_cast<size_t>(flen));
  return 0;
}

// Subtracts the digit pairs from a power of 100: 12, 50 becomes 87, 50, as 10000 - 1250 = 8750.
// The last non-zero byte is taken from 100 and those before it from 99, while trailing zeros, or a
// number that is all zeros, stay as they are.
void cmp100(unsigned char* bytes, int32_t length) {
  int32_t i = length - 1;
  while (i >= 0 && bytes[i] == 0) --i;
  if (i < 0) return;
  bytes[i] = static_cast<unsigned char>(100 - bytes[i]);
  for (--i; i >= 0; --i) bytes[i] = static_cast<unsigned char>(99 - bytes[i]);
}

}  // extern "C"
