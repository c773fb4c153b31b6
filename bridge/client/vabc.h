// The bridge client's handle records, the process-wide list of live handles
// and the helpers every entry point of the client shares.
//
// Each record is a plain zero-filled heap record that begins with a
// four-character tag. A handle the application passes in is taken only when
// the list holds it under its type: the list is searched before anything is
// read through the handle, so a freed, foreign or forged handle is refused
// without being touched.
#ifndef TW_BRIDGE_CLIENT_VABC_H
#define TW_BRIDGE_CLIENT_VABC_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_diag.h"
#include "bridge/common/vab_log.h"
#include "bridge/common/vab_stmt.h"
#include "rpc/tw_rpc.h"
#include "support/tw_registry.h"

#define VABC_ENV_TAG "ENV "
#define VABC_DBC_TAG "DBC "
#define VABC_DESC_TAG "CDES"
#define VABC_DESC_REC_TAG "DESR"

// Handle-list types.
#define VABC_LIST_ENV 1
#define VABC_LIST_DBC 2
#define VABC_LIST_STMT 3
#define VABC_LIST_DESC 5
#define VABC_LIST_DESC_REC 6  // checked by its tag alone

// vabc_env set-attribute bits.
#define VABC_ENV_CP_MATCH_SET 2
#define VABC_ENV_ODBC_VERSION_SET 4
#define VABC_ENV_OUTPUT_NTS_SET 8

// vabc_dbc cached-attribute bits: which connection attributes were set.
#define VABC_ATTR_ACCESS_MODE 0x1
#define VABC_ATTR_ASYNC_ENABLE 0x2
#define VABC_ATTR_AUTOCOMMIT 0x4
#define VABC_ATTR_CONNECTION_TIMEOUT 0x10
#define VABC_ATTR_CURRENT_CATALOG 0x20
#define VABC_ATTR_LOGIN_TIMEOUT 0x40
#define VABC_ATTR_METADATA_ID 0x80
#define VABC_ATTR_ODBC_CURSORS 0x100
#define VABC_ATTR_PACKET_SIZE 0x200
#define VABC_ATTR_QUIET_MODE 0x400
#define VABC_ATTR_TRANSLATE_LIB 0x800
#define VABC_ATTR_TRANSLATE_OPTION 0x1000
#define VABC_ATTR_TXN_ISOLATION 0x2000

// vabc_dbc option bits.
#define VABC_OPT_UNQUOTE_CATALOG_FNS 0x1
#define VABC_OPT_METADATA_ID_IDENTIFIERS 0x2
#define VABC_OPT_DISGUISEWIDE 0x4
#define VABC_OPT_METADATABLOCKFETCH 0x8
#define VABC_OPT_USEVABDBAUTH 0x10

// Client native error numbers: the failing step.
#define VABC_NATIVE_BACK_POINTER 2
#define VABC_NATIVE_NO_LINK 3
#define VABC_NATIVE_RPC 4
#define VABC_NATIVE_HANDLE_LIST 5

#define VABC_DSN_MAX 256

// An ODBC entry point the library exports (its export list names it too).
#define VABC_API extern "C" __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

struct vabc_dbc;
struct dsn_list;

typedef struct vabc_env {
  char tag[4];                   // "ENV "
  struct vabc_dbc* first_connection;
  int32_t set_attributes;        // VABC_ENV_*_SET
  int32_t cp_match;
  int32_t odbc_version;          // 3, or 2 through the ODBC 2 calls
  int32_t output_nts;
  int32_t driver_list_toggle;    // SQLDrivers: 1 after the entry was given
  struct dsn_list* data_sources; // the list SQLDataSources walks
  error_list errors;             // handle type 1
} vabc_env;

