// Settings files: the registry reads and rewrites ini-style files whose
// sections are written in one of three bracket styles, and answers
// square-bracket sections through an installed profile-string function (the
// driver manager's SQLGetPrivateProfileString) when there is one.
#ifndef TW_SUPPORT_TW_REGISTRY_H
#define TW_SUPPORT_TW_REGISTRY_H

#include <stdint.h>

#include "support/tw_export.h"

// The settings file a new registry reads, relative to the working directory.
#define TW_DEFAULT_CONFIG "odbc.ini"

// Longest file path and data source name a registry keeps; longer ones are cut.
#define TW_REGISTRY_TEXT_MAX 255
// Longest error text.
#define TW_REGISTRY_ERROR_MAX 511

// Bracket styles of get_profile_string and set_profile_string; any mode
// other than 0 and 1 means square brackets.
#define TW_REGISTRY_BRACES 0
#define TW_REGISTRY_PARENTHESES 1
#define TW_REGISTRY_SQUARE 2

#ifdef __cplusplus
extern "C" {
#endif

// Called as (section, key, default, output, output length, "ODBC.INI"), with
// the contract of the ODBC installer's SQLGetPrivateProfileString.
typedef int (*registry_profile_function)(const char* section, const char* key,
                                         const char* default_value, char* output,
                                         int output_length, const char* file_name);

typedef struct registry registry;

struct registry {
  char config[TW_REGISTRY_TEXT_MAX + 1];  // the settings file
  char dsn[TW_REGISTRY_TEXT_MAX + 1];     // current data source; empty for none
  registry_profile_function ini_function; // answers square-bracket reads; NULL for none
  char error[TW_REGISTRY_ERROR_MAX + 1];  // why the last read or write failed
};

TW_SUPPORT_API extern const char default_config[];

// NULL when out of memory.
TW_SUPPORT_API registry* open_registry(void);
TW_SUPPORT_API void close_registry(registry* reg);

TW_SUPPORT_API void set_config(registry* reg, const char* path);
TW_SUPPORT_API void set_dsn(registry* reg, const char* name);
// A NULL function removes the installed one.
TW_SUPPORT_API void set_ini_function(registry* reg, registry_profile_function function);
// NULL for a NULL registry.
TW_SUPPORT_API const char* registry_error(const registry* reg);

// The output always receives at least the default (cut to output_length - 1
// characters); a missing file or key leaves the reason in the error text.
TW_SUPPORT_API void get_profile_string(registry* reg, int32_t mode, const char* section,
                                       const char* key, const char* default_value, char* output,
                                       int32_t output_length);
// Rewrites the file with the setting in place; the previous file stays as
// the path followed by "~". 0 on success, -1 with the error text set.
TW_SUPPORT_API int32_t set_profile_string(registry* reg, int32_t mode, const char* section,
                                          const char* key, const char* value);
// The key from the current data source's square-bracket section, or from the
// "default" section in braces when no data source is set; "" when unset.
// Returns the output.
TW_SUPPORT_API char* get_default(registry* reg, const char* key, char* output,
                                 int32_t output_length);

// Copies at most length - 1 characters and a NUL when length is positive; a
// NULL text copies as empty.
TW_SUPPORT_API void safe_strcpy(char* output, const char* text, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
