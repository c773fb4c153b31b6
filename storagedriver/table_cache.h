// The open-table cache of a connection: table definitions kept with their
// ISAM files open after the statement that used them, handed to the next
// statement that asks for the same table in a compatible mode, dropped when
// idle longer than "cache_expiry" seconds; and rdi_openfile, through which
// every operation gets its table.
#ifndef TW_STORAGEDRIVER_TABLE_CACHE_H
#define TW_STORAGEDRIVER_TABLE_CACHE_H

#include <stdint.h>
#include <time.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// How rdi_openfile wants the table.
#define RDI_OPEN_DESCRIBE_DDL 0   // describe, leave the file closed (mode -1)
#define RDI_OPEN_FILE 1           // describe and open the file in the mode
#define RDI_OPEN_DESCRIBE 2       // describe only (mode 0)

// A table-information routine: (iterator, memory, catalog, schema, table,
// flag, out cache flag) -> 0, 4 (no such table) or an error code posted.
// It fills the iterator's table; clearing the cache flag keeps the table
// out of the cache.
typedef int32_t (*RDITableInfoFn)(RDIIterator* iterator, tw_mem_handle* memory,
                                  const char* catalog, const char* schema, const char* table,
                                  int32_t flag, int32_t* cache_flag);

// Gives the iterator its table: from the cache while the rights files are
// unchanged since the cached description was read, else described through the
// schema manager (its own routine for its system tables, the operation
// table's slot otherwise) and, for how 1, with its file opened in mode.
// Answers 0, 4 (no such table; nothing posted), 204, 700 (no
// table-information routine), 3 (the file cannot be opened: the table
// stays described and cached without a file) or the routine's code.
int32_t rdi_openfile(RDIIterator* iterator, const char* catalog, const char* schema,
                     const char* table, int32_t how, int32_t mode);
// Ends the iterator's use of its table and releases the cache element. 0.
int32_t rdi_closefile(RDIIterator* iterator);

// Enters the iterator's table as a new element in use, making room first
// (expiry, then forced expiry; when every element is in use the limit
// grows by one). 0, or 204.
int32_t cacheinsert(RDIIterator* iterator);
// Takes the first element not in use that holds the table in a matching
// mode (-1 on either side matches any). 0 found, 3 not found.
int32_t cachelookup(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, int32_t mode);
// Releases the iterator's element, stamped with the time; frees it at once
// when caching is off (cache_expiry -1) or the table carries flag 4. 0.
int32_t cachefree(RDIIterator* iterator);
// Frees every element not in use, or (without force) those released more
// than cache_expiry seconds ago. 0.
int32_t cacheexpire(RDIHandle* handle, int32_t force);
// Frees every element not in use. 0.
int32_t cacheclear(RDIHandle* handle);
// Frees the elements not in use that hold the named table. 0.
int32_t cacheclose(RDIIterator* iterator, const char* catalog, const char* schema,
                   const char* table);
// Closes the file of every element in use whose table was opened inside a
// transaction (mode bit 4), keeping the element. 0.
int32_t cacheclosefiles(RDIHandle* handle);
// Frees every element, in use or not, with its file: a connection that
// closes leaves no table file open. 0.
int32_t cachedestroy(RDIHandle* handle);
// Stops watching the rights files (their handles end with the schema
// manager's connection).
void rdi_forget_rights(RDIHandle* handle);
// Logs the cache. 0.
int32_t cachedisplay(RDIHandle* handle);
// Frees one element and its table, closing the table's file. 0.
int32_t freefc(RDIHandle* handle, RDICacheEntry* element);
// The column_id of the first column of that exact name, or 3.
int32_t rdi_getcolumnid(RDITable* table, const char* name);

// The clock the cache stamps and expires by (seconds). A null clock puts
// back the system's time.
typedef time_t (*RDIClock)(void);
void rdi_set_cache_clock(RDIClock clock);

#ifdef __cplusplus
}
#endif

#endif
