// Field helpers shared by the conversions: the test and the marking of NULL
// in a stored field, character data between a record field and the engine,
// raw bytes as binary, octal or hexadecimal text, byte and word reversal,
// SQL types to engine value types, and ASCII number fields.
#ifndef TW_DATATYPES_DT_FIELDS_H
#define TW_DATATYPES_DT_FIELDS_H

#include <stdint.h>

#include "datatypes/dt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets *out_length to -1 and clears the buffer (not for a leading indicator)
// when the field is NULL, else 0; moves *field past a leading indicator.
int32_t dt_checknull(struct RDIColumn* column, void* buffer, int32_t buffer_length,
                     int32_t* out_length, unsigned char** field);
// Writes the indicator and, for a NULL value, the null form; *done is 1 when
// nothing more is to be stored.
int32_t dt_setnull(struct RDIColumn* column, Value* value, unsigned char** field, int32_t* done);

// An ASCII field of a CHAR or VARCHAR column to NUL-terminated text; the
// buffer holds buffer_length bytes.
int32_t dt_ascii_char(struct RDIColumn* column, char* buffer, int32_t buffer_length,
                      int32_t* out_length, const unsigned char* field, int32_t length);
// Text into an ASCII field: 0, or 3 after 905 (too long) or 908.
int32_t dt_char_ascii(struct RDIColumn* column, Value* value, unsigned char* field);
// Raw bytes to binary, octal or hexadecimal text (buffer of capacity + 1).
int32_t dt_binary_char(struct RDIColumn* column, char* buffer, int32_t buffer_length,
                       int32_t* out_length, const unsigned char* field, int32_t capacity);
// Such text back into raw bytes: 0, or 3 after 905.
int32_t dt_char_binary(struct RDIColumn* column, Value* value, unsigned char* field);

void dt_trim(char* text, int32_t length);
void word_swap(unsigned char* field, int32_t length);
void byte_swap(unsigned char* field, int32_t length);
void word_unswap(unsigned char* destination, const unsigned char* field, int32_t length);
void byte_unswap(unsigned char* destination, const unsigned char* field, int32_t length);
void value_typeset(int32_t sql_type, Value* value);

void dt_applycase(char* text, uint32_t flags, int32_t length);
void dt_leftjustify(char* text, uint32_t flags, char padding, char terminator, int32_t length,
                    int32_t field_length);
void dt_rightjustify(char* text, uint32_t flags, char padding, char terminator, int32_t length,
                     int32_t field_length);
void dt_trimleading(char* text, const char* characters, int32_t count, char padding, int32_t* length);
void dt_trimtrailing(char* text, const char* characters, int32_t count, int32_t* length);
void dt_remove_unprintable(char* text, int32_t length);

// Decimal text (such as -1234.5) into an ASCII number field of field_length bytes.
void nts_to_asciinumeric(const DTAsciiFormat* ascii, const char* text, unsigned char* field,
                         int32_t field_length);
// An ASCII number field to decimal text inside work (field_length + 3 bytes).
char* asciinumeric_to_nts(const DTAsciiFormat* ascii, int32_t field_length,
                          const unsigned char* field, char* work);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A LONGVARCHAR field or its side file to text, piece by piece: 0 for the
// last piece, 1 while more follow, or 3 after 911 / 917. The buffer holds
// buffer_length + 1 bytes (1025 at least for a side file).
int32_t dt_ascii_longvarchar(struct RDIColumn* column, char* buffer, int32_t buffer_length,
                             int32_t* out_length, const unsigned char* field, int32_t length);
// Text into the side file whose name the field holds (a new name is made
// when it holds none): 0, the counter's error, or 3 after 910.
int32_t dt_longvarchar_ascii(struct RDIColumn* column, Value* value, unsigned char* field);

#ifdef __cplusplus
}
#endif

#endif
