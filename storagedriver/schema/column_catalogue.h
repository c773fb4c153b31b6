// The columns catalogue over the dictionary's own tables: the rows of the
// column system table itself, whose first 18 columns stand in the order of
// an ODBC column catalogue, read on a handle of the catalogue's own and
// shown only where the user holds a right on the table or the column.
#ifndef TW_STORAGEDRIVER_SCHEMA_COLUMN_CATALOGUE_H
#define TW_STORAGEDRIVER_SCHEMA_COLUMN_CATALOGUE_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Positions the catalogue at the first column row at or after the names
// (whole names, or the literal prefixes of patterns): by ordinal (key 1)
// without a column name, by column name (key 2) with one. The iterator's
// table becomes the column table's definition and its catalogue fetch and
// close hooks the two below; the caller's filter and end condition keep
// the requested names. 0, 2 (no rows, end_of_data set), 801 for a name
// over its limit (catalog, schema 10, table, column 64), or the code of the
// posted ISAM failure.
int32_t smi_columns(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, const char* column);
// The next row the user may see (security level 0, or a right SELECT,
// INSERT or DELETE on the table, or UPDATE or REFERENCES on the column),
// in the definition's record buffer; an ODBC 2 engine gets the dates and
// times as types 9, 10 and 11 without a subcode. 0, 2 at the end, or an
// error code.
int32_t smi_columns_fetch(RDIIterator* iterator);
// Closes the catalogue's handle. 0.
int32_t smi_columns_close(RDIIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif
