// Connection strings: ODBC "KEY=value;" texts parsed into a con_str, a list
// of key/value pairs in order of first appearance, edited, and written back.
//
// Text form:
// - Pairs are separated by ";". The key is the text before "=" as written
//   (blanks are kept); keys compare without regard to case and are stored
//   upper-cased when a pair is added by append_pair.
// - A value that starts with "{" is braced: it runs to the matching "}", and
//   "}}" inside it stands for one "}" (ODBC's rule). Anything between the
//   closing "}" and the next ";" is ignored. A missing "}" takes the rest.
// - A text between two ";" without "=" is skipped; so is a trailing key.
// - Generation braces the values of the keys DRIVER, RDITARGET... and
//   REMOTESTRING..., and any value that holds ";", "{", "}" or "=", so a value
//   can never add a key; every generated string parses back to its pairs.
//
// Generated strings are written into the caller's buffer of output_size
// bytes: at most output_size - 1 characters and the NUL, whole pairs only; the
// first pair that does not fit and all after it are left out.
//
// Every text of a con_str lives on the memory handle passed to the calls that
// made it. Calls that allocate return 0, or -1 when memory runs out: the
// con_str is then as before the call, except that parse leaves it empty and
// a merge may have taken some of the source's pairs.
#ifndef TW_SUPPORT_TW_CONSTR_H
#define TW_SUPPORT_TW_CONSTR_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"

// Bit 0 of parse_connection_string's flags: add no DSN=DEFAULT pair.
#define CON_STR_NO_DEFAULT_DSN 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct con_str_pair {
  char* key;    // upper-cased by append_pair; as given by change/replace
  char* value;  // never NULL; "" for a key without value
} con_str_pair;

typedef struct con_str con_str;

struct con_str {
  int32_t pair_count;
  List* pairs;  // entries' data are con_str_pair*; NULL when there are none
};

// Count 0, no list; nothing is freed. A NULL con_str is ignored.
TW_SUPPORT_API void init_con_str(con_str* string);

// Empties the con_str and fills it from text of length bytes, or from a
// NUL-terminated text when length is SQL_NTS (-3); another negative length or
// a NULL text reads as empty. Unless flags has CON_STR_NO_DEFAULT_DSN, a
// non-empty text naming no DSN, DRIVER or FILEDSN also gets DSN=DEFAULT.
TW_SUPPORT_API int32_t parse_connection_string(con_str* string, tw_mem_handle* handle,
                                               const char* text, int32_t length, int32_t flags);

// Replaces the value of the first pair with the key, or appends the pair
// with the key upper-cased. A NULL value is stored as "". -1 for a NULL
// con_str or key, or when memory runs out.
TW_SUPPORT_API int32_t append_pair(con_str* string, const char* key, const char* value,
                                   tw_mem_handle* handle);

// The first pair's value ("" when it has none); NULL when absent.
TW_SUPPORT_API const char* get_attribute_value(const con_str* string, const char* key);

// Writes the pairs, leaving out "Description", and DRIVER when a DSN pair is
// present. Returns output, or a constant "" when there is no output buffer.
TW_SUPPORT_API const char* generate_connection_string(const con_str* string, char* output,
                                                      int32_t output_size);
// Writes every pair but "ODBCDM"; braces only the values that need them.
TW_SUPPORT_API const char* generate_connection_string_ex(const con_str* string, char* output,
                                                         int32_t output_size);

// Edits. Each does nothing (and returns 0) when its con_str has no pairs.
// For each source pair in order: every destination pair with its key takes
// its value, or the pair is appended. An empty destination takes every pair.
TW_SUPPORT_API int32_t merge_connection_string(con_str* destination, const con_str* source,
                                               tw_mem_handle* handle);
// The first pair with the key takes the value; nothing when absent.
TW_SUPPORT_API int32_t modify_connection_string(con_str* string, const char* key,
                                                const char* value, tw_mem_handle* handle);
// The first pair with the old key takes the new key as given (not
// upper-cased), keeping its place and value; any other pair that held the
// new key is removed, so the key stays held once. Nothing when absent.
TW_SUPPORT_API int32_t change_connection_string(con_str* string, const char* old_key,
                                                const char* new_key, tw_mem_handle* handle);
// The last pair with the old key takes the new key as given; nothing when a
// key is NULL or empty or a pair with the new key exists.
TW_SUPPORT_API int32_t replace_connection_string(con_str* string, const char* old_key,
                                                 const char* new_key, tw_mem_handle* handle);
// Removes and frees the first pair with the key; nothing when the key is NULL,
// empty or absent.
TW_SUPPORT_API int32_t delete_connection_string(con_str* string, const char* key,
                                                tw_mem_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
