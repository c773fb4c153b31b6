// The comparisons the fetch tests on each record before handing it out: a
// qualifier "column op integer constant" over a column the engine reads as
// a 32-bit integer, decided from the column's own read of the record, so a
// record that fails it never leaves the driver.
#ifndef TW_STORAGEDRIVER_ROW_TESTS_H
#define TW_STORAGEDRIVER_ROW_TESTS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Keeps, from the qualifiers of a query start, up to RDI_ROW_TESTS that the
// engine itself would decide by comparing the column's integer with the
// constant: a plain column of the table, a comparison (7 to 12) with a
// non-NULL integer value, the column's SQL type one the engine holds as an
// integer. Any other qualifier is left to the engine, as before.
void rdi_setup_row_tests(RDIIterator* iterator, RDIQualifier** qualifiers, int32_t count);

// 1 when the record in the table's buffer may be handed out, 0 when a kept
// comparison is false or its column is NULL (the WHERE term is then not
// true). A column whose read does not succeed decides nothing: the record
// goes out and the engine meets the same result when it reads the column.
int32_t rdi_row_passes(RDIIterator* iterator);

// RDIGetData's read of a column the last rdi_row_passes read, while that
// record is current and the engine asks for the same four bytes: 1 with the
// bytes, *length and *result the column's get gave then (a failed read is
// not posted twice); 0 when nothing is kept for it.
int32_t rdi_kept_read(RDIIterator* iterator, const RDIColumn* column, void* buffer, int32_t room,
                      int32_t* length, int32_t* result);

#ifdef __cplusplus
}
#endif

#endif
