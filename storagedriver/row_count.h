// The number of rows a scan of a table's file hands out, counted the way
// that scan reads them but without handing them out: what an exact count
// (SQLStatistics with SQL_ENSURE) of the table answers.
#ifndef TW_STORAGEDRIVER_ROW_COUNT_H
#define TW_STORAGEDRIVER_ROW_COUNT_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counts the live rows of the open file (path: the pair's name, without
// extension). A file of fixed-length records is counted over its data
// file's slots, as the direct read goes through them (with its checks: a
// file ending inside a slot, or holding fewer slots than the live records
// its index counted, is corrupted, 105); any other file in record-number
// order through the ISAM engine. The dictionary's record count (highest
// record number less the free list) is not used: it also counts deleted
// records of a precious file and numbers handed out by islastrec or set by
// issetlastrec without a record. 0 with *count, or 3 with the failure posted.
int32_t count_table_rows(RDIHandle* handle, int32_t file, const char* path, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif
