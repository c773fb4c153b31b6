// The client's bound-data transfer: bound columns and parameters travel
// between the application's buffers and the server's in one typed vector
// per call, laid out element by element as the server packs and reads them.
//
// The application's length and indicator cells are SQLLEN (64 bits here);
// the wire's are 32 bits. Every transfer stages them through 32-bit arrays
// (the descriptor record's internal length and indicator buffers) and
// widens or narrows them cell by cell, column-wise (one SQLLEN after the
// other) or row-wise (BIND_TYPE bytes apart), with the bind offset; no
// 4-byte value is ever written into an application's cell, and a length
// that does not fit 32 bits is refused before anything is sent.
//
// Every routine posts its diagnostics on the statement (component Client,
// the connection's DSN name) with SQL_ERROR stored, and returns the
// SQLRETURN; a remote call that fails returns the server's code, its
// diagnostics staying on the server.
#ifndef TW_BRIDGE_CLIENT_VABC_TRANSFER_H
#define TW_BRIDGE_CLIENT_VABC_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "bridge/client/vabc.h"

#ifdef __cplusplus
extern "C" {
#endif

// One parameter as the server described it after a prepare; a list owned by
// the statement, newest first, freed by free_param_descriptions.
typedef struct param_description {
  int16_t number;  // 1-based
  int16_t sql_type;
  int32_t size;
  int16_t decimal_digits;
  int16_t nullable;
  struct param_description* next;
} param_description;

// One column or parameter travelling in packed form: its number and up to
// three packed arrays with their lengths in bytes (NULL where the type needs
// fewer).
typedef struct packbuf {
  int32_t number;
  void* arrays[3];
  int32_t lengths[3];
} packbuf;

// --- Columns ---------------------------------------------------------------

// Refreshes the IRD's column types (CONCISE_TYPE and default C type of
// records 0 .. n) when the statement's flag VAB_STMT_NEW_RESULT_SET is set,
// then clears it; stores the number of result columns through highest when
// given. A failure leaves the flag set.
SQLRETURN fetch_column_descriptions(vabc_dbc* dbc, vab_stmt* stmt, int16_t* highest);
// After a successful remote fetch: the rowset of every bound column (the
// bookmark record 0 included) into the application's buffers, column-wise or
// row-wise, with the bind offset. SQL_SUCCESS without a remote call when
// nothing is bound. Nothing is written into the application's buffers when
// the server refuses.
SQLRETURN fetch_bound_columns(vab_stmt* stmt, vabc_dbc* dbc);
// Spreads one column's column-wise image (data of per_row bytes a row, the
// 32-bit lengths and indicators, NULL where absent) into the application's
// row-wise buffers of the ARD record; returns 0.
int32_t copyin_row_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, const void* data,
                             SQLLEN per_row, const int32_t* lengths, SQLLEN lengths_size,
                             const int32_t* indicators, SQLLEN indicators_size);
// The server's row statuses into the IRD's status array (that of the ODBC 2
// fetch after SQLExtendedFetch); HY000 native 5 without one.
SQLRETURN fetch_row_status_array(vab_stmt* stmt, vabc_dbc* dbc);
// Both processed-row counters of the server statement, widened; either
// pointer may be NULL. Returns the procedure's result; nothing is stored
// when it fails.
SQLRETURN vabc_fetch_rows_processed(vabc_dbc* dbc, vab_stmt* stmt, SQLULEN* rows, SQLULEN* sets);
// Before a remote SQLSetPos: every bound column of the rowset to the server,
// one column per call. Every bound column needs an OCTET_LENGTH_PTR (native 30).
SQLRETURN synch_bound_columns(vab_stmt* stmt, vabc_dbc* dbc);
// Sends one column of the rowset: data of data_size bytes, the 32-bit
// lengths and indicators (the indicators NULL when shared with the lengths).
SQLRETURN synch_a_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, SQLSMALLINT c_type,
                            const void* data, SQLLEN data_size, const int32_t* lengths,
                            SQLLEN lengths_size, const int32_t* indicators, SQLLEN indicators_size);
