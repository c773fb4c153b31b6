// The storage driver's own records: connection handle, iterator, table,
// column, index part, cache element, restriction and the table of loaded
// data-type libraries. They are in-memory records of one process; none is
// ever written to a file or sent over the wire, so pointers live in them.
#ifndef TW_STORAGEDRIVER_DRIVER_RECORDS_H
#define TW_STORAGEDRIVER_DRIVER_RECORDS_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "isam/isam_types.h"
#include "support/tw_memory.h"
#include "support/tw_registry.h"
#include "support/tw_value.h"
#include "tw/rdi_column_info.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RDI_HANDLE_MAGIC 0x90000001u
#define RDI_ITERATOR_MAGIC 0x90000002u
// Operations counted in the call summary of the log.
#define RDI_COUNTED_CALLS 58
// Closed iterators a connection keeps for its next opens (a query holds about three).
#define RDI_SPARE_ITERATORS 4

struct Node;
struct SMIContext;
struct DTContext;
struct DTDescriptor;
struct RDIHandle;
struct RDITable;
struct RDIColumn;
struct RDICacheEntry;
struct RDIRestriction;

// Conversions a data-type library hangs on a column.
typedef int32_t (*RDIColumnGet)(struct RDIColumn* column, void* buffer, int32_t buffer_length,
                                int32_t* out_length);
typedef int32_t (*RDIColumnPut)(struct RDIColumn* column, Value* value);
// The schema manager's next-counter operation: (column, out number, 0).
typedef int32_t (*RDINextCounter)(struct RDIColumn* column, int32_t* number, int32_t flag);

// The four entry points every data-type library exports.
typedef int32_t (*DTOpenFn)(RDICallback callback, tw_mem_handle* memory, void** statement_slot,
                            const char* driver_name, int32_t* family, struct DTContext** context);
typedef int32_t (*DTLoadFn)(struct DTContext* context, int32_t identifier, const char* text,
                            struct RDIColumn* column);
typedef int32_t (*DTFindFn)(struct DTContext* context, const char* name, struct RDIColumn* column);
typedef int32_t (*DTCloseFn)(struct DTContext* context);

// A data-type library's entry points, bound by name.
typedef struct DTLibraryInterface {
  DTOpenFn DTOpen;
  DTLoadFn DTLoad;
  DTFindFn DTFind;
  DTCloseFn DTClose;
} DTLibraryInterface;

typedef void (*RDITransactionHook)(struct RDIHandle* handle);

typedef struct RDIDriverInfo {
  char name[33];                  // "Tarnwick Pelago RDI": origin of every posted error
  char version[17];               // "1.0.0.17"
  char tmp_suffix[34];            // suffix of temporary file names
  int32_t catalogue_key_depth;    // deepest name level an early scan end may use
  uint32_t catalogue_key_levels;  // name levels with early-end conditions
  int32_t rowid_lookup;           // 1: a row-id equality is a direct read
  int32_t rowid_size;             // bytes of a row id
  RDITransactionHook transaction_begin;
  RDITransactionHook transaction_commit;
  RDITransactionHook transaction_rollback;
  RDITransactionHook transaction_open_log;
  RDITransactionHook transaction_close_log;
} RDIDriverInfo;

typedef struct DTLibraryEntry {
  int32_t family;            // 0 until the library's DTOpen reports it
  void* library;             // dlopen handle; NULL for the built-in entry 0
  struct DTContext* context;
  char* path;                // 256-byte buffer; NULL for entry 0
  DTOpenFn DTOpen;
  DTCloseFn DTClose;
  DTFindFn DTFind;
  DTLoadFn DTLoad;
} DTLibraryEntry;

