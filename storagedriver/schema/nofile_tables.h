// The system tables without a file, which let the schema's owner look at
// the machine through SQL: directory (the entries of a folder), sysinfo (a
// few facts about the driver), dictinfo (the summary of an ISAM file) and
// keydesc (the key parts of an ISAM file). Each has a start routine (the
// iterator's start_hook), a row routine (fetch) and a close routine.
#ifndef TW_STORAGEDRIVER_SCHEMA_NOFILE_TABLES_H
#define TW_STORAGEDRIVER_SCHEMA_NOFILE_TABLES_H

#include <stdint.h>
#include <time.h>

#include "storagedriver/driver_records.h"

// Puts the three routines of system table n into the iterator when n is
// one of the tables without a file; other tables leave it as it is.
void smi_nofile_routines(int32_t n, RDIIterator* iterator);

// Start routines: (iterator, table info, two words not read, qualifier
// count, qualifiers). The first equality qualifier with a value on the
// table's key column restricts the rows: CHANGE_DIRECTORY (column 11) names
// the folder listed (else the working directory), FILENAME (column 1) the
// ISAM file of dictinfo and keydesc (else they have no rows). The working
// directory is never changed. Answers 0, 204, or the posted system or ISAM
// error of opening the folder or the file.
int32_t directory_rdistartquery(RDIIterator* iterator, void* table_info, void* word1, void* word2,
                                int32_t qualifier_count, void** qualifiers);
int32_t dictinfo_rdistartquery(RDIIterator* iterator, void* table_info, void* word1, void* word2,
                               int32_t qualifier_count, void** qualifiers);
int32_t keydesc_rdistartquery(RDIIterator* iterator, void* table_info, void* word1, void* word2,
                              int32_t qualifier_count, void** qualifiers);
int32_t sysinfo_rdistartquery(RDIIterator* iterator, void* table_info, void* word1, void* word2,
                              int32_t qualifier_count, void** qualifiers);

// Row routines: fill the iterator's table record with the next row; 0, 2
// when there are no more, or an error code.
int32_t directory_rdifetch(RDIIterator* iterator);
int32_t dictinfo_rdifetch(RDIIterator* iterator);
int32_t keydesc_rdifetch(RDIIterator* iterator);
int32_t sysinfo_rdifetch(RDIIterator* iterator);

// Close routines: release what the start opened. Always 0.
int32_t directory_rdicloseiterator(RDIIterator* iterator);
int32_t dictinfo_rdicloseiterator(RDIIterator* iterator);
int32_t keydesc_rdicloseiterator(RDIIterator* iterator);
int32_t sysinfo_rdicloseiterator(RDIIterator* iterator);

// Stores the local time of a time_t into a TIMESTAMP column (fraction 0).
int32_t smi_puttime_t(time_t time, RDIColumn* column);

#endif