typedef struct vabc_dbc {
  char tag[4];  // "DBC "
  vabc_env* environment;
  struct vabc_dbc* next;
  struct vabc_dbc* previous;
  RPCHandle* rpc_link;           // NULL while not connected
  vab_stmt* first_statement;
  struct vabc_desc* first_descriptor;  // implicit and user-allocated
  uint32_t remote_dbc;
  uint32_t remote_env;
  int32_t browse_state;
  char* browse_text;
  int32_t cached_attributes;     // VABC_ATTR_*
  // Connection attribute values, in this order.
  int32_t access_mode;
  int32_t async_enable;
  int32_t autocommit;
  int32_t auto_ipd;
  int32_t connection_timeout;    // 0: not set
  char* current_catalog;
  int32_t login_timeout;
  int32_t metadata_id;
  int32_t odbc_cursors;
  int32_t packet_size;
  void* quiet_mode;
  char* translate_lib;
  int32_t translate_option;
  int32_t txn_isolation;
  int32_t param_count_support;   // -1 until the server was asked
  int32_t default_param_size;    // "DEFAULTPARAMSIZE"
  int32_t settings_flags;        // "Flags" of the client's {Settings}
  int32_t option_bits;           // VABC_OPT_*
  int32_t block_fetch_size;      // 0..100, 0: no block fetch
  int32_t max_bookmark_size;     // "MaxBookMarkSize"
  int32_t net_rcvlowat;          // the network options; -1: not set
  int32_t net_rcvbuf;
  int32_t net_sndbuf;
  int32_t net_connect_retry_count;
  char dsn_name[VABC_DSN_MAX];   // the server name of its diagnostics
  error_list errors;             // handle type 2
  void* installer_library;       // from init_unixodbc_functions
  registry_profile_function profile_function;
  int32_t faze_mode;             // how the session's credentials are scrambled
} vabc_dbc;

// One descriptor record: a slot per descriptor field in the alphabetical
// order of the field names, then three internal buffers.
typedef struct vabc_desc_rec {
  char tag[4];  // "DESR"
  int16_t auto_unique_value;
  char* base_column_name;
  char* base_table_name;
  int16_t case_sensitive;
  char* catalog_name;
  int16_t concise_type;
  int16_t default_c_type;        // of an IRD column
  SQLPOINTER data_ptr;
  int16_t datetime_interval_code;
  int32_t datetime_interval_precision;
  SQLLEN display_size;
  int16_t fixed_prec_scale;
  SQLLEN* indicator_ptr;
  char* label;
  SQLLEN length;
  char* literal_prefix;
  char* literal_suffix;
  char* local_type_name;
  char* name;
  int16_t nullable;
  int32_t num_prec_radix;
  SQLLEN octet_length;
  SQLLEN* octet_length_ptr;
  int16_t parameter_type;
  int16_t precision;
  int16_t rowver;
  int16_t scale;
  char* schema_name;
  int16_t searchable;
  char* table_name;
  int16_t type;
  char* type_name;
  int16_t unnamed;
  int16_t unsigned_;
  int16_t updatable;
  // Row-wise binding and block fetch.
  void* data_buffer;
  SQLLEN data_capacity;
  void* lengths_buffer;
  SQLLEN lengths_capacity;
  void* indicators_buffer;
  SQLLEN indicators_capacity;
  // 1 when the server's record holds its indicators apart from its octet
  // lengths (pointers set one by one through descriptor fields), whether or
  // not the application gave one cell for both.
  int16_t split_indicators;
} vabc_desc_rec;

typedef struct vabc_desc {
  char tag[4];  // "CDES"
  vabc_dbc* connection;
  vab_stmt* owning_statement;    // NULL for a user-allocated descriptor
  struct vabc_desc* next;
  struct vabc_desc* previous;
  uint32_t remote_desc;
  int16_t alloc_type;            // SQL_DESC_ALLOC_AUTO or SQL_DESC_ALLOC_USER
  SQLULEN array_size;
  SQLUSMALLINT* array_status_ptr;
  SQLUSMALLINT* odbc2_status_ptr;  // IRD: the status array of SQLExtendedFetch
  SQLULEN rowset_size;
  SQLLEN* bind_offset_ptr;
  SQLINTEGER bind_type;          // 0: column-wise
  int16_t count;                 // the highest bound record
  SQLULEN* rows_processed_ptr;
  int16_t allocated_records;
  vabc_desc_rec* records;        // slot 0: the bookmark record
  error_list errors;             // handle type 4
  // IRD in block-fetch mode: the column of the current row SQLGetData read
  // last (0: none) and how much of it was delivered (-1: all of it, so that
  // the next call on it answers SQL_NO_DATA).
  int16_t block_piece_column;
  int32_t block_piece_offset;
} vabc_desc;