typedef struct RDIHandle {
  uint32_t magic;           // RDI_HANDLE_MAGIC while valid
  void* dbc;                // the engine's connection, opaque
  void* statement;          // engine statement of the call in progress: target of errors
  char user[128];
  char password[128];
  char description[256];
  tw_mem_handle* mem;       // owns every block of the connection but the handle
  RDICallback callback;
  int32_t odbc_version;
  registry* registry;
  int32_t connected;
  int32_t fastmode;
  char data_path[257];
  char path_separator;
  int32_t tmp_sequence;
  int32_t in_transaction;
  char trans_file[257];
  int32_t transactions;
  int32_t umask;
  int32_t lock_retries;
  int32_t lock_interval;
  int32_t lock_wait;
  struct RDICacheEntry* cache;
  int32_t cache_count;
  int32_t cache_maxopen;
  int32_t cache_expiry;
  // The rights files' headers, watched so that a cached table's rights
  // follow grants and revokes made elsewhere (table_cache.cc).
  void* rights_watch;
  // Closed iterators' blocks, kept on mem for the next opens: a statement
  // opens and closes a few iterators, each a large block.
  struct RDIIterator* spare_iterators[RDI_SPARE_ITERATORS];
  int32_t spare_count;
  // The index descriptor the last known count's version check read
  // (row_count.cc), kept while its name leads to it.
  void* version_index;
  uint32_t flags;           // 1 header row counts, 2 retry in data_path, 4 umask given,
                            // 8 upgrade unasked, 16 no_open
  int32_t security_level;
  struct SMIContext* smi;
  int32_t dt_count;
  DTLibraryEntry* dt_libraries;
  uint32_t log_mask;
  int32_t log_reopen;
  int32_t log_page;
  int32_t log_line;
  char* log_file;
  int32_t call_count[RDI_COUNTED_CALLS];
  int32_t current_call;
  int32_t call_time[RDI_COUNTED_CALLS];
  int32_t timer_sec[RDI_COUNTED_CALLS];
  int32_t timer_usec[RDI_COUNTED_CALLS];
  char dsn[136];
  RDIDriverInfo info;
  // Rows written, rewritten or deleted since the last transaction end: the
  // changes a rollback finds already on disk.
  int32_t changes_on_disk;
  // The names of the last statistics request whose rows all carry its names
  // and the first row's filter verdict on them (0 not yet known): the same
  // names give the same verdict, so a repeated request skips the filter.
  // `serial` tells the request that may still give the verdict.
  struct {
    int32_t verdict;
    int32_t metadata_id;
    uint32_t serial;
    int8_t given[3];
    char names[3][129];
  } stats_filter;
} RDIHandle;

// Handle flags.
#define RDI_FLAG_HEADER_ROWCOUNT 1u
#define RDI_FLAG_RETRY_DATA_PATH 2u
#define RDI_FLAG_UMASK 4u
#define RDI_FLAG_AUTO_UPGRADE 8u
#define RDI_FLAG_NO_OPEN 16u

typedef struct RDIIndexPart {
  int32_t primary;          // non-zero for a primary-key part
  int16_t non_unique;
  int32_t index_number;
  int32_t isam_key_number;
  int32_t column_id;        // 1-based
  int32_t segment_type;     // ISAM key-part type
} RDIIndexPart;

typedef struct RDIColumn {
  int32_t column_id;        // 1-based ordinal
  int32_t column_kind;      // 0 ordinary, 1 row-id pseudo column
  uint32_t column_flags;    // 4 UPDATE, 16 REFERENCES
  int32_t sql_type;
  int32_t nullable;
  int32_t offset;           // of the field in the record
  int32_t data_length;      // field bytes with the null indicator
  int32_t field_length;     // the value as the type sees it
  unsigned char* data;      // record + offset
  int32_t index_offset;
  uint32_t index_operators; // 1 =, 2 >, 4 >=, 8 <, 16 <=
  int32_t index_length;
  int32_t index_type;
  int32_t buffer_length;    // declared length
  int32_t column_size;
  int32_t family;
  int32_t identifier;
  struct DTDescriptor* descriptor;
  char default_value[254];
  char datatype_group[65];
  char datatype_name[65];
  char attributes[256];
  RDIColumnGet get;
  RDIColumnPut put;
  RDINextCounter next_counter;
  int32_t put_flag;         // 1 insert, 2 update, 3 delete, 0 key value
  char* table_directory;
  unsigned char* scratch;   // heap buffer owned by the column
  int32_t long_length;
  int32_t long_position;
  FILE* side_file;
  RDIColumnInfo* info;
  struct RDIHandle* owner;
  struct RDITable* owner_table;
} RDIColumn;

