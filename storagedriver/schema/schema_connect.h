// The schema manager's part of a connection: making the context, letting
// the product adapter take over, checking the dictionary's version (and
// upgrading it when allowed), building missing files and checking the user.
#ifndef TW_STORAGEDRIVER_SCHEMA_SCHEMA_CONNECT_H
#define TW_STORAGEDRIVER_SCHEMA_SCHEMA_CONNECT_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "support/tw_constr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Connects the schema manager for the handle's settled user. Answers 0,
// 204, 701 (schema path missing, empty or of 256 characters or more), 514
// (an old dictionary that may not be upgraded), 702 ("28000": unknown user
// or wrong password), or the code of the adapter, an upgrade step, a file
// that could not be built or an ISAM failure. On failure the context stays
// on the handle; the caller closes its files (close_all_files).
int32_t SMIConnect(RDIHandle* handle, const con_str* connection, const char* schema_path);
// Runs the adapter's disconnect hook, closes every open system-table file
// and releases the context's memory. Answers 0 or the hook's code.
int32_t SMIDisconnect(RDIHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
