// The external sort: rows of one fixed length ordered by a list of key
// fields (dm_items inside the row) and handed back one at a time, with
// duplicate keys optionally dropped. Only the keys and the row's record
// number are sorted. While the rows and their entries fit the memory budget
// ("sort_mem_size") both stay in memory and the entries are sorted there,
// without any file: rows of equal keys are gathered by hashing the keys when
// they make few groups, and only the groups are ordered (in distinct mode
// only each group's first row is kept); otherwise the entries are
// merge-sorted. The first row beyond the budget moves the rows
// put so far into a row spool, where every later row goes too; each full
// buffer of entries is then sorted and written as a run to one run file, and
// SORTexecute merges all runs into one merge file in a single pass.
//
// Sort entry: the key fields copied from the row in key order (key_length
// bytes), then the row's int64 record number in the row spool, little-endian
// as the machine holds it (the files never leave the process). Run and merge
// files hold entries back to back, without header. The sort is stable:
// equal keys come back in the order they were put, also through the merge.
#ifndef TW_SQLENGINE_EXECUTOR_EXTERNAL_SORT_H
#define TW_SQLENGINE_EXECUTOR_EXTERNAL_SORT_H

#include <stdint.h>
#include <sys/types.h>

#include "sqlengine/executor/spool_file.h"
#include "support/tw_memory.h"
#include "tw/engine_handles.h"

// Sort budget when "sort_mem_size" gives no positive number of kilobytes:
// 64 MiB, so that sorts of some hundred thousand rows never touch a file.
#define TW_SORT_DEFAULT_BUDGET 67108864
// Bytes of one block of the in-memory row store (at least one row).
#define TW_SORT_BLOCK_BYTES 262144
// Run tables: first size and growth.
#define TW_SORT_RUN_TABLE_FIRST 128
#define TW_SORT_RUN_TABLE_STEP 64

// Result codes of the sort operations.
enum {
  TW_SORT_OK = 0,
  TW_SORT_BAD_ARGUMENTS = 1,  // no handle, a length or key count below 1, no keys, no output
  TW_SORT_NO_MEMORY = 2,
  TW_SORT_NO_MORE_ROWS = 4,   // SORTget
  TW_SORT_FILE_ERROR = 5,     // spool, run or merge file
  TW_SORT_CANCELLED = 6       // the statement's time-out or cancel check failed (posted)
};

// Bit of sort_key.flags.
#define TW_SORT_DESCENDING 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sort_key {
  int32_t value_type;  // Value type of the key (not read by the sort)
  int32_t offset;      // byte offset of the key's dm_item in the row
  int32_t length;      // bytes of the dm_item: its 12-byte header and the payload room
  int32_t flags;       // TW_SORT_DESCENDING
} sort_key;

