// Finding the odbc.ini file of a data source, service names, and binding the
// driver manager's libraries at run time.
#ifndef TW_BRIDGE_COMMON_VAB_INI_H
#define TW_BRIDGE_COMMON_VAB_INI_H

#include <stdint.h>

#include <sql.h>

#include "support/tw_registry.h"

// choose_ini_source flag: pass over the files of the working and home folders.
#define VAB_INI_SYSTEM_ONLY 1u

// The sonames of unixODBC's libraries, which the runtime packages ship.
#define VAB_ODBCINST_LIBRARY "libodbcinst.so.2"
#define VAB_ODBC_LIBRARY "libodbc.so.2"

#ifdef __cplusplus
extern "C" {
#endif

typedef SQLRETURN (*vab_data_sources_function)(SQLHENV env, SQLUSMALLINT direction,
                                               SQLCHAR* name, SQLSMALLINT name_size,
                                               SQLSMALLINT* name_length, SQLCHAR* description,
                                               SQLSMALLINT description_size,
                                               SQLSMALLINT* description_length);

// 0 with the chosen file's path in the buffer (its length in *length when
// given), or 0 with "" after handing the registry's reads to the profile
// function; -1 otherwise. Files of the working and home folders are taken
// only when they are the running user's own and not writable by group or
// others.
int32_t choose_ini_source(registry* reg, registry_profile_function profile, char* path,
                          uint32_t size, uint32_t* length, uint32_t flags, const char* dsn);
// 1 when the file has a section line "[dsn]" (any case), else 0.
int32_t file_defines_dsn(const char* dsn, const char* path);
// Removes one trailing newline, then the leading and trailing blanks and tabs.
void remove_leadtrail_whitespace(char* text);
// The TCP port of a service name or of decimal text (0 to 65535), also
// written as text into the buffer when it fits; -1 otherwise.
int32_t lookup_service(const char* name, char* buffer, int32_t size);

// Opens the installer library when profile is given, else the driver
// manager, and fills the pointers whose functions it has; NULL when it
// cannot be opened.
void* init_unixodbc_functions(registry_profile_function* profile,
                              vab_data_sources_function* data_sources);
void term_unixodbc_functions(void* library);

#ifdef __cplusplus
}
#endif

#endif
