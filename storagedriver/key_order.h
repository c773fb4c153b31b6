// The ranges a file's own key order serves where the column's type offers
// only "=" on its index: a 4-byte integer held in the host's byte order, or
// a date held as such an integer count of days, under a native long key
// part compares in the key as its values do.
#ifndef TW_STORAGEDRIVER_KEY_ORDER_H
#define TW_STORAGEDRIVER_KEY_ORDER_H

#include <sql.h>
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
// scan: its constant is not a date as it stands (a timestamp, a text); else
// 1. (A date the field cannot hold is turned away by qualifier_bound_held.)
// Values decide, so it is asked before the index is scored.
int32_t rdi_key_order_bound(RDIIterator* iterator, const RDIQualifier* qualifier);
// For a column whose get reads its 4-byte field as a count of days after a
// fixed day (probed as rdi_key_order probes it): 1 when a put can store the
// date, 0 when it cannot (a day before the first one the field counts, the
// day its NULL form 0 stands for, a date that is none), so no stored value
// reads as that date. -1 for any other column. The field is put back as it
// was.
int32_t rdi_day_count_holds(RDIColumn* column, const SQL_DATE_STRUCT* date);

#ifdef __cplusplus
}
#endif

#endif
