// The direct read of one row by its row id at a query start.
#ifndef TW_STORAGEDRIVER_RDI_QUERY_H
#define TW_STORAGEDRIVER_RDI_QUERY_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// With one qualifier, "=" on the row-id pseudo column and the driver's
// rowid_lookup set: *found 1 and the iterator set up for one equal read in
// record-number order. 0, or 3 with the error posted.
int32_t check_rowidkey(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count,
                       int32_t* found);
// Stores the qualifier's row id through the column's put (which makes it the
// file's current record number) and copies the field into the key buffer.
// 0 or the put's error.
int32_t setup_rowidkey(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
