// Pelago's tables as SQL tables of the company schemas: the description the
// driver core opens a product table by, its columns and keys from Pelago's
// column and key dictionaries with the row-id (and unique-id) pseudo
// columns first, the tables catalogue, and the row-id column's conversions.
#ifndef TW_STORAGEDRIVER_SCHEMA_PELAGO_TABLES_H
#define TW_STORAGEDRIVER_SCHEMA_PELAGO_TABLES_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The names of the pseudo columns every product table starts with.
#define PELAGO_ROWID_COLUMN "ISAM_ROWID"
#define PELAGO_UNIQUE_ID_COLUMN "PELAGO_UNIQUE_ID"

// Fills the iterator's zero-filled table with the description of a product
// table of a company (the schema; the default company when none is given),
// its arrays on memory: file, record length, the user's rights (those the
// adapter allows), columns and index parts. Answers 0, 4 (no such table in
// "dbtable", a name longer than the dictionary's, a company the user may not
// see, or no data file there) or the code of the posted failure. With flag
// 1 the data file the description opens stays open in the table (mode 0);
// with 0 it is closed. The last argument is not used.
int32_t pelago_tableinfo(RDIIterator* iterator, tw_mem_handle* memory, const char* catalog,
                         const char* schema, const char* table, int32_t flag, int32_t* cache_flag);
// The columns of the table being described, from "dbcolumn" in record
// order after the pseudo columns; "spare" columns are hidden unless the
// setting shows them. A column the record cannot hold fails with 513, a
// type without an SQL mapping with 504; the table's column count shrinks to
// the columns the dictionary has.
int32_t pelago_columninfo(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table);
// Whether a column of the dictionary type can hold NULL: 1 when its format
// in Pelago's type set has a stored NULL form (as the column information
// says), 0 when not, 1 for a type without an SQL mapping. Answers 0 or the
// code of a failed load of the type.
int32_t pelago_type_nullable(RDIHandle* handle, int32_t type, int32_t* nullable);
// The index parts: the row-id index (the primary key), the unique-id index,
// then Pelago's keys from "dbkey". A part naming a column the table does not
// show is dropped, and index_part_count is the number of parts filled.
int32_t pelago_indexinfo(RDIIterator* iterator, const char* catalog, const char* schema,
                         const char* table);

// The tables catalogue over the user's companies: catalogue_mode 0 lists
// tables (with SELECT at security level 1 and a data file in the company),
// 1 catalogs, 2 schemas, 3 the table type. Rows go into the table system
// table's definition record. 0, 2 (no rows) or an error code.
int32_t pelago_tables(RDIIterator* iterator, const char* catalog, const char* schema,
                      const char* table);
int32_t pelago_tables_fetch(RDIIterator* iterator);
int32_t pelago_tables_close(RDIIterator* iterator);

// The row-id column: put makes the value (an integer, or 4 bytes of binary
// or character data) the file's current record number; get writes the
// 4-byte record number of the current row (3 for a buffer of fewer bytes).
int32_t rowid_put(RDIColumn* column, Value* value);
int32_t rowid_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length);

#ifdef __cplusplus
}
#endif

#endif
