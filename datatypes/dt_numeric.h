// Numbers in three further shapes: the engine's 16-byte numeric structure,
// floating-point values in any bit layout, and packed forms (binary-coded
// decimal digits with sign nibbles, and base-100 packed decimal with an
// exponent byte), with their conversions to and from decimal text.
#ifndef TW_DATATYPES_DT_NUMERIC_H
#define TW_DATATYPES_DT_NUMERIC_H

#include <stdint.h>

#include <sqltypes.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t numeric_zero(const SQL_NUMERIC_STRUCT* numeric);
// value += byte, value *= byte: 0, or 3 on overflow (the value is then unchanged).
int32_t numeric_addc(SQL_NUMERIC_STRUCT* numeric, uint8_t byte);
int32_t numeric_multiplyc(SQL_NUMERIC_STRUCT* numeric, uint8_t byte);
// value /= divisor; the remainder, or -1 (nothing changed) for divisor 0.
int32_t numeric_dividec(SQL_NUMERIC_STRUCT* numeric, uint8_t divisor);
// Decimal text into a numeric of that precision and scale: excess integer
// digits are skipped, fraction digits beyond the scale cut. 0, or 3 when the
// digits kept do not fit the 16 bytes (the structure is then cleared).
int32_t nts_to_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int32_t precision, int32_t scale);
// The unscaled value as text ("-" in front when negative); a zero gives no digits.
int32_t numeric_to_nts(const SQL_NUMERIC_STRUCT* numeric, char* buffer, int32_t buffer_length,
                       int32_t* out_length);

// Copies a float from one layout into another; destination zeroed by the caller.
void float_to_float(const DTFloatFormat* source_layout, const DTFloatFormat* destination_layout,
                    const unsigned char* source, unsigned char* destination);
int32_t dbl_to_nts(double value, char* buffer, int32_t buffer_length, int32_t flag, int32_t decimals);
// The double strtod reads from the text. A sign, at most 15 significant
// digits with at most 22 after the point, then the end or a blank, is
// computed at once (the quotient of two exact doubles is the correctly
// rounded decimal, as strtod's); every other text goes to strtod.
double text_to_double(const char* text);

// Packed digits to text (35 bytes); the sign nibble decides the sign.
int32_t packednumeric_to_nts(DTContext* context, const DTPackedFormat* packed, int32_t field_length,
                             const unsigned char* field, char* text);
// Text into packed digits: 0, or 3 after 2010 (a negative value for a field
// without a negative sign) or 2009 (more digits than the field holds).
int32_t nts_to_packednumeric(struct RDIColumn* column, const DTPackedFormat* packed, const char* text,
                             unsigned char* field, int32_t field_length);
int32_t packeddecimal_to_nts(const DTPackedFormat* packed, const unsigned char* field, char* text,
                             int32_t field_length);
// 0, or DT_ARITHMETIC_FAULT when the integer part needs more digit bytes
// than the field holds (nothing is stored then).
int32_t nts_to_packeddecimal(const DTPackedFormat* packed, const char* text, unsigned char* field,
                             int32_t field_length);
void cmp100(unsigned char* bytes, int32_t length);

// Dates and times in packed digits, laid out by the datetime part's
// formatted element list (DD 2 digits, DDD 3, MM 2, YY 2, YYYY 4, HH, MN,
// SS, FF 2; others take none). A start day's year is added on reading and
// subtracted on writing. 0, or 3 after the packed-digit errors.
int32_t packeddate_timestamp(struct RDIColumn* column, const DTSqlDatetime* datetime,
                             SQL_TIMESTAMP_STRUCT* timestamp, const unsigned char* field);
int32_t timestamp_packeddate(struct RDIColumn* column, const DTSqlDatetime* datetime,
                             const SQL_TIMESTAMP_STRUCT* timestamp, unsigned char* field);

#ifdef __cplusplus
}
#endif

#endif
