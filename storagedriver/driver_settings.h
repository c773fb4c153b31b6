// The driver's settings readers: a key of the connection string wins; only
// when the connection string lacks it is the data source's section of the
// ini settings asked.
#ifndef TW_STORAGEDRIVER_DRIVER_SETTINGS_H
#define TW_STORAGEDRIVER_DRIVER_SETTINGS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "support/tw_constr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The setting as a decimal integer (atoi): a key present in the connection
// string with an empty value gives 0, an absent one the ini value or the
// default text.
void get_integer_attribute(RDIHandle* handle, const con_str* connection, const char* key,
                           const char* default_text, int32_t* out);
// The setting as text in buffer (length bytes, cut to length - 1 characters).
void get_string_attribute(RDIHandle* handle, const con_str* connection, const char* key,
                          const char* default_text, char* buffer, int32_t length);
// The key from the data source's section of the ini settings only, never the
// connection string (for what the administrator sets, such as secrets).
void get_ini_setting(RDIHandle* handle, const char* key, const char* default_text, char* buffer,
                     int32_t length);

#ifdef __cplusplus
}
#endif

#endif