typedef struct RDITable {
  int32_t id;               // ISAM file handle; -1 when not open
  int32_t openmode;         // -1 when not open
  uint32_t privileges;      // 1 select, 2 insert, 4 update, 8 delete
  char catalog[129];
  char schema[129];
  char table[129];
  char directory[257];
  char filename[260];
  int32_t record_length;
  unsigned char* record;    // record_length + 1 bytes
  unsigned char* work_record;
  int32_t pk_part_count;
  int32_t primary_key;
  int32_t column_count;
  RDIColumn* columns;
  RDIColumnInfo* column_info;
  int32_t index_count;
  int32_t index_part_count;
  RDIIndexPart* index_parts;
  int32_t has_long_data;
  int32_t current_index;    // 9999 none yet, -1 record-number order
  struct keydesc current_key;
  uint32_t table_flags;     // 4 leave the cache on release, 16 no ISAM file
  int32_t adapter_flag;
  int32_t rows_read;
  // Columns 1-64 whose ranges the file's native key order serves (bit
  // id - 1), set once key_order_known is (key_order.h).
  int32_t key_order_known;
  uint64_t key_order_columns;
  // The open file's record layout (isindexinfo 0), read once while id
  // stays open: the direct read's choice needs no ISAM call at each start.
  int32_t layout_known;     // 0 until read; cleared when the file closes
  int32_t layout_file;      // the id it was read for
  int32_t layout_nkeys;     // di_nkeys (with its variable-length bit)
  int32_t layout_recsize;   // di_recsize
} RDITable;

#define RDI_TABLE_NO_CACHE 4u
#define RDI_TABLE_NO_FILE 16u

// The last index choice of an iterator's query starts with what it was
// made from: the table (its index parts) and each qualifier's column,
// operation and whether it may be used. A join's inner table starts once
// per outer row with qualifiers that differ only in their values, and
// select_index then takes the kept choice; the next statement on the
// table takes it from the table's cache element. table NULL: none kept.
#define RDI_CHOICE_QUALIFIERS 8
typedef struct RDIIndexChoice {
  RDITable* table;
  RDIIndexPart* index_parts;
  int32_t index_count;
  int32_t index_part_count;
  int32_t qualifier_count;
  int32_t column_id[RDI_CHOICE_QUALIFIERS];
  int32_t operation[RDI_CHOICE_QUALIFIERS];
  int32_t usable[RDI_CHOICE_QUALIFIERS];
  int32_t startkey;         // 0: no index scored
  int32_t start_mode;
  int32_t start_length;
  int32_t read_mode;
  int32_t single_row;
  char direction;
  // What the index start of the choice did: -1 not known yet (or the
  // start used a bound), else it put an equality on each of the first
  // plan_parts key parts (plan_column) and nothing more, which a restart
  // with the same inputs repeats without walking the qualifiers again.
  int32_t plan_parts;
  int32_t plan_column[RDI_CHOICE_QUALIFIERS];
} RDIIndexChoice;

typedef struct RDICacheEntry {
  int32_t open;             // 1 while an iterator uses the table
  RDITable* table;
  time_t released;          // seconds of the last release
  // The rights files' change counters read before the table was
  // described; rights_known 0 when they could not be, and then the
  // description is not handed out again.
  int32_t rights_known;
  uint32_t rights_changes[2];
  // The index choice the table's last iterator kept, handed to the next
  // one: it depends only on the description this element holds and on the
  // qualifiers' shape, which the next start compares before taking it.
  RDIIndexChoice choice;
  struct RDICacheEntry* next;
  struct RDICacheEntry* prev;
} RDICacheEntry;

typedef struct RDIRestriction {
  int32_t kind;             // 1 compare with the key buffer, 2 load into a Value
  RDIColumn* column;
  Value* value;
  void* data;               // where the value's payload lives (kind 2)
  struct RDIRestriction* next;
} RDIRestriction;

struct RDIIterator;
typedef int32_t (*RDIRowFetchFn)(struct RDIIterator* iterator);
typedef int32_t (*RDICatalogueFetchFn)(struct RDIIterator* iterator);
typedef int32_t (*RDICloseHook)(struct RDIIterator* iterator);
typedef int32_t (*RDIStartHook)(struct RDIIterator* iterator, void* table_info, void* word1,
                                void* word2, int32_t qualifier_count, void** qualifiers);

