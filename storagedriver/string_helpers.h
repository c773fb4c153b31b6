// Case conversion and tests bounded by a length, blank trimming, and
// big-endian integers of any width in byte buffers. Letters are the ASCII
// ranges only; bytes with the high bit set are never changed.
#ifndef TW_STORAGEDRIVER_STRING_HELPERS_H
#define TW_STORAGEDRIVER_STRING_HELPERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stores value in width bytes, most significant first; widths above 4 carry
// the sign. Width 0 stores nothing. Returns 0.
int32_t integer_store(unsigned char* buffer, int32_t width, int32_t value);
// Reads width bytes most significant first; no sign extension below 4 bytes,
// only the last 4 bytes count above. Width 0 gives 0.
int32_t integer_load(const unsigned char* buffer, int32_t width);
// Lower-cases A-Z up to the NUL or count characters.
void lcase(char* text, int32_t count);
// Upper-cases a-z up to the NUL or count characters; -3 means the whole text,
// another negative count does nothing.
void ucase(char* text, int32_t count);
// 1 when no examined character is a lower-case (resp. upper-case) letter.
int32_t only_uppercase(const char* text, int32_t count);
int32_t only_lowercase(const char* text, int32_t count);
// Remove trailing (resp. leading) blanks, tabs, newlines and carriage returns
// in place; both return the text.
char* rtrim(char* text);
char* ltrim(char* text);

#ifdef __cplusplus
}
#endif

#endif
