// Result-set spool files: an rs_file holds records of one fixed length,
// addressed by a 0-based record number, behind a direct-mapped cache of whole
// records. The backing file is made only when the cache must give a record
// up, so small results never touch the disk; it is a private temporary file
// without a name, gone when closed or when the process ends.
//
// Record r lives in cache slot r mod slot_count and at byte offset
// r * record_length of the file: no header, the records back to back.
// Record numbers and offsets are 64-bit. Neighbouring records lie in
// neighbouring slots, so the cache moves runs of them in one transfer: a
// record written back takes the changed records after it along, and a read
// that misses just after an earlier miss reads the records after it too.
#ifndef TW_SQLENGINE_EXECUTOR_SPOOL_FILE_H
#define TW_SQLENGINE_EXECUTOR_SPOOL_FILE_H

#include <stdint.h>

#include "support/tw_registry.h"

// Cache slots of a spool file when "rs_mem_size" gives no positive number.
#define TW_RS_DEFAULT_SLOTS 2096
// Bytes one transfer of neighbouring records moves at most (at least one record).
#define TW_RS_CLUSTER_BYTES 65536

#ifdef __cplusplus
extern "C" {
#endif

// A plain heap record, not on a memory handle.
typedef struct rs_file {
  int file;                     // descriptor of the temporary file; -1 until an eviction needs it
  int32_t record_length;        // bytes per record
  int32_t position;             // offset inside the current record of the next read or write
  int64_t record_number;        // current record, from 0
  unsigned char* cache;         // slot_count * record_length bytes
  int64_t* slot_records;        // per slot: the record it holds, -1 empty
  unsigned char* slot_clean;    // per slot: 1 equals the record on file, 0 changed since
  registry* settings;           // read for "rs_path" and "rs_mem_size"; may be NULL
  int32_t slot_count;
  int32_t last_error;           // errno of the last failed file operation
  int64_t file_records;         // records the file reaches to: the end of the last write-back
  int64_t last_miss;            // record of the last read that missed; -1 none
} rs_file;

// A spool of records of record_length bytes with every slot empty and no
// file yet. "rs_mem_size" gives the slot count (a positive number, else
// 2096); "rs_path" the folder of the file (empty: TMPDIR, else /tmp). NULL
// when memory is short or the length is below 1.
rs_file* rs_open_file(int32_t record_length, registry* settings);

// Makes record_number current with the position at its start. 0.
int32_t rs_file_seek(rs_file* f, int64_t record_number);
int64_t rs_file_tell(const rs_file* f);

// Writes n bytes at the position of the current record, then moves the
// position by n and to the next record. n, or -1 (nothing moved) when an
// evicted record cannot be written to the file.
int32_t rs_file_write(const void* buffer, int32_t n, rs_file* f);

// Reads n bytes from the position of the current record and moves the
// position by n; the record number stays. n, or -1 (nothing moved) when the
// record cannot be read from the file.
int32_t rs_file_read(void* buffer, int32_t n, rs_file* f);

// Back to record 0 with every slot empty; the file keeps its space and is
// overwritten from record 0.
void rs_file_reset(rs_file* f);

// Frees the record and closes the file: the close result, 0 when no file was
// made or for NULL.
int32_t rs_file_close(rs_file* f);

// The system error number of the last failure and its message text.
void rs_file_error(const rs_file* f, int32_t* out_code, const char** out_text);

#ifdef __cplusplus
}
#endif

#endif
