// Text helpers for catalogue name patterns and column definition strings:
// finding LIKE wildcards, taking the literal part of a pattern, copying
// counted texts and cutting a "KEYWORD(...)" clause out of a definition.
#ifndef TW_STORAGEDRIVER_DEFINITION_TEXT_H
#define TW_STORAGEDRIVER_DEFINITION_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Finds "keyword (" (any case, blanks or tabs before the parenthesis) in
// text and copies what stands before the next ")" to out (out_size bytes,
// cut and terminated); the clause is removed from text and what followed
// it, trimmed, takes its place. 0 when found, else 3 with text unchanged.
int32_t strip_value(const char* keyword, char* text, char* out, int32_t out_size);
// 1-based position of the first unescaped '%' or '_' (a backslash escapes
// the next character); 0 when there is none. Length -3: NUL-terminated.
int32_t value_has_wildcards(const char* text, int32_t length);
// Copies text to out (size bytes, always terminated) dropping unescaped
// double quotes and escaping backslashes; with pattern set the copy stops at
// the first unescaped wildcard. Length -3: NUL-terminated. Returns 0.
int32_t unquote_sqlstring(char* out, const char* text, int32_t length, int32_t size,
                          int32_t pattern);
// Copies a counted text (-3: NUL-terminated; NULL or another negative
// length: empty) and terminates it; out holds length + 1 bytes. Returns 0.
int32_t sqlstr(char* out, const char* text, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
