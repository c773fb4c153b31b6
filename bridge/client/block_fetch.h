// Block fetch: a forward-only result set read one row at a time is fetched
// a block of rows per exchange into the client's own buffers, and the rows
// of the block are handed to the application from there.
#ifndef TW_BRIDGE_CLIENT_BLOCK_FETCH_H
#define TW_BRIDGE_CLIENT_BLOCK_FETCH_H

#include <cstdint>

#include "bridge/client/vabc.h"

// The most rows a block holds (the largest BLOCKFETCHSIZE); the statement's
// block row-status array always has room for so many.
constexpr int32_t kMaxBlockRows = 100;
// A row of the block buffers never takes more bytes than this: a wider
// result set is fetched without blocks.
constexpr int64_t kMaxBlockRowBytes = 64 * 1024;

// Kind 1 SQLFetch, 2 SQLExtendedFetch, 3 SQLFetchScroll (never). *answer is
// 1 when the statement may fetch in blocks; SQL_ERROR for a NULL answer.
SQLRETURN block_fetch_possible(vabc_dbc* dbc, vab_stmt* stmt, int32_t kind, uint32_t* answer);
// Binds every result column to the client's block buffers and sets the
// array (kind 1) or rowset (kind 2) size to the block fetch size. A result
// set with a long column, a column of unknown size, a value class without
// a conversion or rows wider than kMaxBlockRowBytes is refused without a
// diagnostic; a failure undoes what the start did.
SQLRETURN start_block_fetch_mode(vabc_dbc* dbc, vab_stmt* stmt, int32_t kind);
// Unbinds the block buffers (kept for reuse) and puts the sizes back to 1.
SQLRETURN stop_block_fetch_mode(vab_stmt* stmt);

// Hands the application row (block cursor) of the current block after a
// fetch that served it: its status into element 0 of the status array (when
// given), and starts SQLGetData's reading afresh.
void serve_block_row(vab_stmt* stmt, SQLUSMALLINT* statuses);

// SQLGetData in block-fetch mode: the value of the cursor's row converted
// from the block buffers. A value longer than its row buffer (its driver
// reported the true length) answers 01004 with that length; SQL_C_WCHAR
// gets the value's text widened. Text of character or binary data comes in
// pieces; any other value, and a NULL, is given once, after which the
// column answers SQL_NO_DATA and writes nothing until another column or row
// is read; bytes come from the value's start at every call.
SQLRETURN block_get_data(vab_stmt* stmt, vabc_dbc* dbc, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN* indicator);

#endif
