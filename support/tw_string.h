// String helpers: ODBC output strings, case-insensitive
// comparison, duplication onto a memory handle and re-entrant tokenising.
//
// Output-string rule: the full length of the text is reported; the text is
// copied whole when it is shorter than the buffer, else cut to the buffer
// size minus one with a terminating NUL and the call answers 1
// (SQL_SUCCESS_WITH_INFO). A NULL text counts as empty.
#ifndef TW_SUPPORT_TW_STRING_H
#define TW_SUPPORT_TW_STRING_H

#include <stdint.h>

#include <sql.h>

#include "support/tw_export.h"
#include "support/tw_memory.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reported lengths that do not fit 16 bits read as 32767.
TW_SUPPORT_API int32_t copy_str_buffer(char* buffer, int32_t buffer_size,
                                       SQLSMALLINT* length_out, const char* text);
TW_SUPPORT_API int32_t copy_str_bufferl(char* buffer, SQLINTEGER buffer_size,
                                        SQLINTEGER* length_out, const char* text);
// Appends at the running length, which grows by the text's full length
// (read as 32767 past that). The text in the buffer stops at 32767
// characters, the most the running length can count, however large the
// buffer: what does not fit is cut and the answer is 1.
TW_SUPPORT_API int32_t cat_str_buffer(char* buffer, int32_t buffer_size,
                                      SQLSMALLINT* running_length, const char* text);

// 0 when the texts are equal regardless of case, else 1.
TW_SUPPORT_API int32_t string_compare(const char* a, const char* b);
// A copy on the handle; NULL when out of memory.
TW_SUPPORT_API char* string_duplicate(const char* text, tw_mem_handle* handle);
TW_SUPPORT_API char* safe_strtok(char* text, const char* delimiters, char** cursor);

#ifdef __cplusplus
}
#endif

#endif