typedef struct sort_handle {
  int32_t entry_length;         // key_length + 8
  int32_t distinct;             // 1: rows whose keys equal the previous row's are dropped
  int32_t key_count;
  int64_t row_total;            // rows put; after a merge, entries in the merge file
  int64_t rows_returned;        // rows handed out by SORTget, skipped duplicates included
  int32_t run_count;            // runs written; 0 = everything stayed in memory
  int32_t run_capacity;         // entries of the two run tables
  int64_t* run_entry_counts;    // per run: entries not yet merged; -1 exhausted
  off_t* run_offsets;           // per run: file offset of its next entry
  int merge_file;               // descriptor; -1 until made
  int run_file;                 // descriptor; -1 until made
  rs_file* row_spool;           // the full rows once the budget is exceeded; NULL before
  sort_key* keys;               // copy of the caller's keys
  int64_t buffer_capacity;      // entries the buffer holds once spilling: budget / entry_length
  int64_t buffer_free;
  int64_t buffer_count;
  unsigned char* buffer;        // allocated_entries entries
  unsigned char* buffer_cursor; // next entry to fill, or to hand out of an in-memory sort
  unsigned char* scratch;       // scratch_entries entries: the merge sort's work area, the merge's output
  int32_t distinct_active;
  int32_t distinct_first;       // 1 until the first entry was handed out or merged
  unsigned char* previous_entry;
  tw_mem_handle* pool;          // the sort's own memory
  int32_t pushed;               // 1: a row was pushed back
  unsigned char* pushed_row;
  unsigned char* current_entry; // entry read from the merge file
  int32_t row_length;
  int32_t key_length;
  engine_statement* stmt;       // settings, time-out and cancel
  int64_t budget;               // bytes of the sort buffer
  // Reading the merge file back, a buffer of entries at a time.
  off_t merge_read_offset;
  int64_t merge_buffered;
  int64_t merge_next;
  int32_t last_error;           // errno of the last failed file operation
  int32_t executed;             // SORTexecute has run: the input is closed
  // The in-memory phase: rows in blocks of rows_per_block, entry i naming
  // row i; rows and entries together stay within the budget.
  int32_t in_memory;            // 1 until the first row beyond the budget
  int64_t allocated_entries;    // entries the buffer has room for
  int64_t scratch_entries;
  unsigned char** row_blocks;   // block_capacity pointers, the used ones allocated
  int64_t block_capacity;
  int64_t rows_per_block;
  // Grouping by hashing in the in-memory phase: rows whose keys are equal
  // form a group; SORTexecute then orders the groups, not the rows. Outside
  // the budget, like the scratch area.
  int32_t hashing;              // 1 while every key so far could be hashed and groups stay few
  int64_t rows_offered;         // rows put while hashing
  int64_t group_count;
  int64_t groups_allocated;
  int64_t* group_firsts;        // per group: the entry of its first row
  uint64_t* group_hashes;       // per group: the hash of its keys
  int64_t* entry_groups;        // per entry: its group (allocated_entries of them)
  int64_t* hash_slots;          // hash_size slots: group + 1, 0 empty
  int64_t hash_size;            // a power of two, at least twice the groups
} sort_handle;

// Starts a sort of rows of row_length bytes. The budget and the folder of
// run and merge files ("sort_mem_size" in kilobytes, "sort_path") and the row
// spool's settings come from the statement's environment registry (defaults
// without a statement). The handle lives on a child of parent_pool; nothing
// of the budget is taken before rows come. 0, 1 or 2; the handle through
// handle_out on 0.
int32_t SORTbegin(int32_t row_length, int32_t distinct, int32_t key_count, const sort_key* keys,
                  sort_handle** handle_out, tw_mem_handle* parent_pool, engine_statement* stmt);

// Adds one row: 0, 1, 2, 5, or the code of a buffer flush (2, 5, 6). The
// first row beyond the budget writes the rows held so far to the row spool
// (2 or 5 when that fails). A row put after SORTexecute is dropped (0).
int32_t SORTput(sort_handle* h, const void* row);

// Ends the input and sorts: 0, 1, 2, 5, 6. Rows put afterwards are not part
// of the output; a second call changes nothing (0).
int32_t SORTexecute(sort_handle* h);

// The next row in order into row_out (row_length bytes): 0, 1, 4, 5.
int32_t SORTget(sort_handle* h, void* row_out);

// Pushes one row back: the next SORTget returns it (a second push replaces
// the first). 0, 1 for no handle.
int32_t SORTpush(sort_handle* h, const void* row);

// Releases the handle with its files and memory: 0, 1 for no handle.
int32_t SORTend(sort_handle* h);

// The sort's order of two sets of key items, each the keys' dm_items back to
// back in key order (a sort entry's keys): <0, 0, >0.
int32_t SORTcompare_keys(const sort_key* keys, int32_t key_count, const unsigned char* a, const unsigned char* b);
// The hash of key items laid out as SORTcompare_keys reads them into *out:
// 1, with equal hashes for keys that compare equal; 0 when a key has no
// such hash (its type, or an item of another type than its key's).
int32_t SORThash_keys(const sort_key* keys, int32_t key_count, const unsigned char* items, uint64_t* out);
// The budget in bytes that a sort begun for stmt has ("sort_mem_size").
int64_t SORTbudget(engine_statement* stmt);

#ifdef __cplusplus
}
#endif

#endif
