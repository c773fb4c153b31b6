// What the result set's files share: diagnostics, the statement's settings,
// the row status values, the IRD values a row is spooled from and read back
// into, and the keyset re-read.
#ifndef TW_SQLENGINE_EXECUTOR_RESULT_SET_INTERNAL_H
#define TW_SQLENGINE_EXECUTOR_RESULT_SET_INTERNAL_H

#include <stdint.h>

#include "sqlengine/executor/result_set.h"

namespace tw::executor::rs {

void post_error(engine_statement* stmt, bool odbc_origin, const char* sqlstate, const char* message);
void post_general(engine_statement* stmt, const char* detail);
// HY000 with "Error in <call> (<errno>) <text>" of the spool's last failure.
void post_file_error(engine_statement* stmt, const char* call, const rs_file* f);

registry* settings_of(const engine_statement* stmt);

// The rowset size: ARD ARRAY_SIZE, at least 1.
int64_t rowset_size(const engine_statement* stmt);
SQLUSMALLINT* status_array(const engine_statement* stmt);
// The status a fetch result gives a row.
SQLUSMALLINT row_status(int32_t result);

// The three meeting points with the column delivery of the ODBC layer
// (copy_ird_to_ard, populate_ird_from_row, __extract_deferred), which the
// result set calls here only:
// the current Value of an IRD record (a pending record's value is what it
// holds until its evaluation is wired in);
Value* column_value(engine_descriptor_record* record);
// marks the IRD records pending for a row re-read from its tables: 0;
int32_t refresh_row_values(engine_statement* stmt);
// copies the IRD values of the row now in place into the bound buffers:
// 0, 1, or the error result.
int32_t deliver_row(engine_statement* stmt);

// Keyset support (result_set_keys.cc).
// Lays out the key area and the concurrency values; false with HY001 posted.
bool layout_keys(rs_handle* rs, select_plan* plan, int32_t& length);
// Opens the table iterators of mode 2; false with HY000 posted.
bool open_table_iterators(rs_handle* rs, select_plan* plan);
void close_table_iterators(rs_handle* rs);
// Writes the current row's key values into the key area: 0 or -1 posted.
int32_t store_key_items(rs_handle* rs, select_plan* plan);
// Writes the current row's key values into the key area and, with
// concurrency values, reads them for every table: 0 or -1 posted.
int32_t store_keys(rs_handle* rs, select_plan* plan);
// Puts the key items of the row buffer's key area back into the query's
// key Values.
void load_keys(rs_handle* rs, select_plan* plan);
// The equality restrictions on table t's keys over the query's key Values,
// count entries on the result set's pool (the caller frees them); NULL with
// HY001 posted.
RDIQualifier* key_restrictions(rs_handle* rs, select_plan* plan, int32_t t, int32_t& count);
// Re-reads the row whose key area is in the row buffer: 0, 1, -1 (posted);
// deleted is set when a table no longer has the row.
int32_t reread_row(rs_handle* rs, select_plan* plan, bool& deleted);

}  // namespace tw::executor::rs

#endif
