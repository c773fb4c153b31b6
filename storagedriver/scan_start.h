// Positioning a scan once the query start has chosen its access path: the
// qualifiers' values go into the table's record buffer through the columns'
// put conversions, the equality prefix into the iterator's key buffer, the
// bound that closes a range becomes a termination condition, and the ISAM
// file is started on the chosen index (or in record-number order).
//
// Every routine answers 0, a column conversion's error as it is, or 3 with
// the error posted. A start that finds no key (ISAM 110 or 111) is no error:
// it sets end_of_data, so the first fetch returns no data.
#ifndef TW_STORAGEDRIVER_SCAN_START_H
#define TW_STORAGEDRIVER_SCAN_START_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fill the record buffer, key buffer, restriction list and termination
// conditions for the index with ISAM key number startkey whose parts are
// all ascending, all descending, or mixed (equality prefix only).
int32_t start_ascending(RDIIterator* iterator, int32_t startkey, int32_t count,
                        RDIQualifier** qualifiers);
int32_t start_descending(RDIIterator* iterator, int32_t startkey, int32_t count,
                         RDIQualifier** qualifiers);
int32_t start_mixed(RDIIterator* iterator, int32_t startkey, int32_t count,
                    RDIQualifier** qualifiers);

// Runs the fill routine of the iterator's direction and starts the file on
// its startkey with start_length and start_mode. An equal read (start and
// read mode 5) on the index the file is already on issues no start. The
// row-id pseudo index (startkey -1) is record-number order: the file is
// started there by the record number the row id's put set, never by an
// index lookup.
int32_t start_index(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers);

// Starts the file in record-number order at its first record.
int32_t start_no_index(RDIIterator* iterator);

// Prepares the fast-mode part states of the key startkey (start_length
// parts), writes the fixed parts' values into the record buffer and starts
// the file at the first entry of that key.
int32_t start_fastmode(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
