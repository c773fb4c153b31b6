// Reading rows after a query start: the fetch routines an iterator runs (the
// ISAM scan with its key-buffer compare and termination test, the fast-mode
// skip scan, the direct read of the data file and the catalogue producer),
// the loading of the fields a condition needs, and the row id a row
// operation names.
#ifndef TW_STORAGEDRIVER_RDI_FETCH_H
#define TW_STORAGEDRIVER_RDI_FETCH_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each answers 0 (a row is in the table's record buffer), 2 (no more rows)
// or 3 with the error posted.
int32_t rdifetch_isam(RDIIterator* iterator);
int32_t rdifetch_fastmode(RDIIterator* iterator);
int32_t rdifetch_fread(RDIIterator* iterator);
int32_t rdifetch_metadata(RDIIterator* iterator);

// The direct read's data file: names the table's slots of the iterator's
// record_length, opened at the first fetch (0, or ENAMETOOLONG for a name
// no file can have; a failed open fails that fetch); closing one not open
// does nothing.
int32_t rdi_open_slots(RDIIterator* iterator);
void rdi_close_slots(RDIIterator* iterator);

// 1 while the row's key columns of the kind-1 restrictions equal the key
// buffer (or there are none), 0 at the first difference.
int32_t compare_keybuf(RDIIterator* iterator);
// Loads the fields of the kind-2 restrictions into their values. 0.
int32_t load_data(RDIIterator* iterator);
// The emit routine that prints a condition for the log: appends text to the
// std::string at context.
void printit(const char* text, void* context);

// The row id of the first record of the array whose column id is -2: four
// bytes read through the value's data pointer (an integer value gives its
// own payload). 1 with *rowid set, 0 when no record names a row.
int32_t rdi_named_rowid(const RDIQualifier* records, int32_t count, int32_t* rowid);

#ifdef __cplusplus
}
#endif

#endif