// Room an index start takes from the iterator itself, so that a restart
// allocates nothing: the key buffer and the equality prefix's compare
// elements. A longer key or more parts take memory from the iterator's
// handle instead.
#define RDI_START_KEY_BYTES 128
#define RDI_PREFIX_ELEMENTS 8

// One comparison of a column with an integer constant that the fetch tests
// on each record before handing it out (row_tests.h), with the column's read
// of the record last tested: the four bytes, length and result the column's
// get gave, kept for RDIGetData while the record stays current.
#define RDI_ROW_TESTS 8
typedef struct RDIRowTest {
  RDIColumn* column;
  int32_t operation;        // RDI_OP_LESS .. RDI_OP_NOT_EQUAL
  int32_t constant;
  uint32_t serial;          // the iterator's row_serial the read below belongs to
  int32_t result;
  int32_t length;
  unsigned char bytes[4];
} RDIRowTest;

typedef struct RDIIterator {
  uint32_t magic;           // RDI_ITERATOR_MAGIC while valid
  int32_t call_kind;
  int32_t attached;
  void* statement;
  tw_mem_handle* mem;       // child of the connection's
  RDIHandle* handle;
  RDITable* table;
  RDICacheEntry* cache_entry;
  RDIRestriction* restrictions;
  struct Node* validrow;
  struct Node* terminate;
  int32_t test_interval;
  int32_t test_round;
  int32_t read_count;
  int32_t start_count;
  unsigned char* keybuf;
  int32_t keybuf_check;
  int32_t scan_method;      // 0 none, 1 index, 2 row id, 3 fast mode, 4 direct read
  int32_t start_mode;
  int32_t start_length;
  int32_t startkey;
  char direction;           // 'A', 'D' or 'M'
  int32_t read_mode;
  int32_t single_row;
  int32_t end_of_data;
  void* catalogue_state;
  int32_t catalogue_mode;
  char* catalogue_value;
  // Set by a catalogue whose rows all carry the same values in the columns
  // its names filter on: the filter's verdict on the first row then holds
  // for every row (filter_verdict: 0 not yet tested, 1 the row passes, 2 it
  // does not, 3 the scan ends).
  int32_t names_fixed;
  int32_t filter_verdict;
  uint32_t stats_filter_serial;  // the handle's statistics verdict this row gives; 0 none
  void* slot_reader;        // the direct read's tw::pelago::SlotReader, NULL when closed
  int32_t rows_expected;    // live records the index counts at a direct read's end; -1 not read yet
  int32_t record_length;
  int32_t fast_part_count;
  void* fast_parts;
  int32_t qualifier_count;
  int32_t mapped_record_length;
  RDIStartHook start_hook;
  RDIRowFetchFn fetch;
  RDICatalogueFetchFn catalogue_fetch;
  RDICloseHook close;
  RDIIndexChoice index_choice;
  unsigned char start_key[RDI_START_KEY_BYTES];
  RDIRestriction prefix_elements[RDI_PREFIX_ELEMENTS];
  int32_t prefix_used;      // prefix_elements on the restriction list since the reset
  int32_t row_test_count;
  uint32_t row_serial;      // moves with every record tested and every other call
  RDIRowTest row_tests[RDI_ROW_TESTS];
} RDIIterator;

// One key part of a fast-mode scan (the iterator's fast_parts, in key-part
// order, on the iterator's memory).
typedef struct RDIFastPart {
  int32_t column_id;
  int32_t state;            // 1 free, 2 fixed by an equality, 3 seen in this pass,
                            // 4 free after the last fixed part
  RDIColumn* column;
  unsigned char* fixed;     // the fixed value (data_length bytes), NULL when free
  unsigned char* current;   // data_length bytes: the part's value in this pass
} RDIFastPart;

#define RDI_FAST_FREE 1
#define RDI_FAST_FIXED 2
#define RDI_FAST_SEEN 3
#define RDI_FAST_TRAILING 4

#ifdef __cplusplus
}
#endif

#endif