// Process-wide values of the client.
extern int32_t gbl_AttrTrace;          // SQL_ATTR_TRACE
extern char* gbl_AttrTraceFile;        // SQL_ATTR_TRACEFILE, NULL when unset
extern int32_t twvab_connection_pooling;  // SQL_ATTR_CONNECTION_POOLING, 0..2

// The handle list. 0, or 1 when no node could be made.
int32_t add_handle_to_list(int32_t type, void* handle);
// 0; -2 when the handle is listed under another type; -1 when not listed.
int32_t remove_handle_from_list(int32_t type, void* handle);
// 0 when listed under that type, else 1.
int32_t is_handle_in_list(int32_t type, const void* handle);
// 0 only for a non-NULL handle listed under its type (type 6 is not looked
// up) whose tag is the type's; non-zero means invalid.
int32_t vabc_chk_handle(int32_t type, const void* handle);
// Insert at the head of, or unlink from, the connections (2), statements (3)
// or descriptors (5) list whose head is *head; other types are ignored.
void add_to_ll(int32_t type, void* head, void* record);
void remove_from_ll(int32_t type, void* head, void* record);

// Record n of the descriptor, growing its array to n + 1 records when it
// has fewer; 0 (NULL) when that growth failed or n + 1 passes the 16-bit
// number of slots, -1 cast to a pointer when n is negative.
vabc_desc_rec* vabc_expand_desc_recs(vabc_desc* desc, int16_t n);
// Releases records from the top: mode 0 down to record 1, stopping at the
// first bound one; mode 2 down to record n + 1; mode 1 all, and the array.
void vabc_release_desc_recs(vabc_desc* desc, int16_t n, int32_t mode);

// Making and releasing records.
vabc_env* allocate_environment(void);
vabc_dbc* allocate_connection(vabc_env* env);
vabc_desc* vabc_alloc_desc(vabc_dbc* dbc, vab_stmt* stmt);
SQLRETURN free_stmt(vab_stmt** stmt);
SQLRETURN free_desc(vabc_desc** desc);
SQLRETURN freeup_statements(vabc_dbc* dbc);
SQLRETURN freeup_descriptors(vabc_dbc* dbc, vab_stmt* stmt);
SQLRETURN disconnect_dbc(vabc_dbc* dbc);

// The twins of the exports that narrow their arguments; the client's own
// code calls these, never the exported names.
SQLRETURN vab_SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN vab_SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle);
SQLRETURN vab_SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER string_length);
SQLRETURN vab_SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER string_length);
SQLRETURN vab_SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER buffer_length, SQLINTEGER* string_length);
SQLRETURN vab_SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                               SQLCHAR* out, SQLSMALLINT out_size, SQLSMALLINT* out_length,
                               SQLUSMALLINT completion);
SQLRETURN vab_SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number, SQLCHAR* state,
                            SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size,
                            SQLSMALLINT* length);
SQLRETURN vab_SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                              SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT size,
                              SQLSMALLINT* length);
SQLRETURN vab_SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                         SQLSMALLINT* length);
SQLRETURN vab_SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion);
// Switches tracing on from the "odbc" section's "TraceFile"; the connection
// may be NULL.
SQLRETURN trace_on(vabc_dbc* dbc);
// Copies an ODBC 2 statement option set on a connection into every client
// statement of it; a NULL connection does nothing.
void vab_setoption_allstmts(vabc_dbc* dbc, SQLUSMALLINT option, SQLULEN value);

// The data-source list of SQLDataSources: built anew from NULL, freed (and
// NULL returned) when given one.
struct dsn_list* enumerate_dsns(struct dsn_list* list, int32_t system_only);

#ifdef __cplusplus
}

// A trace line, written when every bit given is set in the mask.
#define VABC_TRACE(bits, ...)                                   \
  do {                                                          \
    if ((vablog & (bits)) == (bits)) log_msg(__VA_ARGS__);      \
  } while (0)

