// The client's RPC session to the bridge server and the remote connection
// made over it: link, the server's information, the login, the remote
// environment and connection, the replayed attributes, and the scrambled
// target connection string.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/common/vab_faze.h"
#include "bridge/common/vab_ini.h"

namespace {

// A missing keyword and an empty value look the same to callers, which can test the first
// character or take the length without a null check.
const char* value_of(const con_str* string, const char* key) {
  const char* v = get_attribute_value(string, key);
  return v != nullptr ? v : "";
}

// Clearing the pointer is what tells close_session and vabc_exchange_failed that there is no link
// left to use.
void drop_link(vabc_dbc* dbc) {
  RPCFreeHandle(dbc->rpc_link);
  dbc->rpc_link = nullptr;
}

// The RPC library's text for the link's last failure.
const char* rpc_text(RPCHandle* link) {
  // The text can be had only while the link exists, so callers post it before they give up the
  // handle.
  const char* text = nullptr;
  RPCReportError(link, &text);
  return text != nullptr ? text : "";
}

// A scrambled copy of a text, in a buffer of twice its length and the
// room the scrambler needs.
std::vector<char> scrambled(const char* text, int32_t mode, size_t extra) {
  const size_t n = std::strlen(text);
  // For a text of 5 and an extra of 2 this is 13 zeroed bytes. The text goes in at offset 2 and is
  // scrambled in place with 11 bytes of room, leaving the first two free for a marker.
  std::vector<char> buffer(2 * n + 1 + extra, '\0');
  std::memcpy(buffer.data() + extra, text, n);
  faze(buffer.data() + extra, buffer.size() - extra, mode);
  return buffer;
}

}  // namespace

// Returns true only when it has posted a record, so callers can add their own message on false. A
// result of -1 is also plain SQL_ERROR from the server's driver; RPCReportError tells the two
// apart, which requires the link to be still in place.
bool vabc_exchange_failed(error_list* list, const vabc_dbc* dbc, int rc) {
  if (rc != -1 || dbc == nullptr || dbc->rpc_link == nullptr) return false;
  const char* text = nullptr;
  if (RPCReportError(dbc->rpc_link, &text) == 0) return false;
  vabc_post(list, dbc, VABC_NATIVE_RPC, nullptr, "08S01", "%s", text != nullptr ? text : "");
  VABC_TRACE(VABLOG_RPC_SETUP, "\tRPC exchange failed: %s\n", text != nullptr ? text : "");
  return true;
}

