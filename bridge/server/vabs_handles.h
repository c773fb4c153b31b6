// The server's handle records: an environment, a connection, a statement
// (the common vab_stmt) and a descriptor with its records, each over the
// driver manager's handle of the same object, and the session's table of the
// 32-bit identifiers by which the client names them.
//
// A client never sees a record's address: every handle it is given is an
// identifier of the session's table (an index and a generation count, never
// 0). A freed, reused, forged or wrong-kind identifier finds no record, and
// the procedure answers SQL_INVALID_HANDLE without touching anything.
#ifndef TW_BRIDGE_SERVER_VABS_HANDLES_H
#define TW_BRIDGE_SERVER_VABS_HANDLES_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "bridge/common/vab_diag.h"
#include "bridge/common/vab_log.h"
#include "bridge/common/vab_stmt.h"
#include "rpc/tw_rpc.h"

#define VABS_ENV_TAG "ENV "
#define VABS_DBC_TAG "DBC "
#define VABS_DESC_TAG "SDES"
#define VABS_DESC_REC_TAG "DESR"

// Type numbers of vabs_chk_handle and of the identifier table.
#define VABS_TYPE_ENV 1
#define VABS_TYPE_DBC 2
#define VABS_TYPE_STMT 3
#define VABS_TYPE_DESC 4
#define VABS_TYPE_DESC_REC 7

// Allocation types of a descriptor.
#define VABS_DESC_IMPLICIT 1
#define VABS_DESC_EXPLICIT 2

// A statement's descriptor slots.
#define VABS_SLOT_APD 1
#define VABS_SLOT_ARD 2
#define VABS_SLOT_IPD 3
#define VABS_SLOT_IRD 4

// Driver kinds of a connection.
#define VABS_DRIVER_SQL_SERVER 1
#define VABS_DRIVER_ACCESS 2

// Flags of find_statement_in_list and find_descriptor_in_list.
#define VABS_LIST_FIND 0
#define VABS_LIST_CREATE 1
#define VABS_LIST_REMOVE 2

// Room of a connection's driver name and data source name, with the NUL.
#define VABS_NAME_ROOM 256

struct connection_t;
struct vabs_desc;

struct vabs_env {
  char tag[4];                    // "ENV "
  SQLHENV driver_env;
  connection_t* first_connection; // newest first
  error_list errors;              // handle type 1
  int32_t odbc_version;           // 2 or 3: decides the type mapping
  RPCHandle* rpc;
};

struct connection_t {
  char tag[4];                    // "DBC "
  SQLHDBC driver_dbc;
  error_list errors;              // handle type 2
  vabs_env* env;
  connection_t* next;
  vab_stmt* statements;           // doubly linked, newest first
  vabs_desc* descriptors;         // implicit and explicit, newest first
  char driver_name[VABS_NAME_ROOM];
  char dsn[VABS_NAME_ROOM];       // server name of the diagnostics posted here
  int16_t driver_kind;
  int32_t block_fetch_size;
  int32_t max_bookmark_size;
  int32_t default_param_size;     // 255 at allocation
};

// Lengths and indicators cross the ODBC interface, so they have its widths.
struct vabs_desc_rec {
  char tag[4];                    // "DESR"
  SQLSMALLINT concise_type;
  SQLSMALLINT default_c_type;
  void* data;                     // rows_allocated elements of the element length
  SQLSMALLINT datetime_interval_code;
  SQLLEN* indicators;             // the octet-length array unless set apart
  SQLULEN length;
  char column_name[128];
  SQLSMALLINT name_length;
  SQLSMALLINT nullable;
  SQLLEN octet_length;
  SQLLEN* octet_lengths;
  SQLSMALLINT parameter_type;
  SQLSMALLINT precision;
  SQLSMALLINT scale;
  SQLSMALLINT verbose_type;
  SQLULEN rows_allocated;
  void* owned[10];                // further buffers released with the record
  // Mirrors of fields set through the descriptor procedures.
  SQLINTEGER datetime_interval_precision;
  SQLINTEGER num_prec_radix;
  SQLSMALLINT unnamed;
};

struct vabs_desc {
  char tag[4];                    // "SDES"
  vab_stmt* owner;                // NULL for an explicit descriptor
  vabs_desc* next;
  SQLHDESC driver_desc;
  connection_t* connection;
  int16_t alloc_type;             // VABS_DESC_IMPLICIT or VABS_DESC_EXPLICIT
  SQLULEN array_size;
  SQLUSMALLINT* status_array;
  SQLUSMALLINT* extended_status;
  SQLULEN rowset_size;
  SQLLEN* bind_offset;
  int32_t bind_type;
  int16_t count;                  // highest bound record
  SQLULEN* rows_processed;
  int32_t records_allocated;      // wider than a record number, so n + 1 never wraps
  vabs_desc_rec* records;         // record 0 is the bookmark record
  error_list errors;              // handle type 4
  int16_t slot;                   // an implicit descriptor's slot: VABS_SLOT_APD ...; 0 explicit
};

