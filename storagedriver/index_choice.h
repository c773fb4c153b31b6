// Choosing the index a query start scans: every index of the table is scored
// by how many of its key bytes the qualifiers pin down, and the best one
// gives the iterator its start key, start mode and key length.
//
// A score is the weight of the key bytes the qualifiers fix against four
// times the key's length, as a percentage: an equality counts four times
// the part's key length, a bound that starts the scan twice, a bound that
// closes a range once. An equality on every part of a unique key adds 10
// and reads a single row.
#ifndef TW_STORAGEDRIVER_INDEX_CHOICE_H
#define TW_STORAGEDRIVER_INDEX_CHOICE_H

#include <stdint.h>

#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scores every index of the iterator's table and keeps the best (on a tie
// the lower-numbered one): *found 1 with scan_method 1 and the iterator's
// startkey, start_mode, start_length, direction, read_mode, single_row and
// a zero-filled keybuf of start_length bytes. *found 0 leaves the iterator
// as it was when no index scores. Returns 0, or 3 with error 204 posted.
int32_t select_index(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                     int32_t* found);

// A restart of the iterator's last index start with the same inputs, made
// only of equalities and no row-id read: the kept choice is applied as
// select_index would apply it, without the row-id check and the scoring
// (*found 1). *found 0 when the general start is needed. 0, or 3 with 204.
int32_t restart_kept_choice(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                            int32_t* found);

// The scorers of one index (number from 1) by the direction of its parts:
// they add to *score, *start_mode and *key_length. Return 0.
int32_t score_ascending(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                        int32_t index, double* score, int32_t* start_mode, int32_t* key_length);
int32_t score_descending(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                         int32_t index, double* score, int32_t* start_mode, int32_t* key_length);
int32_t score_mixed(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                    int32_t index, double* score, int32_t* start_mode, int32_t* key_length);

// The fast-mode choice: over the all-ascending character keys of the file,
// an equality on any part counts, even behind free leading parts. *found 1
// sets scan_method 3, startkey and start_length (the key's part count); the
// fetch routine of the skip scan is the row fetch's to install. Returns 0.
int32_t score_fastmode(RDIIterator* iterator, int32_t count, RDIQualifier** qualifiers,
                       int32_t* found);

// Checks the iterator, counts the call and logs the qualifiers; it scores
// nothing. Returns 0, or 3 for an iterator that is not valid.
__attribute__((visibility("default"))) int32_t RDIScoreQuery(RDIIterator* iterator,
                                                             RDITableInfo* table_info,
                                                             int32_t count,
                                                             RDIQualifier** qualifiers);

#ifdef __cplusplus
}
#endif

#endif
