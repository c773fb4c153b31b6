// The ranges a file's own key order serves where the column's type offers
// only "=" on its index: a 4-byte integer held in the host's byte order, or
// a date held as such an integer count of days, under a native long key
// part compares in the key as its values do.
#ifndef TW_STORAGEDRIVER_KEY_ORDER_H
#define TW_STORAGEDRIVER_KEY_ORDER_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Marks, once per opened table and only when a qualifier is a range, the
// columns (ids 1 to 64) that every key part over their bytes orders as a
// native 32-bit integer (in the direction the dictionary gives) and whose
// own get reads those bytes as that integer, or as that many days after a
// fixed day. A key description the file does not give marks none.
void rdi_key_order(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers);
// >, >=, < and <= for a marked column of its owner table, else 0.
uint32_t rdi_key_order_operators(const RDIColumn* column);
// 0 for a range qualifier on a marked date column that must not start the
// scan: its constant is not a date as it stands (a timestamp, a text), or
// the field cannot hold it (the put would fail); else 1. Values decide, so
// it is asked before the index is scored.
int32_t rdi_key_order_bound(RDIIterator* iterator, const RDIQualifier* qualifier);

#ifdef __cplusplus
}
#endif

#endif