// Brings up the link only; login and remote handles are left to open_remote_connection. It returns
// 0, or SQL_ERROR with rpc_link null again on the failures after allocation.
int32_t rpc_connect(vabc_dbc* dbc, const con_str* string, bool browse) {
  char timeout[24] = "";
  // A zero timeout, or any timeout while browsing, leaves the text empty, and a null pointer is
  // then passed to the transport.
  if (!browse && dbc->connection_timeout != 0) {
    std::snprintf(timeout, sizeof timeout, "%ld", static_cast<long>(dbc->connection_timeout));
  }
  const char* server = value_of(string, "SERVER");
  const char* port = value_of(string, "PORT");
  if (server[0] == '\0' || port[0] == '\0') {
    // Named but empty: said, rather than failing without a word.
    report_missing_attrs(dbc, get_attributes_as_bitmask(string) &
                                  ~(server[0] == '\0' ? VABC_KEY_SERVER : 0) &
                                  ~(port[0] == '\0' ? VABC_KEY_PORT : 0));
    return SQL_ERROR;
  }
  dbc->rpc_link = RPCAllocHandle();
  if (dbc->rpc_link == nullptr) {
    vabc_post(&dbc->errors, dbc, browse ? 251 : 250, nullptr, "HY013", "Memory Management Error");
    return SQL_ERROR;
  }
  VABC_TRACE(VABLOG_RPC_SETUP, "\tRPCInitialise\n");
  // Until this succeeds there is nothing to terminate, so failure only frees the handle. Later
  // failures go through give_up, which terminates first.
  if (RPCInitialise(dbc->rpc_link, 1, 0) != 0) {
    drop_link(dbc);
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "HY000", "general error: %s",
              "RPCInitialise failed");
    return SQL_ERROR;
  }
  int transports = 0;
  // Only whether there is at least one transport matters. The cap of ten keeps an enumeration that
  // never reports its end from looping on.
  for (int i = 0; transports < 10; ++i) {
    const char* name = nullptr;
    const char* description = nullptr;
    if (RPCEnumerateTransports(dbc->rpc_link, i, &name, &description) != 0) break;
    VABC_TRACE(VABLOG_RPC_SETUP, "\tTransport %d: %s (%s)\n", i, name != nullptr ? name : "",
               description != nullptr ? description : "");
    ++transports;
  }
  // It frees the link, so anything that reads rpc_text must come before it.
  auto give_up = [&] {
    RPCTerminate(dbc->rpc_link);
    drop_link(dbc);
    return SQL_ERROR;
  };
  if (transports == 0) {
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "HY000", "general error: %s",
              "No RPC transports found");
    return give_up();
  }
  // The lookup reads and writes the same buffer, so the port is copied out of the connection
  // string first. The transport gets the buffer as the lookup left it, while the error message
  // quotes the original.
  char port_text[100] = "";
  std::snprintf(port_text, sizeof port_text, "%s", port);
  const int32_t number = lookup_service(port_text, port_text, sizeof port_text);
  if (number < 0) {
    if (browse) {
      vabc_post(&dbc->errors, dbc, 9, nullptr, "HY000", "general error: %s", "Port/Service not found");
    } else {
      vabc_post(&dbc->errors, dbc, 9, nullptr, "HY000", "general error: Service/Port (%s) not found",
                port);
    }
    return give_up();
  }
  if (!browse && restricted_port(dbc, number) != 0) return give_up();
  if (RPCSetTransportOpts(dbc->rpc_link, 1, server, port_text, value_of(string, "LOGONUSER"),
                          value_of(string, "LOGONAUTH"), nullptr, nullptr,
                          timeout[0] != '\0' ? timeout : nullptr) != 0) {
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "HY000", "general error: %s",
              "RPCSetTransportOpts failed");
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "HY000", "%s", rpc_text(dbc->rpc_link));
    return give_up();
  }
  const int32_t net[4] = {dbc->net_rcvlowat, dbc->net_rcvbuf, dbc->net_sndbuf,
                          dbc->net_connect_retry_count};
  // The option number is the index plus one, so the order of the array is significant: net_sndbuf
  // at index 2 is set as option 3. A value of -1 means not configured and is skipped.
  for (int i = 0; i < 4; ++i) {
    if (net[i] == -1) continue;
    char value[24];
    std::snprintf(value, sizeof value, "%ld", static_cast<long>(net[i]));
    RPCSetLowLTransportOpts(dbc->rpc_link, 1, static_cast<int32_t>(i + 1), value);
  }
  VABC_TRACE(VABLOG_RPC_SETUP, "\tRPCConnect to %s port %s\n", server, port_text);
  if (RPCConnect(dbc->rpc_link, VAB_INTERFACE_MAJOR, VAB_INTERFACE_MINOR, VAB_INTERFACE_ID) != 0) {
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "08001",
              "Client unable to establish connection");
    vabc_post(&dbc->errors, dbc, VABC_NATIVE_RPC, nullptr, "HY000", "%s", rpc_text(dbc->rpc_link));
    return give_up();
  }
  return 0;
}

// Ends the link in the order disconnect, terminate, free. The remote handles mean something only
// within that session, so they are zeroed with it; without a link only the zeroing is done.
void close_session(vabc_dbc* dbc) {
  if (dbc->rpc_link != nullptr) {
    RPCDisconnect(dbc->rpc_link);
    RPCTerminate(dbc->rpc_link);
    drop_link(dbc);
  }
  dbc->remote_dbc = 0;
  dbc->remote_env = 0;
}