// Posts one diagnostic of the client on a list: component "Client", class
// 1, the connection's DSN name as server name (none without a connection).
void vabc_post(error_list* list, const vabc_dbc* dbc, int32_t native, const char* subclass,
               const char* sqlstate, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// Copies a text into an application buffer of the given size, cut to
// size - 1 characters and a NUL when it does not fit (nothing for size 0);
// true when it was cut.
bool vabc_put_text(const char* text, void* buffer, SQLLEN size);

// Catalog functions (SQLColumns with UNQUOTE_CATALOG_FNS): a name between
// two double quotes, within its length (SQL_NTS: its text), becomes the
// text inside them with that explicit length; the application's name is
// not written. NULL pointers, a NULL name and a length of 0 are left alone.
extern "C" void unquote_a_name(SQLCHAR** name, SQLSMALLINT* length);
extern "C" void unquote_names(SQLCHAR** name1, SQLSMALLINT* length1, SQLCHAR** name2, SQLSMALLINT* length2,
                   SQLCHAR** name3, SQLSMALLINT* length3, SQLCHAR** name4, SQLSMALLINT* length4);

// Statements: binding, statement attributes and execution.
extern "C" {
// The twins of SQLBindCol, SQLGetStmtAttr and SQLSetStmtAttr. internal is 0
// for an application's call and 1 for block fetch's own buffers (allowed in
// block-fetch mode).
SQLRETURN vab_SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT target_type,
                         SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator,
                         int32_t internal);
SQLRETURN vab_SQLGetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                             SQLINTEGER buffer_length, SQLINTEGER* string_length);
SQLRETURN vab_SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                             SQLINTEGER string_length);
// TYPE, CONCISE_TYPE and DATETIME_INTERVAL_CODE of a record given a concise
// type: mode 1 for a C type (application descriptors), 2 for an SQL type.
void set_type_codes(vabc_desc_rec* rec, SQLSMALLINT type, uint32_t mode);
// The twins of SQLFreeStmt and SQLColAttribute, shared with the ODBC 2
// calls.
SQLRETURN vab_SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option);
SQLRETURN vab_SQLColAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                              SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* number);
// After a call that may have made a result set: the server's warnings of an
// SQL_SUCCESS_WITH_INFO copied onto the statement, the column types marked
// stale, the column count unread (-1), the SQLGetData count 0; kind bit 1
// marks a metadata result set. Returns 0.
int32_t vabc_new_result_set(vab_stmt* stmt, int32_t kind, int32_t result);
}
// Fetching. The one place a fetch decides whether to fetch in blocks
// (kind 1 SQLFetch, 2 SQLExtendedFetch): true when the statement is in
// block-fetch mode, already or from now on. It applies the metadata rule
// and tries block fetch once per result set.
bool vabc_block_fetch_started(vab_stmt* stmt, vabc_dbc* dbc, int32_t kind);
// The frame of a statement entry point: the handle checked against the
// handle list, its diagnostics cleared, then its connection; NULL when the
// call ends with *rc: SQL_INVALID_HANDLE (no diagnostic), or SQL_ERROR with
// HY000 "General error: Internal client error (name)" posted (native 2 for
// a broken back pointer, 3 without an RPC link).
vabc_dbc* vabc_stmt_frame(SQLHSTMT handle, const char* name, SQLRETURN* rc);
// The bytes a text of the given length travels as: its length, or for
// SQL_NTS its length and the NUL.
int32_t vabc_text_bytes(const void* text, SQLLEN length);
// The statement's current APD, ARD, IPD or IRD (slot: &vab_stmt::apd ...)
// when it is a listed client descriptor of the statement's connection, else
// NULL with HY000 (native 5) "General error: Internal descriptor invalid"
// and the text where posted.
// A user descriptor freed while it served as the ARD or APD gives way to the
// statement's own implicit one.
vabc_desc* vabc_stmt_desc(vab_stmt* stmt, void* vab_stmt::*slot, const char* where = "");
// The statement's own implicit ARD (rows) or APD, whether or not it serves
// now; NULL when the connection's list does not hold it.
vabc_desc* vabc_implicit_app_desc(const vab_stmt* stmt, bool rows);
#endif

#endif
