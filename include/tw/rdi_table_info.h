// RDITableInfo and RDIKeyColumn: the table description and the primary-key
// column that cross the storage-driver interface. A storage driver fills a
// table description, the multiplexer completes it (owning slot, link name,
// pass-through), and the compiler copies it into every plan that names the
// table; the executor hands it back to the table operations.
//
// In-memory records of one build; they never go to a file or the wire.
#ifndef TW_RDI_TABLE_INFO_H
#define TW_RDI_TABLE_INFO_H

#include <stdint.h>

#include "tw/rdi_column_info.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RDITableInfo {
  char catalog[TW_RDI_NAME];  // empty when the target has no catalogs
  char schema[TW_RDI_NAME];   // empty when the target has no schemas
  char name[TW_RDI_NAME];
  int32_t column_count;
  int32_t pk_column_count;
  int32_t link_index;         // slot of the owning storage target
  int32_t concur_length;      // bytes of a row's concurrency image; 0 when none is kept
  int32_t pass_through;       // 1: statements on the table may go to the target whole
  char link_name[TW_RDI_NAME];
};
typedef struct RDITableInfo RDITableInfo;

// The first three fields of a table description also name an index.
typedef RDITableInfo RDIIndexName;

// One column of an index to create, and in the same form one primary-key
// column as a driver reports it (the driver fills column_name and column_id).
struct RDIIndexColumn {
  char column_name[TW_RDI_NAME];
  int32_t column_id;   // 0-based column index; a key column may carry the code -1, -2 or -3
  int32_t direction;   // 1 ascending, 0 descending
  int32_t key_number;  // the same for every column of one index
};
typedef struct RDIIndexColumn RDIIndexColumn;
typedef struct RDIIndexColumn RDIKeyColumn;

#ifdef __cplusplus
}
#endif

#endif
