// The columns of the dictionary's own tables: checking and recording new
// columns (with the rows of a primary key declared with them), dropping a
// column, loading a table's column records, and the counters of
// auto-incrementing columns. Each column is a row of the column system
// table; the table's row carries the totals (RECORDSIZE, COLUMN_COUNT,
// PRIMARY_KEY, INDEX_COUNT, INDEX_SEGMENTS).
#ifndef TW_STORAGEDRIVER_SCHEMA_COLUMNS_H
#define TW_STORAGEDRIVER_SCHEMA_COLUMNS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Checks new column definitions before anything is written: the names
// (801), the SQL type (504), NUMERIC and DECIMAL precision 0-64 with the
// scale not above it (516), the data type's binding (its own code, 217 when
// there is none), a primary-key column that cannot be indexed (600), an
// explicit OFFSET beyond the iterator's mapped_record_length (513; with -1,
// a new file, every explicit offset, and an OFFSET that is no decimal
// number), a column without OFFSET after one with it (520), and clause
// texts over their limits (801). A count below 1 answers 0. Writes nothing.
int32_t smi_columncheck(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                        RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys);
// Writes one column row per definition (ordinals after the table's
// COLUMN_COUNT, offsets from its RECORDSIZE), grants the creator REFERENCES
// and UPDATE on each at security level 2, and, while the table has no
// primary key, the index rows "PK" of the key columns (key number: the
// iterator's startkey). The table row is read with a lock and rewritten
// with the new totals at the end; a failure on the way leaves the rows
// written before it, with the table row unchanged and released.
int32_t smi_columncreate(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                         RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys);
// Removes the column at ordinal `number`: later columns move down one
// ordinal and, unless the table lies over a file the driver does not
// rewrite (ATTRIBUTES bit 2), down in the record by the dropped length;
// index rows naming later columns follow; the column's rights go; the table
// row gets the new RECORDSIZE and COLUMN_COUNT.
int32_t smi_columndrop(RDIIterator* iterator, RDITableInfo* table, const char* column,
                       int32_t number);
// Fills the iterator's table (column_count set, columns and column_info
// allocated) from the column rows 1 to column_count, binding each data
// type; a missing row fails through isam_error. At security level 2 the
// column flags carry the user's UPDATE (4) and REFERENCES (16).
int32_t smi_columninfo(RDIIterator* iterator, const char* catalog, const char* schema,
                       const char* table);
// The next value of a counter column: COUNTER (then COUNTER grows by
// INCREMENT, 1 when that is 0), or the supplied value when it is above 0
// (COUNTER then moves past it unless the value is below COUNTER). The row
// is read with a record lock, so two inserts never get one value.
int32_t smi_columnnextcounter(RDIColumn* column, int32_t* value, int32_t supplied);

#ifdef __cplusplus
}
#endif

#endif
