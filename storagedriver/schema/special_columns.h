// The schema manager's special-columns catalogue (the best row identifier
// of a table) and the product adapter's columns and statistics catalogues
// over Pelago's dictionary. Each start positions the iterator's row
// producer (catalogue_fetch) and close hook; the rows go into the record of
// a system table's definition, which becomes the iterator's table.
#ifndef TW_STORAGEDRIVER_SCHEMA_SPECIAL_COLUMNS_H
#define TW_STORAGEDRIVER_SCHEMA_SPECIAL_COLUMNS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes the table through the tableinfo operation and lists its primary
// key's columns in key order (PSEUDO_COLUMN 1), or the one row
// RECORD_NUMBER (BINARY of the row id's size, PSEUDO_COLUMN 2) for a table
// without a primary key. An identifier type other than 1 gives no rows.
// 0, or the description's code (4: no such table) with the catalogue ended.
int32_t smi_specialcols(RDIIterator* iterator, int32_t identifier_type, const char* catalog,
                        const char* schema, const char* table, int32_t scope, int32_t nullable);
// 0 with the next row in the special definition's record, or 2.
int32_t smi_specialcols_fetch(RDIIterator* iterator);
int32_t smi_specialcols_close(RDIIterator* iterator);

// The statistics catalogue of a table of the dictionary itself: its rows
// of the index table, the table-statistics row (TYPE 0) first and then its
// indexes' parts in index and part order, as stored; unique 0 leaves out
// indexes that allow duplicates; only a user who may select from the table
// sees them when rights are kept. 0, 4 (no index row at or after the table)
// or the code of the posted failure.
int32_t smi_stats(RDIIterator* iterator, const char* catalog, const char* schema, const char* table,
                  int32_t unique, int32_t accuracy);
int32_t smi_stats_fetch(RDIIterator* iterator);
int32_t smi_stats_close(RDIIterator* iterator);

// The columns catalogue of the product's tables: per company the user may
// see (or the one named), the tables of "dbcolumn" from the given table
// name on, each with its ISAM_ROWID and PELAGO_UNIQUE_ID pseudo columns and
// then its columns in record order. Tables without a data file in the
// company, or without any right of the user, give no rows. 0, 2 (no rows)
// or the code of the posted failure.
int32_t pelago_columns(RDIIterator* iterator, const char* catalog, const char* schema,
                       const char* table, const char* column);
int32_t pelago_columns_fetch(RDIIterator* iterator);
int32_t pelago_columns_close(RDIIterator* iterator);

// The statistics catalogue of one product table of one company: the table
// row (TYPE 0, the data file's record count), then the ISAM_ROWID and
// PELAGO_UNIQUE_ID pseudo indexes, then a row per part of each key of
// "dbkey". unique 0 leaves out keys that allow duplicates; with the
// iterator's call kind 21 (exact counts) a key with duplicates gets its
// number of distinct values, else 0. 0, 2 (no rows), 4 (no key records at
// or after the table's name) or the code of the posted failure.
int32_t pelago_statistics(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, int32_t unique, int32_t accuracy);
int32_t pelago_statistics_fetch(RDIIterator* iterator);
int32_t pelago_statistics_close(RDIIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif
