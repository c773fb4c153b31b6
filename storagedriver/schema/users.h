// The driver's own users: adding one to the user table, and the login check
// against it. Passwords are only ever compared in their scrambled form.
#ifndef TW_STORAGEDRIVER_SCHEMA_USERS_H
#define TW_STORAGEDRIVER_SCHEMA_USERS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds the user with the password scrambled by password_key. Answers 0, 506
// when the user exists, 801 for a name or password over 32 characters (the
// password shown as ****), 517 without password_key, 905 for a description
// over 128 characters, or 3 for an ISAM failure. NULL arguments are empty.
int32_t smi_adduser(RDIHandle* handle, const char* user, const char* password,
                    const char* description);
// Checks the handle's user and password. Answers 0 with the user's
// description copied into the handle, or 702 ("28000") for an unknown user,
// a wrong password and the user "public" (which exists for grants only and
// never logs in), 801, 517, or 3 for an ISAM failure.
int32_t smi_checkuser(RDIHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
