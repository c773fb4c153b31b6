// The conditions a catalogue scan is filtered and ended by: the names an
// ODBC catalogue call gives become a row filter (validrow), an early-end
// condition (terminate) and the catalogue columns loaded before each test.
#ifndef TW_STORAGEDRIVER_CATALOGUE_FILTER_H
#define TW_STORAGEDRIVER_CATALOGUE_FILTER_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies a counted name (-3: NUL-terminated) into a 128-byte buffer (129
// bytes with the terminator): double quotes dropped, a backslash escaping
// the next character; with pattern set the copy stops at the first
// unescaped wildcard (the literal prefix); with upper set it is upper-cased.
// NULL when the name is not given (a NULL pointer), else out.
const char* catalogue_name(char* out, const char* raw, int32_t length, int32_t pattern,
                           int32_t upper);

// What a name adds to the iterator's conditions.
typedef enum CatalogueEnd {
  CATALOGUE_END_NONE = 0,    // no end term
  CATALOGUE_END_EXACT = 1,   // an exact name ends the scan when the rows leave it
  CATALOGUE_END_PREFIX = 2   // a pattern ends the scan past its literal prefix
} CatalogueEnd;

// Adds one given name on column position (0-based) of the iterator's
// catalogue table: a restriction loading the column, a filter term ANDed
// into validrow (LIKE when like is set and the raw name has an unescaped
// wildcard, the escape being the backslash; else equality, an empty name
// also matching NULL) and, by end, a term ORed into terminate. The name is
// upper-cased with upper. 0, or 204 posted.
int32_t catalogue_filter_name(RDIIterator* iterator, int32_t position, const char* raw,
                              int32_t length, int32_t like, int32_t upper, CatalogueEnd end);
// Adds the equality of column position with any of the tokens of a list
// separated by apostrophes and commas (blanks around a token dropped),
// ORed together and ANDed into validrow. 0, or 204 posted.
int32_t catalogue_filter_list(RDIIterator* iterator, int32_t position, const char* raw,
                              int32_t length);
// Clears validrow, terminate and the restrictions.
void catalogue_filter_clear(RDIIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif
