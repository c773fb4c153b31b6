// The handle records of the SQL engine's ODBC layer:
// environment, connection, statement and descriptor, each a Node whose first
// word is its type tag. The support library reads and writes the fields that
// the support library needs (diagnostics, ODBC version, states, cancel and deadline,
// cursor names); the ODBC layer owns the records and completes them here.
#ifndef TW_ENGINE_HANDLES_H
#define TW_ENGINE_HANDLES_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_memory.h"

// Type tags, the first word of each record.
#define ENGINE_TAG_ENVIRONMENT 200
#define ENGINE_TAG_CONNECTION 201
#define ENGINE_TAG_STATEMENT 202
#define ENGINE_TAG_DESCRIPTOR 203

// Room of a statement's cursor name: at most 18 characters and the NUL.
#define ENGINE_CURSOR_NAME_MAX 18

// Handle states of the ODBC state machine.
enum {
  ENGINE_E0 = 0, ENGINE_E1, ENGINE_E2,
};
enum {
  ENGINE_C0 = 0, ENGINE_C1, ENGINE_C2, ENGINE_C3, ENGINE_C4, ENGINE_C5, ENGINE_C6,
};
enum {
  ENGINE_S0 = 0, ENGINE_S1, ENGINE_S2, ENGINE_S3, ENGINE_S4, ENGINE_S5, ENGINE_S6,
  ENGINE_S7, ENGINE_S8, ENGINE_S9, ENGINE_S10, ENGINE_S11, ENGINE_S12,
};
enum {
  ENGINE_D0 = 0, ENGINE_D1I, ENGINE_D1E,
};

// Longest replication-file path a connection keeps, NUL excluded.
#define ENGINE_REPLICATION_FILE_MAX 127

