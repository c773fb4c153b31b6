// The dictionary rows of whole tables: removing every row a table has in the
// table, rights, column and index system tables.
#ifndef TW_STORAGEDRIVER_SCHEMA_TABLE_ROWS_H
#define TW_STORAGEDRIVER_SCHEMA_TABLE_ROWS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

// Removes the table's row, then its rows in tableprv, column, columnprv and
// index. Answers 0, 4 when the table has no row (nothing posted, nothing
// removed), 801 for a name too long, or the code of an ISAM failure. The
// table's own files are not touched.
int32_t smi_tabledrop(RDIIterator* iterator, RDITableInfo* table);

#endif