// The session's identifier table.

// A new identifier for the record; 0 when the table is full or memory ran out.
uint32_t vabs_issue_handle(int type, void* record);
// The record's identifier stops naming anything; nothing for a record without one.
void vabs_withdraw_handle(const void* record);
// The identifier of a record, 0 when it has none.
uint32_t vabs_handle_of(const void* record);
// The record a live identifier names when it is of that type and the record
// still carries the type's tag; NULL otherwise.
void* vabs_handle_record(int type, uint32_t id);
// The type of a live identifier; 0 when it names nothing.
int vabs_handle_type(uint32_t id);
// The live records of a type, in the table's order.
std::vector<void*> vabs_live_records(int type);

inline vabs_env* vabs_env_of(uint32_t id) {
  return static_cast<vabs_env*>(vabs_handle_record(VABS_TYPE_ENV, id));
}
inline connection_t* vabs_dbc_of(uint32_t id) {
  return static_cast<connection_t*>(vabs_handle_record(VABS_TYPE_DBC, id));
}
inline vab_stmt* vabs_stmt_of(uint32_t id) {
  return static_cast<vab_stmt*>(vabs_handle_record(VABS_TYPE_STMT, id));
}
inline vabs_desc* vabs_desc_of(uint32_t id) {
  return static_cast<vabs_desc*>(vabs_handle_record(VABS_TYPE_DESC, id));
}

// The records.

// 0 when the record carries the type's tag; 1 for a NULL record; 2 for a type
// other than 1, 2, 3, 4 and 7; 3 otherwise.
int vabs_chk_handle(int type, const void* record);
// The record's diagnostics, driver handle and server name (the data source
// of its connection; empty for an environment), by type.
error_list* vabs_errors_of(int type, void* record);
SQLHANDLE vabs_driver_handle_of(int type, void* record);
const char* vabs_server_name_of(int type, void* record);

// flags VABS_LIST_FIND, _CREATE or _REMOVE; see the README.
vab_stmt* find_statement_in_list(connection_t* dbc, vab_stmt* stmt, SQLHSTMT driver_stmt,
                                 int flags);
// For VABS_LIST_REMOVE a non-NULL result is failure.
vabs_desc* find_descriptor_in_list(connection_t* dbc, vab_stmt* stmt, vabs_desc* desc,
                                   SQLHDESC driver_desc, int flags);
// A new zeroed descriptor, not linked and without an identifier.
vabs_desc* vabs_alloc_desc(connection_t* dbc, vab_stmt* owner, SQLHDESC driver_desc);
int check_descriptor_set_valid(connection_t* dbc, vab_stmt* stmt, SQLINTEGER attribute,
                               vabs_desc* desc);
int find_statement_descriptor_refs(vabs_desc* desc, vab_stmt** first);
// Record n (growing the array), NULL when out of memory; the invalid-count
// marker for a negative n + 1.
vabs_desc_rec* vabs_expand_desc_recs(vabs_desc* desc, int n);
extern vabs_desc_rec* const vabs_invalid_desc_count;
void vabs_release_desc_recs(vabs_desc* desc, int from, int mode);
bool is_sql_server(const connection_t* dbc);
bool is_access_driver(const connection_t* dbc);
SQLSMALLINT map_sql_types(const connection_t* dbc, SQLSMALLINT type);
SQLSMALLINT map_c_types(const connection_t* dbc, SQLSMALLINT type);

// Server diagnostics: component bits 1, class origin "ISO 9075", subclass
// origin as given, column and row 0, the record's server name. Returns
// SQL_ERROR with the code stored in the list.
SQLRETURN vabs_post(int type, void* record, const char* subclass_origin, const char* sqlstate,
                    int32_t native, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// A warning ("01004" ...) on the record: returns SQL_SUCCESS_WITH_INFO with
// the code stored in the list.
SQLRETURN vabs_post_warning(int type, void* record, const char* sqlstate, const char* text);

// Copies the driver handle's records behind the record's own.
void load_sql_diags(int own_type, void* own_record, int driver_type, SQLHANDLE driver);

// The session's end: every environment the client left is released.
void vabs_session_end(void* unused);
void vabs_cleanup(vabs_env* env);
void disconnect_from_driver(connection_t* dbc);

// A driver's 64-bit length or count on the wire's 32 bits: false when it does
// not fit.
bool vabs_narrow(SQLLEN value, int32_t* out);

#define VABS_TRACE(bits, ...)                              \
  do {                                                     \
    if ((vablog & (bits)) != 0) log_msg(__VA_ARGS__);      \
  } while (0)

#endif