#ifdef __cplusplus
extern "C" {
#endif

typedef struct con_str con_str;
typedef struct registry registry;
typedef struct SmxHandle SmxHandle;
typedef struct engine_function_table engine_function_table;
typedef struct sql92_handle sql92_handle;
typedef struct statement_list statement_list;
typedef struct reg_key reg_key;
typedef struct engine_descriptor_record engine_descriptor_record;

// The installer library's SQLGetPrivateProfileString.
typedef int (*engine_profile_function)(const char* section, const char* key,
                                       const char* default_value, char* output,
                                       int output_length, const char* file_name);

typedef struct engine_environment engine_environment;
typedef struct engine_connection engine_connection;
typedef struct engine_statement engine_statement;
typedef struct engine_descriptor engine_descriptor;

struct engine_environment {
  int32_t tag;
  tw_mem_handle* pool;
  int32_t odbc_version;
  int32_t output_nts;
  ErrorHeader* errors;
  int32_t state;
  int32_t connection_count;
  struct registry* registry;
};

struct engine_connection {
  int32_t tag;
  tw_mem_handle* pool;
  engine_environment* env;
  ErrorHeader* errors;
  int32_t state;
  int32_t statement_count;
  engine_statement* statements;
  SmxHandle* smx;
  con_str* attributes;
  engine_function_table* functions;
  List* cursor_statements;
  int32_t cursor_counter;
  char* database_name;
  // Connection attributes (SQLSetConnectAttr); texts live in the pool.
  int32_t async_enable;
  int32_t auto_ipd;
  int32_t access_mode;
  int32_t autocommit;
  int32_t connection_timeout;
  char* current_catalog;
  int32_t login_timeout;
  int32_t metadata_id;
  int32_t odbc_cursors;
  int32_t packet_size;
  SQLLEN quiet_mode;  // a window handle
  int32_t trace;
  char* trace_file;
  char* translate_lib;
  int32_t translate_option;
  int32_t txn_isolation;
  // Holds the attribute list's texts; made anew at every connect.
  tw_mem_handle* attribute_pool;
  reg_key* schema_key;
  engine_profile_function get_private_profile_string;
  // The statement-attribute defaults of the next statement made here; it
  // has neither pool, diagnostics nor descriptors and never runs.
  engine_statement* statement_template;
  // The row-array attributes set on the connection, for new statements' ARDs.
  SQLULEN template_row_array_size;
  SQLULEN template_rowset_size;
  List* replication;
  char replication_file[ENGINE_REPLICATION_FILE_MAX + 1];
};

struct engine_statement {
  int32_t tag;
  tw_mem_handle* pool;
  engine_environment* env;
  engine_connection* dbc;
  ErrorHeader* errors;
  int32_t state;
  int32_t metadata_id;
  int32_t has_cursor_name;
  int64_t exec_start;
  engine_statement* next;
  int32_t async_cancel;
  int64_t deadline;
  char cursor_name[ENGINE_CURSOR_NAME_MAX + 1];
  sql92_handle* parse;          // the parse tree of the statement text
  statement_list* exec_list;    // the plans of the last preparation (plan kind 403)
  int32_t result_count;         // result-producing statements of the last one validated
  // Memory of the plans: it lives from one preparation of the statement to
  // the next, never only for one execution, so that a statement prepared once
  // and executed many times keeps its plans. NULL: the statement's own pool.
  tw_mem_handle* prepare_pool;
  void* run;                    // plan node of the current execution
  int32_t prepared;             // 1 after SQLPrepare: the plan stays
  engine_descriptor* ard_implicit;
  engine_descriptor* apd_implicit;
  engine_descriptor* ird;
  engine_descriptor* ipd;
  engine_descriptor* ard;       // current descriptors (implicit or explicit)
  engine_descriptor* apd;
  engine_descriptor* ird_current;
  engine_descriptor* ipd_current;
  // Statement attributes (SQLSetStmtAttr).
  int32_t concurrency;
  int32_t cursor_scrollable;
  int32_t cursor_sensitivity;
  int32_t cursor_type;
  int32_t enable_auto_ipd;
  SQLPOINTER fetch_bookmark_ptr;
  SQLULEN keyset_size;
  SQLULEN max_length;
  SQLULEN max_rows;
  int32_t noscan;
  SQLULEN query_timeout;        // seconds
  int32_t retrieve_data;
  int32_t simulate_cursor;
  SQLULEN row_number;
  int32_t use_bookmarks;
  int32_t async_enable;
  tw_mem_handle* exec_pool;     // run-time state of the current execution
  int32_t results_pending;      // result sets still to come
  SQLLEN row_count;             // SQLRowCount
  int32_t need_data_function;   // SQL_API number that returned SQL_NEED_DATA
  int32_t in_extended_fetch;
  int32_t in_setpos_fetch;
  int32_t async_result;
  int32_t async_saved_state;
  int32_t async_function;
  void* async_thread;
  void* async_semaphore_start;
  void* async_semaphore_done;
  int32_t data_at_exec_param;
  // The values given at execution for a parameter array, one per set and
  // parameter (the ODBC layer's; NULL without an array of such data).
  struct engine_at_exec_values* at_exec_values;
  int32_t ipd_stale;
  int32_t param_set_index;
  int32_t setpos_row;
  // SQLGetData's place in the current row: the column it read last, plus 1;
  // 0 when none was read since the row became current (each fetch and
  // SQLSetPos put it back), so the first read of a column starts afresh.
  int32_t getdata_column;
  // The execution's fields. exec is the current plan of the statement list
  // (the statement being run); run (above) the plan whose rows are fetched.
  // rs, sort and sort_record live for one execution, on exec_pool, which is
  // made when an execution starts and released when its results are (see
  // release_exec): nothing that a plan keeps may be allocated there.
  void* exec;
  struct rs_handle* rs;
  struct sort_handle* sort;
  void* sort_record;
  int32_t sort_record_length;
  // The query run's flags.
  int32_t group_pending;        // set functions without GROUP BY: no row delivered yet
  int32_t empty_group_row;      // the single row of set functions over no rows is made
  int32_t accumulating;         // set functions add the current row (run_set)
  // The statement whose cancel flag this one obeys: the application's
  // statement that an internal statement runs for; NULL for its own flag.
  engine_statement* cancel_owner;
};

// Room of a record's inline texts (literal prefix and suffix, type names),
// the NUL included.
#define ENGINE_DESC_TEXT_MAX 64

typedef struct Value Value;

// One record of a descriptor: record 0 is the bookmark, records 1 .. COUNT
// the columns or parameters. Text pointers point into the parse tree, the
// catalog's column information or the descriptor's record pool.
struct engine_descriptor_record {
  int32_t type;                  // SQL_DESC_TYPE, the verbose type
  int32_t auto_unique_value;
  const char* base_column_name;
  const char* base_table_name;
  int32_t case_sensitive;
  const char* catalog_name;
  int16_t concise_type;          // SQL type (IRD, IPD) or C type (ARD, APD)
  SQLPOINTER data_ptr;
  int16_t datetime_interval_code;
  int32_t datetime_interval_precision;
  int32_t display_size;
  int16_t fixed_prec_scale;
  SQLLEN* indicator_ptr;
  const char* label;
  int32_t length;
  char literal_prefix[ENGINE_DESC_TEXT_MAX];
  char literal_suffix[ENGINE_DESC_TEXT_MAX];
  char local_type_name[ENGINE_DESC_TEXT_MAX];
  const char* name;
  int16_t nullable;
  int32_t num_prec_radix;
  int32_t octet_length;          // for bound records the buffer length
  SQLLEN* octet_length_ptr;
  int16_t parameter_type;
  int16_t precision;
  int16_t scale;
  const char* schema_name;
  int16_t searchable;
  const char* table_name;
  char type_name[ENGINE_DESC_TEXT_MAX];
  int16_t unnamed;               // 1 unnamed, 0 named
  int16_t unsigned_flag;
  int16_t updatable;
  // The engine value: an IPD record's converted parameter, an IRD record's
  // value in the current row.
  Value* value;
  // Values computed only when asked for (set per row by the result set).
  int32_t deferrable;
  int32_t deferred_pending;
  void* deferred_expr;
  engine_statement* deferred_stmt;
  tw_mem_handle* deferred_pool;
  int32_t deferred_null_mark;
  int32_t deferred_null_mark_set;
};

struct engine_descriptor {
  int32_t tag;
  tw_mem_handle* pool;
  tw_mem_handle* record_pool;
  engine_environment* env;
  engine_connection* dbc;
  engine_statement* stmt;
  ErrorHeader* errors;
  int32_t state;
  int32_t populated;            // 0 for an IRD until its statement is described
  int32_t implicit;             // 1 for a statement's own descriptor
  int32_t desc_type;            // 10010 ARD, 10011 APD, 10012 IRD, 10013 IPD
  int16_t alloc_type;           // SQL_DESC_ALLOC_TYPE
  SQLULEN array_size;           // SQL_DESC_ARRAY_SIZE
  SQLULEN rowset_size;          // the ODBC 2 rowset size (SQL_ROWSET_SIZE)
  SQLUSMALLINT* array_status_ptr;
  SQLLEN* bind_offset_ptr;
  SQLINTEGER bind_type;
  int16_t count;                // SQL_DESC_COUNT
  SQLULEN* rows_processed_ptr;
  engine_descriptor_record* records;  // count + 1 records in record_pool
};

#ifdef __cplusplus
}
#endif

#endif
