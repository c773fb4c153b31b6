// Result sets: the cursor of a statement between the row source of its
// query (or catalog function) and the ODBC fetch calls. Forward-only (mode
// 0) passes rows straight through; static (mode 1) spools every row read
// from the source whole and can fetch it again in any order; keyset (mode 2)
// spools only the rows' keys and re-reads a fetched row from its tables by
// key, optionally locking or unlocking it. The result set numbers the rows
// from 1 in source order (a row's bookmark is its number), fills the row
// status array and the rows-fetched count, and answers every fetch
// orientation.
//
// Row buffer (dm_items): first one item per deferrable IRD record 1..COUNT
// of 12 + get_dm_length(concise type, octet length) bytes, in column order
// (the column part, key_offset bytes); then, with keys, the key area: per
// table of the query in FROM order, per key column of the table, a 16-byte
// row-id item (entry -1), a 44-byte row-key item (entry -2) or a column's
// item. Mode 1 spools the whole row buffer (the column part, and the key
// area when there is one, so that a row fetched again can still be named
// for a positioned update), mode 2 the key area; row n is record n - 1 of
// the spool, its concurrency values record n - 1 of concur_spool.
//
// Past the end: a fetch that finds no row leaves the cursor after the last
// row, and every further NEXT answers SQL_NO_DATA; a short last rowset is
// followed by SQL_NO_DATA, never by its own rows again. PRIOR and RELATIVE
// count from the start of the current rowset (after the end: from the row
// after the last).
#ifndef TW_SQLENGINE_EXECUTOR_RESULT_SET_H
#define TW_SQLENGINE_EXECUTOR_RESULT_SET_H

#include <stdint.h>

#include "sqlengine/executor/spool_file.h"
#include "support/tw_memory.h"
#include "tw/engine_handles.h"
#include "tw/plan_records.h"

// Result-set modes.
enum { TW_RS_FORWARD_ONLY = 0, TW_RS_STATIC = 1, TW_RS_KEYSET = 2 };
// Lock modes of a keyset re-read.
enum { TW_RS_LOCK_NONE = 0, TW_RS_LOCK = 1, TW_RS_UNLOCK = 2 };
// Key-column entries besides column indexes.
#define TW_RS_KEY_ROW_ID (-1)
#define TW_RS_KEY_ROW_KEY (-2)
// Bytes of the row key a storage driver may give under -2.
#define TW_RS_ROW_KEY_SIZE 32
// The null-extension mark of a Value's null indicator word.
#define TW_RS_NULL_EXTENDED 0x200

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmxIterator SmxIterator;

typedef struct rs_key_column {
  int32_t table_index;
  int32_t column_index;  // -1 the row id, -2 the row key
} rs_key_column;

typedef struct rs_handle {
  int32_t mode;                     // TW_RS_*
  tw_mem_handle* pool;              // everything of the result set is taken from it
  engine_descriptor* ird;           // records 1..COUNT are the result columns
  engine_statement* stmt;
  rs_file* row_spool;               // modes 1 and 2
  rs_file* concur_spool;            // only when concur_length > 0
  int32_t row_buffer_length;
  int32_t spool_record_length;      // column part (mode 1) or key area (mode 2)
  int64_t row_count;                // rows read from the source (and spooled)
  int64_t current_row;              // row last placed in the buffers; 0 none
  int64_t next_rowset_start;        // where the next NEXT rowset starts
  int32_t key_offset;               // of the key area in row_buffer; -1 none
  unsigned char* row_buffer;
  int32_t key_item_count;
  int32_t* column_offsets;          // per IRD record 1..COUNT (index 0 is record 1); -1 not spooled;
                                    // in the handle's own block
  row_fetcher row_source;           // the fetcher the exec node had before
  rs_key_column* key_columns;
  int32_t key_column_count;
  int32_t* key_item_offsets;
  int32_t lock_mode;                // TW_RS_LOCK_*, used by keyset re-reads
  int32_t concur_offset;
  int32_t concur_length;
  int32_t* concur_table_offsets;
  int32_t* concur_table_lengths;
  unsigned char* concur_values;
  unsigned char* concur_values_2;
  int32_t no_append;                // 1: source rows are counted, not spooled again
  SmxIterator** table_iterators;    // mode 2: one per table of the query
  int32_t table_iterator_count;
  // The cursor's place: the first row of the current rowset, 0 before the
  // start, row_count + 1 after the end; and whether the source has ended.
  int64_t rowset_start;
  int32_t source_done;
  int32_t past_end;                 // forward only: the last fetch found no row, none is current
  int32_t reading_source;           // 1 while the source places row row_count + 1
  // Mode 1 with long columns: the query's first SELECT block. A long
  // column's spool item is then the key of the row it came from, by which
  // its value is read again when the row is placed.
  select_plan* long_head;
} rs_handle;

// Builds the result set of the statement's current exec node (kind 400) in
// pool and installs the fetcher of the mode in the node's fetcher slot,
// keeping the one it replaces as the row source; keep_keys asks for the key
// area. On failure a diagnostic is posted on the statement (HY001, or HY000
// "General error: ..." for a spool or iterator that cannot be opened) and
// NULL is returned with nothing left installed.
rs_handle* RSCreate(engine_statement* stmt, tw_mem_handle* pool, int32_t mode, engine_descriptor* ird,
                    int32_t keep_keys);

// Closes the spools and iterators and frees the handle; the exec node keeps
// whatever fetcher it has.
void RSRelease(rs_handle* rs);

// Back to the state before any row was read (the spools are overwritten
// from record 0); the _no_append form also stops spooling rows again.
void RSReset(rs_handle* rs);
void RSReset_no_append(rs_handle* rs);

int64_t RSRowCount(const rs_handle* rs);

// Installs function as the row source: the previous one is returned.
row_fetcher RSSubclassFetcher(rs_handle* rs, row_fetcher function);

// Marks (on not 0) or unmarks the current row of the result set's query as
// null-extended for an outer join: bit 0x200 of the null indicator of every
// used column's current Value of every table of the query.
void RSNull(rs_handle* rs, int32_t on);

// Reads every row of a locking cursor (SQL_CONCUR_LOCK) and then re-reads
// each one with a lock (RSLockAll, which leaves the cursor before its first
// row) or with an unlock (RSUnlockAll); the result of the last fetch (0, 1,
// 100, -1), 0 for other concurrencies.
int32_t RSLockAll(rs_handle* rs);
int32_t RSUnlockAll(rs_handle* rs);

// The three fetchers, row_fetcher contracts: 0 rowset in place, 1 the same
// with information posted, 100 no data (nothing posted), -1 error posted.
// Forward-only takes SQL_FETCH_NEXT only (HY106 otherwise).
int32_t rs_fetch_func_fwd(engine_statement* stmt, int32_t orientation, int32_t offset);
int32_t rs_fetch_func_static(engine_statement* stmt, int32_t orientation, int32_t offset);
int32_t rs_fetch_func_keyset(engine_statement* stmt, int32_t orientation, int32_t offset);

// Places row n (1-based) in the buffers, reading from the source until it
// exists: 0, 1, 100, -1.
int32_t fetch_row(rs_handle* rs, int64_t n);

// Spools the row the source has just produced: 0, or -1 posted.
int32_t append(rs_handle* rs);

// Places the spooled row current_row in the buffers: 0, 1, 100, -1.
int32_t extract(rs_handle* rs, SQLUSMALLINT* status_slot);

#ifdef __cplusplus
}
#endif

#endif
