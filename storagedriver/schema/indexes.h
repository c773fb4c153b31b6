// The indexes of the dictionary's own tables: one row of the index system
// table per index column, counted in the table's row (INDEX_COUNT,
// INDEX_SEGMENTS, PRIMARY_KEY). Creating and dropping an index, finding the
// table an index belongs to, and loading a table's index parts.
#ifndef TW_STORAGEDRIVER_SCHEMA_INDEXES_H
#define TW_STORAGEDRIVER_SCHEMA_INDEXES_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Records a new index (uniqueness code 0: unique) of the table whose
// definition the iterator holds: one row per column, INDEX_ORDINAL after
// the table's INDEX_COUNT, the ISAM key number from the first column's
// key_number. A unique index of a table without a primary key becomes it.
// Names over their limits: 801; an index of that name on the table
// already: 502; a column that cannot be indexed (or is not in the table):
// 600 before any row is written. The table row is locked meanwhile and
// rewritten with the new counts last.
int32_t smi_indexcreate(RDIIterator* iterator, RDITableInfo* table, RDIIndexName* index,
                        int32_t unique, int32_t column_count, RDIIndexColumn* columns);
// Removes the index's rows of the table, moves the later indexes down one
// ordinal, and lowers the table's counts (PRIMARY_KEY only when the dropped
// index came before it). key_number receives the dropped index's ISAM key
// number (0 when the table had no such rows). The other indexes keep their
// ISAM key numbers: the file may keep the key (another index stands on it,
// or the file is not the driver's to change); smi_indexkeydeleted follows
// a key the file does lose. An index name that no row has fails through
// isam_error.
int32_t smi_indexdrop(RDIIterator* iterator, RDIIndexName* index, RDITableInfo* table,
                      int32_t* key_number);
// The table's file lost its key key_number, so its later keys moved down:
// every index row of the table with a higher ISAM key number gets one
// less. 0 (also when the table has no such rows), 801, or the ISAM
// failure's code.
int32_t smi_indexkeydeleted(RDIIterator* iterator, RDITableInfo* table, int32_t key_number);
// The catalog, schema and table of the first index with the qualifier
// (the index name's schema) and name: 0, 503 when there is none, 801.
int32_t smi_indexlookup(RDIIterator* iterator, RDIIndexName* index, RDITableInfo* table);
// Fills the iterator's table's index_parts (index_part_count of them, in
// index and column order) and counts its primary parts in pk_part_count.
int32_t smi_indexinfo(RDIIterator* iterator, const char* catalog, const char* schema,
                      const char* table);

#ifdef __cplusplus
}
#endif

#endif