// Gathers one row-wise column (application pointers, bind offset applied)
// into the ARD record's internal buffers, whose sizes the caller has grown;
// returns 0, or -1 when a length does not fit 32 bits.
int32_t copyout_row_bound_col(vabc_dbc* dbc, vab_stmt* stmt, int16_t column, const void* data,
                              SQLLEN per_row, const SQLLEN* lengths, SQLLEN lengths_size,
                              const SQLLEN* indicators, SQLLEN indicators_size);

// --- Helpers -----------------------------------------------------------------

// Adds offset bytes to each of the three pointers that is not NULL.
void add_offset(void** data, void** lengths, void** indicators, SQLLEN offset);
// The packbuf array grown to count + 1 entries, the new one cleared; NULL
// after posting HY001 (the old array is then still the caller's).
packbuf* new_packbuf(packbuf* entries, vab_stmt* stmt, int32_t count, const char* caller);
// Records the number and allocates each array whose size is not 0
// (zero-filled); SQL_ERROR after posting HY001 with the native error.
SQLRETURN alloc_packbufs(vab_stmt* stmt, packbuf* entry, int32_t number, size_t size1, size_t size2,
                         size_t size3, const char* caller, int32_t native, const char* type_name);
// Frees every entry's arrays and the array.
void free_packbufs(packbuf* entries, int32_t count);
// The role of a descriptor among its connection's statements: 1 with *role
// 0 APD, 1 ARD, 2 IPD, 3 IRD; 0 when no statement uses it; -1 when the
// descriptor, its connection or the first statement is not a live handle.
int32_t get_descriptor_type(const vabc_desc* desc, int32_t* role);

// --- Parameters --------------------------------------------------------------

// Sends every bound input (and input/output) parameter of every parameter
// set in one call. mode 2: SQLExecDirect, the APD's COUNT parameters; mode
// 1: after a prepare, as many as the server's driver counts (when it has
// SQLNumParams). SQL_SUCCESS without a remote call when nothing is to go.
SQLRETURN put_bound_parameters(vab_stmt* stmt, vabc_dbc* dbc, int32_t mode);
// Gathers one row-wise parameter (application pointers, bind offset
// applied) into the APD record's internal buffers; returns 0, or -1 when a
// length does not fit 32 bits.
int32_t copyout_row_bound_param(vabc_dbc* dbc, vab_stmt* stmt, int16_t parameter, const void* data,
                                SQLLEN per_row, const SQLLEN* lengths, SQLLEN lengths_size,
                                const SQLLEN* indicators, SQLLEN indicators_size);
// Reads every output and input/output parameter back into the
// application's buffers, column-wise or row-wise, with the bind offset.
// Once a walk found none, later calls return at once until the flag
// VAB_STMT_NO_OUTPUT_PARAMS is cleared by a binding.
SQLRETURN fetch_bound_parameters(vab_stmt* stmt, vabc_dbc* dbc);
// The server's parameter statuses (one per set) into the IPD's
// ARRAY_STATUS_PTR, which the caller has found set.
SQLRETURN fetch_parameter_status_array(vab_stmt* stmt, vabc_dbc* dbc);
// After a prepare: the server's descriptions of the parameters, kept on the
// statement (entries updated or added, never removed).
SQLRETURN cache_param_descriptions(vab_stmt* stmt);
// From the cache: 0 and the description (any output may be NULL), or -1
// when the parameter was not described.
int32_t retrieve_param_description(const vab_stmt* stmt, int16_t parameter, SQLSMALLINT* sql_type,
                                   SQLULEN* size, SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable);
// Frees the statement's cached descriptions.
void free_param_descriptions(vab_stmt* stmt);

#ifdef __cplusplus
}
#endif

#endif
