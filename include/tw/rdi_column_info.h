// RDIColumnInfo: the description of one catalogue column as it crosses the
// storage-driver interface: its names, its type description and its place.
// The engine allocates arrays of them; a storage driver fills them, starting
// each type description from the engine's default for the column's SQL type.
// The compiler reads the type description of the column a name is bound to.
//
// In-memory record of one build; it never goes to a file or the wire.
#ifndef TW_RDI_COLUMN_INFO_H
#define TW_RDI_COLUMN_INFO_H

#include <stdint.h>

#include "tw/extended_type.h"

// Room of each name, its NUL included.
#define TW_RDI_NAME 128

#ifdef __cplusplus
extern "C" {
#endif

struct RDIColumnInfo {
  char catalog[TW_RDI_NAME];
  char schema[TW_RDI_NAME];
  char table[TW_RDI_NAME];
  char column[TW_RDI_NAME];
  extended_type_info type_info;  // the column's type, sizes and nullability
  int32_t column_id;             // 1-based position of the column in its table
  int32_t link_index;            // slot of the owning storage target
};
typedef struct RDIColumnInfo RDIColumnInfo;

#ifdef __cplusplus
}
#endif

#endif
