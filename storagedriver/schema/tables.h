// The dictionary's operations on whole tables: recording a new table,
// describing a table (ordinary ones, and the system tables to their owner),
// and the tables catalogue.
#ifndef TW_STORAGEDRIVER_SCHEMA_TABLES_H
#define TW_STORAGEDRIVER_SCHEMA_TABLES_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

// Records a new table: its table row, its statistics row in index, the
// creator's five rights (security level above 0) and, through the
// columncheck and columncreate slots, its columns and primary key. The
// first file-mapping definition (type 11) defines the table over an
// existing data file (schema owner only, relative to data_path); without
// one the table's files are named from its SQL names under data_path.
// Answers 0, 501 (the table exists; nothing written), 518, 519, 700 (a
// column slot is empty), 801 (a name too long) or the code of the failing
// step. A failure after the table row is written removes every row the
// table got.
int32_t smi_tablecreate(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                        RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                        int32_t definition_count, RDITableDef* definitions);

// Fills the iterator's table (allocated by the caller) with the description
// of a table, its arrays on memory. The schema owner asking for catalog
// "tarnwick", schema "system" (any case) and a system table's name gets
// that system table's definition under the names as written, with the row
// routines of the tables without a file (unless the iterator serves a
// catalogue, whose own routines stay). Other tables come from the table
// row, the user's rights (security level above 0), and the columninfo and
// indexinfo slots; when the table's openmode is not -1 its file is opened
// and a record larger than RECORDSIZE is taken. flag and cache_flag are
// not read. Answers 0, 4 (no such table, nothing posted), 700 (a slot the
// description needs is empty), 801, 204 or the failing step's code.
int32_t smi_tableinfo(RDIIterator* iterator, tw_mem_handle* memory, const char* catalog,
                      const char* schema, const char* table, int32_t flag, int32_t* cache_flag);

// The tables catalogue by the iterator's catalogue_mode (0 tables, 1
// catalogs, 2 schemas, 3 the one table type): rows of the table system
// table in its record buffer, read by the metadata fetch. Answers 0, 2
// (no rows), 801 or the code of the open or start.
int32_t smi_tables(RDIIterator* iterator, const char* catalog, const char* schema,
                   const char* table);
// The next row the connection's user may see (any one right on the table
// at security level above 0); in modes 1 and 2 a catalog or schema equal to
// the previous row's is skipped. 0, 2 at the end, or an error code.
int32_t smi_tables_fetch(RDIIterator* iterator);
// Closes the catalogue's file. Always 0.
int32_t smi_tables_close(RDIIterator* iterator);

#endif
