// The runners that the executor's entry hands a statement's plan to, and the
// parameter, result-set and sort calls it makes around them. Each is the
// contract of its call as the entry relies on it.
#ifndef TW_SQLENGINE_EXECUTOR_RUNNERS_H
#define TW_SQLENGINE_EXECUTOR_RUNNERS_H

#include <stdint.h>

#include "support/tw_memory.h"
#include "tw/engine_handles.h"
#include "tw/plan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rs_handle rs_handle;
typedef struct sort_handle sort_handle;

// SELECT block. initialise_single_exec builds and starts the run of
// the SELECT block and points the statement's run field at the new
// single_exec: 0, 1 (information posted) or -1 (diagnostic posted).
// release_exec_select frees the run-time state of a SELECT plan and clears
// its single_exec; it never fails.
int32_t initialise_single_exec(engine_statement* statement, select_plan* plan);
void release_exec_select(select_plan* plan, engine_statement* statement);

// Pass-through: initialise_relational_exec hands the whole query to its one
// storage target, 0 (prepared) or -1 (not prepared; its diagnostics stay and
// the engine runs the query itself). fetch_relational is then the plan's
// select fetcher: it reads forward only, each row's columns into the IRD
// records' own Values, and copies them into the bound columns (0, 1, 100
// or -1). term_relational_exec closes the target's iterator and frees the
// Values; release_exec_select calls it.
int32_t initialise_relational_exec(engine_statement* statement, select_plan* plan);
int32_t fetch_relational(engine_statement* statement, int32_t orientation, int32_t offset);
void term_relational_exec(engine_statement* statement, select_plan* plan);

// ORDER BY and UNION: init_order_by and init_remove_dup build and fill the
// statement's sort from the whole query (0 or -1); forward_only_order_fetch
// is the select fetcher of every query the engine runs itself (it reads
// forward only and ignores orientation and offset).
int32_t init_order_by(select_plan* plan, engine_statement* statement);
int32_t init_remove_dup(select_plan* plan, engine_statement* statement);
int32_t forward_only_order_fetch(engine_statement* statement, int32_t orientation, int32_t offset);

// Result sets. RSCreate builds the result set of the statement's current
// plan on the memory handle in mode 0 (forward only), 1 (static) or 2
// (locking, rows re-read by key) over the IRD and installs the fetcher of
// the mode in the plan's select fetcher; NULL after posting a diagnostic.
// RSRelease frees it with its spool; RSLockAll reads and locks every row and
// answers the last fetch's result (0, 1, 100 or -1).
rs_handle* RSCreate(engine_statement* statement, tw_mem_handle* pool, int32_t mode,
                    engine_descriptor* ird, int32_t keep_keys);
void RSRelease(rs_handle* rs);
int32_t RSLockAll(rs_handle* rs);

// Positioned operations over the current rowset (SQLSetPos): row 1.. of the
// rowset (0 every row), operation SQL_POSITION, SQL_REFRESH, SQL_UPDATE,
// SQL_DELETE or SQL_ADD, lock SQL_LOCK_NO_CHANGE, _EXCLUSIVE or _UNLOCK.
// 0, 1, 100 or -1 (diagnostic posted): "HY109" on a forward-only cursor or
// a row beyond the rowset, "HY092" for a lock or row the cursor cannot take.
// An operation above SQL_ADD does nothing and answers 0.
int32_t set_pos(engine_statement* statement, SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock);

// The external sort: SORTend releases a sort with its files, 0, or 1 for no
// sort.
int32_t SORTend(sort_handle* sort);

// Parameters. check_for_data_at_exec finds the first parameter whose data
// is given at execution and not yet supplied, set by set over a parameter
// array (*token the address the application bound for it in that set, else
// NULL): 0, or -1 with "Parameter not bound" posted. copy_apd_to_ipd
// converts the current parameter set into IPD values: 0, 1 (information)
// or -1. initialise_array with run flag 1 runs an INSERT, UPDATE or DELETE
// once per parameter set; with 0 it marks every set unused and starts with
// the first. The sets' statuses tell how each went, and each failed set's
// diagnostics carry its number; the result is 0, 1 when some sets failed,
// -1 when every set run failed.
int32_t check_for_data_at_exec(engine_statement* statement, SQLPOINTER* token);
// Drops the values given at execution for the sets of a parameter array.
void release_at_exec_values(engine_statement* statement);
int32_t copy_apd_to_ipd(engine_statement* statement);
int32_t initialise_array(engine_statement* statement, int32_t run_flag);

// DDL: 0, 1 (information) or -1 (diagnostic posted).
int32_t run_create_table(engine_statement* statement);
int32_t run_drop_table(engine_statement* statement);
int32_t run_drop_index(engine_statement* statement);
int32_t run_create_index(engine_statement* statement);
int32_t run_grant(engine_statement* statement);
int32_t run_revoke(engine_statement* statement);
int32_t run_alter_drop(engine_statement* statement);
int32_t run_alter_add(engine_statement* statement);
int32_t run_create_view(engine_statement* statement);
int32_t run_drop_view(engine_statement* statement);

// DML, transactions, users and procedure calls: 0, 1 or -1. run_procedure
// sets *row_source_made when the call produced rows to fetch.
int32_t run_insert(engine_statement* statement);
int32_t run_delete(engine_statement* statement);
int32_t run_update(engine_statement* statement);
int32_t run_delete_pos(engine_statement* statement);
int32_t run_update_pos(engine_statement* statement);
int32_t run_commit(engine_statement* statement);
int32_t run_rollback(engine_statement* statement);
int32_t run_procedure(engine_statement* statement, int32_t* row_source_made);
int32_t run_createuser(engine_statement* statement);
int32_t run_dropuser(engine_statement* statement);

// Replication: after INSERT, UPDATE or DELETE changed its own table, repeat
// the change on the tables the connection's replication file maps the target
// to. Each takes the statement's own result and answers the final one
// (results other than 0 and 1 pass through untouched).
int32_t run_replicate_insert(engine_statement* statement, int32_t result);
int32_t run_replicate_update(engine_statement* statement, int32_t result);
int32_t run_replicate_delete(engine_statement* statement, int32_t result);
int32_t run_replicate_update_pos(engine_statement* statement, int32_t result);
int32_t run_replicate_delete_pos(engine_statement* statement, int32_t result);

#ifdef __cplusplus
}
#endif

#endif
