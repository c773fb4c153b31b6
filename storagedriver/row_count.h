// The number of rows a scan of a table's file hands out, counted the way
// that scan reads them but without handing them out: what an exact count
// (SQLStatistics with SQL_ENSURE) of the table answers.
#ifndef TW_STORAGEDRIVER_ROW_COUNT_H
#define TW_STORAGEDRIVER_ROW_COUNT_H

#include <stdint.h>

#include "isam/isam_types.h"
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

// Whether a data file that holds fewer slots than its dictionary's record
// count (highest record number less the free list) still holds every
// record: islastrec and issetlastrec move the highest number on without a
// record, so numbers past the last slot may never have been written. The
// first index names every live record; walking it through the engine
// meets a missing slot as the engine's corrupted file (105). 0 when
// nothing is missing (or the file has no index to tell), else 3 with the
// failure posted.
int32_t check_missing_slots(RDIHandle* handle, int32_t file, const char* path);

// A count made by count_table_rows (in the process that loaded the library
// or in any process forked from it since, directly or not), with the file's
// dictionary information (isindexinfo, 0) read for it, when the pair at path is still at the version it was
// counted at: both files' identity and modification times, the data file's
// size and the index header's change counter, read by this process with
// plain system calls while no writer is at work, without opening the file
// through the engine. 1 with *info and *count; 0 when nothing is kept for
// that version (a change since, a writer at work, a file that cannot be
// read, the kept counts' lock not had within its bounded wait, or a driver
// that may not open files beside the engine): the caller then opens the
// file and counts. Posts nothing.
int32_t known_table_rows(RDIHandle* handle, const char* path, struct dictinfo* info, int32_t* count);
// Closes the index descriptor known_table_rows keeps on the handle.
void rdi_forget_version_index(RDIHandle* handle);

#ifdef __cplusplus
}

// Whether the kept counts live in memory shared with the processes forked
// after the library loaded (false: in this process's memory only).
bool rdi_count_memory_shared();
// Takes the kept counts' lock, runs while_held and lets the lock go, for
// tests that stand for a process stopped or killed while it holds it.
// False (while_held not run) when the lock could not be taken within the
// bounded wait every call of the memory makes.
bool rdi_hold_count_memory(void (*while_held)(void*), void* argument);
#endif

#endif
