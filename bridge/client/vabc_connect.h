// The pieces of the client's connection set-up that SQLConnect,
// SQLDriverConnect, SQLBrowseConnect and SQLDisconnect share, and the
// copying of a server handle's diagnostics onto a client handle.
#ifndef TW_BRIDGE_CLIENT_VABC_CONNECT_H
#define TW_BRIDGE_CLIENT_VABC_CONNECT_H

#include <stdint.h>

#include <string>

#include "bridge/client/vabc.h"
#include "support/tw_constr.h"
#include "support/tw_memory.h"

// Connection-string key bits (get_attributes_as_bitmask).
#define VABC_KEY_DRIVER 0x1
#define VABC_KEY_FILEDSN 0x2
#define VABC_KEY_SAVEFILE 0x4
#define VABC_KEY_DSN 0x8
#define VABC_KEY_SERVER 0x10
#define VABC_KEY_TRANSPORT 0x20
#define VABC_KEY_PORT 0x40
#define VABC_KEY_TARGETDSN 0x80
#define VABC_KEY_TARGETUSER 0x100
#define VABC_KEY_TARGETAUTH 0x200
#define VABC_KEY_LOGONUSER 0x400
#define VABC_KEY_LOGONAUTH 0x800
#define VABC_KEY_BLOCKFETCHSIZE 0x1000
#define VABC_KEY_METADATABLOCKFETCH 0x2000
#define VABC_KEY_DISGUISEWIDE 0x4000
#define VABC_KEY_USEVABDBAUTH 0x8000
// What a connection needs: SERVER, TRANSPORT, PORT, TARGETDSN, LOGONUSER.
#define VABC_KEYS_REQUIRED 0x4f0

// The root memory handle of one connect or browse call's parsed strings,
// released with the object.
class vabc_memory {
 public:
  vabc_memory() : handle_(tw_mem_alloc_handle(nullptr)) {}
  ~vabc_memory() {
    if (handle_ != nullptr) tw_mem_release_handle(handle_);
  }
  vabc_memory(const vabc_memory&) = delete;
  vabc_memory& operator=(const vabc_memory&) = delete;
  tw_mem_handle* get() const { return handle_; }

 private:
  tw_mem_handle* handle_;
};

// One bit per key the parsed string holds, also with an empty value.
int32_t get_attributes_as_bitmask(const con_str* string);
// Reads the data source's switches and the {Settings} values of its
// odbc.ini file into the connection.
void retrieve_vab_flags(tw_mem_handle* memory, vabc_dbc* dbc);
// Appends the data source's SERVER ... LOGONAUTH for the keys the string
// lacks or holds empty, setting their bits; 0, or -1 without a DSN or an
// odbc.ini file.
int32_t get_connect_attrs_from_dsn(vabc_dbc* dbc, int32_t* bits, con_str* string,
                                   tw_mem_handle* memory);
// Posts HY000 naming the required keys that bits lacks.
void report_missing_attrs(vabc_dbc* dbc, int32_t bits);
// The generated text of a parsed string, however long it is; every value
// that could add a key is braced.
std::string vabc_generate(const con_str* string);

// Opens the RPC session: 0, or SQL_ERROR with its diagnostics posted and no
// link left. The browse variant refuses no port and sets no time-out.
int32_t rpc_connect(vabc_dbc* dbc, const con_str* string, bool browse = false);
// After the link is up: the server's information, the login, the remote
// environment and connection, and the replay of the attributes kept before
// connecting. SQL_SUCCESS, or the failing code with the session closed.
SQLRETURN open_remote_connection(vabc_dbc* dbc, const con_str* string, bool browse);
// RPCDisconnect, RPCTerminate, RPCFreeHandle; the link and remote handles
// are forgotten.
void close_session(vabc_dbc* dbc);
// Sends the target connection string, scrambled as the server asked, with
// sql_driver_connect; the server's completed string is discarded.
int sql_driver_connect_scrambled(vabc_dbc* dbc, const std::string& text, SQLSMALLINT buffer_length,
                                 bool has_out, SQLUSMALLINT completion);

// After a stub answered -1: true, with 08S01 (native 4) and the RPC
// library's text posted on the list, when the exchange itself failed.
bool vabc_exchange_failed(error_list* list, const vabc_dbc* dbc, int rc);

// Replays the kept connection attributes; 1 when one failed (IM006 posted).
int32_t send_cached_connect_attrs(vabc_dbc* dbc);
// -1 with HY000 (native 41) posted for port 1433, else 0.
int32_t restricted_port(vabc_dbc* dbc, int32_t port);

// Appends every diagnostic record of the server's handle to the client
// handle's list (types 1 ENV, 2 DBC, 3 STMT, 4 DESC).
void retrieve_server_diags(vabc_dbc* dbc, int32_t type, void* handle, int32_t remote_type,
                           uint32_t remote_handle);
// Drains the server connection's ODBC 2 error queue; 0.
int32_t consume_all_errors(vabc_dbc* dbc);
// The ODBC 2 SQLSTATE of an ODBC 3 one, NULL when none.
const char* map32_sql_state(const char* state);

#endif
