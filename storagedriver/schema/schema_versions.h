// Building the system-table files of a new dictionary, the version record
// in the information table, and the upgrade of older layouts to the current
// one, "2.3".
#ifndef TW_STORAGEDRIVER_SCHEMA_SCHEMA_VERSIONS_H
#define TW_STORAGEDRIVER_SCHEMA_SCHEMA_VERSIONS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 when both secrets the first users need are set: the owner's password
// (setting owner_password, or manager_password under the product adapter)
// and password_key; else 517 naming the missing setting.
int32_t smi_checksecrets(RDIHandle* handle);
// Builds system table n's file when it is missing (owned tables with a file
// only), mode 0600 less the "umask" setting, and gives it its first rows:
// the owner and "public" in the user table (smi_checksecrets' 517 when a
// secret is not set: nothing is built then), VERSION "2.3" in the
// information table. A user or information file whose first rows cannot be
// written is removed again, so the next connect starts afresh. Answers 0
// or the failure's code.
int32_t smi_createschema(RDIHandle* handle, int32_t n);
// Writes or replaces the attribute's row. 0, or the code of the failure.
int32_t smi_informationadd(RDIHandle* handle, const char* attribute, const char* value);
// Copies the attribute's value (at most 253 characters) into value (254
// bytes). 0, 515 when the attribute is absent, or the code of the failure.
int32_t smi_informationlookup(RDIHandle* handle, const char* attribute, char* value);

// Runs every step of the chain 1.0 > 2.0 > 2.1 > 2.2 > 2.3 that lies within
// from and to, stamping VERSION after each. The steps work on copies of the
// files they change in a folder of their own inside the schema directory;
// only when every step succeeded do the results, and the files the steps set
// aside ("column_v10", "datatype_v20", ...), take their places. A failure
// leaves the old files as they were. Answers 0 or the first failure's code.
int32_t smi_upgradeschema(RDIHandle* handle, const char* from, const char* to);

// The steps, on the files the definitions name.
int32_t upgrade_10_to_20(RDIHandle* handle);
int32_t upgrade_20_to_21(RDIHandle* handle);
int32_t upgrade_21_to_22(RDIHandle* handle);
int32_t upgrade_22_to_23(RDIHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