SQLRETURN open_remote_connection(vabc_dbc* dbc, const con_str* string, bool browse) {
  RPCHandle* link = dbc->rpc_link;
  // The link's error is collected before close_session destroys it. A success code is turned into
  // SQL_ERROR, since the session is gone by the time the caller sees the result.
  auto fail = [&](int rc) {
    vabc_exchange_failed(&dbc->errors, dbc, rc);
    close_session(dbc);
    return static_cast<SQLRETURN>(rc == SQL_SUCCESS ? SQL_ERROR : rc);
  };

  dbc->faze_mode = VAB_FAZE_SCRAMBLE;
  // This has to run before the password is scrambled, because the answer to item 3 selects the
  // mode for it and for the later connection string. A failed query is not fatal and keeps the
  // default mode.
  for (int32_t info = 1; info <= 3; ++info) {
    char answer[100] = "";
    int32_t capacity = sizeof answer;
    const int rc = server_get_info(link, info, &capacity, answer);
    answer[sizeof answer - 1] = '\0';
    VABC_TRACE(VABLOG_RPC_SETUP, "\tserver_get_info(%d)=%d [%s]\n", info, rc, answer);
    if (info == 3 && rc == 0 && std::strcmp(answer, "1") == 0) dbc->faze_mode = VAB_FAZE2_SCRAMBLE;
  }
  const int attribute = server_set_attribute(link, 2, 2, "1");
  VABC_TRACE(VABLOG_RPC_SETUP, "\tserver_set_attribute(2)=%d\n", attribute);

  const std::vector<char> password = scrambled(value_of(string, "LOGONAUTH"), dbc->faze_mode, 0);
  const int login = authenticate(link, value_of(string, "LOGONUSER"), password.data());
  if (login != 0) {
    // A lost link is reported as a communication failure, not as a bad login. Any other non-zero
    // result gives 28000 and, outside browsing, a second record with the number.
    if (vabc_exchange_failed(&dbc->errors, dbc, login)) return fail(SQL_ERROR);
    vabc_post(&dbc->errors, dbc, login, nullptr, "28000", "Invalid authorization specification");
    if (!browse) {
      vabc_post(&dbc->errors, dbc, 401, nullptr, "HY000", "authentication error number %ld",
                static_cast<long>(login));
    }
    close_session(dbc);
    return SQL_ERROR;
  }

  const int version = dbc->environment != nullptr ? dbc->environment->odbc_version : SQL_OV_ODBC3;
  // Pooling is set on handle 0, before the environment is allocated, because ODBC treats it as a
  // setting of the whole process that applies to environments created afterwards.
  if (twvab_connection_pooling != 0) {
    const int rc = sql_set_env_attr(link, 0, SQL_ATTR_CONNECTION_POOLING, twvab_connection_pooling);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return fail(rc);
  }
  int rc = sql_alloc_handle(link, version, SQL_HANDLE_ENV, 0, &dbc->remote_env);
  // Only plain success is accepted. SQL_SUCCESS_WITH_INFO is returned as SQL_ERROR, as the session
  // has just been closed.
  if (rc != SQL_SUCCESS) {
    if (!browse && !vabc_exchange_failed(&dbc->errors, dbc, rc)) {
      vabc_post(&dbc->errors, dbc, 0, "ODBC 3.0", "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed");
    }
    close_session(dbc);
    return static_cast<SQLRETURN>(browse ? SQL_ERROR : (rc == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : rc));
  }
  const vabc_env* env = dbc->environment;
  // ODBC requires the version to be set on an environment before a connection is allocated from
  // it, so this comes ahead of the second sql_alloc_handle.
  rc = sql_set_env_attr(link, dbc->remote_env, SQL_ATTR_ODBC_VERSION, version);
  if (SQL_SUCCEEDED(rc)) {
    rc = sql_set_env_attr(link, dbc->remote_env, SQL_ATTR_OUTPUT_NTS, env != nullptr ? env->output_nts : SQL_TRUE);
  }
  // The code page matching is forwarded only when the application set it, which leaves the
  // server's default in force otherwise.
  if (SQL_SUCCEEDED(rc) && env != nullptr && (env->set_attributes & VABC_ENV_CP_MATCH_SET) != 0) {
    rc = sql_set_env_attr(link, dbc->remote_env, SQL_ATTR_CP_MATCH, env->cp_match);
  }
  if (!SQL_SUCCEEDED(rc)) return fail(rc);
  rc = sql_alloc_handle(link, version, SQL_HANDLE_DBC, dbc->remote_env, &dbc->remote_dbc);
  if (!SQL_SUCCEEDED(rc)) {
    // The environment holds the reason for the failure, so its records are read before it is
    // freed. When the link itself failed, neither call could reach the server.
    if (!vabc_exchange_failed(&dbc->errors, dbc, rc)) {
      if (!browse) retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_ENV, dbc->remote_env);
      sql_free_handle(link, SQL_HANDLE_ENV, dbc->remote_env);
    }
    close_session(dbc);
    return static_cast<SQLRETURN>(rc);
  }
  // The cached attributes need the remote connection handle, so they are replayed only once it
  // exists.
  send_cached_connect_attrs(dbc);
  return SQL_SUCCESS;
}

int sql_driver_connect_scrambled(vabc_dbc* dbc, const std::string& text, SQLSMALLINT buffer_length,
                                 bool has_out, SQLUSMALLINT completion) {
  // "xx" marks a scrambled string; the size sent is the whole buffer.
  std::vector<char> buffer = scrambled(text.c_str(), dbc->faze_mode, 2);
  // A text of 10 characters gives 23 bytes from scrambled and 25 after this. The marker is written
  // afterwards into the two bytes the scrambler was kept away from.
  buffer.resize(buffer.size() + 2, '\0');
  buffer[0] = 'x';
  buffer[1] = 'x';
  std::vector<char> out(buffer_length > 0 ? static_cast<size_t>(buffer_length) : 0);
  // Without an output buffer, or with a length of zero or less, the server is told it has no room.
  int32_t capacity = has_out && buffer_length > 0 ? buffer_length : 0;
  return sql_driver_connect(dbc->rpc_link, dbc->remote_dbc, static_cast<int32_t>(buffer.size()),
                            buffer.data(), &capacity, out.empty() ? nullptr : out.data(),
                            buffer_length, completion);
}
